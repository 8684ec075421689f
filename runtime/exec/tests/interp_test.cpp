// The instruction semantics that are easy to get subtly wrong: load delays, merges, division edge
// cases, wrapping arithmetic, COP0 moves, address-error entry and the words the CPU refuses.
#include <random>
#include <string>
#include <utility>

#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

constexpr uint32_t T1 = 9;  // base register holding kData

// One program with its start state and expected end state. Register lists are pairs of number and
// value, and registers that are not listed are not checked. The defaults let a case leave out its
// trailing fields.
struct Case {
  const char* name;
  std::vector<std::pair<int, uint32_t>> regs;
  std::vector<uint32_t> program;
  std::vector<std::pair<int, uint32_t>> expect_regs;
  // Value of SR before the first instruction; it carries the interrupt mode stack, the BEV bit and
  // the coprocessor enable bits 28-31.
  uint32_t sr = 0;
  uint32_t expect_pc = 0;  // 0: runs to the end of the program
  std::vector<std::pair<int, uint32_t>> expect_cop0 = {};
};

const uint32_t kLoaded = 0x11111111u;

// Memory is little-endian, with 0x33221100 at kData + 8. LWL at offset 9 therefore moves bytes 9
// and 8 into the top half: 0xAABBCCDD becomes 0x1100CCDD. An exception puts its code in CAUSE from
// bit 2 up, such as 4 << 2 for a load address error, the coprocessor number in bits 28-29, and bit
// 31 when it hit a delay slot, where EPC (register 14) names the branch. Entry shifts the SR mode
// stack left by two, so 0x1 becomes 0x4; RFE shifts it back but keeps bits 4-5, so 0x3C becomes
// 0x3F.
const std::vector<Case> kCases = {
    {"load is seen one instruction late", {{5, 1}}, {lw(5, 0, T1), addu(6, 5, 0), addu(7, 5, 0)}, {{6, 1}, {7, kLoaded}}},
    {"write in the delay slot wins", {{5, 1}}, {lw(5, 0, T1), ori(5, 0, 7), nop()}, {{5, 7}}},
    {"two loads in a row both arrive", {}, {lw(5, 0, T1), lw(6, 4, T1), nop(), nop()}, {{5, kLoaded}, {6, 0x77665544}}},
    {"LWL merges with the register", {{5, 0xAABBCCDD}}, {lwl(5, 9, T1), nop(), nop()}, {{5, 0x1100CCDD}}},
    {"LWL merges with the pending load", {{5, 0xAABBCCDD}}, {lw(5, 4, T1), lwl(5, 9, T1), nop(), nop()},
     {{5, 0x11005544}}},
    {"LWR then LWL read an unaligned word", {}, {lwr(5, 9, T1), lwl(5, 12, T1), nop(), nop()}, {{5, 0x44332211}}},
    {"DIV 0x80000000 by -1", {{5, 0x80000000}, {6, 0xFFFFFFFF}}, {div_(5, 6), mflo(7), mfhi(8)},
     {{7, 0x80000000}, {8, 0}}},
    {"DIV negative by zero", {{5, 0xFFFFFFFB}}, {div_(5, 0), mflo(7), mfhi(8)}, {{7, 1}, {8, 0xFFFFFFFB}}},
    {"DIV positive by zero", {{5, 5}}, {div_(5, 0), mflo(7), mfhi(8)}, {{7, 0xFFFFFFFF}, {8, 5}}},
    {"DIVU by zero", {{5, 7}}, {divu(5, 0), mflo(7), mfhi(8)}, {{7, 0xFFFFFFFF}, {8, 7}}},
    {"DIV truncates toward zero", {{5, 0xFFFFFFF9}, {6, 2}}, {div_(5, 6), mflo(7), mfhi(8)},
     {{7, 0xFFFFFFFD}, {8, 0xFFFFFFFF}}},
    {"MULT is signed 64-bit", {{5, 0xFFFFFFFD}, {6, 5}}, {mult(5, 6), mflo(7), mfhi(8)},
     {{7, 0xFFFFFFF1}, {8, 0xFFFFFFFF}}},
    {"ADD wraps without an exception", {{5, 0x7FFFFFFF}, {6, 1}}, {add(7, 5, 6), addi(8, 5, 1), sub(10, 7, 6)},
     {{7, 0x80000000}, {8, 0x80000000}, {10, 0x7FFFFFFF}}},
    {"SWL at offset 0 replaces the low byte", {{5, 0xAABBCCDD}}, {swl(5, 8, T1), lw(6, 8, T1), nop()},
     {{6, 0x332211AA}}},
    {"MTC0 writes only bits 8-9 of CAUSE", {{5, 0xFFFFFFFF}}, {mtc0(5, 13)}, {}, 0, 0, {{13, 0x300}}},
    {"RFE pops the mode stack and keeps bits 4-5", {}, {rfe()}, {}, 0x3C, 0, {{12, 0x3F}}},
    {"MFC0 has a load delay", {{5, 1}}, {mfc0(5, 12), addu(6, 5, 0), addu(7, 5, 0)}, {{6, 1}, {7, 0x1234}}, 0x1234},
    {"LH at an odd address", {{5, 3}}, {lh(5, 1, T1), ori(5, 0, 9)}, {{5, 3}}, 0x00000001, 0x80000080,
     {{8, ExecTest::kData + 1}, {13, 4 << 2}, {14, ExecTest::kCode}, {12, 0x4}}},
    {"SW at a misaligned address", {}, {sw(5, 2, T1)}, {}, 0, 0x80000080, {{8, ExecTest::kData + 2}, {13, 5 << 2}}},
    {"JR to a misaligned target", {{5, 0x80100002}}, {jr(5), nop()}, {}, 0, 0x80000080,
     {{8, 0x80100002}, {13, 4 << 2}, {14, ExecTest::kCode}}},
    {"BEV selects the ROM vector", {}, {lh(5, 1, T1)}, {}, 0x00400000, 0xBFC00180, {{13, 4 << 2}}},
    {"address error in a delay slot reports the branch", {}, {nop(), beq(0, 0, 4), lh(5, 1, T1), nop()}, {}, 0,
     0x80000080, {{13, 0x80000000u | (4 << 2)}, {14, ExecTest::kCode + 4}, {8, ExecTest::kData + 1}}},
    {"SPECIAL 3Fh is a reserved instruction", {}, {nop(), 0x0000003Fu, ori(5, 0, 1)}, {{5, 0}}, 0, 0x80000080,
     {{13, 0x0A << 2}, {14, ExecTest::kCode + 4}}},
    {"a COP0 command other than RFE is reserved", {}, {0x43E0003Fu}, {}, 0x30000000, 0x80000080, {{13, 0x0A << 2}}},
    {"COP1 with SR bit 29 clear is unusable", {}, {0x44020000u}, {}, 0, 0x80000080, {{13, 0x1000002Cu}}},
    {"SWC3 with SR bit 31 clear is unusable", {}, {0xEC850000u}, {}, 0, 0x80000080, {{13, 0x3000002Cu}}},
    {"SWC0 is always unusable", {}, {0xE0850000u}, {}, 0xF0000000, 0x80000080, {{13, 0x0000002Cu}}},
    {"COP3 with SR bit 31 set does nothing", {{2, 7}}, {0x4C020000u, nop()}, {{2, 7}}, 0x80000000},
    {"a refused word in a delay slot reports the branch", {}, {nop(), beq(0, 0, 4), 0x00000001u, nop()}, {}, 0,
     0x80000080, {{13, 0x80000000u | (0x0A << 2)}, {14, ExecTest::kCode + 4}}},
};

