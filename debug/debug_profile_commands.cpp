// Profiling and sampling commands: execution-phase shares and hot addresses from the phase sampler,
// the guest cycle profile, host spans and frame stamps, launch timings, presentation cadence,
// input-to-photon latency, Vulkan frame statistics and the guest stack profile. They only read
// counters and rings other threads fill; a torn read across two samples is accepted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "debug/guest_cycle_profile.h"
#include "debug/phase_sampler.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/frame_diagnostics.h"
#include "diag/host_spans.h"
#include "mods/launch_timing.h"
#include "render/vk/vk_renderer.h"

namespace {

// Gives 0 for an empty whole, since the quotient would be a NaN, which JSON has no way to write.
// Example: 25 of 200 is 0.125.
double share(uint64_t part, uint64_t whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

// The phase sampler's clock: monotonic milliseconds.
uint64_t monotonic_ms() {
  // This clock does not jump when the wall time is set. Seconds and nanoseconds are both brought
  // to milliseconds: 3 s and 250000000 ns give 3250.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The `top` largest of `count` values, descending; among equals the earlier index stays ahead.
std::vector<size_t> top_indices(const std::vector<uint64_t>& values, size_t top) {
  // Returns indices, not values, and leaves zeros out, so empty table slots never reach a reply
  // and the result may be shorter than top. For the values 5, 0, 9, 5 and top 2 the result is 2,
  // 0.
  std::vector<size_t> order;
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] > values[b]; });
  if (order.size() > top) order.resize(top);
  return order;
}

}  // namespace

// Reads a few counters without syncing with the render thread, which keeps it usable as a simple
// sign of life.
void handle_ping(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
      "\"segment_miss_total\":%llu}",
      id, static_cast<unsigned long long>(s_frame_count),
      static_cast<unsigned long long>(crash_trace_unknown_seq_get()), static_cast<int>(psx_unknown_dispatch_unique()),
      static_cast<unsigned long long>(psx_segment_miss_total()));
}

// Sums the per-second buckets of the last whole seconds. The current second is left out because it
// is still being filled: at second 100 with a window of 10, the buckets for 99 down to 90 are
// read.
void handle_phase_profile(int id, const char* request) {
  const int window = std::clamp(json_get_int(request, "window", 10), 1, 62);
  const uint64_t now = monotonic_ms() / 1000;
  uint64_t samples = 0, interp = 0, native = 0, linked = 0, gpu = 0, exception = 0;
  for (int back = 1; back <= window; ++back) {
    // Stops before the subtraction below would wrap, which matters only when the clock is younger
    // than the window.
    if (now < static_cast<uint64_t>(back)) break;
    const uint64_t second = now - static_cast<uint64_t>(back);
    const PhaseBucket& b = g_phase_sampler.buckets[second % kPhaseBuckets];
    // Buckets are reused in a ring, so each one records which second it holds. A mismatch means it
    // was filled in another round or not at all, and adding it would mix old samples into the
    // window.
    if (b.second != second) continue;
    samples += b.samples;
    interp += b.interp;
    native += b.native;
    linked += b.linked;
    gpu += b.gpu;
    exception += b.exception;
  }
  // Exception samples are left out of this sum, so they are also counted under one of the other
  // phases or under "other", and exc_share must not be added to the rest. With 1000 samples, 200
  // interp, 500 native, 100 linked and 50 gpu, "other" is 150.
  const uint64_t named = interp + native + linked + gpu;
  // Counters read while they change can add up to more than the sample count; the test gives 0
  // then instead of a huge wrapped number.
  const uint64_t other = samples > named ? samples - named : 0;
  // The window is echoed as requested even if fewer buckets matched. The two totals at the end are
  // the sampler's running counters, not sums over the window.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
      "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,\"gpu_samples\":%u,"
      "\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,\"exc_share\":%.4f,"
      "\"samples_total\":%llu,\"interp_total\":%llu}",
      id, window, static_cast<uint32_t>(samples), static_cast<uint32_t>(interp), share(interp, samples),
      static_cast<uint32_t>(native), share(native, samples), static_cast<uint32_t>(linked), share(linked, samples),
      static_cast<uint32_t>(gpu), share(gpu, samples), static_cast<uint32_t>(other), share(other, samples),
      static_cast<uint32_t>(exception), share(exception, samples),
      static_cast<unsigned long long>(g_phase_sampler.samples), static_cast<unsigned long long>(g_phase_sampler.interp));
}

