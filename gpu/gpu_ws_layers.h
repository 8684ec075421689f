// Background layers and view anchors of native-wide mode: how the extra width splits left and right
// of the 4:3 picture (from the camera, a plug-in's manual anchor or a layer's own extent), the hooks
// through which a scrolling 2D background streams the extra tile columns, the whole-ring refill and
// its check, and host view packets. Emulator thread only.
#pragma once
#include <cstdint>

#include "gpu/gpu_ws.h"

// ---- View anchors ----

// Guest addresses of the camera x, the level's minimum and maximum x (signed halfwords) and a byte
// that is 0 while no camera view applies. Clears the manual anchor and the bounds override.
void gpu_ws_set_view_anchor(uint32_t camera_addr, uint32_t min_addr, uint32_t max_addr, uint32_t active_addr);
// Level bounds that replace the guest's; on only when on != 0 and max >= min.
void gpu_ws_set_view_bounds_override(int on, int min, int max);
// A plug-in's anchor: the picture shifted by anchor pixels, within the extra width.
void gpu_ws_set_manual_view_anchor(int on, int anchor);
int ws_view_enabled();
WsView* ws_view_current(WsView* out);
// The view of the GP0 primitive being executed (a host packet's own, its layer's, or the current).
WsView* ws_view_packet(WsView* out);
// The current GP0 primitive sits in a host packet slot carrying the host-packet marker.
int ws_bg2d_host_packet();
WsView* ws_bg2d_layer_view(WsView* out, uint32_t layer);

// ---- Layer brackets (called by the game's background drawing code) ----

void gpu_ws_bg2d_begin_view_layer(uint32_t layer, uint32_t first_packet, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(uint32_t layer, uint32_t end_packet);
// The visible display width with *out the layer's view, or 0 when there is no wide view.
int gpu_ws_bg2d_get_view(uint32_t layer, WsView* out);

// ---- bg2d configuration (host, from game.toml) ----

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
// A host packet arena of 32-byte slots; a base that is not 32-byte aligned or a size below 32 is
// ignored (size 0).
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
int gpu_ws_bg2d_set_parent_links(int on);

extern uint32_t g_bg2d_layer_base, g_bg2d_layer_struct_stride, g_bg2d_layer_count, g_bg2d_ring_base, g_bg2d_ring_cols,
    g_bg2d_map_size_addr, g_bg2d_layer_stride_addr, g_bg2d_packet_cap, g_bg2d_native_cols, g_bg2d_host_base,
    g_bg2d_host_size;
extern int32_t g_bg2d_parent_links;
extern uint32_t g_bg2d_host_generation;

// ---- Column hooks (each takes and returns guest values) ----

uint32_t psx_ws_bg2d_cols(uint32_t native);
uint32_t psx_ws_qvx6_bg_cols(uint32_t native);
uint32_t psx_ws_bg2d_startcol(uint32_t column, uint32_t ring_mask);
uint32_t psx_ws_qvx6_bg_startcol(uint32_t column);
uint32_t psx_ws_bg2d_startx(uint32_t x);
uint32_t psx_ws_qvx6_bg_startx(uint32_t x);
uint32_t psx_ws_bg2d_stream_left(uint32_t x);
uint32_t psx_ws_qvx6_bg_stream_left(uint32_t x);
uint32_t psx_ws_bg2d_stream_right(uint32_t x);
uint32_t psx_ws_qvx6_bg_stream_right(uint32_t x);
int psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int psx_ws_qvx6_bg_undercap(int32_t count);
void psx_ws_qvx6_bg_refill_all();
void psx_ws_qvx6_bg_stage_init();
uint32_t psx_ws_qvx6_bg_bufbase(uint32_t address);

// ---- Debug ----

void gpu_ws_qvx6_set_freshfix(int on);
int gpu_ws_qvx6_freshfix_get();
uint64_t gpu_ws_qvx6_refill_cols();
// Compares the ring's native columns with the level map: cells compared; *bad_out the differing ones.
int gpu_ws_qvx6_validate(uint32_t* bad_out);
// Forgets the layer views, the open bracket and the once-per-frame marks (tests).
void ws_layers_reset();
