// GPU state image: a packed little-endian register block ("GPR1", 296 bytes), then, with a timing
// model, the queue block ("GSQ1", 236 bytes) and the faithful runtime's blocks, then the raster
// clock model's block. Validation runs every rule before anything is changed.
#include <cstring>
#include <initializer_list>

#include "common/byte_cursor.h"
#include "common/le_bytes.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_render.h"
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

// Saves the live g_gpu state into a byte image and loads it back. One emitter and one parser share
// the register layout, so the full snapshot and the register-only pair produce and read the same
// first 296 bytes. The size and tail layout depend on the present timing configuration, so an
// image loads only under a configuration matching the one that wrote it. A full load checks the
// tail, then the registers, and only then copies both into g_gpu, restarts the cycle marks and
// sends the drawing state to the active renderer. That resend must follow the copy because it
// reads g_gpu.
static constexpr uint32_t kRegBytes = 296, kQueueBytes = 236;

// Packs two presentation values into one word: the hold count in bits 0-7, the skip flag in bit 8,
// and bit 9 set as a marker that the word has this form. A hold of 3 with skip set gives 0x303; a
// hold of 0 without skip gives 0x200. The loader reads the word differently when the marker is
// absent.
static uint32_t gpu_present_word() {
  const GpuCore& s = g_gpu;
  return ((uint32_t)s.s_d24_present_hold & 0xFF) | 0x200u | (s.s_d24_present_skip ? 0x100u : 0);
}

// The order of writes is the format: gpu_snap_parse reads the same sequence, and a change here
// must be made there too. The 36 leading words end at byte 144, the command buffer at 208, and the
// tag sits at 288, near the end of the block. The 16-bit polyline and cursor fields are packed
// without padding, so later 32-bit words are not all aligned to four bytes.
static bool gpu_snap_emit(PsxByteWriter* c) {
  const GpuCore& s = g_gpu;
  // The entries follow the k... enum below, position for position; texture_window_value is entry
  // 7, so it lands at byte 28 and is read back through f[kTexWindow].
  const int32_t head[] = {s.texpage_x,         s.texpage_y,        s.semi_transparency,   s.texpage_colors,
                          s.dither_enabled,    s.draw_to_display,  s.texture_disable,     (int32_t)s.texture_window_value,
                          s.set_mask_bit,      s.check_mask_bit,   s.interlace_field,     s.reverse_flag,
                          s.draw_area_left,    s.draw_area_top,    s.draw_area_right,     s.draw_area_bottom,
                          s.draw_offset_x,     s.draw_offset_y,    s.hres1,               s.hres2,
                          s.vres,              s.video_mode,       s.display_depth,       s.vertical_interlace,
                          s.display_disabled,  s.irq1_flag,        s.dma_direction,       s.lcf,
                          s.display_area_x,    s.display_area_y,   s.h_display_x1,        s.h_display_x2,
                          s.v_display_y1,      s.v_display_y2,     (int32_t)s.gpuread_latch, s.gp0_state};
  for (int32_t v : head) c->u32((uint32_t)v);
  for (uint32_t v : s.gp0_cmd_buf) c->u32(v);
  for (int32_t v : {s.gp0_words_collected, s.gp0_words_needed, (int32_t)s.gp0_next_source_addr,
                    (int32_t)s.gp0_cmd_source_addr})
    c->u32((uint32_t)v);
  c->u16(s.polyline_color);
  c->u32((uint32_t)s.polyline_prev_x);
  c->u32((uint32_t)s.polyline_prev_y);
  c->u16(s.polyline_prev_c);
  c->u32((uint32_t)s.polyline_semi_trans);
  c->u32((uint32_t)s.polyline_has_prev);
  for (uint16_t v : {s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h, s.vram_write_col, s.vram_write_row})
    c->u16(v);
  c->u32((uint32_t)s.vram_write_remaining);
  c->u32((uint32_t)s.vram_read_active);
  for (uint16_t v : {s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h, s.vram_read_col, s.vram_read_row})
    c->u16(v);
  c->u32((uint32_t)s.s_d24_upload_x1);
  c->u32(gpu_present_word());
  c->u32((uint32_t)s.s_d24_prev_disp_h);
  c->tag("GPR1");
  c->u32(s.gpuread_data_last);
  return c->ok();
}

