// Texture-pack resources: a feature that replaces textures may be enabled, and its plan installed, only
// while its pack folder validates for the resource's game id. Validation decodes every image, so its
// answers are cached per (game id, path) until the user picks a path again.
#include "mods/mod_texture_packs.h"

#include <map>
#include <utility>

#include "mods/mod_runtime.h"
#include "textures/gpu_hd_textures.h"

namespace TessivaneV4 {
namespace {

// Answers whether a texture pack may be used, remembering each verdict with its message in one map
// shared by the whole process. Both the status query and the feature check look there first and
// run the costly validation on a miss, so each sees what the other stored. Failures are kept like
// successes: a folder repaired on disk still reports its old error until the map is cleared or a
// check asks for a refresh.
std::map<std::string, std::pair<bool, std::string>>& cache() {
  static std::map<std::string, std::pair<bool, std::string>> c;
  return c;
}

// The line break keeps the two parts apart: without it, id "A1" with path "2/x" and id "A12" with
// path "/x" would share a key.
std::string key_of(const std::string& game_id, const std::string& path) { return game_id + "\n" + path; }

}  // namespace

bool texture_pack_validate(const std::string& path, const std::string& game_id, std::string* folder,
                           std::string* message) {
  char folder_buf[4096] = {};
  char message_buf[1024] = {};
  const bool ok = gpu_hd_textures_validate_install(path.c_str(), game_id.c_str(), folder_buf, sizeof folder_buf,
                                                   message_buf, sizeof message_buf) != 0;
  if (folder) *folder = folder_buf;
  if (message) *message = message_buf;
  return ok;
}

bool texture_install_status(const std::string& game_id, const std::string& path, std::string* message) {
  const std::string key = key_of(game_id, path);
  auto it = cache().find(key);
  if (it == cache().end()) {
    std::string text;
    const bool ok = texture_pack_validate(path, game_id, nullptr, &text);
    it = cache().insert_or_assign(key, std::make_pair(ok, text)).first;
  }
  if (message) *message = it->second.second;
  return it->second.first;
}

void texture_install_status_clear() { cache().clear(); }

bool texture_install_check(const std::string& package, const std::string& feature, std::string* error, bool refresh) {
  const ModPackageManager& m = state().manager;
  // Only the exact value "false" skips validation; any other value leads on to the resource
  // checks.
  if (m.feature_option_value(package, feature, "replacements") == "false") return true;
  const ModPackage* p = m.selected_package(package);
  if (!p) return true;
  for (const ModResource& r : p->resources) {
    if (r.feature != feature || r.texture_game_id.empty()) continue;
    const std::string path = m.feature_resource_path(package, feature, r.id).string();
    const std::string key = key_of(r.texture_game_id, path);
    auto it = cache().find(key);
    if (it == cache().end() || refresh) {
      std::string text;
      const bool ok = texture_pack_validate(path, r.texture_game_id, nullptr, &text);
      it = cache().insert_or_assign(key, std::make_pair(ok, text)).first;
    }
    // The first failing pack ends the loop, so with `refresh` the resources after it keep their
    // earlier cached answers.
    if (!it->second.first) {
      if (error) *error = it->second.second;
      return false;
    }
  }
  return true;
}

}  // namespace TessivaneV4
