// CD-ROM, DMA and disc commands: the drive's debug snapshot, the diagnostic rings the drive and the
// DMA controller fill (last sector, sector and command history, drive trace, DMA trace, CD-ROM DMA
// history), the CD-ROM DMA log, the disc tray and runtime menu, and the load speed-ups. Rings are
// read by sequence: a slot is listed only while it still holds the sequence asked for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_host.h"
#include "debug/debug_server_internal.h"
#include "disc/cdrom.h"
#include "gpu/gpu_ws.h"
#include "gpu/source_gpu_runtime.h"
#include "host/frame_loop.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/spu.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_runtime_menu.h"
#include "overlay/psx_savestate_menu.h"
#include "runtime/core/dma.h"
#include "runtime/core/dma_media_jobs.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "state/psx_rewind.h"

namespace {

int clamp_int(int value, int low, int high) { return std::min(std::max(value, low), high); }

// Sequences start at 0 and total is the next one to be given out. With total 100 and a ring of 64,
// the slots can still hold 36 to 99, so 36 is returned; a ring that has not filled yet starts at
// 0.
uint64_t oldest_of(uint64_t total, uint64_t ring) { return total > ring ? total - ring : 0; }

// A non-negative bound drops what lies outside it.
bool within(int64_t value, int lo, int hi) { return !(lo >= 0 && value < lo) && !(hi >= 0 && value > hi); }

// The kind is a character code and its case matters: 'D' is a DMA record but 'd' a CDDA sector,
// and 'S' and 's' tell a delivered sector from a skipped one.
const char* trace_kind_name(uint8_t kind) {
  switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

const char* command_kind_name(uint8_t kind) { return kind == 'C' ? "exec" : kind == 'Q' ? "queued" : "unknown"; }

const char* dma_kind_name(uint32_t kind) {
  return kind == 'S' ? "start" : kind == 'W' ? "write" : kind == 'C' ? "complete" : "unknown";
}

// stop_at is a limit on the size of the whole reply, not of this array. The closing bracket is
// added even when the limit ends the loop early, so the JSON stays balanced. Sixteen bytes take
// 113 characters: 16 of 6, 15 commas and the brackets.
void add_byte_strings(ReplyText& out, const uint8_t* bytes, int count, size_t stop_at) {
  out.add("[");
  for (int i = 0; i < count && out.size() < stop_at; ++i) out.add("%s\"0x%02X\"", i ? "," : "", bytes[i]);
  out.add("]");
}

// The head every ring listing shares; false, with the "oom" reply sent, when its buffer is missing.
bool open_listing(int id, ReplyText& out, uint64_t total, uint64_t oldest) {
  // Callers return at once on false, because the error reply has already gone out and a second
  // reply for the same id must not follow.
  if (!out.ok()) {
    debug_send_error(id, "oom");
    return false;
  }
  // Leaves the entries array open. Each true result has to be matched by one finish_listing call,
  // which closes the array and the object.
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest));
  return true;
}

// Ends a listing: "]," then the elements printed, as one reply line.
void finish_listing(int id, ReplyText& out, int emitted) {
  out.add("],\"emitted\":%d}", emitted);
  // Asked again after the entries were added: a buffer that has failed by then gives the error
  // reply in place of the listing.
  if (!out.ok()) return debug_send_error(id, "oom");
  out.send();
}

}  // namespace

// ---- Drive snapshot and last sector ----

