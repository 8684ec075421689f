/*
 * Checks the arithmetic and bookkeeping behind extra render passes: at which phases of a span to
 * render, which finished passes to blend for a given moment, and what a pass may cost. It also
 * checks what a pass may write: guest stores are kept, forwarded or refused, and VRAM writes
 * outside the pass's own rectangle are saved in a journal and rolled back. Phases are fractions of
 * a span in 1/65536 steps. Tables hold independent cases, but the cost model and the journal carry
 * state from step to step, so the order of the calls in those two tests matters.
 */
#include "render/pass/pass_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A span of 1.0 with present slots at 0.01, 0.26, 0.51, 0.76.
PassPlanRequest quarter_span() { return {0.01, 0.25, 0.0, 1.0, 0.0, -1.0, 16}; }

TEST(PassPlan, PhasesTable) {
  struct Case {
    const char* name;
    PassPlanRequest rq;
    std::vector<uint32_t> want;
    uint32_t wanted;
  };
  // Edits a copy of quarter_span(), so a row shows just what differs from it.
  auto with = [](auto edit) {
    PassPlanRequest r = quarter_span();
    edit(r);
    return r;
  };
  // Rounded to the nearest step: 0.26 x 65536 = 17039.36 becomes 17039. The slot at 0.01 has no
  // constant because it lies below 1/64 = 0.0156.
  const uint32_t q26 = uint32_t(std::floor(0.26 * 65536 + 0.5)), q51 = uint32_t(std::floor(0.51 * 65536 + 0.5)),
                 q76 = uint32_t(std::floor(0.76 * 65536 + 0.5));
  // The last column counts the usable slots before limit and budget cut them down. A budget of 5
  // at cost 2 pays for two passes of the three wanted, and the two are spread to the ends (q26,
  // q76) instead of taken from the front; a single pass gets the middle slot.
  const Case cases[] = {
      {"first slot below 1/64 skipped", quarter_span(), {q26, q51, q76}, 3},
      {"limit 2 spreads to 0 and 2", with([](PassPlanRequest& r) { r.limit = 2; }), {q26, q76}, 3},
      {"budget 0 with a cost plans none", with([](PassPlanRequest& r) { r.budget = 0, r.pass_cost = 2; }), {}, 3},
      {"budget 5 cost 2 plans two", with([](PassPlanRequest& r) { r.budget = 5, r.pass_cost = 2; }), {q26, q76}, 3},
      {"unknown cost and a budget plans one", with([](PassPlanRequest& r) { r.budget = 5; }), {q51}, 3},
      {"a slot before the span is moved in", with([](PassPlanRequest& r) { r.next_present = -0.99; }),
       {q26, q51, q76}, 3},
      {"next present past the span", with([](PassPlanRequest& r) { r.next_present = 1.0; }), {}, 0},
      {"half becomes 32768", {0.5, 1.0, 0.0, 1.0, 0.0, -1.0, 16}, {32768}, 1},
      {"0.99999 becomes 65535", {0.99999, 1.0, 0.0, 1.0, 0.0, -1.0, 16}, {65535}, 1},
      {"a tiny phase is never produced", {0.0000001, 1.0, 0.0, 1.0, 0.0, -1.0, 16}, {}, 0},
      {"limit 0", with([](PassPlanRequest& r) { r.limit = 0; }), {}, 0},
      {"non-finite time", with([](PassPlanRequest& r) { r.span_start = std::numeric_limits<double>::infinity(); }),
       {}, 0},
      {"zero step", with([](PassPlanRequest& r) { r.present_step = 0; }), {}, 0},
  };
  for (const Case& c : cases) {
    uint32_t out[16] = {};
    // No case expects 99, so a call that returns early without writing the count fails here.
    uint32_t wanted = 99;
    const int n = render_pass_plan_phases(&c.rq, out, &wanted);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.want) << c.name;
    EXPECT_EQ(wanted, c.wanted) << c.name;
  }
  // Many slots: at most 16 planned, evenly spread and increasing.
  PassPlanRequest dense{0.001, 0.01, 0.0, 1.0, 0.0, -1.0, 100};
  // The request has 98 slots past 1/64 (0.021 to 0.991) and a limit of 100, yet no more than these
  // 16 places are filled.
  uint32_t out[16];
  uint32_t wanted = 0;
  EXPECT_EQ(render_pass_plan_phases(&dense, out, &wanted), 16);
  EXPECT_EQ(wanted, 64u);  // the walk keeps at most 64
  for (int i = 1; i < 16; ++i) EXPECT_LT(out[i - 1], out[i]);
}

