// Shared set-up for the GPU tests: a freshly initialised GPU in direct mode on the software back-end.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_neighbours.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/tests/fakes/gpu_neighbour_fakes.h"
#include "gpu/tests/fakes/gpu_recording_backend.h"

void gpu_test_reset();  // direct mode, without reading the environment
void gpu_test_init();   // gpu_init itself: call it in child processes only
void gp0(std::initializer_list<uint32_t> words);
uint16_t vram_at(int x, int y);

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override { gpu_test_reset(); }
};
