// The capture runtime: code arriving by DMA, preservation of executed code a DMA overwrites (queue,
// writer thread, synchronous path at the cap), periodic autocapture with compile requests, the
// diagnostics getters and shutdown.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/crc32.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "disc/cdrom.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"

namespace {

// One bitmap word marks 32 instruction words of 4 bytes, so it covers 128 bytes and a page owns 32
// consecutive bitmap words. The factors 32 and 128 and the shift by 7 below all rest on this.
constexpr uint32_t kPage = 4096;
constexpr uint32_t kMaxEntries = 4096;
// Each interval is given in frames and in milliseconds; the tick goes on as soon as either clock
// has run out.
constexpr uint64_t kSampleFrames = 120, kSampleMs = 2000;
constexpr uint64_t kThrottleFrames = 300, kThrottleMs = 5000;

// States of the periodic writer: the emulator thread sets running, the writer thread sets finished
// as its last act, and a join or a failed start returns to idle.
enum : int { kWriteIdle = 0, kWriteRunning = 1, kWriteFinished = 2 };
// Indexes kNames in overlay_autocapture_gate_name, so both lists must keep the same order.
enum : int { kGateNone, kGateWriteJoin, kGateWriteRetry, kGateProviderPending, kGateDisabled, kGateWriteBusy, kGateInterval };

struct LoadedBlock {
  uint32_t addr = 0, bytes = 0;
  uint8_t* data = nullptr;
};

int s_enabled = 0;
int s_active = 0;
LoadedBlock s_entries[kMaxEntries];
uint32_t s_count = 0;

// Singly linked queue of owned snapshots, guarded by s_preserve_mutex once the writer runs; head
// and tail are both null when it is empty.
OverlayCaptureSnapshot* s_preserve_head = nullptr;
OverlayCaptureSnapshot* s_preserve_tail = nullptr;
SDL_Mutex* s_preserve_mutex = nullptr;
SDL_Condition* s_preserve_cond = nullptr;
SDL_Thread* s_preserve_thread = nullptr;
int s_preserve_stop = 0;
// s_preserve_held counts the queued snapshots plus the one the writer has taken out, so it
// measures memory in use and not just queue length.
uint32_t s_preserve_enqueued = 0, s_preserve_held = 0, s_preserve_held_peak = 0, s_preserve_sync_commits = 0,
         s_preserve_sync_failed = 0, s_preserve_write_failures = 0, s_preserve_lost = 0, s_preserve_abandoned = 0;

int s_autocap_enabled = 0;
SDL_AtomicInt s_autocap_write_state;
SDL_Thread* s_autocap_write_thread = nullptr;
// Owned by the emulator thread except while the write state is running. It stays set after a
// failed write so that the same snapshot can be tried again.
OverlayCaptureSnapshot* s_autocap_write_job = nullptr;
int s_autocap_gate_hit = kGateNone;
uint64_t s_autocap_last_check = 0, s_autocap_last_check_ms = 0, s_autocap_last_sample_ms = 0;
uint64_t s_autocap_last_disp = 0, s_autocap_last_delta = 0, s_autocap_last_insns = 0, s_autocap_last_insns_delta = 0;
uint64_t s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
uint32_t s_autocap_backoff = 1, s_autocap_futile = 0, s_autocap_triggers = 0;
// Signature of a committed capture still waiting for a compile request; 0 means none is waiting,
// which works because 0 is also the failure result of a write.
uint64_t s_autocap_provider_sig_pending = 0, s_autocap_provider_retry_frame = 0;
uint32_t s_autocap_provider_attempts = 0;
uint64_t s_autocap_sig_at_req = 0;
int s_autocap_reg_at_req = -1;

struct Lock {
  SDL_Mutex* m;
  explicit Lock(SDL_Mutex* mutex) : m(mutex) { SDL_LockMutex(m); }
  ~Lock() { SDL_UnlockMutex(m); }
};

// The mask strips the segment bits: a floor of 0x80098000 becomes 0x98000, which is page 152.
uint32_t floor_page() { return (g_overlay_region_floor & 0x1FFFFFFFu) / kPage; }
uint32_t bitmap_words() { return std::min<uint32_t>(g_psx_ram_size >> 7, kCaptureBitmapWords); }

// Borrows the live RAM and bitmaps without copying them, so the result may only be used while the
// guest stands still, as in write_live.
OverlayCaptureParts live_parts(const uint32_t* pages, uint32_t words) {
  OverlayCaptureParts p;
  p.ram = memory_get_ram_ptr();
  p.ram_size = std::min<uint32_t>(g_psx_ram_size, kCaptureBitmapWords * 128);
  p.dispatch = g_dirty_ram_dispatch_pc_bitmap;
  for (int s = 0; s < 3; ++s) p.seg[s] = g_dirty_ram_dispatch_seg_bitmap[s];
  p.exec = g_dirty_ram_exec_pc_bitmap;
  p.pages = pages;
  p.word_count = words;
  p.floor_page = floor_page();
  return p;
}

}  // namespace

