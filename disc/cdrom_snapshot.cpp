// The drive's snapshot section: a versioned drive block (versions 0-5, told apart by length and by
// their four-byte tags) and, while a source timing model is in force, the "SCD2" block. Deadlines
// travel as cycles remaining in the drive block and as absolute cycles in the source block (the
// snapshot restores the cycle counter). One field walk serves the size pass, the writer, the
// validator and the reader, so they always agree.
#include <algorithm>
#include <climits>
#include <cstring>

#include "common/byte_cursor.h"
#include "disc/cdrom_internal.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Lengths are the running total of walk_drive at each version's end, so a changed field means a
// changed constant. V1 adds 18,804 bytes: a 4-byte tag, four words and eight ring slots of 2,348
// bytes each. V2 and V3 add 5 bytes each, V4 adds 12 and V5 adds 9.
constexpr uint32_t kDriveV0 = 4935, kDriveV1 = 23739, kDriveV2 = 23744, kDriveV3 = 23749, kDriveV4 = 23761,
                   kDriveV5 = 23770;
// The fixed part of walk_source: tag, flags, the five deadlines, the lid fields and the two
// trailing bytes. The optional parts are counted separately and must match the branches of that
// walk byte for byte.
constexpr uint32_t kSourceBase = 61, kSourceFifo = 4096 + 8 + kCdSectorBytes + 4;
// These bits are stored in the payload and compared on load, so a bit must keep its position and
// new models need new bits.
constexpr uint32_t kFlagFirmware = 1u << 0, kFlagColdStatus = 1u << 1, kFlagTocSeek = 1u << 2, kFlagExplicitSeek = 1u << 3,
                   kFlagPipeline = 1u << 4, kFlagClock = 1u << 5, kFlagDrive = 1u << 6, kFlagCdda = 1u << 7,
                   kFlagDrawFirst = 1u << 8, kFlagXaEof = 1u << 9, kFlagFifo = 1u << 10, kFlagLid262 = 1u << 11,
                   kFlagLid242 = 1u << 12, kFlagLid27 = 1u << 13, kFlagTray210 = 1u << 14;
// Clock is three deadlines, the 32-byte digest and five words. Cdda is seven words, the delay
// line, eight response bytes and two words. Head is six words and one deadline.
constexpr uint32_t kSourceClock = 3 * 8 + 32 + 5 * 4, kSourceCdda = 7 * 4 + 4704 + 8 + 8, kSourceHead = 6 * 4 + 8;
constexpr uint32_t kInt1PresentMax = 2001;  // one acknowledge's 2,000-cycle hold, plus the "set" marker

// Everything the section carries besides g_cd: the speeds and the values stored as remaining cycles.
struct Extra {
  int32_t speed_divisor, game_divisor, instant_rate;
  // In present, 0 means no deadline. int1_present is the remaining count plus one, so that 0 can
  // mean "not set" and 1 "due right now".
  uint32_t present, pending_left, int1_present, fifo_unread, frame_stamp;
  uint32_t flags;
  // Source block.
  uint8_t src_seek_paused;
  int32_t src_read_start_lba;
  // Absolute cycle values, unlike the remaining counts above. They are copied back unchanged and
  // need the cycle counter they were taken against.
  uint64_t src_pending_present_due, src_pending_due, src_irq_present_due, src_next_due, src_lid_due;
  uint8_t src_lid_open, src_shell, src_notice, src_response;
  int32_t src_lid_irq;
  uint8_t tape_digest[32];
  // tape_count is the length of the tape at save time; with the digest it identifies the tape,
  // while position and calls say how far it was drawn.
  uint32_t tape_count, tape_position, tape_calls;
};

