// The capture store: file format, content signature, history folder, immutable copies, addendum log
// and the commit protocol.
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "runtime/exec/overlay_capture.h"

namespace {

constexpr size_t kPersistDirMax = 599;
constexpr size_t kAddendumDirMax = 511;
constexpr size_t kGameIdMax = 63;
constexpr uint32_t kPage = 4096;

// The temporary files, the ".d" history folder and the addendum's folder are derived from this
// text, so a new path moves later writes.
char s_capture_path[kCapturePathMax + 1] = "overlay_captures.json";
// Held for a whole commit: it covers the history entry, the latest file, s_latest_commit_seq and
// the failure text.
SDL_Mutex* s_commit_mutex = nullptr;
// Sequence of the snapshot that now stands as the latest file. One with a lower sequence can still
// add a history entry but does not replace the latest.
uint64_t s_latest_commit_seq = 0;
// Text of the most recent failed commit step. A later success does not clear it.
char s_commit_failure[200] = "";
SDL_AtomicInt s_snapshot_seq;

// Null until history is first enabled, and a commit skips the addendum while it is null.
SDL_Mutex* s_history_mutex = nullptr;
int s_history_enabled = 0;
std::string s_history_persist_dir;
std::string s_history_game_id;
std::string s_history_session;
std::string s_history_addendum;
uint32_t s_history_sequence = 0;
uint64_t s_history_last_sig = 0;
// Tells whether s_history_last_sig holds a signature that was really logged, so the first entry is
// not compared with the initial 0.
int s_history_written = 0;

// Holds a mutex for one scope. SDL3 treats locking a null mutex as a no-op, so turning history off
// before it was ever on gets through here without a mutex.
struct Lock {
  SDL_Mutex* m;
  explicit Lock(SDL_Mutex* mutex) : m(mutex) { SDL_LockMutex(m); }
  ~Lock() { SDL_UnlockMutex(m); }
};

void ensure_commit_mutex() {
  if (!s_commit_mutex) s_commit_mutex = SDL_CreateMutex();
}

bool bit(const uint32_t* bitmap, uint32_t index) { return (bitmap[index >> 5] >> (index & 31)) & 1u; }

// ---- The capture file ----

void append_b64(std::string& out, const uint8_t* p, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Every started group of three bytes gives four characters: a window of 4096 bytes and its 4
  // guard bytes takes 1367 groups, 5468 characters.
  out.reserve(out.size() + (n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two bytes give three characters and "=".
  if (i < n) {
    const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0u);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// The words of [offset, offset + size) whose bit is set in every given bitmap, as one JSON list.
void append_list(std::string& out, uint32_t offset, uint32_t size, const uint32_t* a, const uint32_t* b,
                 uint32_t segment) {
  out += '[';
  bool first = true;
  // Only whole words count, and size includes the guard word, so evidence for that word is listed
  // too.
  for (uint32_t o = offset; o + 4 <= offset + size; o += 4) {
    const uint32_t w = o >> 2;
    // A null second bitmap means no second condition; the segment lists pass one to split the
    // dispatch entries by segment.
    if (!bit(a, w) || (b && !bit(b, w))) continue;
    char item[16];
    // Offsets lie below the segment bits, so the OR just places the address: offset 0x12340 with
    // 0xA0000000 prints as 0xA0012340.
    std::snprintf(item, sizeof item, "\"0x%08X\"", o | segment);
    if (!first) out += ", ";
    out += item;
    first = false;
  }
  out += ']';
}

// Whether executed or dispatched words lie in the run itself; the guard word is not asked about.
// One bitmap word covers 128 bytes, so the page at 0x10000 is bitmap words 0x200 to 0x21F.
bool run_has_code(const OverlayCaptureParts& p, uint32_t offset, uint32_t end) {
  for (uint32_t w = offset >> 7; w < (end >> 7) && w < (p.ram_size >> 7); ++w)
    if (p.exec[w] | p.dispatch[w]) return true;
  return false;
}

// Writes pages d up to but not including a as one JSON object. Pages 16 and 17 (d = 16, a = 18)
// give load address 0x80010000 and size 0x2000 plus 4 guard bytes, 8196.
void append_window(std::string& out, const OverlayCaptureParts& p, uint32_t d, uint32_t a, bool* first) {
  const uint32_t offset = d * kPage;
  if (offset >= p.ram_size) return;
  uint32_t size = (a - d) * kPage;
  uint32_t guard = 0;
  // A run reaching past RAM is cut at its end. One that ends exactly there keeps its size and gets
  // no guard word, as there is no next word to read.
  if (uint64_t(offset) + size > p.ram_size) {
    size = p.ram_size - offset;
  } else if (uint64_t(offset) + size + 4 <= p.ram_size) {
    // The guard word is the one after the run: a branch in the run's last word has its delay slot
    // there. A reader subtracts guard_bytes to get the selected pages.
    size += 4;
    guard = 4;
  }
  // Leaves before touching *first, so a skipped run causes no stray comma in the array.
  if (!run_has_code(p, offset, a * kPage)) return;
  if (!*first) out += ",\n";
  *first = false;
  char line[96];
  out += "  {\n    \"schema\": \"tessivane overlay capture v3\",\n";
  std::snprintf(line, sizeof line, "    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n    \"guard_bytes\": %u,\n",
                offset | 0x80000000u, size, guard);
  out += line;
  out += "    \"bytes_b64\": \"";
  append_b64(out, p.ram + offset, size);
  out += "\",\n    \"executed_pcs\": ";
  append_list(out, offset, size, p.exec, nullptr, 0x80000000u);
  out += ",\n    \"dispatch_entry_pcs\": ";
  append_list(out, offset, size, p.dispatch, nullptr, 0x80000000u);
  out += ",\n    \"dispatch_entry_segments\": {";
  static const char* const kSegNames[3] = {"kuseg", "kseg0", "kseg1"};
  // Same order as kSegNames and as OverlayCaptureParts::seg; the three must stay in step.
  static const uint32_t kSegBits[3] = {0, 0x80000000u, 0xA0000000u};
  for (int s = 0; s < 3; ++s) {
    if (s) out += ", ";
    out += '"';
    out += kSegNames[s];
    out += "\": ";
    append_list(out, offset, size, p.dispatch, p.seg[s], kSegBits[s]);
  }
  out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
  append_list(out, offset, size, p.dispatch, nullptr, 0x80000000u);
  out += "\n  }";
}

// Splits the selected pages into runs and writes one window for each. Runs are cut at page 16 (64
// KiB) and at the floor page, so no window spans the kernel area and what lies above it, or both
// sides of the overlay floor.
std::string render(const OverlayCaptureParts& p) {
  // begins_as_capture recognises a capture file by these two bytes, so a change here must be made
  // there as well.
  std::string out = "[\n";
  bool first = true;
  const uint32_t total = p.word_count * 32;
  const uint32_t low_end = total < 16 ? total : 16;
  // With 2048 pages and floor page 152 the bounds are 0, 16, 152 and 2048. A floor below 16
  // becomes 16, which leaves the middle part empty.
  const uint32_t floor = p.floor_page < 16 ? 16 : (p.floor_page > total ? total : p.floor_page);
  const uint32_t bounds[4] = {0, low_end, low_end < floor ? floor : low_end, total};
  for (int r = 0; r < 3; ++r) {
    for (uint32_t pg = bounds[r]; pg < bounds[r + 1];) {
      if (!bit(p.pages, pg)) {
        ++pg;
        continue;
      }
      const uint32_t d = pg;
      while (pg < bounds[r + 1] && bit(p.pages, pg)) ++pg;
      append_window(out, p, d, pg, &first);
    }
  }
  out += "\n]\n";
  return out;
}

// ---- Files ----

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing and its name is
  // not taken as free.
  return ::lstat(path.c_str(), &st) == 0;
}

bool read_file(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // fread returns 0 both at the end and on an error; only ferror tells a complete text from a cut
  // one.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool same_content(const std::string& a, const std::string& b) {
  std::string x, y;
  // A file that cannot be read counts as different, so the commit picks another entry name rather
  // than trusting it.
  return read_file(a, &x) && read_file(b, &y) && x == y;
}

// Writes `data` to `path`, every write and the close checked; the failing step's name in *step.
bool write_synced(const std::string& path, const std::string& data, const char** step) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *step = "open the temporary file";
    return false;
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (!ok) *step = "write the temporary file";
  if (ok && std::fflush(f) != 0) {  // the publish flushes it to disk
    ok = false;
    *step = "flush the temporary file";
  }
  // The file is closed on failure as well, but a close error is reported only when nothing failed
  // earlier, so *step names the first failure.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    *step = "close the temporary file";
  }
  return ok;
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  // The measuring call uses up the first argument list, so the formatting call needs its own copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  // A formatting error or an empty result gives an empty string. The second call writes its NUL
  // over the string's own terminator.
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, ap2);
  va_end(ap2);
  return s;
}

