/*
 * Routes bindings for the consoles other than PS1 to the store that belongs to each and refreshes
 * the model's labels. console_of picks the branch from the profile id, and the
 * launcher_binds_console_ calls answer true for "dealt with here", even if a bad row or player
 * meant nothing was written; false sends the caller to its own code. The bind file has to be
 * recorded and launcher_binds_console_load run before labels or edits, since it opens the stores.
 * Edits write to the store first and update the labels after.
 */
#include "launcher/launcher_binds_consoles.h"

#include <SDL3/SDL_gamepad.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/gb_binds.h"
#include "launcher/generic_keybinds.h"
#include "launcher/genesis_binds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "launcher/pad_binds.h"
#include "launcher/snes_binds.h"

namespace {
// Ten actions followed by their alternates in the same order, so the second slot of row r is entry
// r + 10: "a" is 4 and "a_alt" is 14. The order of the first ten also matches kGbaKbIndex; change
// them together.
const char* const kKeshGbaPadKeys[20] = {"up",       "down",      "left",     "right",  "a",         "b",
                                         "l",        "r",         "start",    "select", "up_alt",    "down_alt",
                                         "left_alt", "right_alt", "a_alt",    "b_alt",  "l_alt",     "r_alt",
                                         "start_alt", "select_alt"};
// Ten defaults for twenty actions: the remaining entries are null, so the alternates start without
// a default.
const char* const kKeshGbaPadDefaults[20] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                             "rightshoulder", "start", "back"};
}  // namespace

const PadBindsLayout kKeshGbaPadLayout = {kKeshGbaPadKeys, kKeshGbaPadDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

namespace {

enum class Console { kPsx, kNes, kGenesis, kGb, kN64, kSnes, kGba, kGeneric };

Console console_of(const LauncherModel* m) {
  const char* id = m && m->system_profile ? m->system_profile->id : nullptr;
  if (!id) return Console::kGeneric;
  static const struct {
    const char* id;
    Console console;
  } kIds[] = {{"psx", Console::kPsx},   {"nes", Console::kNes}, {"genesis", Console::kGenesis}, {"gb", Console::kGb},
              {"gbc", Console::kGb},    {"n64", Console::kN64}, {"snes", Console::kSnes},       {"gba", Console::kGba}};
  for (const auto& k : kIds)
    if (std::strcmp(id, k.id) == 0) return k.console;
  return Console::kGeneric;
}

// Rows of the generic keyboard path to keybinds.ini buttons (a 0, b 1, x 2, y 3, l 4, r 5, start 6,
// select 7, up 8, down 9, left 10, right 11).
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// This pad has no x or y, so buttons 2 and 3 are skipped: row 6, the l button, maps to 4. With ten
// entries against twelve for SNES, the row limit must be chosen along with the table.
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// The default name differs from console to console, so this starts from the recorded pointer and
// not from launcher_binds_keybinds_path, which has already put in "keybinds.ini".
const char* bind_file(const char* fallback) {
  const char* recorded = launcher_binds_recorded_bind_file();
  return recorded && *recorded ? recorded : fallback;
}
const char* nes_file() { return bind_file("keybinds.ini"); }
const char* genesis_file() { return bind_file("settings.ini"); }
const char* gb_file() { return bind_file("runtime_prefs.ini"); }
const char* n64_file() { return bind_file("input.cfg"); }

char g_gba_pad_path[1024];
// input.ini beside the recorded bind file; plain "input.ini" without one.
const char* gba_pad_file() {
  const char* recorded = launcher_binds_recorded_bind_file();
  if (recorded && *recorded)
    kesh_pad_binds_sibling_path(recorded, "input.ini", g_gba_pad_path, sizeof g_gba_pad_path);
  else
    std::snprintf(g_gba_pad_path, sizeof g_gba_pad_path, "%s", "input.ini");
  return g_gba_pad_path;
}

// Kept apart from the GBA buffer; each call of n64_pad_file refills it, so do not hold on to the
// returned pointer.
char g_n64_pad_path[1024];
const char* n64_pad_file() {
  kesh_n64_pad_binds_path(n64_file(), g_n64_pad_path, sizeof g_n64_pad_path);
  return g_n64_pad_path;
}

// When this is set, the NES code for loading, labels, keys and camera leaves the bind file alone.
// m is not checked for null: callers ask only after console_of has found NES, which needs a model.
bool offers_bindings(const LauncherModel* m) { return m->game.offers_host_shortcuts != 0; }

void key_label(int code, char* out) { launcher_binds_key_label(code, out, 32); }

// Serves SNES, GBA and unknown consoles. The keybinds store takes the player number from 1, the
// model's arrays from 0, so both n and p are in use.
void relabel_generic(LauncherModel* m, int n, Console c) {
  const int p = n - 1;
  const int rows = c == Console::kGba ? 10 : 12;
  for (int r = 0; r < rows; ++r)
    key_label(kesh_keybinds_get_button(n, c == Console::kGba ? kGbaKbIndex[r] : kKbIndexSnes[r]), m->key_label[p][r]);
  if (c == Console::kSnes) snes_gamepad_relabel(m, p);
  // Only the first GBA player has pad binds. Each row fills two labels, from entry r and from its
  // alternate r + 10.
  if (c == Console::kGba && p == 0) {
    for (int r = 0; r < 10; ++r) {
      kesh_pad_binds_label(&kKeshGbaPadLayout, gba_pad_file(), m->settings.PadGuid[0], r, m->pad_label[0][r], 32);
      kesh_pad_binds_label(&kKeshGbaPadLayout, gba_pad_file(), m->settings.PadGuid[0], r + 10, m->pad_alt_label[0][r],
                           32);
    }
  }
}

// For edits that several players can see, such as the N64 keys, which all eight share.
void relabel_all(LauncherModel* m) {
  for (int n = 1; n <= 8; ++n) launcher_binds_console_relabel(m, n);
}

}  // namespace

// Type 1 is a button and type 2 an axis with its sign: axis 0 with direction -1 reads "leftx-". A
// button SDL cannot name becomes "(unbound)", an unknown axis "axis" plus the sign, and direction
// 0 counts as positive.
void genesis_pad_label(int type, int code, int direction, char* out, int size) {
  if (!out || size <= 0) return;
  const size_t cap = static_cast<size_t>(std::min(size, 32));
  if (type == 1) {
    const char* name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
    std::snprintf(out, cap, "%s", name ? name : "(unbound)");
  } else if (type == 2) {
    const char* name = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(code));
    std::snprintf(out, cap, "%s%c", name ? name : "axis", direction < 0 ? '-' : '+');
  } else {
    std::snprintf(out, cap, "%s", "(unbound)");
  }
}

