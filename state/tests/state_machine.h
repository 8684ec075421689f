// The whole machine, powered on in-process for the save-state tests, with helpers that make it busy
// and compare its state byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/psx_abi.h"

extern CPUState g_state_cpu;

// Powers the machine on in the program's order (memory, timeline, devices, CPU).
void state_machine_power_on();
// Puts distinct, deterministic content into RAM, scratchpad, VRAM, SPU RAM, registers and devices.
void state_machine_make_busy(uint32_t seed);
// Raw capture of the whole machine (bios 0x1234, entry 0x80010000).
std::vector<uint8_t> state_machine_capture();
// A compressed snapshot with the same binding.
std::vector<uint8_t> state_machine_save();
// Turns rewind on, configures it for this machine and takes one snapshot; the history's size.
int state_machine_rewind_one();
constexpr uint32_t kStateTestBios = 0x1234;
constexpr uint32_t kStateTestEntry = 0x80010000u;
