// Rewind history: settings, frame bookkeeping, capture and restore at the safe point.
#include "state/psx_rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/osd_port.h"
#include "common/psx_env.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "media/mdec.h"
#include "mods/mod_services.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/boot_state.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind_internal.h"
#include "state/rbe_snap_ring.h"
#include "state/savestate.h"
#include "state/savestate_host.h"
#include "state/savestate_slots.h"
#include "textures/gpu_hd_textures.h"

// Records raw machine states at intervals and puts the machine back to a chosen one. Once
// psx_rewind_configure has allocated the buffers, psx_rewind_note_frame counts frames and marks a
// capture as due, and psx_rewind_poll carries out that capture, or a queued restore first. s_ring
// holds the states, while g_rewind.ticks and g_rewind.thumbs list the same entries oldest first,
// tied to the ring by frame number, so additions and removals must touch all three. The browser
// shares g_rewind to move the selection.
RewindHistory g_rewind = {-1, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 1};

namespace {

constexpr int kIntervals[] = {1, 4, 8, 12, 15};
constexpr int kDepths[] = {50, 100, 150, 200};
constexpr uint32_t kThumbPixels = uint32_t(kThumbWidth) * kThumbHeight;

int s_enabled_pref = -1, s_interval_pref = -1, s_depth_pref = -1;
uint32_t s_interval = 15, s_fmv_interval = 4, s_depth = 50;
bool s_env_rewind_set = false;
RbeSnapRing* s_ring = nullptr;
uint32_t* s_thumb_block = nullptr;
uint64_t s_hd_bytes = 0;
uint32_t s_frame = 0;
int64_t s_last_capture_frame = -1;
int s_capture_due = 0;
uint32_t s_bios = 0, s_entry = 0;
void (*s_resume)(uint32_t pc) = psx_scheduler_resume_at;

// Picks the table value nearest to v: in the interval table 10 is 2 away from both 8 and 12 and
// gives 8. The tables must stay in ascending order for this.
template <size_t N>
int snap_to(const int (&table)[N], int v) {
  int best = table[0];
  for (int t : table) {
    const int d = std::abs(v - t), bd = std::abs(v - best);
    if (d < bd) best = t;  // ties keep the smaller, which comes first
  }
  return best;
}

bool history_wanted() { return g_rewind.enabled == 1; }

// The effective interval: the movie cadence while a 24-bit picture shows or the MDEC was busy.
uint32_t effective_interval() {
  // Taking the smaller value keeps a movie from slowing captures: with a movie interval of 4, a
  // setting of 15 becomes 4 but a setting of 1 stays 1.
  if (gpu_display_is_depth24() || mdec_recently_active(8)) return s_interval < s_fmv_interval ? s_interval : s_fmv_interval;
  return s_interval;
}

// Checked both when a frame is counted and when it is captured. While this is false the frame
// counter stands still, so time spent in the open browser does not count towards the interval.
bool capture_possible() {
  return history_wanted() && g_rewind.configured && !psx_rewind_is_open() && !psx_netplay_active() &&
         !g_rewind.title_blocked;
}

void render_thumb(uint32_t* pixels) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled) {
    std::memset(pixels, 0, kThumbPixels * 4);
    return;
  }
  savestate_render_thumb(pixels);
}

// Removes one entry from the ring and both lists and closes the gap; index must be within 0 to
// count - 1. The selection is left alone, so callers have to correct g_rewind.sel.
void drop_entry(int index) {
  RewindThumb* t = g_rewind.thumbs;
  rbe_snap_ring_drop_tick(s_ring, g_rewind.ticks[index]);
  std::free(t[index].hd_blob);
  s_hd_bytes -= t[index].hd_len;
  uint32_t* pixels = t[index].pixels;  // the pixel block rotates to the end
  for (int i = index; i + 1 < g_rewind.count; ++i) {
    g_rewind.ticks[i] = g_rewind.ticks[i + 1];
    t[i] = t[i + 1];
  }
  --g_rewind.count;
  // The vacated last slot gets the dropped entry's pixel block, so no two slots share one. Its
  // blob must become null, because free_history frees the blobs of all slots and the old pointer
  // was either moved down or already freed.
  t[g_rewind.count] = RewindThumb{0, pixels, nullptr, 0};
  g_rewind.ticks[g_rewind.count] = 0;
}

void drop_oldest() {
  if (g_rewind.count <= 0) return;
  drop_entry(0);
  if (g_rewind.sel > 0) --g_rewind.sel;
}

