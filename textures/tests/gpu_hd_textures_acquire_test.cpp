// Textured-draw acquisition over real packs and the real session: single and composed XXH3-named
// images, hash-named images, and the residency blob with the real hash-named tracking. The renderer's
// side is a stand-in: its texture cache holds what a test puts there.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/test_time.h"
#include "textures/gpu_hd_textures_internal.h"
#include "textures/hd_texture_pack_internal.h"
#include "textures/tests/texture_fixtures.h"
#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

uint64_t g_cached_key = 0, g_cached_generation = 0;

}  // namespace

void gl_renderer_clear_hd_texture_cache() { g_cached_key = 0; }
void gl_renderer_set_hd_texture_mode(int) {}
void gl_renderer_render_thread_sync(const char*) {}
// Both key and generation must match for a hit, so an image cached under an earlier generation is
// a miss and leaves the size untouched. A hit reports 128 x 128, which fits only a test whose
// replacement has that size.
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height) {
  if (!g_cached_key || key != g_cached_key || generation != g_cached_generation) return 0;
  *width = 128, *height = 128;
  return 1;
}

namespace {

// The low four bits pick the column in steps of 64 words (10 * 64 = 640) and bits 7 and 8 the
// depth. Bit 4 is clear, so the page starts at row 0.
constexpr int kPage = 10 | (2 << 7);  // 15-bit page at column 640
constexpr int kPageX = 640;

Bytes solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  return px;
}

// Each pixel a colour of its own position.
Bytes gradient(int w, int h) {
  Bytes px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 255;
    }
  return px;
}

// Polls, because images decode on background threads and a draw may find them unfinished. The
// condition runs many times, so it must release any image it acquires and doesn't keep.
bool eventually(const std::function<bool()>& done) { return tv_wait_until(done, 120); }

// Runs the real session on a scratch folder and a VRAM array of its own. The order in a test
// matters: fill VRAM, write replacements named after those words, start the session so that it
// finds the files, and only then report the uploads. A draw can then match them, and each acquired
// image is released before the next one is taken.
class HdAcquire : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session is global to the process, so one left by another test has to end before VRAM is
    // replaced.
    gpu_hd_textures_shutdown();
    vram_.assign(1024 * 512, 0);
    gpu_hd_textures_bind_vram(vram_.data());
    g_cached_key = 0;
  }
  void TearDown() override {
    // The session ends before VRAM is unbound, and both happen before vram_ is destroyed, so the
    // module keeps no pointer into freed memory.
    gpu_hd_textures_shutdown();
    gpu_hd_textures_bind_vram(nullptr);
  }
  void start() {
    char err[512];
    ASSERT_EQ(gpu_hd_textures_configure(dir_.str().c_str(), 1, 0, err, sizeof err), 1) << err;
  }
  // Words of a pattern written to VRAM.
  void fill(int x, int y, int w, int h, uint16_t seed) {
    // Row i, column j holds seed + 7i + 3j, cut to 16 bits: with seed 5, row 2, column 1 gives 5 +
    // 14 + 3 = 22. crc_of_pattern() repeats this formula and must change with it.
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) vram_[size_t(y + i) * 1024 + x + j] = uint16_t(seed + i * 7 + j * 3);
  }
  // The VRAM rectangle reported to the session as one upload.
  void track(int x, int y, int w, int h) {
    // Both calls come after the words are in VRAM, so the tracked content is what fill() left
    // there.
    gpu_hd_textures_begin_upload(x, y, w, h);
    gpu_hd_textures_track_upload(x, y, w, h);
  }
  void upload(int x, int y, int w, int h, uint16_t seed) {
    fill(x, y, w, h, seed);
    track(x, y, w, h);
  }
  // The replacement file name of a whole 15-bit upload of the VRAM rectangle as it is now.
  std::string upload_name(int x, int y, int w, int h) {
    // The hash covers the words as they are at this call. Any change to the rectangle between
    // naming the file and tracking the upload gives another hash, and the replacement no longer
    // matches.
    const uint64_t hash = xxh_texture_hash_rect(vram_.data(), vram_.size(), uint32_t(x), uint32_t(y), uint32_t(w),
                                                uint32_t(h));
    const XxhTextureKey key{hash, 0, uint16_t(w), uint16_t(h), 0, 0, uint16_t(w), uint16_t(h), 0, 2, 0, 0, 0};
    return xxh_texture_stem(key);
  }
  void replacement(const std::string& stem, int w, int h, const Bytes& rgba) {
    fs::create_directories(dir_.path() / "replacements");
    fixture_write((dir_.path() / "replacements" / (stem + ".png")).string(), fixture_png_pixels(w, h, rgba));
  }
  int draw(int u0, int v0, int u1, int v1, GpuHdTextureImage* image, bool gl = true) {
    // The range holds the first and last texel, both included: 0 to 63 covers 64 columns.
    const int range[4] = {u0, v0, u1, v1};
    return gl ? gpu_hd_textures_acquire_gl_draw(kPage, 0, 0, range, 0, 0, image)
              : gpu_hd_textures_acquire_draw(kPage, 0, 0, range, 0, 0, image);
  }
  // Two 32 x 64 uploads side by side at 640 and 672, each with a replacement of twice the size;
  // track_halves() reports them once the session runs.
  void two_halves(const Bytes& left, const Bytes& right) {
    // Different seeds give the halves different hashes and so two file names. With equal words,
    // one file would serve both.
    fill(kPageX, 0, 32, 64, 100);
    fill(kPageX + 32, 0, 32, 64, 900);
    replacement(upload_name(kPageX, 0, 32, 64), 64, 128, left);
    replacement(upload_name(kPageX + 32, 0, 32, 64), 64, 128, right);
  }
  void track_halves() {
    // Two separate uploads, so a draw that crosses column 32 of the page finds no single image for
    // its range and needs a composition.
    track(kPageX, 0, 32, 64);
    track(kPageX + 32, 0, 32, 64);
  }
  const uint8_t* at(const GpuHdTextureImage& img, uint32_t x, uint32_t y) {
    // The stride counts bytes, not pixels. The result is valid only while the image is held and
    // its pixels are not null.
    return img.pixels + size_t(y) * img.stride + size_t(x) * 4;
  }

  TvTempDir dir_{"tv_hd_acquire"};
  std::vector<uint16_t> vram_;
};

