/*
 * Lays a disc image, whether a CHD, a cue sheet with its data files or a single image file, out as
 * one flat run of LBAs and serves sectors, track positions and synthesised Q blocks from it. Open
 * picks one of two back ends: OpenChd fills a CHDState with its own span list, while OpenDataFiles
 * opens one BinSegment per file and BuildLbaMap arranges them as BinSpans. A read finds the span
 * holding the LBA, returns zeros for a gap, and otherwise turns the LBA into a position in the
 * stored data. Both back ends set is_open last, and reads answer false until then.
 */
#include "disc/iso_reader.h"

#include <libchdr/chd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace PS1 {

// One run of consecutive LBAs in a CHD, with a single track mode.
struct CHDSpan {
  uint32_t start_lba = 0;
  uint32_t count = 0;
  // Counted separately from start_lba, because unstored pregaps take LBAs but no frames and stored
  // tracks are padded to a multiple of 4 frames.
  uint64_t chd_frame = 0;
  CHDTrackMode mode = CHD_MODE1;
  // False for a pregap that the CHD does not store; such sectors read as zeros and chd_frame is
  // not used.
  bool has_data = false;
};

// Owns the libchdr handle, so dropping the state on any early return from OpenChd also closes the
// file.
struct CHDState {
  ::chd_file* chd_file = nullptr;
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  // The hunk now held in hunk_buffer, or -1 when the buffer's content must not be used.
  int32_t cached_hunk = -1;
  uint32_t total_frames = 0;
  std::vector<uint8_t> hunk_buffer;
  std::vector<CHDSpan> spans;

  ~CHDState() {
    if (chd_file) chd_close(chd_file);
  }
};

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint32_t kChdFrameBytes = 2448;
constexpr uint32_t kChdTagCht2 = 0x43485432;
constexpr uint32_t kChdTagChtr = 0x43485452;
// Compared with libchdr's answer to tell the end of the track list from a real metadata error.
constexpr int kChdMetadataMissing = 19;
// Bounds on what a CHD header may ask us (and libchdr) to allocate: a CD is about 1 GB of frames.
constexpr uint32_t kChdMaxHunkBytes = 16u << 20;
constexpr uint64_t kChdMaxLogicalBytes = 8ull << 30;
constexpr uint64_t kChdMaxHunks = 4u << 20;
constexpr int kChdMaxMetadataEntries = 1024;