void free_history() {
  rbe_snap_ring_destroy(s_ring);
  s_ring = nullptr;
  if (g_rewind.thumbs)
    for (uint32_t i = 0; i < g_rewind.depth; ++i) std::free(g_rewind.thumbs[i].hd_blob);
  std::free(g_rewind.thumbs);
  std::free(g_rewind.ticks);
  std::free(s_thumb_block);
  g_rewind.thumbs = nullptr;
  g_rewind.ticks = nullptr;
  s_thumb_block = nullptr;
  g_rewind.depth = 0;
  g_rewind.count = 0;
  g_rewind.sel = 0;
  s_hd_bytes = 0;
}

// Stores the present state under the current frame number. The early returns leave s_capture_due
// as it was, so a capture refused here is tried again at the next poll.
void capture(CPUState* cpu, uint32_t hint) {
  if (!cpu || !s_capture_due || !capture_possible() || !psx_mod_snapshot_ready()) return;
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  if (pc == 0 || !psx_irq_resume_context_snapshot_safe_at(pc, nullptr)) return;
  CPUState copy = *cpu;
  copy.pc = pc;
  // Saved before the list is touched, so a failure leaves the list as it was.
  if (!psx_capture_ring_save(s_ring, s_frame, &copy, s_bios, s_entry)) return;
  void* blob_bytes = nullptr;
  size_t blob_size = 0;
  if (!gpu_hd_textures_residency_save(&blob_bytes, &blob_size) || !blob_bytes) blob_size = 0;
  auto* blob = static_cast<uint8_t*>(blob_bytes);
  const uint64_t blob_len = blob_size;
  int at = -1;
  for (int i = 0; i < g_rewind.count; ++i)
    if (g_rewind.ticks[i] == s_frame) at = i;
  // A new frame number takes a slot at the end, after the oldest entry has made room if the list
  // is full. A listed one reuses its slot, so its old blob is freed and taken off the total first.
  if (at < 0) {
    if (g_rewind.count >= int(g_rewind.depth)) drop_oldest();
    at = g_rewind.count++;
    g_rewind.sel = at;
  } else {
    std::free(g_rewind.thumbs[at].hd_blob);
    s_hd_bytes -= g_rewind.thumbs[at].hd_len;
  }
  RewindThumb& t = g_rewind.thumbs[at];
  g_rewind.ticks[at] = s_frame;
  t.tick = s_frame;
  render_thumb(t.pixels);
  t.hd_blob = blob;
  t.hd_len = blob_len;
  // The first loop below may empty the list when one blob alone exceeds the cap; the second stops
  // at one entry, so the newest state survives the ring budget.
  s_hd_bytes += blob_len;
  while (s_hd_bytes > kRewindHdCapBytes && g_rewind.count > 0) drop_oldest();
  // Every entry keeps a full raw state: hold the ring's bytes under a fixed budget as well.
  while (rbe_snap_ring_bytes_held(s_ring) > kRewindSnapBudgetBytes && g_rewind.count > 1) drop_oldest();
  g_rewind.panel_dirty = 1;
  s_capture_due = 0;
  s_last_capture_frame = s_frame;
}

// Copies the present state for rollback, loads the queued snapshot, then cuts the newer history
// and brings counters, timing and textures into line with the loaded state.
void restore(CPUState* cpu, uint32_t hint) {
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  // At an unsafe point the request stays pending and the next poll tries again.
  if (!psx_irq_resume_context_snapshot_safe_at(pc, nullptr)) return;
  const uint32_t tick = g_rewind.load_tick;
  // From here on the request counts as used, so a failure below is not retried at every poll.
  g_rewind.load_pending = 0;
  psx_rewind_browser_close();
  if (!cpu || !s_ring) return;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "tessivane: rewind load needs HLE scheduler\n");
    return;
  }
  uint64_t size = 0;
  // The bytes belong to the ring, so nothing may be dropped from it until the load is done. On
  // null the machine is still untouched.
  const uint8_t* snap = rbe_snap_ring_peek(s_ring, tick, &size);
  if (!snap) return;
  uint8_t* rollback = nullptr;
  uint64_t rollback_len = 0;
  if (!boot_state_save_buffer_raw(cpu, s_bios, s_entry, &rollback, &rollback_len)) return;
  void* hd_rollback = nullptr;
  size_t hd_rollback_len = 0;
  if (!gpu_hd_textures_residency_save(&hd_rollback, &hd_rollback_len)) hd_rollback_len = 0;
  if (!boot_state_load_buffer_checked(snap, size, s_bios, s_entry, cpu, savestate_resume_pc_ok)) {
    boot_state_restore_rollback(rollback, rollback_len, s_bios, s_entry, cpu);
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    if (hd_rollback && hd_rollback_len) gpu_hd_textures_residency_load(hd_rollback, hd_rollback_len);
    std::free(rollback);
    std::free(hd_rollback);
    return;
  }
  std::free(rollback);
  std::free(hd_rollback);
  // Newer snapshots lie in a future that will now be played anew. The restored one stays and can
  // be loaded again. Going from the newest down means no entries have to be shifted.
  rbe_snap_ring_drop_after(s_ring, tick);
  for (int i = g_rewind.count - 1; i >= 0; --i)
    if (g_rewind.ticks[i] > tick) drop_entry(i);
  if (g_rewind.sel >= g_rewind.count) g_rewind.sel = g_rewind.count > 0 ? g_rewind.count - 1 : 0;
  // Counting goes on from the restored frame: after loading frame 300 with an interval of 15, the
  // next capture is due at 315.
  s_frame = tick;
  s_last_capture_frame = tick;
  s_capture_due = 0;
  g_rewind.panel_dirty = 1;
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  savestate_host_loaded();
  for (int i = 0; i < g_rewind.count; ++i)
    if (g_rewind.ticks[i] == tick && g_rewind.thumbs[i].hd_blob)
      gpu_hd_textures_residency_load(g_rewind.thumbs[i].hd_blob, g_rewind.thumbs[i].hd_len);
  osd_push("Rewind loaded", 1200);
  // Comes last, because execution goes on from the loaded pc and needs the counters and textures
  // in order.
  s_resume(cpu->pc);
}

}  // namespace

