/*
 * Turns a line-based description into the bytes of an input-route file. One pass over the lines
 * collects extension entries, records and trailing bytes in separate buffers and keeps header
 * fields aside; they are joined behind the header once the last line has been accepted. Directives
 * of different kinds may therefore be mixed freely after the format line, while entries and
 * records keep their own order. Header sizes and counts come from what was collected unless a
 * header directive overrides them. The writer checks the form of a directive, not whether a reader
 * would admit the route, so tests can build broken files with it.
 */
#include "tools/routetool/route_writer.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/le_bytes.h"
#include "disc/disc_digest_cache.h"
#include "input/input_route_v3.h"

namespace {

// Base 0 lets strtoull choose the notation from the prefix: 16, 0x10 and 020 give the same value.
// The whole word must be consumed, so 12x is refused.
bool number(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0';
}

// Appends to the buffer without clearing it, so repeated record, raw or trailing directives add
// up. Pairs ahead of a bad one stay appended, which does no harm because the builder gives up on
// false.
bool hex_bytes(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (*end != '\0') return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Little-endian on every host, as the tags, lengths and header fields of the file are stored.
void put32(std::vector<uint8_t>* b, uint32_t v) {
  uint8_t w[4];
  psx_le_put32(w, v);
  b->insert(b->end(), w, w + 4);
}

// A digest given as K:HEX64 (or K HEX64) or as @PATH (computed); false on a bad form.
bool digest(const std::string& kind_text, const std::string& hex, std::vector<uint8_t>* out) {
  uint32_t kind = 0;
  uint8_t d[32];
  if (!kind_text.empty() && kind_text[0] == '@') {
    // A null return means success here; any error text from the digest call counts as a bad form.
    if (disc_digest_path(kind_text.c_str() + 1, &kind, d, 0)) return false;
  } else {
    uint64_t k;
    std::vector<uint8_t> bytes;
    // Exactly 64 hex digits are needed. The kind is not checked against known values: the
    // admission tests write kind 3 to see it refused.
    if (!number(kind_text, &k) || !hex_bytes(hex, &bytes) || bytes.size() != 32) return false;
    kind = static_cast<uint32_t>(k);
    std::memcpy(d, bytes.data(), 32);
  }
  // The kind is padded to four bytes, so one digest takes 36 bytes and a disc set of two takes 4 +
  // 2 * 36 = 76.
  out->push_back(static_cast<uint8_t>(kind));
  out->insert(out->end(), 3, 0);
  out->insert(out->end(), d, d + 32);
  return true;
}

// The stored length is that of the payload without its padding. A 5-byte payload gets (4 - 1) % 4
// = 3 zeros; for an 8-byte one the outer modulo turns 4 into 0, so no padding is added.
void entry(std::vector<uint8_t>* ext, uint32_t tag, const std::vector<uint8_t>& payload) {
  put32(ext, tag);
  put32(ext, static_cast<uint32_t>(payload.size()));
  ext->insert(ext->end(), payload.begin(), payload.end());
  ext->insert(ext->end(), (4 - payload.size() % 4) % 4, 0);
}

// One past the longest route any reader admits: room for a file refused for its length, and a bound
// on what a description may make the writer allocate.
constexpr uint64_t kMaxRecords = uint64_t(kInputRouteV3MaxFrames) + 1;

}  // namespace

// The output is cleared only after the last line is accepted, so a refused description leaves the
// caller's bytes as they were.
bool route_writer_build(const std::string& desc, std::vector<uint8_t>* out, std::string* error) {
  std::istringstream lines(desc);
  std::string line, format;
  std::vector<uint8_t> ext, records, trailing;
  // The running count is also the sequence number of the last generated record; numbering starts
  // at 1.
  uint32_t count = 0, record_size = 0;
  uint64_t version = 0, reserved = 0, flags = 0;
  // -1 stands for "not overridden", which keeps an explicit frames=0 or extension=0 distinct from
  // a field that was not given.
  int64_t frames = -1, ext_size = -1, size_override = -1;
  int n = 0;
  // Returns false so that a caller can write return fail(...). The line counter is captured by
  // reference and is current at each call.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(n) + ": " + why;
    return false;
  };
  const std::string too_many = "more than " + std::to_string(kMaxRecords) + " records";
  while (std::getline(lines, line)) {
    ++n;
    // The comment is cut before the directive is looked at, so the text of a pin or serial cannot
    // contain '#'.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::string op;
    if (!(in >> op)) continue;
    std::vector<std::string> a;
    for (std::string w; in >> w;) a.push_back(w);
    std::vector<uint64_t> v(a.size());
    bool numeric = true;
    // After the first word that is not a number the rest stay zero, so a directive must test
    // numeric before it uses v.
    for (size_t i = 0; i < a.size(); ++i) numeric = numeric && number(a[i], &v[i]);
    if (op == "format") {
      if (a.size() != 1 || (a[0] != "PSXRTI1" && a[0] != "PSXRTI2" && a[0] != "PSXRTI3")) return fail("bad format");
      format = a[0];
      version = format[6] - '0';
      continue;
    }
    if (format.empty()) return fail("the format comes first");
    std::vector<uint8_t> p;
    if (op == "header") {
      for (const std::string& f : a) {
        const size_t eq = f.find('=');
        uint64_t x;
        if (eq == std::string::npos || !number(f.substr(eq + 1), &x)) return fail("bad header field");
        const std::string k = f.substr(0, eq);
        if (k == "version") version = x;
        else if (k == "record_size") size_override = static_cast<int64_t>(x);
        else if (k == "frames") frames = static_cast<int64_t>(x);
        else if (k == "reserved") reserved = x;
        else if (k == "flags") flags = x;
        else if (k == "extension") ext_size = static_cast<int64_t>(x);
        else return fail("bad header field");
      }
    } else if (op == "run" || op == "two") {
      const bool two = op == "two";
      if (!numeric || (two ? a.size() != 3 : a.size() != 2 && a.size() != 7)) return fail("bad records");
      const bool dual = !two && a.size() == 7;
      // Subtracting from the limit cannot wrap, since count never passes it, whereas adding a huge
      // requested number to count could. The test comes before the loop, so nothing is allocated
      // for a refused count.
      if (v[0] > kMaxRecords - count) return fail(too_many);
      // The header can name one record size, so the last run, two or alt directive decides it for
      // PSXRTI3.
      record_size = two || dual ? 12 : 8;
      for (uint64_t i = 0; i < v[0]; ++i) {
        uint8_t r[12] = {};
        psx_le_put32(r, ++count);
        psx_le_put16(r + 4, static_cast<uint16_t>(v[1]));
        if (two) psx_le_put16(r + 8, static_cast<uint16_t>(v[2]));
        // The four axes go to bytes 6 to 9 and the mode to byte 10; byte 11 stays zero. A two-pad
        // record has its second word at byte 8 instead.
        for (int k = 0; dual && k < 5; ++k) r[6 + k] = static_cast<uint8_t>(v[2 + k]);
        records.insert(records.end(), r, r + record_size);
      }
    } else if (op == "alt") {
      if (!numeric || a.size() != 3) return fail("bad records");
      if (v[0] > kMaxRecords - count) return fail(too_many);
      record_size = 8;
      for (uint64_t i = 0; i < v[0]; ++i) {
        uint8_t r[8] = {};
        psx_le_put32(r, ++count);
        // Even positions take the first word: alt 3 A B gives A, B, A.
        psx_le_put16(r + 4, static_cast<uint16_t>(i % 2 ? v[2] : v[1]));
        records.insert(records.end(), r, r + 8);
      }
    } else if (op == "record") {
      if (a.size() != 1 || !hex_bytes(a[0], &records)) return fail("bad record");
      if (count == kMaxRecords) return fail(too_many);
      // A raw record counts as a frame whatever its length, and it does not set the record size. A
      // description with 16-byte records has to add header record_size=16.
      ++count;
    } else if (op == "trailing") {
      if (a.size() != 1 || !hex_bytes(a[0], &trailing)) return fail("bad trailing bytes");
    } else if (op == "raw") {
      if (a.size() != 1 || !hex_bytes(a[0], &ext)) return fail("bad raw bytes");
    } else if (op == "layout") {
      if (!numeric || a.empty()) return fail("bad layout");
      // The count is written as given, not derived from the devices listed: layout 3 1 stores
      // count 3 with a single device byte.
      p.push_back(static_cast<uint8_t>(v[0]));
      p.insert(p.end(), 3, 0);
      for (size_t i = 1; i < v.size(); ++i) p.push_back(static_cast<uint8_t>(v[i]));
      entry(&ext, kTagPortLayout, p);
    } else if (op == "events") {
      put32(&p, static_cast<uint32_t>(a.size()));
      for (const std::string& e : a) {
        uint64_t f, k, d;
        // If the first colon is missing, c1 + 1 wraps to 0 and the second search fails too, so
        // testing c2 covers both.
        const size_t c1 = e.find(':'), c2 = e.find(':', c1 + 1);
        if (c2 == std::string::npos || !number(e.substr(0, c1), &f) || !number(e.substr(c1 + 1, c2 - c1 - 1), &k) ||
            !number(e.substr(c2 + 1), &d))
          return fail("bad event");
        put32(&p, static_cast<uint32_t>(f));
        p.push_back(static_cast<uint8_t>(k));
        p.push_back(static_cast<uint8_t>(d));
        p.insert(p.end(), 2, 0);
      }
      entry(&ext, kTagConsoleEvents, p);
    } else if (op == "discs") {
      put32(&p, static_cast<uint32_t>(a.size()));
      for (const std::string& d : a) {
        const size_t colon = d.find(':');
        // The '@' form is decided before the colon matters, so an image path may contain colons,
        // though not spaces.
        const bool ok = d[0] == '@' ? digest(d, "", &p)
                                    : colon != std::string::npos && digest(d.substr(0, colon), d.substr(colon + 1), &p);
        if (!ok) return fail("bad disc");
      }
      entry(&ext, kTagDiscSet, p);
    } else if (op == "capacity") {
      if (!numeric || (a.size() != 0 && a.size() != 2)) return fail("bad capacity");
      put32(&p, a.empty() ? 1 : static_cast<uint32_t>(v[0]));
      put32(&p, a.empty() ? kInputRouteV3MaxFrames : static_cast<uint32_t>(v[1]));
      entry(&ext, kTagCapacity, p);
    } else if (op == "pin" || op == "serial" || op == "bios" || op == "boot") {
      // The text is taken from the line, not from the split words, so inner spaces survive. For
      // "serial SLUS-00001" it starts at 0 + 6 + 1 = 7; with nothing after the directive the
      // payload is empty.
      const size_t at = line.find(op) + op.size() + 1;
      const std::string text = at < line.size() ? line.substr(at) : "";
      p.assign(text.begin(), text.end());
      entry(&ext, op == "pin" ? kTagPin : op == "serial" ? kTagSerial : op == "bios" ? kTagBiosName : kTagBootMode, p);
    } else if (op == "digest") {
      if (a.empty() || !digest(a[0], a.size() > 1 ? a[1] : "", &p)) return fail("bad digest");
      entry(&ext, kTagDiscDigest, p);
    } else if (op == "marker") {
      if (!numeric || a.size() != 2) return fail("bad marker");
      put32(&p, static_cast<uint32_t>(v[0]));
      p.push_back(static_cast<uint8_t>(v[1]));
      p.insert(p.end(), 3, 0);
      entry(&ext, kTagMarker, p);
    } else if (op == "checkpoint") {
      std::vector<uint8_t> sha;
      uint64_t f, cycle, page = 0;
      if ((a.size() != 3 && a.size() != 4) || !number(a[0], &f) || !number(a[1], &cycle) || !hex_bytes(a[2], &sha) ||
          sha.size() != 32 || (a.size() == 4 && !number(a[3], &page)))
        return fail("bad checkpoint");
      put32(&p, static_cast<uint32_t>(f));
      put32(&p, 0);
      // The resize makes room for the 64-bit cycle at offset 8. The SHA-256 follows at 16 and the
      // page hashes at 48, so 512 pages make 48 + 4096 = 4144 bytes.
      p.resize(16);
      psx_le_put64(p.data() + 8, cycle);
      p.insert(p.end(), sha.begin(), sha.end());
      for (uint32_t i = 0; i < kInputRoutePages; ++i) {
        uint8_t w[8];
        psx_le_put64(w, page);
        p.insert(p.end(), w, w + 8);
      }
      entry(&ext, kTagCheckpoint, p);
    } else if (op == "entry") {
      uint64_t tag;
      if (a.empty() || a.size() > 2 || !number(a[0], &tag) || (a.size() == 2 && !hex_bytes(a[1], &p)))
        return fail("bad entry");
      entry(&ext, static_cast<uint32_t>(tag), p);
    } else {
      return fail("unknown directive");
    }
  }
  if (format.empty()) return fail("no format");
  // The two older formats have a fixed default size; PSXRTI3 follows the records and falls back to
  // 8 when no directive set one.
  const uint32_t fallback = format == "PSXRTI2" ? 12 : format == "PSXRTI1" ? 8 : record_size ? record_size : 8;
  const uint32_t size = size_override >= 0 ? static_cast<uint32_t>(size_override) : fallback;
  const uint32_t frame_count = frames >= 0 ? static_cast<uint32_t>(frames) : count;
  out->clear();
  out->insert(out->end(), format.begin(), format.end());
  // The zero brings the 7-letter name to 8 bytes. With the fields below, the header is 24 bytes
  // for the older formats and 28 for PSXRTI3.
  out->push_back(0);
  put32(out, static_cast<uint32_t>(version));
  put32(out, size);
  put32(out, frame_count);
  // Extension entries reach the file for PSXRTI3 alone; the older formats have one reserved word
  // in this place.
  if (format == "PSXRTI3") {
    put32(out, static_cast<uint32_t>(flags));
    put32(out, ext_size >= 0 ? static_cast<uint32_t>(ext_size) : static_cast<uint32_t>(ext.size()));
    out->insert(out->end(), ext.begin(), ext.end());
  } else {
    put32(out, static_cast<uint32_t>(reserved));
  }
  out->insert(out->end(), records.begin(), records.end());
  out->insert(out->end(), trailing.begin(), trailing.end());
  return true;
}
