// Running the code generator and the setup host's other child processes.
//
// Children start from argument vectors, never through a shell, so paths taken from files or the
// environment cannot change what runs. Every child gets this process's environment, plus the
// toolchain folder the generator last reported as TESSIVANE_TOOLCHAIN_DIR: the reported folder is
// kept in the setup host's locked state and never written into this process's environment, which
// another thread may be reading.
//
// The generator prints one JSON object per line ("event": "phase", "log", "error" or "result";
// "message"; "phase" and "pct" for phases; "toolchain_bin" in a result; "refused_given_disc": true
// in an error), mixed with plain text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/tessivane_codegen_host.h"

// The last run: -1 until its exit is known (and after a run that never started), then the exit
// status, or 1 when a signal ended it; and whether it refused the disc given with --disc.
extern int64_t g_cli_last_exit_code;
extern int g_cli_refused_given_disc;

// The bin folder the last result event named (an existing folder), and its parent, which later
// children get as TESSIVANE_TOOLCHAIN_DIR; empty when none.
std::string codegen_cli_toolchain_bin();
std::string codegen_reported_toolchain_dir();
void codegen_cli_forget_toolchain();

// Runs argv (argv[0] searched on PATH when it has no '/') with stdout and stderr read as lines of
// up to 16383 bytes (a longer line arrives in pieces), turning events into progress reports and
// remembering the last line and the last error line. 1 when the child exited with status 0; else 0
// with the reason in err: "Disc verification failed: ..." for status 3, "<label> failed (exit N):
// <detail>" for another status, "<label> failed (signal N): <detail>" when a signal ended it, or the
// pipe, spawn, stream or wait failure. Blocks until the child closed its output and ended.
int run_cli_posix(const char* const* argv, CodegenProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label);

// The string value of "key" in one JSON line, read leniently (common/json_text.h: escapes decoded,
// control characters as spaces, unpaired surrogates as '?'), at most out_size - 1 bytes and never a
// cut character. 1 when at least one byte was written; 0 for an empty value (out empty) or a missing
// key or a value that is not a string (out unchanged).
int json_get_string(const char* line, const char* key, char* out, size_t out_size);
// Ends the text before a trailing UTF-8 sequence that lost its last bytes.
void psx_text_drop_cut_character(char* text);

// This process's environment with TESSIVANE_TOOLCHAIN_DIR as reported and each "NAME=value" of
// `extra` put on top.
std::vector<std::string> codegen_child_environment(const std::vector<std::string>& extra = {});
// Starts argv with stdout and stderr on out_fd (-1: discarded; kCodegenInheritOutput: this process's)
// and stdin inherited; the child's pid, or -1 with errno set.
constexpr int kCodegenInheritOutput = -2;
pid_t codegen_spawn(const char* const* argv, const std::vector<std::string>& env, int out_fd);
// Runs argv with its output discarded; the exit status, or -1 when it did not start or a signal
// ended it.
int codegen_run_quiet(const char* const* argv, const std::vector<std::string>& extra_env = {});
