// A guest hook table that records the function-entry context saves and restores.
#pragma once

#include <cstdint>
#include <vector>

namespace mod_context_fake {

struct Restore {
  const void* context;  // null: the empty context
  int32_t dispatch_depth;  // g_psx_dispatch_depth when the restore ran
  int32_t call_bail;       // g_psx_call_bail then
};

extern std::vector<Restore> restores;
extern int saves;

// Clears the record and installs the recording table.
void reset();

}  // namespace mod_context_fake
