// The precision layer: word decoding, generations, the CPU hooks' propagation rules, the GPU's
// vertex and word lookups, checkpoints, suppression, the projective scope and the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "render/wide/pgxp.h"
#include "render/wide/pgxp_session.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/memory.h"
#include "testing/child_process.h"

namespace {

// Drives the hooks as a CPU would, with encoded instruction words, addresses and values, then
// reads the shadows back through the debug accessors. Most tests share a fixture that enables the
// layer and starts a new generation, because the tables are global and outlive a test. Precise
// data enters through the GTE coordinate push and a coprocessor store, so even the setup passes
// through the hooks. The session table runs each case in a child process, since the environment is
// read once per run.
constexpr uint32_t kA = 0x80100000u;  // a RAM word
// precise_reg stages its word here, so a test that uses both must expect this word to be
// overwritten.
constexpr uint32_t kB = 0x80100010u;

// The immediate is masked to 16 bits so that a negative one cannot spill into the register fields.
uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
// Truncates toward zero. Quarters and halves are exact in 16.16, so 3.25 is 0x34000; for values
// such as 5.7 the tests compare against the same conversion.
int32_t fx(double v) { return int32_t(v * 65536.0); }

struct Shadow {
  int live = 0;
  uint32_t value = 0, flags = 0, z = 0;
  int32_t x16 = 0, y16 = 0;
};
// Fails the test when the address has no shadow slot at all, which is different from a slot whose
// shadow is not live.
Shadow mem(uint32_t address) {
  Shadow s;
  EXPECT_EQ(pgxp_debug_shadow(0, address, &s.live, &s.value, &s.flags, &s.x16, &s.y16, &s.z), 1) << std::hex << address;
  return s;
}
Shadow reg(uint32_t r) {
  Shadow s;
  pgxp_debug_shadow(1, r, &s.live, &s.value, &s.flags, &s.x16, &s.y16, &s.z);
  return s;
}

class Pgxp : public ::testing::Test {
 protected:
  CPUState cpu{};
  void SetUp() override {
    // Two MiB of RAM; the mirror test depends on this mask.
    g_psx_ram_mask = 0x1FFFFF;
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_enabled(), 1);
    // Starting a new generation retires whatever an earlier test left in the tables.
    pgxp_invalidate_all();
    pgxp_set_cpu_mode(0);
    pgxp_set_tolerance(0.5f);
    pgxp_set_preserve_projection(0);
    pgxp_set_position_fallback(0);
  }
  void TearDown() override {
    pgxp_set_cpu_mode(0);
    pgxp_set_enabled(0);
  }
  // A precise word in memory: through the GTE's SXY2 and SWC2.
  void precise_word(uint32_t address, uint32_t word, double x, double y, uint32_t z = 100) {
    // The push puts the pair in GTE register 14, and the store then copies that register's shadow
    // to the address. The word should hold the integer halves of x and y, or the reconciled shadow
    // may lose them.
    pgxp_gte_push_sxy(fx(x), fx(y), z, word);
    psx_pgxp_cop2(&cpu, I(0x3A, 0, 14, 0), word, address);
  }
  // A precise register: LW from a precise word.
  void precise_reg(uint32_t r, uint32_t word, double x, double y, uint32_t z = 100) {
    precise_word(kB, word, x, y, z);
    // The loaded value equals the stored word, so both halves and the depth arrive intact.
    psx_pgxp_load(&cpu, I(0x23, 0, r, 0), kB, word);
  }
};

