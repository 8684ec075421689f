// GPU state, set-up, the GP0 port with its word assembly, the timed command queue and its cost
// model, GPUSTAT and GPUREAD.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_cost.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_sw_source.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/source_gpu_runtime.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// Takes GP0 words one at a time, assembles them into commands and answers status and data reads,
// all over this one shared state. gpu_write_gp0 either hands a word straight to
// gpu_write_gp0_body, delays it in the timed queue, or passes it to the source runtime, whose
// commands come back through gpu_source_dispatch. In gp0_state, 0 awaits a command, 1 collects its
// words, 2 takes upload pixels, and 3 and 4 take flat and shaded polylines. The DMA queries judge
// readiness from that state and the queue's credit. gpu_init must run first, since it picks the
// route and installs the sink.
GpuCore g_gpu;
uint16_t g_gpu_vram[1024 * 512];
uint64_t g_pollhack_vblank_count = 0;

// Moves bit 10 into the sign position and back, ignoring higher bits: 0x7FF becomes -1 and 0x400
// becomes -1024.
static int32_t sext11(uint32_t v) { return (int32_t)(v << 21) >> 21; }

// Red is in the low byte, and each channel keeps its top five bits: 0xFF8040 gives 8, 16 and 31,
// packed as 0x7E08. Bit 15 stays clear.
uint16_t gpu_color15(uint32_t rgb) {
  return (uint16_t)(((rgb >> 3) & 0x1F) | (((rgb >> 11) & 0x1F) << 5) | (((rgb >> 19) & 0x1F) << 10));
}

uint16_t* gpu_get_vram() { return g_gpu_vram; }
uint16_t* gpu_get_vram_ptr() { return g_gpu_vram; }
size_t gpu_get_vram_bytes() { return sizeof(g_gpu_vram); }
uint16_t gpu_vram_peek(int x, int y) {
  // The unsigned casts turn negative coordinates into huge ones, so one comparison per axis
  // rejects both ends. Coordinates do not wrap here, unlike in the transfer paths.
  if (static_cast<unsigned>(x) >= 1024u || static_cast<unsigned>(y) >= 512u) return 0;
  return gr_vram_read(x, y);
}
void gpu_set_draw_timing(int on) { g_gpu.gpu_draw_timing_on = on != 0; }
int gpu_draw_timing() { return g_gpu.gpu_draw_timing_on; }

void gpu_queue_timing_reset() {
  GpuCore& s = g_gpu;
  s.gpu_draw_credit = 0;
  s.gpu_walk_quad_pending = 0;
  s.gpu_dma_resume_at = s.gpu_draw_cycle = psx_get_cycle_count();
  memset(&s.gpu_queue, 0, sizeof s.gpu_queue);
  s.gpu_walk_quad_floor = s.gpu_queue_quad_second = 0;
  // The memset has zeroed the clock, so it must be set to the present; otherwise the next
  // gpu_queue_grant would give credit for all the time since cycle 0.
  if (!source_gpu_runtime_active()) s.gpu_queue.clock = psx_get_cycle_count();
}

static int gpu_timing_model_config(const char* v) {
  if (!strcmp(v, "source-2.2.2-vram-upload")) return 1;
  if (!strcmp(v, "source-2.2.2-bounded-linked-list")) return 2;
  if (!strcmp(v, "source-2.2.2-bounded-quad")) return 3;
  return 0;
}

// An unset or empty PSX_GPU_DMA_MODEL leaves the timed queue off. A set one must name a known
// model, and PSX_INPUT_ROUTE_FILE must be present too, or start-up halts.
void gpu_init() {
  GpuCore& s = g_gpu;
  const char* model = psx_env_get("PSX_GPU_DMA_MODEL");
  if (!model || !*model) {
    s.source_gpu_queue_enabled = 0;
    s.source_gpu_config = 0;
  } else {
    s.source_gpu_queue_enabled = 1;
    s.source_gpu_config = gpu_timing_model_config(model);
    if (s.source_gpu_config == 0 || !psx_env_present("PSX_INPUT_ROUTE_FILE"))
      psx_fatal_halt("invalid source GPU configuration");
  }
  gpu_queue_timing_reset();
  s.source_ll_polyline_vertices = s.source_ll_incomplete_terminator = 0;
  s.texture_disable_allowed = 0;
  source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
  gr_source_texture_control(0, 0);
  gpu_reset_state(1);
  // gpu_reset_state clears video_mode and sets the timing to match, so the power-on mode has to be
  // put back after it.
  s.video_mode = s.s_power_on_video_mode;
  psx_video_timing_set_pal(s.video_mode);
}

