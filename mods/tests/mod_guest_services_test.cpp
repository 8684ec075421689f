// Guest services for plug-ins on the real devices: guest calls through the interpreter, uncharged
// spans on the cycle timeline, the CD-ROM drive on a mkdisc image, host RAM writes, the SPU's banks
// and voices, and image uploads through GP0; every service refused inside a host-output scope.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc/tests/cdrom_machine.h"
#include "disc/tests/disc_test_util.h"
#include "gpu/gpu.h"
#include "mods/mod_guest_services.h"
#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"

using namespace TessivaneV4;

namespace {

// MIPS I encoders for the hand-assembled callees.
uint32_t r_type(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) { return rs << 21 | rt << 16 | rd << 11 | fn; }
// The mask keeps a negative immediate inside its 16 bits: -64 becomes 0xFFC0 and does not spill
// into the register fields.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t addiu(uint32_t t, uint32_t s, int32_t imm) { return i_type(0x09, s, t, uint32_t(imm)); }
// The offset counts instructions from the delay slot, not from the branch.
uint32_t bne(uint32_t s, uint32_t t, int32_t off) { return i_type(0x05, s, t, uint32_t(off)); }
uint32_t mult(uint32_t s, uint32_t t) { return r_type(0x18, s, t, 0); }
uint32_t mflo(uint32_t d) { return r_type(0x12, 0, 0, d); }
uint32_t jr(uint32_t s) { return r_type(0x08, s, 0, 0); }
// Only 26 bits of the word address fit. The top four bits come from the delay slot's address, so
// caller and target must lie in the same 256 MB region, as the callees below do.
uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t kNop = 0;
constexpr uint32_t kV0 = 2, kA0 = 4, kA1 = 5, kT0 = 8, kSp = 29, kRa = 31;

constexpr uint32_t kProduct = 0x80100000u;  // v0 = a0 * a1, clobbering t0, sp, hi and lo
constexpr uint32_t kLoop = 0x80100100u;     // spins a0 times (three cycles a turn)
constexpr uint32_t kNested = 0x80100200u;   // calls kLoop through jal, then returns
// No code is loaded here. Reaching this address is what ends a call in backend_call.
constexpr uint32_t kReturn = 0x80100F00u;   // the return address handed to every call

void backend_dispatch(CPUState* c, uint32_t a) {
  while (c->pc != 0 && dirty_ram_dispatch(c, a, 0)) a = c->pc;
}
// Runs guest code from a until pc is ret or 0, or the interpreter declines the address. Arriving
// at ret is turned into pc 0, so the caller sees one value for a finished call.
void backend_call(CPUState* c, uint32_t a, uint32_t ret) {
  c->pc = a;
  // The bound ends a callee that never returns after ten million dispatches, so a mistake fails
  // the test instead of hanging it.
  for (int guard = 0; guard < 10'000'000 && c->pc != 0 && c->pc != ret; ++guard)
    if (!dirty_ram_dispatch(c, c->pc, ret)) break;
  if (c->pc == ret) c->pc = 0;
}
const PsxBiosBackend* interpreting_backend() {
  // Both objects are static, so the returned pointer stays valid until the process ends.
  static const PsxBiosIdentity id = {0, 0, 0, 0, 0, 0, 0, 0, "", "guest-services-test", 0};
  static const PsxBiosBackend b = {&id, backend_dispatch, backend_call, nullptr, 0, nullptr, 0, nullptr};
  return &b;
}

void load(uint32_t at, const std::vector<uint32_t>& words) {
  for (size_t k = 0; k < words.size(); ++k) psx_host_write_word(at + 4 * uint32_t(k), words[k]);
  // The mask turns the guest address into an offset in the 2 MB RAM: 0x80100100 becomes 0x100100.
  // The marking follows the writes and covers just the loaded words.
  dirty_ram_mark_executable_range(at & 0x1FFFFFu, uint32_t(words.size() * 4));
}

// The cue path is valid only while dir exists. The image is also kept in memory as the expected
// data for sector reads.
struct Disc {
  disc_test::TempDir dir;
  std::string cue;
  std::vector<uint8_t> iso;
};
const Disc& disc() {
  // Built on first use and never deleted, so the temporary directory stays for each later test
  // that mounts the image.
  static Disc* d = [] {
    auto* x = new Disc;
    const disc_test::DiscForms f = disc_test::write_all_forms(disc_test::build(disc_test::standard_spec(0)), x->dir, "gs");
    x->cue = f.cue;
    x->iso = disc_test::read_bytes(f.iso);
    return x;
  }();
  return *d;
}
// The image holds only the 2048 user bytes of each sector, so LBA 16 starts at byte 32768.
const uint8_t* user(uint32_t lba) { return disc().iso.data() + 2048 * size_t(lba); }

class GuestServices : public ::testing::Test {
 protected:
  CPUState cpu{};

