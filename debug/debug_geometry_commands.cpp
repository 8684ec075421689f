// GPU state, precise-geometry and batching commands: the whole GPU display/drawing report, the
// geometry and texture correction switches with the precision layer's counters, its switches and
// rings (triangles, stores, word misses), its shadow registers and memory, the precise NCLIP
// statistics and the renderer's batch-break sites.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_ws.h"
#include "render/gl/gl_renderer.h"
#include "render/wide/pgxp.h"
#include "runtime/core/gte_precision.h"

namespace {

using ull = unsigned long long;

// Answers debug commands by copying counters, switches and ring records from the GPU, GTE,
// precision and renderer modules and sending them back as one line of JSON under the request's id.
// A handler parses its optional arguments, with -1 mostly standing for "not given", fills local
// variables through getters, then formats and sends a single reply. Nothing is kept here between
// commands, as the state lives in the queried modules. Two handlers also write: handle_pgxp
// applies its switches before it reads the values it reports, while handle_nclip_stats reports
// first and applies afterwards.
const char* miss_reason_name(uint8_t reason) {
  static const char* const kNames[] = {"?", "untracked", "mismatch", "partial", "no_z"};
  // The bound must equal the table length, so a reason added to the table needs this limit raised
  // too; until then it prints as "?".
  return reason < 5 ? kNames[reason] : "?";
}

// The kept records of a ring of `capacity` whose total is `total`: the last min(total, capacity).
uint64_t kept_records(uint64_t total, uint32_t capacity) { return std::min<uint64_t>(total, capacity); }

// Up to `count` kept records that `match` accepts, walked newest first and returned oldest first.
template <typename Record, typename Match>
std::vector<const Record*> newest_matches(const Record* ring, uint32_t capacity, uint64_t total, int count, Match match) {
  // Holds pointers into the ring rather than copies, so the rows are read from the ring again when
  // the reply is formatted.
  std::vector<const Record*> picked;
  // With a total or capacity of 0, kept is 0 and the body does not run, so neither the ring
  // pointer nor the modulo by capacity is touched. The count is cast to an unsigned size, so
  // callers clamp it to at least 1 first; a negative one would become a huge limit.
  for (uint64_t k = 0, kept = kept_records(total, capacity); k < kept && picked.size() < size_t(count); ++k) {
    // The newest record sits just before the next write position. With capacity 8 and total 10, k
    // = 0 reads slot 9 % 8 = 1, and k = 7 reads slot 2, the oldest record still held.
    const Record& r = ring[(total - 1 - k) % capacity];
    if (match(r)) picked.push_back(&r);
  }
  // Walking backwards makes a short count keep the latest matches: with matches at 5, 7 and 9 and
  // a count of 2, the walk picks 9 then 7, and this turns them into 7, 9.
  std::reverse(picked.begin(), picked.end());
  return picked;
}

// A value as a number, or a quoted word for the -1 that stands for "none yet" (a frame stamp still at,
// or reset to, its value before frame 0; no rank collected).
struct NumberOrWord {
  // Sixteen bytes fit the longest non-negative value, ten digits, and a quoted word of up to 13
  // letters with its terminator. A longer word would be cut and lose its closing quote, which
  // breaks the JSON.
  char text[16];
};
// Returns the buffer by value so that several results can stand in one argument list without
// overwriting each other, as handle_gpu_state needs.
NumberOrWord number_or(int32_t value, const char* word) {
  NumberOrWord f;
  // Any negative value selects the word, not just -1. The quotes are part of the text, so the
  // reply formats use a bare %s for these fields.
  if (value < 0)
    std::snprintf(f.text, sizeof f.text, "\"%s\"", word);
  else
    std::snprintf(f.text, sizeof f.text, "%d", value);
  return f;
}
// The text belongs to a temporary that lives until the end of the calling expression. Use it
// inside that call and do not store the pointer.
NumberOrWord frame_or_never(int32_t stamp) { return number_or(stamp, "never"); }

}  // namespace

