// Recorded-input audits: the instruction histogram (its variables, counting and files) and the
// accepted-update audit (its variables, the poll hook, the watchdog and the watched-writes dump).
// Cases that need their own environment or end the program run in a child.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/le_bytes.h"
#include "debug/debug_commands.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server_internal.h"
#include "debug/tests/debug_command_fixture.h"
#include "debug/tests/fakes/route_observer_fake.h"
#include "diag/diag_services.h"
#include "input/input_route.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Feeds settings to the instruction histogram and the update audit through environment variables,
// then judges them by exit code, standard error and the files left in a temporary directory. A
// child that writes files first points the route observer fake at that directory, then configures,
// and only then feeds frame boundaries or polls, because those act on the configured state. Inside
// a child a failed step returns its own small number, so the parent's exit code check tells which
// step broke. The last test runs in this process instead: it fills the write ring and the frame
// recorder by hand and reads the dump back as JSON lines.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened gives an empty string rather than an error, so a search for an
  // expected row then fails in the caller.
  s << in.rdbuf();
  return s.str();
}

// The process id in the name keeps simultaneous runs apart. Whatever an earlier process with the
// same id left there is removed first, since the tests also check that certain files do not exist.
fs::path fresh_dir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A ready result of 1 also covers the histogram being left off: both variables unset is valid, but
// sites without a range are refused. The range is inclusive and holds at most eight frames, so
// 10,17 passes and 10,18 fails, and its last frame may be 60000 at most. Sites are eight hex
// digits, divisible by four, without repeats, and sixteen at most; the last two rows hold sixteen
// and seventeen.
TEST(InstructionHistogram, Variables) {
  struct Case {
    const char* range;
    const char* sites;
    int ready;
  };
  const Case cases[] = {
      {nullptr, nullptr, 1},        {nullptr, "80010000", 0},           {"10,17", nullptr, 1},
      {"10,18", nullptr, 0},        {"3,2", nullptr, 0},                {"59999,60000", nullptr, 1},
      {"59999,60001", nullptr, 0},  {"10", nullptr, 0},                 {"10,", nullptr, 0},
      {" 10,11", nullptr, 0},       {"10,11x", nullptr, 0},             {"1,2", "80010000,8001A0F4", 1},
      {"1,2", "8001000", 0},        {"1,2", "80010002", 0},             {"1,2", "80010000,80010000", 0},
      {"1,2", "80010000,", 0},      {"1,2", "+8001000", 0},
      {"1,2", "80000000,80000004,80000008,8000000C,80000010,80000014,80000018,8000001C,80000020,80000024,"
              "80000028,8000002C,80000030,80000034,80000038,8000003C", 1},
      {"1,2", "80000000,80000004,80000008,8000000C,80000010,80000014,80000018,8000001C,80000020,80000024,"
              "80000028,8000002C,80000030,80000034,80000038,8000003C,80000040", 0},
  };
  for (const Case& c : cases) {
    // A null in the table means the variable must be absent, so it is unset explicitly; otherwise
    // a value from the surrounding shell would leak into the case.
    TvChildEnv env;
    if (c.range) env.set.push_back({"PSX_INPUT_HISTOGRAM_RANGE", c.range});
    else env.unset.push_back("PSX_INPUT_HISTOGRAM_RANGE");
    if (c.sites) env.set.push_back({"PSX_INPUT_HISTOGRAM_SITES", c.sites});
    else env.unset.push_back("PSX_INPUT_HISTOGRAM_SITES");
    const TvChildResult r = tv_run_in_child(env, [] { return input_instruction_histogram_configure(); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, c.ready) << (c.range ? c.range : "-") << " " << (c.sites ? c.sites : "-");
  }
}

// Walks one child through frames 1 to 5 with only 2 and 3 chosen. The fetches made before, inside
// and between the boundaries land in different places, so the files show which frame each was
// charged to.
TEST(InstructionHistogram, CountsTheChosenFramesAndWritesTheirFiles) {
  const fs::path dir = fresh_dir("tv_histogram");
  TvChildEnv env{{{"PSX_INPUT_HISTOGRAM_RANGE", "2,3"}, {"PSX_INPUT_HISTOGRAM_SITES", "80010008"}}, {}};
  const TvChildResult r = tv_run_in_child(env, [&dir] {
    // The directory is set inside the child, so the files are the way its results get back to the
    // parent, next to the exit code.
    g_route_observer_fake.dir = dir.string();
    if (!input_instruction_histogram_configure()) return 10;
    input_instruction_histogram_boundary(1);
    if (g_input_instruction_histogram_active) return 11;  // nothing open before the range
    // This fetch comes before the range and must be dropped. Were it counted, 80010000 would show
    // 4 instead of 3 in the file of frame 2.
    input_instruction_histogram_record(0x80010000);
    input_instruction_histogram_boundary(2);
    if (!g_input_instruction_histogram_active || g_input_instruction_histogram_callback == nullptr) return 12;
    // Three passes over four addresses make the 12 retained fetches expected below. Sequence
    // numbers start at 0 in the frame, so 80010008, third in each pass, gets 2, 6 and 10.
    for (int i = 0; i < 3; ++i)
      for (uint32_t pc = 0x80010000; pc < 0x80010010; pc += 4) g_input_instruction_histogram_callback(pc);
    // One boundary call both writes the frame that ends and opens the next, so the fetch after it
    // belongs to frame 3 alone.
    input_instruction_histogram_boundary(3);  // closes 2, opens 3
    input_instruction_histogram_record(0x80020000);
    input_instruction_histogram_boundary(4);  // closes 3
    input_instruction_histogram_boundary(5);
    // Frame 3 was already closed by boundary 4. Exit must therefore find nothing to write, which
    // the check for a missing partial file confirms.
    input_instruction_histogram_exit();       // nothing open: no partial files
    return g_input_instruction_histogram_active ? 13 : 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string counts = read_text(dir / "instructions-000002.tsv");
  // The header has to be at position 0, and dropped=0 shows that the counts are complete.
  EXPECT_EQ(counts.find("# retained=12 dropped=0 start_cycle="), 0u) << counts;
  EXPECT_NE(counts.find("\npc\tcount\n"), std::string::npos);
  for (const char* row : {"80010000\t3\n", "80010004\t3\n", "80010008\t3\n", "8001000C\t3\n"})
    EXPECT_NE(counts.find(row), std::string::npos) << row;
  // 80020000 was fetched after frame 2 closed, so finding it here would mean that counts carry
  // over between frames.
  EXPECT_EQ(counts.find("80020000"), std::string::npos);
  // The first sighting of each address: its sequence is its first fetch of the frame.
  const std::string first = read_text(dir / "instruction-first-000002.tsv");
  EXPECT_NE(first.find("80010008\t2\t"), std::string::npos) << first;
  // The site's three fetches, each with its context row.
  const std::string sites = read_text(dir / "instruction-sites-000002.tsv");
  // The sites file has no header line: three newlines are three fetches, and the first row starts
  // at position 0.
  EXPECT_EQ(std::count(sites.begin(), sites.end(), '\n'), 3);
  EXPECT_EQ(sites.find("80010008\t2\t"), 0u) << sites;
  EXPECT_NE(sites.find("\n80010008\t6\t"), std::string::npos);
  EXPECT_NE(sites.find("\n80010008\t10\t"), std::string::npos);
  // Sites and contexts are matched by row count. The temporary stream lives until the end of the
  // full expression, so its buffer stays valid while the newlines are counted.
  EXPECT_EQ(std::count(sites.begin(), sites.end(), '\n'),
            std::count_if(std::istreambuf_iterator<char>(std::ifstream(dir / "instruction-context-000002.tsv").rdbuf()),
                          std::istreambuf_iterator<char>(), [](char c) { return c == '\n'; }));
  const nlohmann::json dma = nlohmann::json::parse(read_text(dir / "dma-at-000002.json"));
  EXPECT_TRUE(dma.contains("entries"));
  EXPECT_EQ(read_text(dir / "sio-at-000002.json"), "[]");
  EXPECT_NE(read_text(dir / "instructions-000003.tsv").find("80020000\t1\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "instructions-000001.tsv"));
  EXPECT_FALSE(fs::exists(dir / "instructions-000004.tsv"));
  EXPECT_FALSE(fs::exists(dir / "partial-instructions-000003.tsv"));
  fs::remove_all(dir);
}

// With a range that starts at 0 there is no earlier boundary to open the frame, so configure
// itself has to. The frame is then still open when the program ends, and its files get the
// partial- prefix that sets them apart from those of a finished frame.
TEST(InstructionHistogram, FrameZeroOpensAtOnceAndExitWritesItPartial) {
  const fs::path dir = fresh_dir("tv_histogram_exit");
  const TvChildResult r = tv_run_in_child({{{"PSX_INPUT_HISTOGRAM_RANGE", "0,1"}}, {"PSX_INPUT_HISTOGRAM_SITES"}},
                                          [&dir] {
                                            g_route_observer_fake.dir = dir.string();
                                            if (!input_instruction_histogram_configure()) return 10;
                                            if (!g_input_instruction_histogram_active) return 11;
                                            input_instruction_histogram_record(0x80030000);
                                            std::exit(0);  // the exit writer writes frame 0
                                          });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_text(dir / "partial-instructions-000000.tsv").find("80030000\t1\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "partial-sio-at-000000.json"));
  EXPECT_FALSE(fs::exists(dir / "partial-instruction-sites-000000.tsv"));  // no sites asked for
  fs::remove_all(dir);
}

// A route of `frames` words: two neutral frames, then the button word.
std::vector<DebugRouteStep> route(uint32_t frames) { return {{2, 0xFFFF}, {frames - 2, 0xFFBF}}; }

// Twelve comma-separated numbers, the exact count the parser demands. The fourth, 0x200, is the
// RAM address of the gate word that the poll test sets; the eighth, 100, bounds the ninth, 50,
// which may be neither 0 nor larger than it.
constexpr const char* kClock = "0x100,4,8,0x200,0x10,0x20,0xFFFF,100,50,31,7,0";

// The directory is created on the first call and shared by later ones, so a repeated name
// overwrites the earlier file. The stream is a temporary and closes at the end of its statement,
// which puts the bytes on disk before the path is returned.
std::string write_file(const std::string& name, const std::string& bytes) {
  static const std::string dir = tv_temp_dir("tv_update_audit");
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Builds an 8-byte tag, a little-endian 32-bit frame count, then one byte for each frame. The
// count is not checked against the number of values, which lets a caller build a file that claims
// 10 frames and holds 3.
std::string contexts_file(uint32_t frames, std::vector<uint8_t> values) {
  // The length is given because the tag ends in a zero byte, at which a plain string constructor
  // would stop and leave 7 bytes.
  std::string b("PSXCTX1\0", 8);
  uint8_t n[4];
  psx_le_put32(n, frames);
  b.append(reinterpret_cast<char*>(n), 4);
  b.append(values.begin(), values.end());
  return b;
}

// Each row names the variables a child gets, the shape of its route and whether configure must
// turn the audit on. Most refused rows differ from an accepted one in a single detail, so a
// failure points at one rule.
TEST(UpdateAudit, Variables) {
  // Context bytes are 0 or 1, and the second frame must be 0. The other three files break one rule
  // each: a 1 in the second frame, too few bytes, and a value of 2.
  const std::string ctx = write_file("ctx", contexts_file(10, {0, 0, 1, 0, 1, 0, 0, 0, 0, 0}));
  const std::string ctx_bad_first = write_file("ctx1", contexts_file(10, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::string ctx_short = write_file("ctx2", contexts_file(10, {0, 0, 0}));
  const std::string ctx_value = write_file("ctx3", contexts_file(10, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  // Decision lines hold a frame and a value, with exactly one space between them. Format 1 takes 0
  // and 1, and frames must rise, so a second line for frame 5 is refused. Frame 101 lies past the
  // 100 in the clock.
  const std::string d1 = write_file("d1", "PSX-UPDATE-DECISIONS1\n3 1\n5 0\n");
  const std::string d1_order = write_file("d1o", "PSX-UPDATE-DECISIONS1\n5 1\n5 0\n");
  const std::string d1_two = write_file("d1t", "PSX-UPDATE-DECISIONS1\n3 2\n");
  const std::string d1_late = write_file("d1l", "PSX-UPDATE-DECISIONS1\n101 0\n");
  // Format 2 adds the values 2 and 3, which work as a pair: a 3 must come in the frame right after
  // a 2. Frames 4 and 5 pass, while 4 and 6, or a 3 that follows a 1, do not.
  const std::string d2 = write_file("d2", "PSX-UPDATE-DECISIONS2\n4 2\n5 3\n8 1\n");
  const std::string d2_gap = write_file("d2g", "PSX-UPDATE-DECISIONS2\n4 2\n6 3\n");
  const std::string d2_lone3 = write_file("d2l", "PSX-UPDATE-DECISIONS2\n4 1\n5 3\n");
  const std::string d_head = write_file("dh", "PSX-UPDATE-DECISIONS3\n");
  const std::string d_text = write_file("dt", "PSX-UPDATE-DECISIONS1\n3  1\n");
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    uint32_t frames;
    int on;
  };
  using E = std::vector<std::pair<std::string, std::string>>;
  // The refresh guard is refused on its own, so this bundle brings the contexts and the mask along
  // with it. The format 2 rows add it because a decision of 2 needs the guard.
  const E guard = {{"PSX_INPUT_UPDATE_CONTEXTS", ctx}, {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x40"},
                   {"PSX_INPUT_UPDATE_REFRESH_GUARD", "0x10,0x20,0x30,0x40"}};
  // The base is taken by value, so the shared guard list stays as it is while rows are built from
  // it.
  auto with = [](E base, E more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const std::vector<Case> cases = {
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}}, 10, 1},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x20,0xFFFF,100,50,31,7"}}, 10, 0},  // eleven
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x20,0xFFFF,100,50,31,7,0,"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x202,0x10,0x20,0xFFFF,100,50,31,7,0"}}, 10, 0},  // gate not /4
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x101,4,8,0x200,0x10,0x20,0xFFFF,100,50,31,7,0"}}, 10, 0},  // odd
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x200000,0xFFFF,100,50,31,7,0"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,6,8,0x200,0x10,0x20,0xFFFF,100,50,31,7,0"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x20,0x10000,100,50,31,7,0"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x20,0xFFFF,60001,50,31,7,0"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x20,0xFFFF,100,101,31,7,0"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x20,0xFFFF,100,0,31,7,0"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x20,0xFFFF,100,50,32,7,0"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", "0x100,4,8,0x200,0x10,0x20,0xFFFF,100,50,31,7,0x100000000"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", " 0x100,4,8,0x200,0x10,0x20,0xFFFF,100,50,31,7,0"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}}, 1, 0},  // fewer than two frames
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}}, 0, 0},  // the second frame is not neutral
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx}}, 10, 1},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx}}, 11, 0},  // frame count
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx_bad_first}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx_short}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx_value}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x40"}}, 10, 0},  // no contexts
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx},
        {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x10000"}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_PREDICTOR", "previous-accept"}}, 10, 1},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_PREDICTOR", "previous"}}, 10, 0},
      {with({{"PSX_INPUT_UPDATE_CLOCK", kClock}}, guard), 10, 1},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_REFRESH_GUARD", "0x10,0x20,0x30,0x40"}}, 10, 0},
      {with({{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx},
             {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x40"}},
            {{"PSX_INPUT_UPDATE_REFRESH_GUARD", "0x10,0x22,0x30,0x40"}}), 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d1}}, 10, 1},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d1_order}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d1_two}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d1_late}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d_head}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d_text}}, 10, 0},
      {{{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d2}}, 10, 0},  // 2 needs the guard
      {with(guard, {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d2}}), 10, 1},
      {with(guard, {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d2_gap}}), 10, 0},
      {with(guard, {{"PSX_INPUT_UPDATE_CLOCK", kClock}, {"PSX_INPUT_UPDATE_DECISIONS", d2_lone3}}), 10, 0},
  };
  const std::vector<std::string> all = {"PSX_INPUT_UPDATE_CLOCK", "PSX_INPUT_UPDATE_CONTEXTS",
                                        "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "PSX_INPUT_UPDATE_PREDICTOR",
                                        "PSX_INPUT_UPDATE_REFRESH_GUARD", "PSX_INPUT_UPDATE_DECISIONS"};
  for (size_t i = 0; i < cases.size(); ++i) {
    TvChildEnv env{cases[i].env, all};
    // A variable set by the case must not stay on the unset list as well, or the two instructions
    // for the child would contradict each other.
    for (const auto& kv : cases[i].env) std::erase(env.unset, kv.first);
    const uint32_t frames = cases[i].frames;
    const TvChildResult r = tv_run_in_child(env, [frames] {
      std::vector<DebugRouteStep> steps = route(10);
      // 0 and 1 pick special routes here rather than lengths, since route() subtracts 2 and would
      // wrap around below that. 1 is a single neutral frame; 0 is a ten-frame route whose second
      // frame already has a button down.
      if (frames == 1) steps = {{1, 0xFFFF}};
      if (frames == 0) steps = {{1, 0xFFFF}, {9, 0xFFBF}};
      if (frames > 1) steps = route(frames);
      const int on = debug_update_audit_configure(steps.data(), static_cast<uint32_t>(steps.size()));
      // The limit must be nonzero exactly when the audit is on. 9 matches neither expected value,
      // so a disagreement between the two fails the case whichever result was wanted.
      return on == (debug_update_audit_limit() != 0) ? on : 9;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, cases[i].on) << "case " << i;
  }
  for (const std::string& p : {ctx, ctx_bad_first, ctx_short, ctx_value, d1, d1_order, d1_two, d1_late, d2, d2_gap,
                               d2_lone3, d_head, d_text})
    std::remove(p.c_str());
}

