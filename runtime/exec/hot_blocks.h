// Hot blocks: guest code the interpreter's fast run keeps coming back to, decoded once into threaded
// code and run from block to block while nothing is called out.
//
// A block is the run of fast words from a transfer target (or from where the block before it ended)
// to a control transfer and its delay slot, or to a word it does not take; it goes on through
// transfers that always reach a new place in its page. Its operations carry their handlers, registers
// and immediates; what a word does to the load delay is resolved beforehand, and its cycle charges and
// the load-timing pipeline it leaves are worked out once for each pipeline shape (the load-timing
// fields and the load delay) it is entered with. A block is kept by its guest address and compared
// with the words in memory when a chain first enters it (again after any store of the chain onto a
// decoded word), so whatever rewrote them is seen; it runs only while every word is fetched already
// (execution bits set, cache tags their own address).
//
// The fast run hands a chain of blocks its held state where its step would do no more than charge in
// line, run plain RAM accesses and follow transfers whose target tests would say "go on": a block runs
// only where its charges end short of the service cycle, so nothing in it can be called out, and its
// transfers' boundary checks would take their quiet exit. A word that would leave that (an access that
// is not plain RAM, a store onto the running block, a misaligned jump, an overflow that keeps a pending
// load's claim) ends the chain before it, with the machine as the step would leave it there.
#pragma once

#include <cstdint>

struct CPUState;

// In-page transfer targets whose follow-up tests all said "go on" since the last call out and the
// block loop's entry, with their run ends: a transfer to one finds nothing those tests read changed.
// Every call out resyncs and every new block moves g_fast_known_epoch, which forgets them all; a target
// is held only while it lies in the block loop's dirty page. The fast run fills them; a chain of hot
// blocks follows only the targets held here.
struct KnownTarget {
  uint64_t epoch;
  uint32_t target, run_end;
  // Whether a straight run may start there (its first two words are plain), -1 not asked: only a
  // jump back asks, so loops of other words pay one test per pass.
  int8_t straight;
};
inline KnownTarget g_fast_known_targets[64];
inline uint64_t g_fast_known_epoch = 1;  // no slot holds it before its first use
inline KnownTarget& fast_known_target_slot(uint32_t target) {
  return g_fast_known_targets[(target >> 2) & 63];  // a loop within 256 bytes keeps every target
}

// The fast run's held state handed to a chain and back. A chain follows a transfer's target itself where
// the run's tests of it would only say "go on" (a target the run holds, or one in the dirty page while
// the tests are plain), as the run would: it records nothing the run holds.
struct HotChain {
  CPUState* cpu;
  uint8_t* ram;  // main RAM (host), indexed by ram_mask
  uint32_t ram_mask;
  bool load_delay;  // the load-timing pipeline runs
  // In: the address to go on at, the run end of its stretch, the block loop's dirty page and stop
  // address. Out: where the run goes on (kHotGoOn), the transfer's own address (the other exits).
  uint32_t pc, run_end, dirty_page, stop;
  // The target tests of a transfer into the dirty page say "go on" unless the target ends the block:
  // no span, no shard loader, entry or replacement hook, and the block's entry above the low 64 KiB.
  bool targets_plain;
  // Whether a JAL's callee is interpreted in place (the run's answer: 0 no, 1 for this call, 2 while
  // nothing is called out and its first word stays).
  int (*jal_in_place)(uint32_t pc, uint32_t target);
  uint32_t batch, batch_stop;  // the held cycle batch (batch_stop 0: none held)
  uint64_t budget;             // the run's instruction budget (counts down)
  uint64_t flushed_budget;     // out: the budget at the last published count
  int64_t poll_at;             // the budget at or below which the debug poll is due (-1: never)
  uint32_t last_target;        // the last transfer target followed
  uint32_t jal_target, jal_word;  // a call target made in place for any caller, with its first word
  uint32_t slots;  // delay slots run since the last published count (in and out)
  // The block loop's block: whether its entry lies in the low 64 KiB, and its instruction count as the
  // run holds it (n, and the budget it counts down from); in and out.
  bool entry_low;
  uint64_t n, budget0;
  // At a transfer that ends the block loop's block (its entry or the target in the low 64 KiB), with
  // the cycle counter written: the chained entry the run would make next, `done` its block's count.
  // Returns the new block's run end (0: the run would not make it; nothing was done); its budget and
  // debug-poll mark are entry_budget and entry_poll_at. Null: the chain makes none.
  uint32_t (*chained_entry)(void* ctx, uint32_t target, uint64_t done);
  uint64_t entry_budget;
  int64_t entry_poll_at;
  void* entry_ctx;
  uint32_t entries;  // out: the chained entries made
  // A JAL into the low 64 KiB the chain makes in place (null: the run makes every such call). At the
  // JAL's end: the entry the call's nested dispatch would make at `target`, `done` the caller block's
  // count; returns the callee's run end (0: the run makes the call, nothing done). At the callee's
  // return: that dispatch's end, `done` its last block's count. A chain that leaves inside the callee
  // first puts back what both entries did (undo) and leaves the call to the run.
  uint32_t (*call_entry)(void* ctx, uint32_t target, uint64_t done);
  uint32_t (*call_chained_entry)(void* ctx, uint32_t target, uint64_t done);  // chained_entry inside the callee
  void (*call_return)(void* ctx, uint64_t done);
  void (*call_undo)(void* ctx);
  // The chain's own counts across its chained entries, kept in the record rather than in the blocks'
  // registers.
  struct Marks {
    uint64_t insns_before, flushed_in, spent, budget_in;
    uint32_t checks_before, slots_in, checks_mark;
  } marks;
  // Out: the instructions counted at the chain's boundary checks (each the quiet exit) and the checks,
  // and the transfer's word (kHotTransfer, kHotTargetTests).
  uint64_t insns_published;
  uint32_t checks;
  uint32_t word;
};

