// Thread, restore and register trace commands, native code loader commands, and the capture,
// background compile and event ring commands over real loopback sockets.
#include <cstring>
#include <filesystem>
#include <string>

#include "debug/debug_commands.h"
#include "debug/tests/debug_command_fixture.h"
#include "diag/event_ring.h"
#include "runtime/core/dirty_ram.h"
#include "testing/temp_dir.h"

namespace {

using DebugLoaderCommands = DebugCommands;

// Writes one entry straight into the ring and then publishes it by setting the ring's sequence to
// q + 1. Call it with q rising from 0 without gaps: the sequence is assigned, not incremented, so
// a lower q would hide the entries after it.
void add_thread(uint64_t q, uint32_t kind, uint32_t current, uint32_t target, uint32_t frame) {
  DebugThreadEntry& e = *debug_ring_entry<DebugThreadEntry>(kRingThread, q);
  // A slot may hold an older entry, so it is reset first and the fields not set here read as zero.
  e = DebugThreadEntry{};
  e.seq = q;
  e.kind = kind;
  e.current_tcb = current;
  e.target_tcb = target;
  e.frame = frame;
  g_debug_rings[kRingThread].seq = q + 1;
}

// Like add_thread, but for the saved register ring and under the same rule of rising q. The frame
// number equals q, and only the first saved register gets a value.
void add_sreg(uint64_t q, uint32_t tcb, uint32_t func, uint32_t s0) {
  DebugSavedRegsEntry& e = *debug_ring_entry<DebugSavedRegsEntry>(kRingSavedRegs, q);
  e = DebugSavedRegsEntry{};
  e.seq = q;
  e.tcb = tcb;
  e.func = func;
  e.s[0] = s0;
  e.frame = static_cast<uint32_t>(q);
  g_debug_rings[kRingSavedRegs].seq = q + 1;
}

TEST_F(DebugLoaderCommands, ThreadTraceFiltersAndWindows) {
  on_emulator([] {
    // Even entries get kind 1 and odd ones kind 8, while the current thread cycles through 0x100,
    // 0x101 and 0x102. Entry 10 alone has a nonzero frame, so a filter on frame 5 finds just that
    // one.
    for (uint64_t q = 0; q < 10; ++q) add_thread(q, q % 2 ? 8 : 1, 0x100 + static_cast<uint32_t>(q % 3), 0x200, 0);
    add_thread(10, 2, 0x300, 0x100, 5);
  });
  // The count limits the matches that are returned, not the entries that are scanned: five entries
  // match thread 0x100, and with a count of 3 three of them come back. A count above the stored
  // total returns the eleven there are.
  struct Case {
    const char* request;
    int emitted;
  } cases[] = {
      {R"({"cmd":"thread_trace","count":5000})", 11},
      {R"({"cmd":"thread_trace","seq_lo":"50"})", 0},
      {R"({"cmd":"thread_trace","count":3})", 3},
      {R"({"cmd":"thread_trace","count":3,"tcb":"0x100"})", 3},
      {R"({"cmd":"thread_trace","tcb":"0x100"})", 5},  // current or target: seq 0, 3, 6, 9 and 10
      {R"({"cmd":"thread_trace","kind":8})", 5},
      {R"({"cmd":"thread_trace","frame_lo":"5"})", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.request)["emitted"], c.emitted) << c.request;
  // With "newest" set, a count of 1 picks the last entry written, number 10, whose kind 2 is
  // reported by name.
  json r = ask(R"({"cmd":"thread_trace","newest":1,"count":1})");
  EXPECT_EQ(r["entries"][0]["seq"], 10);
  EXPECT_EQ(r["entries"][0]["name"], "restore");
  EXPECT_EQ(ask(R"({"cmd":"thread_trace_clear"})")["ok"], true);
  EXPECT_EQ(ask(R"({"cmd":"thread_trace"})")["total"], 0);

  expect_errors({{R"({"cmd":"restore_trace_window"})", "missing byte_seq"}});
  // A negative count gives an empty list instead of an error.
  EXPECT_TRUE(ask(R"({"cmd":"restore_trace","count":-4})")["entries"].empty());
  EXPECT_EQ(ask(R"({"cmd":"thread_ctx_ring"})")["ok"], true);
}

TEST_F(DebugLoaderCommands, SavedRegisterTraceDumpAndFind) {
  EXPECT_EQ(ask(R"({"cmd":"sreg_trace_find"})")["found"], false);
  on_emulator([] {
    // Entry 100 differs from the rest in both its function address and its first saved register,
    // so the search has exactly one entry to single out.
    for (uint64_t q = 0; q < 200; ++q) add_sreg(q, 0x1000, q == 100 ? 0x800223E0u : 0x80010000u, q == 100 ? 0 : 1);
  });
  // The upper bound is exclusive: 199 entries sit exactly at 80010000 and none is returned. The
  // lower bound in the next request is inclusive and accepts the same address. Both are
  // hexadecimal without a prefix.
  json r = ask(R"({"cmd":"sreg_trace_dump","func_hi":"80010000"})");
  EXPECT_EQ(r["emitted"], 0);
  r = ask(R"({"cmd":"sreg_trace_dump","func_lo":"80010000","count":4})");
  EXPECT_EQ(r["emitted"], 4);
  EXPECT_EQ(r["entries"][0]["seq"], 0);  // a filter scans from the oldest
  EXPECT_TRUE(r["entries"][0].contains("s7") && r["entries"][0].contains("prev_s3"));
  // The requested window of 200 is cut to 80 entries on each side. Around match 100 that gives
  // entries 20 to 180, which is 80 + 1 + 80 = 161.
  r = ask(R"({"cmd":"sreg_trace_find","window":200})");
  ASSERT_EQ(r["found"], true);
  EXPECT_EQ(r["match_seq"], 100);
  EXPECT_EQ(r["entries"].size(), 161u);  // 80 on each side
  EXPECT_EQ(ask(R"({"cmd":"sreg_trace_stats"})")["capacity"], 262144);
  ask(R"({"cmd":"sreg_trace_clear"})");
  EXPECT_EQ(ask(R"({"cmd":"sreg_trace_stats"})")["total"], 0);

  // The raw text is checked before it is parsed, so that a malformed reply shows up in the failure
  // message in full.
  std::string text = raw(R"({"cmd":"probe_trace"})");
  ASSERT_TRUE(json::accept(text)) << text;
  text = raw(R"({"cmd":"imask_trace"})");
  ASSERT_TRUE(json::accept(text)) << text;
  EXPECT_EQ(json::parse(text)["count"], 1);  // raised to one on an empty trace
  EXPECT_EQ(json::parse(text)["entries"].size(), 1u);
}

TEST_F(DebugLoaderCommands, LoaderSwitchesAndStatus) {
  const std::string status = raw(R"({"cmd":"overlay_loader_status"})");
  ASSERT_TRUE(json::accept(status)) << status;
  for (const char* key : {"cache_dir", "last_msg", "ci_enter", "image_warm_pending"})
    EXPECT_TRUE(json::parse(status).contains(key)) << key;
  expect_errors({
      {R"({"cmd":"overlay_static_entries"})", "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)"},
      {R"({"cmd":"overlay_native_event_granularity"})", "missing mode (conservative|normal)"},
  });
  // The mode name is case sensitive: with a capital C the setting reads back as normal.
  EXPECT_EQ(ask(R"({"cmd":"overlay_native_event_granularity","mode":"Conservative"})")["event_granularity"], "normal");
  EXPECT_EQ(ask(R"({"cmd":"overlay_native_event_granularity","mode":"conservative"})")["event_granularity"],
            "conservative");
  // Puts the mode back, because the setting would otherwise carry over into later requests.
  ask(R"({"cmd":"overlay_native_event_granularity","mode":"normal"})");
  // Values below 1 are raised to 1, so the limit never becomes zero or negative here.
  EXPECT_EQ(ask(R"({"cmd":"overlay_irq_ratelimit","n":-5})")["ratelimit"], 1);
  EXPECT_EQ(ask(R"({"cmd":"overlay_irq_suppress_off"})")["irq_suppress"], 0);
  json r = ask(R"({"cmd":"overlay_native_block","addr":"80010000"})");
  // Clearing comes before adding when both are given: the address blocked by the request above is
  // dropped and only the new one is left.
  r = ask(R"({"cmd":"overlay_native_block","clear":1,"addr":"80020000"})");
  EXPECT_EQ(r["blocked"], json::array({"0x00020000"}));  // the loader keeps physical addresses
  ask(R"({"cmd":"overlay_native_block","clear":1})");
  // These replies depend on the loader's state, so the test only demands that each is well-formed
  // JSON.
  for (const char* cmd : {"overlay_candidates", "overlay_native_ring", "overlay_shadow_dump", "overlay_shadow_detail",
                          "overlay_cps_probe", "overlay_diff_off", "overlay_native_on"}) {
    const std::string text = raw(std::string(R"({"cmd":")") + cmd + "\"}");
    EXPECT_TRUE(json::accept(text)) << cmd << ": " << text;
  }
}

TEST_F(DebugLoaderCommands, OverlayDumpWritesDirtyRunsInsideTheOutputFolder) {
  const TvTempDir dir;
  const std::string folder = dir.path().string();
  debug_server_set_output_dir(folder.c_str());
  on_emulator([] {
    // Each bit stands for one 4 KiB page, 32 pages to a word. Word 8 starts at page 256, which is
    // address 0x100000, and bit 31 of word 15 is page 511 at 0x1FF000.
    uint32_t words[64] = {};
    words[8] = 0x3u;              // pages 256 and 257
    words[15] = 0x80000000u;      // the last page of 2 MiB of RAM
    dirty_ram_set_bitmap_words(words, 64);
  });
  // Neighbouring dirty pages are joined into one region, so three pages give two regions of 8192
  // and 4096 bytes. The nested output folder does not exist beforehand and is created by the
  // command.
  json r = ask(R"({"cmd":"overlay_dump","lo":"0x100000","dir":"out/ov"})");
  ASSERT_EQ(r["regions"].size(), 2u);
  EXPECT_EQ(r["regions"][0]["addr"], "0x00100000");
  EXPECT_EQ(r["regions"][0]["size"], 8192);
  EXPECT_EQ(r["regions"][1]["size"], 4096);
  EXPECT_TRUE(std::filesystem::exists(folder + "/out/ov/" + r["regions"][0]["file"].get<std::string>()));
  // With no dirty page left, the dump below lists no regions but still creates its folder. It also
  // keeps these test pages from staying marked.
  on_emulator([] {
    uint32_t words[64] = {};
    dirty_ram_set_bitmap_words(words, 64);
  });
  r = ask(R"({"cmd":"overlay_dump","dir":"empty"})");
  EXPECT_TRUE(r["regions"].empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/empty"));
  // Both ways out of the output folder are refused: climbing up with ".." and giving an absolute
  // path.
  expect_errors({{R"({"cmd":"overlay_dump","dir":"../up"})", "path outside the debug output folder"},
                 {R"({"cmd":"overlay_fp_dump","path":"/etc/x.json"})", "path outside the debug output folder"},
                 {R"({"cmd":"event_ring_dump","path":"../e.json"})", "path outside the debug output folder"}});

  on_emulator([] {
    // Events recorded earlier would change the counts, so the ring is emptied before the five
    // known ones go in.
    event_ring_clear();
    for (int i = 0; i < 5; ++i) event_ring_record(1, i);
  });
  r = ask(R"({"cmd":"event_ring_dump","path":"rings/e.json"})");
  EXPECT_EQ(r["entries"], 5);
  EXPECT_TRUE(std::filesystem::exists(folder + "/rings/e.json"));
  // A request for 0 events is raised to 1, and the one for 10000 below is limited to the five that
  // exist.
  r = ask(R"({"cmd":"event_ring_tail","n":0})");
  EXPECT_EQ(r["ring"]["events"].size(), 1u);
  EXPECT_EQ(ask(R"({"cmd":"event_ring_tail","n":10000})")["ring"]["events"].size(), 5u);
  EXPECT_EQ(ask(R"({"cmd":"event_ring_clear"})")["cleared"], true);
  // Takes the output folder back before the temporary directory disappears at the end of the test.
  debug_server_set_output_dir(nullptr);
}

// The hook takes a plain function, which cannot capture anything, so the age it reports is passed
// through this variable.
uint64_t s_age = 0;
uint64_t fake_age() { return s_age; }

TEST_F(DebugLoaderCommands, AutocompileStatusWedgesOnlyWhileCapturing) {
  // Replacing the age source lets the test claim 45 seconds without a sample and no waiting. The
  // reply passes the age on, but the wedged flag stays 0.
  debug_autocompile_set_sample_age(fake_age);
  s_age = 45000;
  json r = ask(R"({"cmd":"autocompile_status"})");
  EXPECT_EQ(r["autocapture_enabled"], 0);
  EXPECT_EQ(r["autocapture"]["wedged"], 0);  // capture off: never wedged
  EXPECT_EQ(r["autocapture"]["ms_since_sample"], 45000);
  EXPECT_TRUE(r["compile"].is_object());
  // Removes the fake age source, so that later requests do not see the invented value.
  debug_autocompile_set_sample_age(nullptr);
  r = ask(R"({"cmd":"autocompile_run"})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r.contains("backend"));
  EXPECT_EQ(ask(R"({"cmd":"overlay_capture_dump"})")["ok"], true);
}

}  // namespace
