// Precise slices: the block decision and its bound modes, the deliverable test, precise runs, the
// interpreter checkpoint section, the saved pending load and slice-diag.json. Settings are read once
// per process, so cases with their own environment run in a child.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gpu/source_gpu_internal.h"
#include "gpu/source_gpu_runtime.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

using namespace mips;

namespace {

// COP2 move to a general register: t is the destination in bits 16 to 20 and d the COP2 register
// in bits 11 to 15, so mfc2(8, 0) is 0x48080000.
inline uint32_t mfc2(uint32_t t, uint32_t d) { return 0x48000000u | t << 16 | d << 11; }
inline uint32_t sw_i_mask() { return sw(8, 0x1074, 1); }  // sw t0, 0x1074(at): at = 0x1F800000

// The slice settings, counters and interrupt registers are globals shared by the cases of this
// process. SetUp and TearDown put them back so that one case does not decide the next one's
// outcome; cases that need other settings use a child.
class Slice : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    psx_precise_slice_reset_for_tests();
    g_source_gpu_runtime_running = 0;
  }
  void TearDown() override {
    g_source_gpu_runtime_running = 0;
    i_mask = 0;
    i_stat = 0;
    ExecTest::TearDown();
  }
  // The faithful GPU model on, with none of its own events due.
  static void gpu_model_on_without_events() {
    g_source_gpu_runtime_running = 1;
    // The largest time on both clocks puts the GPU and DMA events out of reach, so the VBlank set
    // by next_event_in remains the nearest deadline.
    g_sgr.clock.gpu_due = g_sgr.clock.dma_due = ~0ull;
  }
  // The next device event (VBlank, the only enabled line) `cycles` away.
  static void next_event_in(uint32_t cycles) {
    i_mask = 1;
    // Moves the position within the frame instead of the event itself: the VBlank comes once a
    // full period has passed. The argument must not exceed g_psx_vblank_cycles, or the unsigned
    // subtraction wraps.
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - cycles);
  }
  // A block of `count` ORIs ending in JR RA (the count includes the JR and its slot).
  void load_block(uint32_t count) {
    // Each body instruction adds 1 to r9, so r9 tells afterwards how many ran: a block of 50
    // leaves 48. The count must be at least 2, for the JR and its slot.
    std::vector<uint32_t> code(count - 2, addiu(9, 9, 1));
    code.push_back(jr(31));
    code.push_back(nop());
    load(kCode, code);
    cpu.gpr[31] = kCode + 0x400;
  }
};

struct DecisionCase {
  const char* name;
  const char* slice;
  const char* margin;
  const char* always;
  int expected;
};

