/*
 * Walks DMA channel 2's linked list of GPU packets and feeds the payload words to GP0; it also
 * moves the channel's block transfers. A CHCR write enters through dma_gpu_ll_chcr_write, which
 * starts, resumes or cancels the walk kept in g_dma.gpu_linked_list. A start then tries to hold
 * the CPU inside the triggering store, charging guest cycles until the list ends or stops moving.
 * A walk left active after that is moved by dma_gpu_ll_service. These paths all step the same
 * stage machine, which reaches the GPU through an ops table, and nodes inside the host draw ranges
 * can pass without guest time.
 */
#include "runtime/core/dma_gpu_ll.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "diag/frame_diagnostics.h"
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
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/overlay_capture.h"

namespace {
// A range with bytes 0 is unused. Lookups ask for at least 4 bytes before they form base + bytes -
// 4, so that an empty range cannot match.
struct HostDrawRange {
  uint32_t base;  // 24-bit guest address
  uint32_t bytes;
};
}  // namespace

static DmaGpuOtStats gpu_ot_stats;
// Counts only the polls since the latest start; a cancel copies it into its record.
static uint32_t gpu_ot_polls_this_walk;
static uint64_t gpu_ot_start_cycle;
static DmaGpuHoldStats s_hold_stats;
static DmaGpuHoldRecord s_hold_ring[kDmaGpuHoldRing];
static HostDrawRange s_host_draw[2];
// Host pointer to the first byte of the range with the same index, set and cleared together with
// it.
static const uint8_t* s_host_draw_view[2];
static uint64_t s_host_draw_nodes, s_host_draw_words;

// ---- Walk step machine ---------------------------------------------------------------------------

void dma_gpu_ll_start(DmaGpuLinkedList* walk, uint32_t address, uint32_t node_budget) {
  *walk = DmaGpuLinkedList{};
  walk->active = 1;
  walk->stage = 1;
  walk->start = walk->node = address;
  // The first header read costs one cycle, like each later one.
  walk->countdown = 1;
  walk->node_budget = node_budget;
  // All ones means that no empty node has been met yet; the first one makes the rank 0.
  walk->rank = 0xFFFFFFFFu;
}

void dma_gpu_ll_cancel(DmaGpuLinkedList* walk) { *walk = DmaGpuLinkedList{}; }

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList* walk) {
  if (!walk->active) return 0xFFFFFFFFu;
  // A countdown of 0 is reported as 1, so that a caller looping on this value always moves time
  // forward.
  return walk->countdown ? walk->countdown : 1;
}

static uint32_t ll_resolve(const DmaGpuLinkedListOps* ops, void* user, uint32_t addr) {
  return ops->resolve_address ? ops->resolve_address(user, addr) : addr;
}

// The walk is made inactive before the callback runs, but node, node_count and steps stay in place
// for the callback to read.
static void ll_end(DmaGpuLinkedList* w, const DmaGpuLinkedListOps* ops, void* user) {
  w->countdown = 0;
  w->active = w->stage = 0;
  if (ops->complete) ops->complete(user, w->fault != 0);
}

