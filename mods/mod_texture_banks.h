// Texture banks: private texture images of plug-ins outside VRAM. A bank is an image of 16-bit words
// laid out like VRAM words (1-1024 wide, 1-512 high) under a number 1-65535; all banks together hold
// at most 256 MiB. Plug-ins write shaded textured triangles (GP0 0x34-0x37) into registered packet
// arenas with the bank number in the spare top bytes of the second and third colour words; the GPU
// asks for that number and for an optional precision block after the packet, and the OpenGL
// renderer samples the bank in place of VRAM. A resolver callback can make banks on demand.
//
// Refusals give 0 (or null) and change nothing; nothing is printed. Emulator thread only.
#pragma once

#include <cstdint>

// 1 when defined, or when identical to the existing definition (a bank is never redefined in place).
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
// Frees banks first .. first + count - 1 (refused for bank 0, count 0, past 65535 or inside the resolver).
int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count);
// Called with a bank number the first time the renderer needs an undefined bank; null clears it.
void psx_mod_set_texture_bank_resolver(int (*resolve)(uint32_t bank));
void psx_mod_set_texture_bank_batching(int on);
// A zeroed packet arena of at least 40 bytes in the mod GPU-DMA memory (16 at most); 0 when refused.
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t size, uint32_t alignment);

// `reset` 0 does nothing and succeeds; otherwise as the reset below.
int mod_texture_banks_begin_session(int reset);
// Frees every bank, the arenas, the resolver and batching; refused inside the resolver or a render pass.
int mod_texture_banks_reset_session();

// The GPU: the bank a 9-word shaded textured triangle names (byte 15 | byte 27 << 8) when it lies
// wholly in an arena, else 0.
uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* words, uint32_t count);
// The precision block after such a packet (tag "1PTH", three weights in (0, 1], six positions in
// -2048..2048 relative to the drawing offset): 1 with both outputs filled, else 0.
int mod_texture_packet_precision(uint32_t address, float weights[3], float positions[6]);
// The OpenGL renderer: the bank's words (null when none, after asking the resolver), its size written.
const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height);
// 1 when a textured draw may join a batch: always without a bank; with one, batching on, no mask check
// and semi-transparency mode 0, 1 or 3.
int mod_texture_bank_batchable(int bank_selected, int check, int semi);
