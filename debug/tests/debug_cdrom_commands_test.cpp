// CD-ROM, DMA, disc tray and load commands over real loopback sockets, after the real drive read a
// fixture disc's volume descriptor and DMA channel 3 moved it into RAM.
#include <string>
#include <vector>

#include "debug/tests/debug_command_fixture.h"
#include "disc/tests/cdrom_machine.h"
#include "disc/tests/disc_test_util.h"
#include "overlay/psx_disc_tray.h"

namespace {

using namespace cdrom_test;

// Checks the debug server's drive, DMA, disc tray and load speed commands by putting the emulated
// machine into a known state and comparing the JSON replies. The disc images are built once and
// shared, while each case sets up its own fresh machine. Machine changes go through on_emulator,
// which holds the polling host thread meanwhile, and requests are sent after it returns. Replies
// sent in pieces are read with ask_joined, the others with ask.
struct FixtureDisc {
  disc_test::TempDir dir;
  disc_test::DiscForms forms;
};

// The initialiser runs on the first call only. The object is never deleted, so the image paths
// stay valid for each later case.
const FixtureDisc& fixture_disc() {
  static FixtureDisc* f = [] {
    auto* d = new FixtureDisc;
    d->forms = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(0)), d->dir, "fixture");
    return d;
  }();
  return *f;
}

class DebugCdromCommands : public DebugCommands {
 protected:
  // A fresh machine with the fixture disc: the volume descriptor (LBA 16) read and moved by DMA to
  // 0x30000.
  void read_volume_descriptor() {
    // The order matters: the disc must be mounted before the read, and the DMA moves the sector
    // that the read left in the drive. 512 words are the 2048 data bytes of a sector.
    on_emulator([] {
      fresh_machine(fixture_disc().forms.iso.c_str());
      read_first_sector_at_16(0x80);
      dma_sector(0x30000, 512);
    });
  }
};

TEST_F(DebugCdromCommands, NothingReadYet) {
  on_emulator([] { fresh_machine(""); });  // an empty path takes out a disc an earlier case mounted
  json r = ask(R"({"cmd":"cdrom_state","id":2})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["has_disc"], 0);
  EXPECT_EQ(r["read_msf"].size(), 3u);
  EXPECT_TRUE(r["pending"].contains("phase"));
  r = ask(R"({"cmd":"cdrom_sector_dump"})");
  EXPECT_EQ(r["len"], 0);
  EXPECT_EQ(r["hex"], "");
  // The drive's trace holds its initialisation record; the other rings nothing.
  r = ask(R"({"cmd":"cdrom_trace_dump"})");
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0]["kind"], "init");
  // cd_read_log is not in this list, because it keeps the reads of earlier cases.
  for (const char* cmd : {"cdrom_sector_history", "cdrom_command_history", "dma_trace_dump", "dma_cdrom_history"}) {
    r = ask(std::string(R"({"cmd":")") + cmd + "\"}");
    EXPECT_EQ(r["total"], 0u) << cmd;
    EXPECT_EQ(r["oldest"], 0u) << cmd;
    EXPECT_TRUE(r["entries"].empty()) << cmd;
    EXPECT_EQ(r["emitted"], 0) << cmd;
  }
}

