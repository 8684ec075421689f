// Read streams and seek timing, sector delivery into the eight-slot ring, the data FIFO, the held-back
// data-ready interrupt and the DMA channel 3 word interface.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "common/ring_clear.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "disc/cdrom_internal.h"
#include "media/spu.h"
#include "runtime/core/dma.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// Turns a read command into timed sectors for the guest. cd_start_read_stream computes the first
// delay, cd_stream_advance counts it down, and sector_due reads through cd_read_sector_at into the
// next ring slot and rearms the timer. If no interrupt is outstanding, the slot goes to the data
// FIFO and INT1 fires; otherwise the slot is remembered and present_pended_int1 announces it
// later. DMA takes words from the FIFO. The resident functions at the end skip the timer for
// sectors whose contents the caller already knows, and all paths share g_cd.
static CdromSectorHistoryRecord s_sector_history[kCdromSectorHistoryEntries];
// Counts records since the last clear and does not wrap with the ring; the slot is this number
// modulo the ring size.
static uint64_t s_sector_history_seq;

namespace {

// The largest int32_t value: delays are computed in 64 bits and capped here before they go into
// the 32-bit read_delay.
constexpr int64_t kCycleCap = 2147483647;


// Divides an accelerated time; the instant mode spreads g_instant_max_per_frame sectors over a frame.
int64_t accelerate(int64_t base) {
  // A divisor of 0 selects the instant mode. Otherwise a base of 400000 with divisor 4 gives
  // 100000, unless kCdMinPace is larger.
  if (g_disc_speed_divisor != 0) return std::max<int64_t>(base / g_disc_speed_divisor, kCdMinPace);
  return std::max<int64_t>(kCdFrameCycles / std::max(g_instant_max_per_frame, 1), kCdMinPace);
}

// Mode bits 0x40 (XA audio) and 0x08 (XA filter) mark streams that must keep the drive's real
// pace.
bool real_time_stream() { return g_cd.xa_stream_active || (g_cd.mode_reg & 0x48) != 0; }

int64_t stream_pace(int64_t base) {
  if (real_time_stream()) return base;
  if (cd_warm_route_active()) return std::max<int64_t>(kCdFrameCycles / cd_warm_route_rate(), kCdMinPace);
  return accelerate(base);
}

void drop_pending_int1() {
  g_cd.pending_dataready = g_cd.pending_dataready_stat = 0;
  g_cd.pending_present_due = 0;
  // -1 means that no timing record is attached to a held-back interrupt.
  g_cd.timing_pending_seq = -1;
}

// Estimates the seek that a read performs when a Setloc is still unused; without one it costs
// nothing. The result is shortened by accelerate unless an XA stream is active.
int64_t implicit_read_seek_cycles() {
  if (!g_cd.setloc_pending) return 0;
  int64_t distance, t;
  if (g_cd.stat_reg & 0x02) {
    distance = std::llabs(static_cast<int64_t>(g_cd.setloc_lba) - std::max(cd_read_lba(), 0));
    // Distances under 192 sectors cost a flat 20000 cycles, since 191 * 1568 is 299488 and stays
    // below 300000. At 192 the formula takes over with 20070.
    t = distance * 1568 >= 300000 ? distance * 1568 / 15 : 20000;
  } else {
    distance = std::llabs(static_cast<int64_t>(g_cd.setloc_lba));
    // With the motor off the distance counts from LBA 0 and one second of spin-up, 33868800
    // cycles, is added. The short case is that second plus the same 20000.
    t = distance < 192 ? 33888800 : distance * 1568 / 15 + 33868800;
  }
  const bool fast = (g_cd.mode_reg & 0x80) != 0;
  // A long seek adds 0.3 seconds, so 4500 sectors with the motor on cost 470400 + 10160640 =
  // 10631040 cycles. The paused surcharge applies to shorter seeks and doubles at single speed.
  if (distance >= 2250) t += 10160640;
  else if (g_cd.seek_paused) t += fast ? 1237952 : 2475904;
  t = std::min(t, kCycleCap);
  return g_cd.xa_stream_active ? t : accelerate(t);
}

void bisect_log(uint8_t command) {
  // Read once, at the first call; later changes to the environment have no effect.
  static const bool enabled = psx_env_enabled("PSX_RB_CD_BISECT");
  if (!enabled) return;
  const uint64_t now = psx_cycle_count;
  const uint64_t due = g_cd.irq_present_due;
  const int present = due > now ? static_cast<int>(std::min<uint64_t>(due - now, kCycleCap)) : 0;
  std::fprintf(stderr,
               "tessivane: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
               "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
               static_cast<unsigned long long>(now), interrupts_get_cycles_since_vblank(), g_cd.read_delay,
               g_cd.mode_reg, g_disc_speed_divisor, command, cd_read_lba(), g_cd.read_min, g_cd.read_sec,
               g_cd.read_sect, g_cd.irq_flag, present);
  std::fflush(stderr);
}

// Overwrites the oldest record once the ring is full. Up to 128 bytes of the sector are kept as a
// sample, with the rest of the sample zeroed.
void record_sector_history(int32_t lba, int32_t length, uint8_t raw, const uint8_t* bytes, const uint8_t info[8]) {
  CdromSectorHistoryRecord& r = s_sector_history[s_sector_history_seq % kCdromSectorHistoryEntries];
  r.seq = s_sector_history_seq++;
  r.lba = lba;
  r.length = length;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.mode = g_cd.mode_reg;
  r.raw = raw;
  std::memcpy(r.info, info, 8);
  r.sample_length = static_cast<uint16_t>(std::min(length, 128));
  std::memset(r.sample, 0, sizeof r.sample);
  std::memcpy(r.sample, bytes, r.sample_length);
}

// The interrupt of a delivered sector, presented at once.
void raise_data_ready(int64_t seq) {
  cd_set_irq(1);
  if (seq >= 0) {
    cd_timing_flag(seq, 0x10, psx_cycle_count, 0);
    g_cd.timing_irq_seq = seq;
  }
  cd_fire_irq();
  g_cd.dataready_fires++;
}

// A sector the image cannot supply ends the stream with an error instead of reaching the guest as
// zeros; the error waits for the acknowledge of an earlier interrupt.
void unreadable_sector(int32_t lba) {
  g_cd.unreadable_sectors++;
  cd_trace('E', 0, static_cast<uint32_t>(lba));
  std::fprintf(stderr, "[CDROM] %s: sector %d cannot be read\n", g_cd.disc_path, lba);
  cd_stop_read_stream();
  // Clears the seeking and reading bits, which cd_stop_read_stream leaves alone.
  g_cd.stat_reg &= static_cast<uint8_t>(~0x60);
  if (g_cd.irq_flag != 0) {
    g_cd.read_error_pending = 1;
    return;
  }
  cd_response_clear();
  // The error bits go into the response byte alone; stat_reg does not keep them.
  cd_response_push(g_cd.stat_reg | 0x05);
  cd_set_irq(5);
  cd_fire_irq();
}

// kWithheld means that the sector was read but went to XA audio or was filtered out, so the ring
// did not change.
enum DeliverResult { kWithheld = 0, kDelivered = 1, kFailed = -1 };

// Reads at the read position and advances it.
int read_next_sector() {
  // Taken before the advance, so that an error names the failed sector. On failure the position
  // stays on that sector.
  const int32_t lba = cd_read_lba();
  const int r = cd_read_sector_at(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
  if (r == kFailed) {
    unreadable_sector(lba);
    return kFailed;
  }
  cd_advance_read_position();
  return r;
}

// With load set, the new sector becomes the read slot at once; without it the sector waits in the
// ring and ring_read stays put.
int deliver_without_irq(bool load) {
  const int r = read_next_sector();
  if (r == kDelivered && load) {
    g_cd.ring_read = g_cd.ring_write;
    cd_fifo_load_from(g_cd.ring_read);
  }
  return r;
}

// 1 when an interrupt announced the sector (INT1, or INT4 at an XA end of file).
int deliver_with_irq(int64_t seq) {
  const int r = read_next_sector();
  if (r == kFailed) return 0;
  // Tested before the withheld case, because the sector that ends an XA file may itself be
  // withheld and must still raise INT4.
  if (g_cd.xa_data_end_pending) {
    g_cd.xa_data_end_pending = 0;
    cd_response_single(g_cd.stat_reg);
    cd_set_irq(4);
    cd_fire_irq();
    return 1;
  }
  if (r != kDelivered) return 0;
  cd_response_single(g_cd.stat_reg);
  g_cd.ring_read = g_cd.ring_write;
  // Does nothing while the FIFO holds unread bytes or request bit 7 is off; the slot then stays
  // unread in the ring.
  cd_fifo_load_from(g_cd.ring_read);
  raise_data_ready(seq);
  return 1;
}

// A due time of 0 means that nothing is scheduled. The time is cleared even if an interrupt is
// still outstanding; the sector then stays held back until a new due time is set.
void present_pended_int1() {
  if (g_cd.pending_present_due == 0 || psx_cycle_count < g_cd.pending_present_due) return;
  g_cd.pending_present_due = 0;
  if (!g_cd.pending_dataready || g_cd.irq_flag != 0) return;
  g_cd.pending_dataready = 0;
  cd_response_single(g_cd.pending_dataready_stat);
  g_cd.ring_read = g_cd.pending_dataready_slot;
  cd_fifo_load_from(g_cd.ring_read);
  // Copied before the field is reset, because raise_data_ready still needs the record number.
  const int64_t seq = g_cd.timing_pending_seq;
  g_cd.timing_pending_seq = -1;
  raise_data_ready(seq);
}

void rearm_sector_timer() {
  g_cd.accel_block_accum = 0;
  const int64_t period = cd_sector_period();
  const int64_t pace = stream_pace(period);
  // read_delay is zero or negative here, and adding it carries the overshoot into the next sector:
  // -200 with a pace of 1000 gives 800. If the overshoot swallows the whole pace, as with -1500, a
  // full pace starts afresh and missed sectors are not made up in a burst.
  int64_t delay = static_cast<int64_t>(g_cd.read_delay) + pace;
  if (delay <= 0) delay = pace;
  g_cd.read_delay = static_cast<int32_t>(std::min(delay, kCycleCap));
  g_cd.timing_next_due = psx_cycle_count + static_cast<uint64_t>(g_cd.read_delay);
}

// Delivers one sector in one of three ways. A DMA running under an unacknowledged interrupt gets
// the sector straight into the FIFO without a new interrupt. With no interrupt outstanding it is
// announced normally. Otherwise it waits in the ring as a held-back INT1.
void sector_due() {
  const int64_t seq = cd_timing_open(g_cd.timing_next_due, cd_read_lba());
  g_cd.seek_paused = 0;
  // The head has arrived: the seeking bit 0x40 gives way to the reading bit 0x20.
  g_cd.stat_reg = (g_cd.stat_reg & 0x9F) | 0x20;
  if (g_cd.irq_flag != 0 && dma_cdrom_transfer_active()) {
    if (deliver_without_irq(true) == kDelivered) cd_timing_flag(seq, 0x03, 0, 0);
  } else if (g_cd.irq_flag == 0) {
    if (g_cd.fifo.unread()) cd_trace('O', 0, static_cast<uint32_t>(g_cd.fifo.pos));
    if (deliver_with_irq(seq)) cd_timing_flag(seq, 0x01, 0, 0);
  } else if (deliver_without_irq(false) == kDelivered) {
    cd_timing_flag(seq, 0x05, 0, 0);
    // There is room for one held-back interrupt. The newer sector takes its place, and the older
    // one is counted as lost although its ring slot may still hold data.
    if (g_cd.pending_dataready) {
      g_cd.int1_lost++;
      cd_trace('P', 0, static_cast<uint32_t>(g_cd.last_sector_lba));
      cd_timing_flag(g_cd.timing_pending_seq, 0x08, 0, 0);
    }
    g_cd.pending_dataready = 1;
    g_cd.int1_pended++;
    // The status is kept as it was on arrival, since stat_reg may change before the interrupt is
    // presented.
    g_cd.pending_dataready_stat = g_cd.stat_reg;
    g_cd.timing_pending_seq = seq;
    g_cd.pending_dataready_slot = g_cd.ring_write;
  }
  // A read error or an auto-pause during the delivery has cleared reading, and the timer must then
  // stay stopped.
  if (g_cd.reading) rearm_sector_timer();
}

}  // namespace

// ---- Streams ---------------------------------------------------------------------------------------

uint32_t cd_sector_period() { return (g_cd.mode_reg & 0x80) ? kCdSectorDouble : kCdSectorSingle; }

// Minute, second and sector are plain binary, not BCD. LBA 0 lies at 00:02:00, where 2 * 75 - 150
// is 0.
int32_t cd_read_lba() { return (g_cd.read_min * 60 + g_cd.read_sec) * 75 + g_cd.read_sect - 150; }

void cd_set_read_lba(int32_t lba) {
  // Anything below LBA -150 is pulled up to 00:00:00. LBA 16 becomes 166, which is 00:02:16.
  const int32_t a = lba < -150 ? 0 : lba + 150;
  g_cd.read_min = a / 4500;
  g_cd.read_sec = a / 75 % 60;
  g_cd.read_sect = a % 75;
}

void cd_advance_read_position() {
  if (++g_cd.read_sect < 75) return;
  g_cd.read_sect = 0;
  if (++g_cd.read_sec < 60) return;
  g_cd.read_sec = 0;
  g_cd.read_min++;
}

// Compares the timing count with its value at the start of the stream. No change means that the
// stream ended without a single timed sector, which counts as a silent read. The -1 at the end
// makes a second close do nothing.
void cd_stream_close_bookkeeping() {
  if (g_cd.stream_open_seq == -1) return;
  if (static_cast<uint64_t>(g_cd.stream_open_seq) == cd_timing_count()) {
    g_cd.silent_reads++;
    g_cd.silent_run++;
    g_cd.silent_run_max = std::max(g_cd.silent_run_max, g_cd.silent_run);
  } else {
    g_cd.silent_run = 0;
  }
  g_cd.stream_open_seq = -1;
}

// The slot data stays, but zero sizes make it unreadable. Since writing advances first, the next
// sector lands in slot 1.
void cd_ring_clear() {
  for (CdSectorBuffer& s : g_cd.ring) s.size = s.pos = 0;
  g_cd.ring_read = g_cd.ring_write = 0;
}

// Starts a fresh stream, dropping buffered data, a held-back interrupt and CD audio. The guest
// sees the seeking or reading status at once and the first sector after the computed delay.
void cd_start_read_stream(uint8_t command) {
  const CdSourceModels& m = g_cd.models;
  const bool source = m.clock || m.read_pipeline || m.explicit_seek || m.toc_seek;
  // The start and the seek time are taken first, because the code below uses up the Setloc, the
  // old read position and seek_paused.
  const int32_t start_lba = g_cd.setloc_pending ? g_cd.setloc_lba : cd_read_lba();
  const int64_t seek = m.clock ? cd_source_clock_read_seek() : implicit_read_seek_cycles();
  if (source) g_cd.scdda.irq_type = g_cd.scdda.irq_count = g_cd.scdda.resync = g_cd.scdda.q_seen = 0;
  g_cd.last_sector_have_raw = 0xFF;
  // The old stream must be closed before stream_open_seq is overwritten, or its silent-read count
  // would be lost.
  cd_stream_close_bookkeeping();
  g_cd.stream_open_seq = static_cast<int64_t>(cd_timing_count());
  g_cd.read_has_sector = 0;
  g_cd.fifo.size = g_cd.fifo.pos = 0;
  g_cd.stream_starts++;
  g_cd.request_reg &= 0x7F;
  g_cd.cdda_playing = g_cd.cdda_track = g_cd.cdda_delay = g_cd.cdda_data_end_pending = 0;
  g_cd.stat_reg &= 0x7F;
  cd_ring_clear();
  drop_pending_int1();
  if (g_cd.mode_reg & 0x40) {
    cd_xa_reset();
    spu_cd_audio_reset();
  }
  if (g_cd.setloc_pending) {
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
  }
  g_cd.read_cmd = command;
  g_cd.setloc_pending = 0;
  if (m.clock) {
    g_cd.src_read_start_lba = start_lba;
    cd_set_read_lba(start_lba);
  }
  if (m.drive) g_cd.head.hold_logical = 1;
  // The first sector takes two sector periods, or three with the read pipeline model, before any
  // seek time is added.
  const int64_t base = (source && m.read_pipeline ? 3 : 2) * static_cast<int64_t>(cd_sector_period());
  const int64_t first = std::min(stream_pace(base) + seek, kCycleCap);
  g_cd.probe_read_start_count++;
  g_cd.timing_stream_starts++;
  g_cd.probe_read_start_cycles += static_cast<uint64_t>(first);
  g_cd.timing_next_due = psx_cycle_count + static_cast<uint64_t>(first);
  g_cd.read_delay = static_cast<int32_t>(first);
  g_cd.seek_paused = 0;
  g_cd.reading = 1;
  // The motor bit is set either way: 0x42 for a read that seeks first and 0x22 for one that reads
  // at once.
  g_cd.stat_reg = static_cast<uint8_t>((g_cd.stat_reg & 0x1F) | (seek ? 0x42 : 0x22));
  event_ring_record_aux(9, 18, static_cast<uint32_t>(first));
  bisect_log(command);
}

// Stops the timer and drops the held-back interrupt, but leaves the read position, ring, FIFO and
// status bits to the caller.
void cd_stop_read_stream() {
  cd_stream_close_bookkeeping();
  g_cd.reading = 0;
  g_cd.read_has_sector = 0;
  g_cd.read_cmd = 0;
  g_cd.read_delay = 0;
  g_cd.timing_next_due = 0;
  drop_pending_int1();
}

// Lets a repeated read command leave a running stream alone. An unused Setloc must name the
// current read position; otherwise it returns 0 and the Setloc stays pending for a new stream.
int cd_read_continues_current_stream() {
  if (!g_cd.reading) return 0;
  if (g_cd.setloc_pending &&
      g_cd.setloc_lba + 150 != g_cd.read_min * 4500 + g_cd.read_sec * 75 + g_cd.read_sect)
    return 0;
  g_cd.setloc_pending = 0;
  cd_response_push(g_cd.stat_reg);
  cd_set_irq(3);
  return 1;
}

// Refuses the read when every listed track is audio. One data track, or a disc without listed
// tracks, lets it through.
int cd_reject_audio_disc_data_read() {
  if (!g_cd.disc) return 0;
  const int tracks = iso_cdda_track_count(g_cd.disc);
  if (tracks <= 0) return 0;
  for (int t = 1; t <= tracks; ++t)
    if (!iso_cdda_track_is_audio(g_cd.disc, t)) return 0;
  cd_response_push(g_cd.stat_reg | 0x01);
  cd_response_push(0x40);
  cd_set_irq(5);
  return 1;
}

// The delay grows with the position on the disc: at LBA 4500 it is 42596 + 1124584 = 1167180
// cycles, and twice that at single speed. A drive that neither reads nor plays gets the short
// fixed delay.
int cd_pause_complete_delay() {
  if (cd_source_any_model()) return cd_source_pause_delay();
  int64_t x;
  if (g_cd.reading) x = cd_read_lba();
  else if (!(g_cd.stat_reg & 0xA0)) return static_cast<int>(kCdPresentDelay);
  else x = g_cd.last_sector_lba;
  int64_t delay = std::max<int64_t>(x, 0) * 42596 / 4500 + 1124584;
  if (!(g_cd.mode_reg & 0x80)) delay *= 2;
  return static_cast<int>(std::min(delay, kCycleCap));
}

uint64_t cdrom_get_stream_generation() { return g_cd.stream_generation; }
int cdrom_get_stream_start_lba() { return g_cd.setloc_lba; }
int cdrom_get_setloc_lba() { return g_cd.setloc_lba; }

// The two stream duties of every device advance: a held-back INT1 that became due, then the sector
// timer with its consumer hold.
void cd_stream_advance(uint32_t cycles) {
  present_pended_int1();
  if (!g_cd.reading) return;
  // Waiting means that the guest has not yet taken the last sector; a running DMA counts as taking
  // it unless an INT1 is held back.
  const bool waiting = g_cd.pending_dataready || (g_cd.irq_flag != 0 && !dma_cdrom_transfer_active());
  if (!real_time_stream() && waiting && cd_warm_route_active()) {
    cd_warm_route_note_wait(cycles);  // a warm route waits for the game without limit
    return;
  }
  // An accelerated data stream holds its timer while the guest is behind, but for about one sector
  // period at most. rearm_sector_timer resets the sum, so each sector gets its own allowance. XA,
  // filtered and whole-sector modes are not held.
  if (!g_cd.xa_stream_active && !(g_cd.mode_reg & 0x68) && g_disc_speed_divisor != 1 && waiting &&
      g_cd.accel_block_accum < static_cast<int32_t>(cd_sector_period())) {
    g_cd.accel_waits++;
    g_cd.accel_wait_cycles += cycles;
    g_cd.accel_block_accum = static_cast<int32_t>(std::min<int64_t>(int64_t(g_cd.accel_block_accum) + cycles, kCycleCap));
    return;
  }
  // May go negative; rearm_sector_timer uses the remainder as overshoot.
  g_cd.read_delay = static_cast<int32_t>(std::max<int64_t>(int64_t(g_cd.read_delay) - cycles, -kCycleCap));
  if (g_cd.read_delay <= 0) sector_due();
}

// ---- Sectors -------------------------------------------------------------------------------------

// The ring's slot form of a sector: user data, the raw sector past its sync, or (image without raw
// sectors) a made-up header and subheader around the user data.
int cd_read_sector_at(int minute, int second, int frame) {
  const int32_t lba = (minute * 60 + second) * 75 + frame - 150;
  uint8_t raw[2352];
  uint8_t user[2048];
  bool have_raw = false;
  if (g_cd.disc && lba >= 0 && iso_read_raw_sector(g_cd.disc, static_cast<uint32_t>(lba), raw, sizeof raw)) {
    have_raw = true;
    // User data starts at 24, after 12 bytes of sync, 4 of header and 8 of subheader.
    std::memcpy(user, raw + 24, sizeof user);
  } else if (g_cd.disc && lba >= 0) {
    // Fails before any drive state has changed, so the caller can report the error from a
    // consistent state.
    if (!iso_read_sector(g_cd.disc, static_cast<uint32_t>(lba), user, sizeof user)) return kFailed;
  } else {
    std::memset(user, 0, sizeof user);  // no disc, or the lead-in before LBA 0
  }
  // Byte 0 is the sector mode and bytes 1 to 4 are file, channel, submode and coding. Then come
  // flags for delivered, taken as XA audio, and withheld.
  uint8_t info[8] = {};
  if (have_raw) {
    info[0] = raw[15];
    if (raw[15] == 2) std::memcpy(info + 1, raw + 16, 4);
  }
  const uint8_t file = info[1], channel = info[2], submode = info[3];
  info[6] = have_raw && cd_maybe_deliver_xa_audio(raw, lba, info);
  // With the filter on, a real-time audio sector (submode bits 0x40 and 0x04) stays out of the
  // data path even if the decoder did not take it.
  const bool withheld = info[6] || ((g_cd.mode_reg & 0x08) && info[0] == 2 && (submode & 0x44) == 0x44);
  info[7] = withheld;
  info[5] = !withheld;
  const bool eof_check = !g_cd.models.drive && !g_cd.models.xa_eof;  // the source models leave it out
  // Submode 0x84 is end of file on an audio sector. With the filter on, the file and channel must
  // match, so that another stream's end does not count.
  if (eof_check && (submode & 0x84) == 0x84 &&
      (!(g_cd.mode_reg & 0x08) || (file == g_cd.filter_file && channel == g_cd.filter_channel))) {
    g_cd.xa_data_end_pending = 1;
    if (g_cd.mode_reg & 0x02) cd_stop_read_stream();  // auto-pause
  }
  if (!withheld) {
    // The write index moves on even if the target slot was not read; the old contents are then
    // overwritten and counted as dropped.
    const int w = (g_cd.ring_write + 1) % kCdRingSlots;
    CdSectorBuffer& slot = g_cd.ring[w];
    if (slot.unread()) g_cd.ring_dropped++;
    std::memset(slot.data, 0, sizeof slot.data);
    if (!(g_cd.mode_reg & 0x20)) {
      std::memcpy(slot.data, user, sizeof user);
      slot.size = 2048;
    } else if (have_raw) {
      // Whole-sector mode leaves out the 12 sync bytes: 2352 - 12 = 2340.
      std::memcpy(slot.data, raw + 12, 2340);
      slot.size = 2340;
    } else {
      // The made-up header carries the address in BCD and mode 2. The 8 subheader bytes stay zero,
      // and 12 + 2048 gives the size of 2060.
      const uint8_t header[4] = {cd_to_bcd(minute), cd_to_bcd(second), cd_to_bcd(frame), 0x02};
      std::memcpy(slot.data, header, 4);
      std::memcpy(slot.data + 12, user, sizeof user);
      slot.size = 2060;
    }
    slot.pos = 0;
    g_cd.ring_write = w;
    if (g_cd.source_fifo_model) {
      std::memcpy(g_cd.source_sector, slot.data, sizeof slot.data);
      g_cd.source_sector_unloaded = slot.size;
    }
    std::memcpy(g_cd.last_sector_buffer, slot.data, sizeof slot.data);
    g_cd.last_sector_size = slot.size;
    cd_burst_note_sector();
  } else {
    // A withheld sector still becomes the last sector seen and enters the history, while the ring
    // stays untouched.
    std::memset(g_cd.last_sector_buffer, 0, sizeof g_cd.last_sector_buffer);
    std::memcpy(g_cd.last_sector_buffer, user, sizeof user);
    g_cd.last_sector_size = 2048;
  }
  g_cd.last_sector_lba = lba;
  // An auto-pause above has already cleared reading, and the flag then stays off.
  if (g_cd.reading) g_cd.read_has_sector = 1;
  g_cd.last_sector_mode = g_cd.mode_reg;
  g_cd.last_sector_frame = static_cast<uint32_t>(s_frame_count);
  g_cd.last_sector_have_raw = have_raw ? 1 : 0;
  g_cd.last_sector_raw_mode = info[0];
  g_cd.last_xa_file = info[1];
  g_cd.last_xa_channel = info[2];
  g_cd.last_xa_submode = info[3];
  g_cd.last_xa_coding = info[4];
  record_sector_history(lba, g_cd.last_sector_size, have_raw, g_cd.last_sector_buffer, info);
  cd_trace('S', 0, static_cast<uint32_t>(lba));
  if (withheld)
    cd_trace('s', 0, uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(submode) << 8 | info[4]);
  return withheld ? kWithheld : kDelivered;
}

// Loads when request bit 7 is on, the FIFO is drained and the slot is unread. Marking the slot as
// read keeps the same sector from being loaded twice.
void cd_fifo_load_from(int slot) {
  CdSectorBuffer& s = g_cd.ring[slot];
  if (!(g_cd.request_reg & 0x80) || g_cd.fifo.unread() || !s.unread()) return;
  g_cd.fifo.pos = 0;
  g_cd.fifo.size = s.size;
  std::memcpy(g_cd.fifo.data, s.data, static_cast<size_t>(s.size));
  s.pos = s.size;
}

// ---- DMA channel 3 -------------------------------------------------------------------------------

int cdrom_dma_ready() {
  if (g_cd.source_fifo_model) return g_cd.source_fifo_rd < g_cd.source_fifo_end;
  if (!(g_cd.request_reg & 0x80)) return 0;
  if (dma_cdrom_transfer_active() && !g_cd.fifo.unread()) cd_fifo_load_from(g_cd.ring_read);
  // A full word must be left: at size 2048, position 2044 is ready and 2045 is not.
  if (g_cd.fifo.pos + 3 < g_cd.fifo.size) return 1;
  if (!g_cd.fifo.unread() && g_cd.ring_write != g_cd.ring_read) g_cd.ring_starved++;
  return 0;
}

// Returns 0 without moving the position when too little is left. Padded reads and the source FIFO
// accept a tail of 1 to 3 bytes and leave the upper bytes zero.
static uint32_t dma_word(bool padded) {
  const bool source = g_cd.source_fifo_model != 0;
  if (!source && !(g_cd.request_reg & 0x80)) return 0;
  int32_t& pos = source ? g_cd.source_fifo_rd : g_cd.fifo.pos;
  const uint8_t* data = source ? g_cd.source_fifo : g_cd.fifo.data;
  const int left = (source ? g_cd.source_fifo_end : g_cd.fifo.size) - pos;
  if (left < (padded || source ? 1 : 4)) return 0;
  const int n = std::min(left, 4);
  uint32_t w = 0;
  // The first byte becomes the lowest: 11 22 33 44 gives 0x44332211.
  for (int i = 0; i < n; ++i) w |= uint32_t(data[pos + i]) << (8 * i);
  pos += n;
  static const bool trace = psx_env_enabled("PSX_CD_DMA_TRACE");
  if (trace) cd_trace('D', 0, w, 4);
  return w;
}

uint32_t cdrom_dma_read() { return dma_word(false); }
uint32_t cdrom_dma_read_padded() { return dma_word(true); }

// Rounds the size of the loaded sector up to words, whatever was already read: 2060 bytes give
// 515. With an empty FIFO the mode decides between 2340 / 4 = 585 and 2048 / 4 = 512.
uint32_t cdrom_dma_sector_word_count() {
  if (g_cd.fifo.size > 0) return static_cast<uint32_t>(g_cd.fifo.size + 3) / 4;
  return (g_cd.mode_reg & 0x20) ? 585 : 512;
}

// ---- Queries -------------------------------------------------------------------------------------

int cdrom_get_delivered_lba() { return g_cd.last_sector_lba; }
int cdrom_data_load_read_now() {
  return g_cd.reading && !(g_cd.mode_reg & 0x40) && !g_cd.xa_stream_active && !g_cd.cdda_playing;
}
int cdrom_xa_mode_enabled() { return (g_cd.mode_reg & 0x40) != 0; }
int cdrom_data_read_active() { return g_cd.reading && !g_cd.xa_stream_active; }
int cdrom_xa_stream_active() { return g_cd.xa_stream_active; }
int cdrom_fmv_stream_pending() { return g_cd.xa_stream_active || (g_cd.reading && (g_cd.mode_reg & 0x68)); }
uint64_t cdrom_get_dataready_fires() { return g_cd.dataready_fires; }
uint64_t cdrom_get_unreadable_sectors() { return g_cd.unreadable_sectors; }

// Hands out the live ring, not a copy, and returns the sequence number of the next record; the
// newest one sits just before it, modulo the ring size.
uint64_t cdrom_debug_get_sector_history(const CdromSectorHistoryRecord** ring) {
  if (ring) *ring = s_sector_history;
  return s_sector_history_seq;
}
void cdrom_debug_clear_sector_history() {
  // Needs the old count to know what was written, so the counter is reset afterwards.
  tv_ring_clear_written(s_sector_history, s_sector_history_seq);
  s_sector_history_seq = 0;
}

// ---- Resident reads --------------------------------------------------------------------------------

namespace {

// Leaves room below the int32_t limit, so that adding the 150-sector offset cannot overflow.
constexpr int64_t kResidentLbaMax = 2147483392;

// The drive just after a double-speed ReadN at lba and before its next sector: nothing else in flight.
bool resident_state_ok(int64_t lba) {
  if (!cd_disc_ready() || lba < 0 || lba > kResidentLbaMax || lba >= iso_sector_count(g_cd.disc)) return false;
  // Command 0x06 at double speed; the mask ignores bit 0x20, so both 2048-byte and whole-sector
  // reads qualify, while any other mode bit rules the read out.
  if (!g_cd.reading || g_cd.read_cmd != 0x06 || (g_cd.mode_reg & 0xDF) != 0x80) return false;
  if (g_cd.xa_stream_active || g_cd.cdda_playing || g_cd.setloc_pending || cd_read_lba() != lba) return false;
  if (g_cd.irq_flag != 0 || g_cd.pending_dataready || g_cd.pending_present_due) return false;
  if (g_cd.pending.active || g_cd.queued.valid || g_cd.param_count != 0) return false;
  return g_cd.response_read >= g_cd.response_count && !dma_cdrom_transfer_active();
}

// The image's raw sector at lba is plain Form 1 data equal to expected.
bool resident_sector_matches(int64_t lba, const uint8_t* expected, uint8_t raw[2352]) {
  if (!iso_read_raw_sector(g_cd.disc, static_cast<uint32_t>(lba), raw, 2352)) return false;
  // Requires mode 2, two equal subheader copies and a submode with the data bit set and video,
  // audio, Form 2 and real-time clear.
  if (raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0 || (raw[18] & 0x6E) != 0x08) return false;
  return std::memcmp(raw + 24, expected, 2048) == 0;
}

}  // namespace

// Completes a whole read at once and leaves the drive as if the guest had taken every sector. It
// returns 0 with the drive unchanged if a check or the copy fails. Only the last sector is
// compared with the caller's data.
int cdrom_resident_complete_read(int32_t first_lba, int32_t count, const uint8_t* expected_last,
                                 int (*copy)(void* context), void* context) {
  if (!expected_last || !copy || count < 1 || !resident_state_ok(first_lba)) return 0;
  const int64_t a = first_lba, n = count, sectors = iso_sector_count(g_cd.disc);
  // Written as subtractions in 64 bits, so a huge count cannot wrap past the end of the disc.
  if (n > kResidentLbaMax - a || n > sectors - a || g_cd.setloc_lba != first_lba || g_cd.fifo.unread()) return 0;
  const int64_t last = a + n - 1;
  uint8_t raw[2352];
  // The copy callback runs last, after all checks and before the first change to the drive.
  if (!resident_sector_matches(last, expected_last, raw) || !copy(context)) return 0;
  cd_stop_read_stream();
  g_cd.stat_reg &= 0x1F;
  g_cd.fifo.size = g_cd.fifo.pos = 0;
  cd_ring_clear();
  g_cd.source_sector_unloaded = 0;
  // The slot that the last sector would have reached: for LBA 100 and count 10, sector 109 lands
  // in slot 10 % 8 = 2 and the read position ends at 110.
  const int slot = static_cast<int>(n % kCdRingSlots);
  g_cd.ring_write = (slot + kCdRingSlots - 1) % kCdRingSlots;  // the read fills the next slot
  cd_set_read_lba(static_cast<int32_t>(last));
  cd_read_sector_at(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
  CdSectorBuffer& s = g_cd.ring[slot];
  s.pos = s.size;
  g_cd.ring_read = g_cd.ring_write = slot;
  g_cd.fifo = s;
  g_cd.fifo.pos = s.size == kCdSectorBytes ? 2060 : 2048;  // header and user data taken, not the ECC
  g_cd.request_reg |= 0x80;
  g_cd.seek_paused = 0;
  // Set by hand, because the stream was already stopped when cd_read_sector_at ran.
  g_cd.read_has_sector = 1;
  g_cd.setloc_pending = 0;
  cd_set_read_lba(static_cast<int32_t>(a + n));
  cd_trace('H', static_cast<uint32_t>(a), static_cast<uint32_t>(n));
  return 1;
}

// Delivers the stream's next sector now instead of at its due time, provided that the image holds
// exactly the expected data. The checks come first, so a refusal leaves the drive unchanged.
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* expected) {
  if (!expected || !resident_state_ok(lba) || g_cd.xa_data_end_pending || g_cd.cdda_data_end_pending) return 0;
  // Unread bytes are accepted in one case: the tail left after the user data of the directly
  // preceding sector in whole-sector mode.
  if (g_cd.fifo.unread() &&
      !(g_cd.mode_reg == 0xA0 && g_cd.fifo.size == kCdSectorBytes && g_cd.fifo.pos == 2060 &&
        g_cd.last_sector_mode == 0xA0 && g_cd.last_sector_have_raw == 1 && g_cd.last_sector_lba >= 0 &&
        lba == g_cd.last_sector_lba + 1))
    return 0;
  uint8_t raw[2352];
  if (!resident_sector_matches(lba, expected, raw)) return 0;
  const int32_t a = lba + 150;
  // The address in the sector's own header must match too: LBA 16 requires the BCD bytes 00 02 16.
  if (raw[12] != cd_to_bcd(a / 4500) || raw[13] != cd_to_bcd(a / 75 % 60) || raw[14] != cd_to_bcd(a % 75)) return 0;
  const int64_t seq = cd_timing_open(psx_cycle_count, lba);
  if (deliver_with_irq(seq)) cd_timing_flag(seq, 0x01, 0, 0);
  g_cd.accel_block_accum = 0;
  // The next sector is timed from this moment with a full pace, and the rest of the old delay is
  // discarded.
  g_cd.read_delay = static_cast<int32_t>(std::min(stream_pace(cd_sector_period()), kCycleCap));
  g_cd.timing_next_due = psx_cycle_count + static_cast<uint64_t>(g_cd.read_delay);
  cd_trace('H', static_cast<uint32_t>(lba), 1);
  return 1;
}
