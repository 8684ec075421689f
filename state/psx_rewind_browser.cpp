// Rewind browser: toggle, navigation with held repeat, the slide animation and the 640 x 176 panel.
#include <cstdio>
#include <cstring>

#include "common/osd_port.h"
#include "input/host_keymap.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_rewind_internal.h"
#include "state/savestate_slots.h"

namespace {

// Runs the rewind browser, turning button states into a selection and drawing the strip of
// thumbnails. psx_rewind_toggle opens it, psx_rewind_move and psx_rewind_nav_held change
// g_rewind.sel, and accepting queues a restore by frame number for psx_rewind_poll to take up.
// Opening and closing change s_open at once, while s_slide follows over later calls to
// psx_rewind_present_tick. Changes to the picture set g_rewind.panel_dirty, which makes
// psx_rewind_overlay_image redraw s_panel.
constexpr uint32_t kBackground = 0xE0101218u;
constexpr uint32_t kGold = 0xFFFFD24Du;
constexpr float kSlideMs = 180.0f;
constexpr uint32_t kFirstRepeatMs = 280, kRepeatMs = 70;

int s_open = 0;
// 1 while opening, -1 while closing, 0 at rest. A start time of 0 means that the next present tick
// sets it.
int s_anim_dir = 0;
uint32_t s_anim_t0 = 0;
float s_slide = 0;
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0;
int s_rep_dir = 0;
uint32_t s_rep_next = 0;
uint32_t s_panel[kRewindPanelWidth * kRewindPanelHeight];

// The project's own 5 x 7 capitals, digits and signs for characters 32 to 90 (bit 4 leftmost),
// placed one column in from the left of an 8 x 8 cell.
const uint8_t kGlyphs[59][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
};

// Row byte r of a character's 8 x 8 cell, bit 0 leftmost.
uint8_t glyph_row(char ch, int r) {
  // The unsigned cast keeps bytes above 127 from becoming a negative index. Small letters fold to
  // capitals, and whatever still lies outside 32 to 90 shows as a question mark.
  int c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') c -= 32;
  if (c < 32 || c > 90) c = '?';
  if (r >= 7) return 0;
  const uint8_t bits = kGlyphs[c - 32][r];
  uint8_t row = 0;
  // Mirrors the five table bits and moves them one column in: 0x10 becomes 0x02 and 0x01 becomes
  // 0x20.
  for (int b = 0; b < 5; ++b)
    if (bits & (0x10 >> b)) row |= uint8_t(1u << (b + 1));
  return row;
}

// The other drawing helpers all write through this bounds check, so shapes may lie partly or
// wholly outside the panel.
void put(int x, int y, uint32_t c) {
  if (x >= 0 && x < kRewindPanelWidth && y >= 0 && y < kRewindPanelHeight) s_panel[y * kRewindPanelWidth + x] = c;
}

void fill(int x0, int y0, int w, int h, uint32_t c) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) put(x, y, c);
}

void text(int x, int y, const char* s, uint32_t c) {
  for (; *s; ++s, x += 8)
    for (int r = 0; r < 8; ++r) {
      const uint8_t row = glyph_row(*s, r);
      for (int b = 0; b < 8; ++b)
        if (row & (1u << b)) put(x + b, y + r, c);
    }
}

void disc(int cx, int cy, int radius, uint32_t c) {
  for (int y = -radius; y <= radius; ++y)
    for (int x = -radius; x <= radius; ++x)
      if (x * x + y * y <= radius * radius) put(cx + x, cy + y, c);
}

void legend() {
  // d-pad
  fill(12 + 7, 156, 5, 15, 0xFFD7DCE6u);
  fill(12 + 2, 161, 15, 5, 0xFFD7DCE6u);
  text(36, 159, "SEEK", 0xFFE2E5EBu);
  // cross
  for (int i = 0; i <= 10; ++i) {
    fill(116 + 4 + i, 157 + i, 2, 2, 0xFF5FA8FFu);
    fill(116 + 14 - i, 157 + i, 2, 2, 0xFF5FA8FFu);
  }
  text(140, 159, "LOAD", 0xFFE2E5EBu);
  // circle
  disc(216 + 9, 163, 8, 0xFFFF6B6Bu);
  // A smaller disc in the background colour turns the filled one into a ring.
  disc(216 + 9, 163, 5, kBackground);
  text(240, 159, "CLOSE", 0xFFE2E5EBu);
  char label[48] = "";
  host_keymap_label(5, label, sizeof label);
  char menu[64];
  std::snprintf(menu, sizeof menu, "%s MENU", label[0] ? label : "F8");
  text(512, 159, menu, 0xFFAAAAAAu);
}

