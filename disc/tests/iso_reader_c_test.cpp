// The handle functions against a scripted mod runtime, a disc port the fixture installs.
#include "disc/iso_reader_c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "disc/disc_port.h"
#include "disc/iso_reader.h"
#include "disc/tests/disc_test_util.h"
#include "testing/child_process.h"

using disc_test::TempDir;

namespace {

// What the scripted callbacks answer from. The defaults describe a runtime without mods: no
// extent, no replacement audio and no patched sector in reach.
struct FakeModRuntime {
  uint32_t extent_start = 0, extent_end = 0;
  int cdda_count = 0;                 // data track plus appended tracks; 0 for none
  std::vector<uint32_t> cdda_starts;  // [0] lead-out, [1] 0, [n] start of appended track n
  uint32_t patch_lba = 0xFFFFFFFF;
  int32_t redirect_to = -1;  // cdda reads answer 2 with this LBA when >= 0
  int extent_calls = 0, patch_calls = 0;
};
// Global because the callbacks take no context argument; SetUp resets it for each test.
FakeModRuntime g_mod;

uint32_t scripted_disc_extent_start() { return g_mod.extent_start; }
// Without an extent the image's own count passes through; with one, the disc reaches at least to
// the extent's end.
uint32_t scripted_disc_sector_count(uint32_t base) {
  return g_mod.extent_start ? std::max(base, g_mod.extent_end) : base;
}
// Answers 0 for a sector outside the extent, whose end is exclusive, and 1 once the buffer is
// filled. The fill is 0xE0 for user data and 0xE1 for a raw sector, so a test can tell which kind
// was asked for.
int scripted_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, uint32_t size) {
  g_mod.extent_calls++;
  if (!g_mod.extent_start || lba < g_mod.extent_start || lba >= g_mod.extent_end) return 0;
  std::memset(buffer, 0xE0 + raw, raw ? 2352 : 2048);
  (void)size;
  return 1;
}
void scripted_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t) {
  g_mod.patch_calls++;
  // Offset 24 in a raw sector and offset 0 in user data are the same byte of the disc.
  if (lba == g_mod.patch_lba) buffer[raw ? 24 : 0] = 0xAB;
}
int scripted_cdda_track_count() { return g_mod.cdda_count; }
uint32_t scripted_cdda_track_start(int n) {
  return n >= 0 && static_cast<size_t>(n) < g_mod.cdda_starts.size() ? g_mod.cdda_starts[static_cast<size_t>(n)] : 0;
}
int scripted_read_cdda_sector(uint32_t lba, uint8_t* buffer, uint32_t, int32_t* redirect) {
  if (g_mod.cdda_starts.size() < 2 || lba < g_mod.cdda_starts[2]) return 0;
  // Answer 2 leaves the buffer alone and names another sector to read instead; answer 1 means the
  // buffer holds the audio, here 0xCD throughout.
  if (g_mod.redirect_to >= 0) {
    *redirect = g_mod.redirect_to;
    return 2;
  }
  std::memset(buffer, 0xCD, 2352);
  return 1;
}

// Starts from the idle port so that entries not scripted here keep their idle behaviour. It is
// installed by address and so must live as long as the tests.
const DiscPort kScripted = [] {
  DiscPort t = disc_port_idle();
  t.extent_start = scripted_disc_extent_start;
  t.sector_count = scripted_disc_sector_count;
  t.read_extent = scripted_read_disc_extent;
  t.patch_sector = scripted_patch_disc_sector;
  t.cdda_track_count = scripted_cdda_track_count;
  t.cdda_track_start = scripted_cdda_track_start;
  t.read_cdda_sector = scripted_read_cdda_sector;
  return t;
}();

class IsoHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset before anything is opened, so that settings and call counts from an earlier test do
    // not reach this one.
    g_mod = FakeModRuntime{};
    disc_port_install(&kScripted);
    forms = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(1)), dir, "g");
    handle = iso_open(forms.cue.c_str());
    ASSERT_NE(handle, nullptr);
    // The same sheet is opened a second time directly. This reader does not go through the handle
    // functions and supplies the expected values.
    ASSERT_TRUE(reader.Open(forms.cue));
  }
  // Also runs when SetUp stopped early, with the handle still null, which iso_close accepts.
  void TearDown() override { iso_close(handle); }

  // Declared first and so destroyed last, after the reader that has files open in this folder.
  TempDir dir;
  disc_test::DiscForms forms;
  IsoHandle* handle = nullptr;
  PS1::ISOReader reader;
};

