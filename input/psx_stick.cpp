/*
 * Scales a stick vector by its length and not per axis, which keeps its direction, then maps each
 * signed axis to a byte by its high bits. The single-axis function reuses this path with y at 0;
 * triggers have their own linear mapping.
 */
#include "input/psx_stick.h"

#include <algorithm>
#include <cmath>

static int16_t psx_stick_clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
  // Doubles, because two squares of 32768 add up to 2^31, too much for an int.
  const double fx = psx_stick_clamp16(x), fy = psx_stick_clamp16(y);
  const double m = std::sqrt(fx * fx + fy * fy);
  const double dz = std::clamp(deadzone, 0, 32767);
  uint8_t bx = 0x80, by = 0x80;
  if (deadzone < 32767 && m > dz && m > 0) {
    const double t = std::clamp((std::min(m, 32767.0) - dz) / (32767.0 - dz), 0.0, 1.0);
    const double a = std::clamp(anti_deadzone, 0, 32767);
    // With deadzone 8000, anti-deadzone 4000 and x = 20384, t is about 0.5, the new length 18384
    // and the byte (18384 + 32768) >> 8 = 199.
    const double s = (a + (32767.0 - a) * t) / m;
    // std::round rounds halves away from zero.
    const int vx = std::clamp(static_cast<int>(std::round(fx * s)), -32768, 32767);
    const int vy = std::clamp(static_cast<int>(std::round(fy * s)), -32768, 32767);
    bx = static_cast<uint8_t>((vx + 32768) >> 8);
    by = static_cast<uint8_t>((vy + 32768) >> 8);
  }
  if (out_x) *out_x = bx;
  if (out_y) *out_y = by;
}

uint8_t psx_stick_axis_to_byte(int value, int deadzone, int anti_deadzone) {
  uint8_t b = 0x80;
  psx_stick_to_dualshock(value, 0, deadzone, anti_deadzone, &b, nullptr);
  return b;
}

uint8_t psx_trigger_to_byte(int value) {
  if (value <= 0) return 0;
  if (value >= 32767) return 255;
  // Adding half the divisor rounds to the nearest: 16384 gives 128.
  return static_cast<uint8_t>((value * 255 + 16383) / 32767);
}
