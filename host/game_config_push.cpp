/*
 * Spreads a parsed GameConfig over the program: the push functions take the same const config and
 * copy their part of it into globals and subsystem setters, and hand nothing back. Some keys are
 * optional, and for several of these a missing or zero value leaves the earlier setting in place
 * instead of clearing it. Environment variables and run overrides are consulted for a few settings
 * and win over the file. The order matters in one place: push_game_title_look reads
 * post-processing globals that push_game_video fills, so the video push has to come first. A debug
 * getter at the end reads the movie-skip settings back out.
 */
#include "host/game_config_push.h"

#include <cstdio>
#include <vector>

#include "common/psx_env.h"
#include "config/config_loader.h"
#include "config/projection_scale.h"
#include "config/run_overrides.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/gpu_ws_sites.h"
#include "host/bios_selection.h"
#include "host/config_apply.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_video_globals.h"
#include "host/netplay_glue.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "input/sio.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/mod_runtime_provider.h"
#include "overlay/text_xlate.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/gte.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"

PsxTitleResolution g_title_resolution;
int32_t g_video_pgxp_mod_only = 0, g_video_pgxp_cpu_mode = 0;
// The end total starts at 3 because push_game_pacing skips a configured 0, so this initial value
// is what a config without its own number runs with.
int32_t g_fmv_skip_total_table = 0, g_fmv_skip_movie_id = 0, g_fmv_skip_end_total = 3, g_fmv_skip_no_xa = 0,
        g_fmv_skip_no_xa_hold = 4;
bool g_offer_render_pipeline = true, g_offer_frame_interpolation = true, g_launcher_quick_controls = false,
     g_launcher_vulkan_available = false;

// Mostly plain copies, but three kinds of line need care: chained assignments fill a title copy
// next to the live value, has_ flags record whether the file gave the key at all, and a few values
// also go to the renderer or are read from elsewhere than the parsed struct.
void push_game_video(const TessivaneV4::GameConfig& cfg) {
  const auto& v = cfg.runtime_config.video;
  g_video_depth24_trailing_margin = v.depth24_trailing_margin;
  g_video_depth24_margin_explicit = v.has_depth24_trailing_margin;
  // The chain stores one config value in both the title's copy and the live global. A later change
  // to the live global alone leaves the title's copy at what the config asked for; the same holds
  // for the internal resolution, dynamic resolution and supersample lines below.
  g_video_scale = g_title_scale = v.supersampling;
  g_video_internal_res = g_title_resolution.internal_res = v.internal_resolution;
  g_video_fmv_crop = v.fmv_crop_to_picture;
  g_video_ref_lines = v.resolution_reference_lines;
  g_video_match_max_lines = v.match_display_max_lines;
  g_video_ss_disable_at_lines = v.supersample_disable_at_lines;
  // -2 is the dynamic choice of the internal resolution.
  g_video_dynres = g_title_resolution.dynres = v.dynamic_resolution || v.internal_resolution == -2 ? 1 : 0;
  g_video_dynres_min = g_title_resolution.dynres_min = v.dynamic_resolution_min;
  // A width of zero or less counts as not configured and keeps the width already in the global.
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
  // The projection scale is not part of the parsed struct used above: it is loaded through the
  // config file's path, so cfg.config_path has to be filled in before this push.
  g_fov_scale = psx_projection_scale_load_config(cfg.config_path.c_str());
  g_low_latency_input = v.low_latency_input;
  g_player_texture_window_batching = v.texture_window_batching;
  // The renderer gets the config value directly as well as through the player global, so the two
  // start out equal.
  gl_renderer_set_texture_window_batching(v.texture_window_batching);
  g_render_thread = v.render_thread;
  g_offer_render_pipeline = v.offer_render_pipeline;
  g_offer_frame_interpolation = v.offer_frame_interpolation;
  g_launcher_quick_controls = cfg.runtime_config.launcher.quick_controls;
  g_frame_generation = v.frame_generation;
  g_frame_generation_method = v.frame_generation_method;
}

