// The save panel's measures, the card view model, and the memory-card manager over the host's card
// service on real card files: the unsaved-changes guard, the confirmations' revision checks and the
// notices.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "host/card_service.h"
#include "input/tests/memcard_dir_fixture.h"
#include "imgui_internal.h"
#include "launcher/launcher_card_manager.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_patches.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_saves.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_start_from.h"
#include "launcher/tests/launcher_headless.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ui = card_manager_ui;

TEST(SavePanel, Measures) {
  char label[64];
  // The mask 0x801F has bits 0 to 4 and bit 15 set. Only bits 0 to 14 stand for blocks, hence 5 of
  // 15. The slot is counted from 0 but shown from 1.
  save_tab_label(label, sizeof label, 1, 0x801F);  // bit 15 is not a block
  EXPECT_STREQ(label, "Card 2 \xC2\xB7 5/15");
  EXPECT_EQ(memcard_used_count(0xFFFF), 15);
  // 37 is 32 + 4 + 1, so three bits are set.
  EXPECT_EQ(memcard_used_count(37), 3);

  struct Grid {
    float W;
    int cells;
    float w, pitch;
    int cols;
  };
  // The columns are (W + gap) / pitch rounded down, as the last cell needs no gap after it. For
  // 700 that is 708 / 308, or 2; for 600 it is 608 / 308, just short of 2, so 1. In a panel 250
  // wide the cell shrinks to the panel.
  for (const Grid& g : {Grid{700, 3, 300, 308, 2}, Grid{250, 1, 250, 258, 1}, Grid{600, 2, 300, 308, 1}}) {
    float w = 0, pitch = 0;
    int cols = 0;
    save_grid_layout(g.W, 8, g.cells, &w, &pitch, &cols);
    EXPECT_FLOAT_EQ(w, g.w) << g.W << " " << g.cells;
    EXPECT_FLOAT_EQ(pitch, g.pitch) << g.W << " " << g.cells;
    EXPECT_EQ(cols, g.cols) << g.W << " " << g.cells;
  }
  float h = 0, pw = 0;
  memcard_fill_picture(400, 500, &h, &pw);
  EXPECT_FLOAT_EQ(h, 200.0f);
  // Both expected widths are 37/41 of the height: 200 * 37 / 41 is 180.4878, and 92 gives
  // 83.02439.
  EXPECT_FLOAT_EQ(pw, 180.4878f);
  memcard_fill_picture(150, 300, &h, &pw);
  EXPECT_FLOAT_EQ(h, 92.0f);
  EXPECT_FLOAT_EQ(pw, 83.02439f);
  EXPECT_FLOAT_EQ(memcard_strip_square(400), 18.0f);
  EXPECT_NEAR(memcard_strip_square(200), 9.6f, 1e-5);

  char name[64];
  memcard_slot_name("C:\\saves\\card1.mcd", 0, name, sizeof name);
  EXPECT_STREQ(name, "card1.mcd");
  // A path that ends in a separator has no file name, so the label falls back to the slot's
  // number, as it does for a null path.
  memcard_slot_name("/cards/", 0, name, sizeof name);
  EXPECT_STREQ(name, "Memory Card 1");
  memcard_slot_name(nullptr, 1, name, sizeof name);
  EXPECT_STREQ(name, "Memory Card 2");
  memcard_slot_name("/x/0123456789012345678901234567890123456789.mcd", 0, name, sizeof name);
  // The file name has 44 characters and is cut to 39, although the buffer could hold it whole.
  EXPECT_EQ(std::strlen(name), 39u);
}

// One string serves for all the text members, and they keep pointers to it, so it must outlive the
// report. The single coloured pixel in the second frame lets a test see that frames are copied in
// order.
KeshLauncherCCardSave report_save(const char* name, uint32_t frames) {
  KeshLauncherCCardSave s{};
  s.file_name = s.title = s.region = s.game_id = s.raw_title = name;
  s.block_count = 2;
  s.frame_count = frames;
  s.frames[1][7] = 0xFF00FF00u;
  return s;
}

