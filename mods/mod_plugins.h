// The plug-in registry: compiled-in code records, under a plug-in id, the callbacks and guest hooks
// it offers; a mod package only names the id. Side tables hold built-in resolvers, media
// preparers, option-changed callbacks, function overrides and the game's own netplay hooks.
//
// Two faces over one set of tables: the namespaced one (ids as strings, callables) and the flat
// `psx_mod_register_*` one (NUL-terminated ids, function pointers; 1 accepted, 0 refused) for code
// built apart from this library. The first registration of a slot wins; a refusal changes nothing
// and creates no record. Tables are built on first use, so static constructors may register in any
// order. No lock: registration runs before `main` or on the emulator thread, never while a plan is
// being resolved or prepared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

struct CPUState;

typedef void (*PsxModPluginFn)();
typedef void (*PsxModPcmFn)(int16_t* frames, unsigned count);  // interleaved stereo, `count` frames
typedef void (*PsxModEntryFn)(CPUState* cpu, uint32_t address);
typedef int (*PsxModFilterFn)(CPUState* cpu, uint32_t address);  // non-zero: the call is handled
typedef void (*PsxModInstructionFn)(CPUState* cpu, uint32_t pc);
// The effective address to use for the load or store at `pc`.
typedef uint32_t (*PsxModMemoryAddressFn)(const CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
typedef int (*PsxModOverrideFn)(CPUState* cpu);  // non-zero: the override handled the call
// Non-zero when the new value took effect live.
typedef int (*PsxModOptionChangedFn)(const char* option, const char* value);
typedef PsxModPluginFn PsxModActivationFn;

namespace TessivaneV4 {

struct ModFunctionEntryHook {
  uint32_t address = 0;  // as given; guest functions masked with 0x1FFFFFFF
  PsxModEntryFn entry = nullptr;
  PsxModFilterFn filter = nullptr;
};

struct ModInstructionHook {
  uint32_t address = 0;  // masked with 0x1FFFFFFF
  uint32_t word = 0;     // the instruction that must stand there
  PsxModInstructionFn instruction = nullptr;
  PsxModMemoryAddressFn memory_address = nullptr;
};

struct RegisteredPlugin {
  PsxModPluginFn savestate = nullptr;
  PsxModPluginFn activation = nullptr;
  PsxModPluginFn session_reset = nullptr;
  PsxModPluginFn vblank = nullptr;
  PsxModPcmFn pcm = nullptr;
  std::vector<ModFunctionEntryHook> function_entry_hooks;
  std::vector<ModFunctionEntryHook> guest_functions;
  std::vector<ModInstructionHook> instruction_hooks;
  bool function_override_marker = false;
};

// What a media preparer is given for one enabled feature.
struct ModPrepareContext {
  const ModPackage* package = nullptr;
  std::string feature;
  std::filesystem::path disc_path;
  std::filesystem::path import_folder;
  std::filesystem::path data_folder;                      // the parent of the mods root
  std::map<std::string, std::filesystem::path> inputs;    // input resources by id (may be empty paths)
  std::function<bool(float, const std::string&)> progress;  // false: cancel; may be empty
};
using ModPrepareFn = std::function<bool(const ModPrepareContext&, std::map<std::string, std::filesystem::path>&,
                                        std::string&)>;
struct MediaPreparer {
  ModPrepareFn first;   // never empty
  ModPrepareFn second;  // may be empty
};

struct FunctionOverridePlugin {
  std::string key;     // plug-in id, optionally ":name"
  std::string plugin;  // the id part of the key
  uint32_t address = 0;
  PsxModOverrideFn callback = nullptr;
  uint32_t guard_words[4] = {};
  uint32_t guard_count = 0;
  int cycles = 0;  // charged when handled; 0 and -1 charge nothing
  bool armed = false;
};

struct GameNetplayHook {
  uint32_t address = 0;  // masked
  PsxModEntryFn entry = nullptr;
  PsxModFilterFn filter = nullptr;
  const void* plugin = nullptr;  // always null: the game's own hooks belong to no plug-in
};

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no manifest declares, ascending
  std::vector<std::string> declared;    // ids the manifests declare, ascending
  std::vector<std::string> errors;      // one line a problem
  uint64_t manifests = 0;               // manifests read
};

// ---- Registration (false: invalid id, null callback, bad argument or slot taken) ----

bool mod_register_activation_plugin(const std::string& id, PsxModPluginFn fn);
bool mod_register_session_reset_plugin(const std::string& id, PsxModPluginFn fn);
bool mod_register_vblank_plugin(const std::string& id, PsxModPluginFn fn);
bool mod_register_pcm_plugin(const std::string& id, PsxModPcmFn fn);
bool mod_register_savestate_plugin(const std::string& id, PsxModPluginFn fn);
// Entry hooks and filters share one list: one plug-in holds one of them per address (low 29 bits).
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, PsxModEntryFn fn);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, PsxModFilterFn fn);
// `number` a multiple of 4 below 0xC0000000 whose low 29 bits lie in 0x0F000000-0x0FFFFFFF, held
// by no other plug-in.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t number, PsxModEntryFn fn);
// `pc` aligned, in the first 8 MiB of RAM in any segment; one hook of the plug-in per pc.
bool mod_register_instruction_plugin(const std::string& id, uint32_t pc, uint32_t word, PsxModInstructionFn fn);
// `word` a load or store; may share a pc with an instruction hook, not with the same word.
bool mod_register_memory_address_plugin(const std::string& id, uint32_t pc, uint32_t word, PsxModMemoryAddressFn fn);
bool mod_register_function_override_marker(const std::string& id);
// Built-in resolvers and media preparers by id; the first registration of an id wins.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
bool mod_register_media_preparer(const std::string& id, ModPrepareFn first, ModPrepareFn second);

