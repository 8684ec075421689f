// The render-thread command ring (see render_thread.h).
//
// Positions are byte counts that only grow; a buffer offset is position & mask. The consumer reads
// the published position and the producer the read position without locks: each is a sequentially
// consistent store. The mutex only guards the sleep/wake handshakes; each side sets its waiting flag
// before it re-tests the other side's position, so a wake-up cannot be lost.
#include "render/gl/render_thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/psx_env.h"

namespace {

using AU64 = std::atomic<uint64_t>;
using AI32 = std::atomic<int32_t>;

constexpr int kHistory = 64;
// Publishing makes records visible; waking also rouses a sleeping consumer. Wakes have the higher
// thresholds because they may take the mutex, so published records can wait for a later wake, a
// frame end or a drain.
constexpr uint32_t kPublishBytes = 16384;
constexpr uint64_t kWakeBytes = 131072;
constexpr uint64_t kWakeRecords = 256;
constexpr int kSpinRounds = 4096;
// The busy clock is read once per this many records instead of around each one.
constexpr int kBusyEvery = 64;

// All state of the one ring. The 64-byte alignment puts the positions written by the producer and
// by the consumer on separate cache lines, so that one side's stores do not keep invalidating the
// line the other works on.
struct RtState {
  uint8_t* buffer = nullptr;
  uint64_t size = 0, mask = 0;
  int32_t frames_limit = 1;
  RtExecFn exec = nullptr;
  RtCtxFn ctx = nullptr;
  void* user = nullptr;
  RtTimerFn timer = nullptr;
  uint64_t timer_deadline = 0;  // render thread only

  alignas(64) AU64 published{0};
  AU64 frames_submitted{0};
  alignas(64) AU64 read_pos{0};
  AU64 frames_completed{0};
  AU64 busy_ns{0};
  AU64 idle_ns{0};
  alignas(64) AI32 consumer_sleeping{0};
  AI32 producer_waiting{0};
  AI32 running{0};
  AI32 acquire_req{0};
  AI32 stop_req{0};
  AI32 parked{0};

  // Producer side.
  alignas(64) uint64_t write_pos = 0, cached_read = 0;
  uint64_t unpub_bytes = 0, unpub_records = 0;
  uint64_t publish_batch = 32;
  // Start and size of the record between begin and commit.
  uint64_t open_start = 0, open_total = 0;
  int32_t record_open = 0;
  uint64_t bytes_since_wake = 0, records_since_wake = 0;
  uint32_t sequence = 0;
  // 1 while the producer side has the context and the render thread is parked.
  AI32 held{0};