// Puts JSON on one line for the addendum, where a line is a record. Blanks inside strings stay, so
// {"a b": 1} becomes {"a b":1}; tracking escapes keeps \" from ending a string early.
std::string strip_outside_strings(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

bool append_line(const std::string& path, const std::string& line) {
  FILE* f = std::fopen(path.c_str(), "a+b");
  if (!f) return false;
  bool ok = true;
  // Looks at the last byte of a non-empty file: if an earlier append was cut short, a newline is
  // added first so the new record does not join the broken one.
  if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0 && std::fseek(f, -1, SEEK_END) == 0) {
    const int last = std::fgetc(f);
    // C requires a reposition between a read and a write on the same stream.
    std::fseek(f, 0, SEEK_END);
    if (last != '\n') ok = std::fputc('\n', f) != EOF;
  }
  ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size();
  // The record is forced to disk before success is reported; history_log remembers a signature
  // only after that.
  ok = ok && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  // fclose stands first in the condition so the file is closed even when a write failed.
  return std::fclose(f) == 0 && ok;
}

// The addendum line for a new history entry; under s_history_mutex.
void history_log(const std::string& entry, const char* reason, uint64_t sig) {
  // Content equal to the last logged entry gets no new line. Only the last one is compared, so A,
  // B, A gives three lines.
  if (s_history_written && s_history_last_sig == sig) return;
  ++s_history_sequence;
  // The game id comes from the title's game.toml: escaped like every other string.
  std::string head = "\"game\":\"";
  psx::json_escape_append(&head, s_history_game_id);
  head += "\",\"session\":\"";
  psx::json_escape_append(&head, s_history_session);
  head += fmt("\",\"sequence\":%u,\"reason\":\"", s_history_sequence);
  psx::json_escape_append(&head, reason ? reason : "");
  head += fmt("\",\"fnv64\":\"%016llX\",", static_cast<unsigned long long>(sig));
  std::string line;
  bool remember = true;
  // With an immutable folder the line points to a copy there (v2); without one, or when the copy
  // fails, the captures are embedded in the line itself (v1).
  if (!s_history_persist_dir.empty()) {
    const std::string copy = fmt("%s/%s_%s_%04u_%016llX.json", s_history_persist_dir.c_str(),
                                 s_history_game_id.c_str(), s_history_session.c_str(), s_history_sequence,
                                 static_cast<unsigned long long>(sig));
    if (psx::atomic_copy_file(entry, copy)) {
      line = "{\"schema\":\"tessivane overlay capture addendum v2\"," + head + "\"snapshot\":\"";
      psx::json_escape_append(&line, copy);
      line += "\"}\n";
    } else {
      std::fprintf(stderr, "tessivane: failed to persist overlay capture snapshot %s\n", copy.c_str());
      // The embedded line is still written, but the signature is not remembered, so the next
      // commit of the same content tries the copy again.
      remember = false;
    }
  }
  if (line.empty()) {
    std::string text;
    read_file(entry, &text);
    line = "{\"schema\":\"tessivane overlay capture addendum v1\"," + head + "\"captures\":" +
           strip_outside_strings(text) + "}\n";
  }
  if (!append_line(s_history_addendum, line)) {
    std::fprintf(stderr, "tessivane: failed to append overlay capture history %s\n", s_history_addendum.c_str());
    return;
  }
  if (remember) {
    s_history_last_sig = sig;
    s_history_written = 1;
  }
}

