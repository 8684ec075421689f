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
