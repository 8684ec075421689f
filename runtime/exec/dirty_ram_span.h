// Guest code spans for render passes: run guest code from a start address until it reaches an end
// address, interpreting every instruction inside the span (native code is not used there) and
// letting calls out of the span run normally. One span at a time; emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

enum : uint32_t {
  kSpanFailPcZero = 1,
  kSpanFailLeftSpan = 2,
  kSpanFailCallBail = 3,
  kSpanFailBudget = 4,
  kSpanFailDeclined = 5,
  kSpanFailBadArguments = 6,
  kSpanFailWrongReturn = 7,
};

struct DirtyRamSpanFailure {
  uint32_t reason;
  uint32_t pc;
  uint32_t start;
  uint32_t end;
  uint32_t ra;
  uint32_t detail;  // the unexpected return address for reason 7
  uint64_t instructions;
};

// 1 when pc reached `end`; 0 on failure, with the failure record filled and the bounds cleared.
int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget);
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out);
