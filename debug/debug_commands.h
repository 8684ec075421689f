// Command handlers that live outside debug_server.cpp, the frame history they read and the reply
// helpers they share. Not for use outside debug/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gpu/gpu.h"

using DebugHandler = void (*)(int id, const char* request);

// Replies.
void debug_send_error(int id, const char* text);
void debug_send_ok(int id);
// Appends printf-style text to a reply under construction, so replies grow with what they list.
void debug_appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Guest address text: one "0x"/"0X" is skipped, hexadecimal digits are read up to the first other
// character; no digits is 0.
uint32_t debug_parse_hex(const char* text);
// The hexadecimal "addr"-style argument `key`; false when absent.
bool debug_get_hex_arg(const char* request, const char* key, uint32_t* value);
// The argument `key` as a number of automatic base ("0x" hexadecimal, a leading 0 octal), read as
// text of up to 31 characters; false when absent.
bool debug_get_number_arg(const char* request, const char* key, uint64_t* value);
// The argument `key` as a decimal number; false when absent. With `lenient`, "0.5" in quotes reads
// as 0.5 and a value that is not a number counts as absent; otherwise a quoted value reads as 0.
bool debug_get_decimal_arg(const char* request, const char* key, bool lenient, double* value);

// Frame and memory access commands.
void handle_get_registers(int id, const char* request);
void handle_read_ram(int id, const char* request);
void handle_write_ram(int id, const char* request);
void handle_mem_words(int id, const char* request);
void handle_vram_peek(int id, const char* request);
void handle_record_frame(int id, const char* request);
void handle_record_frame_dump(int id, const char* request);
void handle_record_reads_dump(int id, const char* request);
void handle_frame_fingerprint(int id, const char* request);
void handle_ce_profile(int id, const char* request);

// Device state commands.
void handle_irq_state(int id, const char* request);
void handle_cycles_to_next_event(int id, const char* request);
void handle_timers_state(int id, const char* request);
void handle_spu_status(int id, const char* request);
void handle_spu_voices(int id, const char* request);
void handle_spu_ram(int id, const char* request);
void handle_spu_events(int id, const char* request);
void handle_spu_events_reset(int id, const char* request);
void handle_sio_state(int id, const char* request);
void handle_mc_status(int id, const char* request);
void handle_dma_state(int id, const char* request);
void handle_bios_info(int id, const char* request);
void handle_audio_events(int id, const char* request);
void handle_audio_wav(int id, const char* request);
void handle_vblank_rate(int id, const char* request);
void handle_audio_stats(int id, const char* request);

// Execution-control and trace commands.
void handle_idle_skip(int id, const char* request);
void handle_lockstep(int id, const char* request);
void handle_lockstep_func(int id, const char* request);
void handle_xprobe(int id, const char* request);
void handle_xprobe_arm(int id, const char* request);
void handle_xprobe_watch(int id, const char* request);
void handle_data_shards(int id, const char* request);
void handle_vsync_query_hle(int id, const char* request);
void handle_warm_cd_route(int id, const char* request);
void handle_kernel_bless(int id, const char* request);
void handle_func_override(int id, const char* request);
void handle_xlate(int id, const char* request);
void handle_game_options(int id, const char* request);
void handle_synth_recurse(int id, const char* request);
void handle_parity_ctl(int id, const char* request);
void handle_parity_dump(int id, const char* request);
void handle_devtrace_ctl(int id, const char* request);
void handle_devtrace_dump(int id, const char* request);

// Guest thread, restore and register trace commands.
void handle_restore_trace(int id, const char* request);
void handle_restore_trace_window(int id, const char* request);
void handle_thread_trace(int id, const char* request);
void handle_thread_ctx_ring(int id, const char* request);
void handle_sreg_trace_dump(int id, const char* request);
void handle_sreg_trace_find(int id, const char* request);
void handle_sreg_trace_stats(int id, const char* request);
void handle_probe_trace(int id, const char* request);
void handle_imask_trace(int id, const char* request);
void handle_restore_trace_clear(int id, const char* request);
void handle_thread_trace_clear(int id, const char* request);
void handle_sreg_trace_clear(int id, const char* request);
void handle_probe_clear(int id, const char* request);

