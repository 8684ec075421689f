// The save-state panel and the fallback runtime menu over recording slot, key-map and tray fakes.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "common/psx_env.h"

#include "overlay/kesh_runtime_ui.h"
#include "overlay/psx_menu_provider.h"
#include "overlay/psx_runtime_menu.h"
#include "overlay/psx_savestate_menu.h"

namespace {
struct Slots {
  int thumb_slot = -1;  // the one slot with a thumbnail
  int disc_of_slot[12] = {};
  std::string load_failure[12];
  int scope = 1;
  std::string replay_name;
  int tray_count = 2, tray_mounted = 1, tray_answer = 0;
  bool netplay = false;
  std::vector<std::string> log;
} g;
}  // namespace

int savestate_read_thumb(int slot, uint32_t* px, int w, int h) {
  if (slot != g.thumb_slot) return 0;
  for (int i = 0; i < w * h; ++i) px[i] = 0xFF00FF00u;
  return 1;
}
int savestate_slot_mtime(int, time_t*) { return 0; }
int savestate_slot_disc(int slot) { return g.disc_of_slot[slot]; }
const char* savestate_slot_load_failure(int slot) { return g.load_failure[slot].c_str(); }
int savestate_disc_scope() { return g.scope; }
int replay_session_slot_info(int slot, char* name, size_t size, uint32_t*) {
  if (slot != 0) return 0;
  std::snprintf(name, size, "%s", g.replay_name.c_str());
  return 1;
}
int replay_session_slot_exists(int) { return 0; }
int replay_session_slot_path(int, char*, size_t) { return 0; }
const char* host_keymap_label(int, char* buffer, uint32_t) {
  buffer[0] = '\0';
  return buffer;
}
int psx_disc_tray_disc_count() { return g.tray_count; }
int psx_disc_tray_mounted_disc() { return g.tray_mounted; }
int psx_disc_tray_cycle(uint32_t disc, uint32_t origin) {
  g.log.push_back("cycle " + std::to_string(disc) + " " + std::to_string(origin));
  return g.tray_answer;
}
int psx_netplay_active() { return g.netplay; }

namespace {

const uint32_t* panel() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!psx_savestate_menu_overlay_image(&px, &w, &h)) return nullptr;
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  return px;
}

// Whether any pixel of the rectangle has the colour.
bool any(const uint32_t* px, int x0, int y0, int x1, int y1, uint32_t colour) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (px[y * 640 + x] == colour) return true;
  return false;
}

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Slots{};
    psx_savestate_menu_set_replays(0);
    psx_savestate_menu_set_notice(nullptr);
    psx_savestate_menu_set_unavailable(nullptr);
    psx_savestate_menu_set_state(1, 0);
    psx_savestate_menu_note_slots_changed();
  }
  void TearDown() override { psx_savestate_menu_set_state(0, 0); }
};

TEST_F(Panel, ClosedGivesNothingAndSelectionIsClamped) {
  psx_savestate_menu_set_state(0, 0);
  const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
  int w = 5, h = 5;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
  psx_savestate_menu_set_state(1, 20);
  int open = 0, selected = 0, unavailable = 1;
  psx_savestate_menu_get_state(&open, &selected, &unavailable);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(selected, 11);
  EXPECT_EQ(unavailable, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
}

TEST_F(Panel, ThumbnailReplacesThePlaceholderOfItsSlot) {
  g.thumb_slot = 0;
  psx_savestate_menu_note_slots_changed();
  const uint32_t* px = panel();
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[100 * 640 + 200], 0xFF00FF00u);          // slot 1's box holds the thumbnail
  EXPECT_EQ(px[(100 + 114) * 640 + 200], 0xFF242A35u);  // slot 2 shows the placeholder
  EXPECT_TRUE(any(px, 28, 58, 611, 58, 0xFFFFD24Du));   // the selected card's gold border
}

TEST_F(Panel, OtherDiscsAreNamedAndNoticesAreBanded) {
  g.disc_of_slot[1] = 2;
  psx_savestate_menu_note_slots_changed();
  const uint32_t* px = panel();
  // "DISC 2" at (306, top + 120) of the second card, in the dim date colour.
  EXPECT_TRUE(any(px, 306, 114 + 120, 360, 114 + 127, 0xFFB2B8C2u));
  EXPECT_FALSE(any(px, 306, 120, 360, 127, 0xFFB2B8C2u));
  psx_savestate_menu_set_notice(std::string(120, 'N').c_str());
  px = panel();
  EXPECT_TRUE(any(px, 0, 446, 20, 446, 0xFF3A3218u));
  EXPECT_TRUE(any(px, 32 + 94 * 8, 454, 32 + 95 * 8 - 1, 461, 0xFFFFD24Du));  // the 95th character
  EXPECT_FALSE(any(px, 32 + 95 * 8, 454, 639, 461, 0xFFFFD24Du));            // nothing after it
}