// Builds the flag word from the live models. It serves both as the content of a new snapshot and
// as the value that a loaded one must equal, so a section only loads under the same set of models.
uint32_t source_flags() {
  const CdSourceModels& m = g_cd.models;
  // Any non-zero setting counts as on, so a model switch of 2 gives the same flag as 1.
  const auto bit = [](int32_t on, uint32_t flag) { return on ? flag : 0u; };
  return bit(g_cd.firmware_model, kFlagFirmware) | bit(g_cd.cold_status_model, kFlagColdStatus) |
         bit(m.toc_seek, kFlagTocSeek) | bit(m.explicit_seek, kFlagExplicitSeek) | bit(m.read_pipeline, kFlagPipeline) |
         bit(m.clock, kFlagClock) | bit(m.drive, kFlagDrive) | bit(m.cdda, kFlagCdda) |
         bit(m.reset_draw_first, kFlagDrawFirst) | bit(m.xa_eof, kFlagXaEof) | bit(g_cd.source_fifo_model, kFlagFifo) |
         bit(m.lid_262, kFlagLid262) | bit(m.lid_242, kFlagLid242) | bit(m.lid_27, kFlagLid27) |
         bit(m.tray_210, kFlagTray210);
}

// Gives 0 when no model is on, and also when explicit seek is the only one, since the V5 drive
// block already carries the flag word and seek_paused. With the clock model alone the result is 61
// + 76 = 137 bytes.
uint32_t source_block_bytes(uint32_t flags) {
  if ((flags & ~kFlagExplicitSeek) == 0) return 0;
  return kSourceBase + ((flags & kFlagClock) ? kSourceClock : 0) + ((flags & kFlagCdda) ? kSourceCdda : 0) +
         ((flags & kFlagDrive) ? kSourceHead : 0) + ((flags & kFlagFifo) ? kSourceFifo : 0);
}

// A deadline of 0 (unset) and one already reached both give 0. The cap is applied in 64 bits
// before the narrowing cast, so a far deadline cannot wrap to a small count.
uint32_t remaining(uint64_t due, uint64_t now, uint64_t cap) {
  return due == 0 || due <= now ? 0 : static_cast<uint32_t>(std::min(due - now, cap));
}

// Binds a field walk to one cursor: Out copies the state into bytes, In copies bytes into the state.
struct Out {
  PsxByteWriter& w;
  void u8(const uint8_t& v) { w.u8(v); }
  void u32(const int32_t& v) { w.u32(static_cast<uint32_t>(v)); }
  void u32(const uint32_t& v) { w.u32(v); }
  void u64(const uint64_t& v) { w.u64(v); }
  void bytes(const void* p, size_t n) { w.bytes(p, n); }
  void tag(const char* t) { w.tag(t); }
  void u32_as_u8(const int32_t& v) { w.u8(static_cast<uint8_t>(v)); }  // a one-byte flag kept in an int
  // The writer never stops early, so it produces the newest drive block whatever version was
  // loaded before.
  bool more(uint32_t) const { return true; }
};

// Calls must keep the same names as in Out, because the walks are templates compiled against both.
struct In {
  PsxByteReader& r;
  uint32_t end;  // drive block length: the walk stops at the version's end
  bool tag_ok = true;
  void u8(uint8_t& v) { v = r.u8(); }
  void u32(int32_t& v) { v = static_cast<int32_t>(r.u32()); }
  void u32(uint32_t& v) { v = r.u32(); }
  void u64(uint64_t& v) { v = r.u64(); }
  void bytes(void* p, size_t n) { r.bytes(p, n); }
  void tag(const char* t) { r.tag(t); }
  // Accepts 0 to 255; the value checks after the walk refuse anything above 1.
  void u32_as_u8(int32_t& v) { v = r.u8(); }
  // The version ends are tested with a strict comparison: a V1 block has end 23739, passes
  // kDriveV0 and stops at kDriveV1 before the "CDF3" tag is read.
  bool more(uint32_t at) const { return r.ok() && end > at; }
};

