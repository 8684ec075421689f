/*
 * Answers the screens' questions about cards, ports, tabs and expansion media out of a
 * LauncherModel, and writes the user's changes into its settings. No state is kept here: it all
 * lives in the model, and a null model gets a neutral answer or no action. Changing a card path
 * clears the slot's flags and then runs lm_inspect_memcard, and the pak setters likewise finish
 * with lm_inspect_tpak. Stored tab numbers can outlast a change in the number of players, so the
 * getters limit them again through visible_players. A path too long for its field is refused
 * whole.
 */
#include "launcher/launcher_cards.h"

#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_netplay.h"
#include "launcher/memcard_format.h"

// The three results are zeroed before anything can fail, so an empty path, a game without an
// inspector or a failed inspection leaves the slot as not inspected instead of showing the
// previous card.
void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  m->memcard_used_mask[slot] = 0;
  m->memcard_inspected[slot] = 0;
  m->memcard_formatted[slot] = 0;
  const char* path = slot == 0 ? m->settings.Memcard1Path : m->settings.Memcard2Path;
  if (!m->game.inspect_memcard || !path[0]) return;
  KeshLauncherCMemcard card{};
  if (!m->game.inspect_memcard(path, &card)) return;
  // Bit i stands for block i, so a card with blocks 0 and 2 in use gives binary 101, which is 5.
  // Fifteen blocks fit in the 16-bit mask.
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i)
    if (card.block_used[i]) mask = static_cast<uint16_t>(mask | (1u << i));
  m->memcard_used_mask[slot] = mask;
  m->memcard_inspected[slot] = 1;
  m->memcard_formatted[slot] = card.formatted ? 1 : 0;
}

namespace {

template <typename T>
T clampv(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

// Returns a bare pointer, so callers must pass the field's size themselves. They use
// Memcard1Path's size for both slots, which requires the two fields to stay equally long.
char* card_path(LauncherModel* m, int slot) { return slot == 0 ? m->settings.Memcard1Path : m->settings.Memcard2Path; }

// Has to run before lm_inspect_memcard, which does not reset memcard_fresh itself.
void clear_card_flags(LauncherModel* m, int slot) {
  m->memcard_fresh[slot] = m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
  m->memcard_used_mask[slot] = 0;
}

int ports_clamped(const LauncherModel* m) { return clampv(m->port_count, 1, 8); }

// The player rows the controller pages show.
int visible_players(const LauncherModel* m) {
  // With one port the answer is 2 when the game offers mouse pairing and one of the first two
  // seats has the mouse as its source. With more than two ports, a PS1 model whose multitap is off
  // still shows 2, so five ports give 2 or 5 depending on Multitap.
  const int n = ports_clamped(m);
  if (m->port_count <= 1) {
    const bool mouse_seat = m->settings.Source[0] == 3 || m->settings.Source[1] == 3;
    return m->game.offers_mouse_pairing && mouse_seat ? 2 : n;
  }
  if (m->port_count == 2) return 2;
  return launcher_model_is_psx(m) && m->settings.Multitap == 0 ? 2 : n;
}

// A locked input device hides the player tabs but not the card tabs, because card_tabs_shown does
// not test that flag.
bool tabs_shown(const LauncherModel* m) {
  return !m->game.input_device_locked && m->system_profile && m->system_profile->tabbed_dashboard;
}

bool card_tabs_shown(const LauncherModel* m) {
  return m->system_profile && m->system_profile->tabbed_dashboard && m->system_profile->card_tab_style == 2;
}

bool valid_port(const LauncherModel* m, int port) { return port >= 0 && port < launcher_model_pak_ports(m); }

// Copies text without its leading and trailing blanks, at most capacity - 1 characters.
void copy_trimmed(char* dst, size_t capacity, const char* text) {
  // Null counts as empty text. The capacity must be at least 1, since capacity - 1 is unsigned and
  // would wrap at 0.
  if (!text) text = "";
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  // The limit is applied after trimming, so blanks around the text do not use up room.
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

}  // namespace

// An inspected card gives its real mask. A fresh card, or one the game's inspector could not read,
// gives 0; without an inspector the system profile's query is tried before the sample values.
// Sample 37 is binary 100101, so blocks 0, 2 and 5; sample 9 is blocks 0 and 3.
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot)) return 0;
  if (m->memcard_inspected[slot]) return m->memcard_used_mask[slot];
  if (m->memcard_fresh[slot] || m->game.inspect_memcard) return 0;
  const LauncherSystemProfile* p = m->system_profile;
  if (p && p->memcard_query && p->memcard_query(m, slot)) return m->memcard_used_mask[slot];
  return slot == 0 ? 37 : 9;  // sample contents for the screen
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  if (!m || !valid_slot(slot)) return;
  if (path && std::strlen(path) >= sizeof m->settings.Memcard1Path) return;  // never cut into another path
  lm_copy(card_path(m, slot), sizeof m->settings.Memcard1Path, path);
  clear_card_flags(m, slot);
  lm_inspect_memcard(m, slot);
}