// Sets the gates up before the scale, then lets a run override replace the scale, and finally
// reads the effective value back for the log line.
void push_game_guest_cycle_scale(const TessivaneV4::GameConfig& cfg) {
  const auto& t = cfg.runtime_config.timing;
  psx_guest_cycle_scale_set_gated(t.guest_cycle_scale_gated);
  // The variable's presence decides, not its truth: when PSX_GCS_BATCH exists, a value without a
  // leading one turns batching off even if the config turns it on. The config counts when the
  // variable is absent.
  g_psx_gcs_batch = psx_env_present("PSX_GCS_BATCH") ? (psx_env_leading_one("PSX_GCS_BATCH") ? 1 : 0)
                                                     : (t.guest_cycle_scale_batch ? 1 : 0);
  // The loop below adds gates one at a time, so the list is emptied first; otherwise a second push
  // would stack its gates on top of those from the first.
  psx_guest_cycle_scale_ram_gate_clear();
  psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
  for (const auto& p : t.guest_cycle_scale_gate) psx_guest_cycle_scale_ram_gate_add(p.addr, p.size, p.mask, p.value);
  psx_guest_cycle_scale_set(t.guest_cycle_scale);
  // Zero means no override here. A positive result is set after the config's scale and therefore
  // wins over it.
  if (const uint32_t forced = startup_guest_cycle_scale(0); forced > 0) psx_guest_cycle_scale_set(forced);
  // The scale is read back instead of taken from the config, so the message reports an override
  // too. A scale of 1 prints nothing; a scale of 4 reports that instructions charge 1/4 of their
  // guest cycles.
  const int scale = psx_guest_cycle_scale_config();
  if (scale == 1) return;
  std::fprintf(stderr,
               "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
               "VBlank/timers/CD/SPU/DMA unchanged)\n",
               static_cast<unsigned>(scale), t.guest_cycle_scale_gated ? ", mod gate" : "",
               t.guest_cycle_scale_gate.empty() ? "" : ", RAM gate", static_cast<unsigned>(scale));
}

// Hands over presentation threading, vsync and interpolation together with the rules for skipping
// movies.
void push_game_pacing(const TessivaneV4::GameConfig& cfg) {
  const auto& v = cfg.runtime_config.video;
  g_present_thread = v.present_thread;
  g_video_vsync = v.vsync;
  g_frame_interpolation = v.frame_interpolation;
  g_frame_interpolation_fps = v.frame_interpolation_fps;
  g_fmv_skip_total_table = v.fmv_skip_total_table;
  g_fmv_skip_movie_id = v.fmv_skip_movie_id;
  // A configured 0 means no value was given and keeps the number already in the global, which is 3
  // at program start.
  if (v.fmv_skip_end_total != 0) g_fmv_skip_end_total = v.fmv_skip_end_total;
  g_fmv_skip_no_xa = v.fmv_skip_no_xa;
  g_fmv_skip_no_xa_hold = v.fmv_skip_no_xa_hold;
}

int32_t g_ws_auto_ui_proportional_cfg = 0;

