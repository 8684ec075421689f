// The XXH3-named pack's hashes and draw matching: which replacement names apply to the texels a draw
// samples, found through tracked uploads and through hashed rectangles of the texture page.
#define XXH_STATIC_LINKING_ONLY  // stack-allocated streaming state
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "textures/xxh_texture_pack_internal.h"

namespace {

// Finds replacement entries for the texels a draw samples. match_parts checks the query, tries the
// match cache, then runs upload_phase over tracked uploads and page_phase over hashed VRAM
// rectangles, merges duplicates and stores the outcome. Results are 1 for usable matches, 0 for
// none, 2 for ambiguous and -1 for failure or an exhausted budget. Both caches compare the VRAM
// pointer and not its contents, so they hold only while the memory behind it is unchanged. The
// hash functions must agree with the names that dumps produce.
constexpr uint64_t kVramWords = 1024 * 512;
// Counted over both phases of one search, as the counters live in Search.
constexpr uint64_t kMaxCandidates = 4096;
constexpr uint64_t kMaxLookups = 4096;
constexpr uint64_t kMaxHashedBytes = 4ull << 20;
// Larger than kMaxMatches because it applies before merge removes duplicates.
constexpr size_t kMaxRawMatches = 256;
constexpr size_t kMaxMatches = 64;
constexpr size_t kMatchCacheEntries = 256;

uint32_t scale_of(uint8_t depth) { return depth == 0 ? 4 : depth == 1 ? 2 : 1; }

// Feeds words as little-endian bytes; big-endian hosts swap through a small buffer.
void update_words(XXH3_state_t* state, const uint16_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    XXH3_64bits_update(state, words, count * 2);
  } else {
    uint8_t buffer[512];
    while (count) {
      // The buffer holds 256 words, so 600 words go through as 256, 256 and 88.
      const size_t n = std::min<size_t>(count, sizeof buffer / 2);
      for (size_t i = 0; i < n; ++i) buffer[2 * i] = uint8_t(words[i]), buffer[2 * i + 1] = uint8_t(words[i] >> 8);
      XXH3_64bits_update(state, buffer, n * 2);
      words += n, count -= n;
    }
  }
}

// Ranges are half-open: 0 to 16 and 16 to 32 only touch and do not overlap. Signed 64-bit
// arguments let a start lie below zero.
bool overlaps(int64_t ax, int64_t aw, int64_t bx, int64_t bw) { return ax < bx + bw && bx < ax + aw; }

// The semi-transparency flag is left out of the comparison, so that merge can choose between two
// variants of the same placement.
bool same_match(const XxhTextureMatch& a, const XxhTextureMatch& b) {
  return a.key.kind == b.key.kind && a.key.format == b.key.format && a.key.texture_hash == b.key.texture_hash &&
         a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
         a.key.palette_max == b.key.palette_max && a.origin_u == b.origin_u && a.origin_v == b.origin_v &&
         a.width == b.width && a.height == b.height && a.covered_u == b.covered_u && a.covered_v == b.covered_v &&
         a.covered_width == b.covered_width && a.covered_height == b.covered_height;
}

// Page matches come first, then larger areas, then lower entry numbers. The covered position
// settles what is left, which keeps the order repeatable.
bool sorts_before(const XxhTextureMatch& a, const XxhTextureMatch& b) {
  if (a.key.kind != b.key.kind) return a.key.kind == 1;
  const uint32_t area_a = uint32_t(a.width) * a.height, area_b = uint32_t(b.width) * b.height;
  if (area_a != area_b) return area_a > area_b;
  if (a.entry_number != b.entry_number) return a.entry_number < b.entry_number;
  if (a.covered_v != b.covered_v) return a.covered_v < b.covered_v;
  return a.covered_u < b.covered_u;
}

// Working state of a single query. The limits and the truncated flag carry over from upload_phase
// to page_phase, so the phases must run in that order.
struct Search {
  XxhTexturePack* pack;
  const HdTextureDrawQuery& q;
  XxhRect rect;
  uint32_t scale;
  uint64_t candidates = 0, lookups = 0, hashed_bytes = 0;
  bool truncated = false;
  std::vector<XxhTextureMatch> matches;