static bool gpu_timing_configured() { return g_gpu.source_gpu_queue_enabled != 0; }

// Bit 0x20 records whether the source runtime is active. The tail check compares the whole word,
// so an image written with the runtime active is refused when it is not, even if the sizes happen
// to agree.
static uint32_t gpu_config_word() {
  return (uint32_t)g_gpu.source_gpu_config | (source_gpu_runtime_active() ? 0x20u : 0);
}

// The sum follows the order of the blocks in the image. With no timing model and no raster block
// it is 296; the queue block alone raises it to 532. The result can change with the configuration,
// so a buffer must be sized under the same configuration in which it is written.
uint32_t gpu_snapshot_bytes() {
  uint32_t n = kRegBytes;
  if (gpu_timing_configured()) {
    n += kQueueBytes + source_gpu_runtime_snapshot_bytes();
    if (source_gpu_runtime_active()) n += sw_source_texture_snapshot_bytes();
  }
  return n + interrupts_source_snapshot_bytes();
}

// The buffer must have room for gpu_snapshot_bytes() bytes, as no size is passed in.
void gpu_snapshot_write(uint8_t* buf) {
  PsxByteWriter c(buf, gpu_snapshot_bytes());
  gpu_snap_emit(&c);
  if (gpu_timing_configured()) {
    const GpuCore& s = g_gpu;
    const GpuQueue& q = s.gpu_queue;
    c.tag("GSQ1");
    c.u32(gpu_config_word());
    for (uint32_t v : q.words) c.u32(v);
    for (int32_t v : q.source) c.u32((uint32_t)v);
    for (int32_t v : q.rank) c.u32((uint32_t)v);
    c.u32((uint32_t)q.count);
    c.u32((uint32_t)q.credit);
    c.u32((uint32_t)q.clock);
    // The 64-bit clock goes out as two words, low half first, at offsets 208 and 212 of the queue
    // block.
    c.u32((uint32_t)(q.clock >> 32));
    c.u32((uint32_t)s.gpu_walk_quad_pending);
    c.u32((uint32_t)s.gpu_walk_quad_floor);
    c.u32((uint32_t)s.gpu_queue_quad_second);
    c.u32((uint32_t)s.source_ll_polyline_vertices);
    c.u32((uint32_t)s.source_ll_incomplete_terminator);
    const uint32_t rt = source_gpu_runtime_snapshot_bytes();
    // The runtime writes straight into the buffer at the cursor's position, so the cursor must
    // then be skipped by the same length or the next block would overwrite this one.
    if (rt) source_gpu_runtime_snapshot_write(buf + c.count());
    c.skip(rt);
    if (source_gpu_runtime_active()) {
      sw_source_texture_snapshot_write(buf + c.count());
      c.skip(sw_source_texture_snapshot_bytes());
    }
  }
  if (interrupts_source_snapshot_bytes()) interrupts_source_snapshot_write(buf + c.count());
}

// The register block parsed into a scratch record; nothing touches the live state until every rule
// has passed.
struct GpuRegImage {
  int32_t f[36];  // the 36 leading 32-bit fields in block order
  uint32_t cmd[16];
  int32_t collected, needed, next_src, cmd_src;
  uint16_t pl_color, pl_prev_c;
  int32_t pl_prev_x, pl_prev_y, pl_semi, pl_has_prev;
  // Both cursor arrays hold x, y, width, height, column, row in that order; the range checks below
  // index them by position.
  uint16_t wr[6];
  int32_t wr_remaining, rd_active;
  uint16_t rd[6];
  uint32_t upload_x1, present, prev_h, tag, data_last;
};

// Indexes into GpuRegImage::f. The byte offset of a field is four times its index, so kGp0State,
// the last at 35, is at byte 140. Inserting a name in the middle shifts each later field.
enum {
  kTexX, kTexY, kSemi, kTexColors, kDither, kDrawToDisplay, kTexDisable, kTexWindow, kSetMask, kCheckMask,
  kField, kReverse, kAreaL, kAreaT, kAreaR, kAreaB, kOffX, kOffY, kHres1, kHres2, kVres, kVideoMode, kDepth,
  kInterlace, kDisabled, kIrq1, kDmaDir, kLcf, kDispX, kDispY, kHx1, kHx2, kVy1, kVy2, kLatch, kGp0State
};

