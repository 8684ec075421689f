// Native code loader, capture, background compile and event ring commands: the shard loader's status
// and switches, its diagnostic dumps, the dump of guest-modified RAM regions, the capture and the
// compile run of the active code provider, and the event ring. Every file a request names goes
// through the debug output-folder check.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "common/crc32.h"
#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/event_ring.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"

namespace {

// The clock handle_autocompile_status reads for its "ms_since_sample" field. It is called there
// with no null check, so it must always point at a function: it starts at the autocapture's own,
// and debug_autocompile_set_sample_age puts that one back when given null.
uint64_t (*s_sample_age_ms)() = overlay_autocapture_ms_since_sample;

// A JSON value an owner writes into `size` bytes; "null" when it wrote nothing.
template <typename Writer>
std::string owner_json(int size, Writer writer) {
  // The writer sees `size` zeroed bytes. Even if it fills them all without a terminator, the
  // string's own terminator after the last byte still stops the strlen below.
  std::string text(static_cast<size_t>(size), '\0');
  int n = writer(text.data(), size);
  if (n < 0) n = 0;
  // The smaller of the reported count and the real text length wins. A writer that answers 70000
  // for a 65536-byte buffer holding 65535 characters yields 65535, and one that counts its
  // terminator doesn't leave a NUL inside the reply.
  text.resize(std::min(static_cast<size_t>(n), std::strlen(text.c_str())));
  return text.empty() ? "null" : text;
}

// Sends a success reply with one extra field. The value is spliced in as it stands, so it must
// already be valid JSON, which is why owner_json turns an empty result into "null". The key isn't
// escaped either; callers pass plain literals.
void send_value(int id, const char* key, const std::string& value) {
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"%s\":", id, key);
  out += value;
  out += '}';
  debug_server_send_line(out.c_str());
}

std::string escaped(const char* text) {
  std::string out(text ? std::strlen(text) * 6 + 1 : 1, '\0');
  psx::json_escape(out.data(), out.size(), text);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The resolved target of a file a request names, with its folder made; false with the refusal sent.
bool output_path(int id, const char* requested, std::string* resolved) {
  // A refusal is answered here, so a caller that gets false must return without sending a second
  // reply for the same id.
  std::string error;
  if (!debug_output_target(requested, resolved, &error)) {
    debug_send_error(id, error.c_str());
    return false;
  }
  // Passing an error_code keeps a failed creation from throwing out of the handler. The code isn't
  // read and the result is still true, so a folder that couldn't be made shows up only when the
  // file is opened.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(*resolved).parent_path(), ec);
  return true;
}

}  // namespace

// Replaces the source of the sample age; null restores the default, which keeps the pointer
// callable.
void debug_autocompile_set_sample_age(uint64_t (*age_ms)()) {
  s_sample_age_ms = age_ms ? age_ms : overlay_autocapture_ms_since_sample;
}

// ---- Native code loader ----

