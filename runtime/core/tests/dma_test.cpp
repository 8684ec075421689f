/*
 * Drives the DMA controller through its registers and checks what it does to guest RAM, the
 * recording device fakes, DICR, i_stat and the cycle counter. A typical test puts source data in
 * RAM, launches a channel by storing its control word, lets time pass with device_run if the job
 * outlives that store, then reads the results back. The fixture enables the channels before a test
 * body runs; a body that resets the machine must enable them again before starting one. The later
 * tests save and reload the controller state and check that damaged images are refused without
 * disturbing live state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/dma_gpu_ll.h"
#include "runtime/core/dma_media_jobs.h"
#include "runtime/core/mmio.h"
#include "runtime/core/tests/device_fixture.h"
#include "testing/golden_bytes.h"
#include "testing/child_process.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0, kDicr = 0x1F8010F4;
// A channel owns 16 bytes of registers: address, then block control at +4 and the control word at
// +8. Channel 2 therefore sits at 0x1F8010A0, 0x1F8010A4 and 0x1F8010A8.
uint32_t madr(int c) { return 0x1F801080 + 0x10 * c; }
uint32_t bcr(int c) { return madr(c) + 4; }
uint32_t chcr(int c) { return madr(c) + 8; }

class DmaTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Bit 3 of each four-bit group enables one channel, so seven groups of 8 cover channels 0 to
    // 6. This follows the base set-up because a machine reset puts DPCR back to its default.
    psx_write_word(kDpcr, 0x08888888);  // every channel enabled
  }
  // The control word goes last: storing it with the start bit set launches the job from the
  // address and block values already latched. The job may finish, and guest time may advance,
  // before this returns.
  static void start(int c, uint32_t address, uint32_t block, uint32_t control) {
    psx_write_word(madr(c), address);
    psx_write_word(bcr(c), block);
    psx_write_word(chcr(c), control);
  }
  // Render passes divert guest stores away from the bus, so their DMA triggers are written directly.
  static void start_direct(int c, uint32_t address, uint32_t block, uint32_t control) {
    dma_write(madr(c), address);
    dma_write(bcr(c), block);
    dma_write(chcr(c), control);
  }
  // Bit 24 is the start bit. For a job that has started it reads 1 until the job completes or is
  // cancelled.
  static bool busy(int c) { return (psx_read_word(chcr(c)) >> 24) & 1; }
  // DICR bits 24 to 30 hold one completion flag per channel, so channel 2 shows as 0x04 and
  // channel 6 as 0x40. The mask leaves out bit 31, the combined output.
  static uint32_t flags() { return (psx_read_word(kDicr) >> 24) & 0x7F; }
  static std::vector<uint8_t> section() {
    // The size is asked for at each call because it depends on the MDEC model in use: 271 bytes
    // normally, 327 with the source model.
    std::vector<uint8_t> b(dma_snapshot_bytes());
    dma_snapshot_write(b.data());
    return b;
  }
};

// A guard word just under the table catches a clear that runs one word too far. With two words at
// 0x2000, that word links to 0x1FFC, 0x1FFC holds the end marker and the guard at 0x1FF8 survives.
TEST_F(DmaTest, OrderingTableClearLinksEveryEntryDownwards) {
  struct Case {
    uint32_t bcr, address, words;
  };
  // A length of 0 means 0x10000 words, so the last case clears 0x40000 bytes and its guard lies at
  // 0xC0000.
  const Case cases[] = {{1, 0x1000, 1}, {2, 0x2000, 2}, {0x100, 0x10000, 0x100}, {0, 0x100000, 0x10000}};
  for (const Case& c : cases) {
    device_machine_reset();
    psx_write_word(kDpcr, 0x08888888);
    psx_write_word(kDicr, 0x00C00000);  // master and channel 6 enable
    const uint32_t below = c.address - 4 * c.words;
    psx_write_word(below, 0xDEADBEEF);
    start(6, c.address, c.bcr, 0x11000002);
    // Stops before the last word, which holds the end marker instead of a link. A one-word table
    // skips the loop altogether.
    for (uint32_t i = 0; i + 1 < c.words; ++i) {
      const uint32_t a = c.address - 4 * i;
      ASSERT_EQ(psx_read_word(a), a - 4) << "bcr " << c.bcr << " word " << i;
    }
    EXPECT_EQ(psx_read_word(c.address - 4 * (c.words - 1)), 0x00FFFFFFu) << "bcr " << c.bcr;
    EXPECT_EQ(psx_read_word(below), 0xDEADBEEFu) << "bcr " << c.bcr;
    EXPECT_EQ(psx_read_word(madr(6)), c.address) << "MADR is left alone";
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(flags(), 0x40u);
    EXPECT_EQ(i_stat & 8, 8u);
  }
}

// Channel 6 keeps only bits 24, 28 and 30 and reads bit 1 as set; it starts only with 24 and 28 and
// always clears downwards from MADR, whatever direction, step or sync mode was written.
TEST_F(DmaTest, OrderingTableControlKeepsOnlyItsOwnBits) {
  // The read-back is the written value masked with 0x51000000 plus bit 1, and a clear that ran
  // also drops bits 24 and 28. So 0x70770703 stays idle and reads 0x50000002, while 0x51000503
  // runs and leaves 0x40000002.
  struct Case {
    uint32_t written, read_back;
    bool starts;
  };
  const Case cases[] = {{0x70770703, 0x50000002, false}, {0x01000000, 0x01000002, false},
                        {0x11000200, 0x00000002, true},  {0x51000503, 0x40000002, true},
                        {0xFFFFFFFF, 0x40000002, true}};
  for (const Case& c : cases) {
    device_machine_reset();
    psx_write_word(kDpcr, 0x08888888);
    // The words at and below MADR show whether the clear ran; the one above shows that it did not
    // go upwards.
    psx_write_word(0x1000, 0xDEADBEEF);
    psx_write_word(0x0FFC, 0xDEADBEEF);
    psx_write_word(0x1004, 0xDEADBEEF);
    // Only the low half of the block register counts: 0x00020002 clears two words, not four, so
    // 0x0FFC gets the end marker and not a link.
    start(6, 0x1000, 0x00020002, c.written);
    EXPECT_EQ(psx_read_word(chcr(6)), c.read_back) << std::hex << c.written;
    EXPECT_EQ(psx_read_word(0x1000), c.starts ? 0x0FFCu : 0xDEADBEEFu) << std::hex << c.written;
    EXPECT_EQ(psx_read_word(0x0FFC), c.starts ? 0x00FFFFFFu : 0xDEADBEEFu) << std::hex << c.written;
    EXPECT_EQ(psx_read_word(0x1004), 0xDEADBEEFu) << std::hex << c.written;
  }
}

// Follows one flag from being set to being acknowledged, then the force bit. Each step relies on
// the register state left by the step before, so the order matters.
TEST_F(DmaTest, DicrFlagsAndTheInterruptOutput) {
  start(6, 0x1000, 4, 0x11000002);
  EXPECT_EQ(flags(), 0u) << "enable without master: the default model sets no flag";
  psx_write_word(kDicr, 0x00C00000);
  start(6, 0x1000, 4, 0x11000002);
  start(5, 0x2000, 4, 0x01000000);  // PIO is not enabled in DICR: no flag
  EXPECT_EQ(flags(), 0x40u);
  EXPECT_EQ(psx_read_word(kDicr) >> 31, 1u);
  EXPECT_EQ(i_stat & 8, 8u);

  // Cleared by hand so that the check after the next edge cannot pass on the interrupt raised
  // earlier.
  i_stat = 0;
  // Flags are cleared by writing 1, so the 0 stored in bit 30 leaves channel 6's flag standing
  // while bit 31 drops with the master enable.
  psx_write_word(kDicr, 0x00400000);  // master off: output low, flag kept
  EXPECT_EQ(psx_read_word(kDicr), 0x40400000u);
  psx_write_word(kDicr, 0x00C00000);  // master on again: a new edge
  EXPECT_EQ(i_stat & 8, 8u);

  psx_write_word(kDicr, 0x40C00000);  // writing 1 acknowledges exactly that flag
  EXPECT_EQ(psx_read_word(kDicr), 0x00C00000u);

  i_stat = 0;
  // Bit 15 raises the output with the master off and no flag set, so the register reads back as
  // bits 15 and 31 alone.
  psx_write_word(kDicr, 0x00008000);  // force
  EXPECT_EQ(i_stat & 8, 8u);
  EXPECT_EQ(psx_read_word(kDicr), 0x80008000u);
}

// One packet of a GPU list. The address is that of the header word; the payload follows directly
// after it and may be empty.
struct ListNode {
  uint32_t address;
  std::vector<uint32_t> payload;
};

// Writes nodes in order, each pointing at the next; the last ends the list.
void write_list(const std::vector<ListNode>& nodes) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    const uint32_t next = i + 1 < nodes.size() ? nodes[i + 1].address : 0x00FFFFFF;
    // The top byte holds the payload length and the low 24 bits the next address, so a payload
    // must stay under 256 words. Two words followed by a node at 0x2000 give 0x02002000.
    psx_write_word(nodes[i].address, static_cast<uint32_t>(nodes[i].payload.size()) << 24 | next);
    for (size_t k = 0; k < nodes[i].payload.size(); ++k)
      psx_write_word(nodes[i].address + 4 + 4 * static_cast<uint32_t>(k), nodes[i].payload[k]);
  }
}

// The store that starts the walk holds the guest until the list ends, so the results are checked
// without any device_run. The empty middle node sends nothing to GP0 but is still visited,
// reported and charged for its header.
TEST_F(DmaTest, LinkedListIsWalkedIntoTheGpuInOrder) {
  // Bit 23 is the master enable and bit 18 the enable for channel 2.
  psx_write_word(kDicr, 0x00840000);
  const std::vector<ListNode> nodes = {
      {0x1000, {0xE1000001, 0x20000002}}, {0x2000, {}}, {0x3000, {0x30000003, 0x44, 0x55}}};
  write_list(nodes);
  const uint64_t t0 = psx_cycle_count;
  start(2, 0x1000, 0, 0x01000401);
  const std::vector<devfakes::Gp0Word> want = {{0x1004, 0xE1000001}, {0x1008, 0x20000002}, {0x3004, 0x30000003},
                                               {0x3008, 0x44},       {0x300C, 0x55}};
  EXPECT_EQ(dev().gp0, want);
  EXPECT_EQ(dev().ll_nodes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1000, 2}, {0x2000, 0}, {0x3000, 3}}));
  // Three headers and five payload words make 8. The address and block stores add no cycles of
  // their own.
  EXPECT_EQ(psx_cycle_count - t0, 8u) << "one cycle per header and per payload word";
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(psx_read_word(madr(2)), 0x00FFFFFFu);
  EXPECT_EQ(flags(), 0x04u);
  EXPECT_EQ(i_stat & 8, 8u);
  DmaGpuOtStats stats{};
  dma_debug_get_gpu_ot_stats(&stats);
  EXPECT_EQ(stats.last_nodes, 3u);
  EXPECT_EQ(stats.last_steps, 8u);
  EXPECT_EQ(dev().ws_begin, 1);
  EXPECT_EQ(dev().ws_end, 1);
  // The widescreen pass saw the list first, then every node was revalidated as it was walked.
  EXPECT_EQ(dev().ws_prepass, (std::vector<uint32_t>{0x1000}));
  EXPECT_EQ(dev().ws_headers, (std::vector<std::pair<uint32_t, uint32_t>>{
                                  {0x1000, 0x02002000u}, {0x2000, 0x00003000u}, {0x3000, 0x03FFFFFFu}}));
  EXPECT_EQ(dev().ws_node_checks, dev().ll_nodes);
}

// A list held through a VBlank and root-counter interrupts. The other devices may follow the walk a
// span at a time; they must end where a full service every cycle leaves them (a sampling period set
// keeps the timeline on that path).
TEST_F(DmaTest, HeldListLeavesTheOtherDevicesWhereServicesEveryCycleLeaveThem) {
  // Plays the same scene on either timing path and returns the clock, interrupt, VBlank and
  // counter state as one vector, so the two runs compare as a whole. The step count comes back
  // separately because it is meant to differ.
  auto run = [](bool every_cycle, uint64_t* cd_steps) {
    device_machine_reset();
    psx_cycle_sample_period = every_cycle ? 1 : 0;
    psx_write_word(kDpcr, 0x08888888);
    psx_write_word(kDicr, 0x00840000);
    psx_write_word(0x1F801108, 0x300);  // timer 0: system clock, reset at the target, no interrupt
    psx_write_word(0x1F801104, 0x0008);
    // 256 counts of 8 cycles put 2048 cycles between timer 2 interrupts, short enough to fall
    // inside the walk.
    psx_write_word(0x1F801128, 0x0100);  // timer 2: clock / 8, repeating interrupt at the target
    psx_write_word(0x1F801124, 0x0258);
    std::vector<ListNode> nodes;
    // 200 headers and 6000 payload words cost 6200 cycles. A node takes 31 words, or 124 bytes, so
    // a spacing of 0x100 keeps them from overlapping.
    for (uint32_t i = 0; i < 200; ++i) nodes.push_back({0x10000 + 0x100 * i, std::vector<uint32_t>(30, 0xE1000000 | i)});
    write_list(nodes);
    // Starting 3000 cycles ahead of the VBlank places it about halfway through the walk.
    device_run(interrupts_cycles_to_vblank() - 3000);
    const uint32_t raised = g_vblank_raise_count;
    // Zeroed here so that steps taken while running up to this point are not counted.
    dev().cd_steps = 0;
    start(2, 0x10000, 0, 0x01000401);
    *cd_steps = dev().cd_steps;
    // This is a global, so it must be put back before the next run or test.
    psx_cycle_sample_period = 0;
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(dev().gp0.size(), 6000u);
    EXPECT_EQ(g_vblank_raise_count, raised + 1) << "the VBlank falls inside the walk";
    std::vector<uint64_t> seen = {psx_get_cycle_count(), i_stat, interrupts_get_cycles_since_vblank(),
                                  psx_devices_synced_cycle(), psx_read_word(kDicr)};
    // The recorded VBlank times expose a tick serviced at the wrong cycle even when the final
    // counters agree.
    seen.insert(seen.end(), dev().vblank_cycles.begin(), dev().vblank_cycles.end());
    for (uint32_t n = 0; n < 3; ++n) seen.push_back(psx_read_word(0x1F801100 + 0x10 * n));
    seen.push_back(i_stat);  // the counter reads above may acknowledge nothing
    return seen;
  };
  uint64_t full_steps = 0, span_steps = 0;
  const std::vector<uint64_t> full = run(true, &full_steps);
  const std::vector<uint64_t> spans = run(false, &span_steps);
  EXPECT_EQ(spans, full);
  EXPECT_EQ(full[1] & 0x41u, 0x41u) << "VBlank and timer 2 interrupts were raised during the walk";
  EXPECT_GE(full_steps, 6200u);
  // Equal results would also come from two runs that both stepped cycle by cycle. This bound shows
  // that the second run really took longer spans.
  EXPECT_LT(span_steps, full_steps / 20) << "the other devices followed in spans";
}

// With no queue space the store returns early and leaves the channel busy, its header already
// consumed. That is why two cycles are enough for the two payload words once space appears.
TEST_F(DmaTest, LinkedListStallsWhileTheGpuQueueIsFull) {
  write_list({{0x1000, {0xE1000001, 0xE2000002}}});
  dev().queue_space = 0;
  dev().queue_distance = 1000;
  start(2, 0x1000, 0, 0x01000401);
  EXPECT_TRUE(dev().gp0.empty());
  EXPECT_TRUE(busy(2));
  // While stalled, the controller reports the distance the GPU queue gives as its own next event.
  EXPECT_EQ(dma_cycles_to_internal_event(), 1000u);
  device_run(5000);
  EXPECT_TRUE(dev().gp0.empty()) << "the payload waits for queue space";
  dev().queue_space = 1;
  device_run(2);
  EXPECT_EQ(dev().gp0.size(), 2u);
  EXPECT_FALSE(busy(2));
}

// A list without an end marker would hold the triggering store for ever, so the hold gives up
// after a fixed number of steps. The guest then continues with the walk still active and no
// completion signalled.
TEST_F(DmaTest, CyclicListEndsTheTriggeringStoreAtTheNodeBound) {
  psx_write_word(kDicr, 0x00840000);
  psx_write_word(0x1000, 0x00002000);  // two empty nodes pointing at each other
  psx_write_word(0x2000, 0x00001000);
  start(2, 0x1000, 0, 0x01000401);
  DmaGpuOtStats stats{};
  dma_debug_get_gpu_ot_stats(&stats);
  EXPECT_EQ(stats.active, 1);
  EXPECT_TRUE(busy(2)) << "the walk goes on with guest time";
  EXPECT_EQ(flags(), 0u);
  EXPECT_EQ(i_stat & 8, 0u);
  DmaGpuHoldStats hold{};
  const DmaGpuHoldRecord* ring = nullptr;
  dma_debug_get_gpu_hold(&hold, &ring);
  // The hold count keeps growing while the ring wraps, so the newest record is at count minus one,
  // modulo the ring size.
  const DmaGpuHoldRecord& last = ring[(hold.holds - 1) % kDmaGpuHoldRing];
  EXPECT_EQ(last.words, kDmaLlHoldNodeLimit + 1);
  EXPECT_EQ(last.still_active, 1);
  psx_write_word(chcr(2), 0x00000401);
  EXPECT_FALSE(busy(2));
  dma_debug_get_gpu_ot_stats(&stats);
  EXPECT_EQ(stats.active, 0) << "clearing the busy bit cancels the walk";
  EXPECT_EQ(stats.cancels, 1u);
}

// With guest time frozen there is no hold to wait in. The store must still return from an endless
// list and leave the channel pending, or the test itself would hang.
TEST_F(DmaTest, CyclicListDuringARenderPassIsBoundedToo) {
  psx_write_word(0x1000, 0x00001000);  // a node pointing at itself
  DmaGpuHoldStats before{};
  // Compared as a difference, so the count need not start at zero. The ring pointer is optional.
  dma_debug_get_gpu_hold(&before, nullptr);
  g_psx_render_pass_active = 1;
  psx_set_guest_time_frozen(1);
  start_direct(2, 0x1000, 0, 0x01000401);
  psx_set_guest_time_frozen(0);
  g_psx_render_pass_active = 0;
  DmaGpuOtStats stats{};
  dma_debug_get_gpu_ot_stats(&stats);
  EXPECT_EQ(stats.active, 1);
  DmaGpuHoldStats hold{};
  dma_debug_get_gpu_hold(&hold, nullptr);
  EXPECT_EQ(hold.holds, before.holds) << "frozen time skips the hold";
  DmaDebugState st{};
  dma_debug_get_state(&st);
  EXPECT_EQ(st.ch[2].pending, 1u);
}

TEST_F(DmaTest, ModArenaListsUseTheHostDrawPathOrRaiseABusError) {
  psx_write_word(kDicr, 0x00840000);
  start(2, 0x800000, 0, 0x01000401);  // no arena allocated: a bus error forces the output
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(psx_read_word(kDicr) & 0x80008000u, 0x80008000u);
  EXPECT_EQ(i_stat & 8, 8u);
  psx_write_word(kDicr, 0x00840000);

  mod_gpu_dma_memory_used = 0x100;
  // The header gives 4 payload words and the next address 0x800014. The packet is 5 words, or 20
  // bytes, which is why the second node is copied to offset 0x14.
  const uint32_t triangle_node[] = {0x04800014, 0x20FF0000, 0x00000000, 0x00100010, 0x00200000};
  std::memcpy(mod_gpu_dma_memory, triangle_node, sizeof triangle_node);
  const uint32_t line_node[] = {0x03FFFFFF, 0x40FFFFFF, 0x00000000, 0x00100010};  // a line: not fast-pathed
  std::memcpy(mod_gpu_dma_memory + 0x14, line_node, sizeof line_node);
  // The range is given as 0x80800000 although the list starts at 0x800000. The two calls after it
  // show that an unaligned address and a first argument of 2 are refused.
  ASSERT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x80800000, 0x100), 1);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x80800002, 0x100), 0);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(2, 0x80800000, 0x100), 0);
  const uint64_t t0 = psx_cycle_count;
  start(2, 0x800000, 0, 0x01000401);
  EXPECT_FALSE(busy(2));
  uint64_t nodes = 0, host_words = 0;
  dma_debug_host_draw(&nodes, &host_words);
  EXPECT_EQ(nodes, 1u) << "the triangle node goes whole, the line node does not";
  EXPECT_EQ(host_words, 5u);
  // The line node costs one header and three words, 4 cycles in all. Both nodes still reach GP0,
  // giving 4 + 3 = 7 words.
  EXPECT_EQ(psx_cycle_count - t0, 4u) << "only the line node is charged";
  ASSERT_EQ(dev().gp0.size(), 7u);
  EXPECT_EQ(dev().gp0[0].word, 0x20FF0000u);
  EXPECT_EQ(dev().gp0[4].word, 0x40FFFFFFu);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x80800000, 0), 1);
}

TEST_F(DmaTest, ChannelStartsAndCompletionTimes) {
  // Bits 16 to 22 enable the flags of channels 0 to 6, and bit 23 is the master enable.
  psx_write_word(kDicr, 0x00FF0000);
  // SPU, 16 words to the SPU: the flag 768 cycles later.
  for (uint32_t i = 0; i < 16; ++i) psx_write_word(0x4000 + 4 * i, 0x100 + i);
  // One block of 16 words. The data moves during the store and only the completion is delayed, by
  // 48 cycles a word: 16 * 48 = 768.
  start(4, 0x4000, 0x00010010, 0x01000201);
  EXPECT_EQ(dev().spu_in.size(), 16u);
  EXPECT_EQ(dev().spu_in[15], 0x10Fu);
  EXPECT_EQ(psx_read_word(madr(4)), 0x4040u);
  device_run(767);
  EXPECT_EQ(flags() & 0x10, 0u);
  device_run(1);
  EXPECT_EQ(flags() & 0x10, 0x10u);

  // The same transfer during a render pass completes inside the store.
  psx_write_word(kDicr, 0x10FF0000);
  // The DICR store above acknowledged channel 4's flag through bit 28, so finding it set again
  // shows that this second transfer completed with no device_run.
  g_psx_render_pass_active = 1;
  start_direct(4, 0x4000, 0x00010010, 0x01000201);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(flags() & 0x10, 0x10u);

  // GPUREAD block with size 0 moves nothing and completes at once.
  start(2, 0x5000, 0x00010000, 0x01000200);
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(flags() & 0x04, 0x04u);
  // A zero block size is an empty job here, unlike channel 6 where it means 0x10000 words. The
  // fake counts its reads, so 0 proves that none was made.
  EXPECT_EQ(dev().gpuread, 0u);
}

// Narrow stores latch the whole source register shifted to their lane; block control alone takes
// the byte or halfword by itself, and DICR keeps no per-slice bit for channel 6.
TEST_F(DmaTest, NarrowStoresLatchTheWholeShiftedSource) {
  psx_write_word(madr(4), 0x4000);
  psx_write_word(bcr(4), 0x00010010);
  // Only the low byte, 0x04, is taken: the block size drops from 16 to 4 and the block count stays
  // 1.
  psx_write_byte(bcr(4), 0x12345604);
  EXPECT_EQ(psx_read_word(bcr(4)), 0x00010004u);
  psx_write_half(chcr(4) + 2, 0x01000201);  // latched as 0x02010000: the busy bit stays clear
  EXPECT_EQ(psx_read_word(chcr(4)), 0x02010000u);
  EXPECT_TRUE(dev().spu_in.empty());
  // At lane 0 there is no shift, so bit 24 of the source reaches the register and the transfer
  // starts with the 4-word block set above.
  psx_write_byte(chcr(4), 0x01000201);  // the whole register: starts towards the SPU
  EXPECT_EQ(dev().spu_in.size(), 4u);
  psx_write_word(kDicr, 0x0000007F);
  EXPECT_EQ(psx_read_word(kDicr) & 0x7F, 0x3Fu);
  psx_write_byte(kDicr + 2, 0x00000080);  // latched as 0x00800000: the per-slice bits go
  EXPECT_EQ(psx_read_word(kDicr) & 0x00FFFFFF, 0x00800000u);
}

TEST_F(DmaTest, UnassignedOffsetsAreOpenBus) {
  const uint64_t reads = g_io_openbus_reads;
  EXPECT_EQ(psx_read_word(0x1F8010FC), 0u);
  EXPECT_EQ(g_io_openbus_reads - reads, 1u);
  EXPECT_EQ(psx_read_word(0x1F80108C), 0u) << "offset 0xC of a channel reads 0 in the default model";
}

TEST_F(DmaTest, DpcrAfterInit) {
  // SetUp has already overwritten DPCR, so a fresh reset is needed to see the initial value.
  device_machine_reset();
  EXPECT_EQ(psx_read_word(kDpcr), kDmaDefaultDpcr);
}

TEST_F(DmaTest, MdecJobsMoveInBatchesPaidWithReadyTime) {
  // Out: 14 cycles a word, nothing until a batch of 32 is paid.
  dev().mdec_out_ready = 1;
  // 32 words at 14 cycles are 448, so RAM is untouched at 447 and the whole batch lands one cycle
  // later. The fake hands out 0x1000 upwards, which puts 0x101F in the last word at 0x607C.
  start(1, 0x6000, 32, 0x01000200);
  device_run(447);
  EXPECT_EQ(psx_read_word(0x6000), 0u);
  device_run(1);
  EXPECT_EQ(psx_read_word(0x6000), 0x1000u);
  EXPECT_EQ(psx_read_word(0x607C), 0x101Fu);
  EXPECT_FALSE(busy(1));
  // In: 10 words move after 10 ready cycles.
  dev().mdec_in_ready = 1;
  for (uint32_t i = 0; i < 10; ++i) psx_write_word(0x7000 + 4 * i, 0xA0 + i);
  // Input costs one cycle a word and also waits for the full batch, so nothing has moved after 9
  // cycles and all ten words have after 10.
  start(0, 0x7000, 10, 0x01000201);
  device_run(9);
  EXPECT_TRUE(dev().mdec_in.empty());
  device_run(1);
  ASSERT_EQ(dev().mdec_in.size(), 10u);
  EXPECT_EQ(dev().mdec_in[9], 0xA9u);
}

TEST_F(DmaTest, CdromJobMovesOneWordPerCycleAndLogs) {
  for (uint32_t i = 0; i < 512; ++i) dev().cd_fifo.push_back(0xC0000000 + i);
  dev().setloc_lba = 20;
  const uint32_t logged = cd_dma_log_get_total();
  start(3, 0x8000, 512, 0x01000000);
  // 100 cycles move 100 of the 512 words, and the last of them, word 99, is 0xC0000063. The 412
  // cycles run later finish the job exactly.
  device_run(100);
  DmaDebugState st{};
  dma_debug_get_state(&st);
  EXPECT_EQ(st.ch[3].a, 412u) << "words left";
  EXPECT_EQ(st.ch[3].b, 0u) << "credit spent";
  EXPECT_EQ(psx_read_word(0x8000 + 4 * 99), 0xC0000063u);
  device_run(412);
  EXPECT_FALSE(busy(3));
  ASSERT_EQ(cd_dma_log_get_total(), logged + 1);
  int32_t lba;
  uint32_t addr, bytes;
  // Entries count from 0, so the old total is the index of the new entry. Its 512 words are logged
  // as 2048 bytes.
  cd_dma_log_get_entry(logged, &lba, &addr, &bytes);
  EXPECT_EQ(lba, 20);
  EXPECT_EQ(addr, 0x8000u);
  EXPECT_EQ(bytes, 2048u);

  for (uint32_t i = 0; i < 4; ++i) dev().cd_fifo.push_back(i);
  start(3, 0x1C0000, 4, 0x01000000);
  device_run(10);
  EXPECT_EQ(cd_dma_log_get_total(), logged + 1) << "the sound buffer region is not logged";
}

// The length check ends the process, so the transfer runs in a child whose exit code and error
// text can be examined. 0x11 blocks of 0x8000 words make 0x88000; the return of 0 is reached only
// if the check did not fire.
TEST_F(DmaTest, InsaneLengthIsFatal) {
  const TvChildResult r = tv_run_in_child({}, [] {
    start(4, 0x1000, 0x00110000 | 0x8000, 0x01000201);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("DMA ch4 insane transfer length 0x88000 words (MADR=0x00001000 BCR=0x00118000 CHCR=0x01000201)"),
            std::string::npos)
      << r.err;
}

TEST_F(DmaTest, SnapshotRoundTripsEveryPart) {
  ASSERT_EQ(dma_snapshot_bytes(), 271u);
  psx_write_word(kDicr, 0x00FF0000);
  start(4, 0x4000, 8, 0x01000201);                     // a delayed completion
  write_list({{0x1000, {0xE1000001}}});
  dev().queue_space = 0;
  start(2, 0x1000, 0, 0x01000401);                     // a walk stalled in its payload
  const std::vector<uint8_t> saved = section();
  // Wipes both jobs and the fakes' records, so everything checked below has to come from the
  // loaded bytes.
  device_machine_reset();
  ASSERT_EQ(dma_snapshot_read(saved.data(), static_cast<uint32_t>(saved.size())), 1);
  EXPECT_EQ(section(), saved);
  EXPECT_EQ(dev().ws_begin, 1) << "a loaded walk re-runs the widescreen pre-pass";
  dev().queue_space = 1;
  // Long enough for both jobs: the SPU completion takes 8 * 48 = 384 cycles and the walk has a
  // single payload word left.
  device_run(400);
  EXPECT_EQ(flags() & 0x14, 0x14u) << "the loaded jobs finish";
}

TEST_F(DmaTest, SnapshotRefusesWrongSizesAndOutOfRangeFields) {
  start(4, 0x4000, 8, 0x01000201);
  const std::vector<uint8_t> live = section();
  struct Bad {
    uint32_t offset;
    uint32_t bytes;
    uint32_t value;
    const char* rule;
  };
  // Each entry damages one field of an otherwise valid image. A refused read must change nothing,
  // so the whole live section is compared again after each.
  const Bad bad[] = {
      {0, 4, 0x01000000, "MADR above 24 bits"},
      {88, 4, 0x80000000, "DICR bit 31 stored"},
      {92, 1, 2, "MDEC job active"},
      {110 + 1, 1, 2, "MDEC out started"},
      {128 + 6, 4, 1, "CD job left above total"},
      {164, 1, 2, "walk active"},
      {165, 1, 4, "walk stage"},
      {168 + 12, 4, 256, "walk count"},
      {208 + 9 * 3, 1, 2, "delayed completion active"},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> s = live;
    // Copies the lowest bytes of the value, which for the one-byte fields relies on a
    // little-endian host.
    std::memcpy(s.data() + b.offset, &b.value, b.bytes);
    EXPECT_EQ(dma_snapshot_validate(s.data(), 271), 0) << b.rule;
    EXPECT_EQ(dma_snapshot_read(s.data(), 271), 0) << b.rule;
    EXPECT_EQ(section(), live) << b.rule;
  }
  std::vector<uint8_t> walk = live;
  // This breaks a rule between two fields, the walk's stage and its countdown.
  walk[165] = 1;                       // stage 1 ...
  walk[168 + 20] = 2;                  // ... with a countdown of 2
  EXPECT_EQ(dma_snapshot_validate(walk.data(), 271), 0);
  EXPECT_EQ(dma_snapshot_validate(live.data(), 270), 0);
  EXPECT_EQ(dma_snapshot_validate(nullptr, 271), 0);
  // The undamaged image passes, so the refusals above come from the damage and not from the
  // starting state.
  EXPECT_EQ(dma_snapshot_validate(live.data(), 271), 1);
}

TEST_F(DmaTest, MdecSourceTailRoundTrips) {
  dev().mdec_source = 1;
  // The source model appends 56 bytes that open with a four-letter marker. While it is on, a
  // section without that tail is refused.
  ASSERT_EQ(dma_snapshot_bytes(), 327u);
  const std::vector<uint8_t> saved = section();
  EXPECT_EQ(std::memcmp(saved.data() + 271, "SMD1", 4), 0);
  EXPECT_EQ(dma_snapshot_validate(saved.data(), 271), 0);
  std::vector<uint8_t> bad = saved;
  bad[271] = 'X';
  EXPECT_EQ(dma_snapshot_read(bad.data(), 327), 0);
  bad = saved;
  bad[92] = 1;  // an MDEC job cannot be active under the source model
  EXPECT_EQ(dma_snapshot_validate(bad.data(), 327), 0);
  ASSERT_EQ(dma_snapshot_read(saved.data(), 327), 1);
  EXPECT_EQ(section(), saved);
  dev().mdec_source = 0;
}

TEST_F(DmaTest, SourceWireRoundTrips) {
  ASSERT_EQ(dma_src_wire_bytes(), 296u);
  std::vector<uint8_t> wire(296);
  // The odd multiplier yields 256 different bytes before repeating, so a dropped or shifted field
  // would show in the comparison.
  for (size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<uint8_t>(i * 13 + 1);
  EXPECT_EQ(dma_src_wire_read(wire.data(), 295), 0);
  ASSERT_EQ(dma_src_wire_read(wire.data(), 296), 1);
  std::vector<uint8_t> back(296);
  dma_src_wire_write(back.data());
  EXPECT_EQ(back, wire);
  // A known field name is altered and answered with 1, an unknown one with 0. The bytes written
  // afterwards must reflect the change.
  EXPECT_EQ(dma_src_perturb("ll.credit"), 1);
  EXPECT_EQ(dma_src_perturb("ll.nothing"), 0);
  dma_src_wire_write(back.data());
  EXPECT_NE(back, wire);
}


// The section's bytes, fixed: a change of layout anywhere shows here.
TEST_F(DmaTest, SectionBytesAreFixed) {
  // Leaves a delayed completion and a stalled walk in place, so the fingerprint covers fields in
  // use. The number before the colon is the section length.
  psx_write_word(kDicr, 0x00FF0000);
  start(4, 0x4000, 8, 0x01000201);
  write_list({{0x1000, {0xE1000001}}});
  dev().queue_space = 0;
  start(2, 0x1000, 0, 0x01000401);
  EXPECT_EQ(tv_bytes_fingerprint(section()), "271:a03f5dea35465ce7");
  dev().mdec_source = 1;
  EXPECT_EQ(tv_bytes_fingerprint(section()), "327:9d4cabee3cee4cdc");
  dev().mdec_source = 0;
  std::vector<uint8_t> wire(296);
  for (size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<uint8_t>(i * 29 + 7);
  ASSERT_EQ(dma_src_wire_read(wire.data(), 296), 1);
  std::vector<uint8_t> back(296);
  dma_src_wire_write(back.data());
  EXPECT_EQ(back, wire);
}

}  // namespace
