#include "host/game_config_push.h"

#include <cstdio>
#include <vector>

#include "common/psx_env.h"
#include "host/config_apply.h"
#include "host/game_push_neighbours.h"
#include "host/host_video_globals.h"
#include "host/startup_neighbours.h"
#include "runtime/core/psx_cycles.h"

PsxTitleResolution g_title_resolution;
int32_t g_video_pgxp_mod_only = 0, g_video_pgxp_cpu_mode = 0;
int32_t g_fmv_skip_total_table = 0, g_fmv_skip_movie_id = 0, g_fmv_skip_end_total = 3, g_fmv_skip_no_xa = 0,
        g_fmv_skip_no_xa_hold = 4;
bool g_offer_render_pipeline = true, g_offer_frame_interpolation = true, g_launcher_quick_controls = false,
     g_launcher_vulkan_available = false;

void push_game_video(const TessivaneV4::GameConfig& cfg) {
  const auto& v = cfg.runtime_config.video;
  g_video_depth24_trailing_margin = v.depth24_trailing_margin;
  g_video_depth24_margin_explicit = v.has_depth24_trailing_margin;
  g_video_scale = g_title_scale = v.supersampling;
  g_video_internal_res = g_title_resolution.internal_res = v.internal_resolution;
  g_video_fmv_crop = v.fmv_crop_to_picture;
  g_video_ref_lines = v.resolution_reference_lines;
  g_video_match_max_lines = v.match_display_max_lines;
  g_video_ss_disable_at_lines = v.supersample_disable_at_lines;
  // -2 is the dynamic choice of the internal resolution.
  g_video_dynres = g_title_resolution.dynres = v.dynamic_resolution || v.internal_resolution == -2 ? 1 : 0;
  g_video_dynres_min = g_title_resolution.dynres_min = v.dynamic_resolution_min;
  if (v.window_width > 0) g_video_win_w = v.window_width;
  g_video_aa = v.antialiasing;
  g_video_bloom = v.bloom;
  g_video_post_aa = v.antialiasing_mode;
  g_video_post_shader = v.post_shader.string();
  g_video_pgxp_tolerance = static_cast<float>(v.pgxp_tolerance);
  g_video_pgxp_tolerance_set = v.has_pgxp_tolerance;
  g_video_ss_milli = g_title_resolution.ss_milli = v.supersample;
  g_video_texfilter = v.texture_filtering;
  g_video_fmv_filter = v.fmv_filter;
  g_video_geometry_correction = v.geometry_correction;
  g_video_perspective_texturing = v.perspective_texturing;
  g_video_pgxp_cpu_mode = v.pgxp_cpu_mode;
  g_video_pgxp_position_fallback = v.pgxp_position_fallback;
  g_video_pgxp_position_fallback_set = v.has_pgxp_position_fallback;
  g_video_pgxp_preserve_projection = v.pgxp_preserve_projection;
  g_video_pgxp_mod_only = v.pgxp_mod_only;
  g_video_pgxp_depth_buffer = v.pgxp_depth_buffer;
  g_video_fmv_chroma = v.fmv_chroma_smoothing;
  g_video_texture_lod = v.texture_lod;
  g_video_aniso = v.anisotropic_filtering;
  g_video_pgxp_depth_threshold = static_cast<float>(v.pgxp_depth_threshold);
  g_video_accurate_blending = v.accurate_blending;
  g_video_dithering = v.dithering;
  g_video_scanline_strength = static_cast<float>(v.scanline_strength);
  g_video_pgxp_color_correction = v.pgxp_color_correction;
  g_video_pgxp_seam = v.pgxp_seam;
  g_video_renderer = v.renderer;
  g_video_screen = v.crt_filter;
  g_video_scanlines = v.scanlines;
  g_video_aspect_num = v.aspect_ratio[0];
  g_video_aspect_den = v.aspect_ratio[1];
  g_fov_scale = psx_projection_scale_load_config(cfg.config_path.c_str());
  g_low_latency_input = v.low_latency_input;
  g_player_texture_window_batching = v.texture_window_batching;
  gl_renderer_set_texture_window_batching(v.texture_window_batching);
  g_render_thread = v.render_thread;
  g_offer_render_pipeline = v.offer_render_pipeline;
  g_offer_frame_interpolation = v.offer_frame_interpolation;
  g_launcher_quick_controls = cfg.runtime_config.launcher.quick_controls;
  g_frame_generation = v.frame_generation;
  g_frame_generation_method = v.frame_generation_method;
}

