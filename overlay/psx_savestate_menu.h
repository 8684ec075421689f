// The save-state menu panel: twelve slots shown three at a time with thumbnails, dates and disc
// numbers, in save-state or replay mode, drawn in software into one 640 x 480 ARGB image. The host's
// menu loop owns the behaviour and pushes state through the setters; this module only draws. The same
// image can carry the runtime-settings panel (a runtime menu, or the built-in controller-route panel).
// Emulator thread only; the image is redrawn only when something changed.
#pragma once

#include <cstdint>

struct KeshRuntimeUi;

// `selected` is clamped to 0..11.
void psx_savestate_menu_set_state(int open, int selected);
void psx_savestate_menu_note_slots_changed();
// Null counts as empty; at most 95 characters are kept.
void psx_savestate_menu_set_notice(const char* text);
void psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_set_replays(int on);
void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available);
void psx_savestate_menu_set_runtime_ui(KeshRuntimeUi* ui);
void psx_savestate_menu_note_runtime_changed();
int psx_savestate_menu_needs_present();
// Fills the non-null pointers: open, selected slot, 1 when saving is unavailable.
void psx_savestate_menu_get_state(int* open, int* selected, int* unavailable);
// The 640 x 480 image while the menu or the runtime-settings panel is open, else 0 with null/0/0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
