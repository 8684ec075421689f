#include "runtime/exec/hot_blocks.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "diag/diag_services.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts_boundary.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio_held.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/ram_store_plain.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/muldiv_results.h"
#include "runtime/exec/pipeline_roles.h"
#include "runtime/exec/threaded_code.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ---- Pipeline shapes ----
//
// The load-timing fields (read_absorb through ld_absorb, one run of bytes in the CPU record), the
// load delay's register and age, and whether loads are timed: everything a word's charges and its
// load-delay handling depend on besides the word itself.
constexpr uint32_t kPipeAt = offsetof(CPUState, read_absorb), kPipeBytes = 40;
static_assert(offsetof(CPUState, read_absorb_which) == kPipeAt + 33 && offsetof(CPUState, read_fudge) == kPipeAt + 34 &&
              offsetof(CPUState, ld_which) == kPipeAt + 35 && offsetof(CPUState, ld_absorb) == kPipeAt + 36 &&
              offsetof(CPUState, ld_absorb) + 4 == kPipeAt + kPipeBytes);

struct HotShape {
  uint8_t pipe[kPipeBytes];
  uint8_t dreg, daged, load_delay, pad[5];
  bool operator==(const HotShape& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
static_assert(sizeof(HotShape) == 48);

inline HotShape shape_of(const CPUState* cpu, bool load_delay) {
  HotShape s;
  std::memcpy(s.pipe, reinterpret_cast<const uint8_t*>(cpu) + kPipeAt, kPipeBytes);
  s.dreg = static_cast<uint8_t>(cpu->delay_reg);
  s.daged = static_cast<uint8_t>(cpu->delay_aged);
  s.load_delay = load_delay ? 1 : 0;
  std::memset(s.pad, 0, sizeof s.pad);
  return s;
}
inline void shape_store(CPUState* cpu, const HotShape& s) {
  std::memcpy(reinterpret_cast<uint8_t*>(cpu) + kPipeAt, s.pipe, kPipeBytes);
  cpu->delay_reg = s.dreg;
  cpu->delay_aged = s.daged;
}

// Shapes by number (0: none); once the table is full no new one is taken, and blocks entered with
// a new shape are left to the step.
constexpr uint32_t kShapes = 4096, kShapeHash = 8192;
HotShape s_shapes[kShapes];
uint16_t s_shape_hash[kShapeHash];
uint32_t s_shape_count = 1;
// The shape the last chain left, whose number the next one usually starts with.
HotShape s_last_shape;
uint16_t s_last_shape_id = 0;

uint16_t shape_intern(const HotShape& s) {
  uint64_t w[6];
  std::memcpy(w, &s, sizeof w);
  uint64_t h = 0;
  for (const uint64_t x : w) h = (h ^ x) * 0x9E3779B97F4A7C15ull;
  for (uint32_t i = uint32_t(h >> 51), n = 0; n < kShapeHash; ++n, i = (i + 1) & (kShapeHash - 1)) {
    const uint16_t id = s_shape_hash[i];
    if (id == 0) {
      if (s_shape_count >= kShapes) return 0;
      s_shapes[s_shape_count] = s;
      s_shape_hash[i] = static_cast<uint16_t>(s_shape_count);
      return static_cast<uint16_t>(s_shape_count++);
    }
    if (s_shapes[id] == s) return id;
  }
  return 0;
}

// ---- Blocks ----

constexpr uint32_t kDriveIndex = 0x1F801800u;  // the drive's index register (physical)

constexpr uint32_t kMaxWords = 32;                  // words of a block, a transfer's slot among them
constexpr uint32_t kMaxOps = 2 * kMaxWords + 4;     // and landings, a slot's check, the end
constexpr uint32_t kMaxCharges = 2 * kMaxWords;     // a load charges twice
constexpr uint32_t kMaxSegs = 8;                    // runs of charges between multiplier words, and after
constexpr uint32_t kVariants = 4;                   // entry shapes kept per block
constexpr uint32_t kLinks = 4;                      // variants a variant went on to, kept
constexpr uint32_t kMaxPieces = 4;                  // runs of words a block goes on through, by its transfers
constexpr uint32_t kMuldivMostWait = 37;            // the longest a move from HI or LO waits
constexpr uint64_t kHotPays = 8;                    // words a chain runs to pay for its start

// Handlers (their places in hot_chain_run).
enum HotKind : uint8_t {
  kHkNop, kHkLand,
  kHkSll, kHkSrl, kHkSra, kHkSllv, kHkSrlv, kHkSrav, kHkAddu, kHkSubu, kHkAnd, kHkOr, kHkXor, kHkNor, kHkSlt, kHkSltu,
  kHkAddiu, kHkSlti, kHkSltiu, kHkAndi, kHkOri, kHkXori, kHkLui,
  // The same into their own first source (a shift's is t): the result made in place.
  kHkAddu2, kHkSubu2, kHkAnd2, kHkOr2, kHkXor2, kHkAddiu2, kHkAndi2, kHkOri2, kHkXori2, kHkSll2, kHkSrl2, kHkSra2,
  // ADD, SUB and ADDI into the register a load in its delay slot claims: an overflow keeps the claim.
  kHkAddClaim, kHkSubClaim, kHkAddiClaim,
  kHkMthi, kHkMtlo, kHkMfhi, kHkMflo, kHkMult, kHkMultu, kHkDiv, kHkDivu,
  // Loads: the value waits in the delay; the P kinds first land another register's pending value.
  kHkLb, kHkLbu, kHkLh, kHkLhu, kHkLw, kHkLbP, kHkLbuP, kHkLhP, kHkLhuP, kHkLwP,
  kHkProbe1, kHkProbe2, kHkProbe4,  // loads into r0: only the access is run
  kHkSb, kHkSh, kHkSw,
  // Polls of I/O registers whose answers are held: a load (its latency planned for its register) and
  // the store of the drive's index it holds; each commits the cycle batch.
  kHkIoLb, kHkIoLbu, kHkIoLw, kHkIoSb,
  kHkSlotLoad, kHkSlotStore,  // a delay slot's access, checked before its branch runs
  kHkBeq, kHkBne, kHkBlez, kHkBgtz, kHkBltz, kHkBgez, kHkBltzal, kHkBgezal, kHkJ, kHkJal, kHkJr,
  kHkLink,  // the link of a transfer the block goes on through
  kHkEndOpen, kHkEndTransfer,
  kHkEndBranch,  // a transfer to one of two places known when decoded: its successors kept by way
  kHkEndChained,  // a transfer in the low 64 KiB, which ends the block loop's block
  kHkEndCall,     // a JAL there into the low 64 KiB, whose call a chain may make in place
  kHkCount
};

struct HotOp {
  const void* code;
  uint8_t d, s, t, x;  // registers; x: a landing register, a run of charges, a slot's word
  uint32_t imm;
};
static_assert(sizeof(HotOp) == 16);

struct HotBlock;

// A run of a block's words in memory: words [first, first + n) of the block, from pc.
struct HotPiece {
  uint32_t pc, lo;  // its address and RAM offset
  uint8_t first, n;
};

// A block's operations and charges for one entry shape, with everything a chain reads at its entry
// (copied from the block) and the variants it went on to last. A link holds while the linked variant
// keeps its serial: a block decoded again, or a variant planned again, takes a new one.
struct alignas(64) HotVariant {
  // What a chain reads at the variant's entry and end, in its first cache line; its links in the next,
  // then its operations.
  uint32_t valid;   // the chain (s_chain) its words and fetch marks were last found its own in
  uint16_t most;    // the most cycles the block may take (its charges, the longest multiplier waits)
  uint8_t special;  // a call (2: into the low 64 KiB): asked at each entry
  uint8_t by_way;   // its links are by way (0 on, 1 the transfer taken), else by target (a JR's)
  uint32_t cost;    // the budget it takes: its words but a transfer's slot
  uint16_t entry, exit;  // shapes
  // Transfers it goes on through (their targets in its page, known when decoded): counted with its
  // own at its end, as each one's boundary check takes its quiet exit; the budget after the last of
  // them is its end's plus `tail` (ended without a transfer) or `mid` (before its own transfer); the
  // last one's target.
  uint8_t inner, tail, mid;
  uint8_t stores;   // its stores, counted once it ends; the last one's address
  uint32_t fall;    // the address after it (past a transfer's slot; the link a transfer writes)
  uint32_t serial;  // 0: none
  uint32_t last_store_pc;
  uint32_t k_pc;    // its transfer's address
  uint32_t inner_to;
  uint32_t pc;      // its address
  uint32_t last;    // the address that must lie in the stretch: the transfer's, else the next word's
  HotBlock* block;
  uint8_t ok;       // the block runs from this shape
  uint8_t kept;     // words compared at entry
  uint8_t segs;     // runs of charges: before each multiplier word (with its own step), then the rest
  uint8_t k;        // words before the transfer (all of them without one)
  uint8_t npieces;
  uint8_t next_link;  // the slot a new link takes where none is free
  uint32_t link_pc[kLinks];  // a link into another page has bit 1 set
  uint32_t link_serial[kLinks];
  HotVariant* link[kLinks];
  HotOp ops[kMaxOps];
  HotPiece pieces[kMaxPieces];
  uint32_t callee;  // a JAL's target, else 1
  uint32_t guard;   // RAM offset of the callee's first word (~0u: not RAM); no store of the block may hit it
  uint64_t fetched;    // 1 + the fetch-marks generation its words were all found fetched under (0: none)
  uint64_t unfetched;  // 1 + the generation one was found not fetched under
  uint32_t words[kMaxWords + 2];
  uint8_t seg_first[kMaxSegs + 1];
  uint16_t seg_total[kMaxSegs];
  uint8_t charges[kMaxCharges];
  uint16_t prefix[kMaxCharges + 8];  // the charges' totals before each (and room to read eight past)
  // For the last run of charges: where an open batch with r cycles left before its limit commits (the
  // first charge whose total from the run's start reaches r; 0xFF: none does).
  uint8_t commit_at[kPsxCycBatchCap + 1];
  uint8_t word_of[kMaxOps];  // each operation's word
};
static_assert(offsetof(HotVariant, link_pc) == 64 && offsetof(HotVariant, ops) == 128,
              "a variant's entry fields and links take one cache line each");

// A decoded block: its words and its variants.
struct HotBlock {
  uint32_t pc;
  uint32_t lo;         // RAM offset of its first word
  uint8_t len;         // words run, a transfer's slot among them
  uint8_t k;           // words before the transfer (all of them without one)
  uint8_t kept;        // words compared: len (the word that ended an empty block)
  uint8_t transfer;    // it ends in a control transfer and its slot
  uint32_t callee;     // a JAL's target, else 1
  uint32_t guard;      // RAM offset of the callee's first word (~0u: not RAM)
  uint8_t jal_at;      // the JAL's word
  uint8_t npieces;
  // A JAL into the low 64 KiB: whether its calls made in place reach their return (below 0: chains
  // left inside the callee; then only every 16th call is made in place), and the calls since.
  int8_t call_credit;
  uint8_t call_turn;
  HotPiece pieces[kMaxPieces];
  uint32_t inner;      // bit w: word w is a transfer the block goes on through (its slot at w + 1)
  // In the low 64 KiB, where a kernel patch range's end cuts the stretch: the ranges it was decoded under.
  uint32_t patch_gen;
  // Bit w: word w polls the I/O register at io_addr[w] (physical), found so when a chain met it; the
  // polls in a row whose answer did not stand (after 8 the word is left to the step).
  uint32_t io_bits;
  uint8_t io_misses;
  uint8_t io_retry;  // left to the step after its misses: chains until it is decoded again (0: none)
  uint32_t io_addr[kMaxWords + 2];
  uint8_t nvar, next_var;
  uint32_t words[kMaxWords + 2];
  uint32_t word_pc[kMaxWords + 2];
  HotVariant var[kVariants];
};
HotBlock s_blocks[kHotBlocks];
uint32_t s_blocks_mask = 0;  // the RAM mask the blocks' offsets were found under
uint64_t s_taken = 0;
uint64_t s_entries = 0;  // chained entries made by chains
uint64_t s_polls = 0;    // held I/O answers taken by chains
uint32_t s_serial = 0;
// Chains by number: a variant found valid in a chain holds through it while no store of the chain
// lands on a word of a decoded block (those words are marked here, one bit each, as the execution
// bitmap marks them); one that does starts a new number.
uint32_t s_chain = 0;
uint32_t s_code_words[0x10000];

// A block's variants are planned again from now on.
void drop_variants(HotBlock& b) {
  b.nvar = b.next_var = 0;
  for (HotVariant& v : b.var) v.serial = 0;
}

// What a word is, for decoding.
enum HotClass : uint8_t { kHcNone, kHcAlu, kHcClaim, kHcHiLo, kHcMove, kHcMuldiv, kHcLoad, kHcStore, kHcBranch };

HotClass class_of(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0) {
    const uint32_t fn = w & 63;
    switch (fn) {
      case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
      case 0x21: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B: return kHcAlu;
      case 0x20: case 0x22: return kHcClaim;
      case 0x08: return kHcBranch;
      case 0x11: case 0x13: return kHcHiLo;
      case 0x10: case 0x12: return kHcMove;
      case 0x18: case 0x19: case 0x1A: case 0x1B: return kHcMuldiv;
      default: return kHcNone;
    }
  }
  switch (op) {
    case 0x01: {
      const uint32_t rt = (w >> 16) & 31;
      return rt == 0 || rt == 1 || rt == 16 || rt == 17 ? kHcBranch : kHcNone;
    }
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: return kHcBranch;
    case 0x08: return kHcClaim;
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: return kHcAlu;
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: return kHcLoad;
    case 0x28: case 0x29: case 0x2B: return kHcStore;
    default: return kHcNone;
  }
}

// Whether a transfer writes the link register.
inline bool links(uint32_t w) {
  const uint32_t op = w >> 26;
  return op == 0x03 || (op == 0x01 && (((w >> 16) & 31) & 16) != 0);
}

// The target of a transfer that always goes there (J, JAL, a branch on r0 or on a register against
// itself that is always taken), else 1.
uint32_t static_target(uint32_t pc, uint32_t w) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
  const uint32_t rel = pc + 4 + (uint32_t(int32_t(int16_t(w))) << 2);
  if (op == 0x02 || op == 0x03) return ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
  if (op == 0x04 && rs == rt) return rel;                 // BEQ r, r
  if (op == 0x06 && rs == 0) return rel;                  // BLEZ r0
  if (op == 0x01 && rs == 0 && (rt & 1) != 0) return rel;  // BGEZ r0, BGEZAL r0
  return 1;
}

