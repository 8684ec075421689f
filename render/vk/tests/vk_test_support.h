// One hidden window and Vulkan device per test process, with the validation layer on: any message
// it reports fails the test that caused it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu_backend.h"

bool vk_test_display_present();  // false: no display at all

// Skips with the reason when there is no display or no Vulkan device; sets the device up once.
class VkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // Brings the GPU's drawing back and returns the CPU copy's word.
  uint16_t at(int x, int y);
  static uint16_t* vram();  // the GPU's VRAM, the CPU copy
  const GpuBackend& vk_;
  VkTest();
};
