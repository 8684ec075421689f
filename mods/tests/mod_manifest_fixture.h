// Manifest texts for the reader's tests: a valid feature-style or legacy head, and a tree of
// package folders written from them.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mod_test {

inline const std::string kSha(64, 'a');
// SHA-256 of the 7 bytes "PAYLOAD", the payload every fixture folder holds as payload.bin.
inline const std::string kPayloadSha = "ea36e4da4017000028db7794d946b152540d7c68bbdb6c60e999f1dce19a409b";

inline std::string head(int format_version, const std::string& root = "") {
  return "format_version = " + std::to_string(format_version) +
         "\nid = \"test.pkg\"\nversion = \"1.0.0\"\nname = \"Test\"\n" + root;
}

inline std::string target(bool disc_sha = true) {
  return "[[target]]\ngame_id = \"SLUS-00000\"\n" + (disc_sha ? "disc_sha256 = \"" + kSha + "\"\n" : std::string());
}

// A feature-style manifest with one feature "main"; `root` goes before the first table.
inline std::string fs(int format_version, const std::string& body, const std::string& root = "") {
  return head(format_version, root) + target() + "[[feature]]\nid = \"main\"\nname = \"Main\"\n" + body;
}

// A legacy manifest (no [[feature]]).
inline std::string legacy(int format_version, const std::string& body, const std::string& root = "") {
  return head(format_version, root) + target() + body;
}

// Options of feature "main".
inline std::string opt_int(const char* id = "level", const char* label = "Level", int min = 0, int max = 10,
                           int def = 2, const std::string& extra = "") {
  return "[[option]]\nfeature = \"main\"\nid = \"" + std::string(id) + "\"\nlabel = \"" + label +
         "\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
         "\ndefault = " + std::to_string(def) + "\n" + extra;
}
inline std::string opt_bool(const char* id = "flag") {
  return "[[option]]\nfeature = \"main\"\nid = \"" + std::string(id) + "\"\nlabel = \"Flag\"\ntype = \"boolean\"\n";
}
inline std::string opt_choice(const char* id = "mode", const char* def = "fast", const std::string& extra = "") {
  return "[[option]]\nfeature = \"main\"\nid = \"" + std::string(id) + "\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"" +
         def + "\"\n" + extra +
         "[[option.choice]]\nvalue = \"fast\"\nlabel = \"Fast\"\n[[option.choice]]\nvalue = \"slow\"\nlabel = \"Slow\"\n";
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A package folder: the manifest, payload.bin ("PAYLOAD"), empty.bin and patch.vcdiff.
inline std::filesystem::path write_package(const std::filesystem::path& folder, const std::string& manifest) {
  write_text(folder / "manifest.toml", manifest);
  write_text(folder / "payload.bin", "PAYLOAD");
  write_text(folder / "empty.bin", "");
  write_text(folder / "patch.vcdiff", "VCD");
  return folder / "manifest.toml";
}

}  // namespace mod_test
