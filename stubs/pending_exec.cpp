// The least behaviour of the modules the scheduler, the dispatcher and the interpreter call before
// those modules exist. Each section goes away when its owner lands. Nothing here records calls.
#include "runtime/core/interrupts.h"
#include "runtime/core/irq_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/exec/exec_neighbours.h"
#include "debug/debug_services.h"

// The compiled-in BIOS back-ends: none in the first-run build (generated code supplies the list).
#include "runtime/core/psx_bios_registry.h"
extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[1] = {nullptr};
extern "C" const uint32_t psx_bios_builtin_registry_count = 0;
