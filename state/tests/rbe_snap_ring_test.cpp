// The snapshot ring: depth, slot choice (same tick, free slot, eviction of the smallest tick),
// capture by swap with the spare, refused captures, drops, and no allocation in steady state.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/rbe_snap_ring.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"

namespace {

// Writes `fill` bytes of value tick & 0xFF; fails when told to.
struct FakeCapture {
  // This is both the number of bytes written and the capacity below which the fake grows the
  // buffer; 0 makes it report success with an empty result.
  uint64_t size = 64;
  int ok = 1;
  // Counts reallocations only, so a test can tell a reused spare buffer from a new one.
  int allocations = 0;
};

// Buffer and capacity come in describing whatever the ring can recycle, possibly nothing, and are
// changed only when the capacity is too small. A refusal returns before touching either.
int fake_capture(void* user, uint32_t tick, uint8_t** buffer, uint64_t* capacity, uint64_t* out_size) {
  auto* f = static_cast<FakeCapture*>(user);
  if (!f->ok) return 0;
  if (*capacity < f->size) {
    // With a null buffer realloc acts as malloc, which covers the first capture. The result goes
    // through p so that a failure leaves *buffer pointing at the old block, which is still
    // allocated.
    auto* p = static_cast<uint8_t*>(std::realloc(*buffer, f->size));
    if (!p) return 0;
    *buffer = p;
    *capacity = f->size;
    ++f->allocations;
  }
  // A size of 0 can arrive with a buffer that is still null, and memset must not be given one.
  if (f->size) std::memset(*buffer, int(tick & 0xFF), f->size);
  *out_size = f->size;
  return 1;
}

// Returns 0xEE for a tick that is missing or empty; the ticks checked through it (1 to 4 and 100)
// never have that value as their fill byte.
uint8_t first_byte(RbeSnapRing* r, uint32_t tick) {
  uint64_t n = 0;
  const uint8_t* p = rbe_snap_ring_peek(r, tick, &n);
  return p && n ? p[0] : 0xEE;
}

TEST(SnapRing, DepthDefaultsAndCap) {
  // Asking for 0 selects the default of 40, 1 and 512 are kept as they are, and 1000 is cut to
  // 512.
  struct Case {
    uint32_t asked, depth;
  } cases[] = {{0, 40}, {1, 1}, {512, 512}, {1000, 512}};
  for (const Case& c : cases) {
    RbeSnapRing* r = rbe_snap_ring_create(c.asked);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rbe_snap_ring_depth(r), c.depth) << c.asked;
    EXPECT_EQ(rbe_snap_ring_count(r), 0u);
    // An empty ring answers 0 for both ends, so the count is what tells it apart from a ring
    // holding tick 0.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r), 0u);
    rbe_snap_ring_destroy(r);
  }
  EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
}

TEST(SnapRing, RepeatedTickReplacesInPlaceAndTheOldBufferBecomesTheSpare) {
  RbeSnapRing* r = rbe_snap_ring_create(0);
  FakeCapture f;
  ASSERT_EQ(rbe_snap_ring_capture(r, 7, fake_capture, &f), 1);
  const uint8_t* first = rbe_snap_ring_peek(r, 7, nullptr);
  f.size = 32;  // fits the recycled buffer
  ASSERT_EQ(rbe_snap_ring_capture(r, 8, fake_capture, &f), 1);
  // Ticks 7 and 8 went into free slots, so the spare has no buffer and this capture allocates a
  // third one. The swap then puts it in the slot of tick 7 and moves that slot's 64-byte buffer to
  // the spare.
  ASSERT_EQ(rbe_snap_ring_capture(r, 7, fake_capture, &f), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 2u);
  uint64_t n = 0;
  EXPECT_NE(rbe_snap_ring_peek(r, 7, &n), first);
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(r->spare.buffer, first);
  // The size is cleared because the spare holds no snapshot, only memory for the next capture.
  EXPECT_EQ(r->spare.size, 0u);
  EXPECT_EQ(f.allocations, 3);  // the free slots handed the spare no buffer
  rbe_snap_ring_destroy(r);
}

TEST(SnapRing, FullRingEvictsTheSmallestTick) {
  RbeSnapRing* r = rbe_snap_ring_create(40);
  FakeCapture f;
  for (uint32_t t = 5; t < 45; ++t) ASSERT_EQ(rbe_snap_ring_capture(r, t, fake_capture, &f), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 40u);
  // Ticks 5 to 44 occupy all 40 slots and 100 matches none of them, so tick 5 gives way and 6
  // becomes the oldest.
  ASSERT_EQ(rbe_snap_ring_capture(r, 100, fake_capture, &f), 1);
  EXPECT_FALSE(rbe_snap_ring_has(r, 5));
  EXPECT_TRUE(rbe_snap_ring_has(r, 6));
  EXPECT_EQ(first_byte(r, 100), 100);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 6u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 100u);
  EXPECT_EQ(rbe_snap_ring_count(r), 40u);
  rbe_snap_ring_destroy(r);
}

