// The lid and the disc roster: the lid-open interrupt, the self-closing lid after a disc change, the
// roster of up to eight images, input-route tray and disc events, and the temporary mount of a
// save-state restore. The lid models of the source drive add a one-second spin-up after a close and
// their own lid-open status; the 2.10 tray model answers a tray opening only when the drive was busy.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disc/cdrom_internal.h"
#include "disc/disc_port.h"
#include "media/spu.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Keeps the drive's lid, mounted image and status register in step. Tray and disc-change calls
// stop the readers, set lid_open with a deadline in lid_due and, where the drive model has one,
// queue an interrupt that cd_present_lid_open_irq hands out once irq_flag is clear.
// cd_process_lid_state works off the deadlines as psx_cycle_count passes them: the end of a
// spin-up, then a queued interrupt, then the closing. Image swaps share g_cd.disc and close the
// handle they replace, except during a restore mount, which parks it until the mount ends.
constexpr uint64_t kLidHeld = ~0ull;
constexpr uint64_t kSpinUp = 33868800;  // one second
constexpr int kRosterMax = 8;
// The terminator must fit too, so the longest accepted path has 1023 characters.
constexpr size_t kRosterPath = 1024;

char s_roster[kRosterMax][kRosterPath];
int s_roster_count;
// Counts from 1; 0 means that no roster entry is selected.
int s_selected;
// Index 0 belongs to roster entry 1. A value of zero or less makes cdrom_disc_select choose the
// scope itself.
int s_scope_tokens[kRosterMax];
int s_scope_token_count;
int s_restore_mount_open;
// Stays open during the restore mount, so that cdrom_restore_mount_end can either put it back or
// close it.
IsoHandle* s_restore_mount_previous;
char s_restore_mount_previous_path[sizeof g_cd.disc_path];

void trace_mount(char kind, uint32_t first) {
  const uint32_t tracks = g_cd.disc ? static_cast<uint32_t>(iso_track_count(g_cd.disc)) : 0;
  cd_trace(kind, first, tracks);
}

uint32_t sector_count() { return g_cd.disc ? iso_sector_count(g_cd.disc) : 0; }

// Stops every reader of the old disc: the stream, CD audio and the XA decoder.
void quiesce() {
  psx_cycles_horizon_drop();
  cd_stop_read_stream();
  if (g_cd.models.clock) {
    g_cd.scdda.resync = g_cd.scdda.stepped = g_cd.scdda.primed = g_cd.scdda.line_index = 0;
    g_cd.scdda.irq_type = g_cd.scdda.irq_count = 0;
    g_cd.seek_paused = 1;
  }
  g_cd.stat_reg &= 0x7F;
  cd_cdda_stop();
  cd_xa_reset();
  spu_cd_audio_reset();
}

void buffer_clear() {
  // With bit 7 off cd_fifo_load_from refuses to load, so the FIFO stays empty until the bit is set
  // again.
  g_cd.request_reg &= 0x7F;
  g_cd.fifo.size = g_cd.fifo.pos = 0;
  cd_ring_clear();
  g_cd.source_sector_unloaded = 0;
}

// The lid opens for two seconds of guest time and closes by itself.
void open_lid_timed() {
  psx_cycles_horizon_drop();
  g_cd.stat_reg = 0x11;
  g_cd.lid_open = g_cd.lid_shell_report = 1;
  g_cd.lid_due = psx_cycle_count + kCdLidCycleOpen;
  // Queued before the call: if an earlier interrupt is still unacknowledged, the flag survives and
  // cd_process_lid_state tries again.
  g_cd.lid_irq_pending = 1;
  cd_present_lid_open_irq();
  cd_trace('O', 0, kCdLidCycleOpen);
}

IsoHandle* open_image(const char* path) { return path && *path ? iso_open(path) : nullptr; }

bool spin_up_model() { return g_cd.models.lid_242 || g_cd.models.lid_262 || g_cd.models.lid_27; }

// A lid change stops the head model where it is.
void freeze_head() {
  psx_cycles_horizon_drop();
  if (!g_cd.head.valid) return;
  cd_source_head_catch_up();
  g_cd.head.due = kLidHeld;
}

