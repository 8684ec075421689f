// The history state that the rewind browser shares with the history module.
#pragma once

#include <cstdint>

struct RewindThumb {
  uint32_t tick;
  uint32_t* pixels;  // 128 x 96 ARGB, part of one block owned by the history
  uint8_t* hd_blob;  // owned
  uint64_t hd_len;
};

struct RewindHistory {
  int enabled;  // -1 until the settings are read
  int configured;
  int title_blocked;
  uint32_t depth;
  uint32_t* ticks;
  RewindThumb* thumbs;
  int count;
  int sel;
  int load_pending;
  uint32_t load_tick;
  int panel_dirty;
};

extern RewindHistory g_rewind;

// Reads the settings once.
void psx_rewind_read_settings();
// Browser side effects the history triggers.
void psx_rewind_browser_close();
void psx_rewind_browser_reset();
