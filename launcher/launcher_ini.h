// The launcher's one ini key writer, and the small file helpers its binding stores share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "common/atomic_file.h"

// Sets `key` = `value` (null value: empty) in `section` of the ini file at `path`, keeping every
// other line, comments and unknown keys included; creates the section or the file when missing. An
// existing key keeps its place; a commented-out "# key =" in the section is revived in place; a new
// key goes after the section's last non-blank line. Control characters in key and value become
// spaces. The file is published atomically; a file that exists but cannot be read is left alone
// with one "[Keybinds] " line on stderr.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// Reads a whole file into a new NUL-terminated buffer (free() it) and stores its byte count; an
// absent or unreadable file gives null and length 0.
char* read_whole(const char* path, size_t* out_length);

namespace launcher_files {

enum class ReadState { kMissing, kRead, kUnreadable };

// Reads a whole file; kMissing only when the path names no file at all.
ReadState read_text(const char* path, std::string* out);
// Publishes `text` at `path` (atomically). A file that exists but could not be read is never
// replaced: false, and `prefix` + one line on stderr. Other failures give false with one line too.
bool publish_text(const char* path, const std::string& text, const char* prefix);
// The same for content in pieces written back to back.
bool publish_parts(const char* path, const psx::AtomicWritePart* parts, size_t count, const char* prefix);
// Replaces control characters (below 0x20, and 0x7F) by spaces.
std::string ini_clean(const char* text);
// `s` without the blanks (space, tab, line feed, carriage return, form feed, vertical tab) at either end.
std::string ini_trim(const std::string& s);
// The next line of `f` into `buf` (at most size - 1 bytes, its line feed included). A line longer than
// that is skipped whole, so its tail is never read as a line of its own. False at the end of the file.
bool ini_next_line(std::FILE* f, char* buf, size_t size);

}  // namespace launcher_files
