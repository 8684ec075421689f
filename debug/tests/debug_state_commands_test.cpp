// Safe-snapshot, rewind and panel status commands and the panel image writer over real loopback
// sockets; the rewind ring is the real one, the save-state panel a recording fake.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <stb_image.h>

#include "debug/tests/debug_command_fixture.h"
#include "debug/tests/fakes/savestate_menu_fake.h"
#include "runtime/core/interrupts.h"
#include "state/psx_rewind.h"

namespace {

namespace fs = std::filesystem;

// The tests put the snapshot state or the fake save-state panel into a known condition, ask a
// status or image command over the socket, and compare the reply with the runtime's own getters or
// with the fake's fields. The fake is one global object that the tests change between requests, so
// it is replaced before each test. The image test follows a picture from the fake's pixel buffer
// through the PNG writer and back through a decoder.
class DebugStateCommands : public DebugCommands {
 protected:
  void SetUp() override {
    DebugCommands::SetUp();
    // Without this a panel left open by one test would break the "overlay is not open" checks of
    // another.
    g_savestate_menu_fake = SavestateMenuFake{};
  }
};

TEST_F(DebugStateCommands, SnapshotStatusReadsTheResumePoint) {
  on_emulator([] {
    psx_snapshot_host_call_reset();
    psx_snapshot_host_call_begin();
    // The second begin shows that host calls nest: the reported depth is 2, not just a flag.
    psx_snapshot_host_call_begin();
  });
  const json r = ask(R"({"cmd":"snapshot_status","id":4})");
  // The depth is global and is cleared as soon as the reply is in; the last check of the test
  // reads it back as 0.
  on_emulator([] { psx_snapshot_host_call_reset(); });
  EXPECT_EQ(r["id"], 4);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["callback_active"], false);
  EXPECT_EQ(r["host_call_depth"], 2);
  // The site and pc are compared with the live getters, so the test does not depend on what ran
  // before it.
  EXPECT_EQ(r["site"], psx_irq_resume_context_snapshot_site());
  char pc[16];
  std::snprintf(pc, sizeof pc, "0x%08X", psx_irq_resume_context_snapshot_pc());
  EXPECT_EQ(r["pc"], pc);
  // A host call in progress is never a safe point.
  EXPECT_EQ(r["safe"], false);
  EXPECT_EQ(ask(R"({"cmd":"snapshot_status"})")["host_call_depth"], 0);
}

TEST_F(DebugStateCommands, RewindAndOverlayStatus) {
  const std::string line = raw(R"({"cmd":"rewind_status","id":2})");
  // Subtracting 2 from a shorter size would wrap around and make substr throw, so the test stops
  // here instead.
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "\n\n");  // the reply ends with an empty line
  const json r = json::parse(line.substr(0, line.find('\n')));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["enabled"], psx_rewind_enabled() != 0);
  EXPECT_EQ(r["open"], false);
  EXPECT_EQ(r["title_blocked"], psx_rewind_title_blocked() != 0);
  EXPECT_EQ(r["snaps"], psx_rewind_snap_count());
  EXPECT_EQ(r["hd_residency_bytes"], psx_rewind_hd_residency_bytes());

  struct Case {
    int open, selected, unavailable;
  };
  // A closed panel, an open one on slot 11 and an open one marked unavailable: the slot number
  // must come back unchanged and the two flags as booleans.
  for (const Case c : {Case{0, 0, 0}, Case{1, 11, 0}, Case{1, 3, 1}}) {
    g_savestate_menu_fake.open = c.open;
    g_savestate_menu_fake.selected = c.selected;
    g_savestate_menu_fake.unavailable = c.unavailable;
    const json o = ask(R"({"cmd":"overlay_status"})");
    EXPECT_EQ(o["ok"], true);
    EXPECT_EQ(o["save_menu_open"], c.open != 0);
    EXPECT_EQ(o["save_slot"], c.selected);
    EXPECT_EQ(o["save_unavailable"], c.unavailable != 0);
    EXPECT_EQ(o["rewind_open"], false);
    EXPECT_EQ(o["rewind_blocked"], psx_rewind_title_blocked() != 0);
  }
}

TEST_F(DebugStateCommands, OverlayImage) {
  const fs::path dir = fs::temp_directory_path() / ("tv_debug_overlay_" + std::to_string(getpid()));
  // A process number can be reused, so a folder left by an earlier run is cleared first; the
  // emptiness check below relies on it.
  fs::remove_all(dir);
  fs::create_directories(dir);
  debug_server_set_output_dir(dir.c_str());
  // Errors in checking order; no file is left by any of them.
  expect_errors({{R"({"cmd":"overlay_image","path":"a.png"})", "panel and path required"},
                 {R"({"cmd":"overlay_image","panel":"rewind"})", "panel and path required"},
                 {R"({"cmd":"overlay_image","panel":"Rewind","path":"a.png"})", "panel must be save_states or rewind"},
                 {R"({"cmd":"overlay_image","panel":"rewind","path":"a.png"})", "overlay is not open"},
                 {R"({"cmd":"overlay_image","panel":"save_states","path":"a.png"})", "overlay is not open"}});
  SavestateMenuFake& f = g_savestate_menu_fake;
  f.open = 1;
  // An open panel whose picture is 2049 pixels wide gets the same answer as a closed one, while
  // 640 by 480 is accepted below.
  f.width = 2049;
  f.height = 1;
  f.image.assign(2049, 0);
  expect_errors({{R"({"cmd":"overlay_image","panel":"save_states","path":"a.png"})", "overlay is not open"}});
  f.width = 640;
  f.height = 480;
  f.image.assign(640 * 480, 0);
  // Red follows x, green follows y and blue is constant, so swapped channels or shifted rows would
  // show. Pixel x = 300, y = 2 becomes 0xFF2C025A, as 300 & 0xFF is 0x2C.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) f.image[y * 640 + x] = 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0x5A;
  // A name of this run's own above the output folder: the temporary folder may hold any other file.
  const std::string escape = dir.filename().string() + "_escape.png";
  const std::string outside = R"({"cmd":"overlay_image","panel":"save_states","path":"../)" + escape + R"("})";
  expect_errors({{outside.c_str(), "overlay PNG write failed"}});
  // The folder being empty covers the earlier refused requests as well as the escaping path.
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(fs::exists(dir.parent_path() / escape));

  const json r = ask(R"({"cmd":"overlay_image","panel":"save_states","path":"panel.png","id":9})");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["id"], 9);
  EXPECT_EQ(r["width"], 640);
  EXPECT_EQ(r["height"], 480);
  int w = 0, h = 0, n = 0;
  // Asking for 3 channels gives packed RGB whatever the file holds, hence the index 3 * i below; n
  // receives the file's own channel count.
  stbi_uc* px = stbi_load((dir / "panel.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  int differ = 0;
  for (int i = 0; i < 640 * 480; ++i) {
    const uint32_t p = f.image[i];
    // The fake's pixels are 0xAARRGGBB, so shifts of 16, 8 and 0 give red, green and blue. Alpha
    // is not compared.
    differ += px[3 * i] != uint8_t(p >> 16) || px[3 * i + 1] != uint8_t(p >> 8) || px[3 * i + 2] != uint8_t(p);
  }
  EXPECT_EQ(differ, 0);
  stbi_image_free(px);
  fs::remove_all(dir);
  // The output folder is a server-wide setting and the folder it named has just been deleted.
  debug_server_set_output_dir(nullptr);
}

}  // namespace
