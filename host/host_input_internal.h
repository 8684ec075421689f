// Helpers shared by the host input files (not for other modules).
#pragma once

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdint>

void host_input_guid_text(SDL_GUID guid, char* out40);
// "" without a gamepad.
void host_input_gamepad_guid(SDL_Gamepad* gamepad, char* out40);
// Vendor from GUID bytes 4-5, product from bytes 8-9.
void host_input_guid_vendor_product(SDL_GUID guid, uint16_t* vendor, uint16_t* product);
// The pad sits on a multitap without analog support (never, while no multitap exists).
bool host_input_multitap_digital_only();
// The open handle of a connected gamepad, opened when not open yet (it stays open).
SDL_Gamepad* host_input_gamepad_for(SDL_JoystickID id);
// Calls fn(gamepad) for every connected gamepad (opened when not open yet; they stay open).
template <typename Fn>
void host_input_for_each_gamepad(Fn&& fn) {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&count);
  for (int i = 0; ids && i < count; ++i) {
    if (!SDL_IsGamepad(ids[i])) continue;
    if (SDL_Gamepad* g = host_input_gamepad_for(ids[i])) fn(g);
  }
  SDL_free(ids);
}
// Stops a playing force-feedback effect and forgets the request.
void host_input_stop_ffb();
// The player's deadzone when positive, else controller_deadzone.
int host_input_player_deadzone(int player_deadzone);
