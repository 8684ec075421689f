// Compiled into tv_imgui: ImGui's test-engine hooks call these from inside the library.
#include "launcher/launcher_item_probe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace {

// Records in submission order. The find functions and launcher_probe_at return pointers into this
// vector, so a pointer goes stale as soon as another item is recorded or the list is cleared.
std::vector<LauncherProbeItem>& items() {
  static std::vector<LauncherProbeItem> v;
  return v;
}

// Searches from the back, so when an id was recorded more than once the newest record wins.
LauncherProbeItem* by_id(ImGuiID id) {
  auto& v = items();
  for (size_t i = v.size(); i-- > 0;)
    if (v[i].id == id) return &v[i];
  return nullptr;
}

// "Settings##hdr0" matches both its full text and "Settings". "##play" has nothing before the hash
// (n is 0), so it matches its full text alone, and an item without a label can't match by an empty
// prefix.
bool label_matches(const char* have, const char* want) {
  if (std::strcmp(have, want) == 0) return true;
  const char* hash = std::strstr(have, "##");
  const size_t n = hash ? static_cast<size_t>(hash - have) : std::strlen(have);
  return n > 0 && std::strlen(want) == n && std::strncmp(have, want, n) == 0;
}

}  // namespace

void launcher_probe_enable(bool on) {
  if (ImGuiContext* g = ImGui::GetCurrentContext()) g->TestEngineHookItems = on;
  items().clear();
}

void launcher_probe_clear() { items().clear(); }

const LauncherProbeItem* launcher_probe_find(const char* label) {
  if (!label) return nullptr;
  auto& v = items();
  for (size_t i = v.size(); i-- > 0;)
    if (label_matches(v[i].label, label)) return &v[i];
  return nullptr;
}

const LauncherProbeItem* launcher_probe_find_id(uint32_t id) { return by_id(id); }

int launcher_probe_count() { return static_cast<int>(items().size()); }

const LauncherProbeItem* launcher_probe_at(int n) {
  return n >= 0 && n < static_cast<int>(items().size()) ? &items()[static_cast<size_t>(n)] : nullptr;
}

int launcher_probe_count_label(const char* label) {
  int n = 0;
  if (label)
    for (const LauncherProbeItem& it : items()) n += label_matches(it.label, label) ? 1 : 0;
  return n;
}

// Items without an id are dropped. The label stays empty until ImGuiTestEngineHook_ItemInfo fills
// it.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* last) {
  if (id == 0) return;
  LauncherProbeItem it{};
  it.disabled = last && (last->ItemFlags & ImGuiItemFlags_Disabled) ? 1 : 0;
  it.id = id;
  it.x0 = bb.Min.x;
  it.y0 = bb.Min.y;
  it.x1 = bb.Max.x;
  it.y1 = bb.Max.y;
  items().push_back(it);
}

// Completes the newest record with this id. Without one the call is ignored, and a label over 127
// characters is cut.
void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  LauncherProbeItem* it = by_id(id);
  if (!it) return;
  std::snprintf(it->label, sizeof it->label, "%s", label ? label : "");
  it->status = flags;
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

// An item recorded without a label gives null, as an unknown id does.
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID id) {
  const LauncherProbeItem* it = by_id(id);
  return it && it->label[0] ? it->label : nullptr;
}
