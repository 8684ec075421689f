// Background layers and view anchors of native-wide mode. The layer layout, level map and tile ring
// below belong to one supported title's 2D background engine; the host sets them from game.toml.
#include "gpu/gpu_ws_layers.h"

#include <algorithm>

#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_triangle_record.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/gpu_ws_internal.h"
#include "media/mdec.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"

// Widens a tile-based 2D background to the sides and works out which part of the wide picture a
// layer or packet shows. Without a host arena, the column hooks make the guest's streamer draw
// extra 16-pixel columns, and the tile ring is refilled from the level map so those columns hold
// valid tiles. With an arena, the column hooks stand aside and host packets carry their own view.
// A layer's begin call opens it for the hooks, and its end call stores the view with the packet
// range, where ws_view_packet finds it by source address. Stored views count only in the frame
// they were stamped and the next.
uint32_t g_bg2d_layer_base = 0x800971F8u, g_bg2d_layer_struct_stride = 84, g_bg2d_layer_count = 3,
         g_bg2d_ring_base = 0x800A21B8u, g_bg2d_ring_cols = 64, g_bg2d_map_size_addr = 0x800CD338u,
         g_bg2d_layer_stride_addr = 0x8008EC10u, g_bg2d_packet_cap = 1000, g_bg2d_native_cols = 21,
         g_bg2d_host_base = 0, g_bg2d_host_size = 0;
int32_t g_bg2d_parent_links = 1;
uint32_t g_bg2d_host_generation = 0;

