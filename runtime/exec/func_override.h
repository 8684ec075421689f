// Guest function overrides: mods bind a guest function's address to a host function. Generated code
// and the interpreter ask g_psx_func_override_hook at every function entry; when
// an entry exists and its optional guard words still match RAM, the host function runs instead.
// Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

typedef int (*PsxFuncOverrideFn)(CPUState* cpu);
// Runs `fn` (with `context`) inside whatever scope the caller needs; returns fn's answer.
typedef int (*PsxFuncOverrideScope)(CPUState* cpu, PsxFuncOverrideFn fn, void* context);

constexpr int kFuncOverrideMax = 128;

// 0 added; 1 table full; 2 bad argument (no override, charge below -1, address with zero low 29
// bits, bad guard count); 3 the physical address is already present.
int func_override_add(const char* name, uint32_t address, PsxFuncOverrideFn fn, int cycle_charge);
int func_override_add_guarded(const char* name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t* guard,
                              uint32_t guard_count, int cycle_charge);
int func_override_add_package(const char* name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t* guard,
                              uint32_t guard_count, int cycle_charge);
int func_override_add_package_scoped(const char* name, uint32_t address, PsxFuncOverrideFn fn,
                                     const uint32_t* guard, uint32_t guard_count, int cycle_charge,
                                     PsxFuncOverrideScope scope, void* scope_context);
// What generated code and the interpreter ask at a function entry (null: no overrides); non-zero
// when the override ran.
typedef int (*PsxFuncOverrideHook)(CPUState* cpu, uint32_t physical_target);
extern PsxFuncOverrideHook g_psx_func_override_hook;
// The hook when the table holds entries, else none.
void func_override_install();
// Removes the package entries (the others keep their order); the number removed.
int func_override_reset_package_armed();
int func_override_active();
// From inside an override: calls a guest function with ra = return_address, ra restored after.
void func_override_guest_call(CPUState* cpu, uint32_t target, uint32_t return_address);
// From inside an override: runs the overridden guest function itself, once.
void func_override_call_original(CPUState* cpu);
int func_override_count();
int func_override_get(int index, char* name, int name_size, uint32_t* address, uint64_t* calls);
int func_override_get_ex(int index, char* name, int name_size, uint32_t* address, uint64_t* calls,
                         uint64_t* mismatches, uint32_t* guard_count, int* cycle_charge);
// The hook itself: 0 runs the guest function, otherwise the override handled the call.
int func_override_hook(CPUState* cpu, uint32_t physical_address);
// Empties the table and removes the hook (tests).
void func_override_clear_for_test();
