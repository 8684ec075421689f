// Memoisation of assembled guest functions: recording, poisoning, verification and replay.
#include "runtime/exec/data_shards.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/crc32.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/tests/exec_test_support.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

using namespace mips;

namespace {

constexpr uint32_t kFunc = 0x80110000u;
constexpr uint32_t kRet = 0x80120000u;
constexpr uint32_t A0 = 4, A1 = 5, A2 = 6, V0 = 2, V1 = 3, T0 = 8;

std::vector<std::pair<uint32_t, uint32_t>> g_steps;

// Every test begins a new process-wide counter state, so counters are compared as differences.
class DataShardTest : public ExecTest {
 protected:
  DsStats before{};
  void SetUp() override {
    ExecTest::SetUp();
    ds_set_enabled(1);
    before = ds_stats();
    g_steps.clear();
  }
  void TearDown() override {
    ds_set_enabled(0);
    ds_set_replay_step_hook(nullptr);
    ExecTest::TearDown();
  }
  // One call as generated code makes it: enter, the body unless replayed, ret. 1 when replayed.
  int call(uint32_t key, uint32_t a0, uint32_t a1, uint32_t a2, const std::vector<uint32_t>& body = {}) {
    cpu.gpr[A0] = a0;
    cpu.gpr[A1] = a1;
    cpu.gpr[A2] = a2;
    cpu.gpr[V0] = cpu.gpr[V1] = 0;
    cpu.gpr[31] = kRet;
    cpu.gpr[29] = 0x801FFF00u;
    if (psx_datashard_enter(&cpu, key)) {
      EXPECT_EQ(cpu.pc, kRet);
      return 1;
    }
    if (!body.empty()) {
      EXPECT_EQ(run(kFunc, kRet), 1);
      EXPECT_EQ(cpu.pc, kRet);
    }
    psx_datashard_ret(&cpu);
    return 0;
  }
  // Stores a0 at 0(a1), reads it back into v1, reads 0(a2) into v0.
  std::vector<uint32_t> store_then_load() {
    std::vector<uint32_t> body = {sw(A0, 0, A1), lw(V1, 0, A1), lw(V0, 0, A2), nop(), jr(31), nop()};
    load(kFunc, body);
    return body;
  }
};

TEST_F(DataShardTest, IoReadPoisons) {
  const std::vector<uint32_t> body = {lui(T0, 0x1F80), lw(V0, 0x1070, T0), nop(), jr(31), nop()};
  load(kFunc, body);
  EXPECT_EQ(call(0x1000, 1, 2, 3, body), 0);
  EXPECT_EQ(ds_stats().poison_mmio - before.poison_mmio, 1u);
  EXPECT_EQ(ds_stats().shards, before.shards);
  EXPECT_EQ(ds_stats().last_poison_key, 0x1000u);
  EXPECT_EQ(call(0x1000, 1, 2, 3, body), 0);  // nothing to replay; recorded (and poisoned) again
  EXPECT_EQ(g_ds_recording, 0);
}

TEST_F(DataShardTest, RomReadsAreIgnored) {
  const std::vector<uint32_t> body = {lui(T0, 0xBFC0), lw(V0, 0, T0), nop(), jr(31), nop()};
  load(kFunc, body);
  EXPECT_EQ(call(0x1004, 0, 0, 0, body), 0);
  EXPECT_EQ(ds_stats().captures_poisoned, before.captures_poisoned);
  EXPECT_EQ(ds_stats().shards - before.shards, 1u);
  EXPECT_EQ(call(0x1004, 0, 0, 0, body), 1);
}

TEST_F(DataShardTest, VerifyReplayAndFile) {
  const TvTempDir tmp("tv_ds");
  const std::filesystem::path root = tmp.path();
  ds_init(root.c_str(), "GAME");
  const std::vector<uint32_t> body = store_then_load();
  psx_host_write_word(kData + 0x100, 0xCAFEF00Du);
  const uint32_t key = 0x80110000u;

  EXPECT_EQ(call(key, 0x11223344u, kData, kData + 0x100, body), 0);
  EXPECT_EQ(cpu.gpr[V0], 0xCAFEF00Du);
  EXPECT_EQ(ds_stats().captures_ok - before.captures_ok, 1u);

  // The .dss file: written then read back word has no read range; the other read does.
  const uint32_t crc = crc32_compute("\x0D\xF0\xFE\xCA", 4);
  char name[64];
  std::snprintf(name, sizeof name, "%08X_%08X.dss", key, crc);
  std::ifstream f(root / "GAME/datashards" / name, std::ios::binary);
  ASSERT_TRUE(f) << name;
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(b.size(), 124u + 8 + 4 + 8 + 4);
  const auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
  };
  EXPECT_EQ(std::memcmp(b.data(), "PDS1", 4), 0);
  EXPECT_EQ(u32(4), key);
  EXPECT_EQ(u32(16), 1u);  // read ranges
  EXPECT_EQ(u32(20), 1u);  // write ranges
  EXPECT_EQ(u32(24), 4u);
  EXPECT_EQ(u32(28), 4u);
  EXPECT_EQ(u32(32), 0x11223344u);
  EXPECT_EQ(u32(36), kData);
  EXPECT_EQ(u32(48 + 4), 0xCAFEF00Du);      // r2
  EXPECT_EQ(u32(48 + 8), 0x11223344u);      // r3
  EXPECT_EQ(u32(124), (kData + 0x100) & 0x7FFFFFu);
  EXPECT_EQ(u32(128), 4u);
  EXPECT_EQ(u32(132), 0xCAFEF00Du);
  EXPECT_EQ(u32(136), kData & 0x7FFFFFu);
  EXPECT_EQ(u32(140), 4u);
  EXPECT_EQ(u32(144), 0x11223344u);

