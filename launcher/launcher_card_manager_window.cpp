// The manager window: backup locations, the two card panes, the notice line and the four popups.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/launcher_card_manager.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"

namespace fs = std::filesystem;

namespace card_manager_ui {

namespace {

// Travels through ImGui as raw bytes, so it must stay trivially copyable. The revision ties the
// index to the draft the drag started from.
struct SavePayload {
  int32_t slot;
  uint64_t index;
  uint64_t revision;
};

// Drag source and drop target must use the same type string, or the drop is not accepted.
const char* const kPayload = "PS1_CARD_SAVE";

const char* copy_label(int s) { return s == 0 ? "Copy to Card 2" : "Copy to Card 1"; }

// Captures the save's index, revision and names now, so the prompt keeps describing this save even
// if the selection moves. Clearing popup_open makes delete_popup() open the popup on its next
// call.
void arm_delete(int s) {
  const cardview::View& v = cards[s];
  if (!valid_selection(v)) return;
  delete_prompt.active = true;
  delete_prompt.popup_open = false;
  delete_prompt.slot = s;
  delete_prompt.index = uint64_t(v.selected);
  delete_prompt.revision = v.revision;
  delete_prompt.file_name = v.card.saves[v.selected].file_name;
  delete_prompt.title = v.card.saves[v.selected].title;
}

// Only records the request; save_popup() asks and then saves. The caller supplies the revision so
// that the prompt can tell whether the draft changed while it was waiting.
void arm_save(int s, const fs::path& target, uint64_t revision) {
  save_prompt.active = true;
  save_prompt.popup_open = false;
  save_prompt.slot = s;
  save_prompt.revision = revision;
  save_prompt.target = target;
}

// A button as wide as its text but at most `limit`, continuing the line while it fits.
bool flow_button(const char* label, float row_start_avail, bool* first) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float w = std::min(ImGui::CalcTextSize(label).x + 2 * st.FramePadding.x, row_start_avail);
  if (!*first) {
    // Works from the previous item's right edge. With content ending at 300, an edge at 200 and
    // spacing of 8, a 90-wide button ends at 298 and stays on the line, while a 100-wide one would
    // end at 308 and wraps.
    const float right = ImGui::GetItemRectMax().x + st.ItemSpacing.x + w;
    if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
  }
  *first = false;
  return ImGui::Button(label, ImVec2(w, 0));
}

// Draws over a button that is already laid out, in the room left by the leading spaces of its
// label. The circle's radius follows the font: 0.27 * 16 gives about 4.3 pixels.
void refresh_arrow(ImVec2 min, ImVec2 max) {
  const float fs = ImGui::GetFontSize();
  const float r = 0.27f * fs;
  const ImVec2 c(min.x + ImGui::GetStyle().FramePadding.x + r, (min.y + max.y) * 0.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
  dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
  dl->PathStroke(col, 0, 1.5f);
  // Angle 2.5 is where the arc ends, so the arrowhead sits on its open end. Changing the arc's end
  // means changing this angle too.
  const ImVec2 tip(c.x + r * std::cos(2.5f), c.y + r * std::sin(2.5f));
  dl->AddTriangleFilled(ImVec2(tip.x - 3, tip.y - 1), ImVec2(tip.x + 3, tip.y - 1), ImVec2(tip.x, tip.y + 3), col);
}

void draw_icon(const cardview::Save& save) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p, ImVec2(p.x + 32, p.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
  if (!save.frames.empty()) {
    const auto& px = save.frames[size_t(icon_frame(save.frames.size(), ImGui::GetTime()))];
    // A single frame never changes, so only icons with several frames ask for another redraw.
    if (save.frames.size() > 1) launcher_redraw_within(0.1);  // the icon animates
    for (int i = 0; i < 256; ++i) {
      // The top byte is the alpha; pixels with none are left out so that the frame background
      // shows through.
      if ((px[i] >> 24) == 0) continue;
      // Each of the 16 by 16 pixels becomes a 2 by 2 square. Pixel 37 is column 5, row 2, and
      // lands at offset (10, 4).
      const float x = p.x + 2.0f * float(i % 16), y = p.y + 2.0f * float(i / 16);
      dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 2, y + 2), px[i]);
    }
  }
  // Draw-list shapes take no layout space, so the icon's area is reserved separately.
  ImGui::Dummy(ImVec2(32, 32));
}

