// The emulator-thread half of the debug server: the service-point poll, the command table and its
// dispatch, the request scanners, the reply senders and the text helpers the handlers share.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "common/json_text.h"
#include "debug/debug_commands.h"
#include "debug/debug_server_internal.h"
#include "diag/diag_services.h"
#include "runtime/core/starvation_ring.h"

// Nonzero while a request waits. The poll reads it without the mutex and clears it under the
// mutex, so an idle service point costs no lock.
std::atomic<int> g_debug_posted{0};
DebugHandoff& debug_handoff() {
  // Created on first use and not deleted, so its mutex is not destroyed at exit while another
  // thread may still hold or wait for it.
  static DebugHandoff* handoff = new DebugHandoff;
  return *handoff;
}
// Holds one reply at a time: lines that each end in a line feed, len bytes in all, with a
// terminator behind them that len does not count. The senders take no lock for it; they write only
// while a command runs.
DebugReply g_debug_reply;
// Nonzero while a handler runs. Senders drop their text when it is 0, and a nested poll returns
// when it is set, so it must be set before the first reply line and cleared after the last.
std::atomic<int> g_debug_in_command{0};

namespace {

// One row ties a command name to its handler. Two names may share a handler, as read_ram and
// dump_ram do.
struct DebugCommand {
  const char* name;
  DebugHandler handler;
};


void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(s_frame_count));
}

