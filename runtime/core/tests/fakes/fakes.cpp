/*
 * Answers device, bus and timeline calls from one shared State that a test scripts beforehand and
 * inspects afterwards. Plain calls go through note, device reads through device_read, and the
 * timeline devices through the pair device_distance and device_advance, which both compare a
 * scripted queue with psx_cycle_count. A test calls reset() first and sets recording and its
 * scripted values after it, because reset replaces the whole State. The fired and steps vectors
 * fill even while recording is off.
 */
#include "runtime/core/tests/fakes/fakes.h"

#include "diag/event_ring.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/source_gpu_runtime.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "render/wide/pgxp.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_bios_registry.h"

#include <algorithm>
#include <iterator>

#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/render_pass_guard.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/store_filters.h"
#include "runtime/core/timers.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/precise_slice.h"

namespace fakes {

static State s_state;

State& state() { return s_state; }

namespace {
// A render pass's device-read guard, recorded and answered from the state.
int pass_device_read(uint32_t a, uint32_t w) {
  // Logged under the guard's field name, not this function's name, so tests must search for that
  // string.
  if (state().recording) state().log.push_back({"render_pass_mmio_read_allowed", a, w, 0});
  // The answer is the same for each address and width; it is 1 after a reset, so a test that wants
  // a refusal must set it to 0.
  return state().render_pass_read_allowed;
}
// Static storage matters: reset() passes this object's address to the installer, and the address
// stays valid for the whole run.
constexpr PsxRenderPassGuard kGuard = {sizeof(PsxRenderPassGuard), pass_device_read};
}  // namespace

void reset() {
  // Assigns into the same static object, so a State reference taken earlier stays valid, but
  // references to elements inside its log or queues do not.
  state() = State{};
  psx_render_pass_guard_install(&kGuard);
}

// Returns copies in call order with duplicates kept: a log of A, B, A filtered by A gives two
// entries. Later calls or a reset do not change the returned vector.
std::vector<Call> calls(const std::vector<std::string>& names) {
  std::vector<Call> out;
  for (const Call& c : state().log)
    if (names.empty() || std::find(names.begin(), names.end(), c.name) != names.end()) out.push_back(c);
  return out;
}

}  // namespace fakes

using fakes::state;

// Arguments a function does not pass are logged as 0, so an expected Call must leave those fields
// at 0 to compare equal.
static void note(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  if (state().recording) state().log.push_back({name, a, b, c});
}

// The devices share one read_value, so only the logged name and address tell which of them was
// read. The value is returned whether or not the call was logged.
static uint32_t device_read(const char* name, uint32_t address) {
  note(name, address);
  return state().read_value;
}

// Distance from the counter to the device's first scripted event. With the counter at 1000, an
// event at 1300 gives 300, and one at 1000 or 900 gives 0, meaning due now.
static uint32_t device_distance(int d) {
  auto& q = state().events[d];
  // An empty queue has no front element to read, and 0 would mean an event is due, so the no-event
  // constant is returned.
  if (q.empty()) return kPsxNoEvent;
  // The comparison comes before the subtraction because both values are unsigned; an overdue event
  // would otherwise wrap to a huge distance.
  return q.front() > psx_cycle_count ? static_cast<uint32_t>(q.front() - psx_cycle_count) : 0u;
}

// Retires the events that the counter has reached. The test is against psx_cycle_count and not n,
// so an event inside a step fires only if the counter has already been moved over that step.
static void device_advance(int d, uint32_t n, bool takes_n) {
  if (takes_n) state().steps[d].push_back(n);
  auto& q = state().events[d];
  // Only the front is examined, which is why the queue must be ascending: in {1200, 900} the 900
  // waits behind the 1200.
  while (!q.empty() && q.front() <= psx_cycle_count) {
    // Stores the counter, not the scripted cycle, so a late advance shows up: at 1000, events 900
    // and 1000 both record 1000, and 1200 stays queued.
    state().fired[d].push_back(psx_cycle_count);
    q.pop_front();
  }
}

// These two globals live outside State, so reset() does not restore them; a test that changes them
// must put them back.
uint32_t g_dma_initiator_pc = 0;
int32_t g_dma_cur_ch = -1;

