// Automatic interface squash (GTE widening): a pass over a GP0 linked list before it runs collects
// the flat 2D primitives of the topmost ordering-table rank, adopts their backing panels and enclosed
// parts from the rank below, groups neighbours and anchors every group at a screen edge or the
// centre. While the list runs, each collected primitive is squashed toward its group's anchor; the
// DMA walk revalidates every node, and any difference voids the pass for the rest of the list.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_triangle_record.h"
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

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t dma_address);

// The left edge of the frame buffer that the draw area belongs to. An exact match is looked for
// before a containing one because buffers can overlap: with bases 0 and 256 and disp_w 320, an
// area starting at 256 lies inside both, and the first loop returns 256.
int32_t ws_frame_origin(int32_t area_left, int32_t area_w, int32_t disp_w, int32_t display_x) {
  if (area_w == disp_w) return area_left;
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] == area_left) return area_left;
  for (int i = 0; i < ws_fb_n; ++i)
    if (area_left >= ws_fb_base[i] && area_left < ws_fb_base[i] + disp_w) return ws_fb_base[i];
  return display_x;
}

namespace {

// kMaxNodes has to stay below 65536, since the sort order stores node indexes as uint16_t. The
// walk records one node per step, so this cap also ends a list that links back to itself.
constexpr int kMaxNodes = 8192, kMaxItems = 2048, kWalkBudget = 262144, kJoinGap = 24;
// The low 24 bits of a node header hold the link to the next node, so this serves both as the mask
// and as the end marker.
constexpr uint32_t kEnd = 0xFFFFFFu;
constexpr uint16_t kNoRank = 0xFFFF;

// One list node as the walk saw it. The validators compare header, count and payload fingerprint
// with what the DMA reads later.
struct WsUiNode {
  uint32_t key, header, count;
  uint64_t fingerprint;
};

// Counters for the latest prepass. The last two count items that were adopted, not refused.
struct WsUiReject {
  uint32_t opcode, not_axis, degenerate, too_big, cap, rank, stale, backing_panels, enclosed_parts;
};

struct WsUiRankDrop {
  int32_t x, y, w, h;
  uint16_t rank;
  uint8_t opcode;
};

WsUiNode ws_ui_prepass_nodes[kMaxNodes];
// Node indexes sorted by key, valid only while the generation and count stored beside them match
// the node table.
uint16_t ws_ui_prepass_order[kMaxNodes];
uint32_t ws_ui_prepass_order_gen = 0xFFFFFFFFu, ws_ui_prepass_order_count = 0;
WsUiItem ws_ui_prepass[kMaxItems];
WsUiReject ws_ui_reject;
// Indexed by the reason passed to make_stale: 1 item packet changed, 2 unknown node, 3 header, 4
// word count, 5 payload. A new prepass leaves these totals alone, unlike ws_ui_reject.
uint32_t ws_ui_stale_why[6], ws_ui_stale_addr;
WsUiRankDrop ws_ui_rankdrop[8];
uint32_t ws_ui_rankdrop_count;
uint32_t ws_ui_prepass_count, ws_ui_prepass_node_count, ws_ui_prepass_gen;
uint16_t ws_ui_prepass_rank = kNoRank;
int32_t ws_auto_ui_dense;
uint64_t ws_auto_ui_transform_count, ws_auto_ui_candidate_count;

// The render-pass checkpoint's copy.
struct UiSaved {
  WsUiItem items[kMaxItems];
  uint32_t count;
  uint16_t rank;
  int32_t dense;
};
std::unique_ptr<UiSaved> s_ui_saved;
bool s_ui_saved_valid = false;

// Moves bit 10 into the sign position and back, so 0x7FF gives -1 and 0x400 gives -1024. Higher
// bits fall off, which lets callers pass a whole packed word.
int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

int display_height_or(int fallback) {
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  return di.height != 0 ? di.height : fallback;
}

int local_viewport_x() {
  int x = 0;
  return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

// Squash on and the frame widened (GTE widening only ever squashes).
bool auto_ui_active() { return ws_auto_ui_squash && ws_squash_active() && (ws_mode == 0 || ws_frame_not_native()); }

// The arrays keep their old contents; zero counts hide them, and the new generation number marks
// the sort order as outdated.
void clear_prepass() {
  ++ws_ui_prepass_gen;
  ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
  ws_ui_prepass_rank = kNoRank;
  ws_auto_ui_dense = 0;
}

// With the item count at zero, both validators return at once and ws_auto_ui_item finds nothing,
// so the remaining primitives of the list keep their own coordinates.
void make_stale(uint32_t key, int why) {
  ws_ui_stale_addr = key;
  ++ws_ui_stale_why[why];
  ++ws_ui_reject.stale;
  clear_prepass();
}

// count must be at most 255, the size of the buffer. The payload starts one word after the header.
uint64_t payload_fingerprint(uint32_t node, uint32_t count) {
  uint32_t words[255];
  for (uint32_t i = 0; i < count; ++i) words[i] = psx_read_word(node + 4 + 4 * i);
  return ws_packet_fingerprint(words, int(count));
}

// Both overlap tests are strict: a box ending at 10 and one starting at 10 touch but do not
// overlap.
bool overlap_x(const WsUiItem& a, const WsUiItem& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
bool overlap_y(const WsUiItem& a, const WsUiItem& b) { return a.y < b.y + b.h && b.y < a.y + a.h; }
// Zero when the spans overlap or touch. Spans 0 to 10 and 14 to 20 give 14 - 10 = 4.
int32_t gap_x(int32_t ax, int32_t aw, int32_t bx, int32_t bw) { return std::max(0, std::max(ax, bx) - std::min(ax + aw, bx + bw)); }
int32_t gap_y(int32_t ay, int32_t ah, int32_t by, int32_t bh) { return std::max(0, std::max(ay, by) - std::min(ay + ah, by + bh)); }
bool contains(const WsUiItem& a, const WsUiItem& b) {
  return a.x <= b.x && a.y <= b.y && a.x + a.w >= b.x + b.w && a.y + a.h >= b.y + b.h;
}
// Flat quads, shaded quads and rectangles of variable size, each without a texture.
bool untextured_panel(uint8_t op) {
  return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
}

// Draw area and offset follow the commands in the list, so each primitive is measured with the
// settings in force at its place. rank is the current position, top the highest rank with a
// drawing command so far; the last line is fixed for the walk.
struct Walk {
  int32_t area_left, area_right, offset_x;
  uint16_t rank = kNoRank, top = kNoRank;
  int32_t W, H, L, display_x;
};

// Turns one GP0 command into an item: decode the bounds, move them into display space, refuse
// oversized ones, then derive the grouping key. A refused primitive has no item, so the execution
// lookup misses and it is drawn unchanged.
void collect(Walk& k, uint32_t address, const uint32_t* w, int count) {
  const uint32_t op = w[0] >> 24;
  // Before the first empty node there is no rank, so nothing is collected there.
  if (k.rank == kNoRank) return;
  if (ws_ui_prepass_count >= kMaxItems) {
    ++ws_ui_reject.cap;
    return;
  }
  WsUiItem it{};
  const bool rect = op >= 0x60 && op <= 0x7F, poly = op >= 0x20 && op <= 0x3F;
  bool textured = false;
  int32_t vx = 0, vy = 0, bw = 0, bh = 0;
  if (rect) {
    textured = op & 0x04;
    vx = sext11(w[1]), vy = sext11(w[1] >> 16);
    // Two bits choose the size: 0x74 gives 2, an 8x8 sprite. Size 0 reads a size word, which comes
    // after the texture word when there is one. An untextured width of 0x400 or more becomes 1023
    // instead of wrapping.
    const int size = (op >> 3) & 3;
    if (size == 1) bw = bh = 1;
    else if (size == 2) bw = bh = 8;
    else if (size == 3) bw = bh = 16;
    else if (textured) bw = int32_t(w[3] & 0x3FF), bh = int32_t((w[3] >> 16) & 0x1FF);
    else bw = (w[2] & 0xFFFF) < 0x400 ? int32_t(w[2] & 0xFFFF) : 1023, bh = std::min<int32_t>(w[2] >> 16, 511);
    if (bw == 0 || bh == 0) {
      ++ws_ui_reject.degenerate;
      return;
    }
  } else if (poly) {
    textured = op & 0x04;
    const bool gouraud = op & 0x10, quad = op & 0x08;
    // Words per vertex: position, plus texture coordinates, plus colour. The first colour sits in
    // the command word, so vertex i is always at 1 + i * per. A shaded textured quad has per = 3
    // and positions at words 1, 4, 7 and 10.
    const int per = 1 + textured + gouraud, n = quad ? 4 : 3;
    int32_t xs[4], ys[4];
    for (int i = 0; i < n; ++i) xs[i] = sext11(w[1 + i * per]), ys[i] = sext11(w[1 + i * per] >> 16);
    const int32_t x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
    const int32_t y0 = *std::min_element(ys, ys + n), y1 = *std::max_element(ys, ys + n);
    vx = x0, vy = y0, bw = x1 - x0, bh = y1 - y0;
    if (!quad) {
      // Triangles are only parts: finish keeps one if complete items of the top rank's interface
      // surround it.
      it.part = 1;
    } else {
      if (!ws_axis_aligned_quad(xs, ys)) {
        // A slanted quad is counted here but still collected as a part, not refused.
        ++ws_ui_reject.not_axis;
        it.part = 1;
      }
    }
  } else {
    // The walk passes every command it decodes, so state commands such as 0xE3 are counted here
    // too.
    ++ws_ui_reject.opcode;
    return;
  }
  const int32_t area_w = k.area_right - k.area_left + 1;
  const int32_t origin = ws_frame_origin(k.area_left, area_w, k.W, k.display_x);
  // Adding x_conv takes a packet x to display space. With offset 480 and a buffer at 320 it is
  // 160, so a vertex at -100 lands at 60. It is stored in the item because the anchor has to
  // travel the other way.
  const int32_t x_conv = k.offset_x - origin;
  const int32_t X0 = vx + x_conv, X1 = X0 + bw;
  // Backgrounds and large windows are left out. For a 320x240 display with L = 0 that means
  // reaching from x <= 5 to x >= 315, or wider than 160 and taller than 60, or at least 80 wide
  // and 120 tall.
  if ((X0 <= k.L + k.W / 64 && X1 >= k.L + k.W - k.W / 64) || (bw > k.W / 2 && bh > k.H / 4) ||
      (bw >= k.W / 4 && bh >= k.H / 2)) {
    ++ws_ui_reject.too_big;
    return;
  }
  const int32_t centre = vy + bh / 2;
  // The key starts from a 24-line band of the vertical centre: centre 100 is band 4, stored as 32.
  // Bands repeat after 32, and a centre above the screen counts as band 0. Items of one text line
  // therefore tend to share it.
  uint32_t sig = centre >= 0 ? ((uint32_t(centre / 24) << 3) & 0xFF) : 0;
  // For textured primitives the upper half of word 2 is the CLUT, so differently coloured text
  // gets a different key.
  if (rect || textured) sig ^= (w[2] >> 16) * 0x9E3779B1u;
  // The texture page travels with the second vertex, at word 5 when colours are interleaved and
  // word 4 otherwise.
  if (poly && textured) sig ^= ((w[(op & 0x10) ? 5 : 4] >> 16) << 11) & 0xFF800u;
  const uint32_t family = rect ? 2 : 1;
  // The family bit separates polygons from rectangles. A result of 0 is replaced by 1, so no item
  // has key 0.
  it.key = int32_t(sig == family ? 1u : sig ^ family);
  it.x = X0 - k.L;
  it.w = bw;
  it.y = it.report_y = vy;
  it.h = it.report_h = bh;
  it.group = ws_ui_prepass_count;
  it.source_key = psx_gpu_packet_key(address);
  it.rank = k.rank;
  it.x_conv = x_conv;
  it.opcode = uint8_t(op);
  it.full_width = area_w >= k.W;
  it.words = uint32_t(count);
  // Covers this one command only, while the node fingerprint covers the whole payload. The
  // execution lookup compares this one with the command buffer.
  it.fingerprint = ws_packet_fingerprint(w, count);
  ws_ui_prepass[ws_ui_prepass_count++] = it;
}

// All drops are counted, but only the first eight are kept for the debug output.
void note_rank_drop(const WsUiItem& it) {
  ++ws_ui_reject.rank;
  if (ws_ui_rankdrop_count < 8) ws_ui_rankdrop[ws_ui_rankdrop_count++] = {it.x, it.y, it.w, it.h, it.rank, it.opcode};
}

// Decides which collected items belong to the interface and gives them anchors. The order matters:
// panels are adopted before parts are tested against kept items, and grouping runs on the
// compacted array because it looks at neighbours in draw order.
void finish(const Walk& k) {
  const uint32_t n = ws_ui_prepass_count;
  if (n == 0) return;
  if (k.top == kNoRank) {
    for (uint32_t i = 0; i < n; ++i) note_rank_drop(ws_ui_prepass[i]);
    ws_ui_prepass_count = 0;
    return;
  }
  ws_ui_prepass_rank = k.top;
  static uint8_t kept[kMaxItems];
  int32_t second = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const WsUiItem& it = ws_ui_prepass[i];
    kept[i] = !it.part && it.rank == k.top;
    // The nearest lower rank that holds a complete item, which need not be top - 1. Only this rank
    // can supply adopted items.
    if (!it.part && it.rank < k.top) second = std::max<int32_t>(second, it.rank);
  }
  const int32_t W = k.W, H = k.H;
  // Repeats until a round adopts nothing, because an adopted panel can justify another one behind
  // or beside it. Flags only go from 0 to 1, so the loop ends.
  for (bool changed = second >= 0; changed;) {
    changed = false;
    for (uint32_t i = 0; i < n; ++i) {
      const WsUiItem& c = ws_ui_prepass[i];
      if (kept[i] || c.part || c.rank != second) continue;
      const bool small = c.w <= W / 4 && c.h <= H / 4;
      for (uint32_t j = 0; j < n; ++j) {
        if (!kept[j] || i == j) continue;
        const WsUiItem& t = ws_ui_prepass[j];
        // Two ways in: an untextured panel that wholly contains a kept item, or a small item (up
        // to 80x60 on 320x240) that shares columns with a kept one and is less than 5 lines away.
        if ((untextured_panel(c.opcode) && contains(c, t)) ||
            (small && overlap_x(c, t) && gap_y(c.y, c.h, t.y, t.h) < 5)) {
          kept[i] = 1;
          ++ws_ui_reject.backing_panels;
          changed = true;
          break;
        }
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const WsUiItem& p = ws_ui_prepass[i];
    if (!p.part || p.rank != k.top) continue;
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (uint32_t j = 0; j < n; ++j) {
      const WsUiItem& q = ws_ui_prepass[j];
      // Kept parts are ignored here, so the outcome does not depend on the order in which parts
      // are tested.
      if (!kept[j] || q.part || !overlap_x(p, q) || !overlap_y(p, q)) continue;
      l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x + q.w), b = std::max(b, q.y + q.h);
    }
    // The joint box of the overlapping items must enclose the part: one spanning x 10 to 20 passes
    // with items at 0 to 15 and 12 to 30. With no overlap the limits keep their extreme start
    // values and the test fails.
    if (l <= p.x && t <= p.y && r >= p.x + p.w && b >= p.y + p.h) {
      kept[i] = 1;
      ++ws_ui_reject.enclosed_parts;
    }
  }
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Compaction in place works because m never runs ahead of i, and it preserves draw order.
    if (kept[i]) ws_ui_prepass[m++] = ws_ui_prepass[i];
    else note_rank_drop(ws_ui_prepass[i]);
  }
  ws_ui_prepass_count = m;
  if (m == 0) return;
  // Dense mode pulls every item toward the centre by itself. It needs at least 32 items, the game
  // mode setting off and no native split.
  ws_auto_ui_dense = m < 32 ? 0 : ws_gte_game_mode_cfg ? 0 : !ws_local_native_split();
  static WsUiBox boxes[kMaxItems];
  for (uint32_t i = 0; i < m; ++i) {
    const WsUiItem& it = ws_ui_prepass[i];
    boxes[i] = {it.x, it.w, it.y, it.h, it.key, 0, i};
  }
  ws_ui_group_assign(boxes, int(m), W, ws_auto_ui_dense, ws_auto_ui_in_place);
  for (uint32_t i = 0; i < m; ++i) {
    // Grouping works relative to the viewport; adding L and removing x_conv gives the anchor in
    // packet coordinates, the space of the vertices transformed later.
    ws_ui_prepass[i].anchor_x = k.L + boxes[i].anchor - ws_ui_prepass[i].x_conv;
    ws_ui_prepass[i].group = boxes[i].group;
  }
  // Vertical anchors and the group boxes, per root.
  static int32_t top[kMaxItems], bottom[kMaxItems], left[kMaxItems], right[kMaxItems];
  static uint8_t all_full[kMaxItems];
  for (uint32_t i = 0; i < m; ++i) top[i] = left[i] = INT32_MAX, bottom[i] = right[i] = INT32_MIN, all_full[i] = 1;
  for (uint32_t i = 0; i < m; ++i) {
    const WsUiItem& it = ws_ui_prepass[i];
    const uint32_t g = it.group;
    top[g] = std::min(top[g], it.y), bottom[g] = std::max(bottom[g], it.y + it.h);
    left[g] = std::min(left[g], it.x), right[g] = std::max(right[g], it.x + it.w);
    // One member drawn in a narrower area is enough to keep the group from being shared.
    all_full[g] &= it.full_width;
  }
  const int32_t half_h = display_height_or(240) / 2;
  for (uint32_t i = 0; i < m; ++i) {
    WsUiItem& it = ws_ui_prepass[i];
    const uint32_t g = it.group;
    // A group holds on to the nearer screen edge: on 240 lines, a group from 200 to 230 has its
    // middle at 215 and is anchored at its bottom, 230. Only the proportional scale uses this
    // value.
    it.y_anchor = (top[g] + bottom[g]) / 2 < half_h ? top[g] : bottom[g];
  }
  if (ws_local_viewport_cfg && ws_mode != 2 && ws_split_detected() && ws_local_viewport_state_ok()) {
    const int32_t C = k.L + W / 2;
    for (uint32_t i = 0; i < m; ++i) {
      WsUiItem& it = ws_ui_prepass[i];
      const uint32_t g = it.group;
      // In split screen, a small group across the centre line counts as shared by both halves. For
      // W = 320 and H = 240, a group from 120 to 200 qualifies if it is at most 60 lines tall. Its
      // anchor becomes the screen centre whatever grouping chose.
      if (left[g] < W / 2 && W / 2 < right[g] && right[g] - left[g] <= W / 2 && bottom[g] - top[g] <= H / 4 &&
          all_full[g]) {
        it.shared = 1;
        it.anchor_x = C - it.x_conv;
      }
    }
  }
}

// Sorting is put off until the first validation and skipped while nothing has changed. Equal keys
// are ordered by index, so a search finds the node recorded first.
void rebuild_order() {
  if (ws_ui_prepass_order_gen == ws_ui_prepass_gen && ws_ui_prepass_order_count == ws_ui_prepass_node_count) return;
  const uint32_t n = ws_ui_prepass_node_count;
  for (uint32_t i = 0; i < n; ++i) ws_ui_prepass_order[i] = uint16_t(i);
  std::sort(ws_ui_prepass_order, ws_ui_prepass_order + n, [](uint16_t a, uint16_t b) {
    const uint32_t ka = ws_ui_prepass_nodes[a].key, kb = ws_ui_prepass_nodes[b].key;
    return ka != kb ? ka < kb : a < b;
  });
  ws_ui_prepass_order_gen = ws_ui_prepass_gen;
  ws_ui_prepass_order_count = n;
}

const WsUiNode* find_node(uint32_t key) {
  rebuild_order();
  const uint16_t *begin = ws_ui_prepass_order, *end = begin + ws_ui_prepass_order_count;
  const uint16_t* p = std::lower_bound(begin, end, key,
                                       [](uint16_t i, uint32_t k) { return ws_ui_prepass_nodes[i].key < k; });
  return p != end && ws_ui_prepass_nodes[*p].key == key ? &ws_ui_prepass_nodes[*p] : nullptr;
}

// The scale of the proportional option: 1, or sqrt of the widening it undoes.
double proportional_scale() {
  if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden <= 0) return 1.0;
  // With num/den = 3/4, u is 1 and nothing shrinks further. With 9/16, u is 0.75 and the scale
  // about 0.866, applied to both axes.
  const double u = (4.0 / 3.0) * ws_xnum / ws_xden;
  return u < 1.0 ? std::sqrt(u) : 1.0;
}

// The steps before the item lookup: an explicit anchor squashes itself, native wide and tags leave it.
int explicit_or_tagged(int32_t* xs, int n, int32_t* w, bool* done) {
  *done = true;
  // A result of 1 means the coordinates have already been changed. done stays true for both early
  // returns, so the caller must not go on to the item lookup, which would squash twice.
  if (ws_anchored_hud_squash(xs, n, w)) return 1;
  if ((ws_mode == 2 && ws_explicit_hud_anchor_ex(nullptr, nullptr)) || psx_ws_prim_is_tagged()) return 0;
  *done = false;
  return 0;
}


// Squashes xs (and with the proportional scale ys) about the item's anchors; then the shared copy.
void transform_points(const WsUiItem& it, double s, int32_t* xs, int32_t* ys, int n) {
  const int64_t A = it.anchor_x, Ay = it.y_anchor;
  for (int i = 0; i < n; ++i) {
    // At full scale only x changes. Below it, x takes the squash times s and y takes s alone: with
    // 9/16 and 0.866, an x offset of 100 becomes 49 and a y offset of -20 becomes -17.
    if (s >= 1.0) {
      xs[i] = int32_t(A + ws_squash(int32_t(xs[i] - A)));
    } else {
      xs[i] = int32_t(A + std::lround(double(xs[i] - A) * ws_xnum / ws_xden * s));
      if (ys) ys[i] = int32_t(Ay + std::lround(double(ys[i] - Ay) * s));
    }
  }
}

void shared_copy_shift(int32_t* xs, int n) {
  if (ws_shared_ui_copy < 0) return;
  // Moves a group from the screen centre to the centre of one half: for W = 320, copy 0 shifts by
  // -80 and copy 1 by +80.
  const int32_t W = ws_disp_w(), d = (ws_shared_ui_copy == 1 ? 3 * W / 4 : W / 4) - W / 2;
  for (int i = 0; i < n; ++i) xs[i] += d;
}

// Common path for triangles and quads. filter_box is set for upright quads only, so slanted shapes
// skip the size test. It returns 1 only if the points were changed.
int transform_polygon(int32_t* xs, int32_t* ys, int n, bool filter_box) {
  bool done = false;
  const int r = explicit_or_tagged(xs, n, nullptr, &done);
  if (done) return r;
  if (filter_box) {
    const int32_t x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
    const int32_t y0 = *std::min_element(ys, ys + n), y1 = *std::max_element(ys, ys + n);
    if (ws_ui_big_rect(x0, y0, x1 - x0, y1 - y0)) return 0;
  }
  const WsUiItem* it = ws_auto_ui_item();
  if (!it) return 0;
  transform_points(*it, proportional_scale(), xs, ys, n);
  shared_copy_shift(xs, n);
  ++ws_auto_ui_transform_count;
  return 1;
}

}  // namespace

