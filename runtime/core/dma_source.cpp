// DMA source timing models: channels with a model enabled run as rows that move words on 128-cycle
// service edges, paying each word with cycle credit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/dma_internal.h"
#include "runtime/core/dma_media_jobs.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/overlay_capture.h"

// Indexed by DmaRow. The upload and linked-list rows share channel 2.
const int kDsmChannel[kRowCount] = {6, 2, 2, 3, 4, 0, 1};
// Order in which rows are served at the same cycle: MDEC first, OTC last.
static const int kServeOrder[kRowCount] = {kRowMdecIn, kRowMdecOut, kRowUpload, kRowLinkedList, kRowCd, kRowSpu, kRowOtc};
// Must stay a power of two, because edges are found by masking with kEdge - 1.
constexpr uint32_t kEdge = 128;

[[noreturn]] void dsm_fail(const char* message) {
  std::fprintf(stderr, "[dma-model] %s\n", message);
  std::fflush(stderr);
  std::exit(2);
}

// An empty value counts as unset, so it selects no model and raises no error.
static bool env_set(const char* name) {
  const char* v = psx_env_get(name);
  return v && *v;
}

static bool env_is(const char* name, const char* value) {
  const char* v = psx_env_get(name);
  return v && std::strcmp(v, value) == 0;
}

// Translates the environment into model switches and dsm_flags. An unrecognised model name, or a
// model without the route variable, ends the process. The flags also go into snapshots, so their
// bit values are part of that format.
void dsm_read_env() {
  DmaCore& d = g_dma;
  d.gpu_upload_source_model = d.gpu_ll_source_model = d.cd_source_model = d.otc_source_model = d.dsm_spu_model = 0;
  d.dsm_flags = 0;
  const bool route = psx_env_present("PSX_INPUT_ROUTE_FILE");
  if (env_set("PSX_GPU_DMA_MODEL")) {
    uint32_t variant = 0;
    if (env_is("PSX_GPU_DMA_MODEL", "source-2.2.2-vram-upload")) variant = 1;
    if (env_is("PSX_GPU_DMA_MODEL", "source-2.2.2-bounded-linked-list")) variant = 2;
    if (env_is("PSX_GPU_DMA_MODEL", "source-2.2.2-bounded-quad")) variant = 3;
    if (variant == 0 || !route) dsm_fail("invalid source GPU model or missing route");
    d.gpu_upload_source_model = d.dsm_spu_model = 1;
    // Variant 1 times uploads; variants 2 and 3 add the linked list.
    d.gpu_ll_source_model = variant >= 2;
    // The variant sits in the low two bits: variant 2 contributes 0x12.
    d.dsm_flags |= variant | 0x10u;
  }
  if (env_set("PSX_CD_DMA_MODEL")) {
    if (!env_is("PSX_CD_DMA_MODEL", "source-2.2.2") || !route) dsm_fail("invalid source CD model or missing route");
    d.cd_source_model = 1;
    d.dsm_flags |= 0x4u;
  }
  if (env_set("PSX_INPUT_ROUTE_DMA_MODEL")) {
    if (!env_is("PSX_INPUT_ROUTE_DMA_MODEL", "source-2.2.2-otc") || !route)
      dsm_fail("invalid source OTC model or missing route");
    d.otc_source_model = 1;
    d.dsm_flags |= 0x8u;
  }
  if (source_gpu_runtime_active()) d.dsm_flags |= 0x20u;
}

void dsm_reset() {
  std::memset(g_dma.dsm, 0, sizeof g_dma.dsm);
  // Rows start at the current cycle, or their first service would credit them with the time before
  // the reset.
  for (DmaSourceRow& r : g_dma.dsm) r.served_until = psx_cycle_count;
  g_dma.dsm_mdec_clock = psx_cycle_count;
  g_dma.dsm_wait_live = 0;
  g_dma_cpu_read_wait = 0;
  g_dma.dsm_write_serviced = 0;
}

// A block transfer towards the GPU with more words than its VRAM upload still expects (drawing
// commands, or an upload and what follows it): the model times uploads only, so the default engine
// moves it.
static bool dsm_block_beyond_upload() {
  const DmaChannelRegs& ch = g_dma.channels[2];
  if (((ch.chcr >> 9) & 3) != 1 || !(ch.chcr & kChcrToDevice)) return false;
  const uint32_t size = ch.bcr & 0xFFFF, count = ch.bcr >> 16;
  // Zero stands for 0x10000 in both halves. The product needs 64 bits: two zeros give 0x100000000,
  // which would be 0 in 32.
  const uint64_t words = uint64_t(size ? size : 0x10000) * (count ? count : 0x10000);
  return (size == 0 && count == 0) || words > gpu_dma_vram_upload_words();
}

