// The launcher library's flat interface records: the game information and settings block the host
// fills, the small records its callbacks fill, the mod provider table, and the signatures of the host
// callbacks the game information carries. Plain C layouts shared with separately built hosts: every
// field offset of the two big records is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

// One disc of the game's disc set, in an array the host owns.
struct KeshLauncherCDisc {
  // A zero or negative number falls back to the place in the array: number 0 at position 2 is
  // shown as disc 3. A host that leaves the numbers zeroed therefore still gets consecutive
  // numbers starting at 1.
  int32_t number;     // as the user sees it; <= 0: position + 1
  // Four bytes of padding follow number so that this pointer starts at byte 8, which makes one
  // array element 24 bytes. Host and launcher step through the array with that stride, so both
  // must use natural alignment, not packing.
  const char* label;  // null or empty: "Disc %d"
  const char* path;   // the image path the host expects
};

// One memory-card image, as the host's inspect callback sees it.
struct KeshLauncherCMemcard {
  // The size and signature tests look only at the container. A card can pass both and hold no
  // saves, so formatted = 1 with used_blocks = 0 is a normal answer for an empty card.
  int32_t formatted;  // 128 KiB and beginning with "MC"
  int32_t used_blocks;
  // A 128 KiB PlayStation card has sixteen 8 KiB blocks and the first one holds the directory,
  // which leaves fifteen for saves. The array ends at byte 23, and one byte of padding rounds the
  // record up to 24.
  uint8_t block_used[15];
};

// The host's answer about one BIOS path; cleared by the callback first.
struct KeshLauncherCBiosVerify {
  // Because the callback clears the record before it works, an early return leaves usable at 0 and
  // the message empty, so an unfinished answer reads as not usable.
  int32_t usable;
  int32_t crc_mismatch;
  char message[160];
  // This lands at byte 168 without padding, since 8 bytes of flags plus the 160-byte message is a
  // multiple of four. A message length that is not a multiple of four would insert padding in
  // front of it and change what hosts see.
  int32_t needs_regeneration;
  int32_t build_supplied;
};

// The host's answer about one disc path; cleared by the callback first.
struct KeshLauncherCDiscVerify {
  char serial[16];
  char region[8];
  // The value says only that such a header was found. Which disc it is and whether it may be used
  // are answered separately, by verdict and serial_list_state.
  int32_t expected_disc;  // the image carries an ISO 9660 header
  // Zero is also what the cleared record holds, so a callback that stops before judging leaves
  // "not checked" and not an accidental "ok". Keep 0 as the neutral value when adding verdicts.
  int32_t verdict;        // 0 not checked, 1 ok, 2 warning, 3 refused
  int32_t track_count;
  int32_t netplay_disc_ok;
  // Room for 64 characters and the terminating NUL. The odd length leaves the following text
  // starting at byte 105, which is fine for char arrays because they have no alignment need.
  char disc_fingerprint[65];
  char netplay_note[160];
  // The two texts before this field end at byte 265 (40 + 65 + 160), so three bytes of padding put
  // it at 268. Changing either text length can move this field and the ones after it.
  int32_t restart_requested;  // the disc belongs to another regional build: the host starts over
  // As with verdict, the cleared value 0 means that nobody judged the serial. Code must not treat
  // it as 2, which is a definite answer that the serial is outside the set.
  int32_t serial_list_state;  // 0 not judged, 1 one of the set's serials, 2 not
  char accepted_serials[96];
};

// ---- The mod provider table and its records (the mod runtime's; the host wraps slots 13-19) ----
//
// Texts are fixed byte arrays, NUL-terminated; a getter zeroes the whole record before filling it.

struct KeshLauncherCModAuthorLink {
  // Both lengths include the terminating NUL, so at most 63 and 255 bytes of text fit. The lengths
  // are multiples of four, so an array of links can sit before an int32_t without padding.
  char name[64];
  char url[256];
};
// The package and feature records embed eight of these links, so a change here would shift
// everything behind them by eight times the difference.
static_assert(sizeof(KeshLauncherCModAuthorLink) == 320);

// One installed package as package_get (slot 2) returns it. The id is the key for the per-package
// calls: options, versions, enabling, selecting and removing take it back as their package
// argument.
struct KeshLauncherCModPackage {
  char id[96];
  // package_get reports one version only. The others come from version_count and version_get,
  // where the selected flag marks the one in use, and select (slot 10) changes it.
  char version[32];  // the selected version
  char name[128];
  char author[96];
  KeshLauncherCModAuthorLink author_links[8];
  // Only the first author_link_count entries of the array are meaningful. The getter zeroes the
  // record first, so the remaining entries read as empty strings.
  int32_t author_link_count;  // 0..8
  char description[512];
  char license[64];
  char source_name[128];
  char source_url[256];
  char notice[256];  // shown in the attention colour when has_notice is set
  int32_t enabled;
  // Bounds the index of option_get (slot 3): with option_count 3 the valid indices are 0, 1 and 2.
  // Options that belong to one feature are read through feature_option_get with that feature's own
  // count.
  int32_t option_count;
  int32_t removable;
  // A separate flag decides whether notice is displayed, so the text being non-empty is not the
  // test to use.
  int32_t has_notice;
};
// These checks pin the layout that separately built hosts compiled in. A failing one means the
// binary interface changed: restore the field order and sizes instead of editing the number,
// unless the hosts are rebuilt as well.
static_assert(offsetof(KeshLauncherCModPackage, version) == 96);
static_assert(offsetof(KeshLauncherCModPackage, name) == 128);
static_assert(offsetof(KeshLauncherCModPackage, author) == 256);
static_assert(offsetof(KeshLauncherCModPackage, author_links) == 352);
// The link array starts at 352 and takes 8 * 320 = 2560 bytes, which ends at 2912. Raising the
// number of links would move this counter and the rest of the record.
static_assert(offsetof(KeshLauncherCModPackage, author_link_count) == 2912);
static_assert(offsetof(KeshLauncherCModPackage, description) == 2916);
static_assert(offsetof(KeshLauncherCModPackage, license) == 3428);
static_assert(offsetof(KeshLauncherCModPackage, source_name) == 3492);
static_assert(offsetof(KeshLauncherCModPackage, source_url) == 3620);
static_assert(offsetof(KeshLauncherCModPackage, notice) == 3876);
static_assert(offsetof(KeshLauncherCModPackage, enabled) == 4132);
static_assert(offsetof(KeshLauncherCModPackage, option_count) == 4136);
static_assert(offsetof(KeshLauncherCModPackage, removable) == 4140);
static_assert(offsetof(KeshLauncherCModPackage, has_notice) == 4144);
// The last four int32_t fields start at 4132 and end at 4148. The strictest alignment in the
// record is four bytes, so no tail padding is added and an array of packages has exactly this
// stride.
static_assert(sizeof(KeshLauncherCModPackage) == 4148);

// One installed version of a package, read by index through version_get. The version text together
// with the package id is what select (slot 10) and remove (slot 8) take to name a particular
// version.
struct KeshLauncherCModVersion {
  char version[32];
  int32_t selected;
  // This is answered per version, while the package record has a flag of its own, so one version
  // may be removable where another is not.
  int32_t removable;
};
static_assert(offsetof(KeshLauncherCModVersion, selected) == 32);
static_assert(offsetof(KeshLauncherCModVersion, removable) == 36);
static_assert(sizeof(KeshLauncherCModVersion) == 40);

// One switchable feature of a package, listed across packages by feature_count and feature_get
// (slots 14 and 15). It repeats the package's id, version and name so that a list can be drawn
// without a second lookup.
struct KeshLauncherCModFeature {
  // A feature is addressed by the pair of package_id and id: the calls in slots 16 to 21 and 25 to
  // 27 take both. Comparing id alone could mix up features of two packages.
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char name[128];
  char author[96];
  KeshLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_name[128];
  char source_url[256];
  char group[96];
  // Holds only one message, for a list row. The full set is walked with diagnostic_count and
  // diagnostic_get (slots 20 and 21), and has_diagnostic tells whether this text is filled.
  char diagnostic[256];  // the first plan diagnostic naming the feature
  int32_t enabled;
  int32_t option_count;
  int32_t has_diagnostic;
  int32_t camera_controls;
  // The flag alone hides nothing. It takes effect together with hide_hidden_features in the
  // provider table, so with that switch at 0 a hidden feature is still listed.
  int32_t hidden;
  int32_t channel;  // 0 stable, 1 experimental, 2 developer
  // Changed through feature_set_quick (slot 33), separately from enabled, which feature_enable
  // (slot 18) changes.
  int32_t quick;
  int32_t vsync_off;  // the feature turns vertical sync off
};
static_assert(offsetof(KeshLauncherCModFeature, package_id) == 96);
static_assert(offsetof(KeshLauncherCModFeature, package_version) == 192);
static_assert(offsetof(KeshLauncherCModFeature, package_name) == 224);
static_assert(offsetof(KeshLauncherCModFeature, name) == 352);
static_assert(offsetof(KeshLauncherCModFeature, author) == 480);
static_assert(offsetof(KeshLauncherCModFeature, author_links) == 576);
// The same sum as in the package record at another start: 576 + 8 * 320 = 3136.
static_assert(offsetof(KeshLauncherCModFeature, author_link_count) == 3136);
static_assert(offsetof(KeshLauncherCModFeature, description) == 3140);
static_assert(offsetof(KeshLauncherCModFeature, source_name) == 3652);
static_assert(offsetof(KeshLauncherCModFeature, source_url) == 3780);
static_assert(offsetof(KeshLauncherCModFeature, group) == 4036);
static_assert(offsetof(KeshLauncherCModFeature, diagnostic) == 4132);
static_assert(offsetof(KeshLauncherCModFeature, enabled) == 4388);
static_assert(offsetof(KeshLauncherCModFeature, option_count) == 4392);
static_assert(offsetof(KeshLauncherCModFeature, has_diagnostic) == 4396);
static_assert(offsetof(KeshLauncherCModFeature, camera_controls) == 4400);
static_assert(offsetof(KeshLauncherCModFeature, hidden) == 4404);
static_assert(offsetof(KeshLauncherCModFeature, channel) == 4408);
static_assert(offsetof(KeshLauncherCModFeature, quick) == 4412);
static_assert(offsetof(KeshLauncherCModFeature, vsync_off) == 4416);
// Eight int32_t flags follow the diagnostic text: 4388 + 8 * 4 = 4420.
static_assert(sizeof(KeshLauncherCModFeature) == 4420);

// One option of a package or of a feature: option_get and feature_option_get fill the same record.
// The present and default values are texts whatever the type is, while the limits are integers.
struct KeshLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  // Values travel as text in both directions: this text comes from the getter, and a change is
  // sent as text through set_option or feature_set_option.
  char value[128];
  char default_value[128];
  // Selects which of the later fields matter: choice_count belongs to a choice, the limits and
  // step to the numeric types. A switch over type must cope with 4 as well, by handling it like 2.
  int32_t type;  // 0 boolean, 1 choice, 2 integer, 3 decimal, 4 binding (never produced: 2)
  // The text fields and type end at byte 1092, and int64_t needs a multiple of eight, so four
  // bytes of padding precede this field. They are zero as well, because the getter clears the
  // whole record.
  int64_t min;
  int64_t max;
  int64_t step;
  // Bounds the index passed to choice_get or feature_choice_get. The choices are not stored here,
  // so showing an option with five choices takes five more calls, indices 0 to 4.
  int32_t choice_count;
  int32_t disabled;
  int32_t slider;
  int32_t allow_wheel;
  int64_t display_divisor;
};
static_assert(offsetof(KeshLauncherCModOption, label) == 96);
static_assert(offsetof(KeshLauncherCModOption, description) == 224);
static_assert(offsetof(KeshLauncherCModOption, group) == 736);
static_assert(offsetof(KeshLauncherCModOption, value) == 832);
static_assert(offsetof(KeshLauncherCModOption, default_value) == 960);
static_assert(offsetof(KeshLauncherCModOption, type) == 1088);
// 1088 + 4 gives 1092, rounded up to 1096 for the eight-byte alignment. This fixes the padding
// too, so a host built with packed structures would not match.
static_assert(offsetof(KeshLauncherCModOption, min) == 1096);
static_assert(offsetof(KeshLauncherCModOption, max) == 1104);
static_assert(offsetof(KeshLauncherCModOption, step) == 1112);
static_assert(offsetof(KeshLauncherCModOption, choice_count) == 1120);
static_assert(offsetof(KeshLauncherCModOption, disabled) == 1124);
static_assert(offsetof(KeshLauncherCModOption, slider) == 1128);
static_assert(offsetof(KeshLauncherCModOption, allow_wheel) == 1132);
static_assert(offsetof(KeshLauncherCModOption, display_divisor) == 1136);
// Four int32_t fields at 1120 to 1135 bring display_divisor to a multiple of eight with no further
// gap. Adding a single int32_t there would cost eight bytes, not four.
static_assert(sizeof(KeshLauncherCModOption) == 1144);

// One entry of a choice option. value is the text handed back when the entry is picked, label is
// the one for the user, so comparisons with the option's current value must use value.
struct KeshLauncherCModChoice {
  char value[128];
  char label[128];
};
static_assert(offsetof(KeshLauncherCModChoice, label) == 128);
static_assert(sizeof(KeshLauncherCModChoice) == 256);

