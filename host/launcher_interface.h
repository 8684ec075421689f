// The small records the host's callbacks fill for the launcher, and the callbacks the start-up
// calls directly. Plain C layouts: the launcher reads them field by field.
#pragma once

#include <cstdint>

// One disc of the game's disc set, in an array the host owns.
struct KeshLauncherCDisc {
  // A worked case: in the third entry, at position 2, a number of 0 counts as 2 + 1, so with a
  // null or empty label the user reads "Disc 3".
  int32_t number;     // as the user sees it; <= 0: position + 1
  const char* label;  // null or empty: "Disc %d"
  const char* path;   // the image path the host expects
};

// One memory-card image, as the host's inspect callback sees it.
struct KeshLauncherCMemcard {
  int32_t formatted;  // 128 KiB and beginning with "MC"
  int32_t used_blocks;
  // A 128 KiB card has 16 blocks of 8 KiB and the first holds the directory, which leaves 15 for
  // saves. The array ends at offset 23, so one padding byte follows and the record takes 24.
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
  // Clearing the record leaves 0 here and in serial_list_state, and in both 0 means that no
  // judgement was made. A callback that stops early therefore cannot pass for an accepted or a
  // refused disc.
  int32_t verdict;        // 0 not checked, 1 ok, 2 warning, 3 refused
  int32_t track_count;
  int32_t netplay_disc_ok;
  // Room for 64 characters and a terminating zero. This array and the note after it end at offset
  // 265, so three padding bytes put restart_requested at 268.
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

// The texts are stored inside the record, so whoever passes it provides the storage and nothing
// has to be freed afterwards. A longer text has to be cut to its array, with room for the
// terminating zero. The 8 links alone take 8 * 320 = 2560 of the 4420 bytes.
struct KeshLauncherCModFeature {
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char name[128];
  char author[96];
  KeshLauncherCModAuthorLink links[8];
  // Tells how many entries of links are filled: a reader stops there, and a writer must not go
  // past 8.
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
  // Values are texts whatever type says, so a boolean or an integer is converted on the way in and
  // out. The setter in slot 19 takes a text for the same reason.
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
// The sum: 1088 bytes of text, 4 for type, 4 of padding so that min is aligned to 8, 24 for min,
// max and step, 16 for the four 32-bit fields and 8 for scale. A field that changes the size stops
// the build here, but swapping two fields of equal size passes unnoticed and still breaks the
// reader.
static_assert(sizeof(KeshLauncherCModOption) == 1144);

struct KeshLauncherCModChoice {
  char value[128];
  char label[128];
};

// 36 pointer-sized slots; slot 0 is the user data handed first to every operation, any slot may be
// null. The slots the host's player-settings layer replaces:
struct KeshLauncherCModProvider {
  // Functions are kept as plain pointers, so a caller tests the slot for null and casts it to the
  // exact type listed for that number. The position is the contract: a slot inserted in the middle
  // would shift the ones after it.
  void* slots[36];
};
typedef const char* (*KeshModErrorFn)(void* user);                                           // 13
typedef int (*KeshModFeatureCountFn)(void* user);                                           // 14
// The record behind out belongs to the caller; index selects the feature to describe.
typedef int (*KeshModFeatureGetFn)(void* user, int index, KeshLauncherCModFeature* out);    // 15
typedef int (*KeshModFeatureOptionGetFn)(void* user, const char* package, const char* feature, int index,
                                         KeshLauncherCModOption* out);  // 16
// The three texts name one option and index picks a choice within it; the option's own record
// carries their number in choice_count.
typedef int (*KeshModFeatureChoiceGetFn)(void* user, const char* package, const char* feature, const char* option,
                                         int index, KeshLauncherCModChoice* out);  // 17
typedef int (*KeshModFeatureEnableFn)(void* user, const char* package, const char* feature, int on);  // 18
typedef int (*KeshModFeatureSetOptionFn)(void* user, const char* package, const char* feature, const char* option,
                                         const char* value);  // 19

// ---- The launcher's settings block and game information, field by field ----

// A host callback whose signature the field's comment in the launcher documents; cast at the call.
typedef void (*KeshLauncherCFn)();

// The block holds no pointers, so plain assignment copies it whole, paths included, and the copy
// does not depend on the original. Its reader goes by position: inserting, resizing or moving a
// field shifts what follows, so both sides have to be built with the same layout.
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
  // Eight entries, as in Deadzone, PadMode, PadGuid, KeyBinds, PadBinds and PadSlot, so an index
  // that is valid in one of them is valid in the others.
  int32_t Source[8];
  int32_t Deadzone[8];
  int32_t SkipLauncher;
  int32_t Msu1Enabled;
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
  char PakRomPath[4][512];
  char PakSavePath[4][512];
  // Four entries, matching the four rows of PakRomPath and PakSavePath.
  int32_t PakEnabled[4];
  int32_t KeyboardMouse;
  // A float among 32-bit integers, as is GyroSensitivity: it has the same size, so code that walks
  // the block as integers would read its bit pattern without any error.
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
  // Bytes carry no alignment guarantee for wider types, so a record kept here is to be copied in
  // and out with memcpy rather than read through a cast pointer.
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
  // Stored row after row: entry [1][2] is element 1 * 24 + 2 = 26, at byte 104 of the array. A
  // change to the 24 moves the later rows as well as the fields behind them.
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
  // 40 hexadecimal digits of a SHA-1 and a terminating zero; the next field holds the 8 digits of
  // a CRC-32 in the same way. Together they take 50 bytes, so two padding bytes come before
  // RewindEnabled.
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
};

// The record only borrows what it points to: strings, arrays and user data have to stay valid for
// as long as the launcher may read them.
struct KeshLauncherCGameInfo {
  const char* title;
  const char* region;
  uint32_t expected_crc32;
  // A separate flag is needed because 0 is a possible CRC-32 and cannot stand for "none".
  int32_t has_expected_crc32;
  const void* expected_sha256;
  uint64_t expected_sha256_count;
  const void* expected_sha1;
  uint64_t expected_sha1_count;
  int32_t offers_widescreen;
  int32_t max_players;
  int32_t offers_msu1;
  // With 8-byte pointers the three integers before this one end at offset 68, and four padding
  // bytes put the pointer at 72. A fourth integer there would fill that gap without moving
  // anything.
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
  const char* const* languages;
  int32_t language_count;
  // Declared with its real signature, like inspect_memcard and verify_bios, so it is called
  // without a cast. ae_disc_verify below has the matching type, and its 0 for an empty path means
  // that the record was not touched.
  int (*verify_disc)(const char* path, KeshLauncherCDiscVerify* out);
  int (*inspect_memcard)(const char* path, KeshLauncherCMemcard* out);
  const char* reserved_path;
  const void* aspect_values;
  int32_t aspect_count;
  int32_t aspect_experimental;
  const void* audio_devices;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  // The one length given for both renderer_labels and renderer_ids, so the two arrays have to be
  // equally long and in the same order.
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  int32_t pak_ports;
  // The generic type only stores the address. Calling it without casting back to the function's
  // real signature is undefined behaviour, and the compiler cannot warn when the two disagree.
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
  const void* netplay_callbacks;
  int32_t netplay_autostart;
  const char* autostart_lobby_name;
  int32_t setup_required;
  int (*verify_bios)(const char* path, KeshLauncherCBiosVerify* out);
  KeshLauncherCFn prepare_disc;
  const char* setup_action_label;
  const char* setup_action_help;
  const char* rom_cfg_path;
  KeshLauncherCFn persist_setup;
  const void* persist_setup_user;
  // Not const, unlike most of the tables here, since the host's layer puts its own functions into
  // slots of this table.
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
  // Read-only for the launcher: it has to copy the block before changing a value.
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
  // Like the key defaults and the labels, an untyped array: the pointer carries neither element
  // type nor length, so both sides have to agree on them.
  const void* host_shortcut_pad_defaults;
  int32_t fast_forward_min;
  int32_t fast_forward_max;
  int32_t offers_rom_patch;
  const char* rom_patch_note;
  const char* patch_cache_dir;
  const char* patched_sha1_expected;
  // The array stays the host's; valid positions run from 0 to disc_count - 1, and position + 1 is
  // the fallback for a missing disc number.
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
  KeshLauncherCFn resolve_bios;
  const void* resolve_bios_user;
  int32_t persist_bios;
  const void* internal_resolution_labels;
  const void* internal_resolution_values;
  // Covers the labels and the values together: the label at a position describes the value at the
  // same position, so entries are added to both or to neither.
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
  const void* texture_filter_labels;
  const void* texture_filter_values;
  int32_t texture_filter_count;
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
  const void* card_service;
  int32_t offers_vrr;
  int32_t hides_frame_generation;
  int32_t memcard_slots;
  KeshLauncherCFn native_save_path_fn;
  const void* native_save_path_user;
  int32_t offers_mouse_pairing;
  int32_t offers_guncon;
  int32_t offers_negcon;
  int32_t offers_automatic_quality;
  int32_t offers_record_replay;
};

// 0 for a null or empty path or a null record (nothing touched); else 1 after filling the record.
int ae_disc_verify(const char* path, KeshLauncherCDiscVerify* out);
