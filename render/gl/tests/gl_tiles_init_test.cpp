// Window tiles and their deferred queue against whole targets at 2x, window-mode captures, the wide
// target's redraw without the queue and its size limit, and seams on untextured triangles: each case
// at its own scale in a child of a process that never opened a window itself.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_tiles.h"
#include "render/gl/gl_wide.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/wide/wide_state.h"
#include "testing/child_process.h"

namespace {

uint64_t fnv(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class GlTiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gl_test_display_present()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset)";
  }
};

// Prints the tile list after each request: "[x0,x1)..." or "null".
void print_tiles(const HiwTile* got) {
  printf("=> %s", got ? "" : "null ");
  for (int i = 0; i < s_hiw_n; ++i) printf("[%d,%d)", s_hiw_t[i].x0, s_hiw_t[i].x1);
  printf("\n");
}

TEST_F(GlTiles, ArrangementsMergeReplaceAndRefuseOnce) {
  struct Case {
    const char* budget_mib;
    std::vector<std::pair<int, int>> requests;
    const char* last_tiles;  // the tile list after the last request
  } cases[] = {
      {"2048", {{0, 320}}, "=> [0,320)\n"},
      {"2048", {{0, 320}, {10, 300}}, "=> [0,320)\n"},                 // contained: the same tile
      {"2048", {{0, 320}, {320, 640}}, "=> [0,640)\n"},                // adjacent: one tile over both
      {"2048", {{0, 64}, {900, 960}}, "=> [0,960)\n"},                 // the gap is covered too
      {"8", {{0, 128}, {448, 576}}, "=> [0,128)[448,576)\n"},           // 576 columns do not fit: two tiles
      {"8", {{0, 128}, {448, 576}, {100, 200}}, "=> [448,576)[0,256)\n"},  // merged with the tile it overlaps
      {"8", {{0, 128}, {448, 576}, {100, 500}}, "=> null [0,128)[448,576)\n"},
      {"8", {{0, 64}, {448, 576}, {200, 264}, {640, 704}}, "=> [0,64)[448,576)[192,320)[640,704)\n"},
      {"8", {{0, 64}, {448, 576}, {200, 264}, {640, 704}, {800, 864}}, "=> null [0,64)[448,576)[192,320)[640,704)\n"},
  };
  for (const Case& c : cases) {
    TvChildResult r = tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "1"}, {"PSX_GL_VRAM_BUDGET_MB", c.budget_mib}}, {}}, [&] {
      if (!gl_test_init_in_child(2) || !s_hiw || s_out_scale != 2) return 1;
      std::vector<uint16_t> vram(1024 * 512);
      GL_BACKEND.init(vram.data());
      for (auto [x0, x1] : c.requests) print_tiles(hiw_ensure(x0, x1));
      hiw_ensure(c.requests.back().first, c.requests.back().second);  // a repeat prints nothing new
      return 0;
    });
    SCOPED_TRACE(std::string(c.budget_mib) + " MiB, ending " + c.last_tiles);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const size_t at = r.out.rfind("=> ");
    EXPECT_EQ(r.out.substr(at), c.last_tiles) << r.out;
    EXPECT_LE(count(r.out, "does not fit beside"), 1u) << r.out;
    if (has(c.last_tiles, "null")) {
      EXPECT_EQ(count(r.out, "does not fit beside"), 1u) << r.out;
    }
  }
  // The messages as they stand.
  TvChildResult r = tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "1"}, {"PSX_GL_VRAM_BUDGET_MB", "8"}}, {}}, [] {
    if (!gl_test_init_in_child(2)) return 1;
    std::vector<uint16_t> vram(1024 * 512);
    GL_BACKEND.init(vram.data());
    hiw_ensure(0, 320);
    hiw_ensure(320, 640);
    hiw_ensure(448, 512);
    s_hiw_last_x0 = 448, s_hiw_last_x1 = 512;
    GlScaleInfo info;
    gl_renderer_scale_info(&info);
    printf("info %d %d %d %d %d %d %d\n", info.tile_x, info.tile_w, info.tile_fbo_w, info.tile_fbo_h, info.tile_grows,
           info.tile_count, info.tile_mib);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "tessivane: GL high-resolution window x=[0,320) at 2x: 640x1024 (5 MiB; 1 tile)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "tessivane: GL high-resolution window [320,640) at 2x does not fit beside 1 tile (GPU limit "))
      << r.out;
  EXPECT_TRUE(has(r.out, ", 8 MiB budget); that display presents at 1x\n")) << r.out;
  EXPECT_TRUE(has(r.out, "info 0 512 1024 1024 2 1 8\n")) << r.out;  // the gap up to 448 is covered too
}

// Runs a scene in window mode and on a whole 2x target; the outputs from `key` on.
struct TileAndFull {
  TvChildResult tile, full;
  std::string tile_from, full_from;
};
TileAndFull run_tile_and_full(int (*scene)(bool), const char* key,
                              std::vector<std::pair<std::string, std::string>> tile_env = {}) {
  tile_env.push_back({"PSX_GL_HIRES_WINDOW", "1"});
  TileAndFull r{tv_run_in_child({tile_env, {}}, [&] { return scene(true); }),
                tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "0"}}, {}}, [&] { return scene(false); }), "", ""};
  const size_t t = r.tile.out.find(key), f = r.full.out.find(key);
  if (t != std::string::npos) r.tile_from = r.tile.out.substr(t);
  if (f != std::string::npos) r.full_from = r.full.out.substr(f);
  return r;
}

