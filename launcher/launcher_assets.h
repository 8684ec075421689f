// The launcher's look: pictures and fonts beside the program (assets/img, assets/fonts), the ImGui
// style taken from the theme, font rebuilds when the UI scale changes, the high-density display
// override and the backdrop behind every screen.
#pragma once

#include <string>

#include "imgui.h"
#include "overlay/launcher_theme.h"

struct LauncherModel;
struct LauncherPlatform;

// A launcher asset's path: backslashes become slashes; an absolute name (leading slash or a drive
// letter, colon and slash) is returned as it stands; anything else is appended to the program folder.
// asset("") and asset(nullptr) are the program folder itself.
std::string asset(const char* name);
// The same against a given folder (the program folder in asset()).
std::string asset_in(const char* folder, const char* name);

// The pictures of one launcher window; name 0 where a file is missing or unreadable.
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_tpak, g_memcard;
extern LauncherTexture g_cart[5];
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;

// Loads every picture for the model's profile (needs the launcher's GL context); frees them again.
void launcher_assets_load(const LauncherModel* model);
void launcher_assets_free();
// The brand picture names tried after "brand_game.tga", for a profile brand field (`has_profile`
// false: no profile); empty when nothing else is tried.
std::string launcher_brand_fallback(bool has_profile, const char* brand_image);

struct LauncherFontPaths {
  std::string main, japanese, symbols, emoji;
};
LauncherFontPaths launcher_font_paths();

// The theme's style over ImGui's dark preset.
void launcher_style_from_theme(const LauncherTheme& th, ImGuiStyle* style);
// Rebuilds the font atlas at `scale` (0 or less counts as 1) and the style; a missing main font
// falls back to ImGui's own, missing merged fonts are skipped.
void apply_scale(float scale, const LauncherTheme& th, const LauncherFontPaths& fonts);

// After the platform back-end's new frame: logical display size and framebuffer scale on a
// high-density window.
void launcher_display_override(const LauncherPlatform* platform);

// The backdrop for the rectangle at pos of size, in g_th's colours.
void draw_crt_background(ImVec2 pos, ImVec2 size);
