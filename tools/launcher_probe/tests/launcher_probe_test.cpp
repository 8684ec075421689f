// launcher_probe end to end: the program's start-up fills the records, the real host callbacks
// answer, and the JSON lines show what the screens would.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/tests/host_disc_fixture.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::string quote(const std::string& s) { return "'" + s + "'"; }

// A copy of the probe in its own folder: the launcher reads and writes its remembered choices
// beside the program, and the build's own folder must stay untouched.
std::string probe_copy(const fs::path& dir) {
  const fs::path copy = dir / "prog" / "launcher_probe";
  fs::create_directories(copy.parent_path());
  if (!fs::exists(copy)) fs::copy_file(LAUNCHER_PROBE_BIN, copy);
  return copy.string();
}

// The probe's JSON lines (its standard output), run from `cwd`.
std::vector<json> probe(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd,
                        int* status = nullptr) {
  std::string cmd = "cd " + quote(cwd.string()) + " && " + quote(exe);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " 2>/dev/null";
  std::vector<json> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[65536];
  while (std::fgets(buf, sizeof buf, p)) lines.push_back(json::parse(buf));
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return lines;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(LauncherProbe, WrongDiscForTheGame) {
  TvTempDir t("tv_probe");
  disc_test::TempDir discs;
  const std::string disc = host_disc(discs, "b", "SLUS_000.02").cue;
  const std::string right = host_disc(discs, "a", "SLUS_000.01").cue;
  write(t.path() / "game.toml",
        "[game]\nname = \"Probe\"\nid = \"SLUS-00001\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\n"
        "text_size = \"0x1000\"\nentry_pc = \"0x80010000\"\n[recompiler]\nseeds = \"s\"\n");
  int status = -1;
  const std::vector<json> lines = probe(probe_copy(t.path()),
                                        {"--game", (t.path() / "game.toml").string(), "--data-dir",
                                         (t.path() / "data").string(), "--disc", disc, "--do",
                                         "set_rom " + disc + "; set_rom " + right + "; cycle_freq"},
                                        t.path(), &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 4u);
  // The start-up does not offer a disc that fails its check, so the launcher starts without one.
  EXPECT_EQ(lines[0]["op"], "init");
  EXPECT_EQ(lines[0]["disc_verdict"], 0);
  EXPECT_EQ(lines[0]["rom_path"], "");
  EXPECT_EQ(lines[1]["disc_verdict"], 3);
  EXPECT_EQ(lines[1]["note"], "This disc is SLUS-00002. This build needs SLUS-00001.");
  EXPECT_EQ(lines[1]["gates"]["disc_serial_refused"], 1);
  EXPECT_EQ(lines[2]["disc_verdict"], 1);
  EXPECT_EQ(lines[2]["note"], "");
  EXPECT_EQ(lines[3]["changed"].size(), 1u);
  EXPECT_TRUE(lines[3]["changed"].contains("AudioFreq"));
  // A bad script is refused before anything runs.
  EXPECT_TRUE(probe(probe_copy(t.path()), {"--do", "no_such_op 1"}, t.path(), &status).empty());
  EXPECT_EQ(status, 2);
}

#ifdef DEMO_CUE
TEST(LauncherProbe, DemoDiscIsAccepted) {
  TvTempDir t("tv_probe");
  const std::vector<json> lines =
      probe(probe_copy(t.path()), {"--data-dir", (t.path() / "data").string(), "--disc", DEMO_CUE}, t.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["disc_verdict"], 1);
  EXPECT_EQ(lines[0]["rom_path"], DEMO_CUE);
}
#endif

// A rom.cfg beside the program alone names the disc when nothing else does.
TEST(LauncherProbe, RomSidecarBesideTheProgram) {
  TvTempDir t("tv_probe");
  const fs::path copy = probe_copy(t.path());
  const std::string disc = (t.path() / "discs" / "chosen.cue").string();
  write(disc, "FILE \"chosen.bin\" BINARY\n");
  write(copy.parent_path() / "rom.cfg", disc + "\n");
  fs::create_directories(t.path() / "work");
  const std::vector<json> lines =
      probe(copy.string(), {"--data-dir", (t.path() / "data").string()}, t.path() / "work");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["rom_path"], disc);
}

// A new card through the model, then read by mcdtool; a second one on the same file fails and leaves
// file and slot as they were.
TEST(LauncherProbe, NewMemoryCard) {
  TvTempDir t("tv_probe");
  const std::string card = (t.path() / "C.mcd").string();
  const std::vector<json> lines =
      probe(probe_copy(t.path()),
            {"--data-dir", (t.path() / "data").string(), "--do", "new_memcard 1 " + card + "; new_memcard 0 " + card},
            t.path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["memcards"][1]["path"], card);
  EXPECT_EQ(lines[1]["memcards"][1]["formatted"], 1);
  EXPECT_EQ(lines[1]["memcards"][1]["blocks_used"], 0);
  EXPECT_EQ(lines[1]["changed"]["Memcard2Path"], card);
  EXPECT_NE(lines[2]["memcards"][0]["path"], card);
  EXPECT_TRUE(lines[2]["changed"].empty());
  FILE* p = popen((quote(MCDTOOL_BIN) + " info " + quote(card)).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0);
  const json info = json::parse(out);
  EXPECT_EQ(info["valid"], true) << out;
  EXPECT_EQ(info["size"], 131072) << out;
  EXPECT_EQ(info["used_blocks"], 0) << out;
}