TEST_F(DebugCdromCommands, DriveRingsShowTheSectorRead) {
  read_volume_descriptor();
  json r = ask(R"({"cmd":"cdrom_state"})");
  EXPECT_EQ(r["has_disc"], 1);
  EXPECT_EQ(r["last_sector"]["lba"], 16);

  // Offset and length clamped; the volume descriptor begins 01 "CD001" 01.
  r = ask(R"({"cmd":"cdrom_sector_dump","offset":-10,"len":5000})");
  // The request asks for offset -10, which is raised to 0.
  EXPECT_EQ(r["offset"], 0);
  const unsigned len = r["len"];
  EXPECT_GT(len, 0u);
  // A raw CD sector has 2352 bytes; without its 12 sync bytes 2340 remain, so the requested 5000
  // must be cut.
  EXPECT_LE(len, 2340u);
  EXPECT_EQ(r["hex"].get<std::string>().size(), 2u * len);
  // Fourteen hex digits cover the first seven bytes of the sector.
  EXPECT_EQ(r["hex"].get<std::string>().substr(0, 14), "01434430303101");
  EXPECT_EQ(r["last"]["lba"], 16);

  // The LBA as a number is decimal, as a string hexadecimal.
  const json by_number = ask(R"({"cmd":"cdrom_sector_history","lba":16})");
  // The text "10" is read as hexadecimal, so it means the same sector 16 as the number in the
  // request before.
  const json by_text = ask(R"({"cmd":"cdrom_sector_history","lba":"10"})");
  ASSERT_FALSE(by_number["entries"].empty());
  EXPECT_EQ(by_number["entries"], by_text["entries"]);
  EXPECT_EQ(by_number["entries"][0]["lba"], 16);
  // 0x11 and 17 name the same sector. Only the sizes are compared, as this case does not require
  // that sector to have been read.
  EXPECT_EQ(ask(R"({"cmd":"cdrom_sector_history","lba":"0x11"})")["entries"].size(),
            ask(R"({"cmd":"cdrom_sector_history","lba":17})")["entries"].size());

  // Commands newest first: ReadN after Setloc, with the Setloc's parameters.
  r = ask(R"({"cmd":"cdrom_command_history","count":8})");
  ASSERT_GE(r["entries"].size(), 3u);
  const json& e = r["entries"];
  EXPECT_GT(e[0]["seq"].get<uint64_t>(), e[1]["seq"].get<uint64_t>());
  int setloc = -1, readn = -1;
  // The list runs from newest to oldest, so the first match of each is its latest use, and the
  // smaller index is the later command.
  for (int i = 0; i < static_cast<int>(e.size()); ++i) {
    if (e[i]["cmd"] == "0x02" && setloc < 0) setloc = i;
    if (e[i]["cmd"] == "0x06" && readn < 0) readn = i;
  }
  ASSERT_GE(setloc, 0);
  ASSERT_GE(readn, 0);
  EXPECT_LT(readn, setloc);
  // Setloc takes minute, second and frame in BCD, counted from 150 frames before LBA 0: 16 + 150 =
  // 166 frames, which is 2 seconds and 16 frames.
  EXPECT_EQ(e[setloc]["params"], json({"0x00", "0x02", "0x16"}));
  EXPECT_EQ(e[setloc]["kind"], "exec");
  EXPECT_EQ(r["emitted"], e.size());

  // The trace oldest first; a frame bound later than the last ten records keeps none of them.
  r = ask(R"({"cmd":"cdrom_trace_dump","count":10})");
  ASSERT_EQ(r["entries"].size(), 10u);
  EXPECT_LT(r["entries"][0]["seq"].get<uint64_t>(), r["entries"][9]["seq"].get<uint64_t>());
  for (const json& t : r["entries"]) EXPECT_NE(t["kind"], "unknown");
  r = ask(R"({"cmd":"cdrom_trace_dump","count":10,"frame_lo":1000000})");
  EXPECT_TRUE(r["entries"].empty());
  EXPECT_EQ(r["emitted"], 0);
}

