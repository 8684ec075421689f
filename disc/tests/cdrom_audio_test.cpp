// Disc sound: XA-ADPCM sectors against a reference decoder written here from the format's formulas,
// the volume matrix, and CD-DA play with its report packets and end-of-play INT4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "disc/tests/cdrom_machine.h"
#include "disc/tests/disc_test_util.h"
#include "disc/iso_reader.h"
#include "media/spu_internal.h"
#include "common/crc32.h"

namespace {

using namespace cdrom_test;

// ---- Reference decoder: each channel's nibble stream decoded in order, then resampled ----------

struct Ref {
  int32_t s1 = 0, s2 = 0;
  int16_t step(int nibble, uint8_t param) {
    static const int k0[4] = {0, 60, 115, 98}, k1[4] = {0, 0, -52, -55};
    int shift = 12 - (param & 15);
    if (shift < 0) shift = 0;
    const int f = (param >> 4) & 3;
    const int n = nibble >= 8 ? nibble - 16 : nibble;
    int64_t v = static_cast<int64_t>(n) * (1 << shift) + ((static_cast<int64_t>(s1) * k0[f] + s2 * k1[f] + 32) >> 6);
    v = std::clamp<int64_t>(v, -32768, 32767);
    s2 = s1;
    s1 = static_cast<int32_t>(v);
    return static_cast<int16_t>(v);
  }
};

// Samples of one sound unit, its nibbles in word order.
std::vector<int16_t> ref_unit(const uint8_t* group, int unit, Ref& h) {
  std::vector<int16_t> out;
  for (int w = 0; w < 28; ++w) {
    const uint8_t b = group[16 + 4 * w + unit / 2];
    out.push_back(h.step(unit % 2 ? b >> 4 : b & 15, group[4 + unit]));
  }
  return out;
}

// Interleaved frames at the sector's own rate.
std::vector<int16_t> ref_decode(const uint8_t* raw, bool stereo, Ref& l, Ref& r) {
  std::vector<int16_t> left, right;
  for (int g = 0; g < 18; ++g) {
    const uint8_t* group = raw + 24 + 128 * g;
    for (int u = 0; u < 8; ++u) {
      if (!stereo) {
        for (int16_t s : ref_unit(group, u, l)) left.push_back(s), right.push_back(s);
      } else if (u % 2 == 0) {
        for (int16_t s : ref_unit(group, u, l)) left.push_back(s);
      } else {
        for (int16_t s : ref_unit(group, u, r)) right.push_back(s);
      }
    }
  }
  std::vector<int16_t> frames;
  for (size_t i = 0; i < left.size(); ++i) frames.push_back(left[i]), frames.push_back(right[i]);
  if (!stereo) r = l;
  return frames;
}

std::vector<int16_t> ref_resample(const std::vector<int16_t>& in, int rate) {
  const int count = static_cast<int>(in.size() / 2);
  std::vector<int16_t> out;
  int64_t phase = 0;
  for (int i = 0; i < count && out.size() < 2 * 9408;) {
    const int j = std::min(i + 1, count - 1);
    for (int c = 0; c < 2; ++c) {
      const int64_t a = in[2 * i + c], b = in[2 * j + c];
      out.push_back(static_cast<int16_t>(a + (b - a) * phase / 44100));
    }
    for (phase += rate; phase >= 44100; phase -= 44100) ++i;
  }
  return out;
}

// A raw Mode 2 real-time audio sector with random sound groups (every filter and shift, 13-15 too).
std::vector<uint8_t> xa_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t coding, uint32_t seed,
                               uint8_t submode = 0x64) {
  std::vector<uint8_t> s(2352);
  std::mt19937 rng(seed);
  for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
  std::memset(s.data(), 0xFF, 12);
  s[0] = s[11] = 0;
  const uint32_t a = lba + 150;
  s[12] = cd_to_bcd(static_cast<int>(a / 4500));
  s[13] = cd_to_bcd(static_cast<int>(a / 75 % 60));
  s[14] = cd_to_bcd(static_cast<int>(a % 75));
  s[15] = 2;
  const uint8_t sub[4] = {file, channel, submode, coding};
  std::memcpy(s.data() + 16, sub, 4);
  std::memcpy(s.data() + 20, sub, 4);
  for (int g = 0; g < 18; ++g)
    for (int u = 0; u < 8; ++u) s[24 + 128 * g + 4 + u] = static_cast<uint8_t>((u * 37 + g * 11 + seed) & 0x3F);
  return s;
}