// Gathers everything into zeroed locals first, then writes one JSON object in four pieces. The
// pieces are not complete JSON by themselves: the "ws" object opens in the second and stays open
// through the last.
void handle_gpu_state(int id, const char*) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
  uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  GpuDrawArea area{};
  gpu_get_draw_area(&area);
  int split = 0, left_age = 0, right_age = 0;
  gpu_vertical_split_debug(&split, &left_age, &right_age);
  GpuWsDebug w{};
  gpu_ws_get_debug(&w);
  ReplyText out(4096);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  // Values match keys purely by position, so a new key must be added at the same place in both the
  // format and the arguments. The depth24 flag is reported twice, as a depth of 24 or 15 and as
  // the raw flag.
  out.add("{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
          "\"screen_height\":%u,\"screen_origin_y\":%u,\"d24_crop\":%d,\"d24_rgb_limit\":%u,\"depth\":%d,\"depth24\":%d,"
          "\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\","
          "\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
          "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],\"vertical_split\":{\"active\":%d,\"left_age\":%d,"
          "\"right_age\":%d},",
          id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, static_cast<unsigned>(d.screen_height),
          static_cast<unsigned>(d.screen_origin_y), gpu_depth24_crop_to_picture(),
          static_cast<unsigned>(gpu_depth24_rgb_limit(d.display_x, d.width)), d.depth24 ? 24 : 15, d.depth24,
          d.disabled, static_cast<unsigned>(x1), static_cast<unsigned>(x2), static_cast<unsigned>(y1),
          static_cast<unsigned>(y2), static_cast<unsigned>(hres1), static_cast<unsigned>(hres2), gpu_read_gpustat(),
          static_cast<ull>(gpu_get_gp0_count()), static_cast<ull>(nop), static_cast<ull>(fill), static_cast<ull>(draw),
          static_cast<ull>(env), static_cast<ull>(copy), static_cast<unsigned>(area.left),
          static_cast<unsigned>(area.top), static_cast<unsigned>(area.right), static_cast<unsigned>(area.bottom),
          area.offset_x, area.offset_y, split, left_age, right_age);
  // The frame stamps are printed as a number or as "never", so a client must accept both types for
  // those keys.
  out.add("\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
          "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
          "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%u,\"cur_frame\":%llu,"
          "\"last_tag_frame\":%s,\"last_3d_frame\":%s,\"gte_verts\":%u,\"last_world3d_frame\":%s,\"ovh_prims\":%u,"
          "\"last_ovh_frame\":%s,",
          w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash_num,
          w.squash_den, w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift, w.view_padding[0],
          w.view_padding[1], static_cast<unsigned>(w.bg2d_generations), static_cast<ull>(w.cur_frame),
          frame_or_never(w.last_tag_frame).text, frame_or_never(w.last_3d_frame).text, w.gte_verts,
          frame_or_never(w.last_world3d_frame).text, w.ovh_prims, frame_or_never(w.last_ovh_frame).text);
  // These three groups are nested inside "ws", which is why the piece ends with a comma and no
  // extra brace. The rank is a number or the word "none".
  out.add("\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%s,\"candidates\":%llu,"
          "\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
          "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
          "\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,"
          "\"max_vanilla\":%u,\"max_widened\":%u},",
          w.auto_ui_squash, w.auto_ui_in_place, w.auto_ui_dense, number_or(w.auto_ui_ot_rank, "none").text,
          static_cast<ull>(w.auto_ui_candidates), static_cast<ull>(w.auto_ui_transforms), static_cast<ull>(w.cone_calls),
          static_cast<ull>(w.cone_identities), static_cast<ull>(w.cone_vanilla_keeps),
          static_cast<ull>(w.cone_visible_keeps), static_cast<ull>(w.cone_guard_keeps),
          static_cast<ull>(w.cone_hysteresis_keeps), static_cast<ull>(w.cone_outside_rejects),
          static_cast<ull>(w.cone_queue_rejects), w.cone_queue_high[0], w.cone_queue_high[1], w.cone_queue_high[2],
          static_cast<ull>(w.angle_calls), static_cast<ull>(w.angle_identities), w.angle_max_vanilla,
          w.angle_max_widened);
  // The three closing braces end "backdrop", "ws" and the whole reply, in that order. A piece
  // added after this one would need them moved.
  out.add("\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
          "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%llu,"
          "\"short_frames\":%llu}}}",
          w.bd_veto, static_cast<unsigned>(w.bd_eval_frame), static_cast<unsigned>(w.bd_rects), w.bd_full, w.bd_short,
          w.bd_x[0], w.bd_x[1], w.bd_reveal, static_cast<unsigned>(w.bd_canon_pct),
          static_cast<unsigned>(w.bd_left_pct), static_cast<unsigned>(w.bd_right_pct),
          static_cast<unsigned>(w.bd_last_short), static_cast<ull>(w.bd_evaluations),
          static_cast<ull>(w.bd_short_frames));
  debug_server_send_line(out.c_str());
}

