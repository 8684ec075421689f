/*
 * Reads one optional number from a game's TOML file and falls back to 1.0. A missing table or key
 * returns early and silently, while every rejected value or failed parse leaves its reason in one
 * string that feeds the single warning at the end.
 */
#include "config/projection_scale.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <toml.hpp>

#include "config/toml_parse.h"

double psx_projection_scale_load_config(const char* game_toml_path) {
  std::string error;
  try {
    const toml::value root = TessivaneV4::toml_parse(game_toml_path ? game_toml_path : "");
    if (!root.is_table() || !root.contains("video")) return 1.0;
    const toml::value& video = root.at("video");
    if (!video.is_table()) {
      error = "[video] is not a table";
    } else if (!video.contains("fov_scale")) {
      return 1.0;
    } else {
      const toml::value& v = video.at("fov_scale");
      double f = 0;
      if (v.is_floating()) f = v.as_floating();
      else if (v.is_integer()) f = double(v.as_integer());
      else error = "must be a number";
      // isfinite is needed because NaN compares false with both bounds and would otherwise be
      // returned; 8 itself is accepted.
      if (error.empty() && (!std::isfinite(f) || f <= 0 || f > 8)) error = "must be > 0 and <= 8";
      if (error.empty()) return f;
    }
  } catch (const std::exception& e) {
    // The parser's report spans several lines with a source excerpt; the warning stays one line.
    error = e.what();
    error = error.substr(0, error.find('\n'));
  }
  std::fprintf(stderr, "tessivane: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", error.c_str());
  return 1.0;
}