static bool gpu_snap_parse(const uint8_t* buf, GpuRegImage* im) {
  PsxByteReader c(buf, kRegBytes);
  for (int32_t& f : im->f) f = (int32_t)c.u32();
  for (uint32_t& w : im->cmd) w = c.u32();
  for (int32_t* p : {&im->collected, &im->needed, &im->next_src, &im->cmd_src}) *p = (int32_t)c.u32();
  im->pl_color = c.u16();
  im->pl_prev_x = (int32_t)c.u32();
  im->pl_prev_y = (int32_t)c.u32();
  im->pl_prev_c = c.u16();
  im->pl_semi = (int32_t)c.u32();
  im->pl_has_prev = (int32_t)c.u32();
  for (uint16_t& h : im->wr) h = c.u16();
  im->wr_remaining = (int32_t)c.u32();
  im->rd_active = (int32_t)c.u32();
  for (uint16_t& h : im->rd) h = c.u16();
  im->upload_x1 = c.u32();
  im->present = c.u32();
  im->prev_h = c.u32();
  // The tag is copied as raw bytes and compared with memcmp, so the test does not depend on the
  // host's byte order.
  c.bytes(&im->tag, 4);
  im->data_last = c.u32();
  return c.at_end();
}

static bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Checks each field against the range the live state can use, then checks fields against each
// other. strict_present also demands the marked form of the presentation word.
static bool gpu_snap_regs_valid(const GpuRegImage& im, bool strict_present) {
  const int32_t* f = im.f;
  if (memcmp(&im.tag, "GPR1", 4) != 0) return false;
  // The cast to unsigned lets one comparison reject both negative values and those above 20 bits.
  if (!in_range(f[kTexX], 0, 15) || !in_range(f[kTexY], 0, 1) || !in_range(f[kSemi], 0, 3) ||
      !in_range(f[kTexColors], 0, 3) || (uint32_t)f[kTexWindow] > 0xFFFFF)
    return false;
  for (int e : {kAreaL, kAreaT, kAreaR, kAreaB})
    if (!in_range(f[e], 0, 1023)) return false;
  if (!in_range(f[kOffX], -1024, 1023) || !in_range(f[kOffY], -1024, 1023)) return false;
  if (!in_range(f[kHres1], 0, 3) || !in_range(f[kDmaDir], 0, 3) || !in_range(f[kDispX], 0, 1023) ||
      !in_range(f[kDispY], 0, 511) || !in_range(f[kHx1], 0, 4095) || !in_range(f[kHx2], 0, 4095) ||
      !in_range(f[kVy1], 0, 1023) || !in_range(f[kVy2], 0, 1023) || !in_range(f[kGp0State], 0, 4))
    return false;
  if (!in_range(im.collected, 0, 16) || !in_range(im.needed, 0, 16)) return false;
  for (int flag : {kDither, kDrawToDisplay, kTexDisable, kSetMask, kCheckMask, kField, kReverse, kHres2, kVres,
                   kVideoMode, kDepth, kInterlace, kDisabled, kIrq1, kLcf})
    if (!in_range(f[flag], 0, 1)) return false;
  // The limit of 0x40000 words is a full 1024 by 512 transfer at two pixels per word: 524288 / 2 =
  // 262144.
  if (!in_range(im.pl_prev_x, -2048, 2047) || !in_range(im.pl_prev_y, -2048, 2047) || !in_range(im.pl_semi, 0, 1) ||
      !in_range(im.pl_has_prev, 0, 3) || !in_range(im.wr_remaining, 0, 0x40000) || !in_range(im.rd_active, 0, 1))
    return false;
  if (im.upload_x1 > 1024 || im.prev_h >= 1024) return false;
  // Under the strict rule bit 9 must be set and only bits 0, 1 and 8 may accompany it, which holds
  // the count to 0-3. So 0x301 passes, while 0x305 and an unmarked 0x005 are refused.
  if (strict_present && (!(im.present & 0x200) || (im.present & ~0x303u))) return false;
  // Consistency of the word assembly and the transfer cursors.
  if (f[kGp0State] == 1 && !(im.collected >= 1 && im.collected < im.needed && im.needed >= 2)) return false;
  // Positions must lie inside VRAM, but a width of 1024 or a height of 512 is allowed, since a
  // transfer may span the whole of it. This holds for idle cursors too.
  for (const uint16_t* r : {im.wr, im.rd})
    if (r[0] >= 1024 || r[1] >= 512 || r[2] > 1024 || r[3] > 512) return false;
  // State 2 is an open write to VRAM, so its rectangle must be non-empty, its cursor inside it and
  // words still due. For a width of 64, column 63 passes and 64 fails. The open read below has the
  // same cursor rule but no remaining count.
  if (f[kGp0State] == 2 &&
      !(im.wr[2] && im.wr[3] && im.wr[4] < im.wr[2] && im.wr[5] < im.wr[3] && im.wr_remaining != 0))
    return false;
  if (im.rd_active && !(im.rd[2] && im.rd[3] && im.rd[4] < im.rd[2] && im.rd[5] < im.rd[3])) return false;
  return true;
}

