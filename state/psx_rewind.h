// Rewind: a short history of raw machine snapshots taken every few frames, each with a 128 x 96
// thumbnail and the HD-texture residency of that moment, and a browser panel to return to one.
// Captures and restores happen in psx_rewind_poll at interrupt checks (safe points); the per-frame
// bookkeeping in psx_rewind_note_frame at each presented VBlank. A failed restore puts the machine
// back exactly as it was. Emulator thread only.
#pragma once

#include <cstdint>

#include "runtime/core/psx_abi.h"

constexpr uint64_t kRewindHdCapBytes = 32ull << 20;
// Snapshot bytes held by the ring are kept under this budget too (oldest dropped first).
constexpr uint64_t kRewindSnapBudgetBytes = 1ull << 30;
constexpr int kRewindPanelWidth = 640;
constexpr int kRewindPanelHeight = 176;

// Settings: preferences (snapped); before the settings are read the environment overrides them, after
// that they take effect at once (the enabled switch only when PSX_REWIND is not set). A new depth is
// used by the next configure.
void psx_rewind_set_enabled(int on);
void psx_rewind_set_interval(int frames);
void psx_rewind_set_depth(int count);
int psx_rewind_snap_interval(int frames);  // nearest of 1, 4, 8, 12, 15 (ties to the smaller)
int psx_rewind_snap_depth(int count);      // nearest of 50, 100, 150, 200 (ties to the smaller)

// History.
int psx_rewind_configure(uint32_t bios, uint32_t entry);  // 1 when the history was allocated
void psx_rewind_shutdown();
int psx_rewind_discard_history();  // entries dropped
void psx_rewind_note_frame();
void psx_rewind_poll(CPUState* cpu, uint32_t hint);
void psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked();
int psx_rewind_enabled();
int psx_rewind_snap_count();
uint64_t psx_rewind_hd_residency_bytes();
uint64_t psx_rewind_snap_bytes();  // snapshot bytes the ring holds (spare included)
uint32_t psx_rewind_interval();
uint32_t psx_rewind_fmv_interval();
uint32_t psx_rewind_depth();
uint32_t psx_rewind_frame();
int psx_rewind_selected();
uint32_t psx_rewind_tick_at(int index);  // 0 outside the list
int psx_rewind_request_restore(uint32_t tick);  // queues a restore; 1 when configured
int psx_rewind_restore_pending();
// The ring's snapshot of a tick (owned by the ring), or null.
const uint8_t* psx_rewind_snapshot(uint32_t tick, uint64_t* size);

// Browser.
int psx_rewind_toggle();
int psx_rewind_move(int delta);
int psx_rewind_accept();
int psx_rewind_cancel();
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
void psx_rewind_present_tick(uint32_t now_ms);
float psx_rewind_slide();
int psx_rewind_is_open();
int psx_rewind_needs_present();
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

// What a successful restore resumes through (psx_scheduler_resume_at; tests replace it).
void psx_rewind_set_resume(void (*fn)(uint32_t pc));
// Back to the initial state, settings unread (tests).
void psx_rewind_reset();
