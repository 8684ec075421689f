// File choices for mod text options: a plug-in or the host registers, per option, a heading and file
// patterns, and the mod screens offer a file browser for that option and store the chosen path.
#pragma once

#include <cstdint>

struct KeshLauncherCModProvider;

// The caller's record; copied on registration.
struct KeshLauncherCModTextPath {
  char title[128];
  int32_t pattern_count;  // 0..8
  char patterns[8][64];   // the first pattern_count non-empty
};

extern "C" {
// Registers (or replaces) the description for one option of the owner; a null description removes the
// entry. 1 on success; 0 on bad identifiers or description, or when 128 entries are held already.
int32_t kesh_launcher_register_mod_text_path_v1(const void* owner, const char* package_id, const char* feature_id,
                                                const char* option_id, const KeshLauncherCModTextPath* desc);
// Clears out (when given), then copies the matching description into it: 1 when one matched, else 0.
int32_t kesh_launcher_get_mod_text_path_v1(const void* owner, const char* package_id, const char* feature_id,
                                           const char* option_id, KeshLauncherCModTextPath* out);
void kesh_launcher_unregister_mod_text_paths(const void* owner);
}

// Stores a chosen path through the provider: a feature option when feature_id is non-empty, else a
// package option. 1 when the provider accepted it; 0 for a missing argument, slot, or a value over 127.
int32_t launcher_mod_text_path_set(const KeshLauncherCModProvider* provider, const char* package_id,
                                   const char* feature_id, const char* option_id, const char* value);
