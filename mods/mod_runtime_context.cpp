// Saving and restoring the plug-in callback context around callbacks and nested guest execution (an
// object of its own: the scheduler's tests stand in a recording fake).
#include "mods/mod_hook_tables.h"

using namespace TessivaneV4;

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
  if (!out) return;
  const RuntimeMods& s = state();
  out->entry_depth = function_entry_depth();
  out->replacement_depth = psx_mod_function_replacement_depth();
  out->plugin = s.current_plugin;
  out->cpu = s.current_cpu;
  out->finish_requested = s.finish_requested;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* saved) {
  const ModFunctionEntryContext empty;
  const ModFunctionEntryContext& c = saved ? *saved : empty;
  RuntimeMods& s = state();
  function_entry_depth() = c.entry_depth;
  psx_mod_function_replacement_restore_depth(c.replacement_depth);
  s.current_plugin = static_cast<const PlanPlugin*>(c.plugin);
  s.current_cpu = c.cpu;
  s.finish_requested = c.finish_requested;
}

