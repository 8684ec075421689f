// SDL stick readings (signed 16-bit) to the console's analog bytes (0x00..0xFF, centre 0x80), with a
// radial deadzone and an anti-deadzone: the first movement outside the deadzone jumps to the
// anti-deadzone radius and full deflection reaches the edge, keeping the stick's direction.
#pragma once

#include <cstdint>

// A deadzone of 32767 or more, or a stick inside it, gives 0x80, 0x80.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
// One axis alone (y = 0): the NeGcon twist.
uint8_t psx_stick_axis_to_byte(int value, int deadzone, int anti_deadzone);
// An SDL trigger (0..32767) to 0..255: 0 at or below 0, 255 at 32767, else (v x 255 + 16383) / 32767.
uint8_t psx_trigger_to_byte(int value);
