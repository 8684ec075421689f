// The precise-geometry session: what the host tells the precision layer once a session's video
// settings are known, and what the layer decides (render/wide/pgxp_session.cpp).
#pragma once

#include <cstdint>

// Twelve 32-bit fields, filled by the host from its video settings.
struct PgxpSessionSettings {
  int32_t geometry_correction, perspective_texturing, cpu_mode;
  float tolerance;
  int32_t position_fallback, tolerance_set, position_fallback_set, preserve_projection;
  int32_t mod_only;  // the user's geometry, texture and CPU-mode values act only through a mod
  int32_t netplay;   // an online match is starting
  int32_t player_geometry_set, player_texture_set;
};
static_assert(sizeof(PgxpSessionSettings) == 12 * 4, "twelve 32-bit fields");

// Seventeen 32-bit fields. The env_ values are -1 when the variable is unset, else 0 or 1.
struct PgxpSessionReport {
  int32_t geometry, texture, cpu_mode;  // the settings, each 0 or 1
  int32_t env_geometry, env_texture, env_cpu_mode, env_culling;
  int32_t mod_request, mod_cpu_mode, mod_culling;
  int32_t mod_only, netplay, player_geometry_set, player_texture_set;
  int32_t corrections_requested, requested_geometry, requested_texture;
};
static_assert(sizeof(PgxpSessionReport) == 17 * 4, "seventeen 32-bit fields");

// The four decisions, each 0 or 1.
struct PgxpSessionDecision {
  int32_t geometry, texture, cpu_mode, culling;
};

// Clears a plug-in's precise-geometry request and its corrections (every session, before plug-ins
// activate).
void psx_pgxp_session_reset();
// Decides and applies the session's precise geometry; fills `report` when not null.
PgxpSessionDecision psx_pgxp_session_arm(const PgxpSessionSettings* settings, PgxpSessionReport* report);