TEST_F(IsoHandleTest, ArgumentsAndNullHandle) {
  EXPECT_EQ(iso_open(dir.file("missing.cue").c_str()), nullptr);
  EXPECT_EQ(iso_open(nullptr), nullptr);
  iso_close(nullptr);
  uint8_t buf[2352];
  int valid = 0;
  // A null handle reports one track, not zero, while the sector count and start are 0.
  EXPECT_EQ(iso_track_count(nullptr), 1);
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
  EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
  // A Q block needs 12 bytes of room and somewhere to store the valid flag; lacking either, the
  // call is refused.
  EXPECT_EQ(iso_read_subq(handle, 0, buf, 11, &valid), 0);
  EXPECT_EQ(iso_read_subq(handle, 0, buf, 12, nullptr), 0);
  EXPECT_EQ(iso_read_sector(handle, 16, buf, 2047), 0);
  EXPECT_EQ(iso_read_raw_sector(handle, 16, buf, 2351), 0);
  EXPECT_EQ(g_mod.extent_calls + g_mod.patch_calls, 0) << "refused before touching the mods or the image";

  const std::string bin = reader.GetBinPath();
  // One byte too small, as the terminating zero needs room too. The call must fail and leave the
  // buffer as it was, not cut the path short.
  std::vector<char> exact(bin.size(), 'x');
  EXPECT_EQ(iso_source_bin_path(handle, exact.data(), static_cast<unsigned>(exact.size())), 0);
  EXPECT_EQ(exact, std::vector<char>(bin.size(), 'x'));
  std::vector<char> room(bin.size() + 1);
  EXPECT_EQ(iso_source_bin_path(handle, room.data(), static_cast<unsigned>(room.size())), 1);
  EXPECT_EQ(std::string(room.data()), bin);
}

TEST_F(IsoHandleTest, WithoutModsTheImageAnswers) {
  EXPECT_EQ(iso_track_count(handle), reader.TrackCount());
  EXPECT_EQ(iso_cdda_track_count(handle), reader.TrackCount());
  EXPECT_EQ(iso_sector_count(handle), reader.GetSectorCount());
  EXPECT_EQ(iso_cdda_sector_count(handle), reader.GetSectorCount());
  EXPECT_EQ(iso_track_is_audio(handle, 2), 1);
  // With no replacement audio, the CD audio view gives the same tracks and sizes as the plain one.
  EXPECT_EQ(iso_cdda_track_start_lba(handle, 2), reader.TrackStartLBA(2));
  uint8_t a[2352], b[2352];
  ASSERT_EQ(iso_read_raw_sector(handle, 16, a, 2352), 1);
  ASSERT_TRUE(reader.ReadRawSector(16, b));
  EXPECT_EQ(std::memcmp(a, b, 2352), 0);
  // The sector count is the first address past the end, so reading there fails.
  EXPECT_EQ(iso_read_sector(handle, reader.GetSectorCount(), a, 2048), 0);
}

