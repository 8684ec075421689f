// The accepted-update audit of recorded-input playback: answers the game's port-1 pad polls from a
// per-frame word schedule, checks them against a list of recorded decisions and logs every poll.
// Nothing yet records that the game accepted an update, so a configured audit can only end in a
// failure; the preload therefore refuses it, and the parser and the poll hook stand ready.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/le_bytes.h"
#include "common/psx_env.h"
#include "debug/debug_commands.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "input/input_route.h"
#include "runtime/core/memory.h"

namespace {

// One line of the decisions file. An `open` of 0 or 1 states whether the gate was closed or open
// at that frame; 2 and 3 are the two halves of a refresh on neighbouring frames.
struct Decision {
  uint32_t frame;
  int open;
};

// The whole state of one audit. The configure step builds a new one and swaps it in as a unit; the
// poll, the watchdog and the failure path then work on the shared s_audit.
struct Audit {
  bool on = false;
  // The numbers of PSX_INPUT_UPDATE_CLOCK in their given order. Entry 3 is the RAM offset of the
  // gate, entry 7 the last frame a decision may name, and entry 8 a frame bound no larger than
  // entry 7.
  uint32_t c[12] = {};
  std::vector<uint16_t> words;
  uint32_t accepted = 0;
  int accepting = 0;
  // Starts below zero so that a first poll at frame 0 still counts as later than the last
  // decision.
  int64_t last_decision = -1;
  bool pending = false;
  // Distance of the pending word from `accepted`: 1 when the gate was open at the poll, otherwise
  // 0.
  uint32_t pending_offset = 0;
  uint16_t pending_word = 0xFFFF;
  int phase = 0;
  uint64_t refresh_frame = 0;
  bool failed = false;
  std::vector<uint8_t> contexts;
  uint32_t mask = 0;
  bool predictor = false;
  uint64_t last_accept = 0;
  bool refresh_guard = false;
  std::vector<Decision> decisions;
  std::FILE* log = nullptr;
};
Audit s_audit;

// Unsigned numbers of `count` items separated by `sep`, each starting with a digit, read with base
// `base` (0: automatic), at most 0xFFFFFFFF, nothing after the last.
bool parse_list(const char* text, int count, int base, uint32_t* out) {
  const char* p = text;
  for (int i = 0; i < count; ++i) {
    // strtoull would skip blanks and accept a sign, turning "-1" into a huge number, so the first
    // character must be a digit.
    if (*p < '0' || *p > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, base);
    if (errno != 0 || v > 0xFFFFFFFFull) return false;
    out[i] = static_cast<uint32_t>(v);
    p = end;
    if (i + 1 < count) {
      if (*p != ',') return false;
      ++p;
    }
  }
  // Trailing text fails the parse. It also catches numbers that stop early: with base 0, "08" is
  // read as octal 0 and leaves the 8 behind.
  return *p == '\0';
}

bool read_file(const char* path, std::vector<uint8_t>* bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes->insert(bytes->end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error, so the error flag is taken before closing.
  // The close comes first in the return so that the file is closed either way.
  const bool bad = std::ferror(f) != 0;
  return std::fclose(f) == 0 && !bad;
}

// The largest offset still leaves four bytes before the end of the 2 MB RAM: 0x1FFFFC + 4 =
// 0x200000. That covers the 32-bit gate read in the poll.
bool word_offset_ok(uint32_t v) { return v % 2 == 0 && v <= 0x1FFFFC; }

// The layout is eight bytes of signature including its terminating zero, a 32-bit little-endian
// frame count, then one byte per frame, so 3 frames need exactly 15 bytes. The size is tested
// first, which keeps the later reads in bounds. The caller must pass at least two frames, because
// the last line reads two entries.
bool parse_contexts(const char* path, size_t frames, std::vector<uint8_t>* out) {
  std::vector<uint8_t> b;
  if (!read_file(path, &b) || b.size() != 12 + frames || std::memcmp(b.data(), "PSXCTX1", 8) != 0 ||
      psx_le_get32(b.data() + 8) != frames)
    return false;
  out->assign(b.begin() + 12, b.end());
  for (uint8_t v : *out)
    if (v > 1) return false;
  return (*out)[0] == 0 && (*out)[1] == 0;
}

bool parse_decisions(const char* path, uint32_t last_frame, bool guard, std::vector<Decision>* out) {
  std::vector<uint8_t> b;
  if (!read_file(path, &b)) return false;
  const std::string text(b.begin(), b.end());
  int version = 0;
  if (text.rfind("PSX-UPDATE-DECISIONS1\n", 0) == 0) version = 1;
  else if (text.rfind("PSX-UPDATE-DECISIONS2\n", 0) == 0) version = 2;
  else return false;
  const int max_open = version == 1 ? 1 : 3;
  // Both headers are 22 characters long with their newline, so the lines start here for either
  // version.
  size_t at = 22;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    // The last line may lack its newline. An empty line is refused, as it has no space to split
    // at.
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    const size_t space = line.find(' ');
    uint32_t v[2];
    if (space == std::string::npos || !parse_list(line.substr(0, space).c_str(), 1, 10, v) ||
        !parse_list(line.substr(space + 1).c_str(), 1, 10, v + 1))
      return false;
    if (v[0] > last_frame || static_cast<int>(v[1]) > max_open || out->size() == 256) return false;
    // Frames must strictly rise, so a frame has at most one decision and decision_at can stop at
    // its first match.
    if (!out->empty() && v[0] <= out->back().frame) return false;
    const int open = static_cast<int>(v[1]);
    if (open >= 2 && !guard) return false;
    const bool after_two = !out->empty() && out->back().open == 2;
    // A 2 opens a refresh that the 3 at the very next frame closes.
    if (after_two && (open != 3 || v[0] != out->back().frame + 1)) return false;
    if (open == 3 && !after_two) return false;
    out->push_back(Decision{v[0], open});
  }
  // A refresh may not be left open at the end of the file, while a header with no decisions is
  // accepted.
  return out->empty() || out->back().open != 2;
}

const Decision* decision_at(uint64_t frame) {
  for (const Decision& d : s_audit.decisions)
    if (d.frame == frame) return &d;
  return nullptr;
}

void log_line(const char* format, auto... args) {
  if (s_audit.log) std::fprintf(s_audit.log, format, args...);
}

// The decision logic found the game's poll out of step with the schedule.
[[noreturn]] void phase_mismatch() {
  if (s_audit.pending)
    log_line("{\"kind\":\"decision_failure\",\"decision_frame\":%llu,\"observed_open\":0,\"accepted\":%u}\n",
             static_cast<unsigned long long>(s_audit.last_decision < 0 ? 0 : s_audit.last_decision),
             s_audit.accepted);
  update_fail("poll/acceptance phase mismatch");
}

}  // namespace