TEST(CardView, FillFromReports) {
  cardview::View v;
  KeshLauncherCCardSave five[5] = {report_save("a", 0), report_save("b", 2), report_save("c", 3), report_save("d", 1),
                                   report_save("e", 0)};
  KeshLauncherCCardSnapshot r{};
  r.open = r.valid = r.editable = 1;
  // Bit 0 is the first block; bit 15 lies beyond the fifteen blocks and must mark nothing as used.
  r.used_mask = 0x8001;
  r.note = "warning";
  r.revision = 7;
  r.save_count = 5;
  r.saves = five;
  cardview::fill(v, &r);
  EXPECT_TRUE(v.path.empty());
  // Setting open, valid and editable is not enough to make the view writable; the report's other
  // members are still zero.
  EXPECT_TRUE(v.read_only);
  EXPECT_TRUE(v.unavailable.empty());
  EXPECT_TRUE(v.card.used[0]);
  for (int i = 1; i < 15; ++i) EXPECT_FALSE(v.card.used[i]) << i;
  ASSERT_EQ(v.card.saves.size(), 5u);
  EXPECT_EQ(v.card.saves[1].frames.size(), 2u);
  EXPECT_EQ(v.card.saves[1].frames[1][7], 0xFF00FF00u);
  EXPECT_TRUE(v.card.saves[0].frames.empty());
  EXPECT_EQ(v.card.saves[1].blocks.size(), 2u);
  EXPECT_EQ(v.card.notes, std::vector<std::string>{"warning"});

  // With three saves the valid selections are 0 to 2, so 3 is dropped to -1, while 1 below
  // survives the refill.
  v.selected = 3;
  r.save_count = 3;
  r.note = "";
  cardview::fill(v, &r);
  EXPECT_EQ(v.selected, -1);
  EXPECT_TRUE(v.card.notes.empty());
  v.selected = 1;
  cardview::fill(v, &r);
  EXPECT_EQ(v.selected, 1);
  // A null report leaves the view as it was, with its saves and its revision.
  cardview::fill(v, nullptr);
  EXPECT_EQ(v.card.saves.size(), 3u);
  EXPECT_EQ(v.revision, 7u);
}

TEST(CardManager, FitIconsAndExportNames) {
  Headless h;
  // Text can be measured only while a frame with a font is active, so these checks run inside one.
  h.frame([] {
    const float w = ImGui::CalcTextSize("abc...").x;
    EXPECT_EQ(ui::fit("abc", 1000), "abc");
    // The width is exactly that of "abc...", so three letters stay and the dots fit without a
    // pixel to spare.
    EXPECT_EQ(ui::fit("abcdefghij", w), "abc...");
    // A two-byte character at the end goes whole.
    std::string t = "abc";
    for (int i = 0; i < 8; ++i) t += "\xC3\xA9";
    const std::string f = ui::fit(t, ImGui::CalcTextSize("abc\xC3\xA9...").x);
    EXPECT_EQ(f, "abc\xC3\xA9...");
    // When even the dots are too wide they are returned all the same.
    EXPECT_EQ(ui::fit("abcdef", 1), "...");
  });
  EXPECT_EQ(ui::icon_frame(1, 5.0), 0);
  EXPECT_EQ(ui::icon_frame(2, 0.31), 0);
  // With two frames the picture changes between 0.31 and 0.33. A step of 0.32 fits the next check
  // too: 0.65 / 0.32 is 2.03, and step 2 wraps round to frame 0.
  EXPECT_EQ(ui::icon_frame(2, 0.33), 1);
  EXPECT_EQ(ui::icon_frame(2, 0.65), 0);
  // Three frames change faster. A step of 0.22 fits all three checks, and 0.67 / 0.22 is 3.04,
  // which wraps round to frame 0.
  EXPECT_EQ(ui::icon_frame(3, 0.23), 1);
  EXPECT_EQ(ui::icon_frame(3, 0.45), 2);
  EXPECT_EQ(ui::icon_frame(3, 0.67), 0);
  EXPECT_EQ(ui::export_file_name("SAVE01"), "SAVE01");
  // Separators and control bytes become underscores, so the name cannot lead into another folder.
  // Dots are kept, except that ".." as the whole name would mean the parent folder and is
  // replaced.
  EXPECT_EQ(ui::export_file_name("../x"), ".._x");
  EXPECT_EQ(ui::export_file_name("a\\b\x01"), "a_b_");
  EXPECT_EQ(ui::export_file_name(".."), "save");
}

