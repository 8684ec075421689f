/*
 * Draws the game panel: artwork, the verdict on the chosen disc or cartridge, the browse buttons
 * and the warnings below them. draw_game_panel first adds up the height the text and buttons need,
 * gives the artwork what remains, then draws from top to bottom. Disc games use a gallery cached
 * by disc serial, with g_boxart as its fallback. cover_show sets the cover path that the download
 * and icon tools use, so it has to run before them; their results go through cover_status_set to a
 * timed line over the artwork.
 */
#include "launcher/launcher_game_panel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "imgui.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_cover.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_icon.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_patches.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_sidecars.h"
#include "launcher/launcher_widgets.h"

namespace fs = std::filesystem;

// draw_game_panel subtracts padding and the reserved text height from this to size the artwork.
// While it is 0 the result is negative and no artwork is drawn.
float g_game_visible_h = 0.0f;
// Passed on by panel_game_draw: true makes the panel take the remaining height, false lets it grow
// with its contents.
bool g_game_fill_h = false;
// Raised by draw_verdict_block when the disc note should be brought into view, together with the
// note's top and bottom in screen coordinates below. Nothing here lowers it again, so the code
// that scrolls has to.
bool g_disc_note_reveal = false;
float g_disc_note_top = 0.0f, g_disc_note_bottom = 0.0f;

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }
const char* kDash = "\xE2\x80\x94";

bool disc_console(const LauncherModel* m) { return launcher_model_disc_based(m) != 0; }

