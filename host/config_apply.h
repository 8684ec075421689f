// The rules by which the start-up lays game.toml, settings.toml and the environment over the
// machine's defaults, where a value is not simply copied: environment overrides, value checks,
// the pad hotkey encoding, and the guest-RAM reader of the guest-cycle-scale gate.
#pragma once

#include <cstdint>
#include <string>

// Guest RAM bytes [address, address + count) (count 1 to 4, the address masked once with the RAM
// size) as a little-endian value; a read running past the end of RAM wraps to its start. 0 when
// RAM does not exist yet or count is 0.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t count);

// Idle skipping: PSX_IDLE_SKIP (when set, even empty) is on exactly when it begins with '1';
// otherwise the game's value.
int startup_idle_skip(bool game_value);
// Store-counter idle loops: PSX_IDLE_SKIP_EXT (when set) is on exactly when it begins with '1';
// otherwise the game's value.
extern int g_idle_skip_ext;
int startup_idle_skip_ext(bool game_value);
// The idle-skip lines of the start-up log; `wait_family` is the build's idle-wait answer (-1 none).
void startup_idle_skip_report(int enabled, int ext, int wait_family, size_t counter_sites);
// The guest cycle scale: PSX_GUEST_CYCLE_SCALE when it reads (base 10) as a number above 0, else
// the game's.
uint32_t startup_guest_cycle_scale(uint32_t game_scale);
// Sets g_overlay_region_floor and g_text_image_lo from the executable's extent, the game's floor
// and PSX_OVERLAY_REGION_FLOOR, and prints the result.
void startup_overlay_region_floor(uint32_t load_address, uint32_t text_size, bool has_floor, uint32_t floor);

// A stored pad hotkey read back: 0 none, 1-26 a button, 100-111 a special, above 1000 a button
// combination; every other value gives the hotkey's default `d`.
int32_t pad_hotkey_value(int64_t v, int32_t d);
// Fast-forward speed: clamped to 1.0-5.0 and rounded to one decimal.
double psx_fast_forward_preference(double x);
// A projection (field-of-view) scale is usable when finite, above 0 and at most 8.
bool fov_scale_valid(double scale);
// PSX_FRAME_INTERPOLATION_FPS is taken only when 0 or at least 90; -1 when unset or refused.
int startup_frame_interpolation_fps();
