// The functions that normalise a PsxNetPad and apply it to the pad port.
#pragma once

#include "input/psx_net_pad.h"

// Sets the normalised flag; a type above 3 becomes 0; digital pads centre every axis; analog pads
// and JogCons snap 105..151 to 128; a neGcon only its twist axis.
void psx_netplay_normalize_pad(PsxNetPad* pad);
// Port 0 only (the first pad port; other ports are ignored): button word, sticks, neGcon inputs.
void psx_pad_update_input(int port, const PsxNetPad* pad);
// As psx_pad_update_input, and requests the pad type (taking effect at the port's next safe point).
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);
