// The shadow diff over the fill routine's exact and wrong shards, escapes out of a diff, tier holds
// and their witness, and prepared publication. The loader is process-wide, so each case runs in a
// child.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/tests/overlay_fixture.h"
#include "testing/child_process.h"

using namespace ovfix;

namespace {

// The F line ties the routine's address to the CRC of its code words. The R line gives its extent:
// 0x2C bytes are eleven instructions, the offsets 0x00 to 0x28 that shard_diff.c steps through.
std::string fill_manifest() { return "F 80100000 " + hex8(words_crc(fill_code())) + "\nR 80100000 0000002C\n"; }
// The file name repeats the address without its 0x80000000 segment bit, and the same CRC as the
// manifest. PublicationIsCheckedAndCommittedOnce relies on this form: the same shard under the
// name fill.so is refused.
std::string shard_name() { return "00100000_" + hex8(words_crc(fill_code())) + ".so"; }

// A case calls install in the parent, so guest RAM and the cache folder are ready when the child
// starts, and start inside the child, because the loader's state and counters belong to the
// process. The static helpers read those counters, and the expected totals below count from a
// fresh child.
class ShadowDiff : public FillRun {
 protected:
  // Copies out the whole refusal table and picks one entry, so r must lie in 0 to 12. The tests
  // use 4 (held back after a divergence), 5 (native execution off under a hold) and 6 (inside a
  // guest exception).
  static uint64_t reason(int r) {
    uint64_t miss[13] = {};
    overlay_loader_get_miss_reasons(miss, nullptr);
    return miss[r];
  }
  static uint64_t shadow_calls() {
    uint64_t calls = 0;
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    return calls;
  }
  // The static buffer is overwritten by the next call, but the caller gets its own std::string
  // copy.
  static std::string dump() {
    static char buf[65536];
    overlay_loader_dump_shadow(buf, sizeof buf);
    return buf;
  }

  // Loads shard_diff<variant> as the fill routine's shard; returns its path in the cache.
  std::string install(Cache& cache, int variant) {
    load(kFill, fill_code());
    return cache.add(("diff" + std::to_string(variant)).c_str(), shard_name(), fill_manifest());
  }

