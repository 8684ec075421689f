// The model's other-console options: the password record and text file, and the ROM patch prepared
// into the patched-ROM cache before launch.
#include "launcher/launcher_patches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/tests/launcher_test_support.h"

namespace fs = std::filesystem;

namespace {

// Builds a 22-byte record: 7 magic bytes, a NUL, the version, 12 digits and a check byte. The
// digits are stored as values, so '7' becomes byte 7, at indexes 9 to 20, and the check lands at
// index 21. The check is computed over whatever digits are given, so a record with forbidden
// digits still carries a matching one. The digits argument needs at least 12 characters and magic
// at least 7.
std::string record(const std::string& digits, int version = 1, const char* magic = "QVXPASS") {
  std::string r(magic, 7);
  r += '\0';
  r += static_cast<char>(version);
  unsigned char d[12];
  for (int i = 0; i < 12; ++i) d[i] = static_cast<unsigned char>(digits[i] - '0');
  r.append(reinterpret_cast<const char*>(d), 12);
  r += static_cast<char>(launcher_password_check(d));
  return r;
}

TEST(LauncherPatches, PasswordRecord) {
  LauncherScratch t;
  auto m = launcher_test_model();
  const std::string path = t.path("save.bin").string();
  m->game.password_record_path = path.c_str();
  m->game.password_record_offset = 100;
  m->game.password_file_size = 256;

  // Damaged records leave the text empty.
  std::string bad_check = record("123456781234");
  // Index 21 is the check byte (7 + 1 + 1 + 12), so flipping one bit spoils the check and nothing
  // else.
  bad_check[21] = static_cast<char>(bad_check[21] ^ 1);
  // Each entry has one defect. The first two contain a 9 and a 0, and since their check bytes
  // match, only the digit range 1 to 8 can reject them. Then come version 2, a changed magic and
  // the flipped check.
  const std::string damaged[] = {record("123456789234"), record("023456781234"), record("123456781234", 2),
                                 record("123456781234", 1, "QVXPASZ"), bad_check};
  for (const std::string& r : damaged) {
    // The 100 filler bytes put the record exactly at password_record_offset.
    launcher_test_write(path, std::string(100, 'x') + r);
    launcher_model_password_reload(m.get());
    EXPECT_STREQ(m->password_text, "") << r;
  }
  launcher_test_write(path, std::string(60, 'x'));  // shorter than its offset
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "");

  // A commit grows the short file with zeros, keeps its bytes and writes the record at the offset.
  launcher_model_password_commit(m.get(), " 1234-5678 8765\t\n");
  // Blanks, dashes, the tab and the line break are dropped from the input, and the 12 digits left
  // are regrouped in fours.
  EXPECT_STREQ(m->password_text, "1234-5678-8765");
  const std::string file = launcher_test_read(path);
  ASSERT_EQ(file.size(), 256u);
  EXPECT_EQ(file.substr(0, 60), std::string(60, 'x'));
  // The old 60 bytes stay, 40 zeros fill the gap up to offset 100, the record takes bytes 100 to
  // 121, and 134 more zeros reach password_file_size: 60 + 40 + 22 + 134 = 256.
  EXPECT_EQ(file.substr(60, 40), std::string(40, '\0'));
  EXPECT_EQ(file.substr(100, 22), record("123456788765"));
  EXPECT_EQ(file.substr(122), std::string(134, '\0'));

  // In turn: 11 digits, 13 digits, a 0, a 9, a letter in the last place, and empty text. A refused
  // commit must leave the last good password showing.
  for (const char* refused : {"1234-5678-876", "1234-5678-87654", "1234-5678-8760", "1234-5678-8769", "1234-5678-876a",
                              ""}) {
    launcher_model_password_commit(m.get(), refused);
    EXPECT_STREQ(m->password_text, "1234-5678-8765") << refused;
  }
}

TEST(LauncherPatches, PasswordTextFile) {
  LauncherScratch t;
  auto m = launcher_test_model();
  const std::string path = t.path("password.txt").string();
  m->game.password_text_path = path.c_str();
  // Only the first line is shown, and the carriage return before its line feed must not end up in
  // the text.
  launcher_test_write(path, "FIRST LINE\r\nsecond\n");
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "FIRST LINE");
  launcher_model_password_commit(m.get(), "TWO\nLINES");  // a line break may not start a second line
  // The line break turns into a space, one newline is added at the end, and the old "second" line
  // is gone because the commit replaces the whole file.
  EXPECT_EQ(launcher_test_read(path), "TWO LINES\n");
  EXPECT_STREQ(m->password_text, "TWO LINES");
}

// A model set up so that a patch can be prepared: the option is offered, the cache directory
// exists, and a 64-byte ROM is loaded with verdict 1. Tests then change single fields to reach the
// refusals.
struct PatchFixture {
  LauncherScratch t;
  std::unique_ptr<LauncherModel> m = launcher_test_model();
  // Must stay below t, since members are initialised in declaration order and this one calls
  // t.path.
  std::string cache = t.path("cache").string();
  PatchFixture(const char* rom_name) {
    fs::create_directories(cache);
    m->game.offers_rom_patch = 1;
    m->game.patch_cache_dir = cache.c_str();
    const std::string rom = launcher_test_write(t.path(rom_name), std::string(64, 'r'));
    std::snprintf(m->rom_path, sizeof m->rom_path, "%s", rom.c_str());
    m->rom_loaded = 1;
    m->rom_verdict = 1;
    // A made-up digest, not the hash of the 64 bytes written above; it gives the tests a
    // predictable cache file name.
    std::snprintf(m->rom_sha256, sizeof m->rom_sha256, "%s", std::string(64, 'a').c_str());
  }
  // Every call writes the same p.ips, so a new patch replaces the one before it.
  std::string patch(const std::string& bytes) { return launcher_test_write(t.path("p.ips"), bytes); }
};