// Pages a store of a chain asks more of: those the code-store note has work on (the text image, the
// overlay watch), the kernel pages, the watched word's and those holding a decoded word; rebuilt as a
// chain starts (nothing but calls out moves the code-store note's), decoded pages added as they come.
uint32_t s_code_pages[64];
uint32_t s_store_pages[64];

uint32_t s_store_pages_gen = 0;  // the code-store pages' generation s_store_pages holds (0: none)
void store_pages_anew() {
  // Between rebuilds of the code-store pages only mark_code adds to them, here as well.
  if (s_store_pages_gen == g_dirty_ram_code_store_pages_gen) [[likely]]
    return;
  s_store_pages_gen = g_dirty_ram_code_store_pages_gen;
  for (uint32_t i = 0; i < 64; ++i) s_store_pages[i] = g_dirty_ram_code_store_pages[i] | s_code_pages[i];
  s_store_pages[0] |= (1u << (kPsxKernelPagesEnd >> 12)) - 1;
  s_store_pages[kPsxWatchedWord >> 17] |= 1u << ((kPsxWatchedWord >> 12) & 31);
}

void mark_code(uint32_t idx) {
  s_code_words[idx >> 7] |= 1u << ((idx >> 2) & 31);
  s_code_pages[idx >> 17] |= 1u << ((idx >> 12) & 31);
  s_store_pages[idx >> 17] |= 1u << ((idx >> 12) & 31);
}

// Decodes the block at pc. It goes on through a transfer that always reaches a new place in its page
// (at most one call among them); it ends at a transfer with its slot, or before a word it does not
// take, leaving at least the stretch's last word to the run.
void decode(HotBlock& b, uint32_t pc, const uint8_t* ram, uint32_t mask, uint32_t run_end) {
  b.pc = pc;
  b.lo = (pc & 0x1FFFFFFFu) & mask;
  b.patch_gen = g_psx_kernel_patch_ranges_gen;
  b.io_bits = 0;
  b.io_misses = b.io_retry = 0;
  drop_variants(b);
  b.callee = 1;
  b.guard = ~0u;
  b.jal_at = 0xFF;
  b.call_credit = 0;
  b.call_turn = 0;
  b.transfer = 0;
  b.inner = 0;
  b.npieces = 1;
  b.pieces[0] = {pc, b.lo, 0, 0};
  const uint8_t* const page = ram + (b.lo & ~0xFFFu);
  const uint32_t page_end = (pc | 0xFFFu) + 1;
  uint32_t lim = run_end - pc < page_end - pc ? run_end : page_end;
  uint32_t n = 0, k = 0, at = pc, first = 0;
  const auto word_at = [&](uint32_t a) {
    uint32_t w;
    std::memcpy(&w, page + (a & 0xFFFu), 4);
    return w;
  };
  while (n + 2 <= kMaxWords && at < lim) {
    const uint32_t w = word_at(at);
    b.words[n] = w;
    b.word_pc[n] = at;
    if (n == 0) first = w;
    const HotClass cls = class_of(w);
    if (cls == kHcNone) break;
    if (cls == kHcBranch) {
      if (((at + 4) & 0xFFFu) == 0) break;  // its slot on the next page: the step's
      const uint32_t sw = word_at(at + 4);
      b.words[n + 1] = sw;
      b.word_pc[n + 1] = at + 4;
      const HotClass sc = class_of(sw);
      if (sc == kHcNone || sc == kHcBranch) break;
      if (links(w) && (sc == kHcLoad || sc == kHcStore) && ((sw >> 21) & 31) == 31) break;
      const uint32_t to = static_target(at, w);
      if ((w >> 26) == 0x03) {
        if (b.callee != 1) break;  // one call to a block: the next is left to the run
        b.callee = to;
        b.jal_at = static_cast<uint8_t>(n);
        if (to < 0xC0000000u && (to & 0x1F800000u) == 0) b.guard = (to & 0x1FFFFFFFu) & mask;
      }
      // The low 64 KiB's transfers end the run's block: a block there goes through none of them.
      bool onward = to != 1 && (to & 3) == 0 && (to >> 12) == (pc >> 12) && b.npieces < kMaxPieces &&
                    n + 4 <= kMaxWords && b.lo > 0xFFFF;
      for (uint32_t p = 0; onward && p < b.npieces; ++p) onward = b.pieces[p].pc != to;  // no loop unrolled
      if (onward) {
        b.inner |= 1u << n;
        n += 2;
        b.pieces[b.npieces - 1].n = static_cast<uint8_t>(n - b.pieces[b.npieces - 1].first);
        b.pieces[b.npieces++] = {to, (to & 0x1FFFFFFFu) & mask, static_cast<uint8_t>(n), 0};
        at = to;
        lim = page_end;  // a stop address inside is asked at each entry
        continue;
      }
      k = n;
      n += 2;
      b.transfer = 1;
      break;
    }
    if (at + 4 >= lim) break;
    ++n;
    at += 4;
  }
  if (!b.transfer) k = n;
  if (b.jal_at != 0xFF && b.jal_at >= n) {
    b.callee = 1;
    b.guard = ~0u;
    b.jal_at = 0xFF;
  }
  b.len = static_cast<uint8_t>(n);
  b.k = static_cast<uint8_t>(k);
  HotPiece& lastp = b.pieces[b.npieces - 1];
  lastp.n = static_cast<uint8_t>(n - lastp.first);
  if (lastp.n == 0 && b.npieces > 1) --b.npieces;  // ended at an onward transfer's target
  // An empty block keeps the word it found, so that a new one there is decoded.
  b.kept = static_cast<uint8_t>(n != 0 ? n : 1);
  b.words[0] = n != 0 ? b.words[0] : first;
  b.word_pc[0] = pc;
  for (uint32_t w = 0; w < n; ++w) mark_code((b.word_pc[w] & 0x1FFFFFFFu) & mask);
  if (b.guard != ~0u) mark_code(b.guard);
  g_hot_heads[hot_block_slot(pc)] = {pc, 0, static_cast<uint8_t>(n != 0), 0};
}

// A block left to the step from word w on (where one of its words could not run; never a slot).
void truncate(HotBlock& b, uint32_t w) {
  b.len = b.k = static_cast<uint8_t>(w);
  b.kept = static_cast<uint8_t>(w != 0 ? w : 1);
  b.transfer = 0;
  b.inner &= w >= 32 ? ~0u : (1u << w) - 1;
  b.io_bits &= w >= 32 ? ~0u : (1u << w) - 1;
  while (b.npieces > 1 && b.pieces[b.npieces - 1].first >= w) --b.npieces;
  HotPiece& lastp = b.pieces[b.npieces - 1];
  if (lastp.first + lastp.n > w) lastp.n = static_cast<uint8_t>(w - lastp.first);
  if (b.jal_at != 0xFF && b.jal_at >= w) {
    b.callee = 1;
    b.guard = ~0u;
    b.jal_at = 0xFF;
  }
  drop_variants(b);
  g_hot_heads[hot_block_slot(b.pc)].live = w != 0 ? 1 : 0;
}

// Whether every word of the block is fetched: its execution bit set, its cache tag its own address.
bool all_fetched(const HotVariant& v) {
  for (uint32_t p = 0; p < v.npieces; ++p) {
    for (uint32_t w = 0; w < v.pieces[p].n; ++w) {
      const uint32_t pc = v.pieces[p].pc + 4 * w, idx = v.pieces[p].lo + 4 * w;
      if (((g_dirty_ram_exec_pc_bitmap[idx >> 7] >> ((idx >> 2) & 31)) & 1) == 0) return false;
      if (g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc) return false;
    }
  }
  return true;
}

// Whether a stop address in the page cuts the block: each stretch of it (from its entry, or from a
// target it goes on to) runs to its own end or the stop address lying after that target, and the
// stretch's last address (a transfer's, or the word after the block) must lie before it.
bool stop_inside(const HotVariant& v, uint32_t run_end, uint32_t stop) {
  const HotBlock& b = *v.block;
  for (uint32_t p = 0; p < v.npieces; ++p) {
    const uint32_t from = v.pieces[p].pc;
    uint32_t end = run_end;
    if (p != 0) {
      if (from == stop) return true;
      end = (from | 0xFFFu) + 1;
      if (((stop - from) & 3) == 0 && stop - from - 4 < end - from - 4) end = stop;
    }
    uint32_t last;
    if (p + 1 < v.npieces) {
      last = b.word_pc[v.pieces[p + 1].first - 2];
    } else if (!b.transfer && b.len >= 2 && ((b.inner >> (b.len - 2)) & 1)) {
      last = b.word_pc[b.len - 2];  // it ends past a transfer gone through, at that target
      if (v.fall == stop) return true;
    } else {
      last = v.last;
    }
    if (last >= end) return true;
  }
  return false;
}

// What a bail at word w leaves of the block: a poll of the I/O register at io_new (physical) planned
// from then on, a poll whose answer did not stand kept for a while (io_keep), else the block cut there.
[[gnu::noinline]] void bail_note(HotBlock& b, uint32_t w, uint32_t io_new, bool io_keep) {
  if (io_new != 0) {
    b.io_bits |= 1u << w;
    b.io_addr[w] = io_new;
    b.io_misses = 0;
    drop_variants(b);
  } else if (!io_keep) {
    truncate(b, w);
  } else if (++b.io_misses >= 8) {
    truncate(b, w);
    b.io_retry = 255;  // the answers may stand again later
  }
}

