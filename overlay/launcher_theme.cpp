/*
 * Turns a console code into a complete LauncherTheme. The code selects one of ten constant
 * palettes by prefix, and the palette supplies fourteen colours and the scanline flag. The
 * remaining colours and all the metrics are the same for every theme. The palettes are read-only
 * and no other state is kept, so calls don't depend on each other.
 */
#include "overlay/launcher_theme.h"

#include <cctype>

namespace {

// Colours 1-13 and 16 of one palette, red green blue.
struct Palette {
  // Entries 0 to 12 are in the order of the first thirteen LauncherTheme fields, and entry 13 is
  // the focus colour. Reordering a palette row silently swaps colours on screen.
  float c[14][3];
  int32_t scanlines;
};

// clang-format off
const Palette kPs = {{{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f}, {0.11f, 0.153f, 0.251f},
  {0.086f, 0.114f, 0.18f}, {0.129f, 0.176f, 0.271f}, {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1}, {0.102f, 0.353f, 0.839f},
  {1, 1, 1}, {0.18f, 0.49f, 1}, {0.91f, 0.925f, 0.961f}, {0.494f, 0.541f, 0.639f}, {0.22f, 0.882f, 0.902f}}, 0};
// The one palette whose focus colour equals its accent_text; the others share a single focus
// colour.
const Palette kCdi = {{{0.025f, 0.043f, 0.059f}, {0.043f, 0.086f, 0.106f}, {0.055f, 0.098f, 0.122f}, {0.075f, 0.149f, 0.176f},
  {0.075f, 0.133f, 0.157f}, {0.102f, 0.192f, 0.22f}, {0.153f, 0.267f, 0.298f}, {0.29f, 0.855f, 0.784f}, {0.161f, 0.647f, 0.592f},
  {0.02f, 0.082f, 0.086f}, {0.941f, 0.757f, 0.388f}, {0.937f, 0.957f, 0.949f}, {0.58f, 0.694f, 0.706f}, {0.941f, 0.757f, 0.388f}}, 0};
const Palette kGba = {{{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f},
  {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f}, {0.325f, 0.29f, 0.741f},
  {1, 1, 1}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f}, {0.525f, 0.51f, 0.647f}, {0.22f, 0.882f, 0.902f}}, 0};
const Palette kGbc = {{{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f},
  {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f}, {0.643f, 0.157f, 0.451f},
  {1, 1, 1}, {0.604f, 0.361f, 1}, {0.937f, 0.918f, 0.945f}, {0.596f, 0.541f, 0.62f}, {0.22f, 0.882f, 0.902f}}, 0};
// on_accent repeats the dark window background here, while most palettes use white on their
// accent.
const Palette kGb = {{{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f},
  {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f}, {0.376f, 0.51f, 0.098f},
  {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1}, {0.914f, 0.929f, 0.878f}, {0.545f, 0.573f, 0.475f}, {0.22f, 0.882f, 0.902f}}, 0};
const Palette kGe = {{{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f}, {0.106f, 0.153f, 0.235f},
  {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f}, {0.055f, 0.451f, 0.702f},
  {1, 1, 1}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f}, {0.498f, 0.545f, 0.643f}, {0.22f, 0.882f, 0.902f}}, 1};
// accent_text is blue although the accent is red, so the software menu's outline and selected
// values, drawn in accent_text, don't match the accent.
const Palette kN64 = {{{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f},
  {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f}, {0.686f, 0.145f, 0.114f},
  {1, 1, 1}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f}, {0.541f, 0.557f, 0.596f}, {0.22f, 0.882f, 0.902f}}, 0};
const Palette kNds = {{{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f},
  {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f}, {0.047f, 0.553f, 0.667f},
  {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f}, {0.557f, 0.596f, 0.639f}, {0.22f, 0.882f, 0.902f}}, 0};
const Palette kNes = {{{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.18f},
  {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f}, {0.659f, 0.118f, 0.09f},
  {1, 1, 1}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f}, {0.541f, 0.557f, 0.588f}, {0.22f, 0.882f, 0.902f}}, 1};
// Used for a null, empty or unmatched code. Like kGe and kNes it turns scanlines on.
const Palette kDefault = {{{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
  {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1}, {0.431f, 0.247f, 0.812f},
  {1, 1, 1}, {0.604f, 0.361f, 1}, {0.925f, 0.933f, 0.965f}, {0.529f, 0.565f, 0.659f}, {0.22f, 0.882f, 0.902f}}, 1};
// clang-format on

bool starts(const char* code, const char* prefix) {
  // Only code is folded to upper case, so prefix must be given in capitals. A code shorter than
  // the prefix fails at its terminator, and nothing past it is read. The unsigned char cast is
  // needed because toupper is undefined for negative values other than EOF.
  for (; *prefix; ++code, ++prefix)
    if (std::toupper(static_cast<unsigned char>(*code)) != *prefix) return false;
  return true;
}

// The first match wins, so longer prefixes must stand before shorter ones that they begin with.
// The result refers to a constant with static lifetime.
const Palette& palette_for(const char* code) {
  if (!code || !*code) return kDefault;
  // Reading code[3] is valid because three characters have already matched. "cdi" gets this
  // palette, while "CDIX" goes on through the list and ends at the default.
  if (starts(code, "CDI") && code[3] == '\0') return kCdi;
  if (starts(code, "PS")) return kPs;
  if (starts(code, "GBA")) return kGba;
  if (starts(code, "GBC")) return kGbc;
  // Must stay after GBA and GBC: placed first, it would take "gba" too. As it stands it catches
  // "GB" and other codes that begin with it.
  if (starts(code, "GB")) return kGb;
  if (starts(code, "GE")) return kGe;
  if (starts(code, "NDS")) return kNds;
  if (starts(code, "N64")) return kN64;
  if (starts(code, "NES")) return kNes;
  return kDefault;
}

LngColor rgb(const float* c) { return LngColor{c[0], c[1], c[2], 1.0f}; }

}  // namespace

void launcher_theme_by_name(LauncherTheme* out, const char* name) {
  if (!out) return;
  const Palette& p = palette_for(name);
  LauncherTheme t{};
  // The order here has to match the palette entries, and the loop bound of 13 has to match the
  // length of this table.
  LngColor* slots[] = {&t.window_bg, &t.window_bg_low, &t.panel,       &t.panel_raised, &t.control,
                       &t.control_hover, &t.border,    &t.accent,      &t.accent_deep,  &t.on_accent,
                       &t.accent_text,   &t.text,      &t.text_muted};
  for (int i = 0; i < 13; ++i) *slots[i] = rgb(p.c[i]);
  // Set outside the loop because ok and warn come between text_muted and focus in the struct and
  // have no palette entry.
  t.focus = rgb(p.c[13]);
  t.ok = LngColor{0.275f, 0.89f, 0.608f, 1.0f};
  t.warn = LngColor{0.961f, 0.698f, 0.235f, 1.0f};
  // The scanline colour is black at 18 percent opacity for every theme; only the flag set below
  // varies by palette.
  t.scanline = LngColor{0.0f, 0.0f, 0.0f, 0.18f};
  t.space_xs = 4;
  t.space_s = 8;
  t.space_m = 16;
  t.space_l = 24;
  t.radius_s = 6;
  t.radius_l = 14;
  t.row_height = 44;
  t.font_px = 18;
  t.aux_size_a = 34;
  t.aux_size_b = 13;
  t.focus_ring_width = 2.5f;
  t.scanlines = p.scanlines;
  *out = t;
}
