// Video information and setting commands: the resolution chain from guest display to window, live
// resolution changes, frame pacing, the replacement-texture session and dynamic resolution.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server.h"
#include "gpu/gpu_render.h"
#include "overlay/psx_menu_host.h"
#include "render/gl/gl_renderer.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Answers a debug client's video commands: it reads state from the host, the GL renderer, the GPU
// and the texture module and sends it back as JSON. A command that changes something checks its
// arguments first, answers a bad one with an error, and otherwise applies the change and reports
// what came of it. The scale check goes further: it steps the GL renderer through a list of levels
// and hashes VRAM after each to see whether the contents survive. Some replies are built in static
// buffers, so calls of the handlers that use them must not overlap.
constexpr int kAbsent = -1000000;

// Values other than 1 and 2, 0 included, come out as software, so the reply never lacks a name.
const char* backend_name(int backend) {
  return backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software";
}

// FNV-1a over VRAM as the CPU holds it, low byte then high byte of each word.
uint64_t vram_hash() {
  // Has to come before the loop, which peeks at the CPU's copy and would otherwise hash whatever
  // that copy held before the sync.
  gl_renderer_sync_cpu();
  uint64_t h = 0x14650FB0739D0383ull;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const uint16_t w = gpu_vram_peek(x, y);
      // A word of 0x1234 feeds 0x34 and then 0x12. Splitting by value instead of reading memory
      // bytes keeps the hash independent of the host's byte order.
      h = (h ^ (w & 0xFF)) * 0x100000001B3ull;
      h = (h ^ (w >> 8)) * 0x100000001B3ull;
    }
  return h;
}

// The reply around a fragment of keys another module writes; an empty one keeps the object valid.
void send_with_fragment(int id, const char* keys) {
  // The separating comma is added here, so the fragment must not begin with one: "level":2 gives
  // {"id":7,"ok":true,"level":2}, and an empty one gives {"id":7,"ok":true}.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, *keys ? "," : "", keys);
}

}  // namespace

void handle_video_info(int id, const char*) {
  int dynamic = 0, level = 0, floor = 0;
  debug_host().dynres_summary(&dynamic, &level, &floor, nullptr);
  int preset = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, draw_w = 0, draw_h = 0;
  debug_host().video_resolution_info(&preset, &ref_lines, &requested, &hidpi, &win_w, &win_h, &draw_w, &draw_h);
  // Zeroed because most of its fields go into the reply even when the GL renderer reports no scale
  // information.
  GlScaleInfo gl{};
  const int gl_on = gl_renderer_scale_info(&gl) ? 1 : 0;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int scale = gr_scale();
  // A scale below 1 counts as 1 here, while effective_scale reports it unchanged: 240 lines at
  // scale 4 give 960, and at scale 0 they give 240.
  const unsigned internal_lines = static_cast<unsigned>(d.height) * static_cast<unsigned>(scale > 0 ? scale : 1);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
      "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
      "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
      "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
      "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
      "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
      "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
      "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
      id, dynamic, level, floor, gl_on ? gl.alloc_scale : 0, backend_name(gr_backend()), preset, ref_lines, requested,
      scale, gr_texture_filter(), internal_lines, gl_on, gl.max_dim, gl.max_scale, gl_renderer_get_swap_interval(),
      gl.clamp_reason, gl.alloc_retries, gl.budget_mib, gl.fbo_w, gl.fbo_h, hidpi, win_w, win_h, draw_w, draw_h,
      static_cast<unsigned>(d.display_x), static_cast<unsigned>(d.display_y), static_cast<unsigned>(d.width),
      static_cast<unsigned>(d.height), gl.hr_scale, gl.windowed, gl.tile_x, gl.tile_w, gl.tile_fbo_w, gl.tile_fbo_h,
      gl.tile_grows, gl.tile_count, gl.tile_mib);
}

void handle_video_set(int id, const char* request) {
  // The default lies far outside both accepted ranges because -1 and -2 are real settings here and
  // could not stand for a missing key.
  const int ir = json_get_int(request, "internal_resolution", kAbsent);
  const int ss = json_get_int(request, "supersample", kAbsent);
  if (ir == kAbsent && ss == kAbsent) return debug_send_error(id, "video_set needs internal_resolution and/or supersample");
  // Zero is refused along with other values outside the list. Both settings are checked before
  // anything is applied, so a bad supersample also keeps a good internal_resolution from taking
  // effect.
  if (ir != kAbsent && ir != -1 && ir != -2 && (ir < 1 || ir > 8640))
    return debug_send_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
  if (ss != kAbsent && (ss < 1000 || ss > 4000))
    return debug_send_error(id, "invalid supersample (1000..4000 thousandths)");
  // Starts from the current settings so that a request naming one key leaves the others as they
  // are; {"supersample":1500} changes only that factor, to 1.5.
  PsxHostVideoSettings want{};
  debug_host().video_current(&want);
  if (ir != kAbsent) want.internal_resolution = ir;
  if (ss != kAbsent) want.supersample_milli = ss;
  const uint32_t restart = debug_host().video_apply_live(&want);
  // Asked for after the change, so the reply can show the wanted values next to those in effect.
  int32_t applied_ir = 0, applied_ss = 0, live_capable = 0, pending = 0;
  debug_host().video_resolution_applied(&applied_ir, &applied_ss, &live_capable, &pending);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
      "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,\"restart_pending\":%d}",
      id, restart, want.internal_resolution, want.supersample_milli, applied_ir, applied_ss, live_capable, pending);
  debug_server_send_line("");
}

void handle_display_timing(int id, const char*) {
  // Starts as an empty string, so the reply stays valid JSON if the host writes nothing.
  char text[4096] = "";
  debug_host().display_timing_json(text, sizeof text);
  send_with_fragment(id, text);
}

