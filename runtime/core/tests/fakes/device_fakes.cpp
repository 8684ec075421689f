/*
 * Takes the place of the GPU, MDEC, CD-ROM, SPU and serial port at link time, so calls from the
 * core modules land here. The fakes share one State: tests set its fields to script a device's
 * answers, such as ready flags, queue space and waiting CD words, and read back what was sent to
 * it. Devices with nothing to script answer with constants, for instance 0xFFFFFFFF as the
 * distance to an event, so they impose no deadline. Records and scripts persist until reset() is
 * called.
 */
#include "runtime/core/tests/fakes/device_fakes.h"

#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

namespace devfakes {
// The single record behind all the fakes. state() hands out a reference to it, so a test's change
// takes effect at the very next device call.
static State s_state;
State& state() { return s_state; }
// Assigning a fresh State restores the scripted defaults, such as queue space of 1, as well as
// emptying the records. Iterators into its containers do not survive this.
void reset() { s_state = State{}; }
}  // namespace devfakes

using devfakes::state;

// GPU ports, queue, display and VBlank.
uint32_t gpu_read_gpuread() { return state().gpuread++; }
uint32_t gpu_read_gpustat() { return 0; }
void gpu_set_gp0_source(uint32_t a) { state().last_gp0_source = a; }
// Pairs the word with the latest source address, so the source must be set first. Without a new
// one the previous address is recorded again, or 0xFFFFFFFF after a reset.
void gpu_write_gp0(uint32_t w) { state().gp0.push_back({state().last_gp0_source, w}); }
void gpu_write_gp1(uint32_t) {}
void gpu_queue_service() {}
int gpu_timing_steps_idle() { return 1; }
void gpu_vblank_clear_deferred_present() {}  // the interrupt resync's call; no present is ever deferred here
// Only a full queue has an event to wait for: with queue_space 0 and queue_distance 1000, the DMA
// learns that space may appear in 1000 cycles.
uint32_t gpu_queue_cycles_to_event() { return state().queue_space ? 0xFFFFFFFFu : state().queue_distance; }
int gpu_queue_has_space() { return state().queue_space; }
int gpu_dma_source_ll_ready() { return state().ll_ready; }
uint32_t gpu_dma_vram_upload_words() { return state().vram_upload_words; }
void gpu_set_gp0_linked_list_node(uint32_t a, uint32_t n) { state().ll_nodes.emplace_back(a, n); }
void gpu_ws_begin_linked_list() { ++state().ws_begin; }
void gpu_ws_end_linked_list() { ++state().ws_end; }
void gpu_ws_restore_linked_list_rank(uint32_t rank) { state().ws_rank = rank; }
void gpu_ws_prepass_linked_list(uint32_t a) { state().ws_prepass.push_back(a); }
void gpu_ws_validate_linked_list_header(uint32_t a, uint32_t h) { state().ws_headers.emplace_back(a, h); }
void gpu_ws_validate_linked_list_node(uint32_t a, uint32_t n) { state().ws_node_checks.emplace_back(a, n); }
// Stores the counter at the moment of the tick, so tests can check when a VBlank was serviced and
// not just that it was.
void gpu_vblank_tick() { state().vblank_cycles.push_back(psx_cycle_count); }
int gpu_video_standard_is_pal() { return state().pal; }
int gpu_display_is_interlaced() { return state().interlaced; }
int source_gpu_runtime_active() { return 0; }
void source_gpu_runtime_advance() {}
uint32_t source_gpu_runtime_cycles_to_event() { return 0xFFFFFFFFu; }
uint32_t source_gpu_runtime_cycles_to_service() { return 0xFFFFFFFFu; }
void source_gpu_runtime_dma_write() {}
uint32_t source_gpu_runtime_cycles_to_slice_deadline() { return 0xFFFFFFFFu; }
int source_gpu_runtime_latch_bltz(uint32_t, int taken) { return taken != 0; }

