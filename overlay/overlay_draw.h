// The draw callbacks over each presented frame: the in-game menu's (set by the host's menu) and the
// HUD's (set by a plug-in), drawn by the OpenGL swap, possibly on the present thread.
#pragma once

// A setter returns only when no draw of the callback it replaced is running, unless called from
// inside that draw.
using PsxHostDrawFn = void (*)(int width, int height, void* ctx);
void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* ctx);
int psx_host_overlay_has_draw();
void psx_host_overlay_draw(int width, int height);
void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* ctx);
void psx_host_hud_draw(int width, int height);
