/*
 * Collects what the GPU does for debugging and lets a render pass be rolled back. For transfers, a
 * begin call opens a record and remembers its slot, word calls add to that slot until it is
 * closed, and the getters read records back by index. The shaded-quad capture is armed first and
 * disarmed by reading it. The checkpoint works in pairs: a save copies registers and per-frame
 * statistics aside, and one restore puts them back and uses the copy up. All of it lives in plain
 * globals without locks.
 */
#include "gpu/gpu_debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "diag/diag_services.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// ---- Counters ----

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  const GpuCore& s = g_gpu;
  if (nop) *nop = s.gp0_nop_count;
  if (fill) *fill = s.gp0_fill_count;
  if (draw) *draw = s.gp0_draw_count;
  if (env) *env = s.gp0_env_count;
  if (copy) *copy = s.gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t opcode) { return g_gpu.gp0_opcode_count[opcode & 0xFF]; }
int gpu_gp0_command_word_count(uint32_t opcode) { return gp0_command_word_count(opcode & 0xFF); }

void gpu_get_draw_area(GpuDrawArea* out) {
  const GpuCore& s = g_gpu;
  *out = GpuDrawArea{s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom, s.draw_offset_x,
                     s.draw_offset_y};
}

GpuWsCensusEntry* g_ws_census_ring = nullptr;
// Counts entries ever recorded and does not wrap with the ring; the dump takes it modulo the ring
// size to find a slot.
uint64_t ws_census_seq = 0;
// Off until a reader can exist: machine set-up for a debug server asked for at start, or the
// server's start (a drawing command recorded with nobody to dump it is pure cost).
int ws_census_on = 0;

namespace {

// The words field counts the whole transfer while data keeps just its first four words, so words
// may be larger than 4. Stack entries that could not be read stay zero.
struct UploadRecord {
  uint16_t x, y, w, h;
  uint32_t data[4];
  uint32_t words;
  uint32_t func, sp, ra, s1, s2, a0, a1;
  uint64_t frame;
  uint32_t stack[10];
};

struct DownloadRecord {
  uint16_t x, y, w, h;
  uint32_t func, sp, s1;
  uint32_t data[4];
  uint32_t words;
  uint64_t frame;
};

UploadRecord a0_history[128];
uint32_t a0_history_count = 0;
// Slot of the open record, or -1 when none is open and incoming words are to be ignored.
int a0_capture_slot = -1;

// The size must stay a power of two and agree with the 0xFF masks that turn the running count into
// a slot.
DownloadRecord c0_history_fwd[256];
uint64_t c0_history_count_fwd = 0;
int c0_capture_slot_fwd = -1;

int sq_cap_armed = 0;
uint32_t sq_cap_count = 0;
GpuShadedQuadRecord sq_cap_buf[32];

// The render passes' checkpoint: the register block and the per-frame statistics beside it.
uint8_t s_pass_regs[512];
// Also serves as the flag that a checkpoint exists: 0 makes a restore do nothing.
uint32_t s_pass_regs_len = 0;
int32_t s_pass_poll_count = 0, s_pass_doff_min = 0, s_pass_doff_max = 0, s_pass_doff_cnt = 0;
GpuSplitTrace s_pass_split_this{};

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull, kFnvPrime = 0x100000001B3ull;

// Indices are MIPS register numbers: 4 and 5 are a0 and a1, 17 and 18 are s1 and s2, 29 is sp, 31
// is ra. Without a CPU the result is 0.
uint32_t reg(const CPUState* cpu, int r) { return cpu ? cpu->gpr[r] : 0; }

// Index i of the download ring, oldest kept first; -1 when out of range.
int c0_slot(int index) {
  if (index < 0) return -1;
  if (c0_history_count_fwd < 256) return (uint64_t)index < c0_history_count_fwd ? index : -1;
  // Once the ring has wrapped, the oldest record sits in the slot to be written next. After 300
  // downloads, index 0 gives 300 & 255 = 44, the oldest, and index 255 gives 555 & 255 = 43, the
  // newest.
  return index < 256 ? (int)((index + c0_history_count_fwd) & 0xFF) : -1;
}

}  // namespace

uint32_t gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

// ---- Histories --------------------------------------------------------------------------------

