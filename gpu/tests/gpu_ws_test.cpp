// The widescreen engine: configuration and margin, gameplay detection, effective width and wide
// geometry, packet tags, the backdrop test and the native 4:3 decision.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "diag/diag_services.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/tests/gpu_test_support.h"
#include "testing/child_process.h"

namespace {

// Puts the widescreen engine through frames built by hand and checks its decisions, its geometry
// and its calls to the renderer. Guest words come from the shared map g_ram through the stub's
// read_word, and s_frame_count is the clock: cases move it, or write stamps straight into the
// engine's globals, to stand for recent or old activity. The fixture selects a recording backend
// whose wide entries append text to g_wide_calls in call order. A tag lookup needs a packet in
// g_ram, tagged by its address and then made the current GP0 primitive.
std::map<uint32_t, uint32_t>& g_ram = g_test_ram;  // guest words by physical address
constexpr auto ram_read = gpu_test_ram_read;

// Cases compare the whole list, so an extra or reordered call fails them. The display commands in
// SetUp add no entries, which SyncTargetTellsTheRenderer relies on when it checks its first
// configure without clearing.
std::vector<std::string> g_wide_calls;
void rec_configure(int w, int off) { g_wide_calls.push_back("configure " + std::to_string(w) + " " + std::to_string(off)); }
void rec_view(int e, int s, int l, int r) {
  g_wide_calls.push_back("view " + std::to_string(e) + " " + std::to_string(s) + " " + std::to_string(l) + " " +
                         std::to_string(r));
}
void rec_target(int x) { g_wide_calls.push_back("target " + std::to_string(x)); }
void rec_disable() { g_wide_calls.push_back("disable"); }

// First in this file: the switch is read once per process, and the child inherits the parent's reading.
TEST(GpuWsEnv, ForcedTwoDimensionsDoesNotOpenAClosedGate) {
  // The reading of the variable sticks for the life of a process, hence the child. Guest memory
  // reads 7 at every address while the gate accepts 5 and 9: with no gate the switch forces
  // gameplay on, and with the gate closed it must not. Exit code 1 or 2 tells which half failed.
  TvChildResult r = tv_run_in_child({{{"PSX_WS_FORCE_2D", "1"}}, {}}, [] {
    gpu_stub_reset();
    s_ws_force_2d = -1;  // the parent may have read it before the fork
    g_gpu_stub.read_word = [](uint32_t) { return 7u; };
    s_frame_count = 100;
    gpu_ws_reset_detection(1);
    if (ws_game_mode() != 1) return 1;  // no gate: forced on
    const uint32_t values[] = {5, 9};
    gpu_ws_set_gameplay_state_gate(0x80001000, values, 2);
    return ws_game_mode() == 0 ? 0 : 2;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

class GpuWsTest : public GpuTest {
 protected:
  // The table is static because the stub keeps a pointer to it after SetUp returns. It starts as a
  // copy of the recording backend with the four wide entries replaced, and is in place before
  // gr_set_backend(1) selects it. Clearing the recorded calls afterwards keeps those caused by the
  // reset or the switch out of a case.
  void SetUp() override {
    GpuTest::SetUp();
    g_ram.clear();
    g_gpu_stub.read_word = ram_read;
    static uint64_t s_base = 5000;
    s_frame_count = s_base += 1000;  // tags of earlier cases are long stale
    reset_engine();
    static GpuBackend table;
    table = *gpu_recording_backend();
    table.wide_configure = rec_configure;
    table.wide_set_view = rec_view;
    table.wide_set_target = rec_target;
    table.wide_disable_target = rec_disable;
    g_gpu_stub.gl_table = &table;
    gr_set_backend(1);
    g_wide_calls.clear();
    display(1, 0x260, 0xC60);
  }
  void TearDown() override { reset_engine(); }

  static void reset_engine() { gpu_ws_reset(); }
  // hres1 (0-3), horizontal range in GPU clock cycles, 240 rows, display on.
  static void display(int hres1, int x1, int x2) {
    gpu_write_gp1(0x08000000u | uint32_t(hres1));
    gpu_write_gp1(0x06000000u | uint32_t(x1) | uint32_t(x2) << 12);
    gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));
    gpu_write_gp1(0x03000000u);
  }
  // Moves the counter and nothing else. No end-of-frame code runs, so stamps grow older while the
  // rest of the state stays as it was.
  static void next_frame(int n = 1) { s_frame_count += uint64_t(n); }
};

// ---- Configuration and margin ----

TEST_F(GpuWsTest, ConfigureSetsSquashOnlyInModeOne) {
  // The squash is 4:3 divided by the wanted aspect, (4 * den) / (3 * num) in lowest terms: 16:9
  // gives 36 / 48 = 3 / 4 and 21:9 gives 36 / 63 = 4 / 7. Mode 2 keeps 1 / 1 because it widens the
  // picture instead. The last row is an unusable aspect, which falls back to 4:3.
  struct Case {
    int num, den, mode, xnum, xden, cfg_num, cfg_den;
  } cases[] = {
      {16, 9, 1, 3, 4, 16, 9}, {16, 10, 1, 5, 6, 16, 10}, {21, 9, 1, 4, 7, 21, 9}, {32, 9, 1, 3, 8, 32, 9},
      {4, 3, 1, 1, 1, 4, 3},   {16, 9, 2, 1, 1, 16, 9},   {0, -5, 1, 1, 1, 4, 3},
  };
  for (const Case& c : cases) {
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    EXPECT_EQ(ws_xnum, c.xnum) << c.num << ":" << c.den;
    EXPECT_EQ(ws_xden, c.xden) << c.num << ":" << c.den;
    EXPECT_EQ(ws_cfg_num, c.cfg_num);
    EXPECT_EQ(ws_cfg_den, c.cfg_den);
  }
}

int native_yes() { return 1; }

// The GTE skips a question whose bit is clear, so a clear bit must mean the answer is 0, in every
// mode and order of the two setters; a set bit follows the configuration.
TEST_F(GpuWsTest, GteQuestionsWordNeverHidesAnAnswer) {
  // With a predicate that answers yes, a 0 from gpu_ws_present_native_43 has to come from the
  // mode. Without it the 0 could have another cause and the check below would prove little.
  gpu_ws_set_native_scene_predicate(native_yes);
  for (int tracking_first = 0; tracking_first < 2; ++tracking_first) {
    for (int mode = 0; mode < 3; ++mode) {
      for (int tracking = 0; tracking < 2; ++tracking) {
        if (tracking_first) gpu_ws_set_gte_sxy_tracking(tracking);
        gpu_ws_configure(16, 9, 0, 0, mode);
        if (!tracking_first) gpu_ws_set_gte_sxy_tracking(tracking);
        // The native question is open in modes 1 and 2. The coordinate question needs mode 1 and
        // tracking together, so either setter can open or close it, and the outer loop tries both
        // orders.
        const int want = (mode != 0 ? kWsGteAskNative43 : 0) | (mode == 1 && tracking ? kWsGteAskSxy : 0);
        EXPECT_EQ(g_ws_gte_questions, want) << "mode " << mode << " tracking " << tracking;
        if (!(g_ws_gte_questions & kWsGteAskNative43)) {
          EXPECT_EQ(gpu_ws_present_native_43(), 0) << mode;
        }
        if (!(g_ws_gte_questions & kWsGteAskSxy)) {
          EXPECT_EQ(gpu_ws_gte_sxy_wanted(), 0) << mode << tracking;
        }
      }
    }
  }
  gpu_ws_set_gte_sxy_tracking(0);
}


TEST_F(GpuWsTest, MarginFollowsItsOrderOfRules) {
  gpu_ws_set_full_2d(1);  // every scene is gameplay, so the frame is widened
  gpu_ws_set_cull_guard_pixels(4);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(ws_cull_half_width(), 160);
  // 160 * 4 / 3 - 160 = 53.3 gives 53, and the guard of 4 is added on top. The guard is set to a
  // nonzero value here so that the results show which rules include it.
  EXPECT_EQ(psx_ws_x_margin(), 53 + 4);
  EXPECT_EQ(psx_ws_activation_margin(), 57);
  EXPECT_EQ(psx_ws_x_margin_320(), 57);

  gpu_ws_set_native_scene_predicate(native_yes);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_native_scene_predicate(nullptr);

  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_margin_override(-1);
  EXPECT_EQ(psx_ws_x_margin(), 57);

  // Local-view-only outside a local view beats an override.
  gpu_ws_set_margin_override(30);
  gpu_ws_set_local_view_only(1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
  gpu_ws_set_local_view_scope(1);
  // An override replaces the sum, guard included: the answer is 30 and not 34. It shows up once
  // the local view scope is open, because the local-view rule is asked first.
  EXPECT_EQ(psx_ws_x_margin(), 30);
  gpu_ws_set_local_view_only(0);
  gpu_ws_set_margin_override(-1);

  gpu_ws_configure(21, 9, 0, 0, 1);
  // At 21:9 the squash is 4 / 7, so 160 * 7 / 4 = 280, which is 120 more than the half width of
  // 160.
  EXPECT_EQ(psx_ws_x_margin(), 120 + 4);
  gpu_ws_configure(16, 9, 0, 0, 2);  // squash 1:1 in mode 2: the offset rule
  EXPECT_EQ(psx_ws_x_margin(), 53 + 4);
  ws_view_camera_addr = 0x1000;
  // With a camera address set, the view may put the extra width of both sides on one side, so the
  // margin has to cover 2 * 53 = 106 and the guard.
  EXPECT_EQ(psx_ws_x_margin(), 2 * 53 + 4);
  gpu_ws_configure(16, 9, 0, 0, 0);
  EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(GpuWsTest, HalfWidthAndMarginIn320Units) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  display(0, 0x260, 0x260 + 2560);  // 256 wide
  EXPECT_EQ(ws_cull_half_width(), 128);
  const int m = psx_ws_x_margin();
  // 128 / 3 = 42.7 rounds to 43. Brought to a 320-wide frame this is (43 * 160 + 64) / 128 = 54
  // and not 53, since the margin was rounded before it was scaled.
  EXPECT_EQ(m, (128 + 1) / 3);
  EXPECT_EQ(psx_ws_x_margin_320(), (m * 160 + 64) / 128);
  // The range ends before it starts, so it gives no width and the width comes from the resolution
  // bits. The GP1 command after this changes those bits and leaves the unusable range in place,
  // which is why 368 / 2 = 184 follows.
  display(1, 0xC60, 0x260);  // no range: the nominal width
  EXPECT_EQ(ws_cull_half_width(), 160);
  gpu_write_gp1(0x08000040u);  // 368-pixel mode without a range
  EXPECT_EQ(ws_cull_half_width(), 184);
}

// ---- Gameplay detection ----

TEST_F(GpuWsTest, GameplayGateDecidesAlone) {
  const uint32_t values[] = {5, 9};
  gpu_ws_set_gameplay_state_gate(0x80001000, values, 2);
  g_ram[0x1000] = 9;
  EXPECT_EQ(ws_game_mode(), 1);
  // 7 is not among the accepted values, so the gate says no, and setting full 2D, which otherwise
  // makes a scene gameplay, does not change that. With a count of 0 the gate is gone and full 2D
  // decides.
  g_ram[0x1000] = 7;
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(ws_game_mode(), 0);
  gpu_ws_set_gameplay_state_gate(0x80001000, values, 0);  // no values: gate off
  EXPECT_EQ(ws_game_mode(), 1);
}

TEST_F(GpuWsTest, GteProjectionsMarkGameplayForFortyFiveFrames) {
  gpu_ws_set_gte_game_mode(1);
  psx_ws_note_gte_project(1);
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_game_mode(), 0) << "2 vertices";
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_game_mode(), 1) << "3 vertices";
  // The stamp from the third vertex is good up to an age of 45 frames inclusive. At 46 it has run
  // out, and a primitive tag 2 frames old is then enough by itself.
  next_frame(45);
  EXPECT_EQ(ws_game_mode(), 1);
  next_frame(1);
  EXPECT_EQ(ws_game_mode(), 0) << "46 frames later only a tag counts";
  ws_last_tag_stamp = int32_t(uint32_t(s_frame_count) - 2);
  EXPECT_EQ(ws_game_mode(), 1);
}

TEST_F(GpuWsTest, ProjectionCounterKeepsWorldStamps) {
  // 600 vertices are enough to stamp the frame as a world scene. Slot 0 holds the latest such
  // frame and slot 1 the latest that directly followed another, so slot 1 is first set in the
  // second frame. Skipping a frame leaves slot 1 alone and empties the previous count, because the
  // frame in between had no vertices.
  psx_ws_note_gte_project(600);
  const int32_t first = int32_t(uint32_t(s_frame_count));
  EXPECT_EQ(ws_world_scale[0], first);
  next_frame();
  psx_ws_note_gte_project(600);
  EXPECT_EQ(ws_world_scale[1], first + 1);
  EXPECT_EQ(ws_gte_prev_verts, 600u);
  EXPECT_EQ(ws_sust_world3d_stamp, first + 1);
  next_frame(2);
  psx_ws_note_gte_project(600);
  EXPECT_EQ(ws_world_scale[1], first + 1) << "a gap of one frame breaks the run";
  EXPECT_EQ(ws_gte_prev_verts, 0u);
}

// The GTE's in-line note only counts; from any state the engine's own writers leave it must leave
// what the full note leaves.
TEST_F(GpuWsTest, InLineProjectionNoteMatchesTheFullNote) {
  struct Case {
    const char* name;
    uint32_t count;  // noted in the frame before the change, the pass scene saved after the first 45
    int game_mode;
    void (*change)();
  };
  static const auto retained = [] { return 0; };
  const Case cases[] = {
      {"past every threshold", 600, 1, [] {}},
      {"just below 512", 500, 0, [] {}},
      {"next frame", 600, 0, [] { next_frame(); }},
      {"game mode turned on", 600, 0, [] { gpu_ws_set_gte_game_mode(1); }},
      {"detection reset", 600, 1, [] { gpu_ws_reset_detection(0); }},
      {"world scale reset", 600, 0, [] { psx_mod_set_retained_scene_predicate(retained); }},
      {"scene handed back from below 512", 600, 0, [] { gpu_pass_scene_transfer(); }},
  };
  // The engine globals that a projection note can touch, copied so that the two runs can be
  // compared as a whole. A new global written by the full note has to be added here, or a
  // difference in it would go unseen.
  struct State {
    int32_t gte_frame, scale0, scale1, world3d, sust3d, gte_stamp;
    uint32_t count, prev;
    bool operator==(const State&) const = default;
  };
  const auto state = [] {
    return State{ws_gte_frame,       ws_world_scale[0],  ws_world_scale[1], ws_last_world3d_stamp,
                 ws_sust_world3d_stamp, ws_last_gte_stamp, ws_gte_count,      ws_gte_prev_verts};
  };
  const uint64_t start = s_frame_count;
  for (const Case& c : cases) {
    State after[2];
    // Both runs start at the same frame number from a reset engine and differ in the last call
    // alone. The 45 vertices noted before the save are what the handed-back scene contains, well
    // below 512. In the second row 500 + 3 = 503 stays below that threshold even after the last
    // note.
    for (int in_line = 0; in_line < 2; ++in_line) {
      s_frame_count = start;
      reset_engine();
      gpu_ws_set_gte_game_mode(c.game_mode);
      psx_ws_note_gte_project(45);
      ws_pass_scene_save();
      psx_ws_note_gte_project(c.count - 45);
      c.change();
      if (in_line)
        psx_ws_note_gte_project_at(3, int32_t(uint32_t(s_frame_count)));
      else
        psx_ws_note_gte_project(3);
      after[in_line] = state();
    }
    EXPECT_TRUE(after[0] == after[1]) << c.name;
    // Guards against both notes agreeing because neither did anything: the counter must belong to
    // the present frame.
    EXPECT_EQ(after[1].gte_frame, int32_t(uint32_t(s_frame_count))) << c.name;
  }
}

TEST_F(GpuWsTest, PrecisionLayerSwitchedByFeatures) {
  gpu_ws_set_precise_nclip(1);
  EXPECT_EQ(g_gpu_stub.pgxp_enabled, 1);
  gpu_ws_set_precise_nclip(0);
  EXPECT_EQ(g_gpu_stub.pgxp_enabled, 0);
  // The stub field is written directly, which tells the engine nothing, so the layer has to be
  // derived again by hand. It is on while at least one feature wants it, so the features are
  // switched one at a time to show that each is enough.
  g_gpu_stub.geometry_correction = 1;
  gpu_pgxp_rederive_enable();
  EXPECT_EQ(g_gpu_stub.pgxp_enabled, 1);
  g_gpu_stub.geometry_correction = 0;
  gpu_texture_correction_set(1);
  gpu_pgxp_rederive_enable();
  EXPECT_EQ(g_gpu_stub.pgxp_enabled, 1) << "texture correction alone turns the layer on";
  gpu_texture_correction_set(0);
  gpu_pgxp_rederive_enable();
  EXPECT_EQ(g_gpu_stub.pgxp_enabled, 0);
  psx_mod_set_native_wide_projection_correction(1);
  EXPECT_EQ(g_gpu_stub.pgxp_enabled, 1);
  EXPECT_EQ(g_gpu_stub.pgxp_tracking, 1);
  psx_mod_set_native_wide_projection_correction(0);
  EXPECT_EQ(g_gpu_stub.pgxp_tracking, 0);
  // A result of 1 means that drawing can go on. With projective rendering off there is no scope to
  // open and that counts as success; with it on, the stubbed layer refuses and the answer is 0.
  EXPECT_EQ(gpu_render_projective_begin(), 1) << "projective rendering off: nothing to open";
  psx_mod_set_render_projective(1);
  EXPECT_EQ(gpu_render_projective_begin(), 0) << "the precision layer refuses a scope";
  psx_mod_set_render_projective(0);
}

// ---- Effective width and native-wide geometry ----

TEST_F(GpuWsTest, OffsetsFollowTheEffectiveWidth) {
  gpu_ws_set_full_2d(1);
  struct Case {
    int hres1, x2, num, den, offset, present;
  } cases[] = {
      {1, 0xC60, 16, 9, 53, 426},
      {0, 0x260 + 2560, 16, 9, 43, 342},
      {1, 0xC60, 4, 3, 0, 320},
  };
  // For 256 pixels, 256 * 4 / 3 = 341.3 leaves 42.7 a side, rounded to 43, and the presented width
  // is 256 + 2 * 43 = 342. It is built from the rounded offset, so it can differ from the exact
  // aspect by a pixel.
  for (const Case& c : cases) {
    display(c.hres1, 0x260, c.x2);
    gpu_ws_configure(c.num, c.den, 0, 0, 2);
    EXPECT_EQ(ws_nw_configured_offset(), c.offset) << c.x2;
    EXPECT_EQ(ws_nw_extra(), 2 * c.offset);
    EXPECT_EQ(ws_nw_present_width(), c.present);
  }
}

TEST_F(GpuWsTest, CameraSplitAtTheLevelMinimum) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  ws_view_camera_addr = 0x80002000;
  ws_view_min_addr = 0x80002002;
  ws_view_max_addr = 0x80002004;
  // Camera and minimum are halfwords of one word: the camera at 0x2000 in the low half, the
  // minimum at 0x2002 in the high half. With the camera at the minimum there is no level to its
  // left, so the whole 106 goes to the right and the shift is -53. At 500 both sides have more
  // than 53 to show and the split is even.
  g_ram[0x2000] = 100u | (100u << 16);  // camera 100, minimum 100
  g_ram[0x2004] = 1000;
  ws_view_sample();
  EXPECT_EQ(ws_view.left, 0);
  EXPECT_EQ(ws_view.right, 106);
  EXPECT_EQ(ws_view.shift, -53);
  g_ram[0x2000] = 500u | (100u << 16);  // in the middle: centred
  ws_view_sample();
  EXPECT_EQ(ws_view.left, 53);
  EXPECT_EQ(ws_view.right, 53);
  EXPECT_EQ(ws_view.shift, 0);
  ws_view_active_addr = 0x80002008;  // view byte 0: centred whatever the camera
  g_ram[0x2000] = 100u | (100u << 16);
  ws_view_sample();
  EXPECT_EQ(ws_view.left, 53);
  EXPECT_EQ(ws_view.shift, 0);
}

