// The online screens' dialogs the screen frame draws every frame: the moderation list.
#include <cstdio>

#include "imgui.h"

#include "launcher/kesh_moderation.h"
#include "launcher/launcher_emoji.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_screens.h"
#include "launcher/launcher_widgets.h"

namespace {
const char* tr(const char* s) { return launcher_i18n_text(s); }
}  // namespace

void draw_moderation_dialog(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  const char* title = "Ignored & Blocked";
  if (m->np_moderation_dialog_open && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(520.0f, 1.0e6f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const int count = kesh_moderation_count();
  if (count == 0) {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Nobody is ignored or blocked."));
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Right-click a player's name to add one."));
  } else {
    ImGui::TextColored(lng_vec4(th.text_muted), "%s",
                       tr("Names are only labels -- the list follows the account, so renaming does not escape it."));
    ImGui::Spacing();
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableHeadersRow();
      for (int i = 0; i < count; ++i) {
        char id[40], name[64];
        int level = 0;
        if (!kesh_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        char shown[96];
        emoji_display(name[0] ? name : tr("(unknown)"), shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        ImGui::TableNextColumn();
        if (level == 2)
          ImGui::TextColored(lng_vec4(th.warn), "%s", tr("Blocked"));
        else
          ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Ignored"));
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        const bool remove = ImGui::Button(tr("Remove"), ImVec2(84.0f, 0.0f));
        ImGui::PopID();
        if (remove) {
          // The list changed under the loop: this frame's table ends here.
          if (kesh_moderation_set(id, name, 0) < 0)
            std::snprintf(m->np_status, sizeof m->np_status, "%s", tr("Could not save moderation.ini."));
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  ImGui::Spacing();
  if (ImGui::Button(tr("Close"), ImVec2(120.0f, 0.0f))) {
    m->np_moderation_dialog_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
