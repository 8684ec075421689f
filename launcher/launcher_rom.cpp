/*
 * Takes a path as the game's file, records it in the model, and leaves there a verdict and a
 * report that say whether it is the wanted one. Loading first clears the results of the previous
 * path, then measures the file, hashes and compares a cartridge, lines the selected disc up with
 * the path, and lets the verifier judge disc-based games. Switching discs, picking a start entry
 * on another disc and locating the selected disc's file end in that same load. These calls change
 * nothing while a job is running.
 */
#include "launcher/launcher_rom.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "common/crc32.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_hashes.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/sha1.h"
#include "runtime/core/psx_sha256.h"

namespace {

// A null on either side counts as unequal, so optional table strings can be passed as they are;
// digests may be written in either case.
bool lm_text_eq_ci(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

bool lm_expects_rom(const KeshLauncherCGameInfo& g) {
  return g.has_expected_crc32 || g.expected_sha256_count > 0 || g.expected_sha1_count > 0;
}

// The digests of the file from `skip` on, read in blocks; false on a read that falls short.
bool lm_hash_stream(std::FILE* f, long size, long skip, uint32_t* crc, uint8_t sha256[32], uint8_t sha1[20]) {
  if (std::fseek(f, skip, SEEK_SET) != 0) return false;
  PsxSha256Context s256;
  LauncherSha1Context s1;
  psx_sha256_init(&s256);
  launcher_sha1_init(&s1);
  // The CRC register starts with all bits set and is inverted once after the last block, so the
  // raw register is what passes from block to block.
  uint32_t c = 0xFFFFFFFFu;
  // On the heap per call: a thread-local block would be set up in every thread the program starts.
  constexpr size_t kBlock = 1 << 16;
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlock]);
  unsigned char* const block = buffer.get();
  long left = size - skip;
  while (left > 0) {
    // The last block is cut to what the measured size leaves: 100000 bytes are read as 65536 and
    // then 34464. A shorter read therefore means an error or a file that shrank.
    const size_t want = left < static_cast<long>(kBlock) ? static_cast<size_t>(left) : kBlock;
    if (std::fread(block, 1, want, f) != want) return false;
    c = crc32_update(c, block, want);
    psx_sha256_update(&s256, block, want);
    launcher_sha1_update(&s1, block, want);
    left -= static_cast<long>(want);
  }
  *crc = size > skip ? ~c : 0;
  psx_sha256_final(&s256, sha256);
  launcher_sha1_final(&s1, sha1);
  return true;
}

// Tells an archive by its leading signature bytes. Each size test makes sure that the bytes
// compared came from the file and not from the zero padding the caller puts behind a short one.
const char* lm_archive_kind(const unsigned char* h, long size) {
  if (size <= 1) return nullptr;
  if (size >= 4 && h[0] == 0x50 && h[1] == 0x4B &&
      ((h[2] == 0x03 && h[3] == 0x04) || (h[2] == 0x05 && h[3] == 0x06) || (h[2] == 0x07 && h[3] == 0x08)))
    return "ZIP";
  if (size >= 6) {
    static const unsigned char k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    static const unsigned char kRar[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
    if (std::memcmp(h, k7z, 6) == 0) return "7-Zip";
    if (std::memcmp(h, kRar, 6) == 0) return "RAR";
  }
  if (h[0] == 0x1F && h[1] == 0x8B) return "gzip";
  return nullptr;
}

// The identify callback gets its own copy of the hashed bytes, read like the digests: a mapping of a
// file cut short meanwhile would end the process with SIGBUS, a read only falls short.
bool lm_identify(const LauncherModel* m, std::FILE* f, long size, long skip, char* text) {
  const auto fn = reinterpret_cast<KeshIdentifyRomFn>(m->game.identify_rom);
  if (!fn || size <= skip) return false;
  const size_t count = static_cast<size_t>(size - skip);
  // Running out of memory for the copy only means that no name is found; the load itself goes on.
  const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[count]);
  if (!bytes || std::fseek(f, skip, SEEK_SET) != 0 || std::fread(bytes.get(), 1, count, f) != count) return false;
  text[0] = '\0';
  const int ok = fn(const_cast<void*>(m->game.identify_rom_user), bytes.get(), count, text, 256);
  // Terminated again after the callback, which may have filled the whole buffer; text must
  // therefore hold 256 bytes.
  text[255] = '\0';
  return ok && text[0];
}

