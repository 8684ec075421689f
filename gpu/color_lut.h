// Display colour look-up table: maps every 15-bit console colour to 8-bit sRGB (or Display P3)
// through a model of a television screen. Kind 0 ("raw") is the plain 5-to-8-bit expansion.
#pragma once
#include <cstdint>

struct ColorLutParams {
  int32_t kind;     // 0 raw, 1 crt, 2 composite, 3 trinitron
  double strength;  // negative = default
  int32_t target;   // 1 Display P3, anything else sRGB
};

// 32768 RGB triples indexed by the 15-bit colour, then one passthrough byte.
struct ColorLut {
  uint8_t rgb[32768 * 3];
  uint8_t passthrough;
};
static_assert(sizeof(ColorLut) == 98305, "table layout");

int screen_kind_from_name(const char* name, int* kind);
ColorLut* color_lut_create(const ColorLutParams* params);  // null when memory is exhausted
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b);
