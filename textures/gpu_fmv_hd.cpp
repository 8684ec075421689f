// HD movie frames: movie indexes of greyscale thumbnails, the thumbnail match of the displayed
// picture (a tracking pass near the current frame, then a full pass), in-between frames of faster
// re-encodes, and a ring of 32 frame slots decoded by six worker threads within 256 MiB.
#include "textures/gpu_fmv_hd.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/le_bytes.h"
#include "common/psx_env.h"
#include "textures/texture_image.h"

namespace {

// Finds which movie frame the displayed picture shows and hands back a decoded HD replacement
// without waiting for a decode. The first lookup loads the movie indexes and starts the workers;
// each lookup then matches a thumbnail, queues the frames from the match onwards and returns the
// newest one that is ready. Lookups and workers share the ring, the pixel budget and the stop flag
// under s_mutex. The movie list is filled before the workers start and cleared after they are
// joined. Matching state has no lock, so lookup, reset and shutdown must not overlap.
constexpr int kMaxMovies = 16;
constexpr int kSlots = 32;
constexpr int kWorkers = 6;
constexpr size_t kMaxPath = 1024;
constexpr uint64_t kMaxIndexBytes = 64ull << 20;
// Covers the ring's pixels and running decodes, but not the copy in s_shown. A 1920x1080 picture
// takes 8,294,400 bytes, so 32 of them fit.
constexpr uint64_t kPixelBudget = 256ull << 20;
// With two HD frames per source frame, these 28 and the 4 older frames that may still be shown
// fill the 32 slots exactly.
constexpr int kQueueAhead = 28;
constexpr double kCyclesPerSecond = 33868800.0;
// Lies above any real distance, which is a mean of byte differences and so at most 255.
constexpr uint32_t kNoDistance = 4294967295u;
// A lookup turns a slot to kQueued, a worker to kDecoding and then to kReady or kFailed. A failed
// slot keeps its frame until evicted, so a missing file is not retried on every lookup.
enum : int { kEmpty = 0, kQueued = 1, kReady = 2, kFailed = 3, kDecoding = 4 };

// Crop values are in units of the reference size and are scaled to the picture. A crop offset of
// -1 centres the crop, and a reference size of 0 stands for the picture's own size.
struct Header {
  uint32_t source_frames, thumb_w, thumb_h, hd_per_source, rate_num, rate_den, crop_w, crop_h, ref_w, ref_h;
  int32_t crop_x, crop_y, lba_first, lba_last;
};

// Thumbnails lie back to back, one byte per cell. frame_lba is filled for FMVHD003 only, and dy
// keeps the vertical offset of the last accepted match as the start for the next search.
struct Movie {
  std::string dir;
  uint8_t header_bytes[64];
  Header h;
  std::vector<uint8_t> thumbs;
  std::vector<uint32_t> frame_lba;
  int dy = 0;
  bool v3 = false;
};

// The slot with the lowest clock is evicted first. bytes is the slot's share of s_budget_used and
// must be given back when the pixels go.
struct Slot {
  int movie = -1, frame = -1, state = kEmpty;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  uint64_t clock = 0, bytes = 0;
};

bool s_init = false, s_enabled = false, s_stopping = false;
std::vector<Movie> s_movies;
Slot s_ring[kSlots];
SDL_Thread* s_threads[kWorkers] = {};
SDL_Mutex* s_mutex = nullptr;
SDL_Condition* s_cond = nullptr;
uint64_t s_clock = 0, s_budget_used = 0, s_index_bytes = 0;
int s_cur_movie = -1, s_cur_src = -1;
uint64_t s_cur_since = 0;
int s_shown_movie = -1, s_shown_frame = -1;
// A copy of the shown frame, so the pointer given to the caller outlives the eviction of its slot.
// It holds until a later lookup copies another picture or the module shuts down.
std::vector<uint8_t> s_shown;
int s_shown_w = 0, s_shown_h = 0;
uint64_t s_shown_serial = 0;
bool s_have_timeline = false;
FmvHdTimeline s_timeline{};
uint64_t s_queries = 0, s_hd_frames = 0, s_misses = 0;
int s_last_src_w = 0, s_last_src_h = 0, s_last_best_frame = -1;
uint32_t s_last_best_dist = kNoDistance;

// Checks all sizes before reading the tables behind the header. On false, m may be partly filled
// and must be dropped; s_index_bytes grows only on success.
bool load_index(const std::string& dir, Movie* m) {
  std::vector<uint8_t> d;
  if (!texture_image_read_file(dir + "/index.bin", &d) || d.size() < 8) return false;
  const bool v3 = std::memcmp(d.data(), "FMVHD003", 8) == 0;
  const bool v2 = std::memcmp(d.data(), "FMVHD002", 8) == 0;
  if (!v3 && !(v2 && psx_env_get("PSX_FMV_HD_LEGACY") && std::strcmp(psx_env_get("PSX_FMV_HD_LEGACY"), "1") == 0))
    return false;
  const size_t header = v3 ? 64 : 56;
  if (d.size() < header) return false;
  const uint8_t* b = d.data();
  Header h{};
  h.source_frames = psx_le_get32(b + 8), h.thumb_w = psx_le_get32(b + 12), h.thumb_h = psx_le_get32(b + 16);
  h.hd_per_source = psx_le_get32(b + 20), h.rate_num = psx_le_get32(b + 24), h.rate_den = psx_le_get32(b + 28);
  h.crop_w = psx_le_get32(b + 32), h.crop_h = psx_le_get32(b + 36), h.ref_w = psx_le_get32(b + 40);
  h.ref_h = psx_le_get32(b + 44);
  h.crop_x = int32_t(psx_le_get32(b + 48)), h.crop_y = int32_t(psx_le_get32(b + 52));
  if (v3) h.lba_first = int32_t(psx_le_get32(b + 56)), h.lba_last = int32_t(psx_le_get32(b + 60));
  if (!h.source_frames || h.thumb_w < 1 || h.thumb_w > 64 || h.thumb_h < 1 || h.thumb_h > 64) return false;
  // Keeps HD frame numbers, source frame times hd_per_source plus a step, within the int they are
  // cast to.
  if (h.hd_per_source < 1 || h.hd_per_source > 0x3FFFFFFFu ||
      uint64_t(h.source_frames) * h.hd_per_source > 0x7FFFFFDFull)
    return false;
  if (h.crop_w > 8192 || h.crop_h > 8192 || h.ref_w > 8192 || h.ref_h > 8192) return false;
  if (h.crop_x < -1 || h.crop_x > 8192 || h.crop_y < -1 || h.crop_y > 8192) return false;
  if (v3 && (h.lba_first < 0 || h.lba_last < h.lba_first)) return false;
  const uint64_t thumbs = uint64_t(h.source_frames) * h.thumb_w * h.thumb_h;
  const uint64_t table = v3 ? uint64_t(h.source_frames) * 4 : 0;
  // The limit holds for one index and for the sum over all movies. The products are 64-bit, so
  // large header values cannot wrap past the check; 2,000 thumbnails of 32x32 take 2,048,000
  // bytes.
  if (header + thumbs + table > d.size() || thumbs + table > kMaxIndexBytes ||
      s_index_bytes + thumbs + table > kMaxIndexBytes)
    return false;
  m->thumbs.assign(b + header, b + header + thumbs);
  if (v3) {
    m->frame_lba.resize(h.source_frames);
    for (uint32_t i = 0; i < h.source_frames; ++i) {
      m->frame_lba[i] = psx_le_get32(b + header + thumbs + 4 * i);
      // Strictly rising start sectors give each frame a range of its own, so sector_range finds at
      // most one frame.
      if (m->frame_lba[i] > 0x40000000u || (i && m->frame_lba[i] <= m->frame_lba[i - 1])) return false;
    }
  }
  if (h.rate_den == 0) h.rate_den = 1;
  std::memset(m->header_bytes, 0, sizeof m->header_bytes);
  std::memcpy(m->header_bytes, b, header);
  m->h = h;
  m->dir = dir;
  m->v3 = v3;
  s_index_bytes += thumbs + table;
  return true;
}

// The value "0" yields an empty root, which init takes as switched off. SDL's base path ends in a
// separator, so the folder name is appended directly.
std::string movie_root() {
  const char* env = psx_env_get("PSX_FMV_HD_DIR");
  if (env && std::strcmp(env, "0") == 0) return "";
  if (env && *env) return env;
  const char* base = SDL_GetBasePath();
  return std::string(base ? base : "") + "fmv_hd";
}

void load_movies(const std::string& root) {
  std::vector<uint8_t> list;
  if (!texture_image_read_file(root + "/liste.txt", &list)) return;
  std::string line;
  const auto take = [&](const std::string& name) {
    // Names with a separator or colon are refused too, which keeps each movie folder directly
    // below the root. A CRLF line end produces an extra empty name, dropped here.
    if (name.empty() || name[0] == '#' || name == "." || name == "..") return;
    if (name.find_first_of("/\\:") != std::string::npos) return;
    if (int(s_movies.size()) >= kMaxMovies) return;
    const std::string dir = root + "/" + name;
    if (dir.size() >= kMaxPath) return;
    Movie m;
    // A movie whose index is refused is skipped and takes none of the 16 places.
    if (load_index(dir, &m)) s_movies.push_back(std::move(m));
  };
  for (uint8_t c : list) {
    if (c == '\r' || c == '\n') {
      take(line);
      line.clear();
    } else {
      line.push_back(char(c));
    }
  }
  // Takes a last line that has no line end.
  take(line);
}

int worker_main(void*);

// Also cleans up after a half-finished init. The query, hit and miss counters are left as they
// are.
void shutdown_all() {
  s_enabled = false;
  if (s_mutex) {
    SDL_LockMutex(s_mutex);
    // Set under the mutex, so that a worker cannot check the flag, miss the broadcast and then
    // sleep for good.
    s_stopping = true;
    if (s_cond) SDL_BroadcastCondition(s_cond);
    SDL_UnlockMutex(s_mutex);
  }
  for (SDL_Thread*& t : s_threads) {
    // Workers use the ring, the movies and the mutex, so they must have ended before any of these
    // is cleared or destroyed.
    if (t) SDL_WaitThread(t, nullptr);
    t = nullptr;
  }
  for (Slot& s : s_ring) s = Slot{};
  s_movies.clear();
  s_shown.clear();
  s_shown.shrink_to_fit();
  if (s_cond) SDL_DestroyCondition(s_cond);
  if (s_mutex) SDL_DestroyMutex(s_mutex);
  s_cond = nullptr, s_mutex = nullptr;
  s_stopping = false;
  s_budget_used = s_clock = s_shown_serial = s_index_bytes = 0;
  s_cur_movie = s_cur_src = -1, s_cur_since = 0;
  s_shown_movie = s_shown_frame = -1, s_shown_w = s_shown_h = 0;
  s_have_timeline = false, s_timeline = {};
  s_last_src_w = s_last_src_h = 0, s_last_best_frame = -1, s_last_best_dist = kNoDistance;
  s_init = false;
}

void init() {
  // Set before anything can fail, so a missing folder or an empty list is not read again on each
  // lookup.
  s_init = true;
  const std::string root = movie_root();
  if (root.empty() || root.size() >= kMaxPath) return;
  try {
    load_movies(root);
  } catch (...) {
    s_movies.clear();
  }
  if (s_movies.empty()) return;
  s_mutex = SDL_CreateMutex();
  s_cond = SDL_CreateCondition();
  bool ok = s_mutex && s_cond;
  for (Slot& s : s_ring) s = Slot{};
  // Stops at the first thread that cannot be created; shutdown_all then joins those already
  // running.
  for (int i = 0; ok && i < kWorkers; ++i) ok = (s_threads[i] = SDL_CreateThread(worker_main, "psx-fmv-hd", nullptr));
  if (!ok) {
    shutdown_all();
    s_init = true;  // stays off until the next shutdown
    return;
  }
  s_enabled = true;
}

// Pads to six digits: frame 1000 gives /frames/001000.png.
std::string frame_path(const Movie& m, int frame, const char* ext) {
  char name[32];
  std::snprintf(name, sizeof name, "/frames/%06d.%s", frame, ext);
  return m.dir + name;
}

// Holds the mutex except while reading and decoding, and every path back to the loop head has it
// locked again.
int worker_main(void*) {
  SDL_LockMutex(s_mutex);
  for (;;) {
    int idx = -1;
    while (!s_stopping) {
      // The ring is scanned before each wait, so a frame queued while all workers were busy is
      // found without its signal.
      for (int i = 0; i < kSlots && idx < 0; ++i)
        if (s_ring[i].state == kQueued) idx = i;
      if (idx >= 0) break;
      SDL_WaitCondition(s_cond, s_mutex);
    }
    if (s_stopping) break;
    Slot& slot = s_ring[idx];
    slot.state = kDecoding;
    // Copied while locked, because the slot may only be touched under the mutex and the decode
    // runs without it.
    const int movie = slot.movie, frame = slot.frame;
    const std::string jpg = frame_path(s_movies[size_t(movie)], frame, "jpg");
    const std::string png = frame_path(s_movies[size_t(movie)], frame, "png");
    SDL_UnlockMutex(s_mutex);

    std::vector<uint8_t> data, pixels;
    uint64_t reserved = 0;
    int w = 0, h = 0;
    bool ok = false;
    try {
      std::FILE* probe = std::fopen(jpg.c_str(), "rb");
      if (probe) std::fclose(probe);
      // The JPEG is preferred; the PNG is read only when no JPEG can be opened.
      if (texture_image_read_file(probe ? jpg : png, &data) &&
          texture_image_stb_info(data.data(), data.size(), &w, &h) && w >= 1 && w <= 8192 && h >= 1 &&
          h <= 8192) {
        const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
        SDL_LockMutex(s_mutex);
        // Reserves the size before decoding, so parallel workers cannot exceed the budget
        // together. An 8192x8192 picture needs the whole 256 MiB; without room the frame ends as
        // kFailed.
        if (s_budget_used + bytes <= kPixelBudget) s_budget_used += bytes, reserved = bytes;
        SDL_UnlockMutex(s_mutex);
        if (reserved) {
          int dw = 0, dh = 0;
          uint8_t* px = texture_image_stb_load_rgba(data.data(), data.size(), &dw, &dh);
          // The copy below reads the reserved byte count, so the decoded size must equal the
          // probed one.
          if (px && dw == w && dh == h) {
            pixels.assign(px, px + bytes);
            ok = true;
          }
          if (px) texture_image_stb_free(px);
        }
      }
    } catch (...) {
      ok = false;
    }

    SDL_LockMutex(s_mutex);
    Slot& done = s_ring[idx];
    // The result is dropped when the slot no longer waits for this decode or the module is
    // stopping. The loop head then sees s_stopping and leaves.
    if (s_stopping || done.movie != movie || done.frame != frame || done.state != kDecoding) {
      s_budget_used -= reserved;
      continue;
    }
    if (ok) {
      done.pixels = std::move(pixels);
      done.width = w, done.height = h, done.bytes = reserved;
      done.state = kReady;
    } else {
      s_budget_used -= reserved;
      done.pixels.clear();
      done.bytes = 0;
      done.state = kFailed;
    }
  }
  SDL_UnlockMutex(s_mutex);
  return 0;
}

// Greyscale thumbnail of the crop at vertical offset dy; false when the crop leaves the picture.
bool thumbnail(const Movie& m, const uint32_t* px, int src_w, int src_h, int active_w, int dy, uint8_t* out) {
  const Header& h = m.h;
  const int64_t ref_w = h.ref_w ? h.ref_w : active_w, ref_h = h.ref_h ? h.ref_h : src_h;
  // Scales the crop to the picture: a crop height of 192 in a reference of 240 becomes 384 in a
  // 480-line picture. A crop size of 0 falls back to the whole width or height.
  int64_t cw = int64_t(h.crop_w) * active_w / ref_w, ch = int64_t(h.crop_h) * src_h / ref_h;
  if (cw < 1 || cw > active_w) cw = active_w;
  if (ch < 1 || ch > src_h) ch = src_h;
  int64_t left = h.crop_x < 0 ? (active_w - cw) / 2 : int64_t(h.crop_x) * active_w / ref_w;
  if (left + cw > active_w) left = active_w - cw;
  const int64_t top = ((h.crop_y < 0 ? (ref_h - int64_t(h.crop_h)) / 2 : int64_t(h.crop_y)) + dy) * src_h / ref_h;
  if (top < 0 || top + ch > src_h) return false;
  const uint32_t tw = h.thumb_w, th = h.thumb_h;
  for (uint32_t j = 0; j < th; ++j) {
    const int64_t y0 = top + j * ch / th, y1 = top + (j + 1) * ch / th;
    for (uint32_t i = 0; i < tw; ++i) {
      const int64_t x0 = left + i * cw / tw, x1 = left + (i + 1) * cw / tw;
      uint64_t sum = 0, count = 0;
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) {
          const uint32_t c = px[size_t(y) * size_t(src_w) + size_t(x)];
          sum += (77 * ((c >> 16) & 255) + 150 * ((c >> 8) & 255) + 29 * (c & 255)) / 256;
          ++count;
        }
      // A picture smaller than the thumbnail leaves some cells without pixels; they become 0
      // instead of dividing by zero.
      out[j * tw + i] = uint8_t(count ? sum / count : 0);
    }
  }
  return true;
}