// The frames the last push left at the end of the SPU's CD input ring.
std::vector<int16_t> last_pushed(uint32_t frames) {
  std::vector<int16_t> out;
  for (uint32_t k = 0; k < frames; ++k) {
    const uint32_t at = (spu_cd.write_pos + kSpuCdRingFrames - frames + k) % kSpuCdRingFrames;
    out.push_back(spu_cd.frames[at][0]);
    out.push_back(spu_cd.frames[at][1]);
  }
  return out;
}

int push_xa(const std::vector<uint8_t>& raw) {
  uint8_t info[8] = {raw[15], raw[16], raw[17], raw[18], raw[19]};
  return cd_maybe_deliver_xa_audio(raw.data(), 100, info);
}

class CdromAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_machine(nullptr);
    g_cd.mode_reg = 0x40;
  }
};

// The sector shapes decode sample for sample like the reference, carrying histories across sectors.
TEST_F(CdromAudio, XaDecodeMatchesReference) {
  struct Case {
    uint8_t coding;
    uint32_t frames;
  };
  const Case cases[] = {{0x01, 2352}, {0x00, 4704}, {0x04, 9408}, {0x05, 4704}};
  for (const Case& c : cases) {
    cd_xa_reset();
    Ref l, r;
    for (uint32_t n = 0; n < 3; ++n) {
      const std::vector<uint8_t> raw = xa_sector(n, 1, 0, c.coding, 7 * n + c.coding);
      const std::vector<int16_t> want = ref_resample(ref_decode(raw.data(), c.coding & 1, l, r), c.coding & 4 ? 18900 : 37800);
      ASSERT_EQ(push_xa(raw), 1);
      ASSERT_EQ(want.size(), 2 * c.frames) << int(c.coding);
      EXPECT_EQ(last_pushed(c.frames), want) << "coding " << int(c.coding) << " sector " << n;
    }
  }
}

// Shift nibbles 13-15 shift by nothing: a nibble 7 decodes to 7.
TEST_F(CdromAudio, ShiftParametersAboveTwelve) {
  for (uint8_t p : {0x1D, 0x1E, 0x1F}) {
    std::vector<uint8_t> raw(2352, 0);
    raw[24 + 4] = p;
    raw[24 + 16] = 0x07;
    int32_t hl[2] = {}, hr[2] = {};
    int16_t frames[2 * 4032];
    cd_xa_decode(raw.data(), 0, hl, hr, frames);
    EXPECT_EQ(frames[0], 7) << int(p);
    EXPECT_EQ(frames[2], (7 * 60 + 32) >> 6);  // the next, nibble 0: prediction alone
  }
}

// Filter off: a sector of the other channel restarts both histories; filter on: the other channel is
// left alone and the chosen one carries on.
TEST_F(CdromAudio, ChannelSwitchAndFilter) {
  const std::vector<uint8_t> a0 = xa_sector(0, 1, 0, 0x01, 11), b = xa_sector(1, 1, 1, 0x01, 12),
                             a1 = xa_sector(2, 1, 0, 0x01, 13);
  Ref l, r;
  ref_decode(a0.data(), true, l, r);
  const std::vector<int16_t> carried = ref_resample(ref_decode(a1.data(), true, l, r), 37800);
  Ref zl, zr;
  const std::vector<int16_t> restarted = ref_resample(ref_decode(a1.data(), true, zl, zr), 37800);
  ASSERT_NE(carried, restarted);

  for (const std::vector<uint8_t>* s : {&a0, &b, &a1}) ASSERT_EQ(push_xa(*s), 1);
  EXPECT_EQ(last_pushed(2352), restarted);

  cd_xa_reset();
  g_cd.mode_reg = 0x48;
  g_cd.filter_file = 1;
  g_cd.filter_channel = 0;
  EXPECT_EQ(push_xa(a0), 1);
  EXPECT_EQ(push_xa(b), 0);
  EXPECT_EQ(push_xa(a1), 1);
  EXPECT_EQ(last_pushed(2352), carried);
}

