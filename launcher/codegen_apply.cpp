// Installing the setup host into the launcher's game information.
#include <cstdio>

#include "common/psx_env.h"
#include "launcher/codegen_front_door.h"
#include "launcher/codegen_jobs.h"
#include "launcher/codegen_sidecars.h"
#include "launcher/codegen_toolchain.h"
#include "launcher/tessivane_codegen_host.h"

namespace {

// Fills the launcher's game information with the callbacks, texts and flags of the setup host,
// which generates game sources and can rebuild the program. The work goes in stages: project root,
// command-line script, game TOML, then the callbacks, and a stage that finds nothing ends the call
// early with the later fields untouched. The result is 0 on every path, so callers learn the
// outcome from the fields. This helper casts each typed callback to the one generic pointer type;
// whoever calls it must cast it back to its real signature.
template <typename Fn>
KeshLauncherCFn slot(Fn fn) {
  return reinterpret_cast<KeshLauncherCFn>(fn);
}

// Null and empty strings both count as incomplete, and then nothing is changed.
bool cfg_complete(const CodegenHostConfig* cfg) {
  return cfg && cfg->cmake_target && *cfg->cmake_target && cfg->exe_basename && *cfg->exe_basename;
}

void mark_setup_needed(KeshLauncherCGameInfo* info) { info->setup_required = info->sources_missing = 1; }

}  // namespace

int tessivane_codegen_host_apply(KeshLauncherCGameInfo* info, const CodegenHostConfig* cfg) {
  if (!info || !cfg_complete(cfg)) return 0;
  tessivane_codegen_host_reset(cfg);
  const bool forced = psx_env_enabled(codegen_or(cfg->force_setup_env, "TESSIVANE_FORCE_SETUP"));
  info->codegen_host = 1;
  // Without a project root, setup is requested only when forced; sources are not checked.
  if (!discover_project_root()) {
    if (forced) mark_setup_needed(info);
    return 0;
  }
  std::string script;
  if (!codegen_project_file(codegen_cli_relpath(), &script) &&
      !codegen_project_file("tessivane/tessivane_cli.py", &script)) {
    if (forced || tessivane_codegen_host_sources_missing(cfg)) mark_setup_needed(info);
    return 0;
  }
  g_cli_path = script;
  std::string toml;
  if (!codegen_project_file(codegen_config_relpath(), &toml)) return 0;
  g_game_toml = toml;
  // Reached only once both the script and the TOML have been found.
  g_ready = 1;
  g_toolchain_bin.clear();
  find_python(&g_python);

  info->persist_setup = slot(&host_persist_setup);
  info->persist_setup_user = nullptr;
  // With fewer than two discs in the roster, the disc list already in the information stays as it
  // is.
  if (load_game_toml_disc_roster() >= 2) {
    int count = 0;
    info->discs = codegen_disc_roster(&count);
    info->disc_count = count;
    info->persist_setup_discs = slot(&host_persist_setup_discs);
  }
  // On a second call the field already holds host_disc_verify; the test keeps it from being stored
  // as its own inner check.
  if (info->verify_disc && info->verify_disc != &host_disc_verify) {
    codegen_set_inner_disc_verify(info->verify_disc);
    info->verify_disc = &host_disc_verify;
  }

  info->generate_enabled = 1;
  info->prepare_generate = slot(&host_prepare_generate);
  info->generate_title = "Generate BIOS + game C & rebuild";
  info->generate_busy_text = "Generating BIOS + game sources\xE2\x80\xA6";
  // Known build paths chain generation, rebuild and relaunch. Otherwise only generation is
  // offered, and the texts ask for a manual rebuild.
  if (resolve_build_paths()) {
    info->generate_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
    info->setup_action_label = "Generate & rebuild\xE2\x80\xA6";
    info->setup_action_help =
        cfg->help_rebuild ? cfg->help_rebuild
                          : "Uses your disc with the local tessivane SDK to regenerate generated/, then runs cmake --build and "
                            "restarts.";
    info->toolchain_step = 1;
    info->rebuild_game = slot(&host_rebuild_game);
    info->rebuild_after_generate = 1;
    info->relaunch_after_rebuild = 1;
    info->rebuild_busy_text = "Building\xE2\x80\xA6";
    info->rebuild_done_text = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
    info->pgo_optimize = slot(&host_pgo_optimize);
    info->pgo_busy_text = "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6";
    info->pgo_done_text = "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6";
    info->toolchain_is_ready = slot(&host_toolchain_is_ready);
    info->ensure_toolchain = slot(&host_ensure_toolchain_with_progress);
    info->toolchain_repair_note = slot(&host_toolchain_repair_note);
    info->toolchain_update_available = slot(&host_toolchain_update_available);
  } else {
    info->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    info->setup_action_label = "Generate sources\xE2\x80\xA6";
    info->setup_action_help =
        cfg->help_manual ? cfg->help_manual
                         : "Regenerates generated/ with the local tessivane SDK. Build dir could not be resolved \xE2\x80\x94 "
                           "rebuild manually, then relaunch.";
  }

  if (tessivane_codegen_host_sources_missing(cfg)) {
    mark_setup_needed(info);
    // A forced setup keeps the normal help text; otherwise a note from the host, if there is one,
    // replaces it.
    if (!forced)
      if (const char* note = host_loop_breaker_note()) info->setup_action_help = note;
    return 0;
  }
  // The sources exist here, so setup appears only when forced, and only an unforced start clears
  // the stamp.
  if (forced) mark_setup_needed(info);
  else host_clear_generate_stamp();
  return 0;
}
