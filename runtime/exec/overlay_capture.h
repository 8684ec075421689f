// Overlay capture: evidence of guest code the interpreter ran (executed words, dispatch entries) is
// written as JSON for the background compiler and the offline code generator.
//
// The store (overlay_capture_store.cpp) owns the byte-exact capture file, its content signature, the
// additive history folder ("<latest>.d"), immutable copies and the addendum log, and the commit that
// replaces the latest file. The runtime (overlay_capture.cpp) decides when to write: code arriving by
// CD-ROM DMA, executed code a DMA is about to overwrite (preserved through a queue and a writer
// thread), a periodic autocapture that then asks the code provider to compile, and shutdown.
//
// The emulator thread copies RAM and bitmaps into snapshots; the writer threads only read copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kCapturePathMax = 767;
constexpr uint32_t kPreserveQueueCap = 64;
constexpr uint32_t kCaptureBitmapWords = 0x10000;  // one bit per word over 8 MiB

// What a write reads: a snapshot's copies, or the live RAM and bitmaps on the emulator thread.
struct OverlayCaptureParts {
  const uint8_t* ram = nullptr;
  uint32_t ram_size = 0;
  const uint32_t* dispatch = nullptr;  // one bit per word, as g_dirty_ram_dispatch_pc_bitmap
  const uint32_t* seg[3] = {};         // kuseg, kseg0, kseg1
  const uint32_t* exec = nullptr;      // as g_dirty_ram_exec_pc_bitmap
  const uint32_t* pages = nullptr;     // the pages to write, one bit per 4 KiB page
  uint32_t word_count = 0;             // of `pages`
  uint32_t floor_page = 0;             // page of the overlay region floor
};

// One capture taken on the emulator thread and written later.
struct OverlayCaptureSnapshot {
  std::vector<uint8_t> ram;
  std::vector<uint32_t> dispatch, seg[3], exec;  // the part over RAM only
  std::vector<uint32_t> pages;
  uint32_t word_count = 0;
  uint32_t floor_page = 0;
  uint64_t result = 0;  // content signature after a successful commit
  uint64_t seq = 0;
  uint64_t retry_frame = 0;
  uint32_t attempts = 0;
  OverlayCaptureSnapshot* next = nullptr;
  OverlayCaptureParts parts() const;
};

// ---- Store ----

// 1 when taken (null or empty: "overlay_captures.json"); 768 characters or more are refused.
// Starts the preserve writer.
int overlay_capture_set_path(const char* path);
void overlay_capture_init(const char* dir);
void overlay_capture_set_out_dir(const char* dir);
void overlay_capture_configure_history(int enable, const char* persist_dir, const char* game_id);
// The next snapshot sequence (1, 2, ...).
uint64_t overlay_capture_next_seq();
// Writes "<latest>.<pid>.<seq>.tmp" and commits it; the signature, or 0 (nothing left behind).
uint64_t write_and_commit_snapshot(const OverlayCaptureParts& parts, const char* reason, uint64_t seq);
uint64_t capture_commit_temp(const char* temp_path, const char* reason, uint64_t seq);
// 64-bit FNV-1a of a file (offset basis 0x14650FB0739D0383); 0 when unreadable.
uint64_t capture_file_sig(const char* path);
// Marks in `out` (words u32, cleared first) the pages of [lo, hi) holding executed words; with
// widen, one more page on each side where it exists.
void capture_executed_pages(uint32_t* out, uint32_t words, const uint32_t* exec_bitmap, uint32_t lo, uint32_t hi,
                            int widen);
const char* overlay_capture_path();
const char* overlay_capture_last_failure();
// The capture file text of `parts` (what a write puts on disk).
std::vector<char> overlay_capture_render(const OverlayCaptureParts& parts);

// ---- Runtime ----

// A copy of RAM and the bitmaps (emulator thread) with the executed pages of [lo, hi) selected, and
// the next sequence; null when memory is short.
OverlayCaptureSnapshot* overlay_capture_snapshot_take(uint32_t lo, uint32_t hi, int widen);

void overlay_capture_set_enabled(int on);
void overlay_capture_on_dma(uint32_t address, uint32_t bytes, const uint8_t* data);
void overlay_capture_before_dma(uint32_t address, uint32_t bytes);
void overlay_capture_write_json();
uint32_t overlay_capture_count();
uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t bytes);
void overlay_capture_wait_pending();
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick();
void overlay_autocapture_shutdown();
void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile);
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int* active, int* write_state, int* has_job, uint32_t* job_attempts,
                                   int* provider_pending, uint32_t* provider_attempts);
int overlay_capture_queue_report_json(char* buf, int size, int unused);
// Starts the preserve writer when it is not running; 1 when it runs.
int preserve_writer_start();
