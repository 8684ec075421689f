// The guest build's outputs against the ELF they came from, read here without elf2psx's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

#if defined(TV_HELLO_ELF) && defined(TV_HELLO_EXE) && defined(TV_HELLO_BIN)
constexpr const char* kElfPath = TV_HELLO_ELF;
constexpr const char* kExePath = TV_HELLO_EXE;
constexpr const char* kBinPath = TV_HELLO_BIN;
#else
// Without the build's paths the tests still compile; SetUp sees the null pointer and skips them.
constexpr const char* kElfPath = nullptr;
constexpr const char* kExePath = nullptr;
constexpr const char* kBinPath = nullptr;
#endif

// A file that cannot be opened gives an empty result, which the size assertions in SetUp report
// with its path.
Bytes slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads through at(), so an offset beyond the file throws and fails the test instead of reading
// out of bounds.
uint32_t u32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

uint16_t u16(const Bytes& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

struct Load {
  uint32_t offset, vaddr, filesz, memsz;
};

struct Elf {
  uint32_t entry = 0;
  std::vector<Load> loads;
  std::map<std::string, uint32_t> symbols;
};

// Keeps PT_LOAD entries in file order and gathers the names from every symbol table; where a name
// occurs twice, the later value wins.
Elf read_elf(const Bytes& b) {
  Elf e;
  e.entry = u32(b, 24);
  uint32_t phoff = u32(b, 28);
  for (uint32_t i = 0; i < u16(b, 44); i++) {
    size_t ph = phoff + 32 * i;
    if (u32(b, ph) == 1) e.loads.push_back({u32(b, ph + 4), u32(b, ph + 8), u32(b, ph + 16), u32(b, ph + 20)});
  }
  uint32_t shoff = u32(b, 32);
  for (uint32_t i = 0; i < u16(b, 48); i++) {
    size_t sh = shoff + 40 * i;
    if (u32(b, sh + 4) != 2) continue;  // SHT_SYMTAB
    // The symbol table's link field selects the section header of its string table, and offset 16
    // in that header is the table's file position.
    size_t strtab = u32(b, shoff + 40 * u32(b, sh + 24) + 16);
    for (uint32_t s = u32(b, sh + 16), end = s + u32(b, sh + 20); s + 16 <= end; s += 16)
      e.symbols[reinterpret_cast<const char*>(&b.at(strtab + u32(b, s)))] = u32(b, s + 4);
  }
  return e;
}

class HelloExe : public ::testing::Test {
 protected:
  // Runs before each test. The size checks come before read_elf and the tests index into the
  // files, and the symbol check lets sym look up these names without throwing.
  void SetUp() override {
    if (!kElfPath) GTEST_SKIP() << "mipsel-linux-gnu-gcc was not found at configure time, so hello.exe is not built";
    elf_bytes_ = slurp(kElfPath);
    exe_ = slurp(kExePath);
    bin_ = slurp(kBinPath);
    ASSERT_GT(elf_bytes_.size(), 52u) << kElfPath;
    ASSERT_GT(exe_.size(), 2048u) << kExePath;
    ASSERT_FALSE(bin_.empty()) << kBinPath;
    elf_ = read_elf(elf_bytes_);
    ASSERT_FALSE(elf_.loads.empty());
    for (const char* name : {"_start", "_gp", "__bss_start", "_end", "hello_table", "hello_seed", "hello_scratch"})
      ASSERT_TRUE(elf_.symbols.count(name)) << "missing symbol " << name;
  }

  uint32_t sym(const char* name) { return elf_.symbols.at(name); }

  Bytes elf_bytes_, exe_, bin_;
  Elf elf_;
};

TEST_F(HelloExe, HeaderMatchesTheElf) {
  uint32_t load = elf_.loads.front().vaddr;
  const Load& last = elf_.loads.back();
  // The load address is the minimum over all segments, but the end is taken from the last one
  // listed, so the program headers must be in ascending address order.
  for (const Load& l : elf_.loads) load = std::min(load, l.vaddr);
  uint32_t file_end = last.vaddr + last.filesz;

  EXPECT_EQ(std::string(exe_.begin(), exe_.begin() + 8), "PS-X EXE");
  EXPECT_EQ(u32(exe_, 0x10), elf_.entry);
  EXPECT_EQ(elf_.entry, sym("_start"));
  EXPECT_EQ(u32(exe_, 0x14), sym("_gp"));
  EXPECT_EQ(u32(exe_, 0x18), load);
  EXPECT_EQ(load, 0x80010000u);
  EXPECT_EQ(u32(exe_, 0x1C), (file_end - load + 2047) / 2048 * 2048);
  EXPECT_EQ(exe_.size(), 2048u + u32(exe_, 0x1C));
  // Holds only if the linker places __bss_start directly after the last file-backed byte, with no
  // alignment gap between them.
  EXPECT_EQ(u32(exe_, 0x28), sym("__bss_start"));
  EXPECT_EQ(u32(exe_, 0x28), file_end);
  EXPECT_EQ(u32(exe_, 0x28) + u32(exe_, 0x2C), sym("_end"));
  EXPECT_EQ(sym("_end"), last.vaddr + last.memsz);
  EXPECT_EQ(u32(exe_, 0x30), 0x801FFF00u);
}

TEST_F(HelloExe, TextHoldsTheLoadableBytesAndTheRawImageIsTheText) {
  uint32_t load = u32(exe_, 0x18);
  Bytes text(exe_.begin() + 2048, exe_.end());
  // Zeros stand for the gaps between segments and the final padding, so the comparison below
  // checks those bytes too.
  Bytes expected(text.size(), 0);
  for (const Load& l : elf_.loads) {
    // Must come before the copy, which would otherwise write past the end of expected.
    ASSERT_LE(l.vaddr - load + l.filesz, expected.size());
    std::copy_n(elf_bytes_.begin() + l.offset, l.filesz, expected.begin() + (l.vaddr - load));
  }
  EXPECT_EQ(text, expected);

  // The raw image stops where BSS starts. Only after being extended with zeros to the padded
  // length can it equal the EXE's text.
  ASSERT_EQ(bin_.size(), u32(exe_, 0x28) - load);
  Bytes padded_bin = bin_;
  padded_bin.resize(text.size(), 0);
  EXPECT_EQ(padded_bin, text);
}

TEST_F(HelloExe, EverySectionKindIsPresent) {
  uint32_t load = u32(exe_, 0x18), bss = u32(exe_, 0x28), bss_end = bss + u32(exe_, 0x2C);
  // Symbol addresses become offsets into the raw image by subtracting the load address.
  EXPECT_EQ(bin_.at(sym("hello_table") - load + 1), 1) << ".rodata table not in the image";
  EXPECT_EQ(u32(bin_, sym("hello_seed") - load), 0x12345678u) << ".data word not in the image";
  // The scratch area must lie wholly in BSS: its 32 * 4 = 128 bytes may end at bss_end but not
  // beyond.
  EXPECT_GE(sym("hello_scratch"), bss);
  EXPECT_LE(sym("hello_scratch") + 32 * 4, bss_end);
}

}  // namespace
