/*
 * Changes and describes the launcher's settings through functions that work on one LauncherModel.
 * Toggles, cycles and setters modify m->settings, while label functions turn the same fields into
 * display text; what may be chosen comes from m->game and, for some lists, from m->system_profile.
 * Cycles and labels have to agree on how they treat a stored value outside the known choices, or
 * the first click would seem to skip or repeat an entry. Labels built from numbers live in a
 * static buffer per function, so such a text lasts only until the next call of that function.
 * Functions that take a model accept null and then do nothing or return a neutral value.
 */
#include "launcher/launcher_settings_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"

namespace {

// Used when the system profile brings no names of its own. The fallback count of 4 in the two
// screen kind functions must match this list.
const char* const kScreenKindNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
// Shared by the cycle and the validity check; 0 stands for the display's own refresh rate.
const int32_t kInterpFpsTable[] = {0, 90, 120, 144, 165, 240};
// Indexed by DisplayAspect. Entry 1 is offered by bit value 2 of view_modes and entry 2 by bit
// value 4.
const char* const kAspectLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};
const int32_t kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
const char* const kViewNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                  "Mods",      "Assist Tools", "Credits", "Lobby"};

// Callers that derive hi from a list's count make sure the count is at least 1 first, since an
// empty list would put hi below lo.
template <typename T>
T clampv(T v, T lo, T hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

int32_t flip(int32_t v) { return v ? 0 : 1; }

// The value after `v` in `order` (wrapping); `other` when `v` is not in it.
template <size_t N>
int32_t next_in(const int32_t (&order)[N], int32_t v, int32_t other) {
  for (size_t i = 0; i < N; ++i)
    if (order[i] == v) return order[(i + 1) % N];
  return other;
}

const KeshLauncherCGameInfo& G(const LauncherModel* m) { return m->game; }
KeshLauncherCSettings& S(LauncherModel* m) { return m->settings; }

const char* const* as_texts(const void* p) { return static_cast<const char* const*>(p); }
const int32_t* as_ints(const void* p) { return static_cast<const int32_t*>(p); }

bool has_aspect_list(const LauncherModel* m) { return G(m).aspect_values && G(m).aspect_count > 0; }

// The renderer choice has three forms. With ids, the id text is kept beside the index; with labels
// alone, only the index counts; with neither, index 0 or 1 picks one of two names. This test
// ignores the count, so code that reads renderer_ids must check it separately.
bool has_ids(const LauncherModel* m) { return G(m).renderer_ids != nullptr; }
bool has_labels(const LauncherModel* m) { return G(m).renderer_labels != nullptr && G(m).renderer_count > 0; }

// Keeps the index and the id text in step. Without ids the text is emptied, so no id from an
// earlier choice remains.
void choose_renderer(LauncherModel* m, int index) {
  S(m).RendererIndex = index;
  if (has_ids(m)) {
    const char* id = index >= 0 && index < G(m).renderer_count ? G(m).renderer_ids[index] : nullptr;
    lm_copy(S(m).Renderer, id);
  } else {
    S(m).Renderer[0] = '\0';
  }
}

// The internal resolution functions go through this test before touching the lists, which also
// guarantees that entry 0 exists.
bool ir_ready(const LauncherModel* m) {
  const KeshLauncherCGameInfo& g = G(m);
  return g.offers_internal_resolution && g.internal_resolution_labels && g.internal_resolution_values &&
         g.internal_resolution_count > 0;
}

}  // namespace

bool launcher_rewind_interval_valid(int32_t interval) {
  return std::find(std::begin(kRewindIntervals), std::end(kRewindIntervals), interval) != std::end(kRewindIntervals);
}

bool launcher_interp_fps_valid(int32_t fps) {
  return std::find(std::begin(kInterpFpsTable), std::end(kInterpFpsTable), fps) != std::end(kInterpFpsTable);
}

// ---- Model queries and navigation

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  return m->prepared_rom_path[0] ? m->prepared_rom_path : m->rom_path;
}

int launcher_model_rom_verified(const LauncherModel* m) { return m && m->rom_loaded && m->rom_verdict == 1 ? 1 : 0; }

// Returns the part of config_path before its last slash or backslash, so "/a/b/config.ini" gives
// "/a/b". A path without a separator, or a folder that does not fit the buffer, gives an empty
// string and not a cut path. The buffer is per thread and is overwritten by the next call there.
const char* launcher_model_user_dir(const LauncherModel* m) {
  static thread_local char folder[512];
  folder[0] = '\0';
  if (!m || !G(m).config_path) return folder;
  const char* path = G(m).config_path;
  const char* end = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') end = p;
  if (end && static_cast<size_t>(end - path) < sizeof folder) {
    std::memcpy(folder, path, static_cast<size_t>(end - path));
    folder[end - path] = '\0';
  }
  return folder;
}

// Returns how far to move the scroll position, 0 when nothing needs to move. With a view of
// 0..100, a margin of 10 and an item at 90..120, the padded item is 80..130 and the result is 30.
float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin) {
  const float top = item_top - margin, bottom = item_bottom + margin;
  if (bottom > view_bottom) {
    // An item taller than the view scrolls only until its top reaches the view's top: 20..200 in
    // that same view moves by 10, not 110. If the top is already at or above the edge, it stays
    // put.
    if (top - view_top <= 0) return 0.0f;
    return std::min(bottom - view_bottom, top - view_top);
  }
  if (top < view_top) return top - view_top;
  return 0.0f;
}

