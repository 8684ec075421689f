/*
 * Runs a configured shell command in a child process and turns its output into shard counts,
 * failure classes and a verdict on the run. A request forks the command and starts a thread that
 * splits the pipe into lines, classifies them and stores Done once the child is reaped. The poll
 * then joins the thread, adds the counts to the totals, rescans the shard cache and resets or
 * extends the back-off. The thread writes the shared buffers under s_out_lock. A new run starts
 * only from Idle, so a finished run that is not polled blocks later requests.
 */
#include "runtime/exec/autocompile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "common/json_text.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "runtime/exec/overlay_backend.h"
#include "runtime/exec/overlay_loader.h"

extern char** environ;

namespace {

constexpr size_t kPathMax = 511;
constexpr size_t kTailMax = 8192;
constexpr size_t kLineMax = 1023;
constexpr size_t kFailTextMax = 239;
constexpr size_t kClassNameMax = 31;
constexpr size_t kDegradedMax = 599;
// The counter is still raised when it equals 30, so it stops at 31. The delay has been at its
// ceiling since the tenth failure, so stopping there changes no waiting time.
constexpr uint32_t kConsecutiveCap = 30;
constexpr int kHostSpanAutocompile = 9;

struct FailClass {
  char name[32];
  uint32_t count;
  char first[240];
  char first_error[240];
};

std::string s_cmd, s_cwd, s_cache_dir, s_captures;
// Becomes true once a command within the length limit, even an empty one, has been configured.
// Until then request, poll and shutdown return at once.
bool s_out_lock_init = false;
// Covers what the watch thread shares with the emulator thread: the output tail, the line buffer,
// the result of the current run, the failure classes and the child's pid.
std::mutex s_out_lock;
std::atomic<int> s_state{kAutocompileIdle};
// Also the id of the child's process group, so a signal to -pid reaches the shell and the
// compilers it started. It is 0 when there is no child left to signal.
pid_t s_child_pid = 0;
std::thread s_watch;
// Must be false before s_watch is assigned again or destroyed, because std::thread terminates the
// process if either happens while it is joinable.
bool s_watch_joinable = false;

std::string s_out;
char s_line[kLineMax + 1];
size_t s_line_len = 0;
bool s_line_overflow = false;

// Stays set after the poll has added the counts to the totals; the next request clears it. Readers
// therefore have to look at s_state too before they add the current counts.
bool s_shard_result_seen = false;
unsigned s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0;
std::atomic<int> s_exit_code{-1};
uint32_t s_unparsable = 0;

bool s_after_compile_error = false;
std::string s_pending_error;
FailClass s_fail_class[kAutocompileFailClassMax];
int s_fail_class_count = 0;
uint32_t s_fail_lines = 0, s_fail_lines_unclassed = 0;
bool s_unnamed_reported = false;

uint32_t s_runs = 0, s_fails = 0, s_consecutive_fails = 0, s_rescans = 0, s_runs_with_result = 0;
uint32_t s_shard_fail_total = 0, s_units_ok_total = 0, s_units_skipped_total = 0, s_runs_stopped_at_quit = 0;
// A time on the ac_now_ms clock; 0 means that no wait is pending.
uint64_t s_retry_not_before_ms = 0;
std::string s_degraded;
bool s_broken_reported = false;
int s_toolchain_available = -1;

// The steady clock keeps the back-off right when the wall clock is set forward or back.
uint64_t ac_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The first reason wins and later ones are dropped, so a missing interpreter found at
// configuration is not replaced by the run failures that follow from it.
void ac_degrade(const char* fmt, ...) {
  if (!s_degraded.empty()) return;
  char buf[kDegradedMax + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  s_degraded = buf;
}

// Speaks once per process, on the third failure in a row; one or two failures stay quiet.
void ac_broken_report() {
  if (s_broken_reported || s_consecutive_fails <= 2) return;
  s_broken_reported = true;
  const int last = s_exit_code.load();
  ac_degrade(
      "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native code, so "
      "overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: every path "
      "in it must resolve from the process working directory.",
      s_consecutive_fails, last);
  std::string tail;
  {
    // The tail is copied under the lock and printed after it is released, so the watch thread does
    // not wait for the console.
    std::lock_guard<std::mutex> lock(s_out_lock);
    tail = s_out.size() > 8191 ? s_out.substr(s_out.size() - 8191) : s_out;
  }
  if (tail.empty()) tail = "    (no output captured)\n";
  std::printf(
      "tessivane: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
      "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
      "  frame times will be far worse than this build is capable of.\n"
      "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
      "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
      "  Last compiler output:\n%s%s",
      s_consecutive_fails, last, tail.c_str(), tail.back() == '\n' ? "" : "\n");
  std::fflush(stdout);
}

// The counter is raised before the delay is computed, so the first failure waits 1000 ms and the
// second 2000 ms.
void ac_fail_accounting() {
  ++s_fails;
  if (s_consecutive_fails <= kConsecutiveCap) ++s_consecutive_fails;
  s_retry_not_before_ms = ac_now_ms() + autocompile_backoff_ms(s_consecutive_fails);
  ac_broken_report();
}

const char* ac_skip_blanks(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

void ac_copy(char* dst, size_t cap, const char* src) {
  std::snprintf(dst, cap, "%s", src);
}

// One complete output line (under the lock).
void ac_classify_line(const char* line) {
  const char* s = ac_skip_blanks(line);
  if (std::strncmp(s, "SHARD FAIL [", 12) == 0) {
    const char* name = s + 12;
    const char* close = std::strchr(name, ']');
    if (close && close > name) {
      ++s_fail_lines;
      char cls[kClassNameMax + 1];
      // Names are cut to 31 characters before the comparison, so two classes that share their
      // first 31 characters are counted as one.
      const size_t n = std::min(static_cast<size_t>(close - name), kClassNameMax);
      std::memcpy(cls, name, n);
      cls[n] = '\0';
      int found = -1;
      for (int i = 0; i < s_fail_class_count; ++i)
        if (std::strcmp(s_fail_class[i].name, cls) == 0) found = i;
      if (found >= 0) {
        ++s_fail_class[found].count;
      } else if (s_fail_class_count < kAutocompileFailClassMax) {
        FailClass& c = s_fail_class[s_fail_class_count++];
        ac_copy(c.name, sizeof c.name, cls);
        c.count = 1;
        ac_copy(c.first, sizeof c.first, s);
        // Only the first failure of a class keeps its text and the compiler error seen before it;
        // later ones just raise the count.
        ac_copy(c.first_error, sizeof c.first_error, s_pending_error.c_str());
        std::fprintf(stderr, "tessivane: overlay compile: a unit failed and runs interpreted: %s%s%s\n", c.first,
                     c.first_error[0] ? " | " : "", c.first_error);
      } else {
        // All eight slots are taken, so the line goes into this shared counter. It is in
        // s_fail_lines as well, which keeps that total complete.
        ++s_fail_lines_unclassed;
        if (!s_unnamed_reported) {
          s_unnamed_reported = true;
          std::fprintf(stderr,
                       "tessivane: overlay compile: more than %d failure classes; later classes are counted, not "
                       "named\n",
                       kAutocompileFailClassMax);
        }
      }
      // The pending error belongs to the failure line just read. Without the reset the next new
      // class could be shown with the error of this one.
      s_pending_error.clear();
      s_after_compile_error = false;
    }
  } else if (std::strncmp(s, "COMPILE ERROR", 13) == 0 || std::strncmp(s, "TCC COMPILE ERROR", 17) == 0) {
    // Opens a window that lasts until the next failure line, in which following lines may supply a
    // better error text.
    s_after_compile_error = true;
    const char* colon = std::strchr(s, ':');
    s_pending_error = colon ? ac_skip_blanks(colon + 1) : "";
    if (s_pending_error.size() > kFailTextMax) s_pending_error.resize(kFailTextMax);
  } else if (s_after_compile_error && *s != '\0') {
    // Keeps the first line that contains "error". After "COMPILE ERROR: unit 7" the pending text
    // is "unit 7"; a following "a.c:3: error: bad type" replaces it, and later lines leave it
    // alone because it now contains "error".
    if (s_pending_error.empty() || (s_pending_error.find("error") == std::string::npos && std::strstr(line, "error"))) {
      s_pending_error = line;
      if (s_pending_error.size() > kFailTextMax) s_pending_error.resize(kFailTextMax);
    }
  }
  unsigned ok, failed, skipped;
  // Every line is tried as a result line, and a later valid one overwrites an earlier one. The
  // text must start in the first column, because the parser skips no leading blanks.
  if (shard_result_values(line, &ok, &failed, &skipped)) {
    s_shard_result_seen = true;
    s_shard_ok = ok;
    s_shard_fail = failed;
    s_shard_skipped = skipped;
  }
}

// Reads end anywhere, so a partial line stays in s_line between calls. The caller holds
// s_out_lock.
void ac_feed(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\r') continue;
    if (c == '\n') {
      s_line[s_line_len] = '\0';
      // A line of more than 1023 characters is counted instead of classified from its cut text,
      // and one such line is enough for the poll to treat the run as failed.
      if (s_line_overflow) ++s_unparsable;
      else ac_classify_line(s_line);
      s_line_len = 0;
      s_line_overflow = false;
    } else if (s_line_len < kLineMax) {
      s_line[s_line_len++] = c;
    } else {
      s_line_overflow = true;
    }
  }
  // The tail takes the raw bytes, carriage returns included, and keeps the last 8192 of them.
  s_out.append(data, n);
  if (s_out.size() > kTailMax) s_out.erase(0, s_out.size() - kTailMax);
}

void posix_watch_thread(int fd, pid_t pid) {
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes only when every process holding the write end has closed it, so output
    // from the shell's own children is read too. A read error ends the loop in the same way.
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(s_out_lock);
    ac_feed(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  int code = -1;
  if (r == pid) {
    // Signal deaths follow the shell convention: a child killed by signal 9 gives 137. The code
    // stays -1 when waitpid fails.
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  }
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    // The output ended without a newline. The rest is not classified, but it is counted, so the
    // poll does not take the run for a success.
    if (s_line_len > 0 || s_line_overflow) ++s_unparsable;
    s_line_len = 0;
    s_line_overflow = false;
    // After waitpid the pid may be given to another process, so it is withdrawn here to keep
    // shutdown from signalling it.
    if (s_child_pid == pid) s_child_pid = 0;
  }
  s_exit_code.store(code);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // This store is the thread's last step. Whoever sees Done finds the exit code and the counts
  // complete and has only a short join ahead.
  s_state.store(kAutocompileDone);
}

// The child's environment: the process environment with the compile variables set, built before
// the fork so that nothing in the process ever calls setenv.
std::vector<std::string> ac_child_env() {
  std::vector<std::pair<std::string, std::string>> vars;
  if (!s_cache_dir.empty()) vars.emplace_back("PSX_OVERLAY_CACHE_DIR", s_cache_dir);
  if (!s_captures.empty()) vars.emplace_back("PSX_OVERLAY_CAPTURES", s_captures);
  vars.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
  vars.emplace_back("PSX_OVERLAY_FLAVOR", "0");
  vars.emplace_back("PSX_OVERLAY_ARCH_ABI", "linux-x64");
  std::vector<std::string> env;
  // An inherited entry is dropped only if the whole name matches up to the equals sign. When a
  // cache path is not configured, its variable is not in the list and the inherited value passes
  // through.
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const auto& v : vars)
      if (std::strncmp(*e, v.first.c_str(), v.first.size()) == 0 && (*e)[v.first.size()] == '=') replaced = true;
    if (!replaced) env.emplace_back(*e);
  }
  for (const auto& v : vars) env.push_back(v.first + "=" + v.second);
  return env;
}

