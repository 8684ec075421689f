/*
 * Drives the guest bus with loads, stores and peeks and checks both the value that comes back and
 * the calls the bus makes on the way. The collaborators are fakes that append to a shared log, and
 * fakes::calls picks entries out of it by name while keeping the order in which they happened.
 * Tables of cases call init for each row where memory must start from zero. Isolation, lockstep,
 * DMA depth and similar modes are globals, so a test sets them around a store and puts them back,
 * usually before it reads the result. The BIOS file tests run memory_init in a child process
 * because a bad file ends the process.
 */
#include <cstring>

#include "diag/diag_services.h"
#include "diag/event_ring.h"
#include "diag/parity_trace.h"
#include "render/wide/pgxp.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/mod_arenas.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/store_filters.h"
#include "runtime/core/tests/bus_fixture.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "testing/child_process.h"

namespace {

using fakes::Call;

// Rebuilds a little-endian word of the test BIOS, where byte b holds the low eight bits of b * 7 +
// (b >> 8). The loop runs from the highest byte down, so the byte at offset ends up lowest: offset
// 0 has bytes 00 07 0E 15 and gives 0x150E0700, offset 0x100 gives 0x160F0801.
uint32_t bios_word(uint32_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    const size_t b = offset + i;
    v = (v << 8) | static_cast<uint8_t>(b * 7 + (b >> 8));
  }
  return v;
}

struct MirrorCase {
  bool ram_8mb;
  uint32_t read_at;
  bool seen;
};

TEST_F(BusTest, RamMirrorsFollowTheActiveSize) {
  // With 2 MiB the address wraps: 0xA0600010 is physical 0x600010, and masking with 0x1FFFFF
  // leaves 0x10, the word just written. With 8 MiB the mask is 0x7FFFFF, so 0x200010 and 0x600010
  // are separate words and still zero.
  const MirrorCase cases[] = {
      {false, 0x80000010, true}, {false, 0x00200010, true}, {false, 0xA0600010, true},
      {false, 0x00000010, true}, {true, 0x80000010, true},  {true, 0x00200010, false},
      {true, 0xA0600010, false},
  };
  for (const MirrorCase& c : cases) {
    // Zeroes RAM for each row, so a value left by the row before cannot pass for a mirror.
    init(c.ram_8mb);
    psx_write_word(0x80000010, 0xCAFEF00D);
    EXPECT_EQ(psx_read_word(c.read_at), c.seen ? 0xCAFEF00Du : 0u) << std::hex << c.read_at << " 8MiB=" << c.ram_8mb;
  }
}

TEST_F(BusTest, SizeRequestTakesEffectAtInitOnly) {
  EXPECT_EQ(memory_get_ram_bytes(), kPsxRam2Mib);
  // The request alone must not change the active size; the flag and the address mask move together
  // at init.
  psx_mod_set_main_ram_8mb(1);
  EXPECT_FALSE(psx_ram_8mb_active());
  init(true);
  EXPECT_TRUE(psx_ram_8mb_active());
  EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
}

struct LoadCase {
  const char* what;
  uint32_t address;
  unsigned width;
  uint32_t expect;
};

TEST_F(BusTest, LoadsAcrossTheMap) {
  // The BIOS is 0x80000 bytes long, so 0x7FFFC is its last word and 0x1FC80000 the first address
  // past it. The byte at 0x1FC00003 is the top byte of word 0, 0x15.
  const LoadCase cases[] = {
      {"expansion 1 word", 0x1F000000, 4, 0xFFFFFFFF},
      {"expansion 1 half", 0x1F400002, 2, 0xFFFF},
      {"expansion 1 byte", 0xBF7FFFFF, 1, 0xFF},
      {"GPU arena with nothing allocated", 0x00800000, 4, 0},
      {"unmapped physical", 0x1F900000, 4, 0},
      {"BIOS through KSEG1", 0xBFC00100, 4, bios_word(0x100)},
      {"BIOS last word", 0x9FC7FFFC, 4, bios_word(0x7FFFC)},
      {"BIOS byte", 0x1FC00003, 1, bios_word(0) >> 24},
      {"past BIOS", 0x1FC80000, 4, 0},
      {"KSEG2", 0xC0000000, 4, 0},
  };
  for (const LoadCase& c : cases) {
    const uint32_t v = c.width == 4 ? psx_read_word(c.address) : c.width == 2 ? psx_read_half(c.address) : psx_read_byte(c.address);
    EXPECT_EQ(v, c.expect) << c.what;
  }
}

