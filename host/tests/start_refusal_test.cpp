/*
 * Covers when a start counts as interactive, and what a refused start prints, records and shows.
 * Each case runs in a child process, because the code reads globals and the environment that would
 * otherwise leak into the next case. Answers come back through the exit code and the captured
 * output.
 */
#include "host/start_refusal.h"

#include <gtest/gtest.h>

#include "host/tests/fakes/startup_fakes.h"
#include "testing/child_process.h"

namespace {

TEST(StartRefusal, InteractiveStartTruthTable) {
  struct Case {
    int headless, hidden;
    bool forced, skipped, setting;
    bool no_launcher_env;  // PSX_NO_LAUNCHER set, empty
    bool interactive;
  };
  // Headless or a hidden window rules out an interactive start even when the launcher is forced.
  // Otherwise forcing wins over the skip flag, the setting and the environment variable, and
  // without it any one of those three is enough to say no.
  const Case cases[] = {
      {0, 0, false, false, false, false, true},  {0, 0, false, false, true, false, false},
      {0, 0, false, false, false, true, false},  {0, 0, true, false, true, true, true},
      {1, 0, true, false, false, false, false},  {0, 1, true, false, false, false, false},
      {0, 0, false, true, false, false, false},  {0, 0, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    TvChildEnv env;
    // Being set is what counts, even with an empty value. The other rows unset it so that the
    // caller's own environment cannot change the answer.
    if (c.no_launcher_env) env.set.push_back({"PSX_NO_LAUNCHER", ""});
    else env.unset.push_back("PSX_NO_LAUNCHER");
    const TvChildResult r = tv_run_in_child(env, [&] {
      g_headless = c.headless;
      g_hidden_window = c.hidden;
      // Neither answer is 0 or 1, so an ordinary success or failure exit cannot pass for one.
      return start_is_interactive(c.forced, c.skipped, c.setting) ? 10 : 20;
    });
    EXPECT_EQ(r.exit_code, c.interactive ? 10 : 20)
        << c.headless << c.hidden << c.forced << c.skipped << c.setting << c.no_launcher_env;
  }
}

TEST(StartRefusal, RefusalsAndWarnings) {
  struct Case {
    const char* what;
    bool interactive;
    int headless;
    bool warn_first;
    int boxes;
    std::string recorded;
  };
  const Case cases[] = {
      {"interactive", true, 0, false, 1, "wrong_disc / Disc verification failed / Wrong disc."},
      {"not interactive", false, 0, false, 0, "wrong_disc / Disc verification failed / Wrong disc."},
      {"headless", true, 1, false, 0, "wrong_disc / Disc verification failed / Wrong disc."},
      // The warning's own box is the only one; its texts explain the refusal.
      {"warning first", true, 0, true, 1, "wrong_disc / Disc is not the game / Serial SLUS_999.99 found."},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      s_start_interactive = c.interactive;
      g_headless = c.headless;
      // Taken before the warning, so refuse_start can tell from the moved sequence number that the
      // player has already been given a message. It then adds no second box and records the
      // warning's title and text, but keeps its own reason code.
      const uint32_t seq = s_player_message_seq;
      if (c.warn_first) launcher_warning("Disc is not the game", "Serial SLUS_999.99 found.");
      const int status = refuse_start("wrong_disc", "Disc verification failed", "Wrong disc.", seq);
      std::printf("boxes=%d\n", startup_fakes().boxes);
      startup_fakes_dump();
      return status;
    });
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_NE(r.out.find("boxes=" + std::to_string(c.boxes) + "\n"), std::string::npos) << c.what << r.out;
    EXPECT_NE(r.out.find("@@ refusal " + c.recorded + "\n"), std::string::npos) << c.what << r.out;
    EXPECT_NE(r.out.find("@@ exit_origin start_refused\n"), std::string::npos) << c.what;
    EXPECT_NE(r.err.find("tessivane: start refused (wrong_disc)\n"), std::string::npos) << c.what;
    if (c.warn_first) {
      // Searching backwards from position 0 can match only at the start, so the warning must be
      // the first thing printed.
      EXPECT_EQ(r.err.rfind("Disc is not the game: Serial SLUS_999.99 found.\n", 0), 0u) << r.err;
    }
  }
  // A headless warning prints but shows no box.
  const TvChildResult r = tv_run_in_child({}, [] {
    g_hidden_window = 1;
    launcher_warning("T", "text");
    // Packs two results into one exit code: no boxes and one message give 1, while a box would
    // give 11.
    return startup_fakes().boxes * 10 + static_cast<int>(s_player_message_seq);
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "T: text\n");
}

}  // namespace
