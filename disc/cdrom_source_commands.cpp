// The source drive model's command handling: the drive reset, explicit seeks, GetlocP and ReadTOC
// of the source models, the source Pause and Getstat, and the second-response hooks of the drive
// model's head. The plain command set handles whatever this leaves.
#include <algorithm>
#include <initializer_list>

#include "disc/cdrom_internal.h"
#include "media/spu.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Largest int32_t. Delays are held to it because cd_source_pause_delay returns an int and cmd_play
// casts its delay to int32_t.
constexpr int64_t kCycleCap = 0x7FFFFFFF;
// Largest uint64_t, stored in head.due when the head is to have no next step of its own, as during
// a drive model reset or after Stop.
constexpr uint64_t kFrozen = ~0ull;
constexpr uint64_t kResetClock = 1136000;      // drive reset without a drive model
constexpr uint64_t kResetSecondResponse = 4100000;
constexpr uint64_t kReadTocBase = 30000000;

// Queues the response bytes first and raises the interrupt last. Type 3 acknowledges a command, 2
// completes it and 5 reports an error.
void answer(uint8_t type, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) cd_response_push(b);
  cd_set_irq(type);
}

bool double_speed() { return (g_cd.mode_reg & 0x80) != 0; }
bool motor_on() { return (g_cd.stat_reg & 0x02) != 0; }

// The Setloc target as an absolute sector number (minute, second and sector, lead-in included).
int32_t setloc_absolute() { return g_cd.seek_min * 4500 + g_cd.seek_sec * 75 + g_cd.seek_sect; }

// 00:02:00 is logical sector 0, since the lead-in takes 150 sectors: 2 * 75 - 150 = 0.
void set_setloc_and_read_to_start() {
  g_cd.seek_min = g_cd.seek_sect = 0;
  g_cd.seek_sec = 2;
  g_cd.read_min = g_cd.read_sect = 0;
  g_cd.read_sec = 2;
}

int64_t capped(int64_t t) { return std::min(t, kCycleCap); }

void cmd_getstat() {
  uint8_t& stat = g_cd.stat_reg;
  const bool shell_step = !g_cd.lid_open;
  // With lid_262 set and the lid shut the status is left as it stands. Otherwise an open lid or a
  // missing disc raises 0x10, and without the drive model a present disc forces the motor bit on.
  if (g_cd.models.lid_262 || g_cd.lid_open || !g_cd.disc) {
    if (g_cd.lid_open || (!g_cd.models.lid_262 && !g_cd.disc)) stat |= 0x10;
  } else if (!g_cd.models.drive) {
    stat |= 0x02;
  }
  // The reply takes the status before the lines below drop 0x10, so the program sees that bit in
  // this answer and not in the next one unless something raises it again.
  answer(3, {stat});
  if (g_cd.cold_status_model && cd_disc_ready()) stat &= 0xEF;  // the power-on 0x12 shows once
  if (shell_step && g_cd.lid_shell_report) {
    stat &= 0xEF;
    g_cd.lid_shell_report = 0;
  }
}

// Acknowledges with the old status and sets src_reset_due. The completion and the remaining state
// changes come from cd_source_reset_advance once that cycle is reached.
void reset_without_drive_model() {
  answer(3, {g_cd.stat_reg});
  // A reset that arrives while one is running gets its acknowledgement but does not push the
  // deadline back.
  if (g_cd.src_reset_due) return;
  cd_stop_read_stream();
  cd_cdda_stop();
  g_cd.stat_reg &= 0x7F;
  g_cd.src_reset_due = psx_cycle_count + kResetClock;
  g_cd.stat_reg = cd_disc_ready() ? 0x02 : 0x10;
}

