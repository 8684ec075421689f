// Start-up policy and options. Switches are read once per process, so every case runs in a child.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/tests/debug_test_support.h"
#include "disc/cdrom.h"
#include "gpu/gpu_debug.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_cycles.h"
#include "testing/child_process.h"

namespace {

// Builds the child's environment: the given switches are set and the other listed ones are unset,
// so that a value exported in the tester's shell cannot change a case.
TvChildEnv env_of(std::initializer_list<std::pair<std::string, std::string>> set) {
  TvChildEnv e;
  e.set.assign(set.begin(), set.end());
  // A switch missing from this list would leak in from the parent, so one that start-up begins to
  // read belongs here too.
  for (const char* name : {"PSX_DEBUG_SERVER", "PSX_DEBUG_INITIAL_PAD_TYPE", "PSX_RECORD_FRAME", "PSX_READ_WATCH",
                           "PSX_QELM_INTRO_PROBE", "PSX_PC_PROBE", "PSX_CYC_WATCH", "PSX_CYC_WATCH_N",
                           "PSX_WTRACE_BOOT_RANGES", "PSX_FN_FILTER", "PSX_GCP_PERIOD"}) {
    bool given = false;
    for (const auto& [k, v] : set) given = given || k == name;
    if (!given) e.unset.push_back(name);
  }
  return e;
}

// Reads only the listening flag; each output of the status call may be null when the caller has no
// use for it.
int listening() {
  int on = 0;
  debug_server_get_status(&on, nullptr, nullptr);
  return on;
}

// "0" wins over a request and "1" listens without one. Other text, such as "true", counts as unset
// and leaves the decision to the request.
TEST(DebugStartup, PolicyTable) {
  const struct {
    const char* value;  // null: unset
    int requested;
    int listens;
  } cases[] = {
      {"0", 0, 0}, {"0", 1, 0}, {"1", 0, 1}, {"1", 1, 1}, {"true", 0, 0}, {"true", 1, 1}, {nullptr, 0, 0}, {nullptr, 1, 1},
  };
  for (const auto& c : cases) {
    TvChildEnv env = c.value ? env_of({{"PSX_DEBUG_SERVER", c.value}}) : env_of({});
    // The set-up's question before the request gives the same answer; the drive's register trace
    // and the widescreen census record exactly where the server listens.
    auto r = tv_run_in_child(env, [&c]() -> int {
      // This has to be asked before the request is made, or it would no longer be a forecast.
      const int foreseen = debug_server_would_listen(c.requested);
      debug_server_request(c.requested);
      debug_server_apply_request(tv_free_loopback_port());
      const int on = listening();
      // Sampled while the server is still up, so the shutdown below cannot affect the comparison.
      const bool traced = cdrom_debug_trace_on(), census = ws_census_on != 0;
      debug_server_shutdown();
      // The exit code packs three findings: 1 for listening, 2 for a wrong forecast, and 4 for a
      // trace or census that disagrees with the listening state. A server that listens with its
      // trace off gives 5, so equality with the expected 0 or 1 also proves the other two.
      return on + (foreseen != on ? 2 : 0) + (traced != (on != 0) || census != (on != 0) ? 4 : 0);
    });
    // A child killed by a signal has no exit code worth comparing.
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, c.listens) << (c.value ? c.value : "unset") << " requested=" << c.requested;
  }
  // "0" also stops a server that runs.
  auto r = tv_run_in_child(env_of({{"PSX_DEBUG_SERVER", "0"}}), []() -> int {
    // Starting directly does not consult the switch, so the server runs even under "0" and there
    // is something to stop.
    debug_server_init(tv_free_loopback_port());
    const int before = listening();
    debug_server_request(1);
    debug_server_apply_request(0);
    // The state before is the tens digit and the state after the units, so 10 means that it ran
    // and was then stopped. A server that never started would give 0.
    return before * 10 + listening();
  });
  EXPECT_EQ(r.exit_code, 10);
}