void ac_add_result_to_totals() {
  ++s_runs_with_result;
  s_shard_fail_total += s_shard_fail;
  s_units_ok_total += s_shard_ok;
  s_units_skipped_total += s_shard_skipped;
}

// Each path that joins the thread comes through here before the state returns to Idle, which
// leaves s_watch free for the next request.
void ac_join_watch() {
  if (s_watch_joinable) {
    s_watch.join();
    s_watch_joinable = false;
  }
}

// Appends s[0..n) escaped for JSON, cut before `capacity` bytes of output.
void ac_json_escape(std::string* out, const char* s, size_t n, size_t capacity) {
  const size_t at = out->size();
  // Makes room for the largest result first, then shrinks the string to the length that
  // json_escape reports.
  out->resize(at + capacity);
  out->resize(at + psx::json_escape(out->data() + at, capacity, s, n));
}

std::string ac_escaped_tail(const std::string& tail, size_t last, size_t capacity) {
  const size_t from = tail.size() > last ? tail.size() - last : 0;
  std::string out;
  ac_json_escape(&out, tail.data() + from, tail.size() - from, capacity);
  return out;
}

const char* ac_state_name(int st) {
  return st == kAutocompileRunning ? "running" : st == kAutocompileDone ? "done" : "idle";
}

PsxCodeProvider s_gcc_provider = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                  autocompile_poll_main};
PsxCodeProvider* s_active_provider = nullptr;

}  // namespace

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot appear inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

