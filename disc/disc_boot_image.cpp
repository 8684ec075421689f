/*
 * Loads the body of a disc's boot executable into memory. Candidate names are gathered in order,
 * first from the caller's hint and then from SYSTEM.CNF, and the first one the ISO reader finds as
 * a file decides the result: if that file is too small, too large or unreadable, the call fails
 * and later candidates are not tried.
 */
#include "disc/disc_boot_image.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/le_bytes.h"
#include "disc/iso_reader.h"

namespace {

constexpr uint32_t kExeHeaderBytes = 2048;

// Boot path from SYSTEM.CNF: the text after the first "cdrom:" in any case, separators after it
// skipped, up to a blank or ";", backslashes turned into "/"; at most 65 characters are taken.
std::string boot_path_from_system_cnf(const char* text, size_t length) {
  // The lowered copy serves only the search. It is as long as the text, so `pos` also holds in the
  // original, whose letter case the result keeps.
  std::string lower(text, length);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t pos = lower.find("cdrom:");
  if (pos == std::string::npos) return {};
  pos += 6;
  while (pos < length && (text[pos] == '/' || text[pos] == '\\')) pos++;
  // "cdrom:\GAME\MAIN.EXE;1" gives "GAME/MAIN.EXE".
  std::string out;
  for (; pos < length; pos++) {
    const char c = text[pos];
    if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    out.push_back(c == '\\' ? '/' : c);
    if (out.size() > 64) break;
  }
  return out;
}

}  // namespace

std::string last_component(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

uint8_t* psx_read_disc_boot_image(const std::string& exe_hint, const std::string& image_path, uint32_t* body_size,
                                  std::string* found_name, uint32_t* entry_pc) {
  if (image_path.empty() || !body_size || !found_name) return nullptr;
  PS1::ISOReader reader;
  if (!reader.Open(image_path)) return nullptr;

  std::vector<std::string> candidates;
  if (!exe_hint.empty()) {
    // The hint "games/demo/MAIN.EXE" gives "MAIN.EXE", then "demo/MAIN.EXE". A hint without a
    // folder, or with only a root, gives the last part alone.
    const std::string last = last_component(exe_hint);
    candidates.push_back(last);
    const size_t sep = exe_hint.find_last_of("/\\");
    if (sep != std::string::npos && sep != 0) {
      const std::string parent = last_component(exe_hint.substr(0, sep));
      if (!parent.empty()) candidates.push_back(parent + "/" + last);
    }
  }
  char cnf[2048] = {0};
  const uint64_t cnf_bytes = reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf), sizeof(cnf) - 1);
  if (cnf_bytes > 0) {
    const std::string boot = boot_path_from_system_cnf(cnf, static_cast<size_t>(cnf_bytes));
    if (!boot.empty()) {
      candidates.push_back(boot);
      if (boot.find('/') != std::string::npos) candidates.push_back(last_component(boot));
    }
  }

  for (const std::string& name : candidates) {
    PS1::ISOFileEntry entry;
    if (name.empty() || !reader.FindFile(name, entry) || entry.is_directory) continue;
    // The size comes from the disc: it must fit in the image before it sizes a buffer.
    const uint64_t available = static_cast<uint64_t>(reader.GetSectorCount() - std::min(reader.GetSectorCount(), entry.lba)) *
                               PS1::kSectorUserBytes;
    // A file no larger than its header has no body. For an entry that starts past the image's end
    // the std::min above keeps the subtraction from wrapping, so 0 bytes are available and it is
    // refused here too.
    if (entry.size <= kExeHeaderBytes || entry.size > available) return nullptr;
    std::vector<uint8_t> whole;
    try {
      whole.resize(entry.size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    const uint64_t got = reader.ReadFile(name, whole.data(), entry.size);
    if (got <= kExeHeaderBytes) return nullptr;
    const size_t body = static_cast<size_t>(got - kExeHeaderBytes);
    auto* out = static_cast<uint8_t*>(std::malloc(body));
    if (!out) return nullptr;
    // The outputs are set only from here on, after the last step that can fail.
    std::memcpy(out, whole.data() + kExeHeaderBytes, body);
    *body_size = static_cast<uint32_t>(body);
    *found_name = name;
    if (entry_pc) *entry_pc = psx_le_get32(whole.data() + 0x10);
    return out;
  }
  return nullptr;
}
