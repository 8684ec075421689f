/*
 * Builds the list of points a game can start from and hands the chosen one to the game through
 * environment variables. Loading runs a scan and gives its entries to the model. The scan keeps
 * the save states and slot replays of one family (BIOS folder, program and mods digest), adds the
 * free-standing replays and puts the newest first within each kind. It reads headers and small
 * chunks but no pixels, noting where a thumbnail lies for the drawing code. The apply step later
 * asks the model for the selected entry, and static flags remember which variables it set.
 */
#include "launcher/launcher_start_from.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_settings_ops.h"
#include "state/boot_state.h"
#include "input/input_route_v3.h"
#include "state/savestate_slots.h"

namespace fs = std::filesystem;

namespace {

// The limit holds for states and replays separately: 30 states and 5 replays give 24 states, 5
// replays and a dropped count of 6.
constexpr int kKeep = 24;
constexpr uint32_t kStateMagic = kBootStateMagic;
constexpr uint32_t kChunkStart = kTagReplayPowerOn, kChunkThumb = kTagReplayThumbnail, kChunkLabel = kTagReplayName,
                   kChunkMeta = kTagReplayProduct;

// Set once psx_start_from_apply has given the variable a value, so that a later call can tell it
// from one inherited from the environment.
bool s_slot_set_here = false, s_replay_set_here = false, s_state_set_here = false;

// Reads byte by byte, so neither alignment nor the host's byte order matters. The casts keep the
// shift by 24 out of a sign bit: 78 56 34 12 gives 0x12345678.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void copy_cut(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Labels show no control characters.
void copy_label(char* out, size_t size, const std::string& text) {
  copy_cut(out, size, text);
  // Bytes of 128 and up pass through, which keeps UTF-8 letters readable. Without the cast they
  // would be negative where char is signed and become spaces.
  for (char* p = out; *p; ++p)
    if (static_cast<unsigned char>(*p) < 32 || *p == 127) *p = ' ';
}

struct FileFacts {
  bool ok;
  int64_t size, mtime;
};

// A link to a regular file counts as one, since stat follows links. A missing file, a folder or a
// device gives ok false with zero size and time.
FileFacts facts(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {false, 0, 0};
  return {true, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
}

// "<prefix>_%8X[_disc%d][_mods_<64 hex>]_slot%2d<ext>" consuming the whole name. States made with
// mods whose saves are kept apart carry the plan's digest; `scope` gets it ("" without one).
bool match_slot_name(std::string name, const char* prefix, const char* ext, uint32_t* id, int* disc, int* slot,
                     std::string* scope) {
  scope->clear();
  static const char kMods[] = "_mods_";
  const size_t at = name.find(kMods);
  // The digest is cut out before the patterns run, so they need no form of their own for it:
  // state_00001234_mods_ plus 64 digits plus _slot03.pst becomes state_00001234_slot03.pst.
  if (at != std::string::npos) {
    const size_t digits = at + sizeof kMods - 1;
    const auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    // The count may reach 65, which tells a longer run of digits from one of exactly 64.
    size_t n = 0;
    while (n <= 64 && digits + n < name.size() && lower_hex(name[digits + n])) ++n;
    if (n != 64 || name.compare(digits + 64, 5, "_slot") != 0) return false;
    *scope = name.substr(digits, 64);
    name.erase(at, sizeof kMods - 1 + 64);
  }
  char pattern[96];
  unsigned hex = 0;
  int d = 0, s = 0, used = -1;
  // The closing %n stores the number of characters read and does not add to sscanf's result. It is
  // reached only after the extension has matched, so comparing it with the name's length rules out
  // a wrong extension and trailing text. state_00001234_disc2_slot03.pst gives id 0x1234, disc 2
  // and slot 3.
  std::snprintf(pattern, sizeof pattern, "%s_%%8X_disc%%d_slot%%2d%s%%n", prefix, ext);
  if (std::sscanf(name.c_str(), pattern, &hex, &d, &s, &used) == 3 && used == static_cast<int>(name.size()) &&
      d > 0) {
    *id = hex;
    *disc = d;
    *slot = s;
    return true;
  }
  // Reset because sscanf leaves the marker alone when it stops before %n. A name matched by this
  // second pattern reports disc 0.
  used = -1;
  std::snprintf(pattern, sizeof pattern, "%s_%%8X_slot%%2d%s%%n", prefix, ext);
  if (std::sscanf(name.c_str(), pattern, &hex, &s, &used) == 2 && used == static_cast<int>(name.size())) {
    *id = hex;
    *disc = 0;
    *slot = s;
    return true;
  }
  return false;
}

// One family of states: a BIOS folder, a game program and the mods scope they were made under.
struct Candidate {
  std::string folder;
  uint32_t program;
  std::string scope;
  // The slot as the file name writes it: 0 to 11 for a state, 1 to 12 for a replay.
  int disc, slot;
  int64_t mtime;
  std::string path;
  // The build hash from a state's header; 0 for a slot replay, whose own hash read_replay looks up
  // later.
  uint32_t hash;
};

struct ReplayFacts {
  uint32_t frames = 0;
  bool anchored = false;
  std::string label;
  bool has_hash = false;
  uint32_t hash = 0;
  // The offset points at the pixels, past the chunk's header and its two sizes. A width of 0 means
  // no usable thumbnail.
  int thumb_offset = 0, thumb_w = 0, thumb_h = 0;
};

bool read_at(std::FILE* f, long offset, void* out, size_t n) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Checks the 28-byte header, then walks the chunk area behind it: an id, a length, and data padded
// to four bytes. A false result can leave some fields filled, so the caller must drop the facts
// then.
bool read_replay(const std::string& path, ReplayFacts* r) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t h[28];
  bool ok = read_at(f, 0, h, sizeof h) && std::memcmp(h, "PSXRTI3\0", 8) == 0 && le32(h + 8) == 3;
  const uint32_t frames = ok ? le32(h + 16) : 0, area = ok ? le32(h + 24) : 0;
  ok = ok && frames >= 1 && frames <= 1000000 && area % 4 == 0 && area <= 0x1000000u;
  const uint64_t end = 28ull + area;
  uint64_t pos = 28;
  while (ok && pos + 8 <= end) {
    uint8_t ch[8];
    if (!read_at(f, static_cast<long>(pos), ch, sizeof ch)) {
      ok = false;
      break;
    }
    const uint32_t id = le32(ch), len = le32(ch + 4);
    // Worked out in 64 bits so that a length near 4 GiB cannot wrap to a small step. A length of 5
    // is padded to 8, which moves pos on by 16.
    const uint64_t padded = (static_cast<uint64_t>(len) + 3) & ~3ull;
    if (len > end || pos + 8 + padded > end) {
      ok = false;
      break;
    }
    if (id == kChunkStart) {
      r->anchored = true;
    } else if (id == kChunkThumb && len >= 4) {
      uint8_t wh[4];
      if (read_at(f, static_cast<long>(pos + 8), wh, 4)) {
        const int w = wh[0] | wh[1] << 8, hh = wh[2] | wh[3] << 8;
        // A thumbnail with sizes out of range or too short a chunk is passed over, and the replay
        // still counts.
        if (w >= 1 && w <= 512 && hh >= 1 && hh <= 512 && len >= static_cast<uint64_t>(w) * hh * 4 + 4) {
          r->thumb_offset = static_cast<int>(pos + 12);
          r->thumb_w = w;
          r->thumb_h = hh;
        }
      }
    } else if (id == kChunkLabel || id == kChunkMeta) {
      char text[1024] = {};
      const size_t n = std::min<size_t>(len, 1023);
      if (n && !read_at(f, static_cast<long>(pos + 8), text, n)) {
        ok = false;
        break;
      }
      if (id == kChunkLabel) {
        r->label = text;
      } else {
        // The key counts at the start of the text or of a line; a hit inside a line moves the
        // search on by 8. The first proper hit ends the search, whether or not hex digits follow
        // it.
        for (const char* p = text; (p = std::strstr(p, "codegen=")); p += 8) {
          if (p != text && p[-1] != '\n') continue;
          char* stop = nullptr;
          const unsigned long v = std::strtoul(p + 8, &stop, 16);
          if (stop != p + 8) {
            r->has_hash = true;
            r->hash = static_cast<uint32_t>(v);
          }
          break;
        }
      }
    }
    pos += 8 + padded;
  }
  std::fclose(f);
  if (!ok) return false;
  r->frames = frames;
  return true;
}

// The path breaks ties, so files with equal times keep one order however the folder lists them,
// and the cut at the limit drops the same ones.
bool newer_first(const LauncherStartEntry& a, const LauncherStartEntry& b) {
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  return std::strcmp(a.path, b.path) < 0;
}

// 0 means unknown, 1 this build, 2 another build. A hash missing on either side gives 0, which the
// list does not mark.
int build_match(bool known, uint32_t build, bool has, uint32_t hash) {
  if (!known || !has) return 0;
  return hash == build ? 1 : 2;
}

// Expects a zeroed entry. Slot, disc and label are left to the caller, because slot replays and
// free-standing ones get them differently.
void fill_replay(LauncherStartEntry* e, const std::string& path, int64_t mtime, const ReplayFacts& r,
                 bool hash_known, uint32_t build) {
  e->kind = 2;
  e->mtime = mtime;
  e->frames = r.frames;
  e->anchored = r.anchored ? 1 : 0;
  const std::string tail = ".partial.psxrpl";
  e->partial = path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  e->build_match = build_match(hash_known, build, r.has_hash, r.hash);
  copy_cut(e->path, sizeof e->path, path);
  if (r.thumb_w) {
    copy_cut(e->thumb_path, sizeof e->thumb_path, path);
    e->thumb_offset = r.thumb_offset;
    e->thumb_width = r.thumb_w;
    e->thumb_height = r.thumb_h;
  }
}

// Lists one level without subfolders. The error_code forms do not throw on a file system error, so
// a missing folder gives an empty list.
std::vector<std::string> regular_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  return names;
}

