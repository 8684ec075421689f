// Save and load requests: refusal texts in order, the resume-PC rule, the poll's save, deferral and
// load paths, rollback, cross-disc mounting, the replay anchor, checkpoints and the status record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/psx_scheduler.h"
#include "state/boot_state.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"
#include "state/tests/fakes/state_fakes.h"
#include "state/tests/state_machine.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// The time that the code under test reads through fake_clock. It moves only when a test sets it,
// so a time limit can be met exactly, 1999 against 2000, without sleeping.
double s_now = 0;
double fake_clock() { return s_now; }
// Each pc handed to the resume hook, in call order. An empty list therefore proves that no load
// got as far as resuming.
std::vector<uint32_t> s_resumed;
// Returns normally instead of running guest code, so the poll returns to the test and the restored
// machine can be inspected.
void fake_resume(uint32_t pc) { s_resumed.push_back(pc); }

// Fixture that puts the module's global state, the fakes and the machine back to a known start.
// The module keeps its requests and slot settings in globals, so nothing here may depend on which
// test ran before.
class RequestsTest : public ::testing::Test {
 protected:
  // Two tests call this again inside a loop to start each case afresh, so it must work from
  // whatever state a finished case leaves, not only from a new process.
  void SetUp() override {
    psx_hle_scheduler_set_default(1);
    state_fakes_reset();
    savestate_slots_reset();
    savestate_requests_reset();
    savestate_set_clock(fake_clock);
    savestate_set_resume(fake_resume);
    s_now = 0;
    s_resumed.clear();
    state_machine_power_on();
    // Process id and test name keep parallel runs out of each other's folder. The path is only
    // cleared here, not created: a test that writes a slot file itself must create the folder
    // first.
    dir = fs::temp_directory_path() / ("tv_requests_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  // The clock and resume hooks are functions of this file held by the module, so they are taken
  // out again before another fixture uses it.
  void TearDown() override {
    savestate_requests_reset();
    savestate_slots_reset();
    savestate_set_clock(nullptr);
    savestate_set_resume(nullptr);
    fs::remove_all(dir);
  }
  // Kept apart from SetUp so that a test can choose when slots become usable. The entry PC shows
  // up in the file names as 80010000, and with no BIOS name the files lie directly in dir.
  void configure() { savestate_configure(dir.c_str(), kStateTestBios, kStateTestEntry, nullptr, 0); }
  fs::path file(const char* name) { return dir / name; }
  fs::path dir;
};

// Each row sets up one obstacle and names the exact callback it must cause. The first number in
// the text is the kind of request, 0 for a save and 1 for a load, and the second is the slot.
TEST_F(RequestsTest, RefusalTextsInOrder) {
  struct Case {
    const char* name;
    void (*setup)();
    int is_load;
    const char* want;  // host callback, or "" for a silent refusal
  } cases[] = {
      {"content scope", [] { savestate_set_content_scope("XYZ"); }, 0,
       "refused(0,3,Save states require a verified content plan)"},
      {"title blocked", [] { savestate_set_title_blocked(1); }, 1,
       "refused(1,3,Save states are unavailable in this game mode)"},
      {"netplay profile", [] { g_state_fakes.netplay_savestates = 0; }, 0,
       "refused(0,3,Save states are unavailable in this netplay mode)"},
      {"not configured", [] { savestate_slots_reset(); }, 1, "refused(1,3,Save states are not available yet)"},
  };
  for (const Case& c : cases) {
    // The setups change global settings, so each row begins from a full reset and a fresh
    // configure. Otherwise an earlier row's obstacle could answer in place of this one.
    SetUp();
    configure();
    c.setup();
    testing::internal::CaptureStderr();
    const int r = c.is_load ? savestate_request_load(3) : savestate_request_save(3);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 0) << c.name;
    // Comparing the whole list also proves that a refusal is reported once and that no notify
    // follows it.
    EXPECT_EQ(g_state_fakes.calls, std::vector<std::string>{c.want}) << c.name;
    // A refused request must leave nothing queued, or a later poll would carry it out after the
    // host was told no.
    EXPECT_EQ(g_psx_savestate_pending, 0u) << c.name;
    // Undoes the blocked-title row, so that the following rows meet only their own obstacle.
    savestate_set_title_blocked(0);
  }
  SetUp();
  configure();
  // Out-of-range slots return 0 without a callback, unlike the refusals above. The kept game's
  // slot is still accepted, which pins the upper limit from both sides.
  EXPECT_EQ(savestate_request_save(14), 0);
  EXPECT_TRUE(g_state_fakes.calls.empty()) << "a slot above the kept game's is refused silently";
  EXPECT_EQ(savestate_request_save(kSavestateResumeSlot), 1);
}

// Candidates are tried in the order hint, cpu.pc, then gpr[31], and the first usable one wins. In
// the third row the hint 0x80000080 and the pc 0xBFC00180 are both exception vectors, so the
// answer is the return address 0x80030000. With no usable candidate the result is 0.
TEST_F(RequestsTest, ResumePcCandidates) {
  // A copy, so the rows can overwrite pc and the return address without disturbing the shared
  // machine.
  CPUState cpu = g_state_cpu;
  struct Case {
    uint32_t hint, pc, ra, want;
  } cases[] = {
      {0x80010000, 0x80020000, 0x80030000, 0x80010000},  // the hint first
      {0, 0x80020000, 0x80030000, 0x80020000},           // then the CPU's pc
      {0x80000080, 0xBFC00180, 0x80030000, 0x80030000},  // the exception vectors are never used
      {0x80010002, 0x80000048, 0x80030004, 0x80030004},  // misaligned, the dispatcher's sentinel
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    cpu.pc = c.pc;
    cpu.gpr[31] = c.ra;
    EXPECT_EQ(savestate_resolve_resume_pc(&cpu, c.hint), c.want) << std::hex << c.hint;
  }
  // A null CPU is allowed when the hint alone is good enough.
  EXPECT_EQ(savestate_resolve_resume_pc(nullptr, 0x80010000), 0x80010000u);
  // The same rule without the fallback chain: zero, the vectors, the sentinel and any address that
  // is not a multiple of four are turned down. 0x80010002 fails because it is two past a word
  // boundary.
  for (uint32_t bad : {0u, 0x80000000u, 0x80000080u, 0xBFC00180u, 0x80010002u, 0x80000048u})
    EXPECT_EQ(savestate_resume_pc_ok(bad), 0) << std::hex << bad;
  EXPECT_EQ(savestate_resume_pc_ok(0x80010000), 1);
}

// A request only marks work as pending; the files appear when the poll runs. The status record is
// read on both sides of the poll to show that change.
TEST_F(RequestsTest, SaveWritesTheSlotFilesAtThePoll) {
  configure();
  // Six bytes of residency data, matched below by a .hdres file of exactly six bytes.
  g_state_fakes.residency = {'P', 'H', 'D', 'R', 1, 2};
  state_machine_make_busy(11);
  ASSERT_EQ(savestate_request_save(1), 1);
  EXPECT_EQ(g_psx_savestate_pending, 1u);
  char json[256];
  savestate_status_json(json, sizeof json);
  EXPECT_STREQ(json, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":1,\"polls\":0,"
                     "\"wait\":\"boundary\"");
  testing::internal::CaptureStderr();
  // A hint of 0 forces the fallback to the CPU's own pc, which must be logged. The expected texts
  // stop at 0x800100 because the last digits depend on the busy machine.
  savestate_poll(&g_state_cpu, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: slot 1 resume_pc was 0 \xE2\x80\x94 using fallback pc=0x800100"), std::string::npos) << err;
  EXPECT_NE(err.find("savestate: SAVED slot 1 @ pc=0x800100"), std::string::npos) << err;
  EXPECT_EQ(g_psx_savestate_pending, 0u);
  EXPECT_TRUE(fs::file_size(file("state_80010000_slot01.pst")) > 1000);
  // A thumbnail is 128 x 96 pixels of 4 bytes, 49152 in all, plus 12 further bytes.
  EXPECT_EQ(fs::file_size(file("state_80010000_slot01.thumb")), 49164u);
  EXPECT_EQ(fs::file_size(file("state_80010000_slot01.hdres")), 6u);
  EXPECT_EQ(g_state_fakes.calls, std::vector<std::string>{"notify(0,1,1)"});
  // The recorded pc is the one the fallback chose, not the 0 that was passed in.
  EXPECT_EQ(savestate_last_save_pc(), g_state_cpu.pc);
  savestate_status_json(json, sizeof json);
  EXPECT_STREQ(json,
               "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":1,\"polls\":1,\"wait\":\"\"");
  // The struct must tell the same story as the JSON text; last_load is 0 because the last finished
  // operation was a save.
  SavestateStatus st;
  savestate_get_status(&st);
  EXPECT_EQ(st.generation, 1u);
  EXPECT_EQ(st.last_ok, 1);
  EXPECT_EQ(st.last_load, 0);
  EXPECT_EQ(st.last_slot, 1);
  // Nothing to save any more: the stale residency file goes.
  g_state_fakes.residency.clear();
  // The same slot is saved again with no residency data. Keeping the old .hdres would pair the new
  // state with data from the earlier save.
  savestate_request_save(1);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0x80010000);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(file("state_80010000_slot01.hdres")));
}

