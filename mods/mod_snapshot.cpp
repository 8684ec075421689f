// Plug-in snapshot records: providers (a blob of a plug-in's own state that travels with save
// states), guards (a readiness test, optionally accepting records an older layout wrote) and loaded
// observers. The blob is "MSNP" version 1, records strictly ascending by id; every operation asks
// afresh which packages take part in the running plan.
#include <cstdlib>
#include <cstring>

#include "mods/mod_packages.h"
#include "mods/mod_services.h"

namespace {

// Keeps a table of snapshot entries sorted by id and builds, checks and replays the blob that
// carries their state. Registration fills the table; capture then asks the active providers for
// readiness and sizes, lets them write, and runs the result through the same parser that validate
// and read use. The layout cookie hashes ids and versions from that table, so its sorted order
// matters both to the hash and to the record order. Observers live in a separate list in order of
// registration and are told of a loaded state without touching the blob.
constexpr uint32_t kMagic = 0x504E534Du;  // "MSNP"
constexpr uint32_t kMaxEntries = 64;
// Bounds the cookie search, which tries every subset of the legacy guards: 8 of them give at most
// 256 hashes.
constexpr uint32_t kMaxLegacyGuards = 8;
constexpr size_t kMaxId = 96;
constexpr uint64_t kMaxBlob = 16u * 1024 * 1024;

// One registry slot for either kind. A guard leaves size, write and read null; its version is 0
// unless it accepts legacy records, and then validate is set too.
struct Entry {
  char id[kMaxId + 1];
  bool provider;
  uint32_t version;
  uint32_t (*size)();
  int (*write)(uint8_t*, uint32_t);
  int (*validate)(const uint8_t*, uint32_t);
  void (*read)(const uint8_t*, uint32_t);
  int (*ready)();
};
// Sorted by id without duplicates. An insertion shifts later entries, so a pointer into the table
// does not stay with its entry across a registration.
Entry s_registry[kMaxEntries];
uint32_t s_registry_count = 0;
uint32_t s_legacy_guards = 0;

struct Observer {
  char id[kMaxId + 1];
  void (*loaded)(const uint8_t*, uint32_t);
};
Observer s_observers[kMaxEntries];
uint32_t s_observer_count = 0;

// The package id rule: 1 to 96 of a-z, 0-9, '-', '.', '_', not beginning or ending with '.'.
bool valid_id(const char* id) { return id && TessivaneV4::valid_id(id); }

// Takes a length because an id inside a blob has no terminating zero.
Entry* find(const char* id, size_t length) {
  for (uint32_t i = 0; i < s_registry_count; ++i)
    if (std::strlen(s_registry[i].id) == length && std::memcmp(s_registry[i].id, id, length) == 0) return &s_registry[i];
  return nullptr;
}

bool active(const Entry& e) { return mod_runtime_snapshot_package_active(e.id) != 0; }
bool active_provider(const Entry& e) { return e.provider && active(e); }

// A zero-filled entry at its sorted place; null when full or the id is taken.
Entry* insert(const char* id) {
  if (s_registry_count == kMaxEntries || find(id, std::strlen(id))) return nullptr;
  uint32_t at = 0;
  while (at < s_registry_count && std::strcmp(s_registry[at].id, id) < 0) ++at;
  // Opens the gap by moving the tail up one slot; the ranges overlap, hence memmove. The capacity
  // test above guarantees the extra slot.
  std::memmove(&s_registry[at + 1], &s_registry[at], (s_registry_count - at) * sizeof(Entry));
  ++s_registry_count;
  Entry* e = &s_registry[at];
  // The slot still holds the bytes of the entry that was just moved, and guards rely on their
  // unset function pointers being null.
  std::memset(e, 0, sizeof *e);
  std::strcpy(e->id, id);
  return e;
}

// Writes the low byte first whatever the host's byte order, so blobs and cookies are the same on
// each machine.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// FNV-1a over the id and version of the included entries, in table order. Active providers count;
// a legacy guard counts when its bit in the mask is set, whether or not its package is active.
uint32_t layout_cookie(uint32_t legacy_mask) {
  if (s_registry_count == 0) return 0;
  uint32_t hash = 0x811C9DC5u;
  bool included = false;
  uint32_t legacy = 0;
  auto add = [&](const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  };
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    const Entry& e = s_registry[i];
    bool include = false;
    // Each legacy guard uses up one mask bit in table order, included or not: with two of them,
    // mask 2 picks the second alone. Guards with version 0 use no bit.
    if (e.provider)
      include = active(e);
    else if (e.version != 0)
      include = (legacy_mask >> legacy++) & 1u;
    if (!include) continue;
    included = true;
    // The terminating zero is hashed too, so the end of the id stays distinct from the version
    // bytes.
    add(reinterpret_cast<const uint8_t*>(e.id), std::strlen(e.id) + 1);
    uint8_t v[4];
    put32(v, e.version);
    add(v, 4);
  }
  if (!included) return 0;
  // 0 is kept for a layout with nothing included, so a real hash of 0 becomes 1.
  return hash == 0 ? 1 : hash;
}