void handle_overlay_loader_status(int id, const char*) {
  // All counters are fetched into locals first, then the reply is built in pieces that form one
  // object. The commas tie the pieces together: the optional "checked" list and the block after it
  // each begin with one, the block ending in "last_reval_crc" ends with one, and the last piece
  // closes the brace. A field added at a seam has to keep that pattern.
  int active = 0, registered = 0, checked = 0, region_count = 0, file_found = 0;
  char root[768] = {}, game[128] = {};
  // Eight slots, matching the capacity passed to overlay_loader_get_status and the cap on `shown`
  // below; the three have to change together.
  uint32_t crcs[8] = {}, last_crc = 0;
  overlay_loader_get_status(&active, &registered, &checked, root, sizeof root, game, sizeof game, crcs, 8, &region_count,
                            &last_crc, &file_found);
  int loads = 0, loads_again = 0;
  uint32_t invalidations = 0, unregistered = 0, write_pc = 0, write_addr = 0, write_size = 0, revalidations = 0;
  uint64_t native = 0, fallback = 0, stale = 0;
  overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &fallback, &stale, &write_pc, &write_addr,
                              &write_size, &loads_again, &revalidations);
  int r0_valid = 0, r0_lo = 0, r0_hi = 0;
  uint32_t r0_writes = 0, r0_crc = 0, attempts = 0, misses = 0, last_reval = 0;
  overlay_loader_get_reload_debug(&r0_valid, &r0_writes, &r0_lo, &r0_hi, &r0_crc, &attempts, &misses, &last_reval);
  uint64_t defer = 0, need = 0, skip_none = 0, skip_sr = 0, skip_cool = 0, skip_nested = 0;
  psx_interrupt_delivery_diag(&defer, &need, &skip_none, &skip_sr, &skip_cool, &skip_nested);
  uint64_t ci_unit = 0, ci_supp = 0, ci_none = 0, ci_sr = 0, ci_deliv = 0, ci_enter = 0;
  overlay_loader_get_ci_skip_diag(&ci_unit, &ci_supp, &ci_none, &ci_sr, &ci_deliv, &ci_enter);
  std::string out;
  debug_appendf(&out,
                "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
                "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
                id, active, registered, checked, last_crc, file_found, escaped(root).c_str(), escaped(game).c_str(),
                escaped(overlay_loader_last_msg()).c_str());
  // "regions_checked" reports the full count while the list stops at the array's end: with 20
  // checked, the reply says 20 and lists 8 checksums. With none checked, the "checked" field is
  // left out altogether.
  const int shown = std::min(checked, 8);
  if (shown > 0) {
    out += ",\"checked\":[";
    for (int i = 0; i < shown; ++i) debug_appendf(&out, "%s\"0x%08X\"", i ? "," : "", crcs[i]);
    out += ']';
  }
  // The arguments follow the order of the keys, not that of the getter calls; "revalidations", for
  // one, comes before "unregistered_funcs". The two r0 bounds arrive as int and are cast because
  // %08X takes an unsigned value.
  debug_appendf(&out,
                ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
                "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u,\"r0_valid\":%d,"
                "\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\",\"r0_crc_live\":\"0x%08X\","
                "\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\",",
                region_count, static_cast<unsigned>(loads), invalidations, revalidations, unregistered,
                static_cast<unsigned long long>(native), static_cast<unsigned long long>(fallback),
                static_cast<unsigned long long>(stale), write_pc, write_addr, write_size, r0_valid, r0_writes,
                static_cast<uint32_t>(r0_lo), static_cast<uint32_t>(r0_hi), r0_crc, attempts, misses, last_reval);
  // The 64-bit counters are cast because uint64_t may be unsigned long on some platforms, which
  // %llu doesn't match.
  debug_appendf(&out,
                "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
                "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
                "\"segment_alias_interp\":%llu,\"segment_native\":%llu,\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,"
                "\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,"
                "\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
                "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d,\"image_warm_loaded\":%lld,"
                "\"image_warm_pending\":%lld}",
                static_cast<unsigned long long>(overlay_loader_gen_fastpath()),
                static_cast<int>(overlay_loader_range_link_count()), overlay_loader_range_index_overflow(),
                overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
                static_cast<unsigned long long>(overlay_loader_candidate_overflow()),
                static_cast<unsigned long long>(overlay_loader_pair_aliases()),
                static_cast<unsigned long long>(overlay_loader_segment_alias_interp()),
                static_cast<unsigned long long>(overlay_loader_segment_native()),
                static_cast<unsigned long long>(defer), static_cast<unsigned long long>(need),
                static_cast<unsigned long long>(skip_none), static_cast<unsigned long long>(skip_sr),
                static_cast<unsigned long long>(skip_cool), static_cast<unsigned long long>(skip_nested),
                static_cast<unsigned long long>(ci_unit), static_cast<unsigned long long>(ci_supp),
                static_cast<unsigned long long>(ci_none), static_cast<unsigned long long>(ci_sr),
                static_cast<unsigned long long>(ci_deliv), static_cast<unsigned long long>(ci_enter),
                static_cast<int>(overlay_loader_call_unit_depth()),
                static_cast<long long>(g_overlay_image_warm_loaded), static_cast<long long>(g_overlay_image_warm_pending));
  debug_server_send_line(out.c_str());
}

