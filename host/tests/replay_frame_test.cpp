// The exit timer and the replay run control of the VBlank work, against a scripted replay session.
// Each case runs in a child: the switches are read once per process and the cases end it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "debug/crash_trace.h"
#include "host/frame_neighbours.h"
#include "host/frame_pacing.h"
#include "host/replay_host.h"
#include "host/tests/fakes/replay_session_fake.h"
#include "testing/child_process.h"

namespace {

// The exit origin the run ended with, printed last by the child.
void print_origin() { std::printf("origin=%s\n", psx_crash_trace_exit_origin()); }

// Runs `frames` VBlanks of run control in a temporary folder; the body prepares the fake first.
TvChildResult run_frames(const TvChildEnv& env, int frames, const std::function<void()>& prepare = [] {}) {
  return tv_run_in_child(env, [&] {
    char dir[] = "/tmp/tv_replay_frame_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 90;
    std::atexit(print_origin);
    prepare();
    for (int i = 0; i < frames; ++i) {
      int word = -1;
      replay_run_control(&word);
    }
    std::printf("ran %d\n", frames);
    std::exit(0);  // the exit handlers run as at a normal end
    return 0;
  });
}

TvChildEnv env_of(std::vector<std::pair<std::string, std::string>> set) { return TvChildEnv{std::move(set), {}}; }

}  // namespace

TEST(ExitTimer, EndsTheRunAfterItsTimeOnly) {
  const TvChildResult r = tv_run_in_child(env_of({{"PSX_EXIT_AFTER_MS", "200"}}), [] {
    std::atexit(print_origin);
    for (int i = 0; i < 200; ++i) {
      exit_after_tick();
      usleep(10 * 1000);
    }
    return 9;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("tessivane: will exit after 200 ms (PSX_EXIT_AFTER_MS)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: PSX_EXIT_AFTER_MS reached, exiting\norigin=exit_after_ms\n"), std::string::npos);
  for (const char* value : {"0", "", "-5"}) {
    const TvChildResult off = tv_run_in_child(env_of({{"PSX_EXIT_AFTER_MS", value}}), [] {
      for (int i = 0; i < 30; ++i) {
        exit_after_tick();
        usleep(10 * 1000);
      }
      return 7;
    });
    EXPECT_EQ(off.exit_code, 7) << value;
    EXPECT_EQ(off.out.find("PSX_EXIT_AFTER_MS"), std::string::npos) << value;
  }
}

TEST(ReplayRunControl, ExitTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    int play_ok, record_ok, result;
    bool make_file;
    int status;
    const char* origin;  // null: the run goes on
  };
  const std::vector<Case> cases = {
      {"not played", {{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}, 0, 1, 1, false, 4, "replay_not_played"},
      {"not played, no exit", {{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "true"}}, 0, 1, 1, false, 0, nullptr},
      {"not recorded", {{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "0"}, {"PSX_REPLAY_EXIT_AT_END", "1"}},
       1, 0, 1, false, 5, "replay_not_recorded"},
      {"in sync", {{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}, 1, 1, 1, false, 0, "replay_end"},
      {"diverged", {{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}, 1, 1, 2, false, 3, "replay_end"},
      {"stopped", {{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}, 1, 1, 3, false, 4, "replay_end"},
      {"ended, exit 11", {{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "11"}}, 1, 1, 2, false, 0, nullptr},
      {"recorded", {{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "2"}, {"PSX_REPLAY_EXIT_AT_END", "1"}},
       1, 1, 1, true, 0, "replay_end"},
      {"recorded file missing", {{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "2"}, {"PSX_REPLAY_EXIT_AT_END", "1"}},
       1, 1, 1, false, 5, "replay_end"},
      {"record at -1", {{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "-1"}, {"PSX_REPLAY_EXIT_AT_END", "1"}},
       1, 1, 1, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    const TvChildResult r = run_frames(env_of(c.env), 12, [&] {
      g_session_fake.play_ok = c.play_ok;
      g_session_fake.record_ok = c.record_ok;
      g_session_fake.result = c.result;
      if (c.make_file) std::ofstream("out.psxrpl") << "x";
    });
    EXPECT_EQ(r.exit_code, c.status) << c.name << "\n" << r.out << r.err;
    if (c.origin) {
      EXPECT_NE(r.out.find(std::string("origin=") + c.origin + "\n"), std::string::npos) << c.name << "\n" << r.out;
      EXPECT_EQ(r.out.find("ran 12"), std::string::npos) << c.name;
    } else {
      EXPECT_NE(r.out.find("ran 12"), std::string::npos) << c.name;
    }
  }
}

TEST(ReplayRunControl, ScriptedRecordingStopsAfterItsFrames) {
  // Stopped after three recorded frames, the run ends on the next VBlank with the file present.
  const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "0"},
                                             {"PSX_REPLAY_RECORD_FRAMES", "3"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}),
                                     12, [] {
                                       g_session_fake.frames = 0;
                                       std::ofstream("out.psxrpl") << "x";
                                       std::atexit([] {
                                         std::printf("words=%zu calls=%zu last=%s\n", g_session_fake.words.size(),
                                                     g_session_fake.calls.size(), g_session_fake.calls.back().c_str());
                                       });
                                     });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("words=3 calls=2 last=toggle_record"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("origin=replay_end"), std::string::npos);
}

TEST(ReplayRunControl, TestInputWordsForASeed) {
  const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "0"},
                                             {"PSX_REPLAY_TEST_INPUT_SEED", "12345"}}),
                                     40, [] {
                                       g_session_fake.frames = 0;
                                       std::atexit([] {
                                         for (const uint16_t w : g_session_fake.words) std::printf("%04x ", w);
                                         std::printf("\n");
                                       });
                                     });
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream in(r.out.substr(r.out.find("ran 40\n") + 7));
  std::vector<unsigned> words;
  for (unsigned w; in >> std::hex >> w;) words.push_back(w);
  ASSERT_EQ(words.size(), 40u) << r.out;
  uint32_t seed = 12345;
  int pressed = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i % 8 == 0) seed = seed * 1664525u + 1013904223u;
    unsigned want = 0xFFFF;
    if (seed & (1u << 20)) {
      const uint32_t b = seed >> 24;
      want = 0xFFFF & ~((1u << ((b & 3) + 12)) | (1u << (((b >> 4) & 3) + 4)));
      ++pressed;
    }
    EXPECT_EQ(words[i], want) << i;
  }
  EXPECT_GT(pressed, 0);
}