// Starts the head on its way to sector 0 and arms the second response. cd_source_reset_advance
// then walks the phases, and cd_source_pending_hold keeps the response back until they are done.
void reset_with_drive_model() {
  if (g_cd.cdda_playing || (g_cd.reading && (g_cd.stat_reg & 0x40)))
    cd_source_fail("Init during CD-DA or an unfinished read seek is outside the qualified drive profile");
  answer(3, {g_cd.stat_reg});
  g_cd.muted = 0;
  g_cd.mode_reg = 0x20;
  g_cd.setloc_pending = 0;
  g_cd.setloc_lba = 0;
  // A reset still in its first phase keeps its deadline. The new response is armed 256 cycles out,
  // and cd_source_pending_hold moves it to that deadline if it falls due earlier.
  if (g_cd.src_reset_phase == 1) return cd_arm_second_response(0x0A, 256);
  if (!cd_disc_ready()) return cd_arm_second_response(0x0A, kResetSecondResponse);
  // The start position must be taken before the stream is stopped and the head overwritten. A
  // running read counts as two sectors past the read position, so 1000 gives 1002.
  const int64_t current = g_cd.reading ? cd_read_lba() + 2 : g_cd.head.valid ? g_cd.head.lba : cd_read_lba();
  const bool was_motor = motor_on(), was_parked = g_cd.seek_paused != 0;
  cd_stop_read_stream();
  cd_cdda_stop();
  g_cd.request_reg &= 0x7F;
  g_cd.fifo.size = g_cd.fifo.pos = 0;
  cd_ring_clear();
  g_cd.source_sector_unloaded = 0;
  spu_cd_audio_reset();
  cd_xa_reset();
  // 0x1D keeps bits 0, 2, 3 and 4 and drops read, seek, play and motor; 0x42 then sets seek and
  // motor. A status of 0x22 becomes 0x42.
  g_cd.stat_reg = static_cast<uint8_t>((g_cd.stat_reg & 0x1D) | 0x42);
  g_cd.seek_paused = 0;
  uint32_t jitter, floor;
  // Both values come from cd_source_random, so the order of the calls decides which draw becomes
  // the jitter and which the floor. Keep them as separate statements.
  if (g_cd.models.reset_draw_first) {
    jitter = cd_source_random(25000);
    floor = cd_source_random(3250000);
  } else {
    floor = cd_source_random(3250000);
    jitter = cd_source_random(25000);
  }
  int64_t t;
  if (was_motor) t = cd_source_seek_time(current, 0, true, double_speed(), was_parked, true);
  else t = 33888800 + (was_parked ? (double_speed() ? 1237952 : 2475904) : 0);
  // The floor replaces short times and is not added to them: a seek of 1000000 with jitter 20000
  // and floor 3000000 takes 3000000 cycles.
  t = std::max<int64_t>(t + jitter, floor);
  g_cd.src_reset_phase = 1;
  g_cd.head.valid = 1;
  g_cd.head.lba = g_cd.head.target = 0;
  // While the reset runs, cd_source_reset_advance places the head, so the head's own schedule is
  // held still until finish_reset gives it a new due time.
  g_cd.head.due = kFrozen;
  g_cd.src_reset_due = psx_cycle_count + static_cast<uint64_t>(t);
  cd_arm_second_response(0x0A, kResetSecondResponse);
}

void cmd_getloc_p() {
  if (g_cd.models.cdda && g_cd.scdda.q_seen) {
    const uint8_t* q = g_cd.last_valid_subq;
    // Skips q[0], the control and address byte, and q[6], the zero byte. What remains is track,
    // index, relative time and absolute time, the eight bytes of a GetlocP answer.
    for (int i : {1, 2, 3, 4, 5, 7, 8, 9}) cd_response_push(q[i]);
    return cd_set_irq(3);
  }
  int32_t position = 0;  // playing: the CD audio position
  if (g_cd.cdda_playing) {
    position = g_cd.cdda_lba;
  } else if (g_cd.reading) {
    const int32_t p = cd_read_lba();
    const bool seeking = (g_cd.stat_reg & 0x40) != 0;
    // The head is reported one sector past the read position once the seek is over under the
    // pipeline or drive model, or, under the clock model, in the last sector period of the seek. A
    // read position of 1000 then answers as 1001.
    const bool ahead = (!seeking && (g_cd.models.read_pipeline || g_cd.models.drive)) ||
                       (seeking && g_cd.models.clock && g_cd.read_delay > 0 &&
                        static_cast<uint32_t>(g_cd.read_delay) <= cd_sector_period());
    position = ahead ? p + 1 : p;
  } else {
    // The head moves only when asked, so it has to be brought up to the current cycle before its
    // sub-channel position is read. Without one, the last sector serves unless it is marked 0xFE,
    // then the read position.
    if (g_cd.models.drive) cd_source_head_catch_up();
    if (g_cd.models.drive && g_cd.head.subq_lba >= 0) position = g_cd.head.subq_lba;
    else if (g_cd.last_sector_lba >= 0 && g_cd.last_sector_have_raw != 0xFE) position = g_cd.last_sector_lba;
    else position = cd_read_lba();
  }
  cd_answer_getloc_p(position);
}