// Decides the verdict for a cartridge, strongest evidence first: expected digests, archive
// signature, known dumps, then whether there is anything to compare with at all. It needs a size
// above zero and match flags already cleared by launcher_model_set_rom, because the digest loops
// stop as soon as a flag is set.
void lm_cart_identity(LauncherModel* m, std::FILE* f, long size) {
  const KeshLauncherCGameInfo& g = m->game;
  unsigned char head[16] = {};
  if (std::fseek(f, 0, SEEK_SET) != 0 ||
      std::fread(head, 1, size < 16 ? static_cast<size_t>(size) : 16, f) != (size < 16 ? static_cast<size_t>(size) : 16)) {
    m->rom_verdict = 6;
    lm_copy(m->rom_report, "This file could not be read.");
    return;
  }
  // A size that leaves 512 over a multiple of 1024 is taken to start with a 512-byte header:
  // 524800 bytes skip 512, 524288 skip none. An "NES\x1A" signature sets the skip to 16 instead.
  // The digests cover only what follows.
  long skip = size % 1024 == 512 ? 512 : 0;
  if (size > 16 && std::memcmp(head, "NES\x1A", 4) == 0) skip = 16;
  uint32_t crc = 0;
  uint8_t sha256[32], sha1[20];
  if (!lm_hash_stream(f, size, skip, &crc, sha256, sha1)) {
    m->rom_verdict = 6;
    lm_copy(m->rom_report, "This file could not be read.");
    return;
  }
  // The text forms are stored before any table is searched, because the SHA-1 list and the known
  // dumps are compared as text.
  psx_sha256_hex(sha256, m->rom_sha256);
  std::snprintf(m->rom_crc32, sizeof m->rom_crc32, "%08X", crc);
  kesh_sha1_hex(sha1, m->rom_sha1);

  m->rom_crc_match = g.has_expected_crc32 && g.expected_crc32 == crc ? 1 : 0;
  const auto* digests = static_cast<const uint8_t*>(g.expected_sha256);
  // The expected SHA-256 digests are raw bytes packed end to end, so entry 2 starts at byte 64;
  // the SHA-1 list below is an array of strings instead.
  for (uint64_t i = 0; i < g.expected_sha256_count && !m->rom_sha256_match; ++i)
    m->rom_sha256_match = std::memcmp(digests + 32 * i, sha256, 32) == 0 ? 1 : 0;
  const auto* sha1_texts = static_cast<const char* const*>(g.expected_sha1);
  for (uint64_t i = 0; i < g.expected_sha1_count && !m->rom_sha1_match; ++i)
    m->rom_sha1_match = sha1_texts[i] && sha1_texts[i][0] && lm_text_eq_ci(sha1_texts[i], m->rom_sha1) ? 1 : 0;

  const auto* dumps = static_cast<const KeshLauncherCKnownDump*>(g.known_dumps);
  const KeshLauncherCKnownDump* chosen = nullptr;
  bool any_good = false;
  for (int i = 0; i < g.known_dump_count; ++i) {
    const KeshLauncherCKnownDump& d = dumps[i];
    // Noted before the digest checks, so a good entry counts here even when it carries no digest
    // or does not match this file.
    any_good = any_good || d.good;
    const bool has256 = d.sha256 && d.sha256[0], has1 = d.sha1 && d.sha1[0], hascrc = d.crc32 && d.crc32[0];
    // An entry without any digest would pass the comparison below for every file.
    if (!has256 && !has1 && !hascrc) continue;
    // Every digest the entry carries has to agree; the ones it leaves out are not held against the
    // file.
    if ((has256 && !lm_text_eq_ci(d.sha256, m->rom_sha256)) || (has1 && !lm_text_eq_ci(d.sha1, m->rom_sha1)) ||
        (hascrc && !lm_text_eq_ci(d.crc32, m->rom_crc32)))
      continue;
    // The first match is kept unless a later one is good and it is not: with matches bad, good,
    // good, the second is chosen.
    if (!chosen || (d.good && !chosen->good)) chosen = &d;
  }
  if (chosen) lm_copy(m->rom_dump_name, chosen->name);

  const bool expects = lm_expects_rom(g);
  // Each kind of digest the game states must match, and a kind it does not state is waived. With a
  // CRC and two SHA-256 values, the file needs that CRC and either one of the two.
  if (expects && (!g.has_expected_crc32 || m->rom_crc_match) && (g.expected_sha256_count == 0 || m->rom_sha256_match) &&
      (g.expected_sha1_count == 0 || m->rom_sha1_match)) {
    m->rom_verdict = 1;
    return;
  }
  // A file listed as a known dump is never reported as an archive, whatever its first bytes are.
  if (!chosen) {
    if (const char* kind = lm_archive_kind(head, size)) {
      m->rom_verdict = 5;
      std::snprintf(m->rom_report, sizeof m->rom_report,
                    "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", kind,
                    m->media_word, m->media_word);
      return;
    }
  }
  // A dump marked good is accepted even when the expected digests above did not match.
  if (chosen && chosen->good) {
    m->rom_verdict = 1;
    return;
  }
  // With no expected digest and no good dump there is nothing to measure the file against, so it
  // gets a verdict of its own and no report.
  if (!expects && !any_good) {
    m->rom_verdict = 2;
    return;
  }
  char required[640];
  lm_rom_requirement(m, required);
  const char* title = m->game.title && m->game.title[0] ? m->game.title : "This game";
  if (chosen) {
    m->rom_verdict = 3;
    std::snprintf(m->rom_report, sizeof m->rom_report, "This is %s. %s needs %s.",
                  chosen->name && chosen->name[0] ? chosen->name : "a different ROM", title, required);
    if (chosen->note && chosen->note[0]) lm_appendf(m->rom_report, sizeof m->rom_report, " %s", chosen->note);
  } else {
    m->rom_verdict = 4;
    char named[256];
    // The same skip as for hashing is passed on, so the callback sees exactly the bytes the
    // digests cover.
    if (lm_identify(m, f, size, skip, named))
      std::snprintf(m->rom_report, sizeof m->rom_report, "This file matches no known dump. %s %s needs %s.", named,
                    title, required);
    else
      std::snprintf(m->rom_report, sizeof m->rom_report,
                    "This file matches no known dump: it may be another revision or region, a hack, a translation "
                    "or a bad dump. %s needs %s.",
                    title, required);
  }
  if (g.rom_mismatch_note && g.rom_mismatch_note[0])
    lm_appendf(m->rom_report, sizeof m->rom_report, " %s", g.rom_mismatch_note);
}

