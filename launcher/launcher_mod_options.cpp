// One row per mod option: a label and the control its type asks for, and when an edited value is
// handed to the provider. Integer fields and text fields store only when the user leaves them, so
// typing never sends half a value; buttons and checkboxes store at once.

#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_mod_text_path.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_settings_audio.h"
#include "launcher/launcher_widgets.h"

namespace {

// Draws mod option rows and passes accepted edits to the provider. mod_option_row copies the
// stored value into a 128-byte buffer, the control for the option's type edits that copy and
// returns true once the edit is complete, and only then is the provider's setter called. State
// that must outlast a frame, such as a half-typed number, the text being edited or a key capture,
// is kept in statics keyed by ImGui ID. This width is shared too: mod_option_control sets it, and
// the text row reads it right afterwards.
float s_control_w = 230.0f;  // width mod_option_control gave the row's control

struct ModIntegerEditState {
  int64_t value = 0;
  std::string text;
};

// The size is fixed at 128, so out must be at least that large; longer text is cut.
void copy_value(char* out, const char* in) { std::snprintf(out, 128, "%s", in ? in : ""); }

void description_tip(const KeshLauncherCModOption& o) {
  // Disabled rows show their description too, which needs the flag because ImGui does not report
  // disabled items as hovered by default.
  if (!o.description[0] || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(420.0f);
  ImGui::TextUnformatted(o.description);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Turns a stored token into button text. "mouse:3" becomes "Right mouse", an empty token or "none"
// becomes "Add...", and a token that is not recognised is shown as stored.
std::string token_name(const std::string& t) {
  if (t.empty() || t == "none") return mod_tr("Add...");
  if (t == "wheel:up") return mod_tr("Wheel up");
  if (t == "wheel:down") return mod_tr("Wheel down");
  static const char* const kMouse[] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
  if (t.size() == 7 && t.compare(0, 6, "mouse:") == 0 && t[6] >= '1' && t[6] <= '5') return mod_tr(kMouse[t[6] - '1']);
  if (t.compare(0, 4, "key:") == 0) {
    char* end = nullptr;
    const long n = std::strtol(t.c_str() + 4, &end, 10);
    // The whole rest must be a number inside SDL's scancode range; "key:4x" or "key:600" falls
    // through and is displayed raw.
    if (end && !*end && t.size() > 4 && n >= 1 && n <= 511) {
      const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(n));
      if (name && *name) return name;
    }
  }
  return t;
}

// The choice list of an option: a feature's (feature non-null) or a package's.
bool choice_at(const KeshLauncherCModProvider* p, const char* pkg, const char* feat, const char* option, int i,
               KeshLauncherCModChoice* out) {
  *out = KeshLauncherCModChoice{};
  if (feat) {
    auto fn = mod_slot<KeshModFeatureChoiceGetFn>(p, kModFeatureChoiceGet);
    return fn && fn(p->slots[0], pkg, feat, option, i, out);
  }
  auto fn = mod_slot<KeshModChoiceGetFn>(p, kModChoiceGet);
  return fn && fn(p->slots[0], pkg, option, i, out);
}

bool draw_choice(const KeshLauncherCModProvider* p, const char* pkg, const char* feat,
                 const KeshLauncherCModOption& o, char* value) {
  mod_option_control(o.label);
  const int n = std::max(0, o.choice_count);
  // The raw value stays as the preview when no choice matches it, so a stored value the list lacks
  // remains visible.
  std::string preview = value;
  KeshLauncherCModChoice c;
  for (int i = 0; i < n; ++i)
    if (choice_at(p, pkg, feat, o.id, i, &c) && std::strcmp(c.value, value) == 0) {
      preview = c.label[0] ? c.label : c.value;
      break;
    }
  bool changed = false;
  if (ImGui::BeginCombo("##choice", preview.c_str())) {
    for (int i = 0; i < n; ++i) {
      // A choice that cannot be fetched is left out, while the others keep their index as ID.
      if (!choice_at(p, pkg, feat, o.id, i, &c)) continue;
      const bool current = std::strcmp(c.value, value) == 0;
      ImGui::PushID(i);
      if (ImGui::Selectable(c.label[0] ? c.label : c.value, current)) {
        copy_value(value, c.value);
        changed = true;
      }
      if (current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// A null errors model still stores the value but skips both the message and the BIOS refresh.
bool store_text_path(const KeshLauncherCModProvider* p, const std::string& pkg, const std::string& feat,
                     const char* option, const char* value, LauncherModel* errors) {
  if (!launcher_mod_text_path_set(p, pkg.c_str(), feat.c_str(), option, value)) {
    if (errors) mod_note_error(errors);
    return false;
  }
  if (errors) mod_refresh_bios(errors);
  return true;
}

}  // namespace

// Draws the label and sets the width for the next item, so the control must follow directly.
void mod_option_control(const char* label) {
  if (g_psx_compact_settings && g_th) {
    const float w = settings_fit_w(label, *g_th, false, ImGui::GetContentRegionAvail().x);
    row_label_right(label, *g_th, w);
    s_control_w = std::max(1.0f, w);
    ImGui::SetNextItemWidth(s_control_w);
    return;
  }
  const float row_x = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float label_w = ImGui::CalcTextSize(label).x;
  ImGui::TextWrapped("%s", label);
  // The control shares the label's line only in a wide enough row. At a label width of up to 240,
  // the column at 260 leaves a gap of at least 20; otherwise the control goes below.
  if (avail >= 490.0f && label_w <= 240.0f) ImGui::SameLine(row_x + 260.0f);
  // Measured again after SameLine, since the space left depends on where the control ended up. The
  // lower bound of 1 avoids zero and negative widths, which ImGui interprets differently.
  s_control_w = std::max(1.0f, std::min(230.0f, ImGui::GetContentRegionAvail().x));
  ImGui::SetNextItemWidth(s_control_w);
}

// Text that is empty, overflows or has trailing characters counts as the minimum, so "12x" with a
// range of 5 to 50 gives 5. If max is below min, the upper limit is ignored.
int64_t mod_integer_value(const KeshLauncherCModOption& o, const char* text) {
  int64_t v = o.min;
  if (text && *text) {
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0') v = n;
  }
  if (v < o.min) v = o.min;
  if (v > o.max && o.max >= o.min) v = o.max;
  return v;
}

// Clamps and then rounds down to the step grid, which is counted from min and not from zero. With
// min 20, max 180 and step 5, 33 gives an offset of 13, cut to 10, and so 30. Clamping to min
// comes last, so min wins if the limits are reversed.
int64_t mod_integer_commit(const KeshLauncherCModOption& o, int64_t v) {
  if (v > o.max) v = o.max;
  if (v < o.min) v = o.min;
  const uint64_t step = o.step >= 1 ? static_cast<uint64_t>(o.step) : 1u;
  // Counted in unsigned 64 bits: the span min..max may exceed the signed range.
  uint64_t d = static_cast<uint64_t>(v) - static_cast<uint64_t>(o.min);
  d -= d % step;
  return static_cast<int64_t>(static_cast<uint64_t>(o.min) + d);
}

bool draw_mod_integer_option(const KeshLauncherCModOption& o, char* value, bool audio_buffer) {
  static std::unordered_map<ImGuiID, ModIntegerEditState> edits;
  mod_option_control(o.label);
  // The dedicated slider is used only for exactly this range and step; an option with other limits
  // gets the generic control.
  if (audio_buffer && o.min == 20 && o.max == 180 && o.step == 5) {
    int ms = static_cast<int>(mod_integer_value(o, value));
    if (!draw_audio_buffer_slider("##audio_buffer", &ms)) return false;
    std::snprintf(value, 128, "%d", ms);
    return true;
  }
  const ImGuiID id = ImGui::GetID("##integer");
  ModIntegerEditState& st = edits[id];
  // Reloads only when the incoming value differs from the text last seen. During an edit the two
  // stay equal, so the number being typed survives from frame to frame.
  if (st.text != value) {
    st.value = mod_integer_value(o, value);
    st.text = value;
  }
  int64_t step = o.step >= 1 ? o.step : 1;
  bool changed = false;
  // Up to this magnitude a double holds every integer exactly, which the scaled slider depends on
  // when it converts back and forth.
  constexpr int64_t k53 = (int64_t{1} << 53) - 1;
  // ImGui's 64-bit sliders accept limits only within half the signed range, so wider options fall
  // through to the input field.
  constexpr int64_t k62 = int64_t{1} << 62;
  if (o.slider && o.display_divisor > 1 && o.min >= -k53 && o.max <= k53) {
    int digits = 0;
    // Counts the decimals from the divisor: 100 gives two, so the format becomes "%.2f" and a
    // stored 150 is shown as 1.50.
    for (int64_t s = o.display_divisor; s > 1 && digits < 19; s /= 10) ++digits;
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, "%%.%df", digits);
    const double sc = static_cast<double>(o.display_divisor);
    double d = static_cast<double>(st.value) / sc;
    const double lo = static_cast<double>(o.min) / sc, hi = static_cast<double>(o.max) / sc;
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_Double, &d, &lo, &hi, fmt, ImGuiSliderFlags_AlwaysClamp);
    if (changed) st.value = static_cast<int64_t>(std::llround(d * sc));
  } else if (o.slider && o.display_divisor <= 1 && o.min >= -k62 && o.max <= k62 - 1) {
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &st.value, &o.min, &o.max, "%lld",
                                  ImGuiSliderFlags_AlwaysClamp);
  } else {
    changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &st.value, &step, &step, "%lld");
  }
  // Normally waits until the control is released. The second test accepts a change that leaves no
  // active item behind, for which no later release would come.
  const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!commit) return false;
  st.value = mod_integer_commit(o, st.value);
  std::snprintf(value, 128, "%" PRId64, st.value);
  // Remembers what was handed over. If the provider keeps its old value, the next frame sees a
  // difference and the control returns to the stored one.
  st.text = value;
  return true;
}