void gap(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

void text_wrapped_colored(const LngColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(c));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

float wrapped_height(const char* text, float width) {
  // CalcTextSize does not wrap at a width of zero or less and would report a single line, so the
  // width is held at 1 or more.
  return ImGui::CalcTextSize(text, nullptr, false, std::max(1.0f, width)).y;
}

// The numbers are those disc_headline puts in its picture field; any other value gives the neutral
// picture.
const LauncherTexture& verdict_picture(int picture) {
  switch (picture) {
    case 0: return g_verdict_ok;
    case 1: return g_verdict_warn;
    case 2: return g_verdict_bad;
    default: return g_verdict_none;
  }
}

// The count is 0 whenever the array is null, so a caller looping up to the count never reads
// through a null array. The array still belongs to the system profile.
const char* const* rom_patterns(const LauncherModel* m, int* count) {
  const LauncherSystemProfile* p = m->system_profile;
  *count = p && p->rom_patterns ? p->rom_pattern_count : 0;
  return p ? p->rom_patterns : nullptr;
}

const char* rom_filter_label(const LauncherModel* m) {
  return m->system_profile ? m->system_profile->rom_filter_label : nullptr;
}

// ---- Artwork gallery

ImTextureRef tex(const LauncherTexture& t) { return ImTextureRef(static_cast<ImTextureID>(t.name)); }

// The textures are owned here and have to be freed before the struct is reset. They can be fewer
// than the paths, since unreadable or oversized pictures are skipped, so index counts textures and
// not paths.
struct ArtworkGallery {
  // The disc serial the gallery was last loaded for.
  std::string key;
  std::vector<std::string> paths;
  std::vector<LauncherTexture> textures;
  size_t index = 0;
  // Handed to the modal, whose close button clears it.
  bool open = false;
};
ArtworkGallery g_artwork;

// Counts width times height over all pictures kept: eight of 2048 by 2048 (4194304 each) fill it
// exactly and still pass.
constexpr long long kArtworkPixelBudget = 33554432;

void gallery_refresh(const LauncherModel* m) {
  // Reloads only when the serial changes. At the start both are empty, so a game without a serial
  // loads nothing and g_boxart is shown.
  if (g_artwork.key == m->disc_serial) return;
  for (LauncherTexture& t : g_artwork.textures) launcher_texture_free(&t);
  g_artwork = ArtworkGallery{};
  // Stored before the scan, so a folder that is missing or has no pictures is not searched again
  // every frame.
  g_artwork.key = m->disc_serial;
  const char* dir = m->game.artwork_dir;
  std::string root = dir && *dir ? dir : asset("artwork");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  g_artwork.paths = launcher_artwork::scan(root, g_artwork.key);
  long long total = 0;
  for (const std::string& p : g_artwork.paths) {
    LauncherTexture t = launcher_texture_load(p.c_str());
    if (!launcher_texture_present(t)) continue;
    // Widened before multiplying, so a very large picture cannot overflow int.
    const long long px = static_cast<long long>(t.width) * t.height;
    // A picture that does not fit is dropped, but the loop goes on: a smaller one further down may
    // still fit in what is left.
    if (total + px > kArtworkPixelBudget) {
      launcher_texture_free(&t);
      continue;
    }
    total += px;
    g_artwork.textures.push_back(t);
  }
}

void draw_cover_gallery(const LauncherModel* m, const LauncherTheme& th, float H, float A) {
  gallery_refresh(m);
  const size_t count = g_artwork.textures.size();
  // The gallery comes first and the single box art second; the message appears only when there is
  // neither.
  if (count == 0 && !launcher_texture_present(g_boxart)) {
    hero_boxart_centered(g_boxart, H, A);
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("No readable cover images in this folder."));
    return;
  }
  // Brings the index back into range after a reload with fewer pictures; with no pictures at all
  // it becomes 0 and g_boxart is used.
  if (g_artwork.index >= count) g_artwork.index = 0;
  // Picked before the arrows are handled, so a click on an arrow shows its picture on the next
  // frame.
  const LauncherTexture& shown = count ? g_artwork.textures[g_artwork.index] : g_boxart;
  const float fh = ImGui::GetFrameHeight();
  // Room for an arrow on both sides, taken from the picture only when there is something to step
  // through.
  const float margin = count >= 2 ? fh + 4.0f : 0.0f;
  const float area_w = std::max(A - 2.0f * margin, 1.0f);
  // The smaller ratio fits both sides and keeps the proportions: 600 by 800 in a space 300 wide
  // and 368 high gives min(0.46, 0.5) = 0.46, so 276 by 368.
  const float s = std::min(H / static_cast<float>(shown.height), area_w / static_cast<float>(shown.width));
  const float w = shown.width * s, h = shown.height * s;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 a(top.x + margin + (area_w - w) * 0.5f, top.y);
  ImGui::SetCursorScreenPos(a);
  // ImGui does not accept a button of zero size, hence the minimum of 1. The picture is painted
  // over the button afterwards.
  if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(std::max(w, 1.0f), std::max(h, 1.0f)))) {
    g_artwork.open = true;
    ImGui::OpenPopup("Cover gallery");
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Click to enlarge"));
  ImGui::GetWindowDrawList()->AddImage(tex(shown), a, ImVec2(a.x + w, a.y + h));
  if (count >= 2) {
    const float arrow_y = top.y + H * 0.5f;
    ImGui::SetCursorScreenPos(ImVec2(top.x, arrow_y));
    // The count is added before 1 is taken off because the index is unsigned: with three pictures,
    // index 0 goes to (3 + 0 - 1) % 3 = 2.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g_artwork.index = (count + g_artwork.index - 1) % count;
    ImGui::SetCursorScreenPos(ImVec2(top.x + A - fh, arrow_y));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (g_artwork.index + 1) % count;
  }
  // The arrows moved the cursor, so it is set below the picture again, and the empty item claims
  // the full width for the layout.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + std::max(h, 1.0f)));
  ImGui::Dummy(ImVec2(A, 0.0f));
  if (count >= 2)
    ImGui::TextColored(lng_vec4(th.text_muted), "%u / %u", static_cast<unsigned>(g_artwork.index + 1),
                       static_cast<unsigned>(count));

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The size is applied when the popup appears and not after that, so the player can resize the
  // window.
  ImGui::SetNextWindowSize(ImVec2(0.8f * display.x, 0.85f * display.y), ImGuiCond_Appearing);
  if (ImGui::BeginPopupModal("Cover gallery", &g_artwork.open, ImGuiWindowFlags_NoSavedSettings)) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Keeps two rows of frame height free under the picture for the Close button.
    const float ah = std::max(avail.y - 2.0f * ImGui::GetFrameHeightWithSpacing(), 1.0f);
    const float ls = std::min(avail.x / static_cast<float>(shown.width), ah / static_cast<float>(shown.height));
    const ImVec2 size(shown.width * ls, shown.height * ls);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - size.x) * 0.5f));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##large_cover", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    ImGui::GetWindowDrawList()->AddImage(tex(shown), p, ImVec2(p.x + size.x, p.y + size.y));
    if (ImGui::Button(tr("Close"))) {
      g_artwork.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// ---- Downloaded cover and the status line over it

std::string g_cover_path;
// -1 until the first draw asks for the download tool; the answer is then kept, so a tool installed
// meanwhile goes unnoticed until the next start.
int g_cover_tool = -1;
char g_cover_line[200] = {};
// In ImGui's clock, as set by cover_status_set.
double g_cover_line_until = 0.0;

void draw_cover_status(const LauncherTheme& th, float A) {
  if (!g_cover_line[0] || !launcher_note_shows(g_cover_line_until)) return;
  // The box hangs from the bottom of the last item drawn, so this has to be called directly after
  // the artwork and its gap.
  const ImVec2 below = ImGui::GetItemRectMax();
  const float x0 = ImGui::GetCursorScreenPos().x;
  // The wrap width leaves 6 pixels at each side, and the box is 10 pixels taller than the text: 5
  // above and 5 below. The same wrap width must be used when the text is drawn.
  const ImVec2 text = ImGui::CalcTextSize(g_cover_line, nullptr, false, A - 12.0f);
  const ImVec2 a(x0, below.y - text.y - 10.0f), b(x0 + A, below.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, lng_u32(th.panel, 0.92f), 4.0f);
  dl->AddRect(a, b, lng_u32(th.border), 4.0f, 0, 1.0f);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + 6.0f, a.y + 5.0f), lng_u32(th.text), g_cover_line,
              nullptr, A - 12.0f);
}

