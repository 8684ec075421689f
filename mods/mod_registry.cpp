// The process-wide tables compiled-in plug-ins, built-in resolvers and media preparers register
// into, most of them before `main`.
#include <algorithm>

#include "mods/mod_hook_tables.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"

namespace TessivaneV4 {

namespace {

// Drops the top three address bits, so the segment mirrors of one location compare equal:
// 0x00010000, 0x80010000 and 0xA0010000 all become 0x00010000.
constexpr uint32_t kGuestMask = 0x1FFFFFFF;

// The table is built on the first call, not at load time, so a static initialiser in another
// source file can register whatever order the initialisers run in. A std::map also keeps records
// in place while other ids are inserted, which find_plugin relies on, and it lists them in id
// order.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> table;
  return table;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolver> table;
  return table;
}

std::map<std::string, MediaPreparer>& media_preparers() {
  static std::map<std::string, MediaPreparer> table;
  return table;
}

// Kept sorted by masked address; register_game_netplay_hook restores the order after each
// insertion.
std::vector<GameNetplayHook>& game_hooks() {
  static std::vector<GameNetplayHook> hooks;
  return hooks;
}

// Leaves out function_override_marker on purpose of its two callers: mod_plugin_registered tests
// the marker itself, while mod_registered_plugin_ids lists an id only for a real callback or hook.
bool has_callback_or_hook(const RegisteredPlugin& r) {
  return r.savestate || r.activation || r.session_reset || r.vblank || r.pcm || !r.function_entry_hooks.empty() ||
         !r.guest_functions.empty() || !r.instruction_hooks.empty();
}

// Uses find, not operator[], so that asking about an unknown id does not create an empty record.
// The pointer is borrowed from the table and stays good while other ids are added, until the table
// is cleared.
const RegisteredPlugin* find_plugin(const std::string& id) {
  const auto it = registered_plugins().find(id);
  return it == registered_plugins().end() ? nullptr : &it->second;
}

// The first registration of a slot wins; a refused call creates no record.
template <typename Fn>
bool register_slot(const std::string& id, Fn fn, Fn RegisteredPlugin::*slot) {
  // Must come before operator[] below, which inserts a record for an id it does not find.
  if (!valid_id(id) || !fn) return false;
  RegisteredPlugin& record = registered_plugins()[id];
  // A record just inserted has an empty slot, so this refusal can only meet a record that was
  // there before the call.
  if (record.*slot) return false;
  record.*slot = fn;
  return true;
}

// Entries and filters share one list, and an id gets one hook per masked address whichever kind
// came first: after an entry at 0x80010000, a filter of the same id at 0x00010000 is refused.
// Different ids may hook the same address. The address is stored as given, so a reader has to mask
// it before comparing.
bool register_entry_or_filter(const std::string& id, uint32_t address, PsxModEntryFn entry, PsxModFilterFn filter) {
  if (!valid_id(id) || address == 0 || (!entry && !filter)) return false;
  if (const RegisteredPlugin* r = find_plugin(id))
    for (const ModFunctionEntryHook& h : r->function_entry_hooks)
      if ((h.address & kGuestMask) == (address & kGuestMask)) return false;
  registered_plugins()[id].function_entry_hooks.push_back({address, entry, filter});
  return true;
}

// Loads and stores, coprocessor 2 ones included.
bool is_load_or_store(uint32_t word) {
  // The major opcode of a MIPS instruction is its top six bits: 0x8FBF0010 gives 0x23, a load
  // word, which passes.
  const uint32_t op = word >> 26;
  // 0x20 to 0x26 are the loads, 0x28 to 0x2B and 0x2E the stores, 0x32 and 0x3A the coprocessor 2
  // load and store. 0x27 and the gaps between the store ranges are not accepted.
  return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

// The mask demands a word-aligned pc whose offset inside its segment is below 0x00800000.
// 0x80010000 passes; 0x80010002 fails on alignment and 0xBFC00000 fails because address bits 23 to
// 28 are not clear.
bool ram_pc(uint32_t pc) { return pc < 0xC0000000u && (pc & 0x1F800003u) == 0; }

int flat(bool accepted) { return accepted ? 1 : 0; }

// Game hooks carry no plug-in id. The same address may hold several hooks as long as their
// callbacks differ, and the address is stored already masked, unlike that of a plug-in entry hook.
int register_game_netplay_hook(uint32_t address, PsxModEntryFn entry, PsxModFilterFn filter) {
  std::vector<GameNetplayHook>& hooks = game_hooks();
  const uint32_t masked = address & kGuestMask;
  // An exact repeat counts as success but adds nothing, so a game that registers twice does not
  // get its callback listed twice.
  for (const GameNetplayHook& h : hooks)
    if (h.address == masked && h.entry == entry && h.filter == filter) return 1;
  hooks.push_back({masked, entry, filter, nullptr});
  // The stable sort keeps hooks at one address in the order they were registered. Adding A at
  // 0x20000, B at 0x10000 and C at 0x20000 leaves B, A, C.
  std::stable_sort(hooks.begin(), hooks.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  // A game may register after activation: the dispatchers ask about entries only while the count says so.
  update_function_entry_count();
  return 1;
}

}  // namespace

// The member pointer selects the slot, and its type has to match the callback's, so this wrapper
// and the four after it share the checks in register_slot.
bool mod_register_activation_plugin(const std::string& id, PsxModPluginFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::activation);
}
bool mod_register_session_reset_plugin(const std::string& id, PsxModPluginFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::session_reset);
}
bool mod_register_vblank_plugin(const std::string& id, PsxModPluginFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::vblank);
}
bool mod_register_pcm_plugin(const std::string& id, PsxModPcmFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::pcm);
}
bool mod_register_savestate_plugin(const std::string& id, PsxModPluginFn fn) {
  return register_slot(id, fn, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, PsxModEntryFn fn) {
  return fn && register_entry_or_filter(id, address, fn, nullptr);
}
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, PsxModFilterFn fn) {
  return fn && register_entry_or_filter(id, address, nullptr, fn);
}

