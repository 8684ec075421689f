// The hash-named pack record, shared by its catalogue, decode cache, tracking and matching modules.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/hd_texture_pack.h"

struct HdEntryRecord {
  uint32_t texture_hash, clut_hash;
  std::string path;
  std::string ini_value;
  bool ambiguous;
};

struct HdRect {
  uint32_t x, y, width, height;
};

// A VRAM rectangle (never across an edge) still holding its upload's pixels from (src_x, src_y).
struct HdFragment {
  uint32_t x, y, width, height;
  uint32_t src_x, src_y;
};

struct HdUpload {
  uint64_t serial;
  uint32_t texture_hash;
  uint16_t width, height;
  HdRect bounds;
  std::vector<HdFragment> fragments;
  std::vector<uint16_t> cells;
};

struct HdDecodedImage {
  std::vector<uint8_t> pixels;
  int32_t width, height;
};

struct HdDecodeItem {
  int32_t state;  // 0 queued, 1 decoding, 2 ready, 3 failed
  std::string path;
  std::shared_ptr<HdDecodedImage> image;
  uint64_t bytes;
  uint64_t last_use;
  bool preloaded;  // never evicted, not counted in bytes
};

struct HdDecodeCache {
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uint64_t, HdDecodeItem> items;
  std::deque<uint64_t> queue;
  std::thread thread;
  uint64_t budget = 64ull << 20;
  uint64_t bytes = 0;
  uint64_t use_clock = 0;
  bool started = false;
  bool stop = false;
};

constexpr int kHdGridColumns = 32, kHdGridRows = 16;

struct HdTexturePack {
  // Catalogue, fixed once created.
  std::string root, replacements_dir;
  std::unordered_map<uint64_t, HdEntryRecord> entries;
  std::unordered_set<uint32_t> texture_hashes;
  uint32_t identity = 0;
  uint64_t png_count = 0, ambiguous_count = 0, ini_count = 0;
  // Upload tracking.
  uint64_t next_serial = 1;
  std::vector<HdUpload> uploads;  // oldest first
  std::vector<uint64_t> cells[kHdGridColumns * kHdGridRows];
  std::unordered_map<uint64_t, HdUpload*> by_serial;
  HdRect tracked_bounds{};
  HdDecodeCache decode;

  HdTexturePack() = default;
  HdTexturePack(const HdTexturePack&) = delete;
  HdTexturePack& operator=(const HdTexturePack&) = delete;
  ~HdTexturePack();  // stops and joins the decode thread
};

inline uint64_t hd_texture_key(uint32_t texture_hash, uint32_t clut_hash) {
  return (uint64_t(texture_hash) << 32) | clut_hash;
}

// Rectangle algebra and the grid index of the tracking, also used by matching.
std::vector<HdRect> hd_physical_rects(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Appends F minus R to out.
void hd_subtract_fragment(const HdFragment& f, const HdRect& r, std::vector<HdFragment>* out);
HdRect hd_fragment_bounds(const std::vector<HdFragment>& fragments);
void hd_upload_index_rebuild(HdTexturePack* pack);
std::vector<uint64_t> hd_upload_index_collect(HdTexturePack* pack, const std::vector<HdRect>& rects);