TEST_F(DebugCdromCommands, DmaRingsShowTheTransfer) {
  read_volume_descriptor();
  json r = ask(R"({"cmd":"dma_trace_dump"})");
  bool start = false, complete = false;
  for (const json& t : r["entries"]) {
    // DMA channel 3 serves the CD-ROM drive; records of other channels are passed over.
    if (t["ch"] != 3) continue;
    start = start || t["kind"] == "start";
    complete = complete || t["kind"] == "complete";
  }
  EXPECT_TRUE(start && complete);

  r = ask(R"({"cmd":"dma_cdrom_history"})");
  // The fresh machine has made a single CD transfer, so exactly one record is expected.
  ASSERT_EQ(r["entries"].size(), 1u);
  const json& h = r["entries"][0];
  EXPECT_EQ(h["start_addr"], "0x00030000");
  EXPECT_EQ(h["requested_words"], 512);
  EXPECT_EQ(h["lba"], 16);
  ASSERT_FALSE(h["first_words"].empty());
  // The sector begins with the bytes 01 43 44 30, which read as a little-endian word give
  // 0x30444301.
  EXPECT_EQ(h["first_words"][0], "0x30444301");
  // With one record in the ring, asking for the newest one must give the same list as the plain
  // dump.
  EXPECT_EQ(ask(R"({"cmd":"dma_cdrom_history","newest":1,"count":1})")["entries"], r["entries"]);

  // The log spans the process (earlier tests' reads stay): its newest record is this read.
  r = ask_joined(R"({"cmd":"cd_read_log","tail":1})");
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0]["lba"], 16);
  EXPECT_EQ(r["entries"][0]["dest"], "0x00030000");
  EXPECT_TRUE(ask_joined(R"({"cmd":"cd_read_log","tail":0})")["entries"].empty());
  EXPECT_EQ(ask_joined(R"({"cmd":"cd_read_log","tail":0})")["count"], 0);
  // The lower bound lies far above sector 16, so the filter must drop this read too.
  EXPECT_TRUE(ask_joined(R"({"cmd":"cd_read_log","lba_lo":100000})")["entries"].empty());

  // After a clear the next dump lists nothing until the device records again.
  struct Ring {
    const char* clear;
    const char* dump;
  };
  for (const Ring& ring : {Ring{"cdrom_sector_history_clear", "cdrom_sector_history"},
                           Ring{"cdrom_command_history_clear", "cdrom_command_history"},
                           Ring{"cdrom_trace_clear", "cdrom_trace_dump"}, Ring{"dma_trace_clear", "dma_trace_dump"}}) {
    EXPECT_EQ(ask(std::string(R"({"cmd":")") + ring.clear + "\"}")["ok"], true) << ring.clear;
    r = ask(std::string(R"({"cmd":")") + ring.dump + "\"}");
    EXPECT_EQ(r["emitted"], 0) << ring.dump;
    EXPECT_EQ(r["total"], 0u) << ring.dump;
  }
}