void gpu_reset_state(int clear_vram) {
  GpuCore& s = g_gpu;
  // VRAM in static storage is zero until something draws: the first power-on need not fault it all in.
  static bool s_vram_written = false;
  if (clear_vram) {
    if (s_vram_written) {
      sw_wide_source_unknown();
      memset(g_gpu_vram, 0, sizeof g_gpu_vram);
    }
    s_vram_written = true;
    gpu_vram_dirty_mark_all();
  }
  gr_init(g_gpu_vram);
  gpu_ws_reset_detection(0);
  gpu_queue_timing_reset();
  s.gp0_state = s.gp0_words_collected = s.gp0_words_needed = 0;
  s.gp0_next_source_addr = s.gp0_cmd_source_addr = -1;
  memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
  s.polyline_has_prev = s.polyline_semi_trans = 0;
  s.polyline_color = s.polyline_prev_c = 0;
  s.polyline_prev_x = s.polyline_prev_y = 0;
  s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = s.vram_write_col = s.vram_write_row = 0;
  s.vram_write_remaining = 0;
  s.vram_read_active = 0;
  s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = s.vram_read_col = s.vram_read_row = 0;
  s.source_ll_polyline_vertices = s.source_ll_incomplete_terminator = 0;
  s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = s.dither_enabled = 0;
  gr_set_dither(0);
  s.draw_to_display = s.set_mask_bit = s.check_mask_bit = s.interlace_field = s.reverse_flag = 0;
  s.texture_disable = s.rect_flip = 0;
  s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
  s.draw_offset_x = s.draw_offset_y = 0;
  s.texture_window_value = 0;
  s.hres2 = s.hres1 = s.vres = s.video_mode = 0;
  psx_video_timing_set_pal(0);
  s.display_depth = s.vertical_interlace = 0;
  // A reset leaves the display switched off, with a horizontal range 2,560 units long (512 to
  // 3072) and 240 rows (16 to 256).
  s.display_disabled = 1;
  s.irq1_flag = s.dma_direction = s.lcf = s.display_area_x = s.display_area_y = 0;
  s.h_display_x1 = 512;
  s.h_display_x2 = 3072;
  s.v_display_y1 = 16;
  s.v_display_y2 = 256;
  s.gpuread_latch = s.gpuread_data_last = 0;
  s.gpustat_poll_count = 0;
  // The back-end's drawing state follows: its init keeps what it had been given.
  gr_set_draw_area(0, 0, 0, 0);
  gr_set_draw_offset(0, 0);
  gr_set_mask_bits(0, 0);
  gr_set_texture_window(0);
  gr_set_semi_transparency(0, 0);
  gpu_display_reset();
}

// The mode is both applied now and remembered, because gpu_init resets the live value and reloads
// it from s_power_on_video_mode.
void gpu_set_power_on_video_mode(int pal) {
  g_gpu.s_power_on_video_mode = pal != 0;
  g_gpu.video_mode = pal != 0;
  psx_video_timing_set_pal(pal != 0);
}

void gpu_set_gp0_source(uint32_t guest_address) { g_gpu.gp0_next_source_addr = (int32_t)guest_address; }

// ---- Linked-list rank -------------------------------------------------------------------------

void gpu_ws_begin_linked_list() { g_gpu.gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list() { g_gpu.gp0_ot_rank = 0xFFFF; }
void gpu_ws_restore_linked_list_rank(uint32_t rank) { g_gpu.gp0_ot_rank = (uint16_t)rank; }
uint16_t gpu_gp0_ot_rank() { return g_gpu.gp0_ot_rank; }

// Only empty nodes advance the rank. It starts at 0xFFFF, so the first empty node wraps it to 0,
// and a node with words shares the rank of the last empty node before it: empty, 9 words, empty
// gives 0, 0, 1.
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count) {
  if (word_count == 0) g_gpu.gp0_ot_rank = (uint16_t)(g_gpu.gp0_ot_rank + 1);
}

// ---- Word assembly ----------------------------------------------------------------------------

static void gpu_parse_vertex(uint32_t w, int32_t* x, int32_t* y) {
  *x = sext11(w) + g_gpu.draw_offset_x;
  *y = sext11(w >> 16) + g_gpu.draw_offset_y;
}

// Only the top four bits of each half are compared, so 0x50005000 and 0x55555555 both end a
// polyline.
static bool gpu_polyline_terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }

