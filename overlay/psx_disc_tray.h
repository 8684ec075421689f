// The disc tray: the one place through which a multi-disc game's disc is changed while it runs.
// Every request names the disc (1-based roster number, 0 = re-insert the current one) and its origin;
// the tray refuses changes during online play, asks the drive to switch, drops the rewind history
// when the mounted disc changed (or the switch failed and left the drive elsewhere), tells the host
// through its hook and records each request in a 32-entry log. Emulator thread only.
#pragma once

#include <cstdint>

enum PsxDiscTrayResult : int {
  PSX_TRAY_OK = 0,
  PSX_TRAY_NO_ROSTER = 1,
  PSX_TRAY_OUT_OF_RANGE = 2,
  PSX_TRAY_NETPLAY = 3,
  PSX_TRAY_OPEN_FAILED = 4,
};

enum PsxDiscTrayOrigin : uint32_t {
  PSX_TRAY_FROM_MENU = 1,
  PSX_TRAY_FROM_HOTKEY_REINSERT = 2,
  PSX_TRAY_FROM_DEBUG_SELECT = 3,
  PSX_TRAY_FROM_DEBUG_REINSERT = 4,
  PSX_TRAY_FROM_DEBUG_MENU = 5,
  PSX_TRAY_FROM_AUTO = 6,
};

struct PsxDiscTrayEvent {
  uint64_t seq;
  uint64_t cycle;  // guest cycles at the request
  uint32_t origin;
  int32_t requested;  // 0 = re-insert
  int32_t from, to;   // mounted disc before and after
  int32_t result;
  int32_t rewind_dropped;
};

constexpr uint32_t kPsxDiscTrayLogSize = 32;

// Called after a successful change to another disc with the new number and its image path.
typedef void (*PsxDiscTrayHostHook)(void* context, int32_t disc, const char* path);

int psx_disc_tray_cycle(uint32_t disc, uint32_t origin);
// Automatic insertion of the disc the mod's current episode asks for, tried once per episode disc:
// -1 when nothing was attempted, else the result.
int psx_disc_tray_auto_poll(int disc, int enabled);
int psx_disc_tray_disc_count();
int psx_disc_tray_mounted_disc();                // 0 without a roster
const char* psx_disc_tray_disc_path(int disc);  // null without a roster
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* context);
void psx_disc_tray_reset_session();
// The ring (slot = seq AND 31) and the number of events logged so far.
uint64_t psx_disc_tray_log(const PsxDiscTrayEvent** ring);
const char* psx_disc_tray_result_name(uint32_t result);
const char* psx_disc_tray_origin_name(uint32_t origin);
