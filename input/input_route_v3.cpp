/*
 * Parses one recorded-input container from a stream, writes single extension entries and computes
 * RAM checkpoints. The public reader sets up a Reader, and read_container then checks the header
 * and total size, walks the extension entries, checks the entries against each other and folds the
 * frame records into run-length steps. Each stage returns null or a constant refusal text, which
 * passes up unchanged and ends the read. Info and replay data collect in the Reader and are copied
 * out only on success, while markers, checkpoints and steps go straight into the caller's arrays
 * and may be partly filled after a refusal.
 */
#include "input/input_route_v3.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/byte_cursor.h"
#include "common/le_bytes.h"
#include "runtime/core/psx_sha256.h"

namespace {

bool read_exact(FILE* f, void* out, size_t n) { return n == 0 || std::fread(out, 1, n, f) == n; }

// Seeking past the end of a file is not an error, so a skip relies on the lengths having been
// checked against the measured file size beforehand.
bool skip_bytes(FILE* f, uint64_t n) { return n == 0 || fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0; }

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Reads a text payload of at most `max` bytes, each accepted by `ok`, into out (terminated).
enum TextResult { kTextOk, kTextShort, kTextByte };
// The buffer must hold length + 1 bytes, and callers check the length first. Both failures leave
// it as an empty string, so no partial text remains.
TextResult read_text(FILE* f, uint32_t length, char* out, bool (*ok)(uint8_t)) {
  if (!read_exact(f, out, length)) return out[0] = 0, kTextShort;
  out[length] = 0;
  for (uint32_t i = 0; i < length; ++i)
    if (!ok(static_cast<uint8_t>(out[i]))) return out[0] = 0, kTextByte;
  return kTextOk;
}

bool printable_or_lf(uint8_t b) { return (b >= 32 && b <= 126) || b == '\n'; }
// Bytes of 128 and above pass here, so a name may hold UTF-8 text; the encoding itself is not
// checked. Identity, settings and product text stay within ASCII.
bool name_byte(uint8_t b) { return b >= 32 && b != 127; }
bool identity_byte(uint8_t b) { return b >= 32 && b <= 126; }

// The state of one read: what was seen so far, before anything is copied out.
struct Reader {
  FILE* f = nullptr;
  int64_t start = 0;
  bool replay_mode = false;
  const InputRouteStepArrays* steps = nullptr;
  InputRouteMarker* markers = nullptr;
  InputRouteCheckpoint* checkpoints = nullptr;
  InputRouteV3Info info{};
  InputRouteV3Replay rep{};
  bool have_port_layout = false, have_events = false, have_disc_set = false, have_name = false,
       have_product = false, have_settings = false, have_digests = false, have_thumb = false;
  std::unique_ptr<uint8_t[]> scratch;  // one checkpoint payload
  // Positions are relative to the container's first byte, so they hold even when the container
  // starts at a later offset in the file.
  int64_t pos() const { return static_cast<int64_t>(ftello(f)) - start; }
};

const char* read_port_layout(Reader& r, uint32_t len) {
  if (r.have_port_layout) return "duplicate port layout";
  r.have_port_layout = true;
  uint8_t b[6];
  if ((len != 5 && len != 6) || !read_exact(r.f, b, len)) return "port layout length";
  // The first four bytes are the port count as a little-endian word, so the upper three must be
  // zero, and one device byte follows for each port.
  if ((b[0] != 1 && b[0] != 2) || b[1] || b[2] || b[3] || len != 4u + b[0]) return "port layout";
  // A record is a 4-byte sequence number plus 4 bytes for device 1 or 8 for device 2. One device 1
  // gives 8; one device 2, or two of device 1, gives 12.
  uint32_t size = 4;
  for (uint32_t i = 0; i < b[0]; ++i) {
    if (b[4 + i] > 2) return "port device";
    size += b[4 + i] == 1 ? 4 : b[4 + i] == 2 ? 8 : 0;
  }
  if (size != r.info.record_size) return "port record size";
  r.info.port_count = b[0];
  for (uint32_t i = 0; i < b[0]; ++i) r.info.port_device[i] = b[4 + i];
  return nullptr;
}

// The count word that opens a list payload of `per`-byte items; false when it or the length is wrong.
bool read_count(Reader& r, uint32_t len, uint32_t per, uint32_t min, uint32_t max, uint32_t* count) {
  uint8_t c[4];
  if (len < 4 || !read_exact(r.f, c, 4)) return false;
  *count = psx_le_get32(c);
  // The maximum is tested before the multiplication, so the expected length is computed only for
  // counts the caller allows. Three console events need 4 + 8 * 3 = 28 bytes.
  return *count >= min && *count <= max && len == 4 + per * *count;
}

const char* read_console_events(Reader& r, uint32_t len) {
  if (r.have_events) return "duplicate console events";
  r.have_events = true;
  uint32_t count = 0;
  if (!read_count(r, len, 8, 0, 256, &count)) return "console events length";
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[8];
    if (!read_exact(r.f, e, 8)) return "short console event";
    const uint32_t frame = psx_le_get32(e);
    // Events may share a frame but may not go backwards, and one may sit at frame_count itself.
    if (e[6] || e[7] || frame > r.info.frame_count || frame < previous) return "console event frame/reserved/order";
    if (e[4] < 1 || e[4] > 4) return "console event kind";
    // Kinds 1 and 2 must carry disc 0, and kinds 3 and 4 a nonzero disc. The upper limit is
    // checked in read_container, since the disc set may come after this entry.
    if ((e[4] <= 2) != (e[5] == 0)) return "console event disc";
    previous = frame;
    r.info.console_events[i] = {frame, e[4], e[5]};
  }
  r.info.console_event_count = count;
  return nullptr;
}

