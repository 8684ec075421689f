/*
 * Supplies the launcher's look: images in global textures, the font atlas and style, the window
 * size reported to Dear ImGui, and the painted background. Loading picks images from the system
 * profile with fallbacks, and freeing releases and blanks the same globals. Fonts and style are
 * rebuilt together from a theme and a scale, so a change of either goes through one function. The
 * parts that touch fonts, display or drawing need a live ImGui context.
 */
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_assets.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_cards.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_widgets.h"

// A name of 0 marks a texture that is not loaded; drawing code and the free function share these
// globals.
LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_tpak, g_memcard;
LauncherTexture g_cart[5];
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;

namespace {

// The position here is the index into g_cart.
const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
// First and last code point in pairs, ended by 0. The tables are static because the atlas keeps
// the pointer instead of copying the ranges.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
// These values are above 0xFFFF, so ImGui must be built with 32-bit ImWchar.
const ImWchar kEmojiRanges[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};

std::string img(const char* name) { return asset((std::string("assets/img/") + name).c_str()); }

LauncherTexture load_img(const char* name) { return launcher_texture_load(img(name).c_str()); }

// A 32-bit TGA keeps its own alpha; anything else is colour-keyed on its top-left pixel.
LauncherTexture load_pad(const std::string& path) {
  unsigned char header[18] = {};
  size_t got = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
  }
  // Byte 16 of the 18-byte TGA header is the bits per pixel. A missing or shorter file fails this
  // test and goes to the colour-key loader.
  if (got == sizeof header && header[16] == 32) return launcher_texture_load(path.c_str());
  return launcher_texture_load_colorkey(path.c_str(), 24);
}

