/*
 * Keeps the chosen ROM, disc and BIOS paths in small text files, answers questions about the
 * game's disc roster, and words the verification results for the player. The persist functions
 * write the paths out, and lm_try_cached_rom_name reads one back, looking in the player's data
 * folder before the program's. run_verify fills the model's disc fields, which the serial and note
 * functions then read, so it has to run again after the loaded disc changes. Nearly all state
 * lives in LauncherModel.
 */
#include "launcher/launcher_sidecars.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/sidecar_file.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_settings_ops.h"

namespace {

const char* s_program_folder_override = nullptr;

// The game's disc entry n, or null.
const KeshLauncherCDisc* lm_disc(const LauncherModel* m, int n) {
  if (!m || !m->game.discs || n < 0 || n >= m->disc_count) return nullptr;
  return &m->game.discs[n];
}

// Disc paths joined with line feeds; false when they do not fit 4,160 bytes.
bool lm_disc_list(const LauncherModel* m, std::string* out) {
  out->clear();
  // A disc without a path still gets its line, left empty, so that line positions match disc
  // positions: with the second of three discs unknown the text is "a\n\nc".
  for (int i = 0; i < m->disc_count; ++i) {
    if (i) out->push_back('\n');
    out->append(lm_disc_candidate(m, i));
  }
  return out->size() < 4160;
}

// The player's data folder (the folder of the settings the host named), else the program's folder:
// sidecars live with the player's other files, never in the folder the program was started from.
const char* lm_sidecar_folder(const LauncherModel* m) {
  const char* data = launcher_model_user_dir(m);
  return data[0] ? data : lm_program_folder();
}

// Counts only the digests declared for the game itself; launcher_model_rom_has_fingerprint adds
// the known good dumps.
bool lm_expects_rom(const LauncherModel* m) {
  return m->game.has_expected_crc32 || m->game.expected_sha256_count > 0 || m->game.expected_sha1_count > 0;
}

}  // namespace

// Keeps the pointer and not a copy, so the string must stay alive until the override is reset with
// null.
void lm_set_program_folder_for_tests(const char* folder) { s_program_folder_override = folder; }

// The result lives in a per-thread buffer that the next call on the same thread rewrites. It ends
// with a slash, and is empty when the link cannot be read.
const char* lm_program_folder() {
  if (s_program_folder_override) return s_program_folder_override;
  static thread_local char folder[PATH_MAX + 2];
  folder[0] = '\0';
  char exe[PATH_MAX];
  // readlink does not terminate its result, so one byte is held back for the terminator added
  // below.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return folder;
  exe[n] = '\0';
  const char* name = lm_file_name(exe);
  // The name points into exe, so the difference is the folder's length with its slash: for
  // "/opt/game/run" it is 10, which keeps "/opt/game/".
  const size_t keep = static_cast<size_t>(name - exe);
  std::memcpy(folder, exe, keep);
  folder[keep] = '\0';
  return folder;
}

// Without a folder the name is used as it stands, relative to the working folder unless absolute.
// Null text is written as empty text, and a path of 1,100 bytes or more is dropped without a
// report.
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text) {
  if (!name || !name[0]) return;
  std::string path;
  if (folder && folder[0]) {
    path = folder;
    if (path.back() != '/' && path.back() != '\\') path.push_back('/');
  }
  path += name;
  if (path.size() >= 1100) return;
  psx::sidecar_write(path, text ? text : "");
}

// The caller's buffer must hold 1,024 bytes. It is left empty whenever 0 is returned, which
// includes a file whose first line is blank.
int lm_read_first_line(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!path || !path[0]) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  // Room for the longest accepted path, 1,023 bytes, plus a carriage return, a line feed and the
  // terminator.
  char line[1026];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return 0;
  size_t n = std::strlen(line);
  const bool whole = n > 0 && line[n - 1] == '\n';
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  // A longer line is not cut into another path.
  if (n > 1023 || (!whole && n == sizeof line - 1)) return 0;
  std::memcpy(out, line, n);
  out[n] = '\0';
  return n > 0 ? 1 : 0;
}

