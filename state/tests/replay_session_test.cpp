// The replay session over a scripted host: recording and playback round trips (anchor and power-on),
// divergence, refused starts, the length limits, takeover, and the writer's file rules.
#include "state/replay_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/disc_digest_cache.h"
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
  EXPECT_EQ(g_replay_host.calls.back(), "settings_restore");
}

}  // namespace
