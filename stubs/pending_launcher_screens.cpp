// The launcher screens' frame loop before the screens land: a plain window in the theme's background
// colour that keeps the loop's contract. Return or a pad's south button plays when the model allows
// it; closing the window or Escape closes the launcher (not while a setup job runs); setup jobs are
// polled and the debug script steps once a frame. Weak, so the screens' own loop replaces it.

#include <GL/gl.h>
#include <SDL3/SDL.h>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

#define TV_WEAK __attribute__((weak))

namespace {

void close_request(LauncherModel* m) {
  if (!m->job_busy) m->exit_request = 2;
}

void handle(LauncherPlatform* p, LauncherModel* m, const SDL_Event& e) {
  switch (e.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      close_request(m);
      break;
    case SDL_EVENT_KEY_DOWN:
      if (e.key.key == SDLK_ESCAPE) close_request(m);
      if ((e.key.key == SDLK_RETURN || e.key.key == SDLK_KP_ENTER) && launcher_model_can_launch(m))
        launcher_model_launch_request(m);
      break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      if (e.gbutton.button == SDL_GAMEPAD_BUTTON_SOUTH && launcher_model_can_launch(m))
        launcher_model_launch_request(m);
      break;
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED:
      launcher_platform_refresh_metrics(p);
      break;
    default:
      break;
  }
}

}  // namespace

TV_WEAK int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
  if (!p || !m || !theme) return 2;
  LauncherGamepadInfo rows[8];
  int row_count = 0;
  while (m->exit_request == 0) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(p, m, e);
    row_count = launcher_input_poll(rows, 8, 0);
    launcher_model_poll_prepare_disc(m);
    if (launcher_model_launch_due(m)) {
      m->exit_request = 1;  // no mod selection or other hand-off steps to run here
      launcher_model_launch_finish(m, 1);
    }
    glViewport(0, 0, p->pixel_width, p->pixel_height);
    glClearColor(theme->window_bg.r, theme->window_bg.g, theme->window_bg.b, theme->window_bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    if (m->job_busy) {
      if (launcher_debug_step_pending(p)) p->close_requested = 1;
    } else if (p->close_requested) {
      m->exit_request = 2;  // the script ended while the job ran
    } else {
      launcher_debug_step(p, m);
    }
    launcher_platform_present(p);
  }
  const int result = m->exit_request;
  // The PS1 pad bindings the game reads at start, from the pads listed on the last frame.
  if (result == 1 || result == 3) launcher_binds_prepare_psx_launch(m, rows, row_count);
  return result;
}
