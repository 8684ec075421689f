// The XXH3-named pack's dump authoring: draws leave usage records on the VRAM snapshots they
// sample; checkpoints, retirement and flushes turn the records into named RGBA images queued for
// the pack worker, each name at most once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "textures/xxh_texture_pack_internal.h"

namespace {

// Records which parts of VRAM snapshots draws sample and with which palettes, then decodes those
// parts to RGBA and queues them as PNG jobs. xxh_texture_pack_dump_draw picks the snapshots and
// record_usage merges the draw into their records. Checkpoints and flushes call
// xxh_texture_finalize_source, which names a record, skips names in the history and passes the
// image to queue_dump. The queue and worker_error are shared with the worker under pack->mutex, so
// finalizing must start without that lock held.
constexpr uint64_t kMaxRecords = 8192;
// Once this many names are remembered the oldest is forgotten, and a forgotten name can be queued
// again.
constexpr size_t kMaxHistory = 8192;
constexpr size_t kMaxQueuedJobs = 8;
constexpr uint64_t kMaxQueuedBytes = 32ull << 20;
constexpr auto kCheckpointInterval = std::chrono::seconds(1);

// A null buffer or zero size means the caller wants no text. Long text is cut and still
// terminated.
void copy_text(char* buffer, size_t size, const std::string& text) {
  if (buffer && size) std::snprintf(buffer, size, "%s", text.c_str());
}

bool intersects(const XxhRect& a, const XxhRect& b) { return xxh_texture_rects_intersect(a, b); }

// The rectangles must overlap, or the unsigned subtractions wrap. Columns 0 to 63 and 48 to 111
// give x 48 and width 16.
XxhRect intersection(const XxhRect& a, const XxhRect& b) {
  const uint32_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  return {x, y, std::min(a.x + a.width, b.x + b.width) - x, std::min(a.y + a.height, b.y + b.height) - y};
}

// May take in texels that no draw sampled: columns 0 to 15 and 48 to 63 give 0 to 63.
XxhRect bounding_box(const XxhRect& a, const XxhRect& b) {
  const uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

bool same_rect(const XxhRect& a, const XxhRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Texels held by one 16-bit VRAM word: four 4-bit indices, two 8-bit indices or one direct colour.
uint32_t scale_of(uint8_t depth) { return depth == 0 ? 4 : depth == 1 ? 2 : 1; }

// Adding 15 before dividing by 31 rounds to nearest: 31 gives 255, and 16 gives 4095 / 31 = 132.
uint8_t expand5(uint32_t c) { return uint8_t((c * 255 + 15) / 31); }

// The rectangle is relative to the source. A full rectangle reuses the stored hash; a partial one
// is packed row by row first, so the result does not depend on the source's width and agrees with
// xxh_texture_hash_rect over the same words.
uint64_t snapshot_hash(const XxhSource& source, const XxhRect& r) {
  if (r.x == 0 && r.y == 0 && r.width == source.rect.width && r.height == source.rect.height) return source.hash;
  std::vector<uint16_t> words;
  words.reserve(size_t(r.width) * r.height);
  for (uint32_t row = 0; row < r.height; ++row) {
    const uint16_t* line = source.pixels.data() + size_t(r.y + row) * source.rect.width + r.x;
    words.insert(words.end(), line, line + r.width);
  }
  return xxh_texture_hash_words_le(words.data(), words.size());
}

// Width grows by the texels per word, so 16 words of 4-bit data become 64 pixels. Palette slots
// beyond the copied entries are zero and decode as colour 0.
std::shared_ptr<XxhTextureImage> build_image(const XxhSource& source, const XxhPaletteRecord& p, const XxhRect& r,
                                             bool semi_transparent, bool force_alpha) {
  const uint32_t f = scale_of(p.depth);
  auto image = std::make_shared<XxhTextureImage>();
  image->width = f * r.width;
  image->height = r.height;
  image->pixels.resize(size_t(image->width) * image->height * 4);
  uint8_t* out = image->pixels.data();
  for (uint32_t i = 0; i < r.height; ++i) {
    const uint16_t* line = source.pixels.data() + size_t(r.y + i) * source.rect.width + r.x;
    for (uint32_t j = 0; j < image->width; ++j, out += 4) {
      const uint16_t v = line[j / f];
      // The lowest bits hold the leftmost texel: in 4-bit data the word 0x4321 yields indices 1,
      // 2, 3, 4 from left to right.
      const uint16_t colour = p.depth == 0   ? p.palette[(v >> (4 * (j % 4))) & 15]
                              : p.depth == 1 ? p.palette[(v >> (8 * (j % 2))) & 255]
                                             : v;
      out[0] = expand5(colour & 31);
      out[1] = expand5((colour >> 5) & 31);
      out[2] = expand5((colour >> 10) & 31);
      out[3] = 255;
      // Only the full word 0 is transparent; black with bit 15 set (0x8000) stays visible. Forced
      // alpha leaves every pixel at 255.
      if (!force_alpha && colour == 0) out[3] = 0;
      else if (!force_alpha && semi_transparent && colour & 0x8000) out[3] = 143;
    }
  }
  return image;
}

// Hands one image to the worker, waiting for room in its queue; false when the worker reported an error.
bool queue_dump(XxhTexturePack* pack, const std::string& name, std::shared_ptr<XxhTextureImage> image) {
  const uint64_t bytes = image->pixels.size();
  std::unique_lock<std::mutex> lock(pack->mutex);
  if (!xxh_texture_worker_start(pack)) {
    pack->last_error = "cannot start the texture pack worker";
    return false;
  }
  for (;;) {
    // Tested again after each wake, because the worker may have failed while this thread was
    // waiting for room.
    if (!pack->worker_error.empty()) {
      pack->last_error = pack->worker_error;
      return false;
    }
    // The byte limit applies only when something is already queued. An image larger than the limit
    // would otherwise wait forever.
    const bool full = pack->dump_queue.size() >= kMaxQueuedJobs ||
                      (pack->queued_dump_bytes && pack->queued_dump_bytes + bytes > kMaxQueuedBytes);
    if (!full) break;
    pack->wake.wait(lock);
  }
  XxhDumpHistory& history = *pack->dump_history;
  // First in, first out: order holds the age of the names, and the set gives the quick lookup in
  // xxh_texture_finalize_source.
  if (history.order.size() >= kMaxHistory) {
    history.names.erase(history.order.front());
    history.order.pop_front();
  }
  history.names.insert(name);
  history.order.push_back(name);
  pack->queued_dump_bytes += bytes;
  pack->dump_queue.push_back({pack->dump_dir / (name + ".png"), std::move(image)});
  ++pack->dumped_textures;
  pack->wake.notify_one();
  return true;
}

// Returns true when the draw added something new to the source's records. False covers both a
// repeated draw and a failure, so the caller tells them apart through last_error.
bool record_usage(XxhTexturePack* pack, XxhSource& source, const XxhRect& r, const HdTextureDrawQuery& q, bool semi) {
  source.sampled = true;
  // Zeroed so that the whole palette array can be compared below, even when few or no entries are
  // copied.
  XxhPaletteRecord n{};
  n.rect = {r.x - source.rect.x, r.y - source.rect.y, r.width, r.height};
  n.page_x = q.page_x, n.page_y = q.page_y, n.depth = q.depth, n.clut_x = q.clut_x, n.clut_y = q.clut_y;
  n.semi_transparent = semi;
  if (q.depth < 2) {
    // The CLUT must start inside VRAM on a 16-word boundary. Otherwise the draw is not recorded,
    // though the source stays marked as sampled.
    if (q.clut_x >= 1024 || q.clut_x % 16 || q.clut_y >= 512) return false;
    // A CLUT is cut at the right edge of VRAM: an 8-bit one at x 896 has 1024 - 896 = 128 entries.
    n.palette_count = uint16_t(std::min<uint32_t>(q.depth == 0 ? 16 : 256, 1024u - q.clut_x));
    std::memcpy(n.palette, q.vram + size_t(q.clut_y) * 1024 + q.clut_x, n.palette_count * sizeof(uint16_t));
    n.palette_hash = xxh_texture_hash_words_le(n.palette, n.palette_count);
  }
  for (XxhPaletteRecord& e : source.records) {
    // The full palette comparison keeps two palettes with equal hashes apart.
    if (e.depth != n.depth || e.palette_hash != n.palette_hash || std::memcmp(e.palette, n.palette, sizeof n.palette))
      continue;
    // Equal colours at another CLUT position make a separate record. Direct colour has no CLUT, so
    // its position is ignored.
    if (n.depth < 2 && (e.clut_x != n.clut_x || e.clut_y != n.clut_y)) continue;
    const XxhRect merged = e.rect.width && e.rect.height ? bounding_box(e.rect, n.rect) : n.rect;
    // Growth of the rectangle or a first semi-transparent use changes what would be dumped; a
    // repeat inside the known area does not.
    const bool changed = !same_rect(merged, e.rect) || (semi && !e.semi_transparent);
    e.semi_transparent |= semi;
    e.rect = merged;
    source.pending |= changed;
    return changed;
  }
  // The budget counts records across sources. Finalizing without keeping records frees them, and
  // the walk stops as soon as one slot is open.
  if (pack->palette_record_count >= kMaxRecords) {
    // Copy the list: finalizing never removes sources, but keep the walk independent of it.
    const std::deque<std::shared_ptr<XxhSource>> sources = pack->sources;
    for (const std::shared_ptr<XxhSource>& s : sources) {
      if (pack->palette_record_count < kMaxRecords) break;
      if (s->owner != pack || s->records.empty()) continue;
      if (!xxh_texture_finalize_source(pack, *s, false)) return false;
    }
    if (pack->palette_record_count >= kMaxRecords) {
      pack->last_error = "palette record budget exhausted";
      return false;
    }
  }
  source.records.push_back(n);
  ++pack->palette_record_count;
  source.pending = true;
  return true;
}

}  // namespace

// Turns each record into a named image. On failure the records and the pending flag stay, so a
// later call tries again and the history skips names already queued. A source owned by another
// pack is left alone and counts as success.
bool xxh_texture_finalize_source(XxhTexturePack* pack, XxhSource& source, bool keep_records) {
  if (source.owner != pack) return true;
  const XxhTexturePackConfig& cfg = pack->config;
  bool ok = true;
  for (const XxhPaletteRecord& p : source.records) {
    const uint32_t f = scale_of(p.depth);
    XxhRect r = p.rect;
    // Only page captures are widened to the whole page; uploads (kind 0) keep their sampled
    // rectangle.
    if (source.kind == 1 && cfg.DumpFullTexturePages) r = {0, 0, source.rect.width, source.rect.height};
    if (p.depth == 2 && !cfg.DumpC16Textures) continue;
    // Width is compared in texels: 8 words of 4-bit data count as 32.
    if (f * r.width < cfg.DumpTextureWidthThreshold || r.height < cfg.DumpTextureHeightThreshold) continue;
    XxhTextureKey key{};
    // An upload is named by the hash of its whole content plus the rectangle within it, while a
    // page capture is hashed over the rectangle alone.
    key.texture_hash = source.kind == 0 ? source.hash : snapshot_hash(source, r);
    key.palette_hash = p.palette_hash;
    // Source sizes stay in VRAM words, while the rectangle's x and width below are in texels: word
    // 4 of a 4-bit source gives rect_x 16.
    key.source_width = uint16_t(source.rect.width);
    key.source_height = uint16_t(source.rect.height);
    key.rect_x = uint16_t(f * r.x), key.rect_y = uint16_t(r.y);
    key.rect_width = uint16_t(f * r.width), key.rect_height = uint16_t(r.height);
    key.kind = source.kind;
    key.format = p.depth;
    // Forced alpha makes both variants identical in pixels, so the flag is dropped to give them
    // one name.
    key.semi_transparent = p.semi_transparent && !cfg.DumpTextureForceAlphaChannel;
    if (p.depth < 2) {
      // Starts as an inverted range so that the first index found sets both ends.
      uint32_t lo = p.depth == 0 ? 15 : 255, hi = 0;
      if (cfg.ReducePaletteRange) {
        const uint32_t mask = p.depth == 0 ? 15 : 255, shift = p.depth == 0 ? 4 : 8;
        for (uint32_t y = r.y; y < r.y + r.height; ++y) {
          const uint16_t* line = source.pixels.data() + size_t(y) * source.rect.width;
          for (uint32_t x = r.x; x < r.x + r.width; ++x)
            for (uint32_t k = 0; k < f; ++k) {
              const uint32_t index = (line[x] >> (shift * k)) & mask;
              lo = std::min(lo, index), hi = std::max(hi, index);
            }
        }
        // Indices beyond the copied entries are pulled back: with 128 entries, index 200 counts as
        // 127. This also keeps the hash below within the valid part of the palette.
        lo = std::min<uint32_t>(lo, p.palette_count - 1u);
        hi = std::min<uint32_t>(hi, p.palette_count - 1u);
        // The reduced range's hash covers as many entries as the range, counted from entry 0.
        key.palette_hash = xxh_texture_hash_words_le(p.palette, hi - lo + 1);
      } else {
        lo = 0, hi = p.depth == 0 ? 15 : 255;
      }
      key.palette_min = uint8_t(lo), key.palette_max = uint8_t(hi);
    }
    char name[192];
    if (!xxh_texture_format_name(&key, name, sizeof name) || !name[0]) continue;
    // Looked up before the image is built, which spares the decoding of known textures.
    if (pack->dump_history->names.count(name)) continue;
    std::shared_ptr<XxhTextureImage> image =
        build_image(source, p, r, key.semi_transparent, cfg.DumpTextureForceAlphaChannel);
    if (!queue_dump(pack, name, std::move(image))) ok = false;
  }
  if (!ok) return false;
  source.pending = false;
  if (!keep_records) {
    pack->palette_record_count -= std::min<uint64_t>(pack->palette_record_count, source.records.size());
    source.records.clear();
  }
  return true;
}

// Returns 1 when new usage was recorded, 0 when there was nothing to add and -1 on error, with the
// text in message.
int xxh_texture_pack_dump_draw(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                               char* message, size_t size) {
  if (!pack || !query) return -1;
  try {
    XxhRect r{};
    if (!xxh_texture_query_rect(*query, &r)) return 0;
    {
      // Held only for this check. Recording can reach queue_dump, which locks the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> lock(pack->mutex);
      if (!pack->worker_error.empty()) return copy_text(message, size, pack->worker_error), -1;
    }
    // Done before the direct-colour exit, so uploads are marked as sampled even when nothing is
    // recorded for them.
    for (const XxhUpload& u : pack->uploads)
      if (intersects(u.rect, r)) u.source->sampled = true;
    if (query->depth == 2 && !pack->config.DumpC16Textures) return 0;
    const bool semi = semi_transparent != 0;
    bool result = false;
    if (!pack->config.DumpTexturePages) {
      // Recording may finalize sources but never changes the upload list.
      for (const XxhUpload& u : pack->uploads)
        if (intersects(u.rect, r)) result |= record_usage(pack, *u.source, intersection(u.rect, r), *query, semi);
    } else {
      // Pages are measured in words: 256 texels take 64, 128 or 256 words depending on depth.
      const XxhRect page{query->page_x, query->page_y, query->depth == 0 ? 64u : query->depth == 1 ? 128u : 256u, 256};
      std::shared_ptr<XxhSource> source;
      for (const XxhPageSource& p : pack->page_sources)
        if (p.depth == query->depth && p.source->rect.x == page.x && p.source->rect.y == page.y &&
            (query->depth == 2 || (p.clut_x == query->clut_x && p.clut_y == query->clut_y))) {
          source = p.source;
          break;
        }
      if (!source) {
        source = xxh_texture_capture_source(pack, page, query->vram, 1);
        if (source) pack->page_sources.push_back({source, query->depth, query->clut_x, query->clut_y});
      }
      if (source) result = record_usage(pack, *source, r, *query, semi);
    }
    // Also catches an error left by an earlier call, since last_error is not cleared at the start.
    if (!pack->last_error.empty()) return copy_text(message, size, pack->last_error), -1;
    // The clock is read only on every 256th call that gets this far, which keeps ordinary draws
    // cheap.
    if ((++pack->dump_calls & 0xFF) == 0 && std::chrono::steady_clock::now() >= pack->checkpoint_deadline) {
      if (xxh_texture_pack_checkpoint_dumps(pack, message, size) < 0) return -1;
      pack->checkpoint_deadline = std::chrono::steady_clock::now() + kCheckpointInterval;
    }
    return result ? 1 : 0;
  } catch (const std::exception& e) {
    copy_text(message, size, e.what());
  } catch (...) {
    copy_text(message, size, "texture dump allocation failed");
  }
  return -1;
}

int xxh_texture_pack_checkpoint_dumps(XxhTexturePack* pack, char* message, size_t size) {
  if (!pack) return -1;
  if (pack->sources.empty()) return 1;
  try {
    bool ok = true;
    // Records are kept so that later draws can still widen them. One failed source does not stop
    // the others.
    for (const std::shared_ptr<XxhSource>& s : pack->sources)
      if (s->pending) ok &= xxh_texture_finalize_source(pack, *s, true);
    if (ok) return 1;
    copy_text(message, size, pack->last_error);
  } catch (const std::exception& e) {
    copy_text(message, size, e.what());
  } catch (...) {
    copy_text(message, size, "texture dump checkpoint allocation failed");
  }
  return -1;
}

// Finalizes and drops the records, then blocks until the worker has finished, even if some source
// failed.
int xxh_texture_pack_flush_dumps(XxhTexturePack* pack, char* message, size_t size) {
  if (!pack) return -1;
  try {
    bool ok = true;
    for (const std::shared_ptr<XxhSource>& s : pack->sources) ok &= xxh_texture_finalize_source(pack, *s, false);
    std::unique_lock<std::mutex> lock(pack->mutex);
    // An empty queue is not enough: worker_busy covers a job already taken out but not yet done.
    pack->wake.wait(lock, [&] { return pack->dump_queue.empty() && !pack->worker_busy; });
    if (!pack->worker_error.empty()) {
      // Reported once: dumping resumes after the caller showed it.
      if (message && size) copy_text(message, size, pack->worker_error), pack->worker_error.clear();
      return -1;
    }
    if (ok) return 1;
    copy_text(message, size, pack->last_error);
  } catch (const std::exception& e) {
    copy_text(message, size, e.what());
  } catch (...) {
    copy_text(message, size, "texture dump finalization allocation failed");
  }
  return -1;
}

void xxh_texture_pack_reset_dump(XxhTexturePack* pack) {
  if (!pack) return;
  // The result is ignored, because both error texts are cleared below.
  xxh_texture_pack_flush_dumps(pack, nullptr, 0);
  // A fresh history lets names that were already dumped be queued again.
  pack->dump_history = std::make_shared<XxhDumpHistory>();
  pack->last_error.clear();
  std::lock_guard<std::mutex> lock(pack->mutex);
  pack->worker_error.clear();
}
