/*
 * Keeps a table of guest function addresses bound to host functions and answers, at a function's
 * entry, whether the host side handled it. Additions all pass through add_entry, which stores
 * physical addresses and rebuilds a small hash index; func_override_hook looks the address up
 * there, checks the guard words and runs the host function. Adding does not activate anything:
 * func_override_install must follow to publish the hook. Two shared addresses, the running
 * override and the one to bypass, let an override call the function it replaces without being
 * entered again.
 */
#include "runtime/exec/func_override.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

PsxFuncOverrideHook g_psx_func_override_hook = nullptr;

namespace {

struct OverrideEntry {
  char name[64];
  uint32_t address;
  PsxFuncOverrideFn fn;
  PsxFuncOverrideScope scope;
  // Handed to the scope as it stands, in the place of a name or copy; the table does not free it.
  void* scope_context;
  uint64_t calls;
  uint64_t mismatches;
  uint32_t guard[4];
  // 0 means the override applies whatever RAM holds.
  uint32_t guard_count;
  // Non-zero for entries that func_override_reset_package_armed removes.
  int package;
  int cycle_charge;
};

OverrideEntry s_entries[kFuncOverrideMax];
int s_count = 0;
uint32_t s_running = 0;  // physical address of the override now running
uint32_t s_bypass = 0;   // the one function whose next entry runs the original

// Address -> entry index + 1 (0 = empty), so that a miss costs one or two probes.
constexpr uint32_t kSlots = 256;
// A byte is enough, since the table's 128 entries give values up to 128.
uint8_t s_slot[kSlots];

// The top 8 bits of the 32-bit product pick one of the 256 slots: 0x10000 gives 0x79B10000, so
// slot 0x79.
uint32_t slot_of(uint32_t address) { return (address * 0x9E3779B1u) >> 24; }

// Built afresh because removing entries shifts the indices of those behind them. A taken slot
// moves the entry on to the next free one, wrapping at the end.
void rebuild_index() {
  std::memset(s_slot, 0, sizeof s_slot);
  for (int i = 0; i < s_count; ++i) {
    uint32_t s = slot_of(s_entries[i].address);
    while (s_slot[s]) s = (s + 1) & (kSlots - 1);
    s_slot[s] = static_cast<uint8_t>(i + 1);
  }
}

// Probing always ends: at most 128 of the 256 slots are filled, so an empty one is met.
OverrideEntry* find(uint32_t address) {
  for (uint32_t s = slot_of(address);; s = (s + 1) & (kSlots - 1)) {
    const uint8_t v = s_slot[s];
    if (v == 0) return nullptr;
    if (s_entries[v - 1].address == address) return &s_entries[v - 1];
  }
}

int add_entry(const char* name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t* guard, uint32_t guard_count,
              int cycle_charge, int package, PsxFuncOverrideScope scope, void* context) {
  // Physical address 0 is refused, which leaves 0 free to mean "none" in s_running and s_bypass.
  if (!fn || cycle_charge < -1 || (address & 0x1FFFFFFFu) == 0 || guard_count > 4 || (guard_count && !guard)) return 2;
  // Segment bits are dropped, so 0x80012340 and 0xA0012340 are one function and the second
  // addition returns 3.
  const uint32_t phys = address & 0x1FFFFFFFu;
  // Asked before the capacity, so a duplicate answers 3 even when the table is full.
  if (find(phys)) return 3;
  if (s_count >= kFuncOverrideMax) return 1;
  OverrideEntry& e = s_entries[s_count++];
  e = OverrideEntry{};
  std::snprintf(e.name, sizeof e.name, "%s", name ? name : "");
  e.address = phys;
  e.fn = fn;
  e.scope = scope;
  e.scope_context = context;
  for (uint32_t i = 0; i < guard_count; ++i) e.guard[i] = guard[i];
  e.guard_count = guard_count;
  e.package = package;
  e.cycle_charge = cycle_charge;
  rebuild_index();
  return 0;
}

void copy_name(const OverrideEntry& e, char* name, int size) {
  if (name && size > 0) std::snprintf(name, static_cast<size_t>(size), "%s", e.name);
}

}  // namespace

int func_override_add(const char* name, uint32_t address, PsxFuncOverrideFn fn, int cycle_charge) {
  return add_entry(name, address, fn, nullptr, 0, cycle_charge, 0, nullptr, nullptr);
}

int func_override_add_guarded(const char* name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t* guard,
                              uint32_t guard_count, int cycle_charge) {
  if (!guard || guard_count < 1 || guard_count > 4) return 2;
  return add_entry(name, address, fn, guard, guard_count, cycle_charge, 0, nullptr, nullptr);
}

