// The setup host's front door: the three entry points `main` calls and what lies behind them.
//
// At start-up the dispatch answers the setup program's own modes (--setup-selfcheck,
// --collect-diagnostics, --prepare; each ends the process) and otherwise replaces the process with
// the product build when one exists and nothing asks to stay. Before the launcher opens, apply
// installs the setup jobs, their texts and flags into the game information. After a rebuild the
// relaunch records the choices for the product and starts the rebuilt program with --launcher.
//
// The setup modes end before any run and before the crash handlers exist: they record no exit
// origin, and their statuses 2 and 3 are their own, not a run's.
#pragma once

#include <string>
#include <vector>

#include "launcher/codegen_setup.h"
#include "state/launcher_interface.h"

// ---- What `main` calls, with this build's configuration ----

// Returns when the setup host itself is to run; otherwise the process exits or is replaced.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Always 0 (callers ignore it).
int psx_game_codegen_setup_apply(KeshLauncherCGameInfo* info);
// `disc_text`: the disc path or newline-separated disc set the launcher chose, or empty.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_text);

// ---- The same for any configuration ----

// Resets the setup host state and writes the setup slots of `info`: codegen_host always, the
// setup-needed flags, the persist callbacks and the disc roster, the disc verifier wrapper, the
// generate job, and with a resolvable build folder the rebuild, optimise and toolchain slots.
// Nothing is written without a record, or for a configuration without target or exe name. Always 0.
int tessivane_codegen_host_apply(KeshLauncherCGameInfo* info, const CodegenHostConfig* cfg);
void tessivane_codegen_host_forward_if_built(const CodegenHostConfig* cfg, int argc, char** argv);
// Exits with status 1 when the launcher named no program or the exec fails.
[[noreturn]] void tessivane_codegen_host_relaunch_or_exit(const char* disc_text);

// The product's arguments: the product path, the program's own arguments without "--diagnostic"
// (a relative value after "--data-dir" joined to `own_dir` when that fits 1300 bytes), then
// "--launcher" unless the arguments or PSX_NO_LAUNCHER / PSX_HEADLESS already choose.
std::vector<std::string> codegen_product_argv(const std::string& product, int argc, char** argv,
                                              const std::string& own_dir);
// An argument after the program name is exactly `arg`.
bool codegen_has_arg(int argc, char** argv, const char* arg);
// The diagnostic product was asked for: "--diagnostic", TESSIVANE_DIAGNOSTIC on, or
// diagnostic-mode.txt in the project root.
bool codegen_diagnostic_requested(int argc, char** argv);

// --setup-selfcheck: returns when it is not among the arguments, else prints the report and exits
// (0, or 2 when the sources are missing; 1 with an error object).
void host_selfcheck_or_return(const CodegenHostConfig* cfg, int argc, char** argv);
// --prepare: the whole first-run setup without a window; progress lines on stdout; never returns.
[[noreturn]] void host_prepare_main(const CodegenHostConfig* cfg, int argc, char** argv);