uint32_t sio_read(uint32_t a) { return device_read("sio_read", a); }
void sio_write(uint32_t a, uint32_t v) { note("sio_write", a, v); }
// Only logged: it neither adds a step nor retires events, which sio_advance does.
void sio_tick(uint32_t z) { note("sio_tick", z); }
void sio_advance(uint32_t n) { device_advance(fakes::kSio, n, true); }
// The argument is ignored, here and in the CD-ROM and timer versions; the distance depends on the
// script and the counter alone.
uint32_t sio_cycles_to_irq(uint32_t) { return device_distance(fakes::kSio); }
int sio_access_counts_irq() { return 0; }
int sio_stat_load_repeats() { return 0; }
void sio_card_handoff_on_imask(uint32_t o, uint32_t n) { note("sio_card_handoff_on_imask", o, n); }
int g_sio_timing_active = 0;

uint32_t cdrom_read(uint32_t a) { return device_read("cdrom_read", a); }
void cdrom_write(uint32_t a, uint32_t v, uint32_t w) { note("cdrom_write", a, v, w); }
void cdrom_advance(uint32_t n) { device_advance(fakes::kCdrom, n, true); }
uint32_t cdrom_cycles_to_irq(uint32_t) { return device_distance(fakes::kCdrom); }
int cdrom_access_repeats(uint32_t, int, uint32_t) { return 0; }
int cdrom_index_repeats() { return -1; }
int cdrom_counts_only_before(uint64_t) { return 0; }  // every step is recorded
// Feeds the same queue and steps vector as cdrom_advance, so a test sees one step sequence
// whichever of the two was called.
void cdrom_advance_counting(uint32_t n) { device_advance(fakes::kCdrom, n, true); }

// The GPU reads take no address, so 0 is logged for it.
uint32_t gpu_read_gpuread() { return device_read("gpu_read_gpuread", 0); }
uint32_t gpu_read_gpustat() { return device_read("gpu_read_gpustat", 0); }
void gpu_set_gp0_source(uint32_t a) { note("gpu_set_gp0_source", a); }
void gpu_write_gp0(uint32_t w) { note("gpu_write_gp0", w); }
void gpu_write_gp1(uint32_t w) { note("gpu_write_gp1", w); }
// Takes no amount, so the 0 is never stored and this device's steps vector stays empty; the same
// holds for the GPU model and the SPU samples.
void gpu_queue_service() { device_advance(fakes::kGpuQueue, 0, false); }
uint32_t gpu_queue_cycles_to_event() { return device_distance(fakes::kGpuQueue); }
int gpu_timing_steps_idle() { return 0; }
int source_gpu_runtime_active() { return state().source_gpu_active; }
void source_gpu_runtime_advance() { device_advance(fakes::kGpuModel, 0, false); }
uint32_t source_gpu_runtime_cycles_to_service() { return device_distance(fakes::kGpuModel); }

uint32_t mdec_read(uint32_t a) { return device_read("mdec_read", a); }
void mdec_write(uint32_t a, uint32_t v) { note("mdec_write", a, v); }
uint32_t spu_read(uint32_t a) { return device_read("spu_read", a); }
void spu_write(uint32_t a, uint32_t v) { note("spu_write", a, v); }

uint32_t dma_read(uint32_t a) { return device_read("dma_read", a); }
void dma_write(uint32_t a, uint32_t v) { note("dma_write", a, v); }
void dma_write_masked(uint32_t a, uint32_t v, uint32_t m) { note("dma_write_masked", a, v, m); }
void dma_advance(uint32_t n) { device_advance(fakes::kDma, n, true); }
uint32_t dma_cycles_to_internal_event() { return device_distance(fakes::kDma); }
int dma_steps_idle() { return 0; }

uint32_t timers_read(uint32_t a) { return device_read("timers_read", a); }
void timers_write(uint32_t a, uint32_t v) { note("timers_write", a, v); }
void timers_advance(uint32_t n) { device_advance(fakes::kTimers, n, true); }
uint32_t timers_cycles_to_irq(uint32_t) { return device_distance(fakes::kTimers); }

void interrupts_advance_cycles(uint32_t n) { device_advance(fakes::kVblank, n, true); }
uint32_t interrupts_cycles_to_vblank() { return device_distance(fakes::kVblank); }
// Logs the low 32 bits of the counter, which shows when the service ran. It does not touch an
// event queue.
void interrupts_service_scheduled_events() { note("interrupts_service_scheduled_events", uint32_t(psx_cycle_count)); }
void psx_spu_sample_event_service() { device_advance(fakes::kSpuSamples, 0, false); }
uint32_t psx_spu_sample_event_cycles_to_next() { return device_distance(fakes::kSpuSamples); }

