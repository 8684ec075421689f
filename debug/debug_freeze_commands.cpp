// Freeze check and execution ring commands: one snapshot of every stall-related counter with a
// histogram of the functions entered last, and the small rings the machine core, the dispatcher and
// the devices keep (exception contexts, the watched RAM word, GPU DMA holds, stack domains, dispatch
// targets, CD-ROM sector timing). They only read.
#include <algorithm>
#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "input/sio.h"
#include "runtime/core/dma_gpu_ll.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_check.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/store_filters.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/precise_slice.h"

namespace {

// A frame passes the [lo, hi] filter; a negative bound is no bound.
bool frame_in(uint32_t frame, int lo, int hi) {
  // Widening to 64 bits lets an unsigned frame be compared with a signed bound by value; a frame
  // above 2^31 would otherwise look negative. With lo = -1 and hi = 100, frames 0 to 100 pass.
  const int64_t f = static_cast<int64_t>(frame);
  return (lo < 0 || f >= lo) && (hi < 0 || f <= hi);
}

// One histogram entry. The array in handle_freeze_check() is not initialized, so just the first
// `used` slots may be read.
struct HistSlot {
  uint32_t func;
  uint32_t count;
};

}  // namespace

// Gathers the counters from the machine core, SIO, interpreter and dispatcher, builds a histogram
// of recent function entries, and sends it all as one JSON line.
void handle_freeze_check(int id, const char* request) {
  // The number of newest function entries to examine, 256 by default and forced into 1 to 65536.
  // The reply gives the value used.
  const int window = std::clamp(json_get_int(request, "window", 256), 1, 65536);
  uint64_t checks = 0, dispatches = 0, in_exc = 0, cooldown = 0, entries = 0, reentry = 0;
  psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &reentry);
  int sio_pending = 0, card_active = 0;
  int32_t countdown = 0;
  uint16_t sio_stat = 0, sio_ctrl = 0;
  sio_get_freeze_diag(&sio_pending, &countdown, &sio_stat, &sio_ctrl, &card_active);

  // The histogram reads the function trace: a client asking for it turns the trace on.
  g_debug_fn_trace.filter_active = 1;
  // Histogram of the newest function entries: 16 slots; a new function replaces the emptiest slot
  // (lowest index among equals) only while that one was seen once.
  HistSlot slots[16];
  int used = 0;
  // `scanned` also marks the first entry: while it is 0, fmin and fmax take the function's address
  // instead of being compared with their starting 0.
  uint32_t fmin = 0, fmax = 0, scanned = 0;
  // Read once, so the scanned range and the reported fn_entry_total describe the same moment.
  const uint64_t total = g_debug_fn_trace.entry_seq;
  if (g_debug_rings[kRingFnEntry].base && total > 0) {
    // With 1000 entries and a window of 256 this covers 744 to 999. The test keeps the unsigned
    // subtraction from wrapping when fewer entries exist than the window asks for.
    for (uint64_t q = total > static_cast<uint64_t>(window) ? total - window : 0; q < total; ++q) {
      const uint32_t f = debug_ring_entry<DebugFnEntry>(kRingFnEntry, q)->func;
      fmin = scanned ? std::min(fmin, f) : f;
      fmax = scanned ? std::max(fmax, f) : f;
      ++scanned;
      int at = -1;
      // The search stops at the first match; a function occupies at most one slot, because it is
      // added just when this search finds nothing.
      for (int i = 0; i < used && at < 0; ++i)
        if (slots[i].func == f) at = i;
      if (at >= 0) {
        ++slots[at].count;
      } else if (used < 16) {
        slots[used++] = {f, 1};
      } else {
        // The strict comparison keeps the lowest index among equals. If 16 functions were each
        // seen once, a 17th takes slot 0, and an 18th takes slot 0 again, as that slot's count is
        // back at 1.
        int low = 0;
        for (int i = 1; i < 16; ++i)
          if (slots[i].count < slots[low].count) low = i;
        // When the emptiest slot has a count of 2 or more the newcomer is dropped, so frequent
        // functions are kept. The counts are therefore estimates: a function that was replaced and
        // returns starts again at 1.
        if (slots[low].count < 2) slots[low] = {f, 1};
      }
    }
  }
  // Most frequent first, with ties left in slot order. The sort ends at `used`, as the slots
  // behind it hold no values.
  std::stable_sort(slots, slots + used, [](const HistSlot& a, const HistSlot& b) { return a.count > b.count; });

  // The reply grows in a string, so fields can be added without sizing a buffer.
  std::string out;
  // The dispatch count is narrowed to 32 bits here and wraps in the reply, while total_checks
  // keeps its 64 bits.
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
                "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
                "\"exception_reentry_blocks\":%llu,",
                id, g_debug_current_func_addr, g_debug_last_store_pc, static_cast<unsigned long long>(checks),
                static_cast<unsigned>(dispatches), static_cast<int>(in_exc), static_cast<int>(cooldown),
                static_cast<unsigned long long>(entries), static_cast<unsigned long long>(reentry));
  // The SIO values were fetched at the top of the function; i_stat and i_mask are read at this
  // point.
  debug_appendf(&out,
                "\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
                "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
                sio_pending, static_cast<int>(countdown), sio_stat, sio_ctrl, card_active, i_stat, i_mask);
  debug_appendf(&out,
                "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
                "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
                "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
                "\"dirty_ram_guard_yields\":%llu,",
                g_async_rfe_resume_pc, g_dirty_safe_resume_pc, static_cast<unsigned long long>(g_async_rfe_set_count),
                static_cast<unsigned long long>(g_async_rfe_fire_count),
                static_cast<unsigned long long>(g_sentinel_reach_dirty),
                static_cast<unsigned long long>(g_sentinel_reach_traps), g_sentinel_reach_async,
                static_cast<unsigned long long>(g_dirty_ram_blocks_run),
                static_cast<unsigned long long>(g_dirty_ram_insns_run),
                static_cast<unsigned long long>(g_dirty_ram_aborts),
                static_cast<unsigned long long>(g_dirty_ram_guard_yields));
  debug_appendf(&out,
                "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
                "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
                "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,",
                static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
                g_slice_last_istat, g_slice_last_imask, g_slice_last_sr,
                static_cast<unsigned>(g_slice_entry_deliverable), static_cast<unsigned long long>(total));
  // The null arguments ask sio_get_irq_ring() for its total without the ring itself. `paused`,
  // `step_count` and `run_to` are constants in the reply; `recent_total` is the number of entries
  // really scanned and can be below `window`.
  debug_appendf(&out,
                "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
                "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,"
                "\"run_to\":0,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\","
                "\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,",
                sio_get_irq_ring(nullptr, nullptr), sio_get_seq(), static_cast<int>(sio_get_mc_max_state()),
                static_cast<int>(sio_get_mc_abort_count()), static_cast<int>(sio_get_mc_read_done()),
                static_cast<int>(sio_get_tx_writes()), static_cast<unsigned long long>(psx_get_cycle_count()),
                static_cast<unsigned long long>(s_frame_count), debug_server_is_connected(), window, fmin, fmax,
                scanned);
  debug_appendf(&out,
                "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
                "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
                "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
                static_cast<unsigned long long>(g_pczero_count), g_pczero_addr, g_pczero_ra, g_pczero_in_exc,
                g_pczero_async_rfe, g_pczero_dirty_safe, static_cast<unsigned long long>(g_nestgate_depth),
                static_cast<unsigned long long>(g_nestgate_rfepend),
                static_cast<unsigned long long>(g_nestgate_escreason), static_cast<unsigned long long>(g_nestgate_iec));
  // Written in the sorted order. With no trace entries the loop does not run and `hist` is an
  // empty array.
  for (int i = 0; i < used; ++i)
    debug_appendf(&out, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", slots[i].func, slots[i].count);
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Reports exception deliveries and exits, and the cycles spent, in total and split by interrupt
// source.
void handle_irq_exc_stats(int id, const char*) {
  // The position is the index into both g_exc_src arrays. The first eleven names follow the bit
  // order of the PlayStation interrupt status register, from vblank at bit 0 to lightpen at bit
  // 10; the software source comes last.
  static const char* const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                "\"exc_cycles\":%llu,\"src\":{",
                id, static_cast<unsigned long long>(psx_get_cycle_count()),
                static_cast<unsigned long long>(s_frame_count), static_cast<unsigned long long>(g_irqctx_seq),
                static_cast<unsigned long long>(g_exc_exits_total), static_cast<unsigned long long>(g_exc_cycles_total));
  // The bound must match the number of names above and stay within both counter arrays.
  for (int i = 0; i < 12; ++i)
    debug_appendf(&out, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i],
                  static_cast<unsigned long long>(g_exc_src_deliveries[i]),
                  static_cast<unsigned long long>(g_exc_src_cycles[i]));
  out += "}}";
  debug_server_send_line(out.c_str());
}

