// Disc sound into the sound processor's CD input: XA-ADPCM sectors decoded as the read stream passes
// them, and CD-DA tracks played on their own single-speed clock, both through the CD volume matrix.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "disc/cdrom_internal.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "runtime/core/psx_cycles.h"

namespace {

constexpr int kXaGroups = 18;
// The 18 groups of 8 units of 28 samples give 18 * 8 * 28 = 4032 frames. Stereo splits the units
// between two channels and gives 2016, so a buffer for the mono case fits both.
constexpr int kXaMaxSamples = 4032;  // one mono sector
constexpr int kCdAudioEventSilence = 9;

int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Runs of at least 64 all-zero frames, one trace event each.
void trace_silence(const int16_t* frames, int count, int32_t lba, uint32_t flag) {
  int start = -1;
  // The loop runs one step past the last frame so that a silence reaching the end of the buffer is
  // closed too. At i == count the first test fails before the array is read.
  for (int i = 0; i <= count; ++i) {
    const bool zero = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
    if (zero && start < 0) start = i;
    if (!zero && start >= 0) {
      const int run = i - start;
      // The event word holds the run length in bits 0 to 13, capped at 0x3FFF, and the start frame
      // from bit 14. A start is below 9408 and fits 14 bits, which leaves bit 28 free for the
      // caller's flag.
      if (run >= 64)
        audio_trace_event(kCdAudioEventSilence, static_cast<uint32_t>(lba),
                          flag | static_cast<uint32_t>(std::min(run, 0x3FFF)) | static_cast<uint32_t>(start) << 14);
      start = -1;
    }
  }
}

}  // namespace

// Each sample is a scaled nibble plus a prediction from the two samples before it, so the
// histories must be carried from sector to sector of one stream and units decoded in order. The
// decoder reads up to byte 24 + 18 * 128 = 2328 of raw.
int cd_xa_decode(const uint8_t* raw, uint8_t coding, int32_t hist_l[2], int32_t hist_r[2], int16_t* frames) {
  static constexpr int kK0[4] = {0, 60, 115, 98};
  static constexpr int kK1[4] = {0, 0, -52, -55};
  const bool stereo = coding & 1;
  int out = 0;
  for (int g = 0; g < kXaGroups; ++g) {
    const uint8_t* group = raw + 24 + g * 128;
    for (int unit = 0; unit < 8; ++unit) {
      const uint8_t param = group[4 + unit];
      // A larger range value means a smaller shift: 2 gives 10, so a nibble of 7 becomes 7168.
      // Values 13 to 15 would make the shift negative, and are held at 0.
      const int shift = std::max(12 - (param & 0x0F), 0);
      const int f = (param >> 4) & 3;
      // Stereo pairs unit 2k (left) with 2k+1 (right); mono runs the units one after another.
      const bool right = stereo && (unit & 1);
      int32_t* h = right ? hist_r : hist_l;
      // Unit 5 starts 56 frames into the group in stereo (third unit of the right channel) and 140
      // frames in for mono.
      const int base = stereo ? out + (unit >> 1) * 28 : out + unit * 28;
      for (int w = 0; w < 28; ++w) {
        // The units are interleaved: each 4-byte word holds one sample of all eight, the even unit
        // in the low nibble and the odd one in the high nibble.
        const uint8_t byte = group[16 + w * 4 + (unit >> 1)];
        const int nibble = (unit & 1) ? byte >> 4 : byte & 0x0F;
        const int32_t signed_nibble = static_cast<int32_t>(static_cast<uint32_t>(nibble) << 28) >> 28;
        // The weights are in 64ths and 32 rounds the sum. With filter 1, shift 8, nibble 1 and a
        // previous sample of 100 this gives 256 + (6032 >> 6) = 350. The clamped value is what
        // enters the history.
        const int32_t s = clamp16((static_cast<int64_t>(signed_nibble) << shift) +
                                  ((static_cast<int64_t>(h[0]) * kK0[f] + static_cast<int64_t>(h[1]) * kK1[f] + 32) >> 6));
        h[1] = h[0];
        h[0] = s;
        const int frame = base + w;
        if (stereo) {
          frames[2 * frame + (right ? 1 : 0)] = static_cast<int16_t>(s);
        } else {
          frames[2 * frame] = frames[2 * frame + 1] = static_cast<int16_t>(s);
        }
      }
    }
    out += stereo ? 112 : 224;
  }
  if (!stereo) {
    hist_r[0] = hist_l[0];
    hist_r[1] = hist_l[1];
  }
  return out;
}

// The phase p counts in 1/44100 of an input frame. Restarting it per sector loses no fraction,
// because the ratios are 7/6 and 7/3: 2016 frames at 37,800 Hz become exactly 2352, and 4032 at
// 18,900 Hz become 9408.
int cd_xa_resample(const int16_t* in, int count, uint32_t rate, int16_t* out) {
  int n = 0;
  int i = 0;
  int64_t p = 0;
  while (i < count && n < kCdXaMaxFrames) {
    // The last frame has no successor here, so it is held instead of interpolated towards the next
    // sector.
    const int j = i + 1 < count ? i + 1 : i;
    for (int c = 0; c < 2; ++c) {
      const int64_t a = in[2 * i + c], b = in[2 * j + c];
      out[2 * n + c] = static_cast<int16_t>(a + (b - a) * p / 44100);
    }
    ++n;
    p += rate;
    while (p >= 44100) p -= 44100, ++i;
  }
  return n;
}

