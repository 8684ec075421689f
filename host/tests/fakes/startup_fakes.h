// Recording fakes of what phase A calls of its neighbours: each call appends one line to the log,
// and the knobs script the answers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "state/launcher_interface.h"

struct StartupFakes {
  std::vector<std::string> calls;
  int regional_result = -1;
  bool regional_loaded = false;
  std::filesystem::path regional_folder;
  std::string regional_disc;
  KeshLauncherCDiscVerify verify{};  // copied into the caller's record
  int verify_result = 1;
  std::string refusal_kind, refusal_title, refusal_message;  // the first refusal
  int boxes = 0;
};

StartupFakes& startup_fakes();
// The log as lines "@@ <call>" on stdout, for a parent process to read.
void startup_fakes_dump();
// The "@@" lines of a child's stdout, in order.
std::vector<std::string> startup_fakes_parse(const std::string& out);
