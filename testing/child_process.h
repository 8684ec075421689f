// Running one test case in a child process.
//
// Modules cache their environment switches on first use and end the process on fatal faults, so a
// case that needs its own environment, or that expects the program to exit, runs in a fork: the
// child applies the environment, runs the body and exits with its return value; the parent gets the
// exit status and everything the child wrote to stdout and stderr.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct TvChildEnv {
  std::vector<std::pair<std::string, std::string>> set;  // name, value
  std::vector<std::string> unset;
};

struct TvChildResult {
  bool exited = false;     // ended by exit or return from the body
  int exit_code = -1;      // valid when exited
  int signal = 0;          // the terminating signal otherwise
  std::string out;         // the child's stdout
  std::string err;         // the child's stderr
};

// Runs `body` in a child with `env` applied on top of this process's environment. The body's return
// value is the exit status; a body that calls exit() or _exit() ends the child the same way. The child
// is killed after `timeout_seconds` (scaled for the build, tv_test_seconds).
TvChildResult tv_run_in_child(const TvChildEnv& env, const std::function<int()>& body, unsigned timeout_seconds = 60);