TEST_F(HdAcquire, SingleImageDecodedOrHeldByTheRenderer) {
  fill(kPageX, 0, 64, 64, 5);
  replacement(upload_name(kPageX, 0, 64, 64), 128, 128, solid(128, 128, 200, 10, 10));
  start();
  track(kPageX, 0, 64, 64);
  GpuHdTextureImage img;
  // The range lies inside the one 64 x 64 upload, so a single image covers it. There is no
  // polling, since the preload has decoded it before start() returns.
  ASSERT_EQ(draw(8, 4, 40, 60, &img), 1) << "preloaded at configure";
  EXPECT_EQ(img.kind, 2u);
  EXPECT_NE(img.pixels, nullptr);
  EXPECT_EQ(img.width, 128u);
  EXPECT_EQ(img.stride, 512u);
  // The rectangle is that of the whole upload within the page, 0 to 63, and not the drawn range of
  // 8 to 40.
  EXPECT_EQ(img.x, 0);
  EXPECT_EQ(img.w, 64u);
  EXPECT_EQ(img.pixels[0], 200);
  // Copied before the release, which clears the image's fields.
  const uint64_t key = img.key, generation = img.generation;
  gpu_hd_textures_release_image(&img);
  g_cached_key = key, g_cached_generation = generation;
  ASSERT_EQ(draw(8, 4, 40, 60, &img), 1);
  EXPECT_EQ(img.pixels, nullptr) << "the renderer's cache holds it";
  EXPECT_EQ(img.stride, 512u);
  EXPECT_EQ(img.y, 0);
  EXPECT_EQ(img.h, 64u);
  gpu_hd_textures_release_image(&img);
  ASSERT_EQ(draw(8, 4, 40, 60, &img, false), 1);
  EXPECT_NE(img.pixels, nullptr) << "the plain call never probes the cache";
  gpu_hd_textures_release_image(&img);
  gpu_hd_textures_release_image(&img);
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  // The draw answered without pixels counts as ready too: the renderer already holds that image.
  EXPECT_EQ(d.ready_draws, 3u);
  EXPECT_EQ(d.matched_draws, 3u);
}

