// One player's pad for this VBlank from host input, a controller source, the save-state input
// guard, host extras, a pad transform and the mouse, in that order; and the live-mouse test.
#include "host/pad_external_input.h"

int pad_ext_live(const PadExtBlockers* b) {
  if (!b) return 0;
  for (int v : b->v)
    if (v) return 0;
  return 1;
}

// Returns 0 only when no source supplies a state and the local capture fails. The guard is read
// once, so each stage of this call works from the same answer.
int pad_ext_resolve(const PadExtOps* ops, int player, PsxNetPad* pad) {
  const int guard = ops->guard_active ? ops->guard_active(ops->context) : 0;
  VIZOveControllerState state{};
  int released = 0, from_source = 0;
  if (ops->source_sample && ops->source_sample(ops->context, player, &state, &released)) {
    if (released) {
      // A release fills the pad and ends here, so neither the transform nor the mouse fold touches
      // that pad.
      ops->source_release(ops->context, player, pad);
      if (player == 0) ops->mouse_reset(ops->context);
      return 1;
    }
    PsxNetPad local = kPsxNetPadNeutral;
    const int have_local = ops->capture_local(ops->context, player, &local, guard);
    // Buttons are active low, so AND merges presses from both sides: 0xFFFE & 0xBFFF gives 0xBFFE,
    // both held. Without a local pad, 0xFFFF leaves the source's low 16 bits unchanged.
    pad->buttons = static_cast<uint16_t>(state.buttons & (have_local ? local.buttons : 0xFFFFu));
    ops->source_resolve(ops->context, player, &state, guard, pad);
    from_source = 1;
  } else if (!ops->capture_local(ops->context, player, pad, guard)) {
    if (player == 0) ops->mouse_reset(ops->context);
    return 0;
  }
  if (ops->pad_transform) {
    VIZOvePadFrame frame = {44, static_cast<uint32_t>(player), pad->buttons, pad->lx, pad->ly, pad->rx, pad->ry,
                            pad->type, 0, 0, 0};
    // Built before the host_pad reading below replaces the frame's values, so the suggestion keeps
    // the resolved pad.
    const VIZOvePadOutput suggested = {40, pad->buttons, pad->type, pad->lx, pad->ly, pad->rx, pad->ry, 0, 0, 0};
    if (pad->type == 0 && !guard && !from_source && ops->host_pad) {
      uint16_t b = 0;
      uint8_t axes[4];
      if (ops->host_pad(ops->context, player, &b, axes)) {
        frame.buttons = b;
        frame.lx = axes[0], frame.ly = axes[1], frame.rx = axes[2], frame.ry = axes[3];
      }
    }
    if (ops->host_extras) ops->host_extras(ops->context, player, &frame.flags, &frame.extra1, &frame.extra2);
    if (from_source) frame.flags |= 8;
    if (guard) frame.extra1 = frame.extra2 = 0;
    VIZOvePadOutput out{};
    if (ops->pad_transform(ops->context, player, &frame, &suggested, &out)) {
      // Under the guard the transform still picks the type, but its buttons and axes are replaced,
      // so no held input gets through.
      if (guard) out.buttons = 0xFFFF, out.lx = out.ly = out.rx = out.ry = 128, out.v1 = out.v2 = out.v3 = 0;
      pad->buttons = static_cast<uint16_t>(out.buttons);
      pad->type = static_cast<uint8_t>(out.type);
      // Type 3 takes its last three axis bytes from v3, v1 and v2; ly, rx and ry are ignored.
      if (out.type == 3) {
        pad->lx = static_cast<uint8_t>(out.lx), pad->ly = static_cast<uint8_t>(out.v3);
        pad->rx = static_cast<uint8_t>(out.v1), pad->ry = static_cast<uint8_t>(out.v2);
      } else if (out.type == 0) {
        pad->lx = pad->ly = pad->rx = pad->ry = 128;
      } else {
        pad->lx = static_cast<uint8_t>(out.lx), pad->ly = static_cast<uint8_t>(out.ly);
        pad->rx = static_cast<uint8_t>(out.rx), pad->ry = static_cast<uint8_t>(out.ry);
      }
    }
  }
  if (player != 0) return 1;
  if (guard || pad->type == 3) ops->mouse_reset(ops->context);
  else ops->mouse_fold(ops->context, pad->present, pad->type, pad->buttons, &pad->rx, &pad->ry);
  return 1;
}