TEST_F(GpuWsTest, SyncTargetTellsTheRenderer) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(g_wide_calls, (std::vector<std::string>{"view 0 0 0 0", "disable"}));
  g_wide_calls.clear();
  gpu_ws_set_full_2d(1);
  gp0({0xE3000000u, 0xE4000000u | 319u | (239u << 10)});  // drawing area over the display
  // Each drawing-area command hands the target over again (a neutral view outside native wide).
  EXPECT_EQ(g_wide_calls, (std::vector<std::string>{"view 0 0 0 0", "disable", "view 0 0 0 0", "disable"}));
  g_wide_calls.clear();
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(g_wide_calls, (std::vector<std::string>{"configure 426 53", "target 0"}));
  g_wide_calls.clear();
  // The drawing area now starts at (512, 256), which has not been shown as a display origin, so
  // the wide target is switched off. This keeps off-screen work such as texture rendering out of
  // the widened picture.
  gp0({0xE3000000u | 512u | (256u << 10)});  // off-screen, not a display base
  EXPECT_EQ(g_wide_calls, (std::vector<std::string>{"configure 426 53", "disable"}));
  g_wide_calls.clear();
  gp0({0xE4000000u | 831u | (495u << 10)});
  ws_nw_sync_target();
  EXPECT_EQ(g_wide_calls, (std::vector<std::string>{"configure 426 53", "disable", "configure 426 53", "disable"}));
  g_wide_calls.clear();
  // The origin moves to (512, 256) and straight back to 0. The sync then still accepts 512 as a
  // target, so origins are remembered after the display leaves them, as a game that draws into its
  // hidden buffer needs.
  gpu_write_gp1(0x05000000u | 512u | (256u << 10));  // now it is one
  gpu_write_gp1(0x05000000u);
  ws_nw_sync_target();
  EXPECT_EQ(g_wide_calls, (std::vector<std::string>{"configure 426 53", "target 512"}));
}

