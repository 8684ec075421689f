// The registry of BIOS back-ends (at most 8) and the active one, through which every guest dispatch
// and guest call goes. The compiled-in list is copied in once ("seeding"), on the first query.
// Start-up and the emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_bios_backend.h"

constexpr uint32_t kPsxBiosRegistryCapacity = 8;

// 0 for a null back-end or identity, or a full registry; 1 when added or already registered.
int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count();
const PsxBiosBackend* psx_bios_find(const char* image_id);
// The registered back-end at `index` in registry order; null past the end.
const PsxBiosBackend* psx_bios_registry_at(uint32_t index);
const PsxBiosBackend* psx_bios_bundled();
int psx_bios_has_selectable();
// Makes the back-end active (registered or not), publishes its identity and kernel tables and tells
// the machine (PsxSchedulerMachine::backend_activated).
int psx_bios_activate(const PsxBiosBackend* backend);

// Through the active back-end; nothing without one.
void psx_dispatch(CPUState* cpu, uint32_t address);
void psx_dispatch_call(CPUState* cpu, uint32_t address, uint32_t return_address);
int psx_bios_is_entry(uint32_t address);

extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosIdentity psx_bios_image;
extern const void* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const void* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// The compiled-in back-ends (generated code; empty in the first-run build).
extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[];
extern "C" const uint32_t psx_bios_builtin_registry_count;
