/*
 * Turns force requests into two SDL haptic effects that live in one record. Opening fills the
 * record with the device and effect ids, and the play callback then updates and runs those ids
 * without creating new ones. Closing stops the effects and empties the record. All three reach SDL
 * through the shared s_layer pointer, so a device has to be closed through the same table that
 * opened it.
 */
#include "input/psx_jogcon_ffb.h"

#include <SDL3/SDL_init.h>

#include <cstring>


namespace {

bool sdl_init_haptic() {
  // SDL counts initialisations of a subsystem, so one that is already up is not initialised again
  // on every open.
  return (SDL_WasInit(SDL_INIT_HAPTIC) & SDL_INIT_HAPTIC) != 0 || SDL_InitSubSystem(SDL_INIT_HAPTIC);
}
uint32_t sdl_features(SDL_Haptic* h) { return SDL_GetHapticFeatures(h); }
bool sdl_run(SDL_Haptic* h, int id, uint32_t n) { return SDL_RunHapticEffect(h, id, n); }

constexpr JogconHapticLayer kSdlLayer = {sdl_init_haptic,      SDL_OpenHapticFromJoystick, sdl_features,
                                         SDL_CreateHapticEffect, SDL_UpdateHapticEffect,   sdl_run,
                                         SDL_StopHapticEffect,   SDL_StopHapticEffects,    SDL_CloseHaptic};
const JogconHapticLayer* s_layer = &kSdlLayer;

SDL_HapticEffect ffb_constant(uint32_t length, int16_t level) {
  SDL_HapticEffect e;
  // Zeroing the union leaves delay, attack and fade at 0, so the force starts at full strength and
  // has no ramp.
  std::memset(&e, 0, sizeof e);
  e.type = SDL_HAPTIC_CONSTANT;
  e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
  // The vector stays (1, 0, 0), so the sign of the level alone picks the side.
  e.constant.direction.dir[0] = 1;
  e.constant.length = length;
  e.constant.level = level;
  return e;
}

SDL_HapticEffect ffb_spring(uint32_t length, int16_t coefficient) {
  SDL_HapticEffect e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_HAPTIC_SPRING;
  e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
  e.condition.length = length;
  // Saturation is at its maximum on both sides, so it puts no lower cap on the spring than the
  // coefficient does.
  e.condition.right_sat[0] = 0xFFFF;
  e.condition.left_sat[0] = 0xFFFF;
  e.condition.right_coeff[0] = coefficient;
  e.condition.left_coeff[0] = coefficient;
  return e;
}

void ffb_play(void* user, const PsxJogconFfb* request, uint32_t duration) {
  auto* r = static_cast<PsxJogconHaptic*>(user);
  if (!r || !r->device || !request) return;
  // The two effects are handled apart, so a wheel with just one of them still gets its half of the
  // request.
  if (r->constant_id >= 0) {
    if (request->constant_level == 0) s_layer->stop_effect(r->device, r->constant_id);
    else {
      const SDL_HapticEffect e = ffb_constant(duration, request->constant_level);
      // The upload precedes the run, which plays whatever the device holds for this id.
      s_layer->update_effect(r->device, r->constant_id, &e);
      s_layer->run_effect(r->device, r->constant_id, 1);
    }
  }
  if (r->spring_id >= 0) {
    if (request->spring_coefficient == 0) s_layer->stop_effect(r->device, r->spring_id);
    else {
      const SDL_HapticEffect e = ffb_spring(duration, request->spring_coefficient);
      s_layer->update_effect(r->device, r->spring_id, &e);
      s_layer->run_effect(r->device, r->spring_id, 1);
    }
  }
}

void ffb_stop(void* user) {
  auto* r = static_cast<PsxJogconHaptic*>(user);
  if (r && r->device) s_layer->stop_all(r->device);
}

}  // namespace

void psx_jogcon_haptic_set_layer(const JogconHapticLayer* layer) { s_layer = layer ? layer : &kSdlLayer; }

int psx_jogcon_haptic_open(PsxJogconHaptic* record, SDL_Joystick* joystick) {
  if (!record) return 0;
  *record = PsxJogconHaptic{};
  // The record was emptied just above, so these early returns leave a null device and both ids at
  // -1.
  if (!joystick || !s_layer->init_subsystem()) return 0;
  SDL_Haptic* h = s_layer->open_from_joystick(joystick);
  if (!h) return 0;
  const uint32_t features = s_layer->features(h);
  int constant = -1, spring = -1;
  if (features & SDL_HAPTIC_CONSTANT) {
    // Level 0 reserves the effect without moving the wheel; ffb_play replaces both the length and
    // the level.
    const SDL_HapticEffect e = ffb_constant(120, 0);
    constant = s_layer->create_effect(h, &e);
  }
  if (features & SDL_HAPTIC_SPRING) {
    const SDL_HapticEffect e = ffb_spring(120, 0);
    spring = s_layer->create_effect(h, &e);
  }
  // One effect is enough. With neither, the device is closed here, because the record never
  // received it and a later close could not reach it.
  if (constant < 0 && spring < 0) {
    s_layer->close(h);
    return 0;
  }
  record->device = h;
  record->constant_id = constant < 0 ? -1 : constant;
  record->spring_id = spring < 0 ? -1 : spring;
  return 1;
}

void psx_jogcon_haptic_close(PsxJogconHaptic* record) {
  if (!record) return;
  if (record->device) {
    // Effects are stopped while the device is still open. Emptying the record afterwards makes a
    // second close do nothing.
    s_layer->stop_all(record->device);
    s_layer->close(record->device);
  }
  *record = PsxJogconHaptic{};
}

JogconHapticBackend* psx_jogcon_haptic_backend(JogconHapticBackend* out, PsxJogconHaptic* record) {
  // The back-end borrows the record, which must outlive it; out must not be null.
  out->user = record;
  out->play = ffb_play;
  out->stop = ffb_stop;
  return out;
}