TEST(DebugStartup, PortsAndRestarts) {
  auto r = tv_run_in_child(env_of({}), []() -> int {
    int port = 0;
    // Port 0 selects the default, 4370. Each failing step below returns its own code, so the exit
    // code tells which one broke.
    debug_io_set_port(0);
    debug_server_get_status(nullptr, &port, nullptr);
    if (port != 4370) return 1;
    // Two different ports are needed, or a second start that replaced the first could not be told
    // from one that did nothing.
    const int a = tv_free_loopback_port(), b = tv_free_loopback_port();
    debug_server_init(a);
    debug_server_init(b);  // already listening: nothing changes, not even the port
    debug_server_get_status(nullptr, &port, nullptr);
    if (port != a || !listening()) return 2;
    debug_server_shutdown();
    debug_server_shutdown();  // safe when down
    return listening() ? 3 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The first and the last occurrence coincide when the start message was printed once; a second
  // start would move the last one.
  EXPECT_EQ(r.out.find("LISTENING"), r.out.rfind("LISTENING")) << "one start only:\n" << r.out;
}

TEST(DebugStartup, PortInUseFailsAndTheCallerContinues) {
  // The blocker binds with port 0, so the kernel picks a free port and getsockname reports which.
  // It also has to listen, as the server's own socket would.
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &n), 0);
  const int port = ntohs(a.sin_port);
  auto r = tv_run_in_child(env_of({}), [port]() -> int {
    debug_server_init(port);
    // Both start with the opposite of what is expected, so a status call that left them untouched
    // would fail the test.
    int on = 1, error = 0;
    debug_server_get_status(&on, nullptr, &error);
    // 7 is a code that an ordinary early exit would hardly produce, which shows that the child
    // went on past the failed start.
    return on == 0 && error == EADDRINUSE ? 7 : 1;
  });
  // The port must stay taken until the child is done, so the blocker is closed only here.
  close(blocker);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_NE(r.out.find("tessivane: debug server bind(" + std::to_string(port) + ") FAILED\n"), std::string::npos)
      << r.out;
}

// The tests' free port stays taken until their server binds it: another socket binding it (as a
// test beside this one might, given the same port) is refused, and the server still listens there.
TEST(DebugStartup, FreePortStaysReservedForTheServer) {
  const int port = tv_free_loopback_port();
  ASSERT_GT(port, 0);
  const int other = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const int bound = bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Saved at once, because close may overwrite errno.
  const int error = errno;
  close(other);
  EXPECT_NE(bound, 0);
  EXPECT_EQ(error, EADDRINUSE);
  auto r = tv_run_in_child(env_of({}), [port]() -> int {
    debug_server_init(port);
    return listening();
  });
  EXPECT_EQ(r.exit_code, 1) << r.out;
}

