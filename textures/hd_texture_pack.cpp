// The hash-named pack's catalogue (folder layout, PNG names, Hashes.ini, identity), its decode cache
// with one background thread, and its preload.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/crc32.h"
#include "common/psx_env.h"
#include "textures/hd_texture_pack_internal.h"
#include "textures/texture_image.h"
#include "textures/texture_preload.h"

namespace fs = std::filesystem;

namespace {

// The word "index" maps to this value, so "1a-index" and "1a-ffffffff" give the same key.
constexpr uint32_t kIndexClut = 0xFFFFFFFFu;
// This bounds only the keys still waiting; the one being decoded has already left the queue.
constexpr size_t kMaxQueuedDecodes = 32;
// An item goes from queued to decoding and ends as ready or failed. Requests do not retry a failed
// item; a preload can still replace it with a ready one.
enum : int32_t { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

void put_text(char* buf, size_t size, const char* text) {
  if (buf && size) std::snprintf(buf, size, "%s", text);
}

struct CreateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// At most eight digits are taken, so the value cannot overflow 32 bits. There is no "0x" prefix,
// and out is written only on success: "1f" gives 31.
bool parse_hex(std::string_view s, uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + uint32_t(d);
  }
  *out = v;
  return true;
}

bool parse_key_text(std::string_view text, uint32_t* texture, uint32_t* clut) {
  const size_t dash = text.find('-');
  // Exactly one dash is required, so "1a-2b" is a key while "1a" and "1a-2b-3c" are not. On a
  // false return the outputs may be partly written and must not be used.
  if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return false;
  const std::string_view a = text.substr(0, dash), b = text.substr(dash + 1);
  std::string lower(b);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "index") {
    *clut = kIndexClut;
    return parse_hex(a, texture);
  }
  return parse_hex(a, texture) && parse_hex(b, clut);
}

bool parse_png_filename(const fs::path& p, uint32_t* texture, uint32_t* clut) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The extension matches in any case: "1a-2b.PNG" gives texture 0x1a and clut 0x2b.
  return ext == ".png" && parse_key_text(p.stem().string(), texture, clut);
}

std::string trim(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return "";
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

std::map<uint64_t, std::string> parse_hashes_ini(const fs::path& path) {
  std::map<uint64_t, std::string> values;
  std::ifstream in(path);
  std::string line;
  // A file that is absent or cannot be opened yields an empty map, not an error, so the pack loads
  // without ini values.
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '[' || t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(t).substr(0, eq)), value = trim(std::string_view(t).substr(eq + 1));
    uint32_t tex, clut;
    if (value.empty() || !parse_key_text(key, &tex, &clut)) continue;
    // When a key appears twice, the later line wins.
    values[hd_texture_key(tex, clut)] = value;
  }
  return values;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

uint32_t pack_identity(const HdTexturePack& pack) {
  std::vector<uint64_t> keys;
  keys.reserve(pack.entries.size());
  for (const auto& [key, entry] : pack.entries) keys.push_back(key);
  // Sorting makes the result independent of the order in which the container yields its keys.
  std::sort(keys.begin(), keys.end());
  uint32_t h = 0x811C9DC5u;
  // This is 32-bit FNV-1a over the eight bytes of each key, low byte first. Only keys enter it, so
  // renaming a file to another key changes the identity, while new pixels under the same name do
  // not.
  for (uint64_t k : keys)
    for (int i = 0; i < 8; ++i) h = (h ^ uint32_t((k >> (8 * i)) & 0xFF)) * 0x01000193u;
  // Zero is what hd_texture_pack_identity returns for a null pack, so a real pack never gets it.
  return h ? h : 1;
}

