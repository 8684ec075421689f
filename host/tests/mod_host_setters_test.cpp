// The mod-facing setters' ranges and messages, and the plug-ins' per-frame digital pad reader.
#include "host/mod_host_setters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "diag/diag_services.h"
#include "host/frame_pacing.h"
#include "host/game_config_push.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/pad_shortcuts.h"
#include "host/sw_present.h"
#include "host/vblank_input.h"
#include "host/video_resolution.h"
#include "input/sio.h"

namespace {

// Holds what one setter call returned and what it printed on each stream, so a case can also
// require that the other stream stayed empty.
struct Outcome {
  int result;
  std::string out, err;
};

// Captures both streams around a single call. gtest allows one capturer per stream at a time, so a
// call passed to run must not itself use run.
Outcome run(const std::function<int()>& call) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int r = call();
  // Text from printf can still sit in the stdout buffer, so it is pushed into the capture before
  // the capture is read.
  std::fflush(stdout);
  Outcome o{r, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return o;
}

// The rows run in order in one process and change global settings that last. The checks after the
// loop therefore see what the accepted rows left behind, and moving a row can change their result.
TEST(ModHostSetters, RangesAndMessages) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int accepted;
    const char* message;  // on stdout when accepted, stderr when rejected; "" none
  };
  // Many rows sit next to a limit: load multiplier 1024 passes and 1025 fails, 60 release frames
  // pass and 61 fail, an instant budget of 256 passes and 257 fails. Zero can be special: VBlank
  // rate 0 means uncapped, and adaptive 0:0 means no upper limit, while 0:9 is rejected.
  const Case cases[] = {
      {"aspect 4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
       "tessivane: mod selected fixed display aspect 4:3\n"},
      {"aspect 3:4", [] { return psx_mod_set_fixed_display_aspect(3, 4); }, 0,
       "tessivane: mod rejected invalid display aspect 3:4\n"},
      {"aspect 100:1", [] { return psx_mod_set_fixed_display_aspect(100, 1); }, 0,
       "tessivane: mod rejected invalid display aspect 100:1\n"},
      {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
       "tessivane: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n"},
      {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0,
       "tessivane: mod rejected invalid adaptive display aspect 0:9\n"},
      {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0,
       "tessivane: mod rejected invalid native VBlank rate 59 FPS\n"},
      {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0,
       "tessivane: mod rejected invalid native VBlank rate 1001 FPS\n"},
      {"vblank 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
       "tessivane: mod selected uncapped native guest VBlank pacing\n"},
      {"interp 59", [] { return psx_mod_set_frame_interpolation(59); }, 0,
       "tessivane: mod rejected invalid interpolated frame rate 59 FPS\n"},
      {"interp 120", [] { return psx_mod_set_frame_interpolation(120); }, 1,
       "tessivane: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock "
       "(no motion vectors)\n"},
      {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
       "tessivane: frame-interpolation blend = hold (render passes supply in-between frames)\n"},
      {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0,
       "tessivane: mod rejected invalid frame-interpolation blend 3\n"},
      {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
       "tessivane: frame-interpolation source = guest frame flips\n"},
      {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0,
       "tessivane: mod rejected invalid frame-interpolation source 2\n"},
      {"fmv 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "tessivane: mod enabled automatic FMV skipping\n"},
      {"fmv -1", [] { return psx_mod_set_auto_skip_fmv(-1); }, 0,
       "tessivane: mod rejected invalid auto-skip-FMV value -1\n"},
      {"bezel", [] { return psx_mod_set_bezel_artwork("/art/bezel.png"); }, 1,
       "tessivane: mod selected bezel artwork /art/bezel.png\n"},
      {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0,
       "tessivane: mod rejected empty bezel artwork path\n"},
      {"load 1024/60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, ""},
      {"load 1025", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0,
       "tessivane: mod rejected load acceleration (multiplier 1025, release frames 0)\n"},
      {"load frames 61", [] { return psx_mod_set_load_acceleration(2, 61); }, 0,
       "tessivane: mod rejected load acceleration (multiplier 2, release frames 61)\n"},
      {"disc 0/0", [] { return psx_mod_set_disc_speed(0, 0); }, 0,
       "tessivane: mod rejected disc speed (divisor 0, instant budget 0)\n"},
      {"disc 0/257", [] { return psx_mod_set_disc_speed(0, 257); }, 0,
       "tessivane: mod rejected disc speed (divisor 0, instant budget 257)\n"},
      {"disc 1025", [] { return psx_mod_set_disc_speed(1025, 0); }, 0,
       "tessivane: mod rejected disc speed (divisor 1025, instant budget 0)\n"},
      {"disc 0/256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, ""},
      {"mode player 1", [] { return psx_mod_set_controller_mode_override(1, 1); }, 0,
       "tessivane: mod rejected controller-mode override (player 1, mode 1)\n"},
      {"mode 3", [] { return psx_mod_set_controller_mode_override(0, 3); }, 0,
       "tessivane: mod rejected controller-mode override (player 0, mode 3)\n"},
      {"shortcut 4", [] { return psx_mod_allow_direct_shortcut(4); }, 0, ""},
      {"shortcut 2", [] { return psx_mod_allow_direct_shortcut(2); }, 1, ""},
      {"rumble player 1", [] { return psx_mod_set_host_rumble(1, 1, 300); }, 0, ""},
      {"hud 2", [] { return psx_mod_set_widescreen_hud_size(2); }, 0, ""},
  };
  // The adaptive message names the current aspect as its initial one, so the globals must start at
  // a known 4:3 for that row's text to match.
  g_video_aspect_num = 4, g_video_aspect_den = 3;
  for (const Case& c : cases) {
    const Outcome o = run(c.call);
    EXPECT_EQ(o.result, c.accepted) << c.name;
    // The message is compared whole, including its newline, on stdout for an accepted call and on
    // stderr for a rejected one. Rows with an empty message require silence on both streams.
    EXPECT_EQ(c.accepted ? o.out : o.err, c.message) << c.name;
    EXPECT_EQ(c.accepted ? o.err : o.out, "") << c.name;
  }
  // The accepted 0/256 row runs after the rejected disc rows. A divisor of 0 is therefore valid
  // when the budget is in range, although 0/0 was refused.
  EXPECT_EQ(g_mod_disc_speed_divisor, 0);
  EXPECT_EQ(g_mod_disc_instant_rate, 256);
  // The rejected multipliers 1025 and 2 came after the accepted 1024, so this also shows that a
  // refused call leaves the earlier setting alone. The row with 2 failed only because of its 61
  // release frames.
  EXPECT_EQ(g_mod_load_wall_multiplier, 1024);
  // Shortcut 2 is stored as a bit, 1 << 2 = 4. Only that bit is tested, so other bits may be set
  // without failing the case.
  EXPECT_EQ(g_direct_shortcut_allowed & 4u, 4u);
  // The empty path was rejected after this one was accepted and must not have cleared it.
  EXPECT_EQ(g_bezel_path, "/art/bezel.png");
  EXPECT_EQ(g_video_renderer, 1);
}

// Checks what the setters change besides their message: vsync, the two frame periods, and the
// aspect together with its adaptive flag.
TEST(ModHostSetters, PacingAndAspectEffects) {
  // Vsync starts on so that a setter which turns it off can be told from one which leaves it
  // alone.
  g_video_vsync = 1;
  EXPECT_EQ(run([] { return psx_mod_set_native_vblank_rate(60); }).out,
            "tessivane: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n");
  EXPECT_EQ(g_video_vsync, 1);  // 60 keeps vsync
  // The host period and the guest period both follow the chosen rate: 1000 / 60 gives the 16.6667
  // ms shown in the message.
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 60);
  EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 60);
  // One step above 60 is enough to turn vsync off.
  run([] { return psx_mod_set_native_vblank_rate(61); });
  EXPECT_EQ(g_video_vsync, 0);
  // The call with 61 cleared vsync, so it is set again; otherwise the check after the call with
  // 1000 would pass without proving anything. 1000 is the highest accepted rate, as the table
  // above rejects 1001.
  g_video_vsync = 1;
  EXPECT_EQ(run([] { return psx_mod_set_native_vblank_rate(1000); }).result, 1);
  EXPECT_EQ(g_video_vsync, 0);

  // The current aspect becomes the initial one and the setter's arguments become the upper limit,
  // so 16:9 with 21:9 is reported as a range from 4:3 through 21:9.
  g_video_aspect_num = 16, g_video_aspect_den = 9;
  EXPECT_EQ(run([] { return psx_mod_set_adaptive_display_aspect(21, 9); }).out,
            "tessivane: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n");
  EXPECT_TRUE(g_ws_adaptive_view);
  EXPECT_EQ(g_ws_adaptive_max_num, 21);
  // A fixed aspect has to end adaptive mode as well as write the new ratio, or the flag set by the
  // call before would stay on.
  run([] { return psx_mod_set_fixed_display_aspect(4, 3); });
  EXPECT_FALSE(g_ws_adaptive_view);
  EXPECT_EQ(g_video_aspect_num, 4);

  // The texture filter takes 0..2 and ignores the rest.
  psx_mod_set_texture_filter(2);
  psx_mod_set_texture_filter(3);
  EXPECT_EQ(g_mod_texfilter, 2);
}

