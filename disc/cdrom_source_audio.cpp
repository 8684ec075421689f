// The source CD-DA model: play read through subchannel Q, a two-sector delay line before the sound
// processor, reports and stops decided by the Q track byte, and the model's own pending interrupt.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "disc/cdrom_internal.h"
#include "media/spu.h"
#include "runtime/core/psx_cycles.h"

namespace {

constexpr int kBacklogMax = 64;

// The low four bits of the first byte must be 1, the mode in which Q carries track and time.
bool q_valid(const uint8_t q[12], int ok, int flag) { return ok && flag && (q[0] & 0x0F) == 1; }

int from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

// There is a single slot, so a new interrupt replaces one not yet presented. count must not exceed
// the eight bytes of irq_response.
void pend(uint8_t type, const uint8_t* bytes, int count) {
  CdSourceCdda& c = g_cd.scdda;
  std::memcpy(c.irq_response, bytes, static_cast<size_t>(count));
  c.irq_type = type;
  c.irq_count = static_cast<uint32_t>(count);
  cd_source_cdda_present();
}

// Play stops at lead-out or, with auto-pause, at a track change; INT4 carries the status byte.
void stop_play(bool track_change) {
  CdSourceCdda& c = g_cd.scdda;
  c.line_index = 0;
  // Kept because the two stops report different bytes: with status 0x82, a track change sends 0x82
  // and lead-out sends 0x02.
  const uint8_t before = g_cd.stat_reg;
  g_cd.stat_reg &= 0x7F;
  g_cd.cdda_playing = 0;
  g_cd.cdda_delay = 0;
  g_cd.seek_paused = 1;
  // Clearing primed makes the next play refill the delay line before anything is heard, so old
  // sectors can't leak into it.
  c.stepped = c.primed = 0;
  const uint8_t byte = track_change ? before : g_cd.stat_reg;
  pend(4, &byte, 1);
}

void report(const uint8_t q[12], const int16_t* frames) {
  CdSourceCdda& c = g_cd.scdda;
  const uint32_t tens = q[9] >> 4;
  // Reports once per change of the frame's tens digit, so frames 30 to 39 give a single report.
  if (tens == c.report_tens) return;
  c.report_tens = tens;
  const int channel = q[8] & 1;
  int peak = 0;
  for (int k = 0; k < 588; ++k) peak = std::max(peak, std::abs(static_cast<int>(frames[2 * k + channel])));
  // The peak is clipped to 15 bits, as the absolute value of -32768 would not fit, and bit 15
  // names the channel measured.
  peak = std::min(peak, 0x7FFF) | channel << 15;
  // Odd tens send the time within the track, marked by 0x80 in the seconds byte; even tens send
  // the absolute disc time. Frame 0x34 is therefore relative and 0x40 absolute.
  const bool relative = (q[9] & 0x10) != 0;
  const uint8_t bytes[8] = {g_cd.stat_reg, q[1], q[2], relative ? q[3] : q[7], static_cast<uint8_t>(relative ? q[4] | 0x80 : q[8]),
                            relative ? q[5] : q[9], static_cast<uint8_t>(peak & 0xFF), static_cast<uint8_t>(peak >> 8)};
  pend(1, bytes, 8);
}

// One sector period of play; false when play stopped.
bool step() {
  CdSourceCdda& c = g_cd.scdda;
  // The first period after a resync only looks for a valid Q and sets the play status. It uses up
  // one sector's time without advancing the position.
  if (c.resync) {
    c.resync = 0;
    cd_source_cdda_find_q(g_cd.cdda_lba, -1);
    g_cd.stat_reg = static_cast<uint8_t>((g_cd.stat_reg & 0x3F) | 0x80);
    g_cd.cdda_delay += static_cast<int32_t>(kCdSectorSingle);
    return true;
  }
  int16_t frames[588 * 2];
  uint8_t* sector = reinterpret_cast<uint8_t*>(frames);
  if (!g_cd.disc || g_cd.cdda_lba < 0 || !iso_read_cdda_sector(g_cd.disc, static_cast<uint32_t>(g_cd.cdda_lba), sector, 2352))
    cd_source_fail("Source CDDA sector read failed");
  uint8_t q[12] = {};
  int flag = 0;
  const int ok = iso_read_cdda_subq(g_cd.disc, static_cast<uint32_t>(g_cd.cdda_lba), q, 12, &flag);
  const bool auto_pause = (g_cd.mode_reg & 0x02) != 0;
  if (q_valid(q, ok, flag)) {
    std::memcpy(g_cd.last_valid_subq, q, 12);
    g_cd.last_valid_subq_available = 1;
    c.q_seen = 1;
    // A negative watch_track means none chosen yet, so the first valid Q decides which track
    // auto-pause guards.
    if (c.watch_track < 0) c.watch_track = q[1];
    if (q[1] == 0xAA) return stop_play(false), false;
    if (auto_pause && q[1] != c.watch_track) return stop_play(true), false;
    if (g_cd.mode_reg & 0x04) report(q, frames);
  } else {
    // A sector with unreadable Q is judged by the last valid one and sends no report.
    if (!g_cd.last_valid_subq_available) cd_source_fail("Source CDDA play found no valid subchannel Q");
    const uint8_t track = g_cd.last_valid_subq[1];
    if (track == 0xAA) return stop_play(false), false;
    if (auto_pause && c.watch_track >= 0 && track != c.watch_track) return stop_play(true), false;
  }
  if (c.primed == 2 && !(g_cd.last_valid_subq[0] & 0x40)) {
    int16_t out[588 * 2];
    std::memcpy(out, c.delay_line[c.line_index], sizeof out);
    if (g_cd.muted) std::memset(out, 0, sizeof out);
    cd_apply_decode_volume(out, 588);
    spu_cd_audio_push(out, 588);
    g_cd.cdda_sectors_played++;
  } else if (c.primed < 2) {
    c.primed++;
  }
  c.stepped++;
  std::memcpy(c.delay_line[c.line_index], sector, 2352);
  c.line_index ^= 1;
  g_cd.cdda_track = from_bcd(g_cd.last_valid_subq[1]);
  cd_set_read_lba(g_cd.cdda_lba + 1);
  g_cd.cdda_lba++;
  // Adding to the delay, not setting it, carries any overshoot into the next period and keeps the
  // average rate exact.
  g_cd.cdda_delay += static_cast<int32_t>(kCdSectorSingle);
  return true;
}

}  // namespace