// Views 3 and 7 to 9 count as online. Entering one turns netplay mode on if netplay is available,
// and only view 0 turns it off again, so a visit to the settings in between keeps the mode. The
// host is notified only when the mode really changes.
void launcher_model_set_view(LauncherModel* m, int view) {
  if (!m || view < 0 || view > 9) return;
  const bool online = view == 3 || view >= 7;
  const auto notify = reinterpret_cast<KeshNetplayContextFn>(G(m).netplay_context_changed);
  if (online && m->netplay_available) {
    if (!m->netplay_mode) {
      m->netplay_mode = 1;
      if (notify) notify(1);
    }
  } else if (view == 0 && m->netplay_mode) {
    m->netplay_mode = 0;
    if (notify) notify(0);
  }
  // Has to run before m->view is overwritten, because it looks at the view being left.
  if (m->view == 3 && view != 3) m->netplay_screen = 0;
  m->view = view;
}

// set_view also accepts 8 and 9, which have no name here and show as "?".
const char* launcher_view_name(int view) { return view >= 0 && view <= 7 ? kViewNames[view] : "?"; }

void launcher_model_open_config(LauncherModel* m, int player) {
  if (!m) return;
  m->configured_player = clampv(player, 0, 7);
  launcher_model_set_view(m, 2);
}

// ---- Restore defaults

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_settings_defaults ? 1 : 0; }

// Restoring takes two steps: this raises the confirmation flag, and either the cancel or the
// restore function clears it. The restore function does not test the flag itself.
void launcher_model_request_restore_defaults(LauncherModel* m) {
  if (m && m->has_settings_defaults) m->restore_defaults_confirm = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m) m->restore_defaults_confirm = 0;
}

void launcher_model_restore_defaults(LauncherModel* m) {
  if (!m || !m->has_settings_defaults) return;
  // The next line replaces the whole settings block, so RecordReplay is saved here and put back;
  // restoring defaults neither starts nor stops recording.
  const int32_t record = S(m).RecordReplay;
  S(m) = m->settings_defaults;
  S(m).RecordReplay = record;
  int32_t& depth = S(m).RewindDepth;
  // Brings the depth back to a value that the depth cycle offers, in case the defaults carry
  // another one.
  if (depth != 50 && depth != 100 && depth != 150 && depth != 200) depth = 50;
  // 30 is one of the intervals the cycle offers, so the defaults may carry it.
  if (!launcher_rewind_interval_valid(S(m).RewindInterval)) S(m).RewindInterval = 15;
  S(m).RunAhead = clampv(S(m).RunAhead, 0, 4);
  m->restore_defaults_confirm = 0;
}

// ---- Start-from list

int launcher_model_start_from_available(const LauncherModel* m) { return m && m->start_from_available ? 1 : 0; }

// Replaces the whole list. A null array or a negative count makes it empty, and entries beyond the
// model's capacity are dropped. The selection is cleared because the old index could now point at
// a different entry.
void launcher_model_set_start_entries(LauncherModel* m, const LauncherStartEntry* entries, int count,
                                      const LauncherStartStats* stats) {
  if (!m) return;
  if (!entries || count < 0) count = 0;
  count = std::min(count, kLauncherMaxStartEntries);
  for (int i = 0; i < count; ++i) m->start_entries[i] = entries[i];
  m->start_count = count;
  m->start_selected = -1;
  m->start_stats = stats ? *stats : LauncherStartStats{};
}

int launcher_model_start_count(const LauncherModel* m) {
  return m && m->start_from_available ? m->start_count : 0;
}

const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int n) {
  if (!m || !m->start_from_available || n < 0 || n >= kLauncherMaxStartEntries || n >= m->start_count) return nullptr;
  return &m->start_entries[n];
}

// The stored index is checked on every read, so one that no longer fits the list reads as -1,
// meaning no selection. launcher_model_start_handover relies on this before it indexes the
// entries.
int launcher_model_start_selected(const LauncherModel* m) {
  if (!m || !m->start_from_available) return -1;
  const int s = m->start_selected;
  return s >= 0 && s < m->start_count && s < kLauncherMaxStartEntries ? s : -1;
}

// Returns 0 for nothing to hand over, 1 for a slot and 2 for a path. The outputs are reset first,
// so they are defined even when the result is 0. An entry of kind 1 with slot 3 and an empty path
// returns 1 with slot 3 and a null path; other kinds need a path.
int launcher_model_start_handover(const LauncherModel* m, int* out_slot, const char** out_path) {
  if (out_slot) *out_slot = -1;
  if (out_path) *out_path = nullptr;
  const int s = launcher_model_start_selected(m);
  if (s < 0) return 0;
  const LauncherStartEntry& e = m->start_entries[s];
  if (e.kind == 1) {
    if (e.slot < 0) return 0;
    if (out_slot) *out_slot = e.slot;
    if (out_path && e.path[0]) *out_path = e.path;
    return 1;
  }
  if (!e.path[0]) return 0;
  if (out_path) *out_path = e.path;
  return 2;
}