// The order of calls here is the stored layout. A new field goes after the last one behind its own
// length constant and tag; inserting it earlier would shift the older versions that still have to
// load.
template <class Io, class State, class X>
void walk_drive(Io& io, State& s, X& x) {
  io.u8(s.index_reg), io.u8(s.stat_reg), io.u8(s.request_reg), io.u8(s.irq_enable), io.u8(s.irq_flag);
  io.u32(s.intc_latched), io.u32(s.irq_generation), io.u32(s.intc_latched_generation), io.u32(x.present);
  io.bytes(s.param_fifo, 16), io.u32(s.param_count);
  io.bytes(s.response_fifo, 16), io.u32(s.response_read), io.u32(s.response_count);
  io.bytes(s.fifo.data, kCdSectorBytes), io.u32(s.fifo.pos), io.u32(x.fifo_unread), io.u32(s.fifo.size);
  io.bytes(s.last_sector_buffer, kCdSectorBytes), io.u32(s.last_sector_lba), io.u32(s.last_sector_size);
  io.bytes(s.last_valid_subq, 12), io.u32(s.last_valid_subq_available), io.u32(x.frame_stamp);
  io.u8(s.last_sector_mode), io.u8(s.last_sector_have_raw), io.u8(s.last_sector_raw_mode);
  io.u8(s.last_xa_file), io.u8(s.last_xa_channel), io.u8(s.last_xa_submode), io.u8(s.last_xa_coding);
  io.u8(s.seek_min), io.u8(s.seek_sec), io.u8(s.seek_sect);
  io.u32(s.setloc_lba), io.u32(s.setloc_seek_far), io.u32(s.reading);
  io.u32(s.read_min), io.u32(s.read_sec), io.u32(s.read_sect);
  io.u8(s.mode_reg), io.u8(s.read_cmd), io.u32(s.read_delay);
  io.u8(s.filter_file), io.u8(s.filter_channel), io.u8(s.muted);
  io.u32(s.cdda_playing), io.u32(s.cdda_track), io.u32(s.cdda_lba), io.u32(s.cdda_delay);
  io.u32(s.cdda_data_end_pending), io.u32(s.xa_data_end_pending), io.u64(s.cdda_sectors_played);
  io.u32(s.xa_hist_l[0]), io.u32(s.xa_hist_l[1]), io.u32(s.xa_hist_r[0]), io.u32(s.xa_hist_r[1]);
  io.u8(s.xa_stream_file), io.u8(s.xa_stream_channel), io.u8(s.xa_stream_coding), io.u32(s.xa_stream_active);
  io.u32(x.speed_divisor), io.u32(x.game_divisor), io.u32(x.instant_rate);
  io.u8(s.pending.cmd), io.u32(s.pending.active), io.u32(x.pending_left), io.u32(s.pending.armed);
  io.u8(s.queued.cmd), io.bytes(s.queued.params, 16), io.u32(s.queued.count), io.u32(s.queued.valid);
  io.u8(s.pending_dataready), io.u8(s.pending_dataready_stat);
  if (!io.more(kDriveV0)) return;
  // From here on each version opens with its tag, and the test before it must name the length of
  // the version that just ended.
  io.tag("CDF2");
  io.u32(s.ring_read), io.u32(s.ring_write), io.u32(s.pending_dataready_slot), io.u32(x.int1_present);
  // The whole ring travels, including slots already consumed, so the block length does not depend
  // on the ring's state.
  for (auto& slot : s.ring) io.bytes(slot.data, kCdSectorBytes), io.u32(slot.pos), io.u32(slot.size);
  if (!io.more(kDriveV1)) return;
  io.tag("CDF3"), io.u32_as_u8(s.setloc_pending);
  if (!io.more(kDriveV2)) return;
  io.tag("CDF4"), io.u8(s.read_has_sector);
  if (!io.more(kDriveV3)) return;
  io.tag("CDF5"), io.bytes(s.pending_vol, 4), io.bytes(s.decode_vol, 4);
  if (!io.more(kDriveV4)) return;
  io.tag("CDF6"), io.u32(x.flags), io.u32_as_u8(s.seek_paused);
}

