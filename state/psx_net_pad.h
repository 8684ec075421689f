// PsxNetPad: the 8-byte pad record in which every pad source (the host's sampling, the self-check,
// online peers) hands one controller sample to the pad port, and the functions that apply it.
#pragma once

#include <cstdint>

struct PsxNetPad {
  uint16_t buttons;  // active low, as the pad port takes it
  uint8_t axes[4];   // pad: the four stick bytes in the port's order; neGcon: twist, L, I, II
  uint8_t type;      // 0 digital, 1 analog, 2 JogCon, 3 neGcon
  uint8_t normalized;
};
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad is 8 bytes");

// Sets the normalised flag; a type above 3 becomes 0; digital pads centre every axis; analog pads
// and JogCons snap 105..151 to 128; a neGcon only its twist axis.
void psx_netplay_normalize_pad(PsxNetPad* pad);
// Port 0 only (the first pad port; other ports are ignored): button word, sticks, neGcon inputs.
void psx_pad_update_input(int port, const PsxNetPad* pad);
// As psx_pad_update_input, and requests the pad type (taking effect at the port's next safe point).
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);
