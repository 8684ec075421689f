// The widescreen engine's guest sites: list storage and lookups, the word-matched tables, automatic
// cull detection, the margin-applying hooks (M = 53 at 16:9 in mode 1), the NCLIP branch, the
// backdrop value and ring, the aspect cone and angle widening.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "diag/diag_services.h"
#include "gpu/gpu_ws_internal.h"
#include "gpu/gpu_ws_sites_internal.h"
#include "gpu/tests/gpu_test_support.h"
#include "testing/child_process.h"

namespace {

// Registers instruction addresses and words with the widescreen engine and checks what its hooks
// answer for them. Guest memory is the shared map g_ram, served through the GPU stub's read_word
// and in places passed directly as the reader. SetUp builds a gameplay frame of 320 pixels at 16:9
// in mode 1, which gives a margin of 53, and TearDown empties site tables because they outlive a
// case. A case fills a table first, then calls the hook with an address, a word and operands.
std::map<uint32_t, uint32_t>& g_ram = g_test_ram;  // guest words by physical address
constexpr auto ram_read = gpu_test_ram_read;
constexpr auto put_half = gpu_test_ram_put_half;

class GpuWsSitesTest : public GpuTest {
 protected:
  // A case begins 1000 frames after the start of the one before, so stamps left behind read as
  // old. The reset comes first because it would undo the settings that follow. The horizontal
  // range is 0xC60 - 0x260 = 2560 clocks, 320 pixels at 8 clocks each; the vertical range 0x10 to
  // 0x100 is 240 rows.
  void SetUp() override {
    GpuTest::SetUp();
    g_ram.clear();
    g_gpu_stub.read_word = ram_read;
    static uint64_t s_base = 900000;
    s_frame_count = s_base += 1000;
    gpu_ws_reset();
    gpu_ws_set_full_2d(1);  // every scene is gameplay, so the frame is widened
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));
    gpu_write_gp1(0x03000000u);
    gpu_ws_reset_detection(1);
    wide();
  }
  void TearDown() override {
    clear_sites();
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
  }
  static void wide() { gpu_ws_configure(16, 9, 0, 0, 1); }
  static void off() { gpu_ws_configure(4, 3, 0, 0, 0); }
  static void clear_sites() {
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0,
                           0, nullptr, nullptr, nullptr);
    const uint32_t w[] = {320, 321}, h[] = {224, 241};
    gpu_ws_set_cull_imms(w, 2, h, 2);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_precise_nclip(0);
  }
};

// ---- Lists ----

TEST_F(GpuWsSitesTest, OneAddressInThreeSegmentsIsOneSite) {
  // The values differ in their top three bits, the MIPS segment: KSEG0, KUSEG and KSEG1 views of
  // physical 0x00012340. The list must fold them into one entry, and a lookup must accept each
  // form.
  const uint32_t sites[] = {0x80012340u, 0x00012340u, 0xA0012340u};
  gpu_ws_set_cull_screen_x_sites(sites, 3);
  EXPECT_EQ(ws_explicit_screen_x_sites.n, 1);
  for (const uint32_t pc : sites) EXPECT_TRUE(psx_ws_is_cull_screen_x_site(pc)) << std::hex << pc;
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80012344u));
  EXPECT_NE(g_psx_ws_interp_hooks, 0u);
  gpu_ws_set_cull_screen_x_sites(nullptr, 0);
  EXPECT_EQ(g_psx_ws_interp_hooks, 0u);
}

