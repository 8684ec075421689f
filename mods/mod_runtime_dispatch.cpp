// Guest hook dispatch: function entries, instructions, load/store addresses, plug-in guest
// functions and VBlanks, each searching the sorted tables activation built. In a netplay view
// session only host-output plug-ins observe function entries, on a CPU copy that cannot change
// anything; outside such a session every hook runs on the real record.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_services.h"
#include "render/pass/render_pass.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/psx_netplay.h"


namespace {
// Hands control to plug-in callbacks at chosen guest addresses. The address dispatchers reduce an
// address to its physical form, find the first table entry for it and run callbacks under their
// own plug-in's context. Function-entry dispatch may end the guest function early, through a
// finish request or a filter; if no plug-in does so, the game's netplay hooks follow. The current
// plug-in, CPU and finish flag live in the shared session record, so they are set around a
// callback and put back afterwards. The guest core receives these functions as one table.
int s_function_entry_depth = 0;
}  // namespace

namespace TessivaneV4 {

std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks() {
  static std::vector<ActiveFunctionEntryHook> table;
  return table;
}
std::vector<ActiveFunctionEntryHook>& active_guest_functions() {
  static std::vector<ActiveFunctionEntryHook> table;
  return table;
}
std::vector<ActiveInstructionHook>& active_instruction_hooks() {
  static std::vector<ActiveInstructionHook> table;
  return table;
}
std::vector<ActivePCMHook>& pcm_hooks() {
  static std::vector<ActivePCMHook> table;
  return table;
}
std::string& activation_error_text() {
  static std::string text;
  return text;
}

const char* mod_runtime_activation_error() {
  return activation_error_text().empty() ? nullptr : activation_error_text().c_str();
}

// Has to run after either hook table changes: psx_mod_function_entry returns at once while this
// count is 0, so a stale 0 would silence new hooks.
void update_function_entry_count() {
  g_psx_mod_function_entry_hooks =
      int32_t(active_function_entry_hooks().size() + game_netplay_entry_hooks().size());
  psx_native_dispatch_rare_set(kNativeRareModEntryHooks, g_psx_mod_function_entry_hooks != 0);
}

namespace {

int s_host_output_depth = 0;

// Drops the top three bits, so 0x80010000, 0xA0010000 and 0x00010000 all become the key
// 0x00010000.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;

bool netplay_view_outside_local_view() { return state().netplay_view && !psx_mod_local_view_scope(); }

bool host_output_scope_open() { return s_host_output_depth > 0 && state().netplay_view; }

// Binary search, so the table has to be sorted by address, with addresses already masked to
// physical form. It may return an entry for a higher address or the end, which callers have to
// check.
template <typename Table>
auto first_at(Table& table, uint32_t address) {
  return std::lower_bound(table.begin(), table.end(), address,
                          [](const auto& h, uint32_t a) { return h.address < a; });
}

// Reads the aligned word and cuts out the part asked for; an address that cannot be peeked gives
// 0. With the word 0x11223344, the byte at offset 1 is shifted by 8 and gives 0x33. The 32-bit
// case is split off because shifting 1u by 32 is undefined.
uint32_t peek_shifted(uint32_t address, uint32_t bits) {
  uint32_t w = 0;
  if (!psx_peek_word(address & ~3u, &w)) return 0;
  const uint32_t shift = (address & (bits == 16 ? 2u : 3u)) * 8;
  return bits == 32 ? w : (w >> shift) & ((1u << bits) - 1);
}
uint32_t ho_peek_word(uint32_t a) { return peek_shifted(a, 32); }
uint32_t ho_peek_half(uint32_t a) { return peek_shifted(a, 16); }
uint32_t ho_peek_byte(uint32_t a) { return peek_shifted(a, 8); }
void ho_drop(uint32_t, uint32_t) {}

// The host-output copy: full register state, bus reads without side effects, writes dropped.
CPUState host_output_copy(const CPUState& cpu) {
  CPUState copy = cpu;
  copy.read_word = &ho_peek_word;
  copy.write_word = &ho_drop;
  copy.read_half = &ho_peek_half;
  copy.write_half = &ho_drop;
  copy.read_byte = &ho_peek_byte;
  copy.write_byte = &ho_drop;
  return copy;
}

// Runs entry callbacks only, never filters, so these hooks cannot end the guest function. Each
// gets a fresh copy, so register changes made by one do not reach the next or the real record.
void run_host_output_hooks(CPUState* cpu, uint32_t address) {
  std::vector<ActiveFunctionEntryHook>& table = active_function_entry_hooks();
  const uint32_t key = address & kPhysicalMask;
  for (auto it = first_at(table, key); it != table.end() && it->address == key; ++it) {
    if (!it->plugin || !it->plugin->host_output || !it->entry) continue;
    CPUState copy = host_output_copy(*cpu);
    ++s_host_output_depth;
    try {
      run_in_context(it->plugin, &copy, [&] { it->entry(&copy, address); });
    } catch (...) {
      --s_host_output_depth;
      throw;
    }
    --s_host_output_depth;
  }
}

// Read once and then kept, so changing the variable later has no effect. Only the exact value 1
// turns it on.
bool filter_probe() {
  static const bool probe = [] {
    const char* v = psx_env_get("PSX_GAME_FILTER_OFFLINE_PROBE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return probe;
}

bool game_netplay_hooks_live() {
  return !game_netplay_entry_hooks().empty() && (psx_netplay_active() || filter_probe());
}

// These hooks get the real CPU record, even when the plug-ins before them saw only copies. The
// first filter that returns non-zero sends pc to the return address and skips the remaining hooks.
int game_netplay_function_entry(CPUState* cpu, uint32_t address) {
  if (!game_netplay_hooks_live()) return 0;
  const std::vector<GameNetplayHook>& table = game_netplay_entry_hooks();
  const uint32_t key = address & kPhysicalMask;
  for (auto it = first_at(table, key); it != table.end() && it->address == key; ++it) {
    if (it->entry) it->entry(cpu, address);
    if (it->filter && it->filter(cpu, address)) {
      cpu->pc = cpu->gpr[31];
      return 1;
    }
  }
  return 0;
}

// The word now at `pc`: peeked inside a host-output scope, else read through the bus.
uint32_t word_in_memory(uint32_t pc) {
  if (host_output_scope_open()) {
    uint32_t w = 0;
    return psx_peek_word(pc & ~3u, &w) ? w : 0;
  }
  return psx_read_word(pc);
}

[[noreturn]] void instruction_hook_moved_pc(const ActiveInstructionHook& h, uint32_t pc) {
  char message[256];
  std::snprintf(message, sizeof message, "mod plug-in %s changed pc in its instruction hook at 0x%08X",
                h.plugin ? h.plugin->id.c_str() : "?", pc);
  psx_fatal_halt(message);
}

}  // namespace

// The context has to be the plan's plug-in entry, since it is cast without a check. Any non-zero
// result becomes 1.
int invoke_package_override(CPUState* cpu, PsxFuncOverrideFn callback, void* context) {
  int result = 0;
  run_in_context(static_cast<const PlanPlugin*>(context), cpu, [&] { result = callback(cpu); });
  return result != 0 ? 1 : 0;
}

}  // namespace TessivaneV4

using namespace TessivaneV4;

int psx_mod_function_entry_active() {
  return s_function_entry_depth > 0 || func_override_active() || psx_mod_function_replacement_depth() > 0;
}

namespace TessivaneV4 {
// The entry-callback depth, raised by the function-entry dispatcher around each entry callback.
int& function_entry_depth() { return s_function_entry_depth; }
}  // namespace TessivaneV4

int psx_mod_host_output_scope() { return host_output_scope_open() ? 1 : 0; }

// Returns 1 when the guest function is finished: pc then holds the return address from register
// 31, and the later hooks, the game's netplay ones included, are skipped. For each hook the entry
// callback runs first, and its filter only if the entry did not ask to finish.
int psx_mod_function_entry(CPUState* cpu, uint32_t address) {
  if (g_psx_mod_function_entry_hooks == 0 || !cpu) return 0;
  if (netplay_view_outside_local_view()) {
    run_host_output_hooks(cpu, address);
    return game_netplay_function_entry(cpu, address);
  }
  std::vector<ActiveFunctionEntryHook>& table = active_function_entry_hooks();
  const uint32_t key = address & kPhysicalMask;
  RuntimeMods& s = state();
  for (auto it = first_at(table, key); it != table.end() && it->address == key; ++it) {
    bool finished = false;
    ModFunctionEntryContext saved;
    // Saved before the depth and session fields change, so the restore on either path brings back
    // the outer dispatch's values.
    mod_runtime_function_entry_context_save(&saved);
    ++function_entry_depth();
    s.current_plugin = it->plugin;
    s.current_cpu = cpu;
    s.finish_requested = false;
    try {
      if (it->entry) {
        it->entry(cpu, address);
        // Read while this hook's context is still in place, before the restore below.
        finished = s.finish_requested;
      }
      if (!finished && it->filter) finished = it->filter(cpu, address) != 0;
    } catch (...) {
      mod_runtime_function_entry_context_restore(&saved);
      throw;
    }
    mod_runtime_function_entry_context_restore(&saved);
    if (finished) {
      cpu->pc = cpu->gpr[31];
      return 1;
    }
  }
  return game_netplay_function_entry(cpu, address);
}

// Answers by address alone: 1 means that a table lists the address, not that a callback will run
// or finish the function.
int psx_mod_function_entry_has_hook(uint32_t address) {
  if (g_psx_mod_function_entry_hooks == 0) return 0;
  const uint32_t key = address & kPhysicalMask;
  const std::vector<ActiveFunctionEntryHook>& table = active_function_entry_hooks();
  auto it = first_at(table, key);
  if (it != table.end() && it->address == key) return 1;
  if (!game_netplay_hooks_live()) return 0;
  const std::vector<GameNetplayHook>& game = game_netplay_entry_hooks();
  auto g = first_at(game, key);
  return g != game.end() && g->address == key ? 1 : 0;
}

// Only records the request; psx_mod_function_entry acts on it after the callback returns. The CPU
// has to be the very record given to the current callback, and a host-output scope is refused
// because its callback holds a copy.
int psx_mod_finish_function(CPUState* cpu) {
  RuntimeMods& s = state();
  if (!s.current_plugin || !cpu || cpu != s.current_cpu || host_output_scope_open()) return 0;
  s.finish_requested = true;
  return 1;
}

void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
  // Addresses above 0xBFFFFFFF are turned away because masking would confuse them with others:
  // 0xC0010000 would match a hook at 0x00010000.
  if (g_psx_mod_instruction_hooks == 0 || !cpu || pc > 0xBFFFFFFFu) return;
  if (netplay_view_outside_local_view()) return;
  std::vector<ActiveInstructionHook>& table = active_instruction_hooks();
  const uint32_t key = pc & kPhysicalMask;
  for (auto it = first_at(table, key); it != table.end() && it->address == key; ++it) {
    if (!it->instruction || it->word != word) continue;
    if (word_in_memory(pc) != word) continue;  // the code was replaced since registration
    // An instruction hook may change registers but not the flow of control; a changed pc halts the
    // program.
    const uint32_t before = cpu->pc;
    run_in_context(it->plugin, nullptr, [&] { it->instruction(cpu, pc); });
    if (cpu->pc != before) instruction_hook_moved_pc(*it, pc);
    // Register 0 always reads as zero on this CPU, so a value the hook left there is wiped.
    cpu->gpr[0] = 0;
  }
}

// Chains the hooks: each receives the address the last accepted one chose. The low two bits have
// to stay the same, so from 0x80010002 a move to 0x80020002 is taken, while 0x80020001 is counted
// and ignored.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
  if (g_psx_mod_instruction_hooks == 0 || !cpu || pc > 0xBFFFFFFFu || netplay_view_outside_local_view())
    return address;
  std::vector<ActiveInstructionHook>& table = active_instruction_hooks();
  const uint32_t key = pc & kPhysicalMask;
  uint32_t current = address;
  for (auto it = first_at(table, key); it != table.end() && it->address == key; ++it) {
    if (!it->memory_address || it->word != word) continue;
    if (word_in_memory(pc) != word) continue;
    uint32_t next = current;
    run_in_context(it->plugin, nullptr, [&] { next = it->memory_address(cpu, pc, word, current); });
    if ((next & 3u) == (current & 3u))
      current = next;
    else
      psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
  }
  return current;
}

