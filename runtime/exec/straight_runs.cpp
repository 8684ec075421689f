#include "runtime/exec/straight_runs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "diag/diag_services.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/ram_store_plain.h"
#include "runtime/exec/pipeline_roles.h"
#include "runtime/exec/threaded_code.h"

namespace {

enum StraightKind : uint8_t {
  kSrNop,  // a result into r0
  kSrSll, kSrSrl, kSrSra, kSrSllv, kSrSrlv, kSrSrav,
  kSrAddu, kSrSubu, kSrAnd, kSrOr, kSrXor, kSrNor, kSrSlt, kSrSltu,
  kSrAddiu, kSrSlti, kSrSltiu, kSrAndi, kSrOri, kSrXori, kSrSet,
  // Timed runs only: RAM accesses, and a loop's closing branch.
  kSrLb, kSrLbu, kSrLh, kSrLhu, kSrLw, kSrSb, kSrSh, kSrSw, kSrJ, kSrBeq, kSrBne,
  kSrNone,  // not plain
};

// One decoded word: d = s OP t, or d = s OP imm (the shift amount, the extended immediate, LUI's value).
// `code` is its kind's place in exec_ops, filled in when decoded (a run's words jump from one to the next).
struct StraightOp {
  const void* code;
  uint8_t kind, d, s, t;
  uint32_t imm;
};

// One word of a timed run: d = s OP t / imm as in StraightOp (a load's d is rt, a store's t the value),
// with the absorb entries its pipeline step clears (c: 0 none, r0's is kept) and its guest address.
struct TimedOp {
  uint8_t kind, d, s, t;
  uint8_t c[3];
  uint8_t cost;  // most cycles it may charge
  uint32_t imm;
  uint32_t pc;
};

// A slot of the cache. len < 2: no run starts at pc; its first `kept` words (the plain one and the
// word that ended it) are what that answer was found from. The first alu_len words are plain ALU words
// (ops); all len are in timed.
struct StraightRun {
  uint32_t pc;
  uint32_t len;
  uint32_t kept;
  uint32_t alu_len;
  uint32_t words[kStraightRunMaxWords];
  StraightOp ops[kStraightRunMaxWords + 1];  // and a slot for the end mark
  TimedOp timed[kStraightRunMaxWords];
};

constexpr uint32_t kSlots = 512;
// An empty slot keeps no word (kept 0).
StraightRun s_runs[kSlots] = {};
uint64_t s_taken = 0;

inline uint32_t slot_of(uint32_t pc) { return ((pc >> 2) * 0x9E3779B1u) >> 23; }
static_assert(kSlots == 1u << (32 - 23));

StraightOp decode(uint32_t word) {
  const uint8_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word)));
  const uint32_t zimm = word & 0xFFFF;
  StraightOp op{nullptr, kSrNone, 0, 0, 0, 0};
  const uint32_t primary = word >> 26;
  if (primary == 0) {
    const uint32_t fn = word & 63;
    const uint32_t shamt = (word >> 6) & 31;
    uint8_t k = kSrNone;
    switch (fn) {
      case 0x00: k = kSrSll; break;
      case 0x02: k = kSrSrl; break;
      case 0x03: k = kSrSra; break;
      case 0x04: k = kSrSllv; break;
      case 0x06: k = kSrSrlv; break;
      case 0x07: k = kSrSrav; break;
      case 0x21: k = kSrAddu; break;
      case 0x23: k = kSrSubu; break;
      case 0x24: k = kSrAnd; break;
      case 0x25: k = kSrOr; break;
      case 0x26: k = kSrXor; break;
      case 0x27: k = kSrNor; break;
      case 0x2A: k = kSrSlt; break;
      case 0x2B: k = kSrSltu; break;
      default: return op;
    }
    op = {nullptr, k, rd, rs, rt, shamt};
  } else {
    switch (primary) {
      case 0x09: op = {nullptr, kSrAddiu, rt, rs, 0, simm}; break;
      case 0x0A: op = {nullptr, kSrSlti, rt, rs, 0, simm}; break;
      case 0x0B: op = {nullptr, kSrSltiu, rt, rs, 0, simm}; break;
      case 0x0C: op = {nullptr, kSrAndi, rt, rs, 0, zimm}; break;
      case 0x0D: op = {nullptr, kSrOri, rt, rs, 0, zimm}; break;
      case 0x0E: op = {nullptr, kSrXori, rt, rs, 0, zimm}; break;
      case 0x0F: op = {nullptr, kSrSet, rt, 0, 0, word << 16}; break;
      default: return op;
    }
  }
  if (op.d == 0) op.kind = kSrNop;
  return op;
}

// A word as a timed run holds it; kind kSrNone where a timed run cannot take it.
TimedOp decode_timed(uint32_t word, uint32_t pc) {
  const uint8_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
  const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word)));
  TimedOp t{kSrNone, 0, 0, 0, {0, 0, 0}, 1, 0, pc};
  const uint32_t primary = word >> 26;
  if (primary >= 0x20) {
    static constexpr uint8_t kMem[16] = {kSrLb,   kSrLh,   kSrNone, kSrLw,   kSrLbu,  kSrLhu,  kSrNone, kSrNone,
                                         kSrSb,   kSrSh,   kSrNone, kSrSw,   kSrNone, kSrNone, kSrNone, kSrNone};
    if (primary >= 0x30 || kMem[primary - 0x20] == kSrNone) return t;
    t.kind = kMem[primary - 0x20];
    t.d = rt;
    t.s = rs;
    t.t = rt;
    t.imm = simm;
    t.cost = t.kind <= kSrLw ? 8 : 1;  // the absorb step and the load's charge, with none in flight
  } else {
    const StraightOp op = decode(word);
    if (op.kind == kSrNone) return t;
    t.kind = op.kind;
    t.d = op.d;
    t.s = op.s;
    t.t = op.t;
    t.imm = op.imm;
  }
  // A load's step clears only its base register's entry (the load timing's own order).
  const uint8_t roles = t.kind >= kSrLb && t.kind <= kSrLw ? 1 : pipeline_roles(word);
  uint32_t n = 0;
  if ((roles & 1) && rs != 0) t.c[n++] = rs;
  if ((roles & 2) && rt != 0) t.c[n++] = rt;
  if ((roles & 4) && rd != 0) t.c[n++] = rd;
  return t;
}