  // Same key, arguments and read bytes: replayed, the write put back.
  psx_host_write_word(kData, 0);
  EXPECT_EQ(call(key, 0x11223344u, kData, kData + 0x100), 1);
  EXPECT_EQ(psx_peek_word_untraced(kData), 0x11223344u);
  EXPECT_EQ(cpu.gpr[V0], 0xCAFEF00Du);
  EXPECT_EQ(cpu.gpr[V1], 0x11223344u);
  EXPECT_EQ(ds_stats().bytes_replayed - before.bytes_replayed, 4u);

  // Other arguments: no candidate at all.
  EXPECT_EQ(call(key, 5, kData, kData + 0x100, body), 0);
  EXPECT_EQ(ds_stats().verify_fail, before.verify_fail);

  // A changed read byte: verify_fail, the function runs and is recorded again.
  psx_host_write_word(kData + 0x100, 0xCAFEF00Eu);
  EXPECT_EQ(call(key, 0x11223344u, kData, kData + 0x100, body), 0);
  EXPECT_EQ(ds_stats().verify_fail - before.verify_fail, 1u);
  EXPECT_EQ(cpu.gpr[V0], 0xCAFEF00Eu);
  EXPECT_EQ(ds_stats().captures_ok - before.captures_ok, 3u);
  EXPECT_EQ(call(key, 0x11223344u, kData, kData + 0x100), 1);
  std::filesystem::remove_all(root);
}

TEST_F(DataShardTest, ReplayChargesInSteps) {
  ds_set_replay_step_hook([](uint32_t cycles, uint32_t resume) { g_steps.push_back({cycles, resume}); });
  // A body-less call whose recording spans 5,000 guest cycles.
  cpu.gpr[31] = kRet;
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[A0] = 77;
  ASSERT_EQ(psx_datashard_enter(&cpu, 0x2000), 0);
  psx_advance_cycles_slow(5000);
  psx_datashard_ret(&cpu);
  const uint64_t t0 = psx_get_cycle_count();
  ASSERT_EQ(call(0x2000, 77, 0, 0), 1);
  EXPECT_EQ(psx_get_cycle_count() - t0, 5000u);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{2048, kRet}, {2048, kRet}, {904, kRet}};
  EXPECT_EQ(g_steps, want);
  EXPECT_EQ(ds_stats().cyc_credited - before.cyc_credited, 5000u);
}

