// Which of the other modules' questions at a dispatch entry can have an answer. Each owner keeps its
// bit up whenever its answer may be yes (set by its own setters); the dispatcher asks only while the
// bit is up, so a plain entry reads one word.
#pragma once

#include <cstdint>

enum : uint32_t {
  kDispatchHookModMainWrites = 1u << 0,   // the mod session's main-program writes are still due
  kDispatchHookGameStart = 1u << 1,       // the function trace waits for the game's first entry
  kDispatchHookOverlayLoader = 1u << 2,   // the shard loader is active
  kDispatchHookReplacements = 1u << 3,    // function replacements are registered
  kDispatchHookTrace = 1u << 4,           // a debug client traces function entries (diag/guest_trace.h)
};

// Written by the owners' setters on the emulator thread or before it runs, like the other hook switches.
extern uint32_t g_psx_dispatch_hooks;
// The one entry (physical address) the main-program writes wait for while their bit is up: an entry
// anywhere else has nothing to ask them.
extern uint32_t g_psx_dispatch_main_entry;

inline void psx_dispatch_hook_set(uint32_t bit, bool up) {
  g_psx_dispatch_hooks = up ? (g_psx_dispatch_hooks | bit) : (g_psx_dispatch_hooks & ~bit);
}

inline bool psx_dispatch_hook_up(uint32_t bit) { return (g_psx_dispatch_hooks & bit) != 0; }

// The native shard dispatch's rare conditions, kept the same way: each owner's setter keeps its bit up
// while its condition may refuse a native call or add work to one, so a hit reads one word for all of
// them and takes the full checks only while a bit is up.
enum : uint32_t {
  kNativeRareTierHold = 1u << 0,        // a tier hold is active
  kNativeRareModEntryHooks = 1u << 1,   // mod function entry hooks are active
  kNativeRareDiffMode = 1u << 2,        // the shadow diff is on
  kNativeRareExecOff = 1u << 3,         // native execution is switched off
  kNativeRareBlockList = 1u << 4,       // the native block list has entries
  kNativeRareHotTable = 1u << 5,        // native calls are counted per entry
  kNativeRarePostPump = 1u << 6,        // interrupts are pumped after each native call
  kNativeRareBackedOff = 1u << 7,       // some text page was backed off to the interpreter
  kNativeRareCallRing = 1u << 8,        // native calls are recorded in the recent-calls ring
};

extern uint32_t g_psx_native_dispatch_rare;

// Raised (never 0) whenever anything a remembered dispatch hit rests on may have changed: the rare
// word, the code generations, the text image, the candidate set or any candidate's state or refusals.
// A hit remembered under the current value needs no other test.
extern uint32_t g_psx_native_dispatch_epoch;
void psx_native_dispatch_epoch_raise();

inline void psx_native_dispatch_rare_set(uint32_t bit, bool up) {
  const uint32_t rare = up ? (g_psx_native_dispatch_rare | bit) : (g_psx_native_dispatch_rare & ~bit);
  if (rare == g_psx_native_dispatch_rare) return;
  g_psx_native_dispatch_rare = rare;
  psx_native_dispatch_epoch_raise();
}
