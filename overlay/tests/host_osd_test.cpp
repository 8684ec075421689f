// The on-screen display's images, expiry and present protocol, on a fake millisecond clock.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>

#include "overlay/host_osd.h"

// The neighbours the display asks: no rewind strip, no menu.
int psx_rewind_needs_present() { return 0; }
int psx_rewind_overlay_image(const uint32_t**, int*, int*) { return 0; }
float psx_rewind_slide() { return 0.0f; }
int psx_savestate_menu_needs_present() { return 0; }
int psx_host_menu_overlay_image(const uint32_t** pixels, int*, int*) {
  if (pixels) *pixels = nullptr;
  return 0;
}

namespace {

uint32_t g_now = 0;
uint32_t fake_now() { return g_now; }

class Osd : public ::testing::Test {
 protected:
  void SetUp() override {
    host_osd_set_clock(fake_now);
    drain();  // from the clock the last case left, so that what it showed has expired
    g_now = 1000;
  }
  void TearDown() override { host_osd_set_clock(nullptr); }
  // Clears everything the previous case left.
  static void drain() {
    host_osd_set_status(nullptr);
    host_osd_set_diagnostics(nullptr, nullptr);
    host_osd_set_rec(0);
    g_now += 100000;
    host_osd_needs_present();
    host_osd_volume_image(nullptr, nullptr, nullptr);
    host_osd_present_done();
  }
  static int text_size(int* w, int* h) { return host_osd_image(nullptr, w, h); }
};

TEST_F(Osd, MessageLayoutsWrapSplitAndCut) {
  struct Case {
    std::string text;
    int w, h;
  } cases[] = {
      {"Saved", 16 * 5 + 8, 24},
      // Past 38 characters: wraps at the last space that keeps line 1 within 38.
      {"aaaa bbbb cccc dddd eeee ffff gggg hhhhh", 16 * 34 + 8, 44},
      // 120 characters without spaces: three lines of 38, the third cut to 35 and "...".
      {std::string(120, 'x'), 16 * 38 + 8, 64},
      // A colon title line, then the rest wrapped on lines 2 and 3.
      {"Disc: the selected image could not be opened today", 16 * 38 + 8, 64},
      // Only spaces after the colon: the title line alone.
      {"Loading savestate for the disc two:     ", 16 * 35 + 8, 24},
  };
  for (const Case& c : cases) {
    host_osd_push(c.text.c_str(), 1000);
    int w = 0, h = 0;
    ASSERT_EQ(text_size(&w, &h), 1) << c.text;
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
}

// Every message is drawn in the font's characters: a dash is a dash, an ellipsis three dots, and a
// character the font lacks one '?' however many bytes it takes.
TEST_F(Osd, MessagesUseTheFontsCharacters) {
  struct Case {
    const char* text;
    int chars;
    int dash_at;  // the character drawn as the long dash, -1 none
  } cases[] = {
      {"Rewind is off \xE2\x80\x94 enable it", 25, 14},
      {"a\xE2\x80\x93" "b", 3, 1},
      {"Wait\xE2\x80\xA6", 7, -1},
      {"\xE2\x80\x9CS\xE2\x80\x9D \xC3\x97 2", 7, -1},
      {"\xE6\x97\xA5!", 2, -1},
      {"cut \xE2\x80", 5, -1},
  };
  for (const Case& c : cases) {
    host_osd_push(c.text, 1000);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_image(&px, &w, &h), 1) << c.text;
    EXPECT_EQ(w, 16 * c.chars + 8) << c.text;
    if (c.dash_at < 0) continue;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px[(4 + 2 * 3) * w + 4 + 16 * c.dash_at + x], 0xFFFFFFFFu) << c.text << x;
  }
}

TEST_F(Osd, DurationsExpiryAndTickWrap) {
  for (int duration : {0, -1}) {
    host_osd_push("hello", duration);
    g_now += 1999;
    EXPECT_EQ(text_size(nullptr, nullptr), 1);
    g_now += 1;
    EXPECT_EQ(text_size(nullptr, nullptr), 0);
  }
  g_now = 0xFFFFFF00u;  // the tick wraps while the message shows
  host_osd_push("wrap", 1000);
  g_now += 0x200;
  EXPECT_EQ(text_size(nullptr, nullptr), 1);
  g_now += 1000;
  EXPECT_EQ(text_size(nullptr, nullptr), 0);
  host_osd_push(nullptr, 100);
  host_osd_push("", 100);
  EXPECT_EQ(text_size(nullptr, nullptr), 0);
}

TEST_F(Osd, ClearingTheStatusNeedsOneMorePresent) {
  host_osd_set_status("60 fps");
  EXPECT_EQ(host_osd_needs_present(), 1);
  EXPECT_EQ(host_osd_present_done(), 1);
  host_osd_set_status("");
  EXPECT_EQ(host_osd_needs_present(), 1);
  EXPECT_EQ(host_osd_needs_present(), 1);
  EXPECT_EQ(host_osd_present_done(), 0);
  EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(Osd, VolumeBarFillsFromTheBottom) {
  struct Case {
    int pct, filled_rows;
  } cases[] = {{0, 0}, {50, 116}, {100, 232}, {150, 232}};
  for (const Case& c : cases) {
    host_osd_show_volume(c.pct, 500);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 240);
    int filled = 0;
    for (int y = 4; y < 236; ++y) filled += px[y * 32 + 16] == 0xFFFFFFFFu;
    EXPECT_EQ(filled, c.filled_rows) << c.pct;
    EXPECT_EQ(px[0], 0xFFE0E0E0u);
    if (c.filled_rows) {
      EXPECT_EQ(px[235 * 32 + 16], 0xFFFFFFFFu);
    }
  }
  host_volume_set(90);
  EXPECT_EQ(host_volume_adjust(20), 100);
  EXPECT_EQ(host_volume_adjust(-150), 0);
  EXPECT_EQ(host_volume_get(), 0);
}

TEST_F(Osd, RecBadgeAndDiagnostics) {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(host_osd_rec_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  host_osd_set_rec(1);
  ASSERT_EQ(host_osd_rec_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 72);
  EXPECT_EQ(px[0], 0u);              // transparent corner
  EXPECT_EQ(px[8 * 72 + 8], 0xFFE8262Au);  // the disc
  host_osd_set_rec(0);
  EXPECT_EQ(host_osd_needs_present(), 1);
  host_osd_set_diagnostics("line one", "two");
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(h, 16 * 2 + 8);
  EXPECT_EQ(w, 16 * 8 + 8);
}

TEST(OsdSdl, ScaleTwoAt1080pPutsTheVolumeBarAtTheRightEdge) {
  ASSERT_TRUE(SDL_Init(0));
  SDL_Surface* surface = SDL_CreateSurface(1920, 1080, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(surface, nullptr);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
  ASSERT_NE(r, nullptr);
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  host_osd_show_volume(100, 60000);
  host_osd_draw_sdl(r);
  SDL_RenderPresent(r);
  auto at = [&](int x, int y) {
    return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 4);
  };
  // s = 2, margin 16: the bar is 64 wide ending 16 pixels from the right, centred vertically.
  EXPECT_EQ(at(1920 - 16 - 1, 540) & 0xFFFFFF, 0xE0E0E0u);
  EXPECT_EQ(at(1920 - 16 - 32, 540) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(at(1920 - 16 - 64 - 1, 540) & 0xFFFFFF, 0u);
  SDL_DestroyRenderer(r);
  SDL_DestroySurface(surface);
  SDL_Quit();
}

}  // namespace