  void SetUp() override {
    cdrom_test::fresh_machine(disc().cue.c_str());
    gpu_init();
    psx_cpu_state_create(&cpu, psx_bus_callbacks());
    // This hands out a pointer into the fixture's own CPU state. TearDown has to take it back,
    // because the state dies with the fixture.
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    g_overlay_region_floor = 0;
    g_text_image_lo = 0;
    ASSERT_EQ(psx_bios_activate(interpreting_backend()), 1);
    // Besides the product it changes t0 and moves sp down by 64 without restoring it, which gives
    // the register test something that a missing restore would leave behind.
    load(kProduct, {mult(kA0, kA1), mflo(kV0), addiu(kT0, 0, 77), addiu(kSp, kSp, -64), jr(kRa), kNop});
    // The branch is word 1 and its delay slot word 2, so -2 leads back to word 0. The last word
    // runs in the delay slot of jr and sets the result to 9.
    load(kLoop, {addiu(kA0, kA0, -1), bne(kA0, 0, -2), kNop, jr(kRa), addiu(kV0, 0, 9)});
    // ra goes to the stack because jal overwrites it. The kNop after the reload fills the load
    // delay slot before jr uses ra, and sp is put back in the delay slot of jr.
    load(kNested, {addiu(kSp, kSp, -8), i_type(0x2B, kSp, kRa, 0), jal(kLoop), kNop, i_type(0x23, kSp, kRa, 0), kNop,
                   jr(kRa), addiu(kSp, kSp, 8)});
    // Each register gets its own value, for example 0x4003 in a0, so a lost or swapped one shows
    // up. Register 0 stays zero.
    for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x1000 * r + 3;
    // Replaces the pattern in sp, because kNested stores through it and needs an address in RAM.
    cpu.gpr[kSp] = 0x801FFF00u;
    cpu.pc = 0x80012340u;
    cpu.hi = 0x11111111u;
    cpu.lo = 0x22222222u;
  }
  void TearDown() override { memory_set_sr_ptr(nullptr); }
};

TEST_F(GuestServices, ACallGivesV0AndPutsEveryRegisterBack) {
  const CPUState before = cpu;
  // 6 * 7 = 42 arrives only as the return value; v0 itself must hold its old content again in the
  // comparison below.
  EXPECT_EQ(psx_mod_call_guest(&cpu, kProduct, kReturn, 6, 7, 0, 0), 42u);
  EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);
  EXPECT_EQ(cpu.pc, before.pc);
  EXPECT_EQ(cpu.hi, before.hi);
  EXPECT_EQ(cpu.lo, before.lo);
}

