// The legacy audio path, chosen by an environment switch, in a binary of its own (the switch is read
// once per process): a queue above 200 ms takes no new batch, and a resync clears the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/host_audio.h"
#include "media/spu.h"
#include "media/spu_internal.h"
#include "testing/child_process.h"

namespace {

void spu_feed(int frames, int16_t l, int16_t r) {
  std::vector<int16_t> buf(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) buf[2 * i] = l, buf[2 * i + 1] = r;
  spu_output_append(buf.data(), uint32_t(frames));
}

}  // namespace

TEST(HostAudioLegacy, FullQueueTakesNothingAndAResyncClearsTheStream) {
  const TvChildResult r = tv_run_in_child({{{"TESSIVANE_AUDIO_LEGACY", "1"}, {"SDL_AUDIO_DRIVER", "dummy"}}, {}}, [] {
    if (!audio_legacy_mode()) return 10;
    const uint32_t dev = host_audio_start(180, true);
    if (!dev || s_drc_ready) return 11;
    psx_sdl_audio_set_paused(dev, 1);
    std::vector<uint8_t> zeros(40000);
    psx_sdl_audio_queue(dev, zeros.data(), 40000);
    spu_feed(1000, 5, 5);
    sdl_audio_pump(false);
    if (psx_sdl_audio_queued_size() != 40000) return 12;
    if (spu_output_available() != 0) return 13;
    psx_sdl_audio_clear();
    spu_feed(1000, 5, 5);
    sdl_audio_pump(false);
    if (psx_sdl_audio_queued_size() != 4000) return 14;
    spu_feed(100, 5, 5);
    g_audio_cycle_resync = 1;
    sdl_audio_pump(false);
    if (psx_sdl_audio_queued_size() != 0 || audio_stream_clears != 1 || g_audio_unmute_resync) return 15;
    return 0;
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}
