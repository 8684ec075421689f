// The video, pacing and guest-timing groups of the game.toml push: where each value of the game's
#include "config/netplay_disc_expect.h"
// configuration goes, with its environment override, before any device or window exists.
#pragma once

#include <cstdint>
#include <string>


// The configuration reader (config/config_loader.h) brings the file-system headers; the pushes only
// take its record by reference.
namespace TessivaneV4 {
struct GameConfig;
}  // namespace TessivaneV4

// The title's resolution choice, kept so that menus can return to it.
struct PsxTitleResolution {
  int32_t internal_res = 0, dynres = 0, dynres_min = 720, ss_milli = 1000;
};
extern PsxTitleResolution g_title_resolution;

// Video and movie values game.toml sets that no built module owns yet (built-in values before it).
extern int32_t g_video_pgxp_mod_only, g_video_pgxp_cpu_mode;
extern int32_t g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_end_total, g_fmv_skip_no_xa,
    g_fmv_skip_no_xa_hold;
extern bool g_offer_render_pipeline, g_offer_frame_interpolation, g_launcher_quick_controls,
    g_launcher_vulkan_available;

// The video group: renderer, resolution, picture and projection values, the launcher's quick
// controls and frame generation.
void push_game_video(const TessivaneV4::GameConfig& cfg);
// The guest cycle scale and its gates, PSX_GCS_BATCH and PSX_GUEST_CYCLE_SCALE over the game's
// values, and the "[timing]" line when instructions are scaled.
void push_game_guest_cycle_scale(const TessivaneV4::GameConfig& cfg);
// The title's widescreen settings before the cull sites: sprite anchors, automatic UI, the 2D
// backdrop layers, gameplay gate and native-wide picture.
extern int32_t g_ws_auto_ui_proportional_cfg;
void push_game_widescreen(const TessivaneV4::GameConfig& cfg);
// Presentation pacing and the movie-skip values.
void push_game_pacing(const TessivaneV4::GameConfig& cfg);

// Online play: the disc the match expects and the local split view.
extern TessivaneV4::NetplayDiscExpect g_netplay_disc_expect;
extern int32_t g_netplay_local_viewport_aspect, g_netplay_content_negotiation;
void push_game_netplay(const TessivaneV4::GameConfig& cfg);

// The title's look, kept so that menus can return to it.
struct PsxTitlePostLook {
  int32_t aa = 0;
  float bloom = 0.0f;
  const char* shader = "";
};
extern int32_t g_audio_spu_hq;
extern std::string g_title_post_shader;
extern PsxTitlePostLook g_title_post_look;
void push_game_title_look(const TessivaneV4::GameConfig& cfg);

// The title's controller defaults: force feedback, shortcuts, anti-deadzone and multitap.
void push_game_controller(const TessivaneV4::GameConfig& cfg);
// Runtime switches: the presentation path, the settings install root, hidden mod features, the open
// BIOS permission and the kernel scheduler.
void push_game_runtime(const TessivaneV4::GameConfig& cfg);

// Loading opt-out, in-game translation, deprecated loading keys and the turbo audio sink.
extern int32_t g_fast_loading_optout, g_turbo_audio_sink_config_enabled, g_turbo_audio_sink_enabled;
void push_game_runtime_notes(const TessivaneV4::GameConfig& cfg);
// The movie-skip configuration and the active game configuration file (null when none), as the
// debug server shows them.
void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path);
