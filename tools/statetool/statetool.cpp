// statetool: inspects a machine snapshot (a slot's .pst, a raw capture) without loading it.
//   statetool check FILE [--bios HEX --entry HEX]   "ok" when a load would accept it, or the reasons and exit status 1
//   statetool peek FILE                             the saved pc and the header words
//   statetool sections FILE                         one line per section: id, encoding, lengths
// Without --bios/--entry, check binds the state to the values its own header names.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/byte_cursor.h"
#include "state/boot_state.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: statetool check FILE [--bios HEX --entry HEX]\n"
               "       statetool peek FILE\n"
               "       statetool sections FILE\n");
}

bool parse_hex(const char* text, uint32_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 16);
  if (*end || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage(), 2;
  const std::string cmd = argv[1];
  const char* path = argv[2];
  bool have_bios = false, have_entry = false;
  uint32_t bios = 0, entry = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--bios" && parse_hex(v, &bios)) have_bios = true, ++i;
    else if (a == "--entry" && parse_hex(v, &entry)) have_entry = true, ++i;
    else return std::fprintf(stderr, "statetool: bad argument: %s\n", a.c_str()), usage(), 2;
  }
  if (cmd != "check" && cmd != "peek" && cmd != "sections") return usage(), 2;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::fprintf(stderr, "statetool: cannot read %s\n", path), 2;
  const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t words[9] = {};
  if (blob.size() >= kBootStateHeaderBytes) {
    PsxByteReader r(blob.data(), kBootStateHeaderBytes);
    for (uint32_t& w : words) w = r.u32();
  }

  if (cmd == "check") {
    char reasons[512];
    int ok = boot_state_verify_buffer(blob.data(), blob.size(), have_bios ? bios : words[2],
                                      have_entry ? entry : words[3], reasons, sizeof reasons);
    std::string why = ok ? "" : reasons;
    if (ok) {
      // The framing: every section whole and nothing after the last one.
      std::vector<BootStateSectionInfo> secs(256);
      const int n = boot_state_list_sections(blob.data(), blob.size(), secs.data(), 256);
      const uint64_t end = n > 0 ? secs[n - 1].offset + secs[n - 1].length : 0;
      if (n <= 0 || n > 256 || end != blob.size()) ok = 0, why = "sections_malformed";
    }
    std::printf("%s\n", ok ? "ok" : why.c_str());
    return ok ? 0 : 1;
  }
  if (cmd == "peek") {
    uint32_t pc = 0;
    if (!boot_state_peek_cpu_pc_buffer(blob.data(), blob.size(), &pc))
      return std::fprintf(stderr, "statetool: %s: no CPU section\n", path), 1;
    std::printf("pc=0x%08X magic=%08X version=%u bios=%08X entry=%08X sections=%u cookie=%08X\n", pc, words[0],
                words[1], words[2], words[3], words[7], words[8]);
    return 0;
  }
  std::vector<BootStateSectionInfo> secs(256);
  const int n = boot_state_list_sections(blob.data(), blob.size(), secs.data(), 256);
  if (n < 0) return std::fprintf(stderr, "statetool: %s: malformed section table\n", path), 1;
  for (int i = 0; i < n && i < 256; ++i) {
    const BootStateSectionInfo& s = secs[i];
    uint32_t inflated = 0;
    if (s.encoding == 1 && s.length >= 4) inflated = PsxByteReader(blob.data() + s.offset, 4).u32();
    std::printf("id=%u encoding=%s length=%" PRIu64, s.id, s.encoding == 1 ? "zlib" : s.encoding ? "other" : "raw",
                s.length);
    if (s.encoding == 1) std::printf(" inflated=%u", inflated);
    std::printf("\n");
  }
  return 0;
}
