// The help check that runs before anything else at start-up.
#pragma once

// The file name of the running program as argv[0] names it (its last path component).
const char* exe_file_from_argv(const char* argv0);

// True when argv[1..] holds "--help" or "-h" as an option of its own (not as the value of an
// option that takes one).
bool cli_help_requested(int argc, char** argv);

// The usage text with the program's file name, on stdout, flushed.
void cli_print_usage(const char* exe_file);