// Runs only the first entry for the number, then returns to the guest caller through register 31.
// A result of 0 means nothing ran.
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t number) {
  if (g_psx_mod_guest_functions == 0 || !cpu || number > 0xBFFFFFFFu || netplay_view_outside_local_view()) return 0;
  std::vector<ActiveFunctionEntryHook>& table = active_guest_functions();
  const uint32_t key = number & kPhysicalMask;
  auto it = first_at(table, key);
  if (it == table.end() || it->address != key) return 0;
  run_in_context(it->plugin, cpu, [&] { it->entry(cpu, number); });
  cpu->pc = cpu->gpr[31];
  return 1;
}

// The counter rises on every call, even when the plan is not ready or a netplay view keeps the
// plug-ins from running.
void mod_runtime_on_vblank() {
  ++g_mod_vblanks;
  RuntimeMods& s = state();
  if (!s.initialised || !s.committed_plan.ok || s.netplay_view) return;
  for (const PlanPlugin& p : s.committed_plan.plugins) run_in_context(&p, nullptr, [&] { mod_invoke_vblank_plugin(p.id); });
}

namespace {

// Filled by position, so the order has to follow the fields of GuestHooks; the first one holds the
// structure's size.
const GuestHooks kGuestHooks = {sizeof(GuestHooks),
                                psx_mod_function_entry,
                                psx_mod_function_entry_has_hook,
                                psx_mod_instruction,
                                psx_mod_memory_address,
                                psx_mod_immediate_patch,
                                psx_mod_immediate_select,
                                psx_mod_try_function_replacement,
                                psx_mod_dispatch_guest_function,
                                mod_runtime_on_dispatch,
                                mod_runtime_on_vblank,
                                psx_mod_host_output_scope,
                                psx_mod_counter_add,
                                mod_runtime_function_entry_context_save,
                                mod_runtime_function_entry_context_restore,
                                psx_mod_function_entry_active};

}  // namespace

// Passes the address of a constant table that lives as long as the program.
void mod_runtime_install_guest_hooks() { guest_hooks_install(&kGuestHooks); }
