// The feature plan text netplay offers carry: comma-separated entries, each a feature id, optionally
// "=" and option assignments "option~value" joined by "+".
#include <string>
#include <vector>

#include "mods/mod_runtime.h"

namespace TessivaneV4 {

// Reads a plan text in two steps: split cuts it at commas, then each entry is cut at its first
// "=", so "hud=size~2+dim~1" gives "hud" and "size~2+dim~1". One reader asks whether a feature is
// named, the other passes its options to the package manager. An empty plan restricts nothing and
// sets nothing.
void feat_token_split(const std::string& entry, std::string* name, std::string* rest) {
  const size_t eq = entry.find('=');
  *name = entry.substr(0, eq);
  *rest = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

namespace {
// Keeps empty parts: "a,,b" gives three, and an empty text gives one. The flag drops a single
// empty part at the end.
std::vector<std::string> split(const std::string& text, char separator, bool drop_trailing_empty) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (drop_trailing_empty && !parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}
}  // namespace

bool feat_csv_wants(const std::string& text, const std::string& feature) {
  if (text.empty()) return true;
  std::string name, rest;
  for (const std::string& entry : split(text, ',', false)) {
    feat_token_split(entry, &name, &rest);
    if (name == feature) return true;
  }
  return false;
}

// The first entry for the feature that carries options decides, and later ones are not read.
// Settings are applied one by one, so those before a failing one have already reached the manager.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const std::string& text, std::string* error) {
  if (text.empty()) return true;
  std::string name, rest;
  for (const std::string& entry : split(text, ',', false)) {
    feat_token_split(entry, &name, &rest);
    if (name != feature || rest.empty()) continue;
    // A closing "+" is tolerated, but "a~1++b~2" yields an empty middle setting, which is refused
    // as malformed.
    for (const std::string& setting : split(rest, '+', true)) {
      const size_t tilde = setting.find('~');
      if (tilde == std::string::npos || tilde == 0) {
        if (error) *error = package + "/" + feature + ": malformed option in netplay mod plan";
        return false;
      }
      // Only the first "~" separates, so "path~a~b" sets path to "a~b", and "path~" passes an
      // empty value.
      const std::string option = setting.substr(0, tilde);
      std::string own;
      if (!manager.set_feature_option(package, feature, option, setting.substr(tilde + 1), &own)) {
        if (error) *error = !own.empty() ? own : package + "/" + feature + ": unsupported netplay option " + option;
        return false;
      }
    }
    return true;
  }
  return true;
}

}  // namespace TessivaneV4