TEST_F(Pgxp, DecodingFoldsMirrorsAndStopsAtTheScratchpadEnd) {
  precise_word(0x80000100u, 0x00050003u, 3.25, 5.5);
  const Shadow mirror = mem(0x80200100u);  // 2 MiB of RAM: the mirror shares the shadow
  EXPECT_TRUE(mirror.live);
  EXPECT_EQ(mirror.x16, fx(3.25));
  // The uncached alias reaches the same physical word and so the same shadow.
  EXPECT_EQ(mem(0xA0000100u).x16, fx(3.25));
  Shadow s;
  // The scratchpad is 256 words, or 0x400 bytes: 0x3FC is its last word and 0x400 the first
  // address outside it.
  EXPECT_EQ(pgxp_debug_shadow(0, 0x1F8003FCu, &s.live, &s.value, &s.flags, &s.x16, &s.y16, &s.z), 1);
  EXPECT_EQ(pgxp_debug_shadow(0, 0x1F800400u, &s.live, &s.value, &s.flags, &s.x16, &s.y16, &s.z), 0);
  EXPECT_EQ(pgxp_debug_shadow(0, 0x1F801810u, &s.live, &s.value, &s.flags, &s.x16, &s.y16, &s.z), 0);  // I/O
  EXPECT_EQ(pgxp_debug_shadow(0, 0x9F000010u, &s.live, &s.value, &s.flags, &s.x16, &s.y16, &s.z), 1);  // expansion 1
}

TEST_F(Pgxp, GenerationWrapClearsEveryTableAndRestartsAtOne) {
  // The next invalidation would wrap to 0, which current() treats as no generation at all, so
  // counting has to restart at 1.
  pgxp_test_set_generation(0xFFFFFFFFu);
  precise_word(kA, 0x00010001u, 1.5, 1.5);
  EXPECT_TRUE(mem(kA).live);
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), 1u);
  const Shadow s = mem(kA);
  EXPECT_FALSE(s.live);
  // The contents must be wiped as well as retired. Otherwise a record stamped 1 long ago would
  // look current again after the restart.
  EXPECT_EQ(s.x16, 0);
  EXPECT_EQ(s.value, 0u);
}

TEST_F(Pgxp, ProjectionTrackingInvalidatesOnlyOnChange) {
  precise_word(kA, 0x00010001u, 1.5, 1.5);
  // Setting the value it already has must not cost the shadows.
  pgxp_set_projection_tracking(pgxp_projection_tracking());
  EXPECT_TRUE(mem(kA).live);
  pgxp_set_projection_tracking(!pgxp_projection_tracking());
  EXPECT_FALSE(mem(kA).live);
  pgxp_set_projection_tracking(0);
}

TEST_F(Pgxp, LoadsReconcileAndTakeHalves) {
  // LW of a word whose shadow recorded another value: the changed high half drops Y and depth.
  precise_word(kA, 0x00070003u, 3.25, 7.5);
  psx_pgxp_load(&cpu, I(0x23, 0, 8, 0), kA, 0x00080003u);
  Shadow r = reg(8);
  EXPECT_TRUE(r.live);
  // Mask 0x07 covers the X, Y and depth flags. The low half still matches at 3, so X alone
  // survives.
  EXPECT_EQ(r.flags & 0x07u, 0x01u);
  EXPECT_EQ(mem(kA).value, 0x00080003u);  // the memory shadow is corrected too
  // LH of the high half: x16 takes the precise high half, Y is the exact sign extension.
  precise_word(kA, 0xFFF90003u, 3.25, -6.75);
  // The address ends in 2, which selects the high half. That half is 0xFFF9, or -7, the floor of
  // -6.75.
  psx_pgxp_load(&cpu, I(0x21, 0, 9, 2), kA + 2, 0xFFFFFFF9u);
  r = reg(9);
  EXPECT_EQ(r.flags, uint32_t(PGXP_X_VALID | PGXP_Y_VALID));
  EXPECT_EQ(r.x16, fx(-6.75));
  // The sign extension of -7 fills the upper half with ones, which is -1.0 in 16.16.
  EXPECT_EQ(uint32_t(r.y16), 0xFFFF0000u);
  // A destination register 0 gets nothing.
  psx_pgxp_load(&cpu, I(0x23, 0, 0, 0), kA, 0xFFF90003u);
  EXPECT_FALSE(reg(0).live);
}