// Guards the latest path against replacing a foreign file. An unreadable or shorter file is not
// taken for a capture.
bool begins_as_capture(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[2] = {};
  const bool ok = std::fread(head, 1, 2, f) == 2 && head[0] == '[' && head[1] == '\n';
  std::fclose(f);
  return ok;
}

}  // namespace

// The pointers borrow from the snapshot's vectors, so the parts are good only while the snapshot
// lives and its vectors are not resized.
OverlayCaptureParts OverlayCaptureSnapshot::parts() const {
  OverlayCaptureParts p;
  p.ram = ram.data();
  p.ram_size = static_cast<uint32_t>(ram.size());
  p.dispatch = dispatch.data();
  for (int s = 0; s < 3; ++s) p.seg[s] = seg[s].data();
  p.exec = exec.data();
  p.pages = pages.data();
  p.word_count = word_count;
  p.floor_page = floor_page;
  return p;
}

// A refused path leaves the previous one in force. The commit mutex is made before the writer is
// started, because the writer's commits take it.
int overlay_capture_set_path(const char* path) {
  if (!path || !*path) path = "overlay_captures.json";
  const size_t n = std::strlen(path);
  if (n > kCapturePathMax) {
    std::fprintf(stderr, "tessivane: overlay capture path is too long (%zu bytes)\n", n);
    return 0;
  }
  std::memcpy(s_capture_path, path, n + 1);
  ensure_commit_mutex();
  preserve_writer_start();
  return 1;
}

