/*
 * Ends netplay sessions through one path and works out what a given disc must match. The exit
 * records the reason, restores presentation, shuts netplay down and releases the overlay tier, and
 * only then returns to the lobby or ends the process.
 */
#include "host/netplay_glue.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/psx_env.h"
#include "diag/exit_origin.h"
#include "disc/disc_identity.h"
#include "host/disc_roster.h"
#include "host/disc_validation.h"
#include "host/frame_pacing.h"
#include "host/game_config_push.h"
#include "host/machine_run.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/exec/overlay_shadow.h"
#include "state/netplay_rules.h"
#include "state/psx_netplay.h"

int g_netplay_from_lobby = 0;
const char* g_netplay_exit_reason_text = nullptr;
std::vector<std::string> g_disc_netplay_fps;
bool s_netplay_overlay_pinned = false;

void apply_present_cadence();

// No online core is linked, so every frame is admitted at once.
void netplay_barrier_admit(int) {}

void netplay_overlay_unpin() {
  // The flag makes a repeated call harmless: one pin is released exactly once.
  if (!s_netplay_overlay_pinned) return;
  s_netplay_overlay_pinned = false;
  overlay_loader_tier_release(1);
}

void netplay_soft_exit(const char* reason) {
  // A disconnect after a recorded boot digest mismatch is reported as the mismatch, its more
  // useful cause. reason must not be null, since it is turned into a std::string.
  if (std::string(reason) == "netplay_peer_disconnect" && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
    reason = "netplay_boot_mismatch";
  g_netplay_exit_reason_text = netplay_exit_reason_text(reason);
  psx_crash_trace_set_exit_origin(reason);
  // Vsync that netplay forced off is handed back before either way out, so the lobby gets the
  // normal cadence.
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
  }
  psx_netplay_shutdown();
  netplay_overlay_unpin();
  if (g_netplay_from_lobby) {
    std::printf("tessivane: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", reason);
    std::fflush(stdout);
    psx_request_return_to_lobby();
    return;
  }
  if (g_netplay_exit_reason_text) std::fprintf(stderr, "tessivane: %s\n", g_netplay_exit_reason_text);
  shutdown_runtime();
  std::exit(0);
}

uint32_t netplay_admit_stall_ms() {
  static const uint32_t ms = uint32_t(psx_env_int("PSX_NET_ADMIT_STALL_MS", 20000, 2000, 600000));
  return ms;
}

TessivaneV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& path) {
  // Starts from the global expectation and replaces only the fingerprint. A disc outside the
  // roster, past the end of the list or with an empty entry keeps the global one.
  TessivaneV4::NetplayDiscExpect e = g_netplay_disc_expect;
  if (!g_disc_netplay_fps.empty()) {
    const int i = TessivaneV4::disc_roster_index(g_disc_metadata_roster, path);
    if (i >= 0 && size_t(i) < g_disc_netplay_fps.size() && !g_disc_netplay_fps[size_t(i)].empty())
      e.required_disc_fp = g_disc_netplay_fps[size_t(i)];
  }
  return e;
}
