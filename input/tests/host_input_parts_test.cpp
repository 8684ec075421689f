// Stick conversion, keyboard binds, the hotkey map and JogCon force feedback over a fake haptic layer.
#include <gtest/gtest.h>

#include <SDL3/SDL_keyboard.h>

#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/host_keymap.h"
#include "input/psx_jogcon_ffb.h"
#include "input/psx_keybinds.h"
#include "input/psx_stick.h"
#include "input/tests/sio_test_support.h"

namespace {

// Checks the host-side input conversions by feeding fixed values and comparing exact results. The
// keybind and hotkey tests write ini text into a temporary folder, load it, then query the tables
// through free functions. Those tables outlive a single call, so the keybind tests reset the
// players they are about to change or have changed. The force feedback test swaps in a table of
// fake haptic functions that log their calls as strings, so both the order and the arguments can
// be compared.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

// Past the dead zone the axis is rescaled to the remaining travel: (18022 - 3277) / (32767 - 3277)
// is exactly one half, giving 0x80 + 0x40 = 0xC0. With an anti-dead-zone of 8000, the first value
// outside the dead zone jumps to about 8000 / 32767 * 127 = 31 steps, giving 0x9F. A dead zone
// wider than the axis, 40000, leaves the stick centred even at full tilt.
TEST(PsxStick, ConversionTable) {
  struct Case {
    int x, y, dz, anti;
    uint8_t bx, by;
  } cases[] = {
      {0, 0, 3277, 0, 0x80, 0x80},       {3000, 0, 3277, 0, 0x80, 0x80},   {3278, 0, 3277, 0, 0x80, 0x80},
      {18022, 0, 3277, 0, 0xC0, 0x80},   {32767, 0, 3277, 0, 0xFF, 0x80},  {-32768, 0, 3277, 0, 0x00, 0x80},
      {3278, 0, 3277, 8000, 0x9F, 0x80}, {32767, 0, 40000, 0, 0x80, 0x80}, {0, -32768, 3277, 0, 0x80, 0x00},
  };
  for (const Case& c : cases) {
    uint8_t x = 0, y = 0;
    psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &x, &y);
    EXPECT_EQ(x, c.bx) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    EXPECT_EQ(y, c.by) << c.x << "," << c.y;
  }
  EXPECT_EQ(psx_stick_axis_to_byte(18022, 3277, 0), 0xC0);
  EXPECT_EQ(psx_trigger_to_byte(32767), 255);
  EXPECT_EQ(psx_trigger_to_byte(0), 0);
  // Adding half the divisor rounds to nearest: 16384 * 255 / 32767 is about 127.5, which becomes
  // 128 where plain division would give 127.
  EXPECT_EQ(psx_trigger_to_byte(16384), (16384 * 255 + 16383) / 32767);
}