  AU64 records{0}, bytes{0}, acquires{0}, releases{0}, oversize{0}, frame_waits{0}, ring_full_waits{0},
      frame_wait_ns{0}, ring_full_wait_ns{0}, acquire_ns{0}, high_water{0}, backpressure{0};
  RtAcquireEvent history[kHistory] = {};
  AU64 acquire_count{0};
  pthread_t thread{};
};

RtState R;
thread_local int t_render = 0;

// Created once per process: a second start must not re-initialise primitives a parked or exiting
// thread may still touch. The work condition times out on the monotonic clock, as deadlines are.
pthread_once_t s_sync_once = PTHREAD_ONCE_INIT;
pthread_mutex_t s_mutex;
pthread_cond_t s_work, s_space;

void rt_sync_init() {
  pthread_mutex_init(&s_mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&s_work, &attr);
  pthread_cond_init(&s_space, &attr);
  pthread_condattr_destroy(&attr);
}

// Each statistic has one writing thread, so a plain load and store keep it exact without a locked
// add on the per-record path; readers on other threads still see whole values.
void add(AU64& a, uint64_t v) { a.store(a.load(std::memory_order_relaxed) + v, std::memory_order_relaxed); }
uint64_t get(const AU64& a) { return a.load(std::memory_order_relaxed); }

void rt_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The store also makes the record bytes written before it visible to the consumer, so write_pos
// must cover finished records only.
void rt_publish() {
  R.published.store(R.write_pos, std::memory_order_seq_cst);
  R.unpub_bytes = R.unpub_records = 0;
}

void rt_wake_consumer() {
  R.bytes_since_wake = R.records_since_wake = 0;
  if (R.consumer_sleeping.load(std::memory_order_seq_cst)) {
    // The consumer tests for work and starts waiting under this mutex, so the broadcast cannot
    // fall between its test and its wait.
    pthread_mutex_lock(&s_mutex);
    pthread_cond_broadcast(&s_work);
    pthread_mutex_unlock(&s_mutex);
  }
}

// Publishes, wakes the render thread and sleeps on the space condition until done() holds.
template <typename Done>
void rt_wait_producer(Done done) {
  // The condition waited for depends on the consumer's progress, so it must first see everything
  // committed; records held back here could leave both sides asleep.
  rt_publish();
  rt_wake_consumer();
  pthread_mutex_lock(&s_mutex);
  R.producer_waiting.store(1, std::memory_order_seq_cst);
  while (!done()) pthread_cond_wait(&s_space, &s_mutex);
  R.producer_waiting.store(0, std::memory_order_seq_cst);
  pthread_mutex_unlock(&s_mutex);
}

// Whether the ring can hold everything up to position end. The shared read position is loaded only
// when the cached one says no: size 65536, cached 0 and end 70000 force a reload, and a read
// position of 8192 then leaves 61808 bytes in use, which fits.
bool rt_fits(uint64_t end) {
  if (end - R.cached_read <= R.size) return true;
  R.cached_read = R.read_pos.load(std::memory_order_seq_cst);
  return end - R.cached_read <= R.size;
}

// Runs after every record, so it takes the mutex only when the producer has announced that it
// waits.
void rt_signal_space() {
  if (R.producer_waiting.load(std::memory_order_seq_cst)) {
    pthread_mutex_lock(&s_mutex);
    pthread_cond_broadcast(&s_space);
    pthread_mutex_unlock(&s_mutex);
  }
}

void rt_run_timer() {
  if (!R.timer || !R.timer_deadline) return;
  uint64_t now = rt_now_ns();
  if (now < R.timer_deadline) return;
  // Cleared before the callback, which may set a new deadline through rt_tick_at. The earlier of
  // that one and the returned one wins; a return of 0 asks for none.
  R.timer_deadline = 0;
  uint64_t next = R.timer(R.user, now);
  if (next && (!R.timer_deadline || next < R.timer_deadline)) R.timer_deadline = next;
  add(R.busy_ns, rt_now_ns() - now);
}

bool rt_empty(uint64_t rd) { return R.published.load(std::memory_order_seq_cst) == rd; }

// Each pass runs a due timer, then executes one record if there is one. With an empty ring it
// spins briefly, then sleeps until there is work, a timer, an acquire or a stop. The timer check
// comes between records, so a busy ring cannot hold it off.
void* render_main(void*) {
  t_render = 1;
  R.ctx(R.user, 1);
  uint64_t rd = R.read_pos.load(std::memory_order_seq_cst);
  // Whether this thread still has the context when it exits.
  bool owns = true;
  uint64_t batch_t0 = 0;
  int batch_n = -1;  // records since the batch clock started; -1 = no batch
  for (;;) {
    rt_run_timer();
    if (!rt_empty(rd)) {
      if (batch_n < 0) batch_t0 = rt_now_ns(), batch_n = 0;
      const auto* h = reinterpret_cast<const RtCmdHeader*>(R.buffer + (rd & R.mask));
      // Kind 0 is never executed: it is either the filler before the ring's end or a frame marker.
      if (h->kind)
        R.exec(R.user, h, h + 1);
      else if (h->flags & kRtFrameEndFlag)
        R.frames_completed.fetch_add(1, std::memory_order_seq_cst);
      rd += h->total;
      // Moved only after the record ran. Until then the producer may not reuse its bytes, and a
      // drain that sees this position knows the work is done.
      R.read_pos.store(rd, std::memory_order_seq_cst);
      if (++batch_n == kBusyEvery) {
        uint64_t now = rt_now_ns();
        add(R.busy_ns, now - batch_t0);
        batch_t0 = now, batch_n = 0;
      }
      rt_signal_space();
      continue;
    }
    if (batch_n >= 0) add(R.busy_ns, rt_now_ns() - batch_t0), batch_n = -1;
    int spin = 0;
    while (spin < kSpinRounds && rt_empty(rd)) rt_pause(), ++spin;
    if (!rt_empty(rd)) continue;

    uint64_t sleep_t0 = rt_now_ns();
    pthread_mutex_lock(&s_mutex);
    R.consumer_sleeping.store(1, std::memory_order_seq_cst);
    // Tested again after the sleeping flag is set: a producer that published before seeing the
    // flag is caught here, a later one sees the flag and broadcasts.
    while (rt_empty(rd) && !R.acquire_req.load() && !R.stop_req.load()) {
      if (!R.timer_deadline) {
        pthread_cond_wait(&s_work, &s_mutex);
        continue;
      }
      // Leaves the sleep so that the top of the loop runs the timer.
      if (rt_now_ns() >= R.timer_deadline) break;
      timespec ts{static_cast<time_t>(R.timer_deadline / 1000000000u),
                  static_cast<long>(R.timer_deadline % 1000000000u)};
      pthread_cond_timedwait(&s_work, &s_mutex, &ts);
    }
    R.consumer_sleeping.store(0, std::memory_order_seq_cst);
    // Parks only with an empty ring, so the new owner finds all earlier records executed. The
    // context is given up before parked is set, because the producer takes it as soon as it sees
    // that flag.
    if (R.acquire_req.load() && rt_empty(rd)) {
      pthread_mutex_unlock(&s_mutex);
      R.ctx(R.user, 0);
      pthread_mutex_lock(&s_mutex);
      R.parked.store(1, std::memory_order_seq_cst);
      pthread_cond_broadcast(&s_space);
      while (R.acquire_req.load() && !R.stop_req.load()) pthread_cond_wait(&s_work, &s_mutex);
      R.parked.store(0, std::memory_order_seq_cst);
      if (R.stop_req.load()) {
        // Stopped while parked: the context stays with the thread that acquired it and must not be
        // released here.
        owns = false;
      } else {
        pthread_mutex_unlock(&s_mutex);
        R.ctx(R.user, 1);
        pthread_mutex_lock(&s_mutex);
      }
    }
    // A stop still lets the remaining records run.
    bool leave = R.stop_req.load() && rt_empty(rd);
    pthread_mutex_unlock(&s_mutex);
    // Idle time includes the time spent parked.
    add(R.idle_ns, rt_now_ns() - sleep_t0);
    if (leave) break;
  }
  if (owns) R.ctx(R.user, 0);
  t_render = 0;
  return nullptr;
}

uint64_t rt_publish_batch_from_env() {
  return static_cast<uint64_t>(psx_env_int("PSX_RENDER_THREAD_PUBLISH", 32, 1, 4096));
}

// The atomics make the struct unassignable, so it is destroyed and built again in place. This is
// valid only while no render thread runs, and it also zeroes the statistics.
void rt_reset_state() {
  std::destroy_at(&R);
  std::construct_at(&R);
}

}  // namespace

