// The DMA controller's snapshot section (registers, jobs, walk, delayed completions and, with the
// source models, their rows) and the 296-byte source wire. Little-endian, packed.
#include <cstring>
#include <initializer_list>

#include "common/byte_cursor.h"

#include "media/mdec.h"
#include "runtime/core/dma_internal.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Tag 4, clock 8 and two short rows of 22 bytes each: 4 + 8 + 44 = 56. Must change together with
// put_mdec_row.
constexpr uint32_t kMdecTailBytes = 56;
// Tag, flags and RAM size take 12 bytes, then the 296-byte wire: seven rows of 40, two wait words
// and the 8-byte clock.
constexpr uint32_t kRowTailBytes = 308;

// Staging copy of the fixed part. Parsing fills this and not g_dma, so a refused snapshot cannot
// leave half-loaded registers.
struct Base {
  DmaChannelRegs channels[7];
  uint32_t dpcr, dicr;
  DmaAsyncJob jobs[4];  // MDEC in, MDEC out, CD-ROM, GPU block
  DmaGpuLinkedList walk;
  DmaDelayedComplete delayed[7];
};

// Staging copy of the source-model state, committed as a whole by commit_tail.
struct Tail {
  DmaSourceRow rows[kRowCount];
  uint32_t wait_live, wait_published;
  uint64_t mdec_clock;
};

}  // namespace

static bool dsm_mdec_model() { return mdec_source_active() != 0; }

// The size follows the models that are switched on now. A snapshot written under another
// combination usually differs in length and is refused by the size check before anything is
// parsed.
uint32_t dma_snapshot_bytes() {
  return kDmaSnapshotBaseBytes + (dsm_mdec_model() ? kMdecTailBytes : 0) + (g_dma.dsm_flags ? kRowTailBytes : 0);
}

// Field order here and in get_job must stay the same, since the format carries no field names.
static void put_job(PsxByteWriter& w, const DmaAsyncJob& j) {
  w.u8(j.active);
  w.u8(j.started);
  w.u32(j.total);
  w.u32(j.left);
  w.u32(j.credit);
  w.u32(j.start_addr);
}

// One statement per field fixes the order in which the reader advances.
static DmaAsyncJob get_job(PsxByteReader& r) {
  DmaAsyncJob j;
  j.active = r.u8();
  j.started = r.u8();
  j.total = r.u32();
  j.left = r.u32();
  j.credit = r.u32();
  j.start_addr = r.u32();
  return j;
}

static void put_row(PsxByteWriter& w, const DmaSourceRow& row) {
  w.u8(row.running);
  w.u8(row.halts_cpu);
  w.u8(row.stage);
  w.u8(row.held);
  w.u32(row.cursor);
  w.u32(row.words_left);
  w.u32(row.blk_words);
  w.u32(row.blk_pos);
  w.u32(row.node_count);
  w.u32(row.link);
  // Credit can be negative; the cast keeps its bit pattern and get_row casts it back.
  w.u32(static_cast<uint32_t>(row.credit));
  w.u64(row.served_until);
}

static DmaSourceRow get_row(PsxByteReader& r) {
  DmaSourceRow row;
  row.running = r.u8();
  row.halts_cpu = r.u8();
  row.stage = r.u8();
  row.held = r.u8();
  row.cursor = r.u32();
  row.words_left = r.u32();
  row.blk_words = r.u32();
  row.blk_pos = r.u32();
  row.node_count = r.u32();
  row.link = r.u32();
  row.credit = static_cast<int32_t>(r.u32());
  row.served_until = r.u64();
  return row;
}

// Short form of a row. halts_cpu, held, the block fields, node_count and link are not stored.
static void put_mdec_row(PsxByteWriter& w, const DmaSourceRow& row) {
  w.u8(row.running);
  w.u8(row.stage);
  w.u32(row.cursor);
  w.u32(row.words_left);
  w.u32(static_cast<uint32_t>(row.credit));
  w.u64(row.served_until);
}

static DmaSourceRow get_mdec_row(PsxByteReader& r) {
  // Fields absent from the short form start at zero.
  DmaSourceRow row{};
  row.running = r.u8();
  row.stage = r.u8();
  row.cursor = r.u32();
  row.words_left = r.u32();
  row.credit = static_cast<int32_t>(r.u32());
  row.served_until = r.u64();
  return row;
}

// Shared by the snapshot's second tail and the standalone wire, so both keep the same layout.
static void put_rows_wire(PsxByteWriter& w) {
  for (const DmaSourceRow& row : g_dma.dsm) put_row(w, row);
  w.u32(g_dma.dsm_wait_live);
  w.u32(g_dma_cpu_read_wait);
  w.u64(g_dma.dsm_mdec_clock);
}

