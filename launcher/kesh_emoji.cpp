/*
 * Finds emoji in UTF-8 text and renders the ones that are flags. The scan decodes code points
 * through a bounds-checked cursor, measures one element at a time and joins elements linked by
 * U+200D into a single byte range. The renderer takes such a range and passes it to the flag code
 * if that knows it; otherwise it returns 0 with an empty image. The backend state is shared, is
 * set by a probe and always ends up as none here, so it has no part in drawing flags.
 */
#include "launcher/kesh_emoji.h"

#include <cstdlib>

#include "launcher/kesh_emoji_flags.h"

namespace {

struct Range {
  uint32_t lo, hi;
};

constexpr Range kBase[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// These count as emoji only when U+FE0F follows. Some ranges overlap kBase, such as U+26CE inside
// 0x26C8-0x26CF; element() tests kBase first, so such a code point needs no selector.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

template <size_t N>
bool in(const Range (&set)[N], uint32_t c) {
  for (const Range& r : set)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

bool is_regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_modifier(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }
bool is_base(uint32_t c) { return is_modifier(c) || in(kBase, c); }

struct Cursor {
  const unsigned char* text;
  size_t length;
  // A length of 0 means the end of the text, as decoding gives at least 1. Callers test the length
  // before they trust the code point.
  uint32_t at(size_t pos, size_t* n) const {
    return pos < length ? kesh_utf8_decode(text + pos, length - pos, n) : (*n = 0, 0u);
  }
};

// Length in bytes of the emoji element starting at `pos`, or 0 when none starts there.
size_t element(const Cursor& t, size_t pos) {
  size_t n = 0;
  const uint32_t v = t.at(pos, &n);
  if (n == 0) return 0;
  size_t end = pos + n;
  size_t m = 0;
  uint32_t next = t.at(end, &m);
  // Regional indicators pair up from the left: two make an 8-byte flag, one alone is a 4-byte
  // element, and a run of four gives two flags.
  if (is_regional(v)) return m && is_regional(next) ? end + m - pos : n;
  if (v == '#' || v == '*' || (v >= '0' && v <= '9')) {
    // The selector is optional in a keycap: "1" U+FE0F U+20E3 takes 1 + 3 + 3 = 7 bytes, or 4
    // without it. A digit without U+20E3 gives 0 and stays text.
    if (m && next == 0xFE0F) end += m, next = t.at(end, &m);
    return m && next == 0x20E3 ? end + m - pos : 0;
  }
  // Below U+203C only the two text-default signs can start an element: plain text stays cheap.
  if (v < 0x203C && v != 0xA9 && v != 0xAE) return 0;
  if (is_base(v)) {
    if (m && next == 0xFE0F) end += m, next = t.at(end, &m);
    if (m && is_modifier(next) && !is_modifier(v)) end += m, next = t.at(end, &m);
    if (m && is_tag(next)) {
      // `tags` runs ahead while `end` stays put, so a tag run without its closing U+E007F is left
      // out of the element. U+1F3F4 with five tags and the closer takes 4 + 20 + 4 = 28 bytes.
      size_t tags = end;
      while (m && is_tag(next)) tags += m, next = t.at(tags, &m);
      if (m && next == 0xE007F) end = tags + m;
    }
    return end - pos;
  }
  if (in(kTextDefault, v)) {
    // U+2764 U+FE0F gives 6 bytes; U+2764 alone gives 0.
    if (!(m && next == 0xFE0F)) return 0;
    end += m, next = t.at(end, &m);
    if (m && is_modifier(next)) end += m;
    return end - pos;
  }
  return 0;
}

int s_probed = 0;
int s_backend = 0;  // 0 none, 1 DirectWrite (never on this system)

void probe() { s_probed = 1, s_backend = 0; }

}  // namespace

// Needs at least one byte, since p[0] is read unchecked. A broken or cut-off sequence gives U+FFFD
// with length 1, so a caller moves on and can pick up at the next byte. E2 9D A4 gives 0x2000 +
// 0x740 + 0x24 = 0x2764. The comma in each return sets the length first and then yields the code
// point.
uint32_t kesh_utf8_decode(const unsigned char* p, size_t left, size_t* length) {
  const unsigned char b = p[0];
  auto cont = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (b < 0x80) return *length = 1, b;
  if ((b & 0xE0) == 0xC0 && cont(1)) return *length = 2, ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2))
    return *length = 3, ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
    return *length = 4, ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  return *length = 1, 0xFFFDu;
}

// Offsets are in bytes, and the outputs are written only on success. To find the next emoji, pass
// the returned offset plus length as `start`.
int kesh_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length) {
  if (!text || !out_offset || !out_length) return 0;
  const Cursor t{reinterpret_cast<const unsigned char*>(text), length};
  for (size_t pos = start; pos < length;) {
    size_t n = element(t, pos);
    if (n == 0) {
      size_t step = 0;
      t.at(pos, &step);
      pos += step;
      continue;
    }
    size_t end = pos + n;
    for (;;) {
      size_t j = 0;
      // A joiner counts only when another element follows, so a trailing one stays outside the
      // range. U+1F468 U+200D U+1F469 gives 4 + 3 + 4 = 11 bytes.
      if (t.at(end, &j) != 0x200D || end + j >= length) break;
      const size_t more = element(t, end + j);
      if (more == 0) break;
      end += j + more;
    }
    *out_offset = pos;
    *out_length = end - pos;
    return 1;
  }
  return 0;
}

int kesh_emoji_render(const char* bytes, size_t length, int height, KeshEmojiImage* out) {
  // The image is cleared without being freed, so an earlier one must go through kesh_emoji_free
  // first or its pixels leak.
  if (!out) return 0;
  *out = KeshEmojiImage{};
  if (!bytes || length == 0 || height <= 0) return 0;
  char a = 0, b = 0;
  if (kesh_emoji_flags_code(bytes, length, &a, &b) && kesh_emoji_flags_has(a, b))
    return kesh_emoji_flags_render(a, b, height, out);
  probe();
  return 0;
}

void kesh_emoji_free(KeshEmojiImage* image) {
  if (!image) return;
  // The pixels must come from malloc or its relatives.
  std::free(image->rgba);
  *image = KeshEmojiImage{};
}

const char* kesh_emoji_backend_name() {
  if (!s_probed) probe();
  return s_backend == 1 ? "directwrite" : "none";
}

// A 0 here does not mean that nothing can be drawn: flags are rendered without a backend.
int kesh_emoji_backend_available() {
  if (!s_probed) probe();
  return s_backend != 0 ? 1 : 0;
}

// These entry points do nothing here and leave the caller's image untouched, unlike
// kesh_emoji_render, which clears it.
int kesh_emoji_render_win32(const char*, size_t, int, KeshEmojiImage*) { return 0; }
int kesh_emoji_render_freetype(const char*, size_t, int, KeshEmojiImage*) { return 0; }
const char* kesh_emoji_freetype_name() { return "none"; }
