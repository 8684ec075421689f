// The pack worker: the dump write protocol, its failures and its stop, and the decode map's limits.
// It runs real threads; the tests also run under the thread sanitizer.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "testing/full_disk.h"
#include "testing/temp_dir.h"
#include "testing/test_time.h"
#include "textures/texture_image.h"
#include "textures/texture_preload.h"
#include "textures/tests/texture_fixtures.h"
#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

// Holds the worker inside its first dump job until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  // Both flags are guarded by the mutex: entered is set by the worker once it reaches the hook,
  // open by the test to let it go on. One condition variable serves both directions.
  bool entered = false, open = false;
};
// The hook receives only the pack, so it finds the running test's gate through this pointer.
Gate* g_gate = nullptr;

// Runs on the worker thread. The wait gives up the gate's mutex, so the test can read entered and
// set open meanwhile. Nothing closes the gate again, so later dumps of the same test pass straight
// through.
void hold(XxhTexturePack*) {
  std::unique_lock<std::mutex> lock(g_gate->mutex);
  g_gate->entered = true;
  g_gate->cv.notify_all();
  g_gate->cv.wait(lock, [] { return g_gate->open; });
}

struct XxhWorkerTest : ::testing::Test {
  TvTempDir dir{"tv_xxh_worker"};
  XxhTexturePack* pack = nullptr;
  Gate gate;

  XxhWorkerTest() {
    char err[256] = {};
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(xxh_texture_pack_create(dir.str().c_str(), &pack, err, sizeof err), 1) << err;
    g_gate = &gate;
  }
  // The gate is opened before the pack is destroyed, since a worker still waiting in the hook
  // could not finish its job. This also covers a test that left early on a failed ASSERT. Both
  // hooks outlive the fixture, so they are cleared for the next test.
  ~XxhWorkerTest() override {
    release();
    xxh_texture_pack_destroy(pack);
    g_xxh_texture_dump_hook = nullptr;
    psx::atomic_file_set_link_hook(nullptr);
  }
  // Puts a job straight into the pack's queue, starting the worker if need be. The pack's mutex is
  // held throughout, so a thread that takes it sees the byte count and the queue change together.
  void queue(const fs::path& path, uint8_t shade = 0) {
    auto image = std::make_shared<XxhTextureImage>();
    image->width = image->height = 2;
    // 2 x 2 pixels of 4 bytes make 16, and every byte, alpha included, takes the shade, so one
    // decoded byte tells which job was written.
    image->pixels.assign(16, shade);
    std::lock_guard<std::mutex> lock(pack->mutex);
    ASSERT_TRUE(xxh_texture_worker_start(pack));
    pack->queued_dump_bytes += image->pixels.size();
    pack->dump_queue.push_back({path, image});
    pack->wake.notify_one();
  }
  // The hook has to be in place before the job is queued, or the worker could write the file
  // without stopping. On return the worker is inside the hook, so whatever is queued next stays
  // queued until release().
  void hold_worker() {
    g_xxh_texture_dump_hook = hold;
    queue(dir.path() / "dumps" / "held.png");
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.cv.wait(lock, [&] { return gate.entered; });
  }
  // May be called twice, by the test and again by the destructor, because open simply stays true.
  void release() {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
    gate.cv.notify_all();
  }
  // Returns 1 when the dumps went through and -1 when one failed. The text is handed over in both
  // cases, and is empty if the call wrote none, since the buffer starts zeroed.
  int flush(std::string* text = nullptr) {
    char buffer[256] = {};
    const int r = xxh_texture_pack_flush_dumps(pack, buffer, sizeof buffer);
    if (text) *text = buffer;
    return r;
  }
  // The entries name files that do not exist, which is enough for tests of queueing. They are
  // added without the pack's mutex, so this has to run before the worker is started.
  void add_entries(size_t count) {
    for (size_t i = 0; i < count; ++i)
      pack->entries.push_back({XxhTextureKey{}, (dir.path() / ("missing" + std::to_string(i) + ".png")).string(), false});
  }
  // Sorted, because directory iteration has no defined order and the tests compare whole lists.
  std::vector<std::string> files(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(XxhWorkerTest, TwoJobsForOneNameLeaveOneCompleteFile) {
  const fs::path target = dir.path() / "dumps" / "sub" / "a.png";
  queue(target, 10);
  // The second job differs only in its shade, so the first decoded byte, 10 or 200, shows which of
  // the two the file holds.
  queue(target, 200);
  std::string text;
  ASSERT_EQ(flush(&text), 1) << text;
  EXPECT_EQ(files(target.parent_path()), std::vector<std::string>{"a.png"});  // no ".partial-" left
  // Group and others get no access at all, whatever the umask of the test run.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(target, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DecodedTextureImage image;
  std::string error;
  ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 1 << 20, &image, &error)) << error;
  EXPECT_EQ(image.rgba[0], 10);  // the first job's pixels, never overwritten
}

