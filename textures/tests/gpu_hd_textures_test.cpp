// The texture-pack session over a real folder, with the renderer and the packs' tracking recorded.
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "textures/gpu_hd_textures.h"
#include "textures/gpu_hd_textures_internal.h"
#include "textures/tests/fakes/hd_session_fakes.h"

namespace fs = std::filesystem;

namespace {

// Runs the real session while the renderer and both packs are fakes that log each call in
// g_hd_fakes. A test sets the fakes' results, starts a session, triggers an event and compares the
// log, which checks the order of the calls as well. The fakes refuse the hash-named pack unless
// hd_create_ok is set, so by default only the XXH3-named one is in use.
class HdSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old session ends before the fakes are replaced, so the calls of its shutdown don't land
    // in the new log.
    gpu_hd_textures_shutdown();
    g_hd_fakes = HdSessionFakes{};
    vram_.assign(1024 * 512, 0);
    gpu_hd_textures_bind_vram(vram_.data());
  }
  void TearDown() override {
    // The session ends while vram_ still exists, and unbinding leaves the module no pointer to it.
    gpu_hd_textures_shutdown();
    gpu_hd_textures_bind_vram(nullptr);
  }
  // A live session on the scratch folder; the call log starts empty afterwards.
  void start(int replacements = 1, int dump = 0) {
    // Used on a live session, this configures over it and does not shut it down first.
    char err[512];
    ASSERT_EQ(gpu_hd_textures_configure(dir_.str().c_str(), replacements, dump, err, sizeof err), 1) << err;
    g_hd_fakes.calls.clear();
  }
  // Reading the diagnostics adds a sync to the call log, so this doesn't belong between clearing
  // the log and comparing it.
  std::string diag_root() {
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    return d.root;
  }
  TvTempDir dir_{"tv_hd_session"};
  std::vector<uint16_t> vram_;
};

TEST_F(HdSession, ConfigureFailuresKeepTheOldSessionAndGeneration) {
  TvTempDir other("tv_hd_other");
  // A plain file, so that no folder can be created at or below its path.
  const std::string blocked = other.file("plain-file");
  std::ofstream(blocked) << "x";
  // The folder is empty, yet its name alone makes the session insist on a hash-named pack and pass
  // on that pack's error.
  const std::string hashed = other.file("game-texture-replacements");
  fs::create_directories(hashed);
  struct Case {
    const char* name;
    std::string root;
    int replacements;
    void (*arrange)();
    std::string error;  // empty: any message
    // root "reload": the live session is reloaded
  } cases[] = {
      {"empty folder, a switch on", "", 1, [] {}, "Select an external texture-pack directory."},
      {"hash-named pack required", hashed, 1, [] { g_hd_fakes.hd_create_error = "bad Hashes.ini"; },
       "bad Hashes.ini"},
      {"folder not creatable", blocked + "/pack", 1, [] {}, ""},
      {"root is a file", blocked, 1, [] {}, ""},  // its folders cannot be made
      {"old dumps not flushed", other.str(), 1,
       [] { g_hd_fakes.flush_result = -1, g_hd_fakes.flush_message = "disk full"; }, "disk full"},
      {"tracking not carried", "reload", 1, [] { g_hd_fakes.xxh_copy_tracking_ok = 0; },
       "Could not preserve texture-upload tracking during reload."},
      {"hash-named tracking not saved", "reload", 1,
       [] { g_hd_fakes.hd_create_ok = true, g_hd_fakes.hd_state_save_ok = 0; },
       "Could not save hash-named texture-upload tracking during reload."},
      {"hash-named tracking not restored", "reload", 1,
       [] { g_hd_fakes.hd_create_ok = true, g_hd_fakes.hd_state_load_ok = 0; },
       "Could not restore hash-named texture-upload tracking during reload."},
  };
  // Each case arranges its failure before start(), which must still succeed: the settings bite
  // only when a live session is replaced or reloaded, or when the folder calls for the hash-named
  // pack.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu_hd_textures_shutdown();
    g_hd_fakes = HdSessionFakes{};
    c.arrange();
    start();
    // Read after start(), which advances it itself.
    const uint64_t generation = g_hd_generation;
    char err[512] = "stale";
    const bool reload = c.root == "reload";
    const int ok = reload ? gpu_hd_textures_reload(err, sizeof err)
                          : gpu_hd_textures_configure(c.root.c_str(), c.replacements, 0, err, sizeof err);
    EXPECT_EQ(ok, 0);
    if (!c.error.empty()) {
      EXPECT_STREQ(err, c.error.c_str());
    } else {
      EXPECT_NE(err[0], 0);
    }
    // A failed attempt leaves the generation alone, so images cached under it still match, and the
    // old session stays in place with its root.
    EXPECT_EQ(g_hd_generation, generation);
    EXPECT_EQ(diag_root(), dir_.str());
  }
}

