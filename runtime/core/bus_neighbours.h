// Operations of other modules that the bus, the I/O decode and the cycle timeline call.
//
// Each is defined by the module that owns it (the devices, code tracking, kernel bless, the
// instruction cache, lockstep, data shards, render passes, precise geometry, diagnostics). Until
// that module exists, test binaries link the recording fakes of runtime/core/tests/fakes/; a real
// module replaces its fake when it lands. Calls are direct so that plugging a device in changes
// nothing on the hot path.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

// Serial port (pads and memory cards).
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
void sio_tick(uint32_t zero);
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
// Whether the next register access counts a pending interrupt down: the one change an access makes
// to the port's next event (the transfer and acknowledge are paced in cycles).
int sio_access_counts_irq();
// Whether a status load now gives the same answer and changes nothing until the port's next paced
// event: no interrupt counted down by accesses, no acknowledge cleared by reads or at a pulse's end,
// the status already noted as seen.
int sio_stat_load_repeats();
extern int g_sio_timing_active;  // a transfer or acknowledge being paced
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

// CD-ROM controller: register addresses are already folded onto 0x1F801800-0x1F801803.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value, uint32_t width_bytes);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
// Whether a byte access to `address` gives the same answer and leaves the drive as it was every time
// until its next event: a read of the status or flag/enable register, or a write of the index it
// holds already, with no tray model, tray notice or register trace to see it.
int cdrom_access_repeats(uint32_t address, int store, uint32_t value);
// Whether every advance ending before `horizon` would only count toward the next sector while nothing
// else touches the drive, and that counting advance itself.
int cdrom_counts_only_before(uint64_t horizon);
void cdrom_advance_counting(uint32_t cycles);
int cdrom_load_in_progress();  // a data read running, or a burst ended under 30 frames ago

// GPU ports, its command queue and the faithful timing model.
uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();
void gpu_set_gp0_source(uint32_t guest_address);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
void gpu_queue_service();
uint32_t gpu_queue_cycles_to_event();
// Neither the GPU queue's timing model nor the source GPU runtime runs: both advances do nothing.
int gpu_timing_steps_idle();
int source_gpu_runtime_active();
void source_gpu_runtime_advance();
uint32_t source_gpu_runtime_cycles_to_service();

// MDEC and SPU.
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);

// DMA controller.
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t lane_value, uint32_t lane_mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event();
// No channel busy or completing and no source model: an advance only clears g_dma_cur_ch.
int dma_steps_idle();

// Root counters.
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);

// Interrupt-side and VBlank timing, SPU sample events.
void interrupts_advance_cycles(uint32_t cycles);
uint32_t interrupts_cycles_to_vblank();
void interrupts_service_scheduled_events();
void psx_spu_sample_event_service();
uint32_t psx_spu_sample_event_cycles_to_next();

// Guest cycle scale: fraction, mod gate open, RAM gate open.
void psx_guest_cycle_scale_snapshot(uint32_t out[3]);
void psx_guest_cycle_scale_restore(const uint32_t in[3]);

// State-restore follow-ups of the idle skip and the interpreter's interrupt timing.
void psx_idle_skip_resync_after_restore(uint64_t cycle);
void dirty_ram_irq_ambient_resync_after_restore();

// Store tracking. The kernel-page note sets the dirty bit of a page in the first 64 KiB and raises
// the code generation when it was clear; the code-store note covers the text-image guard, the
// executed-page bitmaps and the overlay watch for one RAM store.
void dirty_ram_reset_for_boot();
void dirty_ram_note_kernel_store(uint32_t physical_address);
void dirty_ram_note_code_store(uint32_t physical_address, uint32_t width, uint32_t value);
void psx_kernel_bless_note_store(uint32_t physical_address);
void psx_kernel_bless_reset_for_boot();

// Word-store filters and the watched-word ring. The filter answers 1 when the store is dropped.
int memory_store_filter_drops(uint32_t physical_address, uint32_t value);
void memory_watched_word_note(uint32_t physical_address, uint32_t value);

// Instruction-cache model.
void psx_icache_attach_ram(uint8_t* ram, uint32_t bytes);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

// Lockstep shadow and data-shard memoisation.
void ls_write_hook(uint32_t address, uint32_t width, uint32_t value);
uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable();
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_read(uint32_t address, uint32_t width);
void ds_note_dma_write(uint32_t address, uint32_t width);

// Render passes: a guest store made during a pass (runtime/core/pass_store.h has where it goes); the
// device-read guard is runtime/core/render_pass_guard.h.
void render_pass_store(uint32_t address, uint32_t value, uint32_t width);

// Precise geometry and diagnostics.
void pgxp_invalidate_word(uint32_t physical_address);
// Both record only while armed; the flags let the store path skip the calls otherwise.
extern int g_parity_trace_armed;
extern int g_card_data_writes_armed;
void parity_trace_note_write(uint32_t physical_address, uint32_t width, uint32_t pc);
int card_data_writes_check(uint32_t physical_address, uint32_t value, uint32_t width);
extern uint32_t g_dma_initiator_pc;
