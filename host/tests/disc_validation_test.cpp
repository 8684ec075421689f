/*
 * Follows the disc checks from a single image up to program start: identity and its sentences, the
 * check before launch, the launcher's verdicts, remembered paths and the prepare job. The fixture
 * writes its discs into a temporary folder and resets the global roster, serials and launcher
 * values before each test. The tests then change those globals to decide which serials a disc is
 * judged against. Where console output or a whole program start is examined, the code runs in a
 * child process, which keeps its output and its changes to globals away from the other tests.
 */
#include "host/disc_validation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "disc/disc_identity.h"
#include "host/disc_roster.h"
#include "host/host_main.h"
#include "host/host_paths.h"
#include "host/launcher_block.h"
#include "host/start_refusal.h"
#include "host/tests/host_disc_fixture.h"
#include "host/tests/host_test_support.h"
#include "launcher/start_refusal.h"
#include "runtime/core/psx_sha256.h"
#include "state/launcher_interface.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;

namespace {

// The disc status row the last check recorded for the run report, as "disc: <text>".
std::string disc_status_row() {
  char json[3904];
  psx_start_launcher_status_json(json, sizeof json);
  const nlohmann::json v = nlohmann::json::parse(json);
  // The status is JSON null while no check has been recorded. That must be tested before reading
  // "disc", since looking up a key in a const null value is an error.
  return v.is_null() ? std::string() : "disc: " + v["disc"].get<std::string>();
}

// Gives "" when the file cannot be hashed, so a fixture problem shows up as a failed comparison.
std::string sha256sum(const fs::path& path) {
  uint8_t d[32] = {};
  return psx_sha256_file(path.c_str(), d) == PSX_FILE_HASH_OK ? TessivaneV4::sha256_hex(d) : "";
}

// Three discs of a set: set disc 1 SLUS-12345, disc 2 SLUS-12346, and a disc of another game.
class DiscValidationTest : public ::testing::Test {
 protected:
  disc_test::TempDir dir;
  // The first three are cue sheet paths; blank is a plain ISO path.
  std::string one, two, foreign, blank;
  void SetUp() override {
    one = host_disc(dir, "one", "SLUS_123.45").cue;
    two = host_disc(dir, "two", "SLUS_123.46").cue;
    foreign = host_disc(dir, "foreign", "SCES_999.99").cue;
    blank = dir.file("blank.iso");
    // Forty sectors of 2048 bytes: an image of plausible size without an ISO 9660 header, so it is
    // readable but not recognisable as a PS1 disc.
    disc_test::write_bytes(blank, std::vector<uint8_t>(2048 * 40, 0x11));
    g_headless = 1;
    // These globals outlive a test, so they are reset at the start, which works even if the
    // previous test stopped at a failed ASSERT. g_user_data_dir and g_lnch_argv0 are not covered;
    // a test that sets one has to clear it itself.
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
    g_lnch_expected_serial.clear();
    g_lnch_has_crc = false;
    g_lnch_netplay_available = false;
    TessivaneV4::required_disc_sha256().clear();
    TessivaneV4::required_disc_fps().clear();
  }
  // Serials go with roster entries by position. The program list holds disc numbers counted from
  // 1; left out, it is empty and every roster disc counts as this program's own.
  void set(std::vector<fs::path> roster, std::vector<std::string> serials, std::vector<int32_t> program = {}) {
    g_disc_metadata_roster = std::move(roster);
    g_disc_serials = std::move(serials);
    g_program_discs = std::move(program);
  }
};

}  // namespace