// Dropping four characters relies on the path ending in .pst, which match_slot_name has checked. A
// missing or unfit thumbnail file leaves the entry's fields as they were, zero in the scan.
void thumbnail_for(LauncherStartEntry* e, const std::string& state_path) {
  const std::string thumb = state_path.substr(0, state_path.size() - 4) + ".thumb";
  std::FILE* f = std::fopen(thumb.c_str(), "rb");
  if (!f) return;
  uint8_t h[12];
  const bool read = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  if (!read || le32(h) != kThumbMagic) return;
  const uint32_t w = le32(h + 4), hh = le32(h + 8);
  if (w < 1 || w > 512 || hh < 1 || hh > 512) return;
  const FileFacts ff = facts(thumb);
  // The pixels follow a 12-byte header, so 128 by 96 needs 128 * 96 * 4 + 12 = 49164 bytes.
  if (!ff.ok || ff.size < static_cast<int64_t>(w) * hh * 4 + 12) return;
  copy_cut(e->thumb_path, sizeof e->thumb_path, thumb);
  e->thumb_offset = 12;
  e->thumb_width = static_cast<int32_t>(w);
  e->thumb_height = static_cast<int32_t>(hh);
}

}  // namespace

// Reads at most 2,047 bytes, so the definition must lie within them. A null `hash` still gets the
// 1 or 0 answer.
int psx_start_codegen_hash(const char* folder, uint32_t* hash) {
  const fs::path path = fs::path(folder ? folder : "") / "overlay_codegen_hash.h";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  char text[2048] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  static const char kName[] = "PSX_OVERLAY_CODEGEN_HASH";
  for (const char* p = text; (p = std::strstr(p, kName)); ++p) {
    const char* q = p + sizeof kName - 1;
    // A longer name that merely begins with this one has no blank here, so the search goes on
    // behind it.
    if (*q != ' ' && *q != '\t') continue;
    const char* num = q + 1;
    if (num[0] == '0' && (num[1] == 'x' || num[1] == 'X')) num += 2;
    if (!std::isxdigit(static_cast<unsigned char>(num[0]))) continue;
    char* stop = nullptr;
    const unsigned long long v = std::strtoull(num, &stop, 16);
    // The distance includes the blank: 0x1 gives 4 and a bare 12 gives 3, which pass, while a bare
    // 1 gives 2 and is passed over.
    if (stop - q < 3) continue;
    if (hash) *hash = static_cast<uint32_t>(v);
    return 1;
  }
  return 0;
}