// An absolute name ignores the folder. A path that does not fit gives 0 and an empty result, never
// a cut path: "/data" and "rom.cfg" make 13 characters and so need a capacity of at least 14.
int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = '\0';
  if (!name || !name[0]) return 0;
  std::string path;
  if (name[0] == '/' || !folder || !folder[0]) {
    path = name;
  } else {
    path = folder;
    if (path.back() != '/' && path.back() != '\\') path.push_back('/');
    path += name;
  }
  if (path.empty() || path.size() >= capacity) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

// Folders are left out of the comparison, and null matches nothing, not even another null.
int lm_same_cache_name(const char* a, const char* b) {
  if (!a || !b) return 0;
  return lps_streq_ci(lm_file_name(a), lm_file_name(b));
}

// A sidecar only counts when the file it names is readable; otherwise the next folder is tried, so
// a stale entry in the data folder does not hide a good one beside the program. The line is read
// into a local buffer first, which keeps the caller's buffer empty on failure. That buffer needs
// 1,024 bytes.
int lm_try_cached_rom_name(const LauncherModel* m, const char* name, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!name || !name[0]) return 0;
  char line[1024], path[1100];
  for (const char* folder : {lm_sidecar_folder(m), lm_program_folder()})
    if (lm_cache_candidate_path(folder, name, path, sizeof path) && lm_read_first_line(path, line) &&
        lm_readable(line)) {
      std::memcpy(out, line, std::strlen(line) + 1);
      return 1;
    }
  return 0;
}

// Records the paths chosen in setup, both as sidecar files and through the host's own callback.
// Paths that are not set are passed on as empty text rather than skipped.
void lm_persist_setup_sidecars(LauncherModel* m) {
  if (!m) return;
  const char* rom = m->rom_path[0] ? m->rom_path : "";
  const char* bios = m->game.uses_bios && m->settings.BiosPath[0] ? m->settings.BiosPath : "";
  std::string disc = rom;
  std::string list;
  // The list is used only when it fits and at least one disc is ready; otherwise disc.cfg gets the
  // same single path as rom.cfg.
  if (m->disc_count > 1 && lm_disc_list(m, &list) && launcher_model_discs_ready_count(m) > 0) disc = list;
  // This flag holds back only the sidecar files; the callbacks further down run either way.
  if (!m->game.persist_bios) {
    const char* folders[2] = {lm_sidecar_folder(m), nullptr};
    std::string built;
    // The folder of the last job's output gets its own copies: "/out/game/run" gives "/out/game/".
    // The string must outlive the loop below, since the folder list points into it.
    if (const char* slash = std::strrchr(m->last_job_output, '/')) {
      const size_t n = static_cast<size_t>(slash - m->last_job_output) + 1;
      if (n <= 1023) {
        built.assign(m->last_job_output, n);
        folders[1] = built.c_str();
      }
    }
    for (const char* folder : folders) {
      if (!folder || !folder[0]) continue;
      lm_write_sidecar_in_dir(folder, "rom.cfg", rom);
      lm_write_sidecar_in_dir(folder, "disc.cfg", disc.c_str());
      lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
    }
  }
  const auto discs_fn = reinterpret_cast<KeshPersistSetupDiscsFn>(m->game.persist_setup_discs);
  const auto one_fn = reinterpret_cast<KeshPersistSetupFn>(m->game.persist_setup);
  void* user = const_cast<void*>(m->game.persist_setup_user);
  // The callback that takes several discs is preferred when there are at least two; a game without
  // one falls back to the single-path callback. The array is on the stack, so a host that keeps
  // the paths must copy them.
  if (m->disc_count >= 2 && discs_fn) {
    const char* paths[kLauncherMaxDiscs];
    const int n = m->disc_count < kLauncherMaxDiscs ? m->disc_count : kLauncherMaxDiscs;
    for (int i = 0; i < n; ++i) paths[i] = lm_disc_candidate(m, i);
    discs_fn(user, paths, n, bios);
  } else if (one_fn) {
    one_fn(user, rom, bios);
  }
}