TEST_F(DiscValidationTest, IdentityCheckAndWrongDiscSentences) {
  // Without an expected serial, any readable PS1 disc passes.
  DiscValidation v = validate_disc_image(one, "");
  EXPECT_TRUE(v.readable && v.iso_header && v.serial_ok);
  EXPECT_EQ(v.wrong_disc_message, "");
  // The disc itself says SLUS_123.45; both sides are compared in key form, so case and separators
  // do not matter.
  v = validate_disc_image(one, "slus-12345");
  EXPECT_TRUE(v.serial_ok);
  v = validate_disc_image(one, "scus-00001");
  EXPECT_FALSE(v.serial_ok);
  EXPECT_EQ(v.diagnostic,
            "The disc header is readable, but it does not contain the expected game ID SCUS-00001 in the early disc "
            "metadata.");
  EXPECT_EQ(v.wrong_disc_message, "This disc is SLUS-12345. This build needs SCUS-00001.");
  // An unreadable image has a diagnostic but no wrong-disc sentence, because there is no serial to
  // name in one.
  v = validate_disc_image(dir.file("missing.cue"), "SLUS-12345");
  EXPECT_FALSE(v.readable);
  EXPECT_FALSE(v.diagnostic.empty());
  EXPECT_EQ(v.wrong_disc_message, "");

  // A disc outside the set is judged against all of the set's serials, listed in key form.
  set({dir.file("one.cue"), dir.file("two.cue")}, {"SLUS_123.45", "slus-12346"});
  // The caller's serial has no effect here: with serials known for the roster, those are the ones
  // the sentence lists.
  v = validate_disc_image(foreign, "IGNORED-1");
  EXPECT_FALSE(v.serial_ok);
  EXPECT_EQ(v.wrong_disc_message, "This disc is SCES-99999. This build needs SLUS-12345, SLUS-12346.");
  // A moved copy of set disc 2 is still disc 2 and carries its serial.
  EXPECT_TRUE(validate_disc_image(two, "IGNORED-1").serial_ok);
  // A disc of the set that another program boots is judged against the caller's serial.
  set({dir.file("one.cue"), dir.file("two.cue")}, {"SLUS-12345", "SLUS-12346"}, {1});
  v = validate_disc_image(two, "SLUS-12345");
  EXPECT_EQ(v.wrong_disc_message, "This disc is SLUS-12346. This build needs SLUS-12345.");
  EXPECT_TRUE(disc_belongs_to_other_program(two));
  EXPECT_FALSE(disc_belongs_to_other_program(one));
  // Outside the roster: identified as set disc 2 by its serial.
  set({dir.file("elsewhere/a.cue"), dir.file("elsewhere/b.cue")}, {"SLUS-12345", "SLUS-12346"}, {1});
  // Neither folder nor file name matches now. The serial SLUS-12346 still makes this disc 2, which
  // the program list {1} leaves to another program; the foreign disc has no serial of the set and
  // belongs to none.
  EXPECT_TRUE(disc_belongs_to_other_program(two));
  EXPECT_FALSE(disc_belongs_to_other_program(foreign));
  EXPECT_FALSE(disc_belongs_to_other_program(""));
}

TEST_F(DiscValidationTest, CheckBeforeLaunch) {
  const TvChildResult r = tv_run_in_child({}, [&] {
    std::printf("%d\n", validate_disc_for_launch(one, "SLUS-12345"));
    // One disc for each outcome: wrong serial refuses, a missing header only warns and returns 1,
    // an unreadable file refuses.
    for (const std::string& disc : {foreign, blank, dir.file("gone.iso")}) {
      const bool ok = validate_disc_for_launch(disc, "SLUS-12345");
      // Both strings are globals that outlast a call. For gone.iso the sentence is empty, but the
      // title is still the one the blank image left behind, since no new message was shown.
      std::printf("%d [%s] [%s]\n", ok, s_wrong_disc_sentence.c_str(), s_player_message_title.c_str());
    }
    // The same disc passed on its serial in the first line of output; a content requirement it
    // does not meet now turns that into 0.
    TessivaneV4::required_disc_sha256() = {std::string(64, '0')};
    std::printf("%d\n", validate_disc_for_launch(one, "SLUS-12345"));
    // Output to a pipe is buffered, so it is flushed here to be complete however the child ends.
    std::fflush(stdout);
    return 0;
  });
  EXPECT_EQ(r.out,
            "1\n0 [This disc is SCES-99999. This build needs SLUS-12345.] [Disc verification failed]\n"
            "1 [] [Disc Image Warning]\n0 [] [Disc Image Warning]\n0\n");  // an unreadable image is only logged
  EXPECT_NE(r.err.find("Disc verification failed: This disc is SCES-99999. This build needs SLUS-12345.\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("Disc Image Warning: " + blank + " has no PS1 disc header (ISO 9660), so it is not a PS1 disc "
                       "image or it is damaged. The game will try to start it anyway.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tessivane: disc image " + dir.file("gone.iso") + " cannot be read: "), std::string::npos)
      << r.err;
  // The disc is a cue sheet, so the digest shown to the player is that of its first track's file.
  EXPECT_NE(r.err.find("tessivane: Unsupported disc image. Use the verified original disc; apply changes through "
                       "Mods. Disc SHA-256: " +
                       sha256sum(dir.file("one (Track 1).bin")) + "\n"),
            std::string::npos);
}

