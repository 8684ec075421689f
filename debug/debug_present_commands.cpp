// Presentation and renderer diagnostic commands: the host present ring, the OpenGL coherence ring,
// the GPU timeline, the presented-image ring and its PNG export, per-frame OpenGL timings, the
// renderer's VRAM compared with the software VRAM, and the frame-trace export. Commands reading
// renderer state first take the context back from the render thread, so they see finished work.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <SDL3/SDL_timer.h>

#include "common/json_text.h"
#include "common/png_write.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "diag/frame_diagnostics.h"
#include "diag/frame_trace.h"
#include "host/sw_present.h"
#include "render/gl/gl_present.h"
#include "render/gl/gl_render_thread.h"
#include "render/gl/gl_renderer.h"

namespace {

// The argument is unsigned, so one upper check covers every bad value: 4 and above print "?" and
// the reply stays readable instead of indexing past the table.
const char* present_path_name(uint8_t path) {
  static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
  return path < 4 ? kNames[path] : "?";
}

// The fourth index holds "?" to keep "stereo" at index 5. The order is the encoding, so a name
// must not be moved or removed without shifting the ones after it.
const char* gl_present_kind_name(uint8_t kind) {
  static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "?", "stereo"};
  return kind < 6 ? kNames[kind] : "?";
}