// Mute silences the output but the sector is consumed and the histories go on.
TEST_F(CdromAudio, MutedSectorIsConsumedSilently) {
  const std::vector<uint8_t> a0 = xa_sector(0, 1, 0, 0x01, 21), a1 = xa_sector(1, 1, 0, 0x01, 22);
  Ref l, r;
  ref_decode(a0.data(), true, l, r);
  const std::vector<int16_t> carried = ref_resample(ref_decode(a1.data(), true, l, r), 37800);
  g_cd.muted = 1;
  EXPECT_EQ(push_xa(a0), 1);
  EXPECT_EQ(last_pushed(2352), std::vector<int16_t>(2 * 2352, 0));
  g_cd.muted = 0;
  EXPECT_EQ(push_xa(a1), 1);
  EXPECT_EQ(last_pushed(2352), carried);
}

TEST_F(CdromAudio, SectorsNotConsumed) {
  EXPECT_EQ(push_xa(xa_sector(0, 1, 0, 0x08, 1)), 0);           // rate 2
  EXPECT_EQ(push_xa(xa_sector(0, 1, 0, 0x10, 1)), 0);           // 8-bit samples
  EXPECT_EQ(push_xa(xa_sector(0, 1, 0, 0x01, 1, 0x24)), 0);     // not real-time
  g_cd.mode_reg = 0;
  EXPECT_EQ(push_xa(xa_sector(0, 1, 0, 0x01, 1)), 0);           // XA mode off
  EXPECT_EQ(g_cd.xa_stream_active, 0);
}