// A service that refuses everything without a word.
int32_t mute_execute(void*, const KeshLauncherCCardRequest*, char* error, size_t) {
  error[0] = 0;
  return 0;
}

TEST(CardManager, RefusalWithoutWordsStillSaysSomething) {
  // The table's lambdas capture nothing, as they must to become plain function pointers, so the
  // object they hand out has to be static.
  static int instance;
  static const KeshLauncherCCardService mute = {1, [] { return static_cast<void*>(&instance); }, [](void*) {},
                                                [](void*, int32_t) -> const KeshLauncherCCardSnapshot* { return nullptr; },
                                                mute_execute, [](void*, int32_t) -> const char* { return nullptr; }};
  KeshLauncherCGameInfo info = launcher_test_ps1_info();
  info.card_service = &mute;
  auto m = launcher_test_model();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  ui::start(m.get());
  // The manager opens even when no card can be read, and shows the same fallback text as its
  // notice and as the reason on the card.
  EXPECT_TRUE(ui::open);
  EXPECT_FALSE(ui::notice.empty());
  EXPECT_EQ(ui::cards[1].unavailable, ui::notice);
  // The manager keeps its state in namespace variables that outlive the model, so a test has to
  // shut it down itself before the next one starts.
  ui::shutdown();
  EXPECT_EQ(ui::service, nullptr);
}

// Runs the manager on real card files: card 1 holds one save of two blocks and card 2 is blank.
// Slots are numbered from 0 in the code, so cards[1] is the one shown as Memory Card 2. Edits go
// into a draft that is marked dirty, and a card file changes only when the draft is saved.
class CardManagerRun : public ::testing::Test {
 protected:
  fs::path dir, shm;
  std::unique_ptr<LauncherModel> m;
  Headless h;

  void SetUp() override {
    // The process id and test name keep runs that go on side by side out of each other's folders.
    const std::string tag = std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("tv_mgr_" + tag);
    shm = fs::path("/dev/shm") / ("tv_mgr_" + tag);
    fs::create_directories(dir / "backup");
    fs::create_directories(shm);
    write(dir / "card1.mcd", card_with({{"BASLUS-00001A", 2}}));
    write(dir / "card2.mcd", blank_card());
    // Backup folders chosen in an earlier test live on in the card service, so they are forgotten
    // before the manager starts.
    psx_card_service_reset_backups();
    KeshLauncherCGameInfo info = launcher_test_ps1_info();
    info.card_service = psx_card_service_table();
    m = launcher_test_model();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    // The paths go in after the model is set up and before ui::start, which opens the cards they
    // name.
    std::snprintf(m->settings.Memcard1Path, sizeof m->settings.Memcard1Path, "%s", (dir / "card1.mcd").c_str());
    std::snprintf(m->settings.Memcard2Path, sizeof m->settings.Memcard2Path, "%s", (dir / "card2.mcd").c_str());
    ui::start(m.get());
    ui::command(KESH_CARD_OP_SET_PRIMARY_BACKUP, 0, 0, 0, dir / "backup", false, ui::kCurrentRevision);
    ui::command(KESH_CARD_OP_SET_SECONDARY_BACKUP, 0, 0, 0, shm, false, ui::kCurrentRevision);
  }
  void TearDown() override {
    // The manager lets go of the cards before their files are deleted.
    ui::shutdown();
    fs::remove_all(dir);
    fs::remove_all(shm);
  }
  static void write(const fs::path& p, const std::vector<uint8_t>& b) {
    // The stream is a temporary, so the file is flushed and closed by the time this returns.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  void draw() {
    h.wrap = false;
    h.frame([&] { ui::draw(m.get()); });
  }
  void click(const char* label) {
    h.wrap = false;
    h.click(label, [&] { ui::draw(m.get()); });
  }
  // Leaves card 2 with an unsaved copy of card 1's save. A failed assertion here ends just this
  // helper, and the calling test goes on.
  void copy_first_save() {
    ui::cards[0].selected = 0;
    ui::copy_selected(0);
    ASSERT_TRUE(ui::cards[1].dirty) << ui::notice;
  }
};

