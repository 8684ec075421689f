// The netplay interface: every idle answer in one table, the configuration record and its
// environment, the Start diagnostics, and the rules and texts of online play.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/sio.h"
#include "state/netplay_rules.h"
#include "state/psx_netplay.h"
#include "state/tests/fakes/state_fakes.h"

namespace {

// One function that takes no arguments, with its idle answer. The name is there for the failure
// message, since a pointer would not tell which row failed.
struct IntAnswer {
  const char* name;
  int (*fn)();
  int want;
};
// Needs no expected value, because each text in its table has to be the empty string.
struct TextAnswer {
  const char* name;
  const char* (*fn)();
};

// The rows returning 0 come first, then those returning -1. The pointer type fixes the signature:
// a function that gains a parameter no longer compiles here and has to move to a direct call, as
// in the "valued" table of the test below.
const IntAnswer kIntAnswers[] = {
    {"psx_netplay_peer_seats", psx_netplay_peer_seats, 0},
    {"psx_netplay_active", psx_netplay_active, 0},
    {"psx_netplay_is_running", psx_netplay_is_running, 0},
    {"psx_netplay_ice_failed", psx_netplay_ice_failed, 0},
    {"psx_netplay_is_spectator", psx_netplay_is_spectator, 0},
    {"psx_netplay_host_spectates", psx_netplay_host_spectates, 0},
    {"psx_netplay_input_player", psx_netplay_input_player, 0},
    {"psx_netplay_sim_tick", psx_netplay_sim_tick, 0},
    {"psx_netplay_content_note", psx_netplay_content_note, 0},
    {"psx_netplay_seat_count", psx_netplay_seat_count, 0},
    {"psx_netplay_local_view_shed", psx_netplay_local_view_shed, 0},
    {"psx_netplay_local_view", psx_netplay_local_view, 0},
    {"psx_netplay_ice_stash_from_lobby", psx_netplay_ice_stash_from_lobby, 0},
    {"psx_netplay_ice_stash_held", psx_netplay_ice_stash_held, 0},
    {"psx_netplay_cd_bisect_active", psx_netplay_cd_bisect_active, 0},
    {"psx_netplay_needs_local_sample", psx_netplay_needs_local_sample, 0},
    {"psx_netplay_input_desync", psx_netplay_input_desync, 0},
    {"psx_netplay_peer_disconnected", psx_netplay_peer_disconnected, 0},
    {"psx_netplay_is_host", psx_netplay_is_host, 0},
    {"psx_netplay_in_load_barrier", psx_netplay_in_load_barrier, 0},
    {"psx_netplay_consume_load_apply_failed", psx_netplay_consume_load_apply_failed, 0},
    {"psx_netplay_remote_lead", psx_netplay_remote_lead, 0},
    {"psx_netplay_catchup_budget", psx_netplay_catchup_budget, 0},
    {"psx_netplay_resolved_through", psx_netplay_resolved_through, 0},
    {"psx_netplay_hash_confirm_through", psx_netplay_hash_confirm_through, 0},
    {"psx_netplay_rollback_mode", psx_netplay_rollback_mode, 0},
    {"psx_netplay_is_resimulating", psx_netplay_is_resimulating, 0},
    {"psx_netplay_rb_top_level_resume_active", psx_netplay_rb_top_level_resume_active, 0},
    {"psx_netplay_rb_begin_rewind", psx_netplay_rb_begin_rewind, 0},
    {"psx_netplay_rb_tip_extend", psx_netplay_rb_tip_extend, 0},
    {"psx_netplay_rb_rewind_suppressed", psx_netplay_rb_rewind_suppressed, 0},
    {"psx_netplay_rb_fmv_defer_rewind", psx_netplay_rb_fmv_defer_rewind, 0},
    {"psx_netplay_rb_fmv_media_active", psx_netplay_rb_fmv_media_active, 0},
    {"psx_netplay_rb_lockstep_no_invent", psx_netplay_rb_lockstep_no_invent, 0},
    {"psx_netplay_rb_fmv_settle_active", psx_netplay_rb_fmv_settle_active, 0},
    {"psx_netplay_rb_fmv_desync_hold", psx_netplay_rb_fmv_desync_hold, 0},
    {"psx_netplay_rb_post_fmv_heal_eligible", psx_netplay_rb_post_fmv_heal_eligible, 0},
    {"psx_netplay_rb_fmv_episode_unsafe", psx_netplay_rb_fmv_episode_unsafe, 0},
    {"psx_netplay_rb_media_kf_probe_match", psx_netplay_rb_media_kf_probe_match, 0},
    {"psx_netplay_rb_media_kf_on_ready", psx_netplay_rb_media_kf_on_ready, 0},
    {"psx_netplay_rb_media_kf_busy", psx_netplay_rb_media_kf_busy, 0},
    {"psx_netplay_rb_take_promote_sweep", psx_netplay_rb_take_promote_sweep, 0},
    {"psx_netplay_rb_fmv_unlock_grace_active", psx_netplay_rb_fmv_unlock_grace_active, 0},
    {"psx_netplay_rb_boot_dig0_gate", psx_netplay_rb_boot_dig0_gate, 0},
    {"psx_netplay_rb_boot_dig0_mismatch_since_ms", psx_netplay_rb_boot_dig0_mismatch_since_ms, 0},
    {"psx_netplay_rb_active", psx_netplay_rb_active, 0},
    {"psx_netplay_rb_is_resimulating", psx_netplay_rb_is_resimulating, 0},
    {"psx_netplay_rb_tip_holding", psx_netplay_rb_tip_holding, 0},
    {"psx_netplay_rb_episode_target", psx_netplay_rb_episode_target, 0},
    {"psx_netplay_rb_tip_hold_invent_slack", psx_netplay_rb_tip_hold_invent_slack, 0},
    {"psx_netplay_rb_tip_hold_rereplay_pending", psx_netplay_rb_tip_hold_rereplay_pending, 0},
    {"psx_netplay_rb_tip_hold_rereplay_from", psx_netplay_rb_tip_hold_rereplay_from, 0},
    {"psx_netplay_rb_tip_runway", psx_netplay_rb_tip_runway, 0},
    {"psx_netplay_rb_ignore_peer_frame_commit", psx_netplay_rb_ignore_peer_frame_commit, 0},
    {"psx_netplay_rb_abort_resim_core_mismatch", psx_netplay_rb_abort_resim_core_mismatch, 0},
    {"psx_netplay_rb_load_pending", psx_netplay_rb_load_pending, 0},
    {"psx_netplay_rb_baseline_fork_cap", psx_netplay_rb_baseline_fork_cap, 0},
    {"psx_netplay_rb_try_admit", psx_netplay_rb_try_admit, 0},
    {"psx_netplay_rb_confirmed_frontier", psx_netplay_rb_confirmed_frontier, 0},
    {"psx_netplay_rb_confirmed_remaining", psx_netplay_rb_confirmed_remaining, 0},
    {"psx_netplay_rb_episode_count", psx_netplay_rb_episode_count, 0},
    {"psx_netplay_rb_take_replay_ticks", psx_netplay_rb_take_replay_ticks, 0},
    {"psx_netplay_rb_replay_ticks_total", psx_netplay_rb_replay_ticks_total, 0},
    {"psx_netplay_rb_phase", psx_netplay_rb_phase, 0},
    {"psx_netplay_rb_snap_count", psx_netplay_rb_snap_count, 0},
    {"psx_netplay_rb_rtt_estimate_ms", psx_netplay_rb_rtt_estimate_ms, 0},
    {"psx_lobby_connected", psx_lobby_connected, 0},
    {"psx_lobby_connecting", psx_lobby_connecting, 0},
    {"psx_lobby_list_count", psx_lobby_list_count, 0},
    {"psx_lobby_list_get", psx_lobby_list_get, 0},
    {"psx_lobby_online_count", psx_lobby_online_count, 0},
    {"psx_lobby_online_get", psx_lobby_online_get, 0},
    {"psx_lobby_relay_host_pref", psx_lobby_relay_host_pref, 0},
    {"psx_lobby_host_relay_status", psx_lobby_host_relay_status, 0},
    {"psx_lobby_relay_via_ice_pref", psx_lobby_relay_via_ice_pref, 0},
    {"psx_lobby_ice_available", psx_lobby_ice_available, 0},
    {"psx_lobby_host_ice_status", psx_lobby_host_ice_status, 0},
    {"psx_lobby_ice_take_guest_agent", psx_lobby_ice_take_guest_agent, 0},
    {"psx_lobby_allow_spectators_pref", psx_lobby_allow_spectators_pref, 0},
    {"psx_lobby_allow_spectators", psx_lobby_allow_spectators, 0},
    {"psx_lobby_max_spectators", psx_lobby_max_spectators, 0},
    {"psx_lobby_spectator_count", psx_lobby_spectator_count, 0},
    {"psx_lobby_local_is_spectator", psx_lobby_local_is_spectator, 0},
    {"psx_lobby_in_lobby", psx_lobby_in_lobby, 0},
    {"psx_lobby_is_host", psx_lobby_is_host, 0},
    {"psx_lobby_need_mods_count", psx_lobby_need_mods_count, 0},
    {"psx_lobby_need_mods_get", psx_lobby_need_mods_get, 0},
    {"psx_lobby_need_mods_can_transfer", psx_lobby_need_mods_can_transfer, 0},
    {"psx_lobby_encode_match_caps", psx_lobby_encode_match_caps, 0},
    {"psx_lobby_decode_match_caps", psx_lobby_decode_match_caps, 0},
    {"psx_lobby_member_count", psx_lobby_member_count, 0},
    {"psx_lobby_member_get", psx_lobby_member_get, 0},
    {"psx_lobby_server_chat_count", psx_lobby_server_chat_count, 0},
    {"psx_lobby_server_chat_get", psx_lobby_server_chat_get, 0},
    {"psx_lobby_member_is_host", psx_lobby_member_is_host, 0},
    {"psx_lobby_poll_signal", psx_lobby_poll_signal, 0},
    {"psx_lobby_local_ready", psx_lobby_local_ready, 0},
    {"psx_lobby_all_ready", psx_lobby_all_ready, 0},
    {"psx_lobby_automatch_available", psx_lobby_automatch_available, 0},
    {"psx_lobby_automatch_ruleset_count", psx_lobby_automatch_ruleset_count, 0},
    {"psx_lobby_automatch_ruleset_get", psx_lobby_automatch_ruleset_get, 0},
    {"psx_lobby_automatch_state", psx_lobby_automatch_state, 0},
    {"psx_lobby_automatch_queued_secs", psx_lobby_automatch_queued_secs, 0},
    {"psx_lobby_automatch_pool", psx_lobby_automatch_pool, 0},
    {"psx_lobby_automatch_found_get", psx_lobby_automatch_found_get, 0},
    {"psx_lobby_automatch_room", psx_lobby_automatch_room, 0},
    {"psx_lobby_seat_swap_incoming", psx_lobby_seat_swap_incoming, 0},
    {"psx_lobby_seat_swap_outgoing", psx_lobby_seat_swap_outgoing, 0},
    {"psx_lobby_chat_count", psx_lobby_chat_count, 0},
    {"psx_lobby_chat_get", psx_lobby_chat_get, 0},
    {"psx_lobby_handoff_active", psx_lobby_handoff_active, 0},
    {"psx_lobby_launch_pending", psx_lobby_launch_pending, 0},
    {"psx_lobby_connect", psx_lobby_connect, -1},
    {"psx_lobby_create", psx_lobby_create, -1},
    {"psx_lobby_join", psx_lobby_join, -1},
    {"psx_lobby_leave", psx_lobby_leave, -1},
    {"psx_lobby_ice_take_hub", psx_lobby_ice_take_hub, -1},
    {"psx_lobby_kick", psx_lobby_kick, -1},
    {"psx_lobby_spectator_slot", psx_lobby_spectator_slot, -1},
    {"psx_lobby_local_wire_slot", psx_lobby_local_wire_slot, -1},
    {"psx_lobby_move_member", psx_lobby_move_member, -1},
    {"psx_lobby_mod_xfer_start", psx_lobby_mod_xfer_start, -1},
    {"psx_lobby_mod_xfer_progress", psx_lobby_mod_xfer_progress, -1},
    {"psx_lobby_set_match_caps", psx_lobby_set_match_caps, -1},
    {"psx_lobby_member_latency_ms", psx_lobby_member_latency_ms, -1},
    {"psx_lobby_send_server_chat", psx_lobby_send_server_chat, -1},
    {"psx_lobby_send_signal", psx_lobby_send_signal, -1},
    {"psx_lobby_request_turn_credentials", psx_lobby_request_turn_credentials, -1},
    {"psx_lobby_set_ready", psx_lobby_set_ready, -1},
    {"psx_lobby_send_chat", psx_lobby_send_chat, -1},
    {"psx_lobby_report_chat", psx_lobby_report_chat, -1},
    {"psx_lobby_set_blocks", psx_lobby_set_blocks, -1},
    {"psx_lobby_automatch_request_rulesets", psx_lobby_automatch_request_rulesets, -1},
    {"psx_lobby_automatch_queue", psx_lobby_automatch_queue, -1},
    {"psx_lobby_automatch_cancel", psx_lobby_automatch_cancel, -1},
    {"psx_lobby_automatch_accept", psx_lobby_automatch_accept, -1},
    {"psx_lobby_seat_move_self", psx_lobby_seat_move_self, -1},
    {"psx_lobby_seat_swap_request", psx_lobby_seat_swap_request, -1},
    {"psx_lobby_seat_swap_respond", psx_lobby_seat_swap_respond, -1},
    {"psx_lobby_request_start", psx_lobby_request_start, -1},
    {"psx_lobby_ready_message", psx_lobby_ready_message, -1},
    {"psx_lobby_start_message", psx_lobby_start_message, -1},
};
// EXPECT_STREQ against "" fails on a null pointer, so these functions must return a real empty
// string that callers can print or compare without a check.
const TextAnswer kEmptyTexts[] = {
    {"psx_lobby_display_name", psx_lobby_display_name},
    {"psx_lobby_player_id", psx_lobby_player_id},
    {"psx_lobby_disc_fp", psx_lobby_disc_fp},
    {"psx_lobby_ice_launch_error", psx_lobby_ice_launch_error},
    {"psx_lobby_host_player_id", psx_lobby_host_player_id},
    {"psx_lobby_automatch_error", psx_lobby_automatch_error},
};
// Void functions with nothing to compare. The test calls them all before it takes the later
// answers, so one that started something could show up there.
void (*const kNoEffect[])() = {
    psx_netplay_diag_tick,
    psx_netplay_present_local_view,
    psx_netplay_local_view_clear,
    psx_netplay_ice_stash_discard,
    psx_netplay_shutdown,
    psx_netplay_cold_reset,
    psx_netplay_stage_local,
    psx_netplay_pad_trace_dev,
    psx_netplay_on_rb_snap_loaded,
    psx_netplay_hc_fork_recovery_restart,
    psx_netplay_hc_fork_recovery_clear,
    psx_netplay_cd_bisect_arm,
    psx_netplay_touch_peer_liveness,
    psx_netplay_bind_guest_saves,
    psx_netplay_pump,
    psx_netplay_finish_frame,
    psx_netplay_catchup_consume_frame,
    psx_netplay_wait_recv,
    np_sched_bind,
    np_sched_reset_session,
    np_sched_sync_delay_from_session,
    np_sched_note_remote_hit,
    np_sched_post_admit,
    np_sched_set_admit_stall,
    np_sched_clear_admit_stall,
    np_sched_note_mispredict,
    np_sched_note_episode_boundary,
    np_sched_arm_absurd_invent_catchup,
    psx_netplay_timesync_on_episode_boundary,
    psx_netplay_rb_bind,
    psx_netplay_rb_start,
    psx_netplay_rb_shutdown,
    psx_netplay_rb_cold_reset,
    psx_netplay_rb_poll,
    psx_netplay_rb_flush_resume,
    psx_netplay_rb_request_snap,
    psx_netplay_rb_clear_fmv_desync_hold,
    psx_netplay_rb_request_post_fmv_heal_kf,
    psx_netplay_rb_poll_replay_stall,
    psx_netplay_rb_pump,
    psx_netplay_rb_boot_dig0_note_local,
    psx_netplay_rb_boot_dig0_note_peer,
    psx_netplay_rb_tip_hold_block_quiet,
    psx_netplay_rb_finish_frame,
    psx_netplay_rb_ownership_step,
    psx_lobby_disconnect,
    psx_lobby_set_display_name,
    psx_lobby_pump,
    psx_lobby_request_list,
    psx_lobby_set_game_identity,
    psx_lobby_set_max_slots,
    psx_lobby_set_relay_host_pref,
    psx_lobby_host_relay_release_port,
    psx_lobby_set_relay_via_ice_pref,
    psx_lobby_ice_discard,
    psx_lobby_ice_destroy_agent,
    psx_lobby_set_allow_spectators,
    psx_lobby_set_mod_offer,
    psx_lobby_mod_xfer_cancel,
    psx_lobby_set_local_match_caps,
    psx_lobby_resume_waiting_room_rtt,
    psx_lobby_clear_signals,
    psx_lobby_set_ice_signal_accept,
    psx_lobby_set_bios_offer,
    psx_lobby_set_memcard_offer,
    psx_lobby_automatch_refuse_local,
    psx_lobby_seat_swap_clear,
    psx_lobby_chat_clear,
    psx_lobby_set_last_error,
    psx_lobby_clear_launch_pending,
};

TEST(Netplay, EveryIdleAnswer) {
  for (const IntAnswer& a : kIntAnswers) EXPECT_EQ(a.fn(), a.want) << a.name;
  for (const TextAnswer& a : kEmptyTexts) EXPECT_STREQ(a.fn(), "") << a.name;
  for (auto fn : kNoEffect) fn();
  // Takes an argument and therefore does not fit the table above; like those functions, it just
  // has to return.
  psx_lobby_set_disc_fp("fp");
  // The calls run while the array is being initialised, in row order, and the loop after it merely
  // compares stored results.
  struct Valued {
    const char* name;
    int got, want;
  } valued[] = {
      {"local_slot", psx_netplay_local_slot(), -1},
      {"request_save", psx_netplay_request_save(3), 0},
      {"request_load", psx_netplay_request_load(3), 0},
      {"local_port", psx_netplay_local_port(), -1},
      {"start", psx_netplay_start(nullptr), -1},
      {"poll_admit", psx_netplay_poll_admit(), 1},
      {"input_delay", psx_netplay_input_delay(), 2},
      {"liveness", psx_netplay_running_liveness_timeout_ms(), 1500},
      {"sim_pad", psx_netplay_sim_pad(0, nullptr), 0},
      {"rb_recover_null_pc", psx_netplay_rb_recover_null_pc(nullptr, nullptr), 0},
      {"rb_sticky_bb_pc", int(psx_netplay_rb_sticky_bb_pc()), 0},
      {"sched_pre_admit", np_sched_pre_admit(), 0},
      {"sched_real_delay", np_sched_real_delay_enabled(), 1},
      {"sched_wire_for_sim", int(np_sched_wire_for_sim(1234)), 1234},
      {"spectator_slot_base", psx_lobby_spectator_slot_base(), 64},
      {"seat_valid 7", psx_lobby_seat_valid(7), 1},
      {"seat_valid 8", psx_lobby_seat_valid(8), 0},
      {"seat_valid -1", psx_lobby_seat_valid(uint32_t(-1)), 0},
  };
  // Idle does not always mean 0: poll_admit answers 1, the input delay is 2, and the wire tick for
  // 1234 is 1234 itself. Seat 7 is the last valid one, and -1 passed as unsigned becomes a huge
  // number that is refused like 8.
  for (const Valued& v : valued) EXPECT_EQ(v.got, v.want) << v.name;
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  EXPECT_STREQ(np_sched_admit_stall_tag(), "");
  EXPECT_STREQ(psx_lobby_game_version(), "0.1.1");

  char buf[64];
  // Starts at 9 so that the zeros expected below prove the call wrote both outputs.
  uint32_t a = 9, b = 9;
  psx_netplay_link_diag(buf, sizeof buf);
  EXPECT_STREQ(buf, "off");
  // The buffer is set to a known text before several of the calls, so a function that leaves it
  // untouched is told apart from one that writes its answer.
  std::strcpy(buf, "x");
  psx_netplay_admit_wait_info(buf, sizeof buf, &a, &b);
  EXPECT_STREQ(buf, "off");
  EXPECT_EQ(a + b, 0u);
  EXPECT_EQ(psx_netplay_diag_snapshot(buf, sizeof buf, &a, &b), 0);
  // Starts at 0, which would read as all buttons held, because a pressed button is a cleared bit.
  // The function returns 0 but must still store 0xFFFF, the word for no buttons.
  uint16_t buttons = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
  EXPECT_EQ(buttons, 0xFFFF);
  EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "stub");
  std::strcpy(buf, "x");
  // Returning 0 is not enough: the output text must be emptied as well, so a caller cannot show a
  // stale message.
  EXPECT_EQ(psx_lobby_mod_xfer_failed(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "x");
  EXPECT_EQ(psx_lobby_json_str("{}", "k", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // A refused request gives -1 and puts a reason in the caller's buffer. The two calls that follow
  // cover a size of 0 and a null buffer, which must return the same -1 without writing.
  EXPECT_EQ(psx_lobby_replay_room("r", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "this build has no lobby client");
  std::strcpy(buf, "x");
  EXPECT_EQ(psx_lobby_ingest_record("r", buf, 0), -1);  // a size of 0 leaves the buffer
  EXPECT_STREQ(buf, "x");
  EXPECT_EQ(psx_lobby_replay_room("r", nullptr, 10), -1);

  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  // The pointer must be usable even with no lobby, since the checks below read through it; it
  // leads to an all-zero record.
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(caps->valid | caps->caps | caps->max_slots, 0u);
  EXPECT_EQ(caps->offer_count, 0);
  EXPECT_EQ(psx_lobby_join_info().room[0], '\0');

  char name[16], text[8] = "x";
  uint32_t crc = 7;
  // "homebios" is 8 characters and needs 9 bytes with its terminator, so a size of 8 is refused
  // and 9 succeeds. On success the CRC goes from 7 to 0 and the text from "x" to empty.
  EXPECT_EQ(psx_lobby_settle_session_bios(name, 8, &crc, text, sizeof text), -1);
  EXPECT_EQ(psx_lobby_settle_session_bios(name, 9, &crc, text, sizeof text), 0);
  EXPECT_STREQ(name, "homebios");
  EXPECT_EQ(crc, 0u);
  EXPECT_STREQ(text, "");

  CPUState cpu{}, copy{};
  cpu.pc = 0x80010000;
  cpu.gpr[4] = 44;
  // Returns the destination, filled with a copy of the registers in which pc is cleared: gpr[4]
  // stays 44 while 0x80010000 becomes 0. A null destination gives null back.
  EXPECT_EQ(psx_netplay_rb_cpu_for_present_digest(&copy, &cpu), &copy);
  EXPECT_EQ(copy.gpr[4], 44u);
  EXPECT_EQ(copy.pc, 0u);
  EXPECT_EQ(psx_netplay_rb_cpu_for_present_digest(nullptr, &cpu), nullptr);
}

TEST(Netplay, PadNormalisingAndApplying) {
  // Axes near the centre snap to 128. In row one 151 is 23 away and snaps, while 152 is 24 away
  // and stays; in the last row 104, also 24 away, stays too. Type 3 snaps its first axis alone.
  // Type 0 centres all four, and the unlisted type 9 is turned into 0. The last field becomes 1 in
  // each row.
  struct Case {
    PsxNetPad in;
    PsxNetPad want;
  } cases[] = {
      {{0xFFFF, 110, 150, 151, 152, 1, 0}, {0xFFFF, 128, 128, 128, 152, 1, 1}},
      {{0xFFFF, 110, 150, 151, 152, 3, 0}, {0xFFFF, 128, 150, 151, 152, 3, 1}},
      {{0xFFFF, 1, 2, 3, 4, 0, 0}, {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1}},
      {{0xFFFF, 1, 2, 3, 4, 9, 0}, {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1}},
      {{0xFFFF, 104, 2, 3, 4, 2, 0}, {0xFFFF, 104, 2, 3, 4, 2, 1}},
  };
  for (const Case& c : cases) {
    PsxNetPad p = c.in;
    psx_netplay_normalize_pad(&p);
    // Compares the raw bytes of the whole structure, so each field counts, including those a row
    // expects unchanged. The type is cast to int to print as a number.
    EXPECT_EQ(std::memcmp(&p, &c.want, sizeof p), 0) << int(c.in.type);
  }
  // Puts the pad port in its idle state, so that slot 0 reads as all ones until something is
  // applied to it.
  sio_init();
  const PsxNetPad negcon{0xFFEF, 10, 20, 30, 40, 3, 1};
  psx_pad_update_input(1, &negcon);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFFFFFu);  // port 1 is not served
  psx_pad_apply_to_sio(0, &negcon);
  // 0xFFEF has bit 4 cleared, meaning that button is held. The slot word is 32 bits wide and its
  // upper half stays all ones.
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFFFEFu);
  uint8_t sticks[4], ng[3];
  sio_get_pad_sticks(0, sticks);
  sio_get_pad_negcon(0, ng);
  // For type 3 the first axis stays a stick value and the other sticks go to the centre. The
  // remaining three values move to the separate neGcon bytes in the order third, fourth, second:
  // 20, 30, 40 arrive as 30, 40, 20.
  EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{10, 128, 128, 128}));
  EXPECT_EQ(std::vector<uint8_t>(ng, ng + 3), (std::vector<uint8_t>{30, 40, 20}));
  const PsxNetPad analog{0xFFFF, 1, 2, 3, 4, 7, 1};
  psx_pad_update_input(0, &analog);
  sio_get_pad_sticks(0, sticks);
  sio_get_pad_negcon(0, ng);
  EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Switching to an analog pad clears the three neGcon bytes, so values of the earlier pad do not
  // linger beside the new stick positions.
  EXPECT_EQ(std::vector<uint8_t>(ng, ng + 3), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(psx_netplay_release_pads(), 1);
}

TEST(Netplay, BiosSettle) {
  // Names the fields in their order, which keeps the rows short: present, homebios, dump, first,
  // crc, second.
  const auto p = [](uint32_t present, uint32_t homebios, uint32_t dump, uint32_t first, uint32_t crc, uint32_t second) {
    return NetplayBiosPlayer{present, homebios, dump, first, crc, second};
  };
  // Status 1 means the shared dump, with its CRC; 0 means HomeBIOS; 2 is a refusal. Different
  // dumps (last row) settle on HomeBIOS because both players have it, whereas in the row before
  // one player lacks it and the result is a refusal. first and second are then the indexes of the
  // players concerned, or -1.
  struct Case {
    std::vector<NetplayBiosPlayer> players;
    NetplayBiosSettle want;
    const char* text;
  } cases[] = {
      {{p(1, 1, 1, 0, 0x37157331, 0), p(1, 1, 1, 0, 0x37157331, 0)}, {1, 0x37157331, -1, -1}, ""},
      {{p(1, 1, 1, 1, 0x37157331, 0), p(1, 1, 1, 1, 0x37157331, 0)}, {0, 0, -1, -1}, ""},
      {{p(1, 1, 1, 1, 0x37157331, 0), p(1, 1, 1, 0, 0x37157331, 1)}, {1, 0x37157331, -1, -1}, ""},
      {{p(1, 1, 0, 0, 0, 0), p(1, 0, 1, 0, 0x37157331, 0)},
       {2, 0, 0, -1},
       "A player has no usable BIOS dump for this game (or an older build), and not everyone has HomeBIOS."},
      {{p(1, 0, 1, 0, 0x37157331, 0), p(1, 1, 1, 0, 0x12345678, 0)},
       {2, 0, 0, 1},
       "Players use different BIOS images (SCPH-1001 and BIOS 12345678), and not everyone has HomeBIOS. Use the same "
       "BIOS dump."},
      {{p(1, 1, 1, 0, 0x37157331, 0), p(1, 1, 1, 0, 0x12345678, 0)}, {0, 0, -1, -1}, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const NetplayBiosSettle r = netplay_bios_settle(c.players.data(), int(c.players.size()));
    EXPECT_EQ(r.status, c.want.status) << i;
    EXPECT_EQ(r.crc, c.want.crc) << i;
    EXPECT_EQ(r.first, c.want.first) << i;
    EXPECT_EQ(r.second, c.want.second) << i;
    // Left uninitialised, so the rows that expect "" also show that the describing function writes
    // a terminator when nothing was refused.
    char text[256];
    netplay_bios_describe_refusal(&r, c.players.data(), int(c.players.size()), text, sizeof text);
    EXPECT_STREQ(text, c.text) << i;
  }
  // A null list is settled as status 0 although the count says 2, so the pointer has to be checked
  // before the count is used.
  EXPECT_EQ(netplay_bios_settle(nullptr, 2).status, 0u);
  EXPECT_STREQ(netplay_bios_token(0), "homebios");
  EXPECT_STREQ(netplay_bios_token(1), "scph1001");
  // Status 2 is a refusal and has no token, so the answer is an empty string and not null.
  EXPECT_STREQ(netplay_bios_token(2), "");
  char b[16];
  netplay_bios_format_crc(0xFF3EEB8C, b, sizeof b);
  EXPECT_STREQ(b, "ff3eeb8c");
  // A CRC of 0 means "none" and formats to nothing, not to eight zeros. Other values print as
  // eight lower-case digits.
  netplay_bios_format_crc(0, b, sizeof b);
  EXPECT_STREQ(b, "");
  // A known CRC is described by its model name. An unknown one falls back to the number, as "BIOS
  // 12345678" in the refusal text above.
  netplay_bios_describe_crc(0xD786F0B9, b, sizeof b);
  EXPECT_STREQ(b, "SCPH-5552");
}

TEST(Netplay, CrcParsing) {
  // Exactly eight hex digits in either case, with blanks or line ends allowed around them. Nine
  // digits, seven digits, trailing text and a "0x" prefix all give 0, which is therefore the
  // failure value and cannot be parsed as a real CRC.
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {{" 37157331\r\n", 0x37157331}, {"\tFF3eeB8c", 0xFF3EEB8C}, {"371573311", 0}, {"3715733", 0},
               {"37157331 x", 0},           {"", 0},                     {"0x371573", 0}};
  for (const Case& c : cases) EXPECT_EQ(netplay_bios_parse_crc(c.text), c.want) << c.text;
  EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
}

TEST(Netplay, BootModeAndExitTexts) {
  // The third words differ, 7 against 1, yet the first call reports no change and leaves the local
  // 1 alone: that word does not count as part of the agreement.
  const uint32_t host[3] = {1, 0, 7};
  uint32_t local[3] = {1, 0, 1};
  EXPECT_EQ(netplay_boot_mode_settle(host, local), 0);
  EXPECT_EQ(local[2], 1u);
  local[1] = 5;
  // Now the second word differs, 5 against 0. The host's value is copied into the local record and
  // the return value 1 reports the change.
  EXPECT_EQ(netplay_boot_mode_settle(host, local), 1);
  EXPECT_EQ(local[1], 0u);
  EXPECT_EQ(netplay_boot_mode_settle(nullptr, local), 0);
  // A start time of 0 means no mismatch has been seen, so the answer is 0 even though 5000 is far
  // beyond the limit of 10.
  EXPECT_EQ(netplay_boot_mismatch_final(0, 5000, 10), 0);
  EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFFF0u, 5, 21), 1);  // 21 ms across the wrap
  // From 0xFFFFFFF0 to 5 is 16 + 5 = 21 with unsigned subtraction. A limit of 21 is reached, so
  // the comparison includes equality, and a limit of 22 is not.
  EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFFF0u, 5, 22), 0);
  EXPECT_STREQ(netplay_exit_reason_text("netplay_load_stall"),
               "The match ended: loading the shared save state timed out.");
  // A prefix of a known reason gets no text, so the whole name has to match. Callers must expect
  // null for reasons without a message.
  EXPECT_EQ(netplay_exit_reason_text("netplay_load"), nullptr);
  EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
  char b[256] = "x";
  EXPECT_EQ(netplay_seat_refusal(0, 1, b, sizeof b), 0);
  // An accepted seat empties the buffer, which held "x", so an old refusal text is not shown
  // again.
  EXPECT_STREQ(b, "");
  EXPECT_EQ(netplay_seat_refusal(3, 2, b, sizeof b), 1);
  EXPECT_STREQ(b, "Netplay needs a pad or the keyboard: port 2 is set to a GunCon. Change the controller for that port "
                  "and start again.");
  // With no buffer the verdict is still returned, so a caller can ask just whether the seat is
  // refused.
  EXPECT_EQ(netplay_seat_refusal(9, 1, nullptr, 0), 1);
  EXPECT_EQ(netplay_seat_refusal(0, 1, nullptr, 0), 0);
}