// A file or folder that a feature needs from the user, read by feature_resource_get. The user's
// pick goes back through feature_resource_set_path, addressed by package, feature and this id.
struct KeshLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  // Several patterns share one string, so code that builds a file dialog has to split it at the
  // commas first.
  char file_patterns[128];  // comma-separated
  char file_description[128];
  int32_t required;
  // Judged by the provider and independent of required: an optional resource can be 0 here without
  // standing in the feature's way, and a non-empty path does not by itself mean 1.
  int32_t ok;  // the path holds what the resource needs
  char format[64];  // "file", "directory", "folder", ...
  int32_t importable;
};
static_assert(offsetof(KeshLauncherCModResource, label) == 96);
static_assert(offsetof(KeshLauncherCModResource, description) == 224);
static_assert(offsetof(KeshLauncherCModResource, path) == 736);
static_assert(offsetof(KeshLauncherCModResource, status) == 1760);
static_assert(offsetof(KeshLauncherCModResource, file_patterns) == 2016);
static_assert(offsetof(KeshLauncherCModResource, file_description) == 2144);
static_assert(offsetof(KeshLauncherCModResource, required) == 2272);
static_assert(offsetof(KeshLauncherCModResource, ok) == 2276);
static_assert(offsetof(KeshLauncherCModResource, format) == 2280);
static_assert(offsetof(KeshLauncherCModResource, importable) == 2344);
static_assert(sizeof(KeshLauncherCModResource) == 2348);

// One message about a feature, read by index within a package and feature pair. The other_package
// and other_feature texts name a second party, and as zeroed texts they are empty when there is
// none.
struct KeshLauncherCModDiagnostic {
  int32_t severity;  // 2: the error colour; other values the warning colour
  char resource[192];
  char message[512];
  char other_package[96];
  char other_feature[96];
};
static_assert(offsetof(KeshLauncherCModDiagnostic, resource) == 4);
static_assert(offsetof(KeshLauncherCModDiagnostic, message) == 196);
static_assert(offsetof(KeshLauncherCModDiagnostic, other_package) == 708);
static_assert(offsetof(KeshLauncherCModDiagnostic, other_feature) == 804);
// 4 + 192 + 512 + 96 + 96 = 900. The load failure record adds up to the same size, so a size check
// alone would not notice if the two were swapped.
static_assert(sizeof(KeshLauncherCModDiagnostic) == 900);

// One mod package that could not be loaded (slots 28 and 29); texts NUL-terminated, cut to size.
struct KeshLauncherCModLoadFailure {
  // These records describe packages that did not load and that are counted by their own slot 28.
  // Their index is therefore unrelated to the index used with package_get.
  int32_t code;
  char reason[192];
  char package[512];
  char feature[96];
  char detail[96];
};

// The first argument of the provider callbacks is the table's own user_data. The number at the end
// of each signature is the slot in the table, and the offset checks further down tie the two
// together.
typedef int (*KeshModPackageCountFn)(void* user);                                               // 1
// Indices are zero-based and run up to the count from slot 1. The caller owns the record and the
// callback fills it, so nothing has to be released afterwards.
typedef int (*KeshModPackageGetFn)(void* user, int index, KeshLauncherCModPackage* out);        // 2
typedef int (*KeshModOptionGetFn)(void* user, const char* package, int index, KeshLauncherCModOption* out);  // 3
// The package and option ids name the parent and index walks its choices. The bound is the
// choice_count of the option record, since the table has no slot that counts choices.
typedef int (*KeshModChoiceGetFn)(void* user, const char* package, const char* option, int index,
                                  KeshLauncherCModChoice* out);                                  // 4
typedef int (*KeshModVersionCountFn)(void* user, const char* package);                          // 5
typedef int (*KeshModVersionGetFn)(void* user, const char* package, int index, KeshLauncherCModVersion* out);  // 6
typedef int (*KeshModInstallFn)(void* user, const char* archive);                                // 7
typedef int (*KeshModRemoveFn)(void* user, const char* package, const char* version);           // 8
typedef int (*KeshModEnableFn)(void* user, const char* package, int on);                         // 9
// Takes one of the version texts from version_get. Choosing a version and enabling the package are
// separate calls, this one and slot 9.
typedef int (*KeshModSelectFn)(void* user, const char* package, const char* version);           // 10
typedef int (*KeshModSetOptionFn)(void* user, const char* package, const char* option, const char* value);  // 11
// One signature serves two slots: 12 commits for an ordinary session and 24 for an online one.
// Passing the wrong slot compiles without complaint, so check the slot and not just the type.
typedef int (*KeshModCommitFn)(void* user, const char* game);                                    // 12, 24
// The callbacks return only an int, so the readable reason for a failure is fetched here
// afterwards, before another provider call has a chance to replace it.
typedef const char* (*KeshModErrorFn)(void* user);                                               // 13
typedef int (*KeshModFeatureCountFn)(void* user);                                                // 14
// The index runs over the features of the whole provider, not of one package. Calls on a single
// feature then use its two ids, which stay usable when the list order changes.
typedef int (*KeshModFeatureGetFn)(void* user, int index, KeshLauncherCModFeature* out);         // 15
typedef int (*KeshModFeatureOptionGetFn)(void* user, const char* package, const char* feature, int index,
                                         KeshLauncherCModOption* out);  // 16
typedef int (*KeshModFeatureChoiceGetFn)(void* user, const char* package, const char* feature, const char* option,
                                         int index, KeshLauncherCModChoice* out);  // 17
typedef int (*KeshModFeatureEnableFn)(void* user, const char* package, const char* feature, int on);  // 18
typedef int (*KeshModFeatureSetOptionFn)(void* user, const char* package, const char* feature, const char* option,
                                         const char* value);  // 19
// Takes the feature as well as the package, and diagnostic_get must be given the same pair,
// because its index counts within that pair only.
typedef int (*KeshModDiagnosticCountFn)(void* user, const char* package, const char* feature);  // 20
typedef int (*KeshModDiagnosticGetFn)(void* user, const char* package, const char* feature, int index,
                                      KeshLauncherCModDiagnostic* out);  // 21
typedef int (*KeshModResourceCountFn)(void* user, const char* package, const char* feature);    // 25
typedef int (*KeshModResourceGetFn)(void* user, const char* package, const char* feature, int index,
                                    KeshLauncherCModResource* out);  // 26
typedef int (*KeshModResourceSetPathFn)(void* user, const char* package, const char* feature, const char* resource,
                                        const char* path);  // 27
typedef int (*KeshModFailedCountFn)(void* user);                                                 // 28
typedef int (*KeshModFailedGetFn)(void* user, int index, KeshLauncherCModLoadFailure* out);     // 29
// -> 1 content ready, 0 start a commit, other values failure (text from error).
typedef int (*KeshModPrepareFn)(void* user, const char* game);                                   // 31
// Returns a 64-bit number in place of a status, so it cannot report failure through the value. It
// is meant to be compared with an earlier result, where a difference means that something changed.
typedef uint64_t (*KeshModPrepareRevisionFn)(void* user);                                        // 32
typedef int (*KeshModSetQuickFn)(void* user, const char* package, const char* feature, int on);  // 33
// Progress: (context, fraction 0..1 or negative when unknown, stage text or null) -> 0 to stop.
typedef int (*KeshModProgressFn)(void* context, float fraction, const char* text);
// Adds progress and cancelling to the plain commit. The context argument is passed as the first
// argument of progress, while user stays the provider's own data; mixing up the two pointers
// compiles, since both are void*.
typedef int (*KeshModCommitProgressFn)(void* user, const char* game, KeshModProgressFn progress,
                                       void* context);  // 34
typedef int (*KeshModImportResourceFn)(void* user, const char* package, const char* feature, const char* resource,
                                       const char* source, const char* disc, KeshModProgressFn progress,
                                       void* context, char* error, int error_size);  // 35

// 36 pointer-sized members; any function may be null. `slots` is the same table by position.
struct KeshLauncherCModProvider {
  // The union gives two views of the same 288 bytes: names for ordinary calls and positions for
  // code that handles slots by number, such as the host when it wraps slots 13 to 19.
  union {
    // Not every position is a function. Slot 0 is the user data, 22 and 23 are texts, and 30 holds
    // two integers, so a loop over the positions must leave those alone.
    void* slots[36];
    struct {
      // Code that replaces a callback with its own wrapper must keep in mind that the wrapper
      // receives this same pointer, so the original function and its data have to be remembered
      // elsewhere.
      void* user_data;  // handed first to every callback
      KeshModPackageCountFn package_count;
      KeshModPackageGetFn package_get;
      KeshModOptionGetFn option_get;
      KeshModChoiceGetFn choice_get;
      KeshModVersionCountFn version_count;
      KeshModVersionGetFn version_get;
      KeshModInstallFn install;
      KeshModRemoveFn remove;
      KeshModEnableFn enable;
      KeshModSelectFn select;
      KeshModSetOptionFn set_option;
      KeshModCommitFn commit;
      // First of the wrapped slots. The range 13 to 19 covers this text and the whole feature
      // group: listing features, reading their options and choices, enabling them and setting
      // options.
      KeshModErrorFn error;
      KeshModFeatureCountFn feature_count;
      KeshModFeatureGetFn feature_get;
      KeshModFeatureOptionGetFn feature_option_get;
      KeshModFeatureChoiceGetFn feature_choice_get;
      KeshModFeatureEnableFn feature_enable;
      KeshModFeatureSetOptionFn feature_set_option;
      KeshModDiagnosticCountFn diagnostic_count;
      KeshModDiagnosticGetFn diagnostic_get;
      // The two archive texts have separate defaults. A host that sets its own extension should
      // set the description too, because the default description names the default extension.
      const char* archive_extension;    // null or empty: ".vizove"
      const char* archive_description;  // null or empty: "Tessivane mod package (.vizove)"
      // Sits apart from commit although the signature is equal. New slots cannot be inserted next
      // to related ones, since that would renumber the slots behind them.
      KeshModCommitFn commit_netplay;   // the mod session's netplay commit (same form as commit)
      KeshModResourceCountFn feature_resource_count;
      KeshModResourceGetFn feature_resource_get;
      KeshModResourceSetPathFn feature_resource_set_path;
      KeshModFailedCountFn failed_package_count;  // packages that could not be loaded
      KeshModFailedGetFn failed_package_get;
      // Two 32-bit switches share slot 30, this one in the first four bytes and
      // background_preparation in the next four. Together they fill one pointer-sized place, which
      // keeps prepare_request at slot 31.
      int32_t hide_hidden_features;    // hide features whose hidden flag is set
      int32_t background_preparation;  // the launcher may prepare content ahead of PLAY
      // The result has three outcomes, so it cannot be tested as a plain boolean: 1 needs no
      // further work, 0 asks the caller to start a commit, and anything else is a failure
      // explained by error.
      KeshModPrepareFn prepare_request;
      KeshModPrepareRevisionFn prepare_revision;
      KeshModSetQuickFn feature_set_quick;
      // Like the other functions it may be null, in which case the plain commit in slot 12 is the
      // remaining way to commit, without progress or cancelling.
      KeshModCommitProgressFn commit_with_progress;
      KeshModImportResourceFn import_resource;
    };
  };
};
// Positions are written as multiples of 8 below, and the two integers in slot 30 must add up to
// one pointer. On a 32-bit target both would break, so the build stops here.
static_assert(sizeof(void*) == 8, "the provider table is laid out for 64-bit hosts");
static_assert(offsetof(KeshLauncherCModProvider, user_data) == 0 * 8);
static_assert(offsetof(KeshLauncherCModProvider, package_count) == 1 * 8);
static_assert(offsetof(KeshLauncherCModProvider, package_get) == 2 * 8);
static_assert(offsetof(KeshLauncherCModProvider, option_get) == 3 * 8);
static_assert(offsetof(KeshLauncherCModProvider, choice_get) == 4 * 8);
static_assert(offsetof(KeshLauncherCModProvider, version_count) == 5 * 8);
static_assert(offsetof(KeshLauncherCModProvider, version_get) == 6 * 8);
static_assert(offsetof(KeshLauncherCModProvider, install) == 7 * 8);
static_assert(offsetof(KeshLauncherCModProvider, remove) == 8 * 8);
static_assert(offsetof(KeshLauncherCModProvider, enable) == 9 * 8);
static_assert(offsetof(KeshLauncherCModProvider, select) == 10 * 8);
static_assert(offsetof(KeshLauncherCModProvider, set_option) == 11 * 8);
static_assert(offsetof(KeshLauncherCModProvider, commit) == 12 * 8);
static_assert(offsetof(KeshLauncherCModProvider, error) == 13 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_count) == 14 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_get) == 15 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_option_get) == 16 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_choice_get) == 17 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_enable) == 18 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_set_option) == 19 * 8);
static_assert(offsetof(KeshLauncherCModProvider, diagnostic_count) == 20 * 8);
static_assert(offsetof(KeshLauncherCModProvider, diagnostic_get) == 21 * 8);
static_assert(offsetof(KeshLauncherCModProvider, archive_extension) == 22 * 8);
static_assert(offsetof(KeshLauncherCModProvider, archive_description) == 23 * 8);
static_assert(offsetof(KeshLauncherCModProvider, commit_netplay) == 24 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_resource_count) == 25 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_resource_get) == 26 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_resource_set_path) == 27 * 8);
static_assert(offsetof(KeshLauncherCModProvider, failed_package_count) == 28 * 8);
static_assert(offsetof(KeshLauncherCModProvider, failed_package_get) == 29 * 8);
// 30 * 8 = 240 for the first switch and 244 for the second. Widening either to 64 bits would push
// prepare_request from 248 to 256 and shift each slot after it.
static_assert(offsetof(KeshLauncherCModProvider, hide_hidden_features) == 30 * 8);
static_assert(offsetof(KeshLauncherCModProvider, background_preparation) == 30 * 8 + 4);
static_assert(offsetof(KeshLauncherCModProvider, prepare_request) == 31 * 8);
static_assert(offsetof(KeshLauncherCModProvider, prepare_revision) == 32 * 8);
static_assert(offsetof(KeshLauncherCModProvider, feature_set_quick) == 33 * 8);
static_assert(offsetof(KeshLauncherCModProvider, commit_with_progress) == 34 * 8);
static_assert(offsetof(KeshLauncherCModProvider, import_resource) == 35 * 8);
// Slots 0 to 35 at eight bytes each give 288 bytes. The size check catches a member appended at
// the end, which the offset checks alone would let through.
static_assert(sizeof(KeshLauncherCModProvider) == 36 * 8);

