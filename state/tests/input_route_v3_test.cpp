// The PSXRTI3 reader: one generated fixture per refusal text, in the order the reader tests them,
// the layouts and step folding, and a fuzz pass over mutated containers.
#include "input/input_route_v3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/le_bytes.h"

namespace {

// One tagged entry of the extension block. bytes() writes the tag, a length word, the payload and
// then padding; the last three fields let a test falsify the length or the padding without
// touching the payload itself.
struct Entry {
  uint32_t tag;
  std::vector<uint8_t> data;
  // 0xFFFFFFFF stands for "use data.size()", so that one value cannot itself be written as a false
  // length.
  uint32_t length_override = 0xFFFFFFFF;  // a length field other than the payload's
  std::vector<uint8_t> padding;            // explicit padding (default: zeros)
  // A flag of its own, because an empty padding vector could otherwise mean either "no padding at
  // all" or "use the default".
  bool explicit_padding = false;
};

// Packs words low byte first by shifting, so the fixture bytes do not depend on the host's byte
// order: u32s({0x0100FFFF}) gives FF FF 00 01.
std::vector<uint8_t> u32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

// Copies the characters without a terminating zero, so the payload length equals the string
// length. text("abc") is a three-byte payload, and bytes() pads it with one zero.
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// A container built field by field; bytes() lays it out, with every header field overridable.
struct Container {
  uint64_t magic = kInputRouteV3Magic;
  uint32_t version = 3, record_size = 12, frames = 3, flags = 0;
  // Wider than the 32-bit header field so that -1 can mean "write the real size" while any
  // uint32_t value, including 0, can still be forced.
  int64_t ext_override = -1;
  std::vector<Entry> entries;
  std::vector<uint8_t> records;  // flat; default: three neutral DualShock records
  // Bytes appended after the records. A test uses them to make the file too long, or to make up
  // the length that a false ext_override claims.
  std::vector<uint8_t> tail;
  // Final file length in bytes, or -1 to keep everything. It is applied last, so it can cut into
  // the header itself.
  int64_t truncate = -1;

