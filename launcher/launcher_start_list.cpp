// The start-from list on the dashboard: power-on, the save states and the replays, each a row with
// its thumbnail from a cache of textures that lives as long as the launcher window.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "imgui.h"
#include "launcher/launcher_image.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_widgets.h"

namespace {

// The key is the file path, "@" and the pixel offset. A file rewritten under the same path keeps
// showing its old picture until the cache is freed.
struct StartThumb {
  std::string key;
  LauncherTexture texture;  // name 0: failed, not retried
};

std::vector<StartThumb> g_start_thumbs;

// Bounds one thumbnail's allocation to 1024 * 1024 * 4 bytes, which is 4 MiB.
constexpr int kThumbMaxSide = 1024;
// Replays count guest frames; the list shows their length in seconds.
constexpr uint32_t kFramesPerSecond = 60;

// Reads the file and makes the texture the first time an entry is drawn; later frames find it by
// key. The pointer leads into the vector, so it holds only until the next thumbnail is added. The
// row must be drawn before another one is asked for.
const LauncherTexture* start_thumb(const LauncherStartEntry& e) {
  const std::string key = std::string(e.thumb_path) + "@" + std::to_string(e.thumb_offset);
  for (const StartThumb& t : g_start_thumbs)
    if (t.key == key) return t.texture.name ? &t.texture : nullptr;
  std::vector<uint8_t> rgba;
  LauncherTexture tex{};
  if (start_thumb_read(e.thumb_path, e.thumb_offset, e.thumb_width, e.thumb_height, &rgba))
    tex = launcher_texture_from_rgba(rgba.data(), e.thumb_width, e.thumb_height);
  // A failure is stored too, with texture name 0, or the file would be read again on each frame.
  g_start_thumbs.push_back({key, tex});
  return g_start_thumbs.back().texture.name ? &g_start_thumbs.back().texture : nullptr;
}

// Draws one row and returns true in the frame it is clicked. The invisible button takes the layout
// space and the input, while the visible parts are painted over its rectangle through the draw
// list and do not move the cursor.
bool start_row(const char* id, bool selected, bool thumb_slot, const LauncherTexture* tex, const char* title,
               const char* subtitle, float w, const char* badge, const LauncherTheme& th) {
  const float line = ImGui::GetTextLineHeight();
  // With a thumbnail, 58 is its height of 42 with 8 above and below. Without one, a line height of
  // 16 gives 2 * 16 + 2 + 16 = 50.
  const float h = thumb_slot ? 58.0f : 2 * line + 2 + 16;
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(w, h));
  // Refers to the last item submitted, so it has to follow the button directly.
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 p1(p0.x + w, p0.y + h);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = th.radius_s, mid = (p0.y + p1.y) * 0.5f;
  const ImVec2 mark(p0.x + 15, mid);
  if (selected) {
    dl->AddRectFilled(p0, p1, ImGui::GetColorU32(lng_vec4(th.panel_raised)), r);
    dl->AddRect(p0, p1, ImGui::GetColorU32(lng_vec4(th.accent)), r, 0, 1.5f);
    dl->AddCircle(mark, 6.5f, ImGui::GetColorU32(lng_vec4(th.accent)), 0, 1.5f);
    dl->AddCircleFilled(mark, 3.5f, ImGui::GetColorU32(lng_vec4(th.accent)));
  } else {
    dl->AddRectFilled(p0, p1, ImGui::GetColorU32(lng_vec4(hovered ? th.control_hover : th.control)), r);
    dl->AddCircle(mark, 6.5f, ImGui::GetColorU32(lng_vec4(th.text_muted)), 0, 1.5f);
  }
  float tx = p0.x + 30;
  if (thumb_slot) {
    const ImVec2 a(p0.x + 30, p0.y + 8), b(a.x + 56, a.y + 42);
    // A thumbnail that could not be loaded leaves a plain box, so the text of such a row stays in
    // line with the others.
    if (tex)
      dl->AddImageRounded(ImTextureRef(ImTextureID(tex->name)), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 3.0f);
    else
      dl->AddRectFilled(a, b, ImGui::GetColorU32(lng_vec4(th.panel)), 3.0f);
    dl->AddRect(a, b, ImGui::GetColorU32(lng_vec4(th.border)), 3.0f, 0, 1.0f);
    tx += 64;
  }
  float text_end = p1.x - 8;
  if (badge && *badge) {
    const ImVec2 bs = ImGui::CalcTextSize(badge);
    // The badge is placed from the right edge, with 6 pixels beside its text on both sides. The
    // text's right limit then moves to 8 pixels left of it.
    const ImVec2 b1(p1.x - 8, mid + bs.y * 0.5f + 3), b0(b1.x - bs.x - 12, mid - bs.y * 0.5f - 3);
    dl->AddRect(b0, b1, ImGui::GetColorU32(lng_vec4(th.warn)), 4.0f);
    dl->AddText(ImVec2(b0.x + 6, b0.y + 3), ImGui::GetColorU32(lng_vec4(th.warn)), badge);
    text_end = b0.x - 8;
  }
  // Clips long titles before they run under the badge. The max keeps the rectangle from turning
  // inside out in a narrow row.
  dl->PushClipRect(ImVec2(tx, p0.y), ImVec2(std::max(tx, text_end), p1.y), true);
  dl->AddText(ImVec2(tx, mid - 1 - line), ImGui::GetColorU32(lng_vec4(th.text)), title);
  dl->AddText(ImVec2(tx, mid + 1), ImGui::GetColorU32(lng_vec4(th.text_muted)), subtitle);
  dl->PopClipRect();
  return clicked;
}

}  // namespace

