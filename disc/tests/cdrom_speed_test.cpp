// Load speed controls, resident reads and the diagnostic readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/tests/cdrom_machine.h"
#include "disc/tests/disc_test_util.h"
#include "disc/turbo_loads_gate.h"
#include "testing/child_process.h"

namespace {

using namespace cdrom_test;

// One image in two forms: the cue is mounted in the machine, and the iso bytes serve as the
// reference the delivered sectors are compared with.
struct SpeedDisc {
  disc_test::TempDir dir;
  std::string cue;
  std::vector<uint8_t> iso;
};

const SpeedDisc& sdisc() {
  // Built on first use and never freed, so the directory and the pointers from user() stay valid
  // for the whole process.
  static SpeedDisc* d = [] {
    auto* x = new SpeedDisc;
    const disc_test::DiscForms f = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(0)), x->dir, "sp");
    x->cue = f.cue;
    x->iso = disc_test::read_bytes(f.iso);
    return x;
  }();
  return *d;
}

// The iso form holds 2,048 bytes a sector, so LBA 16 starts at byte 32,768. The LBA is not
// range-checked.
const uint8_t* user(int lba) { return sdisc().iso.data() + 2048 * lba; }

// First in this file: the switch is read once a process and a child inherits what its parent read.
TEST(CdromSpeedEnv, PostLoadProbeLines) {
  const TvChildResult r = tv_run_in_child({{{"PSX_POST_LOAD_PROBE", "1"}}, {}}, [] {
    fresh_machine(sdisc().cue.c_str());
    // The pending command is planted directly in the drive state. Its 9,000 cycles lie above the
    // cap of 4,096, which is what makes the clamp line appear.
    g_cd.pending.cmd = 0x15;
    g_cd.pending.active = 1;
    g_cd.pending.due = psx_cycle_count + 9000;
    cdrom_accelerate_after_savestate();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "cdrom: savestate clamped pending cmd=0x15 delay 9000 -> 4096\n"
            "cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n");
}

class CdromSpeed : public ::testing::Test {
 protected:
  // The tests write into the global drive state, so each one starts from a new machine.
  void SetUp() override { fresh_machine(sdisc().cue.c_str()); }
};

TEST_F(CdromSpeed, InstantRateClamps) {
  const int cases[][2] = {{0, 1}, {-5, 1}, {1, 1}, {4096, 4096}, {5000, 4096}};
  for (const auto& c : cases) {
    cdrom_set_instant_rate(c[0]);
    EXPECT_EQ(cdrom_get_instant_rate(), c[1]);
  }
  // Unlike the instant rate, the speed setting has no lower clamp: zero and negative values come
  // back as given.
  cdrom_set_game_speed(0);
  cdrom_notify_game_started();
  EXPECT_EQ(cdrom_get_speed(), 0);
  cdrom_set_speed(-3);
  EXPECT_EQ(cdrom_get_speed(), -3);  // stored unchanged
}

std::string stats() {
  char buf[512];
  cdrom_warm_route_stats_json(buf, sizeof buf);
  return buf;
}

// A plain substring search: expectations that span several members also fix their order and
// spacing in the JSON.
bool has(const std::string& json, const std::string& member) { return json.find(member) != std::string::npos; }

// The matcher through guest Setlocs: arm, activate, repeat, advance, mismatch.
TEST_F(CdromSpeed, WarmRouteMatcher) {
  const int list[] = {2000, 3000};
  // LBA 1000 arms the route and the list holds the Setlocs expected after it. The rate of 9,000 is
  // over the limit and shows up as 4,096 in the statistics.
  cdrom_register_warm_route(1000, list, 2, 9000);
  auto setloc = [](int lba) {
    // Setloc takes an absolute BCD time, 150 sectors ahead of the LBA: LBA 1000 becomes 1150, or
    // 00:15:25.
    const int a = lba + 150;
    exchange(0x02, {cd_to_bcd(a / 4500), cd_to_bcd(a / 75 % 60), cd_to_bcd(a % 75)});
  };
  struct Step {
    int lba;
    const char* expect;
  };
  // The counters carry over from step to step, so the order matters. Repeating 2000 keeps the next
  // entry at 1, as a guest may seek twice to one place. LBA 4000 breaks an active route and 5000
  // one that is merely armed; both count as mismatches.
  const Step steps[] = {
      {1000, "\"armed\":1,\"active\":0"},
      {2000, "\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":1000,\"route_entries\":2,\"next_entry\":1,\"rate\":4096,\"matches\":1"},
      {2000, "\"next_entry\":1"},
      {3000, "\"next_entry\":2"},
      {4000, "\"active\":0,\"routes\":1,\"active_route\":-1,\"arm_lba\":1000,\"route_entries\":2,\"next_entry\":0,\"rate\":4096,\"matches\":1,\"mismatches\":1"},
      {1000, "\"armed\":1"},
      {5000, "\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,\"arm_lba\":1000,\"route_entries\":2,\"next_entry\":0,\"rate\":4096,\"matches\":1,\"mismatches\":2"},
  };
  for (const Step& s : steps) {
    setloc(s.lba);
    EXPECT_TRUE(has(stats(), s.expect)) << s.lba << ": " << stats();
  }
  const int big[65] = {};
  // One route is already registered, so twenty more would make 21; the table stops at 16. The list
  // of 65 entries does not raise the count either.
  for (int i = 0; i < 20; ++i) cdrom_register_warm_route(10 + i, list, 2, 5);
  cdrom_register_warm_route(7, big, 65, 5);
  EXPECT_TRUE(has(stats(), "\"routes\":16,")) << stats();
  cdrom_warm_route_set_enabled(0);
  EXPECT_TRUE(has(stats(), "\"enabled\":0")) << stats();
  // Eight bytes hold seven characters and the terminator, so the output is cut short but still
  // ends properly.
  char tiny[8];
  cdrom_warm_route_stats_json(tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "\"config");
}

// An active route paces data sectors at its rate and waits for the game without limit.
TEST_F(CdromSpeed, WarmRoutePaceAndHold) {
  const int list[] = {16};
  cdrom_register_warm_route(20, list, 1, 4096);
  exchange(0x0E, {0x80});
  // 00:02:20 is LBA 20 and arms the route; 00:02:16 is LBA 16, its single entry, and activates it
  // before the read starts.
  exchange(0x02, {0x00, 0x02, 0x20});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  ack();
  // The first wait includes the seek, so the pace is measured between the first and second
  // sectors.
  const int64_t gap = wait_line();
  EXPECT_LE(gap, 500 + 5000);
  run(10 * kP2);  // INT1 not acknowledged: the route holds the stream
  EXPECT_EQ(g_cd.pending_dataready, 0);
  EXPECT_TRUE(has(stats(), "\"consumer_waits\":")) << stats();
  // The member must be present and must not be zero, so both checks together prove that at least
  // one wait was counted.
  EXPECT_FALSE(has(stats(), "\"consumer_waits\":0,")) << stats();
}

// After a state load the drive's delays are cut to 4,096 cycles for 180 VBlanks.
TEST_F(CdromSpeed, PostLoadBoost) {
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  g_cd.pending.active = 1;
  // Both kinds of delay are covered: a planted command far in the future and the delay of the read
  // just started.
  g_cd.pending.due = psx_cycle_count + 1000000;
  cdrom_accelerate_after_savestate();
  EXPECT_EQ(g_cd.pending.due, psx_cycle_count + 4096);
  EXPECT_LE(g_cd.read_delay, 4096);
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
  for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
  // With the boost used up, a further VBlank must leave a long delay alone.
  g_cd.read_delay = 100000;
  cdrom_savestate_boost_vblank();
  EXPECT_EQ(g_cd.read_delay, 100000);
}

// 40 read frames of 60 engage; R = 6 keeps it six frames after the last activity.
TEST(TurboLoadsGate, EngageAndRelease) {
  TurboLoadsGate g;
  turbo_loads_gate_reset(&g);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 6), 0);
  EXPECT_EQ(turbo_loads_gate_step(&g, 1, 0, 6), 1);
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 40);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 6), 1) << i;
  // The seventh idle frame releases the gate and empties the window, so reads from the finished
  // load do not count towards the next one.
  EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 6), 0);
  EXPECT_EQ(g.window, 0u);
  // The first argument has to be set, and setting the second or the fourth alone is enough to
  // refuse.
  EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 0), 1);
  EXPECT_EQ(turbo_loads_gate_allowed(1, 1, 0, 0), 0);
  EXPECT_EQ(turbo_loads_gate_allowed(0, 0, 0, 0), 0);
  EXPECT_EQ(turbo_loads_gate_allowed(1, 0, 0, 1), 0);
}

