#include "host/mod_frame_hooks.h"

#include <cstddef>
#include <vector>

namespace {

std::vector<void (*)()>& mod_frame_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

}  // namespace

extern "C" void mod_register_frame_hook(void (*hook)()) {
  if (hook) mod_frame_hooks().push_back(hook);
}

void mod_frame_hooks_run() {
  // By index and up to the count at entry: a hook registered meanwhile runs from the next VBlank.
  auto& hooks = mod_frame_hooks();
  const size_t count = hooks.size();
  for (size_t i = 0; i < count; ++i) hooks[i]();
}