TEST_F(Pgxp, StoresWholeAndPartial) {
  precise_reg(8, 0x00040002u, 2.5, 4.25);
  struct Case {
    uint32_t op, offset;
    // The left form covers a full word at offset 3 and the right form at offset 0; at the last two
    // offsets they write part of the word, so the shadow must die.
    bool whole;
  } cases[] = {{0x2B, 0, true}, {0x2A, 3, true}, {0x2E, 0, true}, {0x2A, 1, false}, {0x2E, 2, false}};
  for (const Case& c : cases) {
    // Each case starts from a live shadow of a different word, so a store that did nothing would
    // not pass for a success.
    precise_word(kA, 0x11112222u, 1.0, 1.0);
    psx_pgxp_store(&cpu, I(c.op, 0, 8, c.offset), kA + c.offset, 0x00040002u);
    const Shadow m = mem(kA);
    EXPECT_EQ(bool(m.live), c.whole) << c.op << "+" << c.offset;
    if (c.whole) {
      EXPECT_EQ(m.x16, fx(2.5));
    }
  }
  // SH into a stale word: the other half reads 0 and only the stored half carries precision.
  pgxp_invalidate_all();
  precise_reg(8, 0x00040002u, 2.5, 4.25);
  psx_pgxp_store(&cpu, I(0x29, 0, 8, 2), kA + 2, 0x00040002u);
  const Shadow m = mem(kA);
  // The register's low half, 2, lands in the high half of memory.
  EXPECT_EQ(m.value, 0x00020000u);
  EXPECT_EQ(m.flags, uint32_t(PGXP_Y_VALID));
  // The precise value comes from the register's x, not from its y of 4.25.
  EXPECT_EQ(m.y16, fx(2.5));
}

TEST_F(Pgxp, AluPropagation) {
  // ADDIU rt, rs, 0 copies precision without CPU mode.
  precise_reg(8, 0x00040002u, 2.5, 4.25);
  // The arguments after the word are the result, then the two operand values.
  psx_pgxp_alu(&cpu, I(0x09, 8, 10, 0), 0x00040002u, 0x00040002u, 0);
  EXPECT_EQ(reg(10).x16, fx(2.5));
  // A non-zero immediate needs CPU mode and no carry out of the low half.
  psx_pgxp_alu(&cpu, I(0x09, 8, 10, 1), 0x00040003u, 0x00040002u, 0);
  // Mask 0x03 is the X and Y valid flags; with CPU mode off the sum is plain.
  EXPECT_EQ(reg(10).flags & 0x03u, 0u);
  pgxp_set_cpu_mode(1);
  psx_pgxp_alu(&cpu, I(0x09, 8, 10, 1), 0x00040003u, 0x00040002u, 0);
  EXPECT_EQ(reg(10).x16, fx(3.5));
  // The low half 0xFFFF is -1, the floor of -0.5, so the precise input is consistent and the
  // refusal below comes from the carry.
  precise_reg(8, 0x0004FFFFu, -0.5, 4.25);
  psx_pgxp_alu(&cpu, I(0x09, 8, 10, 1), 0x00050000u, 0x0004FFFFu, 0);
  EXPECT_EQ(reg(10).flags & 0x03u, 0u) << "0xFFFF + 1 carries";
  // SRA by 16 moves the precise high half down; 15 and 17 give plain shadows.
  for (const uint32_t sa : {15u, 16u, 17u}) {
    precise_reg(8, 0x00070003u, 3.25, 7.5);
    const uint32_t result = 0x00070003u >> sa;
    // For shifts the hook receives the value of rt in a, with the count in b.
    psx_pgxp_alu(&cpu, R(0x03, 0, 8, 11, sa), result, 0x00070003u, sa);
    const Shadow r = reg(11);
    if (sa == 16) {
      EXPECT_EQ(r.x16, fx(7.5));
      EXPECT_EQ(r.flags & 0x03u, 0x03u);
    } else {
      EXPECT_EQ(r.flags & 0x03u, 0u) << sa;
    }
  }
  // OR of a precise x (low half) with a precise y moved up: each half from the operand that survives.
  precise_reg(8, 0x00000003u, 3.25, 0.0);
  precise_word(kA, 0x00070000u, 0.0, 7.5);
  psx_pgxp_load(&cpu, I(0x23, 0, 9, 0), kA, 0x00070000u);
  // Register 8 supplies the low half. Its high half is 0, which does not match 7, so the search
  // goes on to register 9 for y.
  psx_pgxp_alu(&cpu, R(0x25, 8, 9, 12), 0x00070003u, 0x00000003u, 0x00070000u);
  const Shadow r = reg(12);
  EXPECT_EQ(r.x16, fx(3.25));
  EXPECT_EQ(r.y16, fx(7.5));
  EXPECT_EQ(r.flags & 0x03u, 0x03u);
  // A destination register 0 is never given a shadow.
  psx_pgxp_alu(&cpu, R(0x21, 8, 0, 0), 3, 3, 0);
  EXPECT_FALSE(reg(0).live);
}