// Positions must match the CHDTrackMode values, since chd_mode_from_text casts the index straight
// to the enum.
const char* const kChdModeNames[8] = {"MODE1",       "MODE1_RAW",   "MODE2",          "MODE2_FORM1",
                                      "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

bool iso_ext_ci(const std::string& path, const char* ext) {
  return TessivaneV4::path_has_extension_ci(fs::path(path), ext);
}

// Reads a big-endian number of up to 8 bytes: 00 00 09 90 gives 2448.
uint64_t be_read(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | p[i];
  return v;
}

// libchdr trusts the sizes in a CHD header and metadata chain; check them against the file first so
// that a damaged or hostile file cannot make it allocate gigabytes or walk a metadata loop forever.
bool chd_header_sane(const std::string& path) {
  std::error_code ec;
  const uint64_t file_size = fs::file_size(path, ec);
  if (ec) return false;
  std::ifstream in(path, std::ios::binary);
  uint8_t h[124] = {0};
  // Files shorter than 124 bytes stop here, so the later file_size - 16 cannot wrap below zero.
  if (!in.read(reinterpret_cast<char*>(h), sizeof(h))) return false;
  if (std::memcmp(h, "MComprHD", 8) != 0) return false;
  const uint32_t length = static_cast<uint32_t>(be_read(h + 8, 4));
  const uint32_t version = static_cast<uint32_t>(be_read(h + 12, 4));
  uint64_t hunk_bytes = 0, map_bytes = 0, meta_offset = 0;
  if (version == 5) {
    if (length != 124) return false;
    const bool compressed = be_read(h + 16, 4) != 0;
    const uint64_t logical = be_read(h + 32, 8);
    const uint64_t map_offset = be_read(h + 40, 8);
    meta_offset = be_read(h + 48, 8);
    hunk_bytes = be_read(h + 56, 4);
    const uint64_t unit_bytes = be_read(h + 60, 4);
    // A zero hunk size must be refused before the division below, and the cap on logical keeps the
    // rounding sum from overflowing.
    if (hunk_bytes == 0 || hunk_bytes > kChdMaxHunkBytes || unit_bytes == 0 || logical > kChdMaxLogicalBytes) return false;
    // Rounds up, so a partly filled last hunk counts: 20000 logical bytes in 19584-byte hunks make
    // 2 hunks.
    const uint64_t hunks = (logical + hunk_bytes - 1) / hunk_bytes;
    if (hunks > kChdMaxHunks) return false;
    // Must come before the subtractions below, which are unsigned and would wrap for an offset
    // past the end.
    if (map_offset > file_size) return false;
    if (compressed) {
      // A compressed map starts with a 16-byte header whose first 4 bytes give the length of the
      // map data.
      uint8_t mh[16];
      in.seekg(static_cast<std::streamoff>(map_offset));
      if (!in.read(reinterpret_cast<char*>(mh), sizeof(mh))) return false;
      map_bytes = be_read(mh, 4);
      if (map_bytes > file_size - map_offset) return false;
    } else {
      // An uncompressed map holds one 4-byte entry per hunk, so its size follows from the hunk
      // count.
      map_bytes = hunks * 4;
      if (map_bytes > file_size - map_offset) return false;
    }
  } else if (version == 3 || version == 4) {
    if (length != (version == 3 ? 120u : 108u)) return false;
    const uint64_t total_hunks = be_read(h + 24, 4);
    meta_offset = be_read(h + 36, 8);
    // The hunk size sits at a different header offset in versions 3 and 4.
    hunk_bytes = be_read(h + (version == 3 ? 76 : 44), 4);
    if (hunk_bytes == 0 || hunk_bytes > kChdMaxHunkBytes) return false;
    // Each map entry takes 16 bytes in these versions, so a hunk count the file has no room for is
    // refused.
    if (total_hunks > kChdMaxHunks || total_hunks * 16 > file_size) return false;
  } else {
    return false;  // versions 1 and 2 predate CD images
  }
  // Follows the linked metadata entries until an offset of 0; a chain that loops back on itself
  // runs into the entry limit.
  for (int n = 0; meta_offset != 0; n++) {
    if (n >= kChdMaxMetadataEntries || meta_offset > file_size - 16) return false;
    uint8_t mh[16];
    in.seekg(static_cast<std::streamoff>(meta_offset));
    if (!in.read(reinterpret_cast<char*>(mh), sizeof(mh))) return false;
    // The low 24 bits hold the payload length and the top byte holds flags, hence the mask. The
    // subtraction cannot wrap, as the offset was checked against file_size - 16.
    if ((be_read(mh + 4, 4) & 0xFFFFFF) > file_size - meta_offset - 16) return false;
    meta_offset = be_read(mh + 8, 8);
  }
  return true;
}

// Matches the whole name, case included; an unknown name leaves *mode unset, so callers must test
// the result.
bool chd_mode_from_text(const char* text, CHDTrackMode* mode) {
  for (uint32_t i = 0; i < 8; i++) {
    if (std::strcmp(text, kChdModeNames[i]) == 0) {
      *mode = static_cast<CHDTrackMode>(i);
      return true;
    }
  }
  return false;
}

// Decides whether a stored file holds 2352-byte sectors; declared is the cue's sector size (0 none,
// -1 conflicting sizes).
bool stored_file_is_raw(std::ifstream& stream, int64_t size, int declared, bool* raw) {
  // False means the layout is not supported, not that the sectors are 2048 bytes; the file is then
  // refused.
  if (declared == 2336 || declared == -1) return false;
  if (declared == 2352) {
    *raw = true;
    return true;
  }
  if (declared != 0) {
    *raw = false;
    return true;
  }
  // With no declared size the file's own first bytes decide. A file under 12 bytes falls back to
  // whether its length divides by 2352.
  uint8_t head[12];
  stream.clear();
  stream.seekg(0);
  stream.read(reinterpret_cast<char*>(head), sizeof(head));
  const bool got = stream.gcount() == static_cast<std::streamsize>(sizeof(head));
  // A short read sets the fail and end bits, which would make later seeks on this stream fail.
  stream.clear();
  *raw = got ? std::memcmp(head, kSync, sizeof(kSync)) == 0 : size % kSectorRawBytes == 0;
  return true;
}

// Tracks of other files and tracks without a size are ignored. Sizes 2352 and 2048 in one file
// give -1, and -1 then sticks because it equals no sector size.
int declared_sector_size(const std::vector<TessivaneV4::CueTrackRef>& cue, size_t file_index) {
  int declared = 0;
  for (const TessivaneV4::CueTrackRef& t : cue) {
    if (t.file_index != file_index || t.sector_size == 0) continue;
    if (declared == 0)
      declared = static_cast<int>(t.sector_size);
    else if (declared != static_cast<int>(t.sector_size))
      declared = -1;
  }
  return declared;
}

// Data files must be regular files: a device or a FIFO would hang or stream forever.
bool open_regular_file(const std::string& path, std::ifstream& stream, int64_t* size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return false;
  stream.open(path, std::ios::binary);
  if (!stream) return false;
  // Leaves the position at the end of the file, so users of the stream must seek before reading.
  stream.seekg(0, std::ios::end);
  *size = static_cast<int64_t>(stream.tellg());
  stream.clear();
  // Refuses empty files and also the -1 that tellg gives on failure.
  return *size > 0;
}

// Two decimal digits, one per nibble: 59 becomes 0x59. Only values from 0 to 99 give valid BCD.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

// Splits a frame count at 75 frames a second and 4500 a minute: 166 frames become 00:02:16.
void put_msf(uint8_t* out, uint32_t frames) {
  out[0] = bcd(frames / 4500);
  out[1] = bcd((frames / 75) % 60);
  out[2] = bcd(frames % 75);
}

// Shared by ReadSector and ReadRawSector. Fills 2352 bytes of out and, when mode is not null,
// reports the span's track mode.
bool read_chd_raw(CHDState& chd, uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
  const CHDSpan* span = nullptr;
  for (const CHDSpan& s : chd.spans) {
    // Subtracting instead of adding start and count avoids 32-bit overflow near the top of the LBA
    // range.
    if (lba >= s.start_lba && lba - s.start_lba < s.count) {
      span = &s;
      break;
    }
  }
  if (!span) return false;
  if (mode) *mode = span->mode;
  if (!span->has_data) {
    std::memset(out, 0, kSectorRawBytes);
    return true;
  }
  // With 8 frames per hunk, frame 21 is frame 5 of hunk 2.
  const uint64_t frame = span->chd_frame + (lba - span->start_lba);
  const uint64_t hunk = frame / chd.frames_per_hunk;
  const uint64_t in_hunk = frame % chd.frames_per_hunk;
  // cached_hunk is a signed 32-bit number that uses -1 as its marker, so larger hunk numbers
  // cannot be stored.
  if (hunk > 0x7FFFFFFF) return false;
  if (chd.hunk_buffer.size() < in_hunk * kChdFrameBytes + kSectorRawBytes) return false;
  if (chd.cached_hunk != static_cast<int32_t>(hunk)) {
    if (chd_read(chd.chd_file, static_cast<uint32_t>(hunk), chd.hunk_buffer.data()) != CHDERR_NONE) {
      // A failed read may have overwritten part of the buffer, so the previously cached hunk must
      // not be served again.
      chd.cached_hunk = -1;
      return false;
    }
    chd.cached_hunk = static_cast<int32_t>(hunk);
  }
  // Frames lie 2448 bytes apart but only the first 2352 bytes of each are the sector handed out.
  std::memcpy(out, chd.hunk_buffer.data() + in_hunk * kChdFrameBytes, kSectorRawBytes);
  // CD audio sits big-endian in a CHD; callers get the little-endian samples a BIN holds.
  if (span->mode == CHD_AUDIO)
    for (uint32_t i = 0; i < kSectorRawBytes; i += 2) std::swap(out[i], out[i + 1]);
  return true;
}

}  // namespace

