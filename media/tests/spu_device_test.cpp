// Register file, transfers, IRQ, generation on guest time, the rings and the reverb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "diag/diag_services.h"
#include "media/audio_trace.h"
#include "media/tests/spu_test_support.h"

namespace {

TEST(SpuTransfer, FifoAndDmaAtTheEndOfSoundRam) {
  spu_test_reset(0);
  spu.transfer_addr = 0x7FFFE;
  spu_write(0x1F801DA8, 0xBEEF);
  EXPECT_EQ(spu_ram[0x7FFFE], 0xEF);
  EXPECT_EQ(spu_ram[0x7FFFF], 0xBE);
  EXPECT_EQ(spu.transfer_addr, 0u);

  spu.transfer_addr = 0x7FFFE;
  spu_dma_write(0x11223344);
  EXPECT_EQ(spu_ram[0x7FFFE], 0xEF) << "a word crossing the end is dropped";
  EXPECT_EQ(spu.transfer_addr, 2u);
  spu.transfer_addr = 0x7FFFE;
  EXPECT_EQ(spu_dma_read(), 0u);
  EXPECT_EQ(spu.transfer_addr, 2u);

  spu_write(0x1F801DA6, 0x0201);
  EXPECT_EQ(spu.transfer_addr, 0x1008u);
  spu_dma_write(0xA1B2C3D4);
  spu.transfer_addr = 0x1008;
  EXPECT_EQ(spu_dma_read(), 0xA1B2C3D4u);
  EXPECT_EQ(spu_dma_ready(), 1);
}

TEST(SpuIrq, AddressTestRaisesOnceUntilAcknowledged) {
  spu_test_reset(0);
  spu_write(0x1F801DA4, 0x0200);  // IRQ at byte 0x1000
  spu_write(0x1F801DA6, 0x0200);  // transfer address on it, IRQ disabled: nothing
  EXPECT_TRUE(spu_test_irqs().empty());
  spu_write(kSpuCnt, 0xC040);  // enabling with the address on the IRQ raises at once
  ASSERT_EQ(spu_test_irqs().size(), 1u);
  EXPECT_EQ(spu_test_irqs()[0].line, 9);
  EXPECT_EQ(spu_test_irqs()[0].detail, 0x1000);
  EXPECT_EQ(spu_read(0x1F801DAE) & 0x40, 0x40u);
  spu_write(0x1F801DA8, 0);  // flag set: no second interrupt
  EXPECT_EQ(spu_test_irqs().size(), 1u);
  spu_write(kSpuCnt, 0xC000);  // acknowledge
  EXPECT_EQ(spu_read(0x1F801DAE) & 0x40, 0u);
  spu_write(0x1F801DA6, 0x0FF8 / 8);
  spu_write(kSpuCnt, 0xC040);
  spu_dma_write(0);
  spu_dma_write(0);  // 4 bytes 0x0FFC-0x0FFF: unit 0x1FF only
  EXPECT_EQ(spu_test_irqs().size(), 1u);
  spu_dma_write(0);  // 0x1000-0x1003
  EXPECT_EQ(spu_test_irqs().size(), 2u);
}

TEST(SpuIrq, VoiceReadsAndCaptureWritesTestTheAddress) {
  spu_test_reset(0);
  spu_test_upload(0x2000, spu_test_block(0, 0x07, {}));
  spu_test_voice(0, 0x2000, 0x1000);
  spu_write(0x1F801DA4, 0x2000 / 8);
  spu_write(kSpuCnt, 0xC040);
  spu_write(0x1F801D88, 1);
  spu_test_frames(1);
  ASSERT_EQ(spu_test_irqs().size(), 1u);
  EXPECT_EQ(spu_test_irqs()[0].detail, 0x2000);
  // Capture area: voice 1 output at 0x800 + capture_pos.
  spu_test_reset(0);
  spu_write(0x1F801DA4, 0x808 / 8);
  spu_write(kSpuCnt, 0xC040);
  spu_test_frames(3);
  EXPECT_TRUE(spu_test_irqs().empty());
  spu_test_frames(2);  // capture_pos 8 at the fifth frame
  ASSERT_EQ(spu_test_irqs().size(), 1u);
  EXPECT_EQ(spu_test_irqs()[0].detail, 0x808);
}

TEST(SpuRegisters, ReadBackRules) {
  spu_test_reset(0);
  spu_write(spu_voice_addr(5, kVRegVolL), 0x3FFF);
  EXPECT_EQ(spu_read(0x1F801E00 + 4 * 5), 0x7FFEu);
  spu_write(spu_voice_addr(5, kVRegVolL), 0xC000);  // sweep mode keeps the level
  EXPECT_EQ(spu_read(0x1F801E00 + 4 * 5), 0x7FFEu);
  EXPECT_EQ(spu_read(spu_voice_addr(5, kVRegVolL)), 0x7FFEu);
  spu.endx_latch = 0xABCDEF;
  EXPECT_EQ(spu_read(0x1F801D9C), 0xCDEFu);
  EXPECT_EQ(spu_read(0x1F801D9E), 0xABu);
  EXPECT_EQ(spu_read(0x1F801E60), 0u);
  spu_write(0x1F801E00, 0x1234);  // outside the writable window: ignored
  EXPECT_EQ(spu_read(0x1F801E00), 0u);
  spu_write(0x1F801DAC, 0x0004);
  EXPECT_EQ(spu_read(0x1F801DAC), 4u);
  // SPUSTAT low bits follow SPUCNT only at the next generated block.
  spu_write(kSpuCnt, 0xC020);
  EXPECT_EQ(spu_read(0x1F801DAE) & 0x3F, 0u);
  spu_test_frames(1);
  EXPECT_EQ(spu_read(0x1F801DAE) & 0xBF, 0xA0u);
  // Register writes are traced as REG events, in the host's frame of the moment (whichever runner
  // counts the frames).
  AudioTraceEvent e{};
  const uint64_t frame = s_frame_count;
  s_frame_count = 41;
  spu_write(0x1F801D84, 0x1111);
  audio_trace_events_get(&e, 1);
  s_frame_count = frame;
  EXPECT_EQ(e.kind, kAudioEvReg);
  EXPECT_EQ(e.a, 0x1F801D84u);
  EXPECT_EQ(e.b, 0x1111u);
  EXPECT_EQ(e.frame, 41u);
}

TEST(SpuClock, FramesFollowGuestCycles) {
  spu_test_reset(0);
  psx_cycle_count = 767;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 0u);
  psx_cycle_count = 768;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 1u);
  EXPECT_EQ(spu.clock, 768u);
  psx_cycle_count = 100;  // time went back: re-based, nothing generated
  spu_catch_up();
  EXPECT_EQ(spu.clock, 100u);
  EXPECT_EQ(spu_output_available(), 1u);
}

