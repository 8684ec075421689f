// The program's shutdown over the step table of machine_run.cpp, alone in its file so that the frame
// and input tests' recording fakes stand in for it without taking the rest of the machine run along.
#include "host/machine_run.h"

namespace {
bool s_runtime_shut_down = false;
}

void shutdown_runtime() {
  size_t count = 0;
  const ShutdownStep* steps = shutdown_runtime_steps(&count);
  for (size_t i = 0; i < count; ++i)
    if (!steps[i].once || !s_runtime_shut_down) steps[i].run();
  s_runtime_shut_down = true;
}