TEST_F(Pgxp, Mtc2ToSxypShiftsTheFifo) {
  pgxp_gte_push_sxy(fx(1.5), fx(1.5), 10, 0x00010001u);
  pgxp_gte_push_sxy(fx(2.5), fx(2.5), 10, 0x00020002u);
  // Writing register 15 pushes the FIFO: the pair (1, 2) moves down to the first two entries and
  // the new word becomes the last.
  pgxp_gte_reg_written(15, 0x00090009u);
  uint32_t w0, w1, w2, wp;
  pgxp_test_get_gte_sxy(0, &w0, nullptr, nullptr, nullptr, nullptr);
  pgxp_test_get_gte_sxy(1, &w1, nullptr, nullptr, nullptr, nullptr);
  pgxp_test_get_gte_sxy(2, &w2, nullptr, nullptr, nullptr, nullptr);
  pgxp_test_get_gte_sxy(3, &wp, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(w0, 0x00010001u);
  EXPECT_EQ(w1, 0x00020002u);
  EXPECT_EQ(w2, 0x00090009u);
  // Index 3 reads register 15, which must show the newest entry.
  EXPECT_EQ(wp, w2);
}

TEST_F(Pgxp, VertexLookup) {
  int32_t x = 0, y = 0;
  uint16_t z = 0;
  PgxpStats before, after;
  // A word that did not come from memory never reads a shadow.
  pgxp_get_stats(&before);
  // The address 0xFFFFFFFF marks a word with no memory source. The result 0 means integer
  // coordinates, and the outputs are still written.
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, 0x00050005u, 5, 5, &x, &y, &z), 0);
  pgxp_get_stats(&after);
  EXPECT_EQ(after.native, before.native + 1);
  EXPECT_EQ(x, 5 * 65536);
  // 0.7 pixel above the integer is inside its cell: the GTE floors, so this is the common case.
  precise_word(kA, 0x00050005u, 5.7, 5.25, 300);
  // A return of 2 means the precise position was used.
  EXPECT_EQ(pgxp_get_precise_vertex(kA, 0x00050005u, 5, 5, &x, &y, &z), 2);
  EXPECT_EQ(x, fx(5.7));
  // Preserve projection widens the window; 0.7 pixel past the cell is then refused at tolerance 0.5
  // (depth kept) and taken at -1.
  pgxp_set_preserve_projection(1);
  precise_word(kA, 0x00050005u, 6.7, 5.25, 300);
  EXPECT_EQ(pgxp_get_precise_vertex(kA, 0x00050005u, 5, 5, &x, &y, &z), 0);
  EXPECT_EQ(z, 300);
  pgxp_get_stats(&before);
  // The snapshot names are reversed here: before was taken just now and after dates from the first
  // lookup, so the depth-only count has risen by one.
  EXPECT_EQ(before.depth_only, after.depth_only + 1);
  pgxp_set_tolerance(-1);
  EXPECT_EQ(pgxp_get_precise_vertex(kA, 0x00050005u, 5, 5, &x, &y, &z), 2);
  EXPECT_EQ(x, fx(6.7));
  pgxp_set_preserve_projection(0);
  // The 0x0805 wrap: GPU x 5, the precise x lies 2048 pixels higher.
  precise_word(kA, 0x00050805u, 2053.25, 5.25);
  // The low 11 bits of 0x0805 are 5, so the precise x is brought back by 2048, from 2053.25 to
  // 5.25.
  EXPECT_EQ(pgxp_get_precise_vertex(kA, 0x00050805u, 5, 5, &x, &y, &z), 2);
  EXPECT_EQ(x, fx(5.25));
  // With preserve projection an unclamped shadow skips the window test, not the tolerance test.
  pgxp_set_tolerance(0.5f);
  pgxp_set_preserve_projection(1);
  // The recorded x is the clamped 0x3FF, or 1023, while the precise x is 1100.
  pgxp_gte_push_sxy(fx(1100.0), fx(5.0), 50, 0x000503FFu);
  pgxp_gte_mark_unclamped(5000);
  psx_pgxp_cop2(&cpu, I(0x3A, 0, 14, 0), 0x000503FFu, kA);
  // The distance is 77 pixels, far beyond the tolerance of 0.5; at -1 the same word is accepted
  // below.
  EXPECT_EQ(pgxp_get_precise_vertex(kA, 0x000503FFu, 1023, 5, &x, &y, &z), 0);
  pgxp_set_tolerance(-1);
  EXPECT_EQ(pgxp_get_precise_vertex(kA, 0x000503FFu, 1023, 5, &x, &y, &z), 2);
  EXPECT_EQ(x, fx(1100.0));
  EXPECT_FLOAT_EQ(pgxp_get_unclamped_depth(kA, 0x000503FFu), 5000.0f);
  // A value mismatch falls back to the integer.
  EXPECT_EQ(pgxp_probe_precise_vertex(kA, 0x00060006u, 6, 6), 0);
}

