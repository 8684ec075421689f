// The faithful runtime's capture probes: per-frame CPU, GPU-clock, DMA and RAM-page rows, CPU rows
// inside a cycle window and RAM dumps, all in the capture directory; each frame return is handed to
// the session (MachineSession::frame_return), which writes the machine-state saves asked for. A
// probe that is switched on and meets any problem ends the run with one "[source-probe] ..." line
// and exit status 2.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fnv1a.h"
#include "common/psx_env.h"
#include "gpu/source_gpu_internal.h"
#include "input/input_route.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/ws_interp_sites.h"

namespace {

// Records machine state at frame returns and CPU boundaries into capture files, and counts live
// device state for a survey printed at the end. Each probe keeps a static struct whose state
// starts at -1; its first call reads the environment switch, and its files are created when it
// first has something to write. The frame path runs the return probe, the RAM probe, the session
// and the survey, in that order. The CPU path feeds the window probe and also drains the DMA trace
// between frames. Both paths share the position in that trace and the parsed cycle window.
constexpr uint32_t kRamBytes = 2097152, kPageBytes = 4096;

[[noreturn]] void probe_fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "[source-probe] %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  // _Exit writes out no buffers and runs no atexit handlers, so the rows already put are flushed
  // here; the survey report is not printed on this path.
  std::fflush(nullptr);
  std::_Exit(2);
}

// Only the exact text 1 switches a probe on; unset, empty, 0 or yes leave it off.
bool is_one(const char* name) {
  const char* v = psx_env_get(name);
  return v && std::strcmp(v, "1") == 0;
}

// Unset becomes an empty string, which create() turns into a fatal error: a probe switched on
// without a directory stops at its first file.
std::string capture_dir() {
  const char* d = psx_env_get("PSX_INPUT_ROUTE_CAPTURE_DIR");
  return d ? d : "";
}

// Created exclusively in the capture directory: an existing file is an error.
FILE* create(const char* name) {
  const std::string dir = capture_dir();
  if (dir.empty()) probe_fail("no capture directory (PSX_INPUT_ROUTE_CAPTURE_DIR)");
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wx");
  if (!f) probe_fail("cannot create", path + " (" + std::strerror(errno) + ")");
  return f;
}