// ---- Toggles

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  S(m).LinearFiltering = flip(S(m).LinearFiltering);
  // Linear and sharp fractional scaling exclude each other; the label would go on showing "Sharp
  // fractional" if both were set.
  if (S(m).LinearFiltering && G(m).offers_sharp_fractional) S(m).SharpFractional = 0;
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (m && G(m).offers_affine_filter) S(m).AffineFilter = flip(S(m).AffineFilter);
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m && G(m).offers_frame_blend) S(m).FrameBlend = flip(S(m).FrameBlend);
}

void launcher_model_toggle_record_replay(LauncherModel* m) {
  if (!m || !G(m).offers_record_replay) return;
  S(m).RecordReplay = flip(S(m).RecordReplay);
  // Turning recording on drops the chosen start entry, and turning it off does not bring the entry
  // back.
  if (S(m).RecordReplay) m->start_selected = -1;
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m && G(m).offers_widescreen) S(m).Widescreen = flip(S(m).Widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m && G(m).offers_adaptive_view) S(m).AdaptiveView = flip(S(m).AdaptiveView);
}

void launcher_model_toggle_automatic_quality(LauncherModel* m) {
  if (m && G(m).offers_automatic_quality) S(m).AutomaticQuality = flip(S(m).AutomaticQuality);
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (!m || !G(m).offers_scanlines) return;
  S(m).Scanlines = flip(S(m).Scanlines);
  // 0 lies outside the 1..100 that the strength setter allows, so switching scanlines on replaces
  // it with 50, the value the percentage query also reports for it.
  if (S(m).Scanlines && S(m).ScanlineStrength == 0) S(m).ScanlineStrength = 50;
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (m) S(m).FrameInterpolation = flip(S(m).FrameInterpolation);
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) S(m).SpuHighQuality = flip(S(m).SpuHighQuality);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && G(m).offers_rewind) S(m).RewindEnabled = flip(S(m).RewindEnabled);
}

// Any mode other than 2 (off) becomes off, and off becomes 1 (on). Adaptive or VRR is therefore
// not remembered across two toggles.
void launcher_model_toggle_vsync(LauncherModel* m) {
  if (m && G(m).offers_vsync) S(m).VSync = S(m).VSync == 2 ? 1 : 2;
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (m) S(m).SkipFmv = flip(S(m).SkipFmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (m) S(m).TurboLoads = flip(S(m).TurboLoads);
}

// Both fullscreen kinds switch to windowed; from there it goes to borderless, never to exclusive.
void launcher_model_toggle_fullscreen(LauncherModel* m) {
  if (m) S(m).Fullscreen = S(m).Fullscreen == 0 ? 1 : 0;
}

// ---- Cycles

void launcher_model_cycle_scale(LauncherModel* m) {
  if (!m || S(m).Fullscreen != 0) return;
  const int32_t v = S(m).WindowScale;
  S(m).WindowScale = v >= 1 && v <= 5 ? v + 1 : 1;
}

// Treats two flags as three states: nearest, linear, sharp fractional, then nearest again. Each
// step leaves at most one flag set.
void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !G(m).offers_sharp_fractional) return;
  KeshLauncherCSettings& s = S(m);
  if (s.SharpFractional) s.SharpFractional = 0, s.LinearFiltering = 0;
  else if (s.LinearFiltering) s.SharpFractional = 1, s.LinearFiltering = 0;
  else s.LinearFiltering = 1;
}

void launcher_model_cycle_freq(LauncherModel* m) {
  static const int32_t kOrder[] = {32000, 44100, 48000, 32040};
  if (m) S(m).AudioFreq = next_in(kOrder, S(m).AudioFreq, 32000);
}

void launcher_model_cycle_window_size(LauncherModel* m) {
  static const int32_t kOrder[] = {960, 1280, 1600, 1920};
  if (m) S(m).WindowWidth = next_in(kOrder, S(m).WindowWidth, 1280);
}

// Runs 1, 2, 3, 4, 1. A value of 0 or less is shown as "1x", so it steps to 2 just as 1 does.
void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return;
  const int32_t v = S(m).Supersampling;
  S(m).Supersampling = v <= 0 ? 2 : v >= 4 ? 1 : v + 1;
}

void launcher_model_cycle_aa(LauncherModel* m) {
  static const int32_t kOrder[] = {0, 2, 4, 8};
  if (m) S(m).AntiAliasing = next_in(kOrder, S(m).AntiAliasing, 0);
}

// With a list from the game, the setting holds one of the list's values, not a position, so the
// current value is looked up first. An unlisted value moves to the first entry. Without a list the
// setting is a plain 0 or 1.
void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (!m) return;
  const KeshLauncherCGameInfo& g = G(m);
  int32_t& v = S(m).TextureFilter;
  if (g.texture_filter_count > 0) {
    const int32_t* values = as_ints(g.texture_filter_values);
    for (int i = 0; i < g.texture_filter_count; ++i)
      if (values[i] == v) {
        v = values[(i + 1) % g.texture_filter_count];
        return;
      }
    v = values[0];
    return;
  }
  v = v == 0 ? 1 : 0;
}