TEST(Netplay, StartFailureTexts) {
  // The inputs are listed in parameter order. A null report means that the row does not check the
  // report version of the text.
  struct Case {
    int code, available;
    const char *listen, *peer;
    int stage, err;
    const char* err_text;
    const char *text, *report;
  } cases[] = {
      {-3, 1, "0.0.0.0:7777", "", 1, 98, "Address in use",
       "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system "
       "holds that port. Choose another port and start again.",
       "Netplay could not open UDP port 7777 on (address) (system error 98). Another program or the operating system "
       "holds that port. Choose another port and start again."},
      {-3, 1, ":7000", "", 1, 5, "I/O error", "Netplay could not open UDP port 7000 on 0.0.0.0 (system error 5: I/O error).",
       nullptr},
      {-3, 1, "10.1.1.1:70", "", 1, 99, nullptr,
       "Netplay could not listen on 10.1.1.1 (system error 99). That address is not one of this computer's addresses. "
       "Check the listen address and start again.",
       nullptr},
      {-3, 1, "nonsense", "", 2, 0, nullptr,
       "Netplay could not start: \"nonsense\" is not an address and a port to listen on.",
       "Netplay could not start: \"(address)\" is not an address and a port to listen on."},
      {-3, 1, "a:1", "", 3, 24, "Too\nmany", "Netplay could not open a network socket (system error 24).", nullptr},
      {-3, 1, "a:1", "1.2.3.4:5", 4, 0, nullptr,
       "Netplay could not start: the other player's address \"1.2.3.4:5\" could not be used.",
       "Netplay could not start: the other player's address \"(address)\" could not be used."},
      {-4, 1, "a:1", "", 0, 0, nullptr, "Netplay could not start the online connection.", nullptr},
      {-9, 1, "a:1", "", 0, 0, nullptr, "Netplay could not start (code -9).", nullptr},
      {-3, 0, "a:1", "", 1, 98, nullptr, "This build has no netplay: it was built without the netplay library.",
       nullptr},
  };
  // What the rows fix: an unavailable library outranks all other details, and an empty host as in
  // ":7000" is shown as 0.0.0.0. Errors 98 and 99 have sentences of their own, while error 5
  // quotes the system's text. The text "Too\nmany" contains a line break and is dropped, leaving
  // just the number.
  for (const Case& c : cases) {
    char b[400];
    netplay_start_failure_text(c.code, c.available, c.listen, c.peer, c.stage, c.err, c.err_text, b, sizeof b);
    EXPECT_STREQ(b, c.text);
    if (c.report) {
      // The report version replaces the addresses with "(address)" and keeps the port number and
      // the error code, so the failure can still be diagnosed without showing who was connected to
      // whom.
      netplay_start_failure_report_text(c.code, c.available, c.listen, c.peer, c.stage, c.err, c.err_text, b, sizeof b);
      EXPECT_STREQ(b, c.report);
    }
  }
}

