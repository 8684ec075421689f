// Render-pass, stereo and OpenXR commands: the render passes' statistics with their admission and
// last failure, forced refusal, image dumps of passes and stereo pairs, the stereo pipeline's
// counters and captures, and the VR interface's statistics, views, controls, controllers and hands.
// Texts from these records are JSON-escaped: failure details may hold anything.
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass.h"
#include "render/pass/psx_openxr.h"
#include "runtime/exec/dirty_ram_span.h"

namespace {

using ull = unsigned long long;

// A record's text as the inside of a JSON string; null is empty.
struct Escaped {
  // Allocates the buffer before the constructor body fills it, since member initialisers run
  // first. A null text becomes the empty string here, so callers can pass a record's pointer
  // without testing it. The plain new means an allocation failure throws, unlike the reply
  // buffers, which are tested with ok().
  explicit Escaped(const char* text, size_t capacity = 1153) : data(new char[capacity]) {
    psx::json_escape(data.get(), capacity, text ? text : "");
  }
  // The pointer lives as long as the object. Callers therefore name their Escaped locals instead
  // of keeping a c_str() from a temporary, and the locals stay in scope until the reply has been
  // formatted.
  const char* c_str() const { return data.get(); }
  // Owns the escaped text. The unique_ptr also makes the type uncopyable, so two records cannot
  // share or free one buffer.
  std::unique_ptr<char[]> data;
};

// The path argument for an image dump, resolved inside the debug output folder; false after replying.
bool dump_folder(int id, const char* request, std::string* folder) {
  // Starts empty, so the test below sees a terminated string whatever the lookup does with it.
  char path[400] = "";
  // A failed lookup and an empty string get the same reply. The empty case would otherwise reach
  // the resolver, which answers it with its less fitting message about a path outside the folder.
  if (!json_get_str(request, "path", path, sizeof path) || !path[0]) {
    debug_send_error(id, "missing path");
    return false;
  }
  std::string error;
  // Resolves without claiming a file: debug_output_target would refuse a folder, while this call
  // accepts one that already exists. A relative path starts at the output folder, so "dumps/a"
  // becomes <root>/dumps/a, whereas "../a" and "." are both refused, the latter because it names
  // the root itself.
  if (!debug_output_resolve(path, folder, &error)) {
    debug_send_error(id, error.c_str());
    return false;
  }
  // True means no reply has been sent yet and the caller owes one. After false the error has
  // already gone out, so the caller must return without sending anything more.
  return true;
}

// Shared by the statistics command and the control command, so a control request is answered with
// the same fields as a plain query. The values come from one snapshot taken at the start, after
// any change the caller has made.
void send_openxr_stats(int id) {
  PsxOpenXrStats s{};
  psx_openxr_stats(&s);
  // Forces a terminator into the last byte of both fixed arrays, because the escaping below reads
  // them as C strings. Without it, text that fills its array would be read past the end.
  s.last_failure[sizeof s.last_failure - 1] = s.runtime[sizeof s.runtime - 1] = 0;
  // The stage is a pointer that may be null and is then reported as "off"; the other two are
  // arrays inside the snapshot. The three escaped copies must outlive the send below, which is why
  // they are named locals.
  const Escaped stage(s.stage ? s.stage : "off"), runtime(s.runtime), failure(s.last_failure);
  // Arguments follow the format's order, not the struct's, so a new field has to be inserted at
  // the same position in both. The casts to unsigned and signed long long make the 64-bit counters
  // match %llu and %lld whatever type the platform uses for them.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
      "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\","
      "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
      "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,\"predicted_time\":%llu,"
      "\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,"
      "\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,"
      "\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,"
      "\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,"
      "\"quad_height_m\":%.6f,\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,"
      "\"surface_failures\":%llu}",
      id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result, stage.c_str(),
      runtime.c_str(), failure.c_str(), s.last_failure_result, static_cast<ull>(s.view_flags),
      static_cast<ull>(s.waits), static_cast<ull>(s.submitted), static_cast<ull>(s.empty),
      static_cast<ull>(s.failures), static_cast<ull>(s.session_generation),
      static_cast<ull>(s.submitted_session_generation), static_cast<ull>(s.predicted_time), s.ipd_m, s.origin_up_dot,
      s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter, static_cast<ull>(s.gl_version),
      static_cast<ull>(s.min_gl_version), static_cast<ull>(s.max_gl_version),
      static_cast<long long>(s.swapchain_format), s.submitted_layer, static_cast<ull>(s.quad_submitted),
      s.submitted_source, static_cast<ull>(s.native_submitted), static_cast<ull>(s.submitted_native_frame),
      s.quad_distance_m, s.quad_width_m, s.quad_height_m, static_cast<ull>(s.losses), s.submitted_surfaces,
      static_cast<ull>(s.surface_uploads), static_cast<ull>(s.surface_failures));
}

}  // namespace

