// Why a start could not go on, for the run report written at exit: the first start refusal of the
// run (kind, title, message), the launcher's last BIOS and disc status lines and a warning about the
// mounted disc.
//
// Every text that comes from outside is kept with the folder part of file paths cut out, so that a
// report never shows the user's folders. The records are plain process-wide texts without a lock:
// they are written on the main thread during start-up and read when the run report is written (a
// report written from a crash handler may then show a partial text). The JSON writers allocate
// nothing, so the report can call them from a signal handler.
#pragma once

#include <cstddef>

// Stores the refusal when kind is not null or empty and none is kept yet: the kind unchanged (at most
// 47 characters), title and message with folders cut (95 and 1023 characters).
void psx_start_refusal_set(const char* kind, const char* title, const char* message);
// The kept refusal's kind, or null when none.
const char* psx_start_refusal_kind();
// Row "bios" or "disc" (exact names) keeps `text` as that status line (folders cut, at most 319
// characters); other rows and a null row are ignored.
void psx_start_note_launcher(const char* row, const char* text);
// Replaces the disc warning (folders cut, at most 1023 characters); null empties it.
void psx_disc_warning_set(const char* text);
// Empties the refusal and both status lines; the disc warning stays.
void psx_start_refusal_reset();

// The folder-cutting copy, line by line (a line feed is copied): in each line everything from the
// first path start to the last '/' or '\\' of the line is dropped. A path starts at a drive letter
// with ":/" or ":\\" not preceded by a letter or digit, at "\\\\" not preceded by a backslash, or
// at a '/' that begins the line or follows a tab, space, quote, apostrophe, '(' or '=' and is
// followed by neither a space nor '/' but by another '/' later in the line. Stops when dst is full
// and always terminates; nothing happens for a null dst or capacity 0.
void psx_start_refusal_without_folders(char* dst, size_t capacity, const char* text);

// The three report values as JSON, each the number of characters written (0 for a null buffer or
// size 0). A value that does not fit is written as null; null itself needs 5 bytes, a smaller buffer
// gets the empty text. Buffers of 7072, 3904 and 6148 bytes always hold the whole value.
//   refusal: {"kind": K, "title": T, "message": M}, null without a refusal;
//   status:  {"bios": B, "disc": D}, null when both lines are empty;
//   warning: one JSON string, null when empty.
size_t psx_start_refusal_json(char* buffer, size_t size);
size_t psx_start_launcher_status_json(char* buffer, size_t size);
size_t psx_disc_warning_json(char* buffer, size_t size);

// Appends `text` (null counts as empty) as a JSON string literal at *position, terminated: carriage
// returns dropped; quote, backslash and line feed escaped; other control bytes become spaces;
// well-formed UTF-8 is copied and every other byte of 128 or more becomes \u00XX. Returns 1 and moves
// *position just after the closing quote, or 0 with *position unchanged when it does not fit.
int put_json_string(char* dst, size_t size, size_t* position, const char* text);
