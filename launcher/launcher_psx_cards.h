// The PS1 settings page's cards that are more than an option list: the generic feature card
// ("REWIND", "PGXP CPU / CULLING"), the display, image quality, dynamic resolution and CRT cards. Each
// is a bordered child that grows to its content; without a mod provider the feature cards vanish.
#pragma once

#include "overlay/launcher_theme.h"

struct LauncherModel;

void psx_feature_card(LauncherModel* model, const LauncherTheme& th, const char* title, const char* package);
void psx_pgxp_cpu_card(LauncherModel* model, const LauncherTheme& th);
void psx_display_card(LauncherModel* model, const LauncherTheme& th);
void psx_image_quality_card(LauncherModel* model, const LauncherTheme& th);
void psx_dynamic_resolution_card(LauncherModel* model, const LauncherTheme& th);
void psx_crt_card(LauncherModel* model, const LauncherTheme& th);
