// The hash-named pack's upload tracking (which VRAM words still hold which upload's pixels, on a grid
// of 32 x 32-word cells), matching a draw against it, and the tracking state block save states keep.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/le_bytes.h"
#include "textures/hd_texture_pack_internal.h"

namespace {

// Catalogue key used when no entry names the draw's own palette CRC; matching tries it for indexed
// draws and not for 15-bit ones.
constexpr uint32_t kIndexClut = 0xFFFFFFFFu;
// Saving and parsing apply the same limits. A block at both count limits takes 24 + 20 * 8192 + 12
// * 262144 = 3309592 bytes, so the byte limit mainly turns away oversized input early.
constexpr uint32_t kMaxStateUploads = 8192;
constexpr uint64_t kMaxStateFragments = 262144;
constexpr uint64_t kMaxStateBytes = 8388608;
// Packed little-endian sizes: the header is tag 4, version 4, next serial 8, count 4, zero 4; an
// upload is serial 8, hash 4, width 2, height 2, fragment count 4; a fragment is six 16-bit
// values.
constexpr size_t kStateHeader = 24, kStateUpload = 20, kStateFragment = 12;

// Edges are half-open, so rectangles that only touch do not overlap. The all-zero bounds of an
// emptied upload overlap nothing.
bool overlap(const HdRect& a, const HdRect& b) {
  return b.x < a.x + a.width && a.x < b.x + b.width && b.y < a.y + a.height && a.y < b.y + b.height;
}
HdRect rect_of(const HdFragment& f) { return {f.x, f.y, f.width, f.height}; }

// Calls fn(cell) for each grid cell of the rectangle, rows outer.
template <typename Fn>
void for_cells(const HdRect& r, Fn&& fn) {
  // Width 0 at x 0 would wrap x + width - 1 to the largest value, and the clamp below would turn
  // that into a walk over the full row.
  if (!r.width || !r.height) return;
  // The last word, not the end, picks the last cell: x 30 with width 4 ends at word 33 and touches
  // columns 0 and 1, while x 0 with width 32 stays in column 0.
  const uint32_t c1 = std::min((r.x + r.width - 1) / 32, uint32_t(kHdGridColumns - 1));
  const uint32_t r1 = std::min((r.y + r.height - 1) / 32, uint32_t(kHdGridRows - 1));
  for (uint32_t row = r.y / 32; row <= r1; ++row)
    for (uint32_t col = r.x / 32; col <= c1; ++col) fn(uint16_t(col + row * kHdGridColumns));
}

// Cells are filled from the bounds, so a cell may list an upload none of whose fragments reach it;
// users of the index must test the fragments. by_serial points into pack->uploads, so whatever
// moves those records must rebuild the index.
void index_add(HdTexturePack* pack, HdUpload& u) {
  if (u.fragments.empty() || !u.bounds.width || !u.bounds.height) return;
  pack->by_serial[u.serial] = &u;
  for_cells(u.bounds, [&](uint16_t cell) {
    pack->cells[cell].push_back(u.serial);
    u.cells.push_back(cell);
  });
}

// Works from the cells the upload noted when it was added, not from its bounds, so it may be
// called after the bounds have shrunk.
void index_remove(HdTexturePack* pack, HdUpload& u) {
  for (uint16_t cell : u.cells) {
    auto& list = pack->cells[cell];
    list.erase(std::remove(list.begin(), list.end(), u.serial), list.end());
  }
  u.cells.clear();
  pack->by_serial.erase(u.serial);
}

// An empty rectangle is neutral here. Without that, starting from a zeroed rectangle would stretch
// every result to the VRAM origin.
HdRect grow(const HdRect& a, const HdRect& b) {
  if (!a.width || !a.height) return b;
  if (!b.width || !b.height) return a;
  const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Every sampled rectangle lies inside the union of the upload's fragments.
bool covers(const HdUpload& u, const HdRect* rects, size_t count) {
  if (u.fragments.empty()) return false;
  // Cuts each fragment out of the sampled rectangle; whatever remains is a word the upload no
  // longer holds. Sampling words 0-63 with fragments 0-31 and 32-63 leaves 32-63 after the first
  // cut and nothing after the second.
  std::vector<HdFragment> pieces, next;
  for (size_t i = 0; i < count; ++i) {
    pieces.assign(1, HdFragment{rects[i].x, rects[i].y, rects[i].width, rects[i].height, 0, 0});
    for (const HdFragment& f : u.fragments) {
      next.clear();
      for (const HdFragment& p : pieces) hd_subtract_fragment(p, rect_of(f), &next);
      pieces.swap(next);
      if (pieces.empty()) break;
    }
    if (!pieces.empty()) return false;
  }
  return true;
}

// Filled completely before the pack is touched, so a refused block leaves the current tracking as
// it was.
struct ParsedState {
  uint64_t next_serial = 0;
  std::vector<HdUpload> uploads;
};

bool parse_state(const void* block, uint64_t size, ParsedState* out) {
  if (!block || size < kStateHeader || size > kMaxStateBytes) return false;
  const auto* b = static_cast<const uint8_t*>(block);
  if (std::memcmp(b, "HDT1", 4) != 0 || psx_le_get32(b + 4) != 1) return false;
  ParsedState st;
  st.next_serial = psx_le_get64(b + 8);
  const uint32_t count = psx_le_get32(b + 16);
  // Serial 0 is never valid, and the last header word must be zero. The count is capped before it
  // sizes the reserve below.
  if (!st.next_serial || count > kMaxStateUploads || psx_le_get32(b + 20) != 0) return false;
  size_t at = kStateHeader;
  uint64_t fragments = 0, max_serial = 0;
  std::unordered_set<uint64_t> serials;
  st.uploads.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // at never passes size, because each advance follows a check that the bytes are there, so the
    // subtraction cannot wrap.
    if (size - at < kStateUpload) return false;
    HdUpload u{};
    u.serial = psx_le_get64(b + at);
    u.texture_hash = psx_le_get32(b + at + 8);
    u.width = psx_le_get16(b + at + 12);
    u.height = psx_le_get16(b + at + 14);
    const uint32_t n = psx_le_get32(b + at + 16);
    at += kStateUpload;
    if (!u.serial || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512 || n < 1) return false;
    fragments += n;
    if (fragments > kMaxStateFragments) return false;
    // Compares by division before reserving, so a large n cannot overflow a product or ask for
    // more fragments than the block can hold.
    if ((size - at) / kStateFragment < n) return false;
    u.fragments.reserve(n);
    for (uint32_t k = 0; k < n; ++k, at += kStateFragment) {
      const HdFragment f{psx_le_get16(b + at), psx_le_get16(b + at + 2), psx_le_get16(b + at + 4),
                         psx_le_get16(b + at + 6), psx_le_get16(b + at + 8), psx_le_get16(b + at + 10)};
      // A fragment must lie inside VRAM without wrapping and read from inside its upload. The
      // 16-bit values are widened first, so the sums cannot overflow.
      if (f.width < 1 || f.height < 1 || f.x + f.width > 1024 || f.y + f.height > 512 || f.src_x + f.width > u.width ||
          f.src_y + f.height > u.height)
        return false;
      // Fragments of one upload must be disjoint: each VRAM word maps back to a single source
      // word.
      for (const HdFragment& g : u.fragments)
        if (overlap(rect_of(f), rect_of(g))) return false;
      u.fragments.push_back(f);
    }
    u.bounds = hd_fragment_bounds(u.fragments);
    // by_serial is keyed by serial, so a duplicate would hide one of the two uploads.
    if (!serials.insert(u.serial).second) return false;
    max_serial = std::max(max_serial, u.serial);
    st.uploads.push_back(std::move(u));
  }
  // Trailing bytes are refused, and the next serial must exceed every stored one, or a later
  // upload could reuse a serial. An empty list passes, since its maximum stays 0.
  if (at != size || max_serial >= st.next_serial) return false;
  *out = std::move(st);
  return true;
}

}  // namespace