  Container() { set_frames(3); }
  // Builds a 12-byte DualShock record: sequence in bytes 0-3, buttons in 4-5 low byte first, four
  // centred stick bytes (0x80) in 6-9, the analog flag in 10 and a zero in 11. The button word
  // 0xFFFF is the neutral state.
  static std::vector<uint8_t> ds(uint32_t seq, uint16_t buttons, uint8_t analog = 0) {
    std::vector<uint8_t> r = u32s({seq});
    r.push_back(uint8_t(buttons)), r.push_back(uint8_t(buttons >> 8));
    for (int i = 0; i < 4; ++i) r.push_back(0x80);
    r.push_back(analog), r.push_back(0);
    return r;
  }
  // Builds the 8-byte digital record: sequence, buttons, and two bytes that stay zero. One refusal
  // case sets the last of them, byte 7, to show that the reader checks it.
  static std::vector<uint8_t> digital(uint32_t seq, uint16_t buttons) {
    std::vector<uint8_t> r = u32s({seq});
    r.push_back(uint8_t(buttons)), r.push_back(uint8_t(buttons >> 8)), r.push_back(0), r.push_back(0);
    return r;
  }
  // Resets frames, record_size and records together, so they agree with each other. Existing
  // record edits are lost, so call it before set_record(), and before replay(), which takes its
  // END frame from frames. The entries are left as they are.
  void set_frames(uint32_t n, bool digital_records = false) {
    frames = n;
    record_size = digital_records ? 8 : 12;
    records.assign(size_t(n) * record_size, 0);
    // Sequence numbers start at 1, not 0: record index 0 carries sequence 1. The refusal table
    // relies on this when it gives index 1 the sequence 3 instead of 2.
    for (uint32_t i = 0; i < n; ++i) set_record(i, digital_records ? digital(i + 1, 0xFFFF) : ds(i + 1, 0xFFFF));
  }
  // Copies all of r with no bounds check, so r must not be longer than record_size and i must be
  // below the number of records; otherwise the copy runs into the next record or past the vector.
  void set_record(uint32_t i, const std::vector<uint8_t>& r) {
    std::copy(r.begin(), r.end(), records.begin() + size_t(i) * record_size);
  }
  uint8_t* record(uint32_t i) { return records.data() + size_t(i) * record_size; }
  // Entries are written in the order they were added, and nothing here rejects duplicates or
  // misplaced tags, which is what lets the tests produce them.
  void add(uint32_t tag, std::vector<uint8_t> data) {
    Entry e;
    e.tag = tag, e.data = std::move(data);
    entries.push_back(std::move(e));
  }
  // Adds the five identity entries with values the reader accepts. The boot mode must stay last:
  // the "partial identity" case removes it with pop_back().
  void identity() {
    add(kTagPin, text(std::string(40, 'a')));
    add(kTagSerial, text("SLUS-01234"));
    // The kind, 2, is in the first byte, followed by three zeros; resize then appends 32 bytes of
    // 7 to reach the 36 bytes the reader expects.
    std::vector<uint8_t> d = {2, 0, 0, 0};
    d.resize(36, 7);
    add(kTagDiscDigest, d);
    add(kTagBiosName, text("SCPH1001"));
    add(kTagBootMode, text("hle"));
  }
  // Writes the 8-byte marker payload: frame, kind and three zeros. It makes a marker of whatever
  // kind is passed, and END is just the default.
  void end_marker(uint32_t frame, uint8_t kind = kMarkerEnd) {
    std::vector<uint8_t> m = u32s({frame});
    m.push_back(kind), m.push_back(0), m.push_back(0), m.push_back(0);
    add(kTagMarker, m);
  }
  // Starts with the frame and a zero word, then fills with 0x11 up to the fixed checkpoint size.
  // Payload byte 4 is the first byte of that zero word, which the "checkpoint reserved" case
  // changes to 1.
  void checkpoint(uint32_t frame) {
    std::vector<uint8_t> c = u32s({frame, 0});
    c.resize(kInputRouteCheckpointBytes, 0x11);
    add(kTagCheckpoint, c);
  }
  // A complete replay (anchor start) over the current frames.
  void replay() {
    // The marker and the checkpoint both sit on the last frame, because a replay is refused when
    // its END marker is on an earlier frame or has no checkpoint. The marker is added before the
    // checkpoint.
    identity();
    add(kTagReplayAnchor, {1, 2, 3, 4, 5});
    end_marker(frames);
    checkpoint(frames);
  }
  // Lays out the 28-byte header, the entries, the records and the tail, then applies truncate. It
  // changes nothing in the container, so a second call returns the same bytes and can be used to
  // look up file positions.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> ext;
    for (const Entry& e : entries) {
      // The override changes just the number written in the entry's header. The payload keeps its
      // real size, so declared and actual length can disagree.
      const uint32_t len = e.length_override != 0xFFFFFFFF ? e.length_override : uint32_t(e.data.size());
      auto h = u32s({e.tag, len});
      ext.insert(ext.end(), h.begin(), h.end());
      ext.insert(ext.end(), e.data.begin(), e.data.end());
      // Explicit padding is written as given, whatever its length. The default fills up to a
      // multiple of four: a 5-byte payload gets (4 - 1) % 4 = 3 zeros, and a 4-byte one gets (4 -
      // 0) % 4 = 0.
      if (e.explicit_padding) ext.insert(ext.end(), e.padding.begin(), e.padding.end());
      else ext.resize(ext.size() + (4 - e.data.size() % 4) % 4, 0);
    }
    // The header is an 8-byte magic and five 4-byte words, 8 + 5 * 4 = 28 bytes, which is why the
    // "short header" case cuts the file at 27.
    std::vector<uint8_t> out(28);
    psx_le_put64(out.data(), magic);
    psx_le_put32(out.data() + 8, version);
    psx_le_put32(out.data() + 12, record_size);
    psx_le_put32(out.data() + 16, frames);
    psx_le_put32(out.data() + 20, flags);
    // The declared size is separate from what follows it. With an override of 6 the file still
    // contains the real extension bytes, and just this field is wrong.
    psx_le_put32(out.data() + 24, ext_override >= 0 ? uint32_t(ext_override) : uint32_t(ext.size()));
    out.insert(out.end(), ext.begin(), ext.end());
    out.insert(out.end(), records.begin(), records.end());
    out.insert(out.end(), tail.begin(), tail.end());
    if (truncate >= 0) out.resize(size_t(truncate));
    return out;
  }
};