// ---- Resident reads ----------------------------------------------------------------------------

void start_read_at(int lba, uint8_t mode) {
  // Returns after the read command's first answer, before a sector has been taken, which is the
  // state the resident shortcuts need. Mode bit 0x80 selects double speed.
  const int a = lba + 150;
  exchange(0x0E, {mode});
  exchange(0x02, {cd_to_bcd(a / 4500), cd_to_bcd(a / 75 % 60), cd_to_bcd(a % 75)});
  exchange(0x06);
}

// Counts its calls and reports success, so a test can tell whether a refused read still ran the
// copy.
int copy_ok(void* n) { return ++*static_cast<int*>(n), 1; }

TEST_F(CdromSpeed, ResidentCompleteRead) {
  start_read_at(16, 0xA0);
  int calls = 0;
  // Nine sectors from LBA 16 end at LBA 24, and the caller's bytes are compared with that last
  // sector. One flipped bit is enough for a refusal, which must leave the read running.
  std::vector<uint8_t> wrong(user(24), user(24) + 2048);
  wrong[5] ^= 1;
  EXPECT_EQ(cdrom_resident_complete_read(16, 9, wrong.data(), copy_ok, &calls), 0);
  // The data is right for this request, since 17 + 9 - 1 is 25, so the start position alone causes
  // the refusal.
  EXPECT_EQ(cdrom_resident_complete_read(17, 9, user(25), copy_ok, &calls), 0);  // not where the read is
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(g_cd.reading, 1);
  ASSERT_EQ(cdrom_resident_complete_read(16, 9, user(24), copy_ok, &calls), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(g_cd.reading, 0);
  EXPECT_EQ(g_cd.ring_write, 1);
  EXPECT_EQ(g_cd.ring_read, 1);
  // Mode bit 0x20 gives 2,340-byte sectors with 12 bytes ahead of the user data. The FIFO
  // therefore stands at 12 + 2,048 = 2,060, as if the guest had read the data of the last sector.
  EXPECT_EQ(g_cd.fifo.pos, 2060);
  EXPECT_EQ(g_cd.fifo.size, 2340);
  EXPECT_EQ(cd_read_lba(), 25);
  EXPECT_EQ(g_cd.last_sector_lba, 24);
  EXPECT_EQ(std::memcmp(g_cd.fifo.data + 12, user(24), 2048), 0);
  // Once the first sector arrived, the shortcut no longer applies.
  start_read_at(16, 0x80);
  ASSERT_GE(wait_line(), 0);
  ack();
  EXPECT_EQ(cdrom_resident_complete_read(16, 2, user(17), copy_ok, &calls), 0);
}

TEST_F(CdromSpeed, ResidentFeedSector) {
  start_read_at(16, 0x80);
  std::vector<uint8_t> wrong(user(16), user(16) + 2048);
  wrong[100] ^= 1;
  EXPECT_EQ(cdrom_resident_feed_sector(16, wrong.data()), 0);
  // These bytes do belong to LBA 17; the call fails because the read is at 16.
  EXPECT_EQ(cdrom_resident_feed_sector(17, user(17)), 0);
  const uint64_t before = psx_cycle_count;
  ASSERT_EQ(cdrom_resident_feed_sector(16, user(16)), 1);
  EXPECT_EQ(flag(), 1);
  // The interrupt is raised within the call and no guest time passes, while the next sector is
  // still a full double-speed period away.
  EXPECT_EQ(psx_cycle_count, before);
  EXPECT_EQ(cd_read_lba(), 17);
  EXPECT_EQ(g_cd.read_delay, kP2);
  ack();
  start_read_at(16, 0x00);  // single speed is never shortened
  EXPECT_EQ(cdrom_resident_feed_sector(16, user(16)), 0);
}

// ---- Diagnostics -------------------------------------------------------------------------------

TEST_F(CdromSpeed, TimingWindowAndStats) {
  cdrom_timing_reset();
  char buf[2048];
  ASSERT_GT(cdrom_timing_stats_json(buf, sizeof buf), 0);
  EXPECT_TRUE(has(buf, "\"stream_starts\":0,\"records\":0,\"dropped\":0,\"data_sectors\":0,")) << buf;
  EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 0);
  EXPECT_EQ(cdrom_timing_stats_json(buf, 0), 1);
  // The ring keeps 4,096 records, so 4,100 opens drop four. The oldest readable index is the total
  // minus 4,096, and the total itself is one past the newest.
  for (int i = 0; i < 4100; ++i) cd_timing_open(psx_cycle_count, i);
  const uint64_t total = cdrom_timing_total();
  CdromTimingRecord r;
  EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
  EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
  EXPECT_EQ(cdrom_timing_record(total, &r), 0);
  // The largest index must be refused too, without a bounds calculation wrapping round to a valid
  // slot.
  EXPECT_EQ(cdrom_timing_record(~0ull, &r), 0);
  cdrom_timing_stats_json(buf, sizeof buf);
  EXPECT_TRUE(has(buf, "\"records\":4100,\"dropped\":4,")) << buf;

  cdrom_timing_reset();
  start_read_at(16, 0x80);
  // Each sector is acknowledged before the next arrives, so no interrupt has to wait and the
  // average arm delay stays zero.
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(wait_line(), 0);
    ack();
  }
  cdrom_timing_stats_json(buf, sizeof buf);
  EXPECT_TRUE(has(buf, "\"stream_starts\":1,\"records\":3,\"dropped\":0,\"data_sectors\":3,")) << buf;
  EXPECT_TRUE(has(buf, "\"irq_armed\":3,\"arm_delay_avg\":0")) << buf;
  EXPECT_TRUE(has(buf, "\"read_start_count\":1,")) << buf;
}

