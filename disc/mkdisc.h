// Fixture discs of the project's own: an ISO 9660 file system in Mode 2 Form 1 sectors (sync,
// header, subheader, EDC/ECC) with optional CD-DA tracks, written as cue/BIN, one BIN, ISO or CHD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkdisc {

struct DiscFile {
  std::string path;  // "NAME.EXT" in the root or "DIR/NAME.EXT" one folder down
  std::vector<uint8_t> data;
};

// A real-time XA file in the root, in rounds of eight sectors: Form 1 sectors of `data`, then one Form 2
// audio sector of every channel (37,800 Hz stereo ADPCM, file 1, channel n; end of file on each
// channel's last sector). At double speed every channel plays at its own pace. At most 7 channels.
struct XaStream {
  std::string path;
  std::vector<std::vector<int16_t>> channels;  // interleaved left, right PCM at 37,800 Hz
  std::vector<uint8_t> data;
};

struct DiscLayout {
  std::string volume_id = "TESSIVANE";
  std::vector<DiscFile> files;
  std::vector<XaStream> xa_streams;
  std::vector<std::vector<uint8_t>> audio_tracks;  // 16-bit little-endian stereo PCM each
  uint32_t min_data_sectors = 0;                   // pads the data track with empty sectors
};

struct Track {
  int number = 1;
  bool audio = false;
  uint32_t pregap = 0;      // sectors of silence stored at the start of `raw` (INDEX 00 .. INDEX 01)
  std::vector<uint8_t> raw;  // whole 2352-byte sectors
  uint32_t sectors() const { return static_cast<uint32_t>(raw.size() / 2352); }
};

struct Image {
  std::vector<Track> tracks;  // track 1 is the data track
};

// Builds the image; false with a reason for a file system it cannot lay out.
bool mkdisc_build(const DiscLayout& layout, Image& out, std::string& error);

// One Mode 2 Form 1 sector at `lba` around 2048 bytes of user data.
void mkdisc_encode_mode2_form1(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t* sector);

// XA-ADPCM: 2016 stereo frames into the 18 sound groups (2304 bytes) of one sector, 4-bit samples with
// the filter and shift of least error per sound unit; hist carries [channel][previous, one before].
constexpr uint32_t kXaFramesPerSector = 2016;
void mkdisc_xa_encode(const int16_t* frames, int32_t hist[2][2], uint8_t* groups);
// One Mode 2 Form 2 sector at `lba` around 2324 bytes.
void mkdisc_encode_mode2_form2(uint32_t lba, const uint8_t* data, const uint8_t subheader[4], uint8_t* sector);

// Writers. Each publishes its files atomically and returns false with a reason on failure.
// Cue/BIN: "<stem>.cue" and one "<stem> (Track N).bin" per track in `folder`.
bool mkdisc_write_cue(const Image& image, const std::string& folder, const std::string& stem, std::string& error);
bool mkdisc_write_bin(const Image& image, const std::string& path, std::string& error);  // every track, back to back
bool mkdisc_write_iso(const Image& image, const std::string& path, std::string& error);  // data track user data
// CHD v5 with CHT2 track metadata; hunks of 8 frames, stored raw or zlib-compressed.
bool mkdisc_write_chd(const Image& image, const std::string& path, bool compress, std::string& error);

}  // namespace mkdisc