// `rgba` must not be null and is emptied first, so an early refusal leaves no old pixels behind.
bool start_thumb_read(const char* path, int64_t offset, int width, int height, std::vector<uint8_t>* rgba) {
  rgba->clear();
  if (!path || !*path || offset < 0 || width < 1 || height < 1 || width > kThumbMaxSide || height > kThumbMaxSide)
    return false;
  const size_t bytes = size_t(width) * size_t(height) * 4;
  struct stat st;
  // The sum is made in 64 bits, and comparing it with the file size before the buffer is made
  // keeps a short file from costing an allocation.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < uint64_t(offset) + bytes) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  rgba->assign(bytes, 0);
  const bool ok = std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(rgba->data(), 1, bytes, f) == bytes;
  std::fclose(f);
  if (!ok) {
    rgba->clear();
    return false;
  }
  // Swaps the first and third byte of each pixel and makes it opaque: 10 20 30 00 becomes 30 20 10
  // FF.
  for (size_t i = 0; i < bytes; i += 4) {
    std::swap((*rgba)[i], (*rgba)[i + 2]);
    (*rgba)[i + 3] = 255;
  }
  return true;
}

// A save state gets the date alone; a replay adds its length, its starting point and, for a
// partial file, a note.
std::string start_subtitle(const LauncherStartEntry& e) {
  char date[32] = "";
  const time_t t = time_t(e.mtime);
  struct tm tmv;
  // If the time cannot be converted, the date stays empty and the rest is still built.
  if (localtime_r(&t, &tmv)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tmv);
  if (e.kind != 2) return date;
  // Shown as hours and minutes: 223500 frames are 3725 seconds, which gives 1:02 with the last 5
  // seconds dropped. A replay under a minute shows 0:00.
  const unsigned secs = e.frames / kFramesPerSecond;
  char out[160];
  std::snprintf(out, sizeof out, "%s \xC2\xB7 %u:%02u \xC2\xB7 %s%s", date, secs / 3600, secs / 60 % 60,
                launcher_i18n_text(e.anchored ? "from power-on" : "from a save state"),
                e.partial ? launcher_i18n_text(" \xC2\xB7 not finished") : "");
  return out;
}

