// The faithful runtime's clock: the NTSC raster in GPU clocks, the service loop that drives the
// command side and the DMA model at their due cycles, frame requests, GP1 and the status bits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "gpu/source_gpu_internal.h"
#include "input/input_route.h"
#include "media/mdec.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/ws_interp_sites.h"

// Keeps GPU time in step with the CPU's cycle count. source_gpu_service_to walks from due to due:
// it advances the clock raster, which may raise a frame request, then has source_gpu_service
// refill the budget, process commands, hand a record to the sink, move the draw raster and serve
// DMA. The timeline hooks report how far the CPU may run before the next due, and the ports catch
// up to the current cycle before they act on a GP1 word or a DMA write. All of it works on g_sgr,
// whose time must not run backwards.
static void raster_init(SourceGpuRaster* r);

// Before start-up the rasters already hold their cold values, so an idle runtime's wires pass the
// record checks.
static SourceGpuRuntime idle_runtime() {
  SourceGpuRuntime r{};
  raster_init(&r.clock.raster);
  raster_init(&r.draw_raster);
  // Agrees with source_gpu_next_gpu_due at cycle 0: the first phase has 3212 clocks, far more than
  // 128 cycles cover, so the cap decides.
  r.clock.gpu_due = r.clock.dma_due = 128;
  r.return_clock = r.clock;
  return r;
}

SourceGpuRuntime g_sgr = idle_runtime();
int g_source_gpu_runtime_running = 0;

void source_gpu_fail(const char* reason) {
  std::fprintf(stderr, "[source-gpu-service] %s at %llu\n", reason, (unsigned long long)psx_get_cycle_count());
  // _Exit flushes nothing itself, so capture rows and this line would be lost without it.
  std::fflush(nullptr);
  std::_Exit(2);
}

// ---- Raster -----------------------------------------------------------------------------------

uint32_t source_gpu_fraction_for(uint64_t cycle) {
  return (uint32_t)((cycle * kSourceGpuClocksPerCycleQ16) & 0xFFFFu);
}

// The fewest cycles after which at least that many whole clocks have passed, counting the fraction
// already held. With fraction 0, 200 clocks need 13107200 / 103896 = 126.2, so 127 cycles; these
// give 201 clocks, and the extra one runs into the next phase.
uint64_t source_gpu_cycles_for_clocks(const SourceGpuRaster& r, uint32_t clocks) {
  return ((uint64_t)clocks * 65536u - r.fraction + (kSourceGpuClocksPerCycleQ16 - 1)) / kSourceGpuClocksPerCycleQ16;
}

// Enters the next line. c0 and f0 are the cycle and fraction at the start of the advance and spent
// the clocks used up to this line, from which the exact vblank cycle is worked out.
static void raster_new_line(SourceGpuRaster* r, uint64_t c0, uint32_t f0, uint64_t spent) {
  r->line_phase = 0;
  // The field flips on entry to the last line, one line before the wrap, so the wrap below already
  // uses the new field for the length: 263 lines for field 0, 262 for field 1. Without mode bit
  // 20h it stays 0.
  if (r->scanline + 2 == r->lines) r->field = (r->mode & 0x20u) ? r->field ^ 1u : 0u;
  if (++r->scanline == r->lines) {
    r->scanline = 0;
    r->lines = 263 - r->field;
  }
  r->line_toggle ^= 1u;
  // The toggle alternates the first phase between 3212 and 3213 clocks; with the 200 of the second
  // phase, lines last 3412 and 3413 clocks in turn.
  r->remaining = 3213 - r->line_toggle;
  r->readout_y = r->y_start;
  const bool interlace480 = (r->mode & 0x24u) == 0x24u;
  if (r->scanline == r->end && !r->blank) {
    r->blank = 1;
    r->y_offset = 0;
    // The field has not flipped yet when blanking starts, so the one to be read out next is its
    // opposite.
    r->readout_field = interlace480 ? r->field ^ 1u : 0u;
    // With start equal to end, blanking is set and cleared on the same line: the readout restarts
    // but no vblank is counted.
    if (r->start != r->end) {
      ++r->vblank_count;
      // Rounded up to the first cycle at which the line has begun, which may be earlier than the
      // cycle the advance ends on.
      r->vblank_cycle = c0 + (spent * 65536u - f0 + (kSourceGpuClocksPerCycleQ16 - 1)) / kSourceGpuClocksPerCycleQ16;
    }
  }
  if (r->scanline == r->start && r->blank) r->blank = 0;
  if (!r->blank) {
    // Interlaced readout steps by two rows: y_start 0, field 1 and offset 3 give row 7. Rows wrap
    // at 512.
    r->readout_y = interlace480 ? (r->y_start + r->readout_field + 2 * r->y_offset) & 0x1FFu
                                : (r->y_start + r->y_offset) & 0x1FFu;
    r->y_offset = (r->y_offset + 1) & 0x1FFu;
  }
}

