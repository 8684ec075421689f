// The player's own list of lobby accounts to ignore (chat hidden) or block (hidden everywhere, and the
// matchmaker is asked not to pair them), kept in moderation.ini in a folder fixed at load time. Keys are
// the lobby's opaque account ids; the stored name is only a label. UI thread only.
#pragma once

#include <cstddef>

// Empties the list, remembers "<folder>/moderation.ini" ("." for a null or empty folder) and reads it
// when it exists. Lines with ids the list would refuse (see kesh_moderation_set) are skipped.
void kesh_moderation_load(const char* folder);
// Publishes the file atomically: 0 on success, -1 before any load or when writing fails.
int kesh_moderation_save();
// Level of the first entry with that id: 1 ignored, 2 blocked, 0 absent (or null / empty id).
int kesh_moderation_level(const char* account_id);
int kesh_moderation_is_ignored(const char* account_id);
int kesh_moderation_is_blocked(const char* account_id);
// Lists, relabels or (level 0) removes every entry of the id, then saves. Refused (nothing changes,
// returns 0): null or empty ids, ids with control characters, "=" or ";", ids starting with "[" or
// "#", level 0 for an unlisted id, and new ids when 512 are listed. Ids are cut to 39 bytes, names to
// 63, and control characters in names become spaces. Returns 1 when changed and saved, -1 when
// changed but the save failed (also before any load; a message then goes to stderr after a load).
int kesh_moderation_set(const char* account_id, const char* name, int level);
int kesh_moderation_count();
// Copies entry `index` into the buffers that are non-null with a non-zero size; 0 outside the list.
int kesh_moderation_get(int index, char* id, size_t id_size, char* name, size_t name_size, int* level);
// The blocked ids joined by ";" (whole ids only, as many as fit with the terminator); returns the
// length of the full list. A null buffer only measures.
size_t kesh_moderation_blocked_list(char* buffer, size_t size);
