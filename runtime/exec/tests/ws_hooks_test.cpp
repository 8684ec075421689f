// The interpreter's widescreen hook points: a site's replacement while the picture is widened, the
// architectural result at margin 0 for programs whose every instruction is a site of every kind, and
// the analysis caches, which look again once the code at an address is rewritten.
#include <random>
#include <vector>

#include "gpu/gpu_internal.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/gpu_ws_sites.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "runtime/exec/ws_interp_sites.h"

using namespace mips;

namespace {

inline uint32_t slti(uint32_t t, uint32_t s, int32_t imm) { return i(0x0A, s, t, uint32_t(imm)); }
inline uint32_t sltiu(uint32_t t, uint32_t s, int32_t imm) { return i(0x0B, s, t, uint32_t(imm)); }
inline uint32_t andi(uint32_t t, uint32_t s, uint32_t imm) { return i(0x0C, s, t, imm); }
inline uint32_t slt(uint32_t d, uint32_t s, uint32_t t) { return r(0x2A, s, t, d); }
inline uint32_t sltu(uint32_t d, uint32_t s, uint32_t t) { return r(0x2B, s, t, d); }
inline uint32_t subu(uint32_t d, uint32_t s, uint32_t t) { return r(0x23, s, t, d); }
inline uint32_t and_(uint32_t d, uint32_t s, uint32_t t) { return r(0x24, s, t, d); }
inline uint32_t sh(uint32_t t, int32_t off, uint32_t base) { return i(0x29, base, t, uint32_t(off)); }
inline uint32_t lhu(uint32_t t, int32_t off, uint32_t base) { return i(0x25, base, t, uint32_t(off)); }
inline uint32_t bltz(uint32_t s, int32_t off) { return i(0x01, s, 0, uint32_t(off)); }
inline uint32_t bgez(uint32_t s, int32_t off) { return i(0x01, s, 1, uint32_t(off)); }
inline uint32_t blez(uint32_t s, int32_t off) { return i(0x06, s, 0, uint32_t(off)); }
inline uint32_t bgtz(uint32_t s, int32_t off) { return i(0x07, s, 0, uint32_t(off)); }

constexpr uint32_t T1 = 9;  // base register holding kData

class WsHookTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    clear_sites();
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_margin_override(-1);
  }
  void TearDown() override {
    clear_sites();
    gpu_ws_set_margin_override(-1);
    ExecTest::TearDown();
  }
  static void clear_sites() {
    const uint32_t* none = nullptr;
    gpu_ws_set_cull_screen_x_sites(none, 0);
    gpu_ws_set_explicit_cull_sites(none, 0, none, 0, none, 0);
    gpu_ws_set_slti_lower_cull_sites(none, 0);
    gpu_ws_set_bias_lower_cull_sites(none, 0);
    gpu_ws_set_negsub_cull_sites(none, 0);
    gpu_ws_set_vxrange_cull_sites(none, 0);
    gpu_ws_set_depth_cull_sites(none, 0);
    gpu_ws_set_plane_nx_sites(none, 0);
    gpu_ws_set_xclip_load_sites(none, 0);
    gpu_ws_set_branch_cull_sites(none, 0, none, 0, none, 0);
    gpu_ws_set_clip_edge_x_load_sites(none, 0, 0);
    gpu_ws_set_cull_keep_sites(none, none, none, 0);
    gpu_ws_set_packed_x_sites(none, none, 0);
    gpu_ws_set_masked_reject_sites(none, none, none, 0);
    gpu_ws_set_cull_scale_sites(none, none, none, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(none, none, 0);
    gpu_ws_set_sxy_cull_sites(none, none, none, none, none, none, 0);
    gpu_ws_set_local_viewport_width_sites(none, 0);
    psx_ws_set_backdrop_sites(none, 0);
    gpu_ws_set_angle_sites(none, none, 0);
    gpu_ws_set_aspect_cone(none, none, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_bg2d_sites(nullptr);
  }
  // Every address of the program listed as a site of every kind (the word-matched ones with its word).
  static void every_pc_every_kind(uint32_t at, const std::vector<uint32_t>& words, bool backdrop) {
    std::vector<uint32_t> pcs, ones(words.size(), 1), masks(words.size(), 0xFFFF), kinds, folds, regs, cons, cexp;
    std::vector<int32_t> halves(words.size(), 160), cone_regs(words.size(), 5);
    for (size_t k = 0; k < words.size(); ++k) pcs.push_back(at + 4 * uint32_t(k));
    const int n = int(pcs.size());
    gpu_ws_set_cull_screen_x_sites(pcs.data(), n);
    gpu_ws_set_explicit_cull_sites(pcs.data(), n, pcs.data(), n, pcs.data(), n);
    gpu_ws_set_slti_lower_cull_sites(pcs.data(), n);
    gpu_ws_set_bias_lower_cull_sites(pcs.data(), n);
    gpu_ws_set_negsub_cull_sites(pcs.data(), n);
    gpu_ws_set_vxrange_cull_sites(pcs.data(), n);
    gpu_ws_set_depth_cull_sites(pcs.data(), n);
    gpu_ws_set_plane_nx_sites(pcs.data(), n);
    gpu_ws_set_xclip_load_sites(pcs.data(), n);
    gpu_ws_set_branch_cull_sites(pcs.data(), n, pcs.data(), n, pcs.data(), n);
    gpu_ws_set_clip_edge_x_load_sites(pcs.data(), n, 320);
    gpu_ws_set_cull_keep_sites(pcs.data(), words.data(), ones.data(), n);
    gpu_ws_set_packed_x_sites(pcs.data(), words.data(), n);
    gpu_ws_set_masked_reject_sites(pcs.data(), words.data(), masks.data(), n);
    gpu_ws_set_cull_scale_sites(pcs.data(), words.data(), ones.data(), halves.data(), n);
    gpu_ws_set_signed_x_bound_sites(pcs.data(), words.data(), std::min(n, 64));
    for (int k = 0; k < std::min(n, 64); ++k) {
      kinds.push_back(3);
      for (int v = 0; v < 4; ++v) {
        folds.push_back(v < 3 ? pcs[size_t(k)] : 0);
        regs.push_back(uint32_t(1 + (k + v) % 8));
      }
      for (int v = 0; v < 4; ++v) cexp.push_back(v < 3 ? words[size_t(k)] : 0);
      cons.push_back(pcs[size_t(k)]);
    }
    std::vector<uint32_t> cons_exp(words.begin(), words.begin() + std::min(n, 64));
    gpu_ws_set_sxy_cull_sites(kinds.data(), folds.data(), cexp.data(), regs.data(), cons.data(), cons_exp.data(),
                              int(kinds.size()));
    gpu_ws_set_local_viewport_width_sites(pcs.data(), std::min(n, 16));
    // Backdrop x follows the squash, not the margin: listed only where nothing is squashed.
    psx_ws_set_backdrop_sites(backdrop ? pcs.data() : nullptr, std::min(n, 16));
    gpu_ws_set_angle_sites(pcs.data(), words.data(), n);
    gpu_ws_set_aspect_cone(pcs.data(), words.data(), halves.data(), cone_regs.data(), cone_regs.data(),
                           cone_regs.data(), cone_regs.data(), nullptr, n, ExecTest::kData, nullptr, 0, 0, 0, nullptr,
                           nullptr, nullptr);
  }
};

TEST_F(WsHookTest, BeqAtABranchKeepSiteFallsThroughWhileWidened) {
  // BEQ r0, r0 over an ORI: taken skips it.
  load(kCode, {beq(0, 0, 2), nop(), ori(5, 0, 1), nop()});
  const uint32_t site[] = {kCode};
  gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, site, 1);
  for (const int margin : {53, 0}) {
    gpu_ws_set_margin_override(margin);
    cpu.gpr[5] = 0;
    ASSERT_EQ(run(kCode, kCode + 16), 1);
    EXPECT_EQ(cpu.gpr[5], margin > 0 ? 1u : 0u) << margin;
  }
}