struct Best {
  uint32_t dist = kNoDistance;
  int frame = -1, dy = 0;
};

// The best frame of one movie among [lo, hi]; dist stays kNoDistance when abandoned.
Best search_movie(const Movie& m, const uint32_t* px, int src_w, int src_h, int active_w, int lo, int hi, int tries) {
  // Offsets are relative to the movie's remembered dy, so a single try tests just that one. tries
  // must not exceed 7.
  static const int kOffsets[7] = {0, -8, 8, -16, 16, -4, 4};
  Best best;
  uint8_t thumb[64 * 64];
  const uint32_t cells = m.h.thumb_w * m.h.thumb_h;
  for (int t = 0; t < tries; ++t) {
    const int dy = m.dy + kOffsets[t];
    if (thumbnail(m, px, src_w, src_h, active_w, dy, thumb)) {
      for (int f = lo; f <= hi; ++f) {
        const uint8_t* ref = &m.thumbs[size_t(f) * cells];
        uint64_t sum = 0;
        for (uint32_t k = 0; k < cells; ++k) sum += uint32_t(std::abs(int(thumb[k]) - int(ref[k])));
        const uint32_t dist = uint32_t(sum / cells);
        // The strict comparison lets the earliest frame and offset win a tie.
        if (dist < best.dist) best = {dist, f, dy};
      }
    }
    // A poor first offset rules the movie out and saves the other six passes. This also applies
    // when the first crop left the picture, as the distance is then still kNoDistance.
    if (t == 0 && best.dist > 27) return Best{};
    if (best.dist <= 4) break;
  }
  return best;
}

