// The flat handle interface over PS1::ISOReader: how the CD-ROM drive holds and reads its disc.
//
// Besides the image these functions serve the mod runtime's changes to the disc (appended data
// extents, sector patches, replacement CD-audio tracks), asked afresh at every call, and record a
// profiler span per sector read. Nothing here prints; invalid arguments answer 0 (1 for the track
// counts of a null handle).
//
// Two track views: the data view (iso_track_*, iso_sector_count, iso_read_sector,
// iso_read_raw_sector, iso_read_subq) adds one data track for the appended extents; the CD-audio
// view (iso_cdda_*) is the data view unless replacement audio tracks exist, then it is track 1 (data)
// followed by those tracks.
#pragma once

#include <cstdint>

typedef struct IsoHandle IsoHandle;  // a PS1::ISOReader, opaque to callers

IsoHandle* iso_open(const char* path);
void iso_close(IsoHandle* handle);
int iso_source_bin_path(IsoHandle* handle, char* buffer, unsigned size);

int iso_read_sector(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size);
int iso_read_raw_sector(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size);
int iso_read_subq(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size, int* valid);
uint32_t iso_sector_count(IsoHandle* handle);
int iso_track_count(IsoHandle* handle);
uint32_t iso_track_start_lba(IsoHandle* handle, int track);
uint32_t iso_track_pregap_lba(IsoHandle* handle, int track);
int iso_track_is_audio(IsoHandle* handle, int track);

int iso_cdda_track_count(IsoHandle* handle);
uint32_t iso_cdda_track_start_lba(IsoHandle* handle, int track);
uint32_t iso_cdda_track_pregap_lba(IsoHandle* handle, int track);
int iso_cdda_track_is_audio(IsoHandle* handle, int track);
uint32_t iso_cdda_sector_count(IsoHandle* handle);
int iso_read_cdda_sector(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size);
int iso_read_cdda_subq(IsoHandle* handle, uint32_t lba, uint8_t* buffer, int size, int* valid);
