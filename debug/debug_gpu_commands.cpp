// GPU, GTE and movie decoder commands: GP0 opcode counts, the GP1 write trace, the GP0 command ring,
// VRAM upload and read histories, the shaded-quad capture, GTE registers and rings, and the movie
// decoder's state, event trace and the movie-skip configuration.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "gpu/gpu_debug.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "runtime/core/gte.h"
#include "runtime/core/interrupts_check.h"
#include "runtime/core/psx_abi.h"

namespace {

// Kinds index a table of twelve names, so 5 reads "decode_done". Number 0 and anything from 12 up
// both read "unknown". The entry order is the mapping: a name inserted in the middle renames the
// kinds after it in handle_mdec_trace's replies.
const char* mdec_kind_name(uint32_t kind) {
  static const char* const kNames[] = {"unknown",       "reset",       "ctrl_write",    "cmd_begin",
                                       "cmd_done",      "decode_done", "dma_in_start",  "dma_in_end",
                                       "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

// One of the GTE rings' texts in the envelope `head` ... "[%s]}" (formats given by each command).
template <typename Format>
void send_gte_ring(int id, int count, int (*dump)(char*, int, int), Format format) {
  // Budgets 256 bytes an entry plus 64 spare. The caller clamps `count` first, which keeps this
  // int product small: the largest request, 4,096 entries, takes 1,048,640 bytes.
  const int size = count * 256 + 64;
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(size)]);
  if (!text) return debug_send_error(id, "oom");
  // Terminated before the dump, so `format` still gets a readable string if the dump writes
  // nothing.
  text[0] = '\0';
  // A negative result from the dump counts as 0 emitted; the reply is still sent with ok true.
  const int emitted = std::max(dump(text.get(), size, count), 0);
  format(emitted, text.get());
}

}  // namespace

// Lists the opcodes that were counted at least once, keyed by their hex number. The buffer allows
// 24 bytes for each of 256 opcodes; the longest entry, a comma, "0xFF" in quotes, a colon and a
// ten-digit count, takes 18.
void handle_gpu_opcodes(int id, const char*) {
  ReplyText out(256 * 24 + 64);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
  // Opcode 0 may be skipped, so the separator depends on whether an entry was written and not on
  // `op`.
  bool first = true;
  for (uint32_t op = 0; op < 256; ++op) {
    const uint32_t n = gpu_get_opcode_count(op);
    if (!n) continue;
    out.add("%s\"0x%02X\":%u", first ? "" : ",", op, n);
    first = false;
  }
  out.add("}}");
  debug_server_send_line(out.c_str());
}

// Walks the GP1 ring from the oldest entry, or from the newest when `newest` is set, and lists the
// entries whose frame lies within frame_lo to frame_hi inclusive. `total` counts what was
// recorded, `available` what the ring still holds, and `emitted` what this reply lists, so a
// client can tell overwritten entries from filtered ones.
void handle_gp1_dump(int id, const char* request) {
  const DebugRing& ring = g_debug_rings[kRingGp1];
  if (!ring.base) return debug_send_error(id, "gp1 trace not initialized");
  const int frame_lo = json_get_int(request, "frame_lo", 0);
  const int frame_hi = json_get_int(request, "frame_hi", INT_MAX);
  const uint32_t count = static_cast<uint32_t>(std::clamp(json_get_int(request, "count", 4096), 1, 524288));
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const uint64_t total = ring.seq;
  // Until the ring has filled, just the first `total` slots hold records; after that the whole
  // ring does.
  const uint64_t held = std::min<uint64_t>(total, ring.entries);
  // Sized to what can be listed, not to the largest possible reply, and never past what one reply may
  // hold: a longer list would be dropped whole.
  const size_t listed = static_cast<size_t>(std::min<uint64_t>({held, count, kDebugReplyListLimit / 512}));
  ReplyText out(listed * 512 + 256);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<uint32_t>(held));
  // Masking replaces a modulo for the wrap below, which holds only while `entries` is a power of
  // two.
  const uint64_t mask = ring.entries - 1;
  // `head` is the slot written next, so in a ring that has wrapped it is also the oldest record.
  // Before that the oldest is slot 0.
  const uint64_t start = total > ring.entries ? ring.head : 0;
  uint32_t emitted = 0;
  // Entries outside the frame range use up `i` but not `emitted`, so a narrow range can search the
  // whole ring for `count` matches. The size test ends the list before it outgrows the reply
  // buffer.
  for (uint64_t i = 0; i < held && emitted < count && out.size() < listed * 512; ++i) {
    // With 8 entries, head 3 and 11 records written, newest-first starts at (3 + 8 - 1) & 7 = slot
    // 2 and steps down, while oldest-first starts at slot 3 and steps up. Adding `entries` before
    // subtracting keeps the unsigned sum from going below zero.
    const uint64_t slot = newest ? (ring.head + ring.entries - 1 - i) & mask : (start + i) & mask;
    const DebugGp1Entry& e = *debug_ring_entry<DebugGp1Entry>(kRingGp1, slot);
    const int frame = static_cast<int>(e.frame);
    if (frame < frame_lo || frame > frame_hi) continue;
    out.add("%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"frame\":%u}",
            emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0,
            e.a1, e.sr, e.epc, e.frame);
    ++emitted;
  }
  out.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// Reports the GP0 ring's totals, limits and frame span without listing commands. The span comes