void dma_snapshot_write(uint8_t* buf) {
  // The caller's buffer must hold dma_snapshot_bytes() bytes under the current models.
  PsxByteWriter w(buf, dma_snapshot_bytes());
  for (const DmaChannelRegs& ch : g_dma.channels) {
    w.u32(ch.madr);
    w.u32(ch.bcr);
    w.u32(ch.chcr);
  }
  w.u32(g_dma.dpcr);
  // Bit 31 is derived and not state; base_valid refuses a snapshot that has it set.
  w.u32(g_dma.dicr & 0x7FFFFFFFu);
  put_job(w, g_dma.mdec_async[0]);
  put_job(w, g_dma.mdec_async[1]);
  put_job(w, g_dma.cdrom_async);
  put_job(w, g_dma.gpu_block);
  const DmaGpuLinkedList& l = g_dma.gpu_linked_list;
  w.u8(l.active);
  w.u8(l.stage);
  w.u8(l.accepted);
  w.u8(l.fault);
  // This list and the one in parse_base must name the fields in the same order.
  for (uint32_t v : {l.start, l.node, l.next, l.count, l.emitted, l.countdown, l.node_count, l.node_budget, l.steps, l.rank})
    w.u32(v);
  for (const DmaDelayedComplete& d : g_dma.delayed_complete) {
    w.u8(d.active);
    w.u32(d.words);
    w.u32(d.cycles_left);
  }
  // With both tails present, the MDEC rows and clock are written twice, and parse_tail checks that
  // the two copies agree.
  if (dsm_mdec_model()) {
    w.tag("SMD1");
    w.u64(g_dma.dsm_mdec_clock);
    put_mdec_row(w, g_dma.dsm[kRowMdecIn]);
    put_mdec_row(w, g_dma.dsm[kRowMdecOut]);
  }
  if (g_dma.dsm_flags) {
    w.tag("SDB1");
    // Flags and RAM size are stored so that parse_tail can refuse a snapshot from a different
    // configuration.
    w.u32(g_dma.dsm_flags);
    w.u32(g_psx_ram_size);
    put_rows_wire(w);
  }
}

static bool parse_base(PsxByteReader& r, Base* b) {
  for (DmaChannelRegs& ch : b->channels) {
    ch.madr = r.u32();
    ch.bcr = r.u32();
    ch.chcr = r.u32();
  }
  b->dpcr = r.u32();
  b->dicr = r.u32();
  for (DmaAsyncJob& j : b->jobs) j = get_job(r);
  DmaGpuLinkedList& l = b->walk;
  l.active = r.u8();
  l.stage = r.u8();
  l.accepted = r.u8();
  l.fault = r.u8();
  for (uint32_t* v : {&l.start, &l.node, &l.next, &l.count, &l.emitted, &l.countdown, &l.node_count, &l.node_budget,
                      &l.steps, &l.rank})
    *v = r.u32();
  for (DmaDelayedComplete& d : b->delayed) {
    d.active = r.u8();
    d.words = r.u32();
    d.cycles_left = r.u32();
  }
  // Read failures are gathered by the reader and tested once here, so the fields mean nothing
  // unless this returns true.
  return r.ok();
}

// Field rules of the base block; they hold for every state the controller can reach.
static bool base_valid(const Base& b) {
  for (const DmaChannelRegs& ch : b.channels)
    if (ch.madr > 0xFFFFFFu) return false;
  if (b.dicr & 0x80000000u) return false;
  for (const DmaAsyncJob& j : b.jobs)
    if (j.active > 1 || j.started > 1 || j.left > j.total) return false;
  const DmaGpuLinkedList& l = b.walk;
  if (l.active > 1 || l.accepted > 1 || l.fault > 1 || l.stage > 3) return false;
  // A linked-list header holds its word count in 8 bits, hence 255.
  if (l.emitted > l.count || l.count > 255) return false;
  // The countdown may be 0 or 1 in stages 1 and 3 and must be 0 in stages 0 and 2.
  if ((l.stage == 1 || l.stage == 3) && l.countdown > 1) return false;
  if ((l.stage == 0 || l.stage == 2) && l.countdown != 0) return false;
  for (const DmaDelayedComplete& d : b.delayed)
    if (d.active > 1) return false;
  // A channel driven by a source model must not have a default-engine job, walk or delayed
  // completion pending too, or two engines would claim it.
  if (dsm_mdec_model() && (b.jobs[0].active || b.jobs[1].active)) return false;
  if (g_dma.gpu_ll_source_model && l.active) return false;
  if (g_dma.dsm_spu_model && b.delayed[4].active) return false;
  return true;
}

