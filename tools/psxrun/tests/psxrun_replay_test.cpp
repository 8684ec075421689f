// psxrun recording and playing replays of the state_busy guest (which polls pad 1) on a mkdisc
// disc: an anchor replay and a power-on replay play back in sync; a flipped core digest diverges
// there, an AV-only flip stays in sync; another disc image and an empty recording are refused with
// their exit statuses.
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/input_route_v3.h"
#include "testing/run_command.h"

namespace fs = std::filesystem;

namespace {

class PsxrunReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("psxrun_replay_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "files");
    std::ofstream(dir_ / "files" / "DATA.TXT") << "data";
    disc_ = (dir_ / "game.bin").string();
    other_ = (dir_ / "other.bin").string();
    ASSERT_EQ(tv_run_command(std::string(MKDISC_BIN) + " build --from " + (dir_ / "files").string() + " --exe " +
                             STATE_BUSY_EXE + " --boot SLUS_123.45 --bin " + disc_).status, 0);
    std::ofstream(dir_ / "files" / "MORE.TXT") << "more";
    ASSERT_EQ(tv_run_command(std::string(MKDISC_BIN) + " build --from " + (dir_ / "files").string() + " --exe " +
                             STATE_BUSY_EXE + " --boot SLUS_123.45 --bin " + other_).status, 0);
    // The pad: a button every 37 frames, the sticks moving, the Analog button now and then.
    std::ofstream script(dir_ / "pad.script");
    for (int f = 0; f < 400; ++f)
      script << "0x" << std::hex << (0xFFFF ^ (1u << (f / 37 % 16))) << std::dec << " " << (f * 3 % 256) << " 128 "
             << (255 - f % 256) << " 128 0 " << (f % 300 == 0 ? 1 : 0) << "\n";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static TvCommandResult psxrun(const std::string& args, const std::string& disc = disc_) {
    return tv_run_command("PSX_HLE_SCHEDULER=1 " + std::string(PSXRUN_BIN) + " --disc " + disc + " " + args + " " +
                          STATE_BUSY_EXE);
  }
  static int status(const TvCommandResult& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }
  static std::string path(const std::string& name) { return (dir_ / name).string(); }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A replay file as read back: its steps, header and replay record.
  struct ReadBack {
    std::vector<InputRouteStep> steps = std::vector<InputRouteStep>(kInputRouteReplaySteps);
    InputRouteV3Info info{};
    InputRouteV3Replay rep{};
  };
  static void read_back(FILE* f, ReadBack* out) {
    std::vector<InputRouteMarker> markers(kInputRouteMaxMarkers);
    std::vector<InputRouteCheckpoint> points(kInputRouteMaxCheckpoints);
    const InputRouteStepArrays arrays = {out->steps.data(), nullptr, nullptr, kInputRouteReplaySteps};
    EXPECT_EQ(input_route_v3_read_impl_capacity(f, &out->info, &arrays, markers.data(), points.data(), &out->rep),
              nullptr);
  }
  // Flips one bit of digest entry `index`, word `word` (1 core, 2 AV); returns that entry's frame.
  static uint32_t flip_digest(const std::string& file, uint32_t index, int word) {
    FILE* f = std::fopen(file.c_str(), "r+b");
    ReadBack back;
    read_back(f, &back);
    const InputRouteV3Replay& rep = back.rep;
    const long at = long(rep.digest_position) + 4 + 20 * long(index);
    uint8_t entry[20];
    std::fseek(f, at, SEEK_SET);
    EXPECT_EQ(std::fread(entry, 1, 20, f), 20u);
    entry[4 * word] ^= 1;
    std::fseek(f, at, SEEK_SET);
    std::fwrite(entry, 1, 20, f);
    std::fclose(f);
    return entry[0] | entry[1] << 8 | entry[2] << 16 | uint32_t(entry[3]) << 24;
  }
  static fs::path dir_;
  static std::string disc_, other_;
};

fs::path PsxrunReplay::dir_;
std::string PsxrunReplay::disc_, PsxrunReplay::other_;

TEST_F(PsxrunReplay, AnchorReplayPlaysInSyncAndFlipsDivergeByPart) {
  const std::string rec = path("anchor.psxrpl");
  const TvCommandResult r = psxrun("--pad-script " + path("pad.script") + " --record-replay " + rec +
                                   " --replay-at 20 --vblanks 91");
  ASSERT_EQ(status(r), 0) << r.out;
  ASSERT_NE(r.out.find("replay_recorded: path=" + rec + " frames=7"), std::string::npos) << r.out;

  const std::string verdict = path("anchor.json");
  const TvCommandResult play = psxrun("--play-replay " + rec + " --verdict " + verdict + " --vblanks 200 --hashes");
  ASSERT_EQ(status(play), 0) << play.out;
  // The summary comes before the host's exit at the replay's end.
  EXPECT_NE(play.out.find("stop: replay-end"), std::string::npos);
  EXPECT_NE(play.out.find("vram_sha256: "), std::string::npos) << play.out;
  EXPECT_LT(play.out.find("result=in_sync"), play.out.find("stop: replay-end")) << play.out;
  EXPECT_NE(play.out.find("result=in_sync"), std::string::npos) << play.out;
  const std::string v = read(verdict);
  EXPECT_NE(v.find("\"result\": \"in_sync\""), std::string::npos) << v;
  EXPECT_NE(v.find("\"digests_checked\": 2"), std::string::npos) << v;
  EXPECT_NE(v.find("\"differing_ram_pages\": 0"), std::string::npos) << v;

  const std::string core = path("core.psxrpl"), av = path("av.psxrpl");
  fs::copy_file(rec, core);
  fs::copy_file(rec, av);
  const uint32_t core_frame = flip_digest(core, 1, 1);
  const TvCommandResult diverged = psxrun("--play-replay " + core + " --vblanks 200");
  EXPECT_EQ(status(diverged), 3) << diverged.out;
  EXPECT_NE(diverged.out.find("replay_diverged: frame=" + std::to_string(core_frame) + " parts=core"),
            std::string::npos) << diverged.out;
  flip_digest(av, 1, 2);
  const TvCommandResult av_only = psxrun("--play-replay " + av + " --verdict " + verdict + " --vblanks 200");
  EXPECT_EQ(status(av_only), 0) << av_only.out;
  EXPECT_NE(read(verdict).find("\"divergence_parts\": \"av\""), std::string::npos);

  const TvCommandResult other = psxrun("--play-replay " + rec + " --vblanks 200", other_);
  EXPECT_EQ(status(other), 4) << other.out;
  EXPECT_NE(other.out.find("Replay not played: it was recorded on a different game or disc image"), std::string::npos);
}

TEST_F(PsxrunReplay, PowerOnReplayAndNothingRecorded) {
  const std::string rec = path("boot.psxrpl");
  const TvCommandResult r = psxrun("--pad-script " + path("pad.script") + " --record-replay " + rec +
                                   " --power-on --vblanks 80");
  ASSERT_EQ(status(r), 0) << r.out;
  ASSERT_NE(r.out.find("power_on=1"), std::string::npos) << r.out;
  // Into the named file, not a new name in a replays folder.
  EXPECT_TRUE(fs::exists(rec));
  EXPECT_FALSE(fs::exists(dir_ / "replays"));

  // Each recorded frame holds that VBlank's script line: buttons, sticks (stored pair-swapped) and
  // the Analog button.
  {
    FILE* f = std::fopen(rec.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ReadBack back;
    read_back(f, &back);
    std::fclose(f);
    uint32_t frame = 0;
    for (uint32_t i = 0; i < back.info.step_count; ++i) {
      for (uint32_t k = 0; k < back.steps[i].count; ++k, ++frame) {
        const InputRouteStep& st = back.steps[i];
        ASSERT_EQ(st.buttons, 0xFFFF ^ (1u << (frame / 37 % 16))) << frame;
        ASSERT_EQ(st.sticks[0], 128) << frame;
        ASSERT_EQ(st.sticks[1], frame * 3 % 256) << frame;
        ASSERT_EQ(st.sticks[2], 128) << frame;
        ASSERT_EQ(st.sticks[3], 255 - frame % 256) << frame;
        ASSERT_EQ(st.analog, frame % 300 == 0 ? 1 : 0) << frame;
      }
    }
    EXPECT_GT(frame, 60u);
  }
  const TvCommandResult play = psxrun("--play-replay " + rec + " --vblanks 200");
  EXPECT_EQ(status(play), 0) << play.out;
  EXPECT_NE(play.out.find("result=in_sync"), std::string::npos) << play.out;

  const TvCommandResult none = psxrun("--record-replay " + path("none.psxrpl") + " --replay-at 500 --vblanks 50");
  EXPECT_EQ(status(none), 5) << none.out;
}

// With the host's VBlank work the same run control records and plays, from the host's frame.
TEST_F(PsxrunReplay, HostWorkRecordsAndPlaysTheSameWay) {
  const std::string rec = path("host.psxrpl");
  const TvCommandResult r = psxrun("--headless-host --uncapped --pad-script " + path("pad.script") +
                                   " --record-replay " + rec + " --power-on --vblanks 40");
  ASSERT_EQ(status(r), 0) << r.out;
  ASSERT_NE(r.out.find("replay_recorded: path=" + rec), std::string::npos) << r.out;
  const TvCommandResult play = psxrun("--headless-host --uncapped --play-replay " + rec + " --vblanks 100");
  EXPECT_EQ(status(play), 0) << play.out;
  EXPECT_NE(play.out.find("result=in_sync"), std::string::npos) << play.out;
  EXPECT_NE(play.out.find("stop: replay-end"), std::string::npos) << play.out;
}

// The self-check on the whole machine: a user save aborts the first window; the next one, with one
// recorded digest corrupted and no warming pass, reports one cold "ram" mismatch and still passes;
// the mash drives the pad without a pad script.
TEST_F(PsxrunReplay, SelfCheckWindows) {
  const TvCommandResult r = tv_run_command(
      "PSX_HLE_SCHEDULER=1 PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_FAULT=1 "
      "PSX_RB_SELFCHECK_PRIME=0 PSX_RB_SELFCHECK_MASH=1 " + std::string(PSXRUN_BIN) + " --state-dir " + path("sc") +
      " --save-slot 1@910 --vblanks 1175 " + STATE_BUSY_EXE);
  ASSERT_EQ(status(r), 0) << r.out;
  EXPECT_NE(r.out.find("tessivane: selfcheck enabled interval=120 span=32 fault=1 prime=0 mash=1"), std::string::npos);
  EXPECT_NE(r.out.find("tessivane: selfcheck win#1 aborted (user savestate during record)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: selfcheck win#2 fault injected idx=16"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: selfcheck win#2 COLD idx=16 parts=ram "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: selfcheck win#2 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32;"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tessivane: selfcheck win#2 replay#1 begin "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" freeze=1\n"), std::string::npos) << r.out;  // overlay loads frozen during the window
  const size_t edges = r.out.find(" mash_edges=");  // the generated presses reach the pad
  ASSERT_NE(edges, std::string::npos) << r.out;
  EXPECT_NE(r.out.compare(edges, 14, " mash_edges=0\n"), 0) << r.out;
  size_t loads = 0;
  for (size_t at = 0; (at = r.out.find("win#2 load ambient pre", at)) != std::string::npos; ++at) ++loads;
  EXPECT_EQ(loads, 3u);
}

#if defined(DEMO_EXE)
// The demo with its card, recorded from power-on and from an anchor: it saves its view there (Start in
// the scene), so the card file has changed by the time the recording plays. The replay carries the card
// as it was when the recording began and plays in sync against it, leaving the file alone; a replay with
// one byte of its input flipped does not. The runs take the thread model a plain start gets.
TEST_F(PsxrunReplay, DemoReplayCarriesItsCard) {
  std::ofstream script(path("demo_pad.script"));
  for (int f = 0; f < 200; ++f) script << (f >= 100 && f < 105 ? "0xFFF7" : f % 20 < 5 ? "0xDFFF" : "0xFFFF") << "\n";
  script.close();
  struct Row {
    const char* name;
    const char* start;
    const char* recording_line;
    uint32_t frames;
  } rows[] = {{"power-on", "--power-on", " power_on=1 cards=1\n", 179}, {"anchor", "--replay-at 20", "\n", 159}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string card_file = path(std::string("demo_card_") + row.name + ".mcd");
    auto demo = [&](const std::string& args) {
      return tv_run_command(std::string(PSXRUN_BIN) + " --bios " + HOMEBIOS_BIN + " --disc " + DEMO_CUE + " --card1 " +
                            card_file + " " + args + " " + DEMO_EXE);
    };
    const std::string rec = path(std::string("demo_") + row.name + ".psxrpl");
    const TvCommandResult r = demo("--pad-script " + path("demo_pad.script") + " --record-replay " + rec + " " +
                                   row.start + " --vblanks 180");
    ASSERT_EQ(status(r), 0) << r.out;
    ASSERT_NE(r.out.find("replay_recording: path=" + rec + row.recording_line), std::string::npos) << r.out;
    ASSERT_NE(r.out.find("tty: demo: settings saved"), std::string::npos) << r.out;

    const std::string card = read(card_file);
    const TvCommandResult play = demo("--play-replay " + rec + " --vblanks 300");
    EXPECT_EQ(status(play), 0) << play.out;
    EXPECT_NE(play.out.find("result=in_sync"), std::string::npos) << play.out;
    EXPECT_EQ(read(card_file), card);

    // One flipped byte: the buttons of the frame at VBlank 150 (the records end the file), in the scene.
    const std::string flipped = path(std::string("demo_flipped_") + row.name + ".psxrpl");
    fs::copy_file(rec, flipped);
    FILE* f = std::fopen(flipped.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ReadBack back;
    read_back(f, &back);
    ASSERT_EQ(back.rep.cards_present, 1u);
    ASSERT_EQ(back.rep.card_mask, 1u);
    ASSERT_EQ(back.info.frame_count, row.frames);
    std::fseek(f, -long(back.info.record_size) * 30 + 4, SEEK_END);
    const int low = std::fgetc(f);
    std::fseek(f, -1, SEEK_CUR);
    std::fputc(low ^ 0xFF, f);
    std::fclose(f);
    const TvCommandResult diverged = demo("--play-replay " + flipped + " --vblanks 300");
    EXPECT_EQ(status(diverged), 3) << diverged.out;
    EXPECT_EQ(read(card_file), card);
  }
}

// The catch-up steps toward the cached next device event without asking the devices, and a polling
// drive access leaves the root counters and the VBlank clock to follow later; with every device asked
// and stepped at every catch-up, and with the cache checked against them (a difference aborts), the
// demo's frames, pad input in the scene included, are the same. The wait-loop skip runs only with the
// horizon on, so the first two runs also hold the skip against none.
TEST_F(PsxrunReplay, DemoFrameLogSameWithAndWithoutTheEventHorizon) {
  std::ofstream script(path("horizon_pad.script"));
  for (int f = 0; f < 240; ++f) script << (f % 30 < 6 ? "0xDFFF" : f % 50 < 4 ? "0xBFFF" : "0xFFFF") << "\n";
  script.close();
  auto frames = [&](const std::string& mode) {
    const std::string log = path("horizon_" + mode + ".log");
    const TvCommandResult r = tv_run_command("PSX_EVENT_HORIZON=" + mode + " " + std::string(PSXRUN_BIN) +
                                             " --bios " + HOMEBIOS_BIN + " --disc " + DEMO_CUE + " --pad-script " +
                                             path("horizon_pad.script") + " --headless-host --uncapped --vblanks 240" +
                                             " --frame-log " + log + " " + DEMO_EXE);
    EXPECT_EQ(status(r), 0) << mode << "\n" << r.out;
    return read(log);
  };
  const std::string asked = frames("0");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 240);
  EXPECT_EQ(frames("1"), asked);
  EXPECT_EQ(frames("check"), asked);
}
#endif

}  // namespace
