// Replay slot files beside the save-state slots, names of power-on recordings and partial copies,
// renaming a slot replay (a read-back temporary file renamed over it) and exporting one under a
// readable name. Every operation answers 0 on failure without a message; the slot file is never
// changed in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/atomic_file.h"
#include "common/le_bytes.h"
#include "state/replay_host.h"
#include "state/replay_session.h"

namespace {

// Turns slot numbers into paths and works on the files behind them. Reads share one route:
// read_slot_replay builds the path, the replay reader parses the file into a SlotRead, and the
// caller takes the name or thumbnail position from the result. Renaming copies the container
// around a new name entry into a temporary file and publishes it after parsing it back, while
// exporting copies the bytes unchanged. The recording and partial-copy helpers only work out names
// and create nothing. No state is kept here between calls, but a rename needs the session to be
// idle.
constexpr size_t kPathBytes = 1024;
constexpr size_t kBlock = 65536;

// Room for one parsed replay. The arrays are allocated without exceptions, so one can be null, and
// ready() has to be asked before the reader gets them.
struct SlotRead {
  std::unique_ptr<InputRouteStep[]> steps{new (std::nothrow) InputRouteStep[kInputRouteReplaySteps]};
  std::unique_ptr<InputRouteMarker[]> markers{new (std::nothrow) InputRouteMarker[kInputRouteMaxMarkers]};
  std::unique_ptr<InputRouteCheckpoint[]> points{new (std::nothrow) InputRouteCheckpoint[kInputRouteMaxCheckpoints]};
  InputRouteV3Info info;
  InputRouteV3Replay rep;
  bool ready() const { return steps && markers && points; }
};

// Reads one file with the replay reader; true when accepted.
bool read_replay_file(const char* path, SlotRead* r) {
  if (!r->ready()) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  // The last value tells the reader how many steps fit, so it has to match the length SlotRead
  // allocates.
  const InputRouteStepArrays arrays = {r->steps.get(), nullptr, nullptr, kInputRouteReplaySteps};
  const char* e = input_route_v3_read_impl_capacity(f, &r->info, &arrays, r->markers.get(), r->points.get(), &r->rep);
  std::fclose(f);
  return e == nullptr;
}

// The path buffer must hold kPathBytes, since no size is passed. On success it keeps the slot's
// path, which callers use to open the file again.
bool read_slot_replay(int slot, SlotRead* r, char* path) {
  return replay_session_slot_path(slot, path, kPathBytes) && read_replay_file(path, r);
}

// Copies exactly n bytes or fails, so an early end of the source counts as an error. The buffer
// must hold kBlock bytes: 150000 bytes go as 65536, 65536 and 18928.
bool copy_bytes(FILE* from, FILE* to, uint64_t n, uint8_t* buf) {
  while (n) {
    const size_t k = static_cast<size_t>(n < kBlock ? n : kBlock);
    if (std::fread(buf, 1, k, from) != k || std::fwrite(buf, 1, k, to) != k) return false;
    n -= k;
  }
  return true;
}

// O_EXCL makes the open fail when anything already has the name, so a caller reusing a fixed name
// must remove the leftover first.
FILE* create_exclusive(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

// Every buffered write reached the file and it closed: the publish flushes it to disk.
bool close_checked(FILE* f) {
  // The error flag is read before the close because the stream is gone afterwards. The close comes
  // first in the return expression, so it runs even when the flush failed.
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

// The limit is 96 bytes, not characters. Bytes from 0x80 up pass, which lets UTF-8 names through;
// the cast keeps them from comparing as negative, and so below 32, where char is signed.
bool name_ok(const char* name) {
  const size_t n = name ? std::strlen(name) : 0;
  if (n == 0 || n > 96) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<uint8_t>(name[i]) < 32 || name[i] == 127) return false;
  return true;
}

// A replay name as a file name: middle dots become hyphens, other non-ASCII characters and the
// characters file systems refuse become underscores; at most 96 bytes, no trailing spaces or dots.
std::string clean_export_name(const char* name) {
  std::string out;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(name); *p;) {
    // This pair is the separator replay_recording_name puts between title, length and date. "Game
    // · 2:05" comes out as "Game - 2_05", the colon being replaced further down.
    if (p[0] == 0xC2 && p[1] == 0xB7) {
      out += '-', p += 2;
    } else if (*p >= 0x80) {
      out += '_';
      // Skips the continuation bytes, so a character of several bytes leaves one underscore and
      // not one for each byte.
      for (++p; *p >= 0x80 && *p <= 0xBF; ++p) {
      }
    } else {
      // The loop ends at the null byte, so strchr is not asked for it here; it would find the
      // terminator and report a match.
      out += (*p < 32 || std::strchr("<>:\"/\\|?*", *p)) ? '_' : static_cast<char>(*p);
      ++p;
    }
  }
  // By now the text is pure ASCII and can be cut at any byte. Trimming follows the cut because the
  // cut may leave a space or dot at the end. A name of dots alone ends up empty, and the export
  // then falls back to the serial and a time stamp.
  if (out.size() > 96) out.resize(96);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out;
}

// Reduces a serial to letters, digits, hyphens, dots and single underscores. A run of other
// characters becomes one underscore, and only between kept ones: " a//b " gives "a_b". Null, or a
// serial with nothing to keep, gives "replay".
std::string clean_serial(const char* serial) {
  std::string out;
  bool pending = false;
  for (const char* p = serial ? serial : ""; *p; ++p) {
    const char c = *p;
    // A dot counts only once something has been kept, so the result cannot start with one.
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || (c == '.' && !out.empty());
    if (!keep) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += '_';
    pending = false;
    out += c;
  }
  // The cut at 48 can land just after an underscore or dot, so trimming comes second.
  if (out.size() > 48) out.resize(48);
  while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
  return out.empty() ? "replay" : out;
}

bool openable(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

}  // namespace

int replay_session_slot_path(int slot, char* buffer, size_t size) {
  char dir[kPathBytes], base[kPathBytes];
  if (slot < 0 || slot > 11 || !buffer || !replay_host_slot_base(dir, sizeof dir, base, sizeof base)) return 0;
  // File names count from 1: slot 0 ends in "_slot01" and slot 11 in "_slot12".
  const int n = std::snprintf(buffer, size, "%s/%s_slot%02d.psxrpl", dir, base, slot + 1);
  // The length leaves out the terminator, so a length equal to size means the text was cut. The
  // kPathBytes limit holds even for a larger buffer.
  return n > 0 && static_cast<size_t>(n) < size && static_cast<size_t>(n) < kPathBytes;
}

int replay_session_slot_exists(int slot) {
  char path[kPathBytes];
  return replay_session_slot_path(slot, path, sizeof path) && openable(path);
}

// Returns the lowest slot whose file cannot be opened for reading, or -1 when all twelve can.
int replay_session_next_free_slot() {
  for (int slot = 0; slot < 12; ++slot)
    if (!replay_session_slot_exists(slot)) return slot;
  return -1;
}

int replay_session_delete_slot(int slot) {
  char path[kPathBytes];
  return replay_session_slot_path(slot, path, sizeof path) && std::remove(path) == 0;
}

// Answers 1 once the replay parses, even if the thumbnail is missing or unreadable; thumb_pixels
// is then left as it was. A caller passing it must provide 128 * 96 = 12288 pixels. Either output
// may be null.
int replay_session_slot_info(int slot, char* name, size_t size, uint32_t* thumb_pixels) {
  char path[kPathBytes];
  std::unique_ptr<SlotRead> r(new (std::nothrow) SlotRead);
  if (!r || !read_slot_replay(slot, r.get(), path)) return 0;
  if (name && size) std::snprintf(name, size, "%s", r->rep.name);
  if (thumb_pixels && r->rep.thumb_width == 128 && r->rep.thumb_height == 96) {
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[128 * 96 * 4]);
    FILE* f = bytes ? std::fopen(path, "rb") : nullptr;
    if (f) {
      const bool ok = fseeko(f, static_cast<off_t>(r->rep.thumb_position), SEEK_SET) == 0 &&
                      std::fread(bytes.get(), 1, 128 * 96 * 4, f) == 128 * 96 * 4;
      std::fclose(f);
      // Pixels are converted only after the full 49152 bytes arrived, so a short read leaves no
      // partial picture.
      if (ok)
        for (int i = 0; i < 128 * 96; ++i) thumb_pixels[i] = psx_le_get32(bytes.get() + 4 * i);
    }
  }
  return 1;
}

