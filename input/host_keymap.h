// The host hotkey map: eighteen host actions bound to keys with modifiers, read from the KeyMap
// section of config.ini with built-in defaults per action. Emulator thread only.
#pragma once

#include <cstdint>

enum HostKeymapAction {
  kHotkeyFullscreen, kHotkeyTurbo, kHotkeyVolumeUp, kHotkeyVolumeDown, kHotkeyDisplayPerf, kHotkeyRewind,
  kHotkeySaveStateMenu, kHotkeyScanlines, kHotkeyTurboToggle, kHotkeyCaptureMark, kHotkeyOpenLauncher,
  kHotkeyMouseCapture, kHotkeyReplayRecord, kHotkeyRuntimeMenu, kHotkeySwapControllerPorts, kHotkeyAnalogMode,
  kHotkeyQuickSave, kHotkeyQuickLoad, kHotkeyActionCount
};

// Empties the table, reads the file (null, empty or unopenable: none), then applies the defaults.
void host_keymap_load(const char* path);
int host_keymap_match_event(int action, int32_t key, int32_t scancode, uint32_t modifiers);
int host_keymap_match(int action, int32_t key, uint32_t modifiers);
int host_keymap_down(int action, const uint8_t* key_state, uint32_t modifiers);
const char* host_keymap_label(int action, char* buffer, uint32_t size);
