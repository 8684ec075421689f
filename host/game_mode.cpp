/*
 * Runs through a fixed ladder of start-up signals, from the command line down to the plain
 * desktop, and the first rule that applies settles the answer.
 */
#include "host/game_mode.h"

#include <cstring>

int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason) {
  const char* why;
  int on;
  if (!env) {
    why = "no environment", on = 0;
  } else if (env->command_line >= 0) {
    on = env->command_line ? 1 : 0;
    why = on ? "--game-mode" : "--no-game-mode";
  } else if (env->game_mode_env && *env->game_mode_env) {
    // Just the exact text "0" turns it off; an empty value falls through to the session checks.
    why = "PSX_GAME_MODE", on = std::strcmp(env->game_mode_env, "0") != 0;
  } else if ((env->current_desktop && std::strstr(env->current_desktop, "gamescope")) ||
             (env->gamescope_display && *env->gamescope_display)) {
    why = "gamescope session", on = 1;
  } else if (env->steam_gamepad_ui && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
    why = "Steam gamepad session", on = 1;
  } else {
    why = "desktop", on = 0;
  }
  if (reason) *reason = why;
  return on;
}
