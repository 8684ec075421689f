// The file-choice registry for mod text options. Launcher thread only, so no lock.

#include "launcher/launcher_mod_text_path.h"

#include <cstring>
#include <string>
#include <vector>

#include "state/launcher_interface.h"

namespace {

// Limits new entries only; replacing an entry in a full registry still works.
constexpr size_t kMaxEntries = 128;
// Counts the terminator, so an id of 95 characters passes and one of 96 is refused.
constexpr size_t kIdCap = 96;

// Owner, package, feature and option together form the key. The owner is compared as an address
// and not read through, and the strings are copies, so the caller's ids may go away after the
// call.
struct Entry {
  const void* owner;
  std::string package, feature, option;
  KeshLauncherCModTextPath desc;
};

std::vector<Entry>& registry() {
  static std::vector<Entry> entries;  // registration order
  return entries;
}

bool id_ok(const char* id, bool may_be_empty) {
  if (!id) return may_be_empty;
  const size_t n = strnlen(id, kIdCap);
  return n < kIdCap && (may_be_empty || n > 0);
}

bool ids_ok(const void* owner, const char* package, const char* feature, const char* option) {
  return owner && id_ok(package, false) && id_ok(feature, true) && id_ok(option, false);
}

// The count is checked first because it bounds the loop. A title may be empty but must end inside
// its field; each counted pattern needs a first character and a terminator within its 64 bytes.
bool desc_ok(const KeshLauncherCModTextPath& d) {
  if (d.pattern_count < 0 || d.pattern_count > 8) return false;
  if (!std::memchr(d.title, 0, sizeof d.title)) return false;
  for (int i = 0; i < d.pattern_count; ++i)
    if (!d.patterns[i][0] || !std::memchr(d.patterns[i], 0, sizeof d.patterns[i])) return false;
  return true;
}

// Callers run ids_ok first, since comparing a std::string with a null package or option is
// undefined. A null feature and an empty one are the same key.
std::vector<Entry>::iterator find(const void* owner, const char* package, const char* feature, const char* option) {
  const char* f = feature ? feature : "";
  auto& r = registry();
  for (auto it = r.begin(); it != r.end(); ++it)
    if (it->owner == owner && it->package == package && it->feature == f && it->option == option) return it;
  return r.end();
}

}  // namespace

int32_t kesh_launcher_register_mod_text_path_v1(const void* owner, const char* package_id, const char* feature_id,
                                                const char* option_id, const KeshLauncherCModTextPath* desc) {
  if (!ids_ok(owner, package_id, feature_id, option_id)) return 0;
  auto& r = registry();
  const auto it = find(owner, package_id, feature_id, option_id);
  if (!desc) {
    // Removing an entry that is not there also succeeds.
    if (it != r.end()) r.erase(it);
    return 1;
  }
  if (!desc_ok(*desc)) return 0;
  // Starting from zeroes keeps whatever the caller left in patterns past the count out of the
  // registry.
  KeshLauncherCModTextPath copy{};
  std::memcpy(copy.title, desc->title, sizeof copy.title);
  copy.pattern_count = desc->pattern_count;
  for (int i = 0; i < desc->pattern_count; ++i) std::memcpy(copy.patterns[i], desc->patterns[i], sizeof copy.patterns[i]);
  if (it != r.end()) {
    it->desc = copy;
    return 1;
  }
  if (r.size() >= kMaxEntries) return 0;
  r.push_back(Entry{owner, package_id, feature_id ? feature_id : "", option_id, copy});
  return 1;
}

int32_t kesh_launcher_get_mod_text_path_v1(const void* owner, const char* package_id, const char* feature_id,
                                           const char* option_id, KeshLauncherCModTextPath* out) {
  // Cleared before the id checks, so a refused lookup leaves no stale description behind. With a
  // null out the call only tests for an entry.
  if (out) *out = KeshLauncherCModTextPath{};
  if (!ids_ok(owner, package_id, feature_id, option_id)) return 0;
  const auto it = find(owner, package_id, feature_id, option_id);
  if (it == registry().end()) return 0;
  if (out) *out = it->desc;
  return 1;
}

void kesh_launcher_unregister_mod_text_paths(const void* owner) {
  std::erase_if(registry(), [owner](const Entry& e) { return e.owner == owner; });
}

int32_t launcher_mod_text_path_set(const KeshLauncherCModProvider* provider, const char* package_id,
                                   const char* feature_id, const char* option_id, const char* value) {
  // The value is refused rather than cut: 127 characters pass, 128 do not.
  if (!provider || !package_id || !option_id || !value || strnlen(value, 128) > 127) return 0;
  if (feature_id && feature_id[0]) {
    const auto set = reinterpret_cast<KeshModFeatureSetOptionFn>(provider->slots[19]);
    return set && set(provider->slots[0], package_id, feature_id, option_id, value) ? 1 : 0;
  }
  using PackageSetFn = int (*)(void* user, const char* package, const char* option, const char* value);
  const auto set = reinterpret_cast<PackageSetFn>(provider->slots[11]);
  return set && set(provider->slots[0], package_id, option_id, value) ? 1 : 0;
}
