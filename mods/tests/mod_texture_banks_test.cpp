// Texture banks without a renderer: definitions and their cap, forgetting ranges, packet arenas,
// the bank number and precision block of a packet, the resolver, batching and session resets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mods/mod_texture_banks.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Exercises the texture bank store through its own calls, with no renderer, by writing packets and
// float blocks straight into emulated memory or handing over packet words. The helpers build a
// nine-word packet and the block that follows it, and two resolvers stand in for a mod that
// supplies banks on demand. Bank, arena, resolver and batching state outlives a single call, so
// the fixture resets it around each test. The render pass flag must be clear for a reset to
// succeed, which the last test also uses to prove that a reset is refused during a pass.
uint32_t float_word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// A shaded textured triangle whose spare colour bytes name `bank`, written at `at`.
std::vector<uint32_t> packet(uint32_t bank) {
  // The bank number is split over the top bytes of words 3 and 6, low byte first: 0x3412 gives
  // 0x12808080 and 0x34808080.
  return {0x34808080u, 0x00100010u, 0x00000000u, (bank & 0xFF) << 24 | 0x808080u, 0x00100040u, 0x00000020u,
          (bank >> 8) << 24 | 0x808080u, 0x00400010u, 0x00002000u};
}
void write_words(uint32_t at, const std::vector<uint32_t>& words) {
  for (size_t k = 0; k < words.size(); ++k) psx_write_word(at + 4 * uint32_t(k), words[k]);
}
// The block starts at byte 36, right after the nine packet words: one tag word, three weights,
// then three x, y pairs, 40 bytes in all.
void write_precision(uint32_t packet_at, const float w[3], const float p[6]) {
  std::vector<uint32_t> block = {0x48545031u};
  for (int i = 0; i < 3; ++i) block.push_back(float_word(w[i]));
  for (int i = 0; i < 6; ++i) block.push_back(float_word(p[i]));
  write_words(packet_at + 36, block);
}

// Counts resolver calls, so a test can tell a stored bank from one resolved again.
int s_resolved = 0;
int resolve_small(uint32_t bank) {
  ++s_resolved;
  static const uint16_t px[2] = {1, 2};
  return psx_mod_define_texture_bank(bank, 2, 1, px);
}
// Tries both forbidden actions from inside a lookup. The sum is 0 only if both calls return 0.
int resolve_and_forget(uint32_t bank) {
  ++s_resolved;
  return psx_mod_forget_texture_bank_range(bank, 1) + 10 * mod_texture_banks_reset_session();
}

class TextureBanks : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_init("/dev/zero");
    psx_mod_memory_reset_session();
    g_psx_render_pass_active = 0;
    // A refused reset would leave banks from an earlier test, so this stops the test before its
    // body runs. The flag is cleared first because a reset returns 0 while a pass is active.
    ASSERT_EQ(mod_texture_banks_reset_session(), 1);
    s_resolved = 0;
  }
  void TearDown() override {
    g_psx_render_pass_active = 0;
    mod_texture_banks_reset_session();
  }
};

