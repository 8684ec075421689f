/*
 * Hashes a message given in pieces of any size: init sets the starting state, update compresses
 * whole 64-byte blocks and keeps the remainder in the context, and final pads, compresses the rest
 * and writes the digest. Update goes through sha256_blocks, which picks one of three
 * interchangeable forms by processor; all take and leave the state as the same eight words, so a
 * message can pass from one form to another. The plain and BMI2 forms share one inlined round
 * body, while the third uses the SHA instructions.
 */
#include "runtime/core/psx_sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31, since 0 would shift by 32, which is undefined. Nested calls add up their
// distances: 14, 5 and 6 in the round macro amount to rotations by 25, 11 and 6.
inline uint32_t sha256_rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Message words are big-endian whatever the host's order. Each byte is widened before the shift so
// that a high top byte does not overflow a signed int.
inline uint32_t sha256_load_be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The 64 rounds unrolled so that the eight working variables rename instead of moving, each round
// constant is an immediate, and the message schedule lives in a ring of 16 words. The big sigmas
// nest their rotations (one rotate and xor per term), and Maj shares a ^ b with the next round's b ^ c.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, wi)                                                      \
  do {                                                                                                   \
    h += sha256_rotr(sha256_rotr(sha256_rotr(e, 14) ^ e, 5) ^ e, 6) + (g ^ (e & (f ^ g))) + kSha256K[i] + \
         (wi);                                                                                           \
    d += h;                                                                                              \
    h += sha256_rotr(sha256_rotr(sha256_rotr(a, 9) ^ a, 11) ^ a, 2) + (b ^ ((a ^ b) & (b ^ c)));         \
  } while (0)

// Slot i & 15 still holds word i - 16, so adding the other three terms in place yields word i. For
// i = 16, w[0] gains terms from w[14], w[9] and w[1]. The update has a side effect, so the rounds
// must run in order and evaluate it exactly once each.
#define SHA256_SCHEDULE(i)                                                                               \
  (w[(i) & 15] += (sha256_rotr(w[((i) - 2) & 15], 17) ^ sha256_rotr(w[((i) - 2) & 15], 19) ^            \
                   (w[((i) - 2) & 15] >> 10)) +                                                          \
                  w[((i) - 7) & 15] +                                                                    \
                  (sha256_rotr(w[((i) - 15) & 15], 7) ^ sha256_rotr(w[((i) - 15) & 15], 18) ^            \
                   (w[((i) - 15) & 15] >> 3)))

// Each line shifts the names by one place instead of moving values. After eight rounds they are
// back where they began, so uses of this macro can follow one another directly.
#define SHA256_EIGHT(i, W)                                   \
  SHA256_ROUND(a, b, c, d, e, f, g, h, (i), W((i)));         \
  SHA256_ROUND(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1)); \
  SHA256_ROUND(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2)); \
  SHA256_ROUND(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3)); \
  SHA256_ROUND(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4)); \
  SHA256_ROUND(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5)); \
  SHA256_ROUND(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6)); \
  SHA256_ROUND(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7))

// Storing the word as well as yielding it fills the ring that the schedule reads from round 16 on.
#define SHA256_LOAD(i) (w[(i)] = sha256_load_be(block + 4 * (i)))

// Forced inlining compiles this body inside each caller, so the BMI2 wrapper's target attribute
// applies to the rounds too.
__attribute__((always_inline)) inline void sha256_block_body(uint32_t state[8], const uint8_t* block) {
  uint32_t w[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  SHA256_EIGHT(0, SHA256_LOAD);
  SHA256_EIGHT(8, SHA256_LOAD);
  SHA256_EIGHT(16, SHA256_SCHEDULE);
  SHA256_EIGHT(24, SHA256_SCHEDULE);
  SHA256_EIGHT(32, SHA256_SCHEDULE);
  SHA256_EIGHT(40, SHA256_SCHEDULE);
  SHA256_EIGHT(48, SHA256_SCHEDULE);
  SHA256_EIGHT(56, SHA256_SCHEDULE);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#undef SHA256_LOAD
#undef SHA256_EIGHT
#undef SHA256_SCHEDULE
#undef SHA256_ROUND

void sha256_blocks_plain(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks; --blocks, data += 64) sha256_block_body(state, data);
}

#if defined(__x86_64__)
// The same rounds where a rotate needs no copy of its operand (rorx): an eighth fewer instructions.
__attribute__((target("bmi2"))) void sha256_blocks_bmi2(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks; --blocks, data += 64) sha256_block_body(state, data);
}
#endif

