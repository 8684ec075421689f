/*
 * Lists the GLSL presets on disk and draws the settings row that chooses one. The scan fills the
 * shared g_shader_presets, which draw_shader_row renews whenever it draws the row and again while
 * its combo is open, so files added meanwhile show up without a restart. A picked preset goes
 * through launcher_shader_stored_path into the model, and shader_path_matches leads back from the
 * stored text to a list entry.
 */
#include "launcher/launcher_shaders.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "imgui.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_widgets.h"

namespace fs = std::filesystem;

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Drops the last extension, turns separators into spaces and raises each word's first letter,
// leaving the other letters alone: "ntsc/soft_2x.glsl" becomes "Ntsc Soft 2x".
std::string display_name(const fs::path& rel) {
  fs::path stem = rel;
  stem.replace_extension();
  std::string n = stem.generic_string();
  for (char& c : n)
    if (c == '-' || c == '/' || c == '_') c = ' ';
  bool raise = true;
  for (char& c : n) {
    if (raise) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    raise = std::isspace(static_cast<unsigned char>(c)) != 0;
  }
  return n;
}

// Needs a path relative to the scanned root: with a full path, a program installed below a folder
// such as ".local" would have its presets hidden.
bool hidden_component(const fs::path& rel) {
  for (const fs::path& part : rel) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '.' || s[0] == '_')) return true;
  }
  return false;
}

// Compares the files themselves, so two spellings of one path, or a link and its target, match. A
// missing file counts as no match.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace

std::string launcher_shader_root() { return asset("assets/shaders"); }

std::vector<ShaderPresetEntry> launcher_shader_scan(const std::string& root) {
  std::vector<ShaderPresetEntry> out;
  std::error_code ec;
  if (!fs::exists(root, ec) || ec) return out;
  fs::recursive_directory_iterator it(root, ec), end;
  // An error while stepping ends the walk without throwing, and the presets found so far are still
  // returned.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code tec;
    // The walk's own type is trusted except for links and entries it could not type.
    bool regular;
    const fs::file_type t = e.symlink_status(tec).type();
    if (tec || t == fs::file_type::symlink || t == fs::file_type::unknown || t == fs::file_type::none)
      regular = fs::is_regular_file(e.path(), tec) && !tec;
    else
      regular = t == fs::file_type::regular;
    if (!regular) continue;
    const std::string ext = lower(e.path().extension().string());
    if (ext != ".glsl" && ext != ".glslp") continue;
    const fs::path rel = e.path().lexically_relative(root);
    if (rel.empty() || hidden_component(rel)) continue;
    out.push_back({display_name(rel), e.path().generic_string()});
  }
  // Files such as "a-b.glsl" and "a_b.glsl" share a display name; the stable sort keeps them in
  // walk order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
  return out;
}

// Replaces the whole vector, so references and c_str() pointers into the old list are dead after
// this call.
void refresh_shader_presets() { g_shader_presets = launcher_shader_scan(launcher_shader_root()); }

bool shader_path_matches(const char* preset, const char* stored) {
  if (!preset || !stored || !*stored) return false;
  if (same_file(preset, stored)) return true;
  return same_file(preset, asset(stored));
}

std::string launcher_shader_stored_path(const ShaderPresetEntry& p) {
  const fs::path rel = fs::path(p.path).lexically_relative(launcher_shader_root());
  // A leading ".." means the preset lies outside the shader folder, and an empty result that no
  // relative path exists; both keep the full path.
  if (rel.empty() || *rel.begin() == "..") return p.path;
  return (fs::path("assets/shaders") / rel).generic_string();
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& th) {
  if (!m || !m->game.offers_shader) return;
  const char* stored = m->settings.Shader;
  ImGui::PushID("shader");
  row_label("Shader", th);
  // Leaves room for the three buttons and their gaps: with 600 available and a gap of 8, 600 - 214
  // - 24 gives 362.
  const float w = std::max(120.0f, ImGui::GetContentRegionAvail().x - 78.0f - 72.0f - 64.0f - 3.0f * th.space_s);
  refresh_shader_presets();
  const char* preview = stored[0] ? tr("Custom") : tr("None");
  for (const ShaderPresetEntry& p : g_shader_presets)
    if (shader_path_matches(p.path.c_str(), stored)) {
      preview = p.name.c_str();
      break;
    }
  // The combo's list may differ from the preview's after the second scan; names are copied first.
  const std::string preview_text = preview;
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##shader_preset", preview_text.c_str())) {
    refresh_shader_presets();
    if (ImGui::Selectable(tr("None"), stored[0] == '\0')) launcher_model_clear_shader_path(m);
    bool matched = false;
    // Applied only after the combo is closed, so that the remaining rows still compare against the
    // same stored path.
    std::string pick;
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const ShaderPresetEntry& p = g_shader_presets[i];
      const bool sel = shader_path_matches(p.path.c_str(), stored);
      matched |= sel;
      // Display names can repeat, so the index keeps the rows' ImGui IDs apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(p.name.c_str(), sel)) pick = launcher_shader_stored_path(p);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", p.path.c_str());
      ImGui::PopID();
    }
    if (stored[0] && !matched) {
      ImGui::BeginDisabled();
      ImGui::Selectable(tr("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
    if (!pick.empty()) launcher_model_set_shader_path(m, pick.c_str());
  } else if (stored[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
    ImGui::SetTooltip("%s", stored);
  }
  ImGui::SameLine(0.0f, th.space_s);
  if (ImGui::Button(tr("Browse"), ImVec2(78.0f, 30.0f)))
    ui_pick_file(m, tr("Select GLSL shader"), {"*.glsl", "*.glslp"}, tr("GLSL shader (.glsl .glslp)"),
                 [m](const char* path) {
                   if (path) launcher_model_set_shader_path(m, path);
                 });
  ImGui::SameLine(0.0f, th.space_s);
  if (ImGui::Button(tr("Folder"), ImVec2(72.0f, 30.0f))) {
    const std::string root = launcher_shader_root();
    std::error_code ec;
    // The folder may not exist yet, and the shell needs something to open.
    fs::create_directories(root, ec);
    ImGuiPlatformIO& pio = ImGui::GetPlatformIO();
    if (pio.Platform_OpenInShellFn) pio.Platform_OpenInShellFn(ImGui::GetCurrentContext(), root.c_str());
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Open assets/shaders to add presets."));
  ImGui::SameLine(0.0f, th.space_s);
  ImGui::BeginDisabled(stored[0] == '\0');
  if (ImGui::Button(tr("Clear"), ImVec2(64.0f, 30.0f))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
  ImGui::PopID();
}
