/*
 * Retries an SDL subsystem start, sleeping after each failed attempt, the fifth included, before
 * reporting false.
 */
#include "render/gl/sdl_video_init.h"

#include <SDL3/SDL_timer.h>

bool sdl_init_video_retry(SDL_InitFlags flags) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (SDL_InitSubSystem(flags)) return true;
    SDL_Delay(50);
  }
  return false;
}
