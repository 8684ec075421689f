// Scripted runs at VBlank: the wall-clock exit timer and the replay run control (when a replay
// starts playing or recording, the pad word a recorded frame gets, when a scripted recording stops,
// fast replays, and the exit status and origin a scripted run ends with).
#include <SDL3/SDL_timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/psx_env.h"
#include "diag/exit_origin.h"
#include "host/frame_pacing.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/pad_external_input.h"
#include "host/replay_frame.h"
#include "host/replay_host.h"
#include "host/scripted_pad.h"
#include "host/startup_options.h"
#include "input/psx_net_pad.h"
#include "overlay/host_osd.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/overlay_shadow.h"
#include "state/replay_session.h"

namespace {

ReplayEndHook s_end_hook = nullptr;

[[noreturn]] void scripted_exit(const char* origin, int status) {
  std::fflush(stdout);
  psx_crash_trace_set_exit_origin(origin);
  std::exit(status);
}

// A replay's scripted exit: the end hook first, which may change the status.
[[noreturn]] void replay_exit(const char* origin, int status) {
  if (ReplayEndHook hook = s_end_hook) {
    s_end_hook = nullptr;  // once, should the hook itself end through here
    status = hook(origin, status);
  }
  scripted_exit(origin, status);
}

// Any text other than "1" counts as off, "true" and "01" included.
bool exactly_one(const char* name) {
  const char* v = psx_env_get(name);
  return v && std::strcmp(v, "1") == 0;
}

const char* non_empty(const char* name) {
  const char* v = psx_env_get(name);
  return v && *v ? v : nullptr;
}

int64_t env_i64(const char* name, int64_t fallback) {
  const char* v = psx_env_get(name);
  // The fallback stands for an unset variable; text that does not begin with a number gives 0.
  return v ? std::strtoll(v, nullptr, 10) : fallback;
}

// Per-VBlank wall and guest time while PSX_REPLAY_FRAME_TIMES names a file; the first VBlank only
// takes the first readings.
void replay_frame_times_tick() {
  // -1 until the first call has looked at the variable, then 0 for off or 1 for on.
  static int armed = -1;
  static std::chrono::steady_clock::time_point last;
  static uint64_t last_cycle = 0;
  if (armed < 0) {
    const char* path = non_empty("PSX_REPLAY_FRAME_TIMES");
    armed = path ? 1 : 0;
    if (armed) {
      replay_frame_times_arm(path);
      last = std::chrono::steady_clock::now();
      last_cycle = psx_get_cycle_count();
    }
    return;
  }
  if (!armed) return;
  const auto now = std::chrono::steady_clock::now();
  const uint64_t cycle = psx_get_cycle_count();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
  // Wall time goes out in whole microseconds, so 16,683,400 ns is logged as 16683; guest time is
  // the cycles run since the last VBlank.
  replay_frame_times_append(uint64_t(ns) / 1000, replay_session_state(), cycle - last_cycle, psx_video_timing_is_pal());
  last = now;
  last_cycle = cycle;
}

// Runs once, at the first VBlank. Options from the tool or command line win over the environment
// variables. The paths are kept as pointers into the option strings, so those strings must not
// change afterwards.
void read_replay_settings(ReplayFrameHost& h) {
  h.initialised = 1;
  h.play_path = replay_asked_play_path();
  const ReplayToolOptions& tool = g_replay_tool_options;
  h.record_path = !tool.record_file.empty() ? tool.record_file.c_str() : non_empty("PSX_REPLAY_RECORD_FILE");
  if (tool.record_at >= 0) h.record_at = tool.record_at;
  else if (psx_env_present("PSX_REPLAY_RECORD_AT")) h.record_at = env_i64("PSX_REPLAY_RECORD_AT", -1);
  if (psx_env_present("PSX_REPLAY_RECORD_FRAMES")) h.record_frames = env_i64("PSX_REPLAY_RECORD_FRAMES", 0);
  h.exit_at_end = tool.exit_at_end ? 1 : exactly_one("PSX_REPLAY_EXIT_AT_END");
  const char* verdict = !g_replay_cli_verdict.empty() ? g_replay_cli_verdict.c_str() : non_empty("PSX_REPLAY_VERDICT");
  if (verdict) replay_session_set_verdict_path(verdict);
  h.fast = g_replay_cli_fast ? 1 : exactly_one("PSX_REPLAY_FAST");
  const bool boot = replay_asked_boot_recording();
  // A replay to play rules out a power-on recording, since both would begin at the first VBlank.
  h.record_boot = !h.play_path && (g_launcher_record_replay || boot);
  // Lets the test-input generator in. A recording asked for in the launcher alone does not count,
  // so it takes the player's own input.
  g_replay_scripted_record = h.record_path || boot;
}

// Power-on recording into the replays folder; false when it could not start.
bool start_boot_recording(ReplayFrameHost& h) {
  if (!g_replay_record_boot_file.empty()) {
    if (!replay_session_record_power_on(g_replay_record_boot_file.c_str())) return false;
    h.boot_path = g_replay_record_boot_file;
    return true;
  }
  const char* dir = host_replay_export_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The launcher's game name is preferred, then the disc serial, then a fixed word, so the file
  // name has a stem in each case.
  std::string name = s_picker_game_name;
  if (name.empty()) {
    const char* serial = host_replay_disc_serial();
    name = serial && *serial ? serial : "replay";
  }
  char path[1024];
  if (!replay_session_boot_path(dir, name.c_str(), int64_t(std::time(nullptr)), path, sizeof path)) {
    static const char kNoName[] = "Replay not recorded: no free file name in the replays folder";
    std::printf("replay_osd: %s\n", kNoName);
    std::fflush(stdout);
    host_osd_push(kNoName, 2600);
    return false;
  }
  if (!replay_session_record_power_on(path)) return false;
  h.boot_path = path;
  return true;
}

// The test-input generator: two buttons (a face button and a direction) chosen every 8 frames.
uint16_t test_input_word(uint32_t seed_value) {
  static uint32_t seed = 0, frame = 0;
  static uint16_t word = 0xFFFF;
  static bool seeded = false;
  // The first call fixes the seed; later arguments are ignored, so the sequence is the same for
  // the same seed.
  if (!seeded) seed = seed_value, seeded = true;
  if (frame++ % 8 == 0) {
    seed = seed * 1664525u + 1013904223u;
    word = 0xFFFF;
    // With this bit clear the word stays 0xFFFF, no button held, for the next 8 frames.
    if (seed & (1u << 20)) {
      const uint32_t b = seed >> 24;
      // Pad bits are active low, hence the inversion. Bits 12 to 15 are the face buttons and 4 to
      // 7 the directions: b = 0x21 picks bits 13 and 6, which gives 0xDFBF.
      word = uint16_t(~((1u << ((b & 3) + 12)) | (1u << (((b >> 4) & 3) + 4))));
    }
  }
  return word;
}

// Read once; a seed of 0, also the default, leaves the generator off.
uint32_t test_input_seed() {
  static const uint32_t seed = uint32_t(std::strtoul(psx_env_string("PSX_REPLAY_TEST_INPUT_SEED", "0"), nullptr, 10));
  return seed;
}

void unpin_when_idle(int state) {
  if (state == kReplayIdle && replay_overlay_pinned()) replay_overlay_unpin_if_idle();
}

}  // namespace

