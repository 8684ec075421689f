// The activated hook tables that plug-in activation builds and the dispatchers search, and the
// helpers both use. Internal to the mod runtime.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_hooks.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"

namespace TessivaneV4 {

using PlanPlugin = ModResolution::Plugin;

struct ActiveFunctionEntryHook {
  uint32_t address = 0;  // masked; guest functions: the number
  PsxModEntryFn entry = nullptr;
  PsxModFilterFn filter = nullptr;
  const PlanPlugin* plugin = nullptr;  // null for the game's netplay hooks
};

struct ActiveInstructionHook {
  uint32_t address = 0;  // masked
  uint32_t word = 0;
  PsxModInstructionFn instruction = nullptr;
  const PlanPlugin* plugin = nullptr;
  PsxModMemoryAddressFn memory_address = nullptr;
};

struct ActivePCMHook {
  PsxModPcmFn callback = nullptr;
  const PlanPlugin* plugin = nullptr;
};

std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks();
std::vector<ActiveFunctionEntryHook>& active_guest_functions();
std::vector<ActiveInstructionHook>& active_instruction_hooks();
std::vector<ActivePCMHook>& pcm_hooks();

// Publishes g_psx_mod_function_entry_hooks: activated entry hooks plus the game's netplay hooks.
void update_function_entry_count();
// Live option overrides by live_option_key.
std::map<std::string, std::string>& live_option_values();
// Entry callbacks running (the function-entry dispatcher raises it around each).
int& function_entry_depth();
// The override error text of the last activation; empty when it armed everything.
std::string& activation_error_text();

// Runs `call` with the callback context set to (plugin, cpu, not finished) and puts the saved
// context back afterwards, also when `call` throws.
template <typename Call>
void run_in_context(const PlanPlugin* plugin, CPUState* cpu, Call&& call) {
  ModFunctionEntryContext saved;
  mod_runtime_function_entry_context_save(&saved);
  RuntimeMods& s = state();
  s.current_plugin = plugin;
  s.current_cpu = cpu;
  s.finish_requested = false;
  try {
    call();
  } catch (...) {
    mod_runtime_function_entry_context_restore(&saved);
    throw;
  }
  mod_runtime_function_entry_context_restore(&saved);
}

}  // namespace TessivaneV4