// A save with no usable pc is retried at later polls until the clock has advanced 2000 since the
// request. At 1999 it is still waiting, at 2000 it fails and writes nothing.
TEST_F(RequestsTest, SaveWithoutASafePcIsDeferredThenFails) {
  configure();
  // With a hint of 0, an exception vector in pc and 0 in the return address, each of the three
  // candidates is unusable.
  g_state_cpu.pc = 0x80000080;
  g_state_cpu.gpr[31] = 0;
  ASSERT_EQ(savestate_request_save(2), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0);
  s_now = 1999;
  savestate_poll(&g_state_cpu, 0);
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_NE(first.find("savestate: deferring slot 2 \xE2\x80\x94 no safe resume PC (hint=0x00000000 cpu=0x80000080"),
            std::string::npos)
      << first;
  // The second search starts just past the first match, so it finds a repeat of the message if the
  // second poll printed one.
  EXPECT_EQ(first.find("deferring", first.find("deferring") + 1), std::string::npos) << "the line comes once";
  EXPECT_EQ(g_psx_savestate_pending, 1u);
  char json[256];
  savestate_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"wait\":\"resume_pc\""), std::string::npos);
  s_now = 2000;
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0);
  const std::string last = testing::internal::GetCapturedStderr();
  EXPECT_NE(last.find("savestate: SAVE FAILED slot 2 \xE2\x80\x94 no safe resume PC (hint=0x00000000 cpu=0x80000080"),
            std::string::npos)
      << last;
  EXPECT_EQ(g_state_fakes.calls, std::vector<std::string>{"notify(0,2,0)"});
  // The failure flag is cleared by reading it, so the caller sees each failure once.
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_EQ(savestate_take_save_failed(), 0);
  EXPECT_FALSE(fs::exists(file("state_80010000_slot02.pst")));
  EXPECT_EQ(g_psx_savestate_pending, 0u);
}