const char* read_disc_set(Reader& r, uint32_t len) {
  if (r.have_disc_set) return "duplicate disc set";
  r.have_disc_set = true;
  uint32_t count = 0;
  if (!read_count(r, len, 36, 1, 8, &count)) return "disc set length";
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[36];
    if (!read_exact(r.f, e, 36)) return "short disc set";
    if ((e[0] != 1 && e[0] != 2) || e[1] || e[2] || e[3]) return "disc set kind/reserved";
    r.info.disc_set[i].kind = e[0];
    std::memcpy(r.info.disc_set[i].digest, e + 4, 32);
  }
  r.info.disc_set_count = count;
  return nullptr;
}

const char* read_capacity(Reader& r, uint32_t len) {
  if (r.info.capacity_admitted) return "duplicate capacity admission";
  uint8_t b[8];
  // The admission is a fixed pair of words, 1 and the maximum frame count; a file cannot ask for a
  // limit of its own.
  if (len != 8 || !read_exact(r.f, b, 8) || psx_le_get32(b) != 1 || psx_le_get32(b + 4) != kInputRouteV3MaxFrames)
    return "capacity admission";
  r.info.capacity_admitted = 1;
  return nullptr;
}

const char* read_identity_text(Reader& r, uint32_t tag, uint32_t len) {
  char* field = tag == kTagPin ? r.info.pin : tag == kTagSerial ? r.info.serial
                : tag == kTagBiosName ? r.info.bios : r.info.boot_mode;
  // The field doubles as its own "seen" flag. This works because accepted text has at least one
  // byte and none below 32, so its first byte is never zero.
  if (field[0]) return "duplicate identity tag";
  if (len == 0 || len > 127) return "identity text length";
  if (const char* e = input_route_v3_text(r.f, len, field)) return e;
  if (tag == kTagPin) {
    if (len != 40) return "pin length";
    for (uint32_t i = 0; i < len; ++i)
      if (!is_lower_hex(field[i])) return "pin hex";
  }
  // strcmp is nonzero on a difference, so the text is refused only when it differs from all four
  // names.
  if (tag == kTagBootMode && std::strcmp(field, "hle") && std::strcmp(field, "lle") &&
      std::strcmp(field, "hle-calls") && std::strcmp(field, "hle-boot"))
    return "boot mode";
  return nullptr;
}

const char* read_disc_digest(Reader& r, uint32_t len) {
  // Accepted kinds are 1 and 2, so a nonzero kind shows that a digest has already been read.
  if (r.info.disc_digest_kind) return "duplicate identity tag";
  uint8_t b[36];
  if (len != 36 || !read_exact(r.f, b, 36)) return "disc digest length";
  if ((b[0] != 1 && b[0] != 2) || b[1] || b[2] || b[3]) return "disc digest kind";
  r.info.disc_digest_kind = b[0];
  std::memcpy(r.info.disc_digest, b + 4, 32);
  return nullptr;
}

