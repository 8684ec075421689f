// Loading the game's ROM or disc: every path the launcher takes as the game's file goes through
// launcher_model_set_rom, which measures the file and decides what it is. A cartridge is hashed as a
// stream and compared with what the game was built from; a disc image is only opened and measured,
// and the game's disc verifier judges it. Around it: selecting a disc or a start-from entry, the path
// the user located for a disc, and deriving the other discs' names from one that is present.
#pragma once

struct LauncherModel;

// A null or empty path clears the ROM. A path of 512 characters or more is not taken (the model stays
// as it was): it is never cut into another path.
void launcher_model_set_rom(LauncherModel* model, const char* path);
void launcher_model_select_disc(LauncherModel* model, int index);
void launcher_model_select_start(LauncherModel* model, int index);
// A null or empty path clears the located path; one of 512 characters or more is not taken.
void launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
// Fills in the missing discs whose names follow from a present disc ("Disc 1" -> "Disc 2"); the
// number of discs filled in.
int launcher_model_autofill_sibling_discs(LauncherModel* model);
int launcher_model_disc_refused_by_setup(const LauncherModel* model);