// ---- Rectangles and the grid index -------------------------------------------------------------

std::vector<HdRect> hd_physical_rects(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  std::vector<HdRect> out;
  // A size out of range gives an empty list, which callers must allow for before reading the first
  // element.
  if (width < 1 || width > 1024 || height < 1 || height > 512) return out;
  const uint32_t px = x & 1023, py = y & 511;
  const uint32_t w1 = std::min(width, 1024 - px), h1 = std::min(height, 512 - py);
  // The piece holding the start corner comes first, and track_upload relies on that. For x 1000
  // and width 100, this piece is 24 words wide and the next one covers 76 words from column 0.
  out.push_back({px, py, w1, h1});
  if (width > w1) out.push_back({0, py, width - w1, h1});
  if (height > h1) out.push_back({px, 0, w1, height - h1});
  if (width > w1 && height > h1) out.push_back({0, 0, width - w1, height - h1});
  return out;
}

void hd_subtract_fragment(const HdFragment& f, const HdRect& r, std::vector<HdFragment>* out) {
  if (!overlap(rect_of(f), r)) {
    out->push_back(f);
    return;
  }
  const uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.height, r.y + r.height);
  const uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.width, r.x + r.width);
  if (top > f.y) out->push_back({f.x, f.y, f.width, top - f.y, f.src_x, f.src_y});
  if (f.y + f.height > bottom)
    out->push_back({f.x, bottom, f.width, f.y + f.height - bottom, f.src_x, f.src_y + bottom - f.y});
  if (left > f.x) out->push_back({f.x, top, left - f.x, bottom - top, f.src_x, f.src_y + top - f.y});
  if (f.x + f.width > right)
    out->push_back({right, top, f.x + f.width - right, bottom - top, f.src_x + right - f.x, f.src_y + top - f.y});
}

