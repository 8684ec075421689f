// The controller's registers, FIFOs, command queue and interrupt presentation, the device advance and
// scheduler query, power-on and the model switches, and the diagnostic rings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/psx_env.h"
#include "common/ring_clear.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "disc/cdrom_internal.h"
#include "disc/disc_identity.h"
#include "media/spu.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"

// The one drive state, shared with the other drive code through cdrom_internal.h. cdrom_init
// replaces it whole and carries over only selected members.
CdromState g_cd;
// Divisor 1 is the normal pace, and the only one at which the counting shortcut in
// counts_only_until accepts a running read.
int g_disc_speed_divisor = 1;
int g_instant_max_per_frame = 32;

// Each ring is indexed by its running total modulo its size. The total is not a fill level: it
// goes on past the ring size, and the oldest entries are then overwritten.
static CdromTraceRecord s_trace[kCdromTraceEntries];
static uint64_t s_trace_seq;
static CdromCommandRecord s_history[kCdromCommandHistoryEntries];
static uint64_t s_history_seq;
static CdromTimingRecord s_timing[kCdromTimingEntries];
static uint64_t s_timing_total;

// Marks where the statistics start. cdrom_timing_reset moves these marks instead of emptying the
// ring.
static uint64_t s_timing_reset_seq, s_timing_reset_cycle;
static CdromBurst s_bursts[128];
static uint32_t s_burst_count;

static uint64_t host_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Cycles left until a deadline, 0 if it has passed or was not set: due 1500 at cycle 1000 gives
// 500. The cap keeps the result within a signed 32-bit field and clear of 0xFFFFFFFF, which the
// scheduler query uses for no deadline.
static uint32_t cap_distance(uint64_t due, uint64_t now) {
  if (due == 0 || due <= now) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(due - now, 0x7FFFFFFFu));
}

// ---- Diagnostic rings ----------------------------------------------------------------------------

bool g_cd_trace_on = false;

void cd_trace_record(char kind, uint32_t address, uint32_t value, uint8_t width) {
  // The slot is reused without being cleared, so a field added to the record must also be set
  // here, or it would show the value of an older entry.
  CdromTraceRecord& r = s_trace[s_trace_seq % kCdromTraceEntries];
  const uint64_t now = psx_cycle_count;
  r.seq = s_trace_seq++;
  r.cycle = now;
  r.guest_ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
  r.address = address;
  r.value = value;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.i_stat = i_stat;
  r.kind = static_cast<uint8_t>(kind);
  r.width = width;
  r.index = g_cd.index_reg;
  r.status = g_cd.stat_reg;
  r.irq_enable = g_cd.irq_enable;
  r.irq_flag = g_cd.irq_flag;
  r.param_count = static_cast<uint8_t>(g_cd.param_count);
  r.response_read = static_cast<uint8_t>(g_cd.response_read);
  r.response_count = static_cast<uint8_t>(g_cd.response_count);
  r.data_available = g_cd.fifo.unread();
  r.request = g_cd.request_reg;
  r.mode = g_cd.mode_reg;
  r.pending_cmd = g_cd.pending.cmd;
  r.pending_active = static_cast<uint8_t>(g_cd.pending.active);
  r.reading = static_cast<uint8_t>(g_cd.reading);
  r.read_cmd = g_cd.read_cmd;
  r.fifo_pos = static_cast<uint32_t>(g_cd.fifo.pos);
  r.fifo_size = static_cast<uint32_t>(g_cd.fifo.size);
  r.cycles_to_pending = g_cd.pending.active ? cap_distance(g_cd.pending.due, now) : 0;
  r.read_delay = static_cast<uint32_t>(g_cd.read_delay);
}

void cd_record_command(char kind, uint8_t command, const uint8_t* params, int count) {
  CdromCommandRecord& r = s_history[s_history_seq % kCdromCommandHistoryEntries];
  // Clears the slot first, so parameter and response bytes beyond the stored counts read as zero
  // rather than as leftovers.
  r = CdromCommandRecord{};
  r.seq = s_history_seq++;
  r.cycle = psx_cycle_count;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  r.i_stat = i_stat;
  r.kind = static_cast<uint8_t>(kind);
  r.command = command;
  // Limits the copy below to the 16 bytes that the parameter FIFO can hold.
  count = std::clamp(count, 0, 16);
  r.param_count = static_cast<uint8_t>(count);
  if (count > 0) std::memcpy(r.params, params, static_cast<size_t>(count));
  r.status = g_cd.stat_reg;
  r.request = g_cd.request_reg;
  r.irq_enable = g_cd.irq_enable;
  r.irq_flag = g_cd.irq_flag;
  r.mode = g_cd.mode_reg;
  r.seek_min = g_cd.seek_min;
  r.seek_sec = g_cd.seek_sec;
  r.seek_sect = g_cd.seek_sect;
  r.read_min = static_cast<uint8_t>(g_cd.read_min);
  r.read_sec = static_cast<uint8_t>(g_cd.read_sec);
  r.read_sect = static_cast<uint8_t>(g_cd.read_sect);
  r.read_cmd = g_cd.read_cmd;
  r.reading = static_cast<uint8_t>(g_cd.reading != 0);
  r.pending_cmd = g_cd.pending.cmd;
  r.pending_active = static_cast<uint8_t>(g_cd.pending.active != 0);
  r.queued_cmd = g_cd.queued.cmd;
  r.queued_valid = static_cast<uint8_t>(g_cd.queued.valid != 0);
  r.response_count = static_cast<uint8_t>(std::clamp(g_cd.response_count, 0, 16));
  std::memcpy(r.response, g_cd.response_fifo, r.response_count);
}

// Opens a timing record for a sector and returns its sequence number, which cd_timing_flag later
// needs to find it. A due cycle of 0 stands for now, so such a record counts as exactly on time.
int64_t cd_timing_open(uint64_t due, int32_t lba) {
  const uint64_t seq = s_timing_total++;
  CdromTimingRecord& r = s_timing[seq % kCdromTimingEntries];
  r = CdromTimingRecord{};
  r.seq = seq;
  r.due = due ? due : psx_cycle_count;
  r.delivered = psx_cycle_count;
  r.frame = static_cast<int32_t>(static_cast<uint32_t>(s_frame_count));
  r.lba = lba;
  return static_cast<int64_t>(seq);
}

// Stamps a record still in the ring; presentation and raise cycles are kept once set.
void cd_timing_flag(int64_t seq, uint8_t flag, uint64_t presented, uint64_t raised) {
  // Drops a handle that is negative, meaning no record, that was not yet given out, or whose slot
  // has since been reused by a newer record.
  if (seq < 0 || static_cast<uint64_t>(seq) >= s_timing_total || s_timing_total - static_cast<uint64_t>(seq) > kCdromTimingEntries)
    return;
  CdromTimingRecord& r = s_timing[static_cast<uint64_t>(seq) % kCdromTimingEntries];
  if (r.seq != static_cast<uint64_t>(seq)) return;
  // Flag 0x20 is stamped when the interrupt reaches the controller. Clearing and setting the latch
  // can present the same record again, and the first cycle is the one that counts.
  if (flag == 0x20 && (r.flags & 0x20)) return;
  r.flags |= flag;
  if (presented) r.presented = presented;
  if (raised) r.raised = raised;
}

