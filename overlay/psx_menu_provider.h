// The built-in in-game menu provider "kesh": a runtime menu model for this game built from the host's
// menu table (PsxMenuHost version 2), every row mapped onto host operations, SDL keyboard and gamepad
// events turned into menu inputs, and the menu drawn with Dear ImGui in a private context on the host's
// OpenGL context, or, attached without one (software and Vulkan presentation), shown through the
// host's menu image by the software renderer. One mutex guards all of it: the host may call draw from its presenting thread and
// event from the emulator thread. Model callbacks run with the mutex held.
#pragma once

#include <mutex>

#include "overlay/psx_menu_host.h"  // PsxMenuProvider, PsxMenuHost

struct KeshRuntimeUi;
struct SDL_Window;
union SDL_Event;

const PsxMenuProvider* kesh_psx_menu_provider();
// Under the mutex: 0 toggles the menu, other codes are menu inputs (pressed, no repeat).
void kesh_psx_menu_input(int input);

namespace kesh_psx {

std::mutex& lock();
KeshRuntimeUi* model();
// The model while it is open and drawn as an image (attached without an OpenGL context), else null.
KeshRuntimeUi* image_model();
// kesh_psx_menu_input without the mutex (callers hold it).
void input(int input);
void set_window(SDL_Window* window);
// 1 when consumed.
int sdl_event(const SDL_Event* event);
void draw(int width, int height);
void release_gl();
// The ImGui scale for a framebuffer and display scale (not finite or <= 0 counts as 1; at least 0.1).
float draw_scale(int width, int height, float display_scale);
// The window's display scale as last read (1 without a window).
float display_scale();

}  // namespace kesh_psx
