/*
 * Starts child processes and turns the generator's mixed JSON and plain text output into progress
 * calls and one reason text. run_cli_posix makes a pipe, spawns the child, reads until the pipe
 * closes, then waits and combines the exit status with the error line it kept. A result event
 * stores the toolchain folder under codegen_host_lock(), and codegen_child_environment hands it to
 * children started later. The two g_cli globals are reset at the start of each run, so read them
 * before the next one begins.
 */
#include "launcher/codegen_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/json_text.h"

extern char** environ;

int64_t g_cli_last_exit_code = -1;
int g_cli_refused_given_disc = 0;

namespace {

constexpr size_t kLineSize = 16384;
constexpr size_t kKeepSize = 480;  // the last line and the error line
constexpr size_t kToolchainBinSize = 1400;

// Under codegen_host_lock().
std::string s_reported_bin, s_reported_dir;

// snprintf may cut in the middle of a UTF-8 character at 479 bytes; the second call removes the
// broken rest.
void cli_keep(char* dst, const char* text) {
  std::snprintf(dst, kKeepSize, "%s", text);
  psx_text_drop_cut_character(dst);
}

// The first letters are left off so that "Error" and "error", or "Failed" and "failed", match with
// one entry each.
bool cli_has_keyword(const char* text) {
  for (const char* k : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
    if (std::strstr(text, k)) return true;
  return false;
}

// The number after "pct": in the line, or -1 when there is none.
float cli_pct(const char* line) {
  const char* p = std::strstr(line, "\"pct\":");
  if (!p) return -1.0f;
  // Six is the length of the searched text, quotes and colon included: in "pct": 42.5 the scan
  // goes on at the space and returns 42.5.
  p += 6;
  while (*p == ' ' || *p == '\t') ++p;
  // Keeps strtod away from values that start with a letter, such as null or nan. The test for the
  // end of the line is needed because strchr also finds the terminating zero.
  if (!*p || !std::strchr("+-.0123456789", *p)) return -1.0f;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  return end == p ? -1.0f : static_cast<float>(v);
}

void cli_note_result(const char* line) {
  char bin[kToolchainBinSize];
  // A result without an existing folder leaves the earlier report in place.
  if (!json_get_string(line, "toolchain_bin", bin, sizeof bin) || !codegen_path_is_dir(bin)) return;
  std::string parent;
  dirname_copy(bin, &parent, kToolchainBinSize);
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  s_reported_bin = bin;
  if (!parent.empty()) s_reported_dir = parent;
}

void cli_event(const char* line, CodegenProgressFn progress, void* user, char* last, char* error_line, bool* refused) {
  char event[64] = "";
  json_get_string(line, "event", event, sizeof event);
  if (std::strcmp(event, "result") == 0) cli_note_result(line);
  if (progress) {
    char message[240] = "";
    if (std::strcmp(event, "phase") == 0) {
      char phase[64] = "";
      json_get_string(line, "message", message, sizeof message);
      json_get_string(line, "phase", phase, sizeof phase);
      // The phase name stands in for a missing message; with neither, the callback gets a null
      // text and must cope with it.
      const char* text = message[0] ? message : phase[0] ? phase : nullptr;
      progress(user, text, cli_pct(line));
    } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
      if (json_get_string(line, "message", message, sizeof message)) progress(user, message, -1.0f);
    }
  }
  // Compared as raw text, so both pairs must be printed without a space after the colon.
  if (std::strstr(line, "\"event\":\"error\"") && std::strstr(line, "\"refused_given_disc\":true")) *refused = true;
  char message[kKeepSize] = "";
  if (!json_get_string(line, "message", message, sizeof message)) return;
  cli_keep(last, message);
  if (std::strcmp(event, "error") == 0) {
    cli_keep(error_line, message);
    return;
  }
  // A log or phase message with a failure word also becomes the error line. The latest one wins,
  // even over an earlier error event.
  if (cli_has_keyword(message)) cli_keep(error_line, message);
}

void cli_reason(char* err, size_t err_size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void cli_reason(char* err, size_t err_size, const char* format, ...) {
  if (!err || err_size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(err, err_size, format, args);
  va_end(args);
}

}  // namespace

std::string codegen_cli_toolchain_bin() {
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  return s_reported_bin;
}

std::string codegen_reported_toolchain_dir() {
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  return s_reported_dir;
}

void codegen_cli_forget_toolchain() {
  std::lock_guard<std::mutex> hold(codegen_host_lock());
  s_reported_bin.clear();
  s_reported_dir.clear();
}

int json_get_string(const char* line, const char* key, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  const char* at = psx::json_find_value(line, key);
  if (!at || *at != '"') return 0;
  psx::json_read_string(at, out, out_size, false);
  return out[0] ? 1 : 0;
}

void psx_text_drop_cut_character(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  size_t i = n, cont = 0;
  // Steps back over at most three continuation bytes, as a UTF-8 character has no more. For "ab"
  // followed by E2 82, cont is 1 and the lead E2 wants 3 bytes but has 2, so the text ends after
  // "ab"; with E2 82 AC it stays whole.
  while (i > 0 && cont < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++cont;
  }
  if (i == 0) return;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  size_t want = 0;
  if (lead >= 0xC0 && lead <= 0xDF) want = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) want = 3;
  else if (lead >= 0xF0) want = 4;
  if (want && cont + 1 < want) text[i - 1] = '\0';
}

std::vector<std::string> codegen_child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.push_back(*e);
  std::vector<std::string> overrides;
  const std::string reported = codegen_reported_toolchain_dir();
  if (!reported.empty()) overrides.push_back("TESSIVANE_TOOLCHAIN_DIR=" + reported);
  // The caller's entries come after the reported folder, so one that sets TESSIVANE_TOOLCHAIN_DIR
  // itself wins.
  overrides.insert(overrides.end(), extra.begin(), extra.end());
  for (const std::string& o : overrides) {
    // The name keeps its '=', so "PATH=" does not also remove "PATHEXT=". Each entry must contain
    // one: without it the name would be empty and match the whole environment.
    const std::string name = o.substr(0, o.find('=') + 1);
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, name.size(), name) == 0; });
    env.push_back(o);
  }
  return env;
}

