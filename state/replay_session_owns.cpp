// Alone in its file so that a test's fake of it never meets the session's own definition.
#include <cstdint>

#include "state/replay_session.h"

extern uint32_t g_replay_state;

int replay_session_owns_p1() { return g_replay_state == kReplayRecording || g_replay_state == kReplayPlaying; }