// The label shows "Bicubic" for 4 and for unknown values alike, so both continue with 1,
// "Nearest".
void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (!m || !G(m).offers_fmv_filter) return;
  const int32_t v = S(m).FmvFilter;
  S(m).FmvFilter = v >= 1 && v <= 3 ? v + 1 : 1;
}

// A negative value counts as entry 0 and moves on to entry 1; the modulo keeps it at 0 when there
// is only one kind.
void launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (!m) return;
  const int32_t n = launcher_model_screen_kind_count(m);
  const int32_t v = S(m).ScreenKind;
  S(m).ScreenKind = v < 0 ? 1 % n : v >= n - 1 ? 0 : v + 1;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
  if (m) S(m).InterpolationFps = next_in(kInterpFpsTable, S(m).InterpolationFps, 90);
}

// An unlisted depth is displayed as 50, so the next step from it is 100.
void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  static const int32_t kOrder[] = {50, 100, 150, 200};
  if (m && G(m).offers_rewind) S(m).RewindDepth = next_in(kOrder, S(m).RewindDepth, 100);
}

// An unlisted interval is displayed as 15, so it moves on to 30.
void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (m && G(m).offers_rewind) S(m).RewindInterval = next_in(kRewindIntervals, S(m).RewindInterval, 30);
}

// The order is on (1), off (2), adaptive (3), VRR (4) if offered, then on again. An unknown value
// reads as "On" and so goes to off; this includes a stored 4 when VRR is not offered.
void launcher_model_cycle_vsync(LauncherModel* m) {
  if (!m || !G(m).offers_vsync) return;
  const int32_t last = G(m).offers_vrr ? 4 : 3;
  const int32_t v = S(m).VSync;
  S(m).VSync = v <= 0 || v > last ? 2 : v == last ? 1 : v + 1;
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (m) S(m).Fullscreen = (clampv(S(m).Fullscreen, 0, 2) + 1) % 3;
}

// Clamps before stepping, as the label does: with 3 languages, a stored 7 is shown as the last one
// and moves on to the first.
void launcher_model_cycle_language(LauncherModel* m) {
  if (!m || G(m).language_count < 1) return;
  const int32_t n = G(m).language_count;
  S(m).Language = (clampv(S(m).Language, 0, n - 1) + 1) % n;
}

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return;
  // Rounds down to a multiple of 5 and adds 5, so 12 becomes 15. From 50 the result is 55, which
  // wraps to 0. Both seats then get the value computed from the first.
  int32_t v = clampv(S(m).Deadzone[0], 0, 50) / 5 * 5 + 5;
  if (v > 50) v = 0;
  S(m).Deadzone[0] = S(m).Deadzone[1] = v;
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (!m || G(m).display_layout_count < 1) return;
  const int32_t n = G(m).display_layout_count;
  const int32_t v = S(m).DisplayLayout;
  S(m).DisplayLayout = v < 0 ? 1 % n : (clampv(v, 0, n - 1) + 1) % n;
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  KeshLauncherCSettings& s = S(m);
  const KeshLauncherCGameInfo& g = G(m);
  // In fullscreen the adaptive view decides the shape, so the fixed aspect cannot be cycled while
  // it is on.
  if (g.offers_adaptive_view && s.AdaptiveView && s.Fullscreen != 0) return;
  if (has_aspect_list(m)) {
    const int32_t n = g.aspect_count;
    s.DisplayAspect = s.DisplayAspect < 0 ? 1 % n : (clampv(s.DisplayAspect, 0, n - 1) + 1) % n;
    return;
  }
  if (g.view_modes == 0) return;
  // Steps through 0, 1, 2 and passes over what view_modes lacks. With only bit value 4 set, 0
  // skips 1 and lands on 2, and 2 wraps to 0; with only bit value 2 set, 1 goes back to 0.
  int32_t n = (clampv(s.DisplayAspect, 0, 2) + 1) % 3;
  if (n == 1 && !(g.view_modes & 2)) n = 2;
  if (n == 2) n = (g.view_modes & 4) ? 2 : 0;
  s.DisplayAspect = n;
}

