// Card images and single-save files built in memory for the card directory and card service tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "input/memcard.h"
#include "input/memcard_dir.h"

inline std::vector<uint8_t> blank_card() {
  std::vector<uint8_t> image(kMemcardBytes);
  memcard_format(image.data());
  return image;
}

// A single-save file: the directory frame, then `blocks` blocks whose first holds the title frame
// ("ＡＢ" and a kanji in Shift-JIS) and two icon frames over a palette of black (1) and red (2).
inline std::vector<uint8_t> make_mcs(const std::string& name, int blocks, uint8_t fill = 0x5A) {
  std::vector<uint8_t> mcs(kMemcardFrameBytes + size_t(blocks) * kMemcardBlockBytes, fill);
  std::memset(mcs.data(), 0, kMemcardFrameBytes);
  mcs[0] = 0x51;
  const uint32_t size = uint32_t(blocks) * kMemcardBlockBytes;
  std::memcpy(&mcs[4], &size, 4);
  mcs[8] = mcs[9] = 0xFF;
  std::memcpy(&mcs[0x0A], name.data(), name.size());
  memcard_xor_seal(mcs.data());
  uint8_t* t = &mcs[kMemcardFrameBytes];
  std::memset(t, 0, 4 * kMemcardFrameBytes);
  const uint8_t title[] = {'S', 'C', 0x12, 1, 0x82, 0x60, 0x82, 0x61, 0x8A, 0xBF};
  std::memcpy(t, title, sizeof title);
  t[0x60 + 2] = 0x00, t[0x60 + 3] = 0x80;  // colour 1: black, opaque
  t[0x60 + 4] = 0x1F, t[0x60 + 5] = 0x00;  // colour 2: red
  std::memset(t + kMemcardFrameBytes, 0x21, kMemcardFrameBytes);      // frame 1: red over black
  std::memset(t + 2 * kMemcardFrameBytes, 0x00, kMemcardFrameBytes);  // frame 2: transparent
  return mcs;
}

// A blank card with the named saves imported in order.
inline std::vector<uint8_t> card_with(std::initializer_list<std::pair<const char*, int>> saves) {
  std::vector<uint8_t> card = blank_card();
  for (const auto& [name, blocks] : saves) {
    const std::vector<uint8_t> mcs = make_mcs(name, blocks);
    memcard_dir_import_mcs(card.data(), mcs.data(), mcs.size(), nullptr);
  }
  return card;
}
