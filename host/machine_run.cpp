#include "host/input_route_start.h"
#include "host/machine_run.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/atomic_file.h"
#include "common/psx_env.h"
#include "config/game_options.h"
#include "config/ps1_exe_parser.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "diag/diag_services.h"
#include "diag/exit_origin.h"
#include "diag/parity_trace.h"
#include "disc/cdrom.h"
#include "disc/disc_boot_image.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/bios_selection.h"
#include "host/disc_roster.h"
#include "host/disc_tray_hook.h"
#include "host/disc_validation.h"
#include "host/fntrace_tail.h"
#include "host/frame_log.h"
#include "host/frame_loop.h"
#include "host/frame_pacing.h"
#include "host/frame_session.h"
#include "host/host_audio.h"
#include "host/host_events.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_paths.h"
#include "host/host_video_globals.h"
#include "host/machine_exe_boot.h"
#include "host/machine_setup.h"
#include "host/menu_host.h"
#include "host/mod_host_setters.h"
#include "host/netplay_glue.h"
#include "host/openxr_ready.h"
#include "host/replay_host.h"
#include "host/session_resets.h"
#include "host/start_refusal.h"
#include "host/startup_options.h"
#include "host/video_resolution.h"
#include "host/video_start.h"
#include "input/input_route.h"
#include "input/local_mouse_sdl.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "launcher/start_refusal.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/netplay_profile.h"
#include "overlay/host_osd.h"
#include "overlay/psx_disc_tray.h"
#include "overlay/psx_runtime_menu.h"
#include "render/gl/sdl_video_init.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/bios_hle_plan.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/memory.h"
#include "runtime/core/program_set_lock.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "state/netplay_rules.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/replay_session.h"
#include "state/savestate.h"
#include "state/savestate_slots.h"

namespace fs = std::filesystem;

