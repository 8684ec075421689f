// Whether the debug server runs, its start-up and shutdown, the diagnostics that environment
// variables arm at start-up, the trace rings it keeps, and the CPU record it inspects.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "debug/debug_server_internal.h"
#include "debug/guest_cycle_profile.h"
#include "debug/phase_sampler.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "gpu/gpu_debug.h"
#include "render/wide/pgxp.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader.h"

DebugPadOverride g_debug_pad_override;
DebugFnTraceCounters g_debug_fn_trace{};
DebugWriteRanges g_debug_ranges;
DebugPcProbes g_debug_pc_probes;

// Rows are looked up by DebugRingId, so their order must follow that enum. The second and third
// columns are slots and bytes per slot, and their product is the size mapped: the all-writes row
// takes 4194304 * 32 bytes, 128 MiB of address space.
DebugRing g_debug_rings[kDebugRingCount] = {
    {"frame history", 36000, 920, nullptr, 0, 0, 0},
    {"write trace", 262144, 104, nullptr, 0, 0, 0},
    {"boot write trace", 262144, 104, nullptr, 0, 0, 0},
    {"all-writes trace", 4194304, 32, nullptr, 0, 0, 0},
    {"transition write trace", 1048576, 72, nullptr, 0, 0, 0},
    {"function entries", 262144, 72, nullptr, 0, 0, 0},
    {"function exits", 262144, 40, nullptr, 0, 0, 0},
    {"call focus", 1048576, 208, nullptr, 0, 0, 0},
    {"event-callback snapshots", 4096, 960, nullptr, 0, 0, 0},
    {"MMIO write trace", 262144, 80, nullptr, 0, 0, 0},
    {"GP1 trace", 524288, 80, nullptr, 0, 0, 0},
    {"MMIO read trace", 262144, 80, nullptr, 0, 0, 0},
    {"thread trace", 65536, sizeof(DebugThreadEntry), nullptr, 0, 0, 0},
    {"restore trace", 65536, sizeof(DebugRestoreEntry), nullptr, 0, 0, 0},
    {"saved-register trace", 262144, sizeof(DebugSavedRegsEntry), nullptr, 0, 0, 0},
    {"probe trace", 65536, sizeof(DebugProbeEntry), nullptr, 0, 0, 0},
};
// These rows give the slot size as a literal, so an entry type that grows past it must fail the
// build rather than spill over its mapping. The last four rows use sizeof and need no check.
static_assert(sizeof(DebugWriteTraceEntry) <= 104 && sizeof(DebugAllWritesEntry) <= 32 && sizeof(DebugFnEntry) <= 72 &&
                  sizeof(DebugFnExit) <= 40 && sizeof(DebugEvcbSnapshot) <= 960 &&
                  sizeof(DebugTransWriteEntry) <= 72 && sizeof(DebugCallFocusEntry) <= 208 && sizeof(DebugMmioEntry) <= 80,
              "ring entries fit their rings");

namespace {

int s_requested = 0;
CPUState* s_cpu = nullptr;
// Stays true across a shutdown, so stopping and restarting the server does not start a second
// sampler.
bool s_sampler_started = false;

// Physical lo, hi pairs without segment bits. The first pair has a second role: setup_rings copies
// it into slot 0 of the boot and transition lists, so reordering the table changes those lists
// too.
const PsxDebugRange kBuiltinWriteRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0x0E044, 0x0E054}, {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
    {0x07514, 0x07518},   {0x07528, 0x07530}, {0x0755A, 0x0755C}, {0x07520, 0x07524},   {0x074A4, 0x074A8},
    {0x075C0, 0x075C8},   {0x074B8, 0x074C0}, {0x072F0, 0x072F4}, {0x0B9D0, 0x0B9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x07260, 0x07270},
};

// Address lists of the intro probe presets, selected by the variable's value.
const uint32_t kProbePreset2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                                  0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const uint32_t kProbePreset3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                                  0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const uint32_t kProbePreset4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                                  0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const uint32_t kProbePreset5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                                  0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};
const uint32_t kProbePresetOther[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                                      0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};

const char* env_value(const char* name) {
  const char* v = psx_env_get(name);
  return v && *v ? v : nullptr;
}

// Adds one physical address to the probe table; true when it is (now) in the table.
bool probe_add(uint32_t address) {
  // Dropping the segment bits makes 0x80044580 and 0xA0044580 the same probe, 0x00044580. Zero is
  // refused because it is also what strtoul returns for text without a number.
  const uint32_t p = address & 0x1FFFFFFFu;
  if (p == 0) return false;
  DebugPcProbes& t = g_debug_pc_probes;
  // A duplicate uses no slot but still reports success, so pc_probe_parse_list counts it as taken.
  for (int i = 0; i < t.count; ++i)
    if (t.pcs[i] == p) return true;
  if (t.count >= kDebugPcProbeSlots) return false;
  t.pcs[t.count++] = p;
  return true;
}

