// The start-up decision of what the high-level BIOS hook does, from what was asked and what the
// active BIOS image offers. Pure; the host driver configures the hook with the result.
#pragma once

struct PsxBiosHlePlan {
  int calls_on;
  int boot_skip_on;
  int calls_unavailable;  // asked for, but the image has no event-delivery anchor
  int skip_unavailable;   // wanted, but the image has no shell-entry anchor
};

PsxBiosHlePlan psx_bios_hle_plan(int calls_requested, int keep_intro, int boot_skip_requested,
                                 int deliver_anchor_present, int shell_anchor_present, int game_entry_known);