// Chooses the row that will run a channel, or -1 to leave it to the default engine. On channel 2
// the choice depends on CHCR and BCR at the time of the call.
int dsm_kick_machine(int c) {
  const DmaCore& d = g_dma;
  switch (c) {
    case 0: return mdec_source_active() ? kRowMdecIn : -1;
    case 1: return mdec_source_active() ? kRowMdecOut : -1;
    case 2:
      if (((d.channels[2].chcr >> 9) & 3) == 2 && d.gpu_ll_source_model) return kRowLinkedList;
      return d.gpu_upload_source_model && !dsm_block_beyond_upload() ? kRowUpload : -1;
    case 3: return d.cd_source_model ? kRowCd : -1;
    case 4: return d.dsm_spu_model ? kRowSpu : -1;
    case 6: return d.otc_source_model ? kRowOtc : -1;
    default: return -1;
  }
}

// Unlike dsm_kick_machine, this looks at what is running and not at the registers. Channel 5 has
// no row, and channel 2 can have either of two.
int dsm_running_row_for_channel(int c) {
  static const int kRowsOf[7][2] = {{kRowMdecIn, -1}, {kRowMdecOut, -1},      {kRowUpload, kRowLinkedList},
                                    {kRowCd, -1},     {kRowSpu, -1},          {-1, -1},
                                    {kRowOtc, -1}};
  for (int r : kRowsOf[c])
    if (r >= 0 && g_dma.dsm[r].running) return r;
  return -1;
}

bool dsm_any_running() {
  uint32_t any = 0;
#pragma GCC unroll 8
  for (const DmaSourceRow& r : g_dma.dsm) any |= r.running;
  return any != 0;
}

// The cursor is left alone on purpose: dsm_run_block clears the row and then passes the cursor on
// as the end address.
static void dsm_clear_row(DmaSourceRow& r) {
  r.running = r.halts_cpu = r.stage = r.held = 0;
  r.words_left = 0;
  r.credit = 0;
}

static void dsm_stop_cd_job() {
  // The history is closed as not completed.
  dma_cdrom_history_close(false, g_dma.channels[3].madr);
  g_dma.cdrom_async = DmaAsyncJob{};
  g_dma.delayed_complete[3] = DmaDelayedComplete{};
}

// Ends the row without complete_transfer. The force bit goes through the checked setter, so a
// 0-to-1 edge of the DICR output still raises the interrupt.
void dsm_bus_error(int row) {
  dsm_clear_row(g_dma.dsm[row]);
  if (row == kRowCd) dsm_stop_cd_job();
  g_dma.channels[kDsmChannel[row]].chcr &= ~(kChcrBusy | kChcrTrigger);
  dma_set_dicr_checked(g_dma.dicr | kDicrForce);
}

static bool chcr_chopped(uint32_t chcr) { return (chcr & 0x100u) != 0; }