TEST_F(CardManagerRun, OpensBothCards) {
  ASSERT_TRUE(ui::open);
  ASSERT_EQ(ui::cards[0].card.saves.size(), 1u);
  EXPECT_EQ(ui::cards[0].card.saves[0].file_name, "BASLUS-00001A");
  EXPECT_EQ(ui::cards[0].card.saves[0].frames.size(), 2u);
  EXPECT_TRUE(ui::cards[1].open);
  draw();
  draw();
  EXPECT_NE(launcher_probe_find("Open Card"), nullptr);
  EXPECT_NE(launcher_probe_find("Copy to Card 1"), nullptr);
}

TEST_F(CardManagerRun, CloseWithADirtyCardAsksThenDiscardReloadsAndCloses) {
  copy_first_save();
  ui::guard = ui::Guard{};
  // Kind 3 is closing the manager and kind 4, seen in the next test, is quitting the launcher.
  // continue_guard halts at the card with unsaved changes and notes its slot, and the answer in
  // the dialog lets the halted action go on.
  ui::guard.kind = 3;
  ui::continue_guard();
  EXPECT_TRUE(ui::open);
  EXPECT_EQ(ui::guard.slot, 1);
  draw();
  draw();
  EXPECT_NE(launcher_probe_find("Discard Changes"), nullptr);
  click("Discard Changes");
  EXPECT_FALSE(ui::open);
  EXPECT_FALSE(ui::cards[1].dirty);
  // The copied save existed only in the draft, so reloading the blank file makes it disappear.
  EXPECT_TRUE(ui::cards[1].card.saves.empty());
  EXPECT_FALSE(ui::exit_ready);
}

TEST_F(CardManagerRun, QuitWaitsKeepEditingCancelsSaveAndContinueQuits) {
  copy_first_save();
  // The refusal also opens the question: the guard now remembers that a quit is waiting.
  EXPECT_FALSE(ui::allow_quit());
  EXPECT_EQ(ui::guard.kind, 4);
  draw();
  draw();
  click("Keep Editing");
  // Keep Editing drops the waiting quit altogether, so the next attempt has to ask again.
  EXPECT_EQ(ui::guard.kind, 0);
  EXPECT_FALSE(ui::exit_ready);
  EXPECT_TRUE(ui::open);

  EXPECT_FALSE(ui::allow_quit());
  draw();
  draw();
  click("Save and Continue");
  EXPECT_TRUE(ui::exit_ready) << ui::notice;
  EXPECT_EQ(ui::notice, "Memory Card 2 saved. Backups verified.");
  std::ifstream in(dir / "card2.mcd", std::ios::binary);
  const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), {});
  // Copying onto the blank card gives the same bytes as a card built with that save from the
  // start.
  EXPECT_EQ(written, card_with({{"BASLUS-00001A", 2}}));
}