// The bound comes from the table's own size, so a name appended at the end is accepted without
// touching the check. Kind 0 prints "?", the same as a kind past the end.
const char* coherence_kind_name(uint8_t kind) {
  static const char* const kNames[] = {"?",    "flush",   "fill",    "copy_src", "copy", "draw",
                                       "pack", "ensure", "present", "upload",   "peek", "diff"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

}  // namespace

// Lists the newest n records, oldest first. With total 1000 and n 300 the loop runs from sequence
// 700 to 999; with total 100 it starts at 0, because total - n would wrap in unsigned arithmetic.
void handle_present_ring(int id, const char* request) {
  const uint64_t n = static_cast<uint64_t>(std::clamp(json_get_int(request, "n", 300), 1, 4096));
  const uint64_t total = debug_host().present_ring_total();
  ReplyText out(n * 128 + 96);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
  bool first = true;
  // The buffer holds n * 128 + 96 bytes and the loop stops at n * 128 - 32, so each row starts
  // with about 128 bytes left for itself and the closing brackets. At n = 1 that means 224 bytes
  // and a stop at 96.
  for (uint64_t seq = total > n ? total - n : 0; seq < total && out.size() < n * 128 - 32; ++seq) {
    PsxPresentRecord r{};
    // A record that can't be fetched is skipped, not reported, so sequence numbers in the reply
    // may have gaps. The comma flag changes only after a row is written, which keeps a skipped
    // first record from leaving a leading comma.
    if (!debug_host().present_ring_get(seq, &r)) continue;
    // Rows are plain arrays, so a reader finds values by position: c comes before a and b, and the
    // constant 0 holds the ninth place. Dropping it would shift every later column.
    out.add("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",", static_cast<unsigned long long>(seq),
            r.frame, present_path_name(r.path), r.c, r.a, r.b, r.ws_game_mode, r.native_43, 0u,
            static_cast<long>(r.frames_since_tag), r.nw_offset, r.prev_gte_vertices, r.prev_overhang, r.view_flag);
    first = false;
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_gl_present_ring(int id, const char* request) {
  const uint64_t n = static_cast<uint64_t>(std::clamp(json_get_int(request, "n", 300), 1, 4096));
  // The sync has to come before the total is read, so that the total and the entries fetched below
  // describe the same finished work.
  gl_renderer_render_thread_sync("gl_present_ring");
  const uint64_t total = gl_renderer_pres_total();
  ReplyText out(n * 112 + 96);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  // The tick count is cut to 32 bits and so wraps after about 49.7 days. Sent once in the header,
  // it gives a reader the time of the reply.
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
          static_cast<unsigned long long>(total), static_cast<uint32_t>(SDL_GetTicks()));
  bool first = true;
  for (uint64_t seq = total > n ? total - n : 0; seq < total && out.size() < n * 112 - 64; ++seq) {
    GlPresentEntry e{};
    if (!gl_renderer_pres_get(seq, &e)) continue;
    // Each row groups its rectangles and probes in nested arrays. The last group carries the
    // source probe's valid flag as its fourth number, next to the three values it belongs to.
    out.add("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", first ? "" : ",",
            static_cast<unsigned long long>(seq), e.frame, gl_present_kind_name(e.kind), e.ticks, e.src[0], e.src[1],
            e.src[2], e.src[3], e.view[0], e.view[1], e.view[2], e.view[3], e.probe[0], e.probe[1], e.probe[2],
            e.gl_error, e.src_probe[0], e.src_probe[1], e.src_probe[2], e.src_probe_valid);
    first = false;
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// The frame filter works inside the window of the newest n events and does not reach further back
// to fill the list. With total 1000, n 200 and a frame_min, only sequences 800 to 999 are
// examined, so a narrow filter may return few rows or none.
void handle_gl_coh_ring(int id, const char* request) {
  const uint64_t n = static_cast<uint64_t>(std::clamp(json_get_int(request, "n", 200), 1, 8192));
  const int frame_min = json_get_int(request, "frame_min", -1);
  gl_renderer_render_thread_sync("gl_coh_ring");
  const uint64_t total = gl_renderer_coh_total();
  ReplyText out((n + 1) * 64);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
  bool first = true;
  for (uint64_t seq = total > n ? total - n : 0; seq < total && out.remaining() > 128; ++seq) {
    GlCohEvent e{};
    if (!gl_renderer_coh_get(seq, &e)) continue;
    // The sign test must come first: the default -1 means no filter, and cast to unsigned it would
    // become 4294967295 and reject almost every event.
    if (frame_min >= 0 && e.frame < static_cast<uint32_t>(frame_min)) continue;
    // The stored corners are sent as origin and size: x0 = 64 and x1 = 320 give a width of 256.
    out.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", static_cast<unsigned long long>(seq), e.frame,
            coherence_kind_name(e.kind), e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0);
    first = false;
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// Lists GPU events for a range of frames, both ends included. Without arguments the range is the
// last eight frames held: with a newest frame of 100 it runs from 93 to 100. Given only "to", it
// covers the eight frames ending there.
void handle_gpu_timeline(int id, const char* request) {
  const uint64_t total = gpu_timeline_total();
  const uint64_t oldest = total > kGpuTimeline ? total - kGpuTimeline : 0;
  GpuTimelineEvent first{}, last{};
  // The total is tested first because total - 1 would wrap on an empty timeline. If either end
  // can't be read, the default range falls back to frame 0.
  const bool any = total > 0 && gpu_timeline_get(oldest, &first) && gpu_timeline_get(total - 1, &last);
  const int to = json_get_int(request, "to", any ? static_cast<int>(last.frame) : 0);
  const int from = std::max(json_get_int(request, "from", to - 7), 0);
  // Since from is never below 0, a negative "to" is also refused here: to = -1 gives from = 0.
  // Past this line both ends are non-negative, which the unsigned comparison in the loop depends
  // on.
  if (to < from) return debug_send_error(id, "to < from");
  // The two sizes differ by 129 bytes, the room left for one more row and the closing text once
  // the loop makes its last pass.
  constexpr size_t kSize = 327936, kStop = 327807;
  ReplyText out(kSize);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  // The "frames" pair is the span the timeline holds, not the range asked for, so a client can see
  // whether its request lay outside it.
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
          static_cast<unsigned long long>(total), any ? first.frame : 0, any ? last.frame : 0);
  int listed = 0;
  // The scan goes from old to new, so when the limit of 4096 rows is reached it is the later
  // matching events that are left out.
  for (uint64_t seq = oldest; seq < total && listed < 4096 && out.size() <= kStop; ++seq) {
    GpuTimelineEvent e{};
    if (!gpu_timeline_get(seq, &e)) continue;
    if (e.frame < static_cast<uint32_t>(from) || e.frame > static_cast<uint32_t>(to)) continue;
    out.add("%s[%llu,%llu,%u,\"%s\",%u,%u]", listed ? "," : "", static_cast<unsigned long long>(seq),
            static_cast<unsigned long long>(e.cycle), e.frame, gpu_timeline_kind_name(e.kind), e.argument, e.value);
    ++listed;
  }
  out.add("],\"truncated\":%s}", listed == 4096 ? "true" : "false");
  debug_server_send_line(out.c_str());
}

// The frame span and the sequence span come from two separate calls. Every value starts at zero,
// so one that a call leaves untouched is reported as 0.
void handle_present_image_ring_stats(int id, const char*) {
  uint32_t oldest = 0, newest = 0, oldest_seq = 0, newest_seq = 0;
  int count = 0;
  present_image_ring_span(&oldest, &newest, &count);
  present_image_ring_sequence_span(&oldest_seq, &newest_seq);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                        "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
                        id, oldest, newest, count, oldest_seq, newest_seq, present_image_ring_frozen(),
                        kPresentImageSlots, kPresentImageRows);
}

// Writes one held image to a PNG. It can be chosen by frame or by sequence number, and the
// sequence wins when both are given.
void handle_present_image_ring_get(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1), sequence = json_get_int(request, "sequence", -1);
  char path[512] = "";
  json_get_str(request, "path", path, sizeof path);
  if ((frame < 0 && sequence < 0) || !path[0]) return debug_send_error(id, "need frame or sequence and path");
  uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  // For a lookup by frame this is already the answer. For a lookup by sequence alone it starts as
  // -1 cast to unsigned, and the call below receives its address to put the image's frame there.
  uint32_t found = static_cast<uint32_t>(frame);
  const int held = sequence >= 0
                       ? present_image_ring_get_sequence_rgb(static_cast<uint32_t>(sequence), &pixels, &width, &height, &found)
                       : present_image_ring_get_rgb(static_cast<uint32_t>(frame), &pixels, &width, &height);
  if (!held) return debug_send_error(id, "image not in presented-image ring");
  std::string png, error;
  // The file is written only if encoding succeeded. The result is kept in a flag, not returned at
  // once, so that the pixels, which this function must release, are freed on success and on
  // failure alike.
  const bool written = png_encode_channels(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height), &png) &&
                       debug_output_write_file(path, png.data(), png.size(), &error);
  std::free(pixels);
  if (!written) return debug_send_error(id, "png write failed");
  // The sequence is echoed as requested, so it reads -1 after a lookup by frame.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, found,
                        sequence, width, height);
}