// Covers the rumble request's limits and time stamp, then the table from the netplay viewport
// choice to the display aspect.
TEST(ModHostSetters, RumbleStampAndTheNetplayViewportAspects) {
  // 77 is an arbitrary VBlank count that the setter must copy into the stamp, which is checked
  // below.
  g_rumble_vblank = 77;
  EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 300), 1);
  EXPECT_EQ(g_mod_rumble.small_on, 1);
  EXPECT_EQ(g_mod_rumble.large_min, 255);  // limited
  EXPECT_EQ(g_mod_rumble.stamp, 77u);
  EXPECT_EQ(g_mod_rumble.active, 1);

  // Each row gives the switch, the choice and the aspect before, then the aspect and adaptive flag
  // after. Choices 1 and 2 force 16:9 and 21:9, and choice 3 gives 16:9 with the adaptive view.
  // Choice 4 keeps 21:9 but turns 4:3 into 16:9. Choice 0, or a viewport switch of 0, changes
  // nothing.
  struct Case {
    int viewport, choice, num_before, den_before, num, den;
    bool adaptive;
  } cases[] = {{1, 1, 4, 3, 16, 9, false}, {1, 2, 4, 3, 21, 9, false}, {1, 3, 4, 3, 16, 9, true},
               {1, 4, 21, 9, 21, 9, false}, {1, 4, 4, 3, 16, 9, false}, {0, 2, 4, 3, 4, 3, false},
               {1, 0, 4, 3, 4, 3, false}};
  for (const Case& c : cases) {
    g_netplay_local_viewport = c.viewport;
    g_netplay_local_viewport_aspect = c.choice;
    g_video_aspect_num = c.num_before, g_video_aspect_den = c.den_before;
    // Choice 3 turns this flag on, so it is cleared before each row to keep one row's result out
    // of the next.
    g_ws_adaptive_view = false;
    // run is used here only to keep the printed text out of the test output; its result is
    // dropped.
    run([] {
      apply_netplay_local_viewport_aspect(true);
      return 0;
    });
    EXPECT_EQ(g_video_aspect_num, c.num) << c.choice;
    EXPECT_EQ(g_video_aspect_den, c.den) << c.choice;
    EXPECT_EQ(g_ws_adaptive_view, c.adaptive) << c.choice;
  }
  // These globals outlive the test, so they go back to 0 for whatever runs later in the same
  // process.
  g_netplay_local_viewport = 0;
  g_netplay_local_viewport_aspect = 0;
}

