/*
 * Keeps SNES gamepad bindings in the config file and mirrors what the page shows into the model. A
 * player's active order lives in the gamepad map, and a profile stores a copy of it under the
 * gamepad's GUID; saving copies from the map to the profile, applying copies back. A change of one
 * button reads the whole order, replaces one token and writes it all again. The hydrate function
 * links connected gamepads to players and applies a profile when it gives a player a new pad.
 */
#include "launcher/snes_binds.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"

// This order is the file format: a token's position says which SNES button it drives, so moving an
// entry changes the meaning of stored configs.
const char* const kSnesGamepadDefaultControls[kSnesGamepadTokens] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
// Row 4, the SNES A button, uses position 6, whose default token is "B"; rows 10 and 11, Start and
// Select, use 5 and 4 because the file has them the other way round.
const int kSnesUiToGamepadConfig[kSnesGamepadTokens] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

// Indexed by the SDL button number, so the order must follow SDL's.
const char* const kButtonTokens[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                       "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

bool is_snes(const LauncherModel* m) { return launcher_model_is_system(m, "snes") != 0; }

std::string player_key(int p) { return p == 0 ? "Controls" : "ControlsP" + std::to_string(p + 1); }

// Dropping the carriage return lets files with CRLF line ends read the same as those with LF.
std::string trim_right(std::string s) {
  while (!s.empty() && std::strchr(" \t\r", s.back())) s.pop_back();
  return s;
}
std::string trim(std::string s) {
  s = trim_right(std::move(s));
  const size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a);
}

std::vector<std::string> config_lines() {
  std::string text;
  launcher_files::read_text(launcher_binds_config_path(), &text);
  std::vector<std::string> lines;
  size_t start = 0;
  // A last line without a line feed still counts, and a final line feed adds no empty line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(trim(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// The name between "[" and "]" of a header line.
std::string header_name(const std::string& line) {
  // "[GamepadMap]" has its bracket at 11, which gives 10 characters from position 1. Without a
  // closing bracket the rest of the line is the name.
  const size_t close = line.find(']');
  return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

// Fits the 48-byte slots of SnesOrder; a longer token is cut to 47 characters.
void copy_token(char* out, const std::string& token) { std::snprintf(out, 48, "%.47s", token.c_str()); }

// An empty token still gets its separator, so the ones after it keep their positions. Twelve
// tokens of 47 characters and eleven separators make 586, which fits the 768-byte buffers that
// read the order back.
std::string join(const SnesOrder fields) {
  std::string s;
  for (int i = 0; i < kSnesGamepadTokens; ++i) {
    if (i) s += ", ";
    s += fields[i];
  }
  return s.substr(0, 767);
}

std::string section_of(const char* guid) { return std::string("Controller.") + guid; }

void profile_write(const char* guid, const char* key, const char* value) {
  launcher_ini_kv_write(launcher_binds_config_path(), section_of(guid).c_str(), key, value);
}

// Turns the public player number 1-8 into the index 0-7. The profile functions take -1 as the sign
// to do nothing, which covers other consoles as well.
int player_index(const LauncherModel* m, int player) { return is_snes(m) && player >= 1 && player <= 8 ? player - 1 : -1; }

}  // namespace

void snes_gamepad_label(const char* token, char* out, int size) {
  if (!out || size <= 0) return;
  static const struct {
    const char* token;
    const char* label;
  } kLabels[] = {{"L1", "L1"}, {"Lb", "L1"}, {"R1", "R1"}, {"Rb", "R1"}, {"L2", "L2"}, {"R2", "R2"},
                 {"L3", "L3"}, {"R3", "R3"}, {"Back", "Back"}, {"Guide", "Guide"}, {"Start", "Start"},
                 {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                 {"DpadRight", "D-Pad Right"}};
  const char* shown = token ? token : "";
  // The loop goes on after a match and then compares the label itself, so a label must not equal a
  // later token that has a different label.
  for (const auto& l : kLabels)
    if (strcasecmp(shown, l.token) == 0) shown = l.label;
  std::snprintf(out, static_cast<size_t>(std::min(size, 32)), "%s", shown);
}

void snes_gamepad_read_config_order(int p, SnesOrder fields) {
  // Defaults go in first, so a missing section, key or trailing field leaves a usable order.
  for (int i = 0; i < kSnesGamepadTokens; ++i) copy_token(fields[i], kSnesGamepadDefaultControls[i]);
  const std::string key = player_key(p);
  bool in_map = false;
  for (const std::string& line : config_lines()) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_map = strcasecmp(header_name(line).c_str(), "GamepadMap") == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_map || eq == std::string::npos) continue;
    if (strcasecmp(trim_right(line.substr(0, eq)).c_str(), key.c_str()) != 0) continue;
    std::string value = line.substr(eq + 1);
    // Everything from a '#' on is a comment here, so a token cannot contain one.
    value = value.substr(0, value.find('#'));
    size_t start = 0;
    // The <= lets an empty field after the last comma count as unbound: "A," sets field 0 to "A"
    // and field 1 to empty, and fields 2 to 11 keep their defaults. Fields past the twelfth are
    // ignored.
    for (int i = 0; i < kSnesGamepadTokens && start <= value.size(); ++i) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      copy_token(fields[i], trim(value.substr(start, comma - start)));
      start = comma + 1;
    }
    // The first matching key wins; later duplicates are not looked at.
    return;
  }
}

