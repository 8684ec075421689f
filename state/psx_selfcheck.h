// The determinism self-check (PSX_RB_SELFCHECK): while the game runs it repeatedly takes a raw
// snapshot at a safe point, records the pads and state digests of the next frames, reloads the
// snapshot several times, feeds the recorded pads back and compares each re-run with the first,
// reporting every window on stderr as PASS or FAIL with the parts that differed. It needs the
// high-level scheduler, whose resume-at-address jump continues the guest from a loaded snapshot.
// Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);

int psx_selfcheck_enabled();
int psx_selfcheck_defer_present();
int psx_selfcheck_resim_active();
int psx_selfcheck_input_locked();
int psx_selfcheck_replay_input();

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, int type);
int psx_selfcheck_mash_override(uint16_t* word);
// Once per frame after its input and emulation; hold 1 keeps windows shut (more local pads than ports).
void psx_selfcheck_finish_frame(int hold);
// At interrupt checks (safe points).
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// After the frame is presented: a load the re-run deferred to this point.
void psx_selfcheck_flush_load();

// What a load resumes the guest through (psx_scheduler_resume_at, which does not return; tests
// replace it with one that does).
void psx_selfcheck_set_resume(void (*fn)(uint32_t pc));

// The mash generator's next value (xorshift32).
uint32_t psx_selfcheck_xorshift(uint32_t* state);
