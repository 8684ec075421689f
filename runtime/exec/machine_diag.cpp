/*
 * Gathers the machine's cycle counter, interrupt registers and execution state into one constant
 * table of functions and hands over its address. Values are read when a function is called, and
 * the table's static lifetime keeps the pointer valid.
 */
#include "runtime/exec/machine_diag.h"

#include "diag/diag_machine.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"

namespace {

uint32_t interrupt_status() { return i_stat; }
uint32_t interrupt_mask() { return i_mask; }
int dispatchable(uint32_t pc) { return psx_is_dispatchable(pc) ? 1 : 0; }

const DiagMachineReadings kMachine = {psx_get_cycle_count, interrupt_status, interrupt_mask, psx_get_in_exception,
                                      overlay_loader_get_inprogress, dirty_ram_interp_is_active, dispatchable};

}  // namespace

void machine_diag_install() { diag_set_machine(&kMachine); }
