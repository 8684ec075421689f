// What the game.toml push calls of the guest-cycle-scale gate and the projection scale, declared
// once with the owners' names.
#pragma once

#include <cstdint>

#include "config/projection_scale.h"
#include "gpu/gpu_ws.h"                // the widescreen engine's setters
#include "gpu/gpu_ws_sites.h"          // its site lists
#include "runtime/core/gte.h"          // the GTE's dome sites
#include "runtime/core/guest_cycle_scale.h"

// ---- Guest cycle scale: runtime/core/guest_cycle_scale.h ----

// ---- Projection scale: config/projection_scale.h ----

// ---- Widescreen engine and the OpenGL renderer's wide picture ----

// The background layers' configuration: gpu/gpu_ws_layers.h.
// Whether the wide picture is drawn without the mirrored full pass.
void gl_renderer_set_wide_fast(bool on);
// The site lists' setters: gpu/gpu_ws_sites.h.

// ---- Mod plug-in sites the game names ----

// Draw-distance clamp and immediate-operand sites (`value_count` is the site's full list length, so
// a longer list is dropped by the installer): mods/mod_hooks.h.
#include "mods/mod_hooks.h"

// ---- Online play's local split view ----

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count);

// mod_runtime_set_netplay_content_negotiation (mods/mod_runtime_netplay.h) and
// mod_runtime_set_hide_hidden_features (mods/mod_runtime_provider.h) are included by their callers,
// which keeps the mod packages' headers out of the guest-cycle-scale users.