TEST_F(Pgxp, ProjectionRefusals) {
  int32_t x, y;
  EXPECT_EQ(pgxp_project_precise(0, 0, 4095, 12, 0, 0, 0, 100, 0, 0, 1, 1, &x, &y), 0);  // mac_z < 4096
  EXPECT_EQ(pgxp_project_precise(0, 0, 4096 * 200, 0, 0, 0, 200, 100, 0, 0, 1, 1, &x, &y), 0);  // shift 0
  EXPECT_EQ(pgxp_project_precise(0, 0, 4096 * 200, 12, 0, 0, 200, 400, 0, 0, 1, 1, &x, &y), 0);  // h >= 2 sz
  EXPECT_EQ(pgxp_project_precise(4096 * 10, 0, 4096 * 200, 12, 10, 0, 200, 200, 0, 0, 1, 1, &x, &y), 1);
  EXPECT_EQ(x, 10 * 65536);  // 10 * 200 / 200
  // 1023 is tested with the exact floor even with the wide window.
  pgxp_set_preserve_projection(1);
  // The integer x is 1023 but the floor of 1024.5 is 1024, so this is refused.
  EXPECT_EQ(pgxp_ppp_accept(fx(1024.5), fx(3.0), 0x000303FFu), 0);
  // Here 0x3EA is 1002 and the floor of 1003.5 is 1003, one past the cell, which the wide window
  // allows.
  EXPECT_EQ(pgxp_ppp_accept(fx(1003.5), fx(3.0), 0x000303EAu), 1);
}

TEST_F(Pgxp, MvmvaWithFarColourOrMatrixThreeLeavesPlainResults) {
  pgxp_set_cpu_mode(1);
  for (const int32_t mx : {0, 3}) {
    PgxpMvmvaRecord r{};
    // Each pass has one excluded feature: matrix 0 goes with the far colour, and matrix 3 goes
    // without it.
    r.mx = mx, r.cv = mx == 0 ? 2 : 0, r.v = 0, r.shift = 12;
    r.mac[0] = 5, r.ir[0] = 5;
    pgxp_gte_mvmva(&r);
    Shadow s;
    // Table 2 holds the GTE data registers, and 25 receives mac[0].
    pgxp_debug_shadow(2, 25, &s.live, &s.value, &s.flags, &s.x16, &s.y16, &s.z);
    EXPECT_TRUE(s.live);
    // Live with no flags means a plain shadow: the integer is tracked but nothing is claimed as
    // precise.
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.value, 5u);
  }
}