void create(const char* root_arg, HdTexturePack** out) {
  std::string root_text = root_arg ? root_arg : "";
  // The environment variable is consulted only when the caller's root is null or empty.
  if (root_text.empty()) root_text = psx_env_string("TESSIVANE_HD_TEXTURE_ROOT", "");
  if (root_text.empty()) throw CreateError("HD asset root is unset (TESSIVANE_HD_TEXTURE_ROOT)");
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec) throw CreateError("HD asset root is not a directory");
  root = root.lexically_normal();
  // A trailing separator leaves an empty filename: "/packs/foo/" becomes "/packs/foo". Without
  // this, parent_path further down would give the folder itself, not the one above it. The root of
  // the file system is left as it is.
  if (!root.empty() && root.filename().empty() && root != root.root_path()) root = root.parent_path();
  if (!fs::is_directory(root, ec) || ec) throw CreateError("HD asset root is not a directory");

  fs::path replacements, ini;
  bool flat = false;
  {
    std::error_code lec;
    // One regular file directly in the root whose name parses as a key is enough to choose the
    // flat layout, so the search stops there.
    for (fs::directory_iterator it(root, lec), end; !lec && it != end; it.increment(lec)) {
      uint32_t t, c;
      if (is_regular(it->path()) && parse_png_filename(it->path().filename(), &t, &c)) {
        flat = true;
        break;
      }
    }
  }
  if (flat) {
    replacements = root;
    // In the flat layout a Hashes.ini beside the images takes precedence over one in the folder
    // above, and neither has to exist.
    ini = is_regular(root / "Hashes.ini") ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
  } else {
    if (!is_regular(root / "Hashes.ini")) throw CreateError("no numeric PNGs or Hashes.ini + replacement directory found");
    std::vector<fs::path> found;
    const std::string suffix = "-texture-replacements";
    std::error_code lec;
    for (fs::directory_iterator it(root, lec), end; !lec && it != end; it.increment(lec)) {
      std::error_code dec;
      if (!fs::is_directory(it->path(), dec)) continue;
      std::string name = it->path().filename().string();
      for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(it->path());
    }
    // None or several matching folders are an error, since nothing here could decide between them.
    if (found.size() != 1) throw CreateError("pack root must contain exactly one *-texture-replacements directory");
    replacements = found[0];
    ini = root / "Hashes.ini";
  }

  // The pointer owns the pack until the end, so a throw below frees it and the caller's out stays
  // null.
  std::unique_ptr<HdTexturePack> pack(new HdTexturePack);
  pack->root = root.string();
  pack->replacements_dir = replacements.lexically_normal().string();
  const std::map<uint64_t, std::string> ini_values = parse_hashes_ini(ini);
  pack->ini_count = ini_values.size();

  std::vector<fs::path> files;
  std::error_code lec;
  // The scan does not go into subfolders. The error code lives outside the loop so that a failure
  // halfway is noticed afterwards and a partial catalogue is not accepted.
  fs::directory_iterator it(replacements, lec);
  for (fs::directory_iterator end; !lec && it != end; it.increment(lec)) {
    uint32_t t, c;
    if (is_regular(it->path()) && parse_png_filename(it->path().filename(), &t, &c)) files.push_back(it->path());
  }
  if (lec) throw CreateError("failed to scan replacement directory");
  // With sorted paths, the file that supplies the record of a repeated key does not depend on the
  // directory order.
  std::sort(files.begin(), files.end());
  if (files.empty()) throw CreateError("replacement directory has no numeric PNGs");
  for (const fs::path& f : files) {
    uint32_t t = 0, c = 0;
    parse_png_filename(f.filename(), &t, &c);
    ++pack->png_count;
    const uint64_t key = hd_texture_key(t, c);
    auto found = pack->entries.find(key);
    if (found != pack->entries.end()) {
      // A key is counted as ambiguous once, however many files share it. "1a-2b.png", "01a-2b.png"
      // and "001a-2b.png" give three PNGs, one entry and one ambiguous key, and lookups then use
      // none of the three.
      if (!found->second.ambiguous) ++pack->ambiguous_count;
      found->second.ambiguous = true;
      continue;
    }
    const auto iv = ini_values.find(key);
    pack->entries.emplace(key, HdEntryRecord{t, c, f.lexically_normal().string(),
                                             iv == ini_values.end() ? std::string() : iv->second, false});
    pack->texture_hashes.insert(t);
  }
  pack->identity = pack_identity(*pack);
  *out = pack.release();
}

