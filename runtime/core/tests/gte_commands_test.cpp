// Every GTE command against hand-derived registers and FLAG. Each row runs twice: through the
// stored block (register moves + psx_hle_gte_execute) and on an unpacked GTEState with the
// per-command function; both must give the same answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/core/gte.h"
#include "runtime/core/tests/gte_test_regs.h"

namespace {

using namespace gte_test;
using namespace Tessivane::GTE;

constexpr uint32_t SF = 1u << 19;
constexpr uint32_t LM = 1u << 10;
constexpr uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv) { return 0x12 | mx << 17 | v << 15 | cv << 13; }

using CommandFn = void (*)(GTEState*, uint32_t);

struct CommandCase {
  const char* name;
  CommandFn fn;
  uint32_t command;
  Regs setup;
  Regs expect;
};

// Identity rotation in 4.12.
const Regs kRtIdentity = {C(c::RT11RT12, 0x1000), C(c::RT22RT23, 0x1000), C(c::RT33, 0x1000)};

// Lighting rig: identity light and light-colour matrices, background (0x10, 0x20, 0x30), grey
// surface 0x80 with CODE 0x30, and V0 = (0x800, 0x400, -0x200) whose negative z clamps under lm.
const Regs kLightRig = {C(c::L11L12, 0x1000),  C(c::L22L23, 0x1000), C(c::L33, 0x1000), C(c::LR1LR2, 0x1000),
                        C(c::LG2LG3, 0x1000), C(c::LB3, 0x1000),    C(c::RBK, 0x10),    C(c::GBK, 0x20),
                        C(c::BBK, 0x30),      D(d::RGBC, 0x30808080), D(d::VXY0, 0x04000800), D(d::VZ0, 0xFE00)};
// V1 = (0x1000, 0x1000, 0x1000) overdrives every channel; V2 = 0 leaves only the background.
const Regs kLightRigTriple = kLightRig + Regs{D(d::VXY1, 0x10001000), D(d::VZ1, 0x1000)};

// Divide probe: V0 = 0 and TRZ = z give SZ3 = z over the whole unsigned range; DQA = 1, so MAC0
// holds the divide result q.
Regs divide_setup(uint32_t h, uint32_t z) { return Regs{C(c::H, h), C(c::DQA, 1), C(c::TRZ, z)}; }