// One step; a callback may end the walk.
static void ll_step(DmaGpuLinkedList* w, const DmaGpuLinkedListOps* ops, void* user) {
  switch (w->stage) {
    case 1: {
      w->node = ll_resolve(ops, user, w->node);
      const uint32_t header = ops->read_word(user, w->node);
      if (ops->observe_header) ops->observe_header(user, w->node, header);
      ++w->node_count;
      ++w->steps;
      // The top byte is the payload length in words and the low 24 bits the next node: 0x03001000
      // means three words, then the node at 0x001000.
      w->count = header >> 24;
      w->emitted = 0;
      w->next = header & 0x00FFFFFFu;
      if (w->count > 0) {
        w->stage = 2;
        w->accepted = 1;
        // With a countdown of 0, dma_gpu_ll_advance runs the begin step in the same call, even
        // when no cycles are left.
        w->countdown = 0;
        return;
      }
      // Only empty nodes advance the rank.
      w->rank = w->rank == 0xFFFFFFFFu ? 0 : w->rank + 1;
      w->accepted = ops->begin_node ? ops->begin_node(user, w->node, 0) != 0 : 1;
      // The end marker is compared with the raw link, before address resolution can change it.
      if (w->next == kDmaLlEnd) {
        ll_end(w, ops, user);
        return;
      }
      w->node = ll_resolve(ops, user, w->next);
      w->countdown = 1;
      return;
    }
    case 2:
      w->accepted = ops->begin_node ? ops->begin_node(user, w->node, w->count) != 0 : 1;
      w->stage = 3;
      w->countdown = 1;
      return;
    case 3: {
      // The payload follows the header: for a node at 0x1000 with two words this gives 0x1004 and
      // then 0x1008.
      const uint32_t a = ll_resolve(ops, user, w->node + 4 * w->emitted + 4);
      // A rejected node still spends one cycle per payload word, but its words are neither read
      // nor emitted.
      if (w->accepted) {
        const uint32_t word = ops->read_word(user, a);
        if (ops->emit_word) ops->emit_word(user, a, word);
      }
      ++w->emitted;
      ++w->steps;
      if (w->emitted >= w->count) {
        if (w->next == kDmaLlEnd) {
          ll_end(w, ops, user);
          return;
        }
        w->stage = 1;
        w->node = ll_resolve(ops, user, w->next);
      }
      w->countdown = 1;
      return;
    }
    default:
      // An unknown stage ends the walk as a fault, so the loop in dma_gpu_ll_advance cannot spin
      // on it.
      w->fault = 1;
      w->active = w->stage = 0;
      if (ops->complete) ops->complete(user, 1);
      return;
  }
}

// Runs as many steps as the cycles pay for and keeps the rest of a countdown for the next call. A
// node with two words takes three cycles from a fresh start: one for the header, none for the
// begin step and one for each word. Cycles left when the walk ends are dropped.
void dma_gpu_ll_advance(DmaGpuLinkedList* w, uint32_t cycles, const DmaGpuLinkedListOps* ops, void* user) {
  if (!w->active || cycles == 0 || !ops || !ops->read_word) return;
  while (w->active) {
    if (w->countdown > cycles) {
      w->countdown -= cycles;
      return;
    }
    cycles -= w->countdown;
    w->countdown = 0;
    ll_step(w, ops, user);
  }
}

// ---- Channel 2 sink ------------------------------------------------------------------------------

static uint32_t gpu_ll_resolve_address(void*, uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }

static const uint8_t* host_draw_word(uint32_t addr) {
  for (int i = 0; i < 2; ++i) {
    const HostDrawRange& r = s_host_draw[i];
    // The last address accepted is the last whole word: base 0x1000 with 16 bytes accepts up to
    // 0x100C.
    if (r.bytes >= 4 && s_host_draw_view[i] && addr >= r.base && addr <= r.base + r.bytes - 4)
      return s_host_draw_view[i] + (addr - r.base);
  }
  return nullptr;
}

static uint32_t gpu_ll_read_word(void*, uint32_t addr) {
  if (const uint8_t* p = host_draw_word(addr)) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  return psx_read_word(addr);
}

static void gpu_ll_observe_header(void*, uint32_t addr, uint32_t header) {
  gpu_ws_validate_linked_list_header(addr, header);
}

static int gpu_ll_begin_node(void*, uint32_t addr, uint32_t count) {
  gpu_ws_validate_linked_list_node(addr, count);
  // The GPU is told the node's address and length before the first payload word arrives; returning
  // 1 accepts every node.
  gpu_set_gp0_linked_list_node(addr, count);
  return 1;
}

static void gpu_ll_emit_word(void*, uint32_t addr, uint32_t word) {
  // The source address has to be set before the write, because it belongs to the word that
  // follows.
  gpu_set_gp0_source(addr);
  gpu_write_gp0(word);
}