void save_menu(int s, int r) {
  cardview::View& v = cards[s];
  const bool edit = v.open && v.card.editable;
  // The popup belongs to the item submitted just before, the row's Selectable. The fixed name does
  // not clash between rows because the caller pushes the row index as an ID.
  if (ImGui::BeginPopupContextItem("save_menu")) {
    // The commands below act on the view's selection, so the row under the menu has to become the
    // selected one first.
    v.selected = r;
    if (ImGui::MenuItem(copy_label(s), nullptr, false, edit)) copy_selected(s);
    if (ImGui::MenuItem("Export", nullptr, false, edit)) noting([&] { request_export(s); });
    if (ImGui::MenuItem("Delete from draft", nullptr, false, edit)) arm_delete(s);
    // Details only reads the view, so it stays available when the card cannot be edited.
    if (ImGui::MenuItem("Details")) details = true, details_slot = s;
    ImGui::EndPopup();
  }
}

void saves_table(int s) {
  cardview::View& v = cards[s];
  const ImGuiStyle& st = ImGui::GetStyle();
  // Leaves one text line below the table for the hint that pane_body() shows on an empty card. In
  // a low window the table still gets 90 pixels.
  const float h = std::max(ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing(), 90.0f);
  if (!ImGui::BeginTable("saves", 3,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY,
                         ImVec2(0, h)))
    return;
  // Keeps the header row in view while the saves scroll.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38.0f);
  ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x);
  ImGui::TableHeadersRow();
  // Room for two text lines, title and file name, and never less than 36 so that the 32-pixel icon
  // fits.
  const float row_h = std::max(2 * ImGui::GetTextLineHeightWithSpacing(), 36.0f);
  for (int r = 0; r < int(v.card.saves.size()); ++r) {
    const cardview::Save& save = v.card.saves[r];
    ImGui::PushID(r);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, row_h);
    ImGui::TableSetColumnIndex(0);
    draw_icon(save);
    ImGui::TableSetColumnIndex(1);
    // Position and width are taken before the Selectable, which moves the cursor; the texts are
    // drawn at this saved position afterwards.
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    const float col_w = ImGui::GetContentRegionAvail().x;
    // The label is hidden and the Selectable spans all columns, so a click on the icon or the
    // block count selects the row as well.
    if (ImGui::Selectable("##row", v.selected == r, ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, row_h)))
      v.selected = r;
    if (v.open && v.card.editable && ImGui::BeginDragDropSource()) {
      // The drop may come many frames later, so the current revision goes along for the service to
      // check the index against.
      const SavePayload payload{s, uint64_t(r), v.revision};
      ImGui::SetDragDropPayload(kPayload, &payload, sizeof payload);
      ImGui::TextWrapped("%s", save.title.c_str());
      ImGui::Text("Copy %zu block(s)", save.blocks.size());
      ImGui::EndDragDropSource();
    }
    save_menu(s, r);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Keeps the texts inside their own column, since draw-list text is not limited to the cell by
    // itself.
    dl->PushClipRect(cell, ImVec2(cell.x + col_w, cell.y + row_h), true);
    dl->AddText(cell, ImGui::GetColorU32(ImGuiCol_Text), fit(save.title, col_w).c_str());
    dl->AddText(ImVec2(cell.x, cell.y + ImGui::GetTextLineHeightWithSpacing()), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                fit(save.file_name, col_w).c_str());
    dl->PopClipRect();
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%d", int(save.blocks.size()));
    ImGui::PopID();
  }
  (void)st;
  ImGui::EndTable();
}

