// The video, pacing and guest-timing groups of the game.toml push: which value lands where, and the
// calls the push makes of modules not built yet, in order.
#include "host/game_config_push.h"

#include <gtest/gtest.h>

#include "gpu/gpu_ws_internal.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "config/projection_scale.h"
#include "config/tests/config_test_util.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/gpu_ws_sites.h"
#include "host/bios_selection.h"
#include "host/config_apply.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/speed_modes.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/mod_runtime_provider.h"
#include "overlay/text_xlate.h"
#include "render/gl/gl_renderer.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/psx_cycles.h"
#include "state/launcher_interface.h"
#include "testing/child_process.h"

namespace {

// Order matters in this log, because the push tests compare it line by line with an expected text.
// It grows over the life of the process, and a child starts with the entries its parent already
// has.
std::vector<std::string> g_calls;
// Starts at 1 and changes only through the scale setter below, so the code under test reads back
// through the config getter what it last set.
uint32_t g_scale = 1;

// The four values are passed to snprintf whatever the format uses, and surplus arguments are
// ignored, so one helper serves calls with zero to four numbers. A line is cut at 159 characters.
// A fake with more than four values has to split them over several notes.
void note(const char* fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char line[160];
  std::snprintf(line, sizeof line, fmt, a, b, c, d);
  g_calls.push_back(line);
}

}  // namespace

// Recording fakes of the guest-cycle-scale gate, the projection scale and the OpenGL renderer.
void psx_guest_cycle_scale_set_gated(bool gated) { note("gated %u", gated); }
void psx_guest_cycle_scale_ram_gate_clear() { note("gate_clear"); }
// A function pointer's value would not be stable in an expected text, so the log holds the result
// of a comparison: 1 when the push handed over gcs_gate_read_ram, otherwise 0.
void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t, uint32_t)) {
  note("reader %u", reader == gcs_gate_read_ram);
}
// Address and mask are logged in hex without a 0x prefix, size and value in decimal. An entry such
// as { addr = 0x80020000, mask = 0xFF, value = 7 } therefore appears as "gate_add 80020000 4 ff
// 7", with the size filled in as 4 because the entry has none.
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
  note("gate_add %x %u %x %u", address, size, mask, value);
  return 1;
}
// Logs and stores the value, so two calls in a row leave two lines in the log while the getter
// reports the second.
void psx_guest_cycle_scale_set(uint32_t scale) {
  note("scale %u", scale);
  g_scale = scale;
}
int psx_guest_cycle_scale_config() { return static_cast<int>(g_scale); }
// The temporary project's directory is not known in advance, so a path ending in game.toml is
// shortened to that name, and another path is logged whole and fails the comparison. The returned
// 1.25 is a marker: it must come out as g_fov_scale, the seventh value of the "look" line.
double psx_projection_scale_load_config(const char* path) {
  g_calls.push_back(std::string("projection ") + (std::string(path).ends_with("game.toml") ? "game.toml" : path));
  return 1.25;
}
void gl_renderer_set_texture_window_batching(bool on) { note("batching %u", on); }
// The debug server reads both switches back; standing in for the getters too keeps the renderer's
// batching file out of this link.
int gl_renderer_get_texture_window_batching() { return 0; }
int gl_renderer_get_wide_fast() { return 0; }
// Eight values do not fit one note, so the call leaves two lines: the four addresses in hex, then
// the four counts and sizes in decimal.
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
  note("ws_bg2d %x %x %x %x", layer_base, ring_base, map_size_addr, layer_stride_addr);
  note("ws_bg2d %u %u %u %u", ring_cols, layer_count, layer_struct_stride, packet_cap);
}
void gl_renderer_set_wide_fast(bool on) { note("wide_fast %u", on); }
// Only the length of the lists is recorded. Both expected logs have 0 here.
void gpu_ws_set_signed_x_bound_sites(const uint32_t*, const uint32_t*, int count) {
  note("ws_signed_x_bound %u", static_cast<unsigned>(count));
}

