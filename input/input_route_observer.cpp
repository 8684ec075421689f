// The input-route observer: while a route drives the pads, checks that every input the player took
// reached the pad port exactly, hashes both sides, and at each frame boundary writes the capture
// files (checkpoints with a RAM digest and a screenshot, the input end and completion records, the
// optional per-boundary streams and, under full audit, one 32-byte row per boundary). Any
// disagreement or write error ends the process with status 3; the declared end ends it with 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/png_write.h"
#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "input/input_route_internal.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "runtime/core/dma_media_jobs.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/exec/precise_slice.h"

// Follows an input sample from the route to the pad port through one shared state object, O. An
// input call hashes the sample and marks it pending; the matching applied call compares what the
// port holds, hashes it and raises the delivered count; the boundary call then requires that
// nothing is pending and that its index equals that count. One of the three init functions has to
// run first, and without a capture directory the observer stays inactive and the sample and
// boundary calls return at once. Hash contexts run on across boundaries, so a record's digests
// cover the samples up to that point. The variable below stays 0 until a deferred end stores the
// final boundary number in it.
uint32_t g_input_route_observer_terminal = 0;

namespace {

enum Mode { kDigital, kDual, kTwo };

// One instance holds the whole observation. The init functions fill in the settings, the input and
// applied calls move the counters and hashes, and the boundary call reads them.
struct Observer {
  int active = 0;
  Mode mode = kDigital;
  bool dual_mode = false, two_mode = false;
  bool full_audit = false, defer = false;
  // Samples with index below total belong to the recorded input; the next tail samples must be
  // neutral. delivered counts samples that passed the port check, so while a sample is in flight
  // it is also that sample's zero-based index. every is the checkpoint spacing in boundaries.
  uint32_t total = 0, delivered = 0, tail = 0, every = 300, resumed = 0, terminal = 0;
  bool has_resumed = false, first_non_neutral = false;
  // True between an input call and its applied call. A second input while one is set, or a
  // boundary while either is set, ends the process.
  bool pending = false, pending2 = false;
  uint16_t pending_word = 0, pending2_word = 0;
  // The seven bytes the port must show for the pending DualShock sample: buttons low byte, buttons
  // high byte, four axes, mode button.
  uint8_t expected[7] = {};
  // Running hashes, read through digest_of so they can continue. supplied covers samples as the
  // route gave them, expected_ctx the same samples after axis conversion, delivered_ctx what the
  // port held. applied, tail_ctx and rows_ctx are set up and updated only under full audit.
  PsxSha256Context supplied, delivered_ctx, expected_ctx, p2_supplied, p2_delivered, applied, tail_ctx, rows_ctx;
  uint64_t source_frame = 0;  // 0: none pending
  // Under full audit, rows equals audited_input plus audited_tail after each row written;
  // full_audit_row checks this before it adds the next one.
  uint32_t rows = 0, audited_input = 0, audited_tail = 0;
  bool start_seen = false, first_row = false;
  // Runtime frame numbers at boundary 0, at the first audited row and at the latest one.
  uint64_t start_rt = 0, first_rt = 0, last_rt = 0;
  uint8_t last_p1[7] = {}, last_p2[7] = {};
  int analog_mode = 0;
  std::string dir;
  FILE *checkpoints = nullptr, *rows_file = nullptr, *cpu = nullptr, *video = nullptr, *sio = nullptr, *ram = nullptr;
  std::vector<uint32_t> watches;
  // Sequence number of the next SIO trace record to write, not a count of lines in the file.
  uint32_t sio_written = 0;
};

Observer O;

// Exits through std::exit, which flushes the open stdio streams, so capture files keep what was
// written before the failure. Callers rely on it not returning and do no cleanup after it.
[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "input route observation failed: %s\n", message);
  std::fflush(stdout);
  std::exit(3);
}

bool env_is(const char* name, const char* value) { return input_route_env_is(name, value); }
bool port2_neutral() { return env_is("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral"); }
bool byte_axes() { return env_is("PSX_INPUT_ROUTE_AXIS_MODEL", "source-byte"); }

std::string hex(const uint8_t d[32]) {
  char s[65];
  psx_sha256_hex(d, s);
  return s;
}

// Finalising a SHA-256 context ends its use for more data, so a copy is finalised and the running
// hash can go on taking samples.
std::string digest_of(const PsxSha256Context& c) {
  PsxSha256Context copy = c;
  uint8_t d[32];
  psx_sha256_final(&copy, d);
  return hex(d);
}

// A new file in the capture directory, created exclusively with mode 0600.
FILE* create(const char* name) {
  const std::string path = O.dir + "/" + name;
  if (path.size() > 4095) fail("output path too long");
  // O_EXCL makes the open fail if the name already exists, so a second run into a used capture
  // directory stops here instead of overwriting earlier results.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    std::fprintf(stderr, "output %s: %s\n", path.c_str(), std::strerror(errno));
    // When fdopen fails the descriptor still belongs to this function. The error text is printed
    // first because close may change errno.
    if (fd >= 0) ::close(fd);
    fail("cannot create new output");
  }
  return f;
}

// Output is buffered, so a full disk may show up only at a later flush or close. That is why
// callers also check those steps.
void write_or_fail(FILE* f, const std::string& text, const char* message) {
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::ferror(f)) fail(message);
}

// Accepts null, so optional streams can be closed without a test. The caller's pointer is cleared
// before the error is reported, which rules out a second close through it.
void close_or_fail(FILE*& f, const char* message) {
  if (!f) return;
  const bool bad = std::ferror(f) || std::fclose(f) != 0;
  f = nullptr;
  if (bad) fail(message);
}

