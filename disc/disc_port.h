// What the disc reader and the drive ask of the layers above: the mod runtime's view of the disc
// (appended extents, byte patches laid over sectors, appended audio tracks) and the save-state
// slots' disc scope when the drive swaps a disc in. The host installs the table at start-up; until
// then the idle table adds nothing to the image and notes no scope. Emulator thread only.
#pragma once

#include <cstdint>

struct DiscPort {
  uint32_t size;  // sizeof(DiscPort): a table of another size is refused
  // First LBA of the sectors appended after the disc; 0 for none.
  uint32_t (*extent_start)();
  // `base` raised to the end of the last appended extent.
  uint32_t (*sector_count)(uint32_t base);
  // 1 when the LBA lies in an appended extent and the sector (raw: 2352 bytes, else 2048) was written.
  int (*read_extent)(uint32_t lba, int raw, uint8_t* buffer, uint32_t size);
  // Lays the byte patches for this sector over it in place; length 2048 or 2352.
  void (*patch_sector)(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
  // 0 without appended audio tracks, else their count plus 1 (track 1 is the data track).
  int (*cdda_track_count)();
  // n = 0: lead-out; n = 1: 0; n >= 2: start LBA of appended track n.
  uint32_t (*cdda_track_start)(int n);
  // 0: not served; 1: 2352 bytes copied; 2: read LBA *redirect of the image instead.
  int (*read_cdda_sector)(uint32_t lba, uint8_t* buffer, uint32_t size, int32_t* redirect);
  // The drive swapped in roster disc `scope`'s image (0: a single disc shares one scope).
  void (*disc_scope_changed)(int scope);
};

// Null puts the idle table back; 0, keeping the installed one, when the table's size differs.
int disc_port_install(const DiscPort* port);
// The idle table, for a caller that replaces only some of its slots.
const DiscPort& disc_port_idle();
extern const DiscPort* g_disc_port;
inline const DiscPort& disc_port() { return *g_disc_port; }
