// Memory-card images and their files: opening and creating, sector access for the card protocol,
// atomic publishing after each write, rebinding, the replay swap, raw export/import and the launcher's
// summary.
#include "input/memcard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/prefault.h"
#include "input/memcard_file.h"

namespace {

constexpr uint32_t kTrailerMax = 131072;
// Ties the largest readable file to image plus trailer; the too-long test in load_card_image()
// depends on it.
static_assert(kMemcardFileMaxBytes == kMemcardBytes + kTrailerMax);
constexpr size_t kPathMax = 511;

// One slot's state. present opens it to sector access, and dirty means memory is newer than the
// file. trailer_failed and codec_failed both block writing back. last_flush is 0 after success, -1
// when the write failed and -2 when the flush was refused before writing.
struct MemcardImage {
  uint8_t image[kMemcardBytes];
  std::string path;  // empty: not bound, never written to disk
  int present;
  int dirty;
  int32_t form;                 // the file's form, kept when it is written back
  std::vector<uint8_t> header;  // a headered form's header
  std::vector<uint8_t> trailer;
  int trailer_failed;
  int codec_failed;
  int last_flush;
};

MemcardImage cards[2];
MemcardImage replay_saved_cards[2];
// While set, cards holds the replay's images and replay_saved_cards the user's own; flushing,
// rebinding and initializing are refused.
int replay_cards_in = 0;
MemcardLoadHook s_load_hook = nullptr;
MemcardSaveHook s_save_hook = nullptr;

bool memcard_bad_slot(int slot) { return slot < 0 || slot > 1; }

void memcard_clear(MemcardImage* c) {
  psx::prefault_for_write(c->image, sizeof c->image);
  std::memset(c->image, 0, sizeof c->image);
  c->path.clear();
  c->present = c->dirty = 0;
  c->form = kMemcardFormRaw;
  c->header.clear();
  c->trailer.clear();
  c->trailer.shrink_to_fit();
  c->trailer_failed = c->codec_failed = 0;
  c->last_flush = 0;
}

void memcard_report(const std::string& path, const char* reason) {
  std::fprintf(stderr, "memory card %s: %s; the slot stays empty and the file is left as it is\n", path.c_str(),
               reason);
}

// Creates the directory and its missing parents; '/' and '\' both separate; errors are ignored.
void memcard_ensure_dir(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  if (dir.empty()) return;
  // Makes each prefix in turn: "a/b" gives "a", then "a/b". Starting at 1 keeps a leading slash
  // from yielding an empty name.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/' && dir[i] != '\\') continue;
    const std::string part = dir.substr(0, i);
    mkdir(part.c_str(), 0755);
  }
}

void memcard_run_load_hook(int slot, MemcardImage* c, const uint8_t* trailer, uint32_t len) {
  // A refused trailer still leaves the card readable, but memcard_flush() will not overwrite the
  // file.
  if (s_load_hook && s_load_hook(slot, c->image, trailer, len) < 0) c->codec_failed = 1;
}

// Reads a card file of any form; the caller decides what a refusal means. A raw image whose trailer
// is too long to keep loads but is never written back.
bool load_card_image(int slot, MemcardImage* c, FILE* f, std::string* why) {
  // Cleared before reading, so flags from an earlier load cannot carry over. The image itself
  // changes only once the parse has succeeded.
  c->trailer.clear();
  c->trailer_failed = c->codec_failed = 0;
  // In pieces: a card has no header or trailer or a small one, so a buffer of the largest is not filled first.
  std::vector<uint8_t> bytes;
  uint8_t piece[8192];
  // Reads at most one byte past the limit, which is enough to tell a file of exactly the maximum
  // size from a longer one.
  while (bytes.size() <= kMemcardFileMaxBytes) {
    const size_t want = std::min(sizeof piece, kMemcardFileMaxBytes + 1 - bytes.size());
    const size_t n = std::fread(piece, 1, want, f);
    bytes.insert(bytes.end(), piece, piece + n);
    // A short read means end of file or an error; ferror() below tells them apart.
    if (n < want) break;
  }
  if (std::ferror(f)) {
    *why = std::strerror(errno);
    return false;
  }
  const bool too_long = bytes.size() > kMemcardFileMaxBytes;
  MemcardFile file;
  // An overlong file is parsed by its first kMemcardFileMaxBytes only, and then accepted only if
  // it is raw.
  if (!memcard_file_parse(bytes.data(), too_long ? kMemcardFileMaxBytes : bytes.size(), &file, why)) return false;
  if (too_long && file.form != kMemcardFormRaw) {
    *why = "larger than any memory card file";
    return false;
  }
  std::memcpy(c->image, file.image.data(), kMemcardBytes);
  c->form = file.form;
  c->header = std::move(file.header);
  // The load hook is skipped because the trailer is incomplete, and trailer_failed makes later
  // flushes return -2.
  if (too_long) {
    c->trailer_failed = 1;
    return true;
  }
  c->trailer = std::move(file.trailer);
  memcard_run_load_hook(slot, c, c->trailer.empty() ? nullptr : c->trailer.data(),
                        static_cast<uint32_t>(c->trailer.size()));
  return true;
}

