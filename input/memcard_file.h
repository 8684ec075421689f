// Memory-card files: the raw 128 KiB image and the headered forms other card tools write, told apart
// by the signature at the top of the file.
//
//   raw   the image alone (.mcd .mcr .mc .ddf .ps .psm .srm ...), optionally followed by an extension
//         trailer of at most 131,072 bytes; a card image begins with "MC"
//   .mem  "VgsM": a 64-byte header (.vgs too)
//   .gme  "123-456-STD": a 3,904-byte header holding copies of the directory's first bytes and the
//         fifteen save comments
//   .psx  "PSV": a 256-byte header
//
// A headered file may leave out the blank blocks at the end of its card; they read as erased blocks
// and are written back whole. A file is written back in the form it was read in, its header kept
// (a .gme header's directory copies follow the image). Anything else is refused with a reason that
// names the forms. Plain functions without state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum MemcardFileForm : int32_t { kMemcardFormRaw = 0, kMemcardFormVgs = 1, kMemcardFormGme = 2, kMemcardFormPsx = 3 };

// The largest card file: the longest header and a whole image, or a raw image and its trailer.
constexpr size_t kMemcardFileMaxBytes = 2u * 131072u;

// A card file taken apart: the image (always 131,072 bytes), what came before and after it.
struct MemcardFile {
  int32_t form = kMemcardFormRaw;
  std::vector<uint8_t> header;   // empty for a raw image
  std::vector<uint8_t> image;    // 131,072 bytes
  std::vector<uint8_t> trailer;  // raw images only: the bytes after the image
};

// The form's name as users know it ("raw", ".mem", ".gme", ".psx").
const char* memcard_file_form_name(int32_t form);

// Takes a whole file's bytes apart. False, with the reason in `why` (when given), for a file that is
// no card of any form: too short, a headered image cut inside a block, or bytes past a headered
// card's image.
bool memcard_file_parse(const uint8_t* bytes, size_t size, MemcardFile* out, std::string* why);

// The header written before `image` (131,072 bytes, or null): `header` cut or padded to the form's
// size, the .gme directory copies refreshed from the image; empty for a raw card.
std::vector<uint8_t> memcard_file_header(int32_t form, const std::vector<uint8_t>& header, const uint8_t* image);

// The file's bytes: the header (refreshed as the form needs from the image), the image, the trailer.
std::vector<uint8_t> memcard_file_bytes(const MemcardFile& file);

// Reads and parses a card file of at most kMemcardFileMaxBytes; the reason names the path. A file
// that does not exist fails with `missing` set (when given), any other failure with it clear.
bool memcard_file_read(const char* path, MemcardFile* out, std::string* why, bool* missing = nullptr);
