// Motion capture for in-between images: each guest frame a plug-in names the guest locations holding
// transforms it wants interpolated; their contents are captured, paired with the same locations of
// the frame before when the change looks like continuous motion, and blended at a fraction t, either
// written back to guest memory or handed to the plug-in. Rotations blend as unit quaternions, the
// rest linearly. Guest memory only through the plug-in memory services (mods/mod_services.h). One
// thread per set; no locks.
#pragma once
#include <cstdint>

// The guest's matrix: nine 4.12 rotation elements row-major, two spare bytes, translation at +20.
struct MotionMatrix {
  int16_t m[9];
  uint16_t pad;
  int32_t t[3];
};
static_assert(sizeof(MotionMatrix) == 32, "the guest's 32-byte matrix");

enum : uint8_t {
  PSX_MOTION_MATRIX = 1,              // rotation by quaternion, translation linear
  PSX_MOTION_MATRIX_TRANSLATION = 2,  // translation only, rotation from the current frame
  PSX_MOTION_VEC32 = 3,
  PSX_MOTION_VEC16 = 4,
  PSX_MOTION_ANGLES = 5,  // three 12-bit angles (4096 per turn), along the shorter arc
  PSX_MOTION_WORD = 6,
  PSX_MOTION_ROTATION = 7,
};

struct PsxMotionEntry {
  uint32_t address, identity, sequence;
  uint8_t type;
  int32_t values[12];  // rotation 0..8 and translation 9..11, or components 0..2
};

struct PsxMotionBuffer {
  PsxMotionEntry* entries;
  uint32_t count, frame;
  int active, sorted;
};

struct PsxMotionSet {
  uint32_t capacity;
  PsxMotionBuffer buffers[2];
  int current, has_previous;
  uint32_t (*pairs)[2];  // previous index, current index
  uint32_t pair_count, gap;
};

struct PsxMotionLimits {
  double max_step;   // per guest frame; 0 or less: unlimited
  double max_angle;  // radians between the two frames; 0 or less: pi
};

struct PsxMotionStats {
  uint32_t entries, pairs, rejected, unmatched, gap;
};

PsxMotionSet* psx_motion_set_create(uint32_t capacity);  // null for 0 or no memory
void psx_motion_set_destroy(PsxMotionSet* set);
void psx_motion_invalidate(PsxMotionSet* set);  // the next frame starts without a previous one
void psx_motion_begin(PsxMotionSet* set, uint32_t frame);
int psx_motion_track(PsxMotionSet* set, uint8_t type, uint32_t address, uint32_t identity);
// Pairs the current frame with the one before; the pair count.
uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats);
// Writes every pair blended at t back to guest memory.
void psx_motion_apply(PsxMotionSet* set, double t);
// The blend at t of the current entry for (address, type): 1 blended, 0 current values (unpaired or
// not prepared), -1 none. out is a MotionMatrix for kinds 1, 2 and 7, one i32 for 6, else three i32.
int psx_motion_blend_at(PsxMotionSet* set, uint8_t type, uint32_t address, void* out, double t);
void psx_motion_read_matrix(uint32_t address, MotionMatrix* out);
void psx_motion_write_matrix(uint32_t address, const MotionMatrix* matrix, int with_rotation);
// Rotation by quaternion (at most max_angle radians apart; 0 or less: pi), translation rounded
// linearly: 1. Refused: out = to, 0.
int psx_motion_blend_matrix(const MotionMatrix* from, const MotionMatrix* to, MotionMatrix* out, double t,
                            double max_angle);
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);  // FNV-1a over a, b, c
