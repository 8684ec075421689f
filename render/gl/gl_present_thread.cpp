// The present thread's slot queue: slots, payloads and callbacks, no GL. One mutex guards every
// field; one condition serves all waits. The callbacks run without the mutex.
#include "render/gl/gl_present_thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Hands numbered slots from a producer to a present thread and back. A slot goes from held to
// queued in pt_submit, to presenting and then free in present_main, and is held again when
// pt_submit picks it. The payload travels with the slot to the present callback, whose result
// waits in the slot until the producer takes it or it is disposed. pt_start has to succeed before
// the other calls do anything useful, and pt_stop empties the queue before the thread ends.
enum SlotState : int32_t { kFree = 0, kHeld = 1, kQueued = 2, kPresenting = 3 };

// state, payload and result are indexed by slot. queue is a ring of slot numbers: with head 3 and
// length 2 the entries sit at 3 and 0. current is the slot the producer holds, which is not in the
// ring.
struct PresentState {
  PtConfig config;
  pthread_t thread;
  int32_t running, stop, started, start_result;
  int32_t state[4];
  uint64_t payload[4], result[4];
  int32_t queue[4], head, length;
  int32_t current;
  PtStats stats;
};

// Created once per process: a second start must never re-initialise live ones.
std::mutex s_mutex;
std::condition_variable s_cond;
std::atomic<int> s_pt_inited{0};  // a start ever ran, so the statistics mean something
PresentState P = {};

uint64_t now_ns() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void* present_main(void*) {
  std::unique_lock<std::mutex> lock(s_mutex, std::defer_lock);
  const int32_t ok = P.config.context(P.config.user, 1) ? 1 : 0;
  lock.lock();
  P.started = 1;
  P.start_result = ok;
  s_cond.notify_all();
  // The context callback is not called again to switch off after a failure, so it has to undo its
  // own partial setup.
  if (!ok) return nullptr;
  for (;;) {
    while (P.length == 0) {
      // stop is looked at only with an empty queue, which is why slots queued before pt_stop are
      // still presented.
      if (P.stop) {
        // Leftover results are disposed before the context is switched off, since disposing may
        // need it. The mutex is held here, so dispose must not call back into the queue.
        for (int i = 0; i < 4; ++i) {
          if (P.result[i] && P.config.dispose) P.config.dispose(P.config.user, P.result[i]);
          P.result[i] = 0;
        }
        lock.unlock();
        P.config.context(P.config.user, 0);
        return nullptr;
      }
      s_cond.wait(lock);
    }
    const int32_t slot = P.queue[P.head];
    P.head = (P.head + 1) % 4;
    P.length -= 1;
    P.state[slot] = kPresenting;
    const uint64_t payload = P.payload[slot];
    P.payload[slot] = 0;
    // The producer can queue and pick slots while present blocks.
    lock.unlock();
    const uint64_t t0 = now_ns();
    const uint64_t result = P.config.present(P.config.user, slot, payload);
    const uint64_t took = now_ns() - t0;
    lock.lock();
    P.stats.presents += 1;
    P.stats.present_ns_total += took;
    if (took > P.stats.present_ns_max) P.stats.present_ns_max = took;
    // Stored before the slot turns free, in the same locked section, so whoever picks the slot
    // finds the result of its last present.
    P.result[slot] = result;
    P.state[slot] = kFree;
    s_cond.notify_all();
  }
}

}  // namespace

int pt_start(const PtConfig* config) {
  if (P.running || !config || !config->context || !config->present || config->slots < 2 || config->slots > 4)
    return 0;
  std::unique_lock<std::mutex> lock(s_mutex);
  s_pt_inited = 1;
  P.config = *config;
  for (int i = 0; i < 4; ++i) P.state[i] = kFree, P.payload[i] = P.result[i] = 0, P.queue[i] = 0;
  P.head = P.length = 0;
  P.stats = {};
  P.stop = P.started = P.start_result = 0;
  // The producer starts out holding slot 0, so it can draw before its first submit.
  P.state[0] = kHeld;
  P.current = 0;
  P.stats.slots = config->slots;
  if (pthread_create(&P.thread, nullptr, present_main, nullptr) != 0) return 0;
  // Waiting releases the mutex, which the new thread needs to report whether its context came up.
  s_cond.wait(lock, [] { return P.started != 0; });
  if (!P.start_result) {
    lock.unlock();
    pthread_join(P.thread, nullptr);
    return 0;
  }
  P.running = 1;
  return 1;
}

void pt_stop() {
  if (!P.running) return;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    P.stop = 1;
    s_cond.notify_all();
  }
  pthread_join(P.thread, nullptr);
  P.running = 0;
}

int pt_running() { return P.running; }

int pt_current() {
  if (!P.running) return -1;
  std::lock_guard<std::mutex> lock(s_mutex);
  return P.current;
}

// Must be called by the one producer that draws into the held slot. It blocks while no slot is
// free, which limits how far drawing can run ahead of presenting.
int pt_submit(uint64_t payload, uint64_t* previous, uint64_t* wait_ns) {
  if (previous) *previous = 0;
  if (wait_ns) *wait_ns = 0;
  if (!P.running) return -1;
  std::unique_lock<std::mutex> lock(s_mutex);
  P.stats.submits += 1;
  const int32_t held = P.current, n = P.config.slots;
  P.payload[held] = payload;
  P.state[held] = kQueued;
  P.queue[(P.head + P.length) % 4] = held;
  P.length += 1;
  if (P.length > P.stats.queued_high) P.stats.queued_high = P.length;
  s_cond.notify_all();
  uint64_t wait_start = 0;
  int32_t found = -1;
  for (;;) {
    // Searches in ring order from the slot after the held one and tries that one last: with 3
    // slots and 2 held, the order is 0, 1, 2. The submitted slot itself can come back once it has
    // been presented.
    for (int32_t i = 1; i <= n && found < 0; ++i)
      if (P.state[(held + i) % n] == kFree) found = (held + i) % n;
    if (found >= 0) break;
    if (!wait_start) {
      wait_start = now_ns();
      P.stats.waits += 1;
    }
    s_cond.wait(lock);
  }
  if (wait_start) {
    const uint64_t waited = now_ns() - wait_start;
    P.stats.wait_ns += waited;
    if (wait_ns) *wait_ns = waited;
  }
  P.state[found] = kHeld;
  P.current = found;
  if (previous)
    *previous = P.result[found];
  else if (P.result[found] && P.config.dispose)
    P.config.dispose(P.config.user, P.result[found]);
  P.result[found] = 0;
  return found;
}

void pt_drain() {
  if (!P.running) return;
  std::unique_lock<std::mutex> lock(s_mutex);
  // A slot leaves the queue before its present begins, so an empty queue alone does not mean the
  // work is done.
  s_cond.wait(lock, [] {
    if (P.length > 0) return false;
    for (int i = 0; i < P.config.slots; ++i)
      if (P.state[i] == kPresenting) return false;
    return true;
  });
}

void pt_get_stats(PtStats* out) {
  if (!out) return;
  if (!s_pt_inited) {
    *out = {};
    return;
  }
  std::lock_guard<std::mutex> lock(s_mutex);
  *out = P.stats;
}
