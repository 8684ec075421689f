// Save-state slots: configuration, names, migration, thumbnails and the slot queries.
#include "state/savestate_slots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/byte_cursor.h"
#include "diag/dispatch_rings.h"
#include "diag/parity_trace.h"
#include "gpu/gpu.h"
#include "runtime/core/guest_cycle_scale.h"
#include "runtime/core/guest_hooks.h"
#include "runtime/core/machine_port.h"
#include "runtime/core/psx_abi.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/lockstep.h"
#include "runtime/exec/overlay_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/boot_state.h"

void savestate_cancel_pending();  // the request module: a scope change cancels queued work

namespace {

int s_configured = 0;
uint32_t s_bios_checksum = 0;
uint32_t s_entry_pc = 0;
// s_root is the saves folder as configured, s_dir the folder the slots use, which is a subfolder
// named after the BIOS token when there is one.
char s_root[512] = "";
char s_dir[512] = "";
char s_bios_token[32] = "";
uint32_t s_homebios_wordsum = 0;
// 0 leaves the disc token out of the file names.
int s_disc_number = 0;
int s_disc_roster[8];
int s_disc_roster_count = 0;
// Stored inverted, so that the zero state lets a slot fall back on another disc's file.
int s_cross_disc_off = 0;
int s_content_scope_valid = 1;
// "_mods_" takes 6 characters, the digest 64 and the terminator 1, which makes 71.
char s_content_token[71] = "";
// An empty text means no failed load is on record for the slot.
char s_load_failure[kSavestateSlots][96];

void forget_load_failures() { std::memset(s_load_failure, 0, sizeof s_load_failure); }

// Once this file exists in the saves folder, migrate_legacy does nothing more.
constexpr char kMarker[] = ".pst_bios_isolated";

bool slot_usable(int slot) { return s_configured && s_content_scope_valid && slot >= 0 && slot <= kSavestateResumeSlot; }

// The saves folder itself: the kept game's place, whatever BIOS folder the slots use.
const char* saves_folder() { return s_root[0] ? s_root : s_dir; }

// "resume" + optional "_disc" + digits + "." + one of the slot's extensions.
bool resume_name(const char* n) {
  if (std::strncmp(n, "resume", 6) != 0) return false;
  n += 6;
  if (std::strncmp(n, "_disc", 5) == 0) {
    n += 5;
    // "_disc" needs at least one digit: "resume_disc2.pst" matches and "resume_disc.pst" does not.
    if (*n < '0' || *n > '9') return false;
    while (*n >= '0' && *n <= '9') ++n;
  }
  return std::strcmp(n, ".pst") == 0 || std::strcmp(n, ".thumb") == 0 || std::strcmp(n, ".hdres") == 0;
}

// An empty file counts as missing, so it neither shows up as a used slot nor wins the choice of
// disc.
bool file_size_above_zero(const char* path, time_t* mtime = nullptr) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  if (mtime) *mtime = st.st_mtime;
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" + 8 hex + "_slot" + 2 digits + ".pst"
bool legacy_name(const char* n) {
  // The exact length, 25 characters, also keeps out names with a disc or mods token;
  // "state_80010000_slot03.pst" fits.
  if (std::strlen(n) != 6 + 8 + 5 + 2 + 4 || std::strncmp(n, "state_", 6) != 0) return false;
  for (int i = 6; i < 14; ++i)
    if (!is_hex(n[i])) return false;
  return std::strncmp(n + 14, "_slot", 5) == 0 && n[19] >= '0' && n[19] <= '9' && n[20] >= '0' && n[20] <= '9' &&
         std::strcmp(n + 21, ".pst") == 0;
}

void write_marker(int moved, int skipped) {
  const std::string path = std::string(s_root) + "/" + kMarker;
  char text[160];
  const int n = std::snprintf(text, sizeof text, "tessivane-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
  psx::atomic_write_file(path, text, size_t(n));
}

// Moves state files from the saves folder into a subfolder per BIOS, once. It needs s_root and
// s_homebios_wordsum to be set beforehand.
void migrate_legacy() {
  if (!s_root[0]) return;
  struct stat st;
  if (::stat((std::string(s_root) + "/" + kMarker).c_str(), &st) == 0) return;
  DIR* d = ::opendir(s_root);
  if (!d) {
    write_marker(0, 0);
    return;
  }
  // The names are gathered before anything is renamed, because changing a folder while readdir
  // walks it can make entries show up or not.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (legacy_name(e->d_name)) names.push_back(e->d_name);
  ::closedir(d);
  int moved = 0, skipped = 0;
  for (const std::string& name : names) {
    const std::string from = std::string(s_root) + "/" + name;
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Used unless the header proves otherwise, so files that are unreadable or too short go here
    // too.
    const char* folder = "scph1001";
    if (FILE* f = std::fopen(from.c_str(), "rb")) {
      uint8_t head[12];
      if (std::fread(head, 1, 12, f) == 12) {
        PsxByteReader r(head, 12);
        const uint32_t magic = r.u32(), version = r.u32(), bios = r.u32();
        // A checksum of 0 means it is not known; it must not match a file whose own field is 0.
        if (magic == kBootStateMagic && (version == 17 || version == 18) && s_homebios_wordsum != 0 &&
            bios == s_homebios_wordsum)
          folder = "homebios";
      }
      std::fclose(f);
    }
    const std::string dir = std::string(s_root) + "/" + folder;
    savestate_make_dirs(dir.c_str());
    const std::string to = dir + "/" + name;
    // A file already at the target is never overwritten. The old one then stays where it is and
    // counts as skipped, and the marker written below keeps later runs from trying again.
    if (::stat(to.c_str(), &st) == 0 || std::rename(from.c_str(), to.c_str()) != 0)
      ++skipped;
    else
      ++moved;
  }
  write_marker(moved, skipped);
  if (moved > 0 || skipped > 0)
    std::printf("tessivane: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                skipped, s_root);
}

void note_predating_states() {
  // Without disc numbers the names carry no disc token, so files lacking one are in use and need
  // no notice.
  if (s_disc_number < 1 || !s_dir[0]) return;
  DIR* d = ::opendir(s_dir);
  if (!d) return;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    // The length test keeps the pointer to the last four characters inside the name.
    const size_t len = std::strlen(e->d_name);
    if (std::strncmp(e->d_name, "state_", 6) == 0 && len >= 4 && std::strcmp(e->d_name + len - 4, ".pst") == 0 &&
        !std::strstr(e->d_name, "_disc"))
      ++n;
  }
  ::closedir(d);
  if (n > 0)
    std::printf(
        "tessivane: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says which disc "
        "they were taken on, so rename with the disc token to use one.\n",
        n, s_dir);
}

// The disc whose "pst" file a slot uses; 0 when the name carries no disc token.
int slot_disc_choice(int slot) {
  // Prefers the current disc's file, then the newest file of another disc on the roster. An empty
  // slot still gives the current disc, which is where a save would go.
  if (s_disc_number <= 0) return 0;
  char path[600];
  if (savestate_slot_file(slot, s_disc_number, "pst", path, sizeof path) && file_size_above_zero(path))
    return s_disc_number;
  // During netplay the choice stays with the current disc, whatever files exist for the others.
  if (!s_cross_disc_off && !psx_netplay_active()) {
    int best = 0;
    time_t best_time = 0;
    for (int i = 0; i < s_disc_roster_count; ++i) {
      const int disc = s_disc_roster[i];
      time_t t;
      if (disc == s_disc_number || !savestate_slot_file(slot, disc, "pst", path, sizeof path) ||
          !file_size_above_zero(path, &t))
        continue;
      // The strict comparison lets the disc listed first win when two files have the same time.
      if (!best || t > best_time) best = disc, best_time = t;
    }
    if (best) return best;
  }
  return s_disc_number;
}

}  // namespace

int savestate_resume_remove(const char* root) {
  // Null means the configured saves folder; an empty path removes nothing.
  if (!root) root = saves_folder();
  if (!*root) return 0;
  DIR* d = ::opendir(root);
  if (!d) return 0;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (resume_name(e->d_name)) names.push_back(e->d_name);
  ::closedir(d);
  int removed = 0;
  // Counts only the files that were really removed. The names were gathered first, so the folder
  // does not change while it is being read.
  for (const std::string& name : names) removed += std::remove((std::string(root) + "/" + name).c_str()) == 0;
  return removed;
}

void savestate_make_dirs(const char* path) {
  if (!path || !*path) return;
  // 511 characters are what the folder buffers of this module can hold.
  std::string p(path, strnlen(path, 511));
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  // Starts at 1 so that a leading slash is not taken for a folder: "/a/b" makes "/a" and then
  // "/a/b". mkdir fails on folders that already exist, and that result is ignored on purpose.
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == '/' || p[i] == '\\') ::mkdir(p.substr(0, i).c_str(), 0755);
  ::mkdir(p.c_str(), 0755);
}

