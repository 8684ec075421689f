// Execution-control and trace commands: switches of the execution experiments with their
// statistics, the translation and game-option state, and the parity and device traces. A switch
// key of 0 or 1 calls the owner's setter; anything else leaves the setting as it is, so each
// command also serves as a query.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "config/game_options.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "overlay/text_xlate.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/vsync_query.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/lockstep.h"

namespace {

// The switch value of `key`: 0 or 1, else -1 (unchanged).
int switch_arg(const char* request, const char* key) {
  // A missing key yields the default -1, so it ends up the same as an out-of-range value such as
  // 2.
  const int v = json_get_int(request, key, -1);
  return v == 0 || v == 1 ? v : -1;
}

// A statistics text of `size` bytes from an owner's writer.
template <typename Writer>
std::string stats_text(size_t size, Writer writer) {
  // The zero fill means a writer that produces nothing leaves an empty string, which several
  // callers replace with "{}". The string's own terminator also bounds the strlen below if the
  // writer fills all size bytes.
  std::string text(size, '\0');
  writer(text.data(), size);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Sizes the vector for count entries, lets the owner's getter fill it, then shrinks it to the
// number delivered. It returns false when the memory can't be had, which callers report as "oom";
// an empty trace is still a success.
template <typename Entry>
bool copy_newest(std::vector<Entry>* out, int count, int (*get)(Entry*, int)) {
  try {
    out->resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // get must return 0 to count. A negative result would turn into a huge size here.
  out->resize(static_cast<size_t>(get(out->data(), count)));
  return true;
}

// Two entries belong to one run when both have kind 0 and agree in epc and all six w words.
// Sequence, frame, cycle and the other fields are ignored, so entries of any other kind stay
// separate.
bool same_run(const ParityEntry& a, const ParityEntry& b) {
  if (a.kind != 0 || b.kind != 0 || a.epc != b.epc) return false;
  for (int i = 0; i < 6; ++i)
    if (a.w[i] != b.w[i]) return false;
  return true;
}

// reps is the length of the run this entry stands for, 1 when nothing was collapsed. The words
// buffer is used for three arrays in turn, each copied to out before the next is built.
void append_parity(std::string* out, const ParityEntry& e, uint32_t reps, bool first) {
  debug_appendf(out,
                "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                "\"target\":\"0x%08X\",\"w\":",
                first ? "" : ",", static_cast<unsigned long long>(e.seq), e.frame,
                static_cast<unsigned long long>(e.cycle), reps, parity_kind_str(e.kind), e.cur_tcb, e.pc, e.ra, e.sp,
                e.epc, e.state, e.target);
  char words[128];
  size_t at = 0;
  append_word_array(words, sizeof words, &at, e.w, 6);
  *out += words;
  out->append(",\"wwpc\":");
  // at is the write position inside words; back at 0, the next array replaces the one already
  // copied out.
  at = 0;
  append_word_array(words, sizeof words, &at, e.wwpc, 6);
  *out += words;
  debug_appendf(out, ",\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],\"wwt\":",
                static_cast<unsigned long long>(e.wwcy[0]), static_cast<unsigned long long>(e.wwcy[1]),
                static_cast<unsigned long long>(e.wwcy[2]), static_cast<unsigned long long>(e.wwcy[3]),
                static_cast<unsigned long long>(e.wwcy[4]), static_cast<unsigned long long>(e.wwcy[5]), e.wwf[0],
                e.wwf[1], e.wwf[2], e.wwf[3], e.wwf[4], e.wwf[5]);
  at = 0;
  append_word_array(words, sizeof words, &at, e.wwt, 6);
  *out += words;
  *out += '}';
}

}  // namespace

// Sets the global flag directly instead of going through a setter, and leaves the skip counters as
// they are, so they keep counting across a switch.
void handle_idle_skip(int id, const char* request) {
  if (const int on = switch_arg(request, "enable"); on >= 0) g_idle_skip_enabled = on;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
      "\"last_quantum\":%u}",
      id, g_idle_skip_enabled, static_cast<unsigned long long>(g_idle_skip_count),
      static_cast<unsigned long long>(g_idle_skip_cycles), g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

namespace {
// Shared body of the two lockstep commands; func picks the setters, the statistics writer and the
// name of the reply member. All keys are optional, so a request without them just reads the state.
void lockstep_command(int id, const char* request, bool func) {
  const int lo = json_get_int(request, "lo", -1);
  const int hi = json_get_int(request, "hi", -1);
  const int record_only = json_get_int(request, "record_only", -1);
  // Unlike the switch keys, any non-negative number is passed on here, not just 0 and 1.
  if (record_only >= 0) (func ? ls_func_set_record_only : ls_set_record_only)(record_only);
  // The window changes when both ends are present and non-negative; a request with just lo or just
  // hi leaves it untouched.
  if (lo >= 0 && hi >= 0)
    (func ? ls_func_set_window : ls_set_window)(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  // Read after the settings were applied, so the reply describes the state this request produced.
  const std::string text = func ? stats_text(8192, ls_get_func_json) : stats_text(4096, ls_get_diverge_json);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, func ? "lockstep_func" : "lockstep",
                        text.empty() ? "{}" : text.c_str());
}
}  // namespace

void handle_lockstep(int id, const char* request) { lockstep_command(id, request, false); }
void handle_lockstep_func(int id, const char* request) { lockstep_command(id, request, true); }

void handle_xprobe(int id, const char*) {
  // An empty text becomes "{}" in the reply, since a member without a value would not be valid
  // JSON.
  const std::string text = stats_text(56000, dirty_ram_xprobe_json);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, text.empty() ? "{}" : text.c_str());
}

// Not usable as a query: each call arms the probe, and a key left out is passed as 0 instead of
// keeping its earlier value.
void handle_xprobe_arm(int id, const char* request) {
  const int trip = json_get_int(request, "frame_trip", 0);
  const int stack = json_get_int(request, "stk_kb", 0);
  const int warmup = json_get_int(request, "warmup", 0);
  dirty_ram_xprobe_arm(trip, stack, warmup);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, trip, stack,
                        warmup);
}

// Hands the target text to the probe when the request has one, then lists what is being watched,
// so a request without targets works as a query.
void handle_xprobe_watch(int id, const char* request) {
  char targets[512];
  if (json_get_str(request, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
  const int count = dirty_ram_xprobe_watch_count();
  std::string list;
  for (int i = 0; i < count; ++i) {
    uint32_t address = 0;
    // count was taken before the loop; if an entry can't be read the list ends early and may hold
    // fewer addresses than count says.
    if (!dirty_ram_xprobe_watch_get(i, &address)) break;
    debug_appendf(&list, "%s\"0x%08X\"", i ? "," : "", address);
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list.c_str(),
      count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the game "
                   "calls; pass targets=0x... to watch\""
                 : "");
}

void handle_data_shards(int id, const char* request) {
  if (const int on = switch_arg(request, "enable"); on >= 0) ds_set_enabled(on);
  const std::string text = stats_text(1024, ds_stats_json);
  // The statistics are spliced in as bare members right after "ok", so ds_stats_json must write at
  // least one member and no outer braces. The two handlers that follow build their replies the
  // same way.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text.c_str());
}

// The three switches are independent, and each one left out keeps its setting. The statistics are
// fetched last and so reflect all the changes.
void handle_vsync_query_hle(int id, const char* request) {
  if (const int on = switch_arg(request, "enable"); on >= 0) psx_vsync_query_hle_set_enabled(on);
  if (const int on = switch_arg(request, "horizon"); on >= 0) psx_vsync_query_hle_set_horizon_enabled(on);
  if (const int on = switch_arg(request, "extra"); on >= 0) psx_vsync_query_hle_set_extra_horizon_enabled(on);
  const std::string text = stats_text(512, psx_vsync_query_hle_stats_json);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text.c_str());
}

void handle_warm_cd_route(int id, const char* request) {
  if (const int on = switch_arg(request, "enable"); on >= 0) cdrom_warm_route_set_enabled(on);
  // The lambda adapts the owner's writer, which takes an int size, to the size_t that stats_text
  // passes.
  const std::string text =
      stats_text(512, [](char* buffer, size_t size) { cdrom_warm_route_stats_json(buffer, static_cast<int>(size)); });
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, text.c_str());
}

void handle_kernel_bless(int id, const char*) {
  // The meaning of each element is its position: c[0] is printed as entries and c[7] as
  // patch_skips. A change to the order or number of statistics in psx_kernel_bless_stats has to be
  // repeated in the format and the arguments.
  uint64_t c[8] = {};
  psx_kernel_bless_stats(c);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,\"verifies\":%llu,"
      "\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
      id, static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
      static_cast<unsigned long long>(c[2]), static_cast<unsigned long long>(c[3]),
      static_cast<unsigned long long>(c[4]), static_cast<unsigned long long>(c[5]),
      static_cast<unsigned long long>(c[6]), static_cast<unsigned long long>(c[7]));
}