// Whether the block's words are still its own.
inline bool words_same(const uint8_t* ram, const HotVariant& v) {
  if (v.npieces == 1) [[likely]]
    return kept_words_same(ram + v.pieces[0].lo, v.words, v.kept);
  for (uint32_t p = 0; p < v.npieces; ++p)
    if (!kept_words_same(ram + v.pieces[p].lo, v.words + v.pieces[p].first, v.pieces[p].n)) return false;
  return true;
}
inline bool block_words_same(const uint8_t* ram, const HotBlock& b) {
  if (b.npieces == 1) [[likely]]
    return kept_words_same(ram + b.lo, b.words, b.kept);
  for (uint32_t p = 0; p < b.npieces; ++p)
    if (!kept_words_same(ram + b.pieces[p].lo, b.words + b.pieces[p].first, b.pieces[p].n)) return false;
  return true;
}

// ---- Working out a block's steps for a shape ----
//
// The general step's load-timing pipeline and load delay, word by word: the charges each makes, in
// their order, and the shape it leaves.
struct Sim {
  uint8_t ra[33];
  uint32_t which, fudge, ld, ld_absorb;
  uint32_t dreg, daged;
  bool load_delay;
  uint8_t* ch;  // where the charges are noted
  uint32_t n = 0;
  bool full = false;  // more charges than fit

  explicit Sim(const HotShape& s, uint8_t* charges) : ch(charges) {
    std::memcpy(ra, s.pipe, 33);
    which = s.pipe[33];
    fudge = s.pipe[34];
    ld = s.pipe[35];
    std::memcpy(&ld_absorb, s.pipe + 36, 4);
    dreg = s.dreg;
    daged = s.daged;
    load_delay = s.load_delay != 0;
  }
  HotShape shape() const {
    HotShape s;
    std::memcpy(s.pipe, ra, 33);
    s.pipe[33] = static_cast<uint8_t>(which);
    s.pipe[34] = static_cast<uint8_t>(fudge);
    s.pipe[35] = static_cast<uint8_t>(ld);
    std::memcpy(s.pipe + 36, &ld_absorb, 4);
    s.dreg = static_cast<uint8_t>(dreg);
    s.daged = static_cast<uint8_t>(daged);
    s.load_delay = load_delay ? 1 : 0;
    std::memset(s.pad, 0, sizeof s.pad);
    return s;
  }
  static uint32_t slot(uint32_t r) { return PipelineSteps::slot(r); }
  void charge(uint32_t c) {
    if (n < kMaxCharges)
      ch[n++] = static_cast<uint8_t>(c);
    else
      full = true;
  }
  void absorb_or_charge() {
    PipelineSteps::absorb_or_charge(*this, [this](uint32_t c) { charge(c); });
  }
  void retire() { PipelineSteps::retire(*this); }
  // The step of a word that is not a load.
  void step(uint32_t word) {
    absorb_or_charge();
    const uint8_t roles = pipeline_roles(word);
    const uint8_t keep_r0 = ra[0];
    if (roles & 1) ra[(word >> 21) & 31] = 0;
    if (roles & 2) ra[(word >> 16) & 31] = 0;
    if (roles & 4) ra[(word >> 11) & 31] = 0;
    if (roles & 8) ra[31] = 0;
    ra[0] = keep_r0;
    retire();
  }
  void load(uint32_t rs, uint32_t rt) {
    PipelineSteps::ram_load(*this, rs, rt, [this](uint32_t c) { charge(c); });
  }
  // A held I/O answer's load: a main-RAM load's steps with the register's latency; `issue` whether its
  // issue cycle was charged (not absorbed).
  void io_load(uint32_t rs, uint32_t rt, uint32_t lat, uint32_t& issue) {
    const uint32_t before = n;
    PipelineSteps::io_load(*this, rs, rt, lat, [this](uint32_t c) { charge(c); });
    issue = n - before == 2 ? 1 : 0;
  }
  // The register a pending load lands in as the next word begins (0: none).
  uint32_t age() {
    if (dreg == 0) return 0;
    if (daged == 0) {
      daged = 1;
      return 0;
    }
    const uint32_t r = dreg;
    dreg = daged = 0;
    return r;
  }
  void write_reg(uint32_t r) {
    if (r == dreg && r != 0) dreg = daged = 0;
  }
  // A load's delayed write: the other register whose pending value lands first (0: none).
  uint32_t write_delayed(uint32_t r) {
    if (r == 0) return 0;
    const uint32_t landed = dreg != 0 && dreg != r ? dreg : 0;
    dreg = r;
    daged = 0;
    return landed;
  }
};

uint32_t branch_target(uint32_t pc, uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0x02 || op == 0x03) return ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
  return pc + 4 + (uint32_t(int32_t(int16_t(w))) << 2);
}

// The plan of a block from an entry shape: with v set, its operations and charges (false where the
// block cannot run from that shape); else only the steps of its first `upto` words (upto at most k),
// left in `s`. `segs` counts the multiplier words met.
struct Planner {
  const HotBlock& b;
  Sim& s;
  HotVariant* v;
  const void* const* code;
  uint32_t nops = 0, segs = 0, moves = 0;
  bool ok = true;

  void emit(uint8_t kind, uint32_t w, uint8_t d, uint8_t sr, uint8_t t, uint8_t x, uint32_t imm) {
    if (v == nullptr) return;
    if (nops >= kMaxOps) {
      ok = false;
      return;
    }
    v->ops[nops] = {code[kind], d, sr, t, x, imm};
    v->word_of[nops] = static_cast<uint8_t>(w);
    ++nops;
  }
  // A multiplier word ends a run of charges (its own step's among them): its time is the held one.
  uint8_t close_seg() {
    const uint32_t seg = segs++;
    if (v != nullptr) {
      if (segs > kMaxSegs - 1) {
        ok = false;
        return 0;
      }
      v->seg_first[segs] = static_cast<uint8_t>(s.n);
      uint32_t total = 0;
      for (uint32_t i = v->seg_first[seg]; i < s.n; ++i) total += v->charges[i];
      v->seg_total[seg] = static_cast<uint16_t>(total);
    }
    return static_cast<uint8_t>(seg);
  }
  void land(uint32_t w, uint32_t r) {
    if (r != 0) emit(kHkLand, w, static_cast<uint8_t>(r), 0, 0, 0, 0);
  }
  // A word's own steps and operation, after its age step (not a transfer).
  void body(uint32_t w, uint32_t word) {
    const uint8_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const uint32_t op = word >> 26, fn = word & 63;
    const uint32_t simm = uint32_t(int32_t(int16_t(word))), zimm = word & 0xFFFF;
    switch (class_of(word)) {
      case kHcAlu:
      case kHcClaim: {
        s.step(word);
        const uint8_t d = op == 0 ? rd : rt;
        const bool claim = class_of(word) == kHcClaim && d != 0 && d == s.dreg;
        s.write_reg(d);
        if (d == 0) {
          emit(kHkNop, w, 0, 0, 0, 0, 0);
          return;
        }
        uint8_t kind;
        uint32_t imm = 0;
        if (op == 0) {
          static constexpr uint8_t kByFn[64] = {
              kHkSll,  kHkNop,  kHkSrl,  kHkSra,  kHkSllv, kHkNop,  kHkSrlv, kHkSrav, 0, 0, 0, 0, 0, 0, 0, 0,
              0,       0,       0,       0,       0,       0,       0,       0,       0, 0, 0, 0, 0, 0, 0, 0,
              kHkAddu, kHkAddu, kHkSubu, kHkSubu, kHkAnd,  kHkOr,   kHkXor,  kHkNor,  0, 0, kHkSlt, kHkSltu, 0, 0, 0, 0,
              0,       0,       0,       0,       0,       0,       0,       0,       0, 0, 0, 0, 0, 0, 0, 0};
          kind = claim ? uint8_t(fn == 0x20 ? kHkAddClaim : kHkSubClaim) : kByFn[fn];
          imm = (word >> 6) & 31;
        } else {
          static constexpr uint8_t kByOp[16] = {0, 0, 0, 0, 0, 0, 0, 0, kHkAddiu, kHkAddiu, kHkSlti, kHkSltiu,
                                                kHkAndi, kHkOri, kHkXori, kHkLui};
          kind = claim ? uint8_t(kHkAddiClaim) : kByOp[op];
          imm = op >= 0x0C && op <= 0x0E ? zimm : op == 0x0F ? word << 16 : simm;
        }
        uint8_t sr = rs, tr = rt;
        if (kind == kHkAddu || kind == kHkAnd || kind == kHkOr || kind == kHkXor) {
          if (d == tr && d != sr) std::swap(sr, tr);  // the same result either way round
          if (d == sr) kind = static_cast<uint8_t>(kind == kHkAddu ? kHkAddu2 : kind == kHkAnd ? kHkAnd2 : kind == kHkOr ? kHkOr2 : kHkXor2);
        } else if (kind == kHkSubu && d == sr) {
          kind = kHkSubu2;
        } else if ((kind == kHkAddiu || kind == kHkAndi || kind == kHkOri || kind == kHkXori) && d == sr) {
          kind = static_cast<uint8_t>(kind == kHkAddiu ? kHkAddiu2 : kind == kHkAndi ? kHkAndi2 : kind == kHkOri ? kHkOri2 : kHkXori2);
        } else if ((kind == kHkSll || kind == kHkSrl || kind == kHkSra) && d == tr) {
          kind = static_cast<uint8_t>(kind == kHkSll ? kHkSll2 : kind == kHkSrl ? kHkSrl2 : kHkSra2);
        }
        emit(kind, w, d, sr, tr, 0, imm);
        return;
      }
      case kHcHiLo:
        s.step(word);
        emit(fn == 0x11 ? kHkMthi : kHkMtlo, w, 0, rs, 0, 0, 0);
        return;
      case kHcMove: {
        s.step(word);
        // A wait would move the entry the next access consumes: the step's.
        if (s.ra[Sim::slot(s.which)] != 0) ok = false;
        const uint8_t seg = close_seg();
        s.write_reg(rd);
        ++moves;
        emit(fn == 0x10 ? kHkMfhi : kHkMflo, w, rd, 0, fn == 0x10 ? 1 : 0, seg, 0);
        return;
      }
      case kHcMuldiv: {
        s.step(word);
        const uint8_t seg = close_seg();
        emit(static_cast<uint8_t>(kHkMult + (fn - 0x18)), w, 0, rs, rt, seg, fn);
        return;
      }
      case kHcLoad: {
        if ((b.io_bits >> w) & 1) {
          io_load(w, word);
          return;
        }
        if (s.load_delay) s.load(rs, rt);
        const uint32_t post = s.write_delayed(rt);
        const uint32_t width = op == 0x23 ? 4 : (op == 0x21 || op == 0x25) ? 2 : 1;
        if (rt == 0) {
          emit(width == 4 ? kHkProbe4 : width == 2 ? kHkProbe2 : kHkProbe1, w, 0, rs, 0, 0, simm);
          return;
        }
        const uint8_t base = op == 0x20 ? kHkLb : op == 0x24 ? kHkLbu : op == 0x21 ? kHkLh : op == 0x25 ? kHkLhu : kHkLw;
        emit(static_cast<uint8_t>(post != 0 ? base + (kHkLbP - kHkLb) : base), w, rt, rs, 0,
             static_cast<uint8_t>(post), simm);
        return;
      }
      case kHcStore:
        s.step(word);
        if ((b.io_bits >> w) & 1) {
          // The drive's index held: the store commits the batch, its own step's charge among it.
          if (op != 0x28 || b.io_addr[w] != kDriveIndex) {
            ok = false;
            return;
          }
          const uint8_t seg = close_seg();
          emit(kHkIoSb, w, static_cast<uint8_t>(w), rs, rt, seg, simm);
          return;
        }
        emit(op == 0x28 ? kHkSb : op == 0x29 ? kHkSh : kHkSw, w, static_cast<uint8_t>(w), rs, rt, 0, simm);
        return;
      default:
        ok = false;
        return;
    }
  }
  // A held I/O answer's load (LB, LBU, LW into a register, with the load delay on): its charges end a
  // run of charges, which the load commits; the operation notes whether its issue cycle is charged
  // (t bit 0: then two of the charges are its own, else one) and the register whose pending value
  // lands first (t bits 1-5).
  void io_load(uint32_t w, uint32_t word) {
    const uint8_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    const uint32_t op = word >> 26;
    const uint32_t lat = op == 0x23 ? psx_held_io_load_latency(b.io_addr[w], 4)
                         : op == 0x20 || op == 0x24 ? psx_held_io_load_latency(b.io_addr[w], 1)
                                                    : 0;
    if (lat == 0 || rt == 0 || !s.load_delay) {
      ok = false;
      return;
    }
    uint32_t issue = 0;
    s.io_load(rs, rt, lat, issue);
    const uint32_t post = s.write_delayed(rt);
    const uint8_t seg = close_seg();
    emit(op == 0x23 ? kHkIoLw : op == 0x20 ? kHkIoLb : kHkIoLbu, w, rt, rs, static_cast<uint8_t>(issue | post << 1),
         seg, uint32_t(int32_t(int16_t(word))));
  }
  // The transfer at word k and its slot: the block's own (inner false), or one it goes on through,
  // whose only effect besides its step is the link it may write.
  void transfer(uint32_t k, bool inner) {
    const uint32_t word = b.words[k], sw = b.words[k + 1];
    const uint32_t pc = b.word_pc[k];
    const uint8_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    const uint32_t bl = s.age();
    s.step(word);
    if (links(word)) s.write_reg(31);
    const uint32_t sl = s.age();
    // A slot's access is checked before the branch runs, on its base as the slot will read it.
    const HotClass sc = class_of(sw);
    if (sc == kHcLoad || sc == kHcStore) {
      const uint8_t sb = (sw >> 21) & 31, sop = sw >> 26;
      const uint8_t src = (sb != 0 && (sb == sl || sb == bl)) ? 32 : sb;
      const uint32_t simm = uint32_t(int32_t(int16_t(sw)));
      if (sc == kHcLoad)
        emit(kHkSlotLoad, k, src, 0, sop == 0x23 ? 3 : (sop == 0x21 || sop == 0x25) ? 1 : 0,
             static_cast<uint8_t>(k + 1), simm);
      else
        emit(kHkSlotStore, k, src, 0, sop == 0x2B ? 4 : sop == 0x29 ? 2 : 1, static_cast<uint8_t>(k + 1), simm);
    }
    land(k, bl);
    const uint32_t op = word >> 26;
    const uint32_t to = branch_target(pc, word);
    if (inner) {
      if (links(word)) emit(kHkLink, k, 31, 0, 0, 0, pc + 8);
    } else if (op == 0) {
      emit(kHkJr, k, 0, rs, 0, 0, 0);
    } else if (op == 0x01) {
      emit(static_cast<uint8_t>((rt & 16) ? ((rt & 1) ? kHkBgezal : kHkBltzal) : ((rt & 1) ? kHkBgez : kHkBltz)), k, 0,
           rs, 0, 0, to);
    } else {
      static constexpr uint8_t kByOp[8] = {0, 0, kHkJ, kHkJal, kHkBeq, kHkBne, kHkBlez, kHkBgtz};
      emit(kByOp[op], k, 0, rs, rt, 0, to);
    }
    land(k + 1, sl);
    body(k + 1, sw);
  }
  void run(uint32_t upto) {
    for (uint32_t w = 0; w < upto && ok; ++w) {
      if ((b.inner >> w) & 1) {
        transfer(w, true);
        ++w;
        continue;
      }
      land(w, s.age());
      body(w, b.words[w]);
    }
  }
};

