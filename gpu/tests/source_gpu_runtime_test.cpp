// The faithful GPU timing runtime on the whole machine: raster and frame-boundary timing, the
// command FIFO's admission and costs, the CPU boundary's frame hand-over and run end, the wires, and
// a guest program whose interrupts hit branch delay slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_cost.h"
#include "gpu/gpu_render.h"
#include "gpu/source_gpu_internal.h"
#include "input/input_route.h"
#include "media/mdec.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/dma_internal.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/ws_interp_sites.h"
#include "testing/child_process.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"

// The input route's observer as the tests declare it: a frame number, or "frame 3 (-1) or frame 1
// (-2) once the runtime has reached it".
static int g_fake_terminal = 0;
int input_route_observer_terminal_frame() {
  if (g_fake_terminal == -1) return g_sgr.clock.frame_returns == 3 ? 3 : 0;
  if (g_fake_terminal == -2) return g_sgr.clock.frame_returns == 1 ? 1 : 0;
  return g_fake_terminal;
}

namespace {

// Starts the runtime afresh at cycle 0 (the process keeps it active between tests).
void cold_start() {
  g_source_gpu_runtime_running = 0;
  g_psx_cpu_step_boundary_callback = nullptr;
  psx_cycles_reset_for_boot();
  g_sgr.sink = nullptr;
  g_fake_terminal = 0;
  source_gpu_runtime_init();
}

// Through the timeline, as the CPU's charges do.
void advance_to(uint64_t cycle) {
  psx_cycle_count = cycle;
  psx_devices_service_to_now();
}

// Writes at the current cycle.
void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) source_gpu_runtime_gp0(w);
}

uint64_t ceil_cycles(uint64_t clocks) { return (clocks * 65536 + 103895) / 103896; }

// GPU clocks from cycle 0 to the start of line `line` of field `field` (non-interlaced: every field
// has 263 lines; visible parts 3212, 3212, 3213, 3212, 3213 ... from line 0, retrace 200).
uint64_t clocks_to_line(uint32_t field, uint32_t line) {
  const uint64_t lines = uint64_t(field) * 263 + line;
  uint64_t clocks = 0;
  for (uint64_t k = 0; k < lines; ++k) clocks += (k == 0 ? 3212 : 3213 - (k % 2)) + 200;
  return clocks;
}

TEST(SourceGpuClock, ColdRasterAndFirstFrameBoundary) {
  cold_start();
  const SourceGpuRaster& r = g_sgr.clock.raster;
  EXPECT_EQ(source_gpu_cycles_for_clocks(r, r.remaining), 2027u);
  advance_to(2026);
  EXPECT_EQ(r.line_phase, 0u);
  advance_to(2027);
  EXPECT_EQ(r.line_phase, 1u);
  EXPECT_EQ(r.blank, 1u);

  // Blank ends at line 16; the first counted blank begins at line 256 of the first field, but the
  // first frame boundary waits for line 256 of the second.
  const uint64_t blank_start = ceil_cycles(clocks_to_line(0, 256));
  const uint64_t boundary = ceil_cycles(clocks_to_line(1, 256));
  advance_to(ceil_cycles(clocks_to_line(0, 16)));
  EXPECT_EQ(r.blank, 0u);
  for (uint64_t c = psx_cycle_count; c < boundary - 1; c += 97) advance_to(c);
  EXPECT_EQ(r.vblank_count, 1u);
  EXPECT_EQ(r.vblank_cycle, blank_start);
  EXPECT_EQ(g_sgr.clock.frame_request_pending, 0u);
  advance_to(boundary);
  EXPECT_EQ(g_sgr.clock.frame_request_pending, 1u);
  EXPECT_EQ(g_sgr.clock.frame_request, boundary);
  EXPECT_EQ(r.scanline, 256u);
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0u);
  EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0);
}

TEST(SourceGpuClock, EqualStartAndEndNeverBlank) {
  cold_start();
  source_gpu_runtime_gp1(0x07000000u | 100u | 100u << 10);
  const SourceGpuRaster& r = g_sgr.clock.raster;
  for (uint64_t c = 97; c < ceil_cycles(clocks_to_line(2, 0)); c += 97) advance_to(c);
  EXPECT_EQ(r.vblank_count, 0u);
  EXPECT_EQ(r.blank, 0u);
}

TEST(SourceGpuClock, EventDistanceIsOneOnceDue) {
  cold_start();
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 128u);
  psx_cycle_count = 200;  // due cycle passed, not yet serviced
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 1u);
}

// Served only where the timeline's answer falls (the next line change while the FIFO is empty, each
// due otherwise), the model ends as when served at every due: the same frame requests, clock, command
// side and draw raster, over frames with a command held back by its budget. Each request finds its
// due served.
TEST(SourceGpuClock, QuietSpellsSkipOnlyDuesThatChangeNothing) {
  const auto served = [](bool every_due) {
    return tv_run_in_child({}, [every_due] {
      memory_init("/dev/zero");
      cold_start();
      CPUState cpu;
      psx_cpu_state_create(&cpu, psx_bus_callbacks());
      const SourceGpuClockState& k = g_sgr.clock;
      uint64_t c = 0, points = 0;
      bool drawn = false;
      while (k.frame_returns < 3) {
        const uint64_t due = std::min(k.gpu_due, k.dma_due) - c;
        c += std::max<uint64_t>(every_due ? due : source_gpu_runtime_cycles_to_service(), 1);
        advance_to(c);
        ++points;
        if (k.frame_request_pending) {
          // A request falls on a due, which the service ran: the command side and draw raster are there.
          std::printf("frame request %llu, budget %d\n", (unsigned long long)k.frame_request, g_sgr.command.budget);
          if (g_sgr.command.command_cycle != k.frame_request || g_sgr.draw_raster.raster_cycle != k.frame_request)
            return 3;
          source_gpu_cpu_boundary(&cpu, 0x80010000u, c);
        }
        if (k.frame_returns == 1 && !drawn) {  // a whole-VRAM fill, then one that waits for its budget
          gp0({0x02000000u, 0, 0x01FF03FFu, 0x02000000u, 0, 0x00100010u});
          drawn = true;
        }
      }
      const auto bytes = [](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) std::printf("%02x", static_cast<const uint8_t*>(p)[i]);
        std::printf("\n");
      };
      bytes(&g_sgr.clock, sizeof g_sgr.clock);
      bytes(&g_sgr.command, sizeof g_sgr.command);
      bytes(&g_sgr.draw_raster, sizeof g_sgr.draw_raster);
      std::fprintf(stderr, "%llu\n", (unsigned long long)points);
      return 0;
    });
  };
  const auto every = served(true), quiet = served(false);
  ASSERT_EQ(every.exit_code, 0) << every.err;
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, every.out);
  EXPECT_LT(std::stoull(quiet.err) * 4, std::stoull(every.err));
}