// Remembers a cartridge ROM outside setup. If the game has fingerprints to compare with, the ROM
// must be loaded with verdict 1, so that a wrong file is not remembered; without fingerprints a
// readable file is enough.
void lm_persist_cart_rom(LauncherModel* m) {
  if (!m || m->setup_mode || m->disc_count > 1 || launcher_model_disc_based(m)) return;
  if (!m->rom_path[0] || !lm_readable(m->rom_path)) return;
  if (launcher_model_rom_has_fingerprint(m) && !(m->rom_loaded && m->rom_verdict == 1)) return;
  // An absolute path stays valid whatever folder the program is started from next time. The
  // 1,023-byte limit matches what lm_read_first_line accepts when reading it back.
  char resolved[PATH_MAX];
  if (!realpath(m->rom_path, resolved) || std::strlen(resolved) > 1023) return;
  char path[1100];
  if (lm_cache_candidate_path(lm_sidecar_folder(m), m->rom_cfg_name, path, sizeof path))
    psx::sidecar_write(path, resolved);
}

// ---- Disc roster

int launcher_model_disc_count(const LauncherModel* m) { return m && m->game.discs ? m->disc_count : 0; }

// Clamps the stored index into the roster, so callers may index with any result but -1, which
// means there are no discs: with three discs, a stored 5 gives 2.
int launcher_model_disc_selected(const LauncherModel* m) {
  const int n = launcher_model_disc_count(m);
  if (n == 0) return -1;
  return m->disc_selected < 0 ? 0 : m->disc_selected >= n ? n - 1 : m->disc_selected;
}

// Falls back to the position counted from 1 when the entry has no positive number; 0 means there
// is no such entry.
int launcher_model_disc_number(const LauncherModel* m, int n) {
  const KeshLauncherCDisc* d = lm_disc(m, n);
  if (!d) return 0;
  return d->number > 0 ? d->number : n + 1;
}

// A made-up label is written into the model's own slot for that disc, so the returned pointer
// stays usable after the call and discs do not overwrite one another's label.
const char* launcher_model_disc_label(LauncherModel* m, int n) {
  const KeshLauncherCDisc* d = lm_disc(m, n);
  if (!d) return "";
  if (d->label && d->label[0]) return d->label;
  std::snprintf(m->disc_labels[n], sizeof m->disc_labels[n], "Disc %d", launcher_model_disc_number(m, n));
  return m->disc_labels[n];
}

// A path the player located wins over the one the game declares.
const char* launcher_model_disc_path(const LauncherModel* m, int n) {
  const KeshLauncherCDisc* d = lm_disc(m, n);
  if (!d) return "";
  if (m->disc_located_paths[n][0]) return m->disc_located_paths[n];
  return d->path ? d->path : "";
}

// Unlike launcher_model_disc_path, this checks the index against the array size and not the
// roster, so a located path is returned even when the game has no entry for it.
const char* lm_disc_candidate(const LauncherModel* m, int n) {
  if (!m || n < 0 || n >= kLauncherMaxDiscs) return "";
  if (m->disc_located_paths[n][0]) return m->disc_located_paths[n];
  const KeshLauncherCDisc* d = lm_disc(m, n);
  return d && d->path ? d->path : "";
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int n) {
  const KeshLauncherCDisc* d = lm_disc(m, n);
  return d && d->path ? lm_file_name(d->path) : "";
}

int launcher_model_disc_ready(const LauncherModel* m, int n) {
  return lm_disc(m, n) && lm_readable(launcher_model_disc_path(m, n)) ? 1 : 0;
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
  int ready = 0;
  for (int i = 0; i < launcher_model_disc_count(m); ++i) ready += launcher_model_disc_ready(m, i);
  return ready;
}

// ---- Verification