// Passes over the extension entries twice: first to add up the new size, which the header needs
// before the entries, then to copy them without the old name. The steps behind them are copied as
// they stand.
int replay_session_rename_slot(int slot, const char* name) {
  if (replay_session_state() != kReplayIdle || !name_ok(name)) return 0;
  char path[kPathBytes];
  std::unique_ptr<SlotRead> r(new (std::nothrow) SlotRead);
  if (!r || !read_slot_replay(slot, r.get(), path)) return 0;
  // A path has at most 1023 characters, so the seven of ".rename" and the terminator fit in the 8
  // extra bytes.
  char tmp[kPathBytes + 8];
  std::snprintf(tmp, sizeof tmp, "%s.rename", path);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kBlock]);
  FILE* in = buf ? std::fopen(path, "rb") : nullptr;
  if (!in) return 0;
  // A temporary file left by an interrupted rename would make the exclusive create fail.
  std::remove(tmp);
  FILE* out = create_exclusive(tmp);
  // For failures while the source is still open. EIO stands in when errno is zero, as a file that
  // merely ends early sets none.
  auto fail = [&]() {
    std::fprintf(stderr, "replay: rename not written: %s: %s (the slot keeps its name)\n", tmp,
                 std::strerror(errno ? errno : EIO));
    std::fclose(in);
    if (out) std::fclose(out);
    std::remove(tmp);
    return 0;
  };
  uint8_t head[kInputRouteV3HeaderBytes];
  if (!out || std::fread(head, 1, sizeof head, in) != sizeof head) return fail();
  // Byte 24 of the header holds the size of the extension area, after the magic and four 32-bit
  // fields.
  const uint32_t old_ext = psx_le_get32(head + 24);
  const uint32_t name_len = static_cast<uint32_t>(std::strlen(name));
  // Size the new area: every entry but the name entries, then one new name entry.
  uint64_t ext = 0;
  for (uint32_t at = 0; at < old_ext;) {
    uint8_t e[8];
    if (std::fread(e, 1, 8, in) != 8) return fail();
    // The stored length leaves out the padding to four bytes: 21 means 24 bytes follow. Widening
    // to 64 bits first keeps the +3 from wrapping on a length near the 32-bit limit.
    const uint64_t len = (uint64_t(psx_le_get32(e + 4)) + 3) & ~uint64_t(3);
    if (psx_le_get32(e) != kTagReplayName) ext += 8 + len;
    if (fseeko(in, static_cast<off_t>(len), SEEK_CUR) != 0) return fail();
    at += static_cast<uint32_t>(8 + len);
  }
  ext += 8 + ((name_len + 3) & ~3u);
  // The size limit is tested before anything is written, and the seek returns to the first entry
  // for the second pass.
  if (ext > kInputRouteV3MaxExtension || fseeko(in, kInputRouteV3HeaderBytes, SEEK_SET) != 0) return fail();
  psx_le_put32(head + 24, static_cast<uint32_t>(ext));
  if (std::fwrite(head, 1, sizeof head, out) != sizeof head) return fail();
  // This pass must drop the same entries as the first, or the size already in the header would not
  // match the area.
  for (uint32_t at = 0; at < old_ext;) {
    uint8_t e[8];
    if (std::fread(e, 1, 8, in) != 8) return fail();
    const uint64_t len = (uint64_t(psx_le_get32(e + 4)) + 3) & ~uint64_t(3);
    if (psx_le_get32(e) == kTagReplayName) {
      if (fseeko(in, static_cast<off_t>(len), SEEK_CUR) != 0) return fail();
    } else if (std::fwrite(e, 1, 8, out) != 8 || !copy_bytes(in, out, len, buf.get())) {
      return fail();
    }
    at += static_cast<uint32_t>(8 + len);
  }
  // The new name goes last in the area, whereas the writer puts it before the marker and
  // checkpoint.
  if (!input_route_v3_put_entry(out, kTagReplayName, name, name_len)) return fail();
  for (size_t n; (n = std::fread(buf.get(), 1, kBlock, in)) > 0;)
    if (std::fwrite(buf.get(), 1, n, out) != n) return fail();
  // fread returns 0 both at the end and on an error; only ferror tells a finished copy from a
  // broken one.
  if (std::ferror(in)) return fail();
  std::fclose(in);
  in = nullptr;
  const bool closed = close_checked(out);
  out = nullptr;
  // Both streams are closed from here on, so this only reports and removes the temporary file;
  // fail would close the source again.
  auto drop = [&]() {
    std::fprintf(stderr, "replay: rename not written: %s: %s (the slot keeps its name)\n", tmp,
                 std::strerror(errno ? errno : EIO));
    std::remove(tmp);
    return 0;
  };
  if (!closed) return drop();
  std::unique_ptr<SlotRead> back(new (std::nothrow) SlotRead);
  // The temporary file has to parse and give back exactly the requested name before it may replace
  // the slot.
  if (!back || !read_replay_file(tmp, back.get()) || std::strcmp(back->rep.name, name) != 0) return drop();
  std::string error;
  if (!psx::atomic_publish_finished(tmp, path, &error)) {
    std::fprintf(stderr, "replay: rename not written: %s\n", error.c_str());
    return 0;
  }
  return 1;
}