// back as 64-bit frame numbers and is cut to 32 bits for the reply.
void handle_gpu_ring_stats(int id, const char*) {
  uint64_t first = 0, last = 0;
  gpu_gp0_ring_frame_span(&first, &last);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
      static_cast<unsigned long long>(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(),
      static_cast<uint32_t>(first), static_cast<uint32_t>(last));
}

// The GP0 command ring keeps no records in this program, so every frame answers an empty list.
void handle_gpu_frame_dump(int id, const char* request) {
  // The default of -1 makes an absent frame and a negative one fail alike.
  const int frame = json_get_int(request, "frame", -1);
  if (frame < 0) return debug_send_error(id, "missing frame");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":0,\"max_words\":%u,\"entries\":[]}", id,
                        static_cast<uint32_t>(frame), gpu_gp0_ring_max_words());
}

// Lists the recorded VRAM uploads with the register values and ten stack words kept for each.
// `count` is written before the loop, so it gives the history's size even when the list stops
// early for lack of room.
void handle_a0_history(int id, const char*) {
  ReplyText out(64 * 1024);
  if (!out.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
  const int count = static_cast<int>(gpu_get_a0_count());
  out.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
  // Stops once fewer than 501 of the 65,536 bytes remain, which leaves room for the entry being
  // written and the closing brackets.
  for (int i = 0; i < count && out.size() < 65036; ++i) {
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, stack[10] = {};
    uint64_t frame = 0;
    // Three getters each return part of one upload's record, so they must be called with the same
    // index to describe the same upload.
    gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
    gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack);
    gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
    out.add("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
            "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":",
            i ? "," : "", i, x, y, w, h, fw0, fw1, static_cast<int>(words), func, sp, ra, s1, s2, a0, a1,
            static_cast<uint32_t>(frame));
    out.add_words(stack, 10);
    out.add("}");
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// The read-side counterpart of handle_a0_history. `count` is the number of records the loop can
// list; `total` comes from a separate counter.
void handle_c0_history(int id, const char*) {
  ReplyText out(64 * 1024);
  if (!out.ok()) return debug_send_error(id, "oom");
  const int count = static_cast<int>(gpu_get_c0_count());
  out.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
          static_cast<unsigned long long>(gpu_get_c0_total()));
  // An entry is started only while at least 301 of the 65,536 bytes are free, so a long history
  // ends between two entries and not inside one.
  for (int i = 0; i < count && out.size() <= 65235; ++i) {
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
    gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
    out.add("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
            i ? "," : "", i, static_cast<uint32_t>(gpu_get_c0_frame(i)), x, y, w, h, func, sp, s1, fw0, fw1,
            static_cast<int>(reads));
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// Arms the capture and replies at once, without waiting for quads to be drawn. The client reads
// the result later with handle_get_quads.
void handle_capture_quads(int id, const char*) {
  gpu_arm_shaded_quad_capture();
  debug_send_ok(id);
}

// Returns the captured quads as four x,y pairs and four colours each. `quads` is pointed at
// records the GPU code owns, so nothing is freed here, and it is read only when `count` is above
// 0.
void handle_get_quads(int id, const char*) {
  const GpuShadedQuadRecord* quads = nullptr;
  const uint32_t count = gpu_get_shaded_quad_capture(&quads);
  ReplyText out(8192);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, static_cast<int>(count));
  // Keeps at least 257 of the 8,192 bytes free for the next quad; `count` still gives the captured
  // number if the list is cut.
  for (uint32_t i = 0; i < count && out.size() <= 7935; ++i) {
    const GpuShadedQuadRecord& q = quads[i];
    // The mask drops the top byte of each colour word, leaving the 24 colour bits: 0x38FF8040 is
    // sent as "0xFF8040".
    out.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
            q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.colour[0] & 0xFFFFFFu,
            q.colour[1] & 0xFFFFFFu, q.colour[2] & 0xFFFFFFu, q.colour[3] & 0xFFFFFFu);
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// Dumps the 32 control and 32 data registers straight from the CPU state's arrays, so the words
// appear as stored there.
void handle_gte_state(int id, const char*) {
  const CPUState* cpu = debug_cpu_ptr;
  // The CPU pointer may still be null when a request arrives, and the register arrays below are
  // read through it.
  if (!cpu) return debug_send_error(id, "no cpu");
  ReplyText out(2048);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
          static_cast<unsigned long long>(gte_get_exec_count()));
  out.add_words(cpu->gte_ctrl, 32);
  out.add(",\"gte_data\":");
  out.add_words(cpu->gte_data, 32);
  out.add("}");
  debug_server_send_line(out.c_str());
}

// Sends up to 4,096 entries of the RTP ring. The dump function supplies the entries as JSON text,
// which goes into the brackets unescaped; the total is read after the dump has run.
void handle_gte_ring_dump(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 64), 1, 4096);
  send_gte_ring(id, count, gte_rtp_ring_dump_json, [&](int emitted, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          static_cast<unsigned long long>(gte_rtp_ring_total()), emitted, text);
  });
}

