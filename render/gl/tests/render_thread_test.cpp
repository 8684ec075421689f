// The command ring without GL: record layout and fillers, publish batching, the frames-ahead limit,
// the context hand-over, the acquire history, and a stress run of random records against a checksum
// executor with acquire/release and start/stop storms (meant for the tsan preset as well).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/gl/render_thread.h"
#include "render/gl/tests/ring_test_support.h"

namespace {

// Writes records from the test thread and checks what the render thread made of them. put opens,
// fills and commits one record; the executor log_exec leaves an entry in g_seen for it, and ctx_cb
// keeps track in g_ctx of which thread owns the context. The cases look at g_seen only after a
// drain, an acquire or a stop, when the render thread has nothing left to run. The stress case
// brings its own executor, which recomputes each payload from the header instead of logging it.
// Records are written only between rt_start and rt_stop, and not while the test thread holds the
// context.
RtConfig log_config(int frames = 4) { return RtConfig{kRtMinRingBytes, frames, log_exec, ctx_cb, nullptr, nullptr}; }

void put(uint16_t kind, uint32_t bytes, uint16_t flags = 0) {
  void* p = rt_cmd_begin(kind, flags, bytes);
  // A fatal assertion leaves only this function, so the calling test goes on after a refused
  // record; the return keeps memset away from the null pointer.
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x5a, bytes);
  rt_cmd_commit();
}

// The log, the gate and the context record are globals shared by all cases, so each one starts
// from a known state and ends with the ring stopped.
class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_base = nullptr;
    g_gate = 1;
    g_ctx.faults = 0;
    g_ctx.calls = 0;
    g_ctx.owner = std::this_thread::get_id();  // the test thread holds the context before a start
  }
  void TearDown() override {
    // The gate is opened before the stop, since a case that failed early may have left it closed
    // with the render thread still waiting behind it.
    g_gate = 1;
    rt_stop();
    EXPECT_EQ(g_ctx.faults.load(), 0);
  }
};

// Every refusal must return 0 before the context callback is used, which the call count of 0
// shows.
TEST_F(RingTest, StartRefusesBadConfigurationsAndAcceptsARestart) {
  RtConfig good = log_config();
  const struct {
    const char* what;
    RtConfig cfg;
  } bad[] = {
      {"no executor", {kRtMinRingBytes, 1, nullptr, ctx_cb, nullptr, nullptr}},
      {"no context callback", {kRtMinRingBytes, 1, log_exec, nullptr, nullptr, nullptr}},
      {"below 1 MiB", {kRtMinRingBytes / 2, 1, log_exec, ctx_cb, nullptr, nullptr}},
      {"not a power of two", {kRtMinRingBytes * 3, 1, log_exec, ctx_cb, nullptr, nullptr}},
  };
  EXPECT_EQ(rt_start(nullptr), 0);
  for (const auto& b : bad) EXPECT_EQ(rt_start(&b.cfg), 0) << b.what;
  EXPECT_EQ(g_ctx.calls.load(), 0) << "a refusal leaves the context alone";
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(rt_start(&good), 1);
    EXPECT_EQ(rt_start(&good), 0) << "already running";
    put(3, 4);
    rt_frame_end();
    rt_stop();
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(g_ctx.owner.load(), std::this_thread::get_id()) << "the stopping thread has the context again";
  }
  // One record per round, with no drain before the stop: rt_stop itself has to run what was
  // committed.
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(rt_cmd_begin(3, 0, 4), nullptr) << "not running";
}