void cmd_explicit_seek(uint8_t command) {
  // The error bits go into the reply alone; stat_reg keeps its value.
  if (!cd_disc_ready()) return answer(5, {static_cast<uint8_t>(g_cd.stat_reg | 0x05)});
  g_cd.stream_generation++;
  // Start position of the seek: two sectors ahead during a read, or the modelled head if it is
  // valid and no read runs. It must be worked out before head.valid is cleared and the stream
  // stopped.
  int64_t current = cd_read_lba() + (g_cd.reading ? 2 : 0);
  if (!g_cd.reading && g_cd.head.valid) current = g_cd.head.lba;
  current = std::max<int64_t>(current, 0);
  // Takes off the 150 lead-in sectors and stops at 0: 00:10:00 gives 750 - 150 = 600, while
  // 00:01:00 would give -75 and becomes 0.
  const int64_t target = std::max(setloc_absolute() - 150, 0);
  // The head has no position during the seek. Under the drive model cd_source_pending_hold places
  // it for 0x16 and cd_source_pending_complete for 0x15.
  g_cd.head.valid = 0;
  const int64_t period = cd_sector_period();
  int64_t t = cd_source_seek_time(current, target, motor_on(), double_speed(), g_cd.seek_paused != 0,
                                  g_cd.models.drive != 0);
  if (command == 0x15) t += g_cd.models.drive ? 2 * period : period;
  if (g_cd.models.clock) t = capped(t + cd_source_random(25000));
  t = capped(t);
  // Sent before stat_reg changes, so the acknowledgement carries the status from before the seek.
  answer(3, {g_cd.stat_reg});
  cd_stop_read_stream();
  cd_xa_reset();
  spu_cd_audio_reset();
  cd_cdda_stop();
  // cmd_getloc_p passes over the last sector while this marker is 0xFE; 0xFF lets it be used
  // again.
  if (g_cd.last_sector_have_raw == 0xFE) g_cd.last_sector_have_raw = 0xFF;
  g_cd.read_min = g_cd.seek_min;
  g_cd.read_sec = g_cd.seek_sec;
  g_cd.read_sect = g_cd.seek_sect;
  g_cd.stat_reg = static_cast<uint8_t>((g_cd.stat_reg & 0x1D) | 0x42);
  g_cd.seek_paused = 0;
  g_cd.probe_seek_count++;
  g_cd.probe_seek_cycles += static_cast<uint64_t>(t);
  cd_arm_second_response(command, static_cast<uint64_t>(t));
}

void cmd_read_toc() {
  answer(3, {g_cd.stat_reg});
  if (g_cd.last_sector_have_raw == 0xFE) g_cd.last_sector_have_raw = 0xFF;
  // Later lines override earlier ones: the last sector read, then the read position when paused
  // under the clock model, then the modelled head.
  int64_t current = g_cd.last_sector_lba;
  if (g_cd.models.clock && !g_cd.reading && g_cd.seek_paused) current = cd_read_lba();
  if (g_cd.models.drive && g_cd.head.valid) current = g_cd.head.lba;
  const bool parked = !g_cd.reading && (g_cd.stat_reg & 0xE0) == 0;
  int64_t t = cd_source_seek_time(current, 0, motor_on(), double_speed(), parked, g_cd.models.drive != 0);
  if (g_cd.models.clock) t += cd_source_random(25000);
  // Leaves room for the base time, so the sum is at most 0x7FFFFFFE: t is held to 2117483646 and
  // the base adds 30000000.
  t = std::min<int64_t>(t, kCycleCap - 1 - static_cast<int64_t>(kReadTocBase));
  if (g_cd.models.drive) g_cd.head.hold_logical = g_cd.head.target = 0;
  g_cd.seek_paused = 1;
  cd_arm_second_response(0x1E, kReadTocBase + static_cast<uint64_t>(t));
}