TEST_F(GpuWsSitesTest, ListsOverTheCapKeepTheFirst256Sorted) {
  TvChildResult r = tv_run_in_child({{}, {}}, [] {
    std::vector<uint32_t> pcs;
    // Element i is 0x80100000 + 4 * (299 - i), so the first 256 run from offset 4 * 299 down to 4
    // * 44. Sorting before cutting would keep the wrong end: pcs[299] would be in the list and
    // pcs[0] out.
    for (uint32_t i = 0; i < 300; ++i) pcs.push_back(0x80100000u + 4 * (299 - i));  // descending
    gpu_ws_set_branch_cull_sites(pcs.data(), 300, nullptr, 0, nullptr, 0);
    if (ws_explicit_bltz_sites.n != 256) return 1;
    for (int i = 1; i < 256; ++i)
      if (ws_explicit_bltz_sites.pc[i - 1] >= ws_explicit_bltz_sites.pc[i]) return 2;
    // The first 256 given are the highest 256 addresses.
    return ws_explicit_bltz_sites.pc[0] == 0x00100000u + 4 * 44 && psx_ws_is_cull_bltz_site(pcs[0]) &&
                   !psx_ws_is_cull_bltz_site(pcs[299])
               ? 0
               : 3;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "[widescreen] bltz_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla "
            "in interpreted code\n");
}

TEST_F(GpuWsSitesTest, TablesClampAndRefuse) {
  // Masked reject over 256: refused whole, the previous table stays, the process goes on.
  const uint32_t pc[] = {0x80010000u}, word[] = {0x14400003u}, mask[] = {0x8000u};
  // Registered before the child starts and inherited by it, so a count still at 1 after the
  // refused call shows that the old table survived.
  gpu_ws_set_masked_reject_sites(pc, word, mask, 1);
  TvChildResult r = tv_run_in_child({{}, {}}, [] {
    std::vector<uint32_t> many(300, 0x80010000u);
    gpu_ws_set_masked_reject_sites(many.data(), many.data(), many.data(), 300);
    return ws_masked_reject_n == 1 ? 0 : 1;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("invalid masked reject site count 300"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

  // SXY: a vertex count of 5 is dropped and takes no slot.
  const uint32_t kinds[] = {5, 3}, folds[8] = {1, 2, 3, 4, 0x80020000u, 0x80020004u, 0x80020008u, 0},
                 fexp[8] = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0}, regs[8] = {0, 0, 0, 0, 40, 9, 10, 0},
                 cons[] = {0, 0x8002000Cu}, cexp[] = {0, 0x44};
  // Folds, expected words and registers come four to a site. The dropped site owns entries 0 to 3
  // and the triangle entries 4 to 7, its fourth unused. The setter must still step over the
  // dropped four, or the triangle would be read from the wrong place.
  gpu_ws_set_sxy_cull_sites(kinds, folds, fexp, regs, cons, cexp, 2);
  ASSERT_EQ(g_psx_ws_sxy_cull_n, 1u);
  EXPECT_EQ(ws_sxy_cull_sites[0].regs[0], 8u);  // 40 & 31
  g_ram = {{0x00020000u, 0x11}, {0x00020004u, 0x22}, {0x00020008u, 0x33}, {0x0002000Cu, 0x44}};
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80020004u, 0x22, ram_read), 9);
  g_ram[0x0002000Cu] = 0x45;  // another consumer in memory: not the site
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80020004u, 0x22, ram_read), 0);

  // Clip width 0 is 320; a null height list keeps the heights.
  gpu_ws_set_clip_edge_x_load_sites(pc, 1, 0);
  EXPECT_EQ(psx_ws_clip_edge_width(), 320);
  const uint32_t w[] = {256};
  gpu_ws_set_cull_imms(w, 1, nullptr, 0);
  EXPECT_EQ(ws_cull_w_n, 1);
  EXPECT_EQ(ws_cull_h_n, 2);
  EXPECT_EQ(ws_cull_h_imms[1], 241);
}

TEST_F(GpuWsSitesTest, MalformedNclipListIsRefusedWhole) {
  const uint32_t pcs[] = {0x80030000u, 0x80030010u};
  const uint32_t good[] = {0x18400004u, 0x18600004u};  // BLEZ v0 / BLEZ v1
  // The good list goes in first so that the refusal has something to preserve: the count is still
  // 2 at the end. The bad list opens with a valid word, so checking the first entry alone would
  // let it in.
  ASSERT_EQ(psx_mod_set_native_wide_nclip_zero_sites(pcs, good, 2), 1);
  const uint32_t bad[] = {0x18400004u, 0x10400004u};  // the second is a BEQ
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(pcs, bad, 2), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80040000u, 0x04000001u), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("psx_mod_set_native_wide_nclip_zero_sites refused"), std::string::npos) << err;
  EXPECT_NE(err.find("psx_mod_set_native_wide_nclip_previous_site refused"), std::string::npos) << err;
  EXPECT_EQ(ws_nclip_zero_site_count, 2);
}