TEST_F(HdSession, SuccessAndShutdownAdvanceTheGeneration) {
  // The running expected value: each step below must advance the generation by exactly one, even
  // where there is no session to end.
  uint64_t g = g_hd_generation;
  gpu_hd_textures_shutdown();  // no session
  EXPECT_EQ(g_hd_generation, ++g);
  char err[512];
  // A null root is accepted as long as both switches are off; with a switch on, an empty root is
  // an error.
  EXPECT_EQ(gpu_hd_textures_configure(nullptr, 0, 0, err, sizeof err), 1);  // ends nothing, still advances
  EXPECT_EQ(g_hd_generation, ++g);
  start();
  EXPECT_EQ(g_hd_generation, ++g);
  EXPECT_TRUE(gpu_hd_textures_active());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "replacements"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "dumps"));
  gpu_hd_textures_shutdown();
  EXPECT_EQ(g_hd_generation, ++g);
  EXPECT_FALSE(gpu_hd_textures_active());
  // start() cleared the log, so these are the calls of the shutdown alone: the mode is switched
  // off before the cache is cleared.
  EXPECT_EQ(g_hd_fakes.joined(), "mode 0;clear_cache;");
  EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
  EXPECT_STREQ(err, "No texture-pack session is active.");
}

TEST_F(HdSession, AReplacementsFolderInAnyCaseIsScannedItselfAndItsParentGetsDumps) {
  const fs::path folder = dir_.path() / "Replacements";
  fs::create_directories(folder);
  char err[512];
  // The chosen folder is itself the replacements folder, so dumps goes beside it, into the parent.
  ASSERT_EQ(gpu_hd_textures_configure(folder.c_str(), 1, 0, err, sizeof err), 1) << err;
  EXPECT_TRUE(fs::is_directory(dir_.path() / "dumps"));
  EXPECT_FALSE(fs::exists(dir_.path() / "replacements")) << "no second replacements folder beside it";
  EXPECT_FALSE(fs::exists(folder / "replacements"));
  EXPECT_FALSE(fs::exists(folder / "dumps"));
}

TEST_F(HdSession, ReloadCarriesTrackingOnlyForTheSameFolderWithASwitchOn) {
  g_hd_fakes.hd_create_ok = true;
  g_hd_fakes.hd_textures = {7};
  start();
  // The fake CRC is the first word of the upload, so 7 makes this a known texture, which is what
  // gets it staged.
  vram_[0] = 7;
  gpu_hd_textures_track_upload(0, 0, 4, 4);
  char err[512];
  g_hd_fakes.calls.clear();
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  EXPECT_TRUE(g_hd_fakes.called("xxh_copy_tracking"));
  // The fake's saved state starts with TRK1, so the log shows that the state saved from the old
  // pack reached the new one.
  EXPECT_TRUE(g_hd_fakes.called("hd_state_load TRK1"));
  ASSERT_EQ(g_hd_session->staged_uploads.size(), 1u);
  TvTempDir other("tv_hd_other");
  g_hd_fakes.calls.clear();
  // Another folder means other textures: neither the tracking nor the staged uploads are taken
  // over.
  ASSERT_EQ(gpu_hd_textures_configure(other.str().c_str(), 1, 0, err, sizeof err), 1) << err;
  EXPECT_FALSE(g_hd_fakes.called("xxh_copy_tracking"));
  EXPECT_TRUE(g_hd_session->staged_uploads.empty());
}

