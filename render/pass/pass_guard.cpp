// The device-read guard of a running pass and the state the render-pass modules share. Apart from the
// transaction so that the bus, which calls the guard on every device read, links without the OpenGL side.
#include <cstdio>

#include "diag/diag_services.h"
#include "render/pass/render_pass_internal.h"
#include "runtime/core/psx_cycles.h"

PassModuleState g_rp;

void render_pass_copy_failure(const char* reason) {
  g_rp.attempt.reason = reason;
  g_rp.stats.last_failure = g_rp.attempt;
}

int render_pass_mmio_read_allowed(uint32_t address, uint32_t width) {
  if (!g_psx_render_pass_active) return 1;
  const uint32_t a = address & 0x1FFFFFFFu;
  const bool device = (a >= 0x1F801040u && a <= 0x1F80105Fu) || (a >= 0x1F801800u && a <= 0x1F801803u) ||
                      (a >= 0x1F801820u && a <= 0x1F801827u) || (a >= 0x1F801C00u && a <= 0x1F801FFFu);
  if (!device) return 1;
  RenderPassStats& st = g_rp.stats;
  st.last_device_read = address;
  st.last_device_read_width = width;
  g_rp.device_read_fault = 1;
  ++st.device_reads;
  if (st.device_reads <= 4 && g_rp.pass_cpu)
    std::fprintf(stderr,
                 "tessivane: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 address, g_rp.pass_cpu->pc, g_debug_current_func_addr, g_rp.pass_cpu->gpr[31], g_debug_last_store_pc);
  render_pass_copy_failure("device_read");
  if (g_rp.abort_armed) {
    g_rp.abort_armed = false;
    throw PassAbort{};
  }
  return 0;
}