void decode_run(StraightRun& run, const uint8_t* host, uint32_t pc) {
  const uint32_t in_page = (0x1000 - (pc & 0xFFC)) >> 2;
  const uint32_t most = in_page < kStraightRunMaxWords ? in_page : kStraightRunMaxWords;
  run.pc = pc;
  run.len = 0;
  run.kept = 0;
  run.alu_len = 0;
  bool alu = true;
  while (run.kept < most) {
    uint32_t w;
    std::memcpy(&w, host + 4 * run.kept, 4);
    run.words[run.kept++] = w;
    const TimedOp t = decode_timed(w, pc + 4 * run.len);
    if (t.kind == kSrNone) break;
    alu = alu && t.kind < kSrLb;
    if (alu) run.ops[run.alu_len++] = decode(w);
    run.timed[run.len++] = t;
  }
}

// Runs decoded operations from `ops` up to the first whose code is the end mark, or up to a loop's
// back mark (J, BEQ or BNE of its s and t back to `ops`) at most `passes` times, and returns the
// passes run; with a null gpr, hands out the codes by kind instead, then the end mark and the three
// back marks (they are this function's own places).
uint32_t exec_ops(uint32_t* gpr, const StraightOp* ops, const void* const** codes, uint32_t passes = 1) {
  static const void* const kCode[] = {
      &&nop,  &&sll,  &&srl,   &&sra,   &&sllv,  &&srlv, &&srav, &&addu, &&subu, &&and_, &&or_,
      &&xor_, &&nor,  &&slt,   &&sltu,  &&addiu, &&slti, &&sltiu, &&andi, &&ori,  &&xori, &&set,
      // never among a plain run's operations
      &&done, &&done, &&done, &&done, &&done, &&done, &&done, &&done, &&done, &&done, &&done, &&done,
      &&back_j, &&back_eq, &&back_ne};
  static_assert(sizeof kCode / sizeof kCode[0] == kSrNone + 4);
  if (gpr == nullptr) {
    *codes = kCode;
    return 0;
  }
  uint32_t left = passes;
  const StraightOp* o = ops;
#define STRAIGHT_NEXT \
  ++o;                \
  goto* o->code
  goto* o->code;
nop:
  STRAIGHT_NEXT;
sll:
  gpr[o->d] = gpr[o->t] << o->imm;
  STRAIGHT_NEXT;
srl:
  gpr[o->d] = gpr[o->t] >> o->imm;
  STRAIGHT_NEXT;
sra:
  gpr[o->d] = static_cast<uint32_t>(static_cast<int32_t>(gpr[o->t]) >> o->imm);
  STRAIGHT_NEXT;
sllv:
  gpr[o->d] = gpr[o->t] << (gpr[o->s] & 31);
  STRAIGHT_NEXT;
srlv:
  gpr[o->d] = gpr[o->t] >> (gpr[o->s] & 31);
  STRAIGHT_NEXT;
srav:
  gpr[o->d] = static_cast<uint32_t>(static_cast<int32_t>(gpr[o->t]) >> (gpr[o->s] & 31));
  STRAIGHT_NEXT;
addu:
  gpr[o->d] = gpr[o->s] + gpr[o->t];
  STRAIGHT_NEXT;
subu:
  gpr[o->d] = gpr[o->s] - gpr[o->t];
  STRAIGHT_NEXT;
and_:
  gpr[o->d] = gpr[o->s] & gpr[o->t];
  STRAIGHT_NEXT;
or_:
  gpr[o->d] = gpr[o->s] | gpr[o->t];
  STRAIGHT_NEXT;
xor_:
  gpr[o->d] = gpr[o->s] ^ gpr[o->t];
  STRAIGHT_NEXT;
nor:
  gpr[o->d] = ~(gpr[o->s] | gpr[o->t]);
  STRAIGHT_NEXT;
slt:
  gpr[o->d] = int32_t(gpr[o->s]) < int32_t(gpr[o->t]) ? 1u : 0u;
  STRAIGHT_NEXT;
sltu:
  gpr[o->d] = gpr[o->s] < gpr[o->t] ? 1u : 0u;
  STRAIGHT_NEXT;
addiu:
  gpr[o->d] = gpr[o->s] + o->imm;
  STRAIGHT_NEXT;
slti:
  gpr[o->d] = int32_t(gpr[o->s]) < int32_t(o->imm) ? 1u : 0u;
  STRAIGHT_NEXT;
sltiu:
  gpr[o->d] = gpr[o->s] < o->imm ? 1u : 0u;
  STRAIGHT_NEXT;
andi:
  gpr[o->d] = gpr[o->s] & o->imm;
  STRAIGHT_NEXT;
ori:
  gpr[o->d] = gpr[o->s] | o->imm;
  STRAIGHT_NEXT;
xori:
  gpr[o->d] = gpr[o->s] ^ o->imm;
  STRAIGHT_NEXT;
set:
  gpr[o->d] = o->imm;
  STRAIGHT_NEXT;
#undef STRAIGHT_NEXT
back_j:
  if (--left == 0) return passes;
  o = ops;
  goto* o->code;
back_eq:
  if (--left == 0 || gpr[o->s] != gpr[o->t]) return passes - left;
  o = ops;
  goto* o->code;
back_ne:
  if (--left == 0 || gpr[o->s] == gpr[o->t]) return passes - left;
  o = ops;
  goto* o->code;
done:
  return 1;
}

struct Codes {
  const void* const* by_kind;
  const void* end;
  const void* back[3];  // J, BEQ, BNE
};
const Codes& codes() {
  static const Codes c = [] {
    Codes out{};
    exec_ops(nullptr, nullptr, &out.by_kind);
    out.end = out.by_kind[kSrNone];
    for (int b = 0; b < 3; ++b) out.back[b] = out.by_kind[kSrNone + 1 + b];
    return out;
  }();
  return c;
}

// The run kept for pc, checked against the words that decide it within `limit` (decoded again where
// they differ): its first `limit` words, and the word that ended it when that lies within them, so a
// run whose end was rewritten into a word it can take is found at its new length; null when fewer
// than two plain words start there.
StraightRun* find_run(const uint8_t* words, uint32_t pc, uint32_t limit) {
  StraightRun& run = s_runs[slot_of(pc)];
  bool fresh = false;
  if (run.pc != pc) [[unlikely]] {
    decode_run(run, words, pc);
    fresh = true;
  } else if (run.len < 2) {
    if (run.kept != 0 && kept_words_same(words, run.words, run.kept)) return nullptr;
    decode_run(run, words, pc);
    fresh = true;
  } else if (!kept_words_same(words, run.words, run.kept < limit ? run.kept : limit)) [[unlikely]] {
    decode_run(run, words, pc);
    fresh = true;
  }
  if (run.len < 2) return nullptr;
  if (fresh) {
    const Codes& c = codes();
    for (uint32_t k = 0; k < run.alu_len; ++k) run.ops[k].code = c.by_kind[run.ops[k].kind];
  }
  return &run;
}

