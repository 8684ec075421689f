// The CD-ROM drive on a fresh machine per case: the real bus, interrupt lines, cycle timeline and DMA
// channel 3, with mkdisc fixture discs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <vector>

#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/tests/cdrom_machine.h"
#include "disc/tests/disc_test_util.h"
#include "media/spu.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/store_record.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "testing/child_process.h"

namespace {

using disc_test::TempDir;
using namespace cdrom_test;

struct Fixture {
  TempDir dir;
  disc_test::DiscForms forms;
  std::vector<uint8_t> iso;  // user data of the data track
  std::string eof_bin;       // raw BIN: sector 10 real-time audio, sector 20 ends an audio file
  std::string truncated;     // the BIN cut after 18 sectors
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    const mkdisc::Image image = disc_test::build(disc_test::standard_spec(1));
    fx->forms = disc_test::write_all_forms(image, fx->dir, "fixture");
    fx->iso = disc_test::read_bytes(fx->forms.iso);
    std::vector<uint8_t> raw(40 * 2352);
    uint8_t user[2048];
    for (uint32_t lba = 0; lba < 40; ++lba) {
      std::memset(user, static_cast<int>(lba), sizeof user);
      const uint8_t submode = lba == 20 ? 0x84 : lba == 10 ? 0x44 : 0x08;  // end of file; real-time audio
      mkdisc::mkdisc_encode_mode2_form1(lba, user, submode, raw.data() + lba * 2352);
    }
    fx->eof_bin = fx->dir.file("eof.bin");
    disc_test::write_bytes(fx->eof_bin, raw);
    std::vector<uint8_t> bin = disc_test::read_bytes(fx->forms.bin);
    bin.resize(18 * 2352);
    fx->truncated = fx->dir.file("truncated.bin");
    disc_test::write_bytes(fx->truncated, bin);
    return fx;
  }();
  return *f;
}

class Cdrom : public ::testing::Test {
 protected:
  void SetUp() override { fresh_machine(fixture().forms.cue.c_str()); }
};

// ---- Initialisation switches (first: the switches are read once a process, and a child inherits
// what its parent read) ----