// Narrower than the size test in collect: the full-screen case allows no horizontal tolerance, and
// tall boxes of a quarter width are not caught.
bool ws_ui_big_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t L = local_viewport_x(), W = ws_disp_w(), H = display_height_or(240);
  if (x <= L && x + w >= L + W && y < 1 && y + h >= H) return true;
  return w > W / 2 && h > H / 4;
}

// Negative while no copy for a split half is being drawn; 1 selects the right half and 0 the left.
int32_t ws_shared_ui_copy = -1;

// Each vertex must lie on a corner of the bounding box and all four corners must be used, in any
// order. A quad of zero width or height fails, because its points can reach two corners at most.
int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]) {
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    if ((xs[i] != x0 && xs[i] != x1) || (ys[i] != y0 && ys[i] != y1)) return 0;
    seen |= 1 << ((xs[i] == x1) + 2 * (ys[i] == y1));
  }
  return seen == 15;
}

void ws_auto_ui_reset() {
  clear_prepass();
  ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

// ---- Prepass ----

void gpu_ws_prepass_linked_list(uint32_t list) {
  // Clearing comes before the activity check, so items of an earlier list cannot survive when the
  // squash is switched off.
  clear_prepass();
  ws_ui_reject = {};
  ws_ui_rankdrop_count = 0;
  if (!auto_ui_active()) return;
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  Walk k;
  k.area_left = g_gpu.draw_area_left, k.area_right = g_gpu.draw_area_right, k.offset_x = g_gpu.draw_offset_x;
  k.W = ws_disp_w(), k.H = di.height != 0 ? di.height : 240, k.L = local_viewport_x(), k.display_x = di.display_x;
  uint32_t address = psx_mod_gpu_dma_resolve_address(list);
  uint32_t words[256];
  for (int budget = 0;; ++budget) {
    if (budget >= kWalkBudget) {
      clear_prepass();
      return;
    }
    const uint32_t header = psx_read_word(address), n = header >> 24, next = header & kEnd;
    if (ws_ui_prepass_node_count >= kMaxNodes) {
      // The items collected so far are still used. Nodes beyond the table are unknown to the
      // validators, so reaching one during execution voids the pass.
      ++ws_ui_reject.cap;
      break;
    }
    WsUiNode& node = ws_ui_prepass_nodes[ws_ui_prepass_node_count++];
    node = {psx_gpu_packet_key(address), header, n, 0};
    if (n == 0) {
      node.fingerprint = ws_packet_fingerprint(words, 0);
      // An empty node is taken as an ordering-table entry and starts a new rank. Later ranks are
      // drawn later, so the highest one is on top. The node cap keeps the number far below
      // kNoRank.
      k.rank = k.rank == kNoRank ? 0 : uint16_t(k.rank + 1);
    } else {
      for (uint32_t i = 0; i < n; ++i) words[i] = psx_read_word(address + 4 + 4 * i);
      node.fingerprint = ws_packet_fingerprint(words, int(n));
      for (uint32_t i = 0; i < n;) {
        const uint32_t op = words[i] >> 24;
        const int count = gp0_command_word_count(op);
        // Decoding of this node stops at an unknown command, one that runs past the payload, or an
        // image upload whose data would be misread as commands. The fingerprint above already
        // covers the full payload.
        if (count < 1 || i + uint32_t(count) > n || (op >= 0xA0 && op <= 0xBF)) break;
        // Any polygon, line or rectangle raises the top rank, even one that collect refuses. An
        // oversized rectangle alone in the last rank thus leaves no top items to keep.
        if (op >= 0x20 && op <= 0x7F && k.rank != kNoRank && (k.top == kNoRank || k.rank > k.top)) k.top = k.rank;
        collect(k, address + 4 + 4 * i, words + i, count);
        // The walk tracks these in its own copy and leaves g_gpu alone. Only the horizontal values
        // matter to collect.
        if (op == 0xE3) k.area_left = int32_t(words[i] & 0x3FF);
        else if (op == 0xE4) k.area_right = int32_t(words[i] & 0x3FF);
        else if (op == 0xE5) k.offset_x = sext11(words[i]);
        i += uint32_t(count);
      }
    }
    if (next == kEnd) break;
    address = psx_mod_gpu_dma_resolve_address(next);
  }
  finish(k);
}

// Catches a relinked list, since the header also carries the pointer to the next node. With no
// items left there is nothing to protect and the check is skipped.
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
  if (ws_ui_prepass_count == 0) return;
  const uint32_t key = psx_gpu_packet_key(address);
  const WsUiNode* node = find_node(key);
  if (!node) return make_stale(key, 2);
  if (node->header != header) make_stale(key, 3);
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count) {
  if (ws_ui_prepass_count == 0) return;
  const uint32_t key = psx_gpu_packet_key(address);
  const WsUiNode* node = find_node(key);
  if (!node) return make_stale(key, 2);
  // This must come before the fingerprint: it limits count to the recorded value, which came from
  // eight header bits and so fits the 255-word buffer.
  if (node->count != count) return make_stale(key, 4);
  if (payload_fingerprint(address, count) != node->fingerprint) make_stale(key, 5);
}

