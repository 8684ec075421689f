/*
 * Records how long nested launch stages take, in a ring of the 256 latest entries. A scope takes
 * its id and start time when built and appends its entry when destroyed, so inner scopes appear
 * before the outer one. A thread-local record of the open scope supplies the parent, so scopes
 * must end on their own thread in reverse order. One mutex guards the ring's counters and entries
 * against appends, snapshots and resets.
 */
#include "mods/launch_timing.h"

#include <chrono>
#include <cstring>

namespace TessivaneV4 {

namespace {

// Ids are unique only within one ring, so the ring is kept beside the id.
struct ScopeParent {
  HostLaunchTimingRing* ring = nullptr;
  uint64_t id = 0;
};
thread_local ScopeParent host_launch_timing_parent;

uint64_t steady_us() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint32_t copy_label(char (&dst)[64], const char* label) {
  // Leaves dst untouched; the caller's zeroed entry then reads as empty text.
  if (!label) return 0;
  const size_t n = std::strlen(label);
  const size_t take = n < 63 ? n : 63;
  std::memcpy(dst, label, take);
  dst[take] = '\0';
  return n > 63 ? 1 : 0;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring() {
  static HostLaunchTimingRing ring;
  return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(int32_t stage, const char* package, const char* feature,
                                             HostLaunchTimingRing& ring)
    : ring_(ring), entry_{}, saved_ring_(host_launch_timing_parent.ring), saved_id_(host_launch_timing_parent.id) {
  {
    std::lock_guard<std::mutex> lock(ring_.mutex);
    // Ids start at 1, which leaves 0 to mean no parent.
    entry_.scope_id = ++ring_.next_scope_id;
  }
  entry_.parent_id = saved_ring_ == &ring_ ? saved_id_ : 0;
  entry_.stage = stage;
  // A single bar, because a short-circuit would skip the second copy once the first label was cut.
  entry_.labels_truncated = copy_label(entry_.package, package) | copy_label(entry_.feature, feature);
  entry_.start_us = steady_us();
  host_launch_timing_parent = {&ring_, entry_.scope_id};
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
  // Measured before the lock, so waiting for it is not counted.
  entry_.duration_us = steady_us() - entry_.start_us;
  host_launch_timing_parent = {saved_ring_, saved_id_};
  std::lock_guard<std::mutex> lock(ring_.mutex);
  const uint64_t n = ring_.appended;
  entry_.seq = n + 1;
  ring_.appended = n + 1;
  // The 257th entry has n = 256 and replaces slot 0, the oldest.
  ring_.entries[n % 256] = entry_;
}

}  // namespace TessivaneV4

uint32_t host_launch_timing_snapshot(TessivaneV4::HostLaunchTimingEntry* out, uint32_t capacity, uint64_t* total,
                                     uint64_t* overwritten) {
  TessivaneV4::HostLaunchTimingRing& ring = TessivaneV4::host_launch_timing_ring();
  std::lock_guard<std::mutex> lock(ring.mutex);
  const uint64_t count = ring.appended;
  if (total) *total = count;
  if (overwritten) *overwritten = count > 256 ? count - 256 : 0;
  if (!out) return 0;
  const uint64_t stored = count < 256 ? count : 256;
  const uint32_t n = static_cast<uint32_t>(capacity < stored ? capacity : stored);
  // Copies the latest n, oldest first: with 300 appended and room for 10, slots 34 to 43.
  for (uint32_t i = 0; i < n; ++i) out[i] = ring.entries[(count - n + i) % 256];
  return n;
}

void host_launch_timing_reset() {
  TessivaneV4::HostLaunchTimingRing& ring = TessivaneV4::host_launch_timing_ring();
  std::lock_guard<std::mutex> lock(ring.mutex);
  // Old entries stay in place but cannot be read, since snapshots go by the count.
  ring.appended = ring.next_scope_id = 0;
}

const char* host_launch_timing_stage_name(uint32_t stage) {
  static const char* const kNames[] = {"provider_commit", "runtime_commit",   "commit",           "disc_hash",
                                       "prepare_resources", "media_provider", "resolve",          "overlay_verify",
                                       "derived_disc",      "save_state",     "build_disc_index", "overlay_worker",
                                       "overlay_join",      "plugin_activation", "plugin_callback",
                                       "provider_netplay_commit"};
  // A negative stage converts to a huge unsigned value and also gives "unknown".
  return stage < 16 ? kNames[stage] : "unknown";
}
