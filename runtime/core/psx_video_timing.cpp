/*
 * Decides when the VBlank edge is due and delivers it. interrupts_advance_cycles adds guest
 * cycles, moves the raster clock if it is on, then lets interrupts_service_scheduled_events raise
 * a due edge. The period comes from one of three sources: a fixed PAL or NTSC count, a field
 * clock, or a line-by-line raster clock that works out its next rise ahead. Entry points such as
 * interrupts_cycles_to_vblank settle the devices first, so that they answer from current counts.
 * The rest serves sample-boundary audio events, GPU status bits and snapshots.
 */
#include "runtime/core/psx_video_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_cursor.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/timers.h"
#include "runtime/exec/overlay_capture.h"

namespace {

// Gives the length of successive fields in whole guest cycles. A line averages 3412.5 GPU clocks,
// so the odd half clock goes into parity and the rounding to whole cycles into fraction, and
// neither error adds up over time.
struct FieldClockState {
  uint32_t fraction;      // carried excess, 1/65536 GPU clock units
  uint32_t parity;        // carried half line
  uint32_t second_field;  // the field just started is the 262-line field of an interlaced frame
  uint32_t length;        // guest cycles of the current field
};

// Also the 80-byte wire layout, field for field.
struct RasterClockState {
  uint64_t cycle;
  uint64_t last_rise_cycle;
  uint32_t fraction;  // (cycle * 103896) mod 65536
  uint32_t phase_left;
  uint32_t in_hblank;
  uint32_t line_toggle;
  uint32_t line;
  uint32_t lines;
  uint32_t field;
  uint32_t mode_flags;
  uint32_t range_start;
  uint32_t range_end;
  uint32_t in_vblank;
  uint32_t rises;
  uint32_t display_y;
  uint32_t display_line;
  uint32_t vram_line;
  uint32_t odd_offset;
};

constexpr uint64_t kGpuClockNum = 103896;  // GPU clocks per 65536 CPU cycles
constexpr uint32_t kHblankClocks = 200;
// The part outside HBlank has 3213 or 3212 clocks by line_toggle. With the 200 clocks of HBlank,
// lines alternate between 3413 and 3412.
constexpr uint32_t kLongPartClocks = 3213;
constexpr uint32_t kDeadlineParts = 1056;  // two fields of line parts
constexpr uint64_t kNoDeadline = UINT64_MAX;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kIsrMagic = 0x31525349;  // "ISR1"
// What field_clock_next reaches from zeros after one 263-line field: 897487 clocks take 566122
// cycles, rounded up, with 103280 units left over.
constexpr FieldClockState kFieldStart = {103280, 1, 0, 566122};

}  // namespace

uint32_t g_psx_vblank_cycles = kPsxNtscVblankCycles;
uint32_t g_psx_hblank_cycles = kPsxNtscHblankCycles;
uint32_t g_psx_lines_per_frame = kPsxNtscLinesPerFrame;
uint64_t g_vblank_raise_count = 0;

uint64_t g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_raw_boundaries, g_spu_sample_deferred_mismatches,
    g_spu_sample_service_pumps;
uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

static uint32_t s_pal = 0;
static uint32_t s_generation = 0;

static uint32_t cycles_since_vblank = 0;
static uint32_t last_sio_seq_seen = 0;
static uint64_t last_sio_progress_cycle = 0;
static PsxMidframeAudioPump s_midframe_audio_pump = nullptr;

static uint32_t input_route_source_fields = 0;
static uint32_t input_route_source_raster = 0;
static uint32_t input_route_source_gpu_status = 0;
static FieldClockState input_route_field_clock = kFieldStart;
static RasterClockState input_route_raster;
// Rises the raster has passed but vblank_edge has not delivered. It stays at 0 or 1, because
// raster_advance ends the process at a second one.
static uint32_t input_route_raster_pending = 0;
static uint64_t input_route_raster_deadline = kNoDeadline;
static uint32_t s_state_load_raster_present = 0;

static int s_spu_sample_events = -1;  // read on first use

[[noreturn]] static void video_timing_refuse(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::exit(4);
}

// ---- Video standard ------------------------------------------------------------------------------

int psx_video_timing_set_pal(int pal) {
  // Cycles already run have to be accounted for under the old period before it changes.
  psx_devices_settle();
  const uint32_t p = pal ? 1u : 0u;
  if (p == s_pal) return 0;
  s_pal = p;
  g_psx_vblank_cycles = p ? kPsxPalVblankCycles : kPsxNtscVblankCycles;
  g_psx_hblank_cycles = p ? kPsxPalHblankCycles : kPsxNtscHblankCycles;
  g_psx_lines_per_frame = p ? kPsxPalLinesPerFrame : kPsxNtscLinesPerFrame;
  // Raised only on a real change, so an equal generation means the same period and line values.
  ++s_generation;
  // The shorter frame or line may bring the VBlank or a line-clocked counter before the service cycle.
  psx_cycles_service_at_next_charge();
  return 1;
}

