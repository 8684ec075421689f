// The gamepad bind store: for one console at a time, which SDL gamepad source drives each console
// button, as a general mapping and per-pad maps keyed by the pad's SDL joystick GUID, with a display
// name and a deadzone each, stored in input.ini ([gamepads], [mapping], [mapping.<guid>]; every other
// section is kept). One engine serves every console through a constant description (PadBindsLayout);
// the PS1, SNES and N64 entry points bind it to their layouts. Every change rewrites the file at once
// (published atomically; a file that exists but cannot be read is never replaced). UI thread only.
#pragma once

#include <cstdint>

struct PadBindsLayout {
  const char* const* button_names;
  const char* const* default_sources;  // an entry may be null: no default
  int32_t button_count;                // at most 24 are used
  int32_t cardinal_count;
  int32_t default_deadzone;
  int32_t key_width;  // 0: the longest button name, at least 11
  const char* file_header;
  const char* const* marker_prefixes;  // null-terminated, or null
  int32_t first_cardinal;
};

extern const PadBindsLayout kPsxPadLayout, kSnesPadLayout, kN64PadLayout;

// A null path means "input.ini" in the working folder.
void kesh_pad_binds_init(const PadBindsLayout* layout, const char* path);
void kesh_pad_binds_remember(const PadBindsLayout* layout, const char* path, const char* guid, const char* device_name,
                             int deadzone);
void kesh_pad_binds_save_profile(const PadBindsLayout* layout, const char* path, const char* guid, const char* name,
                                 int custom, int deadzone);
void kesh_pad_binds_rename(const PadBindsLayout* layout, const char* path, const char* guid, const char* new_name);
void kesh_pad_binds_delete(const PadBindsLayout* layout, const char* path, const char* guid);
// kind 1: SDL gamepad button `code`; kind 2: SDL gamepad axis `code`, "-" for a negative direction.
void kesh_pad_binds_set(const PadBindsLayout* layout, const char* path, const char* guid, int button, int kind, int code,
                        int direction);
void kesh_pad_binds_reset(const PadBindsLayout* layout, const char* path, const char* guid);
void kesh_pad_binds_label(const PadBindsLayout* layout, const char* path, const char* guid, int button, char* buffer,
                          int size);
int kesh_pad_binds_known_count(const PadBindsLayout* layout, const char* path);
int kesh_pad_binds_known_at(const PadBindsLayout* layout, const char* path, int n, char* guid, int guid_size, char* name,
                            int name_size);
void kesh_pad_binds_name(const PadBindsLayout* layout, const char* path, const char* guid, char* buffer, int size);
int kesh_pad_binds_name_is_custom(const PadBindsLayout* layout, const char* path, const char* guid);
int kesh_pad_binds_deadzone(const PadBindsLayout* layout, const char* path, const char* guid);
void kesh_pad_binds_sibling_path(const char* path, const char* file_name, char* buffer, int size);

// The label of a pad without a usable name: "Controller …" and the GUID's last 8 characters, or
// "Controller <guid>" for a shorter GUID, or "Controller". Serves both the remembered-pad list and the
// launcher's seat names.
void pad_binds_fallback_label(const char* guid, char* buffer, int size);

// Tests only: forgets every store (layout and loaded state).
void kesh_pad_binds_forget_all();

#define KESH_PAD_BINDS_FAMILY(prefix)                                                                          \
  void kesh_##prefix##_pad_binds_init(const char* path);                                                       \
  void kesh_##prefix##_pad_binds_set(const char* path, const char* guid, int button, int kind, int code,       \
                                     int direction);                                                           \
  void kesh_##prefix##_pad_binds_reset(const char* path, const char* guid);                                    \
  void kesh_##prefix##_pad_binds_remember(const char* path, const char* guid, const char* device_name,         \
                                          int deadzone);                                                       \
  void kesh_##prefix##_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, \
                                              int deadzone);                                                   \
  void kesh_##prefix##_pad_binds_rename(const char* path, const char* guid, const char* new_name);             \
  void kesh_##prefix##_pad_binds_delete(const char* path, const char* guid);                                   \
  int kesh_##prefix##_pad_binds_known_count(const char* path);                                                 \
  int kesh_##prefix##_pad_binds_known_at(const char* path, int n, char* guid, int guid_size, char* name,       \
                                         int name_size);                                                       \
  void kesh_##prefix##_pad_binds_name(const char* path, const char* guid, char* buffer, int size);             \
  int kesh_##prefix##_pad_binds_name_is_custom(const char* path, const char* guid);                            \
  int kesh_##prefix##_pad_binds_deadzone(const char* path, const char* guid);
KESH_PAD_BINDS_FAMILY(psx)
KESH_PAD_BINDS_FAMILY(snes)
KESH_PAD_BINDS_FAMILY(n64)
#undef KESH_PAD_BINDS_FAMILY

void kesh_psx_pad_binds_label(const char* path, const char* guid, int button, char* buffer, int size);
void kesh_snes_pad_binds_label(const char* path, const char* guid, int button, char* buffer, int size);
void kesh_n64_pad_binds_source(const char* path, const char* guid, int button, char* buffer, int size);
void kesh_n64_pad_binds_path(const char* path, char* buffer, int size);
const char* kesh_snes_pad_binds_legacy_token(const char* token);
int kesh_snes_pad_binds_index_from_ui(int row);