// Tested first because ImGui treats a font file it cannot open as a programming error and may
// assert.
bool readable(const std::string& path) {
  if (path.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

std::string asset_in(const char* folder, const char* name) {
  std::string n = name ? name : "";
  for (char& c : n)
    if (c == '\\') c = '/';
  // Slashes are already unified, so "C:\art\a.tga" counts as absolute and ignores the folder,
  // while "C:a.tga" does not and is joined to it.
  const bool absolute = (!n.empty() && n[0] == '/') ||
                        (n.size() >= 3 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':' && n[2] == '/');
  if (absolute) return n;
  std::string base = folder ? folder : "";
  for (char& c : base)
    if (c == '\\') c = '/';
  // No slash is added for an empty name, which returns the folder as given, or for an empty
  // folder, which leaves the name relative.
  if (!n.empty() && !base.empty() && base.back() != '/') base += '/';
  return base + n;
}

std::string asset(const char* name) { return asset_in(lm_program_folder(), name); }

std::string launcher_brand_fallback(bool has_profile, const char* brand_image) {
  // Null and empty differ: null asks for the standard mark, while an empty name is handed on and
  // means no image.
  if (!has_profile || !brand_image) return "brand_mark.tga";
  return brand_image;  // empty: nothing else is tried
}

// Assigns over the globals without freeing what they hold, so a reload belongs after
// launcher_assets_free.
void launcher_assets_load(const LauncherModel* m) {
  const LauncherSystemProfile* p = m ? m->system_profile : nullptr;
  g_boxart = load_img("boxart.tga");
  g_pad = load_pad(img(p && p->pad_image && *p->pad_image ? p->pad_image : "pad.tga"));
  if (p && p->pad_image_analog && *p->pad_image_analog) g_pad_analog = load_pad(img(p->pad_image_analog));
  if (p && p->pad_image_digital && *p->pad_image_digital) g_pad_digital = load_pad(img(p->pad_image_digital));
  g_brand = load_img("brand_game.tga");
  // The game's own picture wins; the profile's or the standard mark is tried only when it did not
  // load.
  if (g_brand.name == 0) {
    const std::string fallback = launcher_brand_fallback(p != nullptr, p ? p->brand_image : nullptr);
    if (!fallback.empty()) g_brand = load_img(fallback.c_str());
  }
  if (p && p->wordmark_image && *p->wordmark_image) g_wordmark = load_img(p->wordmark_image);
  // Cartridge and pak pictures are read only for a model that has pak ports.
  if (launcher_model_pak_ports(m) > 0) {
    for (int i = 0; i < 5; ++i) g_cart[i] = load_img(kCartFiles[i]);
    g_tpak = load_img("tpak_empty.tga");
  }
  g_verdict_ok = load_img("verdict_ok.tga");
  g_verdict_warn = load_img("verdict_warn.tga");
  g_verdict_bad = load_img("verdict_bad.tga");
  g_verdict_none = load_img("verdict_none.tga");
  g_memcard = load_img("memcard.tga");
}

void launcher_assets_free() {
  // Every texture global has to be listed here, or it would stay allocated after shutdown.
  // Blanking each one makes a second call do nothing.
  LauncherTexture* all[] = {&g_boxart, &g_pad,          &g_pad_analog,   &g_pad_digital, &g_brand,
                            &g_wordmark, &g_tpak,       &g_memcard,      &g_verdict_ok,  &g_verdict_warn,
                            &g_verdict_bad, &g_verdict_none, &g_cart[0], &g_cart[1],     &g_cart[2],
                            &g_cart[3],  &g_cart[4]};
  for (LauncherTexture* t : all) {
    if (t->name) launcher_texture_free(t);
    *t = LauncherTexture{};
  }
}

// The paths are only put together here; apply_scale tests whether each file can be opened.
LauncherFontPaths launcher_font_paths() {
  LauncherFontPaths f;
  f.main = asset("assets/fonts/LatoLatin-Regular.ttf");
  f.japanese = asset("assets/fonts/NotoSansJP-Subset.ttf");
  f.symbols = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
  f.emoji = asset("assets/fonts/OpenMoji-black-glyf.ttf");
  return f;
}

void launcher_style_from_theme(const LauncherTheme& th, ImGuiStyle* style) {
  // Built from a fresh style, so nothing of the previous theme is left over. Colours not set below
  // keep ImGui's dark defaults.
  ImGuiStyle s;
  ImGui::StyleColorsDark(&s);
  s.WindowPadding = ImVec2(th.space_l, th.space_l);
  s.WindowRounding = s.ChildRounding = th.radius_l;
  s.FrameRounding = s.GrabRounding = th.radius_s;
  s.FramePadding = s.ItemSpacing = ImVec2(th.space_m, th.space_s);
  s.ChildBorderSize = s.FrameBorderSize = 1.0f;
  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = lng_vec4(th.text);
  c[ImGuiCol_TextDisabled] = lng_vec4(th.text_muted);
  c[ImGuiCol_WindowBg] = lng_vec4(th.window_bg);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = lng_vec4(th.panel);
  c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = lng_vec4(th.border);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = lng_vec4(th.control);
  for (ImGuiCol i : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ScrollbarGrabHovered,
                     ImGuiCol_ButtonHovered, ImGuiCol_Header, ImGuiCol_HeaderHovered})
    c[i] = lng_vec4(th.control_hover);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = lng_vec4(th.accent);
  c[ImGuiCol_TextLink] = lng_vec4(th.accent_text);
  c[ImGuiCol_NavCursor] = lng_vec4(th.focus);
  *style = s;
}

void apply_scale(float scale, const LauncherTheme& th, const LauncherFontPaths& fonts) {
  if (scale <= 0.0f) scale = 1.0f;
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  // Clearing destroys the old fonts, so ImFont pointers taken earlier are no longer valid and the
  // default font is set again below.
  atlas->Clear();
  const float size = th.font_px;
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  // Renders glyphs at a higher resolution without changing their layout size: a 16-pixel font at
  // scale 2 is drawn from 32-pixel glyphs but still measures 16.
  cfg.RasterizerDensity = scale;
  ImFont* main = nullptr;
  if (readable(fonts.main)) main = atlas->AddFontFromFileTTF(fonts.main.c_str(), size, &cfg, kRanges);
  // Merging needs a font to merge into, so ImGui's built-in font stands in when the main file is
  // missing or fails to load.
  if (!main) {
    ImFontConfig d = cfg;
    d.SizePixels = size;
    main = atlas->AddFontDefault(&d);
  }
  struct Merge {
    const std::string* path;
    const ImWchar* ranges;
    bool snap;
  };
  // Order matters: merged fonts join the font added before them, and a character already present
  // keeps its first glyph. Latin letters therefore come from the main font although the Japanese
  // ranges contain them too.
  const Merge merges[] = {{&fonts.japanese, atlas->GetGlyphRangesJapanese(), false},
                          {&fonts.symbols, kSymbolRanges, true},
                          {&fonts.emoji, kEmojiRanges, true}};
  for (const Merge& mg : merges) {
    // A missing font costs only its own characters.
    if (!readable(*mg.path)) continue;
    ImFontConfig m = cfg;
    m.MergeMode = true;
    m.PixelSnapH = mg.snap;
    atlas->AddFontFromFileTTF(mg.path->c_str(), size, &m, mg.ranges);
  }
  io.FontDefault = main;
  emoji_atlas_build(atlas, main, size);
  ImGuiStyle style;
  launcher_style_from_theme(th, &style);
  // The whole style is replaced on the next line, so the font size has to be in it beforehand.
  style.FontSizeBase = size;
  ImGui::GetStyle() = style;
}

void launcher_display_override(const LauncherPlatform* p) {
  // At a ratio of 1, or without a usable size, the values already in ImGuiIO stand.
  if (!p || !p->window || p->ui_ratio == 1.0f || p->logical_width <= 0 || p->logical_height <= 0) return;
  ImGuiIO& io = ImGui::GetIO();
  if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
    // A zero size tells ImGui that there is nothing to display while the window is minimised.
    io.DisplaySize = ImVec2(0, 0);
    return;
  }
  io.DisplaySize = ImVec2(static_cast<float>(p->logical_width), static_cast<float>(p->logical_height));
  io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
  const char* driver = SDL_GetCurrentVideoDriver();
  static const char* const kWhitelist[] = {"windows", "cocoa", "x11", "DIVE", "VMAN"};
  bool global = false;
  // Compared by prefix. Elsewhere, as on Wayland, a window cannot learn its place on the desktop,
  // so the mouse correction below is left out.
  for (const char* w : kWhitelist)
    if (driver && std::strncmp(driver, w, std::strlen(w)) == 0) global = true;
  if (global && SDL_GetKeyboardFocus() == p->window) {
    float gx = 0, gy = 0;
    int wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(p->window, &wx, &wy);
    // From desktop position to interface units: mouse at 900, window at 100 and ratio 2 give (900
    // - 100) / 2 = 400.
    io.AddMousePosEvent((gx - static_cast<float>(wx)) / p->ui_ratio, (gy - static_cast<float>(wy)) / p->ui_ratio);
  }
}

void draw_crt_background(ImVec2 pos, ImVec2 size) {
  if (!g_th) return;
  const LauncherTheme& th = *g_th;
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  const ImU32 top = lng_u32(th.window_bg), low = lng_u32(th.window_bg_low);
  // The gradient turns at 42 % of the height, at 420 for a height of 1000; both halves use the low
  // colour there, so no seam shows.
  const float mid = pos.y + size.y * 0.42f;
  bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, mid), top, top, low, low);
  bg->AddRectFilledMultiColor(ImVec2(pos.x, mid), ImVec2(pos.x + size.x, pos.y + size.y), low, low, top, top);
  // Both ends use the accent colour and differ only in opacity, so the strip fades out over 90
  // units without a shift in hue.
  const ImU32 glow = lng_u32(th.accent, 0.1f), clear = lng_u32(th.accent, 0.0f);
  bg->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90.0f), glow, glow, clear, clear);
  if (th.scanlines) {
    // The foreground list is drawn after all windows, so the lines cover the interface as well:
    // one unit in every three, 200 lines for a height of 600.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImU32 line = lng_u32(th.scanline);
    for (float y = pos.y; y < pos.y + size.y; y += 3.0f)
      fg->AddRectFilled(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y + 1.0f), line);
  }
}
