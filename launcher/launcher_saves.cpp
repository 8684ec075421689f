/*
 * Draws the saves panel and the player name panel, rebuilding them from the model on each frame.
 * The saves panel takes one of three shapes: a row for a single save or password, one memory card
 * behind tabs, or a grid of card cells with an optional quick mods cell. The card shapes share the
 * same pieces for picture, block strip and buttons. Clicks go to the model through its own
 * functions, while file pickers answer through callbacks that hold the model pointer and the slot,
 * so the model has to outlive an open picker.
 */
#include "launcher/launcher_saves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "imgui.h"
#include "launcher/launcher_assets.h"
#include "launcher/launcher_card_manager.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_patches.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"

// Asks the card grid to use the height that is left. panel_save_draw drops the request when 180 or
// less remains and clears it after drawing the grid, so it has to be set again for each frame that
// wants it.
bool g_save_fill_h = false;

namespace {

// One message per slot, kept across frames and drawn under the buttons until the next picked file
// clears or replaces it.
std::string s_slot_note[2];

bool slot_enabled(const LauncherModel* m, int slot) {
  return (slot == 0 ? m->settings.Memcard1Enabled : m->settings.Memcard2Enabled) != 0;
}
const char* slot_path(const LauncherModel* m, int slot) {
  return slot == 0 ? m->settings.Memcard1Path : m->settings.Memcard2Path;
}

// Picture at the cursor scaled to height h, or an empty space of pw by h; returns the width used.
float memcard_picture(float h, float pw) {
  // A picture without dimensions would divide by zero; the empty space in its place keeps the
  // layout the same.
  if (g_memcard.width > 0 && g_memcard.height > 0) {
    const float w = h * float(g_memcard.width) / float(g_memcard.height);
    image_fit(g_memcard, w, h);
    return w;
  }
  ImGui::Dummy(ImVec2(pw, h));
  return pw;
}

void manager_entry(LauncherModel* m) {
  const auto* table = static_cast<const KeshLauncherCCardService*>(m->game.card_service);
  // The manager is offered only for a service table of version 1, so a table laid out differently
  // is not used.
  if (!table || table->version != 1) return;
  ImGui::BeginDisabled(m->game.game_running);
  if (ImGui::Button("Open Memory Card Manager") && !card_manager_ui::open && !m->game.game_running) card_manager_ui::start(m);
  ImGui::EndDisabled();
  // A disabled button reports no hover without this flag, and the disabled state is the one the
  // tooltip explains.
  if (m->game.game_running && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Close the game before editing memory cards.");
  // Where the manager could not start, the panel says why (the manager's own line is in its window).
  if (!card_manager_ui::open && !card_manager_ui::notice.empty() && !card_manager_ui::service)
    ImGui::TextColored(lng_vec4(kLngFailureRed), "%s", card_manager_ui::notice.c_str());
  ImGui::Spacing();
}

void wide_slot(LauncherModel* m, const LauncherTheme& th, int t) {
  const bool enabled = slot_enabled(m, t);
  const uint16_t mask = launcher_model_memcard_blocks_used(m, t);
  const ImVec2 top = ImGui::GetCursorPos();
  const float pic_w = memcard_picture(108.0f, 97.46341f);
  ImGui::SetCursorPos(ImVec2(top.x + pic_w + 18.0f, top.y));
  ImGui::BeginGroup();
  // The checkbox works on a copy, so the setting itself changes only through
  // launcher_model_toggle_memcard.
  bool on = enabled;
  if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on)) launcher_model_toggle_memcard(m, t);
  char name[40];
  memcard_slot_name(slot_path(m, t), t, name, sizeof name);
  ImGui::SameLine(0, 16.0f);
  ImGui::TextColored(lng_vec4(enabled ? th.accent : th.text_muted), "%s", name);
  ImGui::SameLine(0, 12.0f);
  ImGui::TextColored(lng_vec4(th.text_muted), "%d / 15", memcard_used_count(mask));
  ImGui::Dummy(ImVec2(0, 4));
  // Multiplied with the current alpha so that an outer fade is kept. A disabled card is only
  // dimmed; its buttons still work.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  memcard_block_strip(th, mask);
  ImGui::Dummy(ImVec2(0, 6));
  memcard_browse_new(m, th, t, 150.0f);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  // The text column can end above the picture's lower edge, so what follows is moved down to at
  // least 108 below the top.
  if (ImGui::GetCursorPosY() < top.y + 108.0f) ImGui::SetCursorPosY(top.y + 108.0f);
}

}  // namespace

