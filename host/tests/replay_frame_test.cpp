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
#include "host/frame_pacing.h"
#include "host/replay_frame.h"
#include "host/replay_host.h"
#include "host/scripted_pad.h"
#include "host/start_refusal.h"
#include "host/tests/fakes/replay_session_fake.h"
#include "host/vblank_input.h"
#include "input/sio.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// The exit origin the run ended with, printed last by the child.
void print_origin() { std::printf("origin=%s\n", psx_crash_trace_exit_origin()); }

// Runs `frames` VBlanks of run control in a temporary folder; the body prepares the fake first.
TvChildResult run_frames(const TvChildEnv& env, int frames, const std::function<void()>& prepare = [] {}) {
  // The folder belongs to the calling side: the child leaves through std::exit, which runs no
  // destructors of locals, so the folder is dropped here once tv_run_in_child has returned.
  const TvTempDir dir("tv_replay_frame");
  return tv_run_in_child(env, [&] {
    // Cases name their files relatively ("out.psxrpl", "pad.script"), so they must start inside
    // the folder. No case expects status 90, so a failed chdir can't pass for a result.
    if (chdir(dir.path().c_str()) != 0) return 90;
    // Exit handlers run in reverse order of registration. Registered before prepare() adds its
    // own, this one prints after them, which keeps the origin line last.
    std::atexit(print_origin);
    // Runs in the child, so what it changes in the fake or in the host's globals is gone before
    // the next case.
    prepare();
    for (int i = 0; i < frames; ++i) {
      // Starts at -1 on each VBlank, so a word set by the previous one is not carried over.
      int word = -1;
      replay_run_control(&word);
    }
    // Reached only if every replay_run_control call returned. A run ended by run control exits
    // inside the loop and lacks this line, which is how the cases tell the two apart.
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
    // 200 ticks of 10 ms last at least 2 s, ten times the limit, so status 9 means that the timer
    // never ended the process.
    for (int i = 0; i < 200; ++i) {
      exit_after_tick();
      usleep(10 * 1000);
    }
    return 9;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("tessivane: will exit after 200 ms (PSX_EXIT_AFTER_MS)\n"), std::string::npos) << r.out;
  // One search across both lines: the origin must follow the message directly, so the exit
  // handlers ran right after it.
  EXPECT_NE(r.out.find("tessivane: PSX_EXIT_AFTER_MS reached, exiting\norigin=exit_after_ms\n"), std::string::npos);
  // None of these values may arm the timer. The 30 ticks of at least 10 ms each run through to
  // status 7, which a timer exit (status 0) could not give, and the variable is not mentioned in
  // the output.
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
    // What the scripted session answers: whether a play or a record request succeeds, and how the
    // session ended (1 in sync, 2 diverged, 3 stopped).
    int play_ok, record_ok, result;
    // Whether the recording exists on disk. The fake writes no file itself, so a successful
    // recording needs one made here.
    bool make_file;
    int status;
    const char* origin;  // null: the run goes on
  };
  // The statuses tell the failures apart: 3 for a divergence, 4 for a replay not played or stopped
  // early, 5 for a recording not started or whose file is missing. Only the exact text "1" asks
  // for the exit: with "true" or "11" the run goes on, even after a failure or a divergence.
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
      // The origin alone doesn't show when the run ended; the missing "ran 12" shows that it ended
      // within the loop.
      EXPECT_EQ(r.out.find("ran 12"), std::string::npos) << c.name;
    } else {
      // With no exit expected, status 0 comes from the normal end, so the proof is that all 12
      // VBlanks returned.
      EXPECT_NE(r.out.find("ran 12"), std::string::npos) << c.name;
    }
  }
}