// A child's back-end at 2x, in window mode or not as asked, drawing over all of VRAM, with columns
// 0-255 filled.
bool scene_begin(bool window) {
  static std::vector<uint16_t> vram(1024 * 512);
  if (!gl_test_init_in_child(2) || (s_hiw != 0) != window || s_out_scale != 2) return false;
  GL_BACKEND.init(vram.data());
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.fill_rect(0, 0, 256, 256, 0x1234);
  return true;
}

// The same drawing: into a 2x window tile through the queue, or into the whole 2x target.
int draw_scene_and_hash(bool window) {
  if (!scene_begin(window)) return 1;
  const GpuBackend& gl = GL_BACKEND;
  if (window && !hiw_ensure(0, 256)) return 2;
  std::vector<uint16_t> page(64 * 64);
  for (int i = 0; i < 64 * 64; ++i) page[i] = (uint16_t)((i * 37) & 0x7FFF) | (i % 5 == 0 ? 0x8000 : 0);
  gl.vram_transfer_in(768, 0, 64, 64, page.data());
  gl.fill_rect(16, 200, 32, 16, 0x03E0);  // after the tile exists
  gl.draw_gouraud_triangle(10, 10, 0x001F, 120, 30, 0x03E0, 40, 140, 0x7C00);
  gl.set_semi_transparency(1, 1);
  gl.draw_flat_triangle(60, 20, 200, 60, 80, 180, 0x2108);
  gl.set_semi_transparency(0, 0);
  gl.set_color_modulation(128, 128, 128, 1);
  gl.draw_textured_rect(100, 100, 64, 64, 0, 0, 0, 0, 12 | 2 << 7);
  gl.set_color_modulation(200, 100, 50, 0);
  gl.draw_textured_triangle(150, 10, 0, 0, 250, 40, 63, 10, 170, 120, 5, 63, 0, 0, 12 | 2 << 7);
  gl.draw_line(5, 250, 240, 180, 0x7FFF);
  // Outside the tile: queued for no tile.
  gl.draw_flat_triangle(600, 10, 700, 10, 600, 100, 0x7FFF);
  flush_batches(kSiteRead);
  hiw_drain();
  const GLuint fbo = window ? s_hiw_t[0].framebuffer : s_hr_fbo;
  printf("hash=%016llx\n", (unsigned long long)fnv(gl_test_read_rgba(fbo, 0, 0, 512, 512)));
  printf("queued=%llu\n", (unsigned long long)s_hq_cmds);
  return 0;
}

