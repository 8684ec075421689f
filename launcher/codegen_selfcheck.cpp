// --setup-selfcheck: what the setup program sees, as one JSON object on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json_text.h"
#include "host/bios_selection.h"
#include "launcher/codegen_front_door.h"
#include "launcher/codegen_toolchain.h"
#include "launcher/tessivane_codegen_host.h"

namespace {

// A project path may hold any byte but NUL: the one escaper keeps the text valid JSON.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  psx::json_escape_append(&out, text);
  return out + "\"";
}

const char* json_bool(bool v) { return v ? "true" : "false"; }

// Makes the first member open the object and later ones add a comma. The closing brace is printed
// separately at the end.
bool s_first = true;
// The value is printed as it is, so it must already be JSON: text goes through json_text, flags
// through json_bool.
void member(const char* name, const std::string& value) {
  std::printf("%s\"%s\": %s", s_first ? "{\n  " : ",\n  ", name, value.c_str());
  s_first = false;
}

}  // namespace

// Returns only when the option is absent. Otherwise it exits with 1 when there is no config or
// project root, 2 when sources are missing and 0 when they are present; the two errors print an
// object with a single "error" member.
void host_selfcheck_or_return(const CodegenHostConfig* cfg, int argc, char** argv) {
  if (!codegen_has_arg(argc, argv, "--setup-selfcheck")) return;
  if (!cfg || !cfg->cmake_target || !*cfg->cmake_target || !cfg->exe_basename || !*cfg->exe_basename) {
    std::printf("{\"error\": \"no codegen host config linked\"}\n");
    std::fflush(stdout);
    std::exit(1);
  }
  tessivane_codegen_host_reset(cfg);
  const bool found = discover_project_root();
  // The sources are examined only once a root is known, as their paths are built from it.
  const bool missing = found && tessivane_codegen_host_sources_missing(cfg);
  if (!found) {
    std::printf("{\"error\": \"project root not found\"}\n");
    std::fflush(stdout);
    std::exit(1);
  }
  char crc[16];
  // "0x", eight digits and the terminator take 11 of the 16 bytes.
  std::snprintf(crc, sizeof crc, "0x%08X", kExpectedBiosCrc);
  std::string dispatch, generated, diag, marker, toml;
  member("display_name", json_text(codegen_or(cfg->display_name, "Game")));
  member("project_root", json_text(g_project_root));
  member("expected_bios_stem", json_text(kExpectedBiosStem));
  member("expected_bios_id", json_text(kExpectedBiosModel));
  member("expected_bios_crc32", json_text(crc));
  member("game_dispatch", json_text(codegen_dispatch_relpath()));
  member("game_dispatch_present", json_bool(codegen_project_file(codegen_dispatch_relpath(), &dispatch)));
  member("bios_backends_present",
         json_bool(codegen_join(g_project_root, "tessivane/generated", kCodegenWorkPathSize, &generated) &&
                   generated_bios_backend_linkable(generated.c_str(), kExpectedBiosStem)));
  member("sources_missing", json_bool(missing));
  member("diagnostic_dir", json_text("build-diagnostic"));
  // False both when the path cannot be formed and when no file is there.
  member("diagnostic_build_present", json_bool(resolve_diagnostic_exe_path(&diag) && path_is_file(diag.c_str())));
  member("diagnostic_marker", json_text("diagnostic-mode.txt"));
  member("diagnostic_mode_requested", json_bool(codegen_diagnostic_requested(argc, argv)));
  // Starts as false and is tested last, so a missing game.toml, a missing line and a value other
  // than true all give false.
  bool cache_on = false;
  member("overlay_cache_configured",
         json_bool(codegen_project_file("game.toml", &toml) &&
                   codegen_toml_line_flag(toml.c_str(), "overlay_cache", "true", &cache_on) && cache_on));
  // Both are cleared so that the check below starts fresh and the note describes this check alone.
  // Readiness must be asked before the note is printed, because the check is what may fill it.
  g_tc_repair_note.clear();
  g_toolchain_bin.clear();
  member("toolchain_ready", json_bool(host_portable_toolchain_ready()));
  member("toolchain_note", json_text(g_tc_repair_note));
  std::printf("\n}\n");
  std::fflush(stdout);
  std::exit(missing ? 2 : 0);
}
