/*
 * Exposes ISOReader through opaque handles and plain functions that answer 0 or null on failure,
 * and merges in what the disc port adds. Sector reads try the port's extent, then the image, then
 * apply patches, while track queries present the extent as one more data track after the image's
 * own. The iso_cdda functions follow the port's separate track plan while it has tracks and
 * otherwise fall back to the ordinary view. The port is asked again on each call and its state is
 * not kept in the handle, so answers can change while an image stays open.
 */
#include "disc/iso_reader_c.h"

#include <cstring>
#include <new>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "disc/disc_port.h"
#include "disc/iso_reader.h"

namespace {

constexpr int kSpanDiscRead = 16;

// The handle is the reader's own address under another type, so a null handle comes back as a null
// reader.
PS1::ISOReader* iso_reader_of(IsoHandle* handle) { return reinterpret_cast<PS1::ISOReader*>(handle); }

// An extent start of 0 means there is no extent. *extent_start is written in either case, but is
// meaningful only when the result is true.
bool iso_in_extent(uint32_t lba, uint32_t* extent_start) {
  const uint32_t e = disc_port().extent_start();
  *extent_start = e;
  return e != 0 && lba >= e && lba < disc_port().sector_count(e);
}

// Sector read with the mod runtime around it (through the disc port): its extents first, then the image, then its patches.
int iso_read_with_mods(PS1::ISOReader* reader, uint32_t lba, uint8_t* buffer, int size, int raw) {
  const uint64_t start = host_span_begin();
  // Only an answer of 1 means the port supplied the sector; any other value sends the read to the
  // image.
  bool ok = disc_port().read_extent(lba, raw, buffer, static_cast<uint32_t>(size)) == 1;
  if (!ok) ok = raw ? reader->ReadRawSector(lba, buffer) : reader->ReadSector(lba, buffer);
  // The span is closed before the result is tested, so failed reads are measured too and patching
  // is not.
  host_span_end(kSpanDiscRead, start, static_cast<int>(lba));
  if (!ok) return 0;
  // Extent sectors are patched as well. The length passed is the sector size, not the caller's
  // possibly larger buffer size.
  disc_port().patch_sector(lba, raw, buffer, raw ? PS1::kSectorRawBytes : PS1::kSectorUserBytes);
  return 1;
}

// Reports the extent as the data track after the last one, always at index 1. With 2 image tracks
// and an extent at 300000, LBA 300010 is track 3 at 00:00:10.
void iso_extent_subq(PS1::ISOReader* reader, uint32_t lba, uint32_t extent_start, uint8_t* q) {
  PS1::iso_build_subq(q, 0x41, reader->TrackCount() + 1, 1, lba - extent_start, lba);
}

}  // namespace

// The caller owns the handle and must give it to iso_close; a null path, failed allocation or
// refused image gives null.
IsoHandle* iso_open(const char* path) {
  if (!path) return nullptr;
  auto* reader = new (std::nothrow) PS1::ISOReader();
  if (!reader) return nullptr;
  if (!reader->Open(path)) {
    delete reader;
    return nullptr;
  }
  return reinterpret_cast<IsoHandle*>(reader);
}

// Null is accepted; the handle must not be used afterwards.
void iso_close(IsoHandle* handle) {
  PS1::ISOReader* reader = iso_reader_of(handle);
  if (!reader) return;
  reader->Close();
  delete reader;
}

int iso_source_bin_path(IsoHandle* handle, char* buffer, unsigned size) {
  if (!handle || !buffer || size == 0) return 0;
  const std::string path = iso_reader_of(handle)->GetBinPath();
  // Refuses rather than truncates: a 10-character path needs a size of at least 11 for its
  // terminator.
  if (path.empty() || path.size() + 1 > size) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 1;
}

int iso_read_sector(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size) {
  // The reader writes a full 2048 bytes without knowing the buffer size, so this check is what
  // prevents an overrun. Negative sizes fail it too.
  if (!handle || !buffer || size < static_cast<int>(PS1::kSectorUserBytes)) return 0;
  return iso_read_with_mods(iso_reader_of(handle), lba, buffer, size, 0);
}

int iso_read_raw_sector(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size) {
  if (!handle || !buffer || size < static_cast<int>(PS1::kSectorRawBytes)) return 0;
  return iso_read_with_mods(iso_reader_of(handle), lba, buffer, size, 1);
}

// Extent sectors get a block built here, as the image's track list does not cover them.
int iso_read_subq(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size, int* valid) {
  if (!handle || !buffer || !valid || size < 12) return 0;
  PS1::ISOReader* reader = iso_reader_of(handle);
  uint32_t extent_start = 0;
  const bool in_extent = iso_in_extent(lba, &extent_start);
  const char* tape = psx_env_get("PSX_CD_SOURCE_CLOCK_TAPE");
  if (tape && tape[0]) {
    bool reader_valid = false;
    // When the variable is set, the reader must answer first, even for an extent LBA whose block
    // is then replaced.
    if (!reader->ReadSourceSubChannelQ(lba, buffer, &reader_valid)) return 0;
    if (in_extent) iso_extent_subq(reader, lba, extent_start, buffer);
    *valid = 1;
    return 1;
  }
  if (in_extent) {
    iso_extent_subq(reader, lba, extent_start, buffer);
    *valid = 1;
    return 1;
  }
  bool reader_valid = false;
  if (!reader->ReadSubChannelQ(lba, buffer, &reader_valid)) return 0;
  *valid = reader_valid ? 1 : 0;
  return 1;
}