void cmd_pause() {
  // Must come first: it reads the reading, playing and paused state that the following lines
  // change, and it moves the read position back.
  const int delay = cd_source_pause_delay();
  const uint8_t before = g_cd.stat_reg;
  const bool audio = g_cd.cdda_playing != 0;
  cd_stop_read_stream();
  cd_cdda_stop();
  g_cd.seek_paused = 1;
  answer(3, {before});
  g_cd.stat_reg &= 0x1F;
  if (!audio) {
    cd_xa_reset();
    spu_cd_audio_reset();
  }
  // The delay is signed. Raising it to 0 keeps a negative value from turning into a huge unsigned
  // wait.
  cd_arm_second_response(0x09, static_cast<uint64_t>(std::max(delay, 0)));
  g_cd.probe_pause_count++;
  g_cd.probe_pause_cycles += static_cast<uint64_t>(std::max(delay, 0));
}

void cmd_read(uint8_t command) {
  if (!cd_disc_ready()) return answer(5, {static_cast<uint8_t>(g_cd.stat_reg | 0x01)});
  if (cd_reject_audio_disc_data_read() || cd_read_continues_current_stream()) return;
  // Pushed before the stream starts, so the byte is the status from before the read.
  cd_response_push(g_cd.stat_reg);
  cd_start_read_stream(command);
  cd_set_irq(3);
}

// Play under the source CD-DA model: a seek with jitter to the target, then play through the
// model's delay line.
void cmd_play(const uint8_t* p, int n) {
  if (!cd_disc_ready()) return answer(5, {static_cast<uint8_t>(g_cd.stat_reg | 0x01)});
  const bool given = n >= 1 && p[0] != 0;
  // Play with no track and no new Setloc, once the seek is over, is just acknowledged and the
  // audio runs on undisturbed.
  if (g_cd.cdda_playing && !(g_cd.stat_reg & 0x40) && !g_cd.setloc_pending && !given)
    return answer(3, {g_cd.stat_reg});
  answer(3, {g_cd.stat_reg});
  if (g_cd.reading || double_speed()) cd_source_fail("Source CDDA Play while reading or at double speed is unqualified");
  IsoHandle* disc = g_cd.disc;
  const int tracks = iso_cdda_track_count(disc);
  int32_t current = g_cd.cdda_playing ? g_cd.cdda_lba : cd_read_lba();
  if (!g_cd.cdda_playing && g_cd.models.drive && g_cd.head.valid) {
    cd_source_head_catch_up();
    current = g_cd.head.lba;
  }
  int track = 0;
  int32_t target;
  if (given) {
    // The track number is BCD: 0x12 gives 1 * 10 + 2 = 12. A number past the last track is lowered
    // to the last one.
    track = std::min((p[0] >> 4) * 10 + (p[0] & 15), tracks);
    if (track < 1) cd_source_fail("Source CDDA Play found no track");
    target = static_cast<int32_t>(iso_cdda_track_start_lba(disc, track));
  } else {
    target = g_cd.setloc_pending ? g_cd.setloc_lba : current;
    // The last track whose pregap starts at or before the target wins, which relies on tracks in
    // ascending order. With pregaps at 0, 5000 and 9000, target 6000 gives track 2.
    for (int t = 1; t <= tracks; ++t)
      if (static_cast<int64_t>(iso_cdda_track_pregap_lba(disc, t)) <= target) track = t;
    if (track == 0) cd_source_fail("Source CDDA Play found no track");
  }
  const int64_t delay = cd_source_seek_time(current, target, motor_on(), false, g_cd.seek_paused != 0,
                                            g_cd.models.drive != 0) +
                        cd_source_random(25000);
  if (delay > kCycleCap) cd_source_fail("Source CDDA Play delay out of range");
  g_cd.head.valid = 0;
  g_cd.setloc_pending = 0;
  cd_cdda_start(track, target, static_cast<int32_t>(delay));
  CdSourceCdda& c = g_cd.scdda;
  c.resync = 1;
  // Until a new Q frame is seen, cmd_getloc_p answers from the computed position instead of the
  // stale last_valid_subq.
  c.q_seen = 0;
  c.watch_track = given ? track : -1;
  c.stepped = c.primed = c.line_index = 0;
  c.report_tens = 255;
  c.irq_type = c.irq_count = 0;
  cd_source_cdda_find_q(target, 1);
  cd_set_read_lba(target);
  g_cd.stat_reg = static_cast<uint8_t>((g_cd.stat_reg & 0x1D) | 0x42);
  g_cd.seek_paused = 0;
}

