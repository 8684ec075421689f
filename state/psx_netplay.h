// The netplay and lobby interface. This build links no network transport: every session, input
// scheduler, rollback-engine and lobby operation answers as if no session, lobby or peer existed
// ("netplay active" is always 0, so save states, rewind and the self-check stay allowed). What runs
// for real: the configuration record with its defaults and environment overrides, the Start-button
// diagnostics (start-bisect, start-consumer) and the release of the pad port. Every operation that
// takes an out buffer leaves it untouched when the buffer is null or its size 0.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"
#include "state/psx_net_pad.h"

// The session configuration the host fills before a start.
struct PsxNetplayConfig {
  uint32_t enabled;
  int32_t local_slot;
  uint32_t host_spectates;
  int32_t slots;
  int32_t input_player;
  int32_t delay;
  int32_t prediction;
  uint32_t force_relay;
  uint32_t transport;  // 0 default, 1 ICE, 2 LAN
  uint32_t mode;       // 0 delay, 1 rollback
  uint32_t guest_memcard;
  uint32_t session_id;
  char bind[64];
  char peer[64];
};

// Configuration; both ignore a null record.
void psx_netplay_config_defaults(PsxNetplayConfig* config);
void psx_netplay_apply_env(PsxNetplayConfig* config);
int psx_netplay_release_pads();  // 1 once the pad port is in its canonical session state

// Start-button diagnostics: switches on only for the value "1" exactly (read once).
int psx_start_bisect_enabled();
int psx_start_bisect_no_gc_update_in_admit();
int psx_start_bisect_no_tiphold_capture();
int psx_start_bisect_no_catchup();
int psx_start_bisect_no_replay_produce();
int psx_start_bisect_spin_log();
int psx_start_consumer_enabled();
// Sample values below 0 print "na".
void psx_start_bisect_log(const char* path, uint32_t sim_frame, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
uint32_t psx_start_consumer_offline_frame();
void psx_start_consumer_note(int slot, uint32_t sim_frame, uint16_t buttons);

// Session answers with values of their own.
int psx_netplay_local_slot();   // -1
int psx_netplay_local_port();   // -1
int psx_netplay_start(const PsxNetplayConfig* config);  // -1: the start fails
int psx_netplay_poll_admit();   // 1: every frame is admitted at once
int psx_netplay_input_delay();  // 2
int psx_netplay_running_liveness_timeout_ms();  // 1500
const char* psx_netplay_transport_name();       // "none"
int psx_netplay_sim_pad(int slot, PsxNetPad* out);  // 0
void psx_netplay_link_diag(char* buf, uint32_t size);  // "off"
void psx_netplay_admit_wait_info(char* buf, uint32_t size, uint32_t* waits, uint32_t* spins);
int psx_netplay_diag_snapshot(char* buf, uint32_t size, uint32_t* frames, uint32_t* bytes);  // 0, "off"
int psx_netplay_live_pad_buttons(uint16_t* out);  // 0 with 0xFFFF
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* resume_pc);  // 0
uint32_t psx_netplay_rb_sticky_bb_pc();  // 0
// Copies the CPU state into dst with pc 0; returns dst (nothing when either is null).
CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* cpu);

// Input scheduler answers with values of their own.
int np_sched_pre_admit();  // 0
int np_sched_real_delay_enabled();  // 1
uint32_t np_sched_wire_for_sim(uint32_t frame);  // the frame itself
int np_sched_on_remote_miss(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, char* buf,
                            uint32_t size);  // 1, "stub"
const char* np_sched_admit_stall_tag();  // ""

// Lobby records (all zero in this build).
struct PsxLobbyJoinInfo {
  char room[64];
  int32_t seat;
  uint32_t flags;
};
// One package the host of a match offers; texts are peer data, NUL-terminated only when well formed.
struct PsxLobbyModOffer {
  char package[96];
  char version[96];    // empty: the version the peer has selected
  char features[392];  // the feature plan text: "feature=option~value+option~value,feature"
};
// The lobby's record of the current match, owned by the lobby layer.
struct PsxLobbyMatchCaps {
  uint32_t valid;  // non-zero when the match carries capabilities
  int32_t aspect_width;
  int32_t aspect_height;
  uint32_t caps;
  uint32_t max_slots;
  char offer_fingerprint[65];  // the host's verified plan or settings fingerprint, 64 hex digits
  int32_t offer_count;         // offered packages; only the first 12 exist
  PsxLobbyModOffer offers[12];
};
struct PsxLobbyOffer {
  uint32_t offered;
  uint32_t crc;
  uint64_t bytes;
};
struct PsxLobbyTurnCredentials {
  char user[64];
  char secret[64];
  uint32_t expires;
};
PsxLobbyJoinInfo psx_lobby_join_info();
// Never null; the all-zero record (not valid) in this build.
const PsxLobbyMatchCaps* psx_lobby_match_caps();
// Tests only: the record `psx_lobby_match_caps` points to (null: the all-zero one again).
void psx_lobby_set_match_caps_for_tests(const PsxLobbyMatchCaps* caps);
PsxLobbyOffer psx_lobby_mod_offer();
PsxLobbyTurnCredentials psx_lobby_turn_credentials();
PsxLobbyOffer psx_lobby_bios_offer();
PsxLobbyOffer psx_lobby_memcard_offer();

