/*
 * Hands out blocks from two fixed arrays by advancing a used count, and treats only the bytes
 * below that count as guest memory. Stores made during a render pass first go through
 * journal_range, which saves a page once, before its first change; the rollback copies the saved
 * pages back. Snapshots carry the bytes of both prefixes but not the act of allocating, so a read
 * succeeds only after the same sizes have been allocated again.
 */
#include "runtime/core/mod_arenas.h"

#include <cstdlib>
#include <cstring>

#include "common/byte_cursor.h"
#include "disc/cdrom.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/pass_store.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_capture.h"

uint64_t g_render_pass_mod_pages = 0;
uint64_t g_render_pass_dropped_writes[6] = {};
void* (*g_mod_arena_journal_realloc)(void*, size_t) = std::realloc;

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kGpuBitBase = kPsxModMemoryBytes / kPage;  // 256
constexpr uint32_t kJournalBits = kGpuBitBase + kPsxModGpuDmaMemoryBytes / kPage;  // 2,304
// The guest bases with their segment bits masked off: 0x9F000000 & 0x1FFFFFFF is 0x1F000000, and
// 0x80800000 becomes 0x00800000.
constexpr uint32_t kModPhysBase = 0x1F000000;
constexpr uint32_t kGpuPhysBase = 0x00800000;
constexpr uint32_t kSectionVersion = 1;

struct JournalPage {
  uint8_t* page;  // where the bytes go back
  uint32_t bit;
  uint8_t bytes[kPage];
};

// One bit per page, set while the journal holds that page: mod memory has bits 0 to 255, the draw
// arena 256 to 2,303.
uint8_t s_rp_mod_bits[kJournalBits / 8];
JournalPage* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;

bool bit_set(uint32_t bit) { return (s_rp_mod_bits[bit >> 3] >> (bit & 7)) & 1; }

// Offset of [p, p + length) inside an arena's allocated prefix, or -1.
int64_t prefix_offset(uint32_t p, uint32_t length, uint32_t base, uint32_t used) {
  if (length == 0 || p < base) return -1;
  const uint64_t off = p - base;
  // Summed in 64 bits, so a huge length cannot wrap. With 0x100 bytes used, offset 0xFC fits a
  // length of 4 but not 8.
  return off + length <= used ? int64_t(off) : -1;
}

// Saves each page the range touches unless its bit is set: offset 0xFFE with length 4 touches
// pages 0 and 1. Callers must not store when this returns false; pages saved before the failure
// stay in the journal.
bool journal_range(uint8_t* arena, uint32_t bit_base, uint32_t offset, uint32_t length) {
  // An empty arena gives offset 0 and length 0, where the last-page sum below would wrap.
  if (length == 0) return true;
  for (uint32_t page = offset / kPage; page <= (offset + length - 1) / kPage; ++page) {
    const uint32_t bit = bit_base + page;
    if (bit_set(bit)) continue;
    if (s_rp_mod_n == s_rp_mod_cap) {
      const uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
      void* grown = g_mod_arena_journal_realloc(s_rp_mod_log, size_t(cap) * sizeof(JournalPage));
      // The old block and its records survive a failed growth, so the rollback still works.
      if (!grown) return false;
      s_rp_mod_log = static_cast<JournalPage*>(grown);
      s_rp_mod_cap = cap;
    }
    s_rp_mod_bits[bit >> 3] |= uint8_t(1u << (bit & 7));
    JournalPage& rec = s_rp_mod_log[s_rp_mod_n++];
    rec.page = arena + size_t(page) * kPage;
    rec.bit = bit;
    std::memcpy(rec.bytes, rec.page, kPage);
    ++g_render_pass_mod_pages;
  }
  return true;
}

// Returns an offset, with UINT32_MAX for failure because 0 is a valid one. The used count is
// rounded up to the alignment: 10 used with alignment 8 gives offset 16. Both guest bases are
// multiples of 4 KiB, so an aligned offset is an aligned guest address.
uint32_t arena_alloc(uint32_t* used, uint8_t* arena, uint32_t capacity, uint32_t length, uint32_t alignment) {
  if (alignment == 0) alignment = 1;
  if (length == 0 || (alignment & (alignment - 1)) != 0 || alignment > kPage) return UINT32_MAX;
  const uint64_t offset = (uint64_t(*used) + alignment - 1) & ~uint64_t(alignment - 1);
  // The first test keeps the subtraction from wrapping.
  if (offset > capacity || capacity - offset < length) return UINT32_MAX;
  std::memset(arena + offset, 0, length);
  *used = uint32_t(offset + length);
  return uint32_t(offset);
}