// Makes a deep copy, so a writer thread can work on it while the guest goes on changing RAM and
// marks. The caller owns the result; null means that memory ran out, with nothing left allocated.
OverlayCaptureSnapshot* overlay_capture_snapshot_take(uint32_t lo, uint32_t hi, int widen) {
  auto* s = new (std::nothrow) OverlayCaptureSnapshot;
  if (!s) return nullptr;
  try {
    const uint32_t words = bitmap_words();
    s->ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + std::min<uint32_t>(g_psx_ram_size, words * 128));
    s->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + words);
    for (int k = 0; k < 3; ++k)
      s->seg[k].assign(g_dirty_ram_dispatch_seg_bitmap[k], g_dirty_ram_dispatch_seg_bitmap[k] + words);
    s->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + words);
    s->word_count = dirty_ram_get_bitmap_word_count();
    s->pages.assign(s->word_count, 0);
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  // Chooses the pages from the live execution marks, so this has to come before the callers clear
  // them.
  capture_executed_pages(s->pages.data(), s->word_count, g_dirty_ram_exec_pc_bitmap, lo, hi, widen);
  s->floor_page = floor_page();
  // Numbered at capture time; a write that is repeated later still carries the same number.
  s->seq = overlay_capture_next_seq();
  return s;
}

namespace {

// Writes executed pages of [lo, hi) straight from the live state on this thread; the signature or 0.
uint64_t write_live(uint32_t lo, uint32_t hi, int widen, const char* reason) {
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  uint32_t* pages = new (std::nothrow) uint32_t[words];
  if (!pages) return 0;
  capture_executed_pages(pages, words, g_dirty_ram_exec_pc_bitmap, lo, hi, widen);
  const uint64_t sig = write_and_commit_snapshot(live_parts(pages, words), reason, overlay_capture_next_seq());
  delete[] pages;
  return sig;
}

// Both ends are inclusive. Callers must have saved the evidence first, since the marks are all
// that ties the old contents to executed code.
void forget_pages(uint32_t first, uint32_t last) {
  for (uint32_t pg = first; pg <= last; ++pg) {
    const uint32_t w = pg * 32;
    // Stops at the first page whose 32 words would run past the end of the bitmaps.
    if (w + 32 > kCaptureBitmapWords) break;
    std::memset(&g_dirty_ram_exec_pc_bitmap[w], 0, 32 * 4);
    // Goes with the clearing of the execution marks, here once per page and in forget_all once for
    // the whole bitmap; keep the two together.
    ++g_psx_fetch_marks_gen;
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[w], 0, 32 * 4);
    for (auto& seg : g_dirty_ram_dispatch_seg_bitmap) std::memset(&seg[w], 0, 32 * 4);
    // This bitmap has one bit per page: page 37 is bit 5 of word 1.
    g_dirty_ram_exec_page_bitmap[pg >> 5] &= ~(1u << (pg & 31));
  }
}

