/*
 * Translates between the player's settings snapshot and the launcher's flat settings block, and
 * fills the game information record the launcher shows. A run fills the block from the snapshot,
 * lets the launcher change it, then reads it back into the same snapshot, whose old texts are
 * needed to restore cut paths. The information record is cleared and filled first; set-up offers,
 * renderer advice and the return from a match write on top of it. The record holds plain pointers
 * into the caller's inputs, the store and statics here, so those must stay alive and unchanged
 * while the launcher uses it.
 */
#include "host/launcher_block.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/psx_env.h"
#include "config/config_paths.h"
#include "config/user_settings.h"
#include "host/bios_selection.h"
#include "host/card_service.h"
#include "host/config_apply.h"
#include "host/disc_validation.h"
#include "host/frame_pacing.h"
#include "host/game_config_push.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "host/launcher_profile.h"
#include "host/player_settings_provider.h"
#include "host/psx_window_icon.h"
#include "input/memcard.h"
#include "launcher/codegen_front_door.h"
#include "mods/mod_runtime_netplay.h"
#include "mods/mod_runtime_provider.h"
#include "runtime/core/psx_bios_module.h"
#include "runtime/core/psx_bios_registry.h"
#include "state/psx_lobby_client.h"

namespace fs = std::filesystem;

namespace {

// The launcher's online-play context switch, as the mod runtime takes it.
void launcher_netplay_context_changed(int on) { TessivaneV4::mod_runtime_set_launcher_netplay_context(on != 0); }

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which UTF-8 bytes can be.
std::string trimmed_lower(const std::string& text) {
  std::string out = trim_copy(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A text into a block field, cut to the field.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  // snprintf ends the field with a zero byte, so at most N - 1 characters are kept.
  std::snprintf(field, N, "%s", text.c_str());
}

// A block text read back: the full original when the field had to cut it and the launcher left it
// as it was, so a long path is not saved shortened.
template <size_t N>
std::string get(const char (&field)[N], const std::string& original) {
  // With a field of 8 and an original of 10 characters, the block holds the first 7. If those 7
  // come back unchanged the 10-character original is returned; any edit returns the text as it
  // stands. strnlen keeps the read inside the field.
  const std::string text(field, strnlen(field, N));
  return original.size() >= N && text.size() == N - 1 && original.compare(0, text.size(), text) == 0 ? original
                                                                                                      : text;
}

// Only the exact pair matches: 32 by 18 is not taken as wide.
bool is_wide(int32_t num, int32_t den) { return num == 16 && den == 9; }

// The hotkey pad codes of the snapshot, in the launcher's slot order.
template <class Settings>
auto* hotkey_fields(Settings* us, int i) {
  // Being a template, this gives pointers to const for the const snapshot of the fill and writable
  // ones for the read-back. The caller keeps i within 0..3.
  decltype(&us->hotkeys_rewind_pad) const fields[] = {&us->hotkeys_rewind_pad, &us->hotkeys_save_state_menu_pad,
                                                      &us->hotkeys_fast_forward_pad, &us->hotkeys_fast_forward_toggle_pad};
  return fields[i];
}
// Must keep the same order as hotkey_fields, since the read-back sets value and flag with one
// index.
bool* hotkey_flags(TessivaneV4::UserSettings* us, int i) {
  bool* const flags[] = {&us->has_hotkeys_rewind_pad, &us->has_hotkeys_save_state_menu_pad,
                         &us->has_hotkeys_fast_forward_pad, &us->has_hotkeys_fast_forward_toggle_pad};
  return flags[i];
}

// The stand-in lobby's client, made by the first game information that offers online play.
PsxLobbyClient* s_lobby = nullptr;

}  // namespace

namespace TessivaneV4 {

// The match ignores case and outer blanks. A mouse or GunCon that is not allowed gives 0 and does
// not fall through to the gamepad case.
int launcher_source_from_device(const std::string& device, bool mouse_allowed, bool guncon_allowed) {
  const std::string t = trimmed_lower(device);
  if (t.empty() || t == "none") return 0;
  if (t == "mouse") return mouse_allowed ? 3 : 0;
  if (t == "guncon") return guncon_allowed ? 4 : 0;
  if (t == "keyboard") return 1;
  return 2;
}

std::string launcher_device_from_source(int source, const std::string& current, bool mouse_allowed,
                                        bool guncon_allowed) {
  if (source == 3 && mouse_allowed) return "mouse";
  if (source == 4 && guncon_allowed) return "guncon";
  if (source == 3 || source == 4 || source <= 0) {
    // A device that is not allowed shows as source 0, so a 0 coming back may only mean it could
    // not be shown. The stored "mouse" or "guncon" is then kept instead of becoming "none".
    const std::string t = trimmed_lower(current);
    if (!mouse_allowed && t == "mouse") return "mouse";
    if (!guncon_allowed && t == "guncon") return "guncon";
    return "none";
  }
  if (source == 1) return "keyboard";
  // With both devices disallowed, only a gamepad text gives 2 here. A pad name is therefore kept,
  // while "keyboard", "mouse", "none" or an empty text becomes "gamepad".
  return launcher_source_from_device(current, false, false) == 2 ? trim_copy(current) : "gamepad";
}

}  // namespace TessivaneV4

// Integer division, then the clamp: 1000 gives 3, 1920 gives 6 and is cut to 4, and 0 gives 1.
int32_t launcher_window_scale(int32_t width) {
  const int32_t scale = width / 320;
  return scale < 1 ? 1 : scale > 4 ? 4 : scale;
}

int32_t launcher_deadzone_percent(int32_t deadzone) {
  if (deadzone < 0) deadzone = 0;
  if (deadzone > 32767) deadzone = 32767;
  // Adding 16383, half the divisor, rounds to the nearest percent: 8000 gives 816383 / 32767 = 24.
  // The clamp above keeps the product well within 32 bits.
  return (deadzone * 100 + 16383) / 32767;
}

int32_t launcher_deadzone_from_percent(int32_t percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // Truncates, so 24 gives 7864. A stored 8000 thus comes back as 7864 after a trip through the
  // block, but 7864 shows as 24 again, so further trips change nothing.
  return percent * 32767 / 100;
}

int32_t launcher_view_mode(int32_t num, int32_t den) {
  // Cross-multiplying in 64 bits compares the ratio without division or overflow, so 42 by 18 also
  // counts as 21:9. The 16:9 test takes only the exact pair.
  if (int64_t(num) * 9 == int64_t(den) * 21) return 2;
  return is_wide(num, den) ? 1 : 0;
}

// Any value without a code of its own is shown as 1, on.
int32_t launcher_vsync_code(int32_t vsync) {
  switch (vsync) {
    case 0: return 2;
    case -1: return 3;
    case 2: return 4;
    default: return 1;
  }
}

bool launcher_vsync_from_code(int32_t code, int32_t* vsync) {
  static const int32_t kValues[] = {1, 0, -1, 2};
  // Indexed by code - 1, and the order must stay the inverse of launcher_vsync_code: code 3 gives
  // -1, which that function turns back into 3.
  if (code < 1 || code > 4) return false;
  *vsync = kValues[code - 1];
  return true;
}

// A card path the player has set wins; otherwise the default file in the card folder is shown. The
// read-back calls this again to learn what the block was filled with, so the result must depend
// only on the snapshot and the context.
std::string launcher_block_card_text(const TessivaneV4::UserSettings& us, const LauncherBlockContext& ctx, int index) {
  const bool set = index == 0 ? us.has_memcard_card1 : us.has_memcard_card2;
  if (set) return (index == 0 ? us.memcard_card1 : us.memcard_card2).string();
  return (fs::path(ctx.memcard_dir) / (index == 0 ? "card1.mcd" : "card2.mcd")).string();
}

void launcher_block_fill(const TessivaneV4::UserSettings& us, const LauncherBlockContext& ctx,
                         KeshLauncherCSettings* b) {
  // Fields not written below stay 0, and some lines rely on that: an unmatched language or online
  // display leaves index 0, and a generic pad leaves PadGuid empty.
  std::memset(b, 0, sizeof *b);
  const bool wide = is_wide(us.video_aspect_width, us.video_aspect_height);
  b->OutputMethod = 2;
  b->WindowScale = launcher_window_scale(us.video_window_width);
  b->Fullscreen = us.video_fullscreen;
  b->Widescreen = b->WidescreenCopy = wide ? 1 : 0;
  b->EnableAudio = 1;
  b->AudioFreq = 44100;
  b->Volume = us.audio_volume;
  const std::string& device = us.controller_device[0];
  // Both devices count as allowed here, so a stored mouse or GunCon shows as itself, and the
  // read-back accepts both as well.
  b->Source[0] = TessivaneV4::launcher_source_from_device(device, true, true);
  b->Deadzone[0] = launcher_deadzone_percent(us.controller_deadzone_player[0]);
  b->SkipLauncher = us.launcher_skip_launcher ? 1 : 0;
  b->PadMode[0] = us.controller_mode[0];
  b->DisplayAspect = launcher_view_mode(us.video_aspect_width, us.video_aspect_height);
  b->WindowWidth = us.video_window_width;
  const int32_t r = us.video_renderer;
  // Index 0 is kept only when the settings file named it, and 2 only when Vulkan is offered.
  // Everything else becomes 1: a snapshot with 0 that nobody named shows 1.
  b->RendererIndex = r == 1 || (r == 2 && ctx.vulkan_offered) || (r == 0 && ctx.renderer_named) ? r : 1;
  b->FrameInterpolation = us.video_frame_interpolation ? 1 : 0;
  b->InterpolationFps = us.video_frame_interpolation_fps;
  b->SkipFmv = us.video_auto_skip_fmv ? 1 : 0;
  b->TurboLoads = us.video_turbo_loads ? 1 : 0;
  for (size_t i = 0; i < ctx.language_codes.size(); ++i)
    if (ctx.language_codes[i] == us.localization_language) {
      b->Language = static_cast<int32_t>(i);
      break;
    }
  put(b->BiosPath, us.bios_path.string());
  put(b->Memcard1Path, launcher_block_card_text(us, ctx, 0));
  put(b->Memcard2Path, launcher_block_card_text(us, ctx, 1));
  // Off is written as -1, not 0; the read-back takes only values above 0 as on.
  b->Memcard1Enabled = us.memcard_enable1 ? 1 : -1;
  b->Memcard2Enabled = us.memcard_enable2 ? 1 : -1;
  if (us.has_netplay_player_name) put(b->NetplayName, us.netplay_player_name);
  // The choice is stored as its display text, so it is matched against the table; an unknown text
  // leaves index 0.
  if (const auto view = us.extra_settings.find("netplay.view"); view != us.extra_settings.end())
    for (int i = 0; i < 3; ++i)
      if (view->second == kLauncherNetplayDisplays[i]) b->NetplaySeat = i;
  const std::string lower = trimmed_lower(device);
  // Only a specific pad name goes into PadGuid. The generic words leave it empty, which tells the
  // read-back to keep the stored text.
  if (b->Source[0] == 2 && lower != "auto" && lower != "gamepad" && lower != "controller") put(b->PadGuid[0], device);
  b->Multitap = us.controller_multitap ? 1 : 0;
  b->MultitapAnalog = us.controller_multitap_analog ? 1 : 0;
  // The block holds tenths, so 2.5 becomes 25. Rounding keeps a product that falls just under a
  // whole number from losing a tenth.
  b->FastForward = static_cast<int32_t>(std::lround(us.hotkeys_fast_forward_speed * 10));
  for (int i = 0; i < 4; ++i) b->AssistPadBinds[i] = pad_hotkey_value(*hotkey_fields(&us, i), hotkey_default(i));
  b->VSync = launcher_vsync_code(us.video_vsync);
  b->SelectedDisc = ctx.selected_disc;
  b->PadSlot[0] = 0;
  b->RenderThread = us.video_render_thread ? 1 : 0;
  b->PresentThread = us.video_present_thread ? 1 : 0;
  b->FrameGeneration = us.video_frame_generation ? 1 : 0;
  b->FastForwardToggle = us.hotkeys_fast_forward_mode ? 1 : 0;
  b->RecordReplay = ctx.record_replay ? 1 : 0;
}

// Nearly every value is marked as set, even if the player did not touch it. The old paths in the
// snapshot must be read before they are replaced, because they are what tells a cut text from an
// edited one.
void launcher_block_read_back(const KeshLauncherCSettings& b, const LauncherBlockContext& ctx,
                              TessivaneV4::UserSettings* us, LauncherBlockBack* back) {
  back->record_replay = b.RecordReplay > 0;
  back->frame_blend = b.FrameBlend != 0;
  us->netplay_player_name = std::string(b.NetplayName, strnlen(b.NetplayName, sizeof b.NetplayName));
  us->has_netplay_player_name = true;
  // An index outside the table falls back to 0, so the table is never read out of bounds.
  us->extra_settings["netplay.view"] = kLauncherNetplayDisplays[b.NetplaySeat >= 0 && b.NetplaySeat < 3 ? b.NetplaySeat : 0];

  us->video_fullscreen = b.Fullscreen, us->has_video_fullscreen = true;
  us->launcher_skip_launcher = b.SkipLauncher != 0, us->has_launcher_skip_launcher = true;
  static const int32_t kViews[][2] = {{4, 3}, {16, 9}, {21, 9}};
  // Only views 1 and 2 are taken as they are; anything else, such as an aspect the launcher has no
  // view for, is stored as 4:3.
  const int view = b.DisplayAspect == 1 || b.DisplayAspect == 2 ? b.DisplayAspect : 0;
  us->video_aspect_width = kViews[view][0], us->video_aspect_height = kViews[view][1];
  us->has_video_aspect_ratio = true;

  // Player 1's input source and device.
  std::string& device = us->controller_device[0];
  // Source 0 stores "none", as both devices are allowed here. A gamepad, and any source not
  // listed, goes to the default case.
  switch (b.Source[0]) {
    case 0: device = TessivaneV4::launcher_device_from_source(0, device, true, true); break;
    case 1: device = "keyboard"; break;
    case 3: device = "mouse"; break;
    case 4: device = "guncon"; break;
    default: {
      // The slot is used only for source 2; an unlisted source gives device id 0.
      back->p1_device_id = b.Source[0] == 2 ? b.PadSlot[0] : 0;
      const std::string name(b.PadGuid[0], strnlen(b.PadGuid[0], sizeof b.PadGuid[0]));
      // A name from the launcher wins. Without one, a stored gamepad text such as "auto" stays,
      // and a text that means no gamepad becomes "gamepad".
      if (!name.empty())
        device = name;
      else if (TessivaneV4::launcher_source_from_device(device, false, false) < 2)
        device = "gamepad";
    }
  }
  us->has_controller_device[0] = true;
  // The launcher lists Auto and NeGcon for a PS1 pad, so a digital pad (set in the file or by the
  // in-game menu) comes back as Auto without the player choosing it: the digital choice is kept.
  const int32_t shown = b.PadMode[0] == 1 && us->controller_mode[0] == 2 ? 2 : b.PadMode[0];
  us->controller_mode[0] = ctx.mode_override >= 0 ? ctx.mode_override : ctx.mode_locked ? ctx.locked_mode : shown;
  us->has_controller_mode[0] = true;
  // The player's own deadzone and the common one are set together, so they agree after the
  // launcher closes.
  us->controller_deadzone_player[0] = us->controller_deadzone = launcher_deadzone_from_percent(b.Deadzone[0]);
  us->has_controller_deadzone_player[0] = us->has_controller_deadzone = true;

  us->video_window_width = b.WindowWidth, us->has_video_window_width = true;
  us->video_renderer = b.RendererIndex, us->has_video_renderer = true;
  us->video_render_thread = b.RenderThread != 0, us->has_video_render_thread = true;
  us->video_present_thread = b.PresentThread != 0, us->has_video_present_thread = true;
  us->video_frame_generation = b.FrameGeneration != 0, us->has_video_frame_generation = true;
  // An unknown code leaves both the stored mode and its flag as they were.
  if (int32_t vsync = 0; launcher_vsync_from_code(b.VSync, &vsync)) us->video_vsync = vsync, us->has_video_vsync = true;
  us->video_frame_interpolation = b.FrameInterpolation != 0, us->has_video_frame_interpolation = true;
  us->video_frame_interpolation_fps = b.InterpolationFps, us->has_video_frame_interpolation_fps = true;
  for (int i = 0; i < 4; ++i) {
    *hotkey_fields(us, i) = static_cast<uint32_t>(pad_hotkey_value(b.AssistPadBinds[i], hotkey_default(i)));
    *hotkey_flags(us, i) = true;
  }
  // Undoes the scaling of the fill: 25 tenths become 2.5.
  const double speed = b.FastForward / 10.0;
  us->hotkeys_fast_forward_speed = std::isfinite(speed) ? psx_fast_forward_preference(speed) : 4.0;
  us->has_hotkeys_fast_forward_speed = true;
  us->hotkeys_fast_forward_mode = b.FastForwardToggle != 0, us->has_hotkeys_fast_forward_mode = true;
  // The movie and loading switches are carried, never saved.
  us->video_auto_skip_fmv = b.SkipFmv != 0, us->has_video_auto_skip_fmv = false;
  us->video_turbo_loads = b.TurboLoads != 0, us->has_video_turbo_loads = false;
  us->audio_volume = b.Volume, us->has_audio_volume = true;

  // Compared with the old snapshot path, so this must come before bios_path changes.
  const std::string bios = get(b.BiosPath, us->bios_path.string());
  // Without a BIOS choice, or with an empty text, the stored path is cleared and unmarked.
  if (ctx.bios_choice && !bios.empty()) {
    const fs::path p = resolve_bios_path(bios.c_str(), ctx.argv0);
    std::error_code ec;
    if (!p.empty() && fs::exists(p, ec)) {
      us->bios_path = launcher_canonical_path(p);
    } else {
      // A path that does not resolve to an existing file is kept as typed, not dropped.
      us->bios_path = bios;
    }
    us->has_bios_path = true;
  } else {
    us->bios_path.clear();
    us->has_bios_path = false;
  }
  us->memcard_enable1 = b.Memcard1Enabled > 0, us->has_memcard_enable1 = true;
  us->memcard_enable2 = b.Memcard2Enabled > 0, us->has_memcard_enable2 = true;
  us->controller_multitap = b.Multitap != 0, us->has_controller_multitap = true;
  us->controller_multitap_analog = ctx.force_digital ? false : b.MultitapAnalog != 0;
  us->has_controller_multitap_analog = true;
  // Both texts are read before either card path is written. An untouched default comes back as its
  // full path and is then marked as set, so it no longer follows the context's card folder.
  const std::string card1 = get(b.Memcard1Path, launcher_block_card_text(*us, ctx, 0));
  const std::string card2 = get(b.Memcard2Path, launcher_block_card_text(*us, ctx, 1));
  if (!card1.empty()) us->memcard_card1 = card1, us->has_memcard_card1 = true;
  if (!card2.empty()) us->memcard_card2 = card2, us->has_memcard_card2 = true;
  // An index outside the list, or an empty list, leaves the stored language alone.
  if (b.Language >= 0 && static_cast<size_t>(b.Language) < ctx.language_codes.size()) {
    us->localization_language = ctx.language_codes[static_cast<size_t>(b.Language)];
    us->has_localization_language = true;
  }
}

// Tries each subfolder with each file name before moving to the parent, so the nearest folder
// wins, and within a folder the first subfolder in list order.
fs::path launcher_retail_bios_search(const fs::path& start) {
  const bool registry = psx_bios_registry_at(0) != nullptr;
  std::error_code ec;
  for (fs::path folder = start; !folder.empty();) {
    for (const std::string& sub : psx_retail_bios_search_subfolders())
      for (const std::string& name : psx_retail_bios_file_names()) {
        const fs::path p = (folder / sub / name).lexically_normal();
        // With the error code passed in, a folder that cannot be read counts as no match instead
        // of throwing.
        if (!fs::is_regular_file(p, ec)) continue;
        uint32_t crc = 0;
        uint64_t size = 0;
        // Called even when no back-end is registered, since the size and CRC tested below come
        // from it.
        const PsxBiosBackend* b = bios_backend_for_file(p, &crc, &size);
        // With back-ends present, a file that only a bundled one runs is passed over and the
        // search goes on.
        const bool accepted =
            registry ? b && !b->identity->bundled : size == kExpectedBiosSize && crc == kExpectedBiosCrc;
        if (!accepted) continue;
        return launcher_canonical_path(p);
      }
    const fs::path parent = folder.parent_path();
    // A root folder is its own parent, so this ends the climb for an absolute start. A relative
    // start ends when its parent becomes empty.
    if (parent == folder) break;
    folder = parent;
  }
  return {};
}

std::string launcher_region_label(const std::string& region, const std::string& id) {
  if (!region.empty()) return region;
  // Three characters are enough because "LSP" is the shortest prefix tested; the others need four.
  // "slus-00001" is cut to "slus", raised to "SLUS" and gives "(USA)".
  if (id.size() < 3) return "";
  std::string prefix = id.substr(0, 4);
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto starts = [&](const char* p) { return prefix.compare(0, std::strlen(p), p) == 0; };
  if (starts("SCUS") || starts("SLUS") || starts("LSP")) return "(USA)";
  if (starts("SCES") || starts("SLES")) return "(Europe)";
  if (starts("SCPS") || starts("SLPS") || starts("SLPM")) return "(Japan)";
  return "";
}

int ae_memcard_inspect(const char* path, KeshLauncherCMemcard* out) {
  MemcardSummary summary{};
  // Each failure returns before the record is written, so on 0 it keeps its old content.
  if (!path || !*path || !out || memcard_summary_path(path, &summary) != 0) return 0;
  out->formatted = summary.valid_image;
  out->used_blocks = summary.used_blocks;
  // The size is that of the destination, so the summary's in_use array must be at least as large
  // and laid out alike.
  std::memcpy(out->block_used, summary.in_use, sizeof out->block_used);
  return 1;
}

// Must run after launcher_game_info_fill, which clears the record and sets the usual labels. The
// note is static because the record keeps a pointer to it, and a later call with another name
// replaces the text.
void launcher_renderer_advice(const std::string& software_gl, KeshLauncherCGameInfo* info) {
  static const char* const kLabels[] = {"Software (Recommended)", "OpenGL", "Vulkan"};
  static std::string s_note;
  if (software_gl.empty()) return;
  info->renderer_labels = kLabels;
  s_note = "OpenGL is drawn by the CPU here (" + software_gl + "): the Software renderer keeps full speed.";
  info->renderer_note = s_note.c_str();
}

void launcher_game_info_fill(const LauncherGameInfoInputs& in, LauncherGameInfoStore* store,
                             KeshLauncherCGameInfo* info) {
  static const char* const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
  static const char* const kShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
  static const int32_t kKeyDefaults[16] = {};
  // Static because the record points to it after the function returns; each fill that uses it
  // writes it anew.
  static int32_t pad_defaults[16];
  // The order matters: clear, then the console profile, then this title's values, so that the
  // lines below override the profile.
  std::memset(info, 0, sizeof *info);
  launcher_profile_apply(info);
  info->profile_flag = 0;
  info->hides_frame_generation = 0;
  store->title = in.name;
  store->region = launcher_region_label(in.region, in.id);
  info->title = store->title.empty() ? nullptr : store->title.c_str();
  info->region = store->region.empty() ? nullptr : store->region.c_str();
  info->max_players = in.players;
  // These paths, like the language labels and disc names below, are pointers into the inputs, not
  // copies. The inputs must therefore live as long as the store.
  info->config_path = in.config_ini.empty() ? nullptr : in.config_ini.c_str();
  info->keybinds_path = in.keybinds_ini.empty() ? nullptr : in.keybinds_ini.c_str();
  info->input_device_locked = in.lock_device ? 1 : 0;
  info->view_modes = 7;
  info->aspect_note = in.wide_profile ? nullptr : "This game has no widescreen profile: the picture stays 4:3.";
  info->data_folder_note = g_data_folder_problem.empty() ? nullptr : g_data_folder_problem.c_str();
  info->offers_internal_resolution = 0;
  info->offers_frame_interpolation = g_offer_frame_interpolation ? 1 : 0;
  store->languages.clear();
  for (const std::string& label : in.language_labels) store->languages.push_back(label.c_str());
  // Taken only after the list is complete, because push_back can move the vector's storage.
  info->languages = store->languages.empty() ? nullptr : store->languages.data();
  info->language_count = static_cast<int32_t>(store->languages.size());
  info->verify_disc = ae_disc_verify;
  info->inspect_memcard = ae_memcard_inspect;
  info->renderer_labels = kRendererLabels;
  info->renderer_count = in.vulkan_offered ? 3 : 2;
  info->offers_vsync = 1;
  info->offers_frame_blend = 1;
  info->offers_host_shortcuts = 1;
  info->host_shortcut_labels = kShortcutLabels;
  info->host_shortcut_count = 4;
  // The pad defaults: the direct shortcut's button, else the Select chords.
  if (g_title_direct_shortcut >= 0 || !g_title_select_shortcuts) {
    for (int i = 0; i < 16; ++i) pad_defaults[i] = i < 4 ? hotkey_default(i) : 0;
    info->host_shortcut_key_defaults = kKeyDefaults;
    info->host_shortcut_pad_defaults = pad_defaults;
  }
  info->fast_forward_min = 10;
  info->fast_forward_max = 50;
  info->assist_rate = 10;
  store->discs.clear();
  if (in.discs.size() > 1)
    for (size_t i = 0; i < in.discs.size(); ++i)
      store->discs.push_back({static_cast<int32_t>(i + 1), nullptr, in.discs[i].c_str()});
  info->discs = store->discs.empty() ? nullptr : store->discs.data();
  info->disc_count = static_cast<int32_t>(store->discs.size());
  const char* icon = psx_window_icon_path(in.argv0);
  // Copied into the store with null turned into empty, so the record's pointer does not depend on
  // the string the call returned.
  store->icon = icon ? icon : "";
  info->icon_path = store->icon.empty() ? nullptr : store->icon.c_str();
  info->offers_render_pipeline = g_offer_render_pipeline ? 1 : 0;
  info->credits_text = kLauncherCredits;
  // Cover pictures the player keeps under the data folder come before the program's own.
  std::error_code ec;
  const fs::path artwork = user_dir_from_argv(in.argv0) / "artwork";
  store->artwork = fs::is_directory(artwork, ec) ? artwork.string() : "";
  info->artwork_dir = store->artwork.empty() ? nullptr : store->artwork.c_str();
  // Written plus one: shortcut 0 becomes 1, which sets it apart from a field left at zero.
  if (g_title_direct_shortcut >= 0) info->direct_shortcut = g_title_direct_shortcut + 1;
  info->quick_controls = g_launcher_quick_controls ? 1 : 0;
  info->offers_vrr = 1;
  info->memcard_slots = 2;
  info->card_service = psx_card_service_table();
  info->offers_guncon = 1;
  info->mod_provider = launcher_mod_provider(TessivaneV4::mod_runtime_launcher_provider());
  // The cast only fits the field's type; the launcher has to call it as a function taking one int.
  info->netplay_context_changed = reinterpret_cast<KeshLauncherCFn>(&launcher_netplay_context_changed);
  // Each fill starts offline: the mod runtime's context and the availability flag are reset, and
  // the flag is raised again below only if a lobby client exists.
  TessivaneV4::mod_runtime_set_launcher_netplay_context(false);
  g_lnch_netplay_available = false;
  // Online play is offered only against the stand-in lobby server that PSX_LOBBY_STANDIN names
  // ("host:port"); the client lives for the run, as the table it fills must.
  const char* standin = psx_env_string("PSX_LOBBY_STANDIN", "");
  // Made once and then reused by later fills, even if the variable has changed. A failed creation
  // leaves it null, so the next fill tries again.
  if (!s_lobby && standin[0]) {
    s_lobby = psx_lobby_client_create(standin);
    if (!s_lobby) std::fprintf(stderr, "tessivane: PSX_LOBBY_STANDIN is not host:port: %s\n", standin);
  }
  if (s_lobby) {
    info->netplay_enabled = 1;
    info->netplay_callbacks = psx_lobby_client_table(s_lobby);
    info->netplay_seats = kLauncherNetplayDisplays;
    info->netplay_seat_count = 3;
    g_lnch_netplay_available = true;  // the disc check then takes the fingerprint the lobby compares
  }
}

// Call it after the record is filled, since filling clears these fields. The room text is kept in
// a static because the record points to it, while the reason is not copied and must stay alive in
// the caller.
void launcher_netplay_return(KeshLauncherCGameInfo* info, const char* reason) {
  static std::string s_lan_room;
  s_lan_room = s_lobby ? psx_lobby_client_lan_endpoint(s_lobby) : "";
  info->netplay_return_to_lobby = 1;
  info->netplay_return_reason = reason;
  info->netplay_return_lan_endpoint = s_lan_room.empty() ? nullptr : s_lan_room.c_str();
}

const char* const kLauncherCredits =
    "Tessivane: the native runtime and launcher of one PlayStation game, by the Tessivane project.\n\n"
    "HomeBIOS, the open BIOS it carries, and the demo disc are the project's own work.\n\n"
    "Built with SDL3, Dear ImGui, libchdr, zlib, Zstandard, libwebp, xxHash, stb_image, toml11, nlohmann/json, "
    "{fmt} and Vulkan, each under its own licence. Fonts: Lato and Noto Sans Symbols 2 (SIL Open Font "
    "License).\n\n"
    "PlayStation is a trademark of Sony Interactive Entertainment. This program is not made, endorsed or "
    "supported by Sony. Play only games and BIOS images you own.";

// The position is the block's NetplaySeat value and the text is what gets saved under
// "netplay.view". Changing a text makes saved choices of it fall back to the first entry.
const char* const kLauncherNetplayDisplays[3] = {"4:3", "16:9", "21:9"};

fs::path launcher_canonical_path(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist, so a missing file alone does
  // not lead to the fallback.
  fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) canonical = TessivaneV4::host_absolute(path, ec);
  return canonical;
}