void gpu_history_upload_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  // Closed before the capacity test, so that the words of an upload arriving at a full table are
  // not added to an earlier record.
  a0_capture_slot = -1;
  if (a0_history_count >= 128) return;
  UploadRecord& r = a0_history[a0_history_count];
  r = UploadRecord{};
  r.x = x, r.y = y, r.w = w, r.h = h;
  const CPUState* cpu = debug_cpu_ptr;
  r.func = g_debug_current_func_addr;
  r.sp = reg(cpu, 29), r.ra = reg(cpu, 31), r.s1 = reg(cpu, 17), r.s2 = reg(cpu, 18), r.a0 = reg(cpu, 4),
  r.a1 = reg(cpu, 5);
  r.frame = s_frame_count;
  if (cpu) {
    // Drops the segment bits and aligns the address, so the loop can compare it with the end of
    // the 2 MB of RAM. With sp at 0x801FFFF0 this gives 0x1FFFF0, and four words are read before
    // the bound stops the loop.
    const uint32_t sp = cpu->gpr[29] & 0x1FFFFFFCu;
    for (uint32_t i = 0; i < 10 && sp + 4 * i + 4 <= 0x200000u; ++i) r.stack[i] = psx_read_word(cpu->gpr[29] + 4 * i);
  }
  // The count rises when the transfer begins, so the getters can already see a record whose words
  // are still arriving.
  a0_capture_slot = (int)a0_history_count++;
}

void gpu_history_upload_word(uint32_t word) {
  if (a0_capture_slot < 0) return;
  UploadRecord& r = a0_history[a0_capture_slot];
  if (r.words < 4) r.data[r.words] = word;
  ++r.words;
}

void gpu_history_upload_end() { a0_capture_slot = -1; }

void gpu_history_download_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  const int slot = (int)(c0_history_count_fwd & 0xFF);
  DownloadRecord& r = c0_history_fwd[slot];
  r = DownloadRecord{};
  r.x = x, r.y = y, r.w = w, r.h = h;
  r.func = g_debug_current_func_addr;
  r.sp = reg(debug_cpu_ptr, 29);
  r.s1 = reg(debug_cpu_ptr, 17);
  r.frame = s_frame_count;
  // A new download takes over the open slot even if the previous one has not reported its end.
  ++c0_history_count_fwd;
  c0_capture_slot_fwd = slot;
}

void gpu_history_download_word(uint32_t word, int transfer_ended) {
  if (c0_capture_slot_fwd < 0) return;
  DownloadRecord& r = c0_history_fwd[c0_capture_slot_fwd];
  if (r.words < 4) r.data[r.words] = word;
  ++r.words;
  // Downloads have no separate end call; the last word closes the record, after it has been
  // counted.
  if (transfer_ended) c0_capture_slot_fwd = -1;
}

uint32_t gpu_get_a0_count() { return a0_history_count; }

int gpu_get_a0_history(int index, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* words) {
  if (index < 0 || (uint32_t)index >= a0_history_count) return 0;
  const UploadRecord& r = a0_history[index];
  *x = r.x, *y = r.y, *w = r.w, *h = r.h, *word0 = r.data[0], *word1 = r.data[1], *words = r.words;
  return 1;
}

int gpu_get_a0_extra(int index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stack[10]) {
  if (index < 0 || (uint32_t)index >= a0_history_count) return 0;
  const UploadRecord& r = a0_history[index];
  *func = r.func, *sp = r.sp, *ra = r.ra, *s1 = r.s1;
  // Copies 40 bytes, so the caller's array must have room for all ten words.
  std::memcpy(stack, r.stack, sizeof r.stack);
  return 1;
}

int gpu_get_a0_src(int index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint64_t* frame) {
  if (index < 0 || (uint32_t)index >= a0_history_count) return 0;
  const UploadRecord& r = a0_history[index];
  *s2 = r.s2, *a0 = r.a0, *a1 = r.a1, *frame = r.frame;
  return 1;
}

uint64_t gpu_get_c0_total() { return c0_history_count_fwd; }
uint32_t gpu_get_c0_count() { return (uint32_t)(c0_history_count_fwd < 256 ? c0_history_count_fwd : 256); }

int gpu_get_c0_history(int index, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* words) {
  const int slot = c0_slot(index);
  if (slot < 0) return 0;
  const DownloadRecord& r = c0_history_fwd[slot];
  *x = r.x, *y = r.y, *w = r.w, *h = r.h, *func = r.func, *sp = r.sp, *s1 = r.s1;
  *word0 = r.data[0], *word1 = r.data[1], *words = r.words;
  return 1;
}

// An index out of range gives 0, which is also what a record made in frame 0 gives; check the
// index against gpu_get_c0_count to tell them apart.
uint64_t gpu_get_c0_frame(int index) {
  const int slot = c0_slot(index);
  return slot < 0 ? 0 : c0_history_fwd[slot].frame;
}

// ---- Shaded-quad capture ----------------------------------------------------------------------

void gpu_arm_shaded_quad_capture() {
  sq_cap_armed = 1;
  sq_cap_count = 0;
}

// Reading disarms the capture, so the buffer stays still while the caller walks it. The pointer
// leads to static storage that is filled again after the next arming.
uint32_t gpu_get_shaded_quad_capture(const GpuShadedQuadRecord** records) {
  sq_cap_armed = 0;
  if (records) *records = sq_cap_buf;
  return sq_cap_count;
}