// BIOS call, event block and function-entry trace commands.
void handle_fntrace_arm(int id, const char* request);
void handle_fntrace_arm_clear(int id, const char* request);
void handle_fntrace_armed(int id, const char* request);
void handle_fntrace_clear(int id, const char* request);
void handle_fntrace_dump(int id, const char* request);
void handle_unknown_dispatch_log(int id, const char* request);
void handle_bioscall_dump(int id, const char* request);
void handle_guest_tty_dump(int id, const char* request);
void handle_hle_dump(int id, const char* request);
void handle_evcb_snapshot(int id, const char* request);
void handle_evcb_walk_dump(int id, const char* request);
void handle_evcb_walk_stats(int id, const char* request);

// Dirty-RAM interpreter, instruction freeze and register watch commands.
void handle_dirty_ram_stats(int id, const char* request);
void handle_dirty_ram_unsupported(int id, const char* request);
void handle_dirty_block_log(int id, const char* request);
void handle_dirty_flow_log(int id, const char* request);
void handle_dirty_insn_log(int id, const char* request);
void handle_dirty_insn_dump_file(int id, const char* request);
void handle_dirty_block_dump_file(int id, const char* request);
void handle_dirty_insn_gate(int id, const char* request);
void handle_insn_freeze(int id, const char* request);
void handle_insn_freeze_status(int id, const char* request);
void handle_insn_freeze_target(int id, const char* request);
void handle_s3_smear_watch(int id, const char* request);
void handle_callret_watch(int id, const char* request);
void handle_insn_freeze_snapshot(int id, const char* request);
void handle_ra_load_watch(int id, const char* request);

// Freeze check and execution ring commands.
void handle_freeze_check(int id, const char* request);
void handle_irq_exc_stats(int id, const char* request);
void handle_irqctx_ring(int id, const char* request);
void handle_d44_ring(int id, const char* request);
void handle_dma_hold_stats(int id, const char* request);
void handle_dma_hold_ring(int id, const char* request);
void handle_sp_ring(int id, const char* request);
void handle_disp_ring(int id, const char* request);
void handle_cdrom_timing_dump(int id, const char* request);

// Native code loader, capture, background compile and event ring commands.
void handle_overlay_dump(int id, const char* request);
void handle_overlay_loader_status(int id, const char* request);
void handle_overlay_candidates(int id, const char* request);
void handle_overlay_static_entries(int id, const char* request);
void handle_overlay_native_ring(int id, const char* request);
void handle_overlay_irq_suppress_on(int id, const char* request);
void handle_overlay_irq_suppress_off(int id, const char* request);
void handle_overlay_irq_ratelimit(int id, const char* request);
void handle_overlay_native_event_granularity(int id, const char* request);
void handle_overlay_diff_on(int id, const char* request);
void handle_overlay_diff_off(int id, const char* request);
void handle_overlay_shadow_dump(int id, const char* request);
void handle_overlay_shadow_detail(int id, const char* request);
void handle_overlay_fp_dump(int id, const char* request);
void handle_overlay_native_on(int id, const char* request);
void handle_overlay_native_off(int id, const char* request);
void handle_overlay_native_block(int id, const char* request);
void handle_overlay_cps_probe(int id, const char* request);
void handle_overlay_rescan(int id, const char* request);
void handle_event_ring_dump(int id, const char* request);
void handle_event_ring_tail(int id, const char* request);
void handle_event_ring_clear(int id, const char* request);
void handle_overlay_capture_dump(int id, const char* request);
void handle_autocompile_status(int id, const char* request);
void handle_autocompile_run(int id, const char* request);
// The age of the capture's last sample that autocompile_status reads (tests; null restores the capture's own).
void debug_autocompile_set_sample_age(uint64_t (*age_ms)());