void handle_frame_perf(int id, const char*) {
  gl_renderer_render_thread_sync("frame_perf");
  // The same aggregate is taken three times: -1 covers all frames, 1 the wide ones and 0 the 4:3
  // ones. The reply prints each as its own block.
  GlPerfAggregate all{}, wide{}, narrow{};
  gl_renderer_perf_aggregate(-1, &all);
  gl_renderer_perf_aggregate(1, &wide);
  gl_renderer_perf_aggregate(0, &narrow);
  const int samples = static_cast<int>(all.entries);
  if (samples <= 0) return debug_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
  double textured = 0.0;
  gl_renderer_perf_prim_split(&textured);
  GlBatchDiag batch{};
  gl_renderer_batch_diag(&batch);
  // Turns a mean in milliseconds into microseconds per item: 2.0 ms over 4000 primitives gives
  // 0.5. A zero count gives 0 instead of a division that JSON could not represent.
  const auto per = [](double a, double b) { return b > 0.0 ? 1000.0 * a / b : 0.0; };
  // The mean of frame time less present time can come out negative; it is then shown as 0.
  const auto emu = [](const GlPerfAggregate& g) { return std::max(g.frame_minus_present_mean, 0.0); };
  using ull = unsigned long long;
  // Arguments are matched to the format by position only, so a field must be added to or removed
  // from both at the same place. The counters are cast because %llu needs exactly that width. The
  // wide block's canon_gpu_ms_avg is not measured but derived: a scene mean of 5.0 and a mirror
  // mean of 3.5 give 1.5, never less than 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
      "\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],"
      "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
      "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
      "\"prims_avg\":%.0f},"
      "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
      "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
      "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
      "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
      "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
      "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
      "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
      "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
      id, samples, static_cast<int>(wide.entries), static_cast<int>(narrow.entries), textured,
      static_cast<int>(gl_renderer_get_ws_ablate()), ull(batch.textured_flushes), ull(batch.reasons[0]),
      ull(batch.reasons[1]), ull(batch.reasons[2]), ull(batch.reasons[3]), ull(batch.reasons[4]),
      ull(batch.reasons[5]), ull(batch.reasons[6]), ull(batch.reasons[7]), all.frame_mean, all.frame_max, emu(all),
      all.present_cpu_mean, all.scene_gpu_mean, all.scene_gpu_max, all.present_gpu_mean, all.present_gpu_max,
      all.prims_mean, static_cast<int>(wide.entries), wide.frame_mean, emu(wide), wide.scene_gpu_mean,
      wide.scene_gpu_max, wide.present_gpu_mean, wide.prims_mean, per(wide.scene_gpu_mean, wide.prims_mean),
      wide.mirror_gpu_mean, wide.mirror_gpu_max, std::max(wide.scene_gpu_mean - wide.mirror_gpu_mean, 0.0),
      wide.mirror_spans_mean, per(wide.mirror_gpu_mean, wide.mirror_spans_mean), wide.batch_flush_mean,
      wide.wide_mean, wide.batches_mean, wide.wide_settings_mean, wide.fbos_created_mean,
      static_cast<int>(narrow.entries), narrow.frame_mean, emu(narrow), narrow.scene_gpu_mean, narrow.scene_gpu_max,
      narrow.present_gpu_mean, narrow.prims_mean, per(narrow.scene_gpu_mean, narrow.prims_mean),
      narrow.batch_flush_mean, narrow.batches_mean);
}