void forget_all() {
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  ++g_psx_fetch_marks_gen;
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// Counts a loss and prints only the first one. The caller still clears the marks afterwards, so
// the old evidence is not credited to the new contents.
void note_loss() {
  if (s_preserve_lost++ == 0)
    std::fprintf(stderr,
                 "tessivane: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further "
                 "losses are counted, not printed)\n");
}

// Creates whatever is still missing, so it can be called repeatedly and a failed creation is tried
// again next time. Nothing guards the creation itself, so it must not run on two threads at once.
bool preserve_sync_init() {
  if (!s_preserve_mutex) s_preserve_mutex = SDL_CreateMutex();
  if (!s_preserve_cond) s_preserve_cond = SDL_CreateCondition();
  return s_preserve_mutex && s_preserve_cond;
}

// Takes ownership only when it returns true; from then on the writer may delete the snapshot at
// any moment. On false the caller still has to free it.
bool preserve_snapshot_enqueue_owned(OverlayCaptureSnapshot* s) {
  if (!preserve_sync_init()) return false;
  Lock lock(s_preserve_mutex);
  s->next = nullptr;
  if (s_preserve_tail)
    s_preserve_tail->next = s;
  else
    s_preserve_head = s;
  s_preserve_tail = s;
  ++s_preserve_enqueued;
  if (++s_preserve_held > s_preserve_held_peak) s_preserve_held_peak = s_preserve_held;
  SDL_SignalCondition(s_preserve_cond);
  return true;
}

// Takes snapshots from the head and writes them without holding the lock, so the emulator thread
// can queue more during slow disk work. A failed snapshot goes back to the tail, which lets the
// others have their turn.
int preserve_writer_main(void*) {
  SDL_SetCurrentThreadPriority(SDL_THREAD_PRIORITY_LOW);
  uint32_t consecutive = 0;
  for (;;) {
    OverlayCaptureSnapshot* s;
    {
      Lock lock(s_preserve_mutex);
      while (!s_preserve_head && !s_preserve_stop) SDL_WaitCondition(s_preserve_cond, s_preserve_mutex);
      // The stop flag alone does not end the thread: it leaves only when the queue is empty, so
      // what was queued before the stop is still tried.
      if (!s_preserve_head) return 0;
      s = s_preserve_head;
      s_preserve_head = s->next;
      if (!s_preserve_head) s_preserve_tail = nullptr;
      s->next = nullptr;
    }
    if (write_and_commit_snapshot(s->parts(), "preserve-outgoing", s->seq) != 0) {
      delete s;
      Lock lock(s_preserve_mutex);
      // Lowered only after the snapshot is freed, so the cap never counts memory as free too
      // early.
      --s_preserve_held;
      consecutive = 0;
      continue;
    }
    ++s->attempts;
    ++consecutive;
    bool requeue;
    {
      Lock lock(s_preserve_mutex);
      ++s_preserve_write_failures;
      // While running, a failure is always retried. After a stop, a snapshot is given up at its
      // fifth failure, or at once when five writes in a row have failed, so that an unwritable
      // store cannot hold up the exit for every queued snapshot.
      requeue = !s_preserve_stop || (s->attempts <= 4 && consecutive <= 4);
      if (requeue) {
        if (s_preserve_tail)
          s_preserve_tail->next = s;
        else
          s_preserve_head = s;
        // s_preserve_held stays as it is here, because the snapshot still occupies memory.
        s_preserve_tail = s;
      } else {
        if (s_preserve_abandoned++ == 0)
          std::fprintf(stderr,
                       "tessivane: ERROR: outgoing overlay snapshot could not be retained after shutdown retries "
                       "(further ones are counted, not printed)\n");
        --s_preserve_held;
      }
    }
    // Sleeps outside the lock: 100, 200 and 300 ms after the first three failures, then one second
    // each time.
    if (requeue)
      SDL_Delay(s->attempts <= 3 ? s->attempts * 100 : 1000);
    else
      delete s;
  }
}

int autocap_writer_main(void*) {
  SDL_SetCurrentThreadPriority(SDL_THREAD_PRIORITY_LOW);
  OverlayCaptureSnapshot* job = s_autocap_write_job;
  // The result has to be stored before the state turns to finished, since the tick reads it once
  // it has seen that state and joined.
  job->result = write_and_commit_snapshot(job->parts(), "autocap", job->seq);
  SDL_SetAtomicInt(&s_autocap_write_state, kWriteFinished);
  return 0;
}

bool autocap_writer_start() {
  // Set before the thread exists; setting it afterwards could overwrite the finished state of a
  // writer that was done quickly, and the tick would never join it.
  SDL_SetAtomicInt(&s_autocap_write_state, kWriteRunning);
  s_autocap_write_thread = SDL_CreateThread(autocap_writer_main, "overlay-capture-write", nullptr);
  if (s_autocap_write_thread) return true;
  SDL_SetAtomicInt(&s_autocap_write_state, kWriteIdle);
  return false;
}

// Blocks until the writer is done. Only after this may the emulator thread touch or free the job.
void autocap_writer_join() {
  if (s_autocap_write_thread) SDL_WaitThread(s_autocap_write_thread, nullptr);
  s_autocap_write_thread = nullptr;
  SDL_SetAtomicInt(&s_autocap_write_state, kWriteIdle);
}

// Frames to wait: 6 after the first failure, 12 after the second, and 60 from the tenth on.
uint64_t retry_delay(uint32_t attempts) { return std::min<uint64_t>(6ull * attempts, 60); }

// Asks the code provider to compile the committed capture. A busy provider costs no attempt: the
// signature stays pending and the next tick asks again.
void autocap_provider_request_try(uint64_t now) {
  if (s_autocap_provider_sig_pending == 0 || now < s_autocap_provider_retry_frame) return;
  PsxCodeProvider* p = code_provider_active();
  if (p && p->busy && p->busy()) return;
  const int registered = overlay_loader_registered_count();
  if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && registered == s_autocap_reg_at_req) {
    // The same code again and no new native candidates since: compiling it again would change nothing.
    ++s_autocap_futile;
    // Doubles from 1 up to 64 and stays there. The first futile capture thus waits 2 * 300 = 600
    // frames or 10 seconds, the longest wait being 19200 frames or 320 seconds; an accepted
    // request puts it back to 1.
    if (s_autocap_backoff <= 63) s_autocap_backoff *= 2;
    s_autocap_next_ok = now + uint64_t(s_autocap_backoff) * kThrottleFrames;
    s_autocap_next_ok_ms = SDL_GetTicks() + uint64_t(s_autocap_backoff) * kThrottleMs;
    s_autocap_provider_sig_pending = 0;
    return;
  }
  if (p && p->request && p->request()) {
    ++s_autocap_triggers;
    s_autocap_backoff = 1;
    // Remembers what was asked for and how many candidates existed, for the futility test of the
    // next capture. Before the first request the stored signature is 0, which no pending one
    // equals.
    s_autocap_sig_at_req = s_autocap_provider_sig_pending;
    s_autocap_reg_at_req = registered;
    s_autocap_provider_sig_pending = 0;
    return;
  }
  ++s_autocap_provider_attempts;
  s_autocap_provider_retry_frame = now + retry_delay(s_autocap_provider_attempts);
}

