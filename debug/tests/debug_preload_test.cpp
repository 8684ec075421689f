// Recorded-input preload: each fixture runs in a child with its own environment; rejections name
// their reason and leave the host's input in charge.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/le_bytes.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "input/input_route.h"
#include "input/sio.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "tools/routetool/route_writer.h"

namespace {

// One frame of recorded input. The stick axes and the mode byte reach the file only in the
// DualShock format; the digital format drops them.
struct Rec {
  uint32_t seq;
  uint16_t buttons;
  uint8_t axes[4];
  uint8_t mode;
};

// Builds a file of a 24-byte header followed by its records. Version, record size and count go
// into the header exactly as given and are not checked against the records, so a test can make the
// header contradict the data.
std::vector<uint8_t> file_bytes(bool dualshock, uint32_t version, uint32_t record, uint32_t count,
                                const std::vector<Rec>& recs) {
  std::vector<uint8_t> b(24, 0);
  // Eight bytes take the seven characters of the identity and its terminating zero.
  std::memcpy(b.data(), dualshock ? "PSXRTI2" : "PSXRTI1", 8);
  psx_le_put32(&b[8], version);
  psx_le_put32(&b[12], record);
  psx_le_put32(&b[16], count);
  for (const Rec& r : recs) {
    // Starting from zeros keeps the unused bytes zero: the last two of an 8-byte digital record
    // and the last one of a 12-byte DualShock record.
    uint8_t x[12] = {};
    psx_le_put32(x, r.seq);
    psx_le_put16(x + 4, r.buttons);
    if (dualshock) std::memcpy(x + 6, r.axes, 4), x[10] = r.mode;
    b.insert(b.end(), x, x + (dualshock ? 12 : 8));
  }
  return b;
}

// The folder is created on the first call and shared by later ones, so fixture names must not
// clash while both files are in use. The stream is a temporary that closes at the end of its
// statement, so the file is complete before the path is returned. Removing the file is up to the
// caller.
std::string write_fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  static const std::string dir = tv_temp_dir("tv_preload");
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// Sequence numbers start at 1 and rise by one. The first two frames hold the same word, which is
// why the loader reports three frames but only two steps.
const std::vector<Rec> kThree = {{1, 0xFFBF, {}, 0}, {2, 0xFFBF, {}, 0}, {3, 0xFFFF, {}, 0}};

// A child starts at frame 0 without a route, whatever the parent ran before.
void fresh_machine() {
  // The preload acts only at frame 0, so a leftover frame count would make it return without
  // reading the file.
  s_frame_count = 0;
  g_debug_route = DebugInputRoute{};
  g_debug_pad_override = DebugPadOverride{};
}

// 0: loaded; 1: refused with the host's input still in charge; 2: anything else.
int preload_in_child(const std::string& path) {
  fresh_machine();
  if (debug_server_preload_input_route(path.c_str()) == 1) return 0;
  // A refusal must leave nothing behind, neither an override word nor an active route. Anything
  // that stays gives 2, which no expected outcome accepts.
  return debug_server_get_input_override() == -1 && !g_debug_route.active ? 1 : 2;
}

// error null: loaded; "": refused without a message; else refused with that reason.
void expect_outcome(const TvChildResult& r, const char* name, const char* error) {
  ASSERT_TRUE(r.exited) << name;
  if (!error) {
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_NE(r.out.find("input_route_preloaded: start_frame=0 frames="), std::string::npos) << name;
  } else {
    EXPECT_EQ(r.exit_code, 1) << name << ": " << r.err;
    // The whole error output is compared, including the newline, so an additional message fails
    // the test as well.
    const std::string expected = *error ? "input route rejected: " + std::string(error) + "\n" : "";
    EXPECT_EQ(r.err, expected) << name;
  }
}

TEST(DebugPreload, RefusalsNameTheirReason) {
  // Adds a single byte after the last record, while the header still describes exactly three.
  std::vector<uint8_t> trailing = file_bytes(false, 1, 8, 3, kThree);
  trailing.push_back(0);
  std::vector<Rec> gap = kThree;
  // The sequence now runs 1, 2, 4, so the third record breaks the rule of rising by one.
  gap[2].seq = 4;
  // A mode byte of 1 marks a physical press of the Analog button. It is refused by default and
  // loads only with the mode model set in the environment.
  const std::vector<Rec> press = {{1, 0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1}};
  // Each case spoils one property of an otherwise valid file or sets a variable that conflicts
  // with it. The count of 1000001 comes without any records and is still refused for its count, so
  // the count is checked before the records are read. The histogram ranges ending in 17 and 18 sit
  // on either side of the accepted limit, and that refusal prints nothing.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    TvChildEnv env;
    const char* error;  // null: loads
  } cases[] = {
      {"short", {'P', 'S', 'X'}, {}, "short header"},
      {"short24", [] { auto b = file_bytes(false, 1, 8, 3, kThree); b.resize(20); return b; }(), {}, "short header"},
      {"magic", [] { auto b = file_bytes(false, 1, 8, 3, kThree); b[6] = '9'; return b; }(), {}, "header identity"},
      {"version", file_bytes(false, 2, 8, 3, kThree), {}, "header identity"},
      {"size", file_bytes(false, 1, 12, 3, kThree), {}, "header identity"},
      {"count0", file_bytes(false, 1, 8, 0, {}), {}, "frame count"},
      {"count_big", file_bytes(false, 1, 8, 1000001, {}), {}, "frame count"},
      {"gap", file_bytes(false, 1, 8, 3, gap), {}, "record sequence/reserved"},
      {"short_record", file_bytes(false, 1, 8, 4, kThree), {}, "short record"},
      {"trailing", trailing, {}, "trailing bytes/read error"},
      {"clock", file_bytes(false, 1, 8, 3, kThree), {{{"PSX_INPUT_UPDATE_CLOCK", "1"}}, {}},
       "accepted-update audit has no accept step"},
      {"ds_clock", file_bytes(true, 2, 12, 1, press), {{{"PSX_INPUT_UPDATE_CLOCK", "1"}}, {}},
       "DualShock does not admit input retiming"},
      {"ds_press", file_bytes(true, 2, 12, 1, press), {}, "physical Analog press is not qualified"},
      {"ds_press_model", file_bytes(true, 2, 12, 1, press), {{{"PSX_INPUT_ROUTE_MODE_MODEL", "source-2.4.2"}}, {}},
       nullptr},
      {"hist_18", file_bytes(false, 1, 8, 3, kThree), {{{"PSX_INPUT_HISTOGRAM_RANGE", "10,18"}}, {}}, ""},
      {"hist_17", file_bytes(false, 1, 8, 3, kThree), {{{"PSX_INPUT_HISTOGRAM_RANGE", "10,17"}}, {}}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = write_fixture(c.name, c.bytes);
    expect_outcome(tv_run_in_child(c.env, [&path] { return preload_in_child(path); }), c.name, c.error);
    // The file can go only now, after the child that reads it has ended.
    std::remove(path.c_str());
  }
}

TEST(DebugPreload, PlaysTheFileFromFrameZero) {
  const std::string path = write_fixture("play", file_bytes(false, 1, 8, 3, kThree));
  const auto r = tv_run_in_child({}, [&path]() -> int {
    fresh_machine();
    if (debug_server_preload_input_route(path.c_str()) != 1) return 10;
    // A second preload is turned away while a route exists. The first one stays in place, as the
    // words read below show.
    if (debug_server_preload_input_route(path.c_str()) != 0) return 11;  // a route exists
    std::vector<int> words;
    // The fourth frame lies past the end of the file and yields 0xFFFF, the word with no button
    // pressed, not -1. A preloaded file therefore keeps control after its last frame, whereas an
    // appended route hands input back.
    for (int i = 0; i < 4; ++i) words.push_back(debug_server_get_input_override()), ++s_frame_count;
    if (words != std::vector<int>{0xFFBF, 0xFFBF, 0xFFFF, 0xFFFF}) return 12;
    // The count also includes the frame past the end of the file, so it reaches 4 for a file of
    // three frames.
    if (debug_server_input_route_consumed() != 4) return 13;
    if (debug_server_get_input_override_port2() != -1) return 14;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("input_route_preloaded: start_frame=0 frames=3 steps=2\n"), std::string::npos) << r.out;
  // After the first frame nothing is read: not even a missing file is noticed.
  const auto late = tv_run_in_child({}, []() -> int {
    // One frame past the start is enough. The result 0 together with an empty error output shows
    // that the missing file was never reported.
    s_frame_count = 1;
    return debug_server_preload_input_route("/nonexistent/route.bin");
  });
  EXPECT_EQ(late.exit_code, 0);
  EXPECT_EQ(late.err, "");
  std::remove(path.c_str());
}

// PSXRTI3 files come through the input-route session's readers, which read only once the host has
// admitted a container route; `session` names the route admitted first.
enum Session { kNoRoute, kOnePort, kTwoPads };

// Turns a text description into the bytes of a route file. This runs in the parent, before any
// child starts, so a faulty description shows up as a failure of the test itself.
std::vector<uint8_t> route_bytes(const std::string& desc) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(route_writer_build(desc, &bytes, &error)) << error;
  return bytes;
}

// In these descriptions "run" gives a number of frames and the word held for them, and "two" gives
// one word for each of two pads.
const char kOnePortRoute[] = "format PSXRTI3\nrun 3 0xFFFF\n";
const char kTwoPadRoute[] = "format PSXRTI3\nlayout 2 1 1\ntwo 3 0xFFFF 0xFFFF\n";
// The same three frames as kThree, here in the container format, so both formats can be checked
// against the same words.
const char kDigital3[] = "format PSXRTI3\nrun 2 0xFFBF\nrun 1 0xFFFF\n";
// After the word come the four stick axes and the mode byte. The uneven axis values 10, 20, 200
// and 255 make a swap or a changed value visible when the sticks are read back.
const char kDual3[] = "format PSXRTI3\nrun 2 0xFFEF 10 20 200 255 0\nrun 1 0xFFFF 0x80 0x80 0x80 0x80 0\n";
const char kDualPress3[] = "format PSXRTI3\nrun 1 0xFFFF 0x80 0x80 0x80 0x80 1\n";
const char kTwoPad3[] = "format PSXRTI3\nlayout 2 1 1\ntwo 2 0xFFBF 0xFFEF\ntwo 1 0xFFFF 0xFFFD\n";

// The session's route fixtures, removed with the test.
struct SessionFiles {
  const std::string one = write_fixture("session_one", route_bytes(kOnePortRoute));
  const std::string two = write_fixture("session_two", route_bytes(kTwoPadRoute));
  // Both paths are made in the parent when the object is created. It must therefore outlive every
  // child that admits one of these routes.
  ~SessionFiles() { std::remove(one.c_str()), std::remove(two.c_str()); }
};

// In the child: admits the session's route (its own lines go to stdout), then starts from frame 0.
bool arm_session(const SessionFiles& files, Session s) {
  fresh_machine();
  // Without a session there is nothing to admit and the child counts as ready. Otherwise the
  // admission has to succeed, or the result of the preload would say nothing about the file.
  return s == kNoRoute || input_route_session_admit((s == kOnePort ? files.one : files.two).c_str()) == 1;
}

TEST(DebugPreload, ContainerRefusalsNameTheirReason) {
  // The first row is a valid file, refused only because no route was admitted before it. The last
  // row before the digital acknowledgement case uses PSXRTI2, which needs no admission and so gets
  // as far as its own check. In the "gap" row the raw records are little-endian: sequence 1 with
  // word 0xFFBF and two zero bytes, then sequence 3.
  const struct {
    const char* name;
    std::string desc;
    Session session;
    TvChildEnv env;
    const char* error;  // null: loads; "": refused without a message
  } cases[] = {
      {"not_admitted", kDigital3, kNoRoute, {}, "PSXRTI3 route was not admitted"},
      {"version", "format PSXRTI3\nheader version=4\nrun 3 0xFFBF\n", kOnePort, {}, "header identity"},
      {"count0", "format PSXRTI3\nheader frames=0\nrun 3 0xFFBF\n", kOnePort, {}, "frame count"},
      {"trailing", std::string(kDigital3) + "trailing 00\n", kOnePort, {}, "file size"},
      {"gap", "format PSXRTI3\nheader record_size=8\nrecord 01000000BFFF0000\nrecord 03000000BFFF0000\n", kOnePort,
       {}, "record sequence/reserved"},
      {"two_file_one_session", kTwoPad3, kOnePort, {}, "declared port layout not supported"},
      {"one_file_two_session", kDigital3, kTwoPads, {}, "digital records not admitted"},
      {"clock", kDigital3, kOnePort, {{{"PSX_INPUT_UPDATE_CLOCK", "1"}}, {}}, "accepted-update audit has no accept step"},
      {"dual_clock", kDual3, kOnePort, {{{"PSX_INPUT_UPDATE_CLOCK", "1"}}, {}}, "DualShock does not admit input retiming"},
      {"two_clock", kTwoPad3, kTwoPads, {{{"PSX_INPUT_UPDATE_CLOCK", "1"}}, {}},
       "two-pad routes do not admit input retiming"},
      {"dual_ack_digital", kDual3, kOnePort, {{{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "source-2.2.2-digital"}}, {}},
       "digital Source ACK profile cannot qualify a Nymashock DualShock"},
      {"dual_ack_gamepad_clock", kDual3, kOnePort,
       {{{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad"}, {"PSX_INPUT_UPDATE_CLOCK", "1"}}, {}},
       "2.8 plain-gamepad ACK profile cannot qualify a DualShock route"},
      {"rti2_ack", "format PSXRTI2\nrun 1 0xFFFF 0x80 0x80 0x80 0x80 0\n", kNoRoute,
       {{{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-2.8-gamepad"}}, {}},
       "2.8 plain-gamepad ACK profile cannot qualify a DualShock route"},
      {"digital_ack", kDigital3, kOnePort, {{{"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "source-2.2.2-digital"}}, {}},
       nullptr},
      {"dual_press", kDualPress3, kOnePort, {}, "physical Analog press is not qualified"},
      {"dual_press_model", kDualPress3, kOnePort, {{{"PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0"}}, {}}, nullptr},
      {"hist_18", kDigital3, kOnePort, {{{"PSX_INPUT_HISTOGRAM_RANGE", "10,18"}}, {}}, ""},
      {"two_hist_18", kTwoPad3, kTwoPads, {{{"PSX_INPUT_HISTOGRAM_RANGE", "10,18"}}, {}}, ""},
      {"two_hist_17", kTwoPad3, kTwoPads, {{{"PSX_INPUT_HISTOGRAM_RANGE", "10,17"}}, {}}, nullptr},
  };
  const SessionFiles files;
  for (const auto& c : cases) {
    const std::string path = write_fixture(c.name, route_bytes(c.desc));
    const Session session = c.session;
    const auto r = tv_run_in_child(c.env, [&path, &files, session] {
      // The code 3 stands for a failed session set-up. It differs from each result of
      // preload_in_child, so it cannot pass for a refusal.
      return arm_session(files, session) ? preload_in_child(path) : 3;
    });
    expect_outcome(r, c.name, c.error);
    std::remove(path.c_str());
  }
}

// Each container kind plays from frame 0: the words per frame, what the port set-up left, and the
// line the preload printed.
TEST(DebugPreload, ContainerKindsPlayFromFrameZero) {
  const std::string digital = write_fixture("play3", route_bytes(kDigital3));
  const std::string dual = write_fixture("play3_dual", route_bytes(kDual3));
  const std::string two = write_fixture("play3_two", route_bytes(kTwoPad3));
  const SessionFiles files;

  const auto d = tv_run_in_child({}, [&digital, &files]() -> int {
    if (!arm_session(files, kOnePort) || debug_server_preload_input_route(digital.c_str()) != 1) return 10;
    std::vector<int> words;
    for (int i = 0; i < 4; ++i) words.push_back(debug_server_get_input_override()), ++s_frame_count;
    if (words != std::vector<int>{0xFFBF, 0xFFBF, 0xFFFF, 0xFFFF}) return 11;
    uint16_t p2 = 0;
    // A one-port file leaves port 2 alone, and both ways of asking agree: the getter gives -1 and
    // the route query gives 0.
    if (debug_server_get_input_override_port2() != -1 || debug_server_route_port2(&p2) != 0) return 12;
    return 0;
  });
  EXPECT_EQ(d.exit_code, 0) << d.err;
  EXPECT_NE(d.out.find("input_route_preloaded: start_frame=0 frames=3 steps=2\n"), std::string::npos) << d.out;

  const auto ds = tv_run_in_child({}, [&dual, &files]() -> int {
    if (!arm_session(files, kOnePort) || debug_server_preload_input_route(dual.c_str()) != 1) return 10;
    // The session's digital route left port 1 without config mode; a DualShock file turns it on.
    if (!sio_get_pad_connected(0) || !sio_get_pad_config_capable(0) || sio_get_pad_analog(0)) return 11;
    // Reading the word does not move the sticks. The word has to be handed to
    // debug_server_apply_dualshock_input, and only then are the pad's stick values checked.
    const int word = debug_server_get_input_override();
    if (word != 0xFFEF || debug_server_apply_dualshock_input(static_cast<uint16_t>(word)) != 1) return 12;
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    // The file's axes 10, 20, 200, 255 arrive with each pair swapped and the two high values one
    // lower: 20, 10, 254, 199. This is the default axis model, which also turns 0xFF into 0xFE.
    if (sticks[0] != 20 || sticks[1] != 10 || sticks[2] != 254 || sticks[3] != 199) return 13;
    // Two frames in is just past the first run, so the next word comes from the second one
    // although the frame counter has not moved.
    if (debug_server_seek_input_route(2) != 1 || debug_server_get_input_override() != 0xFFFF) return 14;
    return 0;
  });
  EXPECT_EQ(ds.exit_code, 0) << ds.err;
  // The printed format is PSXRTI2 although the file is a PSXRTI3 container. The text is matched
  // exactly, so a change to this line breaks the test.
  EXPECT_NE(ds.out.find("input_route_preloaded: start_frame=0 frames=3 steps=2 format=PSXRTI2 "
                        "physical_analog=neutral_only\n"),
            std::string::npos)
      << ds.out;

  const auto tp = tv_run_in_child({}, [&two, &files]() -> int {
    if (!arm_session(files, kTwoPads) || debug_server_preload_input_route(two.c_str()) != 1) return 10;
    std::vector<std::pair<int, int>> words;
    for (int i = 0; i < 4; ++i) {
      const int p1 = debug_server_get_input_override();
      uint16_t p2 = 0;
      // Port 2 can be read in two ways, and they must agree on each frame, including the one after
      // the end of the file.
      if (debug_server_route_port2(&p2) != 1 || p2 != debug_server_get_input_override_port2()) return 11;
      words.emplace_back(p1, p2);
      ++s_frame_count;
    }
    // The first three pairs come from the file, and the fourth is the released word on both pads
    // once it has run out.
    const std::vector<std::pair<int, int>> want = {{0xFFBF, 0xFFEF}, {0xFFBF, 0xFFEF}, {0xFFFF, 0xFFFD}, {0xFFFF, 0xFFFF}};
    if (words != want) return 12;
    if (debug_server_seek_input_route(1) != 0) return 13;  // two-pad files are not repositioned
    return 0;
  });
  EXPECT_EQ(tp.exit_code, 0) << tp.err;
  EXPECT_NE(tp.out.find("input_route_preloaded: start_frame=0 frames=3 steps=2 format=PSXRTI3 ports=two-digital\n"),
            std::string::npos)
      << tp.out;
  // These files are shared by the three children above, so they are removed after the last one has
  // finished. The session's own files go with their object.
  for (const std::string* p : {&digital, &dual, &two}) std::remove(p->c_str());
}

}  // namespace