int psx_video_timing_is_pal() { return static_cast<int>(s_pal); }
uint32_t psx_video_timing_generation() { return s_generation; }

// ---- Raster clock --------------------------------------------------------------------------------

// Guest cycle at which `clocks` GPU clocks, counted from the raster's cycle, have elapsed.
static uint64_t raster_clocks_to_cycle(const RasterClockState& r, uint64_t clocks) {
  // A larger count would overflow the multiplication by 65536.
  if (clocks > (UINT64_MAX >> 16)) return kNoDeadline;
  const uint64_t x = clocks * 65536 - r.fraction;
  // The bound is 103896 * 2^32 - 1, which keeps the distance within 2^32 cycles.
  if (x > 0x195D7FFFFFFFFull) return kNoDeadline;
  // Divides by 103896 and rounds up, so the clocks have fully elapsed at the returned cycle; 12987
  // is 103896 / 8. With fraction 0, 3212 clocks give 210501632 / 103896 = 2026.08, so 2027 cycles.
  const uint64_t q = ((x + 103895) >> 3) / 12987;
  if (q == UINT64_MAX) return kNoDeadline;
  return r.cycle + q;
}

static bool raster_interlaced(const RasterClockState& r) { return (r.mode_flags & 0x20) != 0; }
static bool raster_480i(const RasterClockState& r) { return (r.mode_flags & 0x24) == 0x24; }

static void raster_draw_line(RasterClockState& r) {
  if (raster_480i(r))
    r.vram_line = (r.display_y + r.odd_offset + 2 * r.display_line) & 511;
  else
    r.vram_line = (r.display_y + r.display_line) & 511;
  r.display_line = (r.display_line + 1) & 511;
}

// Ends the current line part at guest cycle `at`; `live` lets the source timer 1 see the events.
static void raster_end_part(RasterClockState& r, uint64_t at, bool live) {
  const bool report = live && timers_source_raster_enabled();
  // The first part of a line is followed by HBlank on the same line; the end of HBlank moves on to
  // the next line.
  if (!r.in_hblank) {
    r.phase_left = kHblankClocks;
    r.in_hblank = 1;
    if (report) timers_source_raster_event(at, 1, 0);
    return;
  }
  // Stays in force for lines in VBlank; raster_draw_line overwrites it for displayed ones.
  r.vram_line = r.display_y;
  // The field flips on entering the last line, so the wrap below already picks the new field's
  // length: 263 lines for field 0, 262 for field 1. Without interlace it stays 0.
  if (r.line + 2 == r.lines) r.field = raster_interlaced(r) ? r.field ^ 1 : 0;
  if (++r.line >= r.lines) {
    r.line = 0;
    r.lines = 263 - r.field;
  }
  r.line_toggle ^= 1;
  r.phase_left = kLongPartClocks - r.line_toggle;
  r.in_hblank = 0;
  // VBlank begins on the line where the display range ends. An empty range, with start equal to
  // end, leaves it again at once and counts no rise, so no interrupt follows.
  if (r.line == r.range_end && !r.in_vblank) {
    r.in_vblank = 1;
    r.display_line = 0;
    // With a range that ends before the last line, the field flips only later, so the coming
    // picture needs the opposite of the present one.
    r.odd_offset = raster_480i(r) ? r.field ^ 1 : 0;
    if (r.range_end != r.range_start) {
      ++r.rises;
      r.last_rise_cycle = at;
      if (report) timers_source_raster_event(at, 2, 1);
      return;
    }
    r.in_vblank = 0;
    raster_draw_line(r);
  } else if (r.line == r.range_start || (r.line == r.range_end && r.range_end == r.range_start && r.in_vblank)) {
    r.in_vblank = 0;
    if (report) timers_source_raster_event(at, 2, 0);
    raster_draw_line(r);
  } else if (!r.in_vblank) {
    raster_draw_line(r);
  }
}

static uint64_t raster_next_rise(const RasterClockState& live) {
  RasterClockState r = live;
  uint64_t clocks = 0;
  for (uint32_t i = 0; i < kDeadlineParts; ++i) {
    clocks += r.phase_left;
    const uint32_t rises = r.rises;
    raster_end_part(r, 0, false);
    if (r.rises != rises) return raster_clocks_to_cycle(live, clocks);
  }
  return kNoDeadline;
}

