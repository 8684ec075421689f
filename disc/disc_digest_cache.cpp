/*
 * Computes the disc digest that goes into a replay's identity and remembers whole-file hashes in a
 * tab-separated text file. A request goes from the identity calls to disc_digest_path, which
 * hashes the image or, for a cue sheet, the sheet and then its tracks, each through the cache or
 * in full. The product strings and the finished digest are shared globals: a new disc must be set
 * before its digest is asked for, and setting it drops the old one. A single cancel flag is
 * checked by the hashing loop that the cached and the full route share.
 */
#include "disc/disc_digest_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/file_stamp.h"
#include "runtime/core/psx_sha256.h"

#ifndef TV_BUILD_PIN
#define TV_BUILD_PIN ""
#endif

namespace {

char s_serial[128];
char s_disc[4096];
char s_bios[128];
uint32_t s_kind = 0;
uint8_t s_digest[32];
// Nonzero while s_kind and s_digest belong to the disc in s_disc. Code that changes s_disc must
// reset it, or a replay would carry the previous disc's digest.
int s_cached = 0;
// Empty means no cache file: files are then hashed in full each time.
char s_cache_path[1024];
// Atomic because it is set from another thread while a hash runs.
std::atomic<int> s_cancel{0};

// The result is always terminated: text too long for `out` is cut, and null becomes an empty
// string.
void copy_cut(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

// `out` needs room for 2 * n + 1 characters, the last being the terminator.
void to_hex(const uint8_t* d, size_t n, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) out[2 * i] = kHex[d[i] >> 4], out[2 * i + 1] = kHex[d[i] & 15];
  out[2 * n] = 0;
}

bool ends_with_cue(const char* path) {
  const size_t n = std::strlen(path);
  // The length test comes first, so path[n - 4] never reaches before the start of the text.
  return n > 3 && path[n - 4] == '.' && std::tolower(static_cast<unsigned char>(path[n - 3])) == 'c' &&
         std::tolower(static_cast<unsigned char>(path[n - 2])) == 'u' &&
         std::tolower(static_cast<unsigned char>(path[n - 1])) == 'e';
}

// The quick fingerprint: the first 8 bytes of SHA-256(first 64 KiB + last 64 KiB), in hex.
bool quick_fingerprint(const char* path, uint64_t size, char out[17]) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[65536]);
  bool ok = buf != nullptr;
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  // A file of up to 64 KiB is read once, as a whole. One of 100000 bytes gives bytes 0 to 65535
  // and then 34464 to 99999; the two parts may overlap. A file that has become shorter than `size`
  // fails the read.
  const size_t head = static_cast<size_t>(size < 65536 ? size : 65536);
  ok = ok && std::fread(buf.get(), 1, head, f) == head;
  if (ok) psx_sha256_update(&ctx, buf.get(), head);
  if (ok && size > 65536) {
    ok = fseeko(f, static_cast<off_t>(size - 65536), SEEK_SET) == 0 && std::fread(buf.get(), 1, 65536, f) == 65536;
    if (ok) psx_sha256_update(&ctx, buf.get(), 65536);
  }
  std::fclose(f);
  if (!ok) return false;
  uint8_t d[32];
  psx_sha256_final(&ctx, d);
  // Eight bytes become 16 digits, which with the terminator fill `out` exactly.
  to_hex(d, 8, out);
  return true;
}

// Takes lower-case digits only, the form to_hex writes; -1 marks any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The cache's text as last read, known by its stamp: a start looks up the cue sheet, its tracks and
// the program one after another, and the file is read once for them.
std::mutex s_text_lock;
std::string s_text;
psx::FileStamp s_text_stamp;

bool cache_text(std::string* out) {
  // Stamped before the file is opened, so the text is never filed under a stamp taken after it was
  // read.
  const psx::FileStamp stamp = psx::settled_file_stamp(s_cache_path);
  const std::lock_guard<std::mutex> lock(s_text_lock);
  if (!stamp.same(s_text_stamp)) {
    // Cleared now and set again only after a complete read, so a failure midway cannot leave old
    // text under a new stamp.
    s_text_stamp = {};
    FILE* f = std::fopen(s_cache_path, "r");
    if (!f) return false;
    std::string text;
    char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    s_text = std::move(text);
    s_text_stamp = stamp;
  }
  *out = s_text;
  return true;
}

