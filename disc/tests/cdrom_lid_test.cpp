// The lid and the disc roster: disc swaps with their lid-open interrupt and shell bit, roster
// selection, route tray and disc events and the temporary mount of a save-state restore.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_port.h"
#include "disc/tests/cdrom_machine.h"
#include "disc/tests/disc_test_util.h"

namespace {

using namespace cdrom_test;

struct TwoDiscs {
  disc_test::TempDir dir;
  std::string first, second;
};

const TwoDiscs& discs() {
  static TwoDiscs* d = [] {
    auto* x = new TwoDiscs;
    x->first = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(0)), x->dir, "one").cue;
    mkdisc::DiscLayout two = disc_test::standard_spec(0);
    two.volume_id = "SECOND";
    x->second = disc_test::write_all_forms(disc_test::build(two), x->dir, "two").cue;
    return x;
  }();
  return *d;
}

// The volume identifier of the mounted disc, read by the guest: Setloc 16, ReadN, one sector by DMA.
std::string read_volume_id() {
  read_first_sector_at_16(0x80);
  std::string id;
  for (int i = 0; i < 48; ++i) {
    const uint8_t b = rd(2);
    if (i >= 40) id += static_cast<char>(b);
  }
  exchange(0x09);
  second_response();
  return id.substr(0, id.find(' '));
}

// The scope the drive last told the layers above of (-1: none since the set-up).
int s_scope = -1;
const DiscPort kScopeNotes = [] {
  DiscPort t = disc_port_idle();
  t.disc_scope_changed = [](int scope) { s_scope = scope; };
  return t;
}();

class CdromLid : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_port_install(&kScopeNotes);
    s_scope = -1;
    fresh_machine(discs().first.c_str());
    const char* roster[] = {discs().first.c_str(), discs().second.c_str()};
    cdrom_disc_roster_set(roster, 2, 1);
    cdrom_disc_scope_tokens_set(nullptr, 0);
  }
  void TearDown() override { disc_port_install(nullptr); }
};

// A swap: INT5 [0x11, 0x08], the shell bit while open and once more after the close, then the second
// disc's data.
TEST_F(CdromLid, DiscSwap) {
  EXPECT_EQ(read_volume_id(), "VARNOCK");
  ASSERT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(s_scope, 2);
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
  ack();
  EXPECT_FALSE(cdrom_has_disc());
  EXPECT_EQ(exchange(0x01).bytes, std::vector<uint8_t>{0x11});
  run(kCdLidCycleOpen);
  EXPECT_TRUE(cdrom_has_disc());
  EXPECT_EQ(exchange(0x01).bytes, std::vector<uint8_t>{0x12});  // the shell bit once more
  EXPECT_EQ(exchange(0x01).bytes, std::vector<uint8_t>{0x02});
  EXPECT_EQ(read_volume_id(), "SECOND");
}

// The lid-open interrupt waits for an unacknowledged one; the lid does not close before it.
TEST_F(CdromLid, ReinsertWaitsForAcknowledge) {
  command(0x01);
  ASSERT_GE(wait_line(), 0);
  debug_force_cd_reinsert();
  run(kCdLidCycleOpen + 1000);
  EXPECT_EQ(g_cd.lid_open, 1);
  EXPECT_EQ(flag(), 3);
  ack();
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
  ack();
  run(10000);
  EXPECT_EQ(g_cd.lid_open, 0);
}

// Failed opens change nothing: the old disc stays mounted and keeps reading.
TEST_F(CdromLid, FailedOpensChangeNothing) {
  exchange(0x0E, {0x80});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  EXPECT_EQ(cdrom_replace_disc("/nonexistent/disc.cue"), 0);
  EXPECT_EQ(cdrom_replace_disc(""), 0);
  const char* roster[] = {"/nonexistent/a.cue", discs().second.c_str()};
  cdrom_disc_roster_set(roster, 2, 2);
  EXPECT_EQ(cdrom_disc_select(1), 0);
  EXPECT_EQ(cdrom_disc_select(3), 0);
  EXPECT_EQ(g_cd.reading, 1);
  EXPECT_EQ(g_cd.lid_open, 0);
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 1);
}

