/*
 * Backs the launcher's screens and model operations with bounded text, file, path and player-seat
 * routines. The text and path routines write into arrays the caller owns and cut or reject what
 * does not fit. The file routines report failure as 0 and leave the replacing of files to
 * psx::atomic_copy_file. The last three change a LauncherModel in place, working from its
 * settings, so the model must be initialised first.
 */
#include "launcher/launcher_model_util.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/atomic_file.h"
#include "launcher/launcher_model.h"

void lm_copy(char* dst, size_t capacity, const char* text) {
  if (!dst || capacity == 0) return;
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n > capacity - 1) n = capacity - 1;
  // memmove, because `text` may lie inside `dst`, as when a buffer is shortened to its own tail.
  std::memmove(dst, text, n);
  dst[n] = '\0';
}

namespace {

void lm_vappendf(char* buf, size_t capacity, const char* format, va_list args) {
  if (!buf || capacity == 0) return;
  // strnlen stops at the capacity, so a buffer without a terminator counts as full and is left
  // alone.
  const size_t used = strnlen(buf, capacity);
  if (used + 1 >= capacity) return;
  std::vsnprintf(buf + used, capacity - used, format, args);
}

}  // namespace

void lm_appendf(char* buf, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  lm_vappendf(buf, capacity, format, args);
  va_end(args);
}

void lm_appendf640(char* buf, const char* format, ...) {
  va_list args;
  va_start(args, format);
  lm_vappendf(buf, 640, format, args);
  va_end(args);
}

int lm_readable(const char* path) {
  if (!path || !path[0]) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

// `path` must not be null; one that ends in a separator gives "".
const char* lm_file_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

int lm_read_whole_file(const char* path, uint8_t** out, size_t* length) {
  if (!path || !out || !length) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return 0;
  }
  // An empty file still gets one byte, so success always hands back a non-null buffer to free.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (!data) {
    std::fclose(f);
    return 0;
  }
  const size_t got = size > 0 ? std::fread(data, 1, static_cast<size_t>(size), f) : 0;
  std::fclose(f);
  // A short read, for instance of a file that shrank after it was measured, counts as failure
  // rather than giving partial data.
  if (got != static_cast<size_t>(size)) {
    std::free(data);
    return 0;
  }
  *out = data;
  *length = got;
  return 1;
}

int lm_import_file_atomic(const char* source, const char* target) {
  if (!source || !*source || !target || !*target) return 0;
  const std::string backup = std::string(target) + ".bak";
  if (backup.size() >= 600) return 0;
  // The source must open before anything is touched.
  std::FILE* probe = std::fopen(source, "rb");
  if (!probe) return 0;
  std::fclose(probe);
  // Both steps publish through a fresh temporary and a rename, so a crash leaves the old files whole
  // and no fixed temporary name behind that could refuse the next import.
  if (std::FILE* old = std::fopen(target, "rb")) {
    std::fclose(old);
    // The backup must succeed before the target is replaced. Each import overwrites the previous
    // .bak, so just one older generation survives.
    if (!psx::atomic_copy_file(target, backup)) return 0;
  } else if (errno != ENOENT) {
    // Only "no such file" means there is nothing to back up. A target that exists but cannot be
    // opened stops the import, since replacing it would lose it without a copy.
    return 0;
  }
  return psx::atomic_copy_file(source, target) ? 1 : 0;
}

size_t lm_path_key(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!path) return 0;
  const size_t len = std::strlen(path);
  if (len == 0 || len >= 512) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  // The dot is searched in the file name alone, so "v1.2/game" stays whole, while "C:\g\a.b.cue"
  // becomes "C:/g/a.b". A leading dot is no extension: ".cue" is kept. Letter case is kept too,
  // unlike in lm_path_stem.
  const size_t keep = dot && dot != name ? static_cast<size_t>(dot - path) : len;
  for (size_t i = 0; i < keep; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  out[keep] = '\0';
  return keep;
}

size_t lm_path_stem(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!path || !*path) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  size_t n = dot && dot != name ? static_cast<size_t>(dot - name) : std::strlen(name);
  if (n > 127) n = 127;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    // Folds A..Z alone, whatever the locale: "D:\Roms\Game.CUE" gives "game".
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  out[n] = '\0';
  return n;
}

void lm_inspect_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return;
  // The old result is cleared first, so an empty ROM path, no callback or a failed inspection
  // leaves the port blank.
  std::memset(&m->tpak[port], 0, sizeof m->tpak[port]);
  m->tpak_inspected[port] = 0;
  const auto fn = reinterpret_cast<KeshInspectTpakFn>(m->game.inspect_tpak);
  const char* rom = m->settings.PakRomPath[port];
  if (!fn || !rom[0]) return;
  const char* save = m->settings.PakSavePath[port][0] ? m->settings.PakSavePath[port] : nullptr;
  // The callback fills a local record, so anything it wrote before failing never reaches the
  // model.
  LauncherTpakInfo info{};
  if (fn(rom, save, &info, 0)) {
    m->tpak[port] = info;
    m->tpak_inspected[port] = 1;
  }
}

void swap_seats_0_1(LauncherModel* m) {
  if (!m) return;
  KeshLauncherCSettings& s = m->settings;
  std::swap(s.Source[0], s.Source[1]);
  std::swap(s.PadMode[0], s.PadMode[1]);
  std::swap(s.Deadzone[0], s.Deadzone[1]);
  std::swap(s.PadGuid[0], s.PadGuid[1]);
  std::swap(s.PadSlot[0], s.PadSlot[1]);
  // The device index and name live outside the settings block but must move with Source and
  // PadGuid, or each seat would show the other's device.
  std::swap(m->device_index[0], m->device_index[1]);
  std::swap(m->device_name[0], m->device_name[1]);
}

// Profiles with their own pad mode list and players in mode 3 keep their mode. Otherwise source 1
// gives mode 2, source 2 gives mode 1, and other sources change nothing. The one title named below
// keeps mode 1 or 2 and turns the rest into 2, so mode 0 with source 2 ends as 2 there but as 1
// elsewhere.
void apply_default_pad_mode_for_source(LauncherModel* m, int player) {
  if (!m || player < 0 || player > 7) return;
  const LauncherSystemProfile* p = m->system_profile;
  if (p && p->pad_modes && p->pad_mode_count > 0) return;
  int32_t& mode = m->settings.PadMode[player];
  if (mode == 3) return;
  if (launcher_model_is_psx(m) && std::strcmp(m->title, "Ferrow Tide") == 0) {
    if (mode != 1 && mode != 2) mode = 2;
    return;
  }
  const int32_t source = m->settings.Source[player];
  if (source == 1) mode = 2;
  else if (source == 2) mode = 1;
}
