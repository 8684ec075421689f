// The player's memory cards, controllers and language as the start-up keeps them: the title's
// values from game.toml, with settings.toml's laid over them, then the title's controller lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TessivaneV4 {
struct UserSettings;
}

struct PlayerStart {
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir, card1, card2;  // empty card: the default name in the folder
  bool card1_enabled = true, card2_enabled = true;
  bool multitap = true, multitap_analog = true;
  std::string language = "en";
  std::string p1_device = "keyboard";
  int32_t p1_mode = 1;  // 1 analog, 2 digital, 3 negcon
  int32_t p1_deadzone = 3277, deadzone = 3277;
  int32_t p1_gamepad = 0;  // the gamepad the launcher chose (1-based), 0 none
  bool lock_mode = false;    // the title fixes the pad mode
  int32_t title_mode = 1;    // the title's pad mode of player 1
  std::vector<std::string> language_codes;  // the title's language options, in order
};

// Pads forced to digital by the title.
extern int32_t g_force_digital_pads;

// Lays the memory-card, controller and language values settings.toml holds over `s` (card paths
// anchored beside the program, `argv0`), and hands the force-feedback and multitap-analog choices to
// the pad port.
void apply_player_start_settings(const TessivaneV4::UserSettings& us, const char* argv0, PlayerStart* s);
// The title's controller lock: a locked title keeps its own pad mode for player 1, and a digital one
// forces digital pads without multitap analog.
void apply_controller_lock(PlayerStart* s);