// The frame range a movie may show now, from the delivered sector; false when it sits out.
bool sector_range(const Movie& m, const FmvHdTimeline& tl, int* lo, int* hi) {
  // Without a sector table the range stays as given. Otherwise it shrinks to the frame holding the
  // delivered sector: with starts 100, 110 and 120, sector 115 selects frame 1.
  if (!m.v3) return true;
  if (tl.stream_lba < m.h.lba_first || tl.stream_lba > m.h.lba_last) return false;
  const int64_t delivered = tl.delivered_lba;
  for (int i = *lo; i <= *hi; ++i) {
    const bool current = int64_t(m.frame_lba[size_t(i)]) <= delivered &&
                         (i + 1 == int(m.h.source_frames) || delivered < int64_t(m.frame_lba[size_t(i) + 1]));
    if (current) {
      *lo = *hi = i;
      return true;
    }
  }
  return false;
}

void forget_match() {
  s_cur_movie = s_cur_src = -1;
  s_shown_movie = s_shown_frame = -1;
}

// Call with s_mutex held. Queued, decoding and failed slots are returned too, so check the state
// before using the pixels.
Slot* find_slot(int movie, int frame) {
  for (Slot& s : s_ring)
    if (s.movie == movie && s.frame == frame && s.state != kEmpty) return &s;
  return nullptr;
}

}  // namespace

