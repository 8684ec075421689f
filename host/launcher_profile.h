// The PlayStation console profile the launcher's game information starts from.
#pragma once

#include "state/launcher_interface.h"

// Whether `text` is "psx", ignoring ASCII letter case only.
bool lps_streq_ci(const char* text);
// Writes the profile's platform texts and offer switches into `info`; 0 for a null record.
int launcher_profile_apply(KeshLauncherCGameInfo* info);