// Lists the newest exception contexts, oldest first, with an optional frame range.
void handle_irqctx_ring(int id, const char* request) {
  const int lo = json_get_int(request, "frame_lo", -1);
  const int hi = json_get_int(request, "frame_hi", -1);
  const int count = std::clamp(json_get_int(request, "count", 128), 1, static_cast<int>(kIrqCtxRingSize));
  const uint64_t total = g_irqctx_seq;
  // The smallest of the three limits: 50 entries recorded with a count of 128 gives 50. As n
  // cannot exceed the total, total - n below does not wrap.
  const uint64_t n = std::min<uint64_t>({total, kIrqCtxRingSize, static_cast<uint64_t>(count)});
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  int emitted = 0;
  for (uint64_t q = total - n; q < total; ++q) {
    // The mask replaces a modulo, which holds as long as kIrqCtxRingSize is a power of two.
    const IrqCtxEntry& e = g_irqctx_ring[q & (kIrqCtxRingSize - 1)];
    // The filter runs after the newest `count` entries were chosen. A range further back can come
    // out empty even though the ring still holds it; a larger count reaches it.
    if (!frame_in(e.frame, lo, hi)) continue;
    // Some reply names differ from the fields behind them: d44 is game_word, cdrom_active is
    // cd_dma, take_pc is resume_pc, real_epc is epc and redirects is restarts. Keep the argument
    // order in step with the format.
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                  "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                  "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                  "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
                  "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
                  "\"pump_site\":%u,\"exit_cycle\":%llu}",
                  emitted ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cyc),
                  e.frame, e.vblank, e.game_word, e.cd_dma, static_cast<int>(e.dma_depth), e.sr, e.istat, e.imask,
                  e.resume_pc, e.epc, e.exit_pc, e.reason, e.same_thr, e.restored, e.v0_exit, e.v0_saved, e.v1_exit,
                  e.v1_saved, e.ra_exit, e.ra_saved, e.restarts, e.sp, e.pump_site,
                  static_cast<unsigned long long>(e.exit_cyc));
    // Counts what passed the filter; it also decides whether a comma is needed, since the first
    // entry examined may have been skipped.
    ++emitted;
  }
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// Sends the whole ring of changes to the watched word, oldest first, with the old and new value
// and the DMA state at the store.
void handle_d44_ring(int id, const char*) {
  const uint64_t total = g_d44_seq;
  const uint64_t n = std::min<uint64_t>(total, kPsxWatchedWordRing);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  for (uint64_t q = total - n; q < total; ++q) {
    const PsxWatchedWordEntry& e = g_d44_ring[q % kPsxWatchedWordRing];
    // No entry is skipped in this loop, so comparing q with the first position is enough to place
    // the commas.
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                  "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                  q == total - n ? "" : ",", static_cast<unsigned long long>(e.seq), e.frame, e.before, e.value, e.pc,
                  static_cast<int>(e.dma_depth), static_cast<int>(e.dma_channel), e.dma_madr, e.dma_bcr);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Sends the running totals of the GPU DMA holds, with separate totals for those counted under
// exceptions, and the host drawing counters.
void handle_dma_hold_stats(int id, const char*) {
  DmaGpuHoldStats s{};
  // The null argument leaves the ring out; handle_dma_hold_ring() passes a pointer there to get
  // the records too.
  dma_debug_get_gpu_hold(&s, nullptr);
  uint64_t nodes = 0, words = 0;
  dma_debug_host_draw(&nodes, &words);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
      "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu,\"host_draw_nodes\":%llu,"
      "\"host_draw_words\":%llu}",
      id, static_cast<unsigned long long>(s_frame_count), static_cast<unsigned long long>(s.holds),
      static_cast<unsigned long long>(s.cycles), static_cast<unsigned long long>(s.host_us),
      static_cast<unsigned long long>(s.words), static_cast<unsigned long long>(s.steps),
      static_cast<unsigned long long>(s.exc_holds), static_cast<unsigned long long>(s.exc_cycles),
      static_cast<unsigned long long>(s.exc_host_us), static_cast<unsigned long long>(nodes),
      static_cast<unsigned long long>(words));
}

