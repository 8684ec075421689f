// The constant console profiles. Only the PS1 row is live in this build; the others keep the
// launcher library's other consoles present and inert.
#include <cstring>

#include "launcher/launcher_model.h"

// Each id equals its index, and the order is digital buttons 0 to 15, then stick directions 16 to
// 23. The length 24 is also written out in the pad mode and in the profile, so all three must
// change together.
const LauncherPadButton kPsxPadButtons[24] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},           {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},         {"Square", 7},         {"L1", 8},             {"L2", 9},
    {"R1", 10},          {"R2", 11},           {"L3", 12},            {"R3", 13},            {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},   {"L-Stick Down", 17},  {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22},  {"R-Stick Right", 23},
};

const char* const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

namespace {

const LauncherPadMode kPsxPadModes[] = {{1, "Auto", 24}};
// The counts 8 and 12 fit the order of kGenesisButtons: its first eight entries are the d-pad, A,
// B, C and Start, and the whole table adds X, Y, Z and Mode. Moving Start behind X would break the
// smaller set.
const LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// Shared by the SNES, NDS and Master System profiles, so an edit here reaches all three.
const LauncherPadButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                          {"A", 4},  {"B", 5},    {"X", 6},     {"Y", 7},
                                          {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
// Eighteen entries, exactly what the 3 by 6 grid below needs; adding or removing one turns the
// grid off until the grid is changed too.
const LauncherPadButton kN64Buttons[] = {
    {"Up", 0},        {"Down", 1},     {"Left", 2},         {"Right", 3},          {"A", 4},
    {"B", 5},         {"Z", 6},        {"L", 7},            {"R", 8},              {"Start", 9},
    {"C-Up", 10},     {"C-Down", 11},  {"C-Left", 12},      {"C-Right", 13},       {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17}};
// The binding grids: SNES d-pad, face buttons, shoulders with Start and Select; N64 stick with Start
// and Z, d-pad with the shoulders, A and B with the C buttons.
const int32_t kSnesGrid[3 * 4] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Stored row by row, six to a row. Every index from 0 to 17 appears once; a repeated value would
// show one button twice and lose another.
const int32_t kN64Grid[3 * 6] = {14, 15, 16, 17, 9, 6, 0, 1, 2, 3, 7, 8, 4, 5, 10, 11, 12, 13};
const LauncherPadButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                         {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
// Also used by the Game Boy Color and NES profiles, which have the same eight buttons.
const LauncherPadButton kGbButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                        {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
const LauncherPadButton kGenesisButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                             {"A", 4},  {"B", 5},    {"C", 6},    {"Start", 7},
                                             {"X", 8},  {"Y", 9},    {"Z", 10},   {"Mode", 11}};
const LauncherPadButton kCdiButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"Button 1", 4},
                                         {"Button 2", 5}};
const LauncherPadButton kVbButtons[] = {
    {"L-Up", 0}, {"L-Down", 1}, {"L-Left", 2}, {"L-Right", 3}, {"R-Up", 4},     {"R-Down", 5},   {"R-Left", 6},
    {"R-Right", 7}, {"A", 8},   {"B", 9},      {"L", 10},      {"R", 11},       {"Start", 12},   {"Select", 13}};

// The profiles take these panel lists without a count, so the closing nullptr is what marks the
// end and must stay last.
const char* const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
const char* const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
const char* const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char* const kPanelsDashboardNds[] = {"game", "controller", "stylus", nullptr};
// Every profile in this table set points at this one list.
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};
const char* const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsSettingsSnes[] = {"video", "audio", "input", "msu1", "hotkeys", nullptr};
const char* const kPanelsSettingsN64[] = {"video", "audio", "input", "hotkeys", nullptr};
const char* const kPanelsSettingsGba[] = {"video", "audio", "input", "solar", "hotkeys", nullptr};
const char* const kPanelsSettingsGb[] = {"video", "audio", "input", "hotkeys", nullptr};
const char* const kPanelsSettingsNes[] = {"video", "audio", "input", "zapper", "hotkeys", nullptr};
const char* const kPanelsSettingsGenesis[] = {"video", "audio", "input", "hotkeys", nullptr};
const char* const kPanelsSettingsNds[] = {"video", "audio", "input", "hotkeys", nullptr};
const char* const kCdiSettingsPanels[] = {"video", "audio", "input", nullptr};
// Used by the Virtual Boy and Master System profiles.
const char* const kPanelsSettingsStub[] = {"video", "audio", "input", nullptr};

