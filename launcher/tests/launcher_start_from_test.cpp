// The start-from list against hand-made saves folders: states, thumbnails, slot replays and recorded
// replays, whole and damaged; and the environment hand-off of the choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_rom.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_start_from.h"
#include "launcher/tests/launcher_test_support.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// Writes the value low byte first whatever the host's byte order, so u32(0x1234ABCD) gives the
// bytes CD AB 34 12. The hand-made headers in this test take their integer fields from here.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A 36-byte state: the magic, 12 zero bytes, the codegen hash at offset 16 and 16 more zero bytes.
// The hash is what a scan compares with the program's own.
std::string state_bytes(uint32_t hash) { return "BXSP" + std::string(12, '\0') + u32(hash) + std::string(16, '\0'); }

// The size field holds the payload's own length, and the padding to a multiple of four comes after
// it. With the payload "state" the field says 5 while the chunk takes 16 bytes: 8 of head, 5 of
// payload and 3 of padding.
std::string chunk(uint32_t id, const std::string& payload) {
  std::string c = u32(id) + u32(static_cast<uint32_t>(payload.size())) + payload;
  c.resize((c.size() + 3) & ~size_t{3}, '\0');
  return c;
}

// The explicit length 8 keeps the magic's NUL, which a plain literal would lose. The header is 28
// bytes long: the frame count lies at offset 16, the size of the chunk area at 24, and the chunks
// follow.
std::string replay_bytes(uint32_t frames, const std::string& chunks) {
  return std::string("PSXRTI3\0", 8) + u32(3) + u32(0) + u32(frames) + u32(0) + u32(uint32_t(chunks.size())) + chunks;
}

class StartFrom : public ::testing::Test {
 protected:
  LauncherScratch s;
  fs::path saves() const { return s.path("saves"); }
  // The time is set after the write, because writing would stamp the file with the present. A
  // larger age means an older file, which belongs further down the list.
  std::string put(const std::string& rel, const std::string& bytes, int64_t age_seconds) {
    const fs::path p = saves() / rel;
    launcher_test_write(p, bytes);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    return p.string();
  }
  // Both c_str() pointers come from temporaries that live until the call has returned, so they
  // can't be stored for later use.
  int scan(LauncherStartEntry* out, int capacity, LauncherStartStats* stats) {
    return psx_start_scan(saves().c_str(), s.program().c_str(), out, capacity, stats);
  }
};

