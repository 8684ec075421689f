// Execution-control, trace, dispatch, function-trace and quit commands over real loopback sockets.
// The traces nothing in this program writes are filled here through their ring records.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "debug/crash_trace.h"
#include "debug/debug_commands.h"
#include "debug/debug_hooks.h"
#include "debug/tests/debug_command_fixture.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/func_override.h"
#include "testing/child_process.h"

namespace {

using DebugExecCommands = DebugCommands;

// parity_trace_record takes a word reader; this one answers 0 for any address, so the records do
// not depend on what guest memory holds.
uint32_t zero_word(uint32_t) { return 0; }
// Registered only so that an override entry exists to be listed; what it returns plays no part in
// the checks.
int no_override(CPUState*) { return 0; }

// The cases run in order and each expects the state the one before it left. Enable 2 keeps the 0
// set up first, 1 turns the switch on, -5 and a missing value both keep it at 1, and 0 turns it
// off. Reordering the table changes the expected values.
TEST_F(DebugExecCommands, SwitchesChangeOnlyOnZeroOrOne) {
  // The switch is a global of the process, so its value is kept here and put back after the loop
  // for the tests that follow.
  const int saved = g_idle_skip_enabled;
  on_emulator([] { g_idle_skip_enabled = 0; });
  struct Case {
    const char* request;
    int enabled;
  } cases[] = {
      {R"({"cmd":"idle_skip","enable":2})", 0},
      {R"({"cmd":"idle_skip","enable":1})", 1},
      {R"({"cmd":"idle_skip","enable":-5})", 1},
      {R"({"cmd":"idle_skip"})", 1},
      {R"({"cmd":"idle_skip","enable":0})", 0},
  };
  for (const Case& c : cases) {
    const json r = ask(c.request);
    EXPECT_EQ(r["ok"], true) << c.request;
    EXPECT_EQ(r["enabled"], c.enabled) << c.request;
    for (const char* key : {"skips", "cycles_skipped", "last_quantum"}) EXPECT_TRUE(r.contains(key)) << key;
  }
  on_emulator([saved] { g_idle_skip_enabled = saved; });

  // Keyed embeddings parse as objects; the member-list embeddings splice into the reply.
  for (const char* cmd : {"lockstep", "lockstep_func", "xprobe"}) {
    // The reply is taken as text and checked with accept first, so a badly spliced embedding fails
    // with its text shown instead of throwing from parse.
    const std::string text = raw(std::string(R"({"cmd":")") + cmd + "\"}");
    ASSERT_TRUE(json::accept(text)) << text;
    EXPECT_TRUE(json::parse(text)[cmd].is_object()) << cmd;
  }
  // A window needs both ends: lo alone changes nothing.
  const json before = ask(R"({"cmd":"lockstep"})");
  // Whole replies are compared, so any field that moved because of the lone lo would show.
  EXPECT_EQ(ask(R"({"cmd":"lockstep","lo":5})"), before);
  for (const char* cmd : {"data_shards", "vsync_query_hle", "kernel_bless", "game_options", "xlate"}) {
    const std::string text = raw(std::string(R"({"cmd":")") + cmd + "\"}");
    EXPECT_TRUE(json::accept(text)) << text;
  }
  EXPECT_TRUE(ask(R"({"cmd":"game_options"})")["go"].is_object());
  EXPECT_TRUE(ask(R"({"cmd":"kernel_bless"})")["patch_skips"].is_number_unsigned());
  const std::string warm = raw(R"({"cmd":"warm_cd_route","id":4})");
  ASSERT_GE(warm.size(), 2u);
  EXPECT_EQ(warm.substr(warm.size() - 2), "\n\n");  // ends with an empty line
  // Only the text before the first newline is the JSON object; the empty line after it is framing.
  EXPECT_TRUE(json::accept(warm.substr(0, warm.find('\n'))));

  // No warmup is given, and the reply must report it as 0 rather than a value left from an earlier
  // arm.
  const json armed = ask(R"({"cmd":"xprobe_arm","frame_trip":3,"stk_kb":7})");
  EXPECT_EQ(armed["frame_trip"], 3);
  EXPECT_EQ(armed["stk_kb"], 7);
  EXPECT_EQ(armed["warmup"], 0);
  on_emulator([] { dirty_ram_xprobe_arm(0, 0, 0); });
}

TEST_F(DebugExecCommands, XprobeWatchNotesAnEmptyList) {
  // A null list empties the watch, which may still hold targets from elsewhere in the process. The
  // same call at the end leaves it empty again.
  on_emulator([] { dirty_ram_xprobe_watch_set(nullptr); });
  json r = ask(R"({"cmd":"xprobe_watch"})");
  EXPECT_EQ(r["count"], 0);
  EXPECT_TRUE(r["watching"].empty());
  EXPECT_TRUE(r.contains("note"));
  r = ask(R"({"cmd":"xprobe_watch","targets":"0x80010000"})");
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["watching"], json::array({"0x00010000"}));  // the watch keeps physical addresses
  EXPECT_FALSE(r.contains("note"));
  on_emulator([] { dirty_ram_xprobe_watch_set(nullptr); });
}