int psx_start_scan(const char* saves_folder, const char* program_folder, LauncherStartEntry* out, int capacity,
                   LauncherStartStats* stats) {
  uint32_t build = 0;
  const bool hash_known = psx_start_codegen_hash(program_folder ? program_folder : "", &build) == 1;
  LauncherStartStats st{hash_known ? 1u : 0u, 0, 0, 0};
  // Stored before the arguments are checked, so an early return still leaves zero counts and the
  // hash flag.
  if (stats) *stats = st;
  if (!saves_folder || !*saves_folder || !out || capacity < 1) return 0;
  const fs::path saves(saves_folder);
  std::vector<Candidate> states, slot_replays;
  for (const char* bios : {"scph1001", "homebios"}) {
    for (const std::string& name : regular_files(saves / bios)) {
      const std::string path = (saves / bios / name).string();
      uint32_t id = 0;
      int disc = 0, slot = 0;
      std::string scope;
      if (match_slot_name(name, "state", ".pst", &id, &disc, &slot, &scope) && slot >= 0 && slot <= 11) {
        const FileFacts ff = facts(path);
        if (!ff.ok || ff.size <= 0) continue;
        uint8_t head[36];
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) continue;
        const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
        std::fclose(f);
        if (read && le32(head) == kStateMagic)
          states.push_back({bios, id, scope, disc, slot, ff.mtime, path, le32(head + 16)});
      } else if (match_slot_name(name, "replay", ".psxrpl", &id, &disc, &slot, &scope) && slot >= 1 && slot <= 12) {
        const FileFacts ff = facts(path);
        if (ff.ok && ff.size > 0) slot_replays.push_back({bios, id, scope, disc, slot, ff.mtime, path, 0});
      }
    }
  }
  // States decide the family, and slot replays do so when no state was found. The newest file
  // wins: with states of two programs, the one saved last picks the program that is listed.
  const std::vector<Candidate>& pool = states.empty() ? slot_replays : states;
  const Candidate* ref = nullptr;
  for (const Candidate& c : pool)
    if (!ref || c.mtime > ref->mtime) ref = &c;
  std::vector<LauncherStartEntry> kept_states, replays;
  if (ref) {
    const Candidate family = *ref;
    const auto same_family = [&](const Candidate& c) {
      return c.folder == family.folder && c.program == family.program && c.scope == family.scope;
    };
    for (const Candidate& c : states) {
      if (!same_family(c)) {
        // Counts states; slot replays of another family are left out without a count.
        ++st.skipped_other;
        continue;
      }
      LauncherStartEntry e{};
      e.kind = 1;
      e.slot = c.slot;
      e.disc = c.disc;
      e.mtime = c.mtime;
      copy_label(e.label, sizeof e.label, "Slot " + std::to_string(c.slot + 1));
      copy_cut(e.path, sizeof e.path, c.path);
      e.build_match = build_match(hash_known, build, true, c.hash);
      thumbnail_for(&e, c.path);
      kept_states.push_back(e);
    }
    for (const Candidate& c : slot_replays) {
      if (!same_family(c)) continue;
      ReplayFacts r;
      if (!read_replay(c.path, &r)) continue;
      LauncherStartEntry e{};
      fill_replay(&e, c.path, c.mtime, r, hash_known, build);
      // Replay files number their slots from 1 and state files from 0, so one is taken off to give
      // both kinds of entry the same slot number.
      e.slot = c.slot - 1;
      e.disc = c.disc;
      copy_label(e.label, sizeof e.label, r.label.empty() ? "Replay " + std::to_string(c.slot) : r.label);
      replays.push_back(e);
    }
  }
  // Sorting has to come before the cut, or the newest entries could be among those dropped.
  std::sort(kept_states.begin(), kept_states.end(), newer_first);
  if (kept_states.size() > kKeep) {
    st.states_dropped = static_cast<uint32_t>(kept_states.size() - kKeep);
    kept_states.resize(kKeep);
  }
  // These replays are listed whatever the family is, even when no state or slot replay was found.
  // Slot -1 marks them.
  for (const std::string& name : regular_files(saves / "replays")) {
    const std::string ext = ".psxrpl";
    if (name.size() < ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
    const std::string path = (saves / "replays" / name).string();
    const FileFacts ff = facts(path);
    ReplayFacts r;
    if (!ff.ok || ff.size <= 0 || !read_replay(path, &r)) continue;
    LauncherStartEntry e{};
    fill_replay(&e, path, ff.mtime, r, hash_known, build);
    e.slot = -1;
    copy_label(e.label, sizeof e.label, r.label.empty() ? name.substr(0, name.size() - ext.size()) : r.label);
    replays.push_back(e);
  }
  std::sort(replays.begin(), replays.end(), newer_first);
  if (replays.size() > kKeep) {
    st.replays_dropped = static_cast<uint32_t>(replays.size() - kKeep);
    replays.resize(kKeep);
  }
  if (stats) *stats = st;
  int n = 0;
  // States go out first, so a small capacity loses replays before states. Entries lost here are
  // not in the dropped counts.
  for (const auto* list : {&kept_states, &replays})
    for (const LauncherStartEntry& e : *list)
      if (n < capacity) out[n++] = e;
  return n;
}

