// The least behaviour of guest-machine modules that are not built yet, so that programs and tools can
// link the whole machine today. Each section goes away when its module lands; none of them records
// anything (tests that need to watch calls use their own fakes).
#include "stubs/pending.h"

#include "runtime/core/memory.h"

// Cycle timeline: the device generation the scheduled-event service raises.
uint32_t g_psx_device_gen = 0;

// Interrupt check: its per-frame dispatch count and the fields the interrupt timing section carries.
namespace {
PsxIrqTimingFields s_irq_timing_fields{};
}
void interrupts_reset_dispatch_count() {}
void interrupts_timing_fields_get(PsxIrqTimingFields* out) { *out = s_irq_timing_fields; }
void interrupts_timing_fields_set(const PsxIrqTimingFields* in) { s_irq_timing_fields = *in; }

// Guest cycle scale and idle skip.
void psx_guest_cycle_scale_snapshot(uint32_t out[3]) { out[0] = out[1] = out[2] = 0; }
void psx_guest_cycle_scale_restore(const uint32_t*) {}
void psx_idle_skip_resync_after_restore(uint64_t) {}
void psx_guest_cycle_scale_vblank() {}

// Store filters and the watched-word ring.
int memory_store_filter_drops(uint32_t, uint32_t) { return 0; }
void memory_watched_word_note(uint32_t, uint32_t) {}

// Mod GPU draw arena queries over the arena the bus already maps at physical 0x00800000, and the
// plug-ins' host-output scope (never open without plug-ins).
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if (length == 0 || p < 0x00800000u) return 0;
  const uint64_t off = p - 0x00800000u;
  return off + length <= mod_gpu_dma_memory_used ? 1 : 0;
}
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length) {
  if (!psx_mod_gpu_dma_memory_contains(address, length)) return nullptr;
  return mod_gpu_dma_memory + ((address & 0x1FFFFFFFu) - 0x00800000u);
}
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
  const uint32_t a = address & 0x00FFFFFCu;
  if (psx_mod_gpu_dma_memory_contains(a, 4)) return a;
  return a & g_psx_ram_mask & 0x7FFFFFu;
}
int psx_mod_host_output_scope() { return 0; }

// Render passes and precise geometry.
void render_pass_store(uint32_t, uint32_t, uint32_t) {}
int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
void pgxp_invalidate_word(uint32_t) {}

// Widescreen linked-list pre-pass and the faithful GPU runtime's DMA-write hook (never active).
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
void source_gpu_runtime_dma_write() {}
int gte_geometry_correction_enabled() { return 0; }
int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, int16_t*) { return 0; }
// Without the mod arena every key is the word address folded into 2 MiB of main RAM.
uint32_t psx_gpu_packet_key(uint32_t address) { return address & 0x1FFFFC; }
int pgxp_get_precise_vertex(uint32_t, uint32_t, int32_t, int32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int32_t, int32_t) { return 0; }
float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }
void pgxp_note_triangle(int) {}
void pgxp_note_rect_bypass(int) {}

// Diagnostics: the parity trace and the card-data write check are not armed in this build.
int g_parity_trace_armed = 0;
int g_card_data_writes_armed = 0;
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
int card_data_writes_check(uint32_t, uint32_t, uint32_t) { return 0; }