void run_verify(LauncherModel* m) {
  if (!m) return;
  // Clears the earlier results before anything can return, so a failed check cannot leave the
  // previous disc's serial or verdict standing.
  m->disc_serial[0] = m->disc_region[0] = '\0';
  m->disc_is_expected = 0;
  m->disc_verdict = 0;
  m->disc_netplay_tracks = m->disc_netplay_ok = 0;
  m->disc_fingerprint[0] = m->disc_netplay_note[0] = '\0';
  m->disc_serial_state = 0;
  m->disc_expected_serials[0] = '\0';
  if (!m->rom_loaded) return;
  if (m->game.verify_disc) {
    // A verifier that cannot answer leaves the disc unchecked, which PLAY does not accept.
    KeshLauncherCDiscVerify v{};
    if (!m->game.verify_disc(m->rom_path, &v)) return;
    // The verifier belongs to the host and may fill an array to its last byte, so each text is
    // terminated before it is copied.
    v.serial[sizeof v.serial - 1] = v.region[sizeof v.region - 1] = '\0';
    v.disc_fingerprint[sizeof v.disc_fingerprint - 1] = v.netplay_note[sizeof v.netplay_note - 1] = '\0';
    v.accepted_serials[sizeof v.accepted_serials - 1] = '\0';
    lm_copy(m->disc_serial, v.serial);
    lm_copy(m->disc_region, v.region);
    m->disc_is_expected = v.expected_disc ? 1 : 0;
    m->disc_verdict = v.verdict;
    m->disc_netplay_tracks = v.track_count;
    m->disc_netplay_ok = v.netplay_disc_ok;
    lm_copy(m->disc_fingerprint, v.disc_fingerprint);
    lm_copy(m->disc_netplay_note, v.netplay_note);
    m->disc_serial_state = v.serial_list_state;
    lm_copy(m->disc_expected_serials, v.accepted_serials);
    if (v.restart_requested) {
      m->regional_restart = 1;
      m->exit_request = 2;
    }
    return;
  }
  lm_copy(m->disc_serial, "KMRZ-71206");
  lm_copy(m->disc_region, m->region[0] ? m->region : "NTSC-U");
  m->disc_is_expected = 1;
  m->disc_verdict = 1;
}

// Only state 2 fails a serial; state 0, the reset value, passes as long as a serial was read.
int launcher_model_disc_serial_ok(const LauncherModel* m) {
  return m && m->disc_serial[0] && m->disc_serial_state != 2 ? 1 : 0;
}

int launcher_model_disc_serial_refused(const LauncherModel* m) {
  return m && m->rom_loaded && m->disc_verdict == 3 && m->disc_serial_state == 2 ? 1 : 0;
}

namespace {

// The serial note; false when none applies.
bool lm_serial_note(const LauncherModel* m, char* buf, size_t capacity) {
  // State 2 with neither a disc serial nor an expected one gives no note, as there would be
  // nothing to name.
  if (!m->rom_loaded || m->disc_serial_state != 2 || (!m->disc_serial[0] && !m->disc_expected_serials[0]))
    return false;
  if (!m->disc_serial[0])
    std::snprintf(buf, capacity, "No serial was found on this disc. This build needs %s.", m->disc_expected_serials);
  else if (m->disc_expected_serials[0])
    std::snprintf(buf, capacity, "This disc is %s. This build needs %s.", m->disc_serial, m->disc_expected_serials);
  else
    std::snprintf(buf, capacity, "This disc is %s. This build is made for another disc.", m->disc_serial);
  return true;
}

}  // namespace

// The serial note comes first and is the only one that sets show; the netplay note is returned
// with show left at 0.
const char* launcher_model_disc_note(const LauncherModel* m, char* buf, size_t capacity, int* show) {
  if (show) *show = 0;
  if (!buf || capacity == 0) return "";
  buf[0] = '\0';
  if (!m || !m->rom_loaded) return buf;
  if (lm_serial_note(m, buf, capacity)) {
    if (show) *show = 1;
  } else if (m->netplay_available && m->disc_netplay_note[0] && m->disc_netplay_ok == 0) {
    lm_copy(buf, capacity, m->disc_netplay_note);
  }
  return buf;
}

// A new or changed note answers 1 on two calls in a row: the first stores the text and sets the
// count to 1, the second uses that up, and the third returns 0. Once no note applies the memory is
// cleared, so the same note is revealed again if it returns. Since calls use up the count, a
// second caller would shorten the reveal.
int launcher_model_disc_note_reveal(LauncherModel* m) {
  if (!m) return 0;
  char note[256];
  if (!lm_serial_note(m, note, sizeof note)) {
    m->disc_note_last[0] = '\0';
    m->disc_note_reveal_count = 0;
    return 0;
  }
  if (std::strcmp(note, m->disc_note_last) != 0) {
    lm_copy(m->disc_note_last, note);
    m->disc_note_reveal_count = 1;
    return 1;
  }
  if (m->disc_note_reveal_count > 0) {
    --m->disc_note_reveal_count;
    return 1;
  }
  return 0;
}

int launcher_model_rom_has_fingerprint(const LauncherModel* m) {
  if (!m) return 0;
  if (lm_expects_rom(m)) return 1;
  const auto* dumps = static_cast<const KeshLauncherCKnownDump*>(m->game.known_dumps);
  for (int i = 0; i < m->game.known_dump_count; ++i)
    if (dumps[i].good) return 1;
  return 0;
}