TEST_F(XxhWorkerTest, UncreatableFolderIsReportedAndTheNextJobRuns) {
  // A regular file stands where a folder is needed, so creating file/x below it must fail.
  fixture_write((dir.path() / "file").string(), {1});
  queue(dir.path() / "file" / "x" / "a.png");
  std::string text;
  EXPECT_EQ(flush(&text), -1);
  EXPECT_EQ(text.rfind("cannot create texture dump directory: ", 0), 0u) << text;
  // Longer than the prefix alone, so a reason must follow it.
  EXPECT_GT(text.size(), std::string("cannot create texture dump directory: ").size());
  queue(dir.path() / "dumps" / "b.png");
  EXPECT_EQ(flush(&text), 1) << text;  // reported once, then cleared
  EXPECT_TRUE(fs::exists(dir.path() / "dumps" / "b.png"));
}

TEST_F(XxhWorkerTest, RefusedHardLinksPublishByExclusiveRename) {
  // The comma sets errno first and then yields -1, as a failing link call would. EPERM is what a
  // file system without hard links answers.
  psx::atomic_file_set_link_hook([](const char*, const char*) { return errno = EPERM, -1; });
  queue(dir.path() / "dumps" / "a.png");
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(files(dir.path() / "dumps"), std::vector<std::string>{"a.png"});
  // A file that appears under the name at the last moment is kept as it is.
  psx::atomic_file_set_link_hook([](const char*, const char* to) {
    // The hook creates the target itself before refusing, which puts the rival file exactly
    // between the worker's attempt to link and its fallback.
    fixture_write(to, {42});
    return errno = EOPNOTSUPP, -1;
  });
  queue(dir.path() / "dumps" / "b.png");
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(files(dir.path() / "dumps"), (std::vector<std::string>{"a.png", "b.png"}));
  // One byte is the rival's file; a PNG signature alone takes eight. The flush above still
  // returned 1, so losing the name to an existing file counts as success.
  EXPECT_EQ(fs::file_size(dir.path() / "dumps" / "b.png"), 1u);
  // Any other refusal is an error, and the temporary file goes.
  psx::atomic_file_set_link_hook([](const char*, const char*) { return errno = EIO, -1; });
  queue(dir.path() / "dumps" / "c.png");
  std::string text;
  EXPECT_EQ(flush(&text), -1);
  EXPECT_EQ(text, "cannot publish texture dump PNG");
  EXPECT_EQ(files(dir.path() / "dumps"), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST_F(XxhWorkerTest, ReadOnlyFolderCannotTakeTheTemporaryFile) {
  fs::create_directories(dir.path() / "dumps");
  fs::permissions(dir.path() / "dumps", fs::perms::owner_read | fs::perms::owner_exec);
  // The probe can be opened where the mode bits do not bind the user, as for root, and then the
  // failure cannot be provoked.
  if (std::ofstream(dir.path() / "dumps" / "probe")) GTEST_SKIP() << "permissions are not enforced here";
  queue(dir.path() / "dumps" / "a.png");
  std::string text;
  EXPECT_EQ(flush(&text), -1);
  EXPECT_EQ(text, "cannot create temporary texture dump PNG");
  fs::permissions(dir.path() / "dumps", fs::perms::owner_all);
}

// On a full disk a dump fails and is reported, the dumps already written stay whole and nothing is left
// beside them; once there is room the same dump is written.
TEST_F(XxhWorkerTest, AFullDiskKeepsTheDumpsWrittenBefore) {
  // The small disk holds 256 KiB. The lambda returns the failure as text, empty for success,
  // because ASSERT cannot be used in a function that returns a value.
  const TvFullDiskResult r = tv_on_small_disk(256 << 10, [this](const fs::path& folder) -> std::string {
    const fs::path dumps = folder / "dumps";
    queue(dumps / "a.png", 10);
    if (flush() != 1) return "the first dump failed";
    const std::vector<std::string> before = files(dumps);
    std::ifstream first(dumps / "a.png", std::ios::binary);
    const std::string a((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    tv_fill_disk(folder);
    queue(dumps / "b.png", 20);
    std::string text;
    if (flush(&text) != -1 || text.empty()) return "a dump on a full disk was not reported: " + text;
    // Comparing the listing from before covers both a partial b.png and a temporary file left
    // behind.
    if (files(dumps) != before) return "the dump folder changed";
    std::ifstream again(dumps / "a.png", std::ios::binary);
    if (std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) != a)
      return "the earlier dump changed";
    tv_free_disk(folder);
    queue(dumps / "b.png", 20);
    if (flush(&text) != 1) return "no dump once there is room: " + text;
    return fs::exists(dumps / "b.png") ? "" : "the dump is missing";
  });
  if (r.skipped) GTEST_SKIP() << "no right to mount a tmpfs here";
  EXPECT_EQ(r.failure, "");
}

TEST_F(XxhWorkerTest, StopWritesQueuedDumpsAndDropsQueuedDecodes) {
  add_entries(1);
  hold_worker();
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 1), 0);
  // The worker is still inside held.png, so one decode and one dump are both waiting when stop is
  // set.
  queue(dir.path() / "dumps" / "late.png");
  {
    // Setting stop under the mutex keeps the worker from missing it between testing its condition
    // and going to sleep.
    std::lock_guard<std::mutex> lock(pack->mutex);
    pack->stop = true;
  }
  pack->wake.notify_all();
  release();
  // Joined directly and not through the destructor, so the files and the decode map can be
  // examined, without a lock, after the worker has ended.
  pack->thread.join();
  EXPECT_EQ(files(dir.path() / "dumps"), (std::vector<std::string>{"held.png", "late.png"}));
  EXPECT_EQ(pack->decodes.at(1).state, 0);  // still queued
}

// A preload takes over an image an on-demand decode has queued: it holds every image whatever that
// decode's progress, and the decode, finding its entry filled, leaves it as the preload made it.
TEST_F(XxhWorkerTest, PreloadTakesOverAQueuedDecode) {
  for (int i = 0; i < 2; ++i) {
    const fs::path png = dir.path() / ("p" + std::to_string(i) + ".png");
    fixture_write(png.string(), fixture_png(4, 4));
    pack->entries.push_back({XxhTextureKey{}, png.string(), false});
  }
  hold_worker();
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 1), 0);
  TexturePreloadStats st;
  // The worker is held all this time, so the preload has to succeed on its own threads. Two 4 x 4
  // images take 64 bytes each, far below the cap.
  EXPECT_EQ(xxh_texture_pack_preload(pack, 1 << 20, 2, &st), 1);
  EXPECT_EQ(st.total, 2);
  EXPECT_EQ(st.loaded, 2);
  release();
  // The queued decode must have had its turn before the checks below, or they would pass without
  // testing it.
  ASSERT_TRUE(tv_wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(pack->mutex);
        return pack->decode_queue.empty() && !pack->worker_busy;
      },
      60));
  std::lock_guard<std::mutex> lock(pack->mutex);
  EXPECT_TRUE(pack->decodes.at(1).preloaded);
  EXPECT_EQ(pack->decodes.at(1).state, 2);  // ready
  EXPECT_EQ(pack->decoded_bytes, 0u) << "the on-demand decode added nothing to its budget";
}

