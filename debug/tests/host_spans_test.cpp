// Host spans, frame stamps, the host sampler stand-in and the phase sampler's counting.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debug/phase_sampler.h"
#include "diag/diag_services.h"
#include "diag/host_spans.h"

namespace {

// The spans and stamps are kept for a reader: each case below reads them as a client would.
class HostSpans : public ::testing::Test {
 protected:
  void SetUp() override { diag_trace_rings_keep(true); }
};

TEST_F(HostSpans, ShortSpansAreDroppedAndLongOnesSaturate) {
  const uint64_t before = host_span_total();
  host_span_record(16, 1000, 49, 7);
  EXPECT_EQ(host_span_total(), before) << "a dropped span consumes no sequence";
  host_span_record(16, 1000, 50, 7);
  ASSERT_EQ(host_span_total(), before + 1);
  HostSpan s{};
  ASSERT_EQ(host_span_get(before, &s), 1);
  EXPECT_EQ(s.duration, 50u);
  EXPECT_EQ(s.value, 7u);
  EXPECT_EQ(s.kind, 16);
  EXPECT_STREQ(host_span_kind_name(s.kind), "disc_read");
  EXPECT_STREQ(host_span_kind_name(17), "?");
  EXPECT_STREQ(host_span_kind_name(-1), "?");
  host_span_record(15, 0, 5000000000ull, 0);
  ASSERT_EQ(host_span_get(before + 1, &s), 1);
  EXPECT_EQ(s.duration, 0xFFFFFFFFu);
  EXPECT_EQ(host_span_get(before + 2, &s), 0);
  // A span through begin and end measures real time.
  const uint64_t start = host_span_begin();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  host_span_end(13, start, 3);
  ASSERT_EQ(host_span_get(before + 2, &s), 1);
  EXPECT_GE(s.duration, 2000u);
}

TEST_F(HostSpans, RingKeepsTheNewest65536) {
  const uint64_t base = host_span_total();
  for (int i = 0; i < 65537; ++i) host_span_record(1, 100, 50, i);
  HostSpan s{};
  EXPECT_EQ(host_span_get(base, &s), 0);
  ASSERT_EQ(host_span_get(base + 1, &s), 1);
  EXPECT_EQ(s.value, 1u);
  ASSERT_EQ(host_span_get(base + 65536, &s), 1);
  EXPECT_EQ(s.value, 65536u);
}

// Every span a reader gets is whole: its fields were written by one writer together.
TEST_F(HostSpans, ConcurrentWritersNeverTearASpan) {
  std::atomic<bool> reading{false}, stop{false};
  std::atomic<uint64_t> torn{0}, read{0};
  const uint64_t base = host_span_total();  // spans of earlier cases are not this test's
  // The reader runs before the first write and makes one last pass once every writer is done, so it
  // reads while they write and reads something however the threads are scheduled.
  std::thread reader([&, base] {
    for (;;) {
      const bool last = stop;
      const uint64_t total = host_span_total();
      HostSpan s{};
      for (uint64_t q = total > base + 64 ? total - 64 : base; q < total; ++q)
        if (host_span_get(q, &s)) {
          ++read;
          if (s.start != s.value || s.kind != s.value >> 24 || s.duration != 50u + s.kind) ++torn;
        }
      reading = true;
      if (last) break;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 1; w <= 4; ++w)
    writers.emplace_back([w, &reading] {
      while (!reading) std::this_thread::yield();
      for (int i = 0; i < 100000; ++i) {
        const uint32_t v = static_cast<uint32_t>(w << 24 | i);
        host_span_record(w, v, 50 + w, static_cast<int>(v));
      }
    });
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(read.load(), 0u);
}

// With no reader to come, spans and stamps are dropped as short spans are: no sequence, no slot
// touched, and a stamp still names the emulator thread and its frame for the spans kept later.
TEST_F(HostSpans, NothingIsKeptWhileNoReaderCanCome) {
  diag_trace_rings_keep(false);
  const uint64_t spans = host_span_total(), stamps = host_frame_stamp_total();
  host_span_record(2, 0, 60, 0);
  host_span_end(13, 0, 3);
  host_frame_stamp(21, 1, 2);
  EXPECT_EQ(host_span_total(), spans);
  EXPECT_EQ(host_frame_stamp_total(), stamps);
  diag_trace_rings_keep(true);
  host_span_record(2, 0, 60, 0);
  HostSpan s{};
  ASSERT_EQ(host_span_get(spans, &s), 1);
  EXPECT_EQ(s.frame, 21u);
  EXPECT_EQ(s.on_emulator_thread, 1);
}

TEST_F(HostSpans, FrameStampsAndTheSamplerStandIn) {
  const uint64_t base = host_frame_stamp_total();
  host_frame_stamp(12, 3456, 9);
  uint32_t frame = 0, insns = 0, value = 0, faults = 0, kib = 0;
  uint64_t time = 0;
  ASSERT_EQ(host_frame_stamp_get(base, &frame, &time, &insns, &value, &faults, &kib), 1);
  EXPECT_EQ(frame, 12u);
  EXPECT_EQ(insns, 3456u);
  EXPECT_EQ(value, 9u);
  EXPECT_GT(faults, 0u);
  EXPECT_EQ(host_frame_stamp_get(base + 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // Spans after a stamp on this thread carry its frame and count as the emulator thread's.
  const uint64_t span = host_span_total();
  host_span_record(2, 0, 60, 0);
  HostSpan s{};
  ASSERT_EQ(host_span_get(span, &s), 1);
  EXPECT_EQ(s.frame, 12u);
  EXPECT_EQ(s.on_emulator_thread, 1);
  std::thread([span] {
    host_span_record(2, 0, 60, 0);
    HostSpan t{};
    EXPECT_EQ(host_span_get(span + 1, &t), 1);
    EXPECT_EQ(t.on_emulator_thread, 0);
  }).join();
  host_sampler_start();
  HostSample sample{};
  EXPECT_EQ(host_sampler_supported(), 0);
  EXPECT_EQ(host_sampler_seq(), 0u);
  EXPECT_EQ(host_sampler_get(0, &sample), 0);
}

TEST(PhaseSampler, BucketsAndHotTables) {
  phase_sampler_tick(5000, 1, 0, 0, 0);
  phase_sampler_tick(5999, 2, 0x80010000, 0, 1);
  phase_sampler_tick(6000, 3, 0, 0x80020000, 0);
  const PhaseBucket& b5 = g_phase_sampler.buckets[5];
  EXPECT_EQ(b5.second, 5u);
  EXPECT_EQ(b5.samples, 2u);
  EXPECT_EQ(b5.interp, 1u);
  EXPECT_EQ(b5.native, 1u);
  EXPECT_EQ(b5.exception, 1u);
  phase_sampler_tick(69000, 4, 0, 0, 0);  // second 69 takes bucket 5 over
  EXPECT_EQ(b5.second, 69u);
  EXPECT_EQ(b5.samples, 1u);
  EXPECT_EQ(b5.gpu, 1u);
  EXPECT_EQ(g_phase_sampler.linked, 1u);

  // Seventeen addresses sharing one home slot: sixteen are counted, the seventeenth dropped.
  PhaseHotTable* table = new PhaseHotTable{};
  std::vector<uint32_t> same;
  const auto home = [](uint32_t a) { return ((a >> 2) * 0x9E3779B1u) & 0xFFFu; };
  for (uint32_t a = 4; same.size() < 17; a += 4)
    if (home(a) == home(4)) same.push_back(a);
  for (uint32_t a : same) phase_hot_count(table, a);
  phase_hot_count(table, same[0]);
  EXPECT_EQ(table->drops, 1u);
  EXPECT_EQ(table->slots[home(4)].count, 2u);
  delete table;
}

}  // namespace