TEST(ReplayRunControl, ScriptedRecordingStopsAfterItsFrames) {
  // Stopped after three recorded frames, the run ends on the next VBlank with the file present.
  const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "0"},
                                             {"PSX_REPLAY_RECORD_FRAMES", "3"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}),
                                     12, [] {
                                       // At 0 the fake does not end the session by itself (the
                                       // seed case records 40 words this way), so the stop has to
                                       // come from PSX_REPLAY_RECORD_FRAMES.
                                       g_session_fake.frames = 0;
                                       std::ofstream("out.psxrpl") << "x";
                                       // Run control ends the process inside the loop, so the
                                       // counts can only be printed from an exit handler.
                                       std::atexit([] {
                                         std::printf("words=%zu calls=%zu last=%s\n", g_session_fake.words.size(),
                                                     g_session_fake.calls.size(), g_session_fake.calls.back().c_str());
                                       });
                                     });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Three words are the three frames asked for. Two calls are one start and one stop, so the stop
  // was not repeated before the exit.
  EXPECT_NE(r.out.find("words=3 calls=2 last=toggle_record"), std::string::npos) << r.out;
  // A normal end would give status 0 as well; the origin shows that run control ended the run.
  EXPECT_NE(r.out.find("origin=replay_end"), std::string::npos);
}

TEST(ReplayRunControl, TestInputWordsForASeed) {
  const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "0"},
                                             {"PSX_REPLAY_TEST_INPUT_SEED", "12345"}}),
                                     40, [] {
                                       g_session_fake.frames = 0;
                                       // This handler runs after "ran 40" is printed and before
                                       // print_origin, so the words stand between those two lines.
                                       std::atexit([] {
                                         for (const uint16_t w : g_session_fake.words) std::printf("%04x ", w);
                                         std::printf("\n");
                                       });
                                     });
  ASSERT_EQ(r.exit_code, 0);
  // Skips the 7 characters of "ran 40" and its newline, to start at the first word.
  std::istringstream in(r.out.substr(r.out.find("ran 40\n") + 7));
  std::vector<unsigned> words;
  // Reading stops by itself at the "origin=" line, because 'o' is not a hex digit.
  for (unsigned w; in >> std::hex >> w;) words.push_back(w);
  ASSERT_EQ(words.size(), 40u) << r.out;
  // Recomputes the expected words on its own, so a change to the generator, its constants or its
  // bit choices fails here. Recordings made from one seed are comparable only while these stay the
  // same.
  uint32_t seed = 12345;
  int pressed = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    // A new draw every 8 frames, wrapping at 32 bits, so each choice is held for 8 VBlanks and 40
    // words take five draws. The first draw turns 12345 into 0x05391C44.
    if (i % 8 == 0) seed = seed * 1664525u + 1013904223u;
    unsigned want = 0xFFFF;
    // Bit 20 of the draw decides whether anything is pressed. In 0x05391C44 it is set; otherwise
    // the word stays 0xFFFF, no button down.
    if (seed & (1u << 20)) {
      const uint32_t b = seed >> 24;
      // Pressed buttons are 0 bits. The low two bits of b pick one of bits 12 to 15, and its bits
      // 4 and 5 pick one of bits 4 to 7. For b = 0x05 that clears bits 13 and 4, giving 0xDFEF.
      want = 0xFFFF & ~((1u << ((b & 3) + 12)) | (1u << (((b >> 4) & 3) + 4)));
      ++pressed;
    }
    EXPECT_EQ(words[i], want) << i;
  }
  // If no draw pressed a button, the comparison above would only have covered neutral words.
  EXPECT_GT(pressed, 0);
}