TEST_F(GpuWsSitesTest, AutomaticScreenCullDetection) {
  const uint32_t slti_320 = 0x28420140u, sltiu_241 = 0x2C4200F1u, bltz_v0 = 0x04400003u, nop = 0;
  // SLTI against 0x140 = 320 is the width compare and SLTIU against 0xF1 = 241 the height compare.
  // Detection needs both inside the word count: with 3 words the one at index 3 is out of sight.
  const uint32_t both[] = {nop, slti_320, nop, sltiu_241};
  EXPECT_EQ(psx_ws_func_has_screen_cull(both, 4), 1);
  EXPECT_EQ(psx_ws_func_has_screen_cull(both, 3), 0);
  const uint32_t delay[] = {bltz_v0, slti_320};
  EXPECT_EQ(psx_ws_cull_bltz_at(delay, 2, 0), 1);
  EXPECT_EQ(psx_ws_cull_bltz_at(delay, 2, 1), 0);
  // ADDU v0, a0, a1; BLTZ v0; ... SUBU t0, a0, a1; SLTIU t0, t0, 320
  const uint32_t addu = 0x00851021u, subu = 0x00854023u, sltiu_320 = 0x2D080140u;
  // Here a0 + a1 below 0 lies off the left edge and a0 - a1 below 320 is still inside the right
  // one. The BLTZ at index 1 counts as a cull while the compare at index 5 is in view.
  const uint32_t sum[] = {addu, bltz_v0, nop, nop, subu, sltiu_320};
  EXPECT_EQ(psx_ws_cull_bltz_at(sum, 6, 1), 1);
  EXPECT_EQ(psx_ws_cull_bltz_at(sum, 5, 1), 0);  // the compare past the window
}

// ---- Hooks ----

TEST_F(GpuWsSitesTest, MarginHooksAtSixteenByNine) {
  // The right limit becomes 320 + 53 = 373, so 350 passes and 374 does not; the left becomes -53,
  // so -40 stays and -60 goes. The unsigned form covers both edges at once: -30 + 53 = 23 is below
  // 320 + 106 = 426, while 380 + 53 = 433 is not.
  ASSERT_EQ(psx_ws_x_margin(), 53);
  EXPECT_EQ(psx_ws_cull_slti(350, 320), 1u);
  EXPECT_EQ(psx_ws_cull_slti(374, 320), 0u);
  EXPECT_EQ(psx_ws_cull_bltz(uint32_t(-40)), 0);
  EXPECT_EQ(psx_ws_cull_bltz(uint32_t(-60)), 1);
  EXPECT_EQ(psx_ws_cull_bgez(uint32_t(-40)), 1);
  EXPECT_EQ(psx_ws_cull_sltiu(0xFFE2u, 320), 1u);  // -30 in the low half
  EXPECT_EQ(psx_ws_cull_sltiu(380, 320), 0u);
  EXPECT_EQ(psx_ws_cull_lui_hi(0), 0u);
  EXPECT_EQ(psx_ws_cull_lui_hi(0xFFF0u), uint32_t(-16 - 53) << 16);
  EXPECT_EQ(psx_ws_xclip_bound(100), 0x7FFFFFFFu);
  EXPECT_EQ(psx_ws_player_x_bound(320), 426u);
  // 100 * (160 + 53) / 160 = 133.1, cut to 133. A half width of 0 cannot be a divisor, so the
  // value comes back unchanged.
  EXPECT_EQ(psx_ws_cull_scale(100, 160), 133u);
  EXPECT_EQ(psx_ws_cull_scale(100, 0), 100u);
  EXPECT_EQ(psx_ws_depth_bound(300), 400);
  EXPECT_EQ(psx_ws_screen_x_bound(uint32_t(-10)), uint32_t(-63));
  EXPECT_EQ(psx_ws_clip_edge_x(0, 320), uint32_t(-53));
  EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 373u);
  off();
  EXPECT_EQ(psx_ws_cull_sltiu(0xFFE2u, 320), 0u);
  EXPECT_EQ(psx_ws_xclip_bound(100), 100u);
}