const char* read_marker(Reader& r, uint32_t len) {
  if (!r.markers) return "markers not admitted";
  uint8_t b[8];
  if (len != 8 || !read_exact(r.f, b, 8)) return "marker length";
  const uint8_t kind = b[4];
  // The END marker is accepted only in replay mode, where read_container requires it to be the
  // last one.
  const bool kind_ok = kind == kMarkerMenu || kind == kMarkerGameplay || (r.replay_mode && kind == kMarkerEnd);
  if (!kind_ok || b[5] || b[6] || b[7]) return "marker kind";
  const uint32_t frame = psx_le_get32(b);
  if (frame > r.info.frame_count) return "marker frame";
  const uint32_t n = r.info.marker_count;
  // Markers must strictly increase, unlike console events: 60 followed by 60 is refused, 60
  // followed by 61 is accepted.
  if (n && frame <= r.markers[n - 1].frame) return "marker order";
  if (n >= kInputRouteMaxMarkers) return "marker capacity";
  r.markers[n] = {frame, kind};
  r.info.marker_count = n + 1;
  return nullptr;
}

const char* read_checkpoint(Reader& r, uint32_t len) {
  if (!r.checkpoints) return "checkpoints not admitted";
  const uint32_t n = r.info.checkpoint_count;
  if (n >= kInputRouteMaxCheckpoints) return "checkpoint capacity";
  if (len != kInputRouteCheckpointBytes) return "checkpoint length";
  // Allocated at the first checkpoint and reused for later ones, so a file without checkpoints
  // never pays for it.
  if (!r.scratch) r.scratch.reset(new (std::nothrow) uint8_t[kInputRouteCheckpointBytes]);
  if (!r.scratch) return "checkpoint memory";
  if (!read_exact(r.f, r.scratch.get(), len)) return "short checkpoint";
  // The payload is frame, a zero word, cycle, SHA-256 and 512 page hashes: 4 + 4 + 8 + 32 + 4096 =
  // 4144 bytes. These reads must keep that order.
  PsxByteReader in(r.scratch.get(), len);
  // This fills the caller's slot directly, but checkpoint_count advances only after the last
  // check, so a refused entry is not counted.
  InputRouteCheckpoint& c = r.checkpoints[n];
  c.frame = in.u32();
  if (in.u32() != 0) return "checkpoint reserved";
  c.cycle = in.u64();
  in.bytes(c.ram_sha256, 32);
  for (uint64_t& h : c.page_hash) h = in.u64();
  if (c.frame > r.info.frame_count) return "checkpoint frame";
  if (n && c.frame <= r.checkpoints[n - 1].frame) return "checkpoint order";
  r.info.checkpoint_count = n + 1;
  return nullptr;
}

// Anchor, digests and cards are large: their positions are noted and the payload skipped.
const char* read_replay_mandatory(Reader& r, uint32_t tag, uint32_t len) {
  InputRouteV3Replay& p = r.rep;
  uint8_t w[4];
  switch (tag) {
    case kTagReplayAnchor:
      if (p.anchor_present) return "duplicate replay anchor";
      if (len == 0) return "replay anchor length";
      p.anchor_present = 1, p.anchor_position = r.pos(), p.anchor_length = len;
      return skip_bytes(r.f, len) ? nullptr : "short replay anchor";
    case kTagReplaySettings:
      if (r.have_settings) return "duplicate replay settings";
      r.have_settings = true;
      if (len == 0 || len > 4096) return "replay settings length";
      switch (read_text(r.f, len, p.settings, printable_or_lf)) {
        case kTextShort: return "short replay settings";
        case kTextByte: return "replay settings byte";
        default: p.settings_length = len; return nullptr;
      }
    case kTagReplayDigests: {
      if (r.have_digests) return "duplicate replay digests";
      r.have_digests = true;
      // Taken before the count word is read, so digest_position points at that word. The card and
      // thumbnail positions are taken after their leading word and point at the data.
      const int64_t at = r.pos();
      if (len < 4 || !read_exact(r.f, w, 4)) return "replay digests length";
      const uint64_t count = psx_le_get32(w);
      // The count is 64-bit, so the product cannot wrap. Three entries need 4 + 20 * 3 = 64 bytes,
      // and there may be at most frame_count + 1 entries.
      if (count > uint64_t(r.info.frame_count) + 1 || len != 4 + kReplayDigestEntryBytes * count)
        return "replay digests length";
      p.digest_count = static_cast<uint32_t>(count), p.digest_length = len, p.digest_position = at;
      return skip_bytes(r.f, len - 4) ? nullptr : "short replay digests";
    }
    case kTagReplayPowerOn:
      if (p.power_on) return "duplicate replay power-on";
      if (len != 4 || !read_exact(r.f, w, 4)) return "replay power-on length";
      if (psx_le_get32(w) != 0) return "replay power-on vblank";
      p.power_on = 1;
      return nullptr;
    default: {  // cards
      if (p.cards_present) return "duplicate replay cards";
      if (len < 4 || !read_exact(r.f, w, 4)) return "replay cards length";
      const uint32_t mask = psx_le_get32(w);
      // Bits 0 and 1 each stand for one card image. Mask 2 needs 4 + 131072 bytes and mask 3 needs
      // 4 + 262144; mask 0 is valid and marks the entry present with no image.
      const uint32_t cards = (mask & 1) + (mask >> 1 & 1);
      if (mask > 3 || len != 4 + kReplayCardBytes * cards) return "replay cards length";
      p.cards_present = 1, p.card_mask = mask, p.card_position = r.pos();
      return skip_bytes(r.f, len - 4) ? nullptr : "short replay cards";
    }
  }
}