// Where a chain leaves the fast run.
enum HotExit : uint8_t {
  kHotGoOn,         // at `pc`, inside the stretch that ends at `run_end` (a word not run yet)
  kHotTransfer,     // the transfer at `pc` ran with its slot (cpu->pc its target): its follow-up is the run's
  kHotTargetTests,  // the transfer's boundary check took its quiet exit: the target's tests are the run's
  kHotCall,         // the JAL at `pc` ran with its slot (cpu->pc its target): its call is the run's
};

// Heads of blocks by guest address: whether a chain is worth starting at pc, counting the visits of an
// address with no block so that one is decoded once it comes back.
struct HotHead {
  uint32_t pc;
  uint16_t heat;  // visits: before the block is decoded, then between tries of a head that does not pay
  uint8_t live;   // a block with words to run starts here
  int8_t credit;  // chains started here ran long enough to pay for themselves (below 0: they did not)
};
constexpr uint32_t kHotBlocks = 1024;
constexpr uint16_t kHotHeat = 2;  // visits of a go-on address before its block is decoded
inline HotHead g_hot_heads[kHotBlocks];
inline uint32_t hot_block_slot(uint32_t pc) { return ((pc >> 2) * 0x9E3779B1u) >> 22; }
static_assert(kHotBlocks == 1u << (32 - 22));

// Chains are run (tests turn them off to hold the fast run alone against the general step).
inline bool g_hot_blocks_on = true;

// A head whose block cannot run, or whose chains do not pay, is tried again every 256th visit.
[[gnu::always_inline]] inline bool hot_chain_wanted(uint32_t pc) {
  HotHead& h = g_hot_heads[hot_block_slot(pc)];
  if (h.pc == pc) return (h.live != 0 && h.credit >= 0) || (++h.heat & 0xFF) == 0;
  return ++h.heat >= kHotHeat;
}

// Runs blocks from c.pc while each may run; the fast run's held state comes back in `c`, and the CPU
// record, the cycle counter and the batch's limit are left as the step would leave them at the exit.
// The caller found every switch quiet (no hook, replay, scale or service; RAM loads and stores plain
// and unwatched, the cache model on), the transfer's boundary check's hoisted tests holding, and the
// instructions counted so far published.
HotExit hot_chain_run(HotChain& c);

// Blocks run since start, the chained entries chains made and the held I/O answers they took.
uint64_t hot_blocks_taken();
uint64_t hot_chain_entries();
uint64_t hot_chain_polls();
// Forgets every block and pipeline shape (tests start from none).
void hot_blocks_forget();
