#include "host/disc_roster.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

#include "config/config_paths.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

std::string roster_location_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = host_absolute(path, ec);
  if (ec || abs.empty()) abs = path;
  abs = abs.lexically_normal();
  abs.replace_extension();
  return abs.generic_string();
}

std::string roster_name_key(const fs::path& path) {
  std::string stem = path.stem().string();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

bool roster_has_number(const std::vector<int32_t>& numbers, int32_t n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

bool listed(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::string sha256_hex(const uint8_t digest[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (int i = 0; i < 32; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

int disc_roster_index(const std::vector<fs::path>& roster, const fs::path& path) {
  if (path.empty()) return -1;
  const std::string location = roster_location_key(path);
  for (size_t i = 0; i < roster.size(); ++i)
    if (roster_location_key(roster[i]) == location) return static_cast<int>(i);
  const std::string name = roster_name_key(path);
  int found = -1;
  for (size_t i = 0; i < roster.size(); ++i) {
    if (roster_name_key(roster[i]) != name) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

fs::path disc_roster_selected(const std::vector<fs::path>& roster, int selected, const fs::path& current) {
  if (roster.size() < 2 || selected < 1 || selected > static_cast<int>(roster.size())) return current;
  if (disc_roster_index(roster, current) + 1 == selected) return current;
  return roster[static_cast<size_t>(selected - 1)];
}

std::string disc_roster_expected_serial(const std::vector<fs::path>& roster, const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const fs::path& path,
                                        const std::string& fallback) {
  if (serials.empty()) return fallback;
  const int index = disc_roster_index(roster, path);
  if (!program_discs.empty() && index >= 0 && !roster_has_number(program_discs, index + 1)) return fallback;
  if (index >= 0 && index < static_cast<int>(serials.size()) && !serials[static_cast<size_t>(index)].empty())
    return serials[static_cast<size_t>(index)];
  return {};
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& roster,
                                                 const std::vector<int32_t>& program_discs) {
  if (program_discs.empty()) return roster;
  std::vector<fs::path> subset;
  for (const int32_t n : program_discs)
    if (n >= 1 && n <= static_cast<int32_t>(roster.size())) subset.push_back(roster[static_cast<size_t>(n - 1)]);
  return subset;
}

std::string disc_roster_serial_key(const std::string& serial) {
  std::string a;
  for (const char c : serial)
    if (std::isalnum(static_cast<unsigned char>(c))) a.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const auto alpha = [&](size_t i) { return std::isalpha(static_cast<unsigned char>(a[i])) != 0; };
  const auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(a[i])) != 0; };
  if (a.size() >= 5) {
    const bool fifth_letter = alpha(4);
    const size_t at = fifth_letter ? 5 : 4;
    bool ok = a.size() >= (fifth_letter ? 10u : 9u);
    for (size_t i = 0; ok && i < at; ++i) ok = alpha(i);
    for (size_t i = at; ok && i < at + 5; ++i) ok = digit(i);
    if (ok) return a.substr(0, 4) + "-" + a.substr(at, 5);
  }
  std::string upper = serial;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string disc_roster_serial_list(const std::vector<std::string>& serials) {
  std::string out;
  for (const std::string& s : serials) {
    if (s.empty()) continue;
    const std::string key = disc_roster_serial_key(s);
    if (!out.empty()) out += ", ";
    out += key.size() == 10 && key[4] == '-' ? key : s;
  }
  return out;
}

bool disc_content_sha256(const fs::path& path, std::string* digest, std::string* error) {
  digest->clear();
  if (path.empty()) return true;
  const DiscPathResolution r = resolve_disc_path(path);
  std::string ext = r.mount_path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  uint8_t out[32];
  if (ext == ".chd") {
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string())) {
      set_error(error, "cannot decode image fingerprint: " + r.mount_path.string());
      return false;
    }
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    uint8_t sector[PS1::kSectorRawBytes];
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < count; ++lba) {
      if (!reader.ReadRawSector(lba, sector)) {
        set_error(error, "cannot finish decoding image fingerprint: " + r.mount_path.string());
        return false;
      }
      psx_sha256_update(&ctx, sector, sizeof sector);
    }
    psx_sha256_final(&ctx, out);
  } else {
    switch (psx_sha256_file(r.data_path.c_str(), out)) {
      case PSX_FILE_HASH_OK:
        break;
      case PSX_FILE_HASH_OPEN_FAILED:
        set_error(error, "cannot fingerprint image: " + r.data_path.string());
        return false;
      default:
        set_error(error, "cannot finish fingerprinting image: " + r.data_path.string());
        return false;
    }
  }
  *digest = sha256_hex(out);
  return true;
}

bool required_disc_content_matches(const fs::path& path, const std::vector<std::string>& digests, std::string* error,
                                   const std::vector<std::string>& fingerprints) {
  if (digests.empty() && fingerprints.empty()) return true;
  if (!fingerprints.empty()) {
    PS1::ISOReader reader;
    uint8_t block[PS1::kSectorUserBytes];
    const bool pvd = !path.empty() && reader.Open(resolve_disc_path(path).mount_path.string()) &&
                     reader.ReadSector(16, block) && block[0] == 1 && std::memcmp(block + 1, "CD001", 5) == 0 &&
                     block[6] == 1;
    if (!pvd) {
      set_error(error, "Cannot verify the required original disc layout. Select the original supported disc image.");
      return false;
    }
    if (!listed(fingerprints, disc_toc_fingerprint(reader))) {
      set_error(error, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
      return false;
    }
    if (digests.empty()) return true;
  }
  static const char kCannot[] = "Cannot verify the required original disc. ";
  static const char kSelect[] = "Select the original supported disc image.";
  if (path.empty()) {
    set_error(error, std::string(kCannot) + kSelect);
    return false;
  }
  std::string digest, why;
  if (!disc_content_sha256(path, &digest, &why)) {
    set_error(error, kCannot + (why.empty() ? std::string(kSelect) : why));
    return false;
  }
  if (listed(digests, digest)) return true;
  set_error(error,
            "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " + digest);
  return false;
}

std::vector<std::string>& required_disc_sha256() {
  static std::vector<std::string> list;
  return list;
}

std::vector<std::string>& required_disc_fps() {
  static std::vector<std::string> list;
  return list;
}

bool required_original_disc_matches(const fs::path& path, std::string* error) {
  return required_disc_content_matches(path, required_disc_sha256(), error, required_disc_fps());
}

}  // namespace TessivaneV4
