// Start refusals and the interactive-start decision: the one way a start-up step ends the program
// (a refusal record for the launcher and diagnostics, a message box when somebody watches, one line,
// status 1), and the warnings that share the player-message channel.
#pragma once

#include <cstdint>
#include <string>

// The start may show dialogs: the launcher will be shown and no headless or hidden mode is on.
extern bool s_start_interactive;
// Player messages shown so far; a refusal site captures it before the step that may fail.
extern uint32_t s_player_message_seq;
extern std::string s_player_message_title, s_player_message_text;
// Set by --headless / PSX_HEADLESS, --headless-opengl and --hidden-window / PSX_HIDDEN_WINDOW.
extern int g_headless, g_headless_opengl, g_hidden_window;

// False when headless or hidden; true when the launcher is forced; false when an option skips it;
// else true exactly when PSX_NO_LAUNCHER is absent (even an empty value counts as present) and the
// skip-launcher setting is off.
bool start_is_interactive(bool launcher_forced, bool launcher_skipped, bool skip_launcher_setting);

// A warning the player sees: kept as the last player message, printed, and shown in a box unless
// headless or hidden.
void launcher_warning(const char* title, const char* text);

// Records the refusal (with the last player message's texts instead when one was shown since
// `captured_seq`, and then no second box), shows it in a box when interactive, prints
// "tessivane: start refused (<kind>)" and records the exit origin. Always returns 1.
int refuse_start(const char* kind, const char* title, const std::string& message, uint32_t captured_seq);

// A warning message box with no parent window (SDL); host/host_message_box.cpp.
void host_message_box_warning(const char* title, const char* text);