TEST_F(BusTest, ExpansionRegionReadsZeroUnderTheFaithfulGpuModel) {
  // With this flag set, the region that otherwise reads as all ones reads as zero.
  fakes::state().source_gpu_active = 1;
  EXPECT_EQ(psx_read_word(0x1F000000), 0u);
  EXPECT_EQ(psx_read_byte(0x1F000001), 0u);
}

TEST_F(BusTest, ArenasShowOnlyTheirAllocatedPrefix) {
  // Eight bytes in use cover offsets 0 to 7, so the word at 4 lands and the one at 8 does not. The
  // arena at 0x1F000000 shows a single word.
  mod_gpu_dma_memory_used = 8;
  mod_memory_used = 4;
  psx_write_word(0x00800004, 0x11223344);
  psx_write_word(0x00800008, 0x55667788);  // outside the prefix: dropped
  psx_write_word(0x1F000000, 0x99AABBCC);
  // Read through KSEG0 although it was written through the low address: both name the same
  // physical word.
  EXPECT_EQ(psx_read_word(0x80800004), 0x11223344u);
  EXPECT_EQ(psx_read_word(0x00800008), 0u);
  EXPECT_EQ(psx_read_half(0x1F000002), 0x99AAu);
  EXPECT_EQ(psx_read_word(0x1F000004), 0xFFFFFFFFu);  // past the prefix it is expansion region 1 again
}

// With no arena allocated, the last two stores have nowhere to go, and the reads give what the
// bare map gives: all ones for expansion 1, zero for the GPU arena.
TEST_F(BusTest, StoresThatMustNotLand) {
  psx_write_word(0xBFC00000, 0);
  EXPECT_EQ(psx_read_word(0xBFC00000), bios_word(0));
  psx_write_word(0x1F000000, 0);
  EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
  psx_write_word(0x00800000, 1);
  EXPECT_EQ(psx_read_word(0x00800000), 0u);
}

TEST_F(BusTest, CacheControlAndKseg2Counters) {
  // The test compares differences, so it does not depend on what the counters held before.
  const uint64_t reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
  psx_write_word(0xFFFE0130, 0x1E988);
  EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
  // Only word accesses reach the register. The byte and half stores count as two ignored writes,
  // and the half load and the word load at 0x134 as two ignored reads.
  psx_write_byte(0xFFFE0130, 0);
  psx_write_half(0xFFFE0132, 0);
  EXPECT_EQ(psx_read_half(0xFFFE0130), 0u);
  EXPECT_EQ(psx_read_word(0xFFFE0134), 0u);
  EXPECT_EQ(cache_ctrl, 0x1E988u);
  EXPECT_EQ(g_kseg2_ignored_writes - writes, 2u);
  EXPECT_EQ(g_kseg2_ignored_reads - reads, 2u);
}

TEST_F(BusTest, ScratchpadIsItsOwnKiB) {
  // The last word of the 1 KiB. Bytes are little-endian, so 0x1F8003FF holds the top byte, 0xDE.
  psx_write_word(0x1F8003FC, 0xDEADBEEF);
  EXPECT_EQ(psx_read_word(0x9F8003FC), 0xDEADBEEFu);
  EXPECT_EQ(psx_read_byte(0x1F8003FF), 0xDEu);
  EXPECT_EQ(psx_read_word(0x1F800400), 0u);
}

struct IsolationCase {
  const char* who;
  int32_t* depth;  // raised for the store, or null for the CPU
  bool lands;
};

TEST_F(BusTest, CacheIsolationSwallowsOnlyCpuStores) {
  // The CPU and DMA rows use the same store function and differ only in the raised depth; the host
  // row has an entry point of its own.
  const IsolationCase cases[] = {
      {"cpu", nullptr, false}, {"dma", &g_dma_exec_depth, true}, {"host", nullptr, true}};
  for (const IsolationCase& c : cases) {
    init(false);
    sr = kPsxSrIsolateCache;
    if (c.depth) ++*c.depth;
    if (std::strcmp(c.who, "host") == 0)
      psx_host_write_word(0x80000100, 0x12345678);
    else
      psx_write_word(0x80000100, 0x12345678);
    if (c.depth) --*c.depth;
    // Isolation goes off before the read, so that the check sees RAM itself.
    sr = 0;
    EXPECT_EQ(psx_read_word(0x80000100), c.lands ? 0x12345678u : 0u) << c.who;
    // A swallowed store goes to the instruction cache instead. The zero expected in the dma row,
    // after the cpu row has logged one call, needs init to start with an empty log.
    EXPECT_EQ(fakes::calls({"psx_icache_isc_store"}).size(), c.lands ? 0u : 1u) << c.who;
  }
}