static void gpu_ll_note_end_stats(const DmaGpuLinkedList& w) {
  const uint64_t cycles = psx_get_cycle_count() - gpu_ot_start_cycle;
  gpu_ot_stats.last_nodes = w.node_count;
  gpu_ot_stats.last_steps = w.steps;
  gpu_ot_stats.last_cycles = cycles;
  gpu_ot_stats.max_nodes = std::max(gpu_ot_stats.max_nodes, w.node_count);
  gpu_ot_stats.max_steps = std::max(gpu_ot_stats.max_steps, w.steps);
  gpu_ot_stats.max_cycles = std::max(gpu_ot_stats.max_cycles, cycles);
}

static void gpu_ll_complete(void*, int fault) {
  const DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  ++gpu_ot_stats.completions;
  gpu_ll_note_end_stats(w);
  gpu_timeline_note(5, w.node_count, w.steps);
  // After a normal end MADR holds the end marker; after a fault it holds the node where the walk
  // stopped.
  g_dma.channels[2].madr = fault ? w.node : kDmaLlEnd;
  gpu_ws_end_linked_list();
  // Completion comes last, when MADR is final and the widescreen list is closed.
  complete_transfer(2);
}

static const DmaGpuLinkedListOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                               gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

// Drops the walk and both host draw ranges; the statistics and the hold ring keep their contents.
void dma_gpu_ll_reset() {
  g_dma.gpu_linked_list = DmaGpuLinkedList{};
  s_host_draw[0] = s_host_draw[1] = HostDrawRange{};
  s_host_draw_view[0] = s_host_draw_view[1] = nullptr;
}

void dma_gpu_ll_note_chcr_poll() {
  ++gpu_ot_stats.chcr_polls;
  if (g_dma.gpu_linked_list.active) {
    ++gpu_ot_stats.chcr_polls_active;
    ++gpu_ot_polls_this_walk;
  }
}

void dma_gpu_ll_cancel_walk() {
  DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  ++gpu_ot_stats.cancels;
  // The statistics and the record must be taken before dma_gpu_ll_cancel zeroes the walk.
  gpu_ll_note_end_stats(w);
  // Keeps the last eight cancels: the ninth finds cancel_count at 8 and overwrites slot 0.
  DmaGpuCancelRecord& r = gpu_ot_stats.cancel_ring[gpu_ot_stats.cancel_count % 8];
  r.store_pc = g_debug_last_store_pc;
  r.chcr = g_dma.channels[2].chcr;
  r.nodes = w.node_count;
  r.steps = w.steps;
  r.cycles = static_cast<uint32_t>(std::min<uint64_t>(psx_get_cycle_count() - gpu_ot_start_cycle, 0xFFFFFFFFu));
  r.polls = gpu_ot_polls_this_walk;
  ++gpu_ot_stats.cancel_count;
  gpu_ws_end_linked_list();
  dma_gpu_ll_cancel(&w);
}

static bool ch2_running() {
  // Bit 11 of DPCR is the enable bit of channel 2 (4 * 2 + 3).
  return (g_dma.channels[2].chcr & kChcrBusy) && (g_dma.dpcr & (1u << 11));
}

// Moves one event at a time, because the channel state and the queue must be tested again before
// each payload word; one large advance would skip those tests. A full queue stops only payload
// words, and the cycles left in the call are then discarded.
void dma_gpu_ll_service(uint32_t cycles) {
  DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  while (w.active && ch2_running() && cycles > 0) {
    dma_set_context(2, w.node);
    if (w.stage == 3 && !gpu_queue_has_space()) return;
    const uint32_t n = std::min(dma_gpu_ll_cycles_to_event(&w), cycles);
    dma_gpu_ll_advance(&w, n, &gpu_ll_ops, nullptr);
    cycles -= n;
  }
}