void handle_write_bulk(int id, const char* request) {
  // debug_bulk_write returns null on success and the error text otherwise.
  if (const char* error = debug_bulk_write(request)) return debug_send_error(id, error);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Searched in this order; the first exact match wins.
const DebugCommand s_commands[] = {
    {"phase_profile", handle_phase_profile},
    {"starv_ring", handle_starv_ring},
    {"data_shards", handle_data_shards},
    {"vsync_query_hle", handle_vsync_query_hle},
    {"warm_cd_route", handle_warm_cd_route},
    {"phase_hot", handle_phase_hot},
    {"gcp_ring", handle_gcp_ring},
    {"idle_skip", handle_idle_skip},
    {"lockstep", handle_lockstep},
    {"lockstep_func", handle_lockstep_func},
    {"ping", handle_ping},
    {"xlate", handle_xlate},
    {"parity_dump", handle_parity_dump},
    {"parity_ctl", handle_parity_ctl},
    {"devtrace_dump", handle_devtrace_dump},
    {"devtrace_ctl", handle_devtrace_ctl},
    {"latency", handle_latency},
    {"vk_perf", handle_vk_perf},
    {"game_options", handle_game_options},
    {"stack_profile", handle_stack_profile},
    {"xprobe", handle_xprobe},
    {"xprobe_arm", handle_xprobe_arm},
    {"xprobe_watch", handle_xprobe_watch},
    {"ce_profile", handle_ce_profile},
    {"frame", handle_frame},
    {"frame_fingerprint", handle_frame_fingerprint},
    {"record_frame", handle_record_frame},
    {"record_frame_dump", handle_record_frame_dump},
    {"record_reads_dump", handle_record_reads_dump},
    {"get_registers", handle_get_registers},
    {"read_ram", handle_read_ram},
    {"dump_ram", handle_read_ram},
    {"write_ram", handle_write_ram},
    {"write_bulk", handle_write_bulk},
    {"gpu_state", handle_gpu_state},
    {"geom_correction", handle_geom_correction},
    {"pgxp", handle_pgxp},
    {"pgxp_tri_ring", handle_pgxp_tri_ring},
    {"pgxp_store_ring", handle_pgxp_store_ring},
    {"pgxp_shadow", handle_pgxp_shadow},
    {"host_profile", handle_host_profile},
    {"host_span_ring", handle_host_span_ring},
    {"frame_wall_ring", handle_frame_wall_ring},
    {"pgxp_miss_ring", handle_pgxp_miss_ring},
    {"ws_aspect_cone_site", handle_ws_aspect_cone_site},
    {"ws_margin", handle_ws_margin},
    {"ws_hud_mode", handle_ws_hud_mode},
    {"ws_tag_stats", handle_ws_tag_stats},
    {"mod_counters", handle_mod_counters},
    {"mod_cmd", handle_mod_cmd},
    {"host_launch_timings", handle_host_launch_timings},
    {"resident_status", handle_resident_status},
    {"netplay_status", handle_netplay_status},
    {"resident_events", handle_resident_events},
    {"capture_mark", handle_capture_mark},
    {"present_image_ring_stats", handle_present_image_ring_stats},
    {"render_thread", handle_render_thread},
    {"frame_gen", handle_frame_gen},
    {"present_image_ring_get", handle_present_image_ring_get},
    {"kernel_bless", handle_kernel_bless},
    {"ws_aspect", handle_ws_aspect},
    {"display_aspect", handle_display_aspect},
    {"perf", handle_perf},
    {"hd_uploads", handle_hd_uploads},
    {"fmv_hd", handle_fmv_hd},
    {"window_size", handle_window_size},
    {"ws_nw", handle_ws_nw},
    {"debug_key", handle_debug_key},
    {"host_pause", handle_host_pause},
    {"host_key", handle_host_key},
    {"host_button", handle_host_button},
    {"menu_host", handle_menu_host},
    {"host_mouse", handle_host_mouse},
    {"scanline", handle_scanline},
    {"ws_backdrop_ring", handle_ws_backdrop_ring},
    {"ws_ui_groups", handle_ws_ui_groups},
    {"ws_backdrop_margin", handle_ws_backdrop_margin},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
    {"ws_dbg_stretch", handle_ws_dbg_stretch},
    {"ws_far_threshold", handle_ws_far_threshold},
    {"ws_dome", handle_ws_dome},
    {"ws_dome_probe", handle_ws_dome_probe},
    {"ws_census", handle_ws_census},
    {"qvx6_freshfix", handle_qvx6_freshfix},
    {"mem_words", handle_mem_words},
    {"vram_peek", handle_vram_peek},
    {"func_override", handle_func_override},
    {"gl_coh_ring", handle_gl_coh_ring},
    {"gl_present_ring", handle_gl_present_ring},
    {"present_ring", handle_present_ring},
    {"gpu_timeline", handle_gpu_timeline},
    {"nclip_stats", handle_nclip_stats},
    {"frame_perf", handle_frame_perf},
    {"batch_sites", handle_batch_sites},
    {"post_aa", handle_post_aa},
    {"post_shader", handle_post_shader},
    {"fmv_chroma", handle_fmv_chroma},
    {"texture_lod", handle_texture_lod},
    {"accurate_blending", handle_accurate_blending},
    {"texture_filter", handle_texture_filter},
    {"bloom", handle_bloom},
    {"dithering", handle_dithering},
    {"gl_ws_ablate", handle_gl_ws_ablate},
    {"gl_interp", handle_gl_interp},
    {"render_pass_stats", handle_render_pass_stats},
    {"openxr_stats", handle_openxr_stats},
    {"openxr_views", handle_openxr_views},
    {"openxr_control", handle_openxr_control},
    {"openxr_input", handle_openxr_input},
    {"openxr_hands", handle_openxr_hands},
    {"stereo_stats", handle_stereo_stats},
    {"frame_trace", handle_frame_trace},
    {"stereo_dump", handle_stereo_dump},
    {"render_pass_dump", handle_render_pass_dump},
    {"render_pass_refuse", handle_render_pass_refuse},
    {"gl_wide_fast", handle_gl_wide_fast},
    {"gl_texwin_batch", handle_gl_texwin_batch},
    {"synth_recurse", handle_synth_recurse},
    {"gl_fbo_peek", handle_gl_fbo_peek},
    {"gl_vram_diff", handle_gl_vram_diff},
    {"irq_state", handle_irq_state},
    {"vblank_rate", handle_vblank_rate},
    {"cycles_to_next_event", handle_cycles_to_next_event},
    {"timers_state", handle_timers_state},
    {"cdrom_state", handle_cdrom_state},
    {"cdrom_sector_dump", handle_cdrom_sector_dump},
    {"cdrom_sector_history", handle_cdrom_sector_history},
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},
    {"cdrom_command_history", handle_cdrom_command_history},
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear},
    {"cdrom_trace_dump", handle_cdrom_trace_dump},
    {"cdrom_trace_clear", handle_cdrom_trace_clear},
    {"dma_state", handle_dma_state},
    {"dma_trace_dump", handle_dma_trace_dump},
    {"dma_trace_clear", handle_dma_trace_clear},
    {"dma_cdrom_history", handle_dma_cdrom_history},
    {"sio_state", handle_sio_state},
    {"mc_status", handle_mc_status},
    {"spu_status", handle_spu_status},
    {"spu_voices", handle_spu_voices},
    {"spu_ram", handle_spu_ram},
    {"spu_events", handle_spu_events},
    {"spu_events_reset", handle_spu_events_reset},
    {"audio_stats", handle_audio_stats},
    {"audio_wav", handle_audio_wav},
    {"audio_events", handle_audio_events},
    {"card_buffer_dump", handle_card_buffer_dump},
    {"sio_arm_audit", handle_sio_arm_audit},
    {"sio_burst_stats", handle_sio_burst_stats},
    {"pace_state", handle_pace_state},
    {"chain_trace", handle_chain_trace},
    {"sio_trace", handle_sio_trace},
    {"sio_trace_window", handle_sio_trace_window},
    {"sio_pc_trace", handle_sio_pc_trace},
    {"sio_pc_window", handle_sio_pc_window},
    {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", handle_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear},
    {"restore_trace", handle_restore_trace},
    {"restore_trace_window", handle_restore_trace_window},
    {"restore_trace_clear", handle_restore_trace_clear},
    {"thread_trace", handle_thread_trace},
    {"thread_trace_clear", handle_thread_trace_clear},
    {"thread_ctx_ring", handle_thread_ctx_ring},
    {"sreg_trace_dump", handle_sreg_trace_dump},
    {"sreg_trace_find", handle_sreg_trace_find},
    {"sreg_trace_stats", handle_sreg_trace_stats},
    {"sreg_trace_clear", handle_sreg_trace_clear},
    {"probe_trace", handle_probe_trace},
    {"probe_clear", handle_probe_clear},
    {"dirty_ram_stats", handle_dirty_ram_stats},
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},
    {"dirty_block_log", handle_dirty_block_log},
    {"dirty_flow_log", handle_dirty_flow_log},
    {"dirty_insn_log", handle_dirty_insn_log},
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},
    {"dirty_block_dump_file", handle_dirty_block_dump_file},
    {"fntrace_arm", handle_fntrace_arm},
    {"fntrace_arm_clear", handle_fntrace_arm_clear},
    {"fntrace_armed", handle_fntrace_armed},
    {"fntrace_clear", handle_fntrace_clear},
    {"fntrace_dump", handle_fntrace_dump},
    {"unknown_dispatch_log", handle_unknown_dispatch_log},
    {"bioscall_dump", handle_bioscall_dump},
    {"guest_tty_dump", handle_guest_tty_dump},
    {"bios_info", handle_bios_info},
    {"hle_dump", handle_hle_dump},
    {"card_trace_dump", handle_card_trace_dump},
    {"card_txn_dump", handle_card_txn_dump},
    {"card_read_summary", handle_card_read_summary},
    {"card_read_summary_reset", handle_card_read_summary_reset},
    {"card_data_writes", handle_card_data_writes},
    {"card_data_writes_reset", handle_card_data_writes_reset},
    {"sio_irq_dump", handle_sio_irq_dump},
    {"sio_irq_window", handle_sio_irq_window},
    {"evcb_snapshot", handle_evcb_snapshot},
    {"evcb_walk_dump", handle_evcb_walk_dump},
    {"evcb_walk_stats", handle_evcb_walk_stats},
    {"imask_trace", handle_imask_trace},
    {"card_handoff", handle_card_handoff},
    {"watch", handle_watch},
    {"unwatch", handle_unwatch},
    {"wtrace_arm", handle_wtrace_add},
    {"wtrace_disarm", handle_wtrace_del},
    {"wtrace_disarm_all", handle_wtrace_disarm_all},
    {"wtrace_reset", handle_wtrace_clear},
    {"wtrace_ranges", handle_wtrace_ranges},
    {"wtrace_dump", handle_wtrace_dump},
    {"cdrom_timing_dump", handle_cdrom_timing_dump},
    {"wtrace_stats", handle_wtrace_stats},
    {"wtrace_boot_dump", handle_wtrace_boot_dump},
    {"wtrace_boot_summary", handle_wtrace_boot_summary},
    {"wtrace_boot_stats", handle_wtrace_boot_stats},
    {"wtrace_boot_reset", handle_wtrace_boot_clear},
    {"wtrace_all_dump", handle_wtrace_all_dump},
    {"wtrace_all_stats", handle_wtrace_all_stats},
    {"wtrace_all_reset", handle_wtrace_all_reset},
    {"wtrace_trans_dump", handle_wtrace_trans_dump},
    {"wtrace_trans_stats", handle_wtrace_trans_stats},
    {"wtrace_trans_reset", handle_wtrace_trans_reset},
    {"call_focus_dump", handle_call_focus_dump},
    {"call_focus_stats", handle_call_focus_stats},
    {"call_focus_reset", handle_call_focus_reset},
    {"wtrace_range", handle_wtrace_range},
    {"wtrace_add", handle_wtrace_add},
    {"wtrace_del", handle_wtrace_del},
    {"wtrace_clear", handle_wtrace_clear},
    {"freeze_check", handle_freeze_check},
    {"d44_ring", handle_d44_ring},
    {"irqctx_ring", handle_irqctx_ring},
    {"irq_exc_stats", handle_irq_exc_stats},
    {"dma_hold_stats", handle_dma_hold_stats},
    {"dma_hold_ring", handle_dma_hold_ring},
    {"sp_ring", handle_sp_ring},
    {"disp_ring", handle_disp_ring},
    {"cyc_watch", handle_cyc_watch},
    {"cyc_watch_dump", handle_cyc_watch_dump},
    {"cyc_watch_clear", handle_cyc_watch_clear},
    {"pc_probe_arm", handle_pc_probe_arm},
    {"pc_probe_dump", handle_pc_probe_dump},
    {"pc_probe_clear", handle_pc_probe_clear},
    {"mmio_dump", handle_mmio_dump},
    {"mmio_clear", handle_mmio_clear},
    {"capture_freeze", handle_capture_freeze},
    {"rtrace_dump", handle_rtrace_dump},
    {"rtrace_clear", handle_rtrace_clear},
    {"rtrace_arm", handle_rtrace_arm},
    {"rtrace_ranges", handle_rtrace_ranges},
    {"rtrace_stats", handle_rtrace_stats},
    {"gp1_dump", handle_gp1_dump},
    {"mdec_state", handle_mdec_state},
    {"mdec_trace", handle_mdec_trace},
    {"fmv_state", handle_fmv_state},
    {"mdec_trace_clear", handle_mdec_trace_clear},
    {"set_input", handle_set_input},
    {"press", handle_press},
    {"pad_status", handle_pad_status},
    {"rewind_status", handle_rewind_status},
    {"overlay_status", handle_overlay_status},
    {"overlay_image", handle_overlay_image},
    {"clear_input", handle_clear_input},
    {"input_route_clear", handle_input_route_clear},
    {"input_route_append", handle_input_route_append},
    {"input_route_start", handle_input_route_start},
    {"input_route_stop", handle_input_route_stop},
    {"input_route_status", handle_input_route_status},
    {"savestate", handle_savestate},
    {"savestate_status", handle_savestate_status},
    {"snapshot_status", handle_snapshot_status},
    {"turbo", handle_turbo},
    {"turbo_state", handle_turbo_state},
    {"pause", handle_pause},
    {"continue", handle_continue},
    {"step", handle_step},
    {"run_to_frame", handle_run_to_frame},
    {"dirty_break_range", handle_dirty_break_range},
    {"dirty_break_clear", handle_dirty_break_clear},
    {"dirty_break_state", handle_dirty_break_state},
    {"history", handle_history},
    {"get_frame", handle_get_frame},
    {"frame_range", handle_frame_range},
    {"frame_timeseries", handle_frame_timeseries},
    {"first_failure", handle_first_failure},
    {"read_frame_ram", handle_read_frame_ram},
    {"set_snapshot", handle_set_snapshot},
    {"get_snapshots", handle_get_snapshots},
    {"screenshot", handle_present_screenshot},
    {"screenshot_file", handle_screenshot_file},
    {"screenshot_hires", handle_screenshot_hires},
    {"present_shot", handle_present_shot},
    {"present_shot_seq", handle_present_shot_seq},
    {"host_osd_shot", handle_host_osd_shot},
    {"display_ring_get", handle_display_ring_get},
    {"display_ring_aux", handle_display_ring_aux},
    {"display_ring_stats", handle_display_ring_stats},
    {"dump_buffer", handle_dump_buffer},
    {"wide_full", handle_wide_full},
    {"video_info", handle_video_info},
    {"video_set", handle_video_set},
    {"display_timing", handle_display_timing},
    {"hd_textures", handle_hd_textures},
    {"dynres", handle_dynres},
    {"dynres_force", handle_dynres_force},
    {"dynres_check", handle_dynres_check},
    {"screenshot_wide_hires", handle_screenshot_wide_hires},
    {"wide_shot", handle_wide_shot},
    {"gpu_opcodes", handle_gpu_opcodes},
    {"gpu_ring_stats", handle_gpu_ring_stats},
    {"gpu_frame_dump", handle_gpu_frame_dump},
    {"a0_history", handle_a0_history},
    {"c0_history", handle_c0_history},
    {"capture_quads", handle_capture_quads},
    {"get_quads", handle_get_quads},
    {"gte_state", handle_gte_state},
    {"gte_ring_dump", handle_gte_ring_dump},
    {"gte_intpl_dump", handle_gte_intpl_dump},
    {"gte_frame_stats", handle_gte_frame_stats},
    {"gte_latch_dump", handle_gte_latch_dump},
    {"quit", handle_quit},
    {"dispatch_stats", handle_dispatch_stats},
    {"segment_misses", handle_segment_misses},
    {"dispatch_check", handle_dispatch_check},
    {"dispatch_tail", handle_dispatch_tail},
    {"card_mgr_trace", handle_card_mgr_trace},
    {"card_mgr_clear", handle_card_mgr_clear},
    {"fn_filter", handle_fn_filter},
    {"fn_disable", handle_fn_disable},
    {"fn_clear", handle_fn_clear},
    {"fn_stats", handle_fn_stats},
    {"fn_entry_dump", handle_fn_entry_dump},
    {"fn_entry_tail", handle_fn_entry_tail},
    {"fn_exit_dump", handle_fn_exit_dump},
    {"overlay_dump", handle_overlay_dump},
    {"cd_read_log", handle_cd_read_log},
    {"runtime_menu", handle_runtime_menu},
    {"disc_tray_log", handle_disc_tray_log},
    {"disc_select", handle_disc_select},
    {"cd_reinsert", handle_cd_reinsert},
    {"overlay_loader_status", handle_overlay_loader_status},
    {"overlay_candidates", handle_overlay_candidates},
    {"overlay_static_entries", handle_overlay_static_entries},
    {"overlay_native_ring", handle_overlay_native_ring},
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", handle_overlay_native_event_granularity},
    {"event_ring_dump", handle_event_ring_dump},
    {"event_ring_tail", handle_event_ring_tail},
    {"event_ring_clear", handle_event_ring_clear},
    {"overlay_diff_on", handle_overlay_diff_on},
    {"overlay_diff_off", handle_overlay_diff_off},
    {"overlay_shadow_dump", handle_overlay_shadow_dump},
    {"overlay_shadow_detail", handle_overlay_shadow_detail},
    {"overlay_fp_dump", handle_overlay_fp_dump},
    {"dirty_insn_gate", handle_dirty_insn_gate},
    {"insn_freeze", handle_insn_freeze},
    {"insn_freeze_status", handle_insn_freeze_status},
    {"insn_freeze_target", handle_insn_freeze_target},
    {"s3_smear_watch", handle_s3_smear_watch},
    {"callret_watch", handle_callret_watch},
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot},
    {"ra_load_watch", handle_ra_load_watch},
    {"overlay_native_on", handle_overlay_native_on},
    {"overlay_native_off", handle_overlay_native_off},
    {"overlay_native_block", handle_overlay_native_block},
    {"overlay_cps_probe", handle_overlay_cps_probe},
    {"overlay_capture_dump", handle_overlay_capture_dump},
    {"cdrom_instant_rate", handle_cdrom_instant_rate},
    {"cd_overwrite", handle_cd_overwrite},
    {"cdrom_bursts", handle_cdrom_bursts},
    {"cdrom_timing", handle_cdrom_timing},
    {"turbo_loads", handle_turbo_loads},
    {"turbo_audio_sink", handle_turbo_audio_sink},
    {"load_transitions", handle_load_transitions},
    {"autocompile_status", handle_autocompile_status},
    {"autocompile_run", handle_autocompile_run},
    {"overlay_rescan", handle_overlay_rescan},
    {nullptr, nullptr},
};