TEST_F(BusTest, IsolatedStoresReachTheScratchpadInItsTestModeAndSpareCacheControl) {
  cache_ctrl = 0x80;
  sr = kPsxSrIsolateCache;
  // Address 0x404 wraps within the 1 KiB scratchpad: 0x404 & 0x3FF = 4. RAM at 0x404 must stay
  // zero.
  psx_write_word(0x00000404, 0xA1B2C3D4);  // lands at scratchpad offset 4
  psx_write_word(0xFFFE0130, 0x1234);
  sr = 0;
  EXPECT_EQ(psx_read_word(0x1F800004), 0xA1B2C3D4u);
  EXPECT_EQ(psx_read_word(0x00000404), 0u);
  EXPECT_EQ(cache_ctrl, 0x80u);
  // Both stores are handed on with the control value in force, 0x80, and with the full address,
  // even the one aimed at the control register.
  EXPECT_EQ(fakes::calls({"psx_icache_isc_store"}),
            (std::vector<Call>{{"psx_icache_isc_store", 0x80, 0x404, 0xA1B2C3D4}, {"psx_icache_isc_store", 0x80, 0xFFFE0130, 0x1234}}));
}

const std::vector<std::string> kStoreEffects = {
    "memory_store_filter_drops", "memory_watched_word_note", "parity_trace_note_write", "card_data_writes_check",
    "dirty_ram_note_kernel_store", "psx_kernel_bless_note_store", "dirty_ram_note_code_store", "pgxp_invalidate_word"};

TEST_F(BusTest, RamStoreSideEffectsFireInOrder) {
  // CPU and host stores report this pc to the parity trace; the trace entry below must carry it.
  g_debug_last_store_pc = 0x80001234;
  psx_host_write_word(0x80000004, 0xAABBCCDD);
  // Addresses are logged as physical offsets, so 0x80000004 appears as 4. The watched-word note is
  // absent here and at 0x79D40; it shows up for the word store at 0x79D44.
  EXPECT_EQ(fakes::calls(kStoreEffects), (std::vector<Call>{
                                             {"memory_store_filter_drops", 4, 0xAABBCCDD},
                                             {"parity_trace_note_write", 4, 4, 0x80001234},
                                             {"card_data_writes_check", 4, 0xAABBCCDD, 4},
                                             {"dirty_ram_note_kernel_store", 4},
                                             {"psx_kernel_bless_note_store", 4},
                                             {"dirty_ram_note_code_store", 4, 4, 0xAABBCCDD},
                                             {"pgxp_invalidate_word", 4},
                                         }));
  // The copy keeps guest byte order: 0xAABBCCDD at 4 puts 0xDD in byte 4 and 0xAA in byte 7.
  EXPECT_EQ(memory_low_ram_store_copy()[4], 0xDD);
  EXPECT_EQ(memory_low_ram_store_copy()[7], 0xAA);

  // A CPU half-word store above the kernel pages: no filters, no kernel tracking, no shadow drop;
  // a DMA store reports the DMA's initiating PC.
  fakes::state().log.clear();
  psx_write_half(0x80079D46, 0x1234);
  // The raised depth marks the store as DMA, so the trace shows 0x80005000 although the last store
  // pc is still set. It is lowered again before the next store, which must count as the CPU's.
  ++g_dma_exec_depth;
  g_dma_initiator_pc = 0x80005000;
  psx_write_word(0x80079D44, 7);
  --g_dma_exec_depth;
  g_dma_initiator_pc = 0;
  EXPECT_EQ(fakes::calls(kStoreEffects), (std::vector<Call>{
                                             {"parity_trace_note_write", 0x79D46, 2, 0x80001234},
                                             {"card_data_writes_check", 0x79D46, 0x1234, 2},
                                             {"dirty_ram_note_code_store", 0x79D46, 2, 0x1234},
                                             {"memory_watched_word_note", 0x79D44, 7},
                                             {"parity_trace_note_write", 0x79D44, 4, 0x80005000},
                                             {"card_data_writes_check", 0x79D44, 7, 4},
                                             {"dirty_ram_note_code_store", 0x79D44, 4, 7},
                                             {"pgxp_invalidate_word", 0x79D44},
                                         }));
  g_debug_last_store_pc = 0;

  // Disarmed diagnostics are skipped; code tracking still sees the store.
  fakes::state().log.clear();
  // The stores above needed both armed, so they are armed again right after this one.
  g_parity_trace_armed = g_card_data_writes_armed = 0;
  psx_write_word(0x80079D40, 9);
  g_parity_trace_armed = g_card_data_writes_armed = 1;
  EXPECT_EQ(fakes::calls(kStoreEffects), (std::vector<Call>{{"dirty_ram_note_code_store", 0x79D40, 4, 9}}));
}

