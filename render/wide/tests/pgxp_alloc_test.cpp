// Failed allocations leave each feature off. A binary of its own: nothing may have allocated the
// tables before.
#include <gtest/gtest.h>

#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"

namespace {

void* refuse(size_t, size_t) { return nullptr; }

TEST(PgxpAlloc, FailedAllocationsLeaveEveryFeatureOff) {
  pgxp_test_set_allocator(refuse);
  gte_precision_test_set_allocator(refuse);
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(pgxp_active(), 0);
  const PgxpStoreRecord* ring = nullptr;
  uint32_t cap = 1;
  EXPECT_EQ(pgxp_store_ring(&ring, &cap), 0u);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(cap, 0u);
  gte_geometry_correction_set(1);
  EXPECT_EQ(gte_geometry_correction_enabled(), 0);
  PgxpProjectiveScope* scope = nullptr;
  EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);
  // With the allocator back, enabling works.
  pgxp_test_set_allocator(nullptr);
  gte_precision_test_set_allocator(nullptr);
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_enabled(), 1);
  gte_geometry_correction_set(1);
  EXPECT_EQ(gte_geometry_correction_enabled(), 1);
}

}  // namespace
