// The start-from list: the user's newest save-state slots and replays, read just far enough to label
// them, show their thumbnails and tell whether this build made them; the list drawn on the dashboard
// with a thumbnail cache that lives as long as the window; and the hand-off of the choice to the game
// through PSX_LOAD_SLOT with PSX_LOAD_STATE, and PSX_REPLAY_FILE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "overlay/launcher_theme.h"

// Scans and stores the list in the model when the model offers one; null saves folder: "saves" in
// the program folder; null program folder: relative paths.
void psx_start_from_load(LauncherModel* model, const char* program_folder, const char* saves_folder);
// The folder kesh_launcher_set_saves_folder named, or null when none was named.
const char* psx_start_from_saves_folder();
// The entries written to `out` (at most `capacity`); `stats` may be null.
int psx_start_scan(const char* saves_folder, const char* program_folder, LauncherStartEntry* out, int capacity,
                   LauncherStartStats* stats);
// 1 and the hash from "overlay_codegen_hash.h" in `folder`, else 0.
int psx_start_codegen_hash(const char* folder, uint32_t* hash);

struct PsxStartFromVars {
  const char* slot_name;  // "PSX_LOAD_SLOT"
  char slot_value[512];
  const char* replay_name;  // "PSX_REPLAY_FILE"
  char replay_value[512];
  const char* state_name;  // "PSX_LOAD_STATE": the chosen slot's file, which the slot alone may not name at start
  char state_value[512];
};
// The values psx_start_from_apply would set (empty: removed when set here); changes nothing.
void psx_start_from_vars(const LauncherModel* model, int clear, PsxStartFromVars* out);
// Sets the variables for the selected entry (clear 0) or removes those this module set (clear 1).
// Must run before the host's first read of either: its environment reads are kept for the run.
void psx_start_from_apply(const LauncherModel* model, int clear);

// ---- The list on the dashboard
// Draws the list into the current child ("start_from"); choosing a row selects its entry.
void draw_start_from(LauncherModel* model, const LauncherTheme& th);
// The thumbnail pixels as RGBA (opaque): read only when both sizes are 1..1024 and the pixels lie
// inside the file, checked before anything is allocated. False leaves `rgba` empty.
bool start_thumb_read(const char* path, int64_t offset, int width, int height, std::vector<uint8_t>* rgba);
// "%Y-%m-%d %H:%M · h:mm · from power-on" and the other subtitle forms of one entry.
std::string start_subtitle(const LauncherStartEntry& entry);
// Frees the thumbnail textures (the launcher window closes).
void start_thumbs_free();