HdRect hd_fragment_bounds(const std::vector<HdFragment>& fragments) {
  HdRect b{};
  for (const HdFragment& f : fragments) b = grow(b, rect_of(f));
  return b;
}

// Must run after any change that can move records in pack->uploads, since by_serial holds their
// addresses. It also tightens tracked_bounds, which may stay too large after a partial
// invalidation; that only makes the early exit there less frequent.
void hd_upload_index_rebuild(HdTexturePack* pack) {
  for (auto& list : pack->cells) list.clear();
  pack->by_serial.clear();
  pack->tracked_bounds = {};
  for (HdUpload& u : pack->uploads) {
    u.cells.clear();
    index_add(pack, u);
    pack->tracked_bounds = grow(pack->tracked_bounds, u.bounds);
  }
}

std::vector<uint64_t> hd_upload_index_collect(HdTexturePack* pack, const std::vector<HdRect>& rects) {
  std::vector<uint64_t> out;
  for (const HdRect& r : rects)
    for_cells(r, [&](uint16_t cell) { out.insert(out.end(), pack->cells[cell].begin(), pack->cells[cell].end()); });
  // An upload spanning several cells is collected once per cell, so duplicates are dropped. The
  // result is in ascending serial order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- Tracking ----------------------------------------------------------------------------------

int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* pixels, uint64_t count, uint32_t* crc_out) {
  if (crc_out) *crc_out = 0;
  // pixels may hold more than w * h words; only the first w * h are hashed.
  if (!pack || !pixels || w < 1 || w > 1024 || h < 1 || h > 512 || count < uint64_t(w) * h) return 0;
  const uint32_t crc = hd_texture_crc32_words_le(pixels, size_t(w) * h);
  // Has to come before the new record is added, or it would cut the new upload too. Older uploads
  // lose these words, so each word belongs to the latest upload that wrote it.
  hd_texture_pack_invalidate(pack, x, y, w, h);
  HdUpload u{};
  u.serial = pack->next_serial++;
  u.texture_hash = crc;
  u.width = w, u.height = h;
  const std::vector<HdRect> rects = hd_physical_rects(x, y, w, h);
  const uint32_t w1 = rects[0].width, h1 = rects[0].height;
  // Pieces that wrapped past an edge start further into the source. For x 1000 and width 100, the
  // piece at column 0 starts at source column 24.
  for (const HdRect& r : rects)
    u.fragments.push_back({r.x, r.y, r.width, r.height, r.x == rects[0].x ? 0 : w1, r.y == rects[0].y ? 0 : h1});
  u.bounds = hd_fragment_bounds(u.fragments);
  pack->uploads.push_back(std::move(u));
  // push_back may have reallocated the vector, which leaves the addresses in by_serial stale until
  // this rebuild.
  hd_upload_index_rebuild(pack);
  if (crc_out) *crc_out = crc;
  return 1;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  if (!pack || w < 1 || w > 1024 || h < 1 || h > 512) return;
  if (!pack->tracked_bounds.width || !pack->tracked_bounds.height) return;
  // The quick exit is limited to rectangles that do not wrap; a wrapping one has pieces on
  // opposite edges and must be split first.
  if (uint32_t(x) + w <= 1024 && uint32_t(y) + h <= 512 && !overlap({x, y, w, h}, pack->tracked_bounds)) return;
  const std::vector<HdRect> rects = hd_physical_rects(x, y, w, h);
  // Takes a copy of the serials, because index_remove and index_add edit the cell lists during the
  // loop.
  const std::vector<uint64_t> candidates = hd_upload_index_collect(pack, rects);
  bool emptied = false;
  std::vector<HdFragment> next;
  for (uint64_t serial : candidates) {
    const auto found = pack->by_serial.find(serial);
    if (found == pack->by_serial.end()) continue;
    // Refers to the record in pack->uploads, which the loop does not resize, so it outlives the
    // by_serial entry that index_remove erases.
    HdUpload& u = *found->second;
    for (const HdRect& r : rects) {
      if (!overlap(u.bounds, r)) continue;
      next.clear();
      for (const HdFragment& f : u.fragments) hd_subtract_fragment(f, r, &next);
      u.fragments.swap(next);
      // Once the last fragment is gone the bounds are zero, so the overlap test skips the
      // remaining rectangles for this upload.
      u.bounds = hd_fragment_bounds(u.fragments);
      index_remove(pack, u);
      if (!u.fragments.empty()) index_add(pack, u);
      else emptied = true;
    }
  }
  // Uploads that were merely cut stay in place with a current index. Only erasing shifts the
  // records and calls for a rebuild.
  if (!emptied) return;
  pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                     [](const HdUpload& u) { return u.fragments.empty(); }),
                      pack->uploads.end());
  hd_upload_index_rebuild(pack);
}

