/*
 * Composes on-screen messages, a volume bar and a recording badge into static pixel buffers and
 * draws them over the picture with SDL. Setters store text or values and mark what must be
 * redrawn; the image getters drop what has expired and rebuild a stale buffer when asked. Message,
 * status and diagnostics share one buffer, so a change in one of them forces its rebuild. When
 * something disappears, s_needs_clear requests one more present to wipe it, and the flag falls
 * after a frame with nothing left to show.
 */
#include "overlay/host_osd.h"

#include <SDL3/SDL_render.h>
#include <SDL3/SDL_timer.h>

#include <cstdio>
#include <cstring>

#include "overlay/overlay_font8x8.h"
#include "overlay/psx_runtime_menu.h"
#include "overlay/psx_savestate_menu.h"
#include "state/psx_rewind.h"

namespace {

constexpr int kMaxLine = 38;
// 38 double-size characters of 16 pixels plus a 4-pixel margin on both sides. The height of 64
// holds three message lines: 24 + 2 * 20.
constexpr int kImgW = kMaxLine * 16 + 8;  // 616
constexpr int kImgH = 64;
constexpr uint32_t kBg = 0xFF202020u, kWhite = 0xFFFFFFFFu, kFrame = 0xFFE0E0E0u, kRed = 0xFFE8262Au;

char s_msg[256];
int s_active = 0;
uint32_t s_expire_ms = 0;
char s_status_msg[256];
int s_status_active = 0;
char s_diagnostic_msg[2][38];
int s_diagnostic_active = 0;
int s_img_dirty = 1, s_status_dirty = 1, s_diagnostic_dirty = 1;
uint32_t s_img[kImgW * kImgH];
int s_img_w = 0, s_img_h = 0;
// The output level itself; s_vol_pct is what the bar shows, which host_osd_show_volume can set
// without touching this.
int s_volume = 100;
int s_vol_pct = 100;
int s_vol_active = 0;
uint32_t s_vol_expire_ms = 0;
int s_vol_dirty = 1;
uint32_t s_vol_img[32 * 240];
const int s_vol_w = 32, s_vol_h = 240;
int s_rec_visible = 0;
int s_rec_ready = 0;
uint32_t s_rec_img[72 * 16];
int s_needs_clear = 0;
SDL_Renderer* s_sdl_ren = nullptr;

struct SdlTex {
  SDL_Texture* tex = nullptr;
  int w = 0, h = 0;
};
SdlTex s_sdl_tex, s_sdl_vol_tex, s_sdl_rec_tex, s_sdl_rw_tex, s_sdl_ssm_tex;

uint32_t sdl_now() { return uint32_t(SDL_GetTicks()); }
uint32_t (*s_clock)() = sdl_now;

// The signed difference survives the wrap of the 32-bit clock: at 0xFFFFFF00 with expiry 0x100 it
// is -512, still showing. It holds for spans under 2^31 ms, and the moment of expiry itself counts
// as expired.
bool still_showing(uint32_t expiry) { return int32_t(s_clock() - expiry) < 0; }

uint32_t expiry_after(int duration_ms) { return s_clock() + uint32_t(duration_ms <= 0 ? 2000 : duration_ms); }

// The dirty flag matters as much as the clear: the shared buffer still holds the old message, and
// the status line or diagnostics may take it over next.
void expire_message() {
  if (s_active && !still_showing(s_expire_ms)) {
    s_active = 0;
    s_msg[0] = '\0';
    s_needs_clear = 1;
    s_img_dirty = 1;
  }
}

void expire_volume() {
  if (s_vol_active && !still_showing(s_vol_expire_ms)) {
    s_vol_active = 0;
    s_needs_clear = 1;
    s_vol_dirty = 1;
  }
}

int clamp_pct(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

int no_image(const uint32_t** pixels, int* w, int* h) {
  if (pixels) *pixels = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  return 0;
}

int give(const uint32_t* img, int iw, int ih, const uint32_t** pixels, int* w, int* h) {
  if (pixels) *pixels = img;
  if (w) *w = iw;
  if (h) *h = ih;
  return 1;
}

// UTF-8 text in the font's characters: the long dashes become its dash glyph (0x7F), typographic quotes,
// the ellipsis and the multiplication sign their ASCII forms; anything else the font lacks is '?'.
void to_font_text(const char* in, char* out, size_t size) {
  size_t n = 0;
  const auto put = [&](const char* text) {
    for (; *text && n + 1 < size; ++text) out[n++] = *text;
  };
  for (const auto* s = reinterpret_cast<const unsigned char*>(in); *s && n + 1 < size;) {
    if (*s < 0x80) {
      out[n++] = static_cast<char>(*s++);
      continue;
    }
    // Continuation bytes promised by the lead byte; -1 marks a stray continuation byte or an
    // invalid lead.
    const int extra = (*s & 0xE0) == 0xC0 ? 1 : (*s & 0xF0) == 0xE0 ? 2 : (*s & 0xF8) == 0xF0 ? 3 : -1;
    // The mask keeps the lead byte's payload bits. E2 80 94 starts at 2, becomes 0x80, then
    // 0x2014, a long dash.
    uint32_t cp = extra < 0 ? 0 : *s & (0x3F >> extra);
    int i = 1;
    for (; extra > 0 && i <= extra && (s[i] & 0xC0) == 0x80; ++i) cp = cp << 6 | (s[i] & 0x3F);
    // After a cut sequence i indexes the first byte that did not continue it, so decoding resumes
    // there and the terminator is not skipped.
    s += extra > 0 ? i : 1;  // a cut sequence is one '?' too
    if (extra < 0 || i <= extra) cp = 0;
    switch (cp) {
      case 0x2013: case 0x2014: put("\x7F"); break;
      case 0x2018: case 0x2019: put("'"); break;
      case 0x201C: case 0x201D: put("\""); break;
      case 0x2026: put("..."); break;
      case 0x00D7: put("x"); break;
      case 0x00A0: put(" "); break;
      default: put("?"); break;
    }
  }
  out[n] = '\0';
}

// A glyph at double size (each font bit a 2x2 block), clipped to the image.
void draw_glyph2x(uint32_t* img, int iw, int ih, int x, int y, unsigned char ch, uint32_t colour) {
  if (ch < 0x20 || ch > 0x7F) ch = '?';
  const uint8_t* g = kOverlayFont8x8[ch - 0x20];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // Bit 0 is the leftmost column.
      if (!((g[r] >> c) & 1)) continue;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int px = x + 2 * c + dx, py = y + 2 * r + dy;
          if (px >= 0 && px < iw && py >= 0 && py < ih) img[py * iw + px] = colour;
        }
    }
}

