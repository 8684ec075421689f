/*
 * Changes one key of an ini file in place, and offers the whole-file reading, guarded replacing
 * and line cleaning that this needs. launcher_ini_kv_write takes the old text from read_text,
 * finds where the key belongs as byte offsets, and gives publish_parts a list of slices: old
 * bytes, the new line, old bytes. The slices point into the text, so it must not change once the
 * first one is taken. A missing file counts as empty text, while an unreadable one stops the edit,
 * both when reading and again when publishing.
 */
#include "launcher/launcher_ini.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"

namespace launcher_files {

ReadState read_text(const char* path, std::string* out) {
  out->clear();
  if (!path || !*path) return ReadState::kMissing;
  std::FILE* f = std::fopen(path, "rb");
  // Only ENOENT counts as missing. A file closed to us by its permissions must come back as
  // unreadable, or a writer would take it for empty and replace it.
  if (!f) return errno == ENOENT ? ReadState::kMissing : ReadState::kUnreadable;
  // One read of the whole file: binding files are small, but config.ini can be large.
  struct stat st {};
  // The size is only a first guess: the resize after the read trims the text if the file turned
  // out shorter, and the loop below collects whatever lies beyond it, or everything when no size
  // is known.
  if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out->resize(static_cast<size_t>(st.st_size));
  size_t have = std::fread(out->data(), 1, out->size(), f);
  out->resize(have);
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  // The error flag has to be fetched before fclose. Text read up to an error is dropped, so a
  // caller cannot mistake part of a file for the whole.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) {
    out->clear();
    return ReadState::kUnreadable;
  }
  return ReadState::kRead;
}

bool publish_parts(const char* path, const psx::AtomicWritePart* parts, size_t count, const char* prefix) {
  if (!path || !*path) return false;
  struct stat st {};
  if (::stat(path, &st) == 0) {
    // Only a file we can read back may be replaced: an edit must never drop content we never saw.
    bool readable = false;
    // Directories and devices count as unreadable, so they are never replaced. An empty regular
    // file passes, since reading 0 bytes without an error is enough.
    if (S_ISREG(st.st_mode)) {
      if (std::FILE* f = std::fopen(path, "rb")) {
        char byte;
        readable = std::fread(&byte, 1, 1, f) == 1 || !std::ferror(f);
        std::fclose(f);
      }
    }
    if (!readable) {
      std::fprintf(stderr, "%s%s cannot be read; left unchanged\n", prefix, path);
      return false;
    }
  }
  std::string error;
  if (!psx::atomic_write_file_parts(path, parts, count, psx::AtomicWriteOptions{}, &error)) {
    std::fprintf(stderr, "%scannot write %s: %s\n", prefix, path, error.c_str());
    return false;
  }
  return true;
}

bool publish_text(const char* path, const std::string& text, const char* prefix) {
  const psx::AtomicWritePart part{text.data(), text.size()};
  return publish_parts(path, &part, 1, prefix);
}

std::string ini_trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n\f\v");
  // Text of blanks only has to leave here, because substr throws when its start is npos. For "  a
  // b " the bounds are 2 and 4, giving the 3 characters "a b".
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

bool ini_next_line(std::FILE* f, char* buf, size_t size) {
  while (std::fgets(buf, static_cast<int>(size), f)) {
    // With a size of 8, the line "abcdefghij" yields "abcdefg" without a line feed; the rest is
    // then read away and the loop goes on to the next line. The feof test accepts a last line that
    // has no line feed.
    if (std::strchr(buf, '\n') || std::feof(f)) return true;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
  }
  return false;
}

// Each control character becomes one space, so the length stays the same, and a line feed inside a
// value cannot start a line of its own. Null gives an empty string.
std::string ini_clean(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

}  // namespace launcher_files

char* read_whole(const char* path, size_t* out_length) {
  if (out_length) *out_length = 0;
  std::string text;
  if (launcher_files::read_text(path, &text) != launcher_files::ReadState::kRead) return nullptr;
  char* buf = static_cast<char*>(std::malloc(text.size() + 1));
  if (!buf) return nullptr;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  if (out_length) *out_length = text.size();
  return buf;
}

namespace {

size_t skip_blanks(std::string_view s, size_t i = 0) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// The header name of a line, or false when the line is not a header.
bool header_name(std::string_view line, std::string_view* name) {
  const size_t i = skip_blanks(line);
  if (i >= line.size() || line[i] != '[') return false;
  // Without a closing bracket the rest of the line is the name; text after the bracket is ignored.
  const size_t close = line.find(']', i + 1);
  *name = line.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
  return true;
}

// True when the text at `i` is `key` (ignoring case) followed by blanks and "=".
bool key_at(std::string_view line, size_t i, const std::string& key) {
  // The subtraction needs i to be at most line.size(), which holds for results of skip_blanks. The
  // "=" test below makes the match cover the whole key: "Up" does not match "Upper = 1".
  if (line.size() - i < key.size() || strncasecmp(line.data() + i, key.c_str(), key.size()) != 0) return false;
  const size_t j = skip_blanks(line, i + key.size());
  return j < line.size() && line[j] == '=';
}

}  // namespace