// The load-timing pipeline's shape: every field a word's timing reads or writes.
struct PipeShape {
  uint8_t ra[PSX_CPU_NO_REG + 1];
  uint8_t which, fudge, ld;
  uint32_t ld_absorb;
  bool operator==(const PipeShape& o) const {
    return std::memcmp(ra, o.ra, sizeof ra) == 0 && which == o.which && fudge == o.fudge && ld == o.ld &&
           ld_absorb == o.ld_absorb;
  }
};

// The CPU record's load-timing and delay fields and the cycle batch, held while a timed run steps its
// words.
struct Pipe {
  uint32_t* gpr;
  uint8_t* ra;  // read_absorb
  uint32_t which, fudge, ld, ld_absorb;  // read_absorb_which, read_fudge, ld_which, ld_absorb
  uint32_t delay_reg, delay_value, delay_aged;
  // The held batch and its stop; the counter, published batch and limit as the charges leave them.
  uint32_t batch, stop;
  uint64_t counter;
  uint32_t published, limit;
  uint8_t* charges = nullptr;  // where each charge is noted, when set

  Pipe(CPUState* cpu, const StraightTimed& t)
      : gpr(cpu->gpr), ra(cpu->read_absorb), which(cpu->read_absorb_which), fudge(cpu->read_fudge),
        ld(cpu->ld_which), ld_absorb(cpu->ld_absorb), delay_reg(cpu->delay_reg), delay_value(cpu->delay_value),
        delay_aged(cpu->delay_aged), batch(t.batch), stop(t.stop), counter(psx_cycle_count),
        published(g_psx_cyc_batch), limit(g_psx_cyc_batch_limit) {}
  void store(CPUState* cpu, StraightTimed& t) const {
    cpu->read_absorb_which = static_cast<uint8_t>(which);
    cpu->read_fudge = static_cast<uint8_t>(fudge);
    cpu->ld_which = static_cast<uint8_t>(ld);
    cpu->ld_absorb = ld_absorb;
    cpu->delay_reg = delay_reg;
    cpu->delay_value = delay_value;
    cpu->delay_aged = delay_aged;
    t.batch = batch;
    t.stop = stop;
    psx_cycle_count = counter;
    g_psx_cyc_batch = published;
    g_psx_cyc_batch_limit = limit;
  }
  static uint32_t slot(uint32_t r) { return r <= PSX_CPU_NO_REG ? r : PSX_CPU_NO_REG; }

  PipeShape shape() const {
    PipeShape s;
    std::memcpy(s.ra, ra, sizeof s.ra);
    s.which = static_cast<uint8_t>(which);
    s.fudge = static_cast<uint8_t>(fudge);
    s.ld = static_cast<uint8_t>(ld);
    s.ld_absorb = ld_absorb;
    return s;
  }
  void set_shape(const PipeShape& s) {
    std::memcpy(ra, s.ra, sizeof s.ra);
    which = s.which;
    fudge = s.fudge;
    ld = s.ld;
    ld_absorb = s.ld_absorb;
  }
  // The noted charges [from, to) again, in their order; `sum` their total when known (~0u not).
  [[gnu::always_inline]] void add(uint32_t sum, const uint8_t* noted, uint32_t from, uint32_t to, uint64_t next) {
    if (sum != ~0u && uint64_t(batch) + sum < stop) [[likely]] {
      batch += sum;
      return;
    }
    for (uint32_t i = from; i < to; ++i) charge(noted[i], next);
  }

  // Whether a word charging at most `cost` may run: it ends below `end`, and its charges stay in the
  // open batch unless a batch may commit and open in line (which a charge ending below the service
  // cycle always may).
  [[gnu::always_inline]] bool fits(uint32_t cost, uint64_t end, bool commits) const {
    return counter + batch + cost < end && (commits || uint64_t(batch) + cost < stop);
  }
  // The fast run's in-line charge: into the open batch, else committing it (the service cycle not
  // reached), else opening one, its stop the distance to the service cycle, capped.
  [[gnu::always_inline]] void charge(uint32_t c, uint64_t next) {
    if (charges != nullptr) *charges++ = static_cast<uint8_t>(c);
    if (uint64_t(batch) + c < stop) [[likely]] {
      batch += c;
      return;
    }
    if (batch != 0) {
      counter += batch + c;
      batch = stop = published = limit = 0;
      return;
    }
    const uint64_t d = next - counter;
    stop = limit = d < kPsxCycBatchCap ? uint32_t(d) : kPsxCycBatchCap;
    batch = c;
  }

  // Register r as the next word reads it, once the load in its delay slot has aged.
  [[gnu::always_inline]] uint32_t aged(uint32_t r) const { return delay_aged != 0 && r == delay_reg ? delay_value : gpr[r]; }
  // And as the word after next reads it: no load is in its delay slot by then.
  [[gnu::always_inline]] uint32_t aged_twice(uint32_t r) const { return delay_reg != 0 && r == delay_reg ? delay_value : gpr[r]; }
  [[gnu::always_inline]] void age() {
    if (delay_reg != 0) {
      if (delay_aged == 0) {
        delay_aged = 1;
      } else {
        gpr[delay_reg & 31] = delay_value;
        gpr[0] = 0;
        delay_reg = 0;
        delay_aged = 0;
      }
    }
  }
  [[gnu::always_inline]] void absorb_or_charge(uint64_t next) {
    PipelineSteps::absorb_or_charge(*this, [&](uint32_t c) { charge(c, next); });
  }
  [[gnu::always_inline]] void retire() { PipelineSteps::retire(*this); }
  // The step of a word that is not a load.
  [[gnu::always_inline]] void step(const TimedOp& o, uint64_t next) {
    absorb_or_charge(next);
    if (o.c[0] != 0) ra[o.c[0]] = 0;
    if (o.c[1] != 0) ra[o.c[1]] = 0;
    if (o.c[2] != 0) ra[o.c[2]] = 0;
    retire();
  }
  [[gnu::always_inline]] void load_timing(uint32_t rs, uint32_t rt, uint64_t next) {
    PipelineSteps::ram_load(*this, rs, rt, [&](uint32_t c) { charge(c, next); });
  }
  [[gnu::always_inline]] void write(uint32_t r, uint32_t v) {
    if (r == 0) return;
    if (r == delay_reg) {
      delay_reg = 0;
      delay_aged = 0;
    }
    gpr[r] = v;
  }
  [[gnu::always_inline]] void write_delayed(uint32_t r, uint32_t v) {
    if (r == 0) return;
    if (delay_reg != 0 && delay_reg != r) {
      gpr[delay_reg & 31] = delay_value;
      gpr[0] = 0;
    }
    delay_reg = r;
    delay_value = v;
    delay_aged = 0;
  }
};

