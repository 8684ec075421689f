// The SPU tests' interrupt record and small drivers, over the machine's own cycle counter
// (psx_cycle_count) and interrupt lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/spu.h"
#include "media/spu_internal.h"
#include "runtime/core/psx_cycles.h"

// Deterministic scene randomness and output fingerprints for the long randomised SPU tests.
struct SpuTestRng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  int chance(uint32_t percent) { return below(100) < percent; }
};

struct SpuTestFnv {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001B3ull;
  }
  void u32(uint32_t v) { bytes(&v, 4); }
};

// Everything a machine-state save keeps of the SPU: its block, the CD-audio block, sound RAM and the
// cycle counter.
struct SpuTestSaved {
  std::vector<uint8_t> block, cd, ram;
  uint64_t cycles;
};
SpuTestSaved spu_test_save();
// Puts a saved state back; false when either block is refused.
bool spu_test_restore(const SpuTestSaved& s);

struct SpuTestIrq {
  int line;
  int detail;
};
// The interrupt requests raised since the last reset (line and detail, read from the machine's
// device trace); a case may drop the newest or clear the list.
std::vector<SpuTestIrq>& spu_test_irqs();

constexpr uint32_t kSpuReg = 0x1F801C00;
constexpr uint32_t kSpuCnt = 0x1F801DAA;

// Fresh SPU in the given model, the machine's clock at 0, enabled and unmuted, main volume full.
void spu_test_reset(int faithful, int keyoff_1119 = 0);
// Advances guest time by whole frames and catches up.
void spu_test_frames(uint32_t frames);
// Pops everything queued.
std::vector<int16_t> spu_test_drain();
inline uint32_t spu_voice_addr(int voice, uint32_t slot) { return kSpuReg + 16 * voice + 2 * slot; }
// Pushes 1 .. max_frames random stereo frames of CD audio.
void spu_test_push_random_cd(SpuTestRng& r, uint32_t max_frames);
// Writes bytes into sound RAM through the transfer port.
void spu_test_upload(uint32_t byte_addr, const std::vector<uint8_t>& bytes);
// One ADPCM block: shift/filter byte, flags, 28 nibbles.
std::vector<uint8_t> spu_test_block(uint8_t header, uint8_t flags, const std::vector<int>& nibbles);
// Flags of block b of a random instrument of `blocks` blocks: loop start on the first block of a
// looping one, loop end with repeat (or end) on the last, and now and then any flags at all.
inline uint8_t spu_test_block_flags(SpuTestRng& r, uint32_t b, uint32_t blocks, bool loops) {
  uint8_t flags = b == 0 && loops ? 4 : 0;
  if (b + 1 == blocks) flags = loops ? 3 : 1;
  if (r.chance(3)) flags = (uint8_t)r.below(8);
  return flags;
}
// A voice set up to play from byte address `addr` at `pitch` with instant attack and full volume.
void spu_test_voice(int voice, uint32_t addr, uint16_t pitch, uint16_t adsr_lo = 0x00FF, uint16_t adsr_hi = 0x0000);
