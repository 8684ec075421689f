/*
 * Tests the converter on small ELF files assembled in memory, with no fixture files. A TestElf
 * describes the file, build_elf lays it out as bytes, and the tests pass those bytes to
 * psx_image_from_elf. One table lists damaged variants with the error text expected for each,
 * another lists load addresses that must be accepted, and the remaining conversion tests check
 * joined segments and the gp lookup. The PsxExe tests skip the ELF side and feed hand-made images
 * to psx_exe_build to check header offsets, padding and options.
 */
#include "tools/elf2psx/elf2psx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct TestSegment {
  uint32_t type = 1;  // PT_LOAD
  uint32_t vaddr = 0;
  Bytes bytes;
  uint32_t memsz = 0;  // 0: same as bytes.size()
};

// The defaults describe a header that the converter accepts, so a test sets just what it is about.
// With no symbols the built file has no section table at all.
struct TestElf {
  uint8_t elf_class = 1;
  uint8_t data = 1;
  uint16_t type = 2;     // ET_EXEC
  uint16_t machine = 8;  // EM_MIPS
  uint32_t entry = 0x80010000;
  std::vector<TestSegment> segments;
  std::vector<std::pair<std::string, uint32_t>> symbols;
};

// Successive bytes differ by 7 modulo 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, the
// sequence repeats only after 256 bytes, which makes shifted or swapped data show up in
// comparisons.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 7);
  return b;
}

// Overwrites in place, little-endian; the buffer must already reach past the field.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// A separate reader, because the converter's own one is local to its source file.
uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Rounds the length up to a multiple of four with zero bytes: 53 becomes 56, and 56 stays.
void align4(Bytes& b) { b.resize((b.size() + 3) & ~size_t(3)); }

// Layout: ELF header, program headers, segment bytes, then (with symbols) .strtab, .symtab and
// three section headers (null, symtab, strtab).
Bytes build_elf(const TestElf& e) {
  Bytes b(52, 0);
  std::memcpy(b.data(), "\x7f" "ELF", 4);
  b[4] = e.elf_class;
  b[5] = e.data;
  b[6] = 1;
  put16(b, 16, e.type);
  put16(b, 18, e.machine);
  put32(b, 20, 1);
  put32(b, 24, e.entry);
  put32(b, 28, e.segments.empty() ? 0 : 52);
  put16(b, 40, 52);
  put16(b, 42, 32);
  put16(b, 44, uint16_t(e.segments.size()));

  size_t phoff = b.size();
  // Room for the whole program header table is made first, so that segment bytes can be appended
  // behind it while the entries are filled in.
  b.resize(b.size() + 32 * e.segments.size(), 0);
  for (size_t i = 0; i < e.segments.size(); i++) {
    const TestSegment& s = e.segments[i];
    size_t ph = phoff + 32 * i;
    put32(b, ph, s.type);
    // The current end of the buffer is this segment's file offset, as its bytes are appended at
    // the end of this same pass.
    put32(b, ph + 4, uint32_t(b.size()));
    put32(b, ph + 8, s.vaddr);
    put32(b, ph + 12, s.vaddr);
    put32(b, ph + 16, uint32_t(s.bytes.size()));
    // Zero falls back to the byte count, so a segment with neither bytes nor memsz comes out empty
    // in memory as well.
    put32(b, ph + 20, s.memsz ? s.memsz : uint32_t(s.bytes.size()));
    // Flags and alignment make the entry complete; the converter reads neither.
    put32(b, ph + 24, 7);
    put32(b, ph + 28, 4);
    b.insert(b.end(), s.bytes.begin(), s.bytes.end());
  }
  // The section table fields in the header are still zero here, which find_gp treats as a file
  // without symbols.
  if (e.symbols.empty()) return b;

  align4(b);
  size_t stroff = b.size();
  // The string table opens with a zero byte, so name offset 0, used by the null symbol, means an
  // empty name.
  b.push_back(0);
  Bytes symtab(16, 0);  // the null symbol
  for (const auto& [name, value] : e.symbols) {
    Bytes sym(16, 0);
    // The offset is taken before the name is appended, so it points at the name's first character.
    put32(sym, 0, uint32_t(b.size() - stroff));
    put32(sym, 4, value);
    symtab.insert(symtab.end(), sym.begin(), sym.end());
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
  }
  // Measured before the alignment below, so the padding is not counted as part of the string
  // table.
  size_t strsize = b.size() - stroff;
  align4(b);
  size_t symoff = b.size();
  b.insert(b.end(), symtab.begin(), symtab.end());

  size_t shoff = b.size();
  b.resize(shoff + 3 * 40, 0);
  // Entry 0, the null section, stays zeroed. Entry 1 at shoff + 40 is the symbol table and entry 2
  // at shoff + 80 the string table, which is why the link value is 2.
  put32(b, shoff + 40 + 4, 2);  // SHT_SYMTAB
  put32(b, shoff + 40 + 16, uint32_t(symoff));
  put32(b, shoff + 40 + 20, uint32_t(symtab.size()));
  put32(b, shoff + 40 + 24, 2);  // sh_link: the string table
  put32(b, shoff + 80 + 4, 3);   // SHT_STRTAB
  put32(b, shoff + 80 + 16, uint32_t(stroff));
  put32(b, shoff + 80 + 20, uint32_t(strsize));
  put32(b, 32, uint32_t(shoff));
  put16(b, 46, 40);
  put16(b, 48, 3);
  return b;
}

