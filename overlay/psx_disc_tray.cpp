/*
 * Carries out disc changes and lid re-inserts and logs how each ended. Manual requests and the
 * automatic poll both go through change(), which checks the request, drives the CD code, and
 * brings the rewind history, the save-state menu and the host hook into line with the result. The
 * poll adds a small memory of its own, the last disc asked for and whether it was tried, which a
 * session reset clears.
 */
#include "overlay/psx_disc_tray.h"

#include "disc/cdrom.h"
#include "overlay/psx_savestate_menu.h"
#include "runtime/core/psx_cycles.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"

namespace {

PsxDiscTrayHostHook s_hook = nullptr;
void* s_hook_ctx = nullptr;
int s_episode_disc = 0;
int s_attempted = 0;
PsxDiscTrayEvent s_log[kPsxDiscTrayLogSize];
uint64_t s_log_total = 0;

void log_event(uint32_t origin, int requested, int from, int to, int result, int dropped) {
  // The mask works as a remainder because the log size is a power of two: event 35 goes to slot 3.
  PsxDiscTrayEvent& e = s_log[s_log_total & (kPsxDiscTrayLogSize - 1)];
  e = PsxDiscTrayEvent{s_log_total, psx_get_cycle_count(), origin, requested, from, to, result, dropped};
  ++s_log_total;
}

// Steps shared by a request and the automatic poll: refusals, the switch and its consequences.
int change(uint32_t disc, uint32_t origin) {
  const int n = cdrom_disc_roster_count();
  int from = 0, to = 0, result = PSX_TRAY_OK, dropped = 0;
  // Without a roster only a re-insert (disc 0) is possible, and the event is logged with 0 for
  // both discs.
  if (n <= 0) {
    if (disc != 0) {
      result = PSX_TRAY_NO_ROSTER;
    } else if (psx_netplay_active()) {
      result = PSX_TRAY_NETPLAY;
    } else {
      debug_force_cd_reinsert();
    }
    log_event(origin, int(disc), 0, 0, result, 0);
    return result;
  }
  // Both start as the mounted disc, so a refused request is logged as no change.
  from = to = cdrom_disc_selected();
  if (disc > uint32_t(n)) {
    result = PSX_TRAY_OUT_OF_RANGE;
  } else if (psx_netplay_active()) {
    result = PSX_TRAY_NETPLAY;
  } else if (disc == 0) {
    debug_force_cd_reinsert();
  } else {
    const int ok = cdrom_disc_select(int(disc));
    to = cdrom_disc_selected();
    if (!ok) {
      // The failed switch may have left the drive on another disc; the history only stays valid when
      // the mounted disc is the one it was recorded on.
      if (to != from) dropped = psx_rewind_discard_history();
      result = PSX_TRAY_OPEN_FAILED;
    } else if (int(disc) == from) {
      // Selecting the mounted disc again keeps the rewind history and does not call the hook.
      psx_savestate_menu_note_slots_changed();
    } else {
      dropped = psx_rewind_discard_history();
      psx_savestate_menu_note_slots_changed();
      if (s_hook) s_hook(s_hook_ctx, int32_t(disc), cdrom_disc_roster_path(int(disc)));
    }
  }
  log_event(origin, int(disc), from, to, result, dropped);
  return result;
}

}  // namespace

int psx_disc_tray_cycle(uint32_t disc, uint32_t origin) { return change(disc, origin); }

int psx_disc_tray_auto_poll(int disc, int enabled) {
  // A different disc number starts a new episode and allows one more attempt.
  if (disc != s_episode_disc) {
    s_episode_disc = disc;
    s_attempted = 0;
  }
  if (!enabled || disc <= 0 || s_attempted) return -1;
  if (cdrom_disc_roster_count() > 0 && cdrom_disc_selected() == disc) return -1;
  // Set before the attempt, so a failure is not repeated on every poll. Finding the disc already
  // mounted, above, does not use the attempt up.
  s_attempted = 1;
  return change(uint32_t(disc), PSX_TRAY_FROM_AUTO);
}

int psx_disc_tray_disc_count() {
  const int n = cdrom_disc_roster_count();
  return n < 0 ? 0 : n;
}

int psx_disc_tray_mounted_disc() { return cdrom_disc_roster_count() > 0 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int disc) {
  return cdrom_disc_roster_count() > 0 ? cdrom_disc_roster_path(disc) : nullptr;
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* context) {
  s_hook = hook;
  s_hook_ctx = hook ? context : nullptr;
}

void psx_disc_tray_reset_session() {
  s_episode_disc = 0;
  s_attempted = 0;
}

uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** ring) {
  if (ring) *ring = s_log;
  return s_log_total;
}

const char* psx_disc_tray_result_name(uint32_t result) {
  static const char* const kNames[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
  return result < 5 ? kNames[result] : "unknown";
}

const char* psx_disc_tray_origin_name(uint32_t origin) {
  static const char* const kNames[] = {"unknown", "menu", "hotkey_reinsert", "debug_select", "debug_reinsert",
                                       "debug_menu", "auto"};
  return origin < 7 ? kNames[origin] : "unknown";
}