// The views the executor hands the renderer per drawing command: none while game.toml names no
// camera and no host arena; the camera's split from the frame's first command once it names one; a
// host packet's own view inside the arena.
TEST_F(GpuWsTest, NamedCameraAndHostArenaGiveEachPrimitiveItsView) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0xE3000000u, 0xE4000000u | 319u | (239u << 10), 0xE5000000u});
  g_ram[0x2000] = 100u | (100u << 16);  // camera 100 at the level minimum 100
  g_ram[0x2004] = 1000;                 // maximum
  g_ram[0x2008] = 1;                    // a camera view applies
  // A slot is 32 bytes and its command words begin 4 bytes in, after the header, so this is the
  // second slot. GP0 sources name the first command word, which is why the fields are counted from
  // here and not from the header.
  constexpr uint32_t kArena = 0x80160000u, kSlot = kArena + 4 + 32;
  g_ram[(kSlot & 0x1FFFFFFFu) + 12] = 20;           // x
  g_ram[(kSlot & 0x1FFFFFFFu) + 16] = 3;            // left padding
  g_ram[(kSlot & 0x1FFFFFFFu) + 20] = 5;            // right padding
  g_ram[(kSlot & 0x1FFFFFFFu) + 24] = 0x51364247u;  // 32-bit x
  // Feeds one flat triangle with the given source address and returns the view calls it caused.
  // Configure and target calls are left out because they do not depend on the primitive.
  const auto views_of_triangle = [](uint32_t source) {
    g_wide_calls.clear();
    gpu_set_gp0_source(source);
    gp0({0x20000010u, 0x00000000u, 0x00000064u, 0x00280000u});
    std::vector<std::string> views;
    for (const std::string& c : g_wide_calls)
      if (c.starts_with("view")) views.push_back(c);
    return views;
  };
  EXPECT_FALSE(ws_gp0_pre_steps_live());
  EXPECT_TRUE(views_of_triangle(0x80120004u).empty()) << "nothing named: no view per primitive";

  gpu_ws_set_view_anchor(0x80002000u, 0x80002002u, 0x80002004u, 0x80002008u);
  EXPECT_TRUE(ws_gp0_pre_steps_live());
  EXPECT_EQ(views_of_triangle(0x80120004u), std::vector<std::string>{"view 1 -53 0 0"});  // all 106 to the right
  g_ram[0x2000] = 500u | (100u << 16);
  // The camera word has changed but the frame has not, so the split taken at the frame's first
  // command stands. Primitives of one frame would otherwise be shifted by different amounts.
  EXPECT_EQ(views_of_triangle(0x80120004u), std::vector<std::string>{"view 1 -53 0 0"}) << "sampled once a frame";
  next_frame();
  EXPECT_EQ(views_of_triangle(0x80120004u), std::vector<std::string>{"view 1 0 0 0"});  // centred

  gpu_ws_bg2d_set_host_arena(kArena, 96);
  // The packet's x of 20 becomes the shift and its paddings 3 and 5 are passed on. A source 4
  // bytes further is inside the arena but not at a slot's first command word, so it gets the
  // camera's view.
  EXPECT_EQ(views_of_triangle(kSlot), std::vector<std::string>{"view 1 20 3 5"});
  EXPECT_EQ(views_of_triangle(kSlot + 4), std::vector<std::string>{"view 1 0 0 0"}) << "off the slot boundary";
  gpu_ws_bg2d_set_host_arena(0, 0);
  gpu_ws_set_view_anchor(0, 0, 0, 0);
  EXPECT_FALSE(ws_gp0_pre_steps_live());
}