uint64_t cd_timing_count() { return s_timing_total; }

void cd_burst_note_sector() {
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  const uint64_t ms = host_ms();
  // A gap of more than 30 frames starts a new burst: after a sector at frame 100, one at frame 130
  // still joins and one at 131 opens another.
  if (s_burst_count == 0 || s_bursts[(s_burst_count - 1) % 128].last_frame + 30 < frame)
    s_bursts[s_burst_count++ % 128] = CdromBurst{frame, frame, ms, ms, 0, 0, 0};
  CdromBurst& b = s_bursts[(s_burst_count - 1) % 128];
  b.sectors++;
  b.last_frame = frame;
  b.last_ms = ms;
  // While a warm route is active its own rate governs the read, so that rate is noted and the
  // divisor is stored as 0.
  if (cd_warm_route_active()) {
    cd_warm_route_note_sector();
    b.rate = cd_warm_route_rate();
    b.divisor = 0;
  } else {
    b.rate = g_instant_max_per_frame;
    b.divisor = g_disc_speed_divisor;
  }
}

// Streamed XA audio does not count as loading, and a running read does. Between reads the answer
// stays 1 for 30 frames after the last sector, so short pauses do not end a load: last sector at
// frame 100, still 1 at 130, 0 at 131.
int cdrom_load_in_progress() {
  if (g_cd.xa_stream_active) return 0;
  if (g_cd.reading) return 1;
  if (s_burst_count == 0) return 0;
  return s_bursts[(s_burst_count - 1) % 128].last_frame + 30 >= static_cast<uint32_t>(s_frame_count);
}

// A trace sees every access from now on: held answers are asked again.
void cdrom_debug_set_trace(bool on) {
  if (on != g_cd_trace_on) psx_cycles_front_changed();
  g_cd_trace_on = on;
}
bool cdrom_debug_trace_on() { return g_cd_trace_on; }

// Returns the number of records ever written since the last clear, not the number held. The caller
// finds the newest at that count minus one, modulo the ring size; the ring itself stays owned
// here.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** ring) {
  if (ring) *ring = s_trace;
  return s_trace_seq;
}
void cdrom_debug_clear_trace() {
  // The clear is given the count, so it has to come before the count is zeroed.
  tv_ring_clear_written(s_trace, s_trace_seq);
  s_trace_seq = 0;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** ring) {
  if (ring) *ring = s_history;
  return s_history_seq;
}
void cdrom_debug_clear_command_history() {
  tv_ring_clear_written(s_history, s_history_seq);
  s_history_seq = 0;
}
uint64_t cdrom_timing_total() { return s_timing_total; }
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
  // Refuses numbers that were not reached yet or whose record has been overwritten; the test of
  // r.seq below confirms that the slot still holds the one asked for.
  if (!out || seq == ~0ull || seq >= s_timing_total || s_timing_total - seq > kCdromTimingEntries) return 0;
  const CdromTimingRecord& r = s_timing[seq % kCdromTimingEntries];
  if (r.seq != seq) return 0;
  *out = r;
  return 1;
}

int cdrom_get_bursts(CdromBurst* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  // At most 128 bursts exist at a time, whatever the total says.
  const int n = static_cast<int>(std::min<uint32_t>({s_burst_count, 128u, static_cast<uint32_t>(capacity)}));
  // Newest first: with 130 bursts counted, out[0] comes from slot 129 % 128 = 1.
  for (int i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_count - 1 - static_cast<uint32_t>(i)) % 128];
  return n;
}
uint32_t cdrom_get_burst_total() { return s_burst_count; }
uint32_t g_cd_overwrite_count = 0;
uint8_t g_cd_overwrite_first_prev = 0, g_cd_overwrite_first_new = 0, g_cd_overwrite_last_prev = 0,
        g_cd_overwrite_last_new = 0;
uint32_t g_cd_overwrite_first_frame = 0, g_cd_overwrite_last_frame = 0;

void cdrom_silent_read_stats(int32_t* stream_starts, int32_t* silent_reads, int32_t* longest_run) {
  if (stream_starts) *stream_starts = static_cast<int32_t>(g_cd.stream_starts);
  if (silent_reads) *silent_reads = static_cast<int32_t>(g_cd.silent_reads);
  if (longest_run) *longest_run = static_cast<int32_t>(g_cd.silent_run_max);
}

// Starts a new measuring window without touching the records. s_timing_total keeps running, so
// sequence numbers held in g_cd for open records stay usable across the reset.
void cdrom_timing_reset() {
  s_timing_reset_seq = s_timing_total;
  s_timing_reset_cycle = psx_cycle_count;
  g_cd.timing_stream_starts = 0;
  g_cd.probe_read_start_count = g_cd.probe_read_start_cycles = 0;
  g_cd.probe_pause_count = g_cd.probe_pause_cycles = 0;
  g_cd.probe_seek_count = g_cd.probe_seek_cycles = 0;
  g_cd.probe_motor_count = g_cd.probe_motor_cycles = 0;
  g_cd.probe_stop_count = g_cd.probe_stop_cycles = 0;
}