// JSON members without spaces.
struct Json {
  std::string s = "{";
  Json& key(const char* k) {
    // The text starts as a single opening brace, so a length above 1 means a member is already
    // there and a comma is due.
    if (s.size() > 1) s += ',';
    s += '"', s += k, s += "\":";
    return *this;
  }
  Json& u(const char* k, uint64_t v) { return key(k), s += std::to_string(v), *this; }
  Json& i(const char* k, int64_t v) { return key(k), s += std::to_string(v), *this; }
  // The value is not escaped. Callers must pass text without quotes, backslashes or control
  // characters; the hex digests and fixed names used here meet that.
  Json& str(const char* k, const std::string& v) { return key(k), s += '"' + v + '"', *this; }
  Json& b(const char* k, bool v) { return key(k), s += v ? "true" : "false", *this; }
  // The value goes in as it stands, so it must already be valid JSON, such as null, a quoted
  // string or a finished array.
  Json& raw(const char* k, const std::string& v) { return key(k), s += v, *this; }
  // Returns a closed copy with a newline, one object per line, and leaves s open. Nested objects
  // take s plus a brace instead, to keep the newline out of the line.
  std::string end() const { return s + "}\n"; }
};

// The member name follows the hashed layout: DualShock routes hash seven-byte controller records,
// digital routes two-byte words, so the two digests cannot be compared.
const char* applied_key() { return O.dual_mode ? "applied_controller_sha256" : "applied_words_sha256"; }
const char* supplied_key() { return O.dual_mode ? "supplied_controller_sha256" : "supplied_words_sha256"; }

const char* controller_profile() {
  if (env_is("PSX_INPUT_ROUTE_MODE_MODEL", "source-2.4.2")) return "source-2.4.2-dualshock-mode";
  if (env_is("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0")) return "nymashock-1.29.0-dualshock-mode";
  return byte_axes() ? "source-byte-dualshock-neutral-analog" : "nymashock-2.9.1-dualshock-neutral-analog";
}

// Adds the members that depend on the route type, so checkpoints, the input end record and the
// completion record share one layout. It must run before j.end().
void extension(Json& j) {
  // The three zero counts at the end of this group are constants: full_audit_row ends the process
  // on a gap, a repeat or a wrong order, so a record that gets written has none.
  if (O.full_audit) {
    j.str("full_applied_input_schema", "TAS_SOURCE_CONTROLLER_V1")
        .str("full_applied_input_sha256", digest_of(O.applied))
        .u("full_applied_original_frames", O.audited_input)
        .str("tail_applied_input_sha256", digest_of(O.tail_ctx))
        .u("tail_applied_frames", O.audited_tail)
        .str("runtime_boundary_rows_sha256", digest_of(O.rows_ctx))
        .u("runtime_boundary_rows", O.rows)
        .u("first_delivery_end_runtime_frame", O.first_rt)
        .u("last_delivery_end_runtime_frame", O.last_rt)
        .u("missing_frames", 0)
        .u("duplicate_frames", 0)
        .u("out_of_order_frames", 0);
  }
  if (O.dual_mode) {
    if (port2_neutral()) j.str("port2_controller", "dualshock-neutral");
    j.str("controller_profile", controller_profile())
        .str("expected_protocol_sha256", digest_of(O.expected_ctx))
        .str("original_controller_sha256", digest_of(O.supplied))
        .i("guest_analog_mode", O.analog_mode);
  }
  if (O.two_mode) {
    j.str("port_layout", "two-digital")
        .str("applied_port2_words_sha256", digest_of(O.p2_delivered))
        .str("supplied_port2_words_sha256", digest_of(O.p2_supplied));
  }
  if (O.has_resumed) j.u("resumed_inputs", O.resumed);
}

