/*
 * Matches a BIOS image file against the bundled backend, and starts a program through the BIOS
 * instead of jumping to its entry point. The start builds an exec-info block in guest memory, then
 * sets registers as if guest code had called the BIOS A0 table.
 */
#include "tools/psxrun/psxrun_boot.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/core/crc32.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_registry.h"

namespace {

constexpr uint32_t kDefaultStack = 0x801FFF00u;  // the boot stack when the program names none
constexpr uint32_t kSrInterruptsOn = 0x401u;     // what ExitCriticalSection leaves before a boot executable

}  // namespace

const PsxBiosBackend* psxrun_bios_for_image(const char* path) {
  const PsxBiosBackend* b = psx_bios_bundled();
  if (!b || !path || b->identity->shell_entry_phys == 0) return nullptr;
  // Only a regular file of the image's size is read (the default ROM is /dev/zero).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != b->identity->size)
    return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is tested again on the bytes actually read, so a short read is refused before the
  // checksum.
  if (image.size() != b->identity->size || crc32_compute(image.data(), image.size()) != b->identity->crc32)
    return nullptr;
  return b;
}

void psxrun_exec_through_bios(CPUState* cpu, const Tessivane::PS1ExeHeader& header) {
  for (uint32_t i = 0; i < 0x3C; ++i) psx_host_write_byte(kPsxrunExecInfoAddress + i, header.bytes[0x10 + i]);
  const bool own_stack = header.stack_base() != 0;
  // Overwrites stack fields the loop above has just copied, so it must come after it.
  psx_host_write_word(kPsxrunExecInfoAddress + 0x20, own_stack ? header.stack_base() : kDefaultStack);
  psx_host_write_word(kPsxrunExecInfoAddress + 0x24, own_stack ? header.stack_offset() : 0);
  cpu->gpr[4] = kPsxrunExecInfoAddress;
  cpu->gpr[5] = 1;
  cpu->gpr[6] = 0;
  // Function 0x43 of the A0 table is Exec: a0 to a2 carry its arguments and t1 its number.
  cpu->gpr[9] = 0x43;
  cpu->gpr[31] = 0;
  cpu->cop0[PSX_COP0_SR] |= kSrInterruptsOn;
  cpu->pc = 0xA0;
}
