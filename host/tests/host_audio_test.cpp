// The audio pumps and the SDL3 stream wrapper over SDL's dummy audio driver: what reaches the ring or
// the legacy queue, the sink, the gate, resyncs, fade-in, volume and the start-up wiring.
#include <gtest/gtest.h>

#include <SDL3/SDL_audio.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>

#include <vector>

#include "host/host_audio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "media/spu_internal.h"
#include "overlay/host_osd.h"
#include "testing/child_process.h"

namespace {


// Each case queues a constant stereo level in the SPU's output, runs a pump by hand, and then
// reads where the frames went: the ring's write position and samples, the sink counter, or the
// bytes in the SDL stream. The ring, gate, resync flags, fade-in counter and volume are process
// globals, so the fixture resets them before each case and closes the device after it. Cases that
// look into the ring open the device paused first, so no playback drains frames between a pump and
// the check.
void spu_feed(int frames, int16_t l, int16_t r) {
  std::vector<int16_t> buf(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) buf[2 * i] = l, buf[2 * i + 1] = r;
  spu_output_append(buf.data(), uint32_t(frames));
}

// The ring's newest frame's left sample, as a 16-bit value.
int ring_last_left() {
  // write_pos counts frames since the start and names the next slot, so the newest frame is one
  // behind it, wrapped by the capacity. At least one frame must have been pushed.
  const uint64_t at = (s_drc.write_pos - 1) % uint64_t(s_drc.capacity);
  // The half added away from zero makes the truncating cast round to nearest, so a stored
  // 5000/32768 comes back as 5000 even if the float lands just below it.
  return int(s_drc.ring[2 * at] * 32768.0f + (s_drc.ring[2 * at] >= 0 ? 0.5f : -0.5f));
}

class HostAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL picks its audio driver when the subsystem starts, so the hint has to be set before a
    // case opens a device.
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
    spu_output_flush();
    host_volume_set(100);
    g_audio_cycle_resync = g_audio_unmute_resync = s_audio_gate = 0;
    sdl_audio_fadein_left = 0;
    g_turbo_audio_sink_frames = 0;
  }
  void TearDown() override {
    host_audio_stop();
    // Quitting the subsystem after the stream is closed makes the next case start SDL audio again
    // under the hint.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  // Opens the dummy device and keeps it paused, so the ring holds exactly what the pump pushed.
  void open_paused() {
    ASSERT_NE(host_audio_start(180), 0u);
    psx_sdl_audio_set_paused(sdl_audio_device, 1);
    ASSERT_EQ(s_drc_ready, 1);
  }
};

}  // namespace

TEST_F(HostAudio, WithoutDeviceThePumpDrainsTheSpu) {
  host_audio_start_headless();
  spu_feed(3000, 100, 100);
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0u);  // 2048 popped, the rest dropped
  // Frames dropped for want of a device are not sink frames: the counter moves only when the pump
  // is told to discard.
  EXPECT_EQ(g_turbo_audio_sink_frames, 0u);
  double fill, target, corr;
  uint64_t under, drops;
  int legacy, rate;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 0);
  EXPECT_EQ(fill, 0.0);
  EXPECT_EQ(rate, 44100);
}

TEST_F(HostAudio, StartOpensOneStreamAndTheRingAtTheBufferTarget) {
  ASSERT_NE(host_audio_start(120), 0u);
  EXPECT_EQ(s_drc_ready, 1);
  EXPECT_EQ(s_drc.config.in_rate, 44100.0);
  EXPECT_EQ(s_drc.config.out_rate, 44100.0);
  EXPECT_EQ(s_drc.config.target_ms, 120.0);
  EXPECT_EQ(s_drc.config.phases, 512);
  EXPECT_EQ(g_audio_host_rate, 44100);
  EXPECT_EQ(audio_trace_tap_rate(2), 44100u);
  // One stream only; a null request is refused too.
  PsxSdlAudioSpec want{44100, SDL_AUDIO_S16LE, 2, 1024, nullptr, nullptr};
  // The stream opened by host_audio_start is still live here, so even a valid request gets device
  // 0.
  EXPECT_EQ(psx_sdl_audio_open(&want, nullptr), 0u);
  EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
}

TEST_F(HostAudio, WrapperReportsTheRequestBackAndQueues) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO));
  PsxSdlAudioSpec want{44100, SDL_AUDIO_S16LE, 2, 1024, nullptr, nullptr};
  PsxSdlAudioSpec have{};
  // A non-null value beforehand proves that the open call writes this field, since the check below
  // expects null.
  have.userdata = &have;
  const uint32_t dev = psx_sdl_audio_open(&want, &have);
  ASSERT_NE(dev, 0u);
  EXPECT_EQ(have.freq, 44100);
  EXPECT_EQ(have.format, uint32_t(SDL_AUDIO_S16LE));
  EXPECT_EQ(have.channels, 2);
  EXPECT_EQ(have.samples, 1024);
  EXPECT_EQ(have.userdata, nullptr);
  std::vector<int16_t> data(400);
  // Sizes are in bytes: 400 samples of 2 bytes are 800 bytes, or 200 stereo frames.
  EXPECT_EQ(psx_sdl_audio_queue(dev, data.data(), 800), 0);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 800u);
  psx_sdl_audio_clear();
  EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
  psx_sdl_audio_close();
  // The old device id must be refused after the close, not queued to a stream that is gone.
  EXPECT_EQ(psx_sdl_audio_queue(dev, data.data(), 800), -1);
  EXPECT_EQ(psx_sdl_audio_resume(dev), -1);
  EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
}

