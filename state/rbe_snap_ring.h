// rbe_snap_ring: a bounded set of machine snapshots labelled by a 32-bit tick (rewind uses the
// guest frame number). The ring owns the buffers and recycles them: a capture writes into a spare
// buffer and swaps it with the slot it fills, so steady-state captures allocate nothing.
// Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

struct RbeSnapSlot {
  uint32_t used;
  uint32_t tick;
  uint8_t* buffer;  // owned
  uint64_t size;
  uint64_t capacity;
};

struct RbeSnapRing {
  RbeSnapSlot* slots;
  uint32_t depth;
  uint32_t count;
  uint32_t next;
  RbeSnapSlot spare;  // used and size stay 0
};

struct RbeSnapCallbacks {
  void* user;
  // Non-zero with a newly malloc'd snapshot.
  int (*save)(void* user, uint32_t tick, uint8_t** out, uint64_t* out_size);
  int (*load)(void* user, uint32_t tick, const uint8_t* data, uint64_t size);
};

// Writes a snapshot into *buffer (growing it and *capacity when needed); non-zero with *out_size.
typedef int (*RbeSnapCaptureFn)(void* user, uint32_t tick, uint8_t** buffer, uint64_t* capacity, uint64_t* out_size);

constexpr uint32_t kRbeSnapDefaultDepth = 40;
constexpr uint32_t kRbeSnapMaxDepth = 512;

RbeSnapRing* rbe_snap_ring_create(uint32_t depth);  // 0: 40; capped at 512; null when out of memory
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);      // frees every buffer, the spare's too
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size);
// Takes ownership of buffer (malloc'd) once the arguments are valid; frees it when refused then.
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, uint64_t size);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapCallbacks* cb);
int rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapCaptureFn fn, void* user);
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapCallbacks* cb);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);
// Bytes held by the slots (sizes) and allocated (capacities, the spare's included).
uint64_t rbe_snap_ring_bytes_held(const RbeSnapRing* ring);

// A raw boot_state capture of the machine into the ring.
int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios, uint32_t entry);