// Only reads state. It goes through the formatted send directly, so unlike the list replies it has
// no buffer of its own to size or check.
void handle_geom_correction(int id, const char*) {
  uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
  gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
  uint64_t attempts = 0, armed = 0, no_correction = 0, no_source = 0, no_depth = 0;
  gpu_texture_correction_stats(&attempts, &armed, &no_correction, &no_source, &no_depth);
  PgxpStats s{};
  pgxp_get_stats(&s);
  const uint64_t* c = &s.lookups;  // the 27 counters in reply order
  // Three different keys are called "lookups": the top-level one comes from the geometry
  // correction, the one directly under "pgxp" is c[0], and the one under "word" is c[21]. The keys
  // take c[0] to c[26] in order, so a counter inserted or moved in PgxpStats shifts the numbers
  // under the later keys unless this format changes with it.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
      "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
      "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
      "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,\"preserve_projection\":%d,"
      "\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,"
      "\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,\"w_valid\":%llu,"
      "\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,"
      "\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,\"nclip_precise\":%llu,"
      "\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,"
      "\"mismatch\":%llu,\"partial\":%llu,\"no_z\":%llu}}}",
      id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits, gpu_texture_correction_hits(),
      static_cast<ull>(attempts), static_cast<ull>(armed), static_cast<ull>(no_correction),
      static_cast<ull>(no_source), static_cast<ull>(no_depth), lookups, unrecorded, ambiguous, pgxp_enabled(),
      pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(), pgxp_preserve_projection(),
      pgxp_culling(), static_cast<ull>(c[0]), static_cast<ull>(c[1]), static_cast<ull>(c[2]), static_cast<ull>(c[3]),
      static_cast<ull>(c[4]), static_cast<ull>(c[5]), static_cast<ull>(c[6]), static_cast<ull>(c[7]),
      static_cast<ull>(c[8]), static_cast<ull>(c[9]), static_cast<ull>(c[10]), static_cast<ull>(c[11]),
      static_cast<ull>(c[12]), static_cast<ull>(c[13]), static_cast<ull>(c[14]), static_cast<ull>(c[15]),
      static_cast<ull>(c[16]), static_cast<ull>(c[17]), static_cast<ull>(c[18]), static_cast<ull>(c[19]),
      static_cast<ull>(c[20]), static_cast<ull>(c[21]), static_cast<ull>(c[22]), static_cast<ull>(c[23]),
      static_cast<ull>(c[24]), static_cast<ull>(c[25]), static_cast<ull>(c[26]));
}

