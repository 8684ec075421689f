// The video panel's "Shader" row: the post-processing presets found under assets/shaders beside the
// program, plus any GLSL file the user picks. The choice is stored as a path in the settings block.
#pragma once

#include <string>
#include <vector>

#include "overlay/launcher_theme.h"

struct LauncherModel;

struct ShaderPresetEntry {
  std::string name;  // display name
  std::string path;  // full path, "/" separators
};
extern std::vector<ShaderPresetEntry> g_shader_presets;

// The shader folder: asset("assets/shaders").
std::string launcher_shader_root();
// Rescans the shader folder into g_shader_presets (empty when the folder is missing).
void refresh_shader_presets();
// The presets under `root`: .glsl and .glslp files (extension in any case), none below a name that
// starts with "." or "_", sorted by display name ("crt/royale-fast.glslp" -> "Crt Royale Fast").
std::vector<ShaderPresetEntry> launcher_shader_scan(const std::string& root);
// Whether a stored path names the preset's own file (as it stands, or resolved beside the program).
bool shader_path_matches(const char* preset_path, const char* stored_path);
// What a picked preset is stored as: "assets/shaders/" and its path below the shader folder, which
// asset() resolves beside the program whatever the working folder.
std::string launcher_shader_stored_path(const ShaderPresetEntry& preset);
void draw_shader_row(LauncherModel* model, const LauncherTheme& th);