KeshLauncherCModProvider* launcher_mod_provider(KeshLauncherCModProvider* runtime) {
  if (!runtime) return nullptr;
  // One empty slot among these is enough to hand back the runtime's own table, without the player
  // settings.
  for (const int slot : {14, 15, 16, 18, 19})
    if (!runtime->slots[slot]) return runtime;
  return player_settings_provider(runtime);
}

void launcher_setup_offers(KeshLauncherCGameInfo* info, const char* argv0, bool sdl_started) {
  // Has to come first, since it may install the rebuild job that the next line looks for.
  psx_game_codegen_setup_apply(info);
  const bool rebuild_job = info->rebuild_game != nullptr;
  // With a rebuild job the offer depends on SDL having started; without one it is made only when
  // no BIOS back-end is registered.
  g_lnch_can_regen = rebuild_job ? sdl_started : psx_bios_registry_at(0) == nullptr;
  const bool modules = psx_bios_module_supported(exe_dir_from_argv(argv0).c_str()) != 0;
  info->uses_bios = psx_bios_has_selectable() || g_lnch_can_regen || modules ? 1 : 0;
  // A rebuild job takes precedence: the prepare job below is installed only without one, and only
  // where modules can be built.
  if (!modules || rebuild_job) return;
  info->bios_prepare = reinterpret_cast<KeshLauncherCFn>(&ae_bios_prepare);
  info->bios_prepare_title = "Prepare this BIOS";
  info->bios_prepare_note =
      "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this machine, "
      "once (about a minute); no disc or rebuild is needed. Or use HomeBIOS to play now.";
  info->bios_prepare_button = "Prepare BIOS";
  info->bios_prepare_busy_text = "Compiling your BIOS for this build…";
  info->bios_prepare_done_text = "BIOS ready — continue to the launcher.";
}