enum RasterDeadlineCause { kDeadlineAdvance, kDeadlineGp1, kDeadlineSnapshot };

static void raster_recompute_deadline(RasterDeadlineCause cause) {
  const uint64_t d = raster_next_rise(input_route_raster);
  if (d == input_route_raster_deadline) return;
  input_route_raster_deadline = d;
  // The fast limit may rest on the old deadline, so it is dropped whatever the cause. A GP1 write
  // also syncs the devices, and a restored snapshot asks for service at once.
  g_psx_cycle_fast_limit = 0;
  if (cause == kDeadlineGp1) psx_devices_mmio_sync();
  if (cause == kDeadlineSnapshot) psx_next_service_cycle = 0;
}

static void raster_advance(uint32_t n) {
  RasterClockState& r = input_route_raster;
  // raster_clocks_to_cycle counts from the cycle and fraction at entry, so each event is stamped
  // from this copy with the clocks consumed so far.
  const RasterClockState start = r;
  const uint32_t rises = r.rises;
  // Works in 1/65536 clocks: 100 cycles from fraction 0 are 10389600 units, which is 158 whole
  // clocks with 34912 carried over.
  const uint64_t h = uint64_t(n) * kGpuClockNum + r.fraction;
  uint64_t avail = h >> 16, consumed = 0;
  // Ends with fewer clocks than phase_left, so the subtraction below leaves at least 1.
  while (avail >= r.phase_left) {
    avail -= r.phase_left;
    consumed += r.phase_left;
    raster_end_part(r, raster_clocks_to_cycle(start, consumed), true);
  }
  r.phase_left -= static_cast<uint32_t>(avail);
  r.fraction = static_cast<uint32_t>(h & 0xFFFF);
  r.cycle += n;
  if (timers_source_raster_enabled()) timers_source_raster_finish(r.cycle);
  if (r.rises != rises) {
    input_route_raster_pending += r.rises - rises;
    // Reached when one advance passes two rises, or when a rise comes while an earlier one is
    // still held back.
    if (input_route_raster_pending > 1)
      video_timing_refuse("[input-raster-clock] more than one undelivered VBlank; comparison unsupported\n");
    raster_recompute_deadline(kDeadlineAdvance);
  }
}

static RasterClockState raster_power_on() {
  RasterClockState r{};
  r.phase_left = 3212;
  r.lines = 263;
  r.in_vblank = 1;
  r.range_start = 16;
  r.range_end = 256;
  return r;
}

// ---- VBlank edge ---------------------------------------------------------------------------------

static uint64_t vblank_period() {
  // The deadline is recomputed at each rise, so this is the gap between two rises, not the time
  // left.
  if (input_route_source_raster)
    return input_route_raster_deadline == kNoDeadline ? kNoDeadline
                                                      : input_route_raster_deadline - input_route_raster.last_rise_cycle;
  if (input_route_source_fields) {
    if (gpu_video_standard_is_pal())
      video_timing_refuse("[input-field-clock] NTSC comparison profile cannot run PAL display mode\n");
    return input_route_field_clock.length;
  }
  return g_psx_vblank_cycles;
}

static void field_clock_next() {
  FieldClockState& f = input_route_field_clock;
  uint32_t lines, base;
  // An interlaced display alternates fields of 262 and 263 lines; base is the line count times
  // 3412.
  if (gpu_display_is_interlaced() && f.second_field == 0) {
    f.second_field = 1;
    lines = 262;
    base = 893944;
  } else {
    f.second_field = 0;
    lines = 263;
    base = 897356;
  }
  // Adds the extra half clock of each line and carries an odd half to the next field.
  const uint32_t c = f.parity + lines;
  f.parity = c & 1;
  const uint64_t clocks = base + (c >> 1);
  const uint64_t d = clocks * 65536 - f.fraction;
  // Rounds up to whole cycles and takes the excess off the next field. After kFieldStart, a field
  // without interlace has 897488 clocks, which gives 566121 cycles and a carry of 37128.
  const uint64_t length = (d + kGpuClockNum - 1) / kGpuClockNum;
  f.length = static_cast<uint32_t>(length);
  f.fraction = static_cast<uint32_t>(length * kGpuClockNum - d);
}