TEST_F(GlTiles, ReplayedTileEqualsThoseColumnsOfAFullTarget) {
  const TileAndFull r = run_tile_and_full(draw_scene_and_hash, "hash=");
  ASSERT_EQ(r.tile.exit_code, 0) << r.tile.out;
  ASSERT_EQ(r.full.exit_code, 0) << r.full.out;
  EXPECT_EQ(r.tile_from.substr(0, 21), r.full_from.substr(0, 21));
  EXPECT_FALSE(has(r.tile.out, "queued=0\n")) << r.tile.out;
  EXPECT_TRUE(has(r.full.out, "queued=0\n")) << r.full.out;
}

// Detail finer than a VRAM pixel (a precise triangle, a line at 2x), then uploads and copies over
// it: copies inside a tile, with the mask check over uploaded mask bits, from outside every tile
// across the tile's edge, and wrapping at column 1024.
int copy_scene_and_hash(bool window) {
  if (!scene_begin(window)) return 1;
  const GpuBackend& gl = GL_BACKEND;
  gl.fill_rect(960, 300, 64, 64, 0x0010);
  if (window && (!hiw_ensure(0, 256) || !hiw_ensure(960, 1024) || s_hiw_n != 2)) return 2;
  gl.set_precise_triangle(1, 21 << 15, 21 << 15, 81 << 15, 25 << 15, 25 << 15, 81 << 15);  // halves of pixels
  gl.draw_flat_triangle(10, 10, 40, 12, 12, 40, 0x7C00);
  gl.draw_line(2, 50, 60, 71, 0x03FF);
  std::vector<uint16_t> words(32 * 32);
  for (int i = 0; i < 32 * 32; ++i) words[i] = (uint16_t)(0x0421 * (i % 31)) | ((i / 32 + i) % 3 == 0 ? 0x8000 : 0);
  gl.vram_transfer_in(120, 60, 32, 32, words.data());
  gl.set_mask_bits(0, 1);
  gl.copy_rect(0, 0, 110, 50, 64, 80);  // over the upload: its masked words stay
  gl.set_mask_bits(1, 0);
  gl.copy_rect(0, 0, 170, 150, 40, 40);  // the copies carry the mask bit
  gl.set_mask_bits(0, 0);
  gl.fill_rect(600, 0, 32, 32, 0x7C1F);
  gl.copy_rect(600, 0, 236, 200, 40, 20);  // no tile holds the source; the destination crosses column 256
  gl.copy_rect(0, 10, 1000, 320, 48, 40);  // wraps: the tile at 960 and the one at 0
  // Overlapping, source left of the destination, in chunks of 20 columns under a size limit of 40.
  const int max_dim = s_gl_max_dim;
  if (window) s_gl_max_dim = 40;
  gl.copy_rect(10, 12, 25, 12, 36, 16);
  s_gl_max_dim = max_dim;
  flush_batches(kSiteRead);
  hiw_drain();
  uint64_t h = 0;
  if (window) {
    h = fnv(gl_test_read_rgba(s_hiw_t[0].framebuffer, 0, 0, 512, 512)) ^
        fnv(gl_test_read_rgba(s_hiw_t[1].framebuffer, 0, 600, 128, 120));
  } else {
    h = fnv(gl_test_read_rgba(s_hr_fbo, 0, 0, 512, 512)) ^ fnv(gl_test_read_rgba(s_hr_fbo, 1920, 600, 128, 120));
  }
  // Detail below a VRAM pixel in the copy of the triangle: a 2x2 block whose pixels differ.
  const auto dst = gl_test_read_rgba(window ? s_hiw_t[0].framebuffer : s_hr_fbo, 220, 100, 128, 160);
  int detail = 0;
  for (int y = 0; y + 1 < 160; y += 2)
    for (int x = 0; x + 1 < 128; x += 2) {
      const uint8_t* p = &dst[((size_t)y * 128 + x) * 4];
      detail |= memcmp(p, p + 4, 4) != 0 || memcmp(p, p + 128 * 4, 4) != 0;
    }
  printf("hash=%016llx detail=%d\n", (unsigned long long)h, detail);
  return 0;
}