// The lid closes: the 2.4.2, 2.6.2 and 2.7 models spin the drive up for a second first.
void close_lid() {
  psx_cycles_horizon_drop();
  g_cd.lid_open = 0;
  g_cd.lid_due = 0;
  uint8_t& stat = g_cd.stat_reg;
  if (g_cd.models.lid_262) {
    stat = static_cast<uint8_t>((stat & 0x08) | 0x10);
    // With lid_open at 0, a nonzero lid_due means that the drive is spinning up.
    // cd_process_lid_state turns on motor bit 0x02 when the time has passed.
    g_cd.lid_due = psx_cycle_count + kSpinUp;
    return;
  }
  // Clears the error bit and the bits above 0x10. A status of 0x11 becomes 0x12 with a disc and
  // 0x10 without one.
  stat = static_cast<uint8_t>((stat & 0x1E) | (g_cd.disc ? 0x12 : 0x10));
  if (g_cd.models.lid_242 || g_cd.models.lid_27) {
    stat = static_cast<uint8_t>((stat & 0x08) | 0x10);
    g_cd.lid_due = psx_cycle_count + kSpinUp;
  }
}

}  // namespace

void cd_present_lid_open_irq() {
  if (!g_cd.lid_irq_pending || g_cd.irq_flag != 0) return;
  const CdSourceModels& m = g_cd.models;
  if (m.tray_210 && m.clock && psx_cycle_count < g_cd.src_ready_due) return;
  uint8_t& stat = g_cd.stat_reg;
  // The 2.4.2 and 2.6.2 models keep the motor bit: a status of 0x02 gives 0x16, a status of 0x00
  // gives 0x14.
  stat = m.lid_262 || m.lid_242 ? static_cast<uint8_t>((stat & 0x02) | 0x14) : m.lid_27 ? 0x10 : 0x11;
  cd_response_clear();
  // The tray model sends the byte chosen by cd_process_source_lid_notice, because stat_reg no
  // longer tells whether the drive was busy.
  cd_response_push(m.tray_210 ? g_cd.lid_response : stat);
  cd_response_push(0x08);
  cd_set_irq(5);
  cd_fire_irq();
  g_cd.lid_irq_pending = 0;
  g_cd.lid_notice_pending = g_cd.lid_response = 0;
  // Changed after the push, so the response still carries the lid-open status while stat_reg
  // already reads 0x10.
  if (m.lid_242) stat = 0x10;
}

void cd_process_source_lid_notice() {
  if (!g_cd.lid_notice_pending) return;
  // Sampled before quiesce, which clears reading and can itself set seek_paused.
  const bool busy = g_cd.reading || g_cd.cdda_playing || (g_cd.stat_reg & 0x40) || g_cd.seek_paused;
  if (g_cd.models.drive) freeze_head();
  quiesce();
  g_cd.seek_paused = 0;
  g_cd.stat_reg = 0x10;
  const bool answer_owed = g_cd.pending.active != 0;
  g_cd.pending.active = 0;
  g_cd.lid_notice_pending = 0;
  // An idle drive that owes no answer queues nothing here. A busy drive answers 0x16, and one that
  // merely owed a command answer gives 0x14.
  if (busy || answer_owed) {
    g_cd.lid_irq_pending = 1;
    g_cd.lid_response = busy ? 0x16 : 0x14;
  }
  cd_present_lid_open_irq();
}

void cd_process_lid_state() {
  // End of the spin-up: the motor bit comes on and the buffers and last sector are forgotten.
  // Clearing lid_due at the end makes this run once per close.
  if (spin_up_model() && !g_cd.lid_open && g_cd.lid_due && psx_cycle_count >= g_cd.lid_due) {
    g_cd.stat_reg |= 0x02;
    buffer_clear();
    g_cd.last_sector_lba = -1;
    g_cd.head.hold_logical = 0;
    g_cd.head.target = g_cd.head.lba;
    g_cd.head.due = kLidHeld;
    g_cd.lid_due = 0;
  }
  if (g_cd.lid_irq_pending) {
    cd_present_lid_open_irq();
    if (g_cd.lid_irq_pending) return;  // the lid never closes before its interrupt was presented
  }
  // A lid opened by cdrom_route_tray_open carries kLidHeld and waits for cdrom_route_tray_close
  // instead of a deadline.
  if (g_cd.lid_open && g_cd.lid_due != kLidHeld && psx_cycle_count >= g_cd.lid_due) {
    if (g_cd.models.drive) freeze_head();
    close_lid();
    cd_trace('w', 0, g_cd.disc ? 1 : 0);
  }
}