// Clearing the list also forgets failed thumbnails, so they are tried again when the list is next
// drawn.
void start_thumbs_free() {
  for (StartThumb& t : g_start_thumbs)
    if (t.texture.name) launcher_texture_free(&t.texture);
  g_start_thumbs.clear();
}

void draw_start_from(LauncherModel* m, const LauncherTheme& th) {
  const float W = ImGui::GetContentRegionAvail().x;
  const int count = launcher_model_start_count(m);
  // Read once before the rows, so a click changes the model now and the highlight and the warning
  // below in the next frame. A negative value means power-on.
  const int sel = launcher_model_start_selected(m);
  eyebrow_tracked(launcher_i18n_text("START FROM"));
  if (start_row("##power_on", sel < 0, false, nullptr, launcher_i18n_text("Power on"),
                launcher_i18n_text("The game starts as the console does."), W, nullptr, th))
    launcher_model_select_start(m, -1);
  const LauncherStartStats& stats = m->start_stats;
  for (int kind = 1; kind <= 2; ++kind) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextColored(lng_vec4(th.text_muted), "%s", launcher_i18n_text(kind == 1 ? "Save states" : "Replays"));
    int drawn = 0;
    // Each pass goes through the whole model list and skips the other kind, so `i` stays the
    // model's own index. That makes it fit for selecting and keeps the row ids distinct across
    // both sections.
    for (int i = 0; i < count; ++i) {
      const LauncherStartEntry* e = launcher_model_start_entry(m, i);
      if (!e || e->kind != kind) continue;
      char title[160];
      if (kind == 1 && e->disc > 0)
        std::snprintf(title, sizeof title, "%s \xC2\xB7 %s %d", e->label, launcher_i18n_text("Disc"), e->disc);
      else
        std::snprintf(title, sizeof title, "%s", e->label);
      const std::string sub = start_subtitle(*e);
      char id[24];
      std::snprintf(id, sizeof id, "##start%d", i);
      ImGui::Dummy(ImVec2(0, 4));
      const bool thumb = e->thumb_path[0] && e->thumb_width > 0 && e->thumb_height > 0;
      if (start_row(id, i == sel, thumb, thumb ? start_thumb(*e) : nullptr, title, sub.c_str(), W,
                    e->build_match == 2 ? launcher_i18n_text("other build") : nullptr, th))
        launcher_model_select_start(m, i);
      ++drawn;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    if (drawn == 0)
      ImGui::TextWrapped("%s", launcher_i18n_text(kind == 1
                                                      ? "No save state yet. In the game, the save-state menu (F7) makes one."
                                                      : "No replay yet. In the game, the replay key (F12) records one."));
    // These totals come from the scan, so the notes can appear even when no row was drawn above
    // them.
    const uint32_t hidden = kind == 1 ? stats.states_dropped : stats.replays_dropped;
    if (hidden > 0) ImGui::TextWrapped("%u %s", hidden, launcher_i18n_text("older ones are not listed."));
    if (kind == 1 && stats.skipped_other > 0)
      ImGui::TextWrapped("%u %s", stats.skipped_other,
                         launcher_i18n_text("of the other BIOS, another program or other mods are not listed."));
    ImGui::PopStyleColor();
  }
  const LauncherStartEntry* chosen = sel >= 0 ? launcher_model_start_entry(m, sel) : nullptr;
  if (chosen && chosen->build_match == 2) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.warn));
    ImGui::TextWrapped("%s", launcher_i18n_text(chosen->kind == 1
                                                    ? "Another build made this save state. This build refuses it and starts from power-on."
                                                    : "Another build made this replay. It may go out of sync."));
    ImGui::PopStyleColor();
  }
  // Without the build's own hash the scan marks each entry as unknown, so no row carries a badge.
  // This note keeps that from reading as a match.
  if (count > 0 && !stats.hash_known) {
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.text_muted));
    ImGui::TextWrapped("%s", launcher_i18n_text("Not checked: whether this build made them (the game folder does not say which build it holds)."));
    ImGui::PopStyleColor();
  }
}
