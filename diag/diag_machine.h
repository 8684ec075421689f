// The machine's readings that the trace rings stamp their entries with. The machine installs its
// readers as it is set up; before that, and in programs without a machine, each reads 0.
#pragma once

#include <cstdint>

struct DiagMachineReadings {
  uint64_t (*cycle)();                // guest cycles since power-on
  uint32_t (*interrupt_status)();     // I_STAT
  uint32_t (*interrupt_mask)();       // I_MASK
  int (*in_exception)();              // inside the guest's exception handler
  uint32_t (*overlay_in_progress)();  // the overlay being loaded natively, 0 none
  int (*interpreting)();              // the dirty-RAM interpreter runs the guest
  int (*dispatchable)(uint32_t pc);   // the dispatcher can run guest code from `pc`
};
// Null puts the zero readings back. The table must outlive its use.
void diag_set_machine(const DiagMachineReadings* readings);

uint64_t diag_cycle();
uint32_t diag_interrupt_status();
uint32_t diag_interrupt_mask();
int diag_in_exception();
uint32_t diag_overlay_in_progress();
int diag_interpreting();
int diag_dispatchable(uint32_t pc);