bool plan_variant(HotBlock& b, HotVariant& v, uint16_t entry, const void* const* code) {
  if (++s_serial == 0) s_serial = 1;
  v.serial = s_serial;
  v.ok = 0;
  v.entry = entry;
  v.block = &b;
  v.kept = b.len;
  v.k = b.k;
  v.pc = b.pc;
  v.npieces = b.npieces;
  std::memcpy(v.pieces, b.pieces, sizeof v.pieces);
  v.inner = static_cast<uint8_t>(__builtin_popcount(b.inner));
  v.k_pc = b.transfer ? b.word_pc[b.k] : 0;
  if (b.transfer)
    v.fall = b.word_pc[b.k] + 8;
  else if (b.len >= 2 && ((b.inner >> (b.len - 2)) & 1))
    v.fall = static_target(b.word_pc[b.len - 2], b.words[b.len - 2]);  // just past a transfer gone through
  else
    v.fall = b.len != 0 ? b.word_pc[b.len - 1] + 4 : b.pc;
  v.last = b.transfer ? v.k_pc : v.fall;
  v.cost = b.len - v.inner - (b.transfer ? 1u : 0u);
  // The budget and target after the last transfer gone through.
  v.tail = v.mid = 0;
  v.inner_to = 1;
  if (b.inner != 0) {
    const uint32_t at = 31 - uint32_t(__builtin_clz(b.inner));
    v.inner_to = static_target(b.word_pc[at], b.words[at]);
    const uint32_t after = (b.transfer ? b.k : b.len) - (at + 2);
    if (b.transfer)
      v.mid = static_cast<uint8_t>(after);
    else
      v.tail = static_cast<uint8_t>(after);
  }
  v.callee = b.callee;
  v.guard = b.guard;
  v.special = b.callee == 1 ? 0 : b.guard <= 0xFFFF ? 2 : 1;  // 2: a call into the low 64 KiB
  v.stores = 0;
  v.last_store_pc = 0;
  for (uint32_t w = 0; w < b.len; ++w) {
    if (class_of(b.words[w]) == kHcStore) {
      ++v.stores;
      v.last_store_pc = b.word_pc[w];
    }
  }
  v.fetched = v.unfetched = 0;
  v.valid = 0;
  for (uint32_t i = 0; i < kLinks; ++i) {
    v.link_pc[i] = 1;
    v.link_serial[i] = 0;
    v.link[i] = &v;
  }
  v.next_link = 0;
  std::memcpy(v.words, b.words, 4u * b.kept);
  v.seg_first[0] = 0;
  Sim s(s_shapes[entry], v.charges);
  Planner p{b, s, &v, code};
  p.run(b.k);
  if (b.transfer && p.ok) p.transfer(b.k, false);
  if (!p.ok || s.full) return false;
  const uint8_t seg = p.close_seg();
  if (!p.ok) return false;
  const bool by_way = !b.transfer || (b.words[b.k] >> 26) != 0;  // all but JR
  v.by_way = by_way ? 1 : 0;
  const uint8_t end = !b.transfer          ? kHkEndOpen
                      : b.lo > 0xFFFF        ? (by_way ? kHkEndBranch : kHkEndTransfer)
                      : b.guard <= 0xFFFF    ? kHkEndCall
                                             : kHkEndChained;
  p.emit(end, b.len, 0, 0, 0, seg, v.seg_total[seg]);
  if (!p.ok) return false;
  v.segs = static_cast<uint8_t>(p.segs);
  uint32_t most = p.moves * kMuldivMostWait;
  v.prefix[0] = 0;
  for (uint32_t i = 0; i < s.n; ++i) {
    most += v.charges[i];
    v.prefix[i + 1] = static_cast<uint16_t>(v.prefix[i] + v.charges[i]);
  }
  if (most >= 0xFFFF) return false;
  v.most = static_cast<uint16_t>(most);
  {
    const uint32_t f = v.seg_first[seg], e = v.seg_first[seg + 1];
    uint32_t j = f + 1;
    for (uint32_t room = 0; room <= kPsxCycBatchCap; ++room) {
      while (j <= e && uint32_t(v.prefix[j] - v.prefix[f]) < room) ++j;
      v.commit_at[room] = room != 0 && j <= e ? static_cast<uint8_t>(j) : 0xFF;
    }
  }
  v.exit = shape_intern(s.shape());
  if (v.exit == 0) return false;
  v.ok = 1;
  return true;
}

// The cycle model's charges of one run, as the fast run's in-line charge makes them, with none
// reaching the service cycle `next`: into the open batch, committing it where one meets its limit,
// opening one (its limit the distance to the service cycle, capped) where none is open.
struct Time {
  uint64_t counter;
  uint32_t batch, limit;
};
// The first j in (i, e] whose total before it meets `meets`, else e + 1 (totals are in order; p holds
// eight past e).
inline uint32_t first_meeting(const uint16_t* p, uint32_t i, uint32_t e, uint32_t meets) {
#if defined(__SSE2__)
  const __m128i m = _mm_set1_epi16(static_cast<int16_t>(meets));
  for (uint32_t k = i + 1; k <= e; k += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const uint32_t at = ~uint32_t(_mm_movemask_epi8(_mm_cmplt_epi16(x, m))) & 0xFFFFu;
    if (at != 0) {
      const uint32_t j = k + uint32_t(__builtin_ctz(at)) / 2;
      return j <= e ? j : e + 1;
    }
  }
  return e + 1;
#else
  uint32_t j = i + 1;
  while (j <= e && p[j] < meets) ++j;
  return j;
#endif
}

// The charges [i, e) by their totals before each (p), a batch at a time: an open batch takes the
// charges up to the first that meets its limit, which commits it; the charge after opens the next.
[[gnu::noinline]] Time charge_each(Time t, const uint16_t* p, uint32_t i, uint32_t e, uint64_t next) {
  while (i < e) {
    if (t.batch == 0) {
      const uint64_t d = next - t.counter;
      t.limit = d < kPsxCycBatchCap ? uint32_t(d) : kPsxCycBatchCap;
    }
    const uint32_t j = first_meeting(p, i, e, t.limit - t.batch + p[i]);
    if (j > e) {
      t.batch += uint32_t(p[e] - p[i]);
      break;
    }
    t.counter += t.batch + uint32_t(p[j] - p[i]);
    t.batch = t.limit = 0;
    i = j;
  }
  return t;
}

// charge_each where the charges stay in the open batch, in line.
[[gnu::always_inline]] inline Time run_charges(uint64_t counter, uint32_t batch, uint32_t limit, const uint16_t* p,
                                               uint32_t i, uint32_t e, uint64_t next) {
  const uint32_t total = uint32_t(p[e] - p[i]);
  if (uint64_t(batch) + total < limit || total == 0) [[likely]]
    return {counter, batch + total, limit};
  return charge_each({counter, batch, limit}, p, i, e, next);
}

// The shape and charges of a block's first w words from its variant's entry shape (w at most k).
struct Bailed {
  HotShape shape;
  uint32_t charges, segs;
};
[[gnu::noinline]] Bailed bail_steps(const HotVariant& v, uint32_t w) {
  uint8_t scratch[kMaxCharges];
  Sim s(s_shapes[v.entry], scratch);
  Planner p{*v.block, s, nullptr, nullptr};
  p.run(w);
  return {s.shape(), s.n, p.segs};
}

// Whether a straight run may take a loop's jump back to pc: the run's answer, or not asked yet.
inline bool straight_may(uint32_t pc) {
  const KnownTarget& kt = fast_known_target_slot(pc);
  return kt.target != pc || kt.straight != 0;
}

inline bool load_plain(uint32_t a, uint32_t align) { return a < 0xC0000000u && (a & (0x1F800000u | align)) == 0; }

// A W-byte store's RAM offset p where the store is plain (its bytes and the store count are all it
// owes), else ~0u. The store filter's one code address lies in the low 64 KiB, where no block of a
// chain lies, so the block's own address answers for the word's.
template <unsigned W>
[[gnu::noinline]] uint32_t store_plain(const HotVariant& v, uint32_t p) {
  return psx_ram_store_plain_quiet<W>(p, v.pc) ? p : ~0u;
}

// A store onto a decoded block's word: the running block's own words and a call's callee are the
// step's; any other block's are found again from now on (a new chain number).
inline bool code_store_ours(const HotVariant& v, uint32_t p) {
  for (uint32_t i = 0; i < v.npieces; ++i)
    if ((p & ~3u) - v.pieces[i].lo < 4u * v.pieces[i].n) return true;
  return (p & ~3u) == v.guard;
}

}  // namespace

