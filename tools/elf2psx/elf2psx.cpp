/*
 * Turns the bytes of a linked ELF executable into one flat memory image, then wraps that image in
 * a PS-X EXE header. psx_image_from_elf checks the file header, has read_segments collect and sort
 * the loadable ranges, flattens them into a zero-filled buffer, and finishes with check_addresses
 * and find_gp; psx_exe_build serialises the resulting PsxImage. Table and segment ranges taken
 * from the file go through fits before the data behind them is read. Both entry points build their
 * result in a local and move it to the caller's output last, so a failure leaves that output as it
 * was.
 */
#include "tools/elf2psx/elf2psx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace psx {
namespace {

constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kPhdrSize = 32;
constexpr uint32_t kShdrSize = 40;
constexpr uint32_t kSymSize = 16;
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEmMips = 8;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;

struct Segment {
  uint32_t vaddr, offset, filesz, memsz;
};

// The readers do no bounds check of their own; callers establish the range first, through the
// minimum header size or fits.
uint16_t rd16(std::span<const uint8_t> b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

uint32_t rd32(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// Pads to at least eight digits, so 0x10000 prints as 0x00010000; a sum past 32 bits just prints
// longer, and 24 characters hold even a full 64-bit value.
std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
  return buf;
}

// Returns false so that a caller can record the message and leave in one return statement.
bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// The parameters are 64-bit because offset and size come from 32-bit file fields: 0xFFFFFFF0 +
// 0x20 would wrap to 0x10 in 32 bits and pass.
bool fits(std::span<const uint8_t> b, uint64_t offset, uint64_t size) { return offset + size <= b.size(); }

// KUSEG is 0x00000000-0x7FFFFFFF, KSEG0 0x80000000-, KSEG1 0xA0000000-; KSEG2 holds no RAM.
bool in_ram_segment(uint32_t addr) { return addr < 0xC0000000u; }
// Drops the top three bits, so 0x80010000 and 0xA0010000 both give 0x00010000 and can be compared
// with the RAM size.
uint32_t physical(uint32_t addr) { return addr & 0x1FFFFFFFu; }

// Finds `_gp` in the first symbol table; a file without section headers simply has none.
bool find_gp(std::span<const uint8_t> elf, uint32_t& gp, std::string& error) {
  gp = 0;
  uint32_t shoff = rd32(elf, 32);
  uint16_t shentsize = rd16(elf, 46), shnum = rd16(elf, 48);
  if (shoff == 0 || shnum == 0) return true;
  // Entries are stepped by the constant size below, so a table with another stride would be
  // misread.
  if (shentsize != kShdrSize) return fail(error, "unexpected section header size " + std::to_string(shentsize));
  if (!fits(elf, shoff, uint64_t(shnum) * kShdrSize)) return fail(error, "section header table outside the file");

  for (uint32_t i = 0; i < shnum; i++) {
    uint64_t sh = shoff + uint64_t(i) * kShdrSize;
    if (rd32(elf, sh + 4) != kShtSymtab) continue;
    uint32_t sym_off = rd32(elf, sh + 16), sym_size = rd32(elf, sh + 20), link = rd32(elf, sh + 24);
    // The link is used as an index into the section table, whose extent was checked for shnum
    // entries only.
    if (link >= shnum) return fail(error, "symbol table names a missing string table");
    uint64_t str_sh = shoff + uint64_t(link) * kShdrSize;
    uint32_t str_off = rd32(elf, str_sh + 16), str_size = rd32(elf, str_sh + 20);
    if (!fits(elf, sym_off, sym_size) || !fits(elf, str_off, str_size))
      return fail(error, "symbol table outside the file");

    // The comparison covers the terminating zero as well, four bytes in all, so a longer name such
    // as _gpx does not match.
    static constexpr char kName[] = "_gp";
    for (uint32_t s = 0; s + kSymSize <= sym_size; s += kSymSize) {
      uint32_t name = rd32(elf, uint64_t(sym_off) + s);
      // A name too close to the end of the string table to hold all four bytes cannot be _gp;
      // skipping it also keeps memcmp inside the table.
      if (uint64_t(name) + sizeof kName > str_size) continue;
      if (std::memcmp(elf.data() + str_off + name, kName, sizeof kName) == 0) {
        gp = rd32(elf, uint64_t(sym_off) + s + 4);
        return true;
      }
    }
    // The search ends with the first symbol table, and a missing _gp is not an error: gp keeps the
    // 0 set at the top.
    return true;
  }
  return true;
}

// Collects the non-empty PT_LOAD segments in ascending address order without overlaps.
// psx_image_from_elf relies on this when it takes the first entry as the load address and the last
// one as the end of the image.
bool read_segments(std::span<const uint8_t> elf, std::vector<Segment>& segs, std::string& error) {
  uint32_t phoff = rd32(elf, 28);
  uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
  if (phnum == 0) return fail(error, "no loadable segment (no program headers)");
  if (phentsize != kPhdrSize) return fail(error, "unexpected program header size " + std::to_string(phentsize));
  if (!fits(elf, phoff, uint64_t(phnum) * kPhdrSize)) return fail(error, "program header table outside the file");

  for (uint32_t i = 0; i < phnum; i++) {
    uint64_t ph = phoff + uint64_t(i) * kPhdrSize;
    if (rd32(elf, ph) != kPtLoad) continue;
    Segment s{rd32(elf, ph + 8), rd32(elf, ph + 4), rd32(elf, ph + 16), rd32(elf, ph + 20)};
    // The number is the index in the program header table, counting skipped entries of other types
    // too.
    std::string which = "segment " + std::to_string(i) + " at " + hex(s.vaddr);
    if (s.filesz > s.memsz) return fail(error, which + ": file size exceeds memory size");
    if (s.filesz && !fits(elf, s.offset, s.filesz)) return fail(error, which + ": contents lie outside the file");
    // An end of exactly 0x100000000 is allowed. From here on, vaddr plus memsz, and so vaddr plus
    // the smaller filesz, stays within the 32-bit address space.
    if (uint64_t(s.vaddr) + s.memsz > 0x100000000ull) return fail(error, which + ": wraps the address space");
    // An empty segment must not be kept, or its address could become the load address or the end
    // of the image.
    if (s.memsz != 0) segs.push_back(s);
  }
  if (segs.empty()) return fail(error, "no loadable segment");

  std::sort(segs.begin(), segs.end(), [](const Segment& a, const Segment& b) { return a.vaddr < b.vaddr; });
  // After sorting, comparing neighbours is enough to find an overlap. Touching is fine: a segment
  // ending at 0x80010100 may be followed by one starting there.
  for (size_t i = 1; i < segs.size(); i++) {
    if (uint64_t(segs[i - 1].vaddr) + segs[i - 1].memsz > segs[i].vaddr)
      return fail(error, "segments overlap at " + hex(segs[i].vaddr));
  }
  return true;
}

// The loader's own acceptance rules, so a refused image fails here rather than at run time.
bool check_addresses(const PsxImage& img, uint64_t padded_size, uint64_t end_offset, std::string& error) {
  uint32_t load = img.load_address;
  if (!in_ram_segment(load)) return fail(error, "load address " + hex(load) + " is not in KUSEG, KSEG0 or KSEG1");
  if (physical(load) >= kPsxRamSize) return fail(error, "load address " + hex(load) + " is outside the 8 MiB RAM");
  // The padded size counts here, since that is the length written to the EXE header: 0x100 bytes
  // at 0x807FFC00 pad to 0x800 and would end at physical 0x800400.
  if (physical(load) + padded_size > kPsxRamSize)
    return fail(error, "image too large: " + std::to_string(padded_size) + " bytes from " + hex(load) +
                           " exceed the 8 MiB RAM");
  if (physical(load) + end_offset > kPsxRamSize)
    return fail(error, "BSS ends at " + hex(load + end_offset) + ", beyond the 8 MiB RAM");
  // The top three bits tell the segments apart: 0x80010000 gives 4 and 0xA0010000 gives 5.
  if ((img.entry >> 29) != (load >> 29))
    return fail(error, "entry " + hex(img.entry) + " and load address " + hex(load) + " are in different segments");
  // The first test keeps the unsigned subtraction from wrapping. The limit is the unpadded byte
  // count, so an entry in BSS or in the padding is refused.
  if (img.entry < load || img.entry - load >= img.bytes.size())
    return fail(error, "entry " + hex(img.entry) + " lies outside the loaded bytes");
  if (img.entry & 3) return fail(error, "entry " + hex(img.entry) + " is not word aligned");
  return true;
}

}  // namespace

bool psx_image_from_elf(std::span<const uint8_t> elf, PsxImage& out, std::string& error) {
  // The size test comes first because memcmp and the fixed-offset header reads below need those 52
  // bytes. The literal is split since E is a hex digit and would otherwise join the \x7f escape.
  if (elf.size() < kElfHeaderSize || std::memcmp(elf.data(), "\x7f" "ELF", 4) != 0)
    return fail(error, "not an ELF file");
  if (elf[4] != 1) return fail(error, "not a 32-bit ELF file");
  if (elf[5] != 1) return fail(error, "not a little-endian ELF file");
  if (uint16_t machine = rd16(elf, 18); machine != kEmMips)
    return fail(error, "not a MIPS ELF file (machine " + std::to_string(machine) + ")");
  if (uint16_t type = rd16(elf, 16); type != kEtExec)
    return fail(error, "not an executable ELF file (type " + std::to_string(type) + ")");

  std::vector<Segment> segs;
  if (!read_segments(elf, segs, error)) return false;

  PsxImage img;
  img.entry = rd32(elf, 24);
  img.load_address = segs.front().vaddr;
  const Segment& last = segs.back();
  // Both ends are offsets from the load address. With 0x10 file bytes and 0x50 memory bytes at
  // 0x80010030 and a load address of 0x80010000, file_end is 0x40 and mem_end 0x80, leaving 0x40
  // bytes of BSS.
  uint64_t file_end = uint64_t(last.vaddr) + last.filesz - img.load_address;
  uint64_t mem_end = uint64_t(last.vaddr) + last.memsz - img.load_address;
  if (file_end == 0) return fail(error, "no loadable bytes: every segment is BSS");
  // Tested before the buffer is allocated, because two small segments far apart could otherwise
  // demand a huge one.
  if (file_end > kPsxRamSize)
    return fail(error, "image too large: " + std::to_string(file_end) + " bytes exceed the 8 MiB RAM");

  img.bss_address = uint32_t(img.load_address + file_end);
  img.bss_size = uint32_t(mem_end - file_end);
  // The zero fill supplies the gaps between segments and the BSS tails of all but the last one;
  // the copies below then overwrite just the file-backed parts.
  img.bytes.assign(file_end, 0);
  for (const Segment& s : segs) {
    uint64_t at = s.vaddr - img.load_address;
    uint64_t n = std::min<uint64_t>(s.filesz, file_end - at);
    std::copy_n(elf.begin() + s.offset, n, img.bytes.begin() + at);
  }

  // Must round the same way as psx_exe_build, or the size checked here would differ from the size
  // written there.
  uint64_t padded = (file_end + kPsxExeHeaderSize - 1) / kPsxExeHeaderSize * kPsxExeHeaderSize;
  if (!check_addresses(img, padded, mem_end, error)) return false;
  if (!find_gp(elf, img.gp, error)) return false;
  out = std::move(img);
  return true;
}

bool psx_exe_build(const PsxImage& image, const PsxExeOptions& options, std::vector<uint8_t>& out,
                   std::string& error) {
  if (image.bytes.empty()) return fail(error, "empty image");
  if (options.region.size() > kPsxRegionMax)
    return fail(error, "region text longer than " + std::to_string(kPsxRegionMax) + " bytes");

  // Rounds up to whole 2048-byte units: 0x900 becomes 0x1000, while 0x1000 stays as it is.
  size_t padded = (image.bytes.size() + kPsxExeHeaderSize - 1) / kPsxExeHeaderSize * kPsxExeHeaderSize;
  // Starting from zeros gives the unset header fields, the region terminator and the padding their
  // values without further writes.
  std::vector<uint8_t> exe(kPsxExeHeaderSize + padded, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  wr32(exe, 0x10, image.entry);
  wr32(exe, 0x14, image.gp);
  wr32(exe, 0x18, image.load_address);
  wr32(exe, 0x1C, uint32_t(padded));
  wr32(exe, 0x28, image.bss_address);
  wr32(exe, 0x2C, image.bss_size);
  wr32(exe, 0x30, options.stack_base);
  std::memcpy(exe.data() + 0x4C, options.region.data(), options.region.size());
  // Tests whether the option is set, not its value, so a guard size of 0 still writes the marker.
  // The longest region text ends its terminator at 0x7DF, just below this area.
  if (options.guard_bytes) {
    std::memcpy(exe.data() + 0x7E0, "TSVNGRD1", 8);
    wr32(exe, 0x7E8, *options.guard_bytes);
  }
  std::copy(image.bytes.begin(), image.bytes.end(), exe.begin() + kPsxExeHeaderSize);
  out = std::move(exe);
  return true;
}

}  // namespace psx