// Writes the statistics as JSON members without surrounding braces. The result is the length that
// snprintf wanted, which is above size - 1 when the text was cut.
int cdrom_timing_stats_json(char* buffer, int size) {
  if (size <= 0) return 1;
  if (!buffer) return 0;
  using u64 = unsigned long long;
  // Starts at the reset mark or at the oldest record still in the ring, whichever is later.
  const uint64_t first = std::max(s_timing_reset_seq, s_timing_total > kCdromTimingEntries ? s_timing_total - kCdromTimingEntries : 0);
  u64 data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
  u64 armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  u64 pended = 0, lost = 0, refills = 0;
  uint64_t min_due = ~0ull, max_delivery = 0;
  for (uint64_t seq = first; seq < s_timing_total; ++seq) {
    const CdromTimingRecord& r = s_timing[seq % kCdromTimingEntries];
    // Only records flagged 0x01 count as data sectors; the others still appear in the total of
    // records.
    if (r.seq != seq || !(r.flags & 0x01)) continue;
    ++data;
    min_due = std::min(min_due, r.due);
    max_delivery = std::max(max_delivery, r.delivered);
    if (r.delivered < r.due) {
      ++early;
    } else {
      const uint64_t diff = r.delivered - r.due;
      late_max = std::max<u64>(late_max, diff);
      // Bin 0 is exact, then up to 64, up to 1024, up to 5000, and above: a sector 700 cycles late
      // goes to bin 2.
      if (diff == 0) ++exact, ++bins[0];
      else ++late, late_sum += diff, ++bins[diff <= 64 ? 1 : diff <= 1024 ? 2 : diff <= 5000 ? 3 : 4];
    }
    // Flags 0x10 and 0x20 say that the presented and raised cycles are filled in. Both delays are
    // measured from delivery, not from the due cycle.
    if (r.flags & 0x10) {
      const u64 d = r.presented - r.delivered;
      ++armed, arm_sum += d, arm_max = std::max(arm_max, d);
    }
    if (r.flags & 0x20) {
      const u64 d = r.raised - r.delivered;
      ++exposed, exp_sum += d, exp_max = std::max(exp_max, d);
      if (d > kCdSectorSingle) ++exp_over;
    }
    if (r.flags & 0x02) ++refills;
    if (r.flags & 0x04) ++pended;
    if (r.flags & 0x08) ++lost;
  }
  // Counts overwritten records too; what exceeds the ring size is reported as dropped, and the
  // figures above cover only the rest.
  const u64 records = s_timing_total - s_timing_reset_seq;
  const u64 latency = g_cd.probe_read_start_cycles + g_cd.probe_pause_cycles + g_cd.probe_seek_cycles +
                      g_cd.probe_motor_cycles + g_cd.probe_stop_cycles;
  return std::snprintf(
      buffer, static_cast<size_t>(size),
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,"
      "\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,"
      "\"latency_upper_cycles\":%llu",
      u64(g_cd.timing_stream_starts), records, records > kCdromTimingEntries ? records - kCdromTimingEntries : 0, data,
      exact, early, late, late ? late_sum / late : 0, late_max, bins[0], bins[1], bins[2], bins[3], bins[4], armed,
      armed ? arm_sum / armed : 0, arm_max, exposed, exposed ? exp_sum / exposed : 0, exp_max, exp_over, pended, lost,
      refills, data && max_delivery > min_due ? u64(max_delivery - min_due) : 0,
      u64(psx_cycle_count - s_timing_reset_cycle), u64(g_cd.probe_read_start_count), u64(g_cd.probe_read_start_cycles),
      u64(g_cd.probe_pause_count), u64(g_cd.probe_pause_cycles), u64(g_cd.probe_seek_count),
      u64(g_cd.probe_seek_cycles), u64(g_cd.probe_motor_count), u64(g_cd.probe_motor_cycles),
      u64(g_cd.probe_stop_count), u64(g_cd.probe_stop_cycles), latency);
}

int cdrom_debug_copy_last_sector(int offset, int size, uint8_t* destination, CdromLastSectorInfo* info) {
  // The description is filled in even when nothing can be copied, so a caller may pass no
  // destination and ask for the facts alone.
  if (info) {
    info->data_available = g_cd.fifo.unread();
    info->fifo_pos = g_cd.fifo.pos;
    info->fifo_size = g_cd.fifo.size;
    info->lba = g_cd.last_sector_lba;
    info->size = g_cd.last_sector_size;
    info->frame = static_cast<int32_t>(g_cd.last_sector_frame);
    info->mode = g_cd.last_sector_mode;
    info->have_raw = g_cd.last_sector_have_raw;
  }
  const int have = g_cd.last_sector_size;
  if (!destination || have <= 0 || offset < 0 || offset >= have || size <= 0) return 0;
  // Stops at the sector's end: 100 bytes from offset 2000 of a 2048-byte sector give 48.
  const int n = std::min(size, have - offset);
  std::memcpy(destination, g_cd.last_sector_buffer + offset, static_cast<size_t>(n));
  return n;
}

// Copies the registers and pending work into a flat record for display. The caller must pass a
// real pointer. Deadlines are turned into distances from the current cycle, with 0 for those
// already due.
void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  const uint64_t now = psx_cycle_count;
  *out = CdromDebugSnapshot{};
  out->trace_seq = s_trace_seq;
  out->index = g_cd.index_reg;
  out->status = g_cd.stat_reg;
  out->request = g_cd.request_reg;
  out->irq_enable = g_cd.irq_enable;
  out->irq_flag = g_cd.irq_flag;
  out->mode = g_cd.mode_reg;
  out->seek_min = g_cd.seek_min;
  out->seek_sec = g_cd.seek_sec;
  out->seek_sect = g_cd.seek_sect;
  out->pending_cmd = g_cd.pending.cmd;
  out->queued_cmd = g_cd.queued.cmd;
  out->queued_valid = static_cast<uint8_t>(g_cd.queued.valid != 0);
  out->queued_count = static_cast<uint8_t>(g_cd.queued.count);
  out->disc_ready = cd_disc_ready();
  out->param_count = g_cd.param_count;
  out->response_read = g_cd.response_read;
  out->response_count = g_cd.response_count;
  out->fifo_pos = g_cd.fifo.pos;
  out->data_available = g_cd.fifo.unread();
  out->fifo_size = g_cd.fifo.size;
  out->reading = g_cd.reading;
  out->read_min = g_cd.read_min;
  out->read_sec = g_cd.read_sec;
  out->read_sect = g_cd.read_sect;
  out->read_cmd = g_cd.read_cmd;
  out->filter_file = g_cd.filter_file;
  out->filter_channel = g_cd.filter_channel;
  out->muted = g_cd.muted;
  out->read_delay = g_cd.read_delay;
  out->irq_present_in = g_cd.irq_flag ? static_cast<int32_t>(cap_distance(g_cd.irq_present_due, now)) : 0;
  out->pending_active = g_cd.pending.active;
  out->pending_in = g_cd.pending.active ? static_cast<int32_t>(cap_distance(g_cd.pending.due, now)) : 0;
  out->pending_armed = g_cd.pending.armed;
  out->speed_divisor = g_disc_speed_divisor;
  out->i_stat = i_stat;
  out->last_lba = g_cd.last_sector_lba;
  out->last_size = g_cd.last_sector_size;
  out->last_frame = static_cast<int32_t>(g_cd.last_sector_frame);
  out->last_mode = g_cd.last_sector_mode;
  out->last_have_raw = g_cd.last_sector_have_raw;
  out->int1_pended = g_cd.int1_pended;
  out->int1_lost = g_cd.int1_lost;
  out->ring_starved = g_cd.ring_starved;
  out->ring_dropped = g_cd.ring_dropped;
  out->consumer_waits = g_cd.accel_waits;
  out->consumer_wait_cycles = g_cd.accel_wait_cycles;
  out->pending_dataready = g_cd.pending_dataready;
}

// ---- FIFOs and interrupts ------------------------------------------------------------------------

void cd_response_clear() { g_cd.response_count = g_cd.response_read = 0; }

void cd_response_push(uint8_t byte) {
  // Bytes beyond 16 are dropped, which keeps the count within the FIFO.
  if (g_cd.response_count < 16) g_cd.response_fifo[g_cd.response_count++] = byte;
}