// Steps through the fixed shapes and, where offered, the adaptive view as one more stop after the
// last of them. Leaving the adaptive view starts over at the first shape. The game info decides
// which of three schemes applies: its own aspect list, the view_modes bits, or the plain
// widescreen flag.
void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  KeshLauncherCSettings& s = S(m);
  const KeshLauncherCGameInfo& g = G(m);
  const bool adaptive = g.offers_adaptive_view != 0;
  if (has_aspect_list(m)) {
    if (s.AdaptiveView && adaptive) {
      s.AdaptiveView = 0;
      s.DisplayAspect = 0;
      return;
    }
    // With three aspects and the adaptive view offered, the order is 0, 1, 2, adaptive, 0. The
    // 64-bit sum keeps the increment from overflowing on an extreme stored value.
    const int64_t next = int64_t{s.DisplayAspect} + 1;
    if (next >= 0 && next < g.aspect_count) s.DisplayAspect = static_cast<int32_t>(next);
    else if (adaptive) s.AdaptiveView = 1;
    else s.DisplayAspect = 0;
    return;
  }
  if (g.view_modes != 0) {
    if (s.AdaptiveView && adaptive) {
      s.AdaptiveView = 0;
      s.DisplayAspect = 0;
      return;
    }
    // Looks for the next offered aspect; the loop ends at the latest when c passes 2. With
    // view_modes 4, aspect 0 passes over 1 and takes 2, and from 2 the step goes to adaptive, or
    // to 0 when that is not offered.
    for (int64_t c = int64_t{s.DisplayAspect} + 1;; ++c) {
      if (c == 1 && !(g.view_modes & 2)) continue;
      if (c == 2 && !(g.view_modes & 4)) continue;
      if (c <= 0) {
        s.DisplayAspect = 0;
        return;
      }
      if (c > 2) {
        if (adaptive) s.AdaptiveView = 1;
        else s.DisplayAspect = 0;
        return;
      }
      s.DisplayAspect = static_cast<int32_t>(c);
      return;
    }
  }
  // Without a list or mode bits the order is native, widescreen, adaptive, native, minus whatever
  // is not offered. An AdaptiveView flag set in a game that does not offer it is left alone, and
  // only the widescreen flag changes.
  if (s.AdaptiveView) {
    if (adaptive) {
      s.AdaptiveView = 0;
      s.Widescreen = 0;
    } else {
      s.Widescreen = g.offers_widescreen ? flip(s.Widescreen) : 0;
    }
    return;
  }
  if (g.offers_widescreen && s.Widescreen == 0) {
    s.Widescreen = 1;
  } else {
    s.Widescreen = 0;
    if (adaptive) s.AdaptiveView = 1;
  }
}

// ---- Labels

const char* launcher_model_scale_label(const LauncherModel* m) {
  static char buf[16];
  std::snprintf(buf, sizeof buf, "%dx", m && m->settings.WindowScale > 0 ? m->settings.WindowScale : 1);
  return buf;
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (m && m->settings.SharpFractional) return "Sharp fractional";
  if (m && m->settings.LinearFiltering) return "Linear";
  return "Nearest";
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  static char buf[24];
  std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.AudioFreq : 0);
  return buf;
}

// The height follows from the width and the aspect with integer division: a width of 1280 gives
// 960 at 4:3, 720 at 16:9 and 548 at 21:9. The escaped bytes are the UTF-8 multiplication sign.
const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char buf[32];
  const int32_t w = m && m->settings.WindowWidth > 0 ? m->settings.WindowWidth : 960;
  const int32_t a = m ? m->settings.DisplayAspect : 0;
  const int32_t h = a == 1 ? w * 9 / 16 : a >= 2 ? w * 9 / 21 : w * 3 / 4;
  std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
  return buf;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char buf[16];
  const int32_t v = m ? m->settings.Supersampling : 1;
  if (v <= 1) return "1x";
  std::snprintf(buf, sizeof buf, "%dx", std::min(v, 4));
  return buf;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  switch (m ? m->settings.AntiAliasing : 0) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    default: return "On";
  }
}

// A stored value that is not in the game's list shows the first label, the entry
// launcher_model_normalize_texture_filter also falls back to.
const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  if (!m) return "Nearest";
  const KeshLauncherCGameInfo& g = G(m);
  if (g.texture_filter_count > 0) {
    const int32_t* values = as_ints(g.texture_filter_values);
    const char* const* labels = as_texts(g.texture_filter_labels);
    for (int i = 0; i < g.texture_filter_count; ++i)
      if (values[i] == m->settings.TextureFilter) return labels[i] ? labels[i] : "";
    return labels[0] ? labels[0] : "";
  }
  return m->settings.TextureFilter ? "Bilinear" : "Nearest";
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  switch (m ? m->settings.FmvFilter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

// The result is at least 1, which the cycle's modulo and the setter's upper bound depend on.
int launcher_model_screen_kind_count(const LauncherModel* m) {
  const LauncherSystemProfile* p = m ? m->system_profile : nullptr;
  return p && p->screen_kinds && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
}

const char* launcher_model_screen_kind_name(const LauncherModel* m, int n) {
  const LauncherSystemProfile* p = m ? m->system_profile : nullptr;
  const bool own = p && p->screen_kinds && p->screen_kind_count > 0;
  const int count = own ? p->screen_kind_count : 4;
  const char* const* names = own ? p->screen_kinds : kScreenKindNames;
  const char* name = names[clampv(n, 0, count - 1)];
  return name ? name : "";
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  return launcher_model_screen_kind_name(m, m ? m->settings.ScreenKind : 0);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char buf[16];
  const int32_t v = m ? m->settings.InterpolationFps : 0;
  if (v == 0) return "Display refresh";
  std::snprintf(buf, sizeof buf, "%d fps", v);
  return buf;
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char buf[16];
  int32_t v = m ? m->settings.RewindDepth : 50;
  if (v != 50 && v != 100 && v != 150 && v != 200) v = 50;
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char buf[16];
  int32_t v = m ? m->settings.RewindInterval : 15;
  if (!launcher_rewind_interval_valid(v)) v = 15;
  std::snprintf(buf, sizeof buf, "%d", v);
  return buf;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  switch (m ? m->settings.VSync : 1) {
    case 3: return "Adaptive";
    case 4: return "VRR";
    case 2: return "Off";
    default: return "On";
  }
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  return kFullscreenNames[clampv(m ? m->settings.Fullscreen : 0, 0, 2)];
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (!m || G(m).language_count < 1) return "";
  const char* name = G(m).languages[clampv(m->settings.Language, 0, G(m).language_count - 1)];
  return name ? name : "";
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char buf[16];
  std::snprintf(buf, sizeof buf, "%d%%", clampv(m ? m->settings.Deadzone[0] : 0, 0, 50));
  return buf;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (!m || G(m).display_layout_count < 1) return "Default";
  const char* name =
      as_texts(G(m).display_layouts)[clampv(m->settings.DisplayLayout, 0, G(m).display_layout_count - 1)];
  return name ? name : "Default";
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (m && has_aspect_list(m)) {
    const char* name = as_texts(G(m).aspect_values)[clampv(m->settings.DisplayAspect, 0, G(m).aspect_count - 1)];
    return name ? name : "";
  }
  return kAspectLabels[clampv(m ? m->settings.DisplayAspect : 0, 0, 2)];
}

// The adaptive view is tested first because the stored aspect stays in the settings while it is
// on. The remaining tests follow the same order of schemes as launcher_model_cycle_view_mode.
const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (!m) return "Native";
  if (G(m).offers_adaptive_view && m->settings.AdaptiveView) return "Adaptive";
  if (has_aspect_list(m)) return launcher_model_aspect_label(m);
  if (G(m).view_modes == 0) return m->settings.Widescreen ? "16:9 fixed" : "Native";
  return kAspectLabels[clampv(m->settings.DisplayAspect, 0, 2)];
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char buf[16];
  const int32_t v = m ? m->settings.WidescreenCells : 0;
  std::snprintf(buf, sizeof buf, "%d cells", v == 0 ? 8 : clampv(v, 1, 16));
  return buf;
}