static void vblank_edge() {
  if (input_route_source_raster) {
    --input_route_raster_pending;
    // Delivery can come late, so the count starts from the cycle of the rise itself.
    cycles_since_vblank = static_cast<uint32_t>(input_route_raster.cycle - input_route_raster.last_rise_cycle);
  } else if (input_route_source_fields) {
    // Subtracting keeps the cycles run past the edge. It has to come before field_clock_next,
    // which replaces length.
    cycles_since_vblank -= input_route_field_clock.length;
    field_clock_next();
  } else {
    cycles_since_vblank -= g_psx_vblank_cycles;
  }
  interrupts_reset_dispatch_count();
  const uint64_t now = psx_get_cycle_count();
  event_ring_record_aux(10, 16, static_cast<uint32_t>(now));
  event_ring_record_aux(9, 16, static_cast<uint32_t>(now + g_psx_vblank_cycles));
  psx_irq_raise(0, 0);
  ++g_vblank_raise_count;
  event_ring_record(3, 0);
  gpu_vblank_tick();
  psx_guest_cycle_scale_vblank();
  if (s_midframe_audio_pump) s_midframe_audio_pump();
}

// A memory-card exchange that still makes progress keeps a due edge back until it stalls or ends.
static bool vblank_card_hold(uint64_t period) {
  if (!sio_card_protocol_active()) return false;
  const uint64_t now = psx_cycle_count;
  const uint64_t since = now > last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
  // The hold lasts ten periods from the last progress, 5661220 cycles for a field of 566122. The
  // product saturates because the raster period can be kNoDeadline.
  const uint64_t window = period > UINT64_MAX / 10 ? UINT64_MAX : period * 10;
  return since < window;
}

void interrupts_service_scheduled_events() {
  psx_devices_settle();
  ++g_psx_device_gen;
  const uint32_t seq = sio_get_seq();
  // A changed SIO sequence number counts as progress and restarts the window used by
  // vblank_card_hold.
  if (seq != last_sio_seq_seen) {
    last_sio_seq_seen = seq;
    last_sio_progress_cycle = psx_cycle_count;
  }
  if (input_route_source_raster) {
    // At most one edge can be pending, so this branch needs no loop.
    if (input_route_raster_pending == 0 || vblank_card_hold(vblank_period())) return;
    vblank_edge();
    return;
  }
  // A long advance can cover several periods. The period is read again each time, because the
  // field clock changes it at every edge.
  for (;;) {
    const uint64_t period = vblank_period();
    if (cycles_since_vblank < period || vblank_card_hold(period)) return;
    vblank_edge();
  }
}

void interrupts_advance_cycles(uint32_t cycles) {
  cycles_since_vblank += cycles;
  // Has to run before the service call, which delivers the rise found here and then sets
  // cycles_since_vblank from the raster.
  if (input_route_source_raster) raster_advance(cycles);
  interrupts_service_scheduled_events();
}

// Gives 0 for a due edge, even one held back for a memory card, and kNone when no rise is ahead.
// Real distances are capped one below kNone, so they cannot be mistaken for it.
uint32_t interrupts_cycles_to_vblank() {
  psx_devices_settle();
  if (input_route_source_raster) {
    if (input_route_raster_pending) return 0;
    if (input_route_raster_deadline == kNoDeadline) return kNone;
    const uint64_t now = input_route_raster.cycle;
    const uint64_t d = input_route_raster_deadline > now ? input_route_raster_deadline - now : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(d, kNone - 1));
  }
  const uint64_t period = vblank_period();
  if (cycles_since_vblank >= period) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(period - cycles_since_vblank, kNone - 1));
}

// Asks each source with the current i_mask and takes the smallest answer. A VBlank that is already
// due counts as 0, and one that is masked is left out.
uint32_t cycles_to_next_event() {
  psx_devices_settle();
  uint32_t d = kNone;
  if (i_mask & 1u) d = g_psx_vblank_cycles > cycles_since_vblank ? g_psx_vblank_cycles - cycles_since_vblank : 0;
  d = std::min(d, timers_cycles_to_irq(i_mask));
  d = std::min(d, cdrom_cycles_to_irq(i_mask));
  d = std::min(d, dma_cycles_to_irq(i_mask));
  d = std::min(d, sio_cycles_to_irq(i_mask));
  return d;
}

uint32_t interrupts_get_cycles_since_vblank() {
  psx_devices_settle();
  return cycles_since_vblank;
}

// With a comparison clock the count makes sense only beside raster state from the same load, so
// interrupts_note_state_load must have reported that first. interrupts_restore_cycles_since_vblank
// sets the count without this demand.
void interrupts_set_cycles_since_vblank(uint32_t cycles) {
  psx_cycles_horizon_drop();
  if ((input_route_source_raster || input_route_source_fields) && !s_state_load_raster_present)
    video_timing_refuse(
        "[input-field-clock] refuse: comparison profile restore without BS_SEC_RASTER (raster clock would be a stub)\n");
  cycles_since_vblank = cycles;
}

