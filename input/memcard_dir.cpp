/*
 * Parses the 15 directory frames of a raw card image into a list of saves, and builds four
 * operations on that parse. memcard_dir_read sorts the frames by state word, follows each chain
 * from its first block and keeps the first inconsistency it meets. Copy, delete, export and import
 * start with read_sound, so they work only on a directory without faults. Copy and import then ask
 * room_for before place_save writes, which is why place_save itself checks nothing.
 */
#include "input/memcard_dir.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "input/memcard.h"

namespace {

// State word of a directory frame in use: 0x51 opens a save, 0x52 continues it and 0x53 closes it.
// A save of one block has 0x51 alone.
constexpr uint32_t kStateFirst = 0x51, kStateMiddle = 0x52, kStateLast = 0x53;
constexpr uint16_t kChainEnd = 0xFFFF;

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void wr16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

const uint8_t* dir_frame(const uint8_t* image, int i) { return image + i * kMemcardFrameBytes; }
uint8_t* dir_frame(uint8_t* image, int i) { return image + i * kMemcardFrameBytes; }

// 0xA1..0xA3 are the deleted counterparts of 0x51..0x53, so their blocks may be reused even though
// the frame still holds a name and link.
bool state_free(uint32_t s) { return s >= 0xA0 && s <= 0xA3; }
bool state_used(uint32_t s) { return s >= kStateFirst && s <= kStateLast; }

void fail(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string dir_name(const uint8_t* frame) {
  const char* p = reinterpret_cast<const char*>(frame + 0x0A);
  return std::string(p, strnlen(p, 20));
}

// Icons are 4-bit pixels over a palette of 15-bit colours; colour 0 is the transparent one.
void memcard_dir_icons(const uint8_t* block, MemcardSave* save) {
  if (block[0] != 'S' || block[1] != 'C') return;
  const int flag = block[2];
  if (flag < 0x11 || flag > 0x13) return;
  save->frame_count = flag - 0x10;
  uint32_t palette[16];
  for (int c = 0; c < 16; ++c) {
    const uint16_t v = rd16(block + 0x60 + 2 * c);
    const uint32_t r = (v & 31) * 255 / 31, g = (v >> 5 & 31) * 255 / 31, b = (v >> 10 & 31) * 255 / 31;
    // The whole 16-bit value must be zero to be transparent: 0x8000, black with the top bit set,
    // becomes opaque black.
    palette[c] = v == 0 ? 0u : (r | g << 8 | b << 16 | 0xFF000000u);
  }
  for (int f = 0; f < save->frame_count; ++f) {
    const uint8_t* bits = block + kMemcardFrameBytes * (1 + f);
    // Two pixels share a byte, the low four bits first: 0x21 gives colour 1, then colour 2.
    for (int p = 0; p < 256; ++p) save->frames[f][p] = palette[(bits[p / 2] >> (p % 2 ? 4 : 0)) & 15];
  }
}

void memcard_dir_title(const uint8_t* block, MemcardSave* save) {
  if (block[0] != 'S' || block[1] != 'C') return;
  const char* t = reinterpret_cast<const char*>(block + 4);
  save->raw_title.assign(t, strnlen(t, 64));
  save->title = memcard_sjis_to_utf8(save->raw_title);
}

void memcard_dir_identity(MemcardSave* save) {
  const std::string& n = save->file_name;
  if (n.size() < 2) return;
  const std::string code = n.substr(0, 2);
  save->region = code == "BI" ? "Japan" : code == "BA" ? "America" : code == "BE" ? "Europe" : "";
  if (!save->region.empty() && n.size() >= 12) save->game_id = n.substr(2, 10);
}

bool read_sound(const uint8_t* image, MemcardDirectory* dir, std::string* error) {
  // The result can be ignored: a refused image leaves dir reset, so valid is false and the next
  // line reports it.
  memcard_dir_read(image, kMemcardBytes, dir);
  if (!dir->valid) return fail(error, "Not a formatted memory card"), false;
  if (!dir->sound) return fail(error, "The card has errors: " + dir->fault), false;
  return true;
}

// Writes the save's frames into the image's free blocks; the caller checked the space and the name.
void place_save(uint8_t* image, const std::string& name, const uint8_t* const* blocks, int count) {
  // Takes the lowest free blocks in order. room_for has already counted them, and on a sound card
  // every frame not in use is free, so the list reaches count.
  std::vector<int> free;
  for (int i = 1; i <= kMemcardSaveBlocks && int(free.size()) < count; ++i)
    if (state_free(rd32(dir_frame(image, i)))) free.push_back(i);
  for (int k = 0; k < count; ++k) {
    uint8_t* f = dir_frame(image, free[k]);
    std::memset(f, 0, kMemcardFrameBytes);
    // k == 0 is tested first so that a one-block save is marked 0x51, not 0x53.
    wr32(f, k == 0 ? kStateFirst : k + 1 == count ? kStateLast : kStateMiddle);
    if (k == 0) {
      wr32(f + 4, uint32_t(count) * kMemcardBlockBytes);
      std::memcpy(f + 0x0A, name.data(), name.size());
    }
    // Links count from 0 while block numbers count from 1. With free blocks 2, 5 and 7, frame 2
    // links to 4, frame 5 to 6, and frame 7 holds 0xFFFF.
    wr16(f + 8, k + 1 == count ? kChainEnd : uint16_t(free[k + 1] - 1));
    // Must come after the last change to the frame, since the seal covers its other 127 bytes.
    memcard_xor_seal(f);
    std::memcpy(image + free[k] * kMemcardBlockBytes, blocks[k], kMemcardBlockBytes);
  }
}

bool room_for(const MemcardDirectory& dir, const std::string& name, int count, std::string* error) {
  for (const MemcardSave& s : dir.saves)
    if (s.file_name == name) return fail(error, "The card already holds a save named " + name), false;
  if (dir.free_blocks < count)
    return fail(error, "Not enough free blocks: the save needs " + std::to_string(count) + ", the card has " +
                           std::to_string(dir.free_blocks)),
           false;
  return true;
}

}  // namespace

std::string memcard_sjis_to_utf8(const std::string& bytes) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == iconv_t(-1)) {
    for (char c : bytes) out += (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F) ? c : '?';
    return out;
  }
  std::string in = bytes;
  char* ip = in.data();
  size_t il = in.size();
  char buf[256];
  // Ends because each pass either consumes input or skips a byte. A full buffer (E2BIG) just
  // starts another pass; any other failure, including a character cut off at the end, costs one
  // byte and adds one U+FFFD.
  while (il > 0) {
    char* op = buf;
    size_t ol = sizeof buf;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, size_t(op - buf));
    if (r == size_t(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";
      ++ip, --il;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

bool memcard_dir_name_ok(const std::string& name) {
  if (name.empty() || name.size() > 20 || name == "." || name == "..") return false;
  for (char c : name)
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E || c == '/' || c == '\\') return false;
  return true;
}

// Returns true for an unformatted or damaged card as well, so callers must look at valid and
// sound. Saves are still listed after a fault, but a broken chain holds only the blocks that could
// be followed.
bool memcard_dir_read(const uint8_t* image, size_t size, MemcardDirectory* out, std::string* error) {
  *out = MemcardDirectory{};
  if (!image || size < kMemcardBytes) return fail(error, "Not a memory card image: it is shorter than 128 KiB"), false;
  out->valid = image[0] == 'M' && image[1] == 'C';
  if (!out->valid) {
    out->fault = "no memory-card header";
    return true;
  }
  uint32_t state[kMemcardSaveBlocks + 1] = {};
  bool reached[kMemcardSaveBlocks + 1] = {};
  for (int i = 1; i <= kMemcardSaveBlocks; ++i) {
    state[i] = rd32(dir_frame(image, i));
    if (state_used(state[i])) out->used_mask |= uint16_t(1u << (i - 1));
    else if (!state_free(state[i]) && out->fault.empty())
      out->fault = "directory entry " + std::to_string(i) + " has an unknown state";
  }
  out->free_blocks = kMemcardSaveBlocks - __builtin_popcount(out->used_mask);
  for (int i = 1; i <= kMemcardSaveBlocks; ++i) {
    if (state[i] != kStateFirst) continue;
    MemcardSave save;
    save.dir_index = i;
    save.size = rd32(dir_frame(image, i) + 4);
    save.file_name = dir_name(dir_frame(image, i));
    std::string fault;
    // reached is shared by all chains, so a loop, or two saves meeting in one block, counts as
    // broken. It also bounds the walk to 15 steps.
    for (int b = i;;) {
      reached[b] = true;
      save.blocks.push_back(b);
      const uint16_t next = rd16(dir_frame(image, b) + 8);
      if (next == kChainEnd) break;
      const int nb = next + 1;
      if (nb < 1 || nb > kMemcardSaveBlocks || reached[nb] ||
          (state[nb] != kStateMiddle && state[nb] != kStateLast)) {
        fault = "the block chain of " + save.file_name + " is broken after block " + std::to_string(b);
        break;
      }
      b = nb;
    }
    const size_t n = save.blocks.size();
    if (fault.empty() && (save.size == 0 || save.size % kMemcardBlockBytes || save.size / kMemcardBlockBytes != n))
      fault = "the size of " + save.file_name + " does not match its " + std::to_string(n) + " block(s)";
    // A one-block save keeps 0x51 as its only state, so a last block is asked for from two blocks
    // up.
    if (fault.empty() && n >= 2 && state[save.blocks.back()] != kStateLast)
      fault = "the block chain of " + save.file_name + " does not end in a last block";
    for (size_t k = 1; fault.empty() && k + 1 < n; ++k)
      if (state[save.blocks[k]] != kStateMiddle) fault = "the block chain of " + save.file_name + " is out of order";
    if (!fault.empty() && out->fault.empty()) out->fault = fault;
    const uint8_t* block = image + i * kMemcardBlockBytes;
    memcard_dir_title(block, &save);
    memcard_dir_icons(block, &save);
    memcard_dir_identity(&save);
    out->saves.push_back(std::move(save));
  }
  // Runs after the chains have been walked, because only then does an unreached block in use
  // belong to no save.
  for (int i = 1; i <= kMemcardSaveBlocks && out->fault.empty(); ++i)
    if (state_used(state[i]) && !reached[i]) out->fault = "block " + std::to_string(i) + " is in use but belongs to no save";
  out->sound = out->fault.empty();
  return true;
}

bool memcard_dir_copy_save(const uint8_t* src, size_t index, uint8_t* dst, std::string* error) {
  MemcardDirectory from, to;
  if (!read_sound(src, &from, error) || !read_sound(dst, &to, error)) return false;
  if (index >= from.saves.size()) return fail(error, "No save at that position"), false;
  const MemcardSave& s = from.saves[index];
  if (!room_for(to, s.file_name, int(s.blocks.size()), error)) return false;
  std::vector<const uint8_t*> blocks;
  // These point into src in chain order; on dst the save may land on other numbers, so blocks 3
  // and 9 can become 1 and 2.
  for (int b : s.blocks) blocks.push_back(src + b * kMemcardBlockBytes);
  // src and dst may be the same image only when the name clashes, which room_for refused above.
  place_save(dst, s.file_name, blocks.data(), int(blocks.size()));
  return true;
}

bool memcard_dir_delete_save(uint8_t* image, size_t index, std::string* error) {
  MemcardDirectory dir;
  if (!read_sound(image, &dir, error)) return false;
  if (index >= dir.saves.size()) return fail(error, "No save at that position"), false;
  // Deleted entries keep their name and chain, as the console's own manager leaves them.
  for (int b : dir.saves[index].blocks) {
    uint8_t* f = dir_frame(image, b);
    // Adds 0x50, turning 0x51, 0x52 and 0x53 into 0xA1, 0xA2 and 0xA3, which state_free accepts.
    // The block's data stays untouched.
    wr32(f, rd32(f) + (0xA1 - kStateFirst));
    memcard_xor_seal(f);
  }
  return true;
}

bool memcard_dir_export_mcs(const uint8_t* image, size_t index, std::vector<uint8_t>* out, std::string* error) {
  MemcardDirectory dir;
  if (!read_sound(image, &dir, error)) return false;
  if (index >= dir.saves.size()) return fail(error, "No save at that position"), false;
  const MemcardSave& s = dir.saves[index];
  // The frame goes out as stored, including a link that refers to this card; import reads only its
  // size and name. A two-block save gives 128 + 2 * 8192 = 16512 bytes.
  out->assign(dir_frame(image, s.dir_index), dir_frame(image, s.dir_index) + kMemcardFrameBytes);
  for (int b : s.blocks) out->insert(out->end(), image + b * kMemcardBlockBytes, image + (b + 1) * kMemcardBlockBytes);
  return true;
}

bool memcard_dir_import_mcs(uint8_t* image, const uint8_t* mcs, size_t size, std::string* error) {
  // The minimum size is tested first, so the subtraction cannot wrap below zero.
  if (!mcs || size < kMemcardFrameBytes + kMemcardBlockBytes || (size - kMemcardFrameBytes) % kMemcardBlockBytes)
    return fail(error, "Not a single-save file: its size must be 128 bytes plus whole 8 KiB blocks"), false;
  const size_t n = (size - kMemcardFrameBytes) / kMemcardBlockBytes;
  if (n > size_t(kMemcardSaveBlocks)) return fail(error, "Not a single-save file: more than 15 blocks"), false;
  if (rd32(mcs + 4) != n * kMemcardBlockBytes)
    return fail(error, "The single-save file's size does not match its directory entry"), false;
  const std::string name = dir_name(mcs);
  if (!memcard_dir_name_ok(name)) return fail(error, "The save name \"" + name + "\" cannot be used on a card"), false;
  MemcardDirectory dir;
  // Both checks come before the first write, so a refusal leaves the image as it was.
  if (!read_sound(image, &dir, error) || !room_for(dir, name, int(n), error)) return false;
  std::vector<const uint8_t*> blocks;
  for (size_t k = 0; k < n; ++k) blocks.push_back(mcs + kMemcardFrameBytes + k * kMemcardBlockBytes);
  place_save(image, name, blocks.data(), int(n));
  return true;
}
