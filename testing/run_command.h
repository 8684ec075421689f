// Running a tool through the shell and keeping what it printed (stdout and stderr together).
#pragma once

#include <cstdio>
#include <string>

struct TvCommandResult {
  int status = -1;  // as pclose reports it; 0 for a clean exit with status 0
  std::string out;
};

inline TvCommandResult tv_run_command(const std::string& command) {
  TvCommandResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  r.status = pclose(p);
  return r;
}
