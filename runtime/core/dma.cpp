/*
 * Models the console's seven DMA channels: their registers, the start of a transfer, its progress
 * over time and its completion interrupt. A CHCR write that sets the busy bit leads to
 * try_execute, which either moves the data at once and holds back the completion, or arms a job
 * that dma_advance steps as cycles pass. Both ways end in complete_transfer, which drops the busy
 * bit and may latch a DICR flag and raise interrupt 3. The state sits in g_dma, shared with the
 * MDEC, CD-ROM, linked-list and row-machine code. dma_source_mode selects a second set of rules
 * for register writes, starts and flags. The distance functions tell the scheduler how long it may
 * wait, so they have to agree with what dma_advance_busy does.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ring_clear.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "runtime/core/dma.h"
#include "runtime/core/dma_internal.h"
#include "runtime/core/dma_media_jobs.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/overlay_capture.h"

DmaCore g_dma;

// Context of the transfer being worked on, filled by dma_set_context; channel -1 means that no
// transfer is being served.
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cpu_read_wait = 0;

static DmaTraceEntry dma_trace[kDmaTraceEntries];
// Counts records since the last clear and is not wrapped itself; the slot is this value modulo
// kDmaTraceEntries, so a reader can tell how much of the ring is filled.
static uint64_t dma_trace_seq = 0;

// ---- Helpers -------------------------------------------------------------------------------------

uint32_t dma_dicr_output(uint32_t dicr) {
  // The channel enable bits are not looked at here, because complete_transfer tests them before it
  // latches a flag in bits 24 to 30.
  return ((dicr & kDicrForce) || ((dicr & kDicrMaster) && (dicr & 0x7F000000u))) ? 1u : 0u;
}

// Bit 31 is worked out at each read; dma_set_dicr_checked strips it from the stored value, so the
// OR cannot pick up a stale one.
static uint32_t dma_dicr_derived() { return g_dma.dicr | dma_dicr_output(g_dma.dicr) << 31; }

bool dma_source_mode() {
  // One model flag is enough to put every channel's register writes under the source rules, not
  // only the channel that the flag belongs to.
  return (g_dma.gpu_upload_source_model | g_dma.gpu_ll_source_model | g_dma.cd_source_model | g_dma.otc_source_model |
          g_dma.dsm_spu_model) != 0 ||
         mdec_source_active();
}

void dma_set_dicr_checked(uint32_t new_dicr) {
  // The interrupt follows the rising edge of the output bit. If channel 2's flag is still pending
  // when channel 6 completes, the output was already 1 and no second interrupt is raised.
  const uint32_t before = dma_dicr_output(g_dma.dicr);
  g_dma.dicr = new_dicr & 0x7FFFFFFFu;
  if (!before && dma_dicr_output(g_dma.dicr)) psx_irq_raise(3, static_cast<int>((g_dma.dicr >> 24) & 0x7F));
}

// Drops the byte bits and folds the address into RAM: with a 2 MiB mask, 0x00801236 becomes
// 0x00001234.
uint32_t dma_ram_address(uint32_t madr) { return madr & g_psx_ram_mask & 0x7FFFFCu; }

uint32_t dma_step_address(uint32_t address, uint32_t chcr) {
  // The mask makes the walk wrap: stepping backward from 0 gives the last word of RAM instead of
  // an address far outside it.
  const uint32_t next = (chcr & kChcrBackward) ? address - 4 : address + 4;
  return next & g_psx_ram_mask & 0x7FFFFFu;
}

void dma_set_context(int c, uint32_t madr) {
  g_dma_cur_ch = c;
  g_dma_cur_madr = madr;
  g_dma_cur_bcr = g_dma.channels[c].bcr;
  // The PC was saved when the channel started, so steps that run much later still name the store
  // that began the transfer.
  g_dma_initiator_pc = g_dma.ch_initiator_pc[c];
}

static void dma_trace_record(uint32_t kind, int channel, uint32_t value, uint32_t written, uint32_t lane_mask,
                             uint32_t dicr_before, uint32_t i_stat_before) {
  // The "after" fields are read from live state, so a caller must capture the "before" values
  // first and record only once its change is made. Channel -1 stands for a DICR write.
  DmaTraceEntry& e = dma_trace[dma_trace_seq % kDmaTraceEntries];
  e = DmaTraceEntry{};
  e.seq = dma_trace_seq++;
  e.cycle = psx_get_cycle_count();
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.kind = kind;
  e.channel = channel;
  e.value = value;
  if (channel >= 0) {
    e.madr = g_dma.channels[channel].madr;
    e.bcr = g_dma.channels[channel].bcr;
    e.chcr = g_dma.channels[channel].chcr;
  } else {
    e.address = kDmaDicrAddress;
    e.written = written;
    e.lane_mask = lane_mask;
  }
  e.dpcr = g_dma.dpcr;
  e.dicr_before = dicr_before;
  e.dicr_after = dma_dicr_derived();
  e.i_stat_before = i_stat_before;
  e.i_stat_after = i_stat;
  e.func_addr = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
}

// The cycle-charging rule for time that DMA spends on the CPU's behalf while it holds the bus.
void dma_charge_cycles(uint32_t n, bool final_service) {
  // Batched cycles are folded in first, so that the comparison with the next service cycle below
  // sees the true time.
  if (g_psx_cyc_batch) {
    psx_cycle_count += g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  if (g_event_step_conservative || g_ls_replay_active) {
    psx_advance_cycles_slow(n);
  } else {
    psx_cycle_count += n;
    // A next service cycle of 0 means that service is due now. The psx_in_device_service test
    // keeps a charge made from within a device service from entering it again.
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
      psx_devices_service_to_now();
  }
  if (final_service) psx_devices_service_to_now();
}

// ---- Start and completion ------------------------------------------------------------------------

void complete_transfer(int c) {
  DmaChannelRegs& ch = g_dma.channels[c];
  const uint32_t dicr_before = dma_dicr_derived(), istat_before = i_stat;
  // Clears bit 24 (busy) and bit 28 (trigger) and keeps the rest of CHCR.
  ch.chcr &= 0xEEFFFFFFu;
  const uint32_t enable = 1u << (16 + c);
  // Source mode latches the flag on the channel's enable bit alone, while default mode also needs
  // the master enable. For channel 2 the enable is bit 18 and the flag bit 26.
  const bool flag = dma_source_mode() ? (g_dma.dicr & enable) != 0
                                      : (g_dma.dicr & enable) && (g_dma.dicr & kDicrMaster);
  if (flag) dma_set_dicr_checked(g_dma.dicr | 1u << (24 + c));
  dma_trace_record('C', c, 0, 0, 0, dicr_before, istat_before);
  event_ring_record_aux(6, c, ch.chcr);
  event_ring_record_aux(10, c + 1, ch.chcr);
}

// Stops a transfer without completing it: no DICR flag is set and no interrupt raised. The busy
// bit is left to the caller.
void cancel_async_transfer(int c) {
  if (c == 0 || c == 1) {
    DmaAsyncJob& j = g_dma.mdec_async[c];
    j.active = j.started = 0;
    j.total = j.left = j.credit = 0;
  } else if (c == 3) {
    if (g_dma.cdrom_async.active) dma_cdrom_history_close(false, g_dma.channels[3].madr);
    g_dma.cdrom_async = DmaAsyncJob{};
  } else if (c == 2) {
    g_dma.gpu_block = DmaAsyncJob{};
    if (g_dma.gpu_linked_list.active) dma_gpu_ll_cancel_walk();
  }
  // Without this, a transfer whose data had already moved would still complete later and set its
  // flag after the program had stopped it.
  g_dma.delayed_complete[c] = DmaDelayedComplete{};
}

static void dma_delay_completion(int c, uint32_t words, uint32_t cycles) {
  // With no words moved, or during a render pass, there is nothing to wait for. Otherwise the busy
  // bit stays set until dma_advance_busy has counted the cycles down.
  if (words == 0 || g_psx_render_pass_active) {
    complete_transfer(c);
    return;
  }
  g_dma.delayed_complete[c] = DmaDelayedComplete{1, words, cycles};
  event_ring_record_aux(8, c, g_dma.channels[c].chcr);
}

static void dma_run_gpu_read(DmaChannelRegs& ch) {
  // A BCR of 0x00040010 gives 4 blocks of 16, so 64 words, and the completion follows 64 cycles
  // later.
  const uint32_t words = (ch.bcr >> 16) * (ch.bcr & 0xFFFF);
  uint32_t a = dma_ram_address(ch.madr);
  for (uint32_t i = 0; i < words; ++i) {
    g_dma_cur_madr = a;
    psx_write_word(a, gpu_read_gpuread());
    a = dma_step_address(a, ch.chcr);
  }
  ch.madr = a;
  dma_delay_completion(2, words, words);
}

static void dma_run_spu(DmaChannelRegs& ch, uint32_t words) {
  const uint32_t start = dma_ram_address(ch.madr);
  const bool to_spu = (ch.chcr & kChcrToDevice) != 0;
  uint32_t a = start;
  for (uint32_t i = 0; i < words; ++i) {
    g_dma_cur_madr = a;
    if (to_spu)
      spu_dma_write(psx_read_word(a));
    else
      psx_write_word(a, spu_dma_read());
    a = dma_step_address(a, ch.chcr);
  }
  audio_trace_event(to_spu ? 8 : 11, words, start);
  ch.madr = a;
  // Each word costs 48 cycles, so 16 words hold the channel busy for 768. The product is taken in
  // 64 bits and clamped so that a long transfer cannot wrap to a short delay.
  const uint64_t cycles = uint64_t(words) * 48;
  dma_delay_completion(4, words, static_cast<uint32_t>(std::min<uint64_t>(cycles, kDmaNone)));
}

// No device is attached here: outgoing words are read and dropped, incoming ones are stored as
// zero, and the completion comes without a delay.
static void dma_run_pio(DmaChannelRegs& ch, uint32_t words) {
  uint32_t a = dma_ram_address(ch.madr);
  for (uint32_t i = 0; i < words; ++i) {
    g_dma_cur_madr = a;
    if (ch.chcr & kChcrToDevice)
      (void)psx_read_word(a);
    else
      psx_write_word(a, 0);
    a = dma_step_address(a, ch.chcr);
  }
  ch.madr = a;
  complete_transfer(5);
}

static void dma_run_otc(DmaChannelRegs& ch) {
  // A size of 0 stands for 0x10000 entries.
  const uint32_t n = (ch.bcr & 0xFFFF) ? (ch.bcr & 0xFFFF) : 0x10000;
  uint32_t a = dma_ram_address(ch.madr);
  for (uint32_t i = 0; i < n; ++i) {
    g_dma_cur_madr = a;
    // Each entry points to the word below it and the last one holds the end marker. With MADR
    // 0x1000 and 3 entries, 0x1000 holds 0x0FFC, 0x0FFC holds 0x0FF8 and 0x0FF8 holds the marker.
    psx_write_word(a, i + 1 == n ? kDmaLlEnd : (a - 4) & 0x00FFFFFFu);
    a = (a - 4) & g_psx_ram_mask & 0x7FFFFFu;
  }
  complete_transfer(6);
}

void try_execute(int c) {
  DmaChannelRegs& ch = g_dma.channels[c];
  if (!(ch.chcr & kChcrBusy)) return;
  const bool source = dma_source_mode();
  if (c == 5 && source) return;
  if (source) {
    // A row machine that accepts the kick takes over the whole start, so this has to come before
    // the DPCR test and the length calculation below.
    const int row = dsm_kick_machine(c);
    if (row >= 0) {
      dsm_start_row(row);
      return;
    }
  }
  // Each channel has four bits in DPCR with its enable on top, for example bit 11 for channel 2.
  if (!(g_dma.dpcr & (1u << (4 * c + 3)))) return;
  if (c == 6 && !(ch.chcr & kChcrTrigger)) return;
  // The default model uses up the trigger at the start; in source mode it stays set until
  // complete_transfer clears it.
  if (!source) ch.chcr &= ~kChcrTrigger;

  const uint32_t sync = (ch.chcr >> 9) & 3;
  const uint32_t size = ch.bcr & 0xFFFF, count = ch.bcr >> 16;
  // A size of 0 means 0x10000 words. In sync mode 1 the block count multiplies it, so BCR
  // 0x00040010 gives 64 words.
  uint64_t words = size ? size : 0x10000;
  if (sync == 1) words *= count ? count : 1;
  // Channel 3 with a size of 0 takes its length from the CD-ROM's sector word count, replacing the
  // 0x10000 worked out above.
  const bool sector = c == 3 && size == 0;
  if (sector) words = cdrom_dma_sector_word_count();
  if ((sync == 1 || sector) && words > kDmaMaxWords) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", c,
                  static_cast<uint32_t>(words), ch.madr, ch.bcr, ch.chcr);
    psx_fatal_halt(msg);
  }
  const uint32_t n = static_cast<uint32_t>(words);
  dma_trace_record('S', c, n, 0, 0, dma_dicr_derived(), i_stat);
  event_ring_record_aux(5, c, ch.chcr);
  event_ring_record_aux(9, c + 1, n);

  // Saved per channel before dma_set_context copies it; asynchronous steps will need it after
  // other stores have moved g_debug_last_store_pc on.
  g_dma.ch_initiator_pc[c] = g_debug_last_store_pc;
  dma_set_context(c, ch.madr);
  // Each case below must leave by break: an early return would leave the depth raised and the
  // current channel set.
  ++g_dma_exec_depth;
  const bool to_device = (ch.chcr & kChcrToDevice) != 0;
  switch (c) {
    case 0:
    case 1:
      // A busy bit written again while the job is active must not restart it, or its progress
      // would be lost.
      if (!g_dma.mdec_async[c].active) dma_mdec_start(c, n, dma_ram_address(ch.madr));
      break;
    case 2:
      // Only arms the job; dma_gpu_block_service moves the words. Zeroing the next service cycle
      // makes the service due at once instead of at its old deadline.
      if (to_device && sync <= 1) {
        g_dma.gpu_block = DmaAsyncJob{};
        g_dma.gpu_block.active = 1;
        g_dma.gpu_block.total = g_dma.gpu_block.left = n;
        psx_next_service_cycle = 0;
      } else if (to_device && sync == 2) {
        dma_gpu_ll_channel_start();
      } else if (!to_device && sync == 1) {
        dma_run_gpu_read(ch);
      } else {
        // Other direction and sync combinations move nothing but still complete, so a program
        // waiting for the busy bit or the interrupt is not stuck.
        complete_transfer(2);
      }
      break;
    case 3:
      if (to_device)
        ch.chcr &= ~(kChcrBusy | kChcrTrigger);
      else
        start_async_cdrom_transfer();
      break;
    case 4: dma_run_spu(ch, n); break;
    case 5: dma_run_pio(ch, n); break;
    default: dma_run_otc(ch); break;
  }
  --g_dma_exec_depth;
  g_dma_cur_ch = -1;
}

// ---- Registers -----------------------------------------------------------------------------------

uint32_t dma_read(uint32_t address) {
  const uint32_t off = address - kDmaBase;
  // In source mode offset 0xC of a channel mirrors its CHCR. The subtraction is unsigned, so an
  // address below the base gives a huge offset and fails the range test.
  if (dma_source_mode() && (address & 0xF) == 0xC && off < 0x70) return g_dma.channels[off >> 4].chcr;
  if (address == kDmaDpcrAddress) return g_dma.dpcr;
  if (address == kDmaDicrAddress) return dma_dicr_derived();
  if (off >= 0x70) {
    ++g_io_openbus_reads;
    return 0;
  }
  const DmaChannelRegs& ch = g_dma.channels[off >> 4];
  switch (off & 0xF) {
    case 0x0: return ch.madr;
    case 0x4: return ch.bcr;
    case 0x8:
      // Reading channel 2's CHCR has a side effect: the linked-list code is told that the program
      // is polling.
      if ((off >> 4) == 2) dma_gpu_ll_note_chcr_poll();
      return ch.chcr;
    case 0xC: return 0;
    default: ++g_io_openbus_reads; return 0;
  }
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

// Channel 6 keeps only its start, trigger and snoop bits; it always counts down.
static uint32_t dma_otc_chcr(uint32_t merged) { return (merged & 0x51000000u) | 2u; }

static void dma_write_chcr_default(int c, uint32_t merged, uint32_t lane_mask) {
  DmaChannelRegs& ch = g_dma.channels[c];
  if (c == 6) merged = dma_otc_chcr(merged);
  // A running list walk handles busy-bit writes itself, so the register is not stored here and
  // try_execute is not called.
  if (c == 2 && g_dma.gpu_linked_list.active && (lane_mask & kChcrBusy)) {
    dma_gpu_ll_chcr_write(merged);
    return;
  }
  ch.chcr = merged;
  // A narrow write that does not cover bit 24 only stores its bits. A byte write to the lowest
  // lane, for example, neither starts nor cancels a transfer even if the merged value shows busy.
  if (!(lane_mask & kChcrBusy)) return;
  if (merged & kChcrBusy)
    try_execute(c);
  else
    cancel_async_transfer(c);
}

static void dma_write_chcr_source(int c, uint32_t merged, uint32_t lane_mask) {
  DmaChannelRegs& ch = g_dma.channels[c];
  const uint32_t masked = c == 6 ? dma_otc_chcr(merged) : merged & 0x71770703u;
  const int running = dsm_running_row_for_channel(c);
  // While a row machine runs on this channel it owns the register and decides what the write does.
  if (running >= 0) {
    dsm_chcr_write_running(running, masked);
    return;
  }
  if (c == 5) {
    ch.chcr = masked;
    return;
  }
  const bool rising = !(ch.chcr & kChcrBusy) && (masked & kChcrBusy);
  const bool falling = (ch.chcr & kChcrBusy) && !(masked & kChcrBusy);
  const uint32_t old = ch.chcr;
  ch.chcr = masked;
  // The new CHCR is stored before this point because try_execute returns at once unless it finds
  // the busy bit set.
  if (rising && dsm_kick_machine(c) >= 0) {
    try_execute(c);
    return;
  }
  if (c == 6) {
    if (rising) try_execute(6);
    if (falling) g_dma.delayed_complete[6] = DmaDelayedComplete{};
    return;
  }
  // The old value is put back so that the default path starts from the state before the write;
  // with a list walk active it returns without storing the new one.
  ch.chcr = old;
  dma_write_chcr_default(c, masked, lane_mask);
}

void dma_write_masked(uint32_t address, uint32_t value, uint32_t lane_mask) {
  // Read once, so that the before and after calls to the row machines stay paired even if the
  // write changes the mode.
  const bool source = dma_source_mode();
  if (source) dsm_before_register_write();
  const uint32_t off = address - kDmaBase;
  // A channel enabled or started may have its next step or completion before the service cycle.
  bool starts = address == kDmaDpcrAddress;
  if (address == kDmaDpcrAddress) {
    g_dma.dpcr = (g_dma.dpcr & ~lane_mask) | (value & lane_mask);
  } else if (address == kDmaDicrAddress) {
    const uint32_t dicr_before = dma_dicr_derived(), istat_before = i_stat;
    const uint32_t w = value & lane_mask;
    const uint32_t merged = (g_dma.dicr & ~lane_mask) | w;
    uint32_t next = (g_dma.dicr & ~kDicrWritable) | (merged & kDicrWritable);
    // Writing 1 to a flag clears it. The written lanes are used, not the merged value: the merged
    // value still holds pending flags from unwritten lanes, and a byte write to the low lane would
    // wrongly acknowledge them.
    next &= ~(w & 0x7F000000u);
    dma_set_dicr_checked(next);
    dma_trace_record('W', -1, 0, value, lane_mask, dicr_before, istat_before);
  } else if (off < 0x70) {
    const int c = static_cast<int>(off >> 4);
    uint32_t reg = off & 0xF;
    if (source && reg == 0xC) reg = 0x8;
    DmaChannelRegs& ch = g_dma.channels[c];
    if (reg == 0x0) {
      // MADR holds 24 bits; folding into RAM is left to dma_ram_address when the transfer starts.
      ch.madr = ((ch.madr & ~lane_mask) | (value & lane_mask)) & 0x00FFFFFFu;
    } else if (reg == 0x4) {
      ch.bcr = (ch.bcr & ~lane_mask) | (value & lane_mask);
    } else if (reg == 0x8) {
      starts = true;
      const uint32_t merged = (ch.chcr & ~lane_mask) | (value & lane_mask);
      if (source)
        dma_write_chcr_source(c, merged, lane_mask);
      else
        dma_write_chcr_default(c, merged, lane_mask);
    } else if (reg != 0xC) {
      ++g_io_openbus_writes;
    }
  } else {
    ++g_io_openbus_writes;
  }
  if (source) dsm_after_register_write();
  if (starts) psx_cycles_service_at_next_charge();
}

// ---- Timeline ------------------------------------------------------------------------------------

// No channel busy and no completion waiting: every service of the advance below returns at once.
// Asked at every device step, so unrolled.
static bool dma_channels_idle() {
  uint32_t any = 0;
#pragma GCC unroll 7
  for (int c = 0; c < 7; ++c) any |= (g_dma.channels[c].chcr & kChcrBusy) | g_dma.delayed_complete[c].active;
  return any == 0;
}

static void dma_advance_busy(uint32_t cycles);

// Source mode does not count as idle even with no channel busy, since the row machines still need
// their edges served.
int dma_steps_idle() { return dma_channels_idle() && !dma_source_mode(); }

void dma_advance(uint32_t cycles) {
  if (cycles == 0) return;
  if (dma_steps_idle()) {
    g_dma_cur_ch = -1;
    return;
  }
  dma_advance_busy(cycles);
}

// Kept out of line: the idle answer above stays a short call.
[[gnu::noinline]] static void dma_advance_busy(uint32_t cycles) {
  ++g_dma_exec_depth;
  if (dma_source_mode() && !source_gpu_runtime_active()) dsm_service_edges(psx_cycle_count);
  // A sector transfer on channel 3 is the usual busy step: the MDEC channels are asked only with a job.
  if (g_dma.mdec_async[0].active) dma_mdec_service(0, cycles);
  if (g_dma.mdec_async[1].active) dma_mdec_service(1, cycles);
  const bool ch2_on = (g_dma.channels[2].chcr & kChcrBusy) && (g_dma.dpcr & (1u << 11));
  if (ch2_on) dma_gpu_ll_service(cycles);
  // Channel 2 is tested afresh instead of reusing ch2_on, because the list service just above may
  // have completed the transfer and cleared the busy bit.
  if ((g_dma.channels[2].chcr & kChcrBusy) && (g_dma.dpcr & (1u << 11))) dma_gpu_block_service(cycles);
  if (!g_dma.cd_source_model) dma_cdrom_service(cycles);
  for (int c = 0; c < 7; ++c) {
    DmaDelayedComplete& d = g_dma.delayed_complete[c];
    if (!d.active) continue;
    // A completion 64 cycles away has 24 left after an advance of 40, and an advance of 24 or more
    // then finishes it. The record is cleared first, so complete_transfer runs once for it.
    if (cycles >= d.cycles_left) {
      d = DmaDelayedComplete{};
      complete_transfer(c);
    } else {
      d.cycles_left -= cycles;
    }
  }
  --g_dma_exec_depth;
  g_dma_cur_ch = -1;
}

static uint32_t dma_gpu_queue_distance() { return gpu_queue_has_space() ? 1u : gpu_queue_cycles_to_event(); }

// Distance to the next multiple of 128 cycles: at cycle 300 it is 84, and exactly on a multiple it
// is the full 128, so the result is not 0.
static uint32_t dma_edge_distance() { return 128u - static_cast<uint32_t>(psx_cycle_count & 127); }

static uint32_t dma_job_distance(const DmaAsyncJob& j) {
  if (!j.active || j.left == 0) return kDmaNone;
  // Credit is progress already earned: 100 left with a credit of 30 gives 70, and a job whose
  // credit covers the rest is due now.
  return j.left <= j.credit ? 0 : j.left - j.credit;
}

// Takes the nearest possible completion. With deliverable set, a channel counts only if DICR has
// both the master enable and its own enable; without it, pending jobs count whatever DICR says.
static uint32_t dma_irq_distance(bool deliverable) {
  auto counts = [&](int c) {
    const uint32_t pair = kDicrMaster | (0x10000u << c);
    return !deliverable || (g_dma.dicr & pair) == pair;
  };
  uint32_t d = kDmaNone;
  if (g_dma.gpu_block.active && (g_dma.dpcr & (1u << 11)) && counts(2)) d = std::min(d, dma_gpu_queue_distance());
  for (int c = 0; c < 2; ++c)
    if (counts(c)) d = std::min(d, dma_job_distance(g_dma.mdec_async[c]));
  if (counts(3)) d = std::min(d, dma_job_distance(g_dma.cdrom_async));
  if (g_dma.gpu_linked_list.active && counts(2)) d = std::min(d, dma_gpu_ll_cycles_to_event(&g_dma.gpu_linked_list));
  for (int c = 0; c < 7; ++c)
    if (g_dma.delayed_complete[c].active && counts(c)) d = std::min(d, g_dma.delayed_complete[c].cycles_left);
  for (int r = 0; r < kRowCount; ++r) {
    if (!g_dma.dsm[r].running) continue;
    // Running rows need both enables in either case. They share the same edge, so the first one
    // that qualifies settles the distance.
    const uint32_t pair = kDicrMaster | (0x10000u << kDsmChannel[r]);
    if ((g_dma.dicr & pair) == pair) {
      d = std::min(d, dma_edge_distance());
      break;
    }
  }
  return d;
}

// Bit 3 of the mask is the DMA interrupt; a caller not interested in it gets kDmaNone.
uint32_t dma_cycles_to_irq(uint32_t irq_mask) { return (irq_mask & 8u) ? dma_irq_distance(false) : kDmaNone; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask) {
  return (irq_mask & 8u) ? dma_irq_distance(true) : kDmaNone;
}

// Distance to the next step that needs a service, whether or not it ends in an interrupt. It must
// not exceed the true distance, or the scheduler would run past the event.
uint32_t dma_cycles_to_internal_event() {
  uint32_t d = kDmaNone;
  const DmaChannelRegs* ch = g_dma.channels;
  if (g_dma.gpu_block.active && (g_dma.dpcr & (1u << 11))) d = std::min(d, dma_gpu_queue_distance());
  const DmaAsyncJob& in = g_dma.mdec_async[0];
  if (in.active && in.left > 0 && (ch[0].chcr & kChcrBusy) && (g_dma.dpcr & (1u << 3))) {
    // A job whose direction bit does not match asks for a service on the next cycle, whatever its
    // credit.
    if (!(ch[0].chcr & kChcrToDevice)) return 1;
    if (mdec_dma_write_ready()) {
      const uint32_t b = std::min(in.left, 32u);
      // Input moves in blocks of up to 32 words at one credit per word: with 100 left and a credit
      // of 10 the distance is 22. A block already covered is due in 1.
      d = std::min(d, in.credit < b ? b - in.credit : 1u);
    }
  }
  const DmaAsyncJob& out = g_dma.mdec_async[1];
  if (out.active && (ch[1].chcr & kChcrBusy) && (g_dma.dpcr & (1u << 7))) {
    if (ch[1].chcr & kChcrToDevice) return 1;
    if (mdec_dma_read_ready()) {
      // Output needs 14 credits per word, so a full block of 32 waits for 448. While the decoder
      // is not ready the job adds no distance.
      const uint32_t b = 14 * std::min(out.left, 32u);
      d = std::min(d, out.credit < b ? b - out.credit : 1u);
    }
  }
  const DmaAsyncJob& cd = g_dma.cdrom_async;
  if (!g_dma.cd_source_model && cd.active && cd.left > 0 && (ch[3].chcr & kChcrBusy) && (g_dma.dpcr & (1u << 15))) {
    if (ch[3].chcr & kChcrToDevice) return 1;
    if (cdrom_dma_ready()) d = std::min(d, 1u);
  }
  const DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  if (w.active && (ch[2].chcr & kChcrBusy) && (g_dma.dpcr & (1u << 11))) {
    // At stage 3 a full GPU queue holds the walk back, so the queue's own next event sets the
    // distance.
    if (w.stage == 3 && !gpu_queue_has_space())
      d = std::min(d, gpu_queue_cycles_to_event());
    else
      d = std::min(d, dma_gpu_ll_cycles_to_event(&w));
  }
  for (const DmaDelayedComplete& dc : g_dma.delayed_complete)
    if (dc.active) d = std::min(d, dc.cycles_left);
  if (mdec_source_active() || dsm_any_running()) d = std::min(d, dma_edge_distance());
  return d;
}

// ---- Queries and diagnostics ---------------------------------------------------------------------

uint32_t dma_get_dicr() { return dma_dicr_derived(); }
uint32_t dma_get_dpcr() { return g_dma.dpcr; }

uint32_t dma_channels_busy_mask() {
  uint32_t m = 0;
  for (int c = 0; c < 7; ++c)
    if (g_dma.channels[c].chcr & kChcrBusy) m |= 1u << c;
  return m;
}

int dma_cdrom_transfer_active() {
  const uint32_t chcr = g_dma.channels[3].chcr;
  return g_dma.cdrom_async.active && (chcr & kChcrBusy) && (g_dma.dpcr & (1u << 15)) && !(chcr & kChcrToDevice);
}

int dma_gpu_linked_list_active() {
  return g_dma.gpu_linked_list.active || g_dma.dsm[kRowLinkedList].running ? 1 : 0;
}

// Returns the number of records written since the last clear, which can exceed the ring size; ring
// may be null when only the count is wanted.
uint64_t dma_debug_get_trace(const DmaTraceEntry** ring) {
  if (ring) *ring = dma_trace;
  return dma_trace_seq;
}

void dma_debug_clear_trace() {
  // The clear needs the old count to know which slots were written, so the count is zeroed only
  // afterwards.
  tv_ring_clear_written(dma_trace, dma_trace_seq);
  dma_trace_seq = 0;
}

void dma_debug_get_state(DmaDebugState* out) {
  if (!out) return;
  out->dpcr = g_dma.dpcr;
  out->dicr = dma_dicr_derived();
  for (int c = 0; c < 7; ++c) {
    DmaDebugChannel& o = out->ch[c];
    const DmaChannelRegs& ch = g_dma.channels[c];
    o.madr = ch.madr;
    o.bcr = ch.bcr;
    o.chcr = ch.chcr;
    const DmaGpuLinkedList& w = g_dma.gpu_linked_list;
    // The meaning of a and b depends on what is pending: words left and credit for a job, entries
    // not yet emitted and the countdown for a list walk, or words and cycles left for a held
    // completion.
    const DmaAsyncJob* job = c < 2 ? &g_dma.mdec_async[c] : c == 3 ? &g_dma.cdrom_async : nullptr;
    if (job && job->active) {
      o.pending = 1;
      o.a = job->left;
      o.b = job->credit;
    } else if (c == 2 && w.active) {
      o.pending = 1;
      o.a = w.count - w.emitted;
      o.b = w.countdown;
    } else {
      const DmaDelayedComplete& d = g_dma.delayed_complete[c];
      o.pending = d.active;
      o.a = d.words;
      o.b = d.cycles_left;
    }
  }
}

int dma_init() {
  dsm_reset();
  dsm_read_env();
  std::memset(g_dma.channels, 0, sizeof g_dma.channels);
  std::memset(g_dma.delayed_complete, 0, sizeof g_dma.delayed_complete);
  std::memset(g_dma.ch_initiator_pc, 0, sizeof g_dma.ch_initiator_pc);
  g_dma.gpu_block = DmaAsyncJob{};
  dma_gpu_ll_reset();
  dma_media_reset();
  // Depends on the model flags, so it has to come after dsm_read_env: source mode starts with
  // every channel disabled, default mode with kDmaDefaultDpcr.
  g_dma.dpcr = dma_source_mode() ? 0 : kDmaDefaultDpcr;
  g_dma.dicr = 0;
  g_dma_cur_ch = -1;
  dma_debug_clear_trace();
  return 0;
}