TEST_F(TextureBanks, DefinitionsAreNeverReplacedAndStayUnderTheCap) {
  const uint16_t px[4] = {1, 2, 3, 4}, other[4] = {1, 2, 3, 5};
  EXPECT_EQ(psx_mod_define_texture_bank(0, 2, 2, px), 0);
  EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 2, nullptr), 0);
  // px holds only four values, so this call and the next count on the size being refused before
  // any pixel is read.
  EXPECT_EQ(psx_mod_define_texture_bank(7, 1025, 1, px), 0);
  EXPECT_EQ(psx_mod_define_texture_bank(7, 1, 513, px), 0);
  ASSERT_EQ(psx_mod_define_texture_bank(7, 2, 2, px), 1);
  EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 2, px), 1);
  EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 2, other), 0);
  // The same four pixels in a 4 x 1 shape are refused: the shape must match as well as the
  // contents.
  EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 1, px), 0);
  int w = 0, h = 0;
  const uint16_t* words = mod_texture_bank_pixels(7, &w, &h);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(words[3], 4);
  EXPECT_EQ(mod_texture_bank_pixels(7, nullptr, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_pixels(0, &w, &h), nullptr);

  // 1024 x 512 banks take 1 MiB each: 256 of them fill 256 MiB (bank 7 already holds 8 bytes).
  std::vector<uint16_t> big(1024 * 512, 0x7FFF);
  // Without this, the 256th large bank would exceed the cap by bank 7's 8 bytes.
  ASSERT_EQ(psx_mod_forget_texture_bank_range(7, 1), 1);
  for (uint32_t b = 1; b <= 256; ++b) ASSERT_EQ(psx_mod_define_texture_bank(100 + b, 1024, 512, big.data()), 1) << b;
  // The cap is now reached exactly, so even a 2-byte bank is refused until bank 101 is forgotten.
  EXPECT_EQ(psx_mod_define_texture_bank(9, 1, 1, px), 0);
  ASSERT_EQ(psx_mod_forget_texture_bank_range(101, 1), 1);
  EXPECT_EQ(psx_mod_define_texture_bank(9, 1, 1, px), 1);
}

TEST_F(TextureBanks, ForgettingRanges) {
  const uint16_t px[1] = {5};
  ASSERT_EQ(psx_mod_define_texture_bank(65535, 1, 1, px), 1);
  // 65000 + 537 - 1 is 65536, one past the last bank, and the whole range is refused. With 536 it
  // ends on 65535 and works.
  EXPECT_EQ(psx_mod_forget_texture_bank_range(65000, 537), 0);
  EXPECT_EQ(psx_mod_forget_texture_bank_range(0, 1), 0);
  EXPECT_EQ(psx_mod_forget_texture_bank_range(1, 0), 0);
  int w, h;
  EXPECT_NE(mod_texture_bank_pixels(65535, &w, &h), nullptr);
  EXPECT_EQ(psx_mod_forget_texture_bank_range(65000, 536), 1);
  EXPECT_EQ(mod_texture_bank_pixels(65535, &w, &h), nullptr);
  // A failed lookup also zeroes both sizes, which were left uninitialised above.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(TextureBanks, PacketsNameBanksOnlyInsideArenas) {
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(256, 16);
  ASSERT_NE(arena, 0u);
  const std::vector<uint32_t> p = packet(0x3412);
  EXPECT_EQ(mod_texture_packet_bank(arena, p.data(), 9), 0x3412u);
  EXPECT_EQ(mod_texture_packet_bank(arena & 0x1FFFFFFFu, p.data(), 9), 0x3412u);  // any segment
  // Offset 220 plus 36 bytes ends exactly at 256, the last place a packet fits.
  EXPECT_EQ(mod_texture_packet_bank(arena + 256 - 36, p.data(), 9), 0x3412u);
  EXPECT_EQ(mod_texture_packet_bank(arena + 256 - 32, p.data(), 9), 0u);  // runs past the arena
  EXPECT_EQ(mod_texture_packet_bank(0x80010000u, p.data(), 9), 0u);
  EXPECT_EQ(mod_texture_packet_bank(arena, p.data(), 8), 0u);
  std::vector<uint32_t> untextured = p;
  // Clears the texture bit of the command byte, 0x34 to 0x30; the spare bytes still hold a bank
  // number but no longer count.
  untextured[0] = 0x30808080u;
  EXPECT_EQ(mod_texture_packet_bank(arena, untextured.data(), 9), 0u);
  EXPECT_EQ(mod_texture_packet_bank(arena, nullptr, 9), 0u);

  // Starts at 1 because the 256-byte arena already took one of the sixteen places. The refused
  // 39-byte request took none.
  for (int i = 1; i < 16; ++i) ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u);  // the seventeenth
}

