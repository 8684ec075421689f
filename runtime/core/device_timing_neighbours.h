// Operations of other modules that the video timing, the root counters and the DMA controller call,
// declared once with the owners' names; tests link their own recording fakes instead.
#pragma once

#include <cstdint>

// Serial port: progress sequence and whether a memory-card exchange is running.
uint32_t sio_get_seq();
int sio_card_protocol_active();

// CD-ROM controller: data FIFO reads for DMA channel 3 and the drive's debug record.
struct CdromDebugSnapshot {
  uint64_t trace_seq;
  uint8_t index, status, request, irq_enable, irq_flag, mode;
  uint8_t seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd, queued_valid, queued_count;
  int32_t disc_ready, param_count, response_read, response_count, fifo_pos, data_available, fifo_size;
  int32_t reading, read_min, read_sec, read_sect;
  uint8_t read_cmd, filter_file, filter_channel, muted;
  int32_t read_delay, irq_present_in, pending_active, pending_in, pending_armed, speed_divisor;
  uint32_t i_stat;
  int32_t last_lba, last_size, last_frame;
  uint8_t last_mode, last_have_raw;
  uint64_t reserved[2];  // always 0
  uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, consumer_waits, consumer_wait_cycles;
  uint8_t pending_dataready;
};
int cdrom_dma_ready();
uint32_t cdrom_dma_read();
uint32_t cdrom_dma_read_padded();
uint32_t cdrom_dma_sector_word_count();
void cdrom_debug_snapshot(CdromDebugSnapshot* out);
int cdrom_get_setloc_lba();

// Sound processor: control register, DMA channel 4 and the audio trace ring.
uint32_t spu_ctrl_read();
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
void audio_trace_event(int kind, uint32_t value, uint32_t extra);

// Cycle timeline: raised at every scheduled-event service.
extern uint32_t g_psx_device_gen;

// Interrupt check: the VBlank edge restarts its per-frame dispatch count; the interrupt timing
// snapshot section carries its cooldown, delay-slot record and deferred thread switch.
struct PsxIrqTimingFields {
  uint64_t cooldown_until;
  uint32_t slot_pc, jump_target, cause_bits;
  uint32_t defer_from, defer_target, defer_pending;
};
void interrupts_reset_dispatch_count();
void interrupts_timing_fields_get(PsxIrqTimingFields* out);
void interrupts_timing_fields_set(const PsxIrqTimingFields* in);

// Guest cycle scale: its per-VBlank gate evaluation.
void psx_guest_cycle_scale_vblank();

// Overlay capture of code arriving by DMA.
void overlay_capture_before_dma(uint32_t physical_address, uint32_t bytes);
void overlay_capture_on_dma(uint32_t physical_address, uint32_t bytes, const uint8_t* data);

// Mod GPU draw arena (guest 0x80800000) and the plug-ins' host-output scope.
int psx_mod_gpu_dma_memory_contains(uint32_t guest_address, uint32_t length);
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t guest_address, uint32_t length);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t dma_address);
#include "runtime/core/guest_hooks.h"

// Faithful GPU timing runtime: catches up before a DMA register write while it is active.
void source_gpu_runtime_dma_write();

// Widescreen engine: the linked-list pre-pass and its validation while the list is walked.
void gpu_ws_prepass_linked_list(uint32_t head);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t word_count);