namespace {

constexpr uint32_t kMask = 0x1FFFFFFFu;
// Needs its own test in fresh(): at frame 0 the unsigned difference 0 - 0xFFFFFFFF is 1, which
// would pass as recent.
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kTag32 = 0x51364247u, kTag16 = 0x51364248u;
constexpr uint32_t kMapPointer = 0x1F800004u, kTilePointer = 0x1F800008u;

// A bracket's packets occupy the half-open address range from first to end, with segment bits
// removed; frame is when the bracket was opened.
struct WsViewLayer {
  uint32_t first, end, frame;
  WsView view;
};
WsViewLayer ws_view_layers[8];
// -1 means no open layer. Converted to unsigned it exceeds 7, so ws_bg2d_layer_view then returns
// the shared view.
int32_t ws_view_layer = -1;
// Bit n lets layer n limit its view to its own extent; it is replaced at each accepted begin call.
uint32_t ws_view_independent_mask = 0;

int32_t g_qvx6_freshfix = 1;
uint32_t g_qvx6_refill_frame = kNever;
uint64_t g_qvx6_refill_cols = 0;
uint32_t s_stage_clear_frame = kNever;

// ---- Guest reads ----

uint32_t rd_u8(uint32_t a) { return (psx_read_word(a & ~3u) >> ((a & 3) * 8)) & 0xFF; }
// Guest memory is little-endian, so address bit 1 selects the upper half of the word; bit 0 is
// ignored.
uint32_t rd_u16(uint32_t a) { return (psx_read_word(a & ~3u) >> ((a & 2) * 8)) & 0xFFFF; }
int32_t rd_s16(uint32_t a) { return int16_t(rd_u16(a)); }

// Written in this frame or the previous one.
bool fresh(uint32_t frame) { return frame != kNever && ws_frame() - frame <= 1; }
bool anchored() { return ws_view_manual || (ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr); }
bool narrow_display() { return ws_disp_w() <= 384; }
// Native wide, not native this frame and a display no wider than 384: the layer machinery applies.
bool wide_frame() { return ws_nw_not_native() && narrow_display(); }
bool has_arena() { return g_bg2d_host_size != 0; }

// The view without an anchor: equal reveals on both sides and no shift, or all zero in a native
// frame.
WsView base_view() {
  if (!ws_nw_not_native()) return {};
  const int32_t off = ws_nw_configured_offset();
  return {off, off, 0, 0, 0};
}

// Blocks are 256 pixels wide and last_block is inclusive. Bit 7 of link marks a layer without a
// parent; otherwise link is the parent's number.
struct LayerRecord {
  int32_t scroll_x, scroll_y;
  uint32_t first_block, last_block, link;
};

LayerRecord read_layer(uint32_t n) {
  const uint32_t a = g_bg2d_layer_base + n * g_bg2d_layer_struct_stride;
  return {rd_s16(a + 10), rd_s16(a + 14), rd_u8(a + 77), rd_u8(a + 78), rd_u8(a + 82)};
}

// ---- Column streaming ----

bool widened() { return !has_arena() && wide_frame(); }

// The open layer's left and right reveals (the base or camera view with none open).
void reveals(int32_t* left, int32_t* right) {
  WsView v;
  ws_bg2d_layer_view(&v, uint32_t(ws_view_layer));
  *left = v.left, *right = v.right;
}
// Rounds a partly revealed column up to a whole one: 53 pixels need (53 + 15) >> 4 = 4 columns.
int32_t extra_left(int32_t l) { return l > 0 ? (l + 15) >> 4 : 0; }
int32_t extra_right(int32_t r) { return (r + 15) / 16; }

void refill_ring();

// Whichever column hook runs first in a frame does this work. The camera is sampled before the
// refill, because the refill takes its column range from the view.
void once_per_frame() {
  const uint32_t frame = ws_frame();
  if (g_qvx6_refill_frame == frame) return;
  g_qvx6_refill_frame = frame;
  if (!ws_view_manual && ws_view_enabled()) ws_view_sample();
  if (g_qvx6_freshfix && widened() && ws_nw_offset() > 0) refill_ring();
}

// ---- The tile ring and the level map ----

enum class Column { kOutside, kSkipCounted, kUnmapped, kFilled };

struct RingColumn {
  int rows, first_row, ring_col;
  uint16_t cells[18];
};

// One column j of layer n as the refill fills it: with kFilled, the tile words from the level map;
// with kOutside (left of x 0), the ring column that is cleared.
Column ring_column(uint32_t n, const LayerRecord& l, int32_t sx, int32_t sy, int32_t j, RingColumn* out) {
  // Wrapping with cols - 1 as a mask works only for a power of two, such as 64.
  const int32_t cols = int32_t(g_bg2d_ring_cols);
  // Starts one tile row above the scroll position. If that lies above the level, filling starts at
  // row 0 with 17 rows instead of 18.
  const int32_t y0 = sy - 16;
  out->rows = y0 < 0 ? 17 : 18;
  out->first_row = y0 < 0 ? 0 : (y0 & 511) >> 4;
  const int32_t x = sx + 16 * j;
  if (x < 0) {
    // For sx = 20 and j = -2, x is -12 and the column is (1 - 2) & 63 = 63, so the cleared column
    // wraps to the ring's end.
    out->ring_col = (sx / 16 + j) & (cols - 1);
    return Column::kOutside;
  }
  const int32_t cx = (x % (16 * cols)) / 16;
  out->ring_col = cx & (cols - 1);
  if (x < int32_t(l.first_block) * 256) return Column::kSkipCounted;
  int32_t bx = x >> 8;
  if (bx > int32_t(l.last_block)) {
    // A scroll position already past the layer's end leaves the ring alone; only columns running
    // over the end from inside repeat the level. With blocks 2 to 5, block 6 becomes 6 - 4 = 2.
    if (sx >= (int32_t(l.last_block) + 1) * 256) return Column::kSkipCounted;
    bx -= int32_t(l.last_block) - int32_t(l.first_block) + 1;  // the level repeats
  }
  const uint32_t mw = rd_u8(g_bg2d_map_size_addr);
  const uint32_t map = psx_read_word(kMapPointer), tiles = psx_read_word(kTilePointer);
  // A zero map width or pointer means there is no level to read, so the ring is left untouched.
  if (mw == 0 || map == 0 || tiles == 0) return Column::kUnmapped;
  const uint32_t layer_off = n * rd_u16(g_bg2d_layer_stride_addr);
  int32_t by = y0 < 0 ? 0 : y0 >> 8;
  int32_t ty = out->first_row & 15;
  const auto block_at = [&](int32_t row) { return rd_u8(map + layer_off + uint32_t(row) * mw + uint32_t(bx)); };
  uint32_t block = block_at(by);
  for (int k = 0; k < out->rows; ++k) {
    // A block is 16 by 16 tiles of two bytes, hence 512 bytes per block and 32 per tile row.
    out->cells[k] = uint16_t(rd_u16(tiles + block * 512 + uint32_t(ty) * 32 + uint32_t(cx & 15) * 2));
    // After tile row 15 the column continues at the top of the block below. With y0 = 240 the
    // first cell is row 15 of block row 0 and the second is row 0 of block row 1.
    if (++ty == 16) ty = 0, block = block_at(++by);
  }
  return Column::kFilled;
}

// A layer's scroll with its parent's added when parent links are on.
void layer_scroll(const LayerRecord& l, int32_t* sx, int32_t* sy) {
  *sx = l.scroll_x, *sy = l.scroll_y;
  // Only one level is followed: the parent's own link is not looked at.
  if (g_bg2d_parent_links && !(l.link & 0x80) && l.link < g_bg2d_layer_count) {
    const LayerRecord p = read_layer(l.link);
    *sx += p.scroll_x, *sy += p.scroll_y;
  }
}

// A layer's ring has 32 rows of two-byte cells. Rows wrap here, but col must already be wrapped.
// With 64 columns, layer 1, row 2, column 3 lies 4096 + 256 + 6 = 4358 bytes past the base.
uint32_t ring_cell(uint32_t n, int row, int col) {
  return g_bg2d_ring_base + n * g_bg2d_ring_cols * 64 + uint32_t(row & 31) * g_bg2d_ring_cols * 2 + uint32_t(col) * 2;
}

void refill_ring() {
  g_qvx6_refill_cols = 0;
  for (uint32_t n = 0; n < g_bg2d_layer_count; ++n) {
    const LayerRecord l = read_layer(n);
    int32_t sx = 0, sy = 0;
    layer_scroll(l, &sx, &sy);
    WsView v;
    ws_bg2d_layer_view(&v, n);
    // Covers the native columns plus the revealed ones: 53 pixels on each side of 21 columns gives
    // j from -4 to 24.
    const int32_t j0 = -((v.left + 15) / 16), jn = int32_t(g_bg2d_native_cols) + (v.right + 15) / 16;
    for (int32_t j = j0; j < jn; ++j) {
      RingColumn c;
      switch (ring_column(n, l, sx, sy, j, &c)) {
        case Column::kOutside:
          for (int k = 0; k < c.rows; ++k) psx_host_write_half(ring_cell(n, c.first_row + k, c.ring_col), 0);
          break;
        case Column::kSkipCounted: ++g_qvx6_refill_cols; break;
        case Column::kUnmapped: break;
        case Column::kFilled:
          for (int k = 0; k < c.rows; ++k) psx_host_write_half(ring_cell(n, c.first_row + k, c.ring_col), c.cells[k]);
          ++g_qvx6_refill_cols;
          break;
      }
    }
  }
}

}  // namespace