TEST_F(WsHookTest, ScreenXSitesWidenTheirTests) {
  // SLTIU v0, a0, 320; SLTI v1, a0, 0 (x in the high half); LUI a1, 0xFFF0; BLTZ a0 over an ORI.
  load(kCode, {sltiu(2, 4, 320), slti(3, 6, 0), lui(5, 0xFFF0), bltz(4, 2), nop(), ori(7, 0, 1), nop()});
  const uint32_t sites[] = {kCode, kCode + 4, kCode + 8, kCode + 12};
  struct Case {
    bool listed;
    int margin;
    uint32_t v0, v1, a1, a3;
  } cases[] = {
      {false, 53, 0, 1, 0xFFF00000u, 0},
      {true, 53, 1, 0, uint32_t(-16 - 53) << 16, 1},  // x = -30 lies inside the widened left edge
      {true, 0, 0, 1, 0xFFF00000u, 0},
  };
  for (const Case& c : cases) {
    gpu_ws_set_cull_screen_x_sites(c.listed ? sites : nullptr, c.listed ? 4 : 0);
    gpu_ws_set_margin_override(c.margin);
    cpu.gpr[4] = uint32_t(-30);
    cpu.gpr[6] = uint32_t(-30) << 16;
    cpu.gpr[7] = 0;
    ASSERT_EQ(run(kCode, kCode + 28), 1);
    EXPECT_EQ(cpu.gpr[2], c.v0) << c.listed << c.margin;
    EXPECT_EQ(cpu.gpr[3], c.v1) << c.listed << c.margin;
    EXPECT_EQ(cpu.gpr[5], c.a1) << c.listed << c.margin;
    // BLTZ at a screen-x site tests the high half: -30 in the low half is not left of the widened edge.
    EXPECT_EQ(cpu.gpr[7], c.a3) << c.listed << c.margin;
  }
}

