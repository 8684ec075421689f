// The small records the host's callbacks fill for the launcher, and the callbacks the start-up
// calls directly. Plain C layouts: the launcher reads them field by field.
#pragma once

#include <cstdint>

// One disc of the game's disc set, in an array the host owns.
struct KeshLauncherCDisc {
  int32_t number;     // as the user sees it; <= 0: position + 1
  const char* label;  // null or empty: "Disc %d"
  const char* path;   // the image path the host expects
};

// One memory-card image, as the host's inspect callback sees it.
struct KeshLauncherCMemcard {
  int32_t formatted;  // 128 KiB and beginning with "MC"
  int32_t used_blocks;
  uint8_t block_used[15];
};

// The host's answer about one BIOS path; cleared by the callback first.
struct KeshLauncherCBiosVerify {
  int32_t usable;
  int32_t crc_mismatch;
  char message[160];
  int32_t needs_regeneration;
  int32_t build_supplied;
};

// The host's answer about one disc path; cleared by the callback first.
struct KeshLauncherCDiscVerify {
  char serial[16];
  char region[8];
  int32_t expected_disc;  // the image carries an ISO 9660 header
  int32_t verdict;        // 0 not checked, 1 ok, 2 warning, 3 refused
  int32_t track_count;
  int32_t netplay_disc_ok;
  char disc_fingerprint[65];
  char netplay_note[160];
  int32_t restart_requested;  // the disc belongs to another regional build: the host starts over
  int32_t serial_list_state;  // 0 not judged, 1 one of the set's serials, 2 not
  char accepted_serials[96];
};

// ---- The mod provider table and its records (the mod runtime's; the host wraps slots 13-19) ----

struct KeshLauncherCModAuthorLink {
  char name[64];
  char url[256];
};

struct KeshLauncherCModFeature {
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char name[128];
  char author[96];
  KeshLauncherCModAuthorLink links[8];
  int32_t link_count;
  char description[512];
  char source_name[128];
  char source_url[256];
  char group[96];
  char issue[256];
  int32_t enabled;
  int32_t option_count;
  int32_t has_issue;
  int32_t camera_controls;
  int32_t hidden;
  int32_t channel;  // 0 stable, 1 experimental, 2 developer
  int32_t quick;
  int32_t reserved;
};

struct KeshLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int32_t type;  // 0 boolean, 1 choice, 2 integer, 3 text, 4 binding
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t disabled;
  int32_t slider;
  int32_t allow_wheel;
  int64_t scale;
};
static_assert(sizeof(KeshLauncherCModOption) == 1144);

struct KeshLauncherCModChoice {
  char value[128];
  char label[128];
};

// 36 pointer-sized slots; slot 0 is the user data handed first to every operation, any slot may be
// null. The slots the host's player-settings layer replaces:
struct KeshLauncherCModProvider {
  void* slots[36];
};
typedef const char* (*KeshModErrorFn)(void* user);                                           // 13
typedef int (*KeshModFeatureCountFn)(void* user);                                           // 14
typedef int (*KeshModFeatureGetFn)(void* user, int index, KeshLauncherCModFeature* out);    // 15
typedef int (*KeshModFeatureOptionGetFn)(void* user, const char* package, const char* feature, int index,
                                         KeshLauncherCModOption* out);  // 16
typedef int (*KeshModFeatureChoiceGetFn)(void* user, const char* package, const char* feature, const char* option,
                                         int index, KeshLauncherCModChoice* out);  // 17
typedef int (*KeshModFeatureEnableFn)(void* user, const char* package, const char* feature, int on);  // 18
typedef int (*KeshModFeatureSetOptionFn)(void* user, const char* package, const char* feature, const char* option,
                                         const char* value);  // 19

// 0 for a null or empty path or a null record (nothing touched); else 1 after filling the record.
int ae_disc_verify(const char* path, KeshLauncherCDiscVerify* out);
