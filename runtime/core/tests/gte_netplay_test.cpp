// The field-of-view scale stays off while an online session runs (both machines must project alike),
// and the player is told so once, not at every projection.
#include <gtest/gtest.h>

#include <string>

#include "runtime/core/gte.h"
#include "runtime/core/machine_port.h"

using namespace Tessivane::GTE;

namespace {

// The sf bit: results are shifted right by 12, so a matrix entry of 0x1000 counts as 1.0.
constexpr uint32_t kSf = 1u << 19;

// Read through online() whenever the session is queried, so the test can go offline without
// installing another session.
int s_online = 0;
int online() { return s_online; }
const MachineSession kSession = [] {
  MachineSession t = machine_session_idle();
  t.netplay_active = online;
  return t;
}();

// Identity rotation with H equal to the depth makes the quotient 1, so x = 100 lands on SX 100, or
// on 50 under a 1000/2000 scale.
int project_x(int16_t x) {
  GTEState g{};
  g.RT[0][0] = g.RT[1][1] = g.RT[2][2] = 0x1000;
  g.V0[0] = x;
  g.V0[2] = 1000;
  g.H = 1000;
  gte_rtps(&g, 0x01 | kSf);
  return int16_t(g.SXY2 & 0xFFFF);
}

// Projects twice online so that a repeated warning would show up in the captured text. The session
// and scale are restored before the checks, because a failing ASSERT_NE returns early and would
// leave them set for later tests.
TEST(GteNetplay, FieldOfViewScaleIsIgnoredWithOneWarning) {
  gte_set_fov_scale(1000, 2000);
  ASSERT_EQ(machine_session_install(&kSession), 1);
  s_online = 1;
  testing::internal::CaptureStderr();
  const int first = project_x(100), second = project_x(100);
  const std::string err = testing::internal::GetCapturedStderr();
  s_online = 0;
  const int offline = project_x(100);
  machine_session_install(nullptr);
  gte_set_fov_scale(1, 1);
  EXPECT_EQ(first, 100);
  EXPECT_EQ(second, 100);
  EXPECT_EQ(offline, 50) << "the scale applies again once the session is over";
  const std::string line = "tessivane: fov_scale ignored while netplay is active\n";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << "warned more than once: " << err;
}

}  // namespace
