// The Game Boy keyboard controls in the runtime's preferences file (runtime_prefs.ini by default):
// two keys for each of the eight buttons as flat "keyboard.<action>.<slot>" entries. Only these
// sixteen entries are read and rewritten; a key is bound to at most one slot. UI thread only; with a
// null path the store alone changes.
#pragma once

#include <cstdint>

void kesh_gb_binds_init(const char* path);
// action 0-7 (up, down, left, right, a, b, start, select), slot 0-1; 0 when out of range.
uint32_t kesh_gb_binds_get_slot(const char* path, int action, int slot);
uint32_t kesh_gb_binds_get(const char* path, int action);
void kesh_gb_binds_set_slot(const char* path, int action, int slot, uint32_t scancode);
void kesh_gb_binds_set(const char* path, int action, uint32_t scancode);
void kesh_gb_binds_reset(const char* path);
