#include "runtime/exec/straight_runs.h"

#include <cstring>

namespace {

enum StraightKind : uint8_t {
  kSrNop,  // a result into r0
  kSrSll, kSrSrl, kSrSra, kSrSllv, kSrSrlv, kSrSrav,
  kSrAddu, kSrSubu, kSrAnd, kSrOr, kSrXor, kSrNor, kSrSlt, kSrSltu,
  kSrAddiu, kSrSlti, kSrSltiu, kSrAndi, kSrOri, kSrXori, kSrSet,
  kSrNone,  // not plain
};

// One decoded word: d = s OP t, or d = s OP imm (the shift amount, the extended immediate, LUI's value).
// `code` is its kind's place in exec_ops, filled in when decoded (a run's words jump from one to the next).
struct StraightOp {
  const void* code;
  uint8_t kind, d, s, t;
  uint32_t imm;
};

// A slot of the cache. len < 2: no run starts at pc; its first `kept` words (the plain one and the
// word that ended it) are what that answer was found from.
struct StraightRun {
  uint32_t pc;
  uint32_t len;
  uint32_t kept;
  uint32_t words[kStraightRunMaxWords];
  StraightOp ops[kStraightRunMaxWords + 1];  // and a slot for the end mark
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

// The first n words at `host` against the kept ones, sixteen bytes at a time, then eight and four.
inline bool same_words(const uint8_t* host, const uint32_t* kept, uint32_t n) {
  uint64_t diff = 0;
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    uint64_t x[2], y[2];
    std::memcpy(x, host + 4 * k, 16);
    std::memcpy(y, kept + k, 16);
    diff |= (x[0] ^ y[0]) | (x[1] ^ y[1]);
  }
  if (n & 2) {
    uint64_t x, y;
    std::memcpy(&x, host + 4 * k, 8);
    std::memcpy(&y, kept + k, 8);
    diff |= x ^ y;
    k += 2;
  }
  if (n & 1) {
    uint32_t x;
    std::memcpy(&x, host + 4 * k, 4);
    diff |= x ^ kept[k];
  }
  return diff == 0;
}

void decode_run(StraightRun& run, const uint8_t* host, uint32_t pc) {
  const uint32_t in_page = (0x1000 - (pc & 0xFFC)) >> 2;
  const uint32_t most = in_page < kStraightRunMaxWords ? in_page : kStraightRunMaxWords;
  run.pc = pc;
  run.len = 0;
  run.kept = 0;
  while (run.kept < most) {
    uint32_t w;
    std::memcpy(&w, host + 4 * run.kept, 4);
    run.words[run.kept++] = w;
    const StraightOp op = decode(w);
    if (op.kind == kSrNone) break;
    run.ops[run.len++] = op;
  }
}

// Runs decoded operations from `ops` up to the first whose code is the end mark, or up to a loop's
// back mark (J, BEQ or BNE of its s and t back to `ops`) at most `passes` times, and returns the
// passes run; with a null gpr, hands out the codes by kind instead, then the end mark and the three
// back marks (they are this function's own places).
uint32_t exec_ops(uint32_t* gpr, const StraightOp* ops, const void* const** codes, uint32_t passes = 1) {
  static const void* const kCode[] = {
      &&nop,  &&sll,  &&srl,   &&sra,   &&sllv,  &&srlv, &&srav, &&addu, &&subu, &&and_, &&or_,
      &&xor_, &&nor,  &&slt,   &&sltu,  &&addiu, &&slti, &&sltiu, &&andi, &&ori,  &&xori, &&set, &&done,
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

// The run kept for pc, checked against its first `limit` words (decoded again where they differ);
// null when fewer than two plain words start there.
StraightRun* find_run(const uint8_t* words, uint32_t pc, uint32_t limit) {
  StraightRun& run = s_runs[slot_of(pc)];
  bool fresh = false;
  if (run.pc != pc) [[unlikely]] {
    decode_run(run, words, pc);
    fresh = true;
  } else if (run.len < 2) {
    if (run.kept != 0 && same_words(words, run.words, run.kept)) return nullptr;
    decode_run(run, words, pc);
    fresh = true;
  } else if (!same_words(words, run.words, run.len < limit ? run.len : limit)) [[unlikely]] {
    decode_run(run, words, pc);
    fresh = true;
  }
  if (run.len < 2) return nullptr;
  if (fresh) {
    const Codes& c = codes();
    for (uint32_t k = 0; k < run.len; ++k) run.ops[k].code = c.by_kind[run.ops[k].kind];
  }
  return &run;
}

}  // namespace

bool straight_run_word_is_plain(uint32_t word) { return decode(word).kind != kSrNone; }

uint64_t straight_runs_taken() { return s_taken; }

uint32_t straight_run_exec(uint32_t* gpr, const uint8_t* words, uint32_t pc, uint32_t limit) {
  StraightRun* const run = find_run(words, pc, limit);
  if (run == nullptr) return 0;
  const uint32_t m = run->len < limit ? run->len : limit;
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
  if (run == nullptr || run->len < k || slot_op.kind == kSrNone) return 0;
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
