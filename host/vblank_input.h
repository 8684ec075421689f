// The input steps of every VBlank: the pad override word, the shortcut claim, the hotkeys, the
// gamepad menu chord, controller recovery, the menus and pause loops, the pad application, the
// low-latency second sample, and the rumble and JogCon force feedback. Emulator thread only.
#pragma once

#include <cstdint>

extern bool s_digital_pad_injected_frame;  // this VBlank's pad came from an override
extern uint32_t g_rumble_vblank;
// A plug-in's rumble request, held for the 8 VBlanks after its stamp.
struct PsxModRumble {
  uint8_t small_on, large_min, active;
  uint32_t stamp;
};
extern PsxModRumble g_mod_rumble;
// The gamepad menu chord (Back + left stick) was held at the previous VBlank or when the runtime
// menu closed, so holding it does not reopen the menu.
extern int g_runtime_menu_chord_was;
// Test seam: how a rumble reaches the gamepad (SDL_RumbleGamepad).
struct SDL_Gamepad;
extern bool (*g_rumble_send)(SDL_Gamepad* pad, uint16_t low, uint16_t high, uint32_t ms);

// The offline VBlank's input (phase 11 without the self-check's frame end): the multitap and the
// plug-in controller source's frame, the scripted pad's next line, the replay run control, then the
// pad applied from the replay, the player's devices, the script or the override `*word` (which the
// replay may replace). False when the self-check or a finished route owns
// the frame. A tool without the host's VBlank work runs it at each VBlank edge.
bool vblank_offline_input(int* word);

// Host frame phases built with the input, menu, speed and replay work.
void vblank_input_frame_begin(int pad_word);  // injected-pad stamp and the local mouse frame
void vblank_shortcuts_begin();                // pad shortcut claim before the event drain
void vblank_hotkeys_and_menus();              // hotkeys, controller recovery, menus and pause loops
void vblank_offline_frame_step(int pad_word); // replay run control and pad application
void vblank_rumble_step();
bool vblank_low_latency_input();                      // false when its event drain says stop