TEST(Netplay, LanChecksAndTransport) {
  // The version is on the seventh line and the game on the eighth. Control bytes inside a line
  // become "?", the carriage return at the end is removed, and the UTF-8 letter is kept whole.
  const char* join = "a\nb\nc\nd\ne\nf\n1.2\x01.3\r\nCaf\xC3\xA9 \x02Game\n";
  char b[32];
  netplay_lan_join_version(join, b, sizeof b);
  EXPECT_STREQ(b, "1.2?.3");
  netplay_lan_join_game(join, b, sizeof b);
  EXPECT_STREQ(b, "Caf\xC3\xA9 ?Game");
  // Two lines are too few to contain a version, so the result is an empty string and not the
  // previous content of the buffer.
  netplay_lan_join_version("a\nb", b, sizeof b);
  EXPECT_STREQ(b, "");
  // A size of 4 leaves room for three bytes and the terminator, which ends the text right before
  // the two-byte letter.
  netplay_lan_join_game(join, b, 4);
  EXPECT_STREQ(b, "Caf");
  // An empty or null version counts as "dev", and blanks around either text are ignored before
  // comparing.
  EXPECT_EQ(netplay_lan_version_ok("", "dev"), 1);
  EXPECT_EQ(netplay_lan_version_ok(nullptr, " \tdev\r\n"), 1);
  EXPECT_EQ(netplay_lan_version_ok("1.0", "1.0 "), 1);
  EXPECT_EQ(netplay_lan_version_ok("1.0", "1.1"), 0);
  // Two empty game names do not match, unlike versions: a missing name must not pass as agreement.
  EXPECT_EQ(netplay_lan_game_ok("", ""), 0);
  EXPECT_EQ(netplay_lan_game_ok(" X", "X\n"), 1);
  // The six flags are passed in parameter order. The first one turns transport 0 into 2 but gives
  // -1 when 2 was requested already. The third gives 0 while the last flag is set and -1 when it
  // is not. With the last flag alone, the requested 0 or 1 comes back unchanged.
  struct T {
    uint32_t transport;
    int f[6];
    int want;
  } t[] = {{0, {1, 0, 0, 0, 0, 1}, 2}, {2, {1, 0, 0, 0, 0, 1}, -1}, {0, {0, 1, 0, 0, 0, 1}, 0},
           {2, {0, 0, 1, 0, 0, 1}, 0}, {0, {0, 0, 1, 0, 0, 0}, -1}, {0, {0, 0, 0, 1, 1, 0}, 0},
           {1, {0, 0, 0, 0, 0, 1}, 1}, {0, {0, 0, 0, 0, 0, 1}, 0}};
  for (const T& c : t)
    EXPECT_EQ(psx_transport_decide(c.transport, c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5]), c.want);
}

