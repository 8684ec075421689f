// The launcher's Settings view. The PS1 profile gets a tabbed page (General, Display, Hotkeys) whose
// cards are built from the mod runtime's built-in features and the host's player settings; every
// other profile gets a two-column page made of its settings panels from the panel registry.
#pragma once

#include "overlay/launcher_theme.h"

struct LauncherModel;

void draw_settings(LauncherModel* model, const LauncherTheme& th);
// The PS1 General tab's column count for an available width (4 only with the input card).
int launcher_settings_general_columns(float width, bool input_card);
// The PS1 Display sub-tabs put their two columns side by side at this width and above.
bool launcher_settings_side_by_side(float width);