void hash_u16(PsxSha256Context* c, uint16_t w) {
  // Fixes the byte order as low byte first whatever the host uses; 0xFFFE is hashed as FE FF.
  const uint8_t b[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
  psx_sha256_update(c, b, 2);
}

// Without the source-byte model, the axis is scaled by 65280/65535 with rounding. Values 0 to 128
// come out unchanged and 129 to 255 come out one lower: 128 gives 8388607 / 65535 = 128, and 255
// gives 16679167 / 65535 = 254. The neutral 0x80 is therefore the same in both models.
uint8_t expected_axis(uint8_t v) {
  return byte_axes() ? v : static_cast<uint8_t>((uint32_t(v) * 65280u + 32767u) / 65535u);
}

// Decimal digits only, within [lo, hi].
bool decimal(const char* text, uint32_t lo, uint32_t hi, uint32_t* out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    // Testing v against hi before taking another digit keeps v small, so a very long digit string
    // is rejected before it can overflow. The check after the loop catches a last digit that went
    // over the limit. Signs and spaces are refused.
    if (*p < '0' || *p > '9' || v > hi) return false;
    v = v * 10 + uint64_t(*p - '0');
  }
  if (v < lo || v > hi) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Reads a comma-separated list of up to 32 even, distinct RAM offsets. Null gives an empty list,
// while an empty string or a trailing comma is an error. Base 0 also takes hex, so "0x1000,4098"
// yields 0x1000 and 0x1002.
bool parse_watches(const char* text) {
  O.watches.clear();
  if (!text) return true;
  // The last offset allowed still leaves room for the second byte of the 16-bit read in
  // write_streams.
  const uint32_t limit = memory_get_ram_bytes() - 2;
  for (const char* p = text;;) {
    // strtoull would accept leading spaces and a sign; requiring a digit first keeps those out.
    if (*p < '0' || *p > '9' || O.watches.size() == 32) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (errno || end == p || v % 2 || v > limit) return false;
    // Each offset becomes a member name in ram-u16.jsonl, so a repeat would give an object two
    // members with the same name.
    for (uint32_t w : O.watches)
      if (w == v) return false;
    O.watches.push_back(static_cast<uint32_t>(v));
    if (*end == '\0') return true;
    if (*end != ',') return false;
    p = end + 1;
  }
}

// Compares the loaded memory cards with the declared digests before the run and records the
// result. A digital route that declares no card skips this and gets no file. A DualShock route is
// checked even then, and an undeclared card that is present ends the process. O.dual_mode and
// O.dir must be set beforehand.
void verify_cards() {
  const char* ids[2] = {psx_env_get("PSX_INPUT_ROUTE_CARD1_SHA256"), psx_env_get("PSX_INPUT_ROUTE_CARD2_SHA256")};
  if (!ids[0] && !ids[1] && !O.dual_mode) return;
  std::string digest[2];
  bool present[2];
  for (int slot = 0; slot < 2; ++slot) {
    const char* id = ids[slot];
    if (id) {
      bool ok = std::strlen(id) == 64;
      // Only lower-case hex is accepted, because the identity is later compared with the computed
      // digest as text.
      for (const char* c = id; ok && *c; ++c) ok = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f');
      if (!ok) fail("invalid initial card identity");
    }
    present[slot] = memcard_is_present(slot) != 0;
    if (present[slot] != (id != nullptr)) fail("initial card presence differs");
    if (!present[slot]) continue;
    PsxSha256Context c;
    psx_sha256_init(&c);
    std::vector<uint8_t> piece(4096);
    // 32 pieces of 4096 bytes make the 131072 bytes of one card.
    for (uint32_t i = 0; i < 32; ++i) {
      if (memcard_debug_read_buffer(slot, i * 4096, 4096, piece.data()) != 4096) fail("short initial card buffer read");
      psx_sha256_update(&c, piece.data(), 4096);
    }
    digest[slot] = digest_of(c);
    if (digest[slot] != id) fail("loaded initial card bytes differ");
  }
  FILE* f = create("initial-cards.json");
  Json j;
  // An absent first card is written as null, while an absent second card has no digest member at
  // all. Readers of the file must handle both forms.
  j.b("card1_present", present[0]).raw("card1_sha256", present[0] ? '"' + digest[0] + '"' : "null");
  j.b("card2_present", present[1]);
  if (present[1]) j.str("card2_sha256", digest[1]);
  // The two flags add up as 0 or 1, giving 0, 131072 or 262144.
  j.u("bytes", 131072u * (present[0] + present[1]));
  write_or_fail(f, j.end(), "initial card observation write");
  close_or_fail(f, "initial card observation write");
}

// Returns 0 for a bad setting and 1 otherwise. Without a capture directory it also returns 1 but
// leaves O.active at 0, so the route runs unobserved. Output files that cannot be created end the
// process instead of returning.
int common_init(uint32_t inputs) {
  const char* dir = psx_env_get("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (!dir) return 1;
  if (!*dir) return 0;
  O.dir = dir;
  verify_cards();
  O.total = inputs;
  if (!parse_watches(psx_env_get("PSX_INPUT_ROUTE_WATCH_U16"))) return 0;
  if (const char* v = psx_env_get("PSX_INPUT_ROUTE_CAPTURE_EVERY"); v && !decimal(v, 1, 10000, &O.every)) return 0;
  if (const char* v = psx_env_get("PSX_INPUT_ROUTE_NEUTRAL_TAIL"); v && !decimal(v, 0, 60000, &O.tail)) return 0;
  // With this set to 1, the declared end is published in g_input_route_observer_terminal and the
  // process goes on. Other values are refused.
  if (const char* v = psx_env_get("PSX_SOURCE_TERMINAL_RETURN")) {
    if (std::strcmp(v, "1") != 0) return 0;
    O.defer = true;
  }
  psx_sha256_init(&O.supplied);
  psx_sha256_init(&O.delivered_ctx);
  psx_sha256_init(&O.expected_ctx);
  psx_sha256_init(&O.p2_supplied);
  psx_sha256_init(&O.p2_delivered);
  O.delivered = 0, O.pending = false, O.first_non_neutral = false, O.terminal = 0;
  O.checkpoints = create("checkpoints.jsonl");
  O.active = 1;
  if (env_is("PSX_INPUT_ROUTE_CPU_STATE", "1")) O.cpu = create("cpu-state.jsonl");
  if (env_is("PSX_INPUT_ROUTE_VIDEO_STATE", "1")) O.video = create("video-state.jsonl");
  if (!O.watches.empty()) O.ram = create("ram-u16.jsonl");
  if (input_route_observer_register_stream()) {
    // Starting from the current sequence number leaves out transfers made before the observation
    // began.
    O.sio = create("sio-bytes.jsonl"), O.sio_written = sio_get_seq();
    cdrom_debug_set_trace(true);  // its end dumps the drive's register trace
  }
  return 1;
}

// Starts an audit hash with a prefix that tells layouts apart: the schema name with its
// terminating zero, then eight header bytes. The fifth header byte is 2 when a neutral second pad
// is declared, which is also when the entries carry port 2 data.
void audit_header(PsxSha256Context* c, const char* schema) {
  psx_sha256_init(c);
  psx_sha256_update(c, schema, std::strlen(schema) + 1);
  const uint8_t head[8] = {2, 0, 0, 0, static_cast<uint8_t>(port2_neutral() ? 2 : 0), 0, 0, 0};
  psx_sha256_update(c, head, 8);
}

// ---- Per-boundary streams ----

void write_streams(uint32_t b, uint64_t r) {
  if (O.video) {
    GpuObserverVideoState v{};
    gpu_observer_video_state(&v);
    uint32_t field[3] = {};
    interrupts_observer_field_state(field);
    Json j;
    j.u("frame", b).u("runtime_frame", r).str("boundary", "before_next_input").u("cycle", psx_cycle_count);
    j.u("display_mode", uint32_t(v.mode_bits)).u("vertical_start", uint32_t(v.v_display_y1));
    j.u("vertical_end", uint32_t(v.v_display_y2)).u("gpu_field", uint32_t(v.interlace_field)).u("lcf", uint32_t(v.lcf));
    j.u("cycles_since_vblank", field[0]).u("next_period", field[1]).u("profile_field", field[2]);
    write_or_fail(O.video, j.end(), "video state write");
    if (std::fflush(O.video) != 0) fail("video state write");
  }
  if (O.cpu) {
    if (!debug_cpu_ptr) fail("CPU state unavailable");
    const CPUState& c = *debug_cpu_ptr;
    uint16_t counters[3], targets[3];
    uint32_t modes[3], irq[3], fracs[3];
    timers_get_snapshot(counters, modes, targets, irq, fracs);
    Json j;
    j.u("frame", b).u("runtime_frame", r).str("boundary", "before_next_input").u("pc", c.pc).u("ra", c.gpr[31]);
    j.u("sr", c.cop0[12]).u("cause", c.cop0[13]).u("epc", c.cop0[14]).u("i_stat", i_stat).u("i_mask", i_mask);
    std::string timers = "[";
    for (int t = 0; t < 3; ++t) {
      Json k;
      k.u("channel", t).u("counter", counters[t]).u("mode", modes[t] & 0x1FFF).u("target", targets[t]);
      k.i("irq_line", int32_t(irq[t])).u("fraction", fracs[t]);
      // Built from k.s because end() would put a newline inside the array.
      timers += (t ? "," : "") + k.s + "}";
    }
    j.raw("timers", timers + "]");
    write_or_fail(O.cpu, j.end(), "CPU state write");
    if (std::fflush(O.cpu) != 0) fail("CPU state write");
  }
  if (O.sio) {
    const SioTraceRecord* ring = nullptr;
    const uint32_t total = sio_get_trace(&ring, nullptr);
    // The difference is the number of transfers since the last boundary. If it exceeds the ring
    // size, the oldest of them have been overwritten and the stream would have a hole, so the run
    // stops.
    if (total - O.sio_written > kSioRingRecords) fail("SIO trace overwritten");
    for (; O.sio_written != total; ++O.sio_written) {
      const SioTraceRecord& t = ring[O.sio_written % kSioRingRecords];
      // Confirms that the slot still holds the record expected there and not one from another pass
      // round the ring.
      if (t.seq != O.sio_written) fail("SIO trace sequence mismatch");
      Json j;
      j.u("boundary", b).u("seq", t.seq).u("tx", t.tx).u("rx", t.rx).u("ctrl", t.ctrl).u("dev_pre", t.dev_pre);
      j.u("dev_post", t.dev_post);
      write_or_fail(O.sio, j.end(), "SIO trace write");
    }
    if (std::fflush(O.sio) != 0) fail("SIO trace flush");
  }
  if (O.ram) {
    Json j;
    j.u("frame", b).u("runtime_frame", r).str("boundary", "before_next_input");
    // Without a CPU pointer this stream writes zeros for pc and ra, whereas the CPU stream treats
    // that as a failure.
    j.u("cpu_pc", debug_cpu_ptr ? debug_cpu_ptr->pc : 0).u("cpu_ra", debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0);
    std::string words = "{";
    const uint8_t* mem = memory_get_ram_ptr();
    for (size_t i = 0; i < O.watches.size(); ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "%06X", O.watches[i]);
      const uint32_t at = O.watches[i];
      // Joins two bytes, low byte first: bytes 34 12 in hex are written as decimal 4660.
      // parse_watches has already ensured that at + 1 is inside RAM.
      words += (i ? ",\"" : "\"") + std::string(k) + "\":" + std::to_string(mem[at] | mem[at + 1] << 8);
    }
    j.raw("ram_u16", words + "}");
    write_or_fail(O.ram, j.end(), "RAM watch write");
    if (std::fflush(O.ram) != 0) fail("RAM watch write");
  }
}

// One history ring (total n, capacity c) written oldest first; each entry's stored sequence must be
// its index.
template <typename Entry, typename Line>
void dump_ring(const char* name, const Entry* ring, uint64_t n, uint64_t c, const char* mismatch, const char* write_msg,
               Line line) {
  FILE* f = create(name);
  // With 300 entries made and room for 256, i runs from 44 to 299 and the read wraps from slot 255
  // to slot 0 at i = 256. With fewer entries than slots it starts at 0.
  for (uint64_t i = n > c ? n - c : 0; i < n; ++i) {
    const Entry& e = ring[i % c];
    if (e.seq != i) fail(mismatch);
    Json j;
    line(e, j);
    write_or_fail(f, j.end(), write_msg);
  }
  close_or_fail(f, write_msg);
}

std::string byte_array(const uint8_t* b, size_t n) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(b[i]);
  return s + "]";
}