// What a timed run may touch, and the RAM offsets of its own words (a store there ends it).
struct TimedBounds {
  uint8_t* ram;
  uint32_t ram_mask;
  uint8_t allow;
  uint32_t code_lo, code_len;
  uint64_t end, next;  // t.end; the service cycle
};

// The RAM offset a RAM access of `o` at address a reaches, or ~0u where the run cannot take it.
[[gnu::always_inline]] inline uint32_t timed_access(const TimedBounds& b, const TimedOp& o, uint32_t a) {
  switch (o.kind) {
    case kSrLb:
    case kSrLbu:
      if (!(b.allow & kStraightByteLoads)) return ~0u;
      break;
    case kSrLh:
    case kSrLhu:
    case kSrLw:
      if (!(b.allow & kStraightLoads)) return ~0u;
      break;
    default: {
      const uint32_t w = o.kind == kSrSb ? 1 : o.kind == kSrSh ? 2 : 4;
      uint32_t p = ~0u;
      if (b.allow & kStraightStores) {
        p = w == 1   ? psx_ram_store_plain_offset<1>(a, b.ram_mask)
            : w == 2 ? psx_ram_store_plain_offset<2>(a, b.ram_mask)
                     : psx_ram_store_plain_offset<4>(a, b.ram_mask);
      }
      if (p == ~0u || (p & ~3u) - b.code_lo < b.code_len) return ~0u;
      const bool quiet = w == 1   ? psx_ram_store_plain_quiet<1>(p, o.pc)
                         : w == 2 ? psx_ram_store_plain_quiet<2>(p, o.pc)
                                  : psx_ram_store_plain_quiet<4>(p, o.pc);
      return quiet ? p : ~0u;
    }
  }
  const uint32_t align = o.kind == kSrLw ? 3 : o.kind >= kSrLh ? 1 : 0;
  if (a >= 0xC0000000u || (a & (0x1F800000u | align)) != 0) return ~0u;
  return a & b.ram_mask;
}

// Whether `o` can run with its base register at `base` (its RAM access plain, when it has one).
inline bool timed_ok(const TimedBounds& b, const TimedOp& o, uint32_t base) {
  return o.kind < kSrLb || o.kind > kSrSw || timed_access(b, o, base + o.imm) != ~0u;
}

// One word, as the general step runs it. False: the word cannot run here; nothing was done.
[[gnu::always_inline]] inline bool timed_word(Pipe& p, const TimedBounds& b, const TimedOp& o) {
  uint32_t* const r = p.gpr;
  if (uint32_t(o.kind) - kSrLb <= uint32_t(kSrSw - kSrLb)) {
    const uint32_t at = timed_access(b, o, p.aged(o.s) + o.imm);
    if (at == ~0u) return false;
    p.age();
    if (o.kind <= kSrLw) {
      if (b.allow & kStraightLoadDelay) p.load_timing(o.s, o.d, b.next);
      uint32_t v;
      switch (o.kind) {
        case kSrLb: v = uint32_t(int32_t(int8_t(b.ram[at]))); break;
        case kSrLbu: v = b.ram[at]; break;
        case kSrLh:
        case kSrLhu: {
          uint16_t h;
          std::memcpy(&h, b.ram + at, 2);
          v = o.kind == kSrLh ? uint32_t(int32_t(int16_t(h))) : h;
          break;
        }
        default: std::memcpy(&v, b.ram + at, 4); break;
      }
      p.write_delayed(o.d, v);
    } else {
      p.step(o, b.next);
      const uint32_t v = r[o.t];
      if (o.kind == kSrSb)
        psx_ram_store_plain_write<1>(b.ram, at, v);
      else if (o.kind == kSrSh)
        psx_ram_store_plain_write<2>(b.ram, at, v);
      else
        psx_ram_store_plain_write<4>(b.ram, at, v);
      g_debug_last_store_pc = o.pc;
    }
    r[0] = 0;
    return true;
  }
  p.age();
  p.step(o, b.next);
  const uint32_t a = r[o.s], t = r[o.t];
  uint32_t v;
  switch (o.kind) {
    case kSrNop: return true;
    case kSrSll: v = t << o.imm; break;
    case kSrSrl: v = t >> o.imm; break;
    case kSrSra: v = uint32_t(int32_t(t) >> o.imm); break;
    case kSrSllv: v = t << (a & 31); break;
    case kSrSrlv: v = t >> (a & 31); break;
    case kSrSrav: v = uint32_t(int32_t(t) >> (a & 31)); break;
    case kSrAddu: v = a + t; break;
    case kSrSubu: v = a - t; break;
    case kSrAnd: v = a & t; break;
    case kSrOr: v = a | t; break;
    case kSrXor: v = a ^ t; break;
    case kSrNor: v = ~(a | t); break;
    case kSrSlt: v = int32_t(a) < int32_t(t) ? 1u : 0u; break;
    case kSrSltu: v = a < t ? 1u : 0u; break;
    case kSrAddiu: v = a + o.imm; break;
    case kSrSlti: v = int32_t(a) < int32_t(o.imm) ? 1u : 0u; break;
    case kSrSltiu: v = a < o.imm ? 1u : 0u; break;
    case kSrAndi: v = a & o.imm; break;
    case kSrOri: v = a | o.imm; break;
    case kSrXori: v = a ^ o.imm; break;
    case kSrSet: v = o.imm; break;
    default: return true;  // a loop's branch: its step only
  }
  p.write(o.d, v);
  return true;
}

TimedBounds timed_bounds(const StraightTimed& t, uint32_t pc, uint32_t words) {
  const uint64_t next = psx_next_service_cycle;
  return {t.ram, t.ram_mask, t.allow, (pc & 0x1FFFFFFFu) & t.ram_mask, 4 * words, t.end < next ? t.end : next, next};
}

// A steady pass's word with its load-delay handling resolved: which registers change hands depends
// only on the register numbers, so once a pass leaves the delay where it found it, every pass moves it
// the same way. Indices are into a register file with two more slots: kSink takes what is dropped,
// kHeld holds the delayed load's value.
constexpr uint8_t kSink = 32, kHeld = 33;
struct PlanOp {
  const void* code;  // its handler in steady_passes
  uint8_t kind;
  uint8_t d;   // the result's register (kSink: none)
  uint8_t s, t;
  uint8_t bs;  // an access's base as it reads it (kHeld: the delayed value)
  uint8_t c;   // where the delayed value lands at this word, aged before it reads or displaced by its
               // load (kSink: nowhere); a word does one or the other, never both
  uint8_t lv;  // a load's: where its value waits (kSink: it loads into r0)
  uint32_t imm, pc;
  uint32_t seen;  // a store's: the address it last found plain (~0u: none); nothing a pass does moves
                  // what made it plain
};

