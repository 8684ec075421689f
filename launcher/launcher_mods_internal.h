// Pieces the mod screens' files share: typed access to the provider's slots and the message line.
#pragma once

#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "state/launcher_interface.h"

enum ModSlot : int {
  kModPackageCount = 1,
  kModPackageGet = 2,
  kModOptionGet = 3,
  kModChoiceGet = 4,
  kModVersionCount = 5,
  kModVersionGet = 6,
  kModInstall = 7,
  kModRemove = 8,
  kModEnable = 9,
  kModSelect = 10,
  kModSetOption = 11,
  kModCommit = 12,
  kModError = 13,
  kModFeatureCount = 14,
  kModFeatureGet = 15,
  kModFeatureOptionGet = 16,
  kModFeatureChoiceGet = 17,
  kModFeatureEnable = 18,
  kModFeatureSetOption = 19,
  kModDiagnosticCount = 20,
  kModDiagnosticGet = 21,
  kModArchiveExtension = 22,
  kModArchiveFilterLabel = 23,
  kModResourceCount = 25,
  kModResourceGet = 26,
  kModResourceSetPath = 27,
  kModWords = 30,
  kModPrepare = 31,
  kModPrepareRevision = 32,
  kModSetQuick = 33,
  kModCommitWithProgress = 34,
  kModImportResource = 35,
};

// The slot as its function type, or null (also for a null table).
template <typename F>
inline F mod_slot(const KeshLauncherCModProvider* p, int slot) {
  return p ? reinterpret_cast<F>(p->slots[slot]) : nullptr;
}

// Slot 30's second word: the provider prepares the selection ahead of launch.
inline int32_t mod_prepare_supported(const KeshLauncherCModProvider* p) {
  if (!p) return 0;
  int32_t w[2];
  std::memcpy(w, &p->slots[kModWords], sizeof w);
  return w[1];
}

inline bool mod_features_supported(const KeshLauncherCModProvider* p) {
  return p && p->slots[kModFeatureCount] && p->slots[kModFeatureGet] && p->slots[kModFeatureOptionGet] &&
         p->slots[kModFeatureEnable] && p->slots[kModFeatureSetOption];
}

// mod_message := the formatted text, cut to the line's 255 bytes.
void mod_message_set(LauncherModel* m, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

inline const char* mod_tr(const char* s) { return launcher_i18n_text(s); }

// Re-checks the BIOS the game needs after a change that may alter it.
void mod_refresh_bios(LauncherModel* m);
// A link that opens only a web address; refusals go to the message line (nowhere for a null model).
void mod_web_link(LauncherModel* m, const char* label, const char* url);
void mod_author_line(LauncherModel* m, const char* author, const KeshLauncherCModAuthorLink* links, int count,
                     const LauncherTheme& th);
// The archive type the provider installs: extension and picker filter label.
const char* mod_archive_extension(const KeshLauncherCModProvider* p);
const char* mod_archive_filter_label(const KeshLauncherCModProvider* p);
// One option row: a feature's (feature non-null, stored with feature_set_option) or a package's.
void mod_option_row(LauncherModel* m, const char* package, const KeshLauncherCModFeature* feature,
                    const KeshLauncherCModOption& option);
// The "Install <ext>" button's work: pick an archive and install it.
void mod_install_pick(LauncherModel* m);
