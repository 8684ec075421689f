// Mod sample banks, private voices, the SPU event ring and the debug views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "media/audio_trace.h"
#include "media/tests/spu_test_support.h"
#include "testing/temp_dir.h"

namespace {

// Exercises sample banks that live beside sound RAM and the 24 private voices that play from them,
// then the event ring, the PCM level counters and the read-only debug views. The SPU tests start
// with spu_test_reset, which also frees the banks, so a bank has to be registered before a voice
// can play it or a guest voice can be bound to it. Private slot n appears in events as voice 24 +
// n.
TEST(SpuBanks, RegistrationRules) {
  spu_test_reset(0);
  std::vector<uint8_t> a(32, 1), b(32, 2);
  EXPECT_EQ(spu_register_sample_bank(5, a.data(), 32), 1);
  EXPECT_EQ(spu_register_sample_bank(5, a.data(), 32), 1) << "same bytes again";
  EXPECT_EQ(spu_register_sample_bank(5, b.data(), 32), 0) << "different bytes";
  // The refused second registration must leave the first contents in place.
  EXPECT_EQ(sample_banks[5].data[0], 1);
  // One block more than 512 KiB and still a multiple of 16, so only the size can be the reason for
  // refusal.
  std::vector<uint8_t> big(0x80010);
  const struct {
    uint32_t bank, length;
    const uint8_t* data;
  } refused[] = {{6, 24, a.data()}, {6, 0x80010, big.data()}, {0, 32, a.data()}, {32, 32, a.data()}, {6, 32, nullptr}};
  for (const auto& r : refused) EXPECT_EQ(spu_register_sample_bank(r.bank, r.data, r.length), 0) << r.bank << "/" << r.length;
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
  // Each call breaks one limit: bank 0, bank 32, slot 24 and mode 4.
  EXPECT_EQ(spu_private_voice_play(0, 0, regs, 0), 0);
  EXPECT_EQ(spu_private_voice_play(0, 32, regs, 0), 0);
  EXPECT_EQ(spu_private_voice_play(24, 5, regs, 0), 0);
  EXPECT_EQ(spu_private_voice_play(0, 5, regs, 4), 0);
  // Binding bank 0 is allowed, unlike playing it privately: it selects sound RAM for the next
  // key-on.
  EXPECT_EQ(spu_bind_next_voice_bank(3, 0), 1);
  EXPECT_EQ(spu_bind_next_voice_bank(3, 7), 0) << "empty bank";
  EXPECT_EQ(spu_bind_next_voice_bank(24, 5), 0);

  const uint32_t epoch = spu_sample_bank_epoch();
  spu_test_reset(0);
  EXPECT_NE(spu_sample_bank_epoch(), epoch);
  EXPECT_EQ(spu_private_voice_play(0, 5, regs, 0), 0) << "banks are freed by initialisation";
}

TEST(SpuPrivateVoices, PlayFromABankBesideTheGuestVoices) {
  spu_test_reset(0);
  // Flags 0x07 make this single block both loop start and repeating end, so it plays for ever.
  // With shift 0 each nibble 5 decodes to 5 << 12 = 20480, a steady positive level.
  std::vector<uint8_t> data = spu_test_block(0x00, 0x07, std::vector<int>(28, 5));
  ASSERT_EQ(spu_register_sample_bank(2, data.data(), 16), 1);
  // The order is that of a voice's registers: left and right volume, pitch, start, the two ADSR
  // halves, envelope and repeat address.
  const uint16_t regs[8] = {0x3FFF, 0x1000, 0x1000, 0, 0x00FF, 0, 0, 0};
  ASSERT_EQ(spu_private_voice_play(4, 2, regs, 2), 1);
  EXPECT_EQ(spu_private_voice_active(), 1u << 4);
  SpuEvent e{};
  ASSERT_EQ(spu_event_get(&e, 1), 1u);
  EXPECT_EQ(e.kind, kSpuEventKeyOn);
  EXPECT_EQ(e.voice, 28);
  EXPECT_EQ(e.vol_r, 0x1000) << "private registers, not guest ones";
  spu_write(0x1F801D98, 0);  // guest reverb enable off: the private mode still sends
  spu_test_frames(64);
  auto out = spu_test_drain();
  // Looks at the last of the 64 frames, when the attack has had time to raise the level; frame 63
  // has its left sample at index 126.
  EXPECT_NE(out[2 * 63], 0);
  EXPECT_GT(out[2 * 63], out[2 * 63 + 1]) << "left volume larger";
  EXPECT_EQ(spu.endx_latch, 0u) << "private voices set no end flags";
  ASSERT_EQ(spu_private_voice_volume(4, 0, 0), 1);
  EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
  // Stopping takes a mask of slots, whereas play and volume take a slot number.
  spu_private_voice_stop(1u << 4);
  ASSERT_EQ(spu_event_get(&e, 1), 1u);
  EXPECT_EQ(e.kind, kSpuEventKeyOff);
}

TEST(SpuPrivateVoices, StartPastTheBankPlaysTheSilentEndBlock) {
  spu_test_reset(0);
  std::vector<uint8_t> data(32, 0);
  ASSERT_EQ(spu_register_sample_bank(1, data.data(), 32), 1);
  // Start 0x100 counts 8-byte units, so it points to byte 0x800 of a 32-byte bank.
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0x100, 0x00FF, 0, 0, 0};
  ASSERT_EQ(spu_private_voice_play(0, 1, regs, 0), 1);
  // At pitch 0x1000 a voice uses one sample per frame, so the 28 samples of the end block last
  // exactly 28 frames. The voice is still active then and stops on the next frame.
  spu_test_frames(28);
  EXPECT_EQ(spu_private_voice_active(), 1u);
  spu_test_frames(1);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  SpuEvent e{};
  spu_event_get(&e, 1);
  EXPECT_EQ(e.kind, kSpuEventEndStop);
  EXPECT_EQ(e.voice, 24);
}