TEST_F(CdromSpeed, BurstsSilentReadsAndLastSector) {
  start_read_at(16, 0x80);
  ASSERT_GE(wait_line(), 0);
  ack();
  CdromBurst bursts[4];
  EXPECT_EQ(cdrom_get_bursts(bursts, 0), 0);
  const uint32_t total = cdrom_get_burst_total();
  ASSERT_GE(total, 1u);
  ASSERT_EQ(cdrom_get_bursts(bursts, 1), 1);
  EXPECT_GE(bursts[0].sectors, 1u);
  EXPECT_EQ(bursts[0].divisor, 1);
  EXPECT_EQ(bursts[0].rate, 32);
  int32_t starts = -1, silent = -1, run_max = -1;
  cdrom_silent_read_stats(&starts, &silent, &run_max);
  EXPECT_GE(starts, 1);
  cdrom_silent_read_stats(nullptr, nullptr, nullptr);
  CdromLastSectorInfo info{};
  uint8_t out[64];
  // The copy is cut at the end of the sector: from offset 2,000 just 48 of the 64 bytes asked for
  // exist. An offset of 2,048 gives none.
  EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 64, out, &info), 48);
  EXPECT_EQ(std::memcmp(out, user(16) + 2000, 48), 0);
  EXPECT_EQ(info.lba, 16);
  EXPECT_EQ(info.size, 2048);
  EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 64, out, nullptr), 0);
  CdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  EXPECT_EQ(snap.last_lba, 16);
  EXPECT_EQ(snap.reading, 1);
  EXPECT_EQ(snap.disc_ready, 1);
  EXPECT_EQ(snap.trace_seq, cdrom_debug_get_trace(nullptr));
}