std::vector<uint32_t> g_overlay_calls;
void record_overlay(int16_t*, uint32_t n) { g_overlay_calls.push_back(n); }
int gate_closed() { return 1; }

TEST(SpuClock, LongGapsGoInBlocksAndTheGateDropsFrames) {
  spu_test_reset(0);
  g_overlay_calls.clear();
  spu_set_pcm_overlay(record_overlay);
  spu_test_frames(10000);
  EXPECT_EQ(g_overlay_calls, (std::vector<uint32_t>{2048, 2048, 2048, 2048, 1808}));
  EXPECT_EQ(spu.render_frames, 10000u);
  spu_set_pcm_overlay(nullptr);

  spu_test_reset(0);
  spu_set_output_gate(gate_closed);
  const int16_t cd[4] = {100, 200, 300, 400};
  spu_cd_audio_push(cd, 2);
  spu_test_frames(5);
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(spu.render_frames, 5u);
  EXPECT_EQ(spu_cd.count, 0u) << "CD frames are consumed while the gate is closed";
  EXPECT_EQ(spu.capture_pos, 10u);
}

TEST(SpuOutput, MainVolumeEdgeAndDisabledModels) {
  // Fixed main volume 0x4000 (level -32768) with a clamped sum of -32768 gives 0x7FFF, not 0x8000.
  spu_test_reset(0);
  spu_write(0x1F801D80, 0x4000);
  spu_write(0x1F801D82, 0x4000);
  spu.rev_out_l = spu.rev_out_r = -40000;  // returned unchanged on the frame that holds the send
  spu_test_frames(1);
  auto out = spu_test_drain();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], 32767);

  // Default model, SPU off: CD piles up, capture zeros, silent output.
  spu_test_reset(0);
  spu_write(kSpuCnt, 0x0001);
  std::vector<int16_t> many(2 * 100, 1000);
  spu_cd_audio_push(many.data(), 100);
  spu_test_frames(10);
  EXPECT_EQ(spu_cd.count, 100u);
  out = spu_test_drain();
  for (int16_t s : out) EXPECT_EQ(s, 0);

  // Faithful model, SPU off: CD still reaches the output; voices are forced into release.
  spu_test_reset(1);
  spu_write(0x1F801DB0, 0x7FFF);
  spu_write(0x1F801DB2, 0x7FFF);
  spu_write(kSpuCnt, 0x0001);
  spu_cd_audio_push(many.data(), 100);
  spu.voices[3].env = 1234;
  spu.voices[3].env_phase = kEnvSustain;
  spu_test_frames(10);
  EXPECT_EQ(spu_cd.count, 90u);
  EXPECT_EQ(spu.voices[3].env_phase, kEnvRelease);
  EXPECT_EQ(spu.voices[3].env, 0);
  out = spu_test_drain();
  EXPECT_NE(out.back(), 0);
}

