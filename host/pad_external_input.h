// The pad-extension table through which host input resolves one player's pad each VBlank, the mod
// controller source and pad transform records, and the resolution order. The host fills the table
// on the stack; pad_ext_resolve, the controller source and the pad transform are the frame loop's
// modules (host/pad_external_input.cpp, mod_controller_source.cpp, mod_pad_transform.cpp).
#pragma once

#include <cstdint>

#include "input/psx_net_pad.h"

struct VIZOveControllerState {
  uint32_t struct_size;  // 28
  uint32_t buttons, lx, ly, rx, ry, analog;
};
static_assert(sizeof(VIZOveControllerState) == 28, "controller state is 28 bytes");

struct VIZOvePadFrame {
  uint32_t struct_size;  // 44
  uint32_t player, buttons, lx, ly, rx, ry, type, flags, extra1, extra2;
};
static_assert(sizeof(VIZOvePadFrame) == 44, "pad frame is 44 bytes");

struct VIZOvePadOutput {
  uint32_t struct_size;  // 40
  uint32_t buttons, type, lx, ly, rx, ry, v1, v2, v3;
};
static_assert(sizeof(VIZOvePadOutput) == 40, "pad output is 40 bytes");

// A pad transform's descriptor: the pad types it may output (bits 0..3), the type the game starts
// with, and its callback (non-zero: out is valid).
struct VIZOvePadTransformDesc {
  uint32_t struct_size;  // 24
  uint32_t allowed_types, initial_type, reserved;
  int (*callback)(const VIZOvePadFrame* frame, VIZOvePadOutput* out);
};
static_assert(sizeof(VIZOvePadTransformDesc) == 24, "transform descriptor is 24 bytes");

// A controller source: non-zero when state is valid.
using VIZOveControllerSource = int (*)(VIZOveControllerState* state);

struct PadExtOps {
  void* context;
  int (*guard_active)(void* ctx);
  int (*capture_local)(void* ctx, int player, PsxNetPad* out, int guard);
  int (*source_sample)(void* ctx, int player, VIZOveControllerState* state, int* released);
  void (*source_release)(void* ctx, int player, PsxNetPad* pad);
  void (*source_resolve)(void* ctx, int player, const VIZOveControllerState* state, int guard, PsxNetPad* pad);
  void (*mouse_reset)(void* ctx);
  void (*mouse_fold)(void* ctx, int extra, int type, uint16_t buttons, uint8_t* axis2, uint8_t* axis3);
  void (*host_extras)(void* ctx, int player, uint32_t* flags, uint32_t* extra1, uint32_t* extra2);
  int (*pad_transform)(void* ctx, int player, const VIZOvePadFrame* frame, const VIZOvePadOutput* suggested,
                       VIZOvePadOutput* out);
  int (*host_pad)(void* ctx, int player, uint16_t* buttons, uint8_t* axes4);
};

// Eleven conditions: override, headless, netplay, netplay re-simulation, self-check lock, self-check
// re-simulation, render pass, save-state menu, rewind view, input guard, UI capture.
struct PadExtBlockers {
  int v[11];
};

// 1 when pad holds the player's pad for this VBlank, 0 when nothing should be applied.
int pad_ext_resolve(const PadExtOps* ops, int player, PsxNetPad* pad);
// 1 when b is non-null and every condition is 0.
int pad_ext_live(const PadExtBlockers* b);

// Plug-in setters (player 1 only; any other player answers 0).
int psx_mod_set_controller_source(int player, VIZOveControllerSource source);
int psx_mod_set_controller_source_connected(int player, uint32_t connected);
int psx_mod_set_pad_transform(int player, const VIZOvePadTransformDesc* desc);
void mod_controller_source_reset();
void mod_controller_source_begin_frame();  // once per VBlank, before the pads are resolved
void mod_pad_transform_reset();

int mod_controller_source_present(int player);
int mod_controller_source_connected(int player);
int mod_controller_source_sample(int player, VIZOveControllerState* state, int* released);
int mod_pad_transform_present(int player);
int mod_pad_transform_initial_type(int player);
int mod_pad_transform_run(int player, const VIZOvePadFrame* frame, const VIZOvePadOutput* suggested,
                          VIZOvePadOutput* out);