// The disc whose candidate path the loaded path names: by key, else by a stem only one disc has.
int lm_find_disc(const LauncherModel* m, const char* path) {
  char key[512], other[512];
  if (lm_path_key(path, key))
    for (int i = 0; i < m->disc_count; ++i)
      if (lm_path_key(lm_disc_candidate(m, i), other) && std::strcmp(key, other) == 0) return i;
  char stem[128], other_stem[128];
  if (!lm_path_stem(path, stem)) return -1;
  // Hits are counted so that a stem shared by two discs, such as the same file name in two
  // folders, gives -1 and not an arbitrary disc.
  int found = -1, hits = 0;
  for (int i = 0; i < m->disc_count; ++i)
    if (lm_path_stem(lm_disc_candidate(m, i), other_stem) && std::strcmp(stem, other_stem) == 0) found = i, ++hits;
  return hits == 1 ? found : -1;
}

// Brings the selected disc in line with the loaded path. A path that belongs to a disc selects
// that disc; an unknown one becomes the located path of the disc selected now. The settings
// receive the disc's number, not its index.
void lm_disc_index(LauncherModel* m) {
  if (m->disc_count == 0) {
    m->disc_selected = -1;
    m->settings.SelectedDisc = 0;
    return;
  }
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  if (m->rom_path[0]) {
    const int at = lm_find_disc(m, m->rom_path);
    if (at >= 0) m->disc_selected = at;
    else if (m->rom_loaded) lm_copy(m->disc_located_paths[m->disc_selected], m->rom_path);
  }
  m->settings.SelectedDisc = launcher_model_disc_number(m, m->disc_selected);
}

}  // namespace

