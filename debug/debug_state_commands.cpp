// Status commands of the save-state machinery, the safe-snapshot point, the rewind ring and the
// save-state and rewind panels. Each reads its owner's own getters on the emulator thread.
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "mods/mod_hooks.h"
#include "overlay/psx_savestate_menu.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/psx_rewind.h"

namespace {
// The replies are printf-style JSON, so a boolean has to be spliced in as the bare word true or
// false through %s. Getters that return int are compared with 0 before they come here.
const char* flag(bool on) { return on ? "true" : "false"; }
}  // namespace

void handle_snapshot_status(int id, const char*) {
  // The address is read once and used both for the printed pc and for the safe test, so the
  // verdict in the reply belongs to the address shown beside it.
  const uint32_t pc = psx_irq_resume_context_snapshot_pc();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"callback_active\":%s,\"host_call_depth\":%u,\"site\":%d,\"pc\":\"0x%08X\",\"safe\":%s}",
      id, flag(psx_mod_function_entry_active() != 0), static_cast<unsigned>(psx_snapshot_host_call_depth()),
      psx_irq_resume_context_snapshot_site(), pc, flag(psx_irq_resume_context_snapshot_safe_at(pc, nullptr)));
}

void handle_rewind_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u,\"hd_residency_bytes\":%llu}\n",
      id, flag(psx_rewind_enabled() != 0), flag(psx_rewind_is_open() != 0), flag(psx_rewind_title_blocked() != 0),
      static_cast<unsigned>(psx_rewind_snap_count()),
      static_cast<unsigned long long>(psx_rewind_hd_residency_bytes()));
}

// Puts the save menu and rewind panel states into one reply. The two rewind flags come from the
// same getters that handle_rewind_status uses, so both commands agree on them.
void handle_overlay_status(int id, const char*) {
  // The getter fills these through pointers; starting at 0 means an output it left alone would
  // print as closed, slot 0 and available.
  int open = 0, slot = 0, unavailable = 0;
  psx_savestate_menu_get_state(&open, &slot, &unavailable);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,\"rewind_open\":%s,"
      "\"rewind_blocked\":%s}",
      id, flag(open != 0), slot, flag(unavailable != 0), flag(psx_rewind_is_open() != 0),
      flag(psx_rewind_title_blocked() != 0));
}
