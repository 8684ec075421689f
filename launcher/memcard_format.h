// A blank, formatted PS1 memory-card image (raw 131,072 bytes) in a new file.
#pragma once

// Creates `path` holding a blank card: the image goes to a temporary that is flushed to disk and then
// hard-linked to `path`, so an existing file is never overwritten and a failure leaves nothing under
// the name. 0 on success, -1 otherwise (a null or empty path, an existing file, a missing folder).
int kesh_memcard_format_file(const char* path);
