// ImGui's item hooks, answered by our own functions: while the probe is on, every item added to a
// frame is recorded with its id, rectangle and label, so tests and the debug tools can find a widget
// by label and press it with real mouse events.
#pragma once

#include <cstdint>

struct LauncherProbeItem {
  uint32_t id;
  float x0, y0, x1, y1;  // screen rectangle in ImGui units
  char label[128];       // as passed to the widget ("Settings##hdr0", "##play"), empty when none
  int32_t status;        // ImGuiItemStatusFlags
  int32_t disabled;      // drawn inside a disabled block
};

// Switches the hooks on or off for the current ImGui context and forgets what was recorded.
void launcher_probe_enable(bool on);
// Forgets what was recorded (call before a frame to see only that frame's items).
void launcher_probe_clear();
// The last recorded item whose label equals `label`, or whose label up to "##" does; null when none.
const LauncherProbeItem* launcher_probe_find(const char* label);
// The last recorded item with this id (widgets that report no label, such as combos), or null.
const LauncherProbeItem* launcher_probe_find_id(uint32_t id);
int launcher_probe_count();
// The n-th recorded item in submission order, or null.
const LauncherProbeItem* launcher_probe_at(int n);
// How many recorded items match `label` as launcher_probe_find matches it.
int launcher_probe_count_label(const char* label);