struct Lines {
  char text[3][kMaxLine + 4];
  int count = 0;
};

// Word wrap into lines [first, 3) of `out`; false when text is left after the last line (the last
// line then ends in "...").
bool wrap(const char* s, Lines& out, int first) {
  // Greedy: a word joins the current line if it fits, otherwise it opens the next. Runs of spaces
  // between words shrink to one.
  int line = first;
  size_t len = 0;
  out.text[line][0] = '\0';
  out.count = first;
  while (*s == ' ') ++s;
  while (*s) {
    const char* w = s;
    while (*s && *s != ' ') ++s;
    size_t wl = size_t(s - w);
    while (*s == ' ') ++s;
    while (wl > 0) {
      if (len > 0 && len + 1 + wl <= kMaxLine) {
        out.text[line][len++] = ' ';
        std::memcpy(out.text[line] + len, w, wl);
        len += wl;
        out.text[line][len] = '\0';
        wl = 0;
        break;
      }
      if (len > 0) {  // next line
        if (line == 2) goto overflow;
        ++line;
        len = 0;
        out.text[line][0] = '\0';
      }
      // A word longer than a line is split: 80 characters go out as 38, 38 and 4, and later words
      // may join the last piece.
      const size_t take = wl > kMaxLine ? kMaxLine : wl;
      std::memcpy(out.text[line], w, take);
      len = take;
      out.text[line][len] = '\0';
      w += take;
      wl -= take;
      if (wl > 0) {
        if (line == 2) goto overflow;
        ++line;
        len = 0;
        out.text[line][0] = '\0';
      }
    }
    out.count = line + 1;
  }
  if (len > 0) out.count = line + 1;
  return true;
overflow:
  out.count = 3;
  {
    // At most 35 characters stay so that the dots end at 38; the fourth copied byte is the
    // terminator.
    size_t keep = std::strlen(out.text[2]);
    if (keep > 35) keep = 35;
    std::memcpy(out.text[2] + keep, "...", 4);
  }
  return false;
}