TEST(SpuOutput, RingKeepsTheNewestFrames) {
  spu_test_reset(0);
  const uint64_t dropped_before = spu_output_overflow_drops();  // a count for the whole process
  spu_test_frames(16385);
  EXPECT_EQ(spu_output_available(), 16384u);
  EXPECT_EQ(spu_output_overflow_drops() - dropped_before, 1u);
  int16_t two[4];
  EXPECT_EQ(spu_output_pop(nullptr, 2), 0u);
  spu_output_drop(16383);
  EXPECT_EQ(spu_output_pop(two, 2), 1u);
  EXPECT_EQ(spu_output_pop(two, 2), 0u);
}

// Frames appended in stretches that cross the ring's end and overflow it come out newest-kept, in
// order, with every overwritten frame counted. The ring's oldest frame starts at `head`.
TEST(SpuOutput, AppendsInStretchesKeepOrderAcrossTheEndAndOverflow) {
  struct Case {
    uint32_t head, stretches[4];
  };
  static const Case kCases[] = {
      {0, {100, 16000, 284, 0}},    // fills exactly
      {5000, {16383, 5, 3, 1}},     // fills across the end, then overflows a few at a time
      {12000, {9000, 9000, 9000}},  // overflows from the middle, past the end
      {16383, {40000, 1}},          // more than the ring in one stretch
  };
  for (const Case& c : kCases) {
    spu_test_reset(0);
    spu_output_drop(spu_output_available());
    std::vector<int16_t> lead(2 * c.head);
    spu_output_append(lead.data(), c.head);
    spu_output_drop(c.head);
    const uint64_t drops0 = spu_output_overflow_drops();
    std::vector<int16_t> all;
    uint32_t next = 0;
    for (uint32_t n : c.stretches) {
      std::vector<int16_t> f(2 * n);
      for (uint32_t i = 0; i < n; i++, next++) {
        f[2 * i] = (int16_t)next;
        f[2 * i + 1] = (int16_t)~next;
      }
      spu_output_append(f.data(), n);
      all.insert(all.end(), f.begin(), f.end());
    }
    const uint32_t kept = next < kSpuOutRingFrames ? next : kSpuOutRingFrames;
    ASSERT_EQ(spu_output_available(), kept) << "head " << c.head;
    EXPECT_EQ(spu_output_overflow_drops() - drops0, (uint64_t)(next - kept)) << "head " << c.head;
    std::vector<int16_t> got(2 * kept);
    ASSERT_EQ(spu_output_pop(got.data(), kept), kept);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.end() - 2 * kept)) << "head " << c.head;
  }
}