TEST(Netplay, IceHubSeatMap) {
  // Without ids the seats are slot numbers: zero-based {0, 1} becomes {1, 2}, and one-based {1, 2}
  // stays. With by_id each seat is looked up in ids and its index is the result, so in {0, 40, 30}
  // the seats 30 and 40 give {2, 1}. Error 1 covers unusable arguments, 2 a seat out of range or
  // not found, 3 a repeated seat, and 4 too few seats for the slots.
  struct Case {
    std::vector<int32_t> ids;
    int by_id, slots, zero_based;
    std::vector<int32_t> seats;
    int result, error;
    std::vector<int32_t> map;
  } cases[] = {
      {{}, 0, 3, 1, {0, 1}, 0, 0, {1, 2}},
      {{}, 0, 3, 1, {0, 0}, -1, 3, {}},
      {{}, 0, 3, 0, {1, 2}, 0, 0, {1, 2}},
      {{}, 0, 3, 0, {1}, -1, 4, {}},
      {{}, 0, 3, 0, {1, 3}, -1, 2, {}},
      {{}, 0, 3, 0, {-1, 1}, -1, 2, {}},
      {{}, 0, 1, 0, {1}, -1, 1, {}},
      {{}, 1, 3, 0, {1}, -1, 1, {}},
      {{0, 40, 30}, 1, 3, 0, {30, 40}, 0, 0, {2, 1}},
      {{0, 40, 30}, 1, 3, 0, {30, 50}, -1, 2, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    int32_t map[8] = {};
    // Starts at 99 so that a success must store 0 itself.
    int err = 99;
    // data() of an empty vector need not be null, so the null that means "no id list" is passed
    // explicitly.
    EXPECT_EQ(psx_ice_hub_map_seats(c.ids.empty() ? nullptr : c.ids.data(), c.by_id, c.slots, c.zero_based,
                                    c.seats.data(), int(c.seats.size()), map, &err),
              c.result)
        << i;
    EXPECT_EQ(err, c.error) << i;
    // The map is compared on success alone; the failing rows make no claim about its contents.
    if (c.result == 0) {
      EXPECT_EQ(std::vector<int32_t>(map, map + c.map.size()), c.map) << i;
    }
  }
  EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
  // A code outside the known errors still yields a printable text instead of null.
  EXPECT_STREQ(psx_ice_hub_map_error_text(7), "unknown");
}

}  // namespace