TEST_F(CardManagerRun, ConfirmationsRefuseAChangedDraft) {
  copy_first_save();
  // The prompt carries the revision it was opened for. One less than the current number stands for
  // a draft that changed while the question was on the screen, and the answer must then write
  // nothing.
  ui::save_prompt = ui::SavePrompt{true, false, 1, ui::cards[1].revision - 1, {}};
  draw();
  draw();
  click("Save");
  EXPECT_EQ(ui::notice, "Draft changed after confirmation was opened; review and save again.");
  EXPECT_TRUE(ui::cards[1].dirty);

  ui::delete_prompt = ui::DeletePrompt{true, false, 1, 0, ui::cards[1].revision - 1, "BASLUS-00001A", "t"};
  draw();
  draw();
  click("Delete");
  EXPECT_EQ(ui::notice, "Save selection changed; select it again");
  EXPECT_EQ(ui::cards[1].card.saves.size(), 1u);

  // The same prompt with the current revision goes through. It removes the save from the draft,
  // and the card file waits for Save Card.
  ui::delete_prompt = ui::DeletePrompt{true, false, 1, 0, ui::cards[1].revision, "BASLUS-00001A", "t"};
  draw();
  draw();
  click("Delete");
  EXPECT_EQ(ui::notice, "Save removed from the draft. Use Save Card to write changes.");
  EXPECT_TRUE(ui::cards[1].card.saves.empty());
}

TEST_F(CardManagerRun, PickRequestsOneAtATime) {
  ui::cards[0].selected = 0;
  ui::request_export(0);
  EXPECT_TRUE(ui::picker.active);
  // The suggested file lies beside the card file and takes the save's name.
  EXPECT_EQ(ui::picker.path, dir / "BASLUS-00001A.mcs");
  // The export is still waiting for its file, and a second request would replace its callback, so
  // it throws.
  EXPECT_THROW(ui::request_import(0), std::runtime_error);
  // The export callback with the captured revision writes the .mcs; it imports into card 2.
  ui::PathCallback cb = ui::picker.on_pick;
  ui::picker = ui::Picker{};
  cb(dir / "out.mcs");
  EXPECT_EQ(ui::notice, "MCS exported. No card changed and no backup created.");
  // An exported file is a 128-byte header followed by the save's two blocks.
  EXPECT_EQ(fs::file_size(dir / "out.mcs"), 128 + 2 * kMemcardBlockBytes);
  ui::request_import(1);
  cb = ui::picker.on_pick;
  ui::picker = ui::Picker{};
  cb(dir / "out.mcs");
  EXPECT_EQ(ui::cards[1].card.saves.size(), 1u);
}