const char* read_replay_optional(Reader& r, uint32_t tag, uint32_t len) {
  InputRouteV3Replay& p = r.rep;
  if (tag == kTagReplayThumbnail) {
    if (r.have_thumb) return "duplicate replay thumbnail";
    r.have_thumb = true;
    uint8_t h[4];
    if (len < 4 || len - 4 > 262144 || !read_exact(r.f, h, 4)) return "replay thumbnail length";
    const uint32_t w = psx_le_get16(h), ht = psx_le_get16(h + 2);
    if (!w || !ht || len != 4 + 4 * w * ht) return "replay thumbnail length";
    p.thumb_width = w, p.thumb_height = ht, p.thumb_position = r.pos();
    return skip_bytes(r.f, len - 4) ? nullptr : "short replay thumbnail";
  }
  if (tag == kTagReplayName) {
    if (r.have_name) return "duplicate replay name";
    r.have_name = true;
    if (len == 0 || len > 96) return "replay name length";
    switch (read_text(r.f, len, p.name, name_byte)) {
      case kTextShort: return "replay name length";
      case kTextByte: return "replay name byte";
      default: return nullptr;
    }
  }
  if (r.have_product) return "duplicate replay product";
  r.have_product = true;
  if (len == 0 || len > 1024) return "replay product length";
  switch (read_text(r.f, len, p.product, printable_or_lf)) {
    case kTextShort: return "replay product length";
    case kTextByte: return "replay product byte";
    default: return nullptr;
  }
}

// One entry's payload, exactly `len` bytes of the stream.
const char* read_entry(Reader& r, uint32_t tag, uint32_t len) {
  // Whichever reader is chosen must consume exactly len bytes, because read_extensions reads the
  // padding and the next entry head from where it stops.
  switch (tag) {
    case kTagPortLayout: return read_port_layout(r, len);
    case kTagConsoleEvents: return read_console_events(r, len);
    case kTagDiscSet: return read_disc_set(r, len);
    case kTagCapacity: return read_capacity(r, len);
    case kTagReplayAnchor:
    case kTagReplaySettings:
    case kTagReplayDigests:
    case kTagReplayPowerOn:
    case kTagReplayCards:
      return r.replay_mode ? read_replay_mandatory(r, tag, len) : "unsupported mandatory extension tag";
    case kTagPin:
    case kTagSerial:
    case kTagBiosName:
    case kTagBootMode: return read_identity_text(r, tag, len);
    case kTagDiscDigest: return read_disc_digest(r, len);
    case kTagMarker: return read_marker(r, len);
    case kTagCheckpoint: return read_checkpoint(r, len);
    case kTagReplayThumbnail:
    case kTagReplayName:
    case kTagReplayProduct:
      // Outside replay mode these tags are skipped like other optional entries, whereas the
      // mandatory replay tags above refuse the file.
      if (r.replay_mode) return read_replay_optional(r, tag, len);
      break;
    default:
      // Bit 31 marks a tag that a reader may skip when it does not know it. Tag 0x205 is refused
      // here, while 0x80000200 is passed over.
      if (!(tag & 0x80000000u)) return "unsupported mandatory extension tag";
      // Unknown tags in the identity and marker range are refused although bit 31 is set, so
      // 0x80000106 does not slip through as optional.
      if (tag >= 0x80000100u && tag <= 0x800001FFu) return "unsupported identity/marker tag";
      break;
  }
  return skip_bytes(r.f, len) ? nullptr : "short extension payload";
}