TEST_F(GpuWsTest, WidenedDrawingAreaBounds) {
  gpu_ws_set_full_2d(1);
  gp0({0xE3000000u, 0xE4000000u | 319u | (239u << 10)});
  gpu_ws_configure(16, 9, 0, 0, 2);
  int l = 0, r = 0;
  draw_area_host_x_bounds(&l, &r);
  // The area 0 to 319 grows by 53 on both sides, giving -53 to 372. A rectangle from -50 is inside
  // and one from -70 with width 10 ends before -53. The triangle at 330 to 350 lies in the right
  // margin, so it is kept here and dropped in mode 1, where the bounds are 0 to 319.
  EXPECT_EQ(l, -53);
  EXPECT_EQ(r, 372);
  EXPECT_EQ(draw_area_out_rect(-50, 10, 10, 10), 0);
  EXPECT_EQ(draw_area_out_rect(-70, 10, 10, 10), 1);
  EXPECT_EQ(draw_area_out_rect(0, 0, 0, 10), 1);
  const int32_t xs[3] = {330, 340, 350}, ys[3] = {0, 10, 20};
  EXPECT_EQ(draw_area_out_bbox(xs, ys), 0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  draw_area_host_x_bounds(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 319);
  EXPECT_EQ(draw_area_out_bbox(xs, ys), 1);
}

TEST_F(GpuWsTest, LocalViewportEngagement) {
  struct Case {
    const char* name;
    int cfg, mode, num, left_age, right_age, gate_word, engaged;
  } cases[] = {
      {"engaged", 1, 2, 16, 8, 8, 3, 1},     {"not configured", 0, 2, 16, 0, 0, 3, 0},
      {"mode 1", 1, 1, 16, 0, 0, 3, 0},      {"4:3", 1, 2, 4, 0, 0, 3, 0},
      {"left age 9", 1, 2, 16, 9, 0, 3, 0},  {"right age 9", 1, 2, 16, 0, 9, 3, 0},
      {"gate closed", 1, 2, 16, 0, 0, 4, 0},
  };
  const uint32_t gate[] = {3};
  gpu_ws_set_local_viewport_state_gate(0x80003000, gate, 1);
  // A row that is not engaged breaks one condition and meets the others. Both halves must have
  // been drawn at most 8 frames ago, so 8 passes and 9 fails, on either side.
  for (const Case& c : cases) {
    gpu_ws_configure(c.num, c.num == 4 ? 3 : 9, 0, 0, c.mode);
    gpu_ws_set_netplay_local_viewport(c.cfg, 1);
    g_gpu.split_recent_left_age = uint8_t(c.left_age);
    g_gpu.split_recent_right_age = uint8_t(c.right_age);
    g_ram[0x3000] = uint32_t(c.gate_word);
    int x = -1, half = 0, width = 0, margin = 0;
    EXPECT_EQ(ws_local_viewport_layout(&x, &half, &width, &margin), c.engaged) << c.name;
    EXPECT_EQ(ws_disp_w(), c.engaged ? 160 : 320) << c.name;
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(nullptr), c.engaged ? 426 : 0) << c.name;
    if (c.engaged) {
      EXPECT_EQ(x, 160) << "slot 1 is the right half";
      // One half is 160 pixels wide and is presented at the full 426, so the margin on each side
      // of it is (426 - 160) / 2 = 133.
      EXPECT_EQ(margin, 133);
      EXPECT_EQ(ws_nw_configured_offset(), 133);
    }
  }
}