void session_reset() {
  // Empties the journal first; records left in it would later write the old session's bytes over
  // the cleared arenas.
  render_pass_mod_arenas_rollback();
  std::memset(s_rp_mod_bits, 0, sizeof s_rp_mod_bits);
  std::memset(mod_memory, 0, sizeof mod_memory);
  std::memset(mod_gpu_dma_memory, 0, sizeof mod_gpu_dma_memory);
  mod_memory_used = 0;
  mod_gpu_dma_memory_used = 0;
  g_render_pass_mod_pages = 0;
}

// 16 is the header of four 32-bit words: 0x100 and 0x40 bytes used make 336. With nothing
// allocated there is no section.
uint32_t section_bytes() {
  if (mod_memory_used == 0 && mod_gpu_dma_memory_used == 0) return 0;
  return mod_memory_used + mod_gpu_dma_memory_used + 16;
}

// Compares the header with the present allocations and changes nothing. The reads run left to
// right, in the order the snapshot writer puts the words.
bool section_ok(const uint8_t* in, uint32_t size) {
  if (!in || size < 16 || size != section_bytes() || section_bytes() == 0) return false;
  PsxByteReader r(in, size);
  return r.u32() == kSectionVersion && r.u32() == kGpuPhysBase && r.u32() == mod_memory_used &&
         r.u32() == mod_gpu_dma_memory_used && r.ok();
}

}  // namespace

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
  const uint32_t off = arena_alloc(&mod_memory_used, mod_memory, kPsxModMemoryBytes, length, alignment);
  return off == UINT32_MAX ? 0 : kPsxModMemoryGuestBase + off;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
  const uint32_t off = arena_alloc(&mod_gpu_dma_memory_used, mod_gpu_dma_memory, kPsxModGpuDmaMemoryBytes, length,
                                   alignment);
  return off == UINT32_MAX ? 0 : kPsxModGpuDmaGuestBase + off;
}

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
  return prefix_offset(address & 0x1FFFFFFFu, length, kGpuPhysBase, mod_gpu_dma_memory_used) >= 0;
}

const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length) {
  const int64_t off = prefix_offset(address & 0x1FFFFFFFu, length, kGpuPhysBase, mod_gpu_dma_memory_used);
  return off < 0 ? nullptr : mod_gpu_dma_memory + off;
}

int psx_mod_write_gpu_draw_memory(uint32_t address, const void* source, uint32_t length) {
  // KSEG2 is refused before masking, which would otherwise fold 0xC0800000 onto the arena.
  if (guest_hooks().host_output_scope() || address >= 0xC0000000u || !source || length == 0) return 0;
  const int64_t off = prefix_offset(address & 0x1FFFFFFFu, length, kGpuPhysBase, mod_gpu_dma_memory_used);
  if (off < 0) return 0;
  if (g_psx_render_pass_active && !journal_range(mod_gpu_dma_memory, kGpuBitBase, uint32_t(off), length)) return 0;
  std::memcpy(mod_gpu_dma_memory + off, source, length);
  return 1;
}

// The 24-bit address still covers the whole arena, 0x00800000 to 0x00FFFFFF. An address outside
// the allocated prefix is cut to below 0x00800000, so it cannot pass for an arena address.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
  const uint32_t a = address & 0x00FFFFFCu;
  return psx_mod_gpu_dma_memory_contains(a, 4) ? a : a & g_psx_ram_mask & 0x7FFFFFu;
}

uint32_t psx_gpu_packet_key(uint32_t address) {
  // Keeps 29 bits, unlike the DMA form: in 24 bits 0x9F800000 would look like the arena's first
  // word.
  const uint32_t a = address & 0x1FFFFFFCu;
  return psx_mod_gpu_dma_memory_contains(a, 4) ? a : a & g_psx_ram_mask & 0x7FFFFFu;
}

int psx_mod_memory_begin_session(int flag) {
  if (!flag) return 1;
  // The journal holds pages but not the used counts, so a rollback could not undo a reset.
  if (g_psx_render_pass_active) return 0;
  session_reset();
  return 1;
}

int psx_mod_memory_reset_session() {
  if (g_psx_render_pass_active) return 0;
  session_reset();
  return 1;
}

void render_pass_mod_arenas_rollback() {
  while (s_rp_mod_n > 0) {
    const JournalPage& rec = s_rp_mod_log[--s_rp_mod_n];
    std::memcpy(rec.page, rec.bytes, kPage);
    // With its bit cleared, the page is saved afresh by the next pass that stores to it.
    s_rp_mod_bits[rec.bit >> 3] &= uint8_t(~(1u << (rec.bit & 7)));
  }
}

