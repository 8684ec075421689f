// The least behaviour of guest-machine modules that are not built yet, so that programs and tools can
// link the whole machine today. Each section goes away when its module lands; none of them records
// anything (tests that need to watch calls use their own fakes).
#include "stubs/pending.h"

// DMA controller.
uint32_t g_dma_initiator_pc = 0;
uint32_t dma_read(uint32_t) { return 0; }
void dma_write(uint32_t, uint32_t) {}
void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }

// Root counters.
uint32_t timers_read(uint32_t) { return 0; }
void timers_write(uint32_t, uint32_t) {}
void timers_advance(uint32_t) {}
uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }

// VBlank, raster and video timing.
uint32_t g_psx_vblank_cycles = 564480;
namespace {
int s_video_pal = 0;
}
void interrupts_advance_cycles(uint32_t) {}
uint32_t interrupts_cycles_to_vblank() { return 0xFFFFFFFFu; }
void interrupts_service_scheduled_events() {}
uint32_t interrupts_get_cycles_since_vblank() { return 0; }
void interrupts_raster_gp1(uint32_t) {}
int interrupts_raster_gpu_status(uint32_t*) { return 0; }
uint32_t interrupts_source_snapshot_bytes() { return 0; }
int interrupts_source_snapshot_read(const uint8_t*, uint32_t size, int) { return size == 0; }
void interrupts_source_snapshot_write(uint8_t*) {}
int psx_video_timing_set_pal(int pal) {
  int changed = (pal != 0) != s_video_pal;
  s_video_pal = pal != 0;
  g_psx_vblank_cycles = s_video_pal ? 677376 : 564480;
  return changed;
}
int psx_video_timing_is_pal() { return s_video_pal; }

// Guest cycle scale and idle skip.
void psx_guest_cycle_scale_snapshot(uint32_t out[3]) { out[0] = out[1] = out[2] = 0; }
void psx_guest_cycle_scale_restore(const uint32_t*) {}
void psx_idle_skip_resync_after_restore(uint64_t) {}

// Code-page tracking, kernel bless, store filters and the watched-word ring.
void dirty_ram_reset_for_boot() {}
void dirty_ram_irq_ambient_resync_after_restore() {}
void dirty_ram_note_kernel_store(uint32_t) {}
void dirty_ram_note_code_store(uint32_t, uint32_t, uint32_t) {}
void psx_kernel_bless_note_store(uint32_t) {}
void psx_kernel_bless_reset_for_boot() {}
int memory_store_filter_drops(uint32_t, uint32_t) { return 0; }
void memory_watched_word_note(uint32_t, uint32_t) {}

// Instruction cache.
void psx_icache_attach_ram(uint8_t*, uint32_t) {}
void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}

// Lockstep shadow and data-shard memoisation.
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_shadow_record_unreplayable() {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_dma_write(uint32_t, uint32_t) {}

// Render passes and precise geometry.
void render_pass_store(uint32_t, uint32_t, uint32_t) {}
int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
void pgxp_invalidate_word(uint32_t) {}

// Diagnostics: the parity trace and the card-data write check are not armed in this build.
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
int card_data_writes_check(uint32_t, uint32_t, uint32_t) { return 0; }