void handle_phase_hot(int id, const char* request) {
  const size_t top = static_cast<size_t>(std::clamp(json_get_int(request, "top", 20), 1, 64));
  char set[16] = "native";
  json_get_str(request, "set", set, sizeof set);
  // Only the first letter counts: anything starting with "s" selects the linked table, which the
  // reply calls "static", and everything else selects the native one.
  const bool linked = set[0] == 's';
  const PhaseHotTable& table = linked ? g_phase_sampler.linked_hot : g_phase_sampler.native_hot;
  const uint64_t total = linked ? g_phase_sampler.linked : g_phase_sampler.native;
  std::vector<uint64_t> counts(kPhaseHotSlots);
  // The counts are copied before sorting, because the sampler may still be adding to the table and
  // a sort whose keys change underneath it has no valid order. A slot with address 0 is unused and
  // gets 0, which drops it from the list.
  for (uint32_t i = 0; i < kPhaseHotSlots; ++i) counts[i] = table.slots[i].address ? table.slots[i].count : 0;
  ReplyText out(4096);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
          linked ? "static" : "native", static_cast<unsigned long long>(total),
          static_cast<unsigned long long>(table.drops));
  bool first = true;
  for (size_t slot : top_indices(counts, top)) {
    // The buffer is fixed at 4096 bytes, so the list ends early at 4000 to leave room for one more
    // row and the closing brackets.
    if (out.size() >= 4000) break;
    // The share is taken against the whole phase, not against the listed rows, so the shares of a
    // short list add up to less than 1.
    out.add("%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", first ? "" : ",", table.slots[slot].address,
            static_cast<unsigned long long>(counts[slot]), share(counts[slot], total));
    first = false;
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// Has three answers, tried in this order: with a path it writes the samples of the frame range to
// a CSV file, with no key it reports only the ring's state, and with a key it returns the heaviest
// addresses in the range.
void handle_gcp_ring(int id, const char* request) {
  const uint32_t frame_lo = static_cast<uint32_t>(std::max(json_get_int(request, "frame_lo", 0), 0));
  const int hi = json_get_int(request, "frame_hi", -1);
  // A missing or negative upper frame means no upper limit.
  const uint32_t frame_hi = hi < 0 ? UINT32_MAX : static_cast<uint32_t>(hi);
  char path[512] = "", key[16] = "";
  json_get_str(request, "path", path, sizeof path);
  json_get_str(request, "key", key, sizeof key);
  const size_t top = static_cast<size_t>(std::clamp(json_get_int(request, "top", 32), 1, 256));

  // Runs before the first counter is read, so the values below come from a profile that has been
  // set up.
  guest_cycle_profile_ensure();
  const uint64_t total = guest_cycle_profile_total();
  const uint64_t oldest = guest_cycle_profile_oldest();
  GcpSample first{}, last{};
  // The comparison comes first because an empty ring has no newest sample, and total - 1 could
  // wrap. When this is false, the span fields below are sent as 0.
  const bool held = total > oldest && guest_cycle_profile_get(oldest, &first) && guest_cycle_profile_get(total - 1, &last);
  // Holds the members shared by all three answers, without braces, so each answer can wrap them
  // and append its own.
  char common[512];
  std::snprintf(common, sizeof common,
                "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                id, guest_cycle_profile_period(), static_cast<unsigned long long>(total), guest_cycle_profile_capacity(),
                held ? first.frame : 0, held ? last.frame : 0, static_cast<unsigned long long>(held ? first.cycle : 0),
                static_cast<unsigned long long>(held ? last.cycle : 0));

  if (path[0]) {
    // A path outside the output folder gets the helper's refusal; one it cannot write, the open error.
    std::string error;
    if (!debug_output_target(path, nullptr, &error)) return debug_send_error(id, error.c_str());
    uint64_t rows = 0, weight = 0;
    if (!guest_cycle_profile_write_csv(path, frame_lo, frame_hi, &rows, &weight))
      return debug_send_error(id, "cannot open path");
    return debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", common, static_cast<unsigned long long>(rows),
                                 static_cast<unsigned long long>(weight));
  }
  if (!key[0]) return debug_server_send_fmt("{%s}", common);

  // The slot count is a power of two, which lets the mask stand in for a modulo and wraps the
  // probe from the last slot to the first. Changing it to another kind of number would leave slots
  // that are never reached.
  constexpr uint32_t kSlots = 16384, kMask = kSlots - 1, kProbe = 64;
  std::vector<uint32_t> addresses;
  std::vector<uint64_t> weights;
  // Vectors report a failed allocation by throwing, unlike the nothrow buffers elsewhere, so it is
  // caught here and turned into the usual error reply.
  try {
    addresses.assign(kSlots, 0);
    weights.assign(kSlots, 0);
  } catch (const std::bad_alloc&) {
    return debug_send_error(id, "oom");
  }
  uint64_t rows = 0, weight = 0, drops = 0;
  for (uint64_t seq = oldest; seq < total; ++seq) {
    GcpSample s{};
    // A sample that can't be read or lies outside the range adds nothing to the row or weight
    // totals.
    if (!guest_cycle_profile_get(seq, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
    ++rows;
    weight += s.weight;
    // The first letter picks the address to group by: b, r, n or d, with fn for any other text. An
    // unknown key therefore gives a result by fn, not an error.
    const uint32_t address = key[0] == 'b' ? s.block : key[0] == 'r' ? s.ra : key[0] == 'n' ? s.native
                             : key[0] == 'd' ? s.disp : s.fn;
    // Addresses are divided by 4 first so that neighbouring words differ in the lowest bit, then
    // scattered by the multiplication. 0x80010000 lands in slot 0, and the next word, 0x80010004,
    // in slot 14769.
    uint32_t slot = ((address / 4) * 0x9E3779B1u) & kMask;
    bool placed = false;
    for (uint32_t probe = 0; probe < kProbe; ++probe, slot = (slot + 1) & kMask) {
      // A slot is free when its weight is 0, not when its address is, so address 0 can be counted
      // like any other. Otherwise the search moves on until it finds the same address or a free
      // slot.
      if (weights[slot] && addresses[slot] != address) continue;
      addresses[slot] = address;
      weights[slot] += s.weight;
      placed = true;
      break;
    }
    // After 64 occupied slots the search gives up and the weight is counted as dropped. It is
    // still part of the total, so the weights in all slots plus the drops equal the reported
    // weight, and shares are not inflated.
    if (!placed) drops += s.weight;
  }
  // The fixed part leaves room for the shared members, which can take up to 511 characters. At the
  // default top of 32 the buffer is 4096 bytes.
  ReplyText out(top * 96 + 1024);
  if (!out.ok()) return debug_send_error(id, "oom");
  char escaped_key[40];
  psx::json_escape(escaped_key, sizeof escaped_key, key);
  out.add("{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", common, escaped_key,
          static_cast<unsigned long long>(rows), static_cast<unsigned long long>(weight),
          static_cast<unsigned long long>(drops));
  bool first_row = true;
  for (size_t slot : top_indices(weights, top)) {
    out.add("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", first_row ? "" : ",", addresses[slot],
            static_cast<unsigned long long>(weights[slot]), share(weights[slot], weight));
    first_row = false;
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_stack_profile(int id, const char*) {
  std::unique_ptr<char[]> text(new (std::nothrow) char[24 * 1024]);
  if (!text) return debug_send_error(id, "oom");
  text[0] = '\0';
  debug_host().stack_profile_json(text.get(), 24 * 1024);
  // The profile text is inserted as nested JSON, so an empty result is replaced by an empty object
  // to keep the reply valid.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, text[0] ? text.get() : "{}");
}

// This platform has no host sampler: the reply always reports no samples.
void handle_host_profile(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":0,"
                        "\"unbinned\":0,\"top\":[],\"modules\":[]}",
                        id, host_sampler_supported(), static_cast<unsigned long long>(host_sampler_seq()),
                        static_cast<unsigned long long>(host_sampler_image_base()));
}

// Lists spans forward from a given sequence, so a client can poll by asking for the last one it
// saw plus one. Without "from" it starts at the oldest held span, not at the newest n.
void handle_host_span_ring(int id, const char* request) {
  constexpr uint64_t kSpans = 65536;
  const int from = json_get_int(request, "from", -1);
  const uint32_t n = static_cast<uint32_t>(std::clamp(json_get_int(request, "n", 4096), 1, 65536));
  const uint64_t total = host_span_total();
  const uint64_t oldest = total > kSpans ? total - kSpans : 0;
  // A start that has already left the ring moves up to the oldest span. With total 70000 the
  // oldest is 4464, so from = 100 begins at 4464, and the client can tell from the "oldest" field
  // that it missed some.
  uint64_t seq = from >= 0 && static_cast<uint64_t>(from) >= oldest ? static_cast<uint64_t>(from) : oldest;
  ReplyText out(static_cast<size_t>(n) * 96 + 160);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
          static_cast<unsigned long long>(host_clock_us()));
  uint32_t listed = 0;
  // Ends at the newest span, at n rows, or when fewer than 128 bytes remain. Skipped sequences do
  // not use up the row limit.
  for (; seq < total && listed < n && out.remaining() >= 128; ++seq) {
    HostSpan s{};
    if (!host_span_get(seq, &s)) continue;
    out.add("%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", static_cast<unsigned long long>(seq),
            host_span_kind_name(s.kind), static_cast<unsigned long long>(s.start), s.duration, s.frame,
            s.on_emulator_thread ? 1u : 0u, s.value);
    ++listed;
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// Works like the span listing but sends the stamps as one flat array to keep long replies small.
// Six numbers make one stamp, as "stride" says, so stamp i begins at index 6 * i.
void handle_frame_wall_ring(int id, const char* request) {
  constexpr uint64_t kStamps = 131072;
  const int from = json_get_int(request, "from", -1);
  const uint32_t n = static_cast<uint32_t>(std::clamp(json_get_int(request, "n", 20000), 1, 131072));
  const uint64_t total = host_frame_stamp_total();
  const uint64_t oldest = total > kStamps ? total - kStamps : 0;
  // With total 200000 the oldest stamp is 68928, and any earlier start is raised to it. The start
  // actually used is returned as "from".
  const uint64_t start = from >= 0 && static_cast<uint64_t>(from) >= oldest ? static_cast<uint64_t>(from) : oldest;
  ReplyText out((static_cast<size_t>(n) + 3) * 64);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
          static_cast<unsigned long long>(start), static_cast<unsigned long long>(host_clock_us()));
  uint32_t listed = 0;
  for (uint64_t seq = start; seq < total && listed < n && out.remaining() >= 96; ++seq) {
    uint32_t frame = 0, instructions = 0, value = 0, faults = 0, input_kib = 0;
    uint64_t time = 0;
    if (!host_frame_stamp_get(seq, &frame, &time, &instructions, &value, &faults, &input_kib)) continue;
    // The comma is written once per group of six. No sequence number is included, and an
    // unreadable stamp is skipped, so the position of a group does not prove its sequence; the
    // frame number in it identifies the stamp.
    out.add("%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, static_cast<unsigned long long>(time), instructions,
            value, faults, input_kib);
    ++listed;
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// Takes a snapshot of the launch timings first and formats it afterwards, so the rows come from a
// private copy.
void handle_host_launch_timings(int id, const char* request) {
  const uint32_t count = static_cast<uint32_t>(std::clamp(json_get_int(request, "count", 256), 1, 256));
  std::unique_ptr<TessivaneV4::HostLaunchTimingEntry[]> entries(new (std::nothrow) TessivaneV4::HostLaunchTimingEntry[count]);
  // Each entry gets 1536 bytes, enough for two escaped labels of up to 384 characters plus the
  // numbers and member names, so the loop has no space check. Longer labels or new members need
  // this figure raised.
  ReplyText out(static_cast<size_t>(count) * 1536 + 512);
  if (!entries || !out.ok()) return debug_send_error(id, "alloc failed");
  uint64_t total = 0, overwritten = 0;
  const uint32_t held = host_launch_timing_snapshot(entries.get(), count, &total, &overwritten);
  // The header tells readers that nested durations overlap: a parent's time includes that of its
  // children, so adding up all rows would count the same time more than once.
  out.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
          "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
          id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(overwritten));
  for (uint32_t i = 0; i < held; ++i) {
    const TessivaneV4::HostLaunchTimingEntry& e = entries[i];
    // The labels are free text and may hold quotes or backslashes, which would end the JSON string
    // early if they were not escaped.
    char package[385], feature[385];
    psx::json_escape(package, sizeof package, e.package);
    psx::json_escape(feature, sizeof feature, e.feature);
    out.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,\"duration_us\":%llu,"
            "\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
            i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.scope_id),
            static_cast<unsigned long long>(e.parent_id), host_launch_timing_stage_name(static_cast<uint32_t>(e.stage)),
            static_cast<unsigned long long>(e.start_us), static_cast<unsigned long long>(e.duration_us), e.ok, package,
            feature, e.labels_truncated);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

void handle_perf(int id, const char* request) {
  char members[512];
  members[0] = '\0';
  psx_video_telemetry_cadence_json(json_get_int(request, "window_ms", 0), json_get_int(request, "reset", 0), members,
                                   sizeof members);
  // The cadence text is a list of members without braces. The comma is added only if there are
  // any, so an empty result still gives a valid object.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

// Sends the summary in every successful reply, and the per-frame list only when raw is set; count
// has no effect without it.
void handle_latency(int id, const char* request) {
  const int window = json_get_int(request, "window", 240);
  const bool raw = json_get_int(request, "raw", 0) != 0;
  const int count = json_get_int(request, "count", 120);
  char summary[2048];
  summary[0] = '\0';
  latency_ring_summary_json(summary, sizeof summary, window);
  if (!raw) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary[0] ? summary : "{}");
  std::unique_ptr<char[]> frames(new (std::nothrow) char[16 * 1024]);
  if (!frames) return debug_send_error(id, "oom");
  frames[0] = '\0';
  latency_ring_dump_json(frames.get(), 16 * 1024, count);
  // The two fallbacks differ because the summary is an object and the frame list an array, and a
  // client should find the same type whether or not there is data.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary[0] ? summary : "{}",
                        frames[0] ? frames.get() : "[]");
}

void handle_vk_perf(int id, const char* request) {
  const int count = json_get_int(request, "count", 60);
  std::unique_ptr<char[]> text(new (std::nothrow) char[48 * 1024]);
  if (!text) return debug_send_error(id, "oom");
  text[0] = '\0';
  // A negative count is raised to 0 before the cast; -1 would otherwise ask for 4294967295 frames.
  vk_perf_json(text.get(), 48 * 1024, static_cast<unsigned>(std::max(count, 0)));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, text[0] ? text.get() : "[]");
}

// The starvation ring keeps no records in this program.
void handle_starv_ring(int id, const char*) {
  // Sends a zero total and an empty list, not an error, so a client that polls the ring can parse
  // the answer as usual.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
}
