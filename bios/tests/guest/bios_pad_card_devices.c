/* bios_pad_card with a pad and a formatted card attached: the data must come through. */
#define WANT_DEVICES 1
#include "bios_pad_card.c"