// ---- View anchors ----

void gpu_ws_set_view_anchor(uint32_t camera_addr, uint32_t min_addr, uint32_t max_addr, uint32_t active_addr) {
  // Returns to camera control: manual mode and the bounds override are dropped, and the stale
  // stamp keeps the base view in use until the camera is sampled.
  ws_view_camera_addr = camera_addr, ws_view_min_addr = min_addr, ws_view_max_addr = max_addr;
  ws_view_active_addr = active_addr;
  ws_view_manual = 0, ws_view_bounds_override = 0;
  ws_view_frame = kNever;
  ws_view = {};
  gr_wide_set_view(0, 0, 0, 0);
}

void gpu_ws_set_view_bounds_override(int on, int min, int max) {
  ws_view_bounds_min = min, ws_view_bounds_max = max;
  // A reversed range turns the override off, though both values are stored.
  ws_view_bounds_override = on != 0 && max >= min;
}

void gpu_ws_set_manual_view_anchor(int on, int anchor) {
  const int32_t was = ws_view_manual;
  ws_view_manual = on != 0;
  if (on) {
    const int32_t off = ws_nw_configured_offset();
    // The anchor cannot move the view past its margins: with off = 53 an anchor of 80 becomes 53,
    // giving 106 pixels on the left and 0 on the right.
    const int32_t s = std::min(std::max(anchor, -off), off);
    ws_view = {off + s, off - s, s, 0, 0};
    ws_view_frame = ws_frame();
    gr_wide_set_view(ws_view_enabled(), s, 0, 0);
    return;
  }
  // A camera takes over at its next sampling.
  if (!was || ws_view_camera_addr) return;
  ws_view_frame = kNever;
  gr_wide_set_view(0, 0, 0, 0);
}

int ws_view_enabled() { return anchored() && wide_frame() ? 1 : 0; }

WsView* ws_view_current(WsView* out) {
  *out = ws_view_enabled() && fresh(ws_view_frame) ? ws_view : base_view();
  return out;
}