TEST_F(GlTiles, CopiesAndUploadsKeepTileDetail) {
  // A budget that keeps the tiles at 0 and 960 apart.
  const TileAndFull r = run_tile_and_full(copy_scene_and_hash, "hash=", {{"PSX_GL_VRAM_BUDGET_MB", "8"}});
  ASSERT_EQ(r.tile.exit_code, 0) << r.tile.out;
  ASSERT_EQ(r.full.exit_code, 0) << r.full.out;
  EXPECT_EQ(r.tile_from.substr(0, 30), r.full_from.substr(0, 30)) << r.tile.out << r.full.out;
  EXPECT_TRUE(has(r.tile_from, "detail=1")) << r.tile.out;
}

// Untextured drawing with bloom classes on: an additive triangle marks stencil bit 2, an opaque
// one over part of it clears the mark, a line marks nothing. Hashes the stencil of columns 0-255
// (in the tile, or in the whole 2x target) and prints the bits at two points.
int bloom_scene(bool window) {
  if (!scene_begin(window)) return 1;
  const GpuBackend& gl = GL_BACKEND;
  if (window && !hiw_ensure(0, 256)) return 2;
  s_bcls_on = 1;
  gl.set_semi_transparency(1, 1);
  gl.draw_flat_triangle(10, 10, 200, 10, 10, 200, 0x2108);
  gl.set_semi_transparency(0, 0);
  gl.draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x7C00);
  gl.draw_line(100, 20, 150, 40, 0x7FFF);
  flush_batches(kSiteRead);
  hiw_drain();
  const GLuint fbo = window ? s_hiw_t[0].framebuffer : s_hr_fbo;
  std::vector<uint8_t> st((size_t)512 * 512);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 512, 512, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (uint8_t& b : st) b &= 2;
  printf("stencil=%016llx marked=%d cleared=%d\n", (unsigned long long)fnv(st), st[(size_t)200 * 512 + 200],
         st[(size_t)20 * 512 + 20]);
  return 0;
}

TEST_F(GlTiles, BloomClassesReachTheTilesOnReplay) {
  const TileAndFull r = run_tile_and_full(bloom_scene, "stencil=");
  ASSERT_EQ(r.tile.exit_code, 0) << r.tile.out;
  ASSERT_EQ(r.full.exit_code, 0) << r.full.out;
  EXPECT_TRUE(has(r.full_from, "marked=2 cleared=0\n")) << r.full.out;
  EXPECT_EQ(r.tile_from, r.full_from) << r.tile.out;
}

// Lines between triangles in one batch, alone and in runs: in window mode (0) at 2x, on a whole
// 2x target (1) and on a whole 1x target (2). Prints the 2x drawing of columns 0-255 ("hi=", a
// tile or the target) and the 1x target's ("lo=").
int lines_scene(int mode) {
  static std::vector<uint16_t> vram(1024 * 512);
  const int scale = mode == 2 ? 1 : 2;
  if (!gl_test_init_in_child(scale) || (s_hiw != 0) != (mode == 0) || s_out_scale != scale) return 1;
  const GpuBackend& gl = GL_BACKEND;
  gl.init(vram.data());
  gl.set_draw_area(0, 0, 1023, 511);
  gl.fill_rect(0, 0, 256, 256, 0x1234);
  if (mode == 0 && !hiw_ensure(0, 256)) return 2;
  gl.draw_line(5, 250, 240, 180, 0x7FFF);  // first in the batch
  gl.draw_flat_triangle(10, 10, 120, 30, 40, 140, 0x001F);
  gl.draw_line(50, 10, 61, 200, 0x03E0);  // a run of three
  gl.draw_shaded_line(10, 100, 0x7C00, 200, 101, 0x03FF);
  gl.draw_line(30, 30, 30, 30, 0x7C1F);  // a point
  gl.draw_flat_triangle(130, 10, 250, 60, 150, 120, 0x2108);
  gl.draw_line(3, 60, 90, 71, 0x7FE0);  // last in the batch
  flush_batches(kSiteRead);
  hiw_drain();
  if (mode != 2) printf("hi=%016llx\n", (unsigned long long)fnv(gl_test_read_rgba(mode == 0 ? s_hiw_t[0].framebuffer : s_hr_fbo,
                                                                           0, 0, 512, 512)));
  if (mode != 1) printf("lo=%016llx\n", (unsigned long long)fnv(gl_test_read_rgba(s_hr_fbo, 0, 0, 256, 256)));
  return 0;
}