// Unlike the panel lists, the pattern lists have no closing nullptr: each is passed with its
// count, the form in which the file pickers take them.
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.chd"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};
const char* const kCdiPatterns[] = {"*.cue", "*.bin"};
const char* const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

// The screen kind lists have no end marker either; their lengths come from count_of, so a new
// label needs no second edit.
const char* const kGbaScreenKinds[] = {"Raw", "LCD", "Backlit", "Color corrected", "Vivid"};
const char* const kGbScreenKinds[] = {"Raw", "DMG", "Pocket", "Light", "Backlit", "Color corrected", "Vivid"};
const char* const kNesRendererLabels[] = {"Accurate", "Fast"};

// Bits 0, 4, 7, 8, 9 and 14..26.
constexpr uint32_t kPsxHotkeyMask = (1u << 0) | (1u << 4) | (1u << 7) | (1u << 8) | (1u << 9) | (0x1FFFu << 14);

// Taking the table by reference keeps its array type, so sizeof sees the whole table: kPsxPatterns
// gives 4. It must be given a real array, because a pointer would yield the size of the pointer
// divided by that of an element.
constexpr int32_t count_of(const auto& table) { return static_cast<int32_t>(sizeof table / sizeof table[0]); }

}  // namespace

// The profiles are filled by position, so a field inserted or moved in the struct shifts every
// later value in each row. This row ends before the grid fields, which therefore take the struct's
// defaults.
const LauncherSystemProfile kSystemProfilePsx = {
    "psx", "PLAYSTATION", "psx", "Disc", kPsxPadButtons, 24, "pad.tga", "pad_analog.tga", "pad_digital.tga", 8,
    kPsxPadModes, count_of(kPsxPadModes), 0, 1, 2, 2, nullptr, 0, 1, 0, kPsxHotkeyMask, kPanelsDashboardPsx,
    kPanelsSettingsPsx, kPanelsControllerCommon, nullptr, 0, kPsxPatterns, count_of(kPsxPatterns),
    "PlayStation disc image (.cue .bin .car .chd)", nullptr, 1, "brand_psx.tga", nullptr};
// Ends with a grid of 3 rows and 4 columns, whose product must equal the 12 buttons for the grid
// to be used.
const LauncherSystemProfile kSystemProfileSnes = {
    "snes", "SUPER NINTENDO", nullptr, "ROM", kSnesButtons, count_of(kSnesButtons), "pad_snes.tga", nullptr, nullptr,
    8, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 51199, kPanelsDashboardCommon, kPanelsSettingsSnes,
    kPanelsControllerCommon, nullptr, 0, kSnesPatterns, count_of(kSnesPatterns), "SNES ROM (.sfc .smc .fig .swc)",
    nullptr, 0, "brand_snes.tga", nullptr, kSnesGrid, 3, 4};
// The grid is 3 rows of 6, matching the 18 buttons.
const LauncherSystemProfile kSystemProfileN64 = {
    "n64", "NINTENDO 64", "n64", "ROM", kN64Buttons, count_of(kN64Buttons), "pad_n64.tga", nullptr, nullptr, 4,
    nullptr, 0, 1, 0, 0, 0, nullptr, 0, 0, 0, 0, kPanelsDashboardN64, kPanelsSettingsN64, kPanelsControllerCommon,
    nullptr, 0, kN64Patterns, count_of(kN64Patterns), "N64 ROM (.z64 .n64 .v64)", nullptr, 0, "brand_n64.tga",
    "wordmark_n64.tga", kN64Grid, 3, 6};
const LauncherSystemProfile kSystemProfileGba = {
    "gba", "GAME BOY ADVANCE", "gba", "ROM", kGbaButtons, count_of(kGbaButtons), "pad_gba.tga", nullptr, nullptr, 1,
    nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 1013, kPanelsDashboardCommon, kPanelsSettingsGba,
    kPanelsControllerCommon, kGbaScreenKinds, count_of(kGbaScreenKinds), kGbaPatterns, count_of(kGbaPatterns),
    "Game Boy Advance ROM (.gba)", nullptr, 0, "brand_gba.tga", nullptr};
