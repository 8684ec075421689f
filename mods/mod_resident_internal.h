// The resident pack records, the pack file and the registry shared by the resident modules.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_resident.h"

struct PSXResidentPack {
  struct FileRec {
    uint32_t lba, size, length, stock, blob;
  };
  struct DerivedRec {
    uint32_t file, kind;
    uint8_t tag[16];
    uint32_t blob;
  };
  struct Blob {
    uint64_t offset;
    uint32_t size;
    uint8_t sha256[32];
  };
  std::vector<uint8_t> data;                       // loaded packs: the whole data area
  std::vector<std::vector<uint8_t>> blob_buffers;  // built packs: one buffer per blob
  bool separate_buffers = false;
  uint64_t data_size = 0;  // built packs: end of the last blob
  std::vector<FileRec> files;
  std::vector<DerivedRec> derived;
  std::vector<Blob> blobs;
  std::vector<uint32_t> lba_index;  // file indices by lba
  uint32_t modified = 0;

  const uint8_t* blob_bytes(uint32_t i) const {
    return separate_buffers ? blob_buffers[i].data() : data.data() + blobs[i].offset;
  }
  uint64_t area_size() const { return separate_buffers ? data_size : data.size(); }
};

struct PSXResidentSink {
  PSXResidentPack* pack;
  std::map<std::string, uint32_t> by_digest;  // 32 digest bytes -> blob index
  uint32_t file_count;
  std::string error;
};

namespace resident {

struct Record {
  std::string title, format, state, error, path;
  std::unique_ptr<PSXResidentPack> pack;
  double ms = 0;
};
std::vector<Record>& records();

void index_lba(PSXResidentPack& pack);
// Throws std::runtime_error (or the file system's error) on failure; nothing is left at `target` then.
void publish(const std::string& target, const PSXResidentPack& pack, const uint8_t key[32]);
// Null for anything but a whole, intact pack file made with `key` for `file_count` files.
std::unique_ptr<PSXResidentPack> load(const std::string& path, uint32_t file_count, const uint8_t key[32]);
// Throws "pack size limit" past 2 GiB. `adopt` (may be null) is moved in when the blob is new.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t size, const uint8_t* digest,
                  std::vector<uint8_t>* adopt, bool* added);

}  // namespace resident