uint64_t autocompile_backoff_ms(uint32_t n) {
  if (n == 0) return 0;
  // Keeps the shift small for large n. The ceiling is reached well before: n = 9 gives 256000, and
  // n = 10 gives 512000, which is cut to 300000.
  if (n > 19) return 300000;
  const uint64_t d = 1000ull << (n - 1);
  return d > 300000 ? 300000 : d;
}

int shard_result_values(const char* line, unsigned* ok, unsigned* failed, unsigned* skipped) {
  if (!line) return 0;
  // The %n conversion does not count in sscanf's return value; it records where the third number
  // ended, so that the rest of the line can be checked.
  int used = 0;
  unsigned o, f, s;
  if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &o, &f, &s, &used) != 3 || used == 0) return 0;
  const char* p = line + used;
  for (;;) {
    // With "skipped=2 ms=31" the loop steps over the blank, reads the key and its digits, and ends
    // at the terminator. "skipped=2x" is refused because no separator follows the number, and
    // "ms=" because it has no digits.
    const char* sep = p;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p == '\0') break;
    if (p == sep) return 0;  // a token must follow a separator
    const char* key = p;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_') ++p;
    if (p == key || *p != '=') return 0;
    const char* digits = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return 0;
  }
  // The outputs are written only after the whole line has passed, so a refused line leaves the
  // caller's values alone.
  if (ok) *ok = o;
  if (failed) *failed = f;
  if (skipped) *skipped = s;
  return 1;
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path) {
  s_cache_dir = cache_dir ? std::string(cache_dir).substr(0, kPathMax) : std::string();
  s_captures = captures_path ? std::string(captures_path).substr(0, kPathMax) : std::string();
}

