/*
 * Edits a game's saved password, its ROM patch and its light-gun options on the shared
 * LauncherModel. A patch choice changes settings and drops the prepared copy; the patch file is
 * read when launcher_model_prepare_rom_patch builds the patched ROM before launch. That copy goes
 * into a cache named by hashes, and its path is put in the model after the write succeeds. A
 * stored password is read back from disk, so the model shows what the file holds. The MSU-1 route
 * instead writes a new ROM beside the loaded one and switches to it.
 */
#include "launcher/launcher_patches.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "launcher/launcher_binds_consoles.h"
#include "launcher/launcher_hashes.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_rom.h"
#include "launcher/rom_patch.h"

namespace {

// The terminating zero is the eighth byte and part of the match, as both the compare and the copy
// cover all 8 bytes.
constexpr char kPasswordMagic[8] = {'Q', 'V', 'X', 'P', 'A', 'S', 'S', '\0'};
// Layout: 8 magic bytes at 0, a byte that must be 1 at 8, twelve digits at 9 to 20, the check byte
// at 21.
constexpr size_t kRecordBytes = 22;

void status(LauncherModel* m, const char* text) { lm_copy(m->patch_status, text); }

// A whole file, or false.
bool read_file(const char* path, RomBytes* out) {
  // A null or empty path counts as a file that cannot be opened.
  std::FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  // The size is tested against the limit before memory is reserved. An empty file passes and gives
  // an empty buffer.
  ok = ok && size >= 0 && static_cast<size_t>(size) <= kRomPatchMaxTarget && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    // A failed allocation is caught here so that the file still gets closed and the caller sees a
    // plain false.
    try {
      out->resize(static_cast<size_t>(size));
      ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  std::fclose(f);
  return ok;
}

// The 20-byte digest becomes 40 hex digits, hence the 41-byte buffer with its terminator.
std::string sha1_text(const uint8_t* data, size_t size) {
  uint8_t digest[20];
  kesh_sha1_compute(data, size, digest);
  char hex[41];
  kesh_sha1_hex(digest, hex);
  return hex;
}

// The ROM's extension for the cache name: from its last "." when that is at most 12 characters.
std::string rom_extension(const char* rom_path) {
  // The dot is sought in the file name alone, so one in a folder name does not count: "/a.b/game"
  // gives ".rom", "game.v1.sfc" gives ".sfc".
  const char* name = lm_file_name(rom_path);
  const char* dot = std::strrchr(name, '.');
  return dot && std::strlen(dot) <= 12 ? dot : ".rom";
}

}  // namespace

// Takes digit values 1 to 8, not characters. The multiplication makes the order of digits count.
// For digits beginning 1, 1 the state is 1 ^ 0xA7 = 0xA6, then the low byte of 0xA6 * 31 is 0x1A,
// and 0x1A ^ 1 = 0x1B.
unsigned launcher_password_check(const unsigned char digits[12]) {
  unsigned h = digits[0] ^ 0xA7u;
  for (int i = 1; i < 12; ++i) h = ((h * 31u) ^ digits[i]) & 0xFFu;
  return h & 0xFFu;
}

void launcher_model_password_reload(LauncherModel* m) {
  if (!m) return;
  // Cleared first, so each early return below leaves an empty password instead of the previous
  // one.
  m->password_text[0] = '\0';
  const char* record = m->game.password_record_path;
  const char* text = m->game.password_text_path;
  // A record path wins over a text path: when the record is absent or damaged, the text file is
  // not tried.
  if (record && *record) {
    std::FILE* f = std::fopen(record, "rb");
    if (!f) return;
    unsigned char r[kRecordBytes];
    const long offset = m->game.password_record_offset;
    const bool read = (offset <= 0 || std::fseek(f, offset, SEEK_SET) == 0) && std::fread(r, 1, sizeof r, f) == sizeof r;
    std::fclose(f);
    if (!read || std::memcmp(r, kPasswordMagic, 8) != 0 || r[8] != 1) return;
    for (int i = 0; i < 12; ++i)
      if (r[9 + i] < 1 || r[9 + i] > 8) return;
    if (r[21] != launcher_password_check(r + 9)) return;
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", r[9], r[10], r[11], r[12],
                  r[13], r[14], r[15], r[16], r[17], r[18], r[19], r[20]);
    return;
  }
  if (!text || !*text) return;
  std::FILE* f = std::fopen(text, "rb");
  if (!f) return;
  // fgets keeps at most 127 characters of the first line, and the cut below handles both LF and CR
  // LF endings.
  char line[128] = {};
  if (std::fgets(line, sizeof line, f)) {
    line[std::strcspn(line, "\r\n")] = '\0';
    lm_copy(m->password_text, line);
  }
  std::fclose(f);
}