// ---- The launcher's settings block and game information, field by field ----

// A host callback whose signature the field's comment in the launcher documents; cast at the call.
typedef void (*KeshLauncherCFn)();

// The settings as one flat block: integers, floats and fixed arrays, with no pointers, so it can
// be copied or compared as bytes. The online callbacks create_room and start_match take it, and
// the game information can point to a block of defaults. A new field belongs at the end, and the
// size check must be raised with it.
struct KeshLauncherCSettings {
  int32_t OutputMethod;
  int32_t WindowScale;
  int32_t Fullscreen;
  int32_t IgnoreAspectRatio;
  int32_t LinearFiltering;
  int32_t Widescreen;
  int32_t WidescreenCopy;
  int32_t EnableAudio;
  int32_t AudioFreq;
  int32_t Volume;
  // Eight entries, like Deadzone, PadMode, PadGuid, KeyBinds, PadBinds and PadSlot. Changing the
  // number of players means resizing the whole group and with it almost every later offset.
  int32_t Source[8];
  int32_t Deadzone[8];
  int32_t SkipLauncher;
  int32_t Msu1Enabled;
  // Paths are stored inside the block, with 511 bytes of text and a NUL at most. A longer path has
  // to be refused or cut by whoever fills the field.
  char Msu1Dir[512];
  int32_t PadMode[8];
  int32_t DisplayAspect;
  int32_t WindowWidth;
  int32_t RendererIndex;
  int32_t Supersampling;
  int32_t AntiAliasing;
  int32_t TextureFilter;
  int32_t ScreenKind;
  int32_t FrameInterpolation;
  int32_t InterpolationFps;
  int32_t SpuHighQuality;
  int32_t SkipFmv;
  int32_t TurboLoads;
  int32_t Language;
  char BiosPath[512];
  char Memcard1Path[512];
  char Memcard2Path[512];
  int32_t Memcard1Enabled;
  int32_t Memcard2Enabled;
  char AudioDevice[128];
  // Four fixed rows of 512 bytes. Row n of PakRomPath goes with row n of PakSavePath and entry n
  // of PakEnabled, so the three must be changed together.
  char PakRomPath[4][512];
  char PakSavePath[4][512];
  int32_t PakEnabled[4];
  int32_t KeyboardMouse;
  float MouseSensitivity;
  int32_t MouseInvertX;
  int32_t MouseInvertY;
  int32_t MouseBinds[3];
  int32_t IntegerScale;
  int32_t HdPack;
  char HdPackDir[512];
  int32_t WidescreenCells;
  int32_t AdaptiveView;
  char NetplayName[64];
  // Receives the online match start: a KeshLauncherCNetplayLaunch copied in as raw bytes. It has
  // no type here, and a size check near the end of the header keeps the two at 248 bytes.
  uint8_t MatchBlock[248];
  char PadGuid[8][40];
  float GyroSensitivity;
  int32_t SharpFractional;
  int32_t AffineFilter;
  char SolarZip[16];
  char SolarCountry[8];
  int32_t SolarSource;
  int32_t SolarManualStep;
  int32_t SolarFullSun;
  int32_t DisplayLayout;
  int32_t Multitap;
  int32_t MultitapAnalog;
  int32_t AssistTools;
  // Eight rows of 24 codes, 768 bytes in total, and PadBinds has the same shape for controller
  // inputs. Row and column mean the same in both, so an action keeps one column for keyboard and
  // pad.
  int32_t KeyBinds[8][24];
  int32_t PadBinds[8][24];
  int32_t FastForward;
  int32_t AssistKeyBinds[16];
  int32_t AssistPadBinds[16];
  int32_t RewindDepth;
  int32_t RewindInterval;
  char IdentityName[64];
  char Shader[512];
  int32_t FmvFilter;
  int32_t VSync;
  int32_t RomPatchEnabled;
  char RomPatch[512];
  char PatchSourceRom[512];
  // Sized for hexadecimal text: 40 digits of a SHA-1 and a NUL here, 8 digits of a CRC-32 and a
  // NUL in PatchedCrc. Both lengths are odd, which causes the padding before RewindEnabled.
  char PatchedSha1[41];
  char PatchedCrc[9];
  int32_t RewindEnabled;
  int32_t SelectedDisc;
  int32_t VirtualStylus;
  int32_t FrameBlend;
  int32_t RunAhead;
  char Renderer[64];
  int32_t PadSlot[8];
  int32_t Scanlines;
  int32_t ScanlineStrength;
  int32_t NetplaySeat;
  int32_t InternalResolution;
  int32_t ZapperMouse;
  int32_t ZapperCrosshair;
  int32_t RenderThread;
  int32_t PresentThread;
  int32_t FrameGeneration;
  int32_t FastForwardToggle;
  int32_t AutomaticQuality;
  int32_t RecordReplay;
  char player_name[64];  // the name other players see online; empty: the console's default nickname
};

// What the host tells the launcher about the game. It is a record of borrowed pointers: the texts,
// arrays and callbacks stay the host's and must outlive the launcher's use of them. Many entries
// come in groups, an array with a count or a callback with its user pointer, and the members of a
// group must be set together.
struct KeshLauncherCGameInfo {
  const char* title;
  const char* region;
  uint32_t expected_crc32;
  // A separate flag is needed because every 32-bit value, zero included, is a possible CRC. With
  // the flag at 0 the number before it carries no meaning.
  int32_t has_expected_crc32;
  // An untyped pointer whose element count is the next field. A null pointer has to go with a
  // count of 0; the SHA-1 pair below follows the same pattern.
  const void* expected_sha256;
  uint64_t expected_sha256_count;
  const void* expected_sha1;
  uint64_t expected_sha1_count;
  int32_t offers_widescreen;
  int32_t max_players;
  int32_t offers_msu1;
  const char* msu1_help;
  const char* msu1_patch_path;
  const char* native_save_path;
  const char* platform_name;
  const char* platform_code;
  const char* config_path;
  const char* keybinds_path;
  int32_t offers_input_sources;
  int32_t offers_analog;
  int32_t multitap_analog_mode;
  int32_t input_device_locked;
  int32_t view_modes;
  int32_t offers_video_settings;
  int32_t offers_renderer_choice;
  int32_t offers_internal_resolution;
  int32_t offers_antialiasing;
  int32_t offers_texture_filter;
  int32_t offers_screen_kind;
  int32_t offers_frame_interpolation;
  int32_t offers_spu_high_quality;
  int32_t offers_skip_fmv;
  int32_t profile_flag;
  int32_t reserved_profile_flag;
  int32_t uses_bios;
  int32_t offers_deadzone;
  const char* media_word;
  // An array of language_count text pointers. The count is the only bound, as nothing here
  // promises a null entry at the end.
  const char* const* languages;
  int32_t language_count;
  // One of the few callbacks declared with its full signature, so it is called without a cast. The
  // host fills the caller's record, and details are read from there and not from the return value
  // alone.
  int (*verify_disc)(const char* path, KeshLauncherCDiscVerify* out);
  int (*inspect_memcard)(const char* path, KeshLauncherCMemcard* out);
  const char* reserved_path;
  const void* aspect_values;
  int32_t aspect_count;
  int32_t aspect_experimental;
  const void* audio_devices;
  int32_t audio_device_count;
  // renderer_count covers this array and renderer_ids alike: entry i of one is the display text
  // for entry i of the other. The count sits between them, so it is easy to overlook that it
  // bounds both.
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  int32_t pak_ports;
  // Stored as the generic function type and cast to KeshInspectTpakFn before the call. Calling it
  // through the generic type would pass no arguments and is undefined behaviour in C++.
  KeshLauncherCFn inspect_tpak;
  int32_t offers_card_binds;
  int32_t offers_mouse;
  int32_t offers_integer_scale;
  int32_t offers_hd_pack;
  const char* password_text_path;
  const char* password_name;
  const char* password_record_path;
  const char* password_label;
  int32_t password_file_size;
  int32_t password_record_offset;
  int32_t offers_zapper;
  int32_t offers_solar_sensor;
  int32_t offers_adaptive_view;
  int32_t netplay_enabled;
  // Points to a KeshLauncherCNetplayCallbacks table. It is untyped because that record is declared
  // further down, so the compiler cannot notice a wrong table here.
  const void* netplay_callbacks;
  int32_t netplay_autostart;
  const char* autostart_lobby_name;
  int32_t setup_required;
  int (*verify_bios)(const char* path, KeshLauncherCBiosVerify* out);
  KeshLauncherCFn prepare_disc;
  const char* setup_action_label;
  const char* setup_action_help;
  const char* rom_cfg_path;
  // Cast to KeshPersistSetupFn, with persist_setup_user as first argument. The two path arguments
  // have different rules for null, so a caller cannot simply pass empty strings for both.
  KeshLauncherCFn persist_setup;
  const void* persist_setup_user;
  // Not const, unlike the other tables, because the host replaces some of its slots with wrappers.
  KeshLauncherCModProvider* mod_provider;
  int32_t offers_gyro;
  int32_t offers_sharp_fractional;
  int32_t offers_affine_filter;
  const void* display_layouts;
  int32_t display_layout_count;
  int32_t generate_enabled;
  const char* generate_title;
  const char* generate_busy_text;
  const char* generate_done_text;
  // This callback, rebuild_game, pgo_optimize and fmv_timing share the KeshSetupJobFn signature
  // and each has texts of its own for the busy and finished states, so one routine can run any of
  // the four.
  KeshLauncherCFn prepare_generate;
  KeshLauncherCFn rebuild_game;
  int32_t rebuild_after_generate;
  int32_t relaunch_after_rebuild;
  const char* rebuild_busy_text;
  const char* rebuild_done_text;
  KeshLauncherCFn pgo_optimize;
  const char* pgo_busy_text;
  const char* pgo_done_text;
  KeshLauncherCFn fmv_timing;
  const char* fmv_timing_busy_text;
  const char* fmv_timing_done_text;
  int32_t sources_missing;
  int32_t toolchain_step;
  // A question without arguments, while ensure_toolchain does the work and reports progress. Both
  // are stored untyped, so the cast must match the right one: KeshToolchainReadyFn here,
  // KeshEnsureToolchainFn for the other.
  KeshLauncherCFn toolchain_is_ready;
  KeshLauncherCFn ensure_toolchain;
  int32_t reserved_offer_flag;
  int32_t offers_rewind;
  int32_t offers_vsync;
  int32_t codegen_host;
  KeshLauncherCFn toolchain_update_available;
  KeshLauncherCFn toolchain_repair_note;
  const char* aspect_label;
  const char* aspect_tooltip;
  // A complete settings block owned by the host. It is const, so a reset copies from it and leaves
  // the defaults themselves untouched.
  const KeshLauncherCSettings* settings_defaults;
  int32_t offers_assist_tools;
  const char* assist_title;
  const char* assist_note;
  int32_t offers_host_shortcuts;
  const void* host_shortcut_labels;
  int32_t host_shortcut_count;
  int32_t offers_identity;
  const char* identity_text;
  int32_t offers_shader;
  int32_t offers_fmv_filter;
  const void* host_shortcut_key_defaults;
  const void* host_shortcut_pad_defaults;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t offers_rom_patch;
  const char* rom_patch_note;
  const char* patch_cache_dir;
  const char* patched_sha1_expected;
  // disc_count entries of KeshLauncherCDisc. Their order matters even when numbers are given,
  // because an entry without a number takes it from its position.
  const KeshLauncherCDisc* discs;
  int32_t disc_count;
  const char* icon_path;
  KeshLauncherCFn persist_setup_discs;
  int32_t offers_virtual_stylus;
  int32_t offers_frame_blend;
  int32_t offers_run_ahead;
  int32_t offers_display_aspect;
  int32_t skip_settings_load;
  int32_t offers_open_launcher_hotkey;
  int32_t offers_scanlines;
  const void* netplay_seats;
  int32_t netplay_seat_count;
  const void* lobby_games;
  int32_t lobby_game_count;
  const char* lobby_game_note;
  const char* bios_name;
  const void* bios_patterns;
  int32_t bios_pattern_count;
  const char* bios_reserved;
  // The verifier with context: cast to KeshResolveBiosFn, it also receives the ROM path and the
  // user pointer below, which verify_bios does not. Both fill the same kind of answer record.
  KeshLauncherCFn resolve_bios;
  const void* resolve_bios_user;
  int32_t persist_bios;
  // The labels and the values are parallel arrays bounded by one internal_resolution_count. Adding
  // a choice means extending both, or a label is paired with the wrong value.
  const void* internal_resolution_labels;
  const void* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  int32_t offers_render_pipeline;
  KeshLauncherCFn netplay_context_changed;
  KeshLauncherCFn bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_busy_text;
  const char* bios_prepare_done_text;
  int32_t direct_shortcut;
  // Same arrangement as the internal resolutions: two parallel arrays and one count that bounds
  // both.
  const void* texture_filter_labels;
  const void* texture_filter_values;
  int32_t texture_filter_count;
  // Points to known_dump_count records of KeshLauncherCKnownDump. It is cast where it is read,
  // since that type is declared after this structure.
  const void* known_dumps;
  int32_t known_dump_count;
  const char* rom_mismatch_note;
  KeshLauncherCFn identify_rom;
  const void* identify_rom_user;
  int32_t assist_rate;
  int32_t disc_selection_locked;
  const char* regional_artwork;
  int32_t quick_controls;
  int32_t hides_linear_filter;
  // Points to a KeshLauncherCCardService table declared at the end of the header. It holds
  // functions only; the working instance comes from its create call.
  const void* card_service;
  int32_t offers_vrr;
  int32_t hides_frame_generation;
  int32_t memcard_slots;
  // Asks for the native save's path by ROM, where native_save_path is one fixed text. The function
  // may return null, so the answer needs a check before use.
  KeshLauncherCFn native_save_path_fn;
  const void* native_save_path_user;
  int32_t offers_mouse_pairing;
  int32_t offers_guncon;
  int32_t offers_negcon;
  int32_t offers_automatic_quality;
  int32_t offers_record_replay;
  const char* identity_note;  // shown under the player name; may be null
  const char* credits_text;   // the Credits page's text; null or empty: no Credits button
  const char* artwork_dir;    // the cover artwork's root folder; null or empty: assets/artwork
  // The LAN room ("address:port") the launcher returns to after a match; may be null or empty.
  const char* netplay_return_lan_endpoint;
  // This flag and the next two int32_t fields end at byte 1300. Four bytes of padding then bring
  // netplay_return_reason to 1304.
  int32_t game_running;             // opened over the running game: RESUME and QUIT GAME
  int32_t hides_binds_card;         // the controller page shows no binding card
  int32_t netplay_return_to_lobby;  // open on the online room list (shown again after a match)
  // Why the launcher shows the lobby again (a match that could not start); null or empty: nothing to say.
  const char* netplay_return_reason;
  const char* data_folder_note;  // why the data folder keeps nothing, on the dashboard; may be null
  const char* aspect_note;       // under the aspect choice while a view wider than 4:3 is chosen; may be null
};