// ---- Decode cache ------------------------------------------------------------------------------

void evict_decode_cache(HdDecodeCache& cache, uint64_t incoming) {
  // The caller holds the mutex. The least recently used ready images go until the incoming bytes
  // fit: with a budget of 100, 90 in use and 30 incoming, eviction goes on until at most 70
  // remain. Queued, decoding and preloaded items are passed over, and with no candidate left the
  // loop gives up.
  while (cache.budget < cache.bytes + incoming) {
    auto best = cache.items.end();
    for (auto it = cache.items.begin(); it != cache.items.end(); ++it)
      if (it->second.state == kReady && !it->second.preloaded &&
          (best == cache.items.end() || it->second.last_use < best->second.last_use))
        best = it;
    if (best == cache.items.end()) return;
    cache.bytes -= best->second.bytes;
    // This drops only the cache's own reference; pixels handed out by
    // hd_texture_pack_acquire_decoded live on until they are released.
    cache.items.erase(best);
  }
}

std::shared_ptr<HdDecodedImage> decode_png(const std::string& path) {
  // Every failure becomes a null result. An exception must not get out, because this runs on the
  // worker thread, where it would end the process.
  try {
    std::vector<uint8_t> data;
    if (!texture_image_read_file(path, &data)) return nullptr;
    int w = 0, h = 0;
    uint8_t* px = texture_image_stb_load_rgba(data.data(), data.size(), &w, &h);
    if (!px) return nullptr;
    std::shared_ptr<HdDecodedImage> image;
    if (w >= 1 && h >= 1) {
      image = std::make_shared<HdDecodedImage>();
      image->pixels.assign(px, px + size_t(w) * size_t(h) * 4);
      image->width = w, image->height = h;
    }
    texture_image_stb_free(px);
    return image;
  } catch (...) {
    return nullptr;
  }
}

void decode_worker(HdDecodeCache* cache) {
  // The lock is held throughout except while a file is being read and decoded, so requests do not
  // wait for an image to finish.
  std::unique_lock<std::mutex> lock(cache->mutex);
  for (;;) {
    if (cache->stop) return;
    // A wait can return without a notification, so the queue is tested again each time. Stopping
    // takes priority over work, and keys still queued are then dropped.
    while (cache->queue.empty()) {
      cache->wake.wait(lock);
      if (cache->stop) return;
    }
    const uint64_t key = cache->queue.front();
    cache->queue.pop_front();
    auto it = cache->items.find(key);
    // A preload may have filled the item meanwhile; it is not decoded twice.
    if (it == cache->items.end() || it->second.state != kQueued) continue;
    it->second.state = kDecoding;
    // The path is copied because the item may be replaced once the lock is released.
    const std::string path = it->second.path;
    lock.unlock();
    std::shared_ptr<HdDecodedImage> image = decode_png(path);
    lock.lock();
    // The item is looked up again after the unlocked decode. If its state is no longer decoding, a
    // preload has filled it, and this result is thrown away.
    it = cache->items.find(key);
    if (it == cache->items.end() || it->second.state != kDecoding) continue;
    const uint64_t n = image ? image->pixels.size() : 0;
    // An image larger than the entire budget is rejected before eviction, which would otherwise
    // empty the cache for nothing.
    if (image && cache->budget >= n) {
      evict_decode_cache(*cache, n);
      it = cache->items.find(key);
      if (it == cache->items.end()) continue;
      if (cache->bytes + n <= cache->budget) {
        it->second.image = std::move(image);
        it->second.bytes = n;
        it->second.last_use = ++cache->use_clock;
        it->second.state = kReady;
        cache->bytes += n;
        continue;
      }
    }
    // Both an unreadable image and one that does not fit end here, and later requests for it get
    // -1 at once.
    it->second.state = kFailed;
  }
}