TEST_F(GpuWsTest, DividerBar) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_netplay_local_viewport(1, 0);
  g_gpu.split_recent_left_age = g_gpu.split_recent_right_age = 0;
  const int h = 240;
  // The divider is an opaque black bar across the middle of the 320 pixels, from 159 to 161, over
  // the full height. The calls after it change one property at a time, so each condition is shown
  // to matter.
  EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, h, 0, 0), 1);
  EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, h, 1, 0), 0) << "colour 1";
  EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, h, 0, 1), 0) << "semi-transparent";
  EXPECT_EQ(ws_local_viewport_divider(150, 0, 161, h, 0, 0), 0) << "too wide";
  EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, h - 1, 0, 0), 0) << "short";
}

// ---- Tags ----

constexpr uint32_t kPacket = 0x80010000u;  // header; command words at +4

// Writes a flat quad, opcode 0x28, as a command word and four vertices: 0x00100010 times i puts
// them at (16, 16) to (64, 64). The header word is left alone. The colour gives packets at the
// same address different content.
void put_quad(uint32_t header, uint32_t colour) {
  const uint32_t p = header & 0x1FFFFFFFu;
  g_ram[p + 4] = 0x28000000u | colour;
  for (uint32_t i = 1; i < 5; ++i) g_ram[p + 4 + 4 * i] = i * 0x00100010u;
}