// The tail after the register block; with apply = 0 it only checks.
static bool gpu_source_tail_read(const uint8_t* tail, uint32_t size, bool apply) {
  const uint32_t raster = interrupts_source_snapshot_bytes();
  uint32_t expect = raster;
  const bool timed = gpu_timing_configured();
  const uint32_t rt = timed ? source_gpu_runtime_snapshot_bytes() : 0;
  const uint32_t tex = timed && source_gpu_runtime_active() ? sw_source_texture_snapshot_bytes() : 0;
  if (timed) expect += kQueueBytes + rt + tex;
  if (size != expect) return false;
  if (timed) {
    const uint8_t* q = tail;
    if (memcmp(q, "GSQ1", 4) != 0 || psx_le_get32(q + 4) != gpu_config_word()) return false;
    // The sixteen rank words start at offset 136 of the queue block, after the tag, the
    // configuration word, 64 bytes of words and 64 bytes of sources.
    for (int i = 0; i < 16; ++i)
      if (psx_le_get32(q + 136 + 4 * i) > 0xFFFF) return false;
    auto i32 = [q](uint32_t at) { return (int32_t)psx_le_get32(q + at); };
    const int32_t count = i32(200), credit = i32(204), pending = i32(216);
    const int32_t second = i32(224), vertices = i32(228), term = i32(232);
    // Credit has only an upper limit here, so a negative credit is accepted; the count cannot
    // exceed the sixteen queue slots.
    if (!in_range(count, 0, 16) || credit > 256 || !in_range(pending, 0, 1) || second < 0 ||
        !in_range(vertices, 0, 2) || !in_range(term, 0, 1))
      return false;
    if (!source_gpu_runtime_snapshot_read(q + kQueueBytes, rt, 0)) return false;
    if (tex && !sw_source_texture_snapshot_read(q + kQueueBytes + rt, tex, 0)) return false;
    if (apply) {
      GpuCore& s = g_gpu;
      GpuQueue& gq = s.gpu_queue;
      for (int i = 0; i < 16; ++i) {
        gq.words[i] = psx_le_get32(q + 8 + 4 * i);
        gq.source[i] = (int32_t)psx_le_get32(q + 72 + 4 * i);
        gq.rank[i] = (int32_t)psx_le_get32(q + 136 + 4 * i);
      }
      gq.count = count;
      gq.credit = credit;
      // The high half is widened before the shift, so a low word of 5 and a high word of 1 give
      // 0x100000005.
      gq.clock = (uint64_t)psx_le_get32(q + 208) | (uint64_t)psx_le_get32(q + 212) << 32;
      s.gpu_walk_quad_pending = pending;
      s.gpu_walk_quad_floor = (int32_t)psx_le_get32(q + 220);
      s.gpu_queue_quad_second = second;
      s.source_ll_polyline_vertices = vertices;
      s.source_ll_incomplete_terminator = term;
      source_gpu_runtime_snapshot_read(q + kQueueBytes, rt, 1);
      if (tex) sw_source_texture_snapshot_read(q + kQueueBytes + rt, tex, 1);
    }
  }
  const uint8_t* rb = tail + (size - raster);
  // This call is made even when raster is 0, so a load without a raster block passes only if the
  // reader accepts an empty one.
  if (!interrupts_source_snapshot_read(rb, raster, 0)) return false;
  if (apply) interrupts_source_snapshot_read(rb, raster, 1);
  return true;
}

