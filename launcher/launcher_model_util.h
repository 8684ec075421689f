// Small helpers of the launcher model: bounded texts, whole-file reads and copies, the import that
// keeps a backup, the path forms used to compare ROM paths, the transfer-pak inspection and the
// seat helpers. They keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>

struct LauncherModel;

// Copies `text` (null counts as "") into `dst`, cut at capacity - 1 and terminated; nothing for a
// null `dst` or capacity 0.
void lm_copy(char* dst, size_t capacity, const char* text);
template <size_t N>
inline void lm_copy(char (&dst)[N], const char* text) {
  lm_copy(dst, N, text);
}
// Appends formatted text after the buffer's text, cut to the capacity; nothing unless at least two
// bytes are left.
void lm_appendf(char* buf, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The same with the capacity fixed at 640 (the requirement text).
void lm_appendf640(char* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 1 when `path` is not empty and opens for reading.
int lm_readable(const char* path);
// The part of a path after its last "/" or "\".
const char* lm_file_name(const char* path);
// Reads a whole file into a new buffer the caller frees (free()); an empty file gives a 1-byte
// buffer and length 0. 0 on any failure, with the outputs untouched.
int lm_read_whole_file(const char* path, uint8_t** out, size_t* length);
// Replaces `target` by a copy of `source` so that a reader never sees a torn target; an existing
// target is kept as target + ".bak" first. 1 on success; 0 with the target unchanged.
int lm_import_file_atomic(const char* source, const char* target);
// The comparison key of a path: without its last extension, "\" turned into "/". Its length; 0 (and
// an empty key) for an empty path or one of 512 characters or more. `out` holds 512 bytes.
size_t lm_path_key(const char* path, char* out);
// The lower-case file name without its extension, at most 127 characters; `out` holds 128 bytes.
size_t lm_path_stem(const char* path, char* out);
// Asks the game's transfer-pak callback about pak port `port` (0..3) again.
void lm_inspect_tpak(LauncherModel* model, int port);
// Exchanges every per-player input setting of players 1 and 2; twice restores them.
void swap_seats_0_1(LauncherModel* model);
// The pad mode a player gets after its input source changed.
void apply_default_pad_mode_for_source(LauncherModel* model, int player);