// Lists the newest hold records. The totals and the ring come from one call, so the hold count
// fits the ring it indexes.
void handle_dma_hold_ring(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 256), 1, static_cast<int>(kDmaGpuHoldRing));
  const int lo = json_get_int(request, "frame_lo", -1);
  const int hi = json_get_int(request, "frame_hi", -1);
  DmaGpuHoldStats s{};
  const DmaGpuHoldRecord* ring = nullptr;
  dma_debug_get_gpu_hold(&s, &ring);
  const uint64_t total = s.holds;
  // Without a ring n is 0, so the loop starts at the total and does not touch the null pointer.
  // Otherwise the smallest of the total, the ring size and the requested count applies.
  const uint64_t n = ring ? std::min<uint64_t>({total, kDmaGpuHoldRing, static_cast<uint64_t>(count)}) : 0;
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  int emitted = 0;
  for (uint64_t q = total - n; q < total; ++q) {
    const DmaGpuHoldRecord& e = ring[q & (kDmaGpuHoldRing - 1)];
    // As in handle_irqctx_ring(), the frame range narrows the chosen newest entries and does not
    // search further back.
    if (!frame_in(e.frame, lo, hi)) continue;
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                  "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                  emitted ? "," : "", static_cast<unsigned long long>(e.seq),
                  static_cast<unsigned long long>(e.start_cycle), e.frame, e.cycles, e.words, e.steps, e.host_us,
                  e.store_pc, e.madr, e.in_exception, e.still_active);
    ++emitted;
  }
  debug_appendf(&out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// Lists recent stack changes, copied out by the function trace with their own sequence numbers.
void handle_sp_ring(int id, const char* request) {
  // The upper limit is the size of the local array below, so the request can never ask for more
  // entries than it holds.
  const int count = std::clamp(json_get_int(request, "count", 64), 1, static_cast<int>(kFntraceStack));
  FntraceStackEntry entries[kFntraceStack];
  // `n` is the number delivered, which may be less than `count`; the array behind it is
  // uninitialized and must not be read.
  const int n = fntrace_stack_get(entries, count);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                static_cast<unsigned long long>(fntrace_stack_total()));
  for (int i = 0; i < n; ++i) {
    const FntraceStackEntry& e = entries[i];
    debug_appendf(&out,
                  "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                  "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                  i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                  e.frame, e.previous_sp, e.new_sp, e.target, e.ra, e.thread);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Lists the latest dispatch targets. Unlike the stack entries these carry no sequence number, so
// the reply derives one.
void handle_disp_ring(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 64), 1, static_cast<int>(kFntraceTail));
  FntraceTailEntry entries[kFntraceTail];
  const int n = fntrace_tail_get(entries, count);
  const uint64_t total = fntrace_tail_total();
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  for (int i = 0; i < n; ++i) {
    const FntraceTailEntry& e = entries[i];
    // The last entry gets total - 1: with a total of 1000 and 64 entries the numbers run from 936
    // to 999. This counts on entries ordered oldest first and on a total that belongs to the same
    // moment as the copy.
    debug_appendf(&out, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                  i ? "," : "", static_cast<unsigned long long>(total - static_cast<uint64_t>(n) + i),
                  static_cast<unsigned long long>(e.cycle), e.target, e.ra, e.sp);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Sends sector timing in several pieces instead of one string: the opening, one piece per record
// and the closing.
void handle_cdrom_timing_dump(int id, const char* request) {
  // At most the newest 4096 records are examined. The count applies before the sector filter, so
  // fewer may be sent.
  const int tail = std::clamp(json_get_int(request, "tail", 1024), 1, 4096);
  const int lba_lo = json_get_int(request, "lba_lo", -1);
  const int lba_hi = json_get_int(request, "lba_hi", -1);
  const uint64_t total = cdrom_timing_total();
  // This opens an object and an array that the last statement closes. A return between the two
  // would leave the client with unfinished JSON.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                        static_cast<unsigned long long>(total));
  bool first = true;
  for (uint64_t q = total > static_cast<uint64_t>(tail) ? total - tail : 0; q < total; ++q) {
    CdromTimingRecord r{};
    // A position for which no record can be fetched is passed over without ending the dump.
    if (!cdrom_timing_record(q, &r)) continue;
    // A negative bound is no bound, and both bounds are inclusive: lba_lo = 100 with lba_hi = -1
    // keeps sector 100 and everything above it.
    if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
    // The last six values are bits 0 to 5 of `flags`, in the order written. Flags of 0x13 give
    // data, dma and irq_armed as 1 and the other three as 0.
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
        "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
        first ? "" : ",", static_cast<unsigned long long>(r.seq), r.lba, static_cast<uint32_t>(r.frame),
        static_cast<unsigned long long>(r.due), static_cast<unsigned long long>(r.delivered),
        static_cast<unsigned long long>(r.presented), static_cast<unsigned long long>(r.raised), r.flags & 1u,
        (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u, (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
    // Cleared after a record was sent, so records skipped at the start do not leave a leading
    // comma.
    first = false;
  }
  debug_server_send_line("]}\n");
}
