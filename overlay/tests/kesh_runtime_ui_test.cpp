// The runtime menu model and its software renderer, on plain client tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "overlay/kesh_frame_blend.h"
#include "overlay/kesh_runtime_ui.h"

namespace {

struct Client {
  std::map<std::string, int> values;
  std::map<std::string, bool> disabled;
  std::vector<std::string> log;
  int visibility_calls = 0;
};

// Returns 0 for an id with no stored value and leaves the output alone. It uses find, not
// operator[], so that reading a row does not create a value for it.
int cb_get(void* u, const KeshRuntimeUiItem* it, int* out) {
  auto* c = static_cast<Client*>(u);
  auto f = c->values.find(it->id);
  if (f == c->values.end()) return 0;
  *out = f->second;
  return 1;
}
// Stores and logs the value before reporting success, so a test can check either the final value
// or the sequence of calls.
int cb_set(void* u, const KeshRuntimeUiItem* it, int v) {
  auto* c = static_cast<Client*>(u);
  c->values[it->id] = v;
  c->log.push_back(std::string("set ") + it->id + "=" + std::to_string(v));
  return 1;
}
int cb_action(void* u, const KeshRuntimeUiItem* it) {
  static_cast<Client*>(u)->log.push_back(std::string("action ") + it->id);
  return 1;
}
// operator[] adds a missing id as false, so a row is enabled unless a test disables it by name.
int cb_enabled(void* u, const KeshRuntimeUiItem* it) { return static_cast<Client*>(u)->disabled[it->id] ? 0 : 1; }
void cb_visibility(void* u, int open) {
  auto* c = static_cast<Client*>(u);
  ++c->visibility_calls;
  c->log.push_back(open ? "visible" : "hidden");
}

// The id also serves as the label, which lets the tests name a row once. The defaults make a 0 to
// 1 toggle with no choice labels or values.
KeshRuntimeUiItem item(const char* id, const char* section, int kind = KESH_RUI_TOGGLE, int min = 0, int max = 1,
                       int step = 1) {
  return KeshRuntimeUiItem{id, section, id, nullptr, kind, min, max, step, nullptr, 0, nullptr};
}

// Owns a host, its rows and the menu built from them. The descriptor holds raw pointers to the
// first two, so they are members and live until the destructor body has destroyed the menu.
struct Menu {
  Client client;
  std::vector<KeshRuntimeUiItem> items;
  KeshRuntimeUi* ui = nullptr;
  // The rows are moved into the member before the descriptor takes their address. Taking it from
  // the parameter would leave a pointer to storage that ends with the constructor.
  explicit Menu(std::vector<KeshRuntimeUiItem> list, uint8_t nav = 0) : items(std::move(list)) {
    KeshRuntimeUiDesc d{};
    d.title = "Game menu";
    d.items = items.data();
    d.item_count = items.size();
    d.user = &client;
    d.get = cb_get, d.set = cb_set, d.action = cb_action, d.enabled = cb_enabled, d.visibility = cb_visibility;
    d.theme_name = "psx";
    d.nav_flags = nav;
    ui = kesh_runtime_ui_create(&d);
  }
  ~Menu() { kesh_runtime_ui_destroy(ui); }
  // Flattens the current page into strings that can be compared in one step. A null entry means a
  // folder, whose name was written to the buffer; it is shown in brackets so that it can't be
  // mistaken for an item id.
  std::vector<std::string> page() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < kesh_runtime_ui_page_entry_count(ui); ++i) {
      char name[64];
      const KeshRuntimeUiItem* it = kesh_runtime_ui_page_entry(ui, i, name, sizeof name);
      out.push_back(it ? std::string(it->id) : std::string("[") + name + "]");
    }
    return out;
  }
  // Sends a press, never a release. Tests that need a release or the return value call the input
  // function directly.
  void in(int input, int repeat = 0) { kesh_runtime_ui_handle_input(ui, input, 1, repeat); }
};