namespace {
// What a held access counts besides the batch (which the chain commits itself).
[[gnu::always_inline]] inline void io_held_taken(HotBlock& b) {
  psx_mmio_held_count();
  ++s_polls;
  b.io_misses = 0;
}

// What a held answer's poll did: taken (the counter after it, the batch committed), or the step's.
enum : uint32_t { kIoTaken, kIoNotHeld, kIoElsewhere };
struct IoDone {
  uint64_t counter;
  uint32_t status;
};

// A poll of kind K (a held answer's load, or the drive's index store) of operation o in variant v, the
// chain's time (counter, batch, limit) before its run of charges: a load's issue and latency at once
// after that run, a store after it, each committing the batch (none reaching the service cycle or the
// answers' end, as psx_mmio_held_stand finds them at the access); a load's value lands in the delay
// (another register's pending value first).
template <uint32_t K>
[[gnu::noinline]] IoDone io_poll(const HotVariant& v, const HotOp& o, CPUState* cpu, uint64_t counter, uint32_t batch,
                                 uint32_t limit, uint64_t next) {
  uint32_t* const r = cpu->gpr;
  const uint32_t a = r[o.s] + o.imm;
  const uint32_t p = a & 0x1FFFFFFFu;
  // The commit's rare cases are the bus's.
  if constexpr (K == kHkIoSb) {
    if (a >= 0xC0000000u || p != kDriveIndex) return {0, kIoElsewhere};
    if (g_psx_charge_rare != 0 || !psx_mmio_held_index_store_takes(r[o.t], cpu->cop0[PSX_COP0_SR]))
      return {0, kIoNotHeld};
    const Time t = run_charges(counter, batch, limit, v.prefix, v.seg_first[o.x], v.seg_first[o.x + 1], next);
    if (!psx_mmio_held_stand(t.counter + t.batch)) return {0, kIoNotHeld};
    if (g_psx_track_last_store) g_guest_last_store_addr = 0xFFFFFFFFu;
    io_held_taken(*v.block);
    return {t.counter + t.batch, kIoTaken};
  } else {
    if (a >= 0xC0000000u || p != v.block->io_addr[v.word_of[&o - v.ops]]) return {0, kIoElsewhere};
    const uint32_t* const held = psx_mmio_held_find(psx_mmio_held_key(p, K == kHkIoLw ? 4 : 1));
    if (held == nullptr || g_psx_charge_rare != 0) return {0, kIoNotHeld};
    const uint32_t f = v.seg_first[o.x], e = v.seg_first[o.x + 1], own = e - 1 - (o.t & 1u);
    const Time t = run_charges(counter, batch, limit, v.prefix, f, own, next);
    const uint64_t at = t.counter + t.batch + uint32_t(v.prefix[e] - v.prefix[own]) - 2;
    if (((o.t & 1) != 0 && t.batch != 0 && t.batch + 1 >= t.limit) || at + 2 >= next || !psx_mmio_held_stand(at))
      return {0, kIoNotHeld};
    io_held_taken(*v.block);
    const uint32_t value = K == kHkIoLw ? *held : K == kHkIoLbu ? *held & 0xFFu : uint32_t(int32_t(int8_t(*held)));
    if (o.t >> 1) r[o.t >> 1] = cpu->delay_value;  // the other pending value lands first
    cpu->delay_value = value;
    return {at + 2, kIoTaken};
  }
}

// What a call made in place keeps of the CPU record to go back to its JAL: the registers (with pc, hi
// and lo) and, from the multiplier's ready cycle on, the load-timing pipeline. Its blocks touch nothing
// else of it.
constexpr size_t kCallRegsBytes = offsetof(CPUState, cop0), kCallTailAt = offsetof(CPUState, muldiv_ready_cycle);

// Whether a stop address (0: none) lies in the dirty page: the stretches there end at it.
inline uint8_t stop_in_page(uint32_t stop, uint32_t dirty_page) {
  return stop != 0 && ((stop & 0x1FFFFFFFu) >> 12) == dirty_page;
}

inline uint32_t hot_chain_next() {
  if (++s_chain == 0) s_chain = 1;
  return s_chain;
}
}  // namespace