// The file is formatted before the model is touched, so a failed write leaves the slot with its
// old path and flags.
void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  if (!m || !valid_slot(slot) || !path || !path[0] || std::strlen(path) >= sizeof m->settings.Memcard1Path) return;
  if (kesh_memcard_format_file(path) != 0) return;
  lm_copy(card_path(m, slot), sizeof m->settings.Memcard1Path, path);
  clear_card_flags(m, slot);
  lm_inspect_memcard(m, slot);
  // Set last, because clear_card_flags would wipe it.
  m->memcard_fresh[slot] = 1;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (!m || !valid_slot(slot)) return;
  int32_t& on = slot == 0 ? m->settings.Memcard1Enabled : m->settings.Memcard2Enabled;
  on = on == 0 ? 1 : 0;
}

// Lowers n to the game's slot limit. A limit of 0 or less means there is none: with a limit of 1 a
// request for 2 gives 1, with 0 it stays 2.
int launcher_model_memcard_slot_count(const LauncherModel* m, int n) {
  return m && m->game.memcard_slots > 0 && n > m->game.memcard_slots ? m->game.memcard_slots : n;
}

int launcher_model_multitap_available(const LauncherModel* m) {
  return m && m->port_count > 2 && launcher_model_is_psx(m) ? 1 : 0;
}

int launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.Multitap != 0 ? 1 : 0;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  const bool was_on = m->settings.Multitap != 0;
  m->settings.Multitap = was_on ? 0 : 1;
  // This is the row count after the switch. Turning the multitap off while player index 4 is being
  // configured moves the page to index 1, so it never stays on a hidden player.
  const int count = was_on ? 2 : ports_clamped(m);
  if (m->configured_player >= count) m->configured_player = count - 1;
}

// Withheld on an otherwise suitable PS1 model just when the game offers no analog and its
// multitap_analog_mode is 2; either condition alone is not enough.
int launcher_model_multitap_analog_available(const LauncherModel* m) {
  return m && m->port_count > 2 && launcher_model_is_psx(m) &&
                 !(!m->game.offers_analog && m->game.multitap_analog_mode == 2)
             ? 1
             : 0;
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return launcher_model_multitap_analog_available(m) && m->settings.MultitapAnalog != 0 ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.MultitapAnalog = m->settings.MultitapAnalog ? 0 : 1;
}

int launcher_model_visible_player_count(const LauncherModel* m) { return m ? visible_players(m) : 1; }

// The netplay table's own limit wins when it is above 1, capped at 8. Otherwise the port count
// decides, held to 2 through 8, so a one-port game still gets a room for two.
int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan) {
  if (!m) return 2;
  if (const KeshLauncherCNetplayCallbacks* t = np_table(m); t && t->max_players_for) {
    const int limit = t->max_players_for(t->user_data, lan ? 1 : 0);
    if (limit > 1) return limit > 8 ? 8 : limit;
  }
  return clampv(m->port_count <= 0 ? 2 : m->port_count, 2, 8);
}

// A single player needs no tab strip, so the count is 0 and never 1.
int launcher_model_player_tabs(const LauncherModel* m) {
  if (!m || !tabs_shown(m)) return 0;
  const int n = visible_players(m);
  return n == 1 ? 0 : n;
}

int launcher_model_player_tab(const LauncherModel* m) {
  if (!m || !tabs_shown(m)) return 0;
  const int n = visible_players(m);
  if (n == 1 || m->player_tab < 0) return 0;
  // The stored tab may point past the last player, for instance after the multitap was switched
  // off: tab 4 with two players reads as 1. The stored value itself is not changed.
  return m->player_tab > n - 1 ? n - 1 : m->player_tab;
}

int launcher_model_card_tabs(const LauncherModel* m) {
  if (!m || !card_tabs_shown(m)) return 0;
  const int n = m->system_profile->card_tab_count;
  // A profile count other than 1 or 2 is read as 2.
  return n == 1 || n == 2 ? n : 2;
}

int launcher_model_card_tab(const LauncherModel* m) {
  const int tabs = launcher_model_card_tabs(m);
  if (tabs == 0 || m->card_tab < 0) return 0;
  return m->card_tab > tabs - 1 ? tabs - 1 : m->card_tab;
}

int launcher_model_dashboard_tabbed(const LauncherModel* m) {
  return m && m->system_profile && m->system_profile->tabbed_dashboard ? 1 : 0;
}

void launcher_model_set_player_tab(LauncherModel* m, int n) {
  if (m) m->player_tab = clampv(n, 0, 7);
}

void launcher_model_set_card_tab(LauncherModel* m, int n) {
  if (m) m->card_tab = clampv(n, 0, 1);
}

