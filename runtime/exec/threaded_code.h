// What the interpreter's decoded code (straight runs, hot blocks) shares.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Each threaded-code handler keeps its own dispatch jump: merged tails share one indirect jump, which
// a fixed word order then predicts worse.
#if defined(__GNUC__) && !defined(__clang__)
#define TV_OWN_DISPATCH_JUMPS [[gnu::optimize("no-crossjumping")]]
#else
#define TV_OWN_DISPATCH_JUMPS
#endif

// The plain ALU operations of decoded code, X(name, result): the result into r[o->d], from the
// register file r and the operation o (its s, t and imm: the shift amount, the extended immediate or
// LUI's value).
#define TV_PLAIN_ALU_OPS(X)                                   \
  X(sll, r[o->t] << o->imm)                                   \
  X(srl, r[o->t] >> o->imm)                                   \
  X(sra, uint32_t(int32_t(r[o->t]) >> o->imm))                \
  X(sllv, r[o->t] << (r[o->s] & 31))                          \
  X(srlv, r[o->t] >> (r[o->s] & 31))                          \
  X(srav, uint32_t(int32_t(r[o->t]) >> (r[o->s] & 31)))       \
  X(addu, r[o->s] + r[o->t])                                  \
  X(subu, r[o->s] - r[o->t])                                  \
  X(and, r[o->s] & r[o->t])                                   \
  X(or, r[o->s] | r[o->t])                                    \
  X(xor, r[o->s] ^ r[o->t])                                   \
  X(nor, ~(r[o->s] | r[o->t]))                                \
  X(slt, int32_t(r[o->s]) < int32_t(r[o->t]) ? 1u : 0u)       \
  X(sltu, r[o->s] < r[o->t] ? 1u : 0u)                        \
  X(addiu, r[o->s] + o->imm)                                  \
  X(slti, int32_t(r[o->s]) < int32_t(o->imm) ? 1u : 0u)       \
  X(sltiu, r[o->s] < o->imm ? 1u : 0u)                        \
  X(andi, r[o->s] & o->imm)                                   \
  X(ori, r[o->s] | o->imm)                                    \
  X(xori, r[o->s] ^ o->imm)                                   \
  X(set, o->imm)

// Decoded code is checked against the words in memory at each use: whatever rewrote them (CPU
// stores, DMA, loaders, state loads) is seen that way.

// The first n words at `host` against the kept ones: sixteen bytes at a time, the last sixteen ending
// at the last word (overlapping the one before), so nothing past the words is read; fewer than four
// eight and four at a time.
inline bool kept_words_same(const uint8_t* host, const uint32_t* kept, uint32_t n) {
#if defined(__SSE2__)
  if (n >= 4) {
    const auto at = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    __m128i diff = _mm_xor_si128(at(host + 4 * (n - 4)), at(kept + (n - 4)));
    for (uint32_t k = 0; k + 4 < n; k += 4) diff = _mm_or_si128(diff, _mm_xor_si128(at(host + 4 * k), at(kept + k)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  uint64_t diff = 0;
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    uint64_t x[2], y[2];
    std::memcpy(x, host + 4 * k, 16);
    std::memcpy(y, kept + k, 16);
    diff |= (x[0] ^ y[0]) | (x[1] ^ y[1]);
  }
  if (n & 2) {
    uint64_t x, y;
    std::memcpy(&x, host + 4 * k, 8);
    std::memcpy(&y, kept + k, 8);
    diff |= x ^ y;
    k += 2;
  }
  if (n & 1) {
    uint32_t x;
    std::memcpy(&x, host + 4 * k, 4);
    diff |= x ^ kept[k];
  }
  return diff == 0;
}