// Looks at up to 16 sectors before from, nearest first, or at 32 starting with from itself.
// Negative sectors are skipped but still use up a try. On 0 the last valid Q is unchanged.
int cd_source_cdda_find_q(int32_t from, int direction) {
  uint8_t q[12];
  for (int i = 0; i < (direction < 0 ? 16 : 32); ++i) {
    const int64_t lba = direction < 0 ? int64_t(from) - 1 - i : int64_t(from) + i;
    if (lba < 0) continue;
    int flag = 0;
    const int ok = iso_read_cdda_subq(g_cd.disc, static_cast<uint32_t>(lba), q, 12, &flag);
    if (!q_valid(q, ok, flag)) continue;
    std::memcpy(g_cd.last_valid_subq, q, 12);
    g_cd.last_valid_subq_available = 1;
    g_cd.scdda.q_seen = 1;
    return 1;
  }
  return 0;
}

void cd_source_cdda_present() {
  CdSourceCdda& c = g_cd.scdda;
  // Holds the interrupt back while another is unacknowledged. It stays in the slot, and
  // cd_source_cdda_stream tries again on its next call.
  if (!g_cd.models.cdda || c.irq_type == 0 || g_cd.irq_flag != 0) return;
  if (g_cd.models.clock && psx_cycle_count < g_cd.src_ready_due) return;
  cd_response_clear();
  for (uint32_t i = 0; i < std::min<uint32_t>(c.irq_count, 8); ++i) cd_response_push(c.irq_response[i]);
  const uint8_t type = static_cast<uint8_t>(c.irq_type);
  // The slot is emptied before the interrupt fires, so it can't be delivered twice.
  c.irq_type = c.irq_count = 0;
  cd_set_irq(type);
  cd_fire_irq();
}

void cd_source_cdda_stream(uint32_t elapsed) {
  // Runs before the playing test, because the INT4 from stop_play may still be waiting after play
  // has ended.
  cd_source_cdda_present();
  if (!g_cd.cdda_playing) return;
  // Subtracts in 64 bits and clamps, so a large elapsed value can't wrap the delay to a positive
  // number.
  g_cd.cdda_delay = static_cast<int32_t>(std::max<int64_t>(int64_t(g_cd.cdda_delay) - elapsed, INT32_MIN / 2));
  // Catches up one sector at a time; up to 64 steps per call are allowed, and still being behind
  // after that ends the run.
  for (int n = 0; g_cd.cdda_playing && g_cd.cdda_delay <= 0; ++n) {
    if (n == kBacklogMax) cd_source_fail("Source CDDA fell more than 64 sectors behind");
    if (!step()) break;
  }
}