bool launcher_binds_console_load(LauncherModel* m) {
  const Console c = console_of(m);
  switch (c) {
    // PS1 leaves before any labelling, since launcher_binds_load opens its stores and builds its
    // labels itself.
    case Console::kPsx: return false;
    case Console::kN64:
      kesh_n64_binds_init(n64_file());
      kesh_n64_pad_binds_init(n64_pad_file());
      break;
    case Console::kNes:
      if (offers_bindings(m)) {
        // Here the zapper switches come from the settings and not from the bind file: zero and
        // above mean on, a negative value means off.
        m->zapper_mouse = m->settings.ZapperMouse >= 0 ? 1 : 0;
        m->zapper_crosshair = m->settings.ZapperCrosshair >= 0 ? 1 : 0;
      } else {
        kesh_nes_binds_init(nes_file());
        // Both start as on, so a value the store leaves unset counts as on.
        int mouse = 1, crosshair = 1;
        kesh_nes_zapper_get(nes_file(), &mouse, &crosshair);
        m->zapper_mouse = mouse != 0;
        m->zapper_crosshair = crosshair != 0;
      }
      break;
    case Console::kGenesis: kesh_genesis_binds_init(genesis_file()); break;
    case Console::kGb: kesh_gb_binds_init(gb_file()); break;
    // keybinds.ini beside the recorded bind file, or in the working folder without one.
    default: kesh_keybinds_init(launcher_binds_recorded_bind_file()); break;
  }
  // Labels are read from the stores, so this has to wait until the switch has opened them.
  relabel_all(m);
  launcher_binds_refresh_camera(m);
  return true;
}