// Room for n characters, a line feed and the terminator after the reply's text.
bool reply_room(size_t n) {
  DebugReply& r = g_debug_reply;
  // The 2 stands for the line feed and the terminator, so after a true result the caller writes
  // both without another check. The buffer may move, so a pointer into it from an earlier call
  // must not be used again.
  const size_t need = r.len + n + 2;
  if (need > r.cap) {
    // An empty buffer starts at the initial size, since doubling 0 would not end. A capacity of
    // 4096 with 9000 bytes needed grows to 16384. The limit below is applied to the doubled
    // capacity, not to the need.
    size_t cap = r.cap ? r.cap : kDebugReplyInitial;
    while (cap < need) cap *= 2;
    if (cap > kDebugReplyCap) return false;
    // The result goes into its own pointer, so a failed realloc leaves the old buffer and the
    // lines in it intact.
    char* grown = static_cast<char*>(std::realloc(r.buf, cap));
    if (!grown) return false;
    r.buf = grown;
    r.cap = cap;
  }
  return true;
}

bool reply_append(const char* text, size_t n) {
  DebugReply& r = g_debug_reply;
  // A line goes in whole or not at all. Appending ok to an empty reply stores o, k, a line feed
  // and a terminator and sets len to 3, so the next line overwrites the terminator. The text must
  // not lie in the reply buffer, which reply_room may move.
  if (!reply_room(n)) return false;
  std::memcpy(r.buf + r.len, text, n);
  r.buf[r.len + n] = '\n';
  r.buf[r.len + n + 1] = '\0';
  r.len += n + 1;
  return true;
}

}  // namespace