TEST_F(StartFrom, ListsTheNewestGamesStatesWithThumbnails) {
  // With this header in the program folder a state can be judged: build_match is 1 for the same
  // hash and 2 for another one. Without the header it stays 0.
  launcher_test_write(s.program() / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0xC0DE1234\n");
  put("scph1001/state_1234ABCD_slot00.pst", state_bytes(0xC0DE1234), 100);
  put("scph1001/state_1234ABCD_slot7.pst", state_bytes(0x1111), 50);         // one-digit slot
  put("scph1001/state_1234ABCD_disc2_slot03.pst", state_bytes(0xC0DE1234), 10);
  put("scph1001/state_1234ABCD_slot12.pst", state_bytes(0), 5);             // the quick slot's range
  put("scph1001/state_1234ABCD_disc0_slot04.pst", state_bytes(0), 5);       // disc 0 in the disc form
  // This state and the homebios one are well formed but belong to another family, so they make up
  // the expected skipped_other of 2. The files with bad names or bad contents are not in that
  // count.
  put("scph1001/state_99999999_slot01.pst", state_bytes(0), 200);           // another program
  put("homebios/state_1234ABCD_slot02.pst", state_bytes(0), 300);           // the other BIOS
  put("scph1001/state_1234ABCD_slot05.pst", "XXXX" + std::string(32, '\0'), 1);  // no magic
  put("scph1001/state_1234ABCD_slot06.pst", "BXSP", 1);                          // short
  // Twelve bytes of head, then 2 x 2 pixels of 4 bytes each, which is why thumb_offset is expected
  // to be 12.
  put("scph1001/state_1234ABCD_slot00.thumb", u32(0x48545350) + u32(2) + u32(2) + std::string(16, 'p'), 100);
  // 600 x 2 x 4 is 4,800 bytes, so the file is complete and only its width can be the reason for
  // refusing it. The state itself must still be listed.
  put("scph1001/state_1234ABCD_slot7.thumb", u32(0x48545350) + u32(600) + u32(2) + std::string(4800, 'p'), 50);

  LauncherStartEntry e[48];
  LauncherStartStats st{};
  ASSERT_EQ(scan(e, 48, &st), 3);
  EXPECT_EQ(st.hash_known, 1u);
  EXPECT_EQ(st.skipped_other, 2u);
  // Labels count from one and the file names of states from zero, so slot03 reads "Slot 4". At 10
  // seconds it is the newest of the three, ahead of those aged 50 and 100.
  EXPECT_STREQ(e[0].label, "Slot 4");
  EXPECT_EQ(e[0].disc, 2);
  EXPECT_EQ(e[0].build_match, 1);
  EXPECT_STREQ(e[1].label, "Slot 8");
  EXPECT_EQ(e[1].build_match, 2);
  EXPECT_STREQ(e[1].thumb_path, "");  // width 600
  EXPECT_EQ(e[2].slot, 0);
  EXPECT_EQ(e[2].thumb_offset, 12);
  EXPECT_EQ(e[2].thumb_width, 2);
  EXPECT_NE(std::string(e[2].thumb_path).find("slot00.thumb"), std::string::npos);
  EXPECT_EQ(e[2].kind, 1);
}

// States made with mods whose saves are kept apart carry the plan's digest in their names: the newest
// state's family (BIOS folder, program and mods) is listed, the other families are counted.
TEST_F(StartFrom, StatesMadeWithModsListAsTheirOwnFamily) {
  // 60 letters and "0f9e" make 64 lower-case hex digits, so digits and letters both occur in an
  // accepted digest.
  const std::string mods = "_mods_" + std::string(60, 'a') + "0f9e";
  const std::string other = "_mods_" + std::string(64, 'b');
  put("homebios/state_1234ABCD" + mods + "_slot02.pst", state_bytes(0), 10);
  put("homebios/state_1234ABCD_disc2" + mods + "_slot05.pst", state_bytes(0), 20);
  put("homebios/replay_1234ABCD" + mods + "_slot03.psxrpl", replay_bytes(4, ""), 30);
  put("homebios/state_1234ABCD_slot00.pst", state_bytes(0), 40);             // without mods
  put("homebios/state_1234ABCD" + other + "_slot01.pst", state_bytes(0), 50);  // other mods
  put("homebios/replay_1234ABCD_slot04.psxrpl", replay_bytes(4, ""), 60);
  // Not a digest: upper case, one digit short, nothing after it.
  put("homebios/state_1234ABCD_mods_" + std::string(64, 'A') + "_slot06.pst", state_bytes(0), 1);
  // The three malformed names are one second old. If one of them were accepted, it would be the
  // newest state and would choose the family in place of the one aged 10.
  put("homebios/state_1234ABCD_mods_" + std::string(63, 'a') + "_slot06.pst", state_bytes(0), 1);
  put("homebios/state_1234ABCD" + mods + ".pst", state_bytes(0), 1);

  LauncherStartEntry e[48];
  LauncherStartStats st{};
  ASSERT_EQ(scan(e, 48, &st), 3);
  // Two states count here, the one without mods and the one with other mods. The replay without
  // mods is left out of the list and isn't counted.
  EXPECT_EQ(st.skipped_other, 2u);
  EXPECT_STREQ(e[0].label, "Slot 3");
  EXPECT_EQ(e[0].kind, 1);
  EXPECT_NE(std::string(e[0].path).find(mods + "_slot02.pst"), std::string::npos) << e[0].path;
  EXPECT_STREQ(e[1].label, "Slot 6");
  EXPECT_EQ(e[1].disc, 2);
  EXPECT_STREQ(e[2].label, "Replay 3");
  EXPECT_EQ(e[2].kind, 2);
}

TEST_F(StartFrom, KeepsTheTwentyFourNewestInPathOrderOnTies) {
  // The loop makes 36 states: two sets aged 1000 to 1011 seconds and a disc-3 set aged 2000 to
  // 2011. The limit of 24 therefore drops exactly the twelve of disc 3.
  for (int i = 0; i < 12; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "scph1001/state_00000001_slot%02d.pst", i);
    put(name, state_bytes(0), 1000 + i);
    std::snprintf(name, sizeof name, "scph1001/state_00000001_disc2_slot%02d.pst", i);
    put(name, state_bytes(0), 1000 + i);
    std::snprintf(name, sizeof name, "scph1001/state_00000001_disc3_slot%02d.pst", i);
    put(name, state_bytes(0), 2000 + i);
  }
  LauncherStartEntry e[48];
  LauncherStartStats st{};
  ASSERT_EQ(scan(e, 48, &st), 24);
  EXPECT_EQ(st.states_dropped, 12u);
  // No codegen header was written in this test, so nothing can be compared and build_match stays
  // at 0.
  EXPECT_EQ(st.hash_known, 0u);
  EXPECT_EQ(e[0].build_match, 0);
  // Equal times: the disc-2 path sorts before the disc-less one.
  EXPECT_EQ(e[0].disc, 2);
  EXPECT_EQ(e[1].disc, 0);
  EXPECT_EQ(e[0].slot, 0);
  // A capacity below 24 cuts the list further, and the statistics may be left out with a null
  // pointer.
  EXPECT_EQ(scan(e, 5, nullptr), 5);
}