void cd_response_single(uint8_t byte) {
  cd_response_clear();
  cd_response_push(byte);
}

// Raises the drive's own flag but does not yet reach the interrupt controller; cd_present_irq does
// that once the due cycle comes. Type 1, and each type under the clock model, is due at once,
// while the others wait kCdPresentDelay. A new generation number and a cleared latch make this a
// fresh interrupt even if the type is the same as before.
void cd_set_irq(uint8_t type) {
  g_cd.irq_generation++;
  g_cd.irq_flag = type;
  g_cd.intc_latched = 0;
  g_cd.irq_present_due = psx_cycle_count + (type == 1 || g_cd.models.clock ? 0 : kCdPresentDelay);
  if (g_cd.models.clock) g_cd.src_ready_due = 0;
  cd_trace('I', 0, type);
  event_ring_record_aux(10, 19, type);
}

// Passes a due, enabled and not yet latched flag to the interrupt controller. Callers may try it
// as often as they like: the latch lets one flag through once, and a flag that is masked now stays
// up and gets through on a later call after the mask opens.
void cd_present_irq() {
  const uint64_t now = psx_cycle_count;
  if (g_cd.irq_present_due != 0 && g_cd.irq_present_due > now) return;
  if (g_cd.irq_flag == 0 || g_cd.intc_latched) return;
  // A nonzero answer from the probe holds the interrupt back, but only until kCdFrameCycles past
  // its due cycle, so a probe that stays nonzero cannot block it for good.
  if (g_cd.exception_probe && g_cd.exception_probe() && now < g_cd.irq_present_due + kCdFrameCycles) return;
  if ((g_cd.irq_flag & g_cd.irq_enable & 7) == 0) return;
  psx_irq_raise(2, g_cd.irq_flag);
  g_cd.intc_latched = 1;
  g_cd.intc_latched_generation = g_cd.irq_generation;
  event_ring_record(3, 2);
  cd_trace('F', 0, g_cd.irq_flag);
  if (g_cd.irq_flag == 1) cd_timing_flag(g_cd.timing_irq_seq, 0x20, 0, now);
}

void cd_fire_irq() {
  // A masked flag is only noted in the trace here; it stays raised for a later cd_present_irq.
  if (g_cd.irq_flag && (g_cd.irq_flag & g_cd.irq_enable & 7) == 0) cd_trace('f', 0, g_cd.irq_flag);
  cd_present_irq();
}

// Schedules a command's later answer. There is one slot, so arming it replaces an answer still
// waiting.
void cd_arm_second_response(uint8_t command, uint64_t delay) {
  g_cd.pending.cmd = command;
  g_cd.pending.active = 1;
  g_cd.pending.armed = 1;
  g_cd.pending.due = psx_cycle_count + delay;
}

void cd_xa_reset() {
  // XA decoding predicts each sample from the two before it, so a new stream must start from a
  // zero history for both channels.
  g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
  g_cd.xa_stream_file = g_cd.xa_stream_channel = g_cd.xa_stream_coding = 0xFF;
  g_cd.xa_stream_active = 0;
}

int cd_disc_ready() { return g_cd.disc != nullptr && !g_cd.lid_open; }

int cdrom_has_disc() { return cd_disc_ready(); }

void cdrom_set_exception_probe(int (*probe)()) { g_cd.exception_probe = probe; }

// Under the source clock a queued command steps through its phases: a parameter byte every 1,815
// cycles, then 8,500 cycles before it runs.
static bool source_command_phase_ready() {
  // Takes one step per due time. With two parameters the steps are 1,815, 1,815 and 8,500 cycles
  // apart, so the command is ready 12,130 cycles after the first due time if it is asked promptly;
  // a late call pushes the rest back, since each due time is counted from now.
  const uint64_t now = psx_cycle_count;
  if (now < g_cd.src_command_due || now < g_cd.src_ready_due) return false;
  if (g_cd.src_command_phase == 1) return true;
  if (g_cd.src_args_remaining > 0) {
    g_cd.src_args_remaining--;
    g_cd.src_command_phase = 0;
    g_cd.src_command_due = now + 1815;
  } else {
    g_cd.src_command_phase = 1;
    g_cd.src_command_due = now + 8500;
  }
  return false;
}

static void try_execute_queued_command() {
  // A raised flag holds the queue back until the guest has acknowledged it, so a command's answer
  // does not overwrite one still unread.
  if (!g_cd.queued.valid || g_cd.irq_flag != 0) return;
  if (g_cd.models.clock) {
    // Phases are stepped one per due time; catch up within this call.
    bool ready = false;
    // While src_ready_due lies ahead a pass changes nothing, so the bound of 20 is what ends the
    // loop.
    for (int i = 0; i < 20 && !ready && psx_cycle_count >= g_cd.src_command_due; ++i) ready = source_command_phase_ready();
    if (!ready) return;
  }
  const int n = std::clamp(g_cd.queued.count, 0, 16);
  std::memcpy(g_cd.param_fifo, g_cd.queued.params, static_cast<size_t>(n));
  g_cd.param_count = n;
  const uint8_t command = g_cd.queued.cmd;
  // The slot is emptied before the command runs, so the busy bit is already clear and the slot is
  // free during execution.
  g_cd.queued.cmd = 0;
  std::memset(g_cd.queued.params, 0, sizeof g_cd.queued.params);
  g_cd.queued.count = 0;
  g_cd.queued.valid = 0;
  cd_exec_command(command);
}

// ---- Registers -----------------------------------------------------------------------------------

// Without request bit 7 the data FIFO is invisible; an empty FIFO with sectors waiting is starvation.
static bool data_available() {
  // The 4096-byte FIFO model looks only at its own read position; request bit 7 plays no part in
  // it.
  if (g_cd.source_fifo_model) return g_cd.source_fifo_rd < g_cd.source_fifo_end;
  if (!(g_cd.request_reg & 0x80)) return false;
  if (g_cd.fifo.unread()) return true;
  if (g_cd.ring_read != g_cd.ring_write) g_cd.ring_starved++;
  return false;
}

// The 2.10 tray model answers a tray opening at the drive's next register access or advance.
static void tray_notice_step() {
  if (!g_cd.models.tray_210) return;
  // Handling the tray may change the drive's deadlines, so the horizon worked out earlier must not
  // be trusted after it.
  g_psx_horizon_stale = 1;
  if (g_cd.lid_notice_pending) cd_process_source_lid_notice();
  else cd_present_lid_open_irq();
}

// Register 3: the interrupt flag (odd index) or enable (even index) as the CPU reads them.
static uint32_t flag_or_enable(uint8_t index) { return (index & 1) ? (g_cd.irq_flag | 0xE0u) : g_cd.irq_enable; }

