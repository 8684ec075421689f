// padview [--data-dir DIR]: opens a window and, 60 times a second, runs the host event drain and the
// pad sampling into the pad port as the game's VBlank does, printing the port's button word, sticks
// and pad type whenever they change. Closing the window ends it.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_paths.h"
#include "host/host_window.h"
#include "input/sio.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
      g_user_data_dir = std::filesystem::absolute(argv[++i]).lexically_normal();
    } else {
      std::fprintf(stderr, "usage: padview [--data-dir DIR]\n");
      return 2;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    std::fprintf(stderr, "padview: SDL_Init failed: %s\n", SDL_GetError());
    return 1;
  }
  sdl_window = SDL_CreateWindow("padview", 320, 240, 0);
  if (!sdl_window) {
    std::fprintf(stderr, "padview: no window: %s\n", SDL_GetError());
    return 1;
  }
  sio_init();
  load_input_config(argv[0]);
  load_host_keymap(argv[0]);
  set_player_device("keyboard", 1);  // a connected gamepad is adopted
  refresh_player_devices();
  uint16_t last_word = 0;
  uint8_t last_sticks[4] = {};
  int last_type = -1;
  for (uint64_t next = SDL_GetTicksNS();; next += 1000000000ull / 60) {
    drain_host_events();
    sample_pad_into_sio(-1);
    apply_input_override_port(-1);
    env_pad_hold_apply();
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    const uint16_t word = sio_get_pad_buttons();
    const int type = sio_get_pad_analog(0);
    if (word != last_word || type != last_type || std::memcmp(sticks, last_sticks, 4) != 0) {
      std::printf("word %04X sticks %02X %02X %02X %02X type %d\n", word, sticks[0], sticks[1], sticks[2], sticks[3], type);
      last_word = word, last_type = type;
      std::memcpy(last_sticks, sticks, 4);
    }
    const uint64_t now = SDL_GetTicksNS();
    if (next > now) SDL_DelayNS(next - now);
    else next = now;
  }
}