// The backup folders chosen as a player does, in the launcher's whole frame, with no desktop dialog on
// the machine: the built-in browser opens over the manager, which stays up and answers.
TEST_F(CardManagerRun, BackupFoldersChosenInTheBrowserOrSkipped) {
  // An empty folder as the whole search path means that no desktop dialog program can be found.
  const fs::path no_tools = dir / "no_tools";
  fs::create_directories(no_tools);
  // Held in a string because the setenv below may invalidate the pointer that getenv returns.
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", no_tools.c_str(), 1);
  // Restores the path in its destructor, so it happens even when an assertion leaves the test
  // early.
  struct RestorePath {
    std::string path;
    ~RestorePath() { setenv("PATH", path.c_str(), 1); }
  } restore{old_path};
  auto frame = [&] {
    draw_ui(m.get(), kPs, 1280);
    ui::draw(m.get());
  };
  h.wrap = false;
  // Opens the browser from the primary (0) or secondary (1) button, then picks `folder` or cancels.
  auto choose = [&](int which, const fs::path* folder) {
    h.frame(frame);
    h.frame(frame);
    // Fewer than two buttons means that the section is folded. It is clicked only then, as another
    // click would fold it again.
    if (launcher_probe_count_label("Choose backup folder") < 2) {
      h.click("Backup locations (required before Save unless skipped)", frame);
      h.frame(frame);
    }
    ASSERT_EQ(launcher_probe_count_label("Choose backup folder"), 2);
    // Both buttons have the same label. The first is found by walking the list, and
    // launcher_probe_find is relied on to give the other one.
    const LauncherProbeItem* first = nullptr;
    for (int i = 0; i < launcher_probe_count() && !first; ++i)
      if (std::strcmp(launcher_probe_at(i)->label, "Choose backup folder") == 0) first = launcher_probe_at(i);
    ImGuiIO& io = ImGui::GetIO();
    const LauncherProbeItem* it = which == 0 ? first : launcher_probe_find("Choose backup folder");
    // A click by label could not tell the buttons apart, so the mouse is driven by position. The
    // move, the press and the release each get a frame of their own, as the button has to be
    // hovered before it is pressed.
    io.AddMousePosEvent((it->x0 + it->x1) * 0.5f, (it->y0 + it->y1) * 0.5f);
    h.frame(frame);
    io.AddMouseButtonEvent(0, true);
    h.frame(frame);
    io.AddMouseButtonEvent(0, false);
    h.frame(frame);
    h.frame(frame);
    ASSERT_TRUE(g_picker.open);
    ASSERT_NE(launcher_probe_find("Use this folder"), nullptr) << "the browser shows over the manager";
    if (folder) {
      // The folder is put straight into the browser's state in place of clicking through the
      // directories.
      lm_copy(g_picker.directory, folder->c_str());
      h.click("Use this folder", frame);
    } else {
      h.click("Cancel", frame);
    }
    EXPECT_FALSE(g_picker.open);
    h.frame(frame);
    h.frame(frame);
    EXPECT_TRUE(ui::open);
    EXPECT_NE(launcher_probe_find("Open Card"), nullptr) << "the manager is still drawn";
  };
  const fs::path a = dir / "a", b = dir / "b";  // one drive
  fs::create_directories(a);
  fs::create_directories(b);
  struct Case {
    const char* name;
    const fs::path* primary;  // null: the pick is cancelled
    const fs::path* secondary;
    bool skip;
    bool saves;
    const char* notice;  // after Save Card (its start)
  };
  // A save needs both folders or an explicit skip. Two folders on one drive are accepted.
  const Case cases[] = {
      {"picker cancelled", nullptr, nullptr, false, false, "Choose both backup locations"},
      {"one folder", &a, nullptr, false, false, "Choose both backup locations"},
      {"two folders on one drive", &a, &b, false, true, "Memory Card 2 saved. Backups verified."},
      {"skipped", nullptr, nullptr, true, true, "Memory Card 2 saved without backups."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts over: the manager is closed, the service forgets its folders, both folders
    // are emptied and card 2 is made blank again. Without this the previous case's choice or
    // backup files would count in the next one.
    ui::shutdown();
    psx_card_service_reset_backups();
    for (const fs::path& f : {a, b}) fs::remove_all(f), fs::create_directories(f);
    write(dir / "card2.mcd", blank_card());
    ui::start(m.get());
    copy_first_save();
    choose(0, c.primary);
    choose(1, c.secondary);
    EXPECT_STREQ(ui::api->backup_folder(ui::service, 0), c.primary ? c.primary->c_str() : "");
    EXPECT_STREQ(ui::api->backup_folder(ui::service, 1), c.secondary ? c.secondary->c_str() : "");
    if (c.skip) h.click("Save without backups", frame);
    EXPECT_EQ(ui::save_now(1, {}), c.saves);
    // rfind with position 0 looks only at the start, so this tests for a prefix and lets the
    // notice go on with more words.
    EXPECT_EQ(ui::notice.rfind(c.notice, 0), 0u) << ui::notice;
    EXPECT_EQ(ui::cards[1].dirty, !c.saves);
    // A save with backups leaves one file in each folder. A refused save must leave none, not even
    // in the one folder that was chosen.
    const size_t copies = c.saves && !c.skip ? 1 : 0;
    for (const fs::path& f : {a, b})
      EXPECT_EQ(size_t(std::distance(fs::directory_iterator(f), fs::directory_iterator())), copies) << f;
  }
}

TEST(StartList, ThumbnailsAreCheckedBeforeReading) {
  const fs::path file = fs::temp_directory_path() / ("tv_thumb_" + std::to_string(getpid()));
  {
    // The inner block closes the stream, so the whole 28 bytes are in the file before it is read.
    std::ofstream out(file, std::ios::binary);
    const uint8_t head[12] = {};
    out.write(reinterpret_cast<const char*>(head), 12);
    const uint8_t px[16] = {1, 2, 3, 0, 4, 5, 6, 9, 7, 8, 9, 0, 10, 11, 12, 0};  // blue, green, red, x
    out.write(reinterpret_cast<const char*>(px), 16);
  }
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(start_thumb_read(file.c_str(), 12, 2, 2, &rgba));
  // The first and third bytes of each pixel change places and the fourth becomes 255: 4, 5, 6, 9
  // turns into 6, 5, 4, 255.
  EXPECT_EQ(rgba, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
  struct Case {
    int64_t offset;
    int w, h;
  };
  // Two by two pixels need 16 bytes, so from offset 13 the read would end at 29 in a file of 28.
  // The other rows have a zero width, a size far beyond the file or a negative offset. Each
  // failure must also empty the buffer, which still holds the picture read above.
  for (const Case& c : {Case{13, 2, 2}, Case{12, 0, 2}, Case{12, 2, 1025}, Case{-1, 1, 1}, Case{0, 1024, 1024}}) {
    EXPECT_FALSE(start_thumb_read(file.c_str(), c.offset, c.w, c.h, &rgba)) << c.offset << " " << c.w << "x" << c.h;
    EXPECT_TRUE(rgba.empty());
  }
  EXPECT_FALSE(start_thumb_read("/nonexistent/thumb", 0, 1, 1, &rgba));
  fs::remove(file);
}

TEST(StartList, SubtitlesAndRows) {
  LauncherStartEntry replay{};
  replay.kind = 2;
  // At 60 frames a second this is 3725 seconds, or 1 hour, 2 minutes and 5 seconds, shown as 1:02.
  replay.frames = 3725 * 60;
  replay.anchored = 1;
  replay.mtime = 86400 * 365;
  const std::string sub = start_subtitle(replay);
  EXPECT_NE(sub.find(" \xC2\xB7 1:02 \xC2\xB7 from power-on"), std::string::npos) << sub;
  replay.anchored = 0;
  replay.partial = 1;
  EXPECT_NE(start_subtitle(replay).find("from a save state \xC2\xB7 not finished"), std::string::npos);
  LauncherStartEntry state{};
  state.kind = 1;
  state.mtime = 86400 * 365;
  // Sixteen characters is what a date and time such as 1971-01-01 00:00 takes.
  EXPECT_EQ(start_subtitle(state).size(), 16u);  // the date alone

  Headless h;
  auto m = launcher_test_model();
  const KeshLauncherCGameInfo g = launcher_test_ps1_info();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // The entries are written straight into the model, so the count and the selection have to be set
  // by hand as well.
  m->start_count = 2;
  m->start_selected = -1;
  m->start_entries[0] = state;
  std::snprintf(m->start_entries[0].label, sizeof m->start_entries[0].label, "Slot 1");
  m->start_entries[0].disc = 2;
  m->start_entries[1] = replay;
  auto body = [&] { draw_start_from(m.get(), kPs); };
  h.frame(body);
  ASSERT_NE(launcher_probe_find("##start1"), nullptr);
  h.click("##start1", body);
  // The number in the row's id is the entry's index; the power-on row stands for no entry and
  // gives -1.
  EXPECT_EQ(launcher_model_start_selected(m.get()), 1);
  h.click("##power_on", body);
  EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
}

TEST(IdentityPanel, NameTakesAtMost63Characters) {
  Headless h;
  auto m = launcher_test_model();
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.offers_identity = 1;
  g.identity_note = "Shown to other players.";
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  auto body = [&] { panel_identity_draw(m.get(), kPs); };
  h.frame(body);
  ImGuiID field = 0;
  // The field has no visible label, so it is found by its id. That id depends on the window it is
  // in, and Dear ImGui puts a child window's name after its parent's and a slash, which is what
  // the search looks for.
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::strstr(w->Name, "/identity_")) field = w->GetID("##identity_name");
  const LauncherProbeItem* it = launcher_probe_find_id(field);
  ASSERT_NE(it, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent((it->x0 + it->x1) * 0.5f, (it->y0 + it->y1) * 0.5f);
  h.frame(body);
  io.AddMouseButtonEvent(0, true);
  h.frame(body);
  io.AddMouseButtonEvent(0, false);
  h.frame(body);
  // Typing reaches the field only after the click above has given it the focus.
  ImGui::GetIO().AddInputCharactersUTF8(std::string(70, 'n').c_str());
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(std::strlen(m->settings.player_name), 63u);
}

// The password line of games that keep one: the text file's line shown, an edit saved through the
// model, and an edit cancelled keeps what was shown. Without a native save no save line follows.
TEST(SaveRow, PasswordEditSavesAndCancelKeeps) {
  LauncherScratch dir;
  const fs::path file = dir.path("password.txt");
  std::ofstream(file) << "OLD WORD\n";
  // The game info keeps a bare pointer to this text, so the string has to live as long as the
  // model uses it.
  const std::string path = file.string();
  Headless h;
  auto m = launcher_test_model();
  KeshLauncherCGameInfo g = launcher_test_ps1_info();
  g.password_text_path = path.c_str();
  g.password_label = "Level code";
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_password_reload(m.get());
  // The line break at the end of the file is not part of the password.
  ASSERT_STREQ(m->password_text, "OLD WORD");
  auto body = [&] { draw_save_row(m.get(), kPs); };
  h.frame(body);
  EXPECT_EQ(launcher_probe_find("Import"), nullptr);  // no native save: the password line only
  h.click("Edit", body);
  h.frame(body);
  ASSERT_NE(launcher_probe_find("##pwedit"), nullptr);
  h.click("##pwedit", body);
  // Ctrl+A selects the old text so that typing replaces it. Ctrl is released before the letters
  // are sent, because a Dear ImGui text field ignores characters while it is held.
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_A, true);
  h.frame(body);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_A, false);
  ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
  ImGui::GetIO().AddInputCharactersUTF8("NEW WORD");
  h.frame(body);
  h.click("Save", body);
  EXPECT_STREQ(m->password_text, "NEW WORD");
  // Compares the first eight characters, so a line break after them does not matter.
  EXPECT_EQ(launcher_test_read(file).substr(0, 8), "NEW WORD");

  h.frame(body);
  h.click("Edit", body);
  h.frame(body);
  h.click("##pwedit", body);
  // Typed without selecting the old text; Cancel has to throw the edit away whatever the field
  // holds by then.
  ImGui::GetIO().AddInputCharactersUTF8("XYZ");
  h.frame(body);
  h.click("Cancel", body);
  h.frame(body);
  EXPECT_STREQ(m->password_text, "NEW WORD");
  EXPECT_NE(launcher_probe_find("Edit"), nullptr);
}

