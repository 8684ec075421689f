// The guest VSync-query routine the replacement models, assembled at F with its four data words in
// the 0x8009xxxx page: shared by the replacement's test and its benchmark.
#pragma once

#include <cstdint>
#include <vector>

namespace vsync_query_routine {

constexpr uint32_t kCnt = 0x80090100, kGpuPtr = 0x80090104, kTimPtr = 0x80090108, kCache = 0x8009010C;

inline uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}

// 82 words: the path taken with r4 = -1 and the unused middle as NOPs.
inline std::vector<uint32_t> words(uint32_t f) {
  std::vector<uint32_t> code(82, 0);
  const auto lui = [](uint32_t t) { return itype(0x0F, 0, t, 0x8009); };
  const auto lw = [](uint32_t t, uint32_t off, uint32_t base) { return itype(0x23, base, t, off); };
  const auto sw = [](uint32_t t, uint32_t off, uint32_t base) { return itype(0x2B, base, t, off); };
  const auto addiu = [](uint32_t t, uint32_t s, int32_t imm) { return itype(0x09, s, t, uint32_t(imm)); };
  code[0] = lui(2);
  code[1] = lw(2, kGpuPtr & 0xFFFF, 2);
  code[2] = lui(3);
  code[3] = lw(3, kTimPtr & 0xFFFF, 3);
  code[4] = addiu(29, 29, -32);
  code[5] = sw(31, 24, 29);
  code[6] = sw(17, 20, 29);
  code[7] = sw(16, 16, 29);
  code[8] = lw(16, 0, 2);
  code[9] = lw(2, 0, 3);
  code[10] = lui(3);
  code[11] = lw(3, kCache & 0xFFFF, 3);
  code[13] = 2u << 21 | 3u << 16 | 2u << 11 | 0x23;  // subu r2, r2, r3
  code[14] = itype(0x01, 4, 0, 1);                      // bltz r4, F+64
  code[15] = itype(0x0C, 2, 17, 0xFFFF);                // andi r17, r2, 0xFFFF
  code[16] = lui(2);
  code[17] = lw(2, kCnt & 0xFFFF, 2);
  code[18] = 0x08000000u | (((f + 304) >> 2) & 0x03FFFFFF);  // j F+304
  code[76] = lw(31, 24, 29);
  code[77] = lw(17, 20, 29);
  code[78] = lw(16, 16, 29);
  code[79] = addiu(29, 29, 32);
  code[80] = 31u << 21 | 0x08;  // jr r31
  return code;
}

}  // namespace vsync_query_routine
