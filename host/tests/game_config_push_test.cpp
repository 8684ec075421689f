// The video, pacing and guest-timing groups of the game.toml push: which value lands where, and the
// calls the push makes of modules not built yet, in order.
#include "host/game_config_push.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/tests/config_test_util.h"
#include "host/config_apply.h"
#include "host/game_push_neighbours.h"
#include "host/host_video_globals.h"
#include "host/startup_neighbours.h"
#include "runtime/core/psx_cycles.h"
#include "testing/child_process.h"

namespace {

std::vector<std::string> g_calls;
uint32_t g_scale = 1;

void note(const char* fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
  char line[160];
  std::snprintf(line, sizeof line, fmt, a, b, c, d);
  g_calls.push_back(line);
}

}  // namespace

// Recording fakes of the guest-cycle-scale gate, the projection scale and the OpenGL renderer.
void psx_guest_cycle_scale_set_gated(bool gated) { note("gated %u", gated); }
void psx_guest_cycle_scale_ram_gate_clear() { note("gate_clear"); }
void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t, uint32_t)) {
  note("reader %u", reader == gcs_gate_read_ram);
}
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value) {
  note("gate_add %x %u %x %u", address, size, mask, value);
  return 1;
}
void psx_guest_cycle_scale_set(uint32_t scale) {
  note("scale %u", scale);
  g_scale = scale;
}
int psx_guest_cycle_scale_config() { return static_cast<int>(g_scale); }
double psx_projection_scale_load_config(const char* path) {
  g_calls.push_back(std::string("projection ") + (std::string(path).ends_with("game.toml") ? "game.toml" : path));
  return 1.25;
}
void gl_renderer_set_texture_window_batching(bool on) { note("batching %u", on); }
void gpu_ws_set_auto_ui_squash(bool on) { note("ws_auto_ui_squash %u", on); }
void gpu_ws_set_auto_ui_in_place(bool on) { note("ws_auto_ui_in_place %u", on); }
void gpu_ws_set_auto_ui_proportional(bool on) { note("ws_auto_ui_proportional %u", on); }
void gpu_ws_set_full_2d(bool on) { note("ws_full_2d %u", on); }
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
  note("ws_bg2d %x %x %x %x", layer_base, ring_base, map_size_addr, layer_stride_addr);
  note("ws_bg2d %u %u %u %u", ring_cols, layer_count, layer_struct_stride, packet_cap);
}
void gpu_ws_set_gte_game_mode(bool on) { note("ws_gte_game_mode %u", on); }
void gpu_ws_set_precise_nclip(bool on) { note("ws_precise_nclip %u", on); }
void gpu_ws_set_gameplay_state_gate(uint32_t address, const uint32_t* values, int count) {
  note("ws_gameplay_gate %x %d %u %u", address, static_cast<unsigned>(count), count > 0 ? values[0] : 0,
       count > 1 ? values[1] : 0);
}
void gpu_ws_set_nw_hud_corners(bool on) { note("ws_nw_hud_corners %u", on); }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) { note("ws_nw_left_hud %x %x", lo, hi); }
void gpu_ws_set_nw_backdrop(bool on) { note("ws_nw_backdrop %u", on); }
void gpu_ws_set_nw_flat_backdrop(bool on) { note("ws_nw_flat_backdrop %u", on); }
void gpu_ws_set_nw_phase_backdrop(bool on) { note("ws_nw_phase_backdrop %u", on); }
void gpu_ws_set_nw_textured_edges(bool on, int32_t scale) {
  note("ws_nw_textured_edges %u %u", on, static_cast<unsigned>(scale));
}
void gl_renderer_set_wide_fast(bool on) { note("wide_fast %u", on); }
void gpu_ws_set_signed_x_bound_sites(const uint32_t*, const uint32_t*, int count) {
  note("ws_signed_x_bound %u", static_cast<unsigned>(count));
}
void gpu_ws_set_clear_reveal(bool on) { note("ws_clear_reveal %u", on); }

