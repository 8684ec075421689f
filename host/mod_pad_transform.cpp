// The pad transform a plug-in may install for player 1: its descriptor checked, its output validated
// (anything invalid becomes the neutral frame), and one neutral frame after its removal.
#include <cstdio>

#include "host/pad_external_input.h"

namespace {

// A copy of the accepted descriptor, so later runs do not read the plug-in's own struct; valid()
// takes allowed_types from it.
VIZOvePadTransformDesc s_xf{};
bool s_active = false;
// Set when an active transform is removed and cleared by the next run, which then delivers one
// neutral frame.
bool s_release = false;
int s_bad_count = 0;

VIZOvePadOutput neutral(uint32_t type) { return {40, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

// The type <= 3 test comes before the shift and keeps it in range. Each bit of allowed_types
// permits one type: 5 (binary 101) permits types 0 and 2.
bool valid(const VIZOvePadOutput& o) {
  return o.struct_size == 40 && o.buttons <= 0xFFFF && o.type <= 3 && (s_xf.allowed_types >> o.type & 1) &&
         o.lx <= 255 && o.ly <= 255 && o.rx <= 255 && o.ry <= 255 && o.v1 <= 255 && o.v2 <= 255 && o.v3 <= 255;
}

// s_active is read before it is cleared, so a removal with nothing installed asks for no neutral
// frame.
void remove() {
  if (s_active) s_release = true;
  s_active = false;
  s_xf = VIZOvePadTransformDesc{};
}

}  // namespace

// A null descriptor uninstalls and is accepted even when none is installed; a rejected one leaves
// the current transform in place.
int psx_mod_set_pad_transform(int player, const VIZOvePadTransformDesc* desc) {
  if (player != 0) return 0;
  if (!desc) {
    remove();
    return 1;
  }
  if (desc->struct_size != 24 || !desc->callback || desc->allowed_types < 1 || desc->allowed_types > 15 ||
      desc->initial_type > 3 || !(desc->allowed_types >> desc->initial_type & 1)) {
    std::fprintf(stderr,
                 "tessivane: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                 "allowed_types 0x%x, initial_type %u\n",
                 0u, desc->struct_size, 24u, desc->callback ? "set" : "NULL", desc->allowed_types, desc->initial_type);
    return 0;
  }
  s_xf = *desc;
  s_active = true;
  // Installing before the pending neutral frame was delivered cancels that frame.
  s_release = false;
  s_bad_count = 0;
  return 1;
}

int mod_pad_transform_present(int player) { return player == 0 && s_active ? 1 : 0; }

void mod_pad_transform_reset() {
  remove();
  s_bad_count = 0;
}

int mod_pad_transform_initial_type(int player) { return player == 0 && s_active ? int(s_xf.initial_type) : -1; }

int mod_pad_transform_run(int player, const VIZOvePadFrame* frame, const VIZOvePadOutput* suggested,
                          VIZOvePadOutput* out) {
  if (player != 0 || !frame || !out || (!s_active && !s_release)) return 0;
  if (!s_active) {
    s_release = false;
    *out = neutral(frame->type);
    return 1;
  }
  const VIZOvePadOutput base =
      suggested ? *suggested
                : VIZOvePadOutput{40, frame->buttons, frame->type, frame->lx, frame->ly, frame->rx, frame->ry, 0, 0, 0};
  // The callback edits a copy: when it returns 0, whatever it wrote is dropped and base goes out
  // without the valid() check.
  VIZOvePadOutput result = base;
  if (!s_xf.callback(frame, &result)) {
    *out = base;
  } else if (valid(result)) {
    *out = result;
  } else {
    // Reports the 1st, 601st, 1201st invalid frame and so on; installing or resetting starts the
    // count again.
    if (s_bad_count++ % 600 == 0)
      std::fprintf(stderr,
                   "tessivane: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                   "buttons 0x%x); delivering neutral (%u so far)\n",
                   0u, result.struct_size, result.type, result.buttons, unsigned(s_bad_count));
    *out = neutral(frame->type);
  }
  return 1;
}
