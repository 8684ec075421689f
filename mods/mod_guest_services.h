// Guest services for plug-ins: calling guest functions (charged, or with guest time rolled back),
// completing CD reads from bytes a plug-in holds, writing guest RAM as a CD-ROM DMA or as host
// stores, sample banks and private voices of the SPU, uploads into SPU RAM, and the image upload the
// console SDK's LoadImage performs. Each checks its arguments and hands the work to the device that
// owns it. Inside a host-output scope every service that would change guest or device state does
// nothing and gives 0; only the bank epoch and the active-voice mask answer there.
//
// Results: 1 done, 0 refused, unless stated. Every refusal is silent and changes nothing.
// Emulator thread only, from inside guest hooks.
#pragma once

#include <cstdint>

struct CPUState;

// v0 of the function at `target`, entered with a0-a3 and ra = `return_address`; every general
// register, pc, hi and lo are put back afterwards. Guest time advances as the callee ran. Without a
// BIOS back-end that can call, nothing runs and the result is the v0 held before.
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
// The same inside an uncharged span: the call costs no guest time unless it runs past
// `freeze_limit` cycles (0: never thaws); then `charged` is 1 and the cycles stay. Nested in another
// span (or in a render pass's frozen time) the call runs, reports 0 and the outer span decides.
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t freeze_limit, int* charged);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t freeze_limit,
                                              int* charged, uint64_t* cycles);

// `data` holds count x 2048 bytes; accepted only when the drive sits exactly at `lba` in a plain
// double-speed read and the final sector equals the disc's. The drive is then left as if it had read
// the range and stopped; a refusal leaves the game's read going on from the disc.
int psx_mod_resident_cd_read(uint32_t guest_address, const uint8_t* data, uint32_t lba, uint32_t count);
// Delivers the running read's next sector (2048 user bytes) at once.
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data);
// Words through the bus as a CD-ROM DMA (address and length multiples of 4, inside RAM); `tag` >= 0
// goes to the CD DMA log.
int psx_mod_dma_write_ram(uint32_t guest_address, const uint8_t* data, uint32_t length, int tag);
// Host stores: bytes up to a word boundary, whole words, then the rest; segment bits kept.
int psx_mod_host_write_ram(uint32_t guest_address, const uint8_t* data, uint32_t length);

// Sample banks 1-31 (length a multiple of 16, at most 512 KiB; an identical re-registration gives 1).
int psx_mod_spu_sample_bank(uint32_t bank, const uint8_t* data, uint32_t length);
// Changes whenever the SPU drops every bank: register again when it differs from the stored value.
uint32_t psx_mod_spu_sample_bank_epoch();
// Hardware voice 0-23 reads its next key-on from `bank` (0: SPU RAM).
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank);
// Private voice 0-23 from a registered bank; `regs` the eight voice registers in hardware order;
// mode bit 0 noise, bit 1 reverb.
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t regs[8], uint32_t mode);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(uint32_t voice, int left, int right);
uint32_t psx_mod_spu_private_voice_active();
// Guest RAM into SPU RAM at `spu_address` (a multiple of 8) as a DMA write; `stop` ends the transfer
// mode afterwards.
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t length, int stop);
// Guest RAM (x, y, width, height in VRAM pixels; (w x h + 1) / 2 words) into VRAM through GP0, the
// DMA direction left as LoadImage leaves it.
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);