TEST(CdromInit, RejectedSwitches) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;
  };
  const Case cases[] = {
      {{{"PSX_CD_FIRMWARE_MODEL", "Default"}}, "[CDROM] Unsupported PSX_CD_FIRMWARE_MODEL=Default\n"},
      {{{"PSX_CD_XA_EOF_MODEL", "Source-2.2.2"}}, "[CDROM] Unsupported PSX_CD_XA_EOF_MODEL=Source-2.2.2\n"},
      {{{"PSX_CD_COLD_STATUS_MODEL", "x"}}, "[CDROM] Unsupported PSX_CD_COLD_STATUS_MODEL=x\n"},
      {{{"PSX_CD_TOC_SEEK_MODEL", "x"}}, "[CDROM] Unsupported PSX_CD_TOC_SEEK_MODEL=x\n"},
      {{{"PSX_CD_EXPLICIT_SEEK_MODEL", "x"}}, "[CDROM] Unsupported PSX_CD_EXPLICIT_SEEK_MODEL=x\n"},
      {{{"PSX_CD_SOURCE_CLOCK_TAPE", "/tmp/tape"}},
       "[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n"},
      {{{"PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "/tmp/tape"}},
       "[CDROM] Source clock extension must preserve the entire original tape prefix\n"},
      {{{"PSX_CD_DRIVE_MODEL", "nymashock-1.29.0"}}, "[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n"},
      {{{"PSX_CD_DRIVE_MODEL", "source-9"}}, "[CDROM] Unsupported PSX_CD_DRIVE_MODEL=source-9\n"},
      {{{"PSX_CD_INIT_DRAW_ORDER", "jitter-first"}}, "[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL\n"},
      {{{"PSX_CD_CDDA_MODEL", "source-2.3"}}, "[CDROM] Invalid source CDDA model or missing clock\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child({c.env, {}}, [] {
      cdrom_init(nullptr);
      return 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 2) << c.line;
    EXPECT_EQ(r.err, c.line);
  }
}

// The 4096-byte FIFO variant: a drained FIFO takes the whole delivered sector; bit 6 skips a word.
TEST(CdromInit, SourceFifoModel) {
  const TvChildResult r = tv_run_in_child({{{"PSX_CD_DMA_MODEL", "source-2.2.2"}}, {}}, [] {
    memory_init("/dev/zero");
    psx_cycles_reset_for_boot();
    cdrom_init(fixture().forms.iso.c_str());
    g_disc_speed_divisor = 0;
    exchange(0x02, {0x00, 0x02, 0x16});
    exchange(0x06);
    if (wait_line() < 0 || flag() != 1) return 1;
    ack();
    const uint8_t* vd = fixture().iso.data() + 16 * 2048;
    wr(3, 0x80);
    if (!(rd(0) & 0x40) || g_cd.source_fifo_end != 2048) return 2;
    if (rd(2) != vd[0]) return 3;
    wr(3, 0x40);
    if (cdrom_dma_read() != (uint32_t(vd[5]) | uint32_t(vd[6]) << 8 | uint32_t(vd[7]) << 16 | uint32_t(vd[8]) << 24))
      return 4;
    wr(3, 0x00);
    return rd(0) & 0x40 ? 5 : 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(CdromInit, AcceptedSwitches) {
  const TvChildResult r = tv_run_in_child(
      {{{"PSX_CD_FIRMWARE_MODEL", "source-2.2.2"},
        {"PSX_CD_XA_EOF_MODEL", "default"},
        {"PSX_CD_READ_START_MODEL", "other"},
        {"PSX_CD_TRAY_MODEL", "source-2.10"}},
       {}},
      [] {
        fresh_machine(fixture().forms.iso.c_str());
        const Answer a = exchange(0x19, {0x20});
        return a.bytes == std::vector<uint8_t>{0x97, 0x01, 0x10, 0xC2} && g_cd.stat_reg == 0x02 ? 0 : 1;
      });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The cold-status model: the power-on 0x12 is answered once; its flag adds the source snapshot block.
TEST(CdromInit, ColdStatusModel) {
  const TvChildResult r = tv_run_in_child({{{"PSX_CD_COLD_STATUS_MODEL", "source-2.2.2"}}, {}}, [] {
    fresh_machine(fixture().forms.cue.c_str());
    const Answer a = exchange(0x01), b = exchange(0x01);
    return a.bytes == std::vector<uint8_t>{0x12} && b.bytes == std::vector<uint8_t>{0x02} &&
                   cdrom_snapshot_bytes() > 23770
               ? 0
               : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// ---- Registers, queue and interrupts ----------------------------------------------------------------

TEST_F(Cdrom, PowerOnStatusAndGetstat) {
  EXPECT_EQ(rd(0), 0x18);
  wr(0, 1);
  EXPECT_EQ(rd(3), 0xE0);
  wr(0, 0);
  EXPECT_EQ(rd(3), 0x1F);
  command(0x01);
  EXPECT_EQ(wait_line(), 5000);  // presentation delay of a first response
  EXPECT_EQ(flag(), 3);
  EXPECT_EQ(response(), std::vector<uint8_t>{0x02});
  EXPECT_EQ(rd(1), 0);  // past the end
}

TEST_F(Cdrom, ParameterFifoKeepsSixteen) {
  for (int i = 0; i < 17; ++i) {
    wr(2, static_cast<uint8_t>(i));
    EXPECT_EQ((rd(0) & 0x10) != 0, i < 15) << i;
  }
  EXPECT_EQ(g_cd.param_count, 16);
  EXPECT_EQ(g_cd.param_fifo[15], 15);
  command(0x01);
  ASSERT_GE(wait_line(), 0);
  wr(2, 1);
  ack(0x40);  // clears the parameters only
  EXPECT_EQ(rd(0) & 0x08, 0x08);
  EXPECT_EQ(flag(), 3);
}

TEST_F(Cdrom, CommandQueuedBehindUnacknowledgedInterrupt) {
  command(0x01);
  ASSERT_GE(wait_line(), 0);
  command(0x19, {0x20});
  EXPECT_EQ(rd(0) & 0x80, 0x80);
  EXPECT_EQ(response(), std::vector<uint8_t>{0x02});
  ack();
  EXPECT_EQ(rd(0) & 0x80, 0);
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(response(), (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));
}

TEST_F(Cdrom, MaskedInterruptStaysPending) {
  wr(0, 1);
  wr(2, 0x00);
  command(0x01);
  run(20000);
  EXPECT_EQ(i_stat & 4, 0u);
  wr(0, 1);
  EXPECT_EQ(rd(3), 0xE3);
  wr(2, 0x1F);
  run(10);
  EXPECT_EQ(i_stat & 4, 4u);
  EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu);
}

TEST_F(Cdrom, MaskBitTwoClearMeansNoDeadline) {
  command(0x1A);  // GetID: first response then a pending second one
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFBu), 0xFFFFFFFFu);
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 5000u);
}

TEST_F(Cdrom, ExceptionProbeHoldsOneFrame) {
  cdrom_set_exception_probe([] { return 1; });
  command(0x01);
  EXPECT_EQ(wait_line(2'000'000), 5000 + 564480);
}

TEST_F(Cdrom, SecondResponseWaitsForAcknowledge) {
  command(0x1A);
  ASSERT_EQ(wait_line(), 5000);
  run(100000);  // GetID is due after 33,868 cycles but INT3 is not acknowledged
  EXPECT_EQ(flag(), 3);
  ack();
  EXPECT_EQ(wait_line(), 5000);
  EXPECT_EQ(flag(), 2);
  EXPECT_EQ(response(), (std::vector<uint8_t>{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
}

TEST_F(Cdrom, VolumeRegistersReadBack) {
  wr(0, 2);
  wr(2, 0x11);
  wr(3, 0x22);
  wr(0, 3);
  wr(1, 0x33);
  wr(2, 0x44);
  wr(3, 0x20);
  EXPECT_EQ(rd(2), 0x33);
  EXPECT_EQ(rd(1), 0x22);
  wr(0, 2);
  EXPECT_EQ(rd(1), 0x11);
  EXPECT_EQ(rd(2), 0x44);
  EXPECT_EQ(0, std::memcmp(g_cd.decode_vol, "\x11\x22\x44\x33", 4));
}

// ---- Command set --------------------------------------------------------------------------------

TEST_F(Cdrom, ImmediateAnswers) {
  struct Case {
    uint8_t cmd;
    std::vector<uint8_t> params;
    uint8_t type;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {0x00, {}, 5, {0x03}},
      {0x04, {}, 5, {0x03}},
      {0x12, {}, 5, {0x03}},
      {0x1C, {}, 5, {0x03}},
      {0x1F, {}, 5, {0x03}},
      {0x02, {0x00, 0x60, 0x00}, 5, {0x03, 0x10}},
      {0x02, {0x00, 0x02}, 3, {0x02}},
      {0x07, {}, 5, {0x03, 0x20}},
      {0x19, {0x05}, 3, {0x00, 0x00}},
      {0x19, {0x22}, 3, {0x02}},
      {0x0E, {0xA0}, 3, {0x02}},
      {0x0D, {0x01, 0x02}, 3, {0x02}},
      {0x0F, {}, 3, {0x02, 0xA0, 0x00, 0x01, 0x02}},
      {0x13, {}, 3, {0x02, 0x01, 0x02}},
      {0x10, {}, 5, {0x03, 0x80}},
      {0x0B, {}, 3, {0x02}},
  };
  for (const Case& c : cases) {
    wr(0, 0);
    for (uint8_t p : c.params) wr(2, p);
    wr(1, c.cmd);
    ASSERT_GE(wait_line(), 0) << int(c.cmd);
    EXPECT_EQ(flag(), c.type) << int(c.cmd);
    EXPECT_EQ(response(), c.bytes) << int(c.cmd);
    ack();
  }
  EXPECT_EQ(g_cd.muted, 1);
}

TEST_F(Cdrom, GetTdAndGetlocP) {
  const uint32_t end = iso_cdda_sector_count(g_cd.disc) + 150;
  const uint32_t track2 = iso_cdda_track_start_lba(g_cd.disc, 2) + 150;
  auto msf = [](uint32_t a) {
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
    return std::vector<uint8_t>{0x02, bcd(a / 4500), bcd(a / 75 % 60)};
  };
  EXPECT_EQ(exchange(0x14, {0x00}).bytes, msf(end));
  EXPECT_EQ(exchange(0x14, {0x01}).bytes, msf(150));
  EXPECT_EQ(exchange(0x14, {0x02}).bytes, msf(track2));
  exchange(0x02, {0x00, 0x02, 0x10});
  exchange(0x15);
  second_response();
  EXPECT_EQ(exchange(0x11).bytes, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x10, 0x00, 0x02, 0x10}));
}

// A seek reads no sector, yet GetlocL answers the header under the head: the image's subheader where
// it keeps raw sectors (the volume descriptor ends its record), zeros where it keeps user data only.
TEST_F(Cdrom, GetlocLAfterSeekOnEachForm) {
  struct Case {
    std::string image;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {{fixture().forms.cue, {0x00, 0x02, 0x16, 0x02, 0x00, 0x00, 0x89, 0x00}},
                        {fixture().forms.iso, {0x00, 0x02, 0x16, 0x02, 0x00, 0x00, 0x00, 0x00}}};
  for (const Case& c : cases) {
    fresh_machine(c.image.c_str());
    exchange(0x02, {0x00, 0x02, 0x16});
    exchange(0x15);
    second_response();
    EXPECT_EQ(exchange(0x10).bytes, c.want) << c.image;
  }
}

// Play starts CD audio only on an audio track; GetlocP then reports the position within that track.
TEST_F(Cdrom, PlayTracks) {
  EXPECT_EQ(exchange(0x03, {0x03}).bytes, (std::vector<uint8_t>{0x03, 0x10}));  // beyond the last track
  exchange(0x02, {0x00, 0x02, 0x20});
  const Answer data = exchange(0x03);  // the Setloc target lies in the data track
  EXPECT_EQ(data.bytes, std::vector<uint8_t>{0x82});
  EXPECT_EQ(g_cd.cdda_playing, 0);
  const Answer play = exchange(0x03, {0x02});
  EXPECT_EQ(play.type, 3);
  EXPECT_EQ(play.bytes, std::vector<uint8_t>{0x82});
  EXPECT_EQ(g_cd.cdda_track, 2);
  const int start = static_cast<int>(iso_cdda_track_start_lba(g_cd.disc, 2)) + 150;
  auto bcd = [](int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
  EXPECT_EQ(exchange(0x11).bytes, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x00, bcd(start / 4500),
                                                        bcd(start / 75 % 60), bcd(start % 75)}));
  EXPECT_EQ(exchange(0x10).bytes, (std::vector<uint8_t>{0x83, 0x80}));
  exchange(0x09);
  EXPECT_EQ(g_cd.cdda_playing, 0);
}

TEST_F(Cdrom, GetIdWithoutDiscAndCancelledByNextCommand) {
  command(0x1A);
  ASSERT_GE(wait_line(), 0);
  ack();
  command(0x01);  // cancels GetID's second response
  ASSERT_GE(wait_line(), 0);
  ack();
  EXPECT_EQ(wait_line(200000), -1);
  fresh_machine("/nonexistent.cue");
  EXPECT_FALSE(cdrom_has_disc());
  EXPECT_EQ(exchange(0x01).bytes, std::vector<uint8_t>{0x10});
  exchange(0x1A);
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), (std::vector<uint8_t>{0x18, 0x80}));
  ack();
  EXPECT_EQ(exchange(0x13).bytes, (std::vector<uint8_t>{0x10, 0x01, 0x01}));
  EXPECT_EQ(exchange(0x06).bytes, std::vector<uint8_t>{0x11});
  EXPECT_EQ(exchange(0x15).bytes, std::vector<uint8_t>{0x15});
}

// GetID's last four bytes name the region of the disc's boot serial.
TEST_F(Cdrom, GetIdRegionFromBootSerial) {
  const std::pair<const char*, const char*> cases[] = {{"SLES_123.45", "SCEE"}, {"SLPS_123.45", "SCEI"}, {"ABCD_123.45", "SCEA"}};
  TempDir dir;
  for (const auto& [serial, tag] : cases) {
    mkdisc::DiscLayout layout;
    const std::string cnf = std::string("BOOT = cdrom:\\") + serial + ";1\r\n";
    layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
    layout.files.push_back({serial, disc_test::make_exe(4000)});
    const std::string path = dir.file(std::string(serial) + ".iso");
    std::string error;
    ASSERT_TRUE(mkdisc::mkdisc_write_iso(disc_test::build(layout), path, error)) << error;
    fresh_machine(path.c_str());
    exchange(0x1A);
    ASSERT_GE(wait_line(), 0);
    const std::vector<uint8_t> id = response();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(std::string(id.begin() + 4, id.end()), tag) << serial;
    ack();
  }
}

TEST_F(Cdrom, SetlocDecodesBcd) {
  exchange(0x02, {0x00, 0x02, 0x00});
  EXPECT_EQ(g_cd.setloc_lba, 0);
  EXPECT_EQ(exchange(0x02, {0x99, 0x59, 0x74}).type, 3);
  EXPECT_EQ(g_cd.setloc_lba, (99 * 60 + 59) * 75 + 74 - 150);
  EXPECT_EQ(exchange(0x02, {0x00, 0x60, 0x00}).type, 5);
  EXPECT_EQ(g_cd.setloc_lba, (99 * 60 + 59) * 75 + 74 - 150);
  EXPECT_EQ(exchange(0x02, {0x0A, 0x00, 0x00}).type, 5);
}

TEST_F(Cdrom, SecondResponseDelays) {
  struct Case {
    int divisor;
    bool far;
    int64_t seek, motor;
  };
  const Case cases[] = {
      {1, false, 2048, 30000}, {1, true, 1806336, 30000}, {8, false, 500, 3750}, {0, true, 17640, 17640}};
  for (const Case& c : cases) {
    fresh_machine(fixture().forms.cue.c_str());
    g_disc_speed_divisor = c.divisor;
    exchange(0x02, {0x00, 0x02, 0x00});
    if (!c.far) exchange(0x02, {0x00, 0x02, 0x10});
    command(0x15);
    EXPECT_EQ(pending_in(), c.seek) << c.divisor;
    EXPECT_EQ(g_cd.stat_reg, 0x42);
    ASSERT_GE(wait_line(), 0);
    ack();
    EXPECT_EQ(wait_line(), std::max<int64_t>(pending_in(), 0) + 5000);
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(response(), std::vector<uint8_t>{0x02});
    ack();
    command(0x08);
    EXPECT_EQ(pending_in(), c.motor) << c.divisor;
  }
  fresh_machine(fixture().forms.cue.c_str());
  g_disc_speed_divisor = 8;
  g_cd.xa_stream_active = 1;  // an XA stream keeps real time
  command(0x15);
  EXPECT_EQ(pending_in(), 2048);
  fresh_machine(fixture().forms.cue.c_str());
  command(0x0A);
  EXPECT_EQ(pending_in(), 131072);
  fresh_machine(fixture().forms.cue.c_str());
  command(0x09);  // Pause on an idle drive
  EXPECT_EQ(pending_in(), 5000);
  fresh_machine(fixture().forms.cue.c_str());
  command(0x1E);
  EXPECT_EQ(pending_in(), 30000000);
}

// ---- Read streams -------------------------------------------------------------------------------

TEST_F(Cdrom, FirstSectorDelays) {
  command(0x06);  // no Setloc: the stream starts where the head is
  EXPECT_EQ(g_cd.read_delay, 2 * kP1);
  EXPECT_EQ(g_cd.stat_reg, 0x22);

  fresh_machine(fixture().forms.cue.c_str());
  g_disc_speed_divisor = 4;
  exchange(0x0E, {0x80});
  exchange(0x02, {0x00, 0x02, 0x20});  // LBA 20, motor on, head at LBA 0, head paused
  command(0x06);
  const int64_t seek = (20000 + 2475904 / 2) / 4;
  EXPECT_EQ(g_cd.read_delay, 2 * kP2 / 4 + seek);
  EXPECT_EQ(g_cd.stat_reg, 0x42);

  fresh_machine(fixture().forms.cue.c_str());
  const uint64_t start = psx_cycle_count;
  command(0x06);
  ASSERT_EQ(wait_line(), 5000);
  ack();
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 1);
  EXPECT_EQ(psx_cycle_count - start, uint64_t(2 * kP1));  // INT1 is presented without the command delay

  fresh_machine(fixture().forms.cue.c_str());
  g_disc_speed_divisor = 0;
  command(0x06);
  EXPECT_EQ(g_cd.read_delay, 17640);
  fresh_machine(fixture().forms.cue.c_str());
  g_disc_speed_divisor = 0;
  exchange(0x02, {0x00, 0x02, 0x20});
  command(0x06);
  EXPECT_EQ(g_cd.read_delay, 2 * 17640);
}

TEST_F(Cdrom, MotorOffSeeks) {
  for (const auto& [second, frame] : {std::pair<uint8_t, uint8_t>{0x03, 0x25}, {0x04, 0x50}}) {
    fresh_machine(fixture().forms.cue.c_str());
    exchange(0x06);  // opening a stream releases the paused head
    exchange(0x08);
    second_response();
    ASSERT_EQ(g_cd.stat_reg & 0x02, 0);
    exchange(0x02, {0x00, second, frame});  // LBA 100 or 200
    command(0x06);
    EXPECT_EQ(g_cd.read_delay, 2 * kP1 + (second == 0x03 ? 33888800 : 33889706));
  }
}

TEST_F(Cdrom, SetlocToNextSectorOnlyAcknowledges) {
  g_disc_speed_divisor = 0;
  exchange(0x02, {0x00, 0x02, 0x20});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 1);
  EXPECT_EQ(g_cd.last_sector_lba, 20);
  ack();
  const uint64_t starts = g_cd.stream_starts;
  exchange(0x02, {0x00, 0x02, 0x21});
  EXPECT_EQ(exchange(0x06).type, 3);
  EXPECT_EQ(g_cd.stream_starts, starts);
  exchange(0x02, {0x00, 0x02, 0x30});
  exchange(0x06);
  EXPECT_EQ(g_cd.stream_starts, starts + 1);
}

// A sector due while INT1 waits for its acknowledge is held back; a second one loses the first.
TEST_F(Cdrom, PendedAndLostDataReady) {
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  ASSERT_EQ(flag(), 1);
  run(kP1);
  EXPECT_EQ(g_cd.int1_pended, 1u);
  EXPECT_EQ(g_cd.int1_lost, 0u);
  run(kP1);
  EXPECT_EQ(g_cd.int1_pended, 2u);
  EXPECT_EQ(g_cd.int1_lost, 1u);
  ack();
  EXPECT_EQ(g_cd.pending_present_due, psx_cycle_count + 2000);
  EXPECT_EQ(wait_line(), 2000);
  EXPECT_EQ(flag(), 1);
  EXPECT_EQ(g_cd.ring_read, g_cd.pending_dataready_slot);
  ack();
  EXPECT_EQ(cdrom_get_dataready_fires(), 2u);
}

// ---- Data FIFO and DMA --------------------------------------------------------------------------

std::vector<uint8_t> ram(uint32_t address, uint32_t bytes) {
  const uint8_t* p = memory_get_ram_ptr() + (address & 0x1FFFFF);
  return std::vector<uint8_t>(p, p + bytes);
}

// The first sector of a stream from LBA 16 (the volume descriptor), through DMA or the data register.
void read_first_sector(const std::string& disc, uint8_t mode) {
  fresh_machine(disc.c_str());
  read_first_sector_at_16(mode);
}

TEST_F(Cdrom, SectorsByDmaInEveryMode) {
  const Fixture& f = fixture();
  const std::vector<uint8_t> vd(f.iso.begin() + 16 * 2048, f.iso.begin() + 17 * 2048);
  for (const std::string& disc : {f.forms.cue, f.forms.bin, f.forms.iso, f.forms.chd}) {
    read_first_sector(disc, 0x00);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    dma_sector(0x10000, 512);
    EXPECT_EQ(ram(0x10000, 2048), vd) << disc;

    read_first_sector(disc, 0x20);
    const bool raw = disc != f.forms.iso;
    EXPECT_EQ(cdrom_dma_sector_word_count(), raw ? 585u : 515u) << disc;
    dma_sector(0x20000, cdrom_dma_sector_word_count());
    const std::vector<uint8_t> got = ram(0x20000, 12);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4), (std::vector<uint8_t>{0x00, 0x02, 0x16, 0x02}));
    if (!raw) {
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()), std::vector<uint8_t>(8, 0));
    }
    EXPECT_EQ(ram(0x2000C, 2048), vd) << disc;
  }
}

