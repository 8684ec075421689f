// psxrun's replay options: record player 1's pad (from the pad script) into a replay from an anchor
// at a given VBlank or from power-on, or play one back with its verdict; the run ends when the
// playback does, and its exit status is the replay's.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

struct PsxrunReplayOptions {
  const char* record = nullptr;   // --record-replay F
  bool power_on = false;          // --power-on
  uint64_t record_at = 1;         // --replay-at V: the VBlank whose safe point takes the anchor
  const char* play = nullptr;     // --play-replay F
  const char* verdict = nullptr;  // --verdict V.json
};

bool psxrun_replay_active(const PsxrunReplayOptions& o);
// The identity (disc, BIOS) and the worker; false when the options do not fit together.
bool psxrun_replay_begin(const PsxrunReplayOptions& o, CPUState* cpu, const char* disc, const char* bios);
// At each VBlank edge, before the pad: starts the recording or playback when due.
void psxrun_replay_vblank();
// True once a playback has ended: the run stops.
bool psxrun_replay_done();
// Ends the session (a recording is written) and gives the exit status: playing 0 in sync, 3
// diverged, 4 otherwise; recording 0 when the file exists, else 5.
int psxrun_replay_end();