TEST(PsxKeybinds, FirstStartWritesDefaultsAndReloadKeepsThem) {
  SioTempDir dir;
  psx_keybinds_init((dir.path + "/").c_str());
  const std::string text = read_text(dir.file("keybinds.ini"));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("# Tessivane Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
  size_t blocks = 0;
  // Stepping one character past each hit keeps the search from finding the same block again.
  for (size_t at = 0; (at = text.find("select    = Right Shift\n", at)) != std::string::npos; ++at) ++blocks;
  EXPECT_EQ(blocks, 5u);
  EXPECT_NE(text.find("[player1]\nup        = Up\n"), std::string::npos);
  EXPECT_NE(text.find("rs_right  = None\n"), std::string::npos);
  EXPECT_NE(text.find("a              = Mouse3, A\n"), std::string::npos);
  EXPECT_EQ(psx_keybinds_guncon_get(1, 1), 4);
}

TEST(PsxKeybinds, ReadingRules) {
  SioTempDir dir;
  // The button names come from the library itself, so the block unbinds the whole row however many
  // buttons there are.
  std::string none_block = "[player3]\n";
  for (int i = 0; i < kKeybindButtons; ++i) none_block += std::string(psx_keybinds_button_name(i)) + " = None\n";
  write_text(dir.file("keybinds.ini"), "[player1]\nCROSS = x, mouse1\n" + none_block +
                                           "[Player1]\ncircle = Q\n[player2]\nl1 = Tab\nl1 = Space\n");
  psx_keybinds_init(dir.file("tessivane").c_str());  // a program path: its folder
  // Key names ignore case, as CROSS shows, and the two comma-separated entries become the primary
  // and the alternate. 27 is the SDL scancode of X, and mouse buttons start above the 512 keyboard
  // codes, so mouse1 is 513.
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
  // Section names are case-sensitive, unlike the key names inside them, so circle keeps 22 (S) and
  // does not become 20 (Q).
  EXPECT_EQ(psx_keybinds_get_button(1, 5), 22);  // the Player1 section selected nothing
  EXPECT_EQ(psx_keybinds_get_button(3, 0), 82);  // all None: back to the default row
  EXPECT_EQ(psx_keybinds_get_button(2, 8), 44);  // the later line wins
  EXPECT_EQ(psx_keybinds_code_from_name("lmb"), 513);
  EXPECT_EQ(psx_keybinds_code_from_name("esc"), 41);
  EXPECT_EQ(psx_keybinds_code_from_name("mouse x2"), 517);
  // 0 is the code for no binding, so an unknown name reads the same as an unbound one.
  EXPECT_EQ(psx_keybinds_code_from_name("nonsense"), 0);
}

TEST(PsxKeybinds, UnreadableFileKeepsTablesAndIsNotOverwritten) {
  SioTempDir dir;
  const std::string path = dir.file("keybinds.ini");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // exists, opens, but cannot be read as a file
  psx_keybinds_reset_player(1);
  // Q belongs to l1 by default, so finding it on cross after the init proves that the init did not
  // put the defaults back.
  psx_keybinds_set_button(1, 4, 20);
  testing::internal::CaptureStderr();
  psx_keybinds_init((dir.path + "/").c_str());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot read"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 20);
  // The table survives this test, so the odd binding has to be taken out again.
  psx_keybinds_reset_player(1);
}

TEST(PsxKeybinds, StealRulesAndHeldTests) {
  for (int p = 1; p <= 2; ++p) psx_keybinds_reset_player(p);
  psx_keybinds_set_button_alt(1, 6, 20);  // Q as square's alternate
  // Assigning a primary removes that code from the player's other primaries and from the
  // alternates, so one key never drives two buttons by accident. Player 2 also has Q on l1 and
  // keeps it, because the rule works within one player.
  psx_keybinds_set_button(1, 4, 20);      // Q to cross: leaves l1 and every alternate
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 20);
  EXPECT_EQ(psx_keybinds_get_button(1, 8), 0);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 0);
  EXPECT_EQ(psx_keybinds_get_button(2, 8), 20);

  uint8_t keys[512] = {};
  keys[80] = keys[79] = 1;  // Left and Right arrows
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  psx_keybinds_sticks(keys, 2, sticks);
  // With both directions held Right wins, so the axis ends at 255 and not back at the centre.
  EXPECT_EQ(sticks[0], 255);
  // The pad word is active low: a held button clears its bit. Left and Right clear 0x80 and 0x20,
  // together 0x00A0. A player number without a table, such as 6, reads as all ones, nothing
  // pressed.
  EXPECT_EQ(psx_keybinds_pad_word(keys, 2) & 0xFFFF, 0xFFFFu & ~0x00A0u);
  EXPECT_EQ(psx_keybinds_pad_word(keys, 6), 0xFFFFFFFFu);
  EXPECT_EQ(psx_keybinds_dpad_active(keys, 2), 1);

  // The probe is a lambda without captures, so the variable it reads must have static storage.
  static uint32_t s_mouse = 0;
  psx_keybinds_set_mouse_probe([] { return s_mouse; });
  psx_keybinds_set_button_alt(2, 4, 513);
  std::memset(keys, 0, sizeof keys);
  s_mouse = 1;  // left button down
  // A suppressed control stays hidden from the pad until it has been seen up once. The poll with
  // the button up is therefore a needed step: without it the next press would still be masked.
  // After it, the same button clears cross, bit 0x4000.
  psx_keybinds_suppress_control(2, 513);
  EXPECT_EQ(psx_keybinds_pad_word(keys, 2) & 0x4000, 0x4000u);  // suppressed
  s_mouse = 0;
  EXPECT_EQ(psx_keybinds_pad_word(keys, 2) & 0x4000, 0x4000u);  // up: the flag clears
  EXPECT_EQ(psx_keybinds_control_suppressed(2, 513), 0);
  s_mouse = 1;
  EXPECT_EQ(psx_keybinds_pad_word(keys, 2) & 0x4000, 0u);
  // Leaving the probe in place would report a held left button to whatever polls next.
  psx_keybinds_set_mouse_probe(nullptr);
  psx_keybinds_reset_player(2);
}