TEST(ReplayRunControl, FastReplayRestoresTheLatch) {
  // Zero frames: the body steps run control itself to look at the latch between calls, and its
  // exit status 1, 2 or 3 names the check that failed.
  const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_FAST", "1"}}), 0, [] {
    // The value that must be back once the replay has ended.
    g_manual_turbo_latched = 0;
    int word = -1;
    replay_run_control(&word);  // starts playing: fast forward latched
    if (g_manual_turbo_latched != 1 || word != 0xBEEF) std::exit(1);
    // Enough VBlanks for the fake's replay to run out and the session to go idle, which is when
    // the latch is given back.
    for (int i = 0; i < 4; ++i) replay_run_control(&word);
    if (g_manual_turbo_latched != 0 || g_session_fake.state != kReplayIdle) std::exit(2);
    if (g_replay_p1_buttons != 0xBEEF) std::exit(3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // "true" is not "1": no fast forward.
  const TvChildResult off = run_frames(env_of({{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_FAST", "true"}}), 1,
                                       [] { std::atexit([] { std::printf("latch=%d\n", g_manual_turbo_latched); }); });
  // Read at exit after a single VBlank, the same point at which the run above already had the
  // latch at 1.
  EXPECT_NE(off.out.find("latch=0"), std::string::npos) << off.out;
}

TEST(ReplayRunControl, PowerOnRecordingAndItsConditions) {
  // A replay to play wins over the power-on recording, but the run still counts as scripted.
  const TvChildResult both = run_frames(env_of({{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_RECORD_BOOT", "1"}}), 2, [] {
    std::atexit([] {
      // The first call shows which of the two requests reached the session; a power-on recording
      // started first would stand here instead.
      std::printf("scripted=%d calls=%s\n", g_replay_scripted_record, g_session_fake.calls.front().c_str());
    });
  });
  EXPECT_NE(both.out.find("scripted=1 calls=play in.psxrpl"), std::string::npos) << both.out;
  // Alone it records from power-on into ./replays.
  const TvChildResult boot = run_frames(env_of({{"PSX_REPLAY_RECORD_BOOT", "1"}}), 2, [] {
    g_session_fake.frames = 0;
    std::atexit([] { std::printf("call=%s\n", g_session_fake.calls.front().c_str()); });
  });
  // Matched as a prefix, so whatever follows "replay" in the generated name is left open.
  EXPECT_NE(boot.out.find("call=record_power_on ./replays/replay"), std::string::npos) << boot.out;
}

TEST(ReplayRunControl, FrameTimesFile) {
  // A run that ends before its second VBlank writes the header alone; each later VBlank adds a line.
  for (const int frames : {1, 3}) {
    // mkstemp overwrites the X's, so the array is writable and is set up afresh for each pass. The
    // file lies outside the run's own folder, which is gone by the time it is read.
    char path[] = "/tmp/tv_frame_times_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed: the child gets it through the environment and opens the file
    // itself.
    close(fd);
    const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_FRAME_TIMES", path}}), frames);
    EXPECT_EQ(r.exit_code, 0);
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    // The header plus one line for each VBlank after the first: 1 frame gives 1 line, 3 frames
    // give 3. It has to be an ASSERT, because the lines are indexed below.
    ASSERT_EQ(lines.size(), size_t(frames)) << frames;
    EXPECT_EQ(lines[0], "vblank,us,state,cycles,pal");
    if (frames == 3) {
      // lines[2] is the second data line, so its "1," shows that the first column counts from 0.
      EXPECT_EQ(lines[2].rfind("1,", 0), 0u) << lines[2];
    }
    std::remove(path);
  }
}

namespace {

// A pad script of three lines: sticks moving and the Analog button on the second.
void write_pad_script() {
  // Each line holds the button word, the four stick bytes and two optional fields, the last being
  // the Analog button. The comment line takes up no frame.
  std::ofstream("pad.script") << "0xFFFE 10 20 30 40\n0xFFFD 50 60 70 80 1 1\n# held\n0xFFFB 90 100 110 120 0 0\n";
}

// Gives a pad as one line of text, so that whole sequences compare as strings: buttons 0x1234,
// sticks 1 2 3 4 and Analog 1 give "1234 1 2 3 4 1".
std::string pad_text(const ReplayPad& p) {
  char s[64];
  std::snprintf(s, sizeof s, "%04x %u %u %u %u %u", p.buttons, p.sticks[0], p.sticks[1], p.sticks[2], p.sticks[3],
                p.analog);
  return s;
}

}  // namespace

TEST(ReplayRunControl, ScriptedPadSticksAndAnalogAreRecordedAndReplayed) {
  const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_RECORD_FILE", "out.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "0"}}), 0, [] {
    write_pad_script();
    std::string error;
    if (!host_pad_script_load("pad.script", &error)) std::exit(1);
    g_session_fake.frames = 0;
    // Four frames for a script of three lines, so the fourth must repeat the last line.
    for (int i = 0; i < 4; ++i) {
      // Moves the script on to this frame's line; it has to come before run control, which hands
      // that pad to the session.
      host_pad_script_begin_frame();
      int word = -1;
      replay_run_control(&word);
    }
    for (const ReplayPad& p : g_session_fake.pads) std::printf("rec %s\n", pad_text(p).c_str());
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("rec fffe 10 20 30 40 0\nrec fffd 50 60 70 80 1\nrec fffb 90 100 110 120 0\n"
                       "rec fffb 90 100 110 120 0\n"),
            std::string::npos) << r.out;

  // Playing, the replayed pad's sticks and Analog button reach the pad port.
  const TvChildResult play = run_frames(env_of({{"PSX_REPLAY_FILE", "in.psxrpl"}}), 0, [] {
    g_session_fake.play_pad = {0xFFEF, {1, 2, 3, 4}, 1};
    int word = -1;
    replay_run_control(&word);
    // Run control only takes the pad out of the replay; this call passes it on to the port, so the
    // port is read after it.
    apply_replay_p1_to_sio();
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    // The Analog button goes to the port's mode button (kept only under a pad model that has one).
    std::printf("word=%04x port=%04x %u %u %u %u %d\n", unsigned(word), sio_get_pad_buttons_slot(0) & 0xFFFF,
                sticks[0], sticks[1], sticks[2], sticks[3], g_replay_p1_analog);
  });
  EXPECT_NE(play.out.find("word=ffef port=ffef 1 2 3 4 1\n"), std::string::npos) << play.out;
}

TEST(ReplayRunControl, PowerOnRecordingIntoANamedFile) {
  const TvChildResult r = run_frames(env_of({{"PSX_REPLAY_RECORD_BOOT", "1"}, {"PSX_REPLAY_RECORD_FRAMES", "2"},
                                             {"PSX_REPLAY_EXIT_AT_END", "1"}}),
                                     6, [] {
                                       // Replaces the generated name under ./replays; the handler
                                       // below also checks that the folder was not created.
                                       g_replay_record_boot_file = "named.psxrpl";
                                       g_session_fake.frames = 0;
                                       std::ofstream("named.psxrpl") << "x";
                                       std::atexit([] {
                                         std::printf("call=%s replays=%d\n", g_session_fake.calls.front().c_str(),
                                                     int(access("replays", F_OK) == 0));
                                       });
                                     });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("call=record_power_on named.psxrpl replays=0\n"), std::string::npos) << r.out;
  // The status would be 0 at a normal end too, so the origin is what proves the stop after two
  // frames.
  EXPECT_NE(r.out.find("origin=replay_end"), std::string::npos) << r.out;
}

TEST(ReplayRunControl, EndHookRunsBeforeTheExitAndSetsItsStatus) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    int play_ok, result;
    // The hook's line followed directly by the origin line, so the hook must have run before the
    // exit handlers.
    const char* line;
    // The status the hook returns, and so the one the process must end with. In the last row the
    // hook is handed 0 and answers 9.
    int status;
  };
  const std::vector<Case> cases = {
      {{{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}, 1, kReplayDiverged,
       "summary origin=replay_end status=3\norigin=replay_end\n", 3},
      {{{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}, 0, kReplayInSync,
       "summary origin=replay_not_played status=4\norigin=replay_not_played\n", 4},
      {{{"PSX_REPLAY_FILE", "in.psxrpl"}, {"PSX_REPLAY_EXIT_AT_END", "1"}}, 1, kReplayInSync,
       "summary origin=replay_end status=0\norigin=replay_end\n", 9},  // the hook's own status wins
  };
  for (const Case& c : cases) {
    const TvChildResult r = run_frames(env_of(c.env), 12, [&] {
      g_session_fake.play_ok = c.play_ok;
      g_session_fake.result = c.result;
      // The hook lambda captures nothing, so it can reach the case's status only through a static.
      static int s_status;
      s_status = c.status;
      replay_run_set_end_hook([](const char* origin, int status) {
        std::printf("summary origin=%s status=%d\n", origin, status);
        std::fflush(stdout);
        return s_status;
      });
    });
    EXPECT_EQ(r.exit_code, c.status) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

TEST(ReplayRunControl, PadIsNeutralWhileTheAnchorIsSavedOrLoaded) {
  // Recording and playing must pass the same checks, since both spend VBlanks on the anchor first.
  for (const char* var : {"PSX_REPLAY_RECORD_FILE", "PSX_REPLAY_FILE"}) {
    const TvChildResult r = run_frames(env_of({{var, "x.psxrpl"}, {"PSX_REPLAY_RECORD_AT", "0"}}), 0, [] {
      g_headless = 1;
      g_session_fake.anchor_frames = 2;
      g_session_fake.frames = 0;
      g_session_fake.play_pad = {0xFFEF, {0x80, 0x80, 0x80, 0x80}, 0};
      for (int i = 0; i < 4; ++i) {
        // Set anew before each VBlank, so a port that reads ffff was made neutral by this VBlank
        // and not by an earlier one.
        sio_set_pad_state_slot(0, 0x5555);
        int word = 0x1234;  // the frame's own pad
        vblank_offline_input(&word);
        std::printf("state=%d neutral=%d port=%04x\n", g_session_fake.state, int(g_replay_p1_neutral),
                    sio_get_pad_buttons_slot(0) & 0xFFFF);
      }
      for (const ReplayPad& p : g_session_fake.pads) std::printf("in %s\n", pad_text(p).c_str());
    });
    EXPECT_EQ(r.exit_code, 0) << var << r.out;
    // Two anchor VBlanks hand the session and the port a neutral pad; then the frame's own or the replay's.
    EXPECT_NE(r.out.find("neutral=1 port=ffff\n"), std::string::npos) << var << r.out;
    // The third pad is 0x1234 in both runs: even while playing, the session is handed the frame's
    // own pad once the anchor is done.
    EXPECT_NE(r.out.find("in ffff 128 128 128 128 0\nin ffff 128 128 128 128 0\nin 1234 128 128 128 128 0\n"),
              std::string::npos) << var << r.out;
    size_t neutral = 0;
    for (size_t at = 0; (at = r.out.find("neutral=1", at)) != std::string::npos; ++at) ++neutral;
    // The search above would pass with one neutral frame or with four; the count ties them to the
    // two anchor VBlanks.
    EXPECT_EQ(neutral, 2u) << var << r.out;
  }
}

TEST(ScriptedPad, ReadsLinesAndRefusesBadOnes) {
  const TvTempDir dir("tv_pad_script");
  const std::string file = dir.file("pad.script");
  struct Case {
    const char* text;
    const char* error;  // null: accepted
  };
  // A line is refused for one or three sticks, a button word above 16 bits, a stick above 255, an
  // Analog field above 1, a surplus number or text that is no number. The error counts file lines
  // from 1.
  const Case cases[] = {
      {"0xFFFF\n\n# only a comment\n0x1234 1 2 3 4 3 1  # trailing comment\n", nullptr},
      {"0xFFFF 1\n", ":1: bad pad line"},
      {"0xFFFF\n0xFFFF 1 2 3\n", ":2: bad pad line"},
      {"0x10000\n", ":1: bad pad line"},
      {"0xFFFF 1 2 3 256\n", ":1: bad pad line"},
      {"0xFFFF 1 2 3 4 4\n", ":1: bad pad line"},
      {"0xFFFF 1 2 3 4 0 2\n", ":1: bad pad line"},
      {"0xFFFF 1 2 3 4 0 1 9\n", ":1: bad pad line"},
      {"zz\n", ":1: bad pad line"},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load below reads it.
    std::ofstream(file) << c.text;
    // These cases share one process. Without the reset, a script left by an earlier case could
    // still be active after a refused load.
    host_pad_script_reset();
    std::string error;
    const bool ok = host_pad_script_load(file.c_str(), &error);
    EXPECT_EQ(ok, c.error == nullptr) << c.text << error;
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << error;
      EXPECT_FALSE(host_pad_script_active());
    }
  }
  // The accepted script: its two lines, the last one held.
  std::ofstream(file) << cases[0].text;
  std::string error;
  ASSERT_TRUE(host_pad_script_load(file.c_str(), &error));
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    host_pad_script_begin_frame();
    ReplayPad p{};
    ASSERT_TRUE(host_pad_script_pad(&p));
    seen += pad_text(p) + "\n";
  }
  // A line with buttons only gets centred sticks (128) and Analog off. Blank and comment lines
  // take no frame, so 0x1234 comes second and is then held.
  EXPECT_EQ(seen, "ffff 128 128 128 128 0\n1234 1 2 3 4 1\n1234 1 2 3 4 1\n");
  host_pad_script_reset();
  // Without a script the answer is false, and the null output pointer is accepted.
  EXPECT_FALSE(host_pad_script_pad(nullptr));
  std::string missing;
  EXPECT_FALSE(host_pad_script_load(dir.file("none").c_str(), &missing));
  EXPECT_NE(missing.find(": cannot open"), std::string::npos);
}