// Plans the n words of a pass from the delay (reg, aged) it starts with, noting the delay before each
// word in reg_at/aged_at. False where the pass does not leave the delay as it found it.
bool plan_pass(const TimedOp* pass, uint32_t n, uint32_t reg, uint32_t aged, PlanOp* plan, uint8_t* reg_at,
               uint8_t* aged_at) {
  if (reg > 31) return false;
  const uint32_t reg0 = reg, aged0 = aged;
  for (uint32_t i = 0; i < n; ++i) {
    const TimedOp& o = pass[i];
    PlanOp& q = plan[i];
    reg_at[i] = static_cast<uint8_t>(reg);
    aged_at[i] = static_cast<uint8_t>(aged);
    q = {nullptr, o.kind, kSink, o.s, o.t, o.s, kSink, kSink, o.imm, o.pc, ~0u};
    if (aged != 0 && o.s == reg) q.bs = kHeld;
    if (reg != 0) {
      if (aged == 0) {
        aged = 1;
      } else {
        q.c = static_cast<uint8_t>(reg);
        reg = aged = 0;
      }
    }
    if (o.kind >= kSrLb && o.kind <= kSrLw) {
      if (o.d != 0) {
        if (reg != 0 && reg != o.d) q.c = static_cast<uint8_t>(reg);
        q.lv = kHeld;
        reg = o.d;
        aged = 0;
      }
    } else if (o.kind < kSrLb && o.kind != kSrNop && o.d != 0) {
      q.d = o.d;
      if (o.d == reg) reg = aged = 0;
    }
  }
  plan[n].kind = kSrNone;
  return reg == reg0 && aged == aged0;
}

// What steady_passes reads besides the plan: RAM, the run's own words (a store there is not plain) and
// the loop's branch (0 J, 1 BEQ, 2 BNE, of bsi and bti as the branch reads them).
struct SteadyEnv {
  uint8_t* ram;
  uint32_t ram_mask, code_lo, code_len;
  uint8_t bsi, bti, branch;
};
struct SteadyDone {
  uint32_t full;  // whole passes run
  uint32_t ran;   // the words run of the pass begun after them (0: none begun)
  uint32_t held;  // what the branch's landing value replaced in the last pass begun
};

// Handlers by kind: 2 * kind without the delayed value's landing, 2 * kind + 1 with it; then the
// pass's end.
constexpr uint32_t kSteadyEnd = 2 * (kSrSw + 1);

template <unsigned W>
[[gnu::noinline]] bool steady_store_plain(const SteadyEnv& e, PlanOp* o, uint32_t a) {
  const uint32_t at = psx_ram_store_plain_offset<W>(a, e.ram_mask);
  if (at == ~0u || (at & ~3u) - e.code_lo < e.code_len || !psx_ram_store_plain_quiet<W>(at, o->pc)) return false;
  o->seen = a;
  return true;
}

// Runs the plan's values (the load timing is the caller's): the first pass with its branch taken, then
// each while its branch is taken, at most n, on r (32 registers, kSink, kHeld). A word whose access
// the run cannot take ends it before that word, with nothing of it done. Stores are counted by the
// caller. With a null r, hands out the handlers instead.
TV_OWN_DISPATCH_JUMPS SteadyDone steady_passes(uint32_t* r, PlanOp* plan, uint32_t n, const SteadyEnv& e,
                                               const void* const** codes) {
#define S_PAIR(x) &&p_##x, &&c_##x
  static const void* const kCode[] = {
      S_PAIR(nop),  S_PAIR(sll),  S_PAIR(srl),   S_PAIR(sra),  S_PAIR(sllv), S_PAIR(srlv), S_PAIR(srav),
      S_PAIR(addu), S_PAIR(subu), S_PAIR(and),   S_PAIR(or),   S_PAIR(xor),  S_PAIR(nor),  S_PAIR(slt),
      S_PAIR(sltu), S_PAIR(addiu), S_PAIR(slti), S_PAIR(sltiu), S_PAIR(andi), S_PAIR(ori), S_PAIR(xori),
      S_PAIR(set),  S_PAIR(lb),   S_PAIR(lbu),   S_PAIR(lh),   S_PAIR(lhu),  S_PAIR(lw),   S_PAIR(sb),
      S_PAIR(sh),   S_PAIR(sw),   &&end};
#undef S_PAIR
  static_assert(sizeof kCode / sizeof kCode[0] == kSteadyEnd + 1);
  if (r == nullptr) {
    *codes = kCode;
    return {};
  }
  uint8_t* const ram = e.ram;
  const uint32_t mask = e.ram_mask;
  const uint8_t c0 = plan[0].c;
  PlanOp* o;
  uint32_t full = 0, held = 0, a, v;
  uint16_t h;
  goto first;
begin:
  if (e.branch != 0 && (r[e.bsi] == r[e.bti]) != (e.branch == 1)) return {full, 0, held};
first:
  held = r[c0];
  r[c0] = r[kHeld];
  o = plan + 1;
  goto* o->code;
#define S_NEXT \
  ++o;         \
  goto* o->code
#define S_LAND r[o->c] = r[kHeld]
#define S_ALU(x, expr) \
  c_##x:               \
  S_LAND;              \
  p_##x:               \
  r[o->d] = (expr);    \
  S_NEXT;
#define S_LOAD_AS(align, land, read)                                       \
  a = r[o->bs] + o->imm;                                                   \
  if (a >= 0xC0000000u || (a & (0x1F800000u | (align))) != 0) goto fail; \
  a &= mask;                                                               \
  land;                                                                    \
  read;                                                                    \
  r[o->lv] = v;                                                            \
  S_NEXT;
#define S_LOAD(x, align, read)          \
  c_##x:                                \
  S_LOAD_AS(align, S_LAND, read)        \
  p_##x:                                \
  S_LOAD_AS(align, (void)0, read)
#define S_STORE_AS(W, land)                                                \
  a = r[o->bs] + o->imm;                                                   \
  if (a != o->seen && !steady_store_plain<W>(e, o, a)) [[unlikely]]       \
    goto fail;                                                             \
  land;                                                                    \
  psx_ram_store_plain_bytes<W>(ram, a & mask, r[o->t]);                    \
  S_NEXT;
#define S_STORE(x, W)         \
  c_##x:                      \
  S_STORE_AS(W, S_LAND)       \
  p_##x:                      \
  S_STORE_AS(W, (void)0)
  c_nop:
  S_LAND;
  p_nop:
  S_NEXT;
  TV_PLAIN_ALU_OPS(S_ALU)
  S_LOAD(lb, 0, v = uint32_t(int32_t(int8_t(ram[a]))))
  S_LOAD(lbu, 0, v = ram[a])
  S_LOAD(lh, 1, std::memcpy(&h, ram + a, 2); v = uint32_t(int32_t(int16_t(h))))
  S_LOAD(lhu, 1, std::memcpy(&h, ram + a, 2); v = h)
  S_LOAD(lw, 3, std::memcpy(&v, ram + a, 4))
  S_STORE(sb, 1)
  S_STORE(sh, 2)
  S_STORE(sw, 4)
#undef S_NEXT
#undef S_LAND
#undef S_ALU
#undef S_LOAD_AS
#undef S_LOAD
#undef S_STORE_AS
#undef S_STORE
end:
  if (++full < n) goto begin;
  return {full, 0, held};
fail:
  return {full, uint32_t(o - plan), held};
}