void dma_gpu_block_service(uint32_t cycles) {
  DmaAsyncJob& job = g_dma.gpu_block;
  DmaChannelRegs& ch = g_dma.channels[2];
  if (!job.active) return;
  for (uint32_t i = 0; i < cycles && job.active && ch2_running(); ++i) {
    if (job.left == 0 || !gpu_queue_has_space()) return;
    // MADR wraps within 2 MB: forward from 0x1FFFFC goes to 0, and backward from 0 goes to
    // 0x1FFFFC.
    const uint32_t a = ch.madr & 0x1FFFFCu;
    dma_set_context(2, a);
    gpu_set_gp0_source(a);
    gpu_write_gp0(psx_read_word(a));
    ch.madr = ((ch.chcr & kChcrBackward) ? a - 4 : a + 4) & 0x1FFFFCu;
    if (--job.left == 0) {
      // The job is made inactive before completion is signalled, so completion sees the channel
      // without a running job.
      job.active = 0;
      complete_transfer(2);
    }
  }
}

// ---- Host draw fast path -------------------------------------------------------------------------

static uint32_t host_draw_range_of(uint32_t node) {
  for (uint32_t i = 0; i < 2; ++i) {
    const HostDrawRange& r = s_host_draw[i];
    if (r.bytes >= 4 && node >= r.base && node <= r.base + r.bytes - 4) return i;
  }
  // 2 means that the node lies in neither range.
  return 2;
}

// The caller must pass an index from host_draw_range_of and an address inside that range; neither
// is checked here.
static uint32_t host_draw_read(uint32_t i, uint32_t addr) {
  if (!s_host_draw_view[i]) return psx_read_word(addr);
  uint32_t w;
  std::memcpy(&w, s_host_draw_view[i] + (addr - s_host_draw[i].base), 4);
  return w;
}

// Command words of a packet the fast path understands: environment commands and polygons; 0 rejects.
static uint32_t host_draw_command_words(uint32_t word) {
  const uint32_t op = word >> 24;
  if (op >= 0xE1 && op <= 0xE6) return 1;
  if (op < 0x20 || op > 0x3F) return 0;
  const bool quad = op & 0x08, shaded = op & 0x10, textured = op & 0x04;
  // Opcode 0x2C is a flat textured quad: 5 words plus 4 texture words make 9. Opcode 0x34, a
  // shaded textured triangle, gives 6 + 3 = 9.
  uint32_t n = shaded ? (quad ? 8 : 6) : (quad ? 5 : 4);
  if (textured) n += quad ? 4 : 3;
  return n;
}

// Takes the current node whole without charging guest time; false when the node does not qualify.
static bool host_draw_take_node() {
  DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  if (w.stage < 1 || w.stage > 3) return false;
  // During the payload stage w.node is still the header address, so a node already begun can be
  // checked again from its start.
  const uint32_t node = psx_mod_gpu_dma_resolve_address(w.node);
  const uint32_t i = host_draw_range_of(node);
  if (i > 1) return false;
  const uint32_t c = host_draw_read(i, node) >> 24;
  // The header and the whole payload must fit in the range: a node at the base of a 16-byte range
  // may have three payload words, not four. The 64-bit sum cannot wrap.
  if (uint64_t(node) + 4ull * (c + 1) > uint64_t(s_host_draw[i].base) + s_host_draw[i].bytes) return false;
  uint32_t steps;
  if (c == 0) {
    if (w.stage != 1) return false;
    steps = 1;
  } else {
    for (uint32_t k = 0; k < c;) {
      const uint32_t n = host_draw_command_words(host_draw_read(i, node + 4 + 4 * k));
      // The packets must fill the payload exactly. Ten words holding one 0xE1 command and a 9-word
      // quad pass; with nine words the quad would need 9 where 8 remain, and the node is refused.
      if (n == 0 || n > c - k) return false;
      k += n;
    }
    if (w.stage == 1) {
      // A fresh node needs its header and every word, so four words take 5 steps; with one word
      // already emitted, 3 remain.
      steps = c + 1;
    } else {
      if (w.emitted >= c) return false;
      steps = c - w.emitted;
    }
  }
  const uint32_t before = w.steps;
  // One cycle of countdown per step; the begin step after a header comes free with it.
  for (uint32_t k = 0; k < steps && w.active; ++k) {
    w.countdown = 1;
    // Stepping the machine directly keeps its callbacks and counters the same as on the timed
    // path, but charges no cycles and does not wait for queue space.
    dma_gpu_ll_advance(&w, 1, &gpu_ll_ops, nullptr);
  }
  ++s_host_draw_nodes;
  // Steps are added here, so a header read counts as well.
  s_host_draw_words += w.steps - before;
  return true;
}

