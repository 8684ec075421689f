// What every layer calls of the diagnostics: the fatal halt, the trace hooks and the marks the rings
// stamp their entries with. The debug server's own hooks are debug/debug_hooks.h.
#pragma once

#include <atomic>
#include <cstdint>

// Ends emulation on an unrecoverable fault. The first call records the reason ("(fatal)" for null)
// and, once the crash handlers are installed, writes the run report and the freeze dump. With the
// debug server down it prints "FATAL: <reason>" and exits with status 1; while the server listens
// it keeps serving debug requests instead. A later call (a fault while serving) skips the writing;
// inside a debug command it ends that command with an error reply first.
[[noreturn]] void psx_fatal_halt(const char* reason);

// printf-style convenience over psx_fatal_halt.
[[noreturn]] void psx_fatal_haltf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The reason of the first fatal halt or fatal signal, or nullptr.
const char* psx_fatal_reason();
// Records `reason` (a text that lives until the process ends) unless one is recorded; 1 when it was
// recorded now. Signal-safe.
int psx_fatal_reason_record(const char* reason);

// What the fatal halt reaches of the diagnostics and the debug server, set when the crash handlers
// are installed. Programs without them halt as before: the FATAL line and status 1.
struct PsxFatalServices {
  void (*write_reports)(const char* reason);  // run report, then freeze dump
  int (*listening_port)();                    // the debug server's port while it listens, else 0
  void (*end_command)(const char* error);     // ends a running debug command with an error reply
  void (*serve)();                            // one service pass of the debug server
};
void psx_fatal_set_services(const PsxFatalServices* services);
const PsxFatalServices* psx_fatal_services();  // the installed ones, or nullptr

// The text-source guard: marks in `bitmap` (page N at bit N & 31 of word N >> 5) the 4 KiB pages of
// an executable image whose CRC-32 differs from the expected table (every page it touches when it was
// loaded elsewhere); returns how many were newly marked and the first of them (page address).
int psx_text_source_mismatch(const uint8_t* image, uint32_t image_base, uint32_t image_length,
                             const uint32_t* page_crcs, uint32_t crc_count, uint32_t expected_base,
                             uint32_t expected_length, uint32_t* bitmap, uint32_t bitmap_words, uint32_t* first_page);

// Trace hooks. The rings' own notes are declared with their rings: psx_publish_note in
// diag/dispatch_rings.h, event_ring_record in diag/event_ring.h, device_trace_note in
// diag/parity_trace.h, gpu_timeline_note in diag/frame_diagnostics.h.
uint64_t host_span_begin();
void host_span_end(int kind, uint64_t start, int value);

// Whether the trace rings that only a debug client or a tool reads keep records: the pad port's
// bytes, interrupts and card transactions, the SPU and audio events, the host spans and frame
// stamps. Off until a reader can come (the debug server as it listens, the input-route observer, a
// test): their memory is then never touched. Sequences that the machine itself uses go on counting
// while off; each ring then reports no record older than the last one it dropped.
extern std::atomic<uint32_t> g_diag_trace_rings;
inline bool diag_trace_rings_on() { return g_diag_trace_rings.load(std::memory_order_relaxed) != 0; }
inline void diag_trace_rings_keep(bool on) { g_diag_trace_rings.store(on ? 1 : 0, std::memory_order_relaxed); }
// The records a ring of `capacity` keeps at sequence `seq` when none before `from` was kept.
template <typename Seq>
inline Seq diag_ring_kept(Seq seq, Seq from, Seq capacity) {
  return seq - from < capacity ? seq - from : capacity;
}

// Nonzero while the server's I/O thread runs, the only time a request can be posted: set by the
// server as it starts and stops, read by service points that may skip a poll that could serve nothing.
extern uint32_t g_debug_server_running;

// The CPU state the debug server inspects; null until the machine hands it over.
typedef struct CPUState CPUState;
extern CPUState* debug_cpu_ptr;

// The host frame counter, advanced at the start of every VBlank whether it presents or not: the
// frame stamp of every ring and report.
extern uint64_t s_frame_count;
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
extern int g_ram_read_watch_active;