void draw_cover_fetch(LauncherModel* m, const LauncherTheme& th) {
  if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available();
  const int state = launcher_cover_job_poll(nullptr);
  if (launcher_cover_job_take_finished()) {
    // State 2 is the result that leaves a cover to load; every finished state puts its text on the
    // status line.
    if (state == 2) cover_show(m);
    cover_status_set(launcher_cover_state_text(state));
  }
  // A build may name no collection to fetch from: then there is nothing to press.
  const std::string source = launcher_cover_base_url();
  // Greyed out while a job runs (state 1), when the download tool is absent, or when there is no
  // address to fetch from.
  if (corner_button("##cover_fetch", state != 1 && g_cover_tool == 1 && !source.empty(), 0, th)) {
    char serials[2][16];
    const int n = cover_serials(m, serials);
    if (n == 0) {
      cover_status_set(launcher_cover_state_text(6));
    } else {
      const char* list[2] = {serials[0], serials[1]};
      // The job writes to g_cover_path, the same file cover_show loads when it is done. The
      // progress text is set only if the job really started.
      if (launcher_cover_job_start(list, n, g_cover_path.c_str(), nullptr, nullptr))
        cover_status_set(launcher_cover_state_text(1));
    }
  }
  // AllowWhenDisabled matters here: the greyed button is the one whose tooltip explains why it
  // cannot be pressed.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayShort | ImGuiHoveredFlags_AllowWhenDisabled)) {
    if (source.empty())
      ImGui::SetTooltip("%s", tr("This build names no cover collection to fetch covers from."));
    else if (g_cover_tool == 1)
      ImGui::SetTooltip("%s%s\n%s\n%s", tr("Downloads this game's cover from "), source.c_str(),
                        tr("and saves it in the game folder (launcher-cover.jpg)."),
                        tr("A second click fetches it again."));
    else
      ImGui::SetTooltip("%s", tr(launcher_cover_state_text(7)));
  }
}

// ---- Desktop icon

uint8_t g_icon_save_px[16 * 16 * 4];
// 1 or 2 for the card that gave the save icon, 0 when neither did.
int g_icon_save_card = 0;

void draw_icon_tool(LauncherModel* m, const LauncherTheme& th) {
  if (corner_button("##desk_icon", true, 1, th)) {
    char serials[2][16];
    const int n = cover_serials(m, serials);
    // The cards are read once per click rather than on every frame the menu is open; an icon from
    // an earlier click is forgotten first.
    g_icon_save_card = 0;
    if (n > 0) {
      const char* list[2] = {serials[0], serials[1]};
      const char* cards[2] = {m->settings.Memcard1Path, m->settings.Memcard2Path};
      // Stops at the first card with an icon, so card 1 wins when both hold a save.
      for (int c = 0; c < 2 && !g_icon_save_card; ++c)
        if (cards[c][0] && launcher_icon_from_memcard(cards[c], list, n, g_icon_save_px, nullptr)) g_icon_save_card = c + 1;
    }
    ImGui::OpenPopup("##desk_icon_menu");
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayShort))
    ImGui::SetTooltip("%s", tr("Makes a desktop icon file for this game, from its cover\nor from the icon of its save on a "
                               "memory card."));
  if (!ImGui::BeginPopup("##desk_icon_menu")) return;
  // Checked on every frame while the menu is open, so a cover that finishes downloading meanwhile
  // becomes usable at once.
  const bool cover = launcher_cover_check_file(g_cover_path.c_str(), nullptr, nullptr) != 0;
  if (ImGui::MenuItem(tr("Icon from the cover"), nullptr, false, cover)) {
    int w = 0, h = 0;
    if (uint8_t* px = launcher_image_load_rgba(g_cover_path.c_str(), &w, &h)) {
      // The loaded pixels are released right after writing. The last argument says whether the
      // source is pixel art: false for the cover, true for the save icon.
      icon_write(m, px, w, h, false);
      launcher_image_free(px);
    } else {
      cover_status_set(launcher_cover_state_text(5));
    }
  }
  if (g_icon_save_card == 1 || g_icon_save_card == 2) {
    char label[128];
    std::snprintf(label, sizeof label, "%s (%s %d)", tr("Icon from the game's save"), tr("Card"), g_icon_save_card);
    if (ImGui::MenuItem(label)) icon_write(m, g_icon_save_px, 16, 16, true);
  }
  ImGui::Separator();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s",
                     cover ? tr("The file is launcher-icon.ico in the game folder.\nA desktop shortcut can take it as its "
                                "icon.")
                           : tr("Fetch the cover first, or save in the game\nto have its save icon here."));
  ImGui::EndPopup();
}

