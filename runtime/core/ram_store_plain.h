// The plain RAM store in line, for the interpreter's run: a CPU store to a RAM data page while no bus
// hook is live owes nothing but its bytes and the store counter. The bus's own store path is built on
// the same two questions.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/store_filters.h"

// Whether some switch gives every CPU store more to do than its bytes (a running shard's flush, the
// render-pass, lockstep and memoisation hooks, last-store tracking, the write traces, stores that are
// not the CPU's, cache isolation). A caller that holds the answer across stores asks again after any
// code that may move a switch; the plain store itself moves none.
bool psx_store_hooks_live();

// RAM offsets whose stores owe more than the bytes: the store filters (bytes 0-15, and the memory-card
// event writer's words), the watched word (kPsxWatchedWord, store_filters.h), the kernel pages.
constexpr uint32_t kPsxLowRamCopyEnd = 16;
constexpr uint32_t kPsxKernelPagesEnd = 0x10000;
constexpr uint32_t kPsxCardEventWriterPc = 0x00001CE4;

// Whether a W-byte store at RAM offset p by the instruction at store_pc meets a store filter.
template <unsigned W>
inline bool psx_ram_store_filtered(uint32_t p, uint32_t store_pc) {
  return W == 4 && (p < kPsxLowRamCopyEnd || store_pc == kPsxCardEventWriterPc);
}

// The RAM offset of a W-byte CPU store to address a that may be plain (aligned, in RAM, not KSEG2),
// else ~0u. ram_mask is g_psx_ram_mask (a caller may hold it).
template <unsigned W>
[[gnu::always_inline]] inline uint32_t psx_ram_store_plain_offset(uint32_t a, uint32_t ram_mask = g_psx_ram_mask) {
  if (a >= 0xC0000000u || (a & (0x1F800000u | (W - 1))) != 0) return ~0u;
  return a & ram_mask;
}

// Whether a W-byte store at RAM offset p (from psx_ram_store_plain_offset, not ~0u) by the instruction
// at store_pc lands in a RAM data page with no filter or watch on it: with psx_store_hooks_live() false,
// it owes nothing but its bytes and the counter.
template <unsigned W>
[[gnu::always_inline]] inline bool psx_ram_store_plain_quiet(uint32_t p, uint32_t store_pc) {
  return p >= kPsxKernelPagesEnd && p != kPsxWatchedWord && !psx_ram_store_filtered<W>(p, store_pc) &&
         dirty_ram_code_store_quiet(p);
}

// The plain store's bytes alone: a caller that writes them counts the store itself.
template <unsigned W>
[[gnu::always_inline]] inline void psx_ram_store_plain_bytes(uint8_t* ram, uint32_t p, uint32_t v) {
  if constexpr (W == 4) {
    std::memcpy(ram + p, &v, 4);
  } else if constexpr (W == 2) {
    const uint16_t h = static_cast<uint16_t>(v);
    std::memcpy(ram + p, &h, 2);
  } else {
    ram[p] = static_cast<uint8_t>(v);
  }
}

// The plain store itself, where psx_ram_store_plain_quiet said yes: the bytes and the counter.
template <unsigned W>
[[gnu::always_inline]] inline void psx_ram_store_plain_write(uint8_t* ram, uint32_t p, uint32_t v) {
  ++g_guest_store_count;
  psx_ram_store_plain_bytes<W>(ram, p, v);
}

// The rest of the plain store at RAM offset p (from psx_ram_store_plain_offset, not ~0u), with
// psx_store_hooks_live() false: a store to a RAM data page writes its bytes into ram
// (memory_get_ram_ptr()) and counts itself. False: nothing done, the caller takes the general store.
template <unsigned W>
[[gnu::always_inline]] inline bool psx_ram_store_plain_unhooked(uint8_t* ram, uint32_t p, uint32_t v,
                                                                uint32_t store_pc) {
  if (!psx_ram_store_plain_quiet<W>(p, store_pc)) return false;
  psx_ram_store_plain_write<W>(ram, p, v);
  return true;
}