void interrupts_restore_cycles_since_vblank(uint32_t cycles) {
  psx_cycles_horizon_drop();
  cycles_since_vblank = cycles;
}

void psx_set_midframe_audio_pump(PsxMidframeAudioPump pump) {
  psx_cycles_horizon_drop();
  s_midframe_audio_pump = pump;
}

// ---- Sample-boundary events ----------------------------------------------------------------------

static bool spu_sample_events_on() {
  if (s_spu_sample_events < 0) {
    const char* v = psx_env_get("PSX_SPU_SAMPLE_EVENTS");
    // Only the exact text 0 turns the events off; unset or anything else leaves them on. The
    // result is kept, so later changes to the variable have no effect.
    s_spu_sample_events = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
  }
  return s_spu_sample_events != 0;
}

uint32_t psx_spu_sample_event_cycles_to_next() {
  psx_devices_settle();
  ++g_spu_sample_deadline_queries;
  if (!spu_sample_events_on()) {
    ++g_spu_sample_mode_rejects;
    return kNone;
  }
  if (!s_midframe_audio_pump) {
    ++g_spu_sample_pump_null_rejects;
    return kNone;
  }
  // The raster profile gets sample deadlines even with control bit 0x40 clear, but
  // psx_spu_sample_event_service still needs that bit to pump.
  if (!input_route_source_raster && !(spu_ctrl_read() & 0x40)) {
    ++g_spu_sample_ctrl_rejects;
    return kNone;
  }
  ++g_spu_sample_enabled_queries;
  const uint32_t phase = static_cast<uint32_t>(psx_get_cycle_count() % kPsxSpuSampleCycles);
  g_spu_sample_last_query_phase = phase;
  g_spu_sample_last_query_delta = kPsxSpuSampleCycles - phase;
  // On an exact boundary phase is 0 and the answer is a whole sample period. The result is
  // therefore at least 1, and a boundary just reached is not asked for again.
  return kPsxSpuSampleCycles - phase;
}

void psx_spu_sample_event_service() {
  ++g_spu_sample_service_checks;
  if (!spu_sample_events_on() || !s_midframe_audio_pump) return;
  const uint64_t full = psx_get_cycle_count();
  if (spu_ctrl_read() & 0x40) {
    ++g_spu_sample_enabled_services;
    g_spu_sample_last_service_phase = static_cast<uint32_t>(full % kPsxSpuSampleCycles);
    // The pump runs on an exact boundary; service at another cycle just updates counters.
    if (full % kPsxSpuSampleCycles == 0) {
      ++g_spu_sample_service_pumps;
      s_midframe_audio_pump();
    }
  }
  if (psx_cycle_count % kPsxSpuSampleCycles == 0) {
    ++g_spu_sample_raw_boundaries;
    // Counts boundaries of psx_cycle_count that are not boundaries of psx_get_cycle_count, which
    // shows where the two counts disagree.
    if (full % kPsxSpuSampleCycles != 0) ++g_spu_sample_deferred_mismatches;
  }
}

// ---- Start-up ------------------------------------------------------------------------------------

static bool env_is(const char* name, const char* value) {
  const char* v = psx_env_get(name);
  return v && std::strcmp(v, value) == 0;
}

