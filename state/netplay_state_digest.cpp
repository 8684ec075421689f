// Machine-state digests over the CPU record, guest memory and the devices' save-state blocks.
#include "state/netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_cursor.h"
#include "common/crc32.h"
#include "common/psx_env.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "mods/netplay_profile.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"

namespace {

// A buffer that only grows (by reallocation) and is never shrunk.
struct Scratch {
  // Null until the first successful reservation; the block is kept for the life of the process and
  // reused.
  uint8_t* data = nullptr;
  uint64_t capacity = 0;
  // Returns room for n bytes, growing to exactly n when the block is too small. If realloc fails,
  // the old block and its capacity stay valid, so a later smaller request still succeeds.
  uint8_t* reserve(uint64_t n) {
    if (n > capacity) {
      auto* p = static_cast<uint8_t*>(std::realloc(data, n));
      if (!p) return nullptr;
      data = p;
      capacity = n;
    }
    return data;
  }
};

// s_dev is shared by the SPU, MDEC and DMA digests. That works because each one finishes its CRC
// before the next writes. s_sio is separate because its bytes are read after sio_sections has
// returned.
Scratch s_cd, s_dev, s_gpu, s_sio;
// -1 until the environment has been read, then 0 or 1.
int s_regs_only = -1;

uint32_t crc(const void* p, uint64_t n) { return n ? crc32_compute(static_cast<const uint8_t*>(p), n) : 0; }

// The CRC of a device block written into a scratch buffer; 0 for an empty block or no memory.
template <typename Size, typename Write>
uint32_t block_crc(Scratch& s, Size size, Write write) {
  // write() is given only the pointer, so the block must not change size between the two calls.
  const uint64_t n = size();
  if (n == 0) return 0;
  uint8_t* p = s.reserve(n);
  if (!p) return 0;
  write(p);
  return crc(p, n);
}

// Takes at most 16 words, the size of the buffer; the order of the words is part of the result.
uint32_t le_words_crc(const uint32_t* w, int n) {
  uint8_t buf[4 * 16];
  PsxByteWriter out(buf, sizeof buf);
  for (int i = 0; i < n; ++i) out.u32(w[i]);
  return crc(buf, uint64_t(4) * n);
}

// Reads the variable once and keeps the answer, so later changes have no effect and the notice
// prints only once. Only the exact text "1" turns it on.
bool regs_only() {
  if (s_regs_only < 0) {
    const char* v = psx_env_get("PSX_RB_SPU_DIG_REGS_ONLY");
    s_regs_only = v && std::strcmp(v, "1") == 0;
    if (s_regs_only)
      std::fputs("tessivane: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)\n",
                 stderr);
  }
  return s_regs_only != 0;
}

// The SIO block in s_sio, cut at its five section ends; false when the ends do not add up.
bool sio_sections(uint32_t ends[5], uint64_t* size) {
  *size = sio_snapshot_bytes();
  uint8_t* p = *size ? s_sio.reserve(*size) : nullptr;
  if (!p) return false;
  sio_snapshot_write(p);
  sio_snapshot_section_ends(ends);
  // Together with the ascending check below, this keeps every section inside the block and stops
  // the unsigned length ends[i] - start from wrapping.
  if (ends[4] != *size) return false;
  for (int i = 1; i < 5; ++i)
    if (ends[i] < ends[i - 1]) return false;
  return true;
}

}  // namespace

// Fills the parts one by one, then folds them into core. The result is zeroed first, so a part
// whose source is absent stays 0.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
  if (!out) return;
  *out = NetplayCoreDigestParts{};
  if (!cpu) return;
  {
    // 408 bytes: 32 general registers, pc, hi and lo, three COP0 registers and 64 GTE words. A
    // difference in another COP0 register does not show in this part.
    uint8_t buf[4 * (32 + 3 + 3 + 64)];
    PsxByteWriter w(buf, sizeof buf);
    for (uint32_t r : cpu->gpr) w.u32(r);
    w.u32(cpu->pc);
    w.u32(cpu->hi);
    w.u32(cpu->lo);
    w.u32(cpu->cop0[PSX_COP0_SR]);
    w.u32(cpu->cop0[PSX_COP0_CAUSE]);
    w.u32(cpu->cop0[PSX_COP0_EPC]);
    for (uint32_t r : cpu->gte_data) w.u32(r);
    for (uint32_t r : cpu->gte_ctrl) w.u32(r);
    out->cpu = crc(buf, sizeof buf);
  }
  {
    uint8_t buf[8 + 4 * 3 + 4 * kPsxIcacheEntries];
    PsxByteWriter w(buf, sizeof buf);
    w.u64(psx_cycle_count);
    w.u32(i_stat);
    w.u32(i_mask);
    w.u32(interrupts_get_cycles_since_vblank());
    for (uint32_t v : g_psx_icache_tv) w.u32(v);
    out->clock_irq = crc(buf, sizeof buf);
  }
  {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counters, modes, targets, toggles, fracs);
    // 48 bytes for three timers: two 16-bit values and three 32-bit values each.
    uint8_t buf[6 + 12 + 6 + 12 + 12];
    PsxByteWriter w(buf, sizeof buf);
    for (uint16_t v : counters) w.u16(v);
    for (uint32_t v : modes) w.u32(v);
    for (uint16_t v : targets) w.u16(v);
    for (uint32_t v : toggles) w.u32(v);
    for (uint32_t v : fracs) w.u32(v);
    out->timers = crc(buf, sizeof buf);
  }
  if (const uint8_t* ram = memory_get_ram_ptr()) {
    const uint32_t bytes = memory_get_ram_bytes();
    const uint8_t* low = memory_low_ram_store_copy();
    // The first 16 bytes come from the low-RAM store copy when there is one, and the rest from RAM
    // itself. Both feed one running CRC, inverted at the end, so the result equals a single CRC
    // over the joined bytes.
    uint32_t c = crc32_update(0xFFFFFFFFu, low ? low : ram, 16);
    c = crc32_update(c, ram + 16, bytes - 16);
    out->ram = ~c;
  }
  {
    // Hashed word by word with a running CRC, so the bitmap needs no buffer of its own.
    uint32_t c = 0xFFFFFFFFu;
    const uint32_t n = dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b[4];
      PsxByteWriter(b, 4).u32(dirty_ram_get_bitmap_word(i));
      c = crc32_update(c, b, 4);
    }
    out->dirty = n ? ~c : 0;
  }
  const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
  out->mod = has_mod ? psx_mod_netplay_state_digest() : 0;
  const uint32_t words[6] = {out->cpu, out->clock_irq, out->timers, out->ram, out->dirty, out->mod};
  // With a mod digest the CRC covers 24 bytes instead of 20, so a mod digest of 0 is still
  // distinct input from having none.
  out->core = le_words_crc(words, has_mod ? 6 : 5);
}

