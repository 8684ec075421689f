/*
 * Checks how a disc path is matched to a roster, how serials are brought to one form, and how a
 * disc's content is accepted or refused. The roster cases work on made-up paths and strings; they
 * take disc numbers counted from 1 but get indexes counted from 0. The content cases write one
 * disc in several image forms into a temporary folder and compare the digests with those of the
 * system's sha256sum, an independent implementation. The last case fills the process-wide lists of
 * required content and has to empty them again.
 */
#include "host/disc_roster.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "disc/disc_identity.h"
#include "host/tests/host_disc_fixture.h"

namespace fs = std::filesystem;
using namespace TessivaneV4;

namespace {

// The digest as the system's sha256sum prints it.
std::string sha256sum(const std::string& path) {
  // The quotes keep a name such as "game (Track 1).bin" one argument; without them the shell would
  // trip over the spaces and parentheses.
  const std::string command = "sha256sum '" + path + "'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[128];
    if (fgets(buf, sizeof buf, p)) out = buf;
    pclose(p);
  }
  // The line is the digest followed by the file name, so the first 64 characters are the digest.
  // If the command printed nothing, the result is "" and the comparison in the test fails.
  return out.substr(0, 64);
}

}  // namespace

// The answer is a position counted from 0, or -1. Location is compared without the extension, and
// the name without extension or letter case.
TEST(DiscRoster, IndexByLocationThenByUniqueName) {
  const std::vector<fs::path> roster{"/games/discs/game1.cue", "/games/discs/game2.cue"};
  EXPECT_EQ(disc_roster_index(roster, "/games/discs/game2.bin"), 1);  // same location, other extension
  EXPECT_EQ(disc_roster_index(roster, "/games/discs/../discs/game1.cue"), 0);
  EXPECT_EQ(disc_roster_index(roster, "/elsewhere/GAME2.bin"), 1);  // moved, name unique
  EXPECT_EQ(disc_roster_index(roster, "/elsewhere/game3.bin"), -1);
  EXPECT_EQ(disc_roster_index(roster, ""), -1);
  // game2 now stands in two folders. The name alone no longer decides, so a moved copy gives -1,
  // while a path in /other still finds index 2 by location.
  const std::vector<fs::path> twice{"/games/discs/game1.cue", "/games/discs/game2.cue", "/other/game2.cue"};
  EXPECT_EQ(disc_roster_index(twice, "/elsewhere/GAME2.bin"), -1);
  EXPECT_EQ(disc_roster_index(twice, "/other/game2.iso"), 2);
}

TEST(DiscRoster, SelectedExpectedSerialAndSubset) {
  const std::vector<fs::path> roster{"/d/one.cue", "/d/two.cue", "/d/three.cue"};
  // Disc numbers count from 1, so with three discs 0 and 4 are out of range and the given path is
  // returned.
  EXPECT_EQ(disc_roster_selected(roster, 0, "/x.cue"), fs::path("/x.cue"));
  EXPECT_EQ(disc_roster_selected(roster, 4, "/x.cue"), fs::path("/x.cue"));
  EXPECT_EQ(disc_roster_selected(roster, 2, "/x.cue"), fs::path("/d/two.cue"));
  // TWO.bin already is disc 2 by its unique name, so the player's moved copy is kept instead of
  // the roster's path.
  EXPECT_EQ(disc_roster_selected(roster, 2, "/moved/TWO.bin"), fs::path("/moved/TWO.bin"));
  // With a roster of one the given path stays, although number 1 is in range.
  EXPECT_EQ(disc_roster_selected({"/d/one.cue"}, 1, "/x.cue"), fs::path("/x.cue"));

  // The second serial is empty on purpose: a roster disc without a known serial answers "", not
  // the fallback.
  const std::vector<std::string> serials{"SLUS-00001", "", "SLUS-00003"};
  EXPECT_EQ(disc_roster_expected_serial(roster, {}, {}, "/d/one.cue", "FALL"), "FALL");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/d/one.cue", "FALL"), "SLUS-00001");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/d/two.cue", "FALL"), "");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/d/other.cue", "FALL"), "");
  // The program list holds disc numbers counted from 1. With {1}, disc 3 belongs to another
  // program and the caller's serial applies; with {3} its own serial does.
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {1}, "/d/three.cue", "FALL"), "FALL");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {3}, "/d/three.cue", "FALL"), "SLUS-00003");

  EXPECT_EQ(disc_roster_program_subset(roster, {}), roster);
  // Of 3, 0, 1, 4, 3 the numbers 0 and 4 name no disc and are dropped. The order and the repeated
  // 3 are kept.
  EXPECT_EQ(disc_roster_program_subset(roster, {3, 0, 1, 4, 3}),
            (std::vector<fs::path>{"/d/three.cue", "/d/one.cue", "/d/three.cue"}));
}