TEST_F(Cdrom, DataRegisterAndPaddedTail) {
  read_first_sector(fixture().forms.iso, 0x00);
  EXPECT_EQ(rd(0) & 0x40, 0x40);
  for (int i = 0; i < 2045; ++i) rd(2);
  EXPECT_EQ(cdrom_dma_ready(), 0);
  EXPECT_EQ(cdrom_dma_read(), 0u);
  const uint8_t* tail = fixture().iso.data() + 16 * 2048 + 2045;
  EXPECT_EQ(cdrom_dma_read_padded(), uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16);
  EXPECT_EQ(rd(0) & 0x40, 0);
  wr(3, 0x00);  // request off empties the FIFO
  EXPECT_EQ(g_cd.fifo.size, 0);
}

// A waiting DMA transfer whose FIFO holds less than a word, the next sector in the ring: the CPU's read
// of the last byte lets the transfer go on. With nothing but charges after that read, its completion
// is seen at the same cycle as when a sync follows the read.
TEST_F(Cdrom, ReadDrainingTheFifoLetsAWaitingTransferGoOnTime) {
  auto completion_seen = [](bool sync_after) -> uint32_t {
    fresh_machine(fixture().forms.cue.c_str());
    read_first_sector_at_16(0x00);
    for (int i = 0; i < 2046; ++i) rd(2);
    EXPECT_GE(wait_line(), 0);
    EXPECT_EQ(flag(), 1);
    ack();
    psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x8000);
    psx_write_word(0x1F8010F4, (1u << 23) | (1u << 19));
    psx_write_word(0x1F8010B0, 0x10000);
    psx_write_word(0x1F8010B4, 0x00010000 | 512);
    psx_write_word(0x1F8010B8, 0x11000000);
    run(0x100);
    rd(2);
    EXPECT_EQ(psx_read_word(0x1F8010B8) & 0x01000000, 0x01000000u) << "the transfer waits for a whole word";
    rd(2);
    if (sync_after) psx_devices_mmio_sync();
    for (uint32_t k = 1; k <= 0x8000; ++k) {
      psx_cyc_charge(1);
      if (i_stat & 8) return k;
    }
    return 0;
  };
  const uint32_t on_time = completion_seen(true);
  ASSERT_NE(on_time, 0u);
  EXPECT_LT(on_time, kPsxServiceHorizon);
  EXPECT_EQ(completion_seen(false), on_time);
}