int json_get_int(const char* request, const char* key, int fallback) {
  const char* at = psx::json_find_value(request, key);
  if (!at) return fallback;
  // A quoted number is accepted as well, so "12" and 12 give the same result. Words such as true
  // and null end in the fallback.
  if (*at == '"') ++at;
  if (!((*at >= '0' && *at <= '9') || *at == '-')) return fallback;
  // Base 0 reads 0x10 as 16 and 010 as octal 8. Going through uint32_t keeps the low 32 bits, so
  // an address such as 0x80001000 arrives as a negative int with the same bits and can be cast
  // back; larger values lose their upper part.
  return static_cast<int>(static_cast<uint32_t>(std::strtoll(at, nullptr, 0)));
}

// Returns the buffer, or null when the key is absent, its string is malformed, or there is no room
// to write. An empty value gives an empty string and not null, so callers can tell the two apart.
char* json_get_str(const char* request, const char* key, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return nullptr;
  const char* at = psx::json_find_value(request, key);
  if (!at) return nullptr;
  if (*at == '"') {
    // A malformed value is absent for the handler (the dispatcher refuses such requests anyway).
    char text[kDebugRequestMax + 1];
    // The string is decoded into a local buffer first, so a malformed one leaves the caller's
    // buffer as it was. fit is the smaller of the two sizes, so the copy with its terminator fits
    // the caller's buffer.
    const size_t fit = capacity < sizeof text ? capacity : sizeof text;
    if (psx::json_read_string(at, text, fit, true) == psx::JsonRead::kMalformed) return nullptr;
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return buffer;
  }
  size_t n = 0;
  if (*at == '\0' || *at == '}' || *at == ',') {
    buffer[0] = '\0';
    return buffer;
  }
  bool digits = true;
  // An unquoted value ends at a comma, closing brace, space or the end of the text; one byte stays
  // free for the terminator.
  while (at[n] && at[n] != '}' && at[n] != ',' && at[n] != ' ' && n + 1 < capacity) {
    digits = digits && at[n] >= '0' && at[n] <= '9';
    buffer[n] = at[n], ++n;
  }
  buffer[n] = '\0';
  // Unquoted decimal numbers reach handlers as hexadecimal text, so address readers see the value.
  if (digits && n > 0) {
    const unsigned long long v = std::strtoull(buffer, nullptr, 10);  // saturates beyond 64 bits
    // 4096 becomes 0x1000. Text with a sign, a prefix or letters is not all digits and stays as
    // written, and quoted values have returned above; a quoted 1000 is thus hexadecimal to an
    // address reader, and an unquoted 1000 decimal.
    std::snprintf(buffer, capacity, "0x%llX", v);
  }
  return buffer;
}

