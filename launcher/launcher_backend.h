// What the run window hands the launcher screens: the console's colour and metric set, the texture
// handle the screens draw pictures with, and the screens' frame loop.
#pragma once

#include <cstdint>

#include "overlay/launcher_theme.h"

struct LauncherModel;
struct LauncherPlatform;

// The screens' frame loop: runs until the window closes or the model's exit request is set, and
// returns it (1 play, 3 relaunch after a rebuild, anything else closed).
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
