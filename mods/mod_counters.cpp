// Named commands the debug server can run, and named event counters it reports. Apart from the
// other services so the dispatchers and the GTE can count without pulling the rest in.
#include <cstring>
#include <mutex>

#include "mods/mod_services.h"

// Keeps two independent tables: commands looked up by name and run with a reply buffer, and
// counters that add up amounts under a name. A command is registered first, then
// psx_mod_run_command finds its handler under the registry mutex and calls it. A counter comes
// into being at its first psx_mod_counter_add, is stamped with the current g_mod_vblanks, and is
// read out through the snapshot.
uint64_t g_mod_vblanks = 0;

namespace {

struct CommandEntry {
  char name[64];
  PsxModCommandFn handler;
};
struct CommandRegistry {
  std::mutex mutex;
  CommandEntry entries[16] = {};
  int count = 0;
};
// Built at the first call, so registration works from another file's static initializer too.
CommandRegistry& mod_command_registry() {
  static CommandRegistry registry;
  return registry;
}

constexpr int kMaxCounters = 128;
constexpr size_t kCounterNameBytes = 96;
struct Counter {
  char name[kCounterNameBytes];  // copied at first use: callers may pass transient texts
  uint64_t count;
  uint64_t last_vblank;
};
Counter g_mod_counters[kMaxCounters];
uint64_t g_mod_counter_count = 0;
// Sum of the amounts that found no free slot, not the number of names turned away.
uint64_t g_mod_counter_overflow = 0;

}  // namespace

int psx_mod_register_command(const char* name, PsxModCommandFn handler) {
  if (!name || !*name || !handler || std::strlen(name) > 63) return 0;
  CommandRegistry& r = mod_command_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The search comes before the full check, so a known name can get a new handler even with 16
  // entries in use.
  for (int i = 0; i < r.count; ++i)
    if (std::strcmp(r.entries[i].name, name) == 0) {
      r.entries[i].handler = handler;
      return 1;
    }
  if (r.count == 16) return 0;
  std::strcpy(r.entries[r.count].name, name);
  r.entries[r.count].handler = handler;
  ++r.count;
  return 1;
}

int psx_mod_run_command(const char* name, const char* args, char* reply, size_t size) {
  if (!reply || size == 0) return -1;
  PsxModCommandFn handler = nullptr;
  {
    CommandRegistry& r = mod_command_registry();
    // Held for the lookup only. The handler runs after release, so it can register commands itself
    // without deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (name)
      for (int i = r.count - 1; i >= 0 && !handler; --i)
        if (std::strcmp(r.entries[i].name, name) == 0) handler = r.entries[i].handler;
  }
  reply[0] = '\0';
  if (!handler) return -1;
  // A plain cast would turn a size of 0x100000000 into 0 and make capacity - 1 wrap.
  const unsigned capacity = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : unsigned(size);
  const int result = handler(args ? args : "", reply, capacity);
  reply[capacity - 1] = '\0';
  return result;
}

void psx_mod_counter_add(const char* name, uint32_t amount) {
  if (!name || !*name) return;
  for (uint64_t i = 0; i < g_mod_counter_count; ++i) {
    Counter& c = g_mod_counters[i];
    // Stored names are cut at 95 bytes, so only that many are compared; longer names that agree so
    // far share one counter.
    if (std::strncmp(c.name, name, kCounterNameBytes - 1) == 0) {
      c.count += amount;
      c.last_vblank = g_mod_vblanks;
      return;
    }
  }
  if (g_mod_counter_count == kMaxCounters) {
    g_mod_counter_overflow += amount;
    return;
  }
  Counter& c = g_mod_counters[g_mod_counter_count++];
  std::strncpy(c.name, name, kCounterNameBytes - 1);
  c.name[kCounterNameBytes - 1] = '\0';
  c.count = amount;
  c.last_vblank = g_mod_vblanks;
}

// Returns the number of counters in use, not the rows copied: with 70 in use and a capacity of 50,
// it fills 50 rows and returns 70. Null arrays are skipped.
int psx_mod_counters_snapshot(char (*names)[96], uint64_t* counts, uint64_t* last_vblanks, int capacity,
                              uint64_t* overflow) {
  const int used = int(g_mod_counter_count);
  const int n = capacity < used ? (capacity < 0 ? 0 : capacity) : used;
  for (int i = 0; i < n; ++i) {
    if (names) std::memcpy(names[i], g_mod_counters[i].name, kCounterNameBytes);
    if (counts) counts[i] = g_mod_counters[i].count;
    if (last_vblanks) last_vblanks[i] = g_mod_counters[i].last_vblank;
  }
  if (overflow) *overflow = g_mod_counter_overflow;
  return used;
}

