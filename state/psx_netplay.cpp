// The netplay and lobby interface without a transport: configuration, Start diagnostics, and the
// answers of a build in which no session, lobby or peer exists.
#include "state/psx_netplay.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/psx_env.h"
#include "input/sio.h"
#include "mods/netplay_profile.h"

namespace {

// The default lobby server. A lobby carries sign-in tokens and chat, so only a TLS WebSocket
// address is built in.
constexpr const char* kDefaultLobbyUrl = "wss://lobby.tessivane.invalid:8765/";
// The reason given by the two lobby operations that report a failure in words,
// psx_lobby_replay_room and psx_lobby_ingest_record.
constexpr const char* kNoLobby = "this build has no lobby client";

// The text answers below write through this helper, which gives them their rule for null and
// zero-sized buffers. snprintf cuts a long text and always terminates it: "stub" into 4 bytes
// becomes "stu".
void put_text(char* buf, uint32_t size, const char* text) {
  if (buf && size) std::snprintf(buf, size, "%s", text);
}

// Unset, "0", "01" and "true" all count as off. This is stricter than the flags of
// psx_netplay_apply_env, where "true" switches on.
int switch_on(const char* name) {
  const char* v = psx_env_get(name);
  return v && std::strcmp(v, "1") == 0;
}

// Reads a diagnostic switch once and prints its line when it is on.
int diag_switch(int* cache, const char* name, const char* line) {
  // A negative cache means the variable has not been read yet. The first call stores 0 or 1, so
  // later changes to the environment are not seen and the notice is printed at most once.
  if (*cache < 0) {
    *cache = switch_on(name);
    // A null line makes a switch silent, which PSX_START_BISECT_SPIN uses.
    if (*cache && line) std::fputs(line, stderr);
  }
  return *cache;
}

// Caches for diag_switch; -1 is "not read yet". psx_start_diag_reset leaves them alone.
int s_bisect = -1, s_no_gc = -1, s_no_tiphold = -1, s_no_catchup = -1, s_no_replay = -1, s_spin = -1, s_consumer = -1;
// Number of the last start-bisect line printed; it only advances while the switch is on.
uint32_t s_bisect_lines = 0;
// The first counts printed start-consumer lines, the second the frame numbers handed out by
// psx_start_consumer_offline_frame.
uint32_t s_consumer_lines = 0, s_consumer_offline = 0;
// Frame and Start state of the last line printed for each of the two slots. They mean something
// only once s_note_have for that slot is non-zero.
uint32_t s_note_frame[2];
int s_note_start[2];
int s_note_have[2];

// Monotonic milliseconds, unaffected by changes to the system time. The starting point is
// arbitrary, so only differences are useful; the 32-bit value wraps after about 49.7 days.
uint32_t mono_ms() {
  return uint32_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Three-way text for a sample: -1 gives "na", 0 gives "0", and any positive value such as 5 gives
// "1".
const char* sample(int v) { return v < 0 ? "na" : (v ? "1" : "0"); }

}  // namespace

// Starts from an all-zero record, so the fields not set below, such as enabled, transport, mode
// and peer, end up 0 or empty. Whatever the record held before is lost, so this has to run before
// psx_netplay_apply_env, not after it.
void psx_netplay_config_defaults(PsxNetplayConfig* c) {
  if (!c) return;
  *c = PsxNetplayConfig{};
  c->slots = 2;
  c->input_player = -1;
  c->delay = 2;
  c->prediction = 4;
  c->session_id = 1;
  std::snprintf(c->bind, sizeof c->bind, "%s", "0.0.0.0:7777");
}

// Overlays the environment on a record that is already filled: an unset variable leaves its field
// as it was. The record must therefore be initialised first, normally by
// psx_netplay_config_defaults.
void psx_netplay_apply_env(PsxNetplayConfig* c) {
  if (!c) return;
  const auto text = [](const char* name) { return psx_env_get(name); };
  const auto num = [&](const char* name, int32_t* out) {
    // No range is checked here. Text after the digits is ignored and text without a leading number
    // gives 0: "3x" stores 3, "abc" stores 0, "-1" stores -1.
    if (const char* v = text(name)) *out = static_cast<int32_t>(std::strtol(v, nullptr, 10));
  };
  // Non-empty: 1 unless it starts with '0'.
  const auto flag = [&](const char* name, uint32_t* out) {
    // Only the first character decides, so "0" and "00" give 0 while "1", "yes" and also "no" give
    // 1. An empty value leaves the field alone.
    if (const char* v = text(name); v && *v) *out = v[0] != '0';
  };
  flag("PSX_NETPLAY", &c->enabled);
  num("PSX_NET_SLOT", &c->local_slot);
  flag("PSX_NET_HOST_SPECTATES", &c->host_spectates);
  num("PSX_NET_SLOTS", &c->slots);
  num("PSX_NET_INPUT_PLAYER", &c->input_player);
  num("PSX_NET_DELAY", &c->delay);
  num("PSX_NET_PREDICTION", &c->prediction);
  flag("PSX_NET_FORCE_TURN", &c->force_relay);
  if (const char* v = text("PSX_NET_TRANSPORT")) {
    // Only the all-lower and all-upper spellings match; any other text, "Ice" for example, keeps
    // the transport already in the record.
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
    else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
  }
  if (const char* v = text("PSX_NET_MODE")) {
    // Here only the lower-case spellings match, and an unknown word keeps the current mode. The
    // last line of the function can still overrule the choice.
    if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) c->mode = 1;
    else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) c->mode = 0;
  }
  flag("PSX_NET_GUEST_MEMCARD", &c->guest_memcard);
  // Parsed as unsigned so that ids above 2147483647 fit the field. Text without a number gives 0,
  // not the default of 1.
  if (const char* v = text("PSX_NET_SESSION_ID")) c->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  // An empty address keeps the one already there.
  if (const char* v = text("PSX_NET_BIND"); v && *v) std::snprintf(c->bind, sizeof c->bind, "%s", v);
  // Like the bind address, the peer is cut to 63 bytes plus the terminator.
  if (const char* v = text("PSX_NET_PEER"); v && *v) std::snprintf(c->peer, sizeof c->peer, "%s", v);
  // Has to stay after PSX_NET_MODE is read: it overrides both that variable and a rollback mode
  // the caller had set whenever the mod profile does not support rollback.
  if (!psx_mod_netplay_rollback_supported()) c->mode = 0;
}

