// Video and post-processing setting commands: the renderer's quality switches (blending, dithering,
// texture filter, texture-window batching, movie chroma, post antialiasing, level of detail),
// scanlines, bloom and the post-processing preset, and the state reports of frame interpolation,
// generated frames, the render thread, HD movie frames and HD texture uploads. A setter key applies
// when it is >= 0; every reply reads the setting back after the change.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_postfx.h"
#include "render/gl/gl_present_settings.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"
#include "textures/gpu_hd_textures.h"

namespace {

using ull = unsigned long long;

// One integer key, applied when >= 0, then read back.
struct IntSetting {
  // Lookup name, compared exactly. It has to equal the literal that the handler passes.
  const char* command;
  // Serves twice: it is read from the request and it names the value in the reply.
  const char* key;
  // A plain function pointer, so a lambda used here must not capture anything.
  void (*set)(int);
  int (*get)();
};

// A further integer setting needs a row here and a handler passing the same command name. The
// lambdas adapt setters to the int signature; the texture-window one also turns the number into a
// flag, so 5 means on.
const IntSetting kIntSettings[] = {
    {"accurate_blending", "on", gl_renderer_set_accurate_blending, gl_renderer_accurate_blending},
    {"dithering", "mode", gl_renderer_set_dithering, gl_renderer_dithering},
    {"texture_filter", "mode", gr_set_texture_filter, gr_texture_filter},
    {"gl_texwin_batch", "on", [](int on) { gl_renderer_set_texture_window_batching(on != 0); },
     gl_renderer_get_texture_window_batching},
    {"fmv_chroma", "on", [](int on) { gl_renderer_set_fmv_chroma_smoothing(on); }, gl_renderer_fmv_chroma_smoothing},
    {"post_aa", "mode", [](int mode) { gl_renderer_set_post_aa(mode); }, gl_renderer_post_aa},
};

// Applies the command's setting and starts its reply "{"id":N,"ok":true,"key":value".
void apply_setting(const char* command, int id, const char* request, ReplyText* out) {
  // The command must match a row: with no match the loop ends without writing, and the caller
  // would append its closing text to an empty reply.
  for (const IntSetting& s : kIntSettings) {
    if (std::strcmp(s.command, command) != 0) continue;
    // A missing key gives -1, which skips the setter and makes the request a pure query.
    const int value = json_get_int(request, s.key, -1);
    if (value >= 0) s.set(value);
    // Leaves the object open on purpose, so callers can append fields of their own. Whoever calls
    // this must add the closing brace.
    out->add("{\"id\":%d,\"ok\":true,\"%s\":%d", id, s.key, s.get());
    return;
  }
}

void send_setting(const char* command, int id, const char* request) {
  ReplyText out(256);
  apply_setting(command, id, request, &out);
  out.add("}");
  debug_server_send_line(out.c_str());
}

// "{"id":N,"ok":true," + the writer's key-value text + "}", or `fallback` when it wrote nothing.
void send_object(int id, size_t size, const char* text, int written, const char* fallback) {
  // The 64 extra bytes cover the wrapper, which needs at most 29 characters with an 11-character
  // id, plus the terminator.
  ReplyText out(size + 64);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  // The text is inserted as it stands, so a writer must supply key-value pairs without outer
  // braces. A zero or negative result selects the fallback even if the buffer holds something.
  out.add("{\"id\":%d,\"ok\":true,%s}", id, written > 0 && text[0] ? text : fallback);
  debug_server_send_line(out.c_str());
}

}  // namespace

void handle_accurate_blending(int id, const char* request) { send_setting("accurate_blending", id, request); }
void handle_dithering(int id, const char* request) { send_setting("dithering", id, request); }
void handle_texture_filter(int id, const char* request) { send_setting("texture_filter", id, request); }
void handle_gl_texwin_batch(int id, const char* request) { send_setting("gl_texwin_batch", id, request); }

// Extends the open reply with the frame counter, hence the leading comma and the closing brace in
// the appended text.
void handle_fmv_chroma(int id, const char* request) {
  ReplyText out(256);
  apply_setting("fmv_chroma", id, request, &out);
  out.add(",\"frames\":%llu}", static_cast<ull>(gl_renderer_fmv_chroma_frames()));
  debug_server_send_line(out.c_str());
}

void handle_post_aa(int id, const char* request) {
  ReplyText out(256);
  apply_setting("post_aa", id, request, &out);
  out.add(",\"passes\":%llu,\"gpu_us\":%.1f}", static_cast<ull>(gl_renderer_post_aa_passes()), gl_renderer_post_aa_gpu_us());
  debug_server_send_line(out.c_str());
}

void handle_texture_lod(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1), aniso = json_get_int(request, "aniso", -1);
  // One setter takes both values, so a missing one is filled with its current setting. With mode 2
  // active, a request holding just "aniso":8 calls the setter with 2 and 8. With neither key it is
  // not called.
  if (mode >= 0 || aniso >= 0)
    gl_renderer_set_texture_lod(mode >= 0 ? mode : gl_renderer_texture_lod(), aniso >= 0 ? aniso : gl_renderer_anisotropy());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                        gl_renderer_anisotropy());
}