// Changes no GPU field itself and returns 1 or 0. A null buffer or a size other than the present
// configuration's gives 0 before any byte is read.
int gpu_snapshot_validate(const uint8_t* buf, uint32_t size) {
  if (!buf || size != gpu_snapshot_bytes() || size < kRegBytes) return 0;
  if (!gpu_source_tail_read(buf + kRegBytes, size - kRegBytes, false)) return 0;
  GpuRegImage im;
  if (!gpu_snap_parse(buf, &im)) return 0;
  // The presentation word is held to its marked form when a timing model or a raster block is
  // present; otherwise an unmarked word is let through and gpu_snap_apply_regs interprets it.
  const bool strict = gpu_timing_configured() || interrupts_source_snapshot_bytes() != 0;
  return gpu_snap_regs_valid(im, strict) ? 1 : 0;
}

static void gpu_snap_apply_regs(const GpuRegImage& im);
static void gpu_snap_resend_drawing_state();

// The full load. Returns 0 with the registers and queue as they were if validation fails, although
// the cycle horizon has been dropped by then.
int gpu_snapshot_read(const uint8_t* buf, uint32_t size) {
  psx_cycles_horizon_drop();
  if (!gpu_snapshot_validate(buf, size)) return 0;
  GpuRegImage im;
  gpu_snap_parse(buf, &im);
  gpu_snap_apply_regs(im);
  gpu_source_tail_read(buf + kRegBytes, size - kRegBytes, true);
  gpu_ws_reset_detection(1);
  GpuCore& s = g_gpu;
  // Neither the register block nor the queue block holds the draw credit or the two cycle marks,
  // so they restart from zero and from the current cycle count. A caller that also restores the
  // cycle counter must do so first for the marks to match it.
  s.gpu_draw_credit = 0;
  s.gpu_dma_resume_at = s.gpu_draw_cycle = psx_get_cycle_count();
  psx_video_timing_set_pal(s.video_mode);
  gpu_snap_resend_drawing_state();
  // The shared resend leaves out semi-transparency, so the loaded mode is sent here with blending
  // switched off.
  gr_set_semi_transparency(0, s.semi_transparency);
  // State 2 means the image was taken during a write to VRAM, so the renderer is told that an
  // upload is still open; for other states this closes it.
  gr_vram_upload_set_open(s.gp0_state == 2);
  return 1;
}

uint32_t gpu_snapshot_regs_bytes() { return kRegBytes; }

// Writes the register block alone; a larger buffer is accepted and its remainder is left
// untouched.
int gpu_snapshot_write_regs(uint8_t* buf, uint32_t size) {
  if (!buf || size < kRegBytes) return 0;
  PsxByteWriter c(buf, kRegBytes);
  return gpu_snap_emit(&c) && c.ok() ? 1 : 0;
}

// Restores the register block alone, reading 296 bytes. Unlike the full load, it leaves the queue,
// draw credit, cycle marks, video timing and the renderer's semi-transparency as they are.
int gpu_snapshot_restore_regs(const uint8_t* buf) {
  psx_cycles_horizon_drop();
  GpuRegImage im;
  if (!buf || !gpu_snap_parse(buf, &im)) return 0;
  gpu_snap_apply_regs(im);
  gpu_snap_resend_drawing_state();
  return 1;
}