// The flag word read first decides which optional parts follow. source_values_ok later insists
// that it equals the live flags, the same ones from which parse computed the block's length.
template <class Io, class State, class X>
void walk_source(Io& io, State& s, X& x) {
  io.tag("SCD2"), io.u32(x.flags), io.u8(x.src_seek_paused), io.u32(x.src_read_start_lba);
  io.u64(x.src_pending_present_due), io.u64(x.src_pending_due), io.u64(x.src_irq_present_due);
  io.u64(x.src_next_due), io.u64(x.src_lid_due), io.u8(x.src_lid_open), io.u8(x.src_shell), io.u32(x.src_lid_irq);
  // These branches must mirror source_block_bytes: a part walked but not counted there, or the
  // reverse, breaks the size that writer and reader agree on.
  if (x.flags & kFlagClock) {
    io.u64(s.src_command_due), io.u64(s.src_ready_due), io.u64(s.src_reset_due);
    io.bytes(x.tape_digest, 32), io.u32(x.tape_count), io.u32(x.tape_position), io.u32(x.tape_calls);
    io.u32(s.src_command_phase), io.u32(s.src_args_remaining);
  }
  if (x.flags & kFlagCdda) {
    CdSourceCdda& c = s.scdda;
    io.u32(c.resync), io.u32(c.q_seen), io.u32(c.watch_track), io.u32(c.stepped), io.u32(c.primed);
    io.u32(c.line_index), io.u32(c.report_tens), io.bytes(c.delay_line, sizeof c.delay_line);
    io.bytes(c.irq_response, sizeof c.irq_response), io.u32(c.irq_type), io.u32(c.irq_count);
  }
  if (x.flags & kFlagDrive) {
    io.u32(s.head.valid), io.u32(s.head.lba), io.u32(s.head.target), io.u64(s.head.due);
    io.u32(s.head.hold_logical), io.u32(s.src_reset_phase), io.u32(s.head.subq_lba);
  }
  io.u8(x.src_notice), io.u8(x.src_response);
  if (x.flags & kFlagFifo) {
    io.bytes(s.source_fifo, sizeof s.source_fifo), io.u32(s.source_fifo_rd), io.u32(s.source_fifo_end);
    io.bytes(s.source_sector, kCdSectorBytes), io.u32(s.source_sector_unloaded);
  }
}

// Takes one reading of the cycle counter for the remaining counts, so they stay consistent with
// each other. Besides feeding the writer, it gives parse its starting values.
Extra capture() {
  const uint64_t now = psx_cycle_count;
  Extra x{};
  x.speed_divisor = g_disc_speed_divisor;
  x.game_divisor = g_game_divisor;
  x.instant_rate = g_instant_max_per_frame;
  x.present = remaining(g_cd.irq_present_due, now, INT32_MAX);
  // An inactive pending response has a meaningless due, so 0 is stored. When active, 0 means that
  // it is due at once.
  x.pending_left = g_cd.pending.active ? remaining(g_cd.pending.due, now, INT32_MAX) : 0;
  // The acknowledge holds a pended INT1 back 2,000 cycles at most; the cap keeps the writer within
  // what the validator accepts.
  if (g_cd.pending_present_due)
    x.int1_present = 1 + remaining(g_cd.pending_present_due, now, kInt1PresentMax - 1);
  // Derived from the FIFO at save time, which is why it lives in Extra and not in the drive state.
  x.fifo_unread = g_cd.fifo.unread();
  x.flags = source_flags();
  x.src_seek_paused = g_cd.seek_paused ? 1 : 0;
  x.src_pending_present_due = g_cd.pending_present_due;
  x.src_pending_due = g_cd.pending.due;
  x.src_irq_present_due = g_cd.irq_present_due;
  x.src_next_due = g_cd.timing_next_due;
  x.src_lid_due = g_cd.lid_due;
  x.src_lid_open = g_cd.lid_open ? 1 : 0;
  x.src_shell = g_cd.lid_shell_report ? 1 : 0;
  x.src_lid_irq = g_cd.lid_irq_pending ? 1 : 0;
  x.src_notice = g_cd.lid_notice_pending;
  x.src_response = g_cd.lid_response;
  x.src_read_start_lba = g_cd.src_read_start_lba;
  const CdTape& tape = cd_source_tape();
  std::memcpy(x.tape_digest, tape.digest, 32);
  x.tape_count = static_cast<uint32_t>(tape.words.size());
  x.tape_position = tape.position;
  x.tape_calls = tape.calls;
  return x;
}

