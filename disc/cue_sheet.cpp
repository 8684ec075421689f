/*
 * Reads a CUE sheet into a CueSheet: its files, its tracks, which refer to files by index, and a
 * list of problems in words. The parser goes line by line and gathers a track in a CuePending
 * until INDEX 01 commits it, so the order of lines matters: FILE, TRACK, gaps, then INDEX. File
 * names are resolved against the sheet's folder, with a search that ignores case as a fallback. A
 * bad line does not stop the parse, so callers judge the result with usable().
 */
#include "disc/cue_sheet.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// Keeps the length, so an offset found in the upper-case copy also fits the original line. The
// cast to unsigned char is needed because toupper is undefined for negative values.
std::string cue_upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool cue_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// First whitespace-delimited word at or after `from`; `start` receives its position.
std::string cue_word_at(const std::string& text, size_t from, size_t* start) {
  size_t i = from;
  while (i < text.size() && cue_is_blank(text[i])) i++;
  size_t j = i;
  while (j < text.size() && !cue_is_blank(text[j])) j++;
  if (start) *start = i;
  return text.substr(i, j - i);
}

// mm:ss:ff in sectors; false for a negative field, seconds past 59, frames past 74 or minutes past 99.
bool cue_msf_sectors(int m, int s, int f, uint32_t* sectors) {
  // The largest accepted time, 99:59:74, gives 445500 + 4425 + 74 = 449999. On failure *sectors is
  // left untouched.
  if (m < 0 || s < 0 || f < 0 || m > 99 || s > 59 || f > 74) return false;
  *sectors = static_cast<uint32_t>(m * 4500 + s * 75 + f);
  return true;
}

bool cue_is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

// A track being read. number is -1 when none is open, which makes PREGAP and INDEX lines be
// ignored.
struct CuePending {
  int number = -1;
  bool audio = false;
  uint32_t sector_size = 0;
  uint32_t pregap = 0;
  uint32_t index0 = 0;
  bool has_index0 = false;

  void clear_gaps() {
    pregap = 0;
    index0 = 0;
    has_index0 = false;
  }
};

void cue_parse_file_line(CueSheet& sheet, const fs::path& folder, const std::string& line, size_t pos,
                         size_t line_number) {
  std::string name;
  std::string rest;
  size_t quote = line.find('"', pos);
  if (quote != std::string::npos) {
    size_t close = line.find('"', quote + 1);
    // An unclosed or empty quoted name adds no file and no problem entry.
    if (close == std::string::npos || close == quote + 1) return;
    name = line.substr(quote + 1, close - quote - 1);
    rest = line.substr(close + 1);
  } else {
    size_t start = 0;
    name = cue_word_at(line, pos, &start);
    if (name.empty()) return;
    rest = line.substr(start + name.size());
  }
  CueFileRef ref;
  ref.name = name;
  ref.is_binary = cue_upper(cue_word_at(rest, 0, nullptr)) == "BINARY";
  ref.path = resolve_cue_relative_file(folder, name);
  // A refused name is still added, with an empty path and exists false, so later tracks keep the
  // right file index and usable() turns false.
  ref.exists = !ref.path.empty() && cue_is_regular_file(ref.path);
  if (ref.path.empty())
    sheet.problems.push_back("line " + std::to_string(line_number) + ": FILE \"" + name +
                             "\" points outside the sheet's folder");
  sheet.files.push_back(std::move(ref));
}

}  // namespace

bool CueSheet::usable() const {
  if (!ok || files.empty()) return false;
  for (const CueFileRef& f : files)
    if (!f.is_binary || !f.exists) return false;
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const CueFileRef& f : files)
    if (!f.is_binary) return true;
  return false;
}

