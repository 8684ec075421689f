/*
 * Checks what the launcher remembers between runs and what it tells the player about a disc or
 * ROM. The first tests save a choice through lm_persist_setup_sidecars or launcher_model_commit,
 * then read the small .cfg files back from the data, build or program folder. The later ones cover
 * roster labels, headlines and requirement texts, and then the verdicts that a disc verifier gives
 * during launcher_model_init or launcher_model_set_rom. Some state is process-wide, such as
 * s_persist, s_verify_calls and g_lnch_expected_serial, so a test resets it or runs that part in a
 * child process.
 */
#include "launcher/launcher_sidecars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_main.h"
#include "host/launcher_block.h"
#include "host/regional.h"
#include "host/tests/host_disc_fixture.h"
#include "launcher/launcher_rom.h"
#include "launcher/tests/launcher_test_support.h"
#include "runtime/core/psx_sha256.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// Keeps copies of the strings, so the checks do not depend on how long the caller's pointers stay
// valid.
struct PersistCall {
  std::vector<std::string> discs;
  std::string bios;
  int calls = 0;
};
PersistCall s_persist;

// Builds a std::string from each disc pointer and from bios, so none of them may be null; an unset
// BIOS has to arrive as an empty string.
int record_persist_discs(void*, const char* const* discs, int count, const char* bios) {
  s_persist.discs.assign(discs, discs + count);
  s_persist.bios = bios;
  ++s_persist.calls;
  return 0;
}

int s_verify_calls = 0;
int verifier_cannot_answer(const char*, KeshLauncherCDiscVerify* out) {
  ++s_verify_calls;
  out->verdict = 1;  // ignored: the answer is 0
  return 0;
}

}  // namespace

// The choice goes into the player's data folder (the folder of the settings the host names) and
// beside the last built program; never into the working folder or, with a data folder, the program's.
TEST(LauncherSidecars, DiscSetAndBiosInEveryPlace) {
  LauncherScratch t;
  const std::string one = launcher_test_write(t.path("discs/Game (Disc 1).cue"), "cue");
  // Neither roster path exists. Only the first disc gets a real file below, so the saved list
  // mixes a located path with a roster path.
  const KeshLauncherCDisc discs[2] = {{1, nullptr, "/nowhere/Game (Disc 1).cue"}, {2, nullptr, "/nowhere/two.cue"}};
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  const fs::path data = t.path("data");
  fs::create_directories(data);
  // config_path only borrows this string, so it has to outlive the use of g. Its parent folder is
  // what makes data the player's data folder.
  const std::string config = (data / "config.ini").string();
  g.config_path = config.c_str();
  g.uses_bios = 1;
  g.discs = discs;
  g.disc_count = 2;
  g.persist_setup_discs = reinterpret_cast<KeshLauncherCFn>(&record_persist_discs);
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_set_disc_path(m.get(), 0, one.c_str());
  std::strcpy(m->settings.BiosPath, "/bios/scph.bin");
  // This names the built program itself, and the sidecars go beside it: build/game leads to
  // build/disc.cfg.
  std::strcpy(m->last_job_output, (t.path("build") / "game").c_str());
  fs::create_directories(t.path("build"));
  s_persist = {};
  lm_persist_setup_sidecars(m.get());
  // Both folders get the same three files. disc.cfg lists the whole set in roster order, one path
  // to a line, while rom.cfg holds the first disc alone.
  for (const fs::path& dir : {data, t.path("build")}) {
    EXPECT_EQ(launcher_test_read(dir / "disc.cfg"), one + "\n/nowhere/two.cue\n") << dir;
    EXPECT_EQ(launcher_test_read(dir / "bios.cfg"), "/bios/scph.bin\n") << dir;
    EXPECT_EQ(launcher_test_read(dir / "rom.cfg"), one + "\n") << dir;
  }
  EXPECT_TRUE(fs::is_empty(t.work()));
  EXPECT_TRUE(fs::is_empty(t.program()));
  EXPECT_EQ(s_persist.discs, (std::vector<std::string>{one, "/nowhere/two.cue"}));
  EXPECT_EQ(s_persist.bios, "/bios/scph.bin");

  // No BIOS chosen: every bios.cfg the launcher wrote goes.
  m->settings.BiosPath[0] = '\0';
  // An empty BIOS path must remove the old files in both folders, or the next start would still
  // find the earlier choice.
  lm_persist_setup_sidecars(m.get());
  for (const fs::path& dir : {data, t.path("build")}) EXPECT_FALSE(fs::exists(dir / "bios.cfg"));

  // A second disc with no path at all leaves an empty line.
  const KeshLauncherCDisc gap[2] = {{1, nullptr, "/nowhere/a.cue"}, {2, nullptr, "/nowhere/b.cue"}};
  g.discs = gap;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_set_disc_path(m.get(), 0, one.c_str());
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(launcher_test_read(data / "disc.cfg"), one + "\n/nowhere/b.cue\n");
}