  // The valid flag separates an unusable CLUT from a hash that is simply 0.
  bool palette_ok(const XxhTextureKey& key) const {
    bool valid = false;
    const uint64_t hash = xxh_texture_palette_hash(q, key.palette_min, key.palette_max, &valid);
    return valid && hash == key.palette_hash;
  }

  // Appends the part of the draw's range that a key placed at (origin_u, origin_v) supplies, bounded by
  // the VRAM area (x, y, w, h) the content was found in.
  void add(uint64_t index, int64_t origin_u, int64_t origin_v, int64_t x, int64_t y, int64_t w, int64_t h) {
    const XxhReplacementEntry& entry = pack->entries[index];
    const XxhTextureKey& key = entry.key;
    // Works in texels relative to the page. For 4-bit data found at x 72, 8 words wide, on page
    // 64, the content spans 32 to 64; a draw of u 40 to 50 with origin 32 leaves 40 to 51, a width
    // of 11.
    const int64_t left = std::max({int64_t(scale) * (x - q.page_x), int64_t(q.u_min), origin_u});
    const int64_t right = std::min({int64_t(scale) * (x + w - q.page_x), int64_t(q.u_max) + 1,
                                    origin_u + int64_t(key.rect_width)});
    const int64_t top = std::max({y - int64_t(q.page_y), int64_t(q.v_min), origin_v});
    const int64_t bottom =
        std::min({y + h - int64_t(q.page_y), int64_t(q.v_max) + 1, origin_v + int64_t(key.rect_height)});
    if (left >= right || top >= bottom) return;
    // Entry numbers start at 1, so the zeroed match of a failed lookup names no entry. The path
    // pointer is borrowed from the pack's entry and lasts only as long as that string.
    matches.push_back({key, index + 1, entry.path.c_str(), int32_t(origin_u), int32_t(origin_v), key.rect_width,
                       key.rect_height, int32_t(left), int32_t(top), uint16_t(right - left),
                       uint16_t(bottom - top)});
  }

  void upload_phase() {
    for (const XxhUpload& upload : pack->uploads) {
      const XxhRect& u = upload.rect;
      if (!overlaps(u.x, u.width, rect.x, rect.width) || !overlaps(u.y, u.height, rect.y, rect.height)) continue;
      XxhSource& s = *upload.source;
      s.sampled = true;
      const auto list = pack->upload_index[q.depth].find(s.hash);
      if (list == pack->upload_index[q.depth].end()) continue;
      for (const uint64_t e : list->second) {
        if (++candidates > kMaxCandidates) return void(truncated = true);
        const XxhTextureKey& key = pack->entries[e].key;
        // Equal words can come from different shapes: 32 by 8 and 16 by 16 both hold 256 words.
        // The size tells them apart.
        if (key.source_width != s.rect.width || key.source_height != s.rect.height) continue;
        // Key rectangles are in texels across, so x and width are divided down to words: 16 texels
        // of 4-bit data are 4 words.
        const int64_t kx = int64_t(s.rect.x) + key.rect_x / scale, kw = key.rect_width / scale;
        const int64_t ky = int64_t(s.rect.y) + key.rect_y, kh = key.rect_height;
        if (!overlaps(kx, kw, rect.x, rect.width) || !overlaps(ky, kh, rect.y, rect.height)) continue;
        if (matches.size() >= kMaxRawMatches) return void(truncated = true);
        // Left until after the geometry tests, because it has to hash the palette.
        if (!palette_ok(key)) continue;
        // Can be negative when the source starts left of the page: a 4-bit source at x 60 on page
        // 64 gives -16. The source's rectangle places the key, while the upload's rectangle limits
        // what it may supply.
        const int64_t origin_u = key.rect_x + int64_t(scale) * (int64_t(s.rect.x) - q.page_x);
        const int64_t origin_v = key.rect_y + (int64_t(s.rect.y) - q.page_y);
        add(e, origin_u, origin_v, u.x, u.y, u.width, u.height);
      }
    }
  }