// The baseline the refusal cases start from: 0x40 file bytes in 0x100 bytes of memory at
// 0x80010000, so BSS runs from 0x80010040 to 0x80010100 and the default entry is the first loaded
// byte.
TestElf valid_elf() {
  TestElf e;
  e.segments = {{1, 0x80010000, pattern(0x40, 1), 0x100}};
  return e;
}

// Takes a plain function pointer, so the edits must be lambdas without captures.
Bytes with(void (*edit)(TestElf&)) {
  TestElf e = valid_elf();
  edit(e);
  return build_elf(e);
}

// ---- refusals --------------------------------------------------------------------------------

struct RefusalCase {
  // Also becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  Bytes (*make)();
  const char* expected;  // substring of the error
};

// Cases edit the TestElf where it can express the fault. They patch the finished bytes where
// build_elf would otherwise compute a consistent value, such as a table offset or an entry size.
// The converter stops at its first failed check, so a case must pass the checks that come before
// the one it targets.
const RefusalCase kRefusals[] = {
    {"Empty", [] { return Bytes{}; }, "not an ELF file"},
    {"TruncatedHeader", [] { auto b = build_elf(valid_elf()); b.resize(40); return b; }, "not an ELF file"},
    {"BadMagic", [] { auto b = build_elf(valid_elf()); b[1] = 'X'; return b; }, "not an ELF file"},
    {"Class64", [] { return with([](TestElf& e) { e.elf_class = 2; }); }, "not a 32-bit"},
    {"BigEndian", [] { return with([](TestElf& e) { e.data = 2; }); }, "not a little-endian"},
    {"NotMips", [] { return with([](TestElf& e) { e.machine = 62; }); }, "not a MIPS ELF file (machine 62)"},
    {"Relocatable", [] { return with([](TestElf& e) { e.type = 1; }); }, "not an executable"},
    {"NoProgramHeaders", [] { return with([](TestElf& e) { e.segments.clear(); }); }, "no loadable segment"},
    {"OnlyNoteSegment", [] { return with([](TestElf& e) { e.segments[0].type = 4; }); }, "no loadable segment"},
    {"ProgramHeadersOutsideFile", [] { auto b = build_elf(valid_elf()); put32(b, 28, 0x10000); return b; },
     "program header table outside"},
    {"OddProgramHeaderSize", [] { auto b = build_elf(valid_elf()); put16(b, 42, 56); return b; },
     "unexpected program header size 56"},
    {"SegmentOutsideFile", [] { auto b = build_elf(valid_elf()); put32(b, 52 + 4, 0x7FFFFFF0); return b; },
     "contents lie outside the file"},
    {"FileSizeExceedsMemSize", [] { return with([](TestElf& e) { e.segments[0].memsz = 0x20; }); },
     "file size exceeds memory size"},
    {"WrapsAddressSpace",
     [] { return with([](TestElf& e) { e.segments[0] = {1, 0xFFFFFF00, pattern(4, 0), 0x200}; }); },
     "wraps the address space"},
    {"OverlappingSegments",
     [] { return with([](TestElf& e) { e.segments.push_back({1, 0x800100F0, pattern(0x10, 9), 0}); }); },
     "segments overlap at 0x800100f0"},
    {"OnlyBss", [] { return with([](TestElf& e) { e.segments[0].bytes.clear(); }); }, "no loadable bytes"},
    {"SpanBeyondRam",
     [] { return with([](TestElf& e) { e.segments.push_back({1, 0x80900000, pattern(4, 0), 0}); }); },
     "image too large"},
    {"PaddedTextBeyondRam",
     [] {
       // Unpadded, these 0x100 bytes would end at physical 0x7FFD00, inside RAM. Padding to 0x800
       // moves the end to 0x800400, so this case fails only if the padded size is what gets
       // checked.
       return with([](TestElf& e) {
         e.segments[0] = {1, 0x807FFC00, pattern(0x100, 0), 0};
         e.entry = 0x807FFC00;
       });
     },
     "image too large"},
    {"BssBeyondRam",
     [] {
       // The 0x800 file bytes fit, ending at physical 0x7FF800; the 0x2000 bytes of memory end at
       // 0x801000, past the limit of 0x800000.
       return with([](TestElf& e) {
         e.segments[0] = {1, 0x807FF000, pattern(0x800, 0), 0x2000};
         e.entry = 0x807FF000;
       });
     },
     "BSS ends at 0x80801000"},
    {"LoadInKseg2",
     [] {
       // The entry moves along with the segment, so the load address remains the only fault.
       return with([](TestElf& e) {
         e.segments[0].vaddr = 0xC0010000;
         e.entry = 0xC0010000;
       });
     },
     "not in KUSEG, KSEG0 or KSEG1"},
    {"LoadAboveRam",
     [] {
       // Physical 0x800000 is the first address past RAM, the exact boundary of the check.
       return with([](TestElf& e) {
         e.segments[0].vaddr = 0x80800000;
         e.entry = 0x80800000;
       });
     },
     "outside the 8 MiB RAM"},
    {"EntryInOtherSegment", [] { return with([](TestElf& e) { e.entry = 0xA0010000; }); }, "different segments"},
    {"EntryInBss", [] { return with([](TestElf& e) { e.entry = 0x80010040; }); }, "outside the loaded bytes"},
    {"EntryBelowImage", [] { return with([](TestElf& e) { e.entry = 0x8000FFFC; }); }, "outside the loaded bytes"},
    {"EntryUnaligned", [] { return with([](TestElf& e) { e.entry = 0x80010002; }); }, "not word aligned"},
    {"SectionHeadersOutsideFile",
     [] {
       // A symbol is needed to get a section table at all. Its offset is then set to the end of
       // the file, so the three headers, 120 bytes, lie wholly outside.
       auto b = with([](TestElf& e) { e.symbols = {{"_gp", 1}}; });
       put32(b, 32, uint32_t(b.size()));
       return b;
     },
     "section header table outside"},
};