WsView* ws_bg2d_layer_view(WsView* out, uint32_t n) {
  const bool available = ws_view_enabled();
  WsView v = available && fresh(ws_view_frame) ? ws_view : base_view();
  *out = v;
  // A layer keeps the shared view unless it is flagged independent and, by the next test, has no
  // parent to scroll with.
  if (!available || n > 7 || !((ws_view_independent_mask >> n) & 1)) return out;
  const LayerRecord l = read_layer(n);
  if (!(l.link & 0x80)) return out;
  const int32_t d = l.scroll_x, e = int32_t(l.first_block) * 256, f = (int32_t(l.last_block) + 1) * 256;
  const int32_t wd = ws_disp_w(), off = ws_nw_configured_offset();
  const bool wide = ws_nw_not_native();
  const int32_t b = wide ? off : 0, a = wide ? 2 * off : 0, c = wide ? wd + 2 * off : wd;
  const int32_t x = f - e;
  if (d < e || x < c) {
    // Narrower than the wide view, or the camera left of the layer: padded, only for host packets.
    if (has_arena() && l.first_block < l.last_block + 1 && x < c) {
      // The missing width is split between the sides, an odd pixel going right. For a 400-pixel
      // layer, wd = 320, off = 53 and 40 pixels hidden on each side, c is 426 and pad 26, so 40 +
      // 40 + 320 + 26 fills the view.
      const int32_t pad = c - x, lp = pad >> 1, rp = pad - lp;
      *out = {d <= e ? 0 : d - e, d + wd >= f ? 0 : f - d - wd, (d - e) + lp - b, lp, rp};
    }
    return out;
  }
  if (d + wd > f) return out;
  // Takes the shared view's left reveal, limited to what the layer has on that side, then raises
  // it if the right side would run past the end. With 20 pixels on the left and off = 53, left is
  // 20 and right 86, still 106 in total.
  const int32_t left = std::max(std::min(d - e, v.shift + b), c - (f - d));
  *out = {left, a - left, left - b, v.pad_left, v.pad_right};
  return out;
}

// The host packet marker of the current primitive's slot (bit 31 dropped), or 0 outside the arena.
static uint32_t host_packet_tag(uint32_t s) {
  if (!has_arena() || s == 4 || s < g_bg2d_host_base + 4) return 0;
  // Slots are 32 bytes and a command starts 4 bytes into its slot. The lower bound tested above
  // keeps this subtraction from wrapping, and the next test requires the whole slot to lie inside
  // the arena.
  const uint32_t rel = s - g_bg2d_host_base - 4;
  if (rel % 32 != 0 || rel > g_bg2d_host_size - 32) return 0;
  const uint32_t tag = psx_read_word(s + 24) & 0x7FFFFFFFu;
  return tag == kTag32 || tag == kTag16 ? tag : 0;
}

int ws_bg2d_host_packet() {
  // -1 must be tested before masking, which would turn it into 0x1FFFFFFF.
  return g_gpu.gp0_cmd_source_addr != -1 && host_packet_tag(uint32_t(g_gpu.gp0_cmd_source_addr) & kMask) != 0;
}

WsView* ws_view_packet(WsView* out) {
  const uint32_t s = uint32_t(g_gpu.gp0_cmd_source_addr) & kMask;
  if (const uint32_t tag = host_packet_tag(s)) {
    const uint32_t raw = psx_read_word(s + 12);
    // The marker tells how the shift is stored: a full word, or a signed low half whose upper half
    // is ignored.
    const int32_t x = tag == kTag32 ? int32_t(raw) : int32_t(int16_t(raw & 0xFFFF));
    const int32_t lb = int32_t(psx_read_word(s + 16)), rb = int32_t(psx_read_word(s + 20));
    const int32_t off = ws_nw_configured_offset();
    // Undoes the shift formula of ws_bg2d_layer_view: x = 0 with 13 pixels of padding and off = 53
    // gives left 40, and right takes the remaining 40.
    const int32_t left = ws_nw_not_native() ? off + x - lb : x - lb;
    const int32_t right = ws_nw_not_native() ? 2 * off - left - lb - rb : -left - lb - rb;
    *out = {left, right, x, lb, rb};
    return out;
  }
  if (!ws_view_enabled()) return ws_view_current(out);
  for (const WsViewLayer& l : ws_view_layers)
    if (fresh(l.frame) && l.first <= s && s < l.end) return *out = l.view, out;
  return ws_view_current(out);
}

// ---- Layer brackets ----