TEST(SpuCdRing, OverflowRules) {
  spu_test_reset(0);
  std::vector<int16_t> big(2 * 400000);
  for (size_t i = 0; i < 400000; i++) big[2 * i] = (int16_t)(i & 0x7FFF);
  spu_cd_audio_push(big.data(), 400000);
  EXPECT_EQ(spu_cd.count, kSpuCdRingFrames);
  EXPECT_EQ(spu_cd.overflow_frames, 47200u);
  EXPECT_EQ(spu_cd.frames[spu_cd.read_pos][0], (int16_t)(47200 & 0x7FFF));

  spu_cd_audio_reset();
  spu_cd_audio_push(big.data(), 352000);
  spu_cd_audio_push(big.data(), 1000);
  EXPECT_EQ(spu_cd.count, kSpuCdRingFrames);
  EXPECT_EQ(spu_cd.overflow_frames, 200u);
  EXPECT_EQ(spu_cd.frames[spu_cd.read_pos][0], 200);
  spu_cd_audio_push(nullptr, 5);
  spu_cd_audio_push(big.data(), 0);
  EXPECT_EQ(spu_cd.push_frames, 353000u);
}

TEST(SpuAudioSync, Settings) {
  psx_audio_sync_set_enabled(1);
  for (uint32_t ok : {20u, 25u, 180u}) EXPECT_EQ(psx_audio_sync_set_target(ok), 1) << ok;
  for (uint32_t bad : {19u, 22u, 185u}) EXPECT_EQ(psx_audio_sync_set_target(bad), 0) << bad;
  EXPECT_EQ(psx_audio_sync_target(5), 180);
  psx_audio_sync_set_diagnostics(1);
  EXPECT_EQ(psx_audio_sync_diagnostics(), 1);
  psx_audio_sync_set_enabled(0);
  EXPECT_EQ(psx_audio_sync_target(5), 5);
  psx_audio_sync_set_enabled(1);
  EXPECT_EQ(psx_audio_sync_target(5), 70);
  EXPECT_EQ(psx_audio_sync_diagnostics(), 0);
}

// Reverb: a voice feeding the reverb with a nonzero network.
void reverb_setup(int faithful, uint16_t spucnt, uint16_t base) {
  spu_test_reset(faithful);
  for (uint32_t i = 0; i < 32; i++) spu.regs[kRegReverbParams + i] = 0;
  spu_write(0x1F801D84, 0x7FFF);
  spu_write(0x1F801D86, 0x7FFF);
  spu_write(0x1F801DA2, base);
  const uint16_t params[] = {0x0010, 0x0008, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000,
                             0x0020, 0x0022, 0x0030, 0x0032, 0x0040, 0x0042, 0x0021, 0x0023, 0x0050, 0x0052,
                             0x0060, 0x0062, 0x0070, 0x0072, 0x0051, 0x0053, 0x0080, 0x0082, 0x0090, 0x0092,
                             0x7FFF, 0x7FFF};
  for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, params[i] & 0x7);  // small offsets
  spu_write(0x1F801DC4, 0x4000);
  spu_write(0x1F801DFC, 0x7FFF);
  spu_write(0x1F801DFE, 0x7FFF);
  spu_write(0x1F801DC6, 0x4000);
  spu_test_upload(0x1000, spu_test_block(0x00, 0x07, std::vector<int>(28, 7)));
  spu_test_voice(0, 0x1000, 0x1000);
  spu_write(0x1F801D98, 1);
  spu_write(kSpuCnt, spucnt);
  spu_write(0x1F801D88, 1);
}

