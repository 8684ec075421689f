// The launcher's gamepad table against SDL's virtual joysticks: hot-plug, the eight-slot cap, the rest
// band and the gyroscope switch.

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/launcher_input.h"
#include "launcher/tests/launcher_test_support.h"

namespace {

// Drives the launcher's gamepad polling with virtual joysticks instead of hardware. The fixture
// starts SDL, remembers the devices and handles a test makes, and releases them afterwards. A test
// attaches pads, polls so that the launcher opens them, then compares the filled rows with SDL's
// own view: SDL_GetGamepadFromID finds a pad just while it is open. Control changes go through the
// test's own joystick handle and need SDL_UpdateJoysticks before they can be read.
class LauncherInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the subsystem starts, because SDL picks its joystick drivers then.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) << SDL_GetError();
  }
  void TearDown() override {
    // The launcher closes its pads first, then the test closes its handles, and the devices are
    // detached last, all while the subsystem is still running.
    launcher_input_shutdown();
    for (SDL_Joystick* j : handles_) SDL_CloseJoystick(j);
    for (SDL_JoystickID id : ids_) SDL_DetachVirtualJoystick(id);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD | SDL_INIT_SENSOR);
    SDL_Quit();  // SDL reads the environment once until it quits: later cases' children set their own
  }

  SDL_JoystickID attach(const char* name, bool gyro = false) {
    const SDL_JoystickID id = launcher_test_attach_pad(name, gyro);
    EXPECT_NE(id, 0u) << SDL_GetError();
    ids_.push_back(id);
    return id;
  }
  void detach(SDL_JoystickID id) {
    SDL_DetachVirtualJoystick(id);
    // Forgotten here so that TearDown does not detach the same device again.
    std::erase(ids_, id);
  }
  // The test's own handle on the virtual device, to move its controls.
  SDL_Joystick* joystick(SDL_JoystickID id) {
    SDL_Joystick* j = SDL_OpenJoystick(id);
    handles_.push_back(j);
    return j;
  }
  // Looks through the first n rows in any order, so a test need not depend on which row a pad
  // gets.
  static bool listed(const LauncherGamepadInfo* rows, int n, SDL_JoystickID id) {
    for (int i = 0; i < n; ++i)
      if (static_cast<SDL_JoystickID>(rows[i].instance_id) == id) return true;
    return false;
  }

  std::vector<SDL_JoystickID> ids_;
  std::vector<SDL_Joystick*> handles_;
};

TEST_F(LauncherInput, PadsAppearAndDisappearBetweenPolls) {
  // More rows than the cap of eight, to reveal a write past it.
  LauncherGamepadInfo rows[20];
  LauncherGamepadInfo sentinel{};
  sentinel.name[0] = 'Z';
  std::fill(std::begin(rows), std::end(rows), sentinel);
  // Null rows or no room gives an empty listing.
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
  EXPECT_EQ(launcher_input_poll(rows, 0, 0), 0);
  EXPECT_EQ(rows[0].name[0], 'Z') << "rows left untouched";

  const SDL_JoystickID a = attach("Pad A");
  const SDL_JoystickID b = attach("Pad B");
  EXPECT_EQ(launcher_input_gamepad_at_rest(a), 1) << "not open yet";
  EXPECT_EQ(launcher_input_gamepad_button_mask(a), 0u);

  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(rows, 20, 0), 2);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[launcher] gamepad opened: id=" + std::to_string(a) + " name=\"Pad A\" guid="), std::string::npos)
      << log;
  EXPECT_TRUE(listed(rows, 2, a) && listed(rows, 2, b));
  EXPECT_STREQ(rows[0].name, "Pad A");
  // A GUID is 16 bytes, written as 32 hex digits.
  EXPECT_EQ(std::strlen(rows[0].guid), 32u);
  EXPECT_EQ(rows[0].gyro_valid, 0);
  EXPECT_EQ(rows[2].name[0], 0) << "rows beyond the listing are zeroed up to eight";
  EXPECT_EQ(rows[8].name[0], 'Z') << "and nothing past eight is touched";
  EXPECT_NE(SDL_GetGamepadFromID(a), nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_input_poll(rows, 8, 0), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an open pad is not opened again";

  detach(a);
  // The listing has no gaps: with the first pad gone, the second moves up to row 0.
  ASSERT_EQ(launcher_input_poll(rows, 8, 0), 1);
  EXPECT_EQ(static_cast<SDL_JoystickID>(rows[0].instance_id), b);
  EXPECT_EQ(SDL_GetGamepadFromID(a), nullptr);

  const SDL_JoystickID c = attach("Pad C");  // takes the freed slot
  EXPECT_EQ(launcher_input_poll(rows, 8, 0), 2);
  EXPECT_TRUE(listed(rows, 2, c));

  launcher_input_shutdown();
  EXPECT_EQ(SDL_GetGamepadFromID(b), nullptr);
  EXPECT_EQ(SDL_GetGamepadFromID(c), nullptr);
}

