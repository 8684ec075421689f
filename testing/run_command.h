// Running a tool through the shell and keeping what it printed (stdout and stderr together).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testing/test_time.h"

struct TvCommandResult {
  int status = -1;  // as pclose reports it; 0 for a clean exit with status 0
  std::string out;
};

// The words that run a command under timeout(1) with `seconds` (scaled for the build, tv_test_seconds)
// as its limit: status 124 when it had to be ended. Shell assignments go before them, not after.
inline std::string tv_timeout_prefix(unsigned seconds = 600) {
  return "timeout -k 10 " + std::to_string(tv_test_seconds(seconds)) + " ";
}

// The command runs under tv_timeout_prefix: a tool that hangs is ended, with a line saying so,
// instead of blocking the read for good.
inline TvCommandResult tv_run_command(const std::string& command, unsigned seconds = 600) {
  TvCommandResult r;
  std::string quoted = "'";
  for (const char c : command + " 2>&1") quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::string limit = std::to_string(tv_test_seconds(seconds));
  FILE* p = popen((tv_timeout_prefix(seconds) + "sh -c " + quoted).c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  r.status = pclose(p);
  if (WIFEXITED(r.status) && (WEXITSTATUS(r.status) == 124 || WEXITSTATUS(r.status) == 137))
    r.out += "tv_run_command: ended after " + limit + " s: " + command + "\n";
  return r;
}
