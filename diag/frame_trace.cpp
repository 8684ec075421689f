/*
 * Builds one timing record at a time and keeps the finished ones in a ring that can be read back
 * or exported as text. Opening a frame clears the pending record; the setters that fill it do
 * nothing when none is open; commit works out its age, copies it to the ring and closes it. The
 * three exports take their rows from the same reader, oldest first. Configuration loads from the
 * environment on first use. The state is plain globals without locks, so calls must not overlap
 * across threads.
 */
#include "diag/frame_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/json_text.h"
#include "common/psx_env.h"
#include "diag/frame_trace.h"

namespace {

// The index is the stage number passed to psx_frame_trace_add and the order of the JSON keys and
// CSV columns. Raise kFrameTraceStages together with this list: a larger count would leave null
// names for the exports to print.
const char* const kStages[kFrameTraceStages] = {
    "guest_sim",     "pair_total",   "eye_begin_l",  "eye_guest_l",    "eye_end_l",       "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",  "eye_end_r",    "eye_restore_r",  "xr_wait_frame",   "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",     "xr_release",     "xr_end_frame",    "pose_age",
    "hud_capture",   "hud_draw",     "hud_readback", "game_env",       "game_world",      "game_text",
    "game_traverse", "game_icon",    "game_submit",  "game_laser",     "game_select",     "snapshot_extract",
    "snapshot_publish", "xr_locate", "host_prep"};
// Entry i names bit i of the flags, so the order must follow the enum: bit 3, value 8, is
// "failed".
const char* const kFlags[10] = {"published", "stale", "shed", "failed", "xr_empty",
                                "scene", "io", "no_telemetry", "baseline_reused", "xr_repeat"};

// Zero from the start without being written at start-up; a reset clears only what was written.
PsxFrameTraceRecord s_ring[kFrameTraceStorage];
uint32_t s_ring_used = 0;  // one past the highest slot written since the last reset
constexpr uint32_t kDefaultCapacity = 2048;
uint32_t s_capacity = kDefaultCapacity;
PsxFrameTraceRecord s_pending{};
bool s_open = false;
uint64_t s_opened = 0, s_committed = 0, s_missing = 0, s_high_water = 0, s_last_publish = 0;
// Kept apart from s_last_publish because 0 is a valid open time, the one used when no clock is
// set.
bool s_have_published = false;
char s_runtime[128] = "";
uint32_t s_target_period = 0;
uint64_t (*s_clock)() = nullptr;
int s_enabled = 0;
bool s_configured = false;

void configure_if_needed() {
  if (!s_configured) psx_frame_trace_configure_from_env();
}

// The 64-bit second operand makes the sum 64 bits wide before it is clamped: 0xFFFFFFF0 plus 0x20
// gives 0xFFFFFFFF instead of wrapping to 0x10.
uint32_t add_sat(uint32_t a, uint64_t b) { return static_cast<uint32_t>(std::min<uint64_t>(a + b, 0xFFFFFFFFu)); }

void copy_text(char (&dst)[24], const char* src) {
  std::snprintf(dst, sizeof dst, "%s", src ? src : "");
}

// Appends to a caller's buffer, never past its size, always counting the full length.
struct Out {
  char* buf;
  size_t size;
  size_t len = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char local[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    // One byte of the room is held back for the terminator. With size 10 and len 8, a 5-character
    // piece copies 1 character, ends the text at index 9 and moves len to 13; later pieces then
    // fail this test and are only counted.
    if (buf && len < size) {
      const size_t room = size - len;
      const size_t k = std::min(static_cast<size_t>(n), room - 1);
      std::memcpy(buf + len, local, k);
      buf[len + k] = '\0';
    }
    len += static_cast<size_t>(n);
  }
};

// A max of 0 or less asks for everything kept. The vector is sized for the most that can come
// back, then cut to what the reader copied, since it skips slots whose sequence does not match.
std::vector<PsxFrameTraceRecord> last_records(int max) {
  const uint64_t kept = std::min<uint64_t>(s_committed, s_capacity);
  const uint64_t n = max > 0 ? std::min<uint64_t>(kept, static_cast<uint64_t>(max)) : kept;
  std::vector<PsxFrameTraceRecord> out(n);
  out.resize(static_cast<size_t>(psx_frame_trace_read(out.data(), static_cast<int>(n))));
  return out;
}

// Returns the length without the terminator, so a result of size or more tells the caller that the
// text was cut and that result + 1 bytes would hold it.
int finish(Out& o, char* buffer, int size) {
  if (buffer && size > 0 && o.len >= static_cast<size_t>(size)) buffer[size - 1] = '\0';
  return static_cast<int>(o.len);
}

}  // namespace

