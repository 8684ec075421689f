// The backdrop classifier over hand-written code windows, and the interpreter's backdrop hook on the
// whole machine: the offsets are replaced only where the classifier finds the shape, and rewritten
// code is analysed again.
#include <string>
#include <vector>

#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_sites.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "runtime/exec/ws_interp_sites.h"

using namespace mips;

namespace {

inline uint32_t lhw(uint32_t t, int32_t off, uint32_t base) { return i(0x21, base, t, uint32_t(off)); }
inline uint32_t sra(uint32_t d, uint32_t t, uint32_t sa) { return r(0x03, 0, t, d, sa); }
inline uint32_t move(uint32_t d, uint32_t s) { return addu(d, s, 0); }

constexpr uint32_t kStart = 0x1000;

// The canonical shape: divide-by-ten constant in r1, camera halfword in r2, result in r5, offsets.
std::vector<uint32_t> canonical(uint32_t first, uint32_t second) {
  return {lui(1, 0x6666), ori(1, 1, 0x6667), lui(3, 0x1F80), lhw(2, 0x176, 3), nop(), mult(2, 1), mfhi(4),
          sra(5, 4, 5),   first,          second};
}

struct Kinds {
  int first, second, width;
};

// The kinds at the window's last two addresses.
Kinds classify(const std::vector<uint32_t>& words) {
  uint32_t* w = ws_backdrop_window();
  for (size_t k = 0; k < words.size(); ++k) w[k] = words[k];
  const int n = int(words.size());
  const uint32_t a = kStart + 4 * uint32_t(n - 2), b = a + 4;
  int32_t wa = -1, wb = -1;
  const int ka = psx_ws_backdrop_kind_at(n, kStart, a, &wa);
  const int kb = psx_ws_backdrop_kind_at(n, kStart, b, &wb);
  EXPECT_EQ(wa, wb);
  return {ka, kb, wa};
}

TEST(WsBackdropClassifier, FindsTheOffsetSitesOfTheCanonicalShape) {
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    Kinds want;
  } cases[] = {
      {"canonical", canonical(addiu(6, 5, 16), addiu(7, 5, 336)), {1, 2, 320}},
      {"immediates swapped", canonical(addiu(6, 5, 336), addiu(7, 5, 16)), {2, 1, 320}},
      {"equal immediates", canonical(addiu(6, 5, 16), addiu(7, 5, 16)), {0, 0, 0}},
      {"move as the first site", canonical(move(6, 5), addiu(7, 5, 320)), {1, 2, 320}},
  };
  for (const Case& c : cases) {
    const Kinds k = classify(c.words);
    EXPECT_EQ(k.first, c.want.first) << c.name;
    EXPECT_EQ(k.second, c.want.second) << c.name;
    EXPECT_EQ(k.width, c.want.width) << c.name;
  }
  // The MULT's operands in either order; the same register twice is never a candidate.
  std::vector<uint32_t> w = canonical(addiu(6, 5, 16), addiu(7, 5, 336));
  w[5] = mult(1, 2);
  EXPECT_EQ(classify(w).first, 1);
  w[5] = mult(2, 2);
  EXPECT_EQ(classify(w).first, 0);
  // A branch between the MULT and the SRA breaks the shape; so does a constant that is not 1/10.
  w = canonical(addiu(6, 5, 16), addiu(7, 5, 336));
  w.insert(w.begin() + 6, bne(8, 0, 4));
  EXPECT_EQ(classify(w).first, 0);
  w = canonical(addiu(6, 5, 16), addiu(7, 5, 336));
  w[1] = ori(1, 1, 0x6666);
  EXPECT_EQ(classify(w).first, 0);
  // The camera read must be the halfword at 0x1F800176.
  w = canonical(addiu(6, 5, 16), addiu(7, 5, 336));
  w[3] = lhw(2, 0x174, 3);
  EXPECT_EQ(classify(w).first, 0);
}