// Scales by nearest pixel, rounding down: in a 120 x 90 picture, column 60 reads source column 64
// and row 45 reads row 48. The frame is a larger filled box that the picture then covers.
void thumbnail(int x0, int y0, int w, int h, int frame, uint32_t frame_colour, const uint32_t* pixels) {
  fill(x0 - frame, y0 - frame, w + 2 * frame, h + 2 * frame, frame_colour);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      put(x0 + x, y0 + y, pixels[(y * kThumbHeight / h) * kThumbWidth + x * kThumbWidth / w]);
}

void draw_panel() {
  for (uint32_t& p : s_panel) p = kBackground;
  text(12, 8, "REWIND", kGold);
  char line[64];
  if (g_rewind.count > 0) {
    std::snprintf(line, sizeof line, "%d / %u   F%u", g_rewind.sel + 1, unsigned(g_rewind.count),
                  g_rewind.ticks[g_rewind.sel]);
    text(120, 8, line, 0xFFE8E8E8u);
  } else {
    text(120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
  }
  legend();
  for (int b = 0; b < g_rewind.count; ++b) {
    // The selected picture is centred: (640 - 120) / 2 = 260. Others are 96 wide with a gap of 10,
    // hence 106 a step, and those to the right move by the extra 24 of the large one. The next
    // entry starts at 390, 10 past the selected one's end at 380.
    const int x = 260 + (b - g_rewind.sel) * 106 + (b > g_rewind.sel ? 24 : 0);
    if (b == g_rewind.sel)
      thumbnail(x, 20, 120, 90, 3, kGold, g_rewind.thumbs[b].pixels);
    else
      thumbnail(x, 28, 96, 72, 1, 0xFF3A3A3Au, g_rewind.thumbs[b].pixels);
  }
  g_rewind.panel_dirty = 0;
}

// The browser counts as closed from here on, so captures may go on while the panel still slides
// out.
void start_close() {
  s_open = 0;
  s_anim_dir = -1;
  s_anim_t0 = 0;
}

// Needs at least one entry. The tick is queued rather than the index, so the request does not
// depend on list positions.
void queue_selected() {
  psx_rewind_request_restore(g_rewind.ticks[g_rewind.sel]);
  start_close();
}

// Stops at both ends without wrapping. Callers check that the list is not empty, since a count of
// 0 would leave the selection at -1.
void step(int delta) {
  int sel = g_rewind.sel + delta;
  if (sel < 0) sel = 0;
  if (sel > g_rewind.count - 1) sel = g_rewind.count - 1;
  g_rewind.sel = sel;
  g_rewind.panel_dirty = 1;
}

}  // namespace

void psx_rewind_browser_close() {
  // Does nothing when already closed, so a restore queued from the browser does not restart the
  // slide that queue_selected began.
  if (s_open) start_close();
}

void psx_rewind_browser_reset() {
  s_open = 0;
  s_anim_dir = 0;
  s_anim_t0 = 0;
  s_slide = 0;
  s_left_was = s_right_was = s_acc_was = s_can_was = 0;
  s_rep_dir = 0;
  s_rep_next = 0;
  g_rewind.panel_dirty = 1;
}

int psx_rewind_toggle() {
  psx_rewind_read_settings();
  if (g_rewind.enabled != 1 || !g_rewind.configured || !g_rewind.thumbs) {
    osd_push("Rewind is off \xE2\x80\x94 enable it in Settings", 1800);
    return 0;
  }
  if (psx_netplay_active()) {
    osd_push("Rewind off during netplay", 1500);
    return 0;
  }
  // A blocked title prevents opening, but an open panel can still be closed.
  if (g_rewind.title_blocked && !s_open) {
    osd_push("Rewind is off in this mode", 1500);
    return 0;
  }
  if (s_open) {
    start_close();
    return 1;
  }
  s_open = 1;
  s_anim_dir = 1;
  s_anim_t0 = 0;
  // Buttons count as already held, so the press that opened the panel does nothing until it is
  // released and pressed again.
  s_left_was = s_right_was = s_acc_was = s_can_was = 1;
  s_rep_dir = 0;
  g_rewind.sel = g_rewind.count > 0 ? g_rewind.count - 1 : 0;
  g_rewind.panel_dirty = 1;
  osd_push(g_rewind.count > 0 ? "Rewind" : "Rewind (no snaps yet)", 1200);
  return 1;
}