TEST(SnapRing, FailedCaptureLeavesEverySlot) {
  RbeSnapRing* r = rbe_snap_ring_create(4);
  FakeCapture f;
  for (uint32_t t = 1; t <= 4; ++t) rbe_snap_ring_capture(r, t, fake_capture, &f);
  f.ok = 0;
  // The ring is full, so a successful capture of tick 9 would have cost tick 1 its slot; the
  // checks below show that a refusal costs nothing.
  EXPECT_EQ(rbe_snap_ring_capture(r, 9, fake_capture, &f), 0);
  f.ok = 1;
  f.size = 0;  // "wrote" nothing
  EXPECT_EQ(rbe_snap_ring_capture(r, 9, fake_capture, &f), 0);
  EXPECT_EQ(rbe_snap_ring_capture(nullptr, 9, fake_capture, &f), 0);
  EXPECT_EQ(rbe_snap_ring_capture(r, 9, nullptr, &f), 0);
  EXPECT_EQ(rbe_snap_ring_count(r), 4u);
  for (uint32_t t = 1; t <= 4; ++t) EXPECT_EQ(first_byte(r, t), t);
  EXPECT_FALSE(rbe_snap_ring_has(r, 9));
  rbe_snap_ring_destroy(r);
}

TEST(SnapRing, StoreSaveLoadAndDrops) {
  RbeSnapRing* r = rbe_snap_ring_create(8);
  EXPECT_EQ(rbe_snap_ring_store(r, 1, nullptr, 4), 0);
  for (uint32_t t = 8; t <= 12; ++t) {
    // The ring takes over the buffer, so it must come from malloc and the test must not free it.
    auto* b = static_cast<uint8_t*>(std::malloc(4));
    std::memset(b, int(t), 4);
    ASSERT_EQ(rbe_snap_ring_store(r, t, b, 4), 1);
  }
  // The limit itself is kept: 11 and 12 go, while 8, 9 and 10 stay.
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 10), 2u);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 10u);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 9), 1);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 9), 0);
  RbeSnapCallbacks cb{};
  // Unlike a capture callback, save hands over a buffer of its own. The lambdas capture nothing,
  // so they convert to plain function pointers and reach the test's state through user.
  cb.save = [](void*, uint32_t, uint8_t** out, uint64_t* n) {
    *out = static_cast<uint8_t*>(std::malloc(3));
    std::memset(*out, 0x33, 3);
    *n = 3;
    return 1;
  };
  // Tick, first byte and length are added into one number, so a wrong value in one of them shows:
  // 20 + 51 + 3 = 74. The return value 5 must come back through load unchanged, whereas an absent
  // tick gives 0.
  cb.load = [](void* user, uint32_t tick, const uint8_t* d, uint64_t n) {
    *static_cast<uint32_t*>(user) = tick + d[0] + uint32_t(n);
    return 5;
  };
  uint32_t seen = 0;
  cb.user = &seen;
  EXPECT_EQ(rbe_snap_ring_save(r, 20, &cb), 1);
  EXPECT_EQ(rbe_snap_ring_load(r, 20, &cb), 5);
  EXPECT_EQ(seen, 20u + 0x33 + 3);
  EXPECT_EQ(rbe_snap_ring_load(r, 21, &cb), 0);
  rbe_snap_ring_clear(r);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);
  // A ring of depth 0 cannot exist through create; a store into one frees the buffer.
  RbeSnapRing empty{};
  EXPECT_EQ(rbe_snap_ring_store(&empty, 1, static_cast<uint8_t*>(std::malloc(4)), 4), 0);
  rbe_snap_ring_destroy(r);
}

TEST(SnapRing, SteadyStateMachineCapturesAllocateNothing) {
  state_fakes_reset();  // the host as it answers by default: an earlier case may have held plug-in snapshots back
  state_machine_power_on();
  state_machine_make_busy(3);
  RbeSnapRing* r = rbe_snap_ring_create(4);
  // Fill every slot and the spare once; after that each capture only swaps buffers.
  for (uint32_t t = 1; t <= 6; ++t)
    ASSERT_EQ(psx_capture_ring_save(r, t, &g_state_cpu, kStateTestBios, kStateTestEntry), 1);
  // Ticks 1 to 4 each needed a buffer for a free slot, tick 5 needed a fifth, and tick 6 could
  // already reuse the one evicted by tick 5. uordblks is the number of heap bytes in use, so a
  // buffer added or grown after this point would raise it.
  const size_t before = mallinfo2().uordblks;
  for (uint32_t t = 7; t <= 30; ++t)
    ASSERT_EQ(psx_capture_ring_save(r, t, &g_state_cpu, kStateTestBios, kStateTestEntry), 1);
  EXPECT_EQ(mallinfo2().uordblks, before);
  uint64_t n = 0;
  const uint8_t* snap = rbe_snap_ring_peek(r, 30, &n);
  ASSERT_NE(snap, nullptr);
  // The machine must not change between the last save and this fresh capture. Equality also shows
  // that a recycled buffer keeps no bytes or length from its earlier snapshot.
  EXPECT_EQ(std::vector<uint8_t>(snap, snap + n), state_machine_capture());
  rbe_snap_ring_destroy(r);
}

}  // namespace