// ---- Polls through the bus -----------------------------------------------------------------------

// What a note holds when the drive's count may lag: a poll given its held answer steps no device, so
// the count catches up at the next access through the bus.
constexpr int64_t kCountLags = std::numeric_limits<int64_t>::min();

// Held answers on again when a test that turned them off ends.
struct HeldAnswersOn {
  ~HeldAnswersOn() { psx_mmio_held_set_switch(1); }
};

// A polling driver's exchanges, as HomeBIOS makes them: a command, index and flag polls between
// charges until its interrupt (a status poll now and then), the response, the acknowledge; the sectors
// of a read taken by DMA while its control register is polled. With `bus` every drive access goes
// through the bus, whose drive sync may step the drive by counting alone while nothing else can
// happen before the horizon; without, each drive access takes the full sync first. With `held` the
// bus may answer a repeated poll from its held answer. The drive's counters and deadlines are recorded
// at every poll (its count as kCountLags after held answers).
std::vector<int64_t> polled_exchanges(bool bus, bool held = false) {
  fresh_machine(fixture().forms.cue.c_str());
  psx_mmio_held_set_switch(held);
  std::vector<int64_t> seen;
  uint64_t held_seen = g_psx_mmio_held_taken, full_seen = g_mmio_access_count - held_seen;
  bool lags = false;
  uint32_t lcg = 777;
  auto next = [&lcg](uint32_t n) {
    lcg = lcg * 1103515245u + 12345u;
    return (lcg >> 16) % n;
  };
  auto write = [&](uint32_t reg, uint8_t v) {
    if (bus) return psx_write_byte(kBase + reg, v);
    psx_devices_mmio_sync();
    g_psx_horizon_stale = 1;
    cdrom_write(kBase + reg, v, 1);
  };
  auto read = [&](uint32_t reg) -> uint8_t {
    if (bus) return static_cast<uint8_t>(psx_read_byte(kBase + reg));
    psx_devices_mmio_sync();
    g_psx_horizon_stale = 1;
    return static_cast<uint8_t>(cdrom_read(kBase + reg));
  };
  auto note = [&](int64_t v) {
    // Behind while a held answer came after the last access through the bus (or in the same stretch).
    const uint64_t h = g_psx_mmio_held_taken, f = g_mmio_access_count - h;
    lags = h != held_seen || (lags && f == full_seen);
    held_seen = h, full_seen = f;
    seen.insert(seen.end(), {v, static_cast<int64_t>(psx_get_cycle_count()), i_stat, lags ? kCountLags : g_cd.read_delay,
                             static_cast<int64_t>(g_cd.pending.due), g_cd.irq_flag, g_cd.reading});
  };
  // The next interrupt's type, its response read and acknowledged (0: none within the limit); `hold`
  // cycles of status polls before the response (a second response falls due meanwhile).
  auto wait_int = [&](uint32_t hold = 0) -> uint8_t {
    for (int n = 0; n < 200000; ++n) {
      psx_cyc_charge(4 + next(60));
      if (next(8) == 0) note(read(0));
      write(0, 1);
      const uint8_t t = read(3) & 7;
      note(t);
      if (!t) continue;
      for (const uint64_t end = psx_get_cycle_count() + hold; psx_get_cycle_count() < end;) {
        psx_cyc_charge(4 + next(60));
        note(read(0));
      }
      write(0, 0);
      while (read(0) & 0x20) note(read(1));
      write(0, 1);
      write(3, 0x1F);
      write(0, 0);
      psx_write_word(0x1F801070, ~4u);
      return t;
    }
    return 0;
  };
  auto command = [&](uint8_t cmd, std::initializer_list<uint8_t> params, std::initializer_list<uint8_t> ints) {
    write(0, 0);
    for (uint8_t p : params) write(2, p);
    write(1, cmd);
    for (uint8_t want : ints) {
      uint8_t t = wait_int();
      while (t == 1) t = wait_int();  // a read still running reports sectors first
      EXPECT_EQ(t, want) << "command " << int(cmd);
    }
  };
  command(0x01, {}, {3});
  write(0, 0);
  write(1, 0x0A);
  EXPECT_EQ(wait_int(200000), 3);
  EXPECT_EQ(wait_int(), 2);
  command(0x0E, {0x80}, {3});
  command(0x02, {0x00, 0x02, 0x18}, {3});
  command(0x06, {}, {3});
  for (int sector = 0; sector < 3; ++sector) {
    EXPECT_EQ(wait_int(), 1);
    write(0, 0);
    write(3, 0x00);
    write(3, 0x80);
    psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x8000);
    psx_write_word(0x1F8010B0, 0x10000);
    psx_write_word(0x1F8010B4, 0x00010200);
    psx_write_word(0x1F8010B8, 0x11000000);
    for (int n = 0; n < 100000 && (psx_read_word(0x1F8010B8) & 0x01000000); ++n) psx_cyc_charge(2 + next(16));
    note(psx_read_word(0x1F8010B8));
  }
  command(0x09, {}, {3, 2});
  command(0x15, {}, {3, 2});
  command(0x01, {}, {3});
  return seen;
}

