// The NES bind file (keybinds.ini by default), shared with the NES game runtime: keyboard keys of
// four players, the Zapper options and twelve camera keys. A copy lives in memory; every setter
// writes its entries through the ini writer, so hand edits and the runtime's gamepad sections stay.
// A missing file is created from a commented template. UI thread only; indexes are 0-based.
#pragma once

#include <cstdint>

void kesh_nes_binds_init(const char* path);
uint32_t kesh_nes_binds_get(const char* path, int player, int button);
void kesh_nes_binds_set(const char* path, int player, int button, uint32_t scancode);
void kesh_nes_binds_reset(const char* path, int player);
void kesh_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void kesh_nes_zapper_set(const char* path, int mouse, int crosshair);
uint32_t kesh_nes_camera_bind_get(const char* path, int action);
void kesh_nes_camera_bind_set(const char* path, int action, uint32_t scancode);
void kesh_nes_camera_bind_reset(const char* path);
