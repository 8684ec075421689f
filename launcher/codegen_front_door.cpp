// The start-up dispatch: the setup modes, the diagnostics collection, the diagnostic product and the
// forwarding to the product build.
#include "launcher/codegen_front_door.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "host/self_relaunch.h"
#include "launcher/codegen_cli.h"
#include "launcher/codegen_jobs.h"
#include "launcher/codegen_sidecars.h"
#include "launcher/codegen_toolchain.h"
#include "launcher/tessivane_codegen_host.h"

namespace {

constexpr size_t kDataDirSize = 1300;

// Empty strings count as missing, like null ones.
bool cfg_complete(const CodegenHostConfig* cfg) {
  return cfg && cfg->cmake_target && *cfg->cmake_target && cfg->exe_basename && *cfg->exe_basename;
}

// Tells whether a --data-dir value depends on the working directory: "saves" does; "/saves",
// "\saves" and "C:\saves" do not. Null and empty values give false and are passed on unchanged.
bool is_relative_folder(const char* v) {
  if (!v || !*v || v[0] == '/' || v[0] == '\\') return false;
  const bool drive = ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z')) && v[1] == ':';
  return !drive;
}

[[noreturn]] void collect_diagnostics(const CodegenHostConfig* cfg) {
  if (!cfg) {
    std::fprintf(stderr, "tessivane-codegen: no codegen host config linked\n");
    std::exit(1);
  }
  tessivane_codegen_host_reset(cfg);
  if (!discover_project_root()) {
    std::fprintf(stderr, "tessivane-codegen: project root not found\n");
    std::exit(1);
  }
  g_toolchain_bin.clear();
  if (!find_python(&g_python)) {
    std::fprintf(stderr,
                 "tessivane-codegen: no usable Python; install Python 3 or the portable toolchain, then rerun "
                 "--collect-diagnostics\n");
    std::exit(1);
  }
  std::string script;
  if (!codegen_join(g_project_root, codegen_cli_relpath(), kCodegenWorkPathSize, &script)) {
    std::fprintf(stderr, "tessivane-codegen: CLI path too long\n");
    std::exit(1);
  }
  const char* argv[] = {g_python.c_str(), script.c_str(), "diagnostics", "--project-root", g_project_root.c_str(),
                        nullptr};
  // The child writes to the same descriptors, so this process's buffered text must go out first to
  // keep the order.
  std::fflush(nullptr);
  // Standard output and error are the child's too: the collection speaks to whoever ran us.
  const pid_t pid = codegen_spawn(argv, codegen_child_environment(), kCodegenInheritOutput);
  int status = 0;
  if (pid < 0) std::exit(1);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The child's status is reduced to 0 or 1: an exit with 3, or an end by a signal, becomes 1.
  std::exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1);
}

// The diagnostic product replaces the product path when it exists or can be built now.
void use_diagnostic_product() {
  // g_exe_path changes only once a diagnostic product is found on disk. On failure it keeps the
  // normal product, which the caller then starts.
  std::string diag;
  if (resolve_diagnostic_exe_path(&diag) && path_is_file(diag.c_str())) {
    g_exe_path = diag;
    std::fprintf(stderr, "tessivane-codegen: diagnostic mode requested (%s / --diagnostic / %s):\n  reports land under %s\n",
                 "diagnostic-mode.txt", "TESSIVANE_DIAGNOSTIC", "build-diagnostic");
    return;
  }
  std::fprintf(stderr,
               "tessivane-codegen: diagnostic mode requested but %s/ has no product yet; building it now (the "
               "diagnostic product is built on first request, not at setup).\n",
               "build-diagnostic");
  char error[512] = "";
  // Paths already set are kept. The configured CLI location is tried before the fixed one, and a
  // miss on both ends in the message below rather than in a build.
  if (g_cli_path.empty() && !codegen_project_file(codegen_cli_relpath(), &g_cli_path) &&
      !codegen_project_file("tessivane/tessivane_cli.py", &g_cli_path)) {
    std::snprintf(error, sizeof error, "tessivane_cli.py not found under %s", g_project_root.c_str());
  } else if (g_game_toml.empty() && !codegen_project_file(codegen_config_relpath(), &g_game_toml)) {
    std::snprintf(error, sizeof error, "game.toml not found under %s", g_project_root.c_str());
  } else {
    g_ready = 1;
    char out[kCodegenPathSize];
    if (g_build_dir.empty()) {
      std::snprintf(error, sizeof error, "CMake build environment is not available.");
    } else if (host_rebuild_game_ex(nullptr, 0, 1, out, sizeof out, error, sizeof error, nullptr, nullptr)) {
      // A successful build is not enough: the product must also be where the path lookup expects
      // it.
      if (resolve_diagnostic_exe_path(&diag) && path_is_file(diag.c_str())) {
        g_exe_path = diag;
        return;
      }
      std::snprintf(error, sizeof error, "build finished but %s/ has no product", "build-diagnostic");
    }
  }
  std::fprintf(stderr,
               "tessivane-codegen: diagnostic build failed (%s); starting the normal build. Run the CLI rebuild with "
               "--diagnostic-only --diagnostic-dir to create it by hand.\n",
               error[0] ? error : "unknown error");
}

}  // namespace

