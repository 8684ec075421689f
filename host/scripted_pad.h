// A scripted pad for player 1: one line per offline VBlank, "BUTTONS [A0 A1 A2 A3 [TYPE [ANALOG]]]" in C
// notation, '#' starting a comment. Each line is what a player's pad would hand the pad port at that
// VBlank: the active-low button word, the four stick bytes, a type request (0 digital, 1 analog, 2
// JogCon, 3 neGcon) and the Analog button. The last line holds. A tool's pad-script option loads it;
// the offline VBlank step then takes it as the local player's pad, the replay run control included.
#pragma once

#include <cstdint>
#include <string>

#include "state/replay_session.h"

// Reads the script and connects the pad on port 1; false with `error` set on a missing file or a bad line.
bool host_pad_script_load(const char* path, std::string* error);
bool host_pad_script_active();
// The next VBlank's line becomes current (once per offline VBlank, before the replay run control).
void host_pad_script_begin_frame();
// The current line as the replay records a pad; false without a script.
bool host_pad_script_pad(ReplayPad* pad);
// Applies the current line to the pad port (the self-check's mash replaces its buttons); false without a script.
bool host_pad_script_apply();
// The current line's type request alone, for VBlanks whose input the replay supplies while recording.
void host_pad_script_request_type();
void host_pad_script_reset();  // tests
