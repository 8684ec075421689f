// The host-enhancement request block, its writers and appliers, and the option-text parsers. Emulator
// thread only: activation, live option changes and the host's appliers all run there.
#include "mods/host_enhancements.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/setting_values.h"

namespace {

// Zero means that no group is requested. There is no lock, so access must stay on the emulator
// thread.
PsxHostEnhancementRequests g_requests{};
void (*g_live_applier)() = nullptr;
int (*g_resolution_applier)() = nullptr;

// A null text matches no word, so the parsers built on this take null without a check of their
// own.
bool is(const char* text, const char* word) { return text && std::strcmp(text, word) == 0; }

// A non-empty text that a base-10 conversion consumes entirely.
bool whole_decimal(const char* text, long* out) {
  // Empty text must be refused here: strtol would stop at its terminator and pass it off as 0.
  if (!text || !*text) return false;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // "50%" stops at the percent sign and is refused. Leading blanks and a sign pass, as strtol
  // skips them.
  if (*end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

}  // namespace

// This leaves dithering at 0, which is a real setting and not the -1 for unchanged. It has no
// effect while image_requested is 0.
void psx_host_enh_reset() { std::memset(&g_requests, 0, sizeof g_requests); }

void psx_host_enh_request_crt(int screen, int scanlines, int strength) {
  g_requests.crt_requested = 1;
  g_requests.crt_screen = screen;
  g_requests.crt_scanlines = scanlines;
  g_requests.crt_strength = strength;
}

void psx_host_enh_request_image(int smoothing, int texture_filter, int fmv_filter) {
  g_requests.image_requested = 1;
  g_requests.smoothing = smoothing;
  g_requests.texture_filter = texture_filter;
  g_requests.fmv_filter = fmv_filter;
  g_requests.dithering = -1;
}

void psx_host_enh_request_image_dithering(int kind) {
  // The cast turns negatives into huge values, so one comparison bounds both ends: 2 is kept,
  // while 3 and -5 become -1. The image flag is not raised here.
  g_requests.dithering = static_cast<unsigned>(kind) < 3 ? kind : -1;
}

void psx_host_enh_request_audio() { g_requests.audio_requested = 1; }

void psx_host_enh_request_rewind(int depth, int interval) {
  g_requests.rewind_requested = 1;
  g_requests.rewind_depth = depth;
  g_requests.rewind_interval = interval;
}

void psx_host_enh_request_resolution(int code) {
  g_requests.resolution_requested = 1;
  g_requests.resolution = code;
}

void psx_host_enh_request_resolution_options(int minimum, int supersample, int dynamic) {
  g_requests.resolution_minimum = minimum;
  g_requests.supersample = supersample;
  g_requests.dynamic_resolution = dynamic;
}

int psx_host_enh_request_post(int antialiasing, int bloom, int strength, int shader, const char* path) {
  g_requests.post_requested = 1;
  g_requests.antialiasing = antialiasing;
  g_requests.bloom = bloom;
  g_requests.bloom_strength = strength;
  g_requests.shader = shader;
  // A 5000-byte path returns 5000 and stores 4095 bytes, so a result of 4096 or more means it was
  // cut. Null clears an earlier path.
  return std::snprintf(g_requests.shader_path, sizeof g_requests.shader_path, "%s", path ? path : "");
}

void psx_host_enh_requests(PsxHostEnhancementRequests* out) {
  // The caller gets a snapshot, path included, and must ask again to see later requests.
  if (out) *out = g_requests;
}

void psx_host_enh_set_live_applier(void (*apply)()) { g_live_applier = apply; }
void psx_host_enh_set_resolution_applier(int (*apply)()) { g_resolution_applier = apply; }

int psx_host_enh_apply_live() {
  if (!g_live_applier) return 0;
  g_live_applier();
  return 1;
}

// The applier is called only when set, and any non-zero result, negative ones too, becomes 1.
int psx_host_enh_apply_resolution_live() { return g_resolution_applier && g_resolution_applier() ? 1 : 0; }

// ---- Parsers ----

int psx_host_enh_parse_screen_kind(const char* text) {
  if (is(text, "raw")) return 0;
  if (is(text, "crt")) return 1;
  if (is(text, "composite")) return 2;
  if (is(text, "trinitron")) return 3;
  return -1;
}

int psx_host_enh_parse_tristate(const char* text) { return is(text, "on") ? 1 : is(text, "off") ? 0 : -1; }

int psx_host_enh_parse_strength(const char* text) {
  long v = 0;
  // The conversion is tested first, so v is judged only when it holds a parsed number. "100" gives
  // 100; "0", "101" and null give 50.
  return whole_decimal(text, &v) && v >= 1 && v <= 100 ? static_cast<int>(v) : 50;
}

int psx_host_enh_parse_smoothing(const char* text) { return is(text, "smooth") ? 1 : is(text, "sharp") ? 0 : -1; }

int psx_host_enh_parse_dithering(const char* text) {
  return is(text, "off") ? 0 : is(text, "native") ? 1 : is(text, "fine") ? 2 : -1;
}

int psx_host_enh_parse_texture_filter(const char* text) {
  // Null gets 2, a code no text produces, so an absent option stays distinct from an unknown word,
  // which gives -1.
  if (!text) return 2;
  return is(text, "nearest") ? 0 : is(text, "bilinear") ? 1 : is(text, "xbr") ? 3 : -1;
}

int psx_host_enh_parse_fmv_filter(const char* text) {
  return is(text, "nearest") ? 0 : is(text, "bilinear") ? 1 : is(text, "sharp") ? 2 : is(text, "bicubic") ? 3 : -1;
}

int psx_host_enh_parse_rewind_depth(const char* text) {
  long v = 0;
  // Only exact steps count, with no rounding: "120" gives 50, not 100.
  return whole_decimal(text, &v) && (v == 50 || v == 100 || v == 150 || v == 200) ? static_cast<int>(v) : 50;
}

int psx_host_enh_parse_rewind_interval(const char* text) {
  long v = 0;
  // The fallback is not in the accepted list; "15" yields 15 only by falling through to it.
  return whole_decimal(text, &v) && (v == 1 || v == 4 || v == 8 || v == 12) ? static_cast<int>(v) : 15;
}

int psx_host_enh_parse_internal_resolution(const char* text) {
  if (is(text, "default")) return 0;
  // The null check is needed because strcmp may not be given null. The match is exact, so a key in
  // another case falls through to the default below.
  if (text)
    for (const PsxIrPreset& p : k_psx_ir_presets)
      if (std::strcmp(text, p.key) == 0) return p.value;
  return -104;
}

int psx_host_enh_parse_resolution_min(const char* text) {
  int value = 0;
  return psx_ir_parse(text, &value) && value != -2 ? value : 0;  // "auto" names no minimum
}

int psx_host_enh_parse_supersample(const char* text) {
  if (!text || !*text) return 0;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Writing the range as a negated test also refuses NaN, which strtod accepts as text and which
  // fails every comparison.
  if (*end != '\0' || errno == ERANGE || !(v >= 1.0 && v <= 4.0)) return 0;
  // Adding a half before the cut rounds to the nearest thousandth: 1.2346 becomes 1234.6, then
  // 1235.1, and is stored as 1235.
  return static_cast<int>(v * 1000.0 + 0.5);
}

int psx_host_enh_parse_post_aa(const char* text) {
  return is(text, "off") ? 0 : is(text, "fxaa") ? 1 : is(text, "fxaa_hq") ? 2 : -1;
}
