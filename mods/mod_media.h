// Mod media: content a package cannot ship (another disc's data track, a cartridge image) that the
// user supplies and the package pins by exact size and SHA-256. The loader converts the donor to
// the form its kind defines, verifies it, and hands back shared read-only bytes.
//
//   psx-disc   2048 user bytes of each data-track sector, LBA order from 0
//   psx-mode2  2336 bytes after sync and header of each data-track sector (raw images only)
//   file       the file unchanged
//   n64-rom    the cartridge image in big-endian order, whatever order the file holds
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace TessivaneV4 {

// True with the bytes; false with one message in `error` (when given) and `out` empty. Never throws.
bool load_mod_media(const std::filesystem::path& path, const std::string& kind, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>* out,
                    std::string* error);

// A non-owning view of psx-mode2 bytes: sector n is [n * 2336, (n + 1) * 2336), an 8-byte subheader
// (byte 2 the submode, 0x20 marking Form 2) then 2048 user bytes for Form 1.
struct ModMode2Disc {
  const uint8_t* data = nullptr;
  size_t size = 0;

  // A non-empty file inside the data at `path` ("/" or "\" separated, case-insensitive; no "." or
  // ".." components; record version suffixes ignored).
  bool find(const std::string& path, uint32_t& lba, uint32_t& bytes) const;
  // The file's bytes; false (and `out` empty) when it is missing or crosses a Form 2 sector.
  bool read(const std::string& path, std::vector<uint8_t>& out) const;
};

}  // namespace TessivaneV4
