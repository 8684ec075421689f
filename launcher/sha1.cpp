/*
 * Computes SHA-1 over data that arrives in pieces of any length. Init must come first; each update
 * completes the block left over from the call before, hashes whole blocks straight from the input
 * and keeps the rest in the context. Final pads that rest and writes the digest, and the context
 * needs a new init before it is used again.
 */
#include "launcher/sha1.h"

#include <cstring>

namespace {

// n must be 1 to 31, since a shift by 32 is undefined.
uint32_t sha1_rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void sha1_block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = sha1_rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999u;
    else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
    else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
    else f = b ^ c ^ d, k = 0xCA62C1D6u;
    const uint32_t t = sha1_rol(a, 5) + f + e + k + w[i];
    e = d, d = c, c = sha1_rol(b, 30), b = a, a = t;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

}  // namespace

void launcher_sha1_init(LauncherSha1Context* ctx) {
  static const uint32_t kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::memcpy(ctx->state, kInit, sizeof kInit);
  ctx->total_bytes = 0;
  ctx->buffered = 0;
}

void launcher_sha1_update(LauncherSha1Context* ctx, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->total_bytes += length;
  if (ctx->buffered) {
    // Takes no more than the partial block still lacks: with 60 bytes held and 10 given, 4
    // complete the block and 6 are left for below.
    const size_t take = length < 64 - ctx->buffered ? length : 64 - ctx->buffered;
    std::memcpy(ctx->block + ctx->buffered, p, take);
    ctx->buffered += static_cast<uint32_t>(take);
    p += take, length -= take;
    if (ctx->buffered < 64) return;
    sha1_block(ctx->state, ctx->block);
    ctx->buffered = 0;
  }
  for (; length >= 64; p += 64, length -= 64) sha1_block(ctx->state, p);
  std::memcpy(ctx->block, p, length);
  // Fewer than 64 bytes are left here, so between calls the block is never full; final relies on
  // that.
  ctx->buffered = static_cast<uint32_t>(length);
}

void launcher_sha1_final(LauncherSha1Context* ctx, uint8_t out[20]) {
  const uint64_t bits = ctx->total_bytes * 8;
  // 0x80, zeros and the bit length: one block, or two when more than 55 bytes remain.
  uint8_t tail[128] = {};
  const uint32_t n = ctx->buffered;
  std::memcpy(tail, ctx->block, n);
  tail[n] = 0x80;
  // The 0x80 byte and the 8 length bytes need 9 places: 55 + 9 fills one block exactly, 56 + 9
  // does not fit.
  const uint32_t blocks = n > 55 ? 2 : 1;
  // Big-endian, ending at the last byte of the last block: for 3 bytes of input, bits is 24 and
  // tail[63] becomes 0x18.
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (uint32_t b = 0; b < blocks; ++b) sha1_block(ctx->state, tail + 64 * b);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(ctx->state[i] >> (24 - 8 * j));
}