// Sets the folder and the values that states are checked against. The root, token and checksum are
// stored before migrate_legacy, which reads them, and the slot folder is worked out after it.
void savestate_configure(const char* dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t homebios_wordsum) {
  s_bios_checksum = bios_checksum;
  s_entry_pc = entry_pc;
  s_configured = 1;
  forget_load_failures();
  // With no folder the service still counts as configured, and the slot names have no folder in
  // front, so they are relative to the working directory.
  if (!dir || !*dir) {
    s_dir[0] = '\0';
    return;
  }
  // Without a token the files go straight into the given folder, and nothing is migrated.
  if (!bios_token || !*bios_token) {
    std::snprintf(s_dir, sizeof s_dir, "%s", dir);
    savestate_make_dirs(s_dir);
    return;
  }
  std::snprintf(s_root, sizeof s_root, "%s", dir);
  // Trailing slashes are removed because the names are built with their own, but a root of "/" is
  // kept.
  for (size_t n = std::strlen(s_root); n > 1 && (s_root[n - 1] == '/' || s_root[n - 1] == '\\'); --n) s_root[n - 1] = '\0';
  std::snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token);
  s_homebios_wordsum = homebios_wordsum;
  migrate_legacy();
  const int n = std::snprintf(s_dir, sizeof s_dir, "%s/%s", s_root, s_bios_token);
  // A path that does not fit falls back to the root, since a cut name would point at some other
  // folder.
  if (n < 0 || n >= int(sizeof s_dir)) std::snprintf(s_dir, sizeof s_dir, "%s", s_root);
  savestate_make_dirs(s_dir);
  note_predating_states();
}