// Watch, write-trace, call-focus, PC probe, cycle watch and I/O trace commands.
void handle_watch(int id, const char* request);
void handle_unwatch(int id, const char* request);
void handle_wtrace_add(int id, const char* request);
void handle_wtrace_del(int id, const char* request);
void handle_wtrace_disarm_all(int id, const char* request);
void handle_wtrace_clear(int id, const char* request);
void handle_wtrace_ranges(int id, const char* request);
void handle_wtrace_dump(int id, const char* request);
void handle_wtrace_stats(int id, const char* request);
void handle_wtrace_range(int id, const char* request);
void handle_wtrace_boot_dump(int id, const char* request);
void handle_wtrace_boot_summary(int id, const char* request);
void handle_wtrace_boot_stats(int id, const char* request);
void handle_wtrace_boot_clear(int id, const char* request);
void handle_wtrace_all_dump(int id, const char* request);
void handle_wtrace_all_stats(int id, const char* request);
void handle_wtrace_all_reset(int id, const char* request);
void handle_wtrace_trans_dump(int id, const char* request);
void handle_wtrace_trans_stats(int id, const char* request);
void handle_wtrace_trans_reset(int id, const char* request);
void handle_call_focus_dump(int id, const char* request);
void handle_call_focus_stats(int id, const char* request);
void handle_call_focus_reset(int id, const char* request);
void handle_cyc_watch(int id, const char* request);
void handle_cyc_watch_dump(int id, const char* request);
void handle_cyc_watch_clear(int id, const char* request);
void handle_pc_probe_arm(int id, const char* request);
void handle_pc_probe_dump(int id, const char* request);
void handle_pc_probe_clear(int id, const char* request);
void handle_mmio_dump(int id, const char* request);
void handle_mmio_clear(int id, const char* request);
void handle_capture_freeze(int id, const char* request);
void handle_rtrace_dump(int id, const char* request);
void handle_rtrace_clear(int id, const char* request);
void handle_rtrace_arm(int id, const char* request);
void handle_rtrace_ranges(int id, const char* request);
void handle_rtrace_stats(int id, const char* request);

// Dispatch, function trace and quit commands.
void handle_quit(int id, const char* request);
void handle_dispatch_stats(int id, const char* request);
void handle_segment_misses(int id, const char* request);
void handle_dispatch_check(int id, const char* request);
void handle_dispatch_tail(int id, const char* request);
void handle_fn_filter(int id, const char* request);
void handle_fn_disable(int id, const char* request);
void handle_fn_clear(int id, const char* request);
void handle_fn_stats(int id, const char* request);
void handle_fn_entry_dump(int id, const char* request);
void handle_fn_entry_tail(int id, const char* request);
void handle_fn_exit_dump(int id, const char* request);
// The dispatched-address set dispatch_check reads; nothing in this program dispatches through it yet.
void debug_dispatched_insert(uint32_t address);

// The widened picture at the internal scale as a PNG file: null on success (with its size), else
// the reason. Used by the capture mark and the wide screenshot.
const char* write_wide_png(const char* path, int* out_width, int* out_height);

// Run control, pad input, input-route and save-state commands.
void handle_pause(int id, const char* request);
void handle_continue(int id, const char* request);
void handle_step(int id, const char* request);
void handle_run_to_frame(int id, const char* request);
void handle_set_input(int id, const char* request);
void handle_press(int id, const char* request);
void handle_clear_input(int id, const char* request);
void handle_pad_status(int id, const char* request);
void handle_turbo(int id, const char* request);
void handle_turbo_state(int id, const char* request);
void handle_input_route_clear(int id, const char* request);
void handle_input_route_append(int id, const char* request);
void handle_input_route_start(int id, const char* request);
void handle_input_route_stop(int id, const char* request);
void handle_input_route_status(int id, const char* request);
void handle_savestate(int id, const char* request);
void handle_savestate_status(int id, const char* request);
void handle_snapshot_status(int id, const char* request);
void handle_rewind_status(int id, const char* request);
void handle_overlay_status(int id, const char* request);
void handle_overlay_image(int id, const char* request);
// The pad sticks of a DualShock route step's four axis bytes.
void debug_dualshock_sticks(const uint8_t axes[4], uint8_t out[4]);
// The instruction histogram of recorded-input playback (input_histogram.cpp): configured from
// PSX_INPUT_HISTOGRAM_RANGE and _SITES (1 when ready or not asked for, 0 when they are invalid),
// a frame boundary, the per-fetch callback and the exit writer of the frame in progress.
int input_instruction_histogram_configure();
void input_instruction_histogram_boundary(uint64_t frame);
void input_instruction_histogram_record(uint32_t pc);
void input_instruction_histogram_exit();
// The accepted-update audit (update_audit.cpp): configured from PSX_INPUT_UPDATE_CLOCK and its
// companion variables over the route's steps (1 when valid and on, else 0 and nothing changes);
// the poll log; the watchdog the VBlank input step runs; the failure that ends the program.
struct DebugRouteStep;
int debug_update_audit_configure(const DebugRouteStep* steps, uint32_t count);
void debug_update_audit_set_log(std::FILE* log);
uint32_t debug_update_audit_limit();  // the last audited frame while on, else 0
void debug_update_audit_watchdog();
[[noreturn]] void update_fail(const char* reason);
// The load notification's part for a route that waits for a load.
void debug_input_route_note_load();