// An advance that reaches the end of the phase in progress.
[[gnu::noinline]] static void raster_advance_phases(SourceGpuRaster* r, uint64_t cycles) {
  const uint64_t c0 = r->raster_cycle;
  const uint32_t f0 = r->fraction;
  const uint64_t t = cycles * kSourceGpuClocksPerCycleQ16 + f0;
  uint64_t k = t >> 16;
  r->fraction = (uint32_t)(t & 0xFFFFu);
  r->raster_cycle += cycles;
  uint64_t spent = 0;
  // A phase whose clocks are used up exactly is over, so remaining is above 0 again when the loop
  // ends.
  while (k >= r->remaining) {
    k -= r->remaining;
    spent += r->remaining;
    if (r->line_phase == 0) {
      r->line_phase = 1;
      r->remaining = 200;
    } else {
      raster_new_line(r, c0, f0, spent);
    }
  }
  r->remaining -= (uint32_t)k;
}

// Short of the phase's end only the counts move: most advances, as the dues land on every phase end.
static inline bool raster_advance_in_phase(SourceGpuRaster* r, uint64_t cycles) {
  const uint64_t t = cycles * kSourceGpuClocksPerCycleQ16 + r->fraction;
  // Returns before anything is changed, so the caller can repeat the whole advance with
  // raster_advance_phases.
  if ((t >> 16) >= r->remaining) return false;
  r->fraction = (uint32_t)(t & 0xFFFFu);
  r->raster_cycle += cycles;
  r->remaining -= (uint32_t)(t >> 16);
  return true;
}

void source_gpu_raster_advance(SourceGpuRaster* r, uint64_t cycles) {
  if (!raster_advance_in_phase(r, cycles)) raster_advance_phases(r, cycles);
}

// The clock side's advance with its frame-request test.
static void clock_advance(uint64_t cycles) {
  SourceGpuClockState& c = g_sgr.clock;
  SourceGpuRaster& r = c.raster;
  if (raster_advance_in_phase(&r, cycles)) [[likely]]
    return;
  const uint32_t line_before = r.scanline, blank_before = r.blank;
  raster_advance_phases(&r, cycles);
  if (r.scanline == line_before) return;
  const uint32_t s = r.scanline;
  if (s == 0) {
    c.field_started = 1;
    return;
  }
  const bool blank_began = !blank_before && r.blank && s > 231;
  if ((blank_began || s == 256 || s + 1 == r.lines) && c.field_started && !c.frame_request_pending) {
    c.frame_request_pending = 1;
    c.frame_request = r.raster_cycle;
  }
}

// ---- Service ----------------------------------------------------------------------------------

uint64_t source_gpu_next_gpu_due() {
  // The end of the raster phase in progress, but no more than 128 cycles away, so no line change
  // falls between two dues.
  const SourceGpuClockState& c = g_sgr.clock;
  return c.service_cycle + std::min<uint64_t>(source_gpu_cycles_for_clocks(c.raster, c.raster.remaining), 128);
}

// Must be run again after the draw raster moves or y_start changes, as both feed the parity.
void source_gpu_set_skip_parity() {
  g_sgr.command.skip_parity = (g_sgr.draw_raster.y_start + g_sgr.draw_raster.readout_field) & 1u;
}

void source_gpu_dispatch_record() {
  SourceGpuCommandState& k = g_sgr.command;
  if (k.record.kind != 0 && g_sgr.sink) {
    const int32_t extra = g_sgr.sink(&k.record);
    // The sink's result is a cost; it may push the budget below 0, which later refills have to pay
    // back.
    k.budget = (int32_t)((int64_t)k.budget - extra);
  }
}

