// Replacing the process with a fresh copy of the program (the in-game menu's return to the launcher
// and restart), and the quoting of a single-string command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Executes /proc/self/exe (argv[0] when that link cannot be read, never a PATH search) with argv
// followed by the extra arguments; argv[0] stays. Returns only on failure (errno tells why), or at
// once for a null argv or argv[0]. Timers are disarmed and every signal unblocked first.
void psx_relaunch_self_with(int argc, char** argv, char** extra, int extra_count);
void psx_relaunch_self(int argc, char** argv);
// What every exec of ours does first: the interval timers disarmed and every signal unblocked, so the
// new program does not inherit an alarm or a mask it never asked for.
void psx_exec_prepare();

// Quotes one argument by the rules a Windows C runtime splits a command line with; writes at most
// cap - 1 characters and a terminator (dst may be null); returns the full quoted length.
size_t psx_win_cmdline_quote(const char* arg, char* dst, size_t cap);
// The quoted arguments joined by single spaces, allocated with malloc (null when that fails).
char* psx_win_cmdline_join(int argc, char** argv);

// The menu's relaunch arguments: the original ones without --launcher, --no-launcher or --resume-game
// (the choice appended last would otherwise be overridden, and a kept game is resumed once), then
// `extra`.
std::vector<std::string> relaunch_arguments(int argc, char** argv, const std::vector<std::string>& extra);
