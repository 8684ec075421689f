// The run report's document, the freeze dump's name, classifier and policy, the interpreter report
// and the BIOS phase line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "debug/crash_trace.h"
#include "debug/interp_report.h"
#include "diag/diag_services.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dirty_ram_probes.h"
#include "runtime/exec/fntrace.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// Shared by the cases that build a report in this process; each build overwrites the one before.
std::vector<char> g_buffer(8u << 20);

// Parses exactly the n bytes written. The returned value owns its data, so it stays usable after a
// later build reuses the buffer.
nlohmann::json build(const char* reason) {
  const size_t n = psx_crash_trace_build(reason, g_buffer.data(), g_buffer.size());
  EXPECT_GT(n, 0u);
  return nlohmann::json::parse(std::string(g_buffer.data(), n));
}

TEST(RunReport, SectionsInOrder) {
  // With no CPU to read, the cpu section is null and the register peeks report address zero.
  debug_cpu_ptr = nullptr;
  const size_t n = psx_crash_trace_build("atexit", g_buffer.data(), g_buffer.size());
  const std::string text(g_buffer.data(), n);
  const char* order[] = {"reason", "exit_origin", "autocompile_degraded", "autocompile_degraded_reason", "build",
                         "timestamp", "frame", "dispatch_depth", "last_func_addr", "last_store_pc",
                         "interp_unsupported", "start_refused", "launcher_status", "disc_warning",
                         "changethread_in_handler", "interp_detail", "overlay_capture_queue", "settings", "kbless",
                         "break_guest_vector", "cpu", "ram_peeks", "low_ram_at_entry", "cdrom", "overlay_loader",
                         "recursion_func", "recent_fn", "dispatch_tail", "unknown_dispatch_tail", "segment_misses",
                         "dirty_block_tail"};
  size_t at = 0;
  for (const char* key : order) {
    // The order is checked in the raw text because the parsed object sorts its keys. The newline
    // and two spaces match top-level keys only, and searching on from the last hit makes a key
    // that comes too early fail.
    const size_t found = text.find(std::string("\n  \"") + key + "\": ", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  const auto j = nlohmann::json::parse(text);
  EXPECT_TRUE(j["cpu"].is_null());
  EXPECT_EQ(j["ram_peeks"]["ra"]["addr"], "0x00000000");
  EXPECT_EQ(j["ram_peeks"]["s0"]["addr"], "0x00000000");
  EXPECT_EQ(j["unknown_dispatch_tail"]["total"], 0);
  EXPECT_EQ(j["unknown_dispatch_tail"]["entries"], nlohmann::json::array());
  EXPECT_EQ(j["build"].get<std::string>().size() > 10, true);
  EXPECT_EQ(j["timestamp"].get<std::string>().size(), 20u);
  EXPECT_EQ(j["settings"]["notice"], "");
}

TEST(RunReport, ReasonEscapingAndEmpty) {
  // The quote and the backslash are escaped and survive parsing, while the newline is dropped.
  EXPECT_EQ(build("a\"b\\c\nd")["reason"], "a\"b\\cd");
  EXPECT_EQ(build("")["reason"], "(unknown)");
  EXPECT_EQ(build(nullptr)["reason"], "(unknown)");
  // Nothing is left once the control characters are gone, so this counts as an empty reason.
  EXPECT_EQ(build("\n\t")["reason"], "(unknown)");
  // An overlong reason is cut to 382 characters, and the document around it must still parse.
  EXPECT_EQ(build(std::string(1000, 'x').c_str())["reason"].get<std::string>().size(), 382u);
}

TEST(RunReport, CpuAndJalTarget) {
  memory_init("/dev/zero");
  CPUState cpu{};
  cpu.pc = 0x80010000u;
  // Bits 0 and 10 of the status register, which the report shows as iec and im2.
  cpu.cop0[12] = 0x401;
  // A MIPS call returns past its delay slot, so the call sits 8 bytes before the return address.
  cpu.gpr[31] = 0x80001010u;  // the word at 0x80001008 is a JAL
  cpu.gpr[16] = 0x8;
  uint8_t* ram = memory_get_ram_ptr();
  ASSERT_NE(ram, nullptr);
  // Opcode 3 with the target as a word index. The top four bits come from the address of the call,
  // which turns 0x2000 into 0x80002000.
  const uint32_t jal = (3u << 26) | (0x00002000u >> 2);
  std::memcpy(ram + 0x1008, &jal, 4);
  debug_cpu_ptr = &cpu;
  auto j = build("x");
  EXPECT_EQ(j["cpu"]["pc"], "0x80010000");
  EXPECT_EQ(j["cpu"]["iec"], 1);
  EXPECT_EQ(j["cpu"]["im2"], 1);
  EXPECT_EQ(j["cpu"]["gpr"].size(), 32u);
  EXPECT_EQ(j["ram_peeks"]["jal_target"]["addr"], "0x80002000");
  EXPECT_EQ(j["ram_peeks"]["jal_target"]["len"], 64);
  // This peek starts 0x20 bytes before the return address, so it takes in the call and the code
  // leading up to it.
  EXPECT_EQ(j["ram_peeks"]["ra"]["addr"], "0x80000FF0");
  EXPECT_EQ(j["ram_peeks"]["s0"]["addr"], "0x00000008");
  EXPECT_EQ(j["ram_peeks"]["scratchpad"]["len"], 1024);
  // Without a JAL before the return address there is no target to follow, and the section stays
  // present but empty.
  const uint32_t nop = 0;
  std::memcpy(ram + 0x1008, &nop, 4);
  j = build("x");
  EXPECT_EQ(j["ram_peeks"]["jal_target"], nlohmann::json::parse(R"({"addr":"0x00000000","len":0,"hex":""})"));
  // The CPU state is a local, so the global must let go of it before the case ends, or a later
  // report would read a dead object.
  debug_cpu_ptr = nullptr;
}

TEST(RunReport, PeekStopsAtRamAndScratchpadEnds) {
  memory_init("/dev/zero");
  uint8_t out[64];
  // A peek that runs off the end is shortened, not refused: the scratchpad ends at 0x1F800400,
  // which leaves 16 of the 64 bytes. RAM ending at 0x80200000 gives the same count below.
  EXPECT_EQ(crash_peek_guest(0x1F8003F0u, out, 64), 16u);
  EXPECT_EQ(crash_peek_guest(0x1F801000u, out, 64), 0u);
  EXPECT_EQ(crash_peek_guest(0x801FFFF0u, out, 64), 16u);
  EXPECT_EQ(crash_peek_guest(0x80000000u, nullptr, 64), 0u);
}

TEST(RunReport, ReplacedAtEveryDoorAndUnwritableDirLeavesNothing) {
  const TvTempDir tmp("tv_report");
  const std::string dir = tmp.str();
  auto r = tv_run_in_child({}, [&]() -> int {
    // Changing the folder inside the child leaves the working directory of the other cases alone.
    if (chdir(dir.c_str()) != 0) return 9;
    psx_crash_trace_dump("one", 0);
    psx_crash_trace_dump("two", 0);
    std::ifstream in("psx_last_run_report.json");
    std::stringstream s;
    s << in.rdbuf();
    if (nlohmann::json::parse(s.str())["reason"] != "two") return 1;
    chmod(".", 0555);
    unlink("psx_last_run_report.json");  // fails too: the directory is read-only
    // An arbitrary value that must survive the failing dump: writing a report may not disturb the
    // errno of the code that called it.
    errno = 1234;
    psx_crash_trace_dump("three", 0);
    if (errno != 1234) return 2;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The mode was changed on the folder itself and outlives the child, so it is put back here to
  // let the cleanup delete its contents.
  chmod(dir.c_str(), 0755);
  // Root can write anyway; otherwise the file still says "two" and nothing else was left behind.
  std::ifstream in(dir + "/psx_last_run_report.json");
  std::stringstream s;
  s << in.rdbuf();
  const auto reason = nlohmann::json::parse(s.str())["reason"];
  if (geteuid() != 0) {
    EXPECT_EQ(reason, "two");
  }
  std::system(("ls -A '" + dir + "' | grep -v '^psx_last_run_report.json$' | grep -q . && exit 1; rm -rf '" + dir +
               "'")
                  .c_str());
}

// With a report folder set (the program's data folder), the report lands there and nothing is
// written into the working folder.
TEST(RunReport, GoesIntoTheReportFolder) {
  const TvTempDir tmp("tv_report_dir");
  const std::string work = tmp.str() + "/work", data = tmp.str() + "/data";
  mkdir(work.c_str(), 0755);
  mkdir(data.c_str(), 0755);
  // The report folder is set in a child, so the setting ends with that process and does not
  // redirect the reports of other cases.
  auto r = tv_run_in_child({}, [&]() -> int {
    if (chdir(work.c_str()) != 0) return 9;
    psx_crash_trace_set_report_dir(data.c_str());
    psx_crash_trace_dump("here", 0);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::ifstream in(data + "/psx_last_run_report.json");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(nlohmann::json::parse(s.str(), nullptr, false).value("reason", ""), "here");
  // Checks the working folder as well, since a report written to both places would pass the check
  // above.
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

TEST(FreezeDump, FileNameAndLimits) {
  char name[128];
  ASSERT_EQ(freeze_dump_format_path(name, sizeof name, "psx-runtime", 1700000000, 0), 1);
  EXPECT_STREQ(name, "psx_freeze_dump_psx-runtime_1700000000_0.json");
  char small[20];
  // The full name has 45 characters. One that does not fit is reported as 0, so the caller never
  // opens a file under a shortened name.
  EXPECT_EQ(freeze_dump_format_path(small, sizeof small, "psx-runtime", 1700000000, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(nullptr, 10, "x", 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(name, sizeof name, nullptr, 1, 0), 0);
}

// Two fatal dumps in one process must leave a single file, numbered 0. The child gives the case a
// process that has not dumped yet.
TEST(FreezeDump, OncePerProcessAndParses) {
  const TvTempDir tmp("tv_dump");
  const std::string dir = tmp.str();
  auto r = tv_run_in_child({}, [&]() -> int {
    if (chdir(dir.c_str()) != 0) return 9;
    freeze_heartbeat_start("");  // keeps the default label
    freeze_heartbeat_fatal_dump("a");
    freeze_heartbeat_fatal_dump("b");
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> names;
  FILE* ls = popen(("ls '" + dir + "'").c_str(), "r");
  char line[256];
  while (fgets(line, sizeof line, ls)) names.emplace_back(line, strcspn(line, "\n"));
  pclose(ls);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("psx_freeze_dump_psx-runtime_", 0), 0u);
  // The time in the middle of the name varies, so only the label before it and the number after it
  // are compared.
  EXPECT_EQ(names[0].substr(names[0].size() - 7), "_0.json");
  std::ifstream in(dir + "/" + names[0]);
  std::stringstream s;
  s << in.rdbuf();
  const auto j = nlohmann::json::parse(s.str());
  EXPECT_EQ(j["backend"], "psx-runtime");
  EXPECT_EQ(j["caps"]["frames"], 3600);
  EXPECT_TRUE(j["frame_history"].is_array());
  EXPECT_EQ(j["cpu"]["gpr"].size(), 32u);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Each case is a run of samples, oldest first, with the verdict expected for it. Time that stands
// still or goes back is a hard freeze, and a small rise means slow frames. Once time has moved far
// enough, a huge jump in work is a storm, and little work with unchanged state is a spin.
TEST(FreezeDump, WedgeClassifier) {
  // Despite its name, a nonzero answer from this check overrules a spin verdict and gives
  // kWedgeNone.
  auto spin = [](uint32_t, int, int) { return 1; };
  struct Case {
    const char* what;
    std::vector<FreezeSample> s;
    // How many different functions ran: 9 is varied enough to rule a spin out, 3 is not, and -1
    // means that none could be fetched and leaves the verdict to the samples.
    int distinct;
    int (*check)(uint32_t, int, int);
    int kind;
  } cases[] = {
      {"one sample", {{0, 0, 1, 1}}, 3, nullptr, kWedgeNone},
      {"equal t", {{5, 0, 1, 1}, {5, 0, 1, 1}}, 3, nullptr, kWedgeHardFreeze},
      {"t backwards", {{9, 0, 1, 1}, {5, 0, 1, 1}}, 3, nullptr, kWedgeHardFreeze},
      {"work storm", {{0, 0, 1, 1}, {100, 2000100, 1, 1}}, 3, nullptr, kWedgeReentryStorm},
      {"t rises by 5", {{0, 0, 1, 1}, {5, 1, 1, 1}}, 3, nullptr, kWedgeSlowFrames},
      {"spin", {{0, 0, 1, 1}, {100, 5, 1, 1}}, 3, nullptr, kWedgeSpinFreeze},
      {"state moved", {{0, 0, 1, 1}, {50, 0, 2, 1}, {100, 5, 1, 1}}, 3, nullptr, kWedgeNone},
      {"diverse functions", {{0, 0, 1, 1}, {100, 5, 1, 1}}, 9, nullptr, kWedgeNone},
      {"no fetchable functions", {{0, 0, 1, 1}, {100, 5, 1, 1}}, -1, nullptr, kWedgeSpinFreeze},
      {"check says moving", {{0, 0, 1, 1}, {100, 5, 1, 1}}, 3, spin, kWedgeNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(freeze_wedge_classify(c.s.data(), static_cast<int>(c.s.size()), c.distinct, c.check), c.kind) << c.what;
}

TEST(FreezeDump, DistinctSetAndDiversity) {
  FreezeDistinctSet set{};
  for (uint32_t v = 1; v <= 8; ++v) EXPECT_EQ(freeze_distinct_add(&set, v), 0);
  // A value already in the set needs no room, so it is accepted even when all eight places are
  // taken.
  EXPECT_EQ(freeze_distinct_add(&set, 3), 0);
  // The ninth distinct value does not fit, and the return of 1 tells the caller so.
  EXPECT_EQ(freeze_distinct_add(&set, 9), 1);
  EXPECT_EQ(freeze_distinct_add(&set, 10), 1);
  auto fetch = [](uint64_t i, uint32_t* fn, int* skip) {
    *fn = static_cast<uint32_t>(i % 4);
    *skip = i == 7;
    return 1;
  };
  // Index 7 is skipped, but its function 3 was already seen at index 3, so all four are counted.
  EXPECT_EQ(freeze_window_fn_diversity(0, 10, 0, fetch), 4);
  // An empty window gives -1, not 0, which the classifier treats as unknown.
  EXPECT_EQ(freeze_window_fn_diversity(5, 5, 0, fetch), -1);
  auto many = [](uint64_t i, uint32_t* fn, int* skip) {
    *fn = static_cast<uint32_t>(i);
    *skip = 0;
    return 1;
  };
  // Counting ends once the set of eight overflows, so 9 stands for more than eight, even with a
  // hundred different functions.
  EXPECT_EQ(freeze_window_fn_diversity(0, 100, 50, many), 9);
}

// Observe answers 1 when a dump should be written, and record_result then tells the policy how
// that went. A written dump latches its class, which keeps the same trouble from filling the disk
// with dumps.
TEST(FreezeDump, Policy) {
  FreezeDumpPolicy p{};
  EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeReentryStorm, 0), 1);
  EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeReentryStorm, 0), 0);  // same active event
  EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeHardFreeze, 0), 1);    // escalation
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(p.hard_latched, 1u);
  // Hard and fatal wedges share one latch, so the hard dump already written covers this one.
  EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeFatal, 0), 0);
  EXPECT_EQ(freeze_dump_policy_observe(nullptr, kWedgeHardFreeze, 0), 0);
  EXPECT_EQ(freeze_dump_policy_observe(&p, kWedgeHardFreeze, 1), 0);

  // A written kind-2 dump latches the general class; 600 healthy ticks re-arm it once.
  FreezeDumpPolicy q{};
  ASSERT_EQ(freeze_dump_policy_observe(&q, kWedgeReentryStorm, 0), 1);
  freeze_dump_policy_record_result(&q, 1);
  // Twenty healthy ticks end the event but do not lift the latch, so the next storm is a new event
  // that is counted as suppressed.
  for (int i = 0; i < 20; ++i) freeze_dump_policy_observe(&q, kWedgeNone, 0);
  EXPECT_EQ(q.event_active, 0u);
  EXPECT_EQ(freeze_dump_policy_observe(&q, kWedgeReentryStorm, 0), 0);
  EXPECT_EQ(q.suppressed, 1u);
  for (int i = 0; i < 600; ++i) freeze_dump_policy_observe(&q, kWedgeNone, 0);
  EXPECT_EQ(q.general_latched, 0u);
  EXPECT_EQ(q.general_rearmed, 1u);
  // Slow frames belong to the same general class as storms, so this dump uses up the one re-arm.
  EXPECT_EQ(freeze_dump_policy_observe(&q, kWedgeSlowFrames, 0), 1);
  freeze_dump_policy_record_result(&q, 1);
  for (int i = 0; i < 700; ++i) freeze_dump_policy_observe(&q, kWedgeNone, 0);
  EXPECT_EQ(q.general_latched, 1u) << "re-armed only once";

  // Three failures give up on that class.
  FreezeDumpPolicy f{};
  for (int i = 0; i < 3; ++i) {
    // A failed dump leaves the event open, so the same wedge asks again on the next tick until the
    // third failure latches the class.
    ASSERT_EQ(freeze_dump_policy_observe(&f, kWedgeSpinFreeze, 0), 1) << i;
    freeze_dump_policy_record_result(&f, 0);
  }
  EXPECT_EQ(f.general_latched, 1u);
  EXPECT_EQ(f.dumps_failed, 3u);
  EXPECT_EQ(freeze_dump_policy_observe(&f, kWedgeSpinFreeze, 0), 0);
}

// The report is built twice from the same input, before and after the preload snapshot is marked
// closed, to show how the counts are split at game entry.
TEST(InterpReport, HottestOrderAndBeforeGameEntry) {
  std::vector<DirtyRamPcEntry> table(8);
  table[0] = {0x00001000, 5, 50, 1, 0, 0, 0};
  table[1] = {0x00080000, 9, 90, 2, 0xABCD, 1, 0x80001234};
  table[2] = {0x00000800, 5, 50, 1, 0, 0, 0};
  table[3] = {0x00200000, 0, 0, 0, 0, 0, 0};  // no hits: ignored
  PsxInterpReportInput in{};
  // The kernel ends where the text begins, so the entries at 0x800 and 0x1000 are kernel and the
  // one at 0x80000 is text.
  in.kernel_end = 0x10000;
  in.text_lo = 0x10000;
  in.text_hi = 0x100000;
  in.interpreter[1] = 1000;
  in.misses[2] = 7;
  in.table = table.data();
  in.table_size = static_cast<uint32_t>(table.size());
  uint64_t pre[kPreloadReportWords] = {};
  in.preload = pre;
  std::vector<char> buf(65536);
  const int n = psx_interp_report_json(buf.data(), buf.size(), &in);
  ASSERT_GT(n, 0);
  const auto j = nlohmann::json::parse(std::string(buf.data(), n));
  const auto& hot = j["per_address"]["hottest"];
  ASSERT_EQ(hot.size(), 3u);
  EXPECT_EQ(hot[0]["pc"], "0x00080000");
  EXPECT_EQ(hot[0]["place"], "text");
  EXPECT_EQ(hot[1]["pc"], "0x00000800");  // equal hits: lower pc first
  EXPECT_EQ(hot[2]["pc"], "0x00001000");
  // The two kernel entries have 5 hits each.
  EXPECT_EQ(j["per_address"]["by_place"]["kernel"]["hits"], 10);
  // Until the snapshot is closed everything counts as preload, so nothing has run after entry and
  // the preload misses equal the total.
  EXPECT_EQ(j["interpreter_after_game_entry"]["insns_run"], 0);
  EXPECT_EQ(j["loader_miss_preload"], j["loader_miss"]);
  EXPECT_EQ(j["loader_miss"]["above_kernel"]["stale_bytes"], 7);

  // Holds the frame plus one, so that zero can mean not closed yet; 11 is reported as frame 10.
  pre[kPreloadClosedFrame] = 11;
  pre[kPreloadInterpreter + 1] = 400;
  const auto k = nlohmann::json::parse(std::string(buf.data(), psx_interp_report_json(buf.data(), buf.size(), &in)));
  // The total of 1000 less the 400 already run at game entry.
  EXPECT_EQ(k["interpreter_after_game_entry"]["insns_run"], 600);
  EXPECT_EQ(k["per_address"]["preload"]["frame"], 10);
  EXPECT_EQ(k["loader_miss_after_game_entry"]["above_kernel"]["stale_bytes"], 7);

  char tiny[64];
  // A report that does not fit fails as a whole and leaves an empty string, never cut-off JSON.
  EXPECT_EQ(psx_interp_report_json(tiny, sizeof tiny, &in), -1);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(psx_interp_report_json(buf.data(), buf.size(), nullptr), -1);
  EXPECT_STREQ(psx_interp_miss_reason_name(12), "static_text");
  EXPECT_STREQ(psx_interp_miss_reason_name(13), "unknown");
}

TEST(BiosPhase, LineFormats) {
  std::vector<DirtyRamPcEntry> table(4);
  // The entries at 0x31000 and 0x40000 are the shell's, which gives 4 + 1 = 5 hits over 2
  // addresses. The line maps both to ROM by adding 0x1FBE8000, so 0x31000 becomes 0x1FC19000.
  table[0] = {0x00000500, 3, 0, 0, 0, 0, 0};
  table[1] = {0x00031000, 4, 0, 0, 0, 0, 0};
  table[2] = {0x00040000, 1, 0, 0, 0, 0, 0};
  table[3] = {0x00060000, 2, 0, 0, 0, 0, 0};
  BiosPhaseCounts c;
  bios_phase_count_table(table.data(), 4, &c);
  char line[384];
  ASSERT_GT(bios_phase_format(line, sizeof line, "game_entry", 12, &c), 0);
  EXPECT_STREQ(line,
               "tessivane: bios phase: end=game_entry frame=12 disp_interp=10 kernel=3 shell=5 shell_tail=2 other=0 "
               "shell_pcs=2 shell_rom=0x1FC19000-0x1FC28000");
  BiosPhaseCounts none{};
  bios_phase_format(line, sizeof line, "exit_no_game_entry", 0, &none);
  EXPECT_NE(std::string(line).find("shell_rom=none"), std::string::npos);
  // Without counts the line stops after the frame number.
  bios_phase_format(line, sizeof line, "latch_without_entry", 7, nullptr);
  EXPECT_STREQ(line, "tessivane: bios phase: end=latch_without_entry frame=7");
  EXPECT_EQ(bios_phase_format(line, 10, "x", 0, nullptr), -1);
  // 0x97FEF is the last address of its region, and the next one already falls into another.
  EXPECT_EQ(bios_phase_place(0x97FEF), 2);
  EXPECT_EQ(bios_phase_place(0x97FF0), 3);
}

// Installing twice and marking the start twice must still print one line, whether the game is
// entered or the process ends first.
TEST(BiosPhase, ExactlyOneLine) {
  struct Case {
    const char* what;
    bool enter;
    const char* expect;
  } cases[] = {{"exit before game entry", false, "end=exit_no_game_entry"}, {"game entry", true, "end=game_entry"}};
  for (const auto& c : cases) {
    auto r = tv_run_in_child({}, [&]() -> int {
      bios_phase_report_install();
      bios_phase_report_install();
      if (c.enter) {
        fntrace_set_game_range(0x80010000u);
        CPUState cpu{};
        fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
        fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
      }
      // Runs the exit handlers, which matters for the first case: that no game was entered is
      // known only at exit.
      std::exit(0);
    });
    size_t lines = 0;
    // The step past each match keeps the search from finding the same one again.
    for (size_t at = 0; (at = r.out.find("tessivane: bios phase: ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.what << ": " << r.out;
  }
}

}  // namespace
