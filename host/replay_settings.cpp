// The settings text a replay carries: captured when recording starts, applied for playback inside
// each setter's domain (anything else is reported, never applied), and undone by the restore.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "host/host_video_globals.h"
#include "host/replay_host.h"
#include "host/speed_modes.h"
#include "input/sio.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/replay_host.h"

namespace {

// The user's settings while a replay's are applied: kept from the first apply until a restore.
std::string s_replay_saved_settings;
// Decides whether the next apply captures the user's settings. The restore clears this flag but
// leaves the saved text filled, so the text alone could not tell the two states apart.
bool s_replay_settings_applied = false;

// A value is applied only when it is a whole decimal number inside its setter's domain.
bool parse_in(const std::string& v, long lo, long hi, int* out) {
  // strtol turns an empty string into 0 with nothing left over, so without this check "cd_speed="
  // would pass as speed 0.
  if (v.empty()) return false;
  // strtol sets errno on overflow but never clears it, so a stale value would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // `*end` catches trailing characters, as in "12x". The range is tested on the long, before the
  // cast, so a large value cannot wrap into the domain.
  if (errno || *end || n < lo || n > hi) return false;
  *out = static_cast<int>(n);
  return true;
}

void set_analog(int port, int n) {
  // Any non-zero mode counts as on. When the pad already agrees, the call is skipped and its
  // sticks are not recentred at 0x80.
  if ((sio_get_pad_analog(port) != 0) == (n != 0)) return;
  sio_set_pad_analog(port, n != 0, 0x80, 0x80, 0x80, 0x80);
}

// Applies one line; false when the value differs from what this run can take (a mismatch).
bool apply_setting(const std::string& key, const std::string& value) {
  int n = 0;
  // The comma form runs the setter only after a successful parse and then yields true, whatever
  // the setter returns.
  if (key == "cd_speed") return parse_in(value, 0, 1024, &n) && (cdrom_set_speed(n), true);
  if (key == "cd_instant_rate") return parse_in(value, 1, 4096, &n) && (cdrom_set_instant_rate(n), true);
  if (key == "turbo_loads") return parse_in(value, 0, 1, &n) && (g_turbo_loads_enabled = n, true);
  if (key == "turbo_load_wall") return parse_in(value, 0, 1024, &n) && (g_turbo_load_wall_multiplier = n, true);
  if (key == "p1_connected") return parse_in(value, 0, 1, &n) && (sio_set_pad_connected(0, n), true);
  if (key == "p1_config_capable") return parse_in(value, 0, 1, &n) && (sio_set_pad_config_capable(0, n), true);
  // Compared only: a replay cannot switch mods, so a difference is reported.
  if (key == "mods") return value == replay_mods_fingerprint();
  if (key == "cd_game_speed") return parse_in(value, 0, 1024, &n) && (cdrom_set_game_speed(n), true);
  if (key == "auto_skip_fmv") return parse_in(value, 0, 1, &n) && (g_auto_skip_fmv = n, true);
  if (key == "idle_skip") return parse_in(value, 0, 1, &n) && (g_idle_skip_enabled = n, true);
  if (key == "p2_connected") return parse_in(value, 0, 1, &n) && (sio_set_pad_connected(1, n), true);
  if (key == "p2_config_capable") return parse_in(value, 0, 1, &n) && (sio_set_pad_config_capable(1, n), true);
  // The digit in the key gives the port: "p2_analog" has '2' at index 1, and '2' - '1' is port 1.
  if (key == "p1_analog" || key == "p2_analog")
    return parse_in(value, 0, 3, &n) && (set_analog(key[1] - '1', n), true);
  if (key == "game_entry_low_ram") return memory_set_low_ram_view_old(value == "kept" ? 0 : 1), true;
  if (key == "low_ram_stores") return value == "all";
  // An unknown key counts as a mismatch, so its name reaches the report.
  return false;
}

}  // namespace

std::string replay_mods_fingerprint() {
  std::string out;
  // Dropping spaces and control characters keeps the value on one line of the settings text, and
  // the 200 cap keeps that text within the capture's 1024 bytes. A '=' may stay, because the
  // reader splits at the first one.
  for (const char c : TessivaneV4::mod_runtime_fingerprint())
    if (c >= 0x21 && c <= 0x7E && out.size() < 200) out += c;
  return out.empty() ? "none" : out;
}

// Applies line by line, and a refused line does not stop the later ones:
// "cd_speed=2\nturbo_loads=7\n" sets the speed and reports "turbo_loads". Null text applies
// nothing.
void replay_settings_apply_text(const char* text, char* mismatch, size_t size) {
  const bool report = mismatch && size > 0;
  if (report) mismatch[0] = 0;
  std::string list;
  for (const char* line = text; line && *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string entry(line, end ? end : line + std::strlen(line));
    line = end ? end + 1 : nullptr;
    const size_t eq = entry.find('=');
    // Lines without '=', blank ones included, are skipped without a report.
    if (eq == std::string::npos) continue;
    const std::string key = entry.substr(0, eq);
    if (apply_setting(key, entry.substr(eq + 1))) continue;
    if (!list.empty()) list += ", ";
    list += key == "mods" ? "enabled mods" : key;
  }
  if (report) std::snprintf(mismatch, size, "%s", list.c_str());
}

void host_replay_settings_capture(char* buffer, size_t size) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "cd_speed=%d\ncd_instant_rate=%d\nturbo_loads=%d\nturbo_load_wall=%d\np1_connected=%d\n"
                "p1_config_capable=%d\nmods=%s\ncd_game_speed=%d\nauto_skip_fmv=%d\nidle_skip=%d\np1_analog=%d\n"
                "p2_connected=%d\np2_config_capable=%d\np2_analog=%d\ngame_entry_low_ram=kept\nlow_ram_stores=all\n",
                cdrom_get_speed(), cdrom_get_instant_rate(), int(g_turbo_loads_enabled), int(g_turbo_load_wall_multiplier),
                sio_get_pad_connected(0), sio_get_pad_config_capable(0), replay_mods_fingerprint().c_str(),
                cdrom_get_game_speed(), int(g_auto_skip_fmv), psx_idle_skip_is_enabled(), sio_get_pad_analog(0),
                sio_get_pad_connected(1), sio_get_pad_config_capable(1), sio_get_pad_analog(1));
  if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

void host_replay_settings_apply(const char* text, char* mismatch, size_t size) {
  // A second apply before the restore must not take the first replay's settings for the user's.
  if (!s_replay_settings_applied) {
    char mine[4097];
    host_replay_settings_capture(mine, sizeof mine);
    s_replay_saved_settings = mine;
    s_replay_settings_applied = true;
  }
  // Must precede the text: a replay without a game_entry_low_ram line plays with the old view,
  // while "kept" switches it back to 0.
  memory_set_low_ram_view_old(1);
  replay_settings_apply_text(text, mismatch, size);
}

void host_replay_settings_restore() {
  // Empty until the first apply, when there is nothing to undo.
  if (s_replay_saved_settings.empty()) return;
  replay_settings_apply_text(s_replay_saved_settings.c_str(), nullptr, 0);
  s_replay_settings_applied = false;
}

