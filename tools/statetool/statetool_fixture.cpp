// Writes one compressed snapshot of the state tests' machine to the file named on the command line;
// with a second name, also a copy whose first compressed section has one payload byte changed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "state/boot_state.h"
#include "state/tests/state_machine.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  state_machine_power_on();
  state_machine_make_busy(3);
  g_state_cpu.pc = 0x80012344;
  if (!boot_state_save(&g_state_cpu, kStateTestBios, kStateTestEntry, argv[1])) return 1;
  if (argc == 2) return 0;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BootStateSectionInfo sections[256];
  const int n = boot_state_list_sections(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), sections, 256);
  for (int i = 0; i < n; ++i) {
    if (sections[i].encoding != 1 || sections[i].length < 16) continue;
    blob[sections[i].offset + sections[i].length / 2] ^= 0x55;
    std::ofstream(argv[2], std::ios::binary).write(blob.data(), static_cast<std::streamsize>(blob.size()));
    return 0;
  }
  return 1;
}