// Everything one read produced. The step vectors are sized to the full capacity, so only the first
// info.step_count elements carry data; error is null when the container was accepted.
struct ReadResult {
  const char* error;
  InputRouteV3Info info;
  InputRouteV3Replay rep;
  std::vector<InputRouteStep> steps;
  std::vector<InputRouteDigitalStep> digital;
};

// Who is calling the reader. read_bytes() turns each mode into a choice of null and non-null
// output arrays, and the reader decides from those what it admits.
enum Mode { kRoute, kReplay, kRouteNoMarkers, kDualShockOnly, kDigitalOnly };

// Writes the bytes to a temporary file and runs the reader on it. The result starts zeroed, so
// fields the reader does not reach before a refusal read as zero instead of leftovers.
ReadResult read_bytes(const std::vector<uint8_t>& bytes, Mode mode, uint32_t capacity = kInputRouteRouteSteps) {
  ReadResult r{};
  r.steps.resize(capacity);
  r.digital.resize(capacity);
  std::vector<InputRouteTwoPadStep> two(capacity);
  std::vector<InputRouteMarker> markers(kInputRouteMaxMarkers);
  std::vector<InputRouteCheckpoint> points(kInputRouteMaxCheckpoints);
  FILE* f = tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Switching a stream from writing to reading needs a positioning call in between, and the reader
  // has to start at byte 0.
  std::rewind(f);
  // A null array means that record layout is not admitted. Replays and kDualShockOnly pass no
  // digital array, kDigitalOnly passes no DualShock array, and the two-pad array is given to the
  // two route modes alone. The one capacity applies to all arrays, so they are allocated alike.
  const InputRouteStepArrays arrays = {mode == kDigitalOnly ? nullptr : r.steps.data(),
                                       mode == kReplay || mode == kDualShockOnly ? nullptr : r.digital.data(),
                                       mode == kRoute || mode == kRouteNoMarkers ? two.data() : nullptr, capacity};
  // Null marker and checkpoint arrays make the reader refuse those tags. The replay pointer has a
  // similar role: without it the replay anchor is an unsupported mandatory tag, as the kRoute case
  // in the table shows.
  r.error = input_route_v3_read_impl_capacity(f, &r.info, &arrays, mode == kRouteNoMarkers ? nullptr : markers.data(),
                                              mode == kRouteNoMarkers ? nullptr : points.data(),
                                              mode == kReplay ? &r.rep : nullptr);
  std::fclose(f);
  return r;
}

// Turns the null of a successful read into "accepted", so that success can be a row in the same
// table as the refusals.
std::string read_error(const Container& c, Mode mode) {
  const char* e = read_bytes(c.bytes(), mode).error;
  return e ? e : "accepted";
}

struct Case {
  const char* want;
  Mode mode;
  std::function<void(Container&)> make;
};

// The count is separate from the device list, so a test can declare three ports and list one
// device. Payload: count, three zero bytes, one byte per device.
std::vector<uint8_t> port_layout(uint8_t count, std::vector<uint8_t> devices) {
  std::vector<uint8_t> p = {count, 0, 0, 0};
  p.insert(p.end(), devices.begin(), devices.end());
  return p;
}

std::vector<uint8_t> event(uint32_t frame, uint8_t kind, uint8_t disc) {
  auto e = u32s({frame});
  e.push_back(kind), e.push_back(disc), e.push_back(0), e.push_back(0);
  return e;
}

