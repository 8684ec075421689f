// Emoji sequences, the flag sheet, and the launcher's sprite cache with its conversions and glyphs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/kesh_emoji.h"
#include "launcher/kesh_emoji_flags.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_emoji.h"
#include "overlay/launcher_theme.h"
#include "testing/temp_dir.h"

namespace {

std::string u8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6)), s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12)), s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18)), s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string flag(const char* code) { return u8(0x1F1E6 + (code[0] - 'A')) + u8(0x1F1E6 + (code[1] - 'A')); }

// The sequences the scanner finds, as (offset, length) pairs.
std::vector<std::pair<size_t, size_t>> scan_all(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t pos = 0, at = 0, n = 0;
  while (kesh_emoji_scan(text.data(), text.size(), pos, &at, &n)) {
    out.emplace_back(at, n);
    pos = at + n;
  }
  return out;
}

using Found = std::vector<std::pair<size_t, size_t>>;

TEST(EmojiScan, Sequences) {
  const std::string thumbs = u8(0x1F44D), tone = u8(0x1F3FB), heart = u8(0x2764), vs = u8(0xFE0F);
  const std::string zwj = u8(0x200D), tag_g = u8(0xE0067), cancel = u8(0xE007F);
  struct Case {
    const char* what;
    std::string text;
    Found found;
  } cases[] = {
      {"digit alone", "1", {}},
      {"keycap", "1" + vs + u8(0x20E3), {{0, 7}}},
      {"short keycap", "#" + u8(0x20E3), {{0, 4}}},
      {"keycap without mark", "#" + vs, {}},
      {"flag pair", flag("US"), {{0, 8}}},
      {"lone indicator", u8(0x1F1FA) + "x", {{0, 4}}},
      {"three indicators", flag("US") + u8(0x1F1E6), {{0, 8}, {8, 4}}},
      {"text-default alone", heart, {}},
      {"text-default as emoji", heart + vs, {{0, 6}}},
      {"text-default with tone", heart + vs + tone, {{0, 10}}},
      {"base with tone", thumbs + tone, {{0, 8}}},
      {"two tones", tone + tone, {{0, 4}, {4, 4}}},
      {"unfinished tags", thumbs + tag_g + tag_g, {{0, 4}}},
      {"finished tags", thumbs + tag_g + tag_g + cancel, {{0, 16}}},
      {"trailing joiner", thumbs + zwj, {{0, 4}}},
      {"joined", thumbs + zwj + thumbs, {{0, 11}}},
      {"joiner then text", thumbs + zwj + "a", {{0, 4}}},
      {"invalid bytes", "\xff\xfe" + thumbs, {{2, 4}}},
      {"cut character", std::string("\xF0\x9F\x91"), {}},
      {"in text", "ab " + thumbs + " cd", {{3, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_all(c.text), c.found) << c.what;
  size_t at = 0, n = 0;
  EXPECT_EQ(kesh_emoji_scan(nullptr, 0, 0, &at, &n), 0);
  EXPECT_EQ(kesh_emoji_scan(thumbs.data(), thumbs.size(), 0, nullptr, &n), 0);
  EXPECT_EQ(kesh_emoji_scan(thumbs.data(), thumbs.size(), 0, &at, nullptr), 0);
  EXPECT_STREQ(kesh_emoji_backend_name(), "none");
  EXPECT_EQ(kesh_emoji_backend_available(), 0);
}

// Writes a sheet of w × h pixels; `fill` paints each pixel (RGBA).
template <typename F>
std::string write_sheet(const TvTempDir& dir, const char* name, int w, int h, F fill) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fill(x, y, &px[4 * (static_cast<size_t>(y) * w + x)]);
  const std::string path = dir.file(name);
  EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4), 0);
  return path;
}