void handle_func_override(int id, const char*) {
  const int count = func_override_count();
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, count);
  for (int i = 0; i < count; ++i) {
    char name[64] = {}, escaped[384];
    uint32_t address = 0, guards = 0;
    uint64_t calls = 0, misses = 0;
    int credit = 0;
    // The list ends at the first override that can't be read, and the reply is still closed
    // properly.
    if (!func_override_get_ex(i, name, sizeof name, &address, &calls, &misses, &guards, &credit)) break;
    psx::json_escape(escaped, sizeof escaped, name);
    char credit_text[16];
    // The quotes are part of the text, so credit is the JSON string "self" for a negative value
    // and a plain number such as 12 otherwise.
    if (credit < 0) std::snprintf(credit_text, sizeof credit_text, "\"self\"");
    else std::snprintf(credit_text, sizeof credit_text, "%d", credit);
    debug_appendf(&out,
                  "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%d,"
                  "\"credit\":%s}",
                  i ? "," : "", escaped, address, static_cast<unsigned long long>(calls),
                  static_cast<unsigned long long>(misses), guards ? 1 : 0, credit_text);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// The preset "stats" is the default and relies on json_get_str leaving sub alone when the key is
// missing.
void handle_xlate(int id, const char* request) {
  char sub[32] = "stats";
  json_get_str(request, "sub", sub, sizeof sub);
  constexpr int kSize = 1 << 20;
  // One mebibyte is taken from the heap, not the stack. The nothrow form returns null on failure,
  // which becomes an error reply instead of an exception leaving the handler, and the unique_ptr
  // frees the buffer on return.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
  if (!buffer) return debug_send_error(id, "oom");
  int n = text_xlate_debug_json(sub, buffer.get(), kSize);
  // A negative result counts as no text and leads to "{}" below.
  if (n < 0) n = 0;
  // Keeps the terminator inside the buffer: a result of 1048576 or more is cut to 1048575, the
  // last valid index.
  if (n > kSize - 1) n = kSize - 1;
  buffer[n] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, n > 0 ? buffer.get() : "{}");
}