void autocompile_configure(const char* cmd, const char* cwd) {
  const size_t len = cmd ? std::strlen(cmd) : 0;
  s_cwd = cwd ? std::string(cwd).substr(0, kPathMax) : std::string();
  // A cut command could still run and do something else, so a command over the limit is cleared
  // and requests are refused.
  if (len > kAutocompileCmdMax) {
    std::fprintf(stderr,
                 "tessivane: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                 "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n",
                 len, kAutocompileCmdMax);
    s_cmd.clear();
    return;
  }
  s_cmd = cmd ? cmd : "";
  s_out_lock_init = true;
  if (s_cmd.empty()) return;
  // The interpreter is the first word (quoted or bare); only a path is checked.
  const char* p = s_cmd.c_str();
  std::string word;
  // For '/opt/my tools/python3' x.py the word is /opt/my tools/python3. A bare python3 has no
  // slash and is left to the shell's PATH search.
  if (*p == '\'' || *p == '"') {
    const char q = *p++;
    while (*p && *p != q && word.size() < 1023) word += *p++;
  } else {
    while (*p && *p != ' ' && *p != '\t' && word.size() < 1023) word += *p++;
  }
  if (word.find('/') == std::string::npos) return;
  struct stat st;
  if (::stat(word.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(word.c_str(), X_OK) != 0) {
    ac_degrade(
        "overlay autocompile interpreter \"%s\" is missing or not executable; every compile run will fail and "
        "overlay execution will stay in the interpreter.",
        word.c_str());
    std::printf("tessivane: overlay autocompile interpreter '%s' is missing or not executable \xE2\x80\x94 every "
                "compile run will fail.\n",
                word.c_str());
  } else {
    std::printf("tessivane: overlay autocompile interpreter: %s\n", word.c_str());
  }
}

// Returns 0 only when a hash was read and differs. A missing directory, file or definition, or an
// expected hash of 0, gives 1, since there is nothing to compare.
int autocompile_check_toolchain_hash(const char* toolchain_dir, uint32_t expected_hash) {
  if (!toolchain_dir || !*toolchain_dir || expected_hash == 0) return 1;
  char path[1024];
  std::snprintf(path, sizeof path, "%s/overlay_codegen_hash.h", toolchain_dir);
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  const char* at = std::strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
  if (!at) return 1;
  at += std::strlen("PSX_OVERLAY_CODEGEN_HASH");
  while (*at == ' ' || *at == '\t') ++at;
  if (*at < '0' || *at > '9') return 1;
  const unsigned long value = std::strtoul(at, nullptr, 0);
  if (static_cast<uint32_t>(value) == expected_hash) return 1;
  ac_degrade(
      "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so compiled "
      "shards would land in a cache directory the runtime never reads and every overlay would stay interpreted. "
      "Restage overlay_toolchain/ from the framework this runtime was built against (tessivane_cli.py rebuild, or "
      "tools/release_stage.py).",
      path, value, expected_hash);
  return 0;
}

int autocompile_toolchain_available() {
  if (s_toolchain_available >= 0) return s_toolchain_available;
  // Stored before the search, so a negative answer, including an unset PATH, is remembered as
  // well.
  s_toolchain_available = 0;
  const char* path = psx_env_get("PATH");
  if (!path) return 0;
  for (const char* p = path;;) {
    const char* end = std::strchr(p, ':');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (!end && len >= 480) break;
    if (len <= 478) {
      for (const char* name : {"gcc", "cc", "clang"}) {
        char file[1024];
        std::snprintf(file, sizeof file, "%.*s/%s", static_cast<int>(len), p, name);
        if (std::FILE* f = std::fopen(file, "r")) {
          std::fclose(f);
          s_toolchain_available = 1;
          return 1;
        }
      }
    }
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

int autocompile_configured() { return s_cmd.empty() ? 0 : 1; }
int autocompile_busy() { return s_state.load() != kAutocompileIdle ? 1 : 0; }

int autocompile_request() {
  if (!s_out_lock_init || s_cmd.empty() || s_state.load() != kAutocompileIdle) return 0;
  // A request during back-off is refused without counting as a run or a failure, so callers may
  // simply ask again later.
  if (s_retry_not_before_ms != 0 && ac_now_ms() < s_retry_not_before_ms) return 0;
  const uint64_t span = host_span_begin();
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    s_line_len = 0;
    s_line_overflow = false;
    s_out.clear();
    s_unparsable = 0;
    s_shard_result_seen = false;
    s_shard_ok = s_shard_fail = s_shard_skipped = 0;
  }
  s_exit_code.store(-1);
  // Everything the child needs is prepared before the fork: after it, only async-signal-safe calls.
  const std::vector<std::string> env = ac_child_env();
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(s_cmd.c_str()), nullptr};
  const char* cwd = s_cwd.empty() ? nullptr : s_cwd.c_str();
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of executed programs, where a stray write
  // end would hold back the end of file. The copies that dup2 puts on 1 and 2 do not inherit the
  // flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ac_fail_accounting();
    return 0;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    ac_fail_accounting();
    return 0;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + 10);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl. If the parent was already gone,
    // its pid no longer matches and the child leaves by itself.
    if (::getppid() != parent) ::_exit(125);
    if (cwd && ::chdir(cwd) != 0) ::_exit(126);
    const int nul = ::open("/dev/null", O_RDONLY);
    if (nul >= 0) ::dup2(nul, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execve("/bin/sh", argv, envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(fds[1]);
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    s_child_pid = pid;
  }
  // Running is stored before the thread starts. In the other order a very short run could store
  // Done first and have it overwritten, and the poll would never collect it.
  s_state.store(kAutocompileRunning);
  ++s_runs;
  try {
    s_watch = std::thread(posix_watch_thread, fds[0], pid);
    s_watch_joinable = true;
  } catch (...) {
    // Without a watch thread nobody would drain the pipe or reap the child, so the run is killed,
    // reaped here and counted as a failure.
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    {
      std::lock_guard<std::mutex> lock(s_out_lock);
      s_child_pid = 0;
    }
    s_state.store(kAutocompileIdle);
    ac_fail_accounting();
    return 0;
  }
  host_span_end(kHostSpanAutocompile, span, 0);
  return 1;
}

void autocompile_poll_main() {
  if (!s_out_lock_init || s_state.load() != kAutocompileDone) return;
  ac_join_watch();
  bool ok_run;
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    if (!s_shard_result_seen) {
      // Catches a result line with other text in front of it, which the line parser refuses. The
      // last occurrence is used, and the parser accepts a carriage return left in the raw tail.
      const size_t at = s_out.rfind("PSX_SHARD_RESULT");
      if (at != std::string::npos) {
        std::string line = s_out.substr(at, s_out.find('\n', at) - at);
        if (line.size() > 255) line.resize(255);
        unsigned o, f, s;
        if (shard_result_values(line.c_str(), &o, &f, &s)) {
          s_shard_result_seen = true;
          s_shard_ok = o, s_shard_fail = f, s_shard_skipped = s;
        }
      }
    }
    if (s_shard_result_seen) ac_add_result_to_totals();
    // An exit code of 0 is not enough: a result line must have been seen, with no failed shard and
    // no unreadable line.
    ok_run = s_shard_result_seen && s_shard_fail == 0 && s_unparsable == 0 && s_exit_code.load() == 0;
  }
  s_state.store(kAutocompileIdle);
  // Runs after failed runs too, so shards finished before the failure can still be picked up.
  overlay_loader_rescan();
  ++s_rescans;
  if (ok_run) {
    s_consecutive_fails = 0;
    s_retry_not_before_ms = 0;
  } else {
    ac_fail_accounting();
  }
}

