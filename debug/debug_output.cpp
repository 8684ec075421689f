// The one place where a debug request names a file: the path must stay inside the output folder,
// and a file the server is about to write must be new there or one it wrote itself in this run.
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "common/atomic_file.h"
#include "debug/debug_server.h"

namespace {

namespace fs = std::filesystem;

std::mutex s_mutex;
std::string s_output_dir;          // absolute; empty: the working directory
std::set<std::string> s_published;  // files written through debug_output_target in this run
const char kOutside[] = "path outside the debug output folder";

}  // namespace

void debug_server_set_output_dir(const char* dir) {
  std::error_code ec;
  const fs::path p = dir && *dir ? fs::absolute(dir, ec) : fs::path();
  std::lock_guard<std::mutex> lock(s_mutex);
  s_output_dir = ec ? std::string(dir) : p.lexically_normal().string();
}

bool debug_output_resolve(const char* requested, std::string* resolved, std::string* error) {
  std::error_code ec;
  fs::path base;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    base = s_output_dir.empty() ? fs::current_path(ec) : fs::path(s_output_dir);
  }
  if (!ec) fs::create_directories(base, ec);  // a folder of its own is made on first use
  const fs::path root = ec ? fs::path() : fs::canonical(base, ec);
  if (ec || root.empty()) {
    if (error) *error = "debug output folder unavailable";
    return false;
  }
  if (!requested || !*requested) {
    if (error) *error = kOutside;
    return false;
  }
  for (const char* c = requested; *c; ++c)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) {
      if (error) *error = "path holds a control character";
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

bool debug_output_target(const char* requested, std::string* resolved, std::string* error) {
  std::string path;
  if (!debug_output_resolve(requested, &path, error)) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  std::lock_guard<std::mutex> lock(s_mutex);
  if (fs::is_directory(st)) {
    if (error) *error = "path names a folder";
    return false;
  }
  if (fs::exists(st) && !s_published.count(path)) {
    // Whatever was there before is someone else's: a card, a setting, a save.
    if (error) *error = "file exists and is not one the debug server wrote in this run";
    return false;
  }
  s_published.insert(path);
  if (resolved) *resolved = path;
  return true;
}

bool debug_output_write_file(const char* requested, const void* data, size_t size, std::string* error) {
  std::string path;
  if (!debug_output_target(requested, &path, error)) return false;
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // The folders just made must not have let the path escape (a symlink raced in beside them).
  std::string again;
  if (!debug_output_resolve(requested, &again, error)) return false;
  if (again != path) {
    if (error) *error = kOutside;
    return false;
  }
  return psx::atomic_write_file(path, data, size, error);
}
