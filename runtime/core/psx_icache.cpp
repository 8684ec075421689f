/*
 * Models the guest's instruction cache as 1024 one-word entries in lines of four, each with a tag,
 * a copy of the word when it came from main RAM, and a flag saying that copy is held. A fetch
 * whose tag differs from the program counter refills the line from that word onward and charges
 * guest cycles, while stores made under cache control rewrite or invalidate tags. Each path that
 * changes tags also advances the shared generation counter. The same arrays can be swapped for a
 * recorded copy during lockstep replay, or saved to and restored from a snapshot.
 */
#include "runtime/core/psx_icache.h"

#include <cstring>

#include "common/byte_cursor.h"
#include "common/psx_env.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"

uint32_t g_psx_icache_tv[kPsxIcacheEntries];
uint32_t g_psx_icache_data[kPsxIcacheEntries];
uint8_t g_psx_icache_held[kPsxIcacheEntries];
int g_psx_icache_active = -1;
uint32_t g_psx_fetch_marks_gen = 0;
PsxStepBoundaryCallback g_psx_cpu_step_boundary_callback = nullptr;
PsxStepBoundaryQuiet g_psx_cpu_step_boundary_quiet = nullptr;
PsxInstructionHistogramCallback g_input_instruction_histogram_callback = nullptr;
int g_input_instruction_histogram_active = 0;

namespace {

// A valid tag is the word's own address, so its low two bits are clear. Either of these bits keeps
// a tag from matching an aligned program counter.
constexpr uint32_t kTagReset = 0x00000001u;
constexpr uint32_t kTagInvalid = 0x00000002u;

// Negative until PSX_ICACHE has been read; after that the answer is kept.
int s_environment_enabled = -1;
bool s_reset_done = false;
uint8_t* s_ram = nullptr;
uint32_t s_ram_bytes = 0;

int s_shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying
uint32_t s_recorded_tags[kPsxIcacheEntries], s_suspended_tags[kPsxIcacheEntries];
uint32_t s_recorded_data[kPsxIcacheEntries], s_suspended_data[kPsxIcacheEntries];
uint8_t s_recorded_held[kPsxIcacheEntries], s_suspended_held[kPsxIcacheEntries];

// Ignores the top three address bits, so 0x00010000 and 0x80010000 both count, while 0x1FC00000
// does not.
inline bool main_ram_word(uint32_t address) { return (address & 0x1F800000u) == 0; }

// Masking with the size minus one needs a power-of-two RAM size and makes addresses past the end
// wrap: with 2 MiB, 0x80200010 reads offset 0x10. Callers check first that RAM is attached.
inline uint32_t ram_word(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, s_ram + ((address & 0x1FFFFFFFu) & (s_ram_bytes - 1) & ~3u), 4);
  return v;
}

// A replay may touch the cache only once the recorded copy is installed (state 2); before that,
// its fetches and stores would alter the live arrays.
inline bool replay_blocks() { return g_ls_replay_active && s_shadow_state != 2; }

// The sizes come from the global arrays because the parameters are bare pointers, so every array
// passed must have kPsxIcacheEntries elements.
void copy_arrays(uint32_t* tags, uint32_t* data, uint8_t* held, const uint32_t* t, const uint32_t* d, const uint8_t* h) {
  std::memcpy(tags, t, sizeof g_psx_icache_tv);
  std::memcpy(data, d, sizeof g_psx_icache_data);
  std::memcpy(held, h, sizeof g_psx_icache_held);
}


}  // namespace

int psx_icache_enabled() {
  if (s_environment_enabled < 0) {
    const char* v = psx_env_get("PSX_ICACHE");
    s_environment_enabled = (v && v[0] == '0') ? 0 : 1;
  }
  return s_environment_enabled;
}

int psx_icache_reset() {
  ++g_psx_fetch_marks_gen;
  for (uint32_t i = 0; i < kPsxIcacheEntries; ++i) g_psx_icache_tv[i] = kTagReset;
  std::memset(g_psx_icache_data, 0, sizeof g_psx_icache_data);
  std::memset(g_psx_icache_held, 0, sizeof g_psx_icache_held);
  s_reset_done = true;
  g_psx_icache_active = psx_icache_enabled();
  return g_psx_icache_active;
}

void psx_icache_attach_ram(uint8_t* ram, uint32_t bytes) {
  s_ram = ram;
  s_ram_bytes = bytes;
}