// Commands come first, then the draw raster, then DMA, all at the same cycle. The command time may
// stand still but not go back.
void source_gpu_service(uint64_t cycle, int kind) {
  SourceGpuCommandState& k = g_sgr.command;
  if (k.error) source_gpu_fail("unsupported command service");
  if (cycle < k.command_cycle) {
    k.error = 3;
    source_gpu_fail("unsupported command service");
  }
  k.record.kind = 0;
  // A second service at the same cycle, as when both dues coincide, neither refills nor processes
  // commands again.
  if (cycle > k.command_cycle) {
    // Two units per cycle up to 256: -100 after 50 cycles becomes 0, while 200 becomes 256 instead
    // of 300. A budget already above 256 is kept, not lowered.
    const int64_t sum = (int64_t)k.budget + 2 * (int64_t)(cycle - k.command_cycle);
    if (sum > 256)
      k.budget = std::max(k.budget, 256);
    else
      k.budget = (int32_t)sum;
    k.command_cycle = cycle;
    source_gpu_command_process();
    if (k.error) source_gpu_fail("unsupported command service");
    source_gpu_dispatch_record();
  }
  k.record.kind = 0;
  SourceGpuRaster& d = g_sgr.draw_raster;
  // The 32-bit limit also keeps the product of cycles and clock rate inside 64 bits.
  if (cycle < d.raster_cycle || cycle - d.raster_cycle > 0xFFFFFFFFull) source_gpu_fail("invalid draw raster time");
  source_gpu_raster_advance(&d, cycle - d.raster_cycle);
  source_gpu_set_skip_parity();
  if (kind == 2 || kind == 3) dma_source_gpu_service_at(cycle);
}

// Nothing queued and no DMA row or MDEC model running: a due's service only refills the budget
// (capped), moves the draw raster and the rows' served marks and lists nothing to draw.
static bool model_quiet() {
  return g_sgr.command.queued == 0 && !dma_source_transfer_active() && !mdec_source_active();
}

// The dues up to target while the model is quiet: the clock steps due by due, as its frame requests
// and the gpu dues follow the raster, while the budget, the draw raster and the rows come out of the
// last services the same (the refill composes, the raster advance splits) and are served once.
[[gnu::noinline]] static void service_quiet_dues(uint64_t target) {
  SourceGpuClockState& c = g_sgr.clock;
  uint64_t last = 0, last_dma = 0;
  bool dma = false;
  for (uint64_t due = std::min(c.gpu_due, c.dma_due); due <= target; due = std::min(c.gpu_due, c.dma_due)) {
    clock_advance(due - c.service_cycle);
    c.service_cycle = last = due;
    if (due >= c.gpu_due) c.gpu_due = source_gpu_next_gpu_due();
    if (due >= c.dma_due) {
      last_dma = due;
      dma = true;
      c.dma_due = due + 128;
    }
  }
  // The DMA service goes first because its last due cannot be later than last. If both fall on the
  // same cycle, this one service covers them.
  if (dma) source_gpu_service(last_dma, 2);
  if (!dma || last != last_dma) source_gpu_service(last, 1);
}

// Serves each due up to and including target, then moves the clock alone to target; the command
// side and draw raster stay at the last due. The target must not lie before service_cycle, as the
// differences are unsigned, so the callers check for reversed time. Returns 1.
int source_gpu_service_to(uint64_t target) {
  SourceGpuClockState& c = g_sgr.clock;
  // Worth it from two dues on; a single due is served as below.
  if (target >= std::max(c.gpu_due, c.dma_due) && model_quiet()) service_quiet_dues(target);
  for (;;) {
    const uint64_t due = std::min(c.gpu_due, c.dma_due);
    if (target < due) {
      clock_advance(target - c.service_cycle);
      c.service_cycle = target;
      return 1;
    }
    clock_advance(due - c.service_cycle);
    c.service_cycle = due;
    // When both dues coincide, the GPU service runs before the DMA one.
    if (due >= c.gpu_due) {
      source_gpu_service(due, 1);
      c.gpu_due = source_gpu_next_gpu_due();
    }
    if (due >= c.dma_due) {
      source_gpu_service(due, 2);
      // DMA dues stay on a fixed grid of 128 cycles, whereas GPU dues are recomputed from the
      // raster each time.
      c.dma_due = due + 128;
    }
  }
}

// ---- Start-up ---------------------------------------------------------------------------------

static void raster_init(SourceGpuRaster* r) {
  std::memset(r, 0, sizeof *r);
  r->remaining = 3212;
  r->lines = 263;
  r->start = 16;
  r->end = 256;
  r->blank = 1;
}

// Set while the timeline holds an answer past the next due (source_gpu_runtime_cycles_to_service).
static int s_far_answer = 0;

