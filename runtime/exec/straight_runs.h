// Straight runs of plain ALU words and RAM loads and stores, decoded once for the interpreter's fast
// run.
//
// A plain word is one whose whole effect is a register result and one cycle on a quiet pipeline:
// the shifts, ADDU, SUBU, the logic operations, SLT and SLTU, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI and
// LUI (never ADD, ADDI or SUB, which may trap). A run is kept by its first word's guest address in a
// small cache and compared with the words in memory at every use, so a run is right whatever
// rewrote its words (CPU stores, DMA, loaders, state loads): a changed word is decoded again.
//
// The caller decides when a run may take the place of the step: the fast run asks only where its
// step would charge each word one cycle in line and do nothing else, or (a timed run, below) where
// its step would charge in line and touch nothing but the registers, the load-timing pipeline and RAM.
#pragma once

#include <cstdint>

// Most words one run holds.
constexpr uint32_t kStraightRunMaxWords = 16;

// Runs at most `limit` plain words from guest address pc, whose words are at `words` (host memory;
// the words up to the end of pc's 4 KiB page may be read). Returns the words run, each leaving the
// registers as the general step would (r0 stays 0): 0 when fewer than two plain words start there
// (nothing is run then), or when a RAM access lies among the first `limit` words (a timed run's). The
// caller charges and counts them.
uint32_t straight_run_exec(uint32_t* gpr, const uint8_t* words, uint32_t pc, uint32_t limit);

// A loop positioned at its closing branch (J, BEQ or BNE back to pc, at pc + 4k, with a plain delay
// slot), its k plain words from pc just run by straight_run_exec: runs at most `passes` passes of
// the branch, the slot and the k words, each only while the branch is taken, and returns the passes
// run (0 when the words do not qualify). The caller charges and counts them and answers for
// everything the branch's follow-up would have done between passes.
uint32_t straight_loop_exec(uint32_t* gpr, const uint8_t* words, uint32_t pc, uint32_t k, uint32_t branch,
                            uint32_t slot, uint32_t passes);

// A run may also hold RAM loads and stores (LB, LBU, LH, LHU, LW, SB, SH, SW), and may start on a
// busy pipeline: such a run is timed, each word stepped as the interpreter's general step does (the
// load in its delay slot ages, the load-timing pipeline absorbs or charges, a load's value arrives one
// word late) on the CPU record's own fields, its charges added to the held cycle batch as the step's
// in-line charge adds them. A timed run stops before a word it cannot run so: an access outside main
// RAM (and its mirrors) or unaligned, an access kind the caller did not allow, a store that owes more
// than its bytes (a filtered, watched or code page) or that lands on the words being run, a word whose
// charges could reach t.end; that word is left to the step.
struct CPUState;
struct StraightTimed {
  CPUState* cpu;
  uint8_t* ram;  // main RAM (host), indexed by ram_mask
  uint32_t ram_mask;
  uint32_t batch;  // in: the held cycle batch; out: as the words left it
  uint32_t stop;   // and its stop (0: none open)
  uint64_t end;    // every word ends below this cycle (counter and batch), at most the service cycle
  uint8_t allow;   // kStraight* below; no kStraightTimed: no timed run
};
constexpr uint8_t kStraightTimed = 1, kStraightLoads = 2, kStraightByteLoads = 4, kStraightStores = 8,
                  kStraightLoadDelay = 16,  // the load-timing pipeline runs
                  kStraightCommits = 32;    // a batch meeting its stop commits and the next opens in line
                                            // (no cycle scale, replay, conservative step or service)

// The timed run from pc, at most `limit` words (those up to the end of pc's page may be read): the
// words run, 0 when none (nothing changed). psx_cycle_count, g_psx_cyc_batch and its limit are left as
// the words' in-line charges leave them.
uint32_t straight_run_exec_timed(StraightTimed& t, const uint8_t* words, uint32_t pc, uint32_t limit);

// straight_loop_exec with every word timed (the branch and slot too): a pass is begun only while its
// branch is taken, its slot may run and all its charges end below t.end. A pass may stop part-way
// after its slot, before a word the run cannot take. Each pass's branch publishes the batch
// (g_psx_cyc_batch) as its boundary check would find it. Returns the passes begun (each crossed its
// boundary check) and the words run after the last one's slot.
struct StraightLoopTimed {
  uint32_t passes, after;
};
StraightLoopTimed straight_loop_exec_timed(StraightTimed& t, const uint8_t* words, uint32_t pc, uint32_t k,
                                           uint32_t branch, uint32_t slot, uint32_t passes);

// Whether a word is plain (the caller's tests use this to build programs).
bool straight_run_word_is_plain(uint32_t word);

// Runs and loop passes taken since start.
uint64_t straight_runs_taken();