TEST(HostKeymap, DefaultsMatchingAndLabels) {
  host_keymap_load(nullptr);
  const int f5 = SDL_GetKeyFromName("F5"), f5sc = SDL_SCANCODE_F5;
  // Num Lock is ignored, but Shift is not: F5 alone saves and Shift+F5 loads, and neither press
  // triggers the other action.
  EXPECT_TRUE(host_keymap_match_event(kHotkeyQuickSave, f5, f5sc, SDL_KMOD_NUM));
  EXPECT_FALSE(host_keymap_match_event(kHotkeyQuickLoad, f5, f5sc, SDL_KMOD_NUM));
  EXPECT_TRUE(host_keymap_match_event(kHotkeyQuickLoad, f5, f5sc, SDL_KMOD_LSHIFT));
  EXPECT_FALSE(host_keymap_match_event(kHotkeyQuickSave, f5, f5sc, SDL_KMOD_LSHIFT));
  // The scancode is 0 here, so the match rests on the key code, and the right Alt key counts as
  // Alt.
  EXPECT_TRUE(host_keymap_match_event(kHotkeyFullscreen, SDL_GetKeyFromName("Return"), 0, SDL_KMOD_RALT));
  EXPECT_EQ(host_keymap_match(kHotkeyFullscreen, 0, 0), 0);
  EXPECT_EQ(host_keymap_match_event(18, f5, f5sc, 0), 0);

  char buf[32];
  struct Label {
    int action;
    uint32_t size;
    // A label is cut to fit with its terminator: size 4 leaves three characters, "Ctr". Fullscreen
    // also answers to Alt+Return but its label names just F11, and an unknown action gives an
    // empty string.
    const char* text;
  } labels[] = {{kHotkeyQuickLoad, 32, "Shift+F5"}, {kHotkeyMouseCapture, 4, "Ctr"},
                {kHotkeyVolumeDown, 32, "KEYPAD -"}, {kHotkeyFullscreen, 32, "F11"}, {99, 32, ""}};
  for (const Label& l : labels) EXPECT_STREQ(host_keymap_label(l.action, buf, l.size), l.text) << l.action;
  // Even without a buffer the result is an empty string and not null, so callers can print it
  // directly.
  EXPECT_STREQ(host_keymap_label(0, nullptr, 0), "");

  uint8_t keys[512] = {};
  keys[SDL_SCANCODE_TAB] = 1;
  EXPECT_TRUE(host_keymap_down(kHotkeyTurbo, keys, 0));
  // Held keys follow the same strict modifier rule as events, so Ctrl+Tab does not count as Tab.
  EXPECT_FALSE(host_keymap_down(kHotkeyTurbo, keys, SDL_KMOD_LCTRL));
}

TEST(HostKeymap, ConfigFileRules) {
  SioTempDir dir;
  const std::string path = dir.file("config.ini");
  // The text packs one rule into each line: a foreign section is skipped, the section header may
  // be indented and in lower case, None unbinds, a lone minus is a key and not a separator, and a
  // repeated key replaces the earlier line.
  write_text(path,
             "[Other]\nFullscreen = F2\n  [keymap]\nFullscreen = None\n; comment\nQuickLoad = ctrl+shift+f5, F4\n"
             "VolumeUp = F1, F2, F3, F4, F6\nRewind = -\nTurbo = Bogus\nScanlines = F2\nScanlines = F4\n"
             "[KeyMap2]\nQuickSave = F2\n");
  testing::internal::CaptureStderr();
  host_keymap_load(path.c_str());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("host_keymap: unknown key 'Bogus'"), std::string::npos);
  char buf[64];
  EXPECT_STREQ(host_keymap_label(kHotkeyFullscreen, buf, sizeof buf), "");
  EXPECT_FALSE(host_keymap_match(kHotkeyFullscreen, SDL_GetKeyFromName("F11"), 0));
  // Ctrl and Shift in the file accept either side of the keyboard, here left Ctrl with right
  // Shift.
  EXPECT_TRUE(host_keymap_match(kHotkeyQuickLoad, SDL_GetKeyFromName("F5"), SDL_KMOD_LCTRL | SDL_KMOD_RSHIFT));
  EXPECT_TRUE(host_keymap_match(kHotkeyQuickLoad, SDL_GetKeyFromName("F4"), 0));
  EXPECT_FALSE(host_keymap_match(kHotkeyVolumeUp, SDL_GetKeyFromName("F6"), 0));  // a fifth binding
  EXPECT_STREQ(host_keymap_label(kHotkeyRewind, buf, sizeof buf), "MINUS");
  EXPECT_STREQ(host_keymap_label(kHotkeyTurbo, buf, sizeof buf), "");  // unknown only: unbound
  EXPECT_STREQ(host_keymap_label(kHotkeyScanlines, buf, sizeof buf), "F4");
  EXPECT_STREQ(host_keymap_label(kHotkeyQuickSave, buf, sizeof buf), "F5");  // KeyMap2 is another section
  write_text(path, "[KeyMap]\nQuickSave = ctrl+alt+shift+x\n");
  host_keymap_load(path.c_str());
  EXPECT_STREQ(host_keymap_label(kHotkeyQuickSave, buf, sizeof buf), "Ctrl+Alt+Shift+X");
}

