/*
 * Drives one replay session for a run. The options are stored at the start, the VBlank hook starts
 * the recording or playback once, and the end call shuts the session down and yields the exit
 * status.
 */
#include "tools/psxrun/psxrun_replay.h"

#include "host/replay_host.h"
#include "runtime/core/psx_video_timing.h"
#include "state/replay_session.h"

namespace {

PsxrunReplayOptions s_options;
bool s_started = false;

}  // namespace

bool psxrun_replay_active(const PsxrunReplayOptions& o) { return o.record || o.play; }

bool psxrun_replay_begin(const PsxrunReplayOptions& o, CPUState* cpu, const char* disc, const char* bios) {
  s_options = o;
  if (!psxrun_replay_active(o)) return true;
  // Refuses recording together with playing, power-on without recording, and a verdict without
  // playing.
  if ((o.record && o.play) || (o.power_on && !o.record) || (o.verdict && !o.play)) return false;
  ReplayHostSetup setup;
  setup.cpu = cpu;
  setup.disc_path = disc;
  setup.bios_path = bios;
  replay_host_start(setup);
  replay_session_set_verdict_path(o.verdict);
  return true;
}

void psxrun_replay_vblank() {
  // The index is subtracted only above 0, as the unsigned count would otherwise wrap.
  if (!psxrun_replay_active(s_options)) return;
  // The host's offline VBlank index, counted from 0: a power-on recording starts at index 0.
  replay_host_set_vblank(g_vblank_raise_count > 0 ? g_vblank_raise_count - 1 : 0);
  if (s_started) return;
  if (s_options.play) {
    s_started = true;
    replay_session_play_file(s_options.play);
  } else if (s_options.power_on || g_vblank_raise_count >= s_options.record_at) {
    s_started = true;
    if (s_options.power_on) replay_session_record_power_on(s_options.record);
    else replay_session_record_to(s_options.record);
  }
}

// The session is also idle before it starts, so s_started is needed to tell a finished playback
// from a pending one.
bool psxrun_replay_done() { return s_options.play && s_started && replay_session_state() == kReplayIdle; }

int psxrun_replay_end() {
  replay_session_shutdown();
  replay_digest_thread_join();
  return replay_run_end_status(!s_options.play, s_options.record);
}