// The number is handled like an address: a multiple of 4, below 0xC0000000, and between 0x0F000000
// and 0x0FFFFFFF once masked. 0x8F000010 is accepted and stored as 0x0F000010; 0x0F000002 is
// refused.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t number, PsxModEntryFn fn) {
  const uint32_t masked = number & kGuestMask;
  if (!valid_id(id) || !fn || number % 4 != 0 || number >= 0xC0000000u || masked < 0x0F000000u ||
      masked > 0x0FFFFFFFu)
    return false;
  // The search covers the records of all ids, not just this one, because a guest function number
  // can have a single owner in the whole process.
  for (const auto& [other, record] : registered_plugins())
    for (const ModFunctionEntryHook& h : record.guest_functions)
      if (h.address == masked) return false;
  registered_plugins()[id].guest_functions.push_back({masked, fn, nullptr});
  return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t pc, uint32_t word, PsxModInstructionFn fn) {
  // The same range and alignment rule as ram_pc, written out.
  if (!valid_id(id) || !fn || pc > 0xBFFFFFFFu || (pc & 0x1F800003u) != 0) return false;
  const uint32_t masked = pc & kGuestMask;
  // Compares the address alone, so giving a different word does not let an id hook the same pc
  // again.
  if (const RegisteredPlugin* r = find_plugin(id))
    for (const ModInstructionHook& h : r->instruction_hooks)
      if (h.address == masked) return false;
  registered_plugins()[id].instruction_hooks.push_back({masked, word, fn, nullptr});
  return true;
}

bool mod_register_memory_address_plugin(const std::string& id, uint32_t pc, uint32_t word, PsxModMemoryAddressFn fn) {
  // The instruction word must itself encode a load or store, since other instructions have no
  // memory address to hand to the callback.
  if (!is_load_or_store(word) || !valid_id(id) || !fn || !ram_pc(pc)) return false;
  const uint32_t masked = pc & kGuestMask;
  if (const RegisteredPlugin* r = find_plugin(id))
    for (const ModInstructionHook& h : r->instruction_hooks)
      if (h.memory_address && h.address == masked && h.word == word) return false;
  registered_plugins()[id].instruction_hooks.push_back({masked, word, nullptr, fn});
  return true;
}

