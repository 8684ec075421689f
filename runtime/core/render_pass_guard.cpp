#include "runtime/core/render_pass_guard.h"

namespace {
int read_allowed(uint32_t, uint32_t) { return 1; }
constexpr PsxRenderPassGuard kIdle = {sizeof(PsxRenderPassGuard), read_allowed};
}  // namespace

const PsxRenderPassGuard* g_psx_render_pass_guard = &kIdle;

int psx_render_pass_guard_install(const PsxRenderPassGuard* guard) {
  if (guard && guard->size != sizeof(PsxRenderPassGuard)) return 0;
  g_psx_render_pass_guard = guard ? guard : &kIdle;
  return 1;
}