TEST(RuntimeUiModel, PageWalkGroupsSectionsAndFoldersAndHidesBadPaths) {
  // Graphics2 shares a prefix with Graphics but has to be a section of its own, so paths are
  // compared by whole parts. The three malformed paths add no section, and the null section lands
  // in Settings, which leaves three sections from nine rows.
  Menu m({item("a", "Graphics"), item("b", "Graphics/Advanced"), item("c", "Graphics/Advanced/Deep"),
          item("d", "Graphics2"), item("e", "Graphics/Advanced"), item("bad1", "/Lead"), item("bad2", "Trail/"),
          item("bad3", "Two//Slashes"), item("f", nullptr)});
  ASSERT_NE(m.ui, nullptr);
  ASSERT_EQ(m.ui->section_count, 3u);
  EXPECT_STREQ(m.ui->section_names[0], "Graphics");
  EXPECT_STREQ(m.ui->section_names[1], "Graphics2");
  EXPECT_STREQ(m.ui->section_names[2], "Settings");
  kesh_runtime_ui_open(m.ui);
  kesh_runtime_ui_enter_section(m.ui, 0);
  // Rows b, c and e all lie under Advanced, yet the folder is listed once, at the place where b
  // first names it.
  EXPECT_EQ(m.page(), (std::vector<std::string>{"a", "[Advanced]"}));
  ASSERT_EQ(kesh_runtime_ui_enter_folder(m.ui, 1), 1);
  // Deep stands between b and e because folders and items share one list in order of first
  // appearance.
  EXPECT_EQ(m.page(), (std::vector<std::string>{"b", "[Deep]", "e"}));
  char title[64];
  kesh_runtime_ui_page_title(m.ui, title, sizeof title);
  EXPECT_STREQ(title, "Graphics > Advanced");
  EXPECT_EQ(kesh_runtime_ui_enter_folder(m.ui, 0), 0);  // an item, not a folder
  EXPECT_EQ(kesh_runtime_ui_leave_folder(m.ui), 1);
  EXPECT_EQ(m.ui->selected_row, 1u);  // the folder row it left
  // At the section's top page there is no folder to leave, so the call reports 0.
  EXPECT_EQ(kesh_runtime_ui_leave_folder(m.ui), 0);
}

TEST(RuntimeUiModel, NavigationWrapsAndVisibilityFiresOncePerTransition) {
  Menu m({item("a", "S1"), item("b", "S1"), item("c", "S1"), item("d", "S1"), item("e", "S1"), item("f", "S2")});
  kesh_runtime_ui_open(m.ui);
  // The second open finds the menu already open and must not notify the host again.
  kesh_runtime_ui_open(m.ui);
  EXPECT_EQ(m.client.visibility_calls, 1);
  m.in(KESH_RUI_IN_UP);  // section list wraps
  EXPECT_EQ(m.ui->current_section, 1u);
  m.in(KESH_RUI_IN_DOWN);
  EXPECT_EQ(m.ui->current_section, 0u);
  m.in(KESH_RUI_IN_ACCEPT);
  EXPECT_EQ(m.ui->focus, 1);
  // Five rows in S1 make 4 the last index, so going up from row 0 wraps there and going down wraps
  // back to 0.
  m.in(KESH_RUI_IN_UP);
  EXPECT_EQ(m.ui->selected_row, 4u);
  m.in(KESH_RUI_IN_DOWN, 1);  // repeats move too
  EXPECT_EQ(m.ui->selected_row, 0u);
  // Back goes one level at a time: first from the rows to the section list, then from the list to
  // a closed menu.
  m.in(KESH_RUI_IN_BACK);
  EXPECT_EQ(m.ui->focus, 0);
  EXPECT_EQ(kesh_runtime_ui_handle_input(m.ui, KESH_RUI_IN_DOWN, 0, 0), 1);  // a release is swallowed
  m.in(KESH_RUI_IN_BACK);
  EXPECT_FALSE(kesh_runtime_ui_is_open(m.ui));
  // Closing a closed menu is no transition, so the count stays at one show and one hide.
  kesh_runtime_ui_close(m.ui);
  EXPECT_EQ(m.client.visibility_calls, 2);
  EXPECT_EQ(kesh_runtime_ui_handle_input(m.ui, KESH_RUI_IN_TOGGLE, 1, 1), 0);  // a held key does not reopen
  EXPECT_EQ(kesh_runtime_ui_handle_input(m.ui, KESH_RUI_IN_TOGGLE, 1, 0), 1);
  EXPECT_TRUE(kesh_runtime_ui_is_open(m.ui));
}

