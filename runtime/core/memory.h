// The guest memory bus: RAM, scratchpad, BIOS ROM, the I/O window, the mod arenas and the bus entry
// points every guest load and store goes through.
//
// Guest addresses fold onto physical ones (KUSEG, KSEG0 and KSEG1 alike); the RAM region is then
// reduced by the active RAM mask, so 2 MiB RAM is seen four times in the 8 MiB region. Accesses never
// fault: unmapped loads read 0 (expansion region 1 reads all ones), unmapped stores are dropped.
// Half-word and word accesses arrive aligned; only the peeks test alignment. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/cpu_state.h"

constexpr uint32_t kPsxRamStorageBytes = 0x800000;  // storage is always 8 MiB
constexpr uint32_t kPsxRam2Mib = 0x200000;
constexpr uint32_t kPsxRam8Mib = 0x800000;
constexpr uint32_t kPsxScratchpadBytes = 0x400;
constexpr uint32_t kPsxBiosBytes = 0x80000;
constexpr uint32_t kPsxModMemoryBytes = 0x100000;
constexpr uint32_t kPsxModGpuDmaMemoryBytes = 0x800000;
constexpr uint32_t kPsxCacheCtrlAddress = 0xFFFE0130;
constexpr uint32_t kPsxSrIsolateCache = 1u << 16;

// Active RAM: 0x200000 or 0x800000, and the mirror mask every RAM-region address is ANDed with.
extern uint32_t g_psx_ram_size;
extern uint32_t g_psx_ram_mask;

// Above zero, a store is not the CPU's: it bypasses cache isolation and drops precise-geometry shadows.
extern int32_t g_dma_exec_depth;
extern int32_t g_host_store_depth;

// Hook state other modules set and the bus reads; all zero means every hook is off.
extern int32_t g_ls_mode;              // lockstep: 0 off, 1 record, 2 replay
extern int32_t g_ls_suppress_record;   // depth of sections excluded from recording
extern int32_t g_ds_recording;         // data-shard memoisation records
extern void (*g_overlay_flush_pending_cycles)();  // the running shard's pending-cycle flush, or null
extern int32_t g_psx_track_last_store;

extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint32_t g_guest_last_store_addr;  // 0xFFFFFFFF after a narrower store
extern uint32_t g_guest_last_store_val;

// Mod arenas: only the allocated prefix of each is visible on the bus.
extern uint8_t mod_memory[kPsxModMemoryBytes];              // physical 0x1F000000
extern uint8_t mod_gpu_dma_memory[kPsxModGpuDmaMemoryBytes];  // physical 0x00800000
extern uint32_t mod_memory_used;
extern uint32_t mod_gpu_dma_memory_used;

// Guest entry points (the CPUState bus callbacks, in slot order). A narrow store takes its source
// register whole: memory keeps the access's low bytes, while the on-die I/O registers, which ignore
// byte enables, latch the whole value shifted to the access's lane (see mmio.h).
uint32_t psx_read_word(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
uint32_t psx_read_half(uint32_t address);
void psx_write_half(uint32_t address, uint32_t value);
uint32_t psx_read_byte(uint32_t address);
void psx_write_byte(uint32_t address, uint32_t value);

// The bus entry points as CPU-state callbacks: what every holder of the machine's CPU installs.
inline PsxBusCallbacks psx_bus_callbacks() {
  return PsxBusCallbacks{psx_read_word, psx_write_word, psx_read_half, psx_write_half, psx_read_byte, psx_write_byte};
}

uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);

// The plain RAM store: the whole of a CPU store to a RAM data page while no bus hook is live, which is
// the bytes and the store counter. 0 = not plain (nothing done); the caller takes the general store.
int psx_write_word_plain(uint32_t address, uint32_t value);
int psx_write_half_plain(uint32_t address, uint32_t value);
int psx_write_byte_plain(uint32_t address, uint32_t value);

// Host stores: exactly the guest stores, but never cache-isolated and never the CPU's.
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);

// Below the lockstep, memoisation and render-pass hooks. The raw loads expect the caller to have
// excluded KSEG2.
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);
uint32_t psx_read_half_raw(uint32_t address);
uint32_t psx_read_byte_raw(uint32_t address);

// No side effects and no counters: RAM, scratchpad and ROM only; 0 for anything else or unaligned.
int psx_peek_word(uint32_t address, uint32_t* out);
// The word load without the lockstep and memoisation hooks; device reads keep their side effects.
uint32_t psx_peek_word_untraced(uint32_t address);
// RAM below the active size (no mirror) and ROM; 0 for a null out, unaligned or KSEG2.
int memory_peek_instruction_word(uint32_t address, uint32_t* out);

uint8_t* memory_get_ram_ptr();
uint8_t* memory_get_scratchpad_ptr();
uint32_t memory_get_ram_bytes();
int psx_ram_8mb_active();

// Resets the bus and loads the first 512 KiB of the BIOS file; a missing or short file is fatal.
// bios_image: the BIOS file's first 512 KiB as the start's own check read them, else null (the file
// is read here).
void memory_init(const char* bios_path, const uint8_t* bios_image = nullptr);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr();
uint32_t memory_get_bios_checksum();  // sum of the ROM's little-endian words, mod 2^32

// The 8 MiB request takes effect only at the next memory_init.
int psx_mod_set_main_ram_8mb(int on);
void psx_ram_reset_size_request();
void psx_ram_apply_size_request();

// RAM bytes 0-15 as the last stores wrote them.
const uint8_t* memory_low_ram_store_copy();
// Views of RAM bytes 0-15 for the replay and online-play digests. At the game's entry point the bytes
// are kept (the at-entry copy) and, unless the faithful GPU timing model runs, the store copy is
// zeroed. With the view flag the digests read the store copy in place of RAM.
void memory_note_game_entry();
void memory_set_low_ram_view_old(int flag);
const uint8_t* memory_low_ram_view();
int memory_low_ram_at_entry(uint8_t out[16]);  // 0 when nothing was saved since memory_init
// Zeroes RAM bytes 0-15 and the store copy.
void memory_zero_low_ram();