// The cull-site, plug-in-site and online-view setters record into their own log: the lists they get.
namespace {
// Kept apart from g_calls so that the long site lists stay out of the exact call log that the
// full-fixture tests compare.
std::vector<std::string> g_sites;
// Each value is printed as a signed number, so -8 stored in a uint32_t reads "-8" and not
// 4294967288. With a count of 0 the list is not touched and the result is empty.
std::string join(const uint32_t* list, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(static_cast<int32_t>(list[i]));
  return out;
}
// The cast is allowed because int32_t and uint32_t are the signed and unsigned forms of one type
// and may alias. The signed printing in the other overload then restores negative values.
std::string join(const int32_t* list, int count) { return join(reinterpret_cast<const uint32_t*>(list), count); }
void site(const std::string& line) { g_sites.push_back(line); }
}  // namespace
// The bars keep the three lists apart even when one is empty: bias {1,2}, nothing in the middle
// and range {3} give "explicit 1,2||3".
void gpu_ws_set_explicit_cull_sites(const uint32_t* b, int nb, const uint32_t* s, int ns, const uint32_t* r, int nr) {
  site("explicit " + join(b, nb) + "|" + join(s, ns) + "|" + join(r, nr));
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* l, int n) { site("slti_lower " + join(l, n)); }
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* l, int n) { site("bias_lower " + join(l, n)); }
void gpu_ws_set_negsub_cull_sites(const uint32_t* l, int n) { site("negsub " + join(l, n)); }
void gpu_ws_set_vxrange_cull_sites(const uint32_t* l, int n) { site("vxrange " + join(l, n)); }
void gpu_ws_set_depth_cull_sites(const uint32_t* l, int n) { site("depth " + join(l, n)); }
void gpu_ws_set_plane_nx_sites(const uint32_t* l, int n) { site("plane_nx " + join(l, n)); }
void gpu_ws_set_xclip_load_sites(const uint32_t* l, int n) { site("xclip " + join(l, n)); }
void gpu_ws_set_branch_cull_sites(const uint32_t* a, int na, const uint32_t* b, int nb, const uint32_t* k, int nk) {
  site("branch " + join(a, na) + "|" + join(b, nb) + "|" + join(k, nk));
}
// With no sites the empty list leaves two spaces before the width, as in "clip_edge  w320". The
// expected texts rely on that.
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* l, int n, uint32_t width) {
  site("clip_edge " + join(l, n) + " w" + std::to_string(width));
}
// One count covers the three arrays, so entry i of each belongs to the same site.
void gpu_ws_set_cull_keep_sites(const uint32_t* a, const uint32_t* e, const uint32_t* r, int n) {
  site("keep " + join(a, n) + "|" + join(e, n) + "|" + join(r, n));
}
// Folds, their expected words and the registers hold four entries per site, laid out one site
// after the other, which is why those three are joined over 4 * n. Kinds, consumers and consumer
// words have one entry per site.
void gpu_ws_set_sxy_cull_sites(const uint32_t* kinds, const uint32_t* folds, const uint32_t* fold_expected,
                               const uint32_t* regs, const uint32_t* consumers, const uint32_t* consumer_expected,
                               int n) {
  site("sxy " + join(kinds, n) + "|" + join(folds, 4 * n) + "|" + join(fold_expected, 4 * n) + "|" +
       join(regs, 4 * n) + "|" + join(consumers, n) + "|" + join(consumer_expected, n));
}
void gpu_ws_set_packed_x_sites(const uint32_t* a, const uint32_t* e, int n) {
  site("packed_x " + join(a, n) + "|" + join(e, n));
}
void gpu_ws_set_masked_reject_sites(const uint32_t* a, const uint32_t* e, const uint32_t* m, int n) {
  site("masked_reject " + join(a, n) + "|" + join(e, n) + "|" + join(m, n));
}
void gpu_ws_set_cull_scale_sites(const uint32_t* a, const uint32_t* e, const uint32_t* o, const int32_t* h, int n) {
  site("scale " + join(a, n) + "|" + join(e, n) + "|" + join(o, n) + "|" + join(h, n));
}
void gpu_ws_set_angle_sites(const uint32_t* a, const uint32_t* e, int n) {
  site("angle " + join(a, n) + "|" + join(e, n));
}
// The second list is left unnamed and does not reach the log, so a wrong value there would not be
// noticed here. The lists have n entries each, while offsets, counts, caps and masks are fixed
// groups of three.
void gpu_ws_set_aspect_cone(const uint32_t* a, const uint32_t*, const int32_t* cos, const int32_t* obj,
                            const int32_t* x, const int32_t* z, const int32_t* y, const int32_t* guard, int n,
                            uint32_t forward, const uint32_t offsets[3], int32_t type_offset, int32_t hysteresis,
                            int32_t reserve, const uint32_t counts[3], const uint32_t caps[3],
                            const uint32_t masks[3]) {
  site("cone " + join(a, n) + "|" + join(cos, n) + "|" + join(obj, n) + "|" + join(x, n) + "|" + join(z, n) + "|" +
       join(y, n) + "|" + join(guard, n) + " fwd" + std::to_string(forward) + " " + join(offsets, 3) + " " +
       std::to_string(type_offset) + "," + std::to_string(hysteresis) + "," + std::to_string(reserve) + " " +
       join(counts, 3) + " " + join(caps, 3) + " " + join(masks, 3));
}
void gpu_ws_set_cull_screen_x_sites(const uint32_t* l, int n) { site("screen_x " + join(l, n)); }
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh) {
  site("imms " + join(w, nw) + "|" + join(h, nh));
}
void psx_ws_set_backdrop_sites(const uint32_t* l, int n) { site("backdrop " + join(l, n)); }
// The call carries no count. The array must hold kWsBg2dSiteKinds - 1 entries, indexed by site
// kind, with 0 in a slot that has no site.
void gpu_ws_set_bg2d_sites(const uint32_t* l) { site("bg2d " + join(l, kWsBg2dSiteKinds - 1)); }
// Returns n, so the caller sees the whole list as accepted. With an empty list the line is the
// bare word "clamp" with no space after it, a form sites_of also matches.
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* s, int n) {
  std::string line = "clamp";
  for (int i = 0; i < n; ++i)
    line += " " + std::to_string(s[i].address) + "," + std::to_string(s[i].expected) + "," +
            std::to_string(s[i].reg) + "," + std::to_string(s[i].max);
  site(line);
  return n;
}
// The loop walks the whole fixed array and not just value_count entries, so unused slots show up
// as "0." and leftover values in them would be visible. The count is printed separately because it
// may be larger than the array.
int psx_mod_immediate_set_sites(const VIZOveImmediateSite* s, int n) {
  std::string line = "immediate";
  for (int i = 0; i < n; ++i) {
    line += " " + std::to_string(s[i].group) + ":" + std::to_string(s[i].value_count) + ":";
    for (uint16_t v : s[i].values) line += std::to_string(v) + ".";
  }
  site(line);
  return n;
}
void gpu_ws_set_local_viewport_width_sites(const uint32_t* l, int n) { site("lv_width " + join(l, n)); }
// Only the language is recorded; the first argument is dropped. The line goes into g_sites, where
// the last test looks it up by its "xlate" prefix.
void text_xlate_init(const char*, const char* language) { site(std::string("xlate ") + language); }

