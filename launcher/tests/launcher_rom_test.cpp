/*
 * Checks how the launcher model judges a chosen ROM or disc image, and which disc a chosen path
 * belongs to. The tests write small files into a scratch folder, describe the game in a
 * KeshLauncherCGameInfo and hand both to launcher_model_init, then read the outcome from the
 * model's fields. Later choices go through launcher_model_set_rom, which works on the model that
 * init prepared, so init has to come first. The verdicts expected here are 0 for not judged, 1 for
 * a match, 3 for a known bad dump, 4 for an unknown file, 5 for an archive and 6 for a file that
 * is empty or cannot be opened.
 */
#include "launcher/launcher_rom.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher_hashes.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/tests/launcher_test_support.h"
#include "runtime/core/psx_sha256.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// Byte i is seed + 7 * i cut to eight bits, so pattern(3, 'a') is "aho". The sequence repeats
// after 256 bytes, and another seed changes every byte, so files of equal size still get different
// digests.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

std::string sha1_hex(const std::string& bytes) {
  uint8_t d[20];
  // Twenty digest bytes make forty hex digits; the 41st char is for the terminator that the
  // conversion to std::string needs.
  char hex[41];
  kesh_sha1_compute(bytes.data(), bytes.size(), d);
  kesh_sha1_hex(d, hex);
  return hex;
}

int identify_as_beta(void*, const uint8_t* bytes, uint64_t count, char* text, size_t capacity) {
  // Of the files written by the cartridge test, just the one with seed 'q' passes both checks. On
  // a return of 0 the text buffer is left unwritten.
  if (count != 4096 || bytes[0] != 'q') return 0;
  std::snprintf(text, capacity, "%s", "It looks like the beta.");
  return 1;
}

// Cuts its file short while it looks at the bytes, as a copy or download of the file still running
// could, then reads the last byte it was given.
std::string s_cut_path;
int identify_while_cut(void*, const uint8_t* bytes, uint64_t count, char* text, size_t capacity) {
  if (truncate(s_cut_path.c_str(), 0) != 0) return 0;
  // Were these bytes a mapping of the file, touching them after the truncation would raise SIGBUS.
  // A copy in memory still holds the old last byte. The index needs a count of at least 1.
  std::snprintf(text, capacity, "Last byte %02X.", bytes[count - 1]);
  return 1;
}

}  // namespace