// One word of a block row; returns 0 after a bus error.
static int dsm_block_word(int row) {
  DmaSourceRow& r = g_dma.dsm[row];
  const int c = kDsmChannel[row];
  DmaChannelRegs& ch = g_dma.channels[c];
  // Chopping on with sync mode 0. The registers then follow the transfer word by word, and a CPU
  // write to them in between is picked up by comparing their low 16 bits with the row.
  const bool chop0 = ((ch.chcr >> 8) & 7) == 1;
  if (chop0) {
    if ((r.cursor & 0xFFFF) != (ch.madr & 0xFFFF)) r.cursor = ch.madr & 0xFFFFFF;
    if ((r.words_left & 0xFFFF) != (ch.bcr & 0xFFFF)) r.words_left = ch.bcr & 0xFFFF;
  }
  // Bit 23 set means the address has left the range this model accepts; it is tested before memory
  // is touched.
  if (r.cursor & 0x800000u) {
    dsm_bus_error(row);
    return 0;
  }
  const uint32_t a = r.cursor & g_psx_ram_mask & 0x7FFFFCu;
  const bool to_device = (ch.chcr & kChcrToDevice) != 0;
  // Default price of a word, 8 cycles when chopped and 1 otherwise. The CD and SPU cases replace
  // it.
  int32_t cost = chcr_chopped(ch.chcr) ? 8 : 1;
  g_dma_cur_madr = a;
  switch (c) {
    case 0:
      if (to_device) mdec_dma_write_word(psx_read_word(a));
      else psx_write_word(a, 0);
      break;
    case 1:
      if (to_device) {
        (void)psx_read_word(a);
      } else {
        int32_t index = 0;
        const uint32_t w = mdec_source_dma_read(&index);
        // The device says where the word belongs relative to the cursor, so words can land out of
        // order while the cursor itself still advances one word at a time.
        const uint32_t at = (r.cursor + 4u * static_cast<uint32_t>(index)) & g_psx_ram_mask & 0x7FFFFCu;
        g_dma_cur_madr = at;
        psx_write_word(at, w);
      }
      break;
    case 2:
      if (to_device) {
        gpu_set_gp0_source(a);
        gpu_write_gp0(psx_read_word(a));
      } else {
        psx_write_word(a, gpu_read_gpuread());
      }
      break;
    case 3:
      if (to_device) {
        (void)psx_read_word(a);
        cost = 1;
      } else {
        const uint32_t w = cdrom_dma_read_padded();
        psx_write_word(a, w);
        dma_cdrom_history_record_word(w);
        dirty_ram_mark_executable_range(a, 4);
        cost = 9;
      }
      break;
    default:
      if (to_device) spu_dma_write(psx_read_word(a));
      else psx_write_word(a, spu_dma_read());
      cost = 48;
      break;
  }
  r.credit -= cost;
  // The cursor wraps within 24 bits.
  r.cursor = ((ch.chcr & kChcrBackward) ? r.cursor - 4 : r.cursor + 4) & 0xFFFFFFu;
  --r.words_left;
  ++r.blk_pos;
  // Keeps the CD job's count in step with the row, which does the moving in place of
  // dma_cdrom_service.
  if (c == 3 && !to_device && g_dma.cdrom_async.active) g_dma.cdrom_async.left = r.words_left;
  if (chop0) {
    // Written back after each word, so the comparison above sees a difference only when something
    // else changed the registers.
    ch.madr = r.cursor;
    ch.bcr = (ch.bcr & 0xFFFF0000u) | (r.words_left & 0xFFFF);
  }
  return 1;
}

static void dsm_run_otc(DmaSourceRow& r) {
  DmaChannelRegs& ch = g_dma.channels[6];
  while (r.credit > 0) {
    if (r.stage == 0) {
      // The row stays running but held until the trigger bit is set.
      if (!(ch.chcr & kChcrTrigger)) {
        r.held = 1;
        return;
      }
      ++r.node_count;
      r.stage = 1;
      r.held = 0;
      r.blk_words = r.words_left = (ch.bcr & 0xFFFF) ? (ch.bcr & 0xFFFF) : 0x10000;
      r.cursor = ch.madr & 0xFFFFFF;
      // Starting the block costs no credit.
      continue;
    }
    if (r.cursor & 0x800000u) {
      dsm_bus_error(kRowOtc);
      return;
    }
    const uint32_t a = r.cursor & g_psx_ram_mask & 0x7FFFFCu;
    g_dma_cur_madr = a;
    // Each entry points to the word below it and the last one ends the list. MADR 0x100 with 3
    // words stores 0xFC at 0x100, 0xF8 at 0xFC and the end marker at 0xF8.
    psx_write_word(a, r.words_left == 1 ? kDmaLlEnd : (r.cursor - 4) & 0x1FFFFFu);
    r.cursor = (r.cursor - 4) & 0xFFFFFFu;
    --r.credit;
    if (--r.words_left == 0) {
      // The row is cleared before the completion call, so it no longer counts as running while
      // that call works.
      r.running = r.halts_cpu = r.stage = r.held = 0;
      r.credit = 0;
      complete_transfer(6);
      return;
    }
  }
}

// Accepts opcodes 0x00, 0x01 and 0xE1 to 0xE6.
static bool dsm_ll_command_in_profile(uint32_t word) {
  const uint32_t op = word >> 24;
  return (op >= 0xE1 && op <= 0xE6) || op <= 1;
}