// Makes the packet at header the current GP0 primitive, as the executor would see it.
void execute_as_current(uint32_t header) {
  const uint32_t p = header & 0x1FFFFFFFu;
  for (int i = 0; i < 5; ++i) g_gpu.gp0_cmd_buf[i] = g_ram[p + 4 + 4 * uint32_t(i)];
  g_gpu.gp0_words_needed = 5;
  g_gpu.gp0_cmd_source_addr = int32_t(p + 4);
}

TEST_F(GpuWsTest, HudTagHonouredForThreeFramesAndGuardedByContent) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  put_quad(kPacket, 0x123456);
  WsTagStats start{};
  // The counters run on through the whole process, so this case works with differences from a
  // reading taken at the start.
  gpu_ws_get_tag_stats(&start, nullptr);
  gpu_ws_tag_hud_prim(kPacket, -5);
  execute_as_current(kPacket);
  int side = 0, projected = 1;
  for (int age = 0; age <= 3; ++age) {
    EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), age <= 2 ? 1 : 0) << "age " << age;
    next_frame();
  }
  EXPECT_EQ(side, -1);
  EXPECT_EQ(projected, 0);
  // The loop left the clock 4 frames after the tag, so going back 10 puts the stamp 6 frames
  // ahead. Such a stamp must count as stale, not as very fresh.
  s_frame_count -= 10;  // a stamp in the future (after a state load)
  EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
  s_frame_count += 10;
  WsTagStats mid{};
  gpu_ws_get_tag_stats(&mid, nullptr);
  EXPECT_EQ(mid.hit, start.hit + 3);
  EXPECT_EQ(mid.stale, start.stale + 2) << "age 3 and the future stamp";

  // Tagged anew so that its age is 0 and the changed content is the one reason left to refuse it.
  // The refusal is counted as a guard mismatch and not as stale.
  gpu_ws_tag_hud_prim(kPacket, 1);
  put_quad(kPacket, 0x654321);  // same address, other content
  execute_as_current(kPacket);
  WsTagStats before{};
  gpu_ws_get_tag_stats(&before, nullptr);
  EXPECT_EQ(ws_explicit_hud_anchor_ex(nullptr, nullptr), 0);
  WsTagStats after{};
  gpu_ws_get_tag_stats(&after, nullptr);
  EXPECT_EQ(after.guard_mismatch, before.guard_mismatch + 1);
  EXPECT_EQ(after.stale, before.stale);
}

