// The PS1 settings page's building blocks over the mod provider: finding a built-in feature, the
// card groups of the host's player settings ("psx.runtime.settings"), the switch and choice rows, the
// internal-resolution row, and the "Faithful" and "Best" picture presets. Every change goes through
// the provider; without a provider (or without a slot a block needs) the block draws nothing.
#pragma once

#include "overlay/launcher_theme.h"
#include "state/launcher_interface.h"

struct LauncherModel;

constexpr const char* kPsxRuntimePackage = "psx.runtime.settings";
constexpr const char* kPsxIrPackage = "psx.enhancement.internal-resolution";

// The first feature of `package` whose id is `feature` (psx_package_feature: any id). `out` is zeroed
// first, so a failed lookup reads as a feature that is off and has no options. False without the
// provider's feature_count or feature_get, or when nothing matches.
bool psx_feature(const KeshLauncherCModProvider* provider, const char* package, const char* feature,
                 KeshLauncherCModFeature* out);
bool psx_package_feature(const KeshLauncherCModProvider* provider, const char* package, KeshLauncherCModFeature* out);

// The card group of a runtime-settings option ("Audio", "Input", "Picture", "Display", "System",
// "Image" or "Effects") and whether it sits under the group's "Advanced" header.
const char* psx_option_group(const char* option_id);
bool psx_option_advanced(const char* option_id);

// The runtime-settings options of one group of feature "general" or "display", and the collapsible
// "Advanced" section holding the group's advanced ones.
void psx_runtime_rows(LauncherModel* model, const char* feature_id, const char* group, bool advanced);
void psx_advanced_section(LauncherModel* model, const char* feature_id, const char* group);

// An on/off row for a feature (the caller pushes the ids); the "Enhanced Audio" row.
void psx_switch_row(LauncherModel* model, const LauncherTheme& th, const char* label, const KeshLauncherCModFeature& f);
void psx_package_switch_row(LauncherModel* model);
// A choice row for one option of a package's first feature.
void psx_package_option_row(LauncherModel* model, const LauncherTheme& th, const char* package, const char* option_id,
                            const char* label);
// Turns the internal-resolution feature on at "1x" while it is off and mods can be opened.
void psx_ir_switch_on(LauncherModel* model, KeshLauncherCModFeature* feature);
void psx_internal_resolution_row(LauncherModel* model, const LauncherTheme& th);
// The shown text of an internal-resolution choice: its label (or id), with the screen height it
// reaches for a 240-line game in brackets for the scales that have one ("9x" -> "9x (4K)").
void psx_ir_choice_text(const KeshLauncherCModChoice& c, char* out, int size);
// Legacy resolution ids are listed only while they are the current value.
bool psx_ir_choice_legacy(const char* id);

// ---- Picture presets (0 "Faithful", 1 "Best")
bool psx_preset_available(const LauncherModel* model);
// 0, 1, or -1 when neither matches (or the presets are not available).
int psx_current_preset(const LauncherModel* model);
// Writes every row of the preset; a refusal puts back the rows already written, reports the refusal in
// the mod message line and returns false. The caller checks availability first.
bool psx_apply_preset(LauncherModel* model, bool best);
const char* psx_preset_name(int preset);
