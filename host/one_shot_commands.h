// The one-shot commands: they answer on stdout and end the program before the machine is set up.
#pragma once

#include <string>

// --audit-mod-plugins <dir>...: -1 when the option is absent, else 0 (PASS) or 1 (FAIL) after the
// report. The directories are the arguments after it up to the first one beginning with "--".
int one_shot_audit_mod_plugins(int argc, char** argv);

// What --launcher-disc-check compares the disc against (game.toml's values).
struct LauncherDiscCheckInputs {
  std::string expected_serial;  // the game id
  bool has_crc = false;
  uint32_t crc = 0;
  std::string disc;         // --disc, else the remembered disc; empty when none
  std::string config_path;  // game.toml in use; empty when none
};
// --launcher-disc-check (after the overlay worker was joined): one report line, 0 when the disc
// passes, else 1.
int one_shot_launcher_disc_check(const LauncherDiscCheckInputs& in, const char* argv0);
