// What the start-up's phases B and C call of modules not built yet (host/session_neighbours.h): no
// rebuild relaunch and an empty function-trace ring. Weak, so the real module or a test's recording fake wins.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/frame_neighbours.h"
#include "host/netplay_glue.h"
#include "host/session_neighbours.h"

#define TV_WEAK __attribute__((weak))

// ---- Setup host: no rebuild to relaunch ----

TV_WEAK void psx_game_codegen_relaunch_or_exit(const char*) {
  std::fprintf(stderr, "tessivane: this build cannot relaunch after Generate & rebuild\n");
  std::exit(1);
}
TV_WEAK void psx_game_codegen_setup_apply(KeshLauncherCGameInfo*) {}  // no code-generation set-up in this build

// ---- Diagnostics: the function-trace ring records nothing yet ----

TV_WEAK uint64_t fntrace_counter() { return 0; }
TV_WEAK int fntrace_entry(uint64_t, FnTraceEntry* out) {
  *out = FnTraceEntry{};
  return 0;
}


// ---- Online admission: no core is linked, so every frame is admitted at once ----

TV_WEAK void netplay_barrier_admit(int) {}