// ---- Grouping ----

void ws_ui_group_assign(WsUiBox* boxes, int count, int32_t W, int dense, int in_place) {
  if (count <= 0 || W <= 0 || !boxes) return;
  auto third = [W](int64_t l, int64_t r) -> int32_t {
    // Compares the centre with the thirds of the screen without dividing: 3 * (l + r) is six times
    // the centre. For W = 320, the span 10 to 60 gives 210, below 640, so 0; 140 to 180 gives 960,
    // so 160; 250 to 310 gives 1680, above 1280, so 320.
    const int64_t t = 3 * (l + r);
    return t < 2 * int64_t(W) ? 0 : t > 4 * int64_t(W) ? W : W / 2;
  };
  // In place, a group shrinks about its own middle instead of moving toward an edge.
  auto anchor = [&](int64_t l, int64_t r) -> int32_t { return in_place ? int32_t(l + (r - l) / 2) : third(l, r); };
  if (dense) {
    for (int i = 0; i < count; ++i) boxes[i].anchor = W / 2, boxes[i].group = uint32_t(i);
    return;
  }
  std::unique_ptr<uint32_t[]> parent(new (std::nothrow) uint32_t[size_t(count)]);
  // Without memory for the union-find, each box is anchored by its own bounds and forms its own
  // group.
  if (!parent) {
    for (int i = 0; i < count; ++i)
      boxes[i].anchor = anchor(boxes[i].x, int64_t(boxes[i].x) + boxes[i].w), boxes[i].group = uint32_t(i);
    return;
  }
  uint32_t* p = parent.get();
  for (int i = 0; i < count; ++i) p[i] = uint32_t(i);
  // Halves the path while climbing to the root, which keeps later lookups short.
  auto find = [p](uint32_t x) {
    while (p[x] != x) p[x] = p[p[x]], x = p[x];
    return x;
  };
  for (int a = 0; a < count; ++a)
    for (int b = a + 1; b < count; ++b) {
      const WsUiBox &A = boxes[a], &B = boxes[b];
      const bool ox = A.x < B.x + B.w && B.x < A.x + A.w;
      const int32_t gx = gap_x(A.x, A.w, B.x, B.w), gy = gap_y(A.y, A.h, B.y, B.h);
      // Boxes join when they share columns and are under 5 lines apart or have the same key; when
      // they have the same key and at most 24 pixels between them; or when they follow each other
      // in draw order within both limits. Joins are transitive, so a row of letters becomes one
      // group.
      const bool join = (ox && (gy < 5 || A.key == B.key)) || (!ox && A.key == B.key && gx <= kJoinGap) ||
                        (b == a + 1 && gx <= kJoinGap && gy < 5);
      if (!join) continue;
      const uint32_t ra = find(uint32_t(a)), rb = find(uint32_t(b));
      if (ra != rb) p[rb] = ra;
    }
  std::unique_ptr<int64_t[]> span(new (std::nothrow) int64_t[size_t(count) * 2]);
  if (!span) {
    for (int i = 0; i < count; ++i)
      boxes[i].anchor = anchor(boxes[i].x, int64_t(boxes[i].x) + boxes[i].w), boxes[i].group = uint32_t(i);
    return;
  }
  int64_t* l = span.get();
  // One allocation holds both arrays, left edges first and right edges after them, indexed by
  // group root.
  int64_t* r = l + count;
  for (int i = 0; i < count; ++i) l[i] = INT64_MAX, r[i] = INT64_MIN;
  for (int i = 0; i < count; ++i) {
    const uint32_t g = find(uint32_t(i));
    l[g] = std::min<int64_t>(l[g], boxes[i].x);
    r[g] = std::max<int64_t>(r[g], int64_t(boxes[i].x) + boxes[i].w);
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t g = find(uint32_t(i));
    boxes[i].group = g;
    boxes[i].anchor = anchor(l[g], r[g]);
  }
}