// The one place that formats Q blocks; the C interface calls it too, for tracks the image does not
// contain.
void iso_build_subq(uint8_t* q, uint8_t control, int track, int index, uint32_t relative, uint32_t lba) {
  // Byte 6 is never written below, so this is what makes it zero.
  std::memset(q, 0, 12);
  q[0] = control;
  q[1] = bcd(static_cast<uint32_t>(track) % 100);
  q[2] = bcd(static_cast<uint32_t>(index) % 100);
  put_msf(q + 3, relative);
  // Absolute time runs 150 frames ahead of the LBA, so LBA 0 is stored as 00:02:00.
  put_msf(q + 7, lba + 150);
  uint16_t crc = 0;
  // The CRC covers the first 10 bytes, so it must be computed after the times are in place.
  for (int i = 0; i < 10; i++) {
    crc ^= static_cast<uint16_t>(q[i] << 8);
    for (int b = 0; b < 8; b++) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  crc = static_cast<uint16_t>(~crc);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

// Constructor and destructor are defined here because the unique_ptr to CHDState needs the
// complete type, which the header only declares.
ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

// Puts the reader back to its initial state and may be called repeatedly. Open uses it before each
// attempt, and the cue and image path uses it to clean up after a failure.
void ISOReader::Close() {
  chd.reset();
  for (BinSegment& s : segments) s.stream.close();
  segments.clear();
  spans.clear();
  tracks.clear();
  bin_path.clear();
  volume_id.clear();
  total_sectors = 0;
  root_lba = 0;
  root_size = 0;
  is_open = false;
}

// The old image is closed first, so a failed Open leaves the reader closed rather than on the
// previous disc.
bool ISOReader::Open(const std::string& path) {
  Close();
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return false;

  if (iso_ext_ci(path, ".chd")) {
    if (!OpenChd(path)) return false;
  } else {
    std::vector<std::string> files;
    std::vector<TessivaneV4::CueTrackRef> cue_tracks;
    if (iso_ext_ci(path, ".cue")) {
      const TessivaneV4::CueSheet sheet = TessivaneV4::parse_cue_sheet(path);
      for (const std::string& problem : sheet.problems)
        std::fprintf(stderr, "cue sheet %s: %s\n", path.c_str(), problem.c_str());
      // The data files are opened only if the sheet parsed, names at least one file and has no
      // non-binary one.
      if (!sheet.ok || sheet.files.empty() || sheet.has_non_binary_file()) return false;
      for (const TessivaneV4::CueFileRef& f : sheet.files) files.push_back(f.path.string());
      cue_tracks = sheet.tracks;
    } else {
      // A plain image has no cue tracks, so its sector size is detected from the file and
      // BuildLbaMap gives it a single data track.
      files.push_back(path);
    }
    if (!OpenDataFiles(files, cue_tracks)) return false;
    BuildLbaMap(cue_tracks);
    // BuildLbaMap returns nothing; a map too long for 32-bit LBAs shows only as a reader that is
    // closed again.
    if (!is_open) return false;
  }
  // A disc without a readable volume descriptor still opens for sector access, just with empty
  // volume fields.
  if (!ParseVolumeDescriptor()) {
    volume_id.clear();
    root_lba = 0;
    root_size = 0;
  }
  return true;
}

// Builds state and track list in locals and moves them into the reader at the end, so a refusal
// halfway leaves the members untouched.
bool ISOReader::OpenChd(const std::string& path) {
  // Must run before chd_open, which acts on the sizes in the header.
  if (!chd_header_sane(path)) return false;
  auto state = std::make_unique<CHDState>();
  if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &state->chd_file) != CHDERR_NONE) {
    state->chd_file = nullptr;
    return false;
  }
  const chd_header* header = chd_get_header(state->chd_file);
  // Hunks must hold whole frames, or the frame-to-hunk division in read_chd_raw would not hold:
  // 19584 bytes are exactly 8 frames.
  if (!header || header->hunkbytes == 0 || header->hunkbytes % kChdFrameBytes != 0) return false;
  state->hunk_bytes = header->hunkbytes;
  state->frames_per_hunk = header->hunkbytes / kChdFrameBytes;
  state->hunk_buffer.assign(state->hunk_bytes, 0);
  state->cached_hunk = -1;

  // running counts disc LBAs, frame counts stored CHD frames; they drift apart with pregaps and
  // padding.
  uint64_t running = 0, frame = 0;
  std::vector<CDTrack> chd_tracks;
  for (uint32_t i = 0; i < 99; i++) {
    // Zeroed and passed as 255 bytes, so the text stays terminated for sscanf.
    char text[256] = {0};
    int number = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {0}, subtype[64] = {0}, pgtype[64] = {0}, pgsub[64] = {0};
    bool cht2 = true;
    chd_error err = chd_get_metadata(state->chd_file, kChdTagCht2, i, text, 255, nullptr, nullptr, nullptr);
    if (err == CHDERR_NONE) {
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                      &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
        return false;
    } else {
      // Falls back to the other tag for the same index; its text has no pregap fields, so those
      // variables play no part below.
      cht2 = false;
      std::memset(text, 0, sizeof(text));
      err = chd_get_metadata(state->chd_file, kChdTagChtr, i, text, 255, nullptr, nullptr, nullptr);
      // Neither tag exists for this index, so the previous track was the last one.
      if (static_cast<int>(err) == kChdMetadataMissing) break;
      if (err != CHDERR_NONE) return false;
      if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype, &frames) != 4)
        return false;
    }
    CHDTrackMode mode;
    // Tracks must be numbered 1, 2, 3 without holes and hold at least one frame.
    if (number != static_cast<int>(i) + 1 || frames < 1 || !chd_mode_from_text(type, &mode)) return false;

    uint64_t base = running, inside = 0;
    if (cht2 && pregap > 0) {
      // A pregap type starting with V means the pregap is part of the stored frames. With running
      // 5000, pregap 150 and 1000 frames, index 1 is LBA 5150 either way, but the track ends
      // before LBA 6000 when stored and before 6150 when not.
      if (pgtype[0] != 'V' && pgtype[0] != 'v') {
        state->spans.push_back({static_cast<uint32_t>(running), static_cast<uint32_t>(pregap), 0, mode, false});
        base = running + static_cast<uint64_t>(pregap);
      } else {
        inside = std::min<uint64_t>(static_cast<uint64_t>(pregap), static_cast<uint64_t>(frames));
      }
    }
    // Refuses a disc whose end no longer fits a 32-bit LBA; the sums are 64-bit so that this can
    // be seen.
    if (base + static_cast<uint64_t>(frames) > 0xFFFFFFFFull) return false;
    state->spans.push_back({static_cast<uint32_t>(base), static_cast<uint32_t>(frames), frame, mode, true});
    chd_tracks.push_back({number, mode == CHD_AUDIO, static_cast<uint32_t>(base + inside), static_cast<uint32_t>(running)});
    running = base + static_cast<uint64_t>(frames);
    frame += (static_cast<uint64_t>(frames) + 3) & ~3ull;  // each track starts on a frame divisible by 4
  }
  if (chd_tracks.empty()) return false;
  state->total_frames = static_cast<uint32_t>(running);
  tracks = std::move(chd_tracks);
  bin_path = path;
  chd = std::move(state);
  is_open = true;
  return true;
}