// With widening off every hook is the instruction itself, for any operands, including the SLTIU
// forms whose operand has its high half set.
TEST_F(GpuWsSitesTest, MarginZeroGivesTheArchitecturalResult) {
  std::mt19937 rng(7);
  // Three routes to a margin of 0: the 4:3 aspect, an override of 0 at 16:9, and local-view-only
  // outside a local view. The third relies on the second having left 16:9 on, and lifts the
  // override with -1 so that the override is not what gives the 0.
  for (int setting = 0; setting < 3; ++setting) {
    if (setting == 0) off();
    if (setting == 1) wide(), gpu_ws_set_margin_override(0);
    if (setting == 2) gpu_ws_set_margin_override(-1), gpu_ws_set_local_view_only(1);
    ASSERT_EQ(psx_ws_x_margin(), 0) << setting;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t a = rng(), b = rng(), imm = rng() & 0xFFFF;
      // SLTIU sign-extends its immediate and then compares unsigned: 0xFFFF becomes 0xFFFFFFFF.
      // Hooks handed the raw imm must do this extension themselves.
      const uint32_t simm = uint32_t(int32_t(int16_t(imm)));
      ASSERT_EQ(psx_ws_cull_slti(a, simm), uint32_t(int32_t(a) < int32_t(simm)));
      ASSERT_EQ(psx_ws_cull_slti_lower(a, imm), uint32_t(int32_t(a) < int32_t(simm)));
      ASSERT_EQ(psx_ws_cull_sltiu(a, imm), uint32_t(a < simm)) << std::hex << a << " " << imm;
      ASSERT_EQ(psx_ws_cull_vxrange(a, imm), uint32_t(a < simm));
      ASSERT_EQ(psx_ws_cull_sltu_band(a, b), uint32_t(a < b));
      ASSERT_EQ(psx_ws_cull_bltz(a), int32_t(a) < 0);
      ASSERT_EQ(psx_ws_cull_bltz_hi(a), int32_t(a) < 0);
      ASSERT_EQ(psx_ws_cull_bgez(a), int32_t(a) >= 0);
      ASSERT_EQ(psx_ws_cull_lui_hi(imm), imm << 16);
      ASSERT_EQ(psx_ws_cull_sxy_and(a, b), a & b);
      ASSERT_EQ(psx_ws_clip_edge_x(a, 320), a);
      ASSERT_EQ(psx_ws_screen_x_bound(a), a);
      ASSERT_EQ(psx_ws_player_x_bound(a), a);
      ASSERT_EQ(psx_ws_cull_scale(a, 160), a);
      ASSERT_EQ(psx_ws_depth_bound(int32_t(a)), int32_t(a));
      ASSERT_EQ(psx_ws_masked_reject(a, b), uint32_t(a != 0));
      ASSERT_EQ(psx_ws_angle_widen(imm & 1023), imm & 1023);
    }
  }
}