// Null covers both an unknown key and one that several files claim.
const HdEntryRecord* usable_entry(HdTexturePack* pack, uint64_t key) {
  const auto it = pack->entries.find(key);
  return it == pack->entries.end() || it->second.ambiguous ? nullptr : &it->second;
}

}  // namespace

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
  if (!words || !count) return 0;
  return crc32_compute(words, count * 2);  // the words' little-endian bytes, as this host stores them
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth) {
  // 524288 words are the full 1024 by 512 array, which the wrapped indexing below relies on. Depth
  // 0 hashes 16 entries and depth 1 hashes 256; from depth 2 up there is no palette and the result
  // is 0.
  if (depth >= 2 || !vram || vram_words < 524288) return 0;
  const int count = depth == 0 ? 16 : 256;
  uint16_t entries[256];
  // The palette wraps within its own line: from clut_x = 1020, entry 4 is read from column 0.
  for (int i = 0; i < count; ++i) entries[i] = vram[size_t(clut_y & 511) * 1024 + ((clut_x + i) & 1023)];
  return hd_texture_crc32_words_le(entries, size_t(count));
}

HdTexturePack::~HdTexturePack() {
  {
    // The flag is set under the mutex so that the worker cannot miss it between its test and its
    // wait. The join must come before the members are destroyed, since the worker uses them; a
    // decode in progress is finished first.
    std::lock_guard<std::mutex> lock(decode.mutex);
    decode.stop = true;
  }
  decode.wake.notify_all();
  if (decode.thread.joinable()) decode.thread.join();
}

// Exceptions end here and become a 0 return with their text in err; out is null after any failure.
int hd_texture_pack_create(const char* root, HdTexturePack** out, char* err, size_t err_size) {
  if (err && err_size) err[0] = 0;
  if (!out) return put_text(err, err_size, "out_pack is null"), 0;
  *out = nullptr;
  try {
    create(root, out);
    return 1;
  } catch (const std::exception& e) {
    put_text(err, err_size, e.what());
  } catch (...) {
    put_text(err, err_size, "hash-named texture pack creation failed");
  }
  return 0;
}

void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

void hd_texture_pack_get_info(HdTexturePack* pack, HdTexturePackInfo* out) {
  if (!out) return;
  *out = {};
  if (!pack) return;
  // Both strings point into the pack and end with it.
  out->root = pack->root.c_str();
  out->replacements_dir = pack->replacements_dir.c_str();
  out->png_count = pack->png_count;
  // Ambiguous keys stay in entries, so they are subtracted to leave the usable replacements.
  out->replacement_count = pack->entries.size() - pack->ambiguous_count;
  out->ambiguous_count = pack->ambiguous_count;
  out->ini_count = pack->ini_count;
}

// The result is 1 for a usable entry, 0 for an unknown key, 2 for an ambiguous one and -1 without
// a pack. The strings in out belong to the pack.
int hd_texture_pack_lookup(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc, HdTextureLookup* out) {
  if (out) *out = {};
  if (!pack) return -1;
  const auto it = pack->entries.find(hd_texture_key(texture_crc, clut_crc));
  if (it == pack->entries.end()) return 0;
  if (it->second.ambiguous) return 2;
  if (out) *out = {texture_crc, clut_crc, it->second.path.c_str(), it->second.ini_value.c_str()};
  return 1;
}

uint32_t hd_texture_pack_identity(HdTexturePack* pack) { return pack ? pack->identity : 0; }

int hd_texture_pack_has_texture(HdTexturePack* pack, uint32_t texture_crc) {
  // The clut plays no part here, and a texture whose only key is ambiguous still counts.
  return pack && pack->texture_hashes.count(texture_crc) ? 1 : 0;
}

