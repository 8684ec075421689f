// The mod request and the session's arming: which corrections a session runs with, from the user's
// settings, a plug-in's request and the environment.
#include "common/psx_env.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "render/wide/pgxp.h"
#include "render/wide/pgxp_session.h"
#include "runtime/core/gte_precision.h"

namespace {

// Holds a plug-in's request until a session is armed, then turns it, the user's settings and the
// environment into four decisions and pushes them to the precision layer. A request serves one
// arming, because psx_pgxp_session_arm consumes it. For each correction the environment wins, then
// a value the player set explicitly, then the request combined with the user's setting.
int s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;
int s_corrections_set = 0, s_geometry = 0, s_texture = 0;

// -1 unset, else 1 when non-empty and not beginning with '0'. Read once for the run.
int env_switch(const char* name) {
  // Unset must stay distinct from 0, since a switch set to 0 forces a feature off.
  if (!psx_env_present(name)) return -1;
  return psx_env_enabled(name) ? 1 : 0;
}

}  // namespace

void pgxp_mod_request(int requested, int cpu_mode, int culling) {
  // Both options are tied to the request, so (0, 1, 1) stores three zeros.
  s_mod_request = requested != 0;
  s_mod_request_cpu = s_mod_request && cpu_mode != 0;
  s_mod_request_cull = s_mod_request && culling != 0;
}

int pgxp_mod_requested(int* cpu_mode, int* culling) {
  if (cpu_mode) *cpu_mode = s_mod_request_cpu;
  if (culling) *culling = s_mod_request_cull;
  return s_mod_request;
}

int pgxp_mod_request_take(int* cpu_mode, int* culling) {
  const int r = pgxp_mod_requested(cpu_mode, culling);
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
  return r;
}

void psx_pgxp_session_request_corrections(int geometry, int texture) {
  // Set even for (0, 0), which lets a plug-in ask for the layer with both corrections off. Without
  // a mod request these values do not affect the decision.
  s_corrections_set = 1;
  s_geometry = geometry != 0;
  s_texture = texture != 0;
}

void psx_pgxp_session_reset() {
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
  s_corrections_set = 0;
}

PgxpSessionDecision psx_pgxp_session_arm(const PgxpSessionSettings* settings, PgxpSessionReport* report) {
  const PgxpSessionSettings s = settings ? *settings : PgxpSessionSettings{};
  // The environment is read once for the run (common/psx_env.h keeps the first answer).
  const int env_geometry = env_switch("PSX_GEOMETRY_CORRECTION"), env_texture = env_switch("PSX_PERSPECTIVE_TEXTURING");
  const int env_cpu = env_switch("PSX_PGXP_CPU_MODE"), env_cull = env_switch("PSX_PGXP_CULLING");
  int cpu = 0, cull = 0;
  const int a = pgxp_mod_request_take(&cpu, &cull);
  const int c_set = s_corrections_set, c_geometry = s_geometry, c_texture = s_texture;
  s_corrections_set = 0;
  // A request without explicit corrections turns geometry on; with them, the plug-in's value
  // decides.
  const int base = (a && c_set) ? c_geometry : a;
  // Explicit corrections also silence the user's own settings: with geometry on for the user and
  // corrections (0, 1) requested, the result is geometry 0 and texture 1, unless the environment
  // or an explicit player setting overrides it.
  const int own = (!a || !c_set) && !s.mod_only;
  const int user_geometry = s.geometry_correction != 0, user_texture = s.perspective_texturing != 0;
  PgxpSessionDecision d{};
  if (env_geometry >= 0) d.geometry = env_geometry;
  else if (s.player_geometry_set) d.geometry = user_geometry;
  else d.geometry = base || (own && user_geometry);
  if (env_texture >= 0) d.texture = env_texture;
  else if (s.player_texture_set) d.texture = user_texture;
  else d.texture = (a ? (c_set ? c_texture : 1) : 0) || (own && user_texture);
  if (env_cpu >= 0) d.cpu_mode = env_cpu;
  else d.cpu_mode = (a && cpu) || (s.cpu_mode && !s.mod_only);
  // Netplay and missing geometry are tested before the environment, so neither can be overridden
  // by it.
  if (s.netplay || !d.geometry) d.culling = 0;
  else if (env_cull >= 0) d.culling = env_cull;
  else d.culling = a && cull;

  pgxp_set_tolerance(s.tolerance_set ? s.tolerance : 0.5f);
  pgxp_set_position_fallback(s.position_fallback_set ? s.position_fallback : 1);
  pgxp_set_preserve_projection(s.preserve_projection);
  pgxp_set_culling(d.culling);
  gte_geometry_correction_set(d.geometry);
  gpu_texture_correction_set(d.texture);
  gpu_pgxp_rederive_enable();  // the texture switch alone must turn the layer on too
  pgxp_set_cpu_mode(d.cpu_mode);

  if (report)
    *report = {user_geometry, user_texture, s.cpu_mode != 0, env_geometry, env_texture, env_cpu, env_cull, a, cpu, cull,
               s.mod_only != 0, s.netplay != 0, s.player_geometry_set, s.player_texture_set, c_set, c_geometry,
               c_texture};
  return d;
}