// Writes the drive's histories once, at the end of an observation that had the register stream on.
// Rings with plain storage go through dump_ring; the others need their own loops.
void dump_cdrom_histories() {
  const CdromCommandRecord* commands = nullptr;
  const uint64_t nc = cdrom_debug_get_command_history(&commands);
  dump_ring("cd-commands.jsonl", commands, nc, kCdromCommandHistoryEntries, "CD command history sequence mismatch",
            "CD command metadata write", [](const CdromCommandRecord& e, Json& j) {
              const uint8_t msf[3] = {e.read_min, e.read_sec, e.read_sect};
              j.u("seq", e.seq).u("frame", e.frame).u("cycle", e.cycle).u("kind", e.kind).u("cmd", e.command);
              j.u("mode", e.mode).u("pc", e.store_pc).u("func", e.func).u("stat", e.status).u("reading", e.reading);
              // At most 16 parameters are listed, even if param_count is larger.
              j.raw("read_msf", byte_array(msf, 3)).raw("params", byte_array(e.params, std::min<size_t>(e.param_count, 16)));
              // These members appear only in records with tape_on set, so their absence means the
              // flag was off.
              if (e.tape_on) j.b("source_clock", true).u("random_cursor", e.tape_pos).u("random_calls", e.clock_draws);
            });
  const CdromSectorHistoryRecord* sectors = nullptr;
  const uint64_t ns = cdrom_debug_get_sector_history(&sectors);
  dump_ring("cd-sectors.jsonl", sectors, ns, kCdromSectorHistoryEntries, "CD sector history sequence mismatch",
            "CD sector metadata write", [](const CdromSectorHistoryRecord& e, Json& j) {
              j.u("seq", e.seq).u("frame", e.frame).i("lba", e.lba).i("size", e.length).u("mode", e.mode);
              j.u("data_delivered", e.length > 0 ? 1 : 0);
            });
  CdromBurst bursts[128];
  const int nb = cdrom_get_bursts(bursts, 128);
  FILE* f = create("cd-bursts.jsonl");
  // Runs from the highest index down, so the file lists the bursts in reverse of the order in
  // which cdrom_get_bursts filled the array.
  for (int i = nb - 1; i >= 0; --i) {
    Json j;
    j.u("start_frame", bursts[i].first_frame).u("end_frame", bursts[i].last_frame).u("sectors", bursts[i].sectors);
    j.i("divisor", bursts[i].divisor);
    write_or_fail(f, j.end(), "CD burst metadata write");
  }
  close_or_fail(f, "CD burst metadata write");
  const CdromDmaHistoryEntry* dma = nullptr;
  const uint64_t nd = dma_debug_get_cdrom_history(&dma);
  dump_ring("cd-dma.jsonl", dma, nd, kCdromDmaHistoryEntries, "CD DMA history sequence mismatch", "CD DMA metadata write",
            [](const CdromDmaHistoryEntry& e, Json& j) {
              j.u("seq", e.seq).u("frame_start", e.start_frame).u("frame_end", e.end_frame).u("address", e.start_addr);
              j.u("requested_words", e.words).u("moved_words", e.words_done).i("lba", int32_t(e.sector_lba));
              j.i("sector_offset", int32_t(e.fifo_pos_start)).u("completed", e.completed).u("pc", e.store_pc);
            });
  const uint64_t nt = cdrom_timing_total();
  f = create("cd-timing.jsonl");
  for (uint64_t i = nt > kCdromTimingEntries ? nt - kCdromTimingEntries : 0; i < nt; ++i) {
    CdromTimingRecord e{};
    // Timing records are fetched one at a time through an accessor, not a ring pointer, so
    // dump_ring does not fit. A refused fetch and a wrong sequence number both end the run.
    if (!cdrom_timing_record(i, &e) || e.seq != i) fail("CD timing history sequence mismatch");
    Json j;
    j.u("seq", e.seq).i("frame", e.frame).i("lba", e.lba).u("due_cycle", e.due).u("buffer_cycle", e.delivered);
    j.u("irq_arm_cycle", e.presented).u("intc_cycle", e.raised).u("flags", e.flags);
    write_or_fail(f, j.end(), "CD timing metadata write");
  }
  close_or_fail(f, "CD timing metadata write");
  FILE* events = create("device-events.json");
  if (event_ring_dump_stream(events) < 0) fail("device event metadata write");
  close_or_fail(events, "device event metadata write");
  const CdromTraceRecord* trace = nullptr;
  const uint64_t nr = cdrom_debug_get_trace(&trace);
  f = create("cd-registers.jsonl");
  for (uint64_t i = nr > kCdromTraceEntries ? nr - kCdromTraceEntries : 0; i < nr; ++i) {
    const CdromTraceRecord& e = trace[i % kCdromTraceEntries];
    if (e.seq != i) fail("CD register history sequence mismatch");
    // This filter comes after the sequence check, so skipped records still have to be in order.
    // Gaps in the seq values of this file are therefore normal.
    if (e.kind == 'D' || (e.kind == 'R' && e.address % 4 == 2)) continue;
    Json j;
    // kind is written as a number, so 'R' appears as 82.
    j.u("seq", e.seq).u("cycle", e.cycle).u("frame", e.frame).u("kind", e.kind).u("addr", e.address).u("val", e.value);
    j.u("pc", e.store_pc).u("guest_ra", e.guest_ra).u("index", e.index).u("istat", e.i_stat);
    j.u("irq_enable", e.irq_enable).u("irq_flag", e.irq_flag).u("response_read", e.response_read);
    j.u("response_count", e.response_count).u("sector_available", e.data_available).i("sector_pos", int32_t(e.fifo_pos));
    write_or_fail(f, j.end(), "CD register metadata write");
  }
  close_or_fail(f, "CD register metadata write");
}

