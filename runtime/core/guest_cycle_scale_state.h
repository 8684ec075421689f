// The guest cycle scale's state behind the host-facing setters (guest_cycle_scale_config.cpp).
#pragma once

#include <cstdint>

void gcs_set_config(uint32_t scale);  // 1..64
void gcs_set_gated(bool gated);
void gcs_set_ram_reader(uint32_t (*reader)(uint32_t address, uint32_t size));
int gcs_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void gcs_ram_gate_clear();
uint32_t gcs_config();