// Also reached on hits, which return at the tag comparison without a charge.
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) {
  if (replay_blocks()) return;
  // A CPU record nobody reset still starts from an empty cache.
  if (g_psx_icache_active < 0 || !s_reset_done) psx_icache_reset();
  if (!g_psx_icache_active || g_psx_icache_tv[(pc >> 2) & 0x3FF] == pc) return;
  ++g_psx_fetch_marks_gen;
  uint32_t cost;
  // From 0xA0000000 up nothing is cached: the cost is flat and the tags stay as they are.
  if (pc > 0x9FFFFFFFu) {
    cost = 4;
  } else {
    // A refill starts at the requested word and runs to the end of the line, so entering later
    // costs less. For 0x80010008, w is 2 and the cost 5: entries 0 and 1 get the invalid tags
    // 0x80010002 and 0x80010006, entries 2 and 3 the valid tags 0x80010008 and 0x8001000C.
    const uint32_t w = (pc >> 2) & 3, line = pc & 0xFFFFFFF0u, e = (pc >> 2) & 0x3FC;
    cost = 7 - w;
    for (uint32_t i = 0; i < w; ++i) g_psx_icache_tv[e + i] = (line + 4 * i) | kTagInvalid;
    for (uint32_t i = w; i < 4; ++i) {
      const uint32_t a = line + 4 * i;
      g_psx_icache_tv[e + i] = a;
      if (s_ram && main_ram_word(a)) {
        // The word is copied at fill time, so a later write to RAM does not change what the cache
        // holds.
        g_psx_icache_data[e + i] = ram_word(a);
        g_psx_icache_held[e + i] = 1;
      } else {
        g_psx_icache_held[e + i] = 0;
      }
    }
  }
  // An index above PSX_CPU_NO_REG is clamped to it, which keeps the access within the slots up to
  // that one.
  uint8_t& slot = cpu->read_absorb[cpu->read_absorb_which <= PSX_CPU_NO_REG ? cpu->read_absorb_which : PSX_CPU_NO_REG];
  slot = 0;
  cpu->read_absorb_which = 0;
  psx_timing_charge(cost);
}

// The boundary callback runs before the miss is charged, so the cycle count it receives excludes
// this fetch's cost.
void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
  if (g_psx_cpu_step_boundary_callback && !g_ls_replay_active) psx_cpu_step_boundary_fn(cpu, pc);
  if (g_input_instruction_histogram_active && g_input_instruction_histogram_callback)
    g_input_instruction_histogram_callback(pc);
  psx_icache_fetch_miss(cpu, pc);
}

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_isc_store(uint32_t ctrl, uint32_t address, uint32_t value) {
  if (replay_blocks()) return;
  if (g_psx_icache_active < 0) psx_icache_reset();
  if (!g_psx_icache_active || !(ctrl & 0x800u) || !(ctrl & 7u)) return;
  ++g_psx_fetch_marks_gen;
  const uint32_t line = address & ~0xFu, e = (address >> 2) & 0x3FC;
  if (ctrl & 4u) {
    // The low four bits, after shifting by the byte offset, say which words of the line become
    // valid. A value of 5 at offset 0 validates words 0 and 2 and invalidates 1 and 3.
    const uint32_t v = value << ((address & 3) * 8);
    for (uint32_t i = 0; i < 4; ++i) g_psx_icache_tv[e + i] = (line + 4 * i) | (((v >> i) & 1) ? 0 : kTagInvalid);
  } else {
    for (uint32_t i = 0; i < 4; ++i) g_psx_icache_tv[e + i] = (line + 4 * i) | kTagInvalid;
  }
  // The tags changed without a fetch, so the stored words no longer belong to them.
  for (uint32_t i = 0; i < 4; ++i) g_psx_icache_held[e + i] = 0;
}

void psx_icache_isolated_store(uint32_t address, uint32_t ctrl) {
  if ((ctrl & 0x804u) != 0x804u || replay_blocks()) return;
  ++g_psx_fetch_marks_gen;
  const uint32_t e = (address >> 2) & 0x3FC;
  for (uint32_t i = 0; i < 4; ++i) g_psx_icache_tv[e + i] = kTagInvalid;
}

// Shadow states run in order: recording (0 to 1), replay (1 to 2), end (2 to 0). A call out of
// order returns without changing anything.
int psx_icache_shadow_record_begin() {
  if (s_shadow_state != 0) return 0;
  copy_arrays(s_recorded_tags, s_recorded_data, s_recorded_held, g_psx_icache_tv, g_psx_icache_data, g_psx_icache_held);
  s_shadow_state = 1;
  return 1;
}