// The record path again decides the route. With a text file, null counts as empty text and is
// still written; with a record, empty text returns before the file is touched.
void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m) return;
  const char* record = m->game.password_record_path;
  if (!record || !*record) {
    const char* path = m->game.password_text_path;
    if (!path || !*path) return;
    // One line: control characters (a typed line break among them) become spaces.
    launcher_files::publish_text(path, launcher_files::ini_clean(text ? text : "") + "\n", "[Password] ");
    launcher_model_password_reload(m);
    return;
  }
  if (!text || !*text) return;
  unsigned char digits[12];
  int n = 0;
  for (const char* p = text; *p; ++p) {
    // The loop stops at the terminator, so strchr never sees a zero character, which it would
    // report as found.
    if (std::strchr(" \t\r\n-", *p)) continue;
    // The n == 12 test comes before the store and keeps a thirteenth digit from running past the
    // array.
    if (*p < '1' || *p > '8' || n == 12) return;
    digits[n++] = static_cast<unsigned char>(*p - '0');
  }
  if (n != 12) return;
  const long offset = m->game.password_record_offset > 0 ? m->game.password_record_offset : 0;
  long size = m->game.password_file_size > 0 ? m->game.password_file_size : 2048;
  // The record's last byte is at offset + 21, so the file needs offset + 22 bytes. With the
  // default size of 2048 and an offset of 2040, 2061 >= 2048 raises the size to 2062.
  if (offset + 21 >= size) size = offset + 22;
  // The game's file keeps everything around the record; the new copy replaces it whole.
  RomBytes file;
  if (!read_file(record, &file)) file.clear();
  // Only grows the buffer, with zeros; a longer file keeps its tail. This must come before the
  // pointer below is taken, since resizing can move the data.
  if (file.size() < static_cast<size_t>(size)) file.resize(static_cast<size_t>(size), 0);
  unsigned char* r = file.data() + offset;
  std::memcpy(r, kPasswordMagic, 8);
  r[8] = 1;
  std::memcpy(r + 9, digits, 12);
  r[21] = static_cast<unsigned char>(launcher_password_check(digits));
  psx::atomic_write_file(record, file.data(), file.size());
  launcher_model_password_reload(m);
}

// Choosing a file also switches the patch on, and an empty path switches it off. The prepared path
// and hash belong to the former choice, so they are dropped and launcher_model_prepare_rom_patch
// has to run again.
void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !m->game.offers_rom_patch) return;
  lm_copy(m->settings.RomPatch, path ? path : "");
  m->settings.RomPatchEnabled = m->settings.RomPatch[0] ? 1 : 0;
  m->prepared_rom_path[0] = m->prepared_sha1[0] = m->patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m) return;
  m->settings.RomPatchEnabled = 0;
  m->settings.RomPatch[0] = m->settings.PatchSourceRom[0] = m->settings.PatchedSha1[0] = '\0';
  m->settings.PatchedCrc[0] = '\0';
  m->prepared_rom_path[0] = m->prepared_sha1[0] = m->patch_status[0] = '\0';
}

// The patch cannot be on without a file: with no path stored, the switch is forced off and the
// status says why.
void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !m->game.offers_rom_patch) return;
  if (!m->settings.RomPatch[0]) {
    m->settings.RomPatchEnabled = 0;
    status(m, "Select a patch file first.");
    return;
  }
  m->settings.RomPatchEnabled = m->settings.RomPatchEnabled ? 0 : 1;
  m->prepared_rom_path[0] = m->prepared_sha1[0] = '\0';
}