// Frame history, RAM snapshot and dirty-break commands.
void handle_history(int id, const char* request);
void handle_get_frame(int id, const char* request);
void handle_frame_range(int id, const char* request);
void handle_frame_timeseries(int id, const char* request);
void handle_first_failure(int id, const char* request);
void handle_read_frame_ram(int id, const char* request);
void handle_set_snapshot(int id, const char* request);
void handle_get_snapshots(int id, const char* request);
void handle_dirty_break_range(int id, const char* request);
void handle_dirty_break_clear(int id, const char* request);
void handle_dirty_break_state(int id, const char* request);

// Screenshot and display-ring commands.
void handle_present_screenshot(int id, const char* request);
void handle_screenshot_file(int id, const char* request);
void handle_screenshot_hires(int id, const char* request);
void handle_dump_buffer(int id, const char* request);
void handle_wide_shot(int id, const char* request);
void handle_screenshot_wide_hires(int id, const char* request);
void handle_wide_full(int id, const char* request);
void handle_present_shot(int id, const char* request);
void handle_present_shot_seq(int id, const char* request);
void handle_host_osd_shot(int id, const char* request);
void handle_display_ring_get(int id, const char* request);
void handle_display_ring_aux(int id, const char* request);
void handle_display_ring_stats(int id, const char* request);

// One frame history record; slot = frame mod 36,000 of the frame history ring.
struct DebugFrameHistoryRecord {
  uint32_t frame;
  int32_t verify_pass;
  int32_t diff_count;
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t cop0_sr, cop0_cause, cop0_epc;
  uint32_t i_stat, i_mask;
  uint16_t disp_x, disp_y, disp_w, disp_h;
  uint8_t disp_disabled;
  uint16_t pad_buttons;
  uint16_t sio_stat, sio_ctrl;
  uint32_t dispatch_count;
  uint64_t total_dispatches;
  uint8_t reserved0[32];
  char last_func[32];
  uint32_t snapshot_addr[4];
  uint8_t snapshot_bytes[4][128];
};
constexpr uint32_t kDebugHistorySlots = 36000;
constexpr size_t kDebugSnapshotBytes = 128;

// Records written since the server started (the frame history ring's count).
uint64_t debug_history_count();
extern uint32_t s_snapshot_addrs[4];
extern int s_snapshot_active[4];
// The record slot for frame `frame`, or null without a ring.
DebugFrameHistoryRecord* debug_history_slot(uint64_t frame);
// Oldest frame the ring can hold.
uint64_t debug_history_oldest();

// Display ring: 64 slots of {frame, valid, display description, 1 MiB VRAM copy}.
constexpr int kDebugDisplaySlots = 64;
constexpr size_t kDebugVramWords = 1024 * 512;
struct DebugDisplaySlot {
  uint32_t frame;
  int valid;
  GpuDisplayInfo info;
};
extern DebugDisplaySlot s_display_ring[kDebugDisplaySlots];
extern uint16_t* s_display_ring_vram;  // 64 VRAM copies; null until the first recording