TEST_F(DiscValidationTest, LauncherVerdicts) {
  const auto verify = [](const std::string& path) {
    KeshLauncherCDiscVerify v;
    // Filling the structure with 0x7F makes a field the call forgets to write stand out; zeros
    // could pass for a real answer.
    std::memset(&v, 0x7F, sizeof v);
    // The recorded status is cleared first, so disc_status_row can only return the row of this
    // call.
    psx_start_refusal_reset();
    // A return of 1 means the structure was filled in, not that the disc is good; the verdict says
    // that.
    EXPECT_EQ(ae_disc_verify(path.c_str(), &v), 1);
    return v;
  };
  KeshLauncherCDiscVerify v = verify(dir.file("gone.cue"));
  // Verdicts in this test: 1 is accepted, 2 is accepted with a warning, 3 is refused.
  EXPECT_EQ(v.verdict, 3);
  // With no serial expected and none read, expected_disc stays 0 although the image is refused.
  EXPECT_EQ(v.expected_disc, 0);
  EXPECT_EQ(v.netplay_disc_ok, 1);
  // Only the start of the row is compared, because the reason after the semicolon depends on the
  // read error.
  EXPECT_EQ(disc_status_row().rfind("disc: verdict=refused serial= expected= tracks=0; ", 0), 0u) << disc_status_row();

  v = verify(blank);
  EXPECT_EQ(v.verdict, 3);
  EXPECT_EQ(v.expected_disc, 0);

  g_lnch_expected_serial = "SLUS-12345";
  v = verify(one);
  EXPECT_EQ(v.verdict, 1);
  EXPECT_STREQ(v.serial, "SLUS-12345");
  EXPECT_STREQ(v.region, "NTSC-U");
  EXPECT_EQ(v.expected_disc, 1);
  EXPECT_EQ(v.serial_list_state, 1);
  EXPECT_STREQ(v.accepted_serials, "SLUS-12345");
  EXPECT_EQ(v.restart_requested, 0);
  // The fingerprint is left empty while online play is unavailable; the same disc gets 64
  // characters further down.
  EXPECT_STREQ(v.disc_fingerprint, "");
  EXPECT_EQ(disc_status_row(), "disc: verdict=ok serial=SLUS-12345 expected=SLUS-12345 tracks=1");

  v = verify(foreign);
  EXPECT_EQ(v.verdict, 3);
  EXPECT_STREQ(v.serial, "SCES-99999");
  // The list state is 1 when the disc's serial is among the accepted ones and 2 when it is not.
  EXPECT_EQ(v.serial_list_state, 2);
  EXPECT_EQ(disc_status_row(), "disc: verdict=refused serial=SCES-99999 expected=SLUS-12345 tracks=1; the disc does not "
                          "carry the expected serial");

  // A roster disc of another program is judged against the launcher's serial.
  set({dir.file("one.cue"), dir.file("two.cue")}, {"SLUS-12345", "SLUS-12346"}, {1});
  // Disc 2 is in the roster, but the program list is {1}, so its own SLUS-12346 does not count and
  // the launcher's SLUS-12345 decides.
  v = verify(two);
  EXPECT_EQ(v.verdict, 3);
  EXPECT_EQ(v.serial_list_state, 2);
  // Outside the roster, without an expected serial: judged by the set's serials.
  g_lnch_expected_serial.clear();
  set({dir.file("x/disc_a.cue"), dir.file("x/disc_b.cue")}, {"SLUS_123.45", "SLUS-12346"});
  // The file names no longer match the roster, so each serial of the set is acceptable, and this
  // disc carries the second one. The list is shown in key form, with SLUS_123.45 as SLUS-12345.
  v = verify(two);
  EXPECT_EQ(v.verdict, 1);
  EXPECT_EQ(v.serial_list_state, 1);
  EXPECT_STREQ(v.accepted_serials, "SLUS-12345, SLUS-12346");
  v = verify(foreign);
  EXPECT_EQ(v.verdict, 3);
  EXPECT_EQ(v.serial_list_state, 2);
  EXPECT_EQ(disc_status_row(), "disc: verdict=refused serial=SCES-99999 expected=SLUS-12345, SLUS-12346 tracks=1; the disc "
                          "does not carry the expected serial");

  // A CRC that differs is a warning; online play fills its fields.
  set({}, {});
  // The flag and the value belong together. The value is not the CRC of this image, and the result
  // is verdict 2, not a refusal.
  g_lnch_has_crc = true;
  g_lnch_expected_crc = 0x12345678;
  g_lnch_netplay_available = true;
  v = verify(one);
  EXPECT_EQ(v.verdict, 2);
  EXPECT_EQ(v.track_count, 1);
  EXPECT_EQ(std::strlen(v.disc_fingerprint), 64u);
  // The check also stores its result in the session globals, which have to agree with the
  // structure.
  EXPECT_EQ(g_session_disc_fp, v.disc_fingerprint);
  EXPECT_TRUE(g_session_netplay_disc_ok);
  // The required content fails: refused with the reason.
  TessivaneV4::required_disc_fps() = {std::string(64, 'a')};
  // Required content outranks the CRC warning: the verdict goes from 2 to 3, and the session's
  // permission for online play is withdrawn.
  v = verify(one);
  EXPECT_EQ(v.verdict, 3);
  EXPECT_EQ(v.netplay_disc_ok, 0);
  EXPECT_STREQ(v.netplay_note, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
  EXPECT_FALSE(g_session_netplay_disc_ok);

  KeshLauncherCDiscVerify untouched{};
  // The 9 is a marker. Calls with an empty or null path, or without a structure, return 0 and must
  // not write to it.
  untouched.verdict = 9;
  EXPECT_EQ(ae_disc_verify("", &untouched), 0);
  EXPECT_EQ(ae_disc_verify(nullptr, &untouched), 0);
  EXPECT_EQ(ae_disc_verify(one.c_str(), nullptr), 0);
  EXPECT_EQ(untouched.verdict, 9);
}

TEST_F(DiscValidationTest, RememberedPathFiles) {
  HostTempDir user;
  g_user_data_dir = user.root;
  // A path below the user folder is stored relative to it and joined again on reading, so the
  // folder can move as a whole without breaking the entry.
  write_cached_path("", "disc.cfg", user.root / "discs" / "game.cue");
  std::ifstream in(user.root / "disc.cfg");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "discs/game.cue\n");
  EXPECT_EQ(read_cached_path("", "disc.cfg"), user.root / "discs" / "game.cue");
  // This path lies outside the user folder and comes back as the same absolute path.
  write_cached_path("", "bios.cfg", "/opt/bios/SCPH5552.BIN");
  EXPECT_EQ(read_cached_path("", "bios.cfg"), fs::path("/opt/bios/SCPH5552.BIN"));
  // A line holding only its CR and LF counts as empty; the CR must not end up as a path of one
  // character.
  user.write("blank.cfg", "\r\n");
  EXPECT_EQ(read_cached_path("", "blank.cfg"), fs::path());
  // Only the first line counts, without its CR.
  user.write("crlf.cfg", "/a/b.cue\r\n/ignored\n");
  EXPECT_EQ(read_cached_path("", "crlf.cfg"), fs::path("/a/b.cue"));
  EXPECT_EQ(read_cached_path("", "missing.cfg"), fs::path());
  // SetUp does not reset this one, and the temporary folder is gone after this test.
  g_user_data_dir.clear();
}