TEST(LauncherSidecars, DiscListFallsBackToTheRomPath) {
  LauncherScratch t;
  const KeshLauncherCDisc discs[2] = {{1, nullptr, "/nowhere/a.cue"}, {2, nullptr, "/nowhere/b.cue"}};
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.discs = discs;
  g.disc_count = 2;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // Written straight into the field, so no load or verdict takes part. With neither roster disc on
  // hand, this single path becomes the whole list.
  std::strcpy(m->rom_path, "/x/loaded.cue");
  lm_persist_setup_sidecars(m.get());  // no disc of the set opens; no data folder named: the program's
  EXPECT_EQ(launcher_test_read(t.program() / "disc.cfg"), "/x/loaded.cue\n");
  // A list that does not fit 4,160 bytes is abandoned, never cut.
  const std::string big(3000, 'p');
  std::snprintf(m->disc_located_paths[0], 512, "/%s", big.substr(0, 500).c_str());
  std::snprintf(m->disc_located_paths[1], 512, "/%s", big.substr(0, 500).c_str());
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(launcher_test_read(t.program() / "disc.cfg"), "/x/loaded.cue\n");
}

TEST(LauncherSidecars, LongPathsAreSkippedNotCut) {
  LauncherScratch t;
  // A folder of 1,092 characters: with "/rom.cfg" the path has 1,100.
  std::string deep = t.path().string();
  while (deep.size() < 1092) deep += "/" + std::string(std::min<size_t>(200, 1092 - deep.size() - 1), 'd');
  // Each pass adds a slash and at most 200 letters, which keeps every folder name below the usual
  // limit of 255 bytes, and the last pass adds just what is left. The length must be exact,
  // because the two writes below differ by only two characters.
  ASSERT_EQ(deep.size(), 1092u);
  fs::create_directories(deep);
  lm_write_sidecar_in_dir(deep.c_str(), "rom.cfg", "/x");  // 1,100 characters with the name
  EXPECT_FALSE(fs::exists(deep + "/rom.cfg"));
  // 1,092 + 1 + 5 = 1,098 characters still fit, so the refusal above comes from the length of the
  // full path and not from the folder.
  lm_write_sidecar_in_dir(deep.c_str(), "a.cfg", "/x");
  EXPECT_TRUE(fs::exists(deep + "/a.cfg"));
  // A remembered line of 1,100 characters is not a path.
  launcher_test_write(t.program() / "rom.cfg", std::string(1100, 'z') + "\n");
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  char out[1024];
  // out starts uninitialised, so the function has to write an empty string even when it finds
  // nothing usable.
  EXPECT_EQ(lm_try_cached_rom_name(m.get(), "rom.cfg", out), 0);
  EXPECT_STREQ(out, "");
}