TEST_F(LauncherInput, ANinthPadIsNeitherListedNorOpen) {
  std::vector<SDL_JoystickID> pads;
  for (int i = 0; i < 9; ++i) pads.push_back(attach(("Pad " + std::to_string(i)).c_str()));
  LauncherGamepadInfo rows[20];
  // Room for 20 is offered, yet the cap of eight decides. The pad attached last, index 8, is the
  // one left out.
  ASSERT_EQ(launcher_input_poll(rows, 20, 0), 8);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(listed(rows, 8, pads[i])) << i;
  EXPECT_FALSE(listed(rows, 8, pads[8]));
  EXPECT_EQ(SDL_GetGamepadFromID(pads[8]), nullptr);

  // A smaller listing closes the pads it leaves out.
  ASSERT_EQ(launcher_input_poll(rows, 3, 0), 3);
  EXPECT_NE(SDL_GetGamepadFromID(pads[2]), nullptr);
  EXPECT_EQ(SDL_GetGamepadFromID(pads[3]), nullptr);
  EXPECT_EQ(SDL_GetGamepadFromID(pads[7]), nullptr);
}

TEST_F(LauncherInput, RestBandAndButtonMask) {
  const SDL_JoystickID id = attach("Pad");
  SDL_Joystick* j = joystick(id);
  LauncherGamepadInfo rows[8];
  ASSERT_EQ(launcher_input_poll(rows, 8, 0), 1);
  // This is the handle the launcher opened, borrowed for reading; the test must not close it.
  SDL_Gamepad* pad = SDL_GetGamepadFromID(id);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);

  struct Case {
    SDL_GamepadAxis axis;
    Sint16 value;
    int at_rest;
  };
  // The band ends just below 8000 on either side: 7999 and -7999 are at rest, 8000 and -8000 are
  // not.
  for (const Case c : {Case{SDL_GAMEPAD_AXIS_LEFTX, 7999, 1}, Case{SDL_GAMEPAD_AXIS_LEFTX, 8000, 0},
                       Case{SDL_GAMEPAD_AXIS_RIGHTY, -7999, 1}, Case{SDL_GAMEPAD_AXIS_RIGHTY, -8000, 0}}) {
    SDL_SetJoystickVirtualAxis(j, c.axis, c.value);
    SDL_UpdateJoysticks();
    // Confirms that the mapping passes the stick value through unchanged, so the rest check is
    // judged at the exact edge.
    ASSERT_EQ(SDL_GetGamepadAxis(pad, c.axis), c.value);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest) << "axis " << c.axis << " at " << c.value;
    // Centred again, or this axis would still break the rest state when the next case moves
    // another one.
    SDL_SetJoystickVirtualAxis(j, c.axis, 0);
  }

  // Triggers share the band: find the raw values that read 7999 and 8000 on the left trigger.
  auto trigger_at = [&](int want) {
    // A trigger's raw range runs from -32768 to 32767 but reads as 0 to 32767, so the raw value
    // for a wanted reading has to be searched for. The bisection finds the lowest raw value that
    // reads at least the wanted amount, relying on readings that rise with the raw value.
    int lo = SDL_JOYSTICK_AXIS_MIN, hi = SDL_JOYSTICK_AXIS_MAX;
    while (lo < hi) {
      // Rounds towards lo even for negative values, so mid stays below hi and the range always
      // shrinks. With -32768 and -32767 it gives -32768, while (lo + hi) / 2 would give -32767 and
      // could loop forever.
      const int mid = lo + (hi - lo) / 2;
      SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, static_cast<Sint16>(mid));
      SDL_UpdateJoysticks();
      if (SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) < want)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The last probe may have been a different value, so the answer is applied again before it is
    // read.
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, static_cast<Sint16>(lo));
    SDL_UpdateJoysticks();
    return static_cast<int>(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
  };
  ASSERT_EQ(trigger_at(7999), 7999);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  ASSERT_EQ(trigger_at(8000), 8000);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  // Ends at the lowest raw value, a released trigger; a raw 0 would be about half pressed.
  trigger_at(0);
  ASSERT_EQ(launcher_input_gamepad_at_rest(id), 1);

  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_SOUTH, true);
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_DPAD_LEFT, true);
  // The highest button shows that the mask reaches the end of SDL's range; button n is bit n.
  SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_COUNT - 1, true);
  SDL_UpdateJoysticks();
  EXPECT_EQ(launcher_input_gamepad_button_mask(id),
            (1u << SDL_GAMEPAD_BUTTON_SOUTH) | (1u << SDL_GAMEPAD_BUTTON_DPAD_LEFT) |
                (1u << (SDL_GAMEPAD_BUTTON_COUNT - 1)));
  // The axes are back inside the band here, so the buttons alone end the rest state.
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
}