// Swaps the image and shows the guest a timed lid cycle. During netplay, or when the path is null,
// empty or cannot be opened, it returns 0 before the drive is touched. The roster selection is not
// updated.
int cdrom_replace_disc(const char* path) {
  if (machine_session().netplay_active()) return 0;
  IsoHandle* image = open_image(path);
  if (!image) return 0;
  quiesce();
  buffer_clear();
  IsoHandle* old = g_cd.disc;
  g_cd.disc = image;
  cd_note_mounted(path);
  quiesce();
  open_lid_timed();
  if (old) iso_close(old);
  trace_mount('W', sector_count());
  return 1;
}

// Copies the paths and mounts nothing. The old roster is wiped before the new paths are read, so
// they must not point into it, as the results of cdrom_disc_roster_path do. Entries past the
// eighth are ignored.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
  s_roster_count = 0;
  s_selected = 0;
  std::memset(s_roster, 0, sizeof s_roster);
  // A missing or too long path keeps its position as an empty entry, which selection refuses, so
  // entry n and scope token n stay paired.
  for (int i = 0; paths && i < std::min(count, kRosterMax); ++i) {
    const char* p = paths[i];
    if (p && std::strlen(p) < kRosterPath) std::memcpy(s_roster[i], p, std::strlen(p) + 1);
    s_roster_count = i + 1;
  }
  if (selected >= 1 && selected <= s_roster_count && s_roster[selected - 1][0]) s_selected = selected;
}

int cdrom_disc_roster_count() { return s_roster_count; }
const char* cdrom_disc_roster_path(int entry) {
  return entry >= 1 && entry <= s_roster_count && s_roster[entry - 1][0] ? s_roster[entry - 1] : nullptr;
}
int cdrom_disc_selected() { return s_selected; }

void cdrom_disc_scope_tokens_set(const int* tokens, int count) {
  s_scope_token_count = tokens && count > 0 ? std::min(count, kRosterMax) : 0;
  for (int i = 0; i < s_scope_token_count; ++i) s_scope_tokens[i] = tokens[i];
}

// The new image is opened before the drive is touched: a failed open changes nothing.
int cdrom_disc_select(int entry) {
  const char* path = cdrom_disc_roster_path(entry);
  if (!path) return 0;
  IsoHandle* image = iso_open(path);
  if (!image) {
    std::fprintf(stderr, "[CDROM] Cannot open disc %d: %s\n", entry, path);
    return 0;
  }
  quiesce();
  open_lid_timed();
  if (g_cd.disc) iso_close(g_cd.disc);
  g_cd.disc = image;
  cd_note_mounted(path);
  buffer_clear();
  g_cd.stream_generation++;
  g_cd.last_sector_lba = -1;
  g_cd.last_sector_size = 0;
  g_cd.setloc_lba = -1;
  cd_warm_route_disarm();
  s_selected = entry;
  // A positive token wins, then the entry number, then 0 for a single-disc roster. With two discs
  // and tokens 7 and 0, entry 1 gives scope 7 and entry 2 gives scope 2.
  const int scope = s_scope_token_count >= entry && s_scope_tokens[entry - 1] > 0 ? s_scope_tokens[entry - 1]
                    : s_roster_count > 1                                       ? entry
                                                                               : 0;
  disc_port().disc_scope_changed(scope);
  cd_trace('M', static_cast<uint32_t>(entry), 1);
  return 1;
}

void debug_force_cd_reinsert() {
  quiesce();
  open_lid_timed();
}

void cdrom_route_observe(CdromRouteState* out) {
  out->tray_open = g_cd.lid_open;
  out->media_ready = g_cd.disc && !g_cd.lid_open;
  out->sector_count = static_cast<int32_t>(sector_count());
  out->track_count = g_cd.disc ? iso_track_count(g_cd.disc) : 0;
}

IsoHandle* cdrom_route_media_handle() { return g_cd.disc; }