// game_panel_reserved_base sets aside 198 pixels for this block; a change to its height needs that
// number changed as well.
void draw_msu1_offer(LauncherModel* m, const LauncherTheme& th, float width) {
  gap(10.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, lng_vec4(th.panel_raised));
  ImGui::PushStyleColor(ImGuiCol_Border, lng_vec4(th.warn));
  ImGui::BeginChild("msu1_patch_block", ImVec2(width, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                    ImGuiWindowFlags_NoScrollbar);
  ImGui::TextColored(lng_vec4(th.warn), "%s", tr("MSU-1 patch available"));
  const char* note = m->game.msu1_help;
  text_wrapped_colored(th.text_muted, note && *note ? tr(note)
                                                    : tr("An MSU-1 patch exists for this game. Patch a copy beside "
                                                         "your ROM (the original is never modified)?"));
  gap(8.0f);
  if (ImGui::Button(tr("Patch ROM"), ImVec2(-FLT_MIN, 32.0f))) launcher_model_apply_msu1_patch(m);
  gap(th.space_xs);
  if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-FLT_MIN, 32.0f))) launcher_model_skip_msu1_patch(m);
  ImGui::EndChild();
  ImGui::PopStyleColor(2);
}

void draw_meta_file_row(const LauncherModel* m, const LauncherTheme& th) {
  if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    // A disc's region already stands in the verdict table, so this row is for cartridges only.
    if (!disc_console(m) && m->region && m->region[0]) kv_row("Region", m->region, th, false, false, nullptr);
    kv_row("File", m->rom_name, th, false, false, nullptr);
    ImGui::EndTable();
  }
}

}  // namespace

// ---- Cover

namespace {
// A file in the game folder (the model gives the folder without its last separator).
std::string game_folder_file(const LauncherModel* m, const char* name) {
  std::string dir = launcher_model_user_dir(m);
  // Either kind of separator at the end is accepted. An empty folder gives the bare name, which is
  // relative to the working folder.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + name;
}
}  // namespace

void cover_show(const LauncherModel* m) {
  // Set even when no cover exists yet, since the download needs to know where to save one.
  g_cover_path = game_folder_file(m, "launcher-cover.jpg");
  if (!launcher_cover_check_file(g_cover_path.c_str(), nullptr, nullptr)) return;
  LauncherTexture t = launcher_texture_load(g_cover_path.c_str());
  if (!launcher_texture_present(t)) return;
  // The old picture is freed only once the new one has loaded, so a missing or damaged file leaves
  // the current box art in place.
  launcher_texture_free(&g_boxart);
  g_boxart = t;
}

const std::string& cover_path() { return g_cover_path; }

// Gives up to two serials to search by: the selected disc's own, then the first disc's when a
// later disc of a set is selected. Returns how many were written; without an own serial, the first
// disc's takes slot 0.
int cover_serials(const LauncherModel* m, char out[2][16]) {
  int n = 0;
  out[0][0] = out[1][0] = '\0';
  // Fifteen characters and the terminator fill the 16 byte slot.
  if (m->disc_serial[0]) std::snprintf(out[n++], 16, "%.15s", m->disc_serial);
  const int discs = launcher_model_disc_count(m);
  // Above 0 leaves out the first disc, whose serial would be the same one twice, as well as no
  // selection.
  if (discs >= 2 && launcher_model_disc_selected(m) > 0 && m->game.verify_disc) {
    KeshLauncherCDiscVerify v{};
    const char* first = launcher_model_disc_path(m, 0);
    if (first && *first && m->game.verify_disc(first, &v)) {
      // The callback filled this array, so its end is terminated before it is read as a string.
      v.serial[sizeof v.serial - 1] = '\0';
      if (v.serial[0]) std::snprintf(out[n++], 16, "%.15s", v.serial);
    }
  }
  return n;
}

// Null clears the line. The text stays up for 8 seconds of ImGui time; without an ImGui context
// there is no clock to read, so the end time is 0.
void cover_status_set(const char* text) {
  std::snprintf(g_cover_line, sizeof g_cover_line, "%s", tr(text ? text : ""));
  g_cover_line_until = ImGui::GetCurrentContext() ? ImGui::GetTime() + 8.0 : 0.0;
}

const char* cover_status_line() { return g_cover_line; }

int icon_save_card() { return g_icon_save_card; }