TEST_F(LauncherInput, GyroFollowsTheWantedFlag) {
  const SDL_JoystickID gyro = attach("Gyro pad", true);
  const SDL_JoystickID plain = attach("Plain pad");
  SDL_Joystick* j = joystick(gyro);
  LauncherGamepadInfo rows[8];
  ASSERT_EQ(launcher_input_poll(rows, 8, 1), 2);
  SDL_Gamepad* pad = SDL_GetGamepadFromID(gyro);
  ASSERT_NE(pad, nullptr);
  EXPECT_TRUE(SDL_GamepadSensorEnabled(pad, SDL_SENSOR_GYRO));

  // Three different values, so that 1.75 in the row shows the third one is reported.
  const float reading[3] = {0.25f, -0.5f, 1.75f};
  ASSERT_TRUE(SDL_SendJoystickVirtualSensorData(j, SDL_SENSOR_GYRO, 1, reading, 3)) << SDL_GetError();
  SDL_UpdateJoysticks();
  ASSERT_EQ(launcher_input_poll(rows, 8, 1), 2);
  // Goes over all eight rows. The unused ones are zeroed and match neither pad, since a valid id
  // is not 0.
  for (const LauncherGamepadInfo& r : rows) {
    if (static_cast<SDL_JoystickID>(r.instance_id) == gyro) {
      EXPECT_EQ(r.gyro_valid, 1);
      EXPECT_FLOAT_EQ(r.gyro_rate, 1.75f);
    } else if (static_cast<SDL_JoystickID>(r.instance_id) == plain) {
      EXPECT_EQ(r.gyro_valid, 0);
    }
  }

  // Polling without the flag turns the sensor off on a pad that is already open, and the earlier
  // reading does not linger in the rows.
  ASSERT_EQ(launcher_input_poll(rows, 8, 0), 2);
  EXPECT_FALSE(SDL_GamepadSensorEnabled(pad, SDL_SENSOR_GYRO));
  EXPECT_EQ(rows[0].gyro_valid + rows[1].gyro_valid, 0);
  EXPECT_EQ(rows[0].gyro_rate, 0.0f);
}

}  // namespace