// The attribute lets the compiler check the arguments of the long rows below against their format.
void put(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(FILE* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vfprintf(f, fmt, ap);
  va_end(ap);
  if (n < 0) probe_fail("write failed");
}

// A buffered row may fail only when it is flushed, so this result counts as a write result too.
// The per-frame probes flush after each set of rows, which keeps finished frames on disk if the
// run dies later.
void flush(FILE* f) {
  if (std::fflush(f) != 0) probe_fail("write failed");
}

// Bounds both the row capacities and, through them, the frame numbers accepted for RAM snapshots.
uint32_t capacity_limit() { return is_one("PSX_SOURCE_OBSERVER_CAPACITY_V1") ? 4000000u : 1000000u; }

// A decimal capacity 1..limit; unset gives the default.
uint32_t parse_capacity(const char* name) {
  const char* v = psx_env_get(name);
  // Unset takes the default, but a variable that is set and empty is an error.
  if (!v) return 20000;
  uint64_t n = 0;
  if (!*v) probe_fail("bad setting", name);
  for (const char* p = v; *p; ++p) {
    // Testing n before it is multiplied keeps it below about ten times the limit, so it cannot
    // overflow however long the text is. A value that passes the limit on its last digit is caught
    // after the loop.
    if (*p < '0' || *p > '9' || n > capacity_limit()) probe_fail("bad setting", name);
    n = n * 10 + uint64_t(*p - '0');
  }
  if (n < 1 || n > capacity_limit()) probe_fail("bad setting", name);
  return (uint32_t)n;
}

// The RAM snapshot list: at most 64 distinct positive frames within the capacity, single commas.
std::vector<uint32_t> parse_snapshot_frames(uint32_t capacity) {
  // The list keeps the order given, which need not be ascending. With a capacity of 100, "5,60"
  // gives two frames, while "5,5", "5," and "5,101" each end the run.
  std::vector<uint32_t> out;
  const char* v = psx_env_get("PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
  if (!v || !*v) return out;
  const char* p = v;
  for (;;) {
    uint64_t n = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9' && n <= capacity) n = n * 10 + uint64_t(*p++ - '0');
    // Catches an empty item, frame 0 and a number past the capacity; the digit loop stops as soon
    // as n exceeds the capacity, so n stays small.
    if (p == start || n < 1 || n > capacity) probe_fail("bad setting", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
    for (uint32_t f : out)
      if (f == n) probe_fail("bad setting", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
    out.push_back((uint32_t)n);
    if (out.size() > 64) probe_fail("bad setting", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
    if (*p == 0) return out;
    // A comma must have something after it, which rules out a trailing one; a doubled comma fails
    // at the next item, which then has no digits.
    if (*p != ',' || p[1] == 0) probe_fail("bad setting", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES");
    ++p;
  }
}

// The CPU boundary window "low,high"; false when unset.
bool parse_window(uint64_t* low, uint64_t* high) {
  const char* v = psx_env_get("PSX_SOURCE_CPU_BOUNDARY_WINDOW");
  if (!v) return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it, so an older error would be
  // mistaken for a bad setting.
  errno = 0;
  // strtoull would accept leading spaces and a sign; requiring a digit here and after the comma
  // shuts both out.
  if (*v < '0' || *v > '9') probe_fail("bad setting", "PSX_SOURCE_CPU_BOUNDARY_WINDOW");
  const unsigned long long lo = std::strtoull(v, &end, 10);
  if (errno || *end != ',' || end[1] < '0' || end[1] > '9') probe_fail("bad setting", "PSX_SOURCE_CPU_BOUNDARY_WINDOW");
  const unsigned long long hi = std::strtoull(end + 1, &end, 10);
  // The order test comes first, so hi - lo cannot wrap. The span is limited to 1000000 cycles.
  if (errno || *end || lo >= hi || hi - lo > 1000000) probe_fail("bad setting", "PSX_SOURCE_CPU_BOUNDARY_WINDOW");
  *low = lo;
  *high = hi;
  return true;
}

const uint8_t* ram() { return memory_get_ram_ptr(); }

// Each value brings its own leading tab, so the columns before it must end without one.
void put_gprs(FILE* f, const CPUState* cpu) {
  for (unsigned i = 0; i < 32; ++i) put(f, "\t%08X", psx_cpu_observed_gpr(cpu, i));
}

// ---- Device histories -------------------------------------------------------------------------

struct DeviceHistory {
  int state = -1;
  FILE *cd = nullptr, *spu = nullptr, *dma = nullptr;
  uint64_t dma_next = 0;    // next DMA trace sequence number to write
  uint64_t last_cycle = 0;  // cycle of the previous call
} s_dev;

// Called at each frame return while the return probe is on, and between frames by
// cpu_boundary_probe. Each call writes the DMA entries added since the last one and one SPU row,
// even when no DMA entry is new.
void device_history_probe(uint32_t frame, uint64_t cycle) {
  if (s_dev.state < 0) s_dev.state = is_one("PSX_SOURCE_DEVICE_HISTORY_PROBE");
  if (!s_dev.state) return;
  s_dev.last_cycle = cycle;
  if (!s_dev.cd) {
    s_dev.cd = create("cd-history.tsv");
    s_dev.spu = create("spu-boundary.tsv");
    s_dev.dma = create("dma-history.tsv");
    put(s_dev.cd, "return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\tpending_delay\n");
    put(s_dev.spu, "return\tctrl\tcapture_pos\tirq_flag\n");
    put(s_dev.dma,
        "return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\tdicr_after\t"
        "i_stat_before\ti_stat_after\tfunc\tstore_pc\n");
  }
  const DmaTraceEntry* ring = nullptr;
  const uint64_t end = dma_debug_get_trace(&ring);
  // A count below dma_next means the trace went back; a gap larger than the ring means entries
  // were overwritten before they were read. As dma_next starts at 0, this also covers whatever was
  // traced before the first call.
  if (end < s_dev.dma_next || end - s_dev.dma_next > kDmaTraceEntries) probe_fail("cannot follow the DMA trace ring");
  for (uint64_t q = s_dev.dma_next; q < end; ++q) {
    const DmaTraceEntry& e = ring[q % kDmaTraceEntries];
    // The slot must still hold the entry expected there: a slot carries its own sequence number,
    // so a reused one shows up.
    if (e.seq != q) probe_fail("cannot follow the DMA trace ring");
    put(s_dev.dma, "%u\t%llu\t%llu\t%c\t%u\t%u\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\t%08X\n",
        frame, (unsigned long long)e.seq, (unsigned long long)e.cycle, (char)e.kind, (uint32_t)e.channel, e.written,
        e.address, e.value, e.lane_mask, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before,
        e.i_stat_after, e.func_addr, e.store_pc);
  }
  s_dev.dma_next = end;
  // The CD-ROM drive keeps no trace ring in this build: its history stays a header.
  SpuGlobalState g;
  spu_get_global_state(&g);
  put(s_dev.spu, "%u\t%04X\t%u\t%u\n", frame, g.spucnt, g.capture_pos, g.irq_flag);
  flush(s_dev.cd);
  flush(s_dev.spu);
  flush(s_dev.dma);
}

// ---- Execution survey -------------------------------------------------------------------------

struct Survey {
  int state = -1;
  bool reported = false;
  uint64_t boundaries = 0, queue_nonzero = 0, words_nonzero = 0, words_total = 0, budget_nonzero = 0;
  uint64_t upload = 0, ll = 0, spu = 0, irq_slot = 0, defer_switch = 0, pad_ack = 0, memcard = 0;
} s_survey;

void e_survey_report() {
  // Reached both from source_gpu_probe_at_exit and from atexit; the reported flag lets the first
  // one print and makes the other return.
  if (s_survey.state != 1 || s_survey.reported) return;
  s_survey.reported = true;
  const Survey& v = s_survey;
  const auto u = [](uint64_t x) { return (unsigned long long)x; };
  std::fprintf(stderr, "[e-survey] boundaries=%llu queue_nonzero=%llu words_nonzero=%llu words_total=%llu budget_nonzero=%llu\n",
               u(v.boundaries), u(v.queue_nonzero), u(v.words_nonzero), u(v.words_total), u(v.budget_nonzero));
  std::fprintf(stderr, "[e-survey] source-dma live: upload=%llu ll=%llu spu=%llu (of %llu boundaries)\n", u(v.upload),
               u(v.ll), u(v.spu), u(v.boundaries));
  std::fprintf(stderr, "[e-survey] IRQ_TIMING transient: source_irq_slot_nonzero=%llu s_defer_switch_nonzero=%llu (of %llu)\n",
               u(v.irq_slot), u(v.defer_switch), u(v.boundaries));
  std::fprintf(stderr, "[e-survey] source-sio fsm live: pad_ack=%llu memcard=%llu (of %llu boundaries)\n", u(v.pad_ack),
               u(v.memcard), u(v.boundaries));
  uint32_t sizes[5] = {};
  sio_source_survey_sizes(sizes);
  std::fprintf(stderr, "[e-survey] source-sio sizes: pads=%u memcard=%u fsm_pace=%u unemitted_scalars=%u mc_slots=%u\n",
               sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
  std::fflush(stderr);
}

// Runs once per frame return, after the probes, and looks at the live command state rather than
// the copy kept for the return.
void e_survey_count() {
  if (s_survey.state < 0) {
    s_survey.state = is_one("PSX_E_SURVEY");
    // Registered only when the survey is on, so a normal run has no exit handler from here.
    if (s_survey.state) std::atexit(e_survey_report);
  }
  if (!s_survey.state) return;
  Survey& v = s_survey;
  const SourceGpuCommandState& k = g_sgr.command;
  ++v.boundaries;
  v.words_total += k.queued;
  if (k.queued) {
    ++v.queue_nonzero;
    // With queued words 0, 5, 0 words_total grows by 3 but words_nonzero by 1, and queue_nonzero
    // by 1 for the whole queue.
    for (uint32_t i = 0; i < k.queued; ++i) v.words_nonzero += k.fifo[i] != 0;
  }
  v.budget_nonzero += k.budget != 0;
  int upload = 0, ll = 0, spu = 0, pad = 0, card = 0;
  dma_source_dma_live(&upload, &ll, &spu);
  v.upload += upload != 0;
  v.ll += ll != 0;
  v.spu += spu != 0;
  v.irq_slot += interrupts_source_irq_slot_live() ? 1 : 0;
  v.defer_switch += psx_defer_switch_pending() != 0;
  sio_source_fsm_live(&pad, &card);
  v.pad_ack += pad != 0;
  v.memcard += card != 0;
}

// The CPU boundary window, read once; false when unset.
struct Window {
  int state = -1;
  uint64_t low = 0, high = 0;
} s_window;

// The outputs are written even when no window is set (both 0), so callers must go by the return
// value.
bool boundary_window(uint64_t* low, uint64_t* high) {
  if (s_window.state < 0) s_window.state = parse_window(&s_window.low, &s_window.high) ? 1 : 0;
  *low = s_window.low;
  *high = s_window.high;
  return s_window.state == 1;
}

// Opened at the first record and kept open; each record is flushed instead.
FILE* s_mdec = nullptr;

// One MDEC record: the frame, the state size, the MDEC state.
void mdec_record(uint32_t frame) {
  if (!s_mdec) s_mdec = create("mdec-boundary.bin");
  // The size may be 0: the record is then its 8-byte head alone.
  std::vector<uint8_t> state(mdec_snapshot_bytes());
  if (!state.empty()) mdec_snapshot_write(state.data());
  // The head is spelled out byte by byte, low byte first, so the file does not depend on the host:
  // frame 258 becomes 02 01 00 00. Records follow each other without separators, and the stored
  // size is what lets a reader step to the next.
  const uint32_t head[2] = {frame, (uint32_t)state.size()};
  uint8_t le[8];
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) le[4 * i + b] = (uint8_t)(head[i] >> (8 * b));
  if (std::fwrite(le, 1, 8, s_mdec) != 8 || std::fwrite(state.data(), 1, state.size(), s_mdec) != state.size())
    probe_fail("write failed", "mdec-boundary.bin");
  flush(s_mdec);
}

// ---- Return probe -----------------------------------------------------------------------------

struct ReturnProbe {
  int state = -1;  // -1 unread, 0 off, 1 on
  uint32_t capacity = 0;
  FILE *ret = nullptr, *ext = nullptr, *clock = nullptr, *dma = nullptr, *pipe = nullptr;
} s_ret;

void return_probe(CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t frame) {
  if (s_ret.state < 0) {
    s_ret.state = is_one("PSX_SOURCE_CPU_RETURN_PROBE");
    if (s_ret.state) s_ret.capacity = parse_capacity("PSX_SOURCE_CPU_MAX_FRAMES");
  }
  if (!s_ret.state) return;
  // Drained before the capacity test, so the trace is written up to this return even when that
  // test then ends the run.
  device_history_probe(frame, cycle);
  // Frames count from 1. A run longer than the capacity is stopped rather than cut short silently.
  if (frame == 0 || frame > s_ret.capacity) probe_fail("return probe frame beyond its capacity");
  if (!s_ret.ret) {
    s_ret.ret = create("cpu-return.tsv");
    s_ret.ext = create("cpu-extended.tsv");
    s_ret.clock = create("gpu-clock.tsv");
    s_ret.dma = create("dma-boundary.tsv");
    s_ret.pipe = create("cpu-pipeline.tsv");
    put(s_ret.ret, "frame\tpc\tcycle\tsr\tcause\tepc");
    for (unsigned i = 0; i < 32; ++i) put(s_ret.ret, "\tr%u", i);
    put(s_ret.ret, "\n");
    put(s_ret.ext, "frame\thi\tlo\n");
    put(s_ret.clock,
        "frame\tservice_cycle\tgpu_due\tdma_due\tframe_request\traster_cycle\tfraction\tremaining\tline_phase\t"
        "scanline\tlines\tfield\tmode\tstart\tend\tblank\ty_start\ty_offset\treadout_y\treadout_field\tbudget\tphase\t"
        "queued\tdisplay_mode\tdma_direction\n");
    put(s_ret.dma, "frame\tcycle\tdpcr\tdicr\tchannel\tmadr\tbcr\tchcr\tactive\tremaining_words\tcycles_accum\n");
    put(s_ret.pipe, "frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex\n");
  }
  put(s_ret.ext, "%u\t%08X\t%08X\n", frame, cpu->hi, cpu->lo);
  flush(s_ret.ext);
  put(s_ret.pipe, "%u\t%u\t%u\t%u\t%u\t", frame, cpu->read_fudge, cpu->ld_absorb, cpu->ld_which, cpu->read_absorb_which);
  // The whole array goes into a single column, two hex digits per byte.
  for (uint8_t v : cpu->read_absorb) put(s_ret.pipe, "%02X", v);
  put(s_ret.pipe, "\n");
  flush(s_ret.pipe);
  uint64_t low, high;
  // MDEC state is recorded only for frame returns whose cycle falls inside the CPU boundary
  // window.
  if (boundary_window(&low, &high) && cycle >= low && cycle <= high) mdec_record(frame);
  DmaDebugState d;
  dma_debug_get_state(&d);
  // One row per channel, seven per frame; DPCR and DICR repeat on each so a row can be read alone.
  for (uint32_t ch = 0; ch < 7; ++ch) {
    const DmaDebugChannel& c = d.ch[ch];
    put(s_ret.dma, "%u\t%llu\t%08X\t%08X\t%u\t%08X\t%08X\t%08X\t%u\t%u\t%u\n", frame, (unsigned long long)cycle, d.dpcr,
        d.dicr, ch, c.madr, c.bcr, c.chcr, c.pending, c.a, c.b);
  }
  flush(s_ret.dma);
  // Taken from the copies kept for the return, not from the live clock and command state, which
  // may differ by now.
  const SourceGpuClockState& k = g_sgr.return_clock;
  const SourceGpuRaster& r = k.raster;
  const SourceGpuCommandState& m = g_sgr.return_command;
  put(s_ret.clock,
      "%u\t%llu\t%llu\t%llu\t%llu\t%llu\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%d\t%u\t%u\t%u\t%u\n", frame,
      (unsigned long long)k.service_cycle, (unsigned long long)k.gpu_due, (unsigned long long)k.dma_due,
      (unsigned long long)k.frame_request, (unsigned long long)r.raster_cycle, r.fraction, r.remaining, r.line_phase,
      r.scanline, r.lines, r.field, r.mode, r.start, r.end, r.blank, r.y_start, r.y_offset, r.readout_y,
      r.readout_field, m.budget, m.phase, m.queued, m.display_mode, m.dma_direction);
  flush(s_ret.clock);
  // The cpu-return row comes last, so a frame listed there already has its rows in the other
  // files.
  put(s_ret.ret, "%u\t%08X\t%llu\t%08X\t%08X\t%08X", frame, pc, (unsigned long long)cycle, cpu->cop0[PSX_COP0_SR],
      cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]);
  put_gprs(s_ret.ret, cpu);
  put(s_ret.ret, "\n");
  flush(s_ret.ret);
}

// ---- RAM probe --------------------------------------------------------------------------------

struct RamProbe {
  int state = -1;
  uint32_t capacity = 0;
  std::vector<uint32_t> snapshots;
  FILE* pages = nullptr;
} s_ram;

void ram_page_probe(uint32_t frame, uint64_t cycle) {
  if (s_ram.state < 0) {
    s_ram.state = is_one("PSX_SOURCE_RAM_PAGE_PROBE");
    if (s_ram.state) {
      s_ram.capacity = parse_capacity("PSX_SOURCE_RAM_MAX_FRAMES");
      // Parsed after the capacity, because a snapshot frame beyond it is an error.
      s_ram.snapshots = parse_snapshot_frames(s_ram.capacity);
    }
  }
  if (!s_ram.state) return;
  if (frame == 0 || frame > s_ram.capacity) probe_fail("RAM probe frame beyond its capacity");
  const uint8_t* m = ram();
  if (!m) probe_fail("no RAM to hash");
  if (!s_ram.pages) {
    s_ram.pages = create("ram-pages.tsv");
    // The first line is a format note, not a header row; the header follows with 2097152 / 4096 =
    // 512 page columns named by their offset, 001000 for the second page.
    put(s_ram.pages, "# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64\nframe\tcycle");
    for (uint32_t p = 0; p < kRamBytes; p += kPageBytes) put(s_ram.pages, "\t%06X", p);
    put(s_ram.pages, "\n");
  }
  put(s_ram.pages, "%u\t%llu", frame, (unsigned long long)cycle);
  for (uint32_t p = 0; p < kRamBytes; p += kPageBytes)
    put(s_ram.pages, "\t%016llX", (unsigned long long)fnv1a64(m + p, kPageBytes));
  put(s_ram.pages, "\n");
  flush(s_ram.pages);
  // The frames are distinct, so at most one dump is written per call. Each has its own file, such
  // as ram-frame-000060.bin for frame 60.
  for (uint32_t f : s_ram.snapshots) {
    if (f != frame) continue;
    char name[32];
    std::snprintf(name, sizeof name, "ram-frame-%06u.bin", frame);
    FILE* out = create(name);
    // The close is checked as well, since the last buffered bytes may fail only there.
    if (std::fwrite(m, 1, kRamBytes, out) != kRamBytes || std::fclose(out) != 0) probe_fail("write failed", name);
  }
}

// ---- CPU boundary probe -----------------------------------------------------------------------

struct BoundaryProbe {
  int state = -1;  // -1 unread, 0 no window, 1 window, 2 window passed
  uint64_t low = 0, high = 0, rows = 0;
  FILE* file = nullptr;
} s_bnd;

void cpu_boundary_probe(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  // Drains the trace at least 4096 cycles after the last time, so that a long frame does not have
  // to fit into the ring. The rows are labelled with the frame in progress, one past the returns
  // so far. While the switch is unread, this call is also what reads it.
  if (s_dev.state != 0 && cycle >= s_dev.last_cycle + 4096) device_history_probe(g_sgr.clock.frame_returns + 1, cycle);
  if (s_bnd.state < 0) s_bnd.state = boundary_window(&s_bnd.low, &s_bnd.high) ? 1 : 0;
  // Neither probe can start again once both are off or done.
  if (s_dev.state == 0 && (s_bnd.state == 0 || s_bnd.state == 2)) g_source_gpu_cpu_probes_done = 1;
  if (s_bnd.state != 1 || cycle < s_bnd.low) return;
  if (cycle > s_bnd.high) {
    // The file is null when no boundary fell inside the window; in that case none was created.
    if (s_bnd.file && std::fclose(s_bnd.file) != 0) probe_fail("write failed", "cpu-boundary.tsv");
    s_bnd.file = nullptr;
    s_bnd.state = 2;
    return;
  }
  FILE*& f = s_bnd.file;
  if (!f) {
    f = create("cpu-boundary.tsv");
    put(f, "pc\tcycle\tcache_tag\tcache_active\tsr\tcause\tepc");
    for (unsigned i = 0; i < 32; ++i) put(f, "\tr%u", i);
    put(f,
        "\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tdma_read_wait\tprecise\tdirty\tinterpreter_boundary\t"
        "i_stat\ti_mask\tslice_pc\tslice_deadline\tslice_bound\tslice_cycle\tslice_takes\n");
  }
  // Separate from the span limit: a window of 1000000 cycles still ends the run here if boundaries
  // come less than two cycles apart on average.
  if (++s_bnd.rows > 500000) probe_fail("more than 500000 CPU boundary rows");
  // The tag entry is picked by the word address modulo 1024: pc 80010004 reads entry 1.
  put(f, "%08X\t%llu\t%08X\t%d\t%08X\t%08X\t%08X", pc, (unsigned long long)cycle, g_psx_icache_tv[(pc >> 2) & 0x3FF],
      g_psx_icache_active, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]);
  put_gprs(f, cpu);
  // The native-code slice probe does not exist in this build: its columns read 0.
  put(f, "\t%u\t%u\t%u\t%u\t%u\t%d\t%d\t%d\t%08X\t%08X\t%08X\t%u\t%u\t%llu\t%llu\n", cpu->read_fudge, cpu->ld_absorb,
      cpu->ld_which, cpu->read_absorb_which, g_dma_cpu_read_wait, g_precise_mode, 0, g_interp_boundary_in_progress,
      i_stat, i_mask, 0u, 0u, 0u, 0ull, 0ull);
}

}  // namespace

// The rows of this frame are flushed before the session sees the return, so they are on disk
// whatever happens in its saves.
void source_gpu_probe_frame(CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t frame) {
  return_probe(cpu, pc, cycle, frame);
  ram_page_probe(frame, cycle);
  machine_session().frame_return(cpu, frame, cycle);
  e_survey_count();
}

void source_gpu_probe_at_exit() { e_survey_report(); }

// Goes from 0 to 1 in cpu_boundary_probe; nothing here lowers it again.
int g_source_gpu_cpu_probes_done = 0;

void source_gpu_probe_cpu_slow(CPUState* cpu, uint32_t pc, uint64_t cycle) { cpu_boundary_probe(cpu, pc, cycle); }