TEST_F(RequestsTest, LoadRestoresTheSavedMomentAndResumes) {
  configure();
  state_machine_make_busy(12);
  g_state_fakes.residency = {'P', 'H', 'D', 'R', 9};
  savestate_request_save(4);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, g_state_cpu.pc);
  // Taken after the save and before the machine is changed, this is the reference the load has to
  // reproduce.
  const std::vector<uint8_t> saved = state_machine_capture();
  // Another seed moves the machine away from the saved moment; without it, a load that did nothing
  // would pass the comparison below.
  state_machine_make_busy(13);
  ASSERT_EQ(savestate_request_load(4), 1);
  savestate_poll(&g_state_cpu, 0x80010000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: LOADED slot 4 -> resuming pc=0x"), std::string::npos) << err;
  // The timing line names the size of the file the load read.
  EXPECT_NE(err.find(" ms (file=" + std::to_string(fs::file_size(file("state_80010000_slot04.pst"))) + ")\n"),
            std::string::npos) << err;
  EXPECT_EQ(state_machine_capture(), saved);
  // Exactly one resume, at the pc that the load left in the CPU.
  ASSERT_EQ(s_resumed.size(), 1u);
  EXPECT_EQ(s_resumed[0], g_state_cpu.pc);
  // The order matters: "loaded" comes before the notify, so the host hears of success only after
  // the loaded hook has run.
  EXPECT_EQ(g_state_fakes.calls, (std::vector<std::string>{"notify(0,4,1)", "loaded", "notify(1,4,1)"}));
  ASSERT_EQ(g_state_fakes.residency_loaded.size(), 1u);
  EXPECT_EQ(g_state_fakes.residency_loaded[0], g_state_fakes.residency);
  EXPECT_EQ(savestate_take_load_completed(), 1);
  EXPECT_EQ(savestate_take_load_completed(), 0);
}

