// Publishing files: readers see the old content or the new one, never a torn write.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace psx {

// How a publish creates its temporary file "<path>.tmp.<pid>.<n>" (n from a process-wide counter
// starting at 1): the file mode (a file that is replaced keeps its own), and how many names to try when
// creating one fails (a name left by a crashed writer, a clash with another process).
struct AtomicWriteOptions {
  mode_t mode = 0644;
  int attempts = 1;
};

// One piece of the content; a publish writes its pieces back to back.
struct AtomicWritePart {
  const void* data;
  size_t size;
};

// Writes `size` bytes to a fresh temporary file beside `path`, flushes it to disk, then renames it
// over `path`. On failure nothing at `path` changes, the temporary is removed, and `error` (when
// given) says what failed ("destination has no filename" for a path ending in '/', "." or "..").
// Returns true on success. Every write, the flush and the close are checked before the rename.
bool atomic_write_file(const std::string& path, const void* data, size_t size, std::string* error = nullptr);

// The same, allocating nothing, for a signal handler.
bool atomic_write_file_signal_safe(const char* path, const void* data, size_t size);

// The same for content in several pieces, with the given creation options.
bool atomic_write_file_parts(const std::string& path, const AtomicWritePart* parts, size_t count,
                             const AtomicWriteOptions& options, std::string* error = nullptr);

// Publishes a new file without ever replacing one: the content goes to a fresh temporary, is flushed
// to disk and is hard-linked to `path` (renamed there exclusively where the file system refuses hard
// links). False (with `error`) when `path` already exists or anything fails; nothing is then left
// under `path` or as a temporary.
bool atomic_create_file(const std::string& path, const void* data, size_t size, mode_t mode = 0644,
                        std::string* error = nullptr);

// Publishes a copy of the file `source` at `path`, read in blocks (never whole in memory), with the
// guarantees of atomic_write_file.
bool atomic_copy_file(const std::string& source, const std::string& path, std::string* error = nullptr);

// Publishes a copy of `source` at `path` without ever replacing one (see atomic_create_file): false
// (with `error`, and errno EEXIST) when `path` already exists.
bool atomic_create_copy(const std::string& source, const std::string& path, std::string* error = nullptr);

// Publishes a file the caller finished writing: `finished` (beside `path`, on its file system) is
// flushed to disk and renamed over `path`, taking the permissions of the file it replaces. On failure
// `path` is left as it was, `finished` is removed and `error` names the path that failed.
bool atomic_publish_finished(const std::string& finished, const std::string& path, std::string* error = nullptr);

// Tests only: called with the temporary name after the content is on disk and before the rename, so a
// test can end the process at the worst moment. nullptr removes it.
void atomic_file_set_before_rename_hook(void (*hook)(const char* temp_path));
// Tests only: the hard link atomic_create_file makes (link(2) semantics); nullptr restores link(2).
void atomic_file_set_link_hook(int (*link_file)(const char* from, const char* to));

}  // namespace psx