TEST_F(HdAcquire, CompositionIsPixelExactAndRebuiltWhenTheSecondDecodes) {
  const Bytes left = gradient(64, 128);
  fill(kPageX, 0, 32, 64, 100);
  fill(kPageX + 32, 0, 32, 64, 900);
  // Both words change before the right half is named below, so its hash includes them.
  vram_[size_t(10) * 1024 + kPageX + 40] = 0;       // transparent black
  vram_[size_t(11) * 1024 + kPageX + 40] = 0x801F;  // red, semi-transparent bit
  replacement(upload_name(kPageX, 0, 32, 64), 64, 128, left);
  const std::string right_name = upload_name(kPageX + 32, 0, 32, 64);
  // The right half's file is broken at configure (the preload fails it) and mended later.
  fixture_write((dir_.path() / "replacements" / (right_name + ".png")).string(), Bytes{1, 2, 3});
  start();
  track_halves();

  GpuHdTextureImage img;
  // The draw succeeds with only the left half decoded; the other half is filled from VRAM instead
  // of holding the draw back.
  ASSERT_EQ(draw(0, 0, 63, 63, &img), 1);
  EXPECT_EQ(img.kind, 4u);
  ASSERT_EQ(img.width, 128u);
  ASSERT_EQ(img.height, 128u);
  EXPECT_EQ(img.w, 64u);
  // The left replacement and the composition both have two pixels per texel, so its pixels must
  // arrive unscaled and unchanged. The steps of 9 and 5 only thin out the samples.
  for (uint32_t y = 0; y < 128; y += 9)
    for (uint32_t x = 0; x < 64; x += 5)
      ASSERT_EQ(std::memcmp(at(img, x, y), &left[(size_t(y) * 64 + x) * 4], 4), 0) << x << "," << y;
  // The undecoded half shows the VRAM texels: (40, 10) at pixels (80..81, 20..21).
  EXPECT_EQ(at(img, 80, 20)[3], 0);
  // Texel (40, 11) fills pixels (80..81, 22..23). In 0x801F the low five bits are 31, full red,
  // and the set bit 15 turns into alpha 128.
  EXPECT_EQ(at(img, 81, 22)[0], 255);
  EXPECT_EQ(at(img, 81, 22)[3], 128);
  const uint16_t word = vram_[size_t(30) * 1024 + kPageX + 50];
  // Texel (50, 30) is 900 + 30 * 7 + 18 * 3 = 1164, whose green is 4 of 31. Scaled to 8 bits with
  // rounding that is (4 * 255 + 15) / 31 = 33.
  EXPECT_EQ(at(img, 100, 60)[1], ((word >> 5 & 31) * 255 + 15) / 31);
  const uint64_t partial = img.key;
  EXPECT_NE(partial >> 63, 0u);
  gpu_hd_textures_release_image(&img);

  replacement(right_name, 64, 128, solid(64, 128, 1, 2, 3));
  XxhTexturePack* pack = g_hd_session->xxh_pack;
  // The draw's own decode of the broken file may still be under way; once it failed, it is forgotten.
  ASSERT_TRUE(eventually([&] {
    // The decode workers change this table, so it is read and edited only under the pack's mutex.
    std::lock_guard<std::mutex> lock(pack->mutex);
    for (const auto& [number, d] : pack->decodes)
      if (d.state == 0 || d.state == 1) return false;  // queued, decoding
    // Failed entries (state 3) go, so that the next draw asks for the file again and reads the
    // mended one. Erasing returns the following iterator, which keeps the loop valid.
    for (auto it = pack->decodes.begin(); it != pack->decodes.end();)
      it = it->second.state == 3 ? pack->decodes.erase(it) : std::next(it);
    return true;
  }));
  ASSERT_TRUE(eventually([&] {
    GpuHdTextureImage next;
    // A new key is the sign that the composition was rebuilt. Until the right half is decoded, the
    // draw keeps returning the partial one.
    const bool rebuilt = draw(0, 0, 63, 63, &next) == 1 && next.key != partial;
    gpu_hd_textures_release_image(&next);
    return rebuilt;
  }));
  ASSERT_EQ(draw(0, 0, 63, 63, &img), 1);
  EXPECT_EQ(at(img, 100, 60)[0], 1);
  EXPECT_EQ(at(img, 100, 60)[3], 255);
  gpu_hd_textures_release_image(&img);
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  // One build for the partial picture and one for the full one; the repeated draw after the wait
  // is served from the stored composition.
  EXPECT_EQ(d.composition_builds, 2u);
  EXPECT_GE(d.composition_hits, 1u);
}