int debug_update_audit_configure(const DebugRouteStep* steps, uint32_t count) {
  // Everything is built in a local copy, so a refused configuration returns 0 and leaves the
  // current audit untouched.
  Audit a;
  const char* clock = psx_env_get("PSX_INPUT_UPDATE_CLOCK");
  if (!clock || !parse_list(clock, 12, 0, a.c)) return 0;
  const uint32_t* c = a.c;
  // Entry 3 must also be a multiple of four because the poll reads it as a 32-bit word. The frame
  // limit lies in 1..60000 and the second bound in 1..limit.
  if (!word_offset_ok(c[0]) || !word_offset_ok(c[3]) || c[3] % 4 != 0 || !word_offset_ok(c[4]) ||
      !word_offset_ok(c[5]) || c[1] % 4 != 0 || c[2] % 4 != 0 || c[6] > 0xFFFF || c[7] < 1 || c[7] > 60000 ||
      c[8] < 1 || c[8] > c[7] || c[9] > 31)
    return 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The total is checked before the words are added, so an oversized route is refused without
    // first allocating for it.
    if (a.words.size() + steps[i].frames > 60000000u) return 0;
    // Expands a run into one word per frame: a step of 3 frames adds its button word three times.
    a.words.insert(a.words.end(), steps[i].frames, steps[i].buttons);
  }
  // Pad words are active low, so 0xFFFF means nothing is pressed. The first two frames must be
  // idle, and the contexts of these frames must be 0 as well.
  if (a.words.size() < 2 || a.words[0] != 0xFFFF || a.words[1] != 0xFFFF) return 0;
  const char* contexts = psx_env_get("PSX_INPUT_UPDATE_CONTEXTS");
  if (contexts && !parse_contexts(contexts, a.words.size(), &a.contexts)) return 0;
  if (const char* mask = psx_env_get("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK")) {
    uint32_t v = 0;
    if (!contexts || !parse_list(mask, 1, 0, &v) || v < 1 || v > 0xFFFF) return 0;
    a.mask = v;
  }
  if (const char* predictor = psx_env_get("PSX_INPUT_UPDATE_PREDICTOR")) {
    if (std::strcmp(predictor, "previous-accept") != 0) return 0;
    a.predictor = true;
  }
  if (const char* guard = psx_env_get("PSX_INPUT_UPDATE_REFRESH_GUARD")) {
    uint32_t g[4];
    // The guard needs the mask, and the mask needs the contexts, so a refresh decision can only be
    // configured with all three present.
    if (!a.mask || !parse_list(guard, 4, 0, g) || g[1] % 4 != 0) return 0;
    for (uint32_t v : g)
      if (v % 2 != 0 || v > 0x1FFFFE) return 0;
    a.refresh_guard = true;
  }
  // Parsed last because the file's rules depend on the frame limit and on whether the refresh
  // guard is set.
  if (const char* decisions = psx_env_get("PSX_INPUT_UPDATE_DECISIONS"))
    if (!parse_decisions(decisions, c[7], a.refresh_guard, &a.decisions)) return 0;
  a.on = true;
  // The log may have been set before this call; without this copy the assignment would replace it
  // with null.
  a.log = s_audit.log;
  s_audit = std::move(a);
  return 1;
}

