// The observer on its own and under a played DualShock route: delivery checks, full-audit rows,
// configuration refusals and the end of the observation.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "diag/diag_services.h"
#include "gpu/gpu.h"
#include "input/input_route.h"
#include "input/sio.h"
#include "runtime/core/psx_abi.h"
#include "tools/routetool/tests/input_route_test_support.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

// Makes the capture folder before the child starts and appends it to the extra settings, which
// arrive by value so the caller's list stays as it was. Give each run its own name: a folder that
// already holds a checkpoints file ends the run with status 3.
TvChildEnv capture_env(const RouteDir& d, const std::string& name,
                       std::vector<std::pair<std::string, std::string>> more = {}) {
  const std::string dir = d.path(name);
  std::filesystem::create_directories(dir);
  more.push_back({"PSX_INPUT_ROUTE_CAPTURE_DIR", dir});
  return {more, {}};
}

TEST(InputRouteObserver, ConfigurationRefusals) {
  RouteDir d;
  // The last column is the expected exit code, which is simply what the init call returns: 1
  // accepts, 0 refuses. Watch addresses may be hex or decimal, but an odd address, a duplicate, a
  // trailing comma or a stray letter refuses the whole list.
  const struct {
    const char* name;
    const char* value;
    int ok;
  } cases[] = {
      {"PSX_INPUT_ROUTE_WATCH_U16", "0x100,2", 1}, {"PSX_INPUT_ROUTE_WATCH_U16", "3", 0},
      {"PSX_INPUT_ROUTE_WATCH_U16", "2,2", 0},     {"PSX_INPUT_ROUTE_WATCH_U16", "2,", 0},
      {"PSX_INPUT_ROUTE_WATCH_U16", "x2", 0},      {"PSX_INPUT_ROUTE_CAPTURE_EVERY", "0", 0},
      {"PSX_INPUT_ROUTE_CAPTURE_EVERY", "10001", 0}, {"PSX_INPUT_ROUTE_CAPTURE_EVERY", "5x", 0},
      {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "60001", 0}, {"PSX_SOURCE_TERMINAL_RETURN", "yes", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case a folder of its own (c1, c2 and so on), so no case can fail
    // because of files left by the one before.
    const TvChildResult r = tv_run_in_child(capture_env(d, "c" + std::to_string(++n), {{c.name, c.value}}),
                                            [] { return input_route_observer_init(5); });
    EXPECT_EQ(r.exit_code, c.ok) << c.name << "=" << c.value;
  }
  // Builds 0,2,4 up to 64: 33 addresses, all even and distinct, so only their number can be the
  // ground for refusal.
  std::string many;
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + std::to_string(2 * i);
  EXPECT_EQ(tv_run_in_child(capture_env(d, "many", {{"PSX_INPUT_ROUTE_WATCH_U16", many}}),
                            [] { return input_route_observer_init(5); }).exit_code, 0);
  // No directory: inert; an empty one: refused; an existing checkpoints file: status 3.
  EXPECT_EQ(tv_run_in_child({}, [] { return input_route_observer_init(5); }).exit_code, 1);
  EXPECT_EQ(tv_run_in_child({{{"PSX_INPUT_ROUTE_CAPTURE_DIR", ""}}, {}}, [] { return input_route_observer_init(5); })
                .exit_code, 0);
  const TvChildEnv taken = capture_env(d, "taken");
  d.write_text("taken/checkpoints.jsonl", "");
  const TvChildResult r = tv_run_in_child(taken, [] { return input_route_observer_init(5); });
  // Unlike a refused setting, which yields 0, an output that cannot be created gives status 3 and
  // a message on stderr, the same form the delivery faults take.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("input route observation failed: cannot create new output\n"), std::string::npos) << r.err;
}

// The child itself can return only 1 or 0, so status 3 shows that the observer ended the process
// from inside one of its calls.
TEST(InputRouteObserver, DeliveryFaultsStopTheRun) {
  RouteDir d;
  const uint8_t centre[4] = {0x80, 0x80, 0x80, 0x80};
  // Each entry breaks one delivery rule. For example, input 0xFFFE followed by applied 0xFFFD
  // differs in the word, while the next entry keeps the word and differs only in the last
  // argument. The post-input case depends on the route being one frame long: its second sample
  // lies past the end and would have to be 0xFFFF.
  const struct {
    const char* message;
    std::function<void()> steps;
  } cases[] = {
      {"previous input was not delivered to SIO", [] { input_route_observer_input(0xFFFE), input_route_observer_input(0xFFFE); }},
      {"SIO delivery differs from digital route", [] { input_route_observer_input(0xFFFE), input_route_observer_applied(0xFFFD, 1, 0); }},
      {"SIO delivery differs from digital route", [] { input_route_observer_input(0xFFFE), input_route_observer_applied(0xFFFE, 1, 1); }},
      {"boundary does not follow exact SIO delivery count", [] { input_route_observer_boundary(1, 1); }},
      {"post-input sample was not neutral",
       [] { input_route_observer_input(0xFFFE), input_route_observer_applied(0xFFFE, 1, 0), input_route_observer_input(0xFFFE); }},
      {"invalid DualShock sample sequence", [&] { input_route_observer_dualshock_input(0xFFFF, centre, 0); }},
      {"P2 input used without a two-pad route", [] { input_route_observer_port2_input(0xFFFF); }},
      {"CPU state unavailable", [] {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    TvChildEnv env = capture_env(d, "c" + std::to_string(++n));
    // Only this case asks for CPU state. Nothing in this test sets debug_cpu_ptr, whereas the
    // streams test below points it at a CPU before its first boundary.
    if (std::string(c.message) == "CPU state unavailable") env.set.push_back({"PSX_INPUT_ROUTE_CPU_STATE", "1"});
    const TvChildResult r = tv_run_in_child(env, [&] {
      if (!input_route_observer_init(1)) return 1;
      c.steps();
      // The CPU case has no steps of its own and fails here. For the others this is a backstop: if
      // the steps pass unnoticed and this boundary does too, the child returns 0 and the status
      // check fails.
      input_route_observer_boundary(0, 0);
      return 0;
    });
    EXPECT_EQ(r.exit_code, 3) << c.message;
    EXPECT_EQ(r.err, "input route observation failed: " + std::string(c.message) + "\n");
  }
}

TEST(InputRouteObserver, DualShockRouteUnderFullAudit) {
  RouteDir d;
  // Two frames plus one give the three frames that the completion line, the audit file size and
  // the row counts below all expect.
  const std::string path = d.route("format PSXRTI2\nrun 2 0xFFEF 10 20 200 255 0\nrun 1 0xFFFF 128 128 128 128 0");
  const TvChildEnv env = capture_env(d, "cap", {{"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}});
  const TvChildResult r = tv_run_in_child(env, [&] {
    sio_init();
    if (!input_route_session_admit(path.c_str())) return 1;
    // The host's VBlank work: frame counter, route word, DualShock application.
    for (int frame = 0; frame < 10; ++frame) {
      // No VBlank runs in this child, so the loop advances the counter by hand. The override call
      // comes next because the word it returns is what the DualShock call needs for the same
      // frame.
      s_frame_count += 1;
      const int word = input_route_session_release_override();
      input_route_session_release_dualshock(static_cast<uint16_t>(word));
    }
    return 5;  // the observation should have ended the process first
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("input_route_complete: frames=3 words_sha256="), std::string::npos) << r.out;
  struct stat st;
  ASSERT_EQ(stat(d.path("cap/applied-input-boundaries.bin").c_str(), &st), 0);
  // Each input has one 32-byte row, so three frames make 96 bytes.
  EXPECT_EQ(st.st_size, 3 * 32);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream done(d.path("cap/complete.json"));
  std::string line;
  std::getline(done, line);
  EXPECT_NE(line.find("\"full_applied_input_schema\":\"TAS_SOURCE_CONTROLLER_V1\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"full_applied_original_frames\":3,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"runtime_boundary_rows\":3,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"controller_profile\":\"nymashock-2.9.1-dualshock-neutral-analog\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(d.path("cap/frame-000000.png")));
  // Pictures are numbered by boundary, not by input: three inputs lie between boundaries 0 and 3.
  // Only the first and last are checked.
  EXPECT_TRUE(std::filesystem::exists(d.path("cap/frame-000003.png")));
  EXPECT_TRUE(std::filesystem::exists(d.path("cap/input-end.json")));
}

TEST(InputRouteObserver, StreamsAndHistoryDumps) {
  RouteDir d;
  const TvChildEnv env = capture_env(d, "cap", {{"PSX_INPUT_ROUTE_TRACE", "1"}, {"PSX_INPUT_ROUTE_VIDEO_STATE", "1"},
                                                {"PSX_INPUT_ROUTE_CPU_STATE", "1"},
                                                {"PSX_INPUT_ROUTE_WATCH_U16", "0x100,2"}});
  const TvChildResult r = tv_run_in_child(env, [] {
    // Static and zeroed, so the pointer stays valid during the observer's calls and the return
    // address is logged as 0.
    static CPUState cpu{};
    cpu.pc = 0x80010000;
    debug_cpu_ptr = &cpu;
    if (!input_route_observer_init(1)) return 1;
    input_route_observer_boundary(0, 1);
    input_route_observer_input(0xFFFE);
    input_route_observer_applied(0xFFFE, 1, 0);
    // This boundary completes the one-frame route and ends the process with status 0, so reaching
    // the return of 5 below would be a failure.
    input_route_observer_boundary(1, 2);
    return 5;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Only existence is checked: the steps above issue no disc commands, yet the files must be
  // there.
  for (const char* name : {"cd-commands.jsonl", "cd-sectors.jsonl", "cd-bursts.jsonl", "cd-dma.jsonl", "cd-timing.jsonl",
                           "device-events.json", "cd-registers.jsonl", "sio-bytes.jsonl", "ram-writes.jsonl"})
    EXPECT_TRUE(std::filesystem::exists(d.path("cap/") + name)) << name;
  std::ifstream ram(d.path("cap/ram-u16.jsonl"));
  std::string line;
  std::getline(ram, line);
  // The log keeps the watch list's order, 0x100 before 2, and writes addresses as six hex digits.
  // The program counter is decimal: 0x80010000 is 2147549184.
  EXPECT_EQ(line, "{\"frame\":0,\"runtime_frame\":1,\"boundary\":\"before_next_input\",\"cpu_pc\":2147549184,"
                  "\"cpu_ra\":0,\"ram_u16\":{\"000100\":0,\"000002\":0}}");
  std::ifstream cpu(d.path("cap/cpu-state.jsonl"));
  std::getline(cpu, line);
  EXPECT_NE(line.find("\"timers\":[{\"channel\":0,"), std::string::npos) << line;
  std::ifstream video(d.path("cap/video-state.jsonl"));
  int lines = 0;
  while (std::getline(video, line)) ++lines;
  // One line for each of the two boundaries.
  EXPECT_EQ(lines, 2);
}

// Screenshots decode to the displayed picture; a disabled display gives one black pixel.
TEST(InputRouteObserver, ScreenshotsShowTheDisplayedPicture) {
  RouteDir d;
  // With this setting the final boundary returns instead of ending the process, which lets the
  // child go on to compare the picture and ask for the terminal frame.
  const TvChildResult r = tv_run_in_child(capture_env(d, "cap", {{"PSX_SOURCE_TERMINAL_RETURN", "1"}}), [] {
    gpu_init();
    gpu_write_gp1(0x04000000);  // DMA off
    gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit, NTSC
    // Three words form one command: colour, position 0,0, then size, with 0x20 lines in the high
    // half and 0x40 pixels in the low half. Red, green and blue are all different, so swapped
    // channels would show.
    gpu_write_gp0(0x02FF8000);  // fill: a coloured rectangle at the top left
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(0x00200040);
    if (!input_route_observer_init(1)) return 1;
    input_route_observer_boundary(0, 1);  // display still disabled
    gpu_write_gp1(0x03000000);            // display on
    input_route_observer_input(0xFFFF);
    input_route_observer_applied(0xFFFF, 1, 0);
    input_route_observer_boundary(1, 2);
    // Nothing is drawn after the last boundary, so the display read here is still the one in the
    // screenshot.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load((std::string(getenv("PSX_INPUT_ROUTE_CAPTURE_DIR")) + "/frame-000001.png").c_str(),
                                  &w, &h, &n, 3);
    if (!px || w < 1 || h < 1) return 2;
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t rgb[3];
        gpu_display_pixel_rgb(&info, x, y, rgb, rgb + 1, rgb + 2);
        // Pixels are packed three bytes each, row by row: at width 320, x=2 and y=1 start at byte
        // (320 + 2) * 3 = 966.
        differing += std::memcmp(rgb, px + (size_t(y) * w + x) * 3, 3) != 0;
      }
    stbi_image_free(px);
    // The codes tell the failures apart: 1 for init, 2 for an unreadable picture, 3 for differing
    // pixels, 4 for a wrong terminal frame.
    return differing ? 3 : input_route_observer_terminal_frame() == 1 ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::ifstream lines(d.path("cap/checkpoints.jsonl"));
  std::string first;
  std::getline(lines, first);
  EXPECT_NE(first.find("\"width\":1,\"height\":1,\"display_disabled\":true"), std::string::npos) << first;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(d.path("cap/frame-000000.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w * h, 1);
  // The OR is zero only when all three channels are zero.
  EXPECT_EQ(px[0] | px[1] | px[2], 0);
  stbi_image_free(px);
}

}  // namespace