TEST_F(GlTiles, WindowModeDrawsThinLinesAtOneXAndQuadsInTheTiles) {
  const auto value = [](const TvChildResult& r, const char* key) {
    const size_t at = r.out.find(key);
    return at == std::string::npos ? std::string() : r.out.substr(at, 19);
  };
  const TvChildResult window = tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "1"}}, {}}, [] { return lines_scene(0); });
  const TvChildResult full2 = tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "0"}}, {}}, [] { return lines_scene(1); });
  const TvChildResult full1 = tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "0"}}, {}}, [] { return lines_scene(2); });
  ASSERT_EQ(window.exit_code, 0) << window.out;
  ASSERT_EQ(full2.exit_code, 0) << full2.out;
  ASSERT_EQ(full1.exit_code, 0) << full1.out;
  EXPECT_FALSE(value(window, "hi=").empty()) << window.out;
  EXPECT_EQ(value(window, "hi="), value(full2, "hi=")) << "the tile holds the quads";
  EXPECT_FALSE(value(window, "lo=").empty()) << window.out;
  EXPECT_EQ(value(window, "lo="), value(full1, "lo=")) << "the 1x target holds one-pixel lines";
}

TEST_F(GlTiles, QueuedDepthClearTouchesDepthOnly) {
  TvChildResult r = tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "1"}}, {}}, [] {
    if (!gl_test_init_in_child(2)) return 1;
    std::vector<uint16_t> vram(1024 * 512);
    GL_BACKEND.init(vram.data());
    GL_BACKEND.fill_rect(0, 0, 64, 64, 0x7C1F);
    HiwTile* t = hiw_ensure(0, 64);
    if (!t) return 2;
    const GLuint fbo = t->framebuffer;
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const auto before = gl_test_read_rgba(fbo, 0, 0, 128, 128);
    GL_BACKEND.set_draw_area(0, 0, 1023, 31);  // the clear covers the drawing area's lines
    flat_depth_clear_quad(-1024, 0, 1024 + 64, 32);  // depth mode 2, queued for the tile
    if (!s_hq_n) return 3;
    hiw_drain();
    if (gl_test_read_rgba(fbo, 0, 0, 128, 128) != before) return 4;
    float depth[2] = {0, 0};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth[0]);    // line 5: cleared
    glReadPixels(10, 100, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth[1]);   // line 50: outside the quad
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    printf("depth %.3f %.3f\n", depth[0], depth[1]);
    return depth[0] == 1.0f && depth[1] < 0.3f ? 0 : 5;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// In window mode too the wide target takes only the primitives that reach a margin, in commands of
