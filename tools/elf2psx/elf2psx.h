// Converting a linked MIPS ELF executable into a PS-X EXE (and the raw loadable image).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace psx {

inline constexpr uint32_t kPsxExeHeaderSize = 2048;
inline constexpr uint32_t kPsxRamSize = 0x800000;
inline constexpr uint32_t kPsxDefaultStack = 0x801FFF00;
inline constexpr size_t kPsxRegionMax = 1939;  // the 1940-byte field keeps a terminator

// What the ELF's PT_LOAD segments amount to: one image from the lowest address, then BSS.
struct PsxImage {
  uint32_t entry = 0;
  uint32_t gp = 0;            // the _gp symbol, 0 without one
  uint32_t load_address = 0;  // lowest PT_LOAD vaddr
  uint32_t bss_address = 0;   // right after the last file byte
  uint32_t bss_size = 0;
  std::vector<uint8_t> bytes;  // loadable bytes, gaps zero-filled, no padding (objcopy -O binary)
};

struct PsxExeOptions {
  uint32_t stack_base = kPsxDefaultStack;
  std::string region = "tessivane test program";
  std::optional<uint32_t> guard_bytes;  // writes the analysis guard marker when set
};

// Reads a 32-bit little-endian MIPS executable and checks the image would pass the PS-X EXE
// loader (addresses in KUSEG/KSEG0/KSEG1, within 8 MiB of RAM, entry in the loaded code).
// On failure returns false and says why in `error`.
bool psx_image_from_elf(std::span<const uint8_t> elf, PsxImage& out, std::string& error);

// The 2048-byte header followed by the image padded to a multiple of 2048 bytes.
bool psx_exe_build(const PsxImage& image, const PsxExeOptions& options, std::vector<uint8_t>& out,
                   std::string& error);

}  // namespace psx
