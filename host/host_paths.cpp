#include "host/host_paths.h"

#include <system_error>

std::filesystem::path g_user_data_dir;

std::filesystem::path exe_dir_from_argv(const char* argv0) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe;
  // A bare name was found through PATH: only the kernel knows where it is.
  if (argv0 && std::string(argv0).find('/') != std::string::npos) exe = fs::absolute(argv0, ec);
  else exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::current_path(ec);
  return exe.lexically_normal().parent_path();
}

std::filesystem::path user_dir_from_argv(const char* argv0) {
  return g_user_data_dir.empty() ? exe_dir_from_argv(argv0) : g_user_data_dir;
}

std::string trim_copy(const std::string& text) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}