// The same rule of thirds for a single box: 6x + 3w equals 3 * (x + (x + w)).
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t W) {
  const int64_t t = 6 * int64_t(x) + 3 * int64_t(w);
  return t < 2 * int64_t(W) ? 0 : t > 4 * int64_t(W) ? W : W / 2;
}

// ---- Execution ----

const WsUiItem* ws_auto_ui_item() {
  // A source address of -1 means the command has no list address to look up.
  if (!auto_ui_active() || g_gpu.gp0_cmd_source_addr == -1 || ws_ui_prepass_count == 0) return nullptr;
  const uint32_t key = psx_gpu_packet_key(uint32_t(g_gpu.gp0_cmd_source_addr));
  for (uint32_t i = 0; i < ws_ui_prepass_count; ++i) {
    const WsUiItem& it = ws_ui_prepass[i];
    if (it.source_key != key) continue;
    const int n = g_gpu.gp0_words_needed;
    // Compares the buffered command with the one collected. A difference voids the whole pass,
    // whereas an address without an item is normal and just returns null.
    if (n >= 1 && n <= 16 && uint32_t(n) == it.words && ws_packet_fingerprint(g_gpu.gp0_cmd_buf, n) == it.fingerprint) {
      // Counts successful lookups, so a primitive asked about by ws_auto_ui_shared and then
      // transformed adds two.
      ++ws_auto_ui_candidate_count;
      return &it;
    }
    make_stale(key, 1);
    return nullptr;
  }
  return nullptr;
}

