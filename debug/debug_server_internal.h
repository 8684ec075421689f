// State the debug server's own files share: the hand-off between the I/O thread and the emulator
// thread, the reply buffer, and the watches the hooks fill. Not for use outside debug/.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "debug/debug_server.h"
#include "debug/report_text.h"

constexpr int kDebugDefaultPort = 4370;
constexpr size_t kDebugRequestMax = 8191;  // characters of one request line, line feed not counted
constexpr size_t kDebugReplyInitial = 65536;
constexpr size_t kDebugReplyCap = 64u << 20;
// Where long listings stop, so that their closing text still fits under the cap and the reply is sent.
constexpr size_t kDebugReplyListLimit = kDebugReplyCap - 65536;

// Hand-off. `state` moves 0 idle -> 1 posted (I/O thread) -> 2 running (emulator thread) -> 3 done
// (emulator thread) -> 0 (I/O thread, once it took the reply). A request the I/O thread gave up on is
// marked abandoned; the emulator thread still runs it later but discards its reply and returns to 0.
// Each posted request gets the next `ticket`; `delivered` is the ticket whose reply was last sent
// (or could not be), for a command that must know its reply reached the client.
struct DebugHandoff {
  std::mutex mutex;
  std::condition_variable request_cv;
  std::condition_variable response_cv;
  int state = 0;
  bool abandoned = false;
  uint64_t ticket = 0, delivered = 0;
  std::atomic<int> wake_fd{-1};
  char request[kDebugRequestMax + 1] = {};
};
// Never destroyed, so that a program may exit with the server running.
DebugHandoff& debug_handoff();
// Mirrors state == 1, set and cleared under the hand-off lock: the idle poll reads only this.
extern std::atomic<int> g_debug_posted;
// After the emulator thread moved the hand-off: wakes the I/O thread and the waiters for replies.
void debug_handoff_wake();
// Posts one event line (without its line feed) to the event stream's client; nothing while none is
// open. Emulator thread.
void debug_server_send_event(const char* line);

// The reply of the running command (emulator thread while state is 2; I/O thread while it is 3).
struct DebugReply {
  char* buf = nullptr;
  size_t len = 0;
  size_t cap = 0;
};
extern DebugReply g_debug_reply;
// Set while a command runs; a fatal halt on another thread reads it.
extern std::atomic<int> g_debug_in_command;

// Room for n characters (and a line feed) at the end of the running command's reply, or null; what is
// written there becomes the reply's next line with debug_reply_take_line(n). Nothing else may add to
// the reply in between.
char* debug_reply_room(size_t n);
void debug_reply_take_line(size_t n);

// A reply buffer that appends formatted text and never overruns; a piece that does not fit (or
// fails to format) is dropped whole so the text stays well-formed up to that point.
class ReplyText {
 public:
  explicit ReplyText(size_t capacity) : owned_(new (std::nothrow) char[capacity]), capacity_(capacity) {
    data_ = owned_.get();
    if (data_) data_[0] = '\0';
  }
  // Written in place at the end of the running command's reply, for long listings: no second buffer
  // to fault in and copy. Nothing else may add to the reply until send().
  struct InReply {};
  ReplyText(size_t capacity, InReply) : data_(debug_reply_room(capacity)), capacity_(capacity), in_reply_(true) {
    if (data_) data_[0] = '\0';
  }
  bool ok() const { return data_ != nullptr; }
  size_t size() const { return size_; }
  const char* c_str() const { return data_; }
  // The text as the command's next reply line.
  void send() {
    if (!data_) return;
    if (in_reply_) debug_reply_take_line(size_);
    else debug_server_send_line(data_);
  }
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(data_ + size_, capacity_ - size_, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= capacity_ - size_) {
      data_[size_] = '\0';
      return;
    }
    size_ += static_cast<size_t>(n);
  }
  size_t remaining() const { return capacity_ - size_; }
  // Two lower-case hexadecimal digits per byte, stopping while fewer than 3 bytes of room remain.
  void add_hex(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count && capacity_ - size_ >= 3; ++i) {
      data_[size_++] = kDigits[bytes[i] >> 4];
      data_[size_++] = kDigits[bytes[i] & 15];
    }
    data_[size_] = '\0';
  }
  // Hand-formatted pieces for long listings: a text over the room left, kept by commit() whole or,
  // when it did not fit, not at all.
  ReportText tail() { return ReportText(data_ + size_, capacity_ - size_); }
  void commit(const ReportText& piece) {
    if (!piece.overflow) size_ += piece.len;
    data_[size_] = '\0';
  }
  // The shared word-array form: ["0x%08X",...].
  void add_words(const uint32_t* words, size_t count) { append_word_array(data_, capacity_, &size_, words, count); }

 private:
  std::unique_ptr<char[]> owned_;
  char* data_ = nullptr;
  size_t capacity_;
  size_t size_ = 0;
  bool in_reply_ = false;
};