void snes_gamepad_write_config_order(int p, const SnesOrder fields) {
  launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", player_key(p).c_str(), join(fields).c_str());
}

int snes_gamepad_set_button(LauncherModel* m, int p, int row, int type, int code, int direction) {
  if (!m || p < 0 || p > 7 || row < 0 || row >= kSnesGamepadTokens) return 0;
  const char* token = nullptr;
  if (type == 0) {
    token = "";
  } else if (type == 1) {
    if (code < 0 || code > 14) return 0;
    token = kButtonTokens[code];
  } else if (type == 2) {
    // Just the two trigger axes can be bound, and a negative direction is refused.
    if (direction < 0 || (code != 4 && code != 5)) return 0;
    token = code == 4 ? "L2" : "R2";
  } else {
    return 0;
  }
  SnesOrder order;
  // Reads the current order from the file first, since the write replaces all twelve tokens at
  // once. For row 4 with button code 1, "B" goes to position 6 and the other eleven stay as they
  // were.
  snes_gamepad_read_config_order(p, order);
  copy_token(order[kSnesUiToGamepadConfig[row]], token);
  snes_gamepad_write_config_order(p, order);
  if (type == 0)
    lm_copy(m->pad_label[p][row], "(unbound)");
  else
    snes_gamepad_label(token, m->pad_label[p][row], 32);
  return 1;
}

// Changes the file alone; the labels in the model keep their old text until snes_gamepad_relabel
// runs.
void snes_gamepad_reset_player(int p) {
  if (p < 0 || p > 7) return;
  SnesOrder order;
  for (int i = 0; i < kSnesGamepadTokens; ++i) copy_token(order[i], kSnesGamepadDefaultControls[i]);
  snes_gamepad_write_config_order(p, order);
}

void snes_gamepad_relabel(LauncherModel* m, int p) {
  if (!m || p < 0 || p > 7) return;
  SnesOrder order;
  snes_gamepad_read_config_order(p, order);
  for (int row = 0; row < kSnesGamepadTokens; ++row) {
    const char* token = order[kSnesUiToGamepadConfig[row]];
    if (*token)
      snes_gamepad_label(token, m->pad_label[p][row], 32);
    else
      lm_copy(m->pad_label[p][row], "(unbound)");
  }
}

// The output is emptied before any check, so a failed lookup leaves an empty string. Section and
// key compare without regard to case.
int snes_profile_get(const char* guid, const char* key, char* out, int size) {
  if (out && size > 0) out[0] = '\0';
  if (!guid || !*guid || !key || !out || size <= 0) return 0;
  const std::string wanted = section_of(guid);
  bool in = false;
  for (const std::string& line : config_lines()) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      in = strcasecmp(header_name(line).c_str(), wanted.c_str()) == 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!in || eq == std::string::npos || strcasecmp(trim(line.substr(0, eq)).c_str(), key) != 0) continue;
    // Unlike the order reader, this keeps a '#' in the value. A value too long for the buffer is
    // cut, and the first matching key decides even when it is empty.
    std::snprintf(out, static_cast<size_t>(size), "%s", trim(line.substr(eq + 1)).c_str());
    return out[0] ? 1 : 0;
  }
  return 0;
}

