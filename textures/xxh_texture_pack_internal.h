// The XXH3-named pack record and the helpers its modules share (names, configuration, catalogue).
// Only the textures/ modules include it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/xxh_texture_pack.h"

struct XxhReplacementEntry {
  XxhTextureKey key;
  std::string path;
  bool ambiguous;
};

// Texpage entries of one rectangle (texels of the page), by texture hash.
struct XxhPageGeometry {
  uint32_t rect_x, rect_y, rect_width, rect_height;
  std::unordered_map<uint64_t, std::vector<uint64_t>> by_hash;
};

// A VRAM rectangle in halfwords and lines.
struct XxhRect {
  uint32_t x, y, width, height;
};

// Rectangles of zero width or height intersect nothing.
inline bool xxh_texture_rects_intersect(const XxhRect& a, const XxhRect& b) {
  return a.width && a.height && b.width && b.height && a.x < b.x + b.width && b.x < a.x + a.width &&
         a.y < b.y + b.height && b.y < a.y + a.height;
}

// What draws sampled of one snapshot with one palette; becomes a dump when finalized.
struct XxhPaletteRecord {
  XxhRect rect;            // relative to the snapshot's origin
  uint16_t palette[256];   // entries past palette_count are 0
  uint64_t palette_hash;   // of the first palette_count entries; 0 for 15-bit
  uint16_t palette_count;  // 16 or 256, cut at the VRAM's right edge; 0 for 15-bit
  uint16_t clut_x, clut_y, page_x, page_y;
  uint8_t depth;
  bool semi_transparent;
};

// RGBA8 pixels, rows top first without gaps; shared by decode results and dump jobs.
struct XxhTextureImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

struct XxhDump {
  std::filesystem::path path;
  std::shared_ptr<XxhTextureImage> image;
};

// Names already handed to the worker, oldest forgotten first.
struct XxhDumpHistory {
  std::unordered_set<std::string> names;
  std::deque<std::string> order;
};

struct XxhDecode {
  int32_t state;  // 0 queued, 1 decoding, 2 ready, 3 failed
  std::string path;
  std::shared_ptr<XxhTextureImage> image;
  uint64_t last_use;
  bool preloaded;  // never evicted, not counted in decoded_bytes
};

// One snapshot of VRAM (an upload or a texture page), shared by the records that still refer to it.
struct XxhSource {
  XxhRect rect;
  uint64_t hash;  // of all pixels
  std::vector<uint16_t> pixels;
  std::vector<XxhPaletteRecord> records;
  XxhTexturePack* owner;
  uint8_t kind;  // 0 upload, 1 texture page
  bool sampled;  // a draw read it: never coalesced with a later upload
  bool pending;
};

// A VRAM rectangle that still holds a snapshot's pixels.
struct XxhUpload {
  std::shared_ptr<XxhSource> source;
  XxhRect rect;
  uint32_t splits;
};

// A texture-page snapshot taken for dumping.
struct XxhPageSource {
  std::shared_ptr<XxhSource> source;
  uint8_t depth;
  uint16_t clut_x, clut_y;
};

// An upload a VRAM copy lands inside, captured again once the copy is done.
struct XxhConvertedCopy {
  XxhRect source_rect, upload_rect;
  uint32_t splits;
};

struct XxhRectHash {
  XxhRect rect;
  uint64_t hash;
  const uint16_t* vram;
};

struct XxhMatchCache {
  uint16_t page_x, page_y;
  uint8_t depth, u_min, u_max, v_min, v_max;
  uint16_t clut_x, clut_y;
  const uint16_t* vram;
  uint64_t vram_words;
  uint32_t semi_transparent;
  uint32_t result;
  std::vector<XxhTextureMatch> matches;
};

