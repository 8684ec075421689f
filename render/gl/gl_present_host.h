// What the OpenGL presents and the render passes ask of the host: whether the driver's vsync paces
// the frames (a present then never waits itself), whether presentation runs in fast-forward, and the
// screenshot requests a present serves. The host installs its table at start-up; until then, and in
// the renderer's own tests, the idle host: vsync never paces, no fast-forward, no screenshot asked for.
#pragma once

#include <cstdint>

struct GlPresentHost {
  uint32_t size;  // sizeof(GlPresentHost): a table of another size is refused
  int (*vsync_owns_cadence)();
  int (*fast_forward)();
  int (*shot_pending)();                   // 1 while a screenshot waits for the next present
  int (*shot_take)(char* path, int size);  // 1 with the path of the request, which is no longer pending
  void (*shot_done)(int ok);
};
// Installs `host` (null: the idle host); 0, keeping the installed one, when its size differs.
int gl_present_host_install(const GlPresentHost* host);

// The presents' calls, answered by the installed host.
int gl_present_host_vsync_owns_cadence();
int gl_present_host_fast_forward();
int gl_present_host_shot_pending();
int gl_present_host_shot_take(char* path, int size);
void gl_present_host_shot_done(int ok);
