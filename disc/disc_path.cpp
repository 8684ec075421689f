/*
 * Turns a chosen path into the path to mount, the file holding the data track, some flags and a
 * note for the user. resolve_disc_path branches on the extension: a cue sheet goes to resolve_cue,
 * which looks for a plain image when the sheet is unusable, while a raw image is checked against
 * the cue sheets in its folder. The path is made absolute first because the folder searches use
 * its parent path. File-system queries take an error_code, so a failed one counts as no match
 * instead of throwing.
 */
#include "disc/disc_path.h"

#include <system_error>

#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace TessivaneV4 {

namespace {

const char* const kImageExtensions[4] = {".bin", ".img", ".iso", ".car"};

fs::path absolute_or_self(const fs::path& path) {
  if (path.has_root_directory()) return path;
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  return (ec || path.empty()) ? path : out;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

bool is_present_file(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec && !fs::is_directory(path, ec);
}

// equivalent() recognises one file behind links or different spellings but needs both paths to
// exist. Otherwise the normalised text decides, so a/./b.bin still equals a/b.bin.
bool same_file_path(const fs::path& a, const fs::path& b) {
  if (path_exists(a) && path_exists(b)) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
  }
  return a.lexically_normal() == b.lexically_normal();
}

bool has_image_extension(const fs::path& path) {
  for (const char* ext : kImageExtensions)
    if (path_has_extension_ci(path, ext)) return true;
  return false;
}

bool sheet_names_file(const CueSheet& sheet, const fs::path& image) {
  if (!sheet.usable()) return false;
  for (const CueFileRef& f : sheet.files)
    if (same_file_path(f.path, image)) return true;
  return false;
}

// Accepts a sheet only if it is usable and names this image. For Game.bin, Game.cue is tried
// before the folder's other sheets; among those the first match in directory order wins, and that
// order is unspecified.
fs::path find_owning_cue(const fs::path& image) {
  fs::path candidate = image;
  candidate.replace_extension(".cue");
  if (path_exists(candidate) && sheet_names_file(parse_cue_sheet(candidate), image)) return candidate;
  std::error_code ec;
  const fs::path folder = image.parent_path();
  if (!fs::is_directory(folder, ec) || ec) return {};
  fs::directory_iterator it(folder, ec);
  // increment(ec) is used because ++ would throw on a read error; here an error just ends the
  // search.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, candidate)) continue;
    if (sheet_names_file(parse_cue_sheet(entry), image)) return entry;
  }
  return {};
}

// The first pass fixes the preference, so Game.bin beats Game.iso for Game.cue. The folder scan
// then catches extensions in another case, such as Game.BIN on a case-sensitive file system.
fs::path find_sibling_image(const fs::path& cue) {
  for (const char* ext : kImageExtensions) {
    fs::path candidate = cue;
    candidate.replace_extension(ext);
    if (is_present_file(candidate)) return candidate;
  }
  std::error_code ec;
  const fs::path folder = cue.parent_path();
  if (!fs::is_directory(folder, ec) || ec) return {};
  const fs::path stem = cue.stem();
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (entry.stem() == stem && has_image_extension(entry)) return entry;
  }
  return {};
}

fs::path data_file_of(const CueSheet& sheet, const fs::path& fallback) {
  // An index past the end means the sheet has no data file to offer, so the bound check must
  // precede the lookup.
  const uint64_t index = sheet.data_file_index();
  return index < sheet.files.size() ? sheet.files[index].path : fallback;
}

std::string name_of(const fs::path& path) { return path.filename().string(); }

void resolve_cue(DiscPathResolution& r) {
  const CueSheet sheet = parse_cue_sheet(r.requested);
  if (sheet.usable()) {
    r.mounted_via_cue = true;
    r.data_path = data_file_of(sheet, r.requested);
    return;
  }
  fs::path pick;
  const uint64_t index = sheet.data_file_index();
  // The sheet's data file is preferred over its other files, since the first existing binary may
  // hold a different track.
  if (index < sheet.files.size() && sheet.files[index].is_binary && sheet.files[index].exists) {
    pick = sheet.files[index].path;
  } else {
    for (const CueFileRef& f : sheet.files) {
      if (f.is_binary && f.exists) {
        pick = f.path;
        break;
      }
    }
  }
  if (pick.empty()) pick = find_sibling_image(r.requested);
  const std::string cue = name_of(r.requested);
  // No track file to read: the cue sheet's own text is not the disc's data.
  r.data_path.clear();
  // Without a pick, mount_path keeps naming the cue sheet and data_path stays empty, leaving only
  // the note to explain.
  if (!pick.empty()) {
    r.mount_path = absolute_or_self(pick);
    r.data_path = r.mount_path;
    r.cue_fallback = true;
    r.note = "The cue sheet \"" + cue + "\" does not resolve to a usable BINARY payload; falling back to \"" +
             name_of(r.mount_path) + "\". CD audio tracks described by the cue will not be available.";
    return;
  }
  if (!sheet.ok) {
    r.note = "The cue sheet \"" + cue + "\" could not be read.";
  } else if (sheet.has_non_binary_file()) {
    r.note = "The cue sheet \"" + cue +
             "\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot be "
             "mounted.";
  } else if (sheet.files.empty()) {
    r.note = "The cue sheet \"" + cue + "\" names no FILE.";
  } else {
    std::string list;
    for (const CueFileRef& f : sheet.files) {
      if (f.exists) continue;
      if (!list.empty()) list += ", ";
      list += "\"" + f.name + "\"";
    }
    r.note = "The cue sheet \"" + cue + "\" references files that are not next to it: " + list + ".";
  }
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& chosen) {
  DiscPathResolution r;
  r.requested = absolute_or_self(chosen);
  r.mount_path = r.requested;
  r.data_path = r.requested;
  if (r.requested.empty() || path_has_extension_ci(r.requested, ".chd")) return r;
  if (path_has_extension_ci(r.requested, ".cue")) {
    resolve_cue(r);
    return r;
  }
  if (!has_image_extension(r.requested)) return r;
  const fs::path cue = find_owning_cue(r.requested);
  if (cue.empty()) return r;
  // find_owning_cue returns just the path, so the sheet is parsed again for its data file and
  // track count.
  const CueSheet sheet = parse_cue_sheet(cue);
  r.mount_path = absolute_or_self(cue);
  r.data_path = data_file_of(sheet, r.requested);
  r.mounted_via_cue = true;
  r.switched_to_cue = true;
  // A single-track sheet is still mounted in place of the image, but without a note.
  if (sheet.tracks.size() >= 2)
    r.note = "Mounting \"" + name_of(r.mount_path) + "\" instead of \"" + name_of(r.requested) + "\" so the disc's " +
             std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
  return r;
}

}  // namespace TessivaneV4