TEST(PassPlan, SelectAndGenerations) {
  // Phases 0.25 and 0.5. At 0.3 the weight of the later one is (0.3 - 0.25) / 0.25 = 0.2; before
  // the first or after the last, that entry stands alone. Weights of 0.998 and 0.003 snap to the
  // nearer entry, so both indices are equal and the weight is 0.
  const uint32_t list[] = {16384, 32768};
  struct Case {
    double phase;
    int lo, hi;
    float weight;
  } cases[] = {
      {0.1, 0, 0, 0.0f},
      {0.3, 0, 1, 0.2f},
      {(16384 + 0.998 * 16384) / 65536.0, 1, 1, 0.0f},
      {(16384 + 0.003 * 16384) / 65536.0, 0, 0, 0.0f},
      {0.9, 1, 1, 0.0f},
  };
  for (const Case& c : cases) {
    int lo = -1, hi = -1;
    float w = -1;
    ASSERT_EQ(render_pass_select(list, 2, &lo, &hi, &w, c.phase), 1);
    EXPECT_EQ(lo, c.lo) << c.phase;
    EXPECT_EQ(hi, c.hi) << c.phase;
    EXPECT_NEAR(w, c.weight, 1e-6) << c.phase;
  }
  int lo, hi;
  float w;
  EXPECT_EQ(render_pass_select(nullptr, 2, &lo, &hi, &w, 0.3), 0);
  EXPECT_EQ(render_pass_gen_select(list, 2, &lo, &hi, &w, 4.01), 0);
  // Mode 1 shows one entry without blending: 0.3 gives entry 0 alone instead of a weight of 0.2.
  ASSERT_EQ(render_pass_gen_select_mode(list, 2, 1, &lo, &hi, &w, 0.3), 1);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(w, 0.0f);

  // Slot 1, the first argument below, is passed over as a target, and the mask tells which slots
  // hold something. With 0b010 slot 0 is empty and is taken before any stamp is compared.
  const uint64_t stamps[3] = {5, 9, 3};
  EXPECT_EQ(render_pass_generation_write(1, 0b111, stamps, 3), 2);  // older of 0 and 2
  EXPECT_EQ(render_pass_generation_write(1, 0b010, stamps, 3), 0);
  EXPECT_EQ(render_pass_generation_write(1, 0b111, stamps, 0), -1);
  EXPECT_EQ(render_pass_generation_oldest(0b011, stamps, 3), 0);
  EXPECT_EQ(render_pass_generation_oldest(0, stamps, 3), -1);
  const uint64_t tie[2] = {4, 4};
  // Equal stamps go to the lowest index.
  EXPECT_EQ(render_pass_generation_oldest(0b11, tie, 2), 0);

  // With a first argument of 0 both origins must be equal; with 1 they must differ, as when two
  // buffers at y 0 and y 240 take turns.
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 640, 480, 0, 0, 1, 640, 480), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 240, 1, 640, 480, 0, 0, 1, 640, 480), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 240, 1, 640, 480, 0, 0, 1, 640, 480), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 1, 640, 480, 0, 0, 1, 640, 480), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 0, 1, 640, 480), 0);

  // A previous value of 0 means no average yet, so the sample is taken whole. After that a sample
  // counts a quarter: 8 + (4 - 8) / 4 = 7. Negative and NaN samples leave the average alone.
  EXPECT_EQ(render_pass_ema(0, 8), 8);
  EXPECT_EQ(render_pass_ema(8, 4), 7);
  EXPECT_EQ(render_pass_ema(8, -1), 8);
  EXPECT_EQ(render_pass_ema(8, std::nan("")), 8);
}