void cmd_motor_on() {
  if (motor_on()) return answer(5, {static_cast<uint8_t>(g_cd.stat_reg | 0x01), 0x20});
  answer(3, {g_cd.stat_reg});
  g_cd.stat_reg |= 0x02;
  g_cd.seek_paused = 0;
  spu_cd_audio_reset();
  cd_arm_second_response(0x07, 3386880);
}

void cmd_stop() {
  const bool was_motor = motor_on();
  const uint8_t before = g_cd.stat_reg;
  g_cd.seek_paused = 0;
  // Catch up first and freeze second, so the head stays where it is at this cycle and not where it
  // was last updated.
  if (g_cd.head.valid) {
    cd_source_head_catch_up();
    g_cd.head.due = kFrozen;
  }
  cd_stop_read_stream();
  cd_cdda_stop();
  g_cd.scdda.irq_type = g_cd.scdda.irq_count = 0;
  cd_xa_reset();
  answer(3, {before});
  // Unlike Pause, whose mask is 0x1F, this also clears the motor bit 0x02. That is why was_motor
  // is read at the top.
  g_cd.stat_reg &= 0x1D;
  cd_arm_second_response(0x08, was_motor ? 33868 : 5000);
}

void cmd_setmode_playing(const uint8_t* p, int n) {
  if (n >= 1) {
    if (p[0] & 0x80) cd_source_fail("Source CDDA double speed unqualified");
    g_cd.mode_reg = p[0];
  }
  answer(3, {g_cd.stat_reg});
}

// The drive model's head completes a reset phase by phase, one sector period apart.
void finish_reset(int32_t head, uint64_t next_step) {
  g_cd.head.lba = head;
  g_cd.head.due = next_step;
  g_cd.stat_reg &= 0xBF;
  g_cd.seek_paused = 1;
  set_setloc_and_read_to_start();
  // Clearing src_reset_due ends the loop in cd_source_reset_advance and lets
  // cd_source_pending_hold release the second response.
  g_cd.src_reset_phase = 0;
  g_cd.src_reset_due = 0;
  cd_source_head_catch_up();
}

}  // namespace

void cd_source_head_catch_up() {
  if (g_cd.models.drive) cd_source_head_advance(g_cd.head, psx_cycle_count, cd_sector_period());
}

