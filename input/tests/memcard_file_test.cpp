// Card files in every form: told apart by their signature, taken apart, written back in the form
// they came in, and refused with a reason when they are no card.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/memcard.h"
#include "input/memcard_file.h"
#include "input/tests/sio_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A formatted card with one distinct byte per block, so a shifted image shows.
Bytes card_image() {
  Bytes image(kMemcardBytes);
  memcard_format(image.data());
  // Block 0 is skipped because it holds the formatted directory; block 3, for example, gets the
  // value 3 at offset 24581.
  for (size_t b = 1; b < 16; ++b) image[b * 8192 + 5] = uint8_t(b);
  return image;
}

// The header is zero-filled apart from the signature, so a header field the writer must fill
// starts out as 0. The signature must fit in the header and image_bytes must not exceed the
// image's size; a smaller image_bytes makes a file that is cut short.
Bytes file_of(const char* signature, size_t header, const Bytes& image, size_t image_bytes) {
  Bytes f(header, 0);
  for (size_t i = 0; signature[i]; ++i) f[i] = uint8_t(signature[i]);
  f.insert(f.end(), image.begin(), image.begin() + image_bytes);
  return f;
}

TEST(MemcardFile, EachFormReadsAndWritesBackAsItCame) {
  const Bytes image = card_image();
  struct Case {
    const char* what;
    Bytes file;
    int32_t form;
    size_t header, trailer;
  };
  Bytes raw_trailer = image;
  raw_trailer.insert(raw_trailer.end(), 300, 0xA5);
  const std::vector<Case> cases = {
      {"raw", image, kMemcardFormRaw, 0, 0},
      {"raw with a trailer", raw_trailer, kMemcardFormRaw, 0, 300},
      {".mem", file_of("VgsM", 64, image, kMemcardBytes), kMemcardFormVgs, 64, 0},
      {".gme", file_of("123-456-STD", 0xF40, image, kMemcardBytes), kMemcardFormGme, 0xF40, 0},
      {".psx", file_of("PSV", 256, image, kMemcardBytes), kMemcardFormPsx, 256, 0},
  };
  for (const Case& c : cases) {
    MemcardFile f;
    std::string why;
    // The assertion stops at the first form that fails to parse, since the checks below would only
    // compare an unfilled result.
    ASSERT_TRUE(memcard_file_parse(c.file.data(), c.file.size(), &f, &why)) << c.what << ": " << why;
    EXPECT_EQ(f.form, c.form) << c.what;
    EXPECT_EQ(f.header.size(), c.header) << c.what;
    EXPECT_EQ(f.trailer.size(), c.trailer) << c.what;
    EXPECT_EQ(f.image, image) << c.what;
    Bytes expected = c.file;
    // A .gme header repeats bytes 0 and 8 of each of the 16 directory frames, and writing fills
    // them in even where the file held zeros. For frame 1 of a formatted card, image[128] = 0xA0
    // lands at 0x16 and image[136] = 0xFF at 0x26. The other forms must come back byte for byte.
    if (c.form == kMemcardFormGme)
      for (int s = 0; s < 16; ++s) expected[0x15 + s] = image[s * 128], expected[0x25 + s] = image[s * 128 + 8];
    EXPECT_EQ(memcard_file_bytes(f), expected) << c.what;
  }
}

TEST(MemcardFile, BlankBlocksLeftOutReadAsErasedAndComeBackWhole) {
  const Bytes image = card_image();
  // Only 24576 image bytes follow the header, so the marks card_image put in blocks 3 to 15 are
  // absent from the file.
  const Bytes file = file_of("PSV", 256, image, 3 * 8192);
  MemcardFile f;
  ASSERT_TRUE(memcard_file_parse(file.data(), file.size(), &f, nullptr));
  EXPECT_EQ(Bytes(f.image.begin(), f.image.begin() + 3 * 8192), Bytes(image.begin(), image.begin() + 3 * 8192));
  EXPECT_EQ(f.image[3 * 8192], 0xFF);
  EXPECT_EQ(f.image.back(), 0xFF);
  EXPECT_EQ(memcard_file_bytes(f).size(), 256 + kMemcardBytes);
}

// Edits go to the image alone; the copies in the header are derived while the bytes are written
// out, so an editor of the image need not touch the header.
TEST(MemcardFile, GmeHeaderFollowsTheDirectory) {
  MemcardFile f;
  const Bytes file = file_of("123-456-STD", 0xF40, card_image(), kMemcardBytes);
  ASSERT_TRUE(memcard_file_parse(file.data(), file.size(), &f, nullptr));
  f.header[0x40] = 'x';  // a description the card tools wrote stays
  f.image[2 * 128] = 0x51;
  f.image[2 * 128 + 8] = 0x03;
  const Bytes out = memcard_file_bytes(f);
  EXPECT_EQ(out[0x15 + 2], 0x51);
  EXPECT_EQ(out[0x25 + 2], 0x03);
  // Frame 0 is copied as well, not just the frames that describe blocks.
  EXPECT_EQ(out[0x15], 'M');
  EXPECT_EQ(out[0x40], 'x');
}

TEST(MemcardFile, WhatIsNoCardIsRefusedWithItsReason) {
  const Bytes image = card_image();
  Bytes long_mem = file_of("VgsM", 64, image, kMemcardBytes);
  long_mem.push_back(0);
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;
  };
  // A file with a known signature is judged by its own form's rules instead of the raw size rule.
  // Zero image bytes is refused although it is a multiple of 8192, and 8192 + 10 = 8202 is cut
  // inside the second block. One byte past a .mem image is an error, whereas a raw card may carry
  // a trailer.
  const std::vector<Case> cases = {
      {"empty", {}, "shorter than 131072 bytes and no card header (0 bytes)"},
      {"short raw", Bytes(1000, 0), "shorter than 131072 bytes and no card header (1000 bytes)"},
      {"header only", file_of("VgsM", 64, image, 0), "a .mem card's image is whole 8 KiB blocks"},
      {"cut inside a block", file_of("PSV", 256, image, 8192 + 10), "this file has 8202 bytes there"},
      {"past the image", long_mem, "a .mem card holds 64 + 131072 bytes at most"},
  };
  for (const Case& c : cases) {
    MemcardFile f;
    std::string why;
    EXPECT_FALSE(memcard_file_parse(c.file.data(), c.file.size(), &f, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

TEST(MemcardFile, ReadNamesThePathAndTellsAMissingFile) {
  SioTempDir dir;
  MemcardFile f;
  std::string why;
  bool missing = false;
  EXPECT_FALSE(memcard_file_read(dir.file("none.mcd").c_str(), &f, &why, &missing));
  EXPECT_TRUE(missing);
  sio_test_write_file(dir.file("big.mcd"), Bytes(kMemcardFileMaxBytes + 1, 0));
  // The flag is still true from the call before, so this also proves that a file that exists
  // clears it.
  EXPECT_FALSE(memcard_file_read(dir.file("big.mcd").c_str(), &f, &why, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(why, dir.file("big.mcd") + ": larger than any memory card file");
  const Bytes mem = file_of("VgsM", 64, card_image(), kMemcardBytes);
  sio_test_write_file(dir.file("card.mem"), mem);
  ASSERT_TRUE(memcard_file_read(dir.file("card.mem").c_str(), &f, &why)) << why;
  EXPECT_EQ(f.form, kMemcardFormVgs);
}

}  // namespace