void cd_apply_decode_volume(int16_t* frames, int count) {
  const uint8_t* v = g_cd.decode_vol;
  // 0x80 is unity because the products are shifted right by 7. This setting, left to left and
  // right to right only, would change nothing.
  if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
  for (int k = 0; k < count; ++k) {
    const int32_t l = frames[2 * k], r = frames[2 * k + 1];
    // A factor of 0xFF nearly doubles a sample, so the sum needs the clamp: 20000 * 255 >> 7 is
    // 39843 and becomes 32767.
    frames[2 * k] = clamp16(((l * v[0]) >> 7) + ((r * v[2]) >> 7));
    frames[2 * k + 1] = clamp16(((l * v[1]) >> 7) + ((r * v[3]) >> 7));
  }
}

// A muted sector is still decoded (the histories go on) and consumed; only its sound is silenced.
int cd_maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t info[8]) {
  if (!(g_cd.mode_reg & 0x40) || info[0] != 2 || (info[3] & 0x44) != 0x44) return 0;
  const uint8_t file = info[1], channel = info[2], coding = info[4];
  const uint32_t id = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
  // With the filter bit set, sectors of other files or channels leave before the histories are
  // touched, so interleaved streams do not disturb the one playing.
  if ((g_cd.mode_reg & 0x08) && (file != g_cd.filter_file || channel != g_cd.filter_channel)) {
    cd_trace('a', 0, id);
    return 0;
  }
  if (((coding >> 2) & 3) > 1 || ((coding >> 4) & 3) != 0) {
    cd_trace('X', 0, id);
    return 0;
  }
  // A change of file, channel or coding starts a new stream, whose first sample must not be
  // predicted from the old one's.
  if (!g_cd.xa_stream_active || g_cd.xa_stream_file != file || g_cd.xa_stream_channel != channel ||
      g_cd.xa_stream_coding != coding) {
    g_cd.xa_stream_file = file;
    g_cd.xa_stream_channel = channel;
    g_cd.xa_stream_coding = coding;
    g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
    g_cd.xa_stream_active = 1;
  }
  int16_t decoded[2 * kXaMaxSamples];
  int16_t out[2 * kCdXaMaxFrames];
  const int samples = cd_xa_decode(raw, coding, g_cd.xa_hist_l, g_cd.xa_hist_r, decoded);
  trace_silence(decoded, samples, lba, 0);
  const int count = cd_xa_resample(decoded, samples, (coding & 0x04) ? 18900 : 37800, out);
  cd_apply_decode_volume(out, count);
  // The second trace follows the volume but precedes muting, so a muted sector is not logged as
  // silent because of the mute.
  trace_silence(out, count, lba, 1u << 28);
  if (g_cd.muted) std::memset(out, 0, sizeof(int16_t) * 2 * static_cast<size_t>(count));
  spu_cd_audio_push(out, count);
  cd_trace('A', 0, uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | ((count >> 5) & 0xFF));
  return 1;
}

// ---- CD-DA ----------------------------------------------------------------------------------------

