// The host hotkey map: eighteen host actions bound to keys with modifiers, read from the KeyMap
// section of config.ini with built-in defaults per action. Emulator thread only.
#pragma once

#include <cstdint>
#include <string>

enum HostKeymapAction {
  kHotkeyFullscreen, kHotkeyTurbo, kHotkeyVolumeUp, kHotkeyVolumeDown, kHotkeyDisplayPerf, kHotkeyRewind,
  kHotkeySaveStateMenu, kHotkeyScanlines, kHotkeyTurboToggle, kHotkeyCaptureMark, kHotkeyOpenLauncher,
  kHotkeyMouseCapture, kHotkeyReplayRecord, kHotkeyRuntimeMenu, kHotkeySwapControllerPorts, kHotkeyAnalogMode,
  kHotkeyQuickSave, kHotkeyQuickLoad, kHotkeyActionCount
};

// Empties the table, reads the file (null, empty or unopenable: none), then applies the defaults.
void host_keymap_load(const char* path);
// Strips the leading "Ctrl+", "Alt+" and "Shift+" of a chord text (any case, order and number) and
// returns their SDL modifier mask (Ctrl 0x00C0, Alt 0x0300, Shift 0x0003). The launcher's hotkey
// page parses chords the same way.
uint32_t host_keymap_strip_modifiers(std::string* chord);
int host_keymap_match_event(int action, int32_t key, int32_t scancode, uint32_t modifiers);
int host_keymap_match(int action, int32_t key, uint32_t modifiers);
int host_keymap_down(int action, const uint8_t* key_state, uint32_t modifiers);
const char* host_keymap_label(int action, char* buffer, uint32_t size);
