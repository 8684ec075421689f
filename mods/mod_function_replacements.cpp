// Function replacements: a plain table of 64 native functions that run instead of guest functions.
// The interpreter asks after the entry hooks ran and did not finish the function; compiled shards
// ask through their callback table. Activation empties the table before the callbacks run.
#include "mods/mod_hooks.h"
#include "runtime/core/dispatch_hooks.h"
#include "runtime/core/psx_abi.h"

namespace {

struct Replacement {
  uint32_t address;  // masked
  PsxModReplacementFn replacement;
};

constexpr int kMaxReplacements = 64;
Replacement s_table[kMaxReplacements];
int s_count = 0;
int s_depth = 0;

// The dispatcher asks psx_mod_try_function_replacement only while the table holds one.
void note_count() { psx_dispatch_hook_set(kDispatchHookReplacements, s_count > 0); }

int find(uint32_t masked) {
  for (int i = 0; i < s_count; ++i)
    if (s_table[i].address == masked) return i;
  return -1;
}

}  // namespace

int psx_mod_set_function_replacement(uint32_t address, PsxModReplacementFn replacement) {
  if (address == 0 || (address & 3u)) return 0;
  const uint32_t masked = address & 0x1FFFFFFFu;
  if (const int i = find(masked); i >= 0) {
    if (replacement)
      s_table[i].replacement = replacement;
    else
      s_table[i] = s_table[--s_count];
    note_count();
    return 1;
  }
  if (!replacement) return 1;
  if (s_count == kMaxReplacements) return 0;
  s_table[s_count++] = {masked, replacement};
  note_count();
  return 1;
}

void psx_mod_clear_function_replacements() {
  s_count = 0;
  note_count();
}

int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address) {
  if (!cpu || s_count == 0) return 0;
  const int i = find(address & 0x1FFFFFFFu);
  if (i < 0) return 0;
  const uint32_t return_address = cpu->gpr[31];
  const int depth = s_depth++;
  int handled = 0;
  try {
    handled = s_table[i].replacement(cpu, address);
  } catch (...) {
    // Left raised, the depth would keep psx_mod_function_entry_active set and queued saves waiting.
    s_depth = depth;
    throw;
  }
  s_depth = depth;
  if (!handled) return 0;
  cpu->pc = return_address;
  return 1;
}

int psx_mod_function_replacement_depth() { return s_depth; }
void psx_mod_function_replacement_restore_depth(int depth) { s_depth = depth; }
