/*
 * Serves the controller pages with bindings. An edit or relabel is first offered to the console
 * branch, which answers true once it has dealt with it; false lets the PS1 code here run. That
 * code keeps keys in keybinds.ini and pads in input.ini under their GUID, and copies the results
 * into the model's label arrays, so screens draw without reading a file. The paths come from
 * launcher_binds_load; before it, the getters fall back to default names. Arguments called n count
 * players from 1, while the model's arrays count from 0.
 */
#include "launcher/launcher_binds.h"

#include <SDL3/SDL_keyboard.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds_consoles.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/pad_binds.h"

namespace {

const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;
// The path getters refill and return these shared buffers, so a returned pointer holds its text
// only until the next call of the same getter.
char g_input_ini_path[1024];
char g_kb_profiles_dir[1024];

bool is_psx(const LauncherModel* m) { return m && launcher_model_is_psx(m); }

const char* bind_file() {
  return g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "keybinds.ini";
}

// The path is derived again on each call, so it follows a newly recorded bind file with no cache
// to reset.
const char* input_ini() {
  kesh_pad_binds_sibling_path(bind_file(), "input.ini", g_input_ini_path, sizeof g_input_ini_path);
  return g_input_ini_path;
}

// When no folder can be had the buffer is emptied, so callers get "" and not the path of an
// earlier call.
const char* kb_folder() {
  if (!kesh_psx_kb_profiles_dir(g_kb_profiles_dir, sizeof g_kb_profiles_dir)) g_kb_profiles_dir[0] = 0;
  return g_kb_profiles_dir;
}

// "Gamepad" counts as no name at all, so a stored name or a label made from the GUID may replace
// it.
bool placeholder(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

bool is_gamepad(const LauncherModel* m, int p) { return m->settings.Source[p] == 2; }

// Another gamepad player already plays the connected pad `instance`.
bool pad_taken(const LauncherModel* m, int p, int instance) {
  // PadSlot holds the instance id plus one, leaving 0 for "no connected pad": instance 0 is stored
  // as 1. All eight players are checked, including those not visible.
  for (int k = 0; k < 8; ++k)
    if (k != p && is_gamepad(m, k) && m->settings.PadSlot[k] == instance + 1) return true;
  return false;
}

// The GUID counterpart of pad_taken, for pads known only from input.ini, which have no instance id
// to compare.
bool guid_held(const LauncherModel* m, int p, const char* guid) {
  for (int k = 0; k < 8; ++k)
    if (k != p && is_gamepad(m, k) && m->settings.PadGuid[k][0] && std::strcmp(m->settings.PadGuid[k], guid) == 0)
      return true;
  return false;
}

// p's connected pad: by PadSlot first, then by GUID; -1 when none.
int find_row(const LauncherModel* m, int p, const LauncherGamepadInfo* rows, int count) {
  const char* guid = m->settings.PadGuid[p];
  // Two pads of one model can share a GUID, so the slot decides first: with instances 3 and 5
  // alike, a player whose PadSlot is 6 keeps instance 5 although 3 is listed earlier. The GUID
  // must match too, or a slot number left from a different pad would pass.
  if (m->settings.PadSlot[p] != 0) {
    for (int i = 0; i < count; ++i)
      if (rows[i].instance_id + 1 == m->settings.PadSlot[p] && rows[i].guid[0] && std::strcmp(rows[i].guid, guid) == 0 &&
          !pad_taken(m, p, rows[i].instance_id))
        return i;
  }
  // The slot matched nothing, as after a reconnect under a new instance id: the first free pad
  // with the same GUID will do.
  for (int i = 0; i < count; ++i)
    if (rows[i].guid[0] && std::strcmp(rows[i].guid, guid) == 0 && !pad_taken(m, p, rows[i].instance_id)) return i;
  return -1;
}

// Names a pad that has no connected row: the name in input.ini wins, then a real name already in
// the model, then a label made from the GUID. Clearing PadSlot also stops pad_taken from counting
// this player as the holder of a pad.
void offline_naming(LauncherModel* m, int p) {
  char name[64] = "";
  kesh_psx_pad_binds_name(input_ini(), m->settings.PadGuid[p], name, sizeof name);
  if (!placeholder(name)) {
    if (std::strcmp(m->device_name[p], name) != 0) lm_copy(m->device_name[p], name);
  } else if (placeholder(m->device_name[p])) {
    psx_fallback_pad_label(m->settings.PadGuid[p], m->device_name[p], sizeof m->device_name[p]);
  }
  m->device_index[p] = 0;
  m->settings.PadSlot[p] = 0;
}


}  // namespace

const char* launcher_binds_config_path() {
  return g_launcher_config_path && *g_launcher_config_path ? g_launcher_config_path : "config.ini";
}
const char* launcher_binds_keybinds_path() { return bind_file(); }
const char* launcher_binds_recorded_bind_file() { return g_launcher_keybinds_path; }
const char* launcher_binds_input_ini_path() { return input_ini(); }

void psx_fallback_pad_label(const char* guid, char* out, int size) { pad_binds_fallback_label(guid, out, size); }

// Codes 1 to 511 are SDL scancodes and 513 to 517 mouse buttons, so 514 reads kMouseNames[1].
// Everything else, including 0, 512 and a scancode without a name, keeps "(unbound)".
void launcher_binds_key_label(int code, char* out, int size) {
  const char* name = "(unbound)";
  if (code >= 513 && code <= 517) name = kMouseNames[code - 513];
  else if (code >= 1 && code <= 511) {
    const char* s = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    if (s && *s) name = s;
  }
  if (out && size > 0) std::snprintf(out, static_cast<size_t>(std::min(size, 32)), "%s", name);
}

// The console branch returns true for every console but PS1, even for a bad player number, so what
// follows is PS1 alone. Pad labels are looked up by PadGuid, so call this again whenever a
// player's pad changes, not just after an edit.
void reload_player_display(LauncherModel* m, int n) {
  if (launcher_binds_console_relabel(m, n) || !is_psx(m)) return;
  const int p = n - 1;
  if (p < 0 || p > 7) return;
  for (int r = 0; r < 24; ++r) {
    launcher_binds_key_label(kesh_psx_binds_get_slot(bind_file(), p, r, 0), m->key_label[p][r], 32);
    launcher_binds_key_label(kesh_psx_binds_get_slot(bind_file(), p, r, 1), m->key_alt_label[p][r], 32);
    kesh_psx_pad_binds_label(input_ini(), m->settings.PadGuid[p], r, m->pad_label[p][r], 32);
  }
}

void launcher_binds_refresh(LauncherModel* m) {
  for (int n = 1; n <= 8; ++n) reload_player_display(m, n);
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  if (!m) return;
  g_launcher_config_path = config_path;
  g_launcher_keybinds_path = keybinds_path;
  // The console branch has built its own labels by now; the hotkeys are common to all consoles and
  // still have to be loaded.
  if (launcher_binds_console_load(m)) {
    reload_hotkey_display(m);
    return;
  }
  if (is_psx(m)) {
    // Both stores are opened before names are read from input.ini, and the labels come last
    // because they read from both.
    kesh_psx_binds_init(bind_file());
    kesh_psx_pad_binds_init(input_ini());
    launcher_binds_hydrate_psx_pad_names(m);
  }
  launcher_binds_refresh(m);
  reload_hotkey_display(m);
}

void launcher_binds_forget_paths() {
  g_launcher_config_path = nullptr;
  g_launcher_keybinds_path = nullptr;
  g_input_ini_path[0] = 0;
}

// The console branch declines for PS1 and Game Boy, whose rows have two key slots; the plain form
// then writes slot 0.
void launcher_binds_set_button(LauncherModel* m, int n, int row, int key) {
  if (launcher_binds_console_set_button(m, n, row, key)) return;
  launcher_binds_set_button_slot(m, n, row, 0, key);
}

void launcher_binds_set_button_slot(LauncherModel* m, int n, int row, int slot, int key) {
  if (launcher_binds_console_set_button_slot(m, n, row, slot, key)) return;
  if (!is_psx(m) || n < 1 || n > 8 || row < 0 || row > 23) return;
  kesh_psx_binds_set_slot(bind_file(), n - 1, row, slot, key);
  // All 24 rows are read back, not just the edited one, so the labels show whatever the store
  // holds after the write.
  for (int r = 0; r < 24; ++r) {
    launcher_binds_key_label(kesh_psx_binds_get_slot(bind_file(), n - 1, r, 0), m->key_label[n - 1][r], 32);
    launcher_binds_key_label(kesh_psx_binds_get_slot(bind_file(), n - 1, r, 1), m->key_alt_label[n - 1][r], 32);
  }
}

void launcher_binds_set_pad_button(LauncherModel* m, int n, int row, int type, int code, int direction) {
  if (launcher_binds_console_set_pad_button(m, n, row, 0, type, code, direction)) return;
  if (!is_psx(m) || n < 1 || n > 8 || row < 0 || row > 23) return;
  const int p = n - 1;
  const char* guid = m->settings.PadGuid[p];
  // Pad binds are filed under the GUID, so a player without one has nowhere to store them.
  if (!guid[0]) return;
  kesh_psx_pad_binds_set(input_ini(), guid, row, type, code, direction);
  // Storing the name with the GUID lets the pad be listed and named later while it is unplugged.
  kesh_psx_pad_binds_remember(input_ini(), guid, m->device_name[p], -1);
  kesh_psx_pad_binds_label(input_ini(), guid, row, m->pad_label[p][row], 32);
}

void launcher_binds_set_pad_button_slot(LauncherModel* m, int n, int row, int slot, int type, int code,
                                        int direction) {
  if (launcher_binds_console_set_pad_button(m, n, row, slot, type, code, direction)) return;
  // A PS1 row has one pad binding, so edits to other slots are dropped here.
  if (slot == 0) launcher_binds_set_pad_button(m, n, row, type, code, direction);
}

void launcher_binds_reset_player(LauncherModel* m, int n) {
  if (launcher_binds_console_reset_player(m, n)) return;
  if (!is_psx(m) || n < 1 || n > 8) return;
  // Resets one side only: the pad's binds when the player has a GUID, otherwise the player's keys.
  const char* guid = m->settings.PadGuid[n - 1];
  if (guid[0]) kesh_psx_pad_binds_reset(input_ini(), guid);
  else kesh_psx_binds_reset(bind_file(), n - 1);
  reload_player_display(m, n);
}

// Settles which pad serves each visible gamepad player. A player without a GUID is given one, from
// the connected pads or else from the remembered ones; then the GUID is matched to a connected row
// and the name brought up to date. Players go in order and PadSlot is set on the way, so a pad
// claimed by player 1 already counts as taken for player 2.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* rows, int count) {
  if (!is_psx(m)) return;
  const int visible = launcher_model_visible_player_count(m);
  const bool have_rows = rows && count > 0;
  if (!have_rows) count = 0;
  for (int p = 0; p < std::min(visible, 8); ++p) {
    if (!is_gamepad(m, p)) continue;
    if (!m->settings.PadGuid[p][0] && have_rows) {
      int pick = -1;
      for (int i = 0; i < count && pick < 0; ++i)
        if (rows[i].guid[0] && !pad_taken(m, p, rows[i].instance_id)) pick = i;
      // No free pad with a GUID is left, so the first row is used even if another player has it.
      // If it is taken, find_row refuses it below and this player ends with PadSlot 0.
      if (pick < 0) pick = 0;
      launcher_model_set_source(m, p, 2, rows[pick].instance_id, rows[pick].name, rows[pick].guid);
    }
    if (!m->settings.PadGuid[p][0] && !have_rows) {
      char guid[40], name[64];
      // Nothing is connected: take the first remembered pad that no other gamepad player holds.
      // The list ends when the store returns 0.
      for (int k = 0;; ++k) {
        // Both buffers are cleared each round so that an entry without a name cannot inherit the
        // previous one's.
        guid[0] = name[0] = 0;
        if (!kesh_psx_pad_binds_known_at(input_ini(), k, guid, sizeof guid, name, sizeof name)) break;
        if (!guid[0] || guid_held(m, p, guid)) continue;
        if (placeholder(name)) psx_fallback_pad_label(guid, name, sizeof name);
        launcher_model_set_source(m, p, 2, 0, name, guid);
        break;
      }
    }
    if (!m->settings.PadGuid[p][0]) continue;
    if (!have_rows) {
      offline_naming(m, p);
      continue;
    }
    const int r = find_row(m, p, rows, count);
    if (r < 0) {
      offline_naming(m, p);
      continue;
    }
    m->device_index[p] = rows[r].instance_id;
    m->settings.PadSlot[p] = rows[r].instance_id + 1;
    const char* guid = m->settings.PadGuid[p];
    // A custom name in input.ini beats what the pad reports. Otherwise a real reported name
    // replaces the model's and is remembered; the comparison stops at 63 characters, so a longer
    // name that agrees that far is not written again at each sync.
    if (kesh_psx_pad_binds_name_is_custom(input_ini(), guid)) {
      char name[64] = "";
      kesh_psx_pad_binds_name(input_ini(), guid, name, sizeof name);
      if (name[0] && std::strcmp(m->device_name[p], name) != 0) lm_copy(m->device_name[p], name);
    } else if (!placeholder(rows[r].name) && std::strncmp(rows[r].name, m->device_name[p], 63) != 0) {
      lm_copy(m->device_name[p], rows[r].name);
      kesh_psx_pad_binds_remember(input_ini(), guid, rows[r].name, -1);
    }
  }
}