TEST(RuntimeUiModel, AdjustingChoicesRangesAndToggles) {
  // The stored values are deliberately out of numeric order, so stepping has to go by position in
  // the table, not by adding to the value.
  static const char* const kLabels[] = {"A", "B", "C", "D"};
  static const int32_t kValues[] = {0, 1, -1, 2};
  KeshRuntimeUiItem choice{"c", "S", "c", nullptr, KESH_RUI_CHOICE, 0, 3, 1, kLabels, 4, kValues};
  struct Case {
    int start, direction, expect;
  } cases[] = {{-1, -1, 1}, {-1, 1, 2}, {7, -1, 2}, {7, 1, 1}, {2, 1, 0}};
  for (const Case& k : cases) {
    // A new menu for each case keeps the status text of one from satisfying the check of the next.
    Menu m({choice});
    m.client.values["c"] = k.start;
    kesh_runtime_ui_open_section(m.ui, "S");
    m.in(k.direction < 0 ? KESH_RUI_IN_LEFT : KESH_RUI_IN_RIGHT);
    EXPECT_EQ(m.client.values["c"], k.expect) << "start " << k.start << " dir " << k.direction;
    EXPECT_STREQ(m.ui->status, "Saved");
  }
  Menu r({item("vol", "S", KESH_RUI_RANGE, 0, 100, 5), item("t", "S")});
  r.client.values["vol"] = 100;
  r.client.values["t"] = 0;
  kesh_runtime_ui_open_section(r.ui, "S");
  // A range stops at its limit where a choice would wrap: 100 + 5 is held at 100.
  r.in(KESH_RUI_IN_RIGHT);
  EXPECT_EQ(r.client.values["vol"], 100);
  EXPECT_EQ(r.ui->status_frames, 0);  // no change, no status
  // Repeats are accepted for ranges, so holding the key keeps stepping: 100 - 5 gives 95.
  r.in(KESH_RUI_IN_LEFT, 1);
  EXPECT_EQ(r.client.values["vol"], 95);
  r.in(KESH_RUI_IN_DOWN);
  r.in(KESH_RUI_IN_ACCEPT);
  // Only the fresh press above flips the toggle from 0 to 1. If either repeat counted, one more
  // flip would bring it back to 0.
  r.in(KESH_RUI_IN_ACCEPT, 1);
  r.in(KESH_RUI_IN_RIGHT, 1);  // a held toggle does not flicker
  EXPECT_EQ(r.client.values["t"], 1);
}

