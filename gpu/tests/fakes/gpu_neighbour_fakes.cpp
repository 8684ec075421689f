// Stand-ins for neighbour modules that do not exist yet: each answers what the owner's module
// answers in a machine where that feature is idle (no movie decoding, no netplay, no mods, no HD
// textures, no hardware renderer, the default video clock).
#include "gpu/tests/fakes/gpu_neighbour_fakes.h"

#include <cstring>

#include "diag/event_ring.h"
#include "diag/frame_diagnostics.h"
#include "gpu/gpu_observer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_sites.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"

// The one place where cases and fakes meet: a case sets the answers here and reads back the
// counts.
GpuStubState g_gpu_stub;

namespace {

// Reads the state on each call, so a case can switch netplay after the table is installed.
int stub_netplay() { return g_gpu_stub.netplay; }
// Starts from the idle table and replaces one entry, so the rest keep their idle answers. The
// tables below are built the same way.
const MachineSession kStubSession = [] {
  MachineSession t = machine_session_idle();
  t.netplay_active = stub_netplay;
  return t;
}();

// The plug-ins: their VBlanks and counters are counted.
void stub_mod_vblank() { ++g_gpu_stub.mod_vblanks; }
// The position in kNames is the slot in vr_counters, so "vr.projective.miss1" adds to slot 2.
// Other names are ignored.
void stub_mod_counter(const char* name, uint32_t amount) {
  static const char* const kNames[5] = {"vr.projective.packet", "vr.projective.miss0", "vr.projective.miss1",
                                        "vr.projective.miss2", "vr.projective.draw"};
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(name, kNames[i]) == 0) g_gpu_stub.vr_counters[i] += int(amount);
}
const GuestHooks kStubHooks = [] {
  GuestHooks t = guest_hooks_idle();
  t.on_vblank = stub_mod_vblank;
  t.counter_add = stub_mod_counter;
  return t;
}();

// VRAM events: uploads reaching the translator, overwritten rectangles and draws offered for dumping
// are counted; no plug-in arenas name a bank.
void stub_xlate_upload(int, int, int, int) { ++g_gpu_stub.xlate_uploads; }
int stub_hd_dump() { return g_gpu_stub.hd_dump; }
void stub_hd_invalidate(int, int, int, int) { ++g_gpu_stub.hd_invalidates; }
// Keeps the arguments of the latest draw only, flattened as page, the two CLUT coordinates and the
// four range values in the order given.
void stub_hd_observe(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4], uint32_t, int) {
  const int a[7] = {page, clut_x, clut_y, range[0], range[1], range[2], range[3]};
  for (int i = 0; i < 7; ++i) g_gpu_stub.hd_last[i] = a[i];
}
const GpuObserver kStubObserver = [] {
  GpuObserver t = gpu_observer_idle();
  t.vram_uploaded = stub_xlate_upload;
  t.hd_dump_enabled = stub_hd_dump;
  t.hd_invalidate = stub_hd_invalidate;
  t.hd_observe_draw = stub_hd_observe;
  return t;
}();

// The "opengl" renderer is whatever table a case sets; Vulkan is never available to these tests.
const GpuBackend* stub_opengl() { return g_gpu_stub.gl_table; }

}  // namespace

// Call it before each case: it clears the shared state and installs the tables again, which undoes
// whatever an earlier case installed in their place.
void gpu_stub_reset() {
  g_gpu_stub = GpuStubState{};
  machine_session_install(&kStubSession);
  guest_hooks_install(&kStubHooks);
  gpu_observer_install(&kStubObserver);
  gr_install_hardware(stub_opengl, nullptr);
  g_hd_textures_active = 0;
  // -1 means the setter has not been called, which a case can tell apart from a call that passed
  // 0.
  g_gpu_stub.pgxp_enabled = g_gpu_stub.pgxp_tracking = -1;
}

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
uint32_t i_stat = 0;
// The 33868800 Hz CPU clock divided by 60 gives 564480 cycles a frame.
uint32_t g_psx_vblank_cycles = 564480;

uint64_t psx_get_cycle_count() { return psx_cycle_count; }
void psx_cycles_horizon_drop() {}

void psx_irq_raise(int line, int) {
  i_stat |= 1u << (line & 31);
  if (line >= 0 && line < 11) ++g_gpu_stub.irq_raises[line];
}

