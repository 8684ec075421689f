// The call probe (watch list, rings, the armed trip), the watch print and the instruction-log
// marker. Switches are read once per process, so cases that read them run in a child.
#include <string>

#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "testing/child_process.h"

namespace {

// Each search resumes one character past the last hit, so overlapping matches count separately:
// "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Xprobe, WatchListParsing) {
  struct Case {
    const char* text;
    std::vector<uint32_t> expected;
  };
  std::string many;
  // One address more than the list is expected to keep: 0x1000 + k is written in decimal, 4096 to
  // 4128, and the 33rd (4128) must be dropped.
  for (int k = 0; k < 33; ++k) many += std::to_string(0x1000 + k) + " ";
  std::vector<uint32_t> first32;
  for (int k = 0; k < 32; ++k) first32.push_back(0x1000 + k);
  // The expected lists fix the parser's rules: the top address bits are cut (0x8001A954 becomes
  // 0x0001A954), reading ends at the first text that is no number, and hex, octal and decimal are
  // all accepted. 0x10, 020 and 16 are the same value, so duplicates stay as separate entries.
  const Case cases[] = {
      {"0x8001A954, 0x80046264; word 0x80010000", {0x0001A954, 0x00046264}},
      {"\t0x10\t020,;16", {0x10, 020, 16}},
      {"nothing", {}},
      {nullptr, {}},
      {many.c_str(), first32},
  };
  // A list set here stops the environment from being read, so the cases run apart from the others.
  const TvChildResult r = tv_run_in_child({}, [&] {
    for (const Case& c : cases) {
      dirty_ram_xprobe_watch_set(c.text);
      std::vector<uint32_t> got;
      uint32_t a = 0;
      // The getter returns 0 past the last entry, which ends the loop; the count checked below
      // must agree with what this walk found.
      for (int k = 0; dirty_ram_xprobe_watch_get(k, &a); ++k) got.push_back(a);
      EXPECT_EQ(got, c.expected) << (c.text ? c.text : "(null)");
      EXPECT_EQ(dirty_ram_xprobe_watch_count(), static_cast<int>(c.expected.size()));
    }
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, nullptr), 0);
    // The expectations above fail inside the child, so its exit code has to carry the failure to
    // the parent's check.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

class XprobeRun : public ExecTest {};

TEST_F(XprobeRun, FourthCrossingOverThresholdThreeStopsTheRun) {
  const TvChildResult r = tv_run_in_child(
      {{{"PSX_XPROBE_WATCH", "0x8001A954"}, {"PSX_XPROBE_FRAME_TRIP", "3"}, {"PSX_XPROBE_WARMUP", "0"}}, {}}, [&] {
        s_frame_count = 5;
        // Three crossings only reach the threshold of 3; the trip needs a count above it, within
        // the one frame 5.
        for (int k = 1; k <= 3; ++k) dirty_ram_xprobe_call_note(&cpu, 0x8001A954u, 0x80010000u, 0);
        dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0x80010000u, 0);  // not watched: not a crossing
        std::printf("three crossings passed\n");
        // Flushed before the call that ends the process, so the parent can see that the first
        // three crossings got through.
        std::fflush(stdout);
        // The fourth crossing is of kind 1 and adds to the same count as the kind 0 ones. The
        // return below gives 0, so exit code 1 shows that the run stopped here.
        dirty_ram_xprobe_call_note(&cpu, 0x8001A954u, 0x80010000u, 1);
        return 0;
      });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("three crossings passed"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("xprobe: interp<->compiled boundary onset trip"), std::string::npos) << r.err;
}

