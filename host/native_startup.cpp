/*
 * Decides where overlay captures and compiled shards are kept and which compiler command fills
 * overlay gaps, then hands the result to the capture, loader and autocompile modules. The
 * environment is read into a snapshot on the calling thread, and a worker runs the numbered steps
 * from it. The order of the steps matters: the store and the compiler go into the command, and the
 * command decides whether background compilation is configured. An exception on the worker is kept
 * and thrown again by the join.
 */
#include "host/native_startup.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/psx_env.h"
#include "host/host_paths.h"
#include "mods/launch_timing.h"
#include "host/shard_compile.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_backend.h"
#include "runtime/exec/overlay_loader.h"

namespace fs = std::filesystem;

namespace {

// Upper limit on the folders searched upwards; the program folder itself is the first of them.
constexpr int kEnvFileFolders = 8;

std::thread s_worker;
// Written by the worker and read only after join(), which orders the two accesses, so it needs no
// lock.
std::exception_ptr s_worker_error;

// Returns true when either key is present, even with an empty value, and that ends the caller's
// search. A file holding only other settings returns false and the search goes on. When a key is
// repeated, its last line wins.
bool ns_env_file(const fs::path& file, std::string* captures, std::string* root) {
  std::ifstream in(file);
  if (!in) return false;
  bool found = false;
  std::string line;
  while (std::getline(in, line)) {
    line = trim_copy(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim_copy(line.substr(0, eq));
    std::string value = trim_copy(line.substr(eq + 1));
    // Strips one matching pair of quotes. The length test keeps a lone quote character from
    // counting as both the opening and the closing one.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    if (key != "PSX_OVERLAY_CAPTURES" && key != "PSX_OVERLAY_CAPTURE_ROOT") continue;
    fs::path p(value);
    // A relative value is taken from the file's own folder, not the working directory: caps/a.json
    // in /g/.env becomes /g/caps/a.json. An empty value stays empty, as joining it would yield the
    // folder itself.
    if (!value.empty() && p.is_relative()) p = file.parent_path() / p;
    (key == "PSX_OVERLAY_CAPTURES" ? *captures : *root) = value.empty() ? std::string() : p.string();
    found = true;
  }
  return found;
}

// A missing or empty file gives an empty string. Trailing carriage returns are removed too, so a
// file with Windows line ends yields a clean path.
std::string ns_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool ns_create_dirs(const fs::path& dir, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Success is judged by the error code, because create_directories returns false for a folder
  // that already exists.
  if (ec) *error = ec.message();
  return !ec;
}

}  // namespace

// Searches the two project files first, then .tessivane.env in the program folder and upwards. The
// first file that sets either key wins; values from several files are not merged.
void native_startup_read_env_files(const fs::path& project_dir, const fs::path& program_dir, std::string* captures,
                                   std::string* capture_root) {
  captures->clear();
  capture_root->clear();
  std::vector<fs::path> files = {project_dir / ".tessivane.env", project_dir / ".env"};
  fs::path dir = program_dir;
  for (int i = 0; i < kEnvFileFolders; ++i) {
    files.push_back(dir / ".tessivane.env");
    // The parent of a root path is the root itself, so without this stop the same file would be
    // listed again until the limit.
    if (dir == dir.root_path() || !dir.has_parent_path()) break;
    dir = dir.parent_path();
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // Files found upwards from the program folder must pass the ownership rule of every upward search.
    if (i >= 2 && !path_entry_usable(files[i])) continue;
    if (ns_env_file(files[i], captures, capture_root)) return;
  }
}

NativeStartupEnv native_startup_env_from_process() {
  NativeStartupEnv e;
  e.captures = psx_env_string("PSX_OVERLAY_CAPTURES", "");
  e.capture_root = psx_env_string("PSX_OVERLAY_CAPTURE_ROOT", "");
  e.autocompile_cmd = psx_env_string("PSX_OVERLAY_AUTOCOMPILE_CMD", "");
  e.autocompile_cwd = psx_env_string("PSX_OVERLAY_AUTOCOMPILE_CWD", "");
  e.allow_stale_toolchain = psx_env_enabled("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN");
  e.autocompile_off = psx_env_enabled("PSX_OVERLAY_AUTOCOMPILE_OFF");
  return e;
}

NativeStartupReport native_startup_run(const NativeStartupInputs& in, const NativeStartupEnv& env, int apply) {
  NativeStartupReport r;
  const fs::path program = exe_dir_from_argv(in.argv0.c_str());
  const fs::path user = user_dir_from_argv(in.argv0.c_str());

  // 1. Capture store.
  std::string captures = env.captures, root = env.capture_root;
  fs::path base = in.project_dir;
  // The files count only when both variables are empty; setting either one in the environment
  // skips them altogether.
  if (captures.empty() && root.empty()) native_startup_read_env_files(in.project_dir, program, &captures, &root);
  const fs::path fallback = program / "overlay_captures.json";
  fs::path store = fallback;
  // A full capture path beats a root folder. With root "caps" and game key "K" the store is
  // caps/K/overlay_captures.json under the project folder; absolute values are used as they are.
  if (!captures.empty()) store = fs::path(captures).is_absolute() ? fs::path(captures) : base / captures;
  else if (!root.empty()) store = (fs::path(root).is_absolute() ? fs::path(root) : base / root) / in.game_key /
                                  "overlay_captures.json";
  std::string error;
  // A folder that cannot be created is not fatal: the store moves to the program folder. A dry run
  // creates nothing and so keeps the chosen path.
  if (apply && !ns_create_dirs(store.parent_path(), &error)) {
    std::fprintf(stderr, "tessivane: cannot create overlay capture store %s: %s\n", store.parent_path().c_str(),
                 error.c_str());
    store = fallback;
  } else {
    store = store.lexically_normal();
  }
  // A refused path gets a second try with the fallback; only when that is refused too does
  // start-up fail.
  if (apply && !overlay_capture_set_path(store.c_str())) {
    store = fallback;
    if (!overlay_capture_set_path(store.c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  r.store = store.string();
  if (apply) overlay_capture_set_enabled(1);
  std::printf("tessivane: additive overlay capture store = %s (+ .d history)\n", r.store.c_str());

  // 2. Capture history.
  if (in.history_enabled && !in.history_name.empty()) {
    const fs::path h = in.project_dir / in.history_name;
    if (apply && !ns_create_dirs(h, &error))
      std::fprintf(stderr, "tessivane: cannot create overlay capture history %s: %s\n", h.c_str(), error.c_str());
    else
      r.history_dir = h.string();
  }
  if (apply)
    overlay_capture_configure_history(in.history_enabled ? 1 : 0, r.history_dir.empty() ? nullptr : r.history_dir.c_str(),
                                      in.game_key.c_str());

  // 3. Shard loader.
  r.cache_dir = (user / "cache").string();
  if (apply) {
    overlay_loader_init(r.cache_dir.c_str(), in.game_key.c_str(), in.codegen_config_hash);
    for (uint32_t a : in.blocklist) overlay_loader_native_block_add(a);
  }
  if (!in.blocklist.empty())
    std::printf("tessivane: overlay native blocklist seeded with %zu entr%s\n", in.blocklist.size(),
                in.blocklist.size() == 1 ? "y" : "ies");
  // Automatic capture stays off from here unless step 7 has a command to configure.
  if (apply) overlay_autocapture_set_enabled(0);

  // 4. Toolchain.
  r.toolchain = program / "overlay_toolchain";
  std::error_code ec;
  const fs::path python = r.toolchain / "python" / "bin" / "python3";
  // Needs the bundled interpreter and headers whose hash matches the loader's codegen hash;
  // allow_stale_toolchain waives only the hash.
  r.toolchain_usable =
      fs::exists(python, ec) &&
      (env.allow_stale_toolchain ||
       autocompile_check_toolchain_hash((r.toolchain / "include").c_str(), overlay_loader_codegen_hash()));
  const std::string configured = ns_first_line(r.toolchain / "compiler.txt");
  r.compiler = resolve_overlay_compiler_path(r.toolchain, configured);
  // A relative name in compiler.txt means a bundled compiler, so failing to resolve it is an
  // error. An absolute one that does not resolve merely leaves r.compiler empty.
  if (!configured.empty() && fs::path(configured).is_relative() && r.compiler.empty())
    throw std::runtime_error("bundled overlay compiler is missing: " + (r.toolchain / configured).string());

  // 5. Tier.
  r.compiler_available =
      (in.custom_gcc || r.toolchain_usable) && (autocompile_toolchain_available() || !r.compiler.empty());
  r.backend = overlay_backend_resolve(in.backend_name.empty() ? nullptr : in.backend_name.c_str(),
                                      r.compiler_available ? 1 : 0);

  // 6. Command.
  OverlayCompileInputs ci;
  ci.interpreter = python.string();
  ci.toolchain_dir = r.toolchain;
  ci.capture_store = r.store;
  ci.game_toml = in.game_toml;
  ci.argv0 = in.argv0;
  ci.resolved_compiler = r.compiler;
  ci.cps_mode = g_psx_cps_mode;
  // In both tiers a custom command comes before the bundled toolchain. With neither, r.command
  // stays empty and, unless the environment supplies one, step 7 configures nothing.
  if (r.backend == kOverlayBackendTcc) {
    if (in.custom_tcc) {
      r.command = in.tcc_cmd;
    } else if (!r.toolchain_usable) {
      std::printf("tessivane: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                  r.toolchain.c_str());
    } else {
      r.command = overlay_compile_command(ci, "tcc");
      std::printf("tessivane: tcc tier using bundled toolchain (%s)\n", r.toolchain.c_str());
    }
  } else if (in.custom_gcc) {
    r.command = in.gcc_cmd;
  } else if (r.toolchain_usable) {
    r.command = overlay_compile_command(ci, "gcc");
    std::printf("tessivane: gcc tier using bundled toolchain (%s) with %s\n", r.toolchain.c_str(),
                r.compiler.empty() ? "gcc from PATH" : r.compiler.c_str());
  }
  // Applied after the tier's choice, so it also supplies a command where the tier found none.
  // autocompile_off still takes precedence over it below.
  if (!env.autocompile_cmd.empty()) {
    r.command = env.autocompile_cmd;
    std::printf("tessivane: overlay autocompile command overridden by environment\n");
  }

  // 7. Background compilation.
  r.cwd = env.autocompile_cwd.empty() ? in.project_dir.string() : env.autocompile_cwd;
  if (env.autocompile_off) {
    std::printf("tessivane: overlay autocompile disabled by environment\n");
  } else if (!r.command.empty()) {
    if (apply) {
      autocompile_set_cache_paths(r.cache_dir.c_str(), r.store.c_str());
      autocompile_configure(r.command.c_str(), r.cwd.c_str());
      // Capturing is switched on last, when the cache paths and the command are already set.
      overlay_autocapture_set_enabled(1);
    }
    // Also set in a dry run, where it means that compilation would have been configured.
    r.autocompile_configured = true;
    std::printf("tessivane: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(r.backend),
                r.cache_dir.c_str(), r.store.c_str());
  }

  // 8. Code provider.
  if (apply) code_provider_init(in.backend_name.empty() ? nullptr : in.backend_name.c_str(), r.compiler_available);
  std::fflush(stdout);
  return r;
}

int native_startup_start(const NativeStartupInputs& in) {
  // A worker that has finished but was not joined is still joinable. Assigning a new thread over
  // it would terminate the program, so the start is refused until native_startup_join has run.
  if (s_worker.joinable()) return 0;
  const NativeStartupEnv env = native_startup_env_from_process();
  // Its PATH walk is cached here, so the worker reads no environment.
  autocompile_toolchain_available();
  s_worker_error = nullptr;
  // The inputs and the environment are captured by value, so the caller's objects may go away
  // while the worker runs.
  s_worker = std::thread([in, env] {
    TessivaneV4::HostLaunchTimingScope phase(kHostLaunchOverlayWorker, nullptr, nullptr);
    try {
      native_startup_run(in, env, 1);
      phase.set_ok();
    } catch (...) {
      // An exception leaving a thread function would terminate the program, so it is stored for
      // the join. The timing phase is then not marked ok.
      s_worker_error = std::current_exception();
    }
  });
  return 1;
}

void native_startup_join() {
  if (!s_worker.joinable()) return;
  s_worker.join();
  if (s_worker_error) {
    std::exception_ptr e = s_worker_error;
    // Cleared before the rethrow so that the error is delivered once; the thread is already
    // joined, so a new start is possible.
    s_worker_error = nullptr;
    std::rethrow_exception(e);
  }
}
