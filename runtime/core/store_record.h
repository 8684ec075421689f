// Recording of the CPU's stores and I/O accesses over a stretch of guest code: the word each store
// reaches, with its contents before the first store to it, and whether each I/O access repeats (same
// answer, no effect) until the next device event, so that the caller can tell afterwards whether the
// stretch left the machine as it found it. While recording is on, psx_store_hooks_live() answers yes,
// so every store takes the bus's own path, which notes it before its bytes land; the I/O registers'
// entry points note every access.
#pragma once

#include <cstdint>

// Non-zero while a stretch is recorded; the bus reads it on every store.
extern int32_t g_psx_store_record_on;

// Starts a stretch with no stores noted. A caller that holds the bus's store switches asks again.
void psx_store_record_begin();
// The bus, for a store of `width` bytes at guest address `address` before its bytes land; `cpu` false
// for stores that are not the CPU's (DMA, the host).
void psx_store_record_note(uint32_t address, unsigned width, bool cpu);
// The I/O registers, for an access of `width` bytes at physical address `address` (value: a store's).
void psx_io_record_note(uint32_t address, unsigned width, bool store, uint32_t value);
// The one stored word a stretch may leave changed: its RAM offset, and its contents before the first
// store to it and now.
struct PsxStoreRecordChange {
  int changed;
  uint32_t offset, old, now;
};

// Ends the stretch. 1: every store was a CPU store to RAM that owes only its bytes (not bytes 0-15,
// the watched word or a code page) or an I/O store that repeats, every I/O access repeats, and at most
// one word stored to holds other contents than before the first store to it (*change says which);
// 0 otherwise (also when more words were stored to than a record keeps). *io: whether there was any
// I/O access, whose answers hold only until the next event of any device.
int psx_store_record_end(bool* io, PsxStoreRecordChange* change);
