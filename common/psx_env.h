// Environment switches (PSX_ and the setup host's variables).
//
// Every switch is read once, on its first query, and the answer is kept for the run: a module may
// ask on a hot path without paying for getenv, and changing the environment later has no effect.
// Tests that need another environment run the case in a child process (testing/child_process.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The value as it was at the first query of this name, or nullptr when the variable was not set.
// The pointer stays valid for the life of the process.
const char* psx_env_get(const char* name);

// For a forked child that changed its environment: later queries read it afresh. Values returned
// before stay valid (the old answers are kept, only no longer found).
void psx_env_forget_answers();

// Present at all, even with an empty value.
bool psx_env_present(const char* name);

// Set, non-empty and not beginning with '0': the usual on/off switch.
bool psx_env_enabled(const char* name);

// The value begins with '1': switches that only a deliberate "1..." turns on.
bool psx_env_leading_one(const char* name);

// An integer in C notation (decimal, 0x hex, leading 0 octal) with an optional sign, the whole value
// consumed. Unset, empty, malformed or outside [lo, hi] gives `fallback`.
int64_t psx_env_int(const char* name, int64_t fallback, int64_t lo, int64_t hi);

// The value when set and non-empty, else `fallback`.
const char* psx_env_string(const char* name, const char* fallback);

// The environment entries whose names begin with "PSX_", as "NAME=value" in the environment's own
// order: listed once, at the first call of either function, and kept for the run. An index past the
// end gives nullptr.
size_t psx_env_psx_count();
const char* psx_env_psx_entry(size_t index);
