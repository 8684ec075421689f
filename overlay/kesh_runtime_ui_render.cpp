// Software renderer of the runtime menu: a dimmed backdrop, a centred panel, the list, a footer, the
// status line and the toast, all in a 5x7 bitmap font scaled by one integer factor from the height.
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "overlay/kesh_runtime_ui.h"
#include "overlay/launcher_theme.h"

namespace {

// 7 rows x 5 columns per glyph; row r at bits 5r..5r+4, bit 4 leftmost. Characters 32..95.
constexpr uint64_t kQ = 0x100420a2eull;  // question mark: the fallback shape
const uint64_t kGlyphs[64] = {
    0x0,         0x100421084, kQ,          0x15f52bea,  kQ,          0x460821051, kQ,          0x884,
    0x88842082,  0x208210888, kQ,          0x84f9080,   0x10c600000, 0xf8000,     0x18c000000, 0x410820841,
    0x3a39ace2e, 0x388421184, 0x7d041062e, 0x78217043e, 0x85f928c2,  0x7821f421f, 0x3a31f420e, 0x21082083f,
    0x3a317462e, 0x38217c62e, 0x8401080,   kQ,          0x88882082,  0x1f07c00,   0x208208888, 0x10041062e,
    kQ,          0x4631fc62e, 0x7a31f463e, 0x3a308422e, 0x7a318c63e, 0x7e10f421f, 0x4210f421f, 0x3e31bc22e,
    0x4631fc631, 0x38842108e, 0x325210847, 0x4654c5251, 0x7e1084210, 0x4631ad771, 0x46319d731, 0x3a318c62e,
    0x4210f463e, 0x36558c62e, 0x4654f463e, 0x78217420f, 0x10842109f, 0x3a318c631, 0x11518c631, 0x2ab5ac631,
    0x462a22a31, 0x108422a31, 0x7e082083f, 0x39084210e, kQ,          0x38421084e, kQ,          0x7c0000000,
};

// A borrowed view of the caller's image. Drawing ends up in rect, which clips to w and h, so the
// other helpers may pass coordinates that lie partly or wholly outside the image.
struct Canvas {
  uint32_t* px;
  int w, h;
  size_t stride;  // in pixels
};

// Truncates rather than rounds, so 0.5 becomes 127, not 128. The theme alpha is dropped, because
// opacity is passed to rect separately.
uint32_t rgb(const LngColor& c) {
  auto ch = [](float v) { return uint32_t(int(v * 255.0f)) & 0xFF; };
  return (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
}

// Indexes follow the field order of LauncherTheme. An index without a case of its own gives
// text_muted, and that is how the renderer's request for slot 12 is answered.
const LngColor& slot(const LauncherTheme& t, int i) {
  switch (i) {
    case 0: return t.window_bg;
    case 2: return t.panel;
    case 3: return t.panel_raised;
    case 4: return t.control;
    case 5: return t.control_hover;
    case 6: return t.border;
    case 8: return t.accent_deep;
    case 10: return t.accent_text;
    case 11: return t.text;
    default: return t.text_muted;
  }
}

// x / 255 for x in 0..255 * 255, without a division.
inline uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// Clips the rectangle to the canvas, then blends colour over it as (a * source + (255 - a) * old)
// / 255 per channel. Black at alpha 130 over a channel of 200 gives 125 * 200 = 25000, which
// div255 turns into 98. Written pixels get alpha byte 0xFF, even when alpha is 0 and their colour
// stays the same.
void rect(const Canvas& c, int x, int y, int w, int h, uint32_t colour, int alpha) {
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w > c.w ? c.w : x + w, y1 = y + h > c.h ? c.h : y + h;
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t opaque = 0xFF000000u | (colour & 0xFFFFFFu);
  const uint32_t a = uint32_t(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha), na = 255 - a;
  const uint32_t sr = (colour >> 16) & 0xFF, sg = (colour >> 8) & 0xFF, sb = colour & 0xFF;
  for (int yy = y0; yy < y1; ++yy) {
    uint32_t* row = c.px + size_t(yy) * c.stride;
    // With full alpha the blend would return the source colour exactly, so the row is filled
    // without reading the old pixels.
    if (a == 255) {
      for (int xx = x0; xx < x1; ++xx) row[xx] = opaque;
      continue;
    }
    const uint32_t ar = a * sr, ag = a * sg, ab = a * sb;
    int xx = x0;
#if defined(__SSE2__)
    // Four pixels at a time, each channel in a 16-bit lane with the same sums as below (the alpha
    // lane's result is replaced by 0xFF).
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), vna = _mm_set1_epi16(short(na));
    // Lane order from the lowest is blue, green, red, alpha, matching the bytes of a little-endian
    // ARGB pixel. The products reach 65025 and don't fit a signed short, but the cast keeps their
    // 16 bits and the lane additions work modulo 65536.
    const __m128i src = _mm_set_epi16(0, short(ar), short(ag), short(ab), 0, short(ar), short(ag), short(ab));
    const __m128i opaque_alpha = _mm_set1_epi32(int(0xFF000000u));
    const auto lanes = [&](__m128i v) {
      // No lane overflows: a * source + na * old is at most 255 * 255 = 65025, and the rounding
      // terms raise that to 65280, still below 65536.
      v = _mm_add_epi16(_mm_mullo_epi16(v, vna), src);
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
    };
    for (; xx + 4 <= x1; xx += 4) {
      // The load and store are the unaligned forms, since x0 can fall on any pixel.
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + xx));
      const __m128i out = _mm_packus_epi16(lanes(_mm_unpacklo_epi8(d, zero)), lanes(_mm_unpackhi_epi8(d, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + xx), _mm_or_si128(out, opaque_alpha));
    }
#endif
    // Finishes the zero to three pixels left by the vector loop, or does the whole row in a build
    // without SSE2. Both paths must give equal results, or a seam would show near the right edge.
    for (; xx < x1; ++xx) {
      const uint32_t d = row[xx];
      const uint32_t r = div255(ar + na * ((d >> 16) & 0xFF));
      const uint32_t g = div255(ag + na * ((d >> 8) & 0xFF));
      const uint32_t b = div255(ab + na * (d & 0xFF));
      row[xx] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
}

// The border lies inside the given rectangle. Corners are painted twice, which doesn't show
// because the colour is opaque.
void outline(const Canvas& c, int x, int y, int w, int h, int t, uint32_t colour) {
  rect(c, x, y, w, t, colour, 255);
  rect(c, x, y + h - t, w, t, colour, 255);
  rect(c, x, y, t, h, colour, 255);
  rect(c, x + w - t, y, t, h, colour, 255);
}

// Bytes of 128 and above count for nothing, just as draw_text skips them, so measured and drawn
// widths agree. Each character takes five columns plus a gap, and the last gap is included: four
// characters at scale 2 measure 48. Null measures 0.
int text_width(const char* s, int scale) {
  int n = 0;
  for (; s && *s; ++s) n += static_cast<unsigned char>(*s) < 128;
  return n * 6 * scale;
}

uint64_t glyph(unsigned char ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
  if (ch < 32 || ch > 95) return kQ;
  return kGlyphs[ch - 32];
}

void draw_text(const Canvas& c, int x, int y, int s, uint32_t colour, int limit, const char* text) {
  for (const char* p = text; p && *p; ++p) {
    const auto ch = static_cast<unsigned char>(*p);
    if (ch >= 128) continue;
    // Text is cut at whole glyphs. From x = 0 at scale 1 with limit 16, glyphs fit at 0 and 6, but
    // the one at 12 would end at 17, so drawing stops there.
    if (x + 5 * s > limit) return;
    const uint64_t g = glyph(ch);
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col)
        if ((g >> (5 * r + (4 - col))) & 1) rect(c, x + col * s, y + r * s, s, s, colour, 255);
    x += 6 * s;
  }
}

// Text wrapped into at most max_lines lines 9 * s apart between x and limit, broken at the widest run
// of spaces (the gap between groups) in the line's second half, else at a space; the last line ends
// where the room does. Returns the lines drawn.
int draw_wrapped(const Canvas& c, int x, int y, int s, uint32_t colour, int limit, const char* text, int max_lines) {
  // Adding s allows for the last glyph needing no gap after it: 29 pixels at scale 1 hold (29 + 1)
  // / 6 = 5 glyphs.
  const int per_line = (limit - x + s) / (6 * s);
  int lines = 0;
  const char* p = text;
  while (p && *p && lines < max_lines && per_line > 0) {
    while (*p == ' ') ++p;
    const size_t left = std::strlen(p);
    size_t n = left;
    // Only a line with another one allowed after it looks for a break. The last line keeps all the
    // remaining text and leaves the cut to draw_text.
    if (int(left) > per_line && lines + 1 < max_lines) {
      size_t widest = 0;
      n = 0;
      // Scans back from the widest possible line. With nine per line, "AB CD  EF GH" first finds
      // the single space at 9, then the double one ending at 6, which wins, so the lines are "AB
      // CD" and "EF GH". Ties keep the rightmost break, and the first half is used only if the
      // second has no space.
      for (size_t i = size_t(per_line); i > 0; --i) {
        size_t run = 0;
        while (run < i && p[i - run] == ' ') ++run;
        if (run > widest && (i > size_t(per_line) / 2 || !widest)) widest = run, n = i;
      }
      // A word longer than the line is split at the line width, which also guarantees that p
      // advances.
      if (n == 0) n = size_t(per_line);
    }
    char line[256];
    std::snprintf(line, sizeof line, "%.*s", int(n < sizeof line ? n : sizeof line - 1), p);
    draw_text(c, x, y + lines * 9 * s, s, colour, limit, line);
    ++lines;
    p += n;
  }
  return lines;
}

void render_toast_argb(const KeshRuntimeUi* ui, const Canvas& c, const LauncherTheme& t, int d) {
  char buf[320];
  // Works on a copy because the newlines are overwritten with terminators below, and the model's
  // text must survive for the next frame.
  std::snprintf(buf, sizeof buf, "%s", ui->toast_text);
  const char* lines[8];
  int n = 0;
  bool title = ui->toast_title[0] != '\0';
  if (title) lines[n++] = ui->toast_title;
  char* p = buf;
  // Eight lines at most, title included, so a titled toast shows up to seven lines of text and
  // drops the rest.
  while (*p && n < 8) {
    lines[n++] = p;
    char* nl = std::strchr(p, '\n');
    if (!nl) break;
    *nl = '\0';
    p = nl + 1;
  }
  if (n == 0) return;
  int widest = 0;
  for (int i = 0; i < n; ++i) {
    const int w = text_width(lines[i], d);
    widest = w > widest ? w : widest;
  }
  int bw = widest + 8 * d;
  if (bw > c.w - 2 * d) bw = c.w - 2 * d;
  // Text starts 4 * d below the top edge and ends 4 * d above the bottom one. Two lines at d = 1
  // give a box from 4 to 28, with the second line's glyphs at 17 to 24.
  const int bh = n * 9 * d + 6 * d, bx = (c.w - bw) / 2, by = 4 * d;
  rect(c, bx, by, bw, bh, rgb(t.panel), int(230.0f * ui->menu_opacity));
  outline(c, bx, by, bw, bh, d / 2 > 1 ? d / 2 : 1, rgb(t.accent_text));
  for (int i = 0; i < n; ++i)
    draw_text(c, bx + 4 * d, 8 * d + i * 9 * d, d, rgb(title && i == 0 ? t.accent_text : t.text), bx + bw - 4 * d,
              lines[i]);
}

}  // namespace

