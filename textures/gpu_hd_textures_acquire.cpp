// Textured-draw acquisition: the replacement image for one draw of the OpenGL back-end, from the
// hash-named pack or from the XXH3-named pack (one image, or several composed over the VRAM texels),
// and the counters the back-end reports after drawing.
#include <algorithm>
#include <cmath>
#include <new>

#include "render/gl/gl_renderer.h"
#include "textures/gpu_hd_textures_internal.h"

namespace {

// Finds a replacement for one textured draw and hands it out with an owner that keeps its pixels
// alive. acquire() describes the draw, offers it to the dump writer, then asks the hash-named pack
// if the session has one, else the XXH3-named pack. There, one image covering the whole sampled
// area is passed on as it is, and other matches are composed over the VRAM texels. Compositions
// are cached in the session under a key of everything that shaped them. A draw whose images are
// not decoded yet gets no replacement, or a composition of the parts that are ready.
constexpr size_t kMaxCandidates = 64;
constexpr uint32_t kMaxSide = 8192;
constexpr uint64_t kMaxCompositionBytes = 67108864;
constexpr size_t kMaxCompositions = 256;
constexpr uint32_t kIndexClut = 0xFFFFFFFFu;

uint32_t texels_per_word(uint8_t depth) { return depth == 0 ? 4 : depth == 1 ? 2 : 1; }

// For an owner that never reached an image; it frees the same things as
// gpu_hd_textures_release_image.
void drop_owner(AcquiredImage* owner) {
  hd_texture_pixels_release(&owner->hd_pixels);
  xxh_texture_pixels_release(&owner->xxh_pixels);
  owner->composition.reset();
  delete owner;
}

// The mask is part of the identity: a composition made while some parts were still undecoded is
// not returned for the full set. A hit renews last_use, which protects the entry from eviction.
std::shared_ptr<HdTextureComposition> find_composition(HdTextureSession* s, const std::vector<uint64_t>& words,
                                                       uint64_t mask) {
  for (const auto& c : s->compositions)
    if (c->part_mask == mask && c->key_words == words) {
      ++s->diag.composition_hits;
      c->last_use = ++s->composition_clock;
      return c;
    }
  return nullptr;
}

// Rounds to nearest, so both ends are exact: 0 gives 0, 16 gives 132, 31 gives 255.
uint8_t expand5(uint32_t v) { return uint8_t((v * 255 + 15) / 31); }

// Colour of the draw's texel (u, v) in VRAM as RGBA8.
void base_texel(const HdTextureDrawQuery& q, const uint16_t* clut, uint32_t u, uint32_t v, uint8_t* out) {
  const uint32_t scale = texels_per_word(q.depth);
  // The address does not wrap here; compose() rejects rectangles that leave VRAM first. Texels sit
  // lowest bits first: at depth 0, u = 6 reads the page's word 1 and shifts by 8.
  const uint16_t word = q.vram[size_t(q.page_y + v) * 1024 + q.page_x + u / scale];
  uint16_t c = word;
  if (q.depth == 0) c = clut[(word >> ((u & 3) * 4)) & 15];
  else if (q.depth == 1) c = clut[(word >> ((u & 1) * 8)) & 255];
  out[0] = expand5(c & 31), out[1] = expand5((c >> 5) & 31), out[2] = expand5((c >> 10) & 31);
  out[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
}

// 0 transparent, else the alpha the pixel is drawn with.
int alpha_class(const uint8_t* p, bool semi) {
  if (semi) {
    // The order matters: black with alpha 200 is drawn at 128, while black with alpha above 242
    // counts as transparent.
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return 0;
    if (p[3] <= 242) return 128;
    return (p[0] | p[1] | p[2]) ? 255 : 0;
  }
  return p[3] >= 128 ? 255 : 0;
}

struct Part {
  const XxhTextureMatch* match;
  const TexturePixelsRecord* image;
};

// Writes one part over what the composition already holds, so a later part wins where two overlap.
// Only output pixels whose centre lies in the covered rectangle change.
void paint(const HdTextureDrawQuery& q, const Part& part, bool linear, HdTextureComposition* c) {
  const uint32_t W = c->width, H = c->height;
  const int64_t w = q.u_max - q.u_min + 1, h = q.v_max - q.v_min + 1;
  const XxhTextureMatch& m = *part.match;
  const double cx = m.covered_u, cy = m.covered_v, cw = m.covered_width, ch = m.covered_height;
  const double ox = m.origin_u, oy = m.origin_v, ow = m.width, oh = m.height;
  const int dw = part.image->width, dh = part.image->height;
  const bool semi = m.key.semi_transparent != 0;
  // Output pixels touched by a texel span, rounded outwards; the centre test in the loop drops the
  // excess. With 64 texels shown on 256 pixels, 20 texels starting 10 from the base give 40 to
  // 120.
  const auto span = [](double lo, double len, double base, uint32_t N, int64_t n, int64_t* a, int64_t* b) {
    *a = std::clamp<int64_t>(int64_t(std::floor((lo - base) * N / double(n))), 0, N);
    *b = std::clamp<int64_t>(int64_t(std::ceil((lo + len - base) * N / double(n))), 0, N);
  };
  int64_t x0, x1, y0, y1;
  span(cx, cw, q.u_min, W, w, &x0, &x1);
  span(cy, ch, q.v_min, H, h, &y0, &y1);
  const auto at = [&](int x, int y) {
    x = std::clamp(x, 0, dw - 1), y = std::clamp(y, 0, dh - 1);
    return part.image->pixels + size_t(y) * size_t(part.image->stride) + size_t(x) * 4;
  };
  for (int64_t py = y0; py < y1; ++py)
    for (int64_t px = x0; px < x1; ++px) {
      const double su = (px + 0.5) * double(w) / W + q.u_min, sv = (py + 0.5) * double(h) / H + q.v_min;
      if (!(cx <= su && su < cx + cw && cy <= sv && sv < cy + ch)) continue;
      // The scale comes from the whole matched rectangle, not the covered part, because the image
      // depicts all of it.
      const double fx = (su - ox) * dw / ow, fy = (sv - oy) * dh / oh;
      const uint8_t* nearest = at(int(std::floor(fx)), int(std::floor(fy)));
      uint8_t* dst = &c->pixels[(size_t(py) * W + size_t(px)) * 4];
      const int cls = alpha_class(nearest, semi);
      if (!cls) {
        // A transparent pixel erases the VRAM texel below, so the original does not show through
        // holes in the replacement.
        dst[0] = dst[1] = dst[2] = dst[3] = 0;
        continue;
      }
      dst[3] = uint8_t(cls);
      if (!linear) {
        dst[0] = nearest[0], dst[1] = nearest[1], dst[2] = nearest[2];
        continue;
      }
      const double gx = fx - 0.5, gy = fy - 0.5;
      const int X = int(std::floor(gx)), Y = int(std::floor(gy));
      const double tx = gx - X, ty = gy - Y;
      const uint8_t* taps[4] = {at(X, Y), at(X + 1, Y), at(X, Y + 1), at(X + 1, Y + 1)};
      const double weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
      double sum[3] = {0, 0, 0}, total = 0;
      for (int k = 0; k < 4; ++k) {
        // Only taps of the nearest pixel's class count, and dividing by their total weight keeps
        // colour from bleeding across alpha edges. If a transparent neighbour holds weight 0.25,
        // the other 0.75 is scaled back to full strength.
        if (alpha_class(taps[k], semi) != cls) continue;
        total += weights[k];
        for (int ch3 = 0; ch3 < 3; ++ch3) sum[ch3] += weights[k] * taps[k][ch3];
      }
      for (int ch3 = 0; ch3 < 3; ++ch3)
        dst[ch3] = total > 0 ? uint8_t(std::clamp(sum[ch3] / total + 0.5, 0.0, 255.0)) : nearest[ch3];
    }
}

// A composed image of the draw's sampled area; null when none can be given now.
std::shared_ptr<HdTextureComposition> compose(HdTextureSession* s, const HdTextureDrawQuery& q,
                                              const XxhTextureMatch* matches, size_t count) {
  const uint32_t scale = texels_per_word(q.depth);
  std::vector<uint64_t> words;
  words.reserve(5 + 10 * count);
  // The key holds all that affects the result: place, range, hashes of the sampled VRAM and the
  // CLUT, filter and every match. Changed texels therefore miss the cache without explicit
  // invalidation.
  words.push_back(uint64_t(q.page_x) | uint64_t(q.page_y) << 16 | uint64_t(q.depth) << 32);
  words.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 | uint64_t(q.v_max) << 24);
  // The width counts words, both ends included: u 6 to 9 at depth 0 touches words 1 and 2, so 2.
  words.push_back(xxh_texture_hash_rect(q.vram, q.vram_words, q.page_x + q.u_min / scale, q.page_y + q.v_min,
                                        q.u_max / scale + 1 - q.u_min / scale, q.v_max - q.v_min + 1u));
  uint16_t clut[256] = {};
  const size_t clut_count = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
  for (size_t i = 0; i < clut_count; ++i) clut[i] = q.vram[size_t(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
  words.push_back(clut_count ? xxh_texture_hash_words_le(clut, clut_count) : 0);
  const bool linear = xxh_texture_pack_linear_filter(s->xxh_pack) != 0;
  words.push_back(linear ? 1 : 0);
  for (size_t i = 0; i < count; ++i) {
    const XxhTextureMatch& m = matches[i];
    const uint64_t add[10] = {m.entry_number,          uint64_t(uint32_t(m.origin_u)),  uint64_t(uint32_t(m.origin_v)),
                              m.width,                 m.height,                        uint64_t(uint32_t(m.covered_u)),
                              uint64_t(uint32_t(m.covered_v)), m.covered_width,          m.covered_height,
                              m.key.semi_transparent};
    words.insert(words.end(), add, add + 10);
  }
  // Shifting by 64 would be undefined, hence the separate case; three matches give 7.
  const uint64_t full = count >= 64 ? ~0ull : (1ull << count) - 1;
  if (auto hit = find_composition(s, words, full)) return hit;

  // Gives the decoded pixels back on every way out, including an exception.
  struct Held {
    XxhTexturePixels px[kMaxCandidates] = {};
    ~Held() {
      for (auto& p : px) xxh_texture_pixels_release(&p);
    }
  } held;
  uint64_t mask = 0;
  for (size_t i = 0; i < count; ++i) {
    // Every part is requested, even if others are missing, so that later draws can find more of
    // them ready. The mask records those usable now.
    xxh_texture_pack_request_decode(s->xxh_pack, matches[i].entry_number);
    if (xxh_texture_pack_acquire_decoded(s->xxh_pack, matches[i].entry_number, &held.px[i]) == 1) mask |= 1ull << i;
  }
  if (!mask) return nullptr;
  // base_texel reads without wrapping: page_x 960 with u_max 100 at depth 2 would reach column
  // 1060.
  if (q.u_max / scale + q.page_x > 1023u || q.v_max + q.page_y > 511u) return nullptr;
  // The sharpest decoded part sets the scale for each axis, never below one pixel per texel.
  double kx = 1.0, ky = 1.0;
  for (size_t i = 0; i < count; ++i)
    if (mask >> i & 1) {
      kx = std::max(kx, double(held.px[i].width) / matches[i].width);
      ky = std::max(ky, double(held.px[i].height) / matches[i].height);
    }
  if (mask != full)
    if (auto hit = find_composition(s, words, mask)) return hit;
  const uint32_t w = q.u_max - q.u_min + 1u, h = q.v_max - q.v_min + 1u;
  const double Wd = std::ceil(kx * w), Hd = std::ceil(ky * h);
  if (Wd > kMaxSide || Hd > kMaxSide) return nullptr;
  const uint32_t W = uint32_t(Wd), H = uint32_t(Hd);
  const uint64_t bytes = uint64_t(W) * H * 4;
  // Both sides can pass their limit and still fail here: 4096 x 4096 just fits, 8192 x 8192 does
  // not.
  if (bytes > kMaxCompositionBytes) return nullptr;
  auto c = std::make_shared<HdTextureComposition>();
  // Allocated before anything is evicted, so a failed allocation leaves the cache as it was.
  c->pixels.assign(size_t(bytes), 0);
  // Evicts the least recently used until count and bytes fit; it ends because one image never
  // exceeds the byte limit. An evicted composition lives on while an acquired image shares it.
  while (!s->compositions.empty() &&
         (s->compositions.size() >= kMaxCompositions || s->composition_bytes + bytes > kMaxCompositionBytes)) {
    auto oldest = std::min_element(s->compositions.begin(), s->compositions.end(),
                                   [](const auto& a, const auto& b) { return a->last_use < b->last_use; });
    s->composition_bytes -= (*oldest)->pixels.size();
    s->compositions.erase(oldest);
  }
  c->key_words = std::move(words);
  c->width = W, c->height = H;
  ++s->diag.composition_builds;
  s->diag.composition_pixels += uint64_t(W) * H;
  for (uint32_t py = 0; py < H; ++py)
    for (uint32_t px = 0; px < W; ++px) {
      // Integer form of sampling at the pixel centre; the result stays below w, so u never passes
      // u_max. With w 64 and W 160, pixel 3 reads texel 1.
      const uint32_t u = q.u_min + uint32_t((2ull * px + 1) * w / (2ull * W));
      const uint32_t v = q.v_min + uint32_t((2ull * py + 1) * h / (2ull * H));
      base_texel(q, clut, u, v, &c->pixels[(size_t(py) * W + px) * 4]);
    }
  for (size_t i = 0; i < count; ++i)
    if (mask >> i & 1) paint(q, Part{&matches[i], &held.px[i]}, linear, c.get());
  c->key = ++g_hd_composition_serial | (1ull << 63);
  c->last_use = ++s->composition_clock;
  c->part_mask = mask;
  s->compositions.push_back(c);
  s->composition_bytes += bytes;
  return c;
}

// On failure the owner may already be set; acquire() frees it.
bool hash_named(HdTextureSession* s, const HdTextureDrawQuery& q, GpuHdTextureImage* image, AcquiredImage** owner) {
  HdTextureMatch m;
  if (hd_texture_pack_match(s->hd_pack, &q, &m) != 1) return false;
  *owner = new (std::nothrow) AcquiredImage{};
  if (!*owner) return false;
  ++s->diag.matched_draws;
  hd_texture_pack_request_decode(s->hd_pack, m.texture_hash, m.clut_hash);
  if (hd_texture_pack_acquire_decoded(s->hd_pack, m.texture_hash, m.clut_hash, &(*owner)->hd_pixels) != 1)
    return false;
  const HdTexturePixels& px = (*owner)->hd_pixels;
  const int scale = int(texels_per_word(q.depth));
  image->pixels = px.pixels;
  image->width = uint32_t(px.width), image->height = uint32_t(px.height), image->stride = uint32_t(px.stride);
  image->key = (uint64_t(m.texture_hash) << 32 | m.clut_hash);
  // Steps back from the draw's first word to the upload's first texel. At depth 0 with u_min 22
  // and source_x 3: 22 - 12 - 2 = 8. The result is negative when the upload starts left of the
  // page.
  image->x = q.u_min - m.source_x * scale - q.u_min % scale;
  image->y = q.v_min - m.source_y;
  image->w = uint32_t(m.upload_width) * uint32_t(scale);
  image->h = m.upload_height;
  image->kind = m.clut_hash == kIndexClut ? 5 : 1;
  return true;
}

bool xxh_named(HdTextureSession* s, const HdTextureDrawQuery& q, int semi, bool probe, GpuHdTextureImage* image,
               AcquiredImage** owner) {
  XxhTextureMatch matches[kMaxCandidates] = {};
  size_t count = 0;
  if (xxh_texture_pack_match_parts(s->xxh_pack, &q, semi, matches, kMaxCandidates, &count) != 1 || count < 1)
    return false;
  *owner = new (std::nothrow) AcquiredImage{};
  if (!*owner) return false;
  ++s->diag.matched_draws;
  const XxhTextureMatch& m = matches[0];
  // u_max is inclusive, so a cover of 64 texels from 0 serves a draw up to 63; one reaching 64 is
  // composed.
  if (count == 1 && m.covered_u <= q.u_min && m.covered_v <= q.v_min && m.covered_u + m.covered_width > q.u_max &&
      m.covered_v + m.covered_height > q.v_max) {
    int cw = 0, ch = 0;
    // On a cache hit pixels stays null and no decode is requested; the generation keeps entry
    // numbers of another session apart.
    if (probe && gl_renderer_hd_texture_cached(m.entry_number, g_hd_generation, &cw, &ch)) {
      image->width = uint32_t(cw), image->height = uint32_t(ch), image->stride = uint32_t(cw) * 4;
    } else {
      xxh_texture_pack_request_decode(s->xxh_pack, m.entry_number);
      if (xxh_texture_pack_acquire_decoded(s->xxh_pack, m.entry_number, &(*owner)->xxh_pixels) != 1) return false;
      const XxhTexturePixels& px = (*owner)->xxh_pixels;
      image->pixels = px.pixels;
      image->width = uint32_t(px.width), image->height = uint32_t(px.height), image->stride = uint32_t(px.stride);
    }
    image->x = m.origin_u, image->y = m.origin_v, image->w = m.width, image->h = m.height;
    image->key = m.entry_number;
    image->kind = m.key.semi_transparent ? 3 : 2;
    return true;
  }
  std::shared_ptr<HdTextureComposition> c = compose(s, q, matches, count);
  if (!c) return false;
  // Points into the composition's vector, which the owner shares from here on, so eviction cannot
  // free it.
  image->pixels = c->pixels.data();
  image->width = c->width, image->height = c->height, image->stride = c->width * 4;
  image->key = c->key;
  image->x = q.u_min, image->y = q.v_min;
  image->w = q.u_max - q.u_min + 1u, image->h = q.v_max - q.v_min + 1u;
  image->kind = 4;
  (*owner)->composition = std::move(c);
  return true;
}

int acquire(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4], uint32_t window, int semi, bool probe,
            GpuHdTextureImage* image) {
  if (!image) return 0;
  *image = {};
  HdTextureSession* s = g_hd_session;
  if (!s) return 0;
  ++s->diag.draw_queries;
  HdTextureDrawQuery q;
  if (!hd_textures_describe_draw(page, clut_x, clut_y, range, window, &q)) return 0;
  // Comes before the replacements check, so dumping also works with replacements off.
  hd_textures_dump_query(s, q, semi);
  if (!s->replacements_enabled) return 0;
  AcquiredImage* owner = nullptr;
  bool ok = false;
  // Compositions and their keys allocate; running out of memory becomes "no replacement" instead
  // of leaving the draw call.
  try {
    // With a hash-named pack loaded, a miss does not fall back to the XXH3-named one.
    ok = s->hd_pack ? hash_named(s, q, image, &owner) : xxh_named(s, q, semi, probe, image, &owner);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    if (owner) drop_owner(owner);
    *image = {};
    return 0;
  }
  image->owner = owner;
  image->generation = g_hd_generation;
  ++s->diag.ready_draws;
  return 1;
}

}  // namespace

// May return 1 with null pixels, when the back-end's cache already holds the image.
int gpu_hd_textures_acquire_gl_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4],
                                    uint32_t texture_window, int semi_transparent, GpuHdTextureImage* image) {
  return acquire(page, clut_x, clut_y, range, texture_window, semi_transparent, true, image);
}

// Skips that cache probe, so the pixels are always fetched from the pack or a composition.
int gpu_hd_textures_acquire_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4],
                                 uint32_t texture_window, int semi_transparent, GpuHdTextureImage* image) {
  return acquire(page, clut_x, clut_y, range, texture_window, semi_transparent, false, image);
}

void gpu_hd_textures_note_applied() {
  if (g_hd_session) ++g_hd_session->diag.applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
  if (!g_hd_session) return;
  if (evicted) ++g_hd_session->diag.gl_evictions;
  else ++g_hd_session->diag.gl_uploads;
}