// Stage 0 reads a node's header and stage 1 sends its words, one per pass. Credit can run out
// between passes, so the position lives in the row and the next service continues there.
static void dsm_run_linked_list(DmaSourceRow& r) {
  DmaChannelRegs& ch = g_dma.channels[2];
  while (r.credit > 0) {
    if (r.stage == 0) {
      if (ch.chcr & kChcrToDevice) {
        // Asked once per node: 0 makes the row wait, and a negative answer ends the process.
        const int ready = gpu_dma_source_ll_ready();
        if (ready < 0) dsm_fail("source GPU linked list: GPU state outside the profile");
        if (ready == 0) {
          r.held = 1;
          return;
        }
      }
      r.held = 0;
      const uint32_t a = ch.madr;
      if (a & 0x800000u) {
        dsm_bus_error(kRowLinkedList);
        return;
      }
      const uint32_t header = psx_read_word(a & 0x1FFFFCu);
      // MADR already holds the link to the next node while the cursor walks the words of this one.
      ch.madr = header & 0xFFFFFFu;
      gpu_set_gp0_linked_list_node(a & 0x1FFFFCu, header >> 24);
      ++r.node_count;
      r.cursor = (a + 4) & 0xFFFFFFu;
      r.words_left = header >> 24;
      r.stage = 1;
      // An empty node costs 10 cycles, another 15 plus 1 per word, so 4 words cost 19. Credit may
      // go below zero here; later cycles pay the debt.
      r.credit -= r.words_left ? 15 : 10;
    } else if (r.words_left > 0) {
      if (r.cursor & 0x800000u) {
        dsm_bus_error(kRowLinkedList);
        return;
      }
      const uint32_t w = psx_read_word(r.cursor);
      if (!source_gpu_runtime_active() && !dsm_ll_command_in_profile(w))
        dsm_fail("source GPU linked list: command outside the bounded profile");
      gpu_set_gp0_source(r.cursor);
      gpu_write_gp0(w);
      r.cursor += 4;
      --r.words_left;
      --r.credit;
    }
    // The end marker is checked after the words are sent, so the last node's commands still reach
    // the GPU. An empty node gets here in the same pass as its header.
    if (r.stage == 1 && r.words_left == 0) {
      r.stage = 0;
      if (ch.madr == kDmaLlEnd) {
        r.running = r.halts_cpu = r.stage = r.held = 0;
        r.credit = 0;
        complete_transfer(2);
        return;
      }
    }
  }
}

// Asked before a block starts, not between its words. For uploads a negative answer counts as
// ready too, unlike in the linked list.
static bool dsm_block_ready(int row) {
  switch (row) {
    case kRowUpload: return !(g_dma.channels[2].chcr & kChcrToDevice) || gpu_dma_source_ll_ready() != 0;
    case kRowMdecIn: return mdec_dma_write_ready() != 0;
    case kRowMdecOut: return mdec_dma_read_ready() != 0;
    default: return true;
  }
}

// Runs the upload, CD, SPU and MDEC rows. Stage 0 waits for the device and loads a block; stage 1
// moves its words while credit is positive.
static void dsm_run_block(int row) {
  DmaSourceRow& r = g_dma.dsm[row];
  const int c = kDsmChannel[row];
  DmaChannelRegs& ch = g_dma.channels[c];
  while (r.credit > 0) {
    const uint32_t sync = (ch.chcr >> 9) & 3;
    if (r.stage == 0) {
      if (!dsm_block_ready(row)) {
        r.held = 1;
        return;
      }
      ++r.node_count;
      r.stage = 1;
      r.held = 0;
      r.blk_pos = 0;
      const uint32_t size = (ch.bcr & 0xFFFF) ? (ch.bcr & 0xFFFF) : 0x10000;
      if (sync == 1) {
        // The count drops when a block starts. A count of 0 wraps to 0xFFFF, which gives 0x10000
        // blocks in total.
        ch.bcr = (ch.bcr & 0xFFFF) | (((ch.bcr >> 16) - 1) & 0xFFFF) << 16;
        r.link = r.cursor = ch.madr & 0xFFFFFF;
        // Each upload block in sync mode 1 costs 7 cycles on top of its words.
        if (row == kRowUpload) r.credit -= 7;
      } else {
        r.cursor = ch.madr & 0xFFFFFF;
      }
      r.blk_words = r.words_left = size;
    }
    // After a bus error the row is already cleared and must not be completed.
    if (!dsm_block_word(row)) return;
    if (r.words_left != 0) continue;
    if (sync == 1) {
      r.stage = 0;
      // In sync mode 1 MADR moves on once per block, and the next block loads its cursor from
      // there.
      ch.madr = r.cursor;
      if (ch.bcr >> 16) continue;
    }
    dsm_clear_row(r);
    if (row == kRowCd && !(ch.chcr & kChcrToDevice)) {
      // The finish routine stores the end address in MADR. Outside sync mode 1 an unchopped
      // transfer leaves MADR unmoved, so the old value is put back.
      const uint32_t madr = ch.madr;
      finish_async_cdrom_transfer(r.cursor);
      ch.madr = madr;
    } else {
      complete_transfer(c);
    }
    return;
  }
}

