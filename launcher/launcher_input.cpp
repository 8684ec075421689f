// The launcher's open gamepads: a fixed table of eight slots filled and emptied by the per-frame poll.

#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSlots = 8;
constexpr int kButtons = 26;
constexpr int kAxes = 6;
constexpr int kRestBand = 7999;
static_assert(kButtons <= SDL_GAMEPAD_BUTTON_COUNT && kAxes <= SDL_GAMEPAD_AXIS_COUNT);

struct OpenPad {
  SDL_JoystickID id = 0;
  SDL_Gamepad* pad = nullptr;
  int gyro_on = 0;
};

OpenPad s_open[kSlots];

OpenPad* find_open(SDL_JoystickID id) {
  for (OpenPad& s : s_open)
    if (s.pad && s.id == id) return &s;
  return nullptr;
}

void gyro_off(OpenPad* s) {
  if (!s->gyro_on) return;
  SDL_SetGamepadSensorEnabled(s->pad, SDL_SENSOR_GYRO, false);
  s->gyro_on = 0;
}

void close_slot(OpenPad* s) {
  gyro_off(s);
  SDL_CloseGamepad(s->pad);
  *s = OpenPad{};
}

void gyro_read(OpenPad* s, LauncherGamepadInfo* row) {
  if (!s->pad) return;
  if (!s->gyro_on && SDL_GamepadHasSensor(s->pad, SDL_SENSOR_GYRO) &&
      SDL_SetGamepadSensorEnabled(s->pad, SDL_SENSOR_GYRO, true))
    s->gyro_on = 1;
  float v[3];
  if (s->gyro_on && SDL_GetGamepadSensorData(s->pad, SDL_SENSOR_GYRO, v, 3)) {
    row->gyro_valid = 1;
    row->gyro_rate = v[2];
  }
}

void log_opened(const LauncherGamepadInfo& row, SDL_Gamepad* pad) {
  char* mapping = SDL_GetGamepadMapping(pad);
  std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
               static_cast<unsigned>(row.instance_id), row.name[0] ? row.name : "Gamepad",
               row.guid[0] ? row.guid : "unknown", mapping ? mapping : "");
  SDL_free(mapping);
}

// The slot for a listed pad, opening it in the lowest free slot when new; null when the table is full.
OpenPad* slot_for(const LauncherGamepadInfo& row, SDL_JoystickID id) {
  if (OpenPad* s = find_open(id)) return s;
  for (OpenPad& s : s_open) {
    if (s.pad) continue;
    // A slot whose open failed keeps the id but counts as free, so the next poll tries again.
    s = OpenPad{id, SDL_OpenGamepad(id), 0};
    if (s.pad) log_opened(row, s.pad);
    return &s;
  }
  return nullptr;
}

}  // namespace

int launcher_input_poll(LauncherGamepadInfo* rows, int capacity, int gyro_wanted) {
  if (!rows || capacity < 1) return 0;
  const int n = capacity < kSlots ? capacity : kSlots;
  for (int i = 0; i < n; ++i) rows[i] = LauncherGamepadInfo{};
  int filled = 0;
  int listed = 0;
  if (SDL_JoystickID* ids = SDL_GetGamepads(&listed)) {
    for (int i = 0; i < listed && filled < n; ++i) {
      LauncherGamepadInfo& row = rows[filled++];
      row.instance_id = static_cast<int32_t>(ids[i]);
      // An open pad knows its name; asking by id searches SDL's mapping table every frame.
      const OpenPad* open = find_open(ids[i]);
      const char* name = open ? SDL_GetGamepadName(open->pad) : SDL_GetGamepadNameForID(ids[i]);
      SDL_snprintf(row.name, sizeof row.name, "%s", name ? name : "Gamepad");
      SDL_GUIDToString(SDL_GetGamepadGUIDForID(ids[i]), row.guid, sizeof row.guid);
      OpenPad* s = slot_for(row, ids[i]);
      if (!s) continue;  // all eight slots taken: listed, not opened
      if (gyro_wanted)
        gyro_read(s, &row);
      else if (s->pad)
        gyro_off(s);
    }
    SDL_free(ids);
  }
  for (OpenPad& s : s_open) {
    if (!s.pad) continue;
    bool listed_now = false;
    for (int i = 0; i < filled && !listed_now; ++i)
      listed_now = static_cast<SDL_JoystickID>(rows[i].instance_id) == s.id;
    if (!listed_now) close_slot(&s);
  }
  return filled;
}

int launcher_input_gamepad_at_rest(uint32_t instance_id) {
  const OpenPad* s = find_open(instance_id);
  if (!s) return 1;
  for (int b = 0; b < kButtons; ++b)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) return 0;
  for (int a = 0; a < kAxes; ++a) {
    const int v = SDL_GetGamepadAxis(s->pad, static_cast<SDL_GamepadAxis>(a));
    if (v < -kRestBand || v > kRestBand) return 0;
  }
  return 1;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
  const OpenPad* s = find_open(instance_id);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b < kButtons; ++b)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) mask |= 1u << b;
  return mask;
}

void launcher_input_shutdown() {
  for (OpenPad& s : s_open) {
    if (s.pad)
      close_slot(&s);
    else
      s = OpenPad{};
  }
}