bool launcher_binds_console_relabel(LauncherModel* m, int n) {
  const Console c = console_of(m);
  if (c == Console::kPsx) return false;
  const int p = n - 1;
  // True even for a bad player: false would send the caller on to the PS1 code.
  if (p < 0 || p > 7) return true;
  switch (c) {
    case Console::kNes:
      if (offers_bindings(m)) break;
      for (int r = 0; r < 8; ++r) key_label(static_cast<int>(kesh_nes_binds_get(nes_file(), p, r)), m->key_label[p][r]);
      break;
    case Console::kGenesis:
      for (int r = 0; r < 12; ++r) {
        key_label(kesh_genesis_binds_get_key(genesis_file(), p, r), m->key_label[p][r]);
        // Cleared for each row, so a row the store does not fill reads "(unbound)" and not the
        // binding of the row before.
        int32_t type = 0, code = 0, direction = 0;
        kesh_genesis_binds_get_pad(genesis_file(), p, r, &type, &code, &direction);
        genesis_pad_label(type, code, direction, m->pad_label[p][r], 32);
      }
      break;
    case Console::kGb:
      // The Game Boy has one player; labels of the others are not touched.
      if (p != 0) break;
      for (int r = 0; r < 8; ++r) {
        key_label(static_cast<int>(kesh_gb_binds_get_slot(gb_file(), r, 0)), m->key_label[0][r]);
        key_label(static_cast<int>(kesh_gb_binds_get_slot(gb_file(), r, 1)), m->key_alt_label[0][r]);
      }
      break;
    case Console::kN64:
      for (int r = 0; r < kN64Inputs; ++r) {
        int32_t kind = 0, value = -1;
        // Keys come from device 0, the same for every player, while pad labels depend on each
        // player's own GUID.
        kesh_n64_binds_get(n64_file(), 0, r, 0, &kind, &value);
        kesh_n64_binds_label(kind, value, m->key_label[p][r], 32);
        kesh_n64_pad_binds_source(n64_pad_file(), m->settings.PadGuid[p], r, m->pad_label[p][r], 32);
      }
      break;
    default: relabel_generic(m, n, c); break;
  }
  return true;
}

bool launcher_binds_console_set_button(LauncherModel* m, int n, int row, int key) {
  const Console c = console_of(m);
  const int p = n - 1;
  switch (c) {
    case Console::kPsx:
    case Console::kGb: return false;  // the slot form
    case Console::kN64:
      if (p < 0 || p > 7 || row < 0 || row >= kN64Inputs) return true;
      // The key goes to device 0, slot 0, as kind 1. Since all players share it, everyone's labels
      // are rebuilt and not just those of player n.
      kesh_n64_binds_set(n64_file(), 0, row, 0, 1, key);
      relabel_all(m);
      return true;
    case Console::kNes:
      if (p < 0 || p > 7 || row < 0 || row > 7 || offers_bindings(m)) return true;
      kesh_nes_binds_set(nes_file(), p, row, static_cast<uint32_t>(key));
      key_label(key, m->key_label[p][row]);
      return true;
    case Console::kGenesis:
      if (p < 0 || p > 1 || row < 0 || row > 11) return true;
      kesh_genesis_binds_set_key(genesis_file(), p, row, key);
      key_label(key, m->key_label[p][row]);
      return true;
    default: {
      // The limit keeps row inside the table used below: kGbaKbIndex ends at row 9, kKbIndexSnes
      // at row 11.
      const int rows = c == Console::kGba ? 10 : 12;
      if (p < 0 || p > 7 || row < 0 || row >= rows) return true;
      kesh_keybinds_set_button(n, c == Console::kGba ? kGbaKbIndex[row] : kKbIndexSnes[row], key);
      // These calls name no file; the change goes to the store kesh_keybinds_init opened and is
      // then saved explicitly.
      kesh_keybinds_save();
      key_label(key, m->key_label[p][row]);
      return true;
    }
  }
}

// Of the consoles here only the Game Boy has a second key slot. For the others the call is used up
// without effect, so it never reaches the PS1 store.
bool launcher_binds_console_set_button_slot(LauncherModel* m, int n, int row, int slot, int key) {
  const Console c = console_of(m);
  if (c == Console::kPsx) return false;
  if (c == Console::kGb && n == 1 && row >= 0 && row <= 7) {
    kesh_gb_binds_set_slot(gb_file(), row, slot, static_cast<uint32_t>(key));
    launcher_binds_console_relabel(m, 1);
  }
  return true;
}

