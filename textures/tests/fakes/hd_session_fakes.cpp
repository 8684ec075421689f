/*
 * Stands in for the renderer and both texture packs so that session code can be tested without GL
 * or image files. Calls that change something are mostly written as text to g_hd_fakes.calls, in
 * the order they arrive, and a test checks that list afterwards. Results come from fields of
 * g_hd_fakes that the test sets beforehand, or are constants. Because this one object is shared,
 * records and settings carry over between tests unless it is reset.
 */
#include "textures/tests/fakes/hd_session_fakes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "textures/hd_texture_pack.h"
#include "textures/xxh_texture_pack.h"

// The single object the fakes below read their answers from and write their records to.
HdSessionFakes g_hd_fakes;

// Completes the type the public header only declares. It differs from the definition in the
// internal header, so the two must not end up in the same program.
struct HdTexturePack {
  int unused;
};

namespace {

// Only its address matters: it gives a successful create a non-null pack to return.
HdTexturePack s_pack{};

// Declared separately to carry the format attribute, which lets the compiler check arguments
// against the format string.
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log(const char* fmt, ...) {
  // Records longer than 255 characters are cut.
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  g_hd_fakes.calls.push_back(text);
}

}  // namespace

// Ends every record with a semicolon, as in "hd_reset;clear_cache;", so one comparison checks both
// the calls and their order.
std::string HdSessionFakes::joined() const {
  std::string out;
  for (const std::string& c : calls) out += c + ";";
  return out;
}

bool HdSessionFakes::called(const std::string& prefix) const {
  // Searching backwards from position 0 can only match at the start, so "hd_track" finds "hd_track
  // 0 0 64 64" but not "xxh_track 0 0 64 64".
  for (const std::string& c : calls)
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

void gl_renderer_clear_hd_texture_cache() { log("clear_cache"); }
void gl_renderer_set_hd_texture_mode(int mode) { log("mode %d", mode); }
void gl_renderer_render_thread_sync(const char* label) { log("sync %s", label); }

// The first word serves as the hash, so a test picks an upload's hash through its first pixel; no
// words give 0.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) { return count ? words[0] : 0; }
int hd_texture_pack_create(const char*, HdTexturePack** out, char* err, size_t err_size) {
  *out = g_hd_fakes.hd_create_ok ? &s_pack : nullptr;
  // The error text is written only when creation is set to fail.
  if (!*out && err && err_size) std::snprintf(err, err_size, "%s", g_hd_fakes.hd_create_error.c_str());
  return *out ? 1 : 0;
}
void hd_texture_pack_destroy(HdTexturePack* pack) {
  // Destroying null leaves no record, so a record means that a real pack was released.
  if (pack) log("hd_destroy");
}
void hd_texture_pack_get_info(HdTexturePack*, HdTexturePackInfo* out) {
  *out = {};
  // A fixed non-zero count; the remaining fields stay zero or null.
  out->replacement_count = 3;
}
uint32_t hd_texture_pack_identity(HdTexturePack* pack) { return pack ? g_hd_fakes.hd_identity : 0; }
int hd_texture_pack_has_texture(HdTexturePack* pack, uint32_t crc) { return pack && g_hd_fakes.hd_textures.count(crc); }
int hd_texture_pack_preload(HdTexturePack*, uint64_t, int, TexturePreloadStats* stats) {
  *stats = {};
  return 1;
}
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* pixels, uint64_t count, uint32_t* crc_out) {
  if (crc_out) *crc_out = 0;
  if (!pack) return 0;
  log("hd_track %u %u %u %u", x, y, w, h);
  // Passes count rather than w * h, which makes no difference here because only the first word is
  // used.
  if (crc_out) *crc_out = hd_texture_crc32_words_le(pixels, count);
  return 1;
}
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  if (pack) log("hd_invalidate %u %u %u %u", x, y, w, h);
}
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  if (pack) log("hd_reset");
}
int hd_texture_pack_debug_uploads_at(HdTexturePack*, uint32_t, uint32_t, char*, size_t) { return 0; }
int hd_texture_pack_tracking_state_save(HdTexturePack*, void** block, uint64_t* size) {
  *block = nullptr, *size = 0;
  if (!g_hd_fakes.hd_state_save_ok) return 0;
  *block = std::malloc(4);
  std::memcpy(*block, "TRK1", 4);
  *size = 4;
  return 1;
}
int hd_texture_pack_tracking_state_check(const void*, uint64_t) { return g_hd_fakes.hd_state_check_ok; }
int hd_texture_pack_tracking_state_load(HdTexturePack*, const void* block, uint64_t size) {
  // The precision limits the read to size bytes, so the block needs no terminator. Loading what
  // the fake save produced records "hd_state_load TRK1".
  log("hd_state_load %.*s", int(size), static_cast<const char*>(block));
  return g_hd_fakes.hd_state_load_ok;
}
void hd_texture_pixels_release(HdTexturePixels* pixels) { *pixels = {}; }

int xxh_texture_pack_preload(XxhTexturePack*, uint64_t, int, TexturePreloadStats* stats) {
  *stats = g_hd_fakes.xxh_preload;
  return g_hd_fakes.xxh_preload_result;
}
int xxh_texture_pack_track_upload(XxhTexturePack*, int x, int y, int w, int h, const uint16_t*, size_t) {
  log("xxh_track %d %d %d %d", x, y, w, h);
  return 1;
}
void xxh_texture_pack_invalidate(XxhTexturePack*, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  log("xxh_invalidate %u %u %u %u", x, y, w, h);
}
int xxh_texture_pack_begin_copy(XxhTexturePack*, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w,
                                uint32_t h, const uint16_t*, size_t) {
  log("xxh_begin_copy %u %u %u %u %u %u", sx, sy, dx, dy, w, h);
  // Recorded before the prepared result is returned, so a refused copy shows up in the list too.
  return g_hd_fakes.xxh_begin_copy_result;
}
int xxh_texture_pack_end_copy(XxhTexturePack*, const uint16_t*, size_t) {
  log("xxh_end_copy");
  return 1;
}
void xxh_texture_pack_reset_tracking(XxhTexturePack*) { log("xxh_reset"); }
int xxh_texture_pack_copy_tracking(XxhTexturePack*, XxhTexturePack*) {
  log("xxh_copy_tracking");
  return g_hd_fakes.xxh_copy_tracking_ok;
}
int xxh_texture_pack_dump_draw(XxhTexturePack*, const HdTextureDrawQuery* q, int semi, char* message, size_t size) {
  // Records the texel ranges and the semi value, for example "dump_draw 0-63 0-31 1"; page and
  // palette are left out.
  log("dump_draw %u-%u %u-%u %d", q->u_min, q->u_max, q->v_min, q->v_max, semi);
  // message is written only for a negative result; otherwise the caller's buffer keeps what it
  // held.
  if (g_hd_fakes.xxh_dump_result < 0) std::snprintf(message, size, "%s", "dump writer failed");
  return g_hd_fakes.xxh_dump_result;
}
void xxh_texture_pack_reset_dump(XxhTexturePack*) { log("xxh_reset_dump"); }
int xxh_texture_pack_flush_dumps(XxhTexturePack* pack, char* message, size_t size) {
  // A null pack gives -1 without touching message, unlike a prepared failure, which fills it in.
  if (!pack) return -1;
  if (g_hd_fakes.flush_result < 0 && message && size)
    std::snprintf(message, size, "%s", g_hd_fakes.flush_message.c_str());
  return g_hd_fakes.flush_result;
}