int psx_icache_shadow_replay_begin() {
  if (s_shadow_state != 1) return 0;
  ++g_psx_fetch_marks_gen;
  // The live arrays must be saved before the recorded ones overwrite them, since the end of the
  // replay puts them back.
  copy_arrays(s_suspended_tags, s_suspended_data, s_suspended_held, g_psx_icache_tv, g_psx_icache_data,
              g_psx_icache_held);
  copy_arrays(g_psx_icache_tv, g_psx_icache_data, g_psx_icache_held, s_recorded_tags, s_recorded_data, s_recorded_held);
  s_shadow_state = 2;
  return 1;
}

void psx_icache_shadow_replay_end() {
  if (s_shadow_state != 2) return;
  ++g_psx_fetch_marks_gen;
  copy_arrays(g_psx_icache_tv, g_psx_icache_data, g_psx_icache_held, s_suspended_tags, s_suspended_data,
              s_suspended_held);
  s_shadow_state = 0;
}

void psx_icache_shadow_abort() {
  // Restores the live arrays if a replay was running; from state 1 it does nothing, and the next
  // line merely drops the recording.
  psx_icache_shadow_replay_end();
  s_shadow_state = 0;
}

uint32_t psx_icache_snapshot_bytes() { return kPsxIcacheSnapshotBytes; }

void psx_icache_snapshot_write(uint8_t* b) {
  if (!b) return;
  PsxByteWriter w(b, kPsxIcacheSnapshotBytes);
  for (uint32_t v : g_psx_icache_tv) w.u32(v);
  for (uint32_t v : g_psx_icache_data) w.u32(v);
  w.bytes(g_psx_icache_held, kPsxIcacheEntries);
}

int psx_icache_snapshot_validate(const uint8_t* b, uint32_t size) {
  if (!b) return 0;
  if (size == kPsxIcacheTagsOnlyBytes) return 1;
  if (size != kPsxIcacheSnapshotBytes) return 0;
  // The held flags follow two arrays of 1024 four-byte words, hence offset 8192; each must be 0 or
  // 1.
  for (uint32_t i = 0; i < kPsxIcacheEntries; ++i)
    if (b[8192 + i] > 1) return 0;
  return 1;
}

int psx_icache_snapshot_read(const uint8_t* b, uint32_t size) {
  if (!psx_icache_snapshot_validate(b, size)) return 0;
  s_reset_done = true;
  ++g_psx_fetch_marks_gen;
  PsxByteReader r(b, size);
  for (uint32_t& v : g_psx_icache_tv) v = r.u32();
  if (size == kPsxIcacheTagsOnlyBytes) {
    // A tags-only snapshot carries no words, so they are read from RAM as it stands now; RAM must
    // already be attached and restored.
    psx_icache_rederive_data();
    return 1;
  }
  for (uint32_t& v : g_psx_icache_data) v = r.u32();
  r.bytes(g_psx_icache_held, kPsxIcacheEntries);
  return 1;
}

void psx_icache_rederive_data() {
  for (uint32_t i = 0; i < kPsxIcacheEntries; ++i) {
    const uint32_t t = g_psx_icache_tv[i];
    // The low-bit test rejects reset and invalid tags alike.
    if (s_ram && (t & 3) == 0 && t <= 0x9FFFFFFFu && main_ram_word(t)) {
      g_psx_icache_data[i] = ram_word(t);
      g_psx_icache_held[i] = 1;
    } else {
      g_psx_icache_held[i] = 0;
    }
  }
}

// A nonzero flag reports a set callback as enabled even during lockstep replay; with zero, replay
// turns it off.
int psx_cpu_step_boundary_enabled(int flag) {
  if (!g_psx_cpu_step_boundary_callback) return 0;
  if (flag) return 1;
  return g_ls_replay_active ? 0 : 1;
}

void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc) {
  if (!g_psx_cpu_step_boundary_callback || g_ls_replay_active) return;
  // Runs before every instruction while a callback is set: the batch commit and the count in line.
  if (g_psx_cyc_batch) psx_timing_commit_batch();
  g_psx_cpu_step_boundary_callback(cpu, pc, psx_cycle_count + g_psx_cyc_batch);
}

void input_instruction_histogram_sample(uint32_t pc) {
  if (g_input_instruction_histogram_callback) g_input_instruction_histogram_callback(pc);
}