// ---- Measures

int memcard_used_count(uint16_t mask) { return __builtin_popcount(mask & 0x7FFFu); }

// Slot 0 with mask 0x8007 gives "Card 1 · 3/15": the count covers the low 15 bits, so bit 15 is
// left out. At most 48 bytes are written, however large the buffer is.
void save_tab_label(char* out, size_t size, int slot, uint16_t mask) {
  std::snprintf(out, std::min<size_t>(size, 48), "%s %d \xC2\xB7 %d/15", launcher_i18n_text("Card"), slot + 1,
                memcard_used_count(mask));
}

// Shows the file name without its folder, or "Memory Card 1" and "Memory Card 2" for a slot
// without a path. At most 40 bytes are written, so a long name is cut.
void memcard_slot_name(const char* path, int slot, char* out, size_t size) {
  const char* base = lm_file_name(path ? path : "");
  const size_t cap = std::min<size_t>(size, 40);
  if (*base)
    std::snprintf(out, cap, "%s", base);
  else
    std::snprintf(out, cap, "%s %d", launcher_i18n_text("Memory Card"), slot + 1);
}

// Cells are 300 wide, and only an area narrower than that shrinks the cell to fit. With a gap of
// 8, a width of 620 gives floor(628 / 308) = 2 columns and a third cell wraps; a width of 280
// gives one column of 280. Zero cells give zero columns, so a caller that divides by the count
// must leave before that, as panel_save_draw does.
void save_grid_layout(float W, float gap, int cells, float* cell_w, float* pitch, int* columns) {
  const int fit = std::max(1, int(std::floor((W + gap) / (300.0f + gap))));
  if (std::min(std::max(cells, 1), fit) == 1 && W < 300.0f)
    *cell_w = W, *pitch = W + gap;
  else
    *cell_w = 300.0f, *pitch = 300.0f + gap;
  *columns = std::min(cells, std::max(1, int(std::floor((W + gap) / *pitch))));
}

// The picture takes half the width unless the height left after 110 for the rest is smaller. An
// area of 300 by 400 gives min(166.2, 290) = 166.2 high and 150 wide. The height is held between
// 92 and 200, and the width follows at the same ratio.
void memcard_fill_picture(float avail_w, float avail_h, float* h, float* pw) {
  *h = std::min(avail_w * 0.5f * 1.1081082f, avail_h - 110.0f);
  if (*h < 92.0f)
    *h = 92.0f, *pw = 83.02439f;
  else if (*h > 200.0f)
    *h = 200.0f, *pw = 180.4878f;
  else
    *pw = *h * 0.902439f;
}

// Fifteen squares have 14 gaps of 4 between them, which is the 56. A width of 300 gives squares of
// about 16.3, and 400 reaches the limit of 18. Below 56 the result is negative.
float memcard_strip_square(float avail_w) { return std::min((avail_w - 56.0f) / 15.0f, 18.0f); }

void memcard_new_at(LauncherModel* m, int slot, const char* path) {
  // The slot indexes s_slot_note, so anything but 0 and 1 is turned away first.
  if (!m || !path || (slot != 0 && slot != 1)) return;
  // The picker may have confirmed replacing the file; a card is never formatted over one.
  struct stat st;
  if (stat(path, &st) == 0) {
    s_slot_note[slot] = std::string("A file named ") + path + " exists; it was kept and the slot is unchanged.";
    return;
  }
  s_slot_note[slot].clear();
  launcher_model_new_memcard(m, slot, path);
  // Success is read from the slot itself: if its path is not the requested one after the call, the
  // card was not created.
  if (std::strcmp(slot_path(m, slot), path) != 0) s_slot_note[slot] = std::string("Could not create ") + path;
}

// The pointer is good only until the slot's note changes, so use it at once and do not keep it.
const char* memcard_slot_note(int slot) { return slot == 0 || slot == 1 ? s_slot_note[slot].c_str() : ""; }

// ---- Pieces

