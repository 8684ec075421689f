/*
 * Gives callers a hook table that can be called at any time: the pointer starts at the idle table,
 * whose slots change nothing and report that nothing was handled. It also keeps a short list of
 * dispatch notes, run in the order they were added.
 */
#include "runtime/core/guest_hooks.h"

#include "common/port_table.h"

int32_t g_psx_mod_function_entry_hooks = 0;
int32_t g_psx_mod_instruction_hooks = 0;
int32_t g_psx_mod_guest_functions = 0;
int32_t g_psx_mod_immediate_live = 0;

namespace {

int entry_runs(CPUState*, uint32_t) { return 0; }
int no_hook(uint32_t) { return 0; }
void no_instruction(CPUState*, uint32_t, uint32_t) {}
uint32_t address_as_is(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }
uint32_t word_as_is(uint32_t, uint32_t word) { return word; }
uint32_t no_selector(uint32_t) { return 0; }
int no_guest_function(CPUState*, uint32_t) { return 0; }
void no_dispatch(uint32_t) {}
void no_vblank() {}
int none() { return 0; }
void no_counter(const char*, uint32_t) {}
void empty_context(ModFunctionEntryContext* out) {
  if (out) *out = ModFunctionEntryContext{};
}
void no_context(const ModFunctionEntryContext*) {}

// Positional, so the order must follow the fields of GuestHooks. entry_runs fills both
// function_entry and try_function_replacement, as 0 lets the guest function run in either slot.
constexpr GuestHooks kIdleHooks = {sizeof(GuestHooks), entry_runs,        no_hook,       no_instruction, address_as_is,
                                   word_as_is,         no_selector,       entry_runs,    no_guest_function,
                                   no_dispatch,        no_vblank,         none,          no_counter,
                                   empty_context,      no_context,        none};

PsxDispatchNote s_notes[kPsxDispatchNotesMax];
int s_note_count = 0;

}  // namespace

const GuestHooks* g_guest_hooks = &kIdleHooks;

const GuestHooks& guest_hooks_idle() { return kIdleHooks; }

int guest_hooks_install(const GuestHooks* hooks) { return port_install(g_guest_hooks, hooks, &kIdleHooks); }

int psx_dispatch_note_add(PsxDispatchNote note) {
  // A full list refuses before the duplicate scan; refusing duplicates keeps a note from running
  // twice per call.
  if (!note || s_note_count >= kPsxDispatchNotesMax) return 0;
  for (int i = 0; i < s_note_count; ++i)
    if (s_notes[i] == note) return 0;
  s_notes[s_note_count++] = note;
  return 1;
}

void psx_dispatch_notes_clear() { s_note_count = 0; }

void psx_dispatch_notes_run(CPUState* cpu, uint32_t target) {
  // The count is read again on each pass, so a note that clears the list ends the run.
  for (int i = 0; i < s_note_count; ++i) s_notes[i](cpu, target);
}