// A limit of 0 lies in the past, so the timeline cannot go on using a bound worked out from the
// former state.
static void timeline_ask_again() {
  s_far_answer = 0;
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

void source_gpu_runtime_init() {
  // The rasters count from cycle 0 and the boundary callback has a single owner, so a late or
  // second start is refused.
  if (psx_get_cycle_count() != 0 || g_psx_cpu_step_boundary_callback) source_gpu_fail("cold initialization/CPU owner required");
  const SourceGpuRuntime cold = idle_runtime();
  // Only these parts are replaced; a dispatch sink set earlier stays in place.
  g_sgr.command = cold.command;
  g_sgr.clock = cold.clock;
  g_sgr.draw_raster = cold.draw_raster;
  source_gpu_boundary_reset();
  g_sgr.command.interlace_draw_ok = 1;
  g_source_gpu_runtime_running = 1;
  g_psx_cpu_step_boundary_callback = source_gpu_cpu_boundary;
  g_psx_cpu_step_boundary_quiet = source_gpu_cpu_boundary_quiet;
  // Done after the running flag is set: until then the hooks answer FFFFFFFFh, as if no event
  // would ever come.
  timeline_ask_again();
  source_gpu_runtime_rederive_returns();
}

// Any other DMA model leaves the runtime off without a message, but this model without its
// matching field model halts.
void source_gpu_runtime_start() {
  const char* model = psx_env_get("PSX_GPU_DMA_MODEL");
  if (!model || std::strcmp(model, "source-2.2.2-bounded-quad") != 0) return;
  const char* field = psx_env_get("PSX_INPUT_ROUTE_FIELD_MODEL");
  if (!field || std::strcmp(field, "source-2.2.2-ntsc-raster") != 0)
    psx_fatal_halt("source GPU model requires the source NTSC raster selector");
  source_gpu_runtime_init();
}

int source_gpu_runtime_active() { return g_source_gpu_runtime_running; }
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink) { g_sgr.sink = sink; }

// ---- Timeline hooks ---------------------------------------------------------------------------

void source_gpu_runtime_advance() {
  if (!g_source_gpu_runtime_running) return;
  if (psx_cycle_count < g_sgr.clock.service_cycle) source_gpu_fail("reversed device time");
  source_gpu_service_to(psx_cycle_count);
}

// 0 means a frame request is waiting, 1 that a due is already reached, and FFFFFFFFh that the
// runtime is off.
uint32_t source_gpu_runtime_cycles_to_event() {
  if (!g_source_gpu_runtime_running) return 0xFFFFFFFFu;
  const SourceGpuClockState& c = g_sgr.clock;
  if (c.frame_request_pending) return 0;
  const uint64_t due = std::min(c.gpu_due, c.dma_due), now = psx_cycle_count;
  if (due <= now) return 1;
  return (uint32_t)std::min<uint64_t>(due - now, 0xFFFFFFFFu);
}

// While the FIFO is empty and no DMA row or MDEC model runs, a service at a due only counts: the budget
// refills, the rasters and the rows' served marks move, and a later catch-up runs the same dues in the
// same order. The first due that can raise anything is the next line change (itself a gpu due), where
// a frame request may fall. Anything that ends the quiet spell asks the timeline again.
void source_gpu_quiet_spell_ended() {
  if (s_far_answer) timeline_ask_again();
}

uint32_t source_gpu_runtime_cycles_to_service() {
  if (!g_source_gpu_runtime_running) return 0xFFFFFFFFu;
  const SourceGpuClockState& c = g_sgr.clock;
  if (c.frame_request_pending) return 0;
  uint64_t due = std::min(c.gpu_due, c.dma_due);
  // Remembered so that a queued word or DMA write asks the timeline again only when this answer
  // went past a due.
  s_far_answer = model_quiet();
  if (s_far_answer) {
    const SourceGpuRaster& r = c.raster;
    // Clocks to the next line change, adding the second phase if it is still to come. With 1000
    // clocks left in the first phase and fraction 0 that is 1200 clocks, or 757 cycles, instead of
    // at most 128.
    const uint32_t to_line = r.remaining + (r.line_phase ? 0u : 200u);
    due = std::max(due, r.raster_cycle + source_gpu_cycles_for_clocks(r, to_line));
  }
  const uint64_t now = psx_cycle_count;
  if (due <= now) return 1;
  return (uint32_t)std::min<uint64_t>(due - now, 0xFFFFFFFFu);
}