const LauncherSystemProfile kSystemProfileGb = {
    "gb", "GAME BOY", "gb", "ROM", kGbButtons, count_of(kGbButtons), "pad_gb.tga", nullptr, nullptr, 1, nullptr, 0,
    0, 0, 0, 0, nullptr, 0, 0, 0, 0, kPanelsDashboardCommon, kPanelsSettingsGb, kPanelsControllerCommon,
    kGbScreenKinds, count_of(kGbScreenKinds), kGbPatterns, count_of(kGbPatterns), "Game Boy ROM (.gb/.gbc)", nullptr,
    0, "brand_gb.tga", nullptr};
// Shares the Game Boy's buttons, pad picture, panels, screen kinds and file patterns; the id,
// names, filter text and brand picture are its own.
const LauncherSystemProfile kSystemProfileGbc = {
    "gbc", "GAME BOY COLOR", "gbc", "ROM", kGbButtons, count_of(kGbButtons), "pad_gb.tga", nullptr, nullptr, 1,
    nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, kPanelsDashboardCommon, kPanelsSettingsGb, kPanelsControllerCommon,
    kGbScreenKinds, count_of(kGbScreenKinds), kGbPatterns, count_of(kGbPatterns), "Game Boy Color ROM (.gbc/.gb)",
    nullptr, 0, "brand_gbc.tga", nullptr};
const LauncherSystemProfile kSystemProfileNes = {
    "nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", kGbButtons, count_of(kGbButtons), "pad_nes.tga", nullptr,
    nullptr, 4, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, kPanelsDashboardCommon, kPanelsSettingsNes,
    kPanelsControllerCommon, nullptr, 0, kNesPatterns, count_of(kNesPatterns), "NES ROM (.nes)", kNesRendererLabels,
    1, "brand_nes.tga", nullptr};
// Besides the PlayStation row, the only one with a pad mode table, and the only one offering two
// modes.
const LauncherSystemProfile kSystemProfileGenesis = {
    "genesis", "SEGA GENESIS", "genesis", "ROM", kGenesisButtons, count_of(kGenesisButtons), "pad_genesis.tga",
    nullptr, nullptr, 4, kGenesisPadModes, count_of(kGenesisPadModes), 0, 0, 0, 0, nullptr, 1, 0, 0, 0,
    kPanelsDashboardCommon, kPanelsSettingsGenesis, kPanelsControllerCommon, nullptr, 0, kGenesisPatterns,
    count_of(kGenesisPatterns), "Sega Genesis ROM (.bin/.md/.gen/.smd)", nullptr, 0, "brand_genesis.tga", nullptr};
// Borrows the SNES button table but not its grid, so its buttons are not rearranged by kSnesGrid.
const LauncherSystemProfile kSystemProfileNds = {
    "nds", "NINTENDO DS", "nds", "ROM", kSnesButtons, count_of(kSnesButtons), "pad_nds.tga", nullptr, nullptr, 1,
    nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, kPanelsDashboardNds, kPanelsSettingsNds, kPanelsControllerCommon,
    nullptr, 0, kNdsPatterns, count_of(kNdsPatterns), "Nintendo DS ROM (.nds .srl)", nullptr, 1, "brand_nds.tga",
    nullptr};
const LauncherSystemProfile kSystemProfileCdi = {
    "cdi", "PHILIPS CD-I", "cdi", "Disc", kCdiButtons, count_of(kCdiButtons), "", nullptr, nullptr, 1, nullptr, 0, 0,
    0, 0, 0, nullptr, 0, 1, 1, 0, kPanelsDashboardCommon, kCdiSettingsPanels, kPanelsControllerCommon, nullptr, 0,
    kCdiPatterns, count_of(kCdiPatterns), "CD-i disc (.cue .bin)", nullptr, 1, "brand_cdi.tga", nullptr};
const LauncherSystemProfile kSystemProfile_vb = {
    "vb", "VIRTUAL BOY", nullptr, "ROM", kVbButtons, count_of(kVbButtons), "pad_vb.tga", nullptr, nullptr, 4,
    nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 2047, kPanelsDashboardCommon, kPanelsSettingsStub,
    kPanelsControllerCommon, nullptr, 0, kVbPatterns, count_of(kVbPatterns), "Virtual Boy ROM (.vb .vboy .bin)",
    nullptr, 0, "brand_vb.tga", nullptr};
// Has no file patterns: the pointer is null and the count 0, so a reader must go by the count
// before touching the list.
const LauncherSystemProfile kSystemProfile_smsgg = {
    "smsgg", "MASTER SYSTEM", nullptr, "ROM", kSnesButtons, count_of(kSnesButtons), "pad_sms.tga", nullptr, nullptr,
    2, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 2047, kPanelsDashboardCommon, kPanelsSettingsStub,
    kPanelsControllerCommon, nullptr, 0, nullptr, 0, "", nullptr, 0, "brand_sms.tga", nullptr};

