// Save-state slots on disk: the binding of states to a BIOS and an entry PC, the per-BIOS folder
// and its one-time migration, the disc and mod-content scopes, the names of a slot's three files
// (".pst" state, ".thumb" thumbnail, ".hdres" HD-texture residency) and the slot queries.
//
// There are 13 slots, 0 to 12; slot 12 is the quick slot. Slot 13 holds the game "Return to launcher"
// keeps until the launcher resumes or quits it: no player's slot and in no list, it lies in the saves
// folder itself (no BIOS folder, no mod-content token), so the launcher may change the BIOS or the mods
// and the kept game is still found and checked. Every slot function refuses (0, false or an empty
// path) when not configured, when the content scope is invalid, or for a slot above 13.
// Emulator thread only.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int kSavestateSlots = 13;
constexpr int kSavestateQuickSlot = 12;
constexpr int kSavestateResumeSlot = 13;
constexpr uint32_t kThumbMagic = 0x48545350u;  // "PSTH"
constexpr int kThumbWidth = 128;
constexpr int kThumbHeight = 96;
constexpr uint64_t kSlotMaxBytes = 16ull << 20;

// Configuration.
void savestate_configure(const char* dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t homebios_wordsum);
int savestate_set_content_scope(const char* digest);  // 1 when valid
void savestate_set_disc_scope(int n);
int savestate_disc_scope();
void savestate_set_disc_roster(const int* discs, int count);
void savestate_set_cross_disc(int allowed);
void savestate_note_disc_mounted(int n);
const char* savestate_dir();
const char* savestate_root_dir();
const char* savestate_bios_token();
uint32_t savestate_homebios_wordsum();
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);
int savestate_configured();
int savestate_content_scope_valid();

// Slots.
int savestate_slot_path(int slot, char* buf, uint32_t size);
// The path of a slot's file with extension ext ("pst", "thumb", "hdres") for disc `disc`
// (0 or less: no disc token).
int savestate_slot_file(int slot, int disc, const char* ext, char* buf, uint32_t size);
int savestate_slot_disc(int slot);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, time_t* out);
int savestate_read_slot(int slot, uint8_t** out, uint64_t* out_len);  // malloc'd, the caller frees
int savestate_write_slot(int slot, const uint8_t* data, uint64_t len);
int savestate_slot_compatible(int slot, char* reasons, uint32_t size);
void savestate_render_thumb(uint32_t* pixels);  // 128 x 96 ARGB
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
// Why the last load of a slot failed, in a few words for the save-state panel; kept until the slot
// loads or is saved again, or the slots are configured anew. Null or empty: it loaded.
void savestate_slot_note_load(int slot, const char* failure);
const char* savestate_slot_load_failure(int slot);  // "" when its last load did not fail

// Removes every file of a kept game (each disc's, with its thumbnail and residency) from the saves
// folder `root` (null: the configured one; a folder works before configuration too). The number of
// files removed.
int savestate_resume_remove(const char* root);

// Creates a directory and its parents (mode 0755); errors are ignored.
void savestate_make_dirs(const char* path);
// Resets the module to its initial state (tests).
void savestate_slots_reset();