// ---- Channel start, hold and stop ----------------------------------------------------------------

static uint64_t host_now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

static bool walk_may_continue() {
  const DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  // Only the payload stage needs queue space; headers are read even while the queue is full.
  return w.active && ch2_running() && w.node_count <= kDmaLlHoldNodeLimit && (w.stage != 3 || gpu_queue_has_space());
}

// Whether the walk is the DMA's only timed work, so its cycles are the DMA's only events.
static bool walk_is_dma_only_work() {
  if (dma_source_mode() || dsm_any_running() || mdec_source_active()) return false;
  if (g_dma.gpu_block.active || g_dma.mdec_async[0].active || g_dma.mdec_async[1].active ||
      g_dma.cdrom_async.active)
    return false;
  for (const DmaDelayedComplete& dc : g_dma.delayed_complete)
    if (dc.active) return false;
  return true;
}

static int s_hold_stalled;

// One cycle of the hold with the other devices deferred; a cycle that moves no word ends the hold.
// Nothing the walk feeds can start other DMA work, so the walk stays the DMA's only work for the span:
// no other channel is busy or completing and no job or source model runs, and dma_advance's cycle is
// the walk's service alone.
static int hold_step_alone() {
  const DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  const uint32_t before = w.steps;
  ++g_dma_exec_depth;
  dma_gpu_ll_service(1);
  --g_dma_exec_depth;
  g_dma_cur_ch = -1;
  // The flag is also set when the walk has ended, so dma_gpu_ll_hold leaves its loop in both
  // cases.
  if (!w.active || w.steps == before) {
    s_hold_stalled = 1;
    return 0;
  }
  return walk_may_continue();
}

// Keeps the CPU waiting in the triggering store while the list runs. Each pass tries a host draw
// node without cost, then the DMA-alone stepping, then a normal charge to the whole machine.
// During device service, replay or frozen guest time it returns at once and leaves the walk
// active.
static void dma_gpu_ll_hold() {
  if (psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen) return;
  DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  const uint64_t t0 = host_now_ns(), c0 = psx_get_cycle_count();
  const uint32_t steps0 = w.steps;
  uint32_t iterations = 0;
  while (walk_may_continue()) {
    const bool host_draw = s_host_draw[0].bytes || s_host_draw[1].bytes;
    if (host_draw && host_draw_take_node()) continue;
    if (!host_draw && walk_is_dma_only_work()) {
      s_hold_stalled = 0;
      const uint32_t n = psx_devices_step_dma_alone(0xFFFFFFFFu, hold_step_alone);
      iterations += n;
      if (s_hold_stalled) break;
      // When no cycle could be run this way, the pass falls through to the normal charge, so the
      // loop still moves.
      if (n) continue;
    }
    const uint32_t before = w.steps;
    dma_charge_cycles(dma_gpu_ll_cycles_to_event(&w), true);
    ++iterations;
    // A charge that moved no step means that the walk is blocked; leaving here prevents an endless
    // hold, and the walk stays active.
    if (!w.active || w.steps == before) break;
  }
  const uint64_t cycles = psx_get_cycle_count() - c0;
  const uint64_t host_us = (host_now_ns() - t0) / 1000;
  const uint8_t in_exc = static_cast<uint8_t>(psx_get_in_exception());
  // The slot comes from the count before it is raised, so record 4096 overwrites record 0.
  DmaGpuHoldRecord& r = s_hold_ring[s_hold_stats.holds % kDmaGpuHoldRing];
  r.seq = s_hold_stats.holds;
  r.start_cycle = c0;
  r.cycles = static_cast<uint32_t>(cycles);
  r.words = w.steps - steps0;
  r.steps = iterations;
  r.host_us = static_cast<uint32_t>(std::min<uint64_t>(host_us, 0xFFFFFFFFu));
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.store_pc = g_debug_last_store_pc;
  r.madr = g_dma.channels[2].madr;
  r.in_exception = in_exc;
  r.still_active = w.active;
  ++s_hold_stats.holds;
  s_hold_stats.cycles += cycles;
  s_hold_stats.host_us += host_us;
  s_hold_stats.words += r.words;
  s_hold_stats.steps += iterations;
  if (in_exc) {
    ++s_hold_stats.exc_holds;
    s_hold_stats.exc_cycles += cycles;
    s_hold_stats.exc_host_us += host_us;
  }
}