int psx_rewind_move(int delta) {
  if (!s_open) return 0;
  if (g_rewind.count > 0 && delta != 0) {
    const int want = g_rewind.sel + delta;
    step(delta);
    if (want > g_rewind.count - 1) return g_rewind.count - 1;
  }
  return g_rewind.count;
}

int psx_rewind_accept() {
  if (!s_open || g_rewind.count <= 0) return 0;
  queue_selected();
  return 1;
}

int psx_rewind_cancel() {
  if (!s_open) return 0;
  start_close();
  return 1;
}

// Takes button levels, not presses, and finds new presses by comparing with the last call. Accept
// comes first, then cancel, then a new direction, then the held repeat.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms) {
  if (!s_open) return;
  left = left != 0, right = right != 0, accept = accept != 0, cancel = cancel != 0;
  const bool acc_new = accept && !s_acc_was, can_new = cancel && !s_can_was;
  const bool left_new = left && !s_left_was, right_new = right && !s_right_was;
  s_left_was = left, s_right_was = right, s_acc_was = accept, s_can_was = cancel;
  // Accept and cancel pressed together close without loading; accept on an empty list leaves the
  // panel open.
  if (acc_new) {
    if (can_new)
      start_close();
    else if (g_rewind.count > 0)
      queue_selected();
    return;
  }
  if (can_new) return start_close();
  if (left_new || right_new) {
    const int dir = left_new ? -1 : 1;
    if (g_rewind.count > 0) step(dir);
    s_rep_dir = dir;
    // A press at 1000 ms steps at once and repeats from 1280 on, then after 70 ms or more. The
    // next time is taken from the current call, so a late call brings one step, not several.
    s_rep_next = now_ms + kFirstRepeatMs;
    return;
  }
  if (!left && !right) {
    s_rep_dir = 0;
    return;
  }
  const int held = left ? -1 : 1;
  if (s_rep_dir != 0 && held == s_rep_dir && now_ms >= s_rep_next) {
    if (g_rewind.count > 0) step(s_rep_dir);
    s_rep_next = now_ms + kRepeatMs;
  }
}

void psx_rewind_present_tick(uint32_t now_ms) {
  if (s_anim_dir == 0) return;
  // The slide starts at the first tick after the change, so a delay before it does not shorten the
  // animation.
  if (s_anim_t0 == 0) s_anim_t0 = now_ms ? now_ms : 1;
  const float t = float(now_ms - s_anim_t0) / kSlideMs;
  if (s_anim_dir > 0) {
    // Fast start, slow end: after 90 of 180 ms t is 0.5 and the slide 0.75. Beyond t = 1 the curve
    // would turn back, so the next line pins it at 1.
    s_slide = 1.0f - (1.0f - t) * (1.0f - t);
    if (t > 1.0f || s_slide >= 0.999f) s_slide = 1.0f, s_anim_dir = 0;
  } else {
    s_slide = (1.0f - t) * (1.0f - t);
    if (t > 1.0f || s_slide <= 0.001f) s_slide = 0.0f, s_anim_dir = 0;
  }
}

float psx_rewind_slide() { return s_slide; }
int psx_rewind_is_open() { return s_open; }
int psx_rewind_needs_present() { return s_slide > 0.01f || s_open || s_anim_dir != 0; }

// Redraws when the panel is both visible and marked dirty. The pointer leads to the static
// s_panel, whose contents change at the next redraw; output pointers may be null.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  const bool shown = s_slide > 0.01f;
  if (shown && g_rewind.panel_dirty) draw_panel();
  if (pixels) *pixels = shown ? s_panel : nullptr;
  if (width) *width = shown ? kRewindPanelWidth : 0;
  if (height) *height = shown ? kRewindPanelHeight : 0;
  return shown ? 1 : 0;
}