uint64_t rt_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Starts the render thread and hands it the caller's context. It returns 0 if already running, on
// a bad configuration or when a resource is missing, and the caller then still has the context.
int rt_start(const RtConfig* cfg) {
  if (R.running.load() || !cfg || !cfg->exec || !cfg->ctx) return 0;
  // Offsets are taken with a mask, so the size must be a power of two: 65536 & 65535 is 0, while
  // 65552 & 65551 is not.
  if (cfg->ring_size < kRtMinRingBytes || (cfg->ring_size & (cfg->ring_size - 1))) return 0;
  auto* buf = static_cast<uint8_t*>(std::aligned_alloc(64, cfg->ring_size));
  if (!buf) return 0;
  pthread_once(&s_sync_once, rt_sync_init);
  rt_reset_state();
  R.buffer = buf;
  R.size = cfg->ring_size;
  R.mask = cfg->ring_size - 1;
  R.frames_limit = cfg->frames_ahead < 1 ? 1 : cfg->frames_ahead;
  R.exec = cfg->exec, R.ctx = cfg->ctx, R.user = cfg->user, R.timer = cfg->timer;
  R.publish_batch = rt_publish_batch_from_env();
  // The caller lets go before the thread exists, since the thread's first act is to take the
  // context; a failed create takes it back.
  R.ctx(R.user, 0);
  R.running.store(1);
  if (pthread_create(&R.thread, nullptr, render_main, nullptr) != 0) {
    R.running.store(0);
    R.ctx(R.user, 1);
    std::free(R.buffer);
    R.buffer = nullptr;
    return 0;
  }
  return 1;
}

// Runs what is queued, ends the thread and returns the context to the caller. If the caller
// already holds it through rt_acquire, there is no drain and no second take.
void rt_stop() {
  if (!R.running.load()) return;
  bool held = R.held.load() != 0;
  if (!held) rt_drain();
  pthread_mutex_lock(&s_mutex);
  // Both flags change under one lock, so a parked thread wakes to the stop and does not take the
  // context back first.
  R.stop_req.store(1);
  R.acquire_req.store(0);
  pthread_cond_broadcast(&s_work);
  pthread_mutex_unlock(&s_mutex);
  pthread_join(R.thread, nullptr);
  R.running.store(0);
  R.held.store(0);
  std::free(R.buffer);
  R.buffer = nullptr;
  if (!held) R.ctx(R.user, 1);
}

int rt_running() { return R.running.load(); }
int rt_on_render_thread() { return t_render; }
int rt_held() { return R.held.load(std::memory_order_relaxed); }