TEST_F(XprobeRun, WarmUpAndArmingKeepTheRunGoing) {
  const TvChildResult r = tv_run_in_child({{{"PSX_XPROBE_WATCH", "0x8001A954"}}, {}}, [&] {
    // Frame trip 3, stack trip 0, warm-up 10, as the dump prints them back. Six crossings in frame
    // 5 exceed 3, but 5 is less than 10.
    dirty_ram_xprobe_arm(3, 0, 10);
    s_frame_count = 5;  // below the warm-up
    for (int k = 0; k < 6; ++k) dirty_ram_xprobe_call_note(&cpu, 0x8001A954u, 0x80010000u, 0);
    if (g_xprobe_tripped) return 2;
    // Frame 6 is still inside the warm-up. The first crossing in it closes frame 5's summary with
    // its six crossings.
    s_frame_count = 6;
    // Different values in v0 and a0 show which register the detail entry took: 0x22 is v0.
    cpu.gpr[2] = 0x22;
    cpu.gpr[4] = 0x44;
    dirty_ram_xprobe_call_note(&cpu, 0x8001A954u, 0x80010000u, 1);
    static char buf[1 << 16];
    dirty_ram_xprobe_json(buf, sizeof buf);
    std::printf("%s\n", buf);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("{\n    \"tripped\": 0, \"trip_frame\": 6, \"mixed_depth_now\": 0,\n    \"first_depth_frame\": "
                       "4294967295, \"first_depth_cycle\": 0,\n    \"frame_trip\": 3, \"stk_kb_trip\": 0, \"warmup\": 10,\n"),
            std::string::npos)
      << r.out;
  // Seven crossings watched; two summaries (frame 5 closed by frame 6, frame 6 pushed by the dump).
  EXPECT_EQ(count_of(r.out, "\"op\":\"RES\""), 7) << r.out;
  EXPECT_NE(r.out.find("{\"f\":5,\"cr\":6,\"a954\":6,\"dmax\":0,\"stk\":0,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"f\":6,\"cr\":1,\"a954\":1,"), std::string::npos) << r.out;
  // The detail of the current frame: its call after kind 1 carries v0, and the site is 21.
  EXPECT_NE(r.out.find("\"site\":21,\"src\":\"0x80010000\",\"tgt\":\"0x8001A954\",\"ds\":\"0x00000022\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"op\":\"?\""), std::string::npos) << "detail entries print index 6 as ?";
}

TEST_F(XprobeRun, WatchPrintStopsAfterEightLines) {
  const TvChildResult r = tv_run_in_child({{{"SD_WATCH_PC", "80100010"}}, {}}, [&] {
    uint32_t sr = 0x401;
    // Twelve matching calls against a limit of eight lines; the result alternates, so the lines
    // with result=1 come from odd k.
    for (int k = 0; k < 12; ++k) sd_watch("exec_ctx", &sr, 0x80100010u, k % 2);
    sd_watch("exec_ctx", &sr, 0x80100014u, 1);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "[sd-watch]"), 8) << r.err;
  EXPECT_NE(r.err.find("[sd-watch] exec_ctx pc=80100010 cycle="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sr=00000401 inexc=0 cooldown=0 result=1\n"), std::string::npos) << r.err;
}

TEST_F(XprobeRun, LogMarkerUnlessFrozen) {
  // Wider than 32 bits on purpose: the log entry keeps the low half, 7.
  s_frame_count = 0x100000007ull;
  // Read first, since the log's position is shared by the whole process; the new entry carries
  // this number and the counter moves one past it.
  const uint64_t seq = g_dirty_ram_insn_log_seq;
  dirty_ram_log_marker(0x80100000u, 0x1234u, '9');
  EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 1);
  EXPECT_EQ(g_dirty_ram_insn_log.seq, seq);
  EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80100000u);
  EXPECT_EQ(g_dirty_ram_insn_log.insn, 0x1234u);
  EXPECT_EQ(g_dirty_ram_insn_log.frame, 7u);
  EXPECT_EQ(g_dirty_ram_insn_log.transferred, 1u);
  EXPECT_EQ(g_dirty_ram_insn_log.sp, 0u);
  // While frozen, a marker must leave the last entry as it was. The flag and the frame count are
  // globals, so both are put back for later tests.
  g_insn_log_frozen = 1;
  dirty_ram_log_marker(0x80200000u, 0, '8');
  g_insn_log_frozen = 0;
  EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80100000u);
  s_frame_count = 0;
}

}  // namespace