TEST_F(HdAcquire, LinearFilterTakesNoColourFromTransparentTaps) {
  fs::create_directories(dir_.path());
  // The setting is written before start(), as the session takes it up when it is configured.
  std::ofstream(dir_.path() / "config.yaml") << "ReplacementScaleLinearFilter: true\n";
  // The left half is transparent black in columns 0 to 31 and opaque red from 32 on. Any blending
  // of colour across that edge would show as a red below 240.
  Bytes left = solid(64, 128, 0, 0, 0, 0);
  for (int y = 0; y < 128; ++y)
    for (int x = 32; x < 64; ++x) {
      uint8_t* p = &left[(size_t(y) * 64 + x) * 4];
      p[0] = 240, p[1] = 20, p[2] = 20, p[3] = 255;
    }
  two_halves(left, solid(64, 128, 0, 0, 250));
  start();
  track_halves();
  GpuHdTextureImage img;
  ASSERT_EQ(draw(0, 0, 63, 63, &img), 1);
  ASSERT_EQ(img.kind, 4u);
  EXPECT_EQ(at(img, 31, 50)[3], 0);
  EXPECT_EQ(at(img, 32, 50)[0], 240) << "the opaque edge keeps its colour";
  EXPECT_EQ(at(img, 32, 50)[3], 255);
  // Column 63 is the last of the left image and 64 the first of the blue one. A tap reaching over
  // the seam would mix the two.
  EXPECT_EQ(at(img, 63, 50)[0], 240) << "taps stay inside their own image";
  EXPECT_EQ(at(img, 64, 50)[2], 250);
  gpu_hd_textures_release_image(&img);
}

TEST_F(HdAcquire, OversizeIsRefusedAndTheOldestCompositionGoesFirst) {
  two_halves(gradient(64, 128), gradient(64, 128));
  fill(kPageX, 100, 32, 8, 300);
  fill(kPageX + 32, 100, 32, 8, 400);
  // 8000 pixels over 32 texels is 250 per texel, so a composition 64 texels wide would need 64 *
  // 250 = 16,000 pixels.
  replacement(upload_name(kPageX, 100, 32, 8), 8000, 1, solid(8000, 1, 9, 9, 9));
  replacement(upload_name(kPageX + 32, 100, 32, 8), 8, 8, solid(8, 8, 9, 9, 9));
  start();
  track_halves();
  track(kPageX, 100, 32, 8);
  track(kPageX + 32, 100, 32, 8);
  GpuHdTextureImage img;
  std::vector<uint64_t> keys;
  // Each start column and end row makes a range of its own, and 17 * 16 = 272 of them are enough
  // for the 257 wanted. All run from a column below 16 to column 40, so both halves are needed
  // each time.
  for (int v = 0; v < 17 && keys.size() < 257; ++v)
    for (int u = 0; u < 16 && keys.size() < 257; ++u) {
      ASSERT_EQ(draw(u, 0, 40, 10 + v, &img), 1);
      keys.push_back(img.key);
      gpu_hd_textures_release_image(&img);
    }
  ASSERT_EQ(keys.size(), 257u);
  auto& list = g_hd_session->compositions;
  // The list holds 256 compositions, so the 257th pushes out the first, and the second is now at
  // the front.
  EXPECT_EQ(list.size(), 256u);
  EXPECT_EQ(list.front()->key, keys[1]) << "the least recently used went";
  EXPECT_EQ(draw(0, 100, 63, 107, &img), 0) << "16,000 pixels wide";
  EXPECT_EQ(list.size(), 256u) << "nothing evicted for a refused composition";
  EXPECT_EQ(list.front()->key, keys[1]);
}

// ---- Hash-named sessions -----------------------------------------------------------------------

