// GTE register moves, canonical form of the stored block, the projection hook and the fatal path
// for unknown commands.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/core/gte.h"
#include "runtime/core/tests/gte_test_regs.h"
#include "testing/child_process.h"

namespace {

using namespace gte_test;
using namespace Tessivane::GTE;

// Drives GTE register moves and commands and checks what is left in the registers. One table of
// write-then-read cases runs twice, against the block stored in CPUState and against the GTEState
// working copy, so both must agree. The canonical-form tests start from raw or random words and
// judge the block by literal values or by running the full canonicalisation on a copy. The hook
// tests share file-level variables and a global hook pointer that the fixture installs and clears.
// Unknown commands run in a child process because they end it.
struct MoveCase {
  const char* name;
  Regs writes;  // through MTC2/CTC2, in order
  Regs reads;   // through MFC2/CFC2
};

// The table is a function-local static, built on first call, so it does not depend on the
// initialisation order of other globals.
const std::vector<MoveCase>& move_cases() {
  // Worked colour case: IR1 = 0xFFFF is -1 and gives 0, IR2 = 0x1000 >> 7 is 32 and is held at 31,
  // IR3 = 0x380 >> 7 is 7, so ORGB reads 31 << 5 | 7 << 10. In the other direction a field of 31
  // in IRGB loads 31 << 7 = 0xF80. For FLAG, bits 0-11 are dropped and bit 31 is computed from the
  // error bits: 0x2000 raises it, 0x80000 does not.
  static const std::vector<MoveCase> cases = {
      {"vz_sign_extends", {D(d::VZ0, 0x12348900)}, {D(d::VZ0, 0xFFFF8900)}},
      {"ir0_sign_extends", {D(d::IR0, 0x00017FFF)}, {D(d::IR0, 0x7FFF)}},
      {"otz_zero_extends", {D(d::OTZ, 0xFFFF8000)}, {D(d::OTZ, 0x8000)}},
      {"sz_zero_extends", {D(d::SZ3, 0x12345678)}, {D(d::SZ3, 0x5678)}},
      {"full_words_kept",
       {D(d::VXY0, 0x12345678), D(d::RGBC, 0xA1B2C3D4), D(d::RES1, 0xCAFEF00D), D(d::MAC1, 0x80000000)},
       {D(d::VXY0, 0x12345678), D(d::RGBC, 0xA1B2C3D4), D(d::RES1, 0xCAFEF00D), D(d::MAC1, 0x80000000)}},
      {"sxy2_also_sets_sxyp", {D(d::SXY2, 0x00050006)}, {D(d::SXY2, 0x00050006), D(d::SXYP, 0x00050006)}},
      {"sxyp_pushes_fifo",
       {D(d::SXY0, 1), D(d::SXY1, 2), D(d::SXY2, 3), D(d::SXYP, 4)},
       {D(d::SXY0, 2), D(d::SXY1, 3), D(d::SXY2, 4), D(d::SXYP, 4)}},
      {"irgb_sets_ir", {D(d::IRGB, 0x7FFF)},
       {D(d::IR1, 0xF80), D(d::IR2, 0xF80), D(d::IR3, 0xF80), D(d::IRGB, 0x7FFF), D(d::ORGB, 0x7FFF)}},
      {"irgb_high_bits_dropped", {D(d::IRGB, 0xFFFF8421)},
       {D(d::IR1, 0x080), D(d::IR2, 0x080), D(d::IR3, 0x080), D(d::IRGB, 0x0421)}},
      {"orgb_from_ir_ranges",
       {D(d::IR1, 0xFFFF), D(d::IR2, 0x1000), D(d::IR3, 0x0380)},
       {D(d::ORGB, 0x1C00 | 0x1F << 5), D(d::IRGB, 0x1C00 | 0x1F << 5)}},
      {"orgb_ir_fff_is_31", {D(d::IR1, 0x0FFF), D(d::IR2, 0x007F)}, {D(d::ORGB, 0x1F)}},
      {"orgb_and_lzcr_read_only", {D(d::ORGB, 0x1234), D(d::LZCR, 5)}, {D(d::ORGB, 0), D(d::LZCR, 32)}},
      {"lzcr_of_zero", {D(d::LZCS, 0)}, {D(d::LZCR, 32)}},
      {"lzcr_of_all_ones", {D(d::LZCS, 0xFFFFFFFF)}, {D(d::LZCR, 32), D(d::LZCS, 0xFFFFFFFF)}},
      {"lzcr_of_one", {D(d::LZCS, 1)}, {D(d::LZCR, 31)}},
      {"lzcr_of_sign_bit", {D(d::LZCS, 0x80000000)}, {D(d::LZCR, 1)}},
      {"lzcr_of_int_max", {D(d::LZCS, 0x7FFFFFFF)}, {D(d::LZCR, 1)}},
      {"lzcr_counts_leading_ones", {D(d::LZCS, 0xFFFF0000)}, {D(d::LZCR, 16)}},
      {"lzcr_counts_leading_zeros", {D(d::LZCS, 0x00010000)}, {D(d::LZCR, 15)}},
      {"ctrl_narrow_sign_extend",
       {C(c::RT33, 0x12348000), C(c::L33, 0xFFFF7FFF), C(c::LB3, 0x0000FFFF), C(c::DQA, 0x0001FFFF),
        C(c::ZSF3, 0x00008001), C(c::ZSF4, 0x00010100)},
       {C(c::RT33, 0xFFFF8000), C(c::L33, 0x7FFF), C(c::LB3, 0xFFFFFFFF), C(c::DQA, 0xFFFFFFFF),
        C(c::ZSF3, 0xFFFF8001), C(c::ZSF4, 0x100)}},
      {"h_reads_sign_extended", {C(c::H, 0x8000)}, {C(c::H, 0xFFFF8000)}},
      {"ctrl_full_words_kept",
       {C(c::RT11RT12, 0x80017FFF), C(c::TRX, 0x80000001), C(c::DQB, 0xFEDCBA98), C(c::OFY, 0x12345678)},
       {C(c::RT11RT12, 0x80017FFF), C(c::TRX, 0x80000001), C(c::DQB, 0xFEDCBA98), C(c::OFY, 0x12345678)}},
      {"flag_low_bits_dropped", {C(c::FLAG, 0x00001FFF)}, {C(c::FLAG, 0x00001000)}},
      {"flag_error_bit_sets_summary", {C(c::FLAG, 0x00002000)}, {C(c::FLAG, 0x80002000)}},
      {"flag_colour_bit_no_summary", {C(c::FLAG, 0x00080000)}, {C(c::FLAG, 0x00080000)}},
      {"flag_summary_not_writable", {C(c::FLAG, 0x80000000)}, {C(c::FLAG, 0)}},
      {"flag_all_bits", {C(c::FLAG, 0xFFFFFFFF)}, {C(c::FLAG, 0xFFFFF000)}},
      {"out_of_range_reads_zero", {D(d::VXY0, 0x1234)}, {D(40, 0), C(32, 0), D(255, 0)}},
  };
  return cases;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of MoveCase;
// without it a failing parameter prints as raw bytes.
void PrintTo(const MoveCase& k, std::ostream* os) { *os << k.name; }

class GteMoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(GteMoveTest, StoredBlock) {
  // Starts from zero, which some cases rely on: a write to LZCR is ignored and it still reads 32,
  // the count for LZCS = 0.
  CPUState cpu{};
  write_all(&cpu, GetParam().writes);
  for (const Reg& r : GetParam().reads) EXPECT_EQ(read_one(&cpu, r), r.v) << (r.ctrl ? "ctrl " : "data ") << r.n;
}

// Same cases through the functions that take a GTEState. The register number is narrowed to
// uint8_t, and 255, the largest in the table, still fits.
TEST_P(GteMoveTest, WorkingCopy) {
  GTEState g{};
  for (const Reg& r : GetParam().writes)
    r.ctrl ? gte_ctc2(&g, static_cast<uint8_t>(r.n), r.v) : gte_mtc2(&g, static_cast<uint8_t>(r.n), r.v);
  for (const Reg& r : GetParam().reads) {
    const uint32_t got = r.ctrl ? gte_cfc2(&g, static_cast<uint8_t>(r.n)) : gte_mfc2(&g, static_cast<uint8_t>(r.n));
    EXPECT_EQ(got, r.v) << (r.ctrl ? "ctrl " : "data ") << r.n;
  }
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Moves, GteMoveTest, ::testing::ValuesIn(move_cases()),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// Raw words as a state load or generated code might leave them: none in canonical form.
void fill_non_canonical(CPUState* cpu) {
  cpu->gte_data[d::VZ0] = 0x12348000;
  // Only the low half, 0xF000, counts.
  cpu->gte_data[d::IR1] = 0x0001F000;  // -0x1000 once sign-extended
  cpu->gte_data[d::IR2] = 0x00000800;
  cpu->gte_data[d::OTZ] = 0xFFFF1234;
  cpu->gte_data[d::SZ2] = 0xABCD0042;
  cpu->gte_data[d::SXY2] = 0x00070008;
  // Deliberately differs from SXY2, so a stale word can be told from the derived one.
  cpu->gte_data[d::SXYP] = 0xDEADBEEF;
  cpu->gte_data[d::IRGB] = 0x1234;
  cpu->gte_data[d::ORGB] = 0x4321;
  cpu->gte_data[d::LZCS] = 0x00FF0000;
  cpu->gte_data[d::LZCR] = 3;
  cpu->gte_ctrl[c::H] = 0x00008000;
  cpu->gte_ctrl[c::ZSF4] = 0x7777FFFF;
  cpu->gte_ctrl[c::FLAG] = 0x00002FFF;
}

// Expected values for fill_non_canonical. FLAG is left to the callers because it depends on the
// route: a register write keeps the stored error bit, a command replaces the word.
void expect_canonical(const CPUState& cpu) {
  EXPECT_EQ(cpu.gte_data[d::VZ0], 0xFFFF8000u);
  EXPECT_EQ(cpu.gte_data[d::IR1], 0xFFFFF000u);
  EXPECT_EQ(cpu.gte_data[d::OTZ], 0x1234u);
  EXPECT_EQ(cpu.gte_data[d::SZ2], 0x42u);
  EXPECT_EQ(cpu.gte_data[d::SXYP], 0x00070008u);
  EXPECT_EQ(cpu.gte_data[d::IRGB], 0x10u << 5);  // IR1 negative -> 0, IR2 0x800 -> 16
  EXPECT_EQ(cpu.gte_data[d::ORGB], 0x10u << 5);
  // LZCS is 0x00FF0000, which has eight leading zeros; the stored 3 must not survive.
  EXPECT_EQ(cpu.gte_data[d::LZCR], 8u);
  EXPECT_EQ(cpu.gte_ctrl[c::H], 0xFFFF8000u);
  EXPECT_EQ(cpu.gte_ctrl[c::ZSF4], 0xFFFFFFFFu);
}

TEST(GteCanonicalForm, ReadsDeriveFromRawWords) {
  CPUState cpu{};
  fill_non_canonical(&cpu);
  EXPECT_EQ(gte_read_data(&cpu, d::VZ0), 0xFFFF8000u);
  EXPECT_EQ(gte_read_data(&cpu, d::SXYP), 0x00070008u);
  EXPECT_EQ(gte_read_data(&cpu, d::ORGB), 0x10u << 5);
  EXPECT_EQ(gte_read_data(&cpu, d::LZCR), 8u);
  EXPECT_EQ(gte_read_ctrl(&cpu, c::H), 0xFFFF8000u);
  // Reads compute the canonical value on the way out; the raw word stays in place until a write or
  // a command.
  EXPECT_EQ(cpu.gte_data[d::SXYP], 0xDEADBEEFu) << "a read must not change the block";
}

// A block of random words brought to canonical form, as a running machine's is after its first move.
CPUState random_canonical_block(std::mt19937* rng) {
  CPUState cpu{};
  for (uint32_t& w : cpu.gte_data) w = (*rng)();
  for (uint32_t& w : cpu.gte_ctrl) w = (*rng)();
  gte_canonicalize_cpu_state(&cpu);
  return cpu;
}

// Empty when the block is canonical, else the first word a full canonicalisation would change.
std::string first_non_canonical_word(const CPUState& cpu) {
  CPUState canon = cpu;
  gte_canonicalize_cpu_state(&canon);
  for (int i = 0; i < 32; ++i) {
    if (canon.gte_data[i] != cpu.gte_data[i]) return "data " + std::to_string(i);
    if (canon.gte_ctrl[i] != cpu.gte_ctrl[i]) return "ctrl " + std::to_string(i);
  }
  return "";
}

TEST(GteCanonicalForm, EveryWriteCanonicalisesTheWholeBlock) {
  {  // raw words (nothing known about them), then one write of each kind
    for (bool ctrl : {false, true}) {
      // A new raw block for each kind of write, since the first write already repairs the whole
      // block.
      CPUState cpu{};
      fill_non_canonical(&cpu);
      // TRX and VXY1 are full words from which nothing else is derived, so any repair seen
      // elsewhere comes from the write path and not from the value written.
      if (ctrl) gte_write_ctrl(&cpu, c::TRX, 5);
      else gte_write_data(&cpu, d::VXY1, 5);
      expect_canonical(cpu);
      // 0x2FFF loses its low 12 bits, and the remaining 0x2000 is an error bit that sets bit 31.
      EXPECT_EQ(cpu.gte_ctrl[c::FLAG], 0x80002000u);
    }
  }
  // Every register, values at the edges of the narrow and derived registers and random ones, on a
  // block already known canonical: only the written word and the words derived from it change.
  std::mt19937 rng(55);
  // 0x7C1F has the outer two 5-bit colour fields full and the middle one empty; 0x00017FFF has a
  // set bit just above the 16 that are kept.
  const uint32_t edges[] = {0, 0xFFFFFFFF, 0x7FFF, 0x8000, 0xFFFF8000, 0x00017FFF, 0x80000000, 0x7C1F};
  for (bool ctrl : {false, true}) {
    for (uint32_t reg = 0; reg < 32; ++reg) {
      std::vector<uint32_t> values(std::begin(edges), std::end(edges));
      for (int i = 0; i < 24; ++i) values.push_back(rng());
      for (uint32_t v : values) {
        // Each value gets its own block, so an error left by one write cannot show up under the
        // next.
        CPUState cpu = random_canonical_block(&rng);
        ctrl ? gte_write_ctrl(&cpu, reg, v) : gte_write_data(&cpu, reg, v);
        const std::string bad = first_non_canonical_word(cpu);
        ASSERT_EQ(bad, "") << (ctrl ? "CTC2 " : "MTC2 ") << reg << " = 0x" << std::hex << v;
      }
    }
  }
}

// A register move repairs only a block of unknown form, so no command may leave a canonical one
// non-canonical.
TEST(GteCanonicalForm, EveryCommandKeepsTheBlockCanonical) {
  const uint32_t ops[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                          0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
  std::mt19937 rng(1055);
  for (uint32_t op : ops) {
    for (int i = 0; i < 64; ++i) {
      // sf, mx, v, cv and lm from the random word; the opcode fixed.
      const uint32_t command = (rng() & 0x01FFFFC0u) | op;
      CPUState cpu = random_canonical_block(&rng);
      psx_hle_gte_execute(&cpu, command);
      const std::string bad = first_non_canonical_word(cpu);
      ASSERT_EQ(bad, "") << "command 0x" << std::hex << command;
    }
  }
}

TEST(GteCanonicalForm, CanonicaliseEntryPoint) {
  CPUState cpu{};
  fill_non_canonical(&cpu);
  gte_canonicalize_cpu_state(&cpu);
  expect_canonical(cpu);
}

TEST(GteCanonicalForm, CommandPacksCanonicalBlockAndIgnoresStoredFlag) {
  CPUState cpu{};
  fill_non_canonical(&cpu);
  // SXY0 and SXY1 are zero here, so the cross product is 0 and nothing overflows; the stored error
  // bit must not carry over into the new FLAG.
  psx_hle_gte_execute(&cpu, 0x06);  // NCLIP touches MAC0 and FLAG only
  expect_canonical(cpu);
  EXPECT_EQ(cpu.gte_ctrl[c::FLAG], 0u);
}

TEST(GteCanonicalForm, OutOfRangeWritesLeaveBlockUntouched) {
  CPUState cpu{};
  fill_non_canonical(&cpu);
  const CPUState before = cpu;
  // 32 is the first number past either bank. An ignored write must also skip the repair, so the
  // raw words have to remain as they were.
  gte_write_data(&cpu, 32, 0xFFFFFFFF);
  gte_write_ctrl(&cpu, 32, 0xFFFFFFFF);
  gte_write_ctrl(&cpu, 200, 0xFFFFFFFF);
  EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
}

// SXY2 and SXYP hold different values to show which one is read: the working copy returns its own
// SXYP field, while the stored block derives it from SXY2.
TEST(GteWorkingCopy, SxypReadsTheCopyAndHighRegistersAreZero) {
  GTEState g{};
  g.SXY2 = 0x11112222;
  g.SXYP = 0x33334444;
  EXPECT_EQ(gte_mfc2(&g, d::SXYP), 0x33334444u);
  EXPECT_EQ(gte_mfc2(&g, 32), 0u);
  EXPECT_EQ(gte_cfc2(&g, 255), 0u);
  gte_mtc2(&g, 40, 0x1234);
  gte_ctc2(&g, 40, 0x1234);
  EXPECT_EQ(g.SXYP, 0x33334444u);
}

// ---- projection hook ----

int s_hook_calls;
// SetUp puts -1 here, so 0 or 1 proves that the hook ran.
int s_hook_is_rtpt;
// SetUp does not reset this; each test sets it before issuing a command.
int s_hook_result;

// Doubles the diagonal of the fixture's matrix directly in the block. A result of 1 makes the
// rewrite last for one command, 0 leaves it in place.
int double_rotation_hook(CPUState* cpu, uint32_t, int is_rtpt) {
  ++s_hook_calls;
  s_hook_is_rtpt = is_rtpt;
  cpu->gte_ctrl[c::RT11RT12] = 0x2000;
  cpu->gte_ctrl[c::RT22RT23] = 0x2000;
  cpu->gte_ctrl[c::RT33] = 0x2000;
  return s_hook_result;
}

class GteProjectionHook : public ::testing::Test {
 protected:
  void SetUp() override {
    s_hook_calls = 0;
    s_hook_is_rtpt = -1;
    g_psx_projection_command = double_rotation_hook;
    // 0x1000 is 1.0 once the command shifts by 12, so the matrix is the identity. All three
    // vertices are the same (0x10, 0x20, 0x100), so RTPT ends with the same results as RTPS.
    write_all(&cpu_, Regs{C(c::RT11RT12, 0x1000), C(c::RT22RT23, 0x1000), C(c::RT33, 0x1000),
                          D(d::VXY0, 0x00200010), D(d::VZ0, 0x100), D(d::VXY1, 0x00200010), D(d::VZ1, 0x100),
                          D(d::VXY2, 0x00200010), D(d::VZ2, 0x100)});
  }
  // The pointer is global; left set, it would alter projection commands in later tests of this
  // binary.
  void TearDown() override { g_psx_projection_command = nullptr; }
  CPUState cpu_{};
};

TEST_F(GteProjectionHook, RewriteAppliesToOneCommandWhenHookReportsIt) {
  s_hook_result = 1;
  const CPUState before = cpu_;
  psx_hle_gte_execute(&cpu_, 0x01 | 1u << 19);
  EXPECT_EQ(s_hook_calls, 1);
  EXPECT_EQ(s_hook_is_rtpt, 0);
  // Bit 19 asks for the shift by 12: 0x2000 * 0x10 >> 12 = 0x20, against 0x10 with the original
  // matrix. This proves that the command used the rewrite.
  EXPECT_EQ(gte_read_data(&cpu_, d::MAC1), 0x20u);
  EXPECT_EQ(gte_read_data(&cpu_, d::SZ3), 0x200u);
  // The first eight control words are the rotation and translation, which must be back to their
  // values from before the command.
  EXPECT_EQ(std::memcmp(before.gte_ctrl, cpu_.gte_ctrl, 8 * sizeof(uint32_t)), 0);
}

TEST_F(GteProjectionHook, RewriteStaysWhenHookReportsNothing) {
  s_hook_result = 0;
  psx_hle_gte_execute(&cpu_, 0x30 | 1u << 19);
  EXPECT_EQ(s_hook_is_rtpt, 1);
  EXPECT_EQ(gte_read_data(&cpu_, d::MAC1), 0x20u);
  EXPECT_EQ(gte_read_ctrl(&cpu_, c::RT11RT12), 0x2000u);
}

TEST_F(GteProjectionHook, OtherCommandsDoNotCallIt) {
  s_hook_result = 1;
  for (uint32_t command : {0x06u, 0x12u, 0x13u, 0x2Du})
    psx_hle_gte_execute(&cpu_, command);
  EXPECT_EQ(s_hook_calls, 0);
}

// ---- unknown commands ----

TEST(GteUnknownCommand, HaltsWithCrashReport) {
  // The last value has bits set above the opcode; only its low six bits, 0x15, select the command
  // and appear in the message.
  for (uint32_t command : {0x00u, 0x02u, 0x3Cu, 0x0180015u}) {
    const TvChildResult r = tv_run_in_child({}, [command] {
      CPUState cpu{};
      cpu.pc = 0x80012340;
      gte_execute(&cpu, command);
      // Reached only if the command returns; exit code 0 then fails the check for 1.
      return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    char op[8];
    std::snprintf(op, sizeof op, "0x%02X", command & 0x3F);
    EXPECT_NE(r.err.find(std::string("FATAL: GTE: unknown command ") + op), std::string::npos) << r.err;
    // The report must carry the pc set in the child.
    EXPECT_NE(r.err.find("cpu pc 0x80012340"), std::string::npos) << r.err;
  }
}

}  // namespace