// Fills in missing names without needing a connected pad, so it can run while loading. A real name
// already in the model is left alone.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!is_psx(m)) return;
  for (int p = 0; p < 8; ++p) {
    if (!is_gamepad(m, p) || !m->settings.PadGuid[p][0] || !placeholder(m->device_name[p])) continue;
    kesh_psx_pad_binds_name(input_ini(), m->settings.PadGuid[p], m->device_name[p], sizeof m->device_name[p]);
    if (placeholder(m->device_name[p]))
      psx_fallback_pad_label(m->settings.PadGuid[p], m->device_name[p], sizeof m->device_name[p]);
  }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int index) {
  if (!is_psx(m)) return;
  // Unlike n elsewhere, index counts from 0 and is clamped, not refused; hence the p + 1 for the
  // relabel.
  const int p = std::clamp(index, 0, 7);
  if (!is_gamepad(m, p) || !m->settings.PadGuid[p][0]) return;
  char name[64] = "";
  kesh_psx_pad_binds_name(input_ini(), m->settings.PadGuid[p], name, sizeof name);
  if (!placeholder(name)) lm_copy(m->device_name[p], name);
  m->settings.Deadzone[p] = kesh_psx_pad_binds_deadzone(input_ini(), m->settings.PadGuid[p]);
  reload_player_display(m, p + 1);
}

