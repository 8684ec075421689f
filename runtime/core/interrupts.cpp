/*
 * Keeps the pending and mask words and mirrors their combined state into the CPU's Cause register.
 * Both words are plain globals, so code that writes one directly must call the refresh itself.
 */
#include "runtime/core/interrupts.h"

#include "diag/diag_services.h"
#include "diag/parity_trace.h"
#include "runtime/core/mmio_held.h"

uint32_t i_stat = 0;
uint32_t i_mask = 0;

static uint32_t* s_cause_ptr = nullptr;
uint32_t in_exception = 0;

void psx_irq_refresh_cause_ip2() {
  if (!s_cause_ptr) return;
  if (i_stat & i_mask & kPsxIrqLineMask)
    *s_cause_ptr |= kPsxCauseIp2;
  else
    *s_cause_ptr &= ~kPsxCauseIp2;
}

void psx_irq_raise(int line, int detail) {
  // The mask keeps the shift count within 0 to 31.
  i_stat |= 1u << (static_cast<uint32_t>(line) & 31u);
  ++g_psx_mmio_gen;  // a held I_STAT answer is old now
  psx_irq_refresh_cause_ip2();
  device_trace_note(line, detail);
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause_ptr = cause;
  psx_irq_refresh_cause_ip2();
}

int psx_get_in_exception() { return in_exception != 0; }
