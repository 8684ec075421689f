// Host input under PSX_DEV_INPUT, in a binary of its own: the switch is read once per process, so
// the child that sets it must be the first to ask.
#include <gtest/gtest.h>

#include "host/host_input.h"
#include "host/tests/fakes/host_input_fakes.h"
#include "input/sio.h"
#include "testing/child_process.h"

TEST(HostInputEnv, DeveloperInputTakesEveryGamepad) {
  host_input_test_begin();
  if (testing::Test::IsSkipped()) return;
  host_input_attach_pad(0x045E, 1, "First");
  const SDL_JoystickID second = host_input_attach_pad(0x054C, 2, "Second");
  for (SDL_JoystickID id : {second - 1, second}) {
    host_input_set_axis(id, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    host_input_set_axis(id, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
  }
  host_input_set_button(second, SDL_GAMEPAD_BUTTON_SOUTH, true);
  host_input_set_axis(second, SDL_GAMEPAD_AXIS_RIGHTX, 32767);
  const TvChildResult r = tv_run_in_child({{{"PSX_DEV_INPUT", "Yes "}}, {}}, [] {
    if (!dev_any_input_enabled()) return 10;
    set_player_device("none", 1);
    g_controller_mode_locked = true;  // the configured analog mode governs, not the port's own
    sample_pad_into_sio(-1);
    uint8_t s[4];
    sio_get_pad_sticks(0, s);
    if (sio_get_pad_buttons() != 0xBFFF) return 11;
    if (s[2] != 0xFF) return 12;
    set_player_device("mouse", 1);  // a mouse player is still not captured
    PsxNetPad pad;
    return capture_pad_slot_view(0, &pad, false, false) == 0 ? 0 : 13;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  host_input_test_end();
}