// Opens the tray until the host closes it. Returns 0 during netplay or when the lid is already
// open.
int cdrom_route_tray_open() {
  if (machine_session().netplay_active() || g_cd.lid_open) return 0;
  const CdSourceModels& m = g_cd.models;
  if (m.tray_210) {
    g_cd.lid_notice_pending = 1;  // answered at the next register access or advance
  } else {
    if (spin_up_model()) freeze_head();
    quiesce();
  }
  g_cd.lid_open = g_cd.lid_shell_report = 1;
  g_cd.lid_due = kLidHeld;
  // Status and interrupt are left to cd_process_source_lid_notice, which must still find the
  // drive's busy state as it was.
  if (m.tray_210) {
  } else if (m.lid_262 || m.lid_242) {
    g_cd.stat_reg = static_cast<uint8_t>((g_cd.stat_reg & 0x02) | 0x14);
    if (m.lid_242) g_cd.pending.active = 0;
    g_cd.lid_irq_pending = 1;
    cd_present_lid_open_irq();
  } else if (m.lid_27) {
    // No interrupt is queued for this model, and a command answer still outstanding is dropped.
    g_cd.stat_reg = 0x10;
    g_cd.pending.active = 0;
  } else {
    g_cd.stat_reg = 0x11;
    g_cd.lid_irq_pending = 1;
    cd_present_lid_open_irq();
  }
  cd_trace('O', 0, 0);
  return 1;
}

// Fails without a disc, so an empty tray stays open. A tray notice that was not yet answered is
// dropped.
int cdrom_route_tray_close() {
  if (machine_session().netplay_active() || !g_cd.lid_open || !g_cd.disc) return 0;
  g_cd.lid_notice_pending = 0;
  close_lid();
  cd_trace('C', 0, sector_count());
  return 1;
}

// Requires an open lid and leaves it open; media_ready stays 0 until the tray is closed. A failed
// open keeps the old image.
int cdrom_route_disc_select(const char* path) {
  if (machine_session().netplay_active() || !g_cd.lid_open) return 0;
  IsoHandle* image = open_image(path);
  if (!image) return 0;
  IsoHandle* old = g_cd.disc;
  g_cd.disc = image;
  cd_note_mounted(path);
  if (old) iso_close(old);
  trace_mount('W', sector_count());
  return 1;
}

int cdrom_route_apply_event(uint8_t type, const char* path, char* error, size_t error_size) {
  int ok = 0;
  const char* message = "unsupported route event";
  // Types 2, 3 and 4 open the tray, close it and select a disc. A type 4 event without a path
  // keeps the unsupported-event message.
  if (type == 2) ok = cdrom_route_tray_open(), message = "tray open failed";
  else if (type == 3) ok = cdrom_route_tray_close(), message = "tray close failed";
  else if (type == 4 && path && *path) ok = cdrom_route_disc_select(path), message = "disc select failed";
  if (!ok && error && error_size) std::snprintf(error, error_size, "%s", message);
  return ok;
}

// Mounts an image without a lid cycle and without stopping the readers. Mounts do not nest: a
// second begin returns 0 until cdrom_restore_mount_end has run.
int cdrom_restore_mount_begin(const char* path) {
  if (machine_session().netplay_active() || s_restore_mount_open) return 0;
  IsoHandle* image = open_image(path);
  if (!image) return 0;
  s_restore_mount_previous = g_cd.disc;
  // Saved before cd_note_mounted gets the new path, so that a rollback can name the old one again.
  std::memcpy(s_restore_mount_previous_path, g_cd.disc_path, sizeof s_restore_mount_previous_path);
  g_cd.disc = image;
  cd_note_mounted(path);
  s_restore_mount_open = 1;
  return 1;
}

// Nonzero keep makes the mount permanent and closes the parked image. Zero closes the temporary
// image and puts back the old one, which may be null. Without a matching begin nothing happens.
void cdrom_restore_mount_end(int keep) {
  if (!s_restore_mount_open) return;
  s_restore_mount_open = 0;
  if (keep) {
    if (s_restore_mount_previous) iso_close(s_restore_mount_previous);
    trace_mount('W', sector_count());
  } else {
    if (g_cd.disc) iso_close(g_cd.disc);
    g_cd.disc = s_restore_mount_previous;
    cd_note_mounted(s_restore_mount_previous_path);
  }
  s_restore_mount_previous = nullptr;
}

int cdrom_mounted_sector_count() { return static_cast<int>(sector_count()); }
int cdrom_mounted_track_count() { return g_cd.disc ? iso_track_count(g_cd.disc) : 0; }