void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !*path || !section || !key) return;
  const std::string sec = launcher_files::ini_clean(section), k = launcher_files::ini_clean(key);
  std::string entry = k + " = " + launcher_files::ini_clean(value);
  if (entry.size() > 767) entry.resize(767);
  std::string header = "[" + sec + "]";
  if (header.size() > 95) header.resize(95);

  std::string text;
  if (launcher_files::read_text(path, &text) == launcher_files::ReadState::kUnreadable) {
    std::fprintf(stderr, "[Keybinds] %s cannot be read; left unchanged\n", path);
    return;
  }
  // The file is written with line feeds only; a CRLF file is normalised first (rare). The common
  // case then writes the old bytes around the one changed line without copying them.
  if (text.find('\r') != std::string::npos) {
    std::string lf;
    lf.reserve(text.size());
    // A carriage return goes only when a line feed or the end of the text follows; one in the
    // middle of a line is kept.
    for (size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))) lf.push_back(text[i]);
    text.swap(lf);
  }
  const std::string_view all(text);
  const bool final_lf = !all.empty() && all.back() == '\n';
  // The parts hold pointers, not copies, so this byte needs an address that lasts until
  // publish_parts returns.
  static const char kLf = '\n';
  std::vector<psx::AtomicWritePart> parts;
  auto add = [&parts](const void* data, size_t size) {
    if (size) parts.push_back({data, size});
  };
  auto add_view = [&add](std::string_view v) { add(v.data(), v.size()); };

  if (all.empty()) {
    add_view(header);
    add(&kLf, 1);
    add_view(entry);
    add(&kLf, 1);
  } else {
    // One walk over the lines: the section's body [s, e) as byte offsets, the first active and the
    // first commented-out line of the key, and the end of the body's last non-blank line.
    bool found = false;
    size_t s = 0, active_at = 0, active_end = 0, comment_at = 0, comment_end = 0, last_filled = 0;
    bool active = false, commented = false, have_filled = false;
    std::string_view last_line;
    for (size_t start = 0; start < all.size();) {
      size_t nl = all.find('\n', start);
      if (nl == std::string_view::npos) nl = all.size();
      const std::string_view line = all.substr(start, nl - start);
      last_line = line;
      std::string_view name;
      if (header_name(line, &name)) {
        // The next header ends the section, so a second section of the same name is never
        // searched.
        if (found) break;
        if (name.size() == sec.size() && strncasecmp(name.data(), sec.c_str(), sec.size()) == 0) {
          found = true;
          s = nl < all.size() ? nl + 1 : all.size();
        }
      } else if (found) {
        const size_t j = skip_blanks(line);
        if (j < line.size()) {
          have_filled = true;
          // Points just past the line feed, which makes it the place where a new key can be
          // inserted.
          last_filled = nl < all.size() ? nl + 1 : all.size();
          if (line[j] != '#') {
            // The first active line wins; later duplicates of the key are kept as they are.
            if (!active && key_at(line, j, k)) {
              active = true;
              active_at = start;
              active_end = nl;
            }
          } else if (!commented && key_at(line, skip_blanks(line, j + 1), k)) {
            commented = true;
            comment_at = start;
            comment_end = nl;
          }
        }
      }
      start = nl + 1;
    }
    if (!found) {
      add_view(all);
      if (!final_lf) add(&kLf, 1);
      // Leaves a blank line before the new section unless the text already ends with one.
      if (!last_line.empty()) add(&kLf, 1);
      add_view(header);
      add(&kLf, 1);
      add_view(entry);
      add(&kLf, 1);
    } else if (active || commented) {
      // An active line is preferred to a commented one. Setting A to 2 in "[K]\nA = 1\n" gives
      // from 4 and to 9, so the parts are "[K]\n", "A = 2" and "\n".
      const size_t from = active ? active_at : comment_at, to = active ? active_end : comment_end;
      add_view(all.substr(0, from));
      add_view(entry);
      add_view(all.substr(to));
      if (!final_lf) add(&kLf, 1);
    } else {
      // Keeps the blank lines before the next section below the new key; a section with nothing in
      // it takes the key right after its header.
      const size_t at = have_filled ? last_filled : s;
      add_view(all.substr(0, at));
      if (at == all.size() && !final_lf) add(&kLf, 1);
      add_view(entry);
      add(&kLf, 1);
      add_view(all.substr(at));
      if (at < all.size() && !final_lf) add(&kLf, 1);
    }
  }
  launcher_files::publish_parts(path, parts.data(), parts.size(), "[Keybinds] ");
}
