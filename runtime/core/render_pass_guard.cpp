/*
 * Keeps the guard pointer non-null from program start: it begins at kIdle, which the install also
 * passes as the fallback.
 */
#include "runtime/core/render_pass_guard.h"

#include "common/port_table.h"

namespace {
int read_allowed(uint32_t, uint32_t) { return 1; }
constexpr PsxRenderPassGuard kIdle = {sizeof(PsxRenderPassGuard), read_allowed};
}  // namespace

const PsxRenderPassGuard* g_psx_render_pass_guard = &kIdle;

int psx_render_pass_guard_install(const PsxRenderPassGuard* guard) {
  return port_install(g_psx_render_pass_guard, guard, &kIdle);
}
