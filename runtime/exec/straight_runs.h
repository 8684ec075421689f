// Straight runs of plain ALU words, decoded once for the interpreter's fast run.
//
// A plain word is one whose whole effect is a register result and one cycle on a quiet pipeline:
// the shifts, ADDU, SUBU, the logic operations, SLT and SLTU, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI and
// LUI (never ADD, ADDI or SUB, which may trap). A run is kept by its first word's guest address in a
// small cache and compared with the words in memory at every use, so a run is right whatever
// rewrote its words (CPU stores, DMA, loaders, state loads): a changed word is decoded again.
//
// The caller decides when a run may take the place of the step: the fast run asks only where its
// step would charge each word one cycle in line and do nothing else.
#pragma once

#include <cstdint>

// Most words one run holds.
constexpr uint32_t kStraightRunMaxWords = 16;

// Runs at most `limit` plain words from guest address pc, whose words are at `words` (host memory;
// the words up to the end of pc's 4 KiB page may be read). Returns the words run, each leaving the
// registers as the general step would (r0 stays 0): 0 when fewer than two plain words start there
// (nothing is run then). The caller charges and counts them.
uint32_t straight_run_exec(uint32_t* gpr, const uint8_t* words, uint32_t pc, uint32_t limit);

// A loop positioned at its closing branch (J, BEQ or BNE back to pc, at pc + 4k, with a plain delay
// slot), its k plain words from pc just run by straight_run_exec: runs at most `passes` passes of
// the branch, the slot and the k words, each only while the branch is taken, and returns the passes
// run (0 when the words do not qualify). The caller charges and counts them and answers for
// everything the branch's follow-up would have done between passes.
uint32_t straight_loop_exec(uint32_t* gpr, const uint8_t* words, uint32_t pc, uint32_t k, uint32_t branch,
                            uint32_t slot, uint32_t passes);

// Whether a word is plain (the caller's tests use this to build programs).
bool straight_run_word_is_plain(uint32_t word);

// Runs and loop passes taken since start.
uint64_t straight_runs_taken();
