// Two installation steps that read the user's stock disc: overlays that name the digest of the stock
// bytes they replace are checked against the image, and a plan's derived disc is built once by the
// outside VCDIFF decoder into the cache folder of the mods root, verified, and published by rename.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/psx_env.h"
#include "disc/disc_content.h"
#include "disc/iso_reader.h"
#include "mods/mod_runtime.h"
#include "runtime/core/psx_sha256.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the decoder
// inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The digest of the stock bytes under one overlay; false with last_error set (or left empty for the
// caller's generic text).
bool stock_range_digest(RuntimeMods& s, const ModResolution::Overlay& o, std::string* hex) {
  const fs::path& stock = s.measured_disc_path;
  // `position` counts in the overlay's own address space: user data at 2048 bytes a sector for
  // `disc_user`, bytes of the raw image for `disc_raw`.
  uint64_t position = o.offset, remaining = o.payload.size();
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  // One raw sector, the largest piece either branch reads at once.
  std::vector<uint8_t> piece(2352);
  // A plain image can be read by file offset; a CHD is compressed and has to go through the reader
  // sector by sector.
  if (lower_extension(stock) != ".chd") {
    const fs::path image = raw_image_path(stock, &s.last_error);
    if (image.empty()) return false;
    std::ifstream in(image, std::ios::binary);
    if (!in) {
      s.last_error = "cannot open stock image range: " + image.string();
      return false;
    }
    std::error_code ec;
    const uint64_t file_size = fs::file_size(image, ec);
    if (ec) {
      s.last_error = "cannot size stock image: " + image.string();
      return false;
    }
    bool raw = false;
    // Only user-data offsets depend on the sector layout. For `disc_raw`, `raw` stays false and
    // the position is used directly as the file offset.
    if (o.target == ModPatchTarget::disc_user && !PS1::ISOReader::FirstFileIsRaw(stock.string(), &raw)) {
      s.last_error = "cannot determine stock image sector geometry: " + stock.string();
      return false;
    }
    while (remaining > 0) {
      uint64_t at = position, length = std::min<uint64_t>(remaining, 2048);
      if (o.target == ModPatchTarget::disc_user && raw) {
        // Skips the 24 bytes of sync, header and subheader before the user data. Position 5000 is
        // sector 2, byte 904, so it is read at 2 * 2352 + 24 + 904 = 5632, and at most 1144 bytes,
        // up to the end of that sector's user data.
        at = (position / 2048) * 2352 + 24 + position % 2048;
        length = std::min<uint64_t>(2048 - position % 2048, remaining);
      }
      // Compared by subtraction, so a huge offset cannot wrap around as `at + length` could.
      if (at > file_size || file_size - at < length) {
        s.last_error = "overlay expected range exceeds stock image";
        return false;
      }
      in.seekg(static_cast<std::streamoff>(at));
      if (!in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(length))) {
        s.last_error = "cannot read stock image overlay range";
        return false;
      }
      psx_sha256_update(&ctx, piece.data(), static_cast<size_t>(length));
      position += length;
      remaining -= length;
    }
  } else {
    PS1::ISOReader reader;
    if (!reader.Open(stock.string())) {
      s.last_error = "cannot open stock CHD range: " + stock.string();
      return false;
    }
    const bool raw = o.target == ModPatchTarget::disc_raw;
    const uint64_t sector_size = raw ? 2352 : 2048;
    while (remaining > 0) {
      // Position 5000 gives sector 2, byte 296 for raw sectors and sector 2, byte 904 for user
      // data. Only the first sector can start in the middle; the following ones start at 0.
      const uint64_t sector = position / sector_size, start = position % sector_size;
      // Tested on the 64-bit value, before the cast below could turn an oversized sector number
      // into a valid one.
      if (sector >= reader.GetSectorCount()) {
        s.last_error = "overlay expected range exceeds stock CHD";
        return false;
      }
      const uint32_t lba = static_cast<uint32_t>(sector);
      if (!(raw ? reader.ReadRawSector(lba, piece.data()) : reader.ReadSector(lba, piece.data()))) {
        s.last_error = "cannot decode stock CHD overlay range";
        return false;
      }
      const uint64_t length = std::min(sector_size - start, remaining);
      psx_sha256_update(&ctx, piece.data() + start, static_cast<size_t>(length));
      position += length;
      remaining -= length;
    }
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  *hex = sha256_hex(digest);
  return true;
}

// An empty variable counts as unset. The fallback lies beside the mods root: /x/mods gives
// /x/xdelta3.
fs::path decoder_path(const RuntimeMods& s) {
  const char* configured = psx_env_get("TESSIVANE_XDELTA3");
  if (configured && *configured) return configured;
  return s.manager.root.parent_path() / "xdelta3";
}

