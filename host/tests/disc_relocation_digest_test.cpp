// The host's digest provider for a relocated disc: a cue-sheet image is bound by its cue digest (the
// SHA-256 of the sheet's digest and its tracks' digests), and a single-file image matches no entry.
#include <gtest/gtest.h>

#include <string>

#include "host/host_main.h"
#include "host/tests/host_test_support.h"
#include "runtime/core/psx_sha256.h"
#include "testing/child_process.h"

namespace {

std::string hex(const uint8_t d[32]) {
  char out[65];
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

std::string hex_of_text(const std::string& text) {
  uint8_t d[32];
  psx_sha256_compute(text.data(), text.size(), d);
  return hex(d);
}

}  // namespace

TEST(DiscRelocationDigest, CueImagesAreBoundByTheirCueDigest) {
  HostTempDir t;
  const std::string sheet = "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n";
  const std::string track(4096, '\x5a');
  const std::string cue = t.write("local/game.cue", sheet).string();
  t.write("local/track.bin", track);
  const std::string bin = t.write("local/game.bin", track).string();
  const std::string route = t.write("route.bin", "route").string();
  const std::string toml = t.write("bin/game.toml",
                                   "[game]\nname = \"Varnock II\"\nid = \"SLUS-12345\"\nexe = \"main.exe\"\n"
                                   "load_address = \"0x80010000\"\ntext_size = \"0x1000\"\nentry_pc = \"0x80010010\"\n"
                                   "discs = [\"/recorded/game.cue\"]\n[recompiler]\nseeds = \"s\"\n")
                               .string();
  uint8_t d[32];
  ASSERT_EQ(psx_sha256_file(toml.c_str(), d), PSX_FILE_HASH_OK);
  const std::string toml_sha = hex(d);
  const std::string route_sha = hex_of_text("route");
  const std::string cue_digest = hex_of_text(hex_of_text(sheet) + "\n" + hex_of_text(track));
  const auto run = [&](const std::string& digest, const std::string& local) {
    const std::string reloc = t.write("reloc.txt", "PSX-ROSTER-RELOCATION-1\n" + toml_sha + "\n" + route_sha +
                                                      "\n1\n1\t" + digest + "\t/recorded/game.cue\t" + local + "\n")
                                  .string();
    return tv_run_in_child({{{"PSX_HEADLESS", "1"},
                             {"PSX_INPUT_ROUTE_FILE", route},
                             {"PSX_TAS_RESUME_DISC_RELOCATION", reloc},
                             {"PSX_TAS_RESUME_STATE", "s.state"},
                             {"PSX_TAS_RESUME_COMPATIBLE_BUILD", "1"}},
                            {"PSX_NO_LAUNCHER"}},
                           [&] {
                             HostArgv a({(t.root / "bin" / "tessivane").string(), "--disc", local});
                             return tessivane_main(a.argc(), a.argv());
                           });
  };
  const std::string rejected = "tas-stateio: disc resource relocation rejected\n";
  TvChildResult r = run(cue_digest, cue);
  EXPECT_EQ(r.err.find(rejected), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("loaded game config"), std::string::npos) << r.out;
  // The plain SHA-256 of the cue file is not its disc digest.
  r = run(hex_of_text(sheet), cue);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find(rejected), std::string::npos) << r.err;
  // A single-file image has a digest of the other kind, which no entry can name.
  r = run(hex_of_text(track), bin);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find(rejected), std::string::npos) << r.err;
}
