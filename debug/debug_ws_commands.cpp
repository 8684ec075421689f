// Widescreen commands: the projection aspect, native-wide mode, cull margin, HUD tagging and its
// statistics, aspect-cone sites, the backdrop ring and UI groups, backdrop stretching and its debug
// match, the far-depth threshold, the dome expansion and its probe, the census recorder, the
// background refill fix and the renderer's two wide-drawing switches. Setters store first and the
// reply shows the state after the change.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_layers.h"
#include "gpu/gpu_ws_sites.h"
#include "render/gl/gl_present_perf.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_wide.h"
#include "render/wide/wide_state.h"
#include "runtime/core/gte.h"

namespace {

using ull = unsigned long long;

// The "not given" value of the margin and threshold keys; every other integer applies.
constexpr int kUnchanged = -123456789;

// Each object opens with its own comma, so the caller must already have written at least one
// member and must close the outer object itself.
void send_tag_object(ReplyText* out, const char* key, const WsTagStats& s) {
  out->add(",\"%s\":{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
           "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
           key, static_cast<ull>(s.tag_calls), static_cast<ull>(s.tag_rejected), static_cast<ull>(s.hit),
           static_cast<ull>(s.stale), static_cast<ull>(s.guard_mismatch), s.last_tag_frame, s.last_hit_frame);
}

// "{"id":N,"ok":true," + a writer's key-value text + "}" in `size` bytes; no comma when it wrote nothing.
void send_framed_json(int id, size_t size, int (*writer)(char*, int)) {
  // The buffer can be as large as 512 KB, so it lives on the heap, and the nothrow form turns a
  // failed allocation into an error reply instead of an exception.
  std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  if (!text) return debug_send_error(id, "alloc failed");
  text[0] = '\0';
  const int n = writer(text.get(), static_cast<int>(size));
  // A zero or negative result means there is nothing to send. Clearing the buffer discards
  // whatever the writer may have left in it, so the frame below is still valid JSON.
  if (n <= 0) text[0] = '\0';
  // The 64 spare bytes hold the frame around the writer's text. With the longest id, -2147483648,
  // the frame takes 29 bytes.
  ReplyText out(size + 64);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true%s%s}", id, text[0] ? "," : "", text.get());
  debug_server_send_line(out.c_str());
}

}  // namespace

void handle_ws_aspect(int id, const char* request) {
  // The default of -1 makes a missing key fail the same test as a zero or negative one, so the
  // aspect is only set from a complete pair.
  const int num = json_get_int(request, "num", -1), den = json_get_int(request, "den", -1);
  if (num <= 0 || den <= 0) return debug_send_error(id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

// Both keys are optional and are applied independently. A negative or absent value leaves that
// setting alone, so a request with neither key is a plain query.
void handle_ws_nw(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  const int correction = json_get_int(request, "projection_correction", -1);
  if (on >= 0) debug_host().set_native_wide(on);
  if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction);
  GpuWsDebug w{};
  gpu_ws_get_debug(&w);
  uint64_t vertices = 0;
  // One call supplies two reply members: the return value is the correction setting and the out
  // parameter is the vertex count.
  const int corrected = gpu_ws_native_wide_projection_correction(&vertices);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                        "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":%llu,"
                        "\"oversize_triangles\":%llu}",
                        id, debug_host().native_wide(), w.mode, w.nw_extra, corrected, static_cast<ull>(vertices),
                        static_cast<ull>(psx_ws_nclip_rescues()),
                        static_cast<ull>(gl_renderer_wide_triangle_recovery_count()));
}

void handle_ws_margin(int id, const char* request) {
  // The default is -2 because -1 is a real value here, the one that clears the override. A missing
  // key therefore falls below the accepted range and is refused.
  const int value = json_get_int(request, "value", -2);
  if (value < -1) return debug_send_error(id, "missing value (>=0 to force, -1 to clear)");
  gpu_ws_set_margin_override(value);
  GpuWsDebug w{};
  gpu_ws_get_debug(&w);
  // The override member echoes the request, while the two margins and the active flag come from
  // the state read back after the setter ran.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                        id, value, w.x_margin, w.activation_margin, w.active);
}

void handle_ws_hud_mode(int id, const char* request) {
  // Unlike the commands that treat a missing key as a query, this one needs a value. Any positive
  // number counts as 1, both in the setter and in the reply.
  const int tag_rects = json_get_int(request, "tag_rects", -1);
  if (tag_rects < 0) return debug_send_error(id, "missing tag_rects (0|1)");
  gpu_ws_set_nw_hud_tag_rects(tag_rects != 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects != 0);
}

void handle_ws_tag_stats(int id, const char*) {
  WsTagStats hud{}, background{}, hud_roles{}, world_roles{};
  gpu_ws_get_tag_stats(&hud, &background);
  gpu_ws_get_role_stats(&hud_roles, &world_roles);
  GpuWsDebug w{};
  gpu_ws_get_debug(&w);
  // The size covers the worst case. With each 64-bit counter at 20 digits and each frame number at
  // 10, the four objects take 929 bytes and the rest of the reply 57, which makes 986.
  ReplyText out(1024);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"frame\":%llu", id, static_cast<ull>(w.cur_frame));
  send_tag_object(&out, "hud", hud);
  send_tag_object(&out, "background", background);
  send_tag_object(&out, "hud_roles", hud_roles);
  send_tag_object(&out, "world_roles", world_roles);
  out.add("}");
  debug_server_send_line(out.c_str());
}

