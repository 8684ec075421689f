// Admission of route files: every refusal with its exact reason, the step limits, the capture
// decision, the identity table and the disc digests.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "runtime/core/psx_sha256.h"
#include "disc/disc_digest_cache.h"
#include "testing/run_command.h"
#include "tools/routetool/tests/input_route_test_support.h"

namespace {

// Has the 64 digits the writer demands for a digest. The routes that use it are refused before
// this value would have to match a real image.
const std::string kZero64(64, '0');

// One row of the refusal table: the label appears in failure output, the description goes to the
// route writer, and the reason must match the admission message in full.
struct RefusalCase {
  const char* name;
  std::string desc;
  const char* reason;
};

// Adds no newline at the end, so a body that continues with more directives must supply its own.
std::string v3(const std::string& body) { return "format PSXRTI3\n" + body; }

// Each row is written to a file and admitted in a child process, because admission arms a route
// for the life of the process. A row has to be sound up to the check it names, since the first
// failing check supplies the reason. When checks are reordered, rows with more than one fault are
// the ones to look at.
TEST(InputRouteAdmit, EachFaultIsRefusedWithItsReason) {
  const std::string sha = "cd" + std::string(62, '0');
  // Frame 0, cycle 0 and a well-formed digest. It is repeated to break the order rule, and paired
  // with a marker on another frame to break the rule that a checkpoint needs a marker.
  const std::string checkpoint = "checkpoint 0 0 " + sha + "\n";
  // Raw bytes are little-endian. The sequence row starts with 02000000, which is 2 where the first
  // record must be 1. The entry length row declares 0x64 = 100 bytes with none behind them in the
  // extension. The padding row has a 5-byte payload and padding 00 00 01, whose last byte should
  // be zero. Limits are tested one past the edge: 1000001 frames, 4000001 frames, 65537 steps.
  const RefusalCase cases[] = {
      {"v1 header", "format PSXRTI1\nheader version=2\nrun 1 0xFFFF", "header identity"},
      {"v1 record size", "format PSXRTI1\nheader record_size=12\nrun 1 0xFFFF", "header identity"},
      {"v1 no frames", "format PSXRTI1\nheader frames=0", "frame count"},
      {"v1 too many frames", "format PSXRTI1\nheader frames=1000001", "frame count"},
      {"v1 reserved", "format PSXRTI1\nheader reserved=1\nrun 1 0xFFFF", "frame count"},
      {"v1 short record", "format PSXRTI1\nheader frames=2\nrun 1 0xFFFF", "short record"},
      {"v1 sequence", "format PSXRTI1\nrecord 02000000FFFF0000", "record sequence/reserved"},
      {"v1 reserved byte", "format PSXRTI1\nrecord 01000000FFFF0001", "record sequence/reserved"},
      {"v1 trailing", "format PSXRTI1\nrun 1 0xFFFF\ntrailing 00", "trailing bytes/read error"},
      {"v1 step capacity", "format PSXRTI1\nalt 65537 0xFFFF 0xFFFE", "step capacity"},
      {"v2 reserved", "format PSXRTI2\nheader reserved=1\nrun 1 0xFFFF 128 128 128 128 0", "frame count/reserved"},
      {"v2 frames", "format PSXRTI2\nheader frames=0", "frame count/reserved"},
      {"v2 mode button", "format PSXRTI2\nrun 1 0xFFFF 128 128 128 128 2", "record sequence/button/reserved"},
      {"v2 analog press", "format PSXRTI2\nrun 1 0xFFFF 128 128 128 128 1", "physical Analog press is not qualified"},
      {"v2 trailing", "format PSXRTI2\nrun 1 0xFFFF 128 128 128 128 0\ntrailing 00", "trailing bytes/read error"},
      {"v3 version", v3("header version=4\nrun 1 0xFFFF"), "header identity"},
      {"v3 no frames", v3("header frames=0"), "frame count"},
      {"v3 too many frames", v3("header frames=4000001"), "frame count"},
      {"v3 flags", v3("header flags=1\nrun 1 0xFFFF"), "flags"},
      {"v3 extension size", v3("header extension=2\nrun 1 0xFFFF"), "extension size"},
      {"v3 one byte more", v3("run 1 0xFFFF\ntrailing 00"), "file size"},
      {"v3 short entry", v3("raw 01000000\nrun 1 0xFFFF"), "short extension entry"},
      {"v3 entry length", v3("raw 0003008064000000\nrun 1 0xFFFF"), "extension length"},
      {"v3 padding", v3("raw 00030080050000000102030405000001\nrun 1 0xFFFF"), "extension padding"},
      {"v3 identity tag", v3("entry 0x80000106 00\nrun 1 0xFFFF"), "unsupported identity/marker tag"},
      {"v3 mandatory tag", v3("entry 0x205\nrun 1 0xFFFF"), "unsupported mandatory extension tag"},
      {"v3 replay entry", v3("entry 0x301 00\nrun 1 0xFFFF"), "unsupported mandatory extension tag"},
      {"v3 duplicate layout", v3("layout 1 1\nlayout 1 1\nrun 1 0xFFFF"), "duplicate port layout"},
      {"v3 layout length", v3("layout 2 1 1 1\nrun 1 0xFFFF"), "port layout length"},
      {"v3 layout count", v3("layout 3 1\nrun 1 0xFFFF"), "port layout"},
      {"v3 port device", v3("layout 1 3\nrun 1 0xFFFF"), "port device"},
      {"v3 port record size", v3("layout 1 2\nrun 1 0xFFFF"), "port record size"},
      {"v3 layout", v3("layout 2 1 2\nheader record_size=16\nrecord 01000000FFFF0000FFFF0000FFFF0000"),
       "declared port layout not supported"},
      {"v3 record size", v3("header record_size=16\nrecord 01000000FFFF0000FFFF0000FFFF0000"), "record size"},
      {"v3 events length", v3("entry 0x202 0100000000\nrun 1 0xFFFF"), "console events length"},
      {"v3 duplicate events", v3("events 0:2:0\nevents 0:2:0\nrun 1 0xFFFF"), "duplicate console events"},
      {"v3 event order", v3("events 1:2:0 0:3:1\nrun 2 0xFFFF"), "console event frame/reserved/order"},
      {"v3 event frame", v3("events 2:2:0\nrun 1 0xFFFF"), "console event frame/reserved/order"},
      {"v3 event kind", v3("events 0:5:1\nrun 1 0xFFFF"), "console event kind"},
      {"v3 event disc on open", v3("events 0:2:1\nrun 1 0xFFFF"), "console event disc"},
      {"v3 event without disc", v3("events 0:4:0\nrun 1 0xFFFF"), "console event disc"},
      {"v3 disc set length", v3("entry 0x203 00000000\nrun 1 0xFFFF"), "disc set length"},
      {"v3 disc kind", v3("discs 3:" + kZero64 + "\nrun 1 0xFFFF"), "disc set kind/reserved"},
      {"v3 events need discs", v3("events 0:2:0\nrun 1 0xFFFF"), "console events require disc set"},
      {"v3 event disc index", v3("events 0:4:2\ndiscs 2:" + kZero64 + "\nrun 1 0xFFFF"), "console event disc index"},
      {"v3 capacity", v3("capacity 1 5\nrun 1 0xFFFF"), "capacity admission"},
      {"v3 duplicate capacity", v3("capacity\ncapacity\nrun 1 0xFFFF"), "duplicate capacity admission"},
      {"v3 pin length", v3("pin abc\nrun 1 0xFFFF"), "pin length"},
      {"v3 pin hex", v3("pin " + std::string(40, 'A') + "\nrun 1 0xFFFF"), "pin hex"},
      {"v3 boot mode", v3("boot fast\nrun 1 0xFFFF"), "boot mode"},
      {"v3 text length", v3("entry 0x80000102\nrun 1 0xFFFF"), "identity text length"},
      {"v3 text byte", v3("entry 0x80000102 41074243\nrun 1 0xFFFF"), "identity text byte"},
      {"v3 duplicate text", v3("serial SLUS-00001\nserial SLUS-00001\nrun 1 0xFFFF"), "duplicate identity tag"},
      {"v3 digest kind", v3("digest 3 " + kZero64 + "\nrun 1 0xFFFF"), "disc digest kind"},
      {"v3 partial identity",
       v3("pin " + std::string(40, '0') + "\nserial SLUS-00001\nbios scph1001\nboot hle\nrun 1 0xFFFF"),
       "partial identity"},
      {"v3 marker kind", v3("marker 0 3\nrun 1 0xFFFF"), "marker kind"},
      {"v3 marker frame", v3("marker 2 1\nrun 1 0xFFFF"), "marker frame"},
      {"v3 marker order", v3("marker 1 1\nmarker 1 2\nrun 1 0xFFFF"), "marker order"},
      {"v3 checkpoint length", v3("entry 0x80000111 00\nrun 1 0xFFFF"), "checkpoint length"},
      {"v3 checkpoint order", v3("marker 0 1\n" + checkpoint + checkpoint + "run 1 0xFFFF"), "checkpoint order"},
      {"v3 checkpoint frame", v3("checkpoint 2 0 " + sha + "\nrun 1 0xFFFF"), "checkpoint frame"},
      {"v3 checkpoint marker", v3("marker 1 1\n" + checkpoint + "run 1 0xFFFF"), "checkpoint without marker"},
      {"v3 long route", v3("run 1000001 0xFFFF"), "long route lacks capacity admission"},
      {"v3 two-port sequence", v3("layout 2 1 1\nheader record_size=12\nrecord 02000000FFFF0000FFFF0000"),
       "two-port record sequence"},
      {"v3 two-port reserved", v3("layout 2 1 1\nheader record_size=12\nrecord 01000000FFFF0100FFFF0000"),
       "two-port record reserved"},
      {"v3 two-port short", v3("layout 2 1 1\nheader record_size=12 frames=2\ntwo 1 0xFFFF 0xFFFF\ntrailing "
                               "000000000000000000000000"),
       "two-port record sequence"},
      {"v3 step capacity", v3("alt 65537 0xFFFF 0xFFFE"), "step capacity"},
      {"v3 reset event", v3("events 0:1:0\ndiscs 2:" + kZero64 + "\nrun 1 0xFFFF"), "console reset event not supported"},
      {"v3 roster count", v3("discs 2:" + kZero64 + "\nrun 1 0xFFFF"), "console event disc roster count"},
  };
  RouteDir d;
  for (const RefusalCase& c : cases) {
    const std::string path = d.route(c.desc);
    // The executor is set in the child so that routes with events get past the executor check and
    // reach the fault their row names.
    const TvChildResult r = admit_in_child(path, {}, [] { input_route_session_set_event_executor(refuse_events); });
    // The child exits with 10 for a refused route and 11 for an admitted one, as the tests below
    // expect.
    EXPECT_EQ(r.exit_code, 10) << c.name << "\n" << r.err;
    // Comparing the whole of stderr also catches a second message or a wrong path.
    EXPECT_EQ(r.err, "input route rejected: " + std::string(c.reason) + " (" + path + ")\n") << c.name;
  }
}

// Covers faults found before a format's own rules apply, then two that depend on session state: no
// event executor, and a route already armed.
TEST(InputRouteAdmit, FileLevelRefusals) {
  RouteDir d;
  const std::string missing = d.path("missing.bin");
  const std::string shorter = d.write_text("short.bin", "PSXRT");
  // The explicit length keeps the bytes after the embedded zero, which would otherwise end the
  // string. At 30 bytes the file is longer than any header the writer makes, so the unknown format
  // digit is the reason for the refusal, not the length.
  const std::string foreign = d.write_text("foreign.bin", std::string("PSXRTI9\0xxxxxxxxxxxxxxxxxxxxxxxxxxx", 30));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {{missing, "cannot open"}, {shorter, "short header"}, {foreign, "unsupported route format"}};
  for (const auto& c : cases) {
    const TvChildResult r = admit_in_child(c.path);
    EXPECT_EQ(r.exit_code, 10) << c.reason;
    EXPECT_EQ(r.err, "input route rejected: " + std::string(c.reason) + " (" + c.path + ")\n");
  }
  // Events without an executor, and a second admission after a good one.
  const std::string events = d.route(v3("events 0:2:0\ndiscs 2:" + kZero64 + "\nrun 1 0xFFFF"), "events.bin");
  // No roster is set here either, so the expected message also fixes that a missing executor is
  // reported ahead of a roster mismatch.
  TvChildResult r = admit_in_child(events);
  EXPECT_EQ(r.err, "input route rejected: console event executor not configured (" + events + ")\n");
  const std::string good = d.route("format PSXRTI1\nrun 3 0xFFFF", "good.bin");
  // Both admissions must share one process, as the armed route is process state. Exit code 1 means
  // the first was refused, 2 that the second was let in, and 0 that both went as expected.
  r = tv_run_in_child({}, [&] {
    if (!input_route_session_admit(good.c_str())) return 1;
    return input_route_session_admit(good.c_str()) ? 2 : 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "input route rejected: a route is already armed (" + good + ")\n");
}

// Consecutive frames with the same input fold into one step, so a million equal frames print
// steps=1.
TEST(InputRouteAdmit, AdmittedRoutesPrintTheirLines) {
  RouteDir d;
  // The fourth row sits on the limit with a capacity entry: 131072 alternating frames end on
  // 0xFFFE, and the 868929 that follow hold the same word, so 1000001 frames still make 131072
  // steps. The last row shows that an unknown entry with the high tag bit set is skipped, and that
  // a marker may stand at the frame count itself, 5 of 5. The PSXRTI2 row is admitted with mode 1
  // because its environment names a mode model; without it the table above expects a refusal.
  const struct {
    std::string desc;
    TvChildEnv env;
    const char* out;
  } cases[] = {
      {"format PSXRTI1\nrun 1000000 0xFFFF", {},
       "input_route_preloaded: start_frame=0 frames=1000000 steps=1 format=PSXRTI1 product=release\n"},
      {"format PSXRTI1\nalt 65536 0xFFFF 0xFFFE", {},
       "input_route_preloaded: start_frame=0 frames=65536 steps=65536 format=PSXRTI1 product=release\n"},
      {"format PSXRTI2\nrun 2 0xFFFF 128 128 128 128 1",
       {{{"PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0"}}, {}},
       "input_route_preloaded: start_frame=0 frames=2 steps=1 format=PSXRTI2 product=release\n"},
      {v3("capacity\nalt 131072 0xFFFF 0xFFFE\nrun 868929 0xFFFE"), {},
       "input_route_preloaded: start_frame=0 frames=1000001 steps=131072 format=PSXRTI3 product=release\n"
       "input_route_extension: identity=absent markers=0 checkpoints=0\n"},
      {v3("entry 0x80000304 0102030405\nmarker 0 1\nmarker 5 2\nlayout 2 1 1\ntwo 5 0xFFFF 0xFFFE"),
       {{{"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "yes"}}, {}},
       "input_route_preloaded: start_frame=0 frames=5 steps=1 format=PSXRTI3 product=release\n"
       "input_route_extension: identity=absent markers=2 checkpoints=0\n"},
  };
  for (const auto& c : cases) {
    const std::string path = d.route(c.desc);
    const TvChildResult r = admit_in_child(path, c.env);
    // The exit code is checked before the text, with stderr in the failure output, so an
    // unexpected refusal shows its reason.
    EXPECT_EQ(r.exit_code, 11) << c.desc << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The limit is 65536 steps without a capacity entry and 131072 with one. Each route here
// alternates one frame past its limit; the two limits themselves are admitted in the test above.
TEST(InputRouteAdmit, StepCapacityNeedsTheCapacityEntry) {
  RouteDir d;
  const std::string path = d.route(v3("alt 65537 0xFFFF 0xFFFE"));
  EXPECT_EQ(admit_in_child(path).err, "input route rejected: step capacity (" + path + ")\n");
  const std::string admitted = d.route(v3("capacity\nalt 131073 0xFFFF 0xFFFE"), "long.bin");
  EXPECT_EQ(admit_in_child(admitted).err, "input route rejected: step capacity (" + admitted + ")\n");
}

// A capture is decided during admission: the test goes through the switches a release product
// accepts or refuses, the port count and the state of the directory.
TEST(InputRouteAdmit, CaptureDecision) {
  RouteDir d;
  // Kept apart from the numbered directories below, because the last check needs one that it fills
  // itself beforehand.
  const std::string capture = d.path("capture");
  std::filesystem::create_directories(capture);
  const std::string digital = d.route("format PSXRTI1\nrun 3 0xFFFF", "digital.bin");
  const std::string two = d.route(v3("layout 2 1 1\ntwo 3 0xFFFF 0xFFFE"), "two.bin");
  // Each admission that reaches the observer creates its files: a fresh directory for each.
  int fresh = 0;
  // Takes the extra switches by value and adds a new, existing capture directory, so one
  // admission's files cannot make the next look like a finished capture.
  const auto env = [&](std::vector<std::pair<std::string, std::string>> more) {
    const std::string dir = d.path("capture" + std::to_string(++fresh));
    std::filesystem::create_directories(dir);
    more.push_back({"PSX_INPUT_ROUTE_CAPTURE_DIR", dir});
    return TvChildEnv{more, {}};
  };
  // The shared tail names the one-port route, so it fits only refusals of that file; the switch
  // name goes in front.
  const std::string diag = " needs the diagnostic product; a release product honours PSX_INPUT_ROUTE_CAPTURE_DIR and "
                           "PSX_INPUT_ROUTE_CAPTURE_EVERY only (" + digital + ")\n";
  // A neutral tail of 0 asks for nothing beyond a release capture, so it is admitted, and the
  // capture line comes before the preloaded line.
  TvChildResult r = admit_in_child(digital, env({{"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "0"}}));
  EXPECT_EQ(r.exit_code, 11) << r.err;
  EXPECT_EQ(r.out, "input_route_capture: product=release frames=3\n"
                   "input_route_preloaded: start_frame=0 frames=3 steps=1 format=PSXRTI1 product=release\n");
  r = admit_in_child(digital, env({{"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "1"}}));
  EXPECT_EQ(r.err, "input route rejected: PSX_INPUT_ROUTE_NEUTRAL_TAIL" + diag);
  // Unlike the neutral tail, this switch is refused for being set at all, even to 0.
  r = admit_in_child(digital, env({{"PSX_INPUT_ROUTE_WATCH_U16", "0"}}));
  EXPECT_EQ(r.err, "input route rejected: PSX_INPUT_ROUTE_WATCH_U16" + diag);
  // Without a capture directory the switches are not looked at.
  r = admit_in_child(digital, {{{"PSX_INPUT_ROUTE_WATCH_U16", "0"}}, {}});
  EXPECT_EQ(r.exit_code, 11);
  // The same environment without extra switches, so the second port alone causes the refusal.
  r = admit_in_child(two, env({}));
  EXPECT_EQ(r.err, "input route rejected: two-port release capture is not supported (" + two + ")\n");
  // The presence of complete.json marks the directory as finished. The environment is spelled out
  // below because the helper would supply a fresh directory instead.
  d.write_text("capture/complete.json", "{}\n");
  r = admit_in_child(digital, {{{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture}}, {}});
  EXPECT_EQ(r.err, "input route rejected: the capture directory already holds a finished capture (" + digital + ")\n");
}

TEST(InputRouteAdmit, DiscSetIsComparedWithTheRoster) {
  RouteDir d;
  // The contents must differ, since discs are compared by digest and equal files would hide a
  // swapped order.
  const std::string a = d.write_text("a.iso", "disc a"), b = d.write_text("b.iso", "disc b");
  // The '@' form makes the writer compute the digests from the images when the route is made, so
  // the route holds digests and not paths.
  const std::string desc = v3("discs @" + a + " @" + b + "\nrun 1 0xFFFF");
  const std::string path = d.route(desc);
  // Returns a setup function that owns its copy of the paths, because it runs later, inside the
  // child. The pointer array is built there and points into that copy.
  const auto roster = [](std::vector<std::string> discs) {
    return [discs] {
      std::vector<const char*> p;
      for (const std::string& s : discs) p.push_back(s.c_str());
      input_route_session_set_disc_roster(p.data(), static_cast<int>(p.size()));
    };
  };
  EXPECT_EQ(admit_in_child(path, {}, roster({a, b})).exit_code, 11);
  // The same two discs in the other order are refused: the set is compared position by position,
  // not as an unordered collection.
  EXPECT_EQ(admit_in_child(path, {}, roster({b, a})).err,
            "input route rejected: console event disc roster digest (" + path + ")\n");
  EXPECT_EQ(admit_in_child(path, {}, roster({a, d.path("gone.iso")})).err,
            "input route rejected: console event disc roster unreadable (" + path + ")\n");
  // A shorter roster is reported as a count mismatch, even though its one disc matches the first
  // digest.
  EXPECT_EQ(admit_in_child(path, {}, roster({a})).err,
            "input route rejected: console event disc roster count (" + path + ")\n");
}

// Admission accepts the route; the refusal comes from the separate identity check that follows.
// The product has no pin in this setup, so the pin row is expected in every case, and the cases
// vary which further rows join it.
TEST(InputRouteIdentity, EveryRouteWithIdentityIsRefused) {
  RouteDir d;
  const std::string disc = d.write_text("game.iso", "the game");
  // The pin, serial, BIOS name, boot mode and digest are all present, because leaving out the
  // digest alone is already refused as a partial identity.
  const std::string desc = v3("pin " + std::string(40, 'a') + "\nserial SLUS-00001\nbios scph1001\nboot hle\ndigest @" +
                              disc + "\nrun 1 0xFFFF");
  const std::string path = d.route(desc);
  const std::string head = "tessivane: input route refused: it was recorded on a different product\n"
                           "  pin        route=" + std::string(40, 'a') +
                           "  product=(none: built outside a tessivane git checkout)\n";
  // In the first case the BIOS path matches scph1001 despite its directory, extension and upper
  // case, so no row is added. The second changes serial, BIOS and boot mode but keeps the disc, so
  // there is no disc hash row. The third names an image that does not exist, which is reported as
  // a row and not as a separate error.
  const struct {
    const char* serial;
    std::string disc;
    const char* bios;
    int hle_boot;
    std::string rows;
  } cases[] = {
      {"SLUS-00001", disc, "/bios/SCPH1001.BIN", 1, ""},
      {"", disc, "/bios/other.bin", 0,
       "  disc       route=SLUS-00001  product=(none)\n  bios       route=scph1001  product=other\n"
       "  boot       route=hle  product=hle-calls\n"},
      {"SLUS-00001", d.path("missing.iso"), "scph1001", 1,
       "  disc hash  route=(recorded)  product=cannot read the disc image\n"},
  };
  for (const auto& c : cases) {
    const TvChildResult r = tv_run_in_child({}, [&] {
      // The product is described before admission, then compared with the route by the verify
      // call.
      input_route_session_set_product(c.serial, c.disc.c_str(), c.bios);
      if (!input_route_session_admit(path.c_str())) return 1;
      // Exit code 2 would mean the identity was accepted and 1 that admission failed, so the
      // expected 0 proves the refusal came from this call.
      return input_route_session_verify_identity(1, c.hle_boot) ? 2 : 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, head + c.rows);
  }
}

TEST(InputRouteIdentity, BiosStemAndRoster) {
  // The setter returns the BIOS stem with its case kept; ignoring case is left to the comparison.
  EXPECT_STREQ(input_route_session_set_product(nullptr, nullptr, "/bios/SCPH1001.BIN"), "SCPH1001");
  // A backslash also separates directories, and a dot at the start of the name does not begin an
  // extension.
  EXPECT_STREQ(input_route_session_set_product(nullptr, nullptr, "C:\\bios\\.hidden"), ".hidden");
  // Only the last extension is removed.
  EXPECT_STREQ(input_route_session_set_product(nullptr, nullptr, "a.b.bin"), "a.b");
  EXPECT_STREQ(input_route_session_set_product(nullptr, nullptr, nullptr), "");
  const char* two[] = {"a.iso", "b.iso"};
  const char* empty[] = {"a.iso", ""};
  // A null array is accepted when the count is zero, which is how a session without a roster is
  // set up.
  EXPECT_EQ(input_route_session_set_disc_roster(nullptr, 0), 1);
  EXPECT_EQ(input_route_session_set_disc_roster(nullptr, 1), 0);
  // The array holds two paths, so a count of 9 has to be refused before any entry past the second
  // is read.
  EXPECT_EQ(input_route_session_set_disc_roster(two, 9), 0);
  EXPECT_EQ(input_route_session_set_disc_roster(empty, 2), 0);
  // Positions start at 1. After the refused calls nothing is stored, not even the valid first path
  // of the last one.
  EXPECT_EQ(input_route_session_roster_path(1), nullptr);
  EXPECT_EQ(input_route_session_set_disc_roster(two, 2), 1);
  EXPECT_STREQ(input_route_session_roster_path(2), "b.iso");
  // The identity record for a recorder: forty zeros as the pin.
  char error[80] = {};
  InputRouteV3Info info{};
  input_route_session_set_product("SLUS-00001", "", "scph1001.bin");
  // With an empty disc path there is nothing to digest, so the call returns 0 and puts its reason
  // in the caller's buffer.
  EXPECT_EQ(input_route_session_identity(&info, 0, 1, error, sizeof error), 0);
  EXPECT_STREQ(error, "no disc is mounted");
}

// Each snprintf writes two digits and a terminator that the next one overwrites; the last
// terminator lands at index 64, hence 65 bytes.
std::string hex_of(const uint8_t* d) {
  char out[65];
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

// A cue sheet gets kind 1 and a digest built from the sheet and its tracks; any other file gets
// kind 2. The error rows cover bad FILE lines, missing tracks, tracks that are not regular files
// and an oversized sheet.
TEST(InputRouteDigest, CueSheetsAndSingleFiles) {
  RouteDir d;
  // The space in the name shows that a track name is read up to its closing quote.
  d.write_text("track one.bin", "track one");
  d.write_text("t2.bin", "track two");
  std::filesystem::create_directories(d.path("folder.bin"));
  // Opening a pipe that has no writer would block, so this track must be turned down without an
  // ordinary blocking open, or the test would hang.
  mkfifo(d.path("pipe.bin").c_str(), 0600);
  // The good sheet gathers what a parser must tolerate: an upper-case extension, a byte order
  // mark, CRLF line ends, lower-case binary and trailing blanks. Its FILENAME line must not be
  // taken for a FILE line. In big.cue the FILE line is 21 bytes and the blanks bring the total to
  // 1048577, one byte over 1 MiB.
  const struct {
    const char* name;
    std::string text;
    const char* error;  // null: kind 1
  } cues[] = {
      {"a.CUE", "\xEF\xBB\xBFREM x\r\nFILE \"track one.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\nFILENAME \"x\"\r\n"
                "FILE \"t2.bin\" binary  \n", nullptr},
      {"wave.cue", "FILE \"t2.bin\" WAVE\n", "cue FILE line is not a quoted BINARY track"},
      {"bare.cue", "FILE t2.bin BINARY\n", "cue FILE line is not a quoted BINARY track"},
      {"none.cue", "TRACK 01 MODE1/2352\n", "cue sheet has no tracks"},
      {"gone.cue", "FILE \"gone.bin\" BINARY\n", "cannot read a cue track"},
      {"folder.cue", "FILE \"folder.bin\" BINARY\n", "cannot read a cue track"},
      {"pipe.cue", "FILE \"pipe.bin\" BINARY\n", "cannot read a cue track"},
      {"big.cue", "FILE \"t2.bin\" BINARY\n" + std::string(1048577 - 21, ' '), "cannot read the cue sheet"},
  };
  for (const auto& c : cues) {
    const std::string path = d.write_text(c.name, c.text);
    uint32_t kind = 0;
    uint8_t digest[32];
    // Returns null on success and a fixed reason text otherwise.
    const char* e = disc_digest_path(path.c_str(), &kind, digest, 0);
    if (!c.error) {
      ASSERT_EQ(e, nullptr) << c.name;
      EXPECT_EQ(kind, 1u);
      // Independently: SHA-256 of hex(cue), then LF + hex(track) per FILE line.
      uint8_t sheet[32], t1[32], t2[32], expect[32];
      ASSERT_TRUE(disc_digest_full_sha256(path.c_str(), sheet));
      ASSERT_TRUE(disc_digest_full_sha256(d.path("track one.bin").c_str(), t1));
      ASSERT_TRUE(disc_digest_full_sha256(d.path("t2.bin").c_str(), t2));
      // The newline goes before each track hash and not after the last, so two tracks give 64 + 65
      // + 65 = 194 bytes to hash.
      const std::string text = hex_of(sheet) + "\n" + hex_of(t1) + "\n" + hex_of(t2);
      psx_sha256_compute(text.data(), text.size(), expect);
      EXPECT_EQ(hex_of(digest), hex_of(expect));
    } else {
      // The substitute text makes an unexpected success readable in the failure output.
      EXPECT_STREQ(e ? e : "(none)", c.error) << c.name;
    }
  }
  uint32_t kind = 0;
  uint8_t digest[32];
  // The name ends in .bin although the content is a valid sheet: the extension decides the kind,
  // not the content.
  const std::string single = d.write_text("x.cue.bin", "FILE \"t2.bin\" BINARY\n");
  EXPECT_EQ(disc_digest_path(single.c_str(), &kind, digest, 0), nullptr);
  EXPECT_EQ(kind, 2u);
  EXPECT_STREQ(disc_digest_path("", &kind, digest, 0), "no disc is mounted");
  EXPECT_STREQ(disc_digest_path(d.path("no.iso").c_str(), &kind, digest, 0), "cannot read the disc image");
  // The asset digest is the same digest without the cache, and needs both outputs.
  uint8_t again[32];
  // Cleared so that the check below cannot pass on the 2 left by the earlier call.
  kind = 0;
  EXPECT_EQ(input_route_session_asset_digest(single.c_str(), &kind, again), 1);
  EXPECT_EQ(kind, 2u);
  // The first digest must still be intact here, so this also relies on the two failed calls above
  // not having written to the buffer.
  EXPECT_EQ(hex_of(again), hex_of(digest));
  EXPECT_EQ(input_route_session_asset_digest(d.path("a.CUE").c_str(), &kind, again), 1);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(input_route_session_asset_digest(single.c_str(), nullptr, again), 0);
  EXPECT_EQ(input_route_session_asset_digest(single.c_str(), &kind, nullptr), 0);
  // The sheet itself was written by the loop above and can be read; its missing track makes the
  // call fail.
  EXPECT_EQ(input_route_session_asset_digest(d.path("gone.cue").c_str(), &kind, again), 0);
  EXPECT_EQ(input_route_session_asset_digest(nullptr, &kind, again), 0);
}

// Runs the built tool as a user would, checking exit codes and output: 0 for success, 1 when make
// fails and 2 when admit refuses.
TEST(InputRouteTool, MakeAndAdmit) {
  RouteDir d;
  const std::string desc = d.write_text("route.desc", "format PSXRTI1\nrun 3 0x0FFF\n");
  const std::string out = d.path("route.bin");
  const std::string tool = ROUTETOOL_BIN;
  TvCommandResult r = tv_run_command(tool + " make " + desc + " " + out);
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  r = tv_run_command(tool + " admit " + out);
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_EQ(r.out, "input_route_preloaded: start_frame=0 frames=3 steps=1 format=PSXRTI1 product=release\n");
  const std::string bad = d.write_text("bad.desc", "format PSXRTI1\nheader frames=0\n");
  // Making a route with no frames succeeds, because the writer does not judge admissibility. It
  // replaces the good file at the same path, and the admit below must refuse it.
  EXPECT_EQ(WEXITSTATUS(tv_run_command(tool + " make " + bad + " " + out).status), 0);
  // The description file serves as a roster image simply because a path is needed; the frame count
  // is refused before discs play a part.
  r = tv_run_command(tool + " admit " + out + " --roster " + desc);
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  EXPECT_EQ(r.out, "input route rejected: frame count (" + out + ")\n");
  // A count past what any route holds is refused before anything is allocated, by every directive.
  for (const char* line : {"run 0xFFFFFFFF 0xFFFF", "alt 4000002 1 2", "run 4000001 1\nrecord 0000000000000000"}) {
    // The limit is 4000001 records. The alt line asks for one more in a single step; the last case
    // fills the limit with run and goes over it with one raw record, which has its own check.
    const std::string huge = d.write_text("huge.desc", std::string("format PSXRTI1\n") + line + "\n");
    r = tv_run_command(tool + " make " + huge + " " + d.path("huge.bin") + " 2>&1");
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << line;
    EXPECT_NE(r.out.find(": more than 4000001 records\n"), std::string::npos) << line << ": " << r.out;
    // The tool writes its output only after the whole description was accepted, so a refusal must
    // leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(d.path("huge.bin"))) << line;
  }
}

}  // namespace