// A missing or too long path keeps its place as an empty entry: entry n and token n stay paired.
TEST_F(CdromLid, RosterKeepsPositions) {
  const std::string long_path(2000, 'x');
  const char* roster[] = {discs().first.c_str(), long_path.c_str(), discs().second.c_str()};
  cdrom_disc_roster_set(roster, 3, 2);
  EXPECT_EQ(cdrom_disc_roster_count(), 3);
  EXPECT_EQ(cdrom_disc_selected(), 0);
  EXPECT_EQ(cdrom_disc_roster_path(2), nullptr);
  EXPECT_EQ(cdrom_disc_roster_path(4), nullptr);
  const int tokens[] = {11, 12, 13};
  cdrom_disc_scope_tokens_set(tokens, 3);
  EXPECT_EQ(cdrom_disc_select(2), 0);
  EXPECT_EQ(cdrom_disc_select(3), 1);
  EXPECT_EQ(s_scope, 13);
}

TEST_F(CdromLid, RouteEvents) {
  char error[64];
  struct Case {
    uint8_t type;
    const char* path;
    int ok;
    const char* message;
  };
  const std::string second = discs().second;
  const Case cases[] = {
      {3, nullptr, 0, "tray close failed"},          // lid closed
      {4, second.c_str(), 0, "disc select failed"},  // lid closed
      {5, nullptr, 0, "unsupported route event"},
      {4, nullptr, 0, "unsupported route event"},
      {2, nullptr, 1, ""},
      {2, nullptr, 0, "tray open failed"},  // already open
      {4, second.c_str(), 1, ""},
      {3, nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    std::strcpy(error, "");
    EXPECT_EQ(cdrom_route_apply_event(c.type, c.path, error, sizeof error), c.ok) << int(c.type);
    EXPECT_STREQ(error, c.message) << int(c.type);
  }
  CdromRouteState st{};
  cdrom_route_observe(&st);
  EXPECT_EQ(st.tray_open, 0);
  EXPECT_EQ(st.media_ready, 1);
  EXPECT_EQ(st.sector_count, cdrom_mounted_sector_count());
  EXPECT_GT(st.sector_count, 0);
  // The tray open raised INT5 [0x11, 0x08]; the guest sees the new disc after the close.
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
  ack();
  EXPECT_EQ(exchange(0x01).bytes, std::vector<uint8_t>{0x12});
  EXPECT_EQ(read_volume_id(), "SECOND");

  cdrom_route_tray_open();
  ASSERT_EQ(cdrom_route_disc_select(discs().first.c_str()), 1);
  fresh_machine("/nonexistent/disc.cue");
  EXPECT_EQ(cdrom_route_apply_event(2, nullptr, nullptr, 0), 1);
  std::strcpy(error, "");
  EXPECT_EQ(cdrom_route_apply_event(3, nullptr, error, 6), 0);  // no image; message truncated
  EXPECT_STREQ(error, "tray ");
}

TEST_F(CdromLid, RestoreMount) {
  ASSERT_EQ(cdrom_restore_mount_begin(discs().second.c_str()), 1);
  EXPECT_EQ(cdrom_restore_mount_begin(discs().first.c_str()), 0);  // one at a time
  EXPECT_EQ(g_cd.lid_open, 0);
  cdrom_restore_mount_end(0);
  EXPECT_EQ(read_volume_id(), "VARNOCK");
  ASSERT_EQ(cdrom_restore_mount_begin(discs().second.c_str()), 1);
  cdrom_restore_mount_end(1);
  cdrom_restore_mount_end(1);  // nothing open: no effect
  EXPECT_EQ(read_volume_id(), "SECOND");
  EXPECT_EQ(cdrom_restore_mount_begin(""), 0);
}

}  // namespace
