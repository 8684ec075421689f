// The card directory on images built here: titles and icons, chains and their faults, and the edits
// with their refusals, each refusal leaving the image as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "input/memcard.h"
#include "input/memcard_dir.h"
#include "input/tests/memcard_dir_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the directory code on card images built in memory and checks both what it reports and which
// bytes it changes. There are three grades of bad card: an image of the wrong size is not read at
// all, one without a card format reads but is not valid, and one with a broken directory is valid
// but not sound. Edits demand a sound directory, and a refused edit must leave the image
// untouched, so those tests compare whole images before and after. This helper expects the read to
// succeed, so it does not suit images of the wrong size.
MemcardDirectory dir_of(const Bytes& card) {
  MemcardDirectory dir;
  EXPECT_TRUE(memcard_dir_read(card.data(), card.size(), &dir));
  return dir;
}

TEST(MemcardDir, BlankAndShortImages) {
  const MemcardDirectory dir = dir_of(blank_card());
  EXPECT_TRUE(dir.valid && dir.sound);
  // The card has 16 blocks of 8 KiB, and the first holds the directory, which leaves 15 for saves.
  EXPECT_EQ(dir.free_blocks, 15);
  EXPECT_TRUE(dir.saves.empty());

  const Bytes short_card(kMemcardBytes - 1);
  MemcardDirectory d;
  std::string error;
  EXPECT_FALSE(memcard_dir_read(short_card.data(), short_card.size(), &d, &error));
  EXPECT_NE(error.find("128 KiB"), std::string::npos);
  // Zeros of the right length pass the size check, so the read succeeds and the flag alone tells
  // that the card is unformatted.
  EXPECT_FALSE(dir_of(Bytes(kMemcardBytes)).valid);
}