// Every failed load says why on one line, puts the game back unchanged, and the put-back prints no
// load-timing line of its own (no file was read).
TEST_F(RequestsTest, FailedLoadSaysWhyAndRestoresTheRollback) {
  uint8_t* blob = nullptr;
  uint64_t len = 0;
  // This state is made for entry PC 0x80020000 while the tests configure 0x80010000, which gives
  // the entry mismatch in the third row.
  ASSERT_EQ(boot_state_save_buffer(&g_state_cpu, kStateTestBios, 0x80020000, &blob, &len), 1);
  // Copied before the free, because the save function hands its buffer to the caller, and blob is
  // reused for the next state.
  const std::vector<uint8_t> other(blob, blob + len);
  std::free(blob);
  ASSERT_EQ(boot_state_save_buffer(&g_state_cpu, kStateTestBios, kStateTestEntry, &blob, &len), 1);
  const std::vector<uint8_t> own(blob, blob + len);
  std::free(blob);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // the slot file; none when empty
    const char* why;             // after "savestate: LOAD FAILED slot 3: "
    const char* failure;         // what the save-state panel says on the slot
  };
  // The rows reach the load at different depths: no file, bytes that are no state, a valid state
  // for another entry PC, and a matching state that ends after three quarters. The last one passes
  // the fit check and is refused during the load itself.
  const Case cases[] = {
      {"missing", {}, "state_80010000_slot03.pst does not exist", "its file is missing"},
      {"not a state", std::vector<uint8_t>(100, 0x5A), "state_80010000_slot03.pst is not a save state",
       "its file is not a save state"},
      {"another entry PC", other, "state_80010000_slot03.pst does not fit this build (entry=80020000(want 80010000))",
       "it was saved by another program"},
      {"cut short", std::vector<uint8_t>(own.begin(), own.begin() + own.size() * 3 / 4),
       "state_80010000_slot03.pst was refused (the lines above say why)", "its file is damaged or cut short"},
  };
  for (const Case& c : cases) {
    SetUp();
    configure();
    // SetUp has just removed the folder, and the stream below cannot create it.
    fs::create_directories(dir);
    // The stream is a temporary, so it is closed at the end of the statement and the poll sees the
    // complete file. An empty byte list writes no file at all.
    if (!c.bytes.empty()) std::ofstream(file("state_80010000_slot03.pst"), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    state_machine_make_busy(14);
    // The running game just before the load; a failed load must leave exactly this behind.
    const std::vector<uint8_t> live = state_machine_capture();
    ASSERT_EQ(savestate_request_load(3), 1) << c.name;
    testing::internal::CaptureStderr();
    savestate_poll(&g_state_cpu, 0x80010000);
    const std::string err = testing::internal::GetCapturedStderr();
    // Each reason begins with the file name, so joining it to dir yields the full path followed by
    // the explanation.
    EXPECT_NE(err.find(std::string("savestate: LOAD FAILED slot 3: ") + (dir / c.why).string() + "\n"),
              std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(err.find("load_timing"), std::string::npos) << c.name << ": " << err;
    EXPECT_TRUE(s_resumed.empty()) << c.name;
    EXPECT_EQ(state_machine_capture(), live) << c.name;
    EXPECT_EQ(g_state_fakes.calls, std::vector<std::string>{"notify(1,3,0)"}) << c.name;
    EXPECT_EQ(savestate_take_load_failed(), 1) << c.name;
    EXPECT_EQ(g_psx_savestate_pending, 0u) << c.name;
    EXPECT_STREQ(savestate_slot_load_failure(3), c.failure) << c.name;
    // The failure text belongs to one slot; its neighbour must stay empty.
    EXPECT_STREQ(savestate_slot_load_failure(4), "") << c.name;
    // Saved again, the slot has nothing left to say.
    ASSERT_EQ(savestate_request_save(3), 1) << c.name;
    testing::internal::CaptureStderr();
    savestate_poll(&g_state_cpu, 0x80010000);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(savestate_slot_load_failure(3), "") << c.name;
    fs::remove_all(dir);
  }
}

// A state handed over by its file loads that file, though under the mods now in use the slot's own
// name is another file (here none); a file that is not there is said as the slot's would be.
TEST_F(RequestsTest, LoadOfANamedFileTakesThatFileWhateverTheSlotNamesNow) {
  configure();
  // A content scope is accepted when it is 64 lowercase hex digits, so 64 times 'a' serves as a
  // digest.
  const std::string digest(64, 'a');
  ASSERT_EQ(savestate_set_content_scope(digest.c_str()), 1);
  state_machine_make_busy(12);
  savestate_request_save(4);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, g_state_cpu.pc);
  testing::internal::GetCapturedStderr();
  const std::vector<uint8_t> saved = state_machine_capture();
  const fs::path made = file(("state_80010000_mods_" + digest + "_slot04.pst").c_str());
  ASSERT_TRUE(fs::exists(made));
  // An empty scope is valid and means no mods. Slot 4 now stands for state_80010000_slot04.pst,
  // which was never written, so only the explicit path can find the saved state.
  ASSERT_EQ(savestate_set_content_scope(""), 1);  // the next start runs without those mods
  state_machine_make_busy(13);
  g_state_fakes.calls.clear();
  ASSERT_EQ(savestate_request_load_file(4, made.c_str()), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0x80010000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("savestate: LOADED slot 4"), std::string::npos) << err;
  EXPECT_EQ(state_machine_capture(), saved);
  EXPECT_EQ(g_state_fakes.calls, (std::vector<std::string>{"loaded", "notify(1,4,1)"}));

  const std::vector<uint8_t> live = state_machine_capture();
  // A missing file must fail like a missing slot file: same message form, machine unchanged,
  // failure text stored on the slot.
  ASSERT_EQ(savestate_request_load_file(4, file("gone.pst").c_str()), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0x80010000);
  const std::string gone = testing::internal::GetCapturedStderr();
  EXPECT_NE(gone.find("savestate: LOAD FAILED slot 4: " + file("gone.pst").string() + " does not exist"),
            std::string::npos) << gone;
  EXPECT_EQ(state_machine_capture(), live);
  EXPECT_STREQ(savestate_slot_load_failure(4), "its file is missing");
  EXPECT_EQ(savestate_request_load_file(12, made.c_str()), 0) << "the quick slot is not handed over";
}