static void dsm_run_row(int row) {
  DmaSourceRow& r = g_dma.dsm[row];
  const int c = kDsmChannel[row];
  // Set for the memory and device code that reads the current channel; the callers set it back to
  // -1.
  g_dma_cur_ch = c;
  g_dma_initiator_pc = g_dma.ch_initiator_pc[c];
  if (row == kRowOtc)
    dsm_run_otc(r);
  else if (row == kRowLinkedList)
    dsm_run_linked_list(r);
  else
    dsm_run_block(row);
  // A negative balance is kept as debt.
  if (r.running && r.credit > 0) r.credit = 0;  // leftover credit is dropped while the row waits
}

void dsm_eval_halt_stall() {
  bool any_halt = false;
  for (int row = 0; row < kRowCount; ++row) {
    DmaSourceRow& r = g_dma.dsm[row];
    const uint32_t chcr = g_dma.channels[kDsmChannel[row]].chcr;
    // The CPU is held when a block is under way with chopping off and sync mode 0.
    r.halts_cpu = r.running && r.stage && r.words_left > 0 && ((chcr >> 8) & 7) == 0;
    any_halt |= r.halts_cpu != 0;
  }
  g_dma.dsm_wait_live = 0;
  const DmaChannelRegs& ch2 = g_dma.channels[2];
  if (g_dma.dsm[kRowUpload].running && ((ch2.chcr >> 9) & 3) == 1 && !chcr_chopped(ch2.chcr) && !any_halt &&
      (!(ch2.chcr & kChcrToDevice) || gpu_dma_source_ll_ready() != 0)) {
    // The wait is one less than the block size, at most 200: size 16 gives 15, size 0 gives 0.
    // Snapshots with more than 200 are refused.
    const uint32_t size = ch2.bcr & 0xFFFF;
    g_dma.dsm_wait_live = size == 0 ? 0 : std::min(size - 1, 200u);
  }
  // With the source GPU runtime active, the published wait changes through
  // dma_cpu_read_wait_boundary instead.
  if (!source_gpu_runtime_active()) g_dma_cpu_read_wait = g_dma.dsm_wait_live;
}

static void dsm_advance_mdec_clock(uint64_t t) {
  uint64_t& clock = g_dma.dsm_mdec_clock;
  if (!mdec_source_active()) {
    clock = std::max(clock, t);
    return;
  }
  // Advances in edge-sized steps so that the MDEC sees time in small slices. The step limit bounds
  // the loop at 4096 * 128 = 524288 cycles; what is left goes in one call.
  for (uint32_t steps = 0; t > clock && t - clock > kEdge && steps < 4096; ++steps) {
    mdec_source_advance(kEdge);
    clock += kEdge;
  }
  if (t > clock) {
    const uint64_t rest = std::min<uint64_t>(t - clock, 0x7FFFFFFF);
    mdec_source_advance(static_cast<uint32_t>(rest));
    clock += rest;
  }
}

// Brings the MDEC and then the rows to cycle t. The MDEC goes first so that its readiness is that
// of t. Each row is credited with the cycles since its own last service, so a repeated call for
// the same t adds none.
void dsm_serve_at(uint64_t t) {
  dsm_advance_mdec_clock(t);
  for (int row : kServeOrder) {
    DmaSourceRow& r = g_dma.dsm[row];
    if (t > r.served_until) {
      if (r.running) {
        const uint64_t gain = std::min<uint64_t>(t - r.served_until, kDmaCreditLimit);
        r.credit = static_cast<int32_t>(std::min<int64_t>(int64_t(r.credit) + int64_t(gain), kDmaCreditLimit));
      }
      // Idle rows move along too, which keeps them from collecting credit for time when they were
      // not running.
      r.served_until = t;
    }
    if (r.running) dsm_run_row(row);
  }
  g_dma_cur_ch = -1;
  dsm_eval_halt_stall();
}