TEST(RuntimeUiModel, QuitNeedsASecondPressWhileItsPromptShows) {
  Client c;
  KeshRuntimeUiStandardDesc sd{};
  sd.base.user = &c;
  sd.base.get = cb_get, sd.base.set = cb_set, sd.base.action = cb_action;
  // Bit 18 alone selects the quit row, so it is the first row of the System section and gets the
  // input without any navigation.
  sd.standard_flags = 1ull << 18;
  KeshRuntimeUi* ui = kesh_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  kesh_runtime_ui_open_section(ui, "System");
  kesh_runtime_ui_handle_input(ui, KESH_RUI_IN_ACCEPT, 1, 0);
  EXPECT_STREQ(ui->status, "Press again to quit");
  // The first press only shows the prompt; the host must not hear of it yet.
  EXPECT_TRUE(c.log.empty());
  kesh_runtime_ui_handle_input(ui, KESH_RUI_IN_ACCEPT, 1, 0);
  EXPECT_EQ(c.log, (std::vector<std::string>{"action system.quit"}));
  EXPECT_STREQ(ui->status, "Done");
  c.log.clear();
  // Arms the prompt again, this time to let it run out.
  kesh_runtime_ui_handle_input(ui, KESH_RUI_IN_ACCEPT, 1, 0);
  uint32_t px[64 * 64];
  // Time is measured in rendered frames, so 180 renders use up the whole prompt. The next press
  // then counts as a first one.
  for (int f = 0; f < 180; ++f) kesh_runtime_ui_render_argb8888(ui, px, 64, 64, 64 * 4);  // the prompt expires
  kesh_runtime_ui_handle_input(ui, KESH_RUI_IN_ACCEPT, 1, 0);
  EXPECT_TRUE(c.log.empty());
  EXPECT_STREQ(ui->status, "Press again to quit");
  kesh_runtime_ui_destroy(ui);
}

TEST(RuntimeUiModel, StandardSetFollowsFlagOrderAndDescriptorLimits) {
  KeshRuntimeUiStandardDesc sd{};
  // Bits 0, 1, 11, 12, 17, 18 and 20 are set, which gives seven rows. Quit is bit 18, as in the
  // test above, yet it is listed after all the others, so row order can't be derived from bit
  // numbers alone.
  sd.standard_flags = 0x161803;  // the provider's set with the session rows
  sd.window_scale_max = 4;
  KeshRuntimeUi* ui = kesh_runtime_ui_create_standard(&sd);
  ASSERT_NE(ui, nullptr);
  std::vector<std::string> ids;
  for (size_t i = 0; i < ui->desc.item_count; ++i) ids.push_back(ui->desc.items[i].id);
  EXPECT_EQ(ids, (std::vector<std::string>{"display.fullscreen", "display.window_scale", "audio.volume",
                                           "system.resume", "system.pause_in_menu", "system.return_to_launcher",
                                           "system.quit"}));
  // Row 1 is the window scale, whose upper limit comes from the descriptor.
  EXPECT_EQ(ui->desc.items[1].max, 4);
  kesh_runtime_ui_destroy(ui);
  sd.standard_flags = 0;
  // With no flag set there are no rows, and creation fails as it does for an empty item list.
  EXPECT_EQ(kesh_runtime_ui_create_standard(&sd), nullptr);
}

TEST(RuntimeUiModel, DisabledRowsAreSkippedAndFolderDepthIsBounded) {
  // The 1 turns on the navigation flag that makes movement skip disabled rows.
  Menu m({item("a", "S"), item("b", "S"), item("c", "S")}, 1);
  m.client.disabled = {{"a", true}, {"b", true}, {"c", true}};
  kesh_runtime_ui_open_section(m.ui, "S");
  EXPECT_EQ(m.ui->selected_row, 0u);
  // With all three rows disabled, the search for an enabled row has to end without a match and
  // leave the selection at 0.
  m.in(KESH_RUI_IN_DOWN);
  m.in(KESH_RUI_IN_UP);
  EXPECT_EQ(m.ui->selected_row, 0u);
  m.client.disabled["c"] = false;
  // From row 0 the step passes the disabled b and stops at c, index 2.
  m.in(KESH_RUI_IN_DOWN);
  EXPECT_EQ(m.ui->selected_row, 2u);

  // The path has nine folders below the section. Entering stops at a depth of 8, so the ninth call
  // returns 0 and ends the loop.
  Menu deep({item("x", "R/1/2/3/4/5/6/7/8/9")});
  kesh_runtime_ui_open_section(deep.ui, "R");
  int entered = 0;
  while (kesh_runtime_ui_enter_folder(deep.ui, 0)) ++entered;
  EXPECT_EQ(entered, 8);
  EXPECT_EQ(deep.ui->folder_depth, 8u);
}