TEST_F(DataShardTest, NestedKeysAndRecursion) {
  cpu.gpr[31] = kRet;
  cpu.gpr[29] = 0x801FFF00u;
  ASSERT_EQ(psx_datashard_enter(&cpu, 0x3000), 0);
  ASSERT_EQ(g_ds_recording, 1);
  EXPECT_EQ(psx_datashard_enter(&cpu, 0x3004), 0);  // another function inside: keeps recording
  EXPECT_EQ(ds_stats().captures_poisoned, before.captures_poisoned);
  CPUState other = cpu;
  EXPECT_EQ(psx_datashard_enter(&other, 0x3004), 0);  // another CPU state: stale
  EXPECT_EQ(ds_stats().poison_stale - before.poison_stale, 1u);
  psx_datashard_ret(&cpu);
  EXPECT_EQ(ds_stats().shards, before.shards);

  ASSERT_EQ(psx_datashard_enter(&cpu, 0x3000), 0);
  EXPECT_EQ(psx_datashard_enter(&cpu, 0x3000), 0);  // recursion
  EXPECT_EQ(ds_stats().poison_stale - before.poison_stale, 2u);
  // A return with another stack pointer is not the armed call's return.
  cpu.gpr[29] -= 16;
  psx_datashard_ret(&cpu);
  EXPECT_EQ(g_ds_recording, 1);
  cpu.gpr[29] += 16;
  psx_datashard_ret(&cpu);
  EXPECT_EQ(g_ds_recording, 0);
}

TEST_F(DataShardTest, OtherPoisonsAndStats) {
  cpu.gpr[31] = kRet;
  cpu.gpr[29] = 0x801FFF00u;
  ASSERT_EQ(psx_datashard_enter(&cpu, 0x4000), 0);
  ds_note_thread_switch();
  ds_note_dma_write(0, 4);  // one poison per recording
  psx_datashard_ret(&cpu);
  EXPECT_EQ(ds_stats().poison_thread - before.poison_thread, 1u);
  EXPECT_EQ(ds_stats().poison_dma, before.poison_dma);
  char buf[1024];
  ds_stats_json(buf, sizeof buf);
  EXPECT_EQ(std::string(buf).rfind("\"enabled\":1,\"enters\":", 0), 0u) << buf;
  EXPECT_NE(std::string(buf).find("\"recording\":0,\"last_key\":\"0x00004000\""), std::string::npos) << buf;

  ds_set_enabled(0);
  EXPECT_EQ(psx_datashard_enter(&cpu, 0x4000), 0);
  EXPECT_EQ(g_ds_recording, 0);
}

// With 8 MiB of RAM its last page and the scratchpad are neighbours in the tracked space, but not
// one memory: the two reads stay two ranges.
TEST_F(DataShardTest, RamEndAndScratchpadStayApart) {
  const TvTempDir tmp("tv_ds");
  const std::filesystem::path root = tmp.path();
  const TvChildResult r = tv_run_in_child({}, [&] {
    psx_mod_set_main_ram_8mb(1);
    core_test_fresh_machine(&cpu);
    ds_init(root.c_str(), "G");
    ds_set_enabled(1);
    cpu.gpr[31] = kRet;
    cpu.gpr[29] = 0x801FFF00u;
    psx_host_write_word(0x807FFFFCu, 0x11111111u);
    if (psx_datashard_enter(&cpu, 0x5000) != 0) return 1;
    ds_note_read(0x807FFFFCu, 4);
    ds_note_read(0x1F800000u, 4);
    psx_datashard_ret(&cpu);
    if (psx_datashard_enter(&cpu, 0x5000) != 1) return 2;
    for (const auto& e : std::filesystem::directory_iterator(root / "G/datashards")) {
      std::ifstream f(e.path(), std::ios::binary);
      const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
      return b.size() > 20 && b[16] == 2 ? 0 : 3;
    }
    return 4;
  });
  std::filesystem::remove_all(root);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
