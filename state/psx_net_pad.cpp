// The pad record: normalising and applying it to the pad port.
#include "state/psx_net_pad.h"

#include <initializer_list>

#include "input/sio.h"

void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (!pad) return;
  pad->present = 1;
  if (pad->type > 3) pad->type = 0;
  const auto dead_zone = [](uint8_t& a) {
    if (a >= 105 && a <= 151) a = 128;
  };
  if (pad->type == 0) {
    pad->lx = pad->ly = pad->rx = pad->ry = 0x80;
  } else if (pad->type == 3) {
    dead_zone(pad->lx);
  } else {
    for (uint8_t* a : {&pad->lx, &pad->ly, &pad->rx, &pad->ry}) dead_zone(*a);
  }
}

void psx_pad_update_input(int port, const PsxNetPad* pad) {
  if (port != 0 || !pad) return;
  sio_set_pad_state_slot(0, pad->buttons);
  if (pad->type == 3) {
    sio_set_pad_sticks(0, pad->lx, 128, 128, 128);
    // The neGcon inputs travel in the rx, ry and ly fields, in that order, so those three never
    // reach the sticks.
    sio_set_pad_negcon(0, pad->rx, pad->ry, pad->ly);
  } else {
    sio_set_pad_sticks(0, pad->lx, pad->ly, pad->rx, pad->ry);
    // Zeroes the neGcon inputs so that values set by an earlier type 3 record do not linger.
    sio_set_pad_negcon(0, 0, 0, 0);
  }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad* pad) {
  if (port != 0 || !pad) return;
  if (sio_pad_on_multitap(0) && !sio_get_multitap_analog()) sio_set_pad_config_capable(0, 0);
  psx_pad_update_input(0, pad);
  // The record is const here and may arrive without having been normalised, so the type limit is
  // applied again.
  sio_request_pad_type(0, pad->type > 3 ? 0 : pad->type);
}