class InterpCaseTest : public ExecTest, public ::testing::WithParamInterface<Case> {};

// The order matters: memory and program first, then the base register, then the registers of the
// case, so a case that lists r9 would replace the base. Word 1 keeps 0x77665544 from load(), which
// the plain loads at offset 4 expect.
TEST_P(InterpCaseTest, Runs) {
  const Case& c = GetParam();
  load(kData, {0x33221100u, 0x77665544u});
  psx_host_write_word(kData, kLoaded);  // word 0 for the plain loads; words 2-3 below for merges
  psx_host_write_word(kData + 8, 0x33221100u);
  psx_host_write_word(kData + 12, 0x77665544u);
  load(kCode, c.program);
  // The stop address lies just past the last word, so a program of three words ends at kCode + 12.
  const uint32_t end = kCode + 4 * uint32_t(c.program.size());
  // Zero encodes a NOP, which gives the stop address a known word whatever RAM held there.
  psx_host_write_word(end, 0);
  cpu.gpr[T1] = kData;
  for (auto [reg, v] : c.regs) cpu.gpr[reg] = v;
  cpu.cop0[PSX_COP0_SR] = c.sr;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1);
  // A case that raises an exception ends at its vector, 0x80000080 or 0xBFC00180 with BEV set, and
  // dispatch still answers 1.
  EXPECT_EQ(cpu.pc, c.expect_pc ? c.expect_pc : end);
  // A load that is still in its delay when the program ends has not reached gpr yet; without this
  // the checks below would read the old value.
  psx_cpu_commit_delayed_load(&cpu);
  for (auto [reg, v] : c.expect_regs) EXPECT_EQ(cpu.gpr[reg], v) << "r" << reg;
  for (auto [reg, v] : c.expect_cop0) EXPECT_EQ(cpu.cop0[reg], v) << "cop0 r" << reg;
}