// Each option case: the environment, then a check in the child after start-up.
TEST(DebugStartup, OptionTable) {
  const struct {
    const char* name;
    TvChildEnv env;
    // Runs in the child, because start-up changes that process's globals and the parent's copies
    // never see it. Captureless lambdas convert to this plain pointer.
    bool (*check)();
    const char* out;  // expected in stdout, or null
    const char* err;  // expected in stderr, or null
  } cases[] = {
      {"pad type 3", env_of({{"PSX_DEBUG_INITIAL_PAD_TYPE", "3"}}), [] { return g_debug_pad_override.type == -1; },
       nullptr, "invalid PSX_DEBUG_INITIAL_PAD_TYPE='3' (expected 0, 1, or 2)"},
      {"pad type 1x", env_of({{"PSX_DEBUG_INITIAL_PAD_TYPE", "1x"}}), [] { return g_debug_pad_override.type == -1; },
       nullptr, "invalid PSX_DEBUG_INITIAL_PAD_TYPE='1x'"},
      {"pad type 0x2", env_of({{"PSX_DEBUG_INITIAL_PAD_TYPE", "0x2"}}),
       [] {
         // The hex form is accepted like the decimal one. Besides the type, the override must
         // start from a defined state: all bits of the word set and the axes at their middle
         // value, 0x80.
         const auto& p = g_debug_pad_override;
         return p.type == 2 && p.word == 0xFFFF && p.axes_on == 1 && p.axes[3] == 0x80;
       },
       "tessivane: debug cold-boot pad type=2\n", nullptr},
      {"read watch low = high", env_of({{"PSX_READ_WATCH", "0x100,0x100"}}),
       [] { return g_debug_read_watch.lo == 0x100 && g_debug_read_watch.hi == 0x100 && g_ram_read_watch_active == 0; },
       nullptr, nullptr},
      {"intro probe 0", env_of({{"PSX_QELM_INTRO_PROBE", "0"}}), [] { return g_debug_pc_probes.count == 0; }, nullptr,
       nullptr},
      {"intro probe 7", env_of({{"PSX_QELM_INTRO_PROBE", "7"}}),
       [] { return g_debug_pc_probes.count == 9 && g_debug_pc_probes.pcs[8] == 0x00044EC8 && g_debug_pc_probes.armed; },
       "tessivane: pc_probe armed (9 pcs)\n", nullptr},
      {"probe list", env_of({{"PSX_PC_PROBE", "0x80010000, 0x80010000\t0 0xA0020000"}}),
       [] { return g_debug_pc_probes.count == 2 && g_debug_pc_probes.pcs[1] == 0x00020000; },
       "tessivane: pc_probe armed (2 pcs)\n", nullptr},
      {"cycle watch", env_of({{"PSX_CYC_WATCH", "0x80010000-0x80010040"}, {"PSX_CYC_WATCH_N", "5000"}}),
       [] { return g_debug_cyc_watch.armed && g_debug_cyc_watch.end_phys == 0x10040 && g_debug_cyc_watch.limit == 1024; },
       "tessivane: cyc_watch armed from boot pc=0x80010000 end=0x80010040 n=1024\n", nullptr},
      {"nine boot ranges", env_of({{"PSX_WTRACE_BOOT_RANGES", "1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12"}}),
       [] { return g_debug_ranges.boot_count == 1 && g_debug_ranges.boot_accepted == 0; },
       "tessivane: PSX_WTRACE_BOOT_RANGES refused (more than 8 ranges); no extra write-ring ranges armed\n", nullptr},
      {"boot range hi below lo", env_of({{"PSX_WTRACE_BOOT_RANGES", "80010000-80000000"}}),
       [] { return g_debug_ranges.boot_count == 1; },
       "refused (range 1: hi must exceed lo (physical))", nullptr},
      {"boot range stray text", env_of({{"PSX_WTRACE_BOOT_RANGES", "1-2, 3 4"}}), [] { return g_debug_ranges.boot_count == 1; },
       "refused (range 2: expected hex lo-hi)", nullptr},
      {"boot ranges accepted", env_of({{"PSX_WTRACE_BOOT_RANGES", " 0x80010000 - 80010100 , A0000000-a0000010 "}}),
       [] {
         // The built-in range stays at index 0 and the two given ones follow, which makes 3.
         // Addresses are reduced to physical ones: 0x80010000 becomes 0x10000 and a0000010 becomes
         // 0x10. Spaces, either letter case and a missing 0x prefix are tolerated.
         const auto& w = g_debug_ranges;
         return w.boot_count == 3 && w.trans_count == 3 && w.boot[1].lo == 0x10000 && w.boot[2].hi == 0x10 &&
                w.write_count == 22 && w.boot[0].lo == 0x79EB0;
       },
       nullptr, nullptr},
      {"function filter", env_of({{"PSX_FN_FILTER", "0x80010000 : 0x80044580"}}),
       [] { return g_debug_fn_trace.filter_active == 1 && g_debug_fn_trace.filter_hi == 0x80044580u; }, nullptr,
       nullptr},
      {"function filter 5-5", env_of({{"PSX_FN_FILTER", "5-5"}}),
       [] { return g_debug_fn_trace.filter_active == 0 && g_debug_fn_trace.filter_hi == 0xFFFFFFFFu; }, nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    auto check = c.check;
    auto r = tv_run_in_child(c.env, [check]() -> int {
      debug_server_init(tv_free_loopback_port());
      // A separate code keeps a failed start apart from an option that was read wrongly.
      if (!listening()) return 2;
      return check() ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
    if (c.out) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << c.name << "\n" << r.out;
    }
    if (c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
    }
  }
}

TEST(DebugStartup, RingsAreUntouchedMappingsAndTheCpuIsRegistered) {
  auto r = tv_run_in_child(env_of({}), []() -> int {
    debug_server_init(tv_free_loopback_port());
    size_t total = 0;
    // Each ring must have an address after start-up. The sizes are summed to check that the full
    // rings were reserved, at least 600 MiB together.
    for (const DebugRing& ring : g_debug_rings) {
      if (!ring.base) return 1;
      total += ring.entries * ring.entry_size;
    }
    if (total < (600u << 20)) return 2;
    CPUState cpu{};
    // Registers 31 and 29 are the return address and the stack pointer. Different values show that
    // the two getters are not swapped.
    cpu.gpr[31] = 0x80012345;
    cpu.gpr[29] = 0x801FFF00;
    // The server keeps this pointer and not a copy, so the CPU state has to outlive its use.
    debug_server_set_cpu(&cpu);
    if (debug_cpu_ptr != &cpu || debug_guest_ra() != 0x80012345 || debug_guest_sp() != 0x801FFF00) return 3;
    return g_debug_ranges.mmio_read_count == 2 ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The cycle sampler caps every device service, so a run nobody can ask leaves it off; the first
// gcp_ring request of a server started later installs it.
TEST(DebugStartup, TheCycleProfilerRunsOnlyWhereAClientCanReadIt) {
  const struct {
    const char* name;
    bool listen;
    const char* period;
    // The sampling period expected right after the CPU is registered; 0 means that no hook is
    // installed yet.
    uint32_t at_cpu;
  } cases[] = {{"no server", false, nullptr, 0}, {"server", true, nullptr, 4096}, {"period set", false, "0x800", 0x800}};
  for (const auto& c : cases) {
    const TvChildEnv env = c.period ? env_of({{"PSX_GCP_PERIOD", c.period}}) : env_of({});
    auto r = tv_run_in_child(env, [&c]() -> int {
      // The server must start before the CPU is registered, because the check after that call
      // already expects the sampler to be on.
      if (c.listen) debug_server_init(tv_free_loopback_port());
      CPUState cpu{};
      debug_server_set_cpu(&cpu);
      // Period and hook have to agree: the hook is present exactly when the period is not 0.
      if (psx_cycle_sample_period != c.at_cpu || (psx_cycle_sample_hook != nullptr) != (c.at_cpu != 0)) return 1;
      // Called directly, so the request also works where no server listens. There it turns the
      // sampler on with 4096, while a period that is already set is left alone.
      debug_server_dispatch(R"({"cmd":"gcp_ring","id":3})");
      const std::string reply(g_debug_reply.buf ? g_debug_reply.buf : "", g_debug_reply.len);
      const uint32_t want = c.at_cpu ? c.at_cpu : 4096;
      if (psx_cycle_sample_period != want || !psx_cycle_sample_hook) return 2;
      // The reply gives the period in decimal, so 0x800 must appear as 2048.
      return reply.find("\"period\":" + std::to_string(want)) != std::string::npos ? 0 : 3;
    });
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out << r.err;
  }
}

TEST(DebugStartup, RecordFrameRecordsOnlyItsFrame) {
  auto r = tv_run_in_child(env_of({{"PSX_RECORD_FRAME", "120"}, {"PSX_READ_WATCH", "0x1000,0x2000"}}), []() -> int {
    debug_server_init(tv_free_loopback_port());
    // The frames on either side of 120 check that recording neither starts early nor runs on. Of
    // the nine reads made here, one may be recorded.
    for (uint64_t f : {119u, 120u, 121u}) {
      s_frame_count = f;
      // The frame number is passed as the value read, so the stored record itself proves which
      // frame it came from.
      debug_server_trace_ram_read_watch(0x1800, static_cast<uint32_t>(f));
      debug_server_trace_ram_read_watch(0x2000, 1);  // high is exclusive
      // The word just below the range, which completes the check of both bounds.
      debug_server_trace_ram_read_watch(0x0FFC, 1);
    }
    const auto& rec = g_debug_frame_rec;
    if (rec.armed_frame != 120 || rec.count != 1) return 1;
    return rec.records[0].kind == 4 && rec.records[0].addr == 0x1800 && rec.records[0].value == 120 ? 0 : 2;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The reply of one request run as the emulator thread does.
std::string dispatch(const char* request) {
  // The handler runs within this call, so the reply is complete on return. It is copied because
  // the next request uses the same buffer.
  debug_server_dispatch(request);
  return std::string(g_debug_reply.buf ? g_debug_reply.buf : "", g_debug_reply.len);
}

// On a server that never started, the resets succeed without mapping their rings and the dumps say
// their trace is missing.
TEST(DebugDispatch, ResetsAndDumpsBeforeTheFirstStart) {
  // A fresh child is needed: a server started earlier in this process would already have mapped
  // its rings.
  const TvChildResult r = tv_run_in_child({}, [] {
    static const char* const kResets[] = {
        "wtrace_reset", "wtrace_clear", "wtrace_boot_reset", "wtrace_all_reset", "wtrace_trans_reset",
        "call_focus_reset", "mmio_clear", "rtrace_clear", "fn_clear", "restore_trace_clear",
        "thread_trace_clear", "sreg_trace_clear", "probe_clear", "parity_ctl", "devtrace_ctl",
        "event_ring_clear", "pc_probe_clear", "cyc_watch_clear"};
    for (const char* cmd : kResets) {
      const std::string reply = dispatch((std::string("{\"cmd\":\"") + cmd + "\",\"reset\":1}").c_str());
      // The comma operator prints the failing command and its reply, then returns the code; the
      // parent shows that output with its failure.
      if (reply.find("\"ok\":true") == std::string::npos) return std::printf("%s: %s", cmd, reply.c_str()), 1;
    }
    // Checked after the resets and before the dumps, so a ring found here was mapped by a reset.
    for (int i = 0; i < kDebugRingCount; ++i)
      if (g_debug_rings[i].base) return std::printf("ring %d mapped\n", i), 2;
    // Each dump is paired with the exact error it must give. They run after the resets, so a reset
    // that marked its trace as ready would show up here.
    static const char* const kMissing[][2] = {{"wtrace_dump", "trace not initialized"},
                                              {"wtrace_boot_dump", "boot trace not initialized"},
                                              {"wtrace_all_dump", "wtrace_all not initialized"},
                                              {"wtrace_trans_dump", "wtrace_trans not initialized"},
                                              {"call_focus_dump", "call_focus not initialized"},
                                              {"mmio_dump", "mmio trace not initialized"},
                                              {"rtrace_dump", "rtrace not initialized"},
                                              {"fn_entry_dump", "not initialized"},
                                              {"evcb_walk_dump", "evcb ring not allocated"}};
    for (const auto& m : kMissing) {
      const std::string reply = dispatch((std::string("{\"cmd\":\"") + m[0] + "\"}").c_str());
      if (reply.find(std::string("\"error\":\"") + m[1] + "\"") == std::string::npos)
        return std::printf("%s: %s", m[0], reply.c_str()), 3;
    }
    return 0;
  });
  // A dump that read a ring which is not mapped would crash the child, and this check would report
  // it.
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
