#include "host/speed_modes.h"


#include <algorithm>
#include <cmath>
#include <cstdio>

#include "diag/diag_services.h"
#include "diag/frame_diagnostics.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "host/frame_pacing.h"
#include "host/game_config_push.h"
#include "host/host_audio.h"
#include "host/host_input.h"
#include "host/host_video_globals.h"
#include "host/pad_shortcuts.h"
#include "input/input_route.h"
#include "input/sio.h"
#include "media/audio_trace.h"
#include "media/mdec.h"
#include "media/spu.h"
#include "overlay/host_osd.h"
#include "render/gl/host_time.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/memory.h"
#include "runtime/exec/fntrace.h"
#include "state/psx_netplay.h"
#include "state/psx_selfcheck.h"

namespace {

int fast_forward_control() {
  if (host_input_focused_or_windowless() && fast_forward_key_down() && !steam_desktop_echo_guard())
    return g_manual_turbo_latched ? 1 : (g_fast_forward_toggle_mode ? 0 : 1);
  if (g_manual_turbo_latched) return 1;
  if (g_fast_forward_toggle_mode) return 0;
  if (g_players[0].gamepad && g_hotkey_pad_fast_forward)
    return hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
  return 0;
}

// Movie skipping: 1 when this VBlank skips (and has pressed Start or ended the movie).
int fmv_skip_step() {
  const int count = int(mdec_get_decode_count());
  const bool decoded = count != g_speed_modes.fmv_last_mdec;
  g_speed_modes.fmv_last_mdec = count;
  const bool xa = cdrom_xa_stream_active() != 0;
  bool skip = false;
  if (decoded && xa) {
    g_speed_modes.fmv_hold = 4;
    skip = true;
  } else if (decoded && g_fmv_skip_no_xa) {
    g_speed_modes.fmv_hold = g_fmv_skip_no_xa_hold;
    skip = g_fmv_skip_no_xa_hold > 0;
  } else {
    if (g_speed_modes.fmv_hold > 0) g_speed_modes.fmv_hold -= 1;
    skip = g_speed_modes.fmv_hold > 0 && (xa || g_fmv_skip_no_xa);
  }
  if (!skip) return 0;
  if (g_fmv_skip_total_table) {
    const uint32_t id = psx_read_byte(uint32_t(g_fmv_skip_movie_id));
    psx_host_write_half(uint32_t(g_fmv_skip_total_table) + 2 * id, uint32_t(g_fmv_skip_end_total));
  } else {
    sio_set_pad_state_slot(0, 0xFFF7);
  }
  return 1;
}

// Late-frame catch-up: discard audio while the frame runs late and the ring is above target.
bool catchup_sink_wanted(bool reason) {
  if (!sdl_audio_device || !s_drc_ready) {
    g_speed_modes.catchup_underruns = 0;
    g_speed_modes.catchup_active = 0;
    return false;
  }
  psx_sdl_audio_lock(sdl_audio_device);
  const uint64_t underruns = s_drc.underruns;
  const double buffered = std::max(0.0, double(s_drc.write_pos) - s_drc.read_pos) * 1000.0 / s_drc.config.in_rate;
  const double target = s_drc.config.target_ms;
  psx_sdl_audio_unlock(sdl_audio_device);
  if (!reason && g_turbo_audio_sink_active && !g_speed_modes.catchup_active) reason = true;
  if (!psx_audio_sync_enabled() || psx_netplay_active() || !present_should_wall_pace()) {
    g_speed_modes.catchup_underruns = underruns;
    g_speed_modes.catchup_active = 0;
  } else {
    const uint64_t prev = g_speed_modes.catchup_underruns;
    g_speed_modes.catchup_underruns = underruns;
    const uint64_t freq = psx_host_counter_frequency();
    const uint64_t period = uint64_t(double(freq) * g_frame_period_ms / 1000.0);
    const uint64_t now = psx_host_counter();
    if (underruns < prev || s_frame_pacer == 0 || reason || period == 0 || s_frame_pacer > now) {
      g_speed_modes.catchup_active = 0;
    } else if (underruns > prev && now - s_frame_pacer >= period) {
      g_speed_modes.catchup_active = 1;
    }
  }
  return g_speed_modes.catchup_active && target > 0.0 && buffered >= target;
}

// Fades the SPU's pending output out into the device before a movie-skip mute.
void fade_out_pending() {
  const float from = (1.0f - float(sdl_audio_fadein_left) / float(kAudioFadeInFrames)) * float(host_volume_get()) / 100.0f;
  sdl_audio_fadein_left = 0;
  spu_catch_up();
  const int n = int(spu_output_pop(sdl_audio_buf, kAudioFadeInFrames));
  sdl_audio_gain_ramp(n, from, 0.0f);
  audio_trace_event(kAudioEvMute, uint32_t(n), 0);
  sdl_audio_deliver(sdl_audio_buf, n);
}

}  // namespace

