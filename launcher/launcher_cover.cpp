/*
 * Turns disc serials into cover URLs, downloads them with curl as a child process, checks that the
 * result is a PNG or JPEG and copies it over the destination. A background run starts in
 * launcher_cover_job_start, which fills the single shared job record and starts a detached thread.
 * That thread runs launcher_cover_fetch_sync, which tries the distinct serials in order until one
 * cover is saved, and writes the outcome back for launcher_cover_job_poll. The download step is a
 * function pointer, so a caller can put another in curl's place. One mutex guards the job record,
 * another the base URL.
 */
#include "launcher/launcher_cover.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/psx_env.h"
#include "launcher/launcher_pickers.h"

#ifndef TV_COVER_BASE_URL
#define TV_COVER_BASE_URL ""
#endif

namespace {

std::mutex g_base_lock;
std::string g_base_url = TV_COVER_BASE_URL;
// Atomic because the worker thread loads it in run_curl while another thread may store a new
// limit.
std::atomic<int> g_wait_checks{601};

// Walks PATH entry by entry and gives the first executable curl, or an empty string. Empty and
// relative entries are skipped, so the current directory never decides which program runs.
std::string cover_tool_path() {
  const char* path = psx_env_get("PATH");
  if (!path) return {};
  const std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = dir + "/curl";
    if (candidate.size() > 1023) continue;
    struct stat st{};
    // The regular-file test is needed because X_OK also succeeds on a directory that may be
    // searched.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

// Accepts 9 to 159 characters: the scheme, then only letters, digits and "-./_". A port, a query,
// a user part or a percent escape is therefore refused, and a base URL containing one makes every
// curl fetch answer 2.
bool url_allowed(const char* url) {
  static const char kScheme[] = "https://";
  const size_t n = std::strlen(url);
  if (n > 159 || std::strncmp(url, kScheme, 8) != 0 || n <= 8) return false;
  for (const char* p = url + 8; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("-./_", *p)) return false;
  return true;
}

// Runs curl; true when it exited 0. Kills it after about 30 seconds, even if it ignores its own limit.
bool run_curl(const std::string& curl, const char* url, const char* out_path, const std::string& code_path) {
  // Receives curl's standard output, which holds just the status code written by -w, since the
  // body goes to out_path through -o.
  const int code_fd = ::open(code_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (code_fd < 0) return false;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    ::close(code_fd);
    return false;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 stays open across exec, while code_fd itself is closed there by
  // O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, code_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // --proto covers the first request and --proto-redir the redirects that -L follows. Without -f
  // curl exits 0 on a 404 too, which lets the caller tell a missing cover from a broken transfer.
  const std::vector<std::string> args = {"curl", "-s", "-S", "-L", "--max-time", "20", "--proto", "=https",
                                         "--proto-redir", "=https", "-o", out_path, "-w", "%{http_code}", url};
  // These arrays only borrow the strings' storage, so args and env must stay alive and unchanged
  // until posix_spawn returns.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = launcher_child_environment();
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, curl.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(code_fd);
  if (rc != 0) return false;
  int status = 0;
  const int checks = g_wait_checks.load();
  // WNOHANG gives 0 while the child runs, so each round sleeps 50 ms; 601 rounds make about 30 s,
  // longer than curl's own 20 s limit.
  for (int check = 0; check < checks; ++check) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (w < 0 && errno != EINTR) return false;
    ::usleep(50000);
  }
  ::kill(pid, SIGKILL);
  // After SIGKILL the child must still be waited for, or it would stay behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Walks the JPEG segments from just after the two-byte start marker until a frame header gives the
// size. The step limit ends the walk on a file made of endless tiny segments or fill bytes.
bool jpeg_size(std::FILE* f, long size, int* w, int* h) {
  long off = 2;
  for (int step = 0; step < 4096; ++step) {
    unsigned char b[2];
    if (std::fseek(f, off, SEEK_SET) != 0 || std::fread(b, 1, 2, f) != 2 || b[0] != 0xFF) return false;
    const unsigned m = b[1];
    // These markers stand alone without a length field, so only their two bytes are skipped.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      off += 2;
      continue;
    }
    // A second 0xFF is a fill byte; moving on by one lets it serve as the prefix of the next
    // marker.
    if (m == 0xFF) {
      off += 1;
      continue;
    }
    // Reaching the scan data or the end of the image before a frame header means no size can be
    // found.
    if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return false;
    unsigned char l[2];
    if (std::fread(l, 1, 2, f) != 2) return false;
    const long L = (l[0] << 8) | l[1];
    // The length counts its own two bytes, so less than 2 is invalid, and the segment must end
    // within the file.
    if (L < 2 || off + 2 + L > size) return false;
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      unsigned char s[6];
      if (std::fread(s, 1, 6, f) != 6) return false;
      const int comps = s[5];
      // The length must match the component count: three components need 8 + 3 * 3 = 17.
      if (comps < 1 || comps > 4 || L != 8 + 3 * comps) return false;
      *h = (s[1] << 8) | s[2];
      *w = (s[3] << 8) | s[4];
      return true;
    }
    // The other frame types are refused; 0xC4, 0xC8 and 0xCC lie in the same range but are no
    // frame headers, so they are skipped like ordinary segments.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return false;
    off += 2 + L;
  }
  return false;
}

// State is 0 for no job, 1 while running and 2 when done. The finished flag is separate, so taking
// the notice leaves the result readable by poll.
struct CoverJob {
  char serials[4][16] = {};
  int count = 0;
  std::string destination;
  LauncherCoverFetchFn fetch = nullptr;
  void* user = nullptr;
  char result_serial[16] = {};
  int result = 0;
  int state = 0;
  int finished = 0;
};
CoverJob g_cover_job;
std::mutex g_cover_lock;

void* cover_thread_main(void*) {
  // The inputs were written before the thread started and stay put while it runs.
  const char* serials[4];
  // Read without the lock: launcher_cover_job_start refuses to touch the record while state is 1.
  for (int i = 0; i < g_cover_job.count; ++i) serials[i] = g_cover_job.serials[i];
  char saved[11] = {};
  const int result = g_cover_job.count > 0 ? launcher_cover_fetch_sync(serials, g_cover_job.count,
                                                                       g_cover_job.destination.c_str(),
                                                                       g_cover_job.fetch, g_cover_job.user, saved)
                                           : 6;
  std::lock_guard<std::mutex> lock(g_cover_lock);
  g_cover_job.result = result;
  std::snprintf(g_cover_job.result_serial, sizeof g_cover_job.result_serial, "%s", saved);
  g_cover_job.state = 2;
  g_cover_job.finished = 1;
  return nullptr;
}

}  // namespace