// MDEC.
uint32_t mdec_read(uint32_t) { return 0; }
void mdec_write(uint32_t, uint32_t) {}
int mdec_dma_write_ready() { return state().mdec_in_ready; }
void mdec_dma_write_word(uint32_t w) { state().mdec_in.push_back(w); }
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
  // Accepts the whole batch, so the returned count never tells the caller that words are left
  // over.
  for (uint32_t i = 0; i < count; ++i) state().mdec_in.push_back(words[i]);
  return count;
}
int mdec_dma_read_ready() { return state().mdec_out_ready; }
// Successive values make word order visible in RAM: the first read after a reset gives 0x1000 and
// the 32nd gives 0x101F.
uint32_t mdec_dma_read_word() { return state().mdec_out_next++; }
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end() {}
// The DMA snapshot grows by its source tail while this is nonzero, so tests set it before asking
// for a size.
int mdec_source_active() { return state().mdec_source; }
void mdec_source_advance(uint32_t) {}
// Draws from the same sequence as mdec_dma_read_word. The offset pointer may be null and otherwise
// receives 0.
uint32_t mdec_source_dma_read(int32_t* offset) {
  if (offset) *offset = 0;
  return state().mdec_out_next++;
}

// Serial port.
uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_tick(uint32_t) {}
void sio_advance(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
int sio_access_counts_irq() { return 0; }
int sio_stat_load_repeats() { return 0; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
int g_sio_timing_active = 0;
uint32_t sio_get_seq() { return state().sio_seq; }
int sio_card_protocol_active() { return state().card_active; }

// CD-ROM controller.
uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t, uint32_t) {}
// Keeps the cycles and the number of calls apart: 6200 cycles taken singly add 6200 steps, while
// one long span adds a single step.
void cdrom_advance(uint32_t n) {
  state().cd_stepped += n;
  ++state().cd_steps;
}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
int cdrom_access_repeats(uint32_t, int, uint32_t) { return 0; }
int cdrom_index_repeats() { return -1; }
int cdrom_counts_only_before(uint64_t) { return 1; }  // keeps no state: every advance only counts
// Counted separately from full steps, so a test can tell which of the two ways the timeline used.
void cdrom_advance_counting(uint32_t n) { state().cd_counted += n; }
// Ready for as long as the test's queued words last; the DMA drains the queue one word per read.
int cdrom_dma_ready() { return !state().cd_fifo.empty(); }
uint32_t cdrom_dma_read() {
  // Calling front() on an empty deque is undefined, so a read past the queued data yields 0
  // instead.
  if (state().cd_fifo.empty()) return 0;
  const uint32_t w = state().cd_fifo.front();
  state().cd_fifo.pop_front();
  return w;
}
uint32_t cdrom_dma_read_padded() { return cdrom_dma_read(); }
uint32_t cdrom_dma_sector_word_count() { return state().sector_words; }
void cdrom_debug_snapshot(CdromDebugSnapshot* out) { *out = CdromDebugSnapshot{}; }
int cdrom_get_setloc_lba() { return state().setloc_lba; }
int cdrom_load_in_progress() { return 0; }

// Sound processor.
uint32_t spu_read(uint32_t) { return 0; }
void spu_write(uint32_t, uint32_t) {}
uint32_t spu_ctrl_read() { return state().spu_ctrl; }
void spu_dma_write(uint32_t w) { state().spu_in.push_back(w); }
// A rising sequence like the MDEC's, but from 0x5000, so words from the two devices are easy to
// tell apart.
uint32_t spu_dma_read() { return state().spu_out_next++; }
void audio_trace_event(int, uint32_t, uint32_t) {}

// The mod runtime in these binaries asks whether an online session runs: none does.
int psx_netplay_active() { return 0; }

// The widescreen engine as the GTE and the shard loader's callback table see it: off.
int gpu_ws_present_native_43() { return 0; }
int gpu_render_projective_enabled() { return 0; }
void psx_ws_note_gte_project(uint32_t) {}
uint32_t ws_gte_count = 0;
int64_t ws_gte_fast_frame = -1;  // never a frame, so the note is always called
void gpu_ws_note_gte_sxy(int, int) {}
int gpu_ws_gte_sxy_wanted() { return 0; }
int g_ws_gte_questions = 0;
int32_t psx_ws_x_margin() { return 0; }

// Render passes, which the mods' dispatchers ask whether a local view is being drawn: none.
int psx_mod_local_view_scope() { return 0; }

// The GPU's texture-correction switch, which the precision session throws.
void gpu_texture_correction_set(int) {}