void debug_update_audit_set_log(std::FILE* log) { s_audit.log = log; }

uint32_t debug_update_audit_limit() { return s_audit.on ? s_audit.c[7] : 0; }

uint16_t debug_server_update_poll(int skip, uint16_t word, int pad_type) {
  Audit& a = s_audit;
  if (!a.on || skip) return word;
  if (pad_type != 0) update_fail("non-digital P1 poll");
  const uint64_t f = s_frame_count;
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t gate = ram ? psx_le_get32(ram + a.c[3]) : 0;
  // The gate is open at zero. With the predictor, a value of 1 also counts as open on the frame
  // right after the last accepted update.
  bool open = gate == 0 || (a.predictor && a.accepting && gate == 1 && f == a.last_accept + 1);
  const Decision* d = decision_at(f);
  // A recorded decision overrides what the gate in RAM says, but must fit the current phase. A
  // frame without one is allowed only in phase 0.
  if (d) {
    open = d->open == 1 || d->open == 2;
    if (d->open <= 1 && a.phase == 0) {
      // A measured decision.
    } else if (d->open == 2 && a.phase == 0 && a.mask && f < a.contexts.size() && a.contexts[f] == 1) {
      a.phase = 1;
      a.refresh_frame = f;
    } else if (d->open == 3 && a.phase == 2 && f == a.refresh_frame + 1) {
      a.phase = 3;
    } else {
      phase_mismatch();
    }
  } else if (a.phase != 0) {
    phase_mismatch();
  }
  if (a.failed) update_fail("poll/acceptance phase mismatch");
  uint16_t answer = 0xFFFF;
  if (a.accepting && a.accepted < a.words.size()) {
    // An earlier answer must match the word `accepted` now points at. The second test refuses
    // another poll in the same frame or an older one.
    if ((a.pending && a.words[a.accepted] != a.pending_word) || static_cast<int64_t>(f) <= a.last_decision)
      phase_mismatch();
    a.last_decision = static_cast<int64_t>(f);
    a.pending = true;
    // With 5 words accepted, an open gate answers words[6] and a closed one repeats words[5]. Past
    // the end of the schedule the answer is 0xFFFF.
    a.pending_offset = open ? 1 : 0;
    const size_t at = a.accepted + a.pending_offset;
    a.pending_word = at < a.words.size() ? a.words[at] : 0xFFFF;
    answer = a.pending_word;
  }
  log_line("{\"kind\":\"poll\",\"frame\":%llu,\"accepted\":%u,\"gate\":%u,\"word\":%u}\n",
           static_cast<unsigned long long>(f), a.accepted, gate, static_cast<unsigned>(answer));
  if (d) log_line("{\"kind\":\"measured_decision\",\"frame\":%llu,\"open\":%d}\n", static_cast<unsigned long long>(f),
                  d->open);
  // Flushed at each poll so the log is complete up to the last answer if the run stops; a log that
  // cannot be written ends the run.
  if (a.log && std::fflush(a.log) != 0) update_fail("log flush");
  return answer;
}

void debug_update_audit_watchdog() {
  const Audit& a = s_audit;
  // Once all words are accepted the frame bounds no longer matter. Entry 8 is at most entry 7, so
  // it is the bound reached first.
  if (a.on && a.accepted < a.words.size() && (s_frame_count > a.c[7] || s_frame_count > a.c[8]))
    update_fail("accepted-update watchdog");
}