namespace {

// The text ends inside the [recompiler] table, so anything appended must begin with its own table
// header or its keys would land there. Being a plain literal, it can be used alone as a complete
// minimal game.toml.
#define GAME                                                                                             \
  "[game]\nname = \"V\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n" \
  "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n"

// Most values differ from the ones the push gives without these tables, so a key that is not
// carried over shows up in the comparison. fmv_skip_end_total = 0 is different: it lands as 3, the
// same number as when the key is absent.
const char* kFullFixture =
    "[video]\nsupersampling = 2\ninternal_resolution = \"auto\"\ndynamic_resolution_min = 540\nwindow_width = 1280\n"
    "antialiasing = false\nbloom = 0.25\npost_shader = \"crt.glsl\"\nsupersample = 1.5\nrenderer = \"vulkan\"\n"
    "pgxp_tolerance = 0.75\ndepth24_trailing_margin = 4\nscanline_strength = 0.3\naspect_ratio = \"16:9\"\n"
    "texture_window_batching = true\nrender_thread = true\nvsync = \"adaptive\"\npresent_thread = true\n"
    "frame_interpolation = true\nframe_interpolation_fps = 120\nfmv_skip_end_total = 0\nfmv_skip_no_xa = true\n"
    "fmv_skip_no_xa_hold = 6\noffer_vulkan = true\n"
    "[launcher]\nquick_controls = true\n"
    "[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gated = true\nguest_cycle_scale_batch = true\n"
    "guest_cycle_scale_gate = [{ addr = 0x80010002, value = 1, size = 2 }, { addr = 0x80020000, mask = 0xFF, "
    "value = 7 }]\n"
    "[widescreen]\nsprite_anchor_addr = \"0x80012000\"\nhud_sprt_squash = true\nauto_ui_anchor = \"in_place\"\n"
    "auto_ui_size = \"proportional\"\nfull_2d = true\ngameplay_state_addr = \"0x800F0000\"\n"
    "gameplay_state_values = [\"0x3\", \"0x5\"]\nnative_wide = false\nnw_textured_edges = true\n"
    "nw_textured_edge_scale = 200\nnw_full_mirror = true\nclear_reveal = true\n"
    "[widescreen.bg2d]\nhost_base = \"0x80160000\"\nhost_size = 96\n"
    "[widescreen.view]\ncamera_addr = \"0x80002000\"\nmin_addr = \"0x80002002\"\nmax_addr = \"0x80002004\"\n"
    "active_addr = \"0x80002008\"\n";

// Loads `toml` as a game.toml, pushes the three groups in a child with `env` and prints the calls
// and the values that landed, one per line.
TvChildResult push_in_child(const std::string& toml, const TvChildEnv& env) {
  config_test::TempProject project;
  const auto path = project.write("game.toml", toml);
  // The pushes write process-wide globals, so they run in a child and leave the parent's values
  // alone. What the child prints is the only result that comes back.
  return tv_run_in_child(env, [&] {
    g_calls.clear();  // notes of the cases this process ran before
    const TessivaneV4::GameConfig cfg = TessivaneV4::load_game_config(path);
    // The order of these four pushes is part of the expected text: projection and batching come
    // from the first, the gate and scale calls from the second, and the ws_ and wide_fast calls
    // from the last.
    push_game_video(cfg);
    push_game_guest_cycle_scale(cfg);
    push_game_pacing(cfg);
    push_game_widescreen(cfg);
    for (const std::string& c : g_calls) std::printf("%s\n", c.c_str());
    // Supersampling is in thousandths, so supersample = 1.5 prints 1500. The shader is cut to its
    // file name because its directory depends on the temporary project. With no shader the line
    // ends in a space.
    std::printf("video %d %d %d %d %d %d %d %d %d %s\n", g_video_scale, g_title_scale, g_video_internal_res,
                g_video_dynres, g_video_dynres_min, g_video_win_w, g_video_aa ? 1 : 0, g_video_ss_milli,
                g_video_renderer, std::filesystem::path(g_video_post_shader).filename().c_str());
    // The title's own copy of the resolution settings must agree with the globals printed above:
    // -2, 1, 540 and 1500 for the full fixture.
    std::printf("title %d %d %d %d\n", g_title_resolution.internal_res, g_title_resolution.dynres,
                g_title_resolution.dynres_min, g_title_resolution.ss_milli);
    std::printf("look %.2f %.2f %.2f %d %d:%d %.2f %d\n", g_video_bloom, g_video_pgxp_tolerance,
                g_video_scanline_strength, g_video_depth24_trailing_margin, g_video_aspect_num,
                g_video_aspect_den, g_fov_scale, g_player_texture_window_batching);
    // vsync = "adaptive" lands as -1, while a game.toml without the key gives 1.
    std::printf("pacing %d %d %d %d %d %d %d %u %d\n", g_render_thread, g_present_thread, g_video_vsync,
                g_frame_interpolation, g_frame_interpolation_fps, g_fmv_skip_end_total, g_fmv_skip_no_xa_hold,
                g_psx_gcs_batch, g_launcher_quick_controls ? 1 : 0);
    std::printf("ws %x %d %d %d\n", g_ws_anchor_addr, g_ws_hud_sprt, g_ws_auto_ui_proportional_cfg, g_ws_native_wide);
    // The fifteen values are positional, so a new one must be added at the same place in both
    // expected texts. The anchor setting "in_place" shows as 0 for squash and 1 for in-place, and
    // the count of 2 matches the two gameplay state values.
    std::printf("engine %d %d %d %d %d %d %x %d %d %d %d %d %d %d %d\n", ws_auto_ui_squash, ws_auto_ui_in_place,
                ws_auto_ui_proportional, ws_full_2d, ws_gte_game_mode_cfg, ws_precise_nclip_cfg, ws_gameplay_state_addr,
                ws_gameplay_state_value_count, ws_nw_hud_corners, ws_nw_backdrop, ws_nw_flat_backdrop,
                ws_nw_phase_backdrop, ws_nw_textured_edges, g_ws_tex_edge_pct, ws_clear_reveal);
    // The view addresses keep their 0x80000000 base, but the arena base does not: host_base
    // 0x80160000 is expected as 160000.
    std::printf("view %x %x %x %x arena %x %u\n", ws_view_camera_addr, ws_view_min_addr, ws_view_max_addr,
                ws_view_active_addr, g_bg2d_host_base, g_bg2d_host_size);
    return 0;
  });
}

// Unsets both variables in the child, so a value exported in the shell that runs the tests cannot
// change the scale or the batch flag.
const TvChildEnv kNoOverrides{{}, {"PSX_GCS_BATCH", "PSX_GUEST_CYCLE_SCALE"}};

}  // namespace