TEST_F(XxhWorkerTest, DecodeRequestsRespectQueueAndEntryLimits) {
  add_entries(600);
  // Entry numbers start at 1, so 0 and 601 lie just outside the 600 entries.
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 0), -1);
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 601), -1);
  hold_worker();  // dumps go first, so the decodes wait
  for (uint64_t n = 1; n <= 32; ++n) ASSERT_EQ(xxh_texture_pack_request_decode(pack, n), 0);
  // The queue is full at 32, yet the answer is 0 as for a pending decode, so a caller just asks
  // again later.
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 33), 0);
  {
    std::lock_guard<std::mutex> lock(pack->mutex);
    EXPECT_EQ(pack->decode_queue.size(), 32u);
    EXPECT_EQ(pack->decodes.count(33), 0u);  // not remembered
    // Fill the map to 512 entries that may go; the least recently used one makes room.
    pack->decodes.clear();
    pack->decode_queue.clear();
    auto image = std::make_shared<XxhTextureImage>();
    image->pixels.resize(64);
    for (uint64_t n = 1; n <= 512; ++n)
      pack->decodes[n] = XxhDecode{n == 7 ? 3 : 2, "", n == 7 ? nullptr : image, 1000 + n, false};
    // Entry 7 becomes the oldest at 5 and entry 9 the next at 6, ahead of entry 1 at 1001.
    pack->decodes[7].last_use = 5;
    pack->decodes[9].last_use = 6;
    pack->decoded_bytes = 511 * 64;
    // Later than every last use above, so a refreshed entry becomes the newest.
    pack->use_clock = 2000;
  }
  // The map is full, so 520 pushes out entry 7. The request for 9 then lifts it from 6 to above
  // 2000, which leaves entry 1 as the oldest when 521 needs room.
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 520), 0);
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 9), 1);  // ready; refreshed
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 521), 0);
  std::lock_guard<std::mutex> lock(pack->mutex);
  EXPECT_EQ(pack->decodes.count(7), 0u);  // failed, oldest
  EXPECT_EQ(pack->decodes.count(9), 1u);  // refreshed by its request
  EXPECT_EQ(pack->decodes.count(1), 0u);  // next oldest
  // Entry 7 held no bytes, so only the 64 of entry 1 are taken off: 511 - 1 = 510 images.
  EXPECT_EQ(pack->decoded_bytes, 510u * 64);
}