uint32_t source_gpu_runtime_cycles_to_slice_deadline() {
  if (!g_source_gpu_runtime_running) return 0xFFFFFFFFu;
  const SourceGpuClockState& c = g_sgr.clock;
  if (c.frame_request_pending) return 0;
  // The end of the raster phase without the 128-cycle cap; the nearer dues count only when DMA, a
  // halted CPU or the i_mask bits tested below make them matter.
  uint64_t due = c.service_cycle + source_gpu_cycles_for_clocks(c.raster, c.raster.remaining);
  const bool quiet = !dma_source_transfer_active() && dma_channels_busy_mask() == 0 && !dma_cpu_source_halted() &&
                     (i_mask & 0x602u) == 0;
  if (!quiet) due = std::min({due, c.gpu_due, c.dma_due});
  const uint64_t now = psx_cycle_count;
  if (due <= now) return 1;
  // Capped one lower than in the other hooks, so that FFFFFFFFh keeps meaning that the runtime is
  // off.
  return (uint32_t)std::min<uint64_t>(due - now, 0xFFFFFFFEu);
}

// ---- Ports ------------------------------------------------------------------------------------

static void command_reset(SourceGpuCommandState* k) {
  std::memset(k->fifo, 0, sizeof k->fifo);
  k->queued = 0;
  k->phase = 0;
  k->last_command = 0;
  k->polyline_active = 0;
  k->transfer_words = 0;
  std::memset(&k->record, 0, sizeof k->record);
  if (k->budget < 0) k->budget = 0;
}

void source_gpu_runtime_gp1(uint32_t word) {
  if (!g_source_gpu_runtime_running) return;
  SourceGpuClockState& c = g_sgr.clock;
  SourceGpuCommandState& k = g_sgr.command;
  SourceGpuRaster* rasters[2] = {&c.raster, &g_sgr.draw_raster};
  if (psx_cycle_count < c.service_cycle) source_gpu_fail("reversed device time");
  // Time up to the write is served under the old settings before any of them changes.
  source_gpu_service_to(psx_cycle_count);
  // Only six bits select the command, so 45h acts as 05h.
  switch ((word >> 24) & 0x3F) {
    case 0x00:
      command_reset(&k);
      k.clip_x0 = k.clip_y0 = k.clip_x1 = k.clip_y1 = k.offset_x = k.offset_y = 0;
      k.texpage = k.texture_window = k.mask = k.display_mode = k.dma_direction = 0;
      // Both rasters get their cold display settings but keep their position and time, so a reset
      // does not restart the field.
      for (SourceGpuRaster* r : rasters) {
        r->mode = 0;
        r->start = 16;
        r->end = 256;
        r->y_start = 0;
      }
      break;
    case 0x01: command_reset(&k); break;
    case 0x04: k.dma_direction = word & 3u; break;
    case 0x05:
      // Bits 10 to 18: word 0503C000h sets y_start to 240.
      for (SourceGpuRaster* r : rasters) r->y_start = (word >> 10) & 0x1FFu;
      break;
    case 0x07:
      for (SourceGpuRaster* r : rasters) {
        r->start = word & 0x3FFu;
        // Word 07040010h gives the cold range again, start 16 and end 256.
        r->end = (word >> 10) & 0x3FFu;
      }
      break;
    case 0x08:
      k.display_mode = word & 0xFFu;
      if (word & 0x08u) source_gpu_fail("unsupported GP1 control");
      for (SourceGpuRaster* r : rasters) r->mode = word & 0xFFu;
      break;
    default: break;
  }
  source_gpu_set_skip_parity();
  // A new display range can move the next frame request, so the timeline is asked again whatever
  // it answered last.
  timeline_ask_again();
}

void source_gpu_runtime_dma_write() {
  if (!g_source_gpu_runtime_running) return;
  const uint64_t now = psx_cycle_count;
  if (now < g_sgr.clock.service_cycle || !source_gpu_service_to(now)) source_gpu_fail("invalid DMA write time");
  // Catching up may stop after the last due; this brings commands, draw raster and DMA to the
  // write's own cycle.
  source_gpu_service(now, 3);
  source_gpu_quiet_spell_ended();  // the write may start a row
}

// Counts one word read out of a phase 8 transfer; the last one returns the command side to phase
// 0. Reads in other phases change nothing.
void source_gpu_runtime_read(uint32_t) {
  if (!g_source_gpu_runtime_running) return;
  SourceGpuCommandState& k = g_sgr.command;
  if (k.phase != 8 || k.transfer_words == 0) return;
  if (--k.transfer_words == 0) k.phase = 0;
}

