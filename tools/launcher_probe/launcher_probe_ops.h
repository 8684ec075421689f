// launcher_probe's operations: the script's parser, the table of model operations by name, and the
// JSON line of what the screens would show.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct LauncherModel;

struct ProbeOp {
  std::string text;  // as written, for the output line
  std::string name;
  std::vector<std::string> args;
};

// Splits "OP ARGS; OP ARGS" (arguments separated by blanks; a quoted argument keeps its blanks);
// false with `error` for an unknown operation or a wrong argument count.
bool probe_parse_script(const std::string& script, std::vector<ProbeOp>* ops, std::string* error);
// Runs one operation; `emit` prints extra lines (a wait's status changes). False with `error` when
// an argument is not a number where one is needed.
bool probe_run(LauncherModel* model, const ProbeOp& op, std::string* error,
               const std::function<void(const nlohmann::json&)>& emit);
// What the screens would show now.
nlohmann::json probe_state(LauncherModel* model);
// One line per operation: its name and arguments.
std::string probe_ops_help();