void launcher_model_set_rom(LauncherModel* m, const char* path) {
  // A running job works on the loaded disc; it must not change under it.
  if (!m || lm_refuse_while_busy(m)) return;
  if (path && std::strlen(path) >= sizeof m->rom_path) return;
  // While the ROM is locked only a reload of the same path passes; clearing it is refused as well.
  if (m->rom_locked && !(path && std::strcmp(path, m->rom_path) == 0)) return;
  if (!path) path = "";
  m->job_error[0] = '\0';
  // Has to be worked out before rom_path is overwritten: an earlier refusal can only outlive a
  // reload of the very same path, and further down only if the new verdict is 3 again.
  const bool refusal_may_stay = m->disc_refused && m->rom_loaded && std::strcmp(path, m->rom_path) == 0;
  m->disc_note_last[0] = '\0';
  m->disc_note_reveal_count = 0;
  m->rom_loaded = path[0] ? 1 : 0;
  lm_copy(m->rom_path, path);
  m->rom_sha1[0] = '\0';
  m->prepared_rom_path[0] = m->patch_status[0] = '\0';
  lm_copy(m->rom_name, m->rom_path[0] ? lm_file_name(path) : "(none)");
  m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = 0;
  // Zero means undecided; the fallback after the file is closed fills in a verdict only while this
  // is still zero.
  m->rom_verdict = 0;
  m->rom_size_text[0] = m->rom_sha256[0] = m->rom_crc32[0] = m->rom_dump_name[0] = m->rom_report[0] = '\0';

  const bool disc_based = launcher_model_disc_based(m) != 0;
  if (!m->rom_path[0]) {
    lm_copy(m->rom_size_text, "--");
  } else {
    std::FILE* f = std::fopen(m->rom_path, "rb");
    // Stays -1 when the file cannot be opened or its end cannot be reached, which leaves the size
    // text empty for the "--" below.
    long size = -1;
    if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // 4194304 bytes give "4.00 MB (32 Mbit)".
    if (size > 0)
      std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", size / 1048576.0, size / 131072);
    if (f && size > 0 && !disc_based) lm_cart_identity(m, f, size);
    if (f) std::fclose(f);
    // An opened disc image keeps verdict 0 here, because run_verify judges it later.
    if (m->rom_verdict == 0 && (!f || (!disc_based && size < 1))) {
      m->rom_verdict = 6;
      lm_copy(m->rom_report, f ? "This file is empty." : "This file could not be opened. It may have been moved or deleted.");
    }
    if (!m->rom_size_text[0]) lm_copy(m->rom_size_text, "--");
  }

  lm_disc_index(m);
  if (disc_based) run_verify(m);
  m->disc_refused = refusal_may_stay && m->disc_verdict == 3 ? 1 : 0;
  const KeshLauncherCGameInfo& g = m->game;
  // The offer depends on the CRC match itself; a file accepted only as a good known dump does not
  // get it.
  m->msu1_patch_offered = g.offers_msu1 && g.msu1_patch_path && g.msu1_patch_path[0] && m->rom_loaded &&
                                  m->rom_crc_match && !m->msu1_patch_decided
                              ? 1
                              : 0;
  if (g.uses_bios && g.resolve_bios) launcher_model_refresh_bios_status(m);
}

void launcher_model_select_disc(LauncherModel* m, int index) {
  if (!m || index < 0 || index >= m->disc_count || index == m->disc_selected || lm_refuse_while_busy(m)) return;
  m->disc_selected = index;
  const int sel = m->start_selected;
  if (m->start_from_available && sel >= 0 && sel < kLauncherMaxStartEntries && sel < m->start_count) {
    const LauncherStartEntry& e = m->start_entries[sel];
    // A kind 1 entry bound to another disc number cannot stay selected after the switch; one with
    // disc 0 is bound to none and stays.
    if (e.kind == 1 && e.disc > 0 && (!m->game.discs || e.disc != launcher_model_disc_number(m, index)))
      m->start_selected = -1;
  }
  launcher_model_set_rom(m, lm_disc_candidate(m, index));
}