void end_streams() {
  if (!O.watches.empty()) {
    FILE* f = create("ram-writes.jsonl");
    machine_debug().dump_watched_writes(f, O.watches.data(), static_cast<uint32_t>(O.watches.size()));
    close_or_fail(f, "RAM write metadata export");
  }
  close_or_fail(O.ram, "RAM watch close");
  close_or_fail(O.cpu, "CPU state close");
  close_or_fail(O.video, "video state close");
  if (O.sio) {
    dump_cdrom_histories();
    close_or_fail(O.sio, "SIO trace close");
  }
}

// ---- Checkpoints ----

void screenshot(uint32_t b, const GpuDisplayInfo& info, uint32_t* width, uint32_t* height) {
  uint32_t w = 1, h = 1, left = 0, top = 0;
  bool frame = false;
  if (!info.disabled) {
    if (info.frame_valid && !info.depth24 && info.frame_width >= 1 && info.frame_width <= 640 &&
        info.frame_height >= 1 && info.frame_height <= 576) {
      frame = true;
      w = uint32_t(info.frame_width), h = uint32_t(info.frame_height);
      left = uint32_t(info.frame_left), top = uint32_t(info.frame_top);
    } else {
      // A size out of range falls back to 1, so a bad display setup still yields a picture and
      // cannot ask for a huge buffer.
      w = info.width >= 1 && info.width <= 640 ? uint32_t(info.width) : 1;
      h = info.height >= 1 && info.height <= 512 ? uint32_t(info.height) : 1;
    }
  }
  std::vector<uint8_t> rgb;
  // Turns an allocation exception into the observer's own exit status.
  try {
    rgb.assign(size_t(w) * h * 3, 0);
  } catch (...) {
    fail("screenshot allocation");
  }
  if (!info.disabled) {
    // left and top are unsigned copies, in which a negative offset would look huge, so the signed
    // fields are tested too. If the offset is outside the frame nothing is drawn and the picture
    // stays black.
    const bool inside = !frame || (info.frame_left >= 0 && info.frame_top >= 0 && left < w && top < h);
    // Negative sizes are raised to 0 before the cast, which would otherwise make them very large
    // loop limits.
    const uint32_t pw = frame ? uint32_t(std::max(info.width, 0)) : w, ph = frame ? uint32_t(std::max(info.height, 0)) : h;
    // The limits on both loops clip the display area to the frame. With a 240-line frame, top 8
    // and a display height of 224, rows 0 to 223 land on 8 to 231 and the lines above and below
    // stay black.
    for (uint32_t y = 0; inside && y < ph && top + y < h; ++y)
      for (uint32_t x = 0; x < pw && left + x < w; ++x) {
        uint8_t* p = &rgb[(size_t(top + y) * w + left + x) * 3];
        gpu_display_pixel_rgb(&info, int(x), int(y), p, p + 1, p + 2);
      }
  }
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06u.png", b);
  FILE* f = create(name);
  if (!png_write_channels(f, rgb.data(), w, h, 3)) fail("screenshot write");
  close_or_fail(f, "screenshot write");
  *width = w, *height = h;
}