int func_override_add_package(const char* name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t* guard,
                              uint32_t guard_count, int cycle_charge) {
  return add_entry(name, address, fn, guard, guard_count, cycle_charge, 1, nullptr, nullptr);
}

int func_override_add_package_scoped(const char* name, uint32_t address, PsxFuncOverrideFn fn,
                                     const uint32_t* guard, uint32_t guard_count, int cycle_charge,
                                     PsxFuncOverrideScope scope, void* scope_context) {
  if (!scope || !scope_context) return 2;
  return add_entry(name, address, fn, guard, guard_count, cycle_charge, 1, scope, scope_context);
}

void func_override_install() { g_psx_func_override_hook = s_count > 0 ? &func_override_hook : nullptr; }

// Packs the remaining entries to the front in their order, then rebuilds the index for their new
// places and withdraws the hook if none are left. When there is nothing to remove, the running and
// bypass state is left untouched.
int func_override_reset_package_armed() {
  int kept = 0;
  for (int i = 0; i < s_count; ++i)
    if (!s_entries[i].package) s_entries[kept++] = s_entries[i];
  const int removed = s_count - kept;
  if (removed == 0) return 0;
  s_count = kept;
  s_running = 0;
  s_bypass = 0;
  rebuild_index();
  func_override_install();
  return removed;
}

int func_override_active() { return s_running != 0 ? 1 : 0; }

int func_override_hook(CPUState* cpu, uint32_t physical_address) {
  OverrideEntry* e = find(physical_address);
  if (!e) [[likely]]
    return 0;
  // Used up by this one entry, so a recursive call made by the original function reaches the
  // override again.
  if (physical_address == s_bypass) {
    s_bypass = 0;
    return 0;
  }
  for (uint32_t i = 0; i < e->guard_count; ++i) {
    // Guard words are compared from the function's first word on. One difference means other code
    // now lies at this address, so the guest code runs and the mismatch is counted.
    if (psx_peek_word_untraced((physical_address | 0x80000000u) + 4 * i) != e->guard[i]) {
      ++e->mismatches;
      return 0;
    }
  }
  // Kept on the host stack so that an override entered from inside another one hands s_running
  // back to the outer one.
  const uint32_t saved = s_running;
  s_running = physical_address;
  ++e->calls;
  // Read before the call, because the host function may remove package entries and so move or drop
  // the one `e` points to.
  const int charge = e->cycle_charge;
  const int r = e->scope ? e->scope(cpu, e->fn, e->scope_context) : e->fn(cpu);
  s_running = saved;
  // A host function that answers 0 declines: the guest function runs and no cycles are charged,
  // though the call has been counted.
  if (r == 0) return 0;
  if (charge > 0) overlay_cpu_charge(static_cast<uint32_t>(charge));
  return r;
}

void func_override_guest_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
  const uint32_t ra = cpu->gpr[31];
  cpu->gpr[31] = return_address;
  psx_dispatch_call(cpu, target, return_address);
  cpu->gpr[31] = ra;
}

// Dispatches the running override's own address with the bypass set, so the hook lets that entry
// through to the guest code. Outside an override it does nothing.
void func_override_call_original(CPUState* cpu) {
  if (s_running == 0) return;
  const uint32_t saved_bypass = s_bypass;
  const uint32_t ra = cpu->gpr[31];
  s_bypass = s_running;
  psx_dispatch_call(cpu, s_running | 0x80000000u, ra);
  cpu->gpr[31] = ra;
  // Puts back the outer value, so a bypass this call did not use up cannot affect a later entry.
  s_bypass = saved_bypass;
}

int func_override_count() { return s_count; }

int func_override_get(int index, char* name, int name_size, uint32_t* address, uint64_t* calls) {
  return func_override_get_ex(index, name, name_size, address, calls, nullptr, nullptr, nullptr);
}

int func_override_get_ex(int index, char* name, int name_size, uint32_t* address, uint64_t* calls,
                         uint64_t* mismatches, uint32_t* guard_count, int* cycle_charge) {
  // Indices follow the table's order and shift when package entries are removed; output pointers
  // may be null.
  if (index < 0 || index >= s_count) return 0;
  const OverrideEntry& e = s_entries[index];
  copy_name(e, name, name_size);
  if (address) *address = e.address;
  if (calls) *calls = e.calls;
  if (mismatches) *mismatches = e.mismatches;
  if (guard_count) *guard_count = e.guard_count;
  if (cycle_charge) *cycle_charge = e.cycle_charge;
  return 1;
}

void func_override_clear_for_test() {
  s_count = 0;
  s_running = s_bypass = 0;
  rebuild_index();
  g_psx_func_override_hook = nullptr;
}
