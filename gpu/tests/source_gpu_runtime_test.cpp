#include <gtest/gtest.h>
#include "gpu/source_gpu_internal.h"
TEST(SourceGpu, Builds) { EXPECT_EQ(source_gpu_runtime_active(), 0); }