// Runs one request line as the emulator thread does at a service point, leaving its reply in
// g_debug_reply.
void debug_server_dispatch(const char* request);
// Hands the reply built so far to the I/O thread and waits (at most `limit_ms`) until it was sent;
// the running command is over for the server afterwards. False when nothing could be handed over.
bool debug_server_hand_over_reply(int limit_ms);
bool debug_reply_reserve_initial();
void debug_reply_free();
const char* debug_server_command_name(size_t index);  // table order; null past the end

// Transport (debug_server_io.cpp).
void debug_io_set_port(int port);
bool debug_io_listen();  // socket, bind, listen, with the start-up messages; errno kept for status
bool debug_io_start_thread();
void debug_io_stop();
bool debug_io_listening();
int debug_io_port();
// The hand-off wait limit; 30 s unless a test shortens it.
void debug_io_set_handoff_limit_ms(int ms);
// How long a client may take to send its request line; 5 s unless a test changes it.
void debug_io_set_read_limit_ms(int ms);
// Tests: decide peers from the kernel's TCP table alone, as where socket diagnostics are missing.
void debug_io_set_peer_table_only(bool on);

// Frame record buffer filled by the RAM read watch.
struct DebugFrameRecord {
  uint8_t kind;
  uint32_t addr;
  uint32_t value;
  uint32_t pc;
  uint32_t ra;
  uint64_t cyc;
};
constexpr uint32_t kDebugFrameRecordMax = 400000;
struct DebugFrameRecorder {
  DebugFrameRecord* records = nullptr;  // allocated on first arming
  int64_t armed_frame = -1;
  uint32_t count = 0;
  uint32_t overflow = 0;
};
extern DebugFrameRecorder g_debug_frame_rec;
void debug_frame_record_arm(int64_t frame);

struct DebugReadWatch {
  uint32_t lo = 0;
  uint32_t hi = 0;
};
extern DebugReadWatch g_debug_read_watch;

struct DebugDirtyBreak {
  int active = 0;
  uint32_t lo = 0, hi = 0;
  uint32_t hits = 0;
  uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0;
  uint64_t frame = 0;
};
extern DebugDirtyBreak g_debug_dirty_break;

struct DebugCycHit {
  uint32_t index;
  uint32_t addr;
  uint64_t cycles;
};
constexpr uint32_t kDebugCycRing = 1024;
struct DebugCycWatch {
  int armed = 0;
  uint32_t anchor = 0, end = 0, anchor_phys = 0, end_phys = 0;
  uint32_t limit = 16, hits = 0;
  int in_region = 0;
  uint64_t region_start = 0;
  uint32_t last_phys = 0xFFFFFFFFu;
  uint64_t last_cycle = ~0ull;
  DebugCycHit ring[kDebugCycRing];
};
extern DebugCycWatch g_debug_cyc_watch;
void debug_cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t limit);

struct DebugWatchpoint {
  uint32_t addr;
  uint8_t last;
  int active;
};
extern DebugWatchpoint g_debug_watchpoints[8];
extern int g_debug_fmv_quiet;

