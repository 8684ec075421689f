/*
 * Keeps two rings of host timing, one of timed spans and one of per-frame stamps, on a microsecond
 * clock that starts at its first use. Writers take the next sequence number, which picks a slot,
 * and give up if that slot is held. Readers ask by sequence and get the entry only if the slot
 * still holds that one. The frame stamp also sets the current frame and the emulator thread that
 * later spans are tagged with, so it has to be called on that thread.
 */
#include "diag/host_spans.h"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <ctime>

#include "diag/diag_services.h"

namespace {

uint64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::atomic<uint64_t> s_origin{0};
std::atomic<pthread_t> s_emulator_thread{};
std::atomic<bool> s_emulator_known{false};
std::atomic<uint32_t> s_current_frame{0};

// Slots are claimed by a lock word taken with compare-and-swap: a held slot drops the writer or
// fails the reader rather than waiting.
struct SpanSlot {
  std::atomic<uint32_t> lock{0};
  uint64_t published = 0;  // sequence + 1 of the span held
  HostSpan span{};
};
struct StampSlot {
  std::atomic<uint32_t> lock{0};
  uint64_t published = 0;
  uint64_t time = 0;
  uint32_t frame = 0, instructions = 0, value = 0, faults = 0, input_kib = 0;
};
// Both ring sizes must stay powers of two, as slots are picked by masking the sequence.
constexpr uint64_t kSpanSlots = 65536;
constexpr uint64_t kStampSlots = 131072;
constexpr uint64_t kMinSpanUs = 50;
SpanSlot s_spans[kSpanSlots];
std::atomic<uint64_t> s_span_seq{0};
StampSlot s_stamps[kStampSlots];
std::atomic<uint64_t> s_stamp_seq{0};

// Acquire here and release in unlock make the slot's plain fields visible to the next holder.
bool try_lock(std::atomic<uint32_t>& lock) {
  uint32_t expected = 0;
  return lock.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}
void unlock(std::atomic<uint32_t>& lock) { lock.store(0, std::memory_order_release); }

bool on_emulator_thread() {
  return s_emulator_known.load(std::memory_order_acquire) &&
         pthread_equal(s_emulator_thread.load(std::memory_order_relaxed), pthread_self());
}

// Spans and stamps are kept only while a reader can come (diag_trace_rings_on); otherwise they are
// dropped as a short span is, consuming no sequence.
void record(int kind, uint64_t start, uint64_t duration, int value) {
  if (duration < kMinSpanUs || !diag_trace_rings_on()) return;
  const uint64_t seq = s_span_seq.fetch_add(1, std::memory_order_relaxed);
  SpanSlot& slot = s_spans[seq & (kSpanSlots - 1)];
  if (!try_lock(slot.lock)) return;
  // A writer held up for a whole lap must not replace newer data: sequences 5 and 65541 share slot
  // 5, and once the later one has set published to 65542, the earlier one finds it above 5 and
  // leaves the slot alone.
  if (slot.published <= seq) {
    slot.span.start = start;
    slot.span.duration = duration > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(duration);
    slot.span.frame = s_current_frame.load(std::memory_order_relaxed);
    slot.span.value = static_cast<uint32_t>(value);
    slot.span.kind = static_cast<uint16_t>(kind);
    slot.span.on_emulator_thread = on_emulator_thread() ? 1 : 0;
    slot.published = seq + 1;
  }
  unlock(slot.lock);
}

}  // namespace

uint64_t host_clock_us() {
  const uint64_t now = monotonic_us();
  uint64_t origin = s_origin.load(std::memory_order_acquire);
  if (origin == 0) {
    uint64_t expected = 0;
    // Threads may race to set the origin; the loser gets the winner's value in expected and uses
    // it, so all share one zero point. A reading of 0 is stored as 1 because 0 means unset.
    const uint64_t mine = now ? now : 1;
    origin = s_origin.compare_exchange_strong(expected, mine, std::memory_order_acq_rel) ? mine : expected;
  }
  // Another thread may have set an origin later than this thread's reading, so the difference is
  // held at 0.
  return now > origin ? now - origin : 0;
}

uint64_t host_span_begin() { return host_clock_us(); }