namespace {

// Why a request line is not well-formed text, or null: each string must decode as strict JSON, and
// outside strings only printable ASCII and white space may stand.
const char* debug_request_fault(const char* request) {
  for (const char* p = request; p && *p;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      char text[kDebugRequestMax + 1];
      // The last argument moves p past the string, so bytes inside quotes are judged by the string
      // reader alone. The buffer has the size of the longest request, and the decoded text itself
      // is not used.
      if (psx::json_read_string(p, text, sizeof text, true, &p) != psx::JsonRead::kOk) return "malformed string";
    } else if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c >= 0x7F) {
      return "control or non-ASCII byte outside a string";
    } else {
      ++p;
    }
  }
  return nullptr;
}

}  // namespace

void debug_server_send_line(const char* text) {
  // Outside a command there is no reply to add to, so the line is dropped without an error.
  if (!g_debug_in_command || !text) return;
  reply_append(text, std::strlen(text));
}

char* debug_reply_room(size_t n) {
  // For text built in place: write up to n bytes at the returned address, then call
  // debug_reply_take_line with the count really written. No other line may be sent in between, as
  // it would use the same place and might move the buffer.
  if (!g_debug_in_command || !reply_room(n)) return nullptr;
  return g_debug_reply.buf + g_debug_reply.len;
}

