// What the machine asks of the layers above it, through tables they install at start-up: the polls
// its safe points run (save states, netplay snapshots, the self-check, rewind), the session's answers
// (netplay, the self-check) and the debug server's hooks. Every slot has an idle default, so the
// machine runs alone in its own tests: nothing is polled, no session is active, no server serves.
// Installed before the machine runs; emulator thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "runtime/core/psx_abi.h"

// ---- Safe points ----

// A poll the interrupt check runs at its safe points, outside the guest's exception handler: at each
// check that evaluates the interrupt lines, and at the fast path's maintenance (every 16384th check,
// or at once while g_psx_savestate_pending is set). `pc` is where the guest resumes. A poll with
// nothing to do returns at once.
typedef void (*PsxSafePointPoll)(CPUState* cpu, uint32_t pc);
constexpr int kPsxSafePointsMax = 8;
// Adds `poll` after the ones added before: 0 when it is null, there already or the list is full.
int psx_safe_point_add(PsxSafePointPoll poll);
void psx_safe_points_clear();
void psx_safe_points_run(CPUState* cpu, uint32_t pc);

// Set by a layer above while a request waits for the next safe point; the fast paths stop there and
// the check serves it first (MachineSession::serve_request).
extern uint32_t g_psx_savestate_pending;

// ---- What the machine asks of the session ----

struct MachineSession {
  uint32_t size;  // sizeof(MachineSession): a table of another size is refused
  int (*netplay_active)();
  int (*netplay_resimulating)();
  int (*selfcheck_enabled)();
  // A dispatch to address 0 during a rollback: 1 with the address to resume at, else 0.
  int (*recover_null_pc)(CPUState* cpu, uint32_t* resume_pc);
  // Serves what set g_psx_savestate_pending, at the entry of a check that found it set.
  void (*serve_request)(CPUState* cpu, uint32_t pc);
  // The program's entry was reached (the game has started), with the registers at that point.
  void (*game_started)(CPUState* cpu);
  // A frame return of the faithful GPU runtime (frame counts from 1), at guest cycle `cycle`.
  void (*frame_return)(CPUState* cpu, uint32_t frame, uint64_t cycle);
};
// Null puts the idle session back; 0, keeping the installed one, when the table's size differs.
int machine_session_install(const MachineSession* session);
extern const MachineSession* g_machine_session;
inline const MachineSession& machine_session() { return *g_machine_session; }
// The idle table, for a caller that replaces only some of its slots.
const MachineSession& machine_session_idle();

// ---- The debug server's hooks ----

struct MachineDebug {
  uint32_t size;  // sizeof(MachineDebug): a table of another size is refused
  // Serves a posted debug request on the emulator thread: the interpreter calls it while
  // g_debug_server_running is set, the pad port every 1024th access, the check every 16384th.
  void (*poll)();
  // A RAM load while g_ram_read_watch_active is set (physical address).
  void (*ram_read_watch)(uint32_t physical_address, uint32_t value);
  // A port-1 pad poll's word under the accepted-update audit; `skip` non-zero passes `buttons` through.
  uint16_t (*pad_poll)(int skip, uint16_t buttons, int pad_type);
  // The recorded guest writes to the watched RAM offsets (at most 32), as JSON lines into `stream`;
  // 0 when written. The idle table writes nothing.
  int (*dump_watched_writes)(FILE* stream, const uint32_t* offsets, uint32_t count);
};
int machine_debug_install(const MachineDebug* debug);
extern const MachineDebug* g_machine_debug;
inline const MachineDebug& machine_debug() { return *g_machine_debug; }