uint32_t iso_sector_count(IsoHandle* handle) {
  if (!handle) return 0;
  return disc_port().sector_count(iso_reader_of(handle)->GetSectorCount());
}

// A null handle counts as one track here, unlike the other queries, which answer 0.
int iso_track_count(IsoHandle* handle) {
  if (!handle) return 1;
  const int count = iso_reader_of(handle)->TrackCount();
  return disc_port().extent_start() != 0 ? count + 1 : count;
}

uint32_t iso_track_start_lba(IsoHandle* handle, int track) {
  if (!handle) return 0;
  PS1::ISOReader* reader = iso_reader_of(handle);
  const uint32_t e = disc_port().extent_start();
  // The extent is numbered one past the image's tracks, so it is track 3 on a 2-track image. The
  // reader does not know that number and would answer 0.
  if (e != 0 && track == reader->TrackCount() + 1) return e;
  return reader->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(IsoHandle* handle, int track) {
  if (!handle) return 0;
  PS1::ISOReader* reader = iso_reader_of(handle);
  const uint32_t e = disc_port().extent_start();
  // The extent track has no pregap, so this is the same LBA as its start.
  if (e != 0 && track == reader->TrackCount() + 1) return e;
  return reader->TrackPregapLBA(track);
}

int iso_track_is_audio(IsoHandle* handle, int track) {
  if (!handle) return 0;
  // The extent's number is unknown to the reader and so comes out as data, matching the control
  // byte in iso_extent_subq.
  return iso_reader_of(handle)->TrackIsAudio(track) ? 1 : 0;
}

// A nonzero count from the port means its plan is in force; the functions below use the same test
// to choose between plan and image.
int iso_cdda_track_count(IsoHandle* handle) {
  const int c = disc_port().cdda_track_count();
  return c != 0 ? c : iso_track_count(handle);
}

uint32_t iso_cdda_track_start_lba(IsoHandle* handle, int track) {
  if (disc_port().cdda_track_count() != 0) return disc_port().cdda_track_start(track);
  return iso_track_start_lba(handle, track);
}

uint32_t iso_cdda_track_pregap_lba(IsoHandle* handle, int track) {
  // Planned tracks carry no separate pregap, so the start is returned.
  if (disc_port().cdda_track_count() != 0) return disc_port().cdda_track_start(track);
  return iso_track_pregap_lba(handle, track);
}

int iso_cdda_track_is_audio(IsoHandle* handle, int track) {
  const int c = disc_port().cdda_track_count();
  // Track 1 of a plan is data and the rest are audio: with 3 tracks, 2 and 3 answer 1, while 1 and
  // 4 answer 0.
  if (c != 0) return (track > 1 && track <= c) ? 1 : 0;
  return iso_track_is_audio(handle, track);
}

uint32_t iso_cdda_sector_count(IsoHandle* handle) {
  // Asking the port for track 0 yields the plan's total length here, not a track start.
  if (disc_port().cdda_track_count() != 0) return disc_port().cdda_track_start(0);
  return iso_sector_count(handle);
}

int iso_read_cdda_sector(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size) {
  if (!handle || !buffer || size < static_cast<int>(PS1::kSectorRawBytes)) return 0;
  if (disc_port().cdda_track_count() == 0) return iso_read_with_mods(iso_reader_of(handle), lba, buffer, size, 1);
  int32_t redirect = 0;
  // An answer of 1 means buffer is filled, 2 means the audio is in the image at LBA redirect, and
  // anything else is a failure.
  const int answer = disc_port().read_cdda_sector(lba, buffer, static_cast<uint32_t>(size), &redirect);
  if (answer == 1) return 1;
  // Audio the plan takes from the disc itself is read as stored: no span, no patches.
  if (answer == 2) return iso_reader_of(handle)->ReadRawSector(static_cast<uint32_t>(redirect), buffer) ? 1 : 0;
  return 0;
}

int iso_read_cdda_subq(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size, int* valid) {
  if (!handle || !buffer || !valid || size < 12) return 0;
  PS1::ISOReader* reader = iso_reader_of(handle);
  bool reader_valid = false;
  // Must succeed before anything else; its block stands when neither the plan nor the extent
  // replaces it.
  if (!reader->ReadSourceSubChannelQ(lba, buffer, &reader_valid)) return 0;
  const int c = disc_port().cdda_track_count();
  uint32_t extent_start = 0;
  if (c != 0) {
    int g = 1;
    // Finds the last planned track starting at or before lba, which needs ascending starts. With
    // starts 0, 1000 and 2000, LBA 1500 is track 2 at relative frame 500.
    for (int n = 1; n <= c; n++) {
      if (disc_port().cdda_track_start(n) > lba) break;
      g = n;
    }
    const bool audio = g > 1 && g <= c;
    const uint32_t start = disc_port().cdda_track_start(g);
    // An LBA ahead of the first planned start keeps track 1, with index 0 and a time that counts
    // down.
    const bool after = lba >= start;
    PS1::iso_build_subq(buffer, audio ? 0x01 : 0x41, g, after ? 1 : 0, after ? lba - start : start - lba, lba);
  } else if (iso_in_extent(lba, &extent_start)) {
    iso_extent_subq(reader, lba, extent_start, buffer);
  }
  *valid = 1;
  return 1;
}
