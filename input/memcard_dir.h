// The save directory of a raw memory-card image (131,072 bytes: block 0 the header and directory,
// blocks 1..15 the saves): reading it into saves with UTF-8 titles, RGBA icons and block chains, and
// the edits the card manager makes on a copy of an image in memory (copy, delete, import and export of
// one save in the single-save .mcs form: its first directory frame, then its blocks in chain order).
// Every edit checks first and changes nothing when it refuses; `error` then says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kMemcardBlockBytes = 8192;
constexpr uint32_t kMemcardFrameBytes = 128;
constexpr int kMemcardSaveBlocks = 15;

struct MemcardSave {
  int dir_index = 0;         // directory frame 1..15 of the first block
  std::vector<int> blocks;   // block numbers 1..15 in chain order
  uint32_t size = 0;         // bytes, from the directory
  std::string file_name;     // directory name, at most 20 bytes
  std::string raw_title;     // title bytes as stored (Shift-JIS), up to the first NUL
  std::string title;         // the title in UTF-8
  std::string region;        // "Japan", "America", "Europe" or ""
  std::string game_id;       // "SLUS-00000" form, or ""
  int frame_count = 0;       // 0..3
  uint32_t frames[3][256] = {};  // 16 x 16 pixels, red in the lowest byte, alpha in the highest
};

struct MemcardDirectory {
  bool valid = false;  // the image is a formatted card ("MC" header)
  bool sound = false;  // valid, and every directory state and block chain is understood and consistent
  std::string fault;   // the first fault that made it unsound; empty when sound
  uint16_t used_mask = 0;  // bit i: block i + 1 belongs to a save
  int free_blocks = 0;
  std::vector<MemcardSave> saves;  // in directory order
};

// Reads the directory of an image of `size` bytes (at least 131,072; the rest is not looked at).
// False (with `error`) only for an image that is too short.
bool memcard_dir_read(const uint8_t* image, size_t size, MemcardDirectory* out, std::string* error = nullptr);

// Shift-JIS (code page 932) bytes to UTF-8; bytes that do not convert become U+FFFD.
std::string memcard_sjis_to_utf8(const std::string& bytes);

// A save name may go onto a card and become a file name: 1..20 bytes of 0x20..0x7E without '/' or
// '\\', and not "." or "..".
bool memcard_dir_name_ok(const std::string& name);

// The edits, on 131,072-byte images. `index` counts saves in directory order.
bool memcard_dir_copy_save(const uint8_t* src, size_t index, uint8_t* dst, std::string* error);
bool memcard_dir_delete_save(uint8_t* image, size_t index, std::string* error);
bool memcard_dir_export_mcs(const uint8_t* image, size_t index, std::vector<uint8_t>* out, std::string* error);
bool memcard_dir_import_mcs(uint8_t* image, const uint8_t* mcs, size_t size, std::string* error);