class HdAcquireHashNamed : public HdAcquire {
 protected:
  uint32_t crc_of_pattern(int w, int h, uint16_t seed) {
    std::vector<uint16_t> words;
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) words.push_back(uint16_t(seed + i * 7 + j * 3));
    // The words run row by row without gaps, as fill() lays them out, so the CRC equals that of
    // the same pattern uploaded from VRAM.
    return hd_texture_crc32_words_le(words.data(), words.size());
  }
  void hash_named(uint32_t crc) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x-0.png", crc);
    fixture_write(dir_.file(name), fixture_png_pixels(64, 64, solid(64, 64, 0, 200, 0)));
  }
};

TEST_F(HdAcquireHashNamed, OnlyHashNamedKindsAndItsRectangle) {
  hash_named(crc_of_pattern(64, 64, 5));
  fill(kPageX, 0, 64, 64, 5);
  // Red competes with the hash-named green for the same upload. Kind 1 and a green of 200 below
  // show which one was taken.
  replacement(upload_name(kPageX, 0, 64, 64), 128, 128, solid(128, 128, 200, 10, 10));  // never asked
  start();
  track(kPageX, 0, 64, 64);
  GpuHdTextureImage img;
  // This image may still be decoding at the first draw, so the draw is repeated. A successful try
  // leaves img acquired for the checks below.
  ASSERT_TRUE(eventually([&] {
    const int r = draw(8, 4, 40, 60, &img);
    if (!r) gpu_hd_textures_release_image(&img);
    return r == 1;
  }));
  EXPECT_EQ(img.kind, 1u);
  EXPECT_EQ(img.pixels[1], 200);
  EXPECT_EQ(img.x, 0);
  EXPECT_EQ(img.y, 0);
  EXPECT_EQ(img.w, 64u);
  // The CRC fills the upper 32 bits of the key and the lower ones are zero.
  EXPECT_EQ(img.key, uint64_t(crc_of_pattern(64, 64, 5)) << 32);
  gpu_hd_textures_release_image(&img);
}

TEST_F(HdAcquireHashNamed, ResidencyRestoresTrackingAsRestageBuildsIt) {
  hash_named(crc_of_pattern(64, 64, 5));
  start();
  upload(kPageX, 0, 64, 64, 5);
  void* blob = nullptr;
  size_t len = 0;
  ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &len), 1);
  // The caller owns the blob and frees it with free(); the copy lets single bytes be altered
  // later.
  std::vector<uint8_t> saved(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + len);
  std::free(blob);
  gpu_hd_textures_restage();
  HdTexturePack* pack = g_hd_session->hd_pack;
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack), 1u) << "restage rebuilt it from the staged upload";
  // Tracking is emptied first, so that a match afterwards can only come from the loaded blob.
  gpu_hd_textures_reset_tracking();
  ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
  GpuHdTextureImage img;
  ASSERT_TRUE(eventually([&] {
    const int r = draw(0, 0, 63, 63, &img);
    if (!r) gpu_hd_textures_release_image(&img);
    return r == 1;
  })) << "the restored tracking matches at once";
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), 15), 0);
  // Word 5 lies outside the tracked upload, so the blob is bound to VRAM as a whole. It is flipped
  // back before the next check, which leaves the pack's identity as the only difference there.
  vram_[5] ^= 1;
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0) << "one VRAM word changed";
  vram_[5] ^= 1;
  saved[12] ^= 1;
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0) << "another pack";
}

TEST_F(HdAcquireHashNamed, StagingKeepsTheNewest256) {
  hash_named(crc_of_pattern(4, 4, 5));
  start();
  // Every upload carries the same pattern, so one file makes all 300 known textures. They differ
  // in position alone: 200 in row 300, the rest in row 304.
  for (int i = 0; i < 300; ++i) upload((i % 200) * 4, 300 + i / 200 * 4, 4, 4, 5);
  ASSERT_EQ(g_hd_session->staged_uploads.size(), 256u);
  EXPECT_EQ(g_hd_session->staged_uploads.back().x, (299 % 200) * 4);
  // 300 - 256 = 44 uploads were dropped, so number 44 is the oldest left.
  EXPECT_EQ(g_hd_session->staged_uploads.front().x, (44 % 200) * 4);
}

}  // namespace