// The leading count word always matches the list. The case that needs a wrong count therefore
// skips this helper and adds the bare word 2 with no events behind it.
std::vector<uint8_t> events(std::vector<std::vector<uint8_t>> list) {
  auto out = u32s({uint32_t(list.size())});
  for (auto& e : list) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// A set of one disc: the count word, then 36 bytes made of the kind, three zeros and 32 bytes of
// 5, for 40 in total.
std::vector<uint8_t> disc_set(uint8_t kind = 1) {
  auto d = u32s({1});
  d.push_back(kind), d.push_back(0), d.push_back(0), d.push_back(0);
  d.resize(40, 5);
  return d;
}

TEST(InputRouteV3Reader, EveryRefusalTextInOrder) {
  // Each row must get past all the checks before its own. For "short extension entry" the header
  // claims 4 extension bytes while there are none, so 4 tail bytes are added: 28 + 4 + 36 matches
  // the file size, and the reader goes on to find that 4 bytes cannot hold the 8-byte entry
  // header. The 4000001-frame row needs no records, since the count is refused before the file
  // size is compared.
  const std::vector<Case> cases = {
      {"short header", kRoute, [](Container& c) { c.truncate = 27; }},
      {"header identity", kRoute, [](Container& c) { c.magic ^= 1; }},
      {"header identity", kRoute, [](Container& c) { c.version = 2; }},
      {"frame count", kRoute, [](Container& c) { c.set_frames(0); }},
      {"frame count", kRoute, [](Container& c) { c.frames = 4000001; }},
      {"flags", kRoute, [](Container& c) { c.flags = 1; }},
      {"extension size", kRoute, [](Container& c) { c.ext_override = 6; }},
      {"extension size", kRoute, [](Container& c) { c.ext_override = 0x1000004; }},
      {"file size", kRoute, [](Container& c) { c.tail = {0}; }},
      {"short extension entry", kRoute, [](Container& c) { c.ext_override = 4; c.tail = {0, 0, 0, 0}; }},
      {"extension length", kRoute, [](Container& c) { c.add(0x80000400, {1}); c.entries[0].length_override = 9; }},
      {"extension padding", kRoute, [](Container& c) {
         // Five payload bytes call for three padding bytes. The count given below is right and
         // just the middle byte is non-zero, so the refusal comes from the content of the padding.
         c.add(0x80000400, {1, 2, 3, 4, 5});
         c.entries[0].explicit_padding = true, c.entries[0].padding = {0, 1, 0};
       }},
      {"duplicate port layout", kRoute, [](Container& c) { c.add(kTagPortLayout, port_layout(1, {2})); c.add(kTagPortLayout, port_layout(1, {2})); }},
      {"port layout length", kRoute, [](Container& c) { c.add(kTagPortLayout, {1, 0, 0, 0, 2, 0, 0}); }},
      {"port layout", kRoute, [](Container& c) { c.add(kTagPortLayout, port_layout(3, {2})); }},
      {"port layout", kRoute, [](Container& c) { c.add(kTagPortLayout, {1, 1, 0, 0, 2}); }},
      {"port device", kRoute, [](Container& c) { c.add(kTagPortLayout, port_layout(1, {3})); }},
      {"port record size", kRoute, [](Container& c) { c.add(kTagPortLayout, port_layout(1, {1})); }},
      {"duplicate console events", kRoute, [](Container& c) { c.add(kTagConsoleEvents, events({})); c.add(kTagConsoleEvents, events({})); }},
      {"console events length", kRoute, [](Container& c) { c.add(kTagConsoleEvents, u32s({2})); }},
      {"console event frame/reserved/order", kRoute, [](Container& c) { c.add(kTagConsoleEvents, events({event(2, 2, 0), event(1, 2, 0)})); }},
      {"console event frame/reserved/order", kRoute, [](Container& c) { c.add(kTagConsoleEvents, events({event(4, 2, 0)})); }},
      {"console event kind", kRoute, [](Container& c) { c.add(kTagConsoleEvents, events({event(1, 5, 0)})); }},
      {"console event disc", kRoute, [](Container& c) { c.add(kTagConsoleEvents, events({event(1, 3, 0)})); }},
      {"console event disc", kRoute, [](Container& c) { c.add(kTagConsoleEvents, events({event(1, 1, 1)})); }},
      {"duplicate disc set", kRoute, [](Container& c) { c.add(kTagDiscSet, disc_set()); c.add(kTagDiscSet, disc_set()); }},
      {"disc set length", kRoute, [](Container& c) { c.add(kTagDiscSet, u32s({0})); }},
      {"disc set kind/reserved", kRoute, [](Container& c) { c.add(kTagDiscSet, disc_set(3)); }},
      {"duplicate capacity admission", kRoute, [](Container& c) { c.add(kTagCapacity, u32s({1, 4000000})); c.add(kTagCapacity, u32s({1, 4000000})); }},
      {"capacity admission", kRoute, [](Container& c) { c.add(kTagCapacity, u32s({1, 3999999})); }},
      {"unsupported mandatory extension tag", kRoute, [](Container& c) { c.add(kTagReplayAnchor, {1}); }},
      {"duplicate replay anchor", kReplay, [](Container& c) { c.replay(); c.add(kTagReplayAnchor, {1}); }},
      {"replay anchor length", kReplay, [](Container& c) { c.add(kTagReplayAnchor, {}); }},
      {"duplicate replay settings", kReplay, [](Container& c) { c.add(kTagReplaySettings, text("a=1")); c.add(kTagReplaySettings, text("a=1")); }},
      {"replay settings length", kReplay, [](Container& c) { c.add(kTagReplaySettings, std::vector<uint8_t>(4097, 'a')); }},
      {"replay settings byte", kReplay, [](Container& c) { c.add(kTagReplaySettings, text("a=\t")); }},
      {"duplicate replay digests", kReplay, [](Container& c) { c.add(kTagReplayDigests, u32s({0})); c.add(kTagReplayDigests, u32s({0})); }},
      {"replay digests length", kReplay, [](Container& c) { c.add(kTagReplayDigests, u32s({5, 0, 0, 0, 0, 0})); }},
      {"duplicate replay power-on", kReplay, [](Container& c) { c.add(kTagReplayPowerOn, u32s({0})); c.add(kTagReplayPowerOn, u32s({0})); }},
      {"replay power-on length", kReplay, [](Container& c) { c.add(kTagReplayPowerOn, u32s({0, 0})); }},
      {"replay power-on vblank", kReplay, [](Container& c) { c.add(kTagReplayPowerOn, u32s({1})); }},
      {"duplicate replay cards", kReplay, [](Container& c) { c.add(kTagReplayCards, u32s({0})); c.add(kTagReplayCards, u32s({0})); }},
      {"replay cards length", kReplay, [](Container& c) { c.add(kTagReplayCards, u32s({4})); }},
      {"unsupported mandatory extension tag", kReplay, [](Container& c) { c.add(0x305, text("x")); }},
      {"unsupported mandatory extension tag", kRoute, [](Container& c) { c.add(0x205, {}); }},
      {"duplicate identity tag", kRoute, [](Container& c) { c.add(kTagSerial, text("A")); c.add(kTagSerial, text("B")); }},
      {"identity text length", kRoute, [](Container& c) { c.add(kTagSerial, std::vector<uint8_t>(128, 'a')); }},
      {"identity text byte", kRoute, [](Container& c) { c.add(kTagSerial, text("A\x7f")); }},
      {"pin length", kRoute, [](Container& c) { c.add(kTagPin, text("abc")); }},
      {"pin hex", kRoute, [](Container& c) { c.add(kTagPin, text(std::string(39, 'a') + "A")); }},
      {"boot mode", kRoute, [](Container& c) { c.add(kTagBootMode, text("hle-all")); }},
      {"duplicate identity tag", kRoute, [](Container& c) { c.identity(); c.add(kTagDiscDigest, std::vector<uint8_t>(36, 1)); }},
      {"disc digest length", kRoute, [](Container& c) { c.add(kTagDiscDigest, std::vector<uint8_t>(35, 1)); }},
      {"disc digest kind", kRoute, [](Container& c) { c.add(kTagDiscDigest, std::vector<uint8_t>(36, 1)); }},
      {"markers not admitted", kRouteNoMarkers, [](Container& c) { c.end_marker(1, kMarkerMenu); }},
      {"marker length", kRoute, [](Container& c) { c.add(kTagMarker, u32s({1})); }},
      {"marker kind", kRoute, [](Container& c) { c.end_marker(1, kMarkerEnd); }},
      {"marker frame", kRoute, [](Container& c) { c.end_marker(4, kMarkerMenu); }},
      {"marker order", kRoute, [](Container& c) { c.end_marker(2, kMarkerMenu); c.end_marker(2, kMarkerGameplay); }},
      {"marker capacity", kRoute, [](Container& c) {
         // With 300 frames the marker frames 1 to 257 are all in range and strictly rising, so
         // neither "marker frame" nor "marker order" can fire before the capacity check.
         c.set_frames(300);
         for (uint32_t i = 1; i <= 257; ++i) c.end_marker(i, kMarkerMenu);
       }},
      {"checkpoints not admitted", kRouteNoMarkers, [](Container& c) { c.checkpoint(1); }},
      {"checkpoint capacity", kRoute, [](Container& c) {
         // The same arrangement for checkpoints. They have no markers beside them, but that rule
         // is tested after all entries are read, so the capacity refusal comes first.
         c.set_frames(300);
         for (uint32_t i = 1; i <= 257; ++i) c.checkpoint(i);
       }},
      {"checkpoint length", kRoute, [](Container& c) { c.add(kTagCheckpoint, u32s({1, 0})); }},
      {"checkpoint reserved", kRoute, [](Container& c) { c.checkpoint(1); c.entries[0].data[4] = 1; }},
      {"checkpoint frame", kRoute, [](Container& c) { c.checkpoint(4); }},
      {"checkpoint order", kRoute, [](Container& c) { c.checkpoint(2); c.checkpoint(1); }},
      {"duplicate replay thumbnail", kReplay, [](Container& c) { c.add(kTagReplayThumbnail, {1, 0, 1, 0, 0, 0, 0, 0}); c.add(kTagReplayThumbnail, {1, 0, 1, 0, 0, 0, 0, 0}); }},
      {"replay thumbnail length", kReplay, [](Container& c) { c.add(kTagReplayThumbnail, {0, 0, 1, 0}); }},
      {"duplicate replay name", kReplay, [](Container& c) { c.add(kTagReplayName, text("a")); c.add(kTagReplayName, text("a")); }},
      {"replay name length", kReplay, [](Container& c) { c.add(kTagReplayName, std::vector<uint8_t>(97, 'a')); }},
      {"replay name byte", kReplay, [](Container& c) { c.add(kTagReplayName, text("a\x1f")); }},
      {"duplicate replay product", kReplay, [](Container& c) { c.add(kTagReplayProduct, text("a")); c.add(kTagReplayProduct, text("a")); }},
      {"replay product length", kReplay, [](Container& c) { c.add(kTagReplayProduct, std::vector<uint8_t>(1025, 'a')); }},
      {"replay product byte", kReplay, [](Container& c) { c.add(kTagReplayProduct, text("\xC3\xA9")); }},
      {"unsupported identity/marker tag", kRoute, [](Container& c) { c.add(0x80000106, {}); }},
      {"long route lacks capacity admission", kRoute, [](Container& c) { c.set_frames(1000001, true); }},
      {"declared port layout not supported", kReplay, [](Container& c) { c.add(kTagPortLayout, port_layout(2, {1, 1})); }},
      {"declared port layout not supported", kRoute, [](Container& c) { c.add(kTagPortLayout, port_layout(2, {1, 2})); c.record_size = 16; c.records.assign(48, 0); }},
      {"record size", kRoute, [](Container& c) { c.record_size = 4; c.records.assign(12, 0); }},
      {"console events require disc set", kRoute, [](Container& c) { c.add(kTagConsoleEvents, events({event(1, 2, 0)})); }},
      {"console event disc index", kRoute, [](Container& c) { c.add(kTagDiscSet, disc_set()); c.add(kTagConsoleEvents, events({event(1, 4, 2)})); }},
      {"partial identity", kRoute, [](Container& c) { c.identity(); c.entries.pop_back(); }},
      {"checkpoint without marker", kRoute, [](Container& c) { c.checkpoint(2); c.end_marker(1, kMarkerMenu); }},
      {"digital records not admitted", kDualShockOnly, [](Container& c) { c.set_frames(3, true); }},
      {"DualShock records not admitted", kDigitalOnly, [](Container&) {}},
      {"record sequence/button/reserved", kRoute, [](Container& c) { c.set_record(1, Container::ds(3, 0xFFFF)); }},
      {"record sequence/button/reserved", kRoute, [](Container& c) { c.set_record(1, Container::ds(2, 0xFFFF, 2)); }},
      {"record sequence/reserved", kRoute, [](Container& c) { c.set_frames(3, true); c.record(0)[7] = 1; }},
      {"two-port record sequence", kRoute, [](Container& c) { c.add(kTagPortLayout, port_layout(2, {1, 1})); c.record(0)[0] = 9; }},
      {"two-port record reserved", kRoute, [](Container& c) { c.add(kTagPortLayout, port_layout(2, {1, 1})); c.set_record(0, u32s({1, 0x0100FFFF, 0xFFFF})); }},
      {"replay anchor missing", kReplay, [](Container& c) { c.identity(); }},
      {"replay cards missing", kReplay, [](Container& c) { c.identity(); c.add(kTagReplayPowerOn, u32s({0})); }},
      {"replay has an anchor and a power-on start", kReplay, [](Container& c) { c.replay(); c.add(kTagReplayPowerOn, u32s({0})); }},
      {"replay identity missing", kReplay, [](Container& c) { c.add(kTagReplayAnchor, {1}); }},
      {"replay END marker missing", kReplay, [](Container& c) { c.identity(); c.add(kTagReplayAnchor, {1}); c.end_marker(2); }},
      {"replay END checkpoint missing", kReplay, [](Container& c) { c.identity(); c.add(kTagReplayAnchor, {1}); c.end_marker(3); }},
      {"accepted", kReplay, [](Container& c) { c.replay(); }},
  };
  // A fresh container for each row keeps one row's damage out of the next. EXPECT rather than
  // ASSERT lets the remaining rows run after a mismatch.
  for (const Case& k : cases) {
    Container c;
    k.make(c);
    EXPECT_EQ(read_error(c, k.mode), k.want);
  }
}

TEST(InputRouteV3Reader, StepCapacityIsTheCallersAndIdenticalFramesFoldIntoOneStep) {
  Container c;
  c.set_frames(65537, true);
  // Even indexes hold 0xFFFE and odd ones 0xFFFF, so no two neighbouring frames are equal and
  // nothing folds: 65537 frames need 65537 steps.
  for (uint32_t i = 0; i < 65537; ++i) c.set_record(i, Container::digital(i + 1, i & 1 ? 0xFFFF : 0xFFFE));
  // The same bytes are refused or accepted depending on the capacity passed in, so the limit comes
  // from the caller's arrays and not from the container.
  EXPECT_STREQ(read_bytes(c.bytes(), kRoute, kInputRouteReplaySteps).error, "step capacity");
  const ReadResult wide = read_bytes(c.bytes(), kRoute, kInputRouteRouteSteps);
  ASSERT_EQ(wide.error, nullptr);
  EXPECT_EQ(wide.info.step_count, 65537u);

  Container same;
  // The largest frame count accepted without a capacity entry; the refusal table shows 1000001
  // being turned away.
  same.set_frames(1000000, true);
  const ReadResult one = read_bytes(same.bytes(), kRoute);
  ASSERT_EQ(one.error, nullptr);
  // The sequence number differs in each record but does not take part in the comparison. Equal
  // input is enough to fold a million frames into one step whose count is 1000000.
  EXPECT_EQ(one.info.step_count, 1u);
  EXPECT_EQ(one.digital[0].count, 1000000u);

  same.set_frames(1000001, true);
  // One more frame than before needs this entry. Its second word must be exactly right, as 3999999
  // is refused in the table above.
  same.add(kTagCapacity, u32s({1, 4000000}));
  const ReadResult admitted = read_bytes(same.bytes(), kRoute);
  EXPECT_EQ(admitted.error, nullptr);
  EXPECT_EQ(admitted.info.capacity_admitted, 1u);
}

TEST(InputRouteV3Reader, ReplayDescriptionAndAnalogSteps) {
  Container c;
  c.set_frames(4);
  // Frames 2 and 3 have the analog flag set while 1 and 4 do not. Buttons and sticks are equal
  // throughout, so the flag alone splits the run into steps of 1, 2 and 1 frames.
  c.set_record(1, Container::ds(2, 0xFFFF, 1));
  c.set_record(2, Container::ds(3, 0xFFFF, 1));
  c.replay();
  c.add(0x80000400, {1, 2, 3, 4, 5});  // an unknown optional tag is skipped
  // The name holds a two-byte UTF-8 character. Names admit it, while the product text refuses
  // bytes of that kind in the table above.
  c.add(kTagReplayName, text("Run \xC2\xB7 1"));
  // A line feed is allowed in the settings text, unlike the tab that the "replay settings byte"
  // case uses.
  c.add(kTagReplaySettings, text("cd_speed=2\n"));
  const ReadResult r = read_bytes(c.bytes(), kReplay, kInputRouteReplaySteps);
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.info.identity_present, 1u);
  EXPECT_STREQ(r.info.serial, "SLUS-01234");
  EXPECT_EQ(r.info.disc_digest_kind, 2u);
  EXPECT_EQ(r.rep.anchor_present, 1u);
  EXPECT_EQ(r.rep.anchor_length, 5u);
  EXPECT_STREQ(r.rep.name, "Run \xC2\xB7 1");
  EXPECT_STREQ(r.rep.settings, "cd_speed=2\n");
  // ASSERT, because the lines below index steps[1] and would describe a meaningless element if the
  // folding had gone wrong.
  ASSERT_EQ(r.info.step_count, 3u);
  EXPECT_EQ(r.steps[1].analog, 1);
  EXPECT_EQ(r.steps[1].count, 2u);
  // The anchor's noted position holds its bytes.
  const std::vector<uint8_t> bytes = c.bytes();
  // anchor_position counts from the start of the file, header included, so it indexes the rebuilt
  // container directly. The payload was 1 to 5: the first byte is at +0 and the last at +4.
  EXPECT_EQ(bytes[size_t(r.rep.anchor_position)], 1);
  EXPECT_EQ(bytes[size_t(r.rep.anchor_position) + 4], 5);
}

TEST(InputRouteV3Reader, FuzzedContainersNeverCrash) {
  Container base;
  base.replay();
  // Adds the optional replay entries too, so that mutations also reach their parsers: one digest
  // record of five words after the count, and a 2 x 1 thumbnail with 2 * 1 * 4 = 8 pixel bytes.
  base.add(kTagReplayDigests, u32s({1, 0, 1, 2, 3, 4}));
  base.add(kTagReplayThumbnail, {2, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  const std::vector<uint8_t> good = base.bytes();
  // The fixed seed makes each run produce the same mutations, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> b = good;
    const int flips = 1 + int(rng() % 4);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] = uint8_t(rng());
    // About one round in eight is also cut short. The new size lies between 0 and one less than
    // the full size, so an empty file is possible.
    if (rng() % 8 == 0) b.resize(rng() % b.size());
    // The verdict is ignored, since a mutated container may still be valid. Odd rounds read as a
    // replay and even ones as a route, with small arrays of 64 steps. A fault shows as a crash of
    // the test program.
    read_bytes(b, round % 2 ? kReplay : kRoute, 64);
  }
  SUCCEED();
}

}  // namespace