// The block has 50 instructions and the deadline is 60 cycles away. With margin 0 the block fits,
// as 50 is below 60; with margin 10 it reaches 60 exactly, which already calls for a precise run.
// The row with slice value 10 has that margin too, so it would fire if the value counted as on.
TEST_F(Slice, BlockDecisionWithoutTheGpuModel) {
  const DecisionCase cases[] = {
      {"slices off", nullptr, nullptr, nullptr, 0},
      {"a leading one is not on", "10", "10", nullptr, 0},
      {"margin 0 fits", "1", nullptr, nullptr, 0},
      {"margin 10 reaches the deadline", "1", "10", nullptr, 1},
      {"a negative margin is 0", "1", "-5", nullptr, 0},
      {"always precise", "1", nullptr, "1", 1},
  };
  load_block(50);
  for (const DecisionCase& c : cases) {
    TvChildEnv env;
    auto put = [&env](const char* name, const char* value) {
      // Variables without a value are removed explicitly, so that a setting inherited from the
      // caller's shell cannot change a row.
      if (value) env.set.push_back({name, value});
      else env.unset.push_back(name);
    };
    put("PSX_PRECISE_SLICE", c.slice);
    put("PSX_PRECISE_MARGIN", c.margin);
    put("PSX_PRECISE_ALWAYS", c.always);
    const TvChildResult r = tv_run_in_child(env, [&] {
      psx_precise_slice_init_from_env();
      next_event_in(60);
      // Each check has its own exit code, 90 to 94, so the failing step can be read from the
      // child's result.
      if (cycles_to_next_event() != 60) return 90;
      cpu.pc = 0;
      const int ran = psx_slice_block_impl(&cpu, kCode, 50, 0);
      if (ran != c.expected) return 91;
      if (c.slice && std::strcmp(c.slice, "1") == 0 && g_slice_probe_deadline != 60) return 92;
      // A precise run executes the whole block itself: r9 is 48 and pc is the return address. The
      // 49 iterations are the 48 additions plus one for the JR with its slot.
      if (ran && (cpu.pc != kCode + 0x400 || cpu.gpr[9] != 48 || g_slice_fired != 1 || g_slice_exit_reason != 1 ||
                  g_slice_exit_iter != 49))
        return 93;
      // When the block is declined, nothing may have been executed, because the caller still has
      // to run it from the start.
      if (!ran && (cpu.gpr[9] != 0 || g_slice_fired != 0)) return 94;
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
  }
}

struct BoundCase {
  const char* name;
  const char* mode;
  uint32_t deadline;  // cycles to the next event
  uint32_t sr;
  // The instruction-cache bound depends on a setting known inside the child, so the table holds a
  // marker and the test computes the value there.
  uint32_t bound;     // expected; ~0u: compute the instruction-cache bound
  int expected;
};

TEST_F(Slice, BoundModesWithTheGpuModel) {
  // lw, mult, nop, nop: one load and one multiply in 4 instructions.
  const std::vector<uint32_t> block = {lw(8, 0, 4), mult(8, 9), nop(), nop()};
  // The quick bound of 1312 is enough while the deadline lies beyond it, as at 2000. At 1000 it is
  // not, and the exact bound is worked out: 4 * 8 = 32, plus 240 and 37 for the one load and the
  // one multiply, gives 309. A deadline of 309 is then just reached, and the block runs precisely.
  const BoundCase cases[] = {
      {"default: the quick bound", nullptr, 2000, 0, 1312, 0},
      {"default: the exact bound", nullptr, 1000, 0, 4 * 8 + 240 + 37, 0},
      {"default: the exact bound reaches the deadline", nullptr, 309, 0, 309, 1},
      {"nosteal", "nosteal", 2000, 0, 512, 0},
      {"none", "none", 2000, 0, 0, 0},
      {"icache", "icache", 2000, 0, ~0u, 0},
      {"COP2 usable without a COP2 read", nullptr, 2000, 1u << 30, 1312, 0},
  };
  for (const BoundCase& c : cases) {
    TvChildEnv env;
    if (c.mode) env.set.push_back({"PSX_SLICE_BOUND", c.mode});
    env.set.push_back({"PSX_PRECISE_SLICE", "1"});
    const TvChildResult r = tv_run_in_child(env, [&] {
      psx_precise_slice_init_from_env();
      gpu_model_on_without_events();
      load(kCode, block);
      load(kCode + 16, {jr(31), nop()});
      cpu.gpr[31] = kCode + 0x400;
      // The load in the block goes through a0, so a0 must hold a readable address for the row that
      // really executes it.
      cpu.gpr[4] = kData;
      cpu.cop0[PSX_COP0_SR] = c.sr;
      next_event_in(c.deadline);
      // Here the four instructions count one each: 4 + 240 + 37 = 281, or 288 when the instruction
      // cache is active.
      const uint32_t icache_bound = 4 + 240 + 37 + (g_psx_icache_active > 0 ? 7 : 0);
      const int ran = psx_slice_block_impl(&cpu, kCode, 4, 0);
      const uint32_t want = c.bound == ~0u ? icache_bound : c.bound;
      std::printf("bound %u (want %u) deadline %u ran %d\n", g_slice_probe_bound, want, g_slice_probe_deadline, ran);
      return g_slice_probe_bound == want && ran == c.expected ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
  }
  // A COP2 read with COP2 usable always runs precisely; so does a forced block.
  for (int force : {0, 1}) {
    const TvChildResult r = tv_run_in_child({{{"PSX_PRECISE_SLICE", "1"}}, {}}, [&] {
      psx_precise_slice_init_from_env();
      gpu_model_on_without_events();
      load(kCode, {force ? nop() : mfc2(8, 0), nop(), jr(31), nop()});
      cpu.gpr[31] = kCode + 0x400;
      cpu.cop0[PSX_COP0_SR] = force ? 0 : 1u << 30;
      // The deadline is far beyond what four instructions can take, so no bound could trigger the
      // slice. Only the COP2 read or the force argument can make it run.
      next_event_in(100000);
      return psx_slice_block_impl(&cpu, kCode, 4, force) == 1 && cpu.pc == kCode + 0x400 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << "force " << force << "\n" << r.out << r.err;
  }
}

struct DeliverCase {
  const char* name;
  uint32_t istat, imask, sr, cause;
  uint32_t in_exc;
  int expected;
};

// Delivery needs bit 0 of SR and a pending line that SR also enables. The controller drives bit
// 10, so 0x401 lets it through while 0x400 and 0x001 each lack one half. The software interrupt
// uses bit 8 in both CAUSE and SR and needs nothing from the controller.
TEST_F(Slice, DeliverableTest) {
  const DeliverCase cases[] = {
      {"nothing pending", 0, 1, 0x401, 0, 0, 0},
      {"pending and enabled", 1, 1, 0x401, 0, 0, 1},
      {"interrupts disabled", 1, 1, 0x400, 0, 0, 0},
      {"controller line masked in SR", 1, 1, 0x001, 0, 0, 0},
      {"software interrupt", 0, 0, 0x101, 0x100, 0, 1},
      {"inside an exception", 1, 1, 0x401, 0, 1, 0},
  };
  for (const DeliverCase& c : cases) {
    i_stat = c.istat;
    i_mask = c.imask;
    cpu.cop0[PSX_COP0_SR] = c.sr;
    cpu.cop0[PSX_COP0_CAUSE] = c.cause;
    in_exception = c.in_exc;
    cpu.pc = 0x80123450;
    EXPECT_EQ(precise_irq_deliverable(&cpu), c.expected) << c.name;
    in_exception = 0;
  }
  uint64_t refused = 0;
  uint32_t first = 0;
  precise_irq_refusals(&refused, &first);
  // Four rows expect 0, but only the one inside an exception counts as a refusal: there the
  // interrupt was otherwise ready. The recorded address is the pc at that moment.
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(first, 0x80123450u);
  i_stat = i_mask = 0;
}

// An interrupt that becomes deliverable in the middle of a block (the block itself unmasks it) is
// taken at the same instruction as in an interpreter-only run with per-instruction checks.
TEST_F(Slice, InterruptDueMidBlockIsTakenAtTheSameInstruction) {
  const uint32_t handler = 0x80110000u;
  // The first two instructions build the I/O base and the value 8, the DMA bit. The store at kCode
  // + 8 writes it to the interrupt mask, which makes the already pending DMA line deliverable, so
  // the interrupt belongs at the next instruction, kCode + 12.
  const std::vector<uint32_t> block = {lui(1, 0x1F80), ori(8, 0, 8), sw_i_mask(), ori(10, 0, 2),
                                       ori(11, 0, 3),  jr(31),       nop()};
  struct Outcome {
    uint32_t epc, marker, pc, gpr[32];
  };
  auto prepare = [&] {
    load(kCode, block);
    // The RAM vector's LUI/ADDIU pair names the handler; it acknowledges, marks RAM and returns.
    load(0x80000080u, {lui(26, handler >> 16), addiu(26, 26, 0)});
    // The store offset 0x40 is added to the upper half of kData alone, so kData must have a zero
    // lower half. The write of 0 to 0x1F801070 clears the pending line; without it the interrupt
    // would still be due on return.
    load(handler, {ori(26, 0, 0x77), lui(27, kData >> 16), sw(26, 0x40, 27), lui(27, 0x1F80), sw(0, 0x1070, 27),
                   jr(0), nop()});
    std::memset(cpu.gpr, 0, sizeof cpu.gpr);
    cpu.gpr[31] = kCode + 0x400;
    load(kCode + 0x400, {nop()});
    cpu.cop0[PSX_COP0_SR] = 0x401;
    // EPC is cleared so that the value left by the first run cannot pass for the second run's
    // result.
    cpu.cop0[14] = 0;
    psx_advance_cycles_slow(20000);  // past the cooldown of an earlier delivery
    psx_host_write_word(kData + 0x40, 0);
    i_mask = 0;
    i_stat = 1u << 3;  // DMA: pending, masked
  };
  auto outcome = [&] {
    Outcome o{};
    o.epc = cpu.cop0[14];
    o.marker = psx_read_word(kData + 0x40);
    o.pc = cpu.pc;
    std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
    return o;
  };
  const TvChildResult r = tv_run_in_child({{{"PSX_PRECISE_SLICE", "1"}, {"PSX_PRECISE_ALWAYS", "1"}}, {}}, [&] {
    psx_precise_slice_init_from_env();
    // Interpreter only, checking before every instruction as with the faithful GPU model.
    prepare();
    g_source_gpu_runtime_running = 1;
    run(kCode, kCode + 0x400);
    g_source_gpu_runtime_running = 0;
    const Outcome interp = outcome();
    // Precise: the slice fires and takes the interrupt, then the block is finished by the interpreter.
    prepare();
    // The slice is made without the GPU model, so the forced setting from the environment is what
    // makes it run. It ends where the interrupt was taken, and the rest of the block is left to
    // the run below.
    const int ran = psx_slice_block_impl(&cpu, kCode, 7, 0);
    const uint32_t stopped = cpu.pc;
    run(cpu.pc, kCode + 0x400);
    const Outcome precise = outcome();
    std::printf("interp epc %08X marker %X pc %08X; precise ran %d stopped %08X epc %08X marker %X pc %08X\n",
                interp.epc, interp.marker, interp.pc, ran, stopped, precise.epc, precise.marker, precise.pc);
    int fails = 0;
    // The exit code is the number of failed groups: the slice and its stopping point, the two EPC
    // values, the two markers, and the final pc with all registers.
    fails += ran != 1 || g_slice_irq_taken < 1 || stopped != kCode + 12;
    fails += interp.epc != kCode + 12 || precise.epc != interp.epc;
    fails += interp.marker != 0x77 || precise.marker != 0x77;
    fails += precise.pc != interp.pc || std::memcmp(precise.gpr, interp.gpr, sizeof interp.gpr) != 0;
    return fails;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// ---- Checkpoint section ----

std::vector<uint8_t> section(std::initializer_list<uint32_t> words) {
  // Words are stored lowest byte first whatever the host's byte order: 0x80100010 becomes 10 00 10
  // 80. Nine words make the 36 bytes of a section.
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(w >> (8 * k)));
  return b;
}

struct SectionCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int gpu;
  int valid;
};

TEST_F(Slice, CheckpointSectionRules) {
  // The nine words are the resume flag, the pc, a flag, the branch target, another flag, and then
  // the saved load as register, value, age and armed. Most bad rows break a single rule, so that a
  // failure names the rule.
  const SectionCase cases[] = {
      {"all zero", section({0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, 1},
      {"resumable delay slot", section({1, 0x80100010, 1, 0x80100100, 1, 5, 0x1234, 1, 1}), 0, 1},
      {"wrong size", section({0, 0, 0, 0, 0, 0, 0, 0}), 0, 0},
      {"resume 0 with a pc", section({0, 0x80100010, 0, 0, 0, 0, 0, 0, 0}), 0, 0},
      {"pc not a multiple of 4", section({1, 0x80100012, 0, 0, 0, 0, 0, 0, 0}), 0, 0},
      {"target not a multiple of 4", section({1, 0x80100010, 1, 0x80100102, 0, 0, 0, 0, 0}), 0, 0},
      {"flag above 1", section({1, 0x80100010, 2, 0, 0, 0, 0, 0, 0}), 0, 0},
      {"register above 31", section({0, 0, 0, 0, 0, 32, 0, 0, 1}), 0, 0},
      {"age 1 without armed", section({0, 0, 0, 0, 0, 3, 0, 1, 0}), 0, 0},
      {"saved load with the GPU model", section({0, 0, 0, 0, 0, 3, 7, 0, 1}), 1, 0},
      {"no saved load with the GPU model", section({1, 0x80100010, 0, 0, 0, 0, 0, 0, 0}), 1, 1},
  };
  for (const SectionCase& c : cases) {
    g_source_gpu_runtime_running = c.gpu;
    EXPECT_EQ(dirty_ram_checkpoint_validate(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.valid)
        << c.name;
    // Validation and reading must agree on each row. Reading also puts an accepted section in
    // force, which is why the state is checked separately below.
    EXPECT_EQ(dirty_ram_checkpoint_read(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.valid) << c.name;
  }
  g_source_gpu_runtime_running = 0;
  // The last accepted section is in force: resume pending, written back as read.
  const std::vector<uint8_t> in = section({1, 0x80100010, 1, 0x80100100, 1, 5, 0x1234, 1, 1});
  ASSERT_EQ(dirty_ram_checkpoint_read(in.data(), 36), 1);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 1);
  // The argument is the fallback returned when no checkpoint is open, so getting the section's pc
  // back shows that one is.
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x80000000u), 0x80100010u);
  uint8_t out[36];
  dirty_ram_checkpoint_write(out);
  EXPECT_EQ(std::memcmp(out, in.data(), 36), 0);
  g_source_gpu_runtime_running = 1;
  dirty_ram_checkpoint_write(out);
  // With the GPU model on, the first five words, 20 bytes, are written unchanged and the four
  // words of the saved load become zero. This matches validation, which refuses a section with a
  // saved load in that mode.
  EXPECT_EQ(std::memcmp(out, in.data(), 20), 0);
  EXPECT_EQ(std::memcmp(out + 20, section({0, 0, 0, 0}).data(), 16), 0) << "saved load written with the GPU model";
  g_source_gpu_runtime_running = 0;
  // Exception delivery brackets its fetch with enter and leave.
  dirty_ram_checkpoint_leave();
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x80000000u), 0x80000000u);
  dirty_ram_checkpoint_enter(0x80100020u, 0, 0, 0);
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x80000000u), 0x80100020u);
  dirty_ram_checkpoint_leave();
}

std::vector<uint32_t> s_boundary_checkpoints;
// The fallback 1 is not a multiple of 4 and cannot be an instruction address, so it would stand
// out in the list if the boundary ran outside a checkpoint.
void note_checkpoint(CPUState*, uint32_t, uint64_t) { s_boundary_checkpoints.push_back(dirty_ram_checkpoint_pc(1)); }

// With the faithful GPU model the interpreter's step boundary runs inside a checkpoint of the
// instruction about to execute.
TEST_F(Slice, StepBoundaryRunsInsideTheCheckpoint) {
  load(kCode, {ori(8, 0, 1), ori(9, 0, 2), nop()});
  g_source_gpu_runtime_running = 1;
  g_psx_cpu_step_boundary_callback = note_checkpoint;
  s_boundary_checkpoints.clear();
  run(kCode, kCode + 8);
  g_psx_cpu_step_boundary_callback = nullptr;
  g_source_gpu_runtime_running = 0;
  EXPECT_EQ(s_boundary_checkpoints, (std::vector<uint32_t>{kCode, kCode + 4}));
  EXPECT_EQ(dirty_ram_checkpoint_pc(1), 1u) << "the checkpoint stayed open";
}

// The branch offset counts words from the slot: kCode + 4 + 7 * 4 = kCode + 0x20. Resuming has to
// run the slot instruction and then go on at that target, because the branch itself is not
// executed again; the JR there leads to kCode + 0x400.
TEST_F(Slice, RestoredDelaySlotCheckpointResumesAtTheBranchTarget) {
  // Branch at kCode (taken, to kCode + 0x20); the checkpoint sits in its slot at kCode + 4.
  load(kCode, {beq(0, 0, 7), ori(8, 0, 0x55)});
  load(kCode + 0x20, {jr(31), nop()});
  cpu.gpr[31] = kCode + 0x400;
  const std::vector<uint8_t> in = section({1, kCode + 4, 1, kCode + 0x20, 1, 0, 0, 0, 0});
  ASSERT_EQ(dirty_ram_checkpoint_read(in.data(), 36), 1);
  cpu.pc = kCode + 4;
  dirty_ram_checkpoint_resume(&cpu);
  EXPECT_EQ(cpu.gpr[8], 0x55u);
  EXPECT_EQ(cpu.pc, kCode + 0x400);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0);
}

TEST_F(Slice, SavedPendingLoad) {
  DirtyRamLdDelay saved{5, 0x1234, 1, 1};
  dirty_ram_ld_delay_restore(&saved);
  // Restoring from null leaves the saved load in place; the flush below still returns register 5.
  dirty_ram_ld_delay_restore(nullptr);
  cpu.delay_reg = 6;
  cpu.delay_value = 0x66;
  // The flush completes both waiting loads, the restored one into r5 and the CPU's own into r6,
  // and returns the register of the restored one. A second flush finds nothing and returns 0.
  EXPECT_EQ(dirty_ram_ld_delay_flush(&cpu), 5u);
  EXPECT_EQ(cpu.gpr[5], 0x1234u);
  EXPECT_EQ(cpu.gpr[6], 0x66u);
  EXPECT_EQ(cpu.delay_reg, 0u);
  DirtyRamLdDelay now{};
  dirty_ram_ld_delay_save(&now);
  EXPECT_EQ(now.armed, 0u);
  EXPECT_EQ(now.age, 0u);
  EXPECT_EQ(dirty_ram_ld_delay_flush(&cpu), 0u);
  saved = {0, 9, 0, 1};  // a load into r0 leaves r0 at zero
  dirty_ram_ld_delay_restore(&saved);
  dirty_ram_ld_delay_flush(&cpu);
  EXPECT_EQ(cpu.gpr[0], 0u);
  dirty_ram_ld_delay_restore(&saved);
  // Discarding drops the load without writing its register, unlike a flush.
  dirty_ram_ld_delay_discard();
  dirty_ram_ld_delay_save(&now);
  EXPECT_EQ(now.armed, 0u);
  dirty_ram_ld_delay_save(nullptr);
}

TEST_F(Slice, DiagnosticsFile) {
  const TvTempDir tmp("tv_slice_diag");
  const std::string dir = tmp.str();
  // The switch is a process global, so its old value is put back once the file is written. The
  // counters get different values, so that a swapped field would show up in the text.
  const int saved_on = g_psx_precise_slice;
  g_psx_precise_slice = 1;
  g_slice_fired = 3;
  g_slice_irq_taken = 2;
  g_dirty_ram_insns_run = 99;
  g_slice_probe_pc = 0x80100000u;
  g_slice_probe_deadline = 60;
  g_slice_probe_bound = 70;
  g_slice_probe_cycle = 1234;
  g_slice_exit_pc = 0x80100400u;
  g_slice_exit_reason = 1;
  g_slice_exit_iter = 50;
  g_source_cpu_facts_uncached = 4;
  psx_slice_diag_write(dir.c_str());
  g_psx_precise_slice = saved_on;
  std::ifstream in(dir + "/slice-diag.json");
  std::stringstream text;
  text << in.rdbuf();
  // Addresses are written in decimal: 0x80100000 is 2148532224, and 0x80100400 is 1024 more,
  // 2148533248.
  EXPECT_EQ(text.str(),
            "{\n"
            "  \"schema\": \"psx-slice-diag-v2\",\n"
            "  \"scope\": \"composed counters; legacy phase/deadline histograms not collected\",\n"
            "  \"precise_slice_enabled\": 1,\n"
            "  \"slices_fired\": 3,\n"
            "  \"slice_irqs\": 2,\n"
            "  \"interpreted_instructions\": 99,\n"
            "  \"last_gate\": {\"pc\": 2148532224, \"deadline\": 60, \"bound\": 70, \"cycle\": 1234},\n"
            "  \"last_exit\": {\"pc\": 2148533248, \"reason\": 1, \"iterations\": 50},\n"
            "  \"block_facts_cache\": {\"hits\": 0, \"fills\": 0, \"uncached\": 4}\n"
            "}\n");
  // A folder that does not exist: nothing is written and nothing fails.
  psx_slice_diag_write((dir + "/missing").c_str());
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing/slice-diag.json"));
  // A folder name of 5000 characters is longer than usual path limits; the call has to return
  // without failing.
  psx_slice_diag_write(std::string(5000, 'x').c_str());
  std::filesystem::remove_all(dir);
}

}  // namespace