void handle_gl_vram_diff(int id, const char*) {
  gl_renderer_render_thread_sync("gl_vram_diff");
  uint32_t count = 0;
  // The box starts inside out, with its minimum at the far edge and its maximum at -1, so the
  // first mismatch can set all four sides. If nothing changes it, the reply shows
  // [1024,512,-1,-1], which means an empty box.
  int32_t box[4] = {1024, 512, -1, -1}, samples[16] = {};
  uint16_t values[16] = {};
  // One number carries both status and count: 0 or less is a failure, otherwise it is the samples
  // taken plus one. An answer of 1 is thus a success with no samples, and 5 means four.
  const int answer = gl_renderer_vram_diff(&count, box, samples, values);
  if (answer <= 0) return debug_send_error(id, "GL pipeline inactive");
  const int kept = answer - 1;  // samples taken
  uint32_t gpu_dirty = 0;
  int32_t upload[5] = {}, pack[5] = {};
  gl_renderer_diag(&gpu_dirty, upload, pack);
  char text[512];
  size_t at = 0;
  text[0] = '\0';
  // Eight is the limit because both arrays hold 16 values used in pairs: x and y in one, the
  // framebuffer and CPU pixels in the other.
  for (int i = 0; i < std::min(kept, 8); ++i) {
    const int n = std::snprintf(text + at, sizeof text - at, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "",
                                samples[2 * i], samples[2 * i + 1], values[2 * i], values[2 * i + 1]);
    // snprintf returns the length it wanted, so a result at or above the space left means the row
    // was cut. The offset is not advanced then, and the terminator written after the loop removes
    // the partial row together with its comma.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text - at) break;
    at += static_cast<size_t>(n);
  }
  text[at] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                        "\"samples_xy_fbo_cpu\":[%s]}",
                        id, count, box[0], box[1], box[2], box[3], static_cast<int>(gpu_dirty), text);
}

