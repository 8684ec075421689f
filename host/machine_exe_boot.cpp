/*
 * Starts a program file through the BIOS by wrapping the active back-end. Preparation loads the
 * program's text into RAM, keeps its header in static state, activates the wrapper and sets the
 * CPU to the reset vector. The wrapper's run loop then dispatches BIOS code until the shell entry
 * is reached, where it sets up the kernel's Exec call once instead of running the shell. The
 * static state holds one pending program at a time.
 */
#include "host/machine_exe_boot.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <vector>

#include "common/crc32.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/exec/bios_rom_dispatch.h"

namespace {

constexpr uint32_t kDefaultStack = 0x801FFF00u;  // the boot stack when the program names none
// Bit 0 enables interrupts and bit 10 unmasks the hardware interrupt line.
constexpr uint32_t kSrInterruptsOn = 0x401u;     // what ExitCriticalSection leaves before a boot executable

}  // namespace

const PsxBiosBackend* machine_bios_for_exe_boot(const char* path) {
  const PsxBiosBackend* b = psx_bios_bundled();
  if (!b || !path || b->identity->shell_entry_phys == 0) return nullptr;
  // Only a regular file of the image's size is read (the default ROM is /dev/zero).
  std::error_code ec;
  // The error_code overloads do not throw: a failed size query returns the largest value, which
  // does not match and ends in null.
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != b->identity->size)
    return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is compared again because the file may have changed or been read short since the
  // first check.
  if (image.size() != b->identity->size || crc32_compute(image.data(), image.size()) != b->identity->crc32)
    return nullptr;
  return b;
}

void machine_exec_through_bios(CPUState* cpu, const Tessivane::PS1ExeHeader& header) {
  // Copies header bytes 0x10 to 0x4B, starting at the entry point as Exec expects. The stack words
  // at 0x20 and 0x24 lie inside this range, so they have to be written afterwards.
  for (uint32_t i = 0; i < 0x3C; ++i) psx_host_write_byte(kMachineExecInfoAddress + i, header.bytes[0x10 + i]);
  const bool own_stack = header.stack_base() != 0;
  psx_host_write_word(kMachineExecInfoAddress + 0x20, own_stack ? header.stack_base() : kDefaultStack);
  psx_host_write_word(kMachineExecInfoAddress + 0x24, own_stack ? header.stack_offset() : 0);
  cpu->gpr[4] = kMachineExecInfoAddress;
  cpu->gpr[5] = 1;
  cpu->gpr[6] = 0;
  cpu->gpr[9] = 0x43;
  // A return address of 0 makes the run loop end when the program returns.
  cpu->gpr[31] = 0;
  cpu->cop0[PSX_COP0_SR] |= kSrInterruptsOn;
  cpu->pc = 0xA0;
}

namespace {

uint32_t s_exe_boot_at = 0;  // the shell entry, until the program was started there
Tessivane::PS1ExeHeader s_exe_header;
PsxBiosBackend s_exe_backend;

// The loop below does nothing between dispatches but at the shell entry, until the program started.
bool exe_boot_gate(uint32_t pc) { return pc != s_exe_boot_at || s_exe_boot_at == 0; }

void exe_boot_run(CPUState* cpu, uint32_t address, uint32_t until) {
  cpu->pc = address;
  while (cpu->pc != 0 && !(until != 0 && cpu->pc == until)) {
    if (s_exe_boot_at != 0 && cpu->pc == s_exe_boot_at) {
      // Cleared before the start, so the program is started once and a later arrival at this
      // address is dispatched as ordinary code.
      s_exe_boot_at = 0;
      machine_exec_through_bios(cpu, s_exe_header);
      continue;
    }
    if (!psx_bios_runner_dispatch(cpu, cpu->pc, until, exe_boot_gate)) return;
  }
}

void exe_boot_dispatch(CPUState* cpu, uint32_t address) { exe_boot_run(cpu, address, 0); }

void exe_boot_dispatch_call(CPUState* cpu, uint32_t address, uint32_t return_address) {
  exe_boot_run(cpu, address, return_address);
  // Only a call that reached its return address is reported as PC 0; any other exit keeps its PC.
  if (cpu->pc == return_address) cpu->pc = 0;
}

}  // namespace

bool machine_exe_boot_prepare(CPUState* cpu, const std::string& exe_path) {
  const PsxBiosBackend* active = psx_bios_active;
  if (!active || !active->identity || active->identity->shell_entry_phys == 0) {
    std::fprintf(stderr, "tessivane: %s: the active BIOS cannot start a program (no shell entry)\n", exe_path.c_str());
    return false;
  }
  std::string error;
  const auto exe = Tessivane::PS1ExeParser::parse_file(exe_path, error);
  if (!exe) {
    std::fprintf(stderr, "tessivane: %s: %s\n", exe_path.c_str(), error.c_str());
    return false;
  }
  const uint32_t load = exe->header.load_address();
  for (size_t i = 0; i < exe->text.size(); ++i) psx_host_write_byte(load + static_cast<uint32_t>(i), exe->text[i]);
  s_exe_header = exe->header;
  // The loop compares addresses exactly, so the physical entry becomes its cached-segment form:
  // 0x30000 would give 0x80030000.
  s_exe_boot_at = 0x80000000u | active->identity->shell_entry_phys;
  // Copying first keeps the identity and the other members; only the two dispatch functions are
  // replaced.
  s_exe_backend = *active;
  s_exe_backend.dispatch = exe_boot_dispatch;
  s_exe_backend.dispatch_call = exe_boot_dispatch_call;
  psx_bios_activate(&s_exe_backend);
  cpu->pc = kMachineResetVector;
  std::printf("tessivane: %s started through the BIOS at its shell entry 0x%08X\n", exe_path.c_str(), s_exe_boot_at);
  return true;
}