// The state is saved with disc 2 in scope and loaded with disc 1 in scope. Disc 1 has no file for
// the slot, so the load settles on disc 2's file and must have that disc mounted first.
TEST_F(RequestsTest, CrossDiscLoadAsksTheHostToMount) {
  configure();
  const int roster[] = {1, 2};
  savestate_set_disc_roster(roster, 2);
  savestate_set_disc_scope(2);
  savestate_request_save(4);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0x80010000);
  testing::internal::GetCapturedStderr();
  g_state_fakes.calls.clear();
  savestate_set_disc_scope(1);
  const std::vector<uint8_t> live = state_machine_capture();
  ASSERT_EQ(savestate_request_load(4), 1);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0x80010000);
  testing::internal::GetCapturedStderr();
  // When the mount fails, the host gets the refusal text and then the failed notify. No "loaded"
  // appears, since the state must not run against the wrong disc.
  EXPECT_EQ(g_state_fakes.calls,
            (std::vector<std::string>{"mount(2)", "refused(1,4,Slot 4 needs disc 2: this state cannot be loaded by this build)",
                                      "notify(1,4,0)"}));
  EXPECT_EQ(state_machine_capture(), live);
  // Mounted: the load goes through and the slot scope follows the disc.
  g_state_fakes.calls.clear();
  g_state_fakes.mount_ok = 1;
  testing::internal::CaptureStdout();
  // Puts one snapshot into the rewind history, so that the count of 0 at the end shows a real
  // clearing.
  ASSERT_EQ(state_machine_rewind_one(), 1);
  testing::internal::GetCapturedStdout();
  savestate_request_load(4);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0x80010000);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_state_fakes.calls,
            (std::vector<std::string>{"mount(2)", "mount_result(2,1)", "loaded", "notify(1,4,1)"}));
  EXPECT_EQ(savestate_disc_scope(), 2);
  EXPECT_EQ(psx_rewind_snap_count(), 0);  // the rewind history went with the disc
}