// A refused read for player 1 still writes the array. The start values 1 to 4 differ from the
// centre value 0x80, so the write can be seen.
TEST(ModHostSetters, LocalSticksAreCentredForOtherPlayers) {
  uint8_t sticks[4] = {1, 2, 3, 4};
  EXPECT_EQ(psx_mod_read_local_pad_sticks(1, sticks), 0);
  EXPECT_EQ(sticks[0], 0x80);
  EXPECT_EQ(sticks[3], 0x80);
}

// Plays both the pad and the host loop: tests write pad words to slot 0 and advance the frame
// count by hand. The slot words are active low but the reader's output is active high, so ~0x4000
// going in comes out as 0x4000.
class DigitalPadReader : public testing::Test {
 protected:
  // Starts from a connected pad with everything released and a fixed frame number. The state is
  // zeroed before its size is set, because the reader refuses a state whose size does not match.
  void SetUp() override {
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFFF);
    s_frame_count = 100;
    state_ = PsxModDigitalPadState{};
    state_.size = sizeof state_;
  }
  // Next host frame, with the pad word (active low) applied in between.
  int read_next(uint16_t word, uint16_t* out) {
    sio_set_pad_state_slot(0, word);
    ++s_frame_count;
    // 0xABCD is the caller's own button word, which the reader hands back when it seeds. Seeing it
    // in the output would mean the pad history was not used.
    return psx_mod_read_digital_pad(0, &state_, 0xABCD, out);
  }
  PsxModDigitalPadState state_;
};