int replay_session_export_slot(int slot, char* out_path, size_t size) {
  char path[kPathBytes];
  std::unique_ptr<SlotRead> r(new (std::nothrow) SlotRead);
  std::string name;
  // A slot that does not parse leaves the name empty and is still copied, under the serial and a
  // local time stamp.
  if (r && read_slot_replay(slot, r.get(), path)) name = clean_export_name(r->rep.name);
  // Built again because the read above is skipped when its memory could not be allocated, which
  // leaves path unset.
  if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
  const char* dir = replay_host_export_dir();
  if (!dir || !*dir) return 0;
  ::mkdir(dir, 0755);
  char stamp[32] = "";
  if (name.empty()) {
    const time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  }
  const char* serial = replay_host_disc_serial();
  char target[kPathBytes];
  std::string error;
  bool made = false;
  // Names already taken are skipped; a copy never replaces one (another export may take it meanwhile).
  for (int n = 0; n < 100 && !made; ++n) {
    int len;
    if (!name.empty())
      len = n ? std::snprintf(target, sizeof target, "%s/%s-%d.psxrpl", dir, name.c_str(), n)
              : std::snprintf(target, sizeof target, "%s/%s.psxrpl", dir, name.c_str());
    else
      len = n ? std::snprintf(target, sizeof target, "%s/%s-%s-%d.psxrpl", dir, serial ? serial : "replay", stamp, n)
              : std::snprintf(target, sizeof target, "%s/%s-%s.psxrpl", dir, serial ? serial : "replay", stamp);
    struct stat taken;
    // lstat also sees a symbolic link whose target is gone, so such a name counts as taken. A name
    // too long for the buffer is skipped too.
    if (len <= 0 || static_cast<size_t>(len) >= sizeof target || ::lstat(target, &taken) == 0) continue;
    made = psx::atomic_create_copy(path, target, &error);
    // EEXIST means the name was taken after the lstat, so the next number is tried; another error
    // would not go away with a new number.
    if (!made && errno != EEXIST) break;
  }
  if (!made) {
    // With all 100 names taken no copy was tried and there is no error text, so the folder is
    // printed instead.
    std::fprintf(stderr, "replay: export not written: %s\n", error.empty() ? dir : error.c_str());
    return 0;
  }
  if (out_path && size) std::snprintf(out_path, size, "%s", target);
  return 1;
}

