#include "launcher/launcher_ini.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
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
    std::string probe;
    if (!S_ISREG(st.st_mode) || read_text(path, &probe) != ReadState::kRead) {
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

size_t skip_blanks(const std::string& s, size_t i = 0) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

bool is_blank_line(const std::string& s) { return skip_blanks(s) == s.size(); }

// The header name of a line, or false when the line is not a header.
bool header_name(const std::string& line, std::string* name) {
  const size_t i = skip_blanks(line);
  if (i >= line.size() || line[i] != '[') return false;
  const size_t close = line.find(']', i + 1);
  *name = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  return true;
}

// True when the text at `i` is `key` (ignoring case) followed by blanks and "=".
bool key_at(const std::string& line, size_t i, const std::string& key) {
  if (line.size() - i < key.size() || strncasecmp(line.c_str() + i, key.c_str(), key.size()) != 0) return false;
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
  std::vector<std::string> lines;
  lines.reserve(64);
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    const bool last = nl == std::string::npos;
    if (last) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  if (lines.empty()) {
    lines = {header, entry};
  } else {
    size_t s = 0, e = 0;
    bool found = false;
    std::string name;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!header_name(lines[i], &name)) continue;
      if (!found) {
        if (name.size() == sec.size() && strcasecmp(name.c_str(), sec.c_str()) == 0) {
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
      if (!lines.back().empty()) lines.emplace_back();
      lines.push_back(header);
      lines.push_back(entry);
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
      if (at != e) {
        lines[at] = entry;
      } else {
        size_t insert = s;
        for (size_t i = s; i < e; ++i)
          if (!is_blank_line(lines[i])) insert = i + 1;
        lines.insert(lines.begin() + static_cast<long>(insert), entry);
      }
    }
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  launcher_files::publish_text(path, out, "[Keybinds] ");
}