int gpu_fmv_hd_lookup(const uint32_t* pixels, int src_w, int src_h, int active_w, FmvHdFrame* out,
                      FmvHdTimeline tl) {
  if (!s_init) init();
  if (!s_enabled || src_w < 1 || src_w > 16384 || src_h < 1 || src_h > 16384 || !pixels || !out) return 0;
  if (active_w < 1 || active_w >= src_w) active_w = src_w;
  // A new epoch or stream, or a cycle or frame count that went backwards, makes the old position
  // worthless, so the full pass has to run.
  const bool continuous = s_have_timeline && s_timeline.epoch == tl.epoch &&
                          s_timeline.stream_generation == tl.stream_generation &&
                          s_timeline.guest_cycle <= tl.guest_cycle && s_timeline.frame_count <= tl.frame_count;
  if (!continuous) forget_match();
  // Must be worked out before s_timeline is overwritten.
  const bool decode_changed = !s_have_timeline || s_timeline.decode_serial != tl.decode_serial;
  s_timeline = tl;
  s_have_timeline = true;
  ++s_queries;
  s_last_src_w = src_w, s_last_src_h = src_h;
  s_last_best_dist = kNoDistance, s_last_best_frame = -1;

  int movie = -1;
  Best accepted;
  const auto consider = [&](int mi, int lo, int hi, int tries, uint32_t limit) {
    Movie& m = s_movies[size_t(mi)];
    if (!sector_range(m, tl, &lo, &hi)) return;
    const Best b = search_movie(m, pixels, src_w, src_h, active_w, lo, hi, tries);
    // Recorded even when the limit rejects the match, so the debug output shows how near the
    // picture came.
    if (b.dist < s_last_best_dist) s_last_best_dist = b.dist, s_last_best_frame = b.frame;
    if (b.dist <= limit && b.dist < accepted.dist) {
      accepted = b, movie = mi;
      m.dy = b.dy;
    }
  };
  if (s_cur_movie >= 0) {
    const int last = int(s_movies[size_t(s_cur_movie)].h.source_frames) - 1;
    // Tracking covers 3 frames back to 16 ahead at one offset and accepts a distance up to 14. The
    // full pass looks at whole movies at seven offsets, where a chance match is likelier, and
    // accepts only up to 9.
    consider(s_cur_movie, std::max(0, s_cur_src - 3), std::min(last, s_cur_src + 16), 1, 14);
  }
  if (movie < 0)
    for (int mi = 0; mi < int(s_movies.size()); ++mi)
      consider(mi, 0, int(s_movies[size_t(mi)].h.source_frames) - 1, 7, 9);
  if (movie < 0) {
    ++s_misses;
    forget_match();
    return 0;
  }
  // A new decode serial restarts the in-between timing even when the same source frame matches
  // again, and clearing the shown frame forces a fresh copy and serial.
  if (movie != s_cur_movie || accepted.frame != s_cur_src || decode_changed) {
    s_shown_movie = s_shown_frame = -1;
    s_cur_movie = movie, s_cur_src = accepted.frame;
    s_cur_since = tl.guest_cycle;
  }
  const Header& h = s_movies[size_t(movie)].h;
  int step = 0;
  if (h.hd_per_source >= 2 && h.rate_num != 0) {
    // Counts the HD frames elapsed since the match began. At rate 15/1 with two per source frame,
    // 2,000,000 cycles give about 1.77, so step 1. The cap holds the last in-between frame until
    // the next source frame matches.
    const double t = double(tl.guest_cycle - s_cur_since) / kCyclesPerSecond * h.rate_num / h.rate_den * h.hd_per_source;
    step = t >= h.hd_per_source ? int(h.hd_per_source) - 1 : t > 0 ? int(t) : 0;
  }
  const int64_t n = int64_t(accepted.frame) * h.hd_per_source + step;
  const int64_t last_frame = int64_t(h.source_frames) * h.hd_per_source - 1;
  // Allows a late decode to be bridged by a picture up to two source frames old: n = 201 with two
  // per source frame reaches back to 197.
  const int64_t oldest = std::max<int64_t>(0, n - 2 * int64_t(h.hd_per_source));

  SDL_LockMutex(s_mutex);
  // The frames this lookup may show are refreshed first, so queueing ahead never evicts them.
  for (int64_t f = n; f >= oldest; --f)
    if (Slot* s = find_slot(movie, int(f))) s->clock = ++s_clock;
  for (int64_t f = n; f <= std::min(last_frame, n + kQueueAhead - 1); ++f) {
    if (Slot* s = find_slot(movie, int(f))) {
      s->clock = ++s_clock;
      continue;
    }
    Slot* victim = nullptr;
    // Takes the least recently used slot; empty ones have clock 0 and go first. Queued and
    // decoding slots are passed over because a worker will fill or is filling them.
    for (Slot& s : s_ring)
      if (s.state != kQueued && s.state != kDecoding && (!victim || s.clock < victim->clock)) victim = &s;
    // All slots are waiting for workers; a later lookup queues the rest.
    if (!victim) break;
    s_budget_used -= victim->bytes;
    victim->pixels.clear();
    victim->pixels.shrink_to_fit();
    *victim = Slot{};
    victim->movie = movie, victim->frame = int(f), victim->state = kQueued, victim->clock = ++s_clock;
    SDL_SignalCondition(s_cond);
  }
  Slot* shown = nullptr;
  int shown_frame = -1;
  for (int64_t f = n; f >= oldest && !shown; --f)
    if (Slot* s = find_slot(movie, int(f))) {
      s->clock = ++s_clock;
      // The newest ready frame wins. With none ready the lookup returns 0 but keeps its match, so
      // the next call can still track.
      if (s->state == kReady) shown = s, shown_frame = int(f);
    }
  int result = 0;
  if (shown) {
    // Pixels are copied and the serial raised only when the picture changes; an unchanged serial
    // tells the caller it already has this one.
    if (!(s_shown_movie == movie && s_shown_frame == shown_frame)) {
      s_shown.assign(shown->pixels.begin(), shown->pixels.end());
      s_shown_movie = movie, s_shown_frame = shown_frame;
      s_shown_w = shown->width, s_shown_h = shown->height;
      ++s_shown_serial;
    }
    *out = {s_shown.data(), s_shown_w, s_shown_h, s_shown_serial};
    ++s_hd_frames;
    result = 1;
  }
  SDL_UnlockMutex(s_mutex);
  return result;
}

