// Mod memory arenas: the 1 MiB mod memory (guest 0x9F000000) and the 8 MiB GPU draw arena (guest
// 0x80800000), bump-allocated per mod session; only the allocated prefix of each is on the bus.
// During a render pass every store into an arena first journals its 4 KiB page, so the pass can be
// rolled back without a trace. The queries the DMA engine and the GPU use are declared here too.
// Emulator thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kPsxModMemoryGuestBase = 0x9F000000;
constexpr uint32_t kPsxModGpuDmaGuestBase = 0x80800000;

// Guest address of a zeroed block, or 0 (length 0, alignment not a power of two or above 4 KiB, full).
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
// The mod GPU draw arena (guest 0x80800000): whether it holds a range, a read view of it, and a DMA
// address resolved into it (else into RAM).
int psx_mod_gpu_dma_memory_contains(uint32_t guest_address, uint32_t length);
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t guest_address, uint32_t length);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t dma_address);
// A guest store made during a render pass (runtime/core/pass_store.h says where it goes).
void render_pass_store(uint32_t address, uint32_t value, uint32_t width);
// The key of a GPU packet word's guest address: its physical address inside the mod GPU-DMA
// memory, else its RAM offset.
uint32_t psx_gpu_packet_key(uint32_t address);
// Host copy into the allocated GPU draw prefix; 0 when refused (nothing copied).
int psx_mod_write_gpu_draw_memory(uint32_t guest_address, const void* source, uint32_t length);

// flag 0 changes nothing; during a render pass a session can neither begin nor reset (0).
int psx_mod_memory_begin_session(int flag);
int psx_mod_memory_reset_session();

// The save-state section: the layout's cookie, the section's size, written whole, checked without a
// change, then read (1 done).
uint32_t psx_mod_memory_layout_cookie();
uint32_t psx_mod_memory_snapshot_bytes();
void psx_mod_memory_snapshot_write(uint8_t* out);
int psx_mod_memory_snapshot_validate(const uint8_t* payload, uint32_t length);
int psx_mod_memory_snapshot_read(const uint8_t* payload, uint32_t length);

// Render passes: put back every journalled page (newest first) and the FNV-style hash of both
// allocated prefixes the pass folds into its state hash.
void render_pass_mod_arenas_rollback();
uint64_t render_pass_mod_arenas_hash();

// Pages journalled during passes, and the stores a pass dropped by category (0 SPU, 1 CD-ROM,
// 2 root counters, 3 other DMA registers, 4 other GPU port writes, 5 KSEG2, unmapped or other I/O).
extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[6];

// The journal's allocator (std::realloc); a test swaps it to see a failed journal drop the store.
extern void* (*g_mod_arena_journal_realloc)(void* block, size_t bytes);