void memcard_block_strip(const LauncherTheme& th, uint16_t mask) {
  const float s = memcard_strip_square(ImGui::GetContentRegionAvail().x);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 15; ++i) {
    const ImVec2 a(p.x + float(i) * (s + 4.0f), p.y), b(a.x + s, a.y + s);
    // Bit i of the mask colours square i, counted from the left.
    dl->AddRectFilled(a, b, ImGui::GetColorU32(lng_vec4((mask >> i) & 1 ? th.accent : th.control)), 3.0f);
    dl->AddRect(a, b, ImGui::GetColorU32(lng_vec4(th.border)), 3.0f, 0, 1.0f);
  }
  // Drawing into the draw list does not move the cursor, so this reserves the strip's space; the
  // height is held at zero where the squares came out negative.
  ImGui::Dummy(ImVec2(15.0f * s + 56.0f, std::max(s, 0.0f)));
}

// The slot must be 0 or 1, as it indexes the notes both here and later in the callbacks. Those run
// once a file is picked, so they capture the slot by value.
void memcard_browse_new(LauncherModel* m, const LauncherTheme& th, int slot, float bw) {
  if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(bw, 32))) {
    ui_pick_file(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc", "*.mem", "*.vgs", "*.gme", "*.psx"},
                 "PS1 memory card (.mcd .mcr .mc .mem .vgs .gme .psx)",
                 [m, slot](const char* path) {
                   // A null path leaves both the slot and its note as they were.
                   if (!path) return;
                   s_slot_note[slot].clear();
                   launcher_model_set_memcard_path(m, slot, path);
                 });
  }
  ImGui::SameLine(0, th.space_s);
  if (ImGui::Button(launcher_i18n_text("New"), ImVec2(bw, 32))) {
    PickRequest rq;
    rq.kind = 1;
    rq.title = "Create new memory card";
    rq.patterns = {"*.mcd", "*.mcr", "*.mc"};
    rq.filter_label = "PS1 memory card (.mcd)";
    rq.on_pick = [m, slot](const char* path) {
      // Goes through memcard_new_at and not straight to the model, because that is where an
      // existing file is protected.
      if (path) memcard_new_at(m, slot, path);
    };
    ui_pick(m, std::move(rq));
  }
  if (!s_slot_note[slot].empty()) ImGui::TextColored(lng_vec4(kLngFailureRed), "%s", s_slot_note[slot].c_str());
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int slot) {
  // Both slots use the same button and checkbox labels; the slot number in the ID stack keeps
  // their clicks apart.
  ImGui::PushID(slot);
  const bool enabled = slot_enabled(m, slot);
  const uint16_t mask = launcher_model_memcard_blocks_used(m, slot);
  const ImVec2 start = ImGui::GetCursorPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  float h = 108.0f, pw = 97.46341f;
  if (g_save_fill_h) memcard_fill_picture(avail.x, avail.y, &h, &pw);
  const float pic_w = memcard_picture(h, pw);
  const float cx = start.x + pic_w + 14.0f;
  ImGui::SetCursorPos(ImVec2(cx, start.y));
  bool on = enabled;
  if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
  char name[40];
  memcard_slot_name(slot_path(m, slot), slot, name, sizeof name);
  ImGui::SetCursorPos(ImVec2(cx, start.y + ImGui::GetFrameHeight() + 10.0f));
  ImGui::TextColored(lng_vec4(enabled ? th.accent : th.text_muted), "%s", name);
  ImGui::SetCursorPos(ImVec2(cx, start.y + ImGui::GetFrameHeight() + 10.0f + ImGui::GetTextLineHeight() + 6.0f));
  ImGui::TextColored(lng_vec4(th.text_muted), "%d / 15", memcard_used_count(mask));
  ImGui::SetCursorPos(ImVec2(start.x, start.y + h + 14.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  memcard_block_strip(th, mask);
  const float bw = (ImGui::GetContentRegionAvail().x - th.space_s) * 0.5f;
  // When filling, the spacer takes the height left minus the 32 of the buttons and so pushes them
  // to the bottom edge: 100 left gives 68. It never goes below 16.
  ImGui::Dummy(ImVec2(0, g_save_fill_h ? std::max(ImGui::GetContentRegionAvail().y - 32.0f, 16.0f) : 16.0f));
  memcard_browse_new(m, th, slot, bw);
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// The game password of consoles that keep one (a text file or a record in a save file): shown, or
// edited in place until Save or Cancel.
void password_row(LauncherModel* m, const LauncherTheme& th) {
  // Static because the text has to survive from frame to frame while it is edited. There is one
  // buffer and one editing flag for the whole program, not one per model.
  static char s_pw_buf[128];
  static bool s_pw_editing = false;
  const char* label = m->game.password_label && m->game.password_label[0] ? m->game.password_label
                      : m->game.password_name && m->game.password_name[0] ? m->game.password_name
                                                                            : "Password";
  // Taken before anything is drawn, because the Edit button is placed from the row's full width.
  const float x0 = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", label);
  ImGui::SameLine(0, th.space_l);
  if (s_pw_editing) {
    // Leaves room for the two 84-wide buttons and the spacing before each, but keeps the field at
    // least 80 wide.
    ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168.0f - 2.0f * th.space_s));
    ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
    ImGui::SameLine(0, th.space_s);
    if (ImGui::Button(launcher_i18n_text("Save"), ImVec2(84, 30))) {
      launcher_model_password_commit(m, s_pw_buf);
      s_pw_editing = false;
    }
    ImGui::SameLine(0, th.space_s);
    if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
    return;
  }
  if (m->password_text[0])
    ImGui::TextUnformatted(m->password_text);
  else
    ImGui::TextColored(lng_vec4(th.text_muted), "(Not set)");
  ImGui::SameLine(x0 + avail - 84.0f);
  if (ImGui::Button(launcher_i18n_text("Edit"), ImVec2(84, 30))) {
    // The buffer is refilled on each Edit, so text abandoned with Cancel does not come back.
    std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
    s_pw_editing = true;
  }
}

void draw_save_row(LauncherModel* m, const LauncherTheme& th) {
  if (m->game.password_text_path || m->game.password_record_path) {
    password_row(m, th);
    // With a password, the save row below is drawn only if the game offers native saves too;
    // without one it is drawn regardless.
    if (!m->native_saves_offered) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  const char* p = launcher_model_native_save_path(m);
  const std::string path = p ? p : "";
  const size_t cut = path.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // A negative size stands for no save; an empty path gets it without asking the file system.
  const int64_t size = path.empty() ? -1 : launcher_native_save_size(path.c_str());
  const float x0 = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", launcher_i18n_text("Save"));
  ImGui::SameLine(x0 + 76.0f);
  if (size < 0) {
    ImGui::TextColored(lng_vec4(th.text_muted), "no save yet");
  } else {
    // What remains for the name beside the two 84-wide buttons, the gap between them and a margin.
    const float limit = avail - (168.0f + th.space_s) - th.space_m;
    std::string shown = name.substr(0, 127);
    if (limit > 0 && ImGui::CalcTextSize(shown.c_str()).x > limit) {
      // Drops one byte at a time until the name and the ellipsis fit together; the ellipsis is
      // measured too, as it takes width of its own.
      size_t n = shown.size();
      while (n > 0 && ImGui::CalcTextSize((shown.substr(0, n) + "\xE2\x80\xA6").c_str()).x > limit) --n;
      shown = shown.substr(0, n) + "\xE2\x80\xA6";
    }
    ImGui::TextUnformatted(shown.c_str());
  }
  ImGui::SameLine(x0 + avail - 168.0f - th.space_s);
  // Importing needs only a place to write to, while Clear further down also needs an existing
  // save.
  ImGui::BeginDisabled(path.empty());
  if (ImGui::Button("Import", ImVec2(84, 30)))
    ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char* from) {
      if (from) launcher_model_import_sram(m, from);
    });
  ImGui::EndDisabled();
  ImGui::SameLine(0, th.space_s);
  ImGui::BeginDisabled(path.empty() || size < 0);
  if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(84, 30))) launcher_model_clear_sram(m);
  ImGui::EndDisabled();
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(launcher_i18n_text("ONLINE"));
  ImGui::TextUnformatted(launcher_i18n_text("Player name"));
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  // InputText reads the buffer as a string, so a terminator is forced first. Typing then edits the
  // settings field directly.
  m->settings.player_name[sizeof m->settings.player_name - 1] = 0;
  ImGui::InputTextWithHint("##identity_name", launcher_i18n_text("console default"), m->settings.player_name,
                           sizeof m->settings.player_name);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("The name other players see online (the console nickname). Leave empty for the default.");
  const char* note = m->game.identity_note;
  if (note && *note) {
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    ImGui::TextWrapped("%s", note);
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
}