// Opens files in sheet order, because a track's file_index is used directly as an index into
// segments. One bad file closes those already opened.
bool ISOReader::OpenDataFiles(const std::vector<std::string>& files, const std::vector<TessivaneV4::CueTrackRef>& cue) {
  for (size_t i = 0; i < files.size(); i++) {
    BinSegment seg;
    seg.path = files[i];
    int64_t size = 0;
    bool raw = false;
    if (!open_regular_file(files[i], seg.stream, &size) ||
        !stored_file_is_raw(seg.stream, size, declared_sector_size(cue, i), &raw)) {
      Close();
      return false;
    }
    const uint64_t count = static_cast<uint64_t>(size) / (raw ? kSectorRawBytes : kSectorUserBytes);
    if (count > 0xFFFFFFFFull) {
      Close();
      return false;
    }
    seg.sector_count = static_cast<uint32_t>(count);
    seg.raw = raw;
    segments.push_back(std::move(seg));
  }
  return true;
}

// Walks each file's tracks in order and appends spans, with t as the next free LBA and o as the
// first file sector not yet mapped. A 5000-sector file with track 2 at index 0 = 1000 and index 1
// = 1150 gives spans of 1000 and 4000 sectors, and track 2 gets pregap LBA 1000 and start LBA
// 1150.
void ISOReader::BuildLbaMap(const std::vector<TessivaneV4::CueTrackRef>& cue) {
  uint64_t t = 0;
  auto add_span = [&](uint64_t count, int32_t segment, uint32_t file_sector) {
    spans.push_back({static_cast<uint32_t>(t), static_cast<uint32_t>(count), segment, file_sector});
    t += count;
  };
  for (size_t s = 0; s < segments.size(); s++) {
    BinSegment& seg = segments[s];
    seg.start_lba = static_cast<uint32_t>(t);
    const uint32_t n_sectors = seg.sector_count;
    uint32_t o = 0;
    for (size_t k = 0; k < cue.size(); k++) {
      const TessivaneV4::CueTrackRef& track = cue[k];
      if (track.file_index != s) continue;
      const uint32_t first = track.has_index0 ? track.index0 : track.index1;
      // Keeps the position from moving backwards or past the end of the file when the sheet's
      // indexes are out of order or too large.
      const uint32_t p = first >= o ? std::min(first, n_sectors) : std::min(o, n_sectors);
      if (p > o) add_span(p - o, static_cast<int32_t>(s), o);
      const uint64_t pregap_lba = t;
      // This gap is not in the file, so it shifts what follows: a 150-frame pregap before file
      // sector 1000 puts that sector at LBA 1150.
      if (track.pregap > 0) add_span(track.pregap, -1, 0);
      const uint64_t start = track.index1 > p ? t + (track.index1 - p) : t;
      tracks.push_back({track.number, track.audio, static_cast<uint32_t>(start), static_cast<uint32_t>(pregap_lba)});
      // The track's own sectors must be mapped before its postgap, so the next track in the same
      // file is looked up to see where they end.
      if (track.postgap > 0) {
        uint32_t n = n_sectors;
        for (size_t j = k + 1; j < cue.size(); j++) {
          if (cue[j].file_index != s) continue;
          const uint32_t next_first = cue[j].has_index0 ? cue[j].index0 : cue[j].index1;
          n = std::clamp(next_first, p, n_sectors);
          break;
        }
        if (n > p) add_span(n - p, static_cast<int32_t>(s), p);
        add_span(track.postgap, -1, 0);
        o = n;
      } else {
        // Sectors from p on stay pending; the next track or the end of the file maps them.
        o = p;
      }
    }
    if (n_sectors > o) add_span(n_sectors - o, static_cast<int32_t>(s), o);
  }
  // LBAs are 32-bit: a sheet whose gaps push the map past that is not a disc.
  if (t > 0xFFFFFFFFull) {
    Close();
    return;
  }
  total_sectors = static_cast<uint32_t>(t);
  // Without cue tracks the whole image counts as data track 1 from LBA 0.
  if (tracks.empty()) tracks.push_back({1, false, 0, 0});
  bin_path = segments.empty() ? std::string() : segments[0].path;
  is_open = true;
}

