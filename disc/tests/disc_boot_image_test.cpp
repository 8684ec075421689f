/*
 * Builds small disc images, asks for the boot executable and compares the returned name, entry
 * address and body with what was put on the disc. The executable is looked up by the caller's hint
 * first and then by the BOOT line of SYSTEM.CNF. The same lookup is repeated over cue, bin, iso
 * and CHD forms of one disc. A returned body belongs to the caller, so the tests release it with
 * free.
 */
#include "disc/disc_boot_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "disc/tests/disc_test_util.h"

using disc_test::TempDir;

namespace {

// One disc layout and the expected lookup result. The order of exe_paths matters, because
// body_seed picks from it both the body and the entry address to expect.
struct BootCase {
  const char* name;
  const char* system_cnf;  // null: no SYSTEM.CNF
  std::vector<std::string> exe_paths;
  const char* hint;
  const char* found;  // null: no executable expected
  int body_seed;      // which exe's body comes back (index into exe_paths)
};

// The found name follows the spelling of the request, not of the disc: slus_999.99 is reported
// although the disc holds SLUS_999.99. A host path as hint still matches by its tail, so
// /host/BIN/RUN.EXE finds BIN/RUN.EXE. A hint that matches nothing falls back to SYSTEM.CNF.
const BootCase kBootCases[] = {
    {"backslash and version suffix", "BOOT = cdrom:\\SCES_123.45;1\r\n", {"SCES_123.45"}, "", "SCES_123.45", 0},
    {"folder written with backslashes", "BOOT=cdrom:\\\\GAME\\MAIN.EXE;1\n", {"GAME/MAIN.EXE"}, "", "GAME/MAIN.EXE", 0},
    {"folder candidate missing: the bare name wins", "BOOT=cdrom:\\GAME\\MAIN.EXE;1\n", {"MAIN.EXE"}, "", "MAIN.EXE", 0},
    {"keyword in upper case, name keeps its case", "BOOT=CDROM:\\slus_999.99;1\n", {"SLUS_999.99"}, "", "slus_999.99", 0},
    {"hint wins over SYSTEM.CNF", "BOOT=cdrom:\\SCES_123.45;1\n", {"SCES_123.45", "OTHER.EXE"}, "c:\\x\\OTHER.EXE",
     "OTHER.EXE", 1},
    {"hint with a folder", nullptr, {"BIN/RUN.EXE"}, "/host/BIN/RUN.EXE", "BIN/RUN.EXE", 0},
    {"hint names nothing: SYSTEM.CNF", "BOOT=cdrom:SCES_123.45\n", {"SCES_123.45"}, "NOPE.EXE", "SCES_123.45", 0},
    {"no SYSTEM.CNF and no hint", nullptr, {"SCES_123.45"}, "", nullptr, 0},
    {"entry names a folder", "BOOT=cdrom:\\DATA;1\n", {"DATA/X.EXE"}, "", nullptr, 0},
};

TEST(DiscBootImage, FindsTheExecutable) {
  for (const BootCase& c : kBootCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    mkdisc::DiscLayout layout;
    if (c.system_cnf) layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(c.system_cnf, c.system_cnf + std::strlen(c.system_cnf))});
    std::vector<std::vector<uint8_t>> exes;
    for (size_t i = 0; i < c.exe_paths.size(); i++) {
      // Each executable is built from different arguments, so returning the wrong one shows up in
      // the comparison with the expected body.
      exes.push_back(disc_test::make_exe(3000 + static_cast<uint32_t>(i), static_cast<uint8_t>(i + 5)));
      // The entry address is stored low byte first at offset 0x10. Byte 0x11 is not set here, so
      // the expected value relies on make_exe leaving it zero.
      exes.back()[0x10] = static_cast<uint8_t>(0x40 + i);  // initial PC 0x80010040 + i
      exes.back()[0x12] = 0x01, exes.back()[0x13] = 0x80;
      // The layout receives a copy, so the header must be patched before this point; the copy kept
      // in exes serves for the comparison later.
      layout.files.push_back({c.exe_paths[i], exes.back()});
    }
    std::string error;
    ASSERT_TRUE(mkdisc::mkdisc_write_iso(disc_test::build(layout), dir.file("d.iso"), error));
    // Marker values show that a failed lookup leaves all three outputs untouched.
    uint32_t size = 0xDEAD, entry = 0xDEAD;
    std::string found = "untouched";
    uint8_t* body = psx_read_disc_boot_image(c.hint, dir.file("d.iso"), &size, &found, &entry);
    if (!c.found) {
      EXPECT_EQ(body, nullptr);
      EXPECT_EQ(size, 0xDEADu);
      EXPECT_EQ(entry, 0xDEADu);
      EXPECT_EQ(found, "untouched");
      continue;
    }
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(found, c.found);
    // For body_seed 1 this expects 0x80010041, the address patched into the second executable.
    EXPECT_EQ(entry, 0x80010040u + static_cast<uint32_t>(c.body_seed));
    const std::vector<uint8_t> want = disc_test::exe_body(exes[static_cast<size_t>(c.body_seed)]);
    ASSERT_EQ(size, want.size());
    EXPECT_EQ(std::memcmp(body, want.data(), size), 0);
    std::free(body);
  }
}

TEST(DiscBootImage, RefusesHeaderOnlyExecutablesAndBadImages) {
  TempDir dir;
  mkdisc::DiscLayout layout;
  const std::string cnf = "BOOT=cdrom:\\A.EXE;1\n";
  layout.files.push_back({"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())});
  // An executable with a header and no body. SYSTEM.CNF names it correctly, so the null result
  // comes from the empty body and not from a failed lookup.
  layout.files.push_back({"A.EXE", disc_test::make_exe(0)});
  std::string error;
  ASSERT_TRUE(mkdisc::mkdisc_write_iso(disc_test::build(layout), dir.file("d.iso"), error));
  uint32_t size = 0;
  std::string found;
  EXPECT_EQ(psx_read_disc_boot_image("", dir.file("d.iso"), &size, &found), nullptr);
  // An empty image path and a missing image must both give null, like the refused executable
  // above.
  EXPECT_EQ(psx_read_disc_boot_image("", "", &size, &found), nullptr);
  EXPECT_EQ(psx_read_disc_boot_image("", dir.file("none.iso"), &size, &found), nullptr);
}

TEST(DiscBootImage, SameBodyFromEveryForm) {
  TempDir dir;
  const disc_test::DiscForms forms = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(1)), dir, "g");
  // Must be built with the same arguments as the executable that standard_spec puts on the disc,
  // or every form would fail.
  const std::vector<uint8_t> want = disc_test::exe_body(disc_test::make_exe(6000));
  for (const std::string& path : {forms.cue, forms.bin, forms.iso, forms.chd, forms.chd_zlib}) {
    uint32_t size = 0;
    std::string found;
    uint8_t* body = psx_read_disc_boot_image("", path, &size, &found);
    ASSERT_NE(body, nullptr) << path;
    EXPECT_EQ(found, "SLUS_123.45");
    // Comparing whole vectors checks the size as well as the bytes.
    EXPECT_EQ(std::vector<uint8_t>(body, body + size), want) << path;
    std::free(body);
  }
}

// Both slash kinds separate components, and a trailing slash leaves an empty name.
TEST(DiscBootImage, LastComponent) {
  EXPECT_EQ(last_component("a/b\\c.exe"), "c.exe");
  EXPECT_EQ(last_component("c.exe"), "c.exe");
  EXPECT_EQ(last_component("dir/"), "");
}

}  // namespace
