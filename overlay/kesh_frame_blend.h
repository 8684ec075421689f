// Frame blend: mixes each new 32-bit frame 50/50 with the previous one (a cheap motion-blur or
// interlace-flicker smoother), in place; a repeated frame can be re-blended without advancing the
// history. Each byte of a pixel becomes the floor of the mean of the two bytes, alpha included.
#pragma once

#include <cstddef>
#include <cstdint>

struct KeshFrameBlend;

KeshFrameBlend* kesh_frame_blend_create();  // null when allocation fails
void kesh_frame_blend_destroy(KeshFrameBlend* state);
// The next frame is stored, not blended.
void kesh_frame_blend_reset(KeshFrameBlend* state);
// 1 when the frame was blended with the stored one (which it then replaces); 0 for the first frame
// of a size, and for a null state or pixels, a non-positive size or a stride (bytes) below width * 4.
int kesh_frame_blend_apply(KeshFrameBlend* state, uint32_t* pixels, int width, int height, int stride);
// Blends with the stored frame without replacing it; 0 when nothing of this size is stored.
int kesh_frame_blend_apply_holding(KeshFrameBlend* state, uint32_t* pixels, int width, int height, int stride);
