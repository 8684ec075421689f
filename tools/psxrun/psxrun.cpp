// psxrun: sets the machine up as the program does, loads a PS-X EXE or a raw image into guest RAM and
// runs it in the interpreter through the scheduler, then prints registers, cycles and the SHA-256 of
// RAM and VRAM; optionally writes VRAM and the display as PNG and the SPU output as a WAV.
//
// The active back-end carries no native code: its dispatch hands every address to the dispatcher
// entry. A run ends at a stop address, after an instruction or cycle budget (checked between
// dispatches, so it may overshoot by one dispatch), after a number of VBlank edges (same check), when
// the top-level code returns, or when the dispatcher declines an address.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "config/ps1_exe_parser.h"
#include "debug/crash_trace.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "diag/diag_services.h"
#include "diag/dispatch_rings.h"
#include "diag/host_spans.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/source_gpu_runtime.h"
#include "host/debug_options.h"
#include "host/debug_server_host.h"
#include "host/frame_log.h"
#include "host/frame_loop.h"
#include "host/frame_session.h"
#include "host/host_audio.h"
#include "host/host_input.h"
#include "host/host_window.h"
#include "host/input_route_start.h"
#include "host/machine_exe_boot.h"
#include "host/machine_setup.h"
#include "host/replay_host.h"
#include "host/scripted_pad.h"
#include "host/start_refusal.h"
#include "host/startup_options.h"
#include "host/sw_present.h"
#include "host/vblank_input.h"
#include "host/video_resolution.h"
#include "host/video_start.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "media/spu_shadow.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_window.h"
#include "render/vk/vk_renderer.h"
#include "render/vk/vk_window.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/kernel_bless.h"
#include "runtime/core/load_accel.h"
#include "runtime/core/memory.h"
#include "runtime/core/mmio.h"
#include "runtime/core/psx_abi.h"
#include "runtime/core/psx_bios_registry.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/core/psx_threads.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/exec/bios_rom_dispatch.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/func_override.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/repeat_skip.h"
#include "state/psx_selfcheck.h"
#include "tools/psxrun/psxrun_output.h"
#include "tools/psxrun/psxrun_state.h"