uint32_t cdrom_read(uint32_t address) {
  // A driver waits on register 3: with no tray model to answer and no trace, it is a plain read.
  if ((((address & 3) ^ 3) | static_cast<uint32_t>(g_cd.models.tray_210) | g_cd_trace_on) == 0) [[likely]]
    return flag_or_enable(g_cd.index_reg);
  tray_notice_step();
  uint32_t v = 0;
  const uint8_t index = g_cd.index_reg;
  switch (address & 3) {
    case 0:
      // Bit 3 means no parameters, bit 4 room for more, bit 5 response bytes left, bit 6 data left
      // and bit 7 a command queued. An idle drive at index 0 with no data reads 0x18.
      v = index | (g_cd.param_count == 0 ? 0x08 : 0) | (g_cd.param_count < 16 ? 0x10 : 0) |
          (g_cd.response_read < g_cd.response_count ? 0x20 : 0) | (data_available() ? 0x40 : 0) |
          (g_cd.queued.valid ? 0x80 : 0);
      break;
    case 1:
      // Indexes 2 and 3 read back the staged volumes here and under register 2; the lower indexes
      // take the next response byte, or 0 when none is left.
      if (index >= 2)
        v = g_cd.pending_vol[index - 2];
      else if (g_cd.response_read < g_cd.response_count)
        v = g_cd.response_fifo[g_cd.response_read++];
      break;
    case 2:
      if (index >= 2)
        v = g_cd.pending_vol[index];
      else if (!data_available())
        v = 0;
      else if (g_cd.source_fifo_model)
        v = g_cd.source_fifo[g_cd.source_fifo_rd++];
      else {
        v = g_cd.fifo.data[g_cd.fifo.pos++];
        // Drained: a waiting DMA job takes the ring's next sector now, not at the old service cycle.
        if (!g_cd.fifo.unread()) psx_cycles_service_at_next_charge();
      }
      break;
    default:
      v = flag_or_enable(index);
      break;
  }
  cd_trace('R', address, v, 1);
  return v;
}

// The 4096-byte FIFO takes a whole sector once drained, skips a word on bit 6 and empties without either.
static void write_source_fifo_request(uint8_t value) {
  int32_t& rd = g_cd.source_fifo_rd;
  int32_t& end = g_cd.source_fifo_end;
  // Bit 7 leaves unread bytes alone, so setting it again in the middle of a sector loses nothing.
  if (value & 0x80) {
    if (rd < end) return;
    if (g_cd.source_sector_unloaded > 0) {
      end = std::min(g_cd.source_sector_unloaded, 4096);
      std::memcpy(g_cd.source_fifo, g_cd.source_sector, static_cast<size_t>(end));
      g_cd.source_sector_unloaded = 0;
      // Marks the ring slot as read to its end, since its bytes have now gone into this FIFO.
      CdSectorBuffer& slot = g_cd.ring[g_cd.ring_write];
      slot.pos = slot.size;
    } else {
      // With no new sector waiting, the last one is served again, filled up with zeros to 4096
      // bytes.
      std::memcpy(g_cd.source_fifo, g_cd.source_sector, kCdSectorBytes);
      std::memset(g_cd.source_fifo + kCdSectorBytes, 0, sizeof g_cd.source_fifo - kCdSectorBytes);
      end = 4096;
    }
    rd = 0;
  } else if (value & 0x40) {
    rd = std::min(rd + 4, end);
  } else {
    rd = end = 0;
  }
}

static void write_request(uint8_t value) {
  // The old value is needed because only a change of bit 7 from 0 to 1 rewinds the sector; writing
  // it again while set does not.
  const uint8_t before = g_cd.request_reg;
  g_cd.request_reg = value;
  if (g_cd.source_fifo_model) return write_source_fifo_request(value);
  if (value & 0x80) {
    // A new data request takes the sector of the latest INT1 from its start, even one the FIFO had
    // already taken while the request was left on and a 00h write then dropped.
    if (!(before & 0x80) && !g_cd.fifo.unread()) g_cd.ring[g_cd.ring_read].pos = 0;
    if (!g_cd.fifo.unread()) cd_fifo_load_from(g_cd.ring_read);
  } else {
    // Dropping the request discards what the FIFO still held but leaves the ring as it is, so the
    // sector can be requested again.
    g_cd.fifo.size = g_cd.fifo.pos = 0;
  }
}

static void acknowledge(uint8_t value) {
  const uint8_t before = g_cd.irq_flag & 0x1F;
  // Bits written as 1 are cleared: 0x1F clears the whole flag, while writing 1 against flag 3
  // leaves 2 and the interrupt is still not fully acknowledged.
  g_cd.irq_flag &= static_cast<uint8_t>(~(value & 0x1F));
  if (before && (g_cd.irq_flag & 0x1F) == 0) {
    g_cd.intc_latched = 0;
    // Under the tray model the 2,000-cycle pause must be set before the lid step, which can then
    // see it. Otherwise it is set afterwards, and only if the lid step did not raise a new flag.
    const bool ready_first = g_cd.models.clock && g_cd.models.tray_210;
    if (ready_first) g_cd.src_ready_due = psx_cycle_count + 2000;
    cd_present_lid_open_irq();
    if (g_cd.models.clock && !ready_first && g_cd.irq_flag == 0) g_cd.src_ready_due = psx_cycle_count + 2000;
  }
  // Bit 6 empties the parameter FIFO and works independently of the flag bits.
  if (value & 0x40) g_cd.param_count = 0;
  // A data-ready interrupt held back by the old flag follows 2,000 cycles after the acknowledge; a
  // due time already set is kept.
  if (g_cd.pending_dataready && g_cd.pending_present_due == 0) g_cd.pending_present_due = psx_cycle_count + 2000;
  // A waiting second answer goes before the queued command. If it raises the flag again, the
  // command stays queued until the next acknowledge.
  cd_process_pending();
  try_execute_queued_command();
}

static void write_command(uint8_t command) {
  // Under the clock model a command is always queued and any pending second answer is cancelled.
  // Without it, a command runs at once when no flag is raised and is queued only behind an
  // unacknowledged one.
  if (g_cd.models.clock) {
    if (g_cd.param_count < 0 || g_cd.param_count > 16) cd_source_fail("Invalid source clock argument count");
    if (g_cd.models.cdda && (command == 0x04 || command == 0x05))
      cd_source_fail("Source CDDA scan commands unqualified");
    if (!g_cd.models.cdda && command == 0x03) cd_source_fail("Source clock CDDA Play seek is not qualified");
    g_cd.src_args_remaining = g_cd.param_count;
    // Phase -1 means that nothing was transferred yet; source_command_phase_ready moves on from
    // here, beginning at the due time below.
    g_cd.src_command_phase = -1;
    g_cd.src_command_due = psx_cycle_count + 12315 + cd_source_random(3000);
    g_cd.pending.active = 0;
  } else if (g_cd.irq_flag == 0) {
    return cd_exec_command(command);
  }
  const int n = std::clamp(g_cd.param_count, 0, 16);
  // There is one queue slot, so a second command written before the first has run replaces it.
  g_cd.queued.cmd = command;
  std::memcpy(g_cd.queued.params, g_cd.param_fifo, static_cast<size_t>(n));
  g_cd.queued.count = n;
  g_cd.queued.valid = 1;
  // The parameters now belong to the queued command, so the FIFO is free for the next one.
  g_cd.param_count = 0;
  cd_trace('Q', 0, command);
  cd_record_command('Q', command, g_cd.queued.params, n);
}