// Aligned to a cache line, so that its handlers keep their placement when the code before it changes
// (a shift of 16 bytes moved the demo's skip-off run by 3-5 %).
TV_OWN_DISPATCH_JUMPS [[gnu::aligned(64)]] HotExit hot_chain_run(HotChain& c) {
  static const void* const kCode[kHkCount] = {
      &&h_nop,   &&h_land,  &&h_sll,   &&h_srl,   &&h_sra,   &&h_sllv,  &&h_srlv,  &&h_srav,   &&h_addu,
      &&h_subu,  &&h_and,   &&h_or,    &&h_xor,   &&h_nor,   &&h_slt,   &&h_sltu,  &&h_addiu,  &&h_slti,
      &&h_sltiu, &&h_andi,  &&h_ori,   &&h_xori,  &&h_set,
      &&h_addu2, &&h_subu2, &&h_and2, &&h_or2, &&h_xor2, &&h_addiu2, &&h_andi2, &&h_ori2, &&h_xori2, &&h_sll2, &&h_srl2,
      &&h_sra2,  &&h_addc,  &&h_subc,  &&h_addic,  &&h_mthi,
      &&h_mtlo,  &&h_mfhi,  &&h_mflo,  &&h_mult,  &&h_multu, &&h_div,   &&h_divu,  &&h_lb,     &&h_lbu,
      &&h_lh,    &&h_lhu,   &&h_lw,    &&h_lbp,   &&h_lbup,  &&h_lhp,   &&h_lhup,  &&h_lwp,    &&h_probe1,
      &&h_probe2, &&h_probe4, &&h_sb,  &&h_sh,    &&h_sw,    &&h_io_lb, &&h_io_lbu, &&h_io_lw, &&h_io_sb, &&h_slot_load, &&h_slot_store, &&h_beq, &&h_bne,
      &&h_blez,  &&h_bgtz,  &&h_bltz,  &&h_bgez,  &&h_bltzal, &&h_bgezal, &&h_j,    &&h_jal,    &&h_jr,
      &&h_link,  &&h_end_open, &&h_end_transfer, &&h_end_branch, &&h_end_chained, &&h_end_call};
  static_assert(sizeof kCode / sizeof kCode[0] == kHkCount);

  c.checks = 0;
  c.insns_published = 0;
  c.entries = 0;
  CPUState* const cpu = c.cpu;
  uint32_t* const r = cpu->gpr;
  uint8_t* const ram = c.ram;
  const uint32_t mask = c.ram_mask;
  const uint64_t next = psx_next_service_cycle;
  if (next == 0 || !c.targets_plain || cpu->delay_reg > 31 || cpu->delay_aged > 1) return kHotGoOn;
  // A block in the low 64 KiB ends the block loop's block at its transfer: the chain's blocks lie there
  // exactly while the block loop's entry does (a block above under an entry there, or one there under
  // an entry above, is the run's).
  if (c.entry_low != (((c.pc & 0x1FFFFFFFu) & mask) <= 0xFFFF) || (c.entry_low && c.chained_entry == nullptr))
    return kHotGoOn;
  // Set only on the paths that read them, so that the blocks' code keeps its registers.
  bool linked;  // the chained entry is made from a block in the low 64 KiB
  if (s_blocks_mask != mask) {
    hot_blocks_forget();
    s_blocks_mask = mask;
  }
  store_pages_anew();
  uint16_t shape;

  // The held cycle batch and its limit; the counter apart, with the room left to the service cycle.
  uint32_t batch = c.batch, limit = c.batch != 0 ? g_psx_cyc_batch_limit : 0u;
  uint64_t counter = psx_cycle_count;
  uint64_t room = next - counter;
  bool time_moved = false;
  // The budget a block may still take, its last word leaving the debug poll and one more word to the
  // run; boundary checks that may still take the quiet exit (every 0x4000th polls the host).
  uint64_t floor = (c.poll_at > 1 ? uint64_t(c.poll_at) : 1u) + 1;
  if (c.budget <= floor) return kHotGoOn;
  uint32_t checks_room;
  {
    const uint32_t maint = (g_irq_fast_maintenance + 1) % 0x4000u;
    checks_room = maint == 0 ? 0 : 0x4000u - maint;
  }
  const uint32_t checks_room0 = checks_room;
  // The budget room (above the floor) is offset + fuel; fuel is at most the checks left, each block
  // taking one budget unit at least, so that a block that finds fuel has a quiet check too.
  uint64_t fuel = c.budget - floor < checks_room ? c.budget - floor : checks_room;
  uint64_t offset = c.budget - floor - fuel;
  uint64_t flushed = c.flushed_budget - floor - offset;  // the budget at the last count published
  // The counts up to the last chained entry (its instructions and checks), the block's budget at its
  // last published count and its slots since, as the run holds them; the budget the chain took before
  // its last chained entry, and the block's budget since.
  c.marks = {0, c.flushed_budget, 0, c.budget, 0, c.slots, checks_room};
  const uint64_t fetched_now = g_psx_fetch_marks_gen + 1ull;
  uint32_t chain = hot_chain_next();
  uint32_t pc = c.pc, run_end = c.run_end;
  // A stop address in the dirty page ends stretches there; elsewhere each ends at its page's end, which
  // no block crosses.
  uint32_t stop = c.stop;  // inside a call made in place, the call's return (its nested dispatch's stop)
  uint32_t dirty_page = c.dirty_page;
  uint8_t stop_here = stop_in_page(stop, dirty_page);
  bool prev_far = false;             // the transfer to pc leaves prev's page
  uint32_t way = 0, prev_way = 0;    // the way the last transfer went (1 taken), and prev's
  HotExit exit = kHotGoOn;
  HotBlock* b = nullptr;
  HotVariant* v = nullptr;
  HotVariant* prev = nullptr;  // the variant that went on to pc, to link
  const HotOp* o = nullptr;
  uint32_t tgt = c.cpu->pc, a = 0, val = 0;
  bool first = true;
  uint32_t io_new;  // a bail at an I/O register's poll: its address (else 0)
  bool io_keep;     // a bail at a poll whose answer did not stand
  const HotBlock* compared = nullptr;  // the block whose words the lookup found its own (no store since)
  // A call into the low 64 KiB made in place (frame_ret its return address, 0: none): the caller at its
  // JAL's end, to go on from after the callee's return or to go back to for the run's call. The callee's
  // blocks lie in its return's page, the stop while it runs, so that each enters the slow way, which
  // keeps blocks with stores, polls or calls out of it: nothing it does is left when the chain goes back.
  uint32_t frame_ret = 0;
  struct {
    HotVariant* v = nullptr;
    uint64_t fuel = 0, offset = 0, floor = 0, flushed = 0, n = 0, budget0 = 0, counter = 0;
    uint32_t batch = 0, limit = 0, checks_room = 0, entries = 0, dirty_page = 0, run_end = 0;
    bool time_moved = false;
    HotChain::Marks marks = {};
    uint8_t regs[kCallRegsBytes];
    uint8_t tail[sizeof(CPUState) - kCallTailAt];
  } frame;
  Bailed bailed;
  // The record's pipeline shape, read last: the step's byte stores to it just before the chain have
  // had the set-up's time to leave the store buffer (a wide load of them waits for that).
  {
    const HotShape now = shape_of(cpu, c.load_delay);
    if (s_last_shape_id != 0 && now == s_last_shape) {
      shape = s_last_shape_id;
    } else {
      shape = shape_intern(now);
      if (shape == 0) return kHotGoOn;
      s_last_shape = now;
      s_last_shape_id = shape;
    }
  }

lookup:
  // The block at pc, decoded where it is new or its words changed, and its variant for the shape.
  b = &s_blocks[hot_block_slot(pc)];
  if (b->pc != pc) [[unlikely]] {
    HotHead& h = g_hot_heads[hot_block_slot(pc)];
    if (!first && h.pc != pc && ++h.heat < kHotHeat) goto leave;
    decode(*b, pc, ram, mask, run_end);
  } else if (!block_words_same(ram, *b) || (b->lo <= 0xFFFF && b->patch_gen != g_psx_kernel_patch_ranges_gen))
      [[unlikely]] {
    decode(*b, pc, ram, mask, run_end);
  }
  compared = b;
  first = false;
  if (b->len == 0) {
    goto leave;
  }
  v = b->var;
  for (uint32_t k = b->nvar;; ++v) {
    if (k-- == 0) {
      v = &b->var[b->next_var];
      b->next_var = static_cast<uint8_t>((b->next_var + 1) % kVariants);
      if (b->nvar < kVariants) ++b->nvar;
      plan_variant(*b, *v, shape, kCode);
      break;
    }
    if (v->entry == shape) break;
  }
  if (!v->ok) {
    if (b->io_bits != 0) {
      // A poll it cannot plan from this shape: the block is left to the step from the first one.
      bail_note(*b, uint32_t(__builtin_ctz(b->io_bits)), 0, false);
    }
    goto leave;
  }
  if (prev != nullptr && !(prev->pc == pc && straight_may(pc))) {
    // Linked in the slot its other successor does not hold.
    const uint32_t noted = prev_far ? pc | 2u : pc;
    // By way, else a free or stale slot, else the next in turn (a JR may have several targets).
    uint32_t i = 0;
    if (prev->by_way) {
      i = prev_way;
    } else {
      while (i < kLinks && prev->link_pc[i] != 1 && prev->link[i]->serial == prev->link_serial[i]) ++i;
      if (i == kLinks) {
        i = prev->next_link;
        prev->next_link = static_cast<uint8_t>((i + 1) % kLinks);
      }
    }
    prev->link_pc[i] = noted;
    prev->link[i] = v;
    prev->link_serial[i] = v->serial;
  }

enter:
  // Its words still its own and fetched (asked once a chain), then what it takes: the cycles short of
  // the batch's limit (else of the service cycle), the budget and the quiet boundary checks (held as
  // fuel: blocks that may run before either is asked again), a stop address in the page, a call.
  if (v->valid != chain) [[unlikely]]
    goto validate;
entered:
  if (batch + v->most >= limit || fuel < v->cost || (v->special | stop_here) != 0) [[unlikely]]
    goto enter_slow;
run:
  ++s_taken;
  fuel -= v->cost;
  o = v->ops;
  goto* o->code;

validate:
  if (v->block == compared) {
    compared = nullptr;  // the lookup just compared its block's words
  } else if (!words_same(ram, *v) ||
             (v->block->lo <= 0xFFFF && v->block->patch_gen != g_psx_kernel_patch_ranges_gen)) {
    pc = v->pc;
    shape = v->entry;
    goto lookup;
  }
  if (v->block->io_retry != 0 && --v->block->io_retry == 0) [[unlikely]] {
    // A poll left to the step after its misses is tried again: the block is decoded anew.
    v->block->pc = 1;
    pc = v->pc;
    shape = v->entry;
    goto lookup;
  }
  if (v->fetched != fetched_now) {
    if (v->unfetched == fetched_now || !all_fetched(*v)) {
      v->unfetched = fetched_now;
      shape = v->entry;
      goto leave;
    }
    v->fetched = fetched_now;
  }
  v->valid = chain;
  goto entered;

enter_slow:
  shape = v->entry;
  if (batch + v->most >= room) goto leave;
  if (stop_here) [[unlikely]] {
    if (stop_inside(*v, run_end, stop)) goto leave;
    // Inside a call made in place (whose blocks lie in the stop's page): none with stores, polls or a call.
    if (frame_ret != 0 && (v->stores != 0 || v->block->io_bits != 0 || v->special != 0)) goto leave;
  }
  if (fuel < v->cost) {
    // The budget room again, and the checks left: each block followed takes a budget unit at least.
    const uint64_t exact = offset + fuel;
    const uint64_t now_fuel = exact < checks_room ? exact : checks_room;
    flushed += offset - (exact - now_fuel);
    offset = exact - now_fuel;
    fuel = now_fuel;
    if (fuel < v->cost) {
      goto leave;
    }
  }
  if (v->special == 1 || (v->special == 2 && c.call_entry == nullptr)) {
    // A call the run would make in place (its answer held while nothing is called out); one into the
    // low 64 KiB is asked at the JAL's end.
    uint32_t callee_word = 0;
    if (v->guard != ~0u) std::memcpy(&callee_word, ram + v->guard, 4);
    if (v->guard == ~0u || v->callee != c.jal_target || callee_word != c.jal_word) {
      const int in_place = v->guard != ~0u ? c.jal_in_place(v->block->word_pc[v->block->jal_at], v->callee) : 0;
      if (in_place == 0) {
        truncate(*v->block, v->block->jal_at);
        goto leave;
      }
      if (in_place == 2) {
        c.jal_target = v->callee;
        c.jal_word = callee_word;
      }
    }
  }
  goto run;

#define HOT_NEXT \
  ++o;           \
  goto* o->code
// A run of charges: into the open batch in one step where it stays below its limit.
#define HOT_CHARGE(total, seg)                                                                        \
  do {                                                                                                \
    if (batch + (total) < limit) [[likely]] {                                                         \
      batch += (total);                                                                               \
    } else if (batch == 0 && (total) != 0 && (total) < (room < kPsxCycBatchCap ? room : kPsxCycBatchCap)) { \
      /* the first charge opens a batch that holds them all */                                        \
      limit = uint32_t(room < kPsxCycBatchCap ? room : kPsxCycBatchCap);                              \
      batch = (total);                                                                                \
      time_moved = true;                                                                              \
    } else if (batch != 0 && v->commit_at[limit - batch] != 0xFF) {                                   \
      /* the charge that meets the limit commits the batch; the rest opens the next */                \
      const uint32_t at_ = v->commit_at[limit - batch];                                               \
      const uint32_t taken_ = v->prefix[at_] - v->prefix[v->seg_first[seg]];                          \
      const uint32_t rest_ = (total) - taken_;                                                        \
      counter += batch + taken_;                                                                      \
      room = next - counter;                                                                          \
      const uint32_t opens_ = uint32_t(room < kPsxCycBatchCap ? room : kPsxCycBatchCap);              \
      batch = limit = 0;                                                                              \
      time_moved = true;                                                                              \
      if (rest_ != 0 && rest_ < opens_) {                                                             \
        batch = rest_;                                                                                \
        limit = opens_;                                                                               \
      } else if (rest_ != 0) {                                                                        \
        const Time t_ = charge_each({counter, 0, 0}, v->prefix, at_,                                  \
                                    v->seg_first[(seg) + 1], next);                                   \
        counter = t_.counter;                                                                         \
        batch = t_.batch;                                                                             \
        limit = t_.limit;                                                                             \
        room = next - counter;                                                                        \
      }                                                                                               \
    } else if ((total) != 0) {                                                                        \
      const Time t_ = charge_each({counter, batch, limit}, v->prefix, v->seg_first[seg],              \
                                  v->seg_first[(seg) + 1], next);                                     \
      counter = t_.counter;                                                                           \
      batch = t_.batch;                                                                               \
      limit = t_.limit;                                                                               \
      room = next - counter;                                                                          \
      time_moved = true;                                                                              \
    }                                                                                                 \
  } while (0)
// A multiplier word commits the batch first (servicing nothing: the service cycle lies ahead).
// Whatever batches the run of charges before it opens and commits on the way, the commit leaves them
// all in the counter.
#define HOT_SYNC(seg)                        \
  counter += batch + v->seg_total[seg];      \
  room = next - counter;                     \
  batch = limit = 0;                         \
  time_moved = true
#define HOT_ALU(name, expr) \
  h_##name:                 \
  r[o->d] = (expr);         \
  HOT_NEXT;
#define HOT_LOAD(name, align, read)                        \
  h_##name:                                                \
  a = r[o->s] + o->imm;                                    \
  if (!load_plain(a, align)) [[unlikely]]                  \
    goto bail_access;                                      \
  read;                                                    \
  cpu->delay_value = val;                                  \
  HOT_NEXT;                                                \
  h_##name##p:                                             \
  a = r[o->s] + o->imm;                                    \
  if (!load_plain(a, align)) [[unlikely]]                  \
    goto bail;                                             \
  read;                                                    \
  r[o->x] = cpu->delay_value;                              \
  cpu->delay_value = val;                                  \
  HOT_NEXT;
#define HOT_PROBE(name, align)            \
  h_##name:                               \
  a = r[o->s] + o->imm;                   \
  if (!load_plain(a, align)) [[unlikely]] \
    goto bail;                            \
  HOT_NEXT;
// The store count and the last store's address are the block's, once it ends.
#define HOT_STORE(name, W)                                                   \
  h_##name : {                                                               \
    const uint32_t p = psx_ram_store_plain_offset<W>(r[o->s] + o->imm, mask);\
    if (p == ~0u) [[unlikely]] {                                             \
      a = r[o->s] + o->imm;                                                  \
      goto bail_access;                                                      \
    }                                                                        \
    if ((s_store_pages[p >> 17] >> ((p >> 12) & 31)) & 1) [[unlikely]] {    \
      if (store_plain<W>(*v, p) == ~0u) goto bail;                           \
      if ((s_code_words[p >> 7] >> ((p >> 2) & 31)) & 1) {                   \
        if (code_store_ours(*v, p)) goto bail;                               \
        chain = hot_chain_next();                                            \
        compared = nullptr;                                                  \
      }                                                                      \
    }                                                                        \
    psx_ram_store_plain_bytes<W>(ram, p, r[o->t]);                           \
  }                                                                          \
  HOT_NEXT;
#define HOT_STORES_DONE()                          \
  if (v->stores != 0) {                            \
    g_guest_store_count += v->stores;              \
    g_debug_last_store_pc = v->last_store_pc;      \
  }
#define HOT_BRANCH(name, cond)     \
  h_##name:                        \
  way = (cond) ? 1u : 0u;          \
  tgt = way ? o->imm : v->fall;    \
  HOT_NEXT;
// The variant `v` went on to at pc last, while that holds and its words are still its own.
#define HOT_LINKED(i)                                                              \
  if (v->link_pc[i] == pc && v->link[i]->serial == v->link_serial[i]) [[likely]] { \
    checks_room -= v->inner + 1u;                                                  \
    flushed = fuel;                                                                \
    if (stop_here) [[unlikely]]                                                    \
      HOT_RUN_END();                                                               \
    v = v->link[i];                                                                \
    goto enter;                                                                    \
  }
#define HOT_LINKED_OPEN()                                                          \
  if (v->link_pc[0] == pc && v->link[0]->serial == v->link_serial[0]) [[likely]] { \
    v = v->link[0];                                                                \
    goto enter;                                                                    \
  }
// A transfer into another dirty page: it becomes the dirty page.
#define HOT_FAR_PAGE()                                                             \
  do {                                                                             \
    dirty_page = (pc & 0x1FFFFFFFu) >> 12;                                         \
    stop_here = stop_in_page(stop, dirty_page);                                    \
    HOT_RUN_END();                                                                 \
  } while (0)
// The stretch from a transfer's target: to its page's end, or to the stop address lying after it.
#define HOT_RUN_END()                                                                             \
  do {                                                                                            \
    run_end = (pc | 0xFFFu) + 1;                                                                  \
    if (stop_here && ((stop - pc) & 3) == 0 && stop - pc - 4 < run_end - pc - 4) run_end = stop;  \
  } while (0)

h_nop:
  HOT_NEXT;
h_land:
  r[o->d] = cpu->delay_value;
  HOT_NEXT;
  TV_PLAIN_ALU_OPS(HOT_ALU)
h_addu2:
  r[o->d] += r[o->t];
  HOT_NEXT;
h_subu2:
  r[o->d] -= r[o->t];
  HOT_NEXT;
h_and2:
  r[o->d] &= r[o->t];
  HOT_NEXT;
h_or2:
  r[o->d] |= r[o->t];
  HOT_NEXT;
h_xor2:
  r[o->d] ^= r[o->t];
  HOT_NEXT;
h_addiu2:
  r[o->d] += o->imm;
  HOT_NEXT;
h_andi2:
  r[o->d] &= o->imm;
  HOT_NEXT;
h_ori2:
  r[o->d] |= o->imm;
  HOT_NEXT;
h_xori2:
  r[o->d] ^= o->imm;
  HOT_NEXT;
h_sll2:
  r[o->d] <<= o->imm;
  HOT_NEXT;
h_srl2:
  r[o->d] >>= o->imm;
  HOT_NEXT;
h_sra2:
  r[o->d] = uint32_t(int32_t(r[o->d]) >> o->imm);
  HOT_NEXT;
h_addc:
  a = r[o->s];
  val = a + r[o->t];
  if (((a ^ val) & (r[o->t] ^ val)) >> 31) [[unlikely]]
    goto bail;
  r[o->d] = val;
  HOT_NEXT;