TEST_F(Cdrom, PollsThroughTheBusStepTheDriveAsFullSyncsDo) {
  const HeldAnswersOn restore;
  const std::vector<int64_t> full = polled_exchanges(false);
  const std::vector<int64_t> polled = polled_exchanges(true);
  EXPECT_GT(full.size(), 100000u);
  ASSERT_EQ(polled.size(), full.size());
  for (size_t i = 0; i < full.size(); ++i) ASSERT_EQ(polled[i], full[i]) << "value " << i;
}

// Held answers: every poll sees what the full syncs show it, the timeline and the interrupt lines stay
// where they leave them, and the drive's count is theirs again at the next access through the bus.
TEST_F(Cdrom, HeldPollAnswersAreTheFullSyncsAnswers) {
  const HeldAnswersOn restore;
  const std::vector<int64_t> full = polled_exchanges(false);
  const uint64_t taken = g_psx_mmio_held_taken;
  const std::vector<int64_t> held = polled_exchanges(true, true);
  EXPECT_GT(g_psx_mmio_held_taken - taken, full.size() / 20);  // index stores, flag and status polls
  ASSERT_EQ(held.size(), full.size());
  size_t lagging = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    if (held[i] == kCountLags) {
      ++lagging;
      continue;
    }
    ASSERT_EQ(held[i], full[i]) << "value " << i;
  }
  EXPECT_GT(full.size() / 7 - lagging, 1000u);  // notes after accesses through the bus compare the count
}