struct ParsedRecord {
  const Entry* entry;
  const uint8_t* payload;
  uint32_t length;
};

// Accepts a blob only if its records cover exactly the active providers, plus optional records of
// legacy guards. On success the output points into the blob and the registry, so both must stay
// unchanged while it is used.
bool parse_records(const uint8_t* blob, uint32_t size, ParsedRecord* out, uint32_t* count) {
  uint32_t providers = 0;
  for (uint32_t i = 0; i < s_registry_count; ++i) providers += active_provider(s_registry[i]) ? 1 : 0;
  if (!blob || size < 16 || size > kMaxBlob) return false;
  const uint32_t declared = get32(blob + 8);
  if (get32(blob) != kMagic || get32(blob + 4) != 1 || get32(blob + 12) != 0 || declared < 1 || declared > kMaxEntries ||
      declared < providers)
    return false;
  // 64 bits wide, so adding a 32-bit length taken from the blob cannot wrap before it is compared
  // with the size.
  uint64_t at = 16;
  uint32_t seen_providers = 0;
  const char* previous = nullptr;
  size_t previous_length = 0;
  for (uint32_t r = 0; r < declared; ++r) {
    if (at + 12 > size) return false;
    const uint32_t version = get32(blob + at), id_length = get32(blob + at + 4), length = get32(blob + at + 8);
    at += 12;
    if (id_length < 1 || id_length > kMaxId || at + id_length > size) return false;
    const char* id = reinterpret_cast<const char*>(blob + at);
    const Entry* e = find(id, id_length);
    // Refuses unknown ids, guards that accept no records, and a version other than the registered
    // one.
    if (!e || e->version == 0 || e->version != version) return false;
    if (previous) {
      // Compares the common prefix, then the lengths: "ab" before "abc" passes, while a repeated
      // "abc" fails because 3 >= 3. This also rules out duplicates, which the provider count below
      // relies on.
      const int order = std::memcmp(previous, id, previous_length < id_length ? previous_length : id_length);
      if (order > 0 || (order == 0 && previous_length >= id_length)) return false;
    }
    previous = id, previous_length = id_length;
    if (e->provider) {
      if (!active(*e)) return false;
      ++seen_providers;
    }
    at += id_length;
    if (at + length > size) return false;
    out[r] = {e, blob + at, length};
    at += length;
  }
  // Bytes left after the last record, or an active provider without a record, refuse the whole
  // blob.
  if (at != size || seen_providers != providers) return false;
  *count = declared;
  return true;
}

}  // namespace

int psx_mod_register_snapshot_provider(const char* id, const VIZOveSnapshotProvider* p) {
  if (!valid_id(id) || !p || p->version == 0 || !p->size || !p->write || !p->validate || !p->read) return 0;
  Entry* e = insert(id);
  if (!e) return 0;
  e->provider = true;
  e->version = p->version;
  e->size = p->size, e->write = p->write, e->validate = p->validate, e->read = p->read, e->ready = p->ready;
  return 1;
}

int psx_mod_register_snapshot_guard(const char* id, int (*ready)(), uint32_t legacy_version,
                                    int (*legacy_validate)(const uint8_t*, uint32_t)) {
  // Version and validator come together or not at all; a guard with neither only takes part in the
  // readiness test.
  if (!valid_id(id) || (legacy_version != 0) != (legacy_validate != nullptr)) return 0;
  if (legacy_version != 0 && s_legacy_guards == kMaxLegacyGuards) return 0;
  Entry* e = insert(id);
  if (!e) return 0;
  e->version = legacy_version;
  e->validate = legacy_validate;
  e->ready = ready;
  if (legacy_version != 0) ++s_legacy_guards;
  return 1;
}

int psx_mod_register_snapshot_loaded_observer(const char* id, void (*loaded)(const uint8_t*, uint32_t)) {
  if (!valid_id(id) || !loaded || s_observer_count == kMaxEntries) return 0;
  for (uint32_t i = 0; i < s_observer_count; ++i)
    if (std::strcmp(s_observers[i].id, id) == 0) return 0;
  std::strcpy(s_observers[s_observer_count].id, id);
  s_observers[s_observer_count++].loaded = loaded;
  return 1;
}

int psx_mod_snapshot_ready() {
  for (uint32_t i = 0; i < s_registry_count; ++i) {
    const Entry& e = s_registry[i];
    if (e.ready && active(e) && !e.ready()) return 0;
  }
  return 1;
}

uint32_t psx_mod_snapshot_layout_cookie() { return layout_cookie(0); }

