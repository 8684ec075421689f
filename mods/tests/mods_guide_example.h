// docs/mods.md's complete example as the guide stands: its manifest, taken from between the guide's
// markers, and the payload the guide describes ("title.bin, holding the four ASCII bytes TESS").
#pragma once

#include <map>
#include <string>

namespace mod_test {

// The package's files by name; empty when the guide has no marked example.
inline std::map<std::string, std::string> mods_guide_package(const std::string& guide) {
  const size_t begin = guide.find("<!-- mods-example-begin -->\n```toml\n");
  const size_t end = guide.find("```\n<!-- mods-example-end -->");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  const size_t text = guide.find("```toml\n", begin) + 8;
  return {{"manifest.toml", guide.substr(text, end - text)}, {"title.bin", "TESS"}};
}

}  // namespace mod_test