namespace {

// The setters below take an int count beside each pointer, while size() is a size_t. An empty list
// gives 0, and its data() pointer must not be read.
int count_of(const std::vector<uint32_t>& list) { return static_cast<int>(list.size()); }

// Per-site records handed as parallel lists, one list a field.
template <typename Site, typename Field>
std::vector<uint32_t> field_list(const std::vector<Site>& sites, Field field) {
  // Keeps the order of the sites, so lists built from the same vector line up: index i in every
  // one of them describes site i. Values are cast to uint32_t, which is why signed fields are
  // gathered by hand elsewhere.
  std::vector<uint32_t> out;
  out.reserve(sites.size());
  for (const Site& site : sites) out.push_back(static_cast<uint32_t>(site.*field));
  return out;
}

// The cull-site table, the plug-in sites and the dome and backdrop sites.
void push_game_cull_sites(const TessivaneV4::GameConfig& cfg) {
  // Configured lists are passed as pointer and count straight from the config, while records are
  // first split into parallel lists. Those lists are locals, so the pointers handed to the setters
  // are good no longer than this function runs.
  const auto& c = cfg.widescreen.cull;
  gpu_ws_set_cull_guard_pixels(c.guard_pixels);
  gpu_ws_set_activation_guard_pixels(c.activation_guard_pixels);
  gpu_ws_set_explicit_cull_sites(c.bias_sites.data(), count_of(c.bias_sites), c.slti_sites.data(),
                                 count_of(c.slti_sites), c.range_sites.data(), count_of(c.range_sites));
  gpu_ws_set_slti_lower_cull_sites(c.slti_lower_sites.data(), count_of(c.slti_lower_sites));
  gpu_ws_set_bias_lower_cull_sites(c.bias_lower_sites.data(), count_of(c.bias_lower_sites));
  gpu_ws_set_negsub_cull_sites(c.negsub_sites.data(), count_of(c.negsub_sites));
  gpu_ws_set_vxrange_cull_sites(c.vxrange_sites.data(), count_of(c.vxrange_sites));
  gpu_ws_set_depth_cull_sites(c.depth_sites.data(), count_of(c.depth_sites));
  gpu_ws_set_plane_nx_sites(c.plane_nx_sites.data(), count_of(c.plane_nx_sites));
  gpu_ws_set_xclip_load_sites(c.xclip_load_sites.data(), count_of(c.xclip_load_sites));
  gpu_ws_set_branch_cull_sites(c.bltz_sites.data(), count_of(c.bltz_sites), c.bgez_sites.data(),
                               count_of(c.bgez_sites), c.branch_keep_sites.data(), count_of(c.branch_keep_sites));
  // The width is chosen in three steps: an explicit nonzero clip_edge_width, else the first
  // screen-width immediate, else 320. With clip_edge_width 0 and immediates {384, 320}, the result
  // is 384.
  const uint32_t clip_width = c.clip_edge_width != 0 ? c.clip_edge_width
                              : !c.screen_w_imms.empty() ? c.screen_w_imms.front()
                                                         : 320;
  gpu_ws_set_clip_edge_x_load_sites(c.clip_edge_x_load_sites.data(), count_of(c.clip_edge_x_load_sites), clip_width);

  using Keep = TessivaneV4::WidescreenCullKeepSite;
  const auto keep_at = field_list(c.keep, &Keep::address), keep_exp = field_list(c.keep, &Keep::expected),
             keep_res = field_list(c.keep, &Keep::result);
  // One count serves all three lists, which is valid because they come from the same vector and
  // have equal length.
  gpu_ws_set_cull_keep_sites(keep_at.data(), keep_exp.data(), keep_res.data(), count_of(keep_at));

  // Each sxy site takes four slots in the fold and register lists; slots past its kind stay 0.
  std::vector<uint32_t> kinds, folds, fold_expected, regs, consumers, consumer_expected;
  // Site n owns slots 4n to 4n+3 of the three slot lists, but a single entry n in the kind and
  // consumer lists. A first site of kind 3 with folds {a, b, c} yields a, b, c, 0, and the second
  // site then starts at slot 4 whatever its kind.
  for (const auto& site : c.sxy) {
    kinds.push_back(site.kind);
    for (uint32_t i = 0; i < 4; ++i) {
      // Both bounds are needed: the kind cuts off surplus entries, and the size check keeps a list
      // shorter than its kind from being read past its end. Either way the slot is still pushed as
      // 0, so the stride of four holds.
      const auto at = [&](const std::vector<uint32_t>& list) { return i < site.kind && i < list.size() ? list[i] : 0; };
      folds.push_back(at(site.fold_addresses));
      fold_expected.push_back(at(site.fold_expected));
      regs.push_back(at(site.vertex_regs));
    }
    consumers.push_back(site.consumer_address);
    consumer_expected.push_back(site.consumer_expected);
  }
  // The count is the number of sites, not of slots; the slot lists hold four times as many
  // entries.
  gpu_ws_set_sxy_cull_sites(kinds.data(), folds.data(), fold_expected.data(), regs.data(), consumers.data(),
                            consumer_expected.data(), count_of(kinds));

  using Packed = TessivaneV4::WidescreenPackedXSite;
  const auto packed_at = field_list(c.packed_x, &Packed::address), packed_exp = field_list(c.packed_x, &Packed::expected);
  gpu_ws_set_packed_x_sites(packed_at.data(), packed_exp.data(), count_of(packed_at));
  using Reject = TessivaneV4::WidescreenMaskedRejectSite;
  const auto rej_at = field_list(c.masked_reject, &Reject::address),
             rej_exp = field_list(c.masked_reject, &Reject::expected),
             rej_mask = field_list(c.masked_reject, &Reject::reject_mask);
  gpu_ws_set_masked_reject_sites(rej_at.data(), rej_exp.data(), rej_mask.data(), count_of(rej_at));
  using Scale = TessivaneV4::WidescreenCullScaleSite;
  const auto sc_at = field_list(c.scale, &Scale::address), sc_exp = field_list(c.scale, &Scale::expected),
             sc_op = field_list(c.scale, &Scale::operand);
  // The half extent is signed and goes to the setter as int32_t, so it is collected here instead
  // of through field_list, which would turn it into uint32_t. The loop follows the same site
  // order, keeping it aligned with the other three lists.
  std::vector<int32_t> sc_half;
  for (const auto& site : c.scale) sc_half.push_back(site.half_extent);
  gpu_ws_set_cull_scale_sites(sc_at.data(), sc_exp.data(), sc_op.data(), sc_half.data(), count_of(sc_at));
  using Angle = TessivaneV4::WidescreenAngleSite;
  const auto an_at = field_list(c.angle, &Angle::address), an_exp = field_list(c.angle, &Angle::expected);
  gpu_ws_set_angle_sites(an_at.data(), an_exp.data(), count_of(an_at));

  // These clamp sites come from the draw-distance section and the immediates after them from the
  // mod section, not from the widescreen cull table. They go over as arrays of records instead of
  // parallel lists.
  std::vector<PSXDrawDistanceClampSite> clamps;
  for (const auto& site : cfg.draw_distance.clamp)
    clamps.push_back({site.address, site.expected, static_cast<uint32_t>(site.reg), static_cast<int32_t>(site.max)});
  psx_draw_distance_set_clamp_sites(clamps.data(), static_cast<int>(clamps.size()));
  std::vector<VIZOveImmediateSite> immediates;
  for (const auto& site : cfg.mod_immediate.sites) {
    // The trailing empty braces zero the record's value slots, so slots the copy loop does not
    // reach read 0 instead of leftover stack contents.
    VIZOveImmediateSite record{site.address, site.expected, site.group, static_cast<uint32_t>(site.values.size()), {}};
    for (size_t i = 0; i < site.values.size() && i < 15; ++i) record.values[i] = site.values[i];
    immediates.push_back(record);
  }
  psx_mod_immediate_set_sites(immediates.data(), static_cast<int>(immediates.size()));

  // A site register of -1 stands for the cone's own register.
  const auto& cone = c.aspect_cone;
  std::vector<uint32_t> cone_at, cone_exp;
  std::vector<int32_t> cone_cos, cone_obj, cone_x, cone_z, cone_y, cone_guard;
  // Only -1 falls back, so register 0 remains a usable choice. With a cone object_reg of 16, a
  // site holding -1 gets 16, and a site holding 5 keeps 5.
  const auto reg = [](int32_t site_reg, int32_t own) { return site_reg == -1 ? own : site_reg; };
  for (const auto& site : cone.sites) {
    cone_at.push_back(site.address);
    cone_exp.push_back(site.expected);
    cone_cos.push_back(site.cosine_threshold);
    cone_obj.push_back(reg(site.object_reg, cone.object_reg));
    cone_x.push_back(reg(site.x_reg, cone.x_reg));
    cone_z.push_back(reg(site.z_reg, cone.z_reg));
    cone_y.push_back(reg(site.y_reg, cone.y_reg));
    cone_guard.push_back(site.queue_guard ? 1 : 0);
  }
  // The eight lists describe the individual sites and share one count; the arguments after it are
  // settings of the cone as a whole.
  gpu_ws_set_aspect_cone(cone_at.data(), cone_exp.data(), cone_cos.data(), cone_obj.data(), cone_x.data(),
                         cone_z.data(), cone_y.data(), cone_guard.data(), count_of(cone_at), cone.forward_addr,
                         cone.forward_offsets, cone.object_type_offset, cone.hysteresis_pixels, cone.queue_reserve,
                         cone.queue_count_addrs, cone.queue_capacities, cone.queue_type_masks);

  const auto& dome = cfg.widescreen.dome.call_sites;
  gte_ws_configure_dome_sites(dome.data(), count_of(dome));
  gpu_ws_set_auto_hooks(c.auto_screen_x, c.auto_backdrop);
  gpu_ws_set_cull_screen_x_sites(c.screen_x_sites.data(), count_of(c.screen_x_sites));
  // One nonempty list is enough for the call, and the other then goes over with count 0. When both
  // are empty the setter is not called, so immediates set earlier stay as they are.
  if (!c.screen_w_imms.empty() || !c.screen_h_imms.empty())
    gpu_ws_set_cull_imms(c.screen_w_imms.data(), count_of(c.screen_w_imms), c.screen_h_imms.data(),
                         count_of(c.screen_h_imms));
}

}  // namespace