const void* const* steady_codes() {
  static const void* const* const codes = [] {
    const void* const* c = nullptr;
    steady_passes(nullptr, nullptr, 0, SteadyEnv{}, &c);
    return c;
  }();
  return codes;
}

// A loop pass's most words: the branch, the slot and the run.
constexpr uint32_t kPassMost = kStraightRunMaxWords + 2;

// A key table's entry not yet worked out.
constexpr uint16_t kKeyUnknown = 0xFFFF;
constexpr uint32_t kKeyJumps = 31;  // passes in a row are counted in 32 bits

// What a steady pass's charges do to a batch, by the batch it starts from (its key: its stop the cap,
// or none open), far from the service cycle: the batch, its stop, the published batch, the limit
// (~0u: left as it was) and the cycles committed.
struct PassCharges {
  bool known;
  uint32_t batch, stop, published, limit, counter;
};

// The steady pass of the loop last run, worked out from a noted pass and kept for the loop's next
// call: one that finds the same words and allowed kinds, and the pipeline and the delay as the pass
// starts from them, runs it without noting a pass first. Everything here follows from those alone.
struct SteadyPlan {
  bool valid;
  uint32_t pc, k, branch, slot;
  uint8_t allow;
  uint32_t words[kStraightRunMaxWords];
  PipeShape shapes[kPassMost];  // before each word
  uint8_t noted[2 * kPassMost], noted_at[kPassMost + 1];  // the charges in a row, word i's from noted_at[i]
  uint32_t pre, post;  // the charges up to the slot, and after
  PlanOp plan[kPassMost + 1];
  uint8_t plan_reg[kPassMost], plan_aged[kPassMost];  // the delay before each word
  uint8_t bsi, bti;  // the branch's registers as it reads them
  // Among the first i words: the stores, and the last one's address.
  uint32_t stores_at[kPassMost + 1], last_store_at[kPassMost + 1];
  PassCharges moved[2 * kPsxCycBatchCap];
  // The key a pass leaves from each key, and the key 2^(l + 1) passes leave.
  uint16_t next_key[2 * kPsxCycBatchCap];
  uint16_t jumps[kKeyJumps][2 * kPsxCycBatchCap];

  // The key 2^level passes leave from `key`, next(key) giving a pass's.
  template <class Next>
  uint32_t jump(uint32_t level, uint32_t key, const Next& next) {
    if (level == 0) return next(key);
    uint16_t& x = jumps[level - 1][key];
    if (x == kKeyUnknown) [[unlikely]]
      x = static_cast<uint16_t>(jump(level - 1, jump(level - 1, key, next), next));
    return x;
  }
};
SteadyPlan s_steady = {};

}  // namespace

bool straight_run_word_is_plain(uint32_t word) { return decode(word).kind != kSrNone; }

uint64_t straight_runs_taken() { return s_taken; }

uint32_t straight_run_exec(uint32_t* gpr, const uint8_t* words, uint32_t pc, uint32_t limit) {
  StraightRun* const run = find_run(words, pc, limit);
  if (run == nullptr || run->alu_len < 2 || (run->alu_len < run->len && run->alu_len < limit)) return 0;
  const uint32_t m = run->alu_len < limit ? run->alu_len : limit;
  ++s_taken;
  StraightOp* const mark = run->ops + m;
  const void* const kept = mark->code;
  mark->code = codes().end;
  exec_ops(gpr, run->ops, nullptr);
  mark->code = kept;
  return m;
}

uint32_t straight_loop_exec(uint32_t* gpr, const uint8_t* words, uint32_t pc, uint32_t k, uint32_t branch,
                            uint32_t slot, uint32_t passes) {
  const StraightRun* const run = find_run(words, pc, k);
  const StraightOp slot_op = decode(slot);
  if (run == nullptr || run->alu_len < k || slot_op.kind == kSrNone) return 0;
  // One pass after the branch: the slot, the run's k words, the branch's back mark.
  const Codes& c = codes();
  StraightOp pass[kStraightRunMaxWords + 2];
  pass[0] = slot_op;
  pass[0].code = c.by_kind[slot_op.kind];
  std::memcpy(pass + 1, run->ops, k * sizeof(StraightOp));
  const uint32_t op = branch >> 26;
  const uint8_t bs = (branch >> 21) & 31, bt = (branch >> 16) & 31;
  pass[k + 1] = {c.back[op == 0x02 ? 0 : op == 0x04 ? 1 : 2], kSrNone, 0, bs, bt, 0};
  const bool taken = op == 0x02 || (gpr[bs] == gpr[bt]) == (op == 0x04);
  const uint32_t done = passes != 0 && taken ? exec_ops(gpr, pass, nullptr, passes) : 0;
  s_taken += done;
  return done;
}

uint32_t straight_run_exec_timed(StraightTimed& t, const uint8_t* words, uint32_t pc, uint32_t limit) {
  if (!(t.allow & kStraightTimed)) return 0;
  StraightRun* const run = find_run(words, pc, limit);
  if (run == nullptr) return 0;
  const uint32_t m = run->len < limit ? run->len : limit;
  const TimedBounds b = timed_bounds(t, pc, m);
  const bool commits = (t.allow & kStraightCommits) != 0;
  Pipe p(t.cpu, t);
  uint32_t k = 0;
  for (; k < m; ++k) {
    const TimedOp& o = run->timed[k];
    if (!p.fits(o.cost, b.end, commits) || !timed_word(p, b, o)) break;
  }
  if (k == 0) return 0;
  p.store(t.cpu, t);
  ++s_taken;
  return k;
}

