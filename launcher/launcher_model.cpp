/*
 * Builds the launcher's model from the host's game record, the stored settings and a start ROM,
 * and hands the settings back at the end. launcher_model_init zeroes the model, copies the game
 * record and brings its lists and ranges into shape; the settings are then checked against that
 * copy, the system profile is chosen, and pad, view and input settings are fitted to both. After
 * that the ROM, cards and BIOS are looked at and the set-up state is derived. The order matters,
 * since later helpers read fields that earlier ones have bounded. launcher_model_commit returns
 * the adjusted settings.
 */
#include "launcher/launcher_model.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_patches.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_sidecars.h"

namespace {

// The low bound is tested first. NaN fails both comparisons and comes back unchanged, which is why
// the float callers sort it out beforehand.
template <typename T>
T lm_clamp(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

int32_t lm_flag(int32_t v) { return v ? 1 : 0; }

// A list is kept only with a positive count; a missing list has no entries.
template <typename P, typename N>
void lm_keep_list(P*& pointer, N& count) {
  if (!pointer || count <= 0) {
    pointer = nullptr;
    count = 0;
  }
}

// The game's record with its counts and clamps applied; without a setup host its setup slots stay
// empty.
void lm_copy_game(LauncherModel* m, const KeshLauncherCGameInfo& info) {
  // g is the model's own copy, so the edits below leave the host's record alone. The pointers
  // inside still lead to the host's strings and tables, which must outlive the model.
  KeshLauncherCGameInfo& g = m->game;
  g = info;
  if (!g.expected_sha256) g.expected_sha256_count = 0;
  if (!g.expected_sha1) g.expected_sha1_count = 0;
  if (!g.languages) g.language_count = 0;
  if (!g.aspect_values) g.aspect_count = 0;
  if (!g.audio_devices) g.audio_device_count = 0;
  if (!g.display_layouts) g.display_layout_count = 0;
  if (!g.host_shortcut_labels) g.host_shortcut_count = 0;
  if (!g.internal_resolution_labels || !g.internal_resolution_values) g.internal_resolution_count = 0;
  if (!g.renderer_labels && !g.renderer_ids) g.renderer_count = 0;
  if (!g.lobby_games) g.lobby_game_count = 0;
  lm_keep_list(g.languages, g.language_count);
  lm_keep_list(g.known_dumps, g.known_dump_count);
  lm_keep_list(g.bios_patterns, g.bios_pattern_count);
  if (!g.texture_filter_labels || !g.texture_filter_values || g.texture_filter_count <= 0) {
    g.texture_filter_labels = g.texture_filter_values = nullptr;
    g.texture_filter_count = 0;
  }
  m->netplay_available = g.netplay_enabled && g.netplay_callbacks ? 1 : 0;
  g.netplay_seat_count = m->netplay_available ? lm_clamp(g.netplay_seat_count, 0, 16) : 0;
  lm_keep_list(g.netplay_seats, g.netplay_seat_count);
  // The disc list: the leading entries with a path, at most 8, and only when disc 0 has one.
  int discs = 0;
  // The walk stops at the first missing path, so entries with paths a, b, none, d give 2 discs.
  if (g.discs && g.disc_count >= 1)
    while (discs < g.disc_count && discs < kLauncherMaxDiscs && g.discs[discs].path && g.discs[discs].path[0]) ++discs;
  g.disc_count = discs;
  if (discs == 0) g.discs = nullptr;
  m->disc_count = discs;

  m->title = g.title && g.title[0] ? g.title : "Unknown Game";
  m->region = g.region ? g.region : "";
  m->media_word = g.media_word && g.media_word[0] ? g.media_word : "ROM";
  m->rom_cfg_name = g.rom_cfg_path && g.rom_cfg_path[0] ? g.rom_cfg_path : "rom.cfg";
  // Zero counts as not stated and gives 2 ports; otherwise 12 becomes 8 and -1 becomes 1.
  m->port_count = g.max_players == 0 ? 2 : lm_clamp(g.max_players, 1, 8);
  g.multitap_analog_mode = lm_clamp(g.multitap_analog_mode, 0, 2);
  g.pak_ports = lm_clamp(g.pak_ports, 0, 4);
  g.host_shortcut_count = lm_clamp(g.host_shortcut_count, 0, 16);
  // The host counts shortcuts from 1 and the model from 0, with -1 for none. This needs the
  // clamped count: with 20 shortcuts cut to 16, a choice of 16 gives 15 and a choice of 18 gives
  // -1.
  m->direct_shortcut =
      g.direct_shortcut >= 1 && g.direct_shortcut <= g.host_shortcut_count ? g.direct_shortcut - 1 : -1;
  // Keeps the minimum positive and no higher than the maximum, as the later clamp needs: 0 and 0
  // become 2 and 2, while 4 and 3 become 4 and 4.
  if (g.fast_forward_min <= 0) g.fast_forward_min = 2;
  g.fast_forward_max = std::max(g.fast_forward_min, g.fast_forward_max);
  if (g.assist_rate < 1 || g.assist_rate > 1000) g.assist_rate = 1;
  m->native_saves_offered = g.native_save_path_fn || g.native_save_path ? 1 : 0;
  m->setup_mode = g.codegen_host ? 1 : 0;
  // Outside set-up mode the callbacks, texts and flags are wiped, so later code can test a field
  // alone. sources_missing must be cleared before setup_requires_generate is derived from it.
  if (!m->setup_mode) {
    g.prepare_disc = g.prepare_generate = g.rebuild_game = g.bios_prepare = nullptr;
    g.ensure_toolchain = g.toolchain_is_ready = g.toolchain_update_available = g.toolchain_repair_note = nullptr;
    g.generate_title = g.generate_busy_text = g.generate_done_text = nullptr;
    g.rebuild_busy_text = g.rebuild_done_text = nullptr;
    g.bios_prepare_title = g.bios_prepare_note = g.bios_prepare_button = nullptr;
    g.bios_prepare_busy_text = g.bios_prepare_done_text = nullptr;
    g.setup_action_label = g.setup_action_help = nullptr;
    g.generate_enabled = g.rebuild_after_generate = g.relaunch_after_rebuild = 0;
    g.toolchain_step = g.sources_missing = 0;
  }
  m->setup_requires_generate = g.sources_missing ? 1 : 0;
}

// The program's folder, or empty when it would not fit.
void lm_set_program_folder(LauncherModel* m) {
  const char* folder = lm_program_folder();
  // The strict comparison leaves room for the terminator. A longer path is dropped whole, since a
  // cut one would name another folder.
  if (std::strlen(folder) < sizeof m->program_folder) lm_copy(m->program_folder, folder);
}

template <size_t N>
void lm_terminate(char (&text)[N]) {
  text[N - 1] = '\0';
}

// Every text of a host's block ends inside its field, whatever the host left there.
void lm_terminate_texts(KeshLauncherCSettings& s) {
  lm_terminate(s.Msu1Dir), lm_terminate(s.BiosPath), lm_terminate(s.Memcard1Path), lm_terminate(s.Memcard2Path);
  lm_terminate(s.AudioDevice), lm_terminate(s.HdPackDir), lm_terminate(s.NetplayName), lm_terminate(s.SolarZip);
  lm_terminate(s.SolarCountry), lm_terminate(s.IdentityName), lm_terminate(s.Shader), lm_terminate(s.RomPatch);
  lm_terminate(s.PatchSourceRom), lm_terminate(s.PatchedSha1), lm_terminate(s.PatchedCrc), lm_terminate(s.Renderer);
  for (int i = 0; i < 4; ++i) lm_terminate(s.PakRomPath[i]), lm_terminate(s.PakSavePath[i]);
  for (int i = 0; i < 8; ++i) lm_terminate(s.PadGuid[i]);
}

void lm_check_settings(LauncherModel* m) {
  KeshLauncherCSettings& s = m->settings;
  // Comes first because the checks below and the later steps read these fields as strings.
  lm_terminate_texts(s);
  const KeshLauncherCGameInfo& g = m->game;
  if (s.NetplaySeat < 0 || s.NetplaySeat >= g.netplay_seat_count) s.NetplaySeat = 0;
  // The stored disc counts from 1 and the model's from 0: with 3 discs, 5 gives 2 and 0 gives 0.
  // Without a disc list it is -1.
  m->disc_selected = m->disc_count > 0 ? lm_clamp(s.SelectedDisc, 1, m->disc_count) - 1 : -1;
  if (s.RewindDepth != 50 && s.RewindDepth != 100 && s.RewindDepth != 150 && s.RewindDepth != 200)
    s.RewindDepth = 50;
  // 30 is one of the intervals the cycle offers, so a stored 30 stays.
  if (!launcher_rewind_interval_valid(s.RewindInterval)) s.RewindInterval = 15;
  // A patch cannot stay enabled without a path, and a game that does not offer patches loses a
  // stored path too.
  if (g.offers_rom_patch) {
    if (!s.RomPatch[0]) s.RomPatchEnabled = 0;
  } else {
    s.RomPatchEnabled = 0;
    s.RomPatch[0] = '\0';
  }
  s.PatchSourceRom[0] = s.PatchedSha1[0] = s.PatchedCrc[0] = '\0';
  s.FastForwardToggle = lm_flag(s.FastForwardToggle);
  s.FastForward = s.FastForward < 1 ? g.fast_forward_min : lm_clamp(s.FastForward, g.fast_forward_min, g.fast_forward_max);
  const auto* key_defaults = static_cast<const int32_t*>(g.host_shortcut_key_defaults);
  const auto* pad_defaults = static_cast<const int32_t*>(g.host_shortcut_pad_defaults);
  // The game's default tables hold host_shortcut_count entries, not the model's 16.
  const int shortcut_count = std::clamp(g.host_shortcut_count, 0, 16);
  if (key_defaults && pad_defaults) {
    std::memset(m->shortcut_key_defaults, 0, sizeof m->shortcut_key_defaults);
    std::memset(m->shortcut_pad_defaults, 0, sizeof m->shortcut_pad_defaults);
    std::memcpy(m->shortcut_key_defaults, key_defaults, sizeof(int32_t) * shortcut_count);
    std::memcpy(m->shortcut_pad_defaults, pad_defaults, sizeof(int32_t) * shortcut_count);
  } else {
    // Without both tables the stored bindings themselves become the defaults, so the fill loop
    // below changes nothing.
    std::memcpy(m->shortcut_key_defaults, s.AssistKeyBinds, sizeof m->shortcut_key_defaults);
    std::memcpy(m->shortcut_pad_defaults, s.AssistPadBinds, sizeof m->shortcut_pad_defaults);
  }
  for (int i = 0; i < shortcut_count; ++i) {
    // A stored 0 counts as not set, so it cannot be kept where the default is another value.
    if (s.AssistKeyBinds[i] == 0) s.AssistKeyBinds[i] = m->shortcut_key_defaults[i];
    if (s.AssistPadBinds[i] == 0) s.AssistPadBinds[i] = m->shortcut_pad_defaults[i];
  }
  if (g.offers_sharp_fractional) {
    s.LinearFiltering = lm_flag(s.LinearFiltering);
    // Linear filtering wins when both are stored as on.
    s.SharpFractional = s.LinearFiltering ? 0 : lm_flag(s.SharpFractional);
  }
  if (g.offers_frame_blend) s.FrameBlend = lm_flag(s.FrameBlend);
  if (g.offers_run_ahead) s.RunAhead = lm_clamp(s.RunAhead, 0, 4);
  s.RecordReplay = g.offers_record_replay && s.RecordReplay > 0 ? 1 : 0;
  std::memset(s.MatchBlock, 0, sizeof s.MatchBlock);
}

void lm_netplay_screen(LauncherModel* m) {
  lm_copy(m->netplay_player_name, m->settings.NetplayName);
  lm_copy(m->netplay_player_name_copy, m->settings.NetplayName);
  // Without a player name the lobby name is left empty here instead of starting with a bare
  // apostrophe.
  if (m->netplay_player_name[0]) {
    m->netplay_lobby_name[0] = '\0';
    lm_appendf(m->netplay_lobby_name, sizeof m->netplay_lobby_name, "%s's Lobby", m->netplay_player_name);
  }
  lm_copy(m->netplay_port_text, "7777");
  lm_copy(m->netplay_public_address, "Detecting...");
  lm_copy(m->netplay_direct_address, "127.0.0.1");
  lm_copy(m->netplay_direct_port, "7777");
  m->netplay_room_selected = -1;
  m->netplay_room_settings[0] = 1;
  m->netplay_room_settings[1] = 6;
  m->netplay_room_settings[2] = 10;
  m->mods_list_state = 0;
  // The quick-mods mark is offered where the provider can store it.
  m->quick_mods_offered = m->game.mod_provider && m->game.mod_provider->slots[33] ? 1 : 0;
}

bool lm_is_ferrow_tide(const LauncherModel* m) {
  return launcher_model_is_psx(m) && std::strcmp(m->title, "Ferrow Tide") == 0;
}

// Settles each of the 8 stored pad modes against what the game and system offer. The profile is
// read unchecked, so it must be chosen before.
void lm_pad_modes(LauncherModel* m) {
  const KeshLauncherCGameInfo& g = m->game;
  if (!g.offers_input_sources) return;
  const LauncherSystemProfile* p = m->system_profile;
  const bool list = p->pad_modes && p->pad_mode_count > 0;
  const bool ferrow = lm_is_ferrow_tide(m);
  for (int i = 0; i < 8; ++i) {
    int32_t& mode = m->settings.PadMode[i];
    // lm_copy_game has held this value to 0..2, so a stored 3 cannot survive in a game without
    // analog.
    if (!g.offers_analog) mode = g.multitap_analog_mode;
    const bool negcon_kept = mode == 3 && launcher_model_is_psx(m) && g.offers_negcon;
    if (!negcon_kept) {
      if (list) {
        bool known = false;
        for (int k = 0; k < p->pad_mode_count; ++k) known = known || p->pad_modes[k].id == mode;
        if (!known) mode = p->pad_modes[0].id;
      } else if (mode == 0) {
        mode = ferrow ? 2 : 1;
      } else if (mode == 3) {
        mode = 1;
      }
    }
    // Without a list, a port whose Source is 1 is moved to mode 2 unless it kept mode 3. A stored
    // 0 can thus become 1 above and 2 here.
    if (!ferrow && m->settings.Source[i] == 1 && mode != 3 && !list) mode = 2;
  }
}

void lm_view_settings(LauncherModel* m) {
  KeshLauncherCSettings& s = m->settings;
  const KeshLauncherCGameInfo& g = m->game;
  if (g.aspect_values && g.aspect_count > 0) {
    s.DisplayAspect = lm_clamp(s.DisplayAspect, 0, g.aspect_count - 1);
  } else if (g.view_modes != 0) {
    const int32_t was = s.DisplayAspect;
    int32_t v = was < 1 ? 0 : std::min(was, 2);
    // view_modes has one bit per view. A view that is not offered falls to view 1 where that
    // exists, else to 0: a stored 2 with mask 3 becomes 1, a stored 1 with mask 5 becomes 0.
    if (!(g.view_modes & (1 << v))) v = (g.view_modes & 2) && was != 1 ? 1 : 0;
    s.DisplayAspect = v;
  }
  s.DisplayLayout = g.display_layout_count > 0 ? lm_clamp(s.DisplayLayout, 0, g.display_layout_count - 1) : 0;
  if (g.offers_video_settings && s.WindowWidth != 960 && s.WindowWidth != 1280 && s.WindowWidth != 1600 &&
      s.WindowWidth != 1920)
    s.WindowWidth = 960;
  if (g.offers_internal_resolution) s.Supersampling = s.Supersampling <= 0 ? 1 : std::min(s.Supersampling, 4);
  launcher_model_apply_internal_resolution_settings(m);
  if (g.offers_screen_kind) s.ScreenKind = lm_clamp(s.ScreenKind, 0, launcher_model_screen_kind_count(m) - 1);
  if (g.offers_texture_filter) s.TextureFilter = launcher_model_normalize_texture_filter(m, s.TextureFilter);
  if (g.offers_fmv_filter && (s.FmvFilter < 1 || s.FmvFilter > 4)) s.FmvFilter = 4;
  launcher_model_apply_renderer_settings(m);
  if (g.offers_frame_interpolation && !launcher_interp_fps_valid(s.InterpolationFps)) s.InterpolationFps = 0;
  // 4 is valid only when VRR is offered; without it a stored 4 falls back to 1, not to 3.
  if (g.offers_vsync && (s.VSync < 1 || s.VSync > (g.offers_vrr ? 4 : 3))) s.VSync = 1;
  if (g.language_count > 0) s.Language = lm_clamp(s.Language, 0, g.language_count - 1);
}

void lm_input_settings(LauncherModel* m) {
  KeshLauncherCSettings& s = m->settings;
  const KeshLauncherCGameInfo& g = m->game;
  if (g.offers_deadzone) {
    // Integer division rounds down to a step of 5 before the clamp, so 23 gives 20 and 70 gives
    // 50. The first entry decides for both.
    const int32_t d = lm_clamp(s.Deadzone[0] / 5 * 5, 0, 50);
    s.Deadzone[0] = s.Deadzone[1] = d;
  }
  if (g.offers_mouse) {
    // A sensitivity that is not positive is taken as mouse settings not yet stored, so the whole
    // group is reset. A positive one out of range is only clamped: 0.9 becomes 0.5 and the binds
    // stay.
    if (!(s.MouseSensitivity > 0.0f)) {  // also NaN
      s.Source[0] = 1;
      s.KeyboardMouse = 1;
      s.MouseSensitivity = 0.06f;
      s.MouseInvertX = 0;
      s.MouseInvertY = 1;
      s.MouseBinds[0] = 0, s.MouseBinds[1] = 2, s.MouseBinds[2] = -1;
    } else {
      s.MouseSensitivity = lm_clamp(s.MouseSensitivity, 0.01f, 0.5f);
    }
  }
  if (g.offers_gyro)
    s.GyroSensitivity = !(s.GyroSensitivity > 0.0f) ? 1.0f : lm_clamp(s.GyroSensitivity, 0.25f, 4.0f);
  if (m->system_profile->widescreen_cells)
    s.WidescreenCells = s.WidescreenCells == 0 ? 8 : lm_clamp(s.WidescreenCells, 1, 16);
}

// The ROM given by the host, else the remembered one. A given path is loaded even when it does not
// read: the game panel then says what is wrong with the file the player named.
void lm_load_start_rom(LauncherModel* m, const char* path) {
  const char* given = path ? path : "";
  if (m->game.disc_selection_locked) {
    // The lock is lifted for this one call and set again afterwards, even when no path was given.
    // No remembered ROM is tried in this branch.
    m->rom_locked = 0;
    launcher_model_set_rom(m, given);
    m->rom_locked = 1;
    return;
  }
  if (given[0]) {
    launcher_model_set_rom(m, given);
    return;
  }
  char found[1024];
  // The game's own cache file is tried first, then the two common names, skipping one that repeats
  // it, so three slots are enough.
  const char* names[3] = {m->rom_cfg_name, nullptr, nullptr};
  int n = 1;
  if (!lm_same_cache_name(m->rom_cfg_name, "rom.cfg")) names[n++] = "rom.cfg";
  if (!lm_same_cache_name(m->rom_cfg_name, "disc.cfg")) names[n++] = "disc.cfg";
  for (int i = 0; i < n; ++i)
    if (lm_try_cached_rom_name(m, names[i], found)) {
      launcher_model_set_rom(m, found);
      return;
    }
  launcher_model_set_rom(m, given);
}

void lm_inspect_cards(LauncherModel* m) {
  for (int slot = 0; slot < 2; ++slot) lm_inspect_memcard(m, slot);
}

void lm_toolchain_step(LauncherModel* m) {
  const KeshLauncherCGameInfo& g = m->game;
  if (!g.toolchain_step) {
    m->setup_wizard_step = 1;
  m->prepare_uses_rom = 1;
  m->setup_auto_finish = 0;
    m->toolchain_ready = 1;
    return;
  }
  const auto ready = reinterpret_cast<KeshToolchainReadyFn>(g.toolchain_is_ready);
  if (ready && ready()) {
    m->toolchain_ready = 1;
    if (const auto versions = reinterpret_cast<KeshToolchainUpdateFn>(g.toolchain_update_available))
      m->toolchain_update_available =
          versions(m->toolchain_installed_version, sizeof m->toolchain_installed_version,
                   m->toolchain_available_version, sizeof m->toolchain_available_version)
              ? 1
              : 0;
    m->toolchain_installed_version[sizeof m->toolchain_installed_version - 1] = '\0';
    m->toolchain_available_version[sizeof m->toolchain_available_version - 1] = '\0';
  } else if (const auto note = reinterpret_cast<KeshToolchainNoteFn>(g.toolchain_repair_note)) {
    if (const char* text = note(); text && text[0]) lm_copy(m->job_status, text);
  }
  const bool update_pending = m->toolchain_update_available && !m->toolchain_update_skipped;
  // Step 0 is chosen only for an open wizard whose toolchain is not ready or has an update
  // pending. This reads setup_wizard_open, so the caller must have settled that flag before.
  m->setup_wizard_step = !m->setup_wizard_open || (m->toolchain_ready && !update_pending) ? 1 : 0;
}

void lm_binding_names(LauncherModel* m) {
  const LauncherSystemProfile* p = m->system_profile;
  // At most 24 buttons are labelled, and kP1Defaults is read for the first 12 only; later buttons
  // start unbound.
  const int count = p ? std::min(p->pad_button_count, 24) : 12;
  for (int b = 0; b < count; ++b) {
    lm_copy(m->key_label[0][b], b < 12 ? kP1Defaults[b] : "(unbound)");
    lm_copy(m->key_alt_label[0][b], "(unbound)");
    lm_copy(m->pad_label[0][b], "(unbound)");
    lm_copy(m->pad_alt_label[0][b], "(unbound)");
  }
}

}  // namespace

void launcher_model_init(LauncherModel* m, const KeshLauncherCSettings* settings, const KeshLauncherCGameInfo* info,
                         const char* rom_path) {
  if (!m) return;
  // The helpers count on zeroed fields and leave some untouched: an oversized program folder, for
  // one, stays an empty string.
  std::memset(static_cast<void*>(m), 0, sizeof *m);
  if (info) {
    lm_copy_game(m, *info);
  } else {
    m->title = "Unknown Game";
    m->region = "";
    m->media_word = "ROM";
    m->rom_cfg_name = "rom.cfg";
    m->port_count = 2;
    m->direct_shortcut = -1;
    // Without info the zeroed game record still needs a valid range for lm_check_settings; 2 to 2
    // forces the fast-forward speed to 2.
    m->game.fast_forward_min = 2;
    m->game.fast_forward_max = 2;
    m->game.assist_rate = 1;
  }
  lm_set_program_folder(m);
  if (settings) m->settings = *settings;
  lm_check_settings(m);
  lm_netplay_screen(m);
  if (info && info->settings_defaults) {
    // Copied by value and as the host gave them, without the checks that m->settings goes through.
    m->settings_defaults = *info->settings_defaults;
    m->has_settings_defaults = 1;
  }
  KeshLauncherCSettings& s = m->settings;
  s.AdaptiveView = m->game.offers_adaptive_view ? lm_flag(s.AdaptiveView) : 0;
  s.Memcard1Enabled = s.Memcard1Enabled >= 0 ? 1 : 0;
  s.Memcard2Enabled = s.Memcard2Enabled >= 0 ? 1 : 0;

  const KeshLauncherCGameInfo& g = m->game;
  const bool ps1_offers = g.offers_input_sources || g.offers_video_settings || g.offers_renderer_choice ||
                          g.offers_internal_resolution || g.uses_bios;
  m->system_profile = info ? launcher_profile_for_platform(g.platform_name, ps1_offers) : &kSystemProfileSnes;
  m->start_from_available = m->system_profile == &kSystemProfilePsx ? 1 : 0;
  m->start_count = 0;
  m->start_selected = -1;
  m->port_count = std::max(1, std::min(m->port_count, m->system_profile->max_ports));
  m->netplay_room_capacity = lm_clamp(m->port_count, 2, 8);
  np_model_init(m);

  lm_pad_modes(m);
  for (int port = 0; port < g.pak_ports; ++port) lm_inspect_tpak(m, port);
  lm_view_settings(m);
  lm_input_settings(m);
  lm_load_start_rom(m, rom_path);
  lm_inspect_cards(m);
  launcher_model_password_reload(m);

  m->view = 0;
  m->exit_request = 0;
  m->configured_player = 0;
  m->setup_wizard_open = 0;
  m->setup_wizard_step = 1;
  m->prepare_uses_rom = 1;
  m->setup_auto_finish = 0;
  m->toolchain_download_allowed = 1;
  m->open_bios_offered = 1;
  m->job_progress = m->job_step_progress = -1.0f;
  launcher_model_refresh_bios_status(m);

  // The first-run set-up opens for what only it can settle (a BIOS, or the host's own set-up); a disc
  // is chosen on the dashboard, and a disabled PLAY opens the set-up from there.
  if (m->setup_mode) {
    const bool bios_missing = g.uses_bios && !m->bios_ready && !m->bios_needs_prepare;
    if (bios_missing || g.setup_required) m->setup_wizard_open = 1;
  }
  lm_toolchain_step(m);
  lm_binding_names(m);
  np_model_open_online(m);
}

void launcher_model_commit(LauncherModel* m, KeshLauncherCSettings* out) {
  if (!m) return;
  // A null out skips only this copy; the ROM is still persisted.
  if (out) *out = m->settings;
  lm_persist_cart_rom(m);
}

const char* launcher_model_shown_title(const LauncherModel* m) {
  // A title derived from a file name lasts only until the next such call overwrites this shared
  // buffer, so callers that keep it must copy it.
  static char shown[128];
  if (!m) return "Unknown Game";
  // Reads the game record and not m->title, which already holds "Unknown Game" for a missing title
  // and would hide the serial and file name.
  if (m->game.title && m->game.title[0]) return m->game.title;
  if (!m->rom_loaded || !m->rom_path[0]) return "Unknown Game";
  if (m->disc_serial[0]) return m->disc_serial;
  lm_copy(shown, lm_file_name(m->rom_path));
  // Only the last extension goes, so Game.v1.cue shows as Game.v1. A name whose only dot comes
  // first, such as .bin, is kept whole.
  if (char* dot = std::strrchr(shown, '.'); dot && dot != shown) *dot = '\0';
  return shown;
}
