// The XXH3-named pack's worker thread: it writes queued texture dumps (always first) and decodes
// replacement images on demand into a map bounded by entries and bytes. A dump file appears under
// its final name only complete, and an existing file is never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/png_write.h"
#include "textures/texture_image.h"
#include "textures/xxh_texture_pack_internal.h"

namespace fs = std::filesystem;

// When set, called on the worker thread before each dump is written, with the pack's mutex
// released.
void (*g_xxh_texture_dump_hook)(XxhTexturePack* pack) = nullptr;

namespace {

// When the queue is full, a request answers 0 and adds nothing, so the caller simply asks again.
constexpr size_t kMaxQueuedDecodes = 32;
constexpr size_t kMaxDecodeEntries = 512;
// The ceiling for any decode budget, 64 MiB or 67108864 bytes.
constexpr uint64_t kMaxDecodeBudget = 64ull << 20;

// Each pack has its own worker, so this lets only one of them at a time into the PNG encoder.
std::mutex g_png_writer_mutex;

// An entry goes from queued to decoding and ends as ready or failed. A preload can set it to ready
// from any of these.
enum DecodeState : int32_t { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

// Least recently used entry that may go: ready ones only, or also failed ones.
std::unordered_map<uint64_t, XxhDecode>::iterator oldest_evictable(XxhTexturePack* pack, bool failed_too) {
  // A linear scan under the pack's mutex. Queued and decoding entries are passed over because the
  // worker still has to find them by number.
  auto best = pack->decodes.end();
  for (auto it = pack->decodes.begin(); it != pack->decodes.end(); ++it) {
    const XxhDecode& d = it->second;
    if (d.preloaded || !(d.state == kReady || (failed_too && d.state == kFailed))) continue;
    if (best == pack->decodes.end() || d.last_use < best->second.last_use) best = it;
  }
  return best;
}

uint64_t image_bytes(const XxhDecode& d) { return d.image ? d.image->pixels.size() : 0; }

// Evicts ready entries until `incoming` more bytes fit the budget or nothing is left to evict.
void evict_for(XxhTexturePack* pack, uint64_t incoming) {
  while (pack->decoded_bytes + incoming > pack->decode_budget_bytes) {
    auto it = oldest_evictable(pack, false);
    // May return without having made room, so the caller checks the sum again.
    if (it == pack->decodes.end()) return;
    pack->decoded_bytes -= image_bytes(it->second);
    ++pack->decode_evictions;
    // Erasing drops only the map's reference; pixels handed out by an acquire live on through
    // their handle.
    pack->decodes.erase(it);
  }
}

// Writes one dump; "" when it is done (written, or a file was already there), else the error.
std::string write_dump(const XxhDump& job) {
  const std::string final_path = job.path.string();
  std::error_code ec;
  fs::create_directories(job.path.parent_path(), ec);
  if (ec) return "cannot create texture dump directory: " + ec.message();
  struct stat st;
  // Checked before encoding to save the work. Unlike stat, lstat also reports a symbolic link
  // whose target is missing, so the link counts as an existing file.
  if (::lstat(final_path.c_str(), &st) == 0) return "";
  std::string png;
  bool encoded;
  {
    std::lock_guard<std::mutex> lock(g_png_writer_mutex);
    encoded = png_encode_channels(job.image->pixels.data(), job.image->width, job.image->height, &png, 4);
  }
  if (!encoded) return "cannot write texture dump PNG";
  std::string error;
  if (psx::atomic_create_file(final_path, png.data(), png.size(), 0600, &error)) return "";
  if (::lstat(final_path.c_str(), &st) == 0) return "";  // a file appeared meanwhile: kept as it is
  // The longer prefix is tested first, because a message about the temporary file also begins with
  // the shorter one.
  if (error.rfind("cannot create " + final_path + ".tmp.", 0) == 0) return "cannot create temporary texture dump PNG";
  if (error.rfind("cannot create " + final_path, 0) == 0) return "cannot publish texture dump PNG";
  return "cannot write texture dump PNG";
}

// Needs the lock held and a dump in the queue. It releases the lock while writing and holds it
// again on return.
void run_dump(XxhTexturePack* pack, std::unique_lock<std::mutex>& lock) {
  XxhDump job = std::move(pack->dump_queue.front());
  pack->dump_queue.pop_front();
  // Set before the lock is released, so a waiter that sees an empty queue can still tell that a
  // dump is being written.
  pack->worker_busy = true;
  pack->wake.notify_all();
  lock.unlock();
  if (g_xxh_texture_dump_hook) g_xxh_texture_dump_hook(pack);
  std::string error;
  // An exception leaving the thread function would end the process, so each one becomes an error
  // text.
  try {
    error = write_dump(job);
  } catch (const std::exception& e) {
    error = *e.what() ? e.what() : "texture dump allocation failed";
  } catch (...) {
    error = "texture dump allocation failed";
  }
  lock.lock();
  if (!error.empty()) pack->worker_error = error;
  pack->worker_busy = false;
  // The bytes stay charged until the write has ended, not just until the job leaves the queue.
  pack->queued_dump_bytes -= std::min<uint64_t>(pack->queued_dump_bytes, job.image ? job.image->pixels.size() : 0);
  pack->wake.notify_all();
}

// Runs without the lock on copies of the path and budget. Null stands for any failure, running out
// of memory included.
std::shared_ptr<XxhTextureImage> decode_file(const std::string& path, uint64_t budget) {
  try {
    std::vector<uint8_t> data;
    if (!texture_image_read_file(path, &data)) return nullptr;
    DecodedTextureImage decoded;
    std::string error;
    if (!texture_image_decode(data.data(), data.size(), budget, &decoded, &error)) return nullptr;
    auto image = std::make_shared<XxhTextureImage>();
    image->pixels = std::move(decoded.rgba);
    image->width = decoded.width, image->height = decoded.height;
    return image;
  } catch (...) {
    return nullptr;
  }
}

// Takes the next number, decodes with the lock released and stores the result if the entry still
// waits for it. The lock is held on entry and on return.
void run_decode(XxhTexturePack* pack, std::unique_lock<std::mutex>& lock) {
  const uint64_t number = pack->decode_queue.front();
  pack->decode_queue.pop_front();
  auto it = pack->decodes.find(number);
  // A preload may have filled the entry meanwhile; it is not decoded twice.
  if (it == pack->decodes.end() || it->second.state != kQueued) return;
  it->second.state = kDecoding;
  const std::string path = it->second.path;
  const uint64_t budget = pack->decode_budget_bytes;
  lock.unlock();
  std::shared_ptr<XxhTextureImage> image = decode_file(path, budget);
  lock.lock();
  // The old iterator may be invalid, since the map could change while unlocked. Any state other
  // than decoding means the entry was taken over, and the result is dropped.
  it = pack->decodes.find(number);
  if (it == pack->decodes.end() || it->second.state != kDecoding) return;
  if (!image) {
    // The failure is kept in the map, so later requests answer -1 without reading the file again
    // until the entry is evicted.
    it->second.state = kFailed;
    return;
  }
  const uint64_t n = image->pixels.size();
  evict_for(pack, n);
  it = pack->decodes.find(number);  // eviction never takes a decoding entry, but stay safe
  if (it == pack->decodes.end()) return;
  // Can happen although the decode had a limit: the budget may have been lowered meanwhile, or
  // what fills it cannot be evicted.
  if (pack->decoded_bytes + n > pack->decode_budget_bytes) {
    it->second.state = kFailed;
    return;
  }
  it->second.image = std::move(image);
  it->second.state = kReady;
  it->second.last_use = ++pack->use_clock;
  pack->decoded_bytes += n;
  ++pack->decoded_images;
}

// Looks at both queues again after each job and each wakeup, so a dump that arrived during a
// decode goes before the next decode.
void worker_main(XxhTexturePack* pack) {
  std::unique_lock<std::mutex> lock(pack->mutex);
  while (!pack->stop) {
    if (!pack->dump_queue.empty()) run_dump(pack, lock);
    else if (!pack->decode_queue.empty()) run_decode(pack, lock);
    else pack->wake.wait(lock);
  }
  // Queued dumps are still written; queued decodes are dropped.
  while (!pack->dump_queue.empty()) run_dump(pack, lock);
}

}  // namespace

// Does nothing if the thread already runs. It may be called with the pack's mutex held: the new
// thread waits for it before touching the queues.
bool xxh_texture_worker_start(XxhTexturePack* pack) {
  if (pack->thread.joinable()) return true;
  try {
    pack->thread = std::thread(worker_main, pack);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

XxhTexturePack::~XxhTexturePack() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so the worker cannot test it, miss the notification and then sleep for
    // good.
    stop = true;
  }
  wake.notify_all();
  // Waits until the remaining dumps are written, so the members the thread uses outlive it.
  if (thread.joinable()) thread.join();
}

// Returns 1 when the image is ready, 0 when the caller should ask again later and -1 when it
// cannot be had. Numbers start at 1.
int xxh_texture_pack_request_decode(XxhTexturePack* pack, uint64_t number) {
  if (!pack || number == 0 || number > pack->entries.size() || pack->entries[number - 1].ambiguous) return -1;
  try {
    std::lock_guard<std::mutex> lock(pack->mutex);
    if (auto it = pack->decodes.find(number); it != pack->decodes.end()) {
      it->second.last_use = ++pack->use_clock;
      return it->second.state == kReady ? 1 : it->second.state == kFailed ? -1 : 0;
    }
    // A zero budget turns off new on-demand decodes; preloaded images were already answered above.
    if (pack->decode_budget_bytes == 0) return -1;
    if (pack->decode_queue.size() >= kMaxQueuedDecodes) return 0;
    // Preloaded entries do not count: 600 entries with 100 preloaded make 500, below the limit of
    // 512. Failed ones may be evicted here too, and are then decoded anew when next requested.
    if (pack->decodes.size() - pack->preloaded_count >= kMaxDecodeEntries) {
      auto victim = oldest_evictable(pack, true);
      if (victim == pack->decodes.end()) return 0;
      pack->decoded_bytes -= image_bytes(victim->second);
      pack->decodes.erase(victim);
    }
    // Started before the entry is added, so a failed start leaves no entry queued forever.
    if (!xxh_texture_worker_start(pack)) return -1;
    pack->decodes.emplace(number, XxhDecode{kQueued, pack->entries[number - 1].path, nullptr, 0, false});
    pack->decode_queue.push_back(number);
    pack->wake.notify_one();
    return 0;
  } catch (...) {
    return -1;
  }
}

// On 1, the caller gets a view of the pixels and must release it; on 0 or -1, the view is empty
// and holds nothing.
int xxh_texture_pack_acquire_decoded(XxhTexturePack* pack, uint64_t number, XxhTexturePixels* pixels) {
  if (!pixels) return -1;
  *pixels = {};
  if (!pack) return -1;
  try {
    std::lock_guard<std::mutex> lock(pack->mutex);
    auto it = pack->decodes.find(number);
    if (it == pack->decodes.end()) return 0;
    XxhDecode& d = it->second;
    if (d.state == kFailed) return -1;
    if (d.state != kReady) return 0;
    // A reference of its own on the heap, which keeps the pixels valid after the entry is evicted
    // or replaced.
    auto* handle = new std::shared_ptr<XxhTextureImage>(d.image);
    d.last_use = ++pack->use_clock;
    pixels->pixels = d.image->pixels.data();
    pixels->width = int32_t(d.image->width);
    pixels->height = int32_t(d.image->height);
    pixels->stride = int32_t(d.image->width * 4);
    pixels->handle = handle;
    return 1;
  } catch (...) {
    *pixels = {};
    return -1;
  }
}

void xxh_texture_pixels_release(XxhTexturePixels* pixels) {
  if (!pixels) return;
  // Clearing the struct afterwards makes a second release harmless, because deleting a null
  // pointer does nothing.
  delete static_cast<std::shared_ptr<XxhTextureImage>*>(pixels->handle);
  *pixels = {};
}

void xxh_texture_pack_set_decode_budget(XxhTexturePack* pack, uint64_t bytes) {
  if (!pack) return;
  std::lock_guard<std::mutex> lock(pack->mutex);
  pack->decode_budget_bytes = std::min(bytes, kMaxDecodeBudget);
  // A lower budget takes effect at once, down to what can be evicted.
  evict_for(pack, 0);
}