// Whatever may end a quiet spell serves the devices at the next charge (a DMA register write may start
// a row); a word that leaves nothing queued keeps the answer, a queued one brings back the dues.
TEST(SourceGpuClock, QuietSpellEndsAskTheTimelineAgain) {
  struct Case {
    const char* name;
    void (*act)();
    bool asks, queued;
  };
  const Case cases[] = {
      {"a word left queued", [] { gp0({0x20000000u}); }, true, true},
      {"a DMA register write", [] { source_gpu_runtime_dma_write(); }, true, false},
      {"an environment word", [] { gp0({0xE3000000u}); }, false, false},
  };
  for (const Case& c : cases) {
    cold_start();
    const uint64_t line = ceil_cycles(clocks_to_line(0, 1));
    EXPECT_EQ(source_gpu_runtime_cycles_to_service(), line) << c.name;
    psx_next_service_cycle = line;
    c.act();
    EXPECT_EQ(psx_next_service_cycle, c.asks ? 0u : line) << c.name;
    EXPECT_EQ(source_gpu_runtime_cycles_to_service(), c.queued ? 128u : line) << c.name;
  }
}

TEST(SourceGpuClock, BudgetRefillCapsAt256) {
  struct Case {
    int32_t budget;
    uint64_t elapsed;
    int32_t want;
  };
  for (const Case& c : {Case{250, 10, 256}, Case{300, 10, 300}, Case{-500, 100, -300}, Case{100, 0, 100}}) {
    cold_start();
    g_sgr.command.budget = c.budget;
    psx_cycle_count = c.elapsed;
    source_gpu_runtime_dma_write();
    EXPECT_EQ(g_sgr.command.budget, c.want) << c.budget << " + " << c.elapsed;
  }
}

TEST(SourceGpuClock, CommandResetsClampOnlyNegativeBudgets) {
  for (const auto& [budget, want] : {std::pair{-500, 0}, std::pair{100, 100}}) {
    cold_start();
    g_sgr.command.budget = budget;
    source_gpu_runtime_gp1(0x01000000u);
    EXPECT_EQ(g_sgr.command.budget, want);
  }
}

TEST(SourceGpuClock, OneCommandPerServiceCycle) {
  cold_start();
  g_sgr.command.budget = -10;  // the fills queue
  gp0({0x02000000u, 0, 0x00010010u, 0x02000000u, 0, 0x00010010u});
  EXPECT_EQ(g_sgr.command.queued, 6u);
  psx_cycle_count = 50;
  source_gpu_runtime_dma_write();
  source_gpu_runtime_dma_write();
  EXPECT_EQ(g_sgr.command.queued, 3u);
}

TEST(SourceGpuClock, StopsOnPalAndColdStartRules) {
  const auto pal = tv_run_in_child({}, [] {
    cold_start();
    source_gpu_runtime_gp1(0x08000008u);
    return 0;
  });
  EXPECT_EQ(pal.exit_code, 2);
  EXPECT_NE(pal.err.find("[source-gpu-service] unsupported GP1 control at 0\n"), std::string::npos) << pal.err;

  const auto warm = tv_run_in_child({}, [] {
    g_psx_cpu_step_boundary_callback = nullptr;
    psx_cycle_count = 5;
    source_gpu_runtime_init();
    return 0;
  });
  EXPECT_EQ(warm.exit_code, 2);
  EXPECT_NE(warm.err.find("cold initialization/CPU owner required at 5"), std::string::npos) << warm.err;

  const auto model = tv_run_in_child(
      {{{"PSX_GPU_DMA_MODEL", "source-2.2.2-bounded-quad"}, {"PSX_INPUT_ROUTE_FIELD_MODEL", "x"}}, {}}, [] {
        source_gpu_runtime_start();
        return 0;
      });
  EXPECT_NE(model.exit_code, 0);
  EXPECT_NE(model.err.find("source GPU model requires the source NTSC raster selector"), std::string::npos)
      << model.err;
}

// ---- Costs and admission ----------------------------------------------------------------------

GpuCostContext open_area() { return GpuCostContext{0, 0, 1023, 511, 0, 0, false, false, 0}; }

TEST(SourceGpuCost, WorkedCosts) {
  const GpuCostContext c = open_area();
  const uint32_t fill[3] = {0x02000000u, 0, 0x00020040u};
  EXPECT_EQ(gpu_cost_fill(fill, c), 82);
  const uint32_t flat_fill[3] = {0x02000000u, 0, 0x00000040u};
  EXPECT_EQ(gpu_cost_fill(flat_fill, c), 48);
  EXPECT_EQ(gpu_cost_copy(0), 1048578);
  EXPECT_EQ(gpu_cost_line(18, 0, 1024), 18);
  EXPECT_EQ(gpu_cost_line(18, 0, 10 | 3u << 16), 38);

  // Flat triangle with rows 0..9 above an area starting at row 100: the leftmost vertex is at y 0,
  // every downward row costs 2 and the upward pass stops at once.
  GpuCostContext low = c;
  low.clip_y0 = 100;
  const uint32_t above[4] = {0x20000000u, 0, 50, 10u << 16 | 20};
  EXPECT_EQ(gpu_cost_polygon(above, 0, low), 84 + 2 * 10);
  // Rows inside the area but wholly left of it.
  GpuCostContext right = c;
  right.clip_x0 = 500;
  EXPECT_EQ(gpu_cost_polygon(above, 0, right), 84);
}