TEST_F(BusTest, FilteredWordStoreHasNoEffectAtAll) {
  fakes::state().filter_drops = 1;
  psx_write_word(0x80000000, 0x55);
  EXPECT_EQ(psx_read_word(0x80000000), 0u);
  // The single call is the filter itself: it is asked first, and a drop ends the store before
  // tracing, code tracking or the write.
  EXPECT_EQ(fakes::calls(kStoreEffects).size(), 1u);
}

struct HookCase {
  const char* what;
  int32_t ls_mode;
  int32_t ds_recording;
  uint32_t render_pass;
  std::vector<std::string> calls;
  bool lands;
};

TEST_F(BusTest, GuestStoresRouteThroughTheActiveHooks) {
  // A render pass and lockstep replay (mode 2) take the store away from RAM; lockstep record (mode
  // 1) and memoisation look at it and let it through.
  const HookCase cases[] = {
      {"render pass", 0, 0, 1, {"render_pass_store"}, false},
      {"lockstep replay", 2, 0, 0, {"ls_write_hook"}, false},
      {"lockstep record", 1, 0, 0, {"ls_write_hook"}, true},
      {"memoisation", 0, 1, 0, {"ds_note_write"}, true},
      {"memoisation while recording", 1, 1, 0, {"ds_note_write", "ls_write_hook"}, true},
  };
  // Listed in another order than the last row expects, which is fine: the names come back in call
  // order, memoisation before lockstep.
  const std::vector<std::string> hooks = {"render_pass_store", "ls_write_hook", "ds_note_write"};
  for (const HookCase& c : cases) {
    init(false);
    g_ls_mode = c.ls_mode;
    g_ds_recording = c.ds_recording;
    g_psx_render_pass_active = c.render_pass;
    psx_write_word(0x80010000, 0x600D);
    // Lockstep routes loads as well, so without this reset the read below would go through the
    // read hook, and in mode 2 it would return the hook's answer instead of RAM.
    g_ls_mode = g_ds_recording = 0;
    g_psx_render_pass_active = 0;
    std::vector<std::string> names;
    for (const Call& call : fakes::calls(hooks)) names.push_back(call.name);
    EXPECT_EQ(names, c.calls) << c.what;
    EXPECT_EQ(psx_read_word(0x80010000), c.lands ? 0x600Du : 0u) << c.what;
  }
}

TEST_F(BusTest, LockstepReplayAnswersLoads) {
  fakes::state().ls_read_value = 0x4242;
  psx_write_word(0x80000200, 1);
  g_ls_mode = 2;
  EXPECT_EQ(psx_read_word(0x80000200), 0x4242u);
  g_ls_mode = 1;
  EXPECT_EQ(psx_read_word(0x80000200), 1u);
  g_ls_mode = 0;
  // The last field is the value handed to the hook: 0 in replay, where the hook supplies the
  // answer, and the 1 read from RAM in record mode.
  EXPECT_EQ(fakes::calls({"ls_read_hook"}), (std::vector<Call>{{"ls_read_hook", 0x80000200, 4, 0}, {"ls_read_hook", 0x80000200, 4, 1}}));
}

struct PeekCase {
  uint32_t address;
  int ok;
  uint32_t value;
};