TEST(DiscRoster, SerialKeysAndLists) {
  // A key is upper case, with four letters, a hyphen and five digits. A fifth letter is dropped
  // (ABCDE12345 gives ABCD-12345) and so are digits past the fifth. Text with too few digits, or
  // not starting with four letters, is only put in upper case.
  const struct {
    const char* in;
    const char* key;
  } cases[] = {
      {"SLUS_045.17", "SLUS-04517"}, {"slus-04517", "SLUS-04517"}, {"abcd_123.45", "ABCD-12345"},
      {"ABCDE12345", "ABCD-12345"},  {"ABCD1234567", "ABCD-12345"}, {"", ""},
      {"AB-12", "AB-12"},            {"ABCD-1234", "ABCD-1234"},    {"ABCDE1234", "ABCDE1234"},
      {"1BCD12345", "1BCD12345"},    {"sces_1x345", "SCES_1X345"},
  };
  for (const auto& c : cases) EXPECT_EQ(disc_roster_serial_key(c.in), c.key) << c.in;
  // Empty serials are skipped without leaving a stray comma, and text that is no serial keeps its
  // own spelling.
  EXPECT_EQ(disc_roster_serial_list({"SLUS_045.17", "", "odd one", "sces-00002"}), "SLUS-04517, odd one, SCES-00002");
  EXPECT_EQ(disc_roster_serial_list({"", ""}), "");
}

TEST(DiscContent, DigestIsTheDataFilesSha256InEveryForm) {
  disc_test::TempDir dir;
  const auto forms = host_disc(dir, "game", "SLUS_123.45", 1);
  std::string digest, error;
  ASSERT_TRUE(disc_content_sha256(forms.bin, &digest, &error)) << error;
  EXPECT_EQ(digest, sha256sum(forms.bin));
  ASSERT_TRUE(disc_content_sha256(forms.iso, &digest, &error)) << error;
  EXPECT_EQ(digest, sha256sum(forms.iso));
  // For a cue sheet the digest is that of the first track's file, not of the sheet's text, so it
  // differs from the whole-image BIN.
  ASSERT_TRUE(disc_content_sha256(forms.cue, &digest, &error)) << error;
  EXPECT_EQ(digest, sha256sum(dir.file("game (Track 1).bin")));
  // A CHD is digested over its raw sectors: the same bytes as the whole-image BIN.
  for (const std::string& chd : {forms.chd, forms.chd_zlib}) {
    ASSERT_TRUE(disc_content_sha256(chd, &digest, &error)) << error;
    EXPECT_EQ(digest, sha256sum(forms.bin)) << chd;
  }
  // No path is not a failure: the call succeeds and replaces the previous digest with "".
  ASSERT_TRUE(disc_content_sha256("", &digest, &error));
  EXPECT_EQ(digest, "");

  EXPECT_FALSE(disc_content_sha256(dir.file("missing.iso"), &digest, &error));
  EXPECT_EQ(error, "cannot fingerprint image: " + dir.file("missing.iso"));
  EXPECT_EQ(digest, "");
  // This file can be opened but not decoded, which has its own error text.
  disc_test::write_text(dir.file("broken.chd"), "not a chd");
  EXPECT_FALSE(disc_content_sha256(dir.file("broken.chd"), &digest, &error));
  EXPECT_EQ(error, "cannot decode image fingerprint: " + dir.file("broken.chd"));
  EXPECT_FALSE(disc_content_sha256(dir.file("missing.iso"), &digest));  // no error text asked for
}