void psx_frame_trace_configure_from_env() {
  s_enabled = psx_env_enabled("PSX_FRAME_TRACE") ? 1 : 0;
  s_capacity = kDefaultCapacity;  // unless the environment names one
  if (const char* v = psx_env_get("PSX_FRAME_TRACE_CAP"); v && *v) {
    const unsigned long long want = std::strtoull(v, nullptr, 0);
    // Rounds up to a power of two, which the slot mask needs, and stops at the storage size: 100
    // gives 128, 3000 gives 4096, 10000 also 4096. Values under 64, or text that is no number,
    // leave the default.
    if (want >= 64) {
      uint32_t cap = 64;
      while (cap < want && cap < kFrameTraceStorage) cap <<= 1;
      s_capacity = cap;
    }
  }
  s_configured = true;
}

void psx_frame_trace_set_clock(uint64_t (*clock_ms)()) { s_clock = clock_ms; }

int psx_frame_trace_set_enabled(int enabled) {
  // Loads the environment first, so that the lazy configuration cannot run later and undo the
  // caller's choice.
  configure_if_needed();
  s_enabled = enabled != 0;
  return s_enabled;
}

int psx_frame_trace_enabled() {
  configure_if_needed();
  return s_enabled;
}

// Also drops a record that is still open, and restarts the sequence at 1. The enabled switch,
// capacity and clock survive. s_opened and s_committed have to be cleared together, because the
// reader looks for records numbered up to s_committed.
void psx_frame_trace_reset() {
  std::fill(s_ring, s_ring + s_ring_used, PsxFrameTraceRecord{});
  s_ring_used = 0;
  s_runtime[0] = '\0';
  s_high_water = s_missing = s_committed = s_opened = 0;
  s_have_published = s_open = false;
  s_last_publish = 0;
  s_target_period = 0;
}

int psx_frame_trace_open() {
  if (!psx_frame_trace_enabled() || s_open) return 0;
  s_pending = PsxFrameTraceRecord{};
  // Pre-increment starts the sequence at 1, so a cleared slot, whose seq is 0, can never be taken
  // for a record.
  s_pending.seq = ++s_opened;
  s_pending.eye_failed = -1;
  // Clamped so that open times never run backwards even if the clock does; the unsigned age
  // subtraction in commit relies on it.
  s_pending.open_ms = std::max(s_clock ? s_clock() : 0, s_high_water);
  s_high_water = s_pending.open_ms;
  s_open = true;
  return 1;
}

void psx_frame_trace_add(int stage, uint32_t us) {
  if (s_open && stage >= 0 && stage < kFrameTraceStages)
    s_pending.stages_us[stage] = add_sat(s_pending.stages_us[stage], us);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
  if (s_open) s_pending.guest_frame = guest_frame, s_pending.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_streak_ms) {
  if (!s_open) return;
  s_pending.attempt = attempt, s_pending.shed = shed, s_pending.shed_ms = shed_streak_ms;
  if (shed) s_pending.flags |= kFrameTraceShed;
}

// An unpublished frame is stale, and counts as failed only when a non-empty reason comes with it.
// Any negative eye is stored as -1, the value a new record starts with.
void psx_frame_trace_result(int published, uint64_t pair_id, int failed_eye, const char* reason) {
  if (!s_open) return;
  s_pending.pair_id = pair_id;
  s_pending.eye_failed = failed_eye < 0 ? -1 : failed_eye;
  if (published) {
    s_pending.flags |= kFrameTracePublished;
    s_pending.source = 1;
  } else {
    s_pending.flags |= kFrameTraceStale;
    if (reason && *reason) {
      s_pending.flags |= kFrameTraceFailed;
      copy_text(s_pending.failure, reason);
    }
  }
}

// Only fills a source still at 0, while a published result writes 1 regardless, so 1 wins
// whichever call comes first.
void psx_frame_trace_source(int value) {
  if (s_open && s_pending.source == 0) s_pending.source = static_cast<uint8_t>(value);
}

// The fields without a side take the latest eye's counts, not the sum: 100 for eye 0, then 120 for
// eye 1, leaves prims at 120.
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims) {
  if (!s_open || (eye != 0 && eye != 1)) return;
  (eye ? s_pending.prims_r : s_pending.prims_l) = prims;
  (eye ? s_pending.tex_prims_r : s_pending.tex_prims_l) = tex_prims;
  s_pending.prims = prims, s_pending.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles) {
  if (s_open && (eye == 0 || eye == 1)) (eye ? s_pending.cycles_r : s_pending.cycles_l) = cycles;
}

void psx_frame_trace_gpu(uint64_t bytes, uint32_t leaks) {
  if (!s_open) return;
  s_pending.tex_bytes += bytes;
  s_pending.vram_leaks = add_sat(s_pending.vram_leaks, leaks);
}