TEST_F(HdSession, DumpSwitchSyncsFirstAndResetsTrackingOnlyWhenIdle) {
  start(0, 0);
  gpu_hd_textures_set_dump_enabled(1);
  // With both switches off nothing was using the tracking, so switching on starts from an empty
  // cache and empty tracking. The render thread is synced before anything changes.
  EXPECT_EQ(g_hd_fakes.joined(), "sync hd_set_dump;clear_cache;xxh_reset;xxh_reset_dump;mode 1;");
  g_hd_fakes.calls.clear();
  gpu_hd_textures_set_dump_enabled(1);  // no change
  EXPECT_TRUE(g_hd_fakes.calls.empty());
  // With replacements on, the tracking is in use by draws. Dropping it would lose the match of
  // every texture already uploaded.
  start(1, 0);
  g_hd_fakes.calls.clear();
  gpu_hd_textures_set_dump_enabled(1);
  EXPECT_EQ(g_hd_fakes.joined(), "sync hd_set_dump;xxh_reset_dump;mode 1;");  // tracking kept, dump errors cleared
  // A failing flush leaves dumping on and shows the writer's text.
  g_hd_fakes.flush_result = -1, g_hd_fakes.flush_message = "dumps folder is read-only";
  // Switching off flushes the pending dumps first, and a failed flush refuses the switch.
  gpu_hd_textures_set_dump_enabled(0);
  EXPECT_TRUE(gpu_hd_textures_dump_enabled());
  GpuHdTextureDiag a, b;
  gpu_hd_textures_get_diag(&a);
  EXPECT_STREQ(a.diagnostic, "dumps folder is read-only");
  // The two answers differ on purpose: the switch is still on, while the diagnostics report
  // whether dumps are really being written.
  EXPECT_EQ(a.dump, 0);  // the writer failed
  gpu_hd_textures_get_diag(&b);
  // The diagnostics hand out pointers to texts the session stores. Repeating the same text must
  // reuse the stored copy, or each query would add another.
  EXPECT_EQ(a.diagnostic, b.diagnostic);  // same text, same pointer
  EXPECT_EQ(g_hd_session->diagnostics.size(), 1u);
  // Put back so that the shutdown in TearDown() meets a working writer.
  g_hd_fakes.flush_result = 1;
}

// Every primitive asks gpu_hd_textures_active() in line, from a flag: every way the session or its
// switches change must leave the flag as the switches say.
TEST_F(HdSession, TheActiveFlagFollowsEveryChangeOfTheSwitches) {
  char err[512];
  struct Step {
    const char* what;
    std::function<void()> act;
    bool active;
  } steps[] = {
      {"a session with both switches off", [&] { start(0, 0); }, false},
      {"dumping switched on", [] { gpu_hd_textures_set_dump_enabled(1); }, true},
      {"dumping switched off", [] { gpu_hd_textures_set_dump_enabled(0); }, false},
      {"a session with replacements", [&] { start(1, 0); }, true},
      {"a failed configure keeps it", [&] { gpu_hd_textures_configure("", 1, 0, err, sizeof err); }, true},
      {"configured again with both off", [&] { start(0, 0); }, false},
      {"configured with dumping only", [&] { start(0, 1); }, true},
      {"a failed flush leaves dumping on",
       [] {
         // The flush fails for this one call only; the next step switches dumping off with a
         // working writer.
         g_hd_fakes.flush_result = -1, g_hd_fakes.flush_message = "dumps folder is read-only";
         gpu_hd_textures_set_dump_enabled(0);
         g_hd_fakes.flush_result = 1;
       },
       true},
      {"dumping switched off after all", [] { gpu_hd_textures_set_dump_enabled(0); }, false},
      {"reloaded with both off", [&] { ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err; }, false},
      {"replacements, then the session ended by an empty root",
       [&] {
         start(1, 0);
         // Ending the session through configure must clear the flag just as the shutdown in the
         // last step does.
         ASSERT_EQ(gpu_hd_textures_configure(nullptr, 0, 0, err, sizeof err), 1);
       },
       false},
      {"replacements, then shut down",
       [&] {
         start(1, 0);
         gpu_hd_textures_shutdown();
       },
       false},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(gpu_hd_textures_active() != 0, step.active) << step.what;
  }
}