// Compares the whole output as one string, which checks the order of the calls as well as their
// values. An extra or repeated call fails it too.
TEST(GameConfigPush, FullFixtureCallLog) {
  const TvChildResult r = push_in_child(std::string(GAME) + kFullFixture, kNoOverrides);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "projection game.toml\n"
            "batching 1\n"
            "gated 1\n"
            "gate_clear\n"
            "reader 1\n"
            "gate_add 80010002 2 ffffffff 1\n"
            "gate_add 80020000 4 ff 7\n"
            "scale 64\n"
            "ws_bg2d 800971f8 800a21b8 800cd338 8008ec10\n"
            "ws_bg2d 64 3 84 1000\n"
            "wide_fast 0\n"  // the full mirror turns the fast wide picture off
            "ws_signed_x_bound 0\n"
            "video 2 2 -2 1 540 1280 0 1500 2 crt.glsl\n"
            "title -2 1 540 1500\n"
            "look 0.25 0.75 0.30 4 16:9 1.25 1\n"
            "pacing 1 1 -1 1 120 3 6 1 1\n"
            "ws 80012000 1 1 0\n"
            "engine 0 1 1 1 0 0 800f0000 2 0 0 0 0 1 200 1\n"
            "view 80002000 80002002 80002004 80002008 arena 160000 96\n");
  EXPECT_EQ(r.err,
            "[timing] guest_cycle_scale 64, mod gate, RAM gate (instructions charge 1/64 of their guest cycles; "
            "VBlank/timers/CD/SPU/DMA unchanged)\n");
}