void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames) {
  if (s_open) s_pending.gpu_scene_us = scene_us, s_pending.gpu_present_us = present_us,
              s_pending.gpu_sample_age_frames = age_frames;
}

void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh) {
  if (!s_open) return;
  s_pending.xr_display_delta_us = delta_us;
  s_pending.xr_submit_fresh = fresh ? 1 : 0;
  if (!fresh) s_pending.flags |= kFrameTraceXrRepeat;
}

int psx_frame_trace_flag(uint32_t bits) {
  if (!s_open) return 0;
  s_pending.flags |= bits;
  return 1;
}

void psx_frame_trace_note(const char* text) {
  if (s_open) copy_text(s_pending.note, text);
}

// Null keeps the note already there, whereas psx_frame_trace_note clears it on null.
void psx_frame_trace_io(const char* text) {
  if (!s_open) return;
  s_pending.flags |= kFrameTraceIo;
  if (text) copy_text(s_pending.note, text);
}

void psx_frame_trace_session(const char* runtime_name, uint32_t target_period_us) {
  if (!s_enabled) return;
  s_target_period = target_period_us;
  if (runtime_name && std::strcmp(runtime_name, s_runtime) != 0)
    std::snprintf(s_runtime, sizeof s_runtime, "%s", runtime_name);
}

void psx_frame_trace_commit() {
  if (!s_open) return;
  bool any = false;
  for (uint32_t t : s_pending.stages_us) any |= t != 0;
  // A frame with no stage time counts as missing telemetry, unless it was shed.
  if (!any && !(s_pending.flags & kFrameTraceShed)) {
    ++s_missing;
    s_pending.flags |= kFrameTraceNoTelemetry;
  }
  // Age is measured between open times: a pair published in a frame opened at 1000 ms and a stale
  // frame opened at 1033 ms give 33. Until the first publish it stays 0.
  if (s_pending.flags & kFrameTracePublished) {
    s_pending.pair_age_ms = 0;
    s_last_publish = s_pending.open_ms;
    s_have_published = true;
  } else if (s_have_published) {
    s_pending.pair_age_ms = s_pending.open_ms - s_last_publish;
  }
  ++s_committed;
  s_open = false;
  // Sequence 1 goes to slot 0; with a capacity of 2048, sequence 2049 lands there again and
  // replaces it.
  const uint32_t slot = static_cast<uint32_t>((s_pending.seq - 1) & (s_capacity - 1));
  s_ring[slot] = s_pending;
  s_ring_used = std::max(s_ring_used, slot + 1);
}

uint32_t psx_frame_trace_capacity() {
  configure_if_needed();
  return s_capacity;
}
uint64_t psx_frame_trace_committed() { return s_committed; }
uint64_t psx_frame_trace_missing() { return s_missing; }
uint64_t psx_frame_trace_dropped() { return s_committed > s_capacity ? s_committed - s_capacity : 0; }

int psx_frame_trace_read(PsxFrameTraceRecord* out, int n) {
  if (!out || n <= 0) return 0;
  const uint64_t count = std::min<uint64_t>({static_cast<uint64_t>(n), s_committed, s_capacity});
  int copied = 0;
  // Walks oldest to newest: 2050 committed with 10 asked reads sequences 2041 to 2050. With
  // nothing committed the loop starts past its end.
  for (uint64_t seq = s_committed - count + 1; seq <= s_committed; ++seq) {
    const PsxFrameTraceRecord& r = s_ring[(seq - 1) & (s_capacity - 1)];
    // A mismatch arises when the capacity changed after records were stored, as their slots were
    // chosen with the old mask.
    if (r.seq == seq) out[copied++] = r;
  }
  return copied;
}

const char* psx_frame_trace_stage_name(int index) {
  return index >= 0 && index < kFrameTraceStages ? kStages[index] : "?";
}

// Joins the names of the set bits with bars, so 5 gives "published|shed". A name that does not fit
// is removed whole, leaving only complete names.
void psx_frame_trace_flag_names(uint32_t flags, char* text, size_t size) {
  if (!text || size == 0) return;
  text[0] = '\0';
  size_t n = 0;
  for (int i = 0; i < 10; ++i) {
    if (!(flags & (1u << i))) continue;
    const int k = std::snprintf(text + n, size - n, "%s%s", n ? "|" : "", kFlags[i]);
    if (k < 0 || static_cast<size_t>(k) >= size - n) {
      text[n] = '\0';
      return;
    }
    n += static_cast<size_t>(k);
  }
}