void layout_message(const char* text, Lines& out) {
  out.count = 0;
  const size_t n = std::strlen(text);
  if (n == 0) return;
  if (n <= kMaxLine) {
    std::snprintf(out.text[0], sizeof out.text[0], "%s", text);
    out.count = 1;
    return;
  }
  const char* colon = std::strstr(text, ": ");
  if (colon && colon - text <= kMaxLine - 1) {
    const size_t title = size_t(colon - text) + 1;
    const char* rest = colon + 1;
    while (*rest == ' ') ++rest;
    std::memcpy(out.text[0], text, title);
    out.text[0][title] = '\0';
    if (!*rest) {
      out.count = 1;
      return;
    }
    // Tried on a copy: if the rest does not fit in two lines, the title layout is dropped and the
    // whole text is wrapped over all three.
    Lines tmp = out;
    if (wrap(rest, tmp, 1)) {
      out = tmp;
      return;
    }
  }
  wrap(text, out, 0);
}

// The diagnostics flag wins over the kind of source: a message shown while diagnostics are on
// becomes the first row of their tighter layout, without word wrap.
void rebuild_text_image(const char* source, bool diagnostics) {
  Lines L;
  int pitch = 20;
  if (diagnostics) {
    pitch = 16;
    char buf[160];
    const char* l1 = s_diagnostic_msg[0];
    const char* l2 = s_diagnostic_msg[1];
    const char *sep1 = "", *sep2 = "";
    if (source[0]) {
      sep1 = l1[0] ? "\n" : "";
      sep2 = l2[0] ? "\n" : "";
    } else {
      sep2 = l1[0] && l2[0] ? "\n" : "";
    }
    // The longest result is 63 + 1 + 37 + 1 + 37 = 139 characters, within buf. The cut at 116,
    // three lines of 38 and two breaks, then leaves 14 characters of the second diagnostic line.
    std::snprintf(buf, sizeof buf, "%.63s%s%s%s%s", source, sep1, l1, sep2, l2);
    buf[116] = '\0';  // at most 116 characters
    const char* p = buf;
    while (L.count < 3) {
      const char* nl = std::strchr(p, '\n');
      size_t len = nl ? size_t(nl - p) : std::strlen(p);
      if (len > kMaxLine) len = kMaxLine;
      std::memcpy(L.text[L.count], p, len);
      L.text[L.count][len] = '\0';
      ++L.count;
      if (!nl) break;
      p = nl + 1;
    }
    if (L.count == 1 && !L.text[0][0]) L.count = 0;
  } else {
    layout_message(source, L);
  }
  int longest = 0;
  for (int i = 0; i < L.count; ++i) {
    const int len = int(std::strlen(L.text[i]));
    longest = len > longest ? len : longest;
  }
  // Reached, for instance, by a text of more than 38 spaces, which wraps to nothing: a small empty
  // box.
  if (L.count == 0) {
    s_img_w = 8, s_img_h = 24;
  } else {
    s_img_w = 16 * longest + 8;
    s_img_h = diagnostics ? 16 * L.count + 8 : 24 + 20 * (L.count - 1);
  }
  if (s_img_w > kImgW) s_img_w = kImgW;
  // Rows are packed at the current width, not at kImgW, so the stride changes with the text.
  for (int i = 0; i < s_img_w * s_img_h; ++i) s_img[i] = kBg;
  for (int i = 0; i < L.count; ++i)
    for (int c = 0; L.text[i][c]; ++c)
      draw_glyph2x(s_img, s_img_w, s_img_h, 4 + 16 * c, 4 + pitch * i, static_cast<unsigned char>(L.text[i][c]),
                   kWhite);
  s_img_dirty = s_status_dirty = s_diagnostic_dirty = 0;
}

void build_volume_image() {
  for (uint32_t& p : s_vol_img) p = kBg;
  for (int y = 0; y < s_vol_h; ++y)
    for (int x = 0; x < s_vol_w; ++x)
      if (x < 4 || x >= 28 || y < 4 || y >= 236) s_vol_img[y * s_vol_w + x] = kFrame;
  // The inside of the frame is 232 rows, 4 to 235, filled from the bottom with rounding. 50 gives
  // 11650 / 100 = 116 rows, from 120 to 235; 0 gives none and 100 all of them.
  const int b = (clamp_pct(s_vol_pct) * 232 + 50) / 100;
  for (int y = 236 - b; y <= 235; ++y)
    for (int x = 4; x < 28; ++x) s_vol_img[y * s_vol_w + x] = kWhite;
  s_vol_dirty = 0;
}