// One known dump of the game's ROM (the game information's `known_dumps`); texts may be null or empty.
struct KeshLauncherCKnownDump {
  // One row of the dump list. The hashes are texts, so they must be compared as hexadecimal
  // strings with an agreed letter case, and a null or empty one means there is nothing to compare.
  const char* name;
  const char* sha256;  // hex text
  const char* sha1;    // hex text
  const char* crc32;   // hex text
  // A dump can be known and still be marked as not good, so finding a matching hash is only half
  // of the answer. The note can explain the case to the user.
  int32_t good;
  const char* note;
};

// ---- The host callbacks of the game information, by field (called through these signatures) ----

// Setup progress: a fraction 0..1 for measured progress, -1 for a message without a measure; the
// text may be null or empty.
typedef void (*KeshSetupProgressFn)(void* user, const char* text, float fraction);
// `prepare_disc`: (disc, out path, its capacity, message, its capacity) -> non-zero on success.
typedef int (*KeshPrepareDiscFn)(const char* in, char* out, size_t out_size, char* message, size_t message_size);
// `prepare_generate`, `rebuild_game`, `pgo_optimize`, `fmv_timing`: the same with progress.
typedef int (*KeshSetupJobFn)(const char* in, char* out, size_t out_size, char* message, size_t message_size,
                              KeshSetupProgressFn progress, void* user);
// `ensure_toolchain`: (toolchain mode, toolchain archive or null, message, capacity, progress, user).
typedef int (*KeshEnsureToolchainFn)(int mode, const char* archive, char* message, size_t message_size,
                                     KeshSetupProgressFn progress, void* user);
// `bios_prepare`: (BIOS path, message, capacity, progress, user).
typedef int (*KeshBiosPrepareFn)(const char* path, char* message, size_t message_size, KeshSetupProgressFn progress,
                                 void* user);
// Has no user pointer and no message buffer, so it answers from the host's global state and gives
// no reason. The text for the user comes from toolchain_repair_note.
typedef int (*KeshToolchainReadyFn)();            // `toolchain_is_ready`
typedef const char* (*KeshToolchainNoteFn)();     // `toolchain_repair_note`: a text or null
// `toolchain_update_available`: fills the installed and available version texts; non-zero when an
// update is offered.
typedef int (*KeshToolchainUpdateFn)(char* installed, size_t installed_size, char* available, size_t available_size);
// `persist_setup`: (user, disc path or null, BIOS path: null leaves it, "" means none).
typedef int (*KeshPersistSetupFn)(void* user, const char* disc, const char* bios);
// `persist_setup_discs`: (user, disc paths, count, BIOS path as above).
typedef int (*KeshPersistSetupDiscsFn)(void* user, const char* const* discs, int count, const char* bios);
// `resolve_bios`: the BIOS verifier with context (user, BIOS path, ROM path, answer).
typedef int (*KeshResolveBiosFn)(void* user, const char* bios, const char* rom, KeshLauncherCBiosVerify* out);
// `inspect_tpak`: (pak ROM, pak save or null, the host's record, 0) -> non-zero when filled.
typedef int (*KeshInspectTpakFn)(const char* rom, const char* save, void* out, int reserved);
// `identify_rom`: (user, hashed bytes, their count, text, capacity 256) -> non-zero with a name.
typedef int (*KeshIdentifyRomFn)(void* user, const uint8_t* bytes, uint64_t count, char* text, size_t capacity);
// `native_save_path_fn`: (user, ROM path) -> the native save's path or null.
typedef const char* (*KeshNativeSavePathFn)(void* user, const char* rom);
// `netplay_context_changed`: 1 when an online view opens, 0 when the launcher returns to the dashboard.
typedef void (*KeshNetplayContextFn)(int on);
// Mod provider slot 35, content import: (user, package, feature, resource, source file, game image,
// progress, progress user, message, capacity 640) -> non-zero on success.
typedef int (*KeshModImportFn)(void* user, const char* package, const char* feature, const char* resource,
                               const char* source, const char* image, KeshSetupProgressFn progress,
                               void* progress_user, char* message, size_t message_size);

// ---- The layouts hosts are built against (x86-64): every field offset and both sizes ----