TEST_F(GpuWsTest, TaggersRefuseWhatTheyCannotAccept) {
  put_quad(kPacket, 0);
  WsTagStats hud{}, start{}, bg_start{};
  gpu_ws_get_tag_stats(&start, &bg_start);
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_tag_hud_prim(kPacket, 1);  // no squash, not native wide
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_tag_hud_prim(kPacket + 2, 1);       // misaligned
  gpu_ws_tag_hud_prim(0xFFFFFFFCu, 1);      // -4
  gpu_ws_tag_hud_prim(0x80100000u, 1);       // empty words: opcode 0
  gpu_ws_get_tag_stats(&hud, nullptr);
  // Four calls and four refusals: the wrong mode, a misaligned address, an address outside RAM and
  // a packet without a drawing opcode.
  EXPECT_EQ(hud.tag_calls - start.tag_calls, 4u);
  EXPECT_EQ(hud.tag_rejected - start.tag_rejected, 4u);
  // Native-wide taggers need mode 2 and a wide aspect.
  gpu_ws_tag_background_prim(kPacket);
  WsTagStats bg{};
  gpu_ws_get_tag_stats(nullptr, &bg);
  EXPECT_EQ(bg.tag_rejected - bg_start.tag_rejected, 1u);
  EXPECT_EQ(ws_background_tags_used, 0);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_tag_reveal_edge_quad(kPacket, 0);
  EXPECT_EQ(ws_reveal_edge_tags_used, 0) << "code 0 stores nothing";
  gpu_ws_tag_reveal_edge_quad(kPacket, 3);
  EXPECT_EQ(ws_reveal_edge_tags_used, 1);
  gpu_ws_tag_background_prim(kPacket);
  EXPECT_EQ(ws_background_tags_used, 1);
}

TEST_F(GpuWsTest, NineCollidingKeysOverwriteTheHomeSlotWhenAllAreFresh) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  // Keys 16 KiB apart share a home slot of a 4096-entry table keyed by (key >> 2).
  std::vector<uint32_t> headers;
  // 0x4000 >> 2 = 4096, a full turn of the table, so the nine keys start at the same slot. The
  // first eight fill the home slot and the seven after it. The ninth finds no free or stale slot
  // among them and replaces the first key.
  for (uint32_t i = 0; i < 9; ++i) headers.push_back(0x80020000u + i * 0x4000u);
  for (uint32_t h : headers) {
    put_quad(h, h & 0xFFFF);
    gpu_ws_tag_screen_prim(h, 10);
  }
  auto tagged = [](uint32_t h) {
    execute_as_current(h);
    return psx_ws_prim_is_tagged();
  };
  EXPECT_EQ(tagged(headers[0]), 0) << "the ninth took the home slot";
  for (int i = 1; i < 9; ++i) EXPECT_EQ(tagged(headers[size_t(i)]), 1) << i;
  // When one probed slot is stale, the ninth goes there instead.
  next_frame(3);
  for (int i = 1; i < 8; ++i) gpu_ws_tag_screen_prim(headers[size_t(i)], 10);  // fresh again, except slot of 8
  const uint32_t tenth = 0x80020000u + 9 * 0x4000u;
  put_quad(tenth, 0x77);
  gpu_ws_tag_screen_prim(tenth, 10);
  EXPECT_EQ(tagged(tenth), 1);
  EXPECT_EQ(tagged(headers[8]), 0);
  EXPECT_EQ(tagged(headers[1]), 1);
}

TEST_F(GpuWsTest, ScreenTagsMatchOnlyInModeOneGuestSpriteTagsAnywhere) {
  put_quad(kPacket, 5);
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_tag_screen_prim(kPacket, 160);
  execute_as_current(kPacket);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
  ASSERT_NE(ws_screen_tag(), nullptr) << "needs a widened frame";
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
  ws_tag_guest_sprite(kPacket + 4, 77);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "through the command-word pass";
  gpu_ws_configure(4, 3, 0, 0, 0);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

TEST_F(GpuWsTest, RoleWritesClearTheOtherFieldUnlessSameFrame) {
  put_quad(kPacket, 1);
  execute_as_current(kPacket);
  gpu_ws_tag_world_primitive(kPacket, 1);
  gpu_ws_tag_hud_primitive(kPacket, -3);
  int side = 0, world = 0;
  // A side of -3 is stored as its sign, -1. HUD and world roles share one record for a packet:
  // both calls came in one frame, so both hold. A frame later the packet may have been reused, so
  // a HUD write drops the old world flag.
  ASSERT_EQ(ws_prim_role(&side, &world), 1);
  EXPECT_EQ(side, -1);
  EXPECT_EQ(world, 1) << "same frame keeps it";
  next_frame();
  gpu_ws_tag_hud_primitive(kPacket, 1);
  ASSERT_EQ(ws_prim_role(&side, &world), 1);
  EXPECT_EQ(world, 0);
}

TEST_F(GpuWsTest, RadialMaskScaleRange) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  put_quad(kPacket, 0);
  g_ram[(kPacket & 0x1FFFFFFF) + 4] = 0x28000000u;
  // NAN is tried beside a low and a high value because it compares false with both ends of a range
  // and so passes a check written as below or above.
  for (float bad : {0.5f, 65.0f, NAN}) gpu_ws_tag_radial_screen_mask_quad(kPacket, bad);
  // Nothing to observe but that nothing crashed; a valid one is accepted silently as well.
  gpu_ws_tag_radial_screen_mask_quad(kPacket, 2.0f);
  SUCCEED();
}

// ---- Backdrop test ----

TEST_F(GpuWsTest, PhaseBackdropUntilTheFirstGouraudPolygon) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_nw_phase_backdrop(1);
  put_quad(kPacket, 0);
  execute_as_current(kPacket);
  next_frame();
  // Asked twice because the question must not end the phase by itself. What ends it is the note of
  // a Gouraud quad, 0x38, and the stamp is what ties the end to the present frame.
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  ws_bg_phase_note(0x38);
  EXPECT_EQ(ws_last_3d_stamp, int32_t(uint32_t(s_frame_count)));
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  next_frame();
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame restarts the phase";
  gpu_ws_tag_world_primitive(kPacket, 1);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "world role";
}