TEST(PassPlan, CostModelAndBudget) {
  PassCostModel m{};
  for (int i = 0; i < 8; ++i) render_pass_cost_add(&m, 1, 100);  // cold samples skipped
  EXPECT_EQ(m.count, 0u);
  render_pass_cost_add(&m, 1, 5);  // the ninth cold one is taken
  render_pass_cost_add(&m, 0, 9);
  // Two samples are too few for an estimate, which stays 0 until the third.
  EXPECT_EQ(render_pass_cost_estimate(&m), 0);
  EXPECT_EQ(render_pass_cost_add(&m, 0, 7), 7);  // median of 5, 9, 7
  EXPECT_EQ(render_pass_cost_estimate(&m), 7);
  render_pass_cost_add(&m, 0, 11);
  // An even count takes the mean of the middle two: 5, 7, 9, 11 gives (7 + 9) / 2 = 8.
  EXPECT_EQ(render_pass_cost_estimate(&m), 8);
  EXPECT_EQ(render_pass_cost_estimate(nullptr), 0);

  // Re-measurement at 80%, then 70%, of the reference.
  for (int i = 0; i < 29; ++i) ASSERT_EQ(render_pass_cost_note_plan(&m), 0);
  // The thirtieth plan asks for a new measurement and keeps the estimate of 8 as the reference to
  // compare it with.
  ASSERT_EQ(render_pass_cost_note_plan(&m), 1);
  EXPECT_EQ(m.rewarm_reference, 8);
  for (double s : {6.4, 6.4, 6.4}) render_pass_cost_add(&m, 0, s);
  // 6.4 is 80% of 8, too small a drop, so the wait doubles from 30 plans to 60. The later 4.4 is
  // 69% of 6.4 and puts the interval back to 0, as in a new model.
  EXPECT_EQ(m.rewarm_interval, 60u);
  for (int i = 0; i < 59; ++i) ASSERT_EQ(render_pass_cost_note_plan(&m), 0);
  ASSERT_EQ(render_pass_cost_note_plan(&m), 1);
  for (double s : {4.4, 4.4, 4.4}) render_pass_cost_add(&m, 0, s);
  EXPECT_EQ(m.rewarm_interval, 0u);

  // (3 + 2) x 0.8 = 4. In the next line the -3 does not eat into the 2, nor does the factor of 2
  // double it; the third argument caps the result, as 300 becomes 100.
  EXPECT_EQ(render_pass_budget(3, 2, 100, 0.8), 4);
  EXPECT_EQ(render_pass_budget(-3, 2, 100, 2), 2);
  EXPECT_EQ(render_pass_budget(300, 0, 100, 1), 100);
  EXPECT_EQ(render_pass_budget(3, 2, 0, 1), 0);
  EXPECT_EQ(render_pass_budget(3, 2, 100, 0), 0);
}

struct Forwarded {
  uint32_t address, value, width;
};
std::vector<Forwarded> g_forwarded;
// A plain function with no context argument, so the calls are collected in a global that each case
// clears first.
void forward(uint32_t a, uint32_t v, uint32_t w) { g_forwarded.push_back({a, v, w}); }

TEST(PassPlan, StoreRouting) {
  std::vector<uint8_t> ram(2u << 20), pad(1024);
  PassStoreTarget t{ram.data(), uint32_t(ram.size()), pad.data(), uint32_t(pad.size()), 0, forward};
  struct Case {
    uint32_t address, value, width;
    int result;
    int forwards;
  } cases[] = {
      {0x807FFFFC, 0x11223344, 4, -1, 0},  // 8 MiB window mirrors onto 2 MiB
      {0x1F8003FF, 0xAABB, 2, -1, 0},      // scratchpad, cut at its end
      {0x1F801814, 0x10000000, 4, -1, 1},
      {0x1F801814, 0x08000000, 4, 4, 0},
      {0x1F801810, 0, 2, 4, 0},
      {0x1F801810, 0, 4, -1, 1},
      {0x1F801070, 0, 4, -1, 1},
      {0x1F8010A8, 0, 4, -1, 1},
      {0x1F8010F4, 0, 4, -1, 1},
      {0x1F801080, 0, 4, 3, 0},
      {0x1F801C00, 0, 2, 0, 0},
      {0x1F801801, 0, 1, 1, 0},
      {0x1F801100, 0, 2, 2, 0},
      {0x1F802041, 0, 1, 5, 0},
      {0x1F000000, 0, 4, 5, 0},
      {0xFFFE0130, 0, 4, 5, 0},  // cache control
  };
  for (const Case& c : cases) {
    g_forwarded.clear();
    EXPECT_EQ(render_pass_store_to(&t, c.address, c.value, c.width), c.result) << std::hex << c.address;
    EXPECT_EQ(int(g_forwarded.size()), c.forwards) << std::hex << c.address;
  }
  uint32_t word;
  std::memcpy(&word, &ram[(2u << 20) - 4], 4);
  EXPECT_EQ(word, 0x11223344u);
  EXPECT_EQ(pad[1023], 0xBB);
  // With the cache isolated a RAM store counts as handled but must not reach RAM, so the byte
  // keeps its initial 0.
  t.cache_isolated = 1;
  EXPECT_EQ(render_pass_store_to(&t, 0x00000010, 0x55, 1), -1);
  EXPECT_EQ(ram[0x10], 0);
}

