// What the disc handle functions call of the mod runtime, declared once with the owner's names.
// The mod runtime provides the definitions; until it exists, stubs/ (library tv_pending_stubs)
// answers as a runtime whose plan changes nothing on the disc.
#pragma once

#include <cstdint>

// First LBA of the sectors the committed plan appends after the disc; 0 for none.
uint32_t mod_runtime_disc_extent_start();
// The larger of `base` and the end of the last appended extent.
uint32_t mod_runtime_disc_sector_count(uint32_t base);
// 1 when the LBA lies in an appended extent and the sector (raw: 2352 bytes, else 2048) was written.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, uint32_t size);
// Applies the plan's byte patches for this sector in place; length 2048 or 2352.
int mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, uint32_t length);
// 0 without replacement audio tracks, else their count plus 1 (track 1 is the data track).
int mod_runtime_cdda_track_count();
// n = 0: lead-out; n = 1: 0; n >= 2: start LBA of appended track n.
uint32_t mod_runtime_cdda_track_start(int n);
// 0: not served; 1: 2352 bytes copied; 2: read LBA *redirect of the image instead.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, uint32_t size, int32_t* redirect);
void mod_runtime_enable_disc_patches();