// Ends the span in the destructor, so the early returns of the DMA hooks are measured too.
struct SpanScope {
  int kind;
  uint64_t start = host_span_begin();
  explicit SpanScope(int k) : kind(k) {}
  ~SpanScope() { host_span_end(kind, start, 0); }
};

}  // namespace

// Starts the writer on first need and returns 1 if it is running. The stop flag is cleared only
// when there is no thread, so a new writer can follow one that was shut down.
int preserve_writer_start() {
  if (!preserve_sync_init()) return 0;
  Lock lock(s_preserve_mutex);
  if (!s_preserve_thread) {
    s_preserve_stop = 0;
    s_preserve_thread = SDL_CreateThread(preserve_writer_main, "overlay-preserve-write", nullptr);
  }
  return s_preserve_thread ? 1 : 0;
}

void overlay_capture_set_enabled(int on) { s_enabled = on ? 1 : 0; }

// Keeps the latest contents per load address and tells the overlay loader about new or changed
// code. The same bytes arriving again at the same address return early, without another cache
// check.
void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* src) {
  SpanScope span(7);
  if (!s_enabled || bytes == 0 || !src) return;
  if (!s_active) {
    if (!fntrace_is_game_started()) return;
    // Stays set from the first transfer after the game has started; preservation, manual writes
    // and autocapture all wait for it.
    s_active = 1;
  }
  for (uint32_t i = 0; i < s_count; ++i) {
    LoadedBlock& e = s_entries[i];
    if (e.addr != addr) continue;
    if (e.bytes == bytes && std::memcmp(e.data, src, bytes) == 0) return;
    // The new copy is allocated before the old one is freed, so the entry keeps valid data if
    // memory runs out.
    if (uint8_t* copy = new (std::nothrow) uint8_t[bytes]) {
      std::memcpy(copy, src, bytes);
      delete[] e.data;
      e.data = copy;
      e.bytes = bytes;
    }
    overlay_loader_check_cache(static_cast<int>(addr), static_cast<int>(bytes));
    return;
  }
  // With the table full, blocks at new addresses are ignored, while known addresses can still be
  // updated.
  if (s_count >= kMaxEntries) return;
  uint8_t* copy = new (std::nothrow) uint8_t[bytes];
  if (!copy) return;
  std::memcpy(copy, src, bytes);
  s_entries[s_count++] = LoadedBlock{addr, bytes, copy};
  overlay_loader_check_cache(static_cast<int>(addr), static_cast<int>(bytes));
}