void handle_gte_intpl_dump(int id, const char* request) {
  // At the limit of 512 entries send_gte_ring allocates 131,136 bytes.
  const int count = std::clamp(json_get_int(request, "count", 64), 1, 512);
  const int offset = std::max(json_get_int(request, "offset", 0), 0);
  send_gte_ring(id, count, gte_intpl_ring_dump_json, [&](int emitted, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                          static_cast<unsigned long long>(gte_intpl_ring_total()), emitted, offset, text);
  });
}

// Here the count is in frames: it defaults to 120 and is held to 1 through 512. The list is sent
// under "frames" and, unlike the other GTE replies, comes without a running total.
void handle_gte_frame_stats(int id, const char* request) {
  const int frames = std::clamp(json_get_int(request, "frames", 120), 1, 512);
  send_gte_ring(id, frames, gte_fstat_dump_json, [&](int emitted, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, text);
  });
}

// Shares send_gte_ring with the dumps above, but with a limit of 256 entries, and names its
// running total "latch_total".
void handle_gte_latch_dump(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 64), 1, 256);
  send_gte_ring(id, count, gte_latch_dump_json, [&](int emitted, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                          static_cast<unsigned long long>(gte_latch_total()), emitted, text);
  });
}

// Takes one copy of the decoder's state and formats it, so the fields come from a single call.
// `trace_total` is the event count from which handle_mdec_trace derives its default range, so a
// client can poll here and then ask for the events that are new.
void handle_mdec_state(int id, const char*) {
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
      "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
      "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
      "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
      "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
      id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth, s.output_signed,
      s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status, s.decode_macroblocks,
      s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end, s.dma_in_words, s.dma_out_words,
      s.dma_read_underflows, static_cast<unsigned long long>(mdec_debug_get_event_total()));
}