// Opens the bound file of a slot: 1 loaded, 0 missing (errno ENOENT), -1 present but unusable (reported).
int memcard_open_bound(int slot, MemcardImage* c) {
  FILE* f = std::fopen(c->path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return 0;
    memcard_report(c->path, std::strerror(errno));
    return -1;
  }
  std::string why;
  const bool loaded = load_card_image(slot, c, f, &why);
  std::fclose(f);
  if (loaded) return 1;
  memcard_report(c->path, why.c_str());
  return -1;
}

// `quiet`: a failure like the last one is not told again (a save writes many sectors in a row).
// A headered card is written back in its form, a raw one with its trailer.
bool publish_card(const std::string& path, const uint8_t* image, const std::vector<uint8_t>& trailer, bool quiet = false,
                  int32_t form = kMemcardFormRaw, const std::vector<uint8_t>& header = {}) {
  const std::vector<uint8_t> head = memcard_file_header(form, header, image);
  // Header, image and trailer go out as one atomic write, so a failure leaves the previous file
  // whole.
  const psx::AtomicWritePart parts[3] = {{head.data(), head.size()}, {image, kMemcardBytes}, {trailer.data(), trailer.size()}};
  psx::AtomicWriteOptions options;
  options.mode = 0600;
  options.attempts = 32;
  std::string error;
  if (psx::atomic_write_file_parts(path, parts, 3, options, &error)) return true;
  if (!quiet) std::fprintf(stderr, "memory card %s not saved, the previous file is kept: %s\n", path.c_str(), error.c_str());
  return false;
}

// File names count from 1: slot 0 is card1.mcd.
std::string memcard_default_path(const std::string& dir, int slot) {
  return dir + "/card" + std::to_string(slot + 1) + ".mcd";
}

bool memcard_path_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// The last byte of a 128-byte frame is the XOR of the 127 before it. A header frame holding only
// 'M' and 'C' gets 0x4D ^ 0x43 = 0x0E.
void memcard_xor_seal(uint8_t* frame) {
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= frame[i];
  frame[127] = x;
}

void memcard_format(uint8_t* image) {
  std::memset(image, 0, kMemcardBytes);
  image[0] = 'M';
  image[1] = 'C';
  memcard_xor_seal(image);
  // Directory frames, one for each of the 15 blocks: 0xA0 marks a free block and 0xFFFF in bytes 8
  // and 9 means no next block.
  for (int s = 1; s <= 15; ++s) {
    uint8_t* d = image + s * 128;
    d[0] = 0xA0;
    d[8] = d[9] = 0xFF;
    memcard_xor_seal(d);
  }
  // The list of replaced bad sectors, with 0xFFFFFFFF for an unused entry. Six 0xFF bytes cancel
  // out, so the checksum is 0.
  for (int s = 16; s <= 35; ++s) {
    uint8_t* d = image + s * 128;
    d[0] = d[1] = d[2] = d[3] = 0xFF;
    d[8] = d[9] = 0xFF;
    memcard_xor_seal(d);
  }
  // Copied after sealing, so the duplicate header in frame 63 carries its checksum too. The data
  // blocks start at frame 64.
  std::memcpy(image + 63 * 128, image, 128);
  std::memset(image + 64 * 128, 0xFF, kMemcardBytes - 64 * 128);
}

int memcard_format_file(const char* path) {
  if (!path || !*path) return -1;
  std::vector<uint8_t> image(kMemcardBytes);
  memcard_format(image.data());
  return publish_card(path, image.data(), {}) ? 0 : -1;
}