StraightLoopTimed straight_loop_exec_timed(StraightTimed& t, const uint8_t* words, uint32_t pc, uint32_t k,
                                           uint32_t branch, uint32_t slot, uint32_t passes) {
  StraightLoopTimed out{0, 0};
  const StraightRun* const run = find_run(words, pc, k);
  const uint32_t op = branch >> 26;
  const TimedOp slot_op = decode_timed(slot, pc + 4 * k + 4);
  if (!(t.allow & kStraightTimed) || run == nullptr || run->len < k || slot_op.kind == kSrNone) return out;
  TimedOp pass[kPassMost + 1];  // and the end mark
  // The branch: only its step (J clears no entry, BEQ and BNE their two registers').
  pass[0] = {uint8_t(op == 0x02 ? kSrJ : op == 0x04 ? kSrBeq : kSrBne), 0, 0, 0, {0, 0, 0}, 1, 0, pc + 4 * k};
  const uint32_t bs = (branch >> 21) & 31, bt = (branch >> 16) & 31;
  if (op != 0x02) {
    uint32_t n = 0;
    if (bs != 0) pass[0].c[n++] = static_cast<uint8_t>(bs);
    if (bt != 0) pass[0].c[n++] = static_cast<uint8_t>(bt);
  }
  pass[1] = slot_op;
  std::memcpy(pass + 2, run->timed, k * sizeof(TimedOp));
  pass[k + 2].kind = kSrNone;
  const uint32_t words_per_pass = k + 2;
  uint32_t most = 0;  // the cycles a pass may charge
  bool every_kind_allowed = true;
  for (uint32_t i = 0; i < words_per_pass; ++i) {
    most += pass[i].cost;
    const uint8_t kind = pass[i].kind;
    const uint8_t needs = kind >= kSrSb && kind <= kSrSw   ? kStraightStores
                          : kind == kSrLb || kind == kSrLbu ? kStraightByteLoads
                          : kind >= kSrLh && kind <= kSrLw  ? kStraightLoads
                                                            : 0;
    every_kind_allowed = every_kind_allowed && (t.allow & needs) == needs;
  }
  const TimedBounds b = timed_bounds(t, pc, words_per_pass);
  const bool commits = (t.allow & kStraightCommits) != 0;
  const bool want_equal = op == 0x04;
  Pipe p(t.cpu, t);
  // A pass's load timing depends on the pipeline's shape alone, never on the values: a pass that
  // leaves the shape it found charges the same again and leaves it again. Such a pass is noted (the
  // shape before each word and each word's charges), and the passes after it run their words' values
  // only, charging what it charged.
  SteadyPlan& sp = s_steady;
  if (sp.valid && (sp.pc != pc || sp.k != k || sp.branch != branch || sp.slot != slot || sp.allow != t.allow ||
                   std::memcmp(sp.words, run->words, 4 * k) != 0))
    sp.valid = false;
  PipeShape(&shapes)[kPassMost] = sp.shapes;
  uint8_t charges[kPassMost][2];
  uint8_t(&noted)[2 * kPassMost] = sp.noted;
  uint8_t(&noted_at)[kPassMost + 1] = sp.noted_at;
  // A pass charges at least one cycle and no charge reaches the cap, so from a batch with a key every
  // pass leaves one with a key again.
  PassCharges(&moved)[2 * kPsxCycBatchCap] = sp.moved;
  const auto key_of = [](const Pipe& q) {
    return q.batch >= kPsxCycBatchCap  ? ~0u
           : q.stop == kPsxCycBatchCap ? q.batch + kPsxCycBatchCap
           : q.stop == 0               ? q.batch
                                       : ~0u;
  };
  bool steady = false;
  uint32_t &pre = sp.pre, &post = sp.post;
  const auto move_of = [&](uint32_t key) -> const PassCharges& {
    PassCharges& m = moved[key];
    if (!m.known) [[unlikely]] {
      // The noted charges from the key's batch on a counter of 0 and no service cycle in sight.
      Pipe q = p;
      q.batch = key >= kPsxCycBatchCap ? key - kPsxCycBatchCap : key;
      q.stop = key >= kPsxCycBatchCap ? kPsxCycBatchCap : 0;
      q.counter = 0;
      q.limit = ~0u;
      q.add(pre, noted, 0, noted_at[2], ~uint64_t(0));
      q.published = q.batch;
      q.add(post, noted, noted_at[2], noted_at[words_per_pass], ~uint64_t(0));
      m = {true, q.batch, q.stop, q.published, q.limit, uint32_t(q.counter)};
    }
    return m;
  };
  uint16_t(&next_key)[2 * kPsxCycBatchCap] = sp.next_key;
  const auto learn_next = [&](uint32_t key) -> uint32_t {
    const PassCharges& m = move_of(key);
    Pipe q = p;
    q.batch = m.batch;
    q.stop = m.stop;
    const uint32_t x = key_of(q);
    next_key[key] = static_cast<uint16_t>(x);
    return x;
  };
  const auto next_of = [&](uint32_t key) -> uint32_t {
    const uint32_t x = next_key[key];
    return x != kKeyUnknown ? x : learn_next(key);
  };
  // Once steady, the registers live in `regs` (with the sink and the held value) and the delay is
  // where plan_reg/plan_aged say it is before each word.
  PlanOp(&plan)[kPassMost + 1] = sp.plan;
  uint8_t(&plan_reg)[kPassMost] = sp.plan_reg;
  uint8_t(&plan_aged)[kPassMost] = sp.plan_aged;
  uint32_t regs[34];
  uint8_t &bsi = sp.bsi, &bti = sp.bti;
  uint32_t stop_at = 0;  // the word the steady passes stopped before
  SteadyEnv env{b.ram, b.ram_mask, b.code_lo, b.code_len, 0, 0, uint8_t(op == 0x02 ? 0 : op == 0x04 ? 1 : 2)};
  uint32_t(&stores_at)[kPassMost + 1] = sp.stores_at;
  uint32_t(&last_store_at)[kPassMost + 1] = sp.last_store_at;
  const auto run_steady = [&] {
    steady = true;
    std::memcpy(regs, p.gpr, 32 * sizeof(uint32_t));
    regs[kSink] = 0;
    regs[kHeld] = p.delay_value;
    env.bsi = bsi;
    env.bti = bti;
    // What made a store plain may have moved since the last call.
    for (uint32_t i = 0; i < words_per_pass; ++i) plan[i].seen = ~0u;
  };
  if (sp.valid && p.delay_reg == plan_reg[0] && p.delay_aged == plan_aged[0] && p.shape() == shapes[0]) run_steady();
  while (out.passes < passes) {
    if (op != 0x02 && (steady ? regs[bsi] == regs[bti] : p.aged(bs) == p.aged(bt)) != want_equal) break;
    if (steady) {
      const uint32_t cost = pre + post;
      if (!p.fits(cost, b.end, commits)) break;
      // Passes in a row from an open batch while every one fits below t.end and lies far enough from
      // the service cycle that each batch it opens is capped: their charges then move a batch kept by
      // key_of's key the same way every time, so they are worked out after the values.
      uint32_t n = 1;
      if (commits && cost != 0 && p.stop == kPsxCycBatchCap && p.batch < kPsxCycBatchCap) {
        const uint64_t now = p.counter + p.batch;
        uint64_t m = std::min<uint64_t>(passes - out.passes, (b.end - now - 1) / cost);
        m = b.next >= now + kPsxCycBatchCap ? std::min<uint64_t>(m, (b.next - now - kPsxCycBatchCap) / cost) : 0;
        if (m > 1) n = uint32_t(m);
      }
      const SteadyDone s = steady_passes(regs, plan, n, env, nullptr);
      const uint32_t stores = s.full * stores_at[words_per_pass] + stores_at[s.ran];
      if (stores != 0) {
        g_guest_store_count += stores;
        g_debug_last_store_pc = stores_at[s.ran] != 0 ? last_store_at[s.ran] : last_store_at[words_per_pass];
      }
      if (s.full != 0) {
        out.passes += s.full;
        out.after = k;
        if (n > 1) {
          // The batch's key before the last pass, in jumps of 2^l passes. The counter and batch together
          // grow by the passes' cycles. The limit is the stop once a pass committed a batch (which moves
          // the counter; from an open batch, only a commit opens one).
          uint32_t last = key_of(p);
          for (uint32_t level = 0, rest = s.full - 1; rest != 0; ++level, rest >>= 1)
            if (rest & 1) last = sp.jump(level, last, next_of);
          const PassCharges& m = move_of(last);
          const uint64_t counter = p.counter + p.batch + uint64_t(s.full) * cost - m.batch;
          if (counter != p.counter) p.limit = m.stop;
          p.counter = counter;
          p.batch = m.batch;
          p.stop = m.stop;
          p.published = m.published;
        } else if (uint64_t(p.batch) + cost < p.stop) [[likely]] {
          // The charges after the values (no word reads the batch): in the open batch, else as the
          // noted pass moved a batch found in the same place the first time.
          p.published = p.batch + pre;
          p.batch = p.published + post;
        } else if (const uint32_t key = key_of(p);
                   key < 2 * kPsxCycBatchCap && p.counter + p.batch + cost + kPsxCycBatchCap <= b.next) {
          const PassCharges& m = move_of(key);
          p.batch = m.batch;
          p.stop = m.stop;
          p.published = m.published;
          if (m.limit != ~0u) p.limit = m.limit;
          p.counter += m.counter;
        } else {
          p.add(pre, noted, 0, noted_at[2], b.next);
          p.published = p.batch;
          p.add(post, noted, noted_at[2], noted_at[words_per_pass], b.next);
        }
      }
      if (s.ran == 0) continue;
      // A pass stopped part-way. The branch's landing is undone where its slot cannot run here.
      if (s.ran < 2) [[unlikely]] {
        regs[plan[0].c] = s.held;
        break;
      }
      ++out.passes;
      out.after = s.ran - 2;
      p.add(pre, noted, 0, noted_at[2], b.next);
      p.published = p.batch;
      p.add(~0u, noted, noted_at[2], noted_at[2 + out.after], b.next);
      p.set_shape(shapes[2 + out.after]);
      stop_at = 2 + out.after;
      break;
    }
    if (!timed_ok(b, slot_op, p.aged_twice(slot_op.s)) || !p.fits(most, b.end, commits)) break;
    sp.valid = false;  // its shapes are noted again
    std::memset(charges, 0, sizeof charges);
    for (uint32_t i = 0; i < 2; ++i) {
      shapes[i] = p.shape();
      p.charges = charges[i];
      timed_word(p, b, pass[i]);
    }
    ++out.passes;
    p.published = p.batch;
    out.after = 0;
    for (; out.after < k; ++out.after) {
      shapes[2 + out.after] = p.shape();
      p.charges = charges[2 + out.after];
      if (!timed_word(p, b, pass[2 + out.after])) break;
    }
    p.charges = nullptr;
    if (out.after < k) break;
    const bool planned = every_kind_allowed && p.shape() == shapes[0] &&
                         plan_pass(pass, words_per_pass, p.delay_reg, p.delay_aged, plan, plan_reg, plan_aged);
    if (planned) {
      const auto as_read = [&](uint32_t x) {
        return uint8_t(plan_aged[0] != 0 && x == plan_reg[0] ? kHeld : x);
      };
      bsi = as_read(bs);
      bti = as_read(bt);
      const void* const* codes = steady_codes();
      stores_at[0] = 0;
      last_store_at[0] = 0;
      for (uint32_t i = 0; i < words_per_pass; ++i) {
        PlanOp& q = plan[i];
        const bool store = q.kind >= kSrSb && q.kind <= kSrSw;
        if (i != 0) q.code = codes[2 * q.kind + (q.c != kSink ? 1 : 0)];
        stores_at[i + 1] = stores_at[i] + (store ? 1 : 0);
        last_store_at[i + 1] = store ? q.pc : last_store_at[i];
      }
      plan[0].code = nullptr;  // the branch is steady_passes' own
      plan[words_per_pass].code = codes[kSteadyEnd];
    }
    // The charges in a row, word i's from noted_at[i].
    pre = post = 0;
    uint32_t m = 0;
    for (uint32_t i = 0; i < words_per_pass; ++i) {
      noted_at[i] = static_cast<uint8_t>(m);
      for (const uint8_t c : charges[i])
        if (c != 0) noted[m++] = c;
      (i < 2 ? pre : post) += charges[i][0] + charges[i][1];
    }
    noted_at[words_per_pass] = static_cast<uint8_t>(m);
    if (planned) {
      for (PassCharges& c : moved) c.known = false;
      std::fill(std::begin(next_key), std::end(next_key), kKeyUnknown);
      std::fill(&sp.jumps[0][0], &sp.jumps[0][0] + sizeof sp.jumps / sizeof sp.jumps[0][0], kKeyUnknown);
      sp.pc = pc;
      sp.k = k;
      sp.branch = branch;
      sp.slot = slot;
      sp.allow = t.allow;
      std::memcpy(sp.words, run->words, 4 * k);
      sp.valid = true;
      run_steady();
    }
  }
  if (steady) {
    std::memcpy(p.gpr, regs, 32 * sizeof(uint32_t));
    p.delay_reg = plan_reg[stop_at];
    p.delay_aged = plan_aged[stop_at];
    p.delay_value = regs[kHeld];
  }
  p.store(t.cpu, t);
  s_taken += out.passes;
  return out;
}
#undef TV_OWN_DISPATCH_JUMPS