// Turns the outcome into the exit status. A recording gives 0 when its file can be opened and 5
// otherwise; a playback gives 0 in sync, 3 when it diverged and 4 for any other result.
int replay_run_end_status(bool recorded, const char* record_file) {
  if (recorded) {
    FILE* f = record_file ? std::fopen(record_file, "rb") : nullptr;
    if (f) std::fclose(f);
    return f ? 0 : 5;
  }
  const int r = replay_session_last_result();
  return r == kReplayInSync ? 0 : r == kReplayDiverged ? 3 : 4;
}

void replay_run_set_end_hook(ReplayEndHook hook) { s_end_hook = hook; }

int replay_run_finish() {
  const ReplayFrameHost& h = s_replay_frame_host;
  const bool recorded = h.record_path || h.record_boot;
  const std::string record_file = h.record_path ? h.record_path : h.boot_path;
  // Gathered before the shutdown below, which may change the session's state. The status is worked
  // out after it, when the recording has been closed. A run without any replay gives -1.
  const bool any = recorded || h.last_state != kReplayIdle || replay_session_state() != kReplayIdle ||
                   replay_session_last_result() != kReplayNone;
  replay_session_shutdown();
  replay_digest_thread_join();
  g_replay_p1_neutral = false;
  return any ? replay_run_end_status(recorded, record_file.c_str()) : -1;
}

void exit_after_tick() {
  static int64_t exit_after_ms = -1;
  static uint64_t first_ticks = 0;
  if (exit_after_ms < 0) {
    exit_after_ms = env_i64("PSX_EXIT_AFTER_MS", 0);
    // A negative time is turned into 0, because -1 marks the variable as unread and would have it
    // read again at each tick. The clock starts at the first tick, not at program start.
    if (exit_after_ms < 0) exit_after_ms = 0;
    first_ticks = SDL_GetTicks();
    if (exit_after_ms > 0)
      std::printf("tessivane: will exit after %lld ms (PSX_EXIT_AFTER_MS)\n", static_cast<long long>(exit_after_ms));
  }
  if (exit_after_ms > 0 && SDL_GetTicks() - first_ticks >= uint64_t(exit_after_ms)) {
    std::printf("tessivane: PSX_EXIT_AFTER_MS reached, exiting\n");
    scripted_exit("exit_after_ms", 0);
  }
}