TEST_F(DebugExecCommands, FuncOverrideEscapesIdsAndNamesSelfCredit) {
  // The override table is shared by the whole process: cleared here so the counts start from 0,
  // and again at the end so that no_override does not stay registered.
  on_emulator([] { func_override_clear_for_test(); });
  json r = ask(R"({"cmd":"func_override"})");
  EXPECT_EQ(r["count"], 0);
  EXPECT_TRUE(r["overrides"].empty());
  on_emulator([] {
    func_override_add("quo\"te\\", 0x80012340u, no_override, -1);
    func_override_add("plain", 0x80012380u, no_override, 12);
  });
  r = ask(R"({"cmd":"func_override"})");
  ASSERT_EQ(r["count"], 2);
  EXPECT_EQ(r["overrides"][0]["id"], "quo\"te\\");
  EXPECT_EQ(r["overrides"][0]["credit"], "self");
  EXPECT_EQ(r["overrides"][0]["addr"], "0x00012340");  // overrides are keyed by physical address
  EXPECT_EQ(r["overrides"][1]["credit"], 12);
  EXPECT_EQ(r["overrides"][1]["guarded"], 0);
  on_emulator([] { func_override_clear_for_test(); });
}

TEST_F(DebugExecCommands, SynthRecurseSaysItIsNotAvailable) {
  // The id is echoed even though the command fails, so a client can still match the refusal to its
  // request.
  const json r = ask(R"({"cmd":"synth_recurse","id":6})");
  EXPECT_EQ(r["id"], 6);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "synth_recurse is not available in this build");
}