h_subc:
  a = r[o->s];
  val = a - r[o->t];
  if (((a ^ r[o->t]) & (a ^ val)) >> 31) [[unlikely]]
    goto bail;
  r[o->d] = val;
  HOT_NEXT;
h_addic:
  a = r[o->s];
  val = a + o->imm;
  if (((a ^ val) & (o->imm ^ val)) >> 31) [[unlikely]]
    goto bail;
  r[o->d] = val;
  HOT_NEXT;
h_mthi:
  cpu->hi = r[o->s];
  HOT_NEXT;
h_mtlo:
  cpu->lo = r[o->s];
  HOT_NEXT;
h_mfhi:
h_mflo: {
  HOT_SYNC(o->x);
  const uint64_t ready = cpu->muldiv_ready_cycle;
  if (counter + 1 == ready) {
    cpu->muldiv_ready_cycle = counter;  // one cycle short is hidden by the move's own issue
  } else if (counter < ready) {
    counter = ready;
    room = next - counter;
  }
  r[o->d] = o->t != 0 ? cpu->hi : cpu->lo;
  r[0] = 0;
}
  HOT_NEXT;
h_mult:
h_multu:
h_div:
h_divu:
  HOT_SYNC(o->x);
  cpu->muldiv_ready_cycle = counter + muldiv_results(cpu, o->imm, r[o->s], r[o->t]);
  HOT_NEXT;
  HOT_LOAD(lb, 0, val = uint32_t(int32_t(int8_t(ram[a & mask]))))
  HOT_LOAD(lbu, 0, val = ram[a & mask])
  HOT_LOAD(lh, 1, { uint16_t h_; std::memcpy(&h_, ram + (a & mask), 2); val = uint32_t(int32_t(int16_t(h_))); })
  HOT_LOAD(lhu, 1, { uint16_t h_; std::memcpy(&h_, ram + (a & mask), 2); val = h_; })
  HOT_LOAD(lw, 3, std::memcpy(&val, ram + (a & mask), 4))
  HOT_PROBE(probe1, 0)
  HOT_PROBE(probe2, 1)
  HOT_PROBE(probe4, 3)
  HOT_STORE(sb, 1)
  HOT_STORE(sh, 2)
  HOT_STORE(sw, 4)
// A held answer's poll, out of line so that the blocks' code keeps its registers.
#define HOT_IO_POLL(name, kind)                                                           \
  h_##name : {                                                                            \
    const IoDone d_ = io_poll<kind>(*v, *o, cpu, counter, batch, limit, next);            \
    if (d_.status != kIoTaken) [[unlikely]] {                                             \
      if (d_.status == kIoNotHeld) goto bail_io;                                          \
      goto bail;                                                                          \
    }                                                                                     \
    counter = d_.counter;                                                                 \
    room = next - counter;                                                                \
    batch = limit = 0;                                                                    \
    time_moved = true;                                                                    \
  }                                                                                       \
  HOT_NEXT;
  HOT_IO_POLL(io_lb, kHkIoLb)
  HOT_IO_POLL(io_lbu, kHkIoLbu)
  HOT_IO_POLL(io_lw, kHkIoLw)
  HOT_IO_POLL(io_sb, kHkIoSb)
h_slot_load:
  a = (o->d == 32 ? cpu->delay_value : r[o->d]) + o->imm;
  if (!load_plain(a, o->t)) [[unlikely]]
    goto bail;
  HOT_NEXT;
h_slot_store: {
  a = (o->d == 32 ? cpu->delay_value : r[o->d]) + o->imm;
  const uint32_t p = o->t == 4   ? psx_ram_store_plain_offset<4>(a, mask)
                     : o->t == 2 ? psx_ram_store_plain_offset<2>(a, mask)
                                 : psx_ram_store_plain_offset<1>(a, mask);
  if (p == ~0u) [[unlikely]]
    goto bail;
  if ((s_store_pages[p >> 17] >> ((p >> 12) & 31)) & 1) [[unlikely]] {
    const uint32_t q = o->t == 4 ? store_plain<4>(*v, p) : o->t == 2 ? store_plain<2>(*v, p) : store_plain<1>(*v, p);
    if (q == ~0u || (((s_code_words[p >> 7] >> ((p >> 2) & 31)) & 1) && code_store_ours(*v, p))) goto bail;
  }
}
  HOT_NEXT;
  HOT_BRANCH(beq, r[o->s] == r[o->t])
  HOT_BRANCH(bne, r[o->s] != r[o->t])
  HOT_BRANCH(blez, int32_t(r[o->s]) <= 0)
  HOT_BRANCH(bgtz, int32_t(r[o->s]) > 0)
  HOT_BRANCH(bltz, int32_t(r[o->s]) < 0)
  HOT_BRANCH(bgez, int32_t(r[o->s]) >= 0)
h_bltzal:
  way = int32_t(r[o->s]) < 0 ? 1u : 0u;
  tgt = way ? o->imm : v->fall;
  r[31] = v->fall;
  HOT_NEXT;
h_bgezal:
  way = int32_t(r[o->s]) >= 0 ? 1u : 0u;
  tgt = way ? o->imm : v->fall;
  r[31] = v->fall;
  HOT_NEXT;
h_j:
  way = 1;
  tgt = o->imm;
  HOT_NEXT;
h_jal:
  way = 1;
  tgt = o->imm;
  r[31] = v->fall;
  HOT_NEXT;
h_link:
  r[o->d] = o->imm;
  HOT_NEXT;
h_jr:
  a = r[o->s];
  if (a & 3) [[unlikely]]
    goto bail;
  tgt = a;
  HOT_NEXT;

h_end_open:
  HOT_CHARGE(o->imm, o->x);
  HOT_STORES_DONE()
  if (v->inner != 0) {
    checks_room -= v->inner;
    flushed = fuel + v->tail;
    tgt = v->inner_to;
  }
  pc = v->fall;
  HOT_LINKED_OPEN()
  prev = v;
  prev_far = false;
  prev_way = 0;
  shape = v->exit;
  goto lookup;

// A transfer's end: its run of charges, its stores counted, its target, the stop address the run's.
#define HOT_END_TRANSFER()      \
  HOT_CHARGE(o->imm, o->x);     \
  HOT_STORES_DONE()             \
  pc = tgt;                     \
  if (tgt == stop) [[unlikely]] \
    goto leave_counted

h_end_branch:
  HOT_END_TRANSFER();
  if (v->link_pc[way] == pc && v->link[way]->serial == v->link_serial[way]) [[likely]] {
    checks_room -= v->inner + 1u;
    flushed = fuel;
    if (stop_here) [[unlikely]]
      HOT_RUN_END();
    v = v->link[way];
    goto enter;
  }
  goto transfer_on;

h_end_transfer:
  // The target's tests: "go on" for a word-aligned RAM target above the low 64 KiB that is not the stop
  // address, in the dirty page or in another dirty one (which becomes the dirty page); else the run's
  // own. A linked target in the block's page passed them before (they ask only the target and the
  // page) but for the stop address; a loop's jump back that a straight run may take is never linked.
  // Each transfer followed takes the boundary check's quiet exit, counted, the batch left open short
  // of the service cycle.
  HOT_END_TRANSFER();
  HOT_LINKED(0)
  HOT_LINKED(1)
  HOT_LINKED(2)
  HOT_LINKED(3)
transfer_on:
  if (tgt == 0) [[unlikely]] {
    // The run's follow-up takes a transfer to 0 back to the loop; its boundary check is the run's.
    ++fuel;
    if (v->inner != 0) {
      checks_room -= v->inner;
      flushed = fuel + v->mid;
    }
    exit = kHotTransfer;
    pc = v->k_pc;
    shape = v->exit;
    goto leave;
  }
  checks_room -= v->inner + 1u;
  flushed = fuel;
  if (tgt == v->pc) [[unlikely]] {
    const KnownTarget& kt = fast_known_target_slot(tgt);
    if (kt.target == tgt && kt.epoch == g_fast_known_epoch && kt.straight != 0) {
      goto leave_tests;
    }
  }
  if (stop_here) [[unlikely]]
    HOT_RUN_END();
  {
    // A link into another page (noted with bit 1 set) asks that page again.
    for (uint32_t i = 0; i < kLinks; ++i) {
      if ((v->link_pc[i] ^ 2u) == pc && v->link[i]->serial == v->link_serial[i]) {
        if (!dirty_ram_is_dirty_in_line(pc)) goto leave_tests;
        HOT_FAR_PAGE();
        v = v->link[i];
        goto enter;
      }
    }
    const uint32_t tp = tgt & 0x1FFFFFFFu;
    if ((tp & (0x1F800000u | 3u)) != 0) {
      goto leave_tests;
    }
    if ((tp & mask) <= 0xFFFF) {
      linked = false;
      goto chained;
    }
    prev_far = (tp >> 12) != ((v->pc & 0x1FFFFFFFu) >> 12);
    if (prev_far) [[unlikely]] {
      if (!dirty_ram_is_dirty_in_line(tgt)) {
        goto leave_tests;
      }
      HOT_FAR_PAGE();
    }
  }
  prev = v;
  prev_way = way;
  shape = v->exit;
  goto lookup;

// A new block's budget, stretch and counts from its entry on (run end `end_at`, at tgt), the counts up to
// it published.
#define HOT_BLOCK_ENTERED(end_at)                                                      \
  c.marks.slots_in = 0;                                                              \
  c.marks.checks_mark = checks_room;                                                 \
  c.marks.spent += c.marks.budget_in - budget_now;                                   \
  ++c.entries;                                                                       \
  c.n = 0;                                                                           \
  c.budget0 = c.marks.budget_in = c.marks.flushed_in = c.entry_budget;               \
  floor = (c.entry_poll_at > 1 ? uint64_t(c.entry_poll_at) : 1u) + 1;                \
  fuel = c.entry_budget - floor < checks_room ? c.entry_budget - floor : checks_room; \
  offset = c.entry_budget - floor - fuel;                                            \
  flushed = fuel;                                                                    \
  dirty_page = (tgt & 0x1FFFFFFFu) >> 12;                                            \
  stop_here = stop_in_page(stop, dirty_page);                                        \
  run_end = (end_at)

h_end_chained:
  // Every transfer of a block in the low 64 KiB ends the block loop's block.
  HOT_END_TRANSFER();
  if (tgt == 0) [[unlikely]]
    goto transfer_on;  // the run's, as elsewhere
end_chained:
  checks_room -= v->inner + 1u;
  flushed = fuel;
  linked = true;
  goto chained;

h_end_call:
  // A JAL into the low 64 KiB: its call made in place where its nested dispatch would find nothing to
  // do, else the block loop's block ends at it as at any transfer there.
  HOT_END_TRANSFER();
  if (c.call_entry == nullptr) goto end_chained;  // a mode that makes every call in place
  if (frame_ret == 0 && (v->block->call_credit >= 0 || (++v->block->call_turn & 15) == 0)) goto call_in_place;
  goto call_out;

chained: {
  // The chained entry the run would make at the target, its boundary check's quiet exit counted: the
  // counts so far published, the block's count its entry's, the new block's budget and stretch.
  if (((tgt & 0x1FFFFFFFu) & (0x1F800000u | 3u)) != 0 || c.chained_entry == nullptr) goto leave_tests;
  if (time_moved) psx_cycle_count = counter;
  const uint64_t budget_now = offset + fuel + floor;
  const uint32_t k = c.marks.checks_mark - checks_room;
  const uint32_t end_at = c.chained_entry(c.entry_ctx, tgt, c.n + (c.budget0 - budget_now));
  if (end_at == 0) goto leave_tests;
  // The block's count published as the run would at its check.
  c.marks.insns_before += c.marks.flushed_in - budget_now + c.marks.slots_in + k;
  c.marks.checks_before += k;
  HOT_BLOCK_ENTERED(end_at);
  // Links are kept only from blocks in the low 64 KiB, whose every transfer comes here.
  if (linked) {
    if (v->by_way) {
      if (v->link_pc[way] == pc && v->link[way]->serial == v->link_serial[way]) [[likely]] {
        v = v->link[way];
        goto enter;
      }
    } else {
      for (uint32_t i = 0; i < kLinks; ++i) {
        if (v->link_pc[i] == pc && v->link[i]->serial == v->link_serial[i]) {
          v = v->link[i];
          goto enter;
        }
      }
    }
  }
  prev = linked ? v : nullptr;
  prev_way = way;
  prev_far = false;
  shape = v->exit;
  goto lookup;
}