// ---- Setters and other queries

void launcher_model_set_scale(LauncherModel* m, int n) {
  if (m && S(m).Fullscreen == 0) S(m).WindowScale = clampv(n, 1, 6);
}

void launcher_model_set_fullscreen(LauncherModel* m, int n) {
  if (m) S(m).Fullscreen = clampv(n, 0, 2);
}

void launcher_model_set_run_ahead(LauncherModel* m, int n) {
  if (m && G(m).offers_run_ahead) S(m).RunAhead = clampv(n, 0, 4);
}

// Adds in 64 bits before clamping, so a large step cannot overflow; 95 plus 10 ends at 100.
void launcher_model_volume_delta(LauncherModel* m, int d) {
  if (m) S(m).Volume = static_cast<int32_t>(clampv<int64_t>(int64_t{S(m).Volume} + d, 0, 100));
}

// 0 means the default of 8 cells, as the label shows it, so a first step of +1 gives 9. The result
// is at least 1, so stepping never returns to the 0 default.
void launcher_model_ws_cells_delta(LauncherModel* m, int d) {
  if (!m || !m->system_profile || !m->system_profile->widescreen_cells) return;
  const int32_t v = S(m).WidescreenCells == 0 ? 8 : S(m).WidescreenCells;
  S(m).WidescreenCells = static_cast<int32_t>(clampv<int64_t>(int64_t{v} + d, 1, 16));
}

// An unsupported mode is ignored instead of clamped, which would silently select a different mode.
void launcher_model_set_vsync(LauncherModel* m, int v) {
  if (!m || !G(m).offers_vsync) return;
  if ((v >= 1 && v <= 3) || (v == 4 && G(m).offers_vrr)) S(m).VSync = v;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int p) {
  if (m && G(m).offers_scanlines) S(m).ScanlineStrength = clampv(p, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  const int32_t v = m ? m->settings.ScanlineStrength : 0;
  return v >= 1 && v <= 100 ? v : 50;
}

void launcher_model_set_screen_kind(LauncherModel* m, int n) {
  if (m && G(m).offers_screen_kind) S(m).ScreenKind = clampv(n, 0, launcher_model_screen_kind_count(m) - 1);
}

int launcher_model_aspect_offered(const LauncherModel* m, int kind) {
  if (!m) return 0;
  if (kind == 0) return 1;
  if (kind == 1) return G(m).view_modes & 2 ? 1 : 0;
  if (kind == 2) return G(m).view_modes & 4 ? 1 : 0;
  return 0;
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !G(m).offers_shader) return;
  if (path && std::strlen(path) >= sizeof S(m).Shader) return;  // never cut into another path
  lm_copy(S(m).Shader, path);
  if (!S(m).Shader[0]) return;
  // Choosing a shader also moves the output to value 2, written to the settings file as "OpenGL",
  // and the renderer to index 1, with the id text kept in step. An empty path returns before this,
  // and clearing the shader later does not undo the switch.
  S(m).OutputMethod = 2;
  S(m).RendererIndex = 1;
  lm_copy(S(m).Renderer, has_ids(m) && G(m).renderer_count > 1 ? G(m).renderer_ids[1] : "");
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  if (m && G(m).offers_shader) S(m).Shader[0] = '\0';
}