// Handles the writes that cdrom_write does not finish itself. The low two address bits pick the
// register and index_reg picks its meaning, so index 0 gives commands, parameters and requests,
// and index 1 the interrupt enable and acknowledge.
[[gnu::noinline]] static void write_register(uint32_t address, uint8_t value) {
  if (g_cd.lid_notice_pending) {
    g_psx_horizon_stale = 1;
    cd_process_source_lid_notice();
  }
  cd_trace('W', address, value, 1);
  const uint8_t index = g_cd.index_reg;
  switch (address & 3) {
    case 0: g_cd.index_reg = value & 3; break;
    case 1:
      if (index == 0) write_command(value);
      else if (index == 3) g_cd.pending_vol[3] = value;
      break;
    case 2:
      if (index == 0) {
        // The clock model fixed the argument count when the command was written, so a parameter
        // arriving while that command is queued ends the run.
        if (g_cd.models.clock && g_cd.queued.valid) cd_source_fail("Source argument after command write is unqualified");
        if (g_cd.param_count < 16) g_cd.param_fifo[g_cd.param_count++] = value;
      } else if (index == 1) {
        g_cd.irq_enable = value & 0x1F;
      } else {
        // Volume bytes are only staged in pending_vol. They reach decode_vol together when
        // register 3 is written at index 3 with bit 5 set, so sound is not mixed with half of a
        // new setting.
        g_cd.pending_vol[index == 2 ? 0 : 2] = value;
      }
      break;
    default:
      if (index == 0) write_request(value);
      else if (index == 1) acknowledge(value);
      else if (index == 2) g_cd.pending_vol[1] = value;
      else if (value & 0x20) std::memcpy(g_cd.decode_vol, g_cd.pending_vol, 4);
      break;
  }
  // A command, acknowledge or mask change may bring the drive's next deadline forward.
  if (address & 3) psx_cycles_service_at_next_charge();
}

// Tells whether the same access can be made again without changing the drive. Writing the current
// index changes nothing and registers 0 and 3 take nothing from a FIFO, while reads of registers 1
// and 2 can. Tray work or a trace rules it out, since then each access matters.
int cdrom_access_repeats(uint32_t address, int store, uint32_t value) {
  if ((static_cast<uint32_t>(g_cd.models.tray_210) | g_cd.lid_notice_pending | g_cd_trace_on) != 0) return 0;
  if (store) return (address & 3) == 0 && (value & 3) == g_cd.index_reg;
  return (address & 3) == 0 || (address & 3) == 3;
}

// Gives the index that can be written again without effect, or -1 if such a write would have to be
// seen.
int cdrom_index_repeats() { return cdrom_access_repeats(0x1F801800u, 1, g_cd.index_reg) ? g_cd.index_reg : -1; }

void cdrom_write(uint32_t address, uint32_t value32, uint32_t /*width_bytes*/) {
  const uint8_t value = static_cast<uint8_t>(value32);
  // The index comes before nearly every other access: with no tray notice waiting and no trace, it is
  // the whole write.
  if (((address & 3) | g_cd.lid_notice_pending | g_cd_trace_on) == 0) [[likely]] {
    g_cd.index_reg = value & 3;
    return;
  }
  write_register(address, value);
}

// ---- Device advance and scheduler query ----------------------------------------------------------

// Whether every step of the advance below would return at its first tests, leaving a running read
// only to count down, while nothing falls due before `due_limit` and the read delay is at least
// `delay_needed`: the drive's usual state while the guest polls it. The exception probe is a pure query.
static bool counts_only_until(uint64_t due_limit, int64_t delay_needed) {
  const CdromState& c = g_cd;
  // Asked at every drive access while the guest polls: the flags that each take the whole step are
  // tested in one go, and those that matter only with no interrupt flag raised in one more.
  const uint32_t busy = static_cast<uint32_t>(c.lid_notice_pending | c.lid_open | c.lid_irq_pending | c.models.clock |
                                              c.models.cdda | c.cdda_playing) |
                        static_cast<uint32_t>(c.lid_due != 0);
  if (busy != 0) return false;
  // With a flag raised, the work listed here waits for the acknowledge, so only presenting that
  // flag can matter. With none raised, any of it could run at once.
  if (c.irq_flag == 0) {
    if ((c.queued.valid | c.cdda_data_end_pending | c.xa_data_end_pending | c.read_error_pending) != 0) return false;
  } else if (c.irq_present_due < due_limit && !c.intc_latched && (c.irq_flag & c.irq_enable & 7) != 0) {
    return false;  // an interrupt to present
  }
  if (c.pending.active && c.pending.due < due_limit) return false;
  if (c.pending_present_due != 0 && c.pending_present_due < due_limit) return false;
  // A running read qualifies only at the normal pace with no warm route, where a sector depends on
  // read_delay alone.
  return !c.reading ||
         (g_disc_speed_divisor == 1 && !cd_warm_route_active() && int64_t(c.read_delay) >= delay_needed);
}

// An advance of `cycles` from `now`: nothing due by now, a sector still more than `cycles` away.
static bool advance_only_counts(uint64_t now, uint32_t cycles) {
  // Both limits are one higher because the tests are strict: a deadline at now is already due, and
  // with 100 cycles to pass a read delay of 100 would reach zero, so at least 101 is needed.
  return counts_only_until(now + 1, int64_t(cycles) + 1);
}

// Only right when one of the tests here has shown that nothing else is due; it checks nothing
// itself.
void cdrom_advance_counting(uint32_t cycles) {
  if (g_cd.reading) g_cd.read_delay -= static_cast<int32_t>(cycles);
}

// advance_only_counts for every advance from now that ends before `horizon`, while only those advances
// touch the drive: each flag it tests stays as it is, so each deadline must lie at or after `horizon`.
int cdrom_counts_only_before(uint64_t horizon) {
  const uint64_t now = psx_cycle_count;
  // From cycle 1000 with horizon 1500, the advances add up to at most 499 cycles, so a read delay
  // of 500 still leaves one.
  return horizon > now && counts_only_until(horizon, static_cast<int64_t>(horizon - now));
}