TEST_F(GuestServices, UnchargedCallsRollTimeBackUnlessTheLimitPasses) {
  int charged = -1;
  // The start values -1 and 99 are not results expected below, so they prove that the call writes
  // both outputs.
  uint64_t cycles = 99;
  const uint64_t start = psx_get_cycle_count();
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, kLoop, kReturn, 10, 0, 0, 0, 1000, &charged, &cycles), 9u);
  EXPECT_EQ(charged, 0);
  // The cycles are reported although the clock goes back, so a caller can still learn what the
  // work cost.
  EXPECT_GT(cycles, 0u);
  EXPECT_EQ(psx_get_cycle_count(), start);

  // Some 100,000 cycles against a limit of 1000: thawed at a device service, the time stays spent.
  EXPECT_EQ(psx_mod_call_guest_uncharged(&cpu, kLoop, kReturn, 34000, 0, 0, 0, 1000, &charged), 9u);
  EXPECT_EQ(charged, 1);
  // 34000 turns of three cycles are 102,000, a little above the floor tested here.
  EXPECT_GE(psx_get_cycle_count() - start, 100'000u);

  // Inside another span the call runs, reports nothing, and the outer span decides.
  PsxCycleFreeze outer{};
  const uint64_t mid = psx_get_cycle_count();
  ASSERT_EQ(psx_cycle_uncharged_begin(&outer, 0), 1);
  charged = -1;
  cycles = 99;
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, kNested, kReturn, 50, 0, 0, 0, 1000, &charged, &cycles), 9u);
  EXPECT_EQ(charged, 0);
  // The inner call writes 0 rather than leaving 99. Its cycles are counted in the outer span
  // instead, as the next check shows.
  EXPECT_EQ(cycles, 0u);
  EXPECT_GT(psx_cycle_uncharged_counted(), 0u);
  EXPECT_EQ(psx_cycle_uncharged_end(&outer), 1);
  // Ending the outer span rolls the clock back over the nested call too.
  EXPECT_EQ(psx_get_cycle_count(), mid);
}

TEST_F(GuestServices, HostWritesSplitAroundWordBoundaries) {
  const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  psx_host_write_word(0x80001000u, 0xAAAAAAAAu);
  psx_host_write_word(0x80001004u, 0xBBBBBBBBu);
  psx_host_write_word(0x80001008u, 0xCCCCCCCCu);
  // Seven bytes from offset 3 split into 1, 4 and 2. In little-endian order the first lands in the
  // top byte of its word, giving 0x01AAAAAA, and the last two in the low half of the third.
  ASSERT_EQ(psx_mod_host_write_ram(0x80001003u, bytes, 7), 1);
  EXPECT_EQ(psx_read_word(0x80001000u), 0x01AAAAAAu);
  EXPECT_EQ(psx_read_word(0x80001004u), 0x05040302u);
  EXPECT_EQ(psx_read_word(0x80001008u), 0xCCCC0706u);
  // A null source is accepted only with length zero.
  EXPECT_EQ(psx_mod_host_write_ram(0x80001000u, nullptr, 0), 1);
  EXPECT_EQ(psx_mod_host_write_ram(0x80001000u, nullptr, 1), 0);
  EXPECT_EQ(psx_mod_host_write_ram(0xC0000000u, bytes, 1), 0);
  // Four bytes remain before the end of RAM, so five are refused as a whole.
  EXPECT_EQ(psx_mod_host_write_ram(0x801FFFFCu, bytes, 5), 0);  // runs past RAM
  EXPECT_EQ(psx_mod_dma_write_ram(0x80002001u, bytes, 4, -1), 0);
}