TEST_F(StartFrom, ReadsReplaysAndRefusesDamagedOnes) {
  // A tab serves as the blank and the digits need no 0x. They are upper case here and lower case
  // in the recording's "codegen=abcd", and the two must still match.
  launcher_test_write(s.program() / "overlay_codegen_hash.h", "PSX_OVERLAY_CODEGEN_HASH\tABCD\n");
  // The payload is a 16-bit width of 1, a 16-bit height of 2 and 1 x 2 x 4 pixel bytes. The length
  // 4 keeps the zero bytes inside the literal.
  const std::string thumb = chunk(0x80000304u, std::string("\x01\x00\x02\x00", 4) + std::string(8, 't'));
  put("replays/run.psxrpl",
      replay_bytes(600, chunk(0x306, "state") + thumb + chunk(0x80000305u, "Boss\x01 fight") +
                            chunk(0x80000308u, "x=1\ncodegen=abcd\n")),
      10);
  put("replays/other.partial.psxrpl", replay_bytes(5, chunk(0x80000308u, "codegen=1234\n")), 20);
  put("replays/plain.psxrpl", replay_bytes(7, ""), 30);
  std::string cut = replay_bytes(9, chunk(0x80000305u, "12345678"));
  cut.resize(cut.size() - 4);  // the chunk area ends inside the chunk
  // The header's area size is set to the 12 bytes that remain, so it agrees with the file's
  // length. What stays wrong is the chunk inside, which claims 8 payload bytes where 4 are left.
  std::memcpy(&cut[24], u32(uint32_t(cut.size() - 28)).data(), 4);
  put("replays/cut.psxrpl", cut, 1);
  put("replays/frames0.psxrpl", replay_bytes(0, ""), 1);
  put("replays/not_a_replay.txt", replay_bytes(5, ""), 1);
  // The only state chooses the BIOS folder and program whose slot replays are listed. At 50
  // seconds it is older than the listed replays and still comes first, since states go before
  // replays.
  put("scph1001/state_00000001_slot00.pst", state_bytes(0), 50);
  put("scph1001/replay_00000001_slot01.psxrpl", replay_bytes(3, ""), 40);
  put("scph1001/replay_00000002_slot01.psxrpl", replay_bytes(3, ""), 40);  // another program

  LauncherStartEntry e[48];
  LauncherStartStats st{};
  ASSERT_EQ(scan(e, 48, &st), 5);
  EXPECT_EQ(e[0].kind, 1);
  // The control byte in the stored title turns into a blank, which leaves two blanks in the label.
  EXPECT_STREQ(e[1].label, "Boss  fight");
  EXPECT_EQ(e[1].anchored, 1);
  EXPECT_EQ(e[1].frames, 600u);
  EXPECT_EQ(e[1].build_match, 1);
  EXPECT_EQ(e[1].thumb_width, 1);
  EXPECT_EQ(e[1].thumb_height, 2);
  // 28 for the file header, 8 + 8 for the padded "state" chunk, then 12 for the thumbnail chunk's
  // own head and its two dimensions: 56.
  EXPECT_EQ(e[1].thumb_offset, 28 + 8 + 8 + 12);  // after the start-state chunk
  EXPECT_EQ(e[1].slot, -1);
  EXPECT_STREQ(e[2].label, "other.partial");
  EXPECT_EQ(e[2].partial, 1);
  EXPECT_EQ(e[2].build_match, 2);
  EXPECT_STREQ(e[3].label, "plain");
  // The program's hash is known here, but this recording names none, so the result is unknown
  // rather than a mismatch.
  EXPECT_EQ(e[3].build_match, 0);
  EXPECT_STREQ(e[4].label, "Replay 1");
  // Slot replays are numbered from one in their file names, unlike states: slot01 is slot 0 and is
  // labelled "Replay 1".
  EXPECT_EQ(e[4].slot, 0);
}