int ws_auto_ui_shared() {
  const uint32_t op = g_gpu.gp0_cmd_buf[0] >> 24;
  const bool quad_or_rect = (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F) || (op >= 0x60 && op <= 0x7F);
  if (!quad_or_rect || !ws_local_viewport_cfg || ws_mode == 2 || !ws_split_detected() ||
      !ws_local_viewport_state_ok() || psx_ws_prim_is_tagged())
    return 0;
  const WsUiItem* it = ws_auto_ui_item();
  return it && it->shared;
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  bool done = false;
  const int r = explicit_or_tagged(x, 1, w, &done);
  if (done) return r;
  if (ws_ui_big_rect(*x, *y, *w, *h)) return 0;
  const WsUiItem* it = ws_auto_ui_item();
  if (!it) return 0;
  const double s = proportional_scale();
  if (s >= 1.0) {
    transform_points(*it, s, x, nullptr, 1);
    *w = std::max(1, ws_squash_width(*w));
  } else {
    // Scaling both corners about the anchor keeps shared edges aligned. With anchor 0 and factors
    // 9/16 and 0.866, x 100 and width 40 become 49 and 68 - 49 = 19. Width and height never drop
    // below 1.
    int32_t xs[2] = {*x, *x + *w}, ys[2] = {*y, *y + *h};
    transform_points(*it, s, xs, ys, 2);
    *x = xs[0], *w = std::max(1, xs[1] - xs[0]);
    *y = ys[0], *h = std::max(1, ys[1] - ys[0]);
  }
  shared_copy_shift(x, 1);
  ++ws_auto_ui_transform_count;
  return 1;
}

