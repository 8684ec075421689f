// The moderation list and its file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "launcher/kesh_moderation.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/temp_dir.h"

namespace {

// Checks the moderation list as its callers see it: a load reads moderation.ini from a folder, set
// changes the list and saves it at once, and the tests compare rows, levels and file text. Level 0
// means not listed, 1 ignored and 2 blocked. The list belongs to the module, not to the fixture,
// so each test must begin with a load, which replaces what an earlier test left.
const std::string kHeaderStart = "# Players you have chosen not to hear from, or not to meet.\n";

// Gives a row as "id=name", or "-" if the index is refused. The buffers hold 39 and 63 characters
// plus the terminator.
std::string entry(int index, int* level = nullptr) {
  char id[40], name[64];
  if (!kesh_moderation_get(index, id, sizeof id, name, sizeof name, level)) return "-";
  return std::string(id) + "=" + name;
}

class Moderation : public ::testing::Test {
 protected:
  void load(const std::string& text) {
    launcher_test_write(dir_.path() / "moderation.ini", text);
    kesh_moderation_load(dir_.str().c_str());
  }
  std::string file() const { return launcher_test_read(dir_.path() / "moderation.ini"); }
  TvTempDir dir_{"tv_moderation"};
};

TEST_F(Moderation, ReadsWhatPeopleWrite) {
  load("top = skipped before any section\n"
       "[Ignored]\ncase = wrong section\n"
       "[ignored]\n  \t spaced-id \t =  Spaced Name \r\n"
       "no-name =\n"
       "bare\n"
       "; comment\n# comment\n"
       " = no key\n"
       "0123456789012345678901234567890123456789 = 40-byte key\n"
       "[other]\nunder-other = x\n"
       "[blocked]\nbad = B\nspaced-id = duplicate\n");
  // The fifth row is the second spaced-id: duplicates stay in the list, though a lookup stops at
  // the first.
  ASSERT_EQ(kesh_moderation_count(), 5);
  int level = 0;
  EXPECT_EQ(entry(0, &level), "spaced-id=Spaced Name");
  EXPECT_EQ(level, 1);
  EXPECT_EQ(entry(1), "no-name=");  // the dialog shows it as "(unknown)"
  EXPECT_EQ(entry(2), "bare=");
  EXPECT_EQ(entry(3, &level), "bad=B");
  EXPECT_EQ(level, 2);
  EXPECT_EQ(kesh_moderation_level("spaced-id"), 1);  // duplicates: the first counts
  EXPECT_EQ(kesh_moderation_level("case"), 0);
  EXPECT_EQ(kesh_moderation_level("under-other"), 0);
  EXPECT_EQ(kesh_moderation_is_blocked("bad"), 1);
  // Blocking includes ignoring, so level 2 answers yes to both questions.
  EXPECT_EQ(kesh_moderation_is_ignored("bad"), 1);
  EXPECT_EQ(kesh_moderation_level(nullptr), 0);
  EXPECT_EQ(kesh_moderation_level(""), 0);
}

TEST_F(Moderation, LongLinesAndTheTableLimit) {
  std::string text = "[ignored]\n" + std::string(600, 'k') + "\n";
  for (int i = 0; i < 520; ++i) text += "id" + std::to_string(i) + " = n\n";
  load(text);
  // id0 to id511 fill the table, and the last eight ids are dropped.
  EXPECT_EQ(kesh_moderation_count(), 512);
  EXPECT_EQ(entry(511), "id511=n");  // the 600-byte line's pieces are all over-long keys
  EXPECT_EQ(kesh_moderation_level("id512"), 0);
  EXPECT_EQ(kesh_moderation_set("new", "x", 1), 0);  // full
  EXPECT_EQ(kesh_moderation_set("id3", "x", 2), 1);  // still changes
}

TEST_F(Moderation, SetChangesRemovesAndSaves) {
  load("");
  EXPECT_EQ(kesh_moderation_set("a", "Ann", 1), 1);
  EXPECT_EQ(kesh_moderation_set("b", "Bob", 2), 1);
  EXPECT_EQ(kesh_moderation_set("c", "Cy", 1), 1);
  EXPECT_EQ(kesh_moderation_set("a", "", 2), 1);  // blocks, keeps the name
  EXPECT_EQ(entry(0), "a=Ann");
  EXPECT_EQ(kesh_moderation_level("a"), 2);
  EXPECT_EQ(kesh_moderation_set("b", "", 1), 1);
  EXPECT_EQ(kesh_moderation_level("b"), 1);
  // Removal moves the last row into the gap, so a, b, c becomes c, b and indexes read earlier no
  // longer hold.
  EXPECT_EQ(kesh_moderation_set("a", "Ann", 0), 1);  // the last entry takes its place
  EXPECT_EQ(entry(0), "c=Cy");
  EXPECT_EQ(entry(1), "b=Bob");
  EXPECT_EQ(kesh_moderation_set("zzz", "", 0), 0);
  const std::string text = file();
  // The fixed header takes 561 bytes. The assertion must come first because substr throws when its
  // start lies past the end.
  ASSERT_GE(text.size(), 561u);
  EXPECT_EQ(text.substr(0, kHeaderStart.size()), kHeaderStart);
  EXPECT_EQ(text.substr(561), "\n[ignored]\nc = Cy\nb = Bob\n");  // no blocked section left
  EXPECT_EQ(text.substr(559, 2), ".\n");
}

TEST_F(Moderation, RemoveDropsEveryEntryOfTheId) {
  load("[ignored]\ndup = one\nx = X\n[blocked]\ndup = two\n");
  ASSERT_EQ(kesh_moderation_count(), 3);
  // Both rows must go: if only the first went, the blocked one would remain and the level would
  // rise from 1 to 2.
  EXPECT_EQ(kesh_moderation_set("dup", "", 0), 1);
  EXPECT_EQ(kesh_moderation_count(), 1);
  EXPECT_EQ(kesh_moderation_level("dup"), 0);
  EXPECT_EQ(file().substr(561), "\n[ignored]\nx = X\n");
}

TEST_F(Moderation, HostileIdsAndNames) {
  // The literal is split after \x01 because a hex escape would otherwise take the b as another
  // digit.
  load("[blocked]\nsemi;colon = x\nok = a\x01" "b\n");
  EXPECT_EQ(kesh_moderation_count(), 1);
  EXPECT_EQ(entry(0), "ok=a b");
  for (const char* id : {"a=b", "a;b", "[ignored]", "#x", "tab\tid", "line\nid", ""})
    EXPECT_EQ(kesh_moderation_set(id, "n", 2), 0) << id;
  EXPECT_EQ(kesh_moderation_set(nullptr, "n", 2), 0);
  // The line breaks in the name become spaces, so the saved text cannot start a section or add an
  // entry.
  EXPECT_EQ(kesh_moderation_set("evil", "name\n[blocked]\nvictim = x", 2), 1);
  EXPECT_EQ(kesh_moderation_set(std::string(50, 'L').c_str(), std::string(100, 'N').c_str(), 1), 1);
  kesh_moderation_load(dir_.str().c_str());  // what was saved reads back as it was set: ignored first
  EXPECT_EQ(kesh_moderation_count(), 3);
  EXPECT_EQ(kesh_moderation_level("victim"), 0);
  EXPECT_EQ(entry(0), std::string(39, 'L') + "=" + std::string(63, 'N'));
  EXPECT_EQ(entry(1), "ok=a b");
  EXPECT_EQ(entry(2), "evil=name [blocked] victim = x");
}

TEST_F(Moderation, BlockedListKeepsWholeIds) {
  load("[blocked]\nabcd = a\n[ignored]\nskip = s\n[blocked]\nefghi = b\n");
  // The full list has 10 characters and needs 11 bytes. With 10, efghi is left out whole, since a
  // shortened id would name another player; the return value is still the full length.
  char buffer[10];
  EXPECT_EQ(kesh_moderation_blocked_list(buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "abcd");
  char big[64];
  EXPECT_EQ(kesh_moderation_blocked_list(big, sizeof big), 10u);
  EXPECT_STREQ(big, "abcd;efghi");
  EXPECT_EQ(kesh_moderation_blocked_list(nullptr, 0), 10u);
  char one[1] = {'x'};
  kesh_moderation_blocked_list(one, 1);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(Moderation, FailedSaveIsReportedAndKeepsTheChange) {
  kesh_moderation_load((dir_.str() + "/missing-folder").c_str());
  // -1 means that the list changed but the file could not be written, whereas 0 means that nothing
  // changed.
  EXPECT_EQ(kesh_moderation_set("a", "Ann", 1), -1);
  EXPECT_EQ(kesh_moderation_level("a"), 1);
  EXPECT_EQ(kesh_moderation_save(), -1);
}

}  // namespace