// Pushes the general widescreen switches first, then the cull sites through push_game_cull_sites,
// then the sites of the 2D background and backdrop.
void push_game_widescreen(const TessivaneV4::GameConfig& cfg) {
  const auto& w = cfg.widescreen;
  g_ws_anchor_addr = w.sprite_anchor_addr;
  g_ws_hud_sprt = w.hud_sprt_squash;
  gpu_ws_set_auto_ui_squash(w.auto_ui_squash);
  gpu_ws_set_auto_ui_in_place(w.auto_ui_anchor);
  // The global keeps the configured size apart from the value given to the setter, so the config's
  // choice can still be read if the setter is later called with another one.
  g_ws_auto_ui_proportional_cfg = w.auto_ui_size;
  gpu_ws_set_auto_ui_proportional(w.auto_ui_size);
  gpu_ws_set_full_2d(w.full_2d);
  const auto& b = w.bg2d;
  gpu_ws_bg2d_configure(b.layer_base, b.ring_base, b.map_size_addr, b.layer_stride_addr, b.ring_cols, b.layer_count,
                        b.layer_struct_stride, b.packet_cap);
  gpu_ws_bg2d_set_host_arena(b.host_base, b.host_size);
  if (w.view.camera_addr != 0)  // the setter also sends the renderer a neutral view
    gpu_ws_set_view_anchor(w.view.camera_addr, w.view.min_addr, w.view.max_addr, w.view.active_addr);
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
  // The sense is inverted: asking for the full mirror switches the renderer's fast wide path off.
  gl_renderer_set_wide_fast(!w.nw_full_mirror);
  std::vector<uint32_t> addresses, expected;
  for (const auto& site : w.signed_x_bound) {
    // The address and its expected value are pushed together, so both lists have the same length
    // and the single count below covers them.
    addresses.push_back(site.address);
    expected.push_back(site.expected);
  }
  gpu_ws_set_signed_x_bound_sites(addresses.data(), expected.data(), static_cast<int>(addresses.size()));
  gpu_ws_set_clear_reveal(w.clear_reveal);
  push_game_cull_sites(cfg);
  // The setter receives no names or count, just this array, so a site is identified by its
  // position. Reordering entries would give addresses to the wrong kinds, and a new kind has to be
  // added at the matching place here.
  const uint32_t bg2d_sites[kWsBg2dSiteKinds - 1] = {b.count_site,     b.startcol_site,   b.startx_site,
                                                     b.stream_left_site, b.stream_right_site, b.bufbase_site,
                                                     b.cap_site,       b.init_func,       b.layer_begin_site,
                                                     b.layer_end_site, b.refill_site};
  gpu_ws_set_bg2d_sites(bg2d_sites);
  g_launcher_vulkan_available = cfg.runtime_config.video.offer_vulkan;
  // An empty list skips the call, leaving backdrop sites from an earlier push in effect.
  if (!w.backdrop.x_sites.empty())
    psx_ws_set_backdrop_sites(w.backdrop.x_sites.data(), static_cast<int>(w.backdrop.x_sites.size()));
}

