// What every play session starts from: the switches mods may have changed in an earlier session of
// this process put back, and the boot session's counters and resolution state reset.
#pragma once

#include <filesystem>
#include <string>

// The player's own video values, captured at the first session; later sessions put them back.
struct ModOwnedBaseline {
  int32_t owned = 0;
  int32_t vsync = 1, frame_interpolation = 0, frame_interpolation_fps = 0, auto_skip_fmv = 0;
  double guest_frame_period_ms = 0, frame_period_ms = 0;
};
extern ModOwnedBaseline g_mod_owned_baseline;

// Sessions started in this process; 2 or more marks a rematch.
int session_count();

// Puts back the per-session switches before the mod plug-ins activate (`online`: an online-play start).
void session_reset_switches(bool online);

// A mod's load acceleration, once the plug-ins are active; a title that opted out keeps loading at
// the drive's pace.
void session_load_acceleration();

// After the BIOS choice: the mounted disc's identity check, the session counter and its line, the
// per-boot counters and the BIOS made active again. -1 to go on, else the status to end with.
int session_settle_boot(const std::string& disc_path, const std::filesystem::path& bios);
