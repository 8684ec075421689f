#include "runtime/core/bios_hle_plan.h"

PsxBiosHlePlan psx_bios_hle_plan(int calls_requested, int keep_intro, int boot_skip_requested,
                                 int deliver_anchor_present, int shell_anchor_present, int game_entry_known) {
  PsxBiosHlePlan p{};
  p.calls_on = (calls_requested && deliver_anchor_present) ? 1 : 0;
  p.calls_unavailable = (calls_requested && !deliver_anchor_present) ? 1 : 0;
  const bool skip_wanted = (calls_requested && !keep_intro) || boot_skip_requested;
  // Without a known game entry there is nowhere to land after the skip: silently off.
  if (skip_wanted && game_entry_known) {
    p.boot_skip_on = shell_anchor_present ? 1 : 0;
    p.skip_unavailable = shell_anchor_present ? 0 : 1;
  }
  return p;
}
