// What the GPU calls of other subsystems, declared once with the owners' names. The owners'
// modules provide the definitions; tests that run the GPU without them link recording fakes.
#pragma once
#include <cstdint>

#include "gpu/gpu_triangle_record.h"

// Guest machine core: timeline and interrupt lines.
extern uint64_t psx_cycle_count;        // committed guest cycles
extern uint64_t psx_next_service_cycle; // 0 = devices are asked again at the next opportunity
void psx_cycles_horizon_drop();          // a restore changed the GPU outside the catch-up
extern uint32_t i_stat;
uint64_t psx_get_cycle_count();
void psx_irq_raise(int line, int detail);
int psx_get_in_exception();
uint32_t psx_read_word(uint32_t address);
// A host write that code tracking sees as a guest store.
void psx_host_write_half(uint32_t address, uint32_t value);

// Guest machine core: video timing and the raster clock model.
extern uint32_t g_psx_vblank_cycles;  // guest cycles per frame
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_raster_gp1(uint32_t word);
int interrupts_raster_gpu_status(uint32_t* status);
uint32_t interrupts_source_snapshot_bytes();
int interrupts_source_snapshot_read(const uint8_t* buf, uint32_t size, int apply);
void interrupts_source_snapshot_write(uint8_t* buf);

// Movie decoder.
int mdec_recently_active(uint32_t frames);

// Mod runtime: the guest hook table. Texture banks, HD texture replacement and the text translator
// hear of VRAM through the GPU observer (gpu/gpu_observer.h).
#include "runtime/core/guest_hooks.h"

// Precise geometry: the GTE's per-word precision records and the PGXP vertex store. Addresses are
// guest addresses of vertex words; 0xFFFFFFFF means the word did not come from memory.
int gte_geometry_correction_enabled();
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, int16_t* flags);
uint32_t psx_gpu_packet_key(uint32_t address);
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* x16, int32_t* y16,
                            uint16_t* z);  // 2 memory shadow, 1 fallback, 0 none
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PgxpTriangleRecord* record);
void pgxp_note_rect_bypass(int whole);
