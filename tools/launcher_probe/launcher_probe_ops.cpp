/*
 * Turns the probe's script text into operations, runs them on a launcher model and describes the
 * model as JSON. One table, kOps, drives all of it: the parser takes names and argument counts
 * from it, the runner takes the function to call, and the help text lists it. Operations with
 * simple arguments call the model directly, while the others go through small functions that
 * convert words first. A script must be parsed before it is run, because the runner indexes
 * arguments without checking their number. Some operations leave a result in file-level variables,
 * which the next state report prints and clears.
 */
#include "launcher_probe_ops.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "launcher/codegen_front_door.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_icon.h"
#include "launcher/launcher_input_seats.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_sidecars.h"

namespace {

using json = nlohmann::json;

// How an operation takes its arguments.
enum ProbeArgs { kNone, kInt, kText, kIntText, kWords };

using Words = std::vector<std::string>;
// An operation on the words after its name; false with `error` for an argument it cannot use.
using WordsFn = bool (*)(LauncherModel*, const Words&, std::string* error);

// Just one of the five function pointers is set, and args says which one and how the words are
// converted for it. The last two members have defaults so that the macros for the simpler kinds
// can leave them out.
struct ProbeEntry {
  const char* name;
  ProbeArgs args;
  void (*none)(LauncherModel*);
  void (*with_int)(LauncherModel*, int);
  void (*with_text)(LauncherModel*, const char*);
  void (*with_int_text)(LauncherModel*, int, const char*);
  const char* help;
  WordsFn with_words = nullptr;
  size_t word_count = 0;
};

// These initialisers are positional: they must follow the member order of ProbeEntry, with the
// null pointers in the places of the unused kinds.
#define OP0(name, fn, help) {name, kNone, fn, nullptr, nullptr, nullptr, help}
#define OPI(name, fn, help) {name, kInt, nullptr, fn, nullptr, nullptr, help}
#define OPT(name, fn, help) {name, kText, nullptr, nullptr, fn, nullptr, help}
#define OPIT(name, fn, help) {name, kIntText, nullptr, nullptr, nullptr, fn, help}
#define OPW(name, count, fn, help) {name, kWords, nullptr, nullptr, nullptr, nullptr, help, fn, count}

// Base 0 lets a script write decimal, hexadecimal or octal: "16" and "0x10" both give 16, while
// "010" gives 8. The whole word must be used up, so "12a" is refused, and the empty check is
// needed because strtol accepts an empty string without moving end.
bool word_int(const std::string& text, int* out, std::string* error) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end) {
    *error = "not a number: " + text;
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// A PS1 button by its keybinds.ini name ("cross") or its row number.
bool word_button(const std::string& text, int* out, std::string* error) {
  // Names are tried first, and a word that matches none is read as a number. An unknown name
  // therefore fails with the "not a number" message.
  for (int b = 0; b < kPsxKbButtons; ++b)
    if (text == kPsxKbKeyName[b]) return *out = b, true;
  return word_int(text, out, error);
}

// A key as keybinds.ini names it ("X", "Left Shift", "Mouse2", "None").
bool word_key(const std::string& text, int* out, std::string* error) {
  *out = psx_kb_name_to_code(text.c_str());
  // Code 0 stands both for no key and for a name that was not recognised, so the text itself has
  // to tell the two apart.
  if (*out == 0 && text != "None" && text != "none") {
    *error = "unknown key " + text;
    return false;
  }
  return true;
}

// Slot 0 is the main binding and slot 1 the second one. All three words are converted before the
// model is touched, so a bad word leaves the bindings as they were.
bool op_set_key_slot(LauncherModel* m, const Words& w, int slot, std::string* error) {
  int player = 0, button = 0, key = 0;
  if (!word_int(w[0], &player, error) || !word_button(w[1], &button, error) || !word_key(w[2], &key, error)) return false;
  launcher_binds_set_button_slot(m, player, button, slot, key);
  return true;
}
bool op_set_key(LauncherModel* m, const Words& w, std::string* e) { return op_set_key_slot(m, w, 0, e); }
bool op_set_key_alt(LauncherModel* m, const Words& w, std::string* e) { return op_set_key_slot(m, w, 1, e); }

// A gamepad source as input.ini names it: a button ("a", "dpup"), an axis half ("leftx-") or "none".
bool op_set_pad(LauncherModel* m, const Words& w, std::string* error) {
  // The player number goes to the binding functions as written, unlike in op_set_source, which
  // subtracts one for the model.
  int player = 0, button = 0;
  if (!word_int(w[0], &player, error) || !word_button(w[1], &button, error)) return false;
  std::string src = w[2];
  // The three values describe the source together: type 0 is none, 1 is a button with its SDL
  // code, and 2 is an axis whose direction is -1 or 1. The zeros set here are already the right
  // answer for "none".
  int type = 0, code = 0, direction = 0;
  if (src != "none") {
    // The last character separates axes from buttons. "leftx-" loses its sign, is looked up as
    // "leftx" and becomes type 2 with direction -1, while "a" has no sign and becomes type 1. An
    // axis written without a sign is looked up as a button and refused. The empty test is there
    // because back() must not be called on an empty string, which a quoted "" can produce.
    const char last = src.empty() ? 0 : src.back();
    if (last == '+' || last == '-') {
      src.pop_back();
      const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(src.c_str());
      if (axis == SDL_GAMEPAD_AXIS_INVALID) return *error = "unknown axis " + src, false;
      type = 2, code = axis, direction = last == '-' ? -1 : 1;
    } else {
      const SDL_GamepadButton b = SDL_GetGamepadButtonFromString(src.c_str());
      if (b == SDL_GAMEPAD_BUTTON_INVALID) return *error = "unknown button " + src, false;
      type = 1, code = b;
    }
  }
  launcher_binds_set_pad_button(m, player, button, type, code, direction);
  return true;
}

// Scripts count players from 1 and this model call counts from 0, so player 1 becomes index 0. The
// two null pointers mean that no particular pad is named.
bool op_set_source(LauncherModel* m, const Words& w, std::string* error) {
  int player = 0, type = 0;
  if (!word_int(w[0], &player, error) || !word_int(w[1], &type, error)) return false;
  launcher_model_set_source(m, player - 1, type, 0, nullptr, nullptr);
  return true;
}

// The script gives GUID and then NAME, but the model call takes the name first, hence w[2] before
// w[1]. Source type 2 is the gamepad, as in the set_source help.
bool op_set_gamepad(LauncherModel* m, const Words& w, std::string* error) {
  int player = 0;
  if (!word_int(w[0], &player, error)) return false;
  launcher_model_set_source(m, player - 1, 2, 0, w[2].c_str(), w[1].c_str());
  // The sync runs with an empty list of connected pads, so the outcome does not depend on the
  // hardware of the machine. It follows set_source because it works from the newly chosen source,
  // and the refresh comes last so that the labels reflect both steps.
  launcher_binds_sync_psx_pad_sources(m, nullptr, 0);
  launcher_binds_refresh(m);
  return true;
}

// Shared body of the operations that take only a player number. The integer that fn returns is
// dropped, so the effect has to be read from the state line that follows.
bool op_player(LauncherModel* m, const Words& w, std::string* error, int (*fn)(LauncherModel*, int)) {
  int player = 0;
  if (!word_int(w[0], &player, error)) return false;
  fn(m, player);
  return true;
}
// Gives the reset call the int result that op_player's function pointer type demands.
int reset_player(LauncherModel* m, int p) {
  launcher_binds_reset_player(m, p);
  return 0;
}
bool op_reset_player(LauncherModel* m, const Words& w, std::string* e) { return op_player(m, w, e, reset_player); }
bool op_save_pad(LauncherModel* m, const Words& w, std::string* e) { return op_player(m, w, e, launcher_binds_save_psx_gamepad); }
bool op_delete_pad(LauncherModel* m, const Words& w, std::string* e) {
  return op_player(m, w, e, launcher_binds_delete_psx_gamepad);
}
// Does not go through op_player, because it needs the new name as a second word. A name with
// spaces must be quoted in the script.
bool op_rename_pad(LauncherModel* m, const Words& w, std::string* error) {
  int player = 0;
  if (!word_int(w[0], &player, error)) return false;
  launcher_binds_rename_psx_gamepad(m, player, w[1].c_str());
  return true;
}
// The null list with count 0 stands for no connected pads.
bool op_sync_pads(LauncherModel* m, const Words&, std::string*) {
  launcher_binds_sync_psx_pad_sources(m, nullptr, 0);
  return true;
}
bool op_prepare_launch(LauncherModel* m, const Words&, std::string*) {
  launcher_binds_prepare_psx_launch(m, nullptr, 0);
  return true;
}

// Keyboard-profile operations report their result code as "profile_result".
int s_profile_result = -1;
// Shared body of the five keyboard-profile operations: kinds 0 and 1 save, without and with
// overwriting, 2 loads, 3 renames and any other kind deletes.
bool op_kb_profile(LauncherModel* m, const Words& w, std::string* error, int kind) {
  int player = 0;
  // For kinds 0 to 2 the first word is a player. For rename and delete it is a profile name, which
  // must not be parsed as a number.
  if (kind <= 2 && !word_int(w[0], &player, error)) return false;
  switch (kind) {
    case 0: s_profile_result = launcher_binds_psx_kb_profile_save_as(m, player, w[1].c_str(), 0); break;
    case 1: s_profile_result = launcher_binds_psx_kb_profile_save_as(m, player, w[1].c_str(), 1); break;
    case 2: s_profile_result = launcher_binds_psx_kb_profile_load(m, player, w[1].c_str()); break;
    case 3: s_profile_result = launcher_binds_psx_kb_profile_rename(m, w[0].c_str(), w[1].c_str()); break;
    default: s_profile_result = launcher_binds_psx_kb_profile_delete(m, w[0].c_str()); break;
  }
  // A refusal by the profile code is not a script error: the operation still succeeds, the script
  // goes on and the code appears in the state line.
  return true;
}
bool op_kb_save(LauncherModel* m, const Words& w, std::string* e) { return op_kb_profile(m, w, e, 0); }
bool op_kb_save_over(LauncherModel* m, const Words& w, std::string* e) { return op_kb_profile(m, w, e, 1); }
bool op_kb_load(LauncherModel* m, const Words& w, std::string* e) { return op_kb_profile(m, w, e, 2); }
bool op_kb_rename(LauncherModel* m, const Words& w, std::string* e) { return op_kb_profile(m, w, e, 3); }
bool op_kb_delete(LauncherModel* m, const Words& w, std::string* e) { return op_kb_profile(m, w, e, 4); }

// A hotkey by its [KeyMap] name or number.
bool word_hotkey(const std::string& text, int* out, std::string* error) {
  // The bound must not exceed the length of kHotkeyKey. As with buttons, a word that matches no
  // name is tried as a number.
  for (int h = 0; h < 27; ++h)
    if (text == kHotkeyKey[h]) return *out = h, true;
  return word_int(text, out, error);
}

// The parser returns the key and stores its modifiers in mods. A returned 0 means the chord could
// not be read, so "None" is handled before the call and leaves both values at 0, which clears the
// slot. The spelling is exact here: "none" in lower case goes to the parser.
bool op_set_hotkey_slot(LauncherModel* m, const Words& w, std::string* error) {
  int h = 0, slot = 0, mods = 0;
  if (!word_hotkey(w[0], &h, error) || !word_int(w[1], &slot, error)) return false;
  const int key = w[2] == "None" ? 0 : launcher_binds_parse_hotkey(w[2].c_str(), &mods);
  if (key == 0 && w[2] != "None") return *error = "not a key chord: " + w[2], false;
  launcher_binds_set_hotkey_slot(m, h, slot, key, mods);
  return true;
}

// Hexadecimal is handy for the mask: 0x5 has bits 0 and 2 set and so resets hotkeys 0 and 2.
bool op_reset_hotkeys(LauncherModel* m, const Words& w, std::string* error) {
  int mask = 0;
  if (!word_int(w[0], &mask, error)) return false;
  launcher_binds_reset_hotkeys(m, static_cast<unsigned>(mask));
  return true;
}

// The key is named in the same way as for set_key, so "None" passes code 0.
bool op_set_assist_key(LauncherModel* m, const Words& w, std::string* error) {
  int slot = 0, key = 0;
  if (!word_int(w[0], &slot, error) || !word_key(w[1], &key, error)) return false;
  launcher_binds_set_assist_key(m, slot, key);
  return true;
}

// Asks for one player's labels in the next line.
int s_binds_player = 0;
// Nothing is printed here. The number is kept for probe_state, which main calls right after the
// operation, so the labels appear on this operation's own line. A player outside 1 to 8 is
// accepted but yields no "binds" field.
bool op_binds(LauncherModel* m, const Words& w, std::string* error) {
  (void)m;
  return word_int(w[0], &s_binds_player, error);
}

// The user-facing line of the last icon or cover operation, shown as "message".
std::string s_message;
// A separate flag rather than a test for empty text, so that an empty message is still reported
// and an old one is not repeated.
bool s_has_message = false;
// Both variables have to be set together. A second message before the next state line replaces the
// first.
void set_message(const std::string& text) {
  s_message = text;
  s_has_message = true;
}

// The desktop icon from a card's save, as the game panel makes it, into a folder.
bool op_icon(LauncherModel*, const Words& w, std::string*) {
  // Room for a 16 by 16 icon at 4 bytes a pixel, 1024 bytes in all.
  uint8_t px[16 * 16 * 4];
  // The call takes a list of serials and here it has one entry. The pointer refers into the
  // operation's words, which outlive the call.
  const char* serials[1] = {w[1].c_str()};
  // The export runs only when the icon could be read, so uninitialised pixels are never written
  // out.
  const bool ok = launcher_icon_from_memcard(w[0].c_str(), serials, 1, px, nullptr) &&
                  launcher_icon_export(w[2].c_str(), px, 16, 16, true);
  set_message(ok ? "Icon saved in the game folder: " + w[2] : "The icon could not be saved in the game folder.");
  // Returns true in both cases: a missing icon is a result to be shown, not a reason to stop the
  // script.
  return true;
}

// The cover fetch as the game panel starts it: the background job, polled until it ends.
bool op_cover(LauncherModel*, const Words& w, std::string*) {
  // The serial is borrowed from the operation's words. They stay alive while the job runs, because
  // this function does not return before the job has ended.
  const char* serials[1] = {w[0].c_str()};
  // When no job could be started there is nothing to poll, so the text for state 8 is shown at
  // once.
  if (!launcher_cover_job_start(serials, 1, w[1].c_str(), nullptr, nullptr)) {
    set_message(launcher_cover_state_text(8));
    return true;
  }
  // State 1 means that the job is still running, and any other value ends the loop and selects the
  // message. The 10 ms sleep keeps the wait from using a whole processor core.
  int state = 1;
  while ((state = launcher_cover_job_poll(nullptr)) == 1) {
    const timespec tick = {0, 10 * 1000 * 1000};
    nanosleep(&tick, nullptr);
  }
  launcher_cover_job_take_finished();
  set_message(launcher_cover_state_text(state));
  return true;
}
// Belongs before the "cover" operation in a script, since that one runs its whole fetch before the
// next operation starts.
bool op_cover_root(LauncherModel*, const Words& w, std::string*) {
  launcher_cover_set_base_url(w[0].c_str());
  return true;
}
// Like cover_root, this has to come before the fetch it is meant to influence.
bool op_cover_wait(LauncherModel*, const Words& w, std::string* error) {
  int checks = 0;
  if (!word_int(w[0], &checks, error)) return false;
  launcher_cover_set_wait_checks(checks);
  return true;
}

// The wrappers from here on give the launcher calls the exact signatures that the table's function
// pointers need, for instance by filling in the null second argument of the commit.
void probe_autofill(LauncherModel* m) { launcher_model_autofill_sibling_discs(m); }
void probe_commit(LauncherModel* m) { launcher_model_commit(m, nullptr); }
void probe_note_reveal(LauncherModel* m) { launcher_model_disc_note_reveal(m); }
void probe_launch_due(LauncherModel* m) { launcher_model_launch_due(m); }
// Any non-zero argument counts as success and is passed on as 1.
void probe_launch_finish(LauncherModel* m, int ok) { launcher_model_launch_finish(m, ok ? 1 : 0); }
void probe_new_memcard(LauncherModel* m, int slot, const char* path) { launcher_model_new_memcard(m, slot, path); }
void probe_set_memcard(LauncherModel* m, int slot, const char* path) {
  launcher_model_set_memcard_path(m, slot, path);
}
// The table entry is still needed, because the parser finds the name and its argument count there.
void probe_wait(LauncherModel*) {}  // handled by probe_run: it polls and prints
// What the program does after the window closed with the relaunch verdict (it does not return).
void probe_relaunch(LauncherModel* m) {
  // The new program's path is recorded only when setup has generated one and the path is not
  // empty. The flush comes before the last call because nothing after it runs, so this operation
  // prints no state line of its own.
  if (m->setup_generated && m->last_job_output[0]) launcher_set_relaunch_exe(m->last_job_output);
  std::fflush(nullptr);
  psx_game_codegen_relaunch_or_exit(m->rom_path);
}

// The order here is the order of the help text. Names must be unique, since the lookup returns the
// first match. The macro has to fit the function's signature, and for OPW the count must cover the
// highest word index the function reads: op_set_pad reads w[2], so it needs 3.
const ProbeEntry kOps[] = {
    OPT("set_rom", launcher_model_set_rom, "PATH: load a disc or ROM"),
    OPI("select_disc", launcher_model_select_disc, "N: select disc N (0-based)"),
    OPIT("set_disc_path", launcher_model_set_disc_path, "N PATH: the path located for disc N"),
    OP0("autofill", probe_autofill, ": derive the missing discs' names"),
    OPI("select_start", launcher_model_select_start, "N: select start-from entry N"),
    OP0("persist_sidecars", lm_persist_setup_sidecars, ": record the disc and BIOS choice"),
    OP0("commit", probe_commit, ": hand the settings back (records a verified cartridge ROM)"),
    OP0("note_reveal", probe_note_reveal, ": ask whether the disc note is revealed"),
    OPI("set_view", launcher_model_set_view, "N: switch the launcher view"),
    OP0("request_restore_defaults", launcher_model_request_restore_defaults, ""),
    OP0("cancel_restore_defaults", launcher_model_cancel_restore_defaults, ""),
    OP0("restore_defaults", launcher_model_restore_defaults, ""),
    OPI("set_scale", launcher_model_set_scale, "N"),
    OPI("set_fullscreen", launcher_model_set_fullscreen, "N"),
    OPI("set_run_ahead", launcher_model_set_run_ahead, "N"),
    OPI("volume_delta", launcher_model_volume_delta, "D"),
    OPI("set_vsync", launcher_model_set_vsync, "V"),
    OPI("set_scanline_strength", launcher_model_set_scanline_strength_pct, "P"),
    OPI("set_screen_kind", launcher_model_set_screen_kind, "N"),
    OPI("set_renderer", launcher_model_set_renderer, "N"),
    OPT("set_renderer_id", launcher_model_set_renderer_id, "ID"),
    OPI("set_internal_resolution", launcher_model_set_internal_resolution, "N"),
    OPT("set_shader_path", launcher_model_set_shader_path, "PATH"),
    OP0("clear_shader_path", launcher_model_clear_shader_path, ""),
    OP0("toggle_filter", launcher_model_toggle_filter, ""),
    OP0("toggle_affine_filter", launcher_model_toggle_affine_filter, ""),
    OP0("toggle_frame_blend", launcher_model_toggle_frame_blend, ""),
    OP0("toggle_record_replay", launcher_model_toggle_record_replay, ""),
    OP0("toggle_widescreen", launcher_model_toggle_widescreen, ""),
    OP0("toggle_adaptive_view", launcher_model_toggle_adaptive_view, ""),
    OP0("toggle_automatic_quality", launcher_model_toggle_automatic_quality, ""),
    OP0("toggle_scanlines", launcher_model_toggle_scanlines, ""),
    OP0("toggle_frame_interp", launcher_model_toggle_frame_interp, ""),
    OP0("toggle_spu_hq", launcher_model_toggle_spu_hq, ""),
    OP0("toggle_rewind_enabled", launcher_model_toggle_rewind_enabled, ""),
    OP0("toggle_vsync", launcher_model_toggle_vsync, ""),
    OP0("toggle_skip_fmv", launcher_model_toggle_skip_fmv, ""),
    OP0("toggle_turbo_loads", launcher_model_toggle_turbo_loads, ""),
    OP0("toggle_fullscreen", launcher_model_toggle_fullscreen, ""),
    OP0("toggle_texture_filter", launcher_model_toggle_texture_filter, ""),
    OP0("toggle_renderer", launcher_model_toggle_renderer, ""),
    OP0("cycle_scale", launcher_model_cycle_scale, ""),
    OP0("cycle_scaling_filter", launcher_model_cycle_scaling_filter, ""),
    OP0("cycle_freq", launcher_model_cycle_freq, ""),
    OP0("cycle_window_size", launcher_model_cycle_window_size, ""),
    OP0("cycle_supersampling", launcher_model_cycle_supersampling, ""),
    OP0("cycle_aa", launcher_model_cycle_aa, ""),
    OP0("cycle_fmv_filter", launcher_model_cycle_fmv_filter, ""),
    OP0("cycle_screen_kind", launcher_model_cycle_screen_kind, ""),
    OP0("cycle_interp_fps", launcher_model_cycle_interp_fps, ""),
    OP0("cycle_rewind_depth", launcher_model_cycle_rewind_depth, ""),
    OP0("cycle_rewind_interval", launcher_model_cycle_rewind_interval, ""),
    OP0("cycle_vsync", launcher_model_cycle_vsync, ""),
    OP0("cycle_fullscreen", launcher_model_cycle_fullscreen, ""),
    OP0("cycle_language", launcher_model_cycle_language, ""),
    OP0("cycle_deadzone", launcher_model_cycle_deadzone_pct, ""),
    OP0("cycle_display_layout", launcher_model_cycle_display_layout, ""),
    OP0("cycle_aspect", launcher_model_cycle_aspect, ""),
    OP0("cycle_view_mode", launcher_model_cycle_view_mode, ""),
    OPT("request_bios_path", launcher_model_request_bios_path, "PATH: the user's BIOS pick"),
    OPT("set_bios_path", launcher_model_set_bios_path, "PATH"),
    OP0("accept_bios", launcher_model_bios_confirm_accept, ": accept the BIOS confirmation"),
    OP0("cancel_bios", launcher_model_bios_confirm_cancel, ""),
    OP0("bios_play_prompt", launcher_model_bios_play_prompt, ""),
    OP0("bios_play_cancel", launcher_model_bios_play_cancel, ""),
    OP0("use_homebios", launcher_model_bios_play_use_homebios, ""),
    OP0("bios_play_generate", launcher_model_bios_play_generate, ""),
    OP0("bios_regen", launcher_model_setup_start_bios_regen, ""),
    OP0("begin_bios_prepare", launcher_model_begin_bios_prepare, ""),
    OPT("start_prepare_disc", launcher_model_start_prepare_disc, "PATH: Generate"),
    OP0("start_rebuild", launcher_model_start_rebuild, ""),
    OP0("ensure_toolchain", launcher_model_start_ensure_toolchain, ""),
    OP0("skip_toolchain_update", launcher_model_skip_toolchain_update, ""),
    OP0("request_pgo", launcher_model_request_pgo_optimize, ""),
    OP0("pgo_accept", launcher_model_pgo_confirm_accept, ""),
    OP0("pgo_cancel", launcher_model_pgo_confirm_cancel, ""),
    OP0("request_fmv_timing", launcher_model_request_fmv_timing_optimize, ""),
    OP0("fmv_timing_accept", launcher_model_fmv_timing_confirm_accept, ""),
    OP0("fmv_timing_cancel", launcher_model_fmv_timing_confirm_cancel, ""),
    OP0("finish_setup", launcher_model_finish_setup, ""),
    OP0("relaunch", probe_relaunch, ": after exit_request 3, record the choices and start the rebuilt program"),
    OP0("poll", launcher_model_poll_prepare_disc, ": one frame's job poll"),
    OP0("wait", probe_wait, ": poll until the job ends, printing each new status and error"),
    OP0("launch_request", launcher_model_launch_request, ""),
    OP0("launch_due", probe_launch_due, ""),
    OPI("launch_finish", probe_launch_finish, "OK"),
    OPIT("new_memcard", probe_new_memcard, "SLOT PATH: a blank card in slot 0 or 1"),
    OPIT("set_memcard_path", probe_set_memcard, "SLOT PATH"),
    OPI("toggle_memcard", launcher_model_toggle_memcard, "SLOT"),
    OP0("toggle_multitap", launcher_model_toggle_multitap, ""),
    OP0("toggle_multitap_analog", launcher_model_toggle_multitap_analog, ""),
    OPI("set_player_tab", launcher_model_set_player_tab, "N"),
    OPI("set_card_tab", launcher_model_set_card_tab, "N"),
    OPT("set_audio_device", launcher_model_set_audio_device, "NAME"),
    OPW("set_key", 3, op_set_key, "PLAYER BUTTON KEY: keyboard binding (button: cross, l1, ...; key: X, Mouse1, None)"),
    OPW("set_key_alt", 3, op_set_key_alt, "PLAYER BUTTON KEY: the second keyboard binding"),
    OPW("set_pad", 3, op_set_pad, "PLAYER BUTTON SOURCE: gamepad binding of the player's pad (a, dpup, leftx-, none)"),
    OPW("set_source", 2, op_set_source, "PLAYER TYPE: 0 none, 1 keyboard, 2 gamepad, 3 PS1 mouse, 4 GunCon"),
    OPW("set_gamepad", 3, op_set_gamepad, "PLAYER GUID NAME: the player plays the pad GUID (offline)"),
    OPW("reset_player", 1, op_reset_player, "PLAYER: the pad's mapping, or the keys without a pad"),
    OPW("sync_pads", 0, op_sync_pads, ": one frame's pad sync with no pad connected"),
    OPW("prepare_launch", 0, op_prepare_launch, ": save every gamepad player's pad"),
    OPW("save_pad", 1, op_save_pad, "PLAYER"),
    OPW("rename_pad", 2, op_rename_pad, "PLAYER NAME"),
    OPW("delete_pad", 1, op_delete_pad, "PLAYER"),
    OPW("kb_profile_save", 2, op_kb_save, "PLAYER NAME"),
    OPW("kb_profile_overwrite", 2, op_kb_save_over, "PLAYER NAME"),
    OPW("kb_profile_load", 2, op_kb_load, "PLAYER NAME"),
    OPW("kb_profile_rename", 2, op_kb_rename, "OLD NEW"),
    OPW("kb_profile_delete", 1, op_kb_delete, "NAME"),
    OPW("set_hotkey_slot", 3, op_set_hotkey_slot, "HOTKEY SLOT CHORD: HOTKEY a [KeyMap] name or 0-26; CHORD e.g. Ctrl+F or None"),
    OPW("reset_hotkeys", 1, op_reset_hotkeys, "MASK: bit i resets hotkey i"),
    OPW("set_assist_key", 2, op_set_assist_key, "SLOT KEY"),
    OPW("binds", 1, op_binds, "PLAYER: show the player's binding labels"),
    OPW("icon", 3, op_icon, "CARD SERIAL FOLDER: desktop icon files from the serial's save icon on the card"),
    OPW("cover", 2, op_cover, "SERIAL FILE: fetch the serial's cover into FILE (runs curl from PATH)"),
    OPW("cover_root", 1, op_cover_root, "URL: the cover collection's root for this run"),
    OPW("cover_wait", 1, op_cover_wait, "N: 50 ms checks before a curl run is killed (test hook)"),
};

// The returned pointer refers into the constant table and stays valid for the whole run. Null
// means that the name is unknown.
const ProbeEntry* probe_find(const std::string& name) {
  for (const ProbeEntry& e : kOps)
    if (name == e.name) return &e;
  return nullptr;
}

// How many words must follow the name: the stored count for word operations, two for a number with
// text, one for a single number or text, otherwise none.
size_t probe_arg_count(const ProbeEntry& e) {
  if (e.args == kWords) return e.word_count;
  return e.args == kNone ? 0 : e.args == kIntText ? 2 : 1;
}

// Splits on spaces and tabs outside double quotes, so set_rom "my disc.cue" gives two words, the
// second without its quotes. Quotes may also start inside a word: a"b c"d is the single word ab
// cd. There is no escape character, and a quote left open runs to the end of the text without an
// error.
std::vector<std::string> probe_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // `any` records that a word has begun, even with no characters yet. That is how "" becomes an
  // empty argument while repeated spaces produce nothing.
  bool quoted = false, any = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Follows the same number rules as word_int but leaves the message to the caller.
bool probe_int(const std::string& text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// Fills ops in script order and stops at the first bad operation, with the ones before it already
// added; the caller must not run them after a false result. Only names and argument counts are
// checked here, so a malformed number shows up when its operation runs.
bool probe_parse_script(const std::string& script, std::vector<ProbeOp>* ops, std::string* error) {
  size_t start = 0;
  // Equality is allowed so that the text after the last semicolon is handled too. For "poll;" of
  // length 5 the first pass takes 0 to 4 and sets start to 5, the second takes an empty piece and
  // sets start to 6, which ends the loop.
  while (start <= script.size()) {
    // The split happens before quotes are looked at, so an argument cannot contain a semicolon
    // even inside quotes.
    size_t end = script.find(';', start);
    if (end == std::string::npos) end = script.size();
    std::string text = script.substr(start, end - start);
    start = end + 1;
    const std::vector<std::string> words = probe_words(text);
    // Empty pieces are skipped, which makes the semicolon that main adds after each --do harmless.
    if (words.empty()) continue;
    const ProbeEntry* e = probe_find(words[0]);
    if (!e) {
      *error = "unknown operation " + words[0];
      return false;
    }
    // The name itself is not an argument: "set_pad 1 cross a" has four words and passes with 3.
    // The operations rely on this check when they index their words without testing the size.
    if (words.size() - 1 != probe_arg_count(*e)) {
      *error = words[0] + " takes " + std::to_string(probe_arg_count(*e)) + " argument(s)";
      return false;
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(text.begin());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // The text keeps its quotes and is used to label the output lines, while the stored arguments
    // have the quotes removed.
    ops->push_back({text, words[0], {words.begin() + 1, words.end()}});
  }
  return true;
}

// The frame loop's part while a job runs: start a prepared import, poll, and show each new status
// and error.
void probe_wait_job(LauncherModel* m, const std::function<void(const json&)>& emit) {
  // Starting from the current values means that a status already shown on the previous line is not
  // printed again. They are std::string copies, so the comparison below is by content.
  std::string status = m->job_status, error = m->job_error;
  // There is no time limit: the loop ends when the job clears job_busy. If no job is running, the
  // operation returns at once.
  while (m->job_busy) {
    launcher_model_start_pending_mod_import(m);
    launcher_model_poll_prepare_disc(m);
    // A change in either text prints one line with both. The progress value alone does not trigger
    // a line, which keeps the output short, and a status that comes and goes between two polls is
    // missed.
    if (status != m->job_status || error != m->job_error) {
      status = m->job_status;
      error = m->job_error;
      emit(json{{"op", "wait"}, {"job_status", status}, {"job_error", error}, {"job_progress", m->job_progress}});
    }
    // 16 ms is close to one frame at 60 Hz, so the job is polled about as often as a drawn
    // launcher would do it.
    const timespec frame = {0, 16 * 1000 * 1000};
    nanosleep(&frame, nullptr);
  }
}

// Returns false only for an unknown name or an unusable argument. The table's plain functions
// return nothing, so a request that the model turns down is visible only in the state line
// afterwards.
bool probe_run(LauncherModel* m, const ProbeOp& op, std::string* error,
               const std::function<void(const json&)>& emit) {
  // Handled ahead of the table because it prints while it runs and so needs emit, which the
  // table's signatures do not carry.
  if (op.name == "wait") {
    probe_wait_job(m, emit);
    return true;
  }
  // The parsed operation holds only the name, so the table entry is looked up again.
  const ProbeEntry* e = probe_find(op.name);
  if (!e) {
    *error = "unknown operation";
    return false;
  }
  // Word operations convert their own arguments and set their own error text.
  if (e->args == kWords) return e->with_words(m, op.args, error);
  int n = 0;
  // For both kinds the number is the first argument. It is checked before the switch, so a bad one
  // stops the operation before the model is called.
  if ((e->args == kInt || e->args == kIntText) && !probe_int(op.args[0], &n)) {
    *error = "not a number: " + op.args[0];
    return false;
  }
  switch (e->args) {
    case kNone: e->none(m); break;
    case kInt: e->with_int(m, n); break;
    case kText: e->with_text(m, op.args[0].c_str()); break;
    case kIntText: e->with_int_text(m, n, op.args[1].c_str()); break;
    // Cannot be reached, as word operations returned above; it is listed so that the switch names
    // each kind.
    case kWords: break;
  }
  return true;
}

// Builds the report from the model's present values. It also clears the pending profile result,
// binding request and message, so a second call without an operation in between would lack those
// fields.
json probe_state(LauncherModel* m) {
  json s;
  char note[256], text[1200];
  int show = 0;
  s["disc_verdict"] = m->disc_verdict;
  s["disc_serial"] = m->disc_serial;
  // The note's text and the flag saying whether to show it are reported as two fields.
  launcher_model_disc_note(m, note, sizeof note, &show);
  s["note"] = note;
  s["note_shown"] = show;
  launcher_model_rom_headline(m, text, sizeof text);
  s["headline"] = text;
  s["rom_path"] = m->rom_path;
  s["rom_size"] = m->rom_size_text;
  s["rom_verdict"] = m->rom_verdict;
  s["disc_selected"] = launcher_model_disc_selected(m);
  s["bios_status"] = m->bios_status;
  s["bios_ready"] = m->bios_ready;
  s["setup_wizard_open"] = m->setup_wizard_open;
  s["setup_wizard_step"] = m->setup_wizard_step;
  s["job_busy"] = m->job_busy;
  s["job_status"] = m->job_status;
  s["job_error"] = m->job_error;
  s["exit_request"] = m->exit_request;
  // The gates are asked from the model at this moment rather than read from stored members. Most
  // are yes-or-no answers, but discs_ready is a count.
  json gates;
  gates["rom_verified"] = launcher_model_rom_verified(m);
  gates["disc_serial_ok"] = launcher_model_disc_serial_ok(m);
  gates["disc_serial_refused"] = launcher_model_disc_serial_refused(m);
  gates["disc_refused_by_setup"] = launcher_model_disc_refused_by_setup(m);
  gates["discs_ready"] = launcher_model_discs_ready_count(m);
  gates["can_launch"] = launcher_model_can_launch(m);
  gates["can_finish_setup"] = launcher_model_can_finish_setup(m);
  gates["bios_blocks_play"] = launcher_model_bios_blocks_play(m);
  gates["bios_missing"] = launcher_model_bios_missing(m);
  gates["can_open_mods"] = launcher_model_can_open_mods(m);
  // A null pointer cannot be turned into a JSON string, so no blocker is reported as empty text
  // and the field keeps its type.
  const char* blocker = launcher_model_setup_bios_regen_blocker(m);
  gates["bios_regen_blocker"] = blocker ? blocker : "";
  s["gates"] = gates;
  s["bios_needs_prepare"] = m->bios_needs_prepare;
  s["bios_trial"] = m->bios_trial;
  s["bios_confirm_open"] = m->bios_confirm_open;
  s["bios_path"] = m->settings.BiosPath;
  s["job_title"] = m->job_title;
  s["launch_state"] = m->launch_state;
  s["visible_players"] = launcher_model_visible_player_count(m);
  // Both slots are listed whether or not a card is inserted. Slots count from 0, so slot 0 reads
  // the Memcard1 settings.
  json cards = json::array();
  for (int slot = 0; slot < 2; ++slot)
    cards.push_back({{"path", slot == 0 ? m->settings.Memcard1Path : m->settings.Memcard2Path},
                     {"inserted", slot == 0 ? m->settings.Memcard1Enabled : m->settings.Memcard2Enabled},
                     {"formatted", m->memcard_formatted[slot]},
                     {"fresh", m->memcard_fresh[slot]},
                     {"blocks_used", launcher_model_memcard_blocks_used(m, slot)}});
  s["memcards"] = cards;
  json players = json::array();
  // The limit of 8 keeps the index within the per-player settings whatever count the model
  // returns. With two visible players the list holds rows 0 and 1.
  for (int p = 0; p < launcher_model_visible_player_count(m) && p < 8; ++p)
    players.push_back({{"source", launcher_model_player_src_label(m, p)},
                       {"guid", m->settings.PadGuid[p]},
                       {"pad_slot", m->settings.PadSlot[p]},
                       {"deadzone", m->settings.Deadzone[p]}});
  s["players"] = players;
  json hotkeys = json::object();
  // Hotkeys without a chord are left out, so a missing name means unbound. Names come from the
  // table that word_hotkey searches, so they can be used again in a script.
  for (int h = 0; h < kLauncherHotkeyCount; ++h)
    if (m->hotkey_chords[h][0]) hotkeys[kHotkeyKey[h]] = m->hotkey_chords[h];
  s["hotkeys"] = hotkeys;
  json assist = json::array();
  // The four assist bindings are shown as raw key codes, not names.
  for (int i = 0; i < 4; ++i) assist.push_back(m->settings.AssistKeyBinds[i]);
  s["assist_keys"] = assist;
  // -1 means that no profile operation has run since the last line. Since 0 is a valid result, the
  // test is for 0 or more.
  if (s_profile_result >= 0) s["profile_result"] = s_profile_result;
  s_profile_result = -1;
  // The range test protects the label arrays, which count players from 0: a request for player 2
  // reads index 1.
  if (s_binds_player >= 1 && s_binds_player <= 8) {
    const int p = s_binds_player - 1;
    json rows = json::object();
    // Each button gets three labels in a fixed order: the key, the second key and the gamepad
    // source.
    for (int b = 0; b < kPsxKbButtons; ++b)
      rows[kPsxKbKeyName[b]] = {m->key_label[p][b], m->key_alt_label[p][b], m->pad_label[p][b]};
    s["binds"] = {{"player", s_binds_player}, {"rows", rows}};
  }
  // Cleared outside the range test, so a request that was out of range does not linger either.
  s_binds_player = 0;
  // The text itself is left in place; only the flag is cleared, and that is enough to stop it
  // being printed again.
  if (s_has_message) s["message"] = s_message;
  s_has_message = false;
  return s;
}

// Built from the table, so a new operation appears in the usage text without further work.
std::string probe_ops_help() {
  std::string text;
  for (const ProbeEntry& e : kOps) text += std::string("  ") + e.name + " " + e.help + "\n";
  return text;
}