// next_serial is kept, so serials handed out before a reset are not used again afterwards.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  if (!pack) return;
  pack->uploads.clear();
  for (auto& list : pack->cells) list.clear();
  pack->by_serial.clear();
  pack->tracked_bounds = {};
}

uint64_t hd_texture_pack_tracking_upload_count(HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

// Writes JSON objects separated by commas, newest upload first and without enclosing brackets, and
// returns how many were written.
int hd_texture_pack_debug_uploads_at(HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t out_size) {
  if (!out || !out_size) return 0;
  out[0] = 0;
  if (!pack) return 0;
  size_t used = 0;
  int written = 0;
  for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
    const HdFragment* hit = nullptr;
    for (const HdFragment& f : it->fragments)
      if (f.x <= x && x < f.x + f.width && f.y <= y && y < f.y + f.height) {
        hit = &f;
        break;
      }
    if (!hit) continue;
    char obj[256];
    const int n = std::snprintf(obj, sizeof obj,
                                "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],"
                                "\"src\":[%u,%u],\"in_pack\":%d}",
                                written ? "," : "", (unsigned long long)it->serial, it->texture_hash, it->width,
                                it->height, hit->x, hit->y, hit->width, hit->height, hit->src_x, hit->src_y,
                                hd_texture_pack_has_texture(pack, it->texture_hash));
    // Counts the terminator too, and stops at the first object that does not fit, so out always
    // ends after a whole object.
    if (n < 0 || used + size_t(n) + 1 > out_size) break;
    std::memcpy(out + used, obj, size_t(n) + 1);
    used += size_t(n);
    ++written;
  }
  return written;
}

