// The start-up decision whether to run in game mode: fullscreen, and the launcher skipped when a disc is set up.
#pragma once

struct PsxGameModeEnv {
  const char* game_mode_env;      // PSX_GAME_MODE
  const char* current_desktop;    // XDG_CURRENT_DESKTOP
  const char* gamescope_display;  // GAMESCOPE_WAYLAND_DISPLAY
  const char* steam_gamepad_ui;   // SteamGamepadUI
  int command_line;               // -1 neither option, 1 --game-mode, 0 --no-game-mode
};

// 1 to start in game mode; *reason (when given) names the rule that decided.
int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason);