void gpu_ws_bg2d_begin_view_layer(uint32_t layer, uint32_t first_packet, uint32_t independent_mask) {
  if (has_arena()) {
    if (!ws_view_manual && ws_view_enabled()) ws_view_sample();
    // Layer 0 opens a new generation of host packets, counted even when no anchor is set.
    if (layer == 0) ++g_bg2d_host_generation;
  }
  if (!anchored()) return;
  if (!wide_frame() || layer > 7) return;
  ws_view_layer = int32_t(layer);
  ws_view_independent_mask = independent_mask;
  WsViewLayer& l = ws_view_layers[layer];
  // The range stays empty until the end call, so no packet can match the slot's old view
  // meanwhile.
  l.first = l.end = first_packet & kMask;
  l.frame = ws_frame();
}

void gpu_ws_bg2d_end_view_layer(uint32_t layer, uint32_t end_packet) {
  if (!anchored() || !wide_frame() || layer > 7) return;
  WsViewLayer& l = ws_view_layers[layer];
  l.end = end_packet & kMask;
  // The view is computed at the end call and kept for the drawing that follows, so later scroll
  // changes do not affect these packets.
  ws_bg2d_layer_view(&l.view, layer);
  ws_view_layer = -1;
}

int gpu_ws_bg2d_get_view(uint32_t layer, WsView* out) {
  if (!out || !wide_frame()) return 0;
  ws_bg2d_layer_view(out, layer);
  return ws_disp_w();
}

// ---- Configuration ----

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
  g_bg2d_host_base = base & kMask;
  // Zero size means no arena. Requiring one whole slot keeps the size - 32 in host_packet_tag from
  // wrapping, and the aligned base makes its remainder test valid.
  g_bg2d_host_size = size >= 32 && (g_bg2d_host_base & 31) == 0 ? size : 0;
}

int gpu_ws_bg2d_set_parent_links(int on) { return g_bg2d_parent_links = on != 0; }

// ---- Column hooks ----

namespace {

uint32_t cols_hook(uint32_t native) {
  if (!widened()) return native;
  // Stored before once_per_frame, because the refill uses this count for its right end.
  g_bg2d_native_cols = native;
  once_per_frame();
  int32_t l = 0, r = 0;
  reveals(&l, &r);
  return native + uint32_t(extra_left(l) + extra_right(r));
}

uint32_t startcol_hook(uint32_t column, uint32_t mask) {
  if (!widened()) return column & mask;
  once_per_frame();
  int32_t l = 0, r = 0;
  reveals(&l, &r);
  // Moves the start back by the added left columns and wraps: column 2 minus 4 with mask 63 is 62.
  return (column - uint32_t(extra_left(l))) & mask;
}

uint32_t left_hook(uint32_t x) {
  if (!widened()) return x;
  int32_t l = 0, r = 0;
  reveals(&l, &r);
  // Moves x by whole columns, 64 pixels for a reveal of 53, to agree with the 4 columns that
  // startcol_hook steps back.
  return l > 0 ? x - uint32_t((l + 15) & ~15) : x;
}

uint32_t right_hook(uint32_t x) {
  if (!widened()) return x;
  int32_t l = 0, r = 0;
  reveals(&l, &r);
  return x + uint32_t(16 * extra_right(r));
}

// Whether extra columns are streamed (the raised packet cap applies).
bool extra_columns() {
  if (!widened()) return false;
  int32_t l = 0, r = 0;
  reveals(&l, &r);
  return extra_left(l) + extra_right(r) > 0;
}

}  // namespace

uint32_t psx_ws_bg2d_cols(uint32_t native) { return cols_hook(native); }
uint32_t psx_ws_qvx6_bg_cols(uint32_t native) { return cols_hook(native); }
uint32_t psx_ws_bg2d_startcol(uint32_t column, uint32_t ring_mask) { return startcol_hook(column, ring_mask); }
uint32_t psx_ws_qvx6_bg_startcol(uint32_t column) { return startcol_hook(column, 63); }
uint32_t psx_ws_bg2d_startx(uint32_t x) { return left_hook(x); }
uint32_t psx_ws_qvx6_bg_startx(uint32_t x) { return left_hook(x); }
uint32_t psx_ws_bg2d_stream_left(uint32_t x) { return left_hook(x); }
uint32_t psx_ws_qvx6_bg_stream_left(uint32_t x) { return left_hook(x); }
uint32_t psx_ws_bg2d_stream_right(uint32_t x) { return right_hook(x); }
uint32_t psx_ws_qvx6_bg_stream_right(uint32_t x) { return right_hook(x); }

int psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
  // Extra columns need more packets, so the configured cap replaces the guest's only while some
  // are streamed.
  return extra_columns() ? count < int32_t(g_bg2d_packet_cap) : count < cap;
}

int psx_ws_qvx6_bg_undercap(int32_t count) { return count < (extra_columns() ? int32_t(g_bg2d_packet_cap) : 1000); }

void psx_ws_qvx6_bg_refill_all() {
  // Unlike once_per_frame this has no frame stamp, so it refills on each call.
  if (g_qvx6_freshfix && widened() && ws_nw_offset() > 0) refill_ring();
}

void psx_ws_qvx6_bg_stage_init() {
  if (!ws_clear_reveal || ws_mode != 2) return;
  const uint32_t frame = ws_frame();
  if (s_stage_clear_frame == frame) return;
  // Stamped before the arena test, so repeated calls in one frame return early either way.
  s_stage_clear_frame = frame;
  if (has_arena()) return;
  for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

uint32_t psx_ws_qvx6_bg_bufbase(uint32_t address) { return address; }

// ---- The streamer's sites named by game.toml ----

void psx_ws_bg2d_site_call(int kind, const uint32_t* gpr) {
  // Registers 4 to 6 are the MIPS argument registers a0 to a2.
  const uint32_t a0 = gpr[4], a1 = gpr[5], a2 = gpr[6];
  switch (kind) {
    case kWsBg2dInit: return psx_ws_qvx6_bg_stage_init();
    case kWsBg2dLayerBegin: return gpu_ws_bg2d_begin_view_layer(a0, a1, a2);
    case kWsBg2dLayerEnd: return gpu_ws_bg2d_end_view_layer(a0, a1);
    case kWsBg2dRefill: return psx_ws_qvx6_bg_refill_all();
    default: return;
  }
}

uint32_t psx_ws_bg2d_site_result(int kind, uint32_t result, uint32_t a, uint32_t b) {
  switch (kind) {
    case kWsBg2dCount: return psx_ws_bg2d_cols(result);
    case kWsBg2dStartCol: return psx_ws_bg2d_startcol(result, g_bg2d_ring_cols - 1);
    case kWsBg2dStartX: return psx_ws_bg2d_startx(result);
    case kWsBg2dStreamLeft: return psx_ws_bg2d_stream_left(result);
    case kWsBg2dStreamRight: return psx_ws_bg2d_stream_right(result);
    case kWsBg2dBufBase: return psx_ws_qvx6_bg_bufbase(result);
    // The cap site ignores the guest's result and redoes the compare from its two operands.
    case kWsBg2dCap: return uint32_t(psx_ws_bg2d_undercap(int32_t(a), int32_t(b)));
    default: return result;
  }
}

// ---- Debug ----

void gpu_ws_qvx6_set_freshfix(int on) { g_qvx6_freshfix = on != 0; }
int gpu_ws_qvx6_freshfix_get() { return g_qvx6_freshfix; }
uint64_t gpu_ws_qvx6_refill_cols() { return g_qvx6_refill_cols; }

// Recomputes the native columns and compares them with the ring without writing. Returns the
// number of cells compared, skipping columns that are not filled from the map; bad_out may be
// null.
int gpu_ws_qvx6_validate(uint32_t* bad_out) {
  int total = 0;
  uint32_t bad = 0;
  for (uint32_t n = 0; n < g_bg2d_layer_count; ++n) {
    const LayerRecord l = read_layer(n);
    int32_t sx = 0, sy = 0;
    layer_scroll(l, &sx, &sy);
    for (int32_t j = 0; j < int32_t(g_bg2d_native_cols); ++j) {
      RingColumn c;
      if (ring_column(n, l, sx, sy, j, &c) != Column::kFilled) continue;
      for (int k = 0; k < c.rows; ++k)
        bad += int16_t(rd_u16(ring_cell(n, c.first_row + k, c.ring_col))) != int16_t(c.cells[k]);
      total += c.rows;
    }
  }
  if (bad_out) *bad_out = bad;
  return total;
}

// Clears the per-frame state only; the layer layout, the arena and the switches keep their
// settings.
void ws_layers_reset() {
  for (WsViewLayer& l : ws_view_layers) l = {0, 0, kNever, {}};
  ws_view_layer = -1;
  ws_view_independent_mask = 0;
  g_qvx6_refill_frame = s_stage_clear_frame = kNever;
  g_qvx6_refill_cols = 0;
}
