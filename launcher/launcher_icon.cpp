/*
 * Reads a game's icon from a PS1 memory card image and writes RGBA pictures out as ICO and PNG
 * files. The card reader reduces the wanted serials and the names in the card's directory to the
 * same key form, then decodes the first matching save's 16 by 16 icon into the caller's buffer.
 * The writers have launcher_icon_square fit the picture into each size they need, build the
 * complete file in memory and pass it to publish. Nothing is kept between calls, and the functions
 * that return int give 1 for success and 0 for failure.
 */
#include "launcher/launcher_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/png_write.h"

namespace {

// 16 blocks of 8192 bytes: block 0 holds the directory, blocks 1 to 15 the saves.
constexpr long kCardBytes = 131072;

// Upper-case letters and digits only, so "SLUS-12345" and "slus12345" compare equal.
std::string serial_key(const char* text, size_t n) {
  std::string key;
  for (size_t i = 0; i < n && text[i]; ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z')
      key += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      key += c;
  }
  return key;
}

// `block` is the start of a save block: 16 colours at byte 96, then 4-bit pixels at byte 128.
// `out` must hold 16 * 16 * 4 = 1024 bytes.
void decode_icon(const uint8_t* block, uint8_t* out) {
  uint8_t palette[16][4];
  for (int i = 0; i < 16; ++i) {
    const uint16_t v = static_cast<uint16_t>(block[96 + 2 * i] | block[97 + 2 * i] << 8);
    // Spreads 5 bits over the full 8-bit range: 31 gives 248 + 7 = 255, 16 gives 128 + 4 = 132.
    auto expand = [](int c) { return static_cast<uint8_t>(c * 8 + c / 4); };
    // The value 0 alone is transparent; 0x8000 has the same black but comes out opaque.
    if (v == 0) {
      std::memset(palette[i], 0, 4);
    } else {
      palette[i][0] = expand(v & 31);
      palette[i][1] = expand((v >> 5) & 31);
      palette[i][2] = expand((v >> 10) & 31);
      palette[i][3] = 255;
    }
  }
  for (int p = 0; p < 256; ++p) {
    const uint8_t byte = block[128 + p / 2];
    // The low half of a byte is the left pixel: 0x21 gives index 1, then index 2.
    const int index = p % 2 ? byte >> 4 : byte & 15;
    std::memcpy(out + 4 * p, palette[index], 4);
  }
}

bool publish(const char* path, const std::string& bytes) {
  if (!path || !*path || std::strlen(path) >= 1100) return false;
  return psx::atomic_write_file(path, bytes.data(), bytes.size());
}

// Writes the low byte first whatever the host's byte order, as ICO files need.
void put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string* s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

}  // namespace

// `rgba_out` must hold 1024 bytes and `slot_out` may be null. Both stay untouched when the result
// is 0.
int launcher_icon_from_memcard(const char* card_path, const char* const* serials, int count, uint8_t* rgba_out,
                               int* slot_out) {
  if (!card_path || !*card_path || !serials || count <= 0 || !rgba_out) return 0;
  std::FILE* f = std::fopen(card_path, "rb");
  if (!f) return 0;
  std::vector<uint8_t> card(kCardBytes);
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  // Accepts a bare card image or one behind a header of 64 or 3904 bytes. The card is the last
  // 131072 bytes, so the seek to size - kCardBytes skips either header.
  const bool sized = size == kCardBytes || size == kCardBytes + 64 || size == kCardBytes + 3904;
  const bool read = sized && std::fseek(f, size - kCardBytes, SEEK_SET) == 0 &&
                    std::fread(card.data(), 1, card.size(), f) == card.size();
  std::fclose(f);
  if (!read || card[0] != 'M' || card[1] != 'C') return 0;
  std::vector<std::string> wanted;
  for (int i = 0; i < count; ++i) {
    std::string k = serials[i] ? serial_key(serials[i], std::strlen(serials[i])) : std::string();
    // A null, empty or overlong serial stays in the list as an empty key, which matches nothing
    // because empty card keys are skipped below.
    if (k.size() > 15) k.clear();
    wanted.push_back(k);
  }
  for (int n = 1; n <= 15; ++n) {
    const uint8_t* e = card.data() + 128 * n;
    // 0x51 marks the first block of a save; free blocks and the later blocks of a longer save are
    // passed over.
    if (e[0] != 0x51 || e[1] || e[2] || e[3]) continue;
    if (std::memchr(e + 10, 0, 12)) continue;
    // The name starts at byte 10 with two region letters, so the serial begins at 12:
    // "BASLUS-12345" gives the key "SLUS12345".
    const std::string key = serial_key(reinterpret_cast<const char*>(e + 12), 10);
    if (key.empty()) continue;
    if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) continue;
    const uint8_t* block = card.data() + 8192 * n;
    // 0x11 to 0x13 stand for one to three icon frames, of which the first is decoded. A bad block
    // does not end the search.
    if (block[0] != 'S' || block[1] != 'C' || block[2] < 0x11 || block[2] > 0x13) continue;
    decode_icon(block, rgba_out);
    if (slot_out) *slot_out = n;
    return 1;
  }
  return 0;
}

