// The flat setters compiled-in mod plug-ins steer the host with: display aspect, pacing, frame
// interpolation, movie skipping, bezel artwork, load and disc speed, controller overrides, rumble,
// widescreen HUD size, texture filter, direct shortcuts and title blocks; and the local player's
// pad as plug-ins read it. Each validates first and changes nothing on rejection: 1 accepted, 0
// rejected. Rejections print to stderr, announcements to stdout. Emulator thread only.
#pragma once

#include <cstdint>
#include <string>

extern std::string g_bezel_path;
extern int32_t g_frame_interpolation_source;  // 0 every guest VBlank, 1 guest frame flips
extern int32_t g_mod_load_wall_multiplier, g_mod_load_release_frames;  // -1: not set by a mod
extern int32_t g_mod_disc_speed_divisor, g_mod_disc_instant_rate;      // -1: not set by a mod
extern int32_t g_mod_texfilter;

extern "C" {
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
int psx_mod_set_native_vblank_rate(uint32_t rate);
int psx_mod_set_frame_interpolation(uint32_t fps);
int psx_mod_set_frame_interpolation_blend(uint32_t mode);
int psx_mod_set_frame_interpolation_source(uint32_t source);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t wall_multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
int psx_mod_set_host_rumble(uint32_t player, uint32_t on, uint32_t strength);
int psx_mod_set_widescreen_hud_size(uint32_t proportional);
void psx_mod_set_texture_filter(int filter);
int psx_mod_allow_direct_shortcut(uint32_t kind);
int psx_mod_set_rewind_blocked(int blocked);
void psx_mod_set_savestate_blocked(int blocked);
int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t* out4);
}

// What a plug-in keeps between reads of the local digital pad (152 bytes, size first).
struct PsxModDigitalPadState {
  uint32_t size;  // 152
  uint32_t generation;
  uint32_t buttons;
  uint32_t valid;
  uint64_t frame;
  int32_t last_press[16];
  int32_t pending[16];
};
static_assert(sizeof(PsxModDigitalPadState) == 152, "the reader state is 152 bytes");

// 1 with the buttons (active high) when the per-frame read holds; never loses a tap between reads.
extern "C" int psx_mod_read_digital_pad(uint32_t player, PsxModDigitalPadState* state, uint16_t fallback,
                                        uint16_t* out_buttons);

// Installs the setters the plug-ins reach through the mod runtime's host table (mods/mod_host.h):
// start-up does it before the mod runtime starts.
void mod_host_setters_install();

// The netplay local split viewport's aspect, applied through the aspect setters.
void apply_netplay_local_viewport_aspect(bool on);
