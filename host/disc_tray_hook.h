// The host's side of a disc swap from the in-game disc tray: any replay ends, the replay identity
// follows the new disc, the run's disc values and settings.toml remember it, and the player is told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct DiscTrayHookContext {
  int32_t* selected_disc;             // the run's selected disc number
  std::string* mounted_image;         // the disc image being mounted
  std::filesystem::path* disc_path;   // the start's disc path
  std::filesystem::path settings_path;  // settings.toml in the user folder
};

// The hook the disc tray calls after a swap (`context`: a DiscTrayHookContext).
void disc_tray_host_hook(void* context, int32_t disc, const char* path);
