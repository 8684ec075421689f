/*
 * Sets up an input route at start-up, then serves it while the game runs. The start hands the
 * session the product, the disc roster and the event executor first, and only then admits a route
 * and checks its identity. During the run the session calls the executor, which drives the disc
 * drive and writes a receipt for the event. The VBlank call asks the session for its boundary
 * status before it takes the pad word, and ends the process once a status arrives.
 */
#include "host/input_route_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "debug/crash_trace.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader_c.h"
#include "host/replay_host.h"
#include "input/input_route.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/psx_cycles.h"
#include "state/savestate_slots.h"

int host_input_route_start(const HostRouteStart& s) {
  input_route_session_set_product(s.serial, s.disc_path, s.bios_path);
  // The roster goes in even when nothing is admitted here, and a roster the session refuses ends
  // the start with 2.
  if (!input_route_session_set_disc_roster(s.roster, s.roster_count)) {
    std::fprintf(stderr, "input route disc roster setup failed\n");
    return 2;
  }
  input_route_session_set_event_executor(input_route_apply_event);
  if (!s.admit) return -1;
  const char* route = psx_env_get("PSX_INPUT_ROUTE_FILE");
  // A variable that is set but empty is rejected like a bad route; only an unset one means no
  // route.
  if ((route && (!*route || s.netplay || !input_route_session_admit(route)))) {
    std::fprintf(stderr, "tessivane: prestart input route rejected\n");
    return 2;
  }
  // Admission comes first, because the identity check applies to the route just admitted.
  if (route && !input_route_session_verify_identity(psx_bios_hle_enabled(), psx_bios_hle_boot_skip_enabled())) {
    std::fflush(stdout);
    return 2;
  }
  if (const char* record = psx_env_get("PSX_INPUT_ROUTE_RECORD")) {
    input_route_session_record_begin(record);
    // The start ends with 2 here whatever the call above did.
    return 2;
  }
  return -1;
}

int input_route_apply_event(uint8_t kind, uint8_t disc, const char* path, char* reason, size_t size) {
  CdromRouteState before{}, after{};
  // The drive is observed before and after the event, so the receipt can hold both states.
  cdrom_route_observe(&before);
  int result = 0;
  if (kind == 2 || kind == 3) {
    result = cdrom_route_apply_event(kind, nullptr, reason, size);
  } else if (kind == 4 && path && disc >= 1 && disc <= cdrom_disc_roster_count()) {
    const TessivaneV4::DiscIdentity id = TessivaneV4::identify_disc(path, "", 0, false, false, nullptr);
    result = cdrom_route_apply_event(4, path, reason, size);
    if (result) {
      // Slot bookkeeping and replay identity follow the disc only once the drive has taken it.
      savestate_note_disc_mounted(disc);
      replay_identity_follow_disc(id.serial.c_str(), path);  // the route's product disc follows too
    }
  } else if (reason && size) {
    std::snprintf(reason, size, "%s", "unsupported event or disc index");
  }
  cdrom_route_observe(&after);
  char bin[4096] = {};
  const int source = iso_source_bin_path(cdrom_route_media_handle(), bin, sizeof bin);
  // The receipt is written for refused events too, with result 0. An event counts as done only if
  // its receipt was written.
  if (!input_route_session_event_receipt(kind, disc, result, s_frame_count, psx_cycle_count, &before, &after, bin,
                                         source, reason)) {
    if (reason && size) std::snprintf(reason, size, "%s", "committed disc-event receipt write failed");
    result = 0;
  }
  return result;
}

int host_input_route_vblank_word() {
  if (const int status = input_route_session_boundary(); status >= 0) {
    psx_crash_trace_set_exit_origin("input_route_markers_complete");
    std::fflush(stdout);
    // std::exit does not return, so no pad word is read after the boundary gives a status.
    std::exit(status);
  }
  return input_route_session_release_override();
}