  // False when the search is exhausted.
  bool page_phase() {
    // Entries are grouped by rectangle, so one hash of a VRAM area serves every entry with that
    // geometry.
    for (const auto& [packed, g] : pack->page_index[q.depth]) {
      const uint32_t x = q.page_x + g.rect_x / scale, w = g.rect_width / scale;
      const uint32_t y = q.page_y + g.rect_y, h = g.rect_height;
      if (!overlaps(x, w, rect.x, rect.width) || !overlaps(y, h, rect.y, rect.height)) continue;
      ++lookups;
      uint64_t hash = 0;
      const auto cached = std::find_if(pack->rect_hashes.begin(), pack->rect_hashes.end(), [&](const XxhRectHash& r) {
        return r.vram == q.vram && r.rect.x == x && r.rect.y == y && r.rect.width == w && r.rect.height == h;
      });
      if (cached != pack->rect_hashes.end()) {
        if (lookups > kMaxLookups) return false;
        hash = cached->hash;
      } else {
        // Only cache misses use up this budget. A 64 by 256 word area costs 32768 bytes, so 128 of
        // them reach the limit.
        hashed_bytes += uint64_t(w) * h * 2;
        if (lookups > kMaxLookups || hashed_bytes > kMaxHashedBytes) return false;
        hash = xxh_texture_hash_rect(q.vram, q.vram_words, x, y, w, h);
        if (pack->max_hash_cache_entries > 0) {
          // Drops the oldest hashes until one more fits: with 10 stored and a limit of 4, seven
          // go, three stay and the new one makes four.
          if (pack->rect_hashes.size() >= pack->max_hash_cache_entries)
            pack->rect_hashes.erase(pack->rect_hashes.begin(),
                                    pack->rect_hashes.begin() +
                                        ptrdiff_t(pack->rect_hashes.size() - pack->max_hash_cache_entries + 1));
          pack->rect_hashes.push_back({{x, y, w, h}, hash, q.vram});
        }
      }
      if (const auto list = g.by_hash.find(hash); list != g.by_hash.end()) {
        for (const uint64_t e : list->second) {
          if (++candidates > kMaxCandidates) return false;
          if (matches.size() >= kMaxRawMatches) {
            truncated = true;
            continue;
          }
          if (!palette_ok(pack->entries[e].key)) continue;
          add(e, g.rect_x, g.rect_y, x, y, w, h);
        }
      }
      if (truncated) return false;
    }
    // Also reports a truncation that upload_phase left behind.
    return !truncated;
  }

  // Keeps the first of equal placements, unless a later one fits the draw's semi-transparency and
  // the kept one does not. The replacement takes over the earlier position.
  void merge(bool semi) {
    std::vector<XxhTextureMatch> kept;
    kept.reserve(matches.size());
    for (const XxhTextureMatch& m : matches) {
      auto earlier = std::find_if(kept.begin(), kept.end(), [&](const XxhTextureMatch& k) { return same_match(k, m); });
      if (earlier == kept.end()) kept.push_back(m);
      else if ((m.key.semi_transparent != 0) == semi && (earlier->key.semi_transparent != 0) != semi) *earlier = m;
    }
    matches = std::move(kept);
  }
};