TEST_F(DebugCdromCommands, DiscRosterTrayAndMenu) {
  const FixtureDisc& d = fixture_disc();
  on_emulator([&] {
    fresh_machine(d.forms.iso.c_str());
    // Takes out any roster first, so that the error for a missing one can be checked.
    cdrom_disc_roster_set(nullptr, 0, 0);
  });
  expect_errors({{R"({"cmd":"disc_select","n":1})", "no multi-disc roster registered"}});

  on_emulator([&] {
    // The strings belong to the shared fixture and outlive the roster call. Both paths are forms
    // of the same disc, so a change between them needs no second image set.
    const char* paths[2] = {d.forms.iso.c_str(), d.forms.cue.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
  });
  json r = ask(R"({"cmd":"disc_select"})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["selected"], 1);
  EXPECT_EQ(r["discs"], json({d.forms.iso, d.forms.cue}));
  EXPECT_EQ(r["has_disc"], true);

  // Disc numbers start at 1 and the roster has two, so 5 is refused and the selection stays at 1.
  r = ask(R"({"cmd":"disc_select","n":5})");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["selected"], 1);
  r = ask(R"({"cmd":"disc_select","n":2})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["selected"], 2);

  r = ask(R"({"cmd":"disc_tray_log"})");
  ASSERT_GE(r["events"].size(), 2u);
  const json& events = r["events"];
  // The two requests above left the last two events: the refused 5, then the change from 1 to 2.
  // Counting from the end ignores events logged earlier.
  const json& refused = events[events.size() - 2];
  const json& changed = events[events.size() - 1];
  EXPECT_EQ(refused["origin"], "debug_select");
  EXPECT_EQ(refused["result"], "out_of_range");
  EXPECT_EQ(changed["result"], "ok");
  EXPECT_EQ(changed["from"], 1);
  EXPECT_EQ(changed["to"], 2);

  r = ask(R"({"cmd":"cd_reinsert"})");
  EXPECT_TRUE(r.contains("has_disc"));
  EXPECT_EQ(ask(R"({"cmd":"disc_tray_log"})")["events"].back()["origin"], "debug_reinsert");

  // An unknown op answers false and still reports the menu and tray.
  r = ask(R"({"cmd":"runtime_menu","op":"spin"})");
  EXPECT_EQ(r["ok"], false);
  for (const char* key : {"open", "selected", "mounted", "tray_events", "last_result"}) EXPECT_TRUE(r.contains(key)) << key;
  // Still the disc chosen by disc_select; neither the reinsertion nor the unknown op changed it.
  EXPECT_EQ(r["mounted"], 2);
  EXPECT_EQ(ask(R"({"cmd":"runtime_menu","op":"status"})")["ok"], true);
  EXPECT_EQ(ask(R"({"cmd":"runtime_menu"})")["ok"], true);
  // Removes the roster again, so that it does not carry over into a later case.
  on_emulator([] { cdrom_disc_roster_set(nullptr, 0, 0); });
}

TEST_F(DebugCdromCommands, SpeedUpsAndDriveCounters) {
  on_emulator([] { fresh_machine(nullptr); });
  struct RateCase {
    const char* request;
    int rate;
  };
  // Requests of 100000, 0 and -3 all end at 4096, while 12 is taken as given. The 12 must come
  // last, because the bursts reply further down is expected to show it.
  for (const RateCase& c : {RateCase{R"({"cmd":"cdrom_instant_rate","n":100000})", 4096},
                            RateCase{R"({"cmd":"cdrom_instant_rate","n":0})", 4096},
                            RateCase{R"({"cmd":"cdrom_instant_rate","n":-3})", 4096},
                            RateCase{R"({"cmd":"cdrom_instant_rate","n":12})", 12}})
    EXPECT_EQ(ask(c.request)["instant_max_per_frame"], c.rate) << c.request;

  json r = ask(R"({"cmd":"cd_overwrite"})");
  EXPECT_EQ(r["overwrites"], 0);
  EXPECT_EQ(r["first"]["prev_int"], 0);

  // Only the shape of the list is checked, together with the rate left by the table above.
  r = ask_joined(R"({"cmd":"cdrom_bursts","count":0})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["instant_max_per_frame"], 12);
  EXPECT_TRUE(r["bursts"].is_array());

  r = ask(R"({"cmd":"cdrom_timing","reset":1})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["late_bins"].size(), 5u);
  EXPECT_TRUE(r.contains("latency_upper_cycles"));

  // Only 0 and 1 are stored; anything else reads.
  EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":1})")["enabled"], 1);
  // 7 is not stored, so the reply shows the 1 set just before.
  EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":7})")["enabled"], 1);
  // Ends with the speed-up off again, as the audio sink does below, so later cases do not inherit
  // it.
  EXPECT_EQ(ask(R"({"cmd":"turbo_loads","n":0})")["enabled"], 0);
  r = ask(R"({"cmd":"turbo_audio_sink","n":1})");
  EXPECT_EQ(r["enabled"], 1);
  EXPECT_TRUE(r.contains("discarded_spu_frames"));
  EXPECT_EQ(ask(R"({"cmd":"turbo_audio_sink","n":0})")["enabled"], 0);

  // Which transitions are logged is left open; the case only requires a well-formed reply for a
  // large count.
  r = ask_joined(R"({"cmd":"load_transitions","count":1000})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["edges"].is_array());
}

}  // namespace