TEST_F(GuestServices, ResidentReadsCompleteOnlyWhereTheDriveReads) {
  using namespace cdrom_test;
  exchange(0x0E, {0xA0});
  // The bytes are BCD minutes, seconds and sectors. 2 * 75 + 16 - 150 = 16, because LBA 0 lies 150
  // sectors in.
  exchange(0x02, {0x00, 0x02, 0x16});  // LBA 16
  exchange(0x06);
  std::vector<uint8_t> data(user(16), user(16) + 9 * 2048);
  std::vector<uint8_t> wrong = data;
  // The changed bit is in the last of the nine sectors, so a check of only the first ones would
  // miss it.
  wrong[8 * 2048 + 5] ^= 1;
  EXPECT_EQ(psx_mod_resident_cd_read(0x80040000u, wrong.data(), 16, 9), 0);
  EXPECT_EQ(psx_mod_resident_cd_read(0x80040002u, data.data(), 16, 9), 0);
  // Neither refusal may disturb the drive. The matching read then takes over the request and stops
  // it.
  EXPECT_EQ(g_cd.reading, 1);
  ASSERT_EQ(psx_mod_resident_cd_read(0x80040000u, data.data(), 16, 9), 1);
  EXPECT_EQ(g_cd.reading, 0);
  for (uint32_t k = 0; k < 9 * 2048; k += 4)
    ASSERT_EQ(psx_read_word(0x80040000u + k), uint32_t(data[k]) | uint32_t(data[k + 1]) << 8 |
                                                   uint32_t(data[k + 2]) << 16 | uint32_t(data[k + 3]) << 24)
        << k;

  // A refused read leaves the drive delivering the game's own sectors.
  exchange(0x0E, {0x80});
  exchange(0x02, {0x00, 0x02, 0x16});
  exchange(0x06);
  EXPECT_EQ(psx_mod_resident_cd_sector(16, wrong.data() + 8 * 2048), 0);
  ASSERT_GE(wait_line(), 0);
  // Flag 1 is the drive's data-ready interrupt, so the game's own read went on after the refusal.
  EXPECT_EQ(flag(), 1);
}

TEST_F(GuestServices, SpuBanksVoicesAndUploads) {
  std::vector<uint8_t> adpcm(64, 0);
  adpcm[1] = 0x04;  // loop end on the last block is not needed for the checks here
  EXPECT_EQ(psx_mod_spu_sample_bank(5, adpcm.data(), 24), 0);  // not whole 16-byte blocks
  EXPECT_EQ(psx_mod_spu_sample_bank(5, adpcm.data(), 64), 1);
  // Registering the same bytes under the same id again succeeds. Once a byte differs the id is
  // refused, so a bank does not change under voices that use it.
  EXPECT_EQ(psx_mod_spu_sample_bank(5, adpcm.data(), 64), 1);
  adpcm[20] = 1;
  EXPECT_EQ(psx_mod_spu_sample_bank(5, adpcm.data(), 64), 0);
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x0000, 0, 0};
  // Banks 0 and 6 were not registered, and voice 24 is one past the last of the 24 voices.
  EXPECT_EQ(psx_mod_spu_private_voice_play(0, 0, regs, 0), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_play(0, 6, regs, 0), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_play(24, 5, regs, 0), 0);
  ASSERT_EQ(psx_mod_spu_private_voice_play(3, 5, regs, 0), 1);
  // The mask has one bit per voice, so voice 3 alone gives 8.
  EXPECT_EQ(psx_mod_spu_private_voice_active(), 1u << 3);
  EXPECT_EQ(psx_mod_spu_bind_voice_bank(2, 7), 0);
  EXPECT_EQ(psx_mod_spu_bind_voice_bank(2, 5), 1);

  for (uint32_t k = 0; k < 64; k += 4) psx_host_write_word(0x80050000u + k, 0x01020304u + k);
  EXPECT_EQ(psx_mod_spu_upload(0x1004, 0x80050000u, 64, 1), 0);
  EXPECT_EQ(psx_mod_spu_upload(0x1000, 0x80050002u, 64, 1), 0);
  // 0x80004 is four bytes more than the whole 512 KB of sound RAM. The two calls above fail on the
  // alignment of the target and of the source.
  EXPECT_EQ(psx_mod_spu_upload(0x1000, 0x80050000u, 0x80004, 1), 0);
  const uint32_t control = spu_ctrl_read();
  ASSERT_EQ(psx_mod_spu_upload(0x1000, 0x80050000u, 64, 1), 1);
  // Bits 4 and 5 hold the transfer mode. The upload must leave it stopped, with the other control
  // bits as they were.
  EXPECT_EQ(spu_ctrl_read() & 0x30u, 0u);
  EXPECT_EQ(spu_ctrl_read() & ~0x30u, control & ~0x30u);
}