static_assert(offsetof(KeshLauncherCSettings, OutputMethod) == 0);
// The checks follow the declaration order. A field inserted in the middle makes this and a long
// run of later checks fail, and the first failing line points at the place of the change.
static_assert(offsetof(KeshLauncherCSettings, WindowScale) == 4);
static_assert(offsetof(KeshLauncherCSettings, Fullscreen) == 8);
static_assert(offsetof(KeshLauncherCSettings, IgnoreAspectRatio) == 12);
static_assert(offsetof(KeshLauncherCSettings, LinearFiltering) == 16);
static_assert(offsetof(KeshLauncherCSettings, Widescreen) == 20);
static_assert(offsetof(KeshLauncherCSettings, WidescreenCopy) == 24);
static_assert(offsetof(KeshLauncherCSettings, EnableAudio) == 28);
static_assert(offsetof(KeshLauncherCSettings, AudioFreq) == 32);
static_assert(offsetof(KeshLauncherCSettings, Volume) == 36);
static_assert(offsetof(KeshLauncherCSettings, Source) == 40);
static_assert(offsetof(KeshLauncherCSettings, Deadzone) == 72);
static_assert(offsetof(KeshLauncherCSettings, SkipLauncher) == 104);
static_assert(offsetof(KeshLauncherCSettings, Msu1Enabled) == 108);
static_assert(offsetof(KeshLauncherCSettings, Msu1Dir) == 112);
// 112 + 512 = 624: the path ends on a multiple of four, so the integers resume without a gap.
static_assert(offsetof(KeshLauncherCSettings, PadMode) == 624);
static_assert(offsetof(KeshLauncherCSettings, DisplayAspect) == 656);
static_assert(offsetof(KeshLauncherCSettings, WindowWidth) == 660);
static_assert(offsetof(KeshLauncherCSettings, RendererIndex) == 664);
static_assert(offsetof(KeshLauncherCSettings, Supersampling) == 668);
static_assert(offsetof(KeshLauncherCSettings, AntiAliasing) == 672);
static_assert(offsetof(KeshLauncherCSettings, TextureFilter) == 676);
static_assert(offsetof(KeshLauncherCSettings, ScreenKind) == 680);
static_assert(offsetof(KeshLauncherCSettings, FrameInterpolation) == 684);
static_assert(offsetof(KeshLauncherCSettings, InterpolationFps) == 688);
static_assert(offsetof(KeshLauncherCSettings, SpuHighQuality) == 692);
static_assert(offsetof(KeshLauncherCSettings, SkipFmv) == 696);
static_assert(offsetof(KeshLauncherCSettings, TurboLoads) == 700);
static_assert(offsetof(KeshLauncherCSettings, Language) == 704);
static_assert(offsetof(KeshLauncherCSettings, BiosPath) == 708);
// Three paths of 512 bytes follow each other from 708: 1220, 1732 and an end at 2244. Character
// arrays may start at any address, so 708 not being a multiple of eight does no harm.
static_assert(offsetof(KeshLauncherCSettings, Memcard1Path) == 1220);
static_assert(offsetof(KeshLauncherCSettings, Memcard2Path) == 1732);
static_assert(offsetof(KeshLauncherCSettings, Memcard1Enabled) == 2244);
static_assert(offsetof(KeshLauncherCSettings, Memcard2Enabled) == 2248);
static_assert(offsetof(KeshLauncherCSettings, AudioDevice) == 2252);
static_assert(offsetof(KeshLauncherCSettings, PakRomPath) == 2380);
static_assert(offsetof(KeshLauncherCSettings, PakSavePath) == 4428);
// Two arrays of 4 * 512 = 2048 bytes lie before it: 2380 + 2048 = 4428, and 4428 + 2048 = 6476.
static_assert(offsetof(KeshLauncherCSettings, PakEnabled) == 6476);
static_assert(offsetof(KeshLauncherCSettings, KeyboardMouse) == 6492);
static_assert(offsetof(KeshLauncherCSettings, MouseSensitivity) == 6496);
static_assert(offsetof(KeshLauncherCSettings, MouseInvertX) == 6500);
static_assert(offsetof(KeshLauncherCSettings, MouseInvertY) == 6504);
static_assert(offsetof(KeshLauncherCSettings, MouseBinds) == 6508);
static_assert(offsetof(KeshLauncherCSettings, IntegerScale) == 6520);
static_assert(offsetof(KeshLauncherCSettings, HdPack) == 6524);
static_assert(offsetof(KeshLauncherCSettings, HdPackDir) == 6528);
static_assert(offsetof(KeshLauncherCSettings, WidescreenCells) == 7040);
static_assert(offsetof(KeshLauncherCSettings, AdaptiveView) == 7044);
static_assert(offsetof(KeshLauncherCSettings, NetplayName) == 7048);
static_assert(offsetof(KeshLauncherCSettings, MatchBlock) == 7112);
// 7112 + 248 = 7360. The match block starts on a multiple of four, so the integers of the launch
// record copied into it sit at their natural alignment.
static_assert(offsetof(KeshLauncherCSettings, PadGuid) == 7360);
static_assert(offsetof(KeshLauncherCSettings, GyroSensitivity) == 7680);
static_assert(offsetof(KeshLauncherCSettings, SharpFractional) == 7684);
static_assert(offsetof(KeshLauncherCSettings, AffineFilter) == 7688);
static_assert(offsetof(KeshLauncherCSettings, SolarZip) == 7692);
static_assert(offsetof(KeshLauncherCSettings, SolarCountry) == 7708);
static_assert(offsetof(KeshLauncherCSettings, SolarSource) == 7716);
static_assert(offsetof(KeshLauncherCSettings, SolarManualStep) == 7720);
static_assert(offsetof(KeshLauncherCSettings, SolarFullSun) == 7724);
static_assert(offsetof(KeshLauncherCSettings, DisplayLayout) == 7728);
static_assert(offsetof(KeshLauncherCSettings, Multitap) == 7732);
static_assert(offsetof(KeshLauncherCSettings, MultitapAnalog) == 7736);
static_assert(offsetof(KeshLauncherCSettings, AssistTools) == 7740);
static_assert(offsetof(KeshLauncherCSettings, KeyBinds) == 7744);
// 7744 + 8 * 24 * 4 = 8512, and PadBinds takes another 768 bytes up to 9280.
static_assert(offsetof(KeshLauncherCSettings, PadBinds) == 8512);
static_assert(offsetof(KeshLauncherCSettings, FastForward) == 9280);
static_assert(offsetof(KeshLauncherCSettings, AssistKeyBinds) == 9284);
static_assert(offsetof(KeshLauncherCSettings, AssistPadBinds) == 9348);
static_assert(offsetof(KeshLauncherCSettings, RewindDepth) == 9412);
static_assert(offsetof(KeshLauncherCSettings, RewindInterval) == 9416);
static_assert(offsetof(KeshLauncherCSettings, IdentityName) == 9420);
static_assert(offsetof(KeshLauncherCSettings, Shader) == 9484);
static_assert(offsetof(KeshLauncherCSettings, FmvFilter) == 9996);
static_assert(offsetof(KeshLauncherCSettings, VSync) == 10000);
static_assert(offsetof(KeshLauncherCSettings, RomPatchEnabled) == 10004);
static_assert(offsetof(KeshLauncherCSettings, RomPatch) == 10008);
static_assert(offsetof(KeshLauncherCSettings, PatchSourceRom) == 10520);
static_assert(offsetof(KeshLauncherCSettings, PatchedSha1) == 11032);
static_assert(offsetof(KeshLauncherCSettings, PatchedCrc) == 11073);
// The two hash texts end at 11032 + 41 + 9 = 11082. Two bytes of padding follow, because int32_t
// needs a multiple of four; this is the only gap in the settings block.
static_assert(offsetof(KeshLauncherCSettings, RewindEnabled) == 11084);
static_assert(offsetof(KeshLauncherCSettings, SelectedDisc) == 11088);
static_assert(offsetof(KeshLauncherCSettings, VirtualStylus) == 11092);
static_assert(offsetof(KeshLauncherCSettings, FrameBlend) == 11096);
static_assert(offsetof(KeshLauncherCSettings, RunAhead) == 11100);
static_assert(offsetof(KeshLauncherCSettings, Renderer) == 11104);
static_assert(offsetof(KeshLauncherCSettings, PadSlot) == 11168);
static_assert(offsetof(KeshLauncherCSettings, Scanlines) == 11200);
static_assert(offsetof(KeshLauncherCSettings, ScanlineStrength) == 11204);
static_assert(offsetof(KeshLauncherCSettings, NetplaySeat) == 11208);
static_assert(offsetof(KeshLauncherCSettings, InternalResolution) == 11212);
static_assert(offsetof(KeshLauncherCSettings, ZapperMouse) == 11216);
static_assert(offsetof(KeshLauncherCSettings, ZapperCrosshair) == 11220);
static_assert(offsetof(KeshLauncherCSettings, RenderThread) == 11224);
static_assert(offsetof(KeshLauncherCSettings, PresentThread) == 11228);
static_assert(offsetof(KeshLauncherCSettings, FrameGeneration) == 11232);
static_assert(offsetof(KeshLauncherCSettings, FastForwardToggle) == 11236);
static_assert(offsetof(KeshLauncherCSettings, AutomaticQuality) == 11240);
static_assert(offsetof(KeshLauncherCSettings, RecordReplay) == 11244);
static_assert(offsetof(KeshLauncherCSettings, player_name) == 11248);
// The name starts at 11248 and adds 64 bytes. Together with the offsets this also proves that no
// hidden tail padding was added.
static_assert(sizeof(KeshLauncherCSettings) == 11312);
static_assert(offsetof(KeshLauncherCGameInfo, title) == 0);
// Offsets in this record depend on eight-byte pointers. An int32_t placed alone between two
// pointers costs eight bytes, so the order of the fields decides where the gaps fall.
static_assert(offsetof(KeshLauncherCGameInfo, region) == 8);
static_assert(offsetof(KeshLauncherCGameInfo, expected_crc32) == 16);
static_assert(offsetof(KeshLauncherCGameInfo, has_expected_crc32) == 20);
static_assert(offsetof(KeshLauncherCGameInfo, expected_sha256) == 24);
static_assert(offsetof(KeshLauncherCGameInfo, expected_sha256_count) == 32);
static_assert(offsetof(KeshLauncherCGameInfo, expected_sha1) == 40);
static_assert(offsetof(KeshLauncherCGameInfo, expected_sha1_count) == 48);
static_assert(offsetof(KeshLauncherCGameInfo, offers_widescreen) == 56);
static_assert(offsetof(KeshLauncherCGameInfo, max_players) == 60);
static_assert(offsetof(KeshLauncherCGameInfo, offers_msu1) == 64);
// offers_msu1 ends at byte 68, and the pointer after it needs a multiple of eight, so four bytes
// stay unused.
static_assert(offsetof(KeshLauncherCGameInfo, msu1_help) == 72);
static_assert(offsetof(KeshLauncherCGameInfo, msu1_patch_path) == 80);
static_assert(offsetof(KeshLauncherCGameInfo, native_save_path) == 88);
static_assert(offsetof(KeshLauncherCGameInfo, platform_name) == 96);
static_assert(offsetof(KeshLauncherCGameInfo, platform_code) == 104);
static_assert(offsetof(KeshLauncherCGameInfo, config_path) == 112);
static_assert(offsetof(KeshLauncherCGameInfo, keybinds_path) == 120);
static_assert(offsetof(KeshLauncherCGameInfo, offers_input_sources) == 128);
static_assert(offsetof(KeshLauncherCGameInfo, offers_analog) == 132);
static_assert(offsetof(KeshLauncherCGameInfo, multitap_analog_mode) == 136);
static_assert(offsetof(KeshLauncherCGameInfo, input_device_locked) == 140);
static_assert(offsetof(KeshLauncherCGameInfo, view_modes) == 144);
static_assert(offsetof(KeshLauncherCGameInfo, offers_video_settings) == 148);
static_assert(offsetof(KeshLauncherCGameInfo, offers_renderer_choice) == 152);
static_assert(offsetof(KeshLauncherCGameInfo, offers_internal_resolution) == 156);
static_assert(offsetof(KeshLauncherCGameInfo, offers_antialiasing) == 160);
static_assert(offsetof(KeshLauncherCGameInfo, offers_texture_filter) == 164);
static_assert(offsetof(KeshLauncherCGameInfo, offers_screen_kind) == 168);
static_assert(offsetof(KeshLauncherCGameInfo, offers_frame_interpolation) == 172);
static_assert(offsetof(KeshLauncherCGameInfo, offers_spu_high_quality) == 176);
static_assert(offsetof(KeshLauncherCGameInfo, offers_skip_fmv) == 180);
static_assert(offsetof(KeshLauncherCGameInfo, profile_flag) == 184);
static_assert(offsetof(KeshLauncherCGameInfo, reserved_profile_flag) == 188);
static_assert(offsetof(KeshLauncherCGameInfo, uses_bios) == 192);
static_assert(offsetof(KeshLauncherCGameInfo, offers_deadzone) == 196);
static_assert(offsetof(KeshLauncherCGameInfo, media_word) == 200);
static_assert(offsetof(KeshLauncherCGameInfo, languages) == 208);
static_assert(offsetof(KeshLauncherCGameInfo, language_count) == 216);
static_assert(offsetof(KeshLauncherCGameInfo, verify_disc) == 224);
static_assert(offsetof(KeshLauncherCGameInfo, inspect_memcard) == 232);
static_assert(offsetof(KeshLauncherCGameInfo, reserved_path) == 240);
static_assert(offsetof(KeshLauncherCGameInfo, aspect_values) == 248);
static_assert(offsetof(KeshLauncherCGameInfo, aspect_count) == 256);
static_assert(offsetof(KeshLauncherCGameInfo, aspect_experimental) == 260);
static_assert(offsetof(KeshLauncherCGameInfo, audio_devices) == 264);
static_assert(offsetof(KeshLauncherCGameInfo, audio_device_count) == 272);
static_assert(offsetof(KeshLauncherCGameInfo, renderer_labels) == 280);
static_assert(offsetof(KeshLauncherCGameInfo, renderer_count) == 288);
static_assert(offsetof(KeshLauncherCGameInfo, renderer_ids) == 296);
static_assert(offsetof(KeshLauncherCGameInfo, renderer_note) == 304);
static_assert(offsetof(KeshLauncherCGameInfo, pak_ports) == 312);
static_assert(offsetof(KeshLauncherCGameInfo, inspect_tpak) == 320);
static_assert(offsetof(KeshLauncherCGameInfo, offers_card_binds) == 328);
static_assert(offsetof(KeshLauncherCGameInfo, offers_mouse) == 332);
static_assert(offsetof(KeshLauncherCGameInfo, offers_integer_scale) == 336);
static_assert(offsetof(KeshLauncherCGameInfo, offers_hd_pack) == 340);
static_assert(offsetof(KeshLauncherCGameInfo, password_text_path) == 344);
static_assert(offsetof(KeshLauncherCGameInfo, password_name) == 352);
static_assert(offsetof(KeshLauncherCGameInfo, password_record_path) == 360);
static_assert(offsetof(KeshLauncherCGameInfo, password_label) == 368);
static_assert(offsetof(KeshLauncherCGameInfo, password_file_size) == 376);
static_assert(offsetof(KeshLauncherCGameInfo, password_record_offset) == 380);
static_assert(offsetof(KeshLauncherCGameInfo, offers_zapper) == 384);
static_assert(offsetof(KeshLauncherCGameInfo, offers_solar_sensor) == 388);
static_assert(offsetof(KeshLauncherCGameInfo, offers_adaptive_view) == 392);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_enabled) == 396);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_callbacks) == 400);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_autostart) == 408);
static_assert(offsetof(KeshLauncherCGameInfo, autostart_lobby_name) == 416);
static_assert(offsetof(KeshLauncherCGameInfo, setup_required) == 424);
static_assert(offsetof(KeshLauncherCGameInfo, verify_bios) == 432);
static_assert(offsetof(KeshLauncherCGameInfo, prepare_disc) == 440);
static_assert(offsetof(KeshLauncherCGameInfo, setup_action_label) == 448);
static_assert(offsetof(KeshLauncherCGameInfo, setup_action_help) == 456);
static_assert(offsetof(KeshLauncherCGameInfo, rom_cfg_path) == 464);
static_assert(offsetof(KeshLauncherCGameInfo, persist_setup) == 472);
static_assert(offsetof(KeshLauncherCGameInfo, persist_setup_user) == 480);
static_assert(offsetof(KeshLauncherCGameInfo, mod_provider) == 488);
static_assert(offsetof(KeshLauncherCGameInfo, offers_gyro) == 496);
static_assert(offsetof(KeshLauncherCGameInfo, offers_sharp_fractional) == 500);
static_assert(offsetof(KeshLauncherCGameInfo, offers_affine_filter) == 504);
static_assert(offsetof(KeshLauncherCGameInfo, display_layouts) == 512);
static_assert(offsetof(KeshLauncherCGameInfo, display_layout_count) == 520);
static_assert(offsetof(KeshLauncherCGameInfo, generate_enabled) == 524);
static_assert(offsetof(KeshLauncherCGameInfo, generate_title) == 528);
static_assert(offsetof(KeshLauncherCGameInfo, generate_busy_text) == 536);
static_assert(offsetof(KeshLauncherCGameInfo, generate_done_text) == 544);
static_assert(offsetof(KeshLauncherCGameInfo, prepare_generate) == 552);
static_assert(offsetof(KeshLauncherCGameInfo, rebuild_game) == 560);
static_assert(offsetof(KeshLauncherCGameInfo, rebuild_after_generate) == 568);
static_assert(offsetof(KeshLauncherCGameInfo, relaunch_after_rebuild) == 572);
static_assert(offsetof(KeshLauncherCGameInfo, rebuild_busy_text) == 576);
static_assert(offsetof(KeshLauncherCGameInfo, rebuild_done_text) == 584);
static_assert(offsetof(KeshLauncherCGameInfo, pgo_optimize) == 592);
static_assert(offsetof(KeshLauncherCGameInfo, pgo_busy_text) == 600);
static_assert(offsetof(KeshLauncherCGameInfo, pgo_done_text) == 608);
static_assert(offsetof(KeshLauncherCGameInfo, fmv_timing) == 616);
static_assert(offsetof(KeshLauncherCGameInfo, fmv_timing_busy_text) == 624);
static_assert(offsetof(KeshLauncherCGameInfo, fmv_timing_done_text) == 632);
static_assert(offsetof(KeshLauncherCGameInfo, sources_missing) == 640);
static_assert(offsetof(KeshLauncherCGameInfo, toolchain_step) == 644);
static_assert(offsetof(KeshLauncherCGameInfo, toolchain_is_ready) == 648);
static_assert(offsetof(KeshLauncherCGameInfo, ensure_toolchain) == 656);
static_assert(offsetof(KeshLauncherCGameInfo, reserved_offer_flag) == 664);
static_assert(offsetof(KeshLauncherCGameInfo, offers_rewind) == 668);
static_assert(offsetof(KeshLauncherCGameInfo, offers_vsync) == 672);
static_assert(offsetof(KeshLauncherCGameInfo, codegen_host) == 676);
static_assert(offsetof(KeshLauncherCGameInfo, toolchain_update_available) == 680);
static_assert(offsetof(KeshLauncherCGameInfo, toolchain_repair_note) == 688);
static_assert(offsetof(KeshLauncherCGameInfo, aspect_label) == 696);
static_assert(offsetof(KeshLauncherCGameInfo, aspect_tooltip) == 704);
static_assert(offsetof(KeshLauncherCGameInfo, settings_defaults) == 712);
static_assert(offsetof(KeshLauncherCGameInfo, offers_assist_tools) == 720);
static_assert(offsetof(KeshLauncherCGameInfo, assist_title) == 728);
static_assert(offsetof(KeshLauncherCGameInfo, assist_note) == 736);
static_assert(offsetof(KeshLauncherCGameInfo, offers_host_shortcuts) == 744);
static_assert(offsetof(KeshLauncherCGameInfo, host_shortcut_labels) == 752);
static_assert(offsetof(KeshLauncherCGameInfo, host_shortcut_count) == 760);
static_assert(offsetof(KeshLauncherCGameInfo, offers_identity) == 764);
static_assert(offsetof(KeshLauncherCGameInfo, identity_text) == 768);
static_assert(offsetof(KeshLauncherCGameInfo, offers_shader) == 776);
static_assert(offsetof(KeshLauncherCGameInfo, offers_fmv_filter) == 780);
static_assert(offsetof(KeshLauncherCGameInfo, host_shortcut_key_defaults) == 784);
static_assert(offsetof(KeshLauncherCGameInfo, host_shortcut_pad_defaults) == 792);
static_assert(offsetof(KeshLauncherCGameInfo, fast_forward_min) == 800);
static_assert(offsetof(KeshLauncherCGameInfo, fast_forward_max) == 804);
static_assert(offsetof(KeshLauncherCGameInfo, offers_rom_patch) == 808);
static_assert(offsetof(KeshLauncherCGameInfo, rom_patch_note) == 816);
static_assert(offsetof(KeshLauncherCGameInfo, patch_cache_dir) == 824);
static_assert(offsetof(KeshLauncherCGameInfo, patched_sha1_expected) == 832);
static_assert(offsetof(KeshLauncherCGameInfo, discs) == 840);
static_assert(offsetof(KeshLauncherCGameInfo, disc_count) == 848);
static_assert(offsetof(KeshLauncherCGameInfo, icon_path) == 856);
static_assert(offsetof(KeshLauncherCGameInfo, persist_setup_discs) == 864);
static_assert(offsetof(KeshLauncherCGameInfo, offers_virtual_stylus) == 872);
static_assert(offsetof(KeshLauncherCGameInfo, offers_frame_blend) == 876);
static_assert(offsetof(KeshLauncherCGameInfo, offers_run_ahead) == 880);
static_assert(offsetof(KeshLauncherCGameInfo, offers_display_aspect) == 884);
static_assert(offsetof(KeshLauncherCGameInfo, skip_settings_load) == 888);
static_assert(offsetof(KeshLauncherCGameInfo, offers_open_launcher_hotkey) == 892);
static_assert(offsetof(KeshLauncherCGameInfo, offers_scanlines) == 896);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_seats) == 904);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_seat_count) == 912);
static_assert(offsetof(KeshLauncherCGameInfo, lobby_games) == 920);
static_assert(offsetof(KeshLauncherCGameInfo, lobby_game_count) == 928);
static_assert(offsetof(KeshLauncherCGameInfo, lobby_game_note) == 936);
static_assert(offsetof(KeshLauncherCGameInfo, bios_name) == 944);
static_assert(offsetof(KeshLauncherCGameInfo, bios_patterns) == 952);
static_assert(offsetof(KeshLauncherCGameInfo, bios_pattern_count) == 960);
static_assert(offsetof(KeshLauncherCGameInfo, bios_reserved) == 968);
static_assert(offsetof(KeshLauncherCGameInfo, resolve_bios) == 976);
static_assert(offsetof(KeshLauncherCGameInfo, resolve_bios_user) == 984);
static_assert(offsetof(KeshLauncherCGameInfo, persist_bios) == 992);
static_assert(offsetof(KeshLauncherCGameInfo, internal_resolution_labels) == 1000);
static_assert(offsetof(KeshLauncherCGameInfo, internal_resolution_values) == 1008);
static_assert(offsetof(KeshLauncherCGameInfo, internal_resolution_count) == 1016);
static_assert(offsetof(KeshLauncherCGameInfo, internal_resolution_note) == 1024);
static_assert(offsetof(KeshLauncherCGameInfo, offers_render_pipeline) == 1032);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_context_changed) == 1040);
static_assert(offsetof(KeshLauncherCGameInfo, bios_prepare) == 1048);
static_assert(offsetof(KeshLauncherCGameInfo, bios_prepare_title) == 1056);
static_assert(offsetof(KeshLauncherCGameInfo, bios_prepare_note) == 1064);
static_assert(offsetof(KeshLauncherCGameInfo, bios_prepare_button) == 1072);
static_assert(offsetof(KeshLauncherCGameInfo, bios_prepare_busy_text) == 1080);
static_assert(offsetof(KeshLauncherCGameInfo, bios_prepare_done_text) == 1088);
static_assert(offsetof(KeshLauncherCGameInfo, direct_shortcut) == 1096);
static_assert(offsetof(KeshLauncherCGameInfo, texture_filter_labels) == 1104);
static_assert(offsetof(KeshLauncherCGameInfo, texture_filter_values) == 1112);
static_assert(offsetof(KeshLauncherCGameInfo, texture_filter_count) == 1120);
static_assert(offsetof(KeshLauncherCGameInfo, known_dumps) == 1128);
static_assert(offsetof(KeshLauncherCGameInfo, known_dump_count) == 1136);
static_assert(offsetof(KeshLauncherCGameInfo, rom_mismatch_note) == 1144);
static_assert(offsetof(KeshLauncherCGameInfo, identify_rom) == 1152);
static_assert(offsetof(KeshLauncherCGameInfo, identify_rom_user) == 1160);
static_assert(offsetof(KeshLauncherCGameInfo, assist_rate) == 1168);
static_assert(offsetof(KeshLauncherCGameInfo, disc_selection_locked) == 1172);
static_assert(offsetof(KeshLauncherCGameInfo, regional_artwork) == 1176);
static_assert(offsetof(KeshLauncherCGameInfo, quick_controls) == 1184);
static_assert(offsetof(KeshLauncherCGameInfo, hides_linear_filter) == 1188);
static_assert(offsetof(KeshLauncherCGameInfo, card_service) == 1192);
static_assert(offsetof(KeshLauncherCGameInfo, offers_vrr) == 1200);
static_assert(offsetof(KeshLauncherCGameInfo, hides_frame_generation) == 1204);
static_assert(offsetof(KeshLauncherCGameInfo, memcard_slots) == 1208);
static_assert(offsetof(KeshLauncherCGameInfo, native_save_path_fn) == 1216);
static_assert(offsetof(KeshLauncherCGameInfo, native_save_path_user) == 1224);
static_assert(offsetof(KeshLauncherCGameInfo, offers_mouse_pairing) == 1232);
static_assert(offsetof(KeshLauncherCGameInfo, offers_guncon) == 1236);
static_assert(offsetof(KeshLauncherCGameInfo, offers_negcon) == 1240);
static_assert(offsetof(KeshLauncherCGameInfo, offers_automatic_quality) == 1244);
// The last of a run of int32_t flags starting at 1232. It ends at 1252, and the next pointer moves
// up to 1256.
static_assert(offsetof(KeshLauncherCGameInfo, offers_record_replay) == 1248);
static_assert(offsetof(KeshLauncherCGameInfo, identity_note) == 1256);
static_assert(offsetof(KeshLauncherCGameInfo, credits_text) == 1264);
static_assert(offsetof(KeshLauncherCGameInfo, artwork_dir) == 1272);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_return_lan_endpoint) == 1280);
static_assert(offsetof(KeshLauncherCGameInfo, game_running) == 1288);
static_assert(offsetof(KeshLauncherCGameInfo, hides_binds_card) == 1292);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_return_to_lobby) == 1296);
static_assert(offsetof(KeshLauncherCGameInfo, netplay_return_reason) == 1304);
static_assert(offsetof(KeshLauncherCGameInfo, data_folder_note) == 1312);
static_assert(offsetof(KeshLauncherCGameInfo, aspect_note) == 1320);
// The last pointer starts at 1320 and adds eight bytes. Fields added after it would raise this
// size, which older hosts do not provide, so both sides have to be rebuilt together.
static_assert(sizeof(KeshLauncherCGameInfo) == 1328);