// Fingerprint accumulator and ring.
struct DebugFingerprint {
  uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
struct DebugFingerprintEntry {
  uint32_t frame;
  DebugFingerprint fp;
  uint64_t cyc;
};
constexpr uint32_t kDebugFingerprintSlots = 32768;
extern DebugFingerprint s_fingerprint;
extern DebugFingerprintEntry* s_fingerprint_ring;
extern uint32_t s_fingerprint_head;
extern uint64_t s_fingerprint_total;
extern int s_fingerprint_reset_on_load;

// Video information and setting commands.
void handle_video_info(int id, const char* request);
void handle_video_set(int id, const char* request);
void handle_display_timing(int id, const char* request);
void handle_hd_textures(int id, const char* request);
void handle_dynres(int id, const char* request);
void handle_dynres_force(int id, const char* request);
void handle_dynres_check(int id, const char* request);
// What dynres_check reads and steps of the OpenGL presenter (tests put a fake scale in).
struct GlDynresStats;
extern void (*g_debug_gl_dynres_stats)(GlDynresStats* out);
extern int (*g_debug_gl_step_scale)(int scale);

// CD-ROM, DMA, disc tray, runtime menu and load speed-up commands (debug_cdrom_commands.cpp).
void handle_cdrom_state(int id, const char* request);
void handle_cdrom_sector_dump(int id, const char* request);
void handle_cdrom_sector_history(int id, const char* request);
void handle_cdrom_sector_history_clear(int id, const char* request);
void handle_cdrom_command_history(int id, const char* request);
void handle_cdrom_command_history_clear(int id, const char* request);
void handle_cdrom_trace_dump(int id, const char* request);
void handle_cdrom_trace_clear(int id, const char* request);
void handle_dma_trace_dump(int id, const char* request);
void handle_dma_trace_clear(int id, const char* request);
void handle_dma_cdrom_history(int id, const char* request);
void handle_cd_read_log(int id, const char* request);
void handle_disc_tray_log(int id, const char* request);
void handle_disc_select(int id, const char* request);
void handle_cd_reinsert(int id, const char* request);
void handle_runtime_menu(int id, const char* request);
void handle_cdrom_instant_rate(int id, const char* request);
void handle_cd_overwrite(int id, const char* request);
void handle_cdrom_bursts(int id, const char* request);
void handle_cdrom_timing(int id, const char* request);
void handle_turbo_loads(int id, const char* request);
void handle_turbo_audio_sink(int id, const char* request);
void handle_load_transitions(int id, const char* request);

// Serial port and memory-card trace commands (debug_sio_commands.cpp).
void handle_sio_arm_audit(int id, const char* request);
void handle_sio_burst_stats(int id, const char* request);
void handle_pace_state(int id, const char* request);
void handle_sio_trace(int id, const char* request);
void handle_sio_trace_window(int id, const char* request);
void handle_sio_irq_dump(int id, const char* request);
void handle_sio_irq_window(int id, const char* request);
void handle_sio_ctrl_reg_trace(int id, const char* request);
void handle_sio_ctrl_reg_window(int id, const char* request);
void handle_sio_ctrl_reg_clear(int id, const char* request);
void handle_chain_trace(int id, const char* request);
void handle_sio_pc_trace(int id, const char* request);
void handle_sio_pc_window(int id, const char* request);
void handle_card_buffer_dump(int id, const char* request);
void handle_card_txn_dump(int id, const char* request);
void handle_card_read_summary(int id, const char* request);
void handle_card_data_writes(int id, const char* request);
void handle_card_handoff(int id, const char* request);
void handle_card_mgr_trace(int id, const char* request);
void handle_card_mgr_clear(int id, const char* request);
void handle_card_trace_dump(int id, const char* request);
void handle_card_read_summary_reset(int id, const char* request);
void handle_card_data_writes_reset(int id, const char* request);

// GPU, GTE and movie decoder commands (debug_gpu_commands.cpp).
void handle_gpu_opcodes(int id, const char* request);
void handle_gp1_dump(int id, const char* request);
void handle_gpu_ring_stats(int id, const char* request);
void handle_gpu_frame_dump(int id, const char* request);
void handle_a0_history(int id, const char* request);
void handle_c0_history(int id, const char* request);
void handle_capture_quads(int id, const char* request);
void handle_get_quads(int id, const char* request);
void handle_gte_state(int id, const char* request);
void handle_gte_ring_dump(int id, const char* request);
void handle_gte_intpl_dump(int id, const char* request);
void handle_gte_frame_stats(int id, const char* request);
void handle_gte_latch_dump(int id, const char* request);
void handle_mdec_state(int id, const char* request);
void handle_mdec_trace(int id, const char* request);
void handle_mdec_trace_clear(int id, const char* request);
void handle_fmv_state(int id, const char* request);

// Profiling and sampling commands (debug_profile_commands.cpp).
void handle_ping(int id, const char* request);
void handle_phase_profile(int id, const char* request);
void handle_phase_hot(int id, const char* request);
void handle_gcp_ring(int id, const char* request);
void handle_stack_profile(int id, const char* request);
void handle_host_profile(int id, const char* request);
void handle_host_span_ring(int id, const char* request);
void handle_frame_wall_ring(int id, const char* request);
void handle_host_launch_timings(int id, const char* request);
void handle_perf(int id, const char* request);
void handle_latency(int id, const char* request);
void handle_vk_perf(int id, const char* request);
void handle_starv_ring(int id, const char* request);

// Host, mod and resident-cache commands (debug_host_commands.cpp).
void handle_host_key(int id, const char* request);
void handle_host_button(int id, const char* request);
void handle_host_mouse(int id, const char* request);
void handle_host_pause(int id, const char* request);
void handle_debug_key(int id, const char* request);
void handle_menu_host(int id, const char* request);
void handle_window_size(int id, const char* request);
void handle_display_aspect(int id, const char* request);
void handle_netplay_status(int id, const char* request);
void handle_mod_counters(int id, const char* request);
void handle_mod_cmd(int id, const char* request);
void handle_resident_status(int id, const char* request);
void handle_resident_events(int id, const char* request);

// Presentation and renderer diagnostic commands (debug_present_commands.cpp; capture_mark in
// debug_frame_history.cpp).
void handle_present_ring(int id, const char* request);
void handle_gl_present_ring(int id, const char* request);
void handle_gl_coh_ring(int id, const char* request);
void handle_gpu_timeline(int id, const char* request);
void handle_present_image_ring_stats(int id, const char* request);
void handle_present_image_ring_get(int id, const char* request);
void handle_frame_perf(int id, const char* request);
void handle_gl_vram_diff(int id, const char* request);
void handle_gl_fbo_peek(int id, const char* request);
void handle_frame_trace(int id, const char* request);
void handle_capture_mark(int id, const char* request);

// GPU state, precise-geometry and batching commands (debug_geometry_commands.cpp).
void handle_gpu_state(int id, const char* request);
void handle_geom_correction(int id, const char* request);
void handle_pgxp(int id, const char* request);
void handle_pgxp_tri_ring(int id, const char* request);
void handle_pgxp_store_ring(int id, const char* request);
void handle_pgxp_miss_ring(int id, const char* request);
void handle_pgxp_shadow(int id, const char* request);
void handle_nclip_stats(int id, const char* request);
void handle_batch_sites(int id, const char* request);

// Widescreen commands (debug_ws_commands.cpp).
void handle_ws_aspect(int id, const char* request);
void handle_ws_nw(int id, const char* request);
void handle_ws_margin(int id, const char* request);
void handle_ws_hud_mode(int id, const char* request);
void handle_ws_tag_stats(int id, const char* request);
void handle_ws_aspect_cone_site(int id, const char* request);
void handle_ws_backdrop_ring(int id, const char* request);
void handle_ws_ui_groups(int id, const char* request);
void handle_ws_backdrop_margin(int id, const char* request);
void handle_ws_backdrop_stretch(int id, const char* request);
void handle_ws_dbg_stretch(int id, const char* request);
void handle_ws_far_threshold(int id, const char* request);
void handle_ws_dome(int id, const char* request);
void handle_ws_dome_probe(int id, const char* request);
void handle_ws_census(int id, const char* request);
void handle_qvx6_freshfix(int id, const char* request);
void handle_gl_ws_ablate(int id, const char* request);
void handle_gl_wide_fast(int id, const char* request);

// Video and post-processing setting commands (debug_post_commands.cpp).
void handle_accurate_blending(int id, const char* request);
void handle_dithering(int id, const char* request);
void handle_texture_filter(int id, const char* request);
void handle_gl_texwin_batch(int id, const char* request);
void handle_fmv_chroma(int id, const char* request);
void handle_post_aa(int id, const char* request);
void handle_texture_lod(int id, const char* request);
void handle_scanline(int id, const char* request);
void handle_bloom(int id, const char* request);
void handle_post_shader(int id, const char* request);
void handle_gl_interp(int id, const char* request);
void handle_frame_gen(int id, const char* request);
void handle_render_thread(int id, const char* request);
void handle_fmv_hd(int id, const char* request);
void handle_hd_uploads(int id, const char* request);

// Render-pass, stereo and OpenXR commands (debug_pass_commands.cpp).
void handle_render_pass_stats(int id, const char* request);
void handle_render_pass_refuse(int id, const char* request);
void handle_render_pass_dump(int id, const char* request);
void handle_stereo_dump(int id, const char* request);
void handle_stereo_stats(int id, const char* request);
void handle_openxr_stats(int id, const char* request);
void handle_openxr_control(int id, const char* request);
void handle_openxr_views(int id, const char* request);
void handle_openxr_input(int id, const char* request);
void handle_openxr_hands(int id, const char* request);