void checkpoint(uint32_t b, uint64_t r) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (!info.depth24 && !info.disabled) gr_sync_cpu();
  uint8_t ram[32];
  psx_sha256_compute(memory_get_ram_ptr(), memory_get_ram_bytes(), ram);
  uint32_t w = 1, h = 1;
  screenshot(b, info, &w, &h);
  Json j;
  j.u("frame", b).u("runtime_frame", r).str("boundary", "before_next_input").u("ram_bytes", memory_get_ram_bytes());
  j.str("ram_sha256", hex(ram)).str(applied_key(), digest_of(O.delivered_ctx));
  // The boundary number is split at the end of the input: with total 1000, boundary 1060 reports
  // 1000 input frames and 60 tail ticks.
  j.str(supplied_key(), digest_of(O.supplied)).u("sio_samples", O.delivered).u("input_frames", std::min(b, O.total));
  j.u("neutral_tail_ticks", b > O.total ? b - O.total : 0).u("width", w).u("height", h);
  j.b("display_disabled", info.disabled != 0);
  extension(j);
  write_or_fail(O.checkpoints, j.end(), "checkpoint write");
  if (std::fflush(O.checkpoints) != 0) fail("checkpoint flush");
}

void write_record(const char* name, const Json& j, const char* write_msg, const char* close_msg) {
  FILE* f = create(name);
  write_or_fail(f, j.end(), write_msg);
  close_or_fail(f, close_msg);
}

// Closes the streams, the audit rows and the checkpoint file, each with an error check, before
// creating complete.json. The completion record therefore appears only if those closes succeeded.
void end_of_observation(uint32_t b) {
  end_streams();
  close_or_fail(O.rows_file, "full audit close");
  close_or_fail(O.checkpoints, "checkpoint close");
  // From here on the sample and boundary calls return at once, which matters when the process
  // continues after a deferred end.
  O.active = 0;
  Json j;
  j.u("frame", b).u("input_frames", O.total).u("neutral_tail_ticks", O.tail);
  j.str("stop_reason", "declared_observation_end_before_next_sample").str(applied_key(), digest_of(O.delivered_ctx));
  j.str("game_outcome", "unclassified");
  extension(j);
  write_record("complete.json", j, "completion write", "completion close");
  std::printf("input_route_complete: frames=%u words_sha256=%s\n", b, digest_of(O.delivered_ctx).c_str());
  psx_slice_diag_write(O.dir.c_str());
  std::fflush(stdout);
  if (!O.defer) std::exit(0);
  O.terminal = b;
  g_input_route_observer_terminal = b;
}

// Adds one audit row after proving that this boundary is the next in order, that one sample was
// applied for it, and that the runtime frame moved in step. It uses the pad bytes left by
// input_route_observer_dualshock_applied.
void full_audit_row(uint32_t b, uint64_t r) {
  // A source frame still set here was announced, but no applied call consumed it.
  if (O.source_frame) fail("full audit requested frame was never applied");
  if (b == 0) {
    if (O.rows || O.start_seen) fail("full audit boundary rewound or duplicated");
    // Boundary 0 precedes the first sample, so it fixes the runtime frame base and writes no row.
    O.start_seen = true, O.start_rt = r;
    return;
  }
  if (b != O.rows + 1 || b != O.audited_input + O.audited_tail) fail("full audit missing/duplicate/out-of-order boundary");
  // Ties input to runtime frames one for one: if boundary 0 was at runtime frame 7, boundary 3
  // must be at 10.
  if (!O.start_seen || r != O.start_rt + b) fail("full audit application is early or late from the boot boundary");
  if (!O.first_row) O.first_row = true, O.first_rt = r;
  else if (r != O.last_rt + 1) fail("full audit runtime boundary shifted");
  O.last_rt = r;
  // Layout: bytes 0 to 3 hold the boundary and 4 to 11 the runtime frame, both low byte first; 12
  // to 14 are markers, 16 to 22 the first pad and 23 to 29 the second. Bytes 15, 30 and 31 stay
  // zero. The same 32 bytes go to the file and into the hash, so the file can be checked against
  // the recorded digest.
  uint8_t row[32] = {};
  for (int k = 0; k < 4; ++k) row[k] = uint8_t(b >> (8 * k));
  for (int k = 0; k < 8; ++k) row[4 + k] = uint8_t(r >> (8 * k));
  row[12] = 1, row[13] = 2, row[14] = port2_neutral() ? 2 : 0;
  std::memcpy(row + 16, O.last_p1, 7);
  std::memcpy(row + 23, O.last_p2, 7);
  if (std::fwrite(row, 1, 32, O.rows_file) != 32) fail("full audit row write");
  psx_sha256_update(&O.rows_ctx, row, 32);
  O.rows = b;
  // Flushes every 60 rows and at both ends that produce a record, which limits how many rows sit
  // in the buffer.
  if ((b % 60 == 0 || b == O.total || b == O.total + O.tail) && std::fflush(O.rows_file) != 0)
    fail("full audit row flush");
}

}  // namespace

int input_route_observer_init(uint32_t inputs) {
  if (O.active || inputs == 0) return 0;
  return common_init(inputs);
}