TEST_F(GpuWsSitesTest, WordMatchedSitesFollowTheGuestWord) {
  const uint32_t pc[] = {0x80050000u}, slt[] = {0x0085102Au}, result[] = {1};
  gpu_ws_set_cull_keep_sites(pc, slt, result, 1);
  int out = -1;
  // Address and word must both agree, since guest code at an address can be replaced. 0x0085102A
  // is SLT v0, a0, a1, and 0x0085102B is SLTU. On a match the listed 1 replaces the 0 passed in.
  EXPECT_EQ(psx_ws_cull_keep_site(0x00050000u, 0x0085102Au, 0, &out), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(psx_ws_cull_keep_site(0x80050000u, 0x0085102Bu, 0, &out), 0);  // another word there
  off();
  EXPECT_EQ(psx_ws_cull_keep_site(0x80050000u, 0x0085102Au, 0, &out), 1);
  EXPECT_EQ(out, 0);

  // The beq/bne reject: with a mask only the masked bits reject.
  wide();
  const uint32_t bne[] = {0x14400003u}, mask[] = {0x0000FF00u};
  gpu_ws_set_masked_reject_sites(pc, bne, mask, 1);
  // The verdict passed last is overruled both ways: 0x10000 has no bit under 0xFF00 and is let
  // through, while 0x100 has one and is rejected.
  EXPECT_EQ(psx_ws_masked_reject_site(0x80050000u, 0x14400003u, 0x00010000u, 1), 0);
  EXPECT_EQ(psx_ws_masked_reject_site(0x80050000u, 0x14400003u, 0x00000100u, 0), 1);
}

TEST_F(GpuWsSitesTest, NclipZeroSiteRescuesOnce) {
  gpu_ws_set_precise_nclip(1);
  const uint32_t pcs[] = {0x80060000u}, blez[] = {0x18400004u};
  ASSERT_EQ(psx_mod_set_native_wide_nclip_zero_sites(pcs, blez, 1), 1);
  const uint64_t before = psx_ws_nclip_rescues();
  g_gpu_stub.nclip_sign = 1;
  // The stub's precise sign is positive, so a value of 0 stands for a face lost to rounding: the
  // taken verdict 1 becomes 0 and counts as a rescue. A value of 5 is not zero, so its verdict is
  // handed back and the counter stays.
  EXPECT_EQ(psx_ws_nclip_branch(0x80060000u, 0x18400004u, 0, 1), 0);
  EXPECT_EQ(psx_ws_nclip_branch(0x80060000u, 0x18400004u, 5, 1), 1);
  EXPECT_EQ(psx_ws_nclip_rescues(), before + 1);
  g_gpu_stub.nclip_sign = 0;
}

TEST_F(GpuWsSitesTest, BackdropValueAndRing) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_auto_hooks(0, 1);
  gpu_ws_set_adaptive_backdrop_preload(1);
  gpu_ws_set_margin_override(53);
  ASSERT_EQ(ws_disp_w(), 320);
  if (ws_frame_native_43()) GTEST_SKIP() << "frame decided native";
  // 53 * 100 / 320 = 16.56 rounds up to 17. One side subtracts, 10 - 17 = -7, held at 0; the other
  // adds, 10 + 17 = 27.
  EXPECT_EQ(psx_ws_backdrop_value(10, 0, 100, 0, 0), 0u);   // e = ceil(5300 / 320) = 17, clamped at 0
  EXPECT_EQ(psx_ws_backdrop_value(10, 1, -100, 0, 0), 27u);
  for (int i = 0; i < 700; ++i) psx_ws_backdrop_ring_note(uint32_t(i), 1, 0, i, i, 0, 0, 0, 0, 0);
  std::vector<char> buf(200000);
  const int n = psx_ws_backdrop_ring_json(buf.data(), int(buf.size()));
  const std::string json(buf.data());
  EXPECT_EQ(n, int(json.size()) + 1);
  EXPECT_NE(json.find("\"n\":512,"), std::string::npos);
  // The oldest of the 512 kept is the loop's note 188 (its pc), whatever came before the loop.
  EXPECT_NE(json.find("\"ents\":[{\"f\":"), std::string::npos);
  EXPECT_NE(json.find("\"pc\":\"000000bc\""), std::string::npos);
  EXPECT_EQ(json.find("\"pc\":\"000000bb\""), std::string::npos);
  EXPECT_EQ(json.back(), ']');
  gpu_ws_set_adaptive_backdrop_preload(0);
}