// An anchor is a state buffer made at the poll and then reloaded at once. It can be taken only
// after that poll, and only once; the taker owns the buffer and frees it.
TEST_F(RequestsTest, AnchorIsHandedOverOnceAfterItsReload) {
  configure();
  uint8_t* blob = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(savestate_request_anchor(), 1);
  EXPECT_EQ(savestate_request_load(1), 0) << "no load while an anchor is pending";
  // Before the poll there is nothing to hand over, so the take returns 0.
  EXPECT_EQ(savestate_take_anchor(&blob, &len), 0);
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0x80010000);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(savestate_take_anchor(&blob, &len), 1);
  EXPECT_GT(len, 36u);
  uint32_t pc = 0;
  EXPECT_EQ(boot_state_peek_cpu_pc_buffer(blob, len, &pc), 1);
  std::free(blob);
  EXPECT_EQ(savestate_take_anchor(&blob, &len), 0);
  EXPECT_EQ(g_state_fakes.calls, std::vector<std::string>{"loaded"}) << "an anchor's reload sends no notify";
}

TEST_F(RequestsTest, CheckpointWaitsForASafePc) {
  configure();
  // Static because the callback is a plain function pointer and its lambda cannot capture locals.
  // The counter is zeroed by hand, since statics keep their value if the test is repeated in one
  // process.
  static int calls;
  static uint32_t seen_pc;
  calls = 0;
  ASSERT_EQ(savestate_request_checkpoint([](const CPUState* cpu, uint32_t, uint32_t) {
              ++calls;
              seen_pc = cpu->pc;
            }),
            1);
  // Only one checkpoint can wait at a time. The second callback is turned away and the first stays
  // registered, as the count of 1 below shows.
  EXPECT_EQ(savestate_request_checkpoint([](const CPUState*, uint32_t, uint32_t) {}), 0);
  g_state_cpu.pc = 0x80000080;
  g_state_cpu.gpr[31] = 0;
  testing::internal::CaptureStderr();
  savestate_poll(&g_state_cpu, 0);
  savestate_poll(&g_state_cpu, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "savestate: checkpoint deferred: no safe resume PC (hint=0x00000000 cpu=0x80000080)\n");
  EXPECT_EQ(calls, 0);
  // Once the pc is usable, the next poll runs the callback and clears the request, even though the
  // hint is still 0.
  g_state_cpu.pc = 0x80010040;
  savestate_poll(&g_state_cpu, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_pc, 0x80010040u);
  EXPECT_EQ(g_psx_savestate_pending, 0u);
}