// The game's pak_ports lowers the number of visible players unless the profile has pak_ports set,
// and the result never exceeds 4. With 8 players and a game limit of 2 that gives 2, or 4 when the
// profile flag is set. valid_port relies on this as its upper bound.
int launcher_model_pak_ports(const LauncherModel* m) {
  if (!m) return 0;
  int n = visible_players(m);
  if (!(m->system_profile && m->system_profile->pak_ports) && n > m->game.pak_ports) n = m->game.pak_ports;
  return clampv(n, 0, 4);
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (!m || !valid_port(m, port) || (path && std::strlen(path) >= sizeof m->settings.PakRomPath[port])) return;
  lm_copy(m->settings.PakRomPath[port], path);
  // Choosing a ROM switches the pak on, while setting an empty path leaves the switch as it was.
  if (m->settings.PakRomPath[port][0]) m->settings.PakEnabled[port] = 1;
  lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (!m || !valid_port(m, port) || (path && std::strlen(path) >= sizeof m->settings.PakSavePath[port])) return;
  lm_copy(m->settings.PakSavePath[port], path);
  lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (!m || !valid_port(m, port)) return;
  m->settings.PakRomPath[port][0] = m->settings.PakSavePath[port][0] = '\0';
  m->settings.PakEnabled[port] = 0;
  lm_inspect_tpak(m, port);
}

// PakEnabled has three states: 1 is on, -1 is off by choice, and other values follow whether a ROM
// is set.
int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (!m || !valid_port(m, port)) return 0;
  const int32_t on = m->settings.PakEnabled[port];
  if (on == 1) return 1;
  if (on == -1) return 0;
  return m->settings.PakRomPath[port][0] ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (!m || !valid_port(m, port)) return;
  int32_t& on = m->settings.PakEnabled[port];
  if (on == 1) on = -1;
  else if (on == -1) on = 1;
  else on = m->settings.PakRomPath[port][0] ? -1 : 1;
}

int64_t launcher_native_save_size(const char* path) {
  if (!path || !path[0]) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  const long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  std::fclose(f);
  return size;
}

const char* launcher_model_native_save_path(const LauncherModel* m) {
  if (!m) return nullptr;
  // A path callback takes precedence over the fixed path and is given the current ROM path.
  if (const auto fn = reinterpret_cast<KeshNativeSavePathFn>(m->game.native_save_path_fn))
    return fn(const_cast<void*>(m->game.native_save_path_user), m->rom_path);
  return m->game.native_save_path;
}

void launcher_model_import_sram(LauncherModel* m, const char* path) {
  const char* save = launcher_model_native_save_path(m);
  // Importing the save onto itself is refused. The check compares the path text, so two spellings
  // of one file count as different.
  if (!save || !save[0] || !path || !path[0] || std::strcmp(save, path) == 0) return;
  lm_import_file_atomic(path, save);
}

void launcher_model_clear_sram(LauncherModel* m) {
  const char* save = launcher_model_native_save_path(m);
  if (!save || !save[0]) return;
  char backup[600];
  // snprintf returns the full length it needed, so 600 or more means the name was cut. A
  // 595-character path plus .bak makes 599 and fits; one character more is refused.
  if (std::snprintf(backup, sizeof backup, "%s.bak", save) >= static_cast<int>(sizeof backup)) return;
  // Only a complete backup, on disk, lets the save go.
  if (psx::atomic_copy_file(save, backup)) std::remove(save);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m && m->game.offers_msu1) m->settings.Msu1Enabled = m->settings.Msu1Enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
  if (m && !(path && std::strlen(path) >= sizeof m->settings.Msu1Dir)) lm_copy(m->settings.Msu1Dir, path);
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (m && m->game.offers_solar_sensor) copy_trimmed(m->settings.SolarZip, sizeof m->settings.SolarZip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (m && m->game.offers_solar_sensor)
    copy_trimmed(m->settings.SolarCountry, sizeof m->settings.SolarCountry, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int n) {
  if (m && m->game.offers_solar_sensor) m->settings.SolarSource = n ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int n) {
  if (m && m->game.offers_solar_sensor) m->settings.SolarManualStep = clampv(n, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int n) {
  if (m && m->game.offers_solar_sensor) m->settings.SolarFullSun = clampv(n, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->game.offers_integer_scale) m->settings.IntegerScale = m->settings.IntegerScale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->game.offers_hd_pack) m->settings.HdPack = m->settings.HdPack ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
  if (m && !(path && std::strlen(path) >= sizeof m->settings.HdPackDir)) lm_copy(m->settings.HdPackDir, path);
}

int launcher_model_virtual_stylus_available(const LauncherModel* m) {
  return m && m->game.offers_virtual_stylus ? 1 : 0;
}

int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  // Zero and positive values both count as on, so a setting that was never touched reads as
  // enabled. Off must therefore be stored as -1, not 0.
  return launcher_model_virtual_stylus_available(m) && m->settings.VirtualStylus >= 0 ? 1 : 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (launcher_model_virtual_stylus_available(m)) m->settings.VirtualStylus = m->settings.VirtualStylus < 0 ? 1 : -1;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) lm_copy(m->settings.AudioDevice, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  return m && m->settings.AudioDevice[0] ? m->settings.AudioDevice : "(system default)";
}
