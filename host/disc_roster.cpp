/*
 * Maps paths to positions in the game's disc list and derives serials from those positions. The
 * index lookup is the base: disc selection and the expected serial both build on it. Roster and
 * serial lists are 0-based and run in parallel, while selected and program disc numbers are
 * 1-based, hence the steps of one between them. The serial helpers bring different spellings to
 * one form for comparing and display.
 */
#include "host/disc_roster.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "config/config_paths.h"
#include "disc/disc_path.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

// Drops the extension so that a cue sheet and the BIN beside it count as the same disc. When no
// absolute path can be had, the path is used as given.
std::string roster_location_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = host_absolute(path, ec);
  if (ec || abs.empty()) abs = path;
  abs = abs.lexically_normal();
  abs.replace_extension();
  return abs.generic_string();
}

std::string roster_name_key(const fs::path& path) {
  std::string stem = path.stem().string();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

bool roster_has_number(const std::vector<int32_t>& numbers, int32_t n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

}  // namespace

// A location match wins over a name match, so the name is tried only when no entry lies at the
// same place.
int disc_roster_index(const std::vector<fs::path>& roster, const fs::path& path) {
  if (path.empty()) return -1;
  const std::string location = roster_location_key(path);
  for (size_t i = 0; i < roster.size(); ++i)
    if (roster_location_key(roster[i]) == location) return static_cast<int>(i);
  const std::string name = roster_name_key(path);
  int found = -1;
  for (size_t i = 0; i < roster.size(); ++i) {
    if (roster_name_key(roster[i]) != name) continue;
    // Two entries with the same stem, such as a/Disc1.cue and b/disc1.cue, leave the name
    // ambiguous, and guessing could pick the wrong disc.
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

fs::path disc_roster_selected(const std::vector<fs::path>& roster, int selected, const fs::path& current) {
  if (roster.size() < 2 || selected < 1 || selected > static_cast<int>(roster.size())) return current;
  // Keeps the current spelling of the path, for example its .bin where the roster names the .cue.
  // A path outside the roster gives 0 here, which no valid selection equals.
  if (disc_roster_index(roster, current) + 1 == selected) return current;
  return roster[static_cast<size_t>(selected - 1)];
}

std::string disc_roster_expected_serial(const std::vector<fs::path>& roster, const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const fs::path& path,
                                        const std::string& fallback) {
  if (serials.empty()) return fallback;
  const int index = disc_roster_index(roster, path);
  // With program discs {1}, the path of disc 2 takes the fallback even though the set has a serial
  // for it.
  if (!program_discs.empty() && index >= 0 && !roster_has_number(program_discs, index + 1)) return fallback;
  if (index >= 0 && index < static_cast<int>(serials.size()) && !serials[static_cast<size_t>(index)].empty())
    return serials[static_cast<size_t>(index)];
  // Reached for a disc outside the roster and for a roster disc whose serial is missing or blank.
  return {};
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& roster,
                                                 const std::vector<int32_t>& program_discs) {
  if (program_discs.empty()) return roster;
  std::vector<fs::path> subset;
  // Numbers outside the roster are dropped silently, and a repeated number yields a repeated
  // entry.
  for (const int32_t n : program_discs)
    if (n >= 1 && n <= static_cast<int32_t>(roster.size())) subset.push_back(roster[static_cast<size_t>(n - 1)]);
  return subset;
}

// Keeps letters and digits only, then looks for four letters and five digits: "abcd_123.45"
// becomes ABCD12345 and then ABCD-12345.
std::string disc_roster_serial_key(const std::string& serial) {
  std::string a;
  for (const char c : serial)
    if (std::isalnum(static_cast<unsigned char>(c))) a.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const auto alpha = [&](size_t i) { return std::isalpha(static_cast<unsigned char>(a[i])) != 0; };
  const auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(a[i])) != 0; };
  if (a.size() >= 5) {
    const bool fifth_letter = alpha(4);
    const size_t at = fifth_letter ? 5 : 4;
    // A fifth letter before the digits is accepted and left out of the key, so "ABCDP-12345" also
    // gives ABCD-12345. The length test comes first and keeps the index lookups inside the string.
    bool ok = a.size() >= (fifth_letter ? 10u : 9u);
    for (size_t i = 0; ok && i < at; ++i) ok = alpha(i);
    for (size_t i = at; ok && i < at + 5; ++i) ok = digit(i);
    if (ok) return a.substr(0, 4) + "-" + a.substr(at, 5);
  }
  std::string upper = serial;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string disc_roster_serial_list(const std::vector<std::string>& serials) {
  std::string out;
  for (const std::string& s : serials) {
    if (s.empty()) continue;
    const std::string key = disc_roster_serial_key(s);
    if (!out.empty()) out += ", ";
    // Ten characters with a hyphen at index 4 mark a key; other serials are shown as written.
    out += key.size() == 10 && key[4] == '-' ? key : s;
  }
  return out;
}

}  // namespace TessivaneV4