namespace {

#define GAME                                                                                             \
  "[game]\nname = \"V\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n" \
  "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n"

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
    "nw_textured_edge_scale = 200\nnw_full_mirror = true\nclear_reveal = true\n";

// Loads `toml` as a game.toml, pushes the three groups in a child with `env` and prints the calls
// and the values that landed, one per line.
TvChildResult push_in_child(const std::string& toml, const TvChildEnv& env) {
  config_test::TempProject project;
  const auto path = project.write("game.toml", toml);
  return tv_run_in_child(env, [&] {
    const TessivaneV4::GameConfig cfg = TessivaneV4::load_game_config(path);
    push_game_video(cfg);
    push_game_guest_cycle_scale(cfg);
    push_game_pacing(cfg);
    push_game_widescreen(cfg);
    for (const std::string& c : g_calls) std::printf("%s\n", c.c_str());
    std::printf("video %d %d %d %d %d %d %d %d %d %s\n", g_video_scale, g_title_scale, g_video_internal_res,
                g_video_dynres, g_video_dynres_min, g_video_win_w, g_video_aa ? 1 : 0, g_video_ss_milli,
                g_video_renderer, std::filesystem::path(g_video_post_shader).filename().c_str());
    std::printf("title %d %d %d %d\n", g_title_resolution.internal_res, g_title_resolution.dynres,
                g_title_resolution.dynres_min, g_title_resolution.ss_milli);
    std::printf("look %.2f %.2f %.2f %d %d:%d %.2f %d\n", g_video_bloom, g_video_pgxp_tolerance,
                g_video_scanline_strength, g_video_depth24_trailing_margin, g_video_aspect_num,
                g_video_aspect_den, g_fov_scale, g_player_texture_window_batching);
    std::printf("pacing %d %d %d %d %d %d %d %u %d\n", g_render_thread, g_present_thread, g_video_vsync,
                g_frame_interpolation, g_frame_interpolation_fps, g_fmv_skip_end_total, g_fmv_skip_no_xa_hold,
                g_psx_gcs_batch, g_launcher_quick_controls ? 1 : 0);
    std::printf("ws %x %d %d %d\n", g_ws_anchor_addr, g_ws_hud_sprt, g_ws_auto_ui_proportional_cfg, g_ws_native_wide);
    return 0;
  });
}

const TvChildEnv kNoOverrides{{}, {"PSX_GCS_BATCH", "PSX_GUEST_CYCLE_SCALE"}};

}  // namespace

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
            "ws_auto_ui_squash 0\n"
            "ws_auto_ui_in_place 1\n"
            "ws_auto_ui_proportional 1\n"
            "ws_full_2d 1\n"
            "ws_bg2d 800971f8 800a21b8 800cd338 8008ec10\n"
            "ws_bg2d 64 3 84 1000\n"
            "ws_gte_game_mode 0\n"
            "ws_precise_nclip 0\n"
            "ws_gameplay_gate 800f0000 2 3 5\n"
            "ws_nw_hud_corners 0\n"
            "ws_nw_left_hud 0 0\n"
            "ws_nw_backdrop 0\n"
            "ws_nw_flat_backdrop 0\n"
            "ws_nw_phase_backdrop 0\n"
            "ws_nw_textured_edges 1 200\n"
            "wide_fast 0\n"  // the full mirror turns the fast wide picture off
            "ws_signed_x_bound 0\n"
            "ws_clear_reveal 1\n"
            "video 2 2 -2 1 540 1280 0 1500 2 crt.glsl\n"
            "title -2 1 540 1500\n"
            "look 0.25 0.75 0.30 4 16:9 1.25 1\n"
            "pacing 1 1 -1 1 120 3 6 1 1\n"
            "ws 80012000 1 1 0\n");
  EXPECT_EQ(r.err,
            "[timing] guest_cycle_scale 64, mod gate, RAM gate (instructions charge 1/64 of their guest cycles; "
            "VBlank/timers/CD/SPU/DMA unchanged)\n");
}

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
            "ws_auto_ui_squash 0\n"
            "ws_auto_ui_in_place 0\n"
            "ws_auto_ui_proportional 0\n"
            "ws_full_2d 0\n"
            "ws_bg2d 800971f8 800a21b8 800cd338 8008ec10\n"
            "ws_bg2d 64 3 84 1000\n"
            "ws_gte_game_mode 0\n"
            "ws_precise_nclip 0\n"
            "ws_gameplay_gate 0 0 0 0\n"
            "ws_nw_hud_corners 0\n"
            "ws_nw_left_hud 0 0\n"
            "ws_nw_backdrop 0\n"
            "ws_nw_flat_backdrop 0\n"
            "ws_nw_phase_backdrop 0\n"
            "ws_nw_textured_edges 0 0\n"
            "wide_fast 1\n"
            "ws_signed_x_bound 0\n"
            "ws_clear_reveal 0\n"
            "video 1 1 0 0 720 0 1 1000 1 \n"
            "title 0 0 720 1000\n"
            "look 0.00 0.50 0.50 8 4:3 1.25 0\n"
            "pacing 0 0 1 0 0 3 4 0 0\n"
            "ws 0 0 0 1\n");
  EXPECT_EQ(r.err, "");  // no "[timing]" line at scale 1
}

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
    for (const auto& kv : c.env) std::erase(env.unset, kv.first);
    const TvChildResult r = tv_run_in_child(env, [&] {
      push_game_guest_cycle_scale(TessivaneV4::load_game_config(path));
      std::string line;
      for (const std::string& call : g_calls)
        if (call.starts_with("scale")) line += call + "|";
      std::printf("%sbatch %u", line.c_str(), g_psx_gcs_batch);
      return 0;
    });
    EXPECT_EQ(r.out, c.scales) << c.env[0].first << "=" << c.env[0].second;
    EXPECT_EQ(r.err.starts_with("[timing] guest_cycle_scale "), c.timing_line) << r.err;
  }
}