int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) {
  // Mask 0 is the current layout; the others stand for states written when some legacy guards
  // still had records. Two such guards give masks 0 to 3.
  for (uint32_t mask = 0; mask < (1u << s_legacy_guards); ++mask)
    if (layout_cookie(mask) == cookie) return 1;
  return 0;
}

int psx_mod_snapshot_capture(uint8_t** out, uint32_t* size) {
  if (!out || !size) return 0;
  *out = nullptr;
  *size = 0;
  if (s_registry_count == 0) return 1;
  if (!psx_mod_snapshot_ready()) return 0;
  const Entry* providers[kMaxEntries];
  uint32_t sizes[kMaxEntries];
  uint32_t count = 0;
  uint64_t total = 16;
  for (uint32_t i = 0; i < s_registry_count; ++i)
    if (active_provider(s_registry[i])) {
      providers[count] = &s_registry[i];
      sizes[count] = s_registry[i].size();
      // A record is 12 bytes of lengths and version, the id, then the payload: an id of 3
      // characters with 20 bytes of payload makes a total of 16 + 12 + 3 + 20 = 51.
      total += 12 + std::strlen(s_registry[i].id) + sizes[count];
      ++count;
    }
  if (count == 0) return 1;
  if (total > kMaxBlob) return 0;
  // Zero-filled, which also supplies the header word at offset 12 that the parser requires to be
  // 0.
  uint8_t* blob = static_cast<uint8_t*>(std::calloc(1, total));
  if (!blob) return 0;
  auto fail = [&] {
    std::free(blob);
    return 0;
  };
  put32(blob, kMagic);
  put32(blob + 4, 1);
  put32(blob + 8, count);
  uint64_t at = 16;
  for (uint32_t k = 0; k < count; ++k) {
    const Entry& e = *providers[k];
    // An earlier provider's write may have changed this one's size; writing then would no longer
    // fit the space reserved for it.
    if (e.size() != sizes[k]) return fail();
    const uint32_t id_length = uint32_t(std::strlen(e.id));
    put32(blob + at, e.version);
    put32(blob + at + 4, id_length);
    put32(blob + at + 8, sizes[k]);
    std::memcpy(blob + at + 12, e.id, id_length);
    at += 12 + id_length;
    if (!e.write(blob + at, sizes[k])) return fail();
    at += sizes[k];
  }
  if (at != total) return fail();
  // The set of active providers and their sizes must not have moved while writing.
  uint32_t again = 0;
  for (uint32_t i = 0; i < s_registry_count; ++i)
    if (active_provider(s_registry[i])) {
      if (again >= count || providers[again] != &s_registry[i] || s_registry[i].size() != sizes[again]) return fail();
      ++again;
    }
  // The caller receives the blob only after it passes the same checks a load would make; until
  // then the outputs stay null and 0.
  if (again != count || !psx_mod_snapshot_ready() || !psx_mod_snapshot_validate(blob, uint32_t(total))) return fail();
  *out = blob;
  *size = uint32_t(total);
  return 1;
}

int psx_mod_snapshot_validate(const uint8_t* blob, uint32_t size) {
  ParsedRecord records[kMaxEntries];
  uint32_t count = 0;
  if (!parse_records(blob, size, records, &count)) return 0;
  for (uint32_t r = 0; r < count; ++r)
    if (!records[r].entry->validate || !records[r].entry->validate(records[r].payload, records[r].length)) return 0;
  return 1;
}

// Parses again but does not run the payload validators, and reports nothing when parsing fails, so
// call psx_mod_snapshot_validate first. Records of legacy guards are passed over, as they have no
// reader.
void psx_mod_snapshot_read(const uint8_t* blob, uint32_t size) {
  ParsedRecord records[kMaxEntries];
  uint32_t count = 0;
  if (!parse_records(blob, size, records, &count)) return;
  for (uint32_t r = 0; r < count; ++r)
    if (records[r].entry->provider) records[r].entry->read(records[r].payload, records[r].length);
}

void psx_mod_snapshot_notify_loaded(const uint8_t* state, uint32_t size) {
  if (!state || size == 0) return;
  void (*called[kMaxEntries])(const uint8_t*, uint32_t);
  uint32_t called_count = 0;
  for (uint32_t i = 0; i < s_observer_count; ++i) {
    const Observer& o = s_observers[i];
    if (!mod_runtime_snapshot_package_active(o.id)) continue;
    bool seen = false;
    // One function may be registered under several ids; it is called once, for the first active
    // one. Inactive ids are skipped before this and do not use up the call.
    for (uint32_t k = 0; k < called_count && !seen; ++k) seen = called[k] == o.loaded;
    if (seen) continue;
    called[called_count++] = o.loaded;
    o.loaded(state, size);
  }
}