// Ties the slot names to the mods in use. The digest must be 64 lower-case hex digits; an empty
// one stands for no mods and is valid.
int savestate_set_content_scope(const char* digest) {
  const int was_valid = s_content_scope_valid;
  const std::string was_token = s_content_token;
  bool valid = true;
  if (!digest || !*digest) {
    s_content_token[0] = '\0';
  } else {
    valid = std::strlen(digest) == 64;
    for (int i = 0; valid && i < 64; ++i) valid = (digest[i] >= '0' && digest[i] <= '9') || (digest[i] >= 'a' && digest[i] <= 'f');
    if (valid)
      std::snprintf(s_content_token, sizeof s_content_token, "_mods_%s", digest);
    else
      s_content_token[0] = '\0';
  }
  // With a bad digest the slots become unusable through slot_usable. Dropping only the token would
  // mix these states with the ones made without mods.
  s_content_scope_valid = valid ? 1 : 0;
  // Queued work was requested for the old names and would touch different files after the change,
  // so it is cancelled.
  if (was_valid != s_content_scope_valid || was_token != s_content_token) {
    savestate_cancel_pending();
    forget_load_failures();  // the slots name other files now
  }
  return s_content_scope_valid;
}

void savestate_set_disc_scope(int n) { s_disc_number = n < 0 ? 0 : n; }
int savestate_disc_scope() { return s_disc_number; }

void savestate_set_disc_roster(const int* discs, int count) {
  s_disc_roster_count = 0;
  // A null list leaves the roster empty. Numbers below 1 are skipped, and no more than 8 are kept.
  for (int i = 0; discs && i < count && s_disc_roster_count < 8; ++i)
    if (discs[i] > 0) s_disc_roster[s_disc_roster_count++] = discs[i];
}

void savestate_set_cross_disc(int allowed) { s_cross_disc_off = allowed ? 0 : 1; }

void savestate_note_disc_mounted(int n) {
  // A scope of 0 stays 0, so a disc change does not switch on disc tokens for a game that is not
  // using them.
  if (s_disc_number > 0 && n > 0) s_disc_number = n;
  psx_rewind_discard_history();
}