// ---- The online-play callback table and its records ----
// The launcher reaches lobby servers, rooms, chat, sign-in and the match start only through this table,
// which the host hands over in `KeshLauncherCGameInfo::netplay_callbacks`. Every slot may be null
// (not offered); every call gets `user_data` first, runs on the launcher's UI thread and returns at once.
// Texts are NUL-terminated UTF-8; returned texts stay valid until the next call into the table; record
// arguments are zeroed by the caller. Integers are 32-bit and the records have no gaps.

struct KeshLauncherCNetplayRoom {
  // The same text identifies both kinds of room, so join_room takes it unchanged. The prefix and
  // the longest IPv4 address with port need 4 + 21 = 25 characters, within the 39 that fit before
  // the NUL.
  char id[40];  // passed to join_room; "lan:" address:port for a LAN / Direct IP room
  char name[160];
  int32_t players;
  // Since the caller zeroes the record, a host that does not know the limit leaves 0 and is
  // understood correctly. Code that shows "players of maximum" must test for values above 1 first.
  int32_t max_players;  // <= 1: unknown
  int32_t has_password;
  // Zero is a valid latency, so unlike the limit above, the unknown case must be written
  // explicitly as a negative number. A record left at its zeroed state would claim 0 ms.
  int32_t latency_ms;  // < 0: unknown
  int32_t kind;        // 1: PSX-Link room
  // Four bytes, so the flags after it stay aligned without padding.
  char country[4];
  int32_t allows_spectators;
  int32_t max_spectators;
  int32_t spectators;
  // Separates an estimated latency from a measured one; latency_ms alone does not show which it
  // is.
  int32_t latency_estimated;
};

// One place of the room as get_member returns it, whether somebody sits there or not. The record
// joins identity, readiness and what the member has available, so a single call gives the whole
// row.
struct KeshLauncherCNetplayMember {
  // Players and spectators share one numbering. With a spectator_base of 8, place n = 1 is seat 9,
  // while seats 0 to 7 stay player seats. move_member and the seat requests work on places too.
  int32_t seat;  // player seat 0..7, or spectator place spectator_base + n
  // Test this before showing the other fields: a listed member record is not proof that a person
  // is there.
  char name[64];  // empty: the place is free
  char account_id[40];
  int32_t ready;
  int32_t is_host;
  int32_t latency_ms;
  int32_t is_self;
  // Tells an unknown BIOS state from a known one. While it is 0, zeros in the two flags after it
  // do not mean that the member has neither.
  int32_t bios_reported;
  int32_t has_scph_dump;
  int32_t uses_homebios;
  int32_t is_spectator;
  // The three card flags are separate steps: able to share, a card present, and the card offered.
  // A later one should not be concluded from an earlier one.
  int32_t memcard_capable;
  int32_t memcard_present;
  int32_t memcard_offered;
  char country[4];
  // Needed because both counts are 0 in a zeroed record. Without this flag "nothing missing" and
  // "not reported yet" would look the same.
  int32_t has_files_info;  // the two counts below are valid
  int32_t missing_mods;
  int32_t missing_files;
  char missing_files_text[256];
};

// The match start. Only `pending`, `seat` and `session` are the launcher's; the rest is the host's and
// is copied unchanged into the settings block's MatchBlock.
struct KeshLauncherCNetplayLaunch {
  // The record is useful only while this is set. launch_pending answers the same question without
  // fetching the record, which is cheaper to ask repeatedly.
  int32_t pending;
  int32_t seat;  // < 0: unknown
  // Opaque to the launcher. Its 132 bytes and the 104 of host_data_b may be rearranged by the
  // host, but the total must not change: 8 + 132 + 4 + 104 = 248.
  uint8_t host_data_a[132];
  // At byte 140, so host_data_a must stay a multiple of four long or padding would appear in front
  // of it.
  uint32_t session;
  uint8_t host_data_b[104];
};

// One address under which the host can be reached, with a text describing it, as host_address
// returns by index.
struct KeshLauncherCNetplayAddress {
  char address[64];
  char label[64];
};

