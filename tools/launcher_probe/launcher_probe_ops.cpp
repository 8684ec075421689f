#include "launcher_probe_ops.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_sidecars.h"

namespace {

using json = nlohmann::json;

// How an operation takes its arguments.
enum ProbeArgs { kNone, kInt, kText, kIntText };

struct ProbeEntry {
  const char* name;
  ProbeArgs args;
  void (*none)(LauncherModel*);
  void (*with_int)(LauncherModel*, int);
  void (*with_text)(LauncherModel*, const char*);
  void (*with_int_text)(LauncherModel*, int, const char*);
  const char* help;
};

#define OP0(name, fn, help) {name, kNone, fn, nullptr, nullptr, nullptr, help}
#define OPI(name, fn, help) {name, kInt, nullptr, fn, nullptr, nullptr, help}
#define OPT(name, fn, help) {name, kText, nullptr, nullptr, fn, nullptr, help}
#define OPIT(name, fn, help) {name, kIntText, nullptr, nullptr, nullptr, fn, help}

void probe_autofill(LauncherModel* m) { launcher_model_autofill_sibling_discs(m); }
void probe_commit(LauncherModel* m) { launcher_model_commit(m, nullptr); }
void probe_note_reveal(LauncherModel* m) { launcher_model_disc_note_reveal(m); }
void probe_launch_due(LauncherModel* m) { launcher_model_launch_due(m); }
void probe_launch_finish(LauncherModel* m, int ok) { launcher_model_launch_finish(m, ok ? 1 : 0); }
void probe_new_memcard(LauncherModel* m, int slot, const char* path) { launcher_model_new_memcard(m, slot, path); }
void probe_set_memcard(LauncherModel* m, int slot, const char* path) {
  launcher_model_set_memcard_path(m, slot, path);
}
void probe_wait(LauncherModel*) {}  // handled by probe_run: it polls and prints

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
};

const ProbeEntry* probe_find(const std::string& name) {
  for (const ProbeEntry& e : kOps)
    if (name == e.name) return &e;
  return nullptr;
}

size_t probe_arg_count(ProbeArgs a) { return a == kNone ? 0 : a == kIntText ? 2 : 1; }

std::vector<std::string> probe_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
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

bool probe_int(const std::string& text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

bool probe_parse_script(const std::string& script, std::vector<ProbeOp>* ops, std::string* error) {
  size_t start = 0;
  while (start <= script.size()) {
    size_t end = script.find(';', start);
    if (end == std::string::npos) end = script.size();
    std::string text = script.substr(start, end - start);
    start = end + 1;
    const std::vector<std::string> words = probe_words(text);
    if (words.empty()) continue;
    const ProbeEntry* e = probe_find(words[0]);
    if (!e) {
      *error = "unknown operation " + words[0];
      return false;
    }
    if (words.size() - 1 != probe_arg_count(e->args)) {
      *error = words[0] + " takes " + std::to_string(probe_arg_count(e->args)) + " argument(s)";
      return false;
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(text.begin());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    ops->push_back({text, words[0], {words.begin() + 1, words.end()}});
  }
  return true;
}

// The frame loop's part while a job runs: start a prepared import, poll, and show each new status
// and error.
void probe_wait_job(LauncherModel* m, const std::function<void(const json&)>& emit) {
  std::string status = m->job_status, error = m->job_error;
  while (m->job_busy) {
    launcher_model_start_pending_mod_import(m);
    launcher_model_poll_prepare_disc(m);
    if (status != m->job_status || error != m->job_error) {
      status = m->job_status;
      error = m->job_error;
      emit(json{{"op", "wait"}, {"job_status", status}, {"job_error", error}, {"job_progress", m->job_progress}});
    }
    const timespec frame = {0, 16 * 1000 * 1000};
    nanosleep(&frame, nullptr);
  }
}

bool probe_run(LauncherModel* m, const ProbeOp& op, std::string* error,
               const std::function<void(const json&)>& emit) {
  if (op.name == "wait") {
    probe_wait_job(m, emit);
    return true;
  }
  const ProbeEntry* e = probe_find(op.name);
  if (!e) {
    *error = "unknown operation";
    return false;
  }
  int n = 0;
  if ((e->args == kInt || e->args == kIntText) && !probe_int(op.args[0], &n)) {
    *error = "not a number: " + op.args[0];
    return false;
  }
  switch (e->args) {
    case kNone: e->none(m); break;
    case kInt: e->with_int(m, n); break;
    case kText: e->with_text(m, op.args[0].c_str()); break;
    case kIntText: e->with_int_text(m, n, op.args[1].c_str()); break;
  }
  return true;
}

json probe_state(LauncherModel* m) {
  json s;
  char note[256], text[1200];
  int show = 0;
  s["disc_verdict"] = m->disc_verdict;
  s["disc_serial"] = m->disc_serial;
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
  json cards = json::array();
  for (int slot = 0; slot < 2; ++slot)
    cards.push_back({{"path", slot == 0 ? m->settings.Memcard1Path : m->settings.Memcard2Path},
                     {"inserted", slot == 0 ? m->settings.Memcard1Enabled : m->settings.Memcard2Enabled},
                     {"formatted", m->memcard_formatted[slot]},
                     {"fresh", m->memcard_fresh[slot]},
                     {"blocks_used", launcher_model_memcard_blocks_used(m, slot)}});
  s["memcards"] = cards;
  return s;
}

std::string probe_ops_help() {
  std::string text;
  for (const ProbeEntry& e : kOps) text += std::string("  ") + e.name + " " + e.help + "\n";
  return text;
}