// A cache line that matches this file's key, decoded into digest.
bool cache_lookup(const char* path, uint64_t size, int64_t mtime, const char* fp, uint8_t digest[32]) {
  std::string text;
  if (!cache_text(&text)) return false;
  char line[1152];
  bool found = false;
  for (size_t at = 0; !found && at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t n = end - at;
    const size_t from = at;
    // Moved on before the checks below, since each `continue` relies on `at` already pointing at
    // the next line.
    at = end + 1;
    if (n >= sizeof line) continue;  // longer than any line the cache writes for a path it can match
    std::memcpy(line, text.data() + from, n);
    line[n] = 0;
    while (n && line[n - 1] == '\r') line[--n] = 0;
    unsigned long long lsize = 0;
    long long ltime = 0;
    char lfp[17] = "", ldig[65] = "";
    int used = 0;
    // The widths 16 and 64 match the arrays, less their terminators. %n stores where the path
    // begins and does not count towards the four conversions; the path is compared as raw text, so
    // it may contain spaces.
    if (std::sscanf(line, "%llu\t%lld\t%16[0-9a-fA-F]\t%64[0-9a-fA-F]\t%n", &lsize, &ltime, lfp, ldig, &used) != 4 ||
        used == 0)
      continue;
    // Size, time, fingerprint and path must all agree. Lines for an earlier state of a file stay
    // in the cache and are passed over here.
    if (lsize != size || ltime != mtime || std::strcmp(lfp, fp) != 0 || std::strlen(ldig) != 64 ||
        std::strcmp(line + used, path) != 0)
      continue;
    // Withdrawn below if a digit does not decode, and the search then goes on with the next line.
    // The digest may be partly written by then, so it counts only when the result is true.
    found = true;
    for (int i = 0; i < 32 && found; ++i) {
      const int hi = hex_value(ldig[2 * i]), lo = hex_value(ldig[2 * i + 1]);
      if (hi < 0 || lo < 0) found = false;
      else digest[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  }
  return found;
}

// Hashes one file for the disc digest, through the cache or whole.
int file_digest(const char* path, int cached, uint8_t digest[32]) {
  return cached ? disc_digest_cache_sha256(path, digest) : disc_digest_full_sha256(path, digest);
}

// Whitespace as a cue sheet uses it.
bool cue_space(char c) { return c == ' ' || c == '\t'; }

// A cue FILE name may only name a file in the sheet's own tree, as the disc reader reads it.
bool cue_name_contained(const std::string& name) {
  // Refuses a rooted name such as "/a.bin" or "\a.bin" and a drive such as "C:a.bin".
  if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Only a whole element equal to ".." is refused: "a/../b.bin" fails, "a..b.bin" passes.
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// One FILE line (after its keyword); null with the track's name, or a reason.
const char* cue_file_name(const std::string& line, size_t at, std::string* name) {
  const char* bad = "cue FILE line is not a quoted BINARY track";
  size_t i = at;
  if (i >= line.size() || !cue_space(line[i])) return bad;
  while (i < line.size() && cue_space(line[i])) ++i;
  if (i >= line.size() || line[i] != '"') return bad;
  const size_t close = line.find('"', i + 1);
  // The name must have 1 to 4095 characters; the closing quote is simply the next one, as there is
  // no escape.
  if (close == std::string::npos || close == i + 1 || close - i - 1 >= 4096) return bad;
  *name = line.substr(i + 1, close - i - 1);
  i = close + 1;
  if (i >= line.size() || !cue_space(line[i])) return bad;
  while (i < line.size() && cue_space(line[i])) ++i;
  static const char kBinary[] = "BINARY";
  for (int k = 0; k < 6; ++k, ++i)
    if (i >= line.size() || std::toupper(static_cast<unsigned char>(line[i])) != kBinary[k]) return bad;
  // Only blanks may follow, so "BINARYX" or a trailing comment is refused.
  for (; i < line.size(); ++i)
    if (!cue_space(line[i])) return bad;
  // `name` is already filled when this refuses, so a caller may use it only after a null result.
  if (!cue_name_contained(*name)) return "cue track path leaves the sheet's folder";
  return nullptr;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The result is the SHA-256 of a short text: the 64 hex digits of the sheet's own digest, then for
// each FILE line a newline and the 64 digits of that track's digest. Two tracks make 64 + 2 * 65 =
// 194 bytes. Changing this text, or the order of the tracks in it, changes the digest of each cue
// disc and so its match with replays already recorded.
const char* cue_digest(const char* cue, const uint8_t sheet_digest[32], int cached, uint8_t out[32]) {
  FILE* f = std::fopen(cue, "rb");
  if (!f) return "cannot read the cue sheet";
  std::string text;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  // Sheets over 1 MiB are refused before any memory is sized from the file.
  bool ok = size >= 0 && size <= 1048576 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    text.resize(static_cast<size_t>(size));
    ok = std::fread(text.data(), 1, text.size(), f) == text.size();
  }
  std::fclose(f);
  if (!ok) return "cannot read the cue sheet";
  // A UTF-8 byte order mark would otherwise hide a FILE keyword at the start of the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  const std::string cue_path = cue;
  const size_t slash = cue_path.find_last_of("/\\");
  // Keeps its trailing separator, so a name can be appended directly. A sheet path without a
  // folder gives an empty text, and tracks are then looked up from the working directory.
  const std::string dir = slash == std::string::npos ? "" : cue_path.substr(0, slash + 1);
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  char hex[65];
  to_hex(sheet_digest, 32, hex);
  psx_sha256_update(&ctx, hex, 64);
  int tracks = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    // Either character ends a line, so CR LF yields an extra empty line, which the length test
    // below skips.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t i = 0;
    while (i < line.size() && (cue_space(line[i]))) ++i;
    if (line.size() - i < 4) continue;
    bool file = true;
    for (int k = 0; k < 4; ++k) file = file && std::toupper(static_cast<unsigned char>(line[i + k])) == "FILE"[k];
    // The keyword must end here: "FILENAME" is skipped, while "FILE" followed by a quote goes on
    // and is refused as malformed.
    if (!file || (i + 4 < line.size() && is_word_char(line[i + 4]))) continue;
    std::string name;
    if (const char* e = cue_file_name(line, i + 4, &name)) return e;
    const std::string track = dir + name;
    if (track.size() >= 4096) return "cue track path too long";
    // A track naming a device, pipe or folder would block or fail half-way: regular files only.
    struct stat st;
    uint8_t d[32];
    if (::stat(track.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !file_digest(track.c_str(), cached, d))
      return "cannot read a cue track";
    to_hex(d, 32, hex);
    psx_sha256_update(&ctx, "\n", 1);
    psx_sha256_update(&ctx, hex, 64);
    ++tracks;
  }
  if (!tracks) return "cue sheet has no tracks";
  psx_sha256_final(&ctx, out);
  return nullptr;
}

}  // namespace

const char* replay_identity_set_product(const char* serial, const char* disc_path, const char* bios_path) {
  copy_cut(s_serial, sizeof s_serial, serial);
  copy_cut(s_disc, sizeof s_disc, disc_path);
  // The digest belongs to the disc just replaced. The pointer returned below is to the static
  // buffer, which the next call overwrites.
  s_cached = 0;
  copy_cut(s_bios, sizeof s_bios, replay_identity_bios_stem(bios_path).c_str());
  return s_bios;
}

std::string replay_identity_bios_stem(const char* bios_path) {
  std::string name = bios_path ? bios_path : "";
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // Only the last extension goes: "bios/us.v2.bin" gives "us.v2", while ".bin" stays whole.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

// Changes the disc but keeps the BIOS name set earlier.
void replay_identity_set_disc(const char* serial, const char* disc_path) {
  copy_cut(s_serial, sizeof s_serial, serial);
  copy_cut(s_disc, sizeof s_disc, disc_path);
  s_cached = 0;
}

int replay_identity_prefetch_disc_digest() {
  if (s_cached) return 1;
  // A non-null result is a reason, so it means failure. s_cached then stays 0 and the next call
  // tries again.
  if (disc_digest_path(&s_kind, s_digest, 1)) return 0;
  s_cached = 1;
  return 1;
}

const char* replay_identity_build_pin() {
  // Checked once, on the first call; later calls return the same pointer.
  static const char* pin = [] {
    const char* p = TV_BUILD_PIN;
    bool ok = std::strlen(p) == 40;
    for (const char* c = p; ok && *c; ++c) ok = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f');
    return ok ? p : "0000000000000000000000000000000000000000";
  }();
  return pin;
}

int replay_identity_identity(InputRouteV3Info* info, int hle_calls, int hle_boot, char* reason, uint32_t size) {
  auto refuse = [&](const char* why) {
    if (reason && size) std::snprintf(reason, size, "%s", why);
    return 0;
  };
  // Tested before the digest, which may have to hash a whole image. A refusal leaves `info`
  // untouched.
  if (!s_serial[0] || !s_bios[0]) return refuse("a disc with a boot serial and a BIOS file are required");
  if (!s_cached) {
    if (const char* e = disc_digest_path(&s_kind, s_digest, 1)) return refuse(e);
    s_cached = 1;
  }
  info->identity_present = 1;
  copy_cut(info->pin, sizeof info->pin, replay_identity_build_pin());
  copy_cut(info->serial, sizeof info->serial, s_serial);
  copy_cut(info->bios, sizeof info->bios, s_bios);
  copy_cut(info->boot_mode, sizeof info->boot_mode,
           hle_calls ? (hle_boot ? "hle" : "hle-calls") : (hle_boot ? "hle-boot" : "lle"));
  info->disc_digest_kind = s_kind;
  std::memcpy(info->disc_digest, s_digest, 32);
  return 1;
}

const char* disc_digest_path(uint32_t* kind, uint8_t digest[32], int cached) {
  return disc_digest_path(s_disc, kind, digest, cached);
}

const char* disc_digest_path(const char* path, uint32_t* kind, uint8_t digest[32], int cached) {
  if (!path || !path[0]) return "no disc is mounted";
  uint8_t file[32];
  // For a cue path this is the digest of the sheet's own text, which cue_digest mixes with those
  // of the tracks. The outputs are written only once everything has succeeded.
  if (!file_digest(path, cached, file)) return "cannot read the disc image";
  if (!ends_with_cue(path)) {
    *kind = 2;
    std::memcpy(digest, file, 32);
    return nullptr;
  }
  uint8_t sheet[32];
  if (const char* e = cue_digest(path, file, cached, sheet)) return e;
  *kind = 1;
  std::memcpy(digest, sheet, 32);
  return nullptr;
}

int disc_digest_cache_sha256(const char* path, uint8_t digest[32]) {
  if (!path || !*path) return 0;
  if (!s_cache_path[0]) return disc_digest_full_sha256(path, digest);
  struct stat st;
  if (::stat(path, &st) != 0) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int64_t mtime = static_cast<int64_t>(st.st_mtime);
  char fp[17];
  // The fingerprint catches a file changed in its first or last 64 KiB even when size and time
  // stayed the same.
  if (!quick_fingerprint(path, size, fp)) return 0;
  if (cache_lookup(path, size, mtime, fp, digest)) return 1;
  if (!sha256_file(path, digest)) return 0;
  // A path that would break the line format is hashed but never written down.
  if (std::strpbrk(path, "\t\r\n")) return 1;
  // Lines are only appended. A cache that cannot be opened costs a new hash next time but does not
  // fail this call.
  if (FILE* f = std::fopen(s_cache_path, "a")) {
    char hex[65];
    to_hex(digest, 32, hex);
    std::fprintf(f, "%llu\t%lld\t%s\t%s\t%s\n", static_cast<unsigned long long>(size), static_cast<long long>(mtime),
                 fp, hex, path);
    std::fflush(f);
    std::fclose(f);
  }
  return 1;
}

int disc_digest_full_sha256(const char* path, uint8_t digest[32]) {
  if (!path || !*path) return 0;
  return sha256_file(path, digest);
}

int sha256_file(const char* path, uint8_t digest[32]) {
  if (s_cancel.load()) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[1 << 20]);
  if (!buf) return std::fclose(f), 0;
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  bool ok = true;
  for (size_t n; ok && (n = std::fread(buf.get(), 1, 1 << 20, f)) > 0;) {
    // Checked after each block, so a cancelled hash stops after at most one more 1 MiB read and
    // leaves `digest` unwritten.
    if (s_cancel.load()) ok = false;
    else psx_sha256_update(&ctx, buf.get(), n);
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  ok = ok && !std::ferror(f);
  std::fclose(f);
  if (!ok) return 0;
  psx_sha256_final(&ctx, digest);
  return 1;
}

// A null path turns the cache off.
void disc_digest_cache_set_path(const char* path) { copy_cut(s_cache_path, sizeof s_cache_path, path); }

int disc_digest_cache_cancel(int flag) {
  // The flag stays set until this is called with 0, and each hash started before then fails at
  // once.
  s_cancel.store(flag ? 1 : 0);
  return flag ? 1 : 0;
}
