// Plug-in activation: resets what the last activation set up, arms the plan's function overrides,
// runs the activation callbacks in plan order, then builds the sorted hook tables the dispatchers
// search (read from the registry after every callback ran, so hooks registered during activation
// count) and the SPU's PCM overlay. Also the callback context every plug-in callback runs in.
#include <algorithm>
#include <cstdio>
#include <string>

#include "media/spu.h"
#include "mods/launch_timing.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_packages.h"
#include "overlay/overlay_draw.h"
#include "render/pass/projection_capture.h"
#include "runtime/core/memory.h"
#include "runtime/exec/func_override.h"
#include "gpu/gpu_ws.h"
#include "textures/gpu_hd_textures.h"

namespace TessivaneV4 {

void clear_disc_request_provider();  // mod_runtime_disc.cpp
int invoke_package_override(CPUState* cpu, PsxFuncOverrideFn callback, void* context);  // dispatch

namespace {

// Clears both records of what is armed: the override table's package entries and the registry's
// own `armed` flags. It runs at the start of an activation and again after a refusal, when
// overrides armed before the refused one have to be withdrawn too.
void disarm_overrides() {
  func_override_reset_package_armed();
  for (FunctionOverridePlugin& o : function_override_plugins()) o.armed = false;
}

// The result points into `plan.plugins`, so it holds only while that vector is unchanged. Null
// means the plug-in is registered but not part of this plan.
const PlanPlugin* plan_plugin(const ModResolution& plan, const std::string& id) {
  for (const PlanPlugin& p : plan.plugins)
    if (p.id == id) return &p;
  return nullptr;
}

// Called before the session is checked, so a start without a usable plan still drops the callbacks
// and requests of the previous one.
void reset_previous_activation() {
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  mod_reset_plugin_sessions();
  activation_error_text().clear();
  disarm_overrides();
  clear_disc_request_provider();
  psx_projection_reset_session();
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_ram_reset_size_request();
  psx_mod_clear_function_replacements();
  gpu_hd_textures_shutdown();
}

// 0 armed; otherwise the override table's refusal (2 for any override of a netplay view).
int arm_overrides(RuntimeMods& s, std::string* failed_key) {
  for (FunctionOverridePlugin& o : function_override_plugins()) {
    const PlanPlugin* owner = plan_plugin(s.committed_plan, o.plugin);
    if (!owner) continue;
    // A netplay view is refused at the first override whose plug-in is in the plan; a plan without
    // overrides still activates there. The owning plug-in travels as the untyped context, hence
    // the const_cast.
    const int code = s.netplay_view ? 2
                                    : func_override_add_package_scoped(
                                          o.key.c_str(), o.address, o.callback, o.guard_count ? o.guard_words : nullptr,
                                          o.guard_count, o.cycles, &invoke_package_override,
                                          const_cast<PlanPlugin*>(owner));
    // Stops at the first refusal and leaves the earlier overrides armed; the caller disarms them.
    if (code != 0) {
      *failed_key = o.key;
      return code;
    }
    o.armed = true;
  }
  return 0;
}

// Only appends, so the tables have to be empty on entry. Each row keeps a pointer into
// `plan.plugins`, which must therefore stay in place as long as the tables are in use.
void build_tables(const ModResolution& plan) {
  auto by_address = [](const auto& a, const auto& b) { return a.address < b.address; };
  std::vector<ActiveFunctionEntryHook>& entries = active_function_entry_hooks();
  std::vector<ActiveFunctionEntryHook>& guests = active_guest_functions();
  std::vector<ActiveInstructionHook>& instructions = active_instruction_hooks();
  for (const PlanPlugin& p : plan.plugins) {
    // The mask drops the top three address bits, so 0x80012340 and 0xA0012340 both become
    // 0x00012340. Guest functions and instruction hooks keep the address they were registered
    // with.
    for (const ModFunctionEntryHook& h : mod_function_entry_hooks(p.id))
      entries.push_back({h.address & 0x1FFFFFFFu, h.entry, h.filter, &p});
    for (const ModFunctionEntryHook& h : mod_guest_functions(p.id)) guests.push_back({h.address, h.entry, nullptr, &p});
    for (const ModInstructionHook& h : mod_instruction_hooks(p.id))
      instructions.push_back({h.address, h.word, h.instruction, &p, h.memory_address});
  }
  // A stable sort keeps hooks of one address in the order they were appended: plan order first,
  // then the registry's order within a plug-in.
  std::stable_sort(entries.begin(), entries.end(), by_address);
  update_function_entry_count();
  std::stable_sort(guests.begin(), guests.end(), by_address);
  g_psx_mod_guest_functions = int32_t(guests.size());
  std::stable_sort(instructions.begin(), instructions.end(), by_address);
  g_psx_mod_instruction_hooks = int32_t(instructions.size());
  // PCM callbacks are not looked up by address, so they stay in plan order. The overlay is set
  // only when at least one exists.
  for (const PlanPlugin& p : plan.plugins)
    if (PsxModPcmFn pcm = mod_pcm_callback(p.id)) pcm_hooks().push_back({pcm, &p});
  if (!pcm_hooks().empty()) spu_set_pcm_overlay(&mix_plugin_pcm);
}

}  // namespace

void mod_runtime_activate_plugins() {
  HostLaunchTimingScope scope(kHostLaunchPluginActivation, nullptr, nullptr);
  reset_previous_activation();
  RuntimeMods& s = state();
  if (!s.initialised || !s.committed_plan.ok) {
    scope.set_ok();
    return;
  }
  // Once per start: which packages this run plays with.
  std::string in_use;
  for (const RuntimeMods::PlanPackage& p : s.committed_packages)
    in_use += (in_use.empty() ? "" : ", ") + p.name + " " + p.version + " (" + p.id + ")";
  if (!in_use.empty()) {
    std::printf("tessivane: mods in use: %s\n", in_use.c_str());
    std::fflush(stdout);
  }
  // Extents can point into `replaced_sectors`, so they are emptied together, before any callback
  // of this activation can append new ones.
  s.disc_extents.clear();
  s.replaced_ranges.clear();
  s.replaced_sectors.clear();
  s.audio_tracks.clear();
  s.extent_start_lba = 0;

  std::string key;
  if (const int code = arm_overrides(s, &key); code != 0) {
    activation_error_text() = "Cannot arm function override " + key + " (registration error " + std::to_string(code) + ")";
    s.last_error = activation_error_text();
    // With `ok` false, a further activation of this plan takes the early return above instead of
    // trying the overrides again.
    s.committed_plan.ok = false;
    disarm_overrides();
    clear_function_entry_hooks();
    return;  // the scope closes as failed
  }
  // Reached only when every override of the plan was armed.
  func_override_install();

  s.activating = true;
  psx_mod_immediate_begin_activation();
  try {
    for (const PlanPlugin& p : s.committed_plan.plugins) {
      HostLaunchTimingScope callback(kHostLaunchPluginCallback, p.package.c_str(), p.feature.c_str());
      run_in_context(&p, nullptr, [&] { mod_invoke_activation_plugin(p.id); });
      callback.set_ok();
    }
  } catch (...) {
    // A throwing callback must not leave the activation state open, so both closing steps are
    // repeated here before the exception goes on. The hook tables are not built in that case.
    psx_mod_immediate_end_activation();
    s.activating = false;
    throw;
  }
  psx_mod_immediate_end_activation();
  s.activating = false;

  clear_function_entry_hooks();
  // The plan is tested again because the callbacks have run since the first test; if it no longer
  // holds, the tables stay empty.
  if (s.initialised && s.committed_plan.ok) build_tables(s.committed_plan);
  scope.set_ok();
}

}  // namespace TessivaneV4

using namespace TessivaneV4;

// Every callback gets the same buffer in turn, so a later plug-in sees the samples as the earlier
// ones left them.
void mix_plugin_pcm(int16_t* frames, uint32_t frame_count) {
  for (const ActivePCMHook& h : pcm_hooks())
    run_in_context(h.plugin, nullptr, [&] { h.callback(frames, frame_count); });
}
