/*
 * Builds command lines for starting the program again, and replaces the running process through
 * execv. The relaunch path resolves the executable, resets timers and signals, appends the extra
 * arguments and flushes output before the exec; a return from it means that no exec happened. The
 * quoting half is separate string work: the join measures with the quoter first, then writes with
 * it into a buffer of that size.
 */
#include "host/self_relaunch.h"

#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void psx_relaunch_self_with(int argc, char** argv, char** extra, int extra_count) {
  if (!argv || !argv[0]) return;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink writes no terminator, hence the spare byte; a failure leaves an empty string, which
  // selects argv[0] below.
  exe[n > 0 ? n : 0] = '\0';
  psx_exec_prepare();
  char** args = argv;
  char** merged = nullptr;
  if (extra_count > 0 && extra) {
    // calloc leaves the last slot null, the end mark execv needs.
    merged = static_cast<char**>(std::calloc(size_t(argc) + size_t(extra_count) + 1, sizeof(char*)));
    if (!merged) return;
    for (int i = 0; i < argc; ++i) merged[i] = argv[i];
    for (int i = 0; i < extra_count; ++i) merged[argc + i] = extra[i];
    args = merged;
  }
  // A successful exec would discard unwritten stdio buffers.
  std::fflush(nullptr);
  execv(exe[0] ? exe : argv[0], args);
  std::free(merged);
}

void psx_exec_prepare() {
  const itimerval zero{};
  setitimer(ITIMER_REAL, &zero, nullptr);
  setitimer(ITIMER_VIRTUAL, &zero, nullptr);
  setitimer(ITIMER_PROF, &zero, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void psx_relaunch_self(int argc, char** argv) { psx_relaunch_self_with(argc, argv, nullptr, 0); }

size_t psx_win_cmdline_quote(const char* arg, char* dst, size_t cap) {
  size_t len = 0;
  // Counts past cap too, so a null dst measures the length.
  auto put = [&](char c) {
    if (dst && cap > 0 && len < cap - 1) dst[len] = c;
    ++len;
  };
  const bool plain = arg && *arg && !std::strpbrk(arg, " \t\n\v\"");
  if (plain) {
    for (const char* p = arg; *p; ++p) put(*p);
  } else {
    put('"');
    for (const char* p = arg ? arg : ""; *p;) {
      size_t slashes = 0;
      while (p[slashes] == '\\') ++slashes;
      const char next = p[slashes];
      // Backslashes before a quote are doubled and one more escapes the quote: one backslash and a
      // quote become three and a quote.
      if (next == '"') {
        for (size_t i = 0; i < 2 * slashes + 1; ++i) put('\\');
        put('"');
        p += slashes + 1;
      } else if (next == '\0') {
        // Doubled, or the last one would escape the closing quote.
        for (size_t i = 0; i < 2 * slashes; ++i) put('\\');
        p += slashes;
      } else {
        for (size_t i = 0; i < slashes; ++i) put('\\');
        put(next);
        p += slashes + 1;
      }
    }
    put('"');
  }
  if (dst && cap > 0) dst[len < cap - 1 ? len : cap - 1] = '\0';
  return len;
}

char* psx_win_cmdline_join(int argc, char** argv) {
  size_t size = 1;
  for (int i = 0; i < argc; ++i) size += psx_win_cmdline_quote(argv[i], nullptr, 0) + (i ? 1 : 0);
  char* out = static_cast<char*>(std::malloc(size));
  if (!out) return nullptr;
  size_t at = 0;
  for (int i = 0; i < argc; ++i) {
    if (i) out[at++] = ' ';
    at += psx_win_cmdline_quote(argv[i], out + at, size - at);
  }
  out[at] = '\0';
  return out;
}

std::vector<std::string> relaunch_arguments(int argc, char** argv, const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (int i = 0; i < argc && argv && argv[i]; ++i) {
    const std::string a = argv[i];
    if (i > 0 && (a == "--launcher" || a == "--no-launcher" || a == "--resume-game")) continue;
    out.push_back(a);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}