void debug_reply_take_line(size_t n) {
  DebugReply& r = g_debug_reply;
  // Nothing is taken when the line, its line feed and terminator exceed the capacity, as they can
  // when n is larger than the room asked for.
  if (!g_debug_in_command || r.len + n + 2 > r.cap) return;
  r.buf[r.len + n] = '\n';
  r.buf[r.len + n + 1] = '\0';
  r.len += n + 1;
}

namespace {

// printf-style text appended to `out`; a formatting error appends nothing.
void append_vformat(std::string* out, const char* format, va_list ap) {
  char local[1024];
  va_list again;
  // The first vsnprintf uses up ap, so a second pass over the same arguments needs its own copy,
  // ended below whichever path was taken.
  va_copy(again, ap);
  const int n = std::vsnprintf(local, sizeof local, format, ap);
  // n does not count the terminator: 1023 characters fit the local buffer, 1024 take the second
  // path.
  if (n >= 0 && static_cast<size_t>(n) < sizeof local) {
    out->append(local, static_cast<size_t>(n));
  } else if (n >= 0) {
    const size_t at = out->size();
    try {
      // One byte more than the text, as vsnprintf writes a terminator; the last resize takes it
      // off again.
      out->resize(at + static_cast<size_t>(n) + 1);
      std::vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, format, again);
      out->resize(at + static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      out->resize(at);  // too large to hold: the piece is left out
    }
  }
  va_end(again);
}

}  // namespace

void debug_server_send_fmt(const char* format, ...) {
  if (!g_debug_in_command || !format) return;
  std::string text;
  va_list ap;
  va_start(ap, format);
  append_vformat(&text, format, ap);
  va_end(ap);
  // The text is built in full before it enters the reply, so a line that is too large is left out
  // rather than cut.
  reply_append(text.data(), text.size());
}

