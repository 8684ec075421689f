// Scenes the fast paths' cases draw both ways, on the process's context or on a child's at 2x.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "gpu/gpu_backend.h"

struct GlSceneResult {
  std::vector<uint16_t> vram;
  std::vector<uint8_t> stencil;
};

// Runs the scene on seeded VRAM; vram is the back-end's CPU copy. The stencil keeps the given bits
// (bit 0 is the mask bit, bit 1 the bloom classes').
GlSceneResult gl_scene_run(const GpuBackend& b, const std::vector<uint16_t>& vram, const std::function<void()>& scene,
                           uint8_t stencil_bits = 1);

// Differing VRAM words and stencil texels.
std::pair<size_t, size_t> gl_scene_differences(const GlSceneResult& fast, const GlSceneResult& general);

// Flat and Gouraud triangles, rectangles, lines and shaded lines in every blend mode, with the mask
// bits, dither switched between and within batches, precise triangles with colour perspective, and
// the settings the program takes as uniforms (dither mode, accurate blending, field skip, bloom
// classes).
void gl_scene_untextured(const GpuBackend& b);