void handle_cdrom_state(int id, const char*) {
  CdromDebugSnapshot s{};
  cdrom_debug_snapshot(&s);
  // Several reply keys differ from the fields behind them: read_hold_cycles and read_hold_events
  // come from reserved[0] and reserved[1], the sector_* positions from the fifo_* fields, and the
  // pending delay and phase from pending_in and pending_armed. Arguments are matched to the format
  // by position alone, so a key and its argument must be added or moved together.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
      "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
      "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
      "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
      "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
      "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
      "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
      "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
      "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
      id, static_cast<unsigned long long>(s.trace_seq), s.disc_ready, s.index, s.status, s.request, s.irq_enable,
      s.irq_flag, s.mode, s.param_count, s.response_read, s.response_count, s.data_available, s.fifo_pos, s.fifo_size,
      s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay,
      static_cast<unsigned long long>(s.reserved[0]), static_cast<unsigned long long>(s.reserved[1]),
      static_cast<unsigned long long>(s.int1_pended), static_cast<unsigned long long>(s.int1_lost),
      s.pending_dataready, static_cast<unsigned long long>(s.consumer_waits),
      static_cast<unsigned long long>(s.consumer_wait_cycles), static_cast<unsigned long long>(s.ring_starved),
      static_cast<unsigned long long>(s.ring_dropped), s.filter_file, s.filter_channel, s.muted, s.seek_min, s.seek_sec,
      s.seek_sect, s.pending_cmd, s.pending_active, s.pending_in, s.pending_armed, s.last_lba, s.last_size,
      static_cast<uint32_t>(s.last_frame), s.last_mode, s.last_have_raw, s.i_stat);
}

void handle_cdrom_sector_dump(int id, const char* request) {
  const int offset = std::max(json_get_int(request, "offset", 0), 0);
  // The upper limit is the size of the buffer allocated below, so the copy is never asked for more
  // than it can hold. Change the two together.
  const int len = clamp_int(json_get_int(request, "len", 128), 1, 2340);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[2340]);
  if (!bytes) return debug_send_error(id, "oom");
  CdromLastSectorInfo info{};
  // A negative result is taken as nothing copied. The reply's len is this count and not the length
  // asked for, so a client can see a short or empty copy.
  const int copied = std::max(cdrom_debug_copy_last_sector(offset, len, bytes.get(), &info), 0);
  // Two hex digits for each byte, plus 512 for the text around them: a full 2340-byte copy gets
  // 5192 characters.
  ReplyText out(static_cast<size_t>(copied) * 2 + 512);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
          "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%d,"
          "\"hex\":\"",
          id, info.data_available, info.fifo_pos, info.fifo_size, info.lba, info.size, static_cast<uint32_t>(info.frame),
          info.mode, info.have_raw, offset, copied);
  out.add_hex(bytes.get(), static_cast<size_t>(copied));
  out.add("\"}");
  debug_server_send_line(out.c_str());
}

// ---- Drive rings ----

void handle_cdrom_sector_history(int id, const char* request) {
  const int count = clamp_int(json_get_int(request, "count", 64), 1, 8192);
  // A number is decimal, a string hexadecimal: the scanner hands both over as hexadecimal text.
  char lba_text[32];
  // A missing or empty lba turns the filter off. Base 16 accepts the text with or without a
  // prefix, so "96" and "0x96" both select sector 150.
  const bool by_lba = json_get_str(request, "lba", lba_text, sizeof lba_text) && lba_text[0];
  const int32_t lba = by_lba ? static_cast<int32_t>(std::strtoul(lba_text, nullptr, 16)) : 0;
  const CdromSectorHistoryRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  const uint64_t oldest = oldest_of(total, kCdromSectorHistoryEntries);
  // Each entry asked for gets 760 characters. The loop stops adding at budget - 504 and the buffer
  // has 256 beyond the budget, so the last entry and the closing text have at least 504 + 256 =
  // 760 left. The other budgeted listings keep the same balance with their own sizes; a longer
  // entry format needs all of these numbers looked at again.
  const size_t budget = static_cast<size_t>(count) * 760;
  ReplyText out(budget + 256);
  if (!open_listing(id, out, total, oldest)) return;
  int emitted = 0;
  // Runs from the newest record back to the oldest. seq starts one past the newest and is lowered
  // at the top of the body, so the test against oldest also keeps it from wrapping below 0.
  for (uint64_t seq = total; seq > oldest && emitted < count && out.size() < budget - 504;) {
    --seq;
    const CdromSectorHistoryRecord& r = ring[seq % kCdromSectorHistoryEntries];
    // Records passed over do not use up the count, so a search for one lba can go through the
    // whole ring to find its matches.
    if (r.seq != seq || (by_lba && r.lba != lba)) continue;
    // The recorded length is held to the sample array before it is used for reading, and bytes_len
    // reports this shortened figure. The record's full length is the separate size member.
    const uint16_t kept = std::min<uint16_t>(r.sample_length, sizeof r.sample);
    // The eight info bytes are printed in index order, from raw_mode at 0 to skip_reason at 7.
    out.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
            "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
            "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
            emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.lba, r.length, r.frame, r.mode, r.raw,
            r.info[0], r.info[1], r.info[2], r.info[3], r.info[4], r.info[5], r.info[6], r.info[7], kept);
    out.add_hex(r.sample, kept);
    out.add("\"}");
    ++emitted;
  }
  finish_listing(id, out, emitted);
}

