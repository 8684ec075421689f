// What the bus asks of the render pass that runs (g_psx_render_pass_active): whether a device read
// may go ahead. The render pass installs its guard as it starts a pass; the idle guard lets every
// read through. Emulator thread only.
#pragma once

#include <cstdint>

struct PsxRenderPassGuard {
  uint32_t size;  // sizeof(PsxRenderPassGuard): a table of another size is refused
  // 1 lets the read go ahead; 0 refuses it (the pass is abandoned).
  int (*device_read)(uint32_t address, uint32_t width);
};

// Null puts the idle guard back; 0, keeping the installed one, when the table's size differs.
int psx_render_pass_guard_install(const PsxRenderPassGuard* guard);
extern const PsxRenderPassGuard* g_psx_render_pass_guard;