// Gathers four independent snapshots before formatting: pass statistics, the last span failure,
// the plan's admission figures and the renderer's generation counters. They are read one after
// another, so figures from different groups need not belong to the same instant.
void handle_render_pass_stats(int id, const char*) {
  RenderPassStats s{};
  render_pass_get_stats(&s);
  DirtyRamSpanFailure span{};
  dirty_ram_span_last_failure(&span);
  GlPassPlanDiag a{};
  gl_renderer_pass_plan_diag(&a);
  GlPassGenDiag g{};
  uint64_t image_bytes = 0;
  gl_renderer_pass_diag(&g);
  // Two results come from one call: the texture count is returned and the byte total is written
  // through the pointer. It is a separate statement so that both are settled before the argument
  // list that uses them; arguments have no fixed evaluation order.
  const uint32_t image_textures = gl_renderer_pass_image_textures(&image_bytes);
  ReplyText out(8192);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  // The object is built in pieces in one buffer and sent at the end. Pieces before the last finish
  // with a comma and the last one closes the object, so a new piece must go in between and keep
  // its own trailing comma. The dropped array is mapped by index: 0 spu, 1 cd, 2 timer, 3 dma, 4
  // gpu, 5 other.
  out.add("{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
          "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
          "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
          "\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,"
          "\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
          "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,",
          id, static_cast<ull>(s.plans), static_cast<ull>(s.planned), static_cast<ull>(s.wanted),
          static_cast<ull>(s.refused), static_cast<ull>(s.passes), static_cast<ull>(s.aborted),
          static_cast<ull>(s.discarded), static_cast<ull>(s.watchdog), static_cast<ull>(s.vram_leaks),
          static_cast<ull>(s.nesting_repairs), static_cast<ull>(s.device_reads), s.last_device_read,
          s.last_device_read_width, static_cast<ull>(s.verify_checks), static_cast<ull>(s.verify_mismatch),
          static_cast<ull>(s.dropped[0]), static_cast<ull>(s.dropped[1]), static_cast<ull>(s.dropped[2]),
          static_cast<ull>(s.dropped[3]), static_cast<ull>(s.dropped[4]), static_cast<ull>(s.dropped[5]),
          s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
          static_cast<ull>(s.guest_cycles_last), s.disabled);
  // Mixes the renderer's counters in g with more fields of s, and reads a few values, such as the
  // journaled count and the two status codes, directly while formatting. Those are therefore
  // slightly newer than the snapshots.
  out.add("\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
          "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
          "\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,"
          "\"status\":%u,\"backups_reused\":%llu,\"pass_attempts\":%llu,\"argument_refused\":%llu,"
          "\"status_refused\":%llu,\"begin_refused\":%llu,\"checkpoint_refused\":%llu,\"spans\":%llu,"
          "\"span_failures\":%llu,\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u,",
          static_cast<ull>(g.promotions), static_cast<ull>(g.pass_presents), static_cast<ull>(g.blended_presents),
          static_cast<ull>(g.expired), static_cast<ull>(g.late_presents), static_cast<ull>(g.unmatched_flips),
          static_cast<ull>(g.early_presents), static_cast<ull>(g.cost_us), static_cast<ull>(g.cost_rewarms),
          static_cast<ull>(g.frame_images), static_cast<ull>(gl_renderer_pass_journaled()),
          image_textures, static_cast<ull>(image_bytes), psx_mod_render_pass_status(),
          static_cast<ull>(gl_renderer_pass_backups_reused()), static_cast<ull>(s.pass_attempts),
          static_cast<ull>(s.argument_refused), static_cast<ull>(s.status_refused), static_cast<ull>(s.begin_refused),
          static_cast<ull>(s.checkpoint_refused), static_cast<ull>(s.spans), static_cast<ull>(s.span_failures),
          static_cast<ull>(s.local_views), static_cast<ull>(s.local_attempts), psx_mod_render_local_view_status());
  // The admission figures get an object of their own because "plans", "wanted" and "planned" also
  // appear at the top level, where they come from s instead of a.
  out.add("\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
          "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,"
          "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u},",
          static_cast<ull>(a.plans), static_cast<ull>(a.frame), static_cast<ull>(a.zero_credit_refusals), a.idle_ms,
          a.present_ms, a.prior_pass_ms, a.present_reserve_ms, a.spare_ms, a.frame_ms, a.cost_ms, a.budget_ms,
          a.wanted, a.planned);
  // A null reason marks that no failure has been recorded, and the reply then holds a JSON null
  // instead of an object full of zeros. Both branches end with a comma because the abort detail
  // follows either way.
  const RenderPassAttempt& f = s.last_failure;
  if (!f.reason) {
    out.add("\"last_failure\":null,");
  } else {
    // This g hides the generation counters of the same name for the rest of the branch; here it is
    // the GL part of the failed attempt.
    const GlPassBeginDiag& g = f.gl;
    const Escaped reason(f.reason), gl_reason(g.reason), gl_resource(g.resource);
    // Two reasons are reported: the outer one belongs to the attempt, and the one inside "gl" to
    // the renderer's begin step. The braces in unsigned{f.x} widen the rectangle's fields for %u
    // and would refuse to compile if a field became a type that could lose its value, such as a
    // signed one.
    out.add("\"last_failure\":{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,"
            "\"alpha_q16\":%u,\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{\"reason\":\"%s\","
            "\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,\"generation\":%d,\"valid\":%d,"
            "\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,"
            "\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,"
            "\"h\":%d},\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}},",
            reason.c_str(), static_cast<ull>(f.attempt), static_cast<ull>(f.plan), static_cast<ull>(f.guest_cycle),
            f.status, f.alpha_q16, f.struct_size, unsigned{f.x}, unsigned{f.y}, unsigned{f.w}, unsigned{f.h},
            gl_reason.c_str(), gl_resource.c_str(), g.status, g.active, g.open_gen, g.generation, g.valid, g.promoted,
            g.hr_scale, g.out_scale, g.source_path, g.wide, g.requested_w, g.requested_h, g.capture_w, g.capture_h,
            g.generation_rect[0], g.generation_rect[1], g.generation_rect[2], g.generation_rect[3], g.fbo_status,
            g.gl_error_before, g.gl_error);
  }
  // Escaped at function level because this text is reported whether or not a failure reason
  // exists; a null detail comes out as an empty string.
  const Escaped detail(s.last_abort_detail);
  // Two keys differ from their fields: "stop" carries span.end and "after" carries span.detail.
  // The first closing brace ends span_fail and the second ends the whole reply.
  out.add("\"last_abort_detail\":\"%s\",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\","
          "\"stop\":\"0x%08X\",\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
          detail.c_str(), static_cast<unsigned>(span.reason), span.pc, span.start, span.end, span.ra, span.detail,
          static_cast<ull>(span.instructions));
  debug_server_send_line(out.c_str());
}