void debug_appendf(std::string* out, const char* format, ...) {
  // Unlike debug_server_send_fmt this adds no line feed and works outside a command too, as it
  // touches only the given string.
  va_list ap;
  va_start(ap, format);
  append_vformat(out, format, ap);
  va_end(ap);
}

void append_word_array(char* buffer, size_t size, size_t* position, const uint32_t* words, size_t count) {
  // Needs room for at least one character and the terminator; otherwise buffer and position stay
  // as they are.
  if (!buffer || !position || size < 2 || *position + 1 >= size) return;
  size_t p = *position;
  buffer[p++] = '[';
  // An item takes at most 13 bytes, and bracket and terminator 2 more, so 16 spare bytes keep it
  // from being cut. Testing size > 16 first keeps size - 16 from wrapping. Extra words are left
  // out and the array is still closed: 64 bytes from position 0 hold 4 words.
  for (size_t i = 0; i < count && size > 16 && p < size - 16; ++i) {
    const int n = std::snprintf(buffer + p, size - p, "%s\"0x%08X\"", i ? "," : "", words[i]);
    if (n < 0) break;
    p += static_cast<size_t>(n);
  }
  if (p + 1 < size) buffer[p++] = ']';
  buffer[p] = '\0';
  *position = p;
}

// The outputs get their defaults first, so a missing key keeps the whole address range or the last
// 1048576 sequences: with current_seq 2000000, seq_lo starts as 951424 and seq_hi as 2000000.
void fn_dump_parse(const char* request, uint64_t current_seq, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                   uint32_t* addr_hi, int* count) {
  *seq_hi = current_seq;
  *seq_lo = current_seq > 1048576u ? current_seq - 1048576u : 0;
  *addr_lo = 0;
  *addr_hi = 0xFFFFFFFFu;
  char text[32];
  // Base 0 follows the prefix. An unquoted 100 comes from json_get_str as 0x64 and reads as 100
  // again.
  if (json_get_str(request, "seq_lo", text, sizeof text)) *seq_lo = std::strtoull(text, nullptr, 0);
  if (json_get_str(request, "seq_hi", text, sizeof text)) *seq_hi = std::strtoull(text, nullptr, 0);
  // Addresses are hexadecimal even without a prefix, so a quoted 80010000 means 0x80010000.
  // Unquoted decimal numbers already carry 0x here and keep their value.
  auto hex = [](const char* t) {
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t += 2;
    return static_cast<uint32_t>(std::strtoul(t, nullptr, 16));
  };
  if (json_get_str(request, "addr_lo", text, sizeof text)) *addr_lo = hex(text);
  if (json_get_str(request, "addr_hi", text, sizeof text)) *addr_hi = hex(text);
  // The default is 256 and the result is held between 1 and 2048: 0 or a negative number gives 1,
  // 5000 gives 2048.
  int n = json_get_int(request, "count", 256);
  *count = n < 1 ? 1 : (n > 2048 ? 2048 : n);
}

bool debug_reply_reserve_initial() {
  if (g_debug_reply.cap >= kDebugReplyInitial) return true;
  char* b = static_cast<char*>(std::realloc(g_debug_reply.buf, kDebugReplyInitial));
  if (!b) return false;
  // Fresh memory has no terminator yet; older text, if there is some, was kept by realloc.
  if (g_debug_reply.cap == 0) b[0] = '\0';
  g_debug_reply.buf = b;
  g_debug_reply.cap = kDebugReplyInitial;
  return true;
}

void debug_reply_free() {
  std::free(g_debug_reply.buf);
  // Resets pointer, length and capacity together, so a later reply starts a new buffer instead of
  // using freed memory, and a second call frees null, which does nothing.
  g_debug_reply = DebugReply{};
}

namespace {
// Kept outside the dispatcher so that debug_server_end_command_with_error can answer with the id
// of the request that was running.
int s_command_id = 0;
// The thread running a command: a halt on another thread (a second fault while the first halt
// serves) must not end it, or the hand-off is left answered twice and stuck.
std::atomic<std::thread::id> s_command_thread{};
}