int psx_frame_trace_to_json(char* buffer, int size, int max) {
  if (size < 0 || (buffer && size == 0)) return 0;
  Out o{buffer, static_cast<size_t>(size)};
  char runtime[256], failure[56], note[56];
  psx::json_escape(runtime, sizeof runtime, s_runtime, std::strlen(s_runtime));
  // The "count" key is the total committed since the last reset, which can exceed the number of
  // records listed.
  o.add("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
        "\"target_period_us\":%u,\"records\":[",
        s_enabled, s_capacity, static_cast<unsigned long long>(s_committed),
        static_cast<unsigned long long>(psx_frame_trace_dropped()), static_cast<unsigned long long>(s_missing), runtime,
        s_target_period);
  const auto records = last_records(max);
  for (size_t i = 0; i < records.size(); ++i) {
    const PsxFrameTraceRecord& r = records[i];
    psx::json_escape(failure, sizeof failure, r.failure, strnlen(r.failure, sizeof r.failure));
    psx::json_escape(note, sizeof note, r.note, strnlen(r.note, sizeof r.note));
    o.add("%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,\"pair_id\":"
          "%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,\"prims\":%u,",
          i ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.open_ms),
          static_cast<unsigned long long>(r.guest_frame), static_cast<unsigned long long>(r.guest_cycle),
          static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id),
          static_cast<unsigned long long>(r.pair_age_ms), r.source, r.eye_failed, r.shed, r.shed_ms, r.prims);
    o.add("\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,\"cycles_l\":%u,"
          "\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,\"gpu_scene_us\":%u,\"gpu_present_us\":%u,"
          "\"gpu_sample_age_frames\":%u,\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"%s\","
          "\"note\":\"%s\",\"stages_us\":{",
          r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r, r.vram_leaks,
          static_cast<unsigned long long>(r.tex_bytes), r.flags, r.gpu_scene_us, r.gpu_present_us,
          r.gpu_sample_age_frames, r.xr_display_delta_us, r.xr_submit_fresh, failure, note);
    for (int s = 0; s < kFrameTraceStages; ++s) o.add("%s\"%s\":%u", s ? "," : "", kStages[s], r.stages_us[s]);
    o.add("}}");
  }
  o.add("]}");
  return finish(o, buffer, size);
}

int psx_frame_trace_to_csv(char* buffer, int size, int max) {
  if (size < 0 || (buffer && size == 0)) return 0;
  Out o{buffer, static_cast<size_t>(size)};
  o.add("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,prims,"
        "tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,xr_display_delta_us,"
        "xr_submit_fresh,gpu_scene_us,gpu_present_us,gpu_sample_age_frames");
  for (const char* s : kStages) o.add(",%s", s);
  o.add(",failure,note\n");
  char flags[96];
  for (const PsxFrameTraceRecord& r : last_records(max)) {
    psx_frame_trace_flag_names(r.flags, flags, sizeof flags);
    o.add("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%u,%u,%u",
          static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.open_ms),
          static_cast<unsigned long long>(r.guest_frame), static_cast<unsigned long long>(r.guest_cycle),
          static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id),
          static_cast<unsigned long long>(r.pair_age_ms), r.source, r.eye_failed, flags, r.shed, r.shed_ms, r.prims,
          r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r, r.vram_leaks,
          static_cast<unsigned long long>(r.tex_bytes), r.xr_display_delta_us, r.xr_submit_fresh, r.gpu_scene_us,
          r.gpu_present_us, r.gpu_sample_age_frames);
    for (uint32_t t : r.stages_us) o.add(",%u", t);
    o.add(",\"%s\",\"%s\"\n", r.failure, r.note);
  }
  return finish(o, buffer, size);
}

int psx_frame_trace_to_chrome_json(char* buffer, int size, int max) {
  if (size < 0 || (buffer && size == 0)) return 0;
  Out o{buffer, static_cast<size_t>(size)};
  o.add("{\"traceEvents\":[");
  bool first = true;
  char flags[96];
  for (const PsxFrameTraceRecord& r : last_records(max)) {
    psx_frame_trace_flag_names(r.flags, flags, sizeof flags);
    // Only durations are recorded, so the stages are laid end to end from the open time in table
    // order; the starts are not measured ones. Chrome trace times are in microseconds: for a frame
    // opened at 5 ms with 300 and 200 us in its first two stages, the events start at 5000 and
    // 5300.
    uint64_t offset = 0;
    for (int s = 0; s < kFrameTraceStages; ++s) {
      const uint32_t d = r.stages_us[s];
      if (d) {
        o.add("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
              "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
              first ? "" : ",", kStages[s], static_cast<unsigned long long>(r.open_ms * 1000 + offset),
              static_cast<unsigned long long>(d), static_cast<unsigned long long>(r.seq),
              static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id), flags);
        first = false;
      }
      offset += d;
    }
  }
  o.add("]}");
  return finish(o, buffer, size);
}
