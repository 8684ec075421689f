#include "host/machine_setup.h"

#include <cstdio>
#include <cstring>

#include "debug/debug_server.h"
#include "diag/diag_services.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_render.h"
#include "gpu/source_gpu_runtime.h"
#include "host/host_ports.h"
#include "host/host_window.h"
#include "host/machine_run.h"
#include "input/input_route.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/spu_shadow.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/scheduler_machine.h"
#include "runtime/core/timers.h"
#include "runtime/exec/machine_diag.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/precise_slice.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Registers the launch disc list; the mounted image's own position wins over the chosen number.
void register_disc_roster(const MachineSetupInputs& in) {
  if (in.disc_count <= 0 || !in.disc_roster) return cdrom_disc_roster_set(nullptr, 0, 0);
  int selected = in.selected_disc;
  for (int i = 0; in.disc_path && i < in.disc_count; ++i)
    if (in.disc_roster[i] && std::strcmp(in.disc_roster[i], in.disc_path) == 0) {
      selected = i + 1;
      break;
    }
  cdrom_disc_roster_set(in.disc_roster, in.disc_count, selected);
  // A multi-disc set tells the mod runtime which disc is in the drive.
  if (in.disc_count > 1)
    TessivaneV4::mod_runtime_set_mounted_disc_resolver([] { return cdrom_disc_roster_path(cdrom_disc_selected()); },
                                                       cdrom_disc_selected);
}

}  // namespace

MachineSetupStatus machine_setup_devices(const MachineSetupInputs& in) {
  debug_server_set_shutdown(shutdown_runtime);  // the debug quit command ends the run as a window close does
  machine_diag_install();
  scheduler_machine_install();
  host_ports_install();
  memory_init(in.bios_path, in.bios_image);
  overlay_loader_rewatch_ranges();  // shards loaded before memory set-up keep their write watch
  psx_cycles_reset_for_boot();
  psx_video_timing_init();
  gr_set_backend(in.renderer_backend);
  // The OpenGL renderer is active exactly when the request was answered with it.
  g_gl_active = gr_backend() == 1;
  gpu_init();
  const bool enhanced_audio = in.compose_settings ? in.compose_settings(in.compose_context) : in.enhanced_audio;
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  psx_event_step_conservative_env_init();
  psx_precise_slice_init_from_env();
  source_gpu_runtime_start();  // the faithful GPU model takes the CPU boundary from cycle 0
  if (in.local_player) in.local_player(in.compose_context);
  spu_shadow_set_enabled(enhanced_audio ? 1 : 0);
  if (enhanced_audio) std::printf("tessivane: SPU float-shadow enabled (verified-enhancement)\n");
  spu_init();
  if (in.debug_server || input_route_observer_register_stream()) {
    cdrom_debug_set_trace(true);
    diag_trace_rings_keep(true);
  }
  if (in.debug_server) gpu_ws_census_set(1);  // the server's client is the census's one reader
  if (!in.disc_path) cdrom_unmount();  // no disc of an earlier set-up in this process stays in the drive
  cdrom_init(in.disc_path);
  cdrom_set_exception_probe(psx_get_in_exception);
  if (in.disc_path && !cdrom_has_disc()) return kMachineDiscNotMounted;
  register_disc_roster(in);
  memcard_init_slots(in.memcard_dir, in.cards);
  return kMachineReady;
}

void machine_setup_cpu(CPUState* cpu) {
  psx_cpu_state_create(cpu, psx_bus_callbacks());
  psx_icache_reset();
  psx_cpu_state_reset_vector(cpu);
  memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
}

bool machine_setup_texture_pack(const char* folder, bool dump) {
  char error[512] = "";
  if (gpu_hd_textures_configure(folder, 1, dump ? 1 : 0, error, sizeof error)) return true;
  std::fprintf(stderr, "tessivane: texture pack: %s\n", error);
  return false;
}

void machine_texture_pack_end() { gpu_hd_textures_shutdown(); }