// Without an "on" key the default of 1 switches the refusal on; "on":0 lifts it. Other non-zero
// numbers are reduced to 1, so "on":5 is passed on and reported as 1. The status is read after the
// switch and so already reflects it.
void handle_render_pass_refuse(int id, const char* request) {
  const int on = json_get_int(request, "on", 1) != 0;
  gl_renderer_pass_force_refuse(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, psx_mod_render_pass_status());
}

// Arms a dump into the resolved folder and replies at once, so the reply confirms the request and
// not finished images. The count is 1 when the key is missing, and the reply repeats the number
// that was passed on.
void handle_render_pass_dump(int id, const char* request) {
  std::string folder;
  if (!dump_folder(id, request, &folder)) return;
  const int count = json_get_int(request, "count", 1);
  gl_renderer_pass_dump_arm(folder.c_str(), count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_stereo_dump(int id, const char* request) {
  std::string folder;
  if (!dump_folder(id, request, &folder)) return;
  const int count = json_get_int(request, "count", 1);
  // Tested before arming, so a refused count leaves the dump state as it was. The path is resolved
  // first, which means a request with both a bad path and a bad count reports the path. The upper
  // limit equals the number of capture records handle_stereo_stats can list.
  if (count < 1 || count > 100) return debug_send_error(id, "count must be 1..100");
  gl_renderer_stereo_dump_arm(folder.c_str(), count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

// Builds the capture list as separate JSON text first and then embeds it at the end of the main
// reply. An allocation failure or an overfull list can thus be answered with a plain error before
// anything has been sent.
void handle_stereo_stats(int id, const char*) {
  RenderStereoStats s{};
  render_stereo_get_stats(&s);
  GlStereoDiag p{};
  gl_renderer_stereo_diag(&p);
  constexpr int kCaptures = 100;
  // The nothrow form returns null on failure, which becomes an error reply instead of an
  // exception. The records live on the heap because a hundred of them would be a sizeable local
  // array.
  std::unique_ptr<GlStereoCapture[]> records(new (std::nothrow) GlStereoCapture[kCaptures]);
  if (!records) return debug_send_error(id, "alloc failed");
  const int n = gl_renderer_stereo_capture_records(records.get(), kCaptures);
  constexpr size_t kCaptureText = 32 * 1024;
  ReplyText captures(kCaptureText);
  if (!captures.ok()) return debug_send_error(id, "alloc failed");
  captures.add("[");
  // Bounded by both the returned number and the array size, so a larger result cannot index past
  // the records, and zero or a negative one leaves the list as [].
  for (int i = 0; i < n && i < kCaptures; ++i) {
    const GlStereoCapture& c = records[i];
    // An element needs at most 226 characters: 100 fixed ones, two counters of 20 digits, two
    // sizes of 10 and six offsets of 11. A hundred of them take 22,600 of the 32,768 bytes set
    // aside. Adding a field means redoing both sums.
    char element[320];
    const int len = std::snprintf(
        element, sizeof element,
        "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
        "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
        i ? "," : "", static_cast<ull>(c.pair_id), static_cast<ull>(c.guest_cycle), c.width, c.height,
        c.view_offset[0][0], c.view_offset[0][1], c.view_offset[0][2], c.view_offset[1][0], c.view_offset[1][1],
        c.view_offset[1][2]);
    // Catches a formatting error and a list about to outgrow its buffer. The two extra characters
    // leave room for the closing bracket and the terminator, so the list is either complete or
    // replaced by an error, not cut off in the middle.
    if (len < 0 || static_cast<size_t>(len) + 2 > captures.remaining())
      return debug_send_error(id, "capture metadata response overflow");
    captures.add("%s", element);
  }
  captures.add("]");
  const Escaped failure(s.last_failure), failed_reason(s.last_failed_reason);
  // The captures text is copied into this buffer, so it needs that full size plus 4096 bytes for
  // the fields around it.
  ReplyText out(kCaptureText + 4096);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  // The eye hashes go out as quoted, zero-padded hex, so 0x1f reads "000000000000001f". As bare
  // JSON numbers, 64-bit values would lose digits in readers that store numbers as doubles.
  out.add("{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
          "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
          "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
          "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
          "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
          "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
          "\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
          "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,",
          id, static_cast<ull>(s.attempts), static_cast<ull>(s.pairs), static_cast<ull>(s.refused),
          static_cast<ull>(s.failed), static_cast<ull>(s.shed), psx_mod_render_stereo_status(),
          static_cast<ull>(s.last_pair_id), static_cast<ull>(s.last_guest_cycle), static_cast<ull>(s.eye_cycles[0]),
          static_cast<ull>(s.eye_cycles[1]), static_cast<ull>(s.eye_hashes[0]), static_cast<ull>(s.eye_hashes[1]),
          s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2],
          s.last_eye, failure.c_str(), static_cast<ull>(s.last_failed_attempt), s.last_failed_eye,
          failed_reason.c_str(), static_cast<ull>(s.retained_pair_id), s.shedding, static_cast<ull>(s.shed_streak),
          s.shed_streak_ms, static_cast<ull>(s.shed_streak_max), static_cast<ull>(s.stale_frames),
          static_cast<ull>(s.budget_resets), s.budget_ms, s.budget_source, static_cast<ull>(s.checkpoint_saves),
          static_cast<ull>(s.checkpoint_reuses), static_cast<ull>(s.checkpoint_ram_bytes),
          static_cast<ull>(s.last_pair_age_ms), s.last_pair_ms, s.avg_pair_ms);
  // The published pair comes from the renderer's diagnostics in p, while the fields before it come
  // from the stereo statistics in s. The captures text is already a bracketed array, so it is
  // inserted without quotes or escaping.
  out.add("\"published\":{\"valid\":%u,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,"
          "\"staged_mask\":%u,\"mode\":%u,\"presents\":%llu},\"captures\":%s}",
          p.valid, static_cast<ull>(p.pair_id), static_cast<ull>(p.guest_cycle), p.width, p.height, p.staged_mask,
          p.mode, static_cast<ull>(p.presents), captures.c_str());
  debug_server_send_line(out.c_str());
}

void handle_openxr_stats(int id, const char*) { send_openxr_stats(id); }

void handle_openxr_control(int id, const char* request) {
  // Recentering comes first and does not depend on the enable step, so a request with both keys
  // has already recentered when enabling is refused.
  if (json_get_int(request, "recenter", 0)) psx_mod_openxr_recenter();
  // Three cases: a missing key gives -1 and leaves the interface as it is, 0 switches it off, and
  // a positive number switches it on. A refusal sends the error instead of the statistics, so the
  // request gets one reply.
  const int enable = json_get_int(request, "enable", -1);
  if (enable >= 0 && !psx_mod_openxr_enable(enable != 0))
    return debug_send_error(id, "OpenXR enable refused (not compiled or rendering)");
  send_openxr_stats(id);
}

// The reply goes out in parts: a head that opens the "eyes" array, one element per eye, and the
// closing brackets. The parts share one snapshot, so both eyes and the times in the head belong
// together. A return between them would leave the JSON unclosed.
void handle_openxr_views(int id, const char*) {
  PsxOpenXrStats s{};
  psx_openxr_stats(&s);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
                        "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
                        id, static_cast<ull>(s.predicted_time), static_cast<ull>(s.submitted_pair_id),
                        static_cast<ull>(s.submitted_guest_cycle), static_cast<ull>(s.submitted_predicted_time));
  for (int eye = 0; eye < 2; ++eye) {
    const PsxOpenXrEyeView& e = s.eyes[eye];
    // The comma is put before the second eye, not after the first, so the array has no trailing
    // comma. The pose is given in floating point beside the integer rotation, translation and
    // projection, which lets the two forms be compared.
    debug_server_send_fmt(
        "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
        "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],\"translation\":[%d,%d,%d],"
        "\"projection_q16\":[%d,%d,%d,%d]}",
        eye ? "," : "", eye, double(e.position_m[0]), double(e.position_m[1]), double(e.position_m[2]),
        double(e.orientation_xyzw[0]), double(e.orientation_xyzw[1]), double(e.orientation_xyzw[2]),
        double(e.orientation_xyzw[3]), double(e.fov_lrud[0]), double(e.fov_lrud[1]), double(e.fov_lrud[2]),
        double(e.fov_lrud[3]), e.rotation_q12[0], e.rotation_q12[1], e.rotation_q12[2], e.rotation_q12[3],
        e.rotation_q12[4], e.rotation_q12[5], e.rotation_q12[6], e.rotation_q12[7], e.rotation_q12[8],
        e.translation[0], e.translation[1], e.translation[2], e.projection_q16[0], e.projection_q16[1],
        e.projection_q16[2], e.projection_q16[3]);
  }
  debug_server_send_line("]}");
}

// Arrays hold one entry per hand, and "stick" holds a pair of axes for each. The last field does
// not come from the snapshot: it asks the debug host about controller slot 0 at the time of the
// reply.
void handle_openxr_input(int id, const char*) {
  PsxOpenXrInput in{};
  psx_openxr_input_snapshot(&in);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
      "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],\"trigger_active\":[%u,%u],"
      "\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],\"p1_source\":%d}",
      id, static_cast<ull>(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1],
      static_cast<double>(in.stick[0][0]), static_cast<double>(in.stick[0][1]), static_cast<double>(in.stick[1][0]),
      static_cast<double>(in.stick[1][1]), static_cast<double>(in.trigger[0]), static_cast<double>(in.trigger[1]),
      static_cast<double>(in.squeeze[0]), static_cast<double>(in.squeeze[1]), in.trigger_active[0],
      in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1],
      in.buttons_active[0], in.buttons_active[1], debug_host().controller_source_present(0));
}

