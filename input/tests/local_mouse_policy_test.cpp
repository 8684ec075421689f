// The local mouse policy's state machine with injected times, and the plug-in entry point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/local_mouse_policy.h"

namespace {

// Drives the local mouse policy with hand-written nanosecond times, so timeouts are tested without
// waiting. The policy receives host state through update and input through control, motion and
// wheel; it answers through the plug-in's event function and the host callbacks, and both write
// into g_rec. Most calls take the time the input was stamped and then the current time. Tests that
// need an active capture build a Captured first, which leaves the logs empty so that they hold
// just what the test causes.
constexpr uint64_t kMs = 1000000;

// Shared by the plug-in side and the host side. The callbacks are lambdas without captures, so
// what they record must be global.
struct Recorder {
  std::vector<uint32_t> kinds;
  std::vector<std::string> host;  // "capture 1", "suppress 1", "notice <text>"
  bool capture_ok = true;
  VIZOveMouseSample sample = {16, 1, 200, 60};
} g_rec;

// The 32 is the struct size that install checks. Events are reduced to their kind, and the sample
// is read at call time, so a test can change it while captured.
const VIZOveMousePolicy kPolicy = {
    32, 1, [](uint16_t) { return 1; }, [](const VIZOveMouseEvent* e) { g_rec.kinds.push_back(e->kind); },
    [](uint64_t, VIZOveMouseSample* s) { *s = g_rec.sample; }};

const psx::LocalMouseCallbacks kCallbacks = {
    nullptr,
    [](void*, bool on) {
      g_rec.host.push_back("capture " + std::to_string(on));
      // capture_ok affects turning capture on; letting go always succeeds.
      return on ? g_rec.capture_ok : true;
    },
    [](void*, psx::MouseControl c) { g_rec.host.push_back("suppress " + std::to_string(c)); },
    [](void*, const char* text) { g_rec.host.push_back(std::string("notice ") + text); },
};

// The host state in which a click may capture. Tests spoil one field of it to see that field's
// effect.
psx::LocalMouseHost live_host() {
  psx::LocalMouseHost h;
  h.live = h.focused = h.pad_present = h.pad_is_analog = true;
  return h;
}

// An installed policy, updated at 1000 ms with a live host, left button captured at 1001 ms.
struct Captured {
  psx::LocalMousePolicy p{kCallbacks};
  // The order matters: persistence is refused without an installed policy, and a click is judged
  // by the host state of the last update, so both come before the press. The logs are cleared
  // last, dropping the neutral event and the capture calls.
  explicit Captured(bool persistent = false, bool across = false) {
    g_rec = Recorder{};
    EXPECT_TRUE(p.install(&kPolicy));
    if (persistent) p.persistent_capture(true);
    if (across) p.capture_across_transitions(true);
    p.update(1000 * kMs, live_host());
    EXPECT_TRUE(p.control(1001 * kMs, 1002 * kMs, psx::kMouseLeft, true, false));
    EXPECT_TRUE(p.captured());
    g_rec.kinds.clear();
    g_rec.host.clear();
  }
};

}  // namespace

TEST(LocalMousePolicy, InstallRules) {
  psx::LocalMousePolicy p(kCallbacks);
  // Starting again from the good policy before each change leaves a single fault in it, so every
  // refusal has one cause.
  VIZOveMousePolicy bad = kPolicy;
  bad.struct_size = 24;
  EXPECT_FALSE(p.install(&bad));
  bad = kPolicy;
  bad.hold_mode = 3;
  EXPECT_FALSE(p.install(&bad));
  bad = kPolicy;
  bad.sample = nullptr;
  EXPECT_FALSE(p.install(&bad));
  EXPECT_FALSE(p.install(nullptr));
  g_rec = Recorder{};
  EXPECT_TRUE(p.install(&kPolicy));
  EXPECT_EQ(g_rec.kinds, std::vector<uint32_t>{0});  // a neutral event first
  // A second install is refused while one is in place, even for the same policy; clear makes room
  // again.
  EXPECT_FALSE(p.install(&kPolicy));
  EXPECT_EQ(p.hold_control(), psx::kMouseRight);
  p.clear();
  EXPECT_FALSE(p.installed());
  EXPECT_FALSE(p.persistent_capture(true));
}