TEST(LauncherSidecars, CartridgeRomRemembered) {
  LauncherScratch t;
  const std::string rom = launcher_test_write(t.path("roms/game.sfc"), std::string(2048, 'r'));
  KeshLauncherCGameInfo g{};
  g.platform_name = "SUPER NINTENDO";
  g.rom_cfg_path = "sub/last.cfg";  // a relative folder part stays below the program's folder
  fs::create_directories(t.program() / "sub");
  auto m = launcher_test_model();
  // g carries no expected hash or known dump, so the file loads without being matched to one and
  // gets verdict 2.
  launcher_model_init(m.get(), nullptr, &g, rom.c_str());
  EXPECT_EQ(m->rom_verdict, 2);
  KeshLauncherCSettings out{};
  // Commit both hands the settings back through out and writes the remembered path. The file holds
  // the canonical form, so the check compares with fs::canonical in case the scratch folder is
  // reached through a link.
  launcher_model_commit(m.get(), &out);
  EXPECT_EQ(launcher_test_read(t.program() / "sub/last.cfg"), fs::canonical(rom).string() + "\n");
  EXPECT_FALSE(fs::exists(t.program() / "last.cfg"));
  EXPECT_TRUE(fs::is_empty(t.work()));
  EXPECT_EQ(out.RewindDepth, m->settings.RewindDepth);

  // The game's own name beside the program is found on the next start.
  g.rom_cfg_path = nullptr;
  // With no rom_cfg_path, commit saves under a name the launcher picks itself. It also accepts a
  // null settings pointer. The init that follows gets an empty path, so the ROM it reports can
  // only come from what was remembered.
  launcher_model_init(m.get(), nullptr, &g, rom.c_str());
  launcher_model_commit(m.get(), nullptr);
  launcher_model_init(m.get(), nullptr, &g, "");
  EXPECT_STREQ(m->rom_path, fs::canonical(rom).c_str());
}

TEST(LauncherSidecars, RosterTexts) {
  LauncherScratch t;
  // The entries cover the fallbacks. Number 0 becomes the position plus one, a missing label
  // becomes "Disc" and that number, and an entry without a path is dropped, which leaves two of
  // three.
  const KeshLauncherCDisc discs[3] = {{0, nullptr, "C:\\g\\one.cue"}, {7, "Bonus", "/g/two.cue"}, {0, "", nullptr}};
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.discs = discs;
  g.disc_count = 3;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  ASSERT_EQ(launcher_model_disc_count(m.get()), 2);  // the third has no path
  EXPECT_EQ(launcher_model_disc_number(m.get(), 0), 1);
  EXPECT_EQ(launcher_model_disc_number(m.get(), 1), 7);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Bonus");
  // An index past the end gives an empty string, not null.
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "");
  // The name is taken after the last backslash here, so a Windows-style path is split on other
  // platforms too.
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 0), "one.cue");
  EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "/g/two.cue");
  // The file does not exist, so the disc is listed but not ready.
  EXPECT_EQ(launcher_model_disc_ready(m.get(), 1), 0);
  EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
  const KeshLauncherCDisc three[3] = {{0, nullptr, "/a"}, {0, nullptr, "/b"}, {0, nullptr, "/c"}};
  g.discs = three;
  // The same model is initialised again, and the new roster replaces the old one. Index 2, empty a
  // moment ago, now has a label.
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "Disc 3");
}