namespace {
std::string s_saves_folder;
}  // namespace

void kesh_launcher_set_saves_folder(const char* folder) { s_saves_folder = folder ? folder : ""; }
// The pointer holds until the next call that sets the folder, which changes the string behind it.
const char* psx_start_from_saves_folder() { return s_saves_folder.empty() ? nullptr : s_saves_folder.c_str(); }

void psx_start_from_load(LauncherModel* m, const char* program_folder, const char* saves_folder) {
  if (!launcher_model_start_from_available(m)) return;
  const std::string program = program_folder ? program_folder : "";
  // Null picks the default; an empty folder reaches the scan as it is and yields no entries.
  const std::string saves = saves_folder ? saves_folder : (fs::path(program) / "saves").string();
  // Static, so the entries take no stack space. Each load overwrites them, so two loads must not
  // run at once.
  static LauncherStartEntry s_entries[kLauncherMaxStartEntries];
  LauncherStartStats stats{};
  const int n = psx_start_scan(saves.c_str(), program.c_str(), s_entries, kLauncherMaxStartEntries, &stats);
  launcher_model_set_start_entries(m, s_entries, n, &stats);
}

void psx_start_from_vars(const LauncherModel* m, int clear, PsxStartFromVars* out) {
  if (!out) return;
  *out = PsxStartFromVars{"PSX_LOAD_SLOT", {}, "PSX_REPLAY_FILE", {}, "PSX_LOAD_STATE", {}};
  if (clear) return;
  int slot = -1;
  const char* path = nullptr;
  const int kind = launcher_model_start_handover(m, &slot, &path);
  // A path of 512 characters or more would be cut into another path, so its value stays empty. A
  // state's slot number is still given.
  const bool path_fits = path && std::strlen(path) < 512;
  if (kind == 1) std::snprintf(out->slot_value, sizeof out->slot_value, "%d", slot);
  if (kind == 1 && path_fits) std::snprintf(out->state_value, sizeof out->state_value, "%s", path);
  if (kind == 2 && path_fits) std::snprintf(out->replay_value, sizeof out->replay_value, "%s", path);
}

void psx_start_from_apply(const LauncherModel* m, int clear) {
  PsxStartFromVars v;
  psx_start_from_vars(m, clear, &v);
  const struct {
    const char* name;
    const char* value;
    bool* set_here;
  } vars[] = {{v.slot_name, v.slot_value, &s_slot_set_here},
              {v.replay_name, v.replay_value, &s_replay_set_here},
              {v.state_name, v.state_value, &s_state_set_here}};
  // Picking a state in slot 3 sets the slot and state variables. Picking a replay afterwards sets
  // the replay variable and removes the other two, because their values are now empty and their
  // flags are set.
  for (const auto& var : vars) {
    if (var.value[0]) {
      setenv(var.name, var.value, 1);
      *var.set_here = true;
    } else if (*var.set_here) {
      unsetenv(var.name);  // never a value the user's own environment gave
      *var.set_here = false;
    }
  }
}