// Has to run before the transfer changes RAM, because it saves the executed code about to be
// overwritten. It widens the range to whole pages, saves them through the queue or directly, and
// then clears their marks.
void overlay_capture_before_dma(uint32_t addr, uint32_t bytes) {
  SpanScope span(8);
  if (!s_enabled || !s_active || bytes == 0) return;
  const uint32_t ram = std::min<uint32_t>(g_psx_ram_size, kCaptureBitmapWords * 128);
  const uint32_t a = addr & g_psx_ram_mask & 0x7FFFFFu;
  if (a >= ram) return;
  // Added in 64 bits so that a large length cannot wrap, then cut to the end of RAM.
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(a) + bytes, ram));
  // For a = 0x10800 and 0x1000 bytes, end is 0x11800, so pages 0x10 and 0x11 are affected and
  // bitmap words 512 to 575 are checked.
  const uint32_t first = a / kPage, last = (end - 1) / kPage;
  bool executed = false;
  for (uint32_t w = first * 32; w < (last + 1) * 32 && !executed; ++w) executed = g_dirty_ram_exec_pc_bitmap[w] != 0;
  // Data that never ran leaves here, which spares ordinary transfers the costly RAM copy.
  if (!executed) return;

  uint32_t held = 0;
  if (preserve_sync_init()) {
    Lock lock(s_preserve_mutex);
    // Read under the lock because the writer thread lowers it.
    held = s_preserve_held;
  }
  const uint32_t lo = first * kPage, hi = (last + 1) * kPage;
  if (held > kPreserveQueueCap - 1) {
    // At the cap the emulator thread pays for the write itself, so memory stays bounded.
    if (write_live(lo, hi, 1, "preserve-sync-fallback") != 0) {
      ++s_preserve_sync_commits;
    } else {
      ++s_preserve_sync_failed;
      note_loss();
    }
  } else {
    // The writer is started first, so RAM is not copied when no thread could take the snapshot.
    OverlayCaptureSnapshot* s = preserve_writer_start() ? overlay_capture_snapshot_take(lo, hi, 1) : nullptr;
    if (!s || !preserve_snapshot_enqueue_owned(s)) {
      delete s;
      // A direct write for want of a thread or memory; it is left out of the cap counters, which
      // cover only the branch above.
      if (write_live(lo, hi, 1, "preserve-sync-fallback") == 0) note_loss();
    }
  }
  // Done even when saving failed: old marks would otherwise describe the bytes the transfer brings
  // in.
  forget_pages(first, last);
}

// Writes synchronously and leaves the marks in place, so a manual write does not disturb later
// captures.
void overlay_capture_write_json() {
  if (!s_active) return;
  write_live(0, g_psx_ram_size, 0, "shutdown-or-manual");
}

uint32_t overlay_capture_count() { return s_count; }

// Rebuilds the region from recorded blocks, not from RAM. Gaps count as zero bytes, blocks
// starting below the offset are skipped, and later table entries win where blocks overlap. Returns
// 0 if the buffer cannot be allocated.
uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t bytes) {
  uint8_t* buf = new (std::nothrow) uint8_t[bytes ? bytes : 1]();
  if (!buf) return 0;
  for (uint32_t i = 0; i < s_count; ++i) {
    const LoadedBlock& e = s_entries[i];
    if (e.addr < offset || e.addr - offset >= bytes) continue;
    const uint32_t at = e.addr - offset;
    // Cuts a block at the region's end: with offset 0x1000 and 0x100 bytes, a block of 0x80 bytes
    // at 0x10C0 gives only its first 0x40.
    std::memcpy(buf + at, e.data, std::min(e.bytes, bytes - at));
  }
  const uint32_t crc = crc32_compute(buf, bytes);
  delete[] buf;
  return crc;
}

void overlay_autocapture_set_enabled(int on) { s_autocap_enabled = on ? 1 : 0; }