TEST_F(IsoHandleTest, AppendedExtentIsAnExtraDataTrack) {
  // Ten sectors past the image's end, so the extent does not directly follow the last track.
  const uint32_t e = reader.GetSectorCount() + 10;
  g_mod.extent_start = e;
  g_mod.extent_end = e + 20;
  g_mod.patch_lba = e + 1;
  // The fixture has a data track and one audio track, which makes the extent track 3.
  EXPECT_EQ(iso_track_count(handle), 3);
  EXPECT_EQ(iso_track_start_lba(handle, 3), e);
  EXPECT_EQ(iso_track_pregap_lba(handle, 3), e);
  EXPECT_EQ(iso_track_is_audio(handle, 3), 0);
  EXPECT_EQ(iso_sector_count(handle), e + 20);

  uint8_t s[2352];
  ASSERT_EQ(iso_read_sector(handle, e, s, 2048), 1);
  EXPECT_EQ(s[0], 0xE0);
  ASSERT_EQ(iso_read_raw_sector(handle, e + 1, s, 2352), 1);
  EXPECT_EQ(s[24], 0xAB) << "patches apply to extent sectors too";
  // Only the patched byte changed; its neighbour still carries the raw fill of the extent.
  EXPECT_EQ(s[25], 0xE1);

  auto q_at = [&](uint32_t lba) {
    std::vector<uint8_t> q(12);
    int valid = 0;
    EXPECT_EQ(iso_read_subq(handle, lba, q.data(), 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    return q;
  };
  const std::vector<uint8_t> q = q_at(e);
  std::vector<uint8_t> want(12);
  // Control 0x41 marks a data track; then track 3, index 1, 0 sectors into the track, and the disc
  // address.
  PS1::iso_build_subq(want.data(), 0x41, 3, 1, 0, e);
  EXPECT_EQ(q, want);
  // Absolute disc time starts 150 sectors, or two seconds, before sector 0.
  const uint32_t abs = e + 150;
  // The same block by hand: minutes, seconds and frames as BCD, at 75 frames a second. An absolute
  // sector of 400 is 0 minutes, 5 seconds and 25 frames, stored as 0x00, 0x05, 0x25. The two
  // checksum bytes at the end are left to the comparison above.
  const uint8_t head[10] = {0x41, 0x03, 0x01, 0, 0, 0, 0, static_cast<uint8_t>((abs / 4500) / 10 * 16 + (abs / 4500) % 10),
                            static_cast<uint8_t>(((abs / 75) % 60) / 10 * 16 + (abs / 75) % 60 % 10),
                            static_cast<uint8_t>((abs % 75) / 10 * 16 + abs % 75 % 10)};
  EXPECT_EQ(std::memcmp(q.data(), head, 10), 0);

  // The same block with the source clock tape switched on.
  const TvChildResult child = tv_run_in_child(TvChildEnv{{{"PSX_CD_SOURCE_CLOCK_TAPE", "tape.bin"}}, {}}, [&] {
    return q_at(e) == want && q_at(5) == [&] {
      std::vector<uint8_t> r(12);
      bool v = false;
      reader.ReadSubChannelQ(5, r.data(), &v);
      return r;
    }() ? 0 : 1;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 0);
}

TEST_F(IsoHandleTest, ReplacementAudioTracks) {
  const uint32_t lead = reader.GetSectorCount();
  g_mod.cdda_count = 3;  // the data track and two appended tracks
  // The first appended track begins right at the image's end, the second 100 sectors later, and
  // the lead-out is at 300.
  g_mod.cdda_starts = {lead + 300, 0, lead, lead + 100};
  g_mod.patch_lba = 16;
  EXPECT_EQ(iso_cdda_track_count(handle), 3);
  // Numbers 0 and 4 lie outside the three tracks and count as not audio, like the data track.
  const int audio[] = {0, 0, 1, 1, 0};
  for (int n = 0; n <= 4; n++) EXPECT_EQ(iso_cdda_track_is_audio(handle, n), audio[n]) << n;
  EXPECT_EQ(iso_cdda_sector_count(handle), lead + 300);
  EXPECT_EQ(iso_cdda_track_start_lba(handle, 3), lead + 100);
  EXPECT_EQ(iso_cdda_track_pregap_lba(handle, 3), lead + 100);

  uint8_t s[2352];
  EXPECT_EQ(iso_read_cdda_sector(handle, 16, s, 2352), 0) << "the data track is not in the audio view";
  ASSERT_EQ(iso_read_cdda_sector(handle, lead + 5, s, 2352), 1);
  EXPECT_EQ(s[0], 0xCD);
  // Sector 16 is also the patched one, so the two reads below differ: the redirected audio read
  // gives the image's bytes, the plain raw read gives the patched ones.
  g_mod.redirect_to = 16;
  ASSERT_EQ(iso_read_cdda_sector(handle, lead + 5, s, 2352), 1);
  uint8_t plain[2352];
  ASSERT_TRUE(reader.ReadRawSector(16, plain));
  EXPECT_EQ(std::memcmp(s, plain, 2352), 0) << "redirected audio is unpatched";
  ASSERT_EQ(iso_read_raw_sector(handle, 16, s, 2352), 1);
  EXPECT_EQ(s[24], 0xAB);

  uint8_t q[12];
  int valid = 0;
  ASSERT_EQ(iso_read_cdda_subq(handle, lead + 101, q, 12, &valid), 1);
  std::vector<uint8_t> want(12);
  // Control 0x01 marks audio, and the sector lies 1 past the start of track 3 at lead + 100.
  PS1::iso_build_subq(want.data(), 0x01, 3, 1, 1, lead + 101);
  EXPECT_EQ(std::vector<uint8_t>(q, q + 12), want);
  ASSERT_EQ(iso_read_cdda_subq(handle, 3, q, 12, &valid), 1);
  // A sector of the data track still gets a Q block in the audio view, though its contents cannot
  // be read there.
  PS1::iso_build_subq(want.data(), 0x41, 1, 1, 3, 3);
  EXPECT_EQ(std::vector<uint8_t>(q, q + 12), want);
}

}  // namespace