// Makes googletest print the case name in failure messages in place of the struct's raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhy) {
  psx::PsxImage image;
  // A marker value that must survive the call, showing that a failed conversion does not write to
  // its output.
  image.entry = 0xDEADBEEF;
  std::string error;
  EXPECT_FALSE(psx::psx_image_from_elf(GetParam().make(), image, error));
  EXPECT_NE(error.find(GetParam().expected), std::string::npos) << "error: " << error;
  EXPECT_EQ(image.entry, 0xDEADBEEFu) << "output touched on failure";
}

// The lambda names each instance after its case, giving for example
// Elf2Psx/Refusal.SaysWhy/BadMagic.
INSTANTIATE_TEST_SUITE_P(Elf2Psx, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- accepted images -------------------------------------------------------------------------

TEST(Elf2Psx, JoinsSegmentsInAddressOrderAndTurnsTheLastTailIntoBss) {
  TestElf e;
  e.entry = 0x80010008;
  // Listed out of order; the first segment's own BSS tail and the gap after it become zeros.
  e.segments = {{1, 0x80010030, pattern(0x10, 50), 0x50},
                {4, 0x80000000, pattern(8, 0), 0},  // PT_NOTE: ignored
                {1, 0x80010000, pattern(0x20, 1), 0x28}};
  e.symbols = {{"_start", 0x80010008}, {"_gp", 0x80018020}, {"_gpx", 7}};

  psx::PsxImage image;
  std::string error;
  ASSERT_TRUE(psx::psx_image_from_elf(build_elf(e), image, error)) << error;
  EXPECT_EQ(image.entry, 0x80010008u);
  EXPECT_EQ(image.gp, 0x80018020u);
  EXPECT_EQ(image.load_address, 0x80010000u);
  // The last segment starts at 0x80010030 with 0x10 file bytes, so BSS begins at 0x80010040. Its
  // 0x50 bytes of memory less those 0x10 leave a BSS size of 0x40.
  EXPECT_EQ(image.bss_address, 0x80010040u);
  EXPECT_EQ(image.bss_size, 0x40u);

  Bytes expected = pattern(0x20, 1);
  // Offsets 0x20 to 0x28 are the first segment's own BSS tail and 0x28 to 0x30 the gap before the
  // second segment.
  expected.resize(0x30, 0);
  Bytes second = pattern(0x10, 50);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(image.bytes, expected);
}

// Near misses must not match. _gpa differs in the fourth byte compared, where _gp has its
// terminator, and gp sits so close to the end of the string table that four bytes no longer fit.
TEST(Elf2Psx, GpIsZeroWithoutTheSymbol) {
  psx::PsxImage image;
  std::string error;
  ASSERT_TRUE(psx::psx_image_from_elf(with([](TestElf& e) { e.symbols = {{"_gpa", 5}, {"gp", 6}}; }), image, error))
      << error;
  EXPECT_EQ(image.gp, 0u);
}

struct AcceptedCase {
  const char* name;
  uint32_t load;
  size_t size;
};

// The last case fills RAM to its final byte: 0x7FF800 + 0x800 is exactly 0x800000, which the
// converter's greater-than test still lets through.
const AcceptedCase kAccepted[] = {
    {"Kuseg", 0x00010000, 0x40},
    {"Kseg0", 0x80010000, 0x40},
    {"Kseg1", 0xA0010000, 0x40},
    {"LastRamPage", 0x807FF800, 0x800},
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, LoadsAnywhereInRam) {
  TestElf e;
  e.entry = GetParam().load;
  // The memsz of 0 means no more memory than file bytes, hence the BSS size of 0 expected below.
  e.segments = {{1, GetParam().load, pattern(GetParam().size, 3), 0}};
  psx::PsxImage image;
  std::string error;
  ASSERT_TRUE(psx::psx_image_from_elf(build_elf(e), image, error)) << error;
  EXPECT_EQ(image.load_address, GetParam().load);
  EXPECT_EQ(image.bss_size, 0u);
}

INSTANTIATE_TEST_SUITE_P(Elf2Psx, Accepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- PS-X EXE header -------------------------------------------------------------------------

psx::PsxImage sample_image(size_t size) {
  // The BSS starts right after the unpadded bytes, as psx_image_from_elf would place it.
  psx::PsxImage image;
  image.entry = 0x80010010;
  image.gp = 0x80020000;
  image.load_address = 0x80010000;
  image.bss_address = 0x80010000 + uint32_t(size);
  image.bss_size = 0x1234;
  image.bytes = pattern(size, 5);
  return image;
}

TEST(PsxExe, HeaderFieldsAndPaddedText) {
  psx::PsxImage image = sample_image(0x900);
  Bytes exe;
  std::string error;
  ASSERT_TRUE(psx::psx_exe_build(image, {}, exe, error)) << error;

  ASSERT_EQ(exe.size(), 2048u + 0x1000u);
  EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
  // With 0x900 bytes the size field at 0x1C holds the padded 0x1000, while the BSS address at 0x28
  // stays at the unpadded end, 0x80010900.
  const std::pair<size_t, uint32_t> fields[] = {
      {0x08, 0},          {0x0C, 0},          {0x10, 0x80010010}, {0x14, 0x80020000}, {0x18, 0x80010000},
      {0x1C, 0x1000},     {0x20, 0},          {0x24, 0},          {0x28, 0x80010900}, {0x2C, 0x1234},
      {0x30, 0x801FFF00}, {0x34, 0},
  };
  for (auto [offset, value] : fields) EXPECT_EQ(get32(exe, offset), value) << "offset 0x" << std::hex << offset;
  for (size_t i = 0x38; i < 0x4C; i++) EXPECT_EQ(exe[i], 0) << "register area byte " << i;

  // Built from a bare pointer, so the string ends at the first zero byte and the comparison
  // depends on the terminator being there.
  std::string region(reinterpret_cast<const char*>(exe.data() + 0x4C));
  EXPECT_EQ(region, "tessivane test program");
  // Runs to the end of the header and so also covers the guard area, which must stay zero when the
  // option is not set.
  for (size_t i = 0x4C + region.size(); i < 0x800; i++) ASSERT_EQ(exe[i], 0) << "header byte " << i;

  EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), exe.begin() + 2048));
  for (size_t i = 2048 + image.bytes.size(); i < exe.size(); i++) ASSERT_EQ(exe[i], 0) << "padding byte " << i;
}

