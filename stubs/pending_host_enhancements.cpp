// The mod runtime's host-enhancement requests before it lands (mods/host_enhancements.h): no plug-in
// requests anything, so the block is all zero and the appliers are never called. Weak, so the mod
// runtime or a test's fake wins.
#include <cstring>

#include "mods/host_enhancements.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK void psx_host_enh_reset() {}
TV_WEAK void psx_host_enh_requests(PsxHostEnhancementRequests* out) {
  if (out) std::memset(out, 0, sizeof *out);
}
TV_WEAK void psx_host_enh_set_live_applier(void (*)()) {}
TV_WEAK void psx_host_enh_set_resolution_applier(int (*)()) {}
TV_WEAK void psx_mod_internal_resolution_reset() {}