bool codegen_has_arg(int argc, char** argv, const char* arg) {
  // Starts at 1 to skip the program name. Values are compared too, so "--data-dir --help" counts
  // as having --help.
  for (int i = 1; i < argc && argv && argv[i]; ++i)
    if (std::strcmp(argv[i], arg) == 0) return true;
  return false;
}

bool codegen_diagnostic_requested(int argc, char** argv) {
  std::string marker;
  // The marker file is looked up in the project root, so the root must be discovered before this
  // call.
  return codegen_has_arg(argc, argv, "--diagnostic") || psx_env_enabled("TESSIVANE_DIAGNOSTIC") ||
         codegen_project_file("diagnostic-mode.txt", &marker);
}

// For the arguments "--diagnostic --data-dir saves" and an own_dir of /opt/game, the result is the
// product path, "--data-dir", "/opt/game/saves" and "--launcher".
std::vector<std::string> codegen_product_argv(const std::string& product, int argc, char** argv,
                                              const std::string& own_dir) {
  std::vector<std::string> out{product};
  bool choose = true;
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--diagnostic") == 0) continue;
    // "--replay" counts as a choice only with a value after it; a bare one is passed on and
    // "--launcher" is still added.
    if (std::strcmp(a, "--launcher") == 0 || std::strcmp(a, "--no-launcher") == 0 || std::strcmp(a, "--headless") == 0 ||
        (std::strcmp(a, "--replay") == 0 && i + 1 < argc && argv[i + 1]))
      choose = false;
    out.emplace_back(a);
    if (std::strcmp(a, "--data-dir") == 0 && i + 1 < argc && argv[i + 1]) {
      // Taking the value here moves the loop past it, so a folder named like an option is neither
      // dropped nor read as a choice.
      const char* value = argv[++i];
      std::string joined;
      // Relative folders are fixed to the setup host's own folder because the caller changes the
      // working directory before the exec. If the joined path is too long, the value goes through
      // as given.
      if (is_relative_folder(value) && codegen_join(own_dir, value, kDataDirSize, &joined)) out.push_back(joined);
      else out.emplace_back(value);
    }
  }
  if (psx_env_present("PSX_NO_LAUNCHER") || psx_env_enabled("PSX_HEADLESS")) choose = false;
  if (choose) out.emplace_back("--launcher");
  return out;
}

// The setup modes come first, ahead of the configuration check, because they end the process with
// their own report. After them, each return means that the setup host itself carries on.
void tessivane_codegen_host_forward_if_built(const CodegenHostConfig* cfg, int argc, char** argv) {
  if (codegen_has_arg(argc, argv, "--setup-selfcheck")) host_selfcheck_or_return(cfg, argc, argv);
  if (argc > 1 && codegen_has_arg(argc, argv, "--collect-diagnostics")) collect_diagnostics(cfg);
  if (codegen_has_arg(argc, argv, "--prepare")) host_prepare_main(cfg, argc, argv);
  if (!cfg_complete(cfg)) return;
  if (codegen_has_arg(argc, argv, "--help") || codegen_has_arg(argc, argv, "-h")) return;
  if (psx_env_enabled("TESSIVANE_NO_FORWARD")) return;
  tessivane_codegen_host_reset(cfg);
  if (psx_env_enabled(codegen_or(cfg->force_setup_env, "TESSIVANE_FORCE_SETUP"))) return;
  if (tessivane_codegen_host_sources_missing(cfg)) return;
  if ((g_project_root.empty() && !discover_project_root()) || !resolve_build_paths()) return;
  // Needs the project root from the line above, and must run before the product checks below
  // because it may replace g_exe_path.
  if (codegen_diagnostic_requested(argc, argv)) use_diagnostic_product();
  std::string self, own_dir;
  // The same-file test stops a setup host that is itself the product from starting itself over and
  // over.
  if (g_exe_path.empty() || !path_is_file(g_exe_path.c_str()) || !host_self_exe_path(&self) ||
      host_paths_same_file(self.c_str(), g_exe_path.c_str()))
    return;
  std::fprintf(stderr, "tessivane-codegen: setup host forwarding to product build:\n  %s\n", g_exe_path.c_str());
  // Both syncs must happen before the exec, since a successful one does not come back here.
  sync_project_disc_cfg_to_product(g_exe_path.c_str());
  sync_project_settings_to_product(g_exe_path.c_str());
  dirname_copy(self.c_str(), &own_dir, kCodegenPathSize);
  std::vector<std::string> args = codegen_product_argv(g_exe_path, argc, argv, own_dir);
  std::vector<char*> vec;
  // `vec` points into the strings of `args`, so `args` must not change from here to the exec. The
  // null entry ends the list for execv.
  for (std::string& a : args) vec.push_back(a.data());
  vec.push_back(nullptr);
  // A failed change of folder is only reported; the product is started all the same.
  if (chdir(g_project_root.c_str()) != 0)
    std::fprintf(stderr, "tessivane-codegen: chdir(%s) failed: %s\n", g_project_root.c_str(), std::strerror(errno));
  psx_exec_prepare();
  // execv discards text still held in stdio buffers, so it is written out now.
  std::fflush(nullptr);
  execv(g_exe_path.c_str(), vec.data());
  // Reached only when the exec failed. The function then returns and the setup host opens instead,
  // with the working directory already moved to the project root.
  std::fprintf(stderr, "tessivane-codegen: execv product exe failed: %s\n", std::strerror(errno));
}

void psx_game_codegen_forward_if_built(int argc, char** argv) {
  tessivane_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}
