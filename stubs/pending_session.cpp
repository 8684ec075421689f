// What the start-up's phases B and C call of modules not built yet (host/session_neighbours.h): an
// empty mod selection and an empty function-trace ring. Weak, so the real module or a test's recording fake wins.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/frame_neighbours.h"
#include "host/netplay_glue.h"
#include "host/session_neighbours.h"

#define TV_WEAK __attribute__((weak))

// ---- Mod session: nothing selected ----

namespace TessivaneV4 {
TV_WEAK bool mod_runtime_commit_netplay(const std::string&, std::string*) { return true; }
TV_WEAK bool mod_runtime_commit_for_netplay(const std::string&, std::string*) { return true; }
TV_WEAK bool mod_runtime_commit_for_direct_netplay(const std::string&, std::string*) { return true; }
TV_WEAK bool mod_runtime_commit_netplay_view(const std::string&, std::string*) { return true; }
TV_WEAK void mod_runtime_set_launcher_netplay_context(bool) {}
TV_WEAK bool mod_runtime_netplay_view_active() { return false; }
}  // namespace TessivaneV4

// ---- Diagnostics: the function-trace ring records nothing yet ----

TV_WEAK uint64_t fntrace_counter() { return 0; }
TV_WEAK int fntrace_entry(uint64_t, FnTraceEntry* out) {
  *out = FnTraceEntry{};
  return 0;
}


// ---- Online admission: no core is linked, so every frame is admitted at once ----

TV_WEAK void netplay_barrier_admit(int) {}
