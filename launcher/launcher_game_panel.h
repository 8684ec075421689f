// The dashboard's game panel: the cover (or the artwork gallery of a disc), the verdict on the chosen
// disc with its checklist and note, the File row, the browse buttons, the disc selector and the
// missing-BIOS notice. Everything it changes goes through the model or a pick request.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"

struct LauncherModel;

// Set by the dashboard: the panel's visible height and whether it fills its column.
extern float g_game_visible_h;
extern bool g_game_fill_h;
// A request to the screen frame to bring the disc note into view (screen y of its edges).
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;

void panel_game_draw(LauncherModel* model, const LauncherTheme& th);
void draw_game_panel(LauncherModel* model, const LauncherTheme& th, bool fill);
void draw_verdict_block(LauncherModel* model, const LauncherTheme& th, float width, bool show_selector,
                        bool allow_reveal);
void draw_disc_selector(LauncherModel* model, const LauncherTheme& th, float width, bool boxed);

// The headline of the verdict block: text and which verdict picture (0 ok, 1 warn, 2 bad, 3 none)
// with its colour.
struct DiscHeadline {
  const char* text;
  int picture;
  LngColor color;
};
DiscHeadline disc_headline(const LauncherModel* model, const LauncherTheme& th);

// The height the panel keeps below its cover (before wrapped texts).
float game_panel_reserved_base(const LauncherModel* model);
// The browse button's label ("Browse For Disc", "Browse For Disc 2").
std::string game_panel_browse_label(LauncherModel* model);
// Whether the panel offers its built-in browse button (the desktop picker is missing or failed, and
// the built-in browser is not forced anyway).
bool game_panel_builtin_offered();

// ---- Artwork: the images of a folder named after the disc's serial, front cover first.
namespace launcher_artwork {
// 0 front, 1 back, 2 disc, 3 anything else (by the lower-case file name).
int rank(const std::string& path);
// The ranked images of root/name; empty for an unsafe name or any file-system trouble.
std::vector<std::string> scan(const std::string& root, const std::string& name);
// Which of the images (by pixel count, in order) fit the total pixel budget.
std::vector<size_t> within_budget(const std::vector<long long>& pixels, long long budget);
}  // namespace launcher_artwork
