// Reading resident packs, the ring of resident events and the JSON the debug server serves.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "common/json_text.h"
#include "diag/diag_services.h"
#include "mods/mod_resident_internal.h"
#include "mods/mod_services.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_sha256.h"

namespace {

// Answers lookups on a pack, keeps the ring of served events and renders the registry and the ring
// as JSON. Lookups return addresses inside the pack's own blobs, so the results live no longer
// than the pack. psx_resident_record and psx_resident_events_json share g_event_total, which is
// both the next sequence number and, modulo the capacity, the next slot. Each JSON text is built
// whole and then copied out by write_out, or not at all.
struct ResidentEvent {
  uint64_t seq, frame, cycle;
  const char* op;  // interned
  int32_t file;
  uint32_t lba, bytes, served;
};
constexpr uint32_t kEventCapacity = 8192;
ResidentEvent g_events[kEventCapacity];
uint64_t g_event_total = 0;

// Operation names are copied once and looked up by content, so a caller's buffer may change or go
// away after recording. A full table records further names as "?".
constexpr uint32_t kNameSlots = 1024;  // a power of two
const char* s_names[kNameSlots];
uint32_t s_name_count = 0;

// Finds or adds a name by open addressing. Names are not removed, so an empty slot on the probe
// path proves that the name is new.
const char* intern(const char* op) {
  if (!op || !*op) return "?";
  uint32_t h = 2166136261u;
  for (const char* c = op; *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
  for (uint32_t probe = 0; probe < kNameSlots; ++probe) {
    const uint32_t slot = (h + probe) & (kNameSlots - 1);
    if (!s_names[slot]) {
      // Stopping at 512 names keeps half the slots empty and the probes short. Names already
      // stored are still found, because this test is reached only at an empty slot.
      if (s_name_count >= kNameSlots / 2) return "?";
      // A deque does not move its elements when it grows at the end, so the stored c_str()
      // addresses stay valid; a vector could move short strings.
      static std::deque<std::string> storage;
      storage.emplace_back(op);
      s_names[slot] = storage.back().c_str();
      ++s_name_count;
      return s_names[slot];
    }
    if (std::strcmp(s_names[slot], op) == 0) return s_names[slot];
  }
  return "?";
}

void json_string(std::string& out, const std::string& text) {
  out += '"';
  psx::json_escape_append(&out, text);
  out += '"';
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Output past 255 characters is cut, so this is for short numeric pieces; text of unknown length
// goes through json_string.
void appendf(std::string& out, const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) out.append(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

// The NUL counts too: a text of 10 characters needs a size of 11. The sign test comes first
// because a negative size would turn huge in the cast.
int write_out(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0 || text.size() + 1 > size_t(size)) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace

uint32_t psx_resident_file_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* length) {
  if (!pack || index >= pack->files.size()) return nullptr;
  const auto& f = pack->files[index];
  if (size) *size = f.size;
  if (length) *length = f.length;
  return pack->blob_bytes(f.blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}
// A 0 stands for a modified file but also for a null pack or a bad index, so check the index
// against the file count first.
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}
uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified : 0; }

const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file_index) {
  if (!pack || pack->files.empty()) return nullptr;
  const auto& idx = pack->lba_index;
  // Finds the first file that starts after `lba`; the one before it is the only candidate. With
  // files at sectors 100 and 200, sector 150 can only belong to the first, at offset 50 * 2048 =
  // 102,400.
  const auto above = std::upper_bound(idx.begin(), idx.end(), lba,
                                      [&](uint32_t l, uint32_t i) { return l < pack->files[i].lba; });
  if (above == idx.begin()) return nullptr;
  const uint32_t i = *(above - 1);
  const auto& f = pack->files[i];
  const uint64_t offset = uint64_t(lba - f.lba) * 2048;
  // The first test keeps the subtraction from wrapping. One sector into a 4096-byte file, 2048
  // bytes fit and 2049 do not.
  if (offset > f.length || bytes > f.length - offset) return nullptr;
  if (file_index) *file_index = i;
  return pack->blob_bytes(f.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file_index, uint32_t* kind,
                                    uint8_t tag[16], uint32_t* size) {
  if (!pack || index >= pack->derived.size()) return nullptr;
  const auto& d = pack->derived[index];
  if (file_index) *file_index = d.file;
  if (kind) *kind = d.kind;
  if (tag) std::memcpy(tag, d.tag, 16);
  if (size) *size = pack->blobs[d.blob].size;
  return pack->blob_bytes(d.blob);
}

// The ranges are hashed as one stream with no separators, so (0, 8), (8, 16) gives the same digest
// as (0, 16). Ends are exclusive, an empty range adds nothing and a reversed one fails the whole
// call.
int psx_resident_guest_ranges_match(const uint32_t* pairs, uint32_t pair_count, const char* expected_sha256) {
  if (pair_count == 0 || !expected_sha256 || !pairs) return 0;
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  uint8_t chunk[256];
  for (uint32_t k = 0; k < pair_count; ++k) {
    const uint32_t begin = pairs[2 * k], end = pairs[2 * k + 1];
    if (end < begin) return 0;
    for (uint32_t at = begin; at < end;) {
      const uint32_t n = std::min<uint32_t>(256, end - at);
      for (uint32_t i = 0; i < n; ++i) chunk[i] = uint8_t(psx_mod_read_byte(at + i));
      psx_sha256_update(&ctx, chunk, n);
      at += n;
    }
  }
  uint8_t digest[32];
  char text[65];
  psx_sha256_final(&ctx, digest);
  psx_sha256_hex(digest, text);
  return std::strcmp(text, expected_sha256) == 0;
}

void psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
  const uint64_t seq = g_event_total++;
  // Event 8192 lands in slot 0 and replaces event 0.
  g_events[seq % kEventCapacity] = {seq, s_frame_count, psx_get_cycle_count(), intern(op), file, lba, bytes,
                                    served ? 1u : 0u};
}

int psx_resident_status_json(char* buffer, int size) {
  std::string out = "[";
  bool first = true;
  for (const resident::Record& r : resident::records()) {
    if (!first) out += ',';
    first = false;
    out += "{\"title\":";
    json_string(out, r.title);
    out += ",\"format\":";
    json_string(out, r.format);
    out += ",\"state\":";
    json_string(out, r.state);
    out += ",\"error\":";
    json_string(out, r.error);
    out += ",\"path\":";
    json_string(out, r.path);
    // A record without a pack is still listed, with zero counts, so that its state and error can
    // be seen.
    const PSXResidentPack* p = r.pack.get();
    appendf(out, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
            p ? unsigned(p->files.size()) : 0u, p ? p->modified : 0u, p ? unsigned(p->derived.size()) : 0u,
            p ? unsigned(p->blobs.size()) : 0u, p ? static_cast<unsigned long long>(p->area_size()) : 0ull, r.ms);
  }
  out += "]";
  return write_out(out, buffer, size);
}

// Collects from the newest event backwards, so `max_entries` keeps the latest matches. Both frame
// bounds are inclusive.
int psx_resident_events_json(char* buffer, int size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries) {
  const uint64_t total = g_event_total;
  const uint64_t held = std::min<uint64_t>(total, kEventCapacity);
  std::vector<const ResidentEvent*> taken;
  for (uint64_t k = 0; k < held && taken.size() < max_entries; ++k) {
    // With a total of 10,000, k = 0 reads event 9999 in slot 1807, and the last k, 8191, reads
    // event 1808, the oldest one still held.
    const ResidentEvent& e = g_events[(total - 1 - k) % kEventCapacity];
    if (e.frame >= frame_lo && e.frame <= frame_hi) taken.push_back(&e);
  }
  std::string out;
  appendf(out, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", static_cast<unsigned long long>(total), kEventCapacity);
  // Walks the collected events in reverse, which puts the oldest first in the output. The first
  // one written has k + 1 equal to the size and so gets no comma.
  for (size_t k = taken.size(); k-- > 0;) {
    const ResidentEvent& e = *taken[k];
    if (k + 1 != taken.size()) out += ',';
    appendf(out, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", static_cast<unsigned long long>(e.seq),
            static_cast<unsigned long long>(e.frame), static_cast<unsigned long long>(e.cycle));
    json_string(out, e.op);
    appendf(out, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba, e.bytes, e.served);
  }
  out += "]}";
  return write_out(out, buffer, size);
}