TEST_F(DebugExecCommands, ParityDumpClampsAndCollapsesRuns) {
  json r = ask(R"({"cmd":"parity_ctl","reset":1,"arm":1})");
  EXPECT_EQ(r["armed"], 1);
  EXPECT_EQ(r["total"], 0);
  on_emulator([] {
    parity_trace_config(0, 0, 0, 0, nullptr, 0);
    // Three records of kind 0 at 0x80010000, 0x80010004 and 0x80010008 form one run. The kind 3
    // record after them breaks it, and the last kind 0 record starts another, so five records make
    // three runs.
    for (int i = 0; i < 3; ++i) parity_trace_record(0, 0x80010000u + i * 4, 0, 0, 0x80020000u, zero_word);
    parity_trace_record(3, 0x80010100u, 0, 0, 0, zero_word);
    parity_trace_record(0, 0x80010200u, 0, 0, 0, zero_word);
  });
  const std::string text = raw(R"({"cmd":"parity_dump","count":0})");
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  r = json::parse(text.substr(0, text.find('\n')));
  EXPECT_EQ(r["total"], 5);
  EXPECT_EQ(r["count"], 1);  // 0 copies one entry, the newest
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0]["pc"], "0x80010200");

  r = ask(R"({"cmd":"parity_dump","transitions":1})");
  // With transitions set, count still tells how many records were looked at, 5, while emitted
  // tells how many runs were listed, 3.
  EXPECT_EQ(r["count"], 5);
  ASSERT_EQ(r["emitted"], 3);
  EXPECT_EQ(r["entries"][0]["reps"], 3);
  EXPECT_EQ(r["entries"][0]["pc"], "0x80010008");  // the run's last entry
  EXPECT_EQ(r["entries"][1]["kind"], "yield");
  EXPECT_EQ(r["entries"][0]["w"].size(), 6u);
  EXPECT_EQ(r["entries"][0]["wwcy"].size(), 6u);
  // Without transitions the same five records are listed one by one.
  EXPECT_EQ(ask(R"({"cmd":"parity_dump"})")["emitted"], 5);

  r = ask(R"({"cmd":"parity_ctl","reset":1,"arm":0})");
  EXPECT_EQ(r["armed"], 0);
  EXPECT_EQ(r["total"], 0);
  EXPECT_TRUE(ask(R"({"cmd":"parity_dump"})")["entries"].empty());
}

TEST_F(DebugExecCommands, DevtraceDumpFiltersCyclesAndSources) {
  ask(R"({"cmd":"devtrace_ctl","reset":1,"arm":1})");
  on_emulator([] {
    // The first argument is the source and the second the detail: the note (2, 7) is the one read
    // back below as cdrom with detail 7.
    device_trace_note(0, 1);
    device_trace_note(2, 7);
    device_trace_note(0, 2);
  });
  struct Case {
    const char* request;
    int emitted;
  } cases[] = {
      {R"({"cmd":"devtrace_dump"})", 3},
      {R"({"cmd":"devtrace_dump","src":2})", 1},
      {R"({"cmd":"devtrace_dump","count":2})", 2},
      {R"({"cmd":"devtrace_dump","cyc_lo":"0x100","cyc_hi":"0x100"})", 0},
      {R"({"cmd":"devtrace_dump","src":9})", 0},
  };
  // The total stays 3 for each request, because filters and count limit only what is emitted, not
  // what was recorded.
  for (const Case& c : cases) {
    const json r = ask(c.request);
    EXPECT_EQ(r["total"], 3) << c.request;
    EXPECT_EQ(r["emitted"], c.emitted) << c.request;
  }
  const json r = ask(R"({"cmd":"devtrace_dump","src":2})");
  EXPECT_EQ(r["events"][0]["src"], "cdrom");
  EXPECT_EQ(r["events"][0]["detail"], 7);
  EXPECT_EQ(ask(R"({"cmd":"devtrace_ctl","reset":1,"arm":0})")["total"], 0);
}

