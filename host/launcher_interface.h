// The small records the host's callbacks fill for the launcher, and the callbacks the start-up
// calls directly. Plain C layouts: the launcher reads them field by field.
#pragma once

#include <cstdint>

// One disc of the game's disc set, in an array the host owns.
struct KeshLauncherCDisc {
  int32_t number;     // as the user sees it; <= 0: position + 1
  const char* label;  // null or empty: "Disc %d"
  const char* path;   // the image path the host expects
};

// One memory-card image, as the host's inspect callback sees it.
struct KeshLauncherCMemcard {
  int32_t formatted;  // 128 KiB and beginning with "MC"
  int32_t used_blocks;
  uint8_t block_used[15];
};

// The host's answer about one BIOS path; cleared by the callback first.
struct KeshLauncherCBiosVerify {
  int32_t usable;
  int32_t crc_mismatch;
  char message[160];
  int32_t needs_regeneration;
  int32_t build_supplied;
};

// The host's answer about one disc path; cleared by the callback first.
struct KeshLauncherCDiscVerify {
  char serial[16];
  char region[8];
  int32_t expected_disc;  // the image carries an ISO 9660 header
  int32_t verdict;        // 0 not checked, 1 ok, 2 warning, 3 refused
  int32_t track_count;
  int32_t netplay_disc_ok;
  char disc_fingerprint[65];
  char netplay_note[160];
  int32_t restart_requested;  // the disc belongs to another regional build: the host starts over
  int32_t serial_list_state;  // 0 not judged, 1 one of the set's serials, 2 not
  char accepted_serials[96];
};

// 0 for a null or empty path or a null record (nothing touched); else 1 after filling the record.
int ae_disc_verify(const char* path, KeshLauncherCDiscVerify* out);