// Makes the next lookup start with the full pass. Movies and decoded slots stay, so frames still
// in the ring can be shown at once.
void gpu_fmv_hd_reset_tracking() {
  s_cur_movie = s_cur_src = -1;
  s_shown_movie = s_shown_frame = -1;
}

// Joins the workers, so it may wait for running decodes. The next lookup initialises again and
// rereads the environment.
void gpu_fmv_hd_shutdown() { shutdown_all(); }

// A query that matched but had no ready frame counts as neither a hit nor a miss, so the two may
// add up to less than queries.
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
  if (hd_frames) *hd_frames = s_hd_frames;
  if (queries) *queries = s_queries;
  if (misses) *misses = s_misses;
}

// Writes the members without enclosing braces, for the caller to place inside an object; output
// longer than size is cut off.
void gpu_fmv_hd_debug_json(char* buf, size_t size) {
  if (!buf || !size) return;
  std::snprintf(buf, size,
                "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
                "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
                "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,"
                "\"delivered_lba\":%d,\"decode_serial\":%u",
                s_init ? 1 : 0, s_enabled ? 1 : 0, int(s_movies.size()), (unsigned long long)s_queries,
                (unsigned long long)s_hd_frames, (unsigned long long)s_misses, s_last_src_w, s_last_src_h,
                s_last_best_dist, s_last_best_frame, s_cur_src,
                s_cur_movie >= 0 ? s_movies[size_t(s_cur_movie)].dy : 0, (unsigned long long)s_timeline.guest_cycle,
                (unsigned long long)s_timeline.epoch, (unsigned long long)s_timeline.stream_generation,
                s_timeline.stream_lba, s_timeline.delivered_lba, s_timeline.decode_serial);
}