// Uses the error_code overloads, so a missing or unreadable path gives false instead of an
// exception. `size` may be null.
bool is_file(const fs::path& path, uint64_t* size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return false;
  if (size) {
    *size = fs::file_size(path, ec);
    if (ec) return false;
  }
  return true;
}

// 0 when the decoder exited with status 0; 1 when it could not be started; 2 when it failed.
int run_decoder(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output) {
  // The options mean overwrite the output, skip xdelta3's own checksum, decode, and take the next
  // path as source. The caller compares the size and SHA-256 of the result itself.
  const std::string args[] = {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(), output.string()};
  char* argv[9];
  // The pointers lead into `args`, which has to live until posix_spawn returns.
  for (int i = 0; i < 8; ++i) argv[i] = const_cast<char*>(args[i].c_str());
  argv[8] = nullptr;
  pid_t pid = 0;
  // No shell: the paths come from packages. A failed exec ends the child with status 127.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return 1;
  int status = 0;
  pid_t waited;
  do {
    // A signal can interrupt the wait; without the retry a running decoder would be reported as
    // failed and never be reaped.
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A decoder killed by a signal has no exit status and counts as failed, like any nonzero status.
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
  return 0;
}

}  // namespace

bool verify_stock_overlays(RuntimeMods& s, const ModResolution& plan) {
  for (const ModResolution::Overlay& o : plan.overlays) {
    if (o.expected_sha256.empty()) continue;
    // A text left by an earlier failure must not stand for this overlay's.
    s.last_error.clear();
    std::string hex;
    if (stock_range_digest(s, o, &hex) && hex == o.expected_sha256) continue;
    // Empty here means the range was read but its digest differs; a read failure keeps its more
    // exact text.
    if (s.last_error.empty()) s.last_error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
    return false;
  }
  return true;
}

// True with an empty `out` means the plan needs no derived disc. Otherwise `out` is set only once
// the finished file is in the cache.
bool build_derived_disc(RuntimeMods& s, const ModResolution& plan, fs::path* out) {
  out->clear();
  if (plan.derived_discs.empty()) return true;
  const ModResolution::DerivedDisc& d = plan.derived_discs.front();
  std::string digest;
  // Comes before the cache lookup, so the patch file has to be present and matching even when the
  // disc is already built.
  if (!disc_content_sha256(d.patch, &digest, nullptr) || digest != d.patch_sha256) {
    s.last_error = d.package + ": derived-disc patch checksum failed";
    return false;
  }
  const fs::path cache = s.manager.root / "cache";
  // Named by the plan's fingerprint, so plans with different fingerprints do not share a file. A
  // hit returns before the decoder is looked for.
  const fs::path output = cache / (plan.fingerprint + ".bin");
  uint64_t size = 0;
  if (is_file(output, &size) && size == d.output_size) {
    *out = output;
    return true;
  }
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) {
    s.last_error = "cannot create derived-disc cache: " + ec.message();
    return false;
  }
  const fs::path decoder = decoder_path(s);
  if (!is_file(decoder, nullptr)) {
    s.last_error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
    return false;
  }
  const fs::path source = raw_image_path(s.measured_disc_path, &s.last_error);
  if (source.empty()) return false;
  // The process id keeps two running instances from writing the same file, and the shared folder
  // lets the final rename stay within one file system.
  const fs::path temporary = cache / (plan.fingerprint + ".tmp." + std::to_string(getpid()));
  fs::remove(temporary, ec);
  std::printf("tessivane: building derived disc for %s...\n", d.package.c_str());
  std::fflush(stdout);
  const int run = run_decoder(decoder, source, d.patch, temporary);
  if (run != 0) {
    fs::remove(temporary, ec);
    s.last_error = run == 1 ? "cannot start trusted xdelta3 decoder" : "trusted xdelta3 decoder failed";
    return false;
  }
  // The size is compared first because it costs nothing, while the digest below reads the whole
  // image.
  if (!is_file(temporary, &size) || size != d.output_size) {
    fs::remove(temporary, ec);
    s.last_error = d.package + ": derived disc has the wrong output size";
    return false;
  }
  if (!disc_content_sha256(temporary, &digest, nullptr) || digest != d.output_sha256) {
    fs::remove(temporary, ec);
    s.last_error = d.package + ": derived disc checksum failed";
    return false;
  }
  // A cached copy of the wrong size stays until this one is in place.
  std::string error;
  // Published only after both checks, so a partly decoded image never appears under the cached
  // name.
  if (!psx::atomic_publish_finished(temporary.string(), output.string(), &error)) {
    s.last_error = "cannot publish derived-disc cache: " + error;
    return false;
  }
  std::printf("tessivane: cached derived disc %s\n", output.string().c_str());
  std::fflush(stdout);
  *out = output;
  return true;
}

}  // namespace TessivaneV4
