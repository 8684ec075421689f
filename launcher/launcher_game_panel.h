// The dashboard's game panel: the cover (or the artwork gallery of a disc), the verdict on the chosen
// disc with its checklist and note, the File row, the browse buttons, the disc selector and the
// missing-BIOS notice. Everything it changes goes through the model or a pick request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/launcher_theme.h"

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

// ---- Cover: launcher-cover.jpg in the game folder replaces the default box art once it is there.
void cover_show(const LauncherModel* model);
const std::string& cover_path();
// The serials a cover is looked up by: the disc's own, and the first disc's when another is selected.
int cover_serials(const LauncherModel* model, char out[2][16]);
// The status line over the cover, shown for 8 seconds.
void cover_status_set(const char* text);
const char* cover_status_line();
// ---- Desktop icon: launcher-icon.ico and launcher-icon.png in the game folder, from RGBA pixels
// (pixel art scales by nearest neighbour); sets the status line. True when the .ico was written.
bool icon_write(const LauncherModel* model, const uint8_t* rgba, int width, int height, bool pixel_art);
// The card (1 or 2) whose save gave the icon menu its save entry when it last opened; 0 none.
int icon_save_card();

// Frees the gallery's textures (the window is closing).
void launcher_game_panel_free_textures();

// ---- Artwork: the images of a folder named after the disc's serial, front cover first.
namespace launcher_artwork {
// 0 front, 1 back, 2 disc, 3 anything else (by the lower-case file name).
int rank(const std::string& path);
// The ranked images of root/name; empty for an unsafe name or any file-system trouble.
std::vector<std::string> scan(const std::string& root, const std::string& name);
// Which of the images (by pixel count, in order) fit the total pixel budget.
std::vector<size_t> within_budget(const std::vector<long long>& pixels, long long budget);
}  // namespace launcher_artwork
