// The Genesis bind entries of the runtime's settings file (settings.ini by default): one keyboard key
// and one gamepad control per pad button for four players, in sections [input.p1]..[input.p4]. The
// rest of the file belongs to the runtime and is kept line for line. UI thread only; players 0-3,
// buttons 0-11 (Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode).
#pragma once

#include <cstdint>

void kesh_genesis_binds_init(const char* path);
int32_t kesh_genesis_binds_get_key(const char* path, int player, int button);
// kind 0 none, 1 gamepad button, 2 gamepad axis (direction -1 or +1).
void kesh_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                                int32_t* direction);
void kesh_genesis_binds_set_key(const char* path, int player, int button, int32_t scancode);
void kesh_genesis_binds_set_pad(const char* path, int player, int button, int32_t kind, int32_t index,
                                int32_t direction);
void kesh_genesis_binds_reset(const char* path, int player);