struct XxhTexturePack {
  std::string root;        // UTF-8 pack folder
  std::string notes;       // "; "-separated, about 2 KiB at most
  std::string diagnostic;  // rebuilt by every get_info
  std::filesystem::path replacement_dir, dump_dir;
  std::vector<XxhReplacementEntry> entries;  // position is the entry index
  std::unordered_map<uint64_t, std::vector<uint64_t>> upload_index[3];  // P4, P8, C16
  std::unordered_map<uint64_t, XxhPageGeometry> page_index[3];         // packed rectangle
  std::unordered_map<std::string, uint64_t> entry_by_name;
  XxhTexturePackConfig config{0, 0, 0, 16, 16, 128, 128, false, false, false, true, false, true, false, false};
  std::vector<XxhUpload> uploads;  // in capture order
  std::vector<XxhPageSource> page_sources;
  std::deque<std::shared_ptr<XxhSource>> sources;  // oldest first
  std::vector<XxhConvertedCopy> converted_copies;
  XxhRect copy_rect{};
  bool copy_pending = false;
  uint64_t palette_record_count = 0;
  std::vector<XxhRectHash> rect_hashes;   // oldest first
  std::vector<XxhMatchCache> match_cache;  // oldest first, at most 256
  bool budget_noted = false;
  uint64_t snapshot_bytes = 0;
  uint64_t dumped_textures = 0;
  uint64_t max_hash_cache_vram_bytes = 64ull << 20;
  uint64_t max_hash_cache_entries = 256;
  uint64_t revision = 1;
  std::string last_error;
  uint64_t ignored_count = 0;
  uint64_t ambiguous_count = 0;
  std::shared_ptr<XxhDumpHistory> dump_history = std::make_shared<XxhDumpHistory>();
  uint32_t dump_calls = 0;
  std::chrono::steady_clock::time_point checkpoint_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The worker: everything below is guarded by mutex.
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uint64_t, XxhDecode> decodes;  // by entry number
  std::deque<uint64_t> decode_queue;
  std::deque<XxhDump> dump_queue;
  std::thread thread;
  uint64_t decode_budget_bytes = 64ull << 20;
  uint64_t decoded_bytes = 0, queued_dump_bytes = 0, use_clock = 0;
  uint64_t decoded_images = 0, decode_evictions = 0, preloaded_count = 0;
  bool stop = false, worker_busy = false;
  std::string worker_error;

  XxhTexturePack() = default;
  XxhTexturePack(const XxhTexturePack&) = delete;
  XxhTexturePack& operator=(const XxhTexturePack&) = delete;
  ~XxhTexturePack();  // stops the worker after it wrote every queued dump
};

// Hash of the draw's palette for an index range, always from the CLUT origin; *valid tells whether it can be used.
uint64_t xxh_texture_palette_hash(const HdTextureDrawQuery& query, uint32_t min, uint32_t max, bool* valid);
// The VRAM rectangle that the draw's UV range touches.
bool xxh_texture_query_rect(const HdTextureDrawQuery& query, XxhRect* rect);

// Snapshot of a VRAM rectangle (inside VRAM), evicting the oldest sources for room; null on failure.
std::shared_ptr<XxhSource> xxh_texture_capture_source(XxhTexturePack* pack, const XxhRect& rect, const uint16_t* vram,
                                                      uint8_t kind);
// Finalizes and drops every source no upload or page source refers to.
void xxh_texture_retire_unused(XxhTexturePack* pack);
// Turns a source's usage records into dump jobs; false when a dump could not be queued.
bool xxh_texture_finalize_source(XxhTexturePack* pack, XxhSource& source, bool keep_records);

// Starts the worker thread unless it runs; the caller holds the worker mutex. False when it cannot start.
bool xxh_texture_worker_start(XxhTexturePack* pack);
// Test seam of the worker: a call made on the worker thread after it took a dump job and before it
// writes it. (How a finished file is linked into place is the atomic writer's hook.)
extern void (*g_xxh_texture_dump_hook)(XxhTexturePack* pack);

// Limits of the folder scan and the catalogue; tests lower them to reach them quickly.
struct XxhTextureScanLimits {
  uint64_t scan_entries = 1048576;
  uint64_t files = 262144;
  uint64_t entries = 262144;
};
extern XxhTextureScanLimits g_xxh_texture_scan_limits;

// Blank is space, tab, CR and LF.
std::string xxh_texture_trim(std::string_view text);
// Quoted text loses its matching quotes (nothing escaped); otherwise " #" starts a comment.
std::string xxh_texture_unquote(std::string_view text);
// Whole text of digits of the base, fitting the type; no sign, blank or prefix.
bool xxh_texture_number(std::string_view text, uint16_t* out);
bool xxh_texture_number(std::string_view text, uint32_t* out);
bool xxh_texture_number_hex(std::string_view text, uint64_t* out);
// ".png", ".jpg", ".jpeg" or ".webp" in any ASCII case.
bool xxh_texture_image_extension(const std::filesystem::path& path);
// The canonical name of a valid key, "" for an invalid one.
std::string xxh_texture_stem(const XxhTextureKey& key);

void xxh_texture_pack_note(XxhTexturePack* pack, std::string_view text);
void xxh_texture_pack_add_entry(XxhTexturePack* pack, const XxhTextureKey& key, const std::string& path);  // throws
void xxh_texture_pack_read_config(XxhTexturePack* pack);  // throws only on the entry limit

// A folder named "replacements" in any ASCII case is a pack's replacement folder itself.
bool xxh_texture_is_replacements_name(const std::filesystem::path& component);
