// HD texture replacement: one live texture-pack session over one folder, with the hash-named pack
// (when the folder holds one) and the XXH3-named pack (always). Every function is a flat call that
// accepts "no session" and then does nothing; flags and results are 0/1 ints; texts go into caller
// buffers with an explicit size, cut to fit and always terminated.
//
// Threads: VRAM events and draw lookups reach the session in VRAM order, one thread at a time (the
// emulator thread, or the OpenGL render thread replaying its records). Emulator-thread calls that
// change or read the live session drain the render thread first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gpu/gpu_observer.h"

// The replacement image handed to the OpenGL back-end for one textured draw.
struct AcquiredImage;
struct GpuHdTextureImage {
  const uint8_t* pixels;  // RGBA8 rows, top first; null when the back-end's cache already holds it
  uint32_t width, height;  // pixels
  uint32_t stride;         // bytes per row (width * 4)
  uint64_t key;            // content identity within one generation
  uint64_t generation;     // session generation at acquire time
  int32_t x, y;            // texel origin of the covered rectangle in the draw's page (after the window)
  uint32_t w, h;           // texels of the page rectangle the image covers
  // Sampling mode of the back-end: 1 hash-named, 2 single XXH3-named, 3 the same marked
  // semi-transparent, 4 composed, 5 hash-named indexed image (red is the CLUT index).
  uint32_t kind;
  AcquiredImage* owner;  // keeps the pixels alive until gpu_hd_textures_release_image
};

// The session's diagnostics; the names are the debug server's reply keys. Texts are never null.
struct GpuHdTextureDiag {
  const char* root;  // the folder as configured; "" without a session
  int32_t active, replacements, dump, format;  // format 1 hash-named pack, 2 XXH3-named only
  uint64_t draw_queries, matched_draws, ready_draws, applied_draws, dumped_textures, replacement_count;
  const char* diagnostic;  // stays valid until the session ends; "" without a session
  uint64_t pending_dump_sources, composition_hits, composition_builds, composition_pixels, gl_uploads, gl_evictions,
      decoded_images, decode_evictions, decoded_bytes;
};

// ---- Session -----------------------------------------------------------------------------------
// 1 and a new live session for root; 0 with the reason in err, the previous session untouched.
// An empty root with both switches off ends the session. Callers pass 512-byte buffers.
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* err, size_t err_size);
// Configure again with the live session's folder and switches; 0 without a session.
int gpu_hd_textures_reload(char* err, size_t err_size);
void gpu_hd_textures_shutdown();  // also without a session: the generation advances
void gpu_hd_textures_set_dump_enabled(int enabled);
int gpu_hd_textures_replacements_enabled();
int gpu_hd_textures_dump_enabled();  // the switch, regardless of a failed writer
// Replacements or dumping on: VRAM events are wanted. The flag (gpu/gpu_observer.h) is the GPU's,
// kept by the session (configure, shutdown, the dump switch).
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);

// ---- Textured draws (OpenGL back-end) ----------------------------------------------------------
// range holds u_min, v_min, u_max, v_max (inclusive, before the texture window). 1: image holds a
// replacement; 0: none (image cleared). Every asked draw gives the image back with release_image.
int gpu_hd_textures_acquire_gl_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4],
                                    uint32_t texture_window, int semi_transparent, GpuHdTextureImage* image);
int gpu_hd_textures_acquire_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4],
                                 uint32_t texture_window, int semi_transparent, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);  // null and cleared images are harmless
void gpu_hd_textures_note_applied();
void gpu_hd_textures_note_gl_cache(int evicted);  // 0 an upload into the cache, nonzero an eviction

// ---- VRAM events -------------------------------------------------------------------------------
// Coordinates in VRAM words and lines; x wraps at 1024 and y at 512 before a pack sees them.
void gpu_hd_textures_bind_vram(uint16_t* vram);  // the renderer switched its VRAM copy; tracking kept
void gpu_hd_textures_set_vram(uint16_t* vram);   // a renderer started: tracking is reset
void gpu_hd_textures_reset_tracking();
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);  // start of a CPU-to-VRAM transfer
void gpu_hd_textures_invalidate(int x, int y, int w, int h);    // fills, writes, drawn boxes
void gpu_hd_textures_track_upload(int x, int y, int w, int h);  // end of a transfer, pixels in VRAM
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy();
// A textured draw of a renderer that does not ask for replacements, offered to the dump writer.
void gpu_hd_textures_observe_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, const int range[4],
                                  uint32_t texture_window, int semi_transparent);
void gpu_hd_textures_suppress_dumps(int on);  // generated frames are not dumped
void gpu_hd_textures_restage();               // after the back-end restored VRAM from a save state
unsigned gpu_hd_textures_debug_uploads_at(int x, int y, char* out, size_t out_size);

// ---- Residency (save states and rewind) --------------------------------------------------------
// 1 and a malloc'd "PHDR" blob (the caller frees it); 0 and a null blob when nothing is resident.
int gpu_hd_textures_residency_save(void** out, size_t* out_len);
// 1 when the blob fits the live pack and the current VRAM and the tracking was restored, else 0.
int gpu_hd_textures_residency_load(const void* blob, size_t len);

// ---- Install check -----------------------------------------------------------------------------
// Finds the one XXH3-layout pack for game `target` at or below root and decodes every image in it.
// 1: path_out holds the pack folder, status the success text; 0: status holds the reason.
int gpu_hd_textures_validate_install(const char* root, const char* target, char* path_out, size_t path_out_size,
                                     char* status, size_t status_size);
