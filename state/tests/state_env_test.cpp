// Cases that depend on switches read once per process: each runs in a child with its environment,
// and nothing in this binary reads those switches before the children fork.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/core/psx_cycles.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"
#include "state/source_stateio_identity.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each early return has its own exit code, so a failed run names the step: 10 means the slot load
// was accepted, 11 that the host calls differed, 12 that the blob load was accepted, 13 that the
// save was refused.
TEST(StateEnv, LoadNeedsTheHleScheduler) {
  const TvChildResult r = tv_run_in_child({{{"PSX_HLE_SCHEDULER", "0"}}, {}}, [] {
    state_fakes_reset();  // the recording save-state host
    savestate_configure("", 1, 0x80010000, nullptr, 0);
    if (savestate_request_load(3) != 0) return 10;
    // The whole recorded list is compared, so an extra host call fails the case just as a missing
    // or reworded refusal does.
    if (g_state_fakes.calls != std::vector<std::string>{"refused(1,3,Cannot load: this run uses the legacy thread scheduler)"})
      return 11;
    const uint8_t blob[40] = {};
    if (savestate_request_load_blob_protocol(blob, sizeof blob) != 0) return 12;
    // Saving must still be accepted in this mode; the child succeeds only when the request returns
    // 1.
    return savestate_request_save(3) == 1 ? 0 : 13;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                       "states.\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("savestate: load_blob requires the HLE scheduler\n"), std::string::npos);
}

// Computes the chosen digest in a fresh child and returns what it printed. Variant 0 is the
// current form, 1 the legacy form, and other values the SPU key-off legacy form 0. The text
// travels over stdout because the parent does not see what the child writes to its own memory.
std::string digest_in(const TvChildEnv& env, int variant = 0) {
  std::string out;
  const TvChildResult r = tv_run_in_child(env, [variant] {
    char hex[65];
    const int ok = variant == 0   ? source_stateio_config_digest_hex(hex)
                   : variant == 1 ? source_stateio_config_digest_legacy_hex(hex)
                                  : source_stateio_config_digest_spu_keyoff_legacy_hex(hex, 0);
    std::printf("%s", ok ? hex : "fail");
    return 0;
  });
  return r.out;
}

// The environment of the test process may hold PSX_ variables of its own: clear the known ones.
TvChildEnv env_of(std::vector<std::pair<std::string, std::string>> set) {
  TvChildEnv env{std::move(set), {}};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PSX_", 4) == 0) {
      // The name is what precedes the equals sign: PSX_A=1 gives the five characters PSX_A.
      const std::string name(*e, std::strchr(*e, '=') - *e);
      bool kept = false;
      for (const auto& kv : env.set) kept |= kv.first == name;
      // A name the case sets itself stays out of the unset list, so the two lists never ask for
      // opposite things.
      if (!kept) env.unset.push_back(name);
    }
  return env;
}

TEST(StateEnv, ConfigDigestCases) {
  const std::string base = digest_in(env_of({{"PSX_A", "1"}, {"PSX_B", "2"}}));
  // Checked first and fatally: a failed digest prints the four letters fail, and two failures
  // would compare equal below.
  ASSERT_EQ(base.size(), 64u);
  EXPECT_EQ(digest_in(env_of({{"PSX_B", "2"}, {"PSX_A", "1"}})), base) << "order does not matter";
  EXPECT_EQ(digest_in(env_of({{"PSX_A", "1"}, {"PSX_B", "2"}, {"PSX_LOAD_SLOT", "3"}})), base) << "excluded name";
  EXPECT_NE(digest_in(env_of({{"PSX_A", "1"}, {"PSX_B", "3"}})), base);
  // The empty environment gives the digest of nothing.
  EXPECT_EQ(digest_in(env_of({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // A file bound by content: moving it keeps the current digest but changes the legacy one.
  const fs::path dir = fs::temp_directory_path() / ("tv_identity_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Both files hold the same bytes, so the path is the only difference between the two
  // environments.
  std::ofstream(dir / "a.rpl") << "replay bytes";
  std::ofstream(dir / "b.rpl") << "replay bytes";
  const std::string a = digest_in(env_of({{"PSX_REPLAY_FILE", (dir / "a.rpl").string()}}));
  const std::string b = digest_in(env_of({{"PSX_REPLAY_FILE", (dir / "b.rpl").string()}}));
  EXPECT_EQ(a, b);
  // The trailing 1 selects the legacy form, for which the two paths must give different digests.
  EXPECT_NE(digest_in(env_of({{"PSX_REPLAY_FILE", (dir / "a.rpl").string()}}), 1),
            digest_in(env_of({{"PSX_REPLAY_FILE", (dir / "b.rpl").string()}}), 1));

  // SPU key-off legacy form 0 equals the current digest of the environment without the model.
  const std::vector<std::pair<std::string, std::string>> keyoff = {{"PSX_TAS_RESUME_SPU_KEYOFF_FROM", "unversioned"},
                                                                   {"PSX_SPU_KEYOFF_MODEL", "source-1.11.9"},
                                                                   {"PSX_TAS_RESUME_COMPATIBLE_BUILD", "1"},
                                                                   {"PSX_TAS_RESUME_STATE", "x.pst"},
                                                                   {"PSX_A", "1"}};
  std::vector<std::pair<std::string, std::string>> without = keyoff;
  // Index 1 is PSX_SPU_KEYOFF_MODEL; the other four variables stay. Reordering the list above
  // would drop a different one.
  without.erase(without.begin() + 1);
  EXPECT_EQ(digest_in(env_of(keyoff), 2), digest_in(env_of(without)));
  // With PSX_A alone the function must report failure, which the child turns into the word fail.
  EXPECT_EQ(digest_in(env_of({{"PSX_A", "1"}}), 2), "fail") << "without its conditions";
  fs::remove_all(dir);
}

TEST(StateEnv, AcceptsTriesEveryForm) {
  const TvChildResult r = tv_run_in_child(env_of({{"PSX_A", "1"}}), [] {
    char hex[65];
    source_stateio_config_digest_hex(hex);
    // Starts at 9 so that reading 0 after the first call proves the call wrote the matched form.
    int form = 9;
    if (!source_stateio_config_digest_accepts(hex, &form) || form != 0) return 10;
    if (source_stateio_config_digest_accepts("00", &form) || form != 0) return 11;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(StateEnv, FileDigestsAndContentBinding) {
  const fs::path dir = fs::temp_directory_path() / ("tv_binding_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "f") << "abc";
  char hex[65];
  ASSERT_EQ(source_stateio_file_sha256((dir / "f").c_str(), hex), 1);
  // The well-known SHA-256 of the three bytes abc.
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The buffer still holds the digest from the call above, so finding it empty afterwards shows
  // that a failure clears it.
  EXPECT_EQ(source_stateio_file_sha256("", hex), 0);
  EXPECT_STREQ(hex, "");
  char buf[128];
  ASSERT_EQ(source_stateio_content_binding((dir / "f").c_str(), buf, sizeof buf), 1);
  // The binding is the prefix, 64 hex digits, a colon and the file's size in bytes: 8 + 64 + 1 + 1
  // = 74 characters, 75 with the terminator. That fits the 128 bytes here but not the 10 below.
  EXPECT_STREQ(buf, "content:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad:3");
  char small[10];
  EXPECT_EQ(source_stateio_content_binding((dir / "f").c_str(), small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(source_stateio_exe_sha256(hex), 1);
  EXPECT_EQ(std::strlen(hex), 64u);
  fs::remove_all(dir);
}


// With the raster comparison model on, section 27 travels; a machine without it refuses the state.
TEST(StateEnv, RasterComparisonProfile) {
  // The parent owns the directory because the second child reads the file that the first one
  // wrote.
  const TvTempDir dir("tv_raster");
  const std::string path = dir.file("raster.pst");
  const TvChildEnv raster{{{"PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-raster"}, {"PSX_INPUT_ROUTE_FILE", "r"}},
                          {}};
  const TvChildResult saved = tv_run_in_child(raster, [&path] {
    state_machine_power_on();
    // Moves the timeline on before saving, so the state differs from that of a machine just
    // powered on.
    psx_advance_cycles_slow(300000);
    if (!boot_state_save(&g_state_cpu, kStateTestBios, kStateTestEntry, path.c_str())) return 10;
    return boot_state_load(path.c_str(), kStateTestBios, kStateTestEntry, &g_state_cpu) ? 0 : 11;
  });
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  // The model is unset by name because the test process may have inherited it. Refusal is the
  // expected result here, so a load that succeeds becomes exit code 10.
  const TvChildResult plain = tv_run_in_child({{}, {"PSX_INPUT_ROUTE_FIELD_MODEL"}}, [&path] {
    state_machine_power_on();
    return boot_state_load(path.c_str(), kStateTestBios, kStateTestEntry, &g_state_cpu) ? 10 : 0;
  });
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(plain.err.find("comparison-profile section presence does not match the active profile (raster=1 service=0 "
                           "timers=0 dma_src=0)"),
            std::string::npos)
      << plain.err;
}

}  // namespace
