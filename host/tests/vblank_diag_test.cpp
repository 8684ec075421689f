// VBlank diagnostics, runtime performance diagnostics and internal resolution: their switch tables
// run in children, the rest on injected clocks and fakes.
#include <gtest/gtest.h>

#include <string>

#include "diag/diag_services.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_internal.h"
#include "host/frame_loop.h"
#include "host/host_events.h"
#include "host/host_window.h"
#include "host/start_refusal.h"
#include "host/tests/fakes/frame_neighbour_fakes.h"
#include "host/video_resolution.h"
#include "input/host_keymap.h"
#include "render/gl/host_time.h"
#include "runtime/core/gte.h"
#include "runtime/exec/fntrace.h"
#include "testing/child_process.h"

namespace {

// Exercises the diagnostics on a clock that advances when a test adds to s_now, so intervals and
// rates come out as exact numbers. Tests of environment switches run their body in a child
// process: each value meets fresh state, and the parent judges by exit code or printed text. The
// remaining tests call the functions in the test process itself, so they work on shared globals
// and fakes and have to reset them, restore them or measure from a baseline.
uint64_t s_now = 1;
uint64_t fake_counter() { return s_now; }
// A thousand ticks per second make one step of s_now one millisecond: s_now += 1000 is a second,
// s_now += 10 a 10 ms frame.
uint64_t fake_frequency() { return 1000; }
void fake_sleep(uint32_t) {}
const PsxHostClock kClock = {fake_counter, fake_frequency, fake_sleep};

// A null value unsets the variable instead of setting it empty, so "" and unset stay separate
// cases. The clock is installed inside the child, before the body runs, and the body's return
// value becomes the exit code.
TvChildResult in_child(const char* name, const char* value, const std::function<int()>& body) {
  TvChildEnv env;
  if (value) env.set.emplace_back(name, value);
  else env.unset.emplace_back(name);
  return tv_run_in_child(env, [&body] {
    psx_host_clock_set(&kClock);
    return body();
  });
}

TEST(FrameReport, OnlyAPositiveIntervalAnnouncesItself) {
  // The cast is needed because a braced list must deduce one element type, and a bare nullptr
  // would not match const char*.
  for (const char* v : {"0", "", "-5", static_cast<const char*>(nullptr)}) {
    const TvChildResult r = in_child("PSX_FRAME_REPORT_MS", v, [] {
      for (int i = 0; i < 3; ++i) frame_report_tick();
      return 0;
    });
    EXPECT_EQ(r.out, "") << (v ? v : "(unset)");
  }
  const TvChildResult r = in_child("PSX_FRAME_REPORT_MS", "50", [] {
    frame_report_tick();
    return 0;
  });
  // An exact match: the first tick announces the interval and prints no report yet.
  EXPECT_EQ(r.out, "tessivane: frame report every 50 ms\n");
}

TEST(FpsTelemetry, SwitchTableAndHeadlessReadout) {
  struct Case {
    const char* value;
    bool on;
  };
  // "00" is off although it is not the string "0", and "yes" is on although it holds no number, so
  // neither a comparison with "0" nor a plain number conversion would satisfy the table.
  for (const Case& c : {Case{"0", false}, Case{"00", false}, Case{"1", true}, Case{"yes", true}, Case{"true", true}}) {
    const TvChildResult r = in_child("PSX_FPS_TELEMETRY", c.value, [] {
      g_headless = 1;
      fps_telemetry_tick();  // the first readout only starts the count
      // 60 frames in 1000 ms give the 60.0 fps and 1.00x expected below.
      s_frame_count += 60;
      s_now += 1000;
      fps_telemetry_tick();
      return g_frame_fakes.status.empty() ? 0 : 1;  // headless: no OSD status
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << c.value;
    EXPECT_EQ(r.err.find("[FPS] game: 60.0 fps (1.00x) | frames: ") != std::string::npos, c.on) << c.value << r.err;
  }
}

// The performance-display key (F) shows the readout and hides it again, whether or not
// PSX_FPS_TELEMETRY started the run with it.
TEST(FpsTelemetry, TheKeyShowsAndHidesTheReadout) {
  // Unset, the readout must stay empty until the key is pressed. With "1" it is there from the
  // start, so the first key press already hides it.
  for (const char* start : {static_cast<const char*>(nullptr), "1"}) {
    const TvChildResult r = in_child("PSX_FPS_TELEMETRY", start, [start] {
      g_headless = 0;
      host_keymap_load(nullptr);  // the default keys
      // Two ticks with 60 frames and one second between them, because a single tick has nothing to
      // measure against.
      const auto readout = [] {
        fps_telemetry_tick();
        s_frame_count += 60;
        s_now += 1000;
        fps_telemetry_tick();
        return g_frame_fakes.status;
      };
      // Pushes the key down and up, then drains the queue so that the toggle has taken effect
      // before the next tick.
      const auto press_f = [] {
        psx_debug_push_host_key("F", 1, 0);
        psx_debug_push_host_key("F", 0, 0);
        drain_host_events();
      };
      if (!start) {
        // Each failing step returns its own code (2, 3 or 4), which the parent prints, so the exit
        // code tells which step went wrong.
        if (!readout().empty()) return 2;  // off until the key
        press_f();
      }
      if (readout().find("FPS") == std::string::npos) return 3;
      press_f();
      fps_telemetry_tick();
      return g_frame_fakes.status.empty() ? 0 : 4;
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << (start ? start : "(unset)") << " " << r.exit_code << r.out << r.err;
  }
}

TEST(LoadTransitions, OneEntryUntilSomethingChanges) {
  // The log is shared by the whole process, so the counts are taken from this baseline and not
  // from zero.
  const uint64_t base = load_transition_total();
  for (int i = 0; i < 5; ++i) load_transition_note(0, 0, 0, 0);
  EXPECT_EQ(load_transition_total(), base + 1);
  // 70000 does not fit the entry's read count and is stored as 65535, not wrapped to 4464.
  load_transition_note(1, 1, 0, 70000);
  PsxLoadTransition e{};
  // Entries are numbered from zero: the newest is total - 1, and asking for index total returns 0.
  ASSERT_EQ(load_transition_get(load_transition_total() - 1, &e), 1);
  EXPECT_EQ(e.window_reads, 65535);
  EXPECT_EQ(e.loading, 1);
  EXPECT_EQ(load_transition_get(load_transition_total(), &e), 0);
}

TEST(RuntimePerf, IntervalAndBenchWindowSwitches) {
  struct Case {
    const char* name;
    const char* value;
    const char* expect;  // on stdout or stderr
  };
  // Numbers out of range are pulled to the nearest limit (100 becomes 250, 900000 becomes 600000),
  // while text that is not a clean number is refused. A bench window is refused when it starts at
  // 0, ends before it starts, has no end, has trailing text or is empty. The last case also shows
  // the 5000 ms interval used when none is given.
  const Case cases[] = {
      {"PSX_RUNTIME_PERF_DIAG_MS", "100", "interval=250 ms\n"},
      {"PSX_RUNTIME_PERF_DIAG_MS", "900000", "interval=600000 ms\n"},
      {"PSX_RUNTIME_PERF_DIAG_MS", "5s", "tessivane: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'"},
      {"PSX_BENCH_WINDOW", "0:100", "ignoring invalid PSX_BENCH_WINDOW='0:100'"},
      {"PSX_BENCH_WINDOW", "200:100", "ignoring invalid PSX_BENCH_WINDOW='200:100'"},
      {"PSX_BENCH_WINDOW", "100:", "ignoring invalid PSX_BENCH_WINDOW='100:'"},
      {"PSX_BENCH_WINDOW", "100:200x", "ignoring invalid PSX_BENCH_WINDOW='100:200x'"},
      {"PSX_BENCH_WINDOW", "", "ignoring invalid PSX_BENCH_WINDOW=''"},
      {"PSX_BENCH_WINDOW", "100:200", "interval=5000 ms, bench=100:200\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({{{"PSX_RUNTIME_PERF_DIAG", "1"}, {c.name, c.value}}, {}}, [] {
      runtime_perf_frame_begin();
      return 0;
    });
    // Both streams are joined because a setting is confirmed or refused on either one.
    EXPECT_NE((r.out + r.err).find(c.expect), std::string::npos) << c.value << "\n" << r.out << r.err;
  }
}

TEST(RuntimePerf, BenchLineOnceAndCadenceAfterOneInterval) {
  const TvChildResult r = tv_run_in_child({{{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_BENCH_WINDOW", "100:200"},
                                            {"PSX_RUNTIME_PERF_DIAG_MS", "1000"}}, {}},
                                          [] {
                                            psx_host_clock_set(&kClock);
                                            // The loop counter is the global frame count itself,
                                            // so the code under test sees frames 1 to 400, 10 ms
                                            // apart, four seconds in total.
                                            for (s_frame_count = 1; s_frame_count <= 400; ++s_frame_count) {
                                              s_now += 10;  // 10 ms per frame
                                              runtime_perf_frame_begin();
                                              runtime_perf_diag_tick();
                                              runtime_perf_frame_end();
                                            }
                                            return 0;
                                          });
  size_t bench = 0, cadence = 0;
  // The ++at steps past the start of a match, or the search would find the same line forever.
  for (size_t at = 0; (at = r.out.find("[BENCH] window=100:200 frames=100 ", at)) != std::string::npos; ++at) ++bench;
  for (size_t at = 0; (at = r.out.find("tessivane: runtime cadence: guest=", at)) != std::string::npos; ++at) ++cadence;
  EXPECT_EQ(bench, 1u) << r.out;
  EXPECT_EQ(cadence, 3u) << r.out;  // 4 s of frames: the first second only records
  // One frame every 10 ms is 100 frames a second, hence 100.00 Hz.
  EXPECT_NE(r.out.find("runtime cadence: guest=100.00 Hz"), std::string::npos) << r.out;
}

TEST(PostLoadProbe, PrintsEveryProbeOnlyWhileStalled) {
  int lines = 0;
  // Starts again from zero on each call, so lines holds the count for the text just captured and
  // not a running sum.
  auto count = [&lines](const std::string& err) {
    lines = 0;
    for (size_t at = 0; (at = err.find("post_load_probe #", at)) != std::string::npos; ++at) ++lines;
  };
  frame_fakes_reset();
  post_load_probe_arm();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) {
    // The growing count is what keeps the probe from seeing a stall. The second run leaves it
    // alone, and then each probe prints.
    ++g_frame_fakes.gp0_count;  // the GPU gets commands every VBlank
    post_load_probe_on_vblank(0, 1);
  }
  std::string err = testing::internal::GetCapturedStderr();
  count(err);
  // From 45 to 285 in steps of 15 there are (285 - 45) / 15 + 1 = 17 lines.
  EXPECT_EQ(lines, 32 + 17 + 1);  // 1-32, 45, 60, ..., 285, and the 300th
  EXPECT_NE(err.find("post_load_probe #45:"), std::string::npos);
  EXPECT_EQ(err.find("post_load_probe #46:"), std::string::npos);
  EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=300"), std::string::npos);
  EXPECT_EQ(err.find("stall_pcs"), std::string::npos);

  // Arming again starts a new run of 300 probes after the first has finished.
  post_load_probe_arm();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) post_load_probe_on_vblank(0, 1);  // no GP0 traffic: every probe prints
  err = testing::internal::GetCapturedStderr();
  count(err);
  EXPECT_EQ(lines, 300);
  // The 300 samples share one program counter, so they are folded into a single entry with its
  // count.
  EXPECT_NE(err.find("post_load_probe live_pcs (done-still-stalled): 0x00000000\u00d7300"), std::string::npos) << err.substr(err.size() - 300);
  post_load_probe_on_vblank(0, 1);  // disarmed
}

TEST(StackProfile, ListsTheNewestStampsOldestFirst) {
  g_stack_prof_seq = 0;
  // One stamp is kept per 128 frames, so this makes 600 stamps, more than the 512 that are listed.
  for (uint64_t f = 1; f <= 600 * 128; ++f) {
    s_frame_count = f;
    stack_profile_stamp();
  }
  char buf[24576];
  const int n = stack_profile_json(buf, sizeof buf);
  const std::string text(buf);
  EXPECT_EQ(n, int(text.size()));
  // The oldest stamp still listed is number 600 - 512 + 1 = 89, taken at frame 89 * 128 = 11392.
  EXPECT_NE(text.find("\"count\":512,\"samples\":[{\"f\":" + std::to_string(89 * 128) + ","), std::string::npos)
      << text.substr(0, 120);
  EXPECT_EQ(text.substr(text.size() - 2), "]}");
  char tiny[40];
  stack_profile_json(tiny, sizeof tiny);  // cut to the buffer
  // A 40-byte buffer gets 39 characters and the terminating null, so the cut text is still a valid
  // string.
  EXPECT_EQ(std::string(tiny).size(), sizeof tiny - 1);
}

TEST(InternalResolution, ScaleTable) {
  struct Case {
    int32_t code;
    bool gl;
    int ss, match_max, display_lines, expect;
  };
  // The results fit 240 lines per step of scale: 2160 / 240 = 9, and 480 / 240 = 2. Without OpenGL
  // the scale stops at 4. Supersampling comes before rounding: 1080 / 240 = 4.5, times 2 is 9,
  // whereas rounding first would give 10. Code -104 is a fixed 4x.
  const Case cases[] = {
      {-1, true, 1000, 0, 2160, 9},   {-1, false, 1000, 0, 2160, 4}, {-1, true, 1000, 1080, 2160, 5},
      {1080, true, 2000, 0, 0, 9},    {-104, true, 1000, 0, 0, 4},    {-108, false, 1000, 0, 0, 4},
      {1, true, 4000, 0, 0, 1},       {200, true, 1000, 0, 0, 1},    {-2, true, 1000, 0, 480, 2},
  };
  for (const Case& c : cases) {
    g_video_internal_res = c.code;
    g_gl_active = c.gl;
    g_video_ss_milli = c.ss;
    g_video_match_max_lines = c.match_max;
    // No case expects -7, so a call that left the scale untouched would fail.
    g_video_scale = -7;
    apply_internal_resolution(c.display_lines);
    EXPECT_EQ(g_video_scale, c.expect) << c.code << " gl=" << c.gl;
  }
  g_gl_active = false;
  g_video_internal_res = 0, g_video_ss_milli = 1000, g_video_match_max_lines = 0;
  g_video_scale = 3;
  apply_internal_resolution(2160);  // nothing chosen: nothing changes
  EXPECT_EQ(g_video_scale, 3);
  g_video_scale = 1;
  double v = 0;
  EXPECT_EQ(psx_projection_scale_parse("1.5 ", &v), 1);
  EXPECT_EQ(v, 1.5);
  // Refused are values out of range (0, 8.5), text, a number that overflows a double, trailing
  // text and an empty string. The trailing space accepted above is no error.
  for (const char* bad : {"0", "8.5", "x", "1e999", "2 x", ""}) EXPECT_EQ(psx_projection_scale_parse(bad, &v), 0) << bad;
}

TEST(WidescreenProjection, ConfiguresOnlyOnChange) {
  frame_fakes_reset();
  fntrace_restore_game_started(1);
  g_ws_engaged = true;
  g_ws_projection_mode = -1;
  // Going from 4:3 to 16:9 narrows x by (4/3) / (16/9) = 3/4, the ratio expected below.
  g_video_aspect_num = 16, g_video_aspect_den = 9;
  refresh_widescreen_projection();
  EXPECT_EQ(ws_mode, 1);
  EXPECT_EQ(ws_xnum, 3);
  EXPECT_EQ(ws_xden, 4);
  // Changes the engine behind the host's back. If the next refresh configured it again, ws_mode
  // would return to 1, so the 0 proves that the refresh did nothing.
  gpu_ws_configure(4, 3, 0, 0, 0);  // unchanged settings: the host leaves the engine alone
  refresh_widescreen_projection();
  EXPECT_EQ(ws_mode, 0);
  g_fov_scale = 1.25;
  refresh_widescreen_projection();
  // H scaled by 1000/1250: a point at IR1 100 with H = SZ3 lands at 80, then the GTE's 3:4 narrowing
  // (set at 16:9 above and left alone since) takes it to 60.
  Tessivane::GTE::GTEState g{};
  // 0x1000 is 1.0 in the GTE's fixed-point format, so this is the identity matrix and the vertex
  // passes through unrotated.
  g.RT[0][0] = g.RT[1][1] = g.RT[2][2] = 0x1000;
  g.V0[0] = 100;
  g.V0[2] = 1000;
  g.H = 1000;
  // Bit 19 makes the GTE shift its products right by 12, which takes the factor 0x1000 out again
  // and leaves IR1 at 100.
  Tessivane::GTE::gte_rtps(&g, 0x01 | (1u << 19));
  EXPECT_EQ(int16_t(g.SXY2 & 0xFFFF), 60);
  fntrace_restore_game_started(0);  // not started: disengaged back to 4:3
  refresh_widescreen_projection();
  EXPECT_FALSE(g_ws_engaged);
  EXPECT_EQ(ws_mode, 0);
  EXPECT_EQ(ws_cfg_num, 4);
  // The scale reaches the projection through a refresh, so setting the global back needs one as
  // well.
  g_fov_scale = 1.0;
  refresh_widescreen_projection();
  g_video_aspect_num = 4, g_video_aspect_den = 3;
}

}  // namespace