// Normalises a serial, leaving out untouched on failure. For "ABCD_123.45" it takes four letters,
// skips "_", reads 123, skips the dot allowed only before the fourth digit, reads 45 and writes
// "ABCD-12345". Any trailing character fails.
int launcher_cover_serial(const char* text, char* out) {
  if (!text || !out) return 0;
  const char* p = text;
  char letters[4];
  for (int i = 0; i < 4; ++i, ++p) {
    if (!std::isalpha(static_cast<unsigned char>(*p)) || static_cast<unsigned char>(*p) >= 0x80) return 0;
    letters[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  if (*p == '-' || *p == '_') ++p;
  char digits[5];
  for (int i = 0; i < 5; ++i) {
    if (i == 3 && *p == '.') ++p;
    if (*p < '0' || *p > '9') return 0;
    digits[i] = *p++;
  }
  if (*p) return 0;
  std::snprintf(out, 11, "%.4s-%.5s", letters, digits);
  return 1;
}

int launcher_cover_url(const char* serial, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = '\0';
  char s[11];
  if (!launcher_cover_serial(serial, s)) return 0;
  const std::string base = launcher_cover_base_url();
  if (base.empty()) return 0;
  // No slash is added between the two parts, so the base must end with its own.
  const int n = std::snprintf(out, capacity, "%scovers/default/%s.jpg", base.c_str(), s);
  if (n < 0 || static_cast<size_t>(n) >= capacity) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

std::string launcher_cover_base_url() {
  std::lock_guard<std::mutex> lock(g_base_lock);
  return g_base_url;
}

void launcher_cover_set_base_url(const char* url) {
  std::lock_guard<std::mutex> lock(g_base_lock);
  g_base_url = url ? url : TV_COVER_BASE_URL;
}

void launcher_cover_set_wait_checks(int checks) { g_wait_checks.store(checks > 0 ? checks : 601); }

int launcher_cover_tool_available() { return cover_tool_path().empty() ? 0 : 1; }

int launcher_cover_check_file(const char* path, int* width, int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !*path) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  int w = 0, h = 0;
  bool ok = false;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    unsigned char head[24];
    size_t got = 0;
    // A size outside the limits leaves got at 0, which fails both format tests below.
    if (size >= 1024 && size <= 8388608 && std::fseek(f, 0, SEEK_SET) == 0) got = std::fread(head, 1, 24, f);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got == 24 && std::memcmp(head, kPng, 8) == 0) {
      if (be32(head + 8) == 13 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        // Clamped before the cast so a huge unsigned value cannot turn negative; the 4096 limit
        // below then rejects it.
        w = static_cast<int>(std::min<uint32_t>(be32(head + 16), 1u << 30));
        h = static_cast<int>(std::min<uint32_t>(be32(head + 20), 1u << 30));
        ok = true;
      }
    } else if (got >= 4 && head[0] == 0xFF && head[1] == 0xD8) {
      ok = jpeg_size(f, size, &w, &h);
    }
  }
  std::fclose(f);
  if (!ok || w < 64 || w > 4096 || h < 64 || h > 4096) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int launcher_cover_fetch_curl(void*, const char* url, const char* out_path) {
  const std::string curl = cover_tool_path();
  if (curl.empty()) return 3;
  if (!url || !url_allowed(url) || !out_path || !*out_path || std::strlen(out_path) > 1039) return 2;
  ::unlink(out_path);
  const std::string code_path = std::string(out_path) + ".code";
  const bool ran = run_curl(curl, url, out_path, code_path);
  char code[8] = {};
  ssize_t got = 0;
  if (const int fd = ::open(code_path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    got = ::read(fd, code, sizeof code);
    ::close(fd);
  }
  ::unlink(code_path.c_str());
  // Exactly three digits count as a status; a fourth digit or a shorter text is treated as a
  // failed download.
  const bool present = got >= 3 && std::isdigit(static_cast<unsigned char>(code[0])) &&
                       std::isdigit(static_cast<unsigned char>(code[1])) &&
                       std::isdigit(static_cast<unsigned char>(code[2])) &&
                       (got == 3 || !std::isdigit(static_cast<unsigned char>(code[3])));
  if (!present) {
    ::unlink(out_path);
    return 2;
  }
  const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // Status 200 alone is not enough: a transfer cut off midway can report 200 while curl exits with
  // an error.
  if (status == 200 && ran) return 0;
  ::unlink(out_path);
  return status == 404 && ran ? 1 : 2;
}

int launcher_cover_fetch_sync(const char* const* serials, int count, const char* destination,
                              LauncherCoverFetchFn fetch, void* user, char* serial_out) {
  if (serial_out) serial_out[0] = '\0';
  if (!destination || !*destination || std::strlen(destination) > 1024) return 8;
  if (!serials || count <= 0) return 6;
  if (!fetch) fetch = launcher_cover_fetch_curl;
  // Downloads go to this neighbouring name, so the existing cover is untouched until a new picture
  // has passed the check.
  const std::string part = std::string(destination) + ".part";
  std::vector<std::string> seen;
  int attempts = 0;
  // Remember why earlier serials failed, since the final code ranks the reasons: not a picture
  // (5), then failed (4), then not found (3). A 404 followed by a network error gives 4.
  bool not_picture = false, failed = false;
  for (int i = 0; i < count; ++i) {
    char s[11];
    if (!serials[i] || !launcher_cover_serial(serials[i], s)) continue;
    bool repeat = false;
    for (const std::string& e : seen) repeat |= e == s;
    if (repeat) continue;
    seen.emplace_back(s);
    char url[256];
    ++attempts;
    if (!launcher_cover_url(s, url, sizeof url)) {
      failed = true;  // no collection configured, or a root too long for the URL rule
      continue;
    }
    ::unlink(part.c_str());
    const int answer = fetch(user, url, part.c_str());
    if (answer == 0) {
      if (launcher_cover_check_file(part.c_str(), nullptr, nullptr)) {
        // The download is copied into place synced, so a crash never leaves an empty cover, and a
        // cover that cannot be replaced stays as it was.
        const bool kept = psx::atomic_copy_file(part, destination);
        ::unlink(part.c_str());
        if (!kept) return 8;
        if (serial_out) std::snprintf(serial_out, 11, "%s", s);
        return 2;
      }
      not_picture = true;
    } else if (answer == 3) {
      ::unlink(part.c_str());
      // Without a download tool further serials are pointless, but a reason already recorded still
      // wins over 7.
      return not_picture ? 5 : failed ? 4 : 7;
    } else if (answer != 1) {
      failed = true;
    }
    ::unlink(part.c_str());
  }
  if (attempts == 0) return 6;
  return not_picture ? 5 : failed ? 4 : 3;
}

int launcher_cover_job_start(const char* const* serials, int count, const char* destination,
                             LauncherCoverFetchFn fetch, void* user) {
  if (!destination || !*destination || std::strlen(destination) > 1024) return 0;
  {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    if (g_cover_job.state == 1) return 0;
    g_cover_job.count = 0;
    // Keeps the first four distinct valid serials as copies, so the caller's array may go away
    // after the call. The user pointer is not copied and must stay valid until the job ends.
    for (int i = 0; serials && i < count && g_cover_job.count < 4; ++i) {
      char s[11];
      if (!serials[i] || !launcher_cover_serial(serials[i], s)) continue;
      bool repeat = false;
      for (int j = 0; j < g_cover_job.count; ++j) repeat |= std::strcmp(g_cover_job.serials[j], s) == 0;
      if (!repeat) std::snprintf(g_cover_job.serials[g_cover_job.count++], 16, "%s", s);
    }
    g_cover_job.destination = destination;
    g_cover_job.result_serial[0] = '\0';
    g_cover_job.finished = 0;
    g_cover_job.fetch = fetch ? fetch : launcher_cover_fetch_curl;
    g_cover_job.user = user;
    g_cover_job.result = 4;
    // Set under the lock before the thread exists, so a second start is refused from here on.
    g_cover_job.state = 1;
  }
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int rc = pthread_create(&thread, &attr, cover_thread_main, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    // Returns to no job, otherwise state 1 would block every later start. The result of an earlier
    // job is lost as well.
    g_cover_job.state = 0;
    return 0;
  }
  return 1;
}

int launcher_cover_job_poll(char* serial_out) {
  if (serial_out) serial_out[0] = '\0';
  std::lock_guard<std::mutex> lock(g_cover_lock);
  if (g_cover_job.state == 0) return 0;
  if (g_cover_job.state == 1) return 1;
  if (serial_out) std::snprintf(serial_out, 16, "%s", g_cover_job.result_serial);
  return g_cover_job.result;
}

int launcher_cover_job_take_finished() {
  std::lock_guard<std::mutex> lock(g_cover_lock);
  const int f = g_cover_job.finished;
  g_cover_job.finished = 0;
  return f;
}

const char* launcher_cover_state_text(int code) {
  switch (code) {
    case 1: return "Fetching the cover...";
    case 2: return "Cover saved.";
    case 3: return "No cover for this disc at the source.";
    case 4: return "The cover could not be fetched (no network?).";
    case 5: return "The file that came back is not a picture.";
    case 6: return "This disc has no serial to look up.";
    case 7: return "This system has no curl to fetch the cover with.";
    case 8: return "The cover could not be saved in the game folder.";
    default: return "";
  }
}