TEST(SourceGpuCost, RuntimeChargesAndFifoRules) {
  cold_start();
  gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
  gp0({0x02000000u, 0, 0x00020040u});
  EXPECT_EQ(g_sgr.command.budget, -82);
  EXPECT_EQ(g_sgr.command.queued, 0u);

  // E3h with an empty FIFO acts at once even in debt; behind a waiting polygon it waits its turn.
  gp0({0xE3000000u | 5u | 6u << 10});
  EXPECT_EQ(g_sgr.command.clip_x0, 5);
  EXPECT_EQ(g_sgr.command.clip_y0, 6);
  gp0({0x20000000u, 0, 50, 10u << 16 | 20, 0xE3000000u});
  EXPECT_EQ(g_sgr.command.queued, 5u);
  EXPECT_EQ(g_sgr.command.clip_x0, 5);
  EXPECT_EQ(source_gpu_runtime_status_bits() & (1u << 26), 0u);

  // Time pays the debt: the polygon goes, then the E3h.
  for (uint64_t c = 64; g_sgr.command.queued != 0 && c < 10000; c += 64) advance_to(c);
  EXPECT_EQ(g_sgr.command.queued, 0u);
  EXPECT_EQ(g_sgr.command.clip_x0, 0);
  EXPECT_EQ(g_sgr.command.polygon_count, 1u);
}

TEST(SourceGpuCost, PolylineTerminatorDropsTheQueue) {
  cold_start();
  gp0({0xE4000000u | 1023u | 511u << 10});
  gp0({0x48000000u, 0, 10});  // flat polyline, first segment drawn at once
  EXPECT_EQ(g_sgr.command.polyline_active, 1u);
  g_sgr.command.budget = -1;
  gp0({20u << 16, 0x55555555u, 0x02000000u});  // a vertex, the terminator, another command's word
  EXPECT_EQ(g_sgr.command.queued, 3u);
  g_sgr.command.budget = 1000;
  source_gpu_command_process();  // the vertex
  EXPECT_EQ(g_sgr.command.queued, 2u);
  source_gpu_command_process();  // the terminator, and everything behind it
  EXPECT_EQ(g_sgr.command.queued, 0u);
  EXPECT_EQ(g_sgr.command.polyline_active, 0u);
}

TEST(SourceGpuCost, RejectedWordsEndTheRun) {
  const auto irq = tv_run_in_child({}, [] {
    cold_start();
    source_gpu_runtime_gp0(0x1F000000u);
    return 0;
  });
  EXPECT_EQ(irq.exit_code, 2);
  EXPECT_NE(irq.err.find("[source-gpu-service] rejected incoming GP0=1F000000 error=1\n"
                         "[source-gpu-service] unsupported GP0 word at 0\n"),
            std::string::npos)
      << irq.err;

  const auto full = tv_run_in_child({}, [] {
    cold_start();
    g_sgr.command.budget = -1000;
    for (int i = 0; i < 17; ++i) source_gpu_runtime_gp0(0x20000000u);  // triangles: nothing passes
    return 0;
  });
  EXPECT_EQ(full.exit_code, 2);
  EXPECT_NE(full.err.find("error=2"), std::string::npos) << full.err;
}

TEST(SourceGpuCost, ReadyThresholdsByHeadOpcode) {
  cold_start();
  EXPECT_EQ(source_gpu_runtime_ready(), 1);
  g_sgr.command.budget = -1000;
  gp0({0x60000000u});  // variable-size rectangle: ready below 3 words
  EXPECT_EQ(source_gpu_runtime_ready(), 1);
  gp0({0});
  EXPECT_EQ(source_gpu_runtime_ready(), 1);
  gp0({0x00100010u});
  EXPECT_EQ(source_gpu_runtime_ready(), 0);
  EXPECT_EQ(source_gpu_runtime_status_bits() & (1u << 28), 0u);
}

// ---- CPU boundary ------------------------------------------------------------------------------

// Runs the runtime with a CPU boundary at every step until the process ends.
int run_boundaries() {
  CPUState cpu{};
  for (uint64_t c = 100; c < 4000000; c += 100) {
    advance_to(c);
    source_gpu_cpu_boundary(&cpu, 0x80010000u, c);
  }
  return 1;
}

TEST(SourceGpuBoundary, TerminalFrameEndsTheRun) {
  const auto reached = tv_run_in_child({{{"PSX_E_SURVEY", "1"}}, {}}, [] {
    cold_start();
    g_fake_terminal = -1;
    return run_boundaries();
  });
  EXPECT_EQ(reached.exit_code, 0) << reached.err;
  EXPECT_NE(reached.err.find("[e-survey] boundaries=3 queue_nonzero=0 words_nonzero=0 words_total=0"), std::string::npos)
      << reached.err;

  const auto early = tv_run_in_child({}, [] {
    cold_start();
    g_fake_terminal = 3;
    return run_boundaries();
  });
  EXPECT_EQ(early.exit_code, 2);
  EXPECT_NE(early.err.find("terminal observer missed its source CPU boundary"), std::string::npos) << early.err;
}

