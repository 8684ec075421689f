// The XXH3-named pack's record of VRAM: snapshots of uploads, the rectangles where they are still
// intact, and the cuts that later writes and copies make in them. Bounded in bytes and entries.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "textures/xxh_texture_pack_internal.h"

namespace {

// VRAM is 1024 words wide and 512 lines high, 524288 words of 16 bits.
constexpr size_t kVramWords = 1024 * 512;
// Bounds the upload list and the source list separately.
constexpr size_t kMaxEntries = 8192;

bool intersects(const XxhRect& a, const XxhRect& b) { return xxh_texture_rects_intersect(a, b); }

// Right and bottom edges are exclusive, so equal rectangles contain each other.
bool contains(const XxhRect& outer, const XxhRect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
         outer.y + outer.height >= inner.y + inner.height;
}

// The width is in VRAM words, not texels: 256 texels take 64 words at 4 bits each, 128 at 8 bits
// and 256 at 16 bits.
XxhRect page_rect(const XxhMatchCache& c) {
  return {c.page_x, c.page_y, c.depth == 0 ? 64u : c.depth == 1 ? 128u : 256u, 256};
}

// False for direct colour, which reads no palette. A palette that would run past the right edge is
// clipped: 256 colours starting at x 900 give a width of 124.
bool palette_rect(const XxhMatchCache& c, XxhRect* r) {
  if (c.depth > 1 || c.clut_x >= 1024) return false;
  *r = {c.clut_x, c.clut_y, std::min(c.depth == 0 ? 16u : 256u, 1024u - c.clut_x), 1};
  return true;
}

bool cache_touches(const XxhMatchCache& c, const XxhRect& p) {
  XxhRect palette{};
  return intersects(page_rect(c), p) || (palette_rect(c, &palette) && intersects(palette, p));
}

// A page snapshot is stale once its page or a palette its usage records read is written.
bool page_source_touched(const XxhPageSource& s, const XxhRect& p) {
  if (intersects(s.source->rect, p)) return true;
  for (const XxhPaletteRecord& r : s.source->records)
    if (r.depth < 2 && intersects(XxhRect{r.clut_x, r.clut_y, r.palette_count, 1}, p)) return true;
  return false;
}

// Looks through the same four lists that an invalidation trims. A new kind of record must be added
// in both places, or a write touching only that record would return early and leave it stale.
bool anything_tracked_in(const XxhTexturePack* pack, const XxhRect& p) {
  for (const XxhUpload& u : pack->uploads)
    if (intersects(u.rect, p)) return true;
  for (const XxhPageSource& s : pack->page_sources)
    if (page_source_touched(s, p)) return true;
  for (const XxhRectHash& h : pack->rect_hashes)
    if (intersects(h.rect, p)) return true;
  for (const XxhMatchCache& c : pack->match_cache)
    if (cache_touches(c, p)) return true;
  return false;
}

// Cuts or drops the uploads a written piece overlaps; true when the upload list changed.
bool cut_uploads(XxhTexturePack* pack, const XxhRect& p) {
  // The common case returns before a new list is allocated.
  if (std::none_of(pack->uploads.begin(), pack->uploads.end(), [&](const XxhUpload& u) { return intersects(u.rect, p); }))
    return false;
  bool changed = false;
  std::vector<XxhUpload> kept;
  kept.reserve(pack->uploads.size());
  for (XxhUpload& u : pack->uploads) {
    if (!intersects(u.rect, p)) {
      if (kept.size() >= kMaxEntries) changed = true;
      else kept.push_back(std::move(u));
      continue;
    }
    changed = true;
    // The upload is dropped whole when it was cut too often, when the write covers it, or when
    // four more pieces might not fit. With 8188 kept, four pieces just reach the limit of 8192.
    if (u.splits >= pack->config.MaxVRAMWriteSplits || contains(p, u.rect) || kept.size() > kMaxEntries - 4) continue;
    const XxhRect& r = u.rect;
    // The overlap is clipped, then the rest is split into full-width strips above and below and
    // two side pieces beside it, so no pieces overlap. A 16 by 16 write at (16,16) in a 64 by 64
    // upload at (0,0) leaves 64x16, 64x32, 16x16 and 32x16, which is 4096 - 256 = 3840 words.
    const uint32_t ix = std::max(r.x, p.x), iy = std::max(r.y, p.y);
    const uint32_t iright = std::min(r.x + r.width, p.x + p.width), ibottom = std::min(r.y + r.height, p.y + p.height);
    const XxhRect pieces[4] = {
        {r.x, r.y, r.width, iy - r.y},
        {r.x, ibottom, r.width, r.y + r.height - ibottom},
        {r.x, iy, ix - r.x, ibottom - iy},
        {iright, iy, r.x + r.width - iright, ibottom - iy},
    };
    // Pieces share the snapshot of the whole upload and differ only in rectangle; each carries one
    // more split than its parent.
    for (const XxhRect& piece : pieces)
      if (piece.width && piece.height) kept.push_back({u.source, piece, u.splits + 1});
  }
  // Entries were moved out of the old list, so a failed allocation before this line leaves it with
  // emptied elements. The caller's catch clears the list for that reason.
  pack->uploads = std::move(kept);
  return changed;
}

template <typename T, typename F>
void erase_if_keep_order(std::vector<T>& v, F pred) {
  // Order matters to the callers: the back of the upload list is taken as the latest upload when
  // neighbours are merged.
  v.erase(std::remove_if(v.begin(), v.end(), pred), v.end());
}

bool vram_usable(const uint16_t* vram, size_t count) { return vram && count >= kVramWords; }

}  // namespace