TEST(SpuPrivateVoices, BoundBankServesOneGuestKeyOn) {
  spu_test_reset(0);
  std::vector<uint8_t> data = spu_test_block(0x00, 0x07, std::vector<int>(28, 6));
  ASSERT_EQ(spu_register_sample_bank(9, data.data(), 16), 1);
  spu_test_voice(1, 0, 0x1000);
  ASSERT_EQ(spu_bind_next_voice_bank(1, 9), 1);
  // The value is a mask: bit 1 keys on voice 1. Key-on moves next_bank into bank and clears it,
  // which is why the second key-on below falls back to sound RAM.
  spu_write(0x1F801D88, 2);
  EXPECT_EQ(spu.voices[1].bank, 9);
  EXPECT_EQ(spu.voices[1].next_bank, 0);
  spu_test_frames(8);
  EXPECT_NE(spu.voices[1].samples[0], 0) << "decoded from the bank, sound RAM is silent";
  spu_write(0x1F801D88, 2);
  EXPECT_EQ(spu.voices[1].bank, 0);
}

TEST(SpuEvents, RingKeepsTheNewestMillion) {
  spu_test_reset(0);
  // One event more than the ring holds, so exactly the first, with sequence number 0, is
  // overwritten.
  for (uint32_t i = 0; i < (1u << 20) + 1; i++) spu_event_record(kSpuEventIrq, 0xFF, i);
  std::vector<SpuEvent> all(2000000);
  // Asking for more than is stored returns the stored count, and the events come oldest first.
  ASSERT_EQ(spu_event_get(all.data(), 2000000), 1u << 20);
  EXPECT_EQ(all[0].seq, 1u);
  EXPECT_EQ(all[0].addr, 1u);
  EXPECT_EQ(all[(1u << 20) - 1].seq, 1u << 20);
  EXPECT_EQ(spu_event_get(nullptr, 4), 0u);
  spu_event_reset();
  EXPECT_EQ(spu_event_total(), 0u);
}