// Even without the optional tables the push makes its calls: the gate is cleared, the reader
// installed and scale 1 set, with no gate_add. The ws_bg2d lines equal those of the full fixture,
// which sets only the host arena.
TEST(GameConfigPush, WithoutOptionalTablesKeepsBuiltInValues) {
  const TvChildResult r = push_in_child(GAME, kNoOverrides);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "projection game.toml\n"
            "batching 0\n"
            "gated 0\n"
            "gate_clear\n"
            "reader 1\n"
            "scale 1\n"
            "ws_bg2d 800971f8 800a21b8 800cd338 8008ec10\n"
            "ws_bg2d 64 3 84 1000\n"
            "wide_fast 1\n"
            "ws_signed_x_bound 0\n"
            "video 1 1 0 0 720 0 1 1000 1 \n"
            "title 0 0 720 1000\n"
            "look 0.00 0.50 0.50 8 4:3 1.25 0\n"
            "pacing 0 0 1 0 0 3 4 0 0\n"
            "ws 0 0 0 1\n"
            "engine 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
            "view 0 0 0 0 arena 0 0\n");
  EXPECT_EQ(r.err, "");  // no "[timing]" line at scale 1
}

// The scale of 3 from game.toml is set first, and a usable environment value then sets it again,
// so "8" logs "scale 3|scale 8|". "0" and "fast" are not taken and leave the single call. An
// override to 1 is taken and leaves no timing line. The batch flag accepts "1" but not "yes".
TEST(GameConfigPush, CycleScaleAndBatchOverrides) {
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    const char* scales;  // the scale calls, then the batch flag
    bool timing_line;
  } cases[] = {
      {{{"PSX_GUEST_CYCLE_SCALE", "0"}}, "scale 3|batch 0", true},
      {{{"PSX_GUEST_CYCLE_SCALE", "fast"}}, "scale 3|batch 0", true},
      {{{"PSX_GUEST_CYCLE_SCALE", "1"}}, "scale 3|scale 1|batch 0", false},
      {{{"PSX_GUEST_CYCLE_SCALE", "8"}, {"PSX_GCS_BATCH", "1"}}, "scale 3|scale 8|batch 1", true},
      {{{"PSX_GCS_BATCH", "yes"}}, "scale 3|batch 0", true},
  };
  config_test::TempProject project;
  const auto path = project.write("game.toml", std::string(GAME) + "[timing]\nguest_cycle_scale = 3\n");
  for (const auto& c : cases) {
    TvChildEnv env{c.env, {"PSX_GCS_BATCH", "PSX_GUEST_CYCLE_SCALE"}};
    // Both variables start on the unset list, and the ones this case sets are taken off it, so
    // none is asked to be set and unset at once. The other one stays cleared.
    for (const auto& kv : c.env) std::erase(env.unset, kv.first);
    const TvChildResult r = tv_run_in_child(env, [&] {
      push_game_guest_cycle_scale(TessivaneV4::load_game_config(path));
      std::string line;
      // Keeping only the lines that start with "scale" drops the gate and reader calls, and also
      // whatever earlier tests left in the log, which is not cleared here.
      for (const std::string& call : g_calls)
        if (call.starts_with("scale")) line += call + "|";
      std::printf("%sbatch %u", line.c_str(), g_psx_gcs_batch);
      return 0;
    });
    EXPECT_EQ(r.out, c.scales) << c.env[0].first << "=" << c.env[0].second;
    EXPECT_EQ(r.err.starts_with("[timing] guest_cycle_scale "), c.timing_line) << r.err;
  }
}

namespace {

// A config record loaded from the minimal game.toml, for tables that are easier to set in code than to
// write as valid TOML (the reader checks every instruction word of a cull site).
TessivaneV4::GameConfig minimal_config() {
  // The project directory lives only until the function returns. That is enough, because the file
  // is read into the record before the local object is destroyed.
  config_test::TempProject project;
  return TessivaneV4::load_game_config(project.write("game.toml", GAME));
}

// The prefix must be followed by a space or be the whole line, so "bias" would not pick up
// "bias_lower". Every match is returned: a setter called twice gives two lines, and one that was
// not called gives an empty string.
std::string sites_of(const std::vector<std::string>& log, const std::string& prefix) {
  std::string out;
  for (const std::string& line : log)
    if (line.starts_with(prefix + " ") || line == prefix) out += line + "\n";
  return out;
}

}  // namespace