TEST_F(DiscValidationTest, PrepareDiscRefusals) {
  // Both buffers start with "x", so the empty result below shows that the refusal cleared it.
  char result[256] = "x", error[128] = "x";
  EXPECT_EQ(ae_prepare_disc(nullptr, result, sizeof result, error, sizeof error), 0);
  EXPECT_EQ(ae_prepare_disc(one.c_str(), nullptr, 0, error, sizeof error), 0);
  EXPECT_EQ(ae_prepare_disc(dir.file("gone.bin").c_str(), result, sizeof result, error, sizeof error), 0);
  EXPECT_STREQ(error, "Source dump not found.");
  EXPECT_STREQ(result, "");
}

// Phase A with the real disc checks: --launcher-disc-check and the direct boot's disc choice.
TEST_F(DiscValidationTest, StartUpDiscChoice) {
  HostTempDir t;
  // game.toml lies beside the path passed as the program's name, which is how the start finds its
  // configuration. The program file need not exist, since tessivane_main is called directly.
  t.write("bin/game.toml",
          "[game]\nname = \"Varnock II\"\nid = \"SLUS-12345\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\n"
          "text_size = \"0x1000\"\nentry_pc = \"0x80010010\"\n[recompiler]\nseeds = \"s\"\n");
  const auto run = [&](std::vector<std::string> args, TvChildEnv env = {}) {
    args.insert(args.begin(), (t.root / "bin" / "tessivane").string());
    // These variables are removed so that the outcome does not depend on the desktop or session
    // the tests run in.
    env.unset = {"PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_GAME_MODE", "XDG_CURRENT_DESKTOP", "SteamGamepadUI",
                 "GAMESCOPE_WAYLAND_DISPLAY"};
    return tv_run_in_child(env, [args] {
      HostArgv a(args);
      return tessivane_main(a.argc(), a.argv());
    });
  };
  const std::string config = (t.root / "bin" / "game.toml").string();
  TvChildResult r = run({"--launcher-disc-check", "--disc", one});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The config path at the end of the line shows that the file beside the program was the one
  // read.
  EXPECT_NE(r.out.find("launcher-disc-check expected=SLUS-12345 serial=SLUS-12345 verdict=1 iso=1 handoff=0 "
                       "crc_required=0 config=" + config + "\n"),
            std::string::npos)
      << r.out;
  r = run({"--launcher-disc-check", "--disc", foreign});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("serial=SCES-99999 verdict=3 iso=1 handoff=0"), std::string::npos) << r.out;
  // The blank image is refused here with verdict 3, although the check before a launch would only
  // warn about it.
  r = run({"--launcher-disc-check", "--disc", blank});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("serial= verdict=3 iso=0 handoff=0"), std::string::npos) << r.out;

  const TvChildEnv headless{{{"PSX_HEADLESS", "1"}}, {}};
  r = run({"--disc", foreign}, headless);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Disc verification failed: This disc is SCES-99999. This build needs SLUS-12345.\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("tessivane: start refused (wrong_disc)"), std::string::npos) << r.err;
  // This start fails too, so the exit code says nothing about the disc; only the reason on stderr
  // tells the two refusals apart.
  r = run({"--disc", one}, headless);
  EXPECT_EQ(r.exit_code, 1);
  // The disc passes; the test program (a setup host, no BIOS back-end) then refuses at the BIOS choice.
  EXPECT_EQ(r.err.find("start refused (wrong_disc)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tessivane: start refused (setup_program)"), std::string::npos) << r.err;
  // settings.toml's disc counts only without --disc.
  t.write("bin/settings.toml", "[disc]\npath = \"" + one + "\"\n");
  // The settings name the right disc, yet the start is refused, which shows that the command line
  // won.
  r = run({"--disc", foreign}, headless);
  EXPECT_NE(r.err.find("tessivane: start refused (wrong_disc)"), std::string::npos) << r.err;
  r = run({}, headless);
  EXPECT_EQ(r.err.find("start refused (wrong_disc)"), std::string::npos) << r.err;
  // With the foreign disc in the settings and no --disc, the refusal can only come from the
  // settings file.
  t.write("bin/settings.toml", "[disc]\npath = \"" + foreign + "\"\n");
  r = run({}, headless);
  EXPECT_NE(r.err.find("tessivane: start refused (wrong_disc)"), std::string::npos) << r.err;
}