TEST_F(CdromAudio, VolumeMatrix) {
  int16_t frames[4] = {1000, -2000, 32767, -32768};
  cd_apply_decode_volume(frames, 2);
  EXPECT_EQ(std::vector<int16_t>(frames, frames + 4), (std::vector<int16_t>{1000, -2000, 32767, -32768}));
  const uint8_t swap[4] = {0, 0x80, 0x80, 0};
  std::memcpy(g_cd.decode_vol, swap, 4);
  cd_apply_decode_volume(frames, 2);
  EXPECT_EQ(std::vector<int16_t>(frames, frames + 4), (std::vector<int16_t>{-2000, 1000, -32768, 32767}));
  const uint8_t loud[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  std::memcpy(g_cd.decode_vol, loud, 4);
  cd_apply_decode_volume(frames, 2);
  EXPECT_EQ(std::vector<int16_t>(frames, frames + 4), (std::vector<int16_t>{-1993, -1993, -2, -2}));
}

// ---- CD-DA --------------------------------------------------------------------------------------

struct CddaDisc {
  disc_test::TempDir dir;
  std::string cue;
};

const CddaDisc& cdda_disc() {
  static CddaDisc* d = [] {
    auto* x = new CddaDisc;
    mkdisc::DiscLayout layout = disc_test::standard_spec(0);
    for (int t = 0; t < 2; ++t) {
      std::vector<uint8_t> pcm(2352 * (t == 0 ? 160 : 30));
      for (size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = static_cast<uint8_t>(i / 4 % 64);
      layout.audio_tracks.push_back(pcm);
    }
    x->cue = disc_test::write_all_forms(disc_test::build(layout), x->dir, "cdda").cue;
    return x;
  }();
  return *d;
}

// Report mode: packets at frames 0, 10, ... of every second, absolute and relative time in turn; the
// end of the track with auto-pause gives INT4.
TEST(CdromCdda, ReportsAndEndOfTrack) {
  fresh_machine(cdda_disc().cue.c_str());
  exchange(0x0E, {0x06});  // report and auto-pause
  exchange(0x03, {0x02});
  const int start = static_cast<int>(iso_cdda_track_start_lba(g_cd.disc, 2));
  const int end = static_cast<int>(iso_cdda_track_pregap_lba(g_cd.disc, 3));
  const uint64_t pushed_before = spu_cd.push_frames;
  std::vector<std::vector<uint8_t>> reports;
  for (;;) {
    ASSERT_GE(wait_line(20'000'000), 0);
    const uint8_t type = flag();
    const std::vector<uint8_t> bytes = response();
    ack();
    if (type == 4) break;
    ASSERT_EQ(type, 1);
    reports.push_back(bytes);
  }
  EXPECT_EQ(g_cd.cdda_playing, 0);
  EXPECT_EQ(g_cd.cdda_lba, end);
  EXPECT_EQ(spu_cd.push_frames - pushed_before, 588u * static_cast<uint64_t>(end - start));
  ASSERT_GE(reports.size(), 10u);
  for (const std::vector<uint8_t>& r : reports) {
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[1], 0x02);
    EXPECT_EQ(r[2], 1);
    const bool relative = r[4] & 0x80;
    const int f = (r[5] >> 4) * 10 + (r[5] & 15);
    if (relative) {
      const int rel = ((r[3] >> 4) * 10 + (r[3] & 15)) * 4500 + (((r[4] & 0x7F) >> 4) * 10 + (r[4] & 15)) * 75 + f;
      EXPECT_EQ((rel + start + 150) % 75 / 10 % 2, 1);
    } else {
      EXPECT_EQ(f % 20, 0);
    }
  }
}

// Without auto-pause play runs into the next audio track and stops at the end of the disc.
TEST(CdromCdda, PlaysOnToTheEnd) {
  fresh_machine(cdda_disc().cue.c_str());
  exchange(0x03, {0x02});
  EXPECT_EQ(g_cd.cdda_playing, 1);
  ASSERT_GE(wait_line(400'000'000), 0);
  EXPECT_EQ(flag(), 4);
  EXPECT_EQ(response(), std::vector<uint8_t>{0x02});
  EXPECT_EQ(g_cd.cdda_lba, static_cast<int>(iso_cdda_sector_count(g_cd.disc)));
}

// An INT4 owed while an interrupt is unacknowledged waits for the acknowledge.
TEST(CdromCdda, EndOfPlayWaitsForAcknowledge) {
  fresh_machine(cdda_disc().cue.c_str());
  exchange(0x0E, {0x02});
  exchange(0x03, {0x03});
  command(0x01);
  ASSERT_GE(wait_line(), 0);  // Getstat's INT3, left unacknowledged
  run(40 * kP1);
  EXPECT_EQ(g_cd.cdda_playing, 0);
  EXPECT_EQ(g_cd.cdda_data_end_pending, 1);
  ack();
  ASSERT_GE(wait_line(), 0);
  EXPECT_EQ(flag(), 4);
}

// ---- mkdisc XA files ----------------------------------------------------------------------------

std::vector<int16_t> tone(double hz, uint32_t frames, double gain) {
  std::vector<int16_t> pcm(2 * frames);
  for (uint32_t i = 0; i < frames; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(gain * std::sin(2 * M_PI * hz * i / 37800.0));
  return pcm;
}

struct XaDisc {
  disc_test::TempDir dir;
  std::string cue;
  std::vector<int16_t> tones[2];
  std::vector<uint8_t> data;
  uint32_t lba = 0, size = 0;
};

const XaDisc& xa_disc() {
  static XaDisc* d = [] {
    auto* x = new XaDisc;
    mkdisc::DiscLayout layout = disc_test::standard_spec(0);
    x->tones[0] = tone(1000, 6 * 2016, 8000);
    x->tones[1] = tone(3000, 6 * 2016, 12000);
    x->data.resize(5 * 2048 + 100);
    for (size_t i = 0; i < x->data.size(); ++i) x->data[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
    layout.xa_streams.push_back({"MUSIC.XA", {x->tones[0], x->tones[1]}, x->data});
    x->cue = disc_test::write_all_forms(disc_test::build(layout), x->dir, "xa").cue;
    PS1::ISOReader reader;
    PS1::ISOFileEntry e;
    if (reader.Open(x->cue) && reader.FindFile("MUSIC.XA", e)) x->lba = e.lba, x->size = e.size;
    return x;
  }();
  return *d;
}

// Signal to error ratio in dB of the decoded left channel against the source.
double snr(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < std::min(want.size(), got.size()); i += 2) {
    signal += double(want[i]) * want[i];
    noise += double(want[i] - got[i]) * (want[i] - got[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

// The encoder's sectors decode back to the tones; through the drive, the filter passes one channel
// to the SPU and the interleaved data sectors to the guest, and the end of file gives INT4.
TEST(CdromXaFile, MkdiscRoundTrip) {
  const XaDisc& d = xa_disc();
  ASSERT_EQ(d.size, 6u * 8u * 2048u);
  fresh_machine(d.cue.c_str());
  for (int c = 0; c < 2; ++c) {
    int32_t hl[2] = {}, hr[2] = {};
    std::vector<int16_t> decoded;
    for (uint32_t r = 0; r < 6; ++r) {
      uint8_t raw[2352];
      ASSERT_TRUE(iso_read_raw_sector(g_cd.disc, d.lba + 8 * r + 6 + static_cast<uint32_t>(c), raw, sizeof raw));
      EXPECT_EQ(raw[17], c);
      EXPECT_EQ(raw[18], r == 5 ? 0xE4 : 0x64);
      int16_t frames[2 * 2016];
      ASSERT_EQ(cd_xa_decode(raw, raw[19], hl, hr, frames), 2016);
      decoded.insert(decoded.end(), frames, frames + 2 * 2016);
    }
    EXPECT_GT(snr(d.tones[c], decoded), 30.0) << "channel " << c;
  }

  exchange(0x0D, {0x01, 0x01});       // filter: file 1, channel 1
  exchange(0x0E, {0xC8});             // double speed, XA-ADPCM, filter
  const int a = static_cast<int>(d.lba) + 150;
  exchange(0x02, {cd_to_bcd(a / 4500), cd_to_bcd(a / 75 % 60), cd_to_bcd(a % 75)});
  exchange(0x1B);  // opening an XA stream resets the SPU's CD input and its counts
  std::vector<uint8_t> got;
  for (;;) {
    ASSERT_GE(wait_line(), 0);
    const uint8_t type = flag();
    if (type == 4) break;
    ASSERT_EQ(type, 1);
    wr(3, 0x80);
    for (int i = 0; i < 2048; ++i) got.push_back(rd(2));
    wr(3, 0x00);
    ack();
  }
  ack();
  EXPECT_EQ(spu_cd.push_frames, 6u * 2352u);  // channel 1 only
  exchange(0x09);
  got.resize(d.data.size());
  EXPECT_EQ(crc32_compute(got.data(), got.size()), crc32_compute(d.data.data(), d.data.size()));
}

// A section taken mid-stream carries the decoder's histories: restored in a fresh drive, the rest of
// the stream sends the same sound and the same data.
TEST(CdromXaFile, SnapshotMidStream) {
  const XaDisc& d = xa_disc();
  fresh_machine(d.cue.c_str());
  exchange(0x0D, {0x01, 0x01});
  exchange(0x0E, {0xCA});
  const int a = static_cast<int>(d.lba) + 150;
  exchange(0x02, {cd_to_bcd(a / 4500), cd_to_bcd(a / 75 % 60), cd_to_bcd(a % 75)});
  exchange(0x1B);
  for (int i = 0; i < 9; ++i) {  // into the second round: channel 1 has been decoded once
    ASSERT_GE(wait_line(), 0);
    ack();
  }
  ASSERT_EQ(g_cd.xa_stream_active, 1);
  std::vector<uint8_t> section(cdrom_snapshot_bytes());
  cdrom_snapshot_write(section.data());
  auto rest = [] {
    std::vector<uint32_t> out;
    uint64_t seen = spu_cd.push_frames;
    for (;;) {
      if (wait_line() < 0) return out;
      const uint8_t type = flag();
      out.push_back(type);
      if (spu_cd.push_frames != seen) {
        const std::vector<int16_t> f = last_pushed(2352);
        out.push_back(crc32_compute(f.data(), f.size() * 2));
        seen = spu_cd.push_frames;
      }
      ack();
      if (type == 4) return out;
    }
  };
  const std::vector<uint32_t> original = rest();
  fresh_machine(d.cue.c_str());
  ASSERT_EQ(cdrom_snapshot_read(section.data(), static_cast<uint32_t>(section.size())), 1);
  EXPECT_EQ(rest(), original);
  EXPECT_GT(original.size(), 20u);
}

}  // namespace
