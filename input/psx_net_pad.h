// The 8-byte controller sample every pad source produces (local capture, mod controller sources and
// pad transforms, replays, the self-check) and the pad port consumes.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct PsxNetPad {
  uint16_t buttons;  // active-low pad word; 0xFFFF = nothing held
  uint8_t lx;        // NeGcon: twist
  uint8_t ly;        // NeGcon: L (0 released, 0xFF fully pressed)
  uint8_t rx;        // NeGcon: I
  uint8_t ry;        // NeGcon: II
  uint8_t type;      // 0 digital, 1 analog, 2 JogCon, 3 NeGcon; above 3 applied as 0
  uint8_t present;   // 1 for a sample from a connected device
};
#pragma pack(pop)
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad is 8 bytes");

// FF FF 80 80 80 80 00 00.
constexpr PsxNetPad kPsxNetPadNeutral = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};

// Pad word bits (console order).
enum : uint16_t {
  kPadSelect = 0x0001, kPadL3 = 0x0002, kPadR3 = 0x0004, kPadStart = 0x0008,
  kPadUp = 0x0010, kPadRight = 0x0020, kPadDown = 0x0040, kPadLeft = 0x0080,
  kPadL2 = 0x0100, kPadR2 = 0x0200, kPadL1 = 0x0400, kPadR1 = 0x0800,
  kPadTriangle = 0x1000, kPadCircle = 0x2000, kPadCross = 0x4000, kPadSquare = 0x8000,
};