// Brings the drive up to psx_cycle_count, which the caller must have moved on by `cycles` already.
// Lid and interrupts go first, then pending answers, then reads and CD audio, and the end-of-data
// and error reports last, each only when no flag is raised.
void cdrom_advance(uint32_t cycles) {
  if (advance_only_counts(psx_cycle_count, cycles)) {
    cdrom_advance_counting(cycles);
    return;
  }
  if (g_cd.lid_notice_pending) cd_process_source_lid_notice();
  cd_process_lid_state();
  cd_present_irq();
  cd_source_reset_advance();
  cd_source_cdda_present();
  cd_process_pending();
  // Without the clock model a queued command runs before the stream moves; with it, the command
  // comes after the stream and the reports, further down.
  if (!g_cd.models.clock) try_execute_queued_command();
  cd_stream_advance(cycles);
  cd_process_cdda_stream(cycles);
  // The end of XA data is reported as INT4 with the status byte, and waits for the current flag to
  // be acknowledged so it does not replace it.
  if (g_cd.xa_data_end_pending && g_cd.irq_flag == 0) {
    g_cd.xa_data_end_pending = 0;
    cd_response_single(g_cd.stat_reg);
    cd_set_irq(4);
    cd_fire_irq();
  }
  if (g_cd.read_error_pending && g_cd.irq_flag == 0) {
    g_cd.read_error_pending = 0;
    cd_response_single(g_cd.stat_reg | 0x05);
    cd_set_irq(5);
    cd_fire_irq();
  }
  if (g_cd.models.clock) try_execute_queued_command();
  // A second pass, because the steps above may have raised a flag that is due now and should not
  // wait for the next advance.
  cd_process_lid_state();
  cd_present_irq();
}

// 33,868 cycles are about one millisecond of the 33.8688 MHz CPU clock.
void cdrom_tick() { cdrom_advance(33868); }

// Returns the cycles until the drive next needs service: 0 means now and 0xFFFFFFFF that nothing
// is known, or that the mask leaves out the CD line. The nearest deadline wins, so work added to
// cdrom_advance needs its deadline here too, or it would be served late.
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask) {
  if (!(irq_mask & 4)) return 0xFFFFFFFFu;
  const uint64_t now = psx_cycle_count;
  uint32_t best = 0xFFFFFFFFu;
  if ((g_cd.irq_flag & g_cd.irq_enable & 7) && !g_cd.intc_latched) best = std::min(best, cap_distance(g_cd.irq_present_due, now));
  // An answer that is overdue while a flag is still raised is left out. It can only run after the
  // acknowledge, and counting it would return 0 on each query until then.
  if (g_cd.pending.active && (g_cd.pending.due > now || g_cd.irq_flag == 0))
    best = std::min(best, cap_distance(g_cd.pending.due, now));
  if (g_cd.pending_present_due) best = std::min(best, cap_distance(g_cd.pending_present_due, now));
  if (g_cd.read_error_pending && g_cd.irq_flag == 0) best = 0;
  if (g_cd.reading && g_cd.read_delay > 0) best = std::min(best, static_cast<uint32_t>(g_cd.read_delay));
  if (g_cd.cdda_playing) best = std::min(best, static_cast<uint32_t>(std::max(g_cd.cdda_delay, 0)));
  if (g_cd.cdda_data_end_pending && g_cd.irq_flag == 0) best = 0;
  // Under the tray and clock models together, the lid interrupt waits for src_ready_due; that
  // deadline is added further down instead of 0.
  const bool lid_irq_waits = g_cd.models.tray_210 && g_cd.models.clock && now < g_cd.src_ready_due;
  if (g_cd.lid_irq_pending && g_cd.irq_flag == 0 && !lid_irq_waits) best = 0;
  // With the lid open, a due time of all ones means that no closing is scheduled; with it closed,
  // 0 plays that part.
  if (g_cd.lid_open && g_cd.lid_due != ~0ull) best = std::min(best, cap_distance(g_cd.lid_due, now));
  if (!g_cd.lid_open && g_cd.lid_due) best = std::min(best, cap_distance(g_cd.lid_due, now));
  if (g_cd.lid_notice_pending) best = 0;
  if (g_cd.models.tray_210 && g_cd.lid_irq_pending && g_cd.irq_flag == 0)
    best = std::min(best, cap_distance(g_cd.src_ready_due, now));
  if (g_cd.models.clock && g_cd.queued.valid && g_cd.irq_flag == 0)
    best = std::min(best, cap_distance(std::max(g_cd.src_command_due, g_cd.src_ready_due), now));
  if (g_cd.src_reset_due) best = std::min(best, cap_distance(g_cd.src_reset_due, now));
  if (g_cd.scdda.irq_type && g_cd.irq_flag == 0) best = std::min(best, cap_distance(g_cd.src_ready_due, now));
  if (g_cd.models.clock && g_cd.pending.active && g_cd.src_ready_due)
    best = std::min(best, cap_distance(g_cd.src_ready_due, now));
  return best;
}

// ---- Power-on --------------------------------------------------------------------------------------

[[noreturn]] static void cd_config_fail(const std::string& line) { cd_source_fail(line.c_str()); }

static const char* env_value(const char* name) {
  const char* v = psx_env_get(name);
  // A variable that is set but empty counts as not set, so the default model applies.
  return v && *v ? v : nullptr;
}

// The power-on model switches: each value is checked exactly, a wrong one ends the program.
struct ModelSwitches {
  int firmware, cold_status;
  CdSourceModels source;
};

static bool is(const char* v, const char* want) { return v && std::strcmp(v, want) == 0; }