void debug_server_dispatch(const char* request) {
  // Empties the reply but keeps its memory for the next command.
  g_debug_reply.len = 0;
  if (g_debug_reply.buf) g_debug_reply.buf[0] = '\0';
  g_debug_in_command = 1;
  s_command_thread = std::this_thread::get_id();
  if (request && *request) {
    char name[64];
    if (!json_get_str(request, "cmd", name, sizeof name)) {
      // A line without a quoted cmd key names the command itself ("frame").
      size_t n = std::strlen(request);
      // Copies at most 63 characters; trailing carriage returns and spaces are then trimmed, so
      // "frame" followed by a carriage return finds the frame command.
      if (n > sizeof name - 1) n = sizeof name - 1;
      std::memcpy(name, request, n);
      while (n > 0 && (name[n - 1] == '\r' || name[n - 1] == ' ')) --n;
      name[n] = '\0';
    }
    // Read before the request is checked, so that even a refusal carries the client's id.
    const int id = json_get_int(request, "id", 0);
    s_command_id = id;
    // The search stops at a match or at the closing row, whose null name then means an unknown
    // command.
    const DebugCommand* row = s_commands;
    while (row->name && std::strcmp(row->name, name) != 0) ++row;
    // Handlers read decoded, well-formed text only: a request that is not is refused whole.
    if (const char* fault = debug_request_fault(request)) debug_send_error(id, fault);
    else if (row->name) {
      debug_trace_ask_for(name);
      row->handler(id, request);
      debug_trace_update();
    }
    else debug_send_error(id, "unknown command");
  }
  // From here on senders drop their text, so nothing can be added to a finished reply.
  g_debug_in_command = 0;
  s_command_thread = std::thread::id{};
}

void debug_server_poll() {
  if (!g_debug_posted.load(std::memory_order_acquire)) return;  // the idle path: one load
  starvation_watchdog_heartbeat();
  DebugHandoff& h = debug_handoff();
  if (g_debug_in_command) return;  // a handler reached a service point: requests never nest
  char request[kDebugRequestMax + 1];
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    // State 1 is a posted request, 2 a running one, 3 a finished reply and 0 free. The flag alone
    // does not decide; the state is checked again under the mutex.
    if (h.state != 1) return;
    // The copy stays valid after the mutex is released, whatever then happens to the shared
    // request; the last byte is set so that the text has an end.
    std::memcpy(request, h.request, sizeof request);
    request[kDebugRequestMax] = '\0';
    h.state = 2;
    g_debug_posted.store(0, std::memory_order_relaxed);
  }
  // Runs without the mutex: debug_server_end_command_with_error and debug_server_hand_over_reply
  // lock it themselves from inside a command and would deadlock otherwise.
  debug_server_dispatch(request);
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.abandoned) {
      // Its client already had the busy answer; the result must not reach the next one.
      h.abandoned = false;
      h.state = 0;
      g_debug_reply.len = 0;
    } else {
      h.state = 3;
    }
  }
  // Called after the lock is released, so a woken thread does not have to wait for this one to let
  // go of the mutex.
  debug_handoff_wake();
}

void debug_server_end_command_with_error(const char* error) {
  if (!g_debug_in_command) return;
  const std::thread::id owner = s_command_thread;
  // An empty owner means no thread has been recorded, and then the call goes on.
  if (owner != std::thread::id{} && owner != std::this_thread::get_id()) return;
  // Lines already written are thrown away, so the client gets one error and not half a result
  // followed by it.
  g_debug_reply.len = 0;
  if (g_debug_reply.buf) g_debug_reply.buf[0] = '\0';
  // Must come before the flag is cleared, or the sender would drop the line.
  debug_send_error(s_command_id, error ? error : "(fatal)");
  g_debug_in_command = 0;
  DebugHandoff& h = debug_handoff();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    // Only a running exchange moves on: to 3 with the reply, or to 0 if the client has given up,
    // whose reply is then emptied. A command run without a posted request leaves the state as it
    // is.
    if (h.state == 2) h.state = h.abandoned ? 0 : 3;
    if (h.abandoned) h.abandoned = false, g_debug_reply.len = 0;
  }
  debug_handoff_wake();
}

bool debug_server_hand_over_reply(int limit_ms) {
  // Lets a handler have its reply sent before it returns, and waits until that is done or limit_ms
  // has passed. False means no command, no waiting client or a timeout.
  if (!g_debug_in_command) return false;
  // The reply is complete at this point; what the handler sends later is dropped.
  g_debug_in_command = 0;
  DebugHandoff& h = debug_handoff();
  std::unique_lock<std::mutex> lock(h.mutex);
  if (h.state != 2 || h.abandoned) return false;
  h.state = 3;
  // Taken under the mutex, so it names this exchange. The wait accepts a delivered number that is
  // equal or larger, so a later delivery also ends it.
  const uint64_t ticket = h.ticket;
  lock.unlock();
  debug_handoff_wake();
  // A delivery between the wake and this lock is not missed, because wait_for tests the condition
  // before it sleeps.
  lock.lock();
  // The I/O thread marks the ticket delivered once the reply is on the wire (or cannot be).
  return h.response_cv.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return h.delivered >= ticket; });
}

// The table for tests: the names in order, then null.
const char* debug_server_command_name(size_t index) {
  // The count includes the closing row, whose name is null, so its index and larger ones both give
  // null.
  return index < sizeof s_commands / sizeof s_commands[0] ? s_commands[index].name : nullptr;
}