int match_parts(XxhTexturePack* pack, const HdTextureDrawQuery* query, bool semi, XxhTextureMatch* out,
                size_t capacity, size_t* count) {
  XxhRect rect{};
  // A query that cannot be placed in VRAM counts as no match and is not cached.
  if (!xxh_texture_query_rect(*query, &rect)) return 0;
  for (const XxhMatchCache& c : pack->match_cache) {
    if (c.page_x != query->page_x || c.page_y != query->page_y || c.depth != query->depth || c.u_min != query->u_min ||
        c.u_max != query->u_max || c.v_min != query->v_min || c.v_max != query->v_max ||
        c.clut_x != query->clut_x || c.clut_y != query->clut_y || c.vram != query->vram ||
        c.semi_transparent != uint32_t(semi))
      continue;
    if (capacity < c.matches.size()) return -1;
    std::copy(c.matches.begin(), c.matches.end(), out);
    *count = c.matches.size();
    // The result is stored unsigned; going through int32_t brings back -1.
    return int(int32_t(c.result));
  }

  Search search{pack, *query, rect, scale_of(query->depth), 0, 0, 0, false, {}};
  int result = 1;
  search.upload_phase();
  if (!search.page_phase()) {
    // Noted once per pack, as the same overrun could recur on draw after draw.
    if (!pack->budget_noted) {
      xxh_texture_pack_note(pack, "page candidate geometry/hash budget exceeded");
      pack->budget_noted = true;
    }
    // Matches found so far are still merged, cached and copied out, so a caller may get a count
    // together with -1.
    result = -1;
  }
  search.merge(semi);
  std::vector<XxhTextureMatch>& matches = search.matches;
  if (result != -1) {
    const bool ambiguous = std::any_of(matches.begin(), matches.end(), [&](const XxhTextureMatch& m) {
      // Undoes the offset of one that add applies to entry numbers.
      return pack->entries[m.entry_number - 1].ambiguous;
    });
    if (matches.empty()) result = 0;
    else if (matches.size() > kMaxMatches) result = -1;
    else if (ambiguous) result = 2;
    else std::stable_sort(matches.begin(), matches.end(), sorts_before);
  }

  if (pack->match_cache.size() >= kMatchCacheEntries) pack->match_cache.erase(pack->match_cache.begin());
  // Stored before the capacity test, so a second call with a larger buffer is answered from the
  // cache. Failed searches are stored too and are not run again while they stay in it.
  pack->match_cache.push_back({query->page_x, query->page_y, query->depth, query->u_min, query->u_max, query->v_min,
                               query->v_max, query->clut_x, query->clut_y, query->vram, query->vram_words,
                               uint32_t(semi), uint32_t(result), matches});
  if (capacity < matches.size()) return -1;
  std::copy(matches.begin(), matches.end(), out);
  *count = matches.size();
  return result;
}

}  // namespace

uint64_t xxh_texture_hash_words_le(const uint16_t* words, size_t count) {
  // A null pointer with no words is valid empty input and gets the hash of nothing; with a nonzero
  // count it gives 0.
  if (!words) return count == 0 ? XXH3_64bits(nullptr, 0) : 0;
  if (count > kVramWords) return 0;
  if constexpr (std::endian::native == std::endian::little) return XXH3_64bits(words, count * 2);
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  update_words(&state, words, count);
  return XXH3_64bits_digest(&state);
}

uint64_t xxh_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint32_t x32, uint32_t y32, uint32_t w32,
                               uint32_t h32) {
  // With 16-bit values the sums in the bounds test cannot wrap.
  const uint32_t x = uint16_t(x32), y = uint16_t(y32), w = uint16_t(w32), h = uint16_t(h32);
  if (!vram || vram_words < kVramWords || w == 0 || h == 0 || x + w > 1024 || y + h > 512) return 0;
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  // Rows feed a single state, so the hash equals that of the same rows packed together.
  for (uint32_t row = y; row < y + h; ++row) update_words(&state, vram + size_t(row) * 1024 + x, w);
  return XXH3_64bits_digest(&state);
}

