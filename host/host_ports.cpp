/*
 * Connects the emulator's lower layers to the host, mod, overlay and state code that serves them.
 * Each constant table below fills a port structure with function pointers, and host_ports_install
 * hands these tables to their owners along with the safe-point polls and dispatch notes. Control
 * then runs through the pointers, so a layer can reach its services without naming them. The
 * tables are constants with static storage, so their addresses stay valid for the whole run.
 */
#include "host/host_ports.h"

#include "common/osd_port.h"
#include "config/game_options.h"
#include "debug/debug_hooks.h"
#include "disc/disc_port.h"
#include "gpu/gpu_observer.h"
#include "gpu/gpu_render.h"
#include "host/frame_pacing.h"
#include "host/replay_host.h"
#include "host/savestate_menu.h"
#include "host/source_stateio_save.h"
#include "host/sw_present.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_texture_banks.h"
#include "overlay/host_osd.h"
#include "overlay/text_xlate.h"
#include "render/gl/gl_present_host.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/memory.h"
#include "state/boot_state.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/replay_host.h"
#include "state/savestate.h"
#include "state/savestate_host.h"
#include "state/savestate_slots.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Entries are matched by position: a new one must stand where MachineSession declares it, since
// two functions of the same signature could be swapped without a compile error. The leading size
// is taken from the type itself, so it follows any change to the structure.
const MachineSession kMachineSession = {sizeof(MachineSession),         psx_netplay_active,
                                        psx_netplay_is_resimulating,    psx_selfcheck_enabled,
                                        psx_netplay_rb_recover_null_pc, savestate_poll,
                                        boot_state_trigger_capture,     source_stateio_save_at_return};

const SavestateHost kSavestateHost = {sizeof(SavestateHost),
                                      psx_frontend_on_savestate_refused,
                                      psx_frontend_on_savestate_notify,
                                      psx_frontend_on_savestate_loaded,
                                      psx_frontend_on_rb_snap_loaded,
                                      psx_frontend_savestate_mount_disc,
                                      psx_frontend_savestate_mount_result};

// Three subsystems share this one table: the HD texture code takes the first entries, text
// translation gets its own upload entry, and the mod texture banks supply the last two.
const GpuObserver kGpuObserver = {sizeof(GpuObserver),
                                  gpu_hd_textures_set_vram,
                                  gpu_hd_textures_invalidate,
                                  gpu_hd_textures_begin_upload,
                                  gpu_hd_textures_track_upload,
                                  gpu_hd_textures_begin_copy,
                                  gpu_hd_textures_end_copy,
                                  gpu_hd_textures_observe_draw,
                                  gpu_hd_textures_dump_enabled,
                                  text_xlate_vram_upload,
                                  mod_texture_packet_bank,
                                  mod_texture_packet_precision};

// Disc extents, sector patches and CD audio tracks are answered by the mod runtime; only the last
// entry leads elsewhere, to the savestate code's disc scope.
const DiscPort kDiscPort = {sizeof(DiscPort),
                            mod_runtime_disc_extent_start,
                            mod_runtime_disc_sector_count,
                            mod_runtime_read_disc_extent,
                            mod_runtime_patch_disc_sector,
                            mod_runtime_cdda_track_count,
                            mod_runtime_cdda_track_start,
                            mod_runtime_read_cdda_sector,
                            savestate_set_disc_scope};

// Game options are given a way to read guest memory through this table, but none to write it.
const GameOptionsGuest kGameOptionsGuest = {sizeof(GameOptionsGuest), psx_read_byte};

const OsdPort kOsdPort = {sizeof(OsdPort), host_osd_push};

const MachineDebug kMachineDebug = {sizeof(MachineDebug), debug_server_poll, debug_server_trace_ram_read_watch,
                                    debug_server_update_poll, debug_server_dump_watched_writes};

const GlPresentHost kGlPresentHost = {sizeof(GlPresentHost),
                                      psx_present_vsync_owns_cadence,
                                      psx_presentation_fast_forward,
                                      present_shot_pending,
                                      present_shot_take,
                                      present_shot_done};

}  // namespace

// Clears the safe-point and dispatch-note lists before adding to them, so that a repeated call
// does not register the same function twice.
void host_ports_install() {
  psx_safe_points_clear();
  // savestate_poll is registered here and also stands in kMachineSession, so a change to it
  // affects both routes.
  psx_safe_point_add(savestate_poll);
  psx_safe_point_add(psx_netplay_poll_snap);
  psx_safe_point_add(psx_selfcheck_poll);
  psx_safe_point_add(psx_rewind_poll);
  machine_session_install(&kMachineSession);
  machine_debug_install(&kMachineDebug);
  mod_runtime_install_guest_hooks();
  psx_dispatch_notes_clear();
  psx_dispatch_note_add(text_xlate_on_dispatch);
  // Passes the getters themselves rather than their results: no backend is fetched at this point.
  gr_install_hardware(gl_backend_get, vk_backend_get);
  gpu_observer_install(&kGpuObserver);
  disc_port_install(&kDiscPort);
  game_options_install_guest(&kGameOptionsGuest);
  osd_port_install(&kOsdPort);
  // The one table here that comes from a call; its contents are kept by the replay host code.
  replay_host_install(host_replay_services());
  savestate_host_install(&kSavestateHost);
  gl_present_host_install(&kGlPresentHost);
}