TEST(LauncherRom, CartridgeIdentity) {
  LauncherScratch t;
  const std::string body = pattern(1 << 20, 'a');
  // The 512 extra bytes in front are left out of body_sha below, so a match is possible only if
  // the digest is taken after them.
  const std::string copier = launcher_test_write(t.path("copier.smc"), std::string(512, '\x11') + body);
  const std::string nes_body = pattern(1520, 'n');
  // Sixteen header bytes and 1520 of body make 1536, which leaves 512 when divided by 1024, just
  // as the copier file's size does. Size alone therefore cannot tell the two kinds of header
  // apart.
  const std::string nes = launcher_test_write(t.path("g.nes"), std::string("NES\x1A", 4) + std::string(12, 0) + nes_body);
  const std::string zip = launcher_test_write(t.path("g.zip"), std::string("PK\x03\x04", 4) + pattern(100, 'z'));
  const std::string sevenz = launcher_test_write(t.path("g.7z"), std::string("7z\xBC\xAF\x27\x1C", 6) + "rest");
  const std::string rar = launcher_test_write(t.path("g.rar"), std::string("Rar!\x1A\x07", 6) + "rest");
  const std::string gz = launcher_test_write(t.path("g.gz"), std::string("\x1F\x8B", 2));
  const std::string good = launcher_test_write(t.path("good.sfc"), pattern(4096, 'g'));
  const std::string bad = launcher_test_write(t.path("bad.sfc"), pattern(4096, 'b'));
  const std::string other = launcher_test_write(t.path("other.sfc"), pattern(4096, 'q'));
  const std::string empty = launcher_test_write(t.path("empty.sfc"), "");

  uint8_t body_sha[32];
  kesh_sha256_compute(body.data(), body.size(), body_sha);
  const uint32_t nes_crc = kesh_crc32_compute(nes_body.data(), nes_body.size());
  const std::string good_sha1 = sha1_hex(pattern(4096, 'g'));
  // The good dump is listed with its SHA-1 in upper case while sha1_hex gives the form the model
  // shows, so the match has to ignore case.
  std::string good_upper = good_sha1;
  for (char& c : good_upper) c = static_cast<char>(std::toupper(c));
  const std::string bad_sha1 = sha1_hex(pattern(4096, 'b'));
  // The third member is the SHA-1 and the fifth is 1 for a good dump. The bad one comes first, so
  // a report that names the dump the player needs must look past the first entry.
  const KeshLauncherCKnownDump bad_then_good[2] = {{"Bad", nullptr, bad_sha1.c_str(), nullptr, 0, "Redump it."},
                                                   {"Good", nullptr, good_upper.c_str(), nullptr, 1, nullptr}};
  // Both entries carry the same SHA-1 and the bad one is listed first; the good one has to win
  // whatever the order.
  const KeshLauncherCKnownDump both_match[2] = {{"Overdump", nullptr, good_sha1.c_str(), nullptr, 0, nullptr},
                                                {"Retail", nullptr, good_sha1.c_str(), nullptr, 1, nullptr}};

  // Each row is one file with what the game expects of it. Three of the four archive rows also
  // supply a SHA-256, and the verdict must still be 5 and not a plain mismatch. The path of the
  // "missing" row is never written. Keep that row last, because a check after the loop reads the
  // state it leaves behind.
  const struct {
    const char* what;
    std::string path;
    const uint8_t* sha256;
    bool crc;
    const KeshLauncherCKnownDump* dumps;
    int verdict;
    const char* report_part;
  } cases[] = {
      {"copier header skipped", copier, body_sha, false, nullptr, 1, ""},
      {"NES header skipped", nes, nullptr, true, nullptr, 1, ""},
      {"ZIP", zip, body_sha, false, nullptr, 5,
       "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside."},
      {"7-Zip", sevenz, body_sha, false, nullptr, 5, "7-Zip archive"},
      {"RAR", rar, nullptr, false, nullptr, 5, "RAR archive"},
      {"gzip", gz, body_sha, false, nullptr, 5, "gzip archive"},
      {"good dump", good, nullptr, false, bad_then_good, 1, ""},
      {"bad dump", bad, nullptr, false, bad_then_good, 3, "This is Bad. T needs Good (SHA-1 "},
      {"bad and good both match", good, nullptr, false, both_match, 1, ""},
      {"unknown", other, nullptr, false, bad_then_good, 4, "This file matches no known dump: it may be"},
      {"empty", empty, nullptr, false, nullptr, 6, "This file is empty."},
      {"missing", t.path("gone.sfc").string(), nullptr, false, nullptr, 6,
       "This file could not be opened. It may have been moved or deleted."},
  };
  auto m = launcher_test_model();
  // One model serves all the rows, so each launcher_model_init must also replace the verdict and
  // report of the row before.
  for (const auto& c : cases) {
    KeshLauncherCGameInfo g{};
    g.platform_name = "SUPER NINTENDO";
    g.title = "T";
    g.expected_sha256 = c.sha256;
    g.expected_sha256_count = c.sha256 ? 1 : 0;
    // The CRC value is filled in for every row, but it counts only when this flag is set: the
    // "good dump" row carries the NES checksum too and still gets verdict 1.
    g.has_expected_crc32 = c.crc ? 1 : 0;
    g.expected_crc32 = nes_crc;
    g.known_dumps = c.dumps;
    g.known_dump_count = c.dumps ? 2 : 0;
    launcher_model_init(m.get(), nullptr, &g, c.path.c_str());
    EXPECT_EQ(m->rom_verdict, c.verdict) << c.what << ": " << m->rom_report;
    EXPECT_NE(std::string(m->rom_report).find(c.report_part), std::string::npos) << c.what << ": " << m->rom_report;
  }
  // Still the state of the last row, the missing file, which has no size to show.
  EXPECT_STREQ(m->rom_size_text, "--");
  KeshLauncherCGameInfo g{};
  g.platform_name = "SUPER NINTENDO";
  g.known_dumps = both_match;
  g.known_dump_count = 2;
  launcher_model_init(m.get(), nullptr, &g, good.c_str());
  EXPECT_STREQ(m->rom_dump_name, "Retail");
  EXPECT_STREQ(m->rom_sha1, good_sha1.c_str());
  // 4096 bytes are about 0.004 MB and 0.03 Mbit, so both figures come out as zero.
  EXPECT_STREQ(m->rom_size_text, "0.00 MB (0 Mbit)");
  // The callback travels as a generic function pointer. It has to be called through the signature
  // of identify_as_beta, since a call through any other function type is undefined behaviour.
  g.identify_rom = reinterpret_cast<KeshLauncherCFn>(&identify_as_beta);
  g.known_dumps = bad_then_good;
  g.rom_mismatch_note = "See the manual.";
  g.title = "T";
  launcher_model_init(m.get(), nullptr, &g, other.c_str());
  EXPECT_EQ(m->rom_verdict, 4);
  // The callback's sentence takes the place of the general guess seen in the "unknown" row. After
  // it come the good dump with its SHA-1 spelled as listed, and then the game's own note.
  EXPECT_EQ(std::string(m->rom_report),
            "This file matches no known dump. It looks like the beta. T needs Good (SHA-1 " + good_upper +
                "). See the manual.");
  launcher_model_init(m.get(), nullptr, &g, copier.c_str());
  EXPECT_STREQ(m->rom_size_text, "1.00 MB (8 Mbit)");
}

