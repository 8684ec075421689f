// The internal-resolution presets: the keys the settings and the plug-ins' option texts name, the
// launcher's labels and the codes the host applies.
#pragma once

#include <cstdint>

// Codes: 0 default, -101..-132 an integer scale of 1..32, 1 native, a positive number of lines,
// -1 match the display, -2 automatic.
struct PsxIrPreset {
  const char* key;
  const char* label;
  int32_t value;
};
inline constexpr PsxIrPreset k_psx_ir_presets[41] = {
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},   {"3x", "3x", -103},   {"4x", "4x", -104},
    {"5x", "5x", -105},          {"6x", "6x", -106},   {"7x", "7x", -107},   {"8x", "8x", -108},
    {"9x", "9x", -109},          {"10x", "10x", -110}, {"11x", "11x", -111}, {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114}, {"15x", "15x", -115}, {"16x", "16x", -116},
    {"17x", "17x", -117},        {"18x", "18x", -118}, {"19x", "19x", -119}, {"20x", "20x", -120},
    {"21x", "21x", -121},        {"22x", "22x", -122}, {"23x", "23x", -123}, {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126}, {"27x", "27x", -127}, {"28x", "28x", -128},
    {"29x", "29x", -129},        {"30x", "30x", -130}, {"31x", "31x", -131}, {"32x", "32x", -132},
    {"native", "Native", 1},     {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},          {"5k", "5K", 2880},   {"8k", "8K", 4320},   {"display", "Match display", -1},
    {"auto", "Auto", -2},
};