// Returns a small rectangle of pixels as hex. The size is clamped to 128 by 128, which bounds the
// reply at 16384 pixels or 65536 digits, but x and y are passed on as given and a bad position
// comes back as the peek's failure.
void handle_gl_fbo_peek(int id, const char* request) {
  const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
  const int w = std::clamp(json_get_int(request, "w", 8), 1, 128), h = std::clamp(json_get_int(request, "h", 1), 1, 128);
  gl_renderer_render_thread_sync("gl_fbo_peek");
  std::unique_ptr<uint16_t[]> pixels(new (std::nothrow) uint16_t[static_cast<size_t>(w) * h]);
  ReplyText out(static_cast<size_t>(w) * h * 4 + 512);
  // Both allocations are checked before the peek, which writes into the pixel buffer.
  if (!pixels || !out.ok()) return debug_send_error(id, "alloc failed");
  if (!gl_renderer_fbo_peek(x, y, w, h, pixels.get())) return debug_send_error(id, "GL pipeline inactive or rect out of range");
  uint32_t gpu_dirty = 0;
  int32_t upload[5] = {}, pack[5] = {};
  gl_renderer_diag(&gpu_dirty, upload, pack);
  out.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
          "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
          id, x, y, w, h, static_cast<int>(gpu_dirty), upload[0], upload[1], upload[2], upload[3], upload[4], pack[0],
          pack[1], pack[2], pack[3], pack[4]);
  // Each pixel takes exactly four digits with no separators, so a reader splits by width: w = 8
  // and h = 2 give 64 digits.
  for (int i = 0; i < w * h; ++i) out.add("%04x", pixels[i]);
  out.add("\"}");
  debug_server_send_line(out.c_str());
}

// Exports in two passes: the first call, with no buffer, returns the length, and the second fills
// a buffer of that length plus the terminator. The limit passed to the second call keeps it inside
// the buffer even if the trace has grown in between.
void handle_frame_trace(int id, const char* request) {
  const int max = std::max(json_get_int(request, "max", 240), 0);
  char format[16] = "json";
  json_get_str(request, "format", format, sizeof format);
  // Any format other than "chrome" selects the plain JSON export, while the reply still echoes the
  // text that was asked for.
  const bool chrome = std::strcmp(format, "chrome") == 0;
  const auto dump = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
  const int size = dump(nullptr, 0, max);
  if (size <= 0) return debug_send_error(id, "frame trace export failed");
  std::unique_ptr<char[]> trace(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
  if (!trace) return debug_send_error(id, "out of memory");
  trace[0] = '\0';
  dump(trace.get(), size + 1, max);
  char escaped[40];
  psx::json_escape(escaped, sizeof escaped, format);
  ReplyText out(static_cast<size_t>(size) + 512);
  if (!out.ok()) return debug_send_error(id, "out of memory");
  // The trace goes in without quotes because it is itself JSON and becomes a nested value; the
  // format comes from the client and so is escaped and quoted.
  out.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
          "\"format\":\"%s\",\"max\":%d,\"trace\":%s}",
          id, psx_frame_trace_enabled(), psx_frame_trace_capacity(),
          static_cast<unsigned long long>(psx_frame_trace_committed()),
          static_cast<unsigned long long>(psx_frame_trace_dropped()),
          static_cast<unsigned long long>(psx_frame_trace_missing()), escaped, max, trace.get());
  debug_server_send_line(out.c_str());
}
