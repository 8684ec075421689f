// HD movie frames: while the guest shows a 24-bit movie picture, the OpenGL presenter can show a
// high-resolution re-encode instead. The displayed picture is recognised by a small greyscale
// thumbnail against each movie's index; frame images decode on six worker threads.
//
// Folder (PSX_FMV_HD_DIR, "0" turns it off; default "<base path>fmv_hd"): liste.txt naming movie
// folders, each with index.bin and frames/NNNNNN.jpg or .png.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the guest is in its movie; compared only, never interpreted further.
struct FmvHdTimeline {
  uint64_t guest_cycle;
  uint64_t frame_count;        // host frames
  uint64_t epoch;              // the host's movie-timeline epoch
  uint64_t stream_generation;  // CD-ROM stream generation
  int32_t stream_lba;          // the stream's start sector
  int32_t delivered_lba;       // the last sector delivered
  uint32_t decode_serial;      // MDEC decode count
};

// The frame to show: RGBA rows, top first, owned by the module until the next lookup or shutdown.
struct FmvHdFrame {
  const uint8_t* pixels;
  int32_t width, height;
  uint64_t serial;  // changes whenever a different frame is copied in
};

// pixels: src_h rows of src_w values, red in bits 16-23, green 8-15, blue 0-7; active_w columns
// hold picture (below 1 or not below src_w: all). 1 and out filled when an HD frame is shown.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int src_w, int src_h, int active_w, FmvHdFrame* out,
                      FmvHdTimeline timeline);
void gpu_fmv_hd_reset_tracking();  // the next movie picture is matched afresh
void gpu_fmv_hd_shutdown();        // joins the workers; the next lookup starts again
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
// Debug JSON members, without braces.
void gpu_fmv_hd_debug_json(char* buf, size_t size);