TEST(RuntimeUiModel, NullAndEmptyInputsAreRefused) {
  EXPECT_EQ(kesh_runtime_ui_create(nullptr), nullptr);
  KeshRuntimeUiDesc d{};
  // A zeroed descriptor has no items, which is refused just like a null one.
  EXPECT_EQ(kesh_runtime_ui_create(&d), nullptr);
  kesh_runtime_ui_open(nullptr);
  EXPECT_EQ(kesh_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
  kesh_runtime_ui_set_status(nullptr, "x");
  kesh_runtime_ui_render_argb8888(nullptr, nullptr, 1, 1, 4);
  Menu m({item("a", "S")});
  kesh_runtime_ui_set_status(m.ui, "A status text that is far longer than forty-seven characters");
  // Longer text is cut to 47 characters rather than refused.
  EXPECT_EQ(std::strlen(m.ui->status), 47u);
  kesh_runtime_ui_set_status(m.ui, nullptr);
  EXPECT_EQ(m.ui->status_frames, 0);
}

// ---- Software renderer ----

struct Image {
  int w, h;
  std::vector<uint32_t> px;
  // The width is widened before the multiplication, so the pixel count is computed as size_t, not
  // int.
  Image(int width, int height, uint32_t fill = 0xFF000000u) : w(width), h(height), px(size_t(width) * height, fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

TEST(RuntimeUiRender, LayoutAt640x480And320x200) {
  Menu m({item("a", "S")});
  kesh_runtime_ui_open(m.ui);
  KeshRuntimeUiLayout L;
  kesh_runtime_ui_layout(m.ui, 640, 480, &L);
  EXPECT_EQ(L.e, 2);
  // The panel is centred: (640 - 488) / 2 = 76.
  EXPECT_EQ(L.panel_x, 76);
  EXPECT_EQ(L.panel_w, 488);
  EXPECT_EQ(L.list_top, 76);
  EXPECT_EQ(L.row_height, 30);
  EXPECT_EQ(L.list_bottom, 412);
  // The list is 412 - 76 = 336 pixels high, and 336 / 30 leaves room for 11 whole rows.
  EXPECT_EQ(L.visible_rows, 11);
  kesh_runtime_ui_layout(m.ui, 320, 200, &L);
  EXPECT_EQ(L.e, 1);
  Image img(640, 480);
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 640, 480, 640 * 4);
  // psx theme: the panel outline (accent text 0.180 0.490 1.000) and the separator at y 60.
  EXPECT_EQ(img.at(76, 12), 0xFF2D7CFFu);
  EXPECT_EQ(img.at(100, 60), 0xFF283147u);
  EXPECT_EQ(img.at(2, 2), 0xFF000000u);  // black dimmed stays black
}

// The dimmed backdrop is each channel times (255 - alpha) / 255, rounded down, in every column: the
// blocks of four pixels blended together and the odd ones at a row's end alike.
TEST(RuntimeUiRender, BackdropDimIsExactInEveryColumn) {
  Menu m({item("a", "S")});
  kesh_runtime_ui_open(m.ui);
  constexpr int kW = 643, kH = 480;  // rows end in three pixels after the last block of four
  KeshRuntimeUiLayout L;
  kesh_runtime_ui_layout(m.ui, kW, kH, &L);
  Image img(kW, kH);
  // Column 0 is white to measure the dimming factor. The rest is a fixed scramble of the index, so
  // the channels vary but a failure repeats on each run.
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = i % kW == 0 ? 0xFFFFFFFFu : 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  const Image before = img;
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), kW, kH, kW * 4);
  const uint32_t keep = img.at(0, 0) & 0xFF;  // white shows the factor kept
  ASSERT_GT(keep, 0u);
  ASSERT_LT(keep, 255u);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Jumps over the panel's columns in every row, since those pixels show more than the dimmed
      // backdrop.
      if (x == L.panel_x) x = L.panel_x + L.panel_w;  // beside the panel only
      const uint32_t d = before.at(x, y);
      uint32_t want = 0xFF000000u;
      // For a channel of 200 and a factor of 100, the result is 20000 / 255 = 78, rounded down.
      // Rounding to nearest in some columns would show up as a difference of one.
      for (int shift : {0, 8, 16}) want |= (((d >> shift) & 0xFF) * keep / 255) << shift;
      ASSERT_EQ(img.at(x, y), want) << x << "," << y;
    }
}