TessivaneV4::NetplayDiscExpect g_netplay_disc_expect;
int32_t g_netplay_local_viewport_aspect = 0, g_netplay_content_negotiation = 0;

// Turns the textual netplay options into small integer codes by exact, case-sensitive comparison,
// then derives the viewport's rendering mode from them.
void push_game_netplay(const TessivaneV4::GameConfig& cfg) {
  const auto& n = cfg.netplay;
  g_netplay_disc_expect = n.disc;
  g_disc_netplay_fps = n.required_disc_fps;
  g_netplay_local_viewport = n.local_viewport == "vertical_split" ? 1 : 0;
  const std::string& aspect = n.local_viewport_aspect;
  // Text that matches none of the four names, including an empty string, gives 0. For example,
  // "21:9" gives 2 and "21:09" gives 0.
  g_netplay_local_viewport_aspect = aspect == "16:9"       ? 1
                                    : aspect == "21:9"     ? 2
                                    : aspect == "adaptive" ? 3
                                    : aspect == "fixed"    ? 4
                                                           : 0;
  gpu_ws_set_local_viewport_width_sites(n.local_viewport_width_sites.data(), count_of(n.local_viewport_width_sites));
  // Projection and native wide exclude each other. The projection renderer turns native wide off
  // even for a vertical split; with another renderer, native wide follows the split, so this must
  // stay below the assignment of g_netplay_local_viewport.
  if (n.local_viewport_renderer == "projection") {
    g_netplay_local_viewport_projection = 1;
    gpu_ws_set_local_viewport_native_wide(false);
  } else {
    g_netplay_local_viewport_projection = 0;
    gpu_ws_set_local_viewport_native_wide(g_netplay_local_viewport == 1);
  }
  gpu_ws_set_local_viewport_state_gate(n.local_viewport_state_addr, n.local_viewport_state_values.data(),
                                       count_of(n.local_viewport_state_values));
  // The title profiles plug-ins register carry no content-negotiation entry, so game.toml decides.
  g_netplay_content_negotiation = n.content_negotiation ? 1 : 0;
  TessivaneV4::mod_runtime_set_netplay_content_negotiation(g_netplay_content_negotiation != 0);
}