static uint64_t dsm_max_served() {
  uint64_t m = 0;
  for (const DmaSourceRow& r : g_dma.dsm) m = std::max(m, r.served_until);
  return m;
}

void dsm_service_edges(uint64_t t) {
  // First edge after the latest service: both 128 and 130 give 256.
  uint64_t e = (dsm_max_served() & ~uint64_t(kEdge - 1)) + kEdge;
  if (t < e) return;
  // With nothing running and no MDEC to advance, the clocks jump to the last edge at or before t
  // instead of visiting each edge between.
  if (!dsm_any_running() && !mdec_source_active()) {
    const uint64_t floor = t & ~uint64_t(kEdge - 1);
    for (DmaSourceRow& r : g_dma.dsm) r.served_until = floor;
    g_dma.dsm_mdec_clock = std::max(g_dma.dsm_mdec_clock, floor);
    dsm_eval_halt_stall();
    return;
  }
  // Edges are served one by one, because credit left by a waiting row is dropped at each service;
  // one large step would give a different result.
  for (; t >= e; e += kEdge) dsm_serve_at(e);
}

// Asked at every CPU boundary of the faithful runtime: one pass without early exits.
static bool dsm_any_halts() {
  uint32_t any = 0;
#pragma GCC unroll 8
  for (const DmaSourceRow& r : g_dma.dsm) any |= r.halts_cpu;
  return any != 0;
}

// Starts a channel's row and runs it at once on its first credit. The initiator's store address is
// kept per channel, since later services run under other CPU code.
void dsm_start_row(int row) {
  const int c = kDsmChannel[row];
  DmaChannelRegs& ch = g_dma.channels[c];
  ++g_dma_exec_depth;
  g_dma.ch_initiator_pc[c] = g_debug_last_store_pc;
  const bool to_device = (ch.chcr & kChcrToDevice) != 0;
  const uint32_t size = ch.bcr & 0xFFFF, count = ch.bcr >> 16;
  if (row == kRowLinkedList && !to_device) dsm_fail("source GPU linked list: direction to RAM");
  // Bit 10 is the upper bit of the sync mode, so this catches modes 2 and 3.
  if (row != kRowOtc && row != kRowLinkedList && (ch.chcr & 0x400u)) dsm_fail("source DMA: SyncMode 2/3 outside channel 2");
  // Opens the history entry and records the start address and total that the finish routine needs;
  // the row moves the words.
  if (row == kRowCd && !to_device) start_async_cdrom_transfer();
  if (row == kRowSpu) {
    const uint32_t words = ((ch.chcr >> 9) & 3) == 0 ? size : (size ? size : 0x10000) * (count ? count : 0x10000);
    audio_trace_event(to_device ? 8 : 11, words, ch.madr & 0x1FFFFC);
  }
  DmaSourceRow& r = g_dma.dsm[row];
  r = DmaSourceRow{};
  r.running = 1;
  // Starting credit: a short transfer can finish inside this call.
  r.credit = 64;
  r.served_until = psx_cycle_count;
  dsm_run_row(row);
  g_dma_cur_ch = -1;
  dsm_eval_halt_stall();
  if (!source_gpu_runtime_active()) {
    // The CPU waits on the bus: time moves edge by edge until no row holds it.
    while (dsm_any_halts()) {
      // Lies 1 to 128 cycles ahead, so each turn of the loop moves time forward.
      const uint64_t next = (psx_cycle_count & ~uint64_t(kEdge - 1)) + kEdge;
      dma_charge_cycles(static_cast<uint32_t>(next - psx_cycle_count), false);
      dsm_service_edges(psx_cycle_count);
    }
  }
  --g_dma_exec_depth;
  g_dma_cur_ch = -1;
}