// Reserves a contiguous record and returns its payload, to be filled before rt_cmd_commit. It
// waits while the ring is full. Null means not running, a record already open, the reserved kind 0
// or an oversized payload.
void* rt_cmd_begin(uint16_t kind, uint16_t flags, uint32_t payload_bytes) {
  if (!R.running.load(std::memory_order_relaxed) || R.record_open || kind == 0) return nullptr;
  // Payload plus a 16-byte header, rounded up to 16: 20 bytes give 51 & ~15 = 48.
  uint64_t total = (static_cast<uint64_t>(payload_bytes) + 31) & ~uint64_t{15};
  // Padding is always smaller than the record that caused it, so a record of at most half the ring
  // fits together with its padding once the ring is empty. A larger one might wait forever.
  if (total > R.size / 2) {
    add(R.oversize, 1);
    return nullptr;
  }
  uint64_t off = R.write_pos & R.mask;
  // A record never wraps. With size 65536, offset 65520 and total 48, the last 16 bytes become
  // filler and the record starts at offset 0.
  uint64_t pad = off + total > R.size ? R.size - off : 0;
  uint64_t start = R.write_pos + pad, end = start + total;
  if (!rt_fits(end)) {
    uint64_t t0 = rt_now_ns();
    add(R.ring_full_waits, 1);
    if (!rt_fits(end)) rt_wait_producer([end] { return rt_fits(end); });
    add(R.ring_full_wait_ns, rt_now_ns() - t0);
    add(R.backpressure, 1);
  }
  // The filler stays invisible until the commit moves write_pos past it and the record together.
  if (pad) {
    auto* f = reinterpret_cast<RtCmdHeader*>(R.buffer + off);
    *f = RtCmdHeader{static_cast<uint32_t>(pad), 0, 0, 0, 0};
  }
  auto* h = reinterpret_cast<RtCmdHeader*>(R.buffer + (start & R.mask));
  *h = RtCmdHeader{static_cast<uint32_t>(total), kind, flags, payload_bytes, R.sequence++};
  R.record_open = 1;
  R.open_start = start, R.open_total = total;
  return h + 1;
}

void rt_cmd_commit() {
  if (!R.record_open) return;
  R.record_open = 0;
  add(R.records, 1);
  add(R.bytes, R.open_total);
  uint64_t wp = R.open_start + R.open_total;
  // Counts the padding too, unlike the bytes statistic above.
  R.unpub_bytes += wp - R.write_pos;
  R.unpub_records += 1;
  R.write_pos = wp;
  // Measured against the cached read position, so it may overstate the real fill.
  if (wp - R.cached_read > get(R.high_water)) R.high_water.store(wp - R.cached_read, std::memory_order_relaxed);
  R.bytes_since_wake += R.open_total;
  R.records_since_wake += 1;
  if (R.unpub_records >= R.publish_batch || R.unpub_bytes >= kPublishBytes) rt_publish();
  if (R.bytes_since_wake >= kWakeBytes || R.records_since_wake >= kWakeRecords) rt_wake_consumer();
}

// Ends a frame with a marker record and blocks while too many frames are unfinished. Call it with
// no record open, since the marker is written at write_pos, where an open record may lie.
void rt_frame_end() {
  if (!R.running.load(std::memory_order_relaxed)) return;
  // With the render thread parked no marker would be processed, so both counts advance here and
  // their difference stays the same.
  if (R.held.load(std::memory_order_relaxed)) {
    R.frames_submitted.fetch_add(1);
    R.frames_completed.fetch_add(1);
    return;
  }
  R.frames_submitted.fetch_add(1);
  uint64_t end = R.write_pos + sizeof(RtCmdHeader);
  if (!rt_fits(end)) rt_wait_producer([end] { return rt_fits(end); });
  auto* h = reinterpret_cast<RtCmdHeader*>(R.buffer + (R.write_pos & R.mask));
  *h = RtCmdHeader{sizeof(RtCmdHeader), 0, kRtFrameEndFlag, 0, R.sequence++};
  R.write_pos = end;
  // Published and woken at once, whatever the batch thresholds, so a finished frame does not wait
  // for the next one's records.
  rt_publish();
  rt_wake_consumer();
  auto over = [] {
    // With a limit of 1, 5 submitted and 3 completed make 2, so the producer waits until the
    // fourth is complete.
    return static_cast<int64_t>(R.frames_submitted.load() - R.frames_completed.load()) > R.frames_limit;
  };
  if (over()) {
    add(R.frame_waits, 1);
    uint64_t t0 = rt_now_ns();
    rt_wait_producer([&] { return !over(); });
    add(R.frame_wait_ns, rt_now_ns() - t0);
    add(R.backpressure, 1);
  }
}