void handle_openxr_hands(int id, const char*) {
  PsxOpenXrHands h{};
  // Must be set before the call: the braces above leave the size at zero, and the structure
  // carries its own size for the callee.
  h.size = sizeof h;
  // A false result is answered as an error, so the zeros from the initialiser are not reported as
  // a real hand position.
  if (!psx_openxr_hands(&h)) return debug_send_error(id, "hand snapshot unavailable");
  ReplyText out(4096);
  if (!out.ok()) return debug_send_error(id, "alloc failed");
  out.add("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
          "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
          "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
          id, static_cast<ull>(h.sequence), h.synthetic, h.focused, h.origin_valid, static_cast<ull>(h.predicted_time),
          h.age_ms, h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2],
          h.origin_orientation_xyzw[0], h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2],
          h.origin_orientation_xyzw[3]);
  // Builds a nested array indexed like h.pose, by hand and then by k. The separator is written
  // before the second entry at both levels, giving [[a,b],[c,d]]; an inactive pose is still
  // listed, so the positions keep their meaning.
  for (int hand = 0; hand < 2; ++hand) {
    out.add("%s[", hand ? "," : "");
    for (int k = 0; k < 2; ++k) {
      const PsxOpenXrHandPose& p = h.pose[hand][k];
      out.add("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
              k ? "," : "", p.active, p.flags, double(p.position_m[0]), double(p.position_m[1]),
              double(p.position_m[2]), double(p.orientation_xyzw[0]), double(p.orientation_xyzw[1]),
              double(p.orientation_xyzw[2]), double(p.orientation_xyzw[3]));
    }
    out.add("]");
  }
  // Closes the outer pose array and then the reply object.
  out.add("]}");
  debug_server_send_line(out.c_str());
}
