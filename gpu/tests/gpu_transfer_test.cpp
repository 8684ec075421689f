// Fill, copy, upload and download against a reference VRAM computed here, pixel by pixel.
#include <vector>

#include "gpu/tests/gpu_test_support.h"

namespace {

struct RefVram {
  std::vector<uint16_t> px = std::vector<uint16_t>(1024 * 512);
  uint16_t& at(int x, int y) { return px[(y & 511) * 1024 + (x & 1023)]; }
};

// Seeds both the reference and the GPU with the same pattern, some pixels carrying the mask bit.
void seed(RefVram* ref) {
  for (int i = 0; i < 1024 * 512; ++i) {
    uint16_t v = (uint16_t)(i * 2654435761u >> 16);
    ref->px[i] = v;
    gpu_get_vram()[i] = v;
  }
}

void expect_same(const RefVram& ref, const char* what) {
  int bad = 0;
  for (int i = 0; i < 1024 * 512 && bad < 5; ++i)
    if (ref.px[i] != gpu_get_vram()[i]) {
      ADD_FAILURE() << what << ": pixel (" << i % 1024 << "," << i / 1024 << ") is " << gpu_get_vram()[i]
                    << ", expected " << ref.px[i];
      ++bad;
    }
}

}  // namespace

TEST_F(GpuTest, FillRectangles) {
  struct Row {
    uint32_t xy, wh;
    int x, y, w, h;  // the rectangle the console fills
  };
  const Row rows[] = {
      {0x00100020, 0x00030011, 0x20, 0x10, 0x20, 3},   // width rounds up to 16s
      {0x0000000F, 0x00020010, 0x00, 0, 16, 2},        // x loses its low 4 bits
      {0x01FE03FF, 0x000403F1, 0x3F0, 510, 1024, 4},   // 1024 wide from 3F0h, wrapping both ways
      {0x01F00008, 0x01FF0104, 0, 496, 0x110, 511},    // 511 rows from 496: wraps to row 0, none twice
      {0x00000000, 0x00100000, 0, 0, 0, 0},            // width 0 fills nothing
      {0x00000000, 0x00000010, 0, 0, 0, 0},            // height 0 fills nothing
  };
  for (const Row& r : rows) {
    gpu_test_reset();
    RefVram ref;
    seed(&ref);
    const uint32_t colour = 0x00F8F8F8;  // white, bit 15 clear
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) ref.at(r.x + x, r.y + y) = 0x7FFF;
    gp0({0x02000000 | colour, r.xy, r.wh});
    expect_same(ref, "fill");
  }
}

TEST_F(GpuTest, FillIgnoresDrawingAreaAndMask) {
  RefVram ref;
  seed(&ref);
  gp0({0xE6000003, 0xE3000000, 0xE4000000});
  gp0({0x020000F8, 0x00000000, 0x00010010});
  for (int x = 0; x < 16; ++x) ref.at(x, 0) = 0x001F;
  expect_same(ref, "masked fill");
}

TEST_F(GpuTest, CopyRectangles) {
  struct Row {
    int sx, sy, dx, dy, w, h;
    uint32_t size_word;
    bool check, set;
  };
  const Row rows[] = {
      {10, 20, 100, 200, 7, 5, 0x00050007, false, false},
      {1020, 510, 5, 5, 8, 4, 0x00040008, false, false},  // source wraps
      {0, 0, 1, 0, 16, 1, 0x00010010, false, false},      // overlap within a row: moved, not smeared
      {0, 0, 0, 1, 4, 3, 0x00030004, false, false},       // downward overlap reads rows already written
      {3, 3, 60, 60, 9, 9, 0x00090009, true, false},      // destination pixels with bit 15 kept
      {3, 3, 60, 60, 9, 9, 0x00090009, false, true},      // every written pixel gains bit 15
      {0, 0, 0, 0, 1024, 512, 0x00000000, false, false},  // zero size word: whole VRAM onto itself
  };
  for (const Row& r : rows) {
    gpu_test_reset();
    RefVram ref;
    seed(&ref);
    for (int y = 0; y < r.h; ++y) {
      std::vector<uint16_t> line(r.w);
      for (int x = 0; x < r.w; ++x) line[x] = ref.at(r.sx + x, r.sy + y);
      for (int x = 0; x < r.w; ++x) {
        uint16_t& d = ref.at(r.dx + x, r.dy + y);
        if (r.check && (d & 0x8000)) continue;
        d = line[x] | (r.set ? 0x8000 : 0);
      }
    }
    gp0({0xE6000000u | (r.check ? 2u : 0u) | (r.set ? 1u : 0u)});
    gp0({0x80000000, (uint32_t)(r.sy << 16 | r.sx), (uint32_t)(r.dy << 16 | r.dx), r.size_word});
    expect_same(ref, "copy");
  }
}