// In a child: the probes read their switches at the first boundary, and the process keeps them.
TEST(SourceGpuBoundary, FrameBoundaryCountsAndCopies) {
  const auto r = tv_run_in_child({}, [] {
    cold_start();
    CPUState cpu{};
    const uint64_t boundary = ceil_cycles(clocks_to_line(1, 256));
    advance_to(boundary + 3);
    int failed = g_sgr.clock.frame_request_pending == 1 ? 0 : 1;
    const uint32_t gen = g_psx_device_gen;
    source_gpu_cpu_boundary(&cpu, 0x80010000u, boundary + 3);
    failed |= g_sgr.clock.frame_request_pending == 0 ? 0 : 2;
    failed |= g_sgr.clock.frame_returns == 1 && g_sgr.return_clock.frame_returns == 1 ? 0 : 4;
    failed |= g_psx_device_gen == gen + 1 ? 0 : 8;
    // The BLTZ latch lives to the end of the next boundary.
    source_gpu_runtime_latch_bltz(0x80010040u, 1);
    failed |= g_sgr.bltz_valid == 1 ? 0 : 16;
    source_gpu_cpu_boundary(&cpu, 0x80010004u, boundary + 4);
    failed |= g_sgr.bltz_valid == 0 ? 0 : 32;
    return failed;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A frame boundary that falls while GPU DMA holds the CPU is taken inside the hold, one cycle at a
// time: the declared last frame ends the run there, before the CPU is released.
TEST(SourceGpuBoundary, FrameBoundaryInsideADmaHold) {
  const auto r = tv_run_in_child({}, [] {
    memory_init("/dev/zero");
    cold_start();
    g_fake_terminal = -2;  // frame 1 is the last
    CPUState cpu;
    psx_cpu_state_create(&cpu, psx_bus_callbacks());
    advance_to(ceil_cycles(clocks_to_line(1, 256)) - 50);
    g_dma.dsm[kRowLinkedList].halts_cpu = 1;  // never released
    source_gpu_cpu_boundary(&cpu, 0x80010000u, psx_get_cycle_count());
    return 1;  // the hold must not end here
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;

  // A GTE instruction at the boundary is never held.
  const auto gte = tv_run_in_child({}, [] {
    memory_init("/dev/zero");
    cold_start();
    CPUState cpu;
    psx_cpu_state_create(&cpu, psx_bus_callbacks());
    psx_host_write_word(0x80010000u, 0x4A000000u);  // a COP2 command
    g_dma.dsm[kRowLinkedList].halts_cpu = 1;
    const uint64_t before = psx_get_cycle_count();
    source_gpu_cpu_boundary(&cpu, 0x80010000u, before);
    return psx_get_cycle_count() == before ? 0 : 1;
  });
  EXPECT_EQ(gte.exit_code, 0) << gte.err;
}

// Compiled code hands a pending interrupt over at the delay slot of each kind of branch.
TEST(SourceGpuBoundary, HandOffBranchTable) {
  constexpr uint32_t kB = 0x80010000u, kR = kB + 4;
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t rs, rt;  // values of registers 8 and 9
    int latch;        // -1 none, else a BLTZ latched at kB with this outcome
    bool delivers;
    uint32_t target;  // COP0 register 6 when it delivers
  };
  const uint32_t beq = 0x11090000u | 0x10;  // beq $8, $9, +16
  const std::vector<Case> cases = {
      {"beq taken", beq, 5, 5, -1, true, kR + 64},
      {"beq not taken", beq, 5, 6, -1, true, kR + 64},
      {"bne", 0x15090000u | 0x20, 5, 6, -1, true, kR + 128},
      {"blez", 0x19000000u | 0x4, 0xFFFFFFFFu, 0, -1, true, kR + 16},
      {"bgtz", 0x1D000000u | 0x4, 1, 0, -1, true, kR + 16},
      {"j", 0x08000000u | (0x00020000u >> 2), 0, 0, -1, true, 0x80020000u},
      {"jal", 0x0C000000u | (0x00030000u >> 2), 0, 0, -1, true, 0x80030000u},
      {"jr", 0x01000008u, 0x80040000u, 0, -1, true, 0x80040000u},
      {"jalr rd = rs", 0x01004009u, 0x80040000u, 0, -1, false, 0},
      {"bgez", 0x05010000u | 0x8, 0, 0, -1, true, kR + 32},
      {"bltz latched", 0x05000000u | 0x8, 0, 0, 1, true, kR + 32},
      {"cop2 branch", 0x49000000u | 0x8, 0, 0, -1, false, 0},
  };
  const auto r = tv_run_in_child({}, [&] {
    memory_init("/dev/zero");
    int failures = 0;
    for (const Case& c : cases) {
      cold_start();
      CPUState cpu;
      psx_cpu_state_create(&cpu, psx_bus_callbacks());
      memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
      psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
      interrupts_init();
      psx_host_write_word(kB, c.word);
      psx_host_write_word(kR, 0);
      cpu.gpr[8] = c.rs;
      cpu.gpr[9] = c.rt;
      cpu.cop0[PSX_COP0_SR] = 0x401;
      i_mask = 1;
      i_stat = 1;
      g_psx_slice_irq_handoff = g_psx_slice_slot_take = 1;
      if (c.latch >= 0) source_gpu_runtime_latch_bltz(kB, c.latch);
      SourceGpuHandoffCounters before{}, after{};
      source_gpu_runtime_handoff_counters(&before);
      source_gpu_cpu_boundary(&cpu, kR, psx_get_cycle_count());
      source_gpu_runtime_handoff_counters(&after);
      const bool delivered = after.slot_taken == before.slot_taken + 1;
      bool ok = delivered == c.delivers;
      if (c.delivers)
        ok = ok && cpu.cop0[PSX_COP0_EPC] == kB && (cpu.cop0[PSX_COP0_CAUSE] >> 31) == 1 &&
             cpu.cop0[PSX_COP0_BPC_TARGET] == c.target;
      else
        ok = ok && after.slot_skipped > before.slot_skipped && cpu.cop0[PSX_COP0_EPC] == 0;
      if (!ok) {
        std::printf("%s: delivered=%d epc=%08X cause=%08X tar=%08X\n", c.name, delivered, cpu.cop0[PSX_COP0_EPC],
                    cpu.cop0[PSX_COP0_CAUSE], cpu.cop0[PSX_COP0_BPC_TARGET]);
        ++failures;
      }
    }
    return failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// ---- The interpreter between quiet boundaries ----------------------------------------------------

// Each test of the boundary's common pass that can find work makes it loud; at rest it is quiet.
TEST(SourceGpuInterpreter, EveryPendingDutyMakesTheBoundaryLoud) {
  const auto r = tv_run_in_child({}, [] {
    memory_init("/dev/zero");
    cold_start();
    CPUState cpu;
    psx_cpu_state_create(&cpu, psx_bus_callbacks());
    // The probes have read their switches by the end of the first frame.
    for (uint64_t c = 100; g_sgr.clock.frame_returns < 1; c += 100) {
      advance_to(c);
      source_gpu_cpu_boundary(&cpu, 0x80010000u, c);
    }
    struct Duty {
      const char* name;
      void (*set)(CPUState*);
      void (*clear)(CPUState*);
    };
    const Duty duties[] = {
        {"frame boundary due", [](CPUState*) { g_sgr.clock.frame_request_pending = 1; },
         [](CPUState*) { g_sgr.clock.frame_request_pending = 0; }},
        {"terminal observer", [](CPUState*) { g_fake_terminal = 7; }, [](CPUState*) { g_fake_terminal = 0; }},
        {"BLTZ latch open", [](CPUState*) { source_gpu_runtime_latch_bltz(0x80010040u, 1); },
         [](CPUState*) { g_sgr.bltz_valid = 0; }},
        {"unmasked interrupt line", [](CPUState*) { i_stat = i_mask = 1; }, [](CPUState*) { i_stat = i_mask = 0; }},
        {"software interrupt", [](CPUState* c) { c->cop0[PSX_COP0_SR] |= c->cop0[PSX_COP0_CAUSE] = 0x100u; },
         [](CPUState* c) { c->cop0[PSX_COP0_SR] = 0x401u, c->cop0[PSX_COP0_CAUSE] = 0; }},
        {"DMA read wait to publish", [](CPUState*) { g_dma.dsm_wait_live = 3; },
         [](CPUState*) { g_dma.dsm_wait_live = 0; }},
        {"CPU held by DMA", [](CPUState*) { g_dma.dsm[kRowLinkedList].halts_cpu = 1; },
         [](CPUState*) { g_dma.dsm[kRowLinkedList].halts_cpu = 0; }},
        {"another callback", [](CPUState*) { g_psx_cpu_step_boundary_callback = [](CPUState*, uint32_t, uint64_t) {}; },
         [](CPUState*) { g_psx_cpu_step_boundary_callback = source_gpu_cpu_boundary; }},
    };
    cpu.cop0[PSX_COP0_SR] = 0x401u;  // interrupts and line 2 enabled
    cpu.cop0[PSX_COP0_CAUSE] = 0;
    int failed = g_psx_cpu_step_boundary_quiet(&cpu) == 1 ? 0 : 1;
    for (const Duty& d : duties) {
      d.set(&cpu);
      if (g_psx_cpu_step_boundary_quiet(&cpu) != 0) {
        std::fprintf(stderr, "quiet with %s\n", d.name);
        failed = 1;
      }
      d.clear(&cpu);
      if (g_psx_cpu_step_boundary_quiet(&cpu) != 1) {
        std::fprintf(stderr, "loud after %s\n", d.name);
        failed = 1;
      }
    }
    // A pending line the status register holds back waits for a coprocessor move.
    i_stat = i_mask = 1;
    for (uint32_t sr : {0x400u, 0x001u})
      if (cpu.cop0[PSX_COP0_SR] = sr; g_psx_cpu_step_boundary_quiet(&cpu) != 1) {
        std::fprintf(stderr, "loud with the line held back by SR %x\n", sr);
        failed = 1;
      }
    return failed;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A loop of byte, half and word loads and stores, the multiplier and a branch with a live delay slot,
// over a frame boundary: run with the quiet boundaries skipped and with every boundary taken, the
// machine ends the same (registers, pipeline, guest cycles, instructions, RAM, the runtime's frames).
TEST(SourceGpuInterpreter, SkippedQuietBoundariesLeaveTheMachineAsEveryBoundaryDoes) {
  constexpr uint32_t kCode = 0x80100000u, kData = 0x80120000u;
  const auto i_type = [](uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
  };
  const auto r_type = [](uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | funct;
  };
  const std::vector<uint32_t> program = {
      i_type(0x0F, 0, 18, kData >> 16),  // lui s2, data
      i_type(0x0D, 0, 9, 40000),         // ori t1, zero, 40000
      i_type(0x0D, 0, 24, 0),            // ori t8, zero, 0
      r_type(18, 24, 8, 0x21),           // loop: addu t0, s2, t8
      i_type(0x20, 8, 10, 0),            // lb t2, 0(t0)
      i_type(0x24, 8, 11, 1),            // lbu t3, 1(t0)
      r_type(10, 11, 12, 0x21),          // addu t4, t2, t3
      i_type(0x28, 8, 12, 2),            // sb t4, 2(t0)
      i_type(0x21, 8, 13, 4),            // lh t5, 4(t0)
      r_type(12, 13, 0, 0x18),           // mult t4, t5
      r_type(0, 0, 14, 0x12),            // mflo t6
      i_type(0x2B, 8, 14, 8),            // sw t6, 8(t0)
      i_type(0x23, 8, 15, 8),            // lw t7, 8(t0)
      r_type(16, 15, 16, 0x26),          // xor s0, s0, t7
      i_type(0x23, 18, 25, 0x1000),      // lw t9, 0x1000(s2): the data address
      i_type(0x20, 25, 19, 3),           // lb s3, 3(t9): waits for it
      r_type(17, 19, 17, 0x21),          // addu s1, s1, s3
      i_type(0x09, 24, 24, 16),          // addiu t8, t8, 16
      i_type(0x0C, 24, 24, 0xFF0),       // andi t8, t8, 0xFF0
      i_type(0x09, 9, 9, 0xFFFF),        // addiu t1, t1, -1
      i_type(0x05, 9, 0, 0xFFEE),        // bne t1, zero, loop
      i_type(0x24, 8, 20, 5),            // lbu s4, 5(t0) (delay slot)
  };
  const uint32_t stop = kCode + 4 * uint32_t(program.size());
  const auto run = [&](bool skip_quiet) {
    memory_init("/dev/zero");
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 4096; ++i) ram[(kData & 0x1FFFFFu) + i] = uint8_t(i * 37 + (i >> 5));
    std::memcpy(ram + (kData & 0x1FFFFFu) + 0x1000, &kData, 4);
    for (size_t k = 0; k < program.size(); ++k) psx_host_write_word(kCode + 4 * uint32_t(k), program[k]);
    cold_start();
    if (!skip_quiet) g_psx_cpu_step_boundary_quiet = nullptr;
    CPUState cpu;
    psx_cpu_state_create(&cpu, psx_bus_callbacks());
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    const uint64_t insns = g_dirty_ram_insns_run;
    uint32_t pc = kCode;
    for (int k = 0; k < 1000 && pc != stop; ++k) {
      dirty_ram_dispatch(&cpu, pc, stop);
      pc = cpu.pc;
    }
    std::string out;
    char line[128];
    const auto add = [&](const char* name, uint64_t v) {
      std::snprintf(line, sizeof line, "%s=%llx\n", name, (unsigned long long)v);
      out += line;
    };
    add("pc", pc);
    for (uint32_t k = 0; k < 32; ++k) add("r", cpu.gpr[k]);
    add("hi", cpu.hi);
    add("lo", cpu.lo);
    for (uint8_t a : cpu.read_absorb) add("absorb", a);
    add("ld_which", cpu.ld_which);
    add("cycle", psx_get_cycle_count());
    add("insns", g_dirty_ram_insns_run - insns);
    add("frames", g_sgr.clock.frame_returns);
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < 4096; ++i) h = (h ^ ram[(kData & 0x1FFFFFu) + i]) * 0x100000001B3ull;
    add("ram", h);
    return out;
  };
  const auto child = [&](bool skip_quiet) {
    return tv_run_in_child({}, [&] {
      std::fputs(run(skip_quiet).c_str(), stdout);
      return 0;
    });
  };
  const auto skipped = child(true), every = child(false);
  ASSERT_EQ(skipped.exit_code, 0) << skipped.err;
  ASSERT_EQ(every.exit_code, 0) << every.err;
  EXPECT_EQ(every.out.find("frames=0\n"), std::string::npos) << every.out;
  EXPECT_EQ(skipped.out, every.out);
}

// ---- Drawing through the GPU core -------------------------------------------------------------

TEST(SourceGpuDispatch, CommandsDrawOnTheFaithfulRasterizer) {
  gr_set_backend(0);
  gpu_init();
  const SourceGpuDispatchSink sink = g_sgr.sink;
  ASSERT_NE(sink, nullptr);
  cold_start();
  g_sgr.sink = sink;
  uint16_t* vram = gpu_get_vram();
  std::fill(vram, vram + 1024 * 512, 0);
  gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
  gp0({0x020000F8u, 5u | 2u << 16, 1u | 1u << 16});
  for (int x = 0; x < 20; ++x) EXPECT_EQ(vram[2 * 1024 + x], x < 16 ? 0x001F : 0) << x;
  EXPECT_EQ(g_sgr.command.budget, -(48 + 1 * (((1 + 15) >> 4) * 2 + 9)));

  // A raw 15-bit textured triangle: its cost plus one cache line (4) leave the budget.
  cold_start();
  g_sgr.sink = sink;
  vram[256] = 0x1111;  // page X 4, row 0: u 0, v 0
  const uint32_t words[7] = {0x25000000u, 0u | 300u << 16, 0u, 8u | 300u << 16, 0u | 0x0104u << 16,
                             0u | 308u << 16, 0u};
  gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10});
  const int32_t cost = source_gpu_command_polygon_cost(words, 0);
  for (uint32_t w : words) source_gpu_runtime_gp0(w);
  EXPECT_EQ(g_sgr.command.budget, -cost - 4);
  EXPECT_EQ(vram[301 * 1024 + 1], 0x1111);
}

// ---- Wires ------------------------------------------------------------------------------------

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

TEST(SourceGpuWires, WriteReadIdentityAndRefusals) {
  cold_start();
  gp0({0xE4000000u | 1023u | 511u << 10, 0xE5000000u | 0x7FFu, 0x20000000u, 0, 50});  // a queued partial triangle
  for (uint64_t c = 97; c < 5000; c += 97) advance_to(c);
  std::array<uint8_t, 160> raster{};
  std::array<uint8_t, 384> service{};
  source_gpu_raster_wire_write(raster.data());
  source_gpu_service_wire_write(service.data());
  const SourceGpuRuntime before = g_sgr;
  ASSERT_EQ(source_gpu_raster_wire_read(raster.data(), 160), 1);
  ASSERT_EQ(source_gpu_service_wire_read(service.data(), 384), 1);
  EXPECT_EQ(std::memcmp(&before.clock, &g_sgr.clock, sizeof before.clock), 0);
  EXPECT_EQ(std::memcmp(&before.command, &g_sgr.command, sizeof before.command), 0);
  EXPECT_EQ(std::memcmp(&before.draw_raster, &g_sgr.draw_raster, sizeof before.draw_raster), 0);
  EXPECT_EQ(g_sgr.command.offset_x, -1);

  std::vector<uint8_t> snap(source_gpu_runtime_snapshot_bytes());
  ASSERT_EQ(snap.size(), 552u);
  source_gpu_runtime_snapshot_write(snap.data());
  EXPECT_EQ(source_gpu_runtime_snapshot_read(snap.data(), 552, 1), 1);
  EXPECT_EQ(std::memcmp(&before.command, &g_sgr.command, sizeof before.command), 0);

  // Each refusal leaves the state as it was.
  const auto refused_raster = [&](auto edit) {
    std::array<uint8_t, 160> bad = raster;
    edit(bad.data());
    return source_gpu_raster_wire_read(bad.data(), 160);
  };
  const auto refused_service = [&](auto edit) {
    std::array<uint8_t, 384> bad = service;
    edit(bad.data());
    return source_gpu_service_wire_read(bad.data(), 384);
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(refused_raster([](uint8_t* p) {
              std::memset(p, 0, 16);
              p[0] = 1;               // cycle 1
              put32(p + 16, 38361);  // wants 38360
            }),
            0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[raster-wire] refusing raster state: fraction 38361 inconsistent with cycle 1 (want 38360)"),
            std::string::npos);
  EXPECT_EQ(refused_raster([](uint8_t* p) {
              put32(p + 20, 3213);
              put32(p + 24, 1);
            }),
            0);
  const uint64_t sc = g_sgr.clock.service_cycle;
  EXPECT_EQ(refused_service([&](uint8_t* p) {
              const uint64_t due = sc + 129;
              std::memcpy(p + 8, &due, 8);
            }),
            0);
  EXPECT_EQ(refused_service([&](uint8_t* p) { std::memcpy(p + 8, &sc, 8); }), 0);
  EXPECT_EQ(refused_service([](uint8_t* p) {
              put32(p + 52, 4);
              put32(p + 192, 0);
            }),
            0);
  EXPECT_EQ(refused_service([](uint8_t* p) {
              put32(p + 196, 3);
              put32(p + 200, 4);
            }),
            0);
  EXPECT_EQ(refused_service([&](uint8_t* p) {
              const uint64_t due = sc + 128;
              std::memcpy(p + 8, &due, 8);
            }),
            1);
  std::vector<uint8_t> tex(4624);
  sw_source_texture_snapshot_write(tex.data());
  EXPECT_EQ(sw_source_texture_snapshot_read(tex.data(), 4624, 0), 1);
  put32(tex.data() + 4612, 32);
  EXPECT_EQ(sw_source_texture_snapshot_read(tex.data(), 4624, 1), 0);
  EXPECT_EQ(g_source_texture.palette_size, 0u);
}

TEST(SourceGpuWires, InactiveSnapshotIsEmpty) {
  cold_start();
  g_source_gpu_runtime_running = 0;
  std::vector<uint8_t> snap(552);
  EXPECT_EQ(source_gpu_runtime_snapshot_bytes(), 0u);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(snap.data(), 0, 0), 1);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(snap.data(), 552, 0), 0);
  g_source_gpu_runtime_running = 1;
}

// ---- Probes -----------------------------------------------------------------------------------

std::string temp_dir() {
  return tv_temp_dir("tv_source_probe");
}

std::string read_text(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// RAM with a known pattern: byte i of page p is (p * 7 + i) & 0xFF, then frames up to `frames`.
int run_probed(uint32_t frames) {
  memory_init("/dev/zero");
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t i = 0; i < 2097152; ++i) ram[i] = (uint8_t)((i >> 12) * 7 + (i & 0xFFF));
  cold_start();
  CPUState cpu{};
  cpu.gpr[5] = 0x55;
  for (uint64_t c = 100; g_sgr.clock.frame_returns < frames; c += 100) {
    advance_to(c);
    source_gpu_cpu_boundary(&cpu, 0x80010000u, c);
  }
  return 0;
}

uint64_t page_hash(uint32_t page) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t i = 0; i < 4096; ++i) h = (h ^ (uint8_t)(page * 7 + i)) * 0x100000001B3ull;
  return h;
}

TEST(SourceGpuProbes, RamPagesAndReturnRows) {
  const std::string dir = temp_dir();
  const auto r = tv_run_in_child({{{"PSX_INPUT_ROUTE_CAPTURE_DIR", dir},
                                   {"PSX_SOURCE_RAM_PAGE_PROBE", "1"},
                                   {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "2"},
                                   {"PSX_SOURCE_CPU_RETURN_PROBE", "1"},
                                   {"PSX_SOURCE_DEVICE_HISTORY_PROBE", "1"}},
                                  {}},
                                 [] { return run_probed(2); });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string pages = read_text(dir + "/ram-pages.tsv");
  ASSERT_EQ(pages.rfind("# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64\nframe\tcycle\t000000\t001000", 0),
            0u);
  const size_t row2 = pages.find("\n2\t");
  ASSERT_NE(row2, std::string::npos);
  char want[64];
  std::snprintf(want, sizeof want, "\t%016llX\t%016llX", (unsigned long long)page_hash(0), (unsigned long long)page_hash(1));
  EXPECT_EQ(pages.compare(pages.find('\t', pages.find('\t', row2 + 1) + 1), std::strlen(want), want), 0);
  EXPECT_EQ(read_text(dir + "/ram-frame-000002.bin").size(), 2097152u);
  EXPECT_TRUE(read_text(dir + "/ram-frame-000001.bin").empty());
  const std::string ret = read_text(dir + "/cpu-return.tsv");
  EXPECT_NE(ret.find("\n1\t80010000\t"), std::string::npos) << ret.substr(0, 300);
  EXPECT_NE(ret.find("\t00000055\t"), std::string::npos);
  EXPECT_NE(read_text(dir + "/gpu-clock.tsv").find("\n2\t"), std::string::npos);
  EXPECT_NE(read_text(dir + "/spu-boundary.tsv").find("return\tctrl\tcapture_pos\tirq_flag\n1\t"), std::string::npos);
  EXPECT_EQ(read_text(dir + "/dma-history.tsv").rfind("return\tseq\tcycle\tkind\t", 0), 0u);
  EXPECT_EQ(read_text(dir + "/cd-history.tsv").rfind("return\tseq\t", 0), 0u);
}

TEST(SourceGpuProbes, BoundaryWindowRowsAndMdecRecords) {
  const std::string dir = temp_dir();
  const uint64_t first = ceil_cycles(clocks_to_line(1, 256));
  const std::string window = std::to_string(first - 1000) + "," + std::to_string(first + 1000);
  const auto r = tv_run_in_child({{{"PSX_INPUT_ROUTE_CAPTURE_DIR", dir},
                                   {"PSX_SOURCE_CPU_RETURN_PROBE", "1"},
                                   {"PSX_SOURCE_CPU_BOUNDARY_WINDOW", window}},
                                  {}},
                                 [] { return run_probed(2); });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string rows = read_text(dir + "/cpu-boundary.tsv");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1 + 20) << "a header and one row per boundary inside";
  const std::string mdec = read_text(dir + "/mdec-boundary.bin");
  ASSERT_GE(mdec.size(), 8u);
  EXPECT_EQ(mdec[0], 1) << "frame 1 lies inside the window, frame 2 does not";
  uint32_t n;
  std::memcpy(&n, mdec.data() + 4, 4);
  EXPECT_EQ(mdec.size(), 8u + n);
}

TEST(SourceGpuProbes, BadSettingsAndExistingFilesEndTheRun) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    const char* existing;
  };
  const std::vector<Case> cases = {
      {{{"PSX_SOURCE_CPU_RETURN_PROBE", "1"}, {"PSX_SOURCE_CPU_MAX_FRAMES", "0"}}, nullptr},
      {{{"PSX_SOURCE_CPU_RETURN_PROBE", "1"}, {"PSX_SOURCE_CPU_MAX_FRAMES", ""}}, nullptr},
      {{{"PSX_SOURCE_CPU_RETURN_PROBE", "1"}, {"PSX_SOURCE_CPU_MAX_FRAMES", "12a"}}, nullptr},
      {{{"PSX_SOURCE_CPU_RETURN_PROBE", "1"}, {"PSX_SOURCE_CPU_MAX_FRAMES", "1000001"}}, nullptr},
      {{{"PSX_SOURCE_RAM_PAGE_PROBE", "1"}, {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "3,3"}}, nullptr},
      {{{"PSX_SOURCE_RAM_PAGE_PROBE", "1"}, {"PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "3,"}}, nullptr},
      {{{"PSX_SOURCE_CPU_BOUNDARY_WINDOW", "5,5"}}, nullptr},
      {{{"PSX_SOURCE_CPU_RETURN_PROBE", "1"}}, "cpu-return.tsv"},
  };
  for (const Case& c : cases) {
    const std::string dir = temp_dir();
    if (c.existing) std::fclose(std::fopen((dir + "/" + c.existing).c_str(), "w"));
    TvChildEnv env{c.env, {}};
    env.set.push_back({"PSX_INPUT_ROUTE_CAPTURE_DIR", dir});
    const auto r = tv_run_in_child(env, [] { return run_probed(1); });
    EXPECT_EQ(r.exit_code, 2) << c.env.front().first << " " << r.err;
    EXPECT_NE(r.err.find("[source-probe] "), std::string::npos) << r.err;
  }
  // The larger limit admits 1000001.
  const std::string dir = temp_dir();
  const auto wide = tv_run_in_child({{{"PSX_INPUT_ROUTE_CAPTURE_DIR", dir},
                                      {"PSX_SOURCE_CPU_RETURN_PROBE", "1"},
                                      {"PSX_SOURCE_CPU_MAX_FRAMES", "1000001"},
                                      {"PSX_SOURCE_OBSERVER_CAPACITY_V1", "1"}},
                                     {}},
                                    [] { return run_probed(1); });
  EXPECT_EQ(wide.exit_code, 0) << wide.err;
}

// Every frame return reaches the session's frame-return slot (where the state saves are written),
// in order and at rising cycles.
std::vector<std::pair<uint32_t, uint64_t>> s_returns;
void note_return(CPUState*, uint32_t frame, uint64_t cycle) { s_returns.push_back({frame, cycle}); }

TEST(SourceGpuProbes, EachFrameReturnReachesTheSession) {
  const auto r = tv_run_in_child({}, [] {
    MachineSession session = machine_session();
    session.frame_return = note_return;
    if (machine_session_install(&session) != 1) return 1;
    run_probed(3);
    if (s_returns.size() != 3) return 2;
    for (uint32_t i = 0; i < 3; ++i)
      if (s_returns[i].first != i + 1) return 3;
    return s_returns[0].second < s_returns[1].second && s_returns[1].second < s_returns[2].second ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// ---- A guest program against branch delay slots ------------------------------------------------

#ifdef TV_PSXRUN
std::string run_psxrun(const std::string& options) {
  return tv_run_command(std::string(TV_PSXRUN) + " --stop-at-break --max-insns 60000000 " + options + " " +
                        TV_IRQ_DELAY_SLOT_EXE).out;
}

// Whether the precise path can deliver an interrupt at all: an unmasked pending line with
// interrupts enabled must be deliverable.
bool precise_delivery_built() {
  CPUState cpu{};
  cpu.cop0[PSX_COP0_SR] = 0x401;
  cpu.cop0[PSX_COP0_CAUSE] = 0x400;
  const uint32_t stat = i_stat, mask = i_mask;
  i_stat = i_mask = 1;
  const int ok = precise_irq_deliverable(&cpu);
  i_stat = stat;
  i_mask = mask;
  return ok != 0;
}

TEST(SourceGpuGuest, DelaySlotCountersAgreeWithoutTheModel) {
  const std::string out = run_psxrun("");
  EXPECT_TRUE(out.find("exit: 0x00000000") != std::string::npos || out.find("exit: 0x00000100") != std::string::npos)
      << out;
}

TEST(SourceGpuGuest, DelaySlotInterruptUnderTheFaithfulModel) {
  const std::string out = run_psxrun("--faithful-gpu");
  ASSERT_NE(out.find("frame_returns: "), std::string::npos) << out;
  if (!precise_delivery_built()) {
    EXPECT_NE(out.find("exit: 0x00000100"), std::string::npos) << out;  // counters agree all the same
    GTEST_SKIP() << "precise_irq_deliverable is not built yet: no interrupt lands in a delay slot";
  }
  EXPECT_NE(out.find("exit: 0x00000000"), std::string::npos) << out;
}
#endif

}  // namespace
