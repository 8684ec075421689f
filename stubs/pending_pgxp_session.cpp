// The precision layer's session before it lands (render/wide/pgxp_session.h): no plug-in asks for
// precise geometry and nothing is switched on, so every decision is 0 and no environment value is
// handed back. Weak, so the precision layer or a test's fake wins.
#include "render/wide/pgxp_session.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK void psx_pgxp_session_reset() {}
TV_WEAK PgxpSessionDecision psx_pgxp_session_arm(const PgxpSessionSettings* settings, PgxpSessionReport* report) {
  if (report) {
    const PgxpSessionSettings s = settings ? *settings : PgxpSessionSettings{};
    *report = {s.geometry_correction != 0, s.perspective_texturing != 0, s.cpu_mode != 0, -1, -1, -1, -1, 0, 0, 0,
               s.mod_only != 0, s.netplay != 0, s.player_geometry_set, s.player_texture_set, 0, 0, 0};
  }
  return {0, 0, 0, 0};
}

// The precision layer's switches that the widescreen engine throws (gpu/gpu_ws_internal.h): nothing
// is recorded, and no projective scope can be opened.
struct PgxpProjectiveScope;
TV_WEAK void pgxp_set_enabled(int) {}
TV_WEAK void pgxp_set_projection_tracking(int) {}
TV_WEAK int pgxp_projective_scope_begin(PgxpProjectiveScope**) { return 0; }
TV_WEAK void pgxp_projective_scope_end(PgxpProjectiveScope**) {}