// Advances one capture by at most one stage per call: join the write, retry it, ask the provider,
// and only then consider a new sample. Unfinished work comes before the enabled test, so switching
// autocapture off does not strand a capture already taken.
void overlay_autocapture_tick() {
  const uint64_t now = s_frame_count;
  if (SDL_GetAtomicInt(&s_autocap_write_state) == kWriteFinished) {
    s_autocap_gate_hit = kGateWriteJoin;
    autocap_writer_join();
    OverlayCaptureSnapshot* job = s_autocap_write_job;
    if (!job) return;
    if (job->result != 0) {
      s_autocap_write_job = nullptr;
      s_autocap_provider_sig_pending = job->result;
      // Makes the request due at once, so the call below is not held back by an earlier retry
      // time.
      s_autocap_provider_retry_frame = now;
      s_autocap_provider_attempts = 0;
      autocap_provider_request_try(now);
      delete job;
    } else {
      // The job is kept, and a later tick writes the same snapshot again instead of taking a new
      // one.
      ++job->attempts;
      job->retry_frame = now + retry_delay(job->attempts);
    }
    return;
  }
  if (OverlayCaptureSnapshot* job = s_autocap_write_job) {
    // Reported both while the writer is still running and while a failed job waits for its retry
    // frame.
    s_autocap_gate_hit = kGateWriteRetry;
    if (SDL_GetAtomicInt(&s_autocap_write_state) != kWriteIdle || now < job->retry_frame) return;
    if (!autocap_writer_start()) {
      ++job->attempts;
      job->retry_frame = now + retry_delay(job->attempts);
    }
    return;
  }
  if (s_autocap_provider_sig_pending) {
    s_autocap_gate_hit = kGateProviderPending;
    autocap_provider_request_try(now);
    return;
  }
  if (!s_autocap_enabled || !s_active) {
    s_autocap_gate_hit = kGateDisabled;
    return;
  }
  if (SDL_GetAtomicInt(&s_autocap_write_state) != kWriteIdle) {
    s_autocap_gate_hit = kGateWriteBusy;
    return;
  }
  const uint64_t ms = SDL_GetTicks();
  if (now - s_autocap_last_check < kSampleFrames && ms - s_autocap_last_check_ms < kSampleMs) {
    s_autocap_gate_hit = kGateInterval;
    return;
  }
  s_autocap_last_check = now;
  s_autocap_last_check_ms = ms;
  s_autocap_last_sample_ms = ms;
  s_autocap_gate_hit = kGateNone;
  // The baselines move on with each sample, even if a later test turns the capture down, so
  // activity has to be high within one interval and does not add up over several.
  s_autocap_last_delta = g_dirty_window_dispatches - s_autocap_last_disp;
  s_autocap_last_disp = g_dirty_window_dispatches;
  s_autocap_last_insns_delta = g_dirty_ram_insns_run - s_autocap_last_insns;
  s_autocap_last_insns = g_dirty_ram_insns_run;

  // Goes on with at least 128 dispatches or at least 100000 interpreted instructions since the
  // last sample.
  if (s_autocap_last_delta <= 127 && s_autocap_last_insns_delta <= 99999) return;
  if (cdrom_load_in_progress()) return;
  PsxCodeProvider* p = code_provider_active();
  if (p && p->busy && p->busy()) return;
  if (now < s_autocap_next_ok && ms < s_autocap_next_ok_ms) return;

  // Set before the snapshot is taken, so a failed allocation or thread start also waits out the
  // throttle instead of copying RAM again at the next sample.
  s_autocap_next_ok = now + kThrottleFrames;
  s_autocap_next_ok_ms = ms + kThrottleMs;
  OverlayCaptureSnapshot* job = overlay_capture_snapshot_take(0, g_psx_ram_size, 1);
  if (!job) return;
  s_autocap_write_job = job;
  if (autocap_writer_start()) {
    // Safe for the running writer, which has its own copies. If the thread did not start, the
    // marks stay for the next capture.
    forget_all();  // the next capture starts fresh
  } else {
    s_autocap_write_job = nullptr;
    delete job;
  }
}

// Waits for a write in flight. A job that is only waiting for its retry finds the state idle and
// is left for overlay_capture_wait_pending.
void overlay_autocapture_shutdown() {
  if (SDL_GetAtomicInt(&s_autocap_write_state) == kWriteIdle) return;
  autocap_writer_join();
  // A job whose commit failed stays, so that the shutdown hands it to the preserve writer.
  if (s_autocap_write_job && s_autocap_write_job->result != 0) {
    delete s_autocap_write_job;
    s_autocap_write_job = nullptr;
  }
}