bool icon_write(const LauncherModel* m, const uint8_t* rgba, int w, int h, bool pixel_art) {
  const bool ok = launcher_icon_export(launcher_model_user_dir(m), rgba, w, h, pixel_art) != 0;
  char line[200];
  if (ok)
    std::snprintf(line, sizeof line, "%s %s", tr("Icon saved in the game folder:"), "launcher-icon.ico");
  else
    std::snprintf(line, sizeof line, "%s", tr("The icon could not be saved in the game folder."));
  cover_status_set(line);
  return ok;
}

// Forgets the serial as well, so drawing the panel again reloads the pictures. g_boxart is not
// touched.
void launcher_game_panel_free_textures() {
  for (LauncherTexture& t : g_artwork.textures) launcher_texture_free(&t);
  g_artwork = ArtworkGallery{};
}

// ---- Artwork

namespace launcher_artwork {

// Sort key for the gallery: front, back, disc, then the rest, found anywhere in the file name
// without regard to ASCII case. The first match wins, so "disc_front.png" ranks 0.
int rank(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

std::vector<std::string> scan(const std::string& root, const std::string& name) {
  // The name becomes one folder under root. Slashes and a leading dot are refused, so it cannot
  // stand for a parent or a nested folder.
  if (name.empty() || name.size() > 64 || name[0] == '.') return {};
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return {};
  std::vector<std::string> out;
  // Stepping through the folder can throw even though opening it reports through ec. An exception
  // gives an empty list, not the part gathered so far.
  try {
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(root) / name, ec).lexically_normal();
    if (ec) return {};
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return {};
    for (const fs::directory_entry& e : it) {
      std::error_code eec;
      // Tested before the next line because is_regular_file follows links and would accept a link
      // to a file.
      if (e.is_symlink(eec) || eec) continue;
      if (!e.is_regular_file(eec) || eec) continue;
      std::string ext = e.path().extension().string();
      for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
      const uintmax_t size = e.file_size(eec);
      // A file of exactly 33554432 bytes (32 MiB) is kept and a larger one is passed over before
      // anything is decoded.
      if (eec || size > 33554432u) continue;
      out.push_back(e.path().string());
    }
    // Equal ranks fall back to the path, so the order does not depend on how the file system lists
    // the folder.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      const int ra = rank(a), rb = rank(b);
      return ra != rb ? ra < rb : a < b;
    });
  } catch (...) {
    return {};
  }
  return out;
}

// Returns the positions kept, by the same rule gallery_refresh applies to loaded pictures. With a
// budget of 10 and sizes 6, 5, 4 it keeps 0 and 2: 6 fits, 6 + 5 is over, 6 + 4 is exactly 10.
std::vector<size_t> within_budget(const std::vector<long long>& pixels, long long budget) {
  std::vector<size_t> kept;
  long long total = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (total + pixels[i] > budget) continue;
    total += pixels[i];
    kept.push_back(i);
  }
  return kept;
}

}  // namespace launcher_artwork

// ---- Verdict block

DiscHeadline disc_headline(const LauncherModel* m, const LauncherTheme& th) {
  // The order decides: no file, then a file that is gone, and only then the disc verdict, which
  // means nothing without the file. The text is untranslated; draw_verdict_block translates it.
  if (!m->rom_loaded) return {"No disc selected", 3, th.text_muted};
  if (m->rom_verdict == 6) return {"Disc image not found", 2, kLngFailureRed};
  switch (m->disc_verdict) {
    case 1: return {"Disc verified", 0, th.ok};
    case 2: return {"Disc verified (warnings)", 1, th.warn};
    case 3: return {"Disc verification failed", 2, kLngFailureRed};
    default: return {"Disc not recognized", 3, th.warn};
  }
}