TEST(FlagSheet, LoadingAndCells) {
  TvTempDir dir("tv_flags");
  // 52 × 52: cells of 2 × 2; only "US" (row U, column S) and "ab" hold anything.
  const std::string good = write_sheet(dir, "good.png", 52, 52, [](int x, int y, unsigned char* p) {
    const int r = y / 2, c = x / 2;
    if ((r == 'U' - 'A' && c == 'S' - 'A') || (r == 0 && c == 1)) p[0] = 200, p[3] = 255;
  });
  ASSERT_EQ(kesh_emoji_flags_load(good.c_str()), 1);
  EXPECT_EQ(kesh_emoji_flags_available(), 1);
  EXPECT_EQ(kesh_emoji_flags_has('U', 'S'), 1);
  EXPECT_EQ(kesh_emoji_flags_has('u', 's'), 1);
  EXPECT_EQ(kesh_emoji_flags_has('A', 'B'), 1);
  EXPECT_EQ(kesh_emoji_flags_has('F', 'R'), 0);  // an empty cell is no flag
  EXPECT_EQ(kesh_emoji_flags_has('1', 'S'), 0);
  EXPECT_EQ(kesh_emoji_flags_has('U', '!'), 0);
  KeshEmojiImage image;
  EXPECT_EQ(kesh_emoji_flags_render('F', 'R', 24, &image), 0);
  EXPECT_EQ(image.rgba, nullptr);

  for (const auto& [name, w, h] : std::vector<std::tuple<const char*, int, int>>{{"short.png", 52, 39}, {"narrow.png", 25, 26}}) {
    const std::string bad = write_sheet(dir, name, w, h, [](int, int, unsigned char* p) { p[3] = 255; });
    EXPECT_EQ(kesh_emoji_flags_load(bad.c_str()), 0) << name;
    EXPECT_EQ(kesh_emoji_flags_has('F', 'R'), 0) << name;  // the old sheet stays
    EXPECT_EQ(kesh_emoji_flags_has('U', 'S'), 1) << name;
  }
  EXPECT_EQ(kesh_emoji_flags_load(dir.file("missing.png").c_str()), 0);
  EXPECT_EQ(kesh_emoji_flags_load(""), 0);
  EXPECT_EQ(kesh_emoji_flags_load(nullptr), 0);

  const std::string us = flag("US");
  char a = 0, b = 0;
  EXPECT_EQ(kesh_emoji_flags_code(us.data(), 8, &a, &b), 1);
  EXPECT_EQ(a, 'U');
  EXPECT_EQ(b, 'S');
  EXPECT_EQ(kesh_emoji_flags_code(us.data(), 7, &a, &b), 0);
  EXPECT_EQ(kesh_emoji_flags_code((us + "x").data(), 9, &a, &b), 0);
  std::string swapped = us;
  std::swap(swapped[0], swapped[3]);
  EXPECT_EQ(kesh_emoji_flags_code(swapped.data(), 8, &a, &b), 0);
}

TEST(FlagSheet, ScalingBoxAndNearest) {
  TvTempDir dir("tv_flags");
  // Cells of 64 × 48; cell "JP" is a checkerboard of opaque red and clear pixels.
  const std::string path = write_sheet(dir, "big.png", 64 * 26, 48 * 26, [](int x, int y, unsigned char* p) {
    if (y / 48 == 'J' - 'A' && x / 64 == 'P' - 'A' && (x + y) % 2 == 0) p[0] = 255, p[3] = 255;
  });
  ASSERT_EQ(kesh_emoji_flags_load(path.c_str()), 1);
  KeshEmojiImage small;
  ASSERT_EQ(kesh_emoji_flags_render('J', 'P', 24, &small), 1);
  EXPECT_EQ(small.width, 32);
  EXPECT_EQ(small.height, 24);
  // Each output pixel averages a 2 × 2 box: colour from the opaque half, half coverage.
  EXPECT_EQ(small.rgba[0], 255);
  EXPECT_EQ(small.rgba[3], 128);
  kesh_emoji_free(&small);
  EXPECT_EQ(small.rgba, nullptr);
  KeshEmojiImage big;
  ASSERT_EQ(kesh_emoji_flags_render('J', 'P', 96, &big), 1);
  EXPECT_EQ(big.width, 128);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(big.rgba[4 * x + 3], (x / 2) % 2 == 0 ? 255 : 0) << x;  // each source pixel twice
  kesh_emoji_free(&big);
  KeshEmojiImage none;
  EXPECT_EQ(kesh_emoji_flags_render('J', 'P', 0, &none), 0);
  EXPECT_EQ(kesh_emoji_flags_render('J', 'P', 24, nullptr), 0);
}

