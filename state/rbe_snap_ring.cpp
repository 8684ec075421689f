// The snapshot ring: slot choice, store, capture by swap with the spare, drops.
#include "state/rbe_snap_ring.h"

#include <cstdlib>

#include "state/boot_state.h"

namespace {

// Frees the buffer and zeroes the slot. It does not touch ring->count, so callers must adjust
// that.
void slot_free(RbeSnapSlot* s) {
  std::free(s->buffer);
  *s = RbeSnapSlot{};
}

// At most one slot holds a given tick, because choose_slot reuses the slot of an equal tick.
int find_tick(const RbeSnapRing* ring, uint32_t tick) {
  for (uint32_t i = 0; i < ring->depth; ++i)
    if (ring->slots[i].used && ring->slots[i].tick == tick) return int(i);
  return -1;
}

// The slot a new snapshot of tick goes to; -1 for a ring of depth 0. *fresh: a free slot was taken.
int choose_slot(RbeSnapRing* ring, uint32_t tick, bool* fresh) {
  *fresh = false;
  if (ring->depth == 0) return -1;
  // Saving a tick again replaces its snapshot in place; next stays put and, with fresh false, so
  // does the count.
  const int same = find_tick(ring, tick);
  if (same >= 0) return same;
  int chosen = -1;
  if (ring->count < ring->depth) {
    for (uint32_t k = 0; k < ring->depth; ++k) {
      // Looks for a free slot from next onwards and wraps: depth 4 with next 3 tries 3, 0, 1, 2.
      const uint32_t i = (ring->next + k) % ring->depth;
      if (!ring->slots[i].used) {
        chosen = int(i);
        *fresh = true;
        break;
      }
    }
  }
  // A full ring gives up its lowest tick, not the slot filled longest ago. With 10, 20 and 30
  // held, the slot of 10 is taken, even for a new tick 5.
  if (chosen < 0) {
    for (uint32_t i = 0; i < ring->depth; ++i)
      if (ring->slots[i].used && (chosen < 0 || ring->slots[i].tick <= ring->slots[chosen].tick)) chosen = int(i);
  }
  if (chosen < 0) return -1;
  ring->next = (uint32_t(chosen) + 1) % ring->depth;
  return chosen;
}

struct CaptureArgs {
  CPUState* cpu;
  uint32_t bios, entry;
};

// Adapts boot_state_capture_raw to the ring's callback type; the tick is not needed for the
// capture itself.
int capture_forward(void* user, uint32_t, uint8_t** buffer, uint64_t* capacity, uint64_t* out_size) {
  const auto* a = static_cast<const CaptureArgs*>(user);
  return boot_state_capture_raw(a->cpu, a->bios, a->entry, buffer, capacity, out_size);
}

}  // namespace

// calloc makes every slot unused and the spare empty, so no further setup is needed.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
  if (depth == 0) depth = kRbeSnapDefaultDepth;
  if (depth > kRbeSnapMaxDepth) depth = kRbeSnapMaxDepth;
  auto* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
  if (!ring) return nullptr;
  ring->slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
  if (!ring->slots) {
    std::free(ring);
    return nullptr;
  }
  ring->depth = depth;
  return ring;
}

// Keeps the slot array and depth, so the ring can be filled again.
void rbe_snap_ring_clear(RbeSnapRing* ring) {
  if (!ring) return;
  for (uint32_t i = 0; i < ring->depth; ++i) slot_free(&ring->slots[i]);
  slot_free(&ring->spare);
  ring->count = 0;
  ring->next = 0;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
  if (!ring) return;
  rbe_snap_ring_clear(ring);
  std::free(ring->slots);
  std::free(ring);
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) { return ring && find_tick(ring, tick) >= 0; }

// The pointer is still the ring's. Replacing or dropping the tick ends its use, and after a
// capture the buffer may be the spare that the next capture overwrites.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size) {
  const int i = ring ? find_tick(ring, tick) : -1;
  if (out_size) *out_size = i >= 0 ? ring->slots[i].size : 0;
  return i >= 0 ? ring->slots[i].buffer : nullptr;
}