// The prepare job runs tools/prepare_disc.py found above the program, as an argument vector (a
// source name with shell characters stays one argument), into an emptied output folder.
TEST_F(DiscValidationTest, PrepareDiscRunsTheScript) {
  HostTempDir t;
  // The program file is empty because only its place matters: from pkg/bin the search goes up to
  // pkg/tools, and the output goes to pkg/build/prepared_disc.
  const fs::path exe = t.write("pkg/bin/tessivane", "");
  // A small script that keeps the argument order source, --out-dir, folder. The source's name
  // picks the outcome: "fail" exits with 3, "nothing" succeeds without output, and other names are
  // copied to disc.bin. It also notes the source path it received.
  t.write("pkg/tools/prepare_disc.py",
          "import os, sys\n"
          "src, out = sys.argv[1], sys.argv[3]\n"
          "assert sys.argv[2] == '--out-dir'\n"
          "if 'fail' in src: sys.exit(3)\n"
          "if 'nothing' in src: sys.exit(0)\n"
          "open(os.path.join(out, 'disc.bin'), 'wb').write(open(src, 'rb').read())\n"
          "open(os.path.join(out, 'source.txt'), 'w').write(src)\n");
  const fs::path odd = t.write("dumps/it's $(odd); name.img", "raw");
  const fs::path fail = t.write("dumps/fail.img", "raw");
  const fs::path nothing = t.write("dumps/nothing.img", "raw");
  g_lnch_argv0 = exe.string();
  char result[512] = "", error[160] = "";
  ASSERT_EQ(ae_prepare_disc(odd.c_str(), result, sizeof result, error, sizeof error), 1) << error;
  const fs::path out = t.root / "pkg" / "build" / "prepared_disc";
  EXPECT_EQ(fs::path(result), out / "disc.bin");
  std::ifstream src(out / "source.txt");
  // The recorded path equals the original character by character, so no shell has expanded or
  // split it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(src), {}), odd.string());
  // A run that writes nothing never passes off the earlier result.
  EXPECT_EQ(ae_prepare_disc(nothing.c_str(), result, sizeof result, error, sizeof error), 0);
  // Exit code 0 is not enough; a .cue or .bin must be in the folder. The disc.bin of the first run
  // would satisfy that if the folder were not emptied before each run.
  EXPECT_STREQ(error, "prepare_disc finished but no .cue/.bin was written.");
  EXPECT_STREQ(result, "");
  EXPECT_EQ(ae_prepare_disc(fail.c_str(), result, sizeof result, error, sizeof error), 0);
  // The 3 is the script's own exit code, passed on into the message.
  EXPECT_STREQ(error, "prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector.");
  // No folder above this path has a tools/prepare_disc.py, so the job stops before running
  // anything.
  g_lnch_argv0 = (t.root / "elsewhere" / "tessivane").string();
  EXPECT_EQ(ae_prepare_disc(odd.c_str(), result, sizeof result, error, sizeof error), 0);
  EXPECT_STREQ(error, "tools/prepare_disc.py not found near the executable.");
  // SetUp does not reset this global, so it is cleared here for the tests that follow.
  g_lnch_argv0.clear();
}