void build_rec_image() {
  for (uint32_t& p : s_rec_img) p = 0;
  for (int cy = 0; cy < 8; ++cy)
    for (int cx = 0; cx < 8; ++cx) {
      // Distances from the centre in half cells, which avoids fractions: the corner gives 49 + 49
      // = 98, over 64, and stays transparent, while 49 + 9 = 58 is filled.
      const int dx = 2 * cx - 7, dy = 2 * cy - 7;
      if (dx * dx + dy * dy > 64) continue;
      for (int y = 2 * cy; y < 2 * cy + 2; ++y)
        for (int x = 2 * cx; x < 2 * cx + 2; ++x) s_rec_img[y * 72 + x] = kRed;
    }
  const char* rec = "REC";
  for (int i = 0; rec[i]; ++i) draw_glyph2x(s_rec_img, 72, 16, 24 + 16 * i, 0, static_cast<unsigned char>(rec[i]), kRed);
  s_rec_ready = 1;
}

void sdl_screen_size(SDL_Renderer* r, int* W, int* H) {
  int w = 0, h = 0;
  SDL_RendererLogicalPresentation mode;
  // With a logical presentation set, drawing coordinates are logical units, so the layout must use
  // that size and not the output's.
  if (!SDL_GetRenderLogicalPresentation(r, &w, &h, &mode) || w <= 0 || h <= 0) {
    w = h = 0;
    SDL_GetRenderOutputSize(r, &w, &h);
  }
  *W = w > 0 ? w : 640;
  *H = h > 0 ? h : 480;
}

void sdl_blit_argb(SDL_Renderer* r, SdlTex& t, const uint32_t* px, int w, int h, float x, float y, float dw, float dh) {
  if (!px || w <= 0 || h <= 0) return;
  if (t.tex && (t.w != w || t.h != h)) {
    SDL_DestroyTexture(t.tex);
    t.tex = nullptr;
  }
  if (!t.tex) {
    t.tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!t.tex) return;
    SDL_SetTextureBlendMode(t.tex, SDL_BLENDMODE_BLEND);
    t.w = w, t.h = h;
  }
  void* dst = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(t.tex, nullptr, &dst, &pitch)) {
    // Copied row by row because the locked pitch may be larger than w * 4.
    for (int row = 0; row < h; ++row)
      std::memcpy(static_cast<uint8_t*>(dst) + size_t(row) * size_t(pitch), px + size_t(row) * size_t(w), size_t(w) * 4);
    SDL_UnlockTexture(t.tex);
  }
  const SDL_FRect rect{x, y, dw > 0 ? dw : float(w), dh > 0 ? dh : float(h)};
  SDL_RenderTexture(r, t.tex, nullptr, &rect);
}

}  // namespace

void host_osd_set_clock(uint32_t (*now_ms)()) { s_clock = now_ms ? now_ms : sdl_now; }

void host_osd_push(const char* text, int duration_ms) {
  if (!text || !*text) return;
  to_font_text(text, s_msg, sizeof s_msg);
  s_active = 1;
  s_needs_clear = 0;
  s_expire_ms = expiry_after(duration_ms);
  s_img_dirty = 1;
}

void host_osd_set_status(const char* text) {
  if (text && *text) {
    to_font_text(text, s_status_msg, sizeof s_status_msg);
    s_status_active = 1;
    s_status_dirty = 1;
    s_needs_clear = 0;
    return;
  }
  if (s_status_active) s_needs_clear = 1;
  s_status_msg[0] = '\0';
  s_status_active = 0;
  s_status_dirty = 1;
}

void host_osd_set_diagnostics(const char* line1, const char* line2) {
  char a[38], b[38];
  std::snprintf(a, sizeof a, "%s", line1 ? line1 : "");
  std::snprintf(b, sizeof b, "%s", line2 ? line2 : "");
  // Compared after truncation, so repeated calls with the same text cost no rebuild. This text
  // skips to_font_text; a byte outside the font is drawn as '?'.
  if (!std::strcmp(a, s_diagnostic_msg[0]) && !std::strcmp(b, s_diagnostic_msg[1])) return;
  std::memcpy(s_diagnostic_msg[0], a, sizeof a);
  std::memcpy(s_diagnostic_msg[1], b, sizeof b);
  const int active = a[0] || b[0];
  if (!active && s_diagnostic_active) s_needs_clear = 1;
  s_diagnostic_active = active;
  s_diagnostic_dirty = 1;
}

void host_osd_show_volume(int percent, int duration_ms) {
  s_vol_pct = clamp_pct(percent);
  s_vol_active = 1;
  s_vol_expire_ms = expiry_after(duration_ms);
  s_needs_clear = 0;
  s_vol_dirty = 1;
}

int host_volume_get() { return s_volume; }