// The config holds one record per site while the setters take one array per field, so this checks
// the transposition. The keep records {10,11,1} and {20,21,0} must arrive as 10,20 then 11,21 then
// 1,0.
TEST(GameConfigPush, CullSitesAreHandedAsParallelLists) {
  TessivaneV4::GameConfig cfg = minimal_config();
  auto& c = cfg.widescreen.cull;
  c.guard_pixels = 12;
  c.bias_sites = {1, 2};
  c.range_sites = {3};
  c.bgez_sites = {9};
  c.keep = {{10, 11, 1}, {20, 21, 0}};
  // A triangle site fills three of its four slots; the fourth stays 0 even when the lists are longer.
  c.sxy = {{3, {100, 101, 102, 103}, {200, 201, 202, 203}, {4, 5, 6, 7}, 300, 301}, {4, {1, 2, 3, 4}, {5, 6, 7, 8},
                                                                                   {9, 10, 11, 12}, 13, 14}};
  c.scale = {{40, 41, 1, -8}};
  // These two registers serve the whole table. The site added below has -1 for its own object and
  // y registers, so it must arrive with 16 and 19.
  c.aspect_cone.object_reg = 16;
  c.aspect_cone.y_reg = 19;
  c.aspect_cone.sites = {{50, 51, 900, -1, 8, 9, -1, false}};
  cfg.widescreen.dome.call_sites = {77};
  cfg.widescreen.backdrop.x_sites = {88, 89};
  // Each named site has a fixed slot: count goes to slot 0, cap to 6, layer end to 9 and refill to
  // 10. The slots in between stay 0.
  cfg.widescreen.bg2d.count_site = 21, cfg.widescreen.bg2d.cap_site = 27, cfg.widescreen.bg2d.layer_end_site = 30;
  cfg.widescreen.bg2d.refill_site = 31;
  cfg.draw_distance.clamp = {{60, 61, 2, 1000}};
  // Sixteen values: the record keeps fifteen slots filled and the full count, so the consumer drops it.
  TessivaneV4::ModImmediateSite big{70, 71, 3, {}};
  for (uint16_t v = 1; v <= 16; ++v) big.values.push_back(v);
  cfg.mod_immediate.sites = {{72, 73, 1, {5}}, big};
  // This push runs in the test process itself, so lines from earlier tests must go first; the
  // checks of the first and last line at the end depend on it.
  g_sites.clear();
  push_game_widescreen(cfg);
  EXPECT_EQ(ws_cull_guard_pixels, 12);
  EXPECT_EQ(sites_of(g_sites, "explicit"), "explicit 1,2||3\n");
  EXPECT_EQ(sites_of(g_sites, "branch"), "branch |9|\n");
  EXPECT_EQ(sites_of(g_sites, "keep"), "keep 10,20|11,21|1,0\n");
  // Kind 3 loses its fourth entries, so 103, 203 and 7 become 0, while kind 4 keeps all four. The
  // zero is still sent, which keeps the second site starting at index 4.
  EXPECT_EQ(sites_of(g_sites, "sxy"),
            "sxy 3,4|100,101,102,0,1,2,3,4|200,201,202,0,5,6,7,8|4,5,6,0,9,10,11,12|300,13|301,14\n");
  EXPECT_EQ(sites_of(g_sites, "scale"), "scale 40|41|1|-8\n");
  // Traced for the one site: address 50, cosine 900, object 16 and y 19 from the table, x 8 and z
  // 9 from the site, guard 0 for false. The offsets 0,2,4 were not set here and come with the
  // loaded record.
  EXPECT_EQ(sites_of(g_sites, "cone"), "cone 50|900|16|8|9|19|0 fwd0 0,2,4 0,0,0 0,0,0 0,0,0 0,0,0\n");
  EXPECT_EQ(sites_of(g_sites, "clamp"), "clamp 60,61,2,1000\n");
  // The first record has one value and fourteen zero slots. The second reports 16 values but
  // carries 1 to 15, so the count alone tells that something was cut.
  EXPECT_EQ(sites_of(g_sites, "immediate"),
            "immediate 1:1:5.0.0.0.0.0.0.0.0.0.0.0.0.0.0. 3:16:1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.\n");
  EXPECT_EQ(sites_of(g_sites, "imms"), "imms 320,321|224,241\n");  // the reader's built-in lists
  EXPECT_EQ(sites_of(g_sites, "backdrop"), "backdrop 88,89\n");
  EXPECT_EQ(sites_of(g_sites, "bg2d"), "bg2d 21,0,0,0,0,0,27,0,0,30,31\n");  // by kind, the call sites last
  // Order: the explicit sites first, the cull immediates and backdrop sites last.
  ASSERT_FALSE(g_sites.empty());
  EXPECT_EQ(g_sites.front(), "explicit 1,2||3");
  EXPECT_EQ(g_sites.back(), "backdrop 88,89");
}