namespace {

constexpr uint32_t kExitWordAddress = 0x8000FFFCu;  // where the guest start-up code leaves main's result

enum StopReason { kRunning, kStopAddress, kReturned, kInsnLimit, kCycleLimit, kVblanks, kDeclined, kReplayEnd };

struct RunLimits {
  uint32_t stop = 0;
  uint64_t max_insns = 0;   // 0 = none
  uint64_t max_cycles = 0;  // 0 = none
  uint64_t vblanks = 0;     // 0 = none
};

RunLimits s_limits;
StopReason s_stop = kRunning;  // written through psxrun_set_stop only
// The run loop's chain gate as words (see psxrun_chain_gate): the VBlank count its innermost loop last
// looked at, whether the run stops, and the innermost run's stop address, the shell entry and the run's
// --stop address, where the loop does more than dispatch.
DirtyRamChainWords s_gate = {&g_vblank_raise_count, 0, 0, {0, 0, 0}};
uint32_t& s_run_until = s_gate.acts_at[0];
uint32_t s_declined_pc = 0;
bool s_capture_audio = false;
// Hashing RAM and VRAM costs a noticeable share of a short run: only when something reads them.
bool s_print_hashes = false;
bool s_host_work = false;            // the host's VBlank work runs (windowed or headless)
const char* s_hires_png = nullptr;   // the displayed area at the internal scale, written at the end
const char* s_screenshot = nullptr;  // requested for the last VBlank's present
bool s_shot_requested = false;
uint32_t s_shot_seq = 0;
std::vector<int16_t> s_audio;  // interleaved left, right
// --text-guard: the program's text, registered as the static image (the guard keeps the pointer).
std::vector<uint8_t> s_text_image;
uint32_t s_text_load = 0;
uint32_t& s_boot_at = s_gate.acts_at[1];  // the BIOS's shell entry, where a program started through the
                                          // BIOS begins
Tessivane::PS1ExeHeader s_boot_header;

// The output ring holds well under a second: it is emptied between dispatches, which are far shorter.
void psxrun_drain_audio() {
  if (!s_capture_audio) return;
  spu_catch_up();
  int16_t buf[2 * 2048];
  for (uint32_t n; (n = spu_output_pop(buf, 2048)) != 0;) s_audio.insert(s_audio.end(), buf, buf + 2 * n);
}

// With the debug server up, each VBlank edge is a service point that then records a frame.
bool s_debug = false;
uint64_t s_debug_vblanks = 0;
void psxrun_debug_vblank() {
  for (; s_debug && s_debug_vblanks < g_vblank_raise_count; ++s_debug_vblanks) {
    debug_server_poll();
    // psxrun has no pad port yet: reading the overrides still plays their counts and routes.
    debug_server_get_input_override();
    debug_server_get_input_override_port2();
    debug_server_record_frame();
    host_frame_stamp(static_cast<uint32_t>(s_frame_count), static_cast<uint32_t>(g_dirty_ram_insns_run), 0);
  }
}

// --route: without the host's VBlank work, the route's part of it runs here, as the host runs it.
bool s_route = false;
void psxrun_route_vblank() {
  if (!s_route || s_host_work) return;
  s_frame_count += 1;
  if (const int word = host_input_route_vblank_word(); word >= 0) apply_input_override_to_sio(word);
}

// --pad-script, the replay options, the self-check: without the host's VBlank work, its offline
// input step runs here (the pad script's line, the replay run control, the pad applied).
bool s_replay = false;
void psxrun_input_vblank() {
  if (s_host_work || s_route || !(host_pad_script_active() || s_replay || psx_selfcheck_enabled())) return;
  int word = -1;
  vblank_offline_input(&word);
}

// --sigstop-at V: the process stops itself after VBlank V's work, its output flushed, so that a
// test (or a debugger) acts on the host between two known frames; SIGCONT resumes the run unchanged.
uint64_t s_sigstop_vblank = 0;
void psxrun_sigstop() {
  if (!s_sigstop_vblank || g_vblank_raise_count < s_sigstop_vblank) return;
  s_sigstop_vblank = 0;
  std::fflush(stdout);
  std::fflush(stderr);
  raise(SIGSTOP);
}

// The VBlank edge's host work in a tool run: the pad, then slot requests and the frame log.
void psxrun_vblank() {
  psxrun_input_vblank();
  psxrun_route_vblank();
  if (!s_host_work) host_frame_log_vblank();  // the host's VBlank work writes it otherwise
  psxrun_state_vblank();
  psx_selfcheck_finish_frame(0);
  if (s_host_work) sdl_vblank_present();
  psxrun_sigstop();
}

// --disc-select N@V: roster entry N goes into the drive at the first check after VBlank V.
int s_disc_select_entry = 0;
uint64_t s_disc_select_vblank = 0;
void psxrun_disc_select() {
  if (!s_disc_select_entry || g_vblank_raise_count < s_disc_select_vblank) return;
  if (!cdrom_disc_select(s_disc_select_entry))
    std::fprintf(stderr, "psxrun: cannot select disc %d\n", s_disc_select_entry);
  s_disc_select_entry = 0;
}

bool parse_disc_select(const char* text) {
  if (!text) return false;
  char* end = nullptr;
  const long entry = std::strtol(text, &end, 10);
  if (end == text || *end != '@' || entry < 1 || entry > 8) return false;
  const char* v = end + 1;
  const unsigned long long vblank = std::strtoull(v, &end, 10);
  if (end == v || *end != '\0') return false;
  s_disc_select_entry = static_cast<int>(entry);
  s_disc_select_vblank = vblank;
  return true;
}

void psxrun_set_stop(StopReason why) {
  s_stop = why;
  s_gate.stopped = why != kRunning;
}

bool psxrun_budget_spent() {
  psxrun_drain_audio();
  psx_selfcheck_flush_load();  // between dispatches, where a self-check reload may resume the guest
  psxrun_disc_select();
  if (!s_host_work) psxrun_debug_vblank();  // the host's VBlank work serves requests and counts frames
  if (s_limits.max_insns && g_dirty_ram_insns_run >= s_limits.max_insns) psxrun_set_stop(kInsnLimit);
  if (s_limits.max_cycles && psx_get_cycle_count() >= s_limits.max_cycles) psxrun_set_stop(kCycleLimit);
  if (s_limits.vblanks && g_vblank_raise_count >= s_limits.vblanks) psxrun_set_stop(kVblanks);
  if (s_screenshot && !s_shot_requested && s_limits.vblanks && g_vblank_raise_count + 1 >= s_limits.vblanks)
    s_shot_seq = present_shot_seq(), s_shot_requested = present_shot_request(s_screenshot);
  return s_stop != kRunning;
}

void psxrun_stop(StopReason why) {
  psxrun_set_stop(why);
  // An ended run has no guest thread to go back to: the scheduler loop must not resume one.
  psx_scheduler_set_return_tcb(0);
}

void psxrun_run_until_inner(CPUState* cpu, uint32_t address, uint32_t until);

// The VBlank count at which psxrun_budget_spent last found nothing to do.
uint64_t s_budget_quiet_vblanks = ~uint64_t(0);

// Whether psxrun_budget_spent can have work between two of its calls with the same VBlank count:
// audio capture, the self-check and the instruction and cycle limits can.
bool psxrun_budget_needs_every_dispatch() {
  return s_capture_audio || psx_selfcheck_enabled() || s_limits.max_insns || s_limits.max_cycles || s_screenshot;
}

// Whether the loop below, back from a dispatch with pc at `pc`, would only dispatch `pc` again. With no
// new VBlank edge its VBlank steps (disc selection, debug frames, the VBlank limit) found nothing to do.
bool psxrun_chain_gate(uint32_t pc) { return dirty_ram_chain_words_agree(s_gate, pc); }

// Runs from `address` until pc reaches `until` (0 = until the code returns with pc 0). A top-level
// return only ends this dispatch: the scheduler loop may still go back to another guest thread.
void psxrun_run_until(CPUState* cpu, uint32_t address, uint32_t until) {
  const uint32_t outer_until = s_run_until;
  psxrun_run_until_inner(cpu, address, until);
  s_run_until = outer_until;
}

void psxrun_run_until_inner(CPUState* cpu, uint32_t address, uint32_t until) {
  cpu->pc = address;
  while (s_stop == kRunning) {
    const uint32_t pc = cpu->pc;
    if (pc == 0) return;
    if (until != 0 && pc == until) return;
    if (s_boot_at != 0 && pc == s_boot_at) {
      s_boot_at = 0;
      fntrace_mark_game_started();
      machine_exec_through_bios(cpu, s_boot_header);
      if (!s_text_image.empty()) dirty_ram_clear_image_baseline();
      continue;
    }
    if (s_limits.stop != 0 && pc == s_limits.stop) return psxrun_stop(kStopAddress);
    // With no new VBlank edge since it last found nothing, and nothing of it needing every dispatch,
    // it would find nothing again (a guest call's nested loop comes here at every call).
    const bool every = psxrun_budget_needs_every_dispatch();
    if (every || g_vblank_raise_count != s_budget_quiet_vblanks) {
      if (psxrun_budget_spent()) return psxrun_stop(s_stop);
      s_budget_quiet_vblanks = g_vblank_raise_count;
    }
    // A return into kernel RAM or ROM always ends the interpreter's block, so a nested call that
    // returns there can leave the interpreter watching the run's own stop address instead.
    const bool until_ends_block = until != 0 && ((until & 0x1FFFFFFFu) < 0x10000u || (until & 0x1FFFFFFFu) >= 0x1FC00000u);
    const uint32_t stop = until != 0 && !(until_ends_block && s_limits.stop != 0) ? until : s_limits.stop;
    s_run_until = until;
    s_gate.edge_seen = g_vblank_raise_count;
    if (!psx_bios_runner_dispatch(cpu, pc, stop, every ? nullptr : psxrun_chain_gate)) {
      s_declined_pc = pc;
      return psxrun_stop(kDeclined);
    }
  }
}

void psxrun_dispatch(CPUState* cpu, uint32_t address) { psxrun_run_until(cpu, address, 0); }

// A guest call returns when control comes back to its return address; pc 0 then says "returned".
void psxrun_dispatch_call(CPUState* cpu, uint32_t address, uint32_t return_address) {
  psxrun_run_until(cpu, address, return_address);
  if (s_stop == kRunning && cpu->pc == return_address) cpu->pc = 0;
}

const PsxBiosIdentity kPsxrunIdentity = {0, 0, 0, 0, 0, 0, 0, 0, "", "psxrun", 0};
const PsxBiosBackend kPsxrunBackend = {&kPsxrunIdentity, psxrun_dispatch, psxrun_dispatch_call, nullptr, 0, nullptr,
                                       0, nullptr};

bool parse_u64(const char* text, uint64_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

bool parse_u32(const char* text, uint32_t* out) {
  uint64_t v;
  if (!parse_u64(text, &v) || v > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

void usage() {
  std::fprintf(stderr,
               "usage: psxrun [options] PROGRAM\n"
               "  PROGRAM           a PS-X EXE, or a raw image with --raw\n"
               "  --raw ADDR        load PROGRAM as raw bytes at guest address ADDR (entry ADDR)\n"
               "  --entry ADDR      start here instead\n"
               "  --bios FILE       BIOS image (default: all-zero ROM); a program is started through it\n"
               "                    when it is the built-in BIOS\n"
               "  --sr VALUE        initial COP0 SR (default 0)\n"
               "  --stop ADDR       stop when execution reaches ADDR\n"
               "  --stop-at-break   stop at the first BREAK of the start-up code (PROGRAM's own when\n"
               "                    --entry starts elsewhere, e.g. a BIOS booting it from a disc)\n"
               "  --max-insns N     stop after about N interpreted instructions\n"
               "  --max-cycles N    stop after about N guest cycles\n"
               "  --vblanks N       stop after N VBlank edges\n"
               "  --expect-exit V   exit status 0 only when the exit word equals V\n"
               "  --expect-vram-sha256 HEX  exit status 0 only when VRAM has this SHA-256\n"
               "  --hashes          print the SHA-256 of RAM and VRAM at the end\n"
               "  --shards DIR      run natively what the shard cache under DIR serves\n"
               "  --game NAME       game folder in the shard cache (default: the program's file name)\n"
               "  --hash HEX        configuration hash of the shard cache tag (default 0)\n"
               "  --expect-native   exit status 0 only when some call ran natively\n"
               "  --vram-png FILE   write the whole VRAM (1024x512) as PNG\n"
               "  --display-png FILE  write the displayed area as PNG\n"
               "  --wav FILE        write the SPU output as a 44.1 kHz stereo WAV\n"
               "  --debug-port N    serve the debug server on 127.0.0.1:N (1..65535)\n"
               "  --debug-dir DIR   the one folder its dumps and screenshots go to (default: the working directory)\n"
               "  --debug-hold      keep serving it after the guest stops (until killed)\n"
               "  --crash-report    install the crash handlers and BIOS phase report as the program does:\n"
               "                    psx_last_run_report.json at exit, a freeze dump on a fatal fault\n"
               "  --disc IMAGE      mount this disc image in the CD-ROM drive; repeated, a roster\n"
               "  --disc-select N@V swap to roster entry N after VBlank V\n"
               "  --sigstop-at V    stop the process (SIGSTOP) after VBlank V's work; SIGCONT resumes it\n"
               "  --state-dir DIR   save-state slot directory (default: the working directory)\n"
               "  --save-slot S@V   save slot S at the first safe point after VBlank V\n"
               "  --load-slot S@V   load slot S at the first safe point after VBlank V\n"
               "  --frame-log FILE  per VBlank: guest cycle, pc, CRC-32 of RAM and VRAM\n"
               "  --card1 FILE, --card2 FILE  memory card files of slots 1 and 2 (created when missing)\n"
               "  --pad-script FILE  pad input per VBlank: BUTTONS [A0 A1 A2 A3 [TYPE [ANALOG]]]\n"
               "  --route FILE      play an input route from the first VBlank, started as the program starts it\n"
               "  --record-replay F  record the pad into replay F from an anchor (exit 0 when written, else 5)\n"
               "  --replay-at V     take the recording's anchor after VBlank V (default 1)\n"
               "  --power-on        record from power-on with the memory cards instead\n"
               "  --play-replay F   play replay F; the run ends with it (exit 0 in sync, 3 diverged, 4 else)\n"
               "  --verdict FILE    the playback's verdict JSON\n"
               "  --texture-pack DIR  replacement textures from the pack folder DIR (made with its folders when new)\n"
               "  --texture-dump    with --texture-pack, dump the textures drawn into DIR/dumps\n"
               "  --renderer NAME   software (default), opengl or vulkan (on a hidden window, failing without one; with\n"
               "                    --window on that window, which then presents it)\n"
               "  --scale N         internal scale of the software (1..4), opengl (1..32) or vulkan (1..4)\n"
               "                    renderer\n"
               "  --hires-png FILE  write the displayed area at the internal scale as PNG\n"
               "  --render-thread N  the host's OpenGL render thread, N frames in flight (1..8; opengl, host work)\n"
               "  --window          run the host's VBlank work in a 640x480 window\n"
               "  --headless-host   run the host's VBlank work without a window\n"
               "  --uncapped        no frame pacing\n"
               "  --present-thread  with the render thread, buffer swaps on a present thread of their own\n"
               "  --audio           play the SPU through the host's audio device (silent with --headless-host)\n"
               "  --screenshot FILE  PNG of the window after the last present (with --window)\n"
               "  --rewind-to T@V   with PSX_REWIND: restore rewind tick T at the first safe point after VBlank V\n"
               "  --rewind-panel-png FILE  with PSX_REWIND: the rewind browser's panel at the end\n"
               "  --faithful-gpu    the faithful GPU timing model (bounded-quad GPU, NTSC raster field model)\n"
               "  --text-guard      the program's text is the static image: native text is checked against it\n"
               "  --cycle-scale N   instructions charge 1/N of their guest cycles (1..64)\n"
               "  --idle-skip-site ADDR  a check site where a RAM counter counts as idle progress (repeated)\n");
}

const char* stop_name(StopReason r) {
  switch (r) {
    case kStopAddress: return "stop-address";
    case kReturned: return "returned";
    case kInsnLimit: return "instruction-limit";
    case kCycleLimit: return "cycle-limit";
    case kVblanks: return "vblanks";
    case kDeclined: return "declined";
    case kReplayEnd: return "replay-end";
    default: return "running";
  }
}

bool read_file(const char* path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void load_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + static_cast<uint32_t>(i), bytes[i]);
  const uint32_t p = (address & 0x1FFFFFFFu) & g_psx_ram_mask;
  dirty_ram_mark_executable_range(p, static_cast<uint32_t>(bytes.size()));
}

// The text is the static image: RAM from its load address up to its end is native text, checked
// against the image; at the entry (here, or after the BIOS's Exec) the loaders' dirty marks go.
void psxrun_text_guard_begin(bool through_bios) {
  g_text_image_lo = s_text_load;
  g_overlay_region_floor = s_text_load + static_cast<uint32_t>(s_text_image.size());
  dirty_ram_register_text_image(s_text_load, s_text_image.data(), static_cast<uint32_t>(s_text_image.size()));
  if (!through_bios) dirty_ram_clear_image_baseline();
}

// The first BREAK within the first 256 words from the entry, or 0.
uint32_t find_startup_break(uint32_t entry) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t w = 0;
    if (!psx_peek_word(entry + 4 * i, &w)) return 0;
    if ((w & 0xFC00003Fu) == 0x0000000Du) return entry + 4 * i;
  }
  return 0;
}

// The replay options, mapped onto the host's replay settings: the run control then records or plays
// at the offline VBlanks, and a replay's end exits through psxrun's summary.
struct ReplayOptions {
  const char* record = nullptr;   // --record-replay F
  bool power_on = false;          // --power-on
  uint64_t record_at = 1;         // --replay-at V: the VBlank whose safe point takes the anchor
  const char* play = nullptr;     // --play-replay F
  const char* verdict = nullptr;  // --verdict V.json
};

bool replay_settings(const ReplayOptions& o) {
  if ((o.record && o.play) || (o.power_on && !o.record) || (o.verdict && !o.play)) return false;
  if (o.play) g_replay_cli_path = o.play;
  if (o.verdict) g_replay_cli_verdict = o.verdict;
  if (o.record && o.power_on) {
    g_replay_tool_options.record_boot = true;
    g_replay_record_boot_file = o.record;
  } else if (o.record) {
    // An anchor is a save state, and save states need the deterministic thread model: say so up front
    // rather than leave the host's refusal ("cannot be requested now") unexplained.
    if (!psx_hle_scheduler_enabled())
      std::fprintf(stderr, "psxrun: --record-replay takes its anchor from a save state, which needs "
                           "PSX_HLE_SCHEDULER=1 (or record from --power-on)\n");
    // The host counts offline VBlanks from 0: the anchor after VBlank V is asked at index V - 1.
    g_replay_tool_options.record_file = o.record;
    g_replay_tool_options.record_at = static_cast<int64_t>(o.record_at ? o.record_at - 1 : 0);
  }
  g_replay_tool_options.exit_at_end = true;
  return true;
}

// What the run's end reads of the options.
struct RunEnd {
  CPUState* cpu = nullptr;
  bool opengl = false, audio = false;  // audio: the host's audio device (with the host work)
  bool expect_native = false, expect = false, debug_hold = false;
  const char* shards = nullptr;
  const char* vram_png = nullptr;
  const char* display_png = nullptr;
  const char* wav = nullptr;
  const char* rewind_panel = nullptr;
  const char* expected_vram = nullptr;
  uint32_t expected_exit = 0;
};
RunEnd s_end;
bool s_vulkan = false;
SDL_Window* s_vk_window = nullptr;

int psxrun_finish(int replay_status);

// A replay's end: the summary, then the host's exit with psxrun's status.
int psxrun_replay_end(const char*, int status) {
  psxrun_set_stop(kReplayEnd);
  return psxrun_finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  debug_server_host_install();  // what the debug server asks of the host, as tessivane installs it
  // The options the run's end reads are kept where it reads them.
  auto& [cpu_ptr, opengl, audio, expect_native, expect, debug_hold, shards, vram_png, display_png, wav, rewind_panel,
         expected_vram, expected_exit] = s_end;
  const char* program = nullptr;
  const char* bios = "/dev/zero";
  const char* game = nullptr;
  const char* disc = nullptr;
  std::vector<const char*> roster;
  uint32_t config_hash = 0;
  bool faithful_gpu = false;
  int gl_scale = 1, render_thread = 0;
  HostVideoStartOptions host_video;
  bool raw = false, stop_at_break = false, have_entry = false;
  bool crash_report = false;
  int debug_port = 0;
  const char* debug_dir = nullptr;
  const char* state_dir = nullptr;
  const char* frame_log = nullptr;
  PsxrunSlotRequest save_slot, load_slot, rewind_to;
  const char* cards[2] = {nullptr, nullptr};
  const char* pad_script = nullptr;
  const char* texture_pack = nullptr;
  bool texture_dump = false;
  ReplayOptions replay;
  uint32_t raw_address = 0, entry = 0, sr = 0;
  bool text_guard = false;
  uint32_t entry_site = 0;
  uint32_t cycle_scale = 1;
  std::vector<uint32_t> idle_sites;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (a == "--raw") ok = raw = parse_u32(v, &raw_address), ++i;
    else if (a == "--entry") ok = have_entry = parse_u32(v, &entry), ++i;
    else if (a == "--bios") ok = v != nullptr, bios = v, ++i;
    else if (a == "--sr") ok = parse_u32(v, &sr), ++i;
    else if (a == "--stop") ok = parse_u32(v, &s_limits.stop), ++i;
    else if (a == "--stop-at-break") stop_at_break = true;
    else if (a == "--hashes") s_print_hashes = true;
    else if (a == "--max-insns") ok = parse_u64(v, &s_limits.max_insns), ++i;
    else if (a == "--max-cycles") ok = parse_u64(v, &s_limits.max_cycles), ++i;
    else if (a == "--vblanks") ok = parse_u64(v, &s_limits.vblanks), ++i;
    else if (a == "--vram-png") ok = (vram_png = v) != nullptr, ++i;
    else if (a == "--display-png") ok = (display_png = v) != nullptr, ++i;
    else if (a == "--hires-png") ok = (s_hires_png = v) != nullptr, ++i;
    else if (a == "--wav") ok = (wav = v) != nullptr, ++i;
    else if (a == "--renderer")
      ok = v && ((opengl = !strcmp(v, "opengl")) || (s_vulkan = !strcmp(v, "vulkan")) || !strcmp(v, "software")), ++i;
    else if (a == "--scale") ok = v && (gl_scale = atoi(v)) >= 1 && gl_scale <= 32, ++i;
    else if (a == "--render-thread") ok = v && (render_thread = atoi(v)) >= 1 && render_thread <= 8, ++i;
    else if (a == "--expect-vram-sha256") ok = (expected_vram = v) != nullptr, ++i;
    else if (a == "--shards") ok = (shards = v) != nullptr, ++i;
    else if (a == "--game") ok = (game = v) != nullptr, ++i;
    else if (a == "--hash") ok = parse_u32(v, &config_hash), ++i;
    else if (a == "--expect-native") expect_native = true;
    else if (a == "--debug-port") {
      std::string refused;
      if (!host_debug_port_parse(v, &debug_port, &refused))
        return std::fprintf(stderr, "psxrun: %s\n", refused.c_str()), 2;
      ++i;
    } else if (a == "--debug-dir") ok = (debug_dir = v) != nullptr, ++i;
    else if (a == "--debug-hold") debug_hold = true;
    else if (a == "--crash-report") crash_report = true;
    else if (a == "--disc") ok = v != nullptr && roster.size() < 8, roster.push_back(v), disc = roster.front(), ++i;
    else if (a == "--disc-select") ok = parse_disc_select(v), ++i;
    else if (a == "--sigstop-at") ok = parse_u64(v, &s_sigstop_vblank) && s_sigstop_vblank > 0, ++i;
    else if (a == "--state-dir") ok = (state_dir = v) != nullptr, ++i;
    else if (a == "--save-slot") ok = psxrun_parse_slot_request(v, &save_slot), ++i;
    else if (a == "--load-slot") ok = psxrun_parse_slot_request(v, &load_slot), ++i;
    else if (a == "--frame-log") ok = (frame_log = v) != nullptr, ++i;
    else if (a == "--rewind-to") ok = psxrun_parse_rewind_request(v, &rewind_to), ++i;
    else if (a == "--rewind-panel-png") ok = (rewind_panel = v) != nullptr, ++i;
    else if (a == "--card1" || a == "--card2") ok = (cards[a == "--card2"] = v) != nullptr, ++i;
    else if (a == "--pad-script") ok = (pad_script = v) != nullptr, ++i;
    else if (a == "--texture-pack") ok = (texture_pack = v) != nullptr, ++i;
    else if (a == "--texture-dump") texture_dump = true;
    else if (a == "--route") ok = v && !s_route && setenv("PSX_INPUT_ROUTE_FILE", v, 1) == 0, s_route = true, ++i;
    else if (a == "--record-replay") ok = (replay.record = v) != nullptr, ++i;
    else if (a == "--replay-at") ok = parse_u64(v, &replay.record_at), ++i;
    else if (a == "--power-on") replay.power_on = true;
    else if (a == "--play-replay") ok = (replay.play = v) != nullptr, ++i;
    else if (a == "--verdict") ok = (replay.verdict = v) != nullptr, ++i;
    else if (a == "--window") s_host_work = host_video.window = true;
    else if (a == "--headless-host") s_host_work = true, host_video.window = false;
    else if (a == "--uncapped") host_video.uncapped = true;
    else if (a == "--present-thread") g_present_thread = 1;
    else if (a == "--audio") audio = true;
    else if (a == "--screenshot") ok = (s_screenshot = v) != nullptr, ++i;
    else if (a == "--expect-exit") ok = expect = parse_u32(v, &expected_exit), ++i;
    else if (a == "--faithful-gpu") faithful_gpu = true;
    else if (a == "--text-guard") text_guard = true;
    else if (a == "--cycle-scale") ok = parse_u32(v, &cycle_scale) && cycle_scale >= 1 && cycle_scale <= 64, ++i;
    else if (a == "--idle-skip-site") ok = parse_u32(v, &entry_site) && idle_sites.size() < 16, idle_sites.push_back(entry_site), ++i;
    else if (a == "-h" || a == "--help") return usage(), 0;
    else if (!a.empty() && a[0] != '-' && !program) program = argv[i];
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "psxrun: bad argument: %s\n", a.c_str());
      usage();
      return 2;
    }
  }
  if (!program || ((game || expect_native) && !shards) || (debug_hold && !debug_port) || (s_route && pad_script) ||
      (audio && (!s_host_work || wav)) || (render_thread && (!opengl || !s_host_work)) || (s_vulkan && gl_scale > 4) || (!opengl && !s_vulkan && gl_scale > 4)) {
    usage();
    return 2;
  }
  const std::string game_name = game ? game : std::filesystem::path(program).stem().string();
  if (crash_report) psx_diagnostics_install();

  // The renderer request comes first; then the machine as the program sets it up. In a window the
  // host's video start brings OpenGL up on the window, as the program does; otherwise it draws on a
  // hidden one.
  const bool gl_in_window = opengl && s_host_work && host_video.window;
  SDL_Window* gl_window = opengl && !gl_in_window ? gl_start_offscreen(gl_scale) : nullptr;
  if (opengl && !gl_in_window && !gl_window) {
    std::fprintf(stderr, "psxrun: the OpenGL renderer is not available\n");
    return 1;
  }
  if (faithful_gpu) {
    // The selectors the GPU and the core read; the machine set-up then starts the model.
    setenv("PSX_GPU_DMA_MODEL", "source-2.2.2-bounded-quad", 0);
    setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "source-2.2.2-ntsc-raster", 0);
    setenv("PSX_INPUT_ROUTE_FILE", "", 0);
  }
  // Vulkan takes the table first and sets up after the devices, whose VRAM its first upload stages:
  // on a hidden window of its own, or with --window on the host's window, which then presents it.
  const bool vk_windowed = s_vulkan && s_host_work && host_video.window;
  host_video.vulkan = vk_windowed;
  if (s_vulkan) {
    if (!vk_windowed) s_vk_window = vk_open_hidden_window();
    VK_BACKEND.set_scale(gl_scale);
  }
  MachineSetupInputs machine;
  machine.bios_path = bios;
  machine.disc_path = disc;
  machine.disc_roster = roster.data();
  machine.disc_count = static_cast<int>(roster.size());
  machine.renderer_backend = gl_window ? 1 : s_vulkan ? 2 : 0;
  machine.debug_server = debug_port && debug_server_would_listen(1);
  machine.cards[0] = {cards[0], cards[0] != nullptr};
  machine.cards[1] = {cards[1], cards[1] != nullptr};
  if (machine_setup_devices(machine) == kMachineDiscNotMounted) {
    std::fprintf(stderr, "psxrun: cannot open disc %s\n", disc);
    return 2;
  }
  if (!opengl && !s_vulkan) gr_set_scale(gl_scale);
  // The precise-geometry session, as the program arms it (the settings, a plug-in's request and the
  // environment's PSX_GEOMETRY_CORRECTION and related switches).
  PgxpSessionReport pgxp_report;
  const PgxpSessionDecision precise = video_arm_precise_geometry(false, &pgxp_report);
  if (precise.geometry || precise.texture)
    std::printf("psxrun: geometry correction %s, perspective texturing %s%s\n", precise.geometry ? "on" : "off",
                precise.texture ? "on" : "off", precise.culling ? ", precise culling" : "");
  if (s_vulkan && !vk_windowed && (!s_vk_window || !vk_renderer_init_context(s_vk_window))) {
    std::fprintf(stderr, "psxrun: the Vulkan renderer is not available\n");
    return 1;
  }
  if (s_route) {
    sio_set_pad_connected(0, 1);
    HostRouteStart route;
    route.disc_path = disc;
    route.bios_path = bios;
    route.roster = roster.data();
    route.roster_count = static_cast<int>(roster.size());
    if (const int end = host_input_route_start(route); end >= 0) return end;
  }
  if (pad_script) {
    std::string error;
    if (!host_pad_script_load(pad_script, &error)) return std::fprintf(stderr, "psxrun: %s\n", error.c_str()), 2;
  }
  s_replay = replay.record || replay.play;
  if (s_replay) sio_set_pad_connected(0, 1);
  s_capture_audio = wav != nullptr;
  if (!s_host_work) g_headless = 1;  // no window: the host's offline input step takes its headless path
  host_video.argv0 = argv[0];
  if (render_thread) g_render_thread = 1, g_render_thread_frames = render_thread;  // the host's own settings
  if (gl_in_window) {
    host_video.renderer = 1, g_video_scale = gl_scale;  // the host's own settings
    video_start_post_look();  // the window's post-processing as the program composes it
  }
  if (s_host_work && host_video_start(host_video) != 0) return 2;
  if (gl_in_window && !g_gl_active) {
    std::fprintf(stderr, "psxrun: the OpenGL renderer is not available\n");
    return 1;
  }
  if (audio && host_video.window) host_audio_start(180);
  else if (audio) host_audio_start_headless();
  CPUState cpu;
  machine_setup_cpu(&cpu);
  if (texture_dump && !texture_pack) return std::fprintf(stderr, "psxrun: --texture-dump needs --texture-pack\n"), 2;
  if (texture_pack && !machine_setup_texture_pack(texture_pack, texture_dump)) return 2;
  psx_guest_cycle_scale_set(cycle_scale);
  psx_idle_skip_attach_bus();
  psx_idle_skip_set_store_counter_sites(idle_sites.data(), static_cast<int>(idle_sites.size()));
  cpu.cop0[PSX_COP0_SR] = sr;
  if (debug_port) {
    debug_server_set_output_dir(debug_dir);  // null: the working directory, as every other file of a run
    debug_server_request(1);
    debug_server_apply_request(debug_port);
    debug_server_set_cpu(&cpu);
    s_debug = true;
  }

  std::vector<uint8_t> bytes;
  if (raw) {
    if (!read_file(program, &bytes)) {
      std::fprintf(stderr, "psxrun: cannot read %s\n", program);
      return 2;
    }
    load_bytes(raw_address, bytes);
    cpu.pc = raw_address;
  } else {
    std::string error;
    const auto exe = Tessivane::PS1ExeParser::parse_file(program, error);
    if (!exe) {
      std::fprintf(stderr, "psxrun: %s: %s\n", program, error.c_str());
      return 2;
    }
    load_bytes(exe->header.load_address(), exe->text);
    cpu.pc = exe->header.entry_pc();
    cpu.gpr[28] = exe->header.initial_gp();
    if (exe->header.stack_base() != 0) cpu.gpr[29] = cpu.gpr[30] = exe->header.stack_base() + exe->header.stack_offset();
    s_boot_header = exe->header;
    if (text_guard) s_text_image = exe->text, s_text_load = exe->header.load_address() & 0x1FFFFFFFu;
  }
  const uint32_t program_entry = cpu.pc;
  if (have_entry) cpu.pc = entry;
  // The program is the game: its first dispatch to the entry marks the game started.
  fntrace_set_game_range(cpu.pc);
  if (stop_at_break && s_limits.stop == 0) {
    s_limits.stop = find_startup_break(cpu.pc);
    if (s_limits.stop == 0 && have_entry) s_limits.stop = find_startup_break(program_entry);
    if (s_limits.stop == 0) {
      std::fprintf(stderr, "psxrun: no BREAK in the start-up code at 0x%08X\n", cpu.pc);
      return 2;
    }
  }
  s_gate.acts_at[2] = s_limits.stop;  // fixed from here on
  // Through the built-in BIOS: from reset to its shell entry, then the program as its boot executable.
  const PsxBiosBackend* boot_bios = (raw || have_entry) ? nullptr : machine_bios_for_exe_boot(bios);
  PsxBiosBackend backend = kPsxrunBackend;
  if (boot_bios) {
    backend.identity = boot_bios->identity;
    s_boot_at = 0x80000000u | boot_bios->identity->shell_entry_phys;
    cpu.pc = kMachineResetVector;
    std::printf("bios: %s, program started at its shell entry 0x%08X\n", boot_bios->identity->image_id, s_boot_at);
  }

  // No static text image: all of RAM is overlay space, so the interpreter takes any RAM address.
  g_overlay_region_floor = 0;
  g_text_image_lo = 0;
  if (text_guard && !s_text_image.empty()) psxrun_text_guard_begin(boot_bios != nullptr);
  if (shards) overlay_loader_init(shards, game_name.c_str(), config_hash);
  if (s_replay && !state_dir) state_dir = ".";  // replay anchors go through the slots' requests
  if (!psxrun_state_begin(&cpu, cpu.pc, state_dir, save_slot, load_slot, frame_log)) return 2;
  if (s_replay) {
    if (!replay_settings(replay)) return usage(), 2;
    ReplayHostSetup setup;
    setup.cpu = &cpu;
    setup.disc_path = disc;
    setup.bios_path = bios;
    replay_host_start(setup);
    replay_run_set_end_hook(psxrun_replay_end);
  }
  psxrun_rewind_begin(cpu.pc, rewind_to);
  if (!boot_bios) fntrace_mark_game_started();
  psx_selfcheck_init(&cpu, memory_get_bios_checksum(), cpu.pc);
  gpu_set_vblank_callback(psxrun_vblank);
  dirty_ram_chain_gate_words(psxrun_chain_gate, &s_gate);
  psx_bios_activate(&backend);
  std::printf("thread scheduler: %s\n", psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  cpu_ptr = &cpu;
  psx_scheduler_run(&cpu);
  if (s_stop == kRunning) psxrun_set_stop(kReturned);  // the loop found nothing left to run
  return psxrun_finish(s_replay ? replay_run_finish() : -1);
}