TEST(PassPlan, VramPolicyAndJournal) {
  std::vector<uint16_t> vram(1024 * 512);
  // Varied pixels, so that a block restored to the wrong place shows up in the final comparison.
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 7);
  const std::vector<uint16_t> before = vram;
  PassWriteJournal j{};
  // The pass owns x 100 to 300, y 100 to 200. Returns 0 when nothing needs saving, 1 when the
  // rectangle must be journalled before the write, and 2 when the write is refused. The rectangle
  // is passed by pointer and may come back clipped or widened, so the caller must save what comes
  // back.
  auto policy = [&](int allowed, int x, int y, int w, int h, int* out = nullptr) {
    int r[4] = {x, y, w, h};
    const int v = render_pass_vram_policy(&j, 100, 100, 200, 100, 1024, 512, allowed, &r[0], &r[1], &r[2], &r[3]);
    if (out) std::memcpy(out, r, sizeof(r));
    return v;
  };
  EXPECT_EQ(policy(1, 120, 120, 10, 10), 0);
  EXPECT_EQ(policy(1, 0, 0, 0, 5), 0);
  EXPECT_EQ(policy(1, 2000, 0, 5, 5), 0);  // clipped to nothing
  EXPECT_EQ(policy(0, 90, 120, 20, 10), 2);
  int clipped[4];
  // Clipping moves the corner to 0, 0 and keeps the far edges: -5 + 20 = 15 and -6 + 20 = 14.
  EXPECT_EQ(policy(1, -5, -6, 20, 20, clipped), 1);
  EXPECT_EQ(std::vector<int>(clipped, clipped + 4), (std::vector<int>{0, 0, 15, 14}));

  // 63 small journalled writes, each scribbled over after its save.
  for (int i = 0; i < 63; ++i) {
    int r[4];
    // A grid 60 pixels by 40 rows apart, below the pass's rectangle, so the 7 x 5 blocks never
    // overlap each other.
    const int x = (i % 16) * 60 + 1, y = 300 + (i / 16) * 40;
    ASSERT_EQ(policy(1, x, y, 7, 5, r), 1);
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, r[0], r[1], r[2], r[3]), i);
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 7; ++col) vram[(y + row) * 1024 + x + col] = 0x7FFF;
  }
  // The 64th is widened to the whole of VRAM; later writes then lie inside it.
  int r[4];
  ASSERT_EQ(policy(1, 5, 5, 3, 3, r), 1);
  EXPECT_EQ(std::vector<int>(r, r + 4), (std::vector<int>{0, 0, 1024, 512}));
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, r[0], r[1], r[2], r[3]), 63);
  for (uint16_t& px : vram) px ^= 0x1234;
  EXPECT_EQ(policy(1, 900, 400, 50, 50), 0);
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 1, 1), -1);
  EXPECT_EQ(policy(1, 900, 400, 50, 50), 0);

  // Entries must be undone newest first: entry 63 brings back the whole of VRAM as it was after
  // the scribbles, 0x7FFF blocks included, and entries 62 to 0 then restore the pixels under them.
  // The other way round, the 0x7FFF blocks would stay.
  render_pass_journal_rollback(&j, vram.data(), 1024);
  EXPECT_EQ(j.count, 0);
  EXPECT_TRUE(vram == before);  // the oldest saved content wins where entries overlap
  EXPECT_NE(j.buffers[63], nullptr);  // kept for reuse
  render_pass_journal_free(&j);
  EXPECT_EQ(j.buffers[63], nullptr);
  EXPECT_EQ(j.capacities[0], 0u);
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 0, 4), -1);
}

TEST(PassPlan, StereoPairFreshness) {
  // Fresh up to and including 24 periods, here 24000, and stale one unit later. A pair stamped
  // later than the current time is not fresh either.
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 100 + 24 * 1000, 1000), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 100 + 24 * 1000 + 1, 1000), 0);
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 99, 1000), 0);
}

}  // namespace
