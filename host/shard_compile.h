// The shard compile command: finding the C compiler the toolchain names, and the command line that
// runs the toolchain's compile script.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/exec/autocompile.h"  // shell_quote

struct OverlayCompileInputs {
  std::string interpreter;
  std::filesystem::path toolchain_dir;
  std::string capture_store;
  std::string game_toml;  // empty: "game.toml"
  std::string recompiler_name = "tessivane-game";
  std::string argv0;
  std::filesystem::path resolved_compiler;
  std::string tcc_name = "tcc";
  int cps_mode = 0;
};

// Absolute compiler path or empty. Throws std::runtime_error when the toolchain declares a shared
// compiler store (compiler-store.sha256).
std::filesystem::path resolve_overlay_compiler_path(const std::filesystem::path& toolchain_dir,
                                                    const std::string& configured);
// The command line for the tier "gcc" or "tcc"; every path is one shell word.
std::string overlay_compile_command(const OverlayCompileInputs& in, const std::string& tier);