namespace {

// The run's end: the summary, the output files, the exit status.
int psxrun_finish(int replay_status) {
  const auto& [cpu_ptr, opengl, audio, expect_native, expect, debug_hold, shards, vram_png, display_png, wav,
               rewind_panel, expected_vram, expected_exit] = s_end;
  CPUState& cpu = *cpu_ptr;
  psxrun_drain_audio();
  psxrun_state_end();
  memcard_flush_all();

  std::printf("stop: %s pc=0x%08X\n", stop_name(s_stop), cpu.pc);
  if (s_stop == kDeclined)
    std::printf("declined: 0x%08X %s\n", s_declined_pc, g_unsupported_seen ? g_unsupported_reason : "not interpretable");
  std::printf("instructions: %" PRIu64 "\ncycles: %" PRIu64 "\nvblanks: %" PRIu64 "\n", g_dirty_ram_insns_run,
              psx_get_cycle_count(), g_vblank_raise_count);
  std::printf("idle-skip: %" PRIu64 " skips, %" PRIu64 " cycles\n", g_idle_skip_count, g_idle_skip_cycles);
  std::printf("repeat-skip: %" PRIu64 " skips, %" PRIu64 " instructions\n", g_repeat_skip_count, g_repeat_skip_insns);
  std::printf("open bus: %" PRIu64 " reads, %" PRIu64 " writes\n", g_io_openbus_reads, g_io_openbus_writes);
  for (int i = 0; i < 32; ++i)
    std::printf("r%02d=%08X%s", i, psx_cpu_observed_gpr(&cpu, i), (i % 4 == 3) ? "\n" : " ");
  std::printf("hi=%08X lo=%08X sr=%08X cause=%08X epc=%08X badvaddr=%08X\n", cpu.hi, cpu.lo, cpu.cop0[PSX_COP0_SR],
              cpu.cop0[PSX_COP0_CAUSE], cpu.cop0[PSX_COP0_EPC], cpu.cop0[PSX_COP0_BADVADDR]);
  uint32_t exit_word = 0;
  psx_peek_word(kExitWordAddress, &exit_word);
  std::printf("exit: 0x%08X\n", exit_word);
  if (source_gpu_runtime_active()) {
    SourceGpuClockState clock;
    SourceGpuHandoffCounters h;
    source_gpu_runtime_copy(&clock, nullptr);
    source_gpu_runtime_handoff_counters(&h);
    std::printf("frame_returns: %u\nhandoff: taken=%" PRIu64 " slot_taken=%" PRIu64 " slot_skipped=%" PRIu64
                " first_pc=0x%08X\n",
                clock.frame_returns, h.taken, h.slot_taken, h.slot_skipped, h.first_pc);
  }
  if (s_print_hashes) {
    uint8_t digest[32];
    psx_sha256_compute(memory_get_ram_ptr(), g_psx_ram_size, digest);
    std::printf("ram_sha256: ");
    for (uint8_t b : digest) std::printf("%02x", b);
    std::printf("\n");
  }
  if (opengl) gl_renderer_sync_cpu();
  if (s_vulkan) vk_renderer_sync_cpu();
  // A Vulkan run whose renderer was not up drew nothing of what it was asked to.
  const bool vulkan_down = s_vulkan && !vk_renderer_ready();
  const std::string vram_sha = s_print_hashes || expected_vram ? psxrun_vram_sha256() : std::string();
  if (s_print_hashes) std::printf("vram_sha256: %s\n", vram_sha.c_str());
  if (s_capture_audio)
    std::printf("audio_frames: %zu dropped: %" PRIu64 "\n", s_audio.size() / 2, spu_output_overflow_drops());

  uint64_t native_calls = 0;
  if (shards) {
    int loaded = 0, again = 0;
    uint32_t invalidations = 0, zero = 0, pc = 0, addr = 0, size = 0, revalidations = 0;
    uint64_t refused = 0, stale = 0;
    overlay_loader_get_counters(&loaded, &invalidations, &zero, &native_calls, &refused, &stale, &pc, &addr, &size,
                                &again, &revalidations);
    std::printf("shards: %d native_calls: %" PRIu64 " refused: %" PRIu64 "\n", loaded, native_calls, refused);
    uint64_t diffs = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&diffs, &divergences, nullptr);
    std::printf("diff: calls: %" PRIu64 " divergences: %" PRIu64 "\n", diffs, divergences);
    std::printf("slices: fired: %" PRIu64 " irqs: %" PRIu64 "\n", g_slice_fired, g_slice_irq_taken);
  }

