// What the code that runs the guest asks of the activated plug-ins: function entries, instructions,
// load and store addresses, immediate-operand patches, function replacements, plug-in guest
// functions, the VBlank, the dispatch notes and the counters. The mod runtime installs its table at
// its start (mod_runtime_install_guest_hooks); until then the idle table answers as if no plug-in
// were active. Emulator thread only.
//
// Hot paths test a published count or a dispatch-hook bit first and call through the table only
// while it is non-zero, so a run without plug-ins reads one word per site.
#pragma once

#include <cstdint>

struct CPUState;

// ---- Published counts (written by the mod runtime, tested by callers before they call) ----

// Activated entry hooks plus the game's own netplay hooks.
extern int32_t g_psx_mod_function_entry_hooks;
// Activated instruction and memory-address hooks together.
extern int32_t g_psx_mod_instruction_hooks;
// Activated plug-in guest functions; its address is handed to BIOS modules.
extern int32_t g_psx_mod_guest_functions;
// Some immediate selector is non-zero and sites are installed.
extern int32_t g_psx_mod_immediate_live;

// The saved callback context; caller-owned, so nested guest execution keeps its own copy.
// `plugin` is the mod runtime's plug-in record (opaque here).
struct ModFunctionEntryContext {
  int entry_depth = 0;
  int replacement_depth = 0;
  const void* plugin = nullptr;
  CPUState* cpu = nullptr;
  bool finish_requested = false;
};

struct GuestHooks {
  uint32_t size;  // sizeof(GuestHooks): a table of another size is refused
  // A function entry: 1 when the guest function must not run (pc already set to register 31).
  int (*function_entry)(CPUState* cpu, uint32_t address);
  int (*function_entry_has_hook)(uint32_t address);
  // Before the interpreter decodes `word` at `pc`.
  void (*instruction)(CPUState* cpu, uint32_t pc, uint32_t word);
  // The effective address to use for the load or store `word` at `pc`.
  uint32_t (*memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
  // The word to execute at `pc` (asked only while g_psx_mod_immediate_live).
  uint32_t (*immediate_patch)(uint32_t pc, uint32_t word);
  // The selector of an immediate group (0 above 63).
  uint32_t (*immediate_select)(uint32_t group);
  // 1 when a replacement handled the call (pc set to the return address register 31 held on entry).
  int (*try_function_replacement)(CPUState* cpu, uint32_t address);
  // 1 when a plug-in guest function ran (pc set to register 31).
  int (*dispatch_guest_function)(CPUState* cpu, uint32_t number);
  // Every dispatched guest function (the main-program writes wait for the program's entry).
  void (*on_dispatch)(uint32_t target);
  // Once per guest VBlank.
  void (*on_vblank)();
  // Non-zero while a host-output scope of a netplay view session is open: guest-visible changes are refused.
  int (*host_output_scope)();
  // Adds to a named diagnostics counter.
  void (*counter_add)(const char* name, uint32_t amount);
  // The callback context around nested guest execution; restoring null puts back the empty context.
  void (*context_save)(ModFunctionEntryContext* out);
  void (*context_restore)(const ModFunctionEntryContext* saved);
  // Non-zero while an entry callback, a guest function override or a function replacement runs.
  int (*entry_active)();
};

// Null puts the idle table back; 0, keeping the installed one, when the table's size differs.
int guest_hooks_install(const GuestHooks* hooks);
// The idle table, for a caller that replaces only some of its slots.
const GuestHooks& guest_hooks_idle();
extern const GuestHooks* g_guest_hooks;
inline const GuestHooks& guest_hooks() { return *g_guest_hooks; }

// ---- Dispatch notes ----

// A note the function trace takes at every traced guest call (BIOS module dispatches).
typedef void (*PsxDispatchNote)(CPUState* cpu, uint32_t target);
constexpr int kPsxDispatchNotesMax = 4;
// Adds `note` after the ones added before: 0 when it is null, there already or the list is full.
int psx_dispatch_note_add(PsxDispatchNote note);
void psx_dispatch_notes_clear();
void psx_dispatch_notes_run(CPUState* cpu, uint32_t target);