// Reads the switches in order of dependence: the clock tape needs both seek models and the
// pipeline, and the drive and CDDA models need the clock. A new switch must come after those it
// relies on.
static ModelSwitches read_model_switches() {
  static const char* const kDefaultModels[] = {"PSX_CD_FIRMWARE_MODEL", "PSX_CD_XA_EOF_MODEL",
                                               "PSX_CD_COLD_STATUS_MODEL", "PSX_CD_TOC_SEEK_MODEL",
                                               "PSX_CD_EXPLICIT_SEEK_MODEL"};
  ModelSwitches m{};
  int values[5] = {};
  for (int i = 0; i < 5; ++i) {
    const char* v = env_value(kDefaultModels[i]);
    if (!v || is(v, "default")) continue;
    if (!is(v, "source-2.2.2")) cd_config_fail(std::string("Unsupported ") + kDefaultModels[i] + "=" + v);
    values[i] = 1;
  }
  m.firmware = values[0];
  m.source.xa_eof = values[1];
  m.cold_status = values[2];
  m.source.toc_seek = values[3];
  m.source.explicit_seek = values[4];
  m.source.read_pipeline = is(env_value("PSX_CD_READ_START_MODEL"), "source-2.2.2-pipeline");
  CdTape& tape = cd_source_tape();
  // Starts from an empty tape, so one loaded at an earlier power-on does not carry over when the
  // variable is now unset.
  tape = CdTape{};
  if (const char* path = env_value("PSX_CD_SOURCE_CLOCK_TAPE")) {
    // The tests run from left to right, so the file is opened only when the models it needs are
    // on.
    if (!m.source.read_pipeline || !m.source.toc_seek || !m.source.explicit_seek || !cd_tape_load(&tape, path))
      cd_config_fail("Source clock needs a valid tape, source seek models and source pipeline");
    m.source.clock = 1;
  }
  if (const char* path = env_value("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION")) {
    CdTape longer;
    const uint32_t count = static_cast<uint32_t>(tape.words.size());
    // The longer tape must begin with exactly the words of the first, checked by digest and count.
    // Position and call count are then taken over, so draws go on from the same place.
    if (!m.source.clock || !cd_tape_load(&longer, path) || longer.words.size() <= count ||
        !cd_tape_identity_matches(longer, tape.digest, count, tape.position))
      cd_config_fail("Source clock extension must preserve the entire original tape prefix");
    longer.position = tape.position;
    longer.calls = tape.calls;
    tape = std::move(longer);
  }
  if (const char* drive = env_value("PSX_CD_DRIVE_MODEL")) {
    const bool octo = is(drive, "source-2.7") || is(drive, "source-2.4.2") || is(drive, "source-2.6.2");
    if (!octo && !is(drive, "nymashock-1.29.0") && !is(drive, "nymashock-1.32.1"))
      cd_config_fail(std::string("Unsupported PSX_CD_DRIVE_MODEL=") + drive);
    if (!m.source.clock) cd_config_fail("PSX_CD_DRIVE_MODEL needs the source clock tape");
    m.source.reset_draw_first = octo;
    m.source.drive = 1;
    m.source.lid_262 = is(drive, "source-2.6.2");
    m.source.lid_27 = is(drive, "source-2.7");
    m.source.lid_242 = is(drive, "source-2.4.2");
  }
  if (const char* order = env_value("PSX_CD_INIT_DRAW_ORDER")) {
    if (!m.source.drive) cd_config_fail("PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL");
    if (is(order, "jitter-first")) m.source.reset_draw_first = 1;
    else if (is(order, "floor-first")) m.source.reset_draw_first = 0;
    else cd_config_fail(std::string("Unsupported PSX_CD_INIT_DRAW_ORDER=") + order);
  }
  if (const char* cdda = env_value("PSX_CD_CDDA_MODEL")) {
    if (!is(cdda, "source-2.3") || !m.source.clock) cd_config_fail("Invalid source CDDA model or missing clock");
    m.source.cdda = 1;
  }
  // Takes effect only together with the source-2.7 drive; with another drive the tray switch is
  // left off.
  m.source.tray_210 = m.source.lid_27 && is(env_value("PSX_CD_TRAY_MODEL"), "source-2.10");
  return m;
}

static void mount(const char* path) {
  if (g_cd.disc) iso_close(g_cd.disc);
  g_cd.disc = iso_open(path);
  cd_note_mounted(path);
}

void cd_note_mounted(const char* path) {
  // Set before the early return, so a missing disc or a region not matched below leaves SCEA. Only
  // the four letters are written, with no closing zero.
  std::memcpy(g_cd.region_tag, "SCEA", 4);
  if (!g_cd.disc) g_cd.disc_path[0] = '\0';
  if (!g_cd.disc || !path) return;
  std::snprintf(g_cd.disc_path, sizeof g_cd.disc_path, "%s", path);
  const TessivaneV4::DiscIdentity id = TessivaneV4::identify_disc(path, "", 0, false, false, nullptr);
  if (id.region == "PAL") std::memcpy(g_cd.region_tag, "SCEE", 4);
  else if (id.region == "NTSC-J") std::memcpy(g_cd.region_tag, "SCEI", 4);
}

void cdrom_unmount() {
  if (g_cd.disc) iso_close(g_cd.disc);
  // Cleared before cd_note_mounted, which reads the null pointer as no disc and so empties the
  // path and resets the region tag.
  g_cd.disc = nullptr;
  cd_note_mounted(nullptr);
}

void cdrom_init(const char* image_path) {
  // Read before any state changes, since an unsupported value ends the program here.
  const ModelSwitches models = read_model_switches();
  if (g_cd.reading) cd_stream_close_bookkeeping();  // an open stream counts for the silent-read statistics
  // Power-on keeps the mounted disc, the stream generation and the silent-read statistics.
  static CdromState old;
  old = g_cd;
  g_cd = CdromState{};
  g_cd.disc = old.disc;
  std::memcpy(g_cd.disc_path, old.disc_path, sizeof g_cd.disc_path);
  std::memcpy(g_cd.region_tag, old.disc ? old.region_tag : "SCEA", 4);
  // Starts at 1 on the first power-on and is carried over later, so 0 does not stand for a live
  // stream.
  g_cd.stream_generation = old.stream_generation ? old.stream_generation : 1;
  g_cd.silent_reads = old.silent_reads;
  g_cd.silent_run = old.silent_run;
  g_cd.silent_run_max = old.silent_run_max;
  g_cd.stream_starts = old.stream_starts;
  g_cd.stream_open_seq = -1;
  g_cd.firmware_model = models.firmware;
  g_cd.cold_status_model = models.cold_status;
  g_cd.models = models.source;
  g_cd.src_command_phase = -1;
  g_cd.head.subq_lba = -1;
  const char* dma = env_value("PSX_CD_DMA_MODEL");
  g_cd.source_fifo_model = dma && std::strcmp(dma, "source-2.2.2") == 0;
  g_disc_speed_divisor = 1;
  cd_warm_routes_clear();  // also tells the timeline the drive changed
  g_cd.irq_enable = 0x1F;
  // 0x80 is full volume: left goes to left and right to right, with both crossed paths at 0.
  static constexpr uint8_t kUnity[4] = {0x80, 0, 0, 0x80};
  std::memcpy(g_cd.pending_vol, kUnity, 4);
  std::memcpy(g_cd.decode_vol, kUnity, 4);
  g_cd.last_sector_lba = -1;
  g_cd.last_sector_have_raw = 0xFF;
  // -1 means no open record, which cd_timing_flag ignores; 0 would wrongly name the first record.
  g_cd.timing_pending_seq = g_cd.timing_irq_seq = -1;
  g_cd.setloc_lba = -1;
  cd_xa_reset();
  spu_cd_audio_reset();
  // A null path keeps the disc that was carried over above, so a reset does not need to name it
  // again.
  if (image_path) mount(image_path);
  // Status bit 0x02 is the motor and 0x10 the open lid: with a disc the motor runs, the
  // cold-status model also shows the lid bit, and without a disc only the lid bit is set.
  g_cd.stat_reg = g_cd.disc ? (g_cd.cold_status_model ? 0x12 : 0x02) : 0x10;
  g_cd.seek_paused = g_cd.disc ? 1 : 0;
  // Cleared before the 'N' entry below, so with tracing on that entry is the first record after
  // power-on.
  cdrom_debug_clear_trace();
  cdrom_debug_clear_command_history();
  cdrom_debug_clear_sector_history();
  cd_trace('N', 0, g_cd.disc ? 1 : 0);
}