// Copies a rectangle out of VRAM and registers it as the newest source. The rectangle must lie
// inside VRAM, since rows are read without wrapping. Null means that the budget or a failed
// finalize stood in the way.
std::shared_ptr<XxhSource> xxh_texture_capture_source(XxhTexturePack* pack, const XxhRect& rect, const uint16_t* vram,
                                                      uint8_t kind) {
  const uint64_t bytes = uint64_t(rect.width) * rect.height * 2;
  // A rectangle larger than the whole budget is refused before anything is evicted for it.
  // Snapshots cost two bytes a word, so 256 by 256 needs 131072 bytes.
  if (pack->max_hash_cache_vram_bytes < bytes) {
    pack->last_error = "upload snapshot exceeds bounded authoring budget";
    return nullptr;
  }
  // Evicts from the oldest source until the bytes fit and both lists have a free place.
  while (pack->snapshot_bytes + bytes > pack->max_hash_cache_vram_bytes || pack->uploads.size() >= kMaxEntries ||
         pack->sources.size() >= kMaxEntries) {
    if (pack->sources.empty()) return nullptr;
    const std::shared_ptr<XxhSource> oldest = pack->sources.front();
    // A source leaves only after it was finalized. If that fails it stays and the capture is given
    // up.
    if (!xxh_texture_finalize_source(pack, *oldest, false)) return nullptr;
    // Everything that refers to the source goes with it, so no list entry points to a snapshot
    // that is no longer counted.
    erase_if_keep_order(pack->uploads, [&](const XxhUpload& u) { return u.source == oldest; });
    erase_if_keep_order(pack->page_sources, [&](const XxhPageSource& s) { return s.source == oldest; });
    pack->snapshot_bytes -= oldest->pixels.size() * 2;
    pack->sources.pop_front();
    pack->match_cache.clear();
  }
  auto source = std::make_shared<XxhSource>();
  source->rect = rect;
  source->owner = pack;
  source->kind = kind;
  source->sampled = source->pending = false;
  source->pixels.reserve(size_t(rect.width) * rect.height);
  for (uint32_t row = 0; row < rect.height; ++row) {
    // A VRAM line is 1024 words, whatever the width of the rectangle.
    const uint16_t* line = vram + size_t(rect.y + row) * 1024 + rect.x;
    source->pixels.insert(source->pixels.end(), line, line + rect.width);
  }
  source->hash = xxh_texture_hash_words_le(source->pixels.data(), source->pixels.size());
  // Added at the back, which keeps the front the oldest for the eviction above.
  pack->sources.push_back(source);
  pack->snapshot_bytes += bytes;
  return source;
}

