// Recording stand-ins for what the render thread's records call beyond the drawing core in the
// OpenGL tests: the widescreen engine's GL slots and verdicts, presentation, dynamic resolution,
// the overlay pictures and the HD-texture bookkeeping. Each call is noted with its arguments and
// whether it ran on the render thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RtFakeCall {
  std::string text;
  bool render_thread;
};
std::vector<RtFakeCall> rt_fake_take();  // the calls so far, oldest first; the log is emptied
std::vector<std::string> rt_fake_texts(const std::vector<RtFakeCall>& calls);

// Pictures the overlay providers hand out (0 OSD, 1 volume, 3 menu, 4 recording badge; the rewind
// strip is the real one); none while empty.
struct RtFakeImage {
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
};
extern RtFakeImage g_rt_fake_images[5];
extern int g_rt_fake_needs_present, g_rt_fake_present_done;
// The widescreen verdicts and frame state.
extern int g_rt_fake_tagged, g_rt_fake_in_backdrop, g_rt_fake_flat_backdrop, g_rt_fake_viewport_w,
    g_rt_fake_full_composite;
// Runs inside the wide view slot when set (a test holds the render thread there).
extern std::function<void()> g_rt_fake_view_hook;
void rt_fake_reset();
// The present and wide records run recording stand-ins (on) or the real operations (off).
void rt_fake_presents(bool on);