// Finds a free name from serial and UTC time, without creating the file. Time 0 with a null serial
// gives "replay-boot-19700101T000000Z.psxrpl"; later tries add "-2" up to "-99". Returns 0 when no
// name is free or the result does not fit.
int replay_session_boot_path(const char* dir, const char* serial, int64_t time, char* out, size_t size) {
  const std::string clean = clean_serial(serial);
  if (!dir || !*dir || !out) return 0;
  const time_t t = static_cast<time_t>(time);
  struct tm utc;
  if (!gmtime_r(&t, &utc)) return 0;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int n = 1; n < 100; ++n) {
    char suffix[8] = "";
    if (n > 1) std::snprintf(suffix, sizeof suffix, "-%d", n);
    char path[kPathBytes], partial[kPathBytes];
    const int len = std::snprintf(path, sizeof path, "%s/%s-boot-%s%s.psxrpl", dir, clean.c_str(), stamp, suffix);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) return 0;
    if (!replay_session_partial_path(path, partial, sizeof partial)) return 0;
    // The partial copy's name must be free as well, so a new recording does not share one with a
    // copy that is still there.
    if (openable(path) || openable(partial)) continue;
    if (static_cast<size_t>(len) >= size) return 0;
    std::snprintf(out, size, "%s", path);
    return 1;
  }
  return 0;
}

int replay_session_partial_path(const char* path, char* buffer, size_t size) {
  if (!path || !*path || !buffer) return 0;
  size_t n = std::strlen(path);
  // Drops the ending so that "a.psxrpl" becomes "a.partial.psxrpl"; a path without it just gets
  // the new ending.
  if (n >= 7 && std::strcmp(path + n - 7, ".psxrpl") == 0) n -= 7;
  const int len = std::snprintf(buffer, size, "%.*s.partial.psxrpl", static_cast<int>(n), path);
  return len > 0 && static_cast<size_t>(len) < size;
}
