// What motion capture shares with its rotation blends (motion_blend.cpp). Rotations are nine 4.12
// elements row-major.
#pragma once
#include <cstdint>

// a + (b - a) t rounded to nearest, with a 64-bit difference.
int32_t motion_lerp(int32_t a, int32_t b, double t);
// The rotation between a and b at t into out; false (out = b) when they cannot be blended (more than
// max_angle radians apart, 0 or less meaning pi; a reflection on one side only; non-orthonormal
// elements more than 4096 apart).
bool motion_blend_rotation(const int32_t a[9], const int32_t b[9], int32_t out[9], double t, double max_angle);
// Whether b continues a within angle_limit radians (2 pi across a reflection).
bool motion_rotation_continuous(const int32_t a[9], const int32_t b[9], double angle_limit);