// The table is shown transposed, which is why its row count comes back as the number of columns:
// the N64 grid with 18 buttons gives 3. Any other button count gives 0, meaning no grid, so a grid
// is never applied to a set of buttons it does not cover exactly.
int launcher_profile_grid_columns(const LauncherSystemProfile* p, int buttons) {
  return p && p->grid && p->grid_rows > 0 && p->grid_columns > 0 && p->grid_rows * p->grid_columns == buttons
             ? p->grid_rows
             : 0;
}

int launcher_profile_grid_button(const LauncherSystemProfile* p, int buttons, int cell) {
  const int rows = launcher_profile_grid_columns(p, buttons);
  // Without a grid the buttons keep their natural order. A cell out of range also comes back
  // unchanged, so the caller must still check it before using it as an index.
  if (rows == 0 || cell < 0 || cell >= buttons) return cell;
  // Cells run across the screen, while each table row runs down one column. For the N64, cells 0,
  // 1 and 2 read entries 0, 6 and 12, which are Stick Up, d-pad Up and A; cell 4 reads row 1,
  // column 1, entry 7, which is d-pad Down.
  return p->grid[(cell % rows) * p->grid_columns + cell / rows];
}

// Folds only A to Z, so the result does not depend on the locale. A null string equals nothing,
// not even another null.
int lps_streq_ci(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    // The difference is tested before the end: if one string is shorter, its terminator differs
    // from the other's character and the loop stops there. Reaching the next line with x at zero
    // means both have ended.
    if (x != y) return 0;
    if (!x) return 1;
  }
}

// Compares whole names without regard to case, so "GAME BOY" cannot catch "GAME BOY COLOR" and the
// order of the rows does not matter. The result is never null and points at a constant profile
// that must not be freed.
const LauncherSystemProfile* launcher_profile_for_platform(const char* name, bool uses_ps1_offers) {
  // Several names may lead to one profile, as with "NINTENDO" and "FAMICOM" for the NES. A new
  // alias needs just a row here.
  static const struct {
    const char* name;
    const LauncherSystemProfile* profile;
  } kNames[] = {
      {"PHILIPS CD-I", &kSystemProfileCdi},
      {"PLAYSTATION", &kSystemProfilePsx},
      {"SUPER NINTENDO", &kSystemProfileSnes},
      {"NINTENDO 64", &kSystemProfileN64},
      {"SEGA GENESIS", &kSystemProfileGenesis},
      {"GENESIS", &kSystemProfileGenesis},
      {"GAME BOY ADVANCE", &kSystemProfileGba},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
      {"NINTENDO", &kSystemProfileNes},
      {"FAMICOM", &kSystemProfileNes},
      {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
      {"GAME BOY COLOR", &kSystemProfileGbc},
      {"GAME BOY", &kSystemProfileGb},
      {"NINTENDO DS", &kSystemProfileNds},
      {"MASTER SYSTEM", &kSystemProfile_smsgg},
      {"VIRTUAL BOY", &kSystemProfile_vb},
  };
  if (name && *name)
    for (const auto& n : kNames)
      if (lps_streq_ci(name, n.name)) return n.profile;
  // Reached for a null, empty or unknown name, so a misspelt platform gets one of these two
  // profiles instead of an error.
  return uses_ps1_offers ? &kSystemProfilePsx : &kSystemProfileSnes;
}

// The id must match exactly, including case, unlike the platform names above. A null at any step
// of the chain counts as no match.
int launcher_model_is_system(const LauncherModel* m, const char* id) {
  return m && id && m->system_profile && m->system_profile->id && std::strcmp(m->system_profile->id, id) == 0 ? 1 : 0;
}

int launcher_model_is_psx(const LauncherModel* m) { return launcher_model_is_system(m, "psx"); }

// The model itself must not be null here. A null or empty word falls back to "ROM", so the result
// can go straight into a message.
const char* launcher_model_media_noun(const LauncherModel* m) {
  return m->media_word && *m->media_word ? m->media_word : "ROM";
}

// Only the value 1 counts as disc based; any other value, or a model without a profile, gives 0.
int launcher_model_disc_based(const LauncherModel* m) {
  return m && m->system_profile && m->system_profile->disc_verification == 1 ? 1 : 0;
}