TEST_F(HdSession, DiagWithoutASessionHasEmptyTextsAndNoSync) {
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  // Without a session the texts are empty strings and not null, so a caller can print them
  // unchecked.
  EXPECT_STREQ(d.root, "");
  EXPECT_STREQ(d.diagnostic, "");
  start(1, 1);
  gpu_hd_textures_get_diag(&d);
  // The sync comes first, before the diagnostics read state shared with the render thread.
  EXPECT_EQ(g_hd_fakes.calls.front(), "sync hd_diag");
  EXPECT_EQ(d.format, 2);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.dump, 1);
}

TEST_F(HdSession, DrawDescription) {
  struct Case {
    const char* name;
    uint16_t page;
    int range[4];
    uint32_t window;
    bool vram;
    bool described;
    int u_min, u_max;
  } cases[] = {
      {"window mask 1 clears bit 3", 0x100, {250, 0, 255, 3}, 1, true, true, 242, 247},
      {"offset 1 keeps the range", 0x100, {250, 0, 255, 3}, 1 | 1 << 10, true, true, 250, 255},
      {"no window", 0x100, {3, 0, 9, 3}, 0, true, true, 3, 9},
      {"depth 3", 0x180, {0, 0, 3, 3}, 0, true, false, 0, 0},
      {"reversed", 0x100, {9, 0, 3, 3}, 0, true, false, 0, 0},
      {"above 255", 0x100, {0, 0, 256, 3}, 0, true, false, 0, 0},
      {"no VRAM", 0x100, {0, 0, 3, 3}, 0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Describing a draw needs bound VRAM but no session, so none is started here.
    gpu_hd_textures_bind_vram(c.vram ? vram_.data() : nullptr);
    HdTextureDrawQuery q;
    // 0x13 adds page column 3 (3 * 64 = 192) and bit 4, which selects the lower half of VRAM at
    // row 256. The depth bits of the case stay as they are.
    ASSERT_EQ(hd_textures_describe_draw(c.page | 0x13, 5, 6, c.range, c.window, &q), c.described);
    if (!c.described) continue;
    EXPECT_EQ(q.u_min, c.u_min);
    EXPECT_EQ(q.u_max, c.u_max);
    EXPECT_EQ(q.page_x, 3 * 64);
    EXPECT_EQ(q.page_y, 256);
    EXPECT_EQ(q.depth, (c.page >> 7) & 3);
    EXPECT_EQ(q.vram_words, 524288u);
  }
}

TEST_F(HdSession, VramEventsReachBothPacksOrResetTracking) {
  // With the hash-named pack accepted as well, the log shows both packs and the order in which
  // they are told.
  g_hd_fakes.hd_create_ok = true;
  struct Case {
    const char* name;
    void (*event)();
    const char* calls;
  } cases[] = {
      {"full-VRAM upload resets, not passed on", [] { gpu_hd_textures_track_upload(0, 0, 1024, 512); },
       "clear_cache;hd_reset;xxh_reset;"},
      {"oversized invalidate resets", [] { gpu_hd_textures_invalidate(0, 0, 1025, 1); },
       "clear_cache;hd_reset;xxh_reset;"},
      {"empty invalidate does nothing", [] { gpu_hd_textures_begin_upload(0, 0, 0, 5); }, ""},
      {"coordinates wrap", [] { gpu_hd_textures_invalidate(1030, 515, 4, 2); },
       "hd_invalidate 6 3 4 2;xxh_invalidate 6 3 4 2;"},
      {"upload tracked by both", [] { gpu_hd_textures_track_upload(1030, 2, 4, 2); },
       "hd_track 6 2 4 2;xxh_track 6 2 4 2;"},
      {"copy of width 0 resets", [] { gpu_hd_textures_begin_copy(0, 0, 8, 8, 0, 4); },
       "clear_cache;hd_reset;xxh_reset;"},
      {"lone end_copy does nothing", [] { gpu_hd_textures_end_copy(); }, ""},
      {"copy of all VRAM is followed", [] { gpu_hd_textures_begin_copy(0, 0, 0, 0, 1024, 512); },
       "hd_invalidate 0 0 1024 512;xxh_begin_copy 0 0 0 0 1024 512;"},
      {"accepted copy then its end",
       [] {
         // The first end closes the copy, so the second one finds nothing open and makes no call.
         gpu_hd_textures_begin_copy(1, 2, 3, 4, 5, 6);
         gpu_hd_textures_end_copy();
         gpu_hd_textures_end_copy();
       },
       "hd_invalidate 3 4 5 6;xxh_begin_copy 1 2 3 4 5 6;xxh_end_copy;"},
      {"refused copy forgets the destination",
       [] {
         // When the pack refuses the copy, whatever it tracked at the destination is out of date
         // and is invalidated. No copy is open then, so the end makes no call.
         g_hd_fakes.xxh_begin_copy_result = 0;
         gpu_hd_textures_begin_copy(1, 2, 3, 4, 5, 6);
         gpu_hd_textures_end_copy();
       },
       "hd_invalidate 3 4 5 6;xxh_begin_copy 1 2 3 4 5 6;xxh_invalidate 3 4 5 6;"},
  };
  // One session serves all cases. The loop empties the log and restores the copy result, since a
  // case may have changed it.
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_hd_fakes.calls.clear();
    g_hd_fakes.xxh_begin_copy_result = 1;
    c.event();
    EXPECT_EQ(g_hd_fakes.joined(), c.calls);
  }
  // Without a session the events must be ignored and not reach the packs.
  gpu_hd_textures_shutdown();
  g_hd_fakes.calls.clear();
  gpu_hd_textures_track_upload(0, 0, 4, 4);
  gpu_hd_textures_invalidate(0, 0, 4, 4);
  EXPECT_TRUE(g_hd_fakes.calls.empty());
}

