// Playback: words per VBlank and the neutral tail, DualShock axes, markers and checkpoints, disc
// events and their receipts, the playback position and the refused recording.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "input/sio.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "tools/routetool/tests/input_route_test_support.h"

namespace {

// The route holds 2 + 1 = 3 frames, and five are played, so the last two rows of the table come
// from the neutral tail, where both pads read 0xFFFF.
TEST(InputRoutePlay, WordsThenTheNeutralTail) {
  RouteDir d;
  const std::string path = d.route("format PSXRTI3\nlayout 2 1 1\ntwo 2 0x1234 0x5678\ntwo 1 0xFFF0 0xFFFF");
  const TvChildResult r = tv_run_in_child({}, [&] {
    sio_init();
    if (!input_route_session_admit(path.c_str()) || !input_route_session_owns_ports()) return 1;
    const int expect[][2] = {{0x1234, 0x5678}, {0x1234, 0x5678}, {0xFFF0, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}};
    for (const auto& e : expect) {
      // Starts at 0, a value no row expects, so a call that reports success without writing the
      // word is caught.
      uint16_t p2 = 0;
      // The conditions run left to right and so keep the order of a frame: boundary, first pad,
      // second pad. A boundary result of -1 means that play goes on.
      if (input_route_session_boundary() != -1 || input_route_session_release_override() != e[0] ||
          !input_route_session_release_port2(&p2) || p2 != e[1])
        return 2;
    }
    // Running past the last frame does not disarm the session; the tail is still part of playback.
    return input_route_session_armed() ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(InputRoutePlay, DualShockAxesReachThePadSwappedAndScaled) {
  RouteDir d;
  const std::string path = d.route("format PSXRTI2\nrun 1 0xFFEF 10 20 200 255 0");
  // The route's 10 20 200 255 comes out with each pair swapped. The default model also turns 255
  // into 254 and 200 into 199 while 10 and 20 stay as they are; the source-byte model only swaps.
  for (const auto& c : {std::make_pair(TvChildEnv{}, std::string("20 10 254 199")),
                        std::make_pair(TvChildEnv{{{"PSX_INPUT_ROUTE_AXIS_MODEL", "source-byte"}}, {}},
                                       std::string("20 10 255 200"))}) {
    const TvChildResult r = tv_run_in_child(c.first, [&] {
      sio_init();
      if (!input_route_session_admit(path.c_str())) return 1;
      const int word = input_route_session_release_override();
      if (word != 0xFFEF || !input_route_session_release_dualshock(static_cast<uint16_t>(word))) return 2;
      uint8_t s[4];
      sio_get_pad_sticks(0, s);
      // The four axes do not fit in an exit code, so they travel through stderr. The parent
      // compares that text whole, and other output there would fail the test.
      std::fprintf(stderr, "%u %u %u %u", s[0], s[1], s[2], s[3]);
      // The tail is centred.
      input_route_session_release_override();
      // The route is one frame long, so this second pair of calls already falls in the tail.
      input_route_session_release_dualshock(0xFFFF);
      sio_get_pad_sticks(0, s);
      return s[0] == 0x80 && s[3] == 0x80 && (sio_get_pad_buttons_slot(0) & 0xFFFF) == 0xFFFF ? 0 : 3;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.second);
  }
}

// Each step writes two digits and a terminator that the next step overwrites. 32 bytes need 64
// characters, and the 65th holds the last terminator.
std::string hex_of(const uint8_t* d) {
  char out[65];
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

// A checkpoint entry of the route description, written out field by field.
std::string checkpoint_entry(const InputRouteCheckpoint& c) {
  std::string hex;
  // Writes the low byte first: a cycle of 7 in eight bytes becomes 0700000000000000.
  const auto put = [&](uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) {
      char t[3];
      std::snprintf(t, sizeof t, "%02x", static_cast<unsigned>((v >> (8 * k)) & 0xFF));
      hex += t;
    }
  };
  put(c.frame, 4);
  // Four zero bytes after the frame put the cycle at byte 8 of the entry.
  put(0, 4);
  put(c.cycle, 8);
  for (uint8_t b : c.ram_sha256) put(b, 1);
  for (uint64_t h : c.page_hash) put(h, 8);
  return "entry 0x80000111 " + hex + "\n";
}

// A route with a marker at frame 0 and, when given, a checkpoint of RAM as `change` leaves it.
int marker_run(const std::string& path) {
  // Returns 1 if the route is refused, otherwise the status of the first boundary. Callers add 20
  // because that status can be -1, which an exit code cannot carry: 19 means go on, 20 a match, 23
  // a mismatch, and 21 a refused route.
  if (!input_route_session_admit(path.c_str())) return 1;
  return input_route_session_boundary();
}

TEST(InputRoutePlay, MarkersAndCheckpoints) {
  RouteDir d;
  // RAM at the marker: 0x11 everywhere; the checkpoints are made from a copy.
  std::vector<uint8_t> ram(kInputRouteRamBytes, 0x11);
  InputRouteCheckpoint same;
  // The copy must hold the same bytes that the child writes into emulated RAM, or the digests
  // below cannot match.
  input_route_checkpoint_compute(ram.data(), 0, 0, &same);
  const std::string digest = hex_of(same.ram_sha256);
  const std::string unrecorded = d.route("format PSXRTI3\nmarker 0 1\nrun 2 0xFFFF", "a.bin");
  const std::string matched = d.route("format PSXRTI3\nmarker 0 2\ncheckpoint 0 0 " + digest + "\nrun 2 0xFFFF", "b.bin");
  InputRouteCheckpoint later = same;
  // RAM stays equal and only the cycle is off, so the mismatch must be reported with an empty list
  // of differing pages.
  later.cycle = 7;
  const std::string cycle = d.route("format PSXRTI3\nmarker 0 2\n" + checkpoint_entry(later) + "run 2 0xFFFF", "c.bin");
  const TvChildEnv exit_env{{{"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1"}}, {}};
  const auto run = [&](const std::string& path, const TvChildEnv& env) {
    return tv_run_in_child(env, [&] {
      // RAM and the cycle counter are set inside the child before the route is admitted, because
      // the marker at frame 0 reads both at the first boundary.
      std::memset(memory_get_ram_ptr(), 0x11, kInputRouteRamBytes);
      psx_cycle_count = 0;
      return marker_run(path) + 20;
    });
  };
  TvChildResult r = run(unrecorded, {});
  EXPECT_EQ(r.exit_code, 19);  // -1: goes on without exit-after-markers
  const std::string tail = "input_route_marker: frame=0 kind=menu cycle=0 ram_sha256=" + digest + " checkpoint=unrecorded\n"
                           "input_route_markers_complete: markers=1 result=match\n";
  EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
  r = run(matched, exit_env);
  EXPECT_EQ(r.exit_code, 20);
  EXPECT_NE(r.out.find("checkpoint=match\ninput_route_markers_complete: markers=1 result=match\n"), std::string::npos);
  r = run(cycle, exit_env);
  // 3 + 20: with exit-after-markers set, a mismatch ends with 3, where the matched route gave 0.
  EXPECT_EQ(r.exit_code, 23);
  EXPECT_NE(r.out.find("input_route_marker_expected: frame=0 cycle=7 ram_sha256=" + digest + " differing_pages= (0)\n"),
            std::string::npos)
      << r.out;
}

TEST(InputRoutePlay, SeventeenDifferingPagesListSixteen) {
  RouteDir d;
  std::vector<uint8_t> ram(kInputRouteRamBytes, 0x11);
  InputRouteCheckpoint cp;
  input_route_checkpoint_compute(ram.data(), 0, 0, &cp);
  // The route's checkpoint: a different digest, and the page hashes of RAM with 17 pages changed.
  InputRouteCheckpoint want = cp;
  // Changes the digest as well as the page hashes, so the recorded state differs from RAM both as
  // a whole and in 17 single pages.
  want.ram_sha256[0] ^= 1;
  for (uint32_t p = 0; p < 17; ++p) want.page_hash[p] += 1;
  const std::string path = d.route("format PSXRTI3\nmarker 0 1\nrun 1 0xFFFF\n" + checkpoint_entry(want));
  const TvChildResult r = tv_run_in_child({}, [&] {
    std::memset(memory_get_ram_ptr(), 0x11, kInputRouteRamBytes);
    psx_cycle_count = 0;
    return marker_run(path) + 20;
  });
  // A mismatch alone does not stop playback: without exit-after-markers the boundary still returns
  // -1.
  EXPECT_EQ(r.exit_code, 19) << r.err;
  std::string pages;
  // Pages are listed by start address, 0x000000, 0x001000 and on to 0x00F000. The seventeenth
  // appears only as the dots and in the count.
  for (int p = 0; p < 16; ++p) {
    char t[16];
    std::snprintf(t, sizeof t, "%s0x%06X", p ? "," : "", p * 4096);
    pages += t;
  }
  EXPECT_NE(r.out.find("differing_pages=" + pages + ",... (17)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("input_route_markers_complete: markers=1 result=mismatch\n"), std::string::npos);
}

// A stand-alone executor that logs its calls as kind:disc:path and fails for kind 3. Its members
// are static so that it can be handed over without an object. The log grows in the child's memory,
// so the child must check it.
struct ExecutorLog {
  static std::string calls;
  static int run(uint8_t kind, uint8_t disc, const char* path, char* reason, size_t size) {
    calls += std::to_string(kind) + ":" + std::to_string(disc) + ":" + (path ? path : "-") + ";";
    if (kind == 3) std::snprintf(reason, size, "tray close failed");
    return kind != 3;
  }
};
std::string ExecutorLog::calls;

TEST(InputRoutePlay, DiscEvents) {
  RouteDir d;
  const std::string a = d.write_text("a.iso", "disc a"), b = d.write_text("b.iso", "disc b");
  // Events read as frame:kind:disc. Disc numbers start at 1, so 0:4:2 passes the path of b.iso,
  // while disc 0 names no image and the executor gets a null path.
  const std::string path = d.route("format PSXRTI3\nevents 0:2:0 0:4:2 1:3:1\ndiscs @" + a + " @" + b +
                                    "\nrun 2 0xFFFF");
  // Roster and executor are in place before admission, in the order used throughout these tests.
  const auto setup = [&] {
    const char* roster[] = {a.c_str(), b.c_str()};
    input_route_session_set_disc_roster(roster, 2);
    input_route_session_set_event_executor(ExecutorLog::run);
  };
  TvChildResult r = tv_run_in_child({}, [&] {
    setup();
    if (!input_route_session_admit(path.c_str())) return 1;
    if (input_route_session_boundary() != -1) return 2;
    // Both events of frame 0 run within the one boundary call, in the route's order.
    if (ExecutorLog::calls != "2:0:-;4:2:" + b + ";") return 3;
    // Frame 1 holds the kind 3 event, which the executor refuses. The boundary returns 2, and the
    // session disarms and gives up the ports.
    const int end = input_route_session_boundary();
    return end == 2 && !input_route_session_armed() && !input_route_session_owns_ports() ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "input route event failed: frame=1 kind=3 disc=1 reason=tray close failed\n");
  // The image changes after admission.
  r = tv_run_in_child({}, [&] {
    setup();
    if (!input_route_session_admit(path.c_str())) return 1;
    d.write_text("b.iso", "disc b, changed");
    return input_route_session_boundary();
  });
  EXPECT_EQ(r.exit_code, 2);
  // Kind 2 at the same frame names no disc and passes; the failure is reported for kind 4, the
  // event that uses the changed image.
  EXPECT_EQ(r.err, "input route event failed: frame=0 kind=4 disc=2 reason=disc changed after admission\n");
}

TEST(InputRoutePlay, ReceiptsAreNewFilesUnderFullAudit) {
  RouteDir d;
  const std::string a = d.write_text("a.iso", "disc a");
  const std::string path = d.route("format PSXRTI3\nevents 0:2:0\ndiscs @" + a + "\nrun 2 0xFFFF");
  // The digital route is captured too: its observer files go to a folder of their own each run.
  int fresh = 0;
  const auto env_for = [&] {
    const std::string dir = d.path("capture" + std::to_string(++fresh));
    std::filesystem::create_directories(dir);
    return TvChildEnv{{{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}, {"PSX_INPUT_ROUTE_CAPTURE_DIR", dir}}, {}};
  };
  const auto receipt = [&] {
    return tv_run_in_child(env_for(), [&] {
      const char* roster[] = {a.c_str()};
      input_route_session_set_disc_roster(roster, 1);
      input_route_session_set_event_executor(refuse_events);
      if (!input_route_session_admit(path.c_str())) return 1;
      // What the host's executor writes while the event runs.
      CdromRouteState before{1, 0, 0, 0}, after{0, 1, 300, 1};
      return input_route_session_event_receipt(2, 0, 1, 5, 99, &before, &after, "a\"b\n.bin", 1, "") ? 10 : 11;
    });
  };
  // Outside an event the position is not right yet: frame 0.
  EXPECT_EQ(receipt().exit_code, 11);
  const TvChildResult r = tv_run_in_child(env_for(), [&] {
    const char* roster[] = {a.c_str()};
    input_route_session_set_disc_roster(roster, 1);
    // Runs while the boundary is handling the event, when a receipt is accepted. The receipt's
    // result is returned as the event's own, so a failed write would fail the event.
    input_route_session_set_event_executor([](uint8_t kind, uint8_t disc, const char*, char*, size_t) {
      CdromRouteState before{0, 1, 0, 0}, after{1, 0, 0, 0};
      return input_route_session_event_receipt(kind, disc, 1, 5, 99, &before, &after, "a\"b\n.bin", 0, "");
    });
    if (!input_route_session_admit(path.c_str())) return 1;
    return input_route_session_boundary() + 20;
  });
  EXPECT_EQ(r.exit_code, 19) << r.err;
  const std::string receipts = d.path("capture2/disc-events.jsonl");
  std::ifstream in(receipts);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "{\"source_input_frame\":1,\"route_boundary\":0,\"runtime_frame\":5,\"phase\":\"before_next_input\","
                  "\"ordinal\":0,\"event\":2,\"disc_index\":0,\"cycle\":99,\"result\":1,\"tray_open_before\":0,"
                  "\"tray_open_after\":1,\"media_ready_after\":0,\"actual_sectors\":0,\"actual_tracks\":0,"
                  "\"actual_source_available\":0,\"actual_bin_path\":\"a\\\"b\\u000A.bin\",\"reason\":\"\"}");
  struct stat st;
  ASSERT_EQ(stat(receipts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing file: the first receipt fails, so its event fails.
  const TvChildEnv env = env_for();
  d.write_text("capture3/disc-events.jsonl", "");
  const TvChildResult again = tv_run_in_child(env, [&] {
    const char* roster[] = {a.c_str()};
    input_route_session_set_disc_roster(roster, 1);
    input_route_session_set_event_executor([](uint8_t kind, uint8_t disc, const char*, char* reason, size_t size) {
      // If the receipt were accepted, the event would succeed and the expected status of 2 would
      // not come. On refusal the executor supplies the reason, which must reach the error line
      // unchanged.
      if (input_route_session_event_receipt(kind, disc, 1, 0, 0, nullptr, nullptr, "", 0, "")) return 1;
      std::snprintf(reason, size, "committed disc-event receipt write failed");
      return 0;
    });
    if (!input_route_session_admit(path.c_str())) return 1;
    return input_route_session_boundary();
  });
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.err, "input route event failed: frame=0 kind=2 disc=0 reason=committed disc-event receipt write failed\n");
}

// Most calls here run in the test process itself. That works because the other tests admit their
// routes in children; a route admitted in this process would spoil the position checks below.
TEST(InputRoutePlay, RecordingIsRefusedAndPositionsRoundTrip) {
  char buffer[8];
  // The result is the full length of the text, 17, even though the buffer takes only seven
  // characters and a terminator.
  EXPECT_EQ(input_route_session_record_status(buffer, sizeof buffer), 17);
  EXPECT_STREQ(buffer, "\"record");
  EXPECT_EQ(input_route_session_recording(), 0);
  EXPECT_EQ(input_route_session_request_marker(), 0);
  const TvChildResult r = tv_run_in_child({}, [] { return input_route_session_record_begin("out.bin"); });
  EXPECT_EQ(r.err, "input route recording refused: recording needs the diagnostic product (out.bin)\n");
  // No route: the position is all zeros but for all-matched, and restores to itself.
  InputRouteSessionCheckpoint cp{};
  ASSERT_EQ(input_route_session_checkpoint_get(&cp), 1);
  EXPECT_EQ(cp.all_matched, 1u);
  EXPECT_EQ(input_route_session_checkpoint_validate(&cp), 1);
  EXPECT_EQ(input_route_session_checkpoint_restore(&cp, nullptr, 0), 1);
  // Each bad position starts as a copy of the good one with a single field changed: armed without
  // a route, then a next event where there are none.
  InputRouteSessionCheckpoint bad = cp;
  bad.armed = 1;
  EXPECT_EQ(input_route_session_checkpoint_validate(&bad), 0);
  bad = cp;
  bad.next_event = 1;
  EXPECT_EQ(input_route_session_checkpoint_restore(&bad, "x\n", 2), 0);
  // The refused restore must not leave the session in a state where flushing fails.
  EXPECT_EQ(input_route_session_checkpoint_flush(), 1);
}

}  // namespace