// Whatever could change an answer, or lets a device or recorder see single accesses, comes between two
// polls: the poll after it goes through the bus, and every poll answers as with no held answers.
TEST_F(Cdrom, HeldAnswersEndWhereAnAnswerCouldChange) {
  const HeldAnswersOn restore;
  struct Case {
    const char* what;
    uint32_t poll;  // the drive's flag register (index 1) or I_STAT
    void (*between)();
  };
  const Case cases[] = {
      {"the flag acknowledged", 3, [] { wr(3, 0x07); }},
      {"another index, then a status poll", 3, [] {
         wr(0, 0);
         rd(0);
       }},
      {"a command", 3, [] { wr(1, 0x01); }},
      {"a line raised", 0x70, [] { psx_irq_raise(3, 0); }},
      {"an acknowledge of I_STAT", 0x70, [] { psx_write_word(0x1F801070, 0); }},
      {"a device service", 3, [] { run(kPsxServiceHorizon); }},
      {"a change outside the bus", 3, [] { psx_cycles_front_changed(); }},
      {"a stale horizon", 3, [] { g_psx_horizon_stale = 1; }},
      {"the drive's trace turned on", 3, [] { cdrom_debug_set_trace(true); }},
      {"a pass recorded", 3, [] {
         psx_store_record_begin();
         bool io = false;
         PsxStoreRecordChange change{};
         psx_store_record_end(&io, &change);
       }},
  };
  for (const Case& c : cases) {
    uint32_t answers[2][3] = {};
    uint64_t taken[2][3] = {};
    for (int held = 0; held < 2; ++held) {
      fresh_machine(fixture().forms.cue.c_str());
      psx_mmio_held_set_switch(held);
      i_mask = 0x0C;
      wr(0, 1);
      wr(2, 0x1F);  // every drive interrupt enabled
      command(0x01);
      ASSERT_GE(wait_line(), 0) << c.what;
      psx_irq_raise(2, 0);
      wr(0, 1);
      for (int n = 0; n < 3; ++n) {
        if (n == 2) c.between();
        psx_cyc_charge(5);
        const uint64_t before = g_psx_mmio_held_taken;
        answers[held][n] = c.poll == 3 ? rd(3) : psx_read_word(0x1F801070);
        taken[held][n] = g_psx_mmio_held_taken - before;
      }
      cdrom_debug_set_trace(false);
    }
    for (int n = 0; n < 3; ++n) EXPECT_EQ(answers[1][n], answers[0][n]) << c.what << ", poll " << n;
    EXPECT_EQ(taken[1][1], 1u) << c.what << ": the repeated poll is held";
    EXPECT_EQ(taken[1][2], 0u) << c.what << ": the poll after it goes through the bus";
  }
}