void draw_disc_selector(LauncherModel* m, const LauncherTheme& th, float width, bool boxed) {
  const int count = launcher_model_disc_count(m);
  // With one disc there is nothing to choose, and a locked game cannot be changed any more.
  if (m->rom_locked || count < 2) return;
  const int sel = launcher_model_disc_selected(m);
  const std::string preview = sel >= 0 ? launcher_model_disc_label(m, sel) : "";
  // Shared by the boxed and the plain layout, which differ only in what stands around it.
  auto combo = [&]() {
    if (ImGui::BeginCombo("##disc_selection", preview.c_str())) {
      for (int i = 0; i < count; ++i) {
        // The number after "##" keeps two discs with the same label apart.
        const std::string label = std::string(launcher_model_disc_label(m, i)) + "##disc" + std::to_string(i);
        const bool is_sel = i == sel;
        if (ImGui::Selectable(label.c_str(), is_sel)) launcher_model_select_disc(m, i);
        if (is_sel) ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
  };
  if (boxed) {
    gap(10.0f);
    // One frame row with 8 pixels above and below.
    const float h = ImGui::GetFrameHeight() + 16.0f;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + width, a.y + h);
    const float r = ImGui::GetStyle().ChildRounding;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The background is painted before the label and the combo, because later drawing lands on
    // top.
    dl->AddRectFilled(a, b, lng_u32(th.panel_raised), r);
    dl->AddRect(a, b, lng_u32(th.border), r, 0, 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(a.x + 12.0f, a.y + 8.0f));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Disc to boot"));
    ImGui::SameLine(0.0f, 12.0f);
    // The combo takes what the translated label leaves, ending 12 pixels before the box's right
    // edge.
    ImGui::SetNextItemWidth(std::max(1.0f, b.x - 12.0f - ImGui::GetCursorScreenPos().x));
    combo();
    // The contents were placed by hand, so the cursor is moved under the box and an empty item
    // reports its width to the layout.
    ImGui::SetCursorScreenPos(ImVec2(a.x, b.y));
    ImGui::Dummy(ImVec2(width, 0.0f));
    return;
  }
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Disc Selection"));
  gap(4.0f);
  ImGui::SetNextItemWidth(width);
  combo();
  gap(10.0f);
}

void draw_verdict_block(LauncherModel* m, const LauncherTheme& th, float width, bool show_selector, bool allow_reveal) {
  const DiscHeadline head = disc_headline(m, th);
  const char* text = tr(head.text);
  const LauncherTexture& pic = verdict_picture(head.picture);
  const float icon_h = 1.35f * ImGui::GetTextLineHeight();
  const bool has_pic = launcher_texture_present(pic);
  // The width follows the picture's proportions; without a picture the icon space is square.
  const float icon_w = has_pic ? icon_h * static_cast<float>(pic.width) / static_cast<float>(pic.height) : icon_h;
  const float group = icon_w + 6.0f + ImGui::CalcTextSize(text).x;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Centres icon, gap and text as one group: 180 pixels in a width of 400 start 110 pixels in. A
  // group wider than the panel starts at the left edge.
  const float x0 = start.x + std::max(0.0f, (width - group) * 0.5f);
  ImGui::SetCursorScreenPos(ImVec2(x0, start.y));
  if (has_pic) {
    ImGui::Image(tex(pic), ImVec2(icon_w, icon_h));
  } else if (m->rom_loaded) {
    // The mark is one line high; it sits in the middle of the icon's space.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + (icon_w - ImGui::GetTextLineHeight()) * 0.5f,
                                     at.y + (icon_h - ImGui::GetTextLineHeight()) * 0.5f));
    // Only verdict 1 counts as passed; the failed verdict 3 gets the same red as its headline.
    state_mark(m->disc_verdict == 1, th, m->disc_verdict == 3 ? &kLngFailureRed : nullptr);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(icon_w, icon_h));
  } else {
    ImGui::Dummy(ImVec2(icon_w, icon_h));
  }
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (icon_h - ImGui::GetTextLineHeight()) * 0.5f);
  ImGui::TextColored(lng_vec4(head.color), "%s", text);
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + icon_h + 8.0f));
  ImGui::Dummy(ImVec2(width, 0.0f));

  if (show_selector) draw_disc_selector(m, th, width, false);

  // A file that is not there has no serial, region or header to judge.
  const bool loaded = m->rom_loaded != 0 && m->rom_verdict != 6;
  // The key column grows with the translated header label, so a longer language does not cut it.
  const float key_w = std::max(96.0f, ImGui::CalcTextSize(tr("ISO header")).x + 18.0f);
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0.0f))) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
    const char* serial = loaded && m->disc_serial[0] ? m->disc_serial : kDash;
    const char* region = loaded && m->disc_region[0] ? m->disc_region : kDash;
    kv_row("Serial", serial, th, loaded, launcher_model_disc_serial_ok(m) != 0,
           launcher_model_disc_serial_refused(m) ? &kLngFailureRed : nullptr);
    kv_row("Region", region, th, loaded, m->disc_region[0] != '\0', nullptr);
    kv_row("ISO header", loaded ? (m->disc_is_expected ? tr("OK") : tr("Mismatch")) : kDash, th, loaded,
           m->disc_is_expected != 0, nullptr);
    // The row appears only when the setup refused this image; other discs do not show it at all.
    if (launcher_model_disc_refused_by_setup(m)) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Disc image"));
      ImGui::TableNextColumn();
      ImGui::TextWrapped("%s", tr("Not the image this kit was made from"));
      ImGui::TableNextColumn();
      state_mark(false, th, &kLngFailureRed);
    }
    if (m->netplay_available && loaded) {
      // A known track count is shown as a number. Without one, a dash appears if there is a
      // netplay note, and otherwise the row is left out.
      if (m->disc_netplay_tracks > 0) {
        const std::string n = std::to_string(m->disc_netplay_tracks);
        kv_row("Tracks", n.c_str(), th, true, m->disc_netplay_ok != 0, nullptr);
      } else if (m->disc_netplay_note[0]) {
        kv_row("Tracks", kDash, th, true, m->disc_netplay_ok != 0, nullptr);
      }
    }
    ImGui::EndTable();
  }

  char note[256];
  int error = 0;
  launcher_model_disc_note(m, note, sizeof note, &error);
  // The model is asked for the reveal only when the caller allows it; the order of the two tests
  // matters if asking has an effect there.
  const bool reveal = allow_reveal && launcher_model_disc_note_reveal(m);
  if (note[0]) {
    gap(4.0f);
    const float top = ImGui::GetCursorScreenPos().y;
    // The wrap position is measured inside the window, so the cursor's own offset is added to the
    // width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(lng_vec4(error ? kLngFailureRed : th.warn), "%s", note);
    ImGui::PopTextWrapPos();
    if (reveal) {
      g_disc_note_reveal = true;
      g_disc_note_top = top;
      // Read straight after the note, while it is still the last item drawn.
      g_disc_note_bottom = ImGui::GetItemRectMax().y;
    }
  }
}