// Blocking the title drops the queued load at once and reports it as failed, with no poll needed.
TEST_F(RequestsTest, BlockingTheTitleCancelsAQueuedLoad) {
  configure();
  ASSERT_EQ(savestate_request_load(5), 1);
  savestate_set_title_blocked(1);
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(g_psx_savestate_pending, 0u);
  EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(RequestsTest, PollWaitsForPluginsAndFrozenTime) {
  configure();
  savestate_request_save(0);
  // The pc hint is good, so the mod snapshot alone holds the save back. The poll is still counted,
  // but the request waits and no file appears.
  g_state_fakes.mod_ready = 0;
  savestate_poll(&g_state_cpu, 0x80010000);
  char json[256];
  savestate_status_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"polls\":1,\"wait\":\"mod_snapshot\""), std::string::npos) << json;
  EXPECT_FALSE(fs::exists(file("state_80010000_slot00.pst")));
}


// A save killed at any moment leaves each of the three files whole: the previous one or the new one.
TEST_F(RequestsTest, KilledSavesNeverTearTheSlotFiles) {
  configure();
  state_machine_make_busy(15);
  // Size and content both come from one number, so a mixture of two saves is detectable. Round 207
  // gives 7, meaning 1070 bytes that all hold 7. The remainder by 200 keeps the number within one
  // byte.
  auto residency = [](int round) { return std::vector<uint8_t>(1000 + 10 * (round % 200), uint8_t(round % 200)); };
  const fs::path pst = file("state_80010000_slot02.pst"), thumb = file("state_80010000_slot02.thumb"),
                 hdres = file("state_80010000_slot02.hdres");
  int kills = 0;
  // A child that is slow to save on a loaded machine is waited for; only a child that never writes a
  // temporary file runs the case into this limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Up to 40 children are tried until 12 have been caught with a temporary file present; the final
  // check accepts 5.
  for (int attempt = 0; attempt < 40 && kills < 12; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::freopen("/dev/null", "w", stderr);
      // The child saves without end and must never return into the test framework, so only the
      // parent's SIGKILL stops it.
      for (int round = 1;; ++round) {
        // The attempt number shifts the starting round, so consecutive children write different
        // sizes over the files left by the last one.
        g_state_fakes.residency = residency(round + attempt * 7);
        savestate_request_save(2);
        savestate_poll(&g_state_cpu, 0x80010000);
      }
    }
    // Wait for a complete first save, then for a temporary file of a later one, and kill.
    bool killed = false;
    while (!killed && std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(hdres)) {
        for (const auto& e : fs::directory_iterator(dir))
          if (e.path().filename().string().find(".tmp") != std::string::npos) {
            ::kill(child, SIGKILL);
            killed = true;
            break;
          }
      }
      if (!killed) ::usleep(100);
    }
    // After the time limit the child is still running, and the waitpid below would block for ever
    // without this kill.
    if (!killed) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    kills += killed;
    // Leftover temporary files are removed, or the next attempt would see one at once and kill its
    // child before it had written anything.
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".tmp") != std::string::npos) fs::remove(e.path());

    std::ifstream in(pst, std::ios::binary);
    const std::vector<uint8_t> state((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testing::internal::CaptureStderr();
    // A complete load is the test of wholeness for the state file, since a shortened one is
    // refused.
    EXPECT_EQ(boot_state_load_buffer(state.data(), state.size(), kStateTestBios, kStateTestEntry, &g_state_cpu), 1);
    testing::internal::GetCapturedStderr();
    if (fs::exists(thumb)) {
      std::vector<uint32_t> px(128 * 96);
      EXPECT_EQ(savestate_read_thumb(2, px.data(), 128, 96), 1);
    }
    if (fs::exists(hdres)) {
      std::ifstream h(hdres, std::ios::binary);
      const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(h)), std::istreambuf_iterator<char>());
      // Stops here on an empty file, because the next checks read blob[0].
      ASSERT_FALSE(blob.empty());
      EXPECT_EQ(blob, std::vector<uint8_t>(blob.size(), blob[0])) << "a torn residency file";
      // The fill byte must predict the length, which catches a file whose bytes agree but whose
      // end is missing.
      EXPECT_EQ(blob.size(), 1000u + 10u * blob[0]);
    }
  }
  EXPECT_GE(kills, 5) << "the child must be killed while a temporary file exists";
}

}  // namespace