void psx_video_timing_init() {
  psx_devices_settle();
  input_route_source_fields = input_route_source_raster = input_route_source_gpu_status = 0;
  input_route_raster_pending = 0;
  input_route_raster_deadline = kNoDeadline;
  s_state_load_raster_present = 0;
  cycles_since_vblank = 0;
  g_vblank_raise_count = 0;
  last_sio_seq_seen = sio_get_seq();
  last_sio_progress_cycle = psx_cycle_count;
  input_route_field_clock = kFieldStart;
  input_route_raster = raster_power_on();

  const char* model = psx_env_get("PSX_INPUT_ROUTE_FIELD_MODEL");
  // Unset or empty keeps the fixed period. Otherwise the text must match one model exactly and an
  // input route must be named, or the process exits, so a misspelt model cannot run on another
  // clock.
  if (model && *model) {
    const bool raster = std::strcmp(model, "source-2.2.2-ntsc-raster") == 0;
    const bool fields = std::strcmp(model, "source-2.2.2-ntsc-fields") == 0;
    if ((!raster && !fields) || !psx_env_present("PSX_INPUT_ROUTE_FILE"))
      video_timing_refuse("[input-field-clock] invalid model or missing input route\n");
    input_route_source_raster = raster;
    input_route_source_fields = fields;
  }
  // The raster clock keeps its own deadlines: no deferred steps for it.
  g_psx_tail_defer_blocked = (g_psx_tail_defer_blocked & ~2u) | (input_route_source_raster ? 2u : 0u);
  const char* status = psx_env_get("PSX_GPU_STATUS_MODEL");
  if (status && *status) {
    // Comes after the field model is chosen, because the status bits are taken from the raster and
    // need it running.
    if (!env_is("PSX_GPU_STATUS_MODEL", "source-2.2.2-raster") || !input_route_source_raster)
      video_timing_refuse("[input-raster-status] invalid model or missing NTSC raster clock\n");
    input_route_source_gpu_status = 1;
  }
  if (input_route_source_fields)
    std::fprintf(stderr, "[input-field-clock] experimental cold-boot NTSC field durations; first=%u, ratio=103896/65536\n",
                 kFieldStart.length);
  if (input_route_source_raster) {
    input_route_raster_deadline = raster_next_rise(input_route_raster);
    std::fprintf(stderr,
                 "[input-raster-clock] experimental NTSC raster VBlank deadlines; first=%llu; native IRQ "
                 "deferral/GPUSTAT/timers retained\n",
                 static_cast<unsigned long long>(input_route_raster_deadline));
  }
  if (input_route_source_gpu_status)
    std::fputs("[input-raster-status] experimental source GPUSTAT31/13; native readiness and rendering retained\n",
               stderr);
}

// ---- GPU hooks -----------------------------------------------------------------------------------

void interrupts_raster_gp1(uint32_t word) {
  psx_devices_settle();
  if (!input_route_source_raster) return;
  RasterClockState& r = input_route_raster;
  const uint32_t command = (word >> 24) & 0x3F;
  // The raster has to stand at the current cycle, or the new setting would take effect at the
  // wrong line.
  if (r.cycle != psx_cycle_count || (command == 0x08 && (word & 0x08)))
    video_timing_refuse("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode\n");
  switch (command) {
    case 0x00:
      r.mode_flags = 0;
      r.range_start = 16;
      r.range_end = 256;
      r.display_y = 0;
      break;
    case 0x05:
      r.display_y = (word >> 10) & 0x1FF;
      // The display start does not move the VBlank, so the deadline can stay.
      return;
    case 0x07:
      r.range_start = word & 0x3FF;
      r.range_end = (word >> 10) & 0x3FF;
      break;
    case 0x08:
      r.mode_flags = word & 0xFF;
      break;
    default:
      return;
  }
  raster_recompute_deadline(kDeadlineGp1);
}

int interrupts_raster_gpu_status(uint32_t* status) {
  psx_devices_settle();
  if (!input_route_source_gpu_status) return 0;
  const RasterClockState& r = input_route_raster;
  if (r.cycle != psx_cycle_count) video_timing_refuse("[input-raster-status] unsynchronized GPUSTAT read\n");
  // Fills bits 31 and 13 and leaves the rest 0: vram_line 7 in field 0 gives 0x80002000. During
  // VBlank bit 31 follows display_y, which raster_end_part stores in vram_line.
  if (status) *status = (r.vram_line & 1) << 31 | (r.field == 0 ? 0x2000u : 0u);
  return 1;
}

bool interrupts_raster_comparison_active() { return input_route_source_raster != 0; }

void interrupts_observer_field_state(uint32_t out[3]) {
  psx_devices_settle();
  out[0] = cycles_since_vblank;
  if (input_route_source_raster) {
    const uint64_t p = vblank_period();
    // kNoDeadline does not fit in 32 bits, so it is reported as kNone.
    out[1] = p == kNoDeadline ? kNone : static_cast<uint32_t>(p);
    out[2] = input_route_raster.field;
  } else if (input_route_source_fields) {
    out[1] = input_route_field_clock.length;
    out[2] = input_route_field_clock.second_field;
  } else {
    out[1] = g_psx_vblank_cycles;
    out[2] = kNone;
  }
}

// ---- Snapshot sections ---------------------------------------------------------------------------


static void raster_wire_put(PsxByteWriter& w, const RasterClockState& r) {
  // This order is the format, and raster_wire_parse must read the fields in the same sequence.
  w.u64(r.cycle);
  w.u64(r.last_rise_cycle);
  for (uint32_t v : {r.fraction, r.phase_left, r.in_hblank, r.line_toggle, r.line, r.lines, r.field, r.mode_flags,
                     r.range_start, r.range_end, r.in_vblank, r.rises, r.display_y, r.display_line, r.vram_line,
                     r.odd_offset})
    w.u32(v);
}

