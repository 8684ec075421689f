/*
 * Answers environment queries from one process-wide cache, filled by getenv under a mutex when a
 * name is first asked for. The presence, switch, integer and string readers all go through
 * psx_env_get, so they agree on one remembered value. The PSX_ listing is a separate snapshot,
 * which forgetting the answers does not refresh.
 */
#include "common/psx_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

// Node-based map: the stored strings never move, so c_str() pointers stay valid.
std::mutex s_env_mutex;
// Null until the first lookup and again after a forget. An empty optional records a variable that
// was not set, so absence is remembered too.
std::unordered_map<std::string, std::optional<std::string>>* s_env_cache;

const std::optional<std::string>& psx_env_lookup(const char* name) {
  std::lock_guard<std::mutex> lock(s_env_mutex);
  if (!s_env_cache) s_env_cache = new std::unordered_map<std::string, std::optional<std::string>>();
  auto it = s_env_cache->find(name);
  if (it == s_env_cache->end()) {
    const char* value = std::getenv(name);
    it = s_env_cache->emplace(name, value ? std::optional<std::string>(value) : std::nullopt).first;
  }
  // The reference may outlive the lock because entries are never erased or changed once stored.
  return it->second;
}

}  // namespace

void psx_env_forget_answers() {
  // Kept, not freed: earlier answers' pointers must stay valid (and stay reachable for leak checks).
  static auto* forgotten = new std::vector<std::unordered_map<std::string, std::optional<std::string>>*>();
  std::lock_guard<std::mutex> lock(s_env_mutex);
  if (s_env_cache) forgotten->push_back(s_env_cache);
  s_env_cache = nullptr;
}

const char* psx_env_get(const char* name) {
  const auto& value = psx_env_lookup(name);
  return value ? value->c_str() : nullptr;
}

bool psx_env_present(const char* name) { return psx_env_get(name) != nullptr; }

bool psx_env_enabled(const char* name) {
  const char* v = psx_env_get(name);
  // Only the first character counts: "01" is off, "no" is on.
  return v && v[0] != '\0' && v[0] != '0';
}

bool psx_env_leading_one(const char* name) {
  const char* v = psx_env_get(name);
  return v && v[0] == '1';
}

int64_t psx_env_int(const char* name, int64_t fallback, int64_t lo, int64_t hi) {
  const char* v = psx_env_get(name);
  if (!v || !*v) return fallback;
  // strtoll sets errno on overflow but does not clear it, so an older error would reject a good
  // value.
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(v, &end, 0);
  // "0x10" gives 16 and "010" gives 8, while "12k" stops at the k and falls back.
  if (errno != 0 || end == v || *end != '\0') return fallback;
  if (parsed < lo || parsed > hi) return fallback;
  return parsed;
}

const char* psx_env_string(const char* name, const char* fallback) {
  const char* v = psx_env_get(name);
  return (v && *v) ? v : fallback;
}

static const std::vector<std::string>& psx_env_psx_listing() {
  static const std::vector<std::string> listing = [] {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e)
      if (std::strncmp(*e, "PSX_", 4) == 0) out.emplace_back(*e);
    return out;
  }();
  return listing;
}

size_t psx_env_psx_count() { return psx_env_psx_listing().size(); }

const char* psx_env_psx_entry(size_t index) {
  const std::vector<std::string>& l = psx_env_psx_listing();
  return index < l.size() ? l[index].c_str() : nullptr;
}