// The queue length at which the FIFO stops being ready, chosen by the command at its head. 1
// closes it as soon as that word is queued.
static uint32_t head_threshold(uint32_t head) {
  const uint32_t op = head >> 24;
  switch (op) {
    case 0x00: return 1;
    case 0x01: case 0x80: case 0xA0: case 0xC0: case 0xE1: case 0xE2: case 0xE6: return 2;
    case 0x02: return 3;
    default: break;
  }
  if (op >= 0x20 && op <= 0x5F) return 1;
  // The size bits 27 and 28 being zero, or bit 26 being set, means one more word: 60h and 6Ch give
  // 3, 68h gives 2.
  if (op >= 0x60 && op <= 0x7F) return (((head >> 27) & 3) == 0 || ((head >> 26) & 1)) ? 3 : 2;
  return 1;
}

// The order matters: phase 2 and a running polyline refuse even with an empty queue, while phases
// 4 and 8 are ready only when it is empty.
static bool fifo_ready() {
  const SourceGpuCommandState& k = g_sgr.command;
  if (k.phase == 2 || k.polyline_active) return false;
  if (k.queued == 0) return true;
  if (k.phase == 4 || k.phase == 8) return false;
  return k.queued < head_threshold(k.fifo[0]);
}

uint32_t source_gpu_runtime_status_bits() {
  if (!g_source_gpu_runtime_running) return 0;
  const SourceGpuCommandState& k = g_sgr.command;
  uint32_t st = (k.dma_direction & 2u) ? 1u << 25 : 0;
  if (k.phase == 4 || k.phase == 8) {
    if (k.phase == 8) st |= 1u << 27;
    if (k.queued == 0) st |= 1u << 28;
  } else if (k.phase == 0) {
    // Stricter than bit 28: a queue with room left may still report ready there, but this bit
    // needs an empty queue and a budget that is not in debt.
    if (k.queued == 0 && k.budget >= 0) st |= 1u << 26;
    if (fifo_ready()) st |= 1u << 28;
  }
  return st;
}

int source_gpu_runtime_ready() {
  if (!g_source_gpu_runtime_running) return -2;
  return fifo_ready() ? 1 : 0;
}

int source_gpu_service_queue_empty() { return g_sgr.command.queued == 0; }

// ---- Views ------------------------------------------------------------------------------------

SourceGpuCommandState* source_gpu_runtime_copy(SourceGpuClockState* clock, SourceGpuCommandState* command) {
  if (clock) *clock = g_sgr.clock;
  if (command) *command = g_sgr.command;
  return command;
}

SourceGpuCommandState* source_gpu_runtime_copy_return(SourceGpuClockState* clock, SourceGpuCommandState* command) {
  if (clock) *clock = g_sgr.return_clock;
  if (command) *command = g_sgr.return_command;
  return command;
}

// Refreshes the clock copy along with the count, so both show the same number; the command copy is
// left as it was.
int source_gpu_runtime_set_frame_returns(uint32_t n) {
  if (!g_source_gpu_runtime_running) return 0;
  g_sgr.clock.frame_returns = n;
  g_sgr.return_clock = g_sgr.clock;
  return 1;
}

void source_gpu_runtime_rederive_returns() {
  g_sgr.return_clock = g_sgr.clock;
  g_sgr.return_command = g_sgr.command;
}

// Changes one named field and returns 1; an unknown name, a change that would overflow or a
// runtime that is off gives 0 and changes nothing.
int source_gpu_service_perturb(const char* name) {
  if (!g_source_gpu_runtime_running || !name || !*name) return 0;
  SourceGpuCommandState& k = g_sgr.command;
  if (!std::strcmp(name, "service_cycle")) {
    ++g_sgr.clock.service_cycle;
    return 1;
  }
  if (!std::strcmp(name, "service_frame_returns")) {
    ++g_sgr.clock.frame_returns;
    return 1;
  }
  if (!std::strcmp(name, "service_budget")) {
    if (k.budget == 2147483647) return 0;
    ++k.budget;
    return 1;
  }
  if (!std::strcmp(name, "service_budget_debt")) {
    // The lowest 32-bit value plus 1000000, so the subtraction still fits.
    if (k.budget < -2146483648LL) return 0;
    k.budget -= 1000000;
    return 1;
  }
  return 0;
}
