// The frame-pass conveniences of the mod API: planning a frame span, running its frame passes, and
// switching frame interpolation over to render-pass images.
#include <cstdlib>
#include <cstring>

#include "mods/mod_host.h"
#include "mods/mod_services.h"
#include "render/gl/gl_pass.h"
#include "render/pass/render_pass.h"
#include "render/pass/render_pass_internal.h"

namespace {

// Turns a span of guest frames into phases and draws one frame pass per phase. Planning asks the
// OpenGL side for the phases and opens a new generation in g_rp, which the passes then run under.
// The blend mode last sent to the mod host is remembered here, so the host is called only when it
// changes; activation sets both back to holding.
int s_crossfade = 0;  // frame passes cannot run, so interpolation cross-fades instead of holding

}  // namespace

int psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* out, uint32_t capacity) {
  // Closed first, so a refused or empty plan leaves no generation open.
  g_rp.open_generation = 0;
  if (period < 1 || period > 8 || offset > 8 || !out || capacity == 0 || transaction_status(0) != 0) return 0;
  uint32_t wanted = 0;
  const int n = gl_renderer_pass_plan(int(period), int(offset), out, capacity, &wanted);
  g_rp.stats.wanted += wanted;
  if (n > 0) {
    g_rp.plan_period = period;
    ++g_rp.stats.plans;
    g_rp.stats.planned += uint64_t(n);
    ++g_rp.plan_serial;
    g_rp.open_generation = 1;
    return n;
  }
  // Counted as refused only when images were wanted but none could be planned; a span that needs
  // none is not a refusal.
  if (wanted > 0) ++g_rp.stats.refused;
  return 0;
}

int psx_mod_render_pass_frame(CPUState* cpu, const PsxRenderFrameDesc* request, PsxRenderPassFn callback,
                              void* user) {
  const int status = psx_mod_render_pass_status();
  // Only codes 2 and 3 switch to cross-fading; passing refusals such as busy (6) or fast-forward
  // (5) do not. This runs before the argument check, so even a rejected request updates the mode.
  const int c = status == 2 || status == 3 ? 1 : 0;
  if (c != s_crossfade) {
    s_crossfade = c;
    mod_host_set_frame_interpolation_blend(c ? 1 : 2);
  }
  if (!request || !callback || !cpu || request->struct_size < 20 || request->period == 0 || request->w == 0 ||
      request->h == 0)
    return 0;
  uint32_t phases[16];
  const int n = psx_mod_render_pass_plan(request->period, request->offset, phases, 16);
  int drawn = 0;
  for (int i = 0; i < n; ++i) {
    const PsxRenderPassDesc desc{16, phases[i], request->x, request->y, request->w, request->h};
    // A failed pass does not stop the remaining phases, so the result can be lower than n.
    if (psx_mod_render_pass(cpu, &desc, callback, user)) ++drawn;
  }
  return drawn;
}

int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option, uint32_t flip) {
  uint32_t rate = 0;
  char value[16];
  if (package && feature && option && psx_mod_option_value(package, feature, option, value, sizeof(value)) &&
      std::strcmp(value, "display") != 0) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(value, &end, 10);
    // The whole text must be digits: "120" gives 120, while "60fps" and "-5" leave 0, as do
    // "display" and an option that cannot be read. The first-character test is needed because
    // strtoul accepts signs and leading spaces.
    if (end != value && *end == '\0' && value[0] >= '0' && value[0] <= '9') rate = uint32_t(v);
  }
  s_crossfade = 0;
  // The rate is set only after source, flip and blend were all accepted.
  if (!mod_host_set_frame_interpolation_source(1) || !psx_mod_set_render_pass_flip(flip) ||
      !mod_host_set_frame_interpolation_blend(2))
    return 0;
  return mod_host_set_frame_interpolation(rate);
}