TEST_F(GpuWsSitesTest, AspectConeKeepsAndRejects) {
  const uint32_t pc[] = {0x80070000u}, word[] = {0x2842000Au};
  const int32_t cosine[] = {724}, obj[] = {4}, xr[] = {5}, zr[] = {6}, yr[] = {7}, guard[] = {0};
  const uint32_t fwd_off[3] = {0, 2, 4};
  const auto configure = [&](const int32_t* g, const uint32_t* counts, const uint32_t* caps, const uint32_t* masks,
                             int reserve) {
    gpu_ws_set_aspect_cone(pc, word, cosine, obj, xr, zr, yr, g, 1, 0x80001000u, fwd_off, 8, 0, reserve, counts, caps,
                           masks);
  };
  put_half(0x1000, 0);  // forward (X, Z, Y) = (0, 4096, 0)
  put_half(0x1002, 4096);
  put_half(0x1004, 0);
  configure(guard, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(psx_ws_x_margin(), 53);
  // The answers fit a limit on x over z of (160 + 53) / 160 = 1.33: 120 / 100 = 1.2 is kept
  // although the verdict passed in is 1, and 150 / 100 = 1.5 stays rejected. With the guard of 20
  // below, the limit is 233 / 160 = 1.46, which lets 1.4 in.
  EXPECT_EQ(psx_ws_aspect_cone_result(0x80070000u, 1, 0x80100000u, 120, 100, 0), 0);  // visible keep
  EXPECT_EQ(psx_ws_aspect_cone_result(0x80070000u, 1, 0x80100010u, 150, 100, 0), 1);  // outside

  // Guard 20: m = 73, inner 53; x = 140 lies in the guard band.
  gpu_ws_set_cull_guard_pixels(20);
  EXPECT_EQ(psx_ws_aspect_cone_result(0x80070000u, 1, 0x80100020u, 140, 100, 0), 0);  // guard keep
  const int32_t queued[] = {1};
  const uint32_t counts[3] = {0, 0x80002000u, 0}, caps[3] = {0, 40, 0}, masks[3] = {0, 1u << 3, 0};
  // A guard keep now needs room: the count at 0x80002000 must be below the cap less the reserve,
  // 40 - 8 = 32. The object was kept at this same position a moment ago, so geometry does not
  // cause the refusal.
  configure(queued, counts, caps, masks, 8);
  g_ram[0x00100028u] = 3;  // the type byte at object + 8
  put_half(0x2000, 32);
  EXPECT_EQ(psx_ws_aspect_cone_result(0x80070000u, 1, 0x80100020u, 140, 100, 0), 1);  // 32 is not below 32
  put_half(0x2000, 31);
  EXPECT_EQ(psx_ws_aspect_cone_result(0x80070000u, 1, 0x80100024u, 140, 100, 0), 0);

  // A 4:3 call gives the game's verdict and forgets the kept objects.
  gpu_ws_set_cull_guard_pixels(0);
  off();
  EXPECT_EQ(psx_ws_aspect_cone_result(0x80070000u, 1, 0x80100000u, 120, 100, 0), 1);
}

TEST_F(GpuWsSitesTest, AnglesWidenByTheScreenFactor) {
  // Angles run 4096 to a turn, so 512 is 45 degrees. Its tangent is scaled by 213 / 160 = 1.331,
  // and atan(1.331) = 53.1 degrees = 604. An input of 2000 is past the quarter turn of 1024 and is
  // held at 1023.
  EXPECT_EQ(psx_ws_widen_angle_q12(512, 53), 604u);
  EXPECT_EQ(psx_ws_widen_angle_q12(256, 53), 329u);
  EXPECT_EQ(psx_ws_widen_angle_q12(0, 53), 0u);
  EXPECT_EQ(psx_ws_widen_angle_q12(2000, 53), 1023u);
  EXPECT_GE(psx_ws_widen_angle_q12(1, 53), 1u);
  const uint32_t pc[] = {0x80080000u}, addiu[] = {0x24020200u};  // ADDIU v0, zero, 512
  gpu_ws_set_angle_sites(pc, addiu, 1);
  uint32_t out = 0;
  EXPECT_EQ(psx_ws_angle_site(0x80080000u, 0x24020200u, &out), 1);
  EXPECT_EQ(out, 604u);
  EXPECT_EQ(psx_ws_angle_site(0x80080000u, 0x24020201u, &out), 0);
}

}  // namespace