// A slot whose last load failed says so on its card; selected, the bottom line says why. Replays keep
// their own lines.
TEST_F(Panel, ASlotThatCannotLoadSaysWhy) {
  constexpr uint32_t kFail = 0xFFFF6B6Bu;
  g.load_failure[1] = "its file is missing";
  psx_savestate_menu_note_slots_changed();
  const uint32_t* px = panel();
  EXPECT_TRUE(any(px, 306, 114 + 80, 306 + 11 * 8 - 1, 114 + 87, kFail));  // "CANNOT LOAD" on the second card
  EXPECT_FALSE(any(px, 306, 80, 611, 87, kFail));
  EXPECT_FALSE(any(px, 0, 446, 639, 469, kFail));  // slot 1 is selected: the key help
  psx_savestate_menu_set_state(1, 1);
  px = panel();
  // "CANNOT LOAD: its file is missing": 32 characters from x 32.
  EXPECT_TRUE(any(px, 32 + 31 * 8, 454, 32 + 32 * 8 - 1, 461, kFail));
  EXPECT_FALSE(any(px, 32 + 32 * 8, 454, 639, 461, kFail));
  psx_savestate_menu_set_replays(1);
  px = panel();
  EXPECT_FALSE(any(px, 0, 60, 639, 409, kFail));  // the cards
  EXPECT_FALSE(any(px, 0, 446, 639, 469, kFail));
}

TEST_F(Panel, LongReplayNamesAreCut) {
  psx_savestate_menu_set_replays(1);
  g.replay_name = std::string(40, 'A');
  psx_savestate_menu_note_slots_changed();
  const uint32_t* px = panel();
  // 34 letters and "..": 36 characters from x 306, the 37th cell empty.
  EXPECT_TRUE(any(px, 306 + 35 * 8, 80, 306 + 36 * 8 - 1, 87, 0xFFFFD24Du));
  EXPECT_FALSE(any(px, 306 + 36 * 8, 80, 306 + 38 * 8, 87, 0xFFFFD24Du));
}

TEST_F(Panel, SlotWindowFollowsTheSelection) {
  struct Case {
    int selected, first_label_slot;
  } cases[] = {{0, 1}, {1, 1}, {5, 5}, {11, 10}};
  for (const Case& c : cases) {
    psx_savestate_menu_set_state(1, c.selected);
    const uint32_t* px = panel();
    // The selected card has the gold border; its row is selected - first.
    const int first = c.first_label_slot - 1, row = c.selected - first;
    EXPECT_TRUE(any(px, 28, 58 + 114 * row, 611, 58 + 114 * row, 0xFFFFD24Du)) << c.selected;
  }
}

// Each mode of the panel against its picture in overlay/tests/golden (RGB; the panel is opaque). With
// TV_UPDATE_GOLDEN=1 the pictures are written there instead; a mismatch leaves the drawn picture in the
// test's temporary folder for a look.
TEST_F(Panel, GoldenPictureOfEachMode) {
  struct Mode {
    const char* name;
    void (*setup)();
  };
  const Mode modes[] = {
      {"save", [] {
         g.thumb_slot = 0;
         g.disc_of_slot[1] = 2;
         g.load_failure[1] = "needs disc 2: its image (SLUS-00002) was not found";
         psx_savestate_menu_set_state(1, 1);
       }},
      {"replay", [] {
         psx_savestate_menu_set_replays(1);
         g.replay_name = "Cube run";
       }},
      {"unavailable", [] { psx_savestate_menu_set_unavailable("Saving is not available during online play"); }},
      {"notice", [] { psx_savestate_menu_set_notice("Slot 3 saved"); }},
  };
  const bool update = psx_env_get("TV_UPDATE_GOLDEN") && std::string(psx_env_get("TV_UPDATE_GOLDEN")) == "1";
  for (const Mode& m : modes) {
    SetUp();
    m.setup();
    psx_savestate_menu_note_slots_changed();
    const uint32_t* px = panel();
    ASSERT_NE(px, nullptr) << m.name;
    std::vector<uint8_t> rgb(640 * 480 * 3);
    for (int i = 0; i < 640 * 480; ++i)
      rgb[3 * i] = uint8_t(px[i] >> 16), rgb[3 * i + 1] = uint8_t(px[i] >> 8), rgb[3 * i + 2] = uint8_t(px[i]);
    const std::string golden = std::string(OVERLAY_GOLDEN_DIR) + "/panel_" + m.name + ".png";
    if (update) {
      // Compressed: the pictures are kept in the repository.
      ASSERT_NE(stbi_write_png(golden.c_str(), 640, 480, 3, rgb.data(), 640 * 3), 0) << golden;
      continue;
    }
    int w = 0, h = 0, n = 0;
    uint8_t* want = stbi_load(golden.c_str(), &w, &h, &n, 3);
    ASSERT_NE(want, nullptr) << golden;
    const bool same = w == 640 && h == 480 && std::memcmp(want, rgb.data(), rgb.size()) == 0;
    stbi_image_free(want);
    if (!same) {
      // Beside the build: a fixed temporary name would be shared with other builds' runs.
      const std::string drawn = std::string(OVERLAY_DRAWN_DIR) + "/panel_" + m.name + ".png";
      stbi_write_png(drawn.c_str(), 640, 480, 3, rgb.data(), 640 * 3);
      ADD_FAILURE() << m.name << ": the panel differs from " << golden << "; drawn: " << drawn;
    }
  }
}

class RuntimeMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Slots{};
    psx_runtime_menu_set_host(nullptr);
    psx_runtime_menu_init();
  }
  // A case may end with the menu open: its image would stand in for a later case's.
  void TearDown() override {
    psx_runtime_menu_close();
    psx_runtime_menu_set_host(nullptr);
  }
};

TEST_F(RuntimeMenu, WithoutAHostTableOnlyDiscAndGame) {
  KeshRuntimeUi* ui = psx_runtime_menu_model();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->desc.item_count, 3u);
  ASSERT_EQ(ui->section_count, 2u);
  EXPECT_STREQ(ui->section_names[0], "Disc");
  EXPECT_STREQ(ui->section_names[1], "Game");
}

int host_get(void*, int key, int* out) { return *out = key == 2 ? 40 : 0, 1; }
int host_set(void*, int key, int value) {
  g.log.push_back("set " + std::to_string(key) + "=" + std::to_string(value));
  return 1;
}

TEST_F(RuntimeMenu, HostRowsAndDiscInsertion) {
  const PsxRuntimeMenuHost host{nullptr, host_get, host_set, nullptr};
  psx_runtime_menu_set_host(&host);
  psx_runtime_menu_init();
  KeshRuntimeUi* ui = psx_runtime_menu_model();
  EXPECT_EQ(ui->desc.item_count, 6u);
  EXPECT_EQ(psx_runtime_menu_select_disc(2), 0);  // closed
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_STREQ(ui->desc.subtitle, "Mounted: Disc 1");
  EXPECT_EQ(psx_runtime_menu_select_disc(3), 0);
  EXPECT_EQ(psx_runtime_menu_select_disc(2), 1);
  g.tray_answer = 4;
  EXPECT_EQ(psx_runtime_menu_insert(), 0);
  EXPECT_TRUE(psx_runtime_menu_is_open());
  EXPECT_EQ(std::string(ui->status).rfind("Could not open that disc.", 0), 0u);
  g.tray_answer = 0;
  EXPECT_EQ(psx_runtime_menu_insert(), 1);
  EXPECT_FALSE(psx_runtime_menu_is_open());
  EXPECT_EQ(g.log, (std::vector<std::string>{"cycle 2 1", "cycle 2 1"}));
  // Volume through the host table: Audio is the third section.
  psx_runtime_menu_open();
  for (int input : {KESH_RUI_IN_DOWN, KESH_RUI_IN_DOWN, KESH_RUI_IN_ACCEPT, KESH_RUI_IN_RIGHT})
    psx_runtime_menu_input(input, 0);
  EXPECT_EQ(g.log.back(), "set 2=45");
}

TEST_F(RuntimeMenu, EmptyRosterOnlineAndTheHostMenuImage) {
  g.tray_count = 0, g.tray_mounted = 0;
  psx_runtime_menu_init();
  KeshRuntimeUi* ui = psx_runtime_menu_model();
  EXPECT_EQ(ui->desc.items[0].max, 1);
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_STREQ(ui->desc.subtitle, "");
  EXPECT_EQ(kesh_runtime_ui_item_enabled(ui, &ui->desc.items[0]), 0);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 640);
  psx_runtime_menu_close();
  psx_savestate_menu_set_state(0, 0);
  px = reinterpret_cast<const uint32_t*>(1);
  EXPECT_EQ(psx_host_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  g.netplay = true;
  EXPECT_EQ(psx_runtime_menu_open(), 0);
  EXPECT_FALSE(psx_runtime_menu_is_open());
  g.netplay = false;
  psx_runtime_menu_set_fallback_enabled(0);
  EXPECT_EQ(psx_runtime_menu_open(), 0);
  psx_runtime_menu_set_fallback_enabled(1);
}

// The built-in provider attached without an OpenGL context (software and Vulkan presentation) is the
// host's menu image while open; with one, ImGui draws it and the image stays the save-state panel's.
TEST(ProviderImage, WithoutOpenglTheOpenMenuIsTheHostsMenuImage) {
  const PsxMenuProvider* p = kesh_psx_menu_provider();
  PsxMenuHost host{};
  host.version = 2;
  int gl_context = 0;
  for (void* context : {static_cast<void*>(nullptr), static_cast<void*>(&gl_context)}) {
    SCOPED_TRACE(context ? "OpenGL" : "no OpenGL");
    ASSERT_NE(p->attach(p->context, nullptr, context, &host), 0);
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_host_menu_overlay_image(&pixels, &w, &h), 0) << "closed";
    p->set_open(p->context, 1);
    EXPECT_EQ(psx_host_menu_overlay_image(&pixels, &w, &h), context ? 0 : 1);
    if (!context) {
      EXPECT_EQ(w, 640);
      EXPECT_EQ(h, 480);
      EXPECT_NE(pixels, nullptr);
    }
    p->detach(p->context);
  }
}

}  // namespace