void apply_pad_type() {
  const char* v = env_value("PSX_DEBUG_INITIAL_PAD_TYPE");
  if (!v) return;
  char* end = nullptr;
  const long type = std::strtol(v, &end, 0);
  // The whole text must be a number, so "1x" is refused along with 3 and -1. Base 0 also accepts
  // hexadecimal and octal forms.
  if (*end != '\0' || type < 0 || type > 2) {
    std::fprintf(stderr, "tessivane: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
    return;
  }
  g_debug_pad_override.type = static_cast<int>(type);
  g_debug_pad_override.word = 0xFFFF;
  g_debug_pad_override.axes_on = 1;
  for (uint8_t& a : g_debug_pad_override.axes) a = 0x80;
  std::printf("tessivane: debug cold-boot pad type=%ld\n", type);
}

void apply_read_options() {
  if (const char* v = env_value("PSX_RECORD_FRAME")) debug_frame_record_arm(std::strtoll(v, nullptr, 0));
  if (const char* v = env_value("PSX_READ_WATCH")) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", v);
    if (char* comma = std::strchr(text, ',')) {
      *comma = '\0';
      g_debug_read_watch.lo = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
      g_debug_read_watch.hi = static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0));
      // The pair 0x1000,0x1010 turns the watch on, while an equal or reversed pair turns it off.
      // Text without a comma leaves the previous watch untouched.
      g_ram_read_watch_active = g_debug_read_watch.lo < g_debug_read_watch.hi;
    }
  }
}

// A preset and a list can share the table; the preset goes in first and so gets its slots first if
// space runs out. The table is cleared before the early return, so a restart with both variables
// unset also empties it.
void apply_pc_probes() {
  const bool intro = psx_env_enabled("PSX_QELM_INTRO_PROBE");
  const char* list = env_value("PSX_PC_PROBE");
  g_debug_pc_probes = DebugPcProbes{};  // a client's probes end with its server
  if (!intro && !list) return;
  if (intro) {
    pc_probe_add_preset(static_cast<int>(std::strtol(psx_env_get("PSX_QELM_INTRO_PROBE"), nullptr, 0)));
  }
  if (list) pc_probe_parse_list(list);
  if (g_debug_pc_probes.count > 0) {
    g_debug_pc_probes.armed = 1;
    std::printf("tessivane: pc_probe armed (%d pcs)\n", g_debug_pc_probes.count);
  }
}

void apply_cyc_watch() {
  const char* v = env_value("PSX_CYC_WATCH");
  if (!v) return;
  char* end = nullptr;
  const uint32_t anchor = static_cast<uint32_t>(std::strtoul(v, &end, 0));
  const uint32_t stop = *end == '-' ? static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0)) : 0;
  long n = 16;
  if (const char* nv = env_value("PSX_CYC_WATCH_N")) n = std::strtol(nv, nullptr, 0);
  // The count is held to 1..1024: 5000 becomes 1024, and text without a number becomes 1.
  debug_cyc_watch_arm(anchor, stop, static_cast<uint32_t>(n < 1 ? 1 : (n > 1024 ? 1024 : n)));
  std::printf("tessivane: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop,
              g_debug_cyc_watch.limit);
}

// Takes lo and hi with a comma, dash, colon or semicolon between them. Malformed text returns
// silently, and both bounds are stored together after the checks, so a bad value leaves the full
// range that setup_rings has just set.
void apply_fn_filter() {
  const char* v = env_value("PSX_FN_FILTER");
  if (!v) return;
  char* p = nullptr;
  const unsigned long lo = std::strtoul(v, &p, 0);
  if (p == v) return;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  const unsigned long hi = std::strtoul(p, &end, 0);
  if (end == p || lo >= hi) return;
  g_debug_fn_trace.filter_lo = static_cast<uint32_t>(lo);
  g_debug_fn_trace.filter_hi = static_cast<uint32_t>(hi);
  g_debug_fn_trace.filter_active = 1;
}

// Maps the ring on first use and keeps the mapping for later starts. Those put just the three
// counters back to zero and leave old entries in memory, so readers must go by the counters.
void reset_ring(DebugRingId id) {
  DebugRing& r = g_debug_rings[id];
  if (!r.base) {
    // Untouched anonymous pages: nothing is committed until a ring is written.
    void* m = mmap(nullptr, r.entries * r.entry_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    // MAP_FAILED is not null, so it is turned into null for the tests on base; the next reset then
    // tries to map again.
    r.base = m == MAP_FAILED ? nullptr : m;
  }
  r.seq = r.head = r.count = 0;
}

}  // namespace