// Lists newest first, and the count applies to records that pass the frame filter. A bound left
// out is -1, which leaves that side open: frame_lo 100 alone lists frame 100 and later.
void handle_cdrom_command_history(int id, const char* request) {
  const int count = clamp_int(json_get_int(request, "count", 128), 1, 8192);
  const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
  const CdromCommandRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  const uint64_t oldest = oldest_of(total, kCdromCommandHistoryEntries);
  const size_t budget = static_cast<size_t>(count) * 800;
  ReplyText out(budget + 256);
  if (!open_listing(id, out, total, oldest)) return;
  int emitted = 0;
  for (uint64_t seq = total; seq > oldest && emitted < count && out.size() < budget - 544;) {
    --seq;
    const CdromCommandRecord& r = ring[seq % kCdromCommandHistoryEntries];
    if (r.seq != seq || !within(r.frame, frame_lo, frame_hi)) continue;
    out.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":",
            emitted ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.frame,
            command_kind_name(r.kind), r.command, r.param_count);
    // param_count above is printed as recorded, while the array shows at most 16 bytes. The limit
    // here is lower than the one for the response below, which leaves room for the fields printed
    // between the two arrays.
    add_byte_strings(out, r.params, std::min<int>(r.param_count, 16), budget + 160);
    out.add(",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
            "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,"
            "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
            r.status, r.request, r.irq_enable, r.irq_flag, r.mode, r.seek_min, r.seek_sec, r.seek_sect, r.read_min,
            r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active, r.queued_cmd,
            r.queued_valid, r.func, r.store_pc, r.i_stat);
    add_byte_strings(out, r.response, std::min<int>(r.response_count, 16), budget + 240);
    out.add("}");
    ++emitted;
  }
  finish_listing(id, out, emitted);
}

// Lists oldest first, unlike the sector and command histories. Here the count picks the newest
// sequences before the frame filter is applied, so a filtered dump can return fewer entries than
// asked for although older matches are still in the ring.
void handle_cdrom_trace_dump(int id, const char* request) {
  const int count = clamp_int(json_get_int(request, "count", 256), 1, 65536);
  const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
  const CdromTraceRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  const uint64_t oldest = oldest_of(total, kCdromTraceEntries);
  const size_t budget = static_cast<size_t>(count) * 640;
  ReplyText out(budget + 256, ReplyText::InReply{});
  if (!open_listing(id, out, total, oldest)) return;
  int emitted = 0;
  // With total 1000 and count 256 the dump covers 744 to 999. The comparison keeps the unsigned
  // subtraction from wrapping when fewer records exist than were asked for, and the outer max
  // drops sequences whose slots have been reused.
  const uint64_t first = std::max(total > static_cast<uint64_t>(count) ? total - count : 0, oldest);
  for (uint64_t seq = first; seq < total && out.size() < budget - 384; ++seq) {
    const CdromTraceRecord& r = ring[seq % kCdromTraceEntries];
    if (r.seq != seq || !within(r.frame, frame_lo, frame_hi)) continue;
    // By hand: a full ring is 26 MiB of text, which printf takes well over its time goal to write.
    ReportText t = out.tail();
    // The separating comma is part of the first piece of text and depends on emitted, not on seq,
    // because the first sequences of the window may have been skipped.
    t.put(emitted ? ",{\"seq\":" : "{\"seq\":").u64(r.seq).lit(",\"kind\":\"").put(trace_kind_name(r.kind));
    t.lit("\",\"addr\":").qhex(r.address).lit(",\"val\":").qhex(r.value).lit(",\"w\":").u64(r.width);
    t.lit(",\"func\":").qhex(r.func).lit(",\"pc\":").qhex(r.store_pc).lit(",\"frame\":").u64(r.frame);
    t.lit(",\"i_stat\":").qhex(r.i_stat).lit(",\"index\":").u64(r.index);
    t.lit(",\"stat\":\"").hex(r.status, 2).lit("\",\"request\":\"").hex(r.request, 2);
    t.lit("\",\"irq_enable\":\"").hex(r.irq_enable, 2).lit("\",\"irq_flag\":\"").hex(r.irq_flag, 2);
    t.lit("\",\"mode\":\"").hex(r.mode, 2).lit("\",\"param\":").u64(r.param_count);
    t.lit(",\"resp_read\":").u64(r.response_read).lit(",\"resp_count\":").u64(r.response_count);
    // Printed through int32_t so that a negative position reads as one: the bits 0xFFFFFFFF come
    // out as -1. The size and the two delays below are treated the same way.
    t.lit(",\"sector_avail\":").u64(r.data_available).lit(",\"sector_pos\":").i64(int32_t(r.fifo_pos));
    t.lit(",\"sector_size\":").i64(int32_t(r.fifo_size)).lit(",\"pending_cmd\":\"").hex(r.pending_cmd, 2);
    t.lit("\",\"pending\":").u64(r.pending_active).lit(",\"pending_delay\":").i64(int32_t(r.cycles_to_pending));
    t.lit(",\"reading\":").u64(r.reading).lit(",\"read_cmd\":\"").hex(r.read_cmd, 2);
    t.lit("\",\"read_delay\":").i64(int32_t(r.read_delay)).ch('}');
    // The text built in t becomes part of the reply here. The loop's size test works on out, so
    // each record has to be committed before the next one is begun.
    out.commit(t);
    ++emitted;
  }
  finish_listing(id, out, emitted);
}