TEST_F(Pgxp, WordLookupMissReasons) {
  const PgxpWordMiss* ring;
  uint32_t cap;
  int32_t x, y;
  uint16_t z;
  // The ring is global, so the test counts from the current total and not from zero.
  const uint64_t start = pgxp_word_miss_ring(&ring, &cap);
  EXPECT_EQ(pgxp_load_precise_word(kA + 0x100, 1, &x, &y, &z), 0);  // 1 untracked
  precise_word(kA, 0x00010001u, 1.5, 1.5);
  EXPECT_EQ(pgxp_load_precise_word(kA, 0x00020002u, &x, &y, &z), 0);  // 2 mismatch
  // Writing 0 to the low half changes the recorded word to 0x00010000 and clears X, so the lookup
  // matches the value but finds one valid half.
  psx_pgxp_store(&cpu, I(0x29, 0, 0, 0), kA, 0);                       // SH r0: a partial word
  EXPECT_EQ(pgxp_load_precise_word(kA, 0x00010000u, &x, &y, &z), 0);  // 3 partial
  precise_word(kA, 0x00010001u, 1.5, 1.5, 0);
  EXPECT_EQ(pgxp_load_precise_word(kA, 0x00010001u, &x, &y, &z), 0);  // 4 no depth, outputs written
  EXPECT_EQ(x, fx(1.5));
  precise_word(kA, 0x00010001u, 1.5, 1.5, 9);
  EXPECT_EQ(pgxp_load_precise_word(kA, 0x00010001u, &x, &y, &z), 1);
  EXPECT_EQ(z, 9);
  // Four misses and no more: the successful lookup adds no entry.
  ASSERT_EQ(pgxp_word_miss_ring(&ring, &cap), start + 4);
  // The total keeps growing while the ring wraps, hence the modulo. The reasons run from 1 to 4 in
  // the order of the lookups above.
  for (uint64_t k = 0; k < 4; ++k) EXPECT_EQ(ring[(start + k) % cap].reason, k + 1);
}

TEST_F(Pgxp, TriangleRingStampsSequenceAndPass) {
  const PgxpTriangleRecord* ring = nullptr;
  uint32_t cap = 0;
  const uint64_t start = pgxp_tri_ring(&ring, &cap);
  PgxpTriangleRecord rec{};
  // The sequence 999 and pass 7 are decoys that the layer must replace with its own values.
  rec.seq = 999, rec.pass = 7, rec.packet = 0x1234, rec.opcode = 0x28;
  pgxp_note_triangle_detail(&rec);
  pgxp_checkpoint_begin();
  pgxp_note_triangle_detail(&rec);
  pgxp_checkpoint_rollback();
  // Rolling back the checkpoint does not remove the triangle noted inside it.
  ASSERT_EQ(pgxp_tri_ring(&ring, &cap), start + 2);
  const PgxpTriangleRecord &a = ring[start % cap], &b = ring[(start + 1) % cap];
  EXPECT_EQ(a.seq, start);
  EXPECT_EQ(a.pass, 0);
  EXPECT_EQ(a.packet, 0x1234u);
  EXPECT_EQ(b.seq, start + 1);
  EXPECT_EQ(b.pass, 1);  // drawn inside a render pass
}

TEST_F(Pgxp, NestedCheckpointRestoresShadowsAndGenerationExactly) {
  precise_word(kA, 0x00010001u, 1.5, 1.5);
  const uint32_t gen = pgxp_test_generation();
  pgxp_checkpoint_begin();
  precise_word(kA, 0x00020002u, 2.5, 2.5);
  precise_word(kA, 0x00030003u, 3.5, 3.5);  // changed twice, logged once
  pgxp_checkpoint_begin();
  // Changes the generation inside the inner checkpoint, so the checks below can tell which
  // rollback restores it.
  pgxp_invalidate_all();
  pgxp_checkpoint_rollback();
  EXPECT_NE(pgxp_test_generation(), gen);  // the inner rollback restores nothing
  pgxp_checkpoint_rollback();
  EXPECT_EQ(pgxp_test_generation(), gen);
  const Shadow s = mem(kA);
  EXPECT_TRUE(s.live);
  EXPECT_EQ(s.value, 0x00010001u);
  EXPECT_EQ(s.x16, fx(1.5));
  pgxp_checkpoint_rollback();  // depth 0: nothing
  EXPECT_EQ(pgxp_test_generation(), gen);
}

