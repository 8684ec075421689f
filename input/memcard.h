// Memory-card images: two 128 KiB cards in memory (slots 0 and 1), each bound to a file on disk.
//
// A card file is read in any form of input/memcard_file.h (the raw 131,072-byte image of 1,024 sectors
// of 128 bytes, optionally followed by an extension trailer of up to 131,072 bytes, or a headered form)
// and written back in that form, its trailer or header kept. A changed card is published atomically
// (temporary file, fsync, rename) after each sector write. A missing card file is created fresh (raw);
// a file that exists but cannot be read, or is no card of any form, leaves the slot empty, is never
// touched, and is reported once on stderr. Emulator thread only.
#pragma once

#include <cstdint>

constexpr uint32_t kMemcardBytes = 131072;
constexpr uint32_t kMemcardSectors = 1024;

struct MemcardSlotConfig {
  const char* path;  // null or empty: "<dir>/card<slot+1>.mcd"
  int enabled;       // 0: the slot stays empty
};

struct MemcardSummary {
  int32_t file_opened, valid_image, used_blocks, total_blocks;
  uint8_t in_use[15];
  int64_t mtime, size;
  int32_t form;      // the MemcardFileForm the file was read in; -1 when the file was refused
  char reason[320];  // why the image is not valid (the file's refusal, or an unformatted image); else empty
};

// Extension codec: the load hook sees the trailer read after the image (negative = card rejected, never
// written back); the save hook returns the trailer to write after the image (negative or over
// `capacity` refuses the flush).
using MemcardLoadHook = int (*)(int slot, uint8_t* image, const uint8_t* trailer, uint32_t trailer_len);
using MemcardSaveHook = int (*)(int slot, const uint8_t* image, uint8_t* out, uint32_t capacity);

int memcard_init_slots(const char* dir, const MemcardSlotConfig* slots);
void memcard_init(const char* dir);
int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t* out);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t* data);
void memcard_flush(int slot);
void memcard_flush_all();
int memcard_last_flush_result(int slot);  // 0 published, -1 failed, -2 refused
void memcard_set_extension_codec(MemcardLoadHook load, MemcardSaveHook save);
int memcard_extension_codec_active();
void memcard_format(uint8_t* image);
// Sets a 128-byte frame's last byte to the XOR of the others, as the card's header and directory need.
void memcard_xor_seal(uint8_t* frame);
int memcard_format_file(const char* path);
int memcard_export_raw(int slot, uint8_t* out);
int memcard_import_raw(int slot, const uint8_t* data);
int memcard_debug_info(int slot, const char** path, uint8_t first_two[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out);
int memcard_replay_supported();
int memcard_replay_begin(const uint8_t* images, uint32_t presence_mask);
void memcard_replay_end();
int memcard_rebind_dir(const char* dir);
int memcard_rebind_paths(const char* path0, const char* path1);
int memcard_rebind_path(int slot, const char* path);
int memcard_reload_bound();
int memcard_summary_path(const char* path, MemcardSummary* out);