TEST_F(StartFrom, CodegenHashNeedsABlankAndADigitRun) {
  struct Case {
    const char* text;
    int ok;
    uint32_t hash;
  };
  // The digits are read as hex with or without 0x, and at least two are needed. HASHX must not end
  // the search, because the real name follows it. Nine digits must give 0xFFFFFFFF; keeping just
  // the first eight would give 0x1FFFFFFF.
  const Case cases[] = {{"#define PSX_OVERLAY_CODEGEN_HASH 0x1234ABCD", 1, 0x1234ABCDu},
                        {"PSX_OVERLAY_CODEGEN_HASH 5", 0, 0},
                        {"PSX_OVERLAY_CODEGEN_HASH 57", 1, 0x57},
                        {"PSX_OVERLAY_CODEGEN_HASHX 1234 PSX_OVERLAY_CODEGEN_HASH 0x42", 1, 0x42},
                        {"PSX_OVERLAY_CODEGEN_HASH=1234", 0, 0},
                        {"PSX_OVERLAY_CODEGEN_HASH 0x1FFFFFFFF", 1, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    launcher_test_write(s.program() / "overlay_codegen_hash.h", c.text);
    uint32_t hash = 0;
    EXPECT_EQ(psx_start_codegen_hash(s.program().c_str(), &hash), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(hash, c.hash) << c.text;
    }
  }
  fs::remove(s.program() / "overlay_codegen_hash.h");
  EXPECT_EQ(psx_start_codegen_hash(s.program().c_str(), nullptr), 0);
}

// A save state goes over as its slot and its file: under other mods the slot alone names another file.
TEST_F(StartFrom, HandsTheChoiceOverAndClearsOnlyItsOwnVariables) {
  const std::string state = put("scph1001/state_00000001_slot03.pst", state_bytes(0), 50);
  const std::string replay = put("replays/r.psxrpl", replay_bytes(3, ""), 100);
  const TvChildEnv env{{{"PSX_REPLAY_FILE", "/user/own.psxrpl"}}, {"PSX_LOAD_SLOT", "PSX_LOAD_STATE"}};
  // The child process keeps the changes to the environment away from the other tests. Each check
  // returns its own number, so the exit code tells which one failed.
  const TvChildResult r = tv_run_in_child(env, [&] {
    auto m = launcher_test_model();
    const KeshLauncherCGameInfo info = launcher_test_ps1_info();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    psx_start_from_load(m.get(), s.program().c_str(), saves().c_str());
    if (launcher_model_start_count(m.get()) != 2) return 10;
    launcher_model_select_start(m.get(), 0);
    // With 0 the variables of the selected entry are set, and with 1 those set before are taken
    // back. Entry 0 is the state, which is newer than the replay.
    psx_start_from_apply(m.get(), 0);
    const char* slot = std::getenv("PSX_LOAD_SLOT");
    if (!slot || std::strcmp(slot, "3") != 0) return 11;
    const char* file = std::getenv("PSX_LOAD_STATE");
    // This asks whether both paths lead to the same file, so a different spelling of the path does
    // not matter.
    if (!file || !fs::equivalent(file, state)) return 16;
    psx_start_from_apply(m.get(), 1);
    if (std::getenv("PSX_LOAD_SLOT") || std::getenv("PSX_LOAD_STATE")) return 12;
    const char* user = std::getenv("PSX_REPLAY_FILE");
    if (!user || std::strcmp(user, "/user/own.psxrpl") != 0) return 13;  // the user's own stays
    launcher_model_select_start(m.get(), 1);
    PsxStartFromVars v;
    psx_start_from_vars(m.get(), 0, &v);
    if (v.replay_value != replay || v.slot_value[0] || v.state_value[0]) return 14;
    psx_start_from_apply(m.get(), 0);
    psx_start_from_apply(m.get(), 1);
    return std::getenv("PSX_REPLAY_FILE") ? 15 : 0;  // set here, so cleared here
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.err;
}

}  // namespace