const char* savestate_dir() { return s_dir; }
const char* savestate_root_dir() { return s_root; }
const char* savestate_bios_token() { return s_bios_token; }
uint32_t savestate_homebios_wordsum() { return s_homebios_wordsum; }
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
  if (bios_checksum) *bios_checksum = s_bios_checksum;
  if (entry_pc) *entry_pc = s_entry_pc;
}
int savestate_configured() { return s_configured; }
int savestate_content_scope_valid() { return s_content_scope_valid; }

// Builds the full name for a slot, for example "state_80010000_disc2_slot03.pst" for entry
// 0x80010000, disc 2, slot 3 and no mods. On failure buf holds an empty string, provided it has
// room for one.
int savestate_slot_file(int slot, int disc, const char* ext, char* buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  if (!slot_usable(slot)) return 0;
  char disc_token[24] = "";
  if (disc > 0) std::snprintf(disc_token, sizeof disc_token, "_disc%d", disc);
  char name[600];
  const char* sep = s_dir[0] ? "/" : "";
  const char* folder = saves_folder();
  // The resume file lives in the saves folder itself and carries neither the entry address nor the
  // mods token, so it is found whatever BIOS folder or mods are in use.
  const int n = slot == kSavestateResumeSlot
                    ? std::snprintf(name, sizeof name, "%s%sresume%s.%s", folder, folder[0] ? "/" : "", disc_token, ext)
                : slot == kSavestateQuickSlot
                    ? std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s_quick.%s", s_dir, sep, s_entry_pc, disc_token,
                                    s_content_token, ext)
                    : std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s_slot%02d.%s", s_dir, sep, s_entry_pc,
                                    disc_token, s_content_token, slot, ext);
  // A name that does not fit is refused, as a cut one could belong to another file.
  if (n < 0 || n >= int(sizeof name) || uint32_t(n) >= size) return 0;
  std::memcpy(buf, name, size_t(n) + 1);
  return 1;
}

// Uses the current disc and not slot_disc_choice, so a save is never written over another disc's
// file.
int savestate_slot_path(int slot, char* buf, uint32_t size) {
  return savestate_slot_file(slot, s_disc_number, "pst", buf, size);
}

int savestate_slot_disc(int slot) { return slot_usable(slot) ? slot_disc_choice(slot) : 0; }

int savestate_slot_exists(int slot) {
  char path[600];
  return slot_usable(slot) && savestate_slot_file(slot, slot_disc_choice(slot), "pst", path, sizeof path) &&
         file_size_above_zero(path);
}

int savestate_slot_mtime(int slot, time_t* out) {
  if (out) *out = 0;
  char path[600];
  time_t t = 0;
  if (!slot_usable(slot) || !savestate_slot_file(slot, slot_disc_choice(slot), "pst", path, sizeof path) ||
      !file_size_above_zero(path, &t))
    return 0;
  if (out) *out = t;
  return 1;
}

// Reads the current disc's file whole into a malloc buffer that the caller must free. On failure
// the outputs stay null and 0.
int savestate_read_slot(int slot, uint8_t** out, uint64_t* out_len) {
  if (!out || !out_len) return 0;
  *out = nullptr;
  *out_len = 0;
  char path[600];
  if (!savestate_slot_path(slot, path, sizeof path)) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  uint8_t* data = nullptr;
  // The size is checked before the allocation; data stays null for an empty, oversized or
  // unseekable file, and the test below then fails.
  if (size >= 1 && uint64_t(size) <= kSlotMaxBytes && std::fseek(f, 0, SEEK_SET) == 0)
    data = static_cast<uint8_t*>(std::malloc(size_t(size)));
  const bool ok = data && std::fread(data, 1, size_t(size), f) == size_t(size);
  std::fclose(f);
  if (!ok) {
    std::free(data);
    return 0;
  }
  *out = data;
  *out_len = uint64_t(size);
  return 1;
}

int savestate_write_slot(int slot, const uint8_t* data, uint64_t len) {
  char path[600];
  if (!data || len == 0) return 0;
  if (!savestate_slot_path(slot, path, sizeof path)) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                 s_dir, s_configured);
    return 0;
  }
  // The folder may have been removed since the service was configured.
  savestate_make_dirs(s_dir);
  std::string error;
  // Published whole or not at all: a failed write keeps the previous state file.
  if (!psx::atomic_write_file(path, data, size_t(len), &error)) {
    std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path, size_t(0), size_t(len),
                 error.c_str());
    return 0;
  }
  return 1;
}