// One person in the online list of the server, in a room or not. It is a different index space
// from get_member, which counts the places of the joined room.
struct KeshLauncherCNetplayPlayer {
  char name[64];
  char account_id[40];
  char country[4];
  // Meaningful together with in_room; in a zeroed record it is an empty text.
  char room_name[64];
  int32_t in_room;
  int32_t hosting;
  int32_t is_self;
};

// One chat line, used for both the room chat and the server chat. The two have separate counts and
// getters, so an index from one must not be used with the other.
struct KeshLauncherCNetplayChatLine {
  char name[64];
  // The handle for report_message, which takes an array of these ids. Keep a copy of the text, not
  // a pointer into a record that the next lookup overwrites.
  char message_id[40];
  char account_id[40];
  char text[256];
  int32_t own;
  // Check this before using name or account_id, since a notice has nobody to show, report or
  // block.
  int32_t notice;   // no sender
  // Compare it with the last one seen to find new lines. The line count is a weaker sign, because
  // it stays equal when an old line is dropped as a new one arrives.
  uint32_t serial;  // grows with every new line
};

// One automatic matchmaking queue. The id is the text that join_automatch takes, while label and
// description are for display.
struct KeshLauncherCNetplayQueue {
  char id[48];
  char label[64];
  char description[128];
  char release[48];
  int32_t reserved;
};

// A proposed opponent, fetched with get_match_offer and answered through answer_match_offer. It
// carries no id, so an answer always concerns the offer that is current at that moment.
struct KeshLauncherCNetplayOffer {
  char name[64];
  char handle[64];
  char country[4];
  char queue[64];
  int32_t latency_ms;
  // Counts down to the end of the offer, so a shown copy gets old and has to be fetched again.
  int32_t seconds_left;
};

// One mod of the room's plan, read by index with lobby_mod_get. The same index goes to
// download_lobby_mod and lobby_mod_progress, so after the list changes it has to be looked up
// again by package_id.
struct KeshLauncherCNetplayLobbyMod {
  char package_id[96];
  char version[32];
  char name[64];
  int32_t installed;
  // A text for display that code also searches for a marker word. Rewording or translating it on
  // the host side can therefore change how the launcher treats the entry.
  char status[96];  // contains "image" when the package targets another disc image
  int32_t builtin;
  int32_t reserved;
  char host_runs[192];
  // One string holds several ids, so a search must compare whole entries between commas; a plain
  // substring search would also find an id inside a longer one.
  char features[192];  // enabled feature ids, comma-separated
};

// Positions 1..124 after `user_data`; `unused_N` positions exist for the layout only.
struct KeshLauncherCNetplayCallbacks {
  // Position 0, passed as ud to the calls below. A null slot means the feature is not offered, so
  // each use needs its own null check before the call.
  void* user_data;
  // Copy the text before making another call into the table, even an unrelated one, because that
  // call ends its validity.
  const char* (*get_lobby_url)(void* ud);                                     // 1
  void (*set_lobby_url)(void* ud, const char* url);                           // 2
  // Starts the connection and returns at once. The outcome is polled later: is_connecting (45)
  // while it runs, is_connected (4) on success and last_error (30) for a failure text.
  void (*connect)(void* ud);                                                  // 3
  int (*is_connected)(void* ud);                                              // 4
  void (*pump)(void* ud);                                                     // 5
  void (*set_player_name)(void* ud, const char* name);                        // 6
  const char* (*default_player_name)(void* ud);                               // 7
  // Only asks for the list. The answer arrives later, so room_count and get_room read whatever the
  // host holds at that moment, which can still be the previous list.
  void (*request_room_list)(void* ud);                                        // 8
  int (*room_count)(void* ud);                                                // 9
  // Zero the record before the call. Check the result too, as the list may have shrunk since
  // room_count was read.
  int (*get_room)(void* ud, int index, KeshLauncherCNetplayRoom* out);        // 10
  // Writes into the caller's buffer, so unlike the functions that return a text, the result stays
  // usable after further calls.
  int (*local_address)(void* ud, char* buffer, int capacity);                 // 11
  int (*public_address)(void* ud, char* buffer, int capacity);                // 12
  // 0 created; -4 the port is in use
  int (*create_room)(void* ud, const char* name, const char* endpoint, const char* password,
                     KeshLauncherCSettings* settings, int lan_only, int max_players);  // 13
  // 0 joined; -2 wrong password; -3 no room at that address
  int (*join_room)(void* ud, const char* room_id, const char* password, const char* guest_bind);  // 14
  void (*leave_room)(void* ud);                                                 // 15
  int (*in_room)(void* ud);                                                     // 16
  int (*is_host)(void* ud);                                                     // 17
  int (*member_count)(void* ud);                                                // 18
  // index is the position in the list up to member_count, not the seat. The seat is a field of the
  // filled record and is the number to use for places.
  int (*get_member)(void* ud, int index, KeshLauncherCNetplayMember* out);      // 19
  int (*move_member)(void* ud, int from, int to);                               // 20
  // A placeholder that only takes up one pointer. Removing it would move the later members by one
  // position, and the launcher would call the wrong function of an already built host.
  void* unused_21;
  void* unused_22;
  // Distinct from set_local_ready (122) at the end of the table. Both take the same kind of flag,
  // so exchanging them compiles without a warning.
  void (*set_plan_ready)(void* ud, int ready);                                  // 23
  // Begins the start of a match and returns at once. The result appears later through
  // launch_pending and get_launch, not as the return value of this call.
  int (*start_match)(void* ud, KeshLauncherCSettings* settings);                // 24
  int (*launch_pending)(void* ud);                                              // 25
  // Belongs after get_launch: copy the launch record into MatchBlock first, then clear, or the
  // data needed to start the match is gone. Without clearing, launch_pending would keep reporting
  // the same start.
  void (*clear_launch)(void* ud);                                               // 26
  int (*get_launch)(void* ud, KeshLauncherCNetplayLaunch* out);                 // 27
  int (*host_address)(void* ud, int index, KeshLauncherCNetplayAddress* out);   // 28
  void (*kick_member)(void* ud, int member);                                    // 29
  // The text is valid only until the next call into the table. Copy it before clear_error, which
  // is itself such a call.
  const char* (*last_error)(void* ud);                                          // 30
  void (*clear_error)(void* ud);                                                // 31
  // A number of frames, as the setter shows. input_prediction (41) is a separate frame count with
  // its own setter, so the two values must not be exchanged.
  int (*input_delay)(void* ud);                                                 // 32
  void (*set_input_delay)(void* ud, int frames);                                // 33
  void* unused_34;
  void* unused_35;
  int (*room_max_players)(void* ud);                                            // 36
  void* unused_37;
  void* unused_38;
  int (*rollback_enabled)(void* ud);                                            // 39
  void (*set_rollback)(void* ud, int on);                                       // 40
  int (*input_prediction)(void* ud);                                            // 41
  void (*set_input_prediction)(void* ud, int frames);                           // 42
  int (*multitap_analog_enabled)(void* ud);                                     // 43
  void (*set_multitap_analog)(void* ud, int on);                                // 44
  int (*is_connecting)(void* ud);                                               // 45
  void* unused_46;
  void* unused_47;
  void* unused_48;
  void* unused_49;
  void (*cancel_lobby_downloads)(void* ud);                                     // 50
  // Progress of the downloads as a whole. The singular lobby_mod_progress (63) takes an index and
  // reports one mod; the names differ by one letter.
  int (*lobby_mods_progress)(void* ud);                                         // 51
  int (*transfer_error)(void* ud, char* buffer, int capacity);                  // 52
  int (*link_play_available)(void* ud);                                         // 53
  int (*lobby_kind)(void* ud);                                                  // 54
  void (*set_lobby_kind)(void* ud, int kind);                                   // 55
  void (*lobby_plan_changed)(void* ud);                                         // 56
  int (*lobby_mod_count)(void* ud);                                             // 57
  // Indices come from lobby_mod_count. The caller provides the zeroed record and the host copies
  // its texts into it, so the entry remains readable after other calls.
  int (*lobby_mod_get)(void* ud, int index, KeshLauncherCNetplayLobbyMod* out); // 58
  int (*lobby_mods_missing)(void* ud, int for_play);                            // 59
  int (*download_all_lobby_mods)(void* ud);                                     // 60
  int (*lobby_mods_downloadable)(void* ud);                                     // 61
  int (*download_lobby_mod)(void* ud, int index);                               // 62
  int (*lobby_mod_progress)(void* ud, int index);                               // 63
  // Takes a place in the common numbering, where spectator places begin at spectator_base. It asks
  // for a place, whereas request_swap concerns one that somebody holds.
  int (*request_seat)(void* ud, int place);                                     // 64
  int (*request_swap)(void* ud, int place);                                     // 65
  // The receiving side of a swap: it writes the asking member's name and number and is polled. The
  // answer goes through answer_swap (67), which takes no member because it concerns the current
  // request.
  int (*swap_request)(void* ud, char* name, int capacity, int* member);         // 66
  void (*answer_swap)(void* ud, int accept);                                    // 67
  // The asking side's view of its own request. Call clear_swap_result (69) once the result has
  // been shown, so that an old answer is not reported again.
  int (*swap_request_state)(void* ud);                                          // 68
  void (*clear_swap_result)(void* ud);                                          // 69
  int (*spectators_allowed)(void* ud);                                          // 70
  void (*set_spectators_allowed)(void* ud, int on);                             // 71
  int (*spectators_enabled)(void* ud);                                          // 72
  int (*spectator_count)(void* ud);                                             // 73
  void* unused_74;
  void* unused_75;
  // The first spectator place. Ask the host instead of assuming 8, since member seats, move_member
  // and the seat requests depend on this number.
  int (*spectator_base)(void* ud, int reserved);                                // 76
  void (*set_memcard_offer)(void* ud, int card_available, int offer);           // 77
  int (*memcard_sharing)(void* ud);                                             // 78
  void (*set_guest_memcards)(void* ud, int allow);                              // 79
  int (*lobby_chat_send)(void* ud, const char* text);                           // 80
  int (*lobby_chat_count)(void* ud);                                            // 81
  // Pairs with lobby_chat_count (81). The server chat has the same three calls at 86 to 88 and the
  // same record type, so check which group a view belongs to.
  int (*lobby_chat_line)(void* ud, int index, KeshLauncherCNetplayChatLine* out);  // 82
  int (*host_may_spectate)(void* ud);                                           // 83
  int (*online_player_count)(void* ud);                                         // 84
  int (*get_online_player)(void* ud, int index, KeshLauncherCNetplayPlayer* out);  // 85
  int (*server_chat_send)(void* ud, const char* text);                          // 86
  int (*server_chat_count)(void* ud);                                           // 87
  int (*server_chat_line)(void* ud, int index, KeshLauncherCNetplayChatLine* out);  // 88
  int (*validate_name)(void* ud, const char* name);                             // 89
  int (*signin_available)(void* ud);                                            // 90
  int (*start_signin)(void* ud);                                                // 91
  // Polled after start_signin, which returns at once. Only state 2 makes account_name and
  // account_handle meaningful, and signin_error goes with state 3.
  int (*auth_state)(void* ud);  // 0 signed out, 1 in progress, 2 signed in, 3 failed   // 92
  const char* (*account_name)(void* ud);                                        // 93
  const char* (*account_handle)(void* ud);                                      // 94
  const char* (*signin_error)(void* ud);                                        // 95
  void (*sign_out)(void* ud);                                                   // 96
  int (*set_display_name)(void* ud, const char* name);                          // 97
  // Takes an array of count ids, so several lines can go into one report. The ids are the
  // message_id texts of chat lines, not their indices or serials.
  int (*report_message)(void* ud, const char* const* message_ids, int count, const char* reason,
                        const char* note);                                      // 98
  void (*set_blocked_list)(void* ud, const char* text);                         // 99
  // The parameter is a choice between two sources and not a switch: there is no meaning for 0
  // here.
  void (*set_room_source)(void* ud, int source);  // 1 LAN / Direct IP, 2 lobby server   // 100
  int (*automatch_offered)(void* ud);                                           // 101
  int (*automatch_queue_count)(void* ud);                                       // 102
  int (*get_automatch_queue)(void* ud, int index, KeshLauncherCNetplayQueue* out);  // 103
  // Takes the queue's id text from get_automatch_queue, not the index. Afterwards the state,
  // seconds and waiting calls are polled until an offer can be read with get_match_offer or
  // leave_automatch ends the search.
  int (*join_automatch)(void* ud, const char* queue_id);                        // 104
  void (*leave_automatch)(void* ud);                                            // 105
  int (*automatch_state)(void* ud);                                             // 106
  int (*automatch_seconds)(void* ud);                                           // 107
  int (*automatch_waiting)(void* ud);                                           // 108
  int (*get_match_offer)(void* ud, KeshLauncherCNetplayOffer* out);             // 109
  void (*answer_match_offer)(void* ud, int accept);                             // 110
  const char* (*matchmaking_text)(void* ud);                                    // 111
  int (*connection_type_count)(void* ud);                                       // 112
  // Gives two results, the name as the returned text and the type's number through id.
  // set_connection_type expects that number, not the index: index 0 may well carry an id other
  // than 0.
  const char* (*connection_type_name)(void* ud, int index, int* id);            // 113
  int (*connection_type)(void* ud);                                             // 114
  void (*set_connection_type)(void* ud, int id);                                // 115
  // A value of 1 or less must fall back to the launcher's own limit and must not be used as one.
  // The answer can differ between a LAN room and a server room.
  int (*max_players_for)(void* ud, int lan);  // <= 1: no opinion              // 116
  // Three outcomes: negative leaves the choice to the launcher, 0 and positive values are a
  // default. Testing it as a plain boolean would read "no opinion" as on.
  int (*rollback_default_for)(void* ud, int players);  // < 0: no opinion      // 117
  // 0: the host took the match the text describes; else refused, the reason in `error`
  int (*accept_launch_record)(void* ud, const char* record, char* error, int capacity);  // 118
  void* unused_119;
  void (*room_list_switch_1)(void* ud, int on);                                 // 120
  int (*relay_info)(void* ud, char* buffer, int capacity);                      // 121
  // The member's own ready mark, which other members see as ready in their lists. It is not the
  // plan flag at position 23.
  void (*set_local_ready)(void* ud, int ready);                                 // 122
  int (*relay_guest_pending)(void* ud);                                         // 123
  void (*room_list_switch_2)(void* ud, int on);                                 // 124
};