// ---- Queries ----

const ModBuiltinResolver* mod_builtin_resolver(const std::string& id);
const MediaPreparer* mod_media_preparer(const std::string& id);
// Whether the record of `id` holds anything (an override marker alone counts).
bool mod_plugin_registered(const std::string& id);
// Ids, ascending, of records holding a callback or a hook (a marker alone does not list).
std::vector<std::string> mod_registered_plugin_ids();
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
PsxModPcmFn mod_pcm_callback(const std::string& id);
// Callers set the session's callback context around these.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
// Every session-reset callback, in ascending id order.
void mod_reset_plugin_sessions();
std::map<std::string, PsxModOptionChangedFn>& option_changed_plugins();
std::vector<FunctionOverridePlugin>& function_override_plugins();
// Sorted by address, equal addresses in registration order.
const std::vector<GameNetplayHook>& game_netplay_entry_hooks();

// Reads every manifest.toml under the roots; see ModPluginAudit.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots);

void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

}  // namespace TessivaneV4

// ---- The flat interface (null id refused first) ----

int psx_mod_register_activation_plugin(const char* id, PsxModPluginFn fn);
int psx_mod_register_session_reset_plugin(const char* id, PsxModPluginFn fn);
int psx_mod_register_vblank_plugin(const char* id, PsxModPluginFn fn);
int psx_mod_register_pcm_plugin(const char* id, PsxModPcmFn fn);
int psx_mod_register_savestate_plugin(const char* id, PsxModPluginFn fn);
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PsxModEntryFn fn);
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PsxModFilterFn fn);
int psx_mod_register_guest_function_plugin(const char* id, uint32_t number, PsxModEntryFn fn);
int psx_mod_register_instruction_plugin(const char* id, uint32_t pc, uint32_t word, PsxModInstructionFn fn);
int psx_mod_register_memory_address_plugin(const char* id, uint32_t pc, uint32_t word, PsxModMemoryAddressFn fn);
// `key` is "ID" or "ID:NAME"; up to four guard words must stand at the address; `cycles` >= -1.
int psx_mod_register_function_override(const char* key, uint32_t address, PsxModOverrideFn fn,
                                       const uint32_t* guard_words, unsigned guard_count, int cycles);
// Any non-empty id; a later registration replaces an earlier one.
int psx_mod_register_option_changed_plugin(const char* id, PsxModOptionChangedFn fn);
// The game's own netplay hooks (no plug-in id); an identical second registration is kept once.
int psx_game_register_netplay_function_entry(uint32_t address, PsxModEntryFn fn);
int psx_game_register_netplay_function_filter(uint32_t address, PsxModFilterFn fn);