TEST_F(RingTest, RecordSizesHalfRingLimitAndFillers) {
  RtConfig cfg = log_config();
  ASSERT_EQ(rt_start(&cfg), 1);
  const uint32_t half = kRtMinRingBytes / 2;
  EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr) << "kind 0 is the ring's own";
  // A payload of half - 15 plus the 16-byte header is half + 1, which rounds up to half + 16. Only
  // this refusal is counted as oversize, not the one for kind 0.
  EXPECT_EQ(rt_cmd_begin(7, 0, half - 15), nullptr) << "one byte more rounds to 16 bytes past half";
  RtStats st;
  rt_get_stats(&st);
  EXPECT_EQ(st.oversize, 1u);

  put(1, 0);            // 16 bytes at 0
  put(2, 1);            // 32 bytes at 16
  ASSERT_NE(rt_cmd_begin(3, 0, 4), nullptr);
  // The refused begin must leave the open record 3 untouched; it is committed next and kind 4 does
  // not appear in the results.
  EXPECT_EQ(rt_cmd_begin(4, 0, 4), nullptr) << "only one record may be open";
  rt_cmd_commit();      // 32 bytes at 48
  put(5, half - 16);    // exactly half: at 80
  // The total is half - 80, and 80 + half + half - 80 is exactly the ring size.
  put(6, half - 96);     // ends exactly at the buffer end, so no filler: at 80 + half
  put(7, 0);            // wraps to 0 with nothing to skip
  put(8, half - 16);    // at 16; then one more that crosses the end and needs a filler
  // Record 8 ends at 16 + half, leaving half - 16 bytes, which is 16 too few for this one. It goes
  // to offset 0 behind a filler.
  put(9, half - 16);
  rt_drain();

  std::vector<Seen> seen = g_seen;
  ASSERT_EQ(seen.size(), 8u);
  const struct {
    uint16_t kind;
    uint32_t total;
    size_t offset;
  } want[] = {{1, 16, 0},        {2, 32, 16},           {3, 32, 48}, {5, half, 80},
              {6, half - 80, 80 + half}, {7, 16, 0}, {8, half, 16}, {9, half, 0}};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].kind, want[i].kind) << i;
    EXPECT_EQ(seen[i].total, want[i].total) << i;
    EXPECT_EQ(seen[i].offset, want[i].offset) << i;
    if (i) {
      // Strictly rising is enough here; the numbers need not be consecutive.
      EXPECT_GT(seen[i].sequence, seen[i - 1].sequence) << "fillers carry no sequence and run nothing";
    }
  }
  EXPECT_EQ(seen[1].payload_bytes, 1u) << "the asked length is kept, not the rounded one";
  rt_get_stats(&st);
  EXPECT_EQ(st.records, 8u);
  // The sum is over rounded totals with headers, so record 2 counts 32 bytes for its single
  // payload byte.
  EXPECT_EQ(st.bytes, 16u + 32 + 32 + half + (half - 80) + 16 + half + half) << "fillers are not counted";
}

TEST_F(RingTest, FillerCoversTheRestOfTheBuffer) {
  RtConfig cfg = log_config();
  ASSERT_EQ(rt_start(&cfg), 1);
  const uint32_t half = kRtMinRingBytes / 2;
  put(1, 0);
  put(2, half - 16);
  rt_drain();  // the next record crosses the end and starts again at 0
  const auto* base = g_base;
  put(3, half - 16);
  rt_drain();
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[2].offset, 0u);
  RtCmdHeader filler;
  // The filler sits where record 2 ended, at 16 + half. Record 3 covers only bytes 0 to half, so
  // the filler's header is still intact after the drain.
  std::memcpy(&filler, base + 16 + half, sizeof filler);
  EXPECT_EQ(filler.total, half - 16);
  EXPECT_EQ(filler.kind, 0);
  EXPECT_EQ(filler.flags, 0);
  EXPECT_EQ(filler.payload_bytes, 0u);
  EXPECT_EQ(filler.sequence, 0u);
}