// The width is chosen in three steps: clip_edge_width if it is not 0, else the first width
// immediate, else 320. So 0 with {0x150} gives 336, while 400 wins over the same list.
TEST(GameConfigPush, ClipEdgeWidthImmediatesAndBackdropFallbacks) {
  const struct {
    uint32_t width;
    std::vector<uint32_t> w_imms, h_imms, backdrop;
    const char* clip;
    const char* imms;
    const char* backdrop_line;
  } cases[] = {
      {0, {}, {}, {}, "clip_edge  w320\n", "", ""},                      // nothing listed: 320, no imms call
      {0, {0x150}, {}, {}, "clip_edge  w336\n", "imms 336|\n", ""},     // first width immediate
      {400, {0x150}, {0xE0}, {5}, "clip_edge  w400\n", "imms 336|224\n", "backdrop 5\n"},
  };
  for (const auto& k : cases) {
    // A fresh record for each case, whose immediate lists are then replaced. An empty list here
    // really means empty, since it overwrites the built-in ones the reader filled in.
    TessivaneV4::GameConfig cfg = minimal_config();
    cfg.widescreen.cull.clip_edge_width = k.width;
    cfg.widescreen.cull.screen_w_imms = k.w_imms;
    cfg.widescreen.cull.screen_h_imms = k.h_imms;
    cfg.widescreen.backdrop.x_sites = k.backdrop;
    g_sites.clear();
    push_game_widescreen(cfg);
    EXPECT_EQ(sites_of(g_sites, "clip_edge"), k.clip) << k.width;
    // An empty expected text means the setter was not called at all, which differs from a call
    // with empty lists: that would leave a line "imms |".
    EXPECT_EQ(sites_of(g_sites, "imms"), k.imms) << k.width;
    EXPECT_EQ(sites_of(g_sites, "backdrop"), k.backdrop_line) << k.width;
  }
}

