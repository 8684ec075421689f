// The disc tray over a recording drive, rewind and online-play fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlay/psx_disc_tray.h"

namespace {
// A fake drive, rewind history and slot panel stand under the real disc tray, and all of them read
// or record in this one global. A test sets the roster, the mounted disc and the failure mode,
// sends a request through cycle or the automatic poll, then checks the result code, the counters,
// the host hook's calls and the newest log event. Resetting the global alone is not enough between
// cases: the tray keeps session state of its own, so SetUp resets that too.
struct Drive {
  int roster = 2, selected = 1, open_fails = 0, fail_lands_on = 0, reinserts = 0, rewind_drops = 0, slot_notes = 0;
  bool netplay = false;
  std::vector<std::string> hook;
} g;
}  // namespace

int cdrom_disc_roster_count() { return g.roster; }
int cdrom_disc_selected() { return g.selected; }
const char* cdrom_disc_roster_path(int disc) { return disc == 1 ? "/d/one.cue" : disc == 2 ? "/d/two.chd" : nullptr; }
// With open_fails set the call fails and the mounted disc stays, unless fail_lands_on is nonzero:
// then that disc ends up mounted although the result is still 0.
int cdrom_disc_select(int disc) {
  if (g.open_fails) {
    if (g.fail_lands_on) g.selected = g.fail_lands_on;
    return 0;
  }
  g.selected = disc;
  return 1;
}
void debug_force_cd_reinsert() { ++g.reinserts; }
int psx_netplay_active() { return g.netplay; }
// The fixed 7 lets a test see that the event's rewind_dropped is this return value.
int psx_rewind_discard_history() { return ++g.rewind_drops, 7; }
void psx_savestate_menu_note_slots_changed() { ++g.slot_notes; }
uint64_t psx_get_cycle_count() { return 1234; }

namespace {

void hook(void*, int32_t disc, const char* path) { g.hook.push_back(std::to_string(disc) + " " + path); }

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Drive{};
    psx_disc_tray_set_host_hook(hook, nullptr);
    psx_disc_tray_reset_session();
  }
  // The log returns the count of events so far, and the newest sits at (total - 1) & 31: a total
  // of 33 gives index 0. At least one event must have been logged.
  static PsxDiscTrayEvent last() {
    const PsxDiscTrayEvent* ring = nullptr;
    const uint64_t total = psx_disc_tray_log(&ring);
    return ring[(total - 1) & 31];
  }
};