// ---- DMA rings ----

void handle_dma_trace_dump(int id, const char* request) {
  // The count selects the last sequences and there is no frame filter, so an entry is missing from
  // the window only when its slot no longer holds that sequence or the size limit is reached.
  const int count = clamp_int(json_get_int(request, "count", 256), 1, 16384);
  const DmaTraceEntry* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  const uint64_t oldest = oldest_of(total, kDmaTraceEntries);
  const size_t budget = static_cast<size_t>(count) * 512;
  ReplyText out(budget + 256);
  if (!open_listing(id, out, total, oldest)) return;
  int emitted = 0;
  const uint64_t first = std::max(total > static_cast<uint64_t>(count) ? total - count : 0, oldest);
  // The room kept back is 256 here, and with the 256 past the budget that makes the 512 characters
  // allowed for one entry.
  for (uint64_t seq = first; seq < total && out.size() < budget - 256; ++seq) {
    const DmaTraceEntry& r = ring[seq % kDmaTraceEntries];
    if (r.seq != seq) continue;
    out.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\","
            "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
            "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.frame, dma_kind_name(r.kind),
            static_cast<uint32_t>(r.channel), r.written, r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after,
            r.i_stat_before, r.i_stat_after, r.func_addr, r.store_pc);
    ++emitted;
  }
  finish_listing(id, out, emitted);
}

