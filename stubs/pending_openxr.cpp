// OpenXR is compiled out of this build: no session ever runs (weak; alone in its file so that what
// links it takes no other stand-in along).
#include "host/openxr_ready.h"

#include <cstring>

__attribute__((weak)) int psx_openxr_session_active() { return 0; }
// No statistics: all zero, failing as not compiled.
__attribute__((weak)) void psx_openxr_stats(PsxOpenxrStats* out) {
  *out = PsxOpenxrStats{};
  std::strcpy(out->error, "not_compiled");
}
