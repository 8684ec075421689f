// psxrun's pad script: one line per VBlank applied to the pad on port 0.
#pragma once

#include <string>

// Reads the script; false with `error` set on a missing file or a bad line.
bool psxrun_pad_load_script(const char* path, std::string* error);

// Connects the pad.
void psxrun_pad_start();
// At each VBlank edge: applies line N of the script at the N-th edge (the last line holds).
void psxrun_pad_vblank();