// The identify callback works on bytes of its own: the file shrinking under it ends nothing.
TEST(LauncherRom, IdentifySurvivesTheFileCutShort) {
  LauncherScratch t;
  // The path sits in a file-level variable because the callback is a plain function that captures
  // nothing. It must be set before the child starts.
  s_cut_path = launcher_test_write(t.path("cut.sfc"), pattern(1 << 16, 'c'));
  // A bad memory access would end the whole test program, so the check runs in a child, and the
  // parent can report the signal. The child passes the verdict back as its exit code and the
  // report on its standard output.
  const TvChildResult r = tv_run_in_child({}, [] {
    KeshLauncherCGameInfo g{};
    g.platform_name = "SUPER NINTENDO";
    g.title = "T";
    // "00" cannot equal a forty-digit SHA-1, so the file stays unknown and the identify callback
    // gets its turn.
    const KeshLauncherCKnownDump other[1] = {{"Other", nullptr, "00", nullptr, 1, nullptr}};
    g.known_dumps = other;
    g.known_dump_count = 1;
    g.identify_rom = reinterpret_cast<KeshLauncherCFn>(&identify_while_cut);
    auto m = launcher_test_model();
    launcher_model_init(m.get(), nullptr, &g, s_cut_path.c_str());
    std::printf("%s\n", m->rom_report);
    return m->rom_verdict;
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 4);
  char last[32];
  // 65535 * 7 is -7 modulo 256, so the last byte is 'c' - 7, or 5C. Finding it in the report also
  // proves that the truncation worked, because the callback writes no text when it fails.
  std::snprintf(last, sizeof last, "Last byte %02X.", static_cast<uint8_t>(pattern(1 << 16, 'c').back()));
  EXPECT_NE(r.out.find(last), std::string::npos) << r.out;
}

// A disc image is measured, never read: no digest, and the verdict is the disc verifier's.
TEST(LauncherRom, DiscImageIsOnlyMeasured) {
  LauncherScratch t;
  const std::string disc = launcher_test_write(t.path("big.bin"), pattern(3 << 20, 'd'));
  auto m = launcher_test_model();
  const KeshLauncherCGameInfo g = launcher_test_ps1_info();
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  EXPECT_STREQ(m->rom_sha256, "");
  EXPECT_STREQ(m->rom_crc32, "");
  EXPECT_EQ(m->rom_verdict, 0);
  // 3 << 20 bytes are 3 MB, and eight times that is 24 Mbit.
  EXPECT_STREQ(m->rom_size_text, "3.00 MB (24 Mbit)");
  EXPECT_STREQ(m->rom_name, "big.bin");
  // A disc image that is not there says so (the game panel's headline).
  launcher_model_set_rom(m.get(), t.path("gone.bin").c_str());
  EXPECT_EQ(m->rom_verdict, 6);
  EXPECT_STREQ(m->rom_size_text, "--");
  launcher_model_set_rom(m.get(), nullptr);
  EXPECT_EQ(m->rom_loaded, 0);
  EXPECT_STREQ(m->rom_name, "(none)");
}

TEST(LauncherRom, LockedRomAndOverlongPaths) {
  LauncherScratch t;
  const std::string disc = launcher_test_write(t.path("a.cue"), "a");
  const std::string other = launcher_test_write(t.path("b.cue"), "b");
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.disc_selection_locked = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  EXPECT_EQ(m->rom_locked, 1);
  // A locked selection keeps its path when another is offered, and the refusal leaves the loaded
  // disc in place.
  launcher_model_set_rom(m.get(), other.c_str());
  EXPECT_STREQ(m->rom_path, disc.c_str());
  // A marker value: the real serial can come back only if the disc is checked anew.
  std::strcpy(m->disc_serial, "stale");
  launcher_model_set_rom(m.get(), disc.c_str());  // the same path is checked again
  EXPECT_STREQ(m->disc_serial, "KMRZ-71206");

  g.disc_selection_locked = 0;
  launcher_model_init(m.get(), nullptr, &g, disc.c_str());
  // n is the length of the whole path, slash included. A path that is too long is refused outright
  // and not cut, as a cut path could name another file.
  for (const size_t n : {512u, 1100u, 4160u}) {
    const std::string long_path = "/" + std::string(n - 1, 'x');
    launcher_model_set_rom(m.get(), long_path.c_str());
    EXPECT_STREQ(m->rom_path, disc.c_str()) << n;
  }
}

TEST(LauncherRom, DiscIndexByKeyThenByUniqueStem) {
  LauncherScratch t;
  // The third disc stays out of play until disc_count is raised to 3.
  const KeshLauncherCDisc discs[3] = {{1, nullptr, "/set/Game (Disc 1).cue"},
                                      {2, nullptr, "/set/Game (Disc 2).cue"},
                                      {3, nullptr, "/other/game (disc 2).bin"}};
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.discs = discs;
  g.disc_count = 2;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // The key treats both kinds of slash alike and drops the extension, so this path equals that of
  // disc 2. disc_selected is an index from 0, while SelectedDisc holds the disc's own number.
  launcher_model_set_rom(m.get(), "\\set\\Game (Disc 2).bin");  // same key
  EXPECT_EQ(m->disc_selected, 1);
  EXPECT_EQ(m->settings.SelectedDisc, 2);
  launcher_model_set_rom(m.get(), "/elsewhere/GAME (DISC 1).iso");  // unique stem
  EXPECT_EQ(m->disc_selected, 0);
  g.disc_count = 3;  // two discs now share the stem "game (disc 2)"
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_set_rom(m.get(), "/x/game (disc 2).chd");
  // The stem fits indexes 1 and 2, so neither is chosen. The selection stays at 0, and the path is
  // recorded as the place of that disc.
  EXPECT_EQ(m->disc_selected, 0);
  EXPECT_STREQ(m->disc_located_paths[0], "/x/game (disc 2).chd");
}

TEST(LauncherRom, SiblingDiscsFromOnePresent) {
  LauncherScratch t;
  // In the first row, changing every "Disc 1" to "Disc 2" would also turn the folder "Disc 10 set"
  // into "Disc 20 set", and the decoy lies exactly there. The other rows vary the spelling of the
  // disc mark.
  const struct {
    const char* have;
    const char* sibling;
    const char* decoy;  // a file the derivation must not pick
  } cases[] = {
      {"Disc 10 set/Game (Disc 1).cue", "Disc 10 set/Game (Disc 2).cue", "Disc 20 set/Game (Disc 2).cue"},
      {"g/GAME_CD1.bin", "g/GAME_CD2.bin", nullptr},
      {"h/Quest DISC 1.cue", "h/Quest DISC 2.cue", nullptr},
  };
  auto m = launcher_test_model();
  for (const auto& c : cases) {
    const std::string have = launcher_test_write(t.path(c.have), "1");
    const std::string sibling = launcher_test_write(t.path(c.sibling), "2");
    if (c.decoy) launcher_test_write(t.path(c.decoy), "x");
    // The second disc's listed path does not exist, which makes it the one to be filled in.
    const KeshLauncherCDisc discs[2] = {{1, nullptr, have.c_str()}, {2, nullptr, "/missing/two.cue"}};
    KeshLauncherCGameInfo g = launcher_test_ps1_info();
    g.discs = discs;
    g.disc_count = 2;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // The return value is the number of discs found, so a repeated call gives 0.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1) << c.have;
    EXPECT_STREQ(m->disc_located_paths[1], sibling.c_str());
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);  // nothing missing any more
  }
}