// Switches left out read as -1 and stay as they are, so a request without arguments is a plain
// query. Any value above 0 counts as on.
void handle_pgxp(int id, const char* request) {
  const int geometry = json_get_int(request, "geometry", -1), texture = json_get_int(request, "texture", -1);
  if (geometry >= 0) {
    gte_geometry_correction_set(geometry != 0);
    // When geometry is given without texture, the texture setter still runs, with its current
    // setting as the argument. For example, geometry 1 while texture correction is on calls it
    // with 1.
    gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
  } else if (texture >= 0) {
    gpu_texture_correction_set(texture != 0);
  }
  // The layer follows the two corrections, as at session start.
  if (geometry >= 0 || texture >= 0) gpu_pgxp_rederive_enable();
  struct Switch {
    const char* key;
    void (*set)(int);
  };
  // Pairs a request key with its setter, so a further on/off switch needs one row here plus its
  // getter in the reply.
  static const Switch kSwitches[] = {{"cpu_mode", pgxp_set_cpu_mode},
                                     {"position_fallback", pgxp_set_position_fallback},
                                     {"preserve_projection", pgxp_set_preserve_projection},
                                     {"culling", pgxp_set_culling}};
  // Runs after the layer has been rederived from the two corrections, so switches named in the
  // same request are written last.
  for (const Switch& s : kSwitches) {
    const int v = json_get_int(request, s.key, -1);
    if (v >= 0) s.set(v != 0);
  }
  double tolerance = 0;
  // The tolerance changes only when the argument parser reports success; otherwise the 0 in the
  // local is ignored rather than applied.
  if (debug_get_decimal_arg(request, "tolerance", true, &tolerance)) pgxp_set_tolerance(static_cast<float>(tolerance));
  // The five slots are printed by index as config, area, fill, threshold and present, so this
  // order must agree with the one the renderer fills.
  uint64_t tris = 0, clears = 0, seams = 0, reasons[5] = {};
  gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  // The getters are called here, after all the setters, so the reply shows the values now in force
  // rather than those asked for.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,\"depth_tris\":%llu,"
      "\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,\"area\":%llu,\"fill\":%llu,"
      "\"threshold\":%llu,\"present\":%llu}}",
      id, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
      pgxp_preserve_projection(), pgxp_culling(), pgxp_test_suppress_depth(), pgxp_test_active(),
      gl_renderer_get_pgxp_depth(), static_cast<ull>(tris), static_cast<ull>(clears), static_cast<ull>(seams),
      static_cast<ull>(reasons[0]), static_cast<ull>(reasons[1]), static_cast<ull>(reasons[2]),
      static_cast<ull>(reasons[3]), static_cast<ull>(reasons[4]));
}