void dma_gpu_ll_channel_start() {
  DmaChannelRegs& ch = g_dma.channels[2];
  DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  ++g_dma_exec_depth;
  dma_set_context(2, ch.madr);
  if (!w.active) {
    // An address with bit 23 set is accepted only if the mod arena contains its word. Otherwise
    // the start is refused: busy and trigger are cleared and the DICR force bit is set, with no
    // header read.
    if ((ch.madr & 0x800000u) && !psx_mod_gpu_dma_memory_contains((ch.madr & 0xFFFFFCu) | 0x80000000u, 4)) {
      ch.chcr &= ~(kChcrBusy | kChcrTrigger);
      dma_set_dicr_checked(g_dma.dicr | kDicrForce);
    } else {
      const uint32_t address = psx_mod_gpu_dma_resolve_address(ch.madr);
      // Opens the widescreen list that gpu_ll_complete or dma_gpu_ll_cancel_walk closes.
      gpu_ws_begin_linked_list();
      gpu_ws_prepass_linked_list(address);
      dma_gpu_ll_start(&w, address, kDmaLlNodeBudget);
      gpu_timeline_note(4, address, 0);
      event_ring_record_aux(8, 2, ch.chcr);
      ++gpu_ot_stats.starts;
      gpu_ot_polls_this_walk = 0;
      gpu_ot_start_cycle = psx_get_cycle_count();
    }
  } else if (ch.madr != w.node) {
    // A walk in progress goes on from its own node; a different MADR is counted here but does not
    // redirect it.
    ++gpu_ot_stats.restarts_other_addr;
  }
  psx_next_service_cycle = 0;
  // A render pass runs the list inside the triggering store; the node bound keeps a cyclic list
  // from hanging it.
  while (g_psx_render_pass_active && w.active && w.node_count <= kDmaLlHoldNodeLimit)
    dma_gpu_ll_advance(&w, 0x10000, &gpu_ll_ops, nullptr);
  dma_gpu_ll_hold();
  --g_dma_exec_depth;
}