INSTANTIATE_TEST_SUITE_P(Instructions, InterpCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so "DIV
                           // 0x80000000 by -1" becomes "DIV_0x80000000_by__1". Case names must
                           // stay distinct after this replacement.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(ExecTest, StoresRecordTheirAddressForDiagnostics) {
  load(kCode, {nop(), swl(5, 0, T1), nop()});
  cpu.gpr[T1] = kData;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 12), 1);
  // The recorded value is the address of the store instruction, the second word of the program,
  // not the data address in T1.
  EXPECT_EQ(g_debug_last_store_pc, kCode + 4);
}

TEST_F(ExecTest, ControlTransferInDelaySlotIsNotExecuted) {
  // The branch compares r0 with itself and is always taken, so the jump behind it is reached as a
  // delay slot.
  load(kCode, {nop(), beq(0, 0, 4), j(kCode + 0x100), nop()});
  // The answer is 1 because the leading NOP had already run, unlike a program refused at its first
  // word, which answers 0.
  ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "control-transfer in delay slot");
}

TEST_F(ExecTest, UnsupportedFirstInstructionRunsNothing) {
  load(kCode, {0x04020000u /* REGIMM rt 2 */, ori(5, 0, 1)});
  EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 0);
  // The ORI after the refused word would have set r5 to 1.
  EXPECT_EQ(cpu.gpr[5], 0u);
  EXPECT_STREQ(g_unsupported_reason, "REGIMM rt");
}

// Random words with random registers: every outcome is allowed except a host crash. BREAK and GTE
// command words are left out: BREAK and unknown GTE commands end the program by design.
TEST_F(ExecTest, GarbageWordsNeverCrashTheHost) {
  // Static storage keeps both objects valid after the test returns, in case the activated backend
  // is held by pointer.
  static const PsxBiosIdentity id = {0, 0, 0, 0, 0, 0, 0, 0, "", "inert", 0};
  static const PsxBiosBackend inert = {&id, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr};
  ASSERT_EQ(psx_bios_activate(&inert), 1);
  // The fixed seed repeats the same words and registers on each run, so a crash can be reproduced.
  std::mt19937 rng(12345);
  load(kCode, std::vector<uint32_t>(1024, 0));
  auto ends_program = [](uint32_t w) {
    // BREAK, and SYSCALL (fatal without a RAM exception handler), end a program; so do GTE commands.
    return ((w >> 26) == 0 && ((w & 63) == 0x0D || (w & 63) == 0x0C)) || ((w >> 26) == 0x12 && (w & (1u << 25)));
  };
  for (int n = 0; n < 200000; ++n) {
    const uint32_t word = rng(), slot = rng();
    // The second word is filtered as well, because a branch in the first one executes it as its
    // delay slot.
    if (ends_program(word) || ends_program(slot)) continue;
    // About half of the registers get any 32-bit value, the others a word-aligned address in the 4
    // KiB from kData (0xFFC masks to 0-4092 in steps of 4), so memory accesses meet both good and
    // bad addresses. r0 is left out because it must stay zero.
    for (uint32_t k = 1; k < 32; ++k) cpu.gpr[k] = (rng() & 1) ? rng() : kData + (rng() & 0xFFC);
    // Repeated each round because a random word may itself have written SR.
    cpu.cop0[PSX_COP0_SR] &= ~0x00010000u;  // keep the cache unisolated so stores reach RAM
    // Only the delay slot is read from RAM; the word under test is passed straight to the call
    // below.
    psx_host_write_word(kCode + 4, slot);
    uint32_t next = 0;
    exec_one_fetched_context(&cpu, kCode, word, &next, 0, 0, 0);
  }
  // Getting here is the whole check, since a host crash would have ended the process.
  SUCCEED();
}

}  // namespace