// Lists oldest first in both modes; newest only moves the starting point. Without it the first
// matches in the ring are listed, up to count. With it the frame filter sees only the last count
// sequences. For total 1000, oldest 0 and count 256 the start is 0 or 744.
void handle_dma_cdrom_history(int id, const char* request) {
  const int count = clamp_int(json_get_int(request, "count", 256), 1, 8192);
  const int frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const CdromDmaHistoryEntry* ring = nullptr;
  const uint64_t total = dma_debug_get_cdrom_history(&ring);
  const uint64_t oldest = oldest_of(total, kCdromDmaHistoryEntries);
  const size_t budget = static_cast<size_t>(count) * 1152;
  ReplyText out(budget + 256);
  if (!open_listing(id, out, total, oldest)) return;
  int emitted = 0;
  uint64_t first = oldest;
  // Comparing the held span with the count makes sure that the new start lies after oldest, so the
  // subtraction cannot wrap and no reused slot is asked for.
  if (newest && total - oldest > static_cast<uint64_t>(count)) first = total - count;
  for (uint64_t seq = first; seq < total && emitted < count && out.size() < budget - 896; ++seq) {
    const CdromDmaHistoryEntry& r = ring[seq % kCdromDmaHistoryEntries];
    if (r.seq != seq || !within(r.start_frame, frame_lo, frame_hi)) continue;
    out.add("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
            "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
            "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
            "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
            "\"completed\":%u,\"first_words\":",
            emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.start_frame, r.end_frame, r.start_addr,
            r.end_addr, r.words, r.words_done, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.i_stat_start,
            r.i_stat_end, r.func_addr, r.store_pc, static_cast<int32_t>(r.sector_lba),
            static_cast<int32_t>(r.sector_bytes), static_cast<int32_t>(r.fifo_pos_start),
            static_cast<int32_t>(r.fifo_pos_end), r.sector_mode, r.fifo_data_start, r.fifo_data_end, r.completed);
    // Both word lists are held to 16 entries whatever the record's counts say. For the size of the
    // whole transfer use requested_words and moved_words.
    out.add_words(r.first_words, std::min<size_t>(r.first_count, 16));
    out.add(",\"last_words\":");
    out.add_words(r.last_words, std::min<size_t>(r.last_count, 16));
    out.add("}");
    ++emitted;
  }
  finish_listing(id, out, emitted);
}

// ---- Clears ----

void handle_cdrom_sector_history_clear(int id, const char*) {
  cdrom_debug_clear_sector_history();
  debug_send_ok(id);
}
void handle_cdrom_command_history_clear(int id, const char*) {
  cdrom_debug_clear_command_history();
  debug_send_ok(id);
}
void handle_cdrom_trace_clear(int id, const char*) {
  cdrom_debug_clear_trace();
  debug_send_ok(id);
}
void handle_dma_trace_clear(int id, const char*) {
  dma_debug_clear_trace();
  debug_send_ok(id);
}

// ---- Disc, tray and runtime menu ----

void handle_cd_read_log(int id, const char* request) {
  // A negative tail turns into a very large unsigned number, so -1 asks for everything: the
  // smallest of tail, total and the ring size is what counts below.
  const uint32_t tail = static_cast<uint32_t>(json_get_int(request, "tail", 256));
  const int lba_lo = json_get_int(request, "lba_lo", -1), lba_hi = json_get_int(request, "lba_hi", -1);
  const int max_entries = json_get_int(request, "max_entries", 65536);
  const uint32_t total = cd_dma_log_get_total();
  const uint32_t window = std::min({tail, total, kCdDmaLogEntries});
  // This reply goes out in pieces: the head here, then one piece for each entry, then the closing
  // line. No early return may come between them, or the client is left with an unfinished object.
  // The count is the size of the window examined, not the number of entries printed.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
                        static_cast<int>(window));
  int printed = 0;
  for (uint32_t index = total - window; index < total && printed < max_entries; ++index) {
    // Preset to -1 so that an index for which the log gives no sector is recognised below and
    // skipped.
    int32_t lba = -1;
    uint32_t dest = 0, size = 0;
    cd_dma_log_get_entry(index, &lba, &dest, &size);
    if (lba == -1 || !within(lba, lba_lo, lba_hi)) continue;
    debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", printed ? "," : "", lba, dest, size);
    ++printed;
  }
  debug_server_send_line("]}");
}

void handle_disc_tray_log(int id, const char*) {
  const PsxDiscTrayEvent* ring = nullptr;
  const uint64_t total = psx_disc_tray_log(&ring);
  ReplyText out(12 * 1024);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
  bool first = true;
  // Oldest event first. At most kPsxDiscTrayLogSize events are listed, while total goes on
  // counting past that.
  for (uint64_t seq = oldest_of(total, kPsxDiscTrayLogSize); seq < total; ++seq) {
    const PsxDiscTrayEvent& e = ring[seq % kPsxDiscTrayLogSize];
    out.add("%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,\"result\":\"%s\","
            "\"rewind_dropped\":%d}",
            first ? "" : ",", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
            psx_disc_tray_origin_name(e.origin), e.requested, e.from, e.to,
            psx_disc_tray_result_name(static_cast<uint32_t>(e.result)), e.rewind_dropped);
    first = false;
  }
  out.add("]}");
  debug_server_send_line(out.c_str());
}