// A sector arriving while DMA runs and INT3 is unacknowledged goes to the FIFO without INT1.
TEST_F(Cdrom, SectorDuringDmaNeedsNoInterrupt) {
  read_first_sector(fixture().forms.cue, 0x00);
  command(0x01);
  ASSERT_GE(wait_line(), 0);
  psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x8000);
  psx_write_word(0x1F8010B0, 0x30000);
  psx_write_word(0x1F8010B4, 0x00010000 | 1024);
  psx_write_word(0x1F8010B8, 0x11000000);
  run(kP1 + 100);
  EXPECT_EQ(g_cd.int1_pended, 0u);
  EXPECT_EQ(g_cd.last_sector_lba, 17);
  CdromTimingRecord r{};
  ASSERT_TRUE(cdrom_timing_record(cdrom_timing_total() - 1, &r));
  EXPECT_EQ(r.flags, 0x03);
  EXPECT_EQ(psx_read_word(0x1F8010B8) & 0x01000000, 0u);
  EXPECT_EQ(ram(0x30000 + 2048, 2048), std::vector<uint8_t>(fixture().iso.begin() + 17 * 2048, fixture().iso.begin() + 18 * 2048));
}

TEST_F(Cdrom, EndOfFileAudioSectorWithAutoPause) {
  fresh_machine(fixture().eof_bin.c_str());
  g_disc_speed_divisor = 0;
  exchange(0x0E, {0x02});
  exchange(0x02, {0x00, 0x02, 0x18});
  exchange(0x06);
  for (int lba = 18; lba < 20; ++lba) {
    ASSERT_GE(wait_line(), 0);
    EXPECT_EQ(flag(), 1);
    ack();
  }
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 4);
  EXPECT_EQ(response().size(), 1u);
  EXPECT_EQ(g_cd.reading, 0);
  ack();
  EXPECT_EQ(wait_line(2'000'000), -1);
}

