// Setting the per-VBlank host work up for a run: the game window (or none, headless) with its
// presenter (the requested renderer's own, else SDL's software renderer), the cadence, and the GPU's
// VBlank callback. The program's start-up and the developer tools go through these same functions.
#pragma once

#include <cstdint>

struct HostVideoStartOptions {
  bool window = true;        // false: headless, the host work runs but never presents or paces
  int width = 640, height = 480;
  bool uncapped = false;     // no pacer and no vsync
  const char* title = "Tessivane";
  const char* argv0 = nullptr;  // for the window icon search and the bezel picture
  int renderer = 0;             // 0 software, 1 OpenGL: whose presentation the window gets
  // The Vulkan back-end draws: the window gets the Vulkan flag and Vulkan presents when it can be set
  // up; otherwise the software back-end and presenter take over in the same window.
  bool vulkan = false;
  int fullscreen = 0;  // the window's mode at start: 0 windowed, 1 fullscreen, 2 exclusive fullscreen
  bool hidden = false;  // the window is never shown; everything draws and presents into it all the same
};

// 0 on success; -1 (with a line on stderr) when SDL or the window could not be set up.
int host_video_start(const HostVideoStartOptions& options);
void host_video_stop();

// Makes sure a screenshot requested for this run is served: requests it when `requested` is false,
// presents once more when no present served it since `seq_before`. 1 when the file was written.
int host_video_serve_screenshot(const char* path, bool requested, uint32_t seq_before);