static bool row_valid(const DmaSourceRow& r, uint64_t clock) {
  if (r.running > 1 || r.halts_cpu > 1 || r.stage > 1 || r.held > 1) return false;
  // An idle row cannot be in the middle of a block or hold the CPU.
  if (!r.running && (r.halts_cpu || r.stage)) return false;
  if (r.cursor > 0xFFFFFFu || r.link > 0xFFFFFFu) return false;
  // 0x10000 is the largest block, the count that a BCR size of 0 stands for.
  if (r.words_left > 0x10000u || r.blk_words > 0x10000u) return false;
  if (r.credit < -2048 || r.credit > kDmaCreditLimit) return false;
  // dsm_serve_at moves the clock before the rows, so no row may be ahead of it.
  return r.served_until <= clock;
}

// Compares just the fields that the short form carries.
static bool mdec_rows_equal(const DmaSourceRow& a, const DmaSourceRow& b) {
  return a.running == b.running && a.stage == b.stage && a.cursor == b.cursor && a.words_left == b.words_left &&
         a.credit == b.credit && a.served_until == b.served_until;
}

static bool parse_rows_wire(PsxByteReader& r, Tail* t) {
  for (DmaSourceRow& row : t->rows) row = get_row(r);
  t->wait_live = r.u32();
  t->wait_published = r.u32();
  t->mdec_clock = r.u64();
  return r.ok();
}

// Reads the tails in the order in which they were written. Which ones are expected comes from the
// live configuration, not from the buffer.
static bool parse_tail(PsxByteReader& r, Tail* t) {
  *t = Tail{};
  uint64_t smd_clock = 0;
  DmaSourceRow smd[2] = {};
  const bool mdec = dsm_mdec_model();
  if (mdec) {
    if (!r.tag("SMD1")) return false;
    smd_clock = r.u64();
    smd[0] = get_mdec_row(r);
    smd[1] = get_mdec_row(r);
    if (!r.ok() || !row_valid(smd[0], smd_clock) || !row_valid(smd[1], smd_clock)) return false;
  }
  if (g_dma.dsm_flags) {
    // The operands run left to right, so tag, flags and RAM size are read in sequence and the
    // first mismatch stops the parse.
    if (!r.tag("SDB1") || r.u32() != g_dma.dsm_flags || r.u32() != g_psx_ram_size) return false;
    if (!parse_rows_wire(r, t) || t->wait_live > 200 || t->wait_published > 200) return false;
    for (const DmaSourceRow& row : t->rows)
      if (!row_valid(row, t->mdec_clock)) return false;
    if (mdec && (smd_clock != t->mdec_clock || !mdec_rows_equal(smd[0], t->rows[kRowMdecIn]) ||
                 !mdec_rows_equal(smd[1], t->rows[kRowMdecOut])))
      return false;
  } else if (mdec) {
    t->mdec_clock = smd_clock;
    for (int i = 0; i < 2; ++i) {
      const int c = i;
      const DmaChannelRegs& ch = g_dma.channels[c];
      // Relies on kRowMdecIn and kRowMdecOut being neighbours in DmaRow.
      DmaSourceRow& row = t->rows[kRowMdecIn + i];
      row = smd[i];
      row.blk_words = (ch.bcr & 0xFFFF) ? (ch.bcr & 0xFFFF) : 0x10000;
      // Words of the block already moved: a block of 32 with 10 left gives 22.
      row.blk_pos = row.blk_words > row.words_left ? row.blk_words - row.words_left : 0;
      row.link = ch.madr & 0xFFFFFF;
      row.halts_cpu = row.running && row.stage && row.words_left > 0 && ((ch.chcr >> 8) & 7) == 0;
    }
  }
  // Leftover bytes make the snapshot invalid.
  return r.at_end();
}

static void commit_tail(const Tail& t) {
  std::memcpy(g_dma.dsm, t.rows, sizeof g_dma.dsm);
  g_dma.dsm_wait_live = t.wait_live;
  g_dma_cpu_read_wait = t.wait_published;
  g_dma.dsm_mdec_clock = t.mdec_clock;
}

static bool dma_snapshot_parse(const uint8_t* buf, uint32_t size, Base* base, Tail* tail) {
  // The exact size is checked first, which also makes the tail length below a plain subtraction.
  if (!buf || size != dma_snapshot_bytes()) return false;
  // This reader covers the base part alone, so at_end below proves that the base was consumed
  // exactly.
  PsxByteReader r(buf, kDmaSnapshotBaseBytes);
  if (!parse_base(r, base) || !r.at_end() || !base_valid(*base)) return false;
  if (size == kDmaSnapshotBaseBytes) return true;
  PsxByteReader tr(buf + kDmaSnapshotBaseBytes, size - kDmaSnapshotBaseBytes);
  return parse_tail(tr, tail);
}