// Works out all positions from the image size and the model's state. At 640 x 480 without touch, e
// is 2, the panel is 488 wide at x = 76, and a list from 76 to 412 holds 11 rows of 30.
void kesh_runtime_ui_layout(const KeshRuntimeUi* ui, int width, int height, KeshRuntimeUiLayout* L) {
  std::memset(L, 0, sizeof *L);
  if (!ui) return;
  const int e = height / 224 > 1 ? height / 224 : 1;
  L->e = e;
  L->padding = 8 * e;
  L->touch = int(ui->desc.layout_flags & 1);
  L->panel_w = width - 12 * e < 244 * e ? width - 12 * e : 244 * e;
  if (L->panel_w < 1) L->panel_w = 1;
  L->panel_x = (width - L->panel_w) / 2;
  L->panel_top = 6 * e;
  L->panel_h = height - 12 * e;
  char caption[192];
  const char* cap = ui->desc.subtitle;
  // The renderer makes this same caption choice. Change both together, or title_extra is computed
  // for a text other than the one drawn.
  if (ui->focus && ui->folder_path[0]) {
    kesh_runtime_ui_page_title(ui, caption, sizeof caption);
    cap = caption;
  }
  const int content = L->panel_w - 16 * e;
  const char* title = ui->desc.title ? ui->desc.title : "Settings";
  const int chars = text_width(title, 1) / 6 + text_width(cap, 1) / 6;
  // When title and caption can't share a row with a 4 * e gap, the caption moves down a line and
  // the list with it. At the full panel width 37 characters fit together and 38 don't.
  L->title_extra = content < 4 * e + chars * 6 * e ? 10 * e : 0;
  L->list_top = 38 * e + L->title_extra;
  L->list_bottom = height - 12 * e + 6 * e - (L->touch ? 32 * e : 28 * e);
  L->row_height = L->touch ? 26 * e : 15 * e;
  const int vis = (L->list_bottom - L->list_top) / L->row_height;
  L->visible_rows = vis > 1 ? vis : 1;
  L->button_w = (L->panel_w - 16 * e - 12 * e) / 4;
  L->button_h = 22 * e;
  L->button_y = L->list_bottom + e;
  for (int k = 0; k < 4; ++k) L->button_x[k] = L->panel_x + L->padding + k * (L->button_w + 4 * e);
  L->row_count = kesh_runtime_ui_view_row_count(ui);
  const size_t sel = kesh_runtime_ui_view_selected_row(ui);
  // Scrolls just far enough to put the selected row last: row 14 with 11 visible rows starts the
  // list at 4.
  L->first_row = sel < size_t(L->visible_rows) ? 0 : sel - size_t(L->visible_rows) + 1;
}