int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m) return 1;
  KeshLauncherCSettings& s = m->settings;
  if (!m->game.offers_rom_patch || !s.RomPatchEnabled) {
    m->prepared_rom_path[0] = m->prepared_sha1[0] = '\0';
    // Without a patch the source is the loaded ROM itself, and empty hash fields mark that nothing
    // was patched.
    lm_copy(s.PatchSourceRom, m->rom_path);
    s.PatchedSha1[0] = s.PatchedCrc[0] = '\0';
    return 1;
  }
  // The SHA-256 is required here because it also becomes part of the cache file's name.
  if (!m->rom_loaded || m->rom_verdict != 1 || !m->rom_sha256[0]) {
    status(m, "The source ROM must verify before applying a patch.");
    return 0;
  }
  const char* cache = m->game.patch_cache_dir;
  if (!s.RomPatch[0] || !cache || !*cache) {
    status(m, "Patch file or cache directory is unavailable.");
    return 0;
  }
  RomBytes rom, patch, patched;
  if (!read_file(m->rom_path, &rom) || !read_file(s.RomPatch, &patch)) {
    status(m, "Could not read the source ROM or patch file.");
    return 0;
  }
  if (!rom_patch_apply(rom.data(), rom.size(), patch.data(), patch.size(), &patched)) {
    status(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    return 0;
  }
  const std::string patch_sha1 = sha1_text(patch.data(), patch.size());
  const std::string result_sha1 = sha1_text(patched.data(), patched.size());
  // An empty expectation accepts any result. Letter case is ignored, as hex digits may be written
  // either way.
  const char* expected = m->game.patched_sha1_expected;
  if (expected && *expected && strcasecmp(expected, result_sha1.c_str()) != 0) {
    status(m, "This executable was built for a different patch release.");
    return 0;
  }
  std::snprintf(s.PatchedCrc, sizeof s.PatchedCrc, "%08x", kesh_crc32_compute(patched.data(), patched.size()));
  const size_t cache_len = std::strlen(cache);
  const bool slash = cache[cache_len - 1] == '/' || cache[cache_len - 1] == '\\';
  // For cache folder "/c" and "game.sfc" this gives "/c/<ROM SHA-256>-<patch SHA-1>.sfc". Another
  // ROM or patch gets another file, while the same pair replaces its own.
  const std::string name = std::string(cache) + (slash ? "" : "/") + m->rom_sha256 + "-" + patch_sha1 +
                           rom_extension(m->rom_path);
  if (name.size() >= 512) {
    status(m, "The patched-ROM cache path is too long.");
    return 0;
  }
  std::string error;
  if (!psx::atomic_write_file(name, patched.data(), patched.size(), &error)) {
    status(m, "Could not write the patched-ROM cache.");
    return 0;
  }
  // The prepared path is set only once the file is in place, so a failed write does not publish a
  // path to it.
  lm_copy(m->prepared_rom_path, name.c_str());
  lm_copy(m->prepared_sha1, result_sha1.c_str());
  lm_copy(s.PatchSourceRom, m->rom_path);
  lm_copy(s.PatchedSha1, result_sha1.c_str());
  status(m, "Patch prepared and checksum-verified.");
  return 1;
}

// Until the patched file is written, each failure returns with the offer and the loaded ROM
// unchanged.
void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_offered || !m->rom_loaded) return;
  const char* ips = m->game.msu1_patch_path;
  if (!ips || !*ips) return;
  RomBytes rom, patch, patched;
  if (!read_file(m->rom_path, &rom) || !read_file(ips, &patch)) return;
  if (!ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &patched)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", ips);
    return;
  }
  const char* rom_path = m->rom_path;
  const char* name = lm_file_name(rom_path);
  const char* dot = std::strrchr(name, '.');
  // The name points into the ROM path, so their distance is the folder's length. "/r/Game.sfc" has
  // folder 3 and stem 4 and becomes "/r/Game.msu1.sfc"; without a dot, "/r/Game" becomes
  // "/r/Game.msu1".
  const int folder = static_cast<int>(name - rom_path);
  const int stem = static_cast<int>(dot ? dot - name : static_cast<long>(std::strlen(name)));
  char out[600];
  const int n = std::snprintf(out, sizeof out, "%.*s%.*s.msu1%s", folder, rom_path, stem, name, dot ? dot : "");
  // snprintf returns the length it needed, so 600 or more means the name was cut short and would
  // point to a different file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof out) {
    std::fprintf(stderr, "launcher: cannot write %s\n", out);
    return;
  }
  std::string error;
  if (!psx::atomic_write_file(out, patched.data(), patched.size(), &error)) {
    std::fprintf(stderr, "launcher: cannot write %s\n", out);
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out);
  m->msu1_patch_decided = 1;
  launcher_model_set_rom(m, out);
}

// Withdraws the offer and records the decision, leaving the loaded ROM as it is.
void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_offered) return;
  m->msu1_patch_offered = 0;
  m->msu1_patch_decided = 1;
}

namespace {
// Stores both flags whichever one was toggled, so callers must flip the model's flag before
// calling.
void zapper_changed(LauncherModel* m) {
  if (m->game.offers_host_shortcuts) {
    m->settings.ZapperMouse = m->zapper_mouse ? 1 : -1;
    m->settings.ZapperCrosshair = m->zapper_crosshair ? 1 : -1;
  } else {
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
  }
}
}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (!m || !m->game.offers_zapper) return;
  m->zapper_mouse = m->zapper_mouse ? 0 : 1;
  zapper_changed(m);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (!m || !m->game.offers_zapper) return;
  m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
  zapper_changed(m);
}