int psx_rewind_snap_interval(int frames) { return snap_to(kIntervals, frames); }
int psx_rewind_snap_depth(int count) { return snap_to(kDepths, count); }

// Does its work once: a negative g_rewind.enabled marks the settings as unread, and the assignment
// below ends that.
void psx_rewind_read_settings() {
  if (g_rewind.enabled >= 0) return;
  const char* on = psx_env_get("PSX_REWIND");
  // An empty variable counts as not set. Otherwise the first character decides: '0' is off,
  // anything else is on.
  s_env_rewind_set = on && *on;
  g_rewind.enabled = s_env_rewind_set ? (on[0] != '0') : (s_enabled_pref == 1);
  if (s_interval_pref > 0) s_interval = uint32_t(s_interval_pref);
  if (const char* v = psx_env_get("PSX_REWIND_INTERVAL")) {
    long n = std::strtol(v, nullptr, 10);
    // Zero, which strtol also gives for text without a number, becomes 1. Negative or large values
    // become 60 before snapping, so 200 ends as 15.
    if (n == 0) n = 1;
    if (n < 0 || n > 60) n = 60;
    s_interval = uint32_t(psx_rewind_snap_interval(int(n)));
  }
  if (const char* v = psx_env_get("PSX_REWIND_FMV_INTERVAL")) {
    long n = std::strtol(v, nullptr, 10);
    if (n == 0) n = 1;
    if (n < 0 || n > 16) n = 16;
    s_fmv_interval = uint32_t(n);
  }
  if (s_depth_pref > 0) s_depth = uint32_t(s_depth_pref);
  if (const char* v = psx_env_get("PSX_REWIND_DEPTH")) {
    long n = std::strtol(v, nullptr, 10);
    if (n < 0 || n > 200) n = 200;
    if (n < 4) n = 4;
    s_depth = uint32_t(psx_rewind_snap_depth(int(n)));
  }
}

void psx_rewind_set_enabled(int on) {
  s_enabled_pref = on ? 1 : 0;
  if (g_rewind.enabled >= 0 && !s_env_rewind_set) g_rewind.enabled = s_enabled_pref;
}
void psx_rewind_set_interval(int frames) {
  s_interval_pref = psx_rewind_snap_interval(frames);
  if (g_rewind.enabled >= 0) s_interval = uint32_t(s_interval_pref);
}
void psx_rewind_set_depth(int count) {
  s_depth_pref = psx_rewind_snap_depth(count);
  if (g_rewind.enabled >= 0) s_depth = uint32_t(s_depth_pref);
}

