// The lockstep trace: recording and replaying through the bus hooks, the shadow-owner calls, the
// block and function compares over the interpreter, and their JSON.
#include <string>

#include "runtime/exec/lockstep.h"
#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

// Lockstep state and the frame counter are globals that the windows depend on, so both are reset
// on each side of a test. TearDown does so before the base class, so that no recording or replay
// is still running by then.
class Lockstep : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    ls_reset_for_tests();
    s_frame_count = 0;
  }
  void TearDown() override {
    ls_reset_for_tests();
    s_frame_count = 0;
    ExecTest::TearDown();
  }
  static std::string block_json() {
    // The static buffer is overwritten by the next call, but the returned string is a copy, so
    // earlier results stay valid.
    static char buf[8192];
    ls_get_diverge_json(buf, sizeof buf);
    return buf;
  }
  static std::string func_json() {
    static char buf[8192];
    ls_get_func_json(buf, sizeof buf);
    return buf;
  }
};

TEST_F(Lockstep, ShadowTraceRecordsAndReplays) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  EXPECT_EQ(ls_shadow_record_begin(), 0) << "a second owner was let in";
  psx_write_word(kData, 0x11);
  EXPECT_EQ(psx_read_word(kData), 0x11u);
  uint32_t entries = 0;
  int saw = -1;
  ASSERT_EQ(ls_shadow_record_end(&entries, &saw), 1);
  // One entry for each bus access: the store, then the load.
  EXPECT_EQ(entries, 2u);
  EXPECT_EQ(saw, 0);

  // The same accesses replayed: loads come from the trace, stores are only compared.
  psx_host_write_word(kData, 0x99);
  // Memory now holds 0x99, so the load below can give 0x11 only if it is answered from the trace.
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  psx_write_word(kData, 0x11);
  EXPECT_EQ(psx_read_word(kData), 0x11u);
  uint32_t pos = 0;
  int kind = -1;
  // Success needs all entries consumed without a mismatch, here 2 of 2; kind 0 means that none was
  // found.
  EXPECT_EQ(ls_shadow_replay_end(&pos, &kind, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(psx_read_word(kData), 0x99u) << "a replayed store reached memory";

  // Partly consumed: not a success.
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  psx_write_word(kData, 0x11);
  EXPECT_EQ(ls_shadow_replay_end(&pos, &kind, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(ls_shadow_replay_end(&pos, &kind, nullptr, nullptr, nullptr, nullptr), 0) << "ended twice";
}

TEST_F(Lockstep, WrongLoadAddressIsReadAddrAndLaterLoadsGiveZero) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  ls_read_hook(kData, 4, 0x11);
  ls_read_hook(kData + 4, 4, 0x22);
  ls_shadow_record_end(nullptr, nullptr);
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  EXPECT_EQ(ls_read_hook(kData + 8, 4, 0), 0u);
  // This address does match the first recorded entry, but one mismatch ends the matching for the
  // rest of the replay, so it gets 0 as well.
  EXPECT_EQ(ls_read_hook(kData, 4, 0), 0u) << "a load after the mismatch was answered";
  uint32_t pos = 9, exp = 0, act = 0, addr = 0;
  int kind = 0;
  EXPECT_EQ(ls_shadow_replay_end(&pos, &kind, nullptr, &addr, &exp, &act), 0);
  EXPECT_EQ(kind, 1);
  // The position stays on the entry that failed, here the first one; starting from 9 proves that
  // it was written.
  EXPECT_EQ(pos, 0u);
  // "Expected" is what the replaying side did and "actual" is what was recorded, which matches the
  // reports, where the interpreter replays native code.
  EXPECT_EQ(exp, kData + 8);
  EXPECT_EQ(act, kData);
}

TEST_F(Lockstep, StoreMismatchesAndExhaustion) {
  struct Case {
    const char* name;
    uint32_t address, size, value;
    int kind;
  };
  // Each case changes one property of the recorded store, 4 bytes of 7 at kData. Kind 3 is a wrong
  // value and reports the two values, 5 and 7. Kind 2 is a wrong address or size and reports the
  // addresses, so "other size" shows kData on both sides.
  const Case cases[] = {
      {"other value", kData, 4, 5, 3},
      {"other place", kData + 4, 4, 7, 2},
      {"other size", kData, 2, 7, 2},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_write_hook(kData, 4, 7);
    ls_shadow_record_end(nullptr, nullptr);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    ls_write_hook(c.address, c.size, c.value);
    int kind = 0;
    uint32_t exp = 0, act = 0;
    EXPECT_EQ(ls_shadow_replay_end(nullptr, &kind, nullptr, nullptr, &exp, &act), 0) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(exp, c.kind == 3 ? 5u : c.address) << c.name;
    EXPECT_EQ(act, c.kind == 3 ? 7u : kData) << c.name;
  }
  // More accesses than were recorded.
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  ls_shadow_record_end(nullptr, nullptr);
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  // The trace is empty, so the first load already finds no entry: it gives 0 and the replay fails.
  EXPECT_EQ(ls_read_hook(kData, 4, 0), 0u);
  EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Lockstep, OverflowUnreplayableAndSuppression) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  // The bound is inclusive, which makes one load more than the trace can hold; the entry count
  // stops at the cap and the recording is refused.
  for (uint32_t k = 0; k <= kLsTraceCap; ++k) ls_read_hook(kData, 4, k);
  uint32_t n = 0;
  EXPECT_EQ(ls_shadow_record_end(&n, nullptr), 0);
  EXPECT_EQ(n, kLsTraceCap);
  EXPECT_EQ(ls_shadow_replay_begin(), 0) << "an overflowed trace was replayed";

  ASSERT_EQ(ls_shadow_record_begin(), 1);
  // Spoils the recording even though nothing overflowed: both its end and a later replay answer 0.
  ls_shadow_record_unreplayable();
  EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
  EXPECT_EQ(ls_shadow_replay_begin(), 0);

  // An exception seen while recording is reported.
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  ls_note_exception_entry();
  int saw = 0;
  // The exception is only reported; the recording itself still counts as good.
  EXPECT_EQ(ls_shadow_record_end(nullptr, &saw), 1);
  EXPECT_EQ(saw, 1);

  // If the counter fell to -1 here, the next begin would bring it only to 0 and the first read
  // below would be recorded too.
  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 0) << "an unmatched end went below zero";
  ls_suppress_begin();
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  psx_read_word(kData);
  ls_suppress_end();
  psx_read_word(kData);
  EXPECT_EQ(ls_shadow_record_end(&n, nullptr), 1);
  EXPECT_EQ(n, 1u) << "a suppressed access was recorded";
  ls_shadow_abort();
  EXPECT_EQ(g_ls_mode, 0);
}