void speed_audio_update(int turbo, int ff) {
  bool sink = false;
  if (psx_audio_sync_enabled() &&
      (psx_bios_hle_boot_turbo_active() || (ff && manual_fast_forward_multiplier() != 1.0)))
    sink = true;
  else if (turbo)
    sink = g_turbo_audio_sink_enabled != 0;
  const bool reason = sink || g_speed_modes.fmv_skip_frame;
  if (catchup_sink_wanted(reason)) sink = true;
  if (g_speed_modes.fmv_skip_frame) {
    if (!g_speed_modes.muted) {
      fade_out_pending();
      g_speed_modes.muted = 1;
    }
    s_audio_gate = 1;
    g_speed_modes.hangover = 8;
    s_presentation_fast_forward = 1;
    return;
  }
  if (g_speed_modes.muted) {
    if (g_speed_modes.hangover > 0) {
      g_speed_modes.hangover -= 1;
      return;
    }
    g_speed_modes.muted = 0;
    sdl_audio_fadein_left = kAudioFadeInFrames;
    audio_trace_event(kAudioEvUnmute, kAudioFadeInFrames, 0);
    g_audio_unmute_resync = 1;
  }
  if (sink) {
    if (!g_speed_modes.sink_was_active) audio_trace_event(kAudioEvMute, 0, 2);
    g_turbo_audio_sink_active = 1;
    s_audio_gate = 2;
    g_speed_modes.sink_was_active = 1;
    sdl_audio_pump(true);
  } else {
    g_turbo_audio_sink_active = 0;
    if (g_speed_modes.sink_was_active) {
      int fade = kAudioFadeInFrames;
      if (psx_audio_sync_enabled() && sdl_audio_device && s_drc_ready && !audio_legacy_mode()) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_resume_after_sink(&s_drc);
        psx_sdl_audio_unlock(sdl_audio_device);
        fade = 0;
      }
      sdl_audio_fadein_left = fade;
      audio_trace_event(kAudioEvUnmute, uint32_t(fade), 2);
      g_audio_unmute_resync = 1;
    }
    g_speed_modes.sink_was_active = 0;
    s_audio_gate = 0;
    sdl_audio_pump(false);
  }
  s_presentation_fast_forward = turbo || g_speed_modes.fmv_skip_frame;
}

void vblank_load_detection(VblankLoadState* out) {
  *out = VblankLoadState{};
  const bool started = fntrace_is_game_started() != 0;
  out->loading = started && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
  const int allowed = turbo_loads_gate_allowed(g_turbo_loads_enabled, psx_netplay_active(),
                                               psx_selfcheck_resim_active(), input_route_session_armed());
  if (!allowed) {
    turbo_loads_gate_reset(&s_turbo_gate);
  } else {
    const bool live = started && !gpu_display_is_depth24();
    const int read_now = live && cdrom_data_load_read_now();
    const int data_load = live && cdrom_load_in_progress() && !cdrom_xa_mode_enabled();
    out->read_active = read_now;
    out->turbo = cdrom_savestate_cd_wait_active()
                     ? 1
                     : turbo_loads_gate_step(&s_turbo_gate, read_now, data_load, g_turbo_load_release_frames);
    out->window_reads = turbo_loads_gate_window_reads(&s_turbo_gate);
  }
  if (psx_bios_hle_boot_turbo_active()) out->turbo = 1;
}

void vblank_audio_and_fast_forward(int turbo) {
  const bool offline = !psx_netplay_active() && !psx_netplay_is_resimulating() && !psx_selfcheck_resim_active();
  g_speed_modes.fmv_skip_frame = g_auto_skip_fmv && offline ? fmv_skip_step() : 0;
  g_speed_modes.ff_down = fast_forward_control();
  if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active()) {
    s_presentation_fast_forward = turbo || g_speed_modes.fmv_skip_frame;
    return;
  }
  speed_audio_update(turbo, g_speed_modes.ff_down);
}

int vblank_speed_frame_skip(int turbo, int* paced) {
  *paced = 0;
  int skip = 0;
  // The status line keeps a sign up for as long as fast forward runs; the toast marks only its start.
  static bool s_sign = false;
  if (s_sign != (g_speed_modes.ff_down != 0)) {
    s_sign = g_speed_modes.ff_down != 0;
    char text[32];
    const double m = manual_fast_forward_multiplier();
    if (m < 0.0) std::snprintf(text, sizeof text, "Fast forward max");
    else std::snprintf(text, sizeof text, "Fast forward %.1fx", m);
    host_osd_set_status(s_sign ? text : nullptr);
  }
  if (g_speed_modes.ff_down) {
    const double m = manual_fast_forward_multiplier();
    int n;
    const bool press = !g_manual_turbo_latched && !g_speed_modes.turbo_was_down;
    if (m < 0.0) {
      n = 4;
      if (press) host_osd_push("Fast forward: max", 900);
    } else {
      n = std::max(1, int(std::ceil(m)));
      if (press) {
        char text[48];
        std::snprintf(text, sizeof text, "Fast forward: %.1fx", m);
        host_osd_push(text, 900);
      }
    }
    s_presentation_fast_forward = 1;
    g_speed_modes.turbo_was_down = 1;
    if (m >= 1.0 && g_frame_period_ms > 0) {
      frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / m);
      latency_ring_mark(1);
      *paced = 1;
    }
    g_speed_modes.turbo_skip = (g_speed_modes.turbo_skip + 1) % n;
    if (g_speed_modes.turbo_skip != 0) skip = 1;
  } else {
    g_speed_modes.turbo_skip = 0;
    g_speed_modes.turbo_was_down = 0;
  }
  if (turbo) {
    g_turbo_loads_frames += 1;
    if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0) {
      frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / g_turbo_load_wall_multiplier);
      latency_ring_mark(1);
      *paced = 1;
    }
    g_speed_modes.turbo_present_skip = (g_speed_modes.turbo_present_skip + 1) % 30;
    if (g_speed_modes.turbo_present_skip != 0) skip = 1;
  }
  if (g_speed_modes.fmv_skip_frame) {
    g_speed_modes.fmv_present_skip = (g_speed_modes.fmv_present_skip + 1) % 30;
    if (g_speed_modes.fmv_present_skip != 0) skip = 1;
  }
  return skip;
}