// Listed sites inside a straight run, in a delay slot and after a list change mid-program take their
// rule; the plain words around them (the same instruction unlisted too) keep the game's result.
TEST_F(WsHookTest, SitesAmongPlainWordsTakeTheirRuleAndOnlyThey) {
  // ORIs, a site mid-run, BEQ over a NOP with a site in its slot, then the same SLTIU unlisted.
  load(kCode, {ori(8, 0, 1), ori(9, 0, 2), sltiu(2, 4, 320), ori(10, 0, 3), beq(0, 0, 2), sltiu(3, 4, 320), nop(),
               sltiu(11, 4, 320), nop()});
  struct Case {
    std::vector<uint32_t> sites;
    uint32_t v0, v1, t3;
  } cases[] = {
      {{}, 0, 0, 0},
      {{kCode + 8, kCode + 20}, 1, 1, 0},
      {{kCode + 20}, 0, 1, 0},
      {{kCode + 28}, 0, 0, 1},
      {{kCode + 8 + 0x40000}, 0, 0, 0},  // another address with the same filter bit
  };
  gpu_ws_set_margin_override(53);
  for (const Case& c : cases) {
    gpu_ws_set_cull_screen_x_sites(c.sites.data(), int(c.sites.size()));
    cpu.gpr[4] = uint32_t(-30);
    cpu.gpr[2] = cpu.gpr[3] = cpu.gpr[11] = 7;
    ASSERT_EQ(run(kCode, kCode + 36), 1);
    EXPECT_EQ(cpu.gpr[2], c.v0) << c.sites.size();
    EXPECT_EQ(cpu.gpr[3], c.v1) << c.sites.size();
    EXPECT_EQ(cpu.gpr[11], c.t3) << c.sites.size();
    EXPECT_EQ(cpu.gpr[8] + cpu.gpr[9] + cpu.gpr[10], 6u);
  }
}