// The level counters take frames several at a time; any length and the edge levels (-32768, 256,
// 257, one side silent) must count as frame by frame.
TEST(AudioTrace, LevelCountersMatchAFrameByFrameCount) {
  SpuTestRng r{0xA0D10};
  const int16_t edges[] = {-32768, 32767, 0, 256, -256, 257, -257, 1, -1};
  // Lengths from 0 to 39 cover the empty call, whole groups and every short remainder for small
  // group sizes.
  for (int32_t count = 0; count < 40; count++) {
    audio_trace_init();
    // Four extra frames of random data follow the counted ones, so reading past count would be
    // likely to disturb the totals.
    std::vector<int16_t> frames(2 * (size_t)count + 8);
    for (int16_t& s : frames) s = r.chance(40) ? edges[r.below(9)] : (int16_t)r.next();
    if (count > 2) frames[2] = frames[3] = 0;
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = 0;
    for (int32_t i = 0; i < count; i++) {
      // Widening to 32 bits before taking the magnitude matters for -32768, whose magnitude,
      // 32768, does not fit in 16 bits. A frame counts by its louder side.
      const int32_t m = std::max(std::abs((int32_t)frames[2 * i]), std::abs((int32_t)frames[2 * i + 1]));
      nonzero += m != 0;
      // The threshold is exclusive: a magnitude of 256 is not audible, 257 is.
      audible += m > 256;
      peak = std::max(peak, m);
    }
    audio_trace_pcm(1, frames.data(), count);
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[1], (uint64_t)count);
    EXPECT_EQ(st.nonzero[1], nonzero) << count;
    EXPECT_EQ(st.audible[1], audible) << count;
    EXPECT_EQ(st.peak[1], peak) << count;
  }
}

TEST(AudioTrace, TapsEventsAndStats) {
  audio_trace_init();
  // Three stereo frames with peaks 32768, 100 and 0: two are nonzero, one is above 256.
  const int16_t frames[6] = {-32768, 0, 100, -50, 0, 0};
  audio_trace_pcm(2, frames, 3);
  audio_trace_pcm(4, frames, 3);
  AudioTraceStats st{};
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.frames[2], 3u);
  EXPECT_EQ(st.nonzero[2], 2u);
  EXPECT_EQ(st.audible[2], 1u);
  EXPECT_EQ(st.peak[2], 32768);
  EXPECT_EQ(st.queue_low_water, 0u);
  // Render events carry the queue level. The first reading has to replace the initial low-water
  // value of 0, since a plain minimum would stay at 0 instead of reaching 300.
  audio_trace_event(kAudioEvRender, 0, 900);
  audio_trace_event(kAudioEvRender, 0, 300);
  audio_trace_event(kAudioEvUnderrun, 0, 0);
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.pump_calls, 2u);
  EXPECT_EQ(st.queue_high_water, 900u);
  EXPECT_EQ(st.queue_low_water, 300u);
  EXPECT_EQ(st.underruns, 1u);
  EXPECT_EQ(audio_trace_dump_wav(0, TvTempDir("tv_spu").file("x.wav").c_str(), 0, 10), -1);
  EXPECT_STREQ(audio_trace_kind_name(7), "CD_PUSH");
  EXPECT_EQ(audio_trace_tap_rate(9), 44100u);
}

TEST(SpuDebug, Views) {
  spu_test_reset(0);
  spu_test_voice(2, 0x1000, 0x1234);
  spu_write(spu_voice_addr(2, kVRegVolR), 0x8000);
  spu_write(0x1F801D88, 4);
  SpuVoiceState vs{};
  spu_get_voice_state(2, &vs);
  EXPECT_EQ(vs.active, 1);
  EXPECT_EQ(vs.pitch, 0x1234);
  EXPECT_EQ(vs.cur_vol_l, 0x7FFE);
  // The structure still holds active = 1 from voice 2, so this shows that an out-of-range voice
  // number clears it.
  spu_get_voice_state(30, &vs);
  EXPECT_EQ(vs.active, 0);
  SpuGlobalState g{};
  spu_get_global_state(&g);
  EXPECT_EQ(g.active_mask, 4u);
  // Writing 0x8000 to the right volume put voice 2 into sweep mode, hence bit 2.
  EXPECT_EQ(g.sweep_mask_r, 4u);
  EXPECT_EQ(g.spucnt, 0xC000);
  SpuDebugInfo info{};
  spu_debug_info(&info);
  EXPECT_EQ(info.main_vol_l, 0x3FFF);
  EXPECT_EQ(info.key_on_count, 1u);
  uint8_t buf[8];
  // Only four bytes remain before the end of sound RAM at 0x80000, so the copy is cut short, not
  // wrapped to address 0.
  EXPECT_EQ(spu_ram_peek(0x7FFFC, buf, 8), 4u);
  EXPECT_EQ(spu_ram_peek(0x80000, buf, 8), 0u);
}

}  // namespace