// PC probes armed at start-up or by command.
constexpr int kDebugPcProbeSlots = 16;
constexpr int kDebugPcProbeSamples = 64;
struct DebugPcProbeSlot {
  uint64_t count;
  uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
  uint32_t t0_zero, t0_nonzero;
};
struct DebugPcProbeSample {
  uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
struct DebugPcProbes {
  uint32_t pcs[kDebugPcProbeSlots] = {};
  int count = 0;
  int armed = 0;
  uint32_t sample_limit = 48;
  // Passes and samples: nothing in this program counts probe passes yet.
  DebugPcProbeSlot slots[kDebugPcProbeSlots] = {};
  DebugPcProbeSample samples[kDebugPcProbeSamples] = {};
  int sample_count = 0;
};
extern DebugPcProbes g_debug_pc_probes;
int pc_probe_parse_list(const char* text);
// Adds the built-in probe list `which` (1 for any value other than 2..5).
void pc_probe_add_preset(int which);

// Start-up options and the state they arm (debug_server_policy.cpp).
struct DebugPadOverride {
  int type = -1;  // pad type: -1 automatic, 0, 1 or 2
  int word = -1;  // port-1 pad word, -1 none
  int frames = 0;  // > 0: VBlanks left; else held until cleared
  int axes_on = 0;
  uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
  int connected[2] = {-1, -1};
  int trigger_on = 0, trigger_lt = 0, trigger_rt = 0;
  int word_p2 = -1;
  int frames_p2 = 0;
  int extra_active[8] = {}, extra_frames[8] = {}, extra_buttons[8] = {};  // ports 3..8 at index port - 1
  int host_layer = 0;
  uint16_t host_buttons = 0xFFFF;
  uint8_t host_axes[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t host_lt = 0, host_rt = 0;
  int turbo = 0;
};
extern DebugPadOverride g_debug_pad_override;

// Input route played one step per VBlank (debug_input.cpp).
struct DebugRouteStep {
  uint32_t frames;
  uint16_t buttons;
};
// A step of a recorded-input file: DualShock files also carry the sticks and the mode button,
// two-pad files the port-2 word.
struct DebugFileStep {
  uint32_t frames;
  uint16_t buttons;
  uint8_t axes[4];
  uint8_t mode;
  uint16_t port2 = 0xFFFF;
};
constexpr uint32_t kDebugRouteCapacity = 131072;
constexpr uint32_t kDebugRouteCommandMax = 4096;
struct DebugInputRoute {
  DebugRouteStep* steps = nullptr;  // kDebugRouteCapacity, allocated on the first append
  uint32_t count = 0, index = 0;
  int remaining = 0;
  int active = 0, wait_load = 0;
  uint32_t port = 1;
  uint64_t start_frame = 0;
  uint64_t consumed = 0;  // frames delivered in file mode
  // File mode: a recorded-input file played from the first frame, reported to the route observer.
  int file_mode = 0;
  int pending = 0;  // a delivered frame whose applied pad state is still to be reported
  std::vector<DebugFileStep> file_steps;
  // DualShock playback: the axes and mode button of the current step.
  int dualshock = 0;
  uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t mode_button = 0;
  // Two-pad playback: port 2's word of the current frame.
  int two_port = 0;
  uint16_t port2_word = 0xFFFF;
};
extern DebugInputRoute g_debug_route;

struct DebugFnTraceCounters {
  uint64_t entry_seq, exit_seq;
  uint32_t stack_top;
  uint64_t unmatched, overflows, tail_calls, direct_seen, direct_no_cpu, direct_filtered;
  int filter_active;
  uint32_t filter_lo, filter_hi;
};
extern DebugFnTraceCounters g_debug_fn_trace;

constexpr int kDebugWriteRangeMax = 64;
constexpr int kDebugBootRangeMax = 8;
struct DebugWriteRanges {
  PsxDebugRange write[kDebugWriteRangeMax];
  int write_count = 0;
  PsxDebugRange boot[1 + kDebugBootRangeMax];
  int boot_count = 0;
  PsxDebugRange trans[1 + kDebugBootRangeMax];
  int trans_count = 0;
  int boot_accepted = 0;
  char boot_error[96] = {};
  PsxDebugRange mmio_read[kDebugWriteRangeMax];
  int mmio_read_count = 0;
};
extern DebugWriteRanges g_debug_ranges;
// Parses "lo-hi,lo-hi" (hex) into the boot and transition ranges; false with boot_error set.
bool debug_parse_boot_ranges(const char* text);

// The large trace rings: zero-filled mappings made at the first start, never freed; a later start
// only resets their counters.
enum DebugRingId {
  kRingFrameHistory,
  kRingWrite,
  kRingBootWrite,
  kRingAllWrites,
  kRingTransWrite,
  kRingFnEntry,
  kRingFnExit,
  kRingCallFocus,
  kRingEvcb,
  kRingMmioWrite,
  kRingGp1,
  kRingMmioRead,
  kRingThread,
  kRingRestore,
  kRingSavedRegs,
  kRingProbe,
  kDebugRingCount
};
struct DebugRing {
  const char* name;
  size_t entries;
  size_t entry_size;
  void* base;
  uint64_t seq;
  uint64_t head;
  uint64_t count;
};
extern DebugRing g_debug_rings[kDebugRingCount];

// Entries of the rings the freeze-dump writers print; entry n is kept at index n mod the ring size
// with its sequence number n + 1 (0 marks a slot never written).
struct DebugWriteTraceEntry {
  uint64_t seq;
  uint32_t addr, old_value, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, frame, width;
};
struct DebugAllWritesEntry {
  uint64_t seq;
  uint32_t addr, new_value, pc, ra, frame, width;
};
struct DebugTransWriteEntry {
  uint64_t seq;
  uint32_t addr, old_value, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
  uint8_t width;
};
struct DebugCallFocusEntry {
  uint64_t seq;
  uint32_t func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, stk10, stk14, stk18, stk20,
      stk40, obj, obj10, obj14, obj18, obj30, obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38, obj3c, obj40, obj44,
      obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};
struct DebugMmioEntry {
  uint64_t seq;
  uint32_t addr, value, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
  uint8_t width;
};
// GP1 port writes (ring kRingGp1); nothing in this program appends to it yet.
struct DebugGp1Entry {
  uint64_t seq;
  uint32_t val, func, pc, cpu_pc, ra, sp, a0, a1, sr, epc, frame;
};
extern uint32_t g_capture_freeze_frame;
// The lowest and highest frame among the display ring's held images (0 and 0 when none); the count.
int debug_display_ring_span(uint32_t* oldest, uint32_t* newest);
// A server start: the display ring released and empty, the frame fingerprints from their seed.
void debug_frame_rings_reset();
struct DebugFnEntry {
  uint64_t seq;
  uint32_t func, ra, a0, a1, a2, a3, t1, frame;
  uint32_t s0, s1, s2, s3, depth;
  uint64_t exit_seq;  // the matching exit's sequence
};
struct DebugFnExit {
  uint64_t seq, entry_seq;
  uint32_t func, v0, v1, depth, frame;
};
struct DebugThreadEntry {
  uint64_t seq;
  uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp,
      a0, a1, a2, a3, s0, s1, s2, s3, sr, epc, saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2,
      saved_s3, saved_sp, saved_ra, saved_pc, saved_sr, task_ptr, task_state, task_mode, task_submode, istat, imask,
      frame;
  uint8_t in_exc;
};
struct DebugRestoreEntry {
  uint64_t seq;
  uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, sr, epc, istat, imask, frame;
  uint8_t in_exc;
};
// Event-control-block snapshots: the entries of ring kRingEvcb, whose sequence counts them.
struct DebugEvcbSnapshot {
  uint64_t seq, fn_entry_seq;
  uint32_t tag;  // 0 entry, 1 exit
  uint32_t base, total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755a, flag_75c0, frame;
  uint32_t entries[32][5];  // class, status, specifier, mode, handler (the BIOS event block)
};
struct DebugEvcbCounters {
  uint64_t entries = 0, exits = 0, unwound = 0;
  int pending = 0;
};
extern DebugEvcbCounters g_debug_evcb;
// The kernel's event blocks as guest memory holds them now, into `s` (sequences all ones, tag entry).
void debug_evcb_take_snapshot(const CPUState* cpu, DebugEvcbSnapshot* s);
// Ring `id` back to empty: counters 0 and its pages handed back, so every slot reads as zeros
// again without writing them. A ring never mapped stays unmapped.
void debug_ring_discard(DebugRingId id);
struct DebugSavedRegsEntry {
  uint64_t seq;
  uint32_t tcb, func, ra, sp, s[8], prev_s[4], a[4], stk10, stk14, stk18, stk1c, stk20, stk28, stk40, task_ptr,
      task_state, task_mode, task_submode, frame;
  uint8_t reason;
};
struct DebugProbeEntry {
  uint64_t seq;
  uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
  uint8_t in_exc;
};
const char* debug_thread_kind_name(uint32_t kind);
const char* debug_restore_kind_name(uint32_t kind);
// Appends one thread ring entry with all its fields, after a comma unless `first`; the new end, or
// `position` unchanged (and the text there cut) when it does not fit in `size`.
size_t append_thread_entry(char* buffer, size_t position, size_t size, const DebugThreadEntry& entry, bool first);
// Entry `index` (taken modulo the ring size) of ring `id` as `T`, or null when the ring is missing.
template <typename T>
T* debug_ring_entry(DebugRingId id, uint64_t index) {
  const DebugRing& r = g_debug_rings[id];
  if (!r.base) return nullptr;
  return reinterpret_cast<T*>(static_cast<char*>(r.base) + (index % r.entries) * r.entry_size);
}

// The traces a client asked for (debug_trace_recorder.cpp). Each records from the first command of
// its family a client sends (or the start-up variable that arms it) until the server stops.
enum : uint32_t {
  kDebugAskWrites = 1u << 0,     // RAM writes: main, boot, all-writes and transition traces
  kDebugAskIoWrites = 1u << 1,   // the MMIO write trace
  kDebugAskGp1 = 1u << 2,        // GP1 port writes
  kDebugAskIoReads = 1u << 3,    // the MMIO read trace within its ranges
  kDebugAskThreads = 1u << 4,    // thread, restore and saved-register traces
  kDebugAskCallFocus = 1u << 5,  // the call-focus trace (calls the function trace keeps)
  kDebugAskEvents = 1u << 6,     // event-block snapshots at the kernel's event calls
  kDebugAskDisplay = 1u << 7,    // the display ring, also while the render thread draws
  kDebugAskPresented = 1u << 8,  // the presented-image ring, pushed by the presenters
  kDebugAskAudio = 1u << 9,      // the audio taps' samples, for audio_wav
};
bool debug_trace_asked(uint32_t asks);
// Before the command `name` runs: the trace its family reads, asked for.
void debug_trace_ask_for(const char* name);
// After a command: the reports the asked traces, the function trace's switch and the PC probe need.
void debug_trace_update();
// Server start (after the rings and ranges are set) and stop.
void debug_trace_recorder_start();
void debug_trace_recorder_stop();