// The XA end-of-file model leaves the end-of-file sector to the data path: INT1, the stream reads on.
TEST(CdromInit, XaEndOfFileModel) {
  const TvChildResult r = tv_run_in_child({{{"PSX_CD_XA_EOF_MODEL", "source-2.2.2"}}, {}}, [] {
    fresh_machine(fixture().eof_bin.c_str());
    g_disc_speed_divisor = 0;
    exchange(0x0E, {0x02});
    exchange(0x02, {0x00, 0x02, 0x18});
    exchange(0x06);
    for (int lba = 18; lba < 22; ++lba) {
      if (wait_line() < 0 || flag() != 1) return lba;
      ack();
    }
    return g_cd.reading && !g_cd.xa_data_end_pending ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A real-time audio sector under the XA filter never reaches the ring, even with XA-ADPCM off.
TEST_F(Cdrom, FilteredAudioSectorIsWithheld) {
  fresh_machine(fixture().eof_bin.c_str());
  g_disc_speed_divisor = 0;
  exchange(0x0E, {0x08});
  exchange(0x02, {0x00, 0x02, 0x09});
  exchange(0x06);
  std::vector<int32_t> announced;
  for (int i = 0; i < 2; ++i) {
    ASSERT_GE(wait_line(), 0);
    EXPECT_EQ(flag(), 1);
    announced.push_back(g_cd.last_sector_lba);
    ack();
  }
  EXPECT_EQ(announced, (std::vector<int32_t>{9, 11}));
  const CdromSectorHistoryRecord* history = nullptr;
  const uint64_t n = cdrom_debug_get_sector_history(&history);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(history[1].lba, 10);
  EXPECT_EQ(history[1].info[7], 1);  // withheld
}

// Pause rewinds a stream to its last delivered sector; a stream closed before its first sector is a
// silent read.
TEST_F(Cdrom, PauseRewindsAndSilentReads) {
  g_disc_speed_divisor = 0;
  exchange(0x02, {0x00, 0x02, 0x20});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  ack();
  exchange(0x09);
  EXPECT_EQ(cd_read_lba(), 20);
  const uint64_t frame = s_frame_count;
  s_frame_count = frame + 30;  // a load counts as running for 30 frames after its last sector
  EXPECT_EQ(cdrom_load_in_progress(), 1);
  s_frame_count = frame + 31;
  EXPECT_EQ(cdrom_load_in_progress(), 0);
  s_frame_count = frame;
  const uint32_t silent = g_cd.silent_reads;
  exchange(0x02, {0x00, 0x02, 0x40});
  exchange(0x06);
  exchange(0x09);
  exchange(0x02, {0x00, 0x02, 0x50});
  exchange(0x06);
  exchange(0x09);
  EXPECT_EQ(g_cd.silent_reads, silent + 2);
  EXPECT_EQ(g_cd.silent_run, 2u);
}

TEST_F(Cdrom, UnreadableSectorIsAnErrorNotZeros) {
  testing::internal::CaptureStderr();
  fresh_machine(fixture().truncated.c_str());
  g_disc_speed_divisor = 0;
  exchange(0x02, {0x00, 0x02, 0x17});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 1);
  ack();
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 5);
  EXPECT_EQ(response(), std::vector<uint8_t>{0x07});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[CDROM] " + fixture().truncated + ": sector 18 cannot be read\n");
  EXPECT_EQ(cdrom_get_unreadable_sectors(), 1u);
  EXPECT_EQ(g_cd.reading, 0);
  EXPECT_EQ(g_cd.last_sector_lba, 17);
}

// ---- Initialisation switches ----------------------------------------------------------------------

TEST(CdromInit, DiagnosticRingsFill) {
  cdrom_debug_set_trace(true);
  fresh_machine(fixture().forms.cue.c_str());
  const CdromTraceRecord* trace = nullptr;
  EXPECT_EQ(cdrom_debug_get_trace(&trace), 1u);
  EXPECT_EQ(trace[0].kind, 'N');
  EXPECT_EQ(trace[0].value, 1u);
  exchange(0x02, {0x00, 0x02, 0x00});
  // The command's register writes and reads follow the reset, in order, with the drive's state.
  const uint64_t total = cdrom_debug_get_trace(&trace);
  ASSERT_GT(total, 5u);
  for (uint64_t i = 0; i < total; ++i) EXPECT_EQ(trace[i].seq, i);
  EXPECT_EQ(trace[1].kind, 'W');
  EXPECT_EQ(trace[1].width, 1);
  EXPECT_EQ(trace[1].value, 0u);  // the index select
  const CdromCommandRecord* history = nullptr;
  ASSERT_EQ(cdrom_debug_get_command_history(&history), 1u);
  EXPECT_EQ(history[0].kind, 'C');
  EXPECT_EQ(history[0].command, 0x02);
  EXPECT_EQ(history[0].param_count, 3);
  EXPECT_EQ(history[0].response_count, 1);
  cdrom_debug_set_trace(false);
}

// With nothing that can read it, the register trace stays untouched: no record, no page of the ring
// written, while the command history still fills.
TEST(CdromInit, RegisterTraceStaysUntouchedWhileOff) {
  cdrom_debug_set_trace(true);
  fresh_machine(fixture().forms.cue.c_str());
  exchange(0x01);
  cdrom_debug_set_trace(false);
  fresh_machine(fixture().forms.cue.c_str());
  exchange(0x02, {0x00, 0x02, 0x00});
  exchange(0x06);
  ASSERT_GE(wait_line(), 0);
  const CdromTraceRecord* trace = nullptr;
  EXPECT_EQ(cdrom_debug_get_trace(&trace), 0u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(trace);
  EXPECT_TRUE(std::all_of(bytes, bytes + kCdromTraceEntries * sizeof(CdromTraceRecord), [](unsigned char b) { return b == 0; }));
  const CdromCommandRecord* history = nullptr;
  EXPECT_GE(cdrom_debug_get_command_history(&history), 2u);
}

}  // namespace