TEST_F(GpuTest, UploadsWrapAndHonourMaskBits) {
  struct Row {
    int x, y, w, h;
    bool check, set;
  };
  const Row rows[] = {
      {5, 7, 3, 1, false, false},     // odd pixel count: the last half word is dropped
      {1020, 3, 8, 2, false, false},  // crosses the right edge
      {2, 510, 4, 4, false, false},   // crosses the bottom edge
      {40, 40, 6, 6, true, false},
      {40, 40, 6, 6, false, true},
  };
  for (const Row& r : rows) {
    gpu_test_reset();
    RefVram ref;
    seed(&ref);
    std::vector<uint16_t> pixels(r.w * r.h + 1);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint16_t)(0x1234 + 77 * i);
    for (int i = 0; i < r.w * r.h; ++i) {
      uint16_t& d = ref.at(r.x + i % r.w, r.y + i / r.w);
      if (r.check && (d & 0x8000)) continue;
      d = pixels[i] | (r.set ? 0x8000 : 0);
    }
    gp0({0xE6000000u | (r.check ? 2u : 0u) | (r.set ? 1u : 0u)});
    gp0({0xA0000000, (uint32_t)(r.y << 16 | r.x), (uint32_t)(r.h << 16 | r.w)});
    const int words = (r.w * r.h + 1) / 2;
    EXPECT_EQ(gpu_dma_vram_upload_words(), (uint32_t)words);
    for (int i = 0; i < words; ++i) {
      EXPECT_EQ(g_gpu.gp0_state, 2);
      gpu_write_gp0((uint32_t)pixels[2 * i] | (uint32_t)pixels[2 * i + 1] << 16);
    }
    EXPECT_EQ(g_gpu.gp0_state, 0) << "committed after the last word";
    EXPECT_EQ(g_gpu_stub.xlate_uploads, 1u);
    expect_same(ref, "upload");
  }
}

TEST_F(GpuTest, DownloadsReturnPixelsInOrderAndEndWithTheOddPixelToTheRight) {
  RefVram ref;
  seed(&ref);
  struct Row {
    int x, y, w, h;
  };
  const Row rows[] = {{5, 7, 3, 1}, {1022, 511, 4, 2}, {0, 0, 2, 2}};
  for (const Row& r : rows) {
    gp0({0xC0000000, (uint32_t)(r.y << 16 | r.x), (uint32_t)(r.h << 16 | r.w)});
    std::vector<uint16_t> want;
    for (int i = 0; i < r.w * r.h; ++i) want.push_back(ref.at(r.x + i % r.w, r.y + i / r.w));
    if (want.size() % 2) want.push_back(ref.at(r.x + r.w, r.y + r.h - 1));
    for (size_t i = 0; i < want.size(); i += 2) {
      EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
      uint32_t w = gpu_read_gpuread();
      EXPECT_EQ(w, (uint32_t)want[i] | (uint32_t)want[i + 1] << 16) << r.x << "," << r.y << " word " << i / 2;
    }
    EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u) << "transfer over";
  }
}

TEST_F(GpuTest, TwentyFourBitRowMarksFollowUploadsAndCopiesWhileAMovieStreams) {
  gpu_write_gp1(0x08000010);  // 24-bit display
  g_gpu_stub.mdec_active = 1;
  gp0({0xA0000000, 0x00100000, 0x00010002, 0});
  EXPECT_EQ(g_gpu.s_d24_rows[16], 1);
  gp0({0x80000000, 0x00100000, 0x00200000, 0x00010001});
  EXPECT_EQ(g_gpu.s_d24_rows[32], 1);
  EXPECT_EQ(g_gpu.s_d24_upload_x1, 2);
  gpu_write_gp1(0x08000000);
  gp0({0xA0000000, 0x00300000, 0x00010002, 0});
  EXPECT_EQ(g_gpu.s_d24_rows[48], 0) << "15-bit display leaves the marks alone";
}