int launcher_binds_save_psx_gamepad(LauncherModel* m, int n) {
  if (!is_psx(m) || n < 1 || n > 8) return 0;
  const int p = n - 1;
  const char* guid = m->settings.PadGuid[p];
  if (!guid[0] || !is_gamepad(m, p)) return 0;
  char name[64];
  if (placeholder(m->device_name[p])) psx_fallback_pad_label(guid, name, sizeof name);
  else lm_copy(name, m->device_name[p]);
  // The flag is read first and handed back with the save, so saving a profile does not change
  // whether its name counts as custom.
  const int custom = kesh_psx_pad_binds_name_is_custom(input_ini(), guid);
  kesh_psx_pad_binds_save_profile(input_ini(), guid, name, custom, std::clamp(m->settings.Deadzone[p], 0, 100));
  lm_copy(m->device_name[p], name);
  reload_player_display(m, n);
  return 1;
}

// Needs a GUID but no connected pad. An empty name is refused with 0 before anything is written.
int launcher_binds_rename_psx_gamepad(LauncherModel* m, int n, const char* new_name) {
  if (!is_psx(m) || n < 1 || n > 8 || !new_name || !*new_name) return 0;
  const char* guid = m->settings.PadGuid[n - 1];
  if (!guid[0]) return 0;
  kesh_psx_pad_binds_rename(input_ini(), guid, new_name);
  lm_copy(m->device_name[n - 1], new_name);
  return 1;
}