void handle_scanline(int id, const char* request) {
  const int on = json_get_int(request, "on", -1), pct = json_get_int(request, "pct", -1);
  // Called even for a pure query, handing the current values back. A percentage outside 0..100
  // counts as missing, so 150 keeps the old strength while "on" still applies.
  debug_host().set_scanlines(on >= 0 ? on != 0 : debug_host().scanlines_on(),
                          pct >= 0 && pct <= 100 ? static_cast<float>(pct) / 100.0f : debug_host().scanlines_strength());
  // Adding 0.5 before the cast rounds to the nearest whole number; a strength stored just below
  // 0.45 still reports 45 instead of 44.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, debug_host().scanlines_on(),
                        static_cast<int>(debug_host().scanlines_strength() * 100.0f + 0.5f));
}

void handle_bloom(int id, const char* request) {
  // The value right after the colon; a quoted value reads as 0, a missing key as -1 (nothing applied).
  double strength = -1, threshold = -1;
  debug_get_decimal_arg(request, "strength", false, &strength);
  debug_get_decimal_arg(request, "threshold", false, &threshold);
  PfxBloomStats b{};
  // One call both takes the requested values and fills the statistics, so the reply shows the
  // strength and threshold from b, not the numbers in the request.
  gl_renderer_bloom_debug(json_get_int(request, "time", -1), &b, static_cast<float>(strength),
                          static_cast<float>(threshold));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                        "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                        id, static_cast<double>(b.strength), static_cast<double>(b.threshold),
                        static_cast<ull>(b.passes), static_cast<ull>(b.timed), b.mean_us, static_cast<ull>(b.gen_timed),
                        b.gen_mean_us, static_cast<ull>(b.reused));
}

void handle_post_shader(int id, const char* request) {
  char path[512] = "";
  if (json_get_str(request, "path", path, sizeof path) && path[0]) {
    // Built-in presets by name; a preset file must lie inside the debug output folder.
    static const char* const kBuiltins[] = {"bloom", "fxaa", "fxaa_hq"};
    // Names must match exactly, including case; "FXAA" is treated as a file path.
    bool builtin = false;
    for (const char* name : kBuiltins) builtin = builtin || std::strcmp(path, name) == 0;
    std::string resolved = path, error;
    // A refused path returns before the setter, so the preset in use stays. A built-in name skips
    // the resolver, which would turn it into a path under the output folder.
    if (!builtin && !debug_output_resolve(path, &resolved, &error)) return debug_send_error(id, error.c_str());
    gl_renderer_set_post_shader(resolved.c_str());
  }
  char diagnostics[1536] = "";
  // By now a requested preset has already been handed over, so this error concerns the report and
  // does not undo the change.
  if (!gl_renderer_post_shader_debug(diagnostics, sizeof diagnostics))
    return debug_send_error(id, "post shader diagnostics exceed response capacity");
  // The comma depends on the diagnostics, since an empty text after it would leave invalid JSON.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d%s%s}", id, gl_renderer_post_shader_loaded(),
                        diagnostics[0] ? "," : "", diagnostics);
}

void handle_gl_interp(int id, const char*) {
  int enabled = 0, suspended = 0, history = 0, flip = 0;
  double host_hz = 0, target_hz = 0;
  uint64_t swaps = 0, captures = 0, duplicates = 0;
  uint32_t period = 0;
  // Two calls fill the locals, which start at zero so that a value left unwritten is still
  // defined.
  gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
  gl_renderer_interpolation_source_diag(&flip, &period, &captures, &duplicates);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                        "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
                        "\"duplicates\":%llu}",
                        id, enabled, suspended, history, host_hz, target_hz, static_cast<ull>(swaps),
                        flip ? "flip" : "vblank", period, static_cast<ull>(captures), static_cast<ull>(duplicates));
}

// The writer's returned length decides between its text and the fallback, which reports the
// feature as disabled.
void handle_frame_gen(int id, const char*) {
  char text[4096] = "";
  const int n = gl_renderer_frame_gen_json(text, sizeof text);
  send_object(id, sizeof text, text, n, "\"enabled\":0");
}

void handle_render_thread(int id, const char*) {
  char text[4096] = "";
  const int n = gl_renderer_render_thread_json(text, sizeof text);
  send_object(id, sizeof text, text, n, "\"active\":0");
}

void handle_fmv_hd(int id, const char*) {
  char text[512] = "";
  gl_renderer_fmv_hd_debug_json(text, sizeof text);
  // Success is judged by the text itself: the buffer starts empty, so an untouched one leads to
  // the fallback.
  send_object(id, sizeof text, text, text[0] ? 1 : 0, "\"enabled\":0");
}

void handle_hd_uploads(int id, const char* request) {
  constexpr size_t kSize = 16 * 1024;
  std::unique_ptr<char[]> list(new (std::nothrow) char[kSize]);
  if (!list) return debug_send_error(id, "alloc failed");
  // Makes the list a valid empty string before the call, so a lookup that writes nothing gives
  // "uploads":[].
  list[0] = '\0';
  const unsigned count =
      gpu_hd_textures_debug_uploads_at(json_get_int(request, "x", 0), json_get_int(request, "y", 0), list.get(), kSize);
  // The wrapper takes at most 61 characters, counting 11 each for the id and the count, so 96
  // extra bytes hold it around a full list.
  ReplyText out(kSize + 96);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, static_cast<int>(count), list.get());
  debug_server_send_line(out.c_str());
}
