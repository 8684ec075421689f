// The host's replay services (state/replay_host.h) and the replay identity's set-up: the product
// facts (disc serial and image, BIOS file), the digest cache file, and the worker that hashes the
// disc image ahead of the first recording or playback, and this program ahead of a replay that
// carries its digest. Every use of the identity
// goes through one mutex, shared with the worker. Also the replay state the per-VBlank run control
// drives (host/replay_frame.cpp), the settings text a replay carries and the replay timing file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/core/psx_abi.h"

struct ReplayHostSetup {
  CPUState* cpu = nullptr;           // the state digests' CPU
  const char* disc_path = nullptr;   // the product disc (its boot serial is read from it)
  const char* bios_path = nullptr;
  const char* cache_dir = nullptr;   // where disc_digests.tsv lives; null: no cache
  bool defer_prefetch = false;       // the worker waits for replay_digest_prefetch_release
};

// Sets the identity up and starts the prefetch worker (or leaves it to replay_digest_prefetch_release).
void replay_host_start(const ReplayHostSetup& setup);

void replay_digest_prefetch_start();
// Starts the worker a deferring replay_host_start left, unless one has started since (a disc change).
void replay_digest_prefetch_release();
void replay_digest_thread_join();  // cancels a running hash first
void replay_identity_follow_disc(const char* serial, const char* disc_path);

// The per-VBlank replay run control's record (host/replay_frame.cpp).
struct ReplayFrameHost {
  int initialised = 0;
  int exit_at_end = 0;
  int fast = 0;
  int saved_turbo = -1;             // the fast-forward latch a fast replay saved; -1 none
  const char* play_path = nullptr;  // not owned
  const char* record_path = nullptr;
  int64_t record_at = -1;
  int64_t record_frames = 0;
  int64_t recorded = 0;
  bool record_boot = false;
  std::string boot_path;
  uint64_t vblank = 0;
  int last_state = 0;
  void reset() { *this = ReplayFrameHost{}; }
};
extern ReplayFrameHost s_replay_frame_host;

extern int g_replay_scripted_record;  // the recording is scripted: test input may be synthesised
extern uint16_t g_replay_p1_buttons;   // the replayed player-1 pad, active-low
extern uint8_t g_replay_p1_sticks[4];
extern uint8_t g_replay_p1_analog;     // and its Analog button
extern bool g_replay_p1_neutral;       // held neutral while the replay's anchor is saved or loaded
// Where a power-on recording is written; empty: a new name in the replays folder.
extern std::string g_replay_record_boot_file;
// A tool's replay options, read with the replay settings; each set one wins over its switch.
struct ReplayToolOptions {
  bool record_boot = false;  // PSX_REPLAY_RECORD_BOOT
  std::string record_file;   // PSX_REPLAY_RECORD_FILE
  int64_t record_at = -1;    // PSX_REPLAY_RECORD_AT (the offline VBlank index); -1: not set
  bool exit_at_end = false;  // PSX_REPLAY_EXIT_AT_END
};
extern ReplayToolOptions g_replay_tool_options;
// Run by a replay's scripted exit ("replay_not_played", "replay_not_recorded", "replay_end") before
// the process ends, with the exit origin and status; the exit takes the status it returns. A tool
// prints its summary here.
using ReplayEndHook = int (*)(const char* origin, int status);
void replay_run_set_end_hook(ReplayEndHook hook);
// A scripted run ends while its replay still runs: the session ends (a recording is written) and the
// status follows as at "replay_end"; -1 when the run neither played nor recorded a replay.
int replay_run_finish();
extern bool g_launcher_record_replay;  // the launcher asked for a power-on recording
// The replay this run's options ask for at its first VBlank: the file to play (the command line's,
// else PSX_REPLAY_FILE; null: none), and whether a power-on recording is asked (a tool's option or
// PSX_REPLAY_RECORD_BOOT; the launcher's asking is g_launcher_record_replay).
const char* replay_asked_play_path();
bool replay_asked_boot_recording();
// Whether the run asks for a replay that carries the program's digest (a playback, a power-on
// recording): the prefetch then hashes the program too.
bool replay_run_asks_product();

// The status a scripted replay run ends with: after a recording 0 when `record_file` opens for
// reading, else 5; after a playback 0 in sync, 3 diverged, 4 any other result.
int replay_run_end_status(bool recorded, const char* record_file);

// The offline VBlank index (all ones until the first offline VBlank of a session).
void replay_host_set_vblank(uint64_t vblank);
uint64_t replay_host_vblank();
// A session ends: the hold is released when the session is idle, a fast replay's latch restored,
// the run-control record and the VBlank index reset, the REC badge cleared, the worker joined.
void replay_host_session_reset();

void replay_overlay_unpin_if_idle();  // callers check that the replay session is idle
bool replay_overlay_pinned();

// The services above as the replay session's host table (state/replay_host.h), installed by
// host_ports_install.
struct ReplayHost;
const ReplayHost* host_replay_services();
const char* host_replay_export_dir();   // the replays folder beside the save states
const char* host_replay_disc_serial();  // "replay" without a serial

// Settings text and product identity. The settings record a replay carries: capture, apply (the
// user's own kept for the restore) and restore.
void host_replay_settings_capture(char* buffer, size_t size);
void host_replay_settings_apply(const char* text, char* mismatch, size_t size);
void host_replay_settings_restore();
void replay_settings_apply_text(const char* text, char* mismatch, size_t size);
std::string replay_mods_fingerprint();
void replay_host_set_exe_file(const char* path);   // default: this program
void replay_host_set_bios_file(const char* path);  // a change hashes again

// The replay timing file: armed with its path, one entry per VBlank, written at exit.
void replay_frame_times_arm(const char* path);
void replay_frame_times_append(uint64_t us, int state, uint64_t cycles, int pal);
void replay_frame_times_write();

// The mod session's committed plan: TessivaneV4::mod_runtime_fingerprint (empty without any), in
// mods/mod_runtime_hooks.h, which its callers include (it brings the file-system headers).

void apply_replay_p1_to_sio();

// The replay supplies player 1's pad: recording or playing, or neutral while its anchor is saved or loaded.
int replay_p1_supplied();