// their own beside the tiles' whole batches: the same tile and the same wide picture as whole
// batches, from less than half the wide vertices.
TEST_F(GlTiles, WideTargetTakesPrimitivesReachingTheMarginsWhileTheTilesTakeEveryOne) {
  TvChildResult r = tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "1"}}, {}}, [] {
    if (!scene_begin(true)) return 1;
    const GpuBackend& gl = GL_BACKEND;
    std::vector<uint16_t> texels(64 * 64);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = (uint16_t)(0x8000 | (i * 2654435761u >> 7));
    gl.vram_transfer_in(768, 0, 64, 64, texels.data());
    gl.set_color_modulation(128, 128, 128, 0);
    for (int pick : {0, 1}) {
      gl_test_wide_reset();
      if (!gl_test_wide_current(426, 53, 0) || !hiw_ensure(0, 320)) return 2;
      s_wide_pick = pick;
      gl_test_margin_scene(gl);
      flush_batches(kSiteRead);
      uint64_t wide_vertices = 0;
      for (int i = 0; i < s_hq_n; ++i) wide_vertices += s_hq[i].wide_fbo ? (uint64_t)s_hq[i].count : 0;
      hiw_drain();
      wide_blit_center((uint32_t)g_wide_cur, 0);
      const uint64_t wide = fnv(gl_test_read_rgba((GLuint)g_wide_cur, 0, 0, 426 * 2, 512 * 2));
      const uint64_t tile = fnv(gl_test_read_rgba(s_hiw_t[0].framebuffer, 0, 0, 640, 1024));
      printf("pick %d: %llu wide vertices, wide %016llx tile %016llx\n", pick, (unsigned long long)wide_vertices,
             (unsigned long long)wide, (unsigned long long)tile);
    }
    s_wide_pick = 1;
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out;
  unsigned long long whole = 0, picked = 0, wide0 = 0, wide1 = 0, tile0 = 0, tile1 = 0;
  const char* format = "pick 0: %llu wide vertices, wide %llx tile %llx\npick 1: %llu wide vertices, wide %llx tile %llx";
  const size_t at = r.out.find("pick 0:");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(sscanf(r.out.c_str() + at, format, &whole, &wide0, &tile0, &picked, &wide1, &tile1), 6) << r.out;
  EXPECT_GT(picked, 0u) << r.out;
  EXPECT_LT(picked * 2, whole) << r.out;
  EXPECT_EQ(wide0, wide1) << r.out;
  EXPECT_EQ(tile0, tile1) << r.out;
}

