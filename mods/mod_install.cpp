// Installing a package from a ZIP archive, all or nothing: read whole, checked, extracted into a
// private staging folder, read as a package, then published by one rename.
//
// Members land at their normal names as plain files and folders: the archive's attributes never
// make links, so nothing extracted can point outside the staging folder.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

#include "common/crc32.h"
#include "mods/mod_packages.h"
#include "mods/mod_zip.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

bool mod_write_member(const fs::path& target, const uint8_t* data, size_t size) {
  // O_NOFOLLOW: a name the archive repeats is replaced as a file, never written through a link.
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

// A member's expanded bytes, checked against its checksum: `bytes` points into the archive (stored) or
// into `inflated`. The message of the first failing step.
bool mod_member_bytes(const std::vector<uint8_t>& archive, const ZipEntry& e, std::vector<uint8_t>* inflated,
                      const uint8_t** bytes, std::string* error) {
  const uint8_t* payload = archive.data() + e.data_offset;
  *bytes = payload;
  if (e.method == 8) {
    if (!inflate_deflate(payload, e.compressed_size, e.uncompressed_size, inflated)) {
      *error = "cannot inflate ZIP entry: " + e.name;
      return false;
    }
    *bytes = inflated->data();
  } else if (e.compressed_size != e.uncompressed_size) {
    *error = "stored ZIP entry has inconsistent size";
    return false;
  }
  if (crc32_compute(*bytes, e.uncompressed_size) != e.crc32) {
    *error = "ZIP entry checksum failed: " + e.name;
    return false;
  }
  return true;
}

// One member below the staging folder; the message of the first failing step.
bool mod_extract(const std::vector<uint8_t>& archive, const ZipEntry& e, const fs::path& staging, std::string* error) {
  const auto fail = [&](std::string message) {
    *error = std::move(message);
    return false;
  };
  const fs::path target = staging / fs::path(e.name).lexically_normal();
  std::error_code ec;
  if (e.directory) {
    fs::create_directories(target, ec);
    return ec ? fail("cannot create archive directory: " + ec.message()) : true;
  }
  std::vector<uint8_t> inflated;
  const uint8_t* bytes = nullptr;
  if (!mod_member_bytes(archive, e, &inflated, &bytes, error)) return false;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("cannot create archive parent directory: " + ec.message());
  if (!mod_write_member(target, bytes, e.uncompressed_size)) return fail("cannot extract archive entry: " + e.name);
  return true;
}

// A version becomes one folder name: no separators, NUL or control bytes, and not "." or "..".
bool mod_folder_name(const std::string& text) {
  if (text.empty() || text == "." || text == "..") return false;
  for (const char c : text)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive, std::string* id, std::string* version,
                                        std::string* error) {
  const auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  std::vector<uint8_t> bytes;
  std::string message;
  if (!read_file(archive, &bytes, &message)) return fail(message);
  std::vector<ZipEntry> entries;
  if (!parse_zip(bytes, &entries, &message)) return fail(message);
  if (std::none_of(entries.begin(), entries.end(),
                   [](const ZipEntry& e) { return e.name == "manifest.toml" && !e.directory; })) {
    // The usual slip is zipping the package folder instead of its contents: name that folder.
    for (const ZipEntry& e : entries) {
      const fs::path name(e.name);
      if (!e.directory && name.filename() == "manifest.toml" && std::distance(name.begin(), name.end()) == 2)
        return fail("manifest.toml must be at the archive's root, not in " + name.begin()->string() +
                    "/: archive that folder's contents");
    }
    return fail("manifest.toml must be at the archive's root");
  }

  // Every member is expanded and checked once before anything is written, and the whole must fit.
  uint64_t expanded = 0;
  for (const ZipEntry& e : entries) {
    if (e.directory) continue;
    std::vector<uint8_t> inflated;
    const uint8_t* member = nullptr;
    if (!mod_member_bytes(bytes, e, &inflated, &member, &message)) return fail(message);
    expanded += e.uncompressed_size;
  }
  std::error_code ec;
  // Staged beside installed/, so that publishing is one rename on one disk.
  const fs::path home = state_dir();
  const fs::space_info space = fs::space(home, ec);
  if (!ec && space.available < expanded + (1u << 20))
    return fail("the package needs " + std::to_string(expanded) + " bytes, and " + home.string() + " has " +
                std::to_string(space.available) + " free");

  const fs::path staging_root = home / ".staging";
  fs::create_directories(staging_root, ec);
  if (ec) return fail("cannot create install staging root: " + ec.message());
  const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
  const fs::file_status existing = fs::symlink_status(staging, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("cannot create staging directory: " + ec.message());
  if (fs::exists(existing)) return fail("install staging path already exists; remove " + staging.string());
  if (!fs::create_directory(staging, ec) || ec)
    return fail("cannot create staging directory: " + (ec ? ec.message() : std::string("it appeared meanwhile")));
  const auto abandon = [&](std::string failure) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return fail(std::move(failure));
  };

  for (const ZipEntry& e : entries)
    if (!mod_extract(bytes, e, staging, &message)) return abandon(message);
  bytes = {};  // the archive is no longer needed while the package is read

  ModPackage package;
  if (!read_manifest(staging / "manifest.toml", package, &message)) return abandon(message);
  if (!allow_developer_features && !strip_developer_features(package))
    return abandon("this package contains only developer-channel features, which are not available in this build");
  if (!mod_folder_name(package.version))
    return abandon("package version is not a safe folder name");

  const fs::path target = installed_root() / package.id / package.version;
  const fs::file_status target_status = fs::symlink_status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return abandon("cannot create package directory: " + ec.message());
  if (fs::exists(target_status)) return abandon("package version is already installed");
  fs::create_directories(target.parent_path(), ec);
  if (ec) return abandon("cannot create package directory: " + ec.message());
  fs::rename(staging, target, ec);
  if (ec) return abandon("cannot publish installed package: " + ec.message());

  package.path = target;
  package.origin = ModPackageOrigin::installed;
  if (id) *id = package.id;
  if (version) *version = package.version;
  catalog[package.id][package.version] = std::move(package);
  return true;
}

}  // namespace TessivaneV4