// Returns 1 when the image is ready, 0 when it is pending and the caller should ask again, and -1
// when this path will not deliver it.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc) {
  if (!pack) return -1;
  const uint64_t key = hd_texture_key(texture_crc, clut_crc);
  const HdEntryRecord* entry = usable_entry(pack, key);
  if (!entry) return -1;
  HdDecodeCache& c = pack->decode;
  try {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (auto it = c.items.find(key); it != c.items.end()) {
      if (it->second.state == kFailed) return -1;
      if (it->second.state == kReady) {
        // Asking for a ready image also marks it as recently used, which protects it from eviction
        // for longer.
        it->second.last_use = ++c.use_clock;
        return 1;
      }
      return 0;
    }
    if (c.budget == 0) return -1;
    // With the queue full nothing is recorded, so the request has to be repeated to take effect.
    if (c.queue.size() >= kMaxQueuedDecodes) return 0;
    // A thread that cannot start leaves none behind; a later request tries again.
    if (!c.started) {
      c.thread = std::thread(decode_worker, &c);
      c.started = true;
    }
    // The item and its queue entry are added under one lock, because the worker skips a key that
    // has no queued item. It carries its own copy of the path, so the worker does not need the
    // catalogue.
    c.items.emplace(key, HdDecodeItem{kQueued, entry->path, nullptr, 0, 0, false});
    c.queue.push_back(key);
    c.wake.notify_one();
    return 0;
  } catch (...) {
    return -1;
  }
}

int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc,
                                    HdTexturePixels* pixels) {
  if (!pixels) return -1;
  *pixels = {};
  if (!pack) return -1;
  HdDecodeCache& c = pack->decode;
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.items.find(hd_texture_key(texture_crc, clut_crc));
  if (it == c.items.end()) return 0;
  HdDecodeItem& item = it->second;
  if (item.state == kFailed) return -1;
  if (item.state != kReady || !item.image) return 0;
  // The handle is a heap copy of the shared pointer. It keeps the pixels valid after eviction or
  // even after the pack is destroyed, and the caller must give it back through
  // hd_texture_pixels_release.
  auto* handle = new (std::nothrow) std::shared_ptr<HdDecodedImage>(item.image);
  if (!handle) return -1;
  item.last_use = ++c.use_clock;
  pixels->pixels = item.image->pixels.data();
  pixels->width = item.image->width;
  pixels->height = item.image->height;
  // The stride is in bytes, four for each RGBA pixel.
  pixels->stride = item.image->width * 4;
  pixels->handle = handle;
  return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
  if (!pixels) return;
  // Deleting the handle gives up one reference and the pixels go with the last one. The struct is
  // cleared afterwards, so releasing the same struct twice does nothing more.
  delete static_cast<std::shared_ptr<HdDecodedImage>*>(pixels->handle);
  *pixels = {};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
  if (!pack) return;
  std::lock_guard<std::mutex> lock(pack->decode.mutex);
  pack->decode.budget = bytes;
  // A lower budget takes effect at once, though preloaded images stay whatever the new value is.
  evict_decode_cache(pack->decode, 0);
}

// ---- Preload -----------------------------------------------------------------------------------

