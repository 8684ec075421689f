// The least behaviour of guest-machine modules that are not built yet, so that programs and tools can
// link the whole machine today. Each section goes away when its module lands; none of them records
// anything (tests that need to watch calls use their own fakes).
#include "stubs/pending.h"

#include "runtime/core/memory.h"

// Cycle timeline: the device generation the scheduled-event service raises.
uint32_t g_psx_device_gen = 0;

// Interrupt check: its per-frame dispatch count and the fields the interrupt timing section carries.
namespace {
PsxIrqTimingFields s_irq_timing_fields{};
}
void interrupts_reset_dispatch_count() {}
void interrupts_timing_fields_get(PsxIrqTimingFields* out) { *out = s_irq_timing_fields; }
void interrupts_timing_fields_set(const PsxIrqTimingFields* in) { s_irq_timing_fields = *in; }