TEST_F(XxhWorkerTest, ZeroBudgetRefusesNewDecodesWithoutAThread) {
  add_entries(1);
  xxh_texture_pack_set_decode_budget(pack, 0);
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 1), -1);
  // The refusal comes before the worker is started, so there is no thread to join.
  EXPECT_FALSE(pack->thread.joinable());
}

TEST_F(XxhWorkerTest, DecodedImageIsHandedOutAndOutlivesEviction) {
  const std::string path = (dir.path() / "img.png").string();
  fixture_write(path, fixture_png(8, 4));
  pack->entries.push_back({XxhTextureKey{}, path, false});
  pack->entries.push_back({XxhTextureKey{}, (dir.path() / "broken.png").string(), false});
  // Three bytes match no image signature, so this decode ends in failure.
  fixture_write(pack->entries[1].path, {1, 2, 3});
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 1), 0);
  EXPECT_EQ(xxh_texture_pack_request_decode(pack, 2), 0);
  int ready = 0, failed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // a loaded machine's worker
  // Requests never wait, so the test polls: entry 1 answers 1 once ready, entry 2 answers -1 once
  // its decode has failed.
  while ((ready == 0 || failed == 0) && std::chrono::steady_clock::now() < until) {
    ready = xxh_texture_pack_request_decode(pack, 1);
    failed = xxh_texture_pack_request_decode(pack, 2) == -1;
    if (ready == 0 || failed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ready, 1);
  ASSERT_EQ(failed, 1);
  XxhTexturePixels pixels{};
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(pack, 2, &pixels), -1);
  ASSERT_EQ(xxh_texture_pack_acquire_decoded(pack, 1, &pixels), 1);
  EXPECT_EQ(pixels.width, 8);
  // Bytes per row: 8 pixels of 4 bytes.
  EXPECT_EQ(pixels.stride, 32);
  xxh_texture_pack_set_decode_budget(pack, 0);  // evicts it
  XxhTexturePixels again{};
  // An evicted image answers 0, as one not decoded yet, and not -1 as the failed entry did.
  EXPECT_EQ(xxh_texture_pack_acquire_decoded(pack, 1, &again), 0);
  EXPECT_EQ(pixels.pixels[3], 255);  // still held by the caller
  xxh_texture_pixels_release(&pixels);
  EXPECT_EQ(pixels.handle, nullptr);
}

}  // namespace