// Invalid arguments return before ownership passes, so the buffer is then still the caller's.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, uint64_t size) {
  if (!ring || !buffer || size == 0) return 0;
  bool fresh = false;
  const int i = choose_slot(ring, tick, &fresh);
  if (i < 0) {
    std::free(buffer);
    return 0;
  }
  RbeSnapSlot* s = &ring->slots[i];
  std::free(s->buffer);
  *s = RbeSnapSlot{1, tick, buffer, size, size};
  if (fresh) ++ring->count;
  return 1;
}

int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapCallbacks* cb) {
  if (!ring || !cb || !cb->save) return 0;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!cb->save(cb->user, tick, &data, &size)) return 0;
  // Freed here because rbe_snap_ring_store turns away a zero size without freeing.
  if (!data || size == 0) {
    std::free(data);
    return 0;
  }
  return rbe_snap_ring_store(ring, tick, data, size);
}

// Captures into the spare first and touches a slot after success alone, so a failed capture loses
// no snapshot.
int rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapCaptureFn fn, void* user) {
  if (!ring || !fn) return 0;
  RbeSnapSlot* spare = &ring->spare;
  uint64_t size = 0;
  const int ok = fn(user, tick, &spare->buffer, &spare->capacity, &size);
  if (!spare->buffer) spare->capacity = 0;
  spare->size = 0;
  // The spare keeps its buffer on failure, ready for the next attempt.
  if (!ok || !spare->buffer || size == 0 || size > spare->capacity) return 0;
  bool fresh = false;
  const int i = choose_slot(ring, tick, &fresh);
  if (i < 0) return 0;
  RbeSnapSlot* s = &ring->slots[i];
  // The slot's old buffer becomes the spare. A fresh slot has none, so filling a ring of depth 40
  // with new ticks, then capturing once more, uses 41 buffers; later captures recycle them.
  RbeSnapSlot old = *s;
  *s = RbeSnapSlot{1, tick, spare->buffer, size, spare->capacity};
  *spare = RbeSnapSlot{0, 0, old.buffer, 0, old.buffer ? old.capacity : 0};
  if (fresh) ++ring->count;
  return 1;
}

// Returns the callback's own result; the callback just borrows the data.
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapCallbacks* cb) {
  if (!ring || !cb || !cb->load) return 0;
  const int i = find_tick(ring, tick);
  if (i < 0 || !ring->slots[i].buffer || ring->slots[i].size == 0) return 0;
  return cb->load(cb->user, tick, ring->slots[i].buffer, ring->slots[i].size);
}

int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
  const int i = ring ? find_tick(ring, tick) : -1;
  if (i < 0) return 0;
  slot_free(&ring->slots[i]);
  if (ring->count) --ring->count;
  return 1;
}

// Removes ticks strictly above the given one: from 10, 20 and 30, a call with 20 removes 30 and
// returns 1.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
  if (!ring) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    if (!ring->slots[i].used || ring->slots[i].tick <= tick) continue;
    slot_free(&ring->slots[i]);
    if (ring->count) --ring->count;
    ++n;
  }
  return n;
}

// Returns 0 for an empty ring as well as for a held tick 0; the count tells them apart.
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
  bool any = false;
  uint32_t t = 0;
  for (uint32_t i = 0; ring && i < ring->depth; ++i)
    if (ring->slots[i].used && (!any || ring->slots[i].tick < t)) t = ring->slots[i].tick, any = true;
  return t;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
  uint32_t t = 0;
  for (uint32_t i = 0; ring && i < ring->depth; ++i)
    if (ring->slots[i].used && ring->slots[i].tick > t) t = ring->slots[i].tick;
  return t;
}

// Adds up allocated capacities, so the result can exceed the total size of the snapshots.
uint64_t rbe_snap_ring_bytes_held(const RbeSnapRing* ring) {
  uint64_t n = 0;
  for (uint32_t i = 0; ring && i < ring->depth; ++i) n += ring->slots[i].capacity;
  return ring ? n + ring->spare.capacity : 0;
}

// args may live on the stack because the capture calls back before it returns.
int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios, uint32_t entry) {
  CaptureArgs args{cpu, bios, entry};
  return rbe_snap_ring_capture(ring, tick, capture_forward, &args);
}