// Final step of the shutdown: hands an uncommitted periodic job to the preserve writer, then stops
// that writer and waits until its queue is written or given up.
void overlay_capture_wait_pending() {
  if (OverlayCaptureSnapshot* job = s_autocap_write_job) {
    if (SDL_GetAtomicInt(&s_autocap_write_state) != kWriteIdle) autocap_writer_join();
    s_autocap_write_job = nullptr;
    if (job->result != 0) {
      delete job;
    } else if (!preserve_writer_start() || !preserve_snapshot_enqueue_owned(job)) {
      std::fprintf(stderr, "tessivane: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
      delete job;
    }
  }
  if (s_preserve_mutex) {
    {
      Lock lock(s_preserve_mutex);
      s_preserve_stop = 1;
      SDL_SignalCondition(s_preserve_cond);
    }
    // Waits with the lock released, because the writer needs the mutex to empty its queue.
    if (s_preserve_thread) SDL_WaitThread(s_preserve_thread, nullptr);
    s_preserve_thread = nullptr;
  }
  if (s_preserve_enqueued || s_preserve_sync_commits || s_preserve_lost)
    std::printf("tessivane: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on "
                "the emulation thread at the cap, %u dropped and %u given up at quit because the store could not be "
                "written\n",
                s_preserve_enqueued, s_preserve_held_peak, kPreserveQueueCap, s_preserve_sync_commits, s_preserve_lost,
                s_preserve_abandoned);
  std::fflush(stdout);
}

void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta) {
  if (enabled) *enabled = s_autocap_enabled;
  if (triggers) *triggers = s_autocap_triggers;
  if (last_delta) *last_delta = s_autocap_last_delta;
}

uint64_t overlay_autocapture_last_insns_delta() { return s_autocap_last_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile) {
  if (backoff) *backoff = s_autocap_backoff;
  if (futile) *futile = s_autocap_futile;
}

const char* overlay_autocapture_gate_name() {
  static const char* const kNames[] = {"none", "write-join", "write-retry", "provider-pending",
                                       "disabled", "write-busy", "interval"};
  return s_autocap_gate_hit >= 0 && s_autocap_gate_hit < 7 ? kNames[s_autocap_gate_hit] : "none";
}

// Returns 0 both before the first sample and when no time has passed since.
uint64_t overlay_autocapture_ms_since_sample() {
  if (s_autocap_last_sample_ms == 0) return 0;
  const uint64_t now = SDL_GetTicks();
  return now > s_autocap_last_sample_ms ? now - s_autocap_last_sample_ms : 0;
}

void overlay_autocapture_get_gates(int* active, int* write_state, int* has_job, uint32_t* job_attempts,
                                   int* provider_pending, uint32_t* provider_attempts) {
  if (active) *active = s_active;
  if (write_state) *write_state = SDL_GetAtomicInt(&s_autocap_write_state);
  if (has_job) *has_job = s_autocap_write_job ? 1 : 0;
  if (job_attempts) *job_attempts = s_autocap_write_job ? s_autocap_write_job->attempts : 0;
  if (provider_pending) *provider_pending = s_autocap_provider_sig_pending ? 1 : 0;
  if (provider_attempts) *provider_attempts = s_autocap_provider_attempts;
}

// Returns the length written, or -1. A report that does not fit becomes an empty string, so the
// caller never gets half a JSON object; the lock keeps the writer's counters consistent with each
// other.
int overlay_capture_queue_report_json(char* buf, int size, int) {
  if (!buf || size <= 0) return -1;
  Lock lock(s_preserve_mutex);  // SDL ignores a null mutex
  const int n = std::snprintf(buf, static_cast<size_t>(size),
                              "{\"cap\": %u, \"queued\": %u, \"held_now\": %u, \"most_at_once\": %u, "
                              "\"committed_at_cap\": %u, \"commit_at_cap_failed\": %u, \"writer_failed_attempts\": %u, "
                              "\"dropped\": %u, \"given_up_at_quit\": %u}",
                              kPreserveQueueCap, s_preserve_enqueued, s_preserve_held, s_preserve_held_peak,
                              s_preserve_sync_commits, s_preserve_sync_failed, s_preserve_write_failures,
                              s_preserve_lost, s_preserve_abandoned);
  if (n < 0 || n >= size) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}