int savestate_slot_compatible(int slot, char* reasons, uint32_t size) {
  if (reasons && size) reasons[0] = '\0';
  if (!s_configured) {
    if (reasons && size) std::snprintf(reasons, size, "not_configured");
    return 0;
  }
  uint8_t* data = nullptr;
  uint64_t len = 0;
  // "missing" also covers files that are empty, too large or unreadable, since savestate_read_slot
  // does not tell them apart.
  if (!savestate_read_slot(slot, &data, &len)) {
    if (reasons && size) std::snprintf(reasons, size, "missing");
    return 0;
  }
  const int ok = boot_state_check_buffer(data, len, s_bios_checksum, s_entry_pc, reasons, size);
  std::free(data);
  return ok;
}

// Scales the display down by picking one source pixel for each thumbnail pixel: if the display is
// twice as wide as the thumbnail, x = 10 takes column 20. Alpha is forced to opaque, and a
// disabled display gives black. pixels must hold kThumbWidth * kThumbHeight entries.
void savestate_render_thumb(uint32_t* pixels) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const int w = info.width > 0 ? info.width : 320;
  const int h = info.height > 0 ? info.height : 240;
  for (int y = 0; y < kThumbHeight; ++y)
    for (int x = 0; x < kThumbWidth; ++x)
      pixels[y * kThumbWidth + x] =
          info.disabled ? 0xFF000000u : (gpu_display_pixel_argb(&info, x * w / kThumbWidth, y * h / kThumbHeight) | 0xFF000000u);
}

int savestate_capture_thumb(int slot) {
  char path[600];
  if (!savestate_slot_file(slot, s_disc_number, "thumb", path, sizeof path)) return 0;
  std::vector<uint32_t> pixels(kThumbWidth * kThumbHeight);
  savestate_render_thumb(pixels.data());
  // The header is three 32-bit words, the magic, width and height, which gives the 12 bytes;
  // savestate_read_thumb expects the same layout.
  std::vector<uint8_t> file(12 + pixels.size() * 4);
  PsxByteWriter w(file.data(), file.size());
  w.u32(kThumbMagic);
  w.u32(kThumbWidth);
  w.u32(kThumbHeight);
  for (uint32_t p : pixels) w.u32(p);
  return psx::atomic_write_file(path, file.data(), file.size()) ? 1 : 0;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
  if (!pixels || width != kThumbWidth || height != kThumbHeight || !slot_usable(slot)) return 0;
  char path[600];
  // The same disc choice as for the state file, so the picture shown belongs to the state that
  // would be loaded.
  const int disc = slot_disc_choice(slot);
  if (!savestate_slot_file(slot, disc ? disc : s_disc_number, "thumb", path, sizeof path)) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::vector<uint8_t> file(12 + kThumbWidth * kThumbHeight * 4);
  const size_t got = std::fread(file.data(), 1, file.size(), f);
  std::fclose(f);
  // A short file is refused before pixels is touched, so the caller never gets half a picture.
  if (got != file.size()) return 0;
  PsxByteReader r(file.data(), file.size());
  if (r.u32() != kThumbMagic || r.u32() != uint32_t(kThumbWidth) || r.u32() != uint32_t(kThumbHeight)) return 0;
  for (int i = 0; i < kThumbWidth * kThumbHeight; ++i) pixels[i] = r.u32();
  return 1;
}

void savestate_slot_note_load(int slot, const char* failure) {
  if (slot < 0 || slot >= kSavestateSlots) return;
  // A null reason stores an empty text, which clears the record. Longer texts are cut to 95
  // characters.
  std::snprintf(s_load_failure[slot], sizeof s_load_failure[slot], "%s", failure ? failure : "");
}

const char* savestate_slot_load_failure(int slot) {
  return slot >= 0 && slot < kSavestateSlots ? s_load_failure[slot] : "";
}

void savestate_slots_reset() {
  s_configured = 0;
  s_bios_checksum = s_entry_pc = 0;
  s_root[0] = s_dir[0] = s_bios_token[0] = '\0';
  s_homebios_wordsum = 0;
  s_disc_number = 0;
  // Resetting the count is enough, as roster entries beyond it are not read.
  s_disc_roster_count = 0;
  s_cross_disc_off = 0;
  s_content_scope_valid = 1;
  s_content_token[0] = '\0';
  forget_load_failures();
}