void host_span_end(int kind, uint64_t start, int value) {
  if (!diag_trace_rings_on()) return;
  const uint64_t now = host_clock_us();
  if (now < start) return;
  record(kind, start, now - start, value);
}

void host_span_record(int kind, uint64_t start, uint64_t duration, int value) { record(kind, start, duration, value); }

uint64_t host_span_total() { return s_span_seq.load(std::memory_order_acquire); }

int host_span_get(uint64_t sequence, HostSpan* out) {
  const uint64_t total = host_span_total();
  // Only the last 65536 sequences can still be held: with 65540 recorded, 0 to 3 are gone and 4 is
  // the oldest.
  if (sequence >= total || total - sequence > kSpanSlots) return 0;
  SpanSlot& slot = s_spans[sequence & (kSpanSlots - 1)];
  if (!try_lock(slot.lock)) return 0;
  const bool held = slot.published == sequence + 1;
  if (held && out) *out = slot.span;
  unlock(slot.lock);
  return held ? 1 : 0;
}

const char* host_span_kind_name(int kind) {
  static const char* const names[] = {
      "none",         "autocapture_tick", "provider_poll",      "publish_commit",     "loader_rescan", "dll_register",
      "lazy_load",    "capture_on_dma",   "capture_before_dma", "ac_request",         "ac_done_join",  "ac_prepare_image",
      "ac_child",     "overlay_dispatch", "mod_work",           "frame_present",      "disc_read"};
  return kind >= 0 && kind < static_cast<int>(sizeof names / sizeof names[0]) ? names[kind] : "?";
}

void host_frame_stamp(uint32_t frame, uint32_t instructions, uint32_t value) {
  s_emulator_thread.store(pthread_self(), std::memory_order_relaxed);
  // Release pairs with the acquire in on_emulator_thread, so a thread that sees the flag also sees
  // the id stored before it.
  s_emulator_known.store(true, std::memory_order_release);
  s_current_frame.store(frame, std::memory_order_relaxed);
  // The thread and frame above are set even while the rings are off, so the tags are right once
  // they turn on.
  if (!diag_trace_rings_on()) return;
  const uint64_t seq = s_stamp_seq.fetch_add(1, std::memory_order_relaxed);
  StampSlot& slot = s_stamps[seq & (kStampSlots - 1)];
  if (!try_lock(slot.lock)) return;
  if (slot.published <= seq) {
    slot.time = host_clock_us();
    slot.frame = frame;
    slot.instructions = instructions;
    slot.value = value;
    slot.faults = slot.input_kib = 0;
    rusage usage{};
    // These are totals for the whole process, so the cost of a frame is the difference between two
    // stamps. Linux counts ru_inblock in 512-byte blocks, hence the halving to KiB: 8 blocks give
    // 4.
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
      slot.faults = static_cast<uint32_t>(usage.ru_minflt + usage.ru_majflt);
      slot.input_kib = static_cast<uint32_t>(usage.ru_inblock / 2);
    }
    slot.published = seq + 1;
  }
  unlock(slot.lock);
}

uint64_t host_frame_stamp_total() { return s_stamp_seq.load(std::memory_order_acquire); }

int host_frame_stamp_get(uint64_t sequence, uint32_t* frame, uint64_t* time, uint32_t* instructions, uint32_t* value,
                         uint32_t* faults, uint32_t* input_kib) {
  const uint64_t total = host_frame_stamp_total();
  if (sequence >= total || total - sequence > kStampSlots) return 0;
  StampSlot& slot = s_stamps[sequence & (kStampSlots - 1)];
  if (!try_lock(slot.lock)) return 0;
  const bool held = slot.published == sequence + 1;
  if (held) {
    if (frame) *frame = slot.frame;
    if (time) *time = slot.time;
    if (instructions) *instructions = slot.instructions;
    if (value) *value = slot.value;
    if (faults) *faults = slot.faults;
    if (input_kib) *input_kib = slot.input_kib;
  }
  unlock(slot.lock);
  return held ? 1 : 0;
}

// No sampling is done: support is reported as 0 and no sample is ever returned.
void host_sampler_start() {}
int host_sampler_supported() { return 0; }
uint64_t host_sampler_image_base() { return 0; }
uint64_t host_sampler_seq() { return 0; }
int host_sampler_get(uint64_t, HostSample*) { return 0; }