void push_game_guest_cycle_scale(const TessivaneV4::GameConfig& cfg) {
  const auto& t = cfg.runtime_config.timing;
  psx_guest_cycle_scale_set_gated(t.guest_cycle_scale_gated);
  g_psx_gcs_batch = psx_env_present("PSX_GCS_BATCH") ? (psx_env_leading_one("PSX_GCS_BATCH") ? 1 : 0)
                                                     : (t.guest_cycle_scale_batch ? 1 : 0);
  psx_guest_cycle_scale_ram_gate_clear();
  psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
  for (const auto& p : t.guest_cycle_scale_gate) psx_guest_cycle_scale_ram_gate_add(p.addr, p.size, p.mask, p.value);
  psx_guest_cycle_scale_set(t.guest_cycle_scale);
  if (const uint32_t forced = startup_guest_cycle_scale(0); forced > 0) psx_guest_cycle_scale_set(forced);
  const int scale = psx_guest_cycle_scale_config();
  if (scale == 1) return;
  std::fprintf(stderr,
               "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
               "VBlank/timers/CD/SPU/DMA unchanged)\n",
               static_cast<unsigned>(scale), t.guest_cycle_scale_gated ? ", mod gate" : "",
               t.guest_cycle_scale_gate.empty() ? "" : ", RAM gate", static_cast<unsigned>(scale));
}

void push_game_pacing(const TessivaneV4::GameConfig& cfg) {
  const auto& v = cfg.runtime_config.video;
  g_present_thread = v.present_thread;
  g_video_vsync = v.vsync;
  g_frame_interpolation = v.frame_interpolation;
  g_frame_interpolation_fps = v.frame_interpolation_fps;
  g_fmv_skip_total_table = v.fmv_skip_total_table;
  g_fmv_skip_movie_id = v.fmv_skip_movie_id;
  if (v.fmv_skip_end_total != 0) g_fmv_skip_end_total = v.fmv_skip_end_total;
  g_fmv_skip_no_xa = v.fmv_skip_no_xa;
  g_fmv_skip_no_xa_hold = v.fmv_skip_no_xa_hold;
}

int32_t g_ws_auto_ui_proportional_cfg = 0;

void push_game_widescreen(const TessivaneV4::GameConfig& cfg) {
  const auto& w = cfg.widescreen;
  g_ws_anchor_addr = w.sprite_anchor_addr;
  g_ws_hud_sprt = w.hud_sprt_squash;
  gpu_ws_set_auto_ui_squash(w.auto_ui_squash);
  gpu_ws_set_auto_ui_in_place(w.auto_ui_anchor);
  g_ws_auto_ui_proportional_cfg = w.auto_ui_size;
  gpu_ws_set_auto_ui_proportional(w.auto_ui_size);
  gpu_ws_set_full_2d(w.full_2d);
  const auto& b = w.bg2d;
  gpu_ws_bg2d_configure(b.layer_base, b.ring_base, b.map_size_addr, b.layer_stride_addr, b.ring_cols, b.layer_count,
                        b.layer_struct_stride, b.packet_cap);
  gpu_ws_set_gte_game_mode(w.gte_game_mode);
  gpu_ws_set_precise_nclip(w.precise_nclip);
  gpu_ws_set_gameplay_state_gate(w.gameplay_state_addr, w.gameplay_state_values.data(),
                                 static_cast<int>(w.gameplay_state_values.size()));
  g_ws_native_wide = w.native_wide;
  gpu_ws_set_nw_hud_corners(w.nw_hud_corners);
  gpu_ws_set_nw_left_hud_packet_range(w.nw_left_hud_packet_lo, w.nw_left_hud_packet_hi);
  gpu_ws_set_nw_backdrop(w.nw_backdrop);
  gpu_ws_set_nw_flat_backdrop(w.nw_flat_backdrop);
  gpu_ws_set_nw_phase_backdrop(w.nw_phase_backdrop);
  gpu_ws_set_nw_textured_edges(w.nw_textured_edges, w.nw_textured_edge_scale);
  gl_renderer_set_wide_fast(!w.nw_full_mirror);
  std::vector<uint32_t> addresses, expected;
  for (const auto& site : w.signed_x_bound) {
    addresses.push_back(site.address);
    expected.push_back(site.expected);
  }
  gpu_ws_set_signed_x_bound_sites(addresses.data(), expected.data(), static_cast<int>(addresses.size()));
  gpu_ws_set_clear_reveal(w.clear_reveal);
}
