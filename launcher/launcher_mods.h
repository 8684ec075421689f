// The launcher's mod screens over the mod provider table: the installed-packages screen, the features
// screen, the quick-mods card, the option rows every screen shares, resource picks with the prompt
// chain after a feature is switched on, and the message line they all report in (mod_message).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "overlay/launcher_theme.h"
#include "state/launcher_interface.h"

struct LauncherModel;

// The settings tab that shows a built-in package instead of the mod lists ("Display", "General",
// "Runtime"), or null. Exact, case-sensitive.
const char* launcher_settings_group(const char* package_id);

// ---- Shared operations
// mod_message := the provider's last error, else "The mod operation failed.".
void mod_note_error(LauncherModel* model);
// Switches one feature through the provider; switching on prompts for missing required files.
void change_mod_feature(LauncherModel* model, const KeshLauncherCModFeature& feature, bool enable);
// (path or null when cancelled, ok: the provider took the path as the resource's).
using ModPickDone = std::function<void(const char* path, bool ok)>;
void pick_mod_feature_resource(LauncherModel* model, const char* package, const char* feature,
                               const KeshLauncherCModResource& resource, ModPickDone done);
void prompt_missing_mod_resources(LauncherModel* model, const char* package, const char* feature, int first);
// The picker patterns of a resource: split at commas, pieces kept as they are, empty ones dropped.
std::vector<std::string> mod_resource_patterns(const char* text);

// ---- Option rows
void mod_option_control(const char* label);
void draw_mod_feature_option(LauncherModel* model, const KeshLauncherCModFeature& feature,
                             const KeshLauncherCModOption& option);
// Each edits a 128-byte value buffer; true when the value is to be stored.
bool draw_mod_integer_option(const KeshLauncherCModOption& option, char* value, bool audio_buffer);
bool draw_mod_binding_option(const KeshLauncherCModOption& option, char* value);
bool draw_mod_text_option(LauncherModel* model, const char* package, const char* feature,
                          const KeshLauncherCModOption& option, char* value);
bool kesh_mod_text_browse(const KeshLauncherCModProvider* provider, const char* package, const char* feature,
                          const KeshLauncherCModOption& option, const char* title, LauncherModel* errors,
                          LauncherModel* picker, const char* committed);
// The integer rules: a value text that is not a whole base-10 number reads as min; clamped.
int64_t mod_integer_value(const KeshLauncherCModOption& option, const char* text);
// Clamped and snapped down to the step grid counted from min.
int64_t mod_integer_commit(const KeshLauncherCModOption& option, int64_t value);
// Tokens joined with trailing "none" tokens dropped.
std::string mod_binding_join(const std::string tokens[3]);
// Ends a binding capture whose option was not drawn last frame (or when the window lost the keyboard).
void mod_binding_capture_settle(bool window_focused);

// ---- Packages screen
bool mod_text_matches(const char* query, const KeshLauncherCModPackage& package);
// The author line cut into plain text and link names (link: index into `links`, -1 for plain text):
// repeatedly the earliest occurrence of a link's name (first listed wins a tie); links whose name
// does not occur are never shown.
struct ModAuthorPiece {
  std::string text;
  int link;
};
std::vector<ModAuthorPiece> mod_author_pieces(const char* author, const KeshLauncherCModAuthorLink* links, int count);
void draw_linkified_mod_author(const char* author, const KeshLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& th);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& th);

// ---- Features screen and quick mods
struct ModFeatureListItem {
  int index;
  KeshLauncherCModFeature feature;
};
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
bool mod_feature_matches(const char* query, const KeshLauncherCModFeature& feature);
void draw_mod_features(LauncherModel* model, const LauncherTheme& th);
void draw_quick_mods(LauncherModel* model, const LauncherTheme& th);
// "Disable all": all or nothing; true when every listed enabled feature went off.
bool mod_disable_all(LauncherModel* model);
// The file: URL of an existing folder (relative paths made absolute), or false with the reason.
bool launcher_directory_url(const char* path, std::string* url, std::string* error);
std::string launcher_directory_path_url(const std::string& path);

// ---- Opening links in the system's browser or file manager
// Author and source links: only http:// and https:// addresses open; others are refused with a message.
bool launcher_open_web_link(const char* url, std::string* error);
// The opener both use (SDL_OpenURL); tests replace it. Returns false with the reason.
using LauncherUrlOpener = bool (*)(const char* url, std::string* error);
extern LauncherUrlOpener g_launcher_url_opener;