// The sprite cache is global for the run: each case starts from an empty one and leaves none behind
// (the launcher windows of later cases fork from this process).
class EmojiText : public ::testing::Test {
 protected:
  void SetUp() override { emoji_reset(); }
  void TearDown() override { emoji_reset(); }
};

// The stages of one cache, in order.
TEST_F(EmojiText, DisplayRestoreAndLimits) {
  TvTempDir dir("tv_emoji");
  const std::string us = flag("US"), fr = flag("FR"), thumbs = u8(0x1F44D);
  const std::string text = "hi " + us + " and " + thumbs + "!";
  char out[256];
  emoji_display(text.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), text);  // before the first atlas build every sequence stays text
  EXPECT_EQ(emoji_sprite_count(), 0);

  // A sheet without France: its flag fails and is remembered as such; the US flag is drawn.
  const std::string path = write_sheet(dir, "sheet.png", 52, 52, [](int x, int y, unsigned char* p) {
    if (y / 2 == 'U' - 'A' && x / 2 == 'S' - 'A') p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 255;
  });
  ASSERT_EQ(kesh_emoji_flags_load(path.c_str()), 1);
  emoji_prepare_size(24);
  emoji_display(text.c_str(), out, sizeof out);
  const int cp = emoji_sprite_codepoint(us.c_str());
  ASSERT_GE(cp, 0xF0000);
  EXPECT_EQ(std::string(out), "hi " + u8(static_cast<uint32_t>(cp)) + " and " + thumbs + "!");
  EXPECT_TRUE(emoji_atlas_dirty());
  emoji_display(fr.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), fr);
  const int sprites = emoji_sprite_count();
  emoji_display(fr.c_str(), out, sizeof out);
  EXPECT_EQ(emoji_sprite_count(), sprites);  // not tried again

  // Restoring gives the raw text back; private-use characters past the last sprite stay as they are.
  const std::string shown = "hi " + u8(static_cast<uint32_t>(cp)) + " " + u8(0xF0000 + 1000);
  char raw[256];
  emoji_restore(shown.c_str(), raw, sizeof raw);
  EXPECT_EQ(std::string(raw), "hi " + us + " " + u8(0xF0000 + 1000));

  // Small buffers: always terminated, never a cut character or sequence.
  for (size_t size = 1; size <= 4; ++size) {
    char small[8];
    std::memset(small, 'Z', sizeof small);
    emoji_display(("a" + us).c_str(), small, size);
    EXPECT_EQ(std::string(small), size == 1 ? "" : "a") << size;
    EXPECT_EQ(small[size], 'Z') << size;
    std::memset(small, 'Z', sizeof small);
    emoji_restore(("a" + u8(static_cast<uint32_t>(cp))).c_str(), small, size);
    EXPECT_EQ(std::string(small), size == 1 ? "" : "a") << size;
    EXPECT_EQ(small[size], 'Z') << size;
  }
  char five[5];
  emoji_display(us.c_str(), five, sizeof five);
  EXPECT_EQ(std::string(five), u8(static_cast<uint32_t>(cp)));

}