// Parses one 80-byte record (the caller has checked that 80 bytes are there).
static bool raster_wire_parse(const uint8_t* b, RasterClockState* out) {
  RasterClockState r;
  PsxByteReader c(b, kRasterWireBytes);
  r.cycle = c.u64();
  r.last_rise_cycle = c.u64();
  for (uint32_t* f : {&r.fraction, &r.phase_left, &r.in_hblank, &r.line_toggle, &r.line, &r.lines, &r.field,
                      &r.mode_flags, &r.range_start, &r.range_end, &r.in_vblank, &r.rises, &r.display_y,
                      &r.display_line, &r.vram_line, &r.odd_offset})
    *f = c.u32();
  // fraction follows from cycle alone, so a mismatch means inconsistent state: cycle 100 requires
  // 34912. The product may wrap at 64 bits without changing its low 16 bits.
  const uint32_t want = static_cast<uint32_t>((r.cycle * kGpuClockNum) & 0xFFFF);
  if (r.fraction != want) {
    std::fprintf(stderr, "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                 r.fraction, static_cast<unsigned long long>(r.cycle), want);
    return false;
  }
  // Ranges the running clock keeps by itself, for example a phase_left of at least 1 and
  // coordinates below 512. The caller's record is written only if all of them hold.
  const bool ok = r.phase_left >= 1 && r.phase_left <= kLongPartClocks && r.in_hblank < 2 &&
                  (!r.in_hblank || r.phase_left <= kHblankClocks) && r.line_toggle < 2 &&
                  (r.lines == 262 || r.lines == 263) && r.line < r.lines && r.field < 2 && r.mode_flags <= 255 &&
                  !(r.mode_flags & 0x08) && r.range_start < 1024 && r.range_end < 1024 && r.in_vblank < 2 &&
                  r.display_y < 512 && r.display_line < 512 && r.vram_line < 512 && r.odd_offset < 2 &&
                  r.cycle >= r.last_rise_cycle;
  if (ok) *out = r;
  return ok;
}

uint32_t interrupts_raster_wire_bytes() { return kRasterWireBytes; }
void interrupts_raster_wire_write(uint8_t* buf) {
  psx_devices_settle();
  PsxByteWriter w(buf, kRasterWireBytes);
  raster_wire_put(w, input_route_raster);
}

bool interrupts_raster_wire_check(const uint8_t* buf, uint32_t size) {
  RasterClockState r;
  return buf && size == kRasterWireBytes && raster_wire_parse(buf, &r);
}

bool interrupts_raster_wire_read(const uint8_t* buf, uint32_t size) {
  psx_devices_settle();
  RasterClockState r;
  if (!buf || size != kRasterWireBytes || !raster_wire_parse(buf, &r)) return false;
  // The deadline still belongs to the previous raster; interrupts_note_state_load recomputes it.
  input_route_raster = r;
  return true;
}

uint32_t interrupts_source_snapshot_bytes() { return input_route_source_raster ? kIsrSectionBytes : 0; }

// Stored in the section and compared on reading, so a snapshot made with the GPU status model on
// is refused when it is off, and the reverse.
static uint32_t isr_profile() { return input_route_source_gpu_status ? 3u : 1u; }

void interrupts_source_snapshot_write(uint8_t* buf) {
  psx_devices_settle();
  if (!input_route_source_raster) return;
  PsxByteWriter w(buf, kIsrSectionBytes);
  w.u32(kIsrMagic);
  w.u32(isr_profile());
  w.u32(input_route_raster_pending);
  raster_wire_put(w, input_route_raster);
}

int interrupts_source_snapshot_read(const uint8_t* buf, uint32_t size, int apply) {
  psx_cycles_horizon_drop();
  // Without the raster clock the expected size is 0, so an empty section succeeds and one with
  // data is refused.
  if (size != interrupts_source_snapshot_bytes()) return 0;
  if (size == 0) return 1;
  PsxByteReader c(buf, size);
  const uint32_t magic = c.u32(), profile = c.u32(), pending = c.u32();
  if (!c.ok() || magic != kIsrMagic || profile != isr_profile()) return 0;
  RasterClockState r;
  // The record follows three 32-bit words, hence offset 12. No clock state has been replaced yet,
  // so a refusal, or a call with apply 0, leaves the raster as it was.
  if (pending >= 2 || !raster_wire_parse(buf + 12, &r)) return 0;
  if (!apply) return 1;
  input_route_raster_pending = pending;
  input_route_raster = r;
  raster_recompute_deadline(kDeadlineSnapshot);
  // Needed even when the deadline comes out the same: raster_recompute_deadline then returns
  // early, and a restored pending edge would have to wait for the old service cycle.
  psx_next_service_cycle = 0;
  return 1;
}

uint32_t interrupts_timing_wire_bytes() { return kInterruptTimingWireBytes; }

void interrupts_timing_wire_write(uint8_t* b) {
  psx_devices_settle();
  PsxIrqTimingFields t{};
  interrupts_timing_fields_get(&t);
  const FieldClockState& f = input_route_field_clock;
  PsxByteWriter w(b, kInterruptTimingWireBytes);
  // Six words, two 64-bit counts and six more words make 64 bytes. interrupts_timing_wire_read
  // depends on the same order.
  for (uint32_t v : {f.fraction, f.parity, f.second_field, f.length, input_route_raster_pending, last_sio_seq_seen})
    w.u32(v);
  w.u64(last_sio_progress_cycle);
  w.u64(t.cooldown_until);
  for (uint32_t v : {t.slot_pc, t.jump_target, t.cause_bits, t.defer_from, t.defer_target, t.defer_pending})
    w.u32(v);
}

bool interrupts_timing_wire_read(const uint8_t* b, uint32_t size) {
  psx_devices_settle();
  if (!b || size != kInterruptTimingWireBytes) return false;
  FieldClockState& f = input_route_field_clock;
  PsxByteReader r(b, size);
  for (uint32_t* v : {&f.fraction, &f.parity, &f.second_field, &f.length, &input_route_raster_pending,
                      &last_sio_seq_seen})
    *v = r.u32();
  last_sio_progress_cycle = r.u64();
  PsxIrqTimingFields t;
  t.cooldown_until = r.u64();
  for (uint32_t* v : {&t.slot_pc, &t.jump_target, &t.cause_bits, &t.defer_from, &t.defer_target}) *v = r.u32();
  // Any nonzero word becomes 1, so the flag holds 0 or 1 after a load.
  t.defer_pending = r.u32() != 0 ? 1u : 0u;
  interrupts_timing_fields_set(&t);
  return true;
}

void interrupts_note_state_load(bool raster_present) {
  psx_devices_settle();
  s_state_load_raster_present = raster_present ? 1u : 0u;
  // The loaded raster has replaced the one the deadline was computed from. The flag set above is
  // what interrupts_set_cycles_since_vblank looks at.
  if (input_route_source_raster) raster_recompute_deadline(kDeadlineSnapshot);
}

// ---- Co-simulation and negative controls ---------------------------------------------------------

uint64_t interrupts_cosim_hash(uint64_t seed) {
  psx_devices_settle();
  // Holds 4 + 8 + 1 bytes, written field by field so that no struct padding gets into the hash.
  uint8_t bytes[13];
  PsxByteWriter w(bytes, sizeof bytes);
  w.u32(cycles_since_vblank);
  w.u64(last_sio_progress_cycle);
  w.u8(static_cast<uint8_t>(psx_get_in_exception()));
  uint64_t h = seed;
  for (uint8_t b : bytes) {
    // One FNV-1a step per byte. Passing an earlier result as seed chains several hashes.
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

void interrupts_cosim_dump(uint32_t* since, uint32_t* in_exception) {
  psx_devices_settle();
  if (since) *since = cycles_since_vblank;
  if (in_exception) *in_exception = static_cast<uint32_t>(psx_get_in_exception());
}

bool interrupts_raster_perturb(const char* name) {
  psx_devices_settle();
  if (!name) return false;
  // Changing fraction or cycle alone breaks the link between them, so raster_wire_parse refuses a
  // state written afterwards. A changed rises passes that check and can be found only by comparing
  // states.
  RasterClockState& r = input_route_raster;
  if (std::strcmp(name, "raster_fraction") == 0) {
    ++r.fraction;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.fraction -> %u\n", r.fraction);
  } else if (std::strcmp(name, "raster_cycle") == 0) {
    ++r.cycle;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.cycle -> %llu\n",
                 static_cast<unsigned long long>(r.cycle));
  } else if (std::strcmp(name, "raster_rises") == 0) {
    ++r.rises;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.rises -> %u\n", r.rises);
  } else {
    return false;
  }
  return true;
}

bool interrupts_timing_perturb(const char* name) {
  psx_devices_settle();
  if (!name || std::strcmp(name, "irq_cooldown") != 0) return false;
  PsxIrqTimingFields t{};
  interrupts_timing_fields_get(&t);
  // Moves the end of the cooldown to one million cycles from now; the other timing fields are
  // written back as they were read.
  t.cooldown_until = psx_get_cycle_count() + 1000000;
  interrupts_timing_fields_set(&t);
  return true;
}