// The aspect names map to codes: 4:3 is 0, 16:9 is 1, 21:9 is 2, adaptive is 3 and fixed is 4.
// Native wide is expected in the one row that has a split viewport without the projection
// renderer. The first row turns negotiation on and the next ones off, so a flag that is set but
// not reset would fail.
TEST(GameConfigPush, NetplayLocalViewAndNegotiation) {
  const struct {
    const char* viewport;
    const char* aspect;
    const char* renderer;
    bool negotiation;
    int viewport_flag, aspect_code, projection;
    int native_wide;
  } cases[] = {
      {"vertical_split", "16:9", "", true, 1, 1, 0, 1},
      {"vertical_split", "21:9", "projection", false, 1, 2, 1, 0},
      {"single", "adaptive", "", false, 0, 3, 0, 0},
      {"", "fixed", "", false, 0, 4, 0, 0},
      {"", "4:3", "", false, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    TessivaneV4::GameConfig cfg = minimal_config();
    cfg.netplay.local_viewport = k.viewport;
    cfg.netplay.local_viewport_aspect = k.aspect;
    cfg.netplay.local_viewport_renderer = k.renderer;
    cfg.netplay.content_negotiation = k.negotiation;
    cfg.netplay.local_viewport_state_addr = 0x1000;
    cfg.netplay.local_viewport_state_values = {2, 3};
    cfg.netplay.disc.required_tracks = 7;
    g_sites.clear();
    push_game_netplay(cfg);
    EXPECT_EQ(g_netplay_local_viewport, k.viewport_flag) << k.aspect;
    EXPECT_EQ(g_netplay_local_viewport_aspect, k.aspect_code) << k.aspect;
    EXPECT_EQ(g_netplay_local_viewport_projection, k.projection) << k.aspect;
    EXPECT_EQ(g_netplay_content_negotiation, k.negotiation ? 1 : 0);
    EXPECT_EQ(g_netplay_disc_expect.required_tracks, 7);
    EXPECT_EQ(ws_local_viewport_native, k.native_wide) << k.aspect;
    EXPECT_EQ(ws_local_viewport_state_addr, 4096u);
    EXPECT_EQ(ws_local_viewport_state_value_count, 2);
    EXPECT_EQ(TessivaneV4::mod_runtime_netplay_content_negotiation(), k.negotiation);  // the mod session is told
  }
}

// scanline_strength = 0.295 is 29.5 percent and must arrive as 30, so it is rounded and not cut to
// 29. The two antialiasing keys land apart: antialiasing = false gives 0 in the "look" line, and
// "fxaa" gives 1 in the "post" line.
TEST(GameConfigPush, TitleLookControllerAndRuntime) {
  config_test::TempProject project;
  const auto path = project.write(
      "game.toml", std::string(GAME) +
                       "[video]\ncrt_filter = \"composite\"\nscanlines = true\nscanline_strength = 0.295\n"
                       "antialiasing = false\ntexture_filtering = \"bilinear\"\ndithering = \"fine\"\n"
                       "auto_skip_fmv = true\nantialiasing_mode = \"fxaa\"\nbloom = 0.5\npost_shader = \"a.pfx\"\n"
                       "[audio]\nspu_hq = true\n"
                       "[controller]\nexperimental_jogcon_force_feedback = true\nanti_deadzone = 900\n"
                       "[runtime]\nhle_scheduler = false\nhomebios = false\nhide_hidden_mod_features = true\n");
  const struct {
    const char* force_cpu;  // PSX_GL_FORCE_CPU_PRESENT, null: unset
    int fbo;
  } cases[] = {{nullptr, 1}, {"", 1}, {"0", 1}, {"1", 0}, {"yes", 0}};
  for (const auto& k : cases) {
    // The variable is removed from the child by default, and for a non-null case the environment
    // is replaced by one that sets it. An empty string and "0" count as not forced and leave the
    // flag at 1; "1" and "yes" both turn it to 0.
    TvChildEnv env{{}, {"PSX_GL_FORCE_CPU_PRESENT"}};
    if (k.force_cpu) env = {{{"PSX_GL_FORCE_CPU_PRESENT", k.force_cpu}}, {}};
    const TvChildResult r = tv_run_in_child(env, [&] {
      const TessivaneV4::GameConfig cfg = TessivaneV4::load_game_config(path);
      push_game_video(cfg);
      push_game_title_look(cfg);
      push_game_controller(cfg);
      push_game_runtime(cfg);
      const PsxTitleLook& t = g_title_look;
      std::printf("look %d %d %d %d %d %d %d %d\n", t.screen, t.scanlines, t.scanline_percent, t.aa, t.texfilter,
                  t.fmv_filter, t.spu_hq, t.dithering);
      std::printf("post %d %.2f %s\n", g_title_post_look.aa, g_title_post_look.bloom,
                  std::filesystem::path(g_title_post_look.shader).filename().c_str());
      std::printf("pad %d %d %d\n", g_jogcon_ffb ? 1 : 0, g_auto_skip_fmv, controller_anti_deadzone);
      // There is no space between the second number and "hide_hidden", and the expected text has
      // the same "0hide_hidden 1", so the two must change together.
      std::printf("runtime %d %dhide_hidden %d\n", g_gl_fbo_present, s_homebios_allowed ? 1 : 0,
                  TessivaneV4::mod_runtime_launcher_provider()->hide_hidden_features);
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string fbo = std::to_string(k.fbo);
    EXPECT_EQ(r.out,
              "tessivane: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
              "setting overrides)\n"
              "look 2 1 30 0 1 0 1 2\n"
              "post 1 0.50 a.pfx\n"
              "pad 1 1 900\n"
              "runtime " + fbo + " 0hide_hidden 1\n")
        << (k.force_cpu ? k.force_cpu : "(unset)");
  }
}

// The notice depends on a key being present and not on its value: turbo_loads = false is reported
// too. With both keys the names are joined in a single line.
TEST(GameConfigPush, DeprecatedLoadingKeysAndTurboSink) {
  const struct {
    const char* keys;
    const char* line;
  } cases[] = {
      {"turbo_loads = true\noffer_turbo_loads = false\n", "turbo_loads / offer_turbo_loads"},
      {"turbo_loads = false\n", "turbo_loads"},
      {"offer_turbo_loads = true\n", "offer_turbo_loads"},
  };
  for (const auto& k : cases) {
    config_test::TempProject project;
    const auto path = project.write("game.toml", std::string(GAME) + "[runtime]\n" + k.keys);
    const TvChildResult r = tv_run_in_child({}, [&] {
      push_game_runtime_notes(TessivaneV4::load_game_config(path));
      return 0;
    });
    EXPECT_EQ(r.out, std::string("tessivane: game.toml [runtime] ") + k.line +
                         " is DEPRECATED and ignored; load acceleration is off unless the player enables the \"Fast "
                         "Loading (host pacing)\" mod. Remove the key from game.toml.\n");
  }
  config_test::TempProject project;
  const auto path = project.write("game.toml", std::string(GAME) + "[runtime]\nturbo_audio_sink = true\n"
                                                                   "fast_loading_optout = true\n");
  const TvChildResult r = tv_run_in_child({}, [&] {
    push_game_runtime_notes(TessivaneV4::load_game_config(path));
    // The toml names no language, so "en" is what the push passes by itself. Cull lines inherited
    // from earlier tests do not matter, since only the "xlate" ones are picked.
    std::printf("%d %d %d %s", g_turbo_audio_sink_config_enabled, g_turbo_audio_sink_enabled, g_fast_loading_optout,
                sites_of(g_sites, "xlate").c_str());
    return 0;
  });
  // The notice comes before the three flags because the push prints it while it runs. The final
  // line break is the one sites_of adds.
  EXPECT_EQ(r.out, "tessivane: turbo_audio_sink enabled (opt-in)\n1 1 1 xlate en\n");
}