const char* read_extensions(Reader& r, uint32_t size) {
  uint32_t left = size;
  while (left) {
    uint8_t head[8];
    if (left < 8 || !read_exact(r.f, head, 8)) return "short extension entry";
    left -= 8;
    const uint32_t tag = psx_le_get32(head), len = psx_le_get32(head + 4);
    // Rounded up in 64 bits, so a length near the 32-bit limit cannot wrap to a small value.
    // Length 5 becomes 8, and 0xFFFFFFFF becomes 0x100000000, which exceeds any remaining size.
    const uint64_t padded = (uint64_t(len) + 3) & ~uint64_t(3);
    // Tested before the payload is touched, so no entry can reach beyond the extension area into
    // the frame records.
    if (padded > left) return "extension length";
    if (const char* e = read_entry(r, tag, len)) return e;
    uint8_t pad[3] = {};
    const size_t n = static_cast<size_t>(padded - len);
    if (!read_exact(r.f, pad, n) || !all_zero(pad, n)) return "extension padding";
    left -= static_cast<uint32_t>(padded);
  }
  return nullptr;
}

const char* read_container(Reader& r) {
  uint8_t head[kInputRouteV3HeaderBytes];
  if (!read_exact(r.f, head, sizeof head)) return "short header";
  PsxByteReader h(head, sizeof head);
  const uint64_t magic = h.u64();
  const uint32_t version = h.u32();
  r.info.record_size = h.u32();
  r.info.frame_count = h.u32();
  const uint32_t flags = h.u32(), ext = h.u32();
  if (magic != kInputRouteV3Magic || version != 3) return "header identity";
  if (r.info.frame_count < 1 || r.info.frame_count > kInputRouteV3MaxFrames) return "frame count";
  if (flags) return "flags";
  if (ext % 4 || ext > kInputRouteV3MaxExtension) return "extension size";
  // The size is measured by seeking to the end, then the stream returns to the byte after the
  // header, where the extension walk must begin.
  if (fseeko(r.f, 0, SEEK_END) != 0) return "unseekable route";
  const int64_t size = r.pos();
  if (fseeko(r.f, static_cast<off_t>(r.start + kInputRouteV3HeaderBytes), SEEK_SET) != 0) return "unseekable route";
  // The size must match exactly, which also keeps later skips inside the file. With 40 extension
  // bytes and 100 records of 12 bytes, it is 28 + 40 + 1200 = 1268.
  if (uint64_t(size) != kInputRouteV3HeaderBytes + uint64_t(ext) + uint64_t(r.info.frame_count) * r.info.record_size)
    return "file size";
  if (const char* e = read_extensions(r, ext)) return e;
  InputRouteV3Info& in = r.info;
  // Entries can come in any order, so rules that depend on more than one of them wait until the
  // whole area has been read.
  if (in.frame_count > kInputRouteV3UnadmittedFrames && !in.capacity_admitted)
    return "long route lacks capacity admission";
  // Twelve-byte records are taken as DualShock unless a port layout declares two pads; the record
  // size alone cannot tell the two apart.
  InputRouteLayout layout = in.record_size == 8 ? kInputRouteDigital : kInputRouteDualShock;
  if (r.have_port_layout) {
    // This is narrower than read_port_layout: a layout with device 0 on a port parses there but is
    // refused here.
    const bool one = in.port_count == 1 && (in.port_device[0] == 1 || in.port_device[0] == 2);
    const bool two = in.port_count == 2 && in.port_device[0] == 1 && in.port_device[1] == 1 && r.steps->two_pad;
    if (!one && !two) return "declared port layout not supported";
    if (two) layout = kInputRouteTwoPad;
  } else if (in.record_size != 8 && in.record_size != 12) {
    return "record size";
  }
  if (in.console_event_count && !in.disc_set_count) return "console events require disc set";
  // Disc numbers start at 1, so a number equal to the count is the last disc. Tray-open events
  // carry 0 and pass.
  for (uint32_t i = 0; i < in.console_event_count; ++i)
    if (in.console_events[i].disc > in.disc_set_count) return "console event disc index";
  const int identity = !!in.pin[0] + !!in.serial[0] + !!in.bios[0] + !!in.boot_mode[0] + !!in.disc_digest_kind;
  // The identity is all or nothing: none of the five fields, or all of them.
  if (identity != 0 && identity != 5) return "partial identity";
  in.identity_present = identity == 5;
  for (uint32_t i = 0; i < in.checkpoint_count; ++i) {
    bool found = false;
    for (uint32_t m = 0; m < in.marker_count && !found; ++m) found = r.markers[m].frame == r.checkpoints[i].frame;
    if (!found) return "checkpoint without marker";
  }
  // The step reader writes to the chosen array without a null test, so these two checks must come
  // before it; the two-pad array was tested with the layout.
  if (layout == kInputRouteDigital && !r.steps->digital) return "digital records not admitted";
  if (layout == kInputRouteDualShock && !r.steps->dualshock) return "DualShock records not admitted";
  // A route without the admission gets the smaller step limit when the caller sets one; zero falls
  // back to the full capacity.
  const uint32_t capacity =
      !in.capacity_admitted && r.steps->unadmitted_capacity ? r.steps->unadmitted_capacity : r.steps->capacity;
  if (const char* e = input_route_read_step_records(r.f, layout, in.frame_count, r.steps, capacity, &in.step_count))
    return e;
  if (std::fgetc(r.f) != EOF || std::ferror(r.f)) return "trailing bytes/read error";
  if (r.replay_mode) {
    const InputRouteV3Replay& p = r.rep;
    // A replay starts either from an anchor or from power-on, never both, and a power-on start
    // also needs the cards entry.
    if (!p.anchor_present && !p.power_on) return "replay anchor missing";
    if (!p.anchor_present && !p.cards_present) return "replay cards missing";
    if (p.anchor_present && p.power_on) return "replay has an anchor and a power-on start";
    if (!in.identity_present) return "replay identity missing";
    // Marker frames strictly increase and cannot exceed frame_count, so checking the last one is
    // enough to find an END at the final frame.
    if (!in.marker_count || r.markers[in.marker_count - 1].kind != kMarkerEnd ||
        r.markers[in.marker_count - 1].frame != in.frame_count)
      return "replay END marker missing";
    if (!in.checkpoint_count || r.checkpoints[in.checkpoint_count - 1].frame != in.frame_count)
      return "replay END checkpoint missing";
  }
  return nullptr;
}

}  // namespace

