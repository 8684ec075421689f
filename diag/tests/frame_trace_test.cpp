// The frame trace: configuration, recording rules and the three exports.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diag/frame_trace.h"
#include "testing/child_process.h"

namespace {

uint64_t g_ms = 0;
uint64_t clock_ms() { return g_ms; }

// The trace is shared by the whole process, so the tests that record in it start here to drop
// earlier records and rewind the clock.
void fresh() {
  psx_frame_trace_reset();
  psx_frame_trace_set_clock(clock_ms);
  psx_frame_trace_set_enabled(1);
  g_ms = 0;
}

// Makes one whole record at a single clock value. The record has to be open before anything is
// added to it. A failed ASSERT leaves this helper but not the calling test.
void record(uint64_t ms, bool published, uint32_t stage0_us = 10) {
  g_ms = ms;
  ASSERT_EQ(psx_frame_trace_open(), 1);
  if (stage0_us) psx_frame_trace_add(0, stage0_us);
  psx_frame_trace_result(published ? 1 : 0, 7, -5, nullptr);
  psx_frame_trace_commit();
}

// Exports sized by a first call with a null buffer; the second call fills exactly that much.
std::string exported(int (*fn)(char*, int, int), int max) {
  // The length answered leaves out the terminator, hence the extra byte in the buffer and in the
  // size passed.
  const int n = fn(nullptr, 0, max);
  auto buf = std::make_unique<char[]>(static_cast<size_t>(n) + 1);
  EXPECT_EQ(fn(buf.get(), n + 1, max), n);
  return std::string(buf.get(), static_cast<size_t>(n));
}

TEST(FrameTrace, CapacityFromTheEnvironment) {
  // 100 goes up to the next power of two, 5000 comes down to 4096, 10 gives 2048, and 0x40 is read
  // as hexadecimal 64.
  const std::pair<const char*, uint32_t> cases[] = {{"100", 128}, {"5000", 4096}, {"10", 2048}, {"0x40", 64}};
  for (const auto& [value, cap] : cases) {
    // Read again as a start does: the parent's cases may already have configured the trace.
    auto r = tv_run_in_child({{{"PSX_FRAME_TRACE_CAP", value}, {"PSX_FRAME_TRACE", "1"}}, {}}, [cap = cap]() -> int {
      psx_frame_trace_configure_from_env();
      // A failed EXPECT in the child would not reach the parent, so the verdict travels as the
      // exit status.
      return psx_frame_trace_capacity() == cap && psx_frame_trace_enabled() == 1 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << value;
  }
  auto off = tv_run_in_child({{{"PSX_FRAME_TRACE", "0"}}, {}}, []() -> int {
    psx_frame_trace_configure_from_env();
    return psx_frame_trace_enabled() == 0 && psx_frame_trace_open() == 0 ? 0 : 1;
  });
  EXPECT_EQ(off.exit_code, 0);
}

TEST(FrameTrace, RecordingRules) {
  fresh();
  psx_frame_trace_add(0, 5);  // no open record: ignored
  EXPECT_EQ(psx_frame_trace_flag(kFrameTraceIo), 0);
  g_ms = 50;
  ASSERT_EQ(psx_frame_trace_open(), 1);
  EXPECT_EQ(psx_frame_trace_flag(0), 1);
  EXPECT_EQ(psx_frame_trace_open(), 0);  // one at a time
  // This note and the failure reason below are both expected back cut to 23 characters.
  psx_frame_trace_note("a note of exactly forty characters long!");
  psx_frame_trace_add(3, 0xFFFFFFF0u);
  // The true sum is 0x1000000F0; a plain 32-bit add would leave 0xF0.
  psx_frame_trace_add(3, 0x100u);  // saturates
  psx_frame_trace_draw(1, 9, 4);
  psx_frame_trace_draw(2, 99, 99);  // no such eye
  psx_frame_trace_xr_cadence(11, 0);
  psx_frame_trace_result(0, 3, -2, "a failure reason longer than twenty-three");
  psx_frame_trace_commit();
  g_ms = 10;  // the clock went back: open time never decreases
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_commit();  // no stage time, no shed: missing
  PsxFrameTraceRecord r[4];
  ASSERT_EQ(psx_frame_trace_read(r, 4), 2);
  EXPECT_STREQ(r[0].note, "a note of exactly forty");
  EXPECT_EQ(r[0].stages_us[3], 0xFFFFFFFFu);
  EXPECT_EQ(r[0].prims, 9u);
  EXPECT_EQ(r[0].prims_r, 9u);
  EXPECT_EQ(r[0].eye_failed, -1);
  EXPECT_EQ(r[0].flags, kFrameTraceStale | kFrameTraceFailed | kFrameTraceXrRepeat);
  EXPECT_STREQ(r[0].failure, "a failure reason longer");
  EXPECT_EQ(r[1].open_ms, 50u);
  EXPECT_EQ(r[1].flags & kFrameTraceNoTelemetry, kFrameTraceNoTelemetry);
  EXPECT_EQ(psx_frame_trace_missing(), 1u);
  char names[96];
  psx_frame_trace_flag_names(r[0].flags, names, sizeof names);
  EXPECT_STREQ(names, "stale|failed|xr_repeat");
  psx_frame_trace_flag_names(0, names, sizeof names);
  EXPECT_STREQ(names, "");
}

// Pair age is the time since the last publish: the last record opens at 450 and the last publish
// was at 300, so 150. A record that itself publishes has age 0.
TEST(FrameTrace, PairAgeAfterPublishes) {
  fresh();
  record(100, false);
  record(200, true);
  record(300, true);
  record(450, false);
  PsxFrameTraceRecord r[4];
  ASSERT_EQ(psx_frame_trace_read(r, 4), 4);
  EXPECT_EQ(r[0].pair_age_ms, 0u);  // nothing published yet
  EXPECT_EQ(r[2].pair_age_ms, 0u);
  EXPECT_EQ(r[2].source, 1u);
  EXPECT_EQ(r[3].pair_age_ms, 150u);
}

TEST(FrameTrace, RingWindowAndExports) {
  fresh();
  // 3000 records go into 2048 places, so 952 are lost and the oldest one kept has sequence 953.
  // Pass i makes sequence i + 1.
  for (int i = 0; i < 3000; ++i) record(static_cast<uint64_t>(i), i % 2 == 0);
  EXPECT_EQ(psx_frame_trace_committed(), 3000u);
  EXPECT_EQ(psx_frame_trace_dropped(), 952u);
  const auto j = nlohmann::json::parse(exported(psx_frame_trace_to_json, 0));
  ASSERT_EQ(j["records"].size(), 2048u);
  EXPECT_EQ(j["records"][0]["seq"], 953);
  EXPECT_EQ(j["records"][2047]["seq"], 3000);
  EXPECT_EQ(j["dropped"], 952);
  EXPECT_EQ(j["records"][0]["stages_us"]["guest_sim"], 10);
  const std::string csv = exported(psx_frame_trace_to_csv, 2);
  // One header line and two rows. The limit keeps the newest records, so the first row is sequence
  // 2999, made with i = 2998.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
  EXPECT_NE(csv.find(",streak_ms,"), std::string::npos);
  EXPECT_NE(csv.find(",host_prep,failure,note\n"), std::string::npos);
  EXPECT_NE(csv.find("\n2999,2998,"), std::string::npos);

  // Every size from 0 up keeps to its buffer (ASan checks the guard) and reports the full length.
  const int full = psx_frame_trace_to_json(nullptr, 0, 3);
  // The sizes cover measuring with a null buffer, room for the terminator alone, truncation, one
  // byte short of the terminator and an exact fit.
  for (int size : {0, 1, 17, full / 2, full, full + 1}) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, '#');
    const int n = psx_frame_trace_to_json(size ? buf.data() : nullptr, size, 3);
    EXPECT_EQ(n, full);
    EXPECT_EQ(buf[static_cast<size_t>(size)], '#') << size;
  }
  char one[8];
  EXPECT_EQ(psx_frame_trace_to_csv(one, 0, 1), 0);
  EXPECT_EQ(psx_frame_trace_to_chrome_json(one, -1, 1), 0);
}

// Events are placed one after another from the open time: 7 ms gives 7000, and the 1000 us of
// stage 0 put stage 2 at 8000. Stage 1 has no time and gives no event.
TEST(FrameTrace, ChromeEventsLaidEndToEnd) {
  fresh();
  g_ms = 7;
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_add(0, 1000);
  psx_frame_trace_add(2, 500);
  psx_frame_trace_result(1, 4, -1, nullptr);
  psx_frame_trace_commit();
  const auto j = nlohmann::json::parse(exported(psx_frame_trace_to_chrome_json, 0));
  ASSERT_EQ(j["traceEvents"].size(), 2u);
  EXPECT_EQ(j["traceEvents"][0]["name"], "guest_sim");
  EXPECT_EQ(j["traceEvents"][0]["ts"], 7000);
  EXPECT_EQ(j["traceEvents"][1]["name"], "eye_begin_l");
  EXPECT_EQ(j["traceEvents"][1]["ts"], 8000);
  EXPECT_EQ(j["traceEvents"][1]["dur"], 500);
  EXPECT_EQ(j["traceEvents"][1]["args"]["flags"], "published");
}

// The name holds a quote, a backslash, a newline and a control byte. JSON does not allow these
// unescaped in a string, so the parse checks the escaping and the comparison checks that nothing
// was lost.
TEST(FrameTrace, RuntimeNameEscaping) {
  fresh();
  psx_frame_trace_session("run\"time\\\n\x01", 11111);
  const auto j = nlohmann::json::parse(exported(psx_frame_trace_to_json, 0));
  EXPECT_EQ(j["runtime"], "run\"time\\\n\x01");
  EXPECT_EQ(j["target_period_us"], 11111);
}

}  // namespace
