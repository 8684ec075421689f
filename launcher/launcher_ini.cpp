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
  if (!f) return errno == ENOENT ? ReadState::kMissing : ReadState::kUnreadable;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) {
    out->clear();
    return ReadState::kUnreadable;
  }
  return ReadState::kRead;
}

bool publish_text(const char* path, const std::string& text, const char* prefix) {
  if (!path || !*path) return false;
  struct stat st {};
  if (::stat(path, &st) == 0) {
    // Only a file we can read back may be replaced: an edit must never drop content we never saw.
    bool readable = false;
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
  if (!psx::atomic_write_file(path, text.data(), text.size(), &error)) {
    std::fprintf(stderr, "%scannot write %s: %s\n", prefix, path, error.c_str());
    return false;
  }
  return true;
}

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

bool is_blank_line(std::string_view s) { return skip_blanks(s) == s.size(); }

// The header name of a line, or false when the line is not a header.
bool header_name(std::string_view line, std::string_view* name) {
  const size_t i = skip_blanks(line);
  if (i >= line.size() || line[i] != '[') return false;
  const size_t close = line.find(']', i + 1);
  *name = line.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
  return true;
}

// True when the text at `i` is `key` (ignoring case) followed by blanks and "=".
bool key_at(std::string_view line, size_t i, const std::string& key) {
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
  // Lines as views into the text; the written file is the lines joined with line feeds, the new
  // entry replacing or inserted at one place.
  std::vector<std::string_view> lines;
  lines.reserve(64);
  const std::string_view all(text);
  for (size_t start = 0; start < all.size();) {
    size_t nl = all.find('\n', start);
    if (nl == std::string_view::npos) nl = all.size();
    std::string_view line = all.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  std::string out;
  out.reserve(text.size() + entry.size() + header.size() + 4);
  auto put = [&out](std::string_view l) {
    out.append(l);
    out.push_back('\n');
  };
  if (lines.empty()) {
    put(header);
    put(entry);
  } else {
    size_t s = 0, e = 0;
    bool found = false;
    std::string_view name;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!header_name(lines[i], &name)) continue;
      if (!found) {
        if (name.size() == sec.size() && strncasecmp(name.data(), sec.c_str(), sec.size()) == 0) {
          found = true;
          s = i + 1;
          e = lines.size();
        }
      } else {
        e = i;
        break;
      }
    }
    if (!found) {
      for (std::string_view l : lines) put(l);
      if (!lines.back().empty()) put("");
      put(header);
      put(entry);
    } else {
      size_t at = e;
      for (size_t i = s; i < e && at == e; ++i) {
        const size_t j = skip_blanks(lines[i]);
        if (j < lines[i].size() && lines[i][j] != '#' && key_at(lines[i], j, k)) at = i;
      }
      for (size_t i = s; i < e && at == e; ++i) {
        size_t j = skip_blanks(lines[i]);
        if (j < lines[i].size() && lines[i][j] == '#' && key_at(lines[i], skip_blanks(lines[i], j + 1), k)) at = i;
      }
      size_t insert = s;
      if (at == e)
        for (size_t i = s; i < e; ++i)
          if (!is_blank_line(lines[i])) insert = i + 1;
      for (size_t i = 0; i <= lines.size(); ++i) {
        if (at == e && i == insert) put(entry);
        if (i == lines.size()) break;
        put(at != e && i == at ? std::string_view(entry) : lines[i]);
      }
    }
  }
  launcher_files::publish_text(path, out, "[Keybinds] ");
}
