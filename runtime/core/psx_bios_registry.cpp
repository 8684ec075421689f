/*
 * Keeps the BIOS back-ends in a fixed array and sends guest dispatches, calls and entry queries to
 * the one made active. Registration and lookups first ensure that the compiled-in list has been
 * copied in, so they do not depend on the program's start-up order. Activation publishes the
 * chosen back-end through globals; until then a dispatch returns without running guest code.
 */
#include "runtime/core/psx_bios_registry.h"

#include <cstring>

#include "runtime/core/psx_scheduler.h"

// The compiled-in back-ends: none here; the product build registers its own at start-up.
extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
extern "C" const uint32_t psx_bios_builtin_registry_count = 0;

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosIdentity psx_bios_image = {};
const void* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const void* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

namespace {

const PsxBiosBackend* psx_bios_registry[kPsxBiosRegistryCapacity];
uint32_t psx_bios_registry_count = 0;
bool s_registry_seeded = false;

// The flag goes up before the copy, so later calls return at once. Entries beyond the capacity are
// dropped and null entries skipped.
void psx_bios_registry_seed() {
  if (s_registry_seeded) return;
  s_registry_seeded = true;
  uint32_t n = psx_bios_builtin_registry_count;
  if (n > kPsxBiosRegistryCapacity) n = kPsxBiosRegistryCapacity;
  for (uint32_t i = 0; i < n; ++i) {
    const PsxBiosBackend* b = psx_bios_builtin_registry[i];
    if (b && psx_bios_registry_count < kPsxBiosRegistryCapacity) psx_bios_registry[psx_bios_registry_count++] = b;
  }
}

// Seeding at program start, so the compiled-in back-ends are there before any query.
struct PsxBiosRegistryCtor {
  PsxBiosRegistryCtor() { psx_bios_registry_seed(); }
} psx_bios_registry_ctor;

}  // namespace

int psx_bios_register(const PsxBiosBackend* backend) {
  psx_bios_registry_seed();
  // A null identity is refused here because the lookups below read through it without a test.
  if (!backend || !backend->identity) return 0;
  // Looking for a duplicate comes before the capacity test, so registering a known back-end again
  // still succeeds when the registry is full.
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i] == backend) return 1;
  if (psx_bios_registry_count >= kPsxBiosRegistryCapacity) return 0;
  psx_bios_registry[psx_bios_registry_count++] = backend;
  return 1;
}

// Counts back-ends registered later as well as the seeded ones.
uint32_t psx_bios_registry_seeded_count() {
  psx_bios_registry_seed();
  return psx_bios_registry_count;
}

const PsxBiosBackend* psx_bios_find(const char* image_id) {
  psx_bios_registry_seed();
  if (!image_id) return nullptr;
  // The first match in registry order wins: a second back-end with the same image id can be
  // registered but is not found by that id.
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const char* id = psx_bios_registry[i]->identity->image_id;
    if (id && std::strcmp(id, image_id) == 0) return psx_bios_registry[i];
  }
  return nullptr;
}

const PsxBiosBackend* psx_bios_registry_at(uint32_t index) {
  psx_bios_registry_seed();
  return index < psx_bios_registry_count ? psx_bios_registry[index] : nullptr;
}

const PsxBiosBackend* psx_bios_bundled() {
  psx_bios_registry_seed();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i]->identity->bundled != 0) return psx_bios_registry[i];
  return nullptr;
}

int psx_bios_has_selectable() {
  psx_bios_registry_seed();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i]->identity->bundled == 0) return 1;
  return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
  // A refused back-end leaves the previous one active and its globals untouched.
  if (!backend || !backend->identity) return 0;
  psx_bios_active = backend;
  // The identity is copied by value, while the back-end and its kernel tables are kept as pointers
  // and must outlive their use.
  psx_bios_image = *backend->identity;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_body_count;
  psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
  psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
  // Comes last, so the machine sees the new back-end's globals when it is told.
  g_psx_scheduler_machine->backend_activated();
  return 1;
}

void psx_dispatch(CPUState* cpu, uint32_t address) {
  const PsxBiosBackend* b = psx_bios_active;
  if (b && b->dispatch) b->dispatch(cpu, address);
}

void psx_dispatch_call(CPUState* cpu, uint32_t address, uint32_t return_address) {
  const PsxBiosBackend* b = psx_bios_active;
  if (b && b->dispatch_call) b->dispatch_call(cpu, address, return_address);
}

int psx_bios_is_entry(uint32_t address) {
  const PsxBiosBackend* b = psx_bios_active;
  return (b && b->is_entry) ? b->is_entry(address) : 0;
}