uint32_t netplay_core_digest(const CPUState* cpu) {
  if (!cpu) return 0;
  NetplayCoreDigestParts p;
  netplay_core_digest_parts(cpu, &p);
  return p.core;
}

uint32_t netplay_master_digest(const CPUState* cpu) {
  if (!cpu) return 0;
  const uint32_t w[2] = {netplay_core_digest(cpu), netplay_cdrom_digest()};
  return le_words_crc(w, 2);
}

// The present helpers must be masked in the copy before the CRC, or they would count as picture
// differences. VRAM, 1 MiB, continues the same CRC. No memory for the copy gives 0.
uint32_t netplay_av_digest() {
  const uint32_t n = gpu_snapshot_bytes();
  uint32_t c = 0xFFFFFFFFu;
  if (n) {
    uint8_t* p = s_gpu.reserve(n);
    if (!p) return 0;
    gpu_snapshot_write(p);
    gpu_snapshot_mask_present_helpers(p, n);
    c = crc32_update(c, p, n);
  }
  if (const uint16_t* vram = gpu_get_vram()) c = crc32_update(c, reinterpret_cast<const uint8_t*>(vram), 1024 * 1024);
  return ~c;
}

uint32_t netplay_spu_regs_digest() { return block_crc(s_dev, spu_snapshot_bytes, spu_snapshot_write); }

// Hashes the four bytes of the register digest and then 512 KiB of SPU RAM. Without the RAM the
// result is still a CRC of a CRC, so it does not equal netplay_spu_regs_digest. Values compare
// only between machines with the same setting.
uint32_t netplay_spu_digest() {
  uint8_t b[4];
  PsxByteWriter(b, 4).u32(netplay_spu_regs_digest());
  uint32_t c = crc32_update(0xFFFFFFFFu, b, 4);
  if (!regs_only())
    if (const uint8_t* ram = spu_get_ram_ptr()) c = crc32_update(c, ram, 512 * 1024);
  return ~c;
}

uint32_t netplay_mdec_digest() { return block_crc(s_dev, mdec_snapshot_bytes, mdec_snapshot_write); }

uint32_t netplay_aux_digest() {
  // A braced list is evaluated left to right, so the SPU block is finished with s_dev before MDEC
  // overwrites it.
  const uint32_t w[2] = {netplay_spu_digest(), netplay_mdec_digest()};
  return le_words_crc(w, 2);
}

uint32_t netplay_cdrom_digest() { return block_crc(s_cd, cdrom_snapshot_bytes, cdrom_snapshot_write); }

uint32_t netplay_spad_digest() {
  const uint8_t* p = memory_get_scratchpad_ptr();
  return p ? crc(p, 1024) : 0;
}

uint32_t netplay_dma_digest() { return block_crc(s_dev, dma_snapshot_bytes, dma_snapshot_write); }

uint32_t netplay_sio_digest() {
  uint32_t ends[5];
  uint64_t size = 0;
  // ends[3] closes the fourth section, so the fifth does not affect the digest.
  if (sio_sections(ends, &size)) return crc(s_sio.data, ends[3]);
  return size && s_sio.data ? crc(s_sio.data, size) : 0;
}

// Gives each section its own CRC, to narrow down a mismatch. All five stay 0 when the ends do not
// add up, and an empty section is 0 too: ends of 10 and 10 give a length of 0.
void netplay_sio_digest_parts(uint32_t out[5]) {
  for (int i = 0; i < 5; ++i) out[i] = 0;
  uint32_t ends[5];
  uint64_t size = 0;
  if (!sio_sections(ends, &size)) return;
  uint32_t start = 0;
  for (int i = 0; i < 5; ++i) {
    out[i] = crc(s_sio.data + start, ends[i] - start);
    start = ends[i];
  }
}

uint32_t netplay_baseline_ext_digest() {
  // The order of these words is part of the digest and must be the same on all machines compared.
  const uint32_t w[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                         netplay_sio_digest()};
  return le_words_crc(w, 5);
}
