// Machine-state digests: which digests one changed byte moves, REGS_ONLY, the null CPU, the 20-byte
// core word, and the SIO sections through a fake pad-port block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "media/spu.h"
#include "runtime/core/crc32.h"
#include "runtime/core/memory.h"
#include "state/netplay_state_digest.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"

namespace {

struct Set {
  uint32_t core, av, aux, ext, spu, cd, spad, dma, sio, master;
  NetplayCoreDigestParts parts;
  uint32_t sio_parts[5];
};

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

class DigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_fakes_reset();
    state_machine_power_on();
    state_machine_make_busy(5);
  }
};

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
      {"sio registers", [] { g_state_fakes.sio_block[3] ^= 1; }, "ext sio sio0"},
      {"sio pad", [] { g_state_fakes.sio_block[20] ^= 1; }, "ext sio sio1"},
      {"sio cards", [] { g_state_fakes.sio_block[40] ^= 1; }, "ext sio sio2"},
      {"sio pacing", [] { g_state_fakes.sio_block[60] ^= 1; }, "ext sio sio3"},
      {"sio tail", [] { g_state_fakes.sio_block[75] ^= 1; }, "sio4"},
  };
  for (const Case& c : cases) {
    g_state_fakes.sio_block.assign(80, 0x11);
    g_state_fakes.sio_ends = {10, 34, 50, 70, 80};
    const Set before = take();
    c.change();
    EXPECT_EQ(changed(before, take()), c.digests) << c.what;
  }
}

TEST_F(DigestTest, SioEndsThatDoNotAddUpGiveZerosAndTheWholeBlock) {
  g_state_fakes.sio_block.assign(80, 0x22);
  g_state_fakes.sio_ends = {10, 34, 50, 70, 79};
  uint32_t parts[5] = {1, 1, 1, 1, 1};
  netplay_sio_digest_parts(parts);
  for (uint32_t p : parts) EXPECT_EQ(p, 0u);
  EXPECT_EQ(netplay_sio_digest(), crc32_compute(g_state_fakes.sio_block.data(), 80));
}

TEST_F(DigestTest, NullCpuAndTheTwentyByteCoreWord) {
  NetplayCoreDigestParts p;
  std::memset(&p, 0xFF, sizeof p);
  netplay_core_digest_parts(nullptr, &p);
  EXPECT_EQ(p.core | p.cpu | p.ram | p.mod, 0u);
  EXPECT_EQ(netplay_core_digest(nullptr), 0u);
  EXPECT_EQ(netplay_master_digest(nullptr), 0u);
  netplay_core_digest_parts(&g_state_cpu, &p);
  const uint32_t words[5] = {p.cpu, p.clock_irq, p.timers, p.ram, p.dirty};
  EXPECT_EQ(p.core, crc32_compute(words, 20));
  g_state_fakes.mod_digest = {1, 0xABCD};
  netplay_core_digest_parts(&g_state_cpu, &p);
  const uint32_t six[6] = {p.cpu, p.clock_irq, p.timers, p.ram, p.dirty, 0xABCD};
  EXPECT_EQ(p.mod, 0xABCDu);
  EXPECT_EQ(p.core, crc32_compute(six, 24));
}

}  // namespace