TEST(SavePanel, NewNeverFormatsOverAFile) {
  const fs::path dir = fs::temp_directory_path() / ("tv_new_card_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path taken = dir / "taken.mcd";
  std::ofstream(taken) << "precious";
  auto m = launcher_test_model();
  const KeshLauncherCGameInfo g = launcher_test_ps1_info();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // Copied into a string, because the settings buffer itself would show any change.
  const std::string before = m->settings.Memcard1Path;
  memcard_new_at(m.get(), 0, taken.c_str());
  EXPECT_EQ(m->settings.Memcard1Path, before);
  // The eight letters of "precious" are still there: a file that exists is neither formatted nor
  // taken as the card, and the slot's note says that it was kept.
  EXPECT_EQ(fs::file_size(taken), 8u);
  EXPECT_NE(std::string(memcard_slot_note(0)).find("kept"), std::string::npos);
  memcard_new_at(m.get(), 0, (dir / "fresh.mcd").c_str());
  // A free name gets a new file of full card size, the setting moves to it and the earlier note is
  // cleared.
  EXPECT_EQ(std::string(m->settings.Memcard1Path), (dir / "fresh.mcd").string());
  EXPECT_EQ(fs::file_size(dir / "fresh.mcd"), kMemcardBytes);
  EXPECT_STREQ(memcard_slot_note(0), "");
  fs::remove_all(dir);
}

}  // namespace