void block_strip(const cardview::View& v) {
  // 42 is the 14 gaps of 3 pixels between 15 squares. A width of 342 gives (342 - 42) / 15 = 20; a
  // width of 400 gives about 23.9 and is capped at 22.
  const float size = std::clamp((ImGui::GetContentRegionAvail().x - 42.0f) / 15.0f, 2.0f, 22.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 15; ++i) {
    const ImVec2 a(p.x + float(i) * (size + 3.0f), p.y), b(a.x + size, a.y + size);
    dl->AddRectFilled(a, b, v.card.used[i] ? IM_COL32(60, 160, 130, 255) : ImGui::GetColorU32(ImGuiCol_FrameBg), 3.0f);
    if (ImGui::IsMouseHoveringRect(a, b)) ImGui::SetTooltip("Block %d: %s", i + 1, v.card.used[i] ? "Used" : "Free / deleted");
  }
  // Reserves the width of the whole strip, gaps included, so that the table starts below it.
  ImGui::Dummy(ImVec2(15 * size + 14 * 3.0f, size));
}

// The view reference stays valid across the commands started here, because command() refills the
// same global object in place. What is drawn below a button therefore already shows the result of
// its command.
void pane_body(int s) {
  cardview::View& v = cards[s];
  ImGui::Text("Memory Card %d%s", s + 1, v.dirty ? "  * Unsaved changes" : "");
  const std::string path = cardview::utf8_bytes(v.path);
  const std::string name = path.empty() ? "No card selected" : cardview::utf8_bytes(v.path.filename());
  ImGui::TextUnformatted(fit(name, ImGui::GetContentRegionAvail().x).c_str());
  if (!path.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path.c_str());

  const float row_avail = ImGui::GetContentRegionAvail().x;
  bool first = true;
  if (flow_button("Open Card", row_avail, &first)) noting([&] { request_open(s, nullptr); });
  if (flow_button("   Refresh", row_avail, &first)) {
    // Refresh is an open of the slot's own path sent through the guard. With unsaved changes the
    // guard just stays set, and guard_popup() asks before the draft is replaced.
    guard = Guard{};
    guard.kind = 2;
    guard.slot = s;
    guard.path = v.path;
    if (!v.dirty) continue_guard();
  }
  // Reads the rectangle of the last item, so it has to follow the Refresh button directly. The
  // tooltip check below relies on the same item.
  refresh_arrow(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the card again. No backup is created.");
  // Save Card needs a writable file and something to save. Save Card As below needs neither, which
  // leaves a way out for a read-only disk file.
  ImGui::BeginDisabled(!(v.dirty && v.open && v.card.editable && v.writable));
  if (flow_button("Save Card", row_avail, &first)) arm_save(s, {}, v.revision);
  ImGui::EndDisabled();
  ImGui::BeginDisabled(!(v.open && v.card.editable));
  // The picked path does not save yet; it arms the confirmation prompt, with the revision the
  // draft has when the path arrives.
  if (flow_button("Save Card As", row_avail, &first))
    noting([&] { pick(cardpicker::Kind::save_card_as, v.path, [s](const fs::path& p) { arm_save(s, p, cards[s].revision); }); });
  ImGui::EndDisabled();

  // The reason takes the place of the card's contents. The buttons above are already drawn, so
  // another file can still be opened.
  if (!v.unavailable.empty()) {
    ImGui::TextWrapped("Unavailable: %s", v.unavailable.c_str());
    return;
  }
  if (!v.open) return;
  ImGui::TextColored(v.card.valid ? ImVec4(0.35f, 0.85f, 0.55f, 1) : ImVec4(1.0f, 0.40f, 0.35f, 1), "%s",
                     v.card.valid ? "Valid card" : "Damaged card");
  ImGui::SameLine(0, 0);
  ImGui::Text(" | %d / 15 blocks free", v.card.free_blocks);
  if (v.read_only) ImGui::TextDisabled("Disk file is read-only: use Save Card As.");
  for (const std::string& note : v.card.notes) ImGui::TextWrapped("%s", note.c_str());
  block_strip(v);
  saves_table(s);
  if (v.card.saves.empty() && v.card.valid) ImGui::TextDisabled("No saves. Drop a save from the other card here.");
}

void pane(int s, ImVec2 size) {
  cardview::View& v = cards[s];
  ImGui::PushID(s);
  ImGui::BeginChild("pane", size, ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar);
  const ImGuiStyle& st = ImGui::GetStyle();
  // Must list the same labels, in the same order, as the buttons at the end of this function,
  // because the bar's height is computed from them before they are drawn.
  const char* labels[5] = {"Export", "Import", copy_label(s), "Delete", "Details"};
  const float avail = ImGui::GetContentRegionAvail().x;
  int rows = 1;
  float x = 0;
  for (const char* l : labels) {
    const float w = ImGui::CalcTextSize(l).x + 2 * st.FramePadding.x;
    // Repeats the wrapping of flow_button(). With 200 available, spacing of 8 and widths 60, 60,
    // 110, 60, 60, the third button would end at 246 and starts row 2, and the fifth starts row 3.
    if (x > 0 && x + st.ItemSpacing.x + w > avail) ++rows, x = 0;
    x += (x > 0 ? st.ItemSpacing.x : 0) + w;
  }
  const float bar_h = float(rows) * ImGui::GetFrameHeightWithSpacing() + 2 * st.WindowPadding.y;
  // The body gets what the button bar leaves. The minimum of 1 matters because ImGui reads a zero
  // or negative child height as relative to the remaining space.
  ImGui::BeginChild("body", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - bar_h, 1.0f)));
  pane_body(s);
  ImGui::EndChild();
  // The target is the last item, here the finished body child, so this block must directly follow
  // its EndChild. The whole body then accepts a drop.
  if (v.open && v.card.editable && ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
      if (p->DataSize == int(sizeof(SavePayload))) {
        // Copied out byte by byte, since the payload is an untyped pointer without a promised
        // alignment.
        SavePayload sp;
        std::memcpy(&sp, p->Data, sizeof sp);
        noting([&] {
          // Source slot and index come from the drag, the target is this pane, and the dragged
          // revision is sent instead of the current one.
          command(KESH_CARD_OP_COPY_SAVE, sp.slot, sp.index, s, {}, false, sp.revision);
          notice = "Save copied to the other card draft. Use Save Card to write it.";
        });
      }
    }
    ImGui::EndDragDropTarget();
  }
  // Evaluated after the body is drawn, so a row clicked in this frame already enables the buttons
  // below.
  const bool edit = v.open && v.card.editable, sel = valid_selection(v);
  bool first = true;
  ImGui::BeginDisabled(!(sel && edit));
  if (flow_button("Export", avail, &first)) noting([&] { request_export(s); });
  ImGui::EndDisabled();
  ImGui::BeginDisabled(!edit);
  if (flow_button("Import", avail, &first)) noting([&] { request_import(s); });
  ImGui::EndDisabled();
  ImGui::BeginDisabled(!(sel && edit));
  if (flow_button(copy_label(s), avail, &first)) copy_selected(s);
  if (flow_button("Delete", avail, &first)) arm_delete(s);
  ImGui::EndDisabled();
  // Needs only a selection, so a save on a card that cannot be edited can still be inspected.
  ImGui::BeginDisabled(!sel);
  if (flow_button("Details", avail, &first)) details = true, details_slot = s;
  ImGui::EndDisabled();
  ImGui::EndChild();
  ImGui::PopID();
}