// The poll hook with the audit on: skipped and passed-through polls, the logged answer of a
// measured decision, a phase mismatch, a non-digital poll and the watchdog, each ending the program.
TEST(UpdateAudit, PollHookAndFailures) {
  // The hook reads the gate word from emulated RAM, so the memory has to exist before a child
  // polls.
  memory_init("/dev/zero");
  const std::string d1 = write_file("poll_d1", "PSX-UPDATE-DECISIONS1\n3 1\n");
  const std::string d2 = write_file("poll_d2", "PSX-UPDATE-DECISIONS2\n3 2\n4 3\n");
  const std::string ctx = write_file("poll_ctx", contexts_file(10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const fs::path dir = fresh_dir("tv_audit_poll");
  // Adds the clock to the case's own variables, then sets the directory, configures and opens the
  // log before the body runs, so the body can poll at once. Code 20 stands for a refused
  // configuration and cannot be mistaken for the body's own codes. The body is a plain function
  // pointer and so cannot capture anything.
  auto run = [&](TvChildEnv env, int (*body)()) {
    env.set.push_back({"PSX_INPUT_UPDATE_CLOCK", kClock});
    return tv_run_in_child(env, [&dir, body] {
      g_route_observer_fake.dir = dir.string();
      const std::vector<DebugRouteStep> steps = route(10);
      if (!debug_update_audit_configure(steps.data(), 2)) return 20;
      debug_update_audit_set_log(input_route_observer_output("update-clock.jsonl"));
      return body();
    });
  };
  TvChildResult r = run({{{"PSX_INPUT_UPDATE_DECISIONS", d1}}, {}}, [] {
    s_frame_count = 2;
    // A set first argument marks a skipped poll, which returns its word untouched. It wins over
    // the last argument, which would otherwise end the program as a non-digital poll.
    if (debug_server_update_poll(1, 0x1234, 1) != 0x1234) return 1;  // skipped: unchanged, even non-digital
    psx_le_put32(memory_get_ram_ptr() + 0x200, 5);                        // gate closed
    if (debug_server_update_poll(0, 0x1234, 0) != 0xFFFF) return 2;   // not accepting: neutral
    s_frame_count = 3;
    // Frame 3 has a measured decision of 1, but the gate still holds 5, so the answer stays
    // neutral.
    if (debug_server_update_poll(0, 0x1234, 0) != 0xFFFF) return 3;   // a measured decision
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The whole log is compared, so it also proves that the skipped poll left no line. The decision
  // follows the poll of its own frame and gives the value from the file as open, even though
  // accepted is 0.
  EXPECT_EQ(read_text(dir / "update-clock.jsonl"),
            "{\"kind\":\"poll\",\"frame\":2,\"accepted\":0,\"gate\":5,\"word\":65535}\n"
            "{\"kind\":\"poll\",\"frame\":3,\"accepted\":0,\"gate\":5,\"word\":65535}\n"
            "{\"kind\":\"measured_decision\",\"frame\":3,\"open\":1}\n");
  fs::remove_all(dir);
  fs::create_directories(dir);

  struct Failure {
    TvChildEnv env;
    int (*body)();
    const char* reason;
  };
  // The bodies return 0xFFFF, or 0 for the watchdog, if the program is not ended, so the exit code
  // of 1 expected below has to come from the failure path.
  const Failure failures[] = {
      {{}, [] { return int(debug_server_update_poll(0, 0xFFFF, 1)); }, "non-digital P1 poll"},
      {{{{"PSX_INPUT_UPDATE_DECISIONS", d2}, {"PSX_INPUT_UPDATE_CONTEXTS", ctx},
         {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "1"}, {"PSX_INPUT_UPDATE_REFRESH_GUARD", "0,0,0,0"}}, {}},
       [] {
         s_frame_count = 3;  // a refresh the frame's context does not allow
         return int(debug_server_update_poll(0, 0xFFFF, 0));
       },
       "poll/acceptance phase mismatch"},
      {{}, [] {
         // Nothing has been accepted yet, so the clock's ninth number, 50, is what counts: frame
         // 50 still passes and frame 51 ends the program.
         s_frame_count = 50;
         debug_update_audit_watchdog();  // within both limits
         s_frame_count = 51;
         debug_update_audit_watchdog();
         return 0;
       },
       "accepted-update watchdog"},
  };
  for (const Failure& f : failures) {
    // The directory is emptied for each failure, so log lines from the case before cannot satisfy
    // the searches.
    fs::remove_all(dir);
    fs::create_directories(dir);
    r = run(f.env, f.body);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1) << f.reason;
    // The first line; a sanitizer may add its own after it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string("accepted-update replay failed: ") + f.reason + "\n");
    // The failure has to reach the log before the program ends, with the reason as the last field
    // of its line. The watched-writes dump is written on the same path, hence the coverage line
    // looked for in the second file.
    const std::string log = read_text(dir / "update-clock.jsonl");
    EXPECT_NE(log.find(std::string("\"kind\":\"failure\"")), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("\"reason\":\"") + f.reason + "\"}"), std::string::npos) << log;
    EXPECT_NE(read_text(dir / "update-failure-access.jsonl").find("\"kind\":\"coverage\""), std::string::npos);
  }
  fs::remove_all(dir);
  for (const std::string& p : {d1, d2, ctx}) std::remove(p.c_str());
}

using WatchedWrites = DebugCommands;

// Bad arguments are tried first on the same file, then four ring writes and four recorder entries
// are planted, of which two and three must be listed.
TEST_F(WatchedWrites, DumpListsCoverageRecordedAccessesAndOverlappingWrites) {
  const uint32_t words[] = {0x100, 0x200};
  EXPECT_NE(debug_server_dump_watched_writes(nullptr, words, 2), 0);
  std::FILE* f = std::tmpfile();
  EXPECT_NE(debug_server_dump_watched_writes(f, nullptr, 2), 0);
  uint32_t many[33] = {};
  EXPECT_NE(debug_server_dump_watched_writes(f, many, 33), 0);
  // The refused calls must not have written anything, or the line numbers checked below would
  // shift.
  EXPECT_EQ(std::ftell(f), 0);

  on_emulator([] {
    // A watched word spans two bytes, here 0x100 to 0x101 and 0x200 to 0x201, and the last field
    // is the width of the write. Two bytes at 0x0FF reach 0x100 and count; four bytes at 0x202
    // start after the word and do not.
    const DebugAllWritesEntry writes[] = {{0, 0x0FF, 1, 2, 3, 4, 1},   // one byte below the word
                                          {1, 0x0FF, 1, 2, 3, 4, 2},   // overlaps 0x100
                                          {2, 0x201, 5, 6, 7, 8, 1},   // second byte of 0x200
                                          {3, 0x202, 5, 6, 7, 8, 4}};  // past it
    for (const DebugAllWritesEntry& e : writes) *debug_ring_entry<DebugAllWritesEntry>(kRingAllWrites, e.seq) = e;
    // The ring's own number is the next sequence to be given out. With entries 0 to 3 in place it
    // must be 4, and the dump reports it as the total.
    g_debug_rings[kRingAllWrites].seq = 4;
    s_frame_count = 0;
    debug_frame_record_arm(0);
    DebugFrameRecorder& rec = g_debug_frame_rec;
    // The first field decides the kind in the dump: 2 becomes an SIO write, 3 an MMIO read and 0 a
    // plain write. Recorded accesses are matched by exact address, unlike ring writes, so 0x101 is
    // left out although it lies inside the first word.
    rec.records[0] = {2, 0x1F801040, 0x42, 0x80010000, 0x80020000, 7};
    rec.records[1] = {3, 0x1F801044, 0x05, 1, 2, 8};
    rec.records[2] = {0, 0x100, 9, 1, 2, 9};
    rec.records[3] = {4, 0x101, 9, 1, 2, 9};  // not a watched word's address
    rec.count = 4;
  });
  EXPECT_EQ(debug_server_dump_watched_writes(f, words, 2), 0);
  on_emulator([] { debug_frame_record_arm(-1); });
  // A stream needs repositioning between writing and reading, and the dump starts at the beginning
  // of the file.
  std::rewind(f);
  std::vector<json> lines;
  char line[512];
  while (std::fgets(line, sizeof line, f)) lines.push_back(json::parse(line));
  std::fclose(f);
  // Two coverage lines, three recorded accesses and two overlapping writes make seven.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["kind"], "coverage");
  // The totals count what the ring and the recorder hold, not what is listed, so both stay at 4
  // despite the entries that were filtered out.
  EXPECT_EQ(lines[0]["total_writes"], 4);
  EXPECT_EQ(lines[0]["retained_writes"], 4);
  EXPECT_EQ(lines[1]["kind"], "recorded_frame_coverage");
  EXPECT_EQ(lines[1]["count"], 4);
  EXPECT_EQ(lines[2]["kind"], "recorded_sio_write");
  EXPECT_EQ(lines[2]["new"], 0x42);
  EXPECT_EQ(lines[2]["cycle"], 7);
  EXPECT_EQ(lines[3]["kind"], "recorded_mmio_read");
  EXPECT_EQ(lines[4]["kind"], "recorded_write");
  EXPECT_EQ(lines[4]["addr"], 0x100);
  EXPECT_EQ(lines[5]["seq"], 1);
  EXPECT_EQ(lines[6]["seq"], 2);
  EXPECT_EQ(lines[6]["width"], 1);
}

}  // namespace