void handle_game_options(int id, const char*) {
  // Zeroed first, so the test for an empty text below is valid even if nothing gets written.
  char text[3072] = {};
  game_options_debug_json(text, sizeof text);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, text[0] ? text : "{}");
}

// The synthetic recursion probe is not built into this program; the client is told so rather than
// left to find the connection closed.
void handle_synth_recurse(int id, const char*) { debug_send_error(id, "synth_recurse is not available in this build"); }

void handle_parity_ctl(int id, const char* request) {
  // The reset runs before the arm switch, so one request with both starts recording on an empty
  // trace. The reply is read after both.
  if (json_get_int(request, "reset", 0) != 0) parity_trace_reset();
  if (const int on = switch_arg(request, "arm"); on >= 0) parity_trace_arm(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                        parity_trace_is_armed(), parity_trace_is_frozen(),
                        static_cast<unsigned long long>(parity_trace_total()));
}

void handle_parity_dump(int id, const char* request) {
  // Without a count the whole ring is asked for; zero and negative values become 1, and larger
  // ones are cut to the ring size.
  const int count = std::clamp(json_get_int(request, "count", static_cast<int>(kParityRing)), 1, static_cast<int>(kParityRing));
  const bool transitions = json_get_int(request, "transitions", 0) != 0;
  std::vector<ParityEntry> entries;
  if (!copy_newest(&entries, count, parity_trace_get)) return debug_send_error(id, "oom");
  std::string out;
  // count here is the number of entries copied from the trace. emitted at the end can be lower,
  // either because runs were collapsed or because the reply reached its size limit.
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                static_cast<unsigned long long>(parity_trace_total()), parity_trace_is_armed(), parity_trace_is_frozen(),
                static_cast<unsigned>(entries.size()));
  uint32_t emitted = 0;
  // The size is tested before an entry is added, so the text may pass the limit by one entry.
  // Stopping early still leaves the array to be closed below, so the reply remains valid JSON.
  for (size_t i = 0; i < entries.size() && out.size() <= kDebugReplyListLimit; ++i) {
    uint32_t reps = 1;
    // A run of identical dispatches collapses into its last entry.
    while (transitions && i + 1 < entries.size() && same_run(entries[i], entries[i + 1])) ++i, ++reps;
    // The loop above has moved i to the end of the run. With transitions on, the entries A A A B
    // give two objects: the third A with reps 3, then B with reps 1.
    append_parity(&out, entries[i], reps, emitted == 0);
    ++emitted;
  }
  debug_appendf(&out, "],\"emitted\":%u}\n", emitted);
  debug_server_send_line(out.c_str());
}