TEST(LauncherPatches, RomPatchOptionsAndCache) {
  PatchFixture f("game.sfc");
  LauncherModel* m = f.m.get();
  // With no patch chosen, the toggle must explain itself and leave the option off.
  launcher_model_toggle_rom_patch(m);
  EXPECT_STREQ(m->patch_status, "Select a patch file first.");
  EXPECT_EQ(m->settings.RomPatchEnabled, 0);
  EXPECT_EQ(launcher_model_prepare_rom_patch(m), 1);  // nothing enabled: the launch goes on unpatched

  // One IPS record: offset 0x000002, length 0x0002, data "hi". The length 7 is passed explicitly
  // because the bytes contain NULs. Choosing a patch also switches the option on, without a
  // toggle.
  launcher_model_set_rom_patch(m, f.patch(std::string("PATCH") + std::string("\0\0\2\0\2hi", 7) + "EOF").c_str());
  EXPECT_EQ(m->settings.RomPatchEnabled, 1);
  ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1) << m->patch_status;
  EXPECT_STREQ(m->patch_status, "Patch prepared and checksum-verified.");
  const std::string first = m->prepared_rom_path;
  // The cache name starts with the source ROM's SHA-256 and a dash; rfind with position 0 tests
  // for a prefix. The extension comes from game.sfc.
  EXPECT_EQ(first.rfind(f.cache + "/" + std::string(64, 'a') + "-", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 4), ".sfc");
  // The two bytes at offset 2 are overwritten and the size stays 64: 2 + 2 + 60.
  EXPECT_EQ(launcher_test_read(first), "rrhi" + std::string(60, 'r'));
  EXPECT_EQ(std::string(m->settings.PatchedSha1), std::string(m->prepared_sha1));
  EXPECT_EQ(std::strlen(m->settings.PatchedCrc), 8u);
  ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1);  // the same name again, replaced
  EXPECT_EQ(std::string(m->prepared_rom_path), first);

  struct Case {
    const char* name;
    std::string patch;
    const char* expected_sha1;
    int verdict;
    const char* status;
  };
  const Case cases[] = {
      {"truncated patch", "PATCH\0\0\2\0\2h", nullptr, 1, "Patch rejected: wrong source, invalid data, or checksum failure."},
      {"other release", "PATCHEOF", "0000000000000000000000000000000000000000", 1,
       "This executable was built for a different patch release."},
      {"unverified ROM", "PATCHEOF", nullptr, 2, "The source ROM must verify before applying a patch."},
  };
  for (const Case& c : cases) {
    launcher_model_set_rom_patch(m, f.patch(c.patch).c_str());
    // Both fields are set for every row so that nothing carries over; the third row, for example,
    // needs the second row's expected hash cleared.
    m->game.patched_sha1_expected = c.expected_sha1;
    m->rom_verdict = c.verdict;
    EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0) << c.name;
    EXPECT_STREQ(m->patch_status, c.status) << c.name;
  }
}

TEST(LauncherPatches, CacheNameFallsBackToRom) {
  // The last extension is too long to reuse, and the .tar before it is not used in its place, so
  // the cache file gets .rom.
  PatchFixture f("game.tar.verylongextension");
  // A header followed directly by the end mark is a valid patch that changes nothing.
  launcher_model_set_rom_patch(f.m.get(), f.patch("PATCHEOF").c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(f.m.get()), 1);
  const std::string name = f.m->prepared_rom_path;
  EXPECT_EQ(name.substr(name.size() - 4), ".rom");
  launcher_model_clear_rom_patch(f.m.get());
  EXPECT_EQ(f.m->settings.RomPatchEnabled, 0);
  EXPECT_STREQ(f.m->prepared_rom_path, "");
}

TEST(LauncherPatches, ZapperOptions) {
  LauncherScratch t;
  const std::string file = t.path("keybinds.ini").string();
  auto m = launcher_test_model();
  m->system_profile = &kSystemProfileNes;
  m->game.offers_zapper = 1;
  launcher_binds_load(m.get(), nullptr, file.c_str());
  EXPECT_EQ(m->zapper_mouse, 1);
  launcher_model_toggle_zapper_mouse(m.get());  // the NES file keeps it
  EXPECT_EQ(m->zapper_mouse, 0);
  // The newlines on both sides demand a whole line, so a longer key ending in "mouse" cannot
  // satisfy the search.
  EXPECT_NE(launcher_test_read(file).find("\nmouse = false\n"), std::string::npos);
  launcher_binds_load(m.get(), nullptr, file.c_str());
  EXPECT_EQ(m->zapper_mouse, 0);
  m->game.offers_host_shortcuts = 1;  // the game's own bindings: the settings record keeps it
  launcher_model_toggle_zapper_crosshair(m.get());
  EXPECT_EQ(m->settings.ZapperCrosshair, -1);
  EXPECT_EQ(m->settings.ZapperMouse, -1);
  m->game.offers_zapper = 0;  // no light gun: nothing changes
  // An accepted toggle would move the value off -1, so an unchanged -1 shows the call was ignored.
  launcher_model_toggle_zapper_crosshair(m.get());
  EXPECT_EQ(m->settings.ZapperCrosshair, -1);
  // Takes no model, so it works on state kept outside m; it comes last because the calls above
  // still use the bindings file.
  launcher_binds_forget_paths();
}

}  // namespace