TEST(LauncherSidecars, HeadlinesReportAndRequirement) {
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, nullptr, nullptr);
  // The wording depends on the media word, the verdict and whether something is loaded. The first
  // row alone has nothing loaded, which gives the "No ROM loaded" text for verdict 0, while the
  // same verdict with a ROM loaded reads "not recognized".
  const struct {
    const char* media;
    int verdict;
    bool loaded;
    const char* want;
  } cases[] = {{nullptr, 0, false, "No ROM loaded"}, {"Disc", 5, true, "Archive, not a Disc"},
               {"ROM", 1, true, "ROM verified"},    {"ROM", 3, true, "Wrong ROM"},
               {"ROM", 0, true, "ROM not recognized"}, {"ROM", 6, true, "ROM unreadable"}};
  for (const auto& c : cases) {
    m->media_word = c.media ? c.media : "ROM";
    m->rom_verdict = c.verdict;
    m->rom_loaded = c.loaded;
    char buf[64];
    // The return value is the length of the text without its terminator.
    EXPECT_EQ(launcher_model_rom_headline(m.get(), buf, sizeof buf), static_cast<int>(std::strlen(c.want)));
    EXPECT_STREQ(buf, c.want);
  }
  // Only entries with 1 in the fifth field are offered, so "Bad dump" is left out. The nameless
  // third entry turns into "the supported ROM", and the two remaining are joined with "or".
  const KeshLauncherCKnownDump dumps[3] = {{"Rev A", "", "aabb", "", 1, nullptr},
                                           {"Bad dump", "ff", "", "", 0, nullptr},
                                           {nullptr, nullptr, nullptr, nullptr, 1, nullptr}};
  m->game.known_dumps = dumps;
  m->game.known_dump_count = 3;
  char req[640];
  lm_rom_requirement(m.get(), req);
  EXPECT_STREQ(req, "Rev A (SHA-1 aabb) or the supported ROM");
  m->game.known_dump_count = 0;
  // Two bytes are given and the other 30 are zero, so the text shows ab01 and then 60 zeros, in
  // lower case.
  static const uint8_t digest[32] = {0xAB, 0x01};
  m->game.expected_sha256 = digest;
  m->game.expected_sha256_count = 1;
  lm_rom_requirement(m.get(), req);
  EXPECT_STREQ(req, ("the ROM it was built from (SHA-256 ab01" + std::string(60, '0') + ")").c_str());
  // The digest is withdrawn first, so the CRC32 is the only requirement left. It prints in upper
  // case and padded to eight digits: 0xBEEF becomes 0000BEEF.
  m->game.expected_sha256_count = 0;
  m->game.has_expected_crc32 = 1;
  m->game.expected_crc32 = 0xBEEF;
  lm_rom_requirement(m.get(), req);
  EXPECT_STREQ(req, "the ROM it was built from (CRC32 0000BEEF)");
  m->game.title = "T";
  m->rom_loaded = 0;
  char report[1024];
  // rom_verdict is still 6 from the last row of the loop, so the report says "unreadable" even
  // though rom_loaded is now 0.
  launcher_model_rom_report(m.get(), report, sizeof report);
  EXPECT_STREQ(report, "T: ROM unreadable\nFile: (none)\nRequired: the ROM it was built from (CRC32 0000BEEF)\n");
  // A null buffer of size 0 is accepted and reports a length of 0.
  EXPECT_EQ(launcher_model_rom_report(m.get(), nullptr, 0), 0);
}

// Without a verifier a loaded disc counts as acceptable; a verifier that cannot answer leaves the
// disc unchecked (verdict 0), which PLAY refuses.
TEST(LauncherSidecars, VerifierThatCannotAnswerLeavesVerdictZero) {
  LauncherScratch t;
  const std::string disc = launcher_test_write(t.path("g.cue"), "cue");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  EXPECT_EQ(m->disc_verdict, 1);
  // No verifier has run and the file holds just the word "cue", so the serial and region cannot
  // have been read from the disc.
  EXPECT_STREQ(m->disc_serial, "KMRZ-71206");
  EXPECT_STREQ(m->disc_region, "NTSC-U");
  g.verify_disc = verifier_cannot_answer;
  s_verify_calls = 0;
  // The same model is used again, so this also shows that the serial of the earlier load is
  // cleared and not carried over.
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  EXPECT_EQ(s_verify_calls, 1);
  EXPECT_EQ(m->disc_verdict, 0);
  EXPECT_STREQ(m->disc_serial, "");
}