TEST_F(DebugExecCommands, DispatchSetAndSegmentMisses) {
  json r = ask(R"({"cmd":"dispatch_check","addr":"0x80010000"})");
  EXPECT_EQ(r["found"], false);
  EXPECT_EQ(r["addr"], "0x80010000");
  // A quoted address follows C number prefixes: the leading 0 makes 010 octal, which is 8.
  EXPECT_EQ(ask(R"({"cmd":"dispatch_check","addr":"010"})")["addr"], "0x00000008");
  on_emulator([] { debug_dispatched_insert(0x80010000u); });
  EXPECT_EQ(ask(R"({"cmd":"dispatch_check","addr":"0x80010000"})")["found"], true);
  // 2147549184 is 0x80010000, the address inserted just above, so both spellings must find the
  // same entry.
  EXPECT_EQ(ask(R"({"cmd":"dispatch_check","addr":2147549184})")["found"], true);  // unquoted decimal

  const std::string tail = raw(R"({"cmd":"dispatch_tail","count":5})");
  EXPECT_EQ(tail.substr(tail.find('\n') + 1), "]}\n");  // closed as its own piece

  // Two misses share an address and differ only in frame, 3 and 4; the third is at another
  // address. That gives a total of 3 but only 2 unique, with the shared address counted twice in
  // the summary.
  on_emulator([] {
    psx_segment_miss_reset();
    psx_segment_miss_record(0x00012340u, 0x80012340u, 1, 2, 3);
    psx_segment_miss_record(0x00012340u, 0x80012340u, 1, 2, 4);
    psx_segment_miss_record_kind(0xBFC01230u, 5, 1);
  });
  r = ask(R"({"cmd":"segment_misses","tail":10})");
  EXPECT_EQ(r["total"], 3);
  ASSERT_EQ(r["tail"], 3);
  EXPECT_EQ(r["entries"][0]["frame"], 3);
  EXPECT_EQ(r["entries"][2]["kind"], "bios");
  // Without a tail the reply groups the misses by address instead of listing each one.
  r = ask(R"({"cmd":"segment_misses"})");
  ASSERT_EQ(r["summary"].size(), 2u);
  EXPECT_EQ(r["summary"][0]["count"], 2);
  EXPECT_EQ(r["summary"][0]["pc"], "0x00012340");
  r = ask(R"({"cmd":"dispatch_stats"})");
  EXPECT_EQ(r["segment_miss_total"], 3);
  EXPECT_EQ(r["segment_miss_unique"], 2);
  on_emulator([] { psx_segment_miss_reset(); });
}

TEST_F(DebugExecCommands, FunctionTraceRangesFilterAndClear) {
  on_emulator([] {
    // The records are written straight into the ring. The function address cycles through four
    // values 0x100 apart, so each address belongs to every fourth sequence number, and exit_seq is
    // always seq plus 7.
    for (uint64_t q = 0; q < 3000; ++q) {
      DebugFnEntry& e = *debug_ring_entry<DebugFnEntry>(kRingFnEntry, q);
      e = DebugFnEntry{};
      e.seq = q;
      e.func = 0x80010000u + static_cast<uint32_t>(q % 4) * 0x100;
      e.depth = 2;
      e.exit_seq = q + 7;
    }
    // The commands take the number of entries from this counter, so it has to match the 3000
    // records filled above.
    g_debug_fn_trace.entry_seq = 3000;
    DebugFnExit& x = *debug_ring_entry<DebugFnExit>(kRingFnExit, 0);
    x = DebugFnExit{0, 4, 0x80010100u, 1, 2, 1, 9};
    g_debug_fn_trace.exit_seq = 1;
  });
  // Counts are capped at 2048 and default to 256. A start of 5000 lies past the last entry, and
  // 2990 leaves only 2990 to 2999. In the last case one in four of the first 40 entries is at
  // 0x80010100, giving 10; the high address is exclusive, or those at 0x80010200 would make it 20.
  // Addresses are hexadecimal with or without 0x.
  struct Case {
    const char* request;
    int emitted;
  } cases[] = {
      {R"({"cmd":"fn_entry_dump","count":5000})", 2048},
      {R"({"cmd":"fn_entry_dump"})", 256},
      {R"({"cmd":"fn_entry_dump","seq_lo":"5000"})", 0},
      {R"({"cmd":"fn_entry_dump","seq_lo":"2990","count":100})", 10},
      {R"({"cmd":"fn_entry_dump","seq_lo":"0","seq_hi":"40","addr_lo":"80010100","addr_hi":"0x80010200"})", 10},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.request)["emitted"], c.emitted) << c.request;
  json r = ask(R"({"cmd":"fn_entry_dump","seq_lo":"2999"})");
  EXPECT_EQ(r["entries"][0]["exit_seq"], 3006);
  EXPECT_EQ(r["entries"][0]["depth"], 2);
  r = ask(R"({"cmd":"fn_exit_dump"})");
  ASSERT_EQ(r["emitted"], 1);
  EXPECT_EQ(r["entries"][0]["entry_seq"], 4);
  EXPECT_EQ(r["entries"][0]["func"], "0x80010100");
  // The tail has its own cap of 256 and lists oldest first, so index 255 holds the newest entry,
  // 2999. Its entries are shorter than those of the dump and carry no depth.
  r = ask(R"({"cmd":"fn_entry_tail","count":1000})");
  EXPECT_EQ(r["emitted"], 256);
  EXPECT_EQ(r["entries"][255]["seq"], 2999);
  EXPECT_FALSE(r["entries"][0].contains("depth"));

  // A filter given only its high end keeps the low end and turns the trace on.
  r = ask(R"({"cmd":"fn_filter","lo":"80010000","hi":"0x80020000"})");
  EXPECT_EQ(r["lo"], "0x80010000");
  r = ask(R"({"cmd":"fn_filter","hi":"80030000"})");
  EXPECT_EQ(r["lo"], "0x80010000");
  EXPECT_EQ(r["hi"], "0x80030000");
  EXPECT_EQ(r["active"], 1);
  EXPECT_EQ(ask(R"({"cmd":"fn_disable"})")["active"], 0);
  // The ring holds far more than the 3000 entries written here, so none of them was overwritten.
  EXPECT_EQ(ask(R"({"cmd":"fn_stats"})")["entry_capacity"], 262144);

  EXPECT_EQ(ask(R"({"cmd":"fn_clear"})")["ok"], true);
  r = ask(R"({"cmd":"fn_stats"})");
  EXPECT_EQ(r["entry_total"], 0);
  EXPECT_EQ(r["exit_total"], 0);
  // Record 5 held 0x80010100 before the clear. Reading 0 shows that the storage itself was
  // emptied, not just the counters.
  on_emulator([] { EXPECT_EQ(debug_ring_entry<DebugFnEntry>(kRingFnEntry, 5)->func, 0u); });  // pages given back
  EXPECT_EQ(ask(R"({"cmd":"fn_entry_tail"})")["emitted"], 0);
}