TEST_F(GuestServices, ImageUploadsLeaveTheDmaDirectionAsLoadImageDoes) {
  // Two pixels go in one word, the lower half first, so halfword n holds the value n and a pixel
  // shows its own place in the source.
  for (uint32_t k = 0; k < 16; ++k) psx_host_write_word(0x80060000u + 4 * k, (2 * k + 1) << 16 | (2 * k));
  // 15 pixels take 8 words, and the direction ends at 0. The 16 by 2 image further down takes 16
  // words and leaves 2.
  ASSERT_EQ(psx_mod_psyq_load_image(100, 50, 5, 3, 0x80060000u), 1);
  gpu_queue_service();
  EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 0u);  // direction off
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(gpu_vram_peek(100 + x, 50 + y), y * 5 + x) << x << "," << y;
  EXPECT_EQ(gpu_vram_peek(105, 50), 0);
  ASSERT_EQ(psx_mod_psyq_load_image(200, 60, 16, 2, 0x80060000u), 1);
  gpu_queue_service();
  EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 2u);  // CPU to GP0
  // The last pixel is column 15 of row 1: 16 + 15 = 31.
  EXPECT_EQ(gpu_vram_peek(215, 61), 31);
  EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 1025, 1, 0x80060000u), 0);
  EXPECT_EQ(psx_mod_psyq_load_image(0, 512, 1, 1, 0x80060000u), 0);
  EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 4, 4, 0x801FFFFCu), 0);  // 32 bytes past the end of RAM
}

// A plug-in's upload falling inside the game's own GP0 command (a VBlank during its transfer) is
// refused: the game's command finishes as written and the upload goes through once the port is free.
TEST_F(GuestServices, ImageUploadsWaitForTheGamesHalfWrittenCommand) {
  for (uint32_t k = 0; k < 4; ++k) psx_host_write_word(0x80060000u + 4 * k, 0x7C1F7C1Fu);
  struct Half {
    const char* name;
    std::vector<uint32_t> before, after;  // the game's words either side of the plug-in's call
  };
  // The transfer covers 4 by 1 pixels and needs two data words, of which one is still to come. The
  // fill lacks its size word. In both cases the port waits for the game's next word.
  const Half halves[] = {
      {"transfer", {0xA0000000u, (20u << 16) | 300u, (1u << 16) | 4u, 0x00020001u}, {0x00040003u}},
      {"fill", {0x020000F8u, (21u << 16) | 304u}, {(1u << 16) | 16u}},
  };
  for (const Half& h : halves) {
    SCOPED_TRACE(h.name);
    for (uint32_t w : h.before) gpu_write_gp0(w);
    // Drains the queue first, so the GPU really is inside the command when the plug-in calls.
    gpu_queue_service();
    EXPECT_EQ(psx_mod_psyq_load_image(400, 20, 4, 2, 0x80060000u), 0);
    for (uint32_t w : h.after) gpu_write_gp0(w);
    gpu_queue_service();
    EXPECT_EQ(psx_mod_psyq_load_image(400, 20, 4, 2, 0x80060000u), 1);
    gpu_queue_service();
    EXPECT_EQ(gpu_vram_peek(403, 21), 0x7C1F);
  }
  for (int x = 0; x < 4; ++x) EXPECT_EQ(gpu_vram_peek(300 + x, 20), x + 1) << x;
  for (int x : {304, 319}) EXPECT_EQ(gpu_vram_peek(x, 21), 0x001F) << x;
}

// ---- The host-output scope: only the epoch and the active mask answer ----

struct ScopeCheck {
  CPUState* cpu;
  std::vector<int> results;
  uint32_t epoch = 0, active = 0;
};
// The callback has no parameter for test data, so the check travels through this pointer. It is
// set only around the call that fires the callback.
ScopeCheck* g_scope = nullptr;

