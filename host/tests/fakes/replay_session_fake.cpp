/*
 * Plays a scripted replay session out of one global record. A start call logs itself, takes its
 * answer from the record and sets the state; each boundary then logs the pad and counts down until
 * the session goes idle. The countdowns are copied at the start, so a test sets its frame counts
 * before it starts a session.
 */
#include "host/tests/fakes/replay_session_fake.h"

#include <cstdio>

ReplaySessionFake g_session_fake;
uint32_t g_replay_state = kReplayIdle;  // read by replay_session_owns_p1

namespace {
int s_left = 0;
void note(const std::string& s) { g_session_fake.calls.push_back(s); }
int s_anchor_left = 0;
// A refused start is still logged, but returns 0 with the state and both countdowns as they were.
int start(int ok, int state, const std::string& what) {
  note(what);
  if (!ok) return 0;
  g_session_fake.state = state;
  s_left = g_session_fake.frames;
  s_anchor_left = g_session_fake.anchor_frames;
  if (s_anchor_left > 0) g_session_fake.state = state == kReplayPlaying ? kReplayAnchorLoading : kReplayAnchorPending;
  return 1;
}
}  // namespace

int replay_session_boundary(const ReplayPad* in, ReplayPad* out) {
  ReplaySessionFake& f = g_session_fake;
  if (f.state == kReplayIdle) return 0;
  f.words.push_back(in->buttons);
  f.pads.push_back(*in);
  // Pads are logged here, but *out stays unwritten. With anchor_frames 2 the second boundary
  // switches the state and still returns 0, so the third is the first one counted in frames.
  if (f.state == kReplayAnchorPending || f.state == kReplayAnchorLoading) {
    if (--s_anchor_left == 0) f.state = f.state == kReplayAnchorPending ? kReplayRecording : kReplayPlaying;
    return 0;
  }
  *out = *in;
  if (f.state == kReplayPlaying) *out = f.play_pad;
  // With frames 3 the third boundary still returns 1 and leaves the session idle; with 0 the
  // countdown never starts.
  if (s_left > 0 && --s_left == 0) f.state = kReplayIdle;
  return 1;
}
int replay_session_state() { return g_session_fake.state; }
int replay_session_last_result() { return g_session_fake.result; }
int replay_session_rec_visible(uint64_t) { return g_session_fake.state == kReplayRecording; }
void replay_session_set_verdict_path(const char* path) { note(std::string("verdict ") + path); }
int replay_session_record_to(const char* path) {
  return start(g_session_fake.record_ok, kReplayRecording, std::string("record_to ") + path);
}
int replay_session_record_power_on(const char* path) {
  return start(g_session_fake.record_ok, kReplayRecording, std::string("record_power_on ") + path);
}
// Goes to idle from any state, so it ends a session but never starts a recording.
int replay_session_toggle_record() {
  note("toggle_record");
  g_session_fake.state = kReplayIdle;
  return 1;
}
int replay_session_play_file(const char* path) {
  return start(g_session_fake.play_ok, kReplayPlaying, std::string("play ") + path);
}
int replay_session_play_slot(int) { return 0; }
void replay_session_shutdown() { g_session_fake.state = kReplayIdle; }
void replay_session_reset() {}
void replay_session_request_stop() {}
int replay_session_first_divergence(uint32_t*, uint32_t*) { return 0; }
uint32_t replay_session_digests_checked() { return 0; }
const char* write_recording(const char*) { return nullptr; }