// These records contain 32-bit integers and char arrays whose lengths are multiples of four, so
// the sums come out without padding: 40 + 160 + 10 * 4 = 240.
static_assert(sizeof(KeshLauncherCNetplayRoom) == 240);
static_assert(offsetof(KeshLauncherCNetplayRoom, players) == 200);
static_assert(offsetof(KeshLauncherCNetplayRoom, country) == 220);
static_assert(offsetof(KeshLauncherCNetplayRoom, latency_estimated) == 236);
// 168 + 256 = 424. Every slot index of get_member refers to one such record, so a host built with
// another size would write past the caller's copy.
static_assert(sizeof(KeshLauncherCNetplayMember) == 424);
static_assert(offsetof(KeshLauncherCNetplayMember, account_id) == 68);
static_assert(offsetof(KeshLauncherCNetplayMember, ready) == 108);
static_assert(offsetof(KeshLauncherCNetplayMember, country) == 152);
static_assert(offsetof(KeshLauncherCNetplayMember, has_files_info) == 156);
static_assert(offsetof(KeshLauncherCNetplayMember, missing_files_text) == 168);
static_assert(sizeof(KeshLauncherCNetplayLaunch) == 248);
static_assert(offsetof(KeshLauncherCNetplayLaunch, session) == 140);
static_assert(offsetof(KeshLauncherCNetplayLaunch, host_data_b) == 144);
// The copy into MatchBlock relies on this equality. If one side grew alone, the copy would
// overwrite PadGuid or cut the host's data off.
static_assert(sizeof(KeshLauncherCNetplayLaunch) == sizeof(KeshLauncherCSettings::MatchBlock));
static_assert(sizeof(KeshLauncherCNetplayAddress) == 128);
static_assert(sizeof(KeshLauncherCNetplayPlayer) == 184);
static_assert(offsetof(KeshLauncherCNetplayPlayer, room_name) == 108);
static_assert(offsetof(KeshLauncherCNetplayPlayer, is_self) == 180);
static_assert(sizeof(KeshLauncherCNetplayChatLine) == 412);
static_assert(offsetof(KeshLauncherCNetplayChatLine, text) == 144);
static_assert(offsetof(KeshLauncherCNetplayChatLine, serial) == 408);
static_assert(sizeof(KeshLauncherCNetplayQueue) == 292);
static_assert(sizeof(KeshLauncherCNetplayOffer) == 204);
static_assert(offsetof(KeshLauncherCNetplayOffer, latency_ms) == 196);
// 96 + 32 + 64 = 192 for the texts, then installed, a 96-byte status, two integers and two texts
// of 192 bytes: 300 + 2 * 192 = 684.
static_assert(sizeof(KeshLauncherCNetplayLobbyMod) == 684);
static_assert(offsetof(KeshLauncherCNetplayLobbyMod, installed) == 192);
static_assert(offsetof(KeshLauncherCNetplayLobbyMod, status) == 196);
static_assert(offsetof(KeshLauncherCNetplayLobbyMod, host_runs) == 300);
static_assert(offsetof(KeshLauncherCNetplayLobbyMod, features) == 492);
// Checks one member against its numbered position. It scales by the pointer size, so here, unlike
// in the mod provider table, the positions are not tied to a literal 8.
#define KESH_NETPLAY_SLOT(field, pos) \
  static_assert(offsetof(KeshLauncherCNetplayCallbacks, field) == (pos) * sizeof(void*))
KESH_NETPLAY_SLOT(user_data, 0);
KESH_NETPLAY_SLOT(get_lobby_url, 1);
// The checked positions are spread over the table. An inserted or removed slot shifts everything
// after it, so the next check behind the change fails and narrows down the place.
KESH_NETPLAY_SLOT(create_room, 13);
KESH_NETPLAY_SLOT(join_room, 14);
KESH_NETPLAY_SLOT(get_member, 19);
KESH_NETPLAY_SLOT(set_plan_ready, 23);
KESH_NETPLAY_SLOT(last_error, 30);
KESH_NETPLAY_SLOT(room_max_players, 36);
KESH_NETPLAY_SLOT(rollback_enabled, 39);
KESH_NETPLAY_SLOT(is_connecting, 45);
KESH_NETPLAY_SLOT(cancel_lobby_downloads, 50);
KESH_NETPLAY_SLOT(request_seat, 64);
KESH_NETPLAY_SLOT(spectator_base, 76);
KESH_NETPLAY_SLOT(lobby_chat_send, 80);
KESH_NETPLAY_SLOT(online_player_count, 84);
KESH_NETPLAY_SLOT(validate_name, 89);
KESH_NETPLAY_SLOT(report_message, 98);
KESH_NETPLAY_SLOT(set_blocked_list, 99);
KESH_NETPLAY_SLOT(automatch_offered, 101);
KESH_NETPLAY_SLOT(matchmaking_text, 111);
KESH_NETPLAY_SLOT(max_players_for, 116);
KESH_NETPLAY_SLOT(accept_launch_record, 118);
KESH_NETPLAY_SLOT(room_list_switch_1, 120);
KESH_NETPLAY_SLOT(relay_guest_pending, 123);
// The last position. 124 * 8 = 992 bytes precede it on a 64-bit host.
KESH_NETPLAY_SLOT(room_list_switch_2, 124);
#undef KESH_NETPLAY_SLOT
// user_data and positions 1 to 124 make 125 pointers, 1000 bytes on a 64-bit host. This also fails
// when something is appended without being counted.
static_assert(sizeof(KeshLauncherCNetplayCallbacks) == 125 * sizeof(void*));

// ---- The memory-card service and its records ----
// The host's card service, handed over in `KeshLauncherCGameInfo::card_service`: one instance keeps
// an editable draft per card slot (0 and 1) and writes a draft to disk only on a save, after verified
// backups. Calls run on the launcher's UI thread; returned records and texts stay valid until the next
// call into the instance.

enum KeshCardOp : int32_t {
  // The values are part of the binary interface. They are passed as plain int32_t in a request, so
  // existing numbers must keep their meaning and new operations need new numbers.
  KESH_CARD_OP_OPEN = 0,
  KESH_CARD_OP_RELOAD = 1,
  KESH_CARD_OP_COPY_SAVE = 2,
  KESH_CARD_OP_DELETE_SAVE = 3,
  KESH_CARD_OP_IMPORT_SAVE = 4,
  KESH_CARD_OP_EXPORT_SAVE = 5,
  // The operation that writes a draft to the card's file. The editing operations before it change
  // the draft only, so their effect is lost if the instance is destroyed without a save.
  KESH_CARD_OP_SAVE = 6,
  KESH_CARD_OP_SAVE_AS = 7,
  KESH_CARD_OP_SET_PRIMARY_BACKUP = 8,
  KESH_CARD_OP_SET_SECONDARY_BACKUP = 9,
  // Applies to the instance and not to one card or one save. A new instance starts without this
  // decision.
  KESH_CARD_OP_SKIP_BACKUPS = 10,  // this instance saves its cards without backups; a folder chosen later asks again
};

// One save on a card, owned by the service and reached through a snapshot. The texts and icon
// frames live as long as that snapshot, so copy what has to survive the next call.
struct KeshLauncherCCardSave {
  const char* file_name;  // never null, like the four texts after it
  const char* title;      // UTF-8
  const char* region;
  const char* game_id;
  // Not UTF-8, so it must not be drawn as the other texts are; title is the converted form. Use
  // this one where the original bytes matter.
  const char* raw_title;  // Shift-JIS bytes as stored
  uint64_t size;          // bytes
  uint32_t block_count;
  // Says how many rows of frames are filled. With 0 there is no icon, and rows from frame_count
  // upwards must not be drawn.
  uint32_t frame_count;       // 0..3
  // One uint32_t per pixel. Opaque red is 0xFF0000FF, and on a little-endian machine the bytes lie
  // in memory with red first and alpha last.
  uint32_t frames[3][256];    // 16 x 16, red in the lowest byte, alpha in the highest
};

// The state of one card slot at a moment. It is a read-only view owned by the service: after any
// further call into the instance, fetch it again instead of keeping the pointer.
struct KeshLauncherCCardSnapshot {
  const char* path;         // null: none
  // The field to test first. The empty string counts as usable just like null, so a null check
  // alone would misjudge the slot.
  const char* unavailable;  // null or empty: the slot holds a usable draft
  const char* note;         // null or empty: none
  int32_t open;
  int32_t valid;
  int32_t editable;
  int32_t writable;
  // The draft differs from what is on disk. Since edits reach the file only on a save, this is the
  // sign that closing would lose changes.
  int32_t dirty;
  int32_t free_blocks;  // 0..15
  // Only bits 0 to 14 are needed for fifteen blocks. With blocks 1 and 3 in use the mask is binary
  // 101, that is 5; the directory block has no bit.
  uint16_t used_mask;   // bit i: block i + 1
  // Copy this into expected_revision of a request. It ties the request to the state the user saw,
  // so a save index is not applied to a list that has changed in the meantime.
  uint64_t revision;
  uint64_t save_count;
  // An array of save_count records inside the service. The index of a request refers to this
  // order, which is why it is only meaningful together with the revision.
  const KeshLauncherCCardSave* saves;
};

// The single argument block for every card operation. Not all fields matter to each operation, so
// start from a zeroed record, set path to an empty string and fill in what the operation uses.
struct KeshLauncherCCardRequest {
  // Stored as int32_t and not as the enum type, which has the same width. A host can thus receive
  // a number it does not know and has to handle that case.
  int32_t op;  // KeshCardOp
  int32_t slot;
  // The second card of an operation that involves two, such as copying a save from one slot to the
  // other. slot stays the card operated on.
  int32_t target_slot;
  int32_t confirmed;
  uint64_t index;
  uint64_t expected_revision;
  // Must point to a string even when the operation needs none; the empty string, not null, stands
  // for "unused".
  const char* path;  // UTF-8, "" when unused
};

// The function table of the card service. create comes first, its result is passed to the other
// calls, and destroy ends it. The table itself keeps no state, so the drafts belong to the
// instance.
struct KeshLauncherCCardService {
  // Check this before using the functions. The integer is followed by four bytes of padding, so
  // create starts at byte 8.
  int32_t version;  // 1
  void* (*create)();
  void (*destroy)(void* service);
  // The returned pointer is invalidated by the next call on the instance, including a snapshot of
  // the other slot. To show both cards, copy what is needed from the first one before asking for
  // the second.
  const KeshLauncherCCardSnapshot* (*snapshot)(void* service, int32_t slot);
  // Non-zero on success; 0 with a NUL-terminated message in `error`.
  int32_t (*execute)(void* service, const KeshLauncherCCardRequest* request, char* error, size_t error_size);
  // Returns a text under the same lifetime rule as the snapshots. The folders are set through
  // execute, with the two backup operations of the enum.
  const char* (*backup_folder)(void* service, int32_t which);  // 0 primary, 1 secondary
};

static_assert(offsetof(KeshLauncherCCardSave, size) == 40);
static_assert(offsetof(KeshLauncherCCardSave, frames) == 56);
// Five pointers and size take 48 bytes, the two counts bring it to 56, and three frames of 256
// pixels add 3072, for 3128 in total.
static_assert(sizeof(KeshLauncherCCardSave) == 56 + 3 * 256 * 4);
static_assert(offsetof(KeshLauncherCCardSnapshot, open) == 24);
static_assert(offsetof(KeshLauncherCCardSnapshot, used_mask) == 48);
// used_mask ends at byte 50, and six bytes of padding bring the 64-bit revision to 56.
static_assert(offsetof(KeshLauncherCCardSnapshot, revision) == 56);
static_assert(offsetof(KeshLauncherCCardSnapshot, saves) == 72);
static_assert(offsetof(KeshLauncherCCardRequest, index) == 16);
static_assert(offsetof(KeshLauncherCCardRequest, path) == 32);
// The padded version field and four function pointers take 40 bytes, so this check also confirms
// the order of create, destroy, snapshot and execute as a group, not individually.
static_assert(offsetof(KeshLauncherCCardService, backup_folder) == 40);