// The pipeline options belong to renderer index 1 alone; the child options below them also need
// the render thread to be on.
int launcher_model_render_pipeline_offered(const LauncherModel* m) {
  return m && G(m).offers_render_pipeline && m->settings.RendererIndex == 1 ? 1 : 0;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
  return launcher_model_render_pipeline_offered(m) && m->settings.RenderThread ? 1 : 0;
}

int launcher_model_normalize_texture_filter(const LauncherModel* m, int v) {
  if (!m || G(m).texture_filter_count < 1) return v ? 1 : 0;
  const int32_t* values = as_ints(G(m).texture_filter_values);
  for (int i = 0; i < G(m).texture_filter_count; ++i)
    if (values[i] == v) return v;
  return values[0];
}

// Asks the mod provider for its features and returns the name of the first enabled one that turns
// VSync off, or its id if it has no name; null means none does. Slot 0 is the argument passed to
// the provider's functions, slot 14 counts the features and slot 15 fills one in.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m) {
  static char buf[128];
  if (!m || !G(m).mod_provider) return nullptr;
  void* const* slots = G(m).mod_provider->slots;
  const auto count = reinterpret_cast<KeshModFeatureCountFn>(slots[14]);
  const auto get = reinterpret_cast<KeshModFeatureGetFn>(slots[15]);
  if (!count || !get) return nullptr;
  const int n = count(slots[0]);
  for (int i = 0; i < n; ++i) {
    KeshLauncherCModFeature f{};
    if (!get(slots[0], i, &f) || !f.enabled || !f.vsync_off) continue;
    // The provider filled these arrays, so a terminator is forced before they are read as text.
    f.name[sizeof f.name - 1] = f.id[sizeof f.id - 1] = '\0';
    lm_copy(buf, f.name[0] ? f.name : f.id);
    return buf;
  }
  return nullptr;
}

// Lists a setting's choices without a separate table: it steps a copy of the model through the
// cycle function and emits labels until one repeats, then returns how many there were, 64 at most.
// The first label is the current choice. The probe and label buffers are shared between calls, so
// emit must not call this function again.
int launcher_model_each_cycle_label(const LauncherModel* m, LauncherCycleFn cycle, LauncherLabelFn label,
                                    void (*emit)(const char*, void*), void* user) {
  // Static: the model is large, and drop-downs list their labels every frame.
  static LauncherModel s_cycle_probe;
  static char s_labels[64][64];
  if (!m || !cycle || !label || !emit) return 0;
  s_cycle_probe = *m;
  for (int i = 0; i < 64; ++i) {
    const char* text = label(&s_cycle_probe);
    if (!text) text = "";
    // Compares with all earlier labels, since a cycle may start outside its ring. AntiAliasing 3
    // gives "On", "Off", "2x", "4x", "8x" and then "Off" again, so it stops at 5; "On" would never
    // return. The labels are copied because a label function may reuse its buffer.
    for (int k = 0; i > 0 && k < i; ++k)
      if (std::strncmp(s_labels[k], text, 63) == 0) return i;
    lm_copy(s_labels[i], text);
    emit(s_labels[i], user);
    cycle(&s_cycle_probe);
  }
  return 64;
}

// ---- Renderer

int launcher_model_renderer_offered(const LauncherModel* m) {
  if (!m || !G(m).offers_renderer_choice) return 0;
  return !has_ids(m) || G(m).renderer_count > 0 ? 1 : 0;
}

// A count of 0 means an empty list only when ids are used. In the other forms the answer falls
// back to 2, for the pair of built-in or profile names.
int launcher_model_renderer_count(const LauncherModel* m) {
  if (!m) return 0;
  if (has_ids(m)) return std::max(G(m).renderer_count, 0);
  if (G(m).renderer_labels) return G(m).renderer_count > 0 ? G(m).renderer_count : 2;
  return 2;
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.Renderer : ""; }

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? G(m).renderer_note : nullptr; }

// With ids, a missing or empty label falls back to the id itself. Without ids or usable labels,
// index 0 gets the first name of the pair and every other index the second.
const char* launcher_model_renderer_label_at(const LauncherModel* m, int n) {
  if (!m) return "";
  const KeshLauncherCGameInfo& g = G(m);
  if (has_ids(m)) {
    if (n < 0 || n >= g.renderer_count) return "";
    if (g.renderer_labels && g.renderer_labels[n] && g.renderer_labels[n][0]) return g.renderer_labels[n];
    return g.renderer_ids[n] ? g.renderer_ids[n] : "";
  }
  if (has_labels(m)) {
    if (n < 0 || n >= g.renderer_count) return "";
    return g.renderer_labels[n] ? g.renderer_labels[n] : "";
  }
  const LauncherSystemProfile* p = m->system_profile;
  if (p && p->renderer_labels) return n == 0 ? p->renderer_labels[0] : p->renderer_labels[1];
  return n == 0 ? "Software" : "OpenGL";
}

// Only the form with labels alone clamps the index; with ids, an index out of range gives an empty
// text.
const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (!m) return "";
  const int index = m->settings.RendererIndex;
  if (!has_ids(m) && has_labels(m)) return launcher_model_renderer_label_at(m, clampv(index, 0, G(m).renderer_count - 1));
  return launcher_model_renderer_label_at(m, index);
}

