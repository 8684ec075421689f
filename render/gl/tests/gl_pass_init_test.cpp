// The render transaction over the real core and a real context, each case in a child with its own
// environment: a callback dirtying RAM, scratchpad, interrupt and DMA registers, timers and a mod
// arena leaves the state digest unchanged; a device read and the watchdog abort the pass; eight
// faults switch passes off; refused requests change nothing; the stereo pair driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/pass/render_pass.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "testing/child_process.h"

namespace {

std::vector<uint16_t> g_vram(1024 * 512);
CPUState g_cpu;

// A machine with guest RAM, the cycle counter and a context with an internal target; 0 on success.
int machine_up() {
  if (!gl_test_init_in_child(1)) return 90;
  GL_BACKEND.init(g_vram.data());
  memory_init("/dev/zero");
  psx_cycles_reset_for_boot();
  render_pass_reset_session();
  std::memset(&g_cpu, 0, sizeof(g_cpu));
  g_cpu.pc = 0x80010000;
  g_cpu.gpr[31] = 0x80020000;
  for (uint32_t a = 0; a < 0x1000; a += 4) psx_write_word(0x80001000 + a, a * 2654435761u);
  return 0;
}

const PsxRenderPassDesc kEye{16, 0, 0, 0, 64, 64};

int dirty_everything(CPUState* cpu, void*, uint32_t) {
  for (uint32_t a = 0; a < 0x400; a += 4) psx_write_word(0x80001000 + a, ~a);  // RAM
  psx_write_word(0x1F800010, 0xDEADBEEF);                                      // scratchpad
  psx_write_word(0x1F801074, 0x7FF);                                           // interrupt mask (forwarded)
  psx_write_word(0x1F8010F0, 0x07654321);                                      // DMA control (forwarded)
  psx_write_half(0x1F801100, 0x1234);                                          // a root counter: dropped
  cpu->gpr[4] = 0x12345678;
  cpu->pc = 0xBAD0;
  psx_cyc_charge(5000);
  return 1;
}

int read_spu_status(CPUState*, void* ran_after, uint32_t) {
  (void)psx_read_half(0x1F801DAE);
  *static_cast<int*>(ran_after) = 1;  // never reached: the read leaves the callback
  return 1;
}

int spin(CPUState*, void*, uint32_t) {
  for (int i = 0; i < 100000; ++i) psx_cyc_charge(60);
  return 1;
}

struct Snapshot {
  std::vector<uint8_t> ram, pad;
  uint32_t mask;
  uint64_t cycle;
  bool operator==(const Snapshot& o) const {
    return ram == o.ram && pad == o.pad && mask == o.mask && cycle == o.cycle;
  }
};
Snapshot snapshot() {
  return {std::vector<uint8_t>(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes()),
          std::vector<uint8_t>(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + kPsxScratchpadBytes),
          i_mask, psx_get_cycle_count()};
}

TvChildResult run(const TvChildEnv& env, const std::function<int()>& body) {
  return tv_run_in_child(env, [&] {
    if (const int up = machine_up()) return up;
    return body();
  });
}

TEST(RenderTransaction, RollsBackEverythingTheCallbackDirtied) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = run({{{"PSX_RENDER_PASS_VERIFY", "1"}}, {}}, [] {
    const uint32_t arena = psx_mod_memory_alloc(64, 4);
    if (!arena) return 2;
    psx_write_word(arena, 0x11111111);
    const Snapshot before = snapshot();
    const CPUState cpu_before = g_cpu;
    const int ok = render_transaction(&g_cpu, &kEye, [](CPUState* cpu, void* user, uint32_t a) {
      psx_write_word(*static_cast<uint32_t*>(user), 0x22222222);  // the arena page is journalled
      return dirty_everything(cpu, user, a);
    }, const_cast<uint32_t*>(&arena), 0);
    RenderPassStats st{};
    render_pass_get_stats(&st);
    if (ok != 1) return 3;
    if (!(snapshot() == before)) return 4;
    if (std::memcmp(&cpu_before, &g_cpu, sizeof(g_cpu)) != 0) return 5;
    if (psx_read_word(arena) != 0x11111111) return 6;
    if (st.verify_checks != 1 || st.verify_mismatch != 0 || st.passes != 1) return 7;
    if (st.dropped[2] != 1) return 8;  // the timer write
    if (st.guest_cycles_last < 5000) return 9;
    // Nested: a pass inside a pass is refused as busy.
    int inner = -1;
    render_transaction(&g_cpu, &kEye, [](CPUState* cpu, void* user, uint32_t) {
      *static_cast<int*>(user) = render_transaction(cpu, &kEye, dirty_everything, nullptr, 1);
      return 1;
    }, &inner, 0);
    render_pass_get_stats(&st);
    if (inner != 0 || std::strcmp(st.last_failure.reason, "status") != 0 || st.last_failure.status != 6) return 10;
    if (!(snapshot() == before) || st.verify_mismatch != 0) return 11;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// With an input route driving the raster clock, the rollback still puts back the raster position:
// it is not a state load, so the state-load refusal (exit status 4) never fires mid-frame.
TEST(RenderTransaction, RollbackUnderARasterClockIsNoStateLoad) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = run({{{"PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-raster"},
                                {"PSX_INPUT_ROUTE_FILE", "/dev/null"}}, {}}, [] {
    psx_video_timing_init();
    const uint32_t since = interrupts_get_cycles_since_vblank();
    if (render_transaction(&g_cpu, &kEye, dirty_everything, nullptr, 0) != 1) return 2;
    return interrupts_get_cycles_since_vblank() == since ? 0 : 3;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The state-load setter would have ended the process here.
  const TvChildResult load = tv_run_in_child({{{"PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-raster"},
                                               {"PSX_INPUT_ROUTE_FILE", "/dev/null"}}, {}}, [] {
    psx_video_timing_init();
    interrupts_set_cycles_since_vblank(interrupts_get_cycles_since_vblank());
    return 0;
  });
  EXPECT_EQ(load.exit_code, 4);
}

TEST(RenderTransaction, DeviceReadsAndTheWatchdogAbortTheCallback) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = run({{{"PSX_RENDER_PASS_VERIFY", "1"}, {"PSX_RENDER_PASS_WATCHDOG", "1000"}}, {}}, [] {
    const Snapshot before = snapshot();
    int ran_after = 0;
    if (render_transaction(&g_cpu, &kEye, read_spu_status, &ran_after, 0) != 0 || ran_after) return 2;
    RenderPassStats st{};
    render_pass_get_stats(&st);
    if (st.device_reads != 1 || st.aborted != 1 || st.last_device_read != 0x1F801DAE) return 3;
    if (st.last_device_read_width != 2 || std::strcmp(st.last_failure.reason, "device_read") != 0) return 4;
    if (!(snapshot() == before) || st.verify_mismatch != 0) return 5;
    if (render_transaction(&g_cpu, &kEye, spin, nullptr, 1) != 0) return 6;
    render_pass_get_stats(&st);
    if (st.watchdog != 1 || st.aborted != 2 || st.watchdog_fired != 0) return 7;
    if (st.guest_cycles_last >= 6000000) return 17;  // left long before the loop's end
    if (!(snapshot() == before) || st.verify_mismatch != 0) return 8;
    // Faults in any mix: the eighth switches passes off once.
    for (int i = 0; i < 7; ++i) render_transaction(&g_cpu, &kEye, i % 2 ? spin : read_spu_status, &ran_after, 0);
    render_pass_get_stats(&st);
    if (st.disabled != 1 || st.aborted != 8) return 9;  // the ninth is refused before it runs
    for (int cls = 0; cls < 4; ++cls)
      if (transaction_status(cls) != 3) return 10;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("render pass watchdog lowered to 1000 guest cycles"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("render pass device read=0x1F801DAE"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("render pass rolled back (read from an uncheckpointed device)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("render pass rolled back (guest-cycle watchdog)"), std::string::npos) << r.err;
  size_t rolled = 0, disabled = 0;
  for (size_t at = 0; (at = r.err.find("rolled back (", at)) != std::string::npos; ++at) ++rolled;
  for (size_t at = 0; (at = r.err.find("render passes disabled for this session after 8 faults", at)) != std::string::npos;
       ++at)
    ++disabled;
  EXPECT_EQ(rolled, 4u);  // the first four only
  EXPECT_EQ(disabled, 1u);
}

TEST(RenderTransaction, RefusedRequestsChangeNothing) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = run({}, [] {
    const Snapshot before = snapshot();
    struct Case {
      PsxRenderPassDesc desc;
      bool null_desc;
      int kind;
    } cases[] = {
        {{15, 0, 0, 0, 8, 8}, false, 0},       // struct_size 15
        {{16, 0, 0, 0, 8, 8}, false, -1},      // frame pass at alpha 0
        {{16, 65536, 0, 0, 8, 8}, false, -1},  // frame pass at alpha 65536
        {{16, 0, 0, 0, 0, 8}, false, 0},       // empty rectangle
        {{}, true, 0},                         // no request
    };
    uint64_t attempts = 0;
    for (const Case& c : cases) {
      if (render_transaction(&g_cpu, c.null_desc ? nullptr : &c.desc, dirty_everything, nullptr, c.kind) != 0) return 2;
      RenderPassStats st{};
      render_pass_get_stats(&st);
      ++attempts;
      if (st.argument_refused != attempts || std::strcmp(st.last_failure.reason, "arguments") != 0) return 3;
      if (st.last_failure.attempt != attempts) return 4;
    }
    if (!(snapshot() == before)) return 5;
    // A frame pass is refused by the OpenGL side while frame blending is off.
    const PsxRenderPassDesc frame{16, 32768, 0, 0, 8, 8};
    if (render_transaction(&g_cpu, &frame, dirty_everything, nullptr, -1) != 0) return 6;
    RenderPassStats st{};
    render_pass_get_stats(&st);
    if (st.status_refused != 1 || st.last_failure.status != 1) return 7;
    if (!(snapshot() == before)) return 8;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

int eye_fn(CPUState*, void* user, uint32_t eye) {
  auto* seen = static_cast<std::vector<int>*>(user);
  seen->push_back(int(eye));
  GL_BACKEND.fill_rect(0, 0, 64, 64, eye ? 0x7C00 : 0x001F);
  return seen->size() > 100 ? 0 : 1;
}

int left_refuses(CPUState*, void* user, uint32_t eye) {
  static_cast<std::vector<int>*>(user)->push_back(int(eye));
  return eye == 0 ? 0 : 1;
}

TEST(RenderStereo, PairsArePublishedAndAFailedLeftEyeStopsThePair) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  // Shedding off: on a loaded machine a verified pair can cost more than a frame.
  const TvChildResult r = run({{{"PSX_RENDER_PASS_VERIFY", "1"}, {"PSX_STEREO_SHED", "0"}}, {}}, [] {
    const Snapshot before = snapshot();
    std::vector<int> seen;
    PsxRenderPassDesc desc{16, 1, 0, 0, 64, 64};
    if (psx_mod_render_stereo(&g_cpu, &desc, eye_fn, &seen) != 1) return 2;
    RenderStereoStats ss{};
    render_stereo_get_stats(&ss);
    if (seen != std::vector<int>{0, 1} || ss.pairs != 1 || ss.last_pair_id != 1) return 3;
    if (ss.checkpoint_saves != 1 || ss.checkpoint_reuses != 1) return 4;  // the right eye reuses the left's
    if (ss.eye_cycles[0] != ss.eye_cycles[1] || ss.eye_hashes[0] != ss.eye_hashes[1] || ss.eye_hashes[0] == 0) return 5;
    if (!(snapshot() == before)) return 6;
    seen.clear();
    if (psx_mod_render_stereo(&g_cpu, &desc, left_refuses, &seen) != 0) return 7;
    render_stereo_get_stats(&ss);
    if (seen != std::vector<int>{0}) return 8;
    if (std::strcmp(ss.last_failed_reason, "eye_refused_or_discarded") != 0 || ss.last_failed_eye != 0) return 9;
    if (ss.retained_pair_id != 1 || ss.stale_frames != 1 || ss.failed != 1) return 10;
    desc.alpha_q16 = 9;  // period 9
    if (psx_mod_render_stereo(&g_cpu, &desc, eye_fn, &seen) != 0) return 11;
    render_stereo_get_stats(&ss);
    if (std::strcmp(ss.last_failure, "arguments") != 0) return 12;
    desc = {16, 1, 1000, 0, 25, 8};
    if (psx_mod_render_stereo(&g_cpu, &desc, eye_fn, &seen) != 0) return 13;
    // The VR host's budget: 999.5 is kept, 1000 is not.
    desc = {16, 1, 0, 0, 64, 64};
    psx_mod_stereo_set_budget_ms(999.5);
    psx_mod_render_stereo(&g_cpu, &desc, eye_fn, &seen);
    render_stereo_get_stats(&ss);
    if (ss.budget_source != 1 || ss.budget_ms != 999.5) return 14;
    psx_mod_stereo_set_budget_ms(1000);
    psx_mod_render_stereo(&g_cpu, &desc, eye_fn, &seen);
    render_stereo_get_stats(&ss);
    if (ss.budget_source != 0) return 15;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The captured pair: one callback, a user pointer per eye (the colour it fills with).
int fill_with(CPUState*, void* user, uint32_t) {
  GL_BACKEND.fill_rect(0, 0, 16, 8, *static_cast<uint16_t*>(user));
  return 1;
}

TEST(RenderStereo, ACapturedPairIsReadBackLeftFirstAndChangesNothing) {
  if (!gl_test_display_present()) GTEST_SKIP() << "no display";
  const TvChildResult r = run({{{"PSX_RENDER_PASS_VERIFY", "1"}}, {}}, [] {
    const Snapshot before = snapshot();
    uint16_t red = 0x001F, blue = 0x7C00;
    std::vector<uint8_t> out(16 * 8 * 8);
    const PsxRenderPassDesc desc{16, 0, 0, 0, 16, 8};
    if (psx_mod_render_capture_rgba_pair(&g_cpu, &desc, fill_with, &red, &blue, out.data(), 16 * 8 * 8 - 1) != 0)
      return 2;  // one byte short
    if (psx_mod_render_capture_rgba_pair(&g_cpu, &desc, fill_with, &red, &blue, out.data(), uint32_t(out.size())) != 1)
      return 3;
    const uint8_t* left = out.data();
    const uint8_t* right = out.data() + 16 * 8 * 4;
    if (left[0] < 240 || left[2] != 0 || right[0] != 0 || right[2] < 240) return 4;
    if (!(snapshot() == before)) return 5;
    RenderStereoStats ss{};
    render_stereo_get_stats(&ss);
    if (ss.attempts != 0 || ss.pairs != 0) return 6;  // not a published pair
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
