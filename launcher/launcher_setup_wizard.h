// The first-run setup wizard ("First-run setup") of a setup host build and the "Setup progress"
// dialog shown instead while a setup job runs. The wizard only reads the model and asks it to start
// jobs; it cannot be dismissed except by finishing setup or quitting.
#pragma once

#include <string>

#include "launcher/launcher_file_pick.h"
#include "overlay/launcher_theme.h"

struct LauncherModel;

// Draws the wizard, the progress dialog or nothing; every frame.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& th);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& th);

// ---- Decisions, exposed for tests
// Whether `needle` occurs in `text`, ASCII letters compared without case.
bool setup_plat_contains_ci(const char* text, const char* needle);
// 1 PlayStation, 2 Game Boy Advance, 3 Super Nintendo, 0 other (also for a null name).
int setup_platform_class(const char* platform_name);
// Which header the media page shows: 0 "Setup required", 1 the confirm header, 2 the rebuild header.
int setup_header_kind(const LauncherModel* model);
// Whether the bottom row offers the rebuild buttons instead of the finish button.
bool setup_offers_rebuild(const LauncherModel* model);
// The disabled finish button's tooltip, or null when none applies.
const char* setup_finish_tooltip(const LauncherModel* model);
// The extension (".BIN", ".img") when a PlayStation pick is a track image rather than a cue sheet;
// empty otherwise.
std::string setup_track_image_extension(const char* path);
// The "Find other discs" button: enabled when some but not all discs are located.
bool setup_find_discs_enabled(const LauncherModel* model);

// The generate step's own file request, for a game whose step does not work on the chosen disc:
// its answer starts the disc-prepare job. `P` is the platform class.
PickRequest setup_generate_request(LauncherModel* model, int P);

// ---- Progress dialog pieces
// Lines that begin with "WARNING" or contain "Do not close" or "DO NOT" (case-sensitive).
bool setup_progress_is_warning(const char* line);
// The bar's value: the step's progress when it is 0 or more, else the whole job's when that is, else
// the pulse of a job that has told no measure yet.
float setup_progress_value(float step, float overall, float pulse);
// The line as shown in a box `box_h` high wrapped at `wrap_w`: the whole line when it fits, else the
// longest prefix cut between UTF-8 characters that fits with "…" appended.
std::string setup_progress_fit(const char* line, float wrap_w, float box_h);