int ws_auto_ui_transform_part(int32_t xs[3], int32_t ys[3]) { return transform_polygon(xs, ys, 3, false); }

int ws_auto_ui_transform_quad(int32_t xs[4], int32_t ys[4]) {
  return transform_polygon(xs, ys, 4, ws_axis_aligned_quad(xs, ys) != 0);
}

// ---- Render-pass checkpoint and debug ----

void ws_auto_ui_pass_save() {
  // The buffer is allocated on the first save and reused. If that fails, the valid flag stays
  // false and restore leaves the items alone.
  if (!s_ui_saved) s_ui_saved.reset(new (std::nothrow) UiSaved);
  s_ui_saved_valid = s_ui_saved != nullptr;
  if (!s_ui_saved_valid) return;
  UiSaved& s = *s_ui_saved;
  std::copy(ws_ui_prepass, ws_ui_prepass + ws_ui_prepass_count, s.items);
  s.count = ws_ui_prepass_count;
  s.rank = ws_ui_prepass_rank;
  s.dense = ws_auto_ui_dense;
}

// A save can be restored once. The split copy is reset even without one, and the new generation
// forces the node order to be rebuilt.
void ws_auto_ui_pass_restore() {
  ws_shared_ui_copy = -1;
  if (!s_ui_saved_valid) return;
  const UiSaved& s = *s_ui_saved;
  std::copy(s.items, s.items + s.count, ws_ui_prepass);
  ws_ui_prepass_count = s.count;
  ws_ui_prepass_rank = s.rank;
  ws_auto_ui_dense = s.dense;
  ++ws_ui_prepass_gen;
  s_ui_saved_valid = false;
}