TEST_F(Pgxp, CheckpointLogGrowsAndAFailedGrowthIsLossy) {
  const uint32_t gen = pgxp_test_generation();
  pgxp_checkpoint_begin();
  // Stores to 0x10001 different words, one more than 65536, so the log needs that many separate
  // entries.
  for (uint32_t k = 0; k < 0x10001; ++k) psx_pgxp_store(&cpu, I(0x2B, 0, 0, 0), 0x80000000u + 4 * k, k);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(pgxp_test_generation(), gen);
  // This last word had no live shadow before the checkpoint and must not have one after it.
  EXPECT_FALSE(mem(0x80000000u + 4 * 0x10000).live);
  // A log that cannot grow: the rollback invalidates everything instead.
  precise_word(kA, 0x00010001u, 1.5, 1.5);
  pgxp_test_set_allocator([](size_t, size_t) -> void* { return nullptr; });
  pgxp_checkpoint_begin();
  // The loop ends at 0x80080000, well below kA, so kA is not written here.
  for (uint32_t k = 0; k < 0x20001; ++k) psx_pgxp_store(&cpu, I(0x2B, 0, 0, 0), 0x80000000u + 4 * k, k);
  pgxp_checkpoint_rollback();
  pgxp_test_set_allocator(nullptr);
  EXPECT_NE(pgxp_test_generation(), gen);
  // Although no store touched it, kA is dead too, because an incomplete log cannot tell which
  // shadows are still true.
  EXPECT_FALSE(mem(kA).live);
}

TEST_F(Pgxp, WordCaptureAndRestore) {
  precise_word(kA, 0x00010001u, 1.5, 1.5);
  PgxpWordCapture c;
  ASSERT_EQ(pgxp_capture_word_shadow(kA, 0x00010001u, &c), 1);
  EXPECT_EQ(c.valid, 1u);
  // An address that is not word aligned is refused.
  EXPECT_EQ(pgxp_capture_word_shadow(kA + 1, 0, &c), 0);
  EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x00010001u, &c), 0);  // no checkpoint
  pgxp_checkpoint_begin();
  PgxpWordCapture invalid;
  ASSERT_EQ(pgxp_capture_word_shadow(kB, 7, &invalid), 1);
  // Nothing was stored at kB, so the capture succeeds but records that there was no live shadow.
  EXPECT_EQ(invalid.valid, 0u);
  // The same capture may be placed at another address as long as the word there is the captured
  // value.
  EXPECT_EQ(pgxp_restore_relocated_word_shadow(kA + 0x40, 0x00010001u, &c), 1);
  EXPECT_EQ(mem(kA + 0x40).x16, fx(1.5));
  EXPECT_EQ(pgxp_restore_word_shadow(kB, 7, &invalid), 1);
  // Restoring an empty capture leaves the word without a live shadow.
  EXPECT_FALSE(mem(kB).live);
  pgxp_invalidate_all();
  PgxpWordCapture later;
  pgxp_capture_word_shadow(kA, 0x00010001u, &later);
  EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x00010001u, &later), 0);  // a foreign generation
  pgxp_checkpoint_rollback();
}

TEST_F(Pgxp, SuppressionDefersInvalidationAndKeepsTheLayerQuiet) {
  pgxp_set_enabled(0);
  pgxp_suppress_end();  // depth 0: nothing
  EXPECT_EQ(pgxp_test_suppress_depth(), 0u);
  const uint32_t gen = pgxp_test_generation();
  pgxp_suppress_begin();
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_test_active(), 0);
  // Enabling under suppression is remembered, but the new generation waits until suppression ends.
  EXPECT_EQ(pgxp_test_generation(), gen);
  pgxp_gte_push_sxy(fx(1.5), fx(1.5), 1, 0x00010001u);
  int live = 1;
  pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &live);
  // The push arrived while the layer was inactive, so it left nothing behind.
  EXPECT_EQ(live, 0);
  pgxp_suppress_end();
  // The deferred work amounts to exactly one invalidation.
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
  EXPECT_EQ(pgxp_test_active(), 1);
}