void overlay_capture_set_out_dir(const char* dir) {
  const std::string path = std::string(dir ? dir : ".") + "/overlay_captures.json";
  if (path.size() > kCapturePathMax) {
    std::fprintf(stderr, "tessivane: overlay capture path is too long (%zu bytes)\n", path.size());
    return;
  }
  std::memcpy(s_capture_path, path.c_str(), path.size() + 1);
  ensure_commit_mutex();
  preserve_writer_start();
}

void overlay_capture_init(const char* dir) { overlay_capture_set_out_dir(dir); }

const char* overlay_capture_path() { return s_capture_path; }
const char* overlay_capture_last_failure() { return s_commit_failure; }

// Call it after the capture path is set: the addendum's folder is taken from that path here and
// does not follow later changes.
void overlay_capture_configure_history(int enable, const char* persist_dir, const char* game_id) {
  if (enable && !s_history_mutex) {
    s_history_mutex = SDL_CreateMutex();
    if (!s_history_mutex) {
      std::fprintf(stderr, "tessivane: overlay capture history stays off: no lock for it (%s)\n", SDL_GetError());
      return;
    }
  }
  Lock lock(s_history_mutex);
  s_history_enabled = enable ? 1 : 0;
  s_history_persist_dir.clear();
  s_history_sequence = 0;
  s_history_last_sig = 0;
  s_history_written = 0;
  // The id becomes part of a file name, so anything but letters, digits and "-" turns into "_":
  // "AB/12.3" becomes "AB_12_3".
  std::string id = game_id && *game_id ? game_id : "UNKNOWN";
  for (char& c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) c = '_';
  s_history_game_id = id.substr(0, kGameIdMax);
  if (persist_dir && *persist_dir) {
    if (std::strlen(persist_dir) > kPersistDirMax)
      std::fprintf(stderr, "tessivane: overlay capture immutable dir is too long (%zu bytes); not used\n",
                   std::strlen(persist_dir));
    else
      s_history_persist_dir = persist_dir;
  }
  const std::string latest = s_capture_path;
  const size_t slash = latest.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : latest.substr(0, slash);
  if (dir.size() > kAddendumDirMax) {
    std::fprintf(stderr, "tessivane: overlay capture history stays off: its folder path is too long (%zu bytes)\n",
                 dir.size());
    // The flag was set above, so it has to be taken back here for commits to skip the addendum.
    s_history_enabled = 0;
    return;
  }
  s_history_addendum = dir + "/overlay_captures.addendum.jsonl";
  char stamp[32];
  const time_t now = std::time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // UTC start time and process id keep the file names of separate runs apart, as the sequence
  // starts again at 1 after each configuration.
  s_history_session = fmt("%s-p%d", stamp, static_cast<int>(::getpid()));
  if (s_history_enabled)
    std::printf("tessivane: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum.c_str(),
                s_history_persist_dir.empty() ? "" : "; immutable dir=", s_history_persist_dir.c_str());
}

// SDL_AddAtomicInt returns the value before the addition, hence the extra 1; the first call gives
// 1.
uint64_t overlay_capture_next_seq() { return static_cast<uint64_t>(SDL_AddAtomicInt(&s_snapshot_seq, 1) + 1); }

// The commit uses the value as entry name and as its result, where 0 means failure. A read error
// also gives 0, so a half-read file gets no signature.
uint64_t capture_file_sig(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  uint64_t h = 0x14650FB0739D0383ull;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return bad ? 0 : h;
}

void capture_executed_pages(uint32_t* out, uint32_t words, const uint32_t* exec, uint32_t lo, uint32_t hi, int widen) {
  std::memset(out, 0, size_t(words) * 4);
  const uint32_t ram = words * 32 * kPage;
  // hi is exclusive and is clamped to the span the bitmap covers: 64 words are 2048 pages, 8 MiB.
  const uint32_t end = hi < ram ? hi : ram;
  if (lo >= end) return;
  uint32_t first = lo / kPage, last = (end - 1) / kPage;
  if (widen) {
    // For [0x11000, 0x11800) first and last are both 0x11; widening makes them 0x10 and 0x12. The
    // tests keep page 0 and the last page from stepping outside.
    if (lo >= kPage) --first;
    if (last + 1 < words * 32) ++last;
  }
  for (uint32_t pg = first; pg <= last; ++pg) {
    // A page holds 1024 words, so its executed bits fill 32 bitmap words starting at page * 32.
    const uint32_t* w = exec + pg * 32;
    uint32_t any = 0;
    for (int i = 0; i < 32; ++i) any |= w[i];
    if (any) out[pg >> 5] |= 1u << (pg & 31);
  }
}