namespace {

const char* kVideoInitTitle = "Game window could not be opened";

int machine_video_refusal(const char* line, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", line, SDL_GetError());
  const uint32_t seq = s_player_message_seq;
  return refuse_start("video_init", kVideoInitTitle, message + SDL_GetError(), seq);
}

// The usable area of the primary display, or 0 x 0.
void machine_usable_bounds(int* w, int* h) {
  *w = *h = 0;
  SDL_Rect r{};
  if (const SDL_DisplayID d = SDL_GetPrimaryDisplay(); d && SDL_GetDisplayUsableBounds(d, &r)) *w = r.w, *h = r.h;
}

// The command line's window mode for this run, else the settings'.
int machine_window_mode(const MachineRunInputs& in) { return in.window_mode_cli >= 0 ? in.window_mode_cli : g_fullscreen; }

// Whose presentation the window asks for: OpenGL when the renderer setting names it and there is a
// window, else software (Vulkan is brought up by the machine set-up and answers through gr_backend).
int machine_renderer_request() { return !g_headless && g_video_renderer == 1 ? 1 : 0; }

// The window (or none), the presenter and the audio output. -1 to go on, else the status to end with.
int machine_host_start(const MachineRunInputs& in, const std::string& title) {
  const int num = g_video_aspect_num > 0 ? g_video_aspect_num : 4;
  const int den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
  const int renderer = machine_renderer_request();
  std::printf("tessivane: renderer backend requested: %s%s\n",
              gr_backend() == 2 ? "vulkan" : renderer == 1 ? "opengl" : "software",
              g_headless && g_video_renderer != 0 ? " (headless)" : "");
  if (g_headless) {
    // No window and no SDL subsystem: SIGINT and SIGTERM reach the frame loop's drain as a quit
    // without the event queue, and injected input starts the queue when it first comes.
    HostVideoStartOptions o;
    o.window = false;
    o.argv0 = in.argv0;
    std::printf("tessivane: headless frontend enabled\n");
    if (host_video_start(o) != 0) return 1;
    host_audio_start_headless();  // the pumps drain the SPU
    return -1;
  }
  SDL_SetHint("SDL_RENDER_SCALE_QUALITY", "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
  SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
  SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_STEAM, "1");
  if (!SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) && !sdl_init_video_retry(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    if (!psx_env_present("DISPLAY") && !psx_env_present("WAYLAND_DISPLAY"))
      std::fprintf(stderr, "tessivane: no display to open the game window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                           "start it from a desktop session, under Xvfb, or with --headless\n");
    return machine_video_refusal("SDL_Init failed",
                                 "The video system could not be started, so the game cannot start.\n\nSDL_Init: ");
  }
  load_input_config(in.argv0);
  refresh_player_devices();
  // It starts SDL audio itself; without a device the pumps still drain the SPU.
  if (host_audio_start(in.audio_buffer_ms) == 0)
    std::printf("tessivane: no audio device; the game runs silent\n");
  int uw = 0, uh = 0;
  machine_usable_bounds(&uw, &uh);
  const WindowSize size = machine_window_size(uw, uh, g_video_win_w, num, den);
  HostVideoStartOptions o;
  o.width = size.width;
  o.height = size.height;
  o.title = title.c_str();
  o.argv0 = in.argv0;
  o.renderer = renderer;
  o.vulkan = gr_backend() == 2;
  o.fullscreen = g_hidden_window ? 0 : machine_window_mode(in);
  o.hidden = g_hidden_window != 0;
  if (host_video_start(o) != 0)
    return machine_video_refusal("SDL_CreateWindow failed",
                                 "The game window could not be created, so the game cannot start.\n\nSDL_CreateWindow: ");
  return -1;
}

// The text image guard: which guest RAM holds the game's statically compiled code.
void machine_text_image_guard(const MachineRunInputs& in) {
  const uint32_t start = in.load_address & 0x1FFFFFFFu;
  if (!in.game_exe.empty()) {
    std::ifstream f(in.game_exe, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.good() || f.eof()) {
      if (bytes.size() > 2048) {
        const uint32_t n = static_cast<uint32_t>(bytes.size() - 2048);
        auto* image = static_cast<uint8_t*>(std::malloc(n));
        if (image) {
          std::memcpy(image, bytes.data() + 2048, n);
          dirty_ram_register_text_image(start, image, n);
          std::printf("tessivane: text image guard armed (0x%08X..0x%08X, local EXE)\n", in.load_address,
                      in.load_address + n);
          return;
        }
      }
    }
  }
  uint32_t n = 0;
  std::string name;
  if (!in.disc_path.empty())
    if (uint8_t* image = psx_read_disc_boot_image(in.config_path, in.disc_path, &n, &name)) {
      dirty_ram_register_text_image(start, image, n);
      std::printf("tessivane: text image guard armed (0x%08X..0x%08X, disc %s)\n", in.load_address,
                  in.load_address + n, name.c_str());
      return;
    }
  std::printf(
      "tessivane: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — no statically compiled game "
      "function will run; the game's own code is interpreted\n");
}

void machine_warm_routes(const MachineRunInputs& in) {
  for (const MachineWarmRoute& r : in.warm_routes) {
    std::vector<int> lbas(r.lbas.begin(), r.lbas.end());
    cdrom_register_warm_route(static_cast<int>(r.arm_lba), lbas.data(), static_cast<int>(lbas.size()),
                              static_cast<int>(r.rate));
    std::printf("tessivane: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n",
                static_cast<int>(r.arm_lba), lbas.size(), static_cast<int>(r.rate));
  }
}


// The disc-not-mounted refusal, with the resolved image when resolution changed it.
int machine_disc_not_mounted(const std::string& disc) {
  const uint32_t seq = s_player_message_seq;
  const TessivaneV4::DiscPathResolution r = TessivaneV4::resolve_disc_path(disc);
  std::string text = "The CD-ROM drive could not mount the disc image, so the game would boot with an empty drive."
                     "\n\nSelected:\n" + disc;
  if (!r.mount_path.empty() && r.mount_path != fs::path(disc)) text += "\nMounted as:\n" + r.mount_path.string();
  if (!r.note.empty()) text += "\n\n" + r.note;
  text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
          "also works.";
  launcher_warning("Disc Could Not Be Mounted", text.c_str());
  return refuse_start("disc_not_mounted", "Disc Could Not Be Mounted", text, seq);
}

// The online match start; this build has no transport, so it ends at the start call.
int machine_online_start(const MachineRunInputs& in) {
  const PsxNetplayConfig& n = *in.netplay;
  const uint32_t seq = s_player_message_seq;
  if (in.disc_path.empty()) {
    std::fprintf(stderr, "tessivane: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
    return refuse_start("netplay_disc", "Disc not valid for online play",
                        "Online play needs a verified disc image and none is selected, so the match cannot start. "
                        "Select the disc image this build needs: its .cue file, or a .chd.",
                        seq);
  }
  const TessivaneV4::DiscIdentity id =
      TessivaneV4::identify_disc(in.disc_path, in.expected_serial, in.expected_crc, in.has_expected_crc, false, nullptr);
  if (!id.opened || id.toc_fingerprint.empty()) {
    const std::string reason = id.error.empty() ? "TOC fingerprint missing or policy failed" : id.error;
    std::fprintf(stderr, "tessivane: netplay refused — disc mount not valid for online (%s)\n", reason.c_str());
    return refuse_start("netplay_disc", "Disc not valid for online play",
                        "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                            (id.error.empty() ? std::string("Its track list could not be read or does not match the "
                                                            "disc this build needs.")
                                              : id.error),
                        seq);
  }
  if (!n.bind[0]) {
    std::fprintf(stderr, "tessivane: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", n.bind, n.peer,
                 n.session_id);
    return refuse_start("netplay_address", "Match could not start",
                        "No address to listen on was given for this match, so it cannot start.", seq);
  }
  const int device = g_players[0].device;
  const char* seat = device == 3 ? "PS1 Mouse" : device == 4 ? "GunCon" : nullptr;
  if (seat) {
    char reason[200];
    std::snprintf(reason, sizeof reason,
                  "Netplay needs a pad or the keyboard: port %d is set to a %s. Change the controller for that port "
                  "and start again.",
                  1, seat);
    std::fprintf(stderr, "tessivane: netplay refused — %s\n", reason);
    return refuse_start("netplay_seat", "Match could not start", reason, seq);
  }
  const int code = psx_netplay_start(&n);
  if (code == 0) return -1;
  // Started from the lobby, a failed start goes back there.
  if (g_netplay_from_lobby) return netplay_soft_exit("netplay_start_failed"), 1;
  char report[400];
  std::snprintf(report, sizeof report, "online play is not available in this build (slot=%d bind=%s peer=%s)",
                n.local_slot, n.bind, n.peer);
  std::fprintf(stderr, "tessivane: netplay start failed (%d) — %s\n", code, report);
  psx_start_refusal_set("netplay_start", "Match could not start", report);
  if (s_start_interactive && !g_headless) host_message_box_warning("Match could not start", report);
  std::fprintf(stderr, "tessivane: start refused (%s)\n", "netplay_start");
  psx_crash_trace_set_exit_origin("start_refused");
  return 1;
}

}  // namespace

