// The product program with one compiled-in per-VBlank hook, for the render passes' end-to-end check on
// the demo. Every VBlank the host writes its frame log right after the hook (guest cycle, pc, CRC-32 of
// RAM and of VRAM as the renderer reads it back). Given a dump folder the hook also asks, from VBlank
// 200 on (past the title), for a local pair of the demo's scene at yaw -20 and +20 through the demo's
// pass entry, and dumps the first pairs. The CRC lines of a run with pairs must equal those of a run
// without.
#include <cstdio>
#include <cstdlib>

#include "diag/diag_services.h"
#include "gpu/gpu.h"
#include "host/frame_log.h"
#include "host/host_main.h"
#include "host/menu_host.h"
#include "host/mod_frame_hooks.h"
#include "render/gl/gl_pass.h"
#include "render/pass/render_pass.h"

namespace {

const char* s_dumps = nullptr;
uint32_t s_entry = 0, s_exit = 0;
uint64_t s_vblanks = 0;
bool s_armed = false;

int draw_view(CPUState* cpu, void*, uint32_t view) {
  cpu->gpr[4] = view == 0 ? uint32_t(-20) : 20u;  // a0: the yaw
  return psx_mod_run_guest_span(cpu, s_entry, s_exit);
}

void frame_hook() {
  CPUState* cpu = debug_cpu_ptr;
  if (!cpu) return;
  // The check reads 300 lines: end the run soon after instead of at the script's timeout.
  if (++s_vblanks == 340) mh_request_exit(0);
  if (s_dumps && s_vblanks >= 200) {
    if (!s_armed) gl_renderer_stereo_dump_arm(s_dumps, 3), s_armed = true;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const PsxRenderPassDesc desc{16, 1, uint16_t(info.display_x), uint16_t(info.display_y), 320, 240};
    psx_mod_render_local_pair(cpu, &desc, draw_view, nullptr);
  }
}

}  // namespace

// pass_demo_run LOG DUMPS ENTRY EXIT tessivane-arguments...: DUMPS "-" asks for no pairs; ENTRY and
// EXIT are the demo's pass labels in hexadecimal.
int main(int argc, char** argv) {
  if (argc < 5) return std::fprintf(stderr, "usage: %s LOG DUMPS ENTRY EXIT [tessivane arguments]\n", argv[0]), 2;
  if (!host_frame_log_open(argv[1])) return std::fprintf(stderr, "cannot write %s\n", argv[1]), 2;
  s_dumps = argv[2][0] == '-' ? nullptr : argv[2];
  s_entry = uint32_t(std::strtoul(argv[3], nullptr, 16));
  s_exit = uint32_t(std::strtoul(argv[4], nullptr, 16));
  mod_register_frame_hook(frame_hook);
  argv[4] = argv[0];
  return tessivane_main(argc - 4, argv + 4);
}
