// Registration points an in-game menu, the debug server and plug-ins share with the host: the pause
// stack, the input sink that sees host events first, the UI-capture flag, and the menu provider and
// disc-operations slots. The draw callbacks over each presented frame are overlay/overlay_draw.h's.
#pragma once

#include <cstdint>

union SDL_Event;

// Pause stack (emulator thread). Reasons are kept by pointer.
int psx_host_pause_push(const char* reason);  // 1 pushed, 0 refused
void psx_host_pause_pop();
int psx_host_pause_depth();
const char* psx_host_pause_reason();  // the top entry's, null when empty
void psx_host_pause_set_refuse_probe(int (*probe)(const char* reason));

// Input sink (an SDL event record) and the menu's capture of keyboard and pads.
using PsxHostInputSink = int (*)(const void* event, void* ctx);
void psx_host_set_input_sink(PsxHostInputSink fn, void* ctx);
// 1 when the sink consumed the event (the caller drops it).
int psx_host_input_sink_dispatch(const SDL_Event* event);
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active();

// Menu provider (its first member is its version; only version 2 is taken) and disc operations.
struct PsxMenuProvider;
int psx_menu_set_provider(const PsxMenuProvider* provider);
const PsxMenuProvider* psx_menu_provider();
void psx_menu_set_disc_ops(const void* ops);
const void* psx_menu_disc_ops();