// Lobby answers with values of their own.
int psx_lobby_spectator_slot_base();  // 64
int psx_lobby_seat_valid(uint32_t seat);  // seat < 8
const char* psx_lobby_game_version();  // "0.1.1"
int psx_lobby_mod_xfer_failed(char* buf, uint32_t size);  // 0, emptied
int psx_lobby_json_str(const char* json, const char* key, char* buf, uint32_t size);  // 0, emptied
int psx_lobby_replay_room(const char* value, char* buf, uint32_t size);  // -1, "this build has no lobby client"
int psx_lobby_ingest_record(const char* value, char* buf, uint32_t size);  // -1, same text
void psx_lobby_set_disc_fp(const char* fingerprint);  // no effect
// PSX_NET_LOBBY_URL when set and non-empty, else the built-in wss:// address (port 8765).
const char* psx_lobby_default_url();
// -1 for a null name or one below 9 bytes; else 0 with "homebios", CRC 0 and an empty text.
int psx_lobby_settle_session_bios(char* name, uint32_t name_size, uint32_t* crc, char* text, uint32_t text_size);

// Diagnostics (tests): forgets the start-consumer notes and counters.
void psx_start_diag_reset();

// Session: no effect.
void psx_netplay_diag_tick();
void psx_netplay_present_local_view();
void psx_netplay_local_view_clear();
void psx_netplay_ice_stash_discard();
void psx_netplay_shutdown();
void psx_netplay_cold_reset();
void psx_netplay_stage_local();
void psx_netplay_pad_trace_dev();
void psx_netplay_on_rb_snap_loaded();
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
void psx_netplay_cd_bisect_arm();
void psx_netplay_touch_peer_liveness();
void psx_netplay_bind_guest_saves();
void psx_netplay_pump();
void psx_netplay_finish_frame();
void psx_netplay_catchup_consume_frame();
void psx_netplay_wait_recv();
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);
// Session: 0 (no session, no seat, nothing pending).
int psx_netplay_peer_seats();
int psx_netplay_active();
int psx_netplay_is_running();
int psx_netplay_ice_failed();
int psx_netplay_is_spectator();
int psx_netplay_host_spectates();
int psx_netplay_input_player();
int psx_netplay_sim_tick();
int psx_netplay_content_note();
int psx_netplay_seat_count();
int psx_netplay_local_view_shed();
int psx_netplay_local_view();
int psx_netplay_ice_stash_from_lobby();
int psx_netplay_ice_stash_held();
int psx_netplay_cd_bisect_active();
int psx_netplay_needs_local_sample();
int psx_netplay_input_desync();
int psx_netplay_peer_disconnected();
int psx_netplay_is_host();
// A save-state request of the online session's host, forwarded to the peers; 0 without a transport.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier();
int psx_netplay_consume_load_apply_failed();
int psx_netplay_remote_lead();
int psx_netplay_catchup_budget();
int psx_netplay_resolved_through();
int psx_netplay_hash_confirm_through();
int psx_netplay_rollback_mode();
int psx_netplay_is_resimulating();
// Input scheduler: no effect.
void np_sched_bind();
void np_sched_reset_session();
void np_sched_sync_delay_from_session();
void np_sched_note_remote_hit();
void np_sched_post_admit();
void np_sched_set_admit_stall();
void np_sched_clear_admit_stall();
void np_sched_note_mispredict();
void np_sched_note_episode_boundary();
void np_sched_arm_absurd_invent_catchup();
void psx_netplay_timesync_on_episode_boundary();
// Rollback engine: no effect.
void psx_netplay_rb_bind();
void psx_netplay_rb_start();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();
void psx_netplay_rb_poll();
void psx_netplay_rb_flush_resume();
void psx_netplay_rb_request_snap();
void psx_netplay_rb_clear_fmv_desync_hold();
void psx_netplay_rb_request_post_fmv_heal_kf();
void psx_netplay_rb_poll_replay_stall();
void psx_netplay_rb_pump();
void psx_netplay_rb_boot_dig0_note_local();
void psx_netplay_rb_boot_dig0_note_peer();
void psx_netplay_rb_tip_hold_block_quiet();
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_ownership_step();
// Rollback engine: 0.
int psx_netplay_rb_top_level_resume_active();
int psx_netplay_rb_begin_rewind();
int psx_netplay_rb_tip_extend();
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_fmv_episode_unsafe();
int psx_netplay_rb_media_kf_probe_match();
int psx_netplay_rb_media_kf_on_ready();
int psx_netplay_rb_media_kf_busy();
int psx_netplay_rb_take_promote_sweep();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_boot_dig0_gate();
int psx_netplay_rb_boot_dig0_mismatch_since_ms();
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
int psx_netplay_rb_tip_holding();
int psx_netplay_rb_episode_target();
int psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
int psx_netplay_rb_tip_hold_rereplay_from();
int psx_netplay_rb_tip_runway();
int psx_netplay_rb_ignore_peer_frame_commit();
int psx_netplay_rb_abort_resim_core_mismatch();
int psx_netplay_rb_load_pending();
int psx_netplay_rb_baseline_fork_cap();
int psx_netplay_rb_try_admit();
int psx_netplay_rb_confirmed_frontier();
int psx_netplay_rb_confirmed_remaining();
int psx_netplay_rb_episode_count();
int psx_netplay_rb_take_replay_ticks();
int psx_netplay_rb_replay_ticks_total();
int psx_netplay_rb_phase();
int psx_netplay_rb_snap_count();
int psx_netplay_rb_rtt_estimate_ms();
// Lobby client: no effect.
void psx_lobby_disconnect();
void psx_lobby_set_display_name();
void psx_lobby_pump();
void psx_lobby_request_list();
void psx_lobby_set_game_identity();
void psx_lobby_set_max_slots();
void psx_lobby_set_relay_host_pref();
void psx_lobby_host_relay_release_port();
void psx_lobby_set_relay_via_ice_pref();
void psx_lobby_ice_discard();
void psx_lobby_ice_destroy_agent();
void psx_lobby_set_allow_spectators();
void psx_lobby_set_mod_offer();
void psx_lobby_mod_xfer_cancel();
void psx_lobby_set_local_match_caps();
void psx_lobby_resume_waiting_room_rtt();
void psx_lobby_clear_signals();
void psx_lobby_set_ice_signal_accept();
void psx_lobby_set_bios_offer();
void psx_lobby_set_memcard_offer();
void psx_lobby_automatch_refuse_local();
void psx_lobby_seat_swap_clear();
void psx_lobby_chat_clear();
void psx_lobby_set_last_error();
void psx_lobby_clear_launch_pending();
// Lobby client: 0 (no, none, an empty list).
int psx_lobby_connected();
int psx_lobby_connecting();
int psx_lobby_list_count();
int psx_lobby_list_get();
int psx_lobby_online_count();
int psx_lobby_online_get();
int psx_lobby_relay_host_pref();
int psx_lobby_host_relay_status();
int psx_lobby_relay_via_ice_pref();
int psx_lobby_ice_available();
int psx_lobby_host_ice_status();
int psx_lobby_ice_take_guest_agent();
int psx_lobby_allow_spectators_pref();
int psx_lobby_allow_spectators();
int psx_lobby_max_spectators();
int psx_lobby_spectator_count();
int psx_lobby_local_is_spectator();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
int psx_lobby_need_mods_count();
int psx_lobby_need_mods_get();
int psx_lobby_need_mods_can_transfer();
int psx_lobby_encode_match_caps();
int psx_lobby_decode_match_caps();
int psx_lobby_member_count();
int psx_lobby_member_get();
int psx_lobby_server_chat_count();
int psx_lobby_server_chat_get();
int psx_lobby_member_is_host();
int psx_lobby_poll_signal();
int psx_lobby_local_ready();
int psx_lobby_all_ready();
int psx_lobby_automatch_available();
int psx_lobby_automatch_ruleset_count();
int psx_lobby_automatch_ruleset_get();
int psx_lobby_automatch_state();
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
int psx_lobby_automatch_found_get();
int psx_lobby_automatch_room();
int psx_lobby_seat_swap_incoming();
int psx_lobby_seat_swap_outgoing();
int psx_lobby_chat_count();
int psx_lobby_chat_get();
int psx_lobby_handoff_active();
int psx_lobby_launch_pending();
// Lobby client: -1 (refused).
int psx_lobby_connect();
int psx_lobby_create();
int psx_lobby_join();
int psx_lobby_leave();
int psx_lobby_ice_take_hub();
int psx_lobby_kick();
int psx_lobby_spectator_slot();
int psx_lobby_local_wire_slot();
int psx_lobby_move_member();
int psx_lobby_mod_xfer_start();
int psx_lobby_mod_xfer_progress();
int psx_lobby_set_match_caps();
int psx_lobby_member_latency_ms();
int psx_lobby_send_server_chat();
int psx_lobby_send_signal();
int psx_lobby_request_turn_credentials();
int psx_lobby_set_ready();
int psx_lobby_send_chat();
int psx_lobby_report_chat();
int psx_lobby_set_blocks();
int psx_lobby_automatch_request_rulesets();
int psx_lobby_automatch_queue();
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_accept();
int psx_lobby_seat_move_self();
int psx_lobby_seat_swap_request();
int psx_lobby_seat_swap_respond();
int psx_lobby_request_start();
int psx_lobby_ready_message();
int psx_lobby_start_message();
// Lobby client: an empty text.
const char* psx_lobby_display_name();
const char* psx_lobby_player_id();
const char* psx_lobby_disc_fp();
const char* psx_lobby_ice_launch_error();
const char* psx_lobby_host_player_id();
const char* psx_lobby_automatch_error();
