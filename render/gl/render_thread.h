// The render-thread command ring: one single-producer, single-consumer byte ring per process.
//
// The producer (the emulator thread) writes records in place between rt_cmd_begin and rt_cmd_commit;
// the render thread runs them in order through the executor callback. The ring knows nothing of GL:
// the context moves between the threads only through the context callback, always released on one
// side before it is made current on the other. Records never wrap: a record that does not fit before
// the buffer end is preceded by a filler record covering the rest of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Every record starts with this header; total is a multiple of 16 and at least 16.
struct RtCmdHeader {
  uint32_t total;          // header plus payload, (payload bytes + 31) with the low four bits cleared
  uint16_t kind;           // 0 = filler or frame marker, 1-44 = operations
  uint16_t flags;          // kind 0: 0x8000 frame end, 0 filler; operations: the writer's role bits
  uint32_t payload_bytes;  // as asked by the writer, not rounded
  uint32_t sequence;       // producer's record counter; fillers carry 0
};
static_assert(sizeof(RtCmdHeader) == 16, "the ring's header is 16 bytes");

constexpr uint16_t kRtFrameEndFlag = 0x8000;
constexpr uint64_t kRtMinRingBytes = 1u << 20;

using RtExecFn = void (*)(void* user, const RtCmdHeader* header, const void* payload);
using RtCtxFn = void (*)(void* user, int on);              // 1 = make current here, 0 = release here
using RtTimerFn = uint64_t (*)(void* user, uint64_t now_ns);  // next deadline in monotonic ns, 0 = none

struct RtConfig {
  uint64_t ring_size;     // a power of two, at least 1 MiB
  int32_t frames_ahead;   // 0 or less becomes 1
  RtExecFn exec;          // required
  RtCtxFn ctx;            // required
  void* user;
  RtTimerFn timer;        // optional, runs on the render thread
};

struct RtAcquireEvent {
  uint64_t frame;     // frames submitted when the acquire completed
  uint64_t wait_ns;   // drain plus hand-over
  const char* label;  // the caller's static label, "?" for null
};

struct RtStats {
  uint64_t records, bytes, frames_submitted, frames_completed, acquires, releases, oversize, frame_waits,
      ring_full_waits, frame_wait_ns, ring_full_wait_ns, acquire_ns, busy_ns, idle_ns, high_water;
  int32_t frames_ahead_limit, running, held;
};

// 1 when started; 0 when already running, cfg is null, a callback is missing, the size is not a power
// of two of at least 1 MiB, or the buffer or thread cannot be had (the context is then current here
// again). On success the context has moved to the render thread.
int rt_start(const RtConfig* cfg);
// Drains and joins, and makes the context current on the caller again; while held the parked thread
// is simply ended and the context stays with the caller. No-op when not running.
void rt_stop();
int rt_running();
int rt_on_render_thread();
int rt_held();

// The payload of a new record, or null when not running, a record is open, kind is 0, or the record
// would take more than half the ring (counted as oversize). Blocks while the ring is full.
void* rt_cmd_begin(uint16_t kind, uint16_t flags, uint32_t payload_bytes);
void rt_cmd_commit();  // no-op without an open record
// A frame marker, always published and woken; blocks while more frames than the limit are in flight.
// While held it only counts the frame as submitted and completed.
void rt_frame_end();
int64_t rt_frames_ahead();  // submitted - completed - 1, never below 0
void rt_drain();            // returns when everything written has run; no-op when stopped or held

// Drains and moves the context to the caller, who keeps it until rt_release. label is kept as given.
void rt_acquire(const char* label);
void rt_release();

void rt_tick_at(uint64_t deadline_ns);  // render thread only; only ever moves the deadline earlier
uint64_t rt_now_ns();                   // CLOCK_MONOTONIC
uint64_t rt_render_idle_ns();
uint64_t rt_backpressure_events();
void rt_get_stats(RtStats* out);
// Newest first, at most min(acquires, 64, capacity).
int rt_acquire_events(RtAcquireEvent* out, int capacity);