int launcher_binds_delete_psx_gamepad(LauncherModel* m, int n) {
  if (!is_psx(m) || n < 1 || n > 8 || !m->settings.PadGuid[n - 1][0]) return 0;
  // A copy is needed because launcher_model_set_source may change player n's own GUID while the
  // loop still compares the others with it.
  char guid[40];
  lm_copy(guid, m->settings.PadGuid[n - 1]);
  kesh_psx_pad_binds_delete(input_ini(), guid);
  for (int k = 0; k < 8; ++k)
    if (is_gamepad(m, k) && std::strcmp(m->settings.PadGuid[k], guid) == 0)
      launcher_model_set_source(m, k, 1, 0, nullptr, nullptr);
  launcher_binds_refresh(m);
  return 1;
}

int launcher_binds_psx_known_count() { return kesh_psx_pad_binds_known_count(input_ini()); }

int launcher_binds_psx_known_at(int index, char* guid, int guid_size, char* name, int name_size) {
  return kesh_psx_pad_binds_known_at(input_ini(), index, guid, guid_size, name, name_size);
}

// Without a GUID there is no entry to ask about, so the answer is 0 and input.ini is not
// consulted.
int launcher_binds_psx_name_is_custom(const char* guid) {
  if (!guid || !*guid) return 0;
  return kesh_psx_pad_binds_name_is_custom(input_ini(), guid);
}

