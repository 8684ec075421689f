// The host's replay services and settings text against the real modules; cases that need their own
// environment or module state run in a child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "host/host_video_globals.h"
#include "host/replay_host.h"
#include "host/speed_modes.h"
#include "input/sio.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "disc/disc_digest_cache.h"
#include "runtime/exec/precise_slice.h"
#include "state/replay_host.h"
#include "state/savestate_slots.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/test_time.h"

namespace fs = std::filesystem;

namespace {

// The host's services as the replay session reaches them.
const ReplayHost& host() { return *host_replay_services(); }

uint32_t replay_holds() {
  PsxOverlayTierWitness w{};
  overlay_loader_tier_witness(&w);
  return w.holders[0];
}

std::string can_record() {
  char why[128] = "untouched";
  return host().can_record(why, sizeof why) ? "yes" : why;
}

// Runs body in a child inside a fresh temporary folder; the body answers 0 on success.
TvChildResult in_temp_child(const TvChildEnv& env, const std::function<int()>& body) {
  const TvTempDir dir("tv_replay_host");
  return tv_run_in_child(env, [&] {
    if (chdir(dir.path().c_str()) != 0) return 90;
    return body();
  });
}

#define CHILD_EXPECT(cond, code) \
  do {                           \
    if (!(cond)) {               \
      std::fprintf(stderr, "failed: %s\n", #cond); \
      return code;               \
    }                            \
  } while (0)

}  // namespace

TEST(ReplayHost, RecordingPermissionOrder) {
  const TvChildResult r = in_temp_child({}, [] {
    g_offline_pad_count = 3;  // three local pads count as a multitap even while it is off
    const std::string first = can_record();
    if (first != "a multitap is attached") std::fprintf(stderr, "first: %s\n", first.c_str());
    CHILD_EXPECT(first == "a multitap is attached", 1);
    g_offline_pad_count = 1;
    CHILD_EXPECT(can_record() == "save states are not available for this game", 2);
    savestate_configure("saves", 0, 0x0A1B2C3D, nullptr, 0);
    CHILD_EXPECT(can_record() == "yes", 3);
    sio_set_port_device(0, 1);  // a mouse in port 1
    CHILD_EXPECT(can_record() == "port 1 needs a pad or the keyboard", 4);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ReplayHost, RefusedAnchorKeepsTheHold) {
  // The save-state layer refuses here (not configured): a hold taken by the call is given back, one
  // taken before stays.
  const TvChildResult r = in_temp_child({}, [] {
    CHILD_EXPECT(host().request_anchor() == 0, 1);
    CHILD_EXPECT(replay_holds() == 0 && !replay_overlay_pinned(), 2);
    static const uint8_t blob[4] = {};
    CHILD_EXPECT(host().load_anchor(blob, 0) == 0 && replay_holds() == 0, 3);
    host().power_on_begin();
    CHILD_EXPECT(replay_holds() == 1 && replay_overlay_pinned(), 4);
    CHILD_EXPECT(host().request_anchor() == 0 && replay_holds() == 1, 5);
    replay_overlay_unpin_if_idle();
    CHILD_EXPECT(replay_holds() == 0, 6);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const TvChildResult off = in_temp_child({{{"PSX_REPLAY_NO_OVERLAY_PIN", "1yes"}}, {}}, [] {
    host().power_on_begin();
    return replay_holds() == 0 && host().request_anchor() == 0 && replay_holds() == 0 ? 0 : 1;
  });
  EXPECT_EQ(off.exit_code, 0);
}

TEST(ReplayHost, SlotBaseExportDirAndSerial) {
  const TvChildResult r = in_temp_child({}, [] {
    char dir[64], base[64];
    CHILD_EXPECT(host().slot_base(dir, sizeof dir, base, sizeof base) == 0, 1);
    CHILD_EXPECT(std::string(host().export_dir()) == "./replays", 2);
    CHILD_EXPECT(std::string(host().disc_serial()) == "replay", 3);
    CHILD_EXPECT(host().at_power_on() == 0, 4);  // no offline VBlank ran yet
    savestate_configure("saves", 0, 0x0A1B2C3D, nullptr, 0);
    CHILD_EXPECT(host().slot_base(dir, sizeof dir, base, sizeof base) == 1, 5);
    CHILD_EXPECT(std::string(dir) == "saves" && std::string(base) == "replay_0A1B2C3D", 6);
    CHILD_EXPECT(std::string(host().export_dir()) == "saves/replays", 7);
    replay_host_set_vblank(0);
    CHILD_EXPECT(host().at_power_on() == 1, 8);
    replay_host_set_vblank(1);
    CHILD_EXPECT(host().at_power_on() == 0, 9);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const TvChildResult slot = in_temp_child({{{"PSX_LOAD_SLOT", "3"}}, {}}, [] {
    replay_host_set_vblank(0);
    return host().at_power_on();
  });
  EXPECT_EQ(slot.exit_code, 0);
}

TEST(ReplayHost, RamViewDiffersOnlyInItsFirstSixteenBytes) {
  const TvChildResult r = in_temp_child({}, [] {
    std::ofstream("bios.bin", std::ios::binary) << std::string(512 * 1024, '\0');
    memory_init("bios.bin");
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < g_psx_ram_size; ++i) ram[i] = uint8_t(i * 7 + 1);
    CHILD_EXPECT(host().ram() == ram, 1);
    memory_set_low_ram_view_old(1);
    const uint8_t* view = host().ram();
    CHILD_EXPECT(view && view != ram, 2);
    CHILD_EXPECT(std::memcmp(view + 16, ram + 16, g_psx_ram_size - 16) == 0, 3);
    CHILD_EXPECT(std::memcmp(view, memory_low_ram_view(), 16) == 0, 4);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ReplaySettings, CaptureApplyRestoreRoundTrip) {
  const TvChildResult r = in_temp_child({}, [] {
    char user[4097];
    host().settings_capture(user, sizeof user);
    CHILD_EXPECT(std::string(user).rfind("cd_speed=", 0) == 0, 1);
    CHILD_EXPECT(std::string(user).find("\nmods=none\n") != std::string::npos, 2);
    char mismatch[256] = "x";
    host().settings_apply("cd_speed=4\nturbo_load_wall=7\nauto_skip_fmv=1\ncd_instant_rate=99\n", mismatch, sizeof mismatch);
    CHILD_EXPECT(mismatch[0] == 0, 3);
    CHILD_EXPECT(cdrom_get_speed() == 4 && g_turbo_load_wall_multiplier == 7 && g_auto_skip_fmv == 1, 4);
    CHILD_EXPECT(cdrom_get_instant_rate() == 99, 5);
    // No game_entry_low_ram line: the saved low-RAM bytes are read until the restore.
    CHILD_EXPECT(memory_low_ram_view() != memory_get_ram_ptr(), 6);
    // A second apply before the restore keeps the user's text.
    host().settings_apply("cd_speed=9\n", nullptr, 0);
    host().settings_restore();
    char back[4097];
    host().settings_capture(back, sizeof back);
    CHILD_EXPECT(std::string(back) == user, 7);
    CHILD_EXPECT(memory_low_ram_view() == memory_get_ram_ptr(), 8);
    host().settings_restore();  // again: the same text
    host().settings_capture(back, sizeof back);
    CHILD_EXPECT(std::string(back) == user, 9);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ReplaySettings, ValuesOutsideTheirDomainChangeNothingAndAreReported) {
  const TvChildResult r = in_temp_child({}, [] {
    cdrom_set_speed(2);
    cdrom_set_instant_rate(32);
    g_turbo_load_wall_multiplier = 3;
    g_turbo_loads_enabled = 0;
    const struct {
      const char* text;
      const char* report;
    } cases[] = {
        {"cd_speed=1025\n", "cd_speed"},
        {"cd_speed=-1\n", "cd_speed"},
        {"cd_speed=2x\n", "cd_speed"},
        {"cd_game_speed=99999999999\n", "cd_game_speed"},
        {"cd_instant_rate=0\n", "cd_instant_rate"},
        {"cd_instant_rate=-5\n", "cd_instant_rate"},
        {"cd_instant_rate=4097\n", "cd_instant_rate"},
        {"turbo_load_wall=1025\n", "turbo_load_wall"},
        {"turbo_loads=2\n", "turbo_loads"},
        {"idle_skip=-1\n", "idle_skip"},
        {"p1_connected=\n", "p1_connected"},
        {"p1_analog=4\n", "p1_analog"},
        {"mods=none\nlow_ram_stores=some\nbogus=1\nno line\nother=2", "low_ram_stores, bogus, other"},
        {"mods=abc\n", "enabled mods"},
    };
    for (const auto& c : cases) {
      char mismatch[128] = "x";
      replay_settings_apply_text(c.text, mismatch, sizeof mismatch);
      if (std::string(mismatch) != c.report) {
        std::fprintf(stderr, "%s -> %s\n", c.text, mismatch);
        return 1;
      }
    }
    CHILD_EXPECT(cdrom_get_speed() == 2 && cdrom_get_game_speed() != 99999999 && cdrom_get_instant_rate() == 32, 2);
    CHILD_EXPECT(g_turbo_load_wall_multiplier == 3 && g_turbo_loads_enabled == 0, 3);
    // Edges of each domain are taken.
    char mismatch[64] = "x";
    replay_settings_apply_text("cd_speed=1024\ncd_instant_rate=4096\nturbo_load_wall=0\nturbo_loads=1\n", mismatch, 4);
    CHILD_EXPECT(mismatch[0] == 0 && cdrom_get_speed() == 1024 && cdrom_get_instant_rate() == 4096, 4);
    CHILD_EXPECT(g_turbo_load_wall_multiplier == 0 && g_turbo_loads_enabled == 1, 5);
    // The report is cut to the caller's buffer.
    replay_settings_apply_text("aaaa=1\nbbbb=2\n", mismatch, 6);
    CHILD_EXPECT(std::string(mismatch) == "aaaa,", 6);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ReplaySettings, AnalogLineSwitchesOnlyADifferentPad) {
  const TvChildResult r = in_temp_child({}, [] {
    sio_set_pad_connected(0, 1);
    sio_set_pad_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
    replay_settings_apply_text("p1_analog=2\n", nullptr, 0);
    CHILD_EXPECT(sio_get_pad_analog(0) == 1, 1);
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    replay_settings_apply_text("p1_analog=2\n", nullptr, 0);
    CHILD_EXPECT(sio_get_pad_analog(0) == 1, 2);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ReplayProduct, LinesWithoutAnUnreadableBios) {
  const TvChildResult r = in_temp_child({}, [] {
    std::ofstream("bios.bin", std::ios::binary) << "BIOSDATA";
    // A small program file: the test program itself is hundreds of MB under the sanitizers.
    std::ofstream("program.bin", std::ios::binary) << "PROGRAM";
    replay_host_set_exe_file("program.bin");
    replay_host_set_bios_file("missing.bin");
    char text[512];
    host().product(text, sizeof text);
    char codegen[32];
    std::snprintf(codegen, sizeof codegen, "codegen=%08x\n", overlay_loader_codegen_hash());
    const std::string t = text;
    CHILD_EXPECT(t.rfind("exe_sha256=", 0) == 0 && t.find('\n') == 75, 1);
    CHILD_EXPECT(t.substr(76) == std::string(codegen) + "renderer=software\nplatform=linux-x64\n", 2);
    replay_host_set_bios_file("bios.bin");  // a new path hashes again
    host().product(text, sizeof text);
    CHILD_EXPECT(std::string(text).find("bios_crc32=") != std::string::npos, 3);
    replay_host_set_bios_file("/dev/zero");  // not a regular file: never hashed (it would never end)
    host().product(text, sizeof text);
    CHILD_EXPECT(std::string(text).find("bios_crc32=") == std::string::npos, 5);
    replay_host_set_exe_file("missing.exe");
    host().product(text, sizeof text);
    CHILD_EXPECT(std::string(text).rfind("codegen=", 0) == 0, 4);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The test-input seed is named only for a scripted recording with a non-empty seed.
  for (const char* seed : {"", "77"}) {
    const TvChildResult s = in_temp_child({{{"PSX_REPLAY_TEST_INPUT_SEED", seed}}, {}}, [] {
      g_replay_scripted_record = 1;
      replay_host_set_exe_file("");
      char text[512];
      host().product(text, sizeof text);
      return std::string(text).find("input_seed=77\n") != std::string::npos ? 7 : 0;
    });
    EXPECT_EQ(s.exit_code, *seed ? 7 : 0) << seed;
  }
}

// The program's digest is hashed once per build of it: kept in the digest cache under the file's real
// path (a link or /proc/self/exe resolves), and hashed again once the file changes.
TEST(ReplayProduct, ProgramDigestIsKeptUnderItsRealPathUntilTheFileChanges) {
  const TvChildResult r = in_temp_child({}, [] {
    const auto product_exe = [] {
      replay_host_set_exe_file("link");  // forgets the digest held in memory
      char text[512];
      host().product(text, sizeof text);
      const std::string t = text;
      return t.rfind("exe_sha256=", 0) == 0 ? t.substr(11, 64) : std::string();
    };
    const auto digest_of = [](const std::string& bytes) {
      uint8_t d[32];
      char hex[65];
      psx_sha256_compute(bytes.data(), bytes.size(), d);
      psx_sha256_hex(d, hex);
      return std::string(hex);
    };
    std::ofstream("prog.bin", std::ios::binary) << "PROGRAM-A";
    fs::create_symlink("prog.bin", "link");
    disc_digest_cache_set_path("digests.tsv");
    CHILD_EXPECT(product_exe() == digest_of("PROGRAM-A"), 1);

    std::ifstream in("digests.tsv");
    std::string line, rest;
    CHILD_EXPECT(std::getline(in, line) && !std::getline(in, rest), 2);
    const std::string real = fs::canonical("prog.bin").string();
    CHILD_EXPECT(line.size() > real.size() && line.compare(line.size() - real.size(), real.size(), real) == 0, 3);
    // A kept digest is read back, not hashed again.
    const size_t at = line.find(digest_of("PROGRAM-A"));
    CHILD_EXPECT(at != std::string::npos, 4);
    line.replace(at, 64, std::string(64, 'e'));
    std::ofstream("digests.tsv", std::ios::trunc) << line << "\n";
    CHILD_EXPECT(product_exe() == std::string(64, 'e'), 5);

    std::ofstream("prog.bin", std::ios::binary | std::ios::trunc) << "PROGRAM-B2";
    CHILD_EXPECT(product_exe() == digest_of("PROGRAM-B2"), 6);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ReplayProduct, ModsFingerprintKeepsVisibleCharacters) {
  // The stand-in mod session has no mods.
  EXPECT_EQ(replay_mods_fingerprint(), "none");
}

TEST(ReplayHost, JoinDuringASlowDigestIsPrompt) {
  const TvChildResult r = in_temp_child({}, [] {
    {
      std::ofstream disc("big.bin", std::ios::binary);
      // Sparse and large enough that hashing it whole takes a minute or more: the join cuts it short.
      disc.seekp((64ll << 30) - 1);
      disc.put(0);
    }
    ReplayHostSetup setup;
    setup.disc_path = "big.bin";
    setup.cache_dir = ".";
    replay_host_start(setup);
    usleep(50 * 1000);
    replay_digest_thread_join();
    // A join that waited for the whole hash finds its digest kept in the cache: the outcome, not the
    // join's time, tells a cancelled hash from a finished one, however loaded the machine.
    return fs::exists("disc_digests.tsv") ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The start's worker hashes the disc ahead of any recording, and this program (tens of MB, new with
// every build) only when the run asks for a replay that carries its digest (a playback here); a run
// that asks for none leaves it to the first replay that does.
TEST(ReplayHost, PrefetchHashesTheProgramOnlyForAReplayThatCarriesIt) {
  for (const bool playback : {false, true}) {
    TvChildEnv env;
    if (playback) env.set.push_back({"PSX_REPLAY_FILE", "some.psxrpl"});
    const TvChildResult r = in_temp_child(env, [playback] {
      std::ofstream("disc.bin", std::ios::binary) << std::string(4096, 'd');
      std::ofstream("prog.bin", std::ios::binary) << "PROGRAM";
      replay_host_set_exe_file("prog.bin");
      ReplayHostSetup setup;
      setup.disc_path = "disc.bin";
      setup.cache_dir = ".";
      replay_host_start(setup);
      auto lines = [] {
        std::ifstream in("disc_digests.tsv");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
      };
      const int want = playback ? 2 : 1;
      CHILD_EXPECT(tv_wait_until([&] { return lines() >= want; }, 30), 2);
      // The identity waits for the worker's lock: the worker is done, whatever it hashed last.
      InputRouteV3Info info{};
      char why[256];
      host().identity(&info, why, sizeof why);
      CHILD_EXPECT(lines() == want, 3);
      char text[512];
      host().product(text, sizeof text);  // asked: hashed now
      CHILD_EXPECT(std::string(text).rfind("exe_sha256=", 0) == 0 && lines() == 2, 4);
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << playback << r.err;
  }
}

TEST(ReplayHost, DeferredPrefetchWaitsForItsRelease) {
  const TvChildResult r = in_temp_child({}, [] {
    {
      std::ofstream disc("disc.bin", std::ios::binary);
      disc << std::string(4096, 'd');
    }
    ReplayHostSetup setup;
    setup.disc_path = "disc.bin";
    setup.cache_dir = ".";
    setup.defer_prefetch = true;
    replay_host_start(setup);
    // The worker would hash the disc into the cache within this pause; a deferred one has not started.
    usleep(200 * 1000);
    CHILD_EXPECT(!fs::exists("disc_digests.tsv"), 2);
    replay_digest_prefetch_release();
    // Then the worker writes it.
    CHILD_EXPECT(tv_wait_until([] { return fs::exists("disc_digests.tsv"); }, 30, 10), 3);
    replay_digest_thread_join();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
}