TEST(WsBackdropClassifier, TracesBackThroughTheOneBranchIntoAJoin) {
  // The camera value is read before a branch to a label after an unconditional jump; the jump's
  // delay slot overwrites r2 on a path that never reaches the label.
  const auto program = [](bool second_branch, bool jump) {
    return std::vector<uint32_t>{lui(3, 0x1F80),
                                 second_branch ? beq(9, 0, 6) : nop(),
                                 nop(),
                                 lhw(2, 0x176, 3),
                                 bne(8, 0, 3),
                                 nop(),
                                 jump ? j(0x80000000u) : nop(),
                                 lui(2, 0),  // the jump's delay slot
                                 lui(1, 0x6666),
                                 ori(1, 1, 0x6667),
                                 mult(2, 1),
                                 mfhi(4),
                                 sra(5, 4, 5),
                                 addiu(6, 5, 16),
                                 addiu(7, 5, 336)};
  };
  EXPECT_EQ(classify(program(false, true)).first, 1);
  EXPECT_EQ(classify(program(true, true)).first, 0);   // two branches join there: no single path
  EXPECT_EQ(classify(program(false, false)).first, 0);  // falls through the LUI r2, 0
}

TEST(WsBackdropClassifier, ConstantTraceFollowsItsDepthAndCalls) {
  uint32_t* w = ws_backdrop_window();
  const uint32_t words[] = {lui(1, 0x1234), ori(1, 1, 0x5678), move(16, 1), jal(0x80001000u), nop(),
                            move(2, 1),     addiu(3, 0, -2)};
  for (size_t k = 0; k < std::size(words); ++k) w[k] = words[k];
  uint32_t v = 0;
  EXPECT_TRUE(psx_ws_bd_constant(2, 0, 1, 2, &v));
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_FALSE(psx_ws_bd_constant(2, 0, 1, 1, &v));  // the ORI needs a second level
  EXPECT_TRUE(psx_ws_bd_constant(7, 0, 3, 1, &v));
  EXPECT_EQ(v, 0xFFFFFFFEu);
  // r16 survives the call; r1, traced across it, does not.
  EXPECT_TRUE(psx_ws_bd_constant(6, 0, 16, 3, &v));
  EXPECT_EQ(v, 0x12345678u);
  EXPECT_FALSE(psx_ws_bd_constant(6, 0, 2, 3, &v));
}

class WsBackdropHookTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    ws_interp_sites_reset();
    gpu_ws_set_full_2d(1);  // every scene is gameplay: the frame is widened
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_adaptive_backdrop_preload(1);
  }
  void TearDown() override {
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_adaptive_backdrop_preload(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    ExecTest::TearDown();
  }
  // Runs the canonical shape with the camera at x and returns r6 and r7.
  std::pair<uint32_t, uint32_t> run_shape(int16_t x) {
    psx_host_write_half(0x1F800176u, uint16_t(x));
    ExecTest::run(kCode, kCode + 4 * uint32_t(program.size()));
    psx_cpu_commit_delayed_load(&cpu);
    return {cpu.gpr[6], cpu.gpr[7]};
  }
  std::vector<uint32_t> program = [] {
    std::vector<uint32_t> w = canonical(move(6, 5), addiu(7, 5, 320));
    w.insert(w.end(), {nop(), nop()});
    return w;
  }();
};

TEST_F(WsBackdropHookTest, ReplacesTheOffsetsOnlyWhereTheShapeIs) {
  load(kCode, program);
  const auto plain = run_shape(8000);  // automatic backdrops off: 8000 / 80 = 100, and 420
  EXPECT_EQ(plain, std::make_pair(100u, 420u));
  gpu_ws_set_auto_hooks(0, 1);
  ASSERT_EQ(psx_ws_backdrop_preload(), 1);
  const auto wide = run_shape(8000);
  EXPECT_EQ(wide.first, psx_ws_backdrop_value(100, 0, 320, 0, 0));
  EXPECT_EQ(wide.second, psx_ws_backdrop_value(420, 1, 320, 0, 0));
  EXPECT_LT(wide.first, 100u);
  EXPECT_GT(wide.second, 420u);
  std::string json(64 * 1024, '\0');
  json.resize(size_t(psx_ws_backdrop_ring_json(json.data(), int(json.size()))));
  char pc[16];
  std::snprintf(pc, sizeof pc, "\"pc\":\"%08x\"", kCode + 32);
  EXPECT_NE(json.find(pc), std::string::npos) << json.substr(0, 400);
  // The move rewritten into a plain ADDU: analysed again, no longer a site.
  psx_host_write_word(kCode + 32, addu(6, 5, 8));
  cpu.gpr[8] = 3;
  EXPECT_EQ(run_shape(8000).first, 103u);
  // Outside native-wide mode the hook stays out of the way.
  load(kCode, program);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(run_shape(8000), plain);
}

}  // namespace