int psx_get_in_exception() { return g_gpu_stub.in_exception; }
// Memory is whatever function a case supplies; without one, reads give 0 and half-word writes are
// dropped.
uint32_t psx_read_word(uint32_t address) { return g_gpu_stub.read_word ? g_gpu_stub.read_word(address) : 0; }
void psx_host_write_half(uint32_t address, uint32_t value) {
  if (g_gpu_stub.write_half) g_gpu_stub.write_half(address, value);
}
// Built on the word read so that one hook serves all widths, in little-endian order: a half at
// 1002h takes the word at 1000h shifted right by 16, and a byte at 1003h takes the same word
// shifted by 24.
uint32_t psx_read_half(uint32_t address) { return (psx_read_word(address & ~3u) >> (8 * (address & 2))) & 0xFFFF; }
uint32_t psx_read_byte(uint32_t address) { return (psx_read_word(address & ~3u) >> (8 * (address & 3))) & 0xFF; }
// A nonzero nclip_sign forces the result. With 0 the function reports no answer and leaves the
// caller's sign as it was.
int gte_nclip_native_wide_sign(int32_t, int32_t* sign, int) {
  if (g_gpu_stub.nclip_sign) *sign = g_gpu_stub.nclip_sign;
  return g_gpu_stub.nclip_sign != 0;
}
int gte_nclip_native_wide_previous_sign(int32_t value, int32_t* sign, int site) {
  return gte_nclip_native_wide_sign(value, sign, site);
}
int gte_nclip_zero_positive(int32_t, uint32_t) { return g_gpu_stub.nclip_sign > 0; }
uint32_t g_psx_ram_size = 0x200000;
uint32_t g_psx_render_pass_active = 0;
int psx_mod_gpu_dma_memory_contains(uint32_t, uint32_t) { return 0; }
struct PgxpProjectiveScope;
void pgxp_set_enabled(int on) { g_gpu_stub.pgxp_enabled = on; }
void pgxp_set_projection_tracking(int on) { g_gpu_stub.pgxp_tracking = on; }
// Reports that no scope was opened and leaves the caller's pointer unwritten, so the matching end
// has nothing to release.
int pgxp_projective_scope_begin(PgxpProjectiveScope**) { return 0; }
void pgxp_projective_scope_end(PgxpProjectiveScope**) {}
void event_ring_record_aux(int, int, uint32_t) {}  // the diagnostics rings: nothing recorded here
void gpu_timeline_note(int, uint32_t, uint32_t) {}

int psx_video_timing_set_pal(int pal) {
  // Reduced to 0 or 1 first, so passing 1 and then 2 does not count as a change of standard.
  const int p = pal != 0;
  const int changed = p != g_gpu_stub.pal;
  g_gpu_stub.pal = p;
  // The PAL figure is the same CPU clock divided by 50: 33868800 / 50 = 677376.
  g_psx_vblank_cycles = p ? 677376 : 564480;
  return changed;
}

int psx_video_timing_is_pal() { return g_gpu_stub.pal; }
uint32_t interrupts_get_cycles_since_vblank() { return g_gpu_stub.cycles_since_vblank; }
void interrupts_raster_gp1(uint32_t) {}
// Returns 0 without writing the status word, so the caller's value stands.
int interrupts_raster_gpu_status(uint32_t*) { return 0; }
uint32_t interrupts_source_snapshot_bytes() { return 0; }
// Pairs with the zero size above: an empty section is accepted and one with content is refused.
int interrupts_source_snapshot_read(const uint8_t*, uint32_t size, int) { return size == 0; }
void interrupts_source_snapshot_write(uint8_t*) {}

int mdec_recently_active(uint32_t) { return g_gpu_stub.mdec_active; }
void gpu_stub_set_hd(int active, int dump) {
  g_gpu_stub.hd_active = active, g_gpu_stub.hd_dump = dump;
  // The flag lives outside the stub state and has to be kept in step by hand; active 0 with dump 1
  // still sets it.
  g_hd_textures_active = active || dump;  // as the session keeps it: dumping is one way textures are active
}