uint64_t xxh_texture_palette_hash(const HdTextureDrawQuery& q, uint32_t min, uint32_t max, bool* valid) {
  *valid = false;
  // Direct colour has no palette, so 0 is a valid hash here and matches the zero that record_usage
  // leaves in its record.
  if (q.depth == 2) return *valid = true, 0;
  if (q.depth > 2) return 0;
  const uint32_t full_max = q.depth == 1 ? 255 : 15;
  if (min > max || max > full_max) return 0;
  if (q.clut_x > 1023 || q.clut_y > 511 || q.clut_x % 16 != 0) return 0;
  uint32_t count = 0;
  if (min == 0 && max == full_max) {
    // A full palette is cut at the edge of VRAM as in the dumps: an 8-bit CLUT at x 960 has 64
    // entries.
    count = std::min(full_max + 1, 1024u - q.clut_x);
  } else {
    // A reduced range is not cut but refused: a CLUT at x 1008 with max 20 would reach 1028.
    if (q.clut_x + max > 1023) return 0;
    count = max - min + 1;
  }
  if (!q.vram || q.vram_words < kVramWords) return 0;
  *valid = true;
  // Reduced ranges hash from the CLUT origin, as the dumps name them.
  return xxh_texture_hash_words_le(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, count);
}

// Converts the draw's inclusive texel range to a rectangle of VRAM words. A false return leaves
// the query unusable for both matching and dumping.
bool xxh_texture_query_rect(const HdTextureDrawQuery& q, XxhRect* rect) {
  if (!q.vram || q.vram_words < kVramWords || q.depth > 2 || q.u_min > q.u_max || q.v_min > q.v_max) return false;
  const uint32_t page_width = q.depth == 0 ? 64 : q.depth == 1 ? 128 : 256;
  if (q.page_x >= 1024 || q.page_x % 64 != 0 || q.page_y > 256 || q.page_y % 256 != 0) return false;
  // A page at x 960 fits only 4-bit data, since 960 + 128 is already past 1024.
  if (q.page_x + page_width > 1024) return false;
  const uint32_t scale = scale_of(q.depth);
  rect->x = q.page_x + q.u_min / scale;
  // Partly used words count in full: 4-bit u 3 to 8 touches words 0 to 2, a width of 3.
  rect->width = q.u_max / scale + 1 - q.u_min / scale;
  rect->y = q.page_y + q.v_min;
  rect->height = uint32_t(q.v_max) - q.v_min + 1;
  return rect->width && rect->height && rect->x + rect->width <= 1024 && rect->y + rect->height <= 512;
}

int xxh_texture_pack_match_parts(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 XxhTextureMatch* out, size_t capacity, size_t* count) {
  if (!count) return -1;
  *count = 0;
  // A null output is accepted when the capacity is 0.
  if (!pack || !query || (!out && capacity)) return -1;
  try {
    return match_parts(pack, query, semi_transparent != 0, out, capacity, count);
  } catch (const std::bad_alloc&) {
    *count = 0;
    return -1;
  }
}

// Reduces the list to one match that covers the whole draw. It returns 0 if no match does, and 2
// if several do.
int xxh_texture_pack_match_draw(XxhTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                XxhTextureMatch* match) {
  if (!match) return -1;
  // Cleared first, so a return other than 1 leaves no old data in the caller's match.
  std::memset(static_cast<void*>(match), 0, sizeof *match);
  if (!pack || !query) return -1;
  // Sized to the most matches a successful search can return, so capacity cannot turn a result of
  // 1 into a failure.
  XxhTextureMatch found[kMaxMatches];
  size_t count = 0;
  const int result = xxh_texture_pack_match_parts(pack, query, semi_transparent, found, kMaxMatches, &count);
  if (result != 1) return result;
  const XxhTextureMatch* whole = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const XxhTextureMatch& m = found[i];
    // The covered end is exclusive and u_max inclusive: a cover of 0 to 32 is enough for u_max 31
    // but not for 32.
    if (m.covered_u > query->u_min || m.covered_v > query->v_min || m.covered_u + m.covered_width <= query->u_max ||
        m.covered_v + m.covered_height <= query->v_max)
      continue;
    if (whole) return 2;
    whole = &m;
  }
  if (!whole) return 0;
  *match = *whole;
  return 1;
}

int xxh_texture_pack_match(XxhTexturePack* pack, const HdTextureDrawQuery* query, XxhTextureMatch* match) {
  return xxh_texture_pack_match_draw(pack, query, 0, match);
}