void autocompile_shutdown() {
  if (!s_out_lock_init) return;
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    pid = s_child_pid;
  }
  if (pid > 0) {
    if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
    // Gives the group up to 30 waits of 100 ms, about three seconds, to end after SIGTERM before
    // SIGKILL follows.
    for (int i = 0; i < 30 && s_state.load() == kAutocompileRunning; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (s_state.load() == kAutocompileRunning)
      if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  }
  const bool was_active = s_state.load() != kAutocompileIdle;
  ac_join_watch();
  // A run that was already reaped but not yet polled has pid 0 here. It was not stopped, so only
  // its result is added below.
  if (was_active && pid > 0) ++s_runs_stopped_at_quit;
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    if (was_active && s_shard_result_seen) {
      ac_add_result_to_totals();
      // Cleared so that a second shutdown cannot add the same result again.
      s_shard_result_seen = false;
    }
  }
  s_state.store(kAutocompileIdle);
}

const char* autocompile_degraded_reason() { return s_degraded.empty() ? nullptr : s_degraded.c_str(); }

void autocompile_status_json(char* buf, int size) {
  if (!buf || size <= 0) return;
  std::string reason, tail;
  ac_json_escape(&reason, s_degraded.data(), s_degraded.size(), 720);
  bool seen;
  unsigned ok, fail, skipped;
  {
    std::lock_guard<std::mutex> lock(s_out_lock);
    tail = ac_escaped_tail(s_out, 900, 2048);
    seen = s_shard_result_seen, ok = s_shard_ok, fail = s_shard_fail, skipped = s_shard_skipped;
  }
  const uint64_t now = ac_now_ms();
  const unsigned long long retry = s_retry_not_before_ms > now ? s_retry_not_before_ms - now : 0;
  std::snprintf(buf, static_cast<size_t>(size),
                "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,"
                "\"fails\":%u,\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,"
                "\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,"
                "\"shard_result_seen\":%d,\"publish_ready\":%u,\"publish_ready_highwater\":%u,"
                "\"publish_preparing\":%u,\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,"
                "\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,"
                "\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,\"output_tail\":\"%s\"}",
                s_degraded.empty() ? 0 : 1, reason.c_str(), autocompile_configured(), ac_state_name(s_state.load()),
                s_runs, s_fails, s_rescans, s_exit_code.load(), s_consecutive_fails, retry, ok, fail, skipped,
                s_shard_fail_total, seen ? 1 : 0, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, tail.c_str());
}