void psx_guest_cycle_scale_snapshot(uint32_t out[3]) { std::copy_n(state().scale, 3, out); }
// Stores the three words as well as logging them, so a later snapshot returns what was restored.
void psx_guest_cycle_scale_restore(const uint32_t in[3]) {
  std::copy_n(in, 3, state().scale);
  note("psx_guest_cycle_scale_restore", in[0], in[1], in[2]);
}
// Only the low 32 bits are logged: cycle 0x100000005 appears as 5.
void psx_idle_skip_resync_after_restore(uint64_t cycle) { note("psx_idle_skip_resync_after_restore", uint32_t(cycle)); }
void dirty_ram_irq_ambient_resync_after_restore() { note("dirty_ram_irq_ambient_resync_after_restore"); }

// Every page counts as code here, so the bus hands every RAM store to the recording tracker.
uint32_t g_dirty_ram_code_store_pages[64];
uint32_t g_dirty_ram_code_store_pages_gen = 1;
// The initialiser runs for its side effect, setting all 64 words before the tests start. reset()
// does not repeat it, so a test that clears bits must set them again.
static const bool s_every_page_code = [] {
  std::fill(std::begin(g_dirty_ram_code_store_pages), std::end(g_dirty_ram_code_store_pages), ~0u);
  return true;
}();

void dirty_ram_reset_for_boot() { note("dirty_ram_reset_for_boot"); }
void dirty_ram_note_kernel_store(uint32_t p) { note("dirty_ram_note_kernel_store", p); }
void dirty_ram_note_code_store(uint32_t p, uint32_t w, uint32_t v) { note("dirty_ram_note_code_store", p, w, v); }
void psx_kernel_bless_note_store(uint32_t p) { note("psx_kernel_bless_note_store", p); }
void psx_kernel_bless_reset_for_boot() { note("psx_kernel_bless_reset_for_boot"); }
// Logged before the answer is given, so a store reported as dropped still appears in the log.
int memory_store_filter_drops(uint32_t p, uint32_t v) {
  note("memory_store_filter_drops", p, v);
  return state().filter_drops;
}
void memory_watched_word_note(uint32_t p, uint32_t v) { note("memory_watched_word_note", p, v); }

// Only the size is logged; the RAM pointer is neither kept nor read.
void psx_icache_attach_ram(uint8_t*, uint32_t bytes) { note("psx_icache_attach_ram", bytes); }
void psx_icache_isc_store(uint32_t cc, uint32_t a, uint32_t v) { note("psx_icache_isc_store", cc, a, v); }

void ls_write_hook(uint32_t a, uint32_t w, uint32_t v) { note("ls_write_hook", a, w, v); }
// The value passed in is logged but not returned. The answer is ls_read_value, which is 0 after a
// reset, so a test that checks the loaded value must set it.
uint32_t ls_read_hook(uint32_t a, uint32_t w, uint32_t v) {
  note("ls_read_hook", a, w, v);
  return state().ls_read_value;
}
void ls_shadow_record_unreplayable() { note("ls_shadow_record_unreplayable"); }
void ds_note_write(uint32_t a, uint32_t w) { note("ds_note_write", a, w); }
void ds_note_read(uint32_t a, uint32_t w) { note("ds_note_read", a, w); }
void ds_note_dma_write(uint32_t a, uint32_t w) { note("ds_note_dma_write", a, w); }

// The logged fields follow each function's own parameter order: here b is the value and c the
// width, while ls_write_hook has them the other way round.
void render_pass_store(uint32_t a, uint32_t v, uint32_t w) { note("render_pass_store", a, v, w); }

void pgxp_invalidate_word(uint32_t p) { note("pgxp_invalidate_word", p); }
// Armed, so the store-order tests see both calls.
int g_parity_trace_armed = 1;
// Like the parity flag, this is not part of State, so reset() does not arm it again.
int g_card_data_writes_armed = 1;
void parity_trace_note_write(uint32_t p, uint32_t w, uint32_t pc) { note("parity_trace_note_write", p, w, pc); }
int card_data_writes_check(uint32_t p, uint32_t v, uint32_t w) {
  note("card_data_writes_check", p, v, w);
  return 0;
}
// The device trace is never armed in these tests.
void device_trace_note(int, int) {}

// No high-level BIOS hook in these tests.
void psx_bios_hle_configure(int, int) {}