// With n 0 or left out this is a query and the tray is not touched. A disc change that fails still
// gets the full reply, with ok false, so the client sees which disc is selected now. Only an empty
// roster or a missing buffer gives an error reply.
void handle_disc_select(int id, const char* request) {
  const int n = json_get_int(request, "n", 0);
  const int count = cdrom_disc_roster_count();
  if (count == 0) return debug_send_error(id, "no multi-disc roster registered");
  bool ok = true;
  if (n != 0) ok = psx_disc_tray_cycle(static_cast<uint32_t>(n), PSX_TRAY_FROM_DEBUG_SELECT) == PSX_TRAY_OK;
  ReplyText out(32 * 1024);
  if (!out.ok()) return debug_send_error(id, "oom");
  out.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, ok ? "true" : "false", count,
          cdrom_disc_selected());
  // Static, so the 2048 bytes stay off the stack. All calls share it, so two calls must not run at
  // the same time.
  static char escaped[2048];
  // Stops while there is still room for one escaped path of full size and 128 characters for its
  // quotes and the closing members. With very long paths the list can therefore be shorter than
  // count.
  for (int disc = 1; disc <= count && out.remaining() > 2048 + 128; ++disc) {
    const char* path = cdrom_disc_roster_path(disc);
    // A disc without a path is listed as an empty string, which keeps the positions right: element
    // 0 is disc 1.
    psx::json_escape(escaped, sizeof escaped, path ? path : "");
    out.add("%s\"%s\"", disc > 1 ? "," : "", escaped);
  }
  out.add("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
          static_cast<uint32_t>(cdrom_mounted_sector_count()), cdrom_mounted_track_count());
  debug_server_send_line(out.c_str());
}

// Passes 0 to the tray where a roster number would go. The disc select command cannot do this,
// since it treats 0 as a query. has_disc is read after the cycle and shows its outcome.
void handle_cd_reinsert(int id, const char*) {
  const int result = psx_disc_tray_cycle(0, PSX_TRAY_FROM_DEBUG_REINSERT);
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, result == PSX_TRAY_OK ? "true" : "false",
                        cdrom_has_disc() ? "true" : "false");
}

// Every request ends in the same status reply, read after the operation. A missing op or "status"
// only reports, and an unknown op changes nothing and gives ok false.
void handle_runtime_menu(int id, const char* request) {
  char op[32] = "";
  json_get_str(request, "op", op, sizeof op);
  const int n = json_get_int(request, "n", 0);
  const int button = json_get_int(request, "button", -1);
  bool ok = true;
  if (std::strcmp(op, "open") == 0) {
    // Not over the save-state menu or the rewind browser, as with the host's own keys: their loops
    // hold the game and serve these requests.
    int save_menu_open = 0;
    psx_savestate_menu_get_state(&save_menu_open, nullptr, nullptr);
    // The order matters: the menu is opened only after both other screens are found closed, since
    // the call that opens it comes last in the chain.
    ok = !save_menu_open && !psx_rewind_is_open() && psx_runtime_menu_open() != 0;
  } else if (std::strcmp(op, "close") == 0) {
    psx_runtime_menu_close();
  } else if (std::strcmp(op, "select") == 0) {
    ok = psx_runtime_menu_select_disc(n) != 0;
  } else if (std::strcmp(op, "insert") == 0) {
    ok = psx_runtime_menu_insert() != 0;
  } else if (std::strcmp(op, "input") == 0) {
    psx_runtime_menu_input(button, 0);
  } else if (op[0] && std::strcmp(op, "status") != 0) {
    ok = false;
  }
  const PsxDiscTrayEvent* ring = nullptr;
  const uint64_t events = psx_disc_tray_log(&ring);
  // The newest event is at events - 1, so after 5 events it is sequence 4. With no events the
  // subtraction would wrap, so 0 is reported; tray_events tells that case from a real result of 0.
  const int last_result = events ? ring[(events - 1) % kPsxDiscTrayLogSize].result : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,\"last_result\":%d}", id,
      ok ? "true" : "false", psx_runtime_menu_is_open() ? "true" : "false", psx_runtime_menu_selected_disc(),
      psx_disc_tray_mounted_disc(), static_cast<unsigned long long>(events), last_result);
}