TEST(MemcardDir, SaveTitleIconsAndIdentity) {
  const MemcardDirectory dir = dir_of(card_with({{"BASLUS-01234GAME", 1}, {"BISLPS-00001X", 3}}));
  ASSERT_TRUE(dir.sound) << dir.fault;
  ASSERT_EQ(dir.saves.size(), 2u);
  // Bit n - 1 stands for block n: the first save takes block 1 and the second takes 2 to 4, so the
  // low four bits are set and 15 - 4 = 11 blocks stay free.
  EXPECT_EQ(dir.used_mask, 0x000F);
  EXPECT_EQ(dir.free_blocks, 11);
  const MemcardSave& a = dir.saves[0];
  EXPECT_EQ(a.file_name, "BASLUS-01234GAME");
  EXPECT_EQ(a.region, "America");
  EXPECT_EQ(a.game_id, "SLUS-01234");
  // The title is converted from Shift-JIS to UTF-8, while raw_title keeps the original bytes,
  // without the zero padding.
  EXPECT_EQ(a.title, "\xEF\xBC\xA1\xEF\xBC\xA2\xE6\xBC\xA2");  // "ＡＢ漢"
  EXPECT_EQ(a.raw_title, "\x82\x60\x82\x61\x8A\xBF");
  ASSERT_EQ(a.frame_count, 2);
  // Every icon byte is 0x21, two pixels of four bits: colour 1, then colour 2. The pixels have
  // alpha in the top byte and red in the lowest.
  EXPECT_EQ(a.frames[0][0], 0xFF000000u);  // low nibble first: black
  EXPECT_EQ(a.frames[0][1], 0xFF0000FFu);  // then red
  EXPECT_EQ(a.frames[1][0], 0u);           // colour 0 is transparent
  const MemcardSave& b = dir.saves[1];
  EXPECT_EQ(b.region, "Japan");
  EXPECT_EQ(b.blocks, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(b.size, 3 * kMemcardBlockBytes);
}

TEST(MemcardDir, BrokenDirectoriesAreReadButNotEditable) {
  struct Case {
    const char* what;
    void (*spoil)(Bytes&);
  };
  // Save A sits in block 1 and save B in blocks 2 and 3, with the entry for block n at n * 128.
  // The link at byte 8 counts from zero, so 9 leads to the free block 10, and 1 leads from block 3
  // back to block 2. Setting byte 6 turns the size 0x4000 into 0x14000, ten blocks instead of two.
  // Each entry is sealed again, so the fault found is the structure and not a bad check byte.
  const Case cases[] = {
      {"chain points at a free block", [](Bytes& c) { c[2 * 128 + 8] = 9, memcard_xor_seal(&c[2 * 128]); }},
      {"chain loops", [](Bytes& c) { c[3 * 128 + 8] = 1, c[3 * 128 + 9] = 0, memcard_xor_seal(&c[3 * 128]); }},
      {"size disagrees", [](Bytes& c) { c[2 * 128 + 6] = 0x01, memcard_xor_seal(&c[2 * 128]); }},
      {"orphan block", [](Bytes& c) { c[9 * 128] = 0x52, memcard_xor_seal(&c[9 * 128]); }},
      {"unknown state", [](Bytes& c) { c[10 * 128] = 0x33, memcard_xor_seal(&c[10 * 128]); }},
  };
  for (const Case& k : cases) {
    Bytes card = card_with({{"BASLUS-00001A", 1}, {"BASLUS-00002B", 2}});
    k.spoil(card);
    const MemcardDirectory dir = dir_of(card);
    EXPECT_TRUE(dir.valid) << k.what;
    EXPECT_FALSE(dir.sound) << k.what;
    EXPECT_FALSE(dir.fault.empty()) << k.what;
    const Bytes before = card;
    Bytes other = blank_card();
    std::vector<uint8_t> mcs;
    std::string error;
    // Save 0 is not the one that was damaged, yet it is refused too: one fault locks the whole
    // directory, because free and used blocks can no longer be told apart reliably.
    EXPECT_FALSE(memcard_dir_delete_save(card.data(), 0, &error)) << k.what;
    EXPECT_FALSE(memcard_dir_copy_save(card.data(), 0, other.data(), &error)) << k.what;
    EXPECT_FALSE(memcard_dir_export_mcs(card.data(), 0, &mcs, &error)) << k.what;
    EXPECT_NE(error.find("errors"), std::string::npos) << k.what;
    EXPECT_EQ(card, before) << k.what;
    EXPECT_EQ(other, blank_card()) << k.what;
  }
}

TEST(MemcardDir, ExportImportsBackByteForByte) {
  Bytes card = card_with({{"BASLUS-00001A", 1}, {"BESLES-00002B", 2}});
  std::vector<uint8_t> mcs;
  std::string error;
  ASSERT_TRUE(memcard_dir_export_mcs(card.data(), 1, &mcs, &error)) << error;
  EXPECT_EQ(mcs.size(), 128 + 2 * kMemcardBlockBytes);
  Bytes empty = blank_card();
  ASSERT_TRUE(memcard_dir_import_mcs(empty.data(), mcs.data(), mcs.size(), &error)) << error;
  std::vector<uint8_t> again;
  // The save moves from blocks 2 and 3 to blocks 1 and 2, so the link in its first entry changes
  // from 2 to 1.
  ASSERT_TRUE(memcard_dir_export_mcs(empty.data(), 0, &again, &error));
  // Only the chain pointer (and so the check byte) follows the card the save sits on.
  for (size_t i : {size_t(8), size_t(9), size_t(127)}) again[i] = mcs[i];
  EXPECT_EQ(again, mcs);
  // A card holding only that save, made directly, is the same image.
  EXPECT_EQ(empty, card_with({{"BESLES-00002B", 2}}));
}

TEST(MemcardDir, CopyAndDeleteReuseFreedBlocks) {
  Bytes a = card_with({{"BASLUS-00001A", 2}, {"BASLUS-00002B", 1}});
  Bytes b = card_with({{"BASLUS-00003C", 1}});
  std::string error;
  ASSERT_TRUE(memcard_dir_copy_save(a.data(), 0, b.data(), &error)) << error;
  MemcardDirectory db = dir_of(b);
  ASSERT_TRUE(db.sound) << db.fault;
  ASSERT_EQ(db.saves.size(), 2u);
  EXPECT_EQ(db.saves[1].file_name, "BASLUS-00001A");
  // Block 1 of the target is taken, so the copy lands in the next free blocks.
  EXPECT_EQ(db.saves[1].blocks, (std::vector<int>{2, 3}));
  // One comparison covers both blocks because they are adjacent on both cards.
  EXPECT_EQ(0, std::memcmp(&b[2 * kMemcardBlockBytes], &a[1 * kMemcardBlockBytes], 2 * kMemcardBlockBytes));

  ASSERT_TRUE(memcard_dir_delete_save(a.data(), 0, &error)) << error;
  MemcardDirectory da = dir_of(a);
  ASSERT_TRUE(da.sound) << da.fault;
  ASSERT_EQ(da.saves.size(), 1u);
  // Block 3 alone remains in use, which is bit 2.
  EXPECT_EQ(da.used_mask, 0x0004);
  const Bytes three = make_mcs("BASLUS-00009Z", 3);
  ASSERT_TRUE(memcard_dir_import_mcs(a.data(), three.data(), three.size(), &error)) << error;
  // Free blocks are taken from the lowest up, skipping block 3, so a save may be split. It comes
  // first in the list because its first block precedes that of the older save.
  EXPECT_EQ(dir_of(a).saves.front().blocks, (std::vector<int>{1, 2, 4}));
}

TEST(MemcardDir, EditRefusalsLeaveTheImage) {
  struct Case {
    const char* what;
    Bytes mcs;
    const char* says;
  };
  Bytes wrong = make_mcs("BASLUS-00005E", 1);
  wrong.pop_back();
  Bytes lying = make_mcs("BASLUS-00006F", 2);
  // The entry now claims 0x14000 bytes while two blocks follow. It is sealed again so that the
  // size check is what refuses it.
  lying[6] = 0x01, memcard_xor_seal(lying.data());
  // The card in use has 13 free blocks, so a save of 14 is one too many. The control character's
  // literal is split in two because the B would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"wrong size", wrong, "128 bytes plus"},
      {"entry size disagrees", lying, "does not match"},
      {"path in the name", make_mcs("../x", 1), "cannot be used"},
      {"control character", make_mcs("A\x01" "B", 1), "cannot be used"},
      {"name taken", make_mcs("BASLUS-00001A", 1), "already holds"},
      {"no room", make_mcs("BASLUS-00007G", 14), "Not enough free blocks"},
  };
  for (const Case& k : cases) {
    Bytes card = card_with({{"BASLUS-00001A", 2}});
    const Bytes before = card;
    std::string error;
    EXPECT_FALSE(memcard_dir_import_mcs(card.data(), k.mcs.data(), k.mcs.size(), &error)) << k.what;
    EXPECT_NE(error.find(k.says), std::string::npos) << k.what << ": " << error;
    EXPECT_EQ(card, before) << k.what;
  }
  Bytes a = card_with({{"BASLUS-00001A", 2}});
  std::string error;
  EXPECT_FALSE(memcard_dir_copy_save(a.data(), 0, a.data(), &error));  // onto its own card: name taken
  // The card holds one save, so index 5 is out of range.
  EXPECT_FALSE(memcard_dir_delete_save(a.data(), 5, &error));
}

TEST(MemcardDir, SjisTitles) {
  EXPECT_EQ(memcard_sjis_to_utf8("AB 1"), "AB 1");
  EXPECT_EQ(memcard_sjis_to_utf8("\x81\x40"), "\xE3\x80\x80");           // ideographic space
  // A lead byte with no second byte becomes U+FFFD, the replacement character, and the text before
  // it is kept.
  EXPECT_EQ(memcard_sjis_to_utf8("A\x81"), "A\xEF\xBF\xBD");              // cut in half
}

}  // namespace