const char* input_route_v3_read_impl_capacity(FILE* file, InputRouteV3Info* info, const InputRouteStepArrays* steps,
                                              InputRouteMarker* markers, InputRouteCheckpoint* checkpoints,
                                              InputRouteV3Replay* replay) {
  if (info) std::memset(info, 0, sizeof *info);
  if (replay) std::memset(replay, 0, sizeof *replay);
  if (!file) return "unseekable route";
  const off_t start = ftello(file);
  if (start < 0) return "unseekable route";
  // Stands in for a null steps argument: with no arrays, every record layout is refused.
  static const InputRouteStepArrays kNone = {nullptr, nullptr, nullptr, 0, 0};
  std::unique_ptr<Reader> r(new (std::nothrow) Reader);
  if (!r) return "out of memory";
  r->f = file, r->start = start, r->replay_mode = replay != nullptr, r->steps = steps ? steps : &kNone;
  r->markers = markers, r->checkpoints = checkpoints;
  if (const char* e = read_container(*r)) return e;
  if (info) *info = r->info;
  if (replay) *replay = r->rep;
  return nullptr;
}

// Records folded into steps as they are read, in blocks.
const char* input_route_read_step_records(FILE* file, InputRouteLayout layout, uint32_t frames,
                                          const InputRouteStepArrays* arrays, uint32_t capacity, uint32_t* count) {
  const uint32_t size = layout == kInputRouteDigital ? 8 : 12;
  const InputRouteStepArrays& s = *arrays;
  constexpr uint32_t kBlockRecords = 4096;
  // Sized for the larger 12-byte record, so the same block serves all three layouts.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockRecords * 12]);
  if (!block) return "short record";
  uint32_t steps = 0;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kBlockRecords, frames - done);
    const size_t got = std::fread(block.get(), size, n, file);
    for (uint32_t k = 0; k < n; ++k, ++done) {
      if (k >= got) return layout == kInputRouteTwoPad ? "short two-port record" : "short record";
      const uint8_t* p = block.get() + size_t(k) * size;
      // Sequence numbers start at 1 and rise by one per record, so a lost or repeated record is
      // refused where it occurs.
      const bool seq = psx_le_get32(p) == done + 1;
      bool same = false;
      if (layout == kInputRouteDualShock) {
        if (!seq || p[10] > 1 || p[11]) return "record sequence/button/reserved";
        InputRouteStep cur{1, psx_le_get16(p + 4), {p[6], p[7], p[8], p[9]}, p[10]};
        // steps never exceeds capacity at this point, because the check at the end of the loop has
        // already returned, so steps - 1 is a slot that was written.
        InputRouteStep* last = steps ? &s.dualshock[steps - 1] : nullptr;
        same = last && last->buttons == cur.buttons && !std::memcmp(last->sticks, cur.sticks, 4) &&
               last->analog == cur.analog;
        // An equal record lengthens the current run. Only the latest run is compared, so inputs A,
        // A, B, A give three steps with counts 2, 1, 1.
        if (same) ++last->count;
        else if (steps < capacity) s.dualshock[steps] = cur;
      } else if (layout == kInputRouteDigital) {
        if (!seq || p[6] || p[7]) return "record sequence/reserved";
        const uint16_t b = psx_le_get16(p + 4);
        same = steps && s.digital[steps - 1].buttons == b;
        if (same) ++s.digital[steps - 1].count;
        else if (steps < capacity) s.digital[steps] = {1, b};
      } else {
        if (!seq) return "two-port record sequence";
        if (p[6] || p[7] || p[10] || p[11]) return "two-port record reserved";
        const uint16_t b0 = psx_le_get16(p + 4), b1 = psx_le_get16(p + 8);
        same = steps && s.two_pad[steps - 1].buttons[0] == b0 && s.two_pad[steps - 1].buttons[1] == b1;
        if (same) ++s.two_pad[steps - 1].count;
        else if (steps < capacity) s.two_pad[steps] = {1, {b0, b1}};
      }
      // Only a new run is counted. With capacity 2 the third run finds steps at 2, is not stored
      // above and is refused here, while longer repeats of the second run still fit.
      if (!same && steps++ >= capacity) return "step capacity";
    }
  }
  *count = steps;
  return nullptr;
}

