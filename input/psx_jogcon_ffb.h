// JogCon force feedback on a steering wheel's SDL haptic device: a constant-force effect and a
// spring effect, updated for every request and run once for its duration, so that a missing request
// lets the effect end by itself. The SDL haptic calls go through a layer table tests can replace.
#pragma once

#include <cstdint>

#include <SDL3/SDL_haptic.h>

struct SDL_Joystick;

// One request.
struct PsxJogconFfb {
  int16_t constant_level;      // sign = direction along the wheel's axis; 0 stops it
  int16_t spring_coefficient;  // both directions; 0 stops it
};

// The wheel's haptic device and its two effects (-1 when absent).
struct PsxJogconHaptic {
  SDL_Haptic* device = nullptr;
  int constant_id = -1;
  int spring_id = -1;
};

struct JogconHapticBackend {
  void* user;  // the haptic record
  void (*play)(void* user, const PsxJogconFfb* request, uint32_t duration_ms);
  void (*stop)(void* user);
};

// 1 when at least one effect exists (the record then holds the device), else 0 with nothing held.
int psx_jogcon_haptic_open(PsxJogconHaptic* record, SDL_Joystick* joystick);
void psx_jogcon_haptic_close(PsxJogconHaptic* record);
JogconHapticBackend* psx_jogcon_haptic_backend(JogconHapticBackend* out, PsxJogconHaptic* record);

// The SDL haptic functions the back-end uses; null restores SDL's.
struct JogconHapticLayer {
  bool (*init_subsystem)();
  SDL_Haptic* (*open_from_joystick)(SDL_Joystick* joystick);
  uint32_t (*features)(SDL_Haptic* haptic);
  int (*create_effect)(SDL_Haptic* haptic, const SDL_HapticEffect* effect);
  bool (*update_effect)(SDL_Haptic* haptic, int id, const SDL_HapticEffect* effect);
  bool (*run_effect)(SDL_Haptic* haptic, int id, uint32_t iterations);
  bool (*stop_effect)(SDL_Haptic* haptic, int id);
  bool (*stop_all)(SDL_Haptic* haptic);
  void (*close)(SDL_Haptic* haptic);
};
void psx_jogcon_haptic_set_layer(const JogconHapticLayer* layer);