#if defined(__x86_64__)
// The processor's SHA instructions: four rounds per step pair, the message schedule kept in four
// vectors. The state is held as ABEF and CDGH, the layout the instructions use.
__attribute__((target("sha,sse4.1"))) void sha256_blocks_sha_ni(uint32_t state[8], const uint8_t* data,
                                                                 size_t blocks) {
  // Reverses the bytes within each 32-bit lane, turning big-endian message words into native ones.
  const __m128i kSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // From the highest lane down, the two shuffles give CDAB and EFGH; the align then joins AB with
  // EF, and the blend joins CD with GH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  for (; blocks; --blocks, data += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i msg[4];
    // Each pass does four rounds, and msg[g & 3] holds their four message words.
    for (int g = 0; g < 16; ++g) {
      if (g < 4) msg[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), kSwap);
      __m128i m = _mm_add_epi32(msg[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
      state1 = _mm_sha256rnds2_epu32(state1, state0, m);
      // Finishes the four words of the next pass, first needed for words 16 to 19 (g = 3) and last
      // for 60 to 63 (g = 14). The align picks the words seven back: at g = 3, words 9 to 12.
      if (g >= 3 && g <= 14) {
        __m128i& next = msg[(g + 1) & 3];
        next = _mm_add_epi32(next, _mm_alignr_epi8(msg[g & 3], msg[(g + 3) & 3], 4));
        next = _mm_sha256msg2_epu32(next, msg[g & 3]);
      }
      // The round instruction reads only the low two lanes, so the upper two sums move down for
      // the second pair of rounds. The two state vectors swap roles in the first call and swap
      // back in the second.
      m = _mm_shuffle_epi32(m, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, m);
      // Begins the words due three passes later by updating the previous vector in place. It must
      // follow the align above, which still needs that vector's original words.
      if (g >= 1 && g <= 12) msg[(g + 3) & 3] = _mm_sha256msg1_epu32(msg[(g + 3) & 3], msg[g & 3]);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  // Undoes the opening shuffle, so the state leaves as eight words in plain order.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}
#endif

#if defined(__x86_64__)
// Read from CPUID directly: not every compiler's __builtin_cpu_supports knows "sha".
bool cpu_has_sha_ni() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The SHA form is also compiled for SSE4.1, so both features must be present. A processor
  // without leaf 7 reports false.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;
}
#endif

// Whole blocks: with the processor's SHA instructions when it has them (several times faster), else the
// rounds above.
void sha256_blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
#if defined(__x86_64__)
  // Probed on the first call only; later calls reuse the answers.
  static const bool s_sha_ni = cpu_has_sha_ni();
  static const bool s_bmi2 = __builtin_cpu_supports("bmi2");
  if (s_sha_ni) return sha256_blocks_sha_ni(state, data, blocks);
  if (s_bmi2) return sha256_blocks_bmi2(state, data, blocks);
#endif
  sha256_blocks_plain(state, data, blocks);
}

}  // namespace

void psx_sha256_init(PsxSha256Context* ctx) {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(ctx->state, kInit, sizeof kInit);
  ctx->total_bytes = 0;
  ctx->buffered = 0;
}

void psx_sha256_update(PsxSha256Context* ctx, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->total_bytes += length;
  // Between calls fewer than 64 bytes are buffered. With 10 held and 150 arriving, 54 complete the
  // block, 64 of the remaining 96 are compressed directly, and 32 are kept.
  if (ctx->buffered) {
    size_t take = 64 - ctx->buffered;
    if (take > length) take = length;
    std::memcpy(ctx->block + ctx->buffered, p, take);
    ctx->buffered += take;
    p += take;
    length -= take;
    // Still short of a block, so all the input has been taken and nothing can be compressed yet.
    if (ctx->buffered < 64) return;
    sha256_blocks(ctx->state, ctx->block, 1);
    ctx->buffered = 0;
  }
  // Whole blocks straight from the caller's buffer.
  const size_t blocks = length / 64;
  sha256_blocks(ctx->state, p, blocks);
  p += blocks * 64;
  length -= blocks * 64;
  if (length) {
    std::memcpy(ctx->block, p, length);
    ctx->buffered = length;
  }
}

// The closing blocks always take the plain rounds, so short known answers check that form on any processor.
void psx_sha256_final(PsxSha256Context* ctx, uint8_t out[32]) {
  uint64_t bits = ctx->total_bytes * 8;
  size_t n = ctx->buffered;
  ctx->block[n++] = 0x80;
  // The length needs the last 8 bytes, so at most 55 buffered bytes fit beside the 0x80 marker.
  // With 56, n becomes 57: this block is zero-filled and compressed, and the length goes into a
  // second one.
  if (n > 56) {
    std::memset(ctx->block + n, 0, 64 - n);
    sha256_blocks_plain(ctx->state, ctx->block, 1);
    n = 0;
  }
  std::memset(ctx->block + n, 0, 56 - n);
  // The bit count is stored big-endian: a 3-byte message gives 24, so byte 63 is 0x18 and the
  // seven before it are zero.
  for (int i = 0; i < 8; ++i) ctx->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  sha256_blocks_plain(ctx->state, ctx->block, 1);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = uint8_t(ctx->state[i] >> 24);
    out[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
    out[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
    out[4 * i + 3] = uint8_t(ctx->state[i]);
  }
}

void psx_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, data, length);
  psx_sha256_final(&ctx, out);
}

void psx_sha256_hex(const uint8_t digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out[2 * i] = kHex[digest[i] >> 4], out[2 * i + 1] = kHex[digest[i] & 15];
  out[64] = 0;
}