// Margin 0 (mode 0; mode 1 with an override of 0; local-view-only outside a local view): random
// programs end with the same registers and memory with every address a site of every kind.
TEST_F(WsHookTest, MarginZeroProgramsMatchThoseWithoutSites) {
  std::mt19937 rng(11);
  const auto reg = [&] { return uint32_t(1 + rng() % 8); };
  const auto imm = [&] { return int32_t(int16_t(rng())); };
  int widened_differs = 0;
  for (int program = 0; program < 60; ++program) {
    std::vector<uint32_t> words;
    for (int k = 0; k < 48; ++k) {
      // A branch's delay slot holds no branch.
      const bool slot = !words.empty() && (words.back() >> 26) >= 1 && (words.back() >> 26) <= 7;
      switch (slot ? 17 : rng() % 18) {
        case 0: words.push_back(slti(reg(), reg(), imm())); break;
        case 1: words.push_back(sltiu(reg(), reg(), imm())); break;
        case 2: words.push_back(slt(reg(), reg(), reg())); break;
        case 3: words.push_back(sltu(reg(), reg(), reg())); break;
        case 4: words.push_back(addiu(reg(), rng() % 2 ? 0 : reg(), imm())); break;
        case 5: words.push_back(addi(reg(), reg(), imm())); break;
        case 6: words.push_back(ori(reg(), rng() % 2 ? 0 : reg(), rng() & 0xFFFF)); break;
        case 7: words.push_back(lui(reg(), rng() & 0xFFFF)); break;
        case 8: words.push_back(subu(reg(), rng() % 2 ? 0 : reg(), reg())); break;
        case 9: words.push_back(sub(reg(), 0, reg())); break;
        case 10: words.push_back(and_(reg(), reg(), reg())); break;
        case 11: words.push_back(lw(reg(), int32_t(4 * (rng() % 32)), T1)); break;
        case 12: words.push_back(lhu(reg(), int32_t(2 * (rng() % 64)), T1)); break;
        case 13: words.push_back(sh(reg(), int32_t(2 * (rng() % 64)), T1)); break;
        case 14: words.push_back(rng() % 2 ? bltz(reg(), 2) : bgez(reg(), 2)); break;
        case 15: words.push_back(rng() % 2 ? blez(reg(), 2) : bgtz(reg(), 2)); break;
        case 16: words.push_back(rng() % 2 ? beq(reg(), reg(), 2) : bne(reg(), 0, 2)); break;
        default: words.push_back(addu(reg(), reg(), reg())); break;
      }
    }
    words.insert(words.end(), {nop(), nop(), nop()});
    const uint32_t end = kCode + 4 * uint32_t(words.size());
    std::vector<uint32_t> seed_regs(9), data(32);
    for (auto& v : seed_regs) v = rng() % 3 ? rng() : uint32_t(int32_t(int16_t(rng())));
    for (auto& v : data) v = rng();
    struct Outcome {
      std::vector<uint32_t> regs, mem;
      uint32_t pc;
    };
    const auto run_once = [&]() {
      load(kCode, words);
      psx_host_write_word(end, 0);
      for (uint32_t k = 0; k < 32; ++k) psx_host_write_word(kData + 4 * k, data[k]);
      for (uint32_t k = 1; k < 9; ++k) cpu.gpr[k] = seed_regs[k];
      cpu.gpr[T1] = kData;
      cpu.delay_reg = 0;
      run(kCode, end);
      psx_cpu_commit_delayed_load(&cpu);
      Outcome o{{cpu.gpr, cpu.gpr + 32}, {}, cpu.pc};
      for (uint32_t k = 0; k < 32; ++k) o.mem.push_back(psx_guest_read_word(kData + 4 * k));
      return o;
    };
    clear_sites();
    const Outcome plain = run_once();
    ASSERT_EQ(plain.pc, end) << "program " << program;
    const int setting = program % 3;
    every_pc_every_kind(kCode, words, setting == 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_local_view_only(0);
    if (setting == 0) gpu_ws_configure(4, 3, 0, 0, 0);
    if (setting == 1) gpu_ws_configure(16, 9, 0, 0, 1), gpu_ws_set_margin_override(0);
    if (setting == 2) gpu_ws_configure(16, 9, 0, 0, 1), gpu_ws_set_local_view_only(1);
    ASSERT_EQ(psx_ws_x_margin(), 0);
    const Outcome hooked = run_once();
    gpu_ws_set_local_view_only(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    ASSERT_EQ(hooked.pc, plain.pc) << "program " << program;
    ASSERT_EQ(hooked.regs, plain.regs) << "program " << program;
    ASSERT_EQ(hooked.mem, plain.mem) << "program " << program;
    // The same sites with a margin do change what these programs compute.
    gpu_ws_set_margin_override(53);
    const Outcome widened = run_once();
    gpu_ws_set_margin_override(-1);
    widened_differs += widened.regs != plain.regs || widened.mem != plain.mem;
  }
  EXPECT_GT(widened_differs, 30);
}

TEST_F(WsHookTest, CullSiteAnswerIsRecomputedAfterARewrite) {
  const uint32_t site = kCode + 8;
  gpu_ws_set_auto_hooks(1, 0);
  load(kCode, {nop(), sltiu(2, 4, 241), slti(3, 4, 320), nop()});
  EXPECT_EQ(ws_cull_site(site), 1);
  psx_host_write_word(site, slti(3, 4, 319));  // no width compare left
  EXPECT_EQ(ws_cull_site(site), 0);
  psx_host_write_word(site, slti(3, 4, 320));
  EXPECT_EQ(ws_cull_site(site), 1);
  // A new code generation alone also asks again: the same answer for the same code.
  ++g_dirty_ram_code_gen;
  EXPECT_EQ(ws_cull_site(site), 1);
  EXPECT_EQ(sxy_fold_word(0x00800000u), 0xFFFFFFFFu);
  EXPECT_EQ(sxy_fold_word(site & 0x1FFFFF), slti(3, 4, 320));
}

TEST_F(WsHookTest, AutomaticBltzWidensAFoundScreenCull) {
  // A function with a height compare, and a BLTZ whose delay slot compares against the width.
  // Taken skips the ORI that marks "kept".
  load(kCode, {sltiu(3, 4, 241), bltz(4, 2), slti(2, 4, 320), ori(7, 0, 1), nop(), nop()});
  gpu_ws_set_margin_override(53);
  cpu.gpr[4] = uint32_t(-30);
  cpu.gpr[7] = 5;
  ASSERT_EQ(run(kCode, kCode + 24), 1);
  EXPECT_EQ(cpu.gpr[7], 5u);  // without automatic culling -30 is taken
  gpu_ws_set_auto_hooks(1, 0);
  cpu.gpr[7] = 5;
  ASSERT_EQ(run(kCode, kCode + 24), 1);
  EXPECT_EQ(cpu.gpr[7], 1u);  // -30 lies inside the widened edge: not taken
  EXPECT_EQ(cpu.gpr[2], 1u);  // and the width compare in the slot is widened too
}

// A 320 x 240 display widened to 16:9 in native-wide mode: 53 extra pixels each side.
void widen_320x240() {
  gpu_ws_reset();
  gpu_write_gp1(0x08000001u);  // 320 x 240, display on
  gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
  gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));
  gpu_write_gp1(0x03000000u);
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
}

}  // namespace