// Returns 1 only when a replay is running. A slot that cannot be opened does not change the
// result; it is merely left not present.
int memcard_init_slots(const char* dir, const MemcardSlotConfig* slots) {
  if (replay_cards_in) return 1;
  for (MemcardImage& c : cards) memcard_clear(&c);
  const std::string d = dir ? dir : "";
  if (!d.empty()) memcard_ensure_dir(d);
  for (int slot = 0; slot < 2; ++slot) {
    MemcardImage& c = cards[slot];
    // With no slot table both slots are enabled. An explicit path wins over the directory's
    // default name, and a slot with neither stays unbound.
    if (slots && !slots[slot].enabled) continue;
    if (slots && slots[slot].path && *slots[slot].path) c.path = slots[slot].path;
    else if (!d.empty()) c.path = memcard_default_path(d, slot);
    else continue;
    const int opened = memcard_open_bound(slot, &c);
    if (opened == 1) {
      c.present = 1;
      continue;
    }
    // The path stays bound, but the slot is not present, so sector writes are refused and a flush
    // finds nothing to save.
    if (opened < 0) continue;
    // Only where no file exists at all is a fresh card made.
    memcard_format(c.image);
    c.last_flush = publish_card(c.path, c.image, c.trailer) ? 0 : -1;
    if (c.last_flush == 0) c.present = 1;
    // The hook runs for a fresh card as well, with no trailer, so a codec starts from the blank
    // image.
    memcard_run_load_hook(slot, &c, nullptr, 0);
  }
  return 0;
}

void memcard_init(const char* dir) {
  if (replay_cards_in) return;
  const MemcardSlotConfig both[2] = {{nullptr, 1}, {nullptr, 1}};
  memcard_init_slots(dir, both);
}

int memcard_is_present(int slot) { return memcard_bad_slot(slot) ? 0 : cards[slot].present; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t* out) {
  if (memcard_bad_slot(slot) || !cards[slot].present || sector >= kMemcardSectors || !out) return -1;
  std::memcpy(out, cards[slot].image + sector * 128, 128);
  return 0;
}

// Changes memory only; the file follows at the next memcard_flush(). During a replay the write
// lands in the replay's image and never reaches the disk.
int memcard_write_sector(int slot, uint32_t sector, const uint8_t* data) {
  if (memcard_bad_slot(slot) || !cards[slot].present || sector >= kMemcardSectors || !data) return -1;
  std::memcpy(cards[slot].image + sector * 128, data, 128);
  cards[slot].dirty = 1;
  return 0;
}

// dirty is cleared only after a successful write, so a failed or refused flush is tried again on
// the next call.
void memcard_flush(int slot) {
  if (memcard_bad_slot(slot) || replay_cards_in) return;
  MemcardImage& c = cards[slot];
  if (!c.dirty || c.path.empty()) return;
  if (c.trailer_failed || c.codec_failed) {
    c.last_flush = -2;
    return;
  }
  if (s_save_hook) {
    // The codec writes its trailer into this buffer and returns the length. A negative or
    // oversized length refuses the flush and leaves the file alone.
    std::vector<uint8_t> out(kTrailerMax);
    const int len = s_save_hook(slot, c.image, out.data(), kTrailerMax);
    if (len < 0 || static_cast<uint32_t>(len) > kTrailerMax) {
      c.last_flush = -2;
      return;
    }
    out.resize(static_cast<size_t>(len));
    // A headered file ends with its image: the codec's bytes have nowhere to go.
    if (!out.empty() && c.form != kMemcardFormRaw) {
      c.last_flush = -2;
      return;
    }
    if (!publish_card(c.path, c.image, out, c.last_flush == -1, c.form, c.header)) {
      c.last_flush = -1;
      return;
    }
    // Replaced only once the file is written, so the kept trailer matches what is on disk.
    c.trailer = std::move(out);
  } else if (!publish_card(c.path, c.image, c.trailer, c.last_flush == -1, c.form, c.header)) {
    c.last_flush = -1;
    return;
  }
  c.dirty = 0;
  c.last_flush = 0;
}

void memcard_flush_all() {
  memcard_flush(0);
  memcard_flush(1);
}

int memcard_last_flush_result(int slot) { return memcard_bad_slot(slot) ? -1 : cards[slot].last_flush; }

