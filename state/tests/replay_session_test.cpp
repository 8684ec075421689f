// The replay session over a scripted host: recording and playback round trips (anchor and power-on),
// divergence, refused starts, the length limits, takeover, and the writer's file rules.
#include "state/replay_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/disc_digest_cache.h"
#include "state/replay_session_internal.h"
#include "state/tests/fakes/replay_host_fake.h"

namespace fs = std::filesystem;

namespace {

class ReplaySession : public ::testing::Test {
 protected:
  void SetUp() override {
    replay_session_reset();
    replay_host_fake_reset();
    dir_ = fs::temp_directory_path() / ("replay_session_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    g_replay_host.slot_dir = dir_.string();
    g_replay_host.export_dir = (dir_ / "replays").string();
  }
  void TearDown() override {
    replay_session_reset();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The machine at frame f: cycle and RAM follow the frame, as a deterministic guest's would.
  static void machine_at(uint32_t f) {
    g_replay_host.cycle = 1000 + uint64_t(f) * 100;
    g_replay_host.ram[0] = uint8_t(f);
    g_replay_host.ram[4096 * 3] = uint8_t(f >> 8);
    g_replay_host.digest = {f, f * 3, 7, 9};
  }
  // The scripted pad of frame f: a button held from 100 to 160, the Analog button at 300.
  static ReplayPad script(uint32_t f) {
    ReplayPad p{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0};
    if (f >= 100 && f < 160) p.buttons = 0xFFBF, p.sticks[0] = 0x10, p.sticks[1] = 0xF0;
    if (f == 300) p.analog = 1;
    return p;
  }
  // Runs frames boundaries from frame `from` with the script; returns the pads the session supplied.
  static std::vector<ReplayPad> run(uint32_t from, uint32_t frames, bool neutral_host = false) {
    std::vector<ReplayPad> out;
    for (uint32_t f = from; f < from + frames; ++f) {
      machine_at(f - from);
      ReplayPad in = neutral_host ? ReplayPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0} : script(f - from);
      ReplayPad got{};
      if (replay_session_boundary(&in, &got)) out.push_back(got);
    }
    return out;
  }
  std::string record(const std::string& name, uint32_t frames) {
    const std::string p = path(name);
    EXPECT_EQ(replay_session_record_to(p.c_str()), 1);
    EXPECT_EQ(replay_session_state(), kReplayAnchorPending);
    run(0, frames);
    replay_session_request_stop();
    machine_at(frames);
    ReplayPad in = script(frames), out{};
    EXPECT_EQ(replay_session_boundary(&in, &out), 0);
    EXPECT_EQ(replay_session_state(), kReplayIdle);
    return p;
  }
  static std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

TEST_F(ReplaySession, AnchorRecordingPlaysBackInSyncWithTheAnalogPress) {
  const std::string file = record("run.psxrpl", 900);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(g_replay_host.osd.back(), "Replay saved: run@2200");
  const std::string verdict = path("v.json");
  replay_session_set_verdict_path(verdict.c_str());
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  EXPECT_EQ(replay_session_state(), kReplayAnchorLoading);
  EXPECT_EQ(g_replay_host.loaded_anchor, std::vector<uint8_t>({9, 9, 9}));
  const std::vector<ReplayPad> pads = run(0, 901, true);
  ASSERT_EQ(pads.size(), 900u);
  for (uint32_t f = 0; f < 900; ++f) {
    const ReplayPad want = script(f);
    ASSERT_EQ(pads[f].buttons, want.buttons) << f;
    ASSERT_EQ(pads[f].analog, want.analog) << f;
    ASSERT_EQ(0, std::memcmp(pads[f].sticks, want.sticks, 4)) << f;
  }
  EXPECT_EQ(replay_session_last_result(), kReplayInSync);
  EXPECT_EQ(replay_session_digests_checked(), 16u);
  const std::string golden =
      "{\n  \"schema\": \"tessivane-replay-verdict/1\",\n  \"result\": \"in_sync\",\n"
      "  \"frames_played\": 900,\n  \"frames_total\": 900,\n"
      "  \"first_divergence_frame\": null,\n  \"divergence_parts\": null,\n  \"digests_checked\": 16,\n"
      "  \"end_cycle\": 91000,\n  \"recorded_end_cycle\": 91000,\n  \"differing_ram_pages\": 0,\n"
      "  \"recorded_build\": \"" + std::string(replay_identity_build_pin()) + "\",\n"
      "  \"player_build\": \"" + replay_identity_build_pin() + "\",\n"
      "  \"recorded_exe_sha256\": \"\",\n  \"player_exe_sha256\": \"aa\",\n"
      "  \"recorded_platform\": \"\",\n  \"player_platform\": \"linux-x86_64\",\n"
      "  \"recorded_codegen\": \"\",\n  \"player_codegen\": \"1\",\n"
      "  \"cross_platform\": false,\n  \"power_on\": false,\n  \"replay\": \"" + file + "\",\n"
      "  \"reason\": \"Replay finished (in sync)\"\n}\n";
  EXPECT_EQ(read_file(verdict), golden);
  const std::vector<std::string> last(g_replay_host.calls.end() - 2, g_replay_host.calls.end());
  EXPECT_EQ(last, std::vector<std::string>({"settings_restore", "cards_restore"}));
}

// The cards go into an anchor recording as they were when its anchor was taken: a save the game makes
// while recording is made again on playback, from the same card. Cards that cannot be captured leave
// them out, and the playback then keeps the player's own.
TEST_F(ReplaySession, AnchorRecordingCarriesTheCardsOfItsAnchor) {
  for (const int captured : {1, 0}) {
    SetUp();
    g_replay_host.cards_ok = captured;
    g_replay_host.card_mask = 1;
    const std::string file = path("c.psxrpl");
    ASSERT_EQ(replay_session_record_to(file.c_str()), 1);
    for (uint32_t f = 0; f <= 20; ++f) {
      if (f == 20) replay_session_request_stop();
      machine_at(f);
      ReplayPad in = script(f), out{};
      replay_session_boundary(&in, &out);
      g_replay_host.card_fill = 0x70;  // the game saved to card 1 after the anchor
    }
    ASSERT_TRUE(fs::exists(file)) << captured;
    g_replay_host.calls.clear();
    ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
    std::vector<std::string> start(g_replay_host.calls.begin() + 1, g_replay_host.calls.end());
    if (captured)
      EXPECT_EQ(start, std::vector<std::string>({"cards_install 1 64 0", "load_anchor"}));
    else
      EXPECT_EQ(start, std::vector<std::string>({"load_anchor"}));
    run(0, 21, true);
    EXPECT_EQ(replay_session_last_result(), kReplayInSync);
    EXPECT_EQ(g_replay_host.calls.back(), captured ? "cards_restore" : "settings_restore");
    TearDown();
  }
}

// A recorded digest changed in the file: the play run differs there.
TEST_F(ReplaySession, DivergenceByPartDecidesTheResult) {
  struct Row {
    int flip;  // 0 core, 1 av
    uint32_t result;
    const char* parts;
  };
  for (const Row& row : {Row{0, kReplayDiverged, "core"}, Row{1, kReplayInSync, "av"}}) {
    SetUp();
    const std::string file = record("d.psxrpl", 200);
    // Playback sees a different digest word from frame 120 on.
    ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
    testing::internal::CaptureStdout();
    for (uint32_t f = 0; f <= 200; ++f) {
      machine_at(f);
      if (f >= 120) (row.flip ? g_replay_host.digest.av : g_replay_host.digest.core) ^= 1;
      ReplayPad in{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0}, out{};
      replay_session_boundary(&in, &out);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(replay_session_last_result(), row.result);
    uint32_t frame = 0, parts = 0;
    ASSERT_EQ(replay_session_first_divergence(&frame, &parts), 1);
    EXPECT_EQ(frame, 120u);
    EXPECT_NE(printed.find(std::string("replay_diverged: frame=120 parts=") + row.parts), std::string::npos) << printed;
    TearDown();
  }
}

TEST_F(ReplaySession, RefusedPlaybackStartsSayWhyFailAndRestore) {
  const std::string file = record("r.psxrpl", 10);
  struct Row {
    const char* why;
    std::function<void()> arrange;
    const char* text;
  };
  const std::vector<Row> rows = {
      {"missing file", [] {}, "Replay not played: cannot open the file"},
      {"other disc", [] { g_replay_host.disc_digest[0] ^= 1; },
       "Replay not played: it was recorded on a different game or disc image"},
      {"other serial", [] { g_replay_host.serial = "SLES-00001"; },
       "Replay not played: it was recorded on a different game or disc image"},
      {"other BIOS", [] { g_replay_host.bios = "SCPH7502"; }, "Replay not played: it was recorded with a different BIOS"},
      {"other boot mode", [] { g_replay_host.boot_mode = "lle"; },
       "Replay not played: it was recorded with a different boot mode"},
      {"identity", [] { g_replay_host.refuse_identity = "no disc is mounted"; }, "Replay not played: no disc is mounted"},
      {"anchor load refused", [] { g_replay_host.load_request_ok = 0; },
       "Replay not played: the anchor state cannot be loaded"},
  };
  const std::string verdict = path("v.json");
  for (const Row& row : rows) {
    g_replay_host = ReplayHostFake{};
    g_replay_host.slot_dir = dir_.string();
    row.arrange();
    replay_session_set_verdict_path(verdict.c_str());
    const std::string target = std::string(row.why) == "missing file" ? path("none.psxrpl") : file;
    EXPECT_EQ(replay_session_play_file(target.c_str()), 0) << row.why;
    EXPECT_EQ(replay_session_state(), kReplayIdle);
    EXPECT_EQ(replay_session_last_result(), kReplayFailed) << row.why;
    ASSERT_FALSE(g_replay_host.osd.empty());
    EXPECT_EQ(g_replay_host.osd.back().substr(0, g_replay_host.osd.back().rfind('@')), row.text) << row.why;
    const std::string v = read_file(verdict);
    EXPECT_NE(v.find("\"result\": \"failed\""), std::string::npos) << row.why;
    EXPECT_NE(v.find(std::string("\"reason\": \"") + row.text + "\""), std::string::npos) << v;
    const bool applied = std::find(g_replay_host.calls.begin(), g_replay_host.calls.end(), "settings_restore") !=
                         g_replay_host.calls.end();
    const bool switched = std::any_of(g_replay_host.calls.begin(), g_replay_host.calls.end(),
                                      [](const std::string& c) { return c.rfind("settings_apply", 0) == 0; });
    EXPECT_EQ(applied, switched) << row.why;
  }
  // A power-on replay opened while the game runs.
  g_replay_host = ReplayHostFake{};
  g_replay_host.at_power_on = 1;
  const std::string boot = path("boot.psxrpl");
  ASSERT_EQ(replay_session_record_power_on(boot.c_str()), 1);
  run(0, 5);
  replay_session_request_stop();
  run(5, 1);
  g_replay_host.at_power_on = 0;
  EXPECT_EQ(replay_session_play_file(boot.c_str()), 0);
  EXPECT_EQ(g_replay_host.osd.back(),
            "Replay not played: it starts at power-on: play it from startup (--replay FILE)@2600");
}

TEST_F(ReplaySession, PowerOnRecordingCarriesTheCardsAndRestoresThemOnEveryEnd) {
  g_replay_host.at_power_on = 1;
  g_replay_host.card_mask = 2;
  const std::string file = path("p.psxrpl");
  ASSERT_EQ(replay_session_record_power_on(file.c_str()), 1);
  EXPECT_EQ(replay_session_state(), kReplayRecording);
  run(0, 50);
  replay_session_request_stop();
  run(50, 1);
  ASSERT_TRUE(fs::exists(file));
  // Played to the end, stopped by takeover, and cut short by shutdown: the cards always come back.
  for (int ending = 0; ending < 3; ++ending) {
    g_replay_host.calls.clear();
    ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
    EXPECT_EQ(replay_session_state(), kReplayPlaying);
    EXPECT_EQ(g_replay_host.calls[1], "cards_install 2 0 65");  // only card 2, as the second image
    if (ending == 0) run(0, 51, true);
    if (ending == 1) {
      run(0, 3, true);
      ReplayPad press{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0}, out{};
      EXPECT_EQ(replay_session_boundary(&press, &out), 0);
      EXPECT_EQ(replay_session_last_result(), kReplayStopped);
    }
    if (ending == 2) {
      run(0, 3, true);
      replay_session_shutdown();
      EXPECT_EQ(replay_session_last_result(), kReplayNone);
    }
    EXPECT_EQ(replay_session_state(), kReplayIdle);
    EXPECT_EQ(g_replay_host.calls.back(), "cards_restore") << ending;
  }
}

TEST_F(ReplaySession, HeldPadAtStartDoesNotTakeOver) {
  const std::string file = record("t.psxrpl", 20);
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  ReplayPad held{0xFFBF, {0x80, 0x80, 0x80, 0x80}, 0}, neutral{0xFFFF, {0x60, 0xA0, 0x80, 0x80}, 0}, out{};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(replay_session_boundary(&held, &out), 1);
  EXPECT_EQ(replay_session_boundary(&neutral, &out), 1);
  EXPECT_EQ(replay_session_boundary(&held, &out), 0);
  EXPECT_EQ(replay_session_last_result(), kReplayStopped);
  EXPECT_EQ(g_replay_host.osd.back(), "Playback stopped: you have control@2400");
}

TEST_F(ReplaySession, RecordingStopsAtTheLengthLimits) {
  g_replay_host.ram_view = 0;  // a RAM copy per frame would make a million frames slow
  // Input that changes every frame: 65,536 steps.
  const std::string steps = path("steps.psxrpl");
  ASSERT_EQ(replay_session_record_to(steps.c_str()), 1);
  ReplayPad out{};
  uint32_t f = 0;
  for (; replay_session_state() != kReplayIdle && f < 70000; ++f) {
    ReplayPad in{uint16_t(0xFFFF ^ (f & 1)), {0x80, 0x80, 0x80, 0x80}, 0};
    replay_session_boundary(&in, &out);
  }
  EXPECT_EQ(f, 65537u);
  EXPECT_NE(std::find(g_replay_host.osd.begin(), g_replay_host.osd.end(), "Replay stopped: length limit reached@2200"),
            g_replay_host.osd.end());
  EXPECT_TRUE(fs::exists(steps));
  // Identical input: the boundary after the 1,000,000th frame stops it, and the file holds them all.
  const std::string frames = path("frames.psxrpl");
  ASSERT_EQ(replay_session_record_to(frames.c_str()), 1);
  ReplayPad in{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0};
  for (f = 0; replay_session_state() != kReplayIdle && f < 1000010; ++f) replay_session_boundary(&in, &out);
  EXPECT_EQ(f, 1000001u);
  FILE* file = std::fopen(frames.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  uint8_t head[28];
  ASSERT_EQ(std::fread(head, 1, 28, file), 28u);
  std::fclose(file);
  EXPECT_EQ(head[16] | head[17] << 8 | head[18] << 16 | uint32_t(head[19]) << 24, 1000000u);
}

TEST_F(ReplaySession, RefusedRecordingsAndNothingRecorded) {
  struct Row {
    std::function<void()> arrange;
    const char* text;
  };
  const std::vector<Row> rows = {
      {[] { g_replay_host.refuse_record = "a multitap is attached"; }, "Replay not recorded: a multitap is attached@2200"},
      {[] { g_replay_host.refuse_identity = "no disc is mounted"; }, "Replay not recorded: no disc is mounted@2200"},
      {[] { g_replay_host.anchor_request_ok = 0; }, "Replay not recorded: the anchor state cannot be requested now@2200"},
  };
  for (const Row& row : rows) {
    g_replay_host = ReplayHostFake{};
    row.arrange();
    EXPECT_EQ(replay_session_record_to(path("x.psxrpl").c_str()), 0);
    EXPECT_EQ(replay_session_state(), kReplayIdle);
    EXPECT_EQ(g_replay_host.osd.back(), row.text);
  }
  g_replay_host = ReplayHostFake{};
  EXPECT_EQ(replay_session_record_power_on(path("x.psxrpl").c_str()), 0);
  EXPECT_EQ(g_replay_host.osd.back(), "Replay not recorded: a replay from power-on must start at boot@2200");
  // A stop before the first frame: nothing written.
  ASSERT_EQ(replay_session_record_to(path("x.psxrpl").c_str()), 1);
  g_replay_host.anchor_ready = 0;
  ReplayPad in{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0}, out{};
  EXPECT_EQ(replay_session_boundary(&in, &out), 0);
  g_replay_host.anchor_ready = 1;
  EXPECT_EQ(replay_session_boundary(&in, &out), 1);
  replay_session_request_stop();
  replay_session_reset();
  ASSERT_EQ(replay_session_record_power_on(path("y.psxrpl").c_str()), 0);
  g_replay_host.at_power_on = 1;
  ASSERT_EQ(replay_session_record_power_on(path("y.psxrpl").c_str()), 1);
  replay_session_request_stop();
  EXPECT_EQ(replay_session_boundary(&in, &out), 0);
  EXPECT_EQ(g_replay_host.osd.back(), "Replay not saved: nothing was recorded@2000");
  EXPECT_FALSE(fs::exists(path("y.psxrpl")));
}

TEST_F(ReplaySession, WriterNeverOverwritesAndCutsTheTitleOnACharacter) {
  const std::string taken = path("taken.psxrpl");
  { std::ofstream(taken) << "old"; }
  EXPECT_EQ(replay_session_record_to(taken.c_str()), 0);
  ReplayRecording rec;
  std::vector<uint8_t> input(7 * 10, 0xFF), ram(kInputRouteRamBytes);
  rec.input = input.data(), rec.ram = ram.data(), rec.frames = 10, rec.last_frame = 10;
  EXPECT_STREQ(replay_write_recording(rec, taken.c_str()), "the file already exists or cannot be created");
  EXPECT_EQ(read_file(taken), "old");
  // A 100-byte title whose cut falls inside a two-byte character loses that whole character.
  g_replay_host.title = std::string(67, 'a') + "\xC3\xA9" + std::string(31, 'b');  // the suffix leaves 68 bytes
  rec.last_frame = 3600 + 300;  // 1:05 at 60 frames a second
  rec.start_time = 0;
  char name[128];
  replay_recording_name(rec, name, sizeof name);
  const std::string n = name;
  EXPECT_LE(n.size(), 96u);
  EXPECT_EQ(n.substr(0, 68), std::string(67, 'a') + " ") << n;
  EXPECT_NE(n.find(" \xC2\xB7 1:05 \xC2\xB7 "), std::string::npos);
  // A refused write leaves no file behind.
  rec.input = nullptr;
  EXPECT_STREQ(replay_write_recording(rec, path("new.psxrpl").c_str()), "record layout");
  EXPECT_FALSE(fs::exists(path("new.psxrpl")));
}

}  // namespace
