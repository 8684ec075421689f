// Built-in plug-ins that leave host-enhancement requests: CRT filter, image filtering, enhanced audio,
// rewind, internal resolution and post-processing. Four of them re-request on a live option change.
#include <cstdlib>
#include <string>

#include "mods/host_enhancements.h"
#include "mods/mod_builtin_internal.h"
#include "mods/mod_builtins.h"

using builtin::option;

namespace {

// Runs at activation and again on each option change, so it reads all three options afresh and
// carries nothing over from an earlier request.
void crt_request() {
  const char* p = "psx.enhancement.crt-filter";
  const char* f = "crt-filter";
  // option() gives an empty text when a value does not fit its buffer, so the screen model is read
  // with 32 bytes: a 20-character value would arrive empty through the default 16.
  psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(option<32>(p, f, "screen_model").c_str()),
                           psx_host_enh_parse_tristate(option(p, f, "scanlines").c_str()),
                           psx_host_enh_parse_strength(option(p, f, "scanline_strength").c_str()));
}

// Image first: it resets dithering, which the second request then sets.
void image_request() {
  const char* p = "psx.enhancement.image-filtering";
  const char* f = "image-filtering";
  psx_host_enh_request_image(psx_host_enh_parse_smoothing(option(p, f, "smoothing").c_str()),
                             psx_host_enh_parse_texture_filter(option(p, f, "texture_filtering").c_str()),
                             psx_host_enh_parse_fmv_filter(option(p, f, "fmv_filtering").c_str()));
  psx_host_enh_request_image_dithering(psx_host_enh_parse_dithering(option(p, f, "dithering").c_str()));
}

void resolution_request() {
  const char* p = "psx.enhancement.internal-resolution";
  const char* f = "internal-resolution";
  psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(option(p, f, "resolution").c_str()));
  // "auto" is the option shown as "None": no floor above 1x, where a bare 0 would keep the title's.
  const std::string minimum = option(p, f, "minimum");
  // The floor goes over as -101 for "auto" without reaching the parser. The dynamic-resolution
  // tristate is shifted up by one on its way, so a parsed 1 is passed as 2; the CRT and
  // post-processing requests pass theirs unshifted.
  psx_host_enh_request_resolution_options(minimum == "auto" ? -101 : psx_host_enh_parse_resolution_min(minimum.c_str()),
                                          psx_host_enh_parse_supersample(option(p, f, "supersample").c_str()),
                                          psx_host_enh_parse_tristate(option(p, f, "dynamic_resolution").c_str()) + 1);
}

}  // namespace

void builtin_crt_filter_activate() { crt_request(); }
int builtin_crt_filter_option_changed(const char*, const char*) {
  crt_request();
  return psx_host_enh_apply_live();
}

void builtin_image_filtering_activate() { image_request(); }
int builtin_image_filtering_option_changed(const char*, const char*) {
  image_request();
  return psx_host_enh_apply_live();
}

void builtin_enhanced_audio_activate() { psx_host_enh_request_audio(); }

// Buffer and interval are read at activation only; rewind has no option-changed callback here to
// request them again.
void builtin_rewind_activate() {
  const char* p = "psx.feature.rewind";
  const char* f = "rewind";
  psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(option(p, f, "buffer").c_str()),
                              psx_host_enh_parse_rewind_interval(option(p, f, "interval").c_str()));
}

void builtin_internal_resolution_activate() { resolution_request(); }
int builtin_internal_resolution_option_changed(const char*, const char*) {
  resolution_request();
  // Resolution changes go through an applier of their own, not the psx_host_enh_apply_live that
  // the CRT, image and post-processing callbacks use.
  return psx_host_enh_apply_resolution_live();
}

// Serves as the activation callback itself and is declared in mod_builtins.h, so it stays outside
// the unnamed namespace; post_changed calls it again for a live change.
void post_request() {
  const char* p = "psx.enhancement.post-processing";
  const char* f = "post-processing";
  const int shader = psx_host_enh_parse_tristate(option<32>(p, f, "shader").c_str());
  // strtol gives 0 for an empty or non-numeric text, which the range test below turns into 25.
  // Out-of-range numbers are not clamped: "200" stays 200, while "250" also becomes 25.
  const long strength = std::strtol(option<32>(p, f, "bloom_strength").c_str(), nullptr, 10);
  // The path is handed over whatever the shader choice, so it starts empty and is looked up only
  // when the choice parses to 1.
  char path[4096] = "";
  if (shader == 1) psx_mod_current_resource_path("shader", path, sizeof path);
  psx_host_enh_request_post(psx_host_enh_parse_post_aa(option<32>(p, f, "antialiasing").c_str()),
                            psx_host_enh_parse_tristate(option<32>(p, f, "bloom").c_str()),
                            strength >= 1 && strength <= 200 ? static_cast<int>(strength) : 25, shader, path);
}

int post_changed(const char*, const char*) {
  post_request();
  return psx_host_enh_apply_live();
}