TEST_F(HostAudio, PumpMovesSpuOutputIntoTheRingWithVolumeAndFadeIn) {
  open_paused();
  spu_feed(1000, 10000, -10000);
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(s_drc.write_pos, 1000u);
  EXPECT_EQ(ring_last_left(), 10000);
  host_volume_set(50);
  spu_feed(10, 10000, -10000);
  sdl_audio_pump(false);
  // Half volume scales 10000 to 5000 before the frame reaches the ring.
  EXPECT_EQ(ring_last_left(), 5000);
  host_volume_set(100);
  sdl_audio_fadein_left = kAudioFadeInFrames;
  // 882 frames are half of the fade, so the gain climbs from 0 to about 881/1764 and the last
  // sample is near 4994, inside the tolerance of 10.
  spu_feed(882, 10000, 10000);
  sdl_audio_pump(false);
  EXPECT_EQ(sdl_audio_fadein_left, 882);
  // The first frame of this batch: 1000 + 10 frames came before it, so it is frame 1010 of the
  // 1892 written.
  const uint64_t first = (s_drc.write_pos - 882) % uint64_t(s_drc.capacity);
  EXPECT_NEAR(s_drc.ring[2 * first], 0.0, 1e-6);
  EXPECT_NEAR(ring_last_left(), 5000, 10);
}

TEST_F(HostAudio, MoreThanOneBufferKeepsTheNewestFrames) {
  open_paused();
  spu_feed(1000, 1, 1);
  spu_feed(2048, 2, 2);
  sdl_audio_pump(false);
  EXPECT_EQ(s_drc.write_pos, 2048u);
  // Of 3048 queued frames the pump keeps 2048, so the 1000 ones at the front are lost and the ring
  // starts with a two.
  EXPECT_EQ(s_drc.ring[0] * 32768.0f, 2.0f);
}

TEST_F(HostAudio, SinkDiscardsAndCountsAndTheGateSteersTheMidFramePump) {
  open_paused();
  spu_feed(500, 100, 100);
  sdl_audio_pump(true);
  EXPECT_EQ(s_drc.write_pos, 0u);
  EXPECT_EQ(g_turbo_audio_sink_frames, 500u);
  EXPECT_EQ(spu_output_available(), 0u);

  s_audio_gate = 1;  // muted: the mid-frame pump leaves the SPU alone and the SPU's gate is closed
  spu_feed(300, 100, 100);
  sdl_audio_pump_midframe();
  EXPECT_EQ(spu_output_available(), 300u);
  EXPECT_EQ(spu_output_suppressed(), 1);
  s_audio_gate = 2;
  sdl_audio_pump_midframe();
  // The 300 frames held back while muted now go to the sink, on top of the 500 from before.
  EXPECT_EQ(g_turbo_audio_sink_frames, 800u);
  EXPECT_EQ(spu_output_suppressed(), 0);
  s_audio_gate = 0;
  spu_feed(300, 100, 100);
  sdl_audio_pump_midframe();
  // Neither discard moved the ring's write position, so these 300 frames are its first.
  EXPECT_EQ(s_drc.write_pos, 300u);
}

TEST_F(HostAudio, CycleResyncDropsBufferedSpuOutput) {
  open_paused();
  spu_feed(500, 100, 100);
  // The request is consumed by one pump, which throws away the 500 frames and raises
  // g_audio_unmute_resync for the pump after it.
  g_audio_cycle_resync = 1;
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(s_drc.write_pos, 0u);
  EXPECT_EQ(g_audio_cycle_resync, 0);
  EXPECT_EQ(g_audio_unmute_resync, 1);
  sdl_audio_pump(false);  // re-baselines underrun reporting
  EXPECT_EQ(g_audio_unmute_resync, 0);
}

TEST_F(HostAudio, PullCallbackIsSilentUntilTheRingIsPrimed) {
  // Prefilled with 7 so that the zeros must come from the callback. 2048 samples are 1024 stereo
  // frames, or the 4096 bytes it is asked for.
  std::vector<int16_t> out(2048, 7);
  sdl_drc_callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), 4096);  // no ring yet
  for (int16_t v : out) ASSERT_EQ(v, 0);
  open_paused();
  // Four full batches make 8192 frames, about 186 ms at 44100 Hz, which is past the 180 ms target.
  // The callback stays silent below its priming level, so fewer batches could leave the output at
  // zero.
  for (int i = 0; i < 4; ++i) {
    spu_feed(2048, 9000, 9000);
    sdl_audio_pump(false);
  }
  sdl_drc_callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), 4096);
  // Index 2046 is the left sample of the last of the 1024 frames.
  EXPECT_NEAR(out[2046], 9000, 2);
  double fill, target, corr;
  uint64_t under, drops;
  int legacy, rate;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 1);
  EXPECT_EQ(legacy, 0);
  EXPECT_EQ(target, 180.0);
  EXPECT_GT(fill, 180.0);
}