int psx_rewind_configure(uint32_t bios, uint32_t entry) {
  psx_rewind_read_settings();
  if (!history_wanted()) return 0;
  free_history();
  s_bios = bios;
  s_entry = entry;
  s_ring = rbe_snap_ring_create(s_depth);
  g_rewind.ticks = static_cast<uint32_t*>(std::calloc(s_depth, sizeof(uint32_t)));
  g_rewind.thumbs = static_cast<RewindThumb*>(std::calloc(s_depth, sizeof(RewindThumb)));
  s_thumb_block = static_cast<uint32_t*>(std::calloc(size_t(s_depth) * kThumbPixels, sizeof(uint32_t)));
  // Set before the check below, so that free_history walks the right number of slots after a
  // partial failure; calloc has left their blobs null.
  g_rewind.depth = s_depth;
  if (!s_ring || !g_rewind.ticks || !g_rewind.thumbs || !s_thumb_block) {
    free_history();
    g_rewind.configured = 0;
    g_rewind.enabled = 0;
    std::fprintf(stderr, "tessivane: rewind alloc failed \xE2\x80\x94 disabled\n");
    return 0;
  }
  for (uint32_t i = 0; i < s_depth; ++i) g_rewind.thumbs[i].pixels = s_thumb_block + size_t(i) * kThumbPixels;
  s_frame = 0;
  s_last_capture_frame = -1;
  s_capture_due = 0;
  g_rewind.load_pending = 0;
  g_rewind.panel_dirty = 1;
  g_rewind.configured = 1;
  std::printf("tessivane: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) \xE2\x80\x94 F8 / View / L3\n", s_interval,
              s_fmv_interval, s_depth, double(s_interval) * s_depth / 60.0);
  std::fflush(stdout);
  return 1;
}

void psx_rewind_shutdown() {
  free_history();
  g_rewind.configured = 0;
  g_rewind.load_pending = 0;
  s_capture_due = 0;
  s_last_capture_frame = -1;
  s_frame = 0;
  psx_rewind_browser_reset();
}

// Empties the history but keeps the buffers and the frame count, and cancels a queued restore.
int psx_rewind_discard_history() {
  if (!g_rewind.configured) return 0;
  const int dropped = g_rewind.count;
  while (g_rewind.count > 0) drop_entry(g_rewind.count - 1);
  rbe_snap_ring_clear(s_ring);
  g_rewind.load_pending = 0;
  g_rewind.sel = 0;
  s_last_capture_frame = -1;
  g_rewind.panel_dirty = 1;
  return dropped;
}

void psx_rewind_note_frame() {
  psx_rewind_read_settings();
  if (!capture_possible()) return;
  ++s_frame;
  if (s_last_capture_frame < 0 || int64_t(s_frame) - s_last_capture_frame >= int64_t(effective_interval()))
    s_capture_due = 1;
}

void psx_rewind_poll(CPUState* cpu, uint32_t hint) {
  psx_rewind_read_settings();
  if (g_rewind.load_pending) return restore(cpu, hint);
  capture(cpu, hint);
}

void psx_rewind_set_title_blocked(int blocked) {
  g_rewind.title_blocked = blocked ? 1 : 0;
  if (blocked) {
    s_capture_due = 0;
    psx_rewind_browser_close();
  }
}
int psx_rewind_title_blocked() { return g_rewind.title_blocked; }

int psx_rewind_enabled() {
  psx_rewind_read_settings();
  return history_wanted() ? 1 : 0;
}
int psx_rewind_snap_count() { return g_rewind.count; }
uint64_t psx_rewind_hd_residency_bytes() { return s_hd_bytes; }
uint64_t psx_rewind_snap_bytes() { return rbe_snap_ring_bytes_held(s_ring); }
uint32_t psx_rewind_interval() { return s_interval; }
uint32_t psx_rewind_fmv_interval() { return s_fmv_interval; }
// This is the setting, which can differ from g_rewind.depth, the size of the live buffers, until
// the next configure.
uint32_t psx_rewind_depth() { return s_depth; }
uint32_t psx_rewind_frame() { return s_frame; }
int psx_rewind_selected() { return g_rewind.sel; }
uint32_t psx_rewind_tick_at(int index) { return index >= 0 && index < g_rewind.count ? g_rewind.ticks[index] : 0; }

// The tick is not checked here; restore gives up if the ring does not hold it. A second request
// before the poll replaces the first.
int psx_rewind_request_restore(uint32_t tick) {
  if (!g_rewind.configured) return 0;
  g_rewind.load_pending = 1;
  g_rewind.load_tick = tick;
  return 1;
}
int psx_rewind_restore_pending() { return g_rewind.load_pending; }
const uint8_t* psx_rewind_snapshot(uint32_t tick, uint64_t* size) { return rbe_snap_ring_peek(s_ring, tick, size); }

void psx_rewind_set_resume(void (*fn)(uint32_t pc)) { s_resume = fn ? fn : psx_scheduler_resume_at; }

void psx_rewind_reset() {
  psx_rewind_shutdown();
  g_rewind.enabled = -1;
  g_rewind.title_blocked = 0;
  s_enabled_pref = s_interval_pref = s_depth_pref = -1;
  s_interval = 15;
  s_fmv_interval = 4;
  s_depth = 50;
  s_env_rewind_set = false;
}