void handle_hd_textures(int id, const char* request) {
  GpuHdTextureDiag diag;
  gpu_hd_textures_get_diag(&diag);
  // For replacements and dump, -1 means leave as it is. With both at -1 and reload at 0 the
  // command only reports, and needs no texture pack.
  const int replacements = json_get_int(request, "replacements", -1);
  const int dump = json_get_int(request, "dump", -1);
  const int reload = json_get_int(request, "reload", 0);
  if (replacements != -1 || dump != -1 || reload != 0) {
    if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
      return debug_send_error(id, "replacements and dump must be 0 or 1");
    if (!diag.root[0]) return debug_send_error(id, "no texture pack is configured; enable the mod and click Play");
    char error[512] = "";
    // Without a replacements value, dump and reload act on the session as it stands. With one, the
    // session is configured anew on the same root, and the present dump state is passed along
    // unless the request names another: replacements 1 with dump already on configures 1 and 1.
    if (replacements == -1) {
      if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
      if (reload != 0 && !gpu_hd_textures_reload(error, sizeof error)) return debug_send_error(id, error);
    } else if (!gpu_hd_textures_configure(diag.root, replacements, dump != -1 ? dump : diag.dump, error,
                                          sizeof error)) {
      return debug_send_error(id, error);
    }
    // Read again because the first copy predates the change.
    gpu_hd_textures_get_diag(&diag);
  }
  // Static to keep 12 KB off the stack. Escaping is needed because a quote or backslash in a path
  // would break the JSON string.
  static char root[8192], diagnostic[4096];
  psx::json_escape(root, sizeof root, diag.root);
  psx::json_escape(diagnostic, sizeof diagnostic, diag.diagnostic);
  const int backend = gr_backend();
  // The %llu format needs exactly unsigned long long, and uint64_t is a different type on some
  // platforms.
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
      "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
      "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
      "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
      "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
      "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
      id, root, diag.active ? "true" : "false", diag.replacements ? "true" : "false", diag.dump ? "true" : "false",
      diag.format, backend_name(backend), backend == 1 ? "true" : "false", u(diag.replacement_count),
      u(diag.draw_queries), u(diag.matched_draws), u(diag.ready_draws), u(diag.applied_draws),
      u(diag.dumped_textures), u(diag.pending_dump_sources), u(diag.composition_hits), u(diag.composition_builds),
      u(diag.composition_pixels), u(diag.gl_uploads), u(diag.gl_evictions), u(diag.decoded_images),
      u(diag.decode_evictions), u(diag.decoded_bytes), diagnostic);
}

void handle_dynres(int id, const char*) {
  char text[2048] = "";
  debug_host().dynres_status_json(text, sizeof text);
  send_with_fragment(id, text);
}

void handle_dynres_force(int id, const char* request) {
  const int scale = json_get_int(request, "scale", -1);
  // A missing key and a negative number both end here; 0 passes, as it releases the forced scale.
  if (scale < 0) return debug_send_error(id, "need scale (0 releases)");
  const int level = debug_host().dynres_force(scale);
  if (level < 0) return debug_send_error(id, "dynamic resolution is not on");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale > 0 ? 1 : 0);
}

// The scale check calls the renderer through these two pointers, so they can be redirected to
// other functions. It does not test them for null.
void (*g_debug_gl_dynres_stats)(GlDynresStats* out) = gl_renderer_dynres_stats;
int (*g_debug_gl_step_scale)(int scale) = gl_renderer_step_internal_scale_now;

void handle_dynres_check(int id, const char* request) {
  char seq[256];
  if (!json_get_str(request, "seq", seq, sizeof seq)) return debug_send_error(id, "need seq");
  GlDynresStats stats{};
  g_debug_gl_dynres_stats(&stats);
  // A ceiling of 1 leaves no other level to step to.
  if (stats.ceiling <= 1) return debug_send_error(id, "runtime scale steps are not available");
  const int start_level = stats.current;
  // The reference for the later comparisons, so it must be taken before the first step.
  const uint64_t hash0 = vram_hash();
  static char steps[4096];
  size_t pos = 0;
  steps[pos++] = '[';
  int mismatches = 0;
  // Cuts seq in place at its commas: "2,4" steps to 2 and then 4, and an item that is not a number
  // counts as 0. Stopping at 3936 leaves 160 bytes for one more entry; levels still in the list by
  // then are not tried.
  for (char* item = seq; *item && pos < 3936;) {
    char* end = std::strchr(item, ',');
    if (end) *end = '\0';
    const int level = static_cast<int>(std::strtol(item, nullptr, 10));
    const int ok = g_debug_gl_step_scale(level);
    g_debug_gl_dynres_stats(&stats);
    const int same = vram_hash() == hash0 ? 1 : 0;
    mismatches += same ? 0 : 1;
    pos += static_cast<size_t>(std::snprintf(steps + pos, sizeof steps - pos,
                                             "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                                             pos > 1 ? "," : "", level, ok, stats.current, same, stats.total_ms,
                                             stats.rects));
    // snprintf returns the length it wanted, which can exceed the buffer. Holding pos at 4094
    // leaves room for the closing bracket and the terminator.
    if (pos > sizeof steps - 2) pos = sizeof steps - 2;
    if (!end) break;
    item = end + 1;
  }
  std::snprintf(steps + pos, sizeof steps - pos, "]");
  // Goes back to the level found at the start, whatever the steps did. This move is checked as
  // well, so three listed levels can give up to four mismatches.
  const int restored = g_debug_gl_step_scale(start_level);
  if (vram_hash() != hash0) ++mismatches;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":%s}",
                        id, static_cast<unsigned long long>(hash0), mismatches, restored, steps);
}
