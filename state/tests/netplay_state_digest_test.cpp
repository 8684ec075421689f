// Machine-state digests: which digests one changed byte moves, REGS_ONLY, the null CPU, the 20-byte
// core word, and the SIO sections through a fake pad-port block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "gpu/gpu.h"
#include "input/sio.h"
#include "media/spu.h"
#include "runtime/core/memory.h"
#include "state/netplay_state_digest.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"

namespace {

// One reading of all digests at a moment. changed() compares a subset: cd, master and some of the
// core parts are recorded here but not reported by it.
struct Set {
  uint32_t core, av, aux, ext, spu, cd, spad, dma, sio, master;
  NetplayCoreDigestParts parts;
  uint32_t sio_parts[5];
};

// Reads the current global machine state, so a before/after pair must enclose nothing but the
// change under test.
Set take() {
  Set s{};
  s.core = netplay_core_digest(&g_state_cpu);
  s.av = netplay_av_digest();
  s.aux = netplay_aux_digest();
  s.ext = netplay_baseline_ext_digest();
  s.spu = netplay_spu_digest();
  s.cd = netplay_cdrom_digest();
  s.spad = netplay_spad_digest();
  s.dma = netplay_dma_digest();
  s.sio = netplay_sio_digest();
  s.master = netplay_master_digest(&g_state_cpu);
  netplay_core_digest_parts(&g_state_cpu, &s.parts);
  netplay_sio_digest_parts(s.sio_parts);
  return s;
}

// The names of the digests that differ.
std::string changed(const Set& a, const Set& b) {
  // Names are joined with single spaces in the order of the calls below, and the tests compare the
  // whole string. An expected text must follow that order, such as "aux ext spu", and an extra
  // digest that moves fails the test as surely as a missing one.
  std::string r;
  const auto add = [&](const char* n, uint32_t x, uint32_t y) {
    if (x != y) r += std::string(r.empty() ? "" : " ") + n;
  };
  add("core", a.core, b.core);
  add("av", a.av, b.av);
  add("aux", a.aux, b.aux);
  add("ext", a.ext, b.ext);
  add("spu", a.spu, b.spu);
  add("spad", a.spad, b.spad);
  add("dma", a.dma, b.dma);
  add("sio", a.sio, b.sio);
  add("cpu", a.parts.cpu, b.parts.cpu);
  add("ram", a.parts.ram, b.parts.ram);
  add("timers", a.parts.timers, b.parts.timers);
  for (int i = 0; i < 5; ++i) add(("sio" + std::to_string(i)).c_str(), a.sio_parts[i], b.sio_parts[i]);
  return r;
}

// Rebuilds the machine before each test, so changes left behind by one test do not reach the next.
class DigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_fakes_reset();
    state_machine_power_on();
    state_machine_make_busy(5);
  }
};

// The core digest covers its parts, so a RAM byte moves both "core" and "ram". A byte of sound RAM
// moves three digests, and video RAM just one.
TEST_F(DigestTest, OneChangedByteMovesExactlyItsDigests) {
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* digests;
  } cases[] = {
      {"ram", [] { memory_get_ram_ptr()[0x20000] ^= 1; }, "core ram"},
      {"vram", [] { gpu_get_vram()[5000] ^= 1; }, "av"},
      {"spu ram", [] { spu_get_ram_ptr()[0x3000] ^= 1; }, "aux ext spu"},
      {"scratchpad", [] { memory_get_scratchpad_ptr()[9] ^= 1; }, "ext spad"},
      {"register", [] { g_state_cpu.gpr[7] ^= 1; }, "core cpu"},
      {"timer", [] { psx_host_write_word(0x1F801118, 0x33); }, "core timers"},
      {"dma", [] { psx_host_write_word(0x1F8010F0, 0x07654320); }, "ext dma"},
  };
  for (const Case& c : cases) {
    // Changes are not undone, so the baseline is taken again for each row; otherwise later rows
    // would also report the earlier ones.
    const Set before = take();
    c.change();
    EXPECT_EQ(changed(before, take()), c.digests) << c.what;
  }
}

