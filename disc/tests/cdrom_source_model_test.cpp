// The source drive model at work: its model switches, the command phases of the source clock, the
// drive reset, explicit seeks with the head model, GetlocP and ReadTOC. Expected times follow from
// the seek rule and the tape's words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disc/tests/cdrom_machine.h"
#include "disc/tests/disc_test_util.h"
#include "testing/child_process.h"

namespace {

using namespace cdrom_test;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr uint32_t kWord = 7;  // every draw of the test tape answers 7

struct Files {
  disc_test::TempDir dir;
  std::string disc, tape, longer, other;
};

void write_tape(const std::string& path, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(16, 0);
  std::memcpy(b.data(), "PSX-CD-RNG1", 11);
  const uint32_t n = static_cast<uint32_t>(words.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  disc_test::write_bytes(path, b);
}

Files& files() {
  static Files* f = [] {
    auto* fx = new Files;
    const mkdisc::Image image = disc_test::build(disc_test::standard_spec(0));
    fx->disc = disc_test::write_all_forms(image, fx->dir, "src").iso;
    fx->tape = fx->dir.file("tape");
    fx->longer = fx->dir.file("longer");
    fx->other = fx->dir.file("other");
    write_tape(fx->tape, std::vector<uint32_t>(256, kWord));
    write_tape(fx->longer, std::vector<uint32_t>(300, kWord));
    std::vector<uint32_t> other(300, kWord);
    other[3] = 8;
    write_tape(fx->other, other);
    return fx;
  }();
  return *f;
}

Env clock_env(Env more = {}) {
  Env e = {{"PSX_CD_SOURCE_CLOCK_TAPE", files().tape},
           {"PSX_CD_READ_START_MODEL", "source-2.2.2-pipeline"},
           {"PSX_CD_TOC_SEEK_MODEL", "source-2.2.2"},
           {"PSX_CD_EXPLICIT_SEEK_MODEL", "source-2.2.2"}};
  for (auto& kv : more) e.push_back(kv);
  return e;
}

// Runs `body` on a fresh machine with the disc under `env`; failures come back as the exit status.
void expect_child(const Env& env, const std::function<int()>& body, int status = 0, const std::string& err = "") {
  const TvChildResult r = tv_run_in_child({env, {}}, [&] {
    fresh_machine(files().disc.c_str());
    return body();
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, status) << r.err;
  if (status == 2) {
    EXPECT_EQ(r.err, err);
  }
}

const uint32_t kCommandDelay = 12315 + kWord + 8500;  // a command without parameters under the clock

TEST(CdromSourceModel, SwitchesNeedTheirCompanions) {
  files();
  struct Case {
    Env env;
    std::string line;
  };
  const std::string no_clock = "[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n";
  const std::string ext = "[CDROM] Source clock extension must preserve the entire original tape prefix\n";
  const Case cases[] = {
      {{{"PSX_CD_SOURCE_CLOCK_TAPE", files().tape},
        {"PSX_CD_READ_START_MODEL", "source-2.2.2-pipeline"},
        {"PSX_CD_EXPLICIT_SEEK_MODEL", "source-2.2.2"}},
       no_clock},
      {clock_env({{"PSX_CD_SOURCE_CLOCK_TAPE", files().disc}}), no_clock},  // the later value wins: not a tape
      {clock_env({{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", files().tape}}), ext},   // not longer
      {clock_env({{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", files().other}}), ext},  // another prefix
      {{{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", files().longer}}, ext},
      {clock_env({{"PSX_CD_DRIVE_MODEL", "nymashock-1.32.1"}, {"PSX_CD_INIT_DRAW_ORDER", "both"}}),
       "[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=both\n"},
      {clock_env({{"PSX_CD_CDDA_MODEL", "source-2.4"}}), "[CDROM] Invalid source CDDA model or missing clock\n"},
  };
  for (const Case& c : cases) expect_child(c.env, [] { return 0; }, 2, c.line);
}

// Accepted switches land in the source flags, and the snapshot carries their state.
TEST(CdromSourceModel, AcceptedSwitchesAndSnapshotSize) {
  expect_child(clock_env({{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", files().longer},
                          {"PSX_CD_DRIVE_MODEL", "source-2.7"},
                          {"PSX_CD_TRAY_MODEL", "source-2.10"},
                          {"PSX_CD_XA_EOF_MODEL", "source-2.2.2"}}),
               [] {
                 const CdSourceModels& m = g_cd.models;
                 if (!m.clock || !m.drive || !m.lid_27 || !m.tray_210 || !m.reset_draw_first || !m.xa_eof) return 1;
                 if (cd_source_tape().words.size() != 300) return 2;
                 std::vector<uint8_t> section(cdrom_snapshot_bytes());
                 if (section.size() != 23770 + 61 + 76 + 32) return 3;
                 cdrom_snapshot_write(section.data());
                 return cdrom_snapshot_validate(section.data(), static_cast<uint32_t>(section.size())) ? 0 : 4;
               });
  expect_child(clock_env({{"PSX_CD_DRIVE_MODEL", "source-2.4.2"}, {"PSX_CD_TRAY_MODEL", "source-2.10"}}),
               [] { return g_cd.models.tray_210 == 0 && g_cd.models.lid_242 == 1 ? 0 : 1; });
  expect_child(clock_env({{"PSX_CD_DRIVE_MODEL", "source-2.6.2"}, {"PSX_CD_INIT_DRAW_ORDER", "floor-first"}}),
               [] { return g_cd.models.lid_262 == 1 && g_cd.models.reset_draw_first == 0 ? 0 : 1; });
}

// Under the clock a command runs 12,315 + a draw + 8,500 cycles after its write (1,815 more per
// parameter) and its answers are presented at once.
TEST(CdromSourceModel, CommandPhasesAndResetWithoutDriveModel) {
  expect_child(clock_env(), [] {
    command(0x02, {0x00, 0x02, 0x16});
    if (wait_line() != kCommandDelay + 3 * 1815) return 1;
    ack();
    exchange(0x0E, {0x80});
    command(0x0A);
    if (wait_line() != kCommandDelay || flag() != 3 || response() != std::vector<uint8_t>{0x02}) return 2;
    ack();
    // The reset completes 1,136,000 cycles after it began.
    if (wait_line() != 1136000 || flag() != 2) return 3;
    ack();
    if (g_cd.mode_reg != 0x20 || g_cd.seek_sec != 2 || g_cd.read_sec != 2 || g_cd.setloc_lba != 0 || !g_cd.seek_paused)
      return 4;
    return 0;
  });
}

// SeekL from the parked power-on position to LBA 1000: travel, the parked addition, one sector period
// and the jitter.
TEST(CdromSourceModel, ExplicitSeekLTime) {
  expect_child(clock_env(), [] {
    exchange(0x02, {0x00, 0x15, 0x25});  // absolute 1150: LBA 1000
    command(0x15);
    if (wait_line() != kCommandDelay || flag() != 3) return 1;
    const int64_t expected = 1000 * 1568 / 15 + 2475904 + kP1 + kWord;
    if (pending_in() != expected) return 2;
    ack();
    if (wait_line() != expected || flag() != 2) return 3;
    const std::vector<uint8_t> r = response();
    ack();
    if (r != std::vector<uint8_t>{0x02} || g_cd.last_sector_have_raw != 0xFF) return 4;
    // GetlocP after the seek: the read position, no sector delivered.
    const Answer p = exchange(0x11);
    return p.bytes == std::vector<uint8_t>{0x01, 0x01, 0x00, 0x13, 0x25, 0x00, 0x15, 0x25} ? 0 : 5;
  });
}

// SeekP with the drive model: the head lands 158 sectors before the absolute target, walks one sector
// a period and falls back 8 at target - 1; GetlocP reports the sector the head left.
TEST(CdromSourceModel, SeekPHeadWalk) {
  expect_child(clock_env({{"PSX_CD_DRIVE_MODEL", "nymashock-1.32.1"}}), [] {
    exchange(0x02, {0x00, 0x15, 0x25});  // absolute 1150
    command(0x16);
    if (wait_line() < 0) return 1;
    const uint64_t due = g_cd.pending.due;
    ack();
    if (wait_line() < 0 || flag() != 2) return 2;
    ack();
    const CdHead& h = g_cd.head;
    if (!h.valid || h.hold_logical || h.lba != 1150 - 158 || h.subq_lba != 1150 - 159 || h.target != 1000 ||
        h.due != due + 2 * kP1)
      return 3;
    std::vector<int32_t> walk;
    for (int i = 0; i < 10; ++i) {
      run(h.due - psx_cycle_count);
      cd_source_head_catch_up();
      walk.push_back(h.lba);
    }
    if (walk != std::vector<int32_t>{993, 994, 995, 996, 997, 998, 999, 991, 992, 993}) return 4;
    const Answer p = exchange(0x11);
    const int32_t r = g_cd.head.subq_lba, a = r + 150;
    const std::vector<uint8_t> want = {0x01, 0x01, cd_to_bcd(r / 4500), cd_to_bcd(r / 75 % 60), cd_to_bcd(r % 75),
                                       cd_to_bcd(a / 4500), cd_to_bcd(a / 75 % 60), cd_to_bcd(a % 75)};
    return p.type == 3 && p.bytes == want ? 0 : 5;
  });
}

// A drive reset with the drive model: the seek from the parked head at -150 to sector 0 plus the
// jitter (the floor draw is lower), the Init answer 4,100,000 cycles on, the head finishing at -8.
TEST(CdromSourceModel, DriveReset) {
  expect_child(clock_env({{"PSX_CD_DRIVE_MODEL", "nymashock-1.29.0"}}), [] {
    command(0x0A);
    if (wait_line() != kCommandDelay || response() != std::vector<uint8_t>{0x02}) return 1;
    const uint64_t start = psx_cycle_count;
    if (g_cd.src_reset_due != start + 20000 + 2475904 + kWord || g_cd.stat_reg != 0x42 || g_cd.src_reset_phase != 1)
      return 2;
    ack();
    if (wait_line() != 4100000 || flag() != 2 || response() != std::vector<uint8_t>{0x02}) return 3;
    ack();
    const uint64_t first_step = start + 20000 + 2475904 + kWord + 903168;
    cd_source_head_catch_up();
    const int32_t steps = static_cast<int32_t>((psx_cycle_count - first_step) / kP1) + 1;
    if (g_cd.head.lba != -8 + steps || g_cd.src_reset_due != 0 || !g_cd.seek_paused) return 4;
    return 0;
  });
}

// ReadTOC with the TOC-seek model: 30,000,000 cycles plus the seek to sector 0 and the jitter.
TEST(CdromSourceModel, ReadTocTime) {
  expect_child(clock_env(), [] {
    command(0x1E);
    if (wait_line() != kCommandDelay) return 1;
    // Power-on: no sector delivered (-1), parked: the read position 00:00:00 is LBA -150.
    if (pending_in() != 30000000 + 20000 + 2475904 + kWord) return 2;
    return 0;
  });
}

TEST(CdromSourceModel, StopsOutsideTheProfile) {
  struct Case {
    Env env;
    int which;
    std::string line;
  };
  const Case cases[] = {
      {clock_env(), 0, "[CDROM] Source command during drive reset is unqualified\n"},
      {clock_env(), 1, "[CDROM] Source argument after command write is unqualified\n"},
      {clock_env(), 2, "[CDROM] Source clock CDDA Play seek is not qualified\n"},
      {clock_env({{"PSX_CD_CDDA_MODEL", "source-2.3"}}), 3, "[CDROM] Source CDDA scan commands unqualified\n"},
  };
  for (const Case& c : cases) {
    const int which = c.which;
    expect_child(
        c.env,
        [which] {
          if (which == 0) {
            exchange(0x0A);
            exchange(0x02, {0x00, 0x02, 0x00});
          } else if (which == 1) {
            command(0x01);
            wr(2, 0x00);
          } else {
            command(which == 2 ? 0x03 : 0x04);
          }
          return 0;
        },
        2, c.line);
  }
}

}  // namespace

namespace {

// One lid cycle under a lid model: what the guest sees on a route tray open, during the second of
// spin-up after the close, and once the drive has spun up.
struct LidCase {
  const char* drive;
  std::vector<uint8_t> open_irq;  // INT5 bytes on opening; empty: no interrupt
  uint8_t open_status, closed_status, getstat;
  uint8_t refused;  // the command answered INT5 [stat | 1, 0x80] while spinning up
};

int lid_cycle(const LidCase& c) {
  if (!cdrom_route_tray_open()) return 1;
  cdrom_advance(0);
  const bool raised = (i_stat & 4) != 0;
  if (raised != !c.open_irq.empty()) return 2;
  if (raised) {
    i_stat &= ~4u;
    if (flag() != 5 || response() != c.open_irq) return 3;
    ack();
  }
  if (g_cd.stat_reg != c.open_status) return 4;
  if (!cdrom_route_tray_close() || g_cd.stat_reg != c.closed_status) return 5;
  const uint64_t spun_up = psx_cycle_count + 33868800;
  if (exchange(0x01).bytes != std::vector<uint8_t>{c.getstat}) return 6;
  const Answer refused = exchange(c.refused);
  if (refused.type != 5 || refused.bytes != std::vector<uint8_t>{static_cast<uint8_t>(g_cd.stat_reg | 0x01), 0x80})
    return 7;
  run(spun_up - psx_cycle_count);
  cdrom_advance(0);
  return (g_cd.stat_reg & 0x02) && g_cd.lid_due == 0 ? 0 : 8;
}

TEST(CdromSourceModel, LidModels) {
  const LidCase cases[] = {
      {"source-2.4.2", {0x16, 0x08}, 0x10, 0x10, 0x10, 0x15},
      {"source-2.6.2", {0x16, 0x08}, 0x16, 0x10, 0x10, 0x08},
      {"source-2.7", {}, 0x10, 0x10, 0x10, 0x15},
  };
  for (const LidCase& c : cases) {
    SCOPED_TRACE(c.drive);
    expect_child(clock_env({{"PSX_CD_DRIVE_MODEL", c.drive}}), [&c] { return lid_cycle(c); });
  }
}

// The 2.10 tray model: an idle drive takes the tray opening silently, a reading one answers
// INT5 [0x16, 0x08] at the next register access.
TEST(CdromSourceModel, TrayModelNotices) {
  const Env env = clock_env({{"PSX_CD_DRIVE_MODEL", "source-2.7"}, {"PSX_CD_TRAY_MODEL", "source-2.10"}});
  expect_child(env, [] {
    exchange(0x02, {0x00, 0x02, 0x16});
    exchange(0x15);
    second_response();  // the drive now rests at its target, neither parked nor seeking
    cdrom_route_tray_open();
    if (g_cd.lid_notice_pending != 1) return 1;
    rd(0);
    if (g_cd.lid_notice_pending || g_cd.lid_irq_pending || (i_stat & 4) || g_cd.stat_reg != 0x10) return 2;
    return 0;
  });
  // A poll's index write alone takes the notice, and so does its interrupt flag read.
  for (const bool write : {true, false}) {
    expect_child(env, [write] {
      exchange(0x02, {0x00, 0x02, 0x16});
      exchange(0x15);
      second_response();
      cdrom_route_tray_open();
      if (write)
        wr(0, 1);
      else
        rd(3);
      return g_cd.lid_notice_pending == 0 && g_cd.stat_reg == 0x10 ? 0 : 1;
    });
  }
  expect_child(env, [] {
    exchange(0x02, {0x00, 0x02, 0x16});
    command(0x06);
    if (wait_line() < 0) return 1;
    ack();
    cdrom_route_tray_open();
    run(2000);
    if (wait_line(100000) < 0 || flag() != 5 || response() != std::vector<uint8_t>{0x16, 0x08}) return 2;
    return g_cd.reading == 0 && g_cd.stat_reg == 0x10 ? 0 : 3;
  });
}

}  // namespace

namespace {

const std::string& audio_disc() {
  static const std::string* path = [] {
    const mkdisc::Image image = disc_test::build(disc_test::standard_spec(1));
    return new std::string(disc_test::write_all_forms(image, files().dir, "audio").cue);
  }();
  return *path;
}

// Play under the source CD-DA model: the seek to the track plus jitter, one period looking back for a
// valid Q, then audio reaching the sound processor from the third sector read, two sectors late.
TEST(CdromSourceModel, SourceCddaPlay) {
  audio_disc();
  const Env env = clock_env({{"PSX_CD_CDDA_MODEL", "source-2.3"}});
  const TvChildResult r = tv_run_in_child({env, {}}, [] {
    fresh_machine(audio_disc().c_str());
    const int32_t start = static_cast<int32_t>(iso_cdda_track_start_lba(g_cd.disc, 2));
    const Answer a = exchange(0x03, {0x02});
    if (a.type != 3 || !g_cd.cdda_playing || g_cd.cdda_lba != start) return 1;
    const int64_t seek = cd_source_seek_time(-150, start, true, false, true, false) + kWord;
    if (g_cd.cdda_delay > seek || g_cd.cdda_delay < seek - 100000) return 2;  // minus the answer's wait
    run(static_cast<uint64_t>(g_cd.cdda_delay) + 10);
    if (!(g_cd.stat_reg & 0x80) || (g_cd.stat_reg & 0x40) || !g_cd.scdda.q_seen || g_cd.cdda_sectors_played) return 3;
    run(kP1 * 2);
    if (g_cd.cdda_sectors_played != 0 || g_cd.scdda.primed != 2) return 4;
    run(kP1);
    if (g_cd.cdda_sectors_played != 1 || g_cd.cdda_lba != start + 3 || g_cd.cdda_track != 2) return 5;
    const Answer p = exchange(0x11);
    const uint8_t* q = g_cd.last_valid_subq;
    if (p.bytes != std::vector<uint8_t>{q[1], q[2], q[3], q[4], q[5], q[7], q[8], q[9]} || q[1] != 0x02) return 6;
    // Pause rewinds by the sectors stepped, four at most.
    const int32_t at = g_cd.cdda_lba;
    const uint32_t stepped = g_cd.scdda.stepped;
    command(0x09);
    if (wait_line() < 0) return 7;
    ack();
    if (g_cd.cdda_playing || cd_read_lba() != at - static_cast<int32_t>(std::min<uint32_t>(stepped, 4))) return 8;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(CdromSourceModel, SourceCddaStops) {
  audio_disc();
  const Env env = clock_env({{"PSX_CD_CDDA_MODEL", "source-2.3"}});
  struct Case {
    bool play_first;
    std::string line;
  };
  const Case cases[] = {{true, "[CDROM] Source CDDA double speed unqualified\n"},
                        {false, "[CDROM] Source CDDA Play while reading or at double speed is unqualified\n"}};
  for (const Case& c : cases) {
    const bool play_first = c.play_first;
    const TvChildResult r = tv_run_in_child({env, {}}, [play_first] {
      fresh_machine(audio_disc().c_str());
      if (play_first) exchange(0x03, {0x02});
      exchange(0x0E, {0x80});
      if (!play_first) exchange(0x03, {0x02});
      return 0;
    });
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.line);
  }
}

}  // namespace

namespace {

// A section taken during a drive reset restores the clock, the head and the reset; a tape position
// past the saved words or below the draws made is refused.
TEST(CdromSourceModel, SnapshotCarriesTheSourceState) {
  expect_child(clock_env({{"PSX_CD_DRIVE_MODEL", "source-2.4.2"}}), [] {
    command(0x0A);
    if (wait_line() < 0) return 1;
    ack();
    std::vector<uint8_t> section(cdrom_snapshot_bytes());
    cdrom_snapshot_write(section.data());
    const uint32_t n = static_cast<uint32_t>(section.size());
    const CdromState saved = g_cd;
    const uint32_t position = cd_source_tape().position;
    run(500000);
    cd_source_random(3000);
    if (!cdrom_snapshot_read(section.data(), n)) return 2;
    if (g_cd.src_reset_due != saved.src_reset_due || g_cd.head.due != saved.head.due ||
        g_cd.src_reset_phase != 1 || cd_source_tape().position != position)
      return 3;
    // The read position follows the three deadlines, the digest and the word count.
    const uint32_t tape_position = 23770 + 59 + 24 + 32 + 4;
    std::vector<uint8_t> bad = section;
    bad[tape_position] = 0xFF;
    bad[tape_position + 1] = 0xFF;
    if (cdrom_snapshot_validate(bad.data(), n)) return 4;
    bad = section;
    bad[tape_position] = 0;  // below the draws made
    if (cdrom_snapshot_validate(bad.data(), n)) return 5;
    return 0;
  });
}

}  // namespace

namespace {

// ReadN under the clock with the read pipeline: [stat] first, then three sector periods plus the
// parked seek to the target and its jitter before the first sector.
TEST(CdromSourceModel, ReadStartUnderTheClock) {
  expect_child(clock_env(), [] {
    exchange(0x02, {0x00, 0x02, 0x16});  // LBA 16
    const Answer a = exchange(0x06);
    if (a.type != 3 || a.bytes != std::vector<uint8_t>{0x02}) return 1;
    const int64_t first = 3 * kP1 + 20000 + 2475904 + kWord;
    if (g_cd.stat_reg != 0x42 || g_cd.src_read_start_lba != 16 || g_cd.read_delay > first ||
        g_cd.read_delay < first - 20000)
      return 2;
    if (wait_line() < 0 || flag() != 1 || g_cd.last_sector_lba != 16) return 3;
    return 0;
  });
}

}  // namespace