static void gpu_snap_apply_regs(const GpuRegImage& im) {
  GpuCore& s = g_gpu;
  const int32_t* f = im.f;
  s.texpage_x = f[kTexX];
  s.texpage_y = f[kTexY];
  s.semi_transparency = f[kSemi];
  s.texpage_colors = f[kTexColors];
  s.dither_enabled = f[kDither];
  s.draw_to_display = f[kDrawToDisplay];
  s.texture_disable = f[kTexDisable];
  s.texture_window_value = (uint32_t)f[kTexWindow];
  s.set_mask_bit = f[kSetMask];
  s.check_mask_bit = f[kCheckMask];
  s.interlace_field = f[kField];
  s.reverse_flag = f[kReverse];
  s.draw_area_left = f[kAreaL];
  s.draw_area_top = f[kAreaT];
  s.draw_area_right = f[kAreaR];
  s.draw_area_bottom = f[kAreaB];
  s.draw_offset_x = f[kOffX];
  s.draw_offset_y = f[kOffY];
  s.hres1 = f[kHres1];
  s.hres2 = f[kHres2];
  s.vres = f[kVres];
  s.video_mode = f[kVideoMode];
  s.display_depth = f[kDepth];
  s.vertical_interlace = f[kInterlace];
  s.display_disabled = f[kDisabled];
  s.irq1_flag = f[kIrq1];
  s.dma_direction = f[kDmaDir];
  s.lcf = f[kLcf];
  s.display_area_x = f[kDispX];
  s.display_area_y = f[kDispY];
  s.h_display_x1 = f[kHx1];
  s.h_display_x2 = f[kHx2];
  s.v_display_y1 = f[kVy1];
  s.v_display_y2 = f[kVy2];
  s.gpuread_latch = s.gpuread_data_last = (uint32_t)f[kLatch];
  s.gp0_state = f[kGp0State];
  // The length is that of the live buffer, so it must stay at the sixteen words of
  // GpuRegImage::cmd and of the format.
  memcpy(s.gp0_cmd_buf, im.cmd, sizeof s.gp0_cmd_buf);
  s.gp0_words_collected = im.collected;
  s.gp0_words_needed = im.needed;
  s.gp0_next_source_addr = im.next_src;
  s.gp0_cmd_source_addr = im.cmd_src;
  s.polyline_color = im.pl_color;
  s.polyline_prev_x = im.pl_prev_x;
  s.polyline_prev_y = im.pl_prev_y;
  s.polyline_prev_c = im.pl_prev_c;
  s.polyline_semi_trans = im.pl_semi;
  s.polyline_has_prev = im.pl_has_prev;
  s.vram_write_x = im.wr[0];
  s.vram_write_y = im.wr[1];
  s.vram_write_w = im.wr[2];
  s.vram_write_h = im.wr[3];
  s.vram_write_col = im.wr[4];
  s.vram_write_row = im.wr[5];
  s.vram_write_remaining = im.wr_remaining;
  s.vram_read_active = im.rd_active;
  s.vram_read_x = im.rd[0];
  s.vram_read_y = im.rd[1];
  s.vram_read_w = im.rd[2];
  s.vram_read_h = im.rd[3];
  s.vram_read_col = im.rd[4];
  s.vram_read_row = im.rd[5];
  s.s_d24_upload_x1 = (int32_t)im.upload_x1;
  s.s_d24_present_hold = (int32_t)(im.present & 0xFF);
  // With the marker, bit 8 alone is the skip flag. Without it, a non-zero value in the low nine
  // bits sets skip: 0x203 gives hold 3 and no skip, while 0x003 gives hold 3 with skip.
  if (im.present & 0x200)
    s.s_d24_present_skip = (im.present >> 8) & 1;
  else
    s.s_d24_present_skip = (im.present & 0x1FF) != 0;
  s.s_d24_prev_disp_h = (int32_t)im.prev_h;
  s.gpuread_data_last = im.data_last;
}

// The back-end mirrors the drawing state it was sent; a load must leave no stale mask flags or
// texture window behind, with or without a timing model.
static void gpu_snap_resend_drawing_state() {
  const GpuCore& s = g_gpu;
  // These calls read g_gpu, so both loaders run this after gpu_snap_apply_regs; earlier, it would
  // send the renderer the old values.
  gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
  gr_set_dither(s.dither_enabled);
  gr_set_mask_bits(s.set_mask_bit, s.check_mask_bit);
  gr_set_texture_window(s.texture_window_value);
  gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
  if (gpu_ws_mode() != 0) ws_nw_sync_target();  // the wide target of the loaded drawing area
}

// Zeroes bytes 276 to 287 in place: the upload edge, the presentation word and the previous
// display height. This also clears the marker bit, so a masked image no longer passes strict
// validation. A null or short buffer is left alone.
void gpu_snapshot_mask_present_helpers(uint8_t* buf, uint32_t size) {
  if (buf && size >= kRegBytes) memset(buf + 276, 0, 12);
}
