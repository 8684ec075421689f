// What the game.toml push calls of the guest-cycle-scale gate and the projection scale, declared
// once with the owners' names. Until those modules exist, stubs/pending_game_push.cpp answers as
// their idle form (weak, so a real module or a test's recording fake replaces it).
#pragma once

#include <cstdint>

#include "state/state_neighbours.h"  // psx_guest_cycle_scale_config

// ---- Guest cycle scale ----

// Whether the scale applies only while a plug-in asks for it.
void psx_guest_cycle_scale_set_gated(bool gated);
// Empties the RAM gate's predicate list.
void psx_guest_cycle_scale_ram_gate_clear();
// The guest-RAM reader the RAM gate evaluates its predicates with.
void psx_guest_cycle_scale_set_ram_reader(uint32_t (*reader)(uint32_t address, uint32_t count));
// Adds one predicate: the scale applies while (RAM[address, size bytes] & mask) == value.
// 0 when refused (eight already, size not 1, 2 or 4, misaligned, outside main RAM).
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
// Instructions charge 1/scale of their guest cycles (1: unscaled).
void psx_guest_cycle_scale_set(uint32_t scale);

// ---- Projection scale ----

// The field-of-view scale the game's configuration asks for (1.0 without one).
double psx_projection_scale_load_config(const char* game_toml_path);

// ---- Widescreen engine and the OpenGL renderer's wide picture ----

void gpu_ws_set_auto_ui_squash(bool on);
void gpu_ws_set_auto_ui_in_place(bool on);
void gpu_ws_set_auto_ui_proportional(bool on);
void gpu_ws_set_full_2d(bool on);
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_ws_set_gte_game_mode(bool on);
void gpu_ws_set_precise_nclip(bool on);
void gpu_ws_set_gameplay_state_gate(uint32_t address, const uint32_t* values, int count);
void gpu_ws_set_nw_hud_corners(bool on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(bool on);
void gpu_ws_set_nw_flat_backdrop(bool on);
void gpu_ws_set_nw_phase_backdrop(bool on);
void gpu_ws_set_nw_textured_edges(bool on, int32_t scale);
// Whether the wide picture is drawn without the mirrored full pass.
void gl_renderer_set_wide_fast(bool on);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count);
void gpu_ws_set_clear_reveal(bool on);
