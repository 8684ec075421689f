/*
 * Decides whether a disc image is one of the accepted originals. The cheap test, a fingerprint of
 * the track layout, runs first; only when it passes, or none is required, is the whole image
 * hashed and looked up. When both lists are filled, both tests must pass. The accepted lists are
 * process-wide and have to be filled before required_original_disc_matches is asked, because two
 * empty lists accept any path.
 */
#include "disc/disc_content.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// The comparison is exact, and the digests made here are lower case, so a list entry with
// upper-case hex digits never matches.
bool listed(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

// The high half of each byte comes first: 0x3a gives "3a".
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

bool disc_content_sha256(const fs::path& path, std::string* digest, std::string* error) {
  // Cleared first, so a failed call leaves an empty digest and not an old one.
  digest->clear();
  if (path.empty()) return true;
  const DiscPathResolution r = resolve_disc_path(path);
  std::string ext = r.mount_path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  uint8_t out[32];
  // A CHD is a compressed container whose bytes depend on how it was packed, so its decoded
  // sectors are hashed instead of the file.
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
    // Sector 16 must hold an ISO 9660 primary volume descriptor: type 1, "CD001", version 1. The
    // && chain looks at `block` only after a successful read.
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
    // A reason from the hashing step is passed on; the generic advice stands in when there is
    // none.
    set_error(error, kCannot + (why.empty() ? std::string(kSelect) : why));
    return false;
  }
  if (listed(digests, digest)) return true;
  set_error(error,
            "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " + digest);
  return false;
}

std::vector<std::string>& required_disc_sha256() {
  // Built on the first call, so the list exists even for a caller that runs during static
  // initialisation. Callers get the list itself, and no lock guards it.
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
