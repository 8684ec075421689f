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
void psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
// Instructions charge 1/scale of their guest cycles (1: unscaled).
void psx_guest_cycle_scale_set(uint32_t scale);

// ---- Projection scale ----

// The field-of-view scale the game's configuration asks for (1.0 without one).
double psx_projection_scale_load_config(const char* game_toml_path);
