// Presentation and renderer diagnostic commands over real loopback sockets, without an OpenGL
// renderer: the GPU timeline, the capture mark, the frame-trace export and the refusals.
#include <string>

#include "debug/tests/debug_command_fixture.h"
#include "diag/frame_diagnostics.h"

namespace {

// Each test starts with the capture rings released: a mark made earlier in the process holds them.
class DebugPresentCommands : public DebugCommands {
 protected:
  // The base set-up has to come first, because the release is itself a command sent through ask().
  void SetUp() override {
    DebugCommands::SetUp();
    ask(R"({"cmd":"capture_mark","op":"release"})");
  }
};

TEST_F(DebugPresentCommands, GpuTimelineFrameWindow) {
  expect_errors({{R"({"cmd":"gpu_timeline","from":10,"to":5})", "to < from"}});
  record_frames(3);
  uint64_t frame = 0;
  on_emulator([&] {
    // The frame number is read in the same callback that notes the events, so the query below can
    // ask for exactly the frame they are filed under.
    frame = s_frame_count;
    gpu_timeline_note(1, 0x11, 0x22);
    gpu_timeline_note(2, 0x33, 0x44);
  });
  // Using one frame as both from and to shows that the window includes both ends: two events still
  // come back.
  const std::string window = std::to_string(frame);
  json r = ask(R"({"cmd":"gpu_timeline","from":)" + window + R"(,"to":)" + window + "}");
  ASSERT_EQ(r["events"].size(), 2u);
  // Events are positional arrays. Index 2 is the frame, and 4 and 5 are the last two arguments of
  // gpu_timeline_note, so the second event has 0x44 at index 5.
  EXPECT_EQ(r["events"][0][2], frame);
  EXPECT_EQ(r["events"][0][4], 0x11);
  EXPECT_EQ(r["events"][1][5], 0x44);
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["frames"][1], frame);
  // The default window is the eight frames ending at the newest event's: it ends with these two.
  const json all = ask(R"({"cmd":"gpu_timeline"})")["events"];
  // Earlier events may share the default window, so the comparison works back from the end of the
  // list.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 1], r["events"][1]);
  EXPECT_EQ(all[all.size() - 2], r["events"][0]);
}

TEST_F(DebugPresentCommands, CaptureMarkFreezesUntilReleased) {
  expect_errors({{R"({"cmd":"capture_mark","op":"freeze"})", "op must be status|mark|release"}});
  // The count runs for the whole process, so later checks are relative to this starting value.
  const uint64_t count = ask(R"({"cmd":"capture_mark"})")["count"];
  json r = ask(R"({"cmd":"capture_mark","op":"mark"})");
  EXPECT_EQ(r["frozen"], 1);
  EXPECT_EQ(r["count"], count + 1);
  EXPECT_EQ(r["wide_path"], "capture_mark_" + std::to_string(r["mark_frame"].get<uint64_t>()) + "_wide.png");
  // A mark made while already frozen changes nothing: the count stays at count + 1.
  EXPECT_EQ(ask(R"({"cmd":"capture_mark","op":"mark"})")["count"], count + 1);
  EXPECT_EQ(ask(R"({"cmd":"present_image_ring_stats"})")["frozen"], 1);
  r = ask(R"({"cmd":"capture_mark","op":"release"})");
  EXPECT_EQ(r["frozen"], 0);
  EXPECT_EQ(ask(R"({"cmd":"present_image_ring_stats"})")["frozen"], 0);
  // Release unfreezes the rings but keeps the count, so this second effective mark gives count +
  // 2.
  EXPECT_EQ(ask(R"({"cmd":"capture_mark","op":"mark"})")["count"], count + 2);
  // Frozen state outlives the test, so it is cleared for whatever runs next in the process.
  ask(R"({"cmd":"capture_mark","op":"release"})");
}

TEST_F(DebugPresentCommands, ExportsAndRefusalsWithoutARenderer) {
  // A negative max is raised to zero rather than refused: -3 is reported back as 0.
  json r = ask(R"({"cmd":"frame_trace","format":"csv","max":-3})");
  EXPECT_EQ(r["format"], "csv");
  EXPECT_EQ(r["max"], 0);
  EXPECT_TRUE(r["trace"].is_object() || r["trace"].is_array());

  r = ask(R"({"cmd":"present_image_ring_stats"})");
  EXPECT_EQ(r["capacity"], 600);
  EXPECT_EQ(r["height"], 120);
  // The first request lacks both frame and sequence; the second is complete but names a frame the
  // ring does not hold, which gets a different error.
  expect_errors({{R"({"cmd":"present_image_ring_get","path":"x.png"})", "need frame or sequence and path"},
                 {R"({"cmd":"present_image_ring_get","frame":123456,"path":"x.png"})", "image not in presented-image ring"},
                 {R"({"cmd":"gl_fbo_peek","w":500})", "GL pipeline inactive or rect out of range"},
                 {R"({"cmd":"gl_vram_diff"})", "GL pipeline inactive"}});
  // The lower bound is far above any frame reached here, so the filter must give an empty list,
  // not an error.
  r = ask(R"({"cmd":"gl_coh_ring","frame_min":2000000000})");
  EXPECT_TRUE(r["events"].empty());
  EXPECT_TRUE(ask(R"({"cmd":"present_ring"})")["events"].is_array());
  EXPECT_EQ(ask(R"({"cmd":"frame_perf"})")["error"],
            "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

}  // namespace