TEST(SpuReverb, WritesOnlyWithBit7AndWrapsInsideTheWorkArea) {
  for (int faithful = 0; faithful < 2; faithful++) {
    reverb_setup(faithful, 0xC000 | (faithful ? 0x4000 : 0), 0xFFFF);  // bit 7 clear
    std::vector<uint8_t> before(spu_ram + 0x7FFF8, spu_ram + 0x80000);
    spu_test_frames(200);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), spu_ram + 0x7FFF8)) << "model " << faithful;
    reverb_setup(faithful, 0xC080 | (faithful ? 0x4000 : 0), 0xFFFF);  // 8-byte work area
    spu_test_frames(200);
    EXPECT_GE(spu.rev_cur, 0x7FFF8u) << "model " << faithful;
    EXPECT_LE(spu.rev_cur, 0x7FFFEu) << "model " << faithful;
  }
}

TEST(SpuReverb, CurrentAddressWrap) {
  // Default: 0x7FFFE advances to 0, replaced by the base; with base 0 it stays 0.
  reverb_setup(0, 0xC080, 0x1000);
  spu.rev_cur = 0x7FFFE;
  spu.rev_phase = 1;
  spu_test_frames(1);
  EXPECT_EQ(spu.rev_cur, 0x8000u);
  reverb_setup(0, 0xC080, 0);
  spu.rev_cur = 0x7FFFE;
  spu.rev_phase = 1;
  spu_test_frames(1);
  EXPECT_EQ(spu.rev_cur, 0u);
  // Faithful: wraps to the base only on exactly 0.
  reverb_setup(1, 0xC080, 0x1000);
  spu.rev_cur = 0x7FFFE;
  spu.src_rvb_pos = 1;
  spu_test_frames(1);
  EXPECT_EQ(spu.rev_cur, 0x8000u);
  reverb_setup(1, 0xC080, 0x1000);
  spu.rev_cur = 0x100;
  spu.src_rvb_pos = 1;
  spu_test_frames(1);
  EXPECT_EQ(spu.rev_cur, 0x102u) << "below the base it keeps running";
}

// The default model's same-side reflection: old + ((((d * vWALL) >> 15) + Lin - old) * vIIR >> 15). At
// full scale the bracket is about -3 x 32768; its product with vIIR = -32768 must not wrap (a wrapped
// product gives -4 here instead of the saturated 32767).
TEST(SpuReverb, DefaultReflectionAtFullScaleSaturates) {
  spu_test_reset(0);
  for (uint32_t i = 0; i < 32; i++) spu_write(0x1F801DC0 + 2 * i, 0);
  spu_write(0x1F801DA2, 0xE000);  // work area from 0x70000
  spu_write(0x1F801DC4, 0x8000);  // vIIR
  spu_write(0x1F801DCE, 0x7FFF);  // vWALL
  spu_write(0x1F801DD4, 0x0010);  // mLSAME: byte offset 0x80
  spu_write(0x1F801DE0, 0x0020);  // dLSAME: byte offset 0x100
  spu_write(0x1F801DFC, 0x7FFF);  // vLIN
  spu_write(kSpuCnt, 0xC080);
  spu.rev_cur = 0x70000;
  auto put = [](uint32_t address, int16_t v) { std::memcpy(spu_ram + address, &v, 2); };
  put(0x7007E, 32767);   // old: [mLSAME - 2]
  put(0x70100, -32768);  // d: [dLSAME]
  spu.rev_phase = 1;
  spu.rev_in_hold_l = -40000;  // inL = -32768: Lin = -32767
  int32_t l = 0, r = 0;
  spu_reverb_frame(-40000, 0, &l, &r);
  int16_t written = 0;
  std::memcpy(&written, spu_ram + 0x70080, 2);
  EXPECT_EQ(written, 32767);
}

TEST(SpuReverb, DefaultOutputChangesEverySecondFrameAsTheMeanOfTwoNetworkOutputs) {
  reverb_setup(0, 0xC080, 0xE000);
  spu_test_frames(40);
  for (int i = 0; i < 8; i++) {
    const int32_t prev_net = spu.rev_out_l;
    int32_t l = 0, r = 0;
    const int phase = spu.rev_phase;
    spu_reverb_frame(1000, 1000, &l, &r);
    if (phase == 0) {
      EXPECT_EQ(l, prev_net);
    } else {
      EXPECT_EQ(l, (prev_net + spu.rev_out_l) >> 1);
    }
  }
}

}  // namespace