void debug_ring_discard(DebugRingId id) {
  DebugRing& r = g_debug_rings[id];
  // For a private anonymous mapping this gives the pages back to the kernel while the address
  // range stays valid, and later reads see zeros. reset_ring, by contrast, leaves the old bytes in
  // place.
  if (r.base) madvise(r.base, r.entries * r.entry_size, MADV_DONTNEED);
  r.seq = r.head = r.count = 0;
}

namespace {

void setup_rings() {
  for (DebugRingId id : {kRingFrameHistory, kRingWrite, kRingBootWrite, kRingAllWrites, kRingTransWrite}) reset_ring(id);
  debug_frame_rings_reset();
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  reset_ring(kRingFnEntry);
  reset_ring(kRingFnExit);
  // Order matters: the structure is cleared, then opened to the full address range, and
  // apply_fn_filter may narrow it last. Clearing it later would lose the user's filter.
  g_debug_fn_trace = DebugFnTraceCounters{};
  g_debug_fn_trace.filter_hi = 0xFFFFFFFFu;
  apply_fn_filter();
  reset_ring(kRingCallFocus);
  pgxp_set_trace_sources(&g_debug_last_store_pc, &s_frame_count);
  reset_ring(kRingEvcb);

  DebugWriteRanges& w = g_debug_ranges;
  const int builtin = static_cast<int>(sizeof kBuiltinWriteRanges / sizeof kBuiltinWriteRanges[0]);
  std::memcpy(w.write, kBuiltinWriteRanges, sizeof kBuiltinWriteRanges);
  w.write_count = builtin;
  // Slot 0 of both lists stays built in; debug_parse_boot_ranges writes from slot 1, so a refused
  // text leaves one active range.
  w.boot[0] = w.trans[0] = kBuiltinWriteRanges[0];
  w.boot_count = w.trans_count = 1;
  w.boot_accepted = 0;
  w.boot_error[0] = '\0';
  if (const char* v = env_value("PSX_WTRACE_BOOT_RANGES"); v && !debug_parse_boot_ranges(v))
    std::printf("tessivane: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", w.boot_error);

  reset_ring(kRingMmioWrite);
  reset_ring(kRingGp1);
  reset_ring(kRingMmioRead);
  reset_ring(kRingThread);
  reset_ring(kRingRestore);
  reset_ring(kRingSavedRegs);
  reset_ring(kRingProbe);
  for (DebugWatchpoint& p : g_debug_watchpoints) p = DebugWatchpoint{};
  // PlayStation I/O addresses: the four CD-ROM register bytes, then the interrupt status and mask
  // registers.
  w.mmio_read[0] = {0x1F801800, 0x1F801804};
  w.mmio_read[1] = {0x1F801070, 0x1F801078};
  w.mmio_read_count = 2;
  debug_trace_recorder_start();
}

// One hexadecimal number with optional blanks before it and an optional 0x; false without digits.
bool boot_hex(const char** p, uint32_t* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  uint64_t v = 0;
  const char* start = s;
  // strchr also matches the terminating zero, so the extra test on *s is what stops the loop at
  // the end of the text.
  for (; std::strchr("0123456789abcdefABCDEF", *s) && *s; ++s) {
    // Setting bit 0x20 folds upper case to lower: 'B' becomes 'b', and 'b' - 'a' + 10 is 11.
    v = v * 16 + static_cast<uint64_t>(*s <= '9' ? *s - '0' : (*s | 0x20) - 'a' + 10);
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is;
    // 100000000 is refused at its ninth digit.
    if (v > 0xFFFFFFFFu) return false;
  }
  if (s == start) return false;
  while (*s == ' ' || *s == '\t') ++s;
  *p = s;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Parses into a local array and commits at the end, so a refused text changes boot_error and
// nothing else. For 80079EB0-80079EC0,1000-1010 it stores 0x79EB0..0x79EC0 and 0x1000..0x1010 in
// slots 1 and 2, making boot_count 3 and boot_accepted 2.
bool debug_parse_boot_ranges(const char* text) {
  DebugWriteRanges& w = g_debug_ranges;
  PsxDebugRange parsed[kDebugBootRangeMax];
  int n = 0;
  const char* p = text;
  for (;;) {
    if (n == kDebugBootRangeMax) {
      std::snprintf(w.boot_error, sizeof w.boot_error, "more than %d ranges", kDebugBootRangeMax);
      return false;
    }
    uint32_t lo = 0, hi = 0;
    bool ok = boot_hex(&p, &lo) && *p == '-';
    if (ok) ++p;
    ok = ok && boot_hex(&p, &hi) && (*p == ',' || *p == '\0');
    if (!ok) {
      std::snprintf(w.boot_error, sizeof w.boot_error, "range %d: expected hex lo-hi", n + 1);
      return false;
    }
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    // Compared after masking: 1FFFFFFF-20000000 rises as typed, but its hi becomes 0, so it is
    // refused.
    if (hi <= lo) {
      std::snprintf(w.boot_error, sizeof w.boot_error, "range %d: hi must exceed lo (physical)", n + 1);
      return false;
    }
    parsed[n++] = PsxDebugRange{lo, hi};
    if (*p == '\0') break;
    ++p;
  }
  for (int i = 0; i < n; ++i) w.boot[1 + i] = w.trans[1 + i] = parsed[i];
  w.boot_count = w.trans_count = 1 + n;
  w.boot_accepted = n;
  w.boot_error[0] = '\0';
  return true;
}

// Adds to the table without clearing or arming it. The lengths are written by hand and must match
// the arrays when a preset is edited.
void pc_probe_add_preset(int which) {
  const uint32_t* preset = kProbePresetOther;
  size_t n = sizeof kProbePresetOther / sizeof kProbePresetOther[0];
  if (which == 2) preset = kProbePreset2, n = 8;
  if (which == 3) preset = kProbePreset3, n = 8;
  if (which == 4) preset = kProbePreset4, n = 9;
  if (which == 5) preset = kProbePreset5, n = 8;
  for (size_t i = 0; i < n; ++i) probe_add(preset[i]);
}

int pc_probe_parse_list(const char* text) {
  if (!text) return 0;
  char copy[512];
  // strtok_r writes into its input, hence the copy; text past 511 characters is cut off.
  std::snprintf(copy, sizeof copy, "%s", text);
  int taken = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(copy, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save)) {
    const uint32_t a = static_cast<uint32_t>(std::strtoul(tok, nullptr, 0)) & 0x1FFFFFFFu;
    if (a != 0 && probe_add(a)) ++taken;
  }
  return taken;
}

int debug_server_request(int flag) { return s_requested = flag ? 1 : 0; }

// The variable overrides the flag just for the exact texts 0 and 1; anything else, empty included,
// falls through to the flag.
int debug_server_would_listen(int flag) {
  const char* v = psx_env_get("PSX_DEBUG_SERVER");
  if (v && std::strcmp(v, "0") == 0) return 0;
  if (v && std::strcmp(v, "1") == 0) return 1;
  return flag ? 1 : 0;
}

int debug_server_requested() { return debug_server_would_listen(s_requested); }

// Brings the server in line with the request and acts on a difference alone, so repeated calls
// change nothing. The port matters when a start is needed; a running server keeps its own.
void debug_server_apply_request(int port) {
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  if (debug_server_requested()) {
    if (!listening) debug_server_init(port);
  } else if (listening) {
    debug_server_shutdown();
  }
}

void debug_server_init(int port) {
  if (debug_io_listening()) return;
  debug_io_set_port(port);
  apply_pad_type();
  apply_read_options();
  apply_pc_probes();
  apply_cyc_watch();
  std::fflush(stdout);
  if (!debug_io_listen()) return debug_server_shutdown();
  // From here on a client can read the drive's register trace, the native calls, the widescreen
  // census and the device trace rings.
  cdrom_debug_set_trace(true);
  diag_trace_rings_keep(true);
  overlay_loader_set_native_ring(1);
  gpu_ws_census_set(1);
  if (!s_sampler_started) {
    s_sampler_started = true;
    phase_sampler_start();
  }
  // The reply buffer is reserved before the thread starts. If either step fails, the shutdown path
  // runs and setup_rings is skipped.
  if (!debug_reply_reserve_initial() || !debug_io_start_thread()) return debug_server_shutdown();
  setup_rings();
  std::fflush(stdout);
}

void debug_server_shutdown() {
  debug_trace_recorder_stop();
  debug_io_stop();
  // A shutdown can come from inside a command that still has its reply to finish, so the buffer is
  // kept in that case.
  if (!g_debug_in_command) debug_reply_free();
}

void debug_server_set_cpu(CPUState* cpu) {
  s_cpu = cpu;
  debug_cpu_ptr = cpu;
  // The sampler caps every device service at its next sample, so it runs only where a client can read
  // it (or one asked for it by its period); a server started later installs it at the first request.
  if (debug_io_listening() || psx_env_get("PSX_GCP_PERIOD")) guest_cycle_profile_install();
}

// In the MIPS convention register 31 is the return address and 29 the stack pointer; both read as
// 0 until a CPU is set.
uint32_t debug_guest_ra() { return s_cpu ? s_cpu->gpr[31] : 0; }
uint32_t debug_guest_sp() { return s_cpu ? s_cpu->gpr[29] : 0; }
