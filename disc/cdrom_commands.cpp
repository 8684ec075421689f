// The controller's command set: first responses, state changes and the delayed second responses.
#include <algorithm>
#include <cstring>

#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "disc/cdrom_internal.h"
#include "media/spu.h"
#include "runtime/core/psx_cycles.h"

namespace {

constexpr uint32_t kMotorDelay = 30000;
constexpr uint32_t kSeekNearDelay = 2048;
// Four single-speed sector periods, 4 * 451584. Setloc chooses between this and the near delay.
constexpr uint32_t kSeekFarDelay = 1806336;
// This and the two delays below are armed as they stand; only the motor and seek delays go through
// scaled_delay.
constexpr uint32_t kInitDelay = 131072;
constexpr uint32_t kGetIdDelay = 33868;
constexpr uint32_t kReadTocDelay = 30000000;

const uint8_t kVersions[2][4] = {{0x94, 0x09, 0x19, 0xC0}, {0x97, 0x01, 0x10, 0xC2}};

// The digits are not checked: 0x1A gives 20. Setloc tests its bytes before calling.
int from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

// [minute, second, frame] in BCD of an absolute sector number (LBA + 150).
void push_msf(int absolute) {
  absolute = std::max(absolute, 0);
  // For example 4651 gives minute 1, second 62 % 60 = 2 and frame 1.
  cd_response_push(cd_to_bcd(absolute / 4500 % 100));
  cd_response_push(cd_to_bcd(absolute / 75 % 60));
  cd_response_push(cd_to_bcd(absolute % 75));
}

void answer(uint8_t type) { cd_set_irq(type); }

// Bytes pushed earlier stay in front, so a longer answer pushes all but its last byte and ends
// with this call.
void answer1(uint8_t type, uint8_t byte) {
  cd_response_push(byte);
  cd_set_irq(type);
}

void answer2(uint8_t type, uint8_t a, uint8_t b) {
  cd_response_push(a);
  cd_response_push(b);
  cd_set_irq(type);
}

// A motor or seek delay at the load speed; an XA stream keeps the real time.
uint64_t scaled_delay(uint32_t base) {
  // A nonzero divisor divides the base, so 30000 at 4 becomes 7500. A divisor of 0 ignores the
  // base and takes one sector's share of a video frame: 564480 / 100 = 5644 at 100 sectors a
  // frame. Either result is raised to kCdMinPace if smaller.
  uint64_t d = base;
  if (!g_cd.xa_stream_active)
    d = g_disc_speed_divisor != 0 ? base / static_cast<uint32_t>(g_disc_speed_divisor)
                                  : kCdFrameCycles / static_cast<uint32_t>(std::max(g_instant_max_per_frame, 1));
  return std::max<uint64_t>(d, kCdMinPace);
}

void arm(uint8_t command, uint64_t delay, uint64_t* count, uint64_t* cycles) {
  cd_arm_second_response(command, delay);
  // count and cycles are given together; a null count skips both totals.
  if (count) ++*count, *cycles += delay;
}

// The track whose pregap or body holds the sector: the last one whose pregap starts at or before
// it; 0 before track 1's.
int track_at(int32_t position) {
  // The disc handle is used unchecked, so callers make sure there is a disc. The loop does not
  // stop at the first match, because a later track that also qualifies must win.
  int track = 0;
  for (int t = 1; t <= iso_cdda_track_count(g_cd.disc); ++t)
    if (static_cast<int64_t>(iso_cdda_track_pregap_lba(g_cd.disc, t)) <= position) track = t;
  return track;
}

// The sector number of Setloc's fields, where SeekL and SeekP take the head.
int32_t setloc_fields_lba() { return (g_cd.seek_min * 60 + g_cd.seek_sec) * 75 + g_cd.seek_sect - 150; }

// A target at or past the lead-out: the seek fails (the source models seek anywhere).
bool seek_target_past_end() {
  return !cd_source_any_model() && setloc_fields_lba() >= static_cast<int64_t>(iso_cdda_sector_count(g_cd.disc));
}

// The shell-open bit is answered once more after the lid closed, then cleared.
void cmd_getstat() {
  if (!cd_disc_ready()) g_cd.stat_reg |= 0x10;
  else g_cd.stat_reg |= 0x02;
  // The byte is pushed by value, so the bits cleared below still appear in this answer and are
  // gone from the next.
  answer1(3, g_cd.stat_reg);
  if (g_cd.cold_status_model && cd_disc_ready()) g_cd.stat_reg &= 0xEF;  // the power-on 0x12 shows once
  if (!g_cd.lid_open && g_cd.lid_shell_report) {
    g_cd.stat_reg &= 0xEF;
    g_cd.lid_shell_report = 0;
  }
}

void cmd_setloc(const uint8_t* p, int n) {
  // With too few parameters the command is acknowledged but the old target stays.
  if (n < 3) return answer1(3, g_cd.stat_reg);
  const uint8_t m = p[0], s = p[1], f = p[2];
  if ((m & 15) > 9 || m > 0x99 || (s & 15) > 9 || s > 0x59 || f > 0x74 || (f & 15) > 9)
    return answer2(5, g_cd.stat_reg | 0x01, 0x10);
  // The distance is measured from the last sector read or, before any read, from the previous
  // target, so this must run before the fields are overwritten.
  const int reference = g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba : setloc_fields_lba();
  g_cd.stream_generation++;
  g_cd.setloc_pending = 1;
  g_cd.seek_min = static_cast<uint8_t>(from_bcd(m));
  g_cd.seek_sec = static_cast<uint8_t>(from_bcd(s));
  g_cd.seek_sect = static_cast<uint8_t>(from_bcd(f));
  g_cd.setloc_lba = setloc_fields_lba();
  // From sector 1000, a target of 1016 is still near and 1017 is far.
  g_cd.setloc_seek_far = std::abs(reference - g_cd.setloc_lba) > 16 ? 1 : 0;
  cd_warm_route_setloc(g_cd.setloc_lba);
  answer1(3, g_cd.stat_reg);
}

void cmd_play(const uint8_t* p, int n) {
  // 0xFE lets GetlocL read the header under the head after a seek or Init. Play moves the head, so
  // the mark becomes 0xFF, no header, even if the command then fails.
  if (g_cd.last_sector_have_raw == 0xFE) g_cd.last_sector_have_raw = 0xFF;
  if (!cd_disc_ready()) return answer1(5, g_cd.stat_reg | 0x01);
  IsoHandle* disc = g_cd.disc;
  const int tracks = iso_cdda_track_count(disc);
  int track = 0;
  int32_t position = 0;
  // A missing or zero track number means play from the Setloc position.
  if (n >= 1 && from_bcd(p[0]) != 0) {
    track = from_bcd(p[0]);
    if (track > tracks || !iso_cdda_track_is_audio(disc, track)) return answer2(5, g_cd.stat_reg | 0x01, 0x10);
    // A numbered track starts at its body, past the pregap; a Setloc position may lie inside a
    // pregap.
    position = static_cast<int32_t>(iso_cdda_track_start_lba(disc, track));
  } else {
    position = g_cd.setloc_lba >= 0 ? g_cd.setloc_lba : setloc_fields_lba();
    position = std::max(position, 0);
    track = track_at(position);
    // A position before track 1 or in a data track starts no play, yet the answer is a normal INT3
    // with the play and motor bits set.
    if (track == 0 || !iso_cdda_track_is_audio(disc, track)) {
      cd_stop_read_stream();
      g_cd.cdda_data_end_pending = 0;
      g_cd.stat_reg = (g_cd.stat_reg & 0x1D) | 0x82;
      return answer1(3, g_cd.stat_reg);
    }
  }
  // The first sector is due one full period after the command.
  cd_cdda_start(track, position, static_cast<int32_t>(kCdSectorSingle));
  g_cd.stat_reg = (g_cd.stat_reg & 0x1D) | 0x82;
  answer1(3, g_cd.stat_reg);
}

void cmd_read(uint8_t command) {
  if (!cd_disc_ready()) return answer1(5, g_cd.stat_reg | 0x01);
  if (cd_reject_audio_disc_data_read() || cd_read_continues_current_stream()) return;
  // The motor bit is added to the answer only. The byte is pushed before the stream starts, so it
  // shows the status from before the read.
  cd_response_push(g_cd.stat_reg | 0x02);
  cd_start_read_stream(command);
  answer(3);
}

// Stop, Pause and Init end reading and audio the same way.
void halt_reading_and_audio() {
  cd_stop_read_stream();
  // This also drops a waiting end-of-play interrupt, so no INT4 follows from the play that was
  // halted.
  cd_cdda_stop();
  cd_xa_reset();
  spu_cd_audio_reset();
}

void cmd_pause() {
  const uint64_t delay = static_cast<uint64_t>(cd_pause_complete_delay());
  // The read position goes back to the last sector delivered, so a later read without a new Setloc
  // begins with that sector again. The test needs the reading flag as it was before the halt
  // below.
  if (g_cd.reading && g_cd.read_has_sector && !g_cd.cdda_playing && g_cd.last_sector_lba >= 0)
    cd_set_read_lba(g_cd.last_sector_lba);
  halt_reading_and_audio();
  // The read, seek and play bits are cleared at once, so the first response already shows them
  // gone.
  g_cd.stat_reg &= 0x1F;
  answer1(3, g_cd.stat_reg);
  arm(0x09, delay, &g_cd.probe_pause_count, &g_cd.probe_pause_cycles);
}

// GetlocL's answer: the sector's time, its mode (2 without a raw header) and, in mode 2, its subheader.
void answer_getloc_l(int32_t lba, uint8_t mode, const uint8_t subheader[4]) {
  push_msf(lba + 150);
  cd_response_push(mode ? mode : 2);
  // The subheader places are filled with zeros in other modes, which keeps the answer at eight
  // bytes.
  for (int i = 0; i < 4; ++i) cd_response_push(mode == 2 ? subheader[i] : 0);
  answer(3);
}

// After a seek or Init no sector has been read, but the head sits on the read position: the header
// of the data sector there (none in the lead-in or on an audio track).
void getloc_l_at_head() {
  const int32_t lba = cd_read_lba();
  // Track 0 stands for no disc, a negative position or a place before track 1, and all three give
  // the same error.
  const int track = cd_disc_ready() && lba >= 0 ? track_at(lba) : 0;
  if (track == 0 || iso_cdda_track_is_audio(g_cd.disc, track)) return answer2(5, g_cd.stat_reg | 0x01, 0x80);
  uint8_t raw[2352] = {};
  // A failed read is given mode 0, which is answered as mode 2 with a zero subheader.
  if (!iso_read_raw_sector(g_cd.disc, static_cast<uint32_t>(lba), raw, sizeof raw)) raw[15] = 0;
  answer_getloc_l(lba, raw[15], raw + 16);
}

void cmd_getloc_l() {
  const uint8_t raw = g_cd.last_sector_have_raw;
  // GetlocL has nothing to report during a seek, during CD audio, or when no header is known.
  if ((g_cd.stat_reg & 0x40) || g_cd.cdda_playing || raw == 0xFF) return answer2(5, g_cd.stat_reg | 0x01, 0x80);
  if (raw == 0xFE) return getloc_l_at_head();
  const uint8_t subheader[4] = {g_cd.last_xa_file, g_cd.last_xa_channel, g_cd.last_xa_submode, g_cd.last_xa_coding};
  answer_getloc_l(g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba : cd_read_lba(), g_cd.last_sector_raw_mode,
                  subheader);
}

void cmd_getloc_p() {
  // An idle drive reports the last sector read; otherwise the read position is used, also after a
  // seek or Init (0xFE), when the head is there without a sector having been read.
  const bool idle = !g_cd.reading && (g_cd.seek_paused || !g_cd.read_has_sector) && g_cd.last_sector_have_raw != 0xFE;
  cd_answer_getloc_p(idle ? g_cd.last_sector_lba : cd_read_lba());
}

void cmd_get_td(const uint8_t* p, int n) {
  if (!cd_disc_ready()) return answer2(5, g_cd.stat_reg | 0x01, 0x80);
  uint32_t sector;
  // Track 0, 0xAA or no parameter asks for the end of the disc, taken as the sector count.
  if (n < 1 || p[0] == 0xAA || p[0] == 0) sector = iso_cdda_sector_count(g_cd.disc);
  else sector = iso_cdda_track_start_lba(g_cd.disc, from_bcd(p[0]));
  const int absolute = static_cast<int>(sector) + 150;
  // Only minute and second are answered, with the frame cut off: a track at sector 0 is absolute
  // 150, so 00:02.
  cd_response_push(g_cd.stat_reg);
  cd_response_push(cd_to_bcd(absolute / 4500 % 100));
  cd_response_push(cd_to_bcd(absolute / 75 % 60));
  answer(3);
}

void cmd_seek(uint8_t command) {
  if (!cd_disc_ready()) return answer1(5, g_cd.stat_reg | 0x05);
  // The delay is taken before the resets below, because scaled_delay looks at xa_stream_active.
  const uint64_t delay = scaled_delay(g_cd.setloc_seek_far ? kSeekFarDelay : kSeekNearDelay);
  answer1(3, g_cd.stat_reg);
  g_cd.stream_generation++;
  cd_stop_read_stream();
  cd_xa_reset();
  spu_cd_audio_reset();
  // A target past the end leaves the read position alone; the error itself comes with the second
  // response in cd_process_pending.
  if (!seek_target_past_end()) {
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
  }
  cd_cdda_stop();
  if (g_cd.last_sector_have_raw == 0xFE) g_cd.last_sector_have_raw = 0xFF;
  // The mask drops the read, seek, play and motor bits, then seek and motor are set. INT3 went out
  // above with the status from before the seek.
  g_cd.stat_reg = (g_cd.stat_reg & 0x1D) | 0x42;
  g_cd.seek_paused = 0;
  arm(command, delay, &g_cd.probe_seek_count, &g_cd.probe_seek_cycles);
}

void run_command(uint8_t command, const uint8_t* p, int n) {
  // A reference, so a change made before an answer is both stored and visible in that answer.
  uint8_t& stat = g_cd.stat_reg;
  switch (command) {
    case 0x01: return cmd_getstat();
    case 0x02: return cmd_setloc(p, n);
    case 0x03: return cmd_play(p, n);
    case 0x06:
    case 0x1B: return cmd_read(command);
    case 0x07:
      // Starting a motor that already runs is an error and arms no second response.
      if (stat & 0x02) return answer2(5, stat | 0x01, 0x20);
      answer1(3, stat);
      return arm(0x07, scaled_delay(kMotorDelay), &g_cd.probe_motor_count, &g_cd.probe_motor_cycles);
    case 0x08:
      halt_reading_and_audio();
      // The motor bit survives the first response; cd_process_pending clears it when Stop
      // completes.
      stat &= 0x1F;
      answer1(3, stat);
      return arm(0x08, scaled_delay(kMotorDelay), &g_cd.probe_stop_count, &g_cd.probe_stop_cycles);
    case 0x09: return cmd_pause();
    case 0x0A:
      halt_reading_and_audio();
      cd_set_read_lba(0);  // the head goes back to the start of the data
      stat = cd_disc_ready() ? 0x02 : 0x10;
      answer1(3, stat);
      return arm(0x0A, kInitDelay, nullptr, nullptr);
    case 0x0B:
    case 0x0C:
      g_cd.muted = command == 0x0B;
      return answer1(3, stat);
    case 0x0D:
      if (n >= 2) {
        g_cd.filter_file = p[0];
        g_cd.filter_channel = p[1];
        // A new filter ends the current XA stream, so its state is not carried into the newly
        // chosen one.
        cd_xa_reset();
      }
      return answer1(3, stat);
    case 0x0E:
      if (n >= 1) {
        g_cd.mode_reg = p[0];
        if (!(p[0] & 0x40)) {
          cd_xa_reset();
          spu_cd_audio_reset();
        }
      }
      return answer1(3, stat);
    case 0x0F:
      cd_response_push(stat);
      cd_response_push(g_cd.mode_reg);
      cd_response_push(0x00);
      cd_response_push(g_cd.filter_file);
      return answer1(3, g_cd.filter_channel);
    case 0x10: return cmd_getloc_l();
    case 0x11: return cmd_getloc_p();
    case 0x13:
      cd_response_push(stat);
      cd_response_push(0x01);
      // The count is reported as at least 1, and without a disc the last track is also 1.
      return answer1(3, g_cd.disc ? cd_to_bcd(std::max(iso_cdda_track_count(g_cd.disc), 1) % 100) : 0x01);
    case 0x14: return cmd_get_td(p, n);
    case 0x15:
    case 0x16: return cmd_seek(command);
    case 0x19:
      if (n >= 1 && p[0] == 0x20) {
        for (uint8_t b : kVersions[g_cd.firmware_model ? 1 : 0]) cd_response_push(b);
        return answer(3);
      }
      if (n >= 1 && p[0] == 0x05) return answer2(3, 0x00, 0x00);
      return answer1(3, stat);
    case 0x1A:
      answer1(3, stat);
      return arm(0x1A, kGetIdDelay, nullptr, nullptr);
    case 0x1E:
      if (g_cd.last_sector_have_raw == 0xFE) g_cd.last_sector_have_raw = 0xFF;
      answer1(3, stat);
      return arm(0x1E, kReadTocDelay, nullptr, nullptr);
    default: return answer1(5, stat | 0x01);
  }
}

}  // namespace

