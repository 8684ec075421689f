// The replay session: records player 1's pad (buttons, sticks and the Analog mode button) with the
// state it starts from (an anchor snapshot, or power-on with the memory cards) into a ".psxrpl"
// container, and plays one back with its identity checked, state digests compared every 60 frames
// and guest RAM and cycles compared at the end. One replay at a time, on the emulator thread; the
// host is reached through state/replay_host.h.
#pragma once

#include <cstddef>
#include <cstdint>

enum ReplayState : uint32_t { kReplayIdle, kReplayAnchorPending, kReplayRecording, kReplayAnchorLoading, kReplayPlaying };
enum ReplayResult : uint32_t { kReplayNone, kReplayInSync, kReplayDiverged, kReplayStopped, kReplayFailed };

// Player 1's pad as the host hands it over and the session answers: active-low buttons, the four
// stick bytes in the order the pad port takes them, and the Analog mode button (0 or 1).
struct ReplayPad {
  uint16_t buttons;
  uint8_t sticks[4];
  uint8_t analog;
};

// Once per emulated frame with the host's own pad. 1 when the session supplies player 1's input this
// frame (written to *out: the host's own while recording, the recorded one while playing), else 0.
int replay_session_boundary(const ReplayPad* in, ReplayPad* out);

int replay_session_state();
int replay_session_last_result();
int replay_session_owns_p1();  // recording or playing
int replay_session_rec_visible(uint64_t ms);
void replay_session_set_verdict_path(const char* path);
int replay_session_record_to(const char* path);
int replay_session_record_power_on(const char* path);
int replay_session_toggle_record();
int replay_session_play_file(const char* path);
int replay_session_play_slot(int slot);
void replay_session_shutdown();
int replay_session_first_divergence(uint32_t* frame, uint32_t* parts);
uint32_t replay_session_digests_checked();
// Asks a running recording to stop at the next frame boundary (the record key while recording).
void replay_session_request_stop();

// Writes the current recording as a new container at path and reads it back; null or a refusal text.
const char* write_recording(const char* path);

// Slot files, power-on recording names, partial copies and exports. Slots are 0-11.
int replay_session_slot_path(int slot, char* buffer, size_t size);
int replay_session_slot_exists(int slot);
int replay_session_next_free_slot();
int replay_session_delete_slot(int slot);
int replay_session_slot_info(int slot, char* name, size_t size, uint32_t* thumb_pixels);
int replay_session_rename_slot(int slot, const char* name);
int replay_session_export_slot(int slot, char* out_path, size_t size);
int replay_session_boot_path(const char* dir, const char* serial, int64_t time, char* out, size_t size);
int replay_session_partial_path(const char* path, char* buffer, size_t size);

// Tests: back to idle with everything freed and the result cleared.
void replay_session_reset();