// Without "pc" the reply is the general candidate dump and "lazy" has no effect. With "pc", a
// nonzero "lazy" picks the lazy dump at that address and zero or no "lazy" the ordinary one.
void handle_overlay_candidates(int id, const char* request) {
  char text[32];
  const bool has_pc = json_get_str(request, "pc", text, sizeof text) != nullptr;
  // The 0 is only a filler: the lambda tests has_pc before it uses the address, so a request for
  // address 0 and a request without "pc" stay distinct.
  const uint32_t pc = has_pc ? debug_parse_hex(text) : 0;
  const bool lazy = json_get_int(request, "lazy", 0) != 0;
  send_value(id, "candidates", owner_json(65536, [&](char* buffer, int size) {
               if (!has_pc) return overlay_loader_dump_candidates(buffer, size);
               return lazy ? overlay_loader_dump_lazy_at(pc, buffer, size)
                           : overlay_loader_dump_candidates_at(pc, buffer, size);
             }));
}

void handle_overlay_static_entries(int id, const char*) {
  // This command answers with an error whatever the request holds, so a client gets a reason
  // instead of an empty list.
  debug_send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_overlay_native_ring(int id, const char*) {
  // The buffer is 2 << 20 = 2097152 bytes, allocated for this one reply and released with it.
  send_value(id, "ring", owner_json(2 << 20, overlay_loader_dump_native_ring));
}

void handle_overlay_irq_suppress_on(int id, const char*) {
  // The second argument is the rate that handle_overlay_irq_ratelimit sets; plain suppression
  // passes 0, a value that command can't send.
  overlay_loader_set_irq_suppress(1, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
  // The count is read before the switch is turned off, so "was_suppressed" describes the state the
  // request found, whatever switching off does to the counter. The two nulls skip the values this
  // reply doesn't use.
  uint64_t suppressed = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  overlay_loader_set_irq_suppress(0, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                        static_cast<unsigned long long>(suppressed));
}

void handle_overlay_irq_ratelimit(int id, const char* request) {
  // A missing, zero or negative "n" becomes 1, so the cast to unsigned can't turn -1 into a huge
  // rate. The reply shows the value actually used.
  int n = json_get_int(request, "n", 1);
  if (n <= 0) n = 1;
  overlay_loader_set_irq_suppress(1, static_cast<uint32_t>(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void handle_overlay_native_event_granularity(int id, const char* request) {
  char mode[32];
  if (!json_get_str(request, "mode", mode, sizeof mode)) return debug_send_error(id, "missing mode (conservative|normal)");
  // Only the exact word "conservative" selects that mode; any other text, misspellings included,
  // selects normal. The reply names the mode that was set, not the text received, so a client can
  // tell. Only a missing "mode" is refused.
  const bool conservative = std::strcmp(mode, "conservative") == 0;
  psx_set_event_step_conservative(conservative ? 1 : 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                        conservative ? "conservative" : "normal");
}

void handle_overlay_diff_on(int id, const char*) {
  overlay_loader_set_diff_mode(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}", id);
}
void handle_overlay_diff_off(int id, const char*) {
  overlay_loader_set_diff_mode(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}", id);
}
void handle_overlay_native_on(int id, const char*) {
  overlay_loader_set_native_exec(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}", id);
}
void handle_overlay_native_off(int id, const char*) {
  overlay_loader_set_native_exec(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}", id);
}
void handle_overlay_rescan(int id, const char*) {
  // The reply goes out after the call has returned. It confirms that the rescan was run, not that
  // it found anything.
  overlay_loader_rescan();
  debug_send_ok(id);
}

void handle_overlay_shadow_dump(int id, const char*) {
  // 256 << 10 is 262144 bytes; the detail dump below makes do with 8 << 10 = 8192.
  send_value(id, "shadow", owner_json(256 << 10, overlay_loader_dump_shadow));
}
void handle_overlay_shadow_detail(int id, const char*) {
  send_value(id, "detail", owner_json(8 << 10, overlay_loader_dump_shadow_detail));
}

void handle_overlay_fp_dump(int id, const char* request) {
  // The default name holds only while json_get_str leaves the buffer alone for a request without
  // "path", since its result isn't checked.
  char path[512] = "overlay_fp.json";
  json_get_str(request, "path", path, sizeof path);
  std::string resolved;
  if (!output_path(id, path, &resolved)) return;
  const int entries = overlay_loader_write_fp_file(resolved.c_str());
  // The client gets back the path it asked for, escaped for JSON; the resolved one is used only
  // for writing.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped(path).c_str(), entries);
}

void handle_overlay_native_block(int id, const char* request) {
  // Clearing comes before adding, so a request with both "clear" and "addr" starts a new list
  // holding just that address. In the other order the new address would be wiped as well. A
  // request with neither only reads the list.
  if (json_get_int(request, "clear", 0) != 0) overlay_loader_native_block_clear();
  uint32_t address = 0;
  if (debug_get_hex_arg(request, "addr", &address)) overlay_loader_native_block_add(address);
  uint32_t list[64];
  const int count = overlay_loader_native_block_list(list, 64);
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
                static_cast<unsigned long long>(overlay_loader_native_block_hits()));
  // Both bounds are needed: `count` limits the loop to filled slots and 64 to the array, should
  // the loader report more entries than fit.
  for (int i = 0; i < count && i < 64; ++i) debug_appendf(&out, "%s\"0x%08X\"", i ? "," : "", list[i]);
  out += "]}";
  debug_server_send_line(out.c_str());
}

void handle_overlay_cps_probe(int id, const char* request) {
  uint32_t address = 0;
  // The probe is moved only when "addr" is present. The read below runs either way, so a client
  // sets the address once and then polls without it, leaving the probe where it is.
  if (debug_get_hex_arg(request, "addr", &address)) overlay_loader_cps_probe_set(address);
  uint32_t pc = 0, count = 0, chosen = 0;
  int32_t ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  overlay_loader_cps_probe_get(&pc, &count, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
  // The getter fills `matched` before `in_range`, but the reply prints them the other way round,
  // as "cands_in_range" and "crc_matched"; keep the arguments in the order of the keys.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
      "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
      id, pc, static_cast<unsigned long long>(count), chosen, ci, nranges, in_range, matched, outcome);
}

// Finds each unbroken run of dirty 4096-byte pages from a start page upwards, writes each run to
// its own file and lists them all in one reply.
void handle_overlay_dump(int id, const char* request) {
  char text[32];
  // Page 152 is RAM offset 0x98000 (152 * 4096 = 622592), the starting point when "lo" is absent.
  uint32_t page = 152;
  // Base 0 accepts 0x-prefixed hex as well as decimal, and the division rounds down to a page:
  // 0x98000 and 0x98FFF both give page 152. The value is a RAM offset, so an address with segment
  // bits would land past the last page and list nothing.
  if (json_get_str(request, "lo", text, sizeof text)) page = static_cast<uint32_t>(std::strtoul(text, nullptr, 0) / 4096);
  char dir[512] = "overlays";
  json_get_str(request, "dir", dir, sizeof dir);
  std::string folder, error;
  // The folder is checked before the scan, so a refused one costs no work and gets a single error
  // reply.
  if (!debug_output_resolve(dir, &folder, &error)) return debug_send_error(id, error.c_str());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const uint8_t* ram = memory_get_ram_ptr();
  // Each bitmap word covers 32 pages, one bit per page.
  const uint32_t pages = dirty_ram_get_bitmap_word_count() * 32;
  // The upper bits of the page number pick the word and the low five the bit: page 152 is word 4,
  // bit 24.
  auto dirty = [](uint32_t p) { return (dirty_ram_get_bitmap_word(p >> 5) >> (p & 31)) & 1u; };
  std::string out;
  debug_appendf(&out, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
  bool first = true;
  // Without a RAM pointer the loop doesn't start and the reply is still valid, with an empty list.
  // The header has no step because both branches in the body move `p` on themselves.
  for (uint32_t p = page; ram && p < pages;) {
    if (!dirty(p)) {
      ++p;
      continue;
    }
    // The inner loop leaves `p` on the first page past the run. With pages 152 to 154 dirty it
    // stops at 155, which gives offset 0x98000 and size 0x3000.
    const uint32_t start = p;
    while (p < pages && dirty(p)) ++p;
    const uint32_t offset = start * 4096, size = (p - start) * 4096;
    const uint32_t crc = crc32_compute(ram + offset, size);
    // Eight hex digits, ".bin" and the terminator take 13 of the 16 bytes.
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    // The file is named after its contents, so two runs with equal bytes share one name and an
    // unchanged region keeps its name from dump to dump. The path starts from the requested
    // folder, not the resolved one.
    const std::string target = std::string(dir) + "/" + name;
    debug_output_write_file(target.c_str(), ram + offset, size, &error);  // a region not written is still listed
    // "addr" is the offset from the start of RAM, without segment bits.
    debug_appendf(&out, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",",
                  offset, size, crc, name);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// ---- Capture, background compile and the event ring ----

void handle_overlay_capture_dump(int id, const char*) {
  // The count in the reply is taken after the write call and says nothing about whether the file
  // was written.
  overlay_capture_write_json();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, static_cast<int>(overlay_capture_count()));
}

void handle_autocompile_status(int id, const char*) {
  int enabled = 0, active = 0, write_state = 0, job = 0, provider_pending = 0;
  uint32_t triggers = 0, backoff = 0, futile = 0, job_attempts = 0, provider_attempts = 0;
  uint64_t pressure = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &pressure);
  overlay_autocapture_get_futility(&backoff, &futile);
  overlay_autocapture_get_gates(&active, &write_state, &job, &job_attempts, &provider_pending, &provider_attempts);
  const uint64_t age = s_sample_age_ms();
  // Zeroed so that a status writer that leaves it alone yields an empty string, which the reply
  // replaces with "{}". The text goes in unquoted and unescaped, so it has to be a JSON value by
  // itself.
  char compile[4096] = {};
  autocompile_status_json(compile, sizeof compile);
  // "wedged" is worked out here: capture is enabled and the last sample is more than 30 seconds
  // old. An age of 30000 ms still gives 0 and 30001 gives 1; with capture disabled it is 0 at any
  // age.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
      "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
      "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
      "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}",
      id, enabled, triggers, futile, backoff, static_cast<unsigned long long>(pressure),
      static_cast<unsigned long long>(overlay_autocapture_last_insns_delta()), enabled && age > 30000 ? 1 : 0,
      overlay_autocapture_gate_name(), static_cast<unsigned long long>(age), active, write_state, job, job_attempts,
      provider_pending, provider_attempts, compile[0] ? compile : "{}");
}

void handle_autocompile_run(int id, const char*) {
  PsxCodeProvider* provider = code_provider_active();
  // A provider may be absent or have no request function; both answer "started":0 and not an
  // error. An empty "backend" can tell the first case from the second.
  const int started = provider && provider->request ? provider->request() : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started,
                        escaped(provider ? provider->name : "").c_str());
}

void handle_event_ring_dump(int id, const char* request) {
  char path[256] = "event_ring.json";
  json_get_str(request, "path", path, sizeof path);
  std::string resolved;
  if (!output_path(id, path, &resolved)) return;
  const int entries = event_ring_dump_file(resolved.c_str());
  // Only a negative result counts as a failure; 0 is an ordinary reply for a dump without entries.
  if (entries < 0) return debug_send_error(id, "event_ring file open failed");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, escaped(path).c_str(), entries);
}

void handle_event_ring_tail(int id, const char* request) {
  int n = json_get_int(request, "n", 64);
  // The limit bounds the allocation below as well as the reply.
  n = n < 1 ? 1 : (n > 4000 ? 4000 : n);
  // Allows 256 bytes per event plus two spare slots: the default 64 events give 66 * 256 = 16896
  // bytes, the maximum of 4000 gives 1024512.
  const size_t size = (static_cast<size_t>(n) + 2) * 256;
  // The nothrow form turns a failed allocation into an error reply, where plain new would throw
  // through the handler.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return debug_send_error(id, "alloc failed");
  // Terminated up front, so that a dump that writes nothing reads as empty and is sent as null.
  buffer[0] = '\0';
  event_ring_dump_json(buffer.get(), size, n);
  send_value(id, "ring", buffer[0] ? std::string(buffer.get()) : std::string("null"));
}

void handle_event_ring_clear(int id, const char*) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}