void details_popup(ImVec2 display) {
  if (!details) return;
  ImGui::OpenPopup("Save details");
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 40, 700.0f), std::min(display.y - 40, 570.0f)),
                           ImGuiCond_Appearing);
  bool keep = true;
  if (!ImGui::BeginPopupModal("Save details", &keep)) return;
  // The mask keeps the index at 0 or 1. The popup follows the slot's current selection and
  // captures no save, so without a valid selection only the Close button is left.
  const cardview::View& v = cards[details_slot & 1];
  if (valid_selection(v)) {
    const cardview::Save& s = v.card.saves[v.selected];
    ImGui::TextWrapped("%s", s.title.c_str());
    ImGui::Separator();
    ImGui::Text("Memory Card: %d", (details_slot & 1) + 1);
    ImGui::TextWrapped("Path: %s", cardview::utf8_bytes(v.path).c_str());
    ImGui::Text("PS1 file: %s", s.file_name.c_str());
    ImGui::Text("Game ID: %s", s.game_id.c_str());
    ImGui::Text("Region: %s", s.region.c_str());
    ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", size_t(s.size), s.blocks.size(), s.frames.size());
    // This reports the state of the whole card, not a check of the one save shown.
    ImGui::Text("Structure: %s", v.card.editable ? "Valid chain and directory" : "Card has errors / unsupported features");
    ImGui::TextDisabled("PS1 cards do not store per-save modification dates.");
    if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextWrapped("%s", s.raw_title.c_str());
  }
  if (ImGui::Button("Close")) keep = false;
  if (!keep) {
    details = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void save_popup(ImVec2 display) {
  // `active` is the request and `popup_open` records that ImGui was told, so OpenPopup is called
  // once per request.
  if (save_prompt.active && !save_prompt.popup_open) {
    ImGui::OpenPopup("Save Card confirmation");
    save_prompt.popup_open = true;
  }
  if (!save_prompt.active && !save_prompt.popup_open) return;
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 32, 600.0f), 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!save_prompt.active) save_prompt.popup_open = false;
    return;
  }
  const int s = save_prompt.slot & 1;
  ImGui::Text("Save Memory Card %d?", s + 1);
  // Shows the file that will be written: the picked target, or the slot's own path when the target
  // is empty.
  ImGui::TextWrapped("%s", cardview::utf8_bytes(save_prompt.target.empty() ? cards[s].path : save_prompt.target).c_str());
  ImGui::TextWrapped(
      "Write this complete card draft after validation and verified backups? Existing Save As targets are never "
      "overwritten.");
  if (ImGui::Button("Cancel")) save_prompt.active = false;
  ImGui::SameLine();
  if (ImGui::Button("Save")) {
    // What the user confirmed is the draft as it was when the prompt was armed. A different
    // revision saves nothing and asks for a new confirmation.
    if (save_prompt.revision == cards[s].revision)
      save_now(s, save_prompt.target);
    else
      notice = "Draft changed after confirmation was opened; review and save again.";
    // The prompt ends whether or not the save worked; save_now() has already put the outcome in
    // the notice.
    save_prompt.active = false;
  }
  if (!save_prompt.active) {
    save_prompt.popup_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void delete_popup() {
  if ((delete_prompt.active || delete_prompt.popup_open) && !delete_prompt.popup_open) {
    ImGui::OpenPopup("Delete save from draft");
    delete_prompt.popup_open = true;
  }
  if (!delete_prompt.popup_open) return;
  if (!ImGui::BeginPopupModal("Delete save from draft", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const int s = delete_prompt.slot & 1;
  ImGui::Text("Delete from Memory Card %d draft?", s + 1);
  ImGui::TextWrapped("%s\n%s", delete_prompt.title.c_str(), delete_prompt.file_name.c_str());
  ImGui::TextWrapped("The disk file stays unchanged until Save Card.");
  if (ImGui::Button("Cancel")) delete_prompt.active = false;
  ImGui::SameLine();
  if (ImGui::Button("Delete")) {
    // After a change the stored index may point at another save, so nothing is deleted. The
    // captured revision also goes with the command for the service to compare.
    if (delete_prompt.revision != cards[s].revision) {
      notice = "Save selection changed; select it again";
    } else {
      noting([&] {
        command(KESH_CARD_OP_DELETE_SAVE, s, delete_prompt.index, 0, {}, true, delete_prompt.revision);
        // Reached only if the command did not throw; otherwise noting() shows the service's
        // message instead.
        notice = "Save removed from the draft. Use Save Card to write changes.";
      });
    }
    delete_prompt.active = false;
  }
  if (!delete_prompt.active) {
    delete_prompt.popup_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Asks about one dirty slot at a time. With both cards dirty on close, the first answer makes
// continue_guard() move the slot to the second card, and the same popup stays open for it.
void guard_popup(LauncherModel* model, ImVec2 display) {
  if ((guard.kind != 0 || guard.popup_open) && !guard.popup_open) {
    // Only a slot that is really dirty needs the question; a clean one's action ran already.
    if (guard.kind == 0) return;
    ImGui::OpenPopup("Unsaved card changes");
    guard.popup_open = true;
  }
  if (!guard.popup_open) return;
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 32, 650.0f), 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The guard can be settled outside this popup, for example by a Save As path that arrives
  // between frames, so the popup is closed here without asking again.
  if (guard.kind == 0) {
    guard.popup_open = false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const int q = guard.slot & 1;
  ImGui::Text("Memory Card %d has unsaved changes.", q + 1);
  ImGui::TextWrapped("%s", cardview::utf8_bytes(cards[q].path).c_str());
  ImGui::TextWrapped("Save the draft before closing or opening another card?");
  bool close = false;
  if (ImGui::Button("Keep Editing")) {
    // Cancels the whole pending step: no file is opened, the window stays, and a waiting copy is
    // dropped with its action.
    guard.kind = 0;
    guard.action = nullptr;
    close = true;
  }
  ImGui::SameLine();
  if (ImGui::Button("Discard Changes")) {
    try {
      // The draft is replaced before the guard goes on, because closing and quitting look at the
      // dirty flags again. If the reload fails, continue_guard() is skipped and the question
      // remains.
      command(KESH_CARD_OP_RELOAD, q, 0, 0, {}, true, kCurrentRevision);
      cards[q].selected = -1;
      continue_guard();
    } catch (const std::exception& e) {
      notice = e.what();
    }
  }
  ImGui::SameLine();
  const cardview::View& v = cards[q];
  ImGui::BeginDisabled(!(v.open && v.card.editable && v.writable));
  // The guard goes on only after a successful save; a failed one leaves the prompt open with the
  // reason in the notice.
  if (ImGui::Button("Save and Continue") && save_now(q, {})) continue_guard();
  ImGui::EndDisabled();
  if (ImGui::Button("Save As and Continue")) {
    noting([&] {
      // The guard is not touched while the file is being chosen, so the prompt waits behind the
      // picker, and a cancelled pick returns to it.
      pick(cardpicker::Kind::save_card_as, cards[q].path, [q](const fs::path& p) {
        command(p.empty() ? KESH_CARD_OP_SAVE : KESH_CARD_OP_SAVE_AS, q, 0, 0, p, true, kCurrentRevision);
        // Set before the guard goes on, so that a failure to open the next file can replace this
        // message.
        notice = saved_notice(q);
        continue_guard();
      });
    });
  }
  // A kind of 0 means continue_guard() finished its work during this frame.
  if (close || guard.kind == 0) {
    guard.popup_open = false;
    ImGui::CloseCurrentPopup();
  }
  // Save As from here opens the browser over this prompt, not in place of it.
  draw_builtin_picker_modal(model, *g_th);
  ImGui::EndPopup();
}

void backup_section(LauncherModel* model) {
  if (!ImGui::CollapsingHeader("Backup locations (required before Save unless skipped)")) return;
  ImGui::TextWrapped(
      "Choose two folders for the backup copies, best on two different drives. Opening cards creates no backups. "
      "Existing backup versions are verified and reused.");
  for (int which = 0; which < 2; ++which) {
    ImGui::PushID(which);
    // The folder is asked from the service on each frame and not stored here, so a newly chosen
    // one shows up without further steps.
    const char* folder = api && api->backup_folder && service ? api->backup_folder(service, which) : nullptr;
    ImGui::Text("%s: %s", which == 0 ? "Primary" : "Secondary", folder && *folder ? folder : "Not configured");
    if (ImGui::Button("Choose backup folder")) {
      // Goes straight to the launcher's folder picker, not through pick(), so it does not occupy
      // the pending card request. The callback can outlive this frame and therefore captures
      // `which` by value.
      ui_pick_folder(model, "Memory card backup folder", [which](const char* path) {
        if (!path) return;
        noting([&] {
          // Backup folders belong to no card; slot 0 only supplies the revision that the sentinel
          // resolves to.
          command(which == 0 ? KESH_CARD_OP_SET_PRIMARY_BACKUP : KESH_CARD_OP_SET_SECONDARY_BACKUP, 0, 0, 0,
                  fs::path(path), false, kCurrentRevision);
          skip_backups = false;  // a chosen folder asks for backups again
        });
      });
    }
    ImGui::PopID();
  }
  ImGui::BeginDisabled(skip_backups);
  if (ImGui::Button("Save without backups"))
    noting([&] {
      command(KESH_CARD_OP_SKIP_BACKUPS, 0, 0, 0, {}, true, kCurrentRevision);
      // Set after the command, which throws on refusal, so the flag changes only once the service
      // has accepted. It also selects the wording of saved_notice().
      skip_backups = true;
    });
  ImGui::EndDisabled();
}

}  // namespace

void draw(LauncherModel* model) {
  if (!open) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Scale against a 16-pixel font: at 24 pixels it is 1.5, which turns the minimum width of 620
  // into 930.
  const float g = ImGui::GetFontSize() / 16.0f;
  // Opened again whenever `open` is still set, which brings the window back after a close request
  // that an unsaved draft held up.
  if (!ImGui::IsPopupOpen("Memory Card Manager")) ImGui::OpenPopup("Memory Card Manager");
  // The minimum is capped by the display as well, so it cannot exceed the maximum on a small
  // screen.
  ImGui::SetNextWindowSizeConstraints(
      ImVec2(std::min(display.x - 24, 620 * g), std::min(display.y - 24, 330 * g)),
      ImVec2(display.x - 24, display.y - 24));
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 24, 1280 * g), std::min(display.y - 24, 840 * g)),
                           ImGuiCond_FirstUseEver);
  bool keep = true;
  if (!ImGui::BeginPopupModal("Memory Card Manager", &keep,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings)) {
    // With the close button pressed, BeginPopupModal can return false at once, so the request has
    // to be handled on this path too. EndPopup must not be called here.
    if (!keep) {
      guard = Guard{};
      guard.kind = 3;
      continue_guard();
    }
    return;
  }
  ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
  backup_section(model);
  const ImGuiStyle& st = ImGui::GetStyle();
  // Keeps one text line plus spacing free below the panes for the notice.
  const float canvas_h =
      std::max(ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing() - st.ItemSpacing.y, 70.0f);
  ImGui::BeginChild("canvas", ImVec2(0, canvas_h), ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar);
  const float s = st.ItemSpacing.x;
  float c = ImGui::GetContentRegionAvail().x;
  float h = ImGui::GetContentRegionAvail().y;
  // Each pane gets at least 280 * g. With g = 1, spacing 8 and only 500 available, the width
  // becomes 568 and the canvas scrolls sideways; the scrollbar's height is then taken off the
  // panes.
  if (c < 560 * g + s) {
    c = 560 * g + s;
    h -= st.ScrollbarSize;
  }
  h = std::max(h, 60.0f);
  pane(0, ImVec2((c - s) / 2, h));
  ImGui::SameLine(0, s);
  pane(1, ImVec2((c - s) / 2, h));
  ImGui::EndChild();
  if (!notice.empty()) {
    // The notice is cut to a single line, so the tooltip carries the full text.
    ImGui::TextUnformatted(fit(notice, ImGui::GetContentRegionAvail().x).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", notice.c_str());
  }
  // The prompts are submitted inside the manager's own popup, which lets them open on top of it
  // instead of replacing it.
  details_popup(display);
  save_popup(display);
  delete_popup();
  guard_popup(model, display);
  // While the guard prompt is open it draws the picker itself, nested in its own popup.
  if (!guard.popup_open) draw_builtin_picker_modal(model, *g_th);
  // The close button: the unsaved-changes guard decides.
  if (!keep) {
    guard = Guard{};
    guard.kind = 3;
    continue_guard();
  }
  // Checked last, since a prompt answer or the close button may have cleared `open` during this
  // frame. CloseCurrentPopup works only between Begin and EndPopup.
  if (!open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace card_manager_ui