// The background streamer's sites named by game.toml: with the wide view anchored 50 pixels right
// (103 revealed left, 3 right: 7 extra columns left, 1 right) the count, start column, stream edges
// and cap take the wide view's values, and the layer brackets give the packets between them the
// layer's own view. Unlisted, the same program keeps the game's values.
TEST_F(WsHookTest, BackgroundStreamerSitesStreamTheWideView) {
  widen_320x240();
  gpu_ws_qvx6_set_freshfix(0);  // no map in this machine to refill from
  // One layer record at kData spanning blocks 0..1 (512 pixels) scrolled to 0, with no parent.
  gpu_ws_bg2d_configure(kData, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 1, 84, 2000);
  load(kData + 76, {0x00010000u, 0x00800000u});
  load(kData + 0x100, {200});
  gpu_ws_set_manual_view_anchor(1, 50);
  load(kCode, {ori(12, 0, 21), andi(2, 4, 63), addiu(3, 6, 0), slti(8, 7, 1000), lw(9, 0, 11), nop(), ori(4, 0, 0),
               lui(5, 0x8012), ori(6, 0, 1), nop(), ori(5, 5, 0x100), nop()});
  uint32_t sites[kWsBg2dSiteKinds - 1] = {};
  sites[kWsBg2dCount - 1] = kCode, sites[kWsBg2dStartCol - 1] = kCode + 4, sites[kWsBg2dStreamRight - 1] = kCode + 8;
  sites[kWsBg2dCap - 1] = kCode + 12, sites[kWsBg2dStartX - 1] = kCode + 16;
  sites[kWsBg2dLayerBegin - 1] = kCode + 36, sites[kWsBg2dLayerEnd - 1] = kCode + 44;
  struct Case {
    bool listed;
    uint32_t count, startcol, right, under_cap, startx;
    int32_t layer_shift;
  } cases[] = {{false, 21, 2, 100, 0, 200, 50}, {true, 29, 59, 116, 1, 88, -53}};
  for (const Case& c : cases) {
    gpu_ws_set_bg2d_sites(c.listed ? sites : nullptr);
    cpu.gpr[4] = 2, cpu.gpr[6] = 100, cpu.gpr[7] = 1200, cpu.gpr[11] = kData + 0x100;
    ASSERT_EQ(run(kCode, kCode + 48), 1);
    EXPECT_EQ(cpu.gpr[12], c.count) << c.listed;
    EXPECT_EQ(cpu.gpr[2], c.startcol) << c.listed;
    EXPECT_EQ(cpu.gpr[3], c.right) << c.listed;
    EXPECT_EQ(cpu.gpr[8], c.under_cap) << c.listed;
    EXPECT_EQ(cpu.gpr[9], c.startx) << c.listed;
    // The layer's extent starts at the camera: nothing revealed left of it, all 106 pixels right.
    WsView v;
    g_gpu.gp0_cmd_source_addr = 0x00120010;
    EXPECT_EQ(ws_view_packet(&v)->shift, c.layer_shift) << c.listed;
    g_gpu.gp0_cmd_source_addr = 0x00120100;  // the end packet: outside
    EXPECT_EQ(ws_view_packet(&v)->shift, 50) << c.listed;
  }
  g_gpu.gp0_cmd_source_addr = -1;
  gpu_ws_reset();
}