  std::string error;
  bool written = true;
  if (vram_png && !psxrun_write_vram_png(vram_png, &error))
    written = false, std::fprintf(stderr, "psxrun: %s: %s\n", vram_png, error.c_str());
  if (display_png && !psxrun_write_display_png(display_png, &error))
    written = false, std::fprintf(stderr, "psxrun: %s: %s\n", display_png, error.c_str());
  if (s_hires_png && !psxrun_write_hires_png(s_hires_png, opengl, &error))
    written = false, std::fprintf(stderr, "psxrun: %s: %s\n", s_hires_png, error.c_str());
  if (s_screenshot && !host_video_serve_screenshot(s_screenshot, s_shot_requested, s_shot_seq))
    written = false, std::fprintf(stderr, "psxrun: %s: screenshot not written\n", s_screenshot);
  // After the pictures: ending the pack puts the original texels back into the renderer's VRAM.
  machine_texture_pack_end();
  if (audio) {
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate);
    std::printf("audio: device %s legacy %d rate %d fill_ms %.1f underruns %" PRIu64 " overflow_drops %" PRIu64 "\n",
                sdl_audio_device ? "open" : "none", legacy, rate, fill, underruns, drops);
    host_audio_stop();
  }
  if (s_host_work) host_video_stop();
  if (!psxrun_rewind_end(rewind_panel)) written = false;
  if (wav && !psxrun_write_wav(wav, s_audio, &error))
    written = false, std::fprintf(stderr, "psxrun: %s: %s\n", wav, error.c_str());

  if (s_vk_window) vk_stop_offscreen(s_vk_window);
  std::fflush(stdout);
  while (debug_hold) debug_server_poll(), usleep(1000);
  if (s_stop == kDeclined) return 3;
  if (!written) return 2;
  if (vulkan_down) {
    std::fprintf(stderr, "psxrun: the Vulkan renderer was not set up: nothing was drawn\n");
    return 1;
  }
  if (s_replay) return replay_status;
  if (expect_native && native_calls == 0) {
    std::fprintf(stderr, "psxrun: no call ran natively (%s)\n", overlay_loader_last_msg());
    return 1;
  }
  if (expected_vram && vram_sha != expected_vram) {
    std::fprintf(stderr, "psxrun: VRAM SHA-256 %s, expected %s\n", vram_sha.c_str(), expected_vram);
    return 1;
  }
  // The exit word is only meaningful once the program got to its end (RAM starts zeroed).
  if (expect && s_stop != kStopAddress && s_stop != kReturned) {
    std::fprintf(stderr, "psxrun: the program did not finish (%s)\n", stop_name(s_stop));
    return 1;
  }
  if (expect && exit_word != expected_exit) {
    std::fprintf(stderr, "psxrun: exit word 0x%08X, expected 0x%08X\n", exit_word, expected_exit);
    return 1;
  }
  return 0;
}

}  // namespace