pid_t codegen_spawn(const char* const* argv, const std::vector<std::string>& env, int out_fd) {
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> envp;
  // The pointers lead into `env`, which must stay unchanged until the spawn call returns.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (out_fd >= 0) {
    // The duplicates on 1 and 2 do not inherit close-on-exec, so they survive into the child while
    // the pipe's own descriptors close there.
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
  } else if (out_fd != kCodegenInheritOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // A job thread may run with signals blocked or ignored; the child starts with the defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the default signals set above are ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawnp returns its error instead of setting errno; it is stored after the destroy
    // calls so that they cannot overwrite it.
    errno = rc;
    return -1;
  }
  return pid;
}

// A signal handler may interrupt the wait, which is then repeated; another error gives 0.
static int cli_wait(pid_t pid, int* status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return 1;
    if (errno != EINTR) return 0;
  }
}

int codegen_run_quiet(const char* const* argv, const std::vector<std::string>& extra_env) {
  const pid_t pid = codegen_spawn(argv, codegen_child_environment(extra_env), -1);
  int status = 0;
  if (pid < 0 || !cli_wait(pid, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_cli_posix(const char* const* argv, CodegenProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label) {
  // Reset before the first step that can fail, so a run that never started does not show the
  // previous run's result.
  g_cli_last_exit_code = -1;
  g_cli_refused_given_disc = 0;
  if (!label) label = "tessivane";
  int fds[2];
  // Close-on-exec is set in the same call that makes the pipe. Otherwise a child started by
  // another thread in between could hold the write end open, and the reading below would not end.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    cli_reason(err, err_size, "pipe() failed: %s", std::strerror(errno));
    return 0;
  }
  const pid_t pid = codegen_spawn(argv, codegen_child_environment(), fds[1]);
  // Saved because close may change errno before the message is built.
  const int spawn_errno = errno;
  // This process must give up its write end, or fgets would never see the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    cli_reason(err, err_size, "Failed to spawn %s: %s", label, std::strerror(spawn_errno));
    return 0;
  }
  int status = 0;
  FILE* stream = fdopen(fds[0], "r");
  if (!stream) {
    // Closed before the wait: a child blocked on a full pipe then gets a write failure instead of
    // leaving both sides waiting.
    close(fds[0]);
    cli_wait(pid, &status);
    cli_reason(err, err_size, "%s", "fdopen failed.");
    return 0;
  }
  // On the heap per run: a thread-local line would be set up in every thread the program starts.
  const std::unique_ptr<char[]> buffer(new char[kLineSize]);
  char* const line = buffer.get();
  char last[kKeepSize] = "", error_line[kKeepSize] = "";
  bool refused = false;
  while (std::fgets(line, static_cast<int>(kLineSize), stream)) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (line[0] == '{') {
      // Empty lines reach neither branch, so they do not replace the remembered last line.
      cli_event(line, progress, user, last, error_line, &refused);
    } else if (n > 0) {
      cli_keep(last, line);
      if (cli_has_keyword(line)) cli_keep(error_line, line);
    }
  }
  std::fclose(stream);
  if (!cli_wait(pid, &status)) {
    cli_reason(err, err_size, "waitpid failed: %s", std::strerror(errno));
    return 0;
  }
  g_cli_refused_given_disc = refused ? 1 : 0;
  // The generator may print more after its error, so the last line serves only when no error line
  // was kept.
  const char* detail = error_line[0] ? error_line : last;
  if (WIFSIGNALED(status)) {
    g_cli_last_exit_code = 1;
    // The signal is named: "exit 1" would hide that the run was killed, not failed.
    const int sig = WTERMSIG(status);
    if (detail[0]) cli_reason(err, err_size, "%s failed (signal %d): %s", label, sig, detail);
    else cli_reason(err, err_size, "%s failed (signal %d).", label, sig);
  } else {
    const long code = WEXITSTATUS(status);
    g_cli_last_exit_code = code;
    // The exit status alone decides: error lines seen on the way do not fail a run that ends with
    // 0, and err is left as it was.
    if (code == 0) return 1;
    if (code == 3) {
      if (detail[0]) cli_reason(err, err_size, "Disc verification failed: %s", detail);
      else cli_reason(err, err_size, "%s", "Disc verification failed (wrong dump).");
    } else if (detail[0]) {
      cli_reason(err, err_size, "%s failed (exit %ld): %s", label, code, detail);
    } else {
      cli_reason(err, err_size, "%s failed (exit %ld).", label, code);
    }
  }
  // The reason may have been cut to err_size inside a character.
  if (err && err_size) psx_text_drop_cut_character(err);
  return 0;
}