// Writes the low half first, then the high half, wrapping at 1024 columns and 512 rows. A pixel
// protected by the mask check is not written but still advances the position.
static void gpu_cpu_to_vram_word(uint32_t word) {
  GpuCore& s = g_gpu;
  gpu_history_upload_word(word);
  for (int half = 0; half < 2; ++half) {
    uint16_t pixel = (uint16_t)(half ? word >> 16 : word);
    int x = (s.vram_write_x + s.vram_write_col) & 0x3FF;
    int y = (s.vram_write_y + s.vram_write_row) & 0x1FF;
    if (!(s.check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
      g_gpu_vram[y * 1024 + x] = s.set_mask_bit ? (uint16_t)(pixel | 0x8000) : pixel;
      gpu_vram_dirty_mark_row((unsigned)y);
    }
    if (++s.vram_write_col >= s.vram_write_w) {
      s.vram_write_col = 0;
      if (++s.vram_write_row >= s.vram_write_h) {
        gp0_commit_cpu_to_vram();
        // Returning here drops the padding half of an odd transfer and avoids a second commit
        // below. For a 3 by 1 upload, the second word stores its low half, completes the row and
        // never looks at its high half.
        return;
      }
    }
  }
  if (--s.vram_write_remaining <= 0) gp0_commit_cpu_to_vram();
}

// One more word of a command being collected; the command runs once it is whole.
static inline __attribute__((always_inline)) void gpu_collect_word(GpuCore& s, uint32_t word) {
  s.gp0_cmd_buf[s.gp0_words_collected++] = word;
  if (s.gp0_words_collected < s.gp0_words_needed) return;
  // The state is cleared before the command runs because execution may set a new one, such as 2
  // for an upload; clearing it afterwards would lose that.
  s.gp0_state = 0;
  gp0_execute_command();
}

// A command of count words (2 or more) whose first word this is: the rest are collected.
static inline __attribute__((always_inline)) void gpu_begin_command(GpuCore& s, uint32_t word, int count) {
  s.gp0_cmd_buf[0] = word;
  // The address is taken at the first word, so the command keeps the place of its head while
  // gp0_next_source_addr moves on with later words.
  s.gp0_cmd_source_addr = s.gp0_next_source_addr;
  s.gp0_words_needed = count;
  s.gp0_words_collected = 1;
  s.gp0_state = 1;
}

// Inlined into the port entry, which runs once per GP0 word.
static inline __attribute__((always_inline)) void gpu_write_gp0_body(uint32_t word) {
  GpuCore& s = g_gpu;
  ++s.gp0_write_count;
  // Most words are the rest of a command being collected.
  if (s.gp0_state == 1) return gpu_collect_word(s, word);
  switch (s.gp0_state) {
    case 0: {
      uint32_t op = word >> 24;
      const int count = g_gp0_word_counts[op];
      if (count == 0) psx_fatal_haltf("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
      // A negative count marks a polyline, whose length is unknown until its terminator. It skips
      // the command buffer: the header colour is kept in the state and bit 28 picks the shaded
      // form.
      if (count < 0) {
        s.polyline_has_prev = 0;
        s.polyline_semi_trans = (word >> 25) & 1;
        s.polyline_color = s.polyline_prev_c = gpu_color15(word);
        gr_set_semi_transparency(s.polyline_semi_trans, s.semi_transparency);
        ++s.gp0_draw_count;
        ++s.gp0_opcode_count[op];
        s.gp0_state = (word >> 28) & 1 ? 4 : 3;
        return;
      }
      if (count > 1) return gpu_begin_command(s, word, count);
      s.gp0_cmd_buf[0] = word;
      s.gp0_cmd_source_addr = s.gp0_next_source_addr;
      s.gp0_words_needed = s.gp0_words_collected = 1;
      gp0_execute_command();
      return;
    }
    case 2:
      gpu_cpu_to_vram_word(word);
      return;
    case 3: {
      // The terminator is recognised only after two vertices; before that, a word with the same
      // pattern is taken as a coordinate. polyline_has_prev stops counting at 2 for this reason.
      if (s.polyline_has_prev >= 2 && gpu_polyline_terminator(word)) {
        s.gp0_state = 0;
        return;
      }
      int32_t x, y;
      gpu_parse_vertex(word, &x, &y);
      // A segment spanning 1024 or more columns, or 512 or more rows, is not drawn, but its end
      // still becomes the start of the next one.
      if (s.polyline_has_prev >= 1 && std::abs(x - s.polyline_prev_x) < 1024 && std::abs(y - s.polyline_prev_y) < 512)
        gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
      s.polyline_prev_x = x;
      s.polyline_prev_y = y;
      if (s.polyline_has_prev < 2) ++s.polyline_has_prev;
      return;
    }
    case 4:
      // Here polyline_has_prev is a phase, not a count: 0 expects the first vertex, 1 a colour, 2
      // a vertex that completes a segment, 3 a colour or the terminator. After the header the
      // phases run 0, 1, 2, 3, 2, 3 and so on, so a terminator counts only straight after a
      // completed segment.
      switch (s.polyline_has_prev) {
        case 0:
          gpu_parse_vertex(word, &s.polyline_prev_x, &s.polyline_prev_y);
          s.polyline_prev_c = s.polyline_color;
          s.polyline_has_prev = 1;
          return;
        case 2: {
          int32_t x, y;
          gpu_parse_vertex(word, &x, &y);
          if (std::abs(x - s.polyline_prev_x) < 1024 && std::abs(y - s.polyline_prev_y) < 512)
            gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y, s.polyline_color);
          s.polyline_prev_x = x;
          s.polyline_prev_y = y;
          s.polyline_prev_c = s.polyline_color;
          s.polyline_has_prev = 3;
          return;
        }
        default:
          if (s.polyline_has_prev == 3 && gpu_polyline_terminator(word)) {
            s.gp0_state = 0;
            return;
          }
          s.polyline_color = gpu_color15(word);
          s.polyline_has_prev = 2;
          return;
      }
  }
}

// ---- Cost model -------------------------------------------------------------------------------

static GpuCostContext gpu_cost_context() {
  const GpuCore& s = g_gpu;
  // Rows are skipped only in interlaced mode with vres set and drawing to the displayed field off.
  // The field's parity is passed next to the flag.
  const bool skip = s.vertical_interlace && s.vres && !s.draw_to_display && s.interlace_field >= 0;
  return GpuCostContext{s.draw_area_left, s.draw_area_top,     s.draw_area_right, s.draw_area_bottom,
                        s.draw_offset_x,  s.draw_offset_y,     s.check_mask_bit != 0, skip,
                        (uint32_t)s.interlace_field & 1};
}

// Reads the command from gp0_cmd_buf after it has run, so it must be called before another word
// overwrites the buffer.
static int32_t gpu_queue_command_cost() {
  GpuCore& s = g_gpu;
  const uint32_t* w = s.gp0_cmd_buf;
  const uint32_t op = w[0] >> 24;
  const GpuCostContext c = gpu_cost_context();
  if (op >= 0x20 && op <= 0x3F) {
    int32_t cost = gpu_cost_polygon(w, 0, c);
    if ((w[0] >> 27) & 1) {
      int32_t second = gpu_cost_polygon(w, 1, c);
      // The second triangle's share is kept apart as well as added to the total, because
      // gpu_queue_consume uses it to let the DMA walk resume before the whole quad is paid for.
      s.gpu_queue_quad_second = std::max(second, 0);
      cost += second;
    }
    return std::max(cost, 0);
  }
  if (op >= 0x80 && op <= 0x9F) return gpu_cost_copy(w[3]);
  if (op == 0x02) return gpu_cost_fill(w, c);
  if (op >= 0x60 && op <= 0x7F) return gpu_cost_rectangle(w, c);
  // A shaded line carries a second colour in w[2], which moves its end vertex from w[2] to w[3].
  if (op >= 0x40 && op <= 0x5F) return gpu_cost_line(18, w[1], w[(w[0] >> 28) & 1 ? 3 : 2]);
  if (op == 0xE3 || op == 0xE4 || op == 0xE5 || op == 0x00) return 0;
  return 2;
}

static int32_t gpu_segment_cost(int32_t px, int32_t py, int32_t x, int32_t y) {
  return gpu_cost_line_delta(16, std::abs(x - px), std::abs(y - py));
}

// ---- Timed queue ------------------------------------------------------------------------------

static void gpu_queue_grant(uint64_t now) {
  GpuQueue& q = g_gpu.gpu_queue;
  if (now < q.clock) psx_fatal_halt("GPU queue clock moved backwards");
  // Time earns two credits per cycle, up to 256, and the cap never lowers credit already held.
  // From -100, 50 cycles give 0, while 300 cycles would give 500 and are cut to 256.
  int64_t c = (int64_t)q.credit + 2 * (int64_t)(now - q.clock);
  q.credit = c <= 256 ? (int32_t)c : std::max(256, q.credit);
  q.clock = now;
}

static void gpu_queue_consume() {
  GpuCore& s = g_gpu;
  GpuQueue& q = s.gpu_queue;
  // Credit may go negative: a command runs as soon as credit is at least 0, and its cost then
  // holds back the words behind it. With credit 0, a cost of 200 blocks the queue for 100 cycles.
  // An open VRAM read also stops it.
  while (q.count > 0 && q.credit >= 0 && !s.vram_read_active) {
    uint32_t word = q.words[0];
    int32_t src = q.source[0], rank = q.rank[0];
    memmove(q.words, q.words + 1, 15 * sizeof q.words[0]);
    memmove(q.source, q.source + 1, 15 * sizeof q.source[0]);
    memmove(q.rank, q.rank + 1, 15 * sizeof q.rank[0]);
    q.words[15] = 0;
    q.source[15] = 0;
    q.rank[15] = 0;
    --q.count;
    const int32_t saved_src = s.gp0_next_source_addr;
    const uint16_t saved_rank = s.gp0_ot_rank;
    // The word runs with the address and rank noted when it was queued, since the writer may have
    // moved on by now. The writer's own values are put back after each word.
    s.gp0_next_source_addr = src;
    s.gp0_ot_rank = (uint16_t)rank;
    const int before = s.gp0_state, phase = s.polyline_has_prev;
    const int32_t px = s.polyline_prev_x, py = s.polyline_prev_y;
    gpu_write_gp0_body(word);
    const int after = s.gp0_state;
    // These transitions mean the word completed a command, including a one-word command or an
    // upload header. A polyline header goes to state 3 or 4 and is not charged here.
    if ((before == 0 || before == 1) && (after == 0 || after == 2)) {
      const int32_t credit_before = q.credit;
      const int32_t cost = gpu_queue_command_cost();
      q.credit -= cost;
      if (s.gpu_queue_quad_second > 0 && s.gpu_queue_quad_second < cost) {
        s.gpu_walk_quad_pending = 1;
        // The walk may go on once the first triangle is paid for. With credit 100, a quad costing
        // 300 and a second triangle of 120, credit falls to -200 and the floor is -20, which is
        // reached 90 cycles later.
        s.gpu_walk_quad_floor = credit_before - s.gpu_queue_quad_second;
      } else {
        s.gpu_walk_quad_pending = 0;
      }
    }
    // Charges a polyline segment only when the word was a vertex that had one before it. The old
    // end point was saved before the word ran, because running it overwrites polyline_prev_x and
    // polyline_prev_y.
    if ((before == 3 && phase >= 1 && after == 3) || (before == 4 && phase == 2))
      q.credit -= gpu_segment_cost(px, py, s.polyline_prev_x, s.polyline_prev_y);
    s.gp0_next_source_addr = saved_src;
    s.gp0_ot_rank = saved_rank;
  }
}

static void gpu_write_gp0_routed(uint32_t word);

__attribute__((noinline)) static void gpu_write_gp0_direct(uint32_t word) { gpu_write_gp0_body(word); }

void gpu_write_gp0(uint32_t word) {
  GpuCore& s = g_gpu;
  // One test for the common case, no runtime, no timed queue and no draw timing, and within it the
  // commonest words, the rest of a command being collected and the first word of one of several
  // words: no stack frame on either path.
  if (__builtin_expect(!(g_source_gpu_runtime_running | s.source_gpu_queue_enabled | s.gpu_draw_timing_on), 1)) {
    if (__builtin_expect(s.gp0_state == 1, 1)) {
      // This path bypasses gpu_write_gp0_body, which counts the words on the other routes, so it
      // has to count its own.
      ++s.gp0_write_count;
      return gpu_collect_word(s, word);
    }
    if (s.gp0_state == 0) {
      const int count = g_gp0_word_counts[word >> 24];
      // Unknown commands (0), polylines (negative) and single-word commands all fall through to
      // the full body, which tells them apart.
      if (count > 1) {
        ++s.gp0_write_count;
        return gpu_begin_command(s, word, count);
      }
    }
    return gpu_write_gp0_direct(word);
  }
  gpu_write_gp0_routed(word);
}

// The port when the runtime, the timed queue or draw timing is on.
__attribute__((noinline)) static void gpu_write_gp0_routed(uint32_t word) {
  GpuCore& s = g_gpu;
  if (source_gpu_runtime_active()) {
    source_gpu_runtime_gp0(word);
    return;
  }
  if (s.source_gpu_queue_enabled) {
    GpuQueue& q = s.gpu_queue;
    gpu_queue_grant(psx_get_cycle_count());
    // Running what is already due first makes room for the new word; a queue still full after that
    // halts the program. The second call, after the push, lets the word run at once if credit
    // allows.
    gpu_queue_consume();
    if (q.count >= 16) psx_fatal_halt("source GPU FIFO overflow");
    q.words[q.count] = word;
    q.source[q.count] = s.gp0_next_source_addr;
    q.rank[q.count] = s.gp0_ot_rank;
    ++q.count;
    gpu_queue_consume();
    psx_next_service_cycle = 0;
    return;
  }
  if (!s.gpu_draw_timing_on) {
    gpu_write_gp0_body(word);
    return;
  }
  const int before = s.gp0_state;
  gpu_write_gp0_body(word);
  const int after = s.gp0_state;
  // In this mode the command has already been drawn. Only its time is modelled, as the cycle from
  // which gpu_queue_has_space says yes again.
  if ((before == 0 || before == 1) && (after == 0 || after == 2)) {
    const int32_t cost = gpu_queue_command_cost();
    s.gpu_queue_quad_second = 0;
    const uint64_t now = psx_get_cycle_count();
    uint64_t resume = std::max(now, s.gpu_draw_cycle);
    int64_t c = (int64_t)s.gpu_draw_credit + 2 * (int64_t)(resume - s.gpu_draw_cycle);
    if (c > 256) {
      c = std::max<int64_t>(256, s.gpu_draw_credit);
    } else if (c < 0) {
      // The debt of earlier commands is waited out before this one is charged, rounding up because
      // a cycle repays two. With the draw cycle at 1000, credit -100 and now 1010, c is -80, so
      // the wait is 40 cycles, resume becomes 1050 and c becomes 0.
      int64_t wait = (1 - c) / 2;
      resume += (uint64_t)wait;
      c += 2 * wait;
    }
    s.gpu_dma_resume_at = s.gpu_draw_cycle = resume;
    s.gpu_draw_credit = (int32_t)(c - cost);
  }
}

int gpu_timing_steps_idle() { return !g_gpu.source_gpu_queue_enabled && !source_gpu_runtime_active(); }

void gpu_queue_service() {
  if (!g_gpu.source_gpu_queue_enabled || source_gpu_runtime_active()) return;
  gpu_queue_grant(psx_get_cycle_count());
  gpu_queue_consume();
}

int gpu_dma_walk_ready() {
  GpuCore& s = g_gpu;
  if (source_gpu_runtime_active()) return 1;
  if (s.source_gpu_queue_enabled) {
    gpu_queue_grant(psx_get_cycle_count());
    gpu_queue_consume();
  }
  // A partly collected command, an open polyline or queued words all hold back the next node. An
  // upload in state 2 does not, since its data may come from the following nodes.
  if (s.gp0_state == 1 || s.gp0_state == 3 || s.gp0_state == 4 || s.gpu_queue.count > 0) return 0;
  if (!s.gpu_walk_quad_pending) return 1;
  if (s.gpu_queue.credit >= s.gpu_walk_quad_floor) {
    s.gpu_walk_quad_pending = 0;
    return 1;
  }
  return 0;
}

// An unfinished upload or polyline counts as inside a command, and so do words still waiting in
// the queue.
int gpu_gp0_between_commands() {
  const GpuCore& s = g_gpu;
  return s.gp0_state == 0 && s.gpu_queue.count == 0;
}

int gpu_queue_has_space() {
  const GpuCore& s = g_gpu;
  if (s.source_gpu_queue_enabled || source_gpu_runtime_active()) return s.gpu_queue.count < 16;
  if (!s.gpu_draw_timing_on) return 1;
  return psx_get_cycle_count() >= s.gpu_dma_resume_at;
}

// Tells how many cycles to wait before the GPU can make progress; 0xFFFFFFFF means there is
// nothing to wait for.
uint32_t gpu_queue_cycles_to_event() {
  const GpuCore& s = g_gpu;
  const GpuQueue& q = s.gpu_queue;
  if (source_gpu_runtime_active()) return 0xFFFFFFFFu;
  if (s.source_gpu_queue_enabled) {
    if (s.vram_read_active) return 0xFFFFFFFFu;
    if (q.credit >= 0) return q.count > 0 ? 1 : 0xFFFFFFFFu;
    // Rounds up at two credits per cycle: -5 needs 3 cycles and -4 needs 2.
    return (uint32_t)((1 - (int64_t)q.credit) / 2);
  }
  const uint64_t now = psx_get_cycle_count();
  if (!s.gpu_draw_timing_on || now >= s.gpu_dma_resume_at) return 0xFFFFFFFFu;
  // The cap keeps a very long wait distinct from the value that means no event.
  return (uint32_t)std::min<uint64_t>(s.gpu_dma_resume_at - now, 0xFFFFFFF0u);
}

int gpu_dma_source_ll_ready() {
  const GpuCore& s = g_gpu;
  int r = source_gpu_runtime_ready();
  // A result of -2 from the runtime hands the question to the port's own state. Then 1 means
  // between commands, 0 a flat polyline that already has two vertices, and -1 everything else.
  if (r != -2) return r;
  if (s.source_ll_incomplete_terminator || s.vram_read_active) return -1;
  if (s.gp0_state == 0) return 1;
  if (s.gp0_state == 3) return s.polyline_has_prev < 2 ? -1 : 0;
  return -1;
}

uint32_t gpu_dma_vram_upload_words() { return (uint32_t)g_gpu.vram_write_remaining; }

// ---- Faithful runtime sink --------------------------------------------------------------------

// The runtime's drawing state, as the faithful draw paths read it.
static SourceGpuCommandState gpu_source_state() {
  SourceGpuCommandState st;
  source_gpu_runtime_copy(nullptr, &st);
  return st;
}

static bool gpu_source_row_skip(const SourceGpuCommandState& st) {
  // The same condition as the skip flag in gpu_cost_context, taken from the runtime's raw mode
  // words: both display bits must be set and the drawing bit clear.
  return (st.display_mode & 0x24u) == 0x24u && !(st.texpage & 0x400u);
}

// Triangle k of a polygon (vertices k .. k + 2) on the faithful rasterizer; its cache time.
int32_t gpu_source_draw_triangle(const uint32_t* w, int k) {
  GpuCore& s = g_gpu;
  const SourceGpuCommandState st = gpu_source_state();
  const uint32_t op = w[0] >> 24;
  // n is the number of words per vertex, so vertex j has its position at w[1 + j * n] and its
  // texture word after it. With shading, its colour sits just before the position, except that
  // vertex 0 uses the command word. A shaded textured quad has n = 3, which puts the page in w[5].
  const int g = (w[0] >> 28) & 1, t = (w[0] >> 26) & 1, n = 1 + g + t;
  uint32_t page;
  if (t && k == 0) {
    page = (w[2 + n] >> 16) & 0xFFFF;
    gr_source_texture_control(5, page);
    gpu_polygon_texpage(w[2 + n]);
  } else {
    // The second triangle of a textured quad takes its page from the state the first one left, so
    // triangle 0 must be drawn before triangle 1. Untextured polygons use the current page here as
    // well.
    page = (uint32_t)s.texpage_x | (uint32_t)s.texpage_y << 4 | (uint32_t)s.semi_transparency << 5 |
           (uint32_t)s.texpage_colors << 7;
  }
  SourceTextureContext tex{};
  int32_t x[3], y[3];
  uint32_t colour[3];
  for (int i = 0; i < 3; ++i) {
    const int j = k + i;
    const uint32_t pos = w[1 + j * n];
    x[i] = s.draw_offset_x + sext11(pos);
    y[i] = s.draw_offset_y + sext11(pos >> 16);
    colour[i] = (g && j > 0 ? w[j * n] : w[0]) & 0xFFFFFFu;
    if (t) {
      tex.u[i] = (uint8_t)w[2 + j * n];
      tex.v[i] = (uint8_t)(w[2 + j * n] >> 8);
    }
  }
  tex.window = s.texture_window_value;
  tex.page = (uint16_t)page;
  tex.palette = (uint16_t)(w[2] >> 16);
  tex.raw = op & 1;
  // Both triangles of a quad share one palette, so only the first asks for it to be loaded.
  tex.palette_load = k == 0;
  gr_set_semi_transparency((op >> 1) & 1, (page >> 5) & 3);
  uint32_t time = 0;
  if (!gr_draw_source_triangle(x, y, colour, g, s.dither_enabled, gpu_source_row_skip(st), st.skip_parity,
                               t ? &tex : nullptr, &time))
    psx_fatal_halt("Source GPU triangle requires native software rendering without geometry enhancement");
  return (int32_t)time;
}

// A fill, copy, rectangle or line on the faithful rasterizer; its cache time.
int32_t gpu_source_draw_block(const uint32_t* w) {
  const SourceGpuCommandState st = gpu_source_state();
  const uint32_t op = w[0] >> 24;
  if (op == 0x80) gr_source_texture_control(2, 0);
  gr_set_semi_transparency((op >> 1) & 1, g_gpu.semi_transparency);
  // Offset, clip area and texture window come from the runtime's copied state, not from g_gpu.
  SourceBlock b{w, st.texpage, st.texture_window, st.offset_x + sext11(w[1]), st.offset_y + sext11(w[1] >> 16),
                gpu_source_row_skip(st), st.skip_parity, st.clip_x0, st.clip_y0, st.clip_x1, st.clip_y1};
  uint32_t time = 0;
  if (!gr_draw_source_block(&b, &time))
    psx_fatal_halt("Source GPU block requires native software rendering without enhancement");
  return (int32_t)time;
}

// Kind 4 feeds one raw word to the state machine, and kind 3 draws only the second triangle of a
// quad. The other accepted kinds run a whole command or a first triangle. The result is the
// rasterizer's time, or 0 for commands that do not go through it.
int gpu_source_dispatch(const SourceGpuDispatchRecord* rec) {
  GpuCore& s = g_gpu;
  // Twelve words is the longest fixed-length command, the shaded textured quad.
  const uint32_t count = std::min<uint32_t>(rec->count, 12);
  if (rec->kind == 4) {
    if (count) gpu_write_gp0_body(rec->words[0]);
    return 0;
  }
  if (rec->kind < 1 || rec->kind > 3 || count == 0) return 0;
  memcpy(s.gp0_cmd_buf, rec->words, count * sizeof(uint32_t));
  s.gp0_cmd_source_addr = s.gp0_next_source_addr;
  s.gp0_words_needed = s.gp0_words_collected = (int32_t)count;
  const uint32_t op = rec->words[0] >> 24;
  if (rec->kind == 3) return gpu_source_draw_triangle(rec->words, 1);
  if (rec->kind == 2 || (op >= 0x20 && op <= 0x7F)) {
    // Kind 3 has already returned above, so a quad sent as two triangles is counted once.
    ++s.gp0_draw_count;
    ++s.gp0_opcode_count[op];
    return op <= 0x3F ? gpu_source_draw_triangle(rec->words, 0) : gpu_source_draw_block(rec->words);
  }
  if (op == 0x02 || op == 0x80) {
    ++s.gp0_opcode_count[op];
    ++(op == 0x02 ? s.gp0_fill_count : s.gp0_copy_count);
    return gpu_source_draw_block(rec->words);
  }
  if (op == 0x01) gr_source_texture_control(1, 0);
  if (op == 0xA0) gr_source_texture_control(2, 0);
  if (op == 0xE1) gr_source_texture_control(3, rec->words[0]);
  gp0_execute_command();
  return 0;
}

// ---- Read ports -------------------------------------------------------------------------------

// Bits 25-28 when commands execute as they arrive: a polygon or line stops taking DMA blocks from its
// command word until its last vertex, other commands only while they run (never, here); bit 25 is
// the request the DMA direction selects.
static uint32_t gpu_direct_ready_bits() {
  const GpuCore& s = g_gpu;
  const uint32_t op = s.gp0_cmd_buf[0] >> 24;
  const bool vertices_due = (s.gp0_state == 1 && op >= 0x20 && op <= 0x5F) || s.gp0_state == 3 || s.gp0_state == 4;
  const bool b26 = s.gp0_state == 0, b27 = s.vram_read_active != 0, b28 = !vertices_due;
  const bool b25 = s.dma_direction == 1 || (s.dma_direction == 2 && b28) || (s.dma_direction == 3 && b27);
  return (uint32_t)b25 << 25 | (uint32_t)b26 << 26 | (uint32_t)b27 << 27 | (uint32_t)b28 << 28;
}

// Bit 13 reads 1 while interlace is off, as on the GPU version GP1(10h) reports (2).
uint32_t gpu_read_gpustat() {
  GpuCore& s = g_gpu;
  // Every thousandth read restarts the count and, if PSX_POLLHACK_VBLANK is on, flips the field
  // bit and raises the vertical blank interrupt.
  if (++s.gpustat_poll_count > 999) {
    s.gpustat_poll_count = 0;
    if (psx_env_leading_one("PSX_POLLHACK_VBLANK")) {
      ++g_pollhack_vblank_count;
      s.lcf ^= 1;
      psx_irq_raise(0, 0);
      event_ring_record_aux(10, 16, 0xFFFFFFFFu);
    }
  }
  uint32_t st = (uint32_t)s.texpage_x | (uint32_t)s.texpage_y << 4 | (uint32_t)s.semi_transparency << 5 |
                (uint32_t)s.texpage_colors << 7 | (uint32_t)s.dither_enabled << 9 | (uint32_t)s.draw_to_display << 10 |
                (uint32_t)s.set_mask_bit << 11 | (uint32_t)s.check_mask_bit << 12 |
                (uint32_t)(s.vertical_interlace ? s.interlace_field : 1) << 13 | (uint32_t)s.reverse_flag << 14 |
                (uint32_t)s.texture_disable << 15 | (uint32_t)s.hres2 << 16 | (uint32_t)s.hres1 << 17 |
                (uint32_t)s.vres << 19 | (uint32_t)s.video_mode << 20 | (uint32_t)s.display_depth << 21 |
                (uint32_t)s.vertical_interlace << 22 | (uint32_t)s.display_disabled << 23 |
                (uint32_t)s.irq1_flag << 24 | gpu_direct_ready_bits() | (uint32_t)s.dma_direction << 29 |
                (uint32_t)s.lcf << 31;
  if (s.vertical_interlace && s.vres) {
    const uint64_t lines = s.video_mode ? 314 : 263;
    const uint64_t y1 = std::min<uint64_t>(lines, (uint32_t)s.v_display_y1);
    const uint64_t y2 = std::min<uint64_t>(lines, (uint32_t)s.v_display_y2);
    const uint64_t blank = y1 < y2 ? lines - (y2 - y1) : lines;
    // Clears bit 31 during the blank part of the field, cross-multiplied to avoid a rounding
    // division. With 263 lines and a display range of 16 to 256, 23 lines are blank, so the bit is
    // clear for the first 23/263 of the field. An empty range makes the whole field blank.
    if (lines * interrupts_get_cycles_since_vblank() < blank * g_psx_vblank_cycles) st &= ~(1u << 31);
  }
  uint32_t raster;
  // When the raster can answer, its values replace both field bits, including the estimate just
  // made, so this has to come after it.
  if (interrupts_raster_gpu_status(&raster)) st = (st & ~((1u << 13) | (1u << 31))) | (raster & ((1u << 13) | (1u << 31)));
  if (source_gpu_runtime_active()) {
    st = (st & ~(0xFu << 25)) | (source_gpu_runtime_status_bits() & (0xFu << 25));
  } else if (s.source_gpu_queue_enabled) {
    st &= ~(0xFu << 25);
    bool b28 = false;
    // With an empty queue, bit 26 also needs credit of at least 0 and no command in progress. Bit
    // 28 is looser: it stays set while a finished command is still being paid for, or while an
    // upload takes data.
    if (s.gpu_queue.count == 0) {
      if (s.gpu_queue.credit >= 0 && s.gp0_state == 0) {
        st |= 1u << 26;
        b28 = true;
      } else if (s.gp0_state == 0 || s.gp0_state == 2) {
        b28 = true;
      }
    }
    if (b28) st |= 1u << 28;
    if (s.vram_read_active) st |= 1u << 27;
    bool b25 = false;
    switch (s.dma_direction) {
      case 1: b25 = s.gpu_queue.count < 16; break;
      case 2: b25 = b28; break;
      case 3: b25 = s.vram_read_active; break;
    }
    if (b25) st |= 1u << 25;
  }
  return st;
}

uint32_t gpu_read_gpuread() {
  GpuCore& s = g_gpu;
  // With no transfer open, a read returns the latched value and moves nothing.
  if (!s.vram_read_active) return s.gpuread_latch;
  uint32_t word = 0;
  for (int half = 0; half < 2; ++half) {
    int x = (s.vram_read_x + s.vram_read_col) & 0x3FF;
    int y = (s.vram_read_y + s.vram_read_row) & 0x1FF;
    word |= (uint32_t)gr_vram_read(x, y) << (16 * half);
    // Once the low half has ended the transfer, the high half is still read but must not advance
    // the position or end the transfer again.
    if (!s.vram_read_active) continue;
    if (++s.vram_read_col >= s.vram_read_w) {
      // The last pixel of the last row ends the transfer without resetting the column, so an odd
      // pixel count delivers the pixel one column further right in the upper half.
      if (s.vram_read_row + 1 >= s.vram_read_h) {
        s.vram_read_active = 0;
      } else {
        s.vram_read_col = 0;
        ++s.vram_read_row;
      }
    }
  }
  gpu_history_download_word(word, !s.vram_read_active);
  // The timed queue holds its words while a read is open: once it ends they are due at once.
  if (!s.vram_read_active && s.source_gpu_queue_enabled && s.gpu_queue.count > 0) psx_next_service_cycle = 0;
  s.gpuread_data_last = word;
  if (source_gpu_runtime_active()) source_gpu_runtime_read(word);
  return word;
}