// Unfinished frames beyond the first: 5 submitted and 3 completed give 1. Never negative.
int64_t rt_frames_ahead() {
  int64_t n = static_cast<int64_t>(R.frames_submitted.load() - R.frames_completed.load()) - 1;
  return n < 0 ? 0 : n;
}

// Returns once every committed record has been executed. It belongs to the producer: a record
// handler calling it would wait for its own record to finish.
void rt_drain() {
  if (!R.running.load(std::memory_order_relaxed) || R.held.load(std::memory_order_relaxed)) return;
  if (R.unpub_bytes || R.unpub_records) rt_publish();
  if (R.read_pos.load() == R.write_pos) return;
  rt_wait_producer([] { return R.read_pos.load() == R.write_pos; });
}

// Takes the context over from the render thread until rt_release. The ring is drained first, since
// the thread parks only when it is empty. A repeated call while held does nothing, so calls do not
// nest.
void rt_acquire(const char* label) {
  if (!R.running.load() || R.held.load()) return;
  uint64_t t0 = rt_now_ns();
  rt_drain();
  pthread_mutex_lock(&s_mutex);
  R.acquire_req.store(1);
  pthread_cond_broadcast(&s_work);
  pthread_mutex_unlock(&s_mutex);
  if (!R.parked.load()) rt_wait_producer([] { return R.parked.load() != 0; });
  R.ctx(R.user, 1);
  R.held.store(1);
  uint64_t ns = rt_now_ns() - t0;
  add(R.acquires, 1);
  add(R.acquire_ns, ns);
  uint64_t n = get(R.acquire_count);
  R.history[n % kHistory] = RtAcquireEvent{R.frames_submitted.load(), ns, label ? label : "?"};
  // Stored after the history entry with release order, so a reader that sees the new count also
  // sees the entry.
  R.acquire_count.store(n + 1, std::memory_order_release);
}

void rt_release() {
  if (!R.running.load() || !R.held.load()) return;
  // Given up before the request is cleared, because the render thread takes the context as soon as
  // it leaves its park.
  R.ctx(R.user, 0);
  pthread_mutex_lock(&s_mutex);
  R.acquire_req.store(0);
  pthread_cond_broadcast(&s_work);
  pthread_mutex_unlock(&s_mutex);
  add(R.releases, 1);
  R.held.store(0);
}

void rt_tick_at(uint64_t deadline_ns) {
  if (!t_render || !deadline_ns) return;
  // Only an earlier deadline replaces the pending one; calls from other threads are ignored, which
  // keeps the field free of locking.
  if (!R.timer_deadline || deadline_ns < R.timer_deadline) R.timer_deadline = deadline_ns;
}

uint64_t rt_render_idle_ns() { return get(R.idle_ns); }
uint64_t rt_backpressure_events() { return get(R.backpressure); }

// The counters are loaded one after another while the threads run, so they need not belong to the
// same instant.
void rt_get_stats(RtStats* out) {
  if (!out) return;
  *out = RtStats{};
  out->records = get(R.records);
  out->bytes = get(R.bytes);
  out->frames_submitted = get(R.frames_submitted);
  out->frames_completed = get(R.frames_completed);
  out->acquires = get(R.acquires);
  out->releases = get(R.releases);
  out->oversize = get(R.oversize);
  out->frame_waits = get(R.frame_waits);
  out->ring_full_waits = get(R.ring_full_waits);
  out->frame_wait_ns = get(R.frame_wait_ns);
  out->ring_full_wait_ns = get(R.ring_full_wait_ns);
  out->acquire_ns = get(R.acquire_ns);
  out->busy_ns = get(R.busy_ns);
  out->idle_ns = get(R.idle_ns);
  out->high_water = get(R.high_water);
  out->frames_ahead_limit = R.frames_limit;
  out->running = R.running.load();
  out->held = R.held.load();
}

int rt_acquire_events(RtAcquireEvent* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  uint64_t count = R.acquire_count.load(std::memory_order_acquire);
  uint64_t n = count < kHistory ? count : kHistory;
  if (n > static_cast<uint64_t>(capacity)) n = static_cast<uint64_t>(capacity);
  // Newest first: after 70 acquires the first entry comes from index 69 % 64 = 5, and at most the
  // last 64 are available.
  for (uint64_t i = 0; i < n; ++i) out[i] = R.history[(count - 1 - i) % kHistory];
  return static_cast<int>(n);
}