// Compares addresses exactly, with no masking, so a case must register the same form of address
// that the code under test passes. The first match wins, and the pointer refers into g_gpu_stub.
static const GpuStubState::Precise* fake_precise(uint32_t address) {
  for (int i = 0; i < g_gpu_stub.precise_count; ++i)
    if (g_gpu_stub.precise[i].address == address) return &g_gpu_stub.precise[i];
  return nullptr;
}
int gte_geometry_correction_enabled() { return g_gpu_stub.geometry_correction; }
// The GTE's source table for frame generation (runtime/core/gte_precision.h).
void gte_fg_source_set(int) {}
int gte_fg_source_enabled() { return 0; }
int gte_fg_source_lookup(uint32_t, GteFgSource*) { return 0; }
int gte_precision_load_word(uint32_t address, uint32_t, int32_t* x16, int32_t* y16, int16_t* flags) {
  const GpuStubState::Precise* p = fake_precise(address);
  // On a miss the outputs are left unwritten, so they mean something only after a nonzero return.
  if (!p) return 0;
  *x16 = p->x16, *y16 = p->y16, *flags = (int16_t)p->z;
  return 1;
}
// Drops the segment bits and the two low bits, so 80012346h becomes 12344h, and addresses 2 MB
// apart share one key.
uint32_t psx_gpu_packet_key(uint32_t address) { return address & 0x1FFFFC; }
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) { return address & 0x1FFFFC; }
int pgxp_projection_tracking() { return g_gpu_stub.projection_tracking; }
int pgxp_load_projection(uint32_t address, uint32_t, float out[4]) {
  // With tracking off the table is not consulted, so registering projections has no effect until a
  // case turns projection_tracking on.
  if (!g_gpu_stub.projection_tracking) return 0;
  for (int i = 0; i < g_gpu_stub.projection_count; ++i)
    if (g_gpu_stub.projections[i].address == address) {
      for (int k = 0; k < 4; ++k) out[k] = g_gpu_stub.projections[i].p[k];
      return 1;
    }
  return 0;
}
int pgxp_get_precise_vertex(uint32_t address, uint32_t, int32_t, int32_t, int32_t* x16, int32_t* y16, uint16_t* z) {
  const GpuStubState::Precise* p = fake_precise(address);
  if (!p) return 0;
  *x16 = p->x16, *y16 = p->y16, *z = p->z;
  // A hit answers 2 here and in the probe below, which looks up the same table but hands back no
  // coordinates.
  return 2;
}
int pgxp_probe_precise_vertex(uint32_t address, uint32_t, int32_t, int32_t) { return fake_precise(address) ? 2 : 0; }
float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return g_gpu_stub.unclamped_depth; }
// The mask keeps the index within four slots, so an n of 5 is counted in slot 1.
void pgxp_note_triangle(int n) { ++g_gpu_stub.pgxp_triangles[n & 3]; }
void pgxp_note_triangle_detail(const PgxpTriangleRecord* record) {
  ++g_gpu_stub.triangle_details;
  // Copied by value, so a case can inspect the record after the caller's own has gone.
  g_gpu_stub.last_triangle = *record;
}
void pgxp_note_rect_bypass(int whole) { ++g_gpu_stub.rect_bypass[whole ? 1 : 0]; }

// The faithful timing runtime lives in the machine's group; the GPU's own tests run without it.
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
// Zero here, with the -2 from source_gpu_runtime_ready, is the runtime's off state, so callers
// take their ordinary path.
int g_source_gpu_runtime_running = 0;
int source_gpu_runtime_active() { return 0; }
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink) {}
void source_gpu_runtime_gp0(uint32_t) {}
void source_gpu_runtime_gp1(uint32_t) {}
uint32_t source_gpu_runtime_status_bits() { return 0; }
void source_gpu_runtime_read(uint32_t) {}
int source_gpu_runtime_ready() { return -2; }
// Either pointer may be null. Those given receive a zeroed state, and the command pointer is
// returned as it came, null included.
SourceGpuCommandState* source_gpu_runtime_copy(SourceGpuClockState* clock, SourceGpuCommandState* command) {
  if (clock) *clock = SourceGpuClockState{};
  if (command) *command = SourceGpuCommandState{};
  return command;
}
uint32_t source_gpu_runtime_snapshot_bytes() { return 0; }
int source_gpu_runtime_snapshot_read(const uint8_t*, uint32_t size, int) { return size == 0; }
void source_gpu_runtime_snapshot_write(uint8_t*) {}
// The same 4624 bytes as the real texture snapshot, so a state image built on it keeps its length.
// The write leaves the buffer as it was, and the read checks the size alone.
uint32_t sw_source_texture_snapshot_bytes() { return 4624; }
void sw_source_texture_snapshot_write(uint8_t*) {}
int sw_source_texture_snapshot_read(const uint8_t*, uint32_t size, int) { return size == 4624; }
