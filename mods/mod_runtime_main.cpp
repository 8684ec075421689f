// Main-program writes: the committed plan's main_exe writes land when the program's entry is first
// dispatched (the BIOS has loaded it by then), behind their expected-byte guards, and again after a
// save-state load or rewind, whose RAM image may predate them.
#include <cstdio>
#include <map>

#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"

namespace TessivaneV4 {

namespace {

bool is_main(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

// The write of the first guarded byte that holds neither its expected value nor (with a restore map)
// the plan's own; null when every guarded byte passes.
const ModResolution::Write* first_guard_failure(const ModResolution& plan, const std::map<uint32_t, uint8_t>* restore,
                                                uint32_t* at) {
  for (const ModResolution::Write& w : plan.writes) {
    if (!is_main(w)) continue;
    for (size_t i = 0; i < w.expected.size(); ++i) {
      const uint32_t address = static_cast<uint32_t>(w.offset + i);
      const uint8_t now = static_cast<uint8_t>(psx_read_byte(address));
      if (now == w.expected[i]) continue;
      if (restore) {
        const auto it = restore->find(address);
        if (it != restore->end() && it->second == now) continue;
      }
      *at = address;
      return &w;
    }
  }
  return nullptr;
}

// Every byte the plan's main-program writes put, the later write winning.
std::map<uint32_t, uint8_t> restore_map(const ModResolution& plan) {
  std::map<uint32_t, uint8_t> bytes;
  for (const ModResolution::Write& w : plan.writes) {
    if (!is_main(w)) continue;
    if (w.fields.empty()) {
      for (size_t i = 0; i < w.replacement.size(); ++i)
        bytes[static_cast<uint32_t>(w.offset + i)] = w.replacement[i];
    } else {
      for (const ModResolution::Write::Field& f : w.fields)
        for (size_t i = 0; i < f.bytes.size(); ++i) bytes[static_cast<uint32_t>(w.offset + f.offset + i)] = f.bytes[i];
    }
  }
  return bytes;
}

void store_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + static_cast<uint32_t>(i), bytes[i]);
  if (!bytes.empty()) dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, static_cast<uint32_t>(bytes.size()));
}

// Applies every main-program write; the number applied.
size_t apply_all(const ModResolution& plan) {
  size_t applied = 0;
  for (const ModResolution::Write& w : plan.writes)
    if (is_main(w)) {
      apply_main_write(w);
      ++applied;
    }
  return applied;
}

}  // namespace

void apply_main_write(const ModResolution::Write& write) {
  const uint32_t base = static_cast<uint32_t>(write.offset);
  if (write.fields.empty()) {
    store_bytes(base, write.replacement);
    return;
  }
  for (const ModResolution::Write::Field& f : write.fields) store_bytes(base + static_cast<uint32_t>(f.offset), f.bytes);
}

}  // namespace TessivaneV4

using namespace TessivaneV4;

// Asked at every block dispatch: the session's record is found once, not through its accessor each time.
static RuntimeMods& s_dispatch_state = state();

void mod_runtime_on_dispatch(uint32_t target) {
  RuntimeMods& s = s_dispatch_state;
  if (!s.initialised || s.main_writes_done || (target & 0x1FFFFFFFu) != s.main_entry) return;
  const ModResolution& plan = s.committed_plan;
  s.main_writes_done = true;
  note_main_writes_due(s);
  if (plan.writes.empty()) return;
  uint32_t at = 0;
  if (const ModResolution::Write* w = first_guard_failure(plan, nullptr, &at)) {
    std::fprintf(stderr, "tessivane: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                 plan.fingerprint.c_str(), at);
    s.main_writes_rejected = true;
    char text[160];
    std::snprintf(text, sizeof text, "Mods not applied: %s finds other bytes than it expects at 0x%08X",
                  w->package.c_str(), at);
    s.refusal_to_show = text;
    return;
  }
  apply_all(plan);
  std::printf("tessivane: applied mod plan %s\n", plan.fingerprint.c_str());
  std::fflush(stdout);
}

bool TessivaneV4::mod_runtime_take_refusal(std::string* text) {
  RuntimeMods& s = state();
  if (s.refusal_to_show.empty()) return false;
  *text = std::move(s.refusal_to_show);
  s.refusal_to_show.clear();
  return true;
}

void mod_runtime_set_program_entry(uint32_t entry_pc) {
  RuntimeMods& s = state();
  if (!s.initialised || s.entry_from_config) return;
  s.main_entry = entry_pc & 0x1FFFFFFFu;
  note_main_writes_due(s);
}

void mod_runtime_on_savestate_loaded() {
  RuntimeMods& s = state();
  const ModResolution& plan = s.committed_plan;
  if (!s.initialised || !plan.ok || s.netplay_view) return;
  size_t applied = 0;
  if (!s.main_writes_rejected && !plan.writes.empty()) {
    // The guarded bytes must hold the stock value or the plan's own (a state saved with the plan
    // applied). Without an earlier application this refuses the state; after one, the state was
    // saved before the program was loaded, so the writes wait for its entry instead.
    const std::map<uint32_t, uint8_t> restore = restore_map(plan);
    uint32_t at = 0;
    if (first_guard_failure(plan, &restore, &at) != nullptr) {
      if (!s.main_writes_done) {
        std::fprintf(stderr, "tessivane: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                     plan.fingerprint.c_str(), at);
        char text[160];
        std::snprintf(text, sizeof text, "Mods not applied to the loaded state: other bytes than expected at 0x%08X", at);
        s.refusal_to_show = text;
        return;
      }
      s.main_writes_done = false;
    } else {
      applied = apply_all(plan);
      s.main_writes_done = true;
    }
    note_main_writes_due(s);
  }
  for (const ModResolution::Plugin& p : plan.plugins) {
    s.current_plugin = &p;
    try {
      mod_invoke_savestate_plugin(p.id);
    } catch (...) {
      s.current_plugin = nullptr;
      throw;
    }
    s.current_plugin = nullptr;
  }
  if (applied) {
    std::printf("tessivane: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
    std::fflush(stdout);
  }
}
