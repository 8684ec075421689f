// What the start-up's phases B and C call of modules not built yet (host/session_neighbours.h): an
// empty function-trace ring. Weak, so the real module or a test's recording fake wins.

#include <cstdint>

#include "host/frame_neighbours.h"
#include "host/netplay_glue.h"
#include "host/session_neighbours.h"

#define TV_WEAK __attribute__((weak))

// ---- Diagnostics: the function-trace ring records nothing yet ----

TV_WEAK uint64_t fntrace_counter() { return 0; }
TV_WEAK int fntrace_entry(uint64_t, FnTraceEntry* out) {
  *out = FnTraceEntry{};
  return 0;
}


// ---- Online admission: no core is linked, so every frame is admitted at once ----

TV_WEAK void netplay_barrier_admit(int) {}