void memcard_set_extension_codec(MemcardLoadHook load, MemcardSaveHook save) {
  if (load && save) {
    s_load_hook = load;
    s_save_hook = save;
    // Cards already loaded never went through this load hook, so saving them could replace a
    // trailer the codec has not seen. Reloading the slot lifts the block.
    for (MemcardImage& c : cards)
      if (c.present) c.codec_failed = 1;
    return;
  }
  s_load_hook = nullptr;
  s_save_hook = nullptr;
  // Without a codec the stored trailer is written back unchanged, so its failures no longer
  // matter.
  for (MemcardImage& c : cards) c.codec_failed = 0;
}

int memcard_extension_codec_active() { return s_load_hook && s_save_hook ? 1 : 0; }

int memcard_export_raw(int slot, uint8_t* out) {
  if (memcard_bad_slot(slot) || !out || !cards[slot].present) return -1;
  std::memcpy(out, cards[slot].image, kMemcardBytes);
  return 0;
}

// Needs a bound path but not a present card, so it can fill an empty slot. Replay cards have no
// path, which refuses imports during a replay. The old trailer is dropped, while form and header
// stay.
int memcard_import_raw(int slot, const uint8_t* data) {
  if (memcard_bad_slot(slot) || !data || cards[slot].path.empty()) return -1;
  MemcardImage& c = cards[slot];
  std::memcpy(c.image, data, kMemcardBytes);
  c.trailer.clear();
  c.trailer_failed = c.codec_failed = 0;
  memcard_run_load_hook(slot, &c, nullptr, 0);
  c.present = c.dirty = 1;
  if (!replay_cards_in) memcard_flush(slot);
  // The import itself has happened even when this is -1 or -2; the card then stays dirty in
  // memory.
  return c.last_flush;
}

int memcard_debug_info(int slot, const char** path, uint8_t first_two[2], int* present, int* dirty) {
  if (memcard_bad_slot(slot)) return -1;
  const MemcardImage& c = cards[slot];
  // Points into the slot's own string, so it holds only until the path changes.
  if (path) *path = c.path.c_str();
  if (first_two) first_two[0] = c.image[0], first_two[1] = c.image[1];
  if (present) *present = c.present;
  if (dirty) *dirty = c.dirty;
  return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out) {
  if (memcard_bad_slot(slot) || !cards[slot].present || !out || length == 0 || offset >= kMemcardBytes) return 0;
  // Compared by subtraction so that offset + length cannot overflow. With 10 bytes left and 100
  // asked for, 10 are copied.
  const uint32_t n = length < kMemcardBytes - offset ? length : kMemcardBytes - offset;
  std::memcpy(out, cards[slot].image + offset, n);
  return n;
}

// A replay supplies bare images, so cards with trailer data or an active codec rule it out.
int memcard_replay_supported() {
  if (memcard_extension_codec_active()) return 0;
  for (const MemcardImage& c : cards)
    if (!c.trailer.empty() || c.trailer_failed || c.codec_failed) return 0;
  return 1;
}

int memcard_replay_begin(const uint8_t* images, uint32_t presence_mask) {
  if (!images || presence_mask > 3 || !memcard_replay_supported()) return -1;
  // Only the first begin saves the user's cards. A second one just swaps in new images; saving
  // again would overwrite the real cards with replay data.
  if (!replay_cards_in) {
    memcard_flush_all();
    // A bound card that could not be saved refuses the replay, before anything has been swapped.
    for (const MemcardImage& c : cards)
      if (c.dirty && !c.path.empty()) return -1;
    for (int i = 0; i < 2; ++i) std::swap(replay_saved_cards[i], cards[i]);
    replay_cards_in = 1;
  }
  for (int i = 0; i < 2; ++i) {
    // Clearing also empties the path, so replay images are not tied to a file. The two images lie
    // back to back, and a mask of 2 makes only slot 1 present.
    memcard_clear(&cards[i]);
    std::memcpy(cards[i].image, images + i * kMemcardBytes, kMemcardBytes);
    cards[i].present = (presence_mask >> i) & 1;
  }
  return 0;
}

void memcard_replay_end() {
  if (!replay_cards_in) return;
  for (int i = 0; i < 2; ++i) {
    memcard_clear(&cards[i]);
    // Brings back path, form, trailer and flags together with the image.
    std::swap(cards[i], replay_saved_cards[i]);
    memcard_clear(&replay_saved_cards[i]);
  }
  replay_cards_in = 0;
}