void kesh_runtime_ui_render_argb8888(KeshRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride) {
  if (!ui || !pixels || width <= 0 || height <= 0 || stride < width * 4) return;
  const Canvas c{pixels, width, height, size_t(stride) / 4};
  LauncherTheme t{};
  launcher_theme_by_name(&t, ui->desc.theme_name);
  // A closed menu draws the toast alone. The layout hasn't been computed here, so the scale
  // formula is repeated.
  if (!ui->open) {
    if (kesh_runtime_ui_toast_visible(ui)) render_toast_argb(ui, c, t, height / 224 > 1 ? height / 224 : 1);
    return;
  }
  KeshRuntimeUiLayout L;
  kesh_runtime_ui_layout(ui, width, height, &L);
  const int e = L.e;
  const int right = L.panel_x + L.panel_w - L.padding, tx = L.panel_x + L.padding;
  const uint32_t c_panel = rgb(slot(t, 2)), c_band = rgb(slot(t, 5)), c_sep = rgb(slot(t, 6));
  const uint32_t c_acc = rgb(slot(t, 10)), c_text = rgb(slot(t, 11)), c_muted = rgb(slot(t, 12));
  // Backdrop and panel.
  int dim = int(130.0f * ui->backdrop_dim / 0.5882353f);
  // Alpha is proportional to backdrop_dim, about 130 at 0.5882353. This must come first, since the
  // panel is blended over the dimmed image.
  rect(c, 0, 0, width, height, 0, dim > 255 ? 255 : dim);
  rect(c, L.panel_x, 6 * e, L.panel_w, L.panel_h, c_panel, int(238.0f * ui->menu_opacity));
  outline(c, L.panel_x, 6 * e, L.panel_w, L.panel_h, e, c_acc);
  // Title and caption.
  draw_text(c, tx, 14 * e, e, c_acc, right, ui->desc.title ? ui->desc.title : "Settings");
  char caption[192];
  const char* cap = ui->desc.subtitle;
  if (ui->focus && ui->folder_path[0]) {
    kesh_runtime_ui_page_title(ui, caption, sizeof caption);
    cap = caption;
  }
  if (cap && cap[0]) {
    // Right-aligned, but a caption wider than the panel starts at the left edge so that its end is
    // cut, not its beginning.
    int cx = right - text_width(cap, e);
    if (cx < tx) cx = tx;
    draw_text(c, cx, 14 * e + L.title_extra, e, c_muted, right, cap);
  }
  rect(c, tx, 6 * e + 24 * e + L.title_extra, right - tx, e, c_sep, 255);
  // Rows.
  const size_t selected = kesh_runtime_ui_view_selected_row(ui);
  for (size_t r = L.first_row; r < L.row_count && r < L.first_row + size_t(L.visible_rows); ++r) {
    const int y = L.list_top + int(r - L.first_row) * L.row_height;
    const bool sel = r == selected;
    // Painted before the row's text, which would otherwise be covered. The band starts 3 * e above
    // the glyphs.
    if (sel) rect(c, L.panel_x + L.padding / 2, y - 3 * e, L.panel_w - L.padding, L.row_height, c_band, 255);
    KeshRuntimeUiRow row;
    if (!kesh_runtime_ui_view_row(ui, r, &row)) continue;
    if (!row.item) {
      draw_text(c, tx, y, e, sel ? c_text : c_muted, right - 12 * e, row.label);
      draw_text(c, right - 5 * e, y, e, sel ? c_acc : c_muted, right + 6 * e, ">");
      continue;
    }
    // A disabled row stays muted even when selected; only the band marks it.
    const uint32_t label = sel && row.enabled ? c_text : c_muted;
    const int kind = row.item->kind;
    const bool boxes = L.touch && (kind == KESH_RUI_TOGGLE || kind == KESH_RUI_RANGE || kind == KESH_RUI_CHOICE);
    const int vw = text_width(row.value, e);
    if (!boxes) {
      draw_text(c, right - vw, y, e, sel && row.enabled ? c_acc : label, right, row.value);
      draw_text(c, tx, y, e, label, right - vw - 8 * e, row.label);
    } else {
      // Right to left: plus box, value, minus box. With e = 1, right = 300 and a value 12 wide,
      // the minus box spans 236 to 258, the value starts at 262 and the plus box spans 278 to 300.
      const int minus_x = right - 30 * e - vw - 22 * e, plus_x = right - 22 * e;
      draw_text(c, right - 30 * e - vw + 4 * e, y, e, label, right, row.value);
      outline(c, minus_x, y - e, 22 * e, 22 * e, e, c_sep);
      outline(c, plus_x, y - e, 22 * e, 22 * e, e, c_sep);
      draw_text(c, minus_x + 8 * e, y - e + (15 * e) / 2, e, label, width, "-");
      draw_text(c, plus_x + 8 * e, y - e + (15 * e) / 2, e, label, width, "+");
      draw_text(c, tx, y, e, label, minus_x - 4 * e, row.label);
    }
  }
  // Footer.
  rect(c, tx, L.list_bottom - 4 * e, right - tx, e, c_sep, 255);
  const bool status = ui->status_frames > 0;
  if (L.touch) {
    static const char* const kButtons[4] = {"Back", "Up", "Down", "Close"};
    for (int k = 0; k < 4; ++k) {
      outline(c, L.button_x[k], L.button_y, L.button_w, L.button_h, e, c_sep);
      draw_text(c, L.button_x[k] + (L.button_w - text_width(kButtons[k], e)) / 2,
                L.button_y + (L.button_h - 7 * e) / 2, e, c_text, width, kButtons[k]);
    }
  } else {
    char hint[160];
    kesh_runtime_ui_hint(ui, hint, sizeof hint);
    const char* footer = hint;
    if (ui->focus) {
      char name[8];
      const KeshRuntimeUiItem* item = kesh_runtime_ui_page_entry(ui, ui->selected_row, name, sizeof name);
      // A null item means either a folder or a bad index, and the row count tells them apart. The
      // folder's name isn't needed, so a tiny buffer will do.
      if (!item && ui->selected_row < L.row_count)
        footer = "ENTER OPEN  ESC BACK";
      else if (item && item->help && item->help[0])
        footer = item->help;
    }
    // Three lines fit under the list; a status takes the third.
    draw_wrapped(c, tx, L.list_bottom + e, e, c_muted, right, footer, status ? 2 : 3);
  }
  if (status) {
    // Below the buttons in the touch layout, otherwise on the third footer line, 2 * 9 * e below
    // the first.
    const int sy = L.touch ? L.list_bottom + 24 * e : L.list_bottom + 19 * e;
    draw_text(c, right - text_width(ui->status, e), sy, e, c_acc, right, ui->status);
    // The status lifetime is counted in rendered frames, so drawing changes the model. It doesn't
    // run down here while the menu is closed, because that path returns earlier.
    --ui->status_frames;
  }
  if (kesh_runtime_ui_toast_visible(ui)) render_toast_argb(ui, c, t, e);
}