// Returns the length of the full headline even when there is no buffer or it is too small. With
// the media word "ROM", verdict 3 gives "Wrong ROM".
int launcher_model_rom_headline(const LauncherModel* m, char* buf, size_t capacity) {
  const char* word = m ? m->media_word : "ROM";
  const int verdict = m ? m->rom_verdict : 0;
  const char* pattern = "%s not recognized";
  switch (verdict) {
    case 1: pattern = "%s verified"; break;
    case 2: pattern = "%s not verified"; break;
    case 3: pattern = "Wrong %s"; break;
    case 4: pattern = "%s not recognized"; break;
    case 5: pattern = "Archive, not a %s"; break;
    case 6: pattern = "%s unreadable"; break;
    default: pattern = m && m->rom_loaded ? "%s not recognized" : "No %s loaded"; break;
  }
  char line[128];
  const int n = std::snprintf(line, sizeof line, pattern, word);
  if (buf && capacity) lm_copy(buf, capacity, line);
  return n;
}

int launcher_model_rom_report(const LauncherModel* m, char* buf, size_t capacity) {
  if (!buf || capacity == 0) return 0;
  buf[0] = '\0';
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  lm_appendf(buf, capacity, "%s: %s\n", m && m->game.title ? m->game.title : "", headline);
  lm_appendf(buf, capacity, "File: %s\n", m && m->rom_loaded ? m->rom_path : "(none)");
  // The SHA-256 alone decides whether the three digests are printed.
  if (m && m->rom_sha256[0]) {
    lm_appendf(buf, capacity, "SHA-256: %s\n", m->rom_sha256);
    lm_appendf(buf, capacity, "SHA-1: %s\n", m->rom_sha1);
    lm_appendf(buf, capacity, "CRC32: %s\n", m->rom_crc32);
  }
  if (m && m->rom_dump_name[0]) lm_appendf(buf, capacity, "Identified as: %s\n", m->rom_dump_name);
  if (m) {
    char required[640];
    lm_rom_requirement(m, required);
    if (required[0]) lm_appendf(buf, capacity, "Required: %s\n", required);
    if (m->rom_report[0]) lm_appendf(buf, capacity, "%s\n", m->rom_report);
  }
  return static_cast<int>(std::strlen(buf));
}

// Names the good known dumps, joined with " or ", each with the first digest it has in the order
// SHA-256, SHA-1, CRC32. The game's own expected digests are used only when there is no good dump.
// The buffer must hold 640 bytes.
void lm_rom_requirement(const LauncherModel* m, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (!m) return;
  const KeshLauncherCGameInfo& g = m->game;
  const auto* dumps = static_cast<const KeshLauncherCKnownDump*>(g.known_dumps);
  bool any = false;
  for (int i = 0; i < g.known_dump_count; ++i) {
    const KeshLauncherCKnownDump& d = dumps[i];
    if (!d.good) continue;
    lm_appendf640(out, "%s%s", any ? " or " : "", d.name && d.name[0] ? d.name : "the supported ROM");
    if (d.sha256 && d.sha256[0]) lm_appendf640(out, " (SHA-256 %s)", d.sha256);
    else if (d.sha1 && d.sha1[0]) lm_appendf640(out, " (SHA-1 %s)", d.sha1);
    else if (d.crc32 && d.crc32[0]) lm_appendf640(out, " (CRC32 %s)", d.crc32);
    any = true;
  }
  if (any) return;
  if (g.expected_sha256_count > 0) {
    const auto* digest = static_cast<const uint8_t*>(g.expected_sha256);
    lm_appendf640(out, "the ROM it was built from (SHA-256 ");
    // Prints only the first expected digest, its 32 bytes as 64 hex digits.
    for (int i = 0; i < 32; ++i) lm_appendf640(out, "%02x", digest[i]);
    lm_appendf640(out, ")");
  } else if (g.expected_sha1_count > 0) {
    const auto* texts = static_cast<const char* const*>(g.expected_sha1);
    lm_appendf640(out, "the ROM it was built from (SHA-1 %s)", texts[0] ? texts[0] : "");
  } else if (g.has_expected_crc32) {
    lm_appendf640(out, "the ROM it was built from (CRC32 %08X)", g.expected_crc32);
  }
}
