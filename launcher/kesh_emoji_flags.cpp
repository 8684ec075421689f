/*
 * Keeps one decoded flag sheet in memory and cuts single flags out of it at a requested height. A
 * successful load replaces the sheet, the cell size and the table of filled cells together;
 * lookups and rendering read that shared state, so they report failure until a load has succeeded.
 * Emoji bytes are turned into two letters separately, and those letters pick the row and column to
 * render.
 */
#include "launcher/kesh_emoji_flags.h"

#include <cstdlib>
#include <cstring>

#include "launcher/kesh_emoji.h"
#include "launcher/launcher_image.h"

namespace {

uint8_t* s_sheet = nullptr;
int s_sheet_w = 0;
int s_cell_w = 0, s_cell_h = 0;
// Indexed by row × 26 + column: FR is 5 × 26 + 17 = 147.
bool s_present[26 * 26];

// 0..25 for an ASCII letter of either case, else -1.
int letter_index(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

}  // namespace

int kesh_emoji_flags_load(const char* path) {
  if (!path || !path[0]) return 0;
  int w = 0, h = 0;
  uint8_t* pixels = launcher_image_load_rgba(path, &w, &h);
  if (!pixels) return 0;
  // Checked before the statics change, so a rejected picture leaves the earlier sheet in use.
  if (w < 26 || h < 26 || w % 26 || h % 26) {
    launcher_image_free(pixels);
    return 0;
  }
  launcher_image_free(s_sheet);
  s_sheet = pixels;
  s_sheet_w = w;
  s_cell_w = w / 26, s_cell_h = h / 26;
  for (int r = 0; r < 26; ++r)
    for (int c = 0; c < 26; ++c) {
      bool any = false;
      for (int y = 0; y < s_cell_h && !any; ++y) {
        const unsigned char* row = s_sheet + 4 * (static_cast<size_t>(r * s_cell_h + y) * w + c * s_cell_w);
        for (int x = 0; x < s_cell_w && !any; ++x) any = row[4 * x + 3] != 0;
      }
      s_present[r * 26 + c] = any;
    }
  return 1;
}

int kesh_emoji_flags_available() { return s_sheet ? 1 : 0; }

int kesh_emoji_flags_has(int first, int second) {
  const int r = letter_index(first), c = letter_index(second);
  // The letter checks come before the table read because letter_index gives -1 for other
  // characters.
  return s_sheet && r >= 0 && c >= 0 && s_present[r * 26 + c] ? 1 : 0;
}

int kesh_emoji_flags_code(const char* bytes, size_t length, char* first, char* second) {
  if (!bytes || length != 8) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  // A regional indicator is F0 9F 87 followed by A6..BF, so only the fourth byte carries the
  // letter: AB - A6 = 5 gives F.
  for (int i = 0; i < 2; ++i)
    if (b[4 * i] != 0xF0 || b[4 * i + 1] != 0x9F || b[4 * i + 2] != 0x87 || b[4 * i + 3] < 0xA6 || b[4 * i + 3] > 0xBF)
      return 0;
  if (first) *first = static_cast<char>('A' + (b[3] - 0xA6));
  if (second) *second = static_cast<char>('A' + (b[7] - 0xA6));
  return 1;
}

int kesh_emoji_flags_render(int first, int second, int height, KeshEmojiImage* out) {
  if (!out) return 0;
  *out = KeshEmojiImage{};
  if (!kesh_emoji_flags_has(first, second) || height <= 0) return 0;
  const int row = letter_index(first), col = letter_index(second);
  // Rounded to the nearest pixel: a 60 × 40 cell at height 22 gives 33.
  const int width = static_cast<int>(static_cast<float>(s_cell_w) * static_cast<float>(height) /
                                         static_cast<float>(s_cell_h) +
                                     0.5f);
  if (width <= 0) return 0;
  auto* pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * 4));
  if (!pixels) return 0;
  const float sx = static_cast<float>(s_cell_w) / static_cast<float>(width);
  const float sy = static_cast<float>(s_cell_h) / static_cast<float>(height);
  const unsigned char* cell = s_sheet + 4 * (static_cast<size_t>(row * s_cell_h) * s_sheet_w + col * s_cell_w);
  for (int y = 0; y < height; ++y) {
    // Each output row averages source rows y0 up to, not including, y1. Shrinking 40 rows to 20
    // maps row 3 to rows 6 and 7; enlarging 40 to 80 maps row 2 to the empty span 1 to 1, which is
    // then widened to one row.
    const int y0 = static_cast<int>(static_cast<float>(y) * sy);
    int y1 = static_cast<int>(static_cast<float>(y + 1) * sy);
    if (y1 < y0 + 1) y1 = y0 + 1;
    // Keeps the box from reaching into the next cell of the sheet.
    if (y1 > s_cell_h) y1 = s_cell_h;
    for (int x = 0; x < width; ++x) {
      const int x0 = static_cast<int>(static_cast<float>(x) * sx);
      int x1 = static_cast<int>(static_cast<float>(x + 1) * sx);
      if (x1 < x0 + 1) x1 = x0 + 1;
      if (x1 > s_cell_w) x1 = s_cell_w;
      // Colour averaged over the opaque parts, coverage over the whole box.
      double weight = 0, r = 0, g = 0, b = 0;
      int count = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          const unsigned char* p = cell + 4 * (static_cast<size_t>(yy) * s_sheet_w + xx);
          // Weighting by alpha keeps the colour of transparent pixels out: opaque red beside a
          // clear pixel stays 255 red, with alpha 128.
          const double w = p[3] / 255.0;
          weight += w, r += p[0] * w, g += p[1] * w, b += p[2] * w;
          ++count;
        }
      unsigned char* o = pixels + 4 * (static_cast<size_t>(y) * width + x);
      if (count == 0 || weight <= 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
      } else {
        o[0] = static_cast<unsigned char>(r / weight + 0.5);
        o[1] = static_cast<unsigned char>(g / weight + 0.5);
        o[2] = static_cast<unsigned char>(b / weight + 0.5);
        o[3] = static_cast<unsigned char>(weight / count * 255.0 + 0.5);
      }
    }
  }
  out->width = width;
  out->height = height;
  out->rgba = pixels;
  return 1;
}