TEST_F(BusTest, PeeksReadMemoryOnlyAndTouchNothing) {
  psx_write_word(0x80000100, 0x01020304);
  psx_write_word(0x1F800010, 0x0A0B0C0D);
  // A peek follows RAM mirrors, so 0x00600100 finds the word at 0x100. It refuses I/O registers,
  // cache control, expansion 1 and the misaligned 0x80000102. The last scratchpad word was not
  // written but is still readable, hence success with 0.
  const PeekCase cases[] = {
      {0x80000100, 1, 0x01020304}, {0x00600100, 1, 0x01020304}, {0x1F800010, 1, 0x0A0B0C0D},
      {0xBFC00000, 1, bios_word(0)}, {0x1F801070, 0, 0},      {0x80000102, 0, 0},
      {0xFFFE0130, 0, 0},          {0x1F000000, 0, 0},        {0x1F8003FC, 1, 0},
  };
  // Taken after the two stores above, whose log entries are cleared as well, so that whatever
  // changes from here on comes from the peeks.
  const uint64_t mmio = g_mmio_access_count, kseg2 = g_kseg2_ignored_reads;
  fakes::state().log.clear();
  for (const PeekCase& c : cases) {
    uint32_t v = 0xFFFFFFFF;
    EXPECT_EQ(psx_peek_word(c.address, &v), c.ok) << std::hex << c.address;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << std::hex << c.address;
    }
  }
  EXPECT_EQ(g_mmio_access_count, mmio);
  EXPECT_EQ(g_kseg2_ignored_reads, kseg2);
  EXPECT_TRUE(fakes::state().log.empty());
  // A null result pointer is allowed here and only asks whether the address can be read; the
  // instruction peek returns 0 for it.
  EXPECT_EQ(psx_peek_word(0x80000100, nullptr), 1);
}

TEST_F(BusTest, InstructionPeekIgnoresMirrors) {
  uint32_t v = 0;
  psx_write_word(0x80000100, 0x0C000000);
  EXPECT_EQ(memory_peek_instruction_word(0x80000100, &v), 1);
  EXPECT_EQ(v, 0x0C000000u);
  // With 2 MiB this address mirrors 0x100, where an ordinary load would find the word; the
  // instruction peek takes only the first copy.
  EXPECT_EQ(memory_peek_instruction_word(0x80200100, &v), 0);
  EXPECT_EQ(memory_peek_instruction_word(0xBFC00000, &v), 1);
  EXPECT_EQ(memory_peek_instruction_word(0xBFC00000, nullptr), 0);
}

TEST_F(BusTest, InitZeroesMemoryAndTheInterruptRegisters) {
  psx_write_word(0x80000000, 5);
  psx_write_word(0x1F800000, 5);
  i_stat = i_mask = 3;
  mem_ctrl[2] = 9;
  cache_ctrl = 0x800;
  init(false);
  EXPECT_EQ(psx_read_word(0x80000000), 0u);
  EXPECT_EQ(psx_read_word(0x1F800000), 0u);
  // The registers are joined with OR, so the result is zero only if all three are.
  EXPECT_EQ(i_stat | i_mask | mem_ctrl[2], 0u);
  EXPECT_NE(memory_get_bios_checksum(), 0u);
}

struct BiosCase {
  const char* name;
  // Sizes below 524288 bytes are fatal; a larger file such as 600 KiB is accepted without a
  // message.
  long bytes;  // -1: no file
  int exit_code;
  std::string err;
};

TEST(BusBiosFile, SizeChecksAndFatalTexts) {
  const BiosCase cases[] = {
      {"bios_missing.bin", -1, 1, "FATAL: cannot HomeBIOS file: " + bus_test_path("bios_missing.bin") + "\n"},
      {"bios_200k.bin", 200 * 1024, 1, "FATAL: BIOS file " + bus_test_path("bios_200k.bin") + " is 204800 bytes (expected 524288)\n"},
      {"bios_empty.bin", 0, 1, "FATAL: BIOS file " + bus_test_path("bios_empty.bin") + " is 0 bytes (expected 524288)\n"},
      {"bios_600k.bin", 600 * 1024, 0, ""},
  };
  for (const BiosCase& c : cases) {
    const std::string path = bus_test_path(c.name);
    // Removes a leftover from an earlier run, so that the -1 row really has no file.
    std::remove(path.c_str());
    if (c.bytes >= 0) bus_test_write_file(c.name, static_cast<size_t>(c.bytes));
    // Exit code 3 marks a load that succeeded but gave a zero checksum, which keeps it apart from
    // the fatal path's 1.
    const TvChildResult r = tv_run_in_child({}, [&] {
      memory_init(path.c_str());
      return memory_get_bios_checksum() != 0 ? 0 : 3;
    });
    EXPECT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    std::remove(path.c_str());
  }
}

}  // namespace