void handle_ws_aspect_cone_site(int id, const char* request) {
  uint32_t address = 0;
  if (!debug_get_hex_arg(request, "address", &address)) return debug_send_error(id, "missing address");
  // The site's record: its address (with bit 31 set) then eight 64-bit counters, packed.
  unsigned char record[4 + 8 * 8] = {};
  if (!gpu_ws_get_aspect_cone_site_debug(address, record)) return debug_send_error(id, "aspect-cone site not configured");
  uint32_t head = 0;
  uint64_t c[8] = {};
  // The counters start at offset 4, which is not aligned for 64-bit reads, so the fields are
  // copied out with memcpy rather than read through a cast pointer. The offsets must match the
  // layout that the site query writes.
  std::memcpy(&head, record, 4);
  std::memcpy(c, record + 4, sizeof c);
  // The address shown is the one from the record, not the one in the request, so asking for
  // 00012340 is answered with 0x80012340.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                        "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                        id, head, static_cast<ull>(c[0]), static_cast<ull>(c[1]), static_cast<ull>(c[2]),
                        static_cast<ull>(c[3]), static_cast<ull>(c[4]), static_cast<ull>(c[5]), static_cast<ull>(c[6]),
                        static_cast<ull>(c[7]));
}

void handle_ws_backdrop_ring(int id, const char*) { send_framed_json(id, 64 * 1024, psx_ws_backdrop_ring_json); }

void handle_ws_ui_groups(int id, const char*) { send_framed_json(id, 512 * 1024, psx_ws_ui_groups_json); }

void handle_ws_backdrop_margin(int id, const char* request) {
  // Negative margins are valid settings, so -1 cannot stand for a missing key as it does in most
  // setters here; the sentinel does that job.
  const int m = json_get_int(request, "m", kUnchanged);
  if (m != kUnchanged) g_ws_bd_margin = m;
  const int v = g_ws_bd_margin;
  // The test for -2 must come before the general negative test, or adaptive would be reported as
  // whole-row. So -2 gives adaptive, -1 whole-row, 0 off and 24 widen-cols.
  const char* mode = v == -2 ? "adaptive" : v < 0 ? "whole-row" : v == 0 ? "off" : "widen-cols";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}

void handle_ws_backdrop_stretch(int id, const char* request) {
  struct Setting {
    const char* key;
    int* value;
  };
  // Each row ties a request key to the global it changes, so a new integer setting needs a row
  // here and a member in the reply.
  const Setting settings[] = {{"on", &g_ws_bd_stretch_on},
                              {"pct", &g_ws_bd_stretch_pct},
                              {"thresh", &g_ws_bd_phase_thresh},
                              {"mode", &g_ws_bd_phase_mode}};
  for (const Setting& s : settings) {
    // Negative values cannot be stored through this command, because they look the same as a
    // missing key. Other values are stored as given, without an upper limit.
    const int v = json_get_int(request, s.key, -1);
    if (v >= 0) *s.value = v;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                        "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                        "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                        static_cast<int>(gl_renderer_backdrop_applied()), g_bdg_prims, g_wide_cur, g_wide_cur_base,
                        g_wide_w, g_wide_off, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1), pct = json_get_int(request, "pct", -1);
  // Giving a mode, even 0, also switches stretching on and sets the phase mode to 1. This
  // overwrites what handle_ws_backdrop_stretch stored in the same globals, and nothing here puts
  // the old values back.
  if (mode >= 0) {
    g_dbg_mode = mode;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 1;
  }
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  char text[40];
  // The mask drops the top three address bits, so 80012340 and A0012340 are both stored as
  // 00012340. Both bounds get the same mask and so stay comparable with each other.
  if (json_get_str(request, "lo", text, sizeof text)) g_dbg_lo = debug_parse_hex(text) & 0x1FFFFFFFu;
  if (json_get_str(request, "hi", text, sizeof text)) g_dbg_hi = debug_parse_hex(text) & 0x1FFFFFFFu;
  if (json_get_str(request, "clut", text, sizeof text)) g_dbg_clut = debug_parse_hex(text) & 0xFFFFu;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                        "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                        id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                        static_cast<int>(g_dbg_match_n), static_cast<int>(g_dbg_match_tagged),
                        static_cast<int>(gl_renderer_backdrop_applied()));
}

void handle_ws_far_threshold(int id, const char* request) {
  // The sentinel lets negative thresholds through to the setter; leaving out the key only reads
  // the threshold and the depth statistics.
  const int t = json_get_int(request, "t", kUnchanged);
  if (t != kUnchanged) gte_ws_set_far_threshold(t);
  uint32_t lo = 0, hi = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&lo, &hi, &n, &far);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                        id, gte_ws_get_far_threshold(), static_cast<int>(lo), static_cast<int>(hi), n, far);
}