// ---- Drive speed, bursts, timing and the load speed-ups ----

void handle_cdrom_instant_rate(int id, const char* request) {
  const int n = json_get_int(request, "n", 0);
  // Zero, a negative number or no n leaves the rate alone. The reply reads the rate back from the
  // drive instead of repeating n.
  if (n > 0) cdrom_set_instant_rate(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

void handle_cd_overwrite(int id, const char*) {
  // Reading does not reset anything, so repeated requests show the count growing while the first
  // overwrite stays beside the latest one.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
      "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
      id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame,
      g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame);
}

void handle_cdrom_bursts(int id, const char* request) {
  // The upper limit is the length of the array below; raise both or neither.
  const int count = clamp_int(json_get_int(request, "count", 32), 1, 128);
  CdromBurst bursts[128];
  const int held = cdrom_get_bursts(bursts, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                        cdrom_get_burst_total(), cdrom_get_instant_rate());
  for (int i = 0; i < held; ++i) {
    const CdromBurst& b = bursts[i];
    // Both end frames belong to the burst, hence the + 1: frames 100 to 104 are 5 frames, and a
    // burst inside one frame counts as 1.
    debug_server_send_fmt(
        "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,\"divisor\":%u}",
        i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
        static_cast<unsigned long long>(b.last_ms - b.first_ms), b.sectors, static_cast<uint32_t>(b.rate),
        static_cast<uint32_t>(b.divisor));
  }
  debug_server_send_line("]}");
}

void handle_cdrom_timing(int id, const char* request) {
  // Done before the figures are read, so a reply to a reset request already shows the cleared
  // state. Any value other than 1 only reads.
  if (json_get_int(request, "reset", 0) == 1) cdrom_timing_reset();
  char members[2048];
  members[0] = '\0';
  cdrom_timing_stats_json(members, sizeof members);
  // The figures arrive as bare members without braces, and the comma is added only when there are
  // some. Ending the buffer at its first byte beforehand keeps the reply valid if nothing is
  // written to it.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

void handle_turbo_loads(int id, const char* request) {
  const int n = json_get_int(request, "n", -1);
  // Only 0 and 1 change the setting; any other n is a query. The -1 holds the place of the audio
  // sink setting, which this command does not choose, and the state is read back afterwards for
  // the reply.
  if (n == 0 || n == 1) debug_host().set_speed_modes(n, -1);
  DebugSpeedModes modes{};
  debug_host().speed_modes(&modes);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                        "\"turbo_frames\":%llu}",
                        id, modes.turbo_loads, cdrom_load_in_progress(), fntrace_is_game_started(),
                        static_cast<unsigned long long>(modes.turbo_frames));
}

void handle_turbo_audio_sink(int id, const char* request) {
  const int n = json_get_int(request, "n", -1);
  // The counterpart of the turbo loads command: here the first argument is the -1 and the second
  // carries the new value.
  if (n == 0 || n == 1) debug_host().set_speed_modes(-1, n);
  DebugSpeedModes modes{};
  debug_host().speed_modes(&modes);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                        modes.audio_sink, modes.audio_sink_active, static_cast<unsigned long long>(modes.audio_sink_frames));
}

void handle_load_transitions(int id, const char* request) {
  const int count = clamp_int(json_get_int(request, "count", 128), 1, 512);
  const uint64_t total = debug_host().load_transition_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, static_cast<unsigned long long>(total));
  bool first = true;
  // With total 600 and count 128 this covers 472 to 599. No oldest sequence is worked out, because
  // the host refuses those it cannot supply and they are skipped.
  for (uint64_t seq = total > static_cast<uint64_t>(count) ? total - count : 0; seq < total; ++seq) {
    PsxLoadTransition t{};
    if (!debug_host().load_transition_get(seq, &t)) continue;
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
        first ? "" : ",", static_cast<unsigned long long>(seq), t.frame, t.ticks, t.read_active, t.loading, t.turbo,
        t.window_reads);
    first = false;
  }
  debug_server_send_line("]}");
}