// ---- Matching ----------------------------------------------------------------------------------

int hd_texture_pack_match(HdTexturePack* pack, const HdTextureDrawQuery* q, HdTextureMatch* out) {
  // Turns the draw into VRAM rectangles, gathers the uploads near them from the grid, then looks
  // for one that has a catalogue entry and still holds every sampled word. Clearing out first
  // leaves it empty for each result other than 1.
  if (out) *out = {};
  if (!pack || !q || q->depth > 2 || !q->vram || q->vram_words < 524288) return -1;
  // Texels per VRAM word: 4 for 4-bit, 2 for 8-bit, 1 for 15-bit.
  const uint32_t t = q->depth == 0 ? 4 : q->depth == 1 ? 2 : 1;
  struct Range {
    uint32_t lo, hi;
  };
  Range ur[2], vr[2];
  size_t nu = 0, nv = 0;
  // A maximum below the minimum means the range wraps at 256: u 240 to 15 becomes 240-255 and
  // 0-15.
  if (q->u_max < q->u_min) ur[nu++] = {q->u_min, 255}, ur[nu++] = {0, q->u_max};
  else ur[nu++] = {q->u_min, q->u_max};
  if (q->v_max < q->v_min) vr[nv++] = {q->v_min, 255}, vr[nv++] = {0, q->v_max};
  else vr[nv++] = {q->v_min, q->v_max};
  // Up to two ranges per axis make four areas, each split into at most four pieces at the VRAM
  // edges, so 16 is enough.
  HdRect rects[16];
  size_t nr = 0;
  for (size_t a = 0; a < nv; ++a)
    for (size_t b = 0; b < nu; ++b) {
      // Widths are in whole words, counted from the first and last word touched: 4-bit texels 5 to
      // 10 lie in words 1 and 2, giving width 2.
      const uint32_t x = q->page_x + ur[b].lo / t, width = ur[b].hi / t - ur[b].lo / t + 1;
      const uint32_t y = q->page_y + vr[a].lo, height = vr[a].hi - vr[a].lo + 1;
      const uint32_t px = x & 1023, py = y & 511;
      const uint32_t w1 = std::min(width, 1024 - px), h1 = std::min(height, 512 - py);
      const HdRect pieces[4] = {{px, py, w1, h1}, {0, py, width - w1, h1}, {px, 0, w1, height - h1},
                                {0, 0, width - w1, height - h1}};
      const bool use[4] = {true, width > w1, height > h1, width > w1 && height > h1};
      for (int k = 0; k < 4; ++k)
        if (use[k] && nr < 16) rects[nr++] = pieces[k];
    }
  if (!nr) return -1;

  // Room for 64 serials, counted with duplicates, since an upload is listed in each cell it spans.
  // When it runs out, the partial list is dropped and the search starts over with vectors.
  uint64_t fixed[64];
  size_t nc = 0;
  bool overflow = false;
  for (size_t i = 0; i < nr && !overflow; ++i)
    for_cells(rects[i], [&](uint16_t cell) {
      for (uint64_t s : pack->cells[cell]) {
        if (nc == 64) {
          overflow = true;
          return;
        }
        fixed[nc++] = s;
      }
    });
  std::vector<uint64_t> many;
  std::vector<HdRect> many_rects;
  const uint64_t* cand = fixed;
  const HdRect* sampled = rects;
  size_t nsampled = nr;
  if (overflow) {
    for (size_t a = 0; a < nv; ++a)
      for (size_t b = 0; b < nu; ++b) {
        const std::vector<HdRect> r =
            hd_physical_rects(q->page_x + ur[b].lo / t, q->page_y + vr[a].lo, ur[b].hi / t - ur[b].lo / t + 1,
                              vr[a].hi - vr[a].lo + 1);
        many_rects.insert(many_rects.end(), r.begin(), r.end());
      }
    many = hd_upload_index_collect(pack, many_rects);
    cand = many.data(), nc = many.size();
    sampled = many_rects.data(), nsampled = many_rects.size();
  } else {
    std::sort(fixed, fixed + nc);
    nc = size_t(std::unique(fixed, fixed + nc) - fixed);
  }
  if (!nc) return 0;
  // If no nearby upload has a hash in the catalogue, the draw is settled here without hashing its
  // palette.
  bool known = false;
  for (size_t i = 0; i < nc && !known; ++i) {
    const auto it = pack->by_serial.find(cand[i]);
    known = it != pack->by_serial.end() && pack->texture_hashes.count(it->second->texture_hash);
  }
  if (!known) return 0;
  const uint32_t clut = hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->depth);
  const HdEntryRecord* found_entry = nullptr;
  const HdUpload* found_upload = nullptr;
  for (size_t i = 0; i < nc; ++i) {
    const auto it = pack->by_serial.find(cand[i]);
    if (it == pack->by_serial.end()) continue;
    const HdUpload& u = *it->second;
    auto e = pack->entries.find(hd_texture_key(u.texture_hash, clut));
    // An entry for the exact palette wins; the index entry is only a fallback for indexed draws.
    if (e == pack->entries.end() && q->depth != 2) e = pack->entries.find(hd_texture_key(u.texture_hash, kIndexClut));
    if (e == pack->entries.end()) continue;
    if (!covers(u, sampled, nsampled)) continue;
    // The loop goes on after a first match so that a second covering upload is noticed and
    // reported as ambiguous instead of depending on order.
    if (e->second.ambiguous || found_entry) return 2;
    found_entry = &e->second;
    found_upload = &u;
  }
  if (!found_entry) return 0;
  if (out) {
    out->texture_hash = found_entry->texture_hash;
    out->clut_hash = found_entry->clut_hash;
    out->path = found_entry->path.c_str();
    out->ini_value = found_entry->ini_value.c_str();
    out->upload_serial = found_upload->serial;
    out->upload_width = found_upload->width;
    out->upload_height = found_upload->height;
    // Finds the fragment holding the draw's first texel and maps it back to the upload, in words.
    // With page_x 64, 4-bit u_min 40 and a fragment at x 64 with source 0, x0 is 74 and source_x
    // is 10.
    const uint32_t x0 = (q->page_x + q->u_min / t) & 1023, y0 = (q->page_y + q->v_min) & 511;
    for (const HdFragment& f : found_upload->fragments)
      if (f.x <= x0 && x0 < f.x + f.width && f.y <= y0 && y0 < f.y + f.height) {
        out->source_x = uint16_t(x0 - f.x + f.src_x);
        out->source_y = uint16_t(y0 - f.y + f.src_y);
        break;
      }
  }
  return 1;
}