// Records only that the id has some override; the override itself lives in
// function_override_plugins. The call returns false once the marker is set.
bool mod_register_function_override_marker(const std::string& id) {
  if (!valid_id(id)) return false;
  RegisteredPlugin& record = registered_plugins()[id];
  if (record.function_override_marker) return false;
  record.function_override_marker = true;
  return true;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
  if (!valid_id(id) || !resolver) return false;
  // emplace leaves an existing entry alone and reports false, so the first resolver for an id
  // stays.
  return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

// Only the first step is required; the second may be empty, so whoever runs the preparer has to
// test it.
bool mod_register_media_preparer(const std::string& id, ModPrepareFn first, ModPrepareFn second) {
  if (!valid_id(id) || !first) return false;
  return media_preparers().emplace(id, MediaPreparer{std::move(first), std::move(second)}).second;
}

// The pointer refers into the table, so it must not be kept across
// mod_clear_builtin_resolvers_for_tests.
const ModBuiltinResolver* mod_builtin_resolver(const std::string& id) {
  const auto it = builtin_resolvers().find(id);
  return it == builtin_resolvers().end() ? nullptr : &it->second;
}

const MediaPreparer* mod_media_preparer(const std::string& id) {
  const auto it = media_preparers().find(id);
  return it == media_preparers().end() ? nullptr : &it->second;
}

// A plug-in whose only registration is a function override counts here through its marker,
// although mod_registered_plugin_ids does not list it.
bool mod_plugin_registered(const std::string& id) {
  const RegisteredPlugin* r = find_plugin(id);
  return r && (has_callback_or_hook(*r) || r->function_override_marker);
}

std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto& [id, record] : registered_plugins())
    if (has_callback_or_hook(record)) ids.push_back(id);
  return ids;
}

// Returns a copy, as do the two getters below, so a caller can walk it while further hooks are
// registered. An unknown id gives an empty list.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
  const RegisteredPlugin* r = find_plugin(id);
  return r ? r->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
  const RegisteredPlugin* r = find_plugin(id);
  return r ? r->guest_functions : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
  const RegisteredPlugin* r = find_plugin(id);
  return r ? r->instruction_hooks : std::vector<ModInstructionHook>{};
}
PsxModPcmFn mod_pcm_callback(const std::string& id) {
  const RegisteredPlugin* r = find_plugin(id);
  return r ? r->pcm : nullptr;
}

// An unknown id or an empty slot is silently skipped, so callers need not ask first.
void mod_invoke_activation_plugin(const std::string& id) {
  if (const RegisteredPlugin* r = find_plugin(id); r && r->activation) r->activation();
}
void mod_invoke_vblank_plugin(const std::string& id) {
  if (const RegisteredPlugin* r = find_plugin(id); r && r->vblank) r->vblank();
}
void mod_invoke_savestate_plugin(const std::string& id) {
  if (const RegisteredPlugin* r = find_plugin(id); r && r->savestate) r->savestate();
}
void mod_reset_plugin_sessions() {
  // Runs the callbacks in id order while walking the live table. Inserting ids from a callback
  // leaves a std::map iteration valid; clearing the table from one would not.
  for (const auto& [id, record] : registered_plugins())
    if (record.session_reset) record.session_reset();
}

std::map<std::string, PsxModOptionChangedFn>& option_changed_plugins() {
  static std::map<std::string, PsxModOptionChangedFn> table;
  return table;
}

std::vector<FunctionOverridePlugin>& function_override_plugins() {
  static std::vector<FunctionOverridePlugin> table;
  return table;
}

const std::vector<GameNetplayHook>& game_netplay_entry_hooks() { return game_hooks(); }

// Empties the plug-in records alone. Overrides, option callbacks, game hooks and media preparers
// live in other tables and survive this call.
void mod_clear_plugins_for_tests() { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

}  // namespace TessivaneV4

using namespace TessivaneV4;