const char* input_route_v3_text(FILE* file, uint32_t length, char* buffer) {
  switch (read_text(file, length, buffer, identity_byte)) {
    case kTextShort: return "short identity text";
    case kTextByte: return "identity text byte";
    default: return nullptr;
  }
}

int input_route_v3_put_entry(FILE* file, uint32_t tag, const void* data, uint32_t length) {
  uint8_t head[8];
  psx_le_put32(head, tag);
  psx_le_put32(head + 4, length);
  static const uint8_t kPad[3] = {};
  // The outer remainder turns 4 into 0 for lengths that are already aligned: length 5 gets 3 zero
  // bytes, length 8 gets none. The head keeps the unpadded length, as read_extensions expects.
  const size_t pad = (4 - length % 4) % 4;
  return std::fwrite(head, 1, 8, file) == 8 && (length == 0 || std::fwrite(data, 1, length, file) == length) &&
         (pad == 0 || std::fwrite(kPad, 1, pad, file) == pad);
}

uint64_t input_route_le64(const uint8_t* bytes) { return psx_le_get64(bytes); }

void input_route_checkpoint_compute(const uint8_t* ram, uint32_t frame, uint64_t cycle, InputRouteCheckpoint* out) {
  out->frame = frame;
  out->cycle = cycle;
  // The caller's buffer must hold the full 2 MiB; the page loop below covers the same bytes, 512
  // pages of 4096.
  psx_sha256_compute(ram, kInputRouteRamBytes, out->ram_sha256);
  for (uint32_t page = 0; page < kInputRoutePages; ++page) {
    // The hash restarts for each page, so a mismatch can be traced to a single page.
    // Multiplication wraps at 64 bits, as FNV-1a requires.
    uint64_t h = 0xcbf29ce484222325ull;
    const uint8_t* p = ram + size_t(page) * 4096;
    for (int i = 0; i < 4096; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    out->page_hash[page] = h;
  }
}