bool launcher_binds_console_set_pad_button(LauncherModel* m, int n, int row, int slot, int type, int code,
                                           int direction) {
  const Console c = console_of(m);
  if (c == Console::kPsx) return false;
  const int p = n - 1;
  if (c == Console::kGba) {
    const char* guid = m->settings.PadGuid[0];
    if (n != 1 || row < 0 || row > 9 || slot < 0 || slot > 1 || !guid[0]) return true;
    // Slot 1 addresses the alternate: row 4 with slot 1 writes entry 14, "a_alt".
    kesh_pad_binds_set(&kKeshGbaPadLayout, gba_pad_file(), guid, row + 10 * slot, type, code, direction);
    kesh_pad_binds_remember(&kKeshGbaPadLayout, gba_pad_file(), guid, m->device_name[0], -1);
    relabel_all(m);
    return true;
  }
  if (p < 0 || p > 7 || slot != 0) return true;
  switch (c) {
    case Console::kN64: {
      const char* guid = m->settings.PadGuid[p];
      if (row < 0 || row >= kN64Inputs || !guid[0]) break;
      kesh_n64_pad_binds_set(n64_pad_file(), guid, row, type, code, direction);
      kesh_n64_pad_binds_remember(n64_pad_file(), guid, m->device_name[p], -1);
      // Turns type and direction into the kind n64_binds stores: 2 for a button, 3 for a positive
      // axis, 4 for a negative one, 0 for none. Type 2, code 1, direction -1 becomes kind 4 with
      // value 1. The binding is thus kept twice, under the GUID in the pad file and as device 1 in
      // the bind file.
      const int kind = type == 1 ? 2 : type == 2 ? (direction >= 0 ? 3 : 4) : 0;
      kesh_n64_binds_set(n64_file(), 1, row, 0, kind, kind ? code : -1);
      kesh_n64_pad_binds_source(n64_pad_file(), guid, row, m->pad_label[p][row], 32);
      break;
    }
    case Console::kSnes: snes_gamepad_set_button(m, p, row, type, code, direction); break;
    case Console::kGenesis:
      if (p > 1 || row < 0 || row > 11) break;
      kesh_genesis_binds_set_pad(genesis_file(), p, row, type, code, direction);
      genesis_pad_label(type, code, direction, m->pad_label[p][row], 32);
      break;
    // The remaining consoles have no pad binding to write here, but the call still counts as dealt
    // with.
    default: break;
  }
  return true;
}

bool launcher_binds_console_reset_player(LauncherModel* m, int n) {
  const Console c = console_of(m);
  if (c == Console::kPsx) return false;
  const int p = n - 1;
  if (p < 0 || p > 7) return true;
  // With a gamepad chosen, only the pad's binds are reset; on another source player 1 falls
  // through to the keyboard reset below.
  if (c == Console::kGba && n == 1 && m->settings.Source[0] == 2) {
    kesh_pad_binds_reset(&kKeshGbaPadLayout, gba_pad_file(), m->settings.PadGuid[0]);
    relabel_all(m);
    return true;
  }
  switch (c) {
    case Console::kN64:
      // Mirrors the double storage of pad edits: the GUID's entry and device 1 are reset together,
      // or the two would disagree. Without a pad, the shared keyboard device 0 is reset.
      if (m->settings.Source[p] == 2 && m->settings.PadGuid[p][0]) {
        kesh_n64_pad_binds_reset(n64_pad_file(), m->settings.PadGuid[p]);
        kesh_n64_binds_reset_device(n64_file(), 1);
      } else {
        kesh_n64_binds_reset_device(n64_file(), 0);
      }
      relabel_all(m);
      return true;
    case Console::kNes: kesh_nes_binds_reset(nes_file(), p); break;
    case Console::kGenesis:
      if (p > 1) return true;
      kesh_genesis_binds_reset(genesis_file(), p);
      break;
    case Console::kGb:
      if (p != 0) return true;
      kesh_gb_binds_reset(gb_file());
      break;
    default:
      kesh_keybinds_reset_player(n);
      kesh_keybinds_save();
      // SNES pad binds live outside the keybinds store, so they need a reset of their own.
      if (c == Console::kSnes) snes_gamepad_reset_player(p);
      break;
  }
  launcher_binds_console_relabel(m, n);
  return true;
}