void launcher_model_select_start(LauncherModel* m, int index) {
  if (!m || lm_refuse_while_busy(m)) return;
  // An index out of range, or an entry of a kind other than 1 and 2, clears the selection.
  if (index < 0 || index > 47 || !m->start_from_available || index >= m->start_count ||
      (m->start_entries[index].kind != 1 && m->start_entries[index].kind != 2)) {
    m->start_selected = -1;
    return;
  }
  const LauncherStartEntry& e = m->start_entries[index];
  if (e.kind == 1 && e.disc > 0)
    for (int i = 0; i < m->disc_count; ++i)
      if (launcher_model_disc_number(m, i) == e.disc) launcher_model_select_disc(m, i);
  // Set after the disc switch, because launcher_model_select_disc may clear start_selected.
  m->start_selected = index;
  m->settings.RecordReplay = 0;
}

void launcher_model_set_disc_path(LauncherModel* m, int index, const char* path) {
  if (!m || index < 0 || index >= m->disc_count || lm_refuse_while_busy(m)) return;
  if (path && std::strlen(path) >= sizeof m->disc_located_paths[index]) return;
  lm_copy(m->disc_located_paths[index], path);
  // Only the selected disc is reloaded; for another disc the path is just stored.
  if (index == m->disc_selected) launcher_model_set_rom(m, lm_disc_candidate(m, index));
}

namespace {

// The anchor path with "<word><sep><from>" replaced by "<word><sep><to>" wherever no digit follows;
// false when nothing matched or the result would not fit 512 bytes.
bool lm_derive_name(const char* anchor, const char* word, const char* sep, int from, int to, char* out) {
  // From 1 to 2, "Game (Disc 1)/Disc 12.cue" becomes "Game (Disc 2)/Disc 12.cue": the digit after
  // the 1 keeps "Disc 12" from matching.
  char number[16], replacement[16];
  std::snprintf(number, sizeof number, "%d", from);
  std::snprintf(replacement, sizeof replacement, "%d", to);
  const size_t word_len = std::strlen(word), sep_len = std::strlen(sep), number_len = std::strlen(number);
  const size_t head = word_len + sep_len, add = std::strlen(replacement);
  size_t o = 0;
  int replaced = 0;
  for (const char* p = anchor; *p;) {
    // The tests run in this order because each offset is only known to lie inside the string once
    // the parts before it have matched.
    const bool match = strncasecmp(p, word, word_len) == 0 && std::strncmp(p + word_len, sep, sep_len) == 0 &&
                       std::strncmp(p + head, number, number_len) == 0 &&
                       !(p[head + number_len] >= '0' && p[head + number_len] <= '9');
    if (match) {
      // At most 511 characters are written, which leaves the last byte of out for the terminator.
      if (o + head + add >= 512) return false;
      std::memcpy(out + o, p, head);  // the path's own word and separator, in its own case
      std::memcpy(out + o + head, replacement, add);
      o += head + add;
      p += head + number_len;
      ++replaced;
    } else {
      if (o + 1 >= 512) return false;
      out[o++] = *p++;
    }
  }
  out[o] = '\0';
  return replaced > 0;
}

}  // namespace

int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (!m || m->disc_count < 2 || !m->game.discs) return 0;
  int anchor = -1;
  for (int i = 0; i < m->disc_count && anchor < 0; ++i)
    if (lm_readable(lm_disc_candidate(m, i))) anchor = i;
  if (anchor < 0) return 0;
  const int anchor_number = launcher_model_disc_number(m, anchor);
  char anchor_path[512];
  // A copy, so every name is derived from the same text while launcher_model_set_disc_path changes
  // the model.
  lm_copy(anchor_path, lm_disc_candidate(m, anchor));
  int filled = 0;
  for (int d = 0; d < m->disc_count; ++d) {
    if (lm_readable(lm_disc_candidate(m, d))) continue;
    const int number = launcher_model_disc_number(m, d);
    if (number == anchor_number) continue;
    bool done = false;
    // Tries "disc 2", "disc2", "cd 2" and "cd2" in that order and takes the first derived path
    // that can be read.
    for (const char* word : {"disc", "cd"}) {
      for (const char* sep : {" ", ""}) {
        char derived[512];
        if (lm_derive_name(anchor_path, word, sep, anchor_number, number, derived) && lm_readable(derived)) {
          launcher_model_set_disc_path(m, d, derived);
          ++filled;
          done = true;
          break;
        }
      }
      if (done) break;
    }
  }
  return filled;
}

int launcher_model_disc_refused_by_setup(const LauncherModel* m) {
  return m && m->rom_loaded && m->disc_refused && m->disc_verdict == 3 ? 1 : 0;
}