void in_scope(CPUState* copy, uint32_t) {
  ScopeCheck& s = *g_scope;
  static const uint8_t sector[2048] = {};
  static const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
  int charged = -1;
  // Elements in braces are evaluated from left to right, so `charged` is read after the call above
  // it has written it. Its start value of -1 would fail the check for zeros.
  s.results = {
      int(psx_mod_call_guest(copy, kProduct, kReturn, 6, 7, 0, 0)),
      int(psx_mod_call_guest_uncharged(copy, kProduct, kReturn, 6, 7, 0, 0, 0, &charged)),
      charged,
      psx_mod_resident_cd_read(0x80040000u, sector, 16, 1),
      psx_mod_resident_cd_sector(16, sector),
      psx_mod_dma_write_ram(0x80040000u, sector, 16, -1),
      psx_mod_host_write_ram(0x80040000u, sector, 16),
      psx_mod_spu_sample_bank(9, sector, 16),
      psx_mod_spu_bind_voice_bank(1, 0),
      psx_mod_spu_private_voice_play(1, 5, regs, 0),
      psx_mod_spu_private_voice_volume(3, 0x100, 0x100),
      psx_mod_spu_upload(0x1000, 0x80050000u, 16, 1),
      psx_mod_psyq_load_image(0, 0, 2, 2, 0x80060000u),
  };
  // Asks for each voice to stop. There is no result to collect, so the voice mask read afterwards
  // shows whether it took effect.
  psx_mod_spu_private_voice_stop(~0u);
  s.epoch = psx_mod_spu_sample_bank_epoch();
  s.active = psx_mod_spu_private_voice_active();
}

TEST_F(GuestServices, EveryServiceRefusesInsideAHostOutputScope) {
  const uint8_t adpcm[16] = {};
  // The bank, the voice and the RAM word are set up before the scope, so a service that got
  // through would have something visible to change.
  ASSERT_EQ(psx_mod_spu_sample_bank(5, adpcm, 16), 1);
  const uint16_t regs[8] = {0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0, 0, 0};
  ASSERT_EQ(psx_mod_spu_private_voice_play(3, 5, regs, 0), 1);
  psx_host_write_word(0x80040000u, 0x5A5A5A5Au);

  mod_clear_plugins_for_tests();
  RuntimeMods& s = state();
  s.initialised = s.plan_installed = true;
  s.committed_plan = ModResolution{};
  s.committed_plan.ok = true;
  ModResolution::Plugin plugin;
  plugin.id = "scope.plugin";
  plugin.package = "scope.pack";
  plugin.feature = "main";
  plugin.host_output = true;
  s.committed_plan.plugins = {plugin};
  psx_mod_register_function_entry_plugin("scope.plugin", 0x80020000u, &in_scope);
  // Activation comes after the plan is filled in and the callback registered, since it has to join
  // the two by plug-in id.
  mod_runtime_activate_plugins();
  s.netplay_view = true;
  ScopeCheck check{&cpu, {}};
  g_scope = &check;
  psx_mod_function_entry(&cpu, 0x80020000u);
  g_scope = nullptr;
  s.netplay_view = false;
  mod_clear_plugins_for_tests();
  // The runtime state is global and outlives this test. An empty plan is activated so that the
  // plug-in does not stay on for later tests.
  s.committed_plan = ModResolution{};
  mod_runtime_activate_plugins();

  // The count proves that the callback ran; without it, an empty list would pass the loop below.
  ASSERT_EQ(check.results.size(), 13u);
  for (size_t i = 0; i < check.results.size(); ++i) EXPECT_EQ(check.results[i], 0) << "service " << i;
  EXPECT_EQ(check.epoch, spu_sample_bank_epoch());
  EXPECT_EQ(check.active, 1u << 3);
  EXPECT_EQ(psx_mod_spu_private_voice_active(), 1u << 3);  // the stop was dropped too
  EXPECT_EQ(psx_read_word(0x80040000u), 0x5A5A5A5Au);
}

}  // namespace