// Fits the picture into a centred square without distortion. `out` must hold size * size * 4
// bytes; the margins, or the whole square for unusable input, are transparent black.
void launcher_icon_square(const uint8_t* rgba, int width, int height, int size, bool nearest, uint8_t* out) {
  if (!out || size <= 0) return;
  std::memset(out, 0, static_cast<size_t>(size) * size * 4);
  if (!rgba || width <= 0 || height <= 0) return;
  int sw, sh;
  if (width < height) {
    // Half the divisor is added to round: 100 by 200 into 64 gives (6400 + 100) / 200 = 32 wide,
    // with 16 free on the left. A very thin picture keeps one pixel.
    sw = std::max(1, (size * width + height / 2) / height);
    sh = size;
  } else {
    sw = size;
    sh = std::max(1, (size * height + width / 2) / width);
  }
  const int left = (size - sw) / 2, top = (size - sh) / 2;
  auto src = [&](int x, int y) { return rgba + (static_cast<size_t>(y) * width + x) * 4; };
  for (int r = 0; r < sh; ++r) {
    for (int c = 0; c < sw; ++c) {
      uint8_t* o = out + (static_cast<size_t>(top + r) * size + left + c) * 4;
      if (nearest) {
        // Samples at the target pixel's centre: from 16 to 32 rows, rows 0 and 1 read source row 0
        // and row 2 reads 80 / 64 = 1.
        const int y = static_cast<int>(static_cast<long long>(height) * (2 * r + 1) / (2LL * sh));
        const int x = static_cast<int>(static_cast<long long>(width) * (2 * c + 1) / (2LL * sw));
        std::memcpy(o, src(x, y), 4);
        continue;
      }
      double sum[3] = {0, 0, 0}, wsum = 0, cover = 0;
      if (sw < width || sh < height) {
        // Shrinking averages the source area under the target pixel: from 48 to 32 rows, row 0
        // covers 0 to 1.5, so source row 1 counts half.
        const double y0 = static_cast<double>(r) * height / sh, y1 = static_cast<double>(r + 1) * height / sh;
        const double x0 = static_cast<double>(c) * width / sw, x1 = static_cast<double>(c + 1) * width / sw;
        for (int y = static_cast<int>(y0); y < std::min<double>(height, std::ceil(y1)); ++y) {
          const double oy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
          if (oy <= 0) continue;
          for (int x = static_cast<int>(x0); x < std::min<double>(width, std::ceil(x1)); ++x) {
            const double ox = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            if (ox <= 0) continue;
            const uint8_t* p = src(x, y);
            // Weighting by alpha keeps the hidden colour of transparent pixels out of the edges.
            const double w = ox * oy * p[3];
            for (int k = 0; k < 3; ++k) sum[k] += p[k] * w;
            wsum += w;
          }
        }
        cover = (y1 - y0) * (x1 - x0);
      } else {
        // Enlarging blends the four nearest pixels, measured between centres; the clamp repeats
        // the edge pixel instead of reading outside.
        const double fx = std::clamp((c + 0.5) * width / sw - 0.5, 0.0, width - 1.0);
        const double fy = std::clamp((r + 0.5) * height / sh - 0.5, 0.0, height - 1.0);
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        const int jx = std::min(ix + 1, width - 1), jy = std::min(iy + 1, height - 1);
        const double ax = fx - ix, ay = fy - iy;
        const struct {
          int x, y;
          double f;
        } taps[4] = {{ix, iy, (1 - ax) * (1 - ay)}, {jx, iy, ax * (1 - ay)}, {ix, jy, (1 - ax) * ay}, {jx, jy, ax * ay}};
        for (const auto& t : taps) {
          const uint8_t* p = src(t.x, t.y);
          const double w = t.f * p[3];
          for (int k = 0; k < 3; ++k) sum[k] += p[k] * w;
          wsum += w;
          cover += t.f;
        }
      }
      if (wsum <= 0.0 || cover <= 0.0) continue;  // transparent black
      for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(std::clamp(std::lround(sum[k] / wsum), 0L, 255L));
      // Colour sums were weighted by alpha in 0..255, so the covered weight divides back to alpha.
      o[3] = static_cast<uint8_t>(std::clamp(std::lround(wsum / cover), 0L, 255L));
    }
  }
}