TEST_F(Pgxp, ProjectiveScopeForcesCpuModeAndRestoresIt) {
  // Begins from off, so that the end of the scope can be seen to restore both the enabled state
  // and CPU mode.
  pgxp_set_enabled(0);
  PgxpProjectiveScope* scope = nullptr;
  ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
  EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);  // already open
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  pgxp_projective_scope_end(&scope);
  EXPECT_EQ(pgxp_cpu_mode(), 0);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(pgxp_projective_scope_begin(nullptr), 0);
}

TEST(PgxpSession, TruthTable) {
  struct Case {
    const char* name;
    TvChildEnv env;
    PgxpSessionSettings s;
    int mod;  // -1 none, else cpu/cull flags: 1 cpu, 2 cull
    // The order is geometry, texture, CPU mode, culling, matching the four digits the child
    // prints.
    PgxpSessionDecision want;
  } cases[] = {
      {"defaults", {}, {0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, -1, {0, 0, 0, 0}},
      {"user geometry", {}, {1, 0, 1, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, -1, {1, 0, 1, 0}},
      {"environment wins", {{{"PSX_GEOMETRY_CORRECTION", "1"}, {"PSX_PGXP_CULLING", "1"}}, {}},
       {0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, -1, {1, 0, 0, 1}},
      {"culling needs geometry", {{{"PSX_PGXP_CULLING", "1"}}, {}}, {0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, -1,
       {0, 0, 0, 0}},
      {"netplay culls nothing", {}, {1, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 0}, 2, {1, 1, 0, 0}},
      {"mod request", {}, {0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, 3, {1, 1, 1, 1}},
      {"mod_only without a request", {}, {1, 1, 1, 0.5f, 1, 0, 0, 0, 1, 0, 0, 0}, -1, {0, 0, 0, 0}},
      {"mod_only, user set geometry", {}, {1, 1, 1, 0.5f, 1, 0, 0, 0, 1, 0, 1, 0}, -1, {1, 0, 0, 0}},
      {"mod_only, cpu mode from the environment", {{{"PSX_PGXP_CPU_MODE", "1"}}, {}},
       {0, 0, 1, 0.5f, 1, 0, 0, 0, 1, 0, 0, 0}, -1, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    // A process of its own per case is needed because the first reading of an environment variable
    // holds for the whole run.
    const TvChildResult r = tv_run_in_child(c.env, [&] {
      psx_pgxp_session_reset();
      // A mod value of 0 would still be a request, just with neither option. The bit 2 for culling
      // is turned into 1 by pgxp_mod_request.
      if (c.mod >= 0) pgxp_mod_request(1, c.mod & 1, c.mod & 2);
      PgxpSessionReport report{};
      const PgxpSessionDecision d = psx_pgxp_session_arm(&c.s, &report);
      std::printf("%d%d%d%d tol=%.2f fb=%d\n", d.geometry, d.texture, d.cpu_mode, d.culling, pgxp_tolerance(),
                  pgxp_position_fallback());
      return 0;
    });
    ASSERT_TRUE(r.exited) << c.name << r.err;
    char want[64];
    // The settings leave both set flags at 0, so each case also expects the default tolerance and
    // position fallback.
    std::snprintf(want, sizeof want, "%d%d%d%d tol=0.50 fb=1\n", c.want.geometry, c.want.texture, c.want.cpu_mode,
                  c.want.culling);
    EXPECT_EQ(r.out, want) << c.name;
  }
}

TEST(PgxpHints, OrderingTableHintsKeepOnlyAlignedAddressesInTheirRange) {
  // The first address lies outside the accepted range and the second is not word aligned, so
  // neither is kept.
  psx_intro_ot_note_batch(0x800F8000u);
  psx_intro_ot_note_batch(0x800F0002u);
  EXPECT_EQ(psx_intro_ot_batch(), 0u);
  psx_intro_ot_note_batch(0x800F0010u);
  EXPECT_EQ(psx_intro_ot_batch(), 0x800F0010u);
  psx_intro_ot_note_batch_tagged(0x800F0020u, 0x5F584F42u);  // "BOX_"
  // After a tagged batch an untagged one must not replace it, so the hint stays at 0x800F0020.
  psx_intro_ot_note_batch(0x800F0030u);
  EXPECT_EQ(psx_intro_ot_batch(), 0x800F0020u);
}

}  // namespace