TEST_F(GlTiles, FullWideStencilSettingRebuildsWholeTargets) {
  for (const char* full : {"1", "0"}) {
    TvChildResult r = tv_run_in_child({{{"PSX_GL_WIDE_STENCIL_FULL", full}}, {}}, [] {
      if (!gl_test_init_in_child(2)) return 1;
      std::vector<uint16_t> vram(1024 * 512);
      GL_BACKEND.init(vram.data());
      if (!gl_test_wide_current(600, 40, 0)) return 2;
      gl_renderer_set_wide_fast(false);
      s_wst_x0[0] = 10, s_wst_y0[0] = 10, s_wst_x1[0] = 20, s_wst_y1[0] = 20;
      GL_BACKEND.set_mask_bits(0, 1);
      const uint64_t before = s_stencil_pieces;
      wide_stencil_ready();
      const uint64_t ready = s_stencil_pieces;
      rebuild_mask_stencils();
      printf("ready=%llu rebuild=%llu rect=%d,%d,%d,%d\n", (unsigned long long)(ready - before),
             (unsigned long long)(s_stencil_pieces - ready), s_wst_x0[0], s_wst_y0[0], s_wst_x1[0], s_wst_y1[0]);
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Incrementally the mask check's readiness rebuilds the stale bounds alone, and empties them.
    EXPECT_TRUE(has(r.out, full[0] == '1' ? "ready=0 rebuild=1 rect=0,0,0,0\n" : "ready=1 rebuild=0 rect=0,0,0,0\n"))
        << full << ": " << r.out;
  }
}

TEST_F(GlTiles, WithoutTheWideQueueATexturedBatchIsRedrawnAtOnce) {
  TvChildResult r = tv_run_in_child({{{"PSX_GL_WIDE_QUEUE", "0"}}, {}}, [] {
    if (!gl_test_init_in_child(1)) return 1;
    std::vector<uint16_t> vram(1024 * 512);
    const GpuBackend& gl = GL_BACKEND;
    gl.init(vram.data());
    std::vector<uint16_t> texels(8 * 8, 0x03E0);
    gl.vram_transfer_in(768, 0, 8, 8, texels.data());
    gl.set_color_modulation(128, 128, 128, 1);
    if (!gl_test_wide_current(400, 40, 0)) return 2;
    gl_renderer_set_wide_fast(false);
    gl.draw_textured_rect(10, 10, 8, 8, 0, 0, 0, 0, 12 | 2 << 7);
    flush_batches(kSiteRead);
    printf("queued=%d redraws=%llu green=%d\n", s_hq_n, (unsigned long long)s_wide_redraws,
           gl_test_read_rgba(s_wide_fbo[0], 52, 12, 1, 1)[1]);
    return s_hq_n == 0 && s_wide_redraws == 1 && gl_test_read_rgba(s_wide_fbo[0], 52, 12, 1, 1)[1] > 200 ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(GlTiles, SeamsWidenUntexturedTrianglesAtTwoX) {
  TvChildResult r = tv_run_in_child({}, [] {
    if (!gl_test_init_in_child(2)) return 1;
    std::vector<uint16_t> vram(1024 * 512);
    const GpuBackend& gl = GL_BACKEND;
    gl.init(vram.data());
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(2);  // half a VRAM pixel
    gl.set_precise_triangle(1, 10 << 16, 10 << 16, 30 << 16, 10 << 16, 10 << 16, 30 << 16);
    gl.set_depth_triangle(1, 2000, 2000, 2000);
    gl.draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x001F);
    flush_batches(kSiteRead);
    uint64_t seams = 0;
    gl_renderer_pgxp_render_stats(nullptr, nullptr, &seams);
    const auto out = gl_test_read_rgba(s_hr_fbo, 19, 31, 1, 1), far = gl_test_read_rgba(s_hr_fbo, 17, 31, 1, 1);
    printf("seams=%llu out=%d far=%d\n", (unsigned long long)seams, out[0], far[0]);
    return seams == 1 && out[0] > 200 && far[0] == 0 ? 0 : 2;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Window-mode captures take the window's size at the display aspect.
TEST_F(GlTiles, WindowCapturesFollowTheDisplayAspect) {
  TvChildResult r = tv_run_in_child({{{"PSX_GL_HIRES_WINDOW", "1"}}, {}}, [] {
    if (!gl_test_init_in_child(2) || !s_hiw) return 1;
    SDL_SetWindowSize(s_win, 800, 600);
    SDL_SyncWindow(s_win);
    int W = 0, H = 0, w = 0, h = 0;
    SDL_GetWindowSizeInPixels(s_win, &W, &H);
    gl_renderer_set_display_aspect(16, 9);
    hiw_capture_size(4096, 4096, 0, &w, &h);
    printf("window %dx%d wide %dx%d", W, H, w, h);
    hiw_capture_size(4096, 4096, 1, &w, &h);
    printf(" four-three %dx%d\n", w, h);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("window 800x600 wide 800x450 four-three 800x600\n"), std::string::npos) << r.out;
}

// PSX_GL_MAX_DIM lowers the limit: at 4x (window mode under 2048) a 600-column surface is refused.
TEST(GlWideLimit, TheEnvironmentLimitRefusesAWideSurface) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = tv_run_in_child({{{"PSX_GL_MAX_DIM", "2048"}}, {}}, [] {
    if (!gl_test_init_in_child(4)) return 1;
    std::vector<uint16_t> vram(1024 * 512);
    GL_BACKEND.init(vram.data());
    if (s_gl_max_dim != 2048 || s_out_scale != 4) return 2;
    GL_BACKEND.wide_configure(426, 53);
    GL_BACKEND.wide_set_target(0);
    if (!g_wide_cur) return 3;
    GL_BACKEND.wide_configure(600, 140);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_set_target(320);
    return g_wide_cur == 0 && s_wide_fbo[0] == 0 ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string line =
      "tessivane: GL native-wide surface 2400x2048 at 4x exceeds the GPU limit 2048; presenting 4:3\n";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << "once for the width";
}

}  // namespace