int hd_texture_pack_match_draw(HdTexturePack* pack, uint16_t page, uint16_t clut_x, uint16_t clut_y, uint8_t u_min,
                               uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram, uint64_t vram_words,
                               HdTextureMatch* out) {
  if (out) *out = {};
  HdTextureDrawQuery q{};
  q.page_x = uint16_t((page & 15) * 64);
  q.page_y = (page & 16) ? 256 : 0;
  q.depth = uint8_t((page >> 7) & 3);
  if (q.depth == 3) return -1;
  q.u_min = u_min, q.u_max = u_max, q.v_min = v_min, q.v_max = v_max;
  q.clut_x = clut_x, q.clut_y = clut_y;
  q.vram = vram, q.vram_words = vram_words;
  return hd_texture_pack_match(pack, &q, out);
}

// ---- Tracking state ----------------------------------------------------------------------------

int hd_texture_pack_tracking_state_save(HdTexturePack* pack, void** block, uint64_t* size) {
  if (!block || !size) return 0;
  *block = nullptr, *size = 0;
  // Without a pack the result is a valid 24-byte block with no uploads and next serial 1.
  const uint64_t next_serial = pack ? pack->next_serial : 1;
  const size_t count = pack ? pack->uploads.size() : 0;
  if (!next_serial || count > kMaxStateUploads) return 0;
  uint64_t fragments = 0;
  if (pack)
    for (const HdUpload& u : pack->uploads) {
      // Applies the range checks parse_state makes, so a record that could not be read back fails
      // the save instead.
      if (!u.serial || u.serial >= next_serial || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512 ||
          u.fragments.empty())
        return 0;
      for (const HdFragment& f : u.fragments)
        if (f.width < 1 || f.height < 1 || f.x + f.width > 1024 || f.y + f.height > 512 ||
            f.src_x + f.width > u.width || f.src_y + f.height > u.height)
          return 0;
      fragments += u.fragments.size();
      if (fragments > kMaxStateFragments) return 0;
    }
  // One upload with two fragments takes 24 + 20 + 24 = 68 bytes.
  const uint64_t total = kStateHeader + kStateUpload * count + kStateFragment * fragments;
  if (total > kMaxStateBytes) return 0;
  auto* b = static_cast<uint8_t*>(std::malloc(size_t(total)));
  if (!b) return 0;
  std::memcpy(b, "HDT1", 4);
  psx_le_put32(b + 4, 1);
  psx_le_put64(b + 8, next_serial);
  psx_le_put32(b + 16, uint32_t(count));
  psx_le_put32(b + 20, 0);
  size_t at = kStateHeader;
  if (pack)
    for (const HdUpload& u : pack->uploads) {
      psx_le_put64(b + at, u.serial);
      psx_le_put32(b + at + 8, u.texture_hash);
      psx_le_put16(b + at + 12, u.width);
      psx_le_put16(b + at + 14, u.height);
      psx_le_put32(b + at + 16, uint32_t(u.fragments.size()));
      at += kStateUpload;
      for (const HdFragment& f : u.fragments) {
        // The checks above keep these values at 1024 or less, so narrowing to 16 bits loses
        // nothing.
        const uint32_t v[6] = {f.x, f.y, f.width, f.height, f.src_x, f.src_y};
        for (int k = 0; k < 6; ++k) psx_le_put16(b + at + 2 * k, uint16_t(v[k]));
        at += kStateFragment;
      }
    }
  *block = b;
  *size = total;
  return 1;
}

// Runs the full parse and discards the result; an exception such as a failed allocation counts as
// a refusal.
int hd_texture_pack_tracking_state_check(const void* block, uint64_t size) {
  try {
    ParsedState st;
    return parse_state(block, size, &st) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* block, uint64_t size) {
  try {
    ParsedState st;
    if (!parse_state(block, size, &st)) return 0;
    // With no pack to fill, a valid block still counts as loaded.
    if (!pack) return 1;
    pack->next_serial = st.next_serial;
    pack->uploads = std::move(st.uploads);
    // The block stores neither cells nor bounds of the whole, so both are derived again from the
    // uploads.
    hd_upload_index_rebuild(pack);
    return 1;
  } catch (...) {
    return 0;
  }
}