uint32_t ISOReader::GetSectorCount() const {
  if (!is_open) return 0;
  return chd ? chd->total_frames : total_sectors;
}

// An unknown number gives 0, which is also a valid start, so callers must check the number against
// TrackCount.
uint32_t ISOReader::TrackStartLBA(int number) const {
  for (const CDTrack& t : tracks)
    if (t.number == number) return t.start_lba;
  return 0;
}

uint32_t ISOReader::TrackPregapLBA(int number) const {
  for (const CDTrack& t : tracks)
    if (t.number == number) return t.pregap_lba;
  return 0;
}

bool ISOReader::TrackIsAudio(int number) const {
  for (const CDTrack& t : tracks)
    if (t.number == number) return t.audio;
  return false;
}

// A CHD keeps its spans in CHDState, so this returns null for one. The pointer is valid until the
// next Open or Close.
const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
  for (const BinSpan& s : spans)
    if (lba >= s.start_lba && lba - s.start_lba < s.count) return &s;
  return nullptr;
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
  if (!is_open || !buffer) return false;
  if (chd) return read_chd_raw(*chd, lba, buffer, nullptr);
  const BinSpan* span = SpanForLBA(lba);
  if (!span) return false;
  if (span->segment < 0) {
    std::memset(buffer, 0, kSectorRawBytes);
    return true;
  }
  BinSegment& seg = segments[static_cast<size_t>(span->segment)];
  // A 2048-byte file has no sync, header or error-correction bytes to return, so the raw read is
  // refused.
  if (!seg.raw) return false;
  // 64-bit, because the byte offset of a sector can exceed 4 GB.
  const uint64_t rel = static_cast<uint64_t>(lba - span->start_lba) + span->file_sector;
  // Clears what an earlier short read left behind; otherwise one failure would make the following
  // seeks fail too.
  seg.stream.clear();
  bool ok = false;
  if (seg.stream.seekg(static_cast<std::streamoff>(rel * kSectorRawBytes))) {
    seg.stream.read(reinterpret_cast<char*>(buffer), kSectorRawBytes);
    // A sector cut short by the end of the file counts as a failure, though buffer may already be
    // partly overwritten.
    ok = seg.stream.gcount() == static_cast<std::streamsize>(kSectorRawBytes);
  }
  seg.stream.clear();
  return ok;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
  if (!is_open || !buffer) return false;
  if (chd) {
    uint8_t raw[kSectorRawBytes];
    CHDTrackMode mode = CHD_MODE1;
    // Goes through a local raw sector because read_chd_raw writes 2352 bytes and the caller's
    // buffer need only hold 2048.
    if (!read_chd_raw(*chd, lba, raw, &mode)) return false;
    const size_t offset = (mode == CHD_MODE1 || mode == CHD_MODE1_RAW) ? 16 : 24;
    std::memcpy(buffer, raw + offset, kSectorUserBytes);
    return true;
  }
  const BinSpan* span = SpanForLBA(lba);
  if (!span) return false;
  if (span->segment < 0) {
    std::memset(buffer, 0, kSectorUserBytes);
    return true;
  }
  BinSegment& seg = segments[static_cast<size_t>(span->segment)];
  const uint64_t rel = static_cast<uint64_t>(lba - span->start_lba) + span->file_sector;
  const uint64_t offset = seg.raw ? rel * kSectorRawBytes + 24 : rel * kSectorUserBytes;
  seg.stream.clear();
  bool ok = false;
  if (seg.stream.seekg(static_cast<std::streamoff>(offset))) {
    seg.stream.read(reinterpret_cast<char*>(buffer), kSectorUserBytes);
    ok = seg.stream.gcount() == static_cast<std::streamsize>(kSectorUserBytes);
  }
  seg.stream.clear();
  return ok;
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* valid) {
  if (!q || !valid || !is_open) return false;
  int number = 1;
  // Relies on tracks being in ascending order and picks the last one whose pregap has begun, so a
  // pregap belongs to the track after it.
  for (const CDTrack& t : tracks) {
    if (t.pregap_lba > lba) break;
    number = t.number;
  }
  const CDTrack* track = nullptr;
  for (const CDTrack& t : tracks) {
    if (t.number == number) {
      track = &t;
      break;
    }
  }
  uint32_t index = 1, relative = lba;
  if (track) {
    if (lba >= track->start_lba) {
      relative = lba - track->start_lba;
    } else {
      // Inside a pregap the relative time counts down: with index 1 at LBA 1150, LBA 1000 gives
      // 150 and LBA 1149 gives 1.
      index = 0;
      relative = track->start_lba - lba;
    }
  }
  iso_build_subq(q, (track && track->audio) ? 0x01 : 0x41, number, static_cast<int>(index), relative, lba);
  *valid = true;
  return true;
}

bool ISOReader::ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* valid) { return ReadSubChannelQ(lba, q, valid); }

// Needs no open reader. False means the answer could not be determined, and *raw is then not to be
// used.
bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw) {
  if (!raw) return false;
  std::string file = path;
  int declared = 0;
  if (iso_ext_ci(path, ".cue")) {
    const TessivaneV4::CueSheet sheet = TessivaneV4::parse_cue_sheet(path);
    if (!sheet.ok || sheet.files.empty()) return false;
    file = sheet.files[0].path.string();
    declared = declared_sector_size(sheet.tracks, 0);
  }
  std::ifstream stream;
  int64_t size = 0;
  if (!open_regular_file(file, stream, &size)) return false;
  return stored_file_is_raw(stream, size, declared, raw);
}

}  // namespace PS1