TEST(LocalMousePolicy, PluginEntryRejectsASecondPolicy) {
  EXPECT_EQ(psx_mod_set_local_mouse_policy(&kPolicy), 1);
  VIZOveMousePolicy second = kPolicy;
  second.struct_size = 40;
  testing::internal::CaptureStderr();
  // The text names the given and the expected size, 40 and 32, and is shared by the other grounds
  // for refusal.
  EXPECT_EQ(psx_mod_set_local_mouse_policy(&second), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tessivane: local mouse policy rejected (null/invalid, struct_size 40 expected 32, or one is already "
            "registered)\n");
  // The flag is not treated as a plain C truth value: 2 is refused.
  EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
  EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
}

TEST(LocalMousePolicy, ClickCapturesOnlyWhenAllowed) {
  psx::LocalMousePolicy p(kCallbacks);
  g_rec = Recorder{};
  p.install(&kPolicy);
  psx::LocalMouseHost h = live_host();
  h.start_held = true;
  p.update(1000 * kMs, h);
  EXPECT_FALSE(p.control(1001 * kMs, 1002 * kMs, psx::kMouseLeft, true, false));  // Start held: the pad gets it
  EXPECT_FALSE(p.captured());
  // The button has to go up before the next press can count as a new one.
  p.control(1003 * kMs, 1003 * kMs, psx::kMouseLeft, false, false);
  h.start_held = false;
  // The policy knows about Start through update alone, so changing h has no effect until this
  // call.
  p.update(1004 * kMs, h);
  g_rec.host.clear();
  EXPECT_TRUE(p.control(1005 * kMs, 1006 * kMs, psx::kMouseLeft, true, false));
  // The press is hidden from the pad before the capture starts, so the click that captures does
  // not also act as a button. The first 1 is the left button, the second means on.
  EXPECT_EQ(g_rec.host, (std::vector<std::string>{"suppress 1", "capture 1"}));
  EXPECT_EQ(g_rec.kinds.back(), 1u);
  uint8_t x = 128, y = 128;
  p.sample(1007 * kMs, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 60);
  // The second value was 1 in the good sample; with 2 the sample is rejected and the capture ends.
  g_rec.sample = {16, 2, 0, 0};  // malformed: release
  p.sample(1008 * kMs, &x, &y);
  EXPECT_FALSE(p.captured());
}

TEST(LocalMousePolicy, CaptureFailureNoticeOnce) {
  psx::LocalMousePolicy p(kCallbacks);
  g_rec = Recorder{};
  g_rec.capture_ok = false;
  p.install(&kPolicy);
  p.update(1000 * kMs, live_host());
  // The click is consumed although the capture fails.
  EXPECT_TRUE(p.control(1001 * kMs, 1001 * kMs, psx::kMouseLeft, true, false));
  p.control(1002 * kMs, 1002 * kMs, psx::kMouseLeft, false, false);
  EXPECT_TRUE(p.control(1003 * kMs, 1003 * kMs, psx::kMouseLeft, true, false));
  int notices = 0;
  // The comparison binds tighter than the addition, so each match adds 1.
  for (const std::string& s : g_rec.host) notices += s == "notice Mouse capture failed; native controls remain active";
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(p.captured());
}

TEST(LocalMousePolicy, ReleaseTable) {
  struct Case {
    const char* what;
    void (*act)(psx::LocalMousePolicy&);
    // The captures here are not persistent, so just the timely motion keeps its capture. The limit
    // is 250 ms: 1253 - 1002 = 251 is too late, and an update at 1300 after one at 1000 leaves a
    // gap of 300.
    bool captured_after;
  } cases[] = {
      {"left release without persistence", [](psx::LocalMousePolicy& p) {
         EXPECT_TRUE(p.control(1003 * kMs, 1003 * kMs, psx::kMouseLeft, false, false));  // the press was consumed
       }, false},
      {"Escape", [](psx::LocalMousePolicy& p) { EXPECT_TRUE(p.control(1003 * kMs, 1003 * kMs, psx::kMouseEscape, true, true)); },
       false},
      {"motion stamped 251 ms late", [](psx::LocalMousePolicy& p) { p.motion(1002 * kMs, 1253 * kMs, 3, 4); }, false},
      {"motion in time", [](psx::LocalMousePolicy& p) { p.motion(1003 * kMs, 1004 * kMs, 3, 4); }, true},
      {"motion out of order", [](psx::LocalMousePolicy& p) {
         p.motion(1004 * kMs, 1005 * kMs, 1, 0);
         // Both motions arrive in time, but the second is stamped 1 ms before the first, and
         // stamps may not go backwards.
         p.motion(1003 * kMs, 1005 * kMs, 1, 0);
       }, false},
      {"non-finite motion", [](psx::LocalMousePolicy& p) { p.motion(1003 * kMs, 1004 * kMs, 1.0 / 0.0, 0); }, false},
      {"frame gap above 250 ms", [](psx::LocalMousePolicy& p) { p.update(1300 * kMs, live_host()); }, false},
      {"stick moved", [](psx::LocalMousePolicy& p) {
         psx::LocalMouseHost h = live_host();
         h.stick_moved = true;
         p.update(1010 * kMs, h);
       }, false},
  };
  for (const Case& c : cases) {
    Captured cap;
    c.act(cap.p);
    EXPECT_EQ(cap.p.captured(), c.captured_after) << c.what;
  }
}

TEST(LocalMousePolicy, WheelZeroIsConsumedSilently) {
  Captured cap;
  EXPECT_TRUE(cap.p.wheel(1003 * kMs, 1004 * kMs, 0, 0));
  EXPECT_TRUE(g_rec.kinds.empty());
  // The stamp equals that of the call before and is still accepted, so equal times are not out of
  // order.
  EXPECT_TRUE(cap.p.wheel(1003 * kMs, 1004 * kMs, 0, -1));
  EXPECT_EQ(g_rec.kinds, std::vector<uint32_t>{5});
  EXPECT_FALSE(cap.p.wheel(1003 * kMs, 1004 * kMs, 2e6, 0));
}

TEST(LocalMousePolicy, SuspendTable) {
  struct Case {
    const char* what;
    psx::LocalMouseHost host;
    uint64_t at;
    bool captured, suspended;
  } cases[] = {
      {"frame gap: suspend", live_host(), 1300 * kMs, true, true},
      {"Start held: suspend", [] {
         psx::LocalMouseHost h = live_host();
         h.start_held = true;
         return h;
       }(), 1010 * kMs, true, true},
      {"focus lost: release", [] {
         psx::LocalMouseHost h = live_host();
         h.focused = false;
         return h;
       }(), 1010 * kMs, false, false},
  };
  for (const Case& c : cases) {
    // With persistence and capture across transitions both on, a frame gap and a held Start pause
    // the capture where they would otherwise end it. Losing focus still releases it. Either way
    // the plug-in gets one neutral event, so no movement stays stuck.
    Captured cap(true, true);
    cap.p.update(c.at, c.host);
    EXPECT_EQ(cap.p.captured(), c.captured) << c.what;
    EXPECT_EQ(cap.p.suspended(), c.suspended) << c.what;
    EXPECT_EQ(g_rec.kinds, std::vector<uint32_t>{0}) << c.what;
    if (!c.suspended) continue;
    cap.p.update(c.at + kMs, live_host());  // allowed again: resume without another event
    EXPECT_FALSE(cap.p.suspended()) << c.what;
    EXPECT_EQ(g_rec.kinds.size(), 1u) << c.what;
    // In the first row the capture resumes at 1301 ms, so motion stamped 1300 belongs to the
    // pause. It is dropped without an event and, unlike motion out of order, does not release the
    // capture.
    cap.p.motion(c.at, c.at + 2 * kMs, 5, 5);  // stamped before valid-from: dropped silently
    EXPECT_TRUE(cap.p.captured()) << c.what;
    EXPECT_EQ(g_rec.kinds.size(), 1u) << c.what;
  }
}

TEST(LocalMousePolicy, HoldBoundToPlayerOne) {
  Captured cap;
  psx::LocalMouseHost h = live_host();
  h.hold_bound = true;
  cap.p.update(1003 * kMs, h);
  // Repeats the same state to show that the notice appears once and not on every frame.
  cap.p.update(1004 * kMs, h);
  cap.p.control(1005 * kMs, 1005 * kMs, psx::kMouseRight, true, false);
  EXPECT_EQ(g_rec.host, std::vector<std::string>{"notice Mouse hold disabled: control is bound to P1"});
  EXPECT_TRUE(g_rec.kinds.empty());
  h.hold_bound = false;
  cap.p.update(1006 * kMs, h);
  // This release belongs to the press that was refused, so it produces no event. The next press
  // and release give kinds 3 and 4.
  cap.p.control(1007 * kMs, 1007 * kMs, psx::kMouseRight, false, false);
  cap.p.control(1008 * kMs, 1008 * kMs, psx::kMouseRight, true, false);
  cap.p.control(1009 * kMs, 1009 * kMs, psx::kMouseRight, false, false);
  EXPECT_EQ(g_rec.kinds, (std::vector<uint32_t>{3, 4}));
}
