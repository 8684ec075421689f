// Shared set-up for the GPU tests: a freshly initialised GPU in direct mode on the software back-end.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/tests/fakes/gpu_neighbour_fakes.h"
#include "gpu/tests/fakes/gpu_recording_backend.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

void gpu_test_reset();  // direct mode, without reading the environment
void gpu_test_init();   // gpu_init itself: call it in child processes only
void gp0(std::initializer_list<uint32_t> words);
uint16_t vram_at(int x, int y);

// The index of the first halfword where got and want differ, or got.size() when they do not (got is
// no longer than want).
inline size_t first_difference(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want) {
  size_t first = 0;
  while (first < got.size() && got[first] == want[first]) ++first;
  return first;
}

// A sparse guest RAM for the tests that read guest memory through the fakes (g_gpu_stub.read_word):
// words by physical address, 0 where none was written.
extern std::map<uint32_t, uint32_t> g_test_ram;
uint32_t gpu_test_ram_read(uint32_t address);
void gpu_test_ram_put_half(uint32_t address, uint32_t value);
void gpu_test_ram_put_byte(uint32_t address, uint32_t value);

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override { gpu_test_reset(); }
};