int memcard_rebind_dir(const char* dir) {
  if (replay_cards_in || !dir || !*dir) return -1;
  const std::string d = dir;
  std::string next[2];
  // Both destinations are checked before either slot changes, so a conflict in slot 1 leaves slot
  // 0 as it was.
  for (int slot = 0; slot < 2; ++slot) {
    const MemcardImage& c = cards[slot];
    if (!c.present && c.path.empty()) continue;
    next[slot] = memcard_default_path(d, slot);
    // Never replace a card file that already lives at the destination.
    if (next[slot] != c.path && memcard_path_exists(next[slot])) return -1;
  }
  memcard_ensure_dir(d);
  for (int slot = 0; slot < 2; ++slot) {
    if (next[slot].empty()) continue;
    MemcardImage& c = cards[slot];
    c.path = next[slot];
    c.form = kMemcardFormRaw;  // the folder's cards are raw .mcd files
    c.header.clear();
    if (!c.present) continue;  // an unloaded card has nothing to copy
    // Forces a full write to the new path even when nothing was pending. A failure shows in
    // last_flush, not in the return value.
    c.dirty = 1;
    memcard_flush(slot);
  }
  return 0;
}

// Changes paths only: images, present and dirty stay until memcard_reload_bound() reads the new
// files. Both lengths are checked first, and a null or empty path leaves its slot alone.
int memcard_rebind_paths(const char* path0, const char* path1) {
  if (replay_cards_in) return -1;
  const char* paths[2] = {path0, path1};
  for (const char* p : paths)
    if (p && std::strlen(p) > kPathMax) return -1;
  for (int slot = 0; slot < 2; ++slot)
    if (paths[slot] && *paths[slot]) cards[slot].path = paths[slot];
  return 0;
}

int memcard_rebind_path(int slot, const char* path) {
  if (replay_cards_in || memcard_bad_slot(slot)) return -1;
  MemcardImage& c = cards[slot];
  // Here an empty path unbinds the slot, and sectors not yet flushed are lost.
  if (!path || !*path) {
    c.path.clear();
    c.present = c.dirty = 0;
    return 0;
  }
  if (std::strlen(path) > kPathMax) return -1;
  c.path = path;
  const size_t sep = c.path.find_last_of("/\\");
  // A separator at index 0 is the root directory, which needs no creating.
  if (sep != std::string::npos && sep > 0) memcard_ensure_dir(c.path.substr(0, sep));
  return 0;
}

// Replaces memory with the files, dropping unsaved writes. Unlike memcard_init_slots(), a missing
// file is not created: the slot becomes empty but keeps its path.
int memcard_reload_bound() {
  if (replay_cards_in) return 0;
  for (int slot = 0; slot < 2; ++slot) {
    MemcardImage& c = cards[slot];
    if (c.path.empty()) continue;
    if (memcard_open_bound(slot, &c) == 1) {
      c.present = 1;
      c.dirty = 0;
      continue;
    }
    c.trailer.clear();
    c.present = c.dirty = 0;
    c.trailer_failed = c.codec_failed = 0;
  }
  return 0;
}

int memcard_summary_path(const char* path, MemcardSummary* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  out->total_blocks = 15;
  // Stays -1 unless the file parses, as 0 could be mistaken for a real form.
  out->form = -1;
  if (!path || !*path) return 0;
  // Opened once just to tell a missing file, which returns 0 with file_opened unset, from one that
  // exists but cannot be parsed.
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fclose(f);
  out->file_opened = 1;
  MemcardFile file;
  std::string why;
  const bool read = memcard_file_read(path, &file, &why);
  const uint8_t* image = file.image.data();
  if (read) out->form = file.form;
  if (read && image[0] == 'M' && image[1] == 'C') {
    out->valid_image = 1;
    for (int b = 1; b <= 15; ++b) {
      // Block b is described by directory frame b. States 0x51 to 0x53 are the first, middle and
      // last block of a save and count as used; 0xA0 is free. A save of three blocks therefore
      // adds 3.
      if ((image[b * 128] & 0xF0) != 0x50) continue;
      out->in_use[b - 1] = 1;
      ++out->used_blocks;
    }
  } else {
    // When the read itself failed, why already holds the parser's reason and is kept.
    if (read) why = std::string(path) + ": the image does not begin with \"MC\": an unformatted card";
    std::snprintf(out->reason, sizeof out->reason, "%s", why.c_str());
  }
  struct stat st;
  if (stat(path, &st) == 0) {
    out->mtime = static_cast<int64_t>(st.st_mtime);
    out->size = static_cast<int64_t>(st.st_size);
  }
  return 0;
}
