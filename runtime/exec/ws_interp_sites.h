// The interpreter's widescreen code-shape analyses: whether the code around an address holds a
// screen cull, the BLTZ decision at cull sites, and the guest-word reader of the SXY fold check.
// Answers are cached per address, keyed by the code generation and the word at the address, so
// rewritten code is analysed again. Emulator thread only.
#pragma once
#include <cstdint>

// Whether the code within 512 bytes of address compares against the screen width and height.
int ws_cull_site(uint32_t address);
// The BLTZ at pc with word and rs's value: taken or not, after the widescreen sites' rules.
int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t rs_value);
// The guest RAM word at position (through the RAM mirror mask), 0xFFFFFFFF above 0x7FFFFF.
uint32_t sxy_fold_word(uint32_t position);
// Forgets every cached answer (tests, and a machine reset).
void ws_interp_sites_reset();