// ---- Game panel

float game_panel_reserved_base(const LauncherModel* m) {
  // Estimated height in pixels of everything below the artwork, apart from the wrapped texts that
  // draw_game_panel measures itself. A disc game with two discs, tabs and no error note gives 372
  // + 92 = 464, and a missing BIOS makes it 574. Each number belongs to a block drawn there, so a
  // block that grows needs its number raised, or the artwork pushes the last rows out of view.
  float w;
  const int discs = launcher_model_disc_count(m);
  if (disc_console(m)) {
    char note[256];
    int error = 0;
    launcher_model_disc_note(m, note, sizeof note, &error);
    w = error ? 420.0f : 372.0f;
    if (discs >= 2) w += launcher_model_dashboard_tabbed(m) ? 92.0f : 62.0f;
  } else {
    w = discs > 1 ? 260.0f : 198.0f;
  }
  if (m->game.bios_name && launcher_model_bios_missing(m)) w += 110.0f;
  if (m->msu1_patch_offered) w += 198.0f;
  // The same test that draws the extra built-in button.
  if (!m->rom_locked && game_panel_builtin_offered()) w += 84.0f;
  return w;
}

bool game_panel_builtin_offered() {
  // When the built-in browser is forced, the normal button already opens it, so a second button
  // would do the same thing.
  return !launcher_builtin_picker_forced() && (g_native_picker_failed || !launcher_native_file_picker_available());
}

std::string game_panel_browse_label(LauncherModel* m) {
  char label[128];
  const int discs = launcher_model_disc_count(m);
  // A set of discs names the selected one on the button; 0 stands for no number and gives the
  // plain label.
  const int number = discs >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
  if (number > 0)
    std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), tr(launcher_model_media_noun(m)), number);
  else
    std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), tr(launcher_model_media_noun(m)));
  return label;
}

void panel_game_draw(LauncherModel* m, const LauncherTheme& th) { draw_game_panel(m, th, g_game_fill_h); }

