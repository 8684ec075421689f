// Launcher pictures: what decodes, what is refused before decoding, the colour key, and textures in
// a real (software) GL context when a display is there.
#include <GL/gl.h>
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/png_write.h"
#include "common/psx_env.h"
#include "launcher/launcher_image.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/child_process.h"

namespace {

// Checks the picture loader and texture calls on files written to a scratch folder. Small real
// images come from the PNG encoder, and an oversized one is made by rewriting the size fields of a
// 1x1 PNG. Loading is judged by the returned pointer and the size outputs, the colour key by
// editing an RGBA buffer in place, and textures by reading their pixels back from GL. The GL test
// runs in a child process, which keeps its driver setting and SDL state apart from the other tests
// and reports the step that failed through its exit code.
std::string png(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
  std::string out;
  EXPECT_TRUE(png_encode_channels(rgb.data(), w, h, &out));
  return out;
}

// A PNG whose header claims `w` x `h`; its data is a few bytes only.
std::string png_claiming(uint32_t w, uint32_t h) {
  std::string p = png(1, 1, {1, 2, 3});
  // A PNG holds its width at bytes 16 to 19 and its height at 20 to 23, highest byte first. For
  // 4097 (0x1001) the four bytes become 0, 0, 16, 1.
  for (int i = 0; i < 4; ++i) {
    p[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    p[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  return p;
}

TEST(LauncherImage, DecodesPngAndRefusesOtherOrDamagedFiles) {
  LauncherScratch s;
  // Three bytes a pixel go in and four come out: the loader fills the absent alpha with 255.
  const std::string good = launcher_test_write(s.path("a.png"), png(2, 1, {10, 20, 30, 40, 50, 60}));
  int w = -1, h = -1;
  uint8_t* p = launcher_image_load_rgba(good.c_str(), &w, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 8), (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
  launcher_image_free(p);
  // Both size outputs are optional, and the picture is returned without them.
  EXPECT_NE((p = launcher_image_load_rgba(good.c_str(), nullptr, nullptr)), nullptr);
  launcher_image_free(p);
  launcher_image_free(nullptr);

  // 4 x 4 pixels of 3 channels make the 48 bytes; half of the encoded file then gives the
  // truncated case.
  const std::string full = png(4, 4, std::vector<uint8_t>(48, 7));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"bmp", "BM" + std::string(60, '\0')},
      {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
      {"truncated png", full.substr(0, full.size() / 2)},
      {"over the pixel cap", png_claiming(4097, 4097)},
      {"jpeg with a 257-code Huffman table", [] {  // stb would build it past its arrays
         // The segment length 0x0114 is 276: 2 length bytes, 1 table byte, 16 counts and 257
         // values. The counts are 7 zeros, 0xC8 (200), 0x39 (57) and 7 zeros, so they add up to
         // 257. Zero bytes are added as counted strings because a plain literal would end at the
         // first one.
         std::string b = "\xFF\xD8\xFF\xC4\x01\x14" + std::string(1, '\0') + std::string(7, '\0') + "\xC8\x39";
         b += std::string(7, '\0') + std::string(257, '\x01') + "\xFF\xD9";
         return b;
       }()},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    const std::string path = launcher_test_write(s.path(std::string(c.name) + ".img"), c.bytes);
    // Reset for each case, so that a size written by an earlier load cannot hide a change made by
    // this one.
    w = h = -1;
    EXPECT_EQ(launcher_image_load_rgba(path.c_str(), &w, &h), nullptr) << c.name;
    EXPECT_EQ(w, -1) << c.name;  // untouched on failure
  }
  EXPECT_EQ(launcher_image_load_rgba(s.path("missing.png").c_str(), &w, &h), nullptr);
  EXPECT_EQ(launcher_image_load_rgba("", &w, &h), nullptr);
  EXPECT_EQ(launcher_image_load_rgba(nullptr, &w, &h), nullptr);
}

TEST(LauncherImage, ColourKeyClearsAlphaNearTheTopLeftColour) {
  // The key is the first pixel, 100,100,100. The second differs by 24, 10 and 0: it is cleared
  // because each channel is compared alone, while a sum of 34 would exceed the tolerance of 24.
  // The last pixel shows that a partly transparent match is cleared too.
  std::vector<uint8_t> px = {100, 100, 100, 255, 124, 90, 100, 255, 125, 100, 100, 255, 100, 100, 100, 40};
  launcher_image_apply_colorkey(px.data(), 4, 1, 24);
  EXPECT_EQ(px[3], 0);
  EXPECT_EQ(px[7], 0);    // 24 away
  EXPECT_EQ(px[11], 255);  // 25 away
  EXPECT_EQ(px[15], 0);
  EXPECT_EQ(px[4], 124);  // colours stay
  std::vector<uint8_t> exact = {5, 5, 5, 255, 6, 5, 5, 255};
  launcher_image_apply_colorkey(exact.data(), 2, 1, -3);  // negative: exact matches only
  EXPECT_EQ(exact[3], 0);
  EXPECT_EQ(exact[7], 255);
}

TEST(LauncherImage, TexturesInASoftwareContext) {
  const char* display = psx_env_get("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  LauncherScratch s;
  const std::string small = launcher_test_write(s.path("k.png"), png(2, 2, {9, 9, 9, 9, 9, 9, 200, 0, 0, 9, 9, 9}));
  const std::string huge = launcher_test_write(s.path("h.png"), png_claiming(4097, 4097));
  // The variable asks Mesa for software rendering and has to be in place before the child loads
  // GL.
  const TvChildResult r = tv_run_in_child({{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, {}}, [&] {
    if (!SDL_Init(SDL_INIT_VIDEO)) return 1;
    SDL_Window* win = SDL_CreateWindow("t", 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = win ? SDL_GL_CreateContext(win) : nullptr;
    if (!gl) return 2;
    LauncherTexture t = launcher_texture_load_colorkey(small.c_str(), 24);
    if (t.name == 0 || t.width != 2 || t.height != 2) return 3;
    std::vector<uint8_t> back(16);
    glBindTexture(GL_TEXTURE_2D, t.name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Byte 8 starts the third pixel, the first of the second row. Its red of 200 is 191 away from
    // the key's 9, so it stays opaque, and finding it there shows that rows are not flipped.
    if (back[3] != 0 || back[11] != 255 || back[8] != 200) return 4;
    launcher_texture_free(&t);
    launcher_texture_free(&t);  // twice is harmless
    // Freeing clears the name but keeps the size, so the name is what tells whether a texture is
    // held.
    if (t.name != 0 || t.width != 2) return 5;
    if (launcher_texture_load(huge.c_str()).name != 0) return 6;
    if (launcher_texture_from_rgba(nullptr, 1, 1).name != 0) return 7;
    SDL_GL_DestroyContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.err;
}

}  // namespace
