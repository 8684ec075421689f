// The host settings file "config.ini" that SNES-style hosts keep: 26 keys mapped to fields of the
// settings block, read before the launcher opens and written back key by key when it closes, only
// where the user changed a value. Every other console (this build's PS1 game too) leaves the file
// alone: the host persists its settings itself.
#pragma once

#include <cstdint>

#include "state/launcher_interface.h"

// 1 when the game's console is "SUPER NINTENDO" (any case).
int32_t launcher_settings_supported(const KeshLauncherCGameInfo* info);
void launcher_settings_load(KeshLauncherCSettings* settings, const KeshLauncherCGameInfo* info);
// Writes the keys whose value differs between `current` and `baseline`.
void launcher_settings_save(const KeshLauncherCSettings* current, const KeshLauncherCSettings* baseline,
                            const KeshLauncherCGameInfo* info);
