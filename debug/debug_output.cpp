// The one place where a debug request names a file: the path must stay inside the output folder.
#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "debug/debug_server.h"

namespace {

std::string s_output_dir;  // empty: the working directory
const char kOutside[] = "path outside the debug output folder";

}  // namespace

void debug_server_set_output_dir(const char* dir) { s_output_dir = dir ? dir : ""; }

bool debug_output_resolve(const char* requested, std::string* resolved, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = s_output_dir.empty() ? fs::current_path(ec) : fs::path(s_output_dir);
  const fs::path root = ec ? fs::path() : fs::canonical(base, ec);
  if (ec || root.empty()) {
    if (error) *error = "debug output folder unavailable";
    return false;
  }
  if (!requested || !*requested) {
    if (error) *error = kOutside;
    return false;
  }
  fs::path p(requested);
  if (p.is_relative()) p = root / p;
  // Symlinks in every existing part are followed before the check; the rest is normalised.
  const fs::path full = fs::weakly_canonical(p, ec);
  const fs::path rel = ec ? fs::path() : full.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") {
    if (error) *error = kOutside;
    return false;
  }
  if (resolved) *resolved = full.string();
  return true;
}

bool debug_output_write_file(const char* requested, const void* data, size_t size, std::string* error) {
  std::string path;
  if (!debug_output_resolve(requested, &path, error)) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The folders just made must not have let the path escape (a symlink raced in beside them).
  std::string again;
  if (!debug_output_resolve(requested, &again, error)) return false;
  if (again != path) {
    if (error) *error = kOutside;
    return false;
  }
  return psx::atomic_write_file(path, data, size, error);
}