int launcher_binds_snes_profile_exists(LauncherModel* m, int player) {
  const int p = player_index(m, player);
  if (p < 0 || !m->settings.PadGuid[p][0]) return 0;
  char value[768];
  // Either value is enough, so a profile that was just renamed counts, while one with a deadzone
  // alone does not.
  return snes_profile_get(m->settings.PadGuid[p], "Controls", value, sizeof value) ||
         snes_profile_get(m->settings.PadGuid[p], "Name", value, sizeof value);
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
  const int p = player_index(m, player);
  if (p < 0 || !m->settings.PadGuid[p][0]) return;
  const char* guid = m->settings.PadGuid[p];
  SnesOrder order;
  // Saves the order as the file has it now, not the labels in the model.
  snes_gamepad_read_config_order(p, order);
  profile_write(guid, "Controls", join(order).c_str());
  profile_write(guid, "Deadzone", std::to_string(std::clamp(m->settings.Deadzone[p], 0, 100)).c_str());
  // Without a known device name, the name already stored in the profile is left alone.
  if (m->device_name[p][0]) profile_write(guid, "Name", m->device_name[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
  const int p = player_index(m, player);
  if (p < 0 || !m->settings.PadGuid[p][0] || !name || !*name) return;
  profile_write(m->settings.PadGuid[p], "Name", name);
  profile_write(m->settings.PadGuid[p], "NameCustom", "1");
  lm_copy(m->device_name[p], name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
  const int p = player_index(m, player);
  if (p < 0 || !m->settings.PadGuid[p][0]) return;
  // A blank value reads as not found, so emptying these keys is enough for the profile to stop
  // existing. The player's active order in the gamepad map is not touched.
  for (const char* key : {"Controls", "Name", "Deadzone"}) profile_write(m->settings.PadGuid[p], key, "");
  profile_write(m->settings.PadGuid[p], "NameCustom", "0");
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
  const int p = player_index(m, player);
  if (p < 0 || !m->settings.PadGuid[p][0]) return;
  const char* guid = m->settings.PadGuid[p];
  char controls[768], deadzone[16], name[64];
  // A profile without an order leaves the player's current one in place, whereas a missing
  // deadzone falls back to 10. A stored "150" is clamped to 100.
  if (snes_profile_get(guid, "Controls", controls, sizeof controls))
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", player_key(p).c_str(), controls);
  m->settings.Deadzone[p] = snes_profile_get(guid, "Deadzone", deadzone, sizeof deadzone)
                                ? std::clamp(std::atoi(deadzone), 0, 100)
                                : 10;
  if (snes_profile_get(guid, "Name", name, sizeof name)) lm_copy(m->device_name[p], name);
  // Must follow the write above, because the labels are read back from the file.
  snes_gamepad_relabel(m, p);
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* rows, int count) {
  if (!is_snes(m)) return;
  const int players = std::min(m->port_count, 8);
  if (players < 1) return;
  KeshLauncherCSettings& s = m->settings;
  // PadSlot holds the instance id plus 1, leaving 0 for no pad: instance 3 is stored as 4. Players
  // whose source is not a gamepad do not block a pad.
  auto taken = [&](int p, int32_t instance) {
    for (int k = 0; k < players; ++k)
      if (k != p && s.Source[k] == 2 && s.PadSlot[k] == instance + 1) return true;
    return false;
  };
  if (rows && count >= 1) {
    // First pass: players with no GUID take the first row that has one and that nobody else holds.
    // Lower player numbers choose first.
    for (int p = 0; p < players; ++p) {
      if (s.Source[p] != 2 || s.PadGuid[p][0]) continue;
      for (int i = 0; i < count; ++i) {
        if (!rows[i].guid[0] || taken(p, rows[i].instance_id)) continue;
        launcher_model_set_source(m, p, 2, static_cast<int>(rows[i].instance_id), rows[i].name, rows[i].guid);
        // The profile functions count players from 1. This has to come after set_source, since it
        // returns at once while the player has no GUID.
        launcher_binds_apply_snes_pad_profile(m, p + 1);
        break;
      }
    }
  }
  // Second pass: drops slots whose instance is gone. A null list skips this and keeps the slots,
  // while an empty list clears them.
  if (rows) {
    for (int p = 0; p < players; ++p) {
      if (s.Source[p] != 2 || !s.PadGuid[p][0]) continue;
      if (s.PadSlot[p] != 0) {
        bool present = false;
        for (int i = 0; i < count; ++i) present |= static_cast<int32_t>(rows[i].instance_id + 1) == s.PadSlot[p];
        if (!present || count < 1) s.PadSlot[p] = 0;
      }
      // A pad plugged in again has a new instance id, so its player finds it by GUID. Two pads of
      // the same model can share a GUID; the taken test then gives each player a different one.
      if (s.PadSlot[p] == 0 && count >= 1)
        for (int i = 0; i < count; ++i)
          if (std::strcmp(rows[i].guid, s.PadGuid[p]) == 0 && !taken(p, rows[i].instance_id)) {
            m->device_index[p] = static_cast<int32_t>(rows[i].instance_id);
            s.PadSlot[p] = static_cast<int32_t>(rows[i].instance_id + 1);
            break;
          }
    }
  }
  for (int p = 0; p < players; ++p) {
    if (s.Source[p] != 2 || !s.PadGuid[p][0]) continue;
    char name[64];
    // Third pass: a name stored in the profile wins over the one the device reports, so a rename
    // lasts.
    if (snes_profile_get(s.PadGuid[p], "Name", name, sizeof name)) {
      lm_copy(m->device_name[p], name);
    } else if (rows && count > 0) {
      for (int i = 0; i < count; ++i)
        if (std::strcmp(rows[i].guid, s.PadGuid[p]) == 0) {
          lm_copy(m->device_name[p], rows[i].name);
          m->device_index[p] = static_cast<int32_t>(rows[i].instance_id);
          break;
        }
    }
  }
}