// The host's own verifier on discs that mkdisc builds.
TEST(LauncherSidecars, HostVerifierJudgesTheSerial) {
  disc_test::TempDir discs;
  // The disc stores its serial as SLUS_000.01; the verifier compares and reports it in the form
  // SLUS-00001.
  const std::string right = host_disc(discs, "a", "SLUS_000.01").cue;
  const std::string wrong = host_disc(discs, "b", "SLUS_000.02").cue;
  LauncherScratch t;
  // A global that the host's verifier reads, so it is set before the first load and cleared at the
  // end of the test to keep it from affecting others.
  g_lnch_expected_serial = "SLUS-00001";
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.verify_disc = ae_disc_verify;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, right.c_str());
  EXPECT_EQ(m->disc_verdict, 1);
  EXPECT_EQ(launcher_model_disc_serial_ok(m.get()), 1);
  launcher_model_set_rom(m.get(), wrong.c_str());
  EXPECT_EQ(m->disc_verdict, 3);
  EXPECT_EQ(launcher_model_disc_serial_refused(m.get()), 1);
  char note[256];
  int show = 0;
  launcher_model_disc_note(m.get(), note, sizeof note, &show);
  EXPECT_STREQ(note, "This disc is SLUS-00002. This build needs SLUS-00001.");
  EXPECT_EQ(show, 1);
  // A new note is revealed on two calls, then not.
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 0);
  // Loading the right disc takes the note away, so nothing is left to reveal.
  launcher_model_set_rom(m.get(), right.c_str());
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 0);
  g_lnch_expected_serial.clear();
}

// A disc of another regional build asks for the start-up to run again.
TEST(LauncherSidecars, RegionalDiscAsksForARestart) {
  disc_test::TempDir discs;
  const std::string us = host_disc(discs, "us", "SLUS_123.45").bin;
  const std::string eu = host_disc(discs, "eu", "SCES_123.45").bin;
  LauncherScratch t;
  // Builds one catalogue entry from the real hash and size of the disc image, so the entry matches
  // the generated file. hex needs 65 bytes, for 64 digits and the terminator.
  const auto profile = [](const std::string& id, const std::string& disc, const std::string& backend) {
    uint8_t d[32];
    char hex[65];
    EXPECT_EQ(psx_sha256_file(disc.c_str(), d), PSX_FILE_HASH_OK);
    psx_sha256_hex(d, hex);
    return "[[profile]]\nid = \"" + id + "\"\nsha256 = \"" + hex + "\"\nsize = " +
           std::to_string(fs::file_size(disc)) + "\nbackend = \"" + backend + "\"\n";
  };
  // The programs are empty files, since they are never run. The catalogue sits one folder above
  // this one, and its backend paths are written relative to pkg.
  const std::string us_exe = launcher_test_write(t.path("pkg/us/tessivane"), "");
  launcher_test_write(t.path("pkg/eu/tessivane"), "");
  launcher_test_write(t.path("pkg/regional-launch.toml"),
                      profile("SLUS-12345", us, "us/tessivane") + profile("SCES-12345", eu, "eu/tessivane"));
  // Whatever regional::load sets up stays in the child and cannot reach other tests. The results
  // travel back as printed text, because field values changed in the child are not visible here.
  const TvChildResult r = tv_run_in_child({}, [&] {
    TessivaneV4::regional::load(us_exe.c_str());
    KeshLauncherCGameInfo g = launcher_test_ps1_info();
    g.verify_disc = ae_disc_verify;
    auto m = launcher_test_model();
    launcher_model_init(m.get(), nullptr, &g, us.c_str());
    std::printf("%d %d %d\n", m->disc_verdict, m->regional_restart, m->exit_request);
    launcher_model_set_rom(m.get(), eu.c_str());
    std::printf("%d %d %d\n", m->disc_verdict, m->regional_restart, m->exit_request);
    return 0;
  });
  // The European disc keeps verdict 1, so it is not refused as a wrong disc. It sets
  // regional_restart and exit_request 2 instead, while the disc that matches the running build
  // leaves both at 0.
  EXPECT_EQ(r.out, "1 0 0\n1 1 2\n") << r.err;
}