TEST(LauncherRom, StartEntriesSelectTheirDisc) {
  LauncherScratch t;
  const std::string one = launcher_test_write(t.path("d1.cue"), "1");
  const std::string two = launcher_test_write(t.path("d2.cue"), "2");
  const KeshLauncherCDisc discs[2] = {{1, nullptr, one.c_str()}, {2, nullptr, two.c_str()}};
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.discs = discs;
  g.disc_count = 2;
  KeshLauncherCSettings s{};
  // Recording starts switched on so that choosing a replay can be seen to switch it off.
  s.RecordReplay = 1;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), &s, &g, one.c_str());
  // Kind 2 is a replay and kind 1 a save state. The replay names no disc, so choosing it leaves
  // the selection alone; the state names disc number 2, which is index 1.
  LauncherStartEntry entries[2] = {};
  entries[0].kind = 2;
  std::strcpy(entries[0].path, "/r/a.psxrpl");
  entries[1].kind = 1;
  entries[1].disc = 2;
  entries[1].slot = 3;
  launcher_model_set_start_entries(m.get(), entries, 2, nullptr);
  launcher_model_select_start(m.get(), 0);
  EXPECT_EQ(m->disc_selected, 0);
  EXPECT_EQ(m->settings.RecordReplay, 0);
  launcher_model_select_start(m.get(), 1);
  EXPECT_EQ(m->disc_selected, 1);
  EXPECT_STREQ(m->rom_path, two.c_str());
  launcher_model_select_disc(m.get(), 0);  // the state belongs to disc 2
  // -1 means that no entry is chosen.
  EXPECT_EQ(m->start_selected, -1);
}