// Does nothing unless the console is NES with its own bind file, so loading can call it for every
// console.
void launcher_binds_refresh_camera(LauncherModel* m) {
  if (console_of(m) != Console::kNes || offers_bindings(m)) return;
  for (int a = 0; a < kLauncherCameraBinds; ++a)
    key_label(static_cast<int>(kesh_nes_camera_bind_get(nes_file(), a)), m->camera_label[a]);
}

void launcher_binds_set_camera(LauncherModel* m, int action, int key) {
  if (console_of(m) != Console::kNes || offers_bindings(m) || action < 0 || action >= kLauncherCameraBinds) return;
  kesh_nes_camera_bind_set(nes_file(), action, static_cast<uint32_t>(key));
  key_label(key, m->camera_label[action]);
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (console_of(m) != Console::kNes || offers_bindings(m)) return;
  kesh_nes_camera_bind_reset(nes_file());
  // The defaults are known only to the store, so the labels are read back from it.
  launcher_binds_refresh_camera(m);
}

void launcher_binds_set_field(LauncherModel* m, int n, int row, int slot, int kind, int value) {
  if (!m || console_of(m) != Console::kN64 || n < 1 || n > 8 || row < 0 || row >= kN64Inputs) return;
  // Kind 1, a key, goes to the keyboard device even if the player uses a gamepad. Other kinds go
  // to device 1 for a gamepad player and to device 0 otherwise.
  const int device = kind == 1 ? 0 : m->settings.Source[n - 1] == 2 ? 1 : 0;
  kesh_n64_binds_set(n64_file(), device, row, slot, kind, value);
  relabel_all(m);
}

// Takes no model, so it cannot check the console: call it for NES only. Updating zapper_mouse and
// zapper_crosshair in the model is left to the caller.
void launcher_binds_set_zapper(int mouse, int crosshair) { kesh_nes_zapper_set(nes_file(), mouse, crosshair); }

namespace {
// The player's index when the model is an N64 one and the player has a pad GUID; else -1.
int n64_player(const LauncherModel* m, int player) {
  if (console_of(m) != Console::kN64 || player < 1 || player > 8 || !m->settings.PadGuid[player - 1][0]) return -1;
  return player - 1;
}
bool placeholder(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }
}  // namespace

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
  const int p = n64_player(m, player);
  // The profile takes the pad's name and dead zone, so a player who has a GUID but currently uses
  // another source is not saved.
  if (p < 0 || m->settings.Source[p] != 2) return;
  const char* guid = m->settings.PadGuid[p];
  char name[64];
  if (placeholder(m->device_name[p]))
    pad_binds_fallback_label(guid, name, sizeof name);
  else
    std::snprintf(name, sizeof name, "%s", m->device_name[p]);
  // Read before saving and passed back, so the save keeps the name's custom or ordinary status.
  const int custom = kesh_n64_pad_binds_name_is_custom(n64_pad_file(), guid);
  kesh_n64_pad_binds_save_profile(n64_pad_file(), guid, name, custom, std::clamp(m->settings.Deadzone[p], 0, 100));
  lm_copy(m->device_name[p], name);
  relabel_all(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
  const int p = n64_player(m, player);
  if (p < 0 || !name || !*name) return;
  kesh_n64_pad_binds_rename(n64_pad_file(), m->settings.PadGuid[p], name);
  lm_copy(m->device_name[p], name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
  const int p = n64_player(m, player);
  if (p < 0) return;
  // Copied first, because changing a player's source below may overwrite the GUID being compared.
  // Every gamepad player on the deleted pad is moved to source 1, not just the one asked for.
  char guid[40];
  std::snprintf(guid, sizeof guid, "%s", m->settings.PadGuid[p]);
  kesh_n64_pad_binds_delete(n64_pad_file(), guid);
  for (int k = 0; k < 8; ++k)
    if (m->settings.Source[k] == 2 && std::strcmp(m->settings.PadGuid[k], guid) == 0)
      launcher_model_set_source(m, k, 1, 0, nullptr, nullptr);
  relabel_all(m);
}