TEST(ReplayRunControl, FastReplayRestoresTheLatch) {
  const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_FAST", "1"}}), 0, [] {
    g_manual_turbo_latched = 0;
    int word = -1;
    replay_run_control(&word);  // starts playing: fast forward latched
    if (g_manual_turbo_latched != 1 || word != 0xBEEF) std::exit(1);
    for (int i = 0; i < 4; ++i) replay_run_control(&word);
    if (g_manual_turbo_latched != 0 || g_session_fake.state != kReplayIdle) std::exit(2);
    if (g_replay_p1_buttons != 0xBEEF) std::exit(3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // "true" is not "1": no fast forward.
  const TvChildResult off = run_frames(env_of({{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_FAST", "true"}}), 1,
                                       [] { std::atexit([] { std::printf("latch=%d\n", g_manual_turbo_latched); }); });
  EXPECT_NE(off.out.find("latch=0"), std::string::npos) << off.out;
}

TEST(ReplayRunControl, PowerOnRecordingAndItsConditions) {
  // A replay to play wins over the power-on recording, but the run still counts as scripted.
  const TvChildResult both = run_frames(env_of({{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_RECORD_BOOT", "1"}}), 2, [] {
    std::atexit([] {
      std::printf("scripted=%d calls=%s\n", g_replay_scripted_record, g_session_fake.calls.front().c_str());
    });
  });
  EXPECT_NE(both.out.find("scripted=1 calls=play in.psxrpl"), std::string::npos) << both.out;
  // Alone it records from power-on into ./replays.
  const TvChildResult boot = run_frames(env_of({{"PSX_REPLAY_RECORD_BOOT", "1"}}), 2, [] {
    g_session_fake.frames = 0;
    std::atexit([] { std::printf("call=%s\n", g_session_fake.calls.front().c_str()); });
  });
  EXPECT_NE(boot.out.find("call=record_power_on ./replays/replay"), std::string::npos) << boot.out;
}

TEST(ReplayRunControl, FrameTimesFile) {
  // A run that ends before its second VBlank writes the header alone; each later VBlank adds a line.
  for (const int frames : {1, 3}) {
    char path[] = "/tmp/tv_frame_times_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_FRAME_TIMES", path}}), frames);
    EXPECT_EQ(r.exit_code, 0);
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), size_t(frames)) << frames;
    EXPECT_EQ(lines[0], "vblank,us,state,cycles,pal");
    if (frames == 3) {
      EXPECT_EQ(lines[2].rfind("1,", 0), 0u) << lines[2];
    }
    std::remove(path);
  }
}
