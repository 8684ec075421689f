// Shared helpers of the decoder's tests: a fresh default decoder and port-level feeding.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "media/mdec.h"
#include "media/mdec_internal.h"

extern uint64_t psx_cycle_count;

constexpr uint32_t kMdecData = 0x1F801820;
constexpr uint32_t kMdecControl = 0x1F801824;

class MdecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 0;
    mdec_init_model(nullptr);
  }
  void TearDown() override { mdec_init_model(nullptr); }

  static void write_words(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) mdec_write(kMdecData, w);
  }
  // Reads everything pending, little-endian, through channel 1 (colour macroblocks row by row) or,
  // with `port`, through the data port (8x8 block by 8x8 block).
  static std::vector<uint8_t> read_output(bool port = false) {
    std::vector<uint8_t> out;
    while (mdec_read(kMdecControl) & (1u << 30)) {
      uint32_t w = port ? mdec_read(kMdecData) : mdec_dma_read_word();
      for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
  }
};