namespace {

// This overwrites irq_flag without looking at it, so callers first check that it is 0 and have the
// response bytes in place.
void raise_now(uint8_t type, uint64_t delay) {
  g_cd.irq_generation++;
  g_cd.irq_flag = type;
  g_cd.intc_latched = 0;
  g_cd.irq_present_due = psx_cycle_count + delay;
  cd_trace('I', 0, type);
  event_ring_record_aux(10, 19, type);
  cd_fire_irq();
}

void report(const int16_t* frames) {
  const int32_t a = std::max(g_cd.cdda_lba + 150, 0);
  const int32_t f = a % 4500 % 75;
  // Frames 0, 10, up to 70 qualify, eight reports a second. A report that meets an unacknowledged
  // interrupt is dropped, not queued.
  if (f % 10 != 0 || g_cd.irq_flag != 0) return;
  const int32_t start = static_cast<int32_t>(iso_cdda_track_start_lba(g_cd.disc, g_cd.cdda_track));
  int peak = 0;
  for (int k = 0; k < 588; ++k) peak = std::max(peak, std::abs(static_cast<int>(frames[2 * k])));
  // The absolute value of -32768 is 32768, one more than the 15-bit peak can hold.
  peak = std::min(peak, 0x7FFF);
  cd_response_clear();
  cd_response_push(g_cd.stat_reg);
  cd_response_push(cd_to_bcd(g_cd.cdda_track % 100));
  cd_response_push(g_cd.cdda_lba >= start ? 1 : 0);
  // Even tens carry the absolute disc time and odd tens the time within the track, marked by bit 7
  // of the seconds: frame 20 is absolute, frame 30 relative.
  if ((f / 10) % 2 == 0) {
    cd_response_push(cd_to_bcd(a / 4500 % 100));
    cd_response_push(cd_to_bcd(a % 4500 / 75));
    cd_response_push(cd_to_bcd(f));
  } else {
    const int32_t r = std::abs(g_cd.cdda_lba - start);
    cd_response_push(cd_to_bcd(r / 4500 % 100));
    cd_response_push(static_cast<uint8_t>(cd_to_bcd(r % 4500 / 75) | 0x80));
    cd_response_push(cd_to_bcd(r % 4500 % 75));
  }
  cd_response_push(static_cast<uint8_t>(peak & 0xFF));
  cd_response_push(static_cast<uint8_t>(peak >> 8));
  raise_now(1, 0);
}

void end_of_play() {
  g_cd.cdda_playing = g_cd.cdda_track = g_cd.cdda_delay = 0;
  g_cd.stat_reg &= 0x7F;
  // The end interrupt is only noted here; cd_process_cdda_stream raises it once the previous
  // interrupt is acknowledged.
  g_cd.cdda_data_end_pending = 1;
}

// One sector of play; false when play stopped.
bool play_sector() {
  int16_t frames[588 * 2];
  uint8_t* bytes = reinterpret_cast<uint8_t*>(frames);
  if (!g_cd.disc || g_cd.cdda_lba < 0 ||
      !iso_read_cdda_sector(g_cd.disc, static_cast<uint32_t>(g_cd.cdda_lba), bytes, 2352))
    std::memset(frames, 0, sizeof frames);
  // The image is little-endian; so is every host this builds for.
  if (g_cd.mode_reg & 0x04) report(frames);
  // Muting comes after the report, so the reported peak is still that of the disc's sound.
  if (g_cd.muted) std::memset(frames, 0, sizeof frames);
  cd_apply_decode_volume(frames, 588);
  spu_cd_audio_push(frames, 588);
  g_cd.cdda_sectors_played++;
  cd_trace('d', static_cast<uint32_t>(g_cd.cdda_lba), static_cast<uint32_t>(g_cd.cdda_track));
  g_cd.cdda_lba++;
  // The period is added, not assigned, so lateness carries over: a delay of -1000 becomes 450584
  // and the average rate stays exact.
  g_cd.cdda_delay += static_cast<int32_t>(kCdSectorSingle);
  const int tracks = g_cd.disc ? iso_cdda_track_count(g_cd.disc) : 0;
  const int64_t end = g_cd.cdda_track >= 1 && g_cd.cdda_track < tracks
                          ? static_cast<int64_t>(iso_cdda_track_pregap_lba(g_cd.disc, g_cd.cdda_track + 1))
                          : (g_cd.disc ? static_cast<int64_t>(iso_cdda_sector_count(g_cd.disc)) : 0);
  if (end != 0 && g_cd.cdda_lba < end) return true;
  // With mode bit 1 clear, play runs on through the next track's pregap if that track is audio.
  // Otherwise, or after the last track, it ends.
  if (!(g_cd.mode_reg & 0x02) && g_cd.cdda_track + 1 <= tracks && iso_cdda_track_is_audio(g_cd.disc, g_cd.cdda_track + 1)) {
    g_cd.cdda_track++;
    return true;
  }
  end_of_play();
  return false;
}

}  // namespace

void cd_cdda_start(int track, int32_t lba, int32_t delay) {
  cd_stop_read_stream();
  spu_cd_audio_reset();
  g_cd.cdda_data_end_pending = 0;
  g_cd.cdda_playing = 1;
  g_cd.cdda_track = track;
  g_cd.cdda_lba = lba;
  g_cd.cdda_delay = delay;
}

void cd_cdda_stop() { g_cd.cdda_playing = g_cd.cdda_track = g_cd.cdda_delay = g_cd.cdda_data_end_pending = 0; }

void cd_process_cdda_stream(uint32_t elapsed) {
  if (g_cd.models.cdda) return cd_source_cdda_stream(elapsed);
  if (g_cd.cdda_playing) {
    // The lower limit keeps a very large elapsed time from overflowing the 32-bit delay.
    g_cd.cdda_delay = static_cast<int32_t>(std::max<int64_t>(int64_t(g_cd.cdda_delay) - elapsed, INT32_MIN / 2));
    if (g_cd.cdda_delay <= 0) {
      int n = 0;
      while (n < 16 && play_sector() && g_cd.cdda_delay <= 0) ++n;
      // At most 16 sectors are played in one call. If 20 periods have passed, the remaining
      // backlog is dropped here and the next sector is due a full period later.
      if (g_cd.cdda_playing && g_cd.cdda_delay <= 0) g_cd.cdda_delay = static_cast<int32_t>(kCdSectorSingle);
    }
  }
  if (g_cd.cdda_data_end_pending && g_cd.irq_flag == 0) {
    g_cd.cdda_data_end_pending = 0;
    cd_response_single(g_cd.stat_reg);
    raise_now(4, kCdPresentDelay);
  }
}