// The rounding must not add a unit to a size that is already a multiple of 2048.
TEST(PsxExe, WholeSectorTextGetsNoExtraPadding) {
  Bytes exe;
  std::string error;
  ASSERT_TRUE(psx::psx_exe_build(sample_image(0x1000), {}, exe, error)) << error;
  EXPECT_EQ(exe.size(), 2048u + 0x1000u);
  EXPECT_EQ(get32(exe, 0x1C), 0x1000u);
}

TEST(PsxExe, OptionsSetStackRegionAndGuard) {
  psx::PsxExeOptions options;
  options.stack_base = 0x801FFFF0;
  // The longest text allowed: 1939 bytes from 0x4C leave 0x7DF for the terminator, and the guard
  // marker begins at 0x7E0.
  options.region = std::string(psx::kPsxRegionMax, 'R');
  options.guard_bytes = 0x2A0;
  Bytes exe;
  std::string error;
  ASSERT_TRUE(psx::psx_exe_build(sample_image(16), options, exe, error)) << error;
  EXPECT_EQ(get32(exe, 0x30), 0x801FFFF0u);
  EXPECT_EQ(exe[0x4C + psx::kPsxRegionMax - 1], 'R');
  EXPECT_EQ(exe[0x4C + psx::kPsxRegionMax], 0);  // the terminator sits just before the guard
  EXPECT_EQ(std::string(exe.begin() + 0x7E0, exe.begin() + 0x7E8), "TSVNGRD1");
  EXPECT_EQ(get32(exe, 0x7E8), 0x2A0u);
  for (size_t i = 0x7EC; i < 0x800; i++) EXPECT_EQ(exe[i], 0);
}

TEST(PsxExe, RefusesOverlongRegionText) {
  psx::PsxExeOptions options;
  // One byte more would fill the 1940-byte field and leave no room for the terminator.
  options.region = std::string(psx::kPsxRegionMax + 1, 'R');
  Bytes exe;
  std::string error;
  EXPECT_FALSE(psx::psx_exe_build(sample_image(16), options, exe, error));
  EXPECT_NE(error.find("region text longer"), std::string::npos) << error;
}

}  // namespace