// Native code "stored 7" where the interpreter stores 5: the block compare replays the block from
// its snapshot when the next leader is reached.
TEST_F(Lockstep, BlockCompareFindsAStoreValue) {
  const uint32_t block = kCode, next = kCode + 0x40;
  // The guest block stores 5 at kData and returns through r31 to the next leader; the store is its
  // second word, hence the pc 0x80100004 in the report.
  load(block, {ori(8, 0, 5), sw(8, 0, 4), jr(31), nop()});
  cpu.gpr[4] = kData;
  cpu.gpr[31] = next;
  ls_set_window(0, 3);
  // Reaching a leader inside the window takes the snapshot and starts recording (mode 1); the next
  // leader ends the block and compares it.
  ls_at_leader(block, &cpu);
  ASSERT_EQ(g_ls_mode, 1);
  psx_write_word(kData, 7);  // what the native block did
  ls_at_leader(next, &cpu);
  EXPECT_EQ(g_ls_mode, 0);
  // The trace lists what the native side did, as W, size, address and value, so it shows 7 while
  // the interpreter expected 5.
  EXPECT_EQ(block_json(),
            "{\"found\":1,\"kind\":\"write-val\",\"frame\":0,\"block\":\"0x00100000\",\"pc\":\"0x80100004\","
            "\"addr\":\"0x80180000\",\"interp_expected\":\"0x00000005\",\"compiled_actual\":\"0x00000007\",\"reg\":0,"
            "\"blocks_checked\":1,\"window\":[0,3],\"div_idx\":1,\"trace\":[\"W4:80180000=00000007\"]}");
  // A found divergence stays: later blocks are not compared.
  ls_at_leader(block, &cpu);
  EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(Lockstep, BlockCompareWindowAndRecordOnly) {
  const uint32_t block = kCode, next = kCode + 0x40;
  load(block, {ori(8, 0, 5), sw(8, 0, 4), jr(31), nop()});
  cpu.gpr[4] = kData;
  cpu.gpr[31] = next;
  // The window counts frames and the test is still at frame 0, so the first leader must not start
  // a recording.
  ls_set_window(2, 3);
  ls_at_leader(block, &cpu);
  EXPECT_EQ(g_ls_mode, 0) << "recorded outside the window";
  s_frame_count = 2;
  // The same wrong store as in the test above goes unreported in this mode, yet the block is still
  // counted as checked.
  ls_set_record_only(1);
  ls_at_leader(block, &cpu);
  psx_write_word(kData, 7);
  ls_at_leader(next, &cpu);
  EXPECT_EQ(block_json().substr(0, 30), "{\"found\":0,\"kind\":\"none\",\"fram");
  EXPECT_NE(block_json().find("\"blocks_checked\":1"), std::string::npos);
  // Leaving the window drops the running recording.
  s_frame_count = 4;
  ls_at_leader(block, &cpu);
  EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(Lockstep, FunctionCompareSkipsAndRegisters) {
  // fn: v0 = a0 + 1; return.
  const uint32_t fn = kCode;
  load(fn, {addiu(2, 4, 1), jr(31), nop()});
  // Frame 25 lies past this window, so the first entry is only counted as skipped; frame 12 lies
  // inside it.
  ls_func_set_window(10, 20);
  s_frame_count = 25;
  ls_func_enter(fn, 1);
  EXPECT_NE(func_json().find("\"skipped_disabled\":1"), std::string::npos) << func_json();

  s_frame_count = 12;
  CPUState native = cpu;
  cpu.gpr[4] = 41;
  cpu.gpr[31] = kCode + 0x100;
  ls_func_enter(fn, 1);
  ls_at_leader(fn, &cpu);
  // The native result starts as a copy of the entry state, so v0 and pc are the only differences
  // set by hand. The interpreter gets 41 + 1 = 42 (0x2A) against the native 43 (0x2B) in register
  // 2.
  native = cpu;
  native.gpr[2] = 43;  // the native call got v0 wrong
  // The return address from r31, where the interpreted function ends too.
  native.pc = kCode + 0x100;
  ls_func_exit(fn, &native, 1);
  const std::string j = func_json();
  EXPECT_NE(j.find("\"found\":1,\"kind\":\"gpr\",\"frame\":12,\"entry\":\"0x80100000\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"interp_expected\":\"0x0000002A\",\"compiled_actual\":\"0x0000002B\",\"reg\":2"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"segments_checked\":1"), std::string::npos) << j;
}

// Uses no guest machine, so it does not derive from the fixture and has to reset the lockstep
// state itself.
TEST(LockstepJson, EmptyRecordsAndSmallBuffers) {
  ls_reset_for_tests();
  char buf[512];
  EXPECT_GT(ls_get_diverge_json(buf, sizeof buf), 0);
  EXPECT_STREQ(buf,
               "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"block\":\"0x00000000\",\"pc\":\"0x00000000\",\"addr\":"
               "\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\",\"reg\":0,"
               "\"blocks_checked\":0,\"window\":[0,0],\"div_idx\":0,\"trace\":[]}");
  EXPECT_EQ(ls_get_diverge_json(nullptr, 10), 0);
  // The answer stays below the buffer size even when the text is cut, unlike snprintf, which
  // returns the length it would have needed.
  EXPECT_LT(ls_get_func_json(buf, 16), 16);
}

}  // namespace