// The game's whole-ring rebuild named as refill_site: with the fresh-column fix on, the wide ring is
// rebuilt there from the level map before the instruction runs, the extra columns left and right of
// the 4:3 picture included; unlisted, the ring is the game's alone.
TEST_F(WsHookTest, RefillSiteRebuildsTheWideRing) {
  widen_320x240();  // four extra columns each side
  gpu_ws_set_manual_view_anchor(1, 0);
  // A level four blocks wide; tile word = block << 8 | row << 4 | column. One layer at kData
  // scrolled to (300, 40) over blocks 0..3.
  constexpr uint32_t kMap = 0x80140000u, kTiles = 0x80150000u, kRing = 0x800A21B8u;
  load(0x800CD338u, {4});
  load(0x8008EC10u, {64});
  load(0x1F800004u, {kMap, kTiles});
  load(kMap, {0x02040103u});  // block ids 3, 1, 4, 2
  for (uint32_t b = 0; b < 8; ++b)
    for (uint32_t r = 0; r < 16; ++r)
      for (uint32_t c = 0; c < 16; c += 2)
        load(kTiles + b * 512 + r * 32 + c * 2, {(b << 8 | r << 4 | c) | (b << 8 | r << 4 | (c + 1)) << 16});
  load(kData + 8, {300u << 16});
  load(kData + 12, {40u << 16});
  load(kData + 76, {0x00030000u});  // first block 0 (byte 77), last 3 (78)
  load(kData + 80, {0x00800000u});  // no parent (82)
  gpu_ws_bg2d_configure(kData, kRing, 0x800CD338u, 0x8008EC10u, 64, 1, 84, 1000);
  gpu_ws_qvx6_set_freshfix(1);
  load(kCode, {nop(), nop(), nop()});
  uint32_t sites[kWsBg2dSiteKinds - 1] = {};
  sites[kWsBg2dRefill - 1] = kCode + 4;
  // Column -1 (an extra one on the left): x 284 is block 1, tile column 1, ring column 17; y 24 is
  // ring row 1, tile row 1.
  const uint32_t cell = kRing + 1 * 128 + 17 * 2;
  for (const bool listed : {false, true}) {
    load(cell & ~3u, {0});
    gpu_ws_set_bg2d_sites(listed ? sites : nullptr);
    ASSERT_EQ(run(kCode, kCode + 8), 1);
    EXPECT_EQ(psx_read_half(cell), listed ? 0x111u : 0u) << listed;
  }
  gpu_ws_qvx6_set_freshfix(0);
  gpu_ws_reset();
}