// A driver's poll (the index written, the interrupt flag read) is traced like any other access.
TEST_F(CdromSpeed, TraceKeepsThePollAccesses) {
  cdrom_debug_set_trace(true);
  // Cleared right before the two accesses, so they fill slots 0 and 1 and the total is exactly 2.
  cdrom_debug_clear_trace();
  wr(0, 1);
  const uint8_t flag = rd(3);
  cdrom_debug_set_trace(false);
  const CdromTraceRecord* ring = nullptr;
  ASSERT_EQ(cdrom_debug_get_trace(&ring), 2u);
  EXPECT_EQ(ring[0].kind, 'W');
  // The low two bits select the register, so the check does not depend on the base address used by
  // the helpers.
  EXPECT_EQ(ring[0].address & 3, 0u);
  EXPECT_EQ(ring[0].value, 1u);
  EXPECT_EQ(ring[1].kind, 'R');
  EXPECT_EQ(ring[1].address & 3, 3u);
  EXPECT_EQ(ring[1].value, flag);
}

TEST_F(CdromSpeed, TraceRingWraps) {
  cdrom_debug_set_trace(true);
  cdrom_debug_clear_trace();
  // Sequence numbers start at 0 and the ring has 65,536 slots. Record 65,536 therefore overwrites
  // slot 0 while slot 1 still holds record 1, and the returned total counts records written, not
  // records kept.
  for (int i = 0; i < 65537; ++i) cd_trace('T', 0, static_cast<uint32_t>(i));
  const CdromTraceRecord* ring = nullptr;
  EXPECT_EQ(cdrom_debug_get_trace(&ring), 65537u);
  EXPECT_EQ(ring[0].seq, 65536u);
  EXPECT_EQ(ring[1].seq, 1u);
  // The trace switch outlives the test body, so it is turned off again here.
  cdrom_debug_set_trace(false);
}

}  // namespace