void ws_auto_ui_debug(GpuWsDebug* d) {
  d->auto_ui_dense = ws_auto_ui_dense;
  d->auto_ui_ot_rank = ws_ui_prepass_rank == kNoRank ? -1 : ws_ui_prepass_rank;
  d->auto_ui_candidates = ws_auto_ui_candidate_count;
  d->auto_ui_transforms = ws_auto_ui_transform_count;
}

// Writes a fragment without outer braces, for a caller to embed, and returns its length.
int psx_ws_ui_groups_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const int active = ws_squash_active() && (ws_mode == 0 || ws_frame_not_native());
  const WsUiReject& r = ws_ui_reject;
  int n = std::snprintf(
      buffer, size_t(size),
      "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
      "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
      "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
      "\"enclosed_parts\":%u,\"n\":%u,",
      active, ws_auto_ui_squash, ws_auto_ui_dense, ws_ui_prepass_rank == kNoRank ? -1 : int(ws_ui_prepass_rank),
      local_viewport_x(), ws_disp_w(), kJoinGap, r.opcode, r.not_axis, r.degenerate, r.too_big, r.cap, r.rank, r.stale,
      ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3], ws_ui_stale_why[4], ws_ui_stale_why[5],
      ws_ui_stale_addr, r.backing_panels, r.enclosed_parts, ws_ui_prepass_count);
  auto room = [&]() { return n >= 0 && n < size ? size - n : 0; };
  // snprintf reports the length it wanted to write, so the advance is limited to what fitted
  // before the terminator.
  auto put = [&](const char* text) {
    const int k = std::snprintf(buffer + n, size_t(room()), "%s", text);
    n += std::min(k, std::max(0, room() - 1));
  };
  if (room() <= 0) return size - 1;
  put("\"rank_dropped\":[");
  for (uint32_t i = 0; i < ws_ui_rankdrop_count && room() >= 120; ++i) {
    const WsUiRankDrop& d = ws_ui_rankdrop[i];
    n += std::snprintf(buffer + n, size_t(room()), "%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}",
                       i ? "," : "", d.opcode, unsigned(d.rank), d.x, d.w, d.y, d.h);
  }
  put("],\"items\":[");
  // An entry is started only with 220 bytes free, so a full buffer ends the array between entries.
  for (uint32_t i = 0; i < ws_ui_prepass_count && room() >= 220; ++i) {
    const WsUiItem& it = ws_ui_prepass[i];
    // The same band as in the grouping key, here as a plain number from 0 to 31.
    const uint32_t band = uint32_t(std::max(0, it.report_y + it.report_h / 2) / 24) & 31;
    n += std::snprintf(buffer + n, size_t(room()),
                       "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
                       "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
                       i ? "," : "", i, it.opcode, uint32_t(it.key), it.group, it.x, it.w, it.report_y, it.report_h,
                       band, it.opcode < 0x60 ? 1u : 2u, it.anchor_x, it.source_key);
  }
  put("]");
  return n;
}
