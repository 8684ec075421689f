/*
 * Locates the compiler for overlay builds and assembles the shell command line that runs
 * compile_overlays.py. Resolution yields an absolute path, an empty path when no usable file is
 * configured, or an exception when a shared-store marker is present. The command builder only
 * joins strings: it neither checks that files exist nor runs anything, and omits --gcc when its
 * resolved compiler is empty.
 */
#include "host/shard_compile.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "host/host_paths.h"

namespace fs = std::filesystem;

namespace {

// Uppercase digits fail, and so does a trailing carriage return, which makes the length 65.
bool sc_is_hex64(const std::string& line) {
  if (line.size() != 64) return false;
  for (char c : line)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The path the store error names: the store when it is malformed, else what it would stand for.
fs::path sc_store_fault(const fs::path& store, const fs::path& toolchain_dir, const std::string& configured) {
  std::error_code ec;
  const auto size = fs::file_size(store, ec);
  std::ifstream in(store, std::ios::binary);
  std::string first, second;
  const bool has_first = static_cast<bool>(std::getline(in, first));
  const bool has_second = has_first && static_cast<bool>(std::getline(in, second));
  // 65 bytes are 64 digits plus one newline, so a CRLF ending (66) counts as malformed.
  if (ec || size != 65 || !has_first || !sc_is_hex64(first) || has_second) return store;
  const fs::path cfg(configured);
  // For example, C:/tc/bin/clang.exe names C:/tc; other layouts fall back to compiler.txt.
  if (cfg.is_absolute() && cfg.filename() == "clang.exe" && cfg.parent_path().filename() == "bin")
    return cfg.parent_path().parent_path();
  return toolchain_dir / "compiler.txt";
}

}  // namespace

fs::path resolve_overlay_compiler_path(const fs::path& toolchain_dir, const std::string& configured) {
  std::error_code ec;
  const fs::path store = toolchain_dir / "compiler-store.sha256";
  // The link itself is examined, not its target, so even a dangling link throws here, before the
  // configured path is considered.
  if (fs::symlink_status(store, ec).type() != fs::file_type::not_found && !ec)
    throw std::runtime_error("shared overlay compiler unavailable or corrupt: " +
                             sc_store_fault(store, toolchain_dir, configured).string() +
                             "; re-run the Loomhall with --repair-shared-toolchain, or rebuild as portable");
  if (configured.empty()) return {};
  fs::path p(configured);
  // Relative settings are anchored to the toolchain folder, not the working directory.
  if (!p.is_absolute()) p = toolchain_dir / p;
  p = fs::absolute(p, ec).lexically_normal();
  if (ec || !fs::is_regular_file(p, ec)) return {};
  return p;
}

std::string overlay_compile_command(const OverlayCompileInputs& in, const std::string& tier) {
  const fs::path& t = in.toolchain_dir;
  std::string cmd = shell_quote(in.interpreter);
  cmd += " " + shell_quote((t / "compile_overlays.py").string());
  cmd += " --captures " + shell_quote(in.capture_store);
  cmd += " --game-toml " + shell_quote(in.game_toml.empty() ? std::string("game.toml") : in.game_toml);
  cmd += " --recompiler " + shell_quote((t / in.recompiler_name).string());
  cmd += " --runtime-include " + shell_quote((t / "include").string());
  cmd += " --project-root " + shell_quote(t.string());
  cmd += " --out-dir " + shell_quote((user_dir_from_argv(in.argv0.c_str()) / "cache").string());
  if (in.cps_mode) cmd += " --cps";
  // The tier is appended unquoted, so it must be a single plain word.
  cmd += " --compiler " + tier;
  if (tier == "gcc" && !in.resolved_compiler.empty()) cmd += " --gcc " + shell_quote(in.resolved_compiler.string());
  if (tier == "tcc") cmd += " --tcc " + shell_quote((t / "tcc" / in.tcc_name).string());
  return cmd;
}
