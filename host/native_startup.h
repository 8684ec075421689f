// Native execution start-up: the capture store, the shard loader, the toolchain, the compile tier
// and command, and background compilation, set up on a worker thread while the host goes on with
// the launcher. The host joins it before the guest runs; an error raised on the worker is rethrown
// by the join.
//
// The worker may run before the machine's memory set-up: memory_init clears the code-page tracking
// that holds the shard loader's watch ranges, so machine set-up calls overlay_loader_rewatch_ranges
// right after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct NativeStartupInputs {
  std::string argv0;
  std::filesystem::path project_dir;
  std::string game_key;
  bool history_enabled = false;
  std::string history_name;
  uint32_t codegen_config_hash = 0;
  std::vector<uint32_t> blocklist;
  std::string backend_name;
  bool custom_gcc = false;
  std::string gcc_cmd;
  bool custom_tcc = false;
  std::string tcc_cmd;
  std::string game_toml;
};

// The environment switches, read on the host's thread before the worker starts.
struct NativeStartupEnv {
  std::string captures, capture_root, autocompile_cmd, autocompile_cwd;
  bool allow_stale_toolchain = false;
  bool autocompile_off = false;
};

// What was decided; the dry-run tool prints it.
struct NativeStartupReport {
  std::string store;
  std::string history_dir;
  std::string cache_dir;
  std::filesystem::path toolchain;
  bool toolchain_usable = false;
  std::filesystem::path compiler;
  bool compiler_available = false;
  int backend = 0;
  std::string command;
  std::string cwd;
  bool autocompile_configured = false;
};

NativeStartupEnv native_startup_env_from_process();
// The set-up itself. With apply 0 nothing is created or configured (dry run); the same lines are
// printed. Throws std::runtime_error for the two start-up errors.
NativeStartupReport native_startup_run(const NativeStartupInputs& in, const NativeStartupEnv& env, int apply);
// Worker thread: 1 when started. Join rethrows the worker's error; joining twice does nothing.
int native_startup_start(const NativeStartupInputs& in);
void native_startup_join();
// Capture settings from ".tessivane.env"/".env" files; sets the keys it finds, empty otherwise.
void native_startup_read_env_files(const std::filesystem::path& project_dir, const std::filesystem::path& program_dir,
                                   std::string* captures, std::string* capture_root);