void host_volume_set(int percent) { s_volume = clamp_pct(percent); }

int host_volume_adjust(int delta) {
  s_volume = clamp_pct(s_volume + delta);
  host_osd_show_volume(s_volume, 2000);
  return s_volume;
}

void host_osd_set_rec(int on) {
  if (s_rec_visible && !on) s_needs_clear = 1;
  s_rec_visible = on != 0;
}

int host_osd_image(const uint32_t** pixels, int* width, int* height) {
  expire_message();
  // A message hides the status line, and either one takes the place of the empty source, which
  // tells the rebuild to show the two diagnostic lines alone.
  const char* source;
  if (s_active)
    source = s_msg;
  else if (s_status_active)
    source = s_status_msg;
  else if (s_diagnostic_active)
    source = "";
  else
    return no_image(pixels, width, height);
  if (s_img_dirty || s_status_dirty || s_diagnostic_dirty) rebuild_text_image(source, s_diagnostic_active != 0);
  return give(s_img, s_img_w, s_img_h, pixels, width, height);
}

int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  expire_volume();
  if (!s_vol_active) return no_image(pixels, width, height);
  if (s_vol_dirty) build_volume_image();
  return give(s_vol_img, s_vol_w, s_vol_h, pixels, width, height);
}

int host_osd_rec_image(const uint32_t** pixels, int* width, int* height) {
  if (!s_rec_visible) return no_image(pixels, width, height);
  if (!s_rec_ready) build_rec_image();
  return give(s_rec_img, 72, 16, pixels, width, height);
}

int host_osd_needs_present() {
  if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return 1;
  expire_message();
  if (s_active || s_status_active || s_diagnostic_active) return 1;
  expire_volume();
  if (s_vol_active || s_rec_visible) return 1;
  // Read last, because the two expiry calls above may have just set it.
  return s_needs_clear;
}

int host_osd_present_done() {
  // Tests no expiry: an overlay whose time has run out counts as shown until its getter or
  // host_osd_needs_present retires it.
  const int any = s_active | s_status_active | s_diagnostic_active | s_vol_active | s_rec_visible;
  if (!any) s_needs_clear = 0;
  return any;
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  s_sdl_ren = renderer;
  int W = 0, H = 0;
  sdl_screen_size(renderer, &W, &H);
  // Whole-number scale from the height, held between 1 and 8: 1080 gives 2, 2160 gives 4.
  const int s = H < 480 ? 1 : (H / 480 > 8 ? 8 : H / 480);
  const int m = 8 * s;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (host_osd_image(&px, &w, &h)) sdl_blit_argb(renderer, s_sdl_tex, px, w, h, float(m), float(m), float(w * s), float(h * s));
  if (host_osd_volume_image(&px, &w, &h)) {
    // Right edge, centred vertically. At 1920x1080 the scaled bar is 64x480 and lands at 1840,
    // 300; a bar too big for the screen falls back to the margin.
    const int x = m + s * w < W ? W - s * w - m : m;
    const int y = s * h < H ? (H - s * h) / 2 : m;
    sdl_blit_argb(renderer, s_sdl_vol_tex, px, w, h, float(x), float(y), float(w * s), float(h * s));
  }
  if (host_osd_rec_image(&px, &w, &h)) {
    const int x = m + s * w < W ? W - s * w - m : m;
    sdl_blit_argb(renderer, s_sdl_rec_tex, px, w, h, float(x), float(m), float(w * s), float(h * s));
  }
  if (!(s_active | s_status_active | s_diagnostic_active | s_vol_active | s_rec_visible)) s_needs_clear = 0;
  if (psx_rewind_overlay_image(&px, &w, &h) && px) {
    sdl_screen_size(renderer, &W, &H);
    // Scaled against a height of 480 once that gives at least 8 rows, otherwise drawn at its own
    // height: 100 rows on 1080 become 225.
    const int dh = h * H >= 3840 ? h * H / 480 : h;
    // A slide of 0 puts the image just below the screen, 1 shows it whole; the added half rounds
    // to the nearest row.
    const int y = H - int(float(dh) * psx_rewind_slide() + 0.5f);
    sdl_blit_argb(renderer, s_sdl_rw_tex, px, w, h, 0.0f, float(y), float(W), float(dh));
  }
  // Drawn last, so it covers the other overlays, stretched over the full screen.
  if (psx_host_menu_overlay_image(&px, &w, &h) && px)
    sdl_blit_argb(renderer, s_sdl_ssm_tex, px, w, h, 0.0f, 0.0f, float(W), float(H));
}