std::vector<char> overlay_capture_render(const OverlayCaptureParts& parts) {
  const std::string s = render(parts);
  return std::vector<char>(s.begin(), s.end());
}

uint64_t write_and_commit_snapshot(const OverlayCaptureParts& parts, const char* reason, uint64_t seq) {
  // Process id and sequence keep two writers off the same temporary file, and it stands beside the
  // latest file it is to replace.
  const std::string temp = fmt("%s.%lu.%llu.tmp", s_capture_path, static_cast<unsigned long>(::getpid()),
                               static_cast<unsigned long long>(seq));
  const char* step = nullptr;
  if (!write_synced(temp, render(parts), &step)) {
    // Saved before the remove and the print, which may change errno.
    const int err = errno;
    std::remove(temp.c_str());  // left behind, they would fill the disk
    std::fprintf(stderr, "tessivane: ERROR: overlay capture snapshot write failed: %s [%s: errno %d (%s)]\n",
                 temp.c_str(), step, err, std::strerror(err));
    return 0;
  }
  return capture_commit_temp(temp.c_str(), reason, seq);
}

// Adds the content to the history folder first, then replaces the latest file, so content about to
// be superseded has been kept. A failed history copy does not stop the latest from being replaced,
// but the result is 0 in both cases.
uint64_t capture_commit_temp(const char* temp, const char* reason, uint64_t seq) {
  std::string entry;
  bool history_failed = false, latest_failed = false;
  uint64_t sig;
  {
    Lock lock(s_commit_mutex);
    sig = capture_file_sig(temp);
    if (sig == 0) {
      std::remove(temp);
      return 0;
    }
    const std::string dir = std::string(s_capture_path) + ".d";
    if (!exists(dir)) ::mkdir(dir.c_str(), 0755);
    entry = fmt("%s/%016llX.json", dir.c_str(), static_cast<unsigned long long>(sig));
    // Entries are named by signature. Other content under the same name moves on to "-1", "-2" and
    // so on; equal content ends the search and is reused without a copy.
    for (unsigned k = 1; exists(entry) && !same_content(entry, temp); ++k)
      entry = fmt("%s/%016llX-%u.json", dir.c_str(), static_cast<unsigned long long>(sig), k);
    if (!exists(entry)) {
      std::string error;
      if (!psx::atomic_copy_file(temp, entry, &error)) {
        std::snprintf(s_commit_failure, sizeof s_commit_failure, "%s", error.c_str());
        std::fprintf(stderr, "tessivane: ERROR: additive capture history write failed: %s [%s]\n", entry.c_str(),
                     s_commit_failure);
        history_failed = true;
      }
    }
    // Snapshots can arrive out of order. If 7 is committed and 5 comes later, 5 stays in the
    // history folder, the latest file stays at 7 and the signature of 5 is still returned.
    if (seq < s_latest_commit_seq) {
      std::remove(temp);
    } else if (exists(s_capture_path) && !begins_as_capture(s_capture_path)) {
      // Something else stands at the latest path (another file, a folder): never replace it.
      std::snprintf(s_commit_failure, sizeof s_commit_failure,
                    "replace the latest file: what is there is not a capture file");
      std::remove(temp);
      std::fprintf(stderr, "tessivane: ERROR: latest capture write failed: %s [%s]\n", s_capture_path,
                   s_commit_failure);
      latest_failed = true;
    } else if (std::string error; !psx::atomic_publish_finished(temp, s_capture_path, &error)) {
      std::snprintf(s_commit_failure, sizeof s_commit_failure, "replace the latest file: %s", error.c_str());
      std::fprintf(stderr, "tessivane: ERROR: latest capture write failed: %s [%s]\n", s_capture_path,
                   s_commit_failure);
      latest_failed = true;
    } else {
      // Raised only after the replacement succeeded, so a failed commit does not block an older
      // snapshot that is still to come.
      s_latest_commit_seq = seq;
    }
  }
  if (history_failed || latest_failed) return 0;
  if (!s_history_mutex) return sig;
  // The commit lock is already released here, so the two mutexes are not held together and a slow
  // addendum write does not hold up the next commit.
  Lock lock(s_history_mutex);
  if (s_history_enabled) history_log(entry, reason, sig);
  return sig;
}