// The disc commands the 2.4.2 and 2.7 lid models refuse while the drive spins up after a close.
bool spin_up_refused(uint8_t command) {
  if (!g_cd.models.lid_242 && !g_cd.models.lid_27) return false;
  // A closed lid with a nonzero lid_due means the spin-up is still running. Getstat, Setloc and
  // Init are among the commands that still work then.
  if (g_cd.lid_open || g_cd.lid_due == 0) return false;
  return (command >= 0x03 && command <= 0x09) || command == 0x10 || command == 0x11 ||
         (command >= 0x13 && command <= 0x16) || command == 0x1A || command == 0x1B;
}

void cd_answer_getloc_p(int32_t position) {
  int track = 1;
  if (g_cd.cdda_playing) {
    track = g_cd.cdda_track;
    position = g_cd.cdda_lba;
  } else if (g_cd.disc) {
    // A position before track 1 is still reported as track 1, in its pregap.
    track = std::max(track_at(position), 1);
  }
  const int32_t start = g_cd.disc ? static_cast<int32_t>(iso_cdda_track_start_lba(g_cd.disc, track)) : 0;
  // In a pregap (index 00) the time within the track counts down to its start.
  const bool pregap = position < start;
  cd_response_push(cd_to_bcd(track % 100));
  cd_response_push(pregap ? 0x00 : 0x01);
  // With a start at 1000, position 990 gives index 00 and ten frames to go, and 1010 gives index
  // 01 and ten frames played.
  push_msf(pregap ? start - position : position - start);
  push_msf(position + 150);
  answer(3);
}