void machine_bios_hle(const MachineRunInputs& in) {
  const PsxBiosIdentity* image = psx_bios_active ? psx_bios_active->identity : nullptr;
  int wanted = in.bios_hle, keep = in.keep_intro, fast = in.fast_boot;
  // Both machines of a match boot the same way: the game's own choice, not each player's.
  if (in.netplay && in.netplay->enabled) {
    const uint32_t own[3] = {in.game_bios_hle, in.game_keep_intro, in.game_fast_boot};
    uint32_t local[3] = {uint32_t(wanted), uint32_t(keep), uint32_t(fast)};
    if (netplay_boot_mode_settle(own, local)) {
      const char* text = "Netplay: this match uses the game's own BIOS setting.";
      std::printf("tessivane: %s\n", text);
      host_osd_push(text, 8000);
    }
    wanted = int(local[0]), keep = int(local[1]), fast = int(local[2]);
  }
  if (psx_env_present("PSX_BIOS_HLE")) wanted = psx_env_enabled("PSX_BIOS_HLE");
  if (psx_env_present("PSX_BIOS_HLE_KEEP_INTRO")) keep = psx_env_enabled("PSX_BIOS_HLE_KEEP_INTRO");
  // A title whose online mode needs the real BIOS boot gets it, whatever was asked.
  if (in.netplay && in.netplay->enabled)
    if (const VIZOveNetplayProfile* profile = psx_mod_netplay_profile(); profile && profile->fast_boot)
      wanted = 0, keep = 0, fast = 1;
  const PsxBiosHlePlan plan = psx_bios_hle_plan(wanted, keep, fast, image && image->deliver_event_ret != 0,
                                                image && image->shell_entry_phys != 0, in.entry_pc != 0);
  const char* name = image && image->image_id ? image->image_id : "?";
  if (plan.calls_unavailable)
    std::printf("tessivane: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
                "LLE\n",
                name);
  if (plan.skip_unavailable)
    std::printf("tessivane: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", name);
  psx_bios_hle_configure(plan.calls_on, plan.boot_skip_on);
  std::printf("tessivane: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
              psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", name);
}

namespace {

// The entry point that names and checks the save states: the game's; without a game config, that of
// the executable the run boots (a PS-X EXE given as the disc, or the mounted disc's boot file), so a
// program without native code, such as the demo, has save states, rewind and replays too. 0: none.
uint32_t machine_state_entry(const MachineRunInputs& in) {
  if (in.entry_pc || in.game_loaded) return in.entry_pc;
  if (!in.exe_program.empty()) {
    std::string error;
    const auto exe = Tessivane::PS1ExeParser::parse_file(in.exe_program, error);
    return exe ? exe->header.entry_pc() : 0;
  }
  uint32_t size = 0, entry = 0;
  std::string name;
  if (in.disc_path.empty()) return 0;
  std::free(psx_read_disc_boot_image("", in.disc_path, &size, &name, &entry));
  return entry;
}

void machine_save_states(const MachineRunInputs& in, uint32_t entry_pc) {
  const PsxBiosBackend* bundled = psx_bios_bundled();
  const bool carried = bundled && psx_bios_active && psx_bios_active->identity == bundled->identity;
  // The token names the active image, so a state never loads against another BIOS.
  std::string token = carried ? "homebios" : "";
  if (!carried && psx_bios_active && psx_bios_active->identity && psx_bios_active->identity->image_id)
    for (const char* c = psx_bios_active->identity->image_id; *c; ++c)
      if (std::isalnum(static_cast<unsigned char>(*c))) token += static_cast<char>(std::tolower(*c));
  if (token.empty()) token = "bios";
  int scope = 0;
  if (!in.program_discs.empty())
    scope = in.selected_disc >= 1 && in.selected_disc <= static_cast<int>(in.program_discs.size())
                ? in.program_discs[static_cast<size_t>(in.selected_disc - 1)]
                : in.program_discs.front();
  else if (in.discs.size() > 1)
    scope = in.selected_disc;
  savestate_set_disc_scope(scope);
  savestate_configure(in.memcard_dir.c_str(), memory_get_bios_checksum(), entry_pc, token.c_str(),
                      carried ? bundled->identity->image_wordsum : 0);
  // Rewind as composed at video start; a route being recorded keeps it off.
  if (input_route_session_recording()) psx_rewind_set_enabled(0);
  psx_rewind_configure(memory_get_bios_checksum(), entry_pc);
  if (in.resume_game) {
    if (savestate_request_load(kSavestateResumeSlot))
      std::printf("tessivane: resuming the game kept for the launcher\n");
    else
      std::fprintf(stderr, "tessivane: the game kept for the launcher cannot be resumed in this run\n");
    return;
  }
  const char* slot_text = psx_env_get("PSX_LOAD_SLOT");
  if (!slot_text || !*slot_text) return;
  const int slot = machine_load_slot(slot_text);
  const char* state_file = psx_env_get("PSX_LOAD_STATE");
  if (slot < 0) {
    std::fprintf(stderr, "tessivane: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", slot_text, 11);
  } else if (in.netplay && in.netplay->enabled) {
    std::printf("tessivane: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
    openxr_ready_record_load_request(slot, "state_load_unavailable_netplay");
  } else if (state_file && *state_file ? savestate_request_load_file(slot, state_file) : savestate_request_load(slot)) {
    // The file the launcher's choice named: the slot's own name may differ under the mods of this run.
    if (state_file && *state_file)
      std::printf("tessivane: PSX_LOAD_SLOT=%d staged from %s\n", slot, state_file);
    else
      std::printf("tessivane: PSX_LOAD_SLOT=%d staged\n", slot);
    openxr_ready_record_load_request(slot, nullptr);
  } else {
    std::fprintf(stderr, "tessivane: PSX_LOAD_SLOT=%d could not be staged\n", slot);
    openxr_ready_record_load_request(slot, "state_load_request_refused");
  }
}

// After a returned guest run: the exit trace, the lines, the shutdown. A top-level dispatch that
// returns is an abnormal end, so the status says so.
int machine_after_return(const CPUState& cpu) {
  const std::string json = machine_exit_trace_json(cpu);
  psx::atomic_write_file("psx_cps_exit_trace.json", json.data(), json.size());
  if (psx_env_enabled("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
  std::printf("tessivane runtime: execution completed, PC=0x%08X\n", cpu.pc);
  std::fflush(stdout);
  shutdown_runtime();
  host_video_stop();
  SDL_Quit();
  return 1;
}

}  // namespace

void machine_diagnostic_traces() {
  const ParityTraceStart t = parity_trace_configure_from_env();
  if (t.parity_armed)
    std::printf("tessivane: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", t.thread_block, t.trigger,
                t.watch_count);
  if (t.device_armed) std::printf("tessivane: device-event trace ARMED\n");
}

WindowSize machine_window_size(int uw, int uh, int setting, int num, int den) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  int width;
  if (uw > 0 && uh > 0) {
    const int k = uh >= 720 ? uh / 360 : 2;
    width = setting > 0 ? std::max(setting, 640) : std::max(k * 240 * num / den, 640);
    width = std::min(width, uw);
    if (width * den / num > uh) width = uh * num / den;
  } else {
    width = std::max(setting > 0 ? setting : 480 * num / den, 640);
  }
  // Even sizes, each the nearest even one and inside the usable area: 480 lines at 16:9 make
  // 854 x 480, not 853 x 479.
  width += width & 1;
  if (uw > 0 && width > uw) width -= 2;
  int height = 2 * ((width * den + num) / (2 * num));
  if (uh > 0 && height > uh) height -= 2;
  return {width, height};
}

std::string machine_window_title(const std::string& named, const std::string& serial, const std::string& disc) {
  if (!named.empty()) return named;
  if (!serial.empty()) return serial;
  const std::string stem = fs::path(disc).stem().string();
  return stem.empty() ? "Varnock II" : stem;
}

int machine_disc_speed_divisor(const std::string& text) {
  if (text == "instant") return 0;
  if (text == "4x") return 4;
  if (text == "2x") return 2;
  return 1;
}

void machine_local_player(const MachineRunInputs& in) {
  const int mode = g_mod_controller_mode_override[0] >= 0 ? g_mod_controller_mode_override[0] : in.p1_mode;
  set_player_device(in.p1_device.c_str(), static_cast<uint32_t>(mode));
  g_players[0].wanted_instance_id = in.p1_gamepad > 0 ? in.p1_gamepad - 1 : -1;
  g_players[0].deadzone = in.p1_deadzone;
  if (in.netplay && in.netplay->enabled) return sio_netplay_canonicalize_session_pads(1);
  g_controller_route_input = psx_env_present("PSX_INPUT_ROUTE_FILE") || psx_env_present("PSX_INPUT_ROUTE_RECORD") ||
                             psx_env_present("PSX_REPLAY_FILE") || !g_replay_cli_path.empty();
  // The emulated pad is set here for every run, with or without a window.
  const int profile = assert_sio_pad_profile(0, dev_any_input_enabled());
  if (live_pad_mode(0)) return sio_reset_dualshock(0);
  sio_set_pad_type(0, initial_pad_type(profile), 128, 128, 128, 128);
}

void machine_disc_speed(const MachineRunInputs& in) {
  // A mod's disc speed and instant budget win over the title's.
  const int divisor =
      g_mod_disc_speed_divisor >= 0 ? g_mod_disc_speed_divisor : machine_disc_speed_divisor(in.disc_speed);
  cdrom_set_game_speed(divisor);
  if (g_mod_disc_instant_rate > 0) cdrom_set_instant_rate(g_mod_disc_instant_rate);
  else if (in.instant_max_per_frame > 0) cdrom_set_instant_rate(static_cast<int>(in.instant_max_per_frame));
  if (divisor != 1)
    std::printf("tessivane: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                cdrom_get_instant_rate());
}

int machine_load_slot(const char* text) {
  if (!text || !*text) return -1;
  int slot = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9' || slot > 11) return -1;
    slot = slot * 10 + (*c - '0');
  }
  return slot <= 11 ? slot : -1;
}

std::string machine_exit_trace_json(const CPUState& cpu) {
  std::string out;
  char line[256];
  const auto add = [&](const char* format, auto... args) {
    std::snprintf(line, sizeof line, format, args...);
    out += line;
  };
  const uint64_t counter = fntrace_counter();
  add("{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n", cpu.pc,
      cpu.gpr[31], cpu.gpr[29]);
  add("  \"fntrace_seq\": %llu,\n  \"tail\": [\n", static_cast<unsigned long long>(counter));
  const uint64_t count = std::min<uint64_t>(counter, 128);
  for (uint64_t seq = counter - count; seq < counter; ++seq) {
    FnTraceEntry e{};
    fntrace_entry(seq, &e);
    add("    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\"}%s\n",
        static_cast<unsigned long long>(seq), e.frame, e.target, e.ra, e.sp, e.a0, e.a1,
        seq + 1 < counter ? "," : "");
  }
  out += "  ],\n  \"stack\": [\n";
  const uint32_t base = (cpu.gpr[29] - 64u) & ~3u;
  for (uint32_t i = 0; i < 40; ++i) {
    const uint32_t addr = base + 4 * i;
    const uint32_t val = cpu.read_word ? cpu.read_word(addr) : 0;
    add("    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, i + 1 < 40 ? "," : "");
  }
  out += "  ]\n}\n";
  return out;
}

namespace {

void shutdown_replay() { replay_host_session_reset(); }  // also clears the recording badge
void shutdown_capture() {
  autocompile_shutdown();
  overlay_autocapture_shutdown();  // pending capture writes finish, then the capture file is written
  overlay_capture_wait_pending();
  overlay_capture_write_json();
}

// close_player runs once: the player's devices are gone after the first shutdown.
ShutdownStep s_shutdown_steps[] = {
    {"replay_session_shutdown", shutdown_replay, false},
    {"psx_local_mouse_clear", psx_local_mouse_clear, false},
    {"psx_netplay_shutdown", psx_netplay_shutdown, false},
    {"netplay_overlay_unpin", netplay_overlay_unpin, false},
    {"psx_rewind_shutdown", psx_rewind_shutdown, false},
    {"memcard_flush_all", memcard_flush_all, false},  // memory cards reach the disk here
    {"overlay_capture", shutdown_capture, false},
    {"host_audio_stop", host_audio_stop, false},  // the device closes before the resampler's buffers go
    {"close_player", close_player, true},
    {"menu_provider_detach", menu_host_detach_provider, false},
    {"debug_server_shutdown", debug_server_shutdown, false},
};

}  // namespace

ShutdownStep* shutdown_runtime_steps(size_t* count) {
  *count = std::size(s_shutdown_steps);
  return s_shutdown_steps;
}

int (*g_machine_register_exit_handler)(void (*handler)()) = [](void (*handler)()) { return std::atexit(handler); };
int (*g_machine_netplay_active)() = psx_netplay_active;

bool machine_online_admission(int run_index) {
  if (!g_machine_netplay_active()) return false;
  SDL_PumpEvents();
  SDL_FlushEvent(SDL_EVENT_QUIT);  // a close click while waiting for the peer is not this match's quit
  std::printf("tessivane: netplay waiting for peer START + tick-0 admit…\n");
  std::fflush(stdout);
  if (!psx_return_to_lobby_requested()) netplay_barrier_admit(-1);
  if (psx_return_to_lobby_requested()) return true;
  // Lockstep paces on the peers, never on the display, and both machines must run the same cycles.
  g_netplay_vsync_forced_off = 1;
  apply_present_cadence();
  g_idle_skip_enabled = 0;
  std::printf("tessivane: netplay — idle_skip forced off\n");
  g_auto_skip_fmv = 0;
  std::printf("tessivane: netplay lockstep armed (sim_tick=%u, vsync off)\n", uint32_t(psx_netplay_sim_tick()));
  if (run_index >= 2) {
    char stall[96] = {};
    uint32_t sim = 0, lead = 0;
    psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
    std::fprintf(stderr, "tessivane: rematch enter-guest sim=%u stall=%s lead=%d device_svc=%d call_unit=%d cyc=%llu\n",
                 sim, stall[0] ? stall : "-", int32_t(lead), int(psx_in_device_service), int(g_call_unit_depth),
                 static_cast<unsigned long long>(psx_get_cycle_count()));
  }
  std::fflush(stdout);
  return false;
}

int machine_run(const MachineRunInputs& in) {
  // 1-4. Memory, the renderer request, the devices, the CD-ROM drive and its roster, the cards.
  std::vector<const char*> roster;
  for (const std::string& d : in.discs) roster.push_back(d.c_str());
  MachineSetupInputs m;
  m.bios_path = in.bios_path.c_str();
  m.disc_path = in.disc_path.empty() ? nullptr : in.disc_path.c_str();
  m.disc_roster = roster.data();
  m.disc_count = static_cast<int>(roster.size());
  m.selected_disc = in.selected_disc;
  m.debug_server = debug_server_would_listen(in.debug_port >= 0);
  // The settings are composed for the renderer asked for; the dispatcher draws in software until the
  // window's presenter is up (machine_host_start), and goes on so when that presenter is not OpenGL.
  m.compose_settings = [](const void* context) {
    const MachineRunInputs& run = *static_cast<const MachineRunInputs*>(context);
    video_start_compose(machine_renderer_request(), run.netplay && run.netplay->enabled, run.entry_pc != 0);
    return g_video_enhanced_audio;
  };
  m.local_player = [](const void* context) { machine_local_player(*static_cast<const MachineRunInputs*>(context)); };
  m.compose_context = &in;
  // Vulkan draws in a window outside an online match; an online match keeps the CPU authority.
  if (g_video_renderer == 2 && !g_headless) {
    if (in.netplay && in.netplay->enabled)
      std::printf("tessivane: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n");
    else
      m.renderer_backend = 2;
  }
  m.memcard_dir = in.memcard_dir.empty() ? nullptr : in.memcard_dir.c_str();
  for (int i = 0; i < 2; ++i)
    m.cards[i] = {in.card_files[i].empty() ? nullptr : in.card_files[i].c_str(), in.card_enabled[i] ? 1 : 0};
  // The program-set lock guards every start: the cards in this folder belong to one program at a time.
  if (!in.memcard_dir.empty()) {
    std::error_code ec;
    fs::create_directories(in.memcard_dir, ec);
    if (psx_program_set_lock_acquire(in.memcard_dir.c_str()) == 0) {
      const uint32_t seq = s_player_message_seq;
      launcher_warning("Already running",
                       "This game is already running from this folder. Both would use the same memory cards, "
                       "so only one can run at a time.\n\nClose the other one, then start this one again.");
      return refuse_start("already_running", "Already running", "", seq);
    }
  }
  // The BIOS file as the start's choice read it: the memory takes these bytes, not the file again.
  std::unique_ptr<uint8_t[]> bios_image = bios_take_known_image(in.bios_path);
  m.bios_image = bios_image.get();
  const MachineSetupStatus setup = machine_setup_devices(m);
  bios_image.reset();
  if (setup == kMachineDiscNotMounted) return machine_disc_not_mounted(in.disc_path);
  if (!roster.empty())
    std::printf("tessivane: runtime disc roster registered=%d selected=%d\n", cdrom_disc_roster_count(),
                cdrom_disc_selected());
  machine_warm_routes(in);
  int pal = 0;
  std::string serial;
  if (!in.disc_path.empty()) {
    const TessivaneV4::DiscIdentity id =
        TessivaneV4::identify_disc(in.disc_path, in.expected_serial, in.expected_crc, in.has_expected_crc, false,
                                   nullptr);
    pal = id.region == "PAL" ? 1 : 0;
    serial = id.serial;
    if (!id.region.empty())
      std::printf("tessivane: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
  }
  // Input routes: the disc roster they may name, then a route to play or record (first start only).
  std::vector<const char*> route_discs;
  if (!g_disc_metadata_roster.empty()) {
    static std::vector<std::string> texts;
    texts.clear();
    const int mounted = TessivaneV4::disc_roster_index(g_disc_metadata_roster, in.disc_path);
    for (size_t i = 0; i < g_disc_metadata_roster.size(); ++i)
      texts.push_back(static_cast<int>(i) == mounted ? in.disc_path
                                                     : TessivaneV4::resolve_disc_path(g_disc_metadata_roster[i]).mount_path.string());
    for (const std::string& t : texts) route_discs.push_back(t.c_str());
  } else if (!in.disc_path.empty()) {
    route_discs.push_back(in.disc_path.c_str());
  }
  gpu_set_power_on_video_mode(pal);
  sync_guest_cadence_to_video_standard();
  if (in.game_loaded) machine_text_image_guard(in);
  if (!in.game_loaded || !in.game_native_code) {
    // No game, or a game without its compiled-code cache: no native code can run the game's text, so
    // all of RAM is the interpreter's (otherwise the dispatch at the game's entry finds nothing to run).
    g_overlay_region_floor = 0;
    g_text_image_lo = 0;
  }
  mod_runtime_enable_disc_patches();
  machine_disc_speed(in);
  // In-game menus: a disc swapped from the tray reaches the run's disc values and settings.toml.
  static int32_t s_tray_disc = 0;
  static std::string s_tray_image;
  static fs::path s_tray_path;
  static DiscTrayHookContext s_tray{&s_tray_disc, &s_tray_image, &s_tray_path, {}};
  s_tray_disc = in.selected_disc;
  s_tray_image = in.disc_path;
  s_tray_path = in.disc_path;
  s_tray.settings_path = user_dir_from_argv(in.argv0) / "settings.toml";
  psx_disc_tray_set_host_hook(disc_tray_host_hook, &s_tray);
  psx_runtime_menu_set_host(&kRuntimeMenuHost);
  psx_runtime_menu_init();
  // What the in-game menu's launcher pages show; set before a menu provider attaches.
  g_ovl_name = in.game_name;
  g_ovl_disc_path = in.disc_path;
  g_ovl_keybinds = (user_dir_from_argv(in.argv0) / "keybinds.ini").string();
  g_ovl_config = (user_dir_from_argv(in.argv0) / "config.ini").string();
  g_ovl_lock_mode = in.lock_mode;
  g_ovl_lock_device = in.lock_device;
  g_ovl_locked_modes = in.locked_mode;
  // A mod's request alone never opens the debug server: the player opts in. Its files go to one
  // folder of their own, never among the player's.
  debug_server_set_output_dir(
      (in.debug_dir.empty() ? user_dir_from_argv(in.argv0) / "debug" : fs::path(in.debug_dir)).c_str());
  debug_server_request(in.debug_port >= 0 ? 1 : 0);
  debug_server_apply_request(in.debug_port < 0 ? 4370 : in.debug_port);
  // A further online match (a rematch) registers no exit handlers again and plays no prestart route.
  const bool first_run = session_count() <= 1;
  static bool s_exit_handlers = false;
  if (first_run && !s_exit_handlers) {
    s_exit_handlers = true;
    g_machine_register_exit_handler(memcard_flush_all);
    g_machine_register_exit_handler(game_options_save_now);
  }
  HostRouteStart route;
  route.serial = serial.c_str();
  route.disc_path = in.disc_path.c_str();
  route.bios_path = in.bios_path.c_str();
  route.roster = route_discs.data();
  route.roster_count = static_cast<int>(route_discs.size());
  route.netplay = in.netplay && in.netplay->enabled;
  route.admit = first_run;
  if (const int end = host_input_route_start(route); end >= 0) return end;
  if (first_run) freeze_heartbeat_start("psx-runtime");
  if (in.entry_pc) fntrace_set_game_range(in.entry_pc);
  const int fullscreen = machine_window_mode(in);
  std::printf("tessivane: window mode = %s (%s)\n",
              fullscreen == 2 ? "exclusive fullscreen" : fullscreen ? "fullscreen" : "windowed",
              in.window_mode_cli >= 0 ? "command line, this run only" : "settings");
  // 26-28. Window, renderer and audio; from now on each VBlank runs the host frame work.
  if (const int end = machine_host_start(in, machine_window_title(in.window_title, serial, in.disc_path));
      end >= 0)
    return end;
  if (in.netplay && in.netplay->enabled && psx_mod_netplay_requires_texture_banks() &&
      !psx_mod_texture_banks_supported()) {
    std::fprintf(stderr, "tessivane: this title's netplay profile requires OpenGL retained texture banks; the backend "
                         "is unavailable\n");
    return 1;
  }
  gpu_set_vblank_callback(sdl_vblank_present);
  if (in.netplay && in.netplay->enabled)
    if (const int end = machine_online_start(in); end >= 0) return end;
  // 30-34. The CPU record at the reset vector, the BIOS hook, the kernel-bless table.
  static CPUState cpu;
  machine_setup_cpu(&cpu);
  machine_bios_hle(in);
  ReplayHostSetup replay;
  replay.cpu = &cpu;
  replay.disc_path = in.disc_path.empty() ? nullptr : in.disc_path.c_str();
  replay.bios_path = in.bios_path.c_str();
  replay.cache_dir = in.memcard_dir.empty() ? nullptr : in.memcard_dir.c_str();
  // Hashing the disc and this program is for a later recording or playback: it starts with the guest.
  replay.defer_prefetch = true;
  replay_host_start(replay);
  uint32_t rows = 0, capacity = 0;
  if (!psx_kernel_bless_table_fits(&rows, &capacity)) {
    const char* id = psx_bios_active && psx_bios_active->identity ? psx_bios_active->identity->image_id : "?";
    std::fprintf(stderr, "tessivane: FATAL: kernel-bless table of %s has %u rows, the runtime holds %u "
                 "(PSX_KBLESS_MAX_ENTRIES)\n", id, rows, capacity);
    const uint32_t seq = s_player_message_seq;
    return refuse_start("build_defect", "This build cannot start",
                        "This build is faulty and cannot start: its table of BIOS routines has " +
                            std::to_string(rows) + " rows and the program holds " + std::to_string(capacity) +
                            ". Report it to the people who made the build.",
                        seq);
  }
  load_host_keymap(in.argv0);
  const uint32_t state_entry = machine_state_entry(in);
  if (state_entry) machine_save_states(in, state_entry);
  // Without a game config the mod session has no entry of its own: this run's booted executable's is the one.
  mod_runtime_set_program_entry(state_entry);
  // The services that follow the CPU record: online saves, the debug server, the self-check.
  psx_netplay_bind_guest_saves();
  debug_server_set_cpu(&cpu);
  host_frame_log_set_cpu(&cpu);
  psx_netplay_bind_cpu(&cpu);
  psx_selfcheck_init(&cpu, memory_get_bios_checksum(), in.entry_pc);
  psx_start_refusal_reset();
  if (!in.exe_program.empty() && !machine_exe_boot_prepare(&cpu, in.exe_program)) return 1;
  std::printf("tessivane runtime: executing from PC=0x%08X\n", cpu.pc);
  std::printf("tessivane: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
              psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  std::fflush(stdout);
  replay_digest_prefetch_release();
  machine_diagnostic_traces();
  // 39-40. An online match waits for its peer; one that went back to the lobby from there never runs.
  if (machine_online_admission(session_count()) && g_netplay_from_lobby) return 0;
  openxr_ready_execution_started();
  psx_scheduler_run(&cpu);
  return machine_after_return(cpu);
}