// Copies the events from seq_lo up to seq_hi out of the trace, then formats the copy. Without
// bounds it takes the last 256. With 5,000 events recorded the oldest one kept is 904, the default
// range is 4744 to 5000, and a request for seq_lo 100 is raised to 904.
void handle_mdec_trace(int id, const char* request) {
  constexpr uint64_t kRing = 4096;
  const uint64_t total = mdec_debug_get_event_total();
  const uint64_t oldest = total > kRing ? total - kRing : 0;
  uint64_t seq_lo = total > 256 ? total - 256 : 0, seq_hi = total;
  char text[32];
  // Bounds travel as strings so that they can use 64 bits, and base 0 accepts both decimal and 0x
  // notation. An absent or empty string keeps the default.
  if (json_get_str(request, "seq_lo", text, sizeof text) && text[0]) seq_lo = std::strtoull(text, nullptr, 0);
  // An upper bound past the end is lowered to the number of events recorded.
  if (json_get_str(request, "seq_hi", text, sizeof text) && text[0]) seq_hi = std::min<uint64_t>(std::strtoull(text, nullptr, 0), total);
  // Events older than this have been overwritten in the ring, so the range must not begin before
  // them.
  seq_lo = std::max(seq_lo, oldest);
  const uint32_t count = static_cast<uint32_t>(std::clamp(json_get_int(request, "count", 256), 1, 4096));
  std::vector<MdecTraceEvent> events;
  try {
    // A vector reports a failed allocation by throwing; catching it turns the failure into an
    // error reply like those of the other commands.
    events.resize(count);
  } catch (const std::bad_alloc&) {
    return debug_send_error(id, "oom");
  }
  // An empty or reversed range copies nothing and gives an empty list, not an error.
  const uint32_t copied = seq_lo < seq_hi ? mdec_debug_copy_events(seq_lo, seq_hi, events.data(), count) : 0;
  const size_t budget = static_cast<size_t>(copied) * 384;
  ReplyText out(budget + 256);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
          static_cast<unsigned long long>(seq_lo), static_cast<unsigned long long>(seq_hi));
  // With nothing copied `budget` is 0 and `budget - 128` wraps to a huge value, but `i < copied`
  // is tested first and already fails.
  for (uint32_t i = 0; i < copied && out.size() < budget - 128; ++i) {
    const MdecTraceEvent& e = events[i];
    out.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\",\"input_count\":%u,"
            "\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,\"blocks\":%u,"
            "\"stop_reason\":%u,\"underruns\":%u}",
            i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, mdec_kind_name(e.kind), e.value, e.command,
            e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason,
            e.underruns);
  }
  out.add("],\"emitted\":%u}", copied);
  debug_server_send_line(out.c_str());
}

void handle_mdec_trace_clear(int id, const char*) {
  mdec_debug_clear();
  debug_send_ok(id);
}

// Gathers in one reply what decides whether a movie is skipped and whether it is running: the
// host's skip configuration, the decoder's progress, the CD-ROM's streaming and interrupt counters
// and the pad's buttons.
void handle_fmv_state(int id, const char*) {
  int auto_skip = 0, no_xa_hold = 0;
  uint32_t total_table = 0, movie_id = 0;
  const char* path = nullptr;
  debug_host().fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
  char escaped[1024];
  // The path may hold backslashes or quotes, which would break the JSON string. A host with no
  // configuration file gives null, sent as the text "(null)".
  psx::json_escape(escaped, sizeof escaped, path ? path : "(null)");
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  // The CD interrupt count is entry 2 of the per-source deliveries, matching the CD-ROM's bit 2 in
  // the PlayStation's interrupt status register.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
      "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      id, escaped, auto_skip, no_xa_hold, total_table, movie_id, mdec_get_decode_count(), s.decode_macroblocks,
      s.dma_out_words, cdrom_xa_stream_active(), static_cast<unsigned long long>(cdrom_get_dataready_fires()),
      static_cast<unsigned long long>(g_exc_src_deliveries[2]), sio_get_pad_buttons());
}