int32_t g_audio_spu_hq = 0;
std::string g_title_post_shader;
PsxTitlePostLook g_title_post_look;

// Records the look the title asks for. The post-processing part is copied from the live globals
// and not from the config, so push_game_video must have run, with nothing changing those globals
// in between.
void push_game_title_look(const TessivaneV4::GameConfig& cfg) {
  const auto& v = cfg.runtime_config.video;
  g_audio_spu_hq = cfg.runtime_config.audio.spu_hq ? 1 : 0;
  g_title_look.screen = v.crt_filter;
  g_title_look.scanlines = v.scanlines ? 1 : 0;
  // Adding 0.5 rounds to the nearest percent, since the cast alone drops the fraction: 0.29 * 100
  // comes out just below 29 in binary floating point and would become 28.
  g_title_look.scanline_percent = static_cast<int>(v.scanline_strength * 100 + 0.5);
  g_title_look.aa = v.antialiasing ? 1 : 0;
  g_title_look.texfilter = v.texture_filtering;
  g_title_look.fmv_filter = v.fmv_filter;
  g_title_look.spu_hq = g_audio_spu_hq;
  g_title_look.dithering = v.dithering;
  g_title_post_shader = g_video_post_shader;
  // The text pointer is taken after the string above has its new value, because assigning to a
  // std::string can invalidate a pointer from an earlier c_str(). Anyone changing
  // g_title_post_shader later has to rebuild this record too.
  g_title_post_look = {g_video_post_aa, g_video_bloom, g_title_post_shader.c_str()};
}