uint64_t render_pass_mod_arenas_hash() {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < mod_memory_used; ++i) h = (h ^ mod_memory[i]) * 0x100000001B3ull;
  for (uint32_t i = 0; i < mod_gpu_dma_memory_used; ++i) h = (h ^ mod_gpu_dma_memory[i]) * 0x100000001B3ull;
  return h;
}

void render_pass_store(uint32_t address, uint32_t value, uint32_t width) {
  // Addresses below 8 MiB physical, plain RAM among them, skip the arena lookup.
  if (address <= 0xBFFFFFFFu && (address & 0x1F800000u) != 0) {
    const uint32_t p = address & 0x1FFFFFFFu;
    uint8_t* arena = nullptr;
    uint32_t bit_base = 0;
    int64_t off = prefix_offset(p, width, kGpuPhysBase, mod_gpu_dma_memory_used);
    if (off >= 0) {
      arena = mod_gpu_dma_memory;
      bit_base = kGpuBitBase;
    } else if ((off = prefix_offset(p, width, kModPhysBase, mod_memory_used)) >= 0) {
      arena = mod_memory;
    }
    if (arena) {
      // A store whose page cannot be saved is dropped, since no rollback could undo it. Bytes go
      // in low first: 0x1234 of width 2 stores 0x34, then 0x12.
      if (journal_range(arena, bit_base, uint32_t(off), width))
        for (uint32_t i = 0; i < width; ++i) arena[off + i] = uint8_t(value >> (8 * i));
      return;
    }
  }
  PsxRenderPassStoreContext ctx{memory_get_ram_ptr(), g_psx_ram_size, memory_get_scratchpad_ptr(),
                                kPsxScratchpadBytes, 0, render_pass_mmio_write};
  if ((memory_get_sr() & kPsxSrIsolateCache) && g_dma_exec_depth <= 0 && g_host_store_depth <= 0) {
    // Makes render_pass_store_to return -1 without touching RAM, so the store is not counted as
    // dropped.
    ctx.cache_isolated = 1;
    if (g_ls_mode == 1) ls_shadow_record_unreplayable();
    // Width 4 is passed unmasked because a shift by 32 would be undefined.
    psx_icache_isc_store(cache_ctrl, address, width >= 4 ? value : value & ((1u << (8 * width)) - 1));
    if ((cache_ctrl & 0x81) == 0x80)
      for (uint32_t i = 0; i < width; ++i) ctx.scratchpad[(address + i) & 0x3FF] = uint8_t(value >> (8 * i));
  }
  const int category = render_pass_store_to(&ctx, address, value, width);
  // Only dropped stores have a category; -1 means handled.
  if (category >= 0 && category < 6) ++g_render_pass_dropped_writes[category];
}

uint32_t psx_mod_memory_snapshot_bytes() { return section_bytes(); }

uint32_t psx_mod_memory_layout_cookie() {
  if (section_bytes() == 0 || uint64_t(mod_memory_used) + mod_gpu_dma_memory_used + 16 > UINT32_MAX) return 0;
  // The multiplier tells the two sizes apart: 1 and 0 bytes give 0x4C4F4591, 0 and 1 give
  // 0x4D4F4403.
  return mod_gpu_dma_memory_used ^ (mod_memory_used * 0x01000193u) ^ 0x4D4F4402u;
}

// The buffer must hold psx_mod_memory_snapshot_bytes() bytes.
void psx_mod_memory_snapshot_write(uint8_t* out) {
  const uint32_t size = section_bytes();
  if (!out || size == 0) return;
  PsxByteWriter w(out, size);
  w.u32(kSectionVersion);
  w.u32(kGpuPhysBase);
  w.u32(mod_memory_used);
  w.u32(mod_gpu_dma_memory_used);
  w.bytes(mod_memory, mod_memory_used);
  w.bytes(mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

int psx_mod_memory_snapshot_validate(const uint8_t* in, uint32_t size) { return section_ok(in, size) ? 1 : 0; }

int psx_mod_memory_snapshot_read(const uint8_t* in, uint32_t size) {
  if (!section_ok(in, size)) return 0;
  // Both prefixes are journalled before the first copy, so a failure leaves the arenas as they
  // were.
  if (g_psx_render_pass_active && (!journal_range(mod_memory, 0, 0, mod_memory_used) ||
                                   !journal_range(mod_gpu_dma_memory, kGpuBitBase, 0, mod_gpu_dma_memory_used)))
    return 0;
  std::memcpy(mod_memory, in + 16, mod_memory_used);
  std::memcpy(mod_gpu_dma_memory, in + 16 + mod_memory_used, mod_gpu_dma_memory_used);
  return 1;
}