int launcher_icon_write_ico(const char* path, const uint8_t* rgba, int width, int height, bool nearest) {
  if (!path || !*path || !rgba || width <= 0 || height <= 0) return 0;
  static const int kSizes[4] = {16, 32, 48, 256};
  // Mask rows hold one bit per pixel, padded to 4 bytes: 16 pixels take 4 bytes, 48 take 8.
  auto mask_row = [](int s) { return static_cast<uint32_t>(4 * ((s + 31) / 32)); };
  auto image_bytes = [&](int s) { return static_cast<uint32_t>(40 + s * s * 4) + s * mask_row(s); };
  // One buffer of the final size: fresh pages are what this costs most.
  std::string file;
  file.reserve(6 + 16 * 4 + image_bytes(16) + image_bytes(32) + image_bytes(48) + image_bytes(256));
  put16(&file, 0);
  put16(&file, 1);
  put16(&file, 4);
  uint32_t offset = 6 + 16 * 4;
  for (const int s : kSizes) {
    // The size field is one byte, and 256 is written as 0.
    file.push_back(static_cast<char>(s == 256 ? 0 : s));
    file.push_back(static_cast<char>(s == 256 ? 0 : s));
    file.push_back(0);
    file.push_back(0);
    put16(&file, 1);
    put16(&file, 32);
    put32(&file, image_bytes(s));
    put32(&file, offset);
    offset += image_bytes(s);
  }
  std::vector<uint8_t> sq(256 * 256 * 4);
  for (const int s : kSizes) {
    const uint32_t row_bytes = mask_row(s);
    launcher_icon_square(rgba, width, height, s, nearest, sq.data());
    put32(&file, 40);
    put32(&file, static_cast<uint32_t>(s));
    // The height counts the colour rows and the mask rows together, hence twice the size.
    put32(&file, static_cast<uint32_t>(2 * s));
    put16(&file, 1);
    put16(&file, 32);
    put32(&file, 0);
    put32(&file, static_cast<uint32_t>(s * s * 4) + s * row_bytes);
    for (int k = 0; k < 4; ++k) put32(&file, 0);
    // Rows go bottom to top, with the colours in blue, green, red order.
    for (int y = s - 1; y >= 0; --y)
      for (int x = 0; x < s; ++x) {
        const uint8_t* p = &sq[(static_cast<size_t>(y) * s + x) * 4];
        const char bgra[4] = {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]),
                              static_cast<char>(p[3])};
        file.append(bgra, 4);
      }
    for (int y = s - 1; y >= 0; --y) {
      const size_t start = file.size();
      file.append(row_bytes, '\0');
      for (int x = 0; x < s; ++x)
        if (sq[(static_cast<size_t>(y) * s + x) * 4 + 3] == 0)
          file[start + x / 8] = static_cast<char>(file[start + x / 8] | (0x80 >> (x % 8)));
    }
  }
  return publish(path, file) ? 1 : 0;
}

int launcher_icon_write_png(const char* path, const uint8_t* rgba, int width, int height, int size, bool nearest) {
  if (!path || !*path || !rgba || width <= 0 || height <= 0 || size < 1 || size > 1024) return 0;
  std::vector<uint8_t> sq(static_cast<size_t>(size) * size * 4);
  launcher_icon_square(rgba, width, height, size, nearest, sq.data());
  std::string png;
  if (!png_encode_channels(sq.data(), static_cast<uint32_t>(size), static_cast<uint32_t>(size), &png, 4)) return 0;
  return publish(path, png) ? 1 : 0;
}

int launcher_icon_export(const char* folder, const uint8_t* rgba, int width, int height, bool nearest) {
  if (!folder || !*folder) return 0;
  std::string dir = folder;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  const bool ico = launcher_icon_write_ico((dir + "launcher-icon.ico").c_str(), rgba, width, height, nearest) != 0;
  // Runs even if the ICO failed, so one file may be written although the result is 0.
  const bool png = launcher_icon_write_png((dir + "launcher-icon.png").c_str(), rgba, width, height, 256, nearest) != 0;
  return ico && png ? 1 : 0;
}
