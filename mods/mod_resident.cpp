// Preparing resident packs: `PSXResidentSpec` checks, the cache key and folder, building from the mounted disc,
// loading and re-checking a cached pack, publishing and pruning, and the registry of prepared packs.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "common/psx_env.h"
#include "mods/mod_resident_internal.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_services.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;
using namespace TessivaneV4;

namespace resident {

// Adding a record may move the others, so a Record reference lasts only until the next new title
// and format pair is added.
std::vector<Record>& records() {
  static std::vector<Record> r;
  return r;
}

// The folder a pack of `title` lives in; throws "no cache directory" without a base folder.
fs::path cache_dir(const std::string& title, const char* resident_cache, const char* xdg_cache_home,
                   const char* home) {
  // An explicit cache folder is used directly, with only the title appended. Otherwise the result
  // goes deeper: with just HOME set to /h, the title T gives /h/.cache/T/seamless.
  if (resident_cache && *resident_cache) return fs::path(resident_cache) / title;
  fs::path base;
  if (xdg_cache_home)
    base = xdg_cache_home;
  else if (home)
    base = fs::path(home) / ".cache";
  if (base.empty()) throw std::runtime_error("no cache directory");
  return base / title / "seamless";
}

}  // namespace resident

namespace {

constexpr uint32_t kDefaultMaxFileBytes = 737280000;
// A lower bound only, so a caller whose structure is larger still passes.
constexpr uint32_t kMinRequestSize = 72;

// Title and format end up in the cache path, which is why their characters are restricted here,
// before anything touches the disc or the file system.
bool valid_request(const PSXResidentSpec* request) {
  if (!request || request->struct_size < kMinRequestSize) return false;
  if (!request->title || !*request->title || !request->format || !*request->format || !request->files || request->file_count < 1 ||
      request->mode > 1)
    return false;
  // The format starts the pack's file name. Explicit ranges are used so that the answer does not
  // depend on the locale.
  for (const char* c = request->format; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (!alnum && u != '_' && u != '-' && u != '.') return false;
  }
  // With dots and separators refused, the title stays a single folder name and cannot climb out of
  // the cache folder.
  for (const char* c = request->title; *c; ++c)
    if (*c == '.' || *c == '/' || *c == ':' || *c == '\\') return false;
  for (uint32_t i = 0; i < request->file_count; ++i) {
    const PSXResidentSpecFile& f = request->files[i];
    if (!f.path || !*f.path) return false;
    // A null digest means the file has no reference to compare with; a given one must have the 64
    // characters of a SHA-256 in hex.
    if (f.expected_sha256 && std::strlen(f.expected_sha256) != 64) return false;
  }
  return true;
}

// The mounted disc's digest, measured once per path: a plan resolved without a disc digest says
// nothing about which disc its packs were built from.
std::string mounted_disc_digest() {
  static fs::path s_path;
  static std::string s_digest;
  const fs::path disc = mounted_disc_path(state());
  if (disc.empty()) return {};
  // A failed measurement is remembered too, as an empty digest, and is not retried until the disc
  // path changes. The path is stored last, so an exception while measuring leaves the old pair
  // intact.
  if (disc != s_path) {
    std::string digest;
    s_digest = measured_disc_digest(disc, &digest, nullptr) ? digest : std::string();
    s_path = disc;
  }
  return s_digest;
}

// Hashes what a cached pack depends on, in a fixed order. The derive callback is not part of it:
// if its output changes while the fingerprint stays the same, the format has to change, or a pack
// with the old derived blobs is found again.
void cache_key(const PSXResidentSpec& request, const std::string& fingerprint, uint8_t out[32]) {
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  auto item = [&](const std::string& text) {
    psx_sha256_update(&ctx, text.data(), text.size());
    // The extra byte closes each text, so "ab" followed by "c" does not hash like "a" followed by
    // "bc".
    psx_sha256_update(&ctx, "", 1);
  };
  item("PSXRES01");
  item(fingerprint);
  // An empty fingerprint means the pack will not be cached, so the disc is not measured for it.
  if (!fingerprint.empty() && state().measured_disc_sha256.empty()) item("disc=" + mounted_disc_digest());
  item(request.title);
  item(request.format);
  // Uses the raw values: a limit of 0 and one of 737280000 build alike but get different keys.
  item(std::to_string(request.mode) + "/" + std::to_string(request.max_file_bytes));
  for (uint32_t i = 0; i < request.file_count; ++i) {
    const PSXResidentSpecFile& f = request.files[i];
    item(f.path);
    item(std::to_string(f.expected_size));
    item(f.expected_sha256 ? f.expected_sha256 : "");
  }
  psx_sha256_final(&ctx, out);
}

// Null with `error` set when a file cannot be read, differs in mode 1, or its derive step fails.
std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec& request, std::string* error) {
  auto pack = std::make_unique<PSXResidentPack>();
  pack->separate_buffers = true;
  // The sink only borrows the pack and dies with this function, so a derive callback must not keep
  // it.
  PSXResidentSink sink{pack.get(), {}, request.file_count, {}};
  const uint32_t limit = request.max_file_bytes ? request.max_file_bytes : kDefaultMaxFileBytes;
  for (uint32_t i = 0; i < request.file_count; ++i) {
    const PSXResidentSpecFile& f = request.files[i];
    std::vector<uint8_t> bytes;
    uint32_t lba = 0, size = 0;
    if (!mod_runtime_read_disc_file_sectors(f.path, limit, &bytes, &lba, &size, error)) return nullptr;
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    uint32_t stock = 0;
    if (f.expected_sha256) {
      // An expected size of 0 skips the size comparison. A file without an expected digest never
      // gets here and keeps stock at 0, even in mode 1.
      stock = (f.expected_size == 0 || f.expected_size == size) && hex_bytes({digest, digest + 32}) == f.expected_sha256;
      // Mode 0 accepts a differing file and lets the derive step see stock as 0.
      if (!stock && request.mode == 1) {
        *error = std::string(f.path) + ": differs from the original disc";
        return nullptr;
      }
    }
    // Read before add_blob receives a pointer to the vector, after which its contents should not
    // be counted on.
    const uint32_t length = uint32_t(bytes.size());
    const uint32_t blob = resident::add_blob(sink, bytes.data(), length, digest, &bytes, nullptr);
    // Files are appended in request order, so files[i] matches request.files[i]; the check of a
    // cached pack depends on that.
    pack->files.push_back({lba, size, length, stock, blob});
    if (request.derive) {
      const size_t before = pack->derived.size();
      // The derive step reads the bytes held by the pack, not the local vector that was handed
      // over above.
      const uint8_t* data = pack->blob_bytes(blob);
      if (!request.derive(&sink, i, data, length, int(stock), request.derive_user)) {
        *error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
        return nullptr;
      }
      // psx_resident_emit accepts any index below the file count, so the owner is checked here: a
      // blob emitted for file 1 during file 0's step fails the build.
      for (size_t k = before; k < pack->derived.size(); ++k)
        if (pack->derived[k].file != i) {
          *error = std::string(f.path) + ": derived blob names another file";
          return nullptr;
        }
    }
  }
  resident::index_lba(*pack);
  return pack;
}