// Runs once per VBlank: starts what is due, picks the input for this frame, passes it through the
// replay session and then looks at how the state changed. A negative pad word on entry means the
// caller has no input of its own to impose.
void replay_run_control(int* pad_word) {
  ReplayFrameHost& h = s_replay_frame_host;
  replay_frame_times_tick();
  host_osd_set_rec(replay_session_rec_visible(SDL_GetTicks()));
  if (!h.initialised) read_replay_settings(h);
  const uint64_t n = h.vblank;
  replay_host_set_vblank(n);
  h.vblank = n + 1;
  if (h.play_path) {
    const char* path = h.play_path;
    // Cleared before the attempt, so a file that fails to play is not tried again at the next
    // VBlank.
    h.play_path = nullptr;
    if (!replay_session_play_file(path) && h.exit_at_end) replay_exit("replay_not_played", 4);
  }
  // VBlanks count from 0, so a value of 0 starts at the first one and a negative value switches
  // this start off.
  if (h.record_path && h.record_at >= 0 && uint64_t(h.record_at) == n) {
    if (!replay_session_record_to(h.record_path) && h.exit_at_end) replay_exit("replay_not_recorded", 5);
  }
  if (h.record_boot && n == 0 && !start_boot_recording(h) && h.exit_at_end)
    replay_exit("replay_not_recorded", 5);
  int state = replay_session_state();
  unpin_when_idle(state);
  g_replay_p1_neutral = false;
  // Both states must be idle: when a replay has just ended, the code below still has to restore
  // turbo and handle the scripted exit.
  if (state == kReplayIdle && h.last_state == kReplayIdle) return;

  // The neutral pad: active-low buttons all released and the four stick axes at their centre. It
  // stands if no source below fills it in.
  ReplayPad in = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0};
  const uint32_t seed = test_input_seed();
  // While the anchor is saved or loaded the pad is neutral: the host's input is not part of the
  // snapshot, so the recording and its playback must agree on it.
  const bool anchoring = state == kReplayAnchorPending || state == kReplayAnchorLoading;
  // The generator replaces the player's input in scripted recordings. It is kept out of playback,
  // where the input comes from the file.
  if (seed && g_replay_scripted_record && state != kReplayIdle && state != kReplayAnchorLoading &&
      state != kReplayPlaying) {
    const uint16_t word = test_input_word(seed);  // its frame counter counts the anchor's VBlanks too
    if (!anchoring) in.buttons = word;
  } else if (anchoring) {
    // stays neutral
  } else if (*pad_word >= 0) {
    // The caller's word has priority, then the pad script, then the external pad.
    in.buttons = uint16_t(*pad_word & 0xFFFF);
  } else if (!host_pad_script_pad(&in)) {
    PadExtOps ops;
    host_pad_ext_ops(&ops);
    PsxNetPad pad{};
    if (pad_ext_resolve(&ops, 0, &pad)) {
      in.buttons = pad.buttons;
      in.sticks[0] = pad.lx, in.sticks[1] = pad.ly, in.sticks[2] = pad.rx, in.sticks[3] = pad.ry;
    }
  }
  ReplayPad out{};
  // The session takes this frame's input and, when it answers nonzero, supplies the pad the game
  // must see instead.
  const bool supplied = replay_session_boundary(&in, &out) != 0;
  if (!supplied && anchoring) out = in;
  g_replay_p1_neutral = !supplied && anchoring;
  if (supplied || anchoring) {
    g_replay_p1_buttons = out.buttons;
    std::memcpy(g_replay_p1_sticks, out.sticks, 4);
    g_replay_p1_analog = out.analog;
    // The caller's word changes when the session supplied one; during an anchor the neutral pad
    // goes out through the shared values and the flag alone.
    if (supplied) *pad_word = out.buttons;
  }
  const bool scripted = h.record_path || !h.boot_path.empty();
  // The count is the last condition but one tested, so VBlanks spent saving the anchor are not
  // counted. With record_frames at 600, the 600th recorded frame stops the recording.
  if (scripted && replay_session_state() == kReplayRecording && h.record_frames > 0 &&
      ++h.recorded >= h.record_frames)
    replay_session_toggle_record();

  // Read again, since the boundary or the stop above may have moved the session on.
  state = replay_session_state();
  unpin_when_idle(state);
  bool fast_playing = false;
  if (h.fast && (state == kReplayAnchorLoading || state == kReplayPlaying)) {
    // Saved on the first fast frame alone; a later save would store the forced 1 and lose the
    // player's own setting. -1 means nothing is saved.
    if (h.saved_turbo < 0) h.saved_turbo = g_manual_turbo_latched;
    g_manual_turbo_latched = 1;
    fast_playing = true;
  } else if (h.fast && h.saved_turbo >= 0) {
    g_manual_turbo_latched = h.saved_turbo;
    h.saved_turbo = -1;
  }
  if (!fast_playing && h.exit_at_end && h.last_state != kReplayIdle && state == kReplayIdle) {
    // The session is idle by now, so the state kept from the last VBlank tells whether a recording
    // or a playback has ended.
    const bool recorded = h.last_state == kReplayAnchorPending || h.last_state == kReplayRecording;
    replay_exit("replay_end", replay_run_end_status(recorded, h.record_path ? h.record_path : h.boot_path.c_str()));
  }
  h.last_state = state;
}