  // Starts the loader over the cache and runs the routine once interpreted, which loads its shard
  // lazily and settles the load-timing fields the shard does not model. The interpreted result.
  Outcome start(const Cache& cache, uint32_t count) {
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    // Native execution is switched off before the first run, so that both runs are interpreted
    // although the shard gets loaded along the way. It comes back on only after the reference
    // result is taken; otherwise the comparison would be native against native.
    overlay_loader_set_native_exec(0);
    run_fill(count);  // the first run also fills the instruction cache
    const Outcome interp = run_fill(count);
    overlay_loader_set_native_exec(1);
    return interp;
  }
};

// Hook for variant 4 of the diff shard: called from inside the shard's native run, it tells the
// loader that the guest switched threads there.
void thread_switch_in_native_run() { overlay_loader_shadow_native_thread_switch_bail(); }

// A matching shard has to earn its native runs. During calls 1 to 32 both versions run, the guest
// gets the interpreter's result and native_calls stays put; calls 33 and 34 go straight to native
// code, which is why the diff count is still 32 after 34 calls.
TEST_F(ShadowDiff, ExactShardIsDiffedThirtyTwoTimesThenRunsNatively) {
  Cache cache;
  install(cache, 0);
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    const Outcome interp = start(cache, 3);
    overlay_loader_set_diff_mode(1);
    for (int call = 1; call <= 34; ++call) {
      const uint64_t native0 = native_calls();
      const Outcome got = run_fill(3);
      // Registers and memory are compared separately from the cycles, so a failure tells which
      // side differs. Three stores write 12 bytes, and comparing 16 takes in one word more.
      t.check(std::memcmp(got.gpr, interp.gpr, sizeof got.gpr) == 0 && std::memcmp(got.data, interp.data, 16) == 0,
              "call %d: the guest did not see the interpreter's result", call);
      t.check(got.cycles == interp.cycles, "call %d: %llu cycles, interpreted %llu", call,
              static_cast<unsigned long long>(got.cycles), static_cast<unsigned long long>(interp.cycles));
      const bool native = native_calls() == native0 + 1;
      t.check(native == (call > 32), "call %d: native %d", call, native ? 1 : 0);
    }
    uint64_t calls = 0, divs = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, nullptr);
    t.check(calls == 32 && divs == 0, "calls %llu divergences %llu", static_cast<unsigned long long>(calls),
            static_cast<unsigned long long>(divs));
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// One wrong build and the record it must leave. The index is a register number for a register
// mismatch and -1 for the other kinds used here.
struct WrongCase {
  int variant;
  int kind;
  int index;
};

TEST_F(ShadowDiff, WrongShardsAreCaughtAndHeldBack) {
  // The variants are those of shard_diff.c. Variant 1 returns v0 one too high, so its record has
  // index 2, the number of v0. Variant 2 charges one extra cycle, variant 3 misplaces the first
  // store, and variant 4 switches threads during the native run; these have no register to name.
  const WrongCase cases[] = {{1, 2, 2}, {2, 15, -1}, {3, 16, -1}, {4, 18, -1}};
  for (const WrongCase& c : cases) {
    Cache cache;
    const std::string so = install(cache, c.variant);
    const TvChildResult r = tv_run_in_child({}, [&] {
      ChildChecks t;
      const Outcome interp = start(cache, 3);
      if (c.variant == 4) {
        // RTLD_NOLOAD gives a handle only if the library is already loaded, so this has to come
        // after start, whose interpreted runs load the shard. The symbol is a function pointer
        // variable, so dlsym returns the address of that variable, hence the double pointer.
        void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto* hook = h ? reinterpret_cast<void (**)()>(dlsym(h, "fixture_thread_switch")) : nullptr;
        t.check(hook != nullptr, "no thread-switch hook in the loaded shard");
        if (hook) *hook = thread_switch_in_native_run;
      }
      overlay_loader_set_diff_mode(1);
      for (int call = 1; call <= 3; ++call) {
        const uint64_t native0 = native_calls();
        const Outcome got = run_fill(3);
        t.check(std::memcmp(got.gpr, interp.gpr, sizeof got.gpr) == 0 && std::memcmp(got.data, interp.data, 16) == 0,
                "call %d: the guest did not keep the interpreter's result", call);
        t.check(native_calls() == native0, "call %d ran natively", call);
      }
      // Only the first of the three calls is diffed. Calls 2 and 3 fall back to the interpreter,
      // which makes the two reason 4 refusals checked below for variants 1 to 3.
      t.check(shadow_calls() == 1, "diffed %llu times", static_cast<unsigned long long>(shadow_calls()));
      t.check(overlay_loader_shadow_record_count() == 1, "records: %d", overlay_loader_shadow_record_count());
      const PsxOverlayShadowRecord* rec = overlay_loader_shadow_record(0);
      t.check(rec && rec->kind == c.kind && rec->index == c.index && rec->addr == kFill, "kind %d index %d",
              rec ? rec->kind : -1, rec ? rec->index : -9);
      const std::string json = dump();
      t.check(json.find("\"addr\":\"0x80100000\",\"kind\":" + std::to_string(c.kind)) != std::string::npos, "dump: %s",
              json.c_str());
      // Held back: a diverged candidate is refused with reason 4; a blacklisted one is not chosen at all.
      if (c.variant == 4)
        t.check(reason(4) == 0, "blacklisted candidate refused as diverged");
      else
        t.check(reason(4) == 2, "reason 4 refusals: %llu", static_cast<unsigned long long>(reason(4)));
      if (c.kind == 2) {
        static char detail[4096];
        overlay_loader_dump_shadow_detail(detail, sizeof detail);
        // The interpreter's 0x27 is 39 = 10 + 13 + 16, three values stepping by 3 from 10. The
        // wrong copy adds one to the sum and reports 0x28.
        t.check(std::strstr(detail, "{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000028\",\"interp\":\"0x00000027\"}"),
                "detail: %s", detail);
      }
      return t.failures;
    });
    EXPECT_EQ(r.exit_code, 0) << "variant " << c.variant << "\n" << r.out << r.err;
  }
}

// The routine copied into the kernel window is never diffed: it runs natively at once.
TEST_F(ShadowDiff, KernelWindowCandidateRunsWithoutADiff) {
  // shard_diff.c exports func_80008000 for this address. The RAM contents, the file name and both
  // manifest lines have to name it too, or the shard would not match the code.
  constexpr uint32_t kLow = 0x80008000u;
  Cache cache;
  load(kLow, fill_code());
  cache.add("diff0", "00008000_" + hex8(words_crc(fill_code())) + ".so",
            "F 80008000 " + hex8(words_crc(fill_code())) + "\nR 80008000 0000002C\n");
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    overlay_loader_set_diff_mode(1);
    // The registers are set by hand because the routine runs at kLow here, not at kFill. a2 is
    // left as it is, since no check looks at the stored values; a1 reaching 0 shows that the loop
    // ran to its end.
    cpu.gpr[4] = kData;
    cpu.gpr[5] = 2;
    cpu.gpr[31] = kRet;
    const uint64_t n0 = native_calls();
    run(kLow, kRet);
    t.check(native_calls() == n0 + 1 && shadow_calls() == 0 && cpu.gpr[5] == 0, "native %llu diffs %llu",
            static_cast<unsigned long long>(native_calls() - n0), static_cast<unsigned long long>(shadow_calls()));
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(ShadowDiff, DiffAddressAndExceptionGate) {
  Cache cache;
  install(cache, 0);
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    start(cache, 2);
    overlay_loader_set_diff_mode(1);
    // An unrelated diff address: the candidate runs natively without a diff.
    overlay_loader_set_diff_addr(0x80120000u);
    uint64_t n0 = native_calls();
    run_fill(2);
    t.check(native_calls() == n0 + 1 && shadow_calls() == 0, "unrelated candidate was diffed");
    // Its own address: diffed on every call, with no pass limit.
    overlay_loader_set_diff_addr(kFill + 8);
    // The diff address is kFill + 8, inside the routine and not at its entry, so the match goes by
    // the candidate's range. Forty calls go past the 32 after which
    // ExactShardIsDiffedThirtyTwoTimesThenRunsNatively sees the shard run natively.
    for (int k = 0; k < 40; ++k) run_fill(1);
    t.check(shadow_calls() == 40, "diffed %llu of 40: %s", static_cast<unsigned long long>(shadow_calls()),
            dump().c_str());
    // Inside a guest exception a due diff is refused with reason 6.
    in_exception = 1;
    // The diff address is still set, so a diff is due on this call and the exception flag alone
    // stops it. Both the refusal reason and the separate gated counter must show it once.
    run_fill(1);
    in_exception = 0;
    uint64_t gated = 0;
    overlay_loader_get_shadow_counts(nullptr, nullptr, nullptr, &gated);
    t.check(reason(6) == 1 && gated == 1, "reason 6: %llu gated %llu", static_cast<unsigned long long>(reason(6)),
            static_cast<unsigned long long>(gated));
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A thread-switch hook that leaves the diff the way an exception escape does.
uint64_t s_escape_epoch = 0;
// The epoch says how old the frame is that the escape returns to. Epoch 0 is older than the
// running diff, so the diff's frames are gone and it has to be closed.
void escape_out_of_native_run() { overlay_loader_shadow_escape_fixup(s_escape_epoch); }
// The largest epoch stands for a frame entered after the diff began. Such an escape stays inside
// the native run, so the diff must carry on and finish normally.
void newer_frame_escape_in_native_run() { overlay_loader_shadow_escape_fixup(~0ull); }
void scheduler_escape_out_of_native_run() { overlay_loader_shadow_scheduler_escape_fixup(); }

TEST_F(ShadowDiff, EscapesOutOfADiffRestoreSavedValues) {
  struct Case {
    const char* name;
    void (*hook)();
    bool leaves;  // the escape leaves the diff
  };
  for (const Case& c : {Case{"exception escape", escape_out_of_native_run, true},
                        Case{"scheduler escape", scheduler_escape_out_of_native_run, true},
                        Case{"escape of a handler entered inside the diff", newer_frame_escape_in_native_run, false}}) {
    Cache cache;
    // Variant 4 is the build that calls the hook. Its results are otherwise exact, so with a hook
    // that does not leave the diff, the comparison passes and the shard stays eligible.
    const std::string so = install(cache, 4);
    const TvChildResult r = tv_run_in_child({}, [&] {
      ChildChecks t;
      start(cache, 2);
      void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
      auto* hook = h ? reinterpret_cast<void (**)()>(dlsym(h, "fixture_thread_switch")) : nullptr;
      if (!hook) {
        std::printf("no hook in %s: %s\n", so.c_str(), dlerror());
        return 1;
      }
      *hook = c.hook;
      // Suppression and phase get known values before the diff starts. The diff changes such state
      // while it runs, and the checks after the escape need to see these same values again.
      overlay_loader_set_irq_suppress(0, 0);
      g_exec_phase = 0;
      overlay_loader_set_diff_mode(1);
      run_fill(2);
      int suppress = -1;
      overlay_loader_get_irq_suppress(&suppress, nullptr, nullptr);
      t.check(!psx_overlay_shadow_diff_active(), "%s: still in a diff", c.name);
      t.check(overlay_loader_get_native_exec() == 1 && suppress == 0 && g_exec_phase == 0,
              "%s: native %d suppress %d phase %d", c.name, overlay_loader_get_native_exec(), suppress, g_exec_phase);
      const std::string json = dump();
      t.check(json.find(c.leaves ? "\"escapes\":1,\"escapes_native\":1" : "\"escapes\":0,\"escapes_native\":0") !=
                  std::string::npos,
              "%s: %s", c.name, json.c_str());
      // A candidate left in its native run is held back from then on; otherwise it is diffed again.
      const uint64_t r4 = reason(4), calls = shadow_calls();
      run_fill(2);
      // Exactly one of the two counters moves. After a real escape the second run adds one reason
      // 4 refusal and no diff; after the handler's escape it adds one diff and no refusal.
      t.check(reason(4) == r4 + (c.leaves ? 1 : 0) && shadow_calls() == calls + (c.leaves ? 0 : 1),
              "%s: held back %llu, diffed %llu", c.name, static_cast<unsigned long long>(reason(4) - r4),
              static_cast<unsigned long long>(shadow_calls() - calls));
      return t.failures;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
}

// ---- Tier holds ----

void hold_then_escape() {
  // The order matters: the hold turns native execution off in the middle of the diff, and the
  // escape then restores the value saved before the diff, which was on. The result is native
  // execution enabled while holder 0 still holds.
  overlay_loader_tier_hold(0);
  overlay_loader_shadow_scheduler_escape_fixup();
}

TEST_F(ShadowDiff, HoldsSwitchNativeOffUntilTheLastRelease) {
  Cache cache;
  install(cache, 0);
  const TvChildResult r = tv_run_in_child({{{"PSX_TIER_WITNESS_ID", "run-1.a:b_c"}}, {}}, [&] {
    ChildChecks t;
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    // Runs once before any hold so that the shard is already loaded. Loading is frozen under a
    // hold, and the checks after the release need a candidate to run.
    run_fill(1);
    t.check(overlay_loader_tier_hold(2) == 0, "holder 2 accepted");
    t.check(overlay_loader_tier_hold(0) == 1 && overlay_loader_tier_hold(1) == 1, "holds refused");
    overlay_loader_tier_release(1);
    t.check(overlay_loader_get_native_exec() == 0, "native on after releasing one of two holds");
    const uint64_t n0 = native_calls();
    run_fill(1);
    t.check(native_calls() == n0 && reason(5) >= 1, "native code ran under a hold");
    // These four calls push against the hold of holder 0. Together with the run above, they must
    // leave one blocked dispatch, one blocked admission and two blocked flag changes in the
    // witness, and no violation.
    overlay_loader_set_native_exec(1);
    overlay_loader_rescan();
    overlay_loader_set_load_freeze(1);
    overlay_loader_set_load_freeze(0);
    t.check(overlay_loader_load_frozen() == 1, "loading not frozen under a hold");
    PsxOverlayTierWitness w{};
    overlay_loader_tier_witness(&w);
    // The two holds overlapped, so they count as one interval, and releasing holder 1 did not end
    // it.
    t.check(w.holders[0] == 1 && w.holders[1] == 0 && w.intervals == 1 && w.load_frozen == 1, "holders %u %u",
            w.holders[0], w.holders[1]);
    t.check(w.dispatch_checks == 1 && w.blocked_dispatches == 1 && w.admission_checks == 1 &&
                w.blocked_admissions == 1 && w.blocked_flag_changes == 2 && w.violations == 0,
            "counters %llu %llu %llu %llu %llu violations %u", static_cast<unsigned long long>(w.dispatch_checks),
            static_cast<unsigned long long>(w.blocked_dispatches), static_cast<unsigned long long>(w.admission_checks),
            static_cast<unsigned long long>(w.blocked_admissions),
            static_cast<unsigned long long>(w.blocked_flag_changes), w.violations);
    overlay_loader_tier_release(0);
    t.check(overlay_loader_get_native_exec() == 1, "native did not come back after the last release");
    run_fill(1);
    t.check(native_calls() == n0 + 1, "native code did not run after the release");
    overlay_loader_tier_witness(&w);
    // The end values are taken at the last release. Equal native entry counts at both ends prove
    // that no native code was entered during the interval, although the shard ran natively right
    // after it.
    t.check(w.end_native_entries == w.begin_native_entries && w.end_candidates == 1, "end values not recorded");
    char json[4096];
    const int n = overlay_loader_tier_witness_json(json, sizeof json);
    t.check(n > 0 && std::strstr(json, "\"measurement\":\"run-1.a:b_c\",\"holders\":{\"replay\":0,\"netplay\":0},"
                                       "\"native_exec\":1,\"load_frozen\":0,\"candidates\":1,\"dlls\":1,"),
            "json: %s", json);
    // A buffer too small for the whole text yields 0 and an empty string, so a reader cannot
    // mistake a cut text for a complete one.
    t.check(overlay_loader_tier_witness_json(json, 40) == 0 && json[0] == '\0', "a short buffer took a cut text");
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(ShadowDiff, ViolationsAndWitnessMeasurement) {
  struct Case {
    const char* id;
    const char* measurement;
  };
  // Lives outside the loop because the case keeps just the c_str pointer, which must stay valid
  // while the child's environment is built.
  const std::string long_id(97, 'a');
  for (const Case& c : {Case{"has/slash", ""}, Case{long_id.c_str(), ""}}) {
    const TvChildResult r = tv_run_in_child({{{"PSX_TIER_WITNESS_ID", c.id}}, {}}, [&] {
      ChildChecks t;
      char json[4096];
      overlay_loader_tier_witness_json(json, sizeof json);
      t.check(std::strstr(json, (std::string("\"measurement\":\"") + c.measurement + "\"").c_str()), "json: %s",
              json);
      return t.failures;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // An escape out of a diff's native run that happens under a hold puts native execution back on:
  // the witness records it.
  Cache cache;
  const std::string so = install(cache, 4);
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    start(cache, 1);
    void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* hook = h ? reinterpret_cast<void (**)()>(dlsym(h, "fixture_thread_switch")) : nullptr;
    if (!hook) return 1;
    *hook = hold_then_escape;
    overlay_loader_set_diff_mode(1);
    run_fill(1);
    PsxOverlayTierWitness w{};
    overlay_loader_tier_witness(&w);
    // Holder 0 is never released, yet native_exec reads 1, and this contradiction is the one
    // violation. Its pc is 0 in the record.
    t.check(w.violations == 1 && w.first_violation_pc == 0 && w.native_exec == 1, "violations %u pc %u native %u",
            w.violations, w.first_violation_pc, w.native_exec);
    return t.failures;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// ---- Publication ----

TEST_F(ShadowDiff, PublicationIsCheckedAndCommittedOnce) {
  Cache cache;
  load(kFill, fill_code());
  // The folder name starts with the full text of the cache root. A check that compared only the
  // leading characters of the path would take it for a folder inside the root.
  const std::string outside_dir = cache.root + "_outside";
  const TvChildResult r = tv_run_in_child({}, [&] {
    ChildChecks t;
    // The loader starts on a cache without shards, and the files are added afterwards. A shard
    // found at start would already be registered, and the commit below would prove nothing.
    overlay_loader_init(cache.root.c_str(), kGame, kConfigHash);
    t.check(overlay_loader_registered_count() == 0, "a shard was there before publication");
    const std::string good = cache.add("diff0", shard_name(), fill_manifest());
    const std::string wrong_name = cache.add("diff0", "fill.so", fill_manifest());
    const std::string outside = cache.add_in(outside_dir, "diff0", shard_name(), fill_manifest());
    t.check(overlay_loader_prepare_published(wrong_name.c_str()) == nullptr, "a non-shard name was prepared");
    t.check(overlay_loader_prepare_published(outside.c_str()) == nullptr, "a shard outside the root was prepared");
    t.check(overlay_loader_prepare_published("") == nullptr, "an empty path was prepared");
    t.check(overlay_loader_commit_published(nullptr) == 0, "a null handle committed");
    // Frozen: refused and closed.
    PsxOverlayPrepared* p = overlay_loader_prepare_published(good.c_str());
    t.check(p != nullptr, "the shard did not prepare");
    overlay_loader_set_load_freeze(1);
    // A commit uses up the handle even when it refuses, so p must not be used again; each later
    // attempt prepares the file anew.
    t.check(overlay_loader_commit_published(p) == 0, "committed while frozen");
    overlay_loader_set_load_freeze(0);
    // Held: refused and counted.
    overlay_loader_tier_hold(0);
    t.check(overlay_loader_commit_published(overlay_loader_prepare_published(good.c_str())) == 0,
            "committed under a hold");
    overlay_loader_tier_release(0);
    p = overlay_loader_prepare_published(good.c_str());
    t.check(overlay_loader_commit_published(p) == 1, "the shard did not commit");
    t.check(overlay_loader_commit_published(overlay_loader_prepare_published(good.c_str())) == 0,
            "a loaded path committed again");
    const uint64_t n0 = native_calls();
    run_fill(2);
    t.check(native_calls() == n0 + 1, "the published shard did not run");
    // Discarding is the other way to end a prepared handle, without registering anything. A null
    // handle is accepted, as it is by the commit.
    overlay_loader_discard_prepared(overlay_loader_prepare_published(good.c_str()));
    overlay_loader_discard_prepared(nullptr);
    return t.failures;
  });
  std::filesystem::remove_all(outside_dir);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