// Drops unused slots at the end but keeps gaps, so positions survive: "key:4", "none", "mouse:1"
// stays "key:4,none,mouse:1", while "key:4" followed by two unused slots is just "key:4".
std::string mod_binding_join(const std::string tok[3]) {
  int last = 0;
  for (int i = 0; i < 3; ++i)
    if (!tok[i].empty() && tok[i] != "none") last = i;
  std::string out = tok[0].empty() ? "none" : tok[0];
  for (int i = 1; i <= last; ++i) out += "," + (tok[i].empty() ? std::string("none") : tok[i]);
  return out;
}

// Ends a capture whose row was not drawn in the previous frame or whose window lost focus. A
// visible row renews last_frame each time, so the difference stays at 1 and the capture lives on.
void mod_binding_capture_settle(bool window_focused) {
  LauncherModBindingCapture& c = s_mod_binding_capture;
  if (c.active_id != 0 && (ImGui::GetFrameCount() - c.last_frame > 1 || !window_focused))
    c = LauncherModBindingCapture{};
}

// Splits the value into three slots, takes over a finished capture, and then draws a button per
// slot. Missing or empty slots become "none".
bool draw_mod_binding_option(const KeshLauncherCModOption& o, char* value) {
  LauncherModBindingCapture& c = s_mod_binding_capture;
  const int now = ImGui::GetFrameCount();
  mod_binding_capture_settle(true);
  const ImGuiID id = ImGui::GetID("##binding");
  std::string tok[3] = {"none", "none", "none"};
  {
    const std::string v = value;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t comma = v.find(',', at);
      tok[i] = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (tok[i].empty()) tok[i] = "none";
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  bool changed = false;
  if (c.active_id == id) {
    c.last_frame = now;
    // A filled result ends the capture. The slot is read before the reset, which would otherwise
    // lose it.
    if (c.result[0]) {
      tok[c.slot] = c.result;
      c = LauncherModBindingCapture{};
      changed = true;
    }
  }
  const float row_x = ImGui::GetCursorPosX();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(row_x + 260.0f);
  ImGui::PushID("##binding");
  for (int i = 0; i < 3; ++i) {
    ImGui::PushID(i);
    const bool capturing = c.active_id == id && c.slot == i;
    const std::string text = capturing ? mod_tr("Press...") : token_name(tok[i]);
    if (ImGui::Button(text.c_str(), ImVec2(120.0f, 0.0f))) {
      // Starting from a fresh record discards a capture that was under way in another slot or row.
      c = LauncherModBindingCapture{};
      c.active = true;
      c.active_id = id;
      c.slot = i;
      c.last_frame = now;
      c.allow_wheel = o.allow_wheel != 0;
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(mod_tr("%s\nClick to rebind; right-click to clear. Escape cancels.%s"), text.c_str(),
                        o.allow_wheel ? mod_tr(" Wheel input is allowed.") : "");
    if (!capturing && ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
      tok[i] = "none";
      changed = true;
    }
    ImGui::PopID();
    ImGui::SameLine();
  }
  ImGui::PopID();
  if (ImGui::SmallButton(mod_tr("Reset"))) {
    // Reset also drops this row's capture, so a key pressed later cannot overwrite the default.
    if (c.active_id == id) c = LauncherModBindingCapture{};
    copy_value(value, o.default_value);
    return true;
  }
  if (changed) copy_value(value, mod_binding_join(tok).c_str());
  return changed;
}

// Returns false when the option has no path record, and true once the picker was requested; the
// pick itself is stored later by the callback.
bool kesh_mod_text_browse(const KeshLauncherCModProvider* p, const char* package, const char* feature,
                          const KeshLauncherCModOption& o, const char* title, LauncherModel* errors,
                          LauncherModel* picker, const char* committed) {
  KeshLauncherCModTextPath rec;
  if (!kesh_launcher_get_mod_text_path_v1(p, package, feature ? feature : "", o.id, &rec)) return false;
  const std::string pkg = package ? package : "", feat = feature ? feature : "";
  // Text typed just before Browse was clicked is stored first, so it is not lost if the picker is
  // dismissed.
  if (committed) store_text_path(p, pkg, feat, o.id, committed, errors);
  std::vector<std::string> patterns;
  for (int i = 0; i < rec.pattern_count && i < 8; ++i)
    if (rec.patterns[i][0]) patterns.emplace_back(rec.patterns[i]);
  // The callback may run after this call has returned, so it takes the table and the strings by
  // value.
  KeshLauncherCModProvider table = *p;
  const std::string option = o.id;
  ui_pick_file(picker, title, std::move(patterns), rec.title[0] ? rec.title : nullptr,
               [table, pkg, feat, option, errors](const char* path) {
                 if (path && *path) store_text_path(&table, pkg, feat, option.c_str(), path, errors);
               });
  return true;
}

bool draw_mod_text_option(LauncherModel* m, const char* package, const char* feature,
                          const KeshLauncherCModOption& o, char* value) {
  // One text option is edited at a time; the others keep showing their stored values.
  static ImGuiID owner = 0;
  static char edit[128];
  mod_option_control(o.label);
  const float control_w = s_control_w;
  const KeshLauncherCModProvider* p = m ? m->game.mod_provider : nullptr;
  KeshLauncherCModTextPath rec;
  const bool is_path = p && kesh_launcher_get_mod_text_path_v1(p, package, feature ? feature : "", o.id, &rec);
  const ImGuiID id = ImGui::GetID("##text");
  // Fields that do not own the buffer reload it from their stored value before drawing; the owner
  // skips this so that its typing is kept.
  if (owner != id) copy_value(edit, value);
  const ImGuiStyle& st = ImGui::GetStyle();
  const float buttons = ImGui::CalcTextSize(mod_tr("Browse")).x + ImGui::CalcTextSize(mod_tr("Clear")).x +
                        4.0f * st.FramePadding.x + st.ItemSpacing.x;
  const float avail = ImGui::GetContentRegionAvail().x;
  // Browse and Clear stay beside the field only if it keeps at least 96 units of width; otherwise
  // they move to the next line.
  const bool share = is_path && avail >= 96.0f + buttons + st.ItemSpacing.x;
  ImGui::SetNextItemWidth(share ? std::max(1.0f, std::min(control_w, avail - buttons - st.ItemSpacing.x)) : control_w);
  ImGui::InputText("##text", edit, sizeof edit);
  if (ImGui::IsItemActivated()) owner = id;
  bool committed = false;
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    copy_value(value, edit);
    committed = true;
  }
  // Only the owner gives up the buffer, so a field that took it over earlier in this frame keeps
  // it.
  if (ImGui::IsItemDeactivated() && owner == id) owner = 0;
  if (!is_path) return committed;
  if (share) ImGui::SameLine();
  if (ImGui::Button(mod_tr("Browse")))
    kesh_mod_text_browse(p, package, feature, o, o.label, m, m, committed ? value : nullptr);
  ImGui::SameLine();
  if (ImGui::Button(mod_tr("Clear"))) {
    // Clearing counts as a finished edit, so the caller stores the empty value at once.
    value[0] = '\0';
    committed = true;
  }
  return committed;
}

// One option row of a feature (feature non-null) or of a package.
void mod_option_row(LauncherModel* m, const char* pkg, const KeshLauncherCModFeature* f,
                    const KeshLauncherCModOption& o) {
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  const char* feat = f ? f->id : nullptr;
  ImGui::PushID(o.id);
  char v[128];
  copy_value(v, o.value);
  ImGui::BeginDisabled(o.disabled != 0);
  bool changed = false;
  switch (o.type) {
    case 0: {
      // Any value other than exactly "true" shows as unchecked; a click writes "true" or "false".
      bool on = std::strcmp(v, "true") == 0;
      if (g_psx_compact_settings && g_th && f) {
        row_label_right(o.label, *g_th, ImGui::GetFrameHeight());
        changed = ImGui::Checkbox("##boolean", &on);
      } else {
        changed = ImGui::Checkbox(o.label, &on);
      }
      if (changed) copy_value(v, on ? "true" : "false");
      break;
    }
    case 1: changed = draw_choice(p, pkg, feat, o, v); break;
    case 3: changed = draw_mod_text_option(m, pkg, feat, o, v); break;
    case 4: changed = draw_mod_binding_option(o, v); break;
    default: {
      const bool audio = f && std::strcmp(pkg, "psx.audio.low-latency") == 0 &&
                         std::strcmp(f->id, "low-latency-audio") == 0 && std::strcmp(o.id, "target_ms") == 0;
      changed = draw_mod_integer_option(o, v, audio);
      break;
    }
  }
  description_tip(o);
  ImGui::EndDisabled();
  // A missing setter leaves ok false and is reported like a refusal. The BIOS status is refreshed
  // after failures as well.
  if (changed && !o.disabled) {
    bool ok = false;
    if (f) {
      if (auto set = mod_slot<KeshModFeatureSetOptionFn>(p, kModFeatureSetOption)) ok = set(p->slots[0], pkg, feat, o.id, v);
    } else if (auto set = mod_slot<KeshModSetOptionFn>(p, kModSetOption)) {
      ok = set(p->slots[0], pkg, o.id, v);
    }
    if (!ok) mod_note_error(m);
    mod_refresh_bios(m);
  }
  ImGui::PopID();
}

void draw_mod_feature_option(LauncherModel* m, const KeshLauncherCModFeature& f, const KeshLauncherCModOption& o) {
  if (m) mod_option_row(m, f.package_id, &f, o);
}
