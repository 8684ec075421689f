// The fallback runtime menu: the small built-in game menu used when no menu provider is attached
// (software or Vulkan presentation): disc selection and insertion, fullscreen mode, window size,
// volume and Resume, drawn by the software renderer into a 640 x 480 image. Also the single menu
// image every presenter composites (psx_host_menu_overlay_image). Emulator thread only.
#pragma once

#include <cstdint>

#include "overlay/psx_menu_host.h"  // PsxRuntimeMenuHost

struct KeshRuntimeUi;

// Installs a copy when the table and its get and set are non-null, else clears it. Before init: the
// item set is fixed there.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* table);
void psx_runtime_menu_init();
// 0 before init, while disabled or during online play.
int psx_runtime_menu_open();
void psx_runtime_menu_close();
int psx_runtime_menu_is_open();
// Menu inputs 0..6 with pressed 1; other codes are ignored.
void psx_runtime_menu_input(int input, int repeat);
int psx_runtime_menu_select_disc(int n);
int psx_runtime_menu_insert();
int psx_runtime_menu_selected_disc();
KeshRuntimeUi* psx_runtime_menu_model();
// Switching it off closes the menu (a provider took over).
void psx_runtime_menu_set_fallback_enabled(int on);
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The runtime menu while open, else the save-state panel.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