void draw_game_panel(LauncherModel* m, const LauncherTheme& th, bool fill) {
  ImGui::BeginChild("game", ImVec2(0.0f, 0.0f),
                    ImGuiChildFlags_Borders | (fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY));
  const float A = ImGui::GetContentRegionAvail().x;
  const bool disc = disc_console(m);
  const bool tabbed = launcher_model_dashboard_tabbed(m) != 0;

  float W = game_panel_reserved_base(m);
  // Each text counted here is drawn further down under the same condition. The two have to stay in
  // step, or the artwork gets the wrong height.
  if (m->job_error[0]) W += wrapped_height(m->job_error, A) + ImGui::GetStyle().ItemSpacing.y;
  if (!disc && m->rom_report[0]) W += wrapped_height(m->rom_report, A) + 40.0f;
  const char* folder_note = m->game.data_folder_note && *m->game.data_folder_note ? m->game.data_folder_note : nullptr;
  if (folder_note) W += wrapped_height(tr(folder_note), A) + 8.0f;
  // The artwork gets what is left, up to 368. With 12 pixels of padding and W at 464, a visible
  // height of 900 leaves 412 and is capped at 368, 700 leaves 212, and 560 leaves 72, which is
  // under the limit of 96 below, so no artwork is drawn.
  const float H = std::min(368.0f, g_game_visible_h - 2.0f * ImGui::GetStyle().WindowPadding.y - W);
  const ImVec2 panel_top = ImGui::GetCursorScreenPos();
  if (H >= 96.0f) {
    if (disc)
      draw_cover_gallery(m, th, H, A);
    else
      hero_boxart_centered(g_boxart, H, A);
    gap(10.0f);
  }
  if (disc && tabbed) {
    // Comes before the corner buttons, because it takes its place from the last item drawn.
    draw_cover_status(th, A);
    const ImVec2 back = ImGui::GetCursorScreenPos();
    // The two tools sit over the panel's top right corner, one 36 pixels below the other. The
    // cursor is put back afterwards so the verdict continues under the artwork.
    ImGui::SetCursorScreenPos(ImVec2(panel_top.x + A - 30.0f, panel_top.y));
    draw_cover_fetch(m, th);
    ImGui::SetCursorScreenPos(ImVec2(panel_top.x + A - 30.0f, panel_top.y + 36.0f));
    draw_icon_tool(m, th);
    ImGui::SetCursorScreenPos(back);
  }

  if (disc) {
    // Without tabs the disc selector is part of the verdict block; with tabs it follows the browse
    // button in a box. The two conditions are opposites, so it is never drawn twice.
    draw_verdict_block(m, th, A, !tabbed, true);
    gap(10.0f);
    draw_meta_file_row(m, th);
  } else {
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    const bool ok = launcher_model_rom_verified(m) != 0;
    const float lh = ImGui::GetTextLineHeight();
    const float group = lh + 6.0f + ImGui::CalcTextSize(headline).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (A - group) * 0.5f));
    state_mark(ok, th, nullptr);
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextColored(lng_vec4(ok ? th.ok : th.warn), "%s", headline);
    // The verdict's explanation is the cartridge's detail line (as in the Play button's tooltip).
    if (m->rom_report[0]) {
      gap(4.0f);
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + A);
      ImGui::TextColored(lng_vec4(th.text_muted), "%s", m->rom_report);
      ImGui::PopTextWrapPos();
      if (ImGui::SmallButton(tr("Copy details"))) {
        // The full report is put together on the click, not on every frame.
        char report[2048];
        launcher_model_rom_report(m, report, sizeof report);
        ImGui::SetClipboardText(report);
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Copy this file's checksums and the required ROM"));
    }
    gap(10.0f);
    draw_meta_file_row(m, th);
  }
  // Nothing the player makes is kept: said where PLAY is, before anything is lost.
  if (folder_note) {
    gap(8.0f);
    text_wrapped_colored(th.warn, tr(folder_note));
  }
  gap(12.0f);

  const std::string noun = tr(launcher_model_media_noun(m));
  int pattern_count = 0;
  const char* const* patterns = rom_patterns(m, &pattern_count);
  if (m->rom_locked) {
    text_wrapped_colored(th.text_muted,
                         tr("This disc was chosen before the game started. To change it, quit and start again."));
  } else {
    const std::string label = game_panel_browse_label(m);
    if (ImGui::Button(label.c_str(), ImVec2(A, 34.0f))) {
      char title[128];
      const int discs = launcher_model_disc_count(m);
      const int number = discs >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
      if (number > 0)
        std::snprintf(title, sizeof title, tr("Select %s %d"), noun.c_str(), number);
      else
        std::snprintf(title, sizeof title, tr("Select %s"), noun.c_str());
      request_rom_picker(m, title, patterns, pattern_count, rom_filter_label(m), false);
    }
    if (game_panel_builtin_offered()) {
      text_wrapped_colored(th.text_muted, g_native_picker_failed ? tr("The desktop file picker could not run.")
                                                                 : tr("No desktop file picker (zenity/kdialog) found."));
      char builtin[160];
      std::snprintf(builtin, sizeof builtin, "%s %s %s", tr("Browse For"), noun.c_str(), tr("(built-in)"));
      if (ImGui::Button(builtin, ImVec2(A, 28.0f))) {
        char title[128];
        std::snprintf(title, sizeof title, tr("Select %s"), noun.c_str());
        // Goes straight to open_builtin_picker instead of ui_pick, so the desktop dialog is not
        // tried again.
        PickRequest r = rom_pick_request(m, title, patterns, pattern_count, rom_filter_label(m), false);
        // Runs frames later, when the player has chosen; null means cancelled and keeps the
        // current game.
        r.on_pick = [m](const char* path) {
          if (path) launcher_model_set_rom(m, path);
        };
        open_builtin_picker(m, std::move(r));
      }
    }
    if (disc && tabbed) draw_disc_selector(m, th, A, true);
  }

  if (m->game.bios_name && launcher_model_bios_missing(m)) {
    gap(10.0f);
    char line[320];
    std::snprintf(line, sizeof line, "%s %s", m->game.bios_name, tr("required"));
    text_wrapped_colored(th.warn, line);
    if (m->bios_status[0]) text_wrapped_colored(th.text_muted, m->bios_status);
    text_wrapped_colored(th.text_muted, tr("Select it in Settings > System."));
  }
  // Also carries the message deliver_native leaves when a chosen path is too long.
  if (m->job_error[0]) text_wrapped_colored(th.warn, m->job_error);
  if (m->msu1_patch_offered) draw_msu1_offer(m, th, A);
  // ImGui wants EndChild after every BeginChild, whatever that call returned, so this function has
  // no early return.
  ImGui::EndChild();
}