// Keeps the `keep` newest packs besides the current one, which is never a candidate. With keep at
// 3 and five others present, the two oldest go and four files remain.
void prune(const fs::path& pack_path, const std::string& format, uint32_t keep) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
  fs::directory_iterator it(pack_path.parent_path(), ec);
  if (ec) return;
  for (const fs::directory_entry& e : it) {
    const fs::path p = e.path();
    const std::string name = p.filename().string();
    if (p == pack_path || name.rfind(format + "-", 0) != 0 || p.extension() != ".pack") continue;
    std::error_code tec;
    fs::file_time_type t = fs::last_write_time(p, tec);
    // A pack whose time cannot be read sorts as the oldest and is removed first.
    if (tec) t = fs::file_time_type::min();
    candidates.emplace_back(t, p);
  }
  if (candidates.size() <= keep) return;
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = keep; i < candidates.size(); ++i) fs::remove(candidates[i].second, ec);
}

resident::Record& record_for(const std::string& title, const std::string& format) {
  auto& all = resident::records();
  for (resident::Record& r : all)
    if (r.title == title && r.format == format) return r;
  all.emplace_back();
  all.back().title = title;
  all.back().format = format;
  return all.back();
}

}  // namespace

// Each call starts afresh: it loads a cached pack or builds a new one, and the outcome stays in
// the record. The record owns the pack and the caller gets a borrowed pointer, or null on failure.
// The next call with the same title and format drops that pack, so the older pointer must no
// longer be used.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* request) {
  if (!valid_request(request)) {
    psx_mod_counter_add("resident.invalid_spec", 1);
    return nullptr;
  }
  ModDiscReadSession session;
  resident::Record& rec = record_for(request->title, request->format);
  rec.pack.reset();
  rec.error.clear();
  rec.path.clear();
  const auto started = std::chrono::steady_clock::now();
  const uint32_t keep = request->keep_count ? request->keep_count : 3;
  try {
    const std::string fingerprint = mod_runtime_fingerprint();
    uint8_t key[32];
    cache_key(*request, fingerprint, key);
    // Turns a null result into an exception, so every build failure ends in the outer handler with
    // its message already in rec.error.
    auto build_or_throw = [&]() {
      std::unique_ptr<PSXResidentPack> pack = build(*request, &rec.error);
      if (!pack) throw std::runtime_error(rec.error);
      return pack;
    };
    bool verified = false;
    // Without a fingerprint the key could not tell one mod plan from another, so the cache is
    // neither read nor written.
    if (fingerprint.empty()) {
      rec.pack = build_or_throw();
      rec.state = "prepared (uncached: no mod plan)";
    } else {
      fs::path path;
      std::string reason;
      try {
        // The name carries only the first 16 key bytes, as 32 hex digits; load is given the full
        // key.
        path = resident::cache_dir(request->title, psx_env_get("PSX_RESIDENT_CACHE"), psx_env_get("XDG_CACHE_HOME"),
                                   psx_env_get("HOME")) /
               (std::string(request->format) + "-" + hex_bytes({key, key + 16}) + ".pack");
        rec.path = path.string();
      } catch (const std::exception& e) {
        // Having no cache folder is not fatal: the reason is kept and the pack is built in memory.
        reason = e.what();
      }
      if (!reason.empty()) {
        rec.pack = build_or_throw();
        rec.state = "prepared (memory only: " + reason + ")";
        psx_mod_counter_add("resident.cache_write_failed", 1);
      } else {
        if (std::unique_ptr<PSXResidentPack> loaded = resident::load(rec.path, request->file_count, key)) {
          bool same = true;
          // Compares only each file's position and size on the mounted disc with the cached pack,
          // without reading contents again. One mismatch leads to a rebuild.
          for (uint32_t i = 0; i < request->file_count && same; ++i) {
            uint32_t lba = 0, size = 0;
            same = psx_mod_disc_file_extent(request->files[i].path, &lba, &size) && lba == loaded->files[i].lba &&
                   size == loaded->files[i].size;
          }
          if (same) {
            rec.pack = std::move(loaded);
            rec.state = "verified";
            std::error_code ec;
            // Renews the file's time so that prune ranks packs by last use, not by creation. An
            // error here is ignored.
            fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
            prune(path, request->format, keep);
            psx_mod_counter_add("resident.verified", 1);
            verified = true;
          }
        }
        if (!verified) {
          std::error_code ec;
          // Something at the path that could not be used counts as rejected; an absent file is an
          // ordinary miss. symlink_status does not follow links, so a dangling link counts as
          // present.
          if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
            psx_mod_counter_add("resident.cache_rejected", 1);
          rec.pack = build_or_throw();
          // A failed write must not lose the finished pack, so it is caught here and only the
          // state text and a counter show it.
          try {
            resident::publish(rec.path, *rec.pack, key);
            prune(path, request->format, keep);
            rec.state = "prepared";
          } catch (const std::exception& e) {
            rec.state = std::string("prepared (memory only: ") + e.what() + ")";
            psx_mod_counter_add("resident.cache_write_failed", 1);
          }
        }
      }
    }
    if (!verified) psx_mod_counter_add("resident.prepared", 1);
  } catch (const std::exception& e) {
    rec.pack.reset();
    rec.state = "failed";
    // Keeps the more specific message from build and uses the exception's text only when there is
    // none.
    if (rec.error.empty()) rec.error = e.what();
    psx_mod_counter_add("resident.prepare_failed", 1);
  }
  rec.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return rec.pack.get();
}

// Called from a derive callback to attach a blob to a file of the pack being built. Null data is
// accepted only with length 0.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file_index, uint32_t kind, const uint8_t* tag,
                      const uint8_t* data, int length) {
  if (!sink || file_index >= sink->file_count || (!data && length != 0) || length < 0) return 0;
  try {
    // Gives add_blob a valid address for an empty blob.
    static const uint8_t kEmpty = 0;
    const uint32_t blob =
        resident::add_blob(*sink, data ? data : &kEmpty, uint32_t(length), nullptr, nullptr, nullptr);
    PSXResidentPack::DerivedRec d{file_index, kind, {}, blob};
    // A given tag must have 16 readable bytes; without one it stays zeroed.
    if (tag) std::memcpy(d.tag, tag, 16);
    sink->pack->derived.push_back(d);
    return 1;
  } catch (const std::exception& e) {
    // Exceptions stop here, so none passes through the callback. build reports this text if the
    // derive step then returns 0.
    sink->error = e.what();
    return 0;
  }
}
