// Save and load requests. Nothing saves or loads the machine directly: callers queue a request here
// and savestate_poll, called by the interrupt check while g_psx_savestate_pending is set, carries it
// out at the first safe point, resuming at a usable PC. A failed load restores a rollback snapshot
// taken just before it, so the running game never changes. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/machine_port.h"  // g_psx_savestate_pending
#include "runtime/core/psx_abi.h"

typedef void (*SavestateCheckpointFn)(const CPUState* cpu, uint32_t bios, uint32_t entry);

// Requests: 1 when queued.
int savestate_request_save(int slot);
int savestate_request_load(int slot);
// A load of slot 0..11 from the state file at `path` instead of the file the slot names now (the
// slot's name depends on the mods in use; the launcher hands over the file the player chose). The
// checks and messages are the slot's; the state is loaded on the disc in the drive.
int savestate_request_load_file(int slot, const char* path);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, uint64_t len);
int savestate_request_load_blob_quiet(const uint8_t* data, uint64_t len);
int savestate_request_anchor();
int savestate_take_anchor(uint8_t** out, uint64_t* out_len);  // 0 pending, -1 failed (once), 1 handed over
int savestate_request_checkpoint(SavestateCheckpointFn fn);
void savestate_set_title_blocked(int blocked);
int savestate_title_blocked();
void savestate_cancel_pending();

// The safe-point worker; hint is the resume PC the caller knows (0: none).
void savestate_poll(CPUState* cpu, uint32_t hint);
int savestate_pending();
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
uint32_t savestate_last_save_pc();

struct SavestateStatus {
  uint32_t generation;
  int32_t pending;
  int32_t last_ok;
  int32_t last_load;
  int32_t last_slot;
};
void savestate_get_status(SavestateStatus* out);
// JSON members without braces: generation, pending, last_ok, last_op, last_slot, polls, wait.
int savestate_status_json(char* buf, uint32_t size);

uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint);
int savestate_resume_pc_ok(uint32_t pc);

// Host time in milliseconds as the deferral measures it; tests replace it.
typedef double (*SavestateClockFn)();
void savestate_set_clock(SavestateClockFn fn);
// What a successful load resumes through (psx_scheduler_resume_at; tests replace it).
void savestate_set_resume(void (*fn)(uint32_t pc));
// Resets every request, flag and status field (tests).
void savestate_requests_reset();