namespace {

// Holds what the fake layer logs and the features it reports; a spring alone by default, as on a
// wheel without constant force.
struct FakeHaptic {
  std::vector<std::string> calls;
  uint32_t features = SDL_HAPTIC_SPRING;
} g_fake;

// The entries are matched to the layer's members by position, so their order must follow the
// struct. The handles are made-up addresses and must not be dereferenced.
const JogconHapticLayer kFakeLayer = {
    [] { return true; },
    [](SDL_Joystick*) { return reinterpret_cast<SDL_Haptic*>(0x1); },
    [](SDL_Haptic*) { return g_fake.features; },
    [](SDL_Haptic*, const SDL_HapticEffect* e) {
      g_fake.calls.push_back("create " + std::to_string(e->type));
      // Distinct ids let the log show which effect a later call touched: 7 is the spring, 3 is
      // anything else.
      return e->type == SDL_HAPTIC_SPRING ? 7 : 3;
    },
    [](SDL_Haptic*, int id, const SDL_HapticEffect* e) {
      // The effect is a union, so the type decides which member may be read for the strength and
      // the length.
      g_fake.calls.push_back("update " + std::to_string(id) + " " +
                             std::to_string(e->type == SDL_HAPTIC_SPRING ? e->condition.left_coeff[0] : e->constant.level) +
                             " " + std::to_string(e->type == SDL_HAPTIC_SPRING ? e->condition.length : e->constant.length));
      return true;
    },
    [](SDL_Haptic*, int id, uint32_t n) {
      g_fake.calls.push_back("run " + std::to_string(id) + " " + std::to_string(n));
      return true;
    },
    [](SDL_Haptic*, int id) {
      g_fake.calls.push_back("stop " + std::to_string(id));
      return true;
    },
    [](SDL_Haptic*) {
      g_fake.calls.push_back("stop_all");
      return true;
    },
    [](SDL_Haptic*) { g_fake.calls.push_back("close"); },
};

}  // namespace

TEST(JogconFfb, SpringOnlyWheelThroughTheBackend) {
  psx_jogcon_haptic_set_layer(&kFakeLayer);
  // Also restores the spring feature, which the end of this test sets to 0.
  g_fake = {};
  PsxJogconHaptic rec;
  ASSERT_EQ(psx_jogcon_haptic_open(&rec, reinterpret_cast<SDL_Joystick*>(0x2)), 1);
  // An id of -1 marks an effect the device does not support; playing must skip it.
  EXPECT_EQ(rec.constant_id, -1);
  EXPECT_EQ(rec.spring_id, 7);
  JogconHapticBackend be;
  psx_jogcon_haptic_backend(&be, &rec);
  PsxJogconFfb only_constant = {500, 0};
  g_fake.calls.clear();
  // The pair is constant force, then spring. The 500 has no effect to go to, and a spring of 0 is
  // turned into a stop and not an update with strength 0.
  be.play(be.user, &only_constant, 120);
  EXPECT_EQ(g_fake.calls, std::vector<std::string>{"stop 7"});  // no constant effect; spring 0 stops
  PsxJogconFfb spring = {0, 1200};
  g_fake.calls.clear();
  be.play(be.user, &spring, 120);
  // The strength and the 120 duration must be uploaded before the effect is run, once.
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"update 7 1200 120", "run 7 1"}));
  g_fake.calls.clear();
  psx_jogcon_haptic_close(&rec);
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"stop_all", "close"}));
  EXPECT_EQ(rec.device, nullptr);

  g_fake.features = 0;
  g_fake.calls.clear();
  EXPECT_EQ(psx_jogcon_haptic_open(&rec, reinterpret_cast<SDL_Joystick*>(0x2)), 0);
  // A device with neither effect is opened, found useless and closed again at once, so a failed
  // open does not keep the handle.
  EXPECT_EQ(g_fake.calls, std::vector<std::string>{"close"});
  EXPECT_EQ(psx_jogcon_haptic_open(&rec, nullptr), 0);
  psx_jogcon_haptic_set_layer(nullptr);
}
