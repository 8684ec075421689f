// xlatetool: checks translation files as the program reads them.
//
//   xlatetool tables BASE [--lang L]    loads BASE/translations; prints the loader's line (stderr) and
//                                       the status JSON (stdout)
//   xlatetool catalog FILE [--lang L]   loads a native-text catalogue; prints its entry count or the error
//
// Exit status: 0 done, 1 the catalogue was refused or unreadable, 2 usage.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "overlay/native_text.h"
#include "overlay/text_xlate.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: xlatetool tables BASE [--lang L]\n       xlatetool catalog FILE [--lang L]\n");
  return 2;
}

int run_tables(const char* base, const char* lang) {
  text_xlate_init(base, lang);
  std::vector<char> buf(1 << 20);
  const int n = text_xlate_debug_json("stats", buf.data(), static_cast<int>(buf.size()));
  std::printf("%.*s\n", n, buf.data());
  return 0;
}

int run_catalog(const char* file, const char* lang) {
  constexpr uintmax_t kLimit = 8u * 1024 * 1024;
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) {
    std::fprintf(stderr, "xlatetool: cannot read %s: %s\n", file, ec.message().c_str());
    return 1;
  }
  // Refused before reading, so a huge file costs nothing.
  if (size > kLimit) {
    std::fprintf(stderr, "xlatetool: %s: Translation catalog exceeds 8 MiB\n", file);
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "xlatetool: cannot read %s\n", file);
    return 1;
  }
  TessivaneV4::NativeTextCatalog catalog;
  std::string error;
  if (!catalog.load(text.str(), lang ? lang : "", error)) {
    std::fprintf(stderr, "xlatetool: %s: %s\n", file, error.c_str());
    return 1;
  }
  std::printf("%zu entries\n", catalog.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const char* lang = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--lang") && i + 1 < argc) lang = argv[++i];
    else return usage();
  }
  if (!std::strcmp(argv[1], "tables")) return run_tables(argv[2], lang);
  if (!std::strcmp(argv[1], "catalog")) return run_catalog(argv[2], lang);
  return usage();
}