// Drops the sources that no upload or page snapshot refers to any more. It must run after those
// lists were trimmed.
void xxh_texture_retire_unused(XxhTexturePack* pack) {
  std::unordered_set<const XxhSource*> used;
  for (const XxhUpload& u : pack->uploads) used.insert(u.source.get());
  for (const XxhPageSource& s : pack->page_sources) used.insert(s.source.get());
  for (auto it = pack->sources.begin(); it != pack->sources.end();) {
    XxhSource& s = **it;
    if (used.count(&s)) {
      ++it;
    } else if (xxh_texture_finalize_source(pack, s, false)) {
      pack->snapshot_bytes -= s.pixels.size() * 2;
      it = pack->sources.erase(it);
    } else {
      // A source that could not be finalized stays in the list and is tried again on the next
      // call. An earlier error is not overwritten.
      if (pack->last_error.empty()) pack->last_error = "texture dump could not be finalized";
      ++it;
    }
  }
}

// Call it once the new words are in VRAM, because the snapshot is read from there. Returns 1 when
// the upload is tracked, else 0.
int xxh_texture_pack_track_upload(XxhTexturePack* pack, int x, int y, int w, int h, const uint16_t* vram,
                                  size_t vram_count) {
  if (!pack) return 0;
  // Comes before the checks, so that records the write made stale go even when the upload itself
  // cannot be tracked.
  xxh_texture_pack_invalidate(pack, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
  // Only the low 16 bits count: x = -1 becomes 65535 and fails the range check below.
  const uint32_t nx = uint16_t(x), ny = uint16_t(y), nw = uint16_t(w), nh = uint16_t(h);
  if (!vram_usable(vram, vram_count) || nw == 0 || nh == 0 || nx + nw > 1024 || ny + nh > 512) return 0;
  try {
    XxhRect capture{nx, ny, nw, nh};
    if (!pack->uploads.empty()) {
      const XxhUpload& last = pack->uploads.back();
      const XxhRect& s = last.source->rect;
      // Joins uploads that arrive in strips. A 64 by 16 upload at y 0 followed by one at y 16 with
      // the same x and width becomes a single 64 by 32 snapshot, if the new strip's height is
      // within the configured limit.
      const bool vertical = nx == s.x && nw == s.width && ny == s.y + s.height &&
                            nh <= pack->config.MaxVRAMWriteCoalesceHeight;
      const bool horizontal = ny == s.y && nh == s.height && nx == s.x + s.width &&
                              nw <= pack->config.MaxVRAMWriteCoalesceWidth;
      // A cut upload no longer covers its source's rectangle, and a sampled one has already been
      // used under its own hash, so neither is extended.
      if (last.splits == 0 && !last.source->sampled && (vertical || horizontal)) {
        const uint32_t right = std::max(s.x + s.width, nx + nw), bottom = std::max(s.y + s.height, ny + nh);
        capture.x = std::min(s.x, nx), capture.y = std::min(s.y, ny);
        capture.width = right - capture.x, capture.height = bottom - capture.y;
        // The references to the last upload end here; the values needed were copied into capture
        // first. Retiring the old snapshot now frees its bytes before the joined one is charged.
        pack->uploads.pop_back();
        xxh_texture_retire_unused(pack);
      }
    }
    std::shared_ptr<XxhSource> source = xxh_texture_capture_source(pack, capture, vram, 0);
    if (!source) return 0;
    pack->uploads.push_back({std::move(source), capture, 0});
    pack->match_cache.clear();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Forgets what a write to this rectangle makes stale. Coordinates wrap at the VRAM edges, and
// sizes count in their low 16 bits.
void xxh_texture_pack_invalidate(XxhTexturePack* pack, uint32_t x, uint32_t y, uint32_t width32, uint32_t height32) {
  const uint32_t width = uint16_t(width32), height = uint16_t(height32);
  if (!pack || width == 0 || height == 0) return;
  // A write larger than VRAM in either direction is treated as touching everything.
  if (width > 1024 || height > 512) return xxh_texture_pack_reset_tracking(pack);
  const uint32_t x0 = x % 1024, y0 = y % 512;
  // Up to four pieces result from wrapping. A 100 by 20 write at (1000,500) becomes 24x12 at
  // (1000,500), 76x12 at (0,500), 24x8 at (1000,0) and 76x8 at (0,0).
  const uint32_t w0 = std::min(width, 1024 - x0), h0 = std::min(height, 512 - y0);
  const uint32_t dw = width - w0, dh = height - h0;
  XxhRect pieces[4];
  size_t count = 0;
  for (const XxhRect& p : {XxhRect{x0, y0, w0, h0}, XxhRect{0, y0, dw, h0}, XxhRect{x0, 0, w0, dh}, XxhRect{0, 0, dw, dh}})
    if (p.width && p.height) pieces[count++] = p;
  // Most writes touch nothing tracked: they must leave the matching caches and the revision alone.
  if (std::none_of(pieces, pieces + count, [&](const XxhRect& p) { return anything_tracked_in(pack, p); })) return;
  // Moves once per write, not once per piece.
  ++pack->revision;
  try {
    bool changed = false;
    for (size_t i = 0; i < count; ++i) {
      const XxhRect& p = pieces[i];
      changed |= cut_uploads(pack, p);
      const size_t before = pack->page_sources.size();
      erase_if_keep_order(pack->page_sources, [&](const XxhPageSource& s) { return page_source_touched(s, p); });
      // Only uploads and page snapshots keep sources in use, so losing a hash or a cached match
      // needs no retiring.
      changed |= pack->page_sources.size() != before;
      erase_if_keep_order(pack->rect_hashes, [&](const XxhRectHash& h) { return intersects(h.rect, p); });
      erase_if_keep_order(pack->match_cache, [&](const XxhMatchCache& c) { return cache_touches(c, p); });
    }
    if (changed) xxh_texture_retire_unused(pack);
  } catch (const std::bad_alloc&) {
    // The lists may be half rebuilt here. Forgetting them costs matches, while keeping them could
    // match words that were overwritten.
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->rect_hashes.clear();
    pack->match_cache.clear();
  }
}

// First half of a VRAM copy, to be called before the words move; the second half follows once they
// have. Only the destination is changed here, and the source position serves just the bounds
// check. Returns 1 when a second half is expected.
int xxh_texture_pack_begin_copy(XxhTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                                uint32_t w, uint32_t h, const uint16_t* vram, size_t vram_count) {
  if (!pack || !vram_usable(vram, vram_count)) return 0;
  // Leftovers of a copy that was never ended are discarded.
  pack->converted_copies.clear();
  pack->copy_pending = false;
  const uint32_t sx = uint16_t(src_x), sy = uint16_t(src_y), dx = uint16_t(dst_x), dy = uint16_t(dst_y);
  const uint32_t cw = uint16_t(w), ch = uint16_t(h);
  // An empty copy, or one that crosses a VRAM edge, is never converted; its destination is only
  // invalidated.
  if (cw == 0 || ch == 0 || sx + cw > 1024 || sy + ch > 512 || dx + cw > 1024 || dy + ch > 512) {
    xxh_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
    return 0;
  }
  const XxhRect d{dx, dy, cw, ch};
  if (pack->config.ConvertCopiesToWrites) {
    try {
      for (const XxhUpload& u : pack->uploads) {
        if (!intersects(u.rect, d)) continue;
        // Finalized while the snapshot still stands for what was uploaded, before the copy changes
        // the words.
        if (!xxh_texture_finalize_source(pack, *u.source, false)) return 0;
        // An upload that holds the whole destination is remembered, to be captured again after the
        // copy; one that overlaps it partly is left to be cut.
        if (contains(u.rect, d)) pack->converted_copies.push_back({u.source->rect, u.rect, u.splits});
      }
      // Taken out before the invalidation below, which would otherwise cut them into pieces.
      erase_if_keep_order(pack->uploads, [&](const XxhUpload& u) { return contains(u.rect, d); });
    } catch (const std::bad_alloc&) {
      pack->converted_copies.clear();
      return 0;
    }
  }
  xxh_texture_pack_invalidate(pack, dx, dy, cw, ch);
  pack->copy_rect = d;
  pack->copy_pending = true;
  return 1;
}

// Second half of a copy: it works only after a successful first half, and once for each. VRAM must
// already hold the copied words, since the new snapshots are read from it.
int xxh_texture_pack_end_copy(XxhTexturePack* pack, const uint16_t* vram, size_t vram_count) {
  if (!pack || !pack->copy_pending || !vram_usable(vram, vram_count)) return 0;
  pack->copy_pending = false;
  try {
    for (const XxhConvertedCopy& c : pack->converted_copies) {
      // The full source rectangle is captured again, while the upload gets back its earlier
      // rectangle and split count, so the copy does not count as a cut.
      std::shared_ptr<XxhSource> source = xxh_texture_capture_source(pack, c.source_rect, vram, 0);
      if (!source) {
        pack->converted_copies.clear();
        return 0;
      }
      pack->uploads.push_back({std::move(source), c.upload_rect, c.splits});
    }
  } catch (const std::bad_alloc&) {
    pack->converted_copies.clear();
    return 0;
  }
  pack->converted_copies.clear();
  pack->match_cache.clear();
  ++pack->revision;
  return 1;
}

// Forgets all uploads, page snapshots, hashes and cached matches, after flushing the dumps that
// depend on them.
void xxh_texture_pack_reset_tracking(XxhTexturePack* pack) {
  if (!pack) return;
  const int flushed = xxh_texture_pack_flush_dumps(pack, nullptr, 0);
  pack->uploads.clear();
  pack->page_sources.clear();
  pack->converted_copies.clear();
  pack->copy_pending = false;
  // When the flush failed, the sources and their counters stay so that the pending records are not
  // lost; the uploads are gone either way.
  if (flushed >= 0) {
    pack->sources.clear();
    pack->snapshot_bytes = 0;
    pack->palette_record_count = 0;
  }
  pack->rect_hashes.clear();
  pack->match_cache.clear();
  ++pack->revision;
}

// Gives the new pack its own deep copy of the old pack's tracking. All is built in locals first,
// so running out of memory or budget while cloning leaves the new pack's lists as they were.
int xxh_texture_pack_copy_tracking(XxhTexturePack* new_pack, XxhTexturePack* old_pack) {
  if (!new_pack || !old_pack) return 0;
  if (new_pack == old_pack) return 1;
  try {
    std::vector<XxhUpload> uploads = old_pack->uploads;
    std::vector<XxhPageSource> page_sources = old_pack->page_sources;
    // Maps each old source to its one clone. Four pieces cut from one upload share a source, so it
    // is cloned and counted once and the pieces share the clone.
    std::unordered_map<const XxhSource*, std::shared_ptr<XxhSource>> clones;
    // Filled in order of first use, uploads before page snapshots; this becomes the new pack's
    // eviction order.
    std::deque<std::shared_ptr<XxhSource>> sources;
    uint64_t bytes = 0, records = 0;
    const bool same_root = new_pack->root == old_pack->root;
    auto clone = [&](std::shared_ptr<XxhSource>& ref) {
      auto [it, fresh] = clones.try_emplace(ref.get());
      if (fresh) {
        it->second = std::make_shared<XxhSource>(*ref);
        it->second->owner = new_pack;
        // Records already dumped elsewhere are dumped again into the new pack's folder.
        if (!same_root && !it->second->records.empty()) it->second->pending = true;
        sources.push_back(it->second);
        bytes += it->second->pixels.size() * 2;
        records += it->second->records.size();
      }
      ref = it->second;
    };
    for (XxhUpload& u : uploads) clone(u.source);
    for (XxhPageSource& s : page_sources) clone(s.source);
    if (bytes > new_pack->max_hash_cache_vram_bytes) return 0;
    // The sources about to be replaced may still have dumps to write, so they are flushed first,
    // and a failure stops the takeover.
    if (xxh_texture_pack_flush_dumps(new_pack, nullptr, 0) < 0) return 0;
    new_pack->uploads = std::move(uploads);
    new_pack->page_sources = std::move(page_sources);
    new_pack->sources = std::move(sources);
    new_pack->snapshot_bytes = bytes;
    new_pack->palette_record_count = records;
    // The history describes files under one root, so it is taken over only when both packs use the
    // same folder.
    if (same_root) new_pack->dump_history = old_pack->dump_history;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  new_pack->converted_copies.clear();
  new_pack->copy_pending = false;
  new_pack->rect_hashes.clear();
  new_pack->match_cache.clear();
  ++new_pack->revision;
  return 1;
}
