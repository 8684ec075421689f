// Writes one compressed snapshot of the state tests' machine to the file named on the command line.
#include <cstdio>

#include "state/boot_state.h"
#include "state/tests/state_machine.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  state_machine_power_on();
  state_machine_make_busy(3);
  g_state_cpu.pc = 0x80012344;
  return boot_state_save(&g_state_cpu, kStateTestBios, kStateTestEntry, argv[1]) ? 0 : 1;
}