// `merged` is the complete new CHCR value. The outcome depends on the old and new busy bits, and
// on whether a payload is in flight.
void dma_gpu_ll_chcr_write(uint32_t merged) {
  DmaChannelRegs& ch = g_dma.channels[2];
  DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  const uint32_t old = ch.chcr;
  if (!(old & kChcrBusy) && !(merged & kChcrBusy)) {
    ch.chcr = merged;
    return;
  }
  if (!(merged & kChcrBusy) && (g_dma.dpcr & (1u << 11)) && w.stage == 3) {
    // Finish the node in flight before the stop; the charging loop needs a live timeline.
    const uint32_t node = w.node;
    while (w.active && w.stage == 3 && w.node == node) {
      uint32_t n = 1;
      // A full queue is waited out in one charge up to its next event, not cycle by cycle.
      if (!gpu_queue_has_space()) n = gpu_queue_cycles_to_event();
      // Without a coming queue event, or when time cannot be charged, waiting would not end. The
      // walk is kept and MADR set to its node, so that a later linked-list start at that address
      // resumes it.
      if (n == 0xFFFFFFFFu || psx_in_device_service || g_psx_guest_time_frozen) {
        ch.chcr = merged;
        ch.madr = w.node;
        psx_next_service_cycle = 0;
        return;
      }
      dma_charge_cycles(n, true);
    }
    // MADR moves on to the next unread node, where a new start can pick up the list. If the list
    // ended in the loop, MADR keeps the value from gpu_ll_complete.
    if (w.active && w.stage == 1) ch.madr = w.node;
    ch.chcr = merged;
    if (w.active) dma_gpu_ll_cancel_walk();
    return;
  }
  if (old & kChcrBusy) {
    ch.chcr = merged;
    if (merged & kChcrBusy)
      try_execute(2);
    else
      dma_gpu_ll_cancel_walk();
    return;
  }
  // A start from idle keeps the leftover walk only in sync mode 2 with MADR still at its node:
  // 0x01000401 gives mode 2, 0x01000201 gives mode 1 and drops the walk.
  if (!(((merged >> 9) & 3) == 2 && ch.madr == w.node)) dma_gpu_ll_cancel_walk();
  ch.chcr = merged;
  try_execute(2);
}

// `was_active` is the state before the walk was replaced; it decides whether an open widescreen
// list must be closed first. The prepass runs again from the start of the list, not the current
// node, and the rank then puts it back at the walk's position.
void dma_gpu_ll_restore_widescreen(bool was_active) {
  const DmaGpuLinkedList& w = g_dma.gpu_linked_list;
  if (was_active) gpu_ws_end_linked_list();
  if (w.active) {
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(w.start);
    gpu_ws_restore_linked_list_rank(w.rank);
  }
}

// ---- Host draw ranges and diagnostics ------------------------------------------------------------

int psx_mod_set_host_gpu_draw_range(int index, uint32_t addr, uint32_t bytes) {
  if (index < 0 || index > 1 || addr > 0xBFFFFFFFu || guest_hooks().host_output_scope()) return 0;
  if (bytes == 0) {
    s_host_draw[index] = HostDrawRange{};
    s_host_draw_view[index] = nullptr;
    return 1;
  }
  // Whole words only, since lookups and reads work in units of 4 bytes. A refused call leaves the
  // earlier range in place.
  if ((addr & 3) || (bytes & 3) || !psx_mod_gpu_dma_memory_contains(addr, bytes)) return 0;
  const uint8_t* view = psx_mod_gpu_dma_read_view(addr, bytes);
  if (!view) return 0;
  // The base keeps only 24 bits, the width of a list link: 0x80800000 is stored as 0x800000.
  s_host_draw[index] = HostDrawRange{addr & 0xFFFFFFu, bytes};
  s_host_draw_view[index] = view;
  return 1;
}

DmaGpuOtStats* dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out) {
  if (!out) return nullptr;
  *out = gpu_ot_stats;
  // These two fields come from the live DMA state, not from the collected statistics.
  out->active = g_dma.gpu_linked_list.active;
  out->initiator_pc = g_dma.ch_initiator_pc[2];
  return out;
}

void dma_debug_get_gpu_hold(DmaGpuHoldStats* stats, const DmaGpuHoldRecord** ring) {
  if (stats) *stats = s_hold_stats;
  // Hands out the live ring, not a copy, so later holds overwrite what the caller sees.
  if (ring) *ring = s_hold_ring;
}

void dma_debug_host_draw(uint64_t* nodes, uint64_t* words) {
  if (nodes) *nodes = s_host_draw_nodes;
  if (words) *words = s_host_draw_words;
}
