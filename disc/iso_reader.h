// The disc image reader: the one way the program reads disc sectors, tracks and ISO 9660 files.
//
// Accepted forms: a CHD file (through libchdr), a cue sheet naming BINARY data files, or one image
// file of 2352-byte raw or 2048-byte user-data sectors (.bin, .img, .iso, .car). LBA 0 is the first
// sector stored in the image; absolute disc time is LBA + 150 frames.
//
// A reader belongs to one thread at a time: reads move the file streams and the CHD hunk cache.
// Nothing here prints or throws for a bad image; every operation answers false / 0 / empty.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disc/cue_sheet.h"

namespace PS1 {

struct CDTrack {
  int32_t number = 0;
  bool audio = false;
  uint32_t start_lba = 0;   // index 1
  uint32_t pregap_lba = 0;  // first LBA of the pregap; start_lba when there is none
};

struct BinSegment {
  std::string path;
  std::ifstream stream;  // open from Open to Close
  uint32_t start_lba = 0;
  uint32_t sector_count = 0;  // whole sectors; a trailing partial sector is not mapped
  bool raw = false;           // 2352-byte sectors, else 2048
};

struct BinSpan {
  uint32_t start_lba = 0;
  uint32_t count = 0;
  int32_t segment = -1;  // -1: a gap that reads as zeros
  uint32_t file_sector = 0;
};

enum CHDTrackMode : uint32_t {
  CHD_MODE1 = 0,
  CHD_MODE1_RAW = 1,
  CHD_MODE2 = 2,
  CHD_MODE2_FORM1 = 3,
  CHD_MODE2_FORM2 = 4,
  CHD_MODE2_FORM_MIX = 5,
  CHD_MODE2_RAW = 6,
  CHD_AUDIO = 7,
};

struct CHDState;

struct ISOFileEntry {
  std::string name;  // identifier without the ";version" suffix; "." and ".." for the specials
  uint32_t lba = 0;
  uint32_t size = 0;
  bool is_directory = false;
};

inline constexpr uint32_t kSectorRawBytes = 2352;
inline constexpr uint32_t kSectorUserBytes = 2048;

// Writes a 12-byte Q block: control/ADR, BCD track and index, BCD relative time (frames), a zero,
// BCD absolute time of lba + 150, then the complemented CRC-16 (0x1021) high byte first.
void iso_build_subq(uint8_t* q, uint8_t control, int track, int index, uint32_t relative, uint32_t lba);

class ISOReader {
 public:
  ISOReader();
  ~ISOReader();
  ISOReader(const ISOReader&) = delete;
  ISOReader& operator=(const ISOReader&) = delete;

  // Closes any open image, then opens `path`; true when the image is usable.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return is_open; }

  uint32_t GetSectorCount() const;
  int TrackCount() const { return static_cast<int>(tracks.size()); }
  uint32_t TrackStartLBA(int number) const;
  uint32_t TrackPregapLBA(int number) const;
  bool TrackIsAudio(int number) const;

  bool ReadSector(uint32_t lba, uint8_t* buffer);     // 2048 user-data bytes
  bool ReadRawSector(uint32_t lba, uint8_t* buffer);  // the whole 2352-byte sector
  // Synthesised 12-byte subchannel Q block (BCD times, CRC in bytes 10-11).
  bool ReadSubChannelQ(uint32_t lba, uint8_t* buffer, bool* valid);
  bool ReadSourceSubChannelQ(uint32_t lba, uint8_t* buffer, bool* valid);

  const BinSpan* SpanForLBA(uint32_t lba) const;
  std::string GetBinPath() const { return bin_path; }
  // The files of an opened cue sheet's tracks or image, in track order (none for a CHD).
  std::vector<std::string> DataFilePaths() const {
    std::vector<std::string> paths;
    for (const BinSegment& s : segments) paths.push_back(s.path);
    return paths;
  }

  // ISO 9660: primary volume descriptor, root and one level of subdirectories.
  bool ParseVolumeDescriptor();
  std::string GetVolumeID() const { return volume_id; }
  void GetRootDirectory(uint32_t* lba, uint32_t* size) const;
  static uint32_t Read733(const uint8_t* field);
  static bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry);
  std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
  std::vector<ISOFileEntry> ListFiles(const std::string& directory);
  bool FindFile(const std::string& path, ISOFileEntry& entry);
  uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes);
  uint64_t GetFileSize(const std::string& path);

  // Whether the first data file of `path` (an image or a cue sheet) stores 2352-byte sectors.
  static bool FirstFileIsRaw(const std::string& path, bool* raw);

 private:
  bool OpenChd(const std::string& path);
  bool OpenDataFiles(const std::vector<std::string>& files, const std::vector<TessivaneV4::CueTrackRef>& cue);
  void BuildLbaMap(const std::vector<TessivaneV4::CueTrackRef>& cue);

  bool is_open = false;
  std::string volume_id;
  std::string bin_path;
  uint32_t root_lba = 0;
  uint32_t root_size = 0;
  std::vector<CDTrack> tracks;
  std::vector<BinSegment> segments;
  std::vector<BinSpan> spans;
  uint32_t total_sectors = 0;
  std::unique_ptr<CHDState> chd;
};

}  // namespace PS1
