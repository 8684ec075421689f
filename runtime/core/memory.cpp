#include "runtime/core/memory.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "common/prefault.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "diag/guest_trace.h"
#include "diag/parity_trace.h"
#include "gpu/source_gpu_runtime.h"
#include "render/wide/pgxp.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/mmio.h"
#include "runtime/core/mmio_drive.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/ram_store_plain.h"
#include "runtime/core/store_filters.h"
#include "runtime/core/store_record.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"

static_assert(std::endian::native == std::endian::little, "guest memory is stored little-endian");

uint32_t g_psx_ram_size = kPsxRam2Mib;
uint32_t g_psx_ram_mask = kPsxRam2Mib - 1;

int32_t g_dma_exec_depth = 0;
int32_t g_host_store_depth = 0;
int32_t g_ls_mode = 0;
int32_t g_ls_suppress_record = 0;
int32_t g_ds_recording = 0;
void (*g_overlay_flush_pending_cycles)() = nullptr;
int32_t g_psx_track_last_store = 0;

uint64_t g_guest_store_count = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint32_t g_guest_last_store_addr = 0;
uint32_t g_guest_last_store_val = 0;

alignas(64) uint8_t mod_memory[kPsxModMemoryBytes];
alignas(64) uint8_t mod_gpu_dma_memory[kPsxModGpuDmaMemoryBytes];
uint32_t mod_memory_used = 0;
uint32_t mod_gpu_dma_memory_used = 0;

alignas(64) static uint8_t ram[kPsxRamStorageBytes];
alignas(64) static uint8_t scratchpad[kPsxScratchpadBytes];
alignas(64) static uint8_t bios_rom[kPsxBiosBytes];
static uint32_t s_bios_checksum = 0;
static uint8_t s_ram_8mb_requested = 0;
static uint32_t* sr_ptr = nullptr;
static uint8_t s_ls_op_active = 0;
static uint8_t s_low_ram_old[16];
static uint8_t s_low_ram_at_entry[16];
static uint8_t s_low_ram_at_entry_valid = 0;
static uint8_t s_low_ram_view_old = 0;

constexpr uint32_t kKseg2 = 0xC0000000;
constexpr uint32_t kRamRegionBits = 0x1F800000;  // zero for physical 0x00000000-0x007FFFFF
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
constexpr uint32_t kModGpuDmaBase = 0x00800000;
constexpr uint32_t kModMemoryBase = 0x1F000000;
constexpr uint32_t kModMemoryEnd = 0x1F100000;
constexpr uint32_t kExpansion1End = 0x1F800000;
constexpr uint32_t kScratchpadBase = 0x1F800000;
constexpr uint32_t kScratchpadEnd = 0x1F800400;
constexpr uint32_t kIoBase = 0x1F801000;
constexpr uint32_t kIoEnd = 0x1F804000;
constexpr uint32_t kExpansion3Base = 0x1FA00000;
constexpr uint32_t kBiosBase = 0x1FC00000;
constexpr uint32_t kBiosEnd = 0x1FC80000;

template <unsigned W>
static inline uint32_t mem_get(const uint8_t* p) {
  if constexpr (W == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else if constexpr (W == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    return *p;
  }
}

template <unsigned W>
static inline void mem_put(uint8_t* p, uint32_t v) {
  if constexpr (W == 4) {
    std::memcpy(p, &v, 4);
  } else if constexpr (W == 2) {
    const uint16_t h = static_cast<uint16_t>(v);
    std::memcpy(p, &h, 2);
  } else {
    *p = static_cast<uint8_t>(v);
  }
}

template <unsigned W>
static constexpr uint32_t width_ones() {
  return W == 4 ? 0xFFFFFFFFu : W == 2 ? 0xFFFFu : 0xFFu;
}

static inline bool memory_store_is_cpu() { return g_dma_exec_depth <= 0 && g_host_store_depth <= 0; }

template <unsigned W>
static inline bool memory_ram_store_filtered(uint32_t p) {
  return psx_ram_store_filtered<W>(p, g_debug_last_store_pc);
}

static inline bool memory_store_hooks_live() {
  return g_overlay_flush_pending_cycles != nullptr ||
         (static_cast<int32_t>(g_psx_render_pass_active) | g_ls_mode | g_ds_recording | g_psx_track_last_store |
          g_psx_store_record_on | g_parity_trace_armed | g_card_data_writes_armed |
          static_cast<int32_t>(g_guest_trace_on)) != 0 ||
         !memory_store_is_cpu() || (sr_ptr != nullptr && (*sr_ptr & kPsxSrIsolateCache) != 0);
}

bool psx_store_hooks_live() { return memory_store_hooks_live(); }

// Physical address P of a non-KSEG2 guest address, RAM mirrors folded.
static inline uint32_t memory_fold(uint32_t a) {
  uint32_t p = a & kPhysMask;
  if ((a & kRamRegionBits) == 0) p &= g_psx_ram_mask;
  return p;
}

// Everything but RAM and KSEG2, physical address P; the I/O registers first, as in the store.
template <unsigned W>
static uint32_t memory_load_slow(uint32_t p) {
  if (p >= kIoBase && p < kIoEnd) {
    if constexpr (W == 4) return mmio_read32(p);
    if constexpr (W == 2) return mmio_read16(p);
    return mmio_read8(p);
  }
  if (p >= kModGpuDmaBase && p < kModMemoryBase) {
    const uint32_t off = p - kModGpuDmaBase;
    if (off < kPsxModGpuDmaMemoryBytes && uint64_t(off) + W <= mod_gpu_dma_memory_used)
      return mem_get<W>(mod_gpu_dma_memory + off);
    return 0;
  }
  if (p >= kModMemoryBase && p < kExpansion1End) {
    const uint32_t off = p - kModMemoryBase;
    if (p < kModMemoryEnd && uint64_t(off) + W <= mod_memory_used) return mem_get<W>(mod_memory + off);
    return source_gpu_runtime_active() ? 0u : width_ones<W>();
  }
  if (p >= kScratchpadBase && p < kScratchpadEnd) return mem_get<W>(scratchpad + (p - kScratchpadBase));
  if (p >= kBiosBase && p < kBiosEnd) return mem_get<W>(bios_rom + (p - kBiosBase));
  if (p >= kExpansion3Base && p < kBiosBase) return width_ones<W>();  // nothing drives the bus
  return 0;
}

template <unsigned W>
static inline uint32_t memory_load_decode(uint32_t a) {
  if (a >= kKseg2) [[unlikely]] {
    if (W == 4 && a == kPsxCacheCtrlAddress) return cache_ctrl;
    ++g_kseg2_ignored_reads;
    return 0;
  }
  if ((a & kRamRegionBits) == 0) [[likely]] {
    const uint32_t p = a & g_psx_ram_mask;
    const uint32_t v = mem_get<W>(ram + p);
    if (W == 4 && g_ram_read_watch_active) [[unlikely]]
      machine_debug().ram_read_watch(p, v);
    return v;
  }
  return memory_load_slow<W>(a & kPhysMask);
}

template <unsigned W>
static uint32_t memory_load_hooked(uint32_t a) {
  if (g_ls_mode == 2) return ls_read_hook(a, W, 0);
  if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) ds_note_read(a, W);
  if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0) {
    s_ls_op_active = 1;
    const uint32_t v = memory_load_decode<W>(a);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) ls_read_hook(a, W, v);
    return v;
  }
  return memory_load_decode<W>(a);
}

template <unsigned W>
static inline uint32_t memory_guest_load(uint32_t a) {
  if ((g_ls_mode | g_ds_recording) != 0) [[unlikely]]
    return memory_load_hooked<W>(a);
  return memory_load_decode<W>(a);
}

// The RAM store's traces, out of line and tested as one word: while none is armed the store keeps
// its few registers.
template <unsigned W>
[[gnu::noinline, gnu::cold]] static void memory_ram_store_traces(uint32_t p, uint32_t v) {
  if (g_guest_trace_on & kGuestTraceRamWrites) guest_trace_ram_write(p, mem_get<W>(ram + p), v & width_ones<W>(), W);
  if (g_parity_trace_armed) {
    const uint32_t pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc != 0) ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(p, W, pc);
  }
  if (g_card_data_writes_armed) card_data_writes_check(p, v & width_ones<W>(), W);
}

// The side effects every RAM store owes the rest of the runtime, in their fixed order; the bytes
// land at step 7 so that trackers see the old contents first.
template <unsigned W>
[[gnu::always_inline]] static inline void memory_ram_store(uint32_t p, uint32_t v) {
  if constexpr (W == 4) {
    // The filters only ever concern bytes 0-15 or the memory-card event writer.
    if (memory_ram_store_filtered<W>(p) && memory_store_filter_drops(p, v)) return;
    if (p == kPsxWatchedWord) memory_watched_word_note(p, v);
  }
  const uint32_t traces = static_cast<uint32_t>(g_parity_trace_armed | g_card_data_writes_armed);
  if ((traces | (g_guest_trace_on & kGuestTraceRamWrites)) != 0) [[unlikely]] memory_ram_store_traces<W>(p, v);
  if (p < kPsxKernelPagesEnd) [[unlikely]] {
    if (p < g_psx_ram_size) dirty_ram_note_kernel_store(p);
    psx_kernel_bless_note_store(p);
  }
  if ((p & (W - 1)) != 0 || !dirty_ram_code_store_quiet(p)) dirty_ram_note_code_store(p, W, v);
  if (!memory_store_is_cpu()) pgxp_invalidate_word(p);
  mem_put<W>(ram + p, v);
  if (p < kPsxLowRamCopyEnd) [[unlikely]] {
    for (uint32_t i = 0; i < W && p + i < kPsxLowRamCopyEnd; ++i) s_low_ram_old[p + i] = ram[p + i];
  }
}

// A CPU store that owes nothing but the bytes and the counter; what memory_guest_store then does, in
// its order. False: nothing done.
template <unsigned W>
[[gnu::always_inline]] static inline bool memory_ram_store_plain(uint32_t a, uint32_t v) {
  const uint32_t p = psx_ram_store_plain_offset<W>(a);
  return p != ~0u && !memory_store_hooks_live() && psx_ram_store_plain_unhooked<W>(ram, p, v, g_debug_last_store_pc);
}

// Cache-isolated CPU stores reach only the instruction cache (and the scratchpad in its test mode).
template <unsigned W>
static void memory_isolated_store(uint32_t a, uint32_t v) {
  v &= width_ones<W>();
  if (g_ls_mode == 1) ls_shadow_record_unreplayable();
  psx_icache_isc_store(cache_ctrl, a, v);
  if ((cache_ctrl & 0x81) == 0x80) {
    for (uint32_t i = 0; i < W; ++i) scratchpad[(a + i) & 0x3FF] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Outside RAM and I/O; the ranges are disjoint.
template <unsigned W>
static void memory_store_slow(uint32_t p, uint32_t v) {
  if (p >= kModGpuDmaBase && p < kModMemoryBase) {
    const uint32_t off = p - kModGpuDmaBase;
    if (off < kPsxModGpuDmaMemoryBytes && uint64_t(off) + W <= mod_gpu_dma_memory_used)
      mem_put<W>(mod_gpu_dma_memory + off, v);
    return;
  }
  if (p >= kModMemoryBase && p < kExpansion1End) {
    const uint32_t off = p - kModMemoryBase;
    if (p < kModMemoryEnd && uint64_t(off) + W <= mod_memory_used) mem_put<W>(mod_memory + off, v);
    return;
  }
  if (p >= kScratchpadBase && p < kScratchpadEnd) {
    if (!memory_store_is_cpu()) pgxp_invalidate_word(p);
    mem_put<W>(scratchpad + (p - kScratchpadBase), v);
    return;
  }
}

template <unsigned W>
[[gnu::always_inline]] static inline void memory_store_raw(uint32_t a, uint32_t v) {
  ++g_guest_store_count;
  if (g_psx_store_record_on) [[unlikely]]
    psx_store_record_note(a, W, memory_store_is_cpu());
  if (g_psx_track_last_store) [[unlikely]] {
    if (W == 4) {
      g_guest_last_store_addr = a;
      g_guest_last_store_val = v;
    } else {
      g_guest_last_store_addr = 0xFFFFFFFFu;
    }
  }
  if (sr_ptr && (*sr_ptr & kPsxSrIsolateCache) && memory_store_is_cpu()) [[unlikely]] {
    memory_isolated_store<W>(a, v);
    return;
  }
  if (a >= kKseg2) [[unlikely]] {
    if (W == 4 && a == kPsxCacheCtrlAddress)
      cache_ctrl = v;
    else
      ++g_kseg2_ignored_writes;
    return;
  }
  if ((a & kRamRegionBits) == 0) [[likely]] {
    memory_ram_store<W>(a & g_psx_ram_mask, v);
    return;
  }
  // The I/O registers before the other regions, in line: device polls are the common case here.
  const uint32_t p = a & kPhysMask;
  if (p - kIoBase < kIoEnd - kIoBase) {
    if constexpr (W == 4) mmio_write32(p, v);
    if constexpr (W == 2) mmio_write16(p, v);
    if constexpr (W == 1) {
      if (mmio_drive_byte(p))
        mmio_drive_write8(p, v & 0xFF);
      else
        mmio_write8(p, v);
    }
    return;
  }
  memory_store_slow<W>(p, v);
}

template <unsigned W>
static void memory_store_hooked(uint32_t a, uint32_t v) {
  if (g_psx_render_pass_active) {
    render_pass_store(a, v, W);
    return;
  }
  // Lockstep compares what reaches memory, whatever the store's source held beyond its width.
  if (g_ls_mode == 2) {
    ls_write_hook(a, W, v & width_ones<W>());
    return;
  }
  if (g_ds_recording) {
    if (g_dma_exec_depth <= 0) {
      if (!psx_get_in_exception()) ds_note_write(a, W);
      if (g_ls_mode != 1) {
        memory_store_raw<W>(a, v);
        return;
      }
    } else {
      ds_note_dma_write(a, W);
    }
  }
  if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0) {
    if (!psx_get_in_exception()) ls_write_hook(a, W, v & width_ones<W>());
    s_ls_op_active = 1;
    memory_store_raw<W>(a, v);
    s_ls_op_active = 0;
    return;
  }
  memory_store_raw<W>(a, v);
}

template <unsigned W>
static inline void memory_guest_store(uint32_t a, uint32_t v) {
  if (memory_ram_store_plain<W>(a, v)) return;
  // A running shard commits its pending cycles first, so devices see the store at its guest cycle.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if ((static_cast<int32_t>(g_psx_render_pass_active) | g_ls_mode | g_ds_recording) != 0) [[unlikely]] {
    memory_store_hooked<W>(a, v);
    return;
  }
  memory_store_raw<W>(a, v);
}

template <unsigned W>
static void memory_host_store(uint32_t a, uint32_t v) {
  ++g_host_store_depth;
  memory_guest_store<W>(a, v);
  --g_host_store_depth;
}

uint32_t psx_read_word(uint32_t a) { return memory_guest_load<4>(a); }
uint32_t psx_read_half(uint32_t a) { return memory_guest_load<2>(a); }
uint32_t psx_read_byte(uint32_t a) { return memory_guest_load<1>(a); }
void psx_write_word(uint32_t a, uint32_t v) { memory_guest_store<4>(a, v); }
void psx_write_half(uint32_t a, uint32_t v) { memory_guest_store<2>(a, v); }
void psx_write_byte(uint32_t a, uint32_t v) { memory_guest_store<1>(a, v); }

uint32_t psx_guest_read_word(uint32_t a) { return memory_guest_load<4>(a); }
uint32_t psx_guest_read_half(uint32_t a) { return memory_guest_load<2>(a); }
uint32_t psx_guest_read_byte(uint32_t a) { return memory_guest_load<1>(a); }

int psx_write_word_plain(uint32_t a, uint32_t v) { return memory_ram_store_plain<4>(a, v) ? 1 : 0; }
int psx_write_half_plain(uint32_t a, uint32_t v) { return memory_ram_store_plain<2>(a, v) ? 1 : 0; }
int psx_write_byte_plain(uint32_t a, uint32_t v) { return memory_ram_store_plain<1>(a, v) ? 1 : 0; }

void psx_host_write_word(uint32_t a, uint32_t v) { memory_host_store<4>(a, v); }
void psx_host_write_half(uint32_t a, uint32_t v) { memory_host_store<2>(a, v); }
void psx_host_write_byte(uint32_t a, uint32_t v) { memory_host_store<1>(a, v); }

void psx_write_word_raw(uint32_t a, uint32_t v) { memory_store_raw<4>(a, v); }
void psx_write_half_raw(uint32_t a, uint32_t v) { memory_store_raw<2>(a, v); }
void psx_write_byte_raw(uint32_t a, uint32_t v) { memory_store_raw<1>(a, v); }

uint32_t psx_read_half_raw(uint32_t a) {
  const uint32_t p = memory_fold(a);
  return (a & kRamRegionBits) == 0 ? mem_get<2>(ram + p) : memory_load_slow<2>(p);
}

uint32_t psx_read_byte_raw(uint32_t a) {
  const uint32_t p = memory_fold(a);
  return (a & kRamRegionBits) == 0 ? mem_get<1>(ram + p) : memory_load_slow<1>(p);
}

uint32_t psx_peek_word_untraced(uint32_t a) { return memory_load_decode<4>(a); }

int psx_peek_word(uint32_t a, uint32_t* out) {
  if (a >= kKseg2 || (a & 3) != 0) return 0;
  const uint32_t p = memory_fold(a);
  const uint8_t* src = nullptr;
  if ((a & kRamRegionBits) == 0) {
    if (uint64_t(p) + 4 <= g_psx_ram_size) src = ram + p;
  } else if (p >= kScratchpadBase && p <= kScratchpadBase + 0x3FC) {
    src = scratchpad + (p - kScratchpadBase);
  } else if (p >= kBiosBase && p <= kBiosBase + 0x7FFFC) {
    src = bios_rom + (p - kBiosBase);
  }
  if (!src) return 0;
  if (out) *out = mem_get<4>(src);
  return 1;
}

int memory_peek_instruction_word(uint32_t a, uint32_t* out) {
  if (!out || (a & 3) != 0 || a >= kKseg2) return 0;
  const uint32_t p = a & kPhysMask;
  if (p < g_psx_ram_size) {
    *out = mem_get<4>(ram + p);
    return 1;
  }
  if (p >= kBiosBase && p < kBiosEnd) {
    *out = mem_get<4>(bios_rom + (p - kBiosBase));
    return 1;
  }
  return 0;
}

uint8_t* memory_get_ram_ptr() { return ram; }
uint8_t* memory_get_scratchpad_ptr() { return scratchpad; }
uint32_t memory_get_ram_bytes() { return g_psx_ram_size; }
int psx_ram_8mb_active() { return g_psx_ram_size > kPsxRam2Mib; }

int psx_mod_set_main_ram_8mb(int on) {
  s_ram_8mb_requested = on ? 1 : 0;
  return 1;
}

void psx_ram_reset_size_request() { s_ram_8mb_requested = 0; }

void psx_ram_apply_size_request() {
  g_psx_ram_size = s_ram_8mb_requested ? kPsxRam8Mib : kPsxRam2Mib;
  g_psx_ram_mask = g_psx_ram_size - 1;
}

void memory_set_sr_ptr(uint32_t* sr) { sr_ptr = sr; }
uint32_t memory_get_sr() { return sr_ptr ? *sr_ptr : 0; }
uint32_t memory_get_bios_checksum() { return s_bios_checksum; }
const uint8_t* memory_low_ram_store_copy() { return s_low_ram_old; }

void memory_note_game_entry() {
  std::memcpy(s_low_ram_at_entry, ram, sizeof s_low_ram_at_entry);
  s_low_ram_at_entry_valid = 1;
  if (!source_gpu_runtime_active()) std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
}

void memory_set_low_ram_view_old(int flag) { s_low_ram_view_old = flag ? 1 : 0; }
const uint8_t* memory_low_ram_view() { return s_low_ram_view_old ? s_low_ram_old : ram; }

int memory_low_ram_at_entry(uint8_t out[16]) {
  if (!s_low_ram_at_entry_valid) return 0;
  std::memcpy(out, s_low_ram_at_entry, sizeof s_low_ram_at_entry);
  return 1;
}

void memory_zero_low_ram() {
  std::memset(ram, 0, kPsxLowRamCopyEnd);
  std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
}

void memory_init(const char* bios_path, const uint8_t* bios_image) {
  psx_ram_apply_size_request();
  // RAM in static storage is zero until the first boot writes it: the first clear would only fault
  // in every page, including those the guest never touches.
  static bool s_ram_written = false;
  if (s_ram_written) std::memset(ram, 0, sizeof ram);
  s_ram_written = true;
  psx_icache_attach_ram(ram, g_psx_ram_size);
  std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
  s_low_ram_at_entry_valid = 0;
  memory_control_reset();
  std::memset(scratchpad, 0, sizeof scratchpad);
  i_stat = 0;
  i_mask = 0;
  psx_mmio_held_forget();
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();

  psx::prefault_for_write(bios_rom, sizeof bios_rom);
  size_t got = sizeof bios_rom;
  if (bios_image) {
    std::memcpy(bios_rom, bios_image, sizeof bios_rom);
  } else {
    std::FILE* f = std::fopen(bios_path, "rb");
    if (!f) psx_fatal_haltf("cannot HomeBIOS file: %s", bios_path);
    got = std::fread(bios_rom, 1, sizeof bios_rom, f);
    std::fclose(f);
  }
  // A longer file is accepted; only its first 512 KiB are the ROM.
  if (got != sizeof bios_rom) psx_fatal_haltf("BIOS file %s is %zu bytes (expected %d)", bios_path, got, int(kPsxBiosBytes));
  uint32_t sum = 0;
  for (uint32_t off = 0; off < kPsxBiosBytes; off += 4) sum += mem_get<4>(bios_rom + off);
  s_bios_checksum = sum;
}
