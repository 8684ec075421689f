// elf2psx IN.elf OUT.exe [--raw OUT.bin] [--region TEXT] [--stack ADDR] [--guard BYTES]
#include "common/atomic_file.h"
#include "tools/elf2psx/elf2psx.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: elf2psx IN.elf OUT.exe [--raw OUT.bin] [--region TEXT] [--stack ADDR] [--guard BYTES]\n");
  return 1;
}

// Returns the exit status, so main can report and leave with a single return.
int die(const std::string& message) {
  std::fprintf(stderr, "elf2psx: %s\n", message.c_str());
  return 1;
}

// Base 0 accepts decimal, 0x-prefixed hex and octal with a leading 0. errno is cleared first
// because strtoull sets it on overflow but does not reset it. The minus test is needed since
// strtoull negates such input, turning -18446744073709551615 into 1. On failure out keeps its
// value.
bool parse_u32(const char* text, uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  out = uint32_t(v);
  return true;
}

// An empty file counts as read; psx_image_from_elf then refuses it as not an ELF file.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string raw_path;
  psx::PsxExeOptions options;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // An option given last has no value, so it falls through to the "--" branch and prints the
    // usage text.
    bool has_value = i + 1 < argc;
    if (arg == "--raw" && has_value) {
      raw_path = argv[++i];
    } else if (arg == "--region" && has_value) {
      options.region = argv[++i];
    } else if (arg == "--stack" && has_value) {
      // By the time the message is built, i has already moved on to the value, so argv[i] is the
      // rejected text.
      if (!parse_u32(argv[++i], options.stack_base)) return die(std::string("bad --stack value: ") + argv[i]);
    } else if (arg == "--guard" && has_value) {
      uint32_t n = 0;
      if (!parse_u32(argv[++i], n)) return die(std::string("bad --guard value: ") + argv[i]);
      options.guard_bytes = n;
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage();
  const std::string& in_path = positional[0];
  const std::string& out_path = positional[1];

  std::vector<uint8_t> elf;
  if (!read_file(in_path, elf)) return die("cannot read " + in_path + ": " + std::strerror(errno));

  std::string error;
  psx::PsxImage image;
  if (!psx::psx_image_from_elf(elf, image, error)) return die(in_path + ": " + error);
  std::vector<uint8_t> exe;
  if (!psx::psx_exe_build(image, options, exe, error)) return die(error);

  // Conversion and header building are finished before anything is written, so a refused input
  // does not reach the output paths. The EXE goes first: if the raw write fails, the EXE is
  // already there.
  if (!psx::atomic_write_file(out_path, exe.data(), exe.size(), &error)) return die(error);
  if (!raw_path.empty() && !psx::atomic_write_file(raw_path, image.bytes.data(), image.bytes.size(), &error))
    return die(error);
  return 0;
}