TEST_F(HdSession, StagedUploadsAreBoundedAndUnique) {
  g_hd_fakes.hd_create_ok = true;
  g_hd_fakes.hd_textures = {9};
  start();
  // 300 uploads in rows of 100, each starting with the known word 9, so every one is staged and
  // the limit of 256 drops the first 44.
  for (int i = 0; i < 300; ++i) {
    const int x = (i % 100) * 8, y = (i / 100) * 8;
    vram_[y * 1024 + x] = 9;
    gpu_hd_textures_track_upload(x, y, 8, 8);
  }
  // This is number 200 of the loop. A second record for it would push out another one, and the
  // front would no longer be number 44.
  gpu_hd_textures_track_upload(0, 16, 8, 8);  // already staged
  ASSERT_EQ(g_hd_session->staged_uploads.size(), 256u);
  EXPECT_EQ(g_hd_session->staged_uploads.front().x, 44 * 8);
  // The first word is now 8, which the pack doesn't know.
  vram_[0] = 8;
  gpu_hd_textures_track_upload(0, 0, 8, 8);  // not a known texture: tracked, not staged
  EXPECT_EQ(g_hd_session->staged_uploads.size(), 256u);
  vram_[1024] = 9;
  // 1024 * 511 = 523,264 texels leave room for 1,024 more, which is 16 records of 8 x 8. With the
  // new one that makes 17.
  gpu_hd_textures_track_upload(0, 1, 1024, 511);  // pushes out the oldest until 524288 texels remain
  ASSERT_EQ(g_hd_session->staged_uploads.size(), 17u);
  // Restage rebuilds hash-named tracking from the records whose pixels still match.
  g_hd_fakes.calls.clear();
  gpu_hd_textures_restage();
  const std::string calls = g_hd_fakes.joined();
  EXPECT_EQ(calls.rfind("clear_cache;hd_reset;xxh_reset;hd_track ", 0), 0u) << calls;
  // Three resets, then one hd_track for each staged record, oldest first. The XXH3-named tracking
  // is emptied and not rebuilt here.
  EXPECT_EQ(g_hd_fakes.calls.size(), 3u + 17u);
  EXPECT_EQ(g_hd_fakes.calls.back(), "hd_track 0 1 1024 511");
}