TEST_F(TextureBanks, PrecisionBlocks) {
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(80, 16);
  const uint32_t small = psx_mod_alloc_texture_packet_memory(79, 16);
  ASSERT_NE(arena, 0u);
  ASSERT_NE(small, 0u);
  write_words(arena, packet(1));
  write_words(small, packet(1));
  // The first two coordinates sit on -2048 and 2048, so both limits are inclusive.
  const float w[3] = {1.0f, 0.5f, 0.25f}, p[6] = {-2048.0f, 2048.0f, 10.5f, -3.25f, 0, 1};
  write_precision(arena, w, p);
  float ow[3] = {}, op[6] = {};
  ASSERT_EQ(mod_texture_packet_precision(arena, ow, op), 1);
  EXPECT_EQ(std::memcmp(ow, w, sizeof w), 0);
  EXPECT_EQ(std::memcmp(op, p, sizeof p), 0);

  struct Case {
    const char* what;
    float w1, y2;
  };
  const Case cases[] = {{"second weight 0", 0.0f, 1.0f}, {"y2 2048.5", 0.5f, 2048.5f}, {"weight above 1", 1.5f, 1.0f},
                        {"y2 not finite", 0.5f, __builtin_nanf("")}};
  for (const Case& c : cases) {
    // Everything except the second weight and y2 stays valid, so a refusal can only come from the
    // value the case names.
    const float cw[3] = {1.0f, c.w1, 0.25f}, cp[6] = {0, 0, 0, 0, 0, c.y2};
    write_precision(arena, cw, cp);
    EXPECT_EQ(mod_texture_packet_precision(arena, ow, op), 0) << c.what;
  }
  write_precision(small, w, p);  // the tag lies inside, but a 79-byte arena never carries a block
  // The bank number is still read from the small arena; only its precision block is ignored.
  EXPECT_EQ(mod_texture_packet_bank(small, packet(1).data(), 9), 1u);
  EXPECT_EQ(mod_texture_packet_precision(small, ow, op), 0);
  // Restores a valid block after the failing cases, so the changed tag is the only reason left for
  // the refusal.
  write_precision(arena, w, p);
  psx_write_word(arena + 36, 0x48545032u);
  EXPECT_EQ(mod_texture_packet_precision(arena, ow, op), 0);
}

TEST_F(TextureBanks, ResolverBatchingAndSessions) {
  int w, h;
  EXPECT_EQ(mod_texture_bank_pixels(40, &w, &h), nullptr);
  psx_mod_set_texture_bank_resolver(&resolve_small);
  EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);
  // The second lookup found the stored bank, so the resolver ran once.
  EXPECT_EQ(s_resolved, 1);
  psx_mod_set_texture_bank_resolver(&resolve_and_forget);  // neither forgetting nor resetting from inside
  EXPECT_EQ(mod_texture_bank_pixels(41, &w, &h), nullptr);
  // Bank 40 survives both the change of resolver and the attempts made from inside it.
  EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);

  struct Row {
    int batching, selected, check, semi, want;
  };
  // An unselected bank gives 1 whatever the other values are. A selected one needs batching on,
  // check 0 and semi 0, 1 or 3.
  const Row rows[] = {{1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, 1, 0, 3, 1}, {1, 1, 0, 2, 0}, {1, 1, 0, -1, 0},
                      {1, 1, 1, 0, 0}, {1, 0, 1, 2, 1}, {0, 0, 0, 0, 1}, {0, 1, 0, 0, 0}};
  for (const Row& r : rows) {
    psx_mod_set_texture_bank_batching(r.batching);
    EXPECT_EQ(mod_texture_bank_batchable(r.selected, r.check, r.semi), r.want)
        << r.batching << r.selected << r.check << r.semi;
  }

  // Argument 0 starts a session but keeps the banks; argument 1 clears them and, like a reset, is
  // refused during a render pass.
  EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
  EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);
  g_psx_render_pass_active = 1;
  EXPECT_EQ(mod_texture_banks_reset_session(), 0);
  EXPECT_EQ(mod_texture_banks_begin_session(1), 0);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(mod_texture_banks_begin_session(1), 1);
  EXPECT_EQ(mod_texture_bank_pixels(40, &w, &h), nullptr);  // the resolver went too
  // The last row above set batching to 0, so a selected bank gives 0 here while an unselected one
  // still gives 1.
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
  EXPECT_EQ(mod_texture_bank_batchable(0, 1, 2), 1);
}

}  // namespace