void cd_exec_command(uint8_t command) {
  cd_source_head_catch_up();
  cd_trace('C', 0, command);
  event_ring_record_aux(9, 17, command);
  // A new command cancels the second response still owed by the one before it; the trace keeps the
  // cancelled command.
  if (g_cd.pending.active) {
    g_cd.pending.active = 0;
    cd_trace('X', 0, g_cd.pending.cmd);
  }
  uint8_t params[16];
  const int n = std::clamp(g_cd.param_count, 0, 16);
  std::memcpy(params, g_cd.param_fifo, static_cast<size_t>(n));
  cd_response_clear();
  if (g_cd.models.clock && !g_cd.models.drive && g_cd.src_reset_due && command != 0x01 && command != 0x0A)
    cd_source_fail("Source command during drive reset is unqualified");
  // The spin-up refusal comes first, then the source models may take the command, and run_command
  // handles what they leave.
  if (spin_up_refused(command)) answer2(5, g_cd.stat_reg | 0x01, 0x80);
  else if (!cd_source_exec_command(command, params, n)) run_command(command, params, n);
  g_cd.param_count = 0;
  cd_fire_irq();
  cd_record_command('C', command, params, n);
}

void cd_process_pending() {
  if (!g_cd.pending.active || psx_cycle_count < g_cd.pending.due) return;
  if (cd_source_pending_hold(g_cd.pending.cmd)) return;
  if (g_cd.irq_flag != 0) return;  // waits for the acknowledge of the first response
  if (g_cd.models.clock && psx_cycle_count < g_cd.src_ready_due) return;
  cd_source_pending_complete(g_cd.pending.cmd);
  // Only the active mark and the due time are cleared. The command code stays readable and is used
  // by the switch below.
  g_cd.pending.active = 0;
  g_cd.pending.due = 0;
  cd_response_clear();
  uint8_t& stat = g_cd.stat_reg;
  switch (g_cd.pending.cmd) {
    case 0x07: stat |= 0x02; break;
    // Stop completes by clearing the motor bit together with the read, seek and play bits.
    case 0x08: stat &= 0x1D; break;
    case 0x09: stat &= 0xDF; break;
    // After Init the plain drive lets GetlocL read the header at the head position; the source
    // clock model has no header until a sector is read.
    case 0x0A: g_cd.last_sector_have_raw = g_cd.models.clock ? 0xFF : 0xFE; break;
    case 0x15:
    case 0x16:
      stat &= 0x1F;
      // The failed seek also discards the Setloc, so the next read goes on from the read position
      // that cmd_seek left unchanged.
      if (seek_target_past_end()) {
        g_cd.setloc_seek_far = 0;
        g_cd.setloc_pending = 0;
        answer2(5, stat | 0x04, 0x04);
        return cd_fire_irq();
      }
      g_cd.setloc_seek_far = 0;
      g_cd.last_sector_have_raw = g_cd.models.clock ? 0xFF : 0xFE;
      // Setloc stays pending past the seek only under the drive model.
      if (!cd_source_any_model() || !g_cd.models.drive) g_cd.setloc_pending = 0;
      if (g_cd.pending.cmd == 0x16 && g_cd.models.cdda) cd_source_cdda_find_q(cd_read_lba(), -1);
      break;
    case 0x1A:
      if (!cd_disc_ready()) {
        answer2(5, stat | 0x08, 0x80);
        return cd_fire_irq();
      }
      // GetID answers eight bytes, the status and three fixed ones followed by the four region
      // letters, and so leaves before the one-byte INT2 at the end.
      for (uint8_t b : {stat, uint8_t{0x00}, uint8_t{0x20}, uint8_t{0x00}}) cd_response_push(b);
      for (int i = 0; i < 4; ++i) cd_response_push(static_cast<uint8_t>(g_cd.region_tag[i]));
      answer(2);
      return cd_fire_irq();
    case 0x1E: break;
    // A code without a second response is dropped silently; its pending entry is already cleared.
    default: return;
  }
  // The commands that complete normally share this INT2, which carries the status as updated
  // above.
  answer1(2, stat);
  cd_fire_irq();
}