void handle_pgxp_tri_ring(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1), pass = json_get_int(request, "pass", -1);
  // Bounds left out fall back to wide limits, so a rectangle can be given by some of its sides as
  // long as x0 is among them.
  const int x0 = json_get_int(request, "x0", -2048), y0 = json_get_int(request, "y0", -2048);
  const int x1 = json_get_int(request, "x1", 2047), y1 = json_get_int(request, "y1", 2047);
  // A count of 0 or less becomes 1, and the upper limit bounds the size of the reply buffer.
  const int count = std::clamp(json_get_int(request, "count", 4096), 1, 16384);
  // The presence of x0 is what turns the rectangle test on. With y0, x1 or y1 alone, triangles
  // pass wherever they lie.
  const bool rect = psx::json_find_value(request, "x0") != nullptr;
  const PgxpTriangleRecord* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_tri_ring(&ring, &capacity);
  // All given filters must hold. The rectangle test accepts a triangle as soon as one vertex lies
  // inside, edges included; a large triangle that covers the rectangle with its vertices all
  // outside is not listed.
  const auto picked = newest_matches(ring, capacity, total, count, [&](const PgxpTriangleRecord& r) {
    if (frame >= 0 && r.frame != static_cast<uint32_t>(frame)) return false;
    if (pass >= 0 && r.pass != static_cast<uint8_t>(pass)) return false;
    if (!rect) return true;
    for (int v = 0; v < 3; ++v)
      if (r.x[v] >= x0 && r.x[v] <= x1 && r.y[v] >= y0 && r.y[v] <= y1) return true;
    return false;
  });
  // Allows 400 characters a triangle plus room for the envelope, so a field added to the row needs
  // this figure checked again. At the top count of 16384 that is 6,553,856 bytes, hence the
  // allocation check.
  ReplyText out(picked.size() * 400 + 256);
  if (!out.ok()) return debug_send_error(id, "oom");
  // The total covers records the ring has already overwritten, while the count is the number of
  // rows in this reply, so the two usually differ on a long run.
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, static_cast<ull>(total),
          static_cast<int>(picked.size()));
  for (size_t i = 0; i < picked.size(); ++i) {
    const PgxpTriangleRecord& r = *picked[i];
    // The sequence number comes from the record itself, so gaps between rows show where the
    // filters skipped triangles. In the vertex arrays a precise coordinate of 98304 means 1.5
    // pixels.
    out.add("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[", i ? "," : "",
            static_cast<ull>(r.seq), r.frame, r.packet, r.opcode, r.pass);
    // Per vertex: the command word's index, the word, the integer screen position, the precise
    // 16.16 position, where it came from and the depth.
    for (int v = 0; v < 3; ++v)
      out.add("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", r.word_index[v], r.word[v], r.x[v], r.y[v],
              r.x16[v], r.y16[v], r.source[v], r.z[v]);
    out.add("]}");
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_pgxp_store_ring(int id, const char* request) {
  // These starting values serve as the defaults, since the results of the two address parses below
  // are not checked.
  uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFFu, pc = 0;
  debug_get_hex_arg(request, "addr_lo", &addr_lo);
  debug_get_hex_arg(request, "addr_hi", &addr_hi);
  // Remembers whether a pc was given at all, because 0 is also the starting value and would
  // otherwise act as a filter that rejects nearly every store.
  const bool by_pc = debug_get_hex_arg(request, "pc", &pc);
  const int frame = json_get_int(request, "frame", -1);
  const int count = std::clamp(json_get_int(request, "count", 1024), 1, 65536);
  const PgxpStoreRecord* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_store_ring(&ring, &capacity);
  // Reports a missing ring as an error, so a client can tell it from a ring that exists but holds
  // no matching store, which gives an empty list.
  if (!ring || !capacity) return debug_send_error(id, "pgxp store ring not allocated (engine never armed)");
  // The address range is half open: addr_lo 0x1000 with addr_hi 0x1004 matches 0x1000 to 0x1003.
  const auto picked = newest_matches(ring, capacity, total, count, [&](const PgxpStoreRecord& r) {
    return r.address >= addr_lo && r.address < addr_hi && (!by_pc || r.pc == pc) &&
           (frame < 0 || r.frame == static_cast<uint32_t>(frame));
  });
  // Sized from the rows actually picked, not from the requested count; a full 65536 rows would
  // take 13,107,456 bytes.
  ReplyText out(picked.size() * 200 + 256);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, static_cast<ull>(total),
          static_cast<int>(picked.size()));
  for (size_t i = 0; i < picked.size(); ++i) {
    const PgxpStoreRecord& r = *picked[i];
    out.add("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
            "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
            i ? "," : "", static_cast<ull>(r.seq), r.frame, r.pc, r.address, r.value, r.op, r.reg,
            r.src_live, r.src_flags, r.dst_flags, r.x16, r.y16);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// Has no filters, so it computes the range of sequence numbers directly and needs no list of
// picked records.
void handle_pgxp_miss_ring(int id, const char* request) {
  const PgxpWordMiss* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t total = pgxp_word_miss_ring(&ring, &capacity);
  // A null ring counts as holding nothing. That makes n zero, so the loop below neither reads the
  // ring nor divides by its capacity.
  const uint64_t kept = ring ? kept_records(total, capacity) : 0;
  // The negative case is removed before the cast to unsigned, where -1 would turn into a huge
  // number and select the entire ring. A count of 0 is allowed here and gives an empty list.
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(std::max(json_get_int(request, "count", 256), 0)), kept);
  ReplyText out(n * 160 + 256);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
  // Goes from the oldest wanted miss to the newest. With total 1000, capacity 256 and count 10 it
  // runs from 990 to 999, which are slots 222 to 231.
  for (uint64_t seq = total - n; seq < total; ++seq) {
    const PgxpWordMiss& r = ring[seq % capacity];
    out.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
            "\"reason\":\"%s\"}",
            seq == total - n ? "" : ",", static_cast<ull>(r.seq), r.addr, r.packet, r.shadow, r.flags, r.live,
            miss_reason_name(r.reason));
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_pgxp_shadow(int id, const char* request) {
  char space[16] = "";
  json_get_str(request, "space", space, sizeof space);
  // Any other space, including a missing one, means memory. This choice also decides how the key
  // is read: registers take a decimal index, memory a hexadecimal address.
  const int kind = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
  uint32_t key = 0;
  if (kind) key = static_cast<uint32_t>(json_get_int(request, "index", 0));
  else debug_get_hex_arg(request, "addr", &key);
  // Registers advance by one and memory by a four-byte word, so addr 0x100 with count 3 asks for
  // 0x100, 0x104 and 0x108.
  const uint32_t step = kind ? 1 : 4;
  const int count = std::clamp(json_get_int(request, "count", 1), 1, 256);
  // The size is tested before a row is added, so the gap of 129 bytes must hold one more row and
  // the ending. With a one-digit live value a row is at most 121 characters, and the closing
  // brackets add 2. At that length 256 rows would need 30,976, so a long request can end early but
  // still as complete JSON.
  constexpr size_t kSize = 28800, kStop = 28671;
  ReplyText out(kSize);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"slots\":[", id);
  for (int i = 0; i < count && out.size() <= kStop; ++i, key += step) {
    int live = 0;
    uint32_t value = 0, flags = 0, z = 0;
    int32_t x16 = 0, y16 = 0;
    // The first key the layer refuses ends the list and keeps the rows before it. A client should
    // therefore count the slots it gets back, which may be fewer than it asked for or none.
    if (!pgxp_debug_shadow(kind, key, &live, &value, &flags, &x16, &y16, &z)) break;
    out.add("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
            i ? "," : "", key, live, value, flags, x16, y16, z);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_nclip_stats(int id, const char* request) {
  const int reset = json_get_int(request, "reset", 0), exact = json_get_int(request, "exact", -1);
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  // The vectors are created at full length because the getters write through the raw pointer, then
  // cut to the number returned. The clamp keeps a negative or oversized return from becoming a
  // wrong length.
  std::vector<GteNclipStat> funcs(256), sites(256);
  funcs.resize(static_cast<size_t>(std::clamp(gte_nclip_func_stats(funcs.data(), 256), 0, 256)));
  sites.resize(static_cast<size_t>(std::clamp(gte_nclip_site_stats(sites.data(), 256), 0, 256)));
  // A row is at most 59 characters: 14 up to the end of the key, 44 for four numbers with their
  // commas, and the bracket. The allowance of 72 leaves some spare.
  ReplyText out((funcs.size() + sites.size()) * 72 + 256);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,\"disagreements\":%llu,"
          "\"funcs\":[",
          id, gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), static_cast<ull>(hits),
          static_cast<ull>(fallbacks), static_cast<ull>(disagreements));
  // Both lists share this row layout, an array without keys in the order key, count,
  // disagreements, clamped, frame. Clients read it by position, so a new value belongs at the end.
  const auto rows = [&out](const std::vector<GteNclipStat>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      const GteNclipStat& s = list[i];
      out.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", s.key, s.count, s.disagreements, s.clamped, s.frame);
    }
  };
  rows(funcs);
  out.add("],\"sites\":[");
  rows(sites);
  out.add("]}");
  // The reply shows the state before the reset and the switch take effect.
  if (reset) gte_nclip_stats_reset();
  // Left out, exact is -1 and the switch stays as it is. A request that changes it sees the
  // earlier setting in its own reply.
  if (exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
  debug_server_send_line(out.c_str());
}

void handle_batch_sites(int id, const char*) {
  // The 64 bytes past the stop mark cover the worst ending. If the first list reaches 8127, a last
  // row of 35 characters gives 8162, and closing it, opening and closing an empty "flat" list and
  // ending the object comes to 8174.
  constexpr size_t kSize = 8192, kStop = 8128;
  ReplyText out(kSize);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true", id);
  static const char* const kKinds[] = {"tex", "flat"};
  for (int kind = 0; kind < 2; ++kind) {
    // Declared inside the loop so that the second kind starts from zeroed arrays rather than the
    // first kind's sites.
    uint32_t sites[128] = {};
    uint64_t counts[128] = {};
    // Limits the returned number to the array length, since the loop below trusts n as its index
    // bound.
    const int n = std::clamp(gl_renderer_batch_sites(kind, sites, counts, 128), 0, 128);
    // Written even when the first list has used up the space, so both keys are present in the
    // reply and the second may simply be empty or cut short.
    out.add(",\"%s\":[", kKinds[kind]);
    for (int i = 0; i < n && out.size() < kStop; ++i)
      out.add("%s[%d,%llu]", i ? "," : "", static_cast<int>(sites[i]), static_cast<ull>(counts[i]));
    out.add("]");
  }
  out.add("}");
  debug_server_send_line(out.c_str());
}
