// Pieces of the source drive model: the clock tape that replaces random delays with recorded words,
// the seek-time rule and the head-position walk.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/cdrom_internal.h"
#include "runtime/core/psx_sha256.h"

namespace {

constexpr char kTapeMagic[16] = "PSX-CD-RNG1";  // then zeros up to 16 bytes
// Bounds the allocation in cd_tape_load to 4 MiB before the count from the file is used.
constexpr uint32_t kTapeMaxWords = 1048576;

// Hashes the same bytes a tape file of count words would hold, header included. The count is part
// of the hash, so a prefix gets the digest of a complete shorter tape.
void tape_digest(const uint32_t* words, uint32_t count, uint8_t out[32]) {
  uint8_t header[20] = {};
  std::memcpy(header, kTapeMagic, sizeof kTapeMagic);
  for (int i = 0; i < 4; ++i) header[16 + i] = static_cast<uint8_t>(count >> (8 * i));
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, header, sizeof header);
  for (uint32_t i = 0; i < count; ++i) {
    // Words are split into little-endian bytes by hand, which makes the digest independent of the
    // host's byte order.
    const uint8_t w[4] = {uint8_t(words[i]), uint8_t(words[i] >> 8), uint8_t(words[i] >> 16), uint8_t(words[i] >> 24)};
    psx_sha256_update(&ctx, w, 4);
  }
  psx_sha256_final(&ctx, out);
}

}  // namespace

int cd_tape_load(CdTape* tape, const char* path) {
  if (!tape || !path) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  uint8_t header[20];
  // Everything is read into a local tape, so a failed load leaves the caller's tape as it was.
  CdTape loaded;
  bool ok = std::fread(header, 1, sizeof header, f) == sizeof header &&
            std::memcmp(header, kTapeMagic, sizeof kTapeMagic) == 0;
  const uint32_t count = ok ? uint32_t(header[16]) | uint32_t(header[17]) << 8 | uint32_t(header[18]) << 16 |
                                  uint32_t(header[19]) << 24
                            : 0;
  ok = ok && count >= 1 && count <= kTapeMaxWords;
  if (ok) {
    std::vector<uint8_t> bytes(size_t(count) * 4);
    // The file must end right after the last word: a count of 3 needs exactly 20 + 12 = 32 bytes.
    ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fgetc(f) == EOF && !std::ferror(f);
    loaded.words.resize(count);
    for (uint32_t i = 0; ok && i < count; ++i)
      loaded.words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
                        uint32_t(bytes[4 * i + 3]) << 24;
  }
  std::fclose(f);
  if (!ok) return 0;
  tape_digest(loaded.words.data(), count, loaded.digest);
  *tape = std::move(loaded);
  return 1;
}

int cd_tape_identity_matches(const CdTape& tape, const uint8_t digest[32], uint32_t prefix, uint32_t minimum) {
  if (prefix == 0 || tape.words.empty() || tape.words.size() < prefix || prefix < minimum) return 0;
  uint8_t d[32];
  // The full-length digest was computed at load; only a shorter prefix needs hashing again.
  if (prefix == tape.words.size()) std::memcpy(d, tape.digest, 32);
  else tape_digest(tape.words.data(), prefix, d);
  return std::memcmp(d, digest, 32) == 0;
}

uint32_t cd_tape_draw(CdTape& tape, uint32_t limit) {
  uint32_t mask = limit;
  // Spreads the top bit downwards, so a limit of 1000 gives a mask of 1023. A masked word of 1010
  // is then skipped and the next one tried, which avoids the bias of a modulo. A limit of 0 still
  // uses up one word.
  for (int s = 1; s < 32; s <<= 1) mask |= mask >> s;
  while (tape.position < tape.words.size()) {
    const uint32_t v = tape.words[tape.position++] & mask;
    if (v <= limit) {
      tape.calls++;
      return v;
    }
  }
  std::fprintf(stderr, "[CDROM] Source clock random tape exhausted at word %u\n", tape.position);
  std::fflush(stderr);
  std::exit(2);
}

int64_t cd_source_seek_time(int64_t from, int64_t to, bool motor_on, bool double_speed, bool parked, bool drive_model) {
  // With the motor off the distance counts from sector 0, and from is ignored.
  const int64_t d = motor_on ? std::llabs(to - from) : std::llabs(to);
  int64_t t;
  // The floor of 20,000 cycles applies up to 191 sectors; 1,000 sectors give 1,568,000 / 15 =
  // 104,533. A stopped motor adds 33,868,800 cycles, one second of the CPU clock, in either case.
  if (motor_on) t = d * 1568 > 299999 ? d * 1568 / 15 : 20000;
  else t = d * 1568 > 299999 ? d * 1568 / 15 + 33868800 : 33888800;
  // At most one surcharge applies: a long seek outranks a parked head, which outranks the
  // short-hop case.
  if (d >= 2250) t += 10160640;
  else if (parked) t += double_speed ? 1237952 : 2475904;
  else if (drive_model && d >= 3 && d <= 11) t += double_speed ? 903168 : 1806336;
  return t > 0x7FFFFFFF ? 0x7FFFFFFF : t;
}

// Replays each elapsed period, so period must be above zero. A due of all ones freezes the head.
void cd_source_head_advance(CdHead& head, uint64_t now, uint64_t period) {
  if (!head.valid || head.due == ~0ull) return;
  while (now >= head.due) {
    const int32_t limit = head.hold_logical ? head.target + 1 : head.target - 1;
    head.subq_lba = head.lba;
    // At the limit the head drops back eight sectors and climbs again: with target 100 and
    // hold_logical off it cycles through 91 to 99.
    head.lba = head.lba < limit ? head.lba + 1 : head.lba - 8;
    if (head.lba < -150) head.lba = -150;
    head.due += period;
  }
}

namespace {
CdTape s_tape;
}  // namespace

// Never returns, and callers depend on that: they carry on without an error path.
void cd_source_fail(const char* line) {
  std::fprintf(stderr, "[CDROM] %s\n", line);
  std::fflush(stderr);
  std::exit(2);
}

CdTape& cd_source_tape() { return s_tape; }

uint32_t cd_source_random(uint32_t limit) { return cd_tape_draw(s_tape, limit); }