TEST_F(GpuWsTest, DebugGateModes) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  put_quad(kPacket, 0);  // opcode 0x28: not R
  execute_as_current(kPacket);
  // The flat quad fails mode 6 and passes modes 8 and 7; the textured quad passes 6 and fails 8.
  // That makes three answers of 1, the number found in g_dbg_match_n after the snapshot.
  g_dbg_mode = 6;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  g_dbg_mode = 8;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  g_dbg_mode = 7;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  g_gpu.gp0_cmd_buf[0] = 0x2C000000u;  // textured quad: R
  g_dbg_mode = 6;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  g_dbg_mode = 8;
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
  EXPECT_EQ(psx_ws_dbg_gate_frame_snapshot(), 0);
  EXPECT_EQ(g_dbg_match_n, 3u);
  g_dbg_mode = 0;
}

// ---- The native 4:3 decision ----

TEST_F(GpuWsTest, DecisionAcrossScriptedFrames) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no gameplay";
  ws_last_tag_stamp = int32_t(uint32_t(s_frame_count));
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "gameplay without overhang";
  // A sustained overhang latches wide; without world activity it holds 6 more frames.
  auto gameplay = [] { ws_last_tag_stamp = int32_t(uint32_t(s_frame_count)); };
  ws_sust_ovh_stamp = int32_t(uint32_t(s_frame_count));
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // The overhang counts for 6 frames, then the latch holds 6 more.
  for (int k = 1; k <= 13; ++k) {
    next_frame();
    gameplay();
    if (k < 13) {
      EXPECT_EQ(gpu_ws_present_native_43(), 0) << k;
    }
  }
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "latch ran out";

  // World-3D activity within 3 frames refreshes the hold.
  ws_sust_ovh_stamp = int32_t(uint32_t(s_frame_count));
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // Seven frames put the overhang itself out of reach, so the hold is what keeps the picture wide.
  // Ten more pass, beyond the 12 that an overhang alone would last, because the fresh world stamp
  // renews the hold.
  next_frame(7);
  for (int k = 0; k < 10; ++k) {
    gameplay();
    ws_last_world3d_stamp = int32_t(uint32_t(s_frame_count));
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << k;
    next_frame();
  }

  // A movie turns a wide decision native.
  gameplay();
  // The gameplay and world stamps are renewed below, so the movie decoder is the reason for the
  // native answer.
  g_gpu_stub.mdec_active = 1;
  next_frame();
  gameplay();
  ws_last_world3d_stamp = int32_t(uint32_t(s_frame_count));
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  g_gpu_stub.mdec_active = 0;
}

TEST_F(GpuWsTest, SpriteBackdropGridVetoesWidening) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(0);
  auto frame_with_backdrop = [] {
    ws_bdx_start(320, 240, 53);
    ws_bdx_mark(0, 0, 320, 240);  // covers the 4:3 area, not the margins
    ws_bdx_evaluate();
  };
  frame_with_backdrop();
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.bd_full, 1);
  EXPECT_EQ(d.bd_short, 1);
  EXPECT_GE(d.bd_canon_pct, 90);
  EXPECT_EQ(d.bd_veto, 0) << "one short frame is not sustained";
  // A second short backdrop 6 frames after the first makes the state sustained, and now it vetoes
  // widening.
  next_frame(6);
  frame_with_backdrop();
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.bd_veto, 1);
  ws_last_tag_stamp = int32_t(uint32_t(s_frame_count));
  ws_sust_ovh_stamp = int32_t(uint32_t(s_frame_count));
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "overhang alone does not beat the veto";
  ws_world_scale[1] = int32_t(uint32_t(s_frame_count) - 2);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "sustained world beats it";
  // A grid that also covers the margins is not short.
  next_frame();
  ws_bdx_start(320, 240, 53);
  // The span starts at -56 and reaches beyond 320 + 53 = 373, so both margins are covered as well
  // as the 4:3 area.
  ws_bdx_mark(-56, 0, 440, 240);
  ws_bdx_evaluate();
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.bd_short, 0);
}

// The engine takes a plain function pointer, which cannot capture anything, so the case changes
// the predicate's answer through this global.
int g_retained_answer = 0;
int retained() { return g_retained_answer; }

TEST_F(GpuWsTest, RetainedScenePredicateFreezesTheDecision) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  psx_mod_set_retained_scene_predicate(retained);
  gpu_ws_set_full_2d(1);
  g_retained_answer = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_ws_set_full_2d(0);  // the raw decision turns native, the hold keeps wide
  next_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // Letting go of the hold is enough, in the same frame: the raw decision has been native since
  // full 2D was turned off.
  g_retained_answer = 0;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(GpuWsTest, DebugRecordReportsTheConfiguration) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  // The record is filled from the live configuration, so it must be fetched again after the switch
  // to mode 0 below; the earlier copy would still show mode 1.
  GpuWsDebug d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.configured, 1);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.x_margin, 53);
  EXPECT_EQ(d.squash_num, 3);
  EXPECT_EQ(d.squash_den, 4);
  EXPECT_EQ(d.mode, 1);
  EXPECT_EQ(d.present_native_43, 0);
  EXPECT_EQ(d.auto_ui_ot_rank, -1);
  gpu_ws_configure(16, 9, 0, 0, 0);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.present_native_43, 0) << "mode 0 is never native";
  EXPECT_EQ(d.configured, 0);
}

}  // namespace