// The result does not depend on the pad state: the call into the pad port comes first and 1 is
// returned unconditionally.
int psx_netplay_release_pads() {
  sio_netplay_canonicalize_session_pads(1);
  return 1;
}

// This and the switches below share diag_switch, each with its own cache. The first query of a
// switch that is on also writes its notice to stderr, so the notice appears at the first use, not
// at program start.
int psx_start_bisect_enabled() {
  return diag_switch(&s_bisect, "PSX_START_BISECT",
                     "tessivane: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; "
                     "hold Start 1s offline + online; compare streams)\n");
}
int psx_start_bisect_no_gc_update_in_admit() {
  return diag_switch(&s_no_gc, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                     "tessivane: start-bisect NO GameControllerUpdate in admit spin\n");
}
int psx_start_bisect_no_tiphold_capture() {
  return diag_switch(&s_no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                     "tessivane: start-bisect NO TipHold capture refresh\n");
}
int psx_start_bisect_no_catchup() {
  return diag_switch(&s_no_catchup, "PSX_START_BISECT_NO_CATCHUP", "tessivane: start-bisect NO catch-up budget\n");
}
int psx_start_bisect_no_replay_produce() {
  return diag_switch(&s_no_replay, "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                     "tessivane: start-bisect NO Replay tip produce\n");
}
// Without a notice of its own, this switch leaves no trace in the log when it is turned on.
int psx_start_bisect_spin_log() { return diag_switch(&s_spin, "PSX_START_BISECT_SPIN", nullptr); }
int psx_start_consumer_enabled() {
  return diag_switch(&s_consumer, "PSX_START_CONSUMER",
                     "tessivane: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; "
                     "hold Start offline + online; compare game-visible timelines)\n");
}

void psx_start_bisect_log(const char* path, uint32_t sim_frame, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim) {
  // Testing the switch before counting keeps n equal to the number of lines printed. On the very
  // first call the switch notice may come out ahead of the sample.
  if (!psx_start_bisect_enabled()) return;
  ++s_bisect_lines;
  // The four samples keep "not sampled" apart from 0, while latch, tip_hold and resim are reduced
  // to 0 or 1. With sdl -1, cap 1 and latch 4 the line reads sdl=na cap=1 latch=1. A null path
  // prints as "?".
  std::fprintf(stderr,
               "tessivane: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
               "tip_hold=%d resim=%d\n",
               s_bisect_lines, "offline", path ? path : "?", mono_ms(), sim_frame, sample(sdl), sample(cap),
               sample(deb), sample(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

// Hands out frame numbers 1, 2, 3 and so on, one per call. With the switch off it returns 0 and
// the counter stands still. Each call advances it, so a caller should ask once per frame and keep
// the number.
uint32_t psx_start_consumer_offline_frame() { return psx_start_consumer_enabled() ? ++s_consumer_offline : 0; }

// Prints one line per slot for each new frame or change of Start. Slots other than 0 and 1 are
// dropped because the note arrays have two entries.
void psx_start_consumer_note(int slot, uint32_t sim_frame, uint16_t buttons) {
  if (!psx_start_consumer_enabled() || slot < 0 || slot > 1) return;
  // Button words are active low, so a clear bit means pressed: 0xFFFF gives start 0 and 0xFFF7
  // gives start 1.
  const int start = (buttons & 0x0008) == 0;
  // Drops a repeat only when both the frame and the Start state match the last line. The same
  // frame with a different Start state still prints; a change of other buttons within that frame
  // does not.
  if (s_note_have[slot] && s_note_frame[slot] == sim_frame && s_note_start[slot] == start) return;
  const char* edge = "-";
  // An edge needs an earlier note to compare with, so the first line of a slot shows "-" even if
  // Start is already held. Start held in frames 10 and 11 and let go in 12 gives "-", "-" and then
  // the release mark.
  if (s_note_have[slot] && start != s_note_start[slot]) edge = start ? "\xE2\x86\x93" : "\xE2\x86\x91";
  ++s_consumer_lines;
  std::fprintf(stderr,
               "tessivane: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
               "resim=%d\n",
               s_consumer_lines, "offline", sim_frame, slot, start, edge, unsigned(buttons), mono_ms(), 0);
  // The note is stored after the edge has been worked out, since that step compares against the
  // previous one. The early return needs no update because the stored values are already equal.
  s_note_have[slot] = 1;
  s_note_frame[slot] = sim_frame;
  s_note_start[slot] = start;
}

// The switches stay as they were read, so the notices are not printed a second time and a changed
// environment is not picked up.
void psx_start_diag_reset() {
  // After this the next printed lines are numbered n=1 and the next offline frame is 1 again.
  s_bisect_lines = s_consumer_lines = s_consumer_offline = 0;
  // Clearing s_note_have is what makes the next note count as a first one; the zeroed frame and
  // Start state alone would look like a real note for frame 0.
  for (int i = 0; i < 2; ++i) s_note_frame[i] = 0, s_note_start[i] = 0, s_note_have[i] = 0;
}

// -1 rather than 0, because 0 is a usable slot number.
int psx_netplay_local_slot() { return -1; }
int psx_netplay_local_port() { return -1; }
// The configuration is not looked at, so even a complete and valid record gets -1.
int psx_netplay_start(const PsxNetplayConfig*) { return -1; }
int psx_netplay_poll_admit() { return 1; }
// The same number as the default delay, but fixed: neither the record nor PSX_NET_DELAY changes
// it.
int psx_netplay_input_delay() { return 2; }
int psx_netplay_running_liveness_timeout_ms() { return 1500; }
const char* psx_netplay_transport_name() { return "none"; }
// The pad record is not written, so a caller must test the result before it reads the record.
int psx_netplay_sim_pad(int, PsxNetPad*) { return 0; }
void psx_netplay_link_diag(char* buf, uint32_t size) { put_text(buf, size, "off"); }
// Each of the two counters is optional and is set even when the text buffer is null.
void psx_netplay_admit_wait_info(char* buf, uint32_t size, uint32_t* waits, uint32_t* spins) {
  put_text(buf, size, "off");
  if (waits) *waits = 0;
  if (spins) *spins = 0;
}
// Borrows the admit-wait answer, so frames and bytes are set to 0 through its two counter
// arguments, under the same null rules.
int psx_netplay_diag_snapshot(char* buf, uint32_t size, uint32_t* frames, uint32_t* bytes) {
  psx_netplay_admit_wait_info(buf, size, frames, bytes);
  return 0;
}
int psx_netplay_live_pad_buttons(uint16_t* out) {
  // With active-low buttons, all bits set means nothing is pressed, so a caller that ignores the
  // result still sees an idle pad.
  if (out) *out = 0xFFFF;
  return 0;
}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
// With a null source the destination comes back unchanged, so a non-null result alone does not
// prove that a copy was made.
CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* cpu) {
  if (dst && cpu) {
    *dst = *cpu;
    // Only the copy loses its pc, which makes the copies of two states that differ in nothing else
    // equal.
    dst->pc = 0;
  }
  return dst;
}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}

int np_sched_pre_admit() { return 0; }
int np_sched_real_delay_enabled() { return 1; }
uint32_t np_sched_wire_for_sim(uint32_t frame) { return frame; }
// The five numbers play no part in the answer; only the text buffer is used.
int np_sched_on_remote_miss(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, char* buf, uint32_t size) {
  put_text(buf, size, "stub");
  return 1;
}
const char* np_sched_admit_stall_tag() { return ""; }

PsxLobbyJoinInfo psx_lobby_join_info() { return PsxLobbyJoinInfo{}; }
namespace {
// Static storage, so a pointer to this record stays valid for the whole run.
const PsxLobbyMatchCaps s_no_match_caps{};
// Points at a record from the start, and the setter turns null back into the zero record. Together
// these let psx_lobby_match_caps promise a non-null result.
const PsxLobbyMatchCaps* s_match_caps = &s_no_match_caps;
}  // namespace
const PsxLobbyMatchCaps* psx_lobby_match_caps() { return s_match_caps; }
// Keeps the pointer and does not copy the record. The caller's record must outlive its use here,
// until another record or null is set; later edits to it are visible through psx_lobby_match_caps.
void psx_lobby_set_match_caps_for_tests(const PsxLobbyMatchCaps* caps) { s_match_caps = caps ? caps : &s_no_match_caps; }
PsxLobbyOffer psx_lobby_mod_offer() { return PsxLobbyOffer{}; }
PsxLobbyTurnCredentials psx_lobby_turn_credentials() { return PsxLobbyTurnCredentials{}; }
PsxLobbyOffer psx_lobby_bios_offer() { return PsxLobbyOffer{}; }
PsxLobbyOffer psx_lobby_memcard_offer() { return PsxLobbyOffer{}; }
// Lies above the seats that psx_lobby_seat_valid accepts, 0 to 7, so a number from here upward
// cannot be mistaken for a player's seat.
int psx_lobby_spectator_slot_base() { return 64; }
// The unsigned parameter makes one comparison enough: a seat of -1 arrives as 4294967295 and is
// refused.
int psx_lobby_seat_valid(uint32_t seat) { return seat < 8; }
const char* psx_lobby_game_version() { return "0.1.1"; }
// The buffer is emptied as well, so no text from an earlier call remains in it.
int psx_lobby_mod_xfer_failed(char* buf, uint32_t size) {
  put_text(buf, size, "");
  return 0;
}
// Neither the JSON text nor the key is read, so both may be null.
int psx_lobby_json_str(const char*, const char*, char* buf, uint32_t size) {
  put_text(buf, size, "");
  return 0;
}
int psx_lobby_replay_room(const char*, char* buf, uint32_t size) {
  put_text(buf, size, kNoLobby);
  return -1;
}
int psx_lobby_ingest_record(const char*, char* buf, uint32_t size) {
  put_text(buf, size, kNoLobby);
  return -1;
}
void psx_lobby_set_disc_fp(const char*) {}
// Asks for the variable on each call, unlike the cached diagnostic switches. The text is not the
// caller's to free: it is either what psx_env_get returned or a string literal.
const char* psx_lobby_default_url() {
  const char* v = psx_env_get("PSX_NET_LOBBY_URL");
  return v && *v ? v : kDefaultLobbyUrl;
}
int psx_lobby_settle_session_bios(char* name, uint32_t name_size, uint32_t* crc, char* text, uint32_t text_size) {
  // Nine bytes are the eight letters of "homebios" plus the terminator, so the name is never cut.
  // The test comes first, so a failing call leaves the CRC and the text untouched.
  if (!name || name_size < 9) return -1;
  std::snprintf(name, name_size, "%s", "homebios");
  // The CRC is optional, and so is the text below; a caller may ask for the name alone.
  if (crc) *crc = 0;
  put_text(text, text_size, "");
  return 0;
}

// ---- The idle answers ----

void psx_netplay_diag_tick() {}
// Like the others in this group it keeps no state, so it may be called at any time, in any order
// and repeatedly.
void psx_netplay_present_local_view() {}
void psx_netplay_local_view_clear() {}
void psx_netplay_ice_stash_discard() {}
void psx_netplay_shutdown() {}
void psx_netplay_cold_reset() {}
void psx_netplay_stage_local() {}
void psx_netplay_pad_trace_dev() {}
void psx_netplay_on_rb_snap_loaded() {}
void psx_netplay_hc_fork_recovery_restart() {}
void psx_netplay_hc_fork_recovery_clear() {}
void psx_netplay_cd_bisect_arm() {}
void psx_netplay_touch_peer_liveness() {}
void psx_netplay_bind_guest_saves() {}
void psx_netplay_pump() {}
void psx_netplay_finish_frame() {}
void psx_netplay_catchup_consume_frame() {}
void psx_netplay_wait_recv() {}
int psx_netplay_peer_seats() { return 0; }
int psx_netplay_active() { return 0; }
int psx_netplay_is_running() { return 0; }
int psx_netplay_ice_failed() { return 0; }
int psx_netplay_is_spectator() { return 0; }
int psx_netplay_host_spectates() { return 0; }
// Fixed at 0 and not tied to input_player in the configuration, whose default is -1.
int psx_netplay_input_player() { return 0; }
int psx_netplay_sim_tick() { return 0; }
int psx_netplay_content_note() { return 0; }
int psx_netplay_seat_count() { return 0; }
int psx_netplay_local_view_shed() { return 0; }
int psx_netplay_local_view() { return 0; }
int psx_netplay_ice_stash_from_lobby() { return 0; }
int psx_netplay_ice_stash_held() { return 0; }
int psx_netplay_cd_bisect_active() { return 0; }
int psx_netplay_needs_local_sample() { return 0; }
int psx_netplay_input_desync() { return 0; }
int psx_netplay_peer_disconnected() { return 0; }
int psx_netplay_is_host() { return 0; }
// The slot is ignored; 0 tells the caller that no request went out.
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_in_load_barrier() { return 0; }
int psx_netplay_consume_load_apply_failed() { return 0; }
int psx_netplay_remote_lead() { return 0; }
int psx_netplay_catchup_budget() { return 0; }
int psx_netplay_resolved_through() { return 0; }
int psx_netplay_hash_confirm_through() { return 0; }
int psx_netplay_rollback_mode() { return 0; }
int psx_netplay_is_resimulating() { return 0; }
void np_sched_bind() {}
void np_sched_reset_session() {}
void np_sched_sync_delay_from_session() {}
void np_sched_note_remote_hit() {}
void np_sched_post_admit() {}
void np_sched_set_admit_stall() {}
void np_sched_clear_admit_stall() {}
void np_sched_note_mispredict() {}
void np_sched_note_episode_boundary() {}
void np_sched_arm_absurd_invent_catchup() {}
void psx_netplay_timesync_on_episode_boundary() {}
void psx_netplay_rb_bind() {}
void psx_netplay_rb_start() {}
void psx_netplay_rb_shutdown() {}
void psx_netplay_rb_cold_reset() {}
void psx_netplay_rb_poll() {}
void psx_netplay_rb_flush_resume() {}
void psx_netplay_rb_request_snap() {}
void psx_netplay_rb_clear_fmv_desync_hold() {}
void psx_netplay_rb_request_post_fmv_heal_kf() {}
void psx_netplay_rb_poll_replay_stall() {}
void psx_netplay_rb_pump() {}
void psx_netplay_rb_boot_dig0_note_local() {}
void psx_netplay_rb_boot_dig0_note_peer() {}
void psx_netplay_rb_tip_hold_block_quiet() {}
void psx_netplay_rb_finish_frame() {}
void psx_netplay_rb_ownership_step() {}
int psx_netplay_rb_top_level_resume_active() { return 0; }
int psx_netplay_rb_begin_rewind() { return 0; }
int psx_netplay_rb_tip_extend() { return 0; }
int psx_netplay_rb_rewind_suppressed() { return 0; }
int psx_netplay_rb_fmv_defer_rewind() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
int psx_netplay_rb_lockstep_no_invent() { return 0; }
int psx_netplay_rb_fmv_settle_active() { return 0; }
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible() { return 0; }
int psx_netplay_rb_fmv_episode_unsafe() { return 0; }
int psx_netplay_rb_media_kf_probe_match() { return 0; }
int psx_netplay_rb_media_kf_on_ready() { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }
int psx_netplay_rb_take_promote_sweep() { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
int psx_netplay_rb_boot_dig0_gate() { return 0; }
int psx_netplay_rb_boot_dig0_mismatch_since_ms() { return 0; }
int psx_netplay_rb_active() { return 0; }
int psx_netplay_rb_is_resimulating() { return 0; }
int psx_netplay_rb_tip_holding() { return 0; }
int psx_netplay_rb_episode_target() { return 0; }
int psx_netplay_rb_tip_hold_invent_slack() { return 0; }
int psx_netplay_rb_tip_hold_rereplay_pending() { return 0; }
int psx_netplay_rb_tip_hold_rereplay_from() { return 0; }
int psx_netplay_rb_tip_runway() { return 0; }
int psx_netplay_rb_ignore_peer_frame_commit() { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch() { return 0; }
int psx_netplay_rb_load_pending() { return 0; }
int psx_netplay_rb_baseline_fork_cap() { return 0; }
int psx_netplay_rb_try_admit() { return 0; }
int psx_netplay_rb_confirmed_frontier() { return 0; }
int psx_netplay_rb_confirmed_remaining() { return 0; }
int psx_netplay_rb_episode_count() { return 0; }
int psx_netplay_rb_take_replay_ticks() { return 0; }
int psx_netplay_rb_replay_ticks_total() { return 0; }
int psx_netplay_rb_phase() { return 0; }
int psx_netplay_rb_snap_count() { return 0; }
int psx_netplay_rb_rtt_estimate_ms() { return 0; }
void psx_lobby_disconnect() {}
void psx_lobby_set_display_name() {}
void psx_lobby_pump() {}
void psx_lobby_request_list() {}
void psx_lobby_set_game_identity() {}
void psx_lobby_set_max_slots() {}
void psx_lobby_set_relay_host_pref() {}
void psx_lobby_host_relay_release_port() {}
void psx_lobby_set_relay_via_ice_pref() {}
void psx_lobby_ice_discard() {}
void psx_lobby_ice_destroy_agent() {}
void psx_lobby_set_allow_spectators() {}
void psx_lobby_set_mod_offer() {}
void psx_lobby_mod_xfer_cancel() {}
void psx_lobby_set_local_match_caps() {}
void psx_lobby_resume_waiting_room_rtt() {}
void psx_lobby_clear_signals() {}
void psx_lobby_set_ice_signal_accept() {}
void psx_lobby_set_bios_offer() {}
void psx_lobby_set_memcard_offer() {}
void psx_lobby_automatch_refuse_local() {}
void psx_lobby_seat_swap_clear() {}
void psx_lobby_chat_clear() {}
void psx_lobby_set_last_error() {}
void psx_lobby_clear_launch_pending() {}
int psx_lobby_connected() { return 0; }
int psx_lobby_connecting() { return 0; }
// The count of 0 goes with psx_lobby_list_get below: a loop up to the count never asks for an
// entry. The other count and get pairs work the same way.
int psx_lobby_list_count() { return 0; }
int psx_lobby_list_get() { return 0; }
int psx_lobby_online_count() { return 0; }
int psx_lobby_online_get() { return 0; }
int psx_lobby_relay_host_pref() { return 0; }
int psx_lobby_host_relay_status() { return 0; }
int psx_lobby_relay_via_ice_pref() { return 0; }
int psx_lobby_ice_available() { return 0; }
int psx_lobby_host_ice_status() { return 0; }
int psx_lobby_ice_take_guest_agent() { return 0; }
int psx_lobby_allow_spectators_pref() { return 0; }
int psx_lobby_allow_spectators() { return 0; }
int psx_lobby_max_spectators() { return 0; }
int psx_lobby_spectator_count() { return 0; }
int psx_lobby_local_is_spectator() { return 0; }
int psx_lobby_in_lobby() { return 0; }
int psx_lobby_is_host() { return 0; }
int psx_lobby_need_mods_count() { return 0; }
int psx_lobby_need_mods_get() { return 0; }
int psx_lobby_need_mods_can_transfer() { return 0; }
int psx_lobby_encode_match_caps() { return 0; }
int psx_lobby_decode_match_caps() { return 0; }
int psx_lobby_member_count() { return 0; }
int psx_lobby_member_get() { return 0; }
int psx_lobby_server_chat_count() { return 0; }
int psx_lobby_server_chat_get() { return 0; }
int psx_lobby_member_is_host() { return 0; }
int psx_lobby_poll_signal() { return 0; }
int psx_lobby_local_ready() { return 0; }
// Stays 0 although there are no members, so an empty room does not pass for one in which everybody
// is ready.
int psx_lobby_all_ready() { return 0; }
int psx_lobby_automatch_available() { return 0; }
int psx_lobby_automatch_ruleset_count() { return 0; }
int psx_lobby_automatch_ruleset_get() { return 0; }
int psx_lobby_automatch_state() { return 0; }
int psx_lobby_automatch_queued_secs() { return 0; }
int psx_lobby_automatch_pool() { return 0; }
int psx_lobby_automatch_found_get() { return 0; }
int psx_lobby_automatch_room() { return 0; }
int psx_lobby_seat_swap_incoming() { return 0; }
int psx_lobby_seat_swap_outgoing() { return 0; }
int psx_lobby_chat_count() { return 0; }
int psx_lobby_chat_get() { return 0; }
int psx_lobby_handoff_active() { return 0; }
int psx_lobby_launch_pending() { return 0; }
int psx_lobby_connect() { return -1; }
int psx_lobby_create() { return -1; }
int psx_lobby_join() { return -1; }
int psx_lobby_leave() { return -1; }
int psx_lobby_ice_take_hub() { return -1; }
int psx_lobby_kick() { return -1; }
int psx_lobby_spectator_slot() { return -1; }
// -1 keeps "no slot" apart from slot 0, which is a valid seat.
int psx_lobby_local_wire_slot() { return -1; }
int psx_lobby_move_member() { return -1; }
int psx_lobby_mod_xfer_start() { return -1; }
int psx_lobby_mod_xfer_progress() { return -1; }
int psx_lobby_set_match_caps() { return -1; }
// Negative because 0 could be taken for a measured latency of no delay.
int psx_lobby_member_latency_ms() { return -1; }
int psx_lobby_send_server_chat() { return -1; }
int psx_lobby_send_signal() { return -1; }
int psx_lobby_request_turn_credentials() { return -1; }
int psx_lobby_set_ready() { return -1; }
int psx_lobby_send_chat() { return -1; }
int psx_lobby_report_chat() { return -1; }
int psx_lobby_set_blocks() { return -1; }
int psx_lobby_automatch_request_rulesets() { return -1; }
int psx_lobby_automatch_queue() { return -1; }
int psx_lobby_automatch_cancel() { return -1; }
int psx_lobby_automatch_accept() { return -1; }
int psx_lobby_seat_move_self() { return -1; }
int psx_lobby_seat_swap_request() { return -1; }
int psx_lobby_seat_swap_respond() { return -1; }
int psx_lobby_request_start() { return -1; }
int psx_lobby_ready_message() { return -1; }
int psx_lobby_start_message() { return -1; }
// This and the texts below are empty literals, not null, so callers can print or compare them
// without a null test.
const char* psx_lobby_display_name() { return ""; }
const char* psx_lobby_player_id() { return ""; }
const char* psx_lobby_disc_fp() { return ""; }
const char* psx_lobby_ice_launch_error() { return ""; }
const char* psx_lobby_host_player_id() { return ""; }
const char* psx_lobby_automatch_error() { return ""; }