TEST_F(RingTest, FramesAheadLimitOneWaitsForTheFirstMarker) {
  RtConfig cfg = log_config(0);  // 0 means 1
  ASSERT_EQ(rt_start(&cfg), 1);
  RtStats st;
  rt_get_stats(&st);
  EXPECT_EQ(st.frames_ahead_limit, 1);
  // With the gate closed, record 44 holds up the render thread, so the frame marker behind it
  // cannot run yet.
  g_gate = 0;
  put(44, 0);
  rt_frame_end();  // one frame in flight: allowed
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The flag is set before the gate opens. If the second frame end waits for the marker, as it
    // must, it can only return with the flag already true.
    opened = true;
    g_gate = 1;
  });
  rt_frame_end();
  // A non-fatal check on purpose: leaving the test here with the thread still joinable would end
  // the process.
  EXPECT_TRUE(opened.load()) << "the second frame end returned before the first marker ran";
  opener.join();
  rt_get_stats(&st);
  EXPECT_EQ(st.frame_waits, 1u);
  EXPECT_GE(st.frames_completed, 1u);
  EXPECT_GE(rt_backpressure_events(), 1u);
  rt_drain();
  EXPECT_EQ(rt_frames_ahead(), 0);
}

TEST_F(RingTest, HeldContextFramesOnlyCountAndStopLeavesTheContextWithTheCaller) {
  RtConfig cfg = log_config();
  ASSERT_EQ(rt_start(&cfg), 1);
  EXPECT_EQ(rt_held(), 0);
  rt_acquire("test");
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(g_ctx.owner.load(), std::this_thread::get_id());
  // While the context is held, a frame end counts as submitted and completed at once, so the
  // number of frames ahead stays where it was.
  const int64_t ahead = rt_frames_ahead();
  rt_frame_end();
  rt_frame_end();
  EXPECT_EQ(rt_frames_ahead(), ahead);
  RtStats st;
  rt_get_stats(&st);
  EXPECT_EQ(st.frames_submitted, 2u);
  EXPECT_EQ(st.frames_completed, 2u);
  EXPECT_EQ(st.held, 1);
  // Taken after the acquire, which itself moves the context, so that any callback made by the stop
  // would show as a difference.
  const int calls = g_ctx.calls.load();
  rt_stop();
  EXPECT_EQ(g_ctx.calls.load(), calls) << "a stop while held never calls the context callback";
  EXPECT_EQ(g_ctx.owner.load(), std::this_thread::get_id());
  EXPECT_EQ(rt_held(), 0);
  EXPECT_TRUE(g_seen.empty()) << "held frame ends write no marker";
  ASSERT_EQ(rt_start(&cfg), 1) << "start after a held stop";
  put(2, 8);
  rt_drain();
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(RingTest, AcquireReleaseMovesTheContextAndKeepsHistoryNewestFirst) {
  RtConfig cfg = log_config();
  ASSERT_EQ(rt_start(&cfg), 1);
  // The vector is filled before the first c_str() is taken and outlives the test, so the label
  // pointers stay valid for as long as the ring may keep them.
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 70; ++i) v.push_back("op" + std::to_string(i));
    return v;
  }();
  for (int i = 0; i < 70; ++i) {
    put(1, 4);
    rt_frame_end();
    rt_acquire(labels[i].c_str());
    EXPECT_EQ(g_ctx.owner.load(), std::this_thread::get_id());
    rt_acquire("again");  // already held: nothing
    rt_release();
  }
  rt_acquire(nullptr);
  rt_release();
  RtAcquireEvent ev[100];
  EXPECT_EQ(rt_acquire_events(ev, 0), 0);
  ASSERT_EQ(rt_acquire_events(ev, 3), 3);
  // A null label is reported as "?".
  EXPECT_STREQ(ev[0].label, "?");
  EXPECT_STREQ(ev[1].label, "op69");
  EXPECT_STREQ(ev[2].label, "op68");
  // op69 is the 70th round, taken after 70 frame ends.
  EXPECT_EQ(ev[1].frame, 70u);
  EXPECT_EQ(rt_acquire_events(ev, 100), 64);
  // The history keeps the newest 64 of 71 events. Entry n from 1 on is op(70 - n), so the last,
  // 63, is op7 and the seven oldest are gone.
  EXPECT_STREQ(ev[63].label, "op7");
  RtStats st;
  rt_get_stats(&st);
  // 70 labelled acquires and the null one; the "again" calls on a held context are not counted.
  EXPECT_EQ(st.acquires, 71u);
  EXPECT_EQ(st.releases, 71u);
  EXPECT_EQ(g_seen.size(), 70u) << "each acquire drained the ring first";
}

