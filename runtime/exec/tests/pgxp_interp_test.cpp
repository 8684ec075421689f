// The interpreter carries precision shadows: a vertex the GTE projects to a sub-pixel position keeps
// it through SWC2, LW, an OR with an exact half and SW, so the GPU finds the precise position at the
// final address; with the layer off the same program leaves nothing to find.
#include "render/wide/pgxp.h"
#include "runtime/exec/tests/exec_test_support.h"

using namespace mips;

namespace {

inline uint32_t ctc2(uint32_t t, uint32_t d) { return 0x48C00000u | t << 16 | d << 11; }
inline uint32_t mtc2(uint32_t t, uint32_t d) { return 0x48800000u | t << 16 | d << 11; }
inline uint32_t swc2(uint32_t t, int32_t off, uint32_t base) { return i(0x3A, base, t, uint32_t(off)); }
inline uint32_t or_(uint32_t d, uint32_t s, uint32_t t) { return r(0x25, s, t, d); }
inline uint32_t andi(uint32_t t, uint32_t s, uint32_t imm) { return i(0x0C, s, t, imm); }
inline uint32_t srl(uint32_t d, uint32_t t, uint32_t sa) { return r(0x02, 0, t, d, sa); }
inline uint32_t sll(uint32_t d, uint32_t t, uint32_t sa) { return r(0x00, 0, t, d, sa); }

class PgxpInterp : public ExecTest {
 protected:
  void TearDown() override {
    pgxp_set_enabled(0);
    ExecTest::TearDown();
  }
  // Projects (10, 20) with half a pixel of X offset, stores SXY2, reloads it, rebuilds the word from
  // its halves and stores it 16 bytes further on.
  void program() {
    load(kCode, {ori(8, 0, 0x1000), ctc2(8, 0), ctc2(8, 2), ctc2(8, 4), ori(8, 0, 1000), ctc2(8, 7), ctc2(8, 26),
                 ori(8, 0, 0x8000), ctc2(8, 24), lui(9, 20), ori(9, 9, 10), mtc2(9, 0), mtc2(0, 1), nop(), nop(),
                 0x4A180001u /* RTPS */, nop(), lui(10, kData >> 16), swc2(14, 0, 10), lw(11, 0, 10), nop(),
                 andi(12, 11, 0xFFFF), srl(13, 11, 16), sll(13, 13, 16), or_(14, 12, 13), sw(14, 16, 10), nop()});
  }
};

TEST_F(PgxpInterp, ShadowFollowsTheVertexThroughRegistersAndMemory) {
  for (const int on : {1, 0}) {
    pgxp_set_enabled(on);
    pgxp_set_cpu_mode(1);
    pgxp_set_tolerance(0.5f);
    program();
    ASSERT_EQ(run(kCode, kCode + 4 * 26), 1);
    const uint32_t word = psx_guest_read_word(kData + 16);
    ASSERT_EQ(word, 0x0014000Au) << on;
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(kData + 16, word, 10, 20, &x, &y, &z), on ? 2 : 0);
    EXPECT_EQ(x, on ? 10 * 65536 + 0x8000 : 10 * 65536);
    EXPECT_EQ(y, 20 * 65536);
    pgxp_set_cpu_mode(0);
  }
}

}  // namespace