void handle_ws_dome(int id, const char* request) {
  // The defaults make a bare request an action, not a query: it turns the expansion on at 16/9.
  // Send on as 0 to turn it off.
  const int on = json_get_int(request, "on", 1), num = json_get_int(request, "num", 16), den = json_get_int(request, "den", 9);
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0, num, den);
}

void handle_ws_dome_probe(int id, const char* request) {
  const int on = json_get_int(request, "on", -1), threshold = json_get_int(request, "thr", -1);
  // The threshold only takes effect together with on; sent alone it is ignored and the request
  // just reads the table. Without thr, the probe receives -1.
  if (on >= 0) gte_dome_probe(on, threshold);
  constexpr int kRows = 48;
  int32_t sites[kRows] = {}, counts[kRows] = {}, max_sz[kRows] = {};
  // The clamp keeps the count usable as an array bound whatever the dump returns: a negative
  // result gives an empty list, and more than 48 is cut to 48.
  const int n = std::clamp(gte_dome_probe_dump(sites, counts, max_sz, kRows), 0, kRows);
  // Sorting a list of indexes keeps the three parallel arrays in step without moving them. Counts
  // of 5, 9 and 9 give the order 1, 2, 0.
  int order[kRows];
  for (int i = 0; i < n; ++i) order[i] = i;
  // Largest count first; equal counts keep the probe's order.
  std::stable_sort(order, order + n, [&counts](int a, int b) {
    // Counts are compared as unsigned, matching how they are printed, so one past 0x7FFFFFFF sorts
    // as large instead of negative.
    return static_cast<uint32_t>(counts[a]) > static_cast<uint32_t>(counts[b]);
  });
  ReplyText out(4096);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  // Stopping at 4016 leaves 80 bytes for one more row, at most 56, and the closing brackets. With
  // 48 rows the limit is not reached; it matters if kRows grows.
  for (int i = 0; i < n && out.size() < 4016; ++i) {
    const int k = order[i];
    out.add("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", static_cast<uint32_t>(sites[k]),
            static_cast<uint32_t>(counts[k]), max_sz[k]);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_ws_census(int id, const char* request) {
  char action[16] = "";
  json_get_str(request, "action", action, sizeof action);
  const bool on = std::strcmp(action, "on") == 0;
  // Only on and off end the command here. Any other action goes on to the dump, which then
  // requires start and end.
  if (on || std::strcmp(action, "off") == 0) {
    gpu_ws_census_set(on);
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on ? 1 : 0,
                                 static_cast<ull>(gpu_ws_census_seq()));
  }
  const int start = json_get_int(request, "start", -1), end = json_get_int(request, "end", -1);
  if (start < 0 || end < 0) return debug_send_error(id, "missing start/end (or action on|off)");
  // The buffer already holds the default file name, which stays in place unless the request
  // supplies out.
  char out_name[256] = "psx_census.csv";
  json_get_str(request, "out", out_name, sizeof out_name);
  std::string path, error;
  if (!debug_output_target(out_name, &path, &error)) return debug_send_error(id, error.c_str());
  // A negative result means the file could not be opened. Zero rows is a success and is reported
  // as such.
  const int rows = static_cast<int>(gpu_ws_census_dump(static_cast<uint32_t>(start), static_cast<uint32_t>(end), path.c_str()));
  if (rows < 0) return debug_send_error(id, "census dump: cannot open file");
  char escaped[512];
  // The name comes from the request and may contain quotes or backslashes, which would break the
  // reply if copied unescaped. The reply carries this name, not the resolved path.
  psx::json_escape(escaped, sizeof escaped, out_name);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, escaped,
                        static_cast<ull>(gpu_ws_census_seq()));
}

void handle_qvx6_freshfix(int id, const char* request) {
  const int on = json_get_int(request, "on", -1), validate = json_get_int(request, "validate", 0);
  if (on >= 0) gpu_ws_qvx6_set_freshfix(on);
  // These starting values mark a validation that did not run: a bad count of -1 means not checked,
  // while 0 means checked with nothing bad found.
  int total = 0, bad = -1;
  if (validate > 0) {
    uint32_t bad_count = 0;
    total = gpu_ws_qvx6_validate(&bad_count);
    bad = static_cast<int>(bad_count);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                        "\"validate_bad\":%d}",
                        id, gpu_ws_qvx6_freshfix_get(), static_cast<long>(gpu_ws_qvx6_refill_cols()), total, bad);
}

void handle_gl_ws_ablate(int id, const char* request) {
  const int mode = json_get_int(request, "mode", -1);
  // The mode is handed over as an unsigned value, so negative numbers are kept for the query case
  // and never reach the renderer.
  if (mode >= 0) gl_renderer_set_ws_ablate(static_cast<uint32_t>(mode));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, static_cast<int>(gl_renderer_get_ws_ablate()));
}

void handle_gl_wide_fast(int id, const char* request) {
  const int on = json_get_int(request, "on", -1);
  if (on >= 0) gl_renderer_set_wide_fast(on != 0);
  // The value is read back from the renderer, so a request without on reports the current switch.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}