// The footer's hint and a long help text wrap into the panel: the text reaches a second and third
// line under the list, and nothing is drawn past the panel's padding.
TEST(RuntimeUiRender, FooterWrapsInsideThePanel) {
  KeshRuntimeUiItem a = item("a", "S");
  a.help = "Render the 3D picture at a higher scale. Higher is sharper and uses more GPU and more power.";
  Menu m({a});
  m.ui->desc.accept_label = "Enter / Cross", m.ui->desc.back_label = "Esc / Circle";
  kesh_runtime_ui_open(m.ui);
  KeshRuntimeUiLayout L;
  kesh_runtime_ui_layout(m.ui, 640, 480, &L);
  // With the section list focused the footer shows the key hint; opening the section focuses the
  // row and shows its help instead.
  for (bool help : {false, true}) {
    SCOPED_TRACE(help ? "help" : "hint");
    if (help) kesh_runtime_ui_open_section(m.ui, "S");
    Image img(640, 480);
    kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 640, 480, 640 * 4);
    // Taken one pixel left of where text starts, so it gives the plain panel colour to compare
    // against.
    const uint32_t panel = img.at(L.panel_x + L.padding - 1, L.list_bottom + L.e);
    int lines = 0, rightmost = 0;
    for (int line = 0; line < 3; ++line) {
      bool text = false;
      // Lines are 9e apart and 7e high, so at e = 2 they start at y 414, 432 and 450. The scan
      // runs past the right padding to catch text that spills into it.
      for (int y = L.list_bottom + L.e + 9 * L.e * line; y < L.list_bottom + L.e + 9 * L.e * line + 7 * L.e; ++y)
        for (int x = L.panel_x + L.padding; x < L.panel_x + L.panel_w - 2 * L.e; ++x)
          if (img.at(x, y) != panel) text = true, rightmost = std::max(rightmost, x);
      lines += text;
    }
    EXPECT_EQ(lines, 3);
    EXPECT_LT(rightmost, L.panel_x + L.panel_w - L.padding);
  }
}

TEST(RuntimeUiRender, BadImagesDrawNothingAndStatusLastsExactly180Frames) {
  Menu m({item("a", "S")});
  kesh_runtime_ui_open(m.ui);
  Image img(64, 64, 0xFF123456u);
  // The three calls fail for different reasons: a stride shorter than a row, a null image and a
  // zero width.
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 64, 64, 63 * 4);
  kesh_runtime_ui_render_argb8888(m.ui, nullptr, 64, 64, 64 * 4);
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 0, 64, 64 * 4);
  for (uint32_t p : img.px) ASSERT_EQ(p, 0xFF123456u);
  kesh_runtime_ui_set_status(m.ui, "hello");
  // After 179 frames one is left, the next uses it up, and a further render must not take the
  // counter below zero.
  for (int f = 0; f < 179; ++f) kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 64, 64, 64 * 4);
  EXPECT_EQ(m.ui->status_frames, 1);
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 64, 64, 64 * 4);
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 64, 64, 64 * 4);
  EXPECT_EQ(m.ui->status_frames, 0);
}

