// The N64 runner's bind file input.cfg: two keyboard and two pad bindings (one set shared by every
// gamepad) for each of 18 N64 inputs. Loaded into one table per process, rewritten whole after every
// change. UI thread only. A null or empty path means "input.cfg" in the working folder.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kN64Inputs = 18;
extern const char* const kN64InputKey[kN64Inputs];

// Kinds: 0 unbound (value -1), 1 key (scancode), 2 gamepad button, 3 axis+, 4 axis-, 5 joystick
// button, 6 joystick axis+, 7 joystick axis-.
void kesh_n64_binds_init(const char* path);
// device 0 keyboard, 1 pad; slot 0 or 1. The outputs are 0 and -1 when out of range.
void kesh_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* value);
void kesh_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t value);
void kesh_n64_binds_reset_device(const char* path, int device);
void kesh_n64_binds_label(int32_t kind, int32_t value, char* out, size_t size);
