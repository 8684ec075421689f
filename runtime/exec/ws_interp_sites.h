// The interpreter's widescreen code-shape analyses: whether the code around an address holds a
// screen cull, the BLTZ decision at cull sites, and the guest-word reader of the SXY fold check.
// Answers are cached per address, keyed by the code generation and the word at the address, so
// rewritten code is analysed again. Emulator thread only.
#pragma once
#include <cstdint>

// Whether the code within 512 bytes of address compares against the screen width and height.
int ws_cull_site(uint32_t address);
// The BLTZ at pc with word and rs's value: taken or not, after the widescreen sites' rules.
int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t rs_value);
// The guest RAM word at position (through the RAM mirror mask), 0xFFFFFFFF above 0x7FFFFF.
uint32_t sxy_fold_word(uint32_t position);
// Forgets every cached answer (tests, and a machine reset).
void ws_interp_sites_reset();

// ---- Backdrop classifier (over the window ws_backdrop_window() holds) ----
// The backdrop kind at address (1 the smaller offset, 2 the larger; 0 none) among the first count
// words of the window, whose first word is at window_start; *width gets the offsets' distance.
int psx_ws_backdrop_kind_at(int count, uint32_t window_start, uint32_t address, int32_t* width);
// Whether reg holds a constant at window index end (tracing back to start, depth levels), and which.
bool psx_ws_bd_constant(int end, int start, uint32_t reg, int depth, uint32_t* value);
// Whether reg holds a value derived from the camera halfword at 0x1F800176 at window index end.
bool psx_ws_bd_camera(int end, int start, uint32_t reg, int depth);
// The classifier's window: 258 words (tests fill it by hand).
uint32_t* ws_backdrop_window();
// The backdrop kind of the instruction at pc, cached per pc, code generation and word; *value gets
// the offsets' distance.
int ws_backdrop_site_kind(uint32_t pc, int32_t* value);
void ws_backdrop_cache_reset();