// After the atlas build the sprite is a glyph of the launcher font, and a line drawn with it samples the
// sheet's pixels.
TEST_F(EmojiText, GlyphCarriesTheSheetPixels) {
  TvTempDir dir("tv_emoji");
  const std::string us = flag("US");
  ASSERT_EQ(kesh_emoji_flags_load(write_sheet(dir, "us.png", 52, 52, [](int x, int y, unsigned char* p) {
              if (y / 2 == 'U' - 'A' && x / 2 == 'S' - 'A') p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 255;
            }).c_str()),
            1);
  emoji_prepare_size(17);  // a size of its own, so every sprite is drawn from this sheet
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(640, 480);
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  const LauncherTheme th = launcher_theme_for_code("PS");
  char line[64];
  emoji_display(("hi " + us).c_str(), line, sizeof line);
  apply_scale(1.0f, th, LauncherFontPaths{});
  EXPECT_FALSE(emoji_atlas_dirty());
  const int cp = emoji_sprite_codepoint(us.c_str());
  ASSERT_GT(cp, 0);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 100));  // a new auto-sized window would skip its first frame
  ImGui::Begin("chat");
  ImGui::TextUnformatted(line);
  const ImFontGlyph* glyph = ImGui::GetFont()->GetFontBaked(th.font_px)->FindGlyphNoFallback(static_cast<ImWchar>(cp));
  ImGui::End();
  ImGui::Render();
  ASSERT_NE(glyph, nullptr);
  EXPECT_TRUE(glyph->Colored);
  EXPECT_GT(glyph->AdvanceX, 0.0f);
  // The glyph's texels are the sheet's colour.
  ImTextureData* tex = io.Fonts->TexData;
  ASSERT_NE(tex, nullptr);
  ASSERT_EQ(tex->Format, ImTextureFormat_RGBA32);
  const int tx = static_cast<int>((glyph->U0 + glyph->U1) * 0.5f * tex->Width);
  const int ty = static_cast<int>((glyph->V0 + glyph->V1) * 0.5f * tex->Height);
  const unsigned char* texel = static_cast<const unsigned char*>(tex->GetPixelsAt(tx, ty));
  EXPECT_EQ(texel[0], 10);
  EXPECT_EQ(texel[1], 20);
  EXPECT_EQ(texel[2], 30);
  EXPECT_EQ(texel[3], 255);
  // The drawn line has a quad with those texture coordinates.
  bool drawn = false;
  for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists)
    for (const ImDrawVert& v : list->VtxBuffer)
      drawn |= v.uv.x == glyph->U0 && v.uv.y == glyph->V0;
  EXPECT_TRUE(drawn);
  ImGui::DestroyContext();
}

// Typing a flag into the chat line leaves its sprite character in the buffer, the cursor after it.
TEST_F(EmojiText, InputCallbackKeepsTheDisplayForm) {
  TvTempDir dir("tv_emoji");
  const std::string se = flag("SE");
  ASSERT_EQ(kesh_emoji_flags_load(write_sheet(dir, "se.png", 52, 52, [](int, int, unsigned char* p) { p[3] = 255; }).c_str()), 1);
  emoji_prepare_size(19);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(640, 480);
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  char buffer[256] = "gg ";
  int cursor = -1;
  auto frame = [&](bool focus) {
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 100));
    ImGui::Begin("chat");
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##line", buffer, sizeof buffer, ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
    if (ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetItemID())) cursor = st->GetCursorPos();
    ImGui::End();
    ImGui::Render();
  };
  frame(true);
  frame(false);
  io.AddKeyEvent(ImGuiKey_End, true);
  frame(false);
  io.AddKeyEvent(ImGuiKey_End, false);
  io.AddInputCharactersUTF8(se.c_str());
  frame(false);
  frame(false);
  const int cp = emoji_sprite_codepoint(se.c_str());
  ASSERT_GT(cp, 0);
  EXPECT_EQ(std::string(buffer), "gg " + u8(static_cast<uint32_t>(cp)));
  EXPECT_EQ(cursor, 7);  // bytes: "gg " and the sprite's four
  char raw[64];
  emoji_restore(buffer, raw, sizeof raw);
  EXPECT_EQ(std::string(raw), "gg " + se);
  ImGui::DestroyContext();
}

// The 1025th distinct sequence is no longer substituted.
TEST_F(EmojiText, CacheStopsAt1024Sequences) {
  TvTempDir dir("tv_emoji");
  emoji_prepare_size(21);
  char out[64];
  const std::string us = flag("US");
  ASSERT_EQ(kesh_emoji_flags_load(write_sheet(dir, "all.png", 52, 52, [](int, int, unsigned char* p) { p[3] = 255; }).c_str()), 1);
  emoji_display(us.c_str(), out, sizeof out);
  const int cp = emoji_sprite_codepoint(us.c_str());
  ASSERT_GT(cp, 0);
  for (uint32_t c = 0x1F300; emoji_sprite_count() < 1024; ++c) emoji_display(u8(c).c_str(), out, sizeof out);
  const std::string de = flag("DE");
  emoji_display(de.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), de);
  EXPECT_EQ(emoji_sprite_count(), 1024);
  EXPECT_EQ(emoji_sprite_codepoint(us.c_str()), cp);  // existing sprites keep their code points
}

}  // namespace