// Returns the cycles until Pause completes, but also rewrites the read position and, by model,
// cdda_lba and the head. Call it once per Pause, while the stream state is still intact.
int cd_source_pause_delay() {
  const uint64_t now = psx_cycle_count;
  const int64_t period = cd_sector_period();
  int64_t x;
  bool clamp_to_start = true;
  if (g_cd.models.cdda && g_cd.cdda_playing) {
    // Steps back by the sectors already played, four at most: from 5000, stepped 2 gives 4998 and
    // stepped 9 gives 4996.
    x = g_cd.cdda_lba - std::min<int64_t>(g_cd.scdda.stepped, 4);
    g_cd.cdda_lba = static_cast<int32_t>(x);
    cd_set_read_lba(static_cast<int32_t>(x));
  } else if (g_cd.reading) {
    x = cd_read_lba();
  } else if (g_cd.models.drive && motor_on() && !g_cd.seek_paused) {
    clamp_to_start = false;
    if (g_cd.head.valid) {
      cd_source_head_catch_up();
      x = g_cd.head.lba - (g_cd.head.hold_logical ? 2 : 0);
      cd_set_read_lba(static_cast<int32_t>(x));
    } else {
      x = cd_read_lba();
    }
  } else if (!(g_cd.stat_reg & 0xA0)) {
    return static_cast<int>(kCdPresentDelay);
  } else {
    x = g_cd.last_sector_lba;
  }
  if (clamp_to_start && g_cd.reading && g_cd.models.clock) {
    // Steps back two sectors but not past the start of the read: at 1000, a read begun at 500
    // gives 998 and one begun at 999 gives 999.
    x = g_cd.src_read_start_lba < x - 2 ? x - 2 : g_cd.src_read_start_lba;
    cd_set_read_lba(static_cast<int32_t>(x));
  }
  int64_t delay;
  if (!g_cd.models.drive) {
    // Each 4500 sectors, one minute of disc, add 42596 cycles, and single speed doubles the sum.
    // Sector 4500 gives 1167180, or 2334360 at single speed.
    delay = std::max<int64_t>(x, 0) * 42596 / 4500 + 1124584;
    if (!double_speed()) delay *= 2;
  } else {
    g_cd.head.valid = 1;
    g_cd.head.lba = g_cd.head.target = static_cast<int32_t>(std::max<int64_t>(x, -150));  // never below -150
    g_cd.head.due = now + static_cast<uint64_t>(period);
    delay = x * 42596 / 4500 + 1124584;
    if (!double_speed()) delay *= 2;
    if (g_cd.models.clock) delay += cd_source_random(99999);
  }
  return static_cast<int>(std::clamp<int64_t>(delay, INT32_MIN, kCycleCap));
}

// Time for the seek that opens a read, to the pending Setloc target or else the read position. It
// drops the head position, so the start must be taken before that.
int64_t cd_source_clock_read_seek() {
  const int64_t read = std::max(cd_read_lba(), 0);
  const int64_t target = g_cd.setloc_pending ? std::max(g_cd.setloc_lba, 0) : read;
  int64_t start = read + (g_cd.reading ? 2 : 0);
  if (g_cd.models.drive && g_cd.head.valid) {
    cd_source_head_catch_up();
    start = g_cd.head.lba;
  }
  int64_t t = cd_source_seek_time(start, target, motor_on(), double_speed(), g_cd.seek_paused != 0,
                                  g_cd.models.drive != 0);
  g_cd.head.valid = 0;
  return capped(t + cd_source_random(24999));
}

// Returns 1 when the command was answered here and 0 when it was not. A 0 can still leave a change
// behind: Pause and reset without the clock model set seek_paused first.
int cd_source_exec_command(uint8_t command, const uint8_t* params, int count) {
  const CdSourceModels& m = g_cd.models;
  if (!cd_source_any_model() && !g_cd.cold_status_model) return 0;  // the plain drive
  const bool seek_models = m.clock || m.read_pipeline || m.explicit_seek || m.toc_seek;
  switch (command) {
    case 0x01:
      if (!g_cd.cold_status_model && !m.lid_262 && !m.drive) return 0;
      cmd_getstat();
      return 1;
    case 0x06:
    case 0x1B:
      if (!seek_models) return 0;
      cmd_read(command);
      return 1;
    case 0x03:
      if (!m.cdda) return 0;
      cmd_play(params, count);
      return 1;
    case 0x07:
      if (!m.cdda) return 0;
      cmd_motor_on();
      return 1;
    case 0x08:
      // Tested before the cdda model, so this error is given whether or not that model is on.
      if (m.lid_262 && !g_cd.lid_open && g_cd.lid_due) {  // still spinning up after a close
        answer(5, {static_cast<uint8_t>(g_cd.stat_reg | 0x01), 0x80});
        return 1;
      }
      if (!m.cdda) return 0;
      cmd_stop();
      return 1;
    case 0x0E:
      if (!m.cdda || !g_cd.cdda_playing) return 0;
      cmd_setmode_playing(params, count);
      return 1;
    case 0x09:
      if (!m.clock) {
        g_cd.seek_paused = 1;
        return 0;
      }
      cmd_pause();
      return 1;
    case 0x0A:
      if (!m.clock) {
        g_cd.seek_paused = cd_disc_ready();
        return 0;
      }
      if (m.drive) reset_with_drive_model();
      else reset_without_drive_model();
      return 1;
    case 0x11:
      if (!cd_source_any_model()) return 0;
      cmd_getloc_p();
      return 1;
    case 0x15:
    case 0x16:
      if (!m.explicit_seek) return 0;
      cmd_explicit_seek(command);
      return 1;
    case 0x1E:
      if (!m.toc_seek) return 0;
      cmd_read_toc();
      return 1;
    default: break;
  }
  return 0;
}

