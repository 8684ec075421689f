// Recording fake of the mod runtime's function-entry context save and restore.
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

void reset();

}  // namespace mod_context_fake