TEST_F(Tray, RequestsAndTheirResults) {
  struct Case {
    const char* what;
    int roster, selected;
    bool netplay, fails;
    uint32_t disc;
    int result, from, to, drops, hooks;
  } cases[] = {
      {"other disc", 2, 1, false, false, 2, PSX_TRAY_OK, 1, 2, 1, 1},
      {"same disc keeps rewind", 1, 1, false, false, 1, PSX_TRAY_OK, 1, 1, 0, 0},
      {"out of range", 2, 1, false, false, 3, PSX_TRAY_OUT_OF_RANGE, 1, 1, 0, 0},
      {"online", 2, 1, true, false, 2, PSX_TRAY_NETPLAY, 1, 1, 0, 0},
      {"no roster", 0, 0, false, false, 1, PSX_TRAY_NO_ROSTER, 0, 0, 0, 0},
      {"no roster reinsert", 0, 0, false, false, 0, PSX_TRAY_OK, 0, 0, 0, 0},
      {"failed switch, same disc mounted", 2, 1, false, true, 2, PSX_TRAY_OPEN_FAILED, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    // Each row starts from fresh counters and a fresh tray session, so drops and hooks are counts
    // for that row's single request.
    SetUp();
    g.roster = c.roster, g.selected = c.selected, g.netplay = c.netplay, g.open_fails = c.fails;
    EXPECT_EQ(psx_disc_tray_cycle(c.disc, PSX_TRAY_FROM_MENU), c.result) << c.what;
    const PsxDiscTrayEvent e = last();
    EXPECT_EQ(e.from, c.from) << c.what;
    EXPECT_EQ(e.to, c.to) << c.what;
    EXPECT_EQ(e.requested, int(c.disc)) << c.what;
    EXPECT_EQ(e.origin, uint32_t(PSX_TRAY_FROM_MENU)) << c.what;
    EXPECT_EQ(e.cycle, 1234u) << c.what;
    EXPECT_EQ(g.rewind_drops, c.drops) << c.what;
    EXPECT_EQ(e.rewind_dropped, c.drops ? 7 : 0) << c.what;
    EXPECT_EQ(int(g.hook.size()), c.hooks) << c.what;
  }
}

TEST_F(Tray, FailedSwitchThatLeftAnotherDiscDropsTheRewindHistory) {
  // 0 leaves disc 1 mounted, so the history still fits and is kept. Below, the failed switch ends
  // on disc 2: the history is dropped once, yet the hook stays silent because the request failed.
  g.open_fails = 1, g.fail_lands_on = 0;
  EXPECT_EQ(psx_disc_tray_cycle(2, PSX_TRAY_FROM_MENU), PSX_TRAY_OPEN_FAILED);
  EXPECT_EQ(g.rewind_drops, 0);
  g.fail_lands_on = 2;
  EXPECT_EQ(psx_disc_tray_cycle(2, PSX_TRAY_FROM_MENU), PSX_TRAY_OPEN_FAILED);
  EXPECT_EQ(g.rewind_drops, 1);
  EXPECT_TRUE(g.hook.empty());
}

TEST_F(Tray, HookGetsTheNewDiscAndItsPath) {
  psx_disc_tray_cycle(2, PSX_TRAY_FROM_HOTKEY_REINSERT);
  EXPECT_EQ(g.hook, (std::vector<std::string>{"2 /d/two.chd"}));
  EXPECT_EQ(g.slot_notes, 1);
}

TEST_F(Tray, AutoPollTriesOncePerEpisodeDisc) {
  g.open_fails = 1;
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1);  // not wanted
  EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);  // already mounted
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_TRAY_OPEN_FAILED);
  // The failed try is remembered, so polling again for the same disc does not reopen it each time.
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);
  EXPECT_EQ(last().origin, uint32_t(PSX_TRAY_FROM_AUTO));
  EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), PSX_TRAY_OUT_OF_RANGE);  // another disc re-arms
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_TRAY_OPEN_FAILED);
  psx_disc_tray_reset_session();
  EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1);
}

TEST_F(Tray, LogKeepsTheLast32Events) {
  const PsxDiscTrayEvent* ring = nullptr;
  const uint64_t before = psx_disc_tray_log(&ring);
  // Disc 9 is outside the roster of two, but refused requests are logged too. Forty of them
  // overrun the 32 places.
  for (int i = 0; i < 40; ++i) psx_disc_tray_cycle(9, PSX_TRAY_FROM_DEBUG_SELECT);
  const uint64_t total = psx_disc_tray_log(&ring);
  EXPECT_EQ(total, before + 40);
  // An event's seq is its position in the whole log: with a total of 40, the ring holds 8 to 39,
  // and 32 is at index 0.
  for (uint64_t seq = total - 32; seq < total; ++seq) EXPECT_EQ(ring[seq & 31].seq, seq);
}

TEST(TrayNames, ResultsAndOrigins) {
  EXPECT_STREQ(psx_disc_tray_result_name(4), "open_failed");
  EXPECT_STREQ(psx_disc_tray_result_name(5), "unknown");
  EXPECT_STREQ(psx_disc_tray_origin_name(0), "unknown");
  EXPECT_STREQ(psx_disc_tray_origin_name(6), "auto");
  EXPECT_STREQ(psx_disc_tray_origin_name(7), "unknown");
}

}  // namespace
