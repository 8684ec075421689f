// The activated plug-ins' guest hooks: the dispatchers (interpreter, compiled shards, BIOS modules,
// the GPU's VBlank), the callback context that nested guest execution saves and restores, function
// replacements, immediate-operand patches and the draw-distance clamp table. The machine reaches
// them through the guest hook table (runtime/core/guest_hooks.h) this runtime installs. Kept light
// (no package model).
//
// Every dispatcher first tests its published count and returns at once when it is 0; lookups are
// binary searches over sorted tables and allocate nothing. Emulator thread only.
#pragma once

#include <cstdint>

struct CPUState;

// The published counts, the callback context and the table the machine calls through:
// runtime/core/guest_hooks.h.
#include "runtime/core/guest_hooks.h"

// The draw-distance clamp is requested and sites are installed.
extern int32_t g_psx_draw_distance_clamp_live;

// Installs the mod runtime's guest hook table into the machine (again is harmless).
void mod_runtime_install_guest_hooks();

// ---- Callback context ----

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
// Null puts back the empty context (no callback running).
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* saved);
// Non-zero while an entry callback, a guest function override or a function replacement runs.
int psx_mod_function_entry_active();

// ---- Dispatchers ----

// 1 when the guest function must not run (pc already set to register 31).
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
int psx_mod_function_entry_has_hook(uint32_t address);
// Before the interpreter decodes `word` at `pc`.
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
// The effective address to use for the load or store `word` at `pc`.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
// 1 when a plug-in guest function ran (pc set to register 31).
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t number);
// Once per guest VBlank.
void mod_runtime_on_vblank();
// Non-zero while a host-output scope of a netplay view session is open.
int psx_mod_host_output_scope();
// From an entry callback with its own CPU record: finish the guest function (1), else 0.
int psx_mod_finish_function(CPUState* cpu);
// The PCM overlay handed to the SPU.
void mix_plugin_pcm(int16_t* frames, uint32_t frame_count);

// ---- Function replacements (64 entries, set from activation callbacks) ----

typedef int (*PsxModReplacementFn)(CPUState* cpu, uint32_t address);  // non-zero: handled
int psx_mod_set_function_replacement(uint32_t address, PsxModReplacementFn replacement);
void psx_mod_clear_function_replacements();
// 1 when a replacement handled the call (pc set to the return address register 31 held on entry).
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
int psx_mod_function_replacement_depth();
void psx_mod_function_replacement_restore_depth(int depth);

// ---- Draw-distance clamp sites ----

struct PSXDrawDistanceClampSite {
  uint32_t address;
  uint32_t expected;
  uint32_t reg;
  int32_t max;
};
// Copies (masked, sorted) at most 256 sites; the number installed.
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int count);
int psx_draw_distance_clamp_site_count();
const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word);
// Sets the request; 1 when sites are installed.
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled();

// ---- Immediate-operand patch sites ----

struct VIZOveImmediateSite {
  uint32_t address;
  uint32_t expected;
  uint32_t group;        // 0-63
  uint32_t value_count;  // 1-15
  uint16_t values[15];
};
// Keeps at most 4096 valid sites (masked, sorted); the number kept.
int psx_mod_immediate_set_sites(const VIZOveImmediateSite* sites, int count);
int psx_mod_immediate_site_count();
// The selector of a group (0 above 63); the first is slot 53 of the shard callback table.
uint32_t psx_mod_immediate_select(uint32_t group);
int psx_mod_immediate_selector(uint32_t group);
// During activation only; a non-zero selector in an online session is refused and rejects it.
int psx_mod_set_immediate_selector(uint32_t group, uint32_t selector);
void psx_mod_immediate_reset();
void psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation();
void psx_mod_immediate_end_activation();
int psx_mod_immediate_session_valid();
// The word to execute at `pc` (the interpreter asks only while g_psx_mod_immediate_live).
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