// One byte changed in each section of the pad port's block (the first the port accepts back) moves
// that section's word; the last section stays out of the SIO digest.
TEST_F(DigestTest, SioSections) {
  sio_init();
  uint32_t ends[5];
  // Each entry is the exclusive end offset of a section, so section i runs from ends[i - 1], or 0
  // for the first, to ends[i].
  sio_snapshot_section_ends(ends);
  const uint32_t size = sio_snapshot_bytes();
  ASSERT_EQ(ends[4], size);
  std::vector<uint8_t> block(size);
  sio_snapshot_write(block.data());
  uint32_t parts[5];
  netplay_sio_digest_parts(parts);
  uint32_t start = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(parts[i], crc32_compute(block.data() + start, ends[i] - start)) << i;
    start = ends[i];
  }
  // The full digest is the CRC of the first four sections as one run of bytes, not a combination
  // of the four part words.
  EXPECT_EQ(netplay_sio_digest(), crc32_compute(block.data(), ends[3]));
  for (int section = 0; section < 5; ++section) {
    const Set before = take();
    bool changed_one = false;
    for (uint32_t at = section ? ends[section - 1] : 0; at < ends[section] && !changed_one; ++at) {
      std::vector<uint8_t> b = block;
      b[at] ^= 1;
      // A rejected block is never loaded, so the port still holds the original state when the next
      // byte is tried.
      if (!sio_snapshot_validate(b.data(), size)) continue;
      sio_snapshot_read(b.data(), size);
      std::vector<uint8_t> back(size);
      sio_snapshot_write(back.data());
      // Reading the state back shows whether the port kept the flipped bit or replaced it by a
      // value of its own. If it was replaced, the original is reloaded, so side effects of that
      // attempt cannot move a digest later.
      changed_one = back[at] == b[at];
      if (!changed_one) sio_snapshot_read(block.data(), size);
    }
    if (!changed_one) continue;  // a section the port rebuilds whole
    // Sections 0 to 3 move the extended digest, the SIO digest and their own word. Section 4 must
    // move its own word alone.
    const std::string want = section < 4 ? "ext sio sio" + std::to_string(section) : "sio4";
    EXPECT_EQ(changed(before, take()), want) << section;
    sio_snapshot_read(block.data(), size);
  }
}

TEST_F(DigestTest, NullCpuAndTheTwentyByteCoreWord) {
  NetplayCoreDigestParts p;
  // Filled with ones so that the zeros checked below must have been written by the call.
  std::memset(&p, 0xFF, sizeof p);
  netplay_core_digest_parts(nullptr, &p);
  EXPECT_EQ(p.core | p.cpu | p.ram | p.mod, 0u);
  EXPECT_EQ(netplay_core_digest(nullptr), 0u);
  EXPECT_EQ(netplay_master_digest(nullptr), 0u);
  netplay_core_digest_parts(&g_state_cpu, &p);
  const uint32_t words[5] = {p.cpu, p.clock_irq, p.timers, p.ram, p.dirty};
  // The core word is the CRC of these five words in this order, 5 * 4 = 20 bytes; reordering them
  // would change the result.
  EXPECT_EQ(p.core, crc32_compute(words, 20));
  // With this fake value the mod word joins as a sixth, giving 24 bytes. Without it the word is
  // left out altogether, not hashed as a zero.
  g_state_fakes.mod_digest = {1, 0xABCD};
  netplay_core_digest_parts(&g_state_cpu, &p);
  const uint32_t six[6] = {p.cpu, p.clock_irq, p.timers, p.ram, p.dirty, 0xABCD};
  EXPECT_EQ(p.mod, 0xABCDu);
  EXPECT_EQ(p.core, crc32_compute(six, 24));
}

}  // namespace