int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, int max_threads, TexturePreloadStats* stats) {
  TexturePreloadStats local{};
  // The counters are reset in either case; a local set takes their place when the caller passes
  // null.
  TexturePreloadStats& st = stats ? *stats : local;
  st = {};
  if (!pack) return -1;
  HdDecodeCache& c = pack->decode;
  struct Work {
    uint64_t key;
    std::string path;
  };
  std::vector<Work> work;
  uint64_t held = 0, budget = 0;
  try {
    std::unique_lock<std::mutex> lock(c.mutex);
    budget = c.budget;
    // Bytes from earlier preloads count against this call's cap, so repeated calls do not add up
    // beyond it.
    for (const auto& [key, item] : c.items)
      if (item.preloaded) held += item.bytes;
    for (const auto& [key, entry] : pack->entries) {
      if (entry.ambiguous) continue;
      ++st.total;
      const auto it = c.items.find(key);
      // Only images an earlier preload placed are skipped. One that was decoded on demand goes
      // into the work list again, so that it ends up as a preloaded item that eviction leaves
      // alone.
      if (it != c.items.end() && it->second.preloaded) {
        ++st.loaded;
        continue;
      }
      work.push_back({key, entry.path});
    }
    // Earlier preloads already exceed the cap given now, so nothing is decoded, the images not yet
    // loaded count as failed and what is held stays.
    if (held > cap_bytes) {
      st.failed = st.total - st.loaded;
      st.bytes = held;
      return -1;
    }
  } catch (...) {
    st.failed = st.total - st.loaded;
    return -1;
  }
  psx_texpreload::Refusals refused(work.size());
  const auto decode = [&](size_t i, psx_texpreload::Allowance& allowance,
                          bool* over_cap) -> std::shared_ptr<HdDecodedImage> {
    std::vector<uint8_t> data;
    if (!texture_image_read_file(work[i].path, &data))
      return refused.why[i] = "empty, unreadable or over 64 MiB", nullptr;
    int w = 0, h = 0;
    // The size is read from the image header first, so that memory can be reserved before any
    // pixels are decoded.
    if (!texture_image_stb_info(data.data(), data.size(), &w, &h) || w <= 0 || h <= 0)
      return refused.why[i] = "not a PNG or JPEG image this reader takes", nullptr;
    // Dividing the budget avoids overflow in the product by four. A budget of 1 MiB allows 262144
    // pixels, for instance 512 by 512.
    if (uint64_t(w) * uint64_t(h) > budget / 4) return refused.why[i] = "larger than the decode budget", nullptr;
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    // Running out of allowance is reported through over_cap with no refusal reason, which sets it
    // apart from a broken image.
    if (!allowance.reserve(bytes)) {
      *over_cap = true;
      return nullptr;
    }
    int dw = 0, dh = 0;
    uint8_t* px = texture_image_stb_load_rgba(data.data(), data.size(), &dw, &dh);
    // The reservation was made for the size in the header, so a decode with other dimensions is
    // refused and its bytes are given back.
    if (!px || dw != w || dh != h) {
      if (px) texture_image_stb_free(px);
      allowance.give_back(bytes);
      return refused.why[i] = "not decoded", nullptr;
    }
    auto image = std::make_shared<HdDecodedImage>();
    try {
      image->pixels.assign(px, px + bytes);
    } catch (...) {
      // The decoder's buffer and the reservation are both returned before the exception travels
      // on, since nothing else would release them.
      texture_image_stb_free(px);
      allowance.give_back(bytes);
      throw;
    }
    texture_image_stb_free(px);
    image->width = w, image->height = h;
    return image;
  };
  const int result = psx_texpreload::decode_and_merge<HdDecodedImage>(
      st, cap_bytes, held, work.size(), max_threads, decode, [&](auto&& each) {
        // The mutex is held for the whole merge, so the worker and the requests see the cache
        // either before or after it.
        std::lock_guard<std::mutex> lock(c.mutex);
        each([&](size_t i, std::shared_ptr<HdDecodedImage>&& image) {
          auto it = c.items.find(work[i].key);
          // Returning false leaves an image that another preload placed in the meantime untouched.
          if (it != c.items.end() && it->second.preloaded) return false;
          // An on-demand decode of the same image still in flight is taken over (it then drops its
          // own result), so what a preload holds never depends on how far that decode got.
          if (it == c.items.end()) it = c.items.emplace(work[i].key, HdDecodeItem{}).first;
          HdDecodeItem& item = it->second;
          // The on-demand image being replaced leaves the running total. The minimum keeps the
          // unsigned count from wrapping below zero.
          if (item.state == kReady && item.image) c.bytes -= std::min(c.bytes, item.bytes);
          const uint64_t n = image->pixels.size();
          // The size is stored in the item but not added to c.bytes, which counts on-demand images
          // only; preloaded ones therefore take nothing from the decode budget, and a later
          // preload sums them from their items.
          item = HdDecodeItem{kReady, work[i].path, std::move(image), n, ++c.use_clock, true};
          return true;
        });
      });
  refused.print([&](size_t i) { return work[i].path; });
  return result;
}