// Runs the same parser as dma_snapshot_read but drops the result, leaving the controller
// untouched.
int dma_snapshot_validate(const uint8_t* buf, uint32_t size) {
  Base base;
  Tail tail;
  return dma_snapshot_parse(buf, size, &base, &tail) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t* buf, uint32_t size) {
  psx_cycles_horizon_drop();
  // Taken before the walk is replaced, because dma_gpu_ll_restore_widescreen needs the earlier
  // state.
  const bool walk_was_active = g_dma.gpu_linked_list.active != 0;
  Base base;
  Tail tail;
  // Up to here g_dma is unchanged, so a refused buffer keeps the running state of the controller.
  if (!dma_snapshot_parse(buf, size, &base, &tail)) return 0;
  std::memcpy(g_dma.channels, base.channels, sizeof g_dma.channels);
  g_dma.dpcr = base.dpcr;
  g_dma.dicr = base.dicr;
  g_dma.mdec_async[0] = base.jobs[0];
  g_dma.mdec_async[1] = base.jobs[1];
  g_dma.cdrom_async = base.jobs[2];
  g_dma.gpu_block = base.jobs[3];
  g_dma.gpu_linked_list = base.walk;
  std::memcpy(g_dma.delayed_complete, base.delayed, sizeof g_dma.delayed_complete);
  dma_gpu_ll_restore_widescreen(walk_was_active);
  if (size > kDmaSnapshotBaseBytes) commit_tail(tail);
  return 1;
}

uint32_t dma_src_wire_bytes() { return kDmaSrcWireBytes; }

void dma_src_wire_write(uint8_t* buf) {
  PsxByteWriter w(buf, kDmaSrcWireBytes);
  put_rows_wire(w);
}

int dma_src_wire_read(const uint8_t* buf, uint32_t size) {
  // The length must match exactly; the wire has no tag or length field of its own.
  if (!buf || size != kDmaSrcWireBytes) return 0;
  PsxByteReader r(buf, size);
  Tail t;
  parse_rows_wire(r, &t);
  commit_tail(t);
  return 1;
}

// Flips the lowest bit of one field named as "row.field", or of one of three clock and wait
// values. A second call with the same name undoes the first. Returns 0 for an unknown name, with
// nothing changed.
int dma_src_perturb(const char* name) {
  if (!name) return 0;
  // Order must follow DmaRow, since the index found here selects the row.
  static const char* const kRows[kRowCount] = {"otc", "upload", "ll", "cd", "spu", "mdec_in", "mdec_out"};
  if (std::strcmp(name, "wait.live") == 0) {
    g_dma.dsm_wait_live ^= 1;
    return 1;
  }
  if (std::strcmp(name, "wait.published") == 0) {
    g_dma_cpu_read_wait ^= 1;
    return 1;
  }
  if (std::strcmp(name, "mdec.clock") == 0) {
    g_dma.dsm_mdec_clock ^= 1;
    return 1;
  }
  const char* dot = std::strchr(name, '.');
  if (!dot) return 0;
  for (int i = 0; i < kRowCount; ++i) {
    // The length test keeps a prefix from matching: without it "mdec.cursor" would select the
    // mdec_in row.
    if (std::strlen(kRows[i]) != size_t(dot - name) || std::strncmp(name, kRows[i], dot - name) != 0) continue;
    DmaSourceRow& r = g_dma.dsm[i];
    const char* f = dot + 1;
    if (!std::strcmp(f, "running")) r.running ^= 1;
    else if (!std::strcmp(f, "halts_cpu")) r.halts_cpu ^= 1;
    else if (!std::strcmp(f, "stage")) r.stage ^= 1;
    else if (!std::strcmp(f, "held")) r.held ^= 1;
    else if (!std::strcmp(f, "cursor")) r.cursor ^= 1;
    else if (!std::strcmp(f, "words_left")) r.words_left ^= 1;
    else if (!std::strcmp(f, "blk_words")) r.blk_words ^= 1;
    else if (!std::strcmp(f, "blk_pos")) r.blk_pos ^= 1;
    else if (!std::strcmp(f, "node_count")) r.node_count ^= 1;
    else if (!std::strcmp(f, "link")) r.link ^= 1;
    else if (!std::strcmp(f, "credit")) r.credit ^= 1;
    else if (!std::strcmp(f, "served_until")) r.served_until ^= 1;
    else return 0;
    return 1;
  }
  return 0;
}
