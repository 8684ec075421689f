/*
 * Splits a card file's bytes into header, image and trailer, and joins them again. Reading loads
 * the file, then memcard_file_parse picks the form by signature and falls back to raw. Writing
 * goes through memcard_file_bytes, which rebuilds the header for the form and the image at hand.
 * The kForms table supplies the header sizes to both directions.
 */
#include "input/memcard_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/memcard.h"

namespace {

constexpr size_t kBlockBytes = 8192;
constexpr size_t kGmeHeaderBytes = 0xF40;

struct Form {
  int32_t form;
  const char* signature;
  size_t signature_bytes;
  size_t header_bytes;
};

// "123-456-STD" ends with its NUL, so a file that only begins alike is not taken for one.
const Form kForms[] = {
    {kMemcardFormVgs, "VgsM", 4, 64},
    {kMemcardFormGme, "123-456-STD", 12, kGmeHeaderBytes},
    {kMemcardFormPsx, "PSV", 3, 256},
};

// Null means no signature matched, which the parser goes on to treat as raw. The size test comes
// first, so a short file is not read past its end.
const Form* form_of(const uint8_t* bytes, size_t size) {
  for (const Form& f : kForms)
    if (size >= f.signature_bytes && std::memcmp(bytes, f.signature, f.signature_bytes) == 0) return &f;
  return nullptr;
}

size_t header_bytes(int32_t form) {
  for (const Form& f : kForms)
    if (f.form == form) return f.header_bytes;
  return 0;
}

bool refuse(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

std::string forms_help() {
  return "a raw card has 131072 bytes (.mcd, .mcr), a .mem card 64 more, a .gme card 3904 more and a .psx card "
         "256 more";
}

}  // namespace

const char* memcard_file_form_name(int32_t form) {
  switch (form) {
    case kMemcardFormVgs: return ".mem";
    case kMemcardFormGme: return ".gme";
    case kMemcardFormPsx: return ".psx";
    default: return "raw";
  }
}

bool memcard_file_parse(const uint8_t* bytes, size_t size, MemcardFile* out, std::string* why) {
  if (!out || (!bytes && size)) return refuse(why, "no card file");
  const Form* f = form_of(bytes, size);
  if (!f) {
    // Length is the only test for a raw card: its contents are not checked here, so an unformatted
    // image parses too.
    if (size < kMemcardBytes)
      return refuse(why, "shorter than 131072 bytes and no card header (" + std::to_string(size) + " bytes): not a memory card; " +
                             forms_help());
    out->form = kMemcardFormRaw;
    out->header.clear();
    out->image.assign(bytes, bytes + kMemcardBytes);
    out->trailer.assign(bytes + kMemcardBytes, bytes + size);
    return true;
  }
  const std::string name = memcard_file_form_name(f->form);
  // Stays 0 for a file no longer than its header, where the subtraction would wrap.
  const size_t body = size > f->header_bytes ? size - f->header_bytes : 0;
  if (body > kMemcardBytes)
    return refuse(why, "a " + name + " card holds " + std::to_string(f->header_bytes) + " + 131072 bytes at most, this file " +
                           std::to_string(size));
  if (body == 0 || body % kBlockBytes != 0)
    return refuse(why, "a " + name + " card's image is whole 8 KiB blocks after its " + std::to_string(f->header_bytes) +
                           "-byte header; this file has " + std::to_string(body) + " bytes there");
  out->form = f->form;
  out->header.assign(bytes, bytes + f->header_bytes);
  // Blocks a tool left out at the end are erased ones.
  out->image.assign(kMemcardBytes, 0xFF);
  // Fits because body was checked above. A .mem file of 16448 bytes (64 + 16384) fills two blocks
  // and leaves the other fourteen at 0xFF.
  std::memcpy(out->image.data(), bytes + f->header_bytes, body);
  out->trailer.clear();
  return true;
}

std::vector<uint8_t> memcard_file_header(int32_t form, const std::vector<uint8_t>& header, const uint8_t* image) {
  std::vector<uint8_t> out = header;
  // Gives a raw card an empty header and pads a short one with zeros, so the .gme writes below
  // stay in range.
  out.resize(header_bytes(form), 0);
  if (form == kMemcardFormGme && image)
    for (int s = 0; s < 16; ++s) {
      // The header repeats each directory frame's state and link bytes.
      out[0x15 + s] = image[s * 128];
      // Only the low bytes are copied: state 0x51 and link 4 in frame 3 set out[0x18] to 0x51 and
      // out[0x28] to 4.
      out[0x25 + s] = image[s * 128 + 8];
    }
  return out;
}

std::vector<uint8_t> memcard_file_bytes(const MemcardFile& file) {
  // The header refresh reads the image's first 16 frames, so an image of another size is not
  // handed to it.
  const bool whole = file.image.size() == kMemcardBytes;
  std::vector<uint8_t> out = memcard_file_header(file.form, file.header, whole ? file.image.data() : nullptr);
  out.insert(out.end(), file.image.begin(), file.image.end());
  if (file.form == kMemcardFormRaw) out.insert(out.end(), file.trailer.begin(), file.trailer.end());
  return out;
}

bool memcard_file_read(const char* path, MemcardFile* out, std::string* why, bool* missing) {
  if (missing) *missing = false;
  const std::string name = path ? path : "";
  if (name.empty()) return refuse(why, "no card file chosen");
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    if (missing) *missing = errno == ENOENT;
    return refuse(why, name + ": " + std::strerror(errno));
  }
  // One byte over the limit lets a single read show that a file is too large: got is then 262145.
  std::vector<uint8_t> bytes(kMemcardFileMaxBytes + 1);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  // Saved because fclose may change errno before the message is built.
  const int read_errno = errno;
  std::fclose(f);
  if (failed) return refuse(why, name + ": " + std::strerror(read_errno));
  if (got > kMemcardFileMaxBytes) return refuse(why, name + ": larger than any memory card file");
  std::string reason;
  if (!memcard_file_parse(bytes.data(), got, out, &reason)) return refuse(why, name + ": " + reason);
  return true;
}