// Set as the program's shutdown in the quit child: shows the client already had its reply and the
// exit origin was recorded first.
std::thread* s_quit_client = nullptr;
// Written by the client thread and read only after that thread is joined, which is what makes the
// unlocked access valid.
std::string s_quit_reply;
void quit_shutdown() {
  // Joining first waits until the client has finished its request, so the line printed next holds
  // the complete reply.
  if (s_quit_client) s_quit_client->join();
  std::printf("reply=%s|origin=%s\n", s_quit_reply.c_str(), psx_crash_trace_exit_origin());
  // Flushed here so that the parent gets the line however the process ends afterwards.
  std::fflush(stdout);
  debug_server_shutdown();
}

TEST(DebugQuit, RepliesThenShutsDownWithStatusZero) {
  // The command ends the process it runs in, so it is run in a child and judged by its exit status
  // and output.
  const TvChildResult r = tv_run_in_child({}, [] {
    const int port = tv_free_loopback_port();
    debug_server_init(port);
    debug_server_set_shutdown(quit_shutdown);
    // The request blocks until it is answered, and the answer comes from the polling loop below,
    // so the client needs a thread of its own. The thread object must outlive this statement
    // because quit_shutdown joins it.
    s_quit_client = new std::thread([port] { debug_client_request(port, R"({"cmd":"quit","id":9})", 10000, &s_quit_reply); });
    // The loop has no exit of its own: the child ends only through the quit command or by being
    // stopped from outside.
    for (;;) debug_server_poll(), usleep(1000);
    return 1;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
  // The newline that ends the reply is kept in the string, so it appears before the origin part.
  EXPECT_NE(r.out.find("reply={\"id\":9,\"ok\":true}\n|origin=tcp_quit"), std::string::npos) << r.out;
}

}  // namespace