int input_route_observer_dualshock_init(uint32_t inputs) {
  if (O.active || O.dual_mode || inputs == 0) return 0;
  // Set before common_init, because verify_cards applies the stricter card check to DualShock
  // routes.
  O.dual_mode = true;
  // Full audit needs a capture directory, since its rows and digests go into files there.
  O.full_audit = env_is("PSX_INPUT_ROUTE_FULL_AUDIT", "1") && psx_env_get("PSX_INPUT_ROUTE_CAPTURE_DIR");
  if (O.full_audit) {
    audit_header(&O.applied, "TAS_SOURCE_CONTROLLER_V1");
    audit_header(&O.tail_ctx, "TAS_TAIL_CONTROLLER_V1");
    psx_sha256_init(&O.rows_ctx);
  }
  const int ok = common_init(inputs);
  // Created after common_init, which sets O.dir and decides whether the observer is active at all.
  if (ok && O.active && O.full_audit) O.rows_file = create("applied-input-boundaries.bin");
  return ok;
}

bool input_route_observer_register_stream() { return env_is("PSX_INPUT_ROUTE_TRACE", "1"); }

// For a route with two digital pads. The first pad uses the plain digital calls and the second the
// port2 calls, each pair with its own pending flag and hashes.
int input_route_observer_two_digital_init(uint32_t inputs) {
  if (O.active || O.dual_mode || O.two_mode || inputs == 0) return 0;
  O.two_mode = true;
  return common_init(inputs);
}

// Takes the word the route is about to deliver on a digital route. input_route_observer_applied
// must follow before the next one.
void input_route_observer_input(int word_in) {
  if (!O.active) return;
  const uint16_t word = static_cast<uint16_t>(word_in);
  if (O.dual_mode) fail("digital input used for DualShock route");
  if (O.pending) fail("previous input was not delivered to SIO");
  O.pending = true, O.pending_word = word;
  // delivered has not been raised for this sample yet, so it serves as its index. From index total
  // on, the word must be 0xFFFF, no button pressed, and is left out of the hash.
  if (O.delivered < O.total) hash_u16(&O.supplied, word);
  else if (word != 0xFFFF) fail("post-input sample was not neutral");
}

// Checks the port against the pending word. The count is raised after hashing, so this call and
// the input call make the same input-or-tail decision.
void input_route_observer_applied(int buttons, int connected, int analog) {
  if (!O.active) return;
  if (O.dual_mode) fail("digital observation used for DualShock route");
  if (!O.pending || uint16_t(buttons) != O.pending_word || !connected || analog)
    fail("SIO delivery differs from digital route");
  if (O.delivered < O.total) hash_u16(&O.delivered_ctx, uint16_t(buttons));
  O.pending = false;
  ++O.delivered;
  if (!O.first_non_neutral && uint16_t(buttons) != 0xFFFF) {
    O.first_non_neutral = true;
    // Printed once per run. The record number counts from 1 because delivered has already been
    // raised.
    std::printf("input_route_first_non_neutral: record=%u buttons=%04X connected=%d analog=%d\n", O.delivered,
                unsigned(uint16_t(buttons)), connected, 0);
  }
}

void input_route_observer_port2_input(int word_in) {
  if (!O.active) return;
  const uint16_t word = static_cast<uint16_t>(word_in);
  if (!O.two_mode) fail("P2 input used without a two-pad route");
  if (O.pending2) fail("previous P2 input was not delivered to SIO");
  O.pending2 = true, O.pending2_word = word;
  if (O.delivered < O.total) hash_u16(&O.p2_supplied, word);
  else if (word != 0xFFFF) fail("post-input P2 sample was not neutral");
}

// Must run before input_route_observer_applied for the same sample, since only that call raises
// delivered. In the other order the last input sample would already count as tail and be missing
// from the port 2 delivered hash.
void input_route_observer_port2_applied(int buttons, int connected, int analog) {
  if (!O.active) return;
  if (!O.two_mode) fail("P2 observation used without a two-pad route");
  if (!O.pending2 || uint16_t(buttons) != O.pending2_word || !connected || analog)
    fail("SIO delivery differs from P2 route");
  if (O.delivered < O.total) hash_u16(&O.p2_delivered, uint16_t(buttons));
  O.pending2 = false;
}

// Announces the source frame behind the next sample, counted from 1, so it must be delivered + 1.
// The applied call clears it; a second announcement before that is an error.
void input_route_observer_source_frame(uint64_t n) {
  if (!O.active || !O.full_audit) return;
  if (O.source_frame || n != uint64_t(O.delivered) + 1) fail("full audit missing/duplicate/out-of-order source frame");
  O.source_frame = n;
}

// Hashes the sample as supplied and stores the converted form that the port must show. A sample
// past the input must have no buttons, four axes at 0x80 and the mode button up.
void input_route_observer_dualshock_input(int word_in, const uint8_t axes[4], int mode_button) {
  if (!O.active) return;
  const uint16_t word = static_cast<uint16_t>(word_in);
  if (!O.dual_mode || O.pending) fail("invalid DualShock sample sequence");
  const uint8_t supplied[7] = {uint8_t(word), uint8_t(word >> 8), axes[0], axes[1], axes[2], axes[3],
                               uint8_t(mode_button)};
  if (O.delivered < O.total) {
    psx_sha256_update(&O.supplied, supplied, 7);
  } else if (word != 0xFFFF || axes[0] != 0x80 || axes[1] != 0x80 || axes[2] != 0x80 || axes[3] != 0x80 ||
             mode_button) {
    fail("post-input DualShock sample was not neutral");
  }
  const uint8_t expected[7] = {supplied[0],          supplied[1],          expected_axis(axes[0]), expected_axis(axes[1]),
                               expected_axis(axes[2]), expected_axis(axes[3]), uint8_t(mode_button)};
  std::memcpy(O.expected, expected, 7);
  if (O.delivered < O.total) psx_sha256_update(&O.expected_ctx, expected, 7);
  O.pending = true;
}