// Called for a second response that is due: 1 means it was put off, 0 that it may go out. For 0x16
// it also sets the head down near the target.
int cd_source_pending_hold(uint8_t command) {
  if (!g_cd.models.drive) return 0;
  const uint64_t now = psx_cycle_count;
  if (command == 0x0A && g_cd.src_reset_due) {
    // At least 256 cycles ahead even if the reset deadline has passed: at cycle 1000, a deadline
    // of 900 gives 1256 and one of 5000 stays 5000.
    g_cd.pending.due = std::max(now + 256, g_cd.src_reset_due);
    return 1;
  }
  if (command == 0x16 && !g_cd.head.valid) {
    const int32_t t = setloc_absolute();
    CdHead& h = g_cd.head;
    h.hold_logical = 0;
    // For 00:10:00, t is 750: subq_lba 591, lba 592, target 600. Near the disc start the clamp to
    // -150 could put lba past the target, so t = 0 ends with both at -150.
    h.subq_lba = std::max(t - 159, -150);
    h.lba = h.subq_lba + 1;
    if (h.lba >= t - 150) h.lba = std::max(-150, h.subq_lba - 8);
    h.target = t - 150;
    g_cd.stat_reg &= 0x1F;
    h.valid = 1;
    h.due = g_cd.pending.due + 2ull * cd_sector_period();
  } else {
    cd_source_head_catch_up();
  }
  return 0;
}

void cd_source_pending_complete(uint8_t command) {
  if (!g_cd.models.drive || command != 0x15) return;
  const int32_t t = setloc_absolute();
  CdHead& h = g_cd.head;
  h.hold_logical = 1;
  h.valid = 1;
  h.lba = t - 156;
  h.target = t - 150;
  // Counted from the response's due cycle, not from now, so late servicing does not shift the
  // head's schedule.
  h.due = g_cd.pending.due + cd_sector_period();
}

void cd_source_reset_advance() {
  const uint64_t now = psx_cycle_count;
  if (!g_cd.models.clock || !g_cd.src_reset_due || now < g_cd.src_reset_due) return;
  if (!g_cd.models.drive) {
    g_cd.src_reset_due = 0;
    // The completion goes out when no interrupt is flagged and src_ready_due has passed. The state
    // below is reset in either case.
    if (g_cd.irq_flag == 0 && now >= g_cd.src_ready_due) {
      cd_response_clear();
      answer(2, {g_cd.stat_reg});
      cd_fire_irq();
    }
    g_cd.muted = 0;
    spu_cd_audio_reset();
    cd_xa_reset();
    g_cd.mode_reg = 0x20;
    g_cd.seek_paused = 1;
    set_setloc_and_read_to_start();
    g_cd.setloc_lba = 0;
    g_cd.setloc_seek_far = 0;
    return;
  }
  const uint64_t period = cd_sector_period();
  // Works through every step that has fallen due, each timed from the one before, so a late call
  // gives the same schedule as prompt ones.
  while (g_cd.src_reset_due && now >= g_cd.src_reset_due) {
    const uint64_t due = g_cd.src_reset_due;
    if (!g_cd.head.hold_logical) {
      finish_reset(-8, due + 903168);
    } else if (g_cd.head.lba < g_cd.src_reset_phase || g_cd.src_reset_phase < 3) {
      if (g_cd.head.lba >= g_cd.src_reset_phase) g_cd.src_reset_phase++;
      g_cd.head.lba = g_cd.src_reset_phase;
      g_cd.src_reset_due = due + period;
    } else {
      finish_reset(-6, due + period);
    }
  }
}