// The drive state a section describes, checked before anything of it applies.
struct Parsed {
  // Starts as a copy of the live drive, so members the section doesn't carry, such as the disc and
  // the models, keep their live values when the whole struct is assigned back.
  CdromState s;
  Extra x;
  uint32_t drive_length;
};

// Works in 64 bits so that unsigned fields are not misread: 0xFFFFFFFF arrives as 4294967295 and
// fails an upper bound instead of passing as -1.
bool in_range(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

bool drive_values_ok(const Parsed& p) {
  const CdromState& s = p.s;
  const Extra& x = p.x;
  // Counts are held to the 16-byte arrays they index, and response_read may equal response_count,
  // which means that everything has been read.
  if (!in_range(s.param_count, 0, 16) || !in_range(s.response_count, 0, 16) ||
      !in_range(s.response_read, 0, s.response_count) || !in_range(s.queued.count, 0, 16))
    return false;
  if (!in_range(s.last_sector_size, 0, kCdSectorBytes)) return false;
  if (x.present > INT32_MAX || x.pending_left > INT32_MAX) return false;
  if (x.speed_divisor < 0 || x.game_divisor < 0 || !in_range(x.instant_rate, 1, 4096)) return false;
  // A V0 block has no ring, so the ring fields still hold the live drive's values;
  // cdrom_snapshot_read replaces them.
  if (p.drive_length == kDriveV0) return true;
  if (!in_range(s.ring_read, 0, 7) || !in_range(s.ring_write, 0, 7) || !in_range(s.pending_dataready_slot, 0, 7))
    return false;
  if (x.int1_present > kInt1PresentMax) return false;
  // pos is bounded by the slot's own size and size by the sector buffer, which together keep a
  // read position inside the data.
  for (const CdSectorBuffer& slot : s.ring)
    if (!in_range(slot.pos, 0, slot.size) || !in_range(slot.size, 0, kCdSectorBytes)) return false;
  if (p.drive_length >= kDriveV2 && s.setloc_pending > 1) return false;
  if (p.drive_length >= kDriveV3 && s.read_has_sector > 1) return false;
  // Only V5 carries the flags and seek_paused. For shorter blocks x.flags is still the live word
  // from capture.
  if (p.drive_length >= kDriveV5 && (x.flags != source_flags() || s.seek_paused > 1)) return false;
  return true;
}

bool source_values_ok(const Parsed& p) {
  const CdromState& s = p.s;
  const Extra& x = p.x;
  if (x.flags != source_flags() || x.src_seek_paused > 1 || !in_range(x.src_read_start_lba, -150, 450000)) return false;
  if (x.src_lid_open > 1 || x.src_shell > 1 || !in_range(x.src_lid_irq, 0, 1)) return false;
  // seek_paused is stored in both blocks, and the two copies must agree.
  if (static_cast<int32_t>(x.src_seek_paused) != s.seek_paused) return false;
  if (x.flags & kFlagClock) {
    const CdTape& tape = cd_source_tape();
    // The loaded tape may be longer than the saved one as long as it begins with the same words.
    // Each draw consumes at least one word, so the position can't be below the number of calls.
    if (x.tape_count < 1 || x.tape_count > tape.words.size() ||
        !cd_tape_identity_matches(tape, x.tape_digest, x.tape_count, 1) || x.tape_position > x.tape_count ||
        x.tape_position < x.tape_calls || !in_range(s.src_command_phase, -1, 1) || !in_range(s.src_args_remaining, 0, 16))
      return false;
  }
  if (x.flags & kFlagCdda) {
    const CdSourceCdda& c = s.scdda;
    // report_tens comes from a four-bit value, so 0 to 15 are possible; 255 matches none of them
    // and lets the next report through. line_index selects one of two delay lines, and irq_count
    // is limited to the eight response bytes.
    if (c.resync > 1 || c.q_seen > 1 || c.line_index > 1 || !in_range(c.watch_track, -1, 255) || c.primed > 2 ||
        (c.report_tens >= 16 && c.report_tens != 255) || c.irq_type > 5 || c.irq_count > 8)
      return false;
  }
  if (x.flags & kFlagDrive) {
    // The head settles 150 sectors before a Setloc target, so a target near the disc start lies below 0.
    const CdHead& h = s.head;
    // A valid head needs a non-zero due: cd_source_head_advance catches up one period at a time
    // and would otherwise step through every period since cycle 0.
    if (!in_range(h.valid, 0, 1) || !in_range(h.lba, -150, 450000) || !in_range(h.target, -150, 450000) ||
        (h.valid && h.due == 0) || !in_range(h.hold_logical, 0, 1) || !in_range(s.src_reset_phase, 0, 3) ||
        !in_range(h.subq_lba, -150, 450000))
      return false;
  }
  // A pending notice only makes sense while the tray model is on.
  if (x.src_notice > 1 || (x.src_notice && !(x.flags & kFlagTray210))) return false;
  if (x.flags & kFlagFifo) {
    if (!in_range(s.source_fifo_rd, 0, s.source_fifo_end) || !in_range(s.source_fifo_end, 0, 4096) ||
        !in_range(s.source_sector_unloaded, 0, kCdSectorBytes))
      return false;
  }
  return true;
}

// Parses a section into out without touching the drive; false for anything malformed.
bool parse(const uint8_t* bytes, uint32_t length, Parsed& out) {
  if (!bytes) return false;
  const uint32_t flags = source_flags();
  const uint32_t source = source_block_bytes(flags);
  // This subtraction matters only when source is 0; otherwise the exact length test below decides
  // and drive is set again.
  uint32_t drive = length - source;
  // With any model flag on, only V5 will do, because older blocks can't say which models they were
  // saved under. Explicit seek alone has no source block but still needs exactly 23,770 bytes.
  if (source > 0 || flags != 0) {
    if (length != kDriveV5 + source) return false;
    drive = kDriveV5;
  } else if (length != kDriveV0 && length != kDriveV1 && length != kDriveV2 && length != kDriveV3 &&
             length != kDriveV4 && length != kDriveV5) {
    return false;
  }
  // Seeding from the live drive gives fields missing from an old version a defined value: a V3
  // block, for example, leaves pending_vol and decode_vol as they are now.
  out.s = g_cd;
  out.x = capture();
  out.drive_length = drive;
  PsxByteReader r(bytes, drive);
  In in{r, drive};
  walk_drive(in, out.s, out.x);
  // Both conditions are needed: the walk must consume the block exactly, and the values must be in
  // range before the source block is looked at.
  if (!r.at_end() || !drive_values_ok(out)) return false;
  if (source == 0) return true;
  PsxByteReader rs(bytes + drive, source);
  In ins{rs, source};
  walk_source(ins, out.s, out.x);
  return rs.at_end() && source_values_ok(out);
}

// Shared by validate and read, each of which overwrites it, so the two must not run at the same
// time.
Parsed s_parsed;  // ~30 KB: static, not on the stack

}  // namespace

