#include "common/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Slicing by 8: table k advances a byte through k further zero bytes, so eight bytes fold in with
// eight independent lookups. Built at compile time; no first-call race.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables crc32_make_tables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Crc32Tables kCrc32Tables = crc32_make_tables();

uint32_t crc32_update_tables(uint32_t crc, const uint8_t* p, size_t length) {
  const auto& t = kCrc32Tables;
  while (length >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;  // the host is little-endian, as the reflected CRC wants
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)

// Carry-less multiplication folding (the reflected-domain method of Gopal et al., Intel 2009):
// four 128-bit lanes fold 64 bytes per step, then fold to one lane, then Barrett-reduce to 32 bits.
// The constants are x^n mod P for the fold distances, bit-reflected and shifted by one.
alignas(16) constexpr uint64_t kFold512[2] = {0x0154442bd4, 0x01c6e41596};  // x^(4*128+32), x^(4*128-32)
alignas(16) constexpr uint64_t kFold128[2] = {0x01751997d0, 0x00ccaa009e};  // x^(128+32), x^(128-32)
alignas(16) constexpr uint64_t kFold64[2] = {0x0163cd6124, 0};              // x^64
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};  // P', floor(x^64 / P)'

__attribute__((target("pclmul,sse2"))) inline __m128i crc32_fold(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Requires length >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse2"))) uint32_t crc32_update_clmul(uint32_t crc, const uint8_t* p, size_t length) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  length -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
  for (; length >= 64; p += 64, length -= 64) {
    x1 = crc32_fold(x1, k, load(p));
    x2 = crc32_fold(x2, k, load(p + 16));
    x3 = crc32_fold(x3, k, load(p + 32));
    x4 = crc32_fold(x4, k, load(p + 48));
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
  x1 = crc32_fold(x1, k, x2);
  x1 = crc32_fold(x1, k, x3);
  x1 = crc32_fold(x1, k, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = crc32_fold(x1, k, load(p));

  // 128 -> 64 bits.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2b);

  // Barrett reduction, 64 -> 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool crc32_has_clmul() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2"));
  return has;
}

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (length >= 64 && crc32_has_clmul()) {
    size_t bulk = length & ~size_t(15);
    crc = crc32_update_clmul(crc, p, bulk);
    p += bulk;
    length -= bulk;
  }
#endif
  return crc32_update_tables(crc, p, length);
}

uint32_t crc32_compute(const void* data, size_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }
