#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "runtime/core/dma.h"
#include "runtime/core/mmio.h"
#include "runtime/core/guest_tty.h"

#include <cstring>

#include "common/byte_cursor.h"
#include "diag/diag_services.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio_drive.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/render_pass_guard.h"
#include "runtime/core/timers.h"

uint32_t mem_ctrl[16];
uint32_t ram_size_reg = 0;
uint32_t cache_ctrl = 0;

uint64_t g_mmio_access_count = 0;
uint64_t g_shadow_mmio_hits = 0;
uint32_t g_shadow_mmio_watch = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;
PsxMmioHeld g_psx_mmio_held = {};
uint64_t g_psx_mmio_gen = 0;
uint64_t g_psx_mmio_held_taken = 0;

static PsxImaskTraceEntry imask_trace[kPsxImaskTraceEntries];
static uint32_t imask_trace_idx = 0;
static uint32_t imask_trace_count = 0;
static uint32_t imask_bit7_set_count = 0;
static uint32_t imask_bit7_clear_count = 0;

constexpr uint32_t kGpuDataPort = 0x1F801810;

namespace {

constexpr uint32_t kScph1001Crc = 0x37157331u;
constexpr uint32_t kShellGp0WriterPc = 0x80050B1Cu;
constexpr uint32_t kModGpuArenaBase = 0x00800000u;

// The SCPH-1001 shell sends GP0 words from a RAM buffer through its own writer; naming the RAM word
// instead of the port lets the GPU tie the words to their packet. Only while the writer is resident
// (its RAM copy still equals the ROM) and only for that BIOS.
uint32_t mmio_gp0_source() {
  if (debug_cpu_ptr == nullptr || g_debug_last_store_pc != kShellGp0WriterPc) return kGpuDataPort;
  if (psx_bios_image.crc32 != kScph1001Crc) return kGpuDataPort;
  uint32_t ram_word = 0, rom_word = 0;
  if (!psx_peek_word(0x80050B1Cu, &ram_word) || !psx_peek_word(0xBFC38B1Cu, &rom_word) || ram_word != rom_word)
    return kGpuDataPort;
  uint32_t source = (debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFFFCu;
  bool in_arena = source >= kModGpuArenaBase && uint64_t(source) + 4 <= uint64_t(kModGpuArenaBase) + mod_gpu_dma_memory_used;
  if (!in_arena) source &= g_psx_ram_mask & 0x7FFFFFu;
  return source;
}

}  // namespace

static inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

// The on-die registers ignore byte enables: a narrow store latches the whole source register,
// shifted to the access's lane, into the addressed word.
static inline uint32_t mmio_lane_shifted(uint32_t a, uint32_t v) { return v << ((a & 3) * 8); }

// A DMA channel's block control takes narrow stores byte by byte; the channels' other registers
// latch like every on-die word.
static inline bool mmio_dma_bcr(uint32_t a) { return (a & 0xC) == 4 && a < 0x1F8010F0u; }

static void mmio_dma_write_narrow(uint32_t a, uint32_t v, uint32_t width_mask) {
  if (mmio_dma_bcr(a))
    dma_write_masked(a & ~3u, mmio_lane_shifted(a, v & width_mask), mmio_lane_shifted(a, width_mask));
  else
    dma_write(a & ~3u, mmio_lane_shifted(a, v));
}

// The serial ports' 16-bit registers take a byte store as the source's halfword shifted to its lane,
// and keep the low halfword of a word store.
static inline uint32_t mmio_sio_half(uint32_t a, uint32_t v) { return (v << ((a & 1) * 8)) & 0xFFFFu; }

// The SPU sits on the 16-bit system bus: a word access is two halfword transactions, low then high,
// and a byte store on an even address latches the source's low halfword (on an odd one nothing does).
static inline uint32_t mmio_spu_read32(uint32_t a) { return (spu_read(a) & 0xFFFFu) | spu_read(a + 2) << 16; }

static inline void mmio_spu_write32(uint32_t a, uint32_t v) {
  spu_write(a, v & 0xFFFFu);
  spu_write(a + 2, v >> 16);
}

// Nothing answers in expansion region 2 (0x1F802000-0x1F803FFF): loads see the bus's pull-ups.
static inline bool mmio_expansion2(uint32_t a) { return a >= 0x1F802000u; }

// The drive sits on an 8-bit bus: a wider access is that many byte accesses, the first in the low
// byte, all at one address unless its delay/size register (1F801018h) sets auto-increment. So a
// halfword load from the data register takes the next two sector bytes.
static uint32_t mmio_cdrom_step() { return (mem_ctrl[(0x1F801018 - 0x1F801000) >> 2] >> 13) & 1; }

static uint32_t mmio_cdrom_read_wide(uint32_t a, uint32_t bytes) {
  const uint32_t step = mmio_cdrom_step();
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= (cdrom_read(mmio_drive_port(a + i * step)) & 0xFFu) << (8 * i);
  return v;
}

static void mmio_cdrom_write_wide(uint32_t a, uint32_t v, uint32_t bytes) {
  const uint32_t step = mmio_cdrom_step();
  for (uint32_t i = 0; i < bytes; ++i) cdrom_write(mmio_drive_port(a + i * step), (v >> (8 * i)) & 0xFFu, 1);
}

// The serial port gets a tick before each I_STAT load, except while a render pass replays code.
static uint32_t mmio_read_istat() {
  if (!g_psx_render_pass_active) sio_tick(0);
  return i_stat;
}

// The drive's status and flag registers read, and its index register written, change no device's
// next event; nor does a word load from the DMA registers, a plain read but for channel 2's control,
// whose polls the GPU list transfer counts. Every other access may.
static bool mmio_keeps_horizon(uint32_t a, uint32_t width, bool store) {
  if (width == 1) return mmio_drive_keeps_horizon(a, store);
  return width == 4 && !store && in(a, 0x1F801080u, 0x1F8010FFu) && a != 0x1F8010A8u;
}

// An I_STAT load or a load from the serial port's status (the pad routine polls both) changes no
// device's next event either, unless the port's step before it counts a pending interrupt down; and
// while no event falls due the tail of the step order raises no line.
static bool mmio_poll_load_keeps_horizon(uint32_t a) {
  const uint32_t w = a & ~3u;
  return (w == 0x1F801070u || w == 0x1F801044u) && !sio_access_counts_irq();
}

[[gnu::always_inline]] static inline bool mmio_load_frame(uint32_t a, uint32_t width) {
  if (g_psx_render_pass_active && !g_psx_render_pass_guard->device_read(a, width)) return false;
  mmio_access_sync(mmio_poll_load_keeps_horizon(a) || mmio_keeps_horizon(a, width, false));
  if (g_psx_store_record_on) [[unlikely]]
    psx_io_record_note(a, width, false, 0);
  return true;
}

[[gnu::always_inline]] static inline void mmio_store_frame(uint32_t a, uint32_t v, uint32_t width) {
  mmio_access_sync(mmio_keeps_horizon(a, width, true));
  mmio_note_store(a, v, width);
}

static uint32_t mmio_decode_read32(uint32_t a) {
  if (in(a, 0x1F801000, 0x1F80103C)) return mem_ctrl[(a - 0x1F801000) >> 2];
  if (in(a, 0x1F801040, 0x1F80105F)) return sio_read(a);
  if (a == 0x1F801060) return ram_size_reg;
  if (a == 0x1F801070) return mmio_read_istat();
  if (a == 0x1F801074) return i_mask;
  if (in(a, 0x1F801080, 0x1F8010FF)) return dma_read(a);
  if (in(a, 0x1F801100, 0x1F80112F)) return timers_read(a);
  if (in(a, 0x1F801800, 0x1F80180F)) return mmio_cdrom_read_wide(a, 4);
  if (a == 0x1F801810) return gpu_read_gpuread();
  if (a == 0x1F801814) return gpu_read_gpustat();
  if (a == 0x1F801820 || a == 0x1F801824) return mdec_read(a);
  if (in(a, 0x1F801C00, 0x1F801FFF)) return mmio_spu_read32(a);
  if (mmio_expansion2(a)) return 0xFFFFFFFFu;
  ++g_io_openbus_reads;
  return 0;
}

static uint32_t mmio_decode_read16(uint32_t a) {
  const uint32_t s = (a & 2) * 8;
  if (in(a, 0x1F801000, 0x1F80103F)) return mem_ctrl[(a - 0x1F801000) >> 2] >> s;
  if (in(a, 0x1F801060, 0x1F801063)) return ram_size_reg >> s;
  if (in(a, 0x1F801040, 0x1F80105F)) return sio_read(a);
  if (in(a, 0x1F801070, 0x1F801072)) return mmio_read_istat() >> s;
  if (in(a, 0x1F801074, 0x1F801076)) return i_mask >> s;
  if (in(a, 0x1F801100, 0x1F80112F)) return timers_read(a);
  if (in(a, 0x1F801080, 0x1F8010FF)) return dma_read(a & ~3u) >> s;
  if (in(a, 0x1F801820, 0x1F801827)) return mdec_read(a & ~3u) >> s;
  if (in(a, 0x1F801C00, 0x1F801FFF)) return spu_read(a);
  if (in(a, 0x1F801800, 0x1F80180F)) return mmio_cdrom_read_wide(a, 2);
  if (mmio_expansion2(a)) return 0xFFFFu;
  ++g_io_openbus_reads;
  return 0;
}

static uint32_t mmio_decode_read8(uint32_t a) {
  const uint32_t s = (a & 3) * 8;
  if (in(a, 0x1F801000, 0x1F80103F)) return mem_ctrl[(a - 0x1F801000) >> 2] >> s;
  if (in(a, 0x1F801060, 0x1F801063)) return ram_size_reg >> s;
  if (in(a, 0x1F801070, 0x1F801073)) return mmio_read_istat() >> s;
  if (in(a, 0x1F801074, 0x1F801077)) return i_mask >> s;
  if (in(a, 0x1F801040, 0x1F80104F)) return sio_read(a & ~3u);  // low byte, unshifted
  if (in(a, 0x1F801080, 0x1F8010FF)) return dma_read(a & ~3u) >> s;
  if (in(a, 0x1F801820, 0x1F801827)) return mdec_read(a & ~3u) >> s;
  if (mmio_expansion2(a)) return 0xFFu;
  ++g_io_openbus_reads;
  return 0;
}

bool psx_io_load_repeats(uint32_t p, uint32_t width) {
  if (p >= 0x1F801070u && p < 0x1F801078u) return p >= 0x1F801074u || !sio_access_counts_irq();
  if (p >= 0x1F801044u && p < 0x1F801048u) return sio_stat_load_repeats() != 0;
  if (p >= 0x1F801080u && p < 0x1F801100u) return width == 4 && p != 0x1F8010A8u;
  if (p >= 0x1F801800u && p < 0x1F801804u) return width == 1 && cdrom_access_repeats(p, 0, 0);
  return false;
}

// A load's answer held when it repeats (asked before the load, which may note what it saw).
[[gnu::always_inline]] static inline uint32_t mmio_held_kept(uint32_t a, uint32_t width, bool repeats, uint32_t v) {
  if (repeats) psx_mmio_held_keep(a, width, v);
  return v;
}

uint32_t mmio_read32(uint32_t a) {
  uint32_t held;
  if (psx_mmio_held_load(a, 4, &held)) return held;
  const bool repeats = psx_io_load_repeats(a, 4);
  if (!mmio_load_frame(a, 4)) return 0;
  // I_STAT first: the pad routine polls it thousands of times per VBlank.
  return mmio_held_kept(a, 4, repeats,
                        mmio_note_load(a, a == 0x1F801070u ? mmio_read_istat() : mmio_decode_read32(a), 4));
}

uint32_t mmio_read16(uint32_t a) {
  uint32_t held;
  if (psx_mmio_held_load(a, 2, &held)) return held;
  const bool repeats = psx_io_load_repeats(a, 2);
  if (!mmio_load_frame(a, 2)) return 0;
  return mmio_held_kept(a, 2, repeats, mmio_note_load(a, mmio_decode_read16(a) & 0xFFFF, 2));
}

[[gnu::noinline]] static uint32_t mmio_read8_other(uint32_t a) {
  uint32_t held;
  if (psx_mmio_held_load(a, 1, &held)) return held;
  const bool repeats = psx_io_load_repeats(a, 1);
  if (!mmio_load_frame(a, 1)) return 0;
  return mmio_held_kept(a, 1, repeats, mmio_note_load(a, mmio_decode_read8(a) & 0xFF, 1));
}

// The drive's registers first: a CD driver polls them a byte at a time.
uint32_t mmio_read8(uint32_t a) {
  if (!mmio_drive_byte(a)) return mmio_read8_other(a);
  return mmio_drive_read8(a);
}

void mmio_write32(uint32_t a, uint32_t v) {
  mmio_store_frame(a, v, 4);
  if (in(a, 0x1F801000, 0x1F80103C)) {
    mem_ctrl[(a - 0x1F801000) >> 2] = v;
  } else if (in(a, 0x1F801040, 0x1F80105F)) {
    sio_write(a, v);
  } else if (a == 0x1F801060) {
    ram_size_reg = v;
  } else if (a == 0x1F801070) {
    interrupt_ack_status_masked(v, 0xFFFFFFFFu);
  } else if (a == 0x1F801074) {
    interrupt_write_mask_masked(v, 0xFFFFFFFFu, 32);
  } else if (in(a, 0x1F801080, 0x1F8010FF)) {
    dma_write(a, v);
  } else if (in(a, 0x1F801100, 0x1F80112F)) {
    timers_write(a, v);
  } else if (in(a, 0x1F801800, 0x1F80180F)) {
    mmio_cdrom_write_wide(a, v, 4);
  } else if (a == kGpuDataPort) {
    gpu_set_gp0_source(mmio_gp0_source());
    gpu_write_gp0(v);
  } else if (a == 0x1F801814) {
    gpu_write_gp1(v);
  } else if (a == 0x1F801820 || a == 0x1F801824) {
    mdec_write(a, v);
  } else if (in(a, 0x1F801C00, 0x1F801FFF)) {
    mmio_spu_write32(a, v);
  } else if (!mmio_expansion2(a)) {
    ++g_io_openbus_writes;
  }
}

// A byte or halfword store (W 1 or 2), v its whole source register. The on-die registers (memory
// control, RAM size, interrupt controller, DMA, timers, MDEC) latch the whole shifted source: nothing
// of the register is read or kept.
template <unsigned W>
static inline void mmio_write_narrow(uint32_t a, uint32_t v) {
  constexpr uint32_t kWidthMask = W == 2 ? 0xFFFFu : 0xFFu;
  mmio_store_frame(a, v & kWidthMask, W);
  const uint32_t word = a & ~3u, shifted = mmio_lane_shifted(a, v);
  if (in(a, 0x1F801000, 0x1F80103F)) {
    mem_ctrl[(a - 0x1F801000) >> 2] = shifted;
  } else if (in(a, 0x1F801060, 0x1F801063)) {
    ram_size_reg = shifted;
  } else if (in(a, 0x1F801040, 0x1F80105F)) {
    sio_write(a & ~1u, mmio_sio_half(a, v));
  } else if (in(a, 0x1F801070, 0x1F801073)) {
    interrupt_ack_status_masked(shifted, 0xFFFFFFFFu);
  } else if (in(a, 0x1F801074, 0x1F801077)) {
    interrupt_write_mask_masked(shifted, 0xFFFFFFFFu, W * 8);
  } else if (in(a, 0x1F801100, 0x1F80112F)) {
    timers_write(word, shifted);
  } else if (in(a, 0x1F801080, 0x1F8010FF)) {
    mmio_dma_write_narrow(a, v, kWidthMask);
  } else if (in(a, 0x1F801820, 0x1F801827)) {
    mdec_write(word, shifted);
  } else if (in(a, 0x1F801C00, 0x1F801FFF)) {
    if (!(a & 1)) spu_write(a, v & 0xFFFF);
  } else if (W == 2 && in(a, 0x1F801800, 0x1F80180F)) {
    mmio_cdrom_write_wide(a, v & 0xFFFF, 2);
  } else if (W == 1 && a == 0x1F802023) {
    psx_guest_tty_putchar(static_cast<int>(v & 0xFF));  // the console port's transmit register
  } else if (!mmio_expansion2(a)) {
    ++g_io_openbus_writes;
  }
}

void mmio_write16(uint32_t a, uint32_t v) { mmio_write_narrow<2>(a, v); }

// The drive first, as in the byte load, the rest out of line.
[[gnu::noinline]] static void mmio_write8_other(uint32_t a, uint32_t v) { mmio_write_narrow<1>(a, v); }

void mmio_write8(uint32_t a, uint32_t v) {
  if (!mmio_drive_byte(a)) return mmio_write8_other(a, v);
  mmio_drive_write8(a, v & 0xFF);
}

void render_pass_mmio_write(uint32_t a, uint32_t v, uint32_t width) {
  if (width == 4)
    mmio_write32(a, v);
  else if (width == 2)
    mmio_write16(a, v);
  else
    mmio_write8(a, v);
}

void interrupt_ack_status_masked(uint32_t lane_value, uint32_t lane_mask) {
  const uint32_t old = i_stat;
  i_stat = old & ~(~lane_value & lane_mask & kPsxIrqLineMask);
  if ((old & 1) && !(i_stat & 1)) ++g_vblank_ack_count;
  psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(uint32_t lane_value, uint32_t lane_mask, uint32_t width_bits) {
  const uint32_t old = i_mask;
  const uint32_t now = (((lane_value ^ old) & lane_mask) ^ old) & kPsxIrqLineMask;
  i_mask = now;

  const bool on = !(old & 0x80) && (now & 0x80);
  const bool off = (old & 0x80) && !(now & 0x80);
  PsxImaskTraceEntry& e = imask_trace[imask_trace_idx];
  e.old_mask = old;
  e.new_mask = now;
  e.func_addr = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.width_bits = static_cast<uint8_t>(width_bits);
  e.bit7_on = on;
  e.bit7_off = off;
  e.in_exception = psx_get_in_exception() ? 1 : 0;
  if (on) ++imask_bit7_set_count;
  if (off) ++imask_bit7_clear_count;
  ++imask_trace_count;
  imask_trace_idx = (imask_trace_idx + 1) % kPsxImaskTraceEntries;

  sio_card_handoff_on_imask(old, now);
  psx_irq_refresh_cause_ip2();
}

static bool s_mmio_held_on = true;

void psx_mmio_held_forget() { g_psx_mmio_held = {}; }

void psx_mmio_held_set_switch(int on) {
  s_mmio_held_on = on != 0;
  psx_mmio_held_forget();
}

// The drive's index and whether its store repeats change only where the answers' generation moves too
// (a store through the bus, a trace turned on, a restore) or with the tray model, whose index never does.
static uint32_t held_drive_index() {
  const int i = cdrom_index_repeats();
  return i < 0 ? 4u : static_cast<uint32_t>(i);
}

void psx_mmio_held_keep(uint32_t p, uint32_t width, uint32_t value) {
  PsxMmioHeld& h = g_psx_mmio_held;
  const uint64_t before = s_mmio_held_on ? psx_cycles_counts_before() : 0;
  if (before == 0 || psx_mmio_held_refused() || source_gpu_runtime_active()) {
    if (h.before != 0) psx_mmio_held_forget();
    return;
  }
  // The access itself raised the generation once: anything more came between.
  if (h.gen + 1 != g_psx_mmio_gen) {
    for (PsxMmioHeldSlot& s : h.slot) s = {};
    h.next = 0;
  }
  h.gen = g_psx_mmio_gen;
  h.before = before;
  h.index = held_drive_index();
  const uint32_t key = psx_mmio_held_key(p, width);
  for (PsxMmioHeldSlot& s : h.slot)
    if (s.key == key) {
      s.value = value;
      return;
    }
  h.slot[h.next] = {key, value};
  h.next = (h.next + 1) % kPsxMmioHeldSlots;
}

int psx_mmio_held_index_store(uint32_t v, uint32_t batch, uint32_t sr) {
  if (!psx_mmio_held_index_store_takes(v, sr) || !psx_mmio_held_stand(psx_cycle_count + batch)) return 0;
  // What memory_store_raw notes of a store outside RAM.
  ++g_guest_store_count;
  if (g_psx_track_last_store) g_guest_last_store_addr = 0xFFFFFFFFu;
  g_psx_cyc_batch = batch;  // the caller's held batch, committed as a held load commits it
  psx_mmio_held_access();
  return 1;
}

void psx_mmio_held_keep_store() {
  PsxMmioHeld& h = g_psx_mmio_held;
  if (h.before == 0) return;
  const uint64_t before = psx_cycles_counts_before();
  if (h.gen + 1 != g_psx_mmio_gen || before == 0 || psx_mmio_held_refused()) {
    psx_mmio_held_forget();
    return;
  }
  h.gen = g_psx_mmio_gen;
  h.before = before;
  h.index = held_drive_index();
}

void memory_control_reset() {
  std::memset(mem_ctrl, 0, sizeof mem_ctrl);
  ram_size_reg = 0;
}

uint32_t memory_control_snapshot_bytes() { return kMemoryControlSnapshotBytes; }

void memory_control_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  PsxByteWriter w(buffer, kMemoryControlSnapshotBytes);
  for (uint32_t v : mem_ctrl) w.u32(v);
  w.u32(ram_size_reg);
  w.u32(cache_ctrl);
}

int memory_control_snapshot_read(const uint8_t* buffer, uint32_t size) {
  if (!buffer || size != kMemoryControlSnapshotBytes) return 0;
  PsxByteReader r(buffer, size);
  for (uint32_t& v : mem_ctrl) v = r.u32();
  ram_size_reg = r.u32();
  cache_ctrl = r.u32();
  return 1;
}

uint32_t memory_get_imask_bit7_set_count() { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count() { return imask_bit7_clear_count; }

const PsxImaskTraceEntry* memory_get_imask_trace(uint32_t* index_out, uint32_t* count_out) {
  if (index_out) *index_out = imask_trace_idx;
  if (count_out) *count_out = imask_trace_count;
  return imask_trace;
}