// Depends on the models currently on, so the size must be asked for again if they change before
// the write.
uint32_t cdrom_snapshot_bytes() { return kDriveV5 + source_block_bytes(source_flags()); }

// The buffer must hold cdrom_snapshot_bytes() bytes under the models in force at this call.
void cdrom_snapshot_write(uint8_t* out) {
  Extra x = capture();
  PsxByteWriter w(out, cdrom_snapshot_bytes());
  Out o{w};
  walk_drive(o, g_cd, x);
  if (source_block_bytes(x.flags)) walk_source(o, g_cd, x);
}

int cdrom_snapshot_validate(const uint8_t* payload, uint32_t length) { return parse(payload, length, s_parsed); }

// Parses again by itself, so it doesn't rely on an earlier validate call. On failure it returns 0
// with g_cd and the speed settings untouched.
int cdrom_snapshot_read(const uint8_t* payload, uint32_t length) {
  psx_cycles_horizon_drop();
  if (!parse(payload, length, s_parsed)) return 0;
  CdromState& s = s_parsed.s;
  const Extra& x = s_parsed.x;
  const uint32_t drive = s_parsed.drive_length;
  // Remaining counts are added to this value, so the cycle counter must already be the one that
  // the machine resumes with.
  const uint64_t now = psx_cycle_count;
  s.last_sector_frame = 0;
  // The data FIFO's size and position are repaired here, not refused. Size goes first because the
  // position is judged against it.
  if (s.fifo.size > kCdSectorBytes || s.fifo.size < 0) s.fifo.size = 0;
  if (s.fifo.pos < 0 || s.fifo.pos > s.fifo.size) s.fifo.pos = 0;
  if (drive < kDriveV1) {
    // An old block carries no ring: the data FIFO's sector becomes slot 0.
    for (CdSectorBuffer& slot : s.ring) slot = CdSectorBuffer{};
    s.ring[0] = s.fifo;
    s.ring_read = s.ring_write = s.pending_dataready_slot = 0;
  }
  // Without these defaults an old block would inherit the values of the drive that was running
  // before the load.
  if (drive < kDriveV2) s.setloc_pending = 0;
  if (drive < kDriveV3) s.read_has_sector = 0;
  // Derived for old blocks: not reading while status bit 0x02 is set counts as paused.
  if (drive < kDriveV5) s.seek_paused = !s.reading && (s.stat_reg & 0x02);
  // Undoes the plus-one marker: a stored 501 becomes now + 500, a stored 1 becomes now, and 0
  // stays unset.
  s.pending_present_due = x.int1_present > 0 && drive >= kDriveV1 ? now + x.int1_present - 1 : 0;
  s.irq_present_due = x.present > 0 ? now + x.present : 0;
  s.pending.due = s.pending.active ? now + x.pending_left : 0;
  // A read whose delay has run out is due immediately; without a read there is no deadline.
  s.timing_next_due = s.reading && s.read_delay > 0 ? now + static_cast<uint64_t>(s.read_delay) : s.reading ? now : 0;
  s.lid_due = 0;
  s.lid_open = s.lid_shell_report = 0;
  s.lid_irq_pending = 0;
  // The absolute deadlines replace those just computed from remaining counts, which loses nothing
  // to capping or to the zero case in remaining().
  if (source_block_bytes(x.flags)) {
    s.pending_present_due = x.src_pending_present_due;
    s.pending.due = x.src_pending_due;
    s.irq_present_due = x.src_irq_present_due;
    s.timing_next_due = x.src_next_due;
    s.lid_due = x.src_lid_due;
    s.lid_open = x.src_lid_open;
    s.lid_shell_report = x.src_shell;
    s.lid_irq_pending = x.src_lid_irq;
    s.lid_notice_pending = x.src_notice;
    s.lid_response = x.src_response;
    s.src_read_start_lba = x.src_read_start_lba;
    // The tape lives outside g_cd, so its position is restored separately; the next draw then
    // continues with the word that followed the save. Digest and count were only needed for the
    // check.
    if (x.flags & kFlagClock) {
      cd_source_tape().position = x.tape_position;
      cd_source_tape().calls = x.tape_calls;
    }
  } else if (s.disc) {
    // A shell-open status with its error bit is a lid mid-cycle: let it close by itself.
    if ((s.stat_reg & 0x11) == 0x11) {
      s.lid_due = now + kCdLidCycleOpen;
      s.lid_open = s.lid_shell_report = 1;
    } else if (s.stat_reg & 0x10) {
      s.lid_open = 1;
    }
  }
  // The first write to the live drive, reached only after every check has passed.
  g_cd = s;
  g_disc_speed_divisor = x.speed_divisor;
  g_game_divisor = x.game_divisor;
  g_instant_max_per_frame = x.instant_rate;
  return 1;
}

// Works from g_cd, not from a payload: the read deadline is rebuilt from read_delay, and the lid
// state is cleared, including what a source block had just restored. A read with no delay left
// gets 0 here, whereas cdrom_snapshot_read makes it due now.
void cdrom_resync_deadlines_after_restore() {
  psx_cycles_horizon_drop();
  g_cd.timing_next_due =
      g_cd.reading && g_cd.read_delay > 0 ? psx_cycle_count + static_cast<uint64_t>(g_cd.read_delay) : 0;
  g_cd.lid_due = 0;
  g_cd.lid_open = g_cd.lid_shell_report = 0;
  g_cd.lid_irq_pending = 0;
}