TEST_F(HdSession, ResidencyBlobIsBoundToPackAndVram) {
  g_hd_fakes.hd_create_ok = true;
  start();
  void* blob = nullptr;
  size_t len = 0;
  ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &len), 1);
  ASSERT_EQ(len, 20u);
  EXPECT_EQ(std::string(static_cast<char*>(blob), 4), "PHDR");
  EXPECT_EQ(gpu_hd_textures_residency_load(blob, len), 1);
  EXPECT_EQ(gpu_hd_textures_residency_load(blob, 15), 0);
  // The identity and VRAM are changed one at a time, so each refusal has a single cause.
  g_hd_fakes.hd_identity = 0x9999;  // another pack
  EXPECT_EQ(gpu_hd_textures_residency_load(blob, len), 0);
  g_hd_fakes.hd_identity = 0x1234;
  vram_[0] = 1;  // VRAM changed (the fake CRC is the first word)
  EXPECT_EQ(gpu_hd_textures_residency_load(blob, len), 0);
  std::free(blob);
  g_hd_fakes.hd_create_ok = false;
  start();
  EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &len), 0);
  // blob still held the freed pointer before this call, so the null comes from the failed save
  // itself.
  EXPECT_EQ(blob, nullptr);
}

TEST_F(HdSession, ObservedDrawsGoToTheDumpWriterUntilItFails) {
  // Dumping alone is on, so an observed draw goes to the dump writer.
  start(0, 1);
  const int range[4] = {0, 0, 15, 15};
  gpu_hd_textures_observe_draw(0x100, 0, 480, range, 0, 1);
  EXPECT_EQ(g_hd_fakes.joined(), "dump_draw 0-15 0-15 1;");
  gpu_hd_textures_suppress_dumps(1);
  // While dumps are suppressed, a draw must not reach the writer at all.
  g_hd_fakes.calls.clear();
  gpu_hd_textures_observe_draw(0x100, 0, 480, range, 0, 0);
  EXPECT_TRUE(g_hd_fakes.calls.empty());
  gpu_hd_textures_suppress_dumps(0);
  g_hd_fakes.xxh_dump_result = -1;
  gpu_hd_textures_observe_draw(0x100, 0, 480, range, 0, 0);
  // The draw before this one made the writer fail. This one must not call it again, which leaves a
  // single call in the log.
  gpu_hd_textures_observe_draw(0x100, 0, 480, range, 0, 0);
  EXPECT_EQ(g_hd_fakes.calls.size(), 1u);  // paused after the failure
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_STREQ(d.diagnostic, "dump writer failed");
  // Four draws were observed but three are counted, so this counter is not the number of observe
  // calls.
  EXPECT_EQ(d.draw_queries, 3u);
}

TEST_F(HdSession, ReleasingTwiceIsHarmless) {
  GpuHdTextureImage image{};
  // The image owns this heap object, and the release frees it. Clearing the pointer is what makes
  // a second release harmless.
  image.owner = new AcquiredImage{};
  image.key = 5;
  gpu_hd_textures_release_image(&image);
  EXPECT_EQ(image.owner, nullptr);
  EXPECT_EQ(image.key, 0u);
  gpu_hd_textures_release_image(&image);
  gpu_hd_textures_release_image(nullptr);
}

}  // namespace