const std::vector<CommandCase>& command_cases() {
  static const std::vector<CommandCase> cases = {
      // ---- RTPS / RTPT ----
      // MAC = (100, -50, 0x200); q = 0x100 * 0x10000 / 0x200 = 0x8000; X = 100 * q + 160.0,
      // Y = -50 * q + 120.0; MAC0 = 0x1000000 + 0x40 * q = 0x1200000 -> IR0 clamps to 0x1000 (bit 12).
      {"rtps_projects_and_shifts_fifos", gte_rtps, 0x01 | SF,
       kRtIdentity + Regs{D(d::VXY0, 0xFFCE0064), D(d::VZ0, 0x200), C(c::H, 0x100), C(c::OFX, 160 << 16),
                          C(c::OFY, 120 << 16), C(c::DQA, 0x40), C(c::DQB, 0x01000000), D(d::SZ0, 1),
                          D(d::SZ1, 2), D(d::SZ2, 3), D(d::SZ3, 4), D(d::SXY0, 0x00010001),
                          D(d::SXY1, 0x00020002), D(d::SXY2, 0x00030003)},
       {D(d::MAC1, 100), D(d::MAC2, 0xFFFFFFCE), D(d::MAC3, 0x200), D(d::IR1, 100), D(d::IR2, 0xFFFFFFCE),
        D(d::IR3, 0x200), D(d::SZ0, 2), D(d::SZ1, 3), D(d::SZ2, 4), D(d::SZ3, 0x200), D(d::SXY0, 0x00020002),
        D(d::SXY1, 0x00030003), D(d::SXY2, 0x005F00D2), D(d::SXYP, 0x005F00D2), D(d::MAC0, 0x1200000),
        D(d::IR0, 0x1000), C(c::FLAG, 0x00001000)}},
      // lm clamps IR2 to 0 with bit 23, and the projection uses the clamped IR2.
      {"rtps_lm_clamps_ir2_before_projection", gte_rtps, 0x01 | SF | LM,
       kRtIdentity + Regs{D(d::VXY0, 0xFFCE0064), D(d::VZ0, 0x200), C(c::H, 0x100), C(c::OFX, 160 << 16),
                          C(c::OFY, 120 << 16)},
       {D(d::IR2, 0), D(d::MAC2, 0xFFFFFFCE), D(d::SXY2, 0x007800D2), D(d::IR0, 0), C(c::FLAG, 0x80800000)}},
      // SZ3 = 0: divide overflow, q = 0x1FFFF reaches MAC0 through DQA = 1.
      {"rtps_zero_depth_divide_overflow", gte_rtps, 0x01 | SF, divide_setup(0x100, 0),
       {D(d::SZ3, 0), D(d::MAC0, 0x1FFFF), D(d::IR0, 0x1F), D(d::SXY2, 0), C(c::FLAG, 0x80020000)}},
      // sf = 0: S3 = 0x7FFF * 0x7FFF; IR3 clamps silently, bit 22 comes from S3 >> 12 = 0x3FFF0.
      {"rtps_sf0_far_depth_flags_from_depth", gte_rtps, 0x01,
       Regs{C(c::RT33, 0x7FFF), D(d::VZ0, 0x7FFF)},
       {D(d::MAC3, 0x3FFF0001), D(d::IR3, 0x7FFF), D(d::SZ3, 0xFFFF), D(d::MAC0, 0), C(c::FLAG, 0x80440000)}},
      // sf = 0, S3 = 0x7FFF000: IR3 still clamps, but S3 >> 12 = 0x7FFF is in range: no flag at all.
      {"rtps_sf0_ir3_clamp_is_silent", gte_rtps, 0x01, Regs{C(c::RT33, 0x1000), D(d::VZ0, 0x7FFF)},
       {D(d::MAC3, 0x7FFF000), D(d::IR3, 0x7FFF), D(d::SZ3, 0x7FFF), C(c::FLAG, 0)}},
      // Behind the camera: SZ3 = 0 (bit 18) and H >= 2 * SZ3 (bit 17).
      {"rtps_negative_depth", gte_rtps, 0x01 | SF,
       Regs{C(c::RT33, 0x1000), D(d::VZ0, 0xFF00), C(c::H, 0x100)},
       {D(d::MAC3, 0xFFFFFF00), D(d::IR3, 0xFFFFFF00), D(d::SZ3, 0), D(d::MAC0, 0), C(c::FLAG, 0x80060000)}},
      {"rtps_negative_depth_lm_clamps_ir3_silently", gte_rtps, 0x01 | SF | LM,
       Regs{C(c::RT33, 0x1000), D(d::VZ0, 0xFF00), C(c::H, 0x100)},
       {D(d::IR3, 0), D(d::SZ3, 0), C(c::FLAG, 0x80060000)}},
      // S3 = -0x3FFF0001: S3 >> 12 = -0x3FFF1 is below -0x8000, so bit 22 joins 18 and 17.
      {"rtps_far_negative_depth_sets_ir3_bit", gte_rtps, 0x01 | SF,
       Regs{C(c::RT33, 0x7FFF), D(d::VZ0, 0x8001)},
       {D(d::MAC3, 0xFFFC000F), D(d::IR3, 0xFFFF8000), D(d::SZ3, 0), C(c::FLAG, 0x80460000)}},
      // TRX * 0x1000 + 0x7FFF^2 passes 2^43 - 1 (bit 30) and wraps to -0x7FFFC010FFF.
      {"rtps_mac1_44bit_overflow_wraps", gte_rtps, 0x01 | SF,
       Regs{C(c::TRX, 0x7FFFFFFF), C(c::RT11RT12, 0x7FFF), D(d::VXY0, 0x7FFF), C(c::RT33, 0x1000),
            D(d::VZ0, 0x1000)},
       {D(d::MAC1, 0x8003FFEF), D(d::IR1, 0xFFFF8000), D(d::SZ3, 0x1000), D(d::MAC3, 0x1000),
        C(c::FLAG, 0xC1000000)}},
      // IR = (0x7FFF, -0x8000), q = 0x1FF00: X and Y leave 32 bits (16, 15) and the screen range (14, 13).
      {"rtps_screen_and_mac0_saturation", gte_rtps, 0x01 | SF,
       kRtIdentity + Regs{D(d::VXY0, 0x80007FFF), D(d::VZ0, 0x100), C(c::H, 0x1FF)},
       {D(d::SXY2, 0xFC0003FF), D(d::MAC0, 0), D(d::IR0, 0), C(c::FLAG, 0x8001E000)}},
      // Depth cue: DQB + DQA * 0x1FFFF = 0x17FFD8000 (bit 16), IR0 clamps high (bit 12).
      {"rtps_depth_cue_positive_overflow", gte_rtps, 0x01 | SF,
       Regs{C(c::DQA, 0x7FFF), C(c::DQB, 0x7FFFFFFF)},
       {D(d::MAC0, 0x7FFD8000), D(d::IR0, 0x1000), C(c::FLAG, 0x80031000)}},
      // -0x8000 * 0x1FFFF = -0xFFFF8000 (bit 15), IR0 clamps to 0 (bit 12).
      {"rtps_depth_cue_negative_overflow", gte_rtps, 0x01 | SF, Regs{C(c::DQA, 0x8000)},
       {D(d::MAC0, 0x00008000), D(d::IR0, 0), C(c::FLAG, 0x80029000)}},
      // q = 0x8000, 0x4000, 0x2000 for depths 0x100, 0x200, 0x400 at H = 0x80. Only V2 gets the depth
      // cue: DQB + 0x1000 * 0x2000 = 0x7FFFFFFF exactly; V0's q would have overflowed MAC0.
      {"rtpt_three_points_depth_cue_last_only", gte_rtpt, 0x30 | SF,
       kRtIdentity + Regs{D(d::VXY0, 0x00200010), D(d::VZ0, 0x100), D(d::VXY1, 0x0000FFF0), D(d::VZ1, 0x200),
                          D(d::VXY2, 0x00400000), D(d::VZ2, 0x400), C(c::H, 0x80), C(c::DQA, 0x1000),
                          C(c::DQB, 0x7DFFFFFF), D(d::SZ3, 7)},
       {D(d::SXY0, 0x00100008), D(d::SXY1, 0x0000FFFC), D(d::SXY2, 0x00080000), D(d::SXYP, 0x00080000),
        D(d::SZ0, 7), D(d::SZ1, 0x100), D(d::SZ2, 0x200), D(d::SZ3, 0x400), D(d::IR1, 0), D(d::IR2, 0x40),
        D(d::IR3, 0x400), D(d::MAC0, 0x7FFFFFFF), D(d::IR0, 0x1000), C(c::FLAG, 0x00001000)}},

      // ---- divide edges (q observed in MAC0) ----
      {"divide_one_by_one", gte_rtps, 0x01 | SF, divide_setup(1, 1), {D(d::MAC0, 0x10000), C(c::FLAG, 0)}},
      {"divide_rounds_like_the_ideal", gte_rtps, 0x01 | SF, divide_setup(0x100, 0x81),
       {D(d::MAC0, 0x1FC08), C(c::FLAG, 0)}},
      // The reciprocal overshoots to 0x20000 and is capped without the overflow flag.
      {"divide_capped_without_flag", gte_rtps, 0x01 | SF, divide_setup(0xFE3F, 0x7F20),
       {D(d::MAC0, 0x1FFFF), D(d::IR0, 0x1F), C(c::FLAG, 0)}},
      // H = 2 * SZ3 is already an overflow.
      {"divide_overflow_at_h_equal_2sz3", gte_rtps, 0x01 | SF, divide_setup(0x100, 0x80),
       {D(d::MAC0, 0x1FFFF), C(c::FLAG, 0x80020000)}},
      // H is written as 0x8000 (reads back 0xFFFF8000) but divides as unsigned 0x8000. (Bit 22: the
      // depth 0x8000 is beyond IR3's range.)
      {"divide_h_is_unsigned", gte_rtps, 0x01 | SF, divide_setup(0x8000, 0x8000),
       {D(d::MAC0, 0x10000), C(c::H, 0xFFFF8000), C(c::FLAG, 0x00400000)}},

      // ---- NCLIP, AVSZ ----
      {"nclip_area", gte_nclip, 0x06,
       Regs{D(d::SXY0, 0), D(d::SXY1, 0x0000000A), D(d::SXY2, 0x000A0000)}, {D(d::MAC0, 100), C(c::FLAG, 0)}},
      // 65535^2 overflows MAC0 upward: bit 16, which feeds the summary like every MAC0 bit.
      {"nclip_positive_overflow", gte_nclip, 0x06,
       Regs{D(d::SXY0, 0x80008000), D(d::SXY1, 0x80007FFF), D(d::SXY2, 0x7FFF8000)},
       {D(d::MAC0, 0xFFFE0001), C(c::FLAG, 0x80010000)}},
      {"nclip_negative_overflow", gte_nclip, 0x06,
       Regs{D(d::SXY0, 0x80008000), D(d::SXY1, 0x7FFF8000), D(d::SXY2, 0x80007FFF)},
       {D(d::MAC0, 0x0001FFFF), C(c::FLAG, 0x80008000)}},
      {"avsz3_average", gte_avsz3, 0x2D,
       Regs{C(c::ZSF3, 0x155), D(d::SZ0, 0x7000), D(d::SZ1, 0x100), D(d::SZ2, 0x200), D(d::SZ3, 0x300)},
       {D(d::MAC0, 0x7FE00), D(d::OTZ, 0x7F), C(c::FLAG, 0)}},
      // 0x10000000 >> 12 = 0x10000: OTZ saturates (18 and the summary), MAC0 is in range.
      {"avsz3_otz_saturates", gte_avsz3, 0x2D,
       Regs{C(c::ZSF3, 0x1000), D(d::SZ1, 0xFFFF), D(d::SZ2, 1)},
       {D(d::MAC0, 0x10000000), D(d::OTZ, 0xFFFF), C(c::FLAG, 0x80040000)}},
      {"avsz3_mac0_positive_overflow", gte_avsz3, 0x2D,
       Regs{C(c::ZSF3, 0x7FFF), D(d::SZ1, 0xFFFF), D(d::SZ2, 0xFFFF), D(d::SZ3, 0xFFFF)},
       {D(d::MAC0, 0x7FFB8003), D(d::OTZ, 0xFFFF), C(c::FLAG, 0x80050000)}},
      {"avsz3_mac0_negative_overflow", gte_avsz3, 0x2D,
       Regs{C(c::ZSF3, 0x8000), D(d::SZ1, 0xFFFF), D(d::SZ2, 0xFFFF), D(d::SZ3, 0xFFFF)},
       {D(d::MAC0, 0x80018000), D(d::OTZ, 0), C(c::FLAG, 0x80048000)}},
      {"avsz3_small_negative_clamps_otz", gte_avsz3, 0x2D, Regs{C(c::ZSF3, 0xFFFF), D(d::SZ1, 1)},
       {D(d::MAC0, 0xFFFFFFFF), D(d::OTZ, 0), C(c::FLAG, 0x80040000)}},
      {"avsz4_includes_sz0", gte_avsz4, 0x2E,
       Regs{C(c::ZSF4, 0x100), D(d::SZ0, 0x2000), D(d::SZ1, 0x1000), D(d::SZ2, 0x1000), D(d::SZ3, 0x1000)},
       {D(d::MAC0, 0x500000), D(d::OTZ, 0x500), C(c::FLAG, 0)}},

      // ---- OP, SQR, MVMVA ----
      // MAC2 must use the old IR1 (0x100) although lm clamps the new IR1 to 0.
      {"op_cross_product_lm", gte_op, 0x0C | SF | LM,
       Regs{C(c::RT11RT12, 0x1000), C(c::RT22RT23, 0x2000), C(c::RT33, 0x4000), D(d::IR1, 0x100),
            D(d::IR2, 0x200), D(d::IR3, 0x300)},
       {D(d::MAC1, 0xFFFFFE00), D(d::MAC2, 0x100), D(d::MAC3, 0), D(d::IR1, 0), D(d::IR2, 0x100), D(d::IR3, 0),
        C(c::FLAG, 0x81000000)}},
      {"sqr_sf", gte_sqr, 0x28 | SF, Regs{D(d::IR1, 0x1000), D(d::IR2, 0xF800), D(d::IR3, 0x7FFF)},
       {D(d::MAC1, 0x1000), D(d::MAC2, 0x400), D(d::MAC3, 0x3FFF0), D(d::IR1, 0x1000), D(d::IR2, 0x400),
        D(d::IR3, 0x7FFF), C(c::FLAG, 0x00400000)}},
      {"sqr_unshifted_saturates_all", gte_sqr, 0x28, Regs{D(d::IR1, 0x1000), D(d::IR2, 0xF800), D(d::IR3, 0x7FFF)},
       {D(d::MAC1, 0x1000000), D(d::MAC2, 0x400000), D(d::MAC3, 0x3FFF0001), D(d::IR1, 0x7FFF), D(d::IR2, 0x7FFF),
        D(d::IR3, 0x7FFF), C(c::FLAG, 0x81C00000)}},
      // RT = [[1, .5, 0], [0, 1, -1], [0, 0, 2]], TR = (1, -2, 3), V0 = (0x100, 0x200, 0x300).
      {"mvmva_rt_v0_tr", gte_mvmva, mvmva(0, 0, 0) | SF,
       Regs{C(c::RT11RT12, 0x08001000), C(c::RT22RT23, 0xF0001000), C(c::RT33, 0x2000), C(c::TRX, 1),
            C(c::TRY, 0xFFFFFFFE), C(c::TRZ, 3), D(d::VXY0, 0x02000100), D(d::VZ0, 0x300)},
       {D(d::MAC1, 0x201), D(d::MAC2, 0xFFFFFEFE), D(d::MAC3, 0x603), D(d::IR1, 0x201), D(d::IR2, 0xFFFFFEFE),
        D(d::IR3, 0x603), C(c::FLAG, 0)}},
      {"mvmva_lm_clamps_negative", gte_mvmva, mvmva(0, 0, 0) | SF | LM,
       Regs{C(c::RT11RT12, 0x08001000), C(c::RT22RT23, 0xF0001000), C(c::RT33, 0x2000), C(c::TRX, 1),
            C(c::TRY, 0xFFFFFFFE), C(c::TRZ, 3), D(d::VXY0, 0x02000100), D(d::VZ0, 0x300)},
       {D(d::MAC2, 0xFFFFFEFE), D(d::IR2, 0), C(c::FLAG, 0x80800000)}},
      // The first partial sum passes +2^43 (bit 30) and wraps; the second then passes -2^43 (bit 27)
      // and wraps back. An unchecked sum would land on the same MAC1 with no flags.
      {"mvmva_overflow_checked_per_term", gte_mvmva, mvmva(0, 0, 0) | SF,
       Regs{C(c::TRX, 0x7FFFFFFF), C(c::RT11RT12, 0x7FFF7FFF), D(d::VXY0, 0x80017FFF)},
       {D(d::MAC1, 0x7FFFFFFF), D(d::IR1, 0x7FFF), D(d::MAC2, 0), D(d::MAC3, 0), C(c::FLAG, 0xC9000000)}},
      // -2^43 + (-1): negative overflow (bit 27), wrapping to 2^43 - 1.
      {"mvmva_negative_overflow_bk_v1", gte_mvmva, mvmva(0, 1, 1) | SF,
       Regs{C(c::RBK, 0x80000000), C(c::RT11RT12, 0xFFFF), D(d::VXY1, 1)},
       {D(d::MAC1, 0x7FFFFFFF), D(d::IR1, 0x7FFF), C(c::FLAG, 0x89000000)}},
      // Far-colour translation: MAC1 = L12 * VY only, yet RFC * 0x1000 + L11 * VX (0x40000001 >> 12 out
      // of IR range) still sets bit 24.
      {"mvmva_far_colour_drops_first_column", gte_mvmva, mvmva(1, 0, 2) | SF,
       Regs{C(c::L11L12, 0x10007FFF), D(d::VXY0, 0x00107FFF), C(c::RFC, 0x10)},
       {D(d::MAC1, 0x10), D(d::IR1, 0x10), D(d::MAC2, 0), D(d::MAC3, 0), C(c::FLAG, 0x81000000)}},
      // Matrix 3: rows (-16R, 16R, IR0), (RT13 x3), (RT22 x3); vector IR; no translation.
      {"mvmva_matrix3_ir_vector", gte_mvmva, mvmva(3, 3, 3) | SF,
       Regs{D(d::RGBC, 0x10), D(d::IR0, 0x100), C(c::RT13RT21, 0x1000), C(c::RT22RT23, 0x800),
            D(d::IR1, 0x100), D(d::IR2, 0x200), D(d::IR3, 0x300)},
       {D(d::MAC1, 0x40), D(d::MAC2, 0x600), D(d::MAC3, 0x300), D(d::IR1, 0x40), D(d::IR2, 0x600),
        D(d::IR3, 0x300), C(c::FLAG, 0)}},

      // ---- depth cue and interpolation ----
      // Halfway (IR0 = 0x800) from colour (0x80, 0x40, 0xFF) toward black.
      {"dpcs_halfway_to_black", gte_dpcs, 0x10 | SF,
       Regs{D(d::RGBC, 0x5AFF4080), D(d::IR0, 0x800), D(d::RGB0, 0x11), D(d::RGB1, 0x22), D(d::RGB2, 0x33)},
       {D(d::MAC1, 0x400), D(d::MAC2, 0x200), D(d::MAC3, 0x7F8), D(d::IR1, 0x400), D(d::IR2, 0x200),
        D(d::IR3, 0x7F8), D(d::RGB0, 0x22), D(d::RGB1, 0x33), D(d::RGB2, 0x5A7F2040), C(c::FLAG, 0)}},
      // R: far colour minus colour saturates IR1' (bit 24), colour byte saturates (21).
      // G: a negative far colour drives MAC2 to -0x100; lm clamps IR2 (23), colour byte clamps (20).
      {"dpcs_saturation_and_negative_ir_lm", gte_dpcs, 0x10 | SF | LM,
       Regs{D(d::RGBC, 0x4080), D(d::IR0, 0x1000), C(c::RFC, 0x10000), C(c::GFC, 0xFFFFFF00)},
       {D(d::MAC1, 0x87FF), D(d::MAC2, 0xFFFFFF00), D(d::MAC3, 0), D(d::IR1, 0x7FFF), D(d::IR2, 0), D(d::IR3, 0),
        D(d::RGB2, 0xFF), C(c::FLAG, 0x81B00000)}},
      {"dpcs_negative_ir_kept_without_lm", gte_dpcs, 0x10 | SF,
       Regs{D(d::RGBC, 0x4080), D(d::IR0, 0x1000), C(c::RFC, 0x10000), C(c::GFC, 0xFFFFFF00)},
       {D(d::MAC2, 0xFFFFFF00), D(d::IR2, 0xFFFFFF00), D(d::RGB2, 0xFF), D(d::IRGB, 0x1F), C(c::FLAG, 0x81300000)}},
      // sf = 0: the far-colour difference R, G: -0x80000000 - 0xC60000 keeps its low word 0x7F3A0000 in
      // MAC, so IR1' and IR2' saturate high (not low); B's difference 0x3A0000 saturates high as well.
      {"dpcs_sf0_difference_passes_through_mac", gte_dpcs, 0x10 | LM,
       Regs{D(d::RGBC, 0x00C6C6C6), D(d::IR0, 0x1000), C(c::RFC, 0xFFF80000), C(c::GFC, 0xFFF80000),
            C(c::BFC, 0x1000)},
       {D(d::MAC1, 0x08C5F000), D(d::MAC2, 0x08C5F000), D(d::MAC3, 0x08C5F000), D(d::IR1, 0x7FFF),
        D(d::IR2, 0x7FFF), D(d::IR3, 0x7FFF), D(d::RGB2, 0x00FFFFFF), C(c::FLAG, 0x81F80000)}},
      // IR0 = 1.0: the result is the far colour itself.
      {"intpl_full_far_colour", gte_intpl, 0x11 | SF,
       Regs{D(d::IR1, 0x100), D(d::IR2, 0x200), D(d::IR3, 0x300), D(d::IR0, 0x1000), C(c::RFC, 0x10),
            C(c::GFC, 0x20), C(c::BFC, 0x30), D(d::RGBC, 0x77000000)},
       {D(d::MAC1, 0x10), D(d::MAC2, 0x20), D(d::MAC3, 0x30), D(d::IR1, 0x10), D(d::IR2, 0x20), D(d::IR3, 0x30),
        D(d::RGB2, 0x77030201), C(c::FLAG, 0)}},
      // Each pass takes the oldest FIFO entry, halfway toward white (0xFF0): c -> (c + 0xFF) / 2.
      {"dpct_walks_the_colour_fifo", gte_dpct, 0x2A | SF,
       Regs{D(d::RGB0, 0x00804020), D(d::RGB1, 0), D(d::RGB2, 0x00FFFFFF), D(d::RGBC, 0x2A000000),
            D(d::IR0, 0x800), C(c::RFC, 0xFF0), C(c::GFC, 0xFF0), C(c::BFC, 0xFF0)},
       {D(d::RGB0, 0x2ABF9F8F), D(d::RGB1, 0x2A7F7F7F), D(d::RGB2, 0x2AFFFFFF), D(d::MAC1, 0xFF0),
        D(d::IR3, 0xFF0), C(c::FLAG, 0)}},
      {"dcpl_colour_times_ir", gte_dpcl, 0x29 | SF | LM,
       Regs{D(d::RGBC, 0x30808080), D(d::IR1, 0x800), D(d::IR2, 0x400), D(d::IR3, 0)},
       {D(d::MAC1, 0x400), D(d::MAC2, 0x200), D(d::MAC3, 0), D(d::RGB2, 0x30002040), C(c::FLAG, 0)}},

      // ---- lighting ----
      // Light transform: (0x800, 0x400, -0x200) -> IR3 clamps under lm (bit 22, which is outside the
      // summary); light colour adds the background: (0x810, 0x420, 0x30).
      {"ncs_light_and_background", gte_ncs, 0x1E | SF | LM, kLightRig,
       {D(d::MAC1, 0x810), D(d::MAC2, 0x420), D(d::MAC3, 0x30), D(d::IR3, 0x30), D(d::RGB2, 0x30034281),
        C(c::FLAG, 0x00400000)}},
      // Colour multiply by 0x80 halves; IR0 plays no part.
      {"nccs_ignores_ir0", gte_nccs, 0x1B | SF | LM, kLightRig + Regs{D(d::IR0, 0x1000)},
       {D(d::MAC1, 0x408), D(d::MAC2, 0x210), D(d::MAC3, 0x18), D(d::IR1, 0x408), D(d::RGB2, 0x30012140),
        C(c::FLAG, 0x00400000)}},
      {"ncds_without_fog_equals_nccs", gte_ncds, 0x13 | SF | LM, kLightRig,
       {D(d::MAC1, 0x408), D(d::MAC2, 0x210), D(d::MAC3, 0x18), D(d::RGB2, 0x30012140), C(c::FLAG, 0x00400000)}},
      {"ncds_full_fog_to_black", gte_ncds, 0x13 | SF | LM, kLightRig + Regs{D(d::IR0, 0x1000)},
       {D(d::MAC1, 0), D(d::MAC2, 0), D(d::MAC3, 0), D(d::RGB2, 0x30000000), C(c::FLAG, 0x00400000)}},
      // Starting from IR = (0x800, 0x400, 0): no light transform, so no bit 22.
      {"cc_from_ir", gte_cc, 0x1C | SF | LM, kLightRig + Regs{D(d::IR1, 0x800), D(d::IR2, 0x400), D(d::IR3, 0)},
       {D(d::MAC1, 0x408), D(d::MAC2, 0x210), D(d::MAC3, 0x18), D(d::RGB2, 0x30012140), C(c::FLAG, 0)}},
      {"cdp_from_ir", gte_cdp, 0x14 | SF | LM, kLightRig + Regs{D(d::IR1, 0x800), D(d::IR2, 0x400), D(d::IR3, 0)},
       {D(d::MAC1, 0x408), D(d::MAC2, 0x210), D(d::MAC3, 0x18), D(d::RGB2, 0x30012140), C(c::FLAG, 0)}},
      // V1 saturates every colour byte (21, 20, 19: no summary); V2 leaves the background (1, 2, 3).
      {"nct_three_vectors", gte_nct, 0x20 | SF | LM, kLightRigTriple,
       {D(d::RGB0, 0x30034281), D(d::RGB1, 0x30FFFFFF), D(d::RGB2, 0x30030201), D(d::MAC1, 0x10),
        D(d::MAC2, 0x20), D(d::MAC3, 0x30), C(c::FLAG, 0x00780000)}},
      {"ncct_three_vectors", gte_ncct, 0x3F | SF | LM, kLightRigTriple,
       {D(d::RGB0, 0x30012140), D(d::RGB1, 0x30818180), D(d::RGB2, 0x30010100), D(d::MAC1, 8), D(d::MAC2, 0x10),
        D(d::MAC3, 0x18), C(c::FLAG, 0x00400000)}},
      // Half fog (IR0 = 0x800) toward black halves every NCCT result.
      {"ncdt_three_vectors_half_fog", gte_ncdt, 0x16 | SF | LM, kLightRigTriple + Regs{D(d::IR0, 0x800)},
       {D(d::RGB0, 0x30001020), D(d::RGB1, 0x30404040), D(d::RGB2, 0x30000000), D(d::MAC1, 4), D(d::MAC2, 8),
        D(d::MAC3, 0xC), D(d::IR3, 0xC), C(c::FLAG, 0x00400000)}},

      // ---- GPF, GPL ----
      // G goes negative: the colour byte clamps (bit 20, outside the summary mask).
      {"gpf_scales_ir", gte_gpf, 0x3D | SF,
       Regs{D(d::IR0, 0x800), D(d::IR1, 0x100), D(d::IR2, 0xFF00), D(d::IR3, 0x1000), D(d::RGBC, 0x2C000000)},
       {D(d::MAC1, 0x80), D(d::MAC2, 0xFFFFFF80), D(d::MAC3, 0x800), D(d::IR2, 0xFFFFFF80),
        D(d::RGB2, 0x2C800008), C(c::FLAG, 0x00100000)}},
      {"gpl_accumulates_onto_mac", gte_gpl, 0x3E | SF | LM,
       Regs{D(d::MAC1, 0x100), D(d::MAC2, 0xFFFFFF00), D(d::MAC3, 0), D(d::IR0, 0x1000), D(d::IR1, 0x10),
            D(d::IR2, 0x20), D(d::IR3, 0xFFD0)},
       {D(d::MAC1, 0x110), D(d::MAC2, 0xFFFFFF20), D(d::MAC3, 0xFFFFFFD0), D(d::IR1, 0x110), D(d::IR2, 0),
        D(d::IR3, 0), D(d::RGB2, 0x11), C(c::FLAG, 0x80D80000)}},
  };
  return cases;
}