void panel_save_draw(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  const LauncherSystemProfile* profile = m->system_profile;
  // Only save kind 2 has memory cards; every other kind gets the single save row.
  if (launcher_profile_save_kind(m) != 2) {
    ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked(launcher_i18n_text("SAVES"));
    draw_save_row(m, th);
    ImGui::EndChild();
    return;
  }
  manager_entry(m);
  const int n = launcher_model_card_tabs(m);
  if (n > 0) {
    char labels[2][48];
    const char* label_ptrs[2] = {labels[0], labels[1]};
    bool dots[2] = {};
    // The label and dot arrays hold two entries, hence the second bound.
    for (int i = 0; i < n && i < 2; ++i) {
      save_tab_label(labels[i], sizeof labels[i], i, launcher_model_memcard_blocks_used(m, i));
      dots[i] = slot_enabled(m, i);
    }
    const int sel = launcher_model_card_tab(m);
    const int next = kesh_tab_rows("card_tabs", n, sel, label_ptrs, dots, ImGui::GetContentRegionAvail().x,
                                   dash_tabs_look(th), n, 0);
    if (next != sel) launcher_model_set_card_tab(m, next);
    // Read again after the change, so this frame already draws the tab the model accepted.
    const int t = launcher_model_card_tab(m);
    begin_container("mc_tab", ImVec2(ImGui::GetContentRegionAvail().x, 0), ImGuiChildFlags_AutoResizeY);
    ImGui::BeginChild("mc_tab_body", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    if (ImGui::GetContentRegionAvail().x >= 480.0f)
      wide_slot(m, th, t);
    else
      draw_memcard_slot(m, th, t);
    ImGui::EndChild();
    // Closes the child that begin_container opened; the colour popped next is the one it left
    // pushed.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    return;
  }
  // Two slots are asked for unless the profile states 1 or 2, which also covers a model without a
  // profile.
  const int want = profile && (profile->card_tab_count == 1 || profile->card_tab_count == 2) ? profile->card_tab_count : 2;
  const int slots = launcher_model_memcard_slot_count(m, want);
  const int cells = slots + (m->quick_mods_offered ? 1 : 0);
  if (cells <= 0) return;
  const float gap = th.space_s;
  float w = 0, pitch = 0;
  int c = 1;
  save_grid_layout(ImGui::GetContentRegionAvail().x, gap, cells, &w, &pitch, &c);
  bool fill = false;
  // The shared flag is lowered along with the local one, because draw_memcard_slot reads the flag
  // itself.
  if (g_save_fill_h) fill = g_save_fill_h = ImGui::GetContentRegionAvail().y > 180.0f;
  const float H = ImGui::GetContentRegionAvail().y;
  for (int i = 0; i < cells; ++i) {
    // A new row starts at every multiple of the column count: with two columns, cell 2 opens the
    // second row.
    if (i % c != 0)
      ImGui::SameLine(0, gap);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, gap));
    ImGui::PushID(i);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // The quick mods cell comes after the card cells, so its index equals the number of slots.
    const bool quick = i == slots;
    const ImGuiWindowFlags still = fill ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : 0;
    // Quick mods has a fixed height of 250, filling cards take the whole height measured before
    // the loop, and other cards grow with their content.
    ImGui::BeginChild("cell", ImVec2(w, quick ? 250.0f : fill ? H : 0.0f),
                      quick || fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
    // Popped as soon as the outer child has begun, so only that one is transparent and the
    // bordered child inside keeps its normal background.
    ImGui::PopStyleColor();
    ImGui::BeginChild("cell_in", ImVec2(0, quick || fill ? 0.0f : 0.0f),
                      ImGuiChildFlags_Borders | (quick || fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY),
                      quick ? (fill ? still : 0) : still);
    if (quick)
      draw_quick_mods(m, th);
    else
      draw_memcard_slot(m, th, i);
    ImGui::EndChild();
    ImGui::EndChild();
    ImGui::PopID();
  }
  g_save_fill_h = false;
}