// Handles a CHCR write while the row runs. With busy still set the row goes on under the new
// value. With busy cleared the words left in the current block are moved, within a budget, and the
// row is dropped without a completion.
void dsm_chcr_write_running(int row, uint32_t value) {
  DmaSourceRow& r = g_dma.dsm[row];
  const int c = kDsmChannel[row];
  g_dma.channels[c].chcr = value;
  if (value & kChcrBusy) return;
  if (r.stage == 1) {
    int32_t budget = 2048;
    if (row == kRowLinkedList) {
      while (r.words_left > 0 && budget > 0 && !(r.cursor & 0x800000u)) {
        gpu_set_gp0_source(r.cursor);
        gpu_write_gp0(psx_read_word(r.cursor));
        r.cursor += 4;
        --r.words_left;
        --budget;
      }
    } else if (row != kRowOtc) {
      while (r.words_left > 0 && budget > 0 && !(r.cursor & 0x800000u)) {
        const int32_t before = r.credit;
        if (!dsm_block_word(row)) break;
        // The budget falls by what the word cost. At 48 cycles a word, the SPU row gets at most 43
        // words out of 2048.
        budget -= before - r.credit;
      }
    }
  }
  dsm_clear_row(r);
  if (row == kRowCd) dsm_stop_cd_job();
}

void dsm_before_register_write() {
  // Time is caught up once per register write; dsm_after_register_write clears the mark again.
  if (g_dma.dsm_write_serviced) return;
  g_dma.dsm_write_serviced = 1;
  if (source_gpu_runtime_active()) {
    source_gpu_runtime_dma_write();
    return;
  }
  // The rows must reach the present under the old register values before the write changes them.
  // Edges come first, then the remainder up to the exact cycle.
  dsm_service_edges(psx_cycle_count);
  if (dsm_max_served() < psx_cycle_count)
    dsm_serve_at(psx_cycle_count);
  else
    dsm_eval_halt_stall();
}

void dsm_after_register_write() {
  if (!g_dma.dsm_write_serviced) return;
  // The write may have changed a mode, size or busy bit that decides whether the CPU is held or
  // must wait.
  dsm_eval_halt_stall();
  g_dma.dsm_write_serviced = 0;
}

// ---- Queries -------------------------------------------------------------------------------------

uint32_t dma_cpu_read_penalty() { return g_dma_cpu_read_wait; }
// Publishes the wait computed last; dma_cpu_read_penalty reports the published value until then.
void dma_cpu_read_wait_boundary() { g_dma_cpu_read_wait = g_dma.dsm_wait_live; }
int dma_cpu_read_wait_settled() { return g_dma_cpu_read_wait == g_dma.dsm_wait_live ? 1 : 0; }
int dma_cpu_source_halted() { return dsm_any_halts() ? 1 : 0; }
int dma_source_transfer_active() { return dsm_any_running() ? 1 : 0; }

uint32_t dma_source_transfer_active_mask() {
  uint32_t m = 0;
  for (int row = 0; row < kRowCount; ++row)
    if (g_dma.dsm[row].running) m |= 1u << kDsmChannel[row];
  return m;
}

int dma_src_active() {
  const DmaCore& d = g_dma;
  // The SPU switch needs no test here, as dsm_read_env turns it on only together with the upload
  // model.
  return d.gpu_upload_source_model || d.gpu_ll_source_model || d.cd_source_model || d.otc_source_model ||
                 mdec_source_active()
             ? 1
             : 0;
}

// A null pointer skips that answer.
void dma_source_dma_live(int* upload, int* linked_list, int* spu) {
  if (upload) *upload = g_dma.dsm[kRowUpload].running;
  if (linked_list) *linked_list = g_dma.dsm[kRowLinkedList].running;
  if (spu) *spu = g_dma.dsm[kRowSpu].running;
}

static void dsm_service_to(uint64_t cycle, bool edges) {
  ++g_dma_exec_depth;
  if (edges) dsm_service_edges(cycle);
  // If one row lags behind the cycle, the whole set is served; otherwise only the halt and wait
  // values are worked out again.
  bool behind = false;
  for (const DmaSourceRow& r : g_dma.dsm) behind |= r.served_until < cycle;
  if (behind)
    dsm_serve_at(cycle);
  else
    dsm_eval_halt_stall();
  --g_dma_exec_depth;
}

// Visits the edges on the way to the cycle, while the exact variants below go there in one step.
void dma_source_gpu_service_at(uint64_t cycle) { dsm_service_to(cycle, true); }
void dma_source_gpu_service_at_exact(uint64_t cycle) { dsm_service_to(cycle, false); }
void dma_source_mdec_service_at_exact(uint64_t cycle) { dsm_service_to(cycle, false); }
