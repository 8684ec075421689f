// The dashboard's save pieces: the save panel ("save": memory-card tabs or a grid of slot cells and
// the entry to the memory-card manager, or the save row), the slot cell with its block strip and the
// Browse and New buttons, the save row of consoles with battery saves, and the identity panel
// ("identity": the name other players see online).
#pragma once

#include <cstddef>
#include <cstdint>

#include "overlay/launcher_theme.h"

struct LauncherModel;

// Set by the dashboard while the save panel may fill its column's remaining height.
extern bool g_save_fill_h;

void panel_save_draw(LauncherModel* model, const LauncherTheme& th);
void panel_identity_draw(LauncherModel* model, const LauncherTheme& th);
void draw_save_row(LauncherModel* model, const LauncherTheme& th);
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& th, int slot);
void memcard_block_strip(const LauncherTheme& th, uint16_t used_mask);
void memcard_browse_new(LauncherModel* model, const LauncherTheme& th, int slot, float button_width);

// ---- The measures the pieces draw with
// Used blocks among bits 0..14.
int memcard_used_count(uint16_t mask);
// "Card 2 · 5/15" for slot 1 with five used blocks.
void save_tab_label(char* out, size_t size, int slot, uint16_t mask);
// The file name after the last '/' or '\\', else "Memory Card <slot + 1>"; at most 39 bytes.
void memcard_slot_name(const char* path, int slot, char* out, size_t size);
// Grid cells: width, pitch and columns for `cells` cells in width W with gap g.
void save_grid_layout(float W, float gap, int cells, float* cell_w, float* pitch, int* columns);
// Fill-mode picture height and placeholder width for a cell of the given available size.
void memcard_fill_picture(float avail_w, float avail_h, float* h, float* placeholder_w);
// The block strip's square size for the available width.
float memcard_strip_square(float avail_w);
// New's answer: a blank card at `path` for the slot, never over an existing file (the slot's note then
// says the file was kept).
void memcard_new_at(LauncherModel* model, int slot, const char* path);
// The message the slot shows after New was pointed at an existing file; empty when none.
const char* memcard_slot_note(int slot);