call_in_place: {
  // The JAL's call as its nested dispatch would make it, where that dispatch finds nothing to do but its
  // entry's bookkeeping: the JAL takes no check, the caller's count is published as the run publishes it
  // before the call (the JAL's slot among it), and the callee's blocks run as that dispatch's.
  if (((tgt ^ v->fall) & 0x1FFFF000u) != 0) goto call_out;
  if (time_moved) psx_cycle_count = counter;
  const uint64_t budget_now = offset + fuel + floor;
  frame.v = v;
  frame.fuel = fuel;
  frame.offset = offset;
  frame.floor = floor;
  frame.flushed = flushed;
  frame.n = c.n;
  frame.budget0 = c.budget0;
  frame.counter = counter;
  frame.batch = batch;
  frame.limit = limit;
  frame.checks_room = checks_room;
  frame.entries = c.entries;
  frame.dirty_page = dirty_page;
  frame.run_end = run_end;
  frame.time_moved = time_moved;
  frame.marks = c.marks;
  const uint32_t end_at = c.call_entry(c.entry_ctx, tgt, c.n + (c.budget0 - budget_now));
  if (end_at == 0) goto call_out;
  std::swap(c.chained_entry, c.call_chained_entry);  // the callee's entries keep what they move
  std::memcpy(frame.regs, cpu, kCallRegsBytes);
  std::memcpy(frame.tail, reinterpret_cast<const uint8_t*>(cpu) + kCallTailAt, sizeof frame.tail);
  frame_ret = v->fall;
  stop = frame_ret;
  const uint32_t k = c.marks.checks_mark - checks_room;
  c.marks.insns_before += c.marks.flushed_in - budget_now + c.marks.slots_in + k + 1;
  c.marks.checks_before += k;
  HOT_BLOCK_ENTERED(end_at);  // stop_here 1: every block of the callee lies in its return's page
  prev = nullptr;
  shape = v->exit;
  goto lookup;
}

call_return: {
  // The callee's return: its check, its dispatch's end, then the caller's own check after the call
  // (counted, the batch committed) and the caller's block going on after its JAL as the run goes on
  // there, which it does only inside the stretch the JAL lay in and with budget left.
  checks_room -= v->inner + 1u;
  const uint32_t jal_pc = frame_ret - 8;
  if (checks_room == 0 || frame.run_end - jal_pc <= 8) goto leave;
  const uint64_t budget_now = offset + fuel + floor;
  const uint32_t k = c.marks.checks_mark - checks_room;
  c.call_return(c.entry_ctx, c.n + (c.budget0 - budget_now));
  std::swap(c.chained_entry, c.call_chained_entry);
  if (HotBlock& caller = *frame.v->block; caller.call_credit < 7) ++caller.call_credit;
  c.marks.insns_before += c.marks.flushed_in - budget_now + c.marks.slots_in + k;
  c.marks.checks_before += k + 1;
  --checks_room;
  c.marks.checks_mark = checks_room;
  c.marks.slots_in = 0;
  c.marks.spent += c.marks.budget_in - budget_now;
  counter += batch;
  room = next - counter;
  batch = limit = 0;
  time_moved = true;
  const uint64_t caller_budget = frame.offset + frame.fuel + frame.floor;  // after its JAL
  c.n = frame.n + (frame.budget0 - caller_budget);
  c.budget0 = c.marks.budget_in = c.marks.flushed_in = caller_budget;
  floor = frame.floor;
  fuel = caller_budget - floor < checks_room ? caller_budget - floor : checks_room;
  offset = caller_budget - floor - fuel;
  flushed = fuel;
  stop = c.stop;
  dirty_page = frame.dirty_page;
  stop_here = stop_in_page(stop, dirty_page);
  run_end = frame.run_end;
  pc = frame_ret;
  frame_ret = 0;
  tgt = 0;  // the record's pc reads 0 after the call until the next transfer's check
  prev = nullptr;
  shape = v->exit;
  goto lookup;
}

leave_counted:
  if (frame_ret != 0) [[unlikely]]
    goto call_return;  // a transfer to the stop inside a call made in place: its return
  checks_room -= v->inner + 1u;
  flushed = fuel;
leave_tests:
  exit = kHotTargetTests;
  pc = v->k_pc;
  shape = v->exit;
  goto leave;

#undef HOT_NEXT
#undef HOT_CHARGE
#undef HOT_SYNC
#undef HOT_ALU
#undef HOT_LOAD
#undef HOT_PROBE
#undef HOT_STORE
#undef HOT_IO_POLL
#undef HOT_END_TRANSFER
#undef HOT_STORES_DONE
#undef HOT_BRANCH
#undef HOT_LINKED
#undef HOT_LINKED_OPEN
#undef HOT_FAR_PAGE

bail_access:
  // A load or byte store the block's op kind may take as a poll of a held answer, at an I/O register:
  // the word is planned as that poll from now on.
  io_new = 0;
  io_keep = false;
  if (a < 0xC0000000u && (o->code == kCode[kHkLb] || o->code == kCode[kHkLbu] || o->code == kCode[kHkLw]
                              ? psx_held_io_load_latency(a & 0x1FFFFFFFu, o->code == kCode[kHkLw] ? 4 : 1) != 0 &&
                                    ((a & 3) == 0 || o->code != kCode[kHkLw])
                              : o->code == kCode[kHkSb] && (a & 0x1FFFFFFFu) == kDriveIndex))
    io_new = a & 0x1FFFFFFFu;
  goto bail_any;
bail_io:
  io_new = 0;
  io_keep = true;  // the answer did not stand: the word stays a poll for a while
  goto bail_any;
bail:
  io_new = 0;
  io_keep = false;
bail_any: {
  // The word this operation belongs to is the step's: the machine as the step leaves it before it.
  const uint32_t w = v->word_of[o - v->ops];
  bailed = bail_steps(*v, w);
  const uint32_t from = v->seg_first[bailed.segs];
  if (bailed.charges > from) {
    const Time t = charge_each({counter, batch, limit}, v->prefix, from, bailed.charges, next);
    counter = t.counter;
    batch = t.batch;
    limit = t.limit;
    time_moved = true;
  }
  {
    // The budget the words before it took (no slot), the transfers it went on through before it.
    const HotBlock& blk = *v->block;
    const uint32_t before = blk.inner & (w >= 32 ? ~0u : (1u << w) - 1);
    fuel += v->cost - (w - uint32_t(__builtin_popcount(before)));
    if (before != 0) {
      const uint32_t at = 31 - uint32_t(__builtin_clz(before));
      checks_room -= uint32_t(__builtin_popcount(before));
      flushed = fuel + (w - (at + 2));
      tgt = static_target(blk.word_pc[at], blk.words[at]);
      pc = tgt;
      HOT_RUN_END();
    }
    pc = blk.word_pc[w];
    for (uint32_t k = 0; k < w; ++k) {
      if (class_of(blk.words[k]) == kHcStore) {
        ++g_guest_store_count;
        g_debug_last_store_pc = blk.word_pc[k];
      }
    }
  }
  bail_note(*v->block, w, io_new, io_keep);
  shape_store(cpu, bailed.shape);
  s_last_shape = bailed.shape;
  s_last_shape_id = 0;
  goto leave_shaped;
}

#undef HOT_RUN_END
#undef HOT_BLOCK_ENTERED

call_back:
  // Leaving inside a call made in place: the machine back at the JAL's end, whose call is the run's.
  c.call_undo(c.entry_ctx);
  std::swap(c.chained_entry, c.call_chained_entry);
  if (HotBlock& caller = *frame.v->block; caller.call_credit > -8) caller.call_credit = int8_t(caller.call_credit - 2);
  std::memcpy(cpu, frame.regs, kCallRegsBytes);
  std::memcpy(reinterpret_cast<uint8_t*>(cpu) + kCallTailAt, frame.tail, sizeof frame.tail);
  psx_cycle_count = frame.counter;  // as the JAL's end left it (the counter written there if it had moved)
  v = frame.v;
  fuel = frame.fuel;
  offset = frame.offset;
  floor = frame.floor;
  flushed = frame.flushed;
  counter = frame.counter;
  room = next - counter;
  batch = frame.batch;
  limit = frame.limit;
  checks_room = frame.checks_room;
  dirty_page = frame.dirty_page;
  run_end = frame.run_end;
  stop = c.stop;
  stop_here = stop_in_page(stop, dirty_page);
  time_moved = frame.time_moved;
  c.n = frame.n;
  c.budget0 = frame.budget0;
  c.entries = frame.entries;
  c.marks = frame.marks;
  tgt = v->callee;
  frame_ret = 0;
  compared = nullptr;
call_out:
  // The run makes the call: its JAL's budget is the run's, as after a transfer whose follow-up it takes.
  ++fuel;
  exit = kHotCall;
  pc = v->k_pc;
  shape = v->exit;
leave:
  if (frame_ret != 0) [[unlikely]]
    goto call_back;
  // The record still holds the shape the chain started with (or the last one a chain left).
  if (shape != s_last_shape_id) {
    shape_store(cpu, s_shapes[shape]);
    s_last_shape = s_shapes[shape];
    s_last_shape_id = shape;
  }
leave_shaped:
  if (frame_ret != 0) [[unlikely]]
    goto call_back;
  if (time_moved) {
    psx_cycle_count = counter;
    g_psx_cyc_batch_limit = limit;
  }
  g_psx_cyc_batch = batch;
  const uint32_t checks = c.marks.checks_mark - checks_room;
  if (checks_room0 != checks_room || exit == kHotTransfer || exit == kHotCall) {
    cpu->pc = tgt;
    // The last target followed (only the run's straight runs ask it): before a transfer whose tests
    // are the run's, the block's own address stands for the one it was entered at.
    c.last_target = exit == kHotTargetTests ? v->pc : tgt;
  }
  {
    // Whether the chain paid for its start: the head it started at keeps the count.
    HotHead& h = g_hot_heads[hot_block_slot(c.pc)];
    if (h.pc == c.pc) {
      if (c.marks.spent + c.marks.budget_in - (offset + fuel + floor) >= kHotPays)
        h.credit = static_cast<int8_t>(h.credit < 7 ? h.credit + 1 : 7);
      else
        h.credit = static_cast<int8_t>(h.credit > -8 ? h.credit - 2 : -8);
    }
  }
  c.batch = batch;
  c.batch_stop = batch != 0 ? limit : 0;
  // Each boundary check published the count up to its transfer, its slot among them.
  c.insns_published = c.marks.insns_before + (checks != 0 ? c.marks.flushed_in - (offset + flushed + floor) + c.marks.slots_in + checks : 0);
  c.budget = offset + fuel + floor;
  c.flushed_budget = checks != 0 ? offset + flushed + floor : c.marks.flushed_in;
  c.pc = pc;
  c.run_end = run_end;
  c.dirty_page = dirty_page;
  c.checks = c.marks.checks_before + checks;
  c.slots = (checks != 0 ? 0 : c.marks.slots_in) + (exit == kHotTransfer || exit == kHotCall ? 1 : 0);
  s_entries += c.entries;
  if (c.entries != 0) c.poll_at = c.entry_poll_at;
  if (exit != kHotGoOn) c.word = v->words[v->k];
  return exit;
}

uint64_t hot_blocks_taken() { return s_taken; }

uint64_t hot_chain_entries() { return s_entries; }

uint64_t hot_chain_polls() { return s_polls; }

void hot_blocks_forget() {
  for (HotBlock& b : s_blocks) {
    b.pc = 0;
    b.nvar = 0;
  }
  for (HotHead& h : g_hot_heads) h = {};
  std::memset(s_code_pages, 0, sizeof s_code_pages);
  s_store_pages_gen = 0;
  std::memset(s_code_words, 0, sizeof s_code_words);
  std::memset(s_shape_hash, 0, sizeof s_shape_hash);
  s_shape_count = 1;
  s_last_shape_id = 0;
}
