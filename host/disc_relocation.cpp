// The disc relocation file of a resumed state: "PSX-ROSTER-RELOCATION-1", the state and route
// digests, the roster size, then one tab-separated entry per roster disc mapping its recorded path to
// a local image bound by its SHA-256. Any defect rejects the whole file; nothing is reported here.
#include "host/disc_relocation.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Room for the largest file the other limits allow: eight entries of two 4095-byte paths, a
// digest, a digit, three tabs and a newline take 66072 bytes, and the four lines before them 156.
constexpr uintmax_t kMaxBytes = 67200;
constexpr size_t kMaxPath = 4095;
constexpr size_t kMaxDiscs = 8;

// Lower case only, because digests are compared as plain text further on; an upper-case digest is
// refused instead of converted.
bool lower_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A carriage return is refused too, so an entry line ending in CR LF fails on its local path.
bool path_field(const std::string& s) {
  return !s.empty() && s.size() <= kMaxPath && s.find_first_of("\r\n") == std::string::npos;
}

// Reads one line ending with "\n" (or the file's end after at least one byte); false at the end.
bool next_line(const std::string& text, size_t* at, std::string* line) {
  // The cursor moves past the newline, so a final newline does not produce an extra empty line.
  if (*at >= text.size()) return false;
  const size_t nl = text.find('\n', *at);
  const size_t end = nl == std::string::npos ? text.size() : nl;
  *line = text.substr(*at, end - *at);
  *at = nl == std::string::npos ? text.size() : nl + 1;
  return true;
}

}  // namespace

namespace psx_tas_disc_relocation {

bool load(const std::string& file, const std::string& state_digest, const std::string& route_digest,
          const std::vector<fs::path>& roster, const std::string& mounted,
          std::string (*disc_digest)(const std::string& path), std::vector<fs::path>* out) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec || size > kMaxBytes) return false;
  if (roster.empty() || roster.size() > kMaxDiscs || !lower_hex64(state_digest) || !lower_hex64(route_digest) ||
      mounted.empty() || !disc_digest || !out)
    return false;
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Checked again on the bytes really read, since the file can change after its size was taken.
    if (text.size() > kMaxBytes) return false;
  }
  size_t at = 0;
  std::string line;
  const std::string n = std::to_string(roster.size());
  if (!next_line(text, &at, &line) || line != "PSX-ROSTER-RELOCATION-1") return false;
  if (!next_line(text, &at, &line) || line != state_digest) return false;
  if (!next_line(text, &at, &line) || line != route_digest) return false;
  if (!next_line(text, &at, &line) || line != n) return false;
  std::vector<fs::path> relocated;
  std::set<fs::path> olds, news;
  for (size_t i = 1; i <= roster.size(); ++i) {
    if (!next_line(text, &at, &line)) return false;
    // A std::string can carry a NUL byte, but C file functions would stop at it and see a shorter
    // path than the one checked here.
    if (line.find('\0') != std::string::npos) return false;
    size_t tabs = 0;
    for (char c : line) tabs += c == '\t';
    // Exactly three tabs give four fields, so the three searches below succeed and a path
    // containing a tab is refused.
    if (tabs != 3) return false;
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
    const std::string number = line.substr(0, t1), digest = line.substr(t1 + 1, t2 - t1 - 1);
    const std::string recorded = line.substr(t2 + 1, t3 - t2 - 1), local = line.substr(t3 + 1);
    // The number is compared as text with the expected position, so entries must come in roster
    // order and "01" does not pass for 1.
    if (number != std::to_string(i) || !lower_hex64(digest) || !path_field(recorded) || !path_field(local))
      return false;
    const fs::path old_path = fs::path(recorded).lexically_normal();
    if (old_path != roster[i - 1].lexically_normal()) return false;
    const fs::path new_path = fs::path(local).lexically_normal();
    // A relative local path would depend on the working directory.
    if (!new_path.has_root_directory()) return false;
    // Two entries may share neither a recorded nor a local path after normalisation.
    if (!olds.insert(old_path).second || !news.insert(new_path).second) return false;
    // Comes after the text checks, so the image is looked at only for an entry that is otherwise
    // valid.
    if (disc_digest(new_path.string()) != digest) return false;
    relocated.push_back(new_path);
  }
  // Anything after the last entry rejects the file, even an empty line.
  if (next_line(text, &at, &line)) return false;
  // The mounted image has to be the new location of disc 1. The caller's roster is written only
  // after this last check, so a refusal leaves it untouched.
  if (fs::path(mounted).lexically_normal() != relocated.front()) return false;
  *out = std::move(relocated);
  return true;
}

}  // namespace psx_tas_disc_relocation