TEST(RuntimeUiRender, ClosedMenuDrawsOnlyItsToast) {
  Menu m({item("a", "S")});
  Image img(320, 224, 0xFF000000u);
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 320, 224, 320 * 4);
  for (uint32_t p : img.px) ASSERT_EQ(p, 0xFF000000u);
  kesh_runtime_ui_set_toast(m.ui, "Title", "one\n\ntwo");
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 320, 224, 320 * 4);
  // Four lines (title, one, empty, two): box height 4 * 9 + 6 at y 4, its outline at the bottom.
  EXPECT_EQ(img.at(160, 4 + 42 - 1), 0xFF2D7CFFu);
  // The box covers y 4 to 45, so row 46 must still be background. This also shows that the empty
  // line takes up its full height.
  EXPECT_EQ(img.at(160, 4 + 42), 0xFF000000u);
}

TEST(RuntimeUiRender, UnicodeTextDrawsOnlyItsAsciiCharacters) {
  KeshRuntimeUiItem a = item("a", "S");
  // Ending the escape before t is possible because t is no hex digit; a letter from a to f there
  // would be read as part of it.
  a.label = "\xC3\xA9t\xC3\xA9";  // "été": only the t is drawn
  Menu m({a});
  m.client.values["a"] = 1;
  kesh_runtime_ui_open_section(m.ui, "S");
  Image img(640, 480, 0);
  kesh_runtime_ui_render_argb8888(m.ui, img.px.data(), 640, 480, 640 * 4);
  KeshRuntimeUiLayout L;
  kesh_runtime_ui_layout(m.ui, 640, 480, &L);
  // The 't' glyph's top row (0x84210: columns 0..4 of row 0 set at column 2) at text x + 2e.
  const int tx = L.panel_x + L.padding;
  // At e = 2, glyph column 2 is 4 pixels in. The t is found there, at the very start of the label,
  // so the skipped character before it takes no width. The mask drops alpha.
  EXPECT_EQ(img.at(tx + 4, L.list_top) & 0xFFFFFF, 0xE8EBF5u);
}

// ---- Frame blend ----

TEST(FrameBlend, FirstFrameIsStoredSecondIsBlendedSizeChangeForgets) {
  KeshFrameBlend* b = kesh_frame_blend_create();
  uint32_t black[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // Holding mode has nothing to blend with yet and stores nothing either: the next call is still
  // treated as the first frame.
  EXPECT_EQ(kesh_frame_blend_apply_holding(b, black, 2, 2, 8), 0);
  EXPECT_EQ(kesh_frame_blend_apply(b, black, 2, 2, 8), 0);
  EXPECT_EQ(black[0], 0xFF000000u);
  EXPECT_EQ(kesh_frame_blend_apply(b, white, 2, 2, 8), 1);
  // (0 + 255) / 2 is 127, or 0x7F, written back into the caller's pixels. The stored frame is the
  // white input, not this blend.
  EXPECT_EQ(white[3], 0xFF7F7F7Fu);
  uint32_t again[4] = {0xFF000000u, 0, 0, 0};
  EXPECT_EQ(kesh_frame_blend_apply_holding(b, again, 2, 2, 8), 1);  // stored white stays white
  EXPECT_EQ(again[0], 0xFF7F7F7Fu);
  EXPECT_EQ(kesh_frame_blend_apply_holding(b, again, 2, 2, 8), 1);
  // The store is still white, so the second pass gives (255 + 127) / 2 = 191, or 0xBF.
  EXPECT_EQ(again[0], 0xFFBFBFBFu);
  EXPECT_EQ(kesh_frame_blend_apply(b, white, 1, 2, 4), 0);  // new size
  EXPECT_EQ(kesh_frame_blend_apply(b, white, 2, 1, 4), 0);  // stride below width * 4
  kesh_frame_blend_reset(b);
  // After the reset even a frame of an accepted size counts as the first one again.
  EXPECT_EQ(kesh_frame_blend_apply(b, white, 1, 2, 4), 0);
  kesh_frame_blend_destroy(b);
  kesh_frame_blend_destroy(nullptr);
}

}  // namespace