// Compares the port's full state with O.expected, then updates hashes, audit data and the
// delivered count. If a neutral second pad is declared, its state is checked on each sample too.
void input_route_observer_dualshock_applied(int buttons, const uint8_t sticks[4], int delivery, int config_capable,
                                            int analog) {
  if (!O.active) return;
  const bool neutral2 = port2_neutral();
  uint8_t p2[7] = {};
  if (neutral2) {
    uint8_t s2[4];
    sio_get_pad_sticks(1, s2);
    const uint16_t b2 = uint16_t(sio_get_pad_buttons_slot(1));
    if (sio_get_multitap() || !sio_get_pad_connected(0) || !sio_get_pad_config_capable(1) || b2 != 0xFFFF ||
        sio_get_pad_mode_button(1) || s2[0] != 0x80 || s2[1] != 0x80 || s2[2] != 0x80 || s2[3] != 0x80)
      fail("declared neutral port 2 delivery differs");
    const uint8_t rec[7] = {0xFF, 0xFF, s2[1], s2[0], s2[3], s2[2], 0};
    std::memcpy(p2, rec, 7);
  }
  // The port's stick array holds each pair in the opposite order to the axes given by the route,
  // so the pairs are swapped back before the comparison.
  const uint8_t got[7] = {uint8_t(buttons),  uint8_t(buttons >> 8), sticks[1], sticks[0], sticks[3], sticks[2],
                          uint8_t(sio_get_pad_mode_button(0))};
  // The analog flag is not compared with the route; it only has to be 0 or 1, and the latest value
  // is reported as guest_analog_mode.
  if (!O.dual_mode || !O.pending || !delivery || !config_capable || analog < 0 || analog > 1 ||
      std::memcmp(got, O.expected, 7) != 0)
    fail("SIO delivery differs from complete DualShock route");
  if (O.delivered < O.total) psx_sha256_update(&O.delivered_ctx, got, 7);
  if (O.full_audit) {
    if (O.source_frame != uint64_t(O.delivered) + 1) fail("full audit input has no exact source frame");
    PsxSha256Context* c = O.delivered < O.total ? &O.applied : &O.tail_ctx;
    // One audit entry: the source frame low byte first, then port number 1 with seven bytes and
    // port number 2 with seven bytes. Without a declared second pad only the first 12 bytes are
    // hashed.
    uint8_t entry[4 + 1 + 7 + 1 + 7];
    for (int k = 0; k < 4; ++k) entry[k] = uint8_t(O.source_frame >> (8 * k));
    entry[4] = 1;
    std::memcpy(entry + 5, got, 7);
    entry[12] = 2;
    std::memcpy(entry + 13, p2, 7);
    psx_sha256_update(c, entry, neutral2 ? 20 : 12);
    std::memcpy(O.last_p1, got, 7);
    std::memcpy(O.last_p2, p2, 7);
    (O.delivered < O.total ? O.audited_input : O.audited_tail) += 1;
    // Clears the announcement; otherwise the next source frame call and the next boundary would
    // both fail.
    O.source_frame = 0;
  }
  O.analog_mode = analog;
  ++O.delivered;
  O.pending = false;
}

// Runs between samples with the number of samples delivered so far as index. It first proves that
// count, then writes the row, the streams and, when due, a checkpoint.
void input_route_observer_boundary(uint64_t index, uint64_t runtime_frame) {
  if (!O.active) return;
  const uint32_t b = static_cast<uint32_t>(index);
  if (O.pending || O.pending2 || b != O.delivered) fail("boundary does not follow exact SIO delivery count");
  // The row comes before the checkpoint, so the checkpoint's row digest and count include this
  // boundary.
  if (O.full_audit) full_audit_row(b, runtime_frame);
  write_streams(b, runtime_frame);
  const uint32_t last = O.total + O.tail;
  bool take;
  // Checkpoints come at least every 60 boundaries in the tail, on multiples of 60 counted from 0.
  // With total 1000, every 300 and tail 120 they fall on 0, 300, 600, 900, 1000, 1020, 1080 and,
  // as the last boundary, 1120.
  if (b > O.total && O.every > 60) take = b % 60 == 0;
  else take = b % O.every == 0 || b == O.total;
  if (!take && b != last) return;
  checkpoint(b, runtime_frame);
  // With no tail this is also the last boundary, and the input end record is written just before
  // the completion record.
  if (b == O.total) {
    Json j;
    j.u("frame", b).str(applied_key(), digest_of(O.delivered_ctx)).u("neutral_tail_ticks_planned", O.tail);
    extension(j);
    write_record("input-end.json", j, "input end write", "input end close");
  }
  if (b == last) end_of_observation(b);
}

// Continues the count from an earlier point. The hashes are not restored, so digests cover only
// samples seen by this process, and resumed_inputs in the records tells readers so. At least one
// sample must remain before the end.
void input_route_observer_resume(uint64_t inputs) {
  if (!O.active) return;
  if (O.full_audit) fail("full audit resume requires its verified actual observer checkpoint");
  if (inputs >= uint64_t(O.total) + O.tail) fail("resume is past the observation interval");
  O.delivered = static_cast<uint32_t>(inputs);
  O.pending = O.pending2 = false;
  O.resumed = static_cast<uint32_t>(inputs), O.has_resumed = true;
}

// Ends the recorded input at the samples delivered so far. It belongs after the applied call and
// before that sample's boundary call, which then sees b equal to total and writes the input end
// record. Later samples must be neutral.
void input_route_observer_set_end(uint32_t inputs) {
  if (!inputs || inputs != O.delivered || O.pending || O.pending2) fail("invalid dynamic input end");
  O.total = inputs;
}

// Lets other code add a file to the capture directory under the same exclusive creation rule. It
// needs a directory set by an init call, and the caller has to close the stream.
FILE* input_route_observer_create_output(const char* name) {
  if (O.dir.empty() || !name) fail("cannot create new output");
  return create(name);
}

// These three return 0 without reading or changing the observer's state.
int input_route_observer_checkpoint_active() { return 0; }
int input_route_observer_checkpoint_save() { return 0; }
int input_route_observer_checkpoint_prepare() { return 0; }