void gpu_shaded_quad_capture_note(const int32_t x[4], const int32_t y[4], const uint32_t colour[4]) {
  // The first 32 quads after arming are kept and later ones are dropped.
  if (!sq_cap_armed || sq_cap_count >= 32) return;
  GpuShadedQuadRecord& r = sq_cap_buf[sq_cap_count++];
  for (int i = 0; i < 4; ++i) r.x[i] = x[i], r.y[i] = y[i], r.colour[i] = colour[i] & 0xFFFFFF;
}

// ---- Widescreen census ------------------------------------------------------------------------

void gpu_ws_census_set(int on) { ws_census_on = on != 0; }
uint64_t gpu_ws_census_seq() { return ws_census_seq; }

// Both frame limits are inclusive. The result is the number of data rows, 0 when there is no ring
// or nothing matches, and 0xFFFFFFFF when the path is missing or the write fails.
uint32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path) {
  if (!g_ws_census_ring) return 0;
  if (!path) return 0xFFFFFFFFu;
  std::string text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
  const uint64_t kept = ws_census_seq < kGpuWsCensusEntries ? ws_census_seq : kGpuWsCensusEntries;
  uint32_t lines = 0;
  // The widest row the field types allow is 80 characters, so the buffer does not cut one short.
  char line[160];
  // Walks from the oldest kept entry to the newest. With a sequence of 0x200005, q starts at 5 and
  // ends at 0x200004, which is slot 4.
  for (uint64_t q = ws_census_seq - kept; q < ws_census_seq; ++q) {
    const GpuWsCensusEntry& e = g_ws_census_ring[q % kGpuWsCensusEntries];
    if (e.frame < first_frame || e.frame > last_frame) continue;
    std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", e.frame, e.src_addr, e.cam_x,
                  e.cam_y, e.x, e.y, e.xmin, e.xmax, e.base_x, e.opcode, e.tagged);
    text += line;
    ++lines;
  }
  // Published whole or not at all: a reader never sees half a dump.
  if (!psx::atomic_write_file(path, text.data(), text.size())) return 0xFFFFFFFFu;
  return lines;
}

// ---- GP0 history ring: none in this build -----------------------------------------------------

void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_dump_frame(uint64_t, const char*) { return 0; }
uint32_t gpu_gp0_ring_max_words() { return 12; }
void gpu_gp0_ring_frame_span(uint64_t* first, uint64_t* last) {
  if (first) *first = 0;
  if (last) *last = 0;
}

// ---- Render-pass checkpoint -------------------------------------------------------------------

int gpu_pass_checkpoint_save() {
  const uint32_t len = gpu_snapshot_bytes();
  if (len > sizeof s_pass_regs) return 0;
  std::memset(s_pass_regs, 0, sizeof s_pass_regs);
  if (!gpu_snapshot_write_regs(s_pass_regs, sizeof s_pass_regs)) return 0;
  // Set only after the registers were written, because a nonzero length is what lets a restore go
  // ahead.
  s_pass_regs_len = len;
  const GpuCore& s = g_gpu;
  s_pass_poll_count = s.gpustat_poll_count;
  s_pass_doff_min = g_doff_min_this;
  s_pass_doff_max = g_doff_max_this;
  s_pass_doff_cnt = g_doff_cnt_this;
  s_pass_split_this = s.split_trace_this;
  ws_pass_scene_save();
  ws_auto_ui_pass_save();
  return 1;
}

void gpu_pass_checkpoint_restore() {
  if (s_pass_regs_len == 0) return;
  gpu_snapshot_restore_regs(s_pass_regs);
  GpuCore& s = g_gpu;
  s.gpustat_poll_count = s_pass_poll_count;
  g_doff_min_this = s_pass_doff_min;
  g_doff_max_this = s_pass_doff_max;
  g_doff_cnt_this = s_pass_doff_cnt;
  s.split_trace_this = s_pass_split_this;
  gpu_pass_scene_transfer();
  ws_auto_ui_pass_restore();
  if (gpu_ws_mode() != 0) ws_nw_sync_target();
  // Uses the checkpoint up: a second restore does nothing until another save succeeds.
  s_pass_regs_len = 0;
}

uint64_t gpu_pass_state_hash() {
  const uint32_t len = gpu_snapshot_bytes();
  uint8_t buf[512];
  // Zeroed first: bytes the register block does not fill hash alike in every run.
  std::memset(buf, 0, sizeof buf);
  // A result of 0 means the registers could not be captured, so two zeros do not show that two
  // states are equal.
  if (len > sizeof buf || !gpu_snapshot_write_regs(buf, sizeof buf)) return 0;
  uint64_t h = kFnvBasis;
  for (uint32_t i = 0; i < len; ++i) h = (h ^ buf[i]) * kFnvPrime;
  // The poll count is mixed in as one unsigned 32-bit value, so a negative count is not
  // sign-extended into the upper half.
  h = (h ^ (uint64_t)(uint32_t)g_gpu.gpustat_poll_count) * kFnvPrime;
  return h;
}