int autocompile_report_json(char* buf, int size) {
  if (!buf || size < 3) return 0;
  std::unique_lock<std::mutex> lock(s_out_lock, std::try_to_lock);
  const int consistent = (lock.owns_lock() || !s_out_lock_init) ? 1 : 0;
  FailClass classes[kAutocompileFailClassMax];
  const int nclass = s_fail_class_count;
  std::memcpy(classes, s_fail_class, sizeof classes);
  const int st = s_state.load();
  // Adds the current run only until the poll has moved it into the totals. With 10 units in the
  // totals and 5 in a Done run the report says 15, and after the poll it still says 15.
  const bool current = st != kAutocompileIdle && s_shard_result_seen;
  const uint32_t compiled = s_units_ok_total + (current ? s_shard_ok : 0);
  const uint32_t failed = s_shard_fail_total + (current ? s_shard_fail : 0);
  const uint32_t skipped = s_units_skipped_total + (current ? s_shard_skipped : 0);
  const uint32_t with_result = s_runs_with_result + (current ? 1 : 0);
  const std::string tail = ac_escaped_tail(s_out, 2000, 1456);
  if (lock.owns_lock()) lock.unlock();
  char head[1024];
  std::snprintf(head, sizeof head,
                "{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,"
                "\"runs_with_result\":%u,\"units_attempted\":%u,\"units_compiled\":%u,\"units_failed\":%u,"
                "\"units_skipped\":%u,\"fail_lines\":%u,\"runs_stopped_at_quit\":%u,\"failure_classes_max\":%d,"
                "\"failure_text_max\":%d,\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[",
                s_out_lock_init ? 1 : 0, consistent, ac_state_name(st), s_runs, s_fails, with_result, compiled + failed,
                compiled, failed, skipped, s_fail_lines, s_runs_stopped_at_quit, kAutocompileFailClassMax,
                static_cast<int>(kFailTextMax), s_fail_lines_unclassed);
  std::string out = head;
  for (int i = 0; i < nclass; ++i) {
    std::string name, first, first_error;
    ac_json_escape(&name, classes[i].name, std::strlen(classes[i].name), 1456);
    ac_json_escape(&first, classes[i].first, std::strlen(classes[i].first), 1456);
    ac_json_escape(&first_error, classes[i].first_error, std::strlen(classes[i].first_error), 1456);
    char count[16];
    std::snprintf(count, sizeof count, "%u", classes[i].count);
    out += std::string(i ? "," : "") + "{\"class\":\"" + name + "\",\"count\":" + count + "," + "\"first\":\"" +
           first + "\"," + "\"first_error\":\"" + first_error + "\"}";
  }
  out += "],\"output_tail_max\":2000,\"output_tail\":\"" + tail + "\"}";
  // A report that does not fit is replaced by an empty object and not cut, so the reader still
  // gets valid JSON. The return value is the length written, here 2.
  if (out.size() + 1 > static_cast<size_t>(size)) {
    std::memcpy(buf, "{}", 3);
    return 2;
  }
  std::memcpy(buf, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

// The name matters only to overlay_backend_resolve; the active provider becomes the gcc table in
// either case. Before this call code_provider_active returns null.
void code_provider_init(const char* backend_name, int gcc_toolchain_present) {
  overlay_backend_resolve(backend_name, gcc_toolchain_present);
  s_active_provider = &s_gcc_provider;
}

PsxCodeProvider* code_provider_active() { return s_active_provider; }
