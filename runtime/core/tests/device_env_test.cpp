// Cases that depend on environment switches. Switches are cached per process on first use, so this
// binary's own process never initialises a module: every case runs in a child.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "runtime/core/tests/device_fixture.h"
#include "testing/golden_bytes.h"
#include "testing/child_process.h"

namespace {

uint32_t counter_addr(int n) { return 0x1F801100 + 0x10 * n; }
// Takes mode before target but writes the target register first, so the new mode never starts
// against an old target.
void program(int n, uint32_t mode, uint32_t target) {
  psx_write_word(counter_addr(n) + 8, target);
  psx_write_word(counter_addr(n) + 4, mode);
}
uint32_t counter(int n) { return psx_read_word(counter_addr(n)); }
// Root counters 0 to 2 own I_STAT bits 4 to 6. The pending bit is read directly, so i_mask plays
// no part.
bool irq(int n) { return (i_stat >> (4 + n)) & 1; }

TEST(TimersProfiles, SwitchesAreCheckedAtInit) {
  struct Case {
    // The first list gives variables with their values, the second only names: the missing-route
    // cases put PSX_INPUT_ROUTE_FILE there so that the child has no route.
    TvChildEnv env;
    int status;
    const char* text;
  };
  const std::string raster = "source-2.2.2-ntsc-raster";
  // The first three rows each break one requirement: an unaccepted model name, no route file, and
  // timer 2 without the timer 1 profile. The last row meets them all and must start, printing its
  // notice.
  const Case cases[] = {
      {{{{"PSX_TIMER1_MODEL", "source-2.2.1"}}, {}}, 4,
       "[timer1-source-clock] requires named model, file route and NTSC raster clock\n"},
      {{{{"PSX_TIMER1_MODEL", "source-2.2.2"}, {"PSX_INPUT_ROUTE_FIELD_MODEL", raster}}, {"PSX_INPUT_ROUTE_FILE"}},
       4, "[timer1-source-clock] requires named model, file route and NTSC raster clock\n"},
      {{{{"PSX_TIMER2_MODEL", "source-2.2.2"}}, {}}, 4,
       "[timer2-source-clock] requires named model and source timer1 profile\n"},
      {{{{"PSX_TIMER1_MODEL", "source-2.2.2"},
         {"PSX_TIMER2_MODEL", "source-2.2.2"},
         {"PSX_INPUT_ROUTE_FIELD_MODEL", raster},
         {"PSX_INPUT_ROUTE_FILE", "route"}},
        {}},
       0, "[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and restore unsupported\n"},
  };
  for (const Case& c : cases) {
    // A refused set-up ends the child with status 4 inside the reset. Status 3 would mean that the
    // reset came back but the source profile is not in force.
    const TvChildResult r = tv_run_in_child(c.env, [] {
      device_machine_reset();
      return timers_source_active() ? 0 : 3;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    // A substring is enough here, because the accepted row also turns on the raster clock, which
    // prints a notice of its own.
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
}

TEST(TimersProfiles, SourceTimer2CountsLazilyAndFiresAtItsDeadline) {
  const TvChildEnv env{{{"PSX_TIMER1_MODEL", "source-2.2.2"},
                        {"PSX_TIMER2_MODEL", "source-2.2.2"},
                        {"PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-raster"},
                        {"PSX_INPUT_ROUTE_FILE", "route"}},
                       {}};
  // Each step has its own exit code, so the parent's failure message tells which check stopped the
  // child.
  const TvChildResult r = tv_run_in_child(env, [] {
    device_machine_reset();
    program(2, 0x0258, 0x40);  // /8 clock, reset and IRQ at target, repeat: 512 cycles per reach
    device_run(511);
    // The target of 0x40 is 64 counts of 8 cycles, 512 in all: after 511 the line must still be
    // low, and the next cycle must raise it.
    if (irq(2)) return 10;
    device_run(1);
    if (!irq(2)) return 11;
    if (counter(2) != 0) return 12;
    uint8_t wire[kTimersSourceWireBytes];
    timers_source_wire_write(wire);
    const std::string fixed = tv_bytes_fingerprint(wire, sizeof wire);
    // Pins the saved byte layout as well as the round trip. On a mismatch the actual fingerprint
    // goes to stderr, which the parent prints.
    if (fixed != "60:067112e85e31fa6a") {
      std::fprintf(stderr, "wire bytes %s\n", fixed.c_str());
      return 16;
    }
    // Moves the timers away from the saved state; otherwise a read that restored nothing would
    // still pass the comparison below.
    device_run(100);
    // A length one byte short must be refused before the full length is tried.
    if (timers_source_wire_read(wire, sizeof wire - 1)) return 13;
    if (!timers_source_wire_read(wire, sizeof wire)) return 14;
    uint8_t again[kTimersSourceWireBytes];
    timers_source_wire_write(again);
    return std::equal(wire, wire + sizeof wire, again) ? 0 : 15;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

const std::string kRoute = "route.txt";
// Copies kRoute during static initialisation, so kRoute has to stay defined above it: globals of
// one source file are constructed in order of definition.
const TvChildEnv kRasterEnv{{{"PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-raster"}, {"PSX_INPUT_ROUTE_FILE", kRoute}},
                            {}};

TEST(VideoTimingClocks, ModelSwitchesAreCheckedAtInit) {
  struct Case {
    TvChildEnv env;
    const char* text;
  };
  // The first name is only the common beginning of the accepted "-fields" and "-raster" names, so
  // it checks that a partial match is refused. The last row asks for raster GPU status with no
  // raster clock set.
  const Case cases[] = {
      {{{{"PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc"}, {"PSX_INPUT_ROUTE_FILE", kRoute}}, {}},
       "[input-field-clock] invalid model or missing input route\n"},
      {{{{"PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-fields"}}, {"PSX_INPUT_ROUTE_FILE"}},
       "[input-field-clock] invalid model or missing input route\n"},
      {{{{"PSX_GPU_STATUS_MODEL", "source-2.2.2-raster"}}, {}},
       "[input-raster-status] invalid model or missing NTSC raster clock\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [] {
      device_machine_reset();
      return 0;
    });
    EXPECT_EQ(r.exit_code, 4);
    // The whole of stderr is compared, so a refused set-up may print nothing but its one line.
    EXPECT_EQ(r.err, c.text);
  }
}

TEST(VideoTimingClocks, FieldClockCarriesTheFractionalLine) {
  const TvChildEnv env{{{"PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-fields"}, {"PSX_INPUT_ROUTE_FILE", kRoute}},
                       {}};
  const TvChildResult r = tv_run_in_child(env, [] {
    device_machine_reset();
    // One field is 263 * 3412.5 * 65536 / 103896, about 566121.32 cycles, and the first edge falls
    // on the next whole cycle, 566122. The two runs pin it from both sides.
    device_run(566121);
    if (!devfakes::state().vblank_cycles.empty()) return 10;
    device_run(1);
    if (devfakes::state().vblank_cycles.size() != 1) return 11;
    // 263-line fields of 3412.5 GPU clocks each: the edges never drift a whole cycle from the exact sum.
    device_run(uint64_t(566122) * 40);
    const auto& v = devfakes::state().vblank_cycles;
    for (size_t i = 0; i < v.size(); ++i) {
      // The bracket at the end shifts the exact sum by about 0.68 so that it meets the first edge
      // at 566122. A fixed period of 566122 would gain that much per field and be over a cycle
      // late by the third edge.
      const double exact = (i + 1) * 263 * 3412.5 * 65536.0 / 103896.0 + (566122 - 263 * 3412.5 * 65536.0 / 103896.0);
      // The exit code carries the index of the bad edge. The run spans about 41 fields, so the
      // highest code is near 60 and fits the 8 bits of an exit status.
      if (v[i] + 1.0 < exact || v[i] > exact + 1.0) return 20 + static_cast<int>(i);
    }
    return v.size() >= 40 ? 0 : 12;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[input-field-clock] experimental cold-boot NTSC field durations; first=566122, "
                       "ratio=103896/65536\n"),
            std::string::npos);
}

TEST(VideoTimingClocks, RasterClockRisesAtTheDisplayRangeEnd) {
  const TvChildResult r = tv_run_in_child(kRasterEnv, [] {
    device_machine_reset();
    device_run(551052);
    if (!devfakes::state().vblank_cycles.empty()) return 10;
    device_run(1);
    // Comparing the whole vector checks the number of edges and the cycle together.
    if (devfakes::state().vblank_cycles != std::vector<uint64_t>{551053}) return 11;
    // GP1(05h) moves only the displayed VRAM line; an empty range never rises.
    uint32_t deadline_before = interrupts_cycles_to_vblank();
    interrupts_raster_gp1(0x05000000u | 100u << 10);
    if (interrupts_cycles_to_vblank() != deadline_before) return 12;
    // GP1(07h) holds the first line in bits 0-9 and the end line in bits 10-19. With 40 in both
    // the range is empty, and the deadline reads 0xFFFFFFFF, meaning none.
    interrupts_raster_gp1(0x07000000u | 40u << 10 | 40u);
    if (interrupts_cycles_to_vblank() != 0xFFFFFFFFu) return 13;
    // These 1,128,960 cycles are more than twice the wait for the first edge, so a clock still
    // running would have added to the list.
    device_run(2 * 564480);
    if (devfakes::state().vblank_cycles.size() != 1) return 14;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[input-raster-clock] experimental NTSC raster VBlank deadlines; first=551053;"), std::string::npos)
      << r.err;
}

TEST(VideoTimingClocks, RasterClockRefusesPalAndUnsyncedWrites) {
  const TvChildResult pal = tv_run_in_child(kRasterEnv, [] {
    device_machine_reset();
    // Bit 3 of GP1(08h) selects PAL. The call must end the child with status 4, so the return of 0
    // below it is reached only when the mode was accepted.
    interrupts_raster_gp1(0x08000008u);
    return 0;
  });
  EXPECT_EQ(pal.exit_code, 4);
  EXPECT_NE(pal.err.find("[input-raster-clock] unsynchronized GP1 or unsupported PAL mode\n"), std::string::npos);
  const TvChildResult restore = tv_run_in_child(kRasterEnv, [] {
    device_machine_reset();
    // The plain count of cycles since VBlank is not accepted as a restore under this clock; the
    // state has to come through the source section.
    interrupts_set_cycles_since_vblank(5);
    return 0;
  });
  EXPECT_EQ(restore.exit_code, 4);
  EXPECT_NE(restore.err.find("[input-field-clock] refuse: comparison profile restore without BS_SEC_RASTER"),
            std::string::npos);
}

TEST(VideoTimingClocks, SourceSectionRoundTripsWithTheRasterClock) {
  const TvChildResult r = tv_run_in_child(kRasterEnv, [] {
    device_machine_reset();
    // Stops part way through the first field, before the edge at 551053, so the section holds a
    // clock in mid-count.
    device_run(300000);
    std::vector<uint8_t> saved(interrupts_source_snapshot_bytes());
    if (saved.size() != 92) return 10;
    interrupts_source_snapshot_write(saved.data());
    if (tv_bytes_fingerprint(saved) != "92:6dcf8fa2f5dcd847") {
      std::fprintf(stderr, "section bytes %s\n", tv_bytes_fingerprint(saved).c_str());
      return 17;
    }
    // Time moves on after the save, so the final comparison can hold only if the good read really
    // put the old state back.
    device_run(1000);
    std::vector<uint8_t> bad = saved;
    bad[0] ^= 1;  // magic
    if (interrupts_source_snapshot_read(bad.data(), 92, 1)) return 11;
    // Each damaged copy starts again from the good bytes, so a refusal can come only from the one
    // byte changed.
    bad = saved;
    bad[4] = 3;  // GPUSTAT profile while the model is off
    if (interrupts_source_snapshot_read(bad.data(), 92, 1)) return 12;
    if (interrupts_source_snapshot_read(saved.data(), 91, 1)) return 13;
    if (!interrupts_source_snapshot_read(saved.data(), 92, 0)) return 14;
    if (!interrupts_source_snapshot_read(saved.data(), 92, 1)) return 15;
    std::vector<uint8_t> back(92);
    interrupts_source_snapshot_write(back.data());
    return back == saved ? 0 : 16;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(VideoTimingClocks, SampleEventsAreOffOnlyForExactlyZero) {
  for (const char* value : {"0", "00", ""}) {
    const TvChildResult r = tv_run_in_child({{{"PSX_SPU_SAMPLE_EVENTS", value}}, {}}, [] {
      device_machine_reset();
      // A pump and the sound control's interrupt enable, bit 6, are both in place, so the switch
      // alone decides whether a sample event is due. 0xFFFFFFFF means none is, and the child then
      // returns 1.
      psx_set_midframe_audio_pump([] {});
      devfakes::state().spu_ctrl = 0x40;
      return psx_spu_sample_event_cycles_to_next() == 0xFFFFFFFFu ? 1 : 0;
    });
    // The text is matched whole and not read as a number: "00" leaves the events on.
    EXPECT_EQ(r.exit_code, std::string(value) == "0" ? 1 : 0) << "'" << value << "'";
  }
}

TEST(DmaModels, ModelSwitchesAreCheckedAtInit) {
  struct Case {
    TvChildEnv env;
    const char* text;
  };
  // Two rows supply a route but a model name that lacks its full ending; the other two have a full
  // name but no route. Either fault alone must be refused.
  const Case cases[] = {
      {{{{"PSX_GPU_DMA_MODEL", "source-2.2.2"}, {"PSX_INPUT_ROUTE_FILE", kRoute}}, {}},
       "[dma-model] invalid source GPU model or missing route\n"},
      {{{{"PSX_GPU_DMA_MODEL", "source-2.2.2-vram-upload"}}, {"PSX_INPUT_ROUTE_FILE"}},
       "[dma-model] invalid source GPU model or missing route\n"},
      {{{{"PSX_CD_DMA_MODEL", "source"}, {"PSX_INPUT_ROUTE_FILE", kRoute}}, {}},
       "[dma-model] invalid source CD model or missing route\n"},
      {{{{"PSX_INPUT_ROUTE_DMA_MODEL", "source-2.2.2-otc"}}, {"PSX_INPUT_ROUTE_FILE"}},
       "[dma-model] invalid source OTC model or missing route\n"},
  };
  for (const Case& c : cases) {
    const TvChildResult r = tv_run_in_child(c.env, [] {
      device_machine_reset();
      return 0;
    });
    // The DMA set-up refuses with status 2, where the timer and video timing set-ups use 4.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.text);
  }
}

// Source mode: channel registers start at 0 and every channel must be enabled by the guest.
void source_setup() {
  device_machine_reset();
  // Sets the enable bit, the top bit of each 4-bit field, for all seven channels.
  psx_write_word(0x1F8010F0, 0x08888888);
  // Turns on the seven completion interrupts in bits 16-22 and the master enable in bit 23.
  psx_write_word(0x1F8010F4, 0x00FF0000);
}

TEST(DmaModels, SourceOtcAndSpuRowsPayWordsWithCredit) {
  const TvChildEnv env{{{"PSX_GPU_DMA_MODEL", "source-2.2.2-vram-upload"},
                        {"PSX_INPUT_ROUTE_DMA_MODEL", "source-2.2.2-otc"},
                        {"PSX_INPUT_ROUTE_FILE", kRoute}},
                       {}};
  const TvChildResult r = tv_run_in_child(env, [] {
    device_machine_reset();
    // Has to be read before source_setup, which writes DPCR itself.
    if (psx_read_word(0x1F8010F0) != 0) return 10;  // DPCR is 0 in source mode
    source_setup();
    // OTC of 16 words: done within the start (64 cycles of credit).
    psx_write_word(0x1F8010E0, 0x1040);
    psx_write_word(0x1F8010E4, 16);
    psx_write_word(0x1F8010E8, 0x11000002);
    // The table is filled downwards from 0x1040, each word pointing to the one 4 bytes below. The
    // sixteenth lies at 0x1040 - 15 * 4 = 0x1004 and holds the end marker.
    if (psx_read_word(0x1040) != 0x103C || psx_read_word(0x1004) != 0x00FFFFFF) return 11;
    if (psx_read_word(0x1F8010E8) & 0x01000000) return 12;
    // SPU of 16 words in sync mode 1: two words at once (credit 64 - 96), the rest on later edges.
    psx_write_word(0x1F8010C0, 0x4000);
    // One block of 16 words, sent from RAM to the sound processor by the control value on the next
    // line.
    psx_write_word(0x1F8010C4, 0x00010010);
    psx_write_word(0x1F8010C8, 0x01000201);
    if (devfakes::state().spu_in.size() != 2) return 13;
    device_run(128 * 20);
    if (devfakes::state().spu_in.size() != 16) return 14;
    // Completion flags start at bit 24 of DICR, so channel 4's is bit 28, which the shift brings
    // down to 0x10.
    if (!((psx_read_word(0x1F8010F4) >> 24) & 0x10)) return 15;
    // The controller section carries the rows: 271 + 308 bytes.
    if (dma_snapshot_bytes() != 579) return 16;
    std::vector<uint8_t> s(579);
    dma_snapshot_write(s.data());
    if (!dma_snapshot_validate(s.data(), 579)) return 17;
    std::vector<uint8_t> bad = s;
    bad[271 + 8] ^= 0x20;  // RAM size 2 MiB -> another size
    if (dma_snapshot_validate(bad.data(), 579)) return 18;
    bad = s;
    // Skips the 271 controller bytes, a 12-byte header and the 40-byte rows of channels 0 to 3 to
    // reach channel 4. Offset 32 + 7 is the top byte of an 8-byte little-endian cycle count, so
    // 0x7F puts it far in the future.
    bad[271 + 12 + 40 * 4 + 32 + 7] = 0x7F;  // SPU row served beyond the stored clock
    if (dma_snapshot_validate(bad.data(), 579)) return 19;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