TEST_F(DigitalPadReader, TapBetweenReadsIsReportedOnceAndHoldStays) {
  uint16_t out = 0;
  ASSERT_EQ(psx_mod_read_digital_pad(0, &state_, 0xABCD, &out), 0) << "the first read seeds";
  EXPECT_EQ(out, 0xABCD);
  // The caller's word is now 0, yet 0xABCD comes back, so a second read in one frame repeats the
  // stored answer and ignores the new argument.
  EXPECT_EQ(psx_mod_read_digital_pad(0, &state_, 0, &out), 1) << "the same frame answers the stored buttons";
  EXPECT_EQ(out, 0xABCD);
  ++s_frame_count;
  ASSERT_EQ(psx_mod_read_digital_pad(0, &state_, 0, &out), 1);
  EXPECT_EQ(out, 0);
  // Cross (bit 14) pressed and released between two reads: pressed in exactly one read.
  sio_set_pad_state_slot(0, uint16_t(~0x4000));
  // By the time of this read the pad is already released, so comparing the current word with the
  // last one would miss the tap. The reader has to use the changes made between reads.
  ASSERT_EQ(read_next(0xFFFF, &out), 1);
  EXPECT_EQ(out, 0x4000);
  ASSERT_EQ(read_next(0xFFFF, &out), 1);
  EXPECT_EQ(out, 0);
  // Circle (bit 13) held across reads stays pressed.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(read_next(uint16_t(~0x2000), &out), 1);
    EXPECT_EQ(out, 0x2000);
  }
  // Released and pressed again between reads while reported pressed: one released read first.
  sio_set_pad_state_slot(0, 0xFFFF);
  // The pad word at this read equals the one at the read before, so only the recorded release
  // shows that there were two presses. The new press is delivered one read later.
  ASSERT_EQ(read_next(uint16_t(~0x2000), &out), 1);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(read_next(uint16_t(~0x2000), &out), 1);
  EXPECT_EQ(out, 0x2000);
}

TEST_F(DigitalPadReader, ReseedsOnGapsAndBurstsAndRefusesBadStates) {
  uint16_t out = 0;
  // Seeds at frame 100. Adding 2 moves to 102, so frame 101 has no read and the history can't be
  // continued.
  psx_mod_read_digital_pad(0, &state_, 0, &out);
  // A skipped frame re-seeds.
  s_frame_count += 2;
  EXPECT_EQ(psx_mod_read_digital_pad(0, &state_, 0x1111, &out), 0);
  EXPECT_EQ(out, 0x1111);
  // Five taps of one button between reads re-seed.
  for (int i = 0; i < 5; ++i) {
    sio_set_pad_state_slot(0, uint16_t(~0x0010));
    sio_set_pad_state_slot(0, 0xFFFF);
  }
  ++s_frame_count;
  // Five taps make ten changes within one frame step. The result is the same as for a gap: return
  // 0 and the caller's word as output.
  EXPECT_EQ(psx_mod_read_digital_pad(0, &state_, 0x2222, &out), 0);
  EXPECT_EQ(out, 0x2222);
  // Player 1, a wrong size or no output: refused at once.
  EXPECT_EQ(psx_mod_read_digital_pad(1, &state_, 0, &out), 0);
  // The refused player index leaves the size as it was but clears valid, so the state no longer
  // counts as seeded.
  EXPECT_EQ(state_.size, sizeof state_);
  EXPECT_EQ(state_.valid, 0u);
  state_.size = 100;
  EXPECT_EQ(psx_mod_read_digital_pad(0, &state_, 0, &out), 0);
  EXPECT_EQ(psx_mod_read_digital_pad(0, nullptr, 0, &out), 0);
}

}  // namespace