std::string reg_label(const Reg& r) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%u", r.ctrl ? "ctrl " : "data ", r.n);
  return text;
}

void PrintTo(const CommandCase& k, std::ostream* os) { *os << k.name; }

class GteCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(GteCommandTest, StoredBlock) {
  const CommandCase& k = GetParam();
  CPUState cpu{};
  write_all(&cpu, k.setup);
  psx_hle_gte_execute(&cpu, k.command);
  for (const Reg& e : k.expect) EXPECT_EQ(read_one(&cpu, e), e.v) << reg_label(e);
}

TEST_P(GteCommandTest, WorkingCopy) {
  const CommandCase& k = GetParam();
  GTEState g{};
  for (const Reg& r : k.setup)
    r.ctrl ? gte_ctc2(&g, static_cast<uint8_t>(r.n), r.v) : gte_mtc2(&g, static_cast<uint8_t>(r.n), r.v);
  k.fn(&g, k.command);
  for (const Reg& e : k.expect) {
    const uint32_t got = e.ctrl ? gte_cfc2(&g, static_cast<uint8_t>(e.n)) : gte_mfc2(&g, static_cast<uint8_t>(e.n));
    EXPECT_EQ(got, e.v) << reg_label(e);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, GteCommandTest, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The table built by Newton iteration equals the published closed form.
TEST(GteDivideTable, NewtonMatchesClosedForm) {
  const uint8_t* table = gte_div_table();
  for (int i = 0; i < 257; ++i) {
    int closed = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    if (closed < 0) closed = 0;
    EXPECT_EQ(table[i], closed) << "entry " << i;
  }
  EXPECT_EQ(table[0], 0xFF);
  EXPECT_EQ(table[0x40], 0x99);
  EXPECT_EQ(table[0x80], 0x54);
  EXPECT_EQ(table[0xC0], 0x24);
  EXPECT_EQ(table[256], 0);
}

// The fast reciprocal is approximate, but over every depth it stays within 3 units of the rounded
// exact quotient (both capped at 0x1FFFF), and never raises the overflow bit below H = 2 * SZ3.
TEST(GteDivide, CloseToExactForEveryDepth) {
  for (uint32_t h : {1u, 0x155u, 0x800u, 0x7FFFu, 0xFFFFu}) {
    CPUState cpu{};
    write_all(&cpu, divide_setup(h, 0));
    for (uint32_t z = h / 2 + 1; z <= 0xFFFF; ++z) {
      gte_write_ctrl(&cpu, c::TRZ, z);
      psx_hle_gte_execute(&cpu, 0x01 | SF);
      uint64_t exact = ((uint64_t{h} * 0x20000 / z) + 1) / 2;
      if (exact > 0x1FFFF) exact = 0x1FFFF;
      const int64_t diff = int64_t{gte_read_data(&cpu, d::MAC0)} - int64_t(exact);
      ASSERT_LE(diff < 0 ? -diff : diff, 3) << "h " << h << " z " << z;
      ASSERT_EQ(gte_read_ctrl(&cpu, c::FLAG) & 0x20000u, 0u) << "h " << h << " z " << z;
    }
  }
}

}  // namespace