// In this C interface the null test has to come first, because building a std::string from a null
// pointer is undefined. Refusal is reported as 0.
int psx_mod_register_activation_plugin(const char* id, PsxModPluginFn fn) {
  return id ? flat(mod_register_activation_plugin(id, fn)) : 0;
}
int psx_mod_register_session_reset_plugin(const char* id, PsxModPluginFn fn) {
  return id ? flat(mod_register_session_reset_plugin(id, fn)) : 0;
}
int psx_mod_register_vblank_plugin(const char* id, PsxModPluginFn fn) {
  return id ? flat(mod_register_vblank_plugin(id, fn)) : 0;
}
int psx_mod_register_pcm_plugin(const char* id, PsxModPcmFn fn) {
  return id ? flat(mod_register_pcm_plugin(id, fn)) : 0;
}
int psx_mod_register_savestate_plugin(const char* id, PsxModPluginFn fn) {
  return id ? flat(mod_register_savestate_plugin(id, fn)) : 0;
}
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PsxModEntryFn fn) {
  if (!id || address == 0 || !fn) return 0;
  return flat(mod_register_function_entry_plugin(id, address, fn));
}
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PsxModFilterFn fn) {
  if (!id || address == 0 || !fn) return 0;
  return flat(mod_register_function_filter_plugin(id, address, fn));
}
int psx_mod_register_guest_function_plugin(const char* id, uint32_t number, PsxModEntryFn fn) {
  return id ? flat(mod_register_guest_function_plugin(id, number, fn)) : 0;
}
int psx_mod_register_instruction_plugin(const char* id, uint32_t pc, uint32_t word, PsxModInstructionFn fn) {
  return id ? flat(mod_register_instruction_plugin(id, pc, word, fn)) : 0;
}
int psx_mod_register_memory_address_plugin(const char* id, uint32_t pc, uint32_t word, PsxModMemoryAddressFn fn) {
  return id ? flat(mod_register_memory_address_plugin(id, pc, word, fn)) : 0;
}

// The key is a plug-in id, optionally followed by a colon and a suffix that tells several
// overrides of one plug-in apart. Nothing is stored unless all the checks pass.
int psx_mod_register_function_override(const char* key, uint32_t address, PsxModOverrideFn fn,
                                       const uint32_t* guard_words, unsigned guard_count, int cycles) {
  // The address is masked before the zero test, so 0x80000000 is refused like 0. At most four
  // guard words are taken, and -1 is the lowest cycle count accepted.
  if (!key || !*key || (address & 0x1FFFFFFFu) == 0 || address % 4 != 0 || !fn || guard_count > 4 ||
      (guard_count >= 1 && !guard_words) || cycles < -1)
    return 0;
  const std::string whole(key);
  const size_t colon = whole.find(':');
  // Without a colon, find returns npos and substr yields the whole key. "foo:bar" gives the id
  // "foo"; ":bar" and "foo:" are both refused on the next line.
  const std::string id = whole.substr(0, colon);
  if (id.empty() || (colon != std::string::npos && colon + 1 == whole.size())) return 0;
  std::vector<FunctionOverridePlugin>& overrides = function_override_plugins();
  // Only the same full key at the same address is a duplicate, so "foo:a" and "foo:b" can both be
  // stored for one address.
  for (const FunctionOverridePlugin& o : overrides)
    if (o.key == whole && o.address == address) return 0;
  FunctionOverridePlugin entry;
  entry.key = whole;
  entry.plugin = id;
  entry.address = address;
  entry.callback = fn;
  // With a guard count of 0 the range is empty, so a null guard_words does no harm; for higher
  // counts the pointer was tested above.
  std::copy(guard_words, guard_words + guard_count, entry.guard_words);
  entry.guard_count = guard_count;
  entry.cycles = cycles;
  overrides.push_back(std::move(entry));
  // The result is ignored because a plug-in's second override finds the marker already set.
  mod_register_function_override_marker(id);
  return 1;
}

int psx_mod_register_option_changed_plugin(const char* id, PsxModOptionChangedFn fn) {
  if (!id || !*id || !fn) return 0;
  // Unlike the callback slots, a later registration replaces the earlier one.
  option_changed_plugins()[id] = fn;
  return 1;
}

int psx_game_register_netplay_function_entry(uint32_t address, PsxModEntryFn fn) {
  if (address == 0 || !fn) return 0;
  return register_game_netplay_hook(address, fn, nullptr);
}
int psx_game_register_netplay_function_filter(uint32_t address, PsxModFilterFn fn) {
  if (address == 0 || !fn) return 0;
  return register_game_netplay_hook(address, nullptr, fn);
}