// Does not return, and callers such as phase_mismatch rely on that. The reason goes into the JSON
// line unescaped, so it must not contain quotes or backslashes.
void update_fail(const char* reason) {
  Audit& a = s_audit;
  a.failed = true;
  if (a.log) {
    std::fprintf(a.log, "{\"kind\":\"failure\",\"frame\":%llu,\"accepted\":%u,\"reason\":\"%s\"}\n",
                 static_cast<unsigned long long>(s_frame_count), a.accepted, reason);
    std::fflush(a.log);
    // The four clock entries that are validated as RAM offsets; the recent writes to them are
    // saved beside the log before the exit.
    const uint32_t watched[4] = {a.c[0], a.c[3], a.c[4], a.c[5]};
    if (std::FILE* f = input_route_observer_output("update-failure-access.jsonl")) {
      debug_server_dump_watched_writes(f, watched, 4);
      std::fclose(f);
    }
  }
  std::fprintf(stderr, "accepted-update replay failed: %s\n", reason);
  std::exit(1);
}

int debug_server_dump_watched_writes(std::FILE* stream, const uint32_t* words, uint32_t count) {
  if (!stream || !words || count > 32) return 1;
  // A watched item is two bytes wide and any overlap counts. For 0x100, a four-byte write at 0xFE
  // hits, while a two-byte write there ends at 0xFF and misses.
  auto watched = [&](uint32_t addr, uint32_t width) {
    for (uint32_t i = 0; i < count; ++i)
      if (addr < words[i] + 2 && words[i] < addr + width) return true;
    return false;
  };
  const DebugRing& all = g_debug_rings[kRingAllWrites];
  // Until the ring wraps, the sequence is the number of entries held; after that it is the
  // capacity. A ring without storage holds none, which also skips the last loop.
  const uint64_t retained = all.base ? (all.seq < all.entries ? all.seq : all.entries) : 0;
  std::fprintf(stream, "{\"kind\":\"coverage\",\"total_writes\":%llu,\"retained_writes\":%u}\n",
               static_cast<unsigned long long>(all.seq), static_cast<unsigned>(retained));
  const DebugFrameRecorder& rec = g_debug_frame_rec;
  if (rec.armed_frame >= 0) {
    const long long frame = static_cast<long long>(rec.armed_frame);
    std::fprintf(stream, "{\"kind\":\"recorded_frame_coverage\",\"frame\":%lld,\"count\":%u,\"overflow\":%u}\n", frame,
                 rec.count, rec.overflow);
    for (uint32_t i = 0; rec.records && i < rec.count; ++i) {
      const DebugFrameRecord& r = rec.records[i];
      const unsigned long long cyc = static_cast<unsigned long long>(r.cyc);
      const char* kind = nullptr;
      // 0x1F801040 is the data register of the controller and memory card port. Its writes get a
      // kind of their own and skip the general path, so they are not listed twice.
      if (r.kind == 2 && r.addr == 0x1F801040u) {
        std::fprintf(stream,
                     "{\"kind\":\"recorded_sio_write\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"new\":%u,\"pc\":%u,"
                     "\"ra\":%u}\n",
                     i, frame, cyc, r.value, r.pc, r.ra);
        continue;
      }
      // Device accesses are listed whatever their address, whereas recorded RAM accesses must
      // start exactly at a watched word, with no overlap test.
      if (r.kind == 2 || r.kind == 3) {
        kind = r.kind == 2 ? "recorded_mmio_write" : "recorded_mmio_read";
      } else if (r.kind == 0 || r.kind == 4) {
        for (uint32_t k = 0; k < count && !kind; ++k)
          if (words[k] == r.addr) kind = r.kind == 0 ? "recorded_write" : "recorded_read";
      }
      if (kind)
        std::fprintf(stream,
                     "{\"kind\":\"%s\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"addr\":%u,\"new\":%u,\"pc\":%u,"
                     "\"ra\":%u}\n",
                     kind, i, frame, cyc, r.addr, r.value, r.pc, r.ra);
    }
  }
  // Starts at the oldest entry still held: with a sequence of 10 and 4 retained, it visits 6 to 9.
  for (uint64_t q = all.seq - retained; q < all.seq; ++q) {
    const DebugAllWritesEntry& e = *debug_ring_entry<DebugAllWritesEntry>(kRingAllWrites, q);
    if (!watched(e.addr, e.width)) continue;
    std::fprintf(stream, "{\"seq\":%llu,\"addr\":%u,\"new\":%u,\"pc\":%u,\"ra\":%u,\"frame\":%u,\"width\":%u}\n",
                 static_cast<unsigned long long>(e.seq), e.addr, e.new_value, e.pc, e.ra, e.frame, e.width);
  }
  return 0;
}