// Random records with a checksum, frame ends, drains, acquire/release and stop/start, on two threads.
struct Stress {
  // The atomics are read by the test thread at the end. last_seq and any belong to the executor,
  // except that any is cleared between sessions while no render thread runs.
  std::atomic<uint64_t> executed{0}, bad{0};
  uint32_t last_seq = 0;
  bool any = false;
};
Stress g_stress;

uint32_t stress_sum(uint32_t seq, uint32_t n) {
  // Sequence and length both go into the seed, so a payload paired with the wrong header gives
  // different bytes.
  uint32_t x = seq * 2654435761u + n;
  return x ^ (x >> 13);
}

void stress_fill(uint8_t* p, uint32_t seq, uint32_t n) {
  uint32_t x = stress_sum(seq, n);
  // The comma steps x before the byte is taken, and the byte comes from bits 16-23 because the low
  // bits of such a generator repeat quickly.
  for (uint32_t i = 0; i < n; ++i) x = x * 1103515245u + 12345u, p[i] = uint8_t(x >> 16);
}

void stress_exec(void*, const RtCmdHeader* h, const void* payload) {
  std::vector<uint8_t> want(h->payload_bytes);
  stress_fill(want.data(), h->sequence, h->payload_bytes);
  if (h->payload_bytes && std::memcmp(want.data(), payload, h->payload_bytes) != 0) g_stress.bad++;
  // Catches repeated and reordered records. A gap passes here, but a lost record shows up in the
  // final count against written.
  if (g_stress.any && h->sequence <= g_stress.last_seq) g_stress.bad++;
  g_stress.any = true;
  g_stress.last_seq = h->sequence;
  g_stress.executed++;
}

TEST_F(RingTest, StressKeepsOrderAndLosesNoWakeUp) {
  // The fixed seed repeats the same calls on every run; only the timing between the two threads
  // varies.
  std::mt19937 rng(45);
  uint64_t written = 0;
  for (int session = 0; session < 6; ++session) {
    // Forgets the last sequence, so the first record of a session may carry any number.
    g_stress.any = false;
    RtConfig cfg{kRtMinRingBytes, 1 + session % 3, stress_exec, ctx_cb, nullptr, nullptr};
    ASSERT_EQ(rt_start(&cfg), 1);
    for (int i = 0; i < 6000; ++i) {
      const uint32_t r = rng();
      if (!rt_held()) {
        // One value in 64 gives a large record of 40000 to 239999 bytes, which makes the ring wrap
        // often yet stays below the half-ring limit, so begin must not refuse it. The rest have 0
        // to 95 bytes.
        const uint32_t n = r % 64 == 0 ? 40000 + r % 200000 : r % 96;
        auto* p = static_cast<uint8_t*>(rt_cmd_begin(uint16_t(1 + r % 44), 0, n));
        ASSERT_NE(p, nullptr);
        // The sequence is the header's, just in front of the payload.
        stress_fill(p, reinterpret_cast<const RtCmdHeader*>(p)[-1].sequence, n);
        rt_cmd_commit();
        ++written;
      }
      // Only 8 of 97 values do anything. Releases are twice as likely as acquires, so held
      // stretches stay short, and both are also called when they have nothing to change.
      switch ((r >> 8) % 97) {
        case 0: case 1: case 2: case 3: rt_frame_end(); break;
        case 4: rt_acquire("storm"); break;
        case 5: case 6: rt_release(); break;
        case 7: rt_drain(); break;
        default: break;
      }
    }
    // Odd sessions always stop with the context held, the others in whatever state the last step
    // left.
    if (session % 2) rt_acquire("before stop");
    rt_stop();
    EXPECT_EQ(g_ctx.owner.load(), std::this_thread::get_id());
  }
  EXPECT_EQ(g_stress.bad.load(), 0u);
  // No drain precedes the stops, so equality also shows that each stop ran the records still
  // waiting.
  EXPECT_EQ(g_stress.executed.load(), written);
}

}  // namespace