// Writes a profile to input.ini for every gamepad player with a GUID, all eight and not just the
// visible ones, so names and dead zones are on file before the game starts.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* rows, int count) {
  if (!is_psx(m)) return;
  const bool have_rows = rows && count > 0;
  for (int p = 0; p < 8; ++p) {
    if (!is_gamepad(m, p)) continue;
    if (!m->settings.PadGuid[p][0] && have_rows) {
      int pick = -1;
      for (int i = 0; i < count && pick < 0; ++i)
        if (!pad_taken(m, p, rows[i].instance_id)) pick = i;
      if (pick < 0) pick = 0;
      launcher_model_set_source(m, p, 2, rows[pick].instance_id, rows[pick].name, rows[pick].guid);
    }
    const char* guid = m->settings.PadGuid[p];
    if (!guid[0]) continue;
    const int custom = kesh_psx_pad_binds_name_is_custom(input_ini(), guid);
    char name[64] = "";
    // A custom name is taken from the store as it is, so the name the pad reports cannot overwrite
    // it.
    if (custom) {
      kesh_psx_pad_binds_name(input_ini(), guid, name, sizeof name);
      if (!name[0]) psx_fallback_pad_label(guid, name, sizeof name);
    } else {
      // Candidates go from weakest to strongest: the label made from the GUID, the model's name,
      // then the name of the connected pad.
      if (placeholder(m->device_name[p])) psx_fallback_pad_label(guid, name, sizeof name);
      else lm_copy(name, m->device_name[p]);
      const int r = have_rows ? find_row(m, p, rows, count) : -1;
      if (r >= 0) {
        // A pad that calls itself "Gamepad" has no name worth saving over the one we hold.
        if (!placeholder(rows[r].name)) lm_copy(name, rows[r].name);
        lm_copy(m->device_name[p], name);
        m->device_index[p] = rows[r].instance_id;
        m->settings.PadSlot[p] = rows[r].instance_id + 1;
      }
    }
    // The dead zone is limited to 0 to 100 on its way to the file; the model's value stays as it
    // is.
    kesh_psx_pad_binds_save_profile(input_ini(), guid, name, custom, std::clamp(m->settings.Deadzone[p], 0, 100));
  }
}

int launcher_binds_save_psx_keyboard(LauncherModel* m, int n) {
  if (!is_psx(m) || n < 1 || n > 8) return 0;
  // The save takes the whole bind file; n only selects whose labels are read again.
  kesh_psx_binds_save(bind_file());
  reload_player_display(m, n);
  return 1;
}

int launcher_binds_load_psx_keyboard(LauncherModel* m, int n, const char* profile_path) {
  if (!is_psx(m) || n < 1 || n > 8) return 0;
  const int r = kesh_psx_binds_load_profile(bind_file(), n - 1, profile_path);
  // The labels are read again whatever the result, so they match the store even after a failed
  // load.
  reload_player_display(m, n);
  return r;
}

const char* launcher_binds_psx_kb_profiles_dir() { return kb_folder(); }

int launcher_binds_psx_kb_profile_list(LauncherModel* m, char (*names)[kPsxKbProfileNameMax + 1], int count) {
  if (!is_psx(m)) return 0;
  return kesh_psx_kb_profiles_list(kb_folder(), names, count);
}

int launcher_binds_psx_kb_profile_in_use(LauncherModel* m, int n, char* out, int size) {
  // Emptied before the checks, so a caller that ignores a result of 0 still reads "".
  if (out && size > 0) out[0] = 0;
  if (!is_psx(m) || n < 1 || n > 8) return 0;
  return kesh_psx_kb_profile_in_use(kb_folder(), bind_file(), n - 1, out, size);
}

int launcher_binds_psx_kb_profile_save_as(LauncherModel* m, int n, const char* name, int overwrite) {
  // The refusal is kKbpFailed and not 0, because these profile calls return the profile store's
  // own result codes.
  if (!is_psx(m) || n < 1 || n > 8) return kKbpFailed;
  return kesh_psx_kb_profile_save_as(kb_folder(), name, bind_file(), n - 1, overwrite);
}

int launcher_binds_psx_kb_profile_load(LauncherModel* m, int n, const char* name) {
  if (!is_psx(m) || n < 1 || n > 8) return kKbpFailed;
  const int r = kesh_psx_kb_profile_load(kb_folder(), name, bind_file(), n - 1);
  // Loading replaces the player's keys, so the labels must follow; saving, renaming and deleting a
  // profile do no relabel.
  reload_player_display(m, n);
  return r;
}

int launcher_binds_psx_kb_profile_rename(LauncherModel* m, const char* old_name, const char* new_name) {
  if (!is_psx(m)) return kKbpFailed;
  return kesh_psx_kb_profile_rename(kb_folder(), old_name, new_name);
}

int launcher_binds_psx_kb_profile_delete(LauncherModel* m, const char* name) {
  if (!is_psx(m)) return kKbpFailed;
  return kesh_psx_kb_profile_delete(kb_folder(), name);
}