// Judges by the label's text, so a renderer counts as OpenGL only if its label contains that word.
// An empty label gives no note.
const char* launcher_model_opengl_only_note(const LauncherModel* m) {
  const char* renderer = launcher_model_renderer_label(m);
  return renderer && renderer[0] && !std::strstr(renderer, "OpenGL") ? "Drawn by the OpenGL renderer only" : nullptr;
}

void launcher_model_set_renderer(LauncherModel* m, int n) {
  if (!m || !G(m).offers_renderer_choice) return;
  const int count = G(m).renderer_count;
  if (has_ids(m)) {
    if (count > 0) choose_renderer(m, n < 0 ? 0 : std::min(n, count - 1));
  } else if (G(m).renderer_labels) {
    // A label list without a positive count is treated as holding two entries, matching
    // launcher_model_renderer_count.
    choose_renderer(m, n < 0 ? 0 : std::min(n, count > 0 ? count - 1 : 1));
  } else {
    choose_renderer(m, n >= 1 ? 1 : 0);
  }
}

// An id that is not in the list leaves the current renderer as it is.
void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (!m || !G(m).offers_renderer_choice || !has_ids(m) || G(m).renderer_count <= 0 || !id || !id[0]) return;
  for (int i = 0; i < G(m).renderer_count; ++i)
    if (G(m).renderer_ids[i] && std::strcmp(G(m).renderer_ids[i], id) == 0) {
      choose_renderer(m, i);
      return;
    }
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m) return;
  const int64_t count = G(m).renderer_count;
  const int64_t index = S(m).RendererIndex;
  // The second modulo keeps the result in range for a negative index: with index -5 and 3
  // renderers, -4 % 3 is -1, which becomes 2. The 64-bit operands keep index + 1 from overflowing.
  const int next = count > 0 ? static_cast<int>(((index + 1) % count + count) % count) : 0;
  if (has_ids(m)) {
    if (count > 0) choose_renderer(m, next);
  } else if (has_labels(m)) {
    S(m).RendererIndex = next;
  } else {
    S(m).RendererIndex = index == 0 ? 1 : 0;
  }
}

// Brings stored renderer settings in line with what the game offers. With ids the stored text
// decides and the index is derived from it, so a reordered list still finds the same renderer.
void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (!m || !G(m).offers_renderer_choice) return;
  const KeshLauncherCGameInfo& g = G(m);
  if (has_ids(m)) {
    if (g.renderer_count <= 0) {
      S(m).RendererIndex = 0;
      S(m).Renderer[0] = '\0';
      return;
    }
    // An empty or unknown id ends up at the first renderer.
    int chosen = 0;
    if (S(m).Renderer[0])
      for (int i = 0; i < g.renderer_count; ++i)
        if (g.renderer_ids[i] && std::strcmp(g.renderer_ids[i], S(m).Renderer) == 0) {
          chosen = i;
          break;
        }
    choose_renderer(m, chosen);
  } else if (has_labels(m)) {
    const int index = S(m).RendererIndex;
    // A valid index is kept. Otherwise the first label containing "OpenGL" is chosen, or entry 0
    // if there is none.
    if (index >= 0 && index < g.renderer_count) return;
    int chosen = 0;
    for (int i = 0; i < g.renderer_count; ++i)
      if (g.renderer_labels[i] && std::strstr(g.renderer_labels[i], "OpenGL")) {
        chosen = i;
        break;
      }
    S(m).RendererIndex = chosen;
  } else {
    S(m).RendererIndex = S(m).RendererIndex ? 1 : 0;
  }
}

// ---- Internal resolution

int launcher_model_internal_resolution_offered(const LauncherModel* m) { return m && ir_ready(m) ? 1 : 0; }

int launcher_model_internal_resolution_count(const LauncherModel* m) {
  return m && ir_ready(m) ? G(m).internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int n) {
  if (!m || !ir_ready(m) || n < 0 || n >= G(m).internal_resolution_count) return "";
  const char* label = as_texts(G(m).internal_resolution_labels)[n];
  return label ? label : "";
}

// The setting stores a resolution value, not a position, so the position has to be searched for.
// For an unlisted value the result is -1, which the label function turns into an empty text.
int launcher_model_internal_resolution_index(const LauncherModel* m) {
  if (!m || !ir_ready(m)) return -1;
  const int32_t* values = as_ints(G(m).internal_resolution_values);
  for (int i = 0; i < G(m).internal_resolution_count; ++i)
    if (values[i] == m->settings.InternalResolution) return i;
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

// An index outside the list is ignored, not clamped, so the current resolution stays.
void launcher_model_set_internal_resolution(LauncherModel* m, int n) {
  if (!m || !ir_ready(m) || n < 0 || n >= G(m).internal_resolution_count) return;
  S(m).InternalResolution = as_ints(G(m).internal_resolution_values)[n];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return m && ir_ready(m) ? G(m).internal_resolution_note : nullptr;
}

// Replaces a stored value the game does not list with the first one it does; a listed value is
// left untouched.
void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
  if (m && ir_ready(m) && launcher_model_internal_resolution_index(m) < 0)
    S(m).InternalResolution = as_ints(G(m).internal_resolution_values)[0];
}
