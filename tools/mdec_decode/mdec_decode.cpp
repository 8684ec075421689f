// mdec_decode: runs a movie-decoder stream (the 32-bit words a game writes to the MDEC data port:
// table commands and decode commands) through the default decoder and writes the pictures of its
// decode commands as one PPM (colour) or PGM (monochrome).
//
//   mdec_decode STREAM OUT [WIDTH HEIGHT]
//
// Macroblocks (16x16 colour, 8x8 monochrome) fill the picture in columns, top to bottom then left
// to right, as movie frames lay them out. Without a size the picture is one column.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "media/mdec.h"

static int usage() {
  std::fputs("usage: mdec_decode STREAM OUT [WIDTH HEIGHT]\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return usage();
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mdec_decode: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); i++) {
    words[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | uint32_t{bytes[4 * i + 3]} << 24;
  }

  mdec_init();
  if (mdec_source_active()) {
    std::fputs("mdec_decode: runs the default decoder only; unset PSX_MDEC_SOURCE_MODEL\n", stderr);
    return 1;
  }
  std::vector<uint8_t> out;
  uint32_t depth = 3;
  size_t at = 0;
  while (at < words.size()) {
    uint32_t taken = mdec_dma_write_words(words.data() + at, static_cast<uint32_t>(words.size() - at));
    at += taken;
    depth = (mdec_read(0x1F801824) >> 25) & 3;
    uint32_t w, read = 0;
    while (mdec_dma_read_words(&w, 1)) {
      for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
      read++;
    }
    if (taken == 0 && read == 0) break;
  }

  const bool colour = depth >= 2;
  const int side = colour ? 16 : 8;
  const size_t unit_bytes = depth == 2 ? 768 : depth == 3 ? 512 : depth == 1 ? 64 : 32;
  const size_t units = out.size() / unit_bytes;
  if (units == 0) {
    std::fputs("mdec_decode: the stream decoded no macroblocks\n", stderr);
    return 1;
  }
  int width = side, height = static_cast<int>(units) * side;
  if (argc == 5) {
    width = std::atoi(argv[3]);
    height = std::atoi(argv[4]);
    if (width <= 0 || height <= 0 || width % side || height % side || width > 16384 || height > 16384) return usage();
  }
  const int channels = colour ? 3 : 1;
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * channels, 0);
  const size_t rows = static_cast<size_t>(height / side);
  for (size_t u = 0; u < units && u < rows * static_cast<size_t>(width / side); u++) {
    const uint8_t* src = out.data() + u * unit_bytes;
    size_t x0 = (u / rows) * side, y0 = (u % rows) * side;
    for (int i = 0; i < side * side; i++) {
      uint8_t* dst = &picture[((y0 + i / side) * width + x0 + i % side) * channels];
      if (depth == 2) {
        dst[0] = src[i * 3];
        dst[1] = src[i * 3 + 1];
        dst[2] = src[i * 3 + 2];
      } else if (depth == 3) {
        uint32_t h = src[i * 2] | src[i * 2 + 1] << 8;
        for (int c = 0; c < 3; c++) dst[c] = static_cast<uint8_t>(((h >> (5 * c)) & 31) * 255 / 31);
      } else if (depth == 1) {
        dst[0] = src[i];
      } else {
        dst[0] = static_cast<uint8_t>(((src[i / 2] >> (4 * (i % 2))) & 15) * 17);
      }
    }
  }
  std::string header = std::string(colour ? "P6\n" : "P5\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), picture.begin(), picture.end());
  std::string error;
  if (!psx::atomic_write_file(argv[2], file.data(), file.size(), &error)) {
    std::fprintf(stderr, "mdec_decode: %s\n", error.c_str());
    return 1;
  }
  std::printf("mdec_decode: %zu %s, %dx%d, depth %u\n", units, colour ? "macroblocks" : "blocks", width, height,
              depth == 2 ? 24u : depth == 3 ? 15u : depth == 1 ? 8u : 4u);
  return 0;
}