// File of the first data track. 0 is also the answer when there is none, so it does not prove that
// a data track exists.
uint64_t CueSheet::data_file_index() const {
  for (const CueTrackRef& t : tracks)
    if (!t.audio && t.file_index < files.size()) return t.file_index;
  return 0;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
  CueSheet sheet;
  std::ifstream in(cue_path, std::ios::binary);
  if (!in) return sheet;
  sheet.ok = true;
  const fs::path folder = cue_path.parent_path();

  CuePending pending;
  int last_committed = -1;
  std::string line;
  size_t line_number = 0;
  const auto msf = [&](int m, int s, int f, uint32_t* sectors) {
    if (cue_msf_sectors(m, s, f, sectors)) return true;
    sheet.problems.push_back("line " + std::to_string(line_number) + ": time " + std::to_string(m) + ":" +
                             std::to_string(s) + ":" + std::to_string(f) + " is not a disc position");
    return false;
  };
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string upper = cue_upper(line);

    // A FILE line is known by its first word; "FILE" elsewhere (a TITLE, say) is just text.
    size_t word_start = 0;
    if (cue_word_at(upper, 0, &word_start) == "FILE") {
      cue_parse_file_line(sheet, folder, line, word_start + 4, line_number);
      // A new FILE closes the open track: its gaps are dropped, and a POSTGAP that follows no
      // longer reaches the track before.
      pending = CuePending{};
      last_committed = -1;
      continue;
    }

    int number = 0, m = 0, s = 0, f = 0;
    char type[32] = {0};
    if (std::sscanf(upper.c_str(), " TRACK %d %31s", &number, type) == 2) {
      pending.number = number;
      pending.audio = std::strstr(type, "AUDIO") != nullptr;
      pending.sector_size = 0;
      if (pending.audio) {
        pending.sector_size = 2352;
      } else if (const char* slash = std::strchr(type, '/')) {
        // MODE1/2352 gives 2352. Any other size than the three listed leaves sector_size at 0,
        // meaning not known.
        int size = std::atoi(slash + 1);
        if (size == 2048 || size == 2336 || size == 2352) pending.sector_size = static_cast<uint32_t>(size);
      }
      pending.clear_gaps();
      last_committed = -1;
    } else if (std::sscanf(upper.c_str(), " PREGAP %d:%d:%d", &m, &s, &f) == 3) {
      uint32_t sectors = 0;
      if (pending.number > 0 && msf(m, s, f, &sectors)) pending.pregap = sectors;
    } else if (std::sscanf(upper.c_str(), " POSTGAP %d:%d:%d", &m, &s, &f) == 3) {
      uint32_t sectors = 0;
      // POSTGAP comes after INDEX 01, when the track is already in the list, so it is applied to
      // the last entry unless a TRACK or FILE line came between.
      if (last_committed != -1 && !sheet.tracks.empty() && sheet.tracks.back().number == last_committed &&
          msf(m, s, f, &sectors))
        sheet.tracks.back().postgap = sectors;
    } else if (std::sscanf(upper.c_str(), " INDEX %d %d:%d:%d", &number, &m, &s, &f) == 4) {
      uint32_t sectors = 0;
      if (pending.number <= 0 || sheet.files.empty() || !msf(m, s, f, &sectors)) continue;
      if (number == 0) {
        pending.index0 = sectors;
        // Tells an INDEX 00 at 00:00:00 from a missing one.
        pending.has_index0 = true;
      } else if (number == 1) {
        CueTrackRef t;
        t.number = pending.number;
        t.audio = pending.audio;
        t.file_index = sheet.files.size() - 1;
        t.index1 = sectors;
        t.index0 = pending.index0;
        t.has_index0 = pending.has_index0;
        t.pregap = pending.pregap;
        t.sector_size = pending.sector_size;
        sheet.tracks.push_back(t);
        last_committed = pending.number;
        // Closes the track, so INDEX 02 and above, or a second INDEX 01, adds nothing.
        pending.number = -1;
      }
    }
  }
  return sheet;
}

// Returns an empty path for a name with a ".." element. If nothing matches it returns the plain
// candidate, so the caller has to test for existence.
fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& name) {
  std::string rel = name;
  for (char& c : rel)
    if (c == '\\') c = '/';
  // The sheet may only point into its own folder's tree: a root or a drive prefix is dropped.
  if (rel.size() >= 2 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':') rel.erase(0, 2);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  for (const fs::path& element : fs::path(rel))
    if (element == "..") return {};
  fs::path candidate = folder / fs::path(rel);

  std::error_code ec;
  // The exact spelling wins. The search below ignores case in the last element alone, so GAME.BIN
  // finds game.bin but the folders above must match as written.
  fs::file_status st = fs::status(candidate, ec);
  if (!ec && fs::exists(st)) return candidate;

  fs::path parent = candidate.parent_path();
  // A sheet opened by bare name has an empty folder, which cannot be listed. "." stands in for the
  // listing, while the result is built on the original parent.
  if (parent.empty()) parent = ".";
  ec.clear();
  if (!fs::is_directory(parent, ec) || ec) return candidate;
  const std::string want = cue_upper(candidate.filename().string());
  fs::directory_iterator it(parent, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string have = it->path().filename().string();
    if (have.size() == want.size() && cue_upper(have) == want) return candidate.parent_path() / it->path().filename();
  }
  return candidate;
}

// The extension is given with its dot, as in ".cue", because path::extension() includes it.
bool path_has_extension_ci(const fs::path& path, const char* extension) {
  const std::string ext = path.extension().string();
  return ext.size() == std::strlen(extension) && cue_upper(ext) == cue_upper(extension);
}

}  // namespace TessivaneV4