TEST(DiscContent, RequiredContentChecks) {
  disc_test::TempDir dir;
  const auto forms = host_disc(dir, "game", "SLUS_123.45", 1);
  // Both discs carry the same serial, so only their content can tell them apart.
  const auto other = host_disc(dir, "other", "SLUS_123.45", 2);
  const std::string fp = identify_disc(forms.cue, "", 0, false, false, nullptr).toc_fingerprint;
  const std::string fp_other = identify_disc(other.cue, "", 0, false, false, nullptr).toc_fingerprint;
  ASSERT_EQ(fp.size(), 64u);
  EXPECT_NE(fp, fp_other);  // one more audio track: other track count, lead-out and starts
  const std::string digest = sha256sum(forms.bin);
  std::string error;

  // With nothing required the answer is yes, even for an image that does not exist.
  EXPECT_TRUE(required_disc_content_matches(dir.file("missing.cue"), {}, &error, {}));
  EXPECT_TRUE(required_disc_content_matches(forms.cue, {}, &error, {fp}));
  EXPECT_TRUE(required_disc_content_matches(forms.bin, {digest}, &error, {}));
  EXPECT_TRUE(required_disc_content_matches(forms.cue, {sha256sum(dir.file("game (Track 1).bin"))}, &error, {fp}));
  EXPECT_FALSE(required_disc_content_matches(forms.bin, {digest}, &error, {fp}));  // one track: another layout

  EXPECT_FALSE(required_disc_content_matches(other.cue, {}, &error, {fp}));
  EXPECT_EQ(error, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
  // Twenty empty sectors can be read but give no layout to compare. That gets the "Cannot verify"
  // sentence, as a missing file does; "Unsupported" is kept for a layout that was read and
  // differs.
  disc_test::write_bytes(dir.file("blank.iso"), std::vector<uint8_t>(2048 * 20));
  EXPECT_FALSE(required_disc_content_matches(dir.file("blank.iso"), {}, &error, {fp}));
  EXPECT_EQ(error, "Cannot verify the required original disc layout. Select the original supported disc image.");
  EXPECT_FALSE(required_disc_content_matches(dir.file("missing.cue"), {}, &error, {fp}));
  EXPECT_EQ(error, "Cannot verify the required original disc layout. Select the original supported disc image.");

  EXPECT_FALSE(required_disc_content_matches(other.bin, {digest}, &error, {}));
  EXPECT_EQ(error, "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                       sha256sum(other.bin));
  // An empty path has no digest and no read error, so the sentence carries no detail; for the
  // missing file below, the reason is appended.
  EXPECT_FALSE(required_disc_content_matches("", {digest}, &error, {}));
  EXPECT_EQ(error, "Cannot verify the required original disc. Select the original supported disc image.");
  EXPECT_FALSE(required_disc_content_matches(dir.file("missing.iso"), {digest}, &error, {}));
  EXPECT_EQ(error, "Cannot verify the required original disc. cannot fingerprint image: " + dir.file("missing.iso"));

  required_disc_sha256() = {digest};
  required_disc_fps().clear();  // the layout an earlier case required
  EXPECT_TRUE(required_original_disc_matches(forms.bin));
  EXPECT_FALSE(required_original_disc_matches(other.bin));
  // The list belongs to the process, so leaving the digest in it would make later tests in this
  // binary refuse their discs.
  required_disc_sha256().clear();
}