void push_game_controller(const TessivaneV4::GameConfig& cfg) {
  const auto& pad = cfg.runtime_config.controller;
  g_jogcon_ffb_invert = pad.experimental_jogcon_force_feedback_invert;
  g_auto_skip_fmv = cfg.runtime_config.video.auto_skip_fmv ? 1 : 0;
  g_jogcon_ffb = pad.experimental_jogcon_force_feedback;
  if (g_jogcon_ffb)
    std::printf("tessivane: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
                "setting overrides)\n");
  apply_title_shortcuts(pad.select_shortcuts, pad.direct_shortcut, pad.direct_shortcut_button);
  // The has_ flags tell a missing key from one set to zero or false, so without the key the
  // current dead-zone value and multitap port stay untouched.
  if (pad.has_anti_deadzone) controller_anti_deadzone = pad.anti_deadzone;
  if (pad.has_multitap_port) sio_set_multitap_port(pad.multitap_port);
  // Unlike the two settings above, this one is written on every push: a missing key means analog
  // on, not unchanged.
  sio_set_multitap_analog(pad.has_multitap_analog ? (pad.multitap_analog ? 1 : 0) : 1);
  sio_set_legacy_cfg(pad.legacy_pad_config ? 1 : 0);
}

void push_game_runtime(const TessivaneV4::GameConfig& cfg) {
  // Any nonempty value that does not begin with '0' forces the CPU path: "1" and "yes" do, "0" and
  // an empty string do not. The flag is only cleared here, so without the variable it keeps its
  // value.
  if (const char* force = psx_env_string("PSX_GL_FORCE_CPU_PRESENT", ""); *force && *force != '0')
    g_gl_fbo_present = 0;
  TessivaneV4::set_user_settings_install_root(cfg.project_root);
  const auto& rt = cfg.runtime_config.runtime;
  TessivaneV4::mod_runtime_set_hide_hidden_features(rt.hide_hidden_mod_features);
  s_homebios_allowed = rt.homebios;
  psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);
}

int32_t g_fast_loading_optout = 0, g_turbo_audio_sink_config_enabled = 0, g_turbo_audio_sink_enabled = 0;

// Covers settings that are mostly worth a note in the log, and starts the text translation with
// the project root and the configured language.
void push_game_runtime_notes(const TessivaneV4::GameConfig& cfg) {
  const auto& rt = cfg.runtime_config.runtime;
  g_fast_loading_optout = rt.fast_loading_optout ? 1 : 0;
  text_xlate_init(cfg.project_root.string().c_str(), cfg.runtime_config.localization.language.c_str());
  if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
    // Puts the separator into the message only when both keys are present, giving "turbo_loads /
    // offer_turbo_loads"; a single key is printed alone.
    const bool both = rt.has_turbo_loads && rt.has_offer_turbo_loads;
    std::printf("tessivane: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                rt.has_turbo_loads ? "turbo_loads" : "", both ? " / " : "",
                rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
  }
  if (rt.turbo_audio_sink) {
    // Both flags are raised together and not lowered here: a config without the option leaves them
    // as they were, 0 at program start.
    g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
    std::printf("tessivane: turbo_audio_sink enabled (opt-in)\n");
  }
}

// Every output is optional, and a null pointer skips it. The path comes back as null when no
// config is active; otherwise it points into g_active_config_path and is valid only until that
// string changes.
void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path) {
  if (auto_skip) *auto_skip = g_auto_skip_fmv;
  // The global is a signed int32_t, and the cast returns the same 32 bits as unsigned, so a value
  // with the top bit set, stored as a negative number, reads back as the large one.
  if (total_table) *total_table = static_cast<uint32_t>(g_fmv_skip_total_table);
  if (movie_id) *movie_id = static_cast<uint32_t>(g_fmv_skip_movie_id);
  if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
  if (config_path) *config_path = g_active_config_path.empty() ? nullptr : g_active_config_path.c_str();
}