void handle_devtrace_ctl(int id, const char* request) {
  if (json_get_int(request, "reset", 0) != 0) device_trace_reset();
  if (const int on = switch_arg(request, "arm"); on >= 0) device_trace_arm(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                        static_cast<unsigned long long>(device_trace_total()));
}

void handle_devtrace_dump(int id, const char* request) {
  // The limit applies before the filters: the newest count events are copied and then sifted. A
  // cycle window further back can come out empty until count is raised.
  const int count = std::clamp(json_get_int(request, "count", 65536), 1, static_cast<int>(kDeviceTraceRing));
  char text[32];
  // The defaults leave the window open. Both bounds are read from strings, which lets them use all
  // 64 bits where an int could not, in decimal or with an 0x prefix.
  uint64_t lo = 0, hi = ~0ull;
  if (json_get_str(request, "cyc_lo", text, sizeof text)) lo = std::strtoull(text, nullptr, 0);
  if (json_get_str(request, "cyc_hi", text, sizeof text)) hi = std::strtoull(text, nullptr, 0);
  // Any negative number, including the default, means events from all sources.
  const int source = json_get_int(request, "src", -1);
  std::vector<DeviceTraceEntry> events;
  if (!copy_newest(&events, count, device_trace_get)) return debug_send_error(id, "oom");
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                static_cast<unsigned long long>(device_trace_total()), device_trace_is_armed(),
                static_cast<unsigned>(events.size()));
  uint32_t emitted = 0;
  for (const DeviceTraceEntry& e : events) {
    if (out.size() > kDebugReplyListLimit) break;
    // The window includes cyc_lo and excludes cyc_hi, so adjoining windows such as 0 to 1000 and
    // 1000 to 2000 report no event twice.
    if (e.cycle < lo || e.cycle >= hi) continue;
    if (source >= 0 && e.source != static_cast<uint32_t>(source)) continue;
    debug_appendf(&out, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                  emitted ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                  e.frame, e.source, device_source_str(e.source), e.detail);
    // Counts the events that passed the filters, which also decides the comma; the loop position
    // would put one before the first event whenever earlier ones were skipped.
    ++emitted;
  }
  debug_appendf(&out, "],\"emitted\":%u}\n", emitted);
  debug_server_send_line(out.c_str());
}
