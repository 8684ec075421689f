// The Mods view's two screens and the quick-mods card. Everything shown is fetched from the provider
// every frame (nothing cached), so a change made anywhere shows up in the next frame; the screens keep
// only the selected index and the search text in the model.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_widgets.h"

namespace {

// Draws the launcher's mod list, feature list and quick toggles with ImGui and sends each click
// straight to the provider's slot table. Slot 0 holds the provider's own data pointer, which is
// handed back as the first argument of its functions; the other slots may be empty and are tested
// before a control that needs them is offered. A draw pass fetches records by index into zeroed
// structs, drops hidden and settings-backed packages, repairs the selection, applies the search,
// then draws the list and the detail pane. Failures and results end up in the model's message
// text, which the screens display.
constexpr ImVec4 kHdPackGreen(0.25f, 0.80f, 0.35f, 1.0f);

// Folds only ASCII A-Z by hand, so the result doesn't depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lowers both sides, so callers can pass mixed-case text. An empty query is found at position 0
// and matches, though the two matchers return before they get here in that case.
bool haystack_has(const std::string& hay, const char* query) {
  return lower(hay).find(lower(query)) != std::string::npos;
}

void muted(const LauncherTheme& th, const char* text) { ImGui::TextColored(lng_vec4(th.text_muted), "%s", text); }

// Edits the model's buffer in place. Both screens share this buffer, so text typed on one still
// filters the other, and its fixed size caps the length of a query.
void search_field(LauncherModel* m, const char* hint) {
  ImGui::SetNextItemWidth(300.0f);
  ImGui::InputTextWithHint("##mod_search", mod_tr(hint), m->mod_search, sizeof m->mod_search);
}

// Without a URL the whole line is dropped, even when a name is given. A URL without a name is
// shown as "Project page".
void source_line(LauncherModel* m, const LauncherTheme& th, const char* name, const char* url) {
  if (!url[0]) return;
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", mod_tr("Source: "));
  ImGui::SameLine(0.0f, 0.0f);
  mod_web_link(m, name[0] ? name : mod_tr("Project page"), url);
}

// Zeroes the record before the call, so a field the provider leaves alone reads as empty or 0
// rather than as the previous package's data. The get slot is called unchecked: test it before
// coming here. False means there is no usable record at this index.
bool package_at(const KeshLauncherCModProvider* p, int i, KeshLauncherCModPackage* out) {
  std::memset(out, 0, sizeof *out);
  return mod_slot<KeshModPackageGetFn>(p, kModPackageGet)(p->slots[0], i, out) != 0;
}

// Works like package_at, with the same duty on the caller to have checked the feature-get slot
// first.
bool feature_at(const KeshLauncherCModProvider* p, int i, KeshLauncherCModFeature* out) {
  std::memset(out, 0, sizeof *out);
  return mod_slot<KeshModFeatureGetFn>(p, kModFeatureGet)(p->slots[0], i, out) != 0;
}

// A package that has a settings group is left out of both lists, the quick card and "Disable all",
// so those screens never toggle it.
bool settings_package(const char* id) { return launcher_settings_group(id) != nullptr; }

// Both notes are stored untranslated because each use passes them through mod_tr: as the tooltip
// of the short tag and as a paragraph in the detail pane.
const char* kExperimentalNote =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char* kDeveloperNote =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

}  // namespace

// ---- Shared pieces

const char* mod_archive_extension(const KeshLauncherCModProvider* p) {
  // This slot holds a string pointer itself, not a function, so it is cast rather than called. A
  // null provider, a null slot and an empty string all lead to the default.
  const char* e = p ? static_cast<const char*>(p->slots[kModArchiveExtension]) : nullptr;
  return e && *e ? e : ".vizove";
}

const char* mod_archive_filter_label(const KeshLauncherCModProvider* p) {
  // Follows the same rule as the extension. A provider that sets its own extension needs its own
  // label too, since the default text names the default extension.
  const char* e = p ? static_cast<const char*>(p->slots[kModArchiveFilterLabel]) : nullptr;
  return e && *e ? e : "Tessivane mod package (.vizove)";
}

void mod_install_pick(LauncherModel* m) {
  // The provider is dereferenced on the next line, so it must not be null here.
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  // The callback takes this copy of the slot table by value, so it doesn't read through the
  // provider pointer when it runs. The model is captured as a plain pointer and must still exist
  // at that point.
  KeshLauncherCModProvider table = *p;
  // The pattern is a star plus the extension, so the default gives "*.vizove".
  ui_pick_file(m, mod_tr("Install Mod Package"), {std::string("*") + mod_archive_extension(p)},
               mod_archive_filter_label(p), [m, table](const char* path) {
                 // A null path means nothing was picked. Returning here leaves the current message
                 // as it was.
                 if (!path) return;
                 auto install = mod_slot<KeshModInstallFn>(&table, kModInstall);
                 if (install && install(table.slots[0], path))
                   mod_message_set(m, "%s", mod_tr("Package installed. Changes apply when you press PLAY."));
                 else
                   mod_note_error(m);
               });
}

bool mod_text_matches(const char* query, const KeshLauncherCModPackage& p) {
  // A null or empty query keeps everything, so an untouched search box hides nothing.
  if (!query || !*query) return true;
  std::string hay = p.name;
  // The space between fields stops a single word from matching across the end of one field and the
  // start of the next.
  hay += ' ';
  hay += p.id;
  hay += ' ';
  hay += p.author;
  hay += ' ';
  hay += p.description;
  return haystack_has(hay, query);
}

// Cuts the author text into plain pieces (link -1) and linked pieces (index into links). At each
// step the earliest linked name from pos onward is taken, with the text before it as a plain
// piece. "Ann & Bob" with links Ann and Bob gives "Ann" (0), " & " (-1), "Bob" (1). Joined in
// order, the pieces give back the full author text.
std::vector<ModAuthorPiece> mod_author_pieces(const char* author, const KeshLauncherCModAuthorLink* links, int count) {
  std::vector<ModAuthorPiece> out;
  if (!author || !*author) return out;
  const std::string a = author;
  // Without a link array the count becomes 0, the loop is skipped and the whole text comes out as
  // one plain piece. Counts outside 0 to 8 are clamped before they index the array.
  count = links ? std::clamp(count, 0, 8) : 0;
  size_t pos = 0;
  while (count > 0 && pos < a.size()) {
    size_t best = std::string::npos;
    int which = -1;
    for (int i = 0; i < count; ++i) {
      // An empty name would be found at pos with length 0, so pos would never advance and the loop
      // would not end. A name without a URL is skipped as well and stays plain text.
      if (!links[i].name[0] || !links[i].url[0]) continue;
      const size_t at = a.find(links[i].name, pos);
      // The strict comparison means that when two names start at the same position, the one listed
      // first wins.
      if (at != std::string::npos && (best == std::string::npos || at < best)) {
        best = at;
        which = i;
      }
    }
    // No name occurs in the rest of the text, so what remains is added as one plain piece after
    // the loop.
    if (which < 0) break;
    if (best > pos) out.push_back({a.substr(pos, best - pos), -1});
    out.push_back({links[which].name, which});
    pos = best + std::strlen(links[which].name);
  }
  if (pos < a.size()) out.push_back({a.substr(pos), -1});
  return out;
}

void mod_author_line(LauncherModel* m, const char* author, const KeshLauncherCModAuthorLink* links, int count,
                     const LauncherTheme& th) {
  if (!author || !*author) return;
  const ImVec4 mc = lng_vec4(th.text_muted);
  ImGui::TextColored(mc, "%s", mod_tr("by: "));
  for (const ModAuthorPiece& piece : mod_author_pieces(author, links, count)) {
    // Zero spacing puts the pieces flush against each other; the spaces shown are those in the
    // author text itself.
    ImGui::SameLine(0.0f, 0.0f);
    if (piece.link < 0) {
      ImGui::TextColored(mc, "%s", piece.text.c_str());
      continue;
    }
    // Scopes the widget ID by link index, so two links that show the same name don't collide.
    ImGui::PushID(piece.link);
    mod_web_link(m, links[piece.link].name, links[piece.link].url);
    ImGui::PopID();
  }
}

void draw_linkified_mod_author(const char* author, const KeshLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& th) {
  // Serves callers that have no model: the null is passed on to mod_web_link for each linked name.
  mod_author_line(nullptr, author, links, count, th);
}

// ---- Installed packages

void draw_mod_packages(LauncherModel* m, const LauncherTheme& th) {
  // Nothing is drawn while a job is running, so no button here can change packages during it.
  if (!m || m->job_busy) return;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  auto count_fn = mod_slot<KeshModPackageCountFn>(p, kModPackageCount);
  // package_at calls the get slot without a test, so this check has to come before the loop below.
  if (!count_fn || !p->slots[kModPackageGet]) return;
  // When the provider supports features, this screen leaves out the enabled state, the enable
  // checkbox and the package options, and shows only package-level actions such as version choice
  // and removal.
  const bool features = mod_features_supported(p);
  void* ud = p->slots[0];

  char label[96];
  std::snprintf(label, sizeof label, "%s (%s)", mod_tr("Install a mod package"), mod_archive_extension(p));
  if (ImGui::Button(label)) mod_install_pick(m);
  ImGui::SameLine();
  search_field(m, "Search mods and options...");
  if (m->mod_message[0]) {
    ImGui::SameLine();
    ImGui::TextColored(lng_vec4(th.warn), "%s", m->mod_message);
  }
  ImGui::Spacing();

  const int n = count_fn(ud);
  auto rec = std::make_unique<KeshLauncherCModPackage>();
  // first_listed and selection_listed are recorded before the search filter, while shown counts
  // after it. Typing a query therefore hides rows without moving the selection.
  int first_listed = -1, shown = 0;
  bool selection_listed = false;
  ImGui::BeginChild("##mod_list", ImVec2(300.0f, 0.0f), ImGuiChildFlags_Borders);
  for (int i = 0; i < n; ++i) {
    if (!package_at(p, i, rec.get())) continue;
    if (!launcher_mod_package_listed(p, rec->id) || settings_package(rec->id)) continue;
    if (first_listed < 0) first_listed = i;
    if (i == m->mod_selected_package) selection_listed = true;
    if (!mod_text_matches(m->mod_search, *rec)) continue;
    ++shown;
    char entry[320];
    if (features)
      std::snprintf(entry, sizeof entry, "%s\n%s", rec->name, rec->version);
    else
      std::snprintf(entry, sizeof entry, "%s\n%s  %s", rec->name, rec->version,
                    rec->enabled ? mod_tr("[enabled]") : mod_tr("[disabled]"));
    // The index keeps rows apart for ImGui even when two packages have the same name and version,
    // because the visible text is otherwise part of the ID.
    ImGui::PushID(i);
    if (ImGui::Selectable(entry, i == m->mod_selected_package, 0, ImVec2(0.0f, 52.0f))) m->mod_selected_package = i;
    ImGui::PopID();
    if (rec->has_notice) ImGui::TextColored(lng_vec4(th.warn), "%s", rec->notice);
  }
  if (shown == 0) muted(th, mod_tr("No matching packages."));
  ImGui::EndChild();
  // Repairs a selection that points at a hidden or vanished package, for example after a removal.
  // It runs before the detail pane, which therefore shows the new choice in the same frame.
  if (!selection_listed && first_listed >= 0) m->mod_selected_package = first_listed;

  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders);
  // The loop has reused rec, so the selected record is fetched again. The listing tests are
  // repeated because the selection stays unrepaired when no package is listed at all.
  const bool have = m->mod_selected_package >= 0 && m->mod_selected_package < n &&
                    package_at(p, m->mod_selected_package, rec.get()) && launcher_mod_package_listed(p, rec->id) &&
                    !settings_package(rec->id);
  if (!have) {
    muted(th, mod_tr("Install or select a package to configure it."));
    ImGui::EndChild();
    return;
  }
  // This is a reference into rec, not a copy. Refilling rec further down would change the package
  // under the controls that still use pk.
  const KeshLauncherCModPackage& pk = *rec;
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", pk.name);
  ImGui::SameLine();
  muted(th, pk.version);
  mod_author_line(m, pk.author, pk.author_links, pk.author_link_count, th);
  if (pk.description[0]) ImGui::TextWrapped("%s", pk.description);
  source_line(m, th, pk.source_name, pk.source_url);
  if (pk.license[0]) ImGui::TextColored(lng_vec4(th.text_muted), mod_tr("License: %s"), pk.license);
  ImGui::Spacing();

  bool row_started = false;
  // Each control is optional, so whichever is drawn first starts the row and the later ones join
  // it. Call this just before drawing a control.
  auto same_line = [&row_started] {
    if (row_started) ImGui::SameLine();
    row_started = true;
  };
  if (!features) {
    same_line();
    bool on = pk.enabled != 0;
    if (ImGui::Checkbox(mod_tr("Enabled"), &on)) {
      auto enable = mod_slot<KeshModEnableFn>(p, kModEnable);
      // A missing slot and a refused call are reported the same way. The BIOS refresh that follows
      // runs in either case.
      if (!enable || !enable(ud, pk.id, on ? 1 : 0)) mod_note_error(m);
      mod_refresh_bios(m);
    }
  }
  auto vcount = mod_slot<KeshModVersionCountFn>(p, kModVersionCount);
  auto vget = mod_slot<KeshModVersionGetFn>(p, kModVersionGet);
  auto select = mod_slot<KeshModSelectFn>(p, kModSelect);
  if (vcount && vget && select) {
    const int nv = vcount(ud, pk.id);
    // With a single installed version there is nothing to switch to, so no combo is shown.
    if (nv > 1) {
      same_line();
      ImGui::SetNextItemWidth(170.0f);
      if (ImGui::BeginCombo("##mod_version", pk.version)) {
        for (int v = 0; v < nv; ++v) {
          KeshLauncherCModVersion ver{};
          if (!vget(ud, pk.id, v, &ver)) continue;
          ImGui::PushID(v);
          // select runs only on a click, because the && evaluates it after Selectable returns
          // true. A zero result from it is reported as an error.
          if (ImGui::Selectable(ver.version, ver.selected != 0) && !select(ud, pk.id, ver.version)) mod_note_error(m);
          if (ver.selected) ImGui::SetItemDefaultFocus();
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", mod_tr("Select an installed version (rollback)"));
    }
  }
  if (pk.removable) {
    same_line();
    // ImGui ties the popup to this title, so the string must stay identical in OpenPopup and
    // BeginPopupModal.
    if (ImGui::Button(mod_tr("Remove"))) ImGui::OpenPopup("Remove mod package?");
    if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextWrapped(mod_tr("Remove %s %s from this installation?"), pk.name, pk.version);
      if (ImGui::Button(mod_tr("Cancel"), ImVec2(110.0f, 0.0f))) ImGui::CloseCurrentPopup();
      ImGui::SameLine();
      if (ImGui::Button(mod_tr("Remove##confirm"), ImVec2(110.0f, 0.0f))) {
        auto remove = mod_slot<KeshModRemoveFn>(p, kModRemove);
        if (remove && remove(ud, pk.id, pk.version)) {
          // The packages behind the removed one can move up, so the selection steps back one:
          // removing index 2 selects 1, while index 0 stays. If the new index isn't a listed
          // package, the repair after the list corrects it in the next frame. The rest of this
          // pane still draws from the fetched record.
          if (m->mod_selected_package > 0) --m->mod_selected_package;
        } else {
          mod_note_error(m);
        }
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
  ImGui::Separator();
  if (features) {
    // The early exit must close the child window too, since each BeginChild needs its EndChild.
    ImGui::EndChild();
    return;
  }
  auto oget = mod_slot<KeshModOptionGetFn>(p, kModOptionGet);
  std::string group;
  // A provider without the option-get slot ends the loop before its first pass.
  for (int i = 0; oget && i < pk.option_count; ++i) {
    auto o = std::make_unique<KeshLauncherCModOption>();
    std::memset(o.get(), 0, sizeof *o);
    if (!oget(ud, pk.id, i, o.get())) continue;
    if (m->mod_search[0]) {
      // Reuses the package matcher by putting the option's label, description and group into a
      // copy of the package record. The copy keeps the package's id and author, so a query that
      // matches one of those keeps all options visible.
      auto probe = std::make_unique<KeshLauncherCModPackage>(pk);
      std::snprintf(probe->name, sizeof probe->name, "%s", o->label);
      const std::string words = std::string(o->description) + " " + o->group;
      std::snprintf(probe->description, sizeof probe->description, "%s", words.c_str());
      if (!mod_text_matches(m->mod_search, *probe)) continue;
    }
    // A heading is drawn when the group differs from the previous option's. Options stay in
    // provider order, so those of one group share a heading only if they are adjacent.
    if (group != o->group) {
      group = o->group;
      ImGui::Spacing();
      ImGui::TextColored(lng_vec4(th.accent), "%s", group.empty() ? mod_tr("General") : group.c_str());
      ImGui::Separator();
    }
    mod_option_row(m, pk.id, nullptr, *o);
  }
  ImGui::EndChild();
}

// ---- Features

bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  // Group comes first because the features screen builds its headers from runs of equal groups.
  // The two ids at the end give features with the same name a fixed order from frame to frame.
  // strcmp compares bytes, so upper case sorts before lower case.
  int c = std::strcmp(a.feature.group, b.feature.group);
  if (c == 0) c = std::strcmp(a.feature.name, b.feature.name);
  if (c == 0) c = std::strcmp(a.feature.package_id, b.feature.package_id);
  if (c == 0) c = std::strcmp(a.feature.id, b.feature.id);
  return c < 0;
}

bool mod_feature_matches(const char* query, const KeshLauncherCModFeature& f) {
  if (!query || !*query) return true;
  std::string hay;
  // Including the diagnostic lets a search for the text of a warning find the features that show
  // it.
  for (const char* part : {f.name, f.id, f.group, f.author, f.description, f.package_name, f.package_id, f.diagnostic}) {
    if (!hay.empty()) hay += ' ';
    hay += part;
  }
  // The channel is a number in the record, so its word is added here. The English word is used
  // whatever the interface language, and typing it in any case matches.
  if (f.channel == 1) hay += " EXPERIMENTAL";
  if (f.channel == 2) hay += " DEVELOPER";
  return haystack_has(hay, query);
}

// Turns off all eligible features or, if the provider refuses one, turns the earlier ones back on.
// Returns true only when no call was refused, which includes the case where nothing was enabled.
bool mod_disable_all(LauncherModel* m) {
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  auto count = mod_slot<KeshModFeatureCountFn>(p, kModFeatureCount);
  auto enable = mod_slot<KeshModFeatureEnableFn>(p, kModFeatureEnable);
  if (!count || !p->slots[kModFeatureGet] || !enable) return false;
  void* ud = p->slots[0];
  const int n = count(ud);
  // All records are read before anything is switched, so a failed read returns with no feature
  // changed. A negative count gives an empty vector.
  std::vector<KeshLauncherCModFeature> all(static_cast<size_t>(std::max(0, n)));
  for (int i = 0; i < n; ++i)
    if (!feature_at(p, i, &all[static_cast<size_t>(i)])) {
      mod_note_error(m);
      return false;
    }
  // Points into all, which must not grow or move from here on.
  std::vector<const KeshLauncherCModFeature*> done;
  for (const KeshLauncherCModFeature& f : all) {
    // Features that are already off are skipped and so never enter done. The rollback can't switch
    // on something that was off before.
    if (settings_package(f.package_id) || launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
    if (enable(ud, f.package_id, f.id, 0)) {
      done.push_back(&f);
      continue;
    }
    const KeshModErrorFn err = mod_slot<KeshModErrorFn>(p, kModError);
    const char* e = err ? err(ud) : nullptr;
    // The error text is copied before the rollback, because the enable calls below go to the same
    // provider and could replace it.
    const std::string kept = e ? e : "";
    // Undoes the changes in reverse: if A and B were disabled and C refuses, B comes back first,
    // then A. The results are not checked, and the message reports the first failure.
    for (auto it = done.rbegin(); it != done.rend(); ++it) enable(ud, (*it)->package_id, (*it)->id, 1);
    if (!kept.empty())
      mod_message_set(m, "%s", kept.c_str());
    else
      mod_note_error(m);
    return false;
  }
  mod_refresh_bios(m);
  mod_message_set(m, "%s", mod_tr("All mod features disabled. Changes apply on PLAY."));
  return true;
}

// Builds a percent-encoded file URL from text alone, without touching the disk. Relative paths are
// not resolved here; launcher_directory_url passes an absolute one.
std::string launcher_directory_path_url(const std::string& path) {
  const std::string norm = std::filesystem::path(path).lexically_normal().generic_string();
  std::string url = norm.compare(0, 2, "//") == 0 ? "file:" : !norm.empty() && norm[0] == '/' ? "file://" : "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < norm.size(); ++i) {
    // isalnum needs a non-negative value, and the two shifts below must index kHex with 0 to 15. A
    // plain char can be negative for bytes above 0x7F.
    const unsigned char c = static_cast<unsigned char>(norm[i]);
    // A colon stays literal only as the second character before a slash, as in "C:/". Any other
    // colon is encoded as %3A.
    const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~' ||
                       (c == ':' && i == 1 && i + 1 < norm.size() && norm[i + 1] == '/');
    // The range test forces bytes above 0x7F to be encoded even if the locale counts them as
    // letters.
    if (plain && c < 0x80) {
      url += static_cast<char>(c);
    } else {
      // The high half-byte goes first, so a space (0x20) becomes "%20".
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Checks that the folder exists before building its URL. On success url is filled and error is
// empty; on false url is empty and error says why. Both pointers must be non-null.
bool launcher_directory_url(const char* path, std::string* url, std::string* error) {
  url->clear();
  error->clear();
  if (!path || !*path) {
    *error = "No folder selected.";
    return false;
  }
  // The error_code overloads cover file system errors, but building a path or converting it to a
  // string can still throw. The handler turns that into an ordinary false.
  try {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
    const bool dir = std::filesystem::is_directory(abs, ec);
    if (!dir) {
      *error = ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "The selected folder does not exist.";
      return false;
    }
    *url = launcher_directory_path_url(abs.string());
    return true;
  } catch (const std::exception& e) {
    *error = std::string("Invalid folder path: ") + e.what();
    return false;
  }
}

namespace {

// Records stay where they were fetched; only pointers are sorted (a record is several KiB).
struct FeatureList {
  std::vector<ModFeatureListItem> kept;      // kept by the search, in provider order
  // These point into kept, so kept must be complete before they are taken. Moving the struct keeps
  // them valid because the vector's storage moves along; a copy would still point at the
  // original's records.
  std::vector<const ModFeatureListItem*> items;  // the same, sorted
  // Counted before the search, so the screen can tell "nothing installed" from "nothing matches".
  int listed = 0;
};

// The features screen's list, fetched and sorted this frame; repairs the selection.
FeatureList build_feature_list(LauncherModel* m, const KeshLauncherCModProvider* p) {
  FeatureList out;
  // The count slot is called without a test. draw_mod_features checks for feature support before
  // it calls this.
  const int n = mod_slot<KeshModFeatureCountFn>(p, kModFeatureCount)(p->slots[0]);
  if (n <= 0) {
    m->mod_selected_feature = 0;
    return out;
  }
  // Brings the index back in range after the list has shrunk: with 3 features left, a selection of
  // 5 becomes 2.
  if (m->mod_selected_feature >= n) m->mod_selected_feature = n - 1;
  int first_listed = -1;
  bool selected_listed = false;
  out.kept.reserve(static_cast<size_t>(n));
  ModFeatureListItem item;
  for (int i = 0; i < n; ++i) {
    if (!feature_at(p, i, &item.feature)) continue;
    if (!launcher_mod_feature_listed(p, &item.feature) || settings_package(item.feature.package_id)) continue;
    ++out.listed;
    if (first_listed < 0) first_listed = i;
    if (i == m->mod_selected_feature) selected_listed = true;
    if (!mod_feature_matches(m->mod_search, item.feature)) continue;
    // The selection stores this provider index, not the row number, so sorting and searching don't
    // change which feature it means.
    item.index = i;
    out.kept.push_back(item);
  }
  out.items.reserve(out.kept.size());
  // Taken only after the loop has finished, since a push_back that reallocates kept would leave
  // earlier pointers dangling.
  for (const ModFeatureListItem& it : out.kept) out.items.push_back(&it);
  std::stable_sort(out.items.begin(), out.items.end(),
                   [](const ModFeatureListItem* a, const ModFeatureListItem* b) { return mod_feature_less(*a, *b); });
  // A listed selection is kept even when the search hides it. Otherwise the top row of the sorted
  // list is chosen, or the first listed feature if the search leaves no rows.
  if (!selected_listed && out.listed > 0)
    m->mod_selected_feature = out.items.empty() ? first_listed : out.items.front()->index;
  return out;
}

void channel_tag(const LauncherTheme& th, int channel, bool long_form) {
  // Channel 1 is experimental and 2 is developer; any other value draws nothing.
  if (channel != 1 && channel != 2) return;
  const ImVec4 c = lng_vec4(channel == 1 ? th.warn : th.accent_text);
  const char* word = channel == 1 ? "EXPERIMENTAL" : "DEVELOPER";
  ImGui::TextColored(c, "%s", long_form ? mod_tr(word) : channel == 1 ? "EXP" : "DEV");
  // The hover test refers to the text drawn just above, so nothing may be drawn in between. The
  // long form needs no tooltip because the detail pane prints the note in full.
  if (!long_form && ImGui::IsItemHovered())
    ImGui::SetTooltip("%s\n%s", mod_tr(word), mod_tr(channel == 1 ? kExperimentalNote : kDeveloperNote));
}

void open_folder(LauncherModel* m, const KeshLauncherCModResource& r) {
  std::string url, err;
  // Only the file: URL built here for an existing folder is handed to the opener.
  if (launcher_directory_url(r.path, &url, &err)) {
    if (g_launcher_url_opener(url.c_str(), &err)) {
      mod_message_set(m, mod_tr("%s opened."), r.label);
      return;
    }
    // Covers an opener that fails without giving a reason, so the message below never ends in a
    // blank.
    if (err.empty()) err = "The system folder opener failed.";
  }
  mod_message_set(m, mod_tr("Could not open folder: %s"), err.c_str());
}

void draw_resources(LauncherModel* m, const LauncherTheme& th, const KeshLauncherCModFeature& f) {
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  auto count = mod_slot<KeshModResourceCountFn>(p, kModResourceCount);
  auto get = mod_slot<KeshModResourceGetFn>(p, kModResourceGet);
  auto set = mod_slot<KeshModResourceSetPathFn>(p, kModResourceSetPath);
  // All three slots are required, so the section is left out entirely rather than shown with
  // buttons that can't work.
  if (!count || !get || !set) return;
  void* ud = p->slots[0];
  const int n = count(ud, f.package_id, f.id);
  if (n <= 0) return;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextColored(lng_vec4(th.accent), "%s", mod_tr("Files"));
  auto r = std::make_unique<KeshLauncherCModResource>();
  for (int i = 0; i < n; ++i) {
    std::memset(r.get(), 0, sizeof *r);
    if (!get(ud, f.package_id, f.id, i, r.get())) continue;
    // Rows repeat the same button labels, so the resource id is what separates their ImGui IDs.
    ImGui::PushID(r->id);
    if (r->required)
      ImGui::TextUnformatted(r->label);
    else
      ImGui::Text("%s %s", r->label, mod_tr("(optional)"));
    if (r->description[0]) ImGui::TextWrapped("%s", r->description);
    // Texture packs are recognised by this exact description. It selects both the green colour and
    // the button text, so changing the wording on one side silently loses both.
    const bool hd = std::strcmp(r->file_description, "HD texture pack") == 0;
    // Order matters: ok wins, then the two "nothing installed" statuses are muted even for a
    // required resource. What remains warns if the resource is required or a path is set, and is
    // muted otherwise. The lengths 13 and 25 cover exactly the quoted prefixes, so longer statuses
    // that begin with them match too.
    ImVec4 colour;
    if (r->ok)
      colour = hd ? kHdPackGreen : lng_vec4(th.accent_text);
    else if (std::strncmp(r->status, "Not installed", 13) == 0 ||
             std::strncmp(r->status, "No texture pack installed", 25) == 0)
      colour = lng_vec4(th.text_muted);
    else
      colour = lng_vec4(r->required || r->path[0] ? th.warn : th.text_muted);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", r->status[0] ? r->status : mod_tr("Not selected"));
    ImGui::PopStyleColor();
    if (r->path[0]) {
      // Keeps the text after the last slash of either kind, so "C:\Packs/a.bin" shows as "a.bin".
      // The full path is in the tooltip.
      const char* name = r->path;
      for (const char* c = r->path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
      muted(th, name);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r->path);
    }
    const bool folder = std::strcmp(r->format, "directory") == 0 || std::strcmp(r->format, "folder") == 0;
    const char* button = hd       ? "Select Texture Pack Folder"
                         : folder ? (r->path[0] ? "Change folder" : "Select folder")
                                  : (r->path[0] ? "Change file" : "Select file");
    if (ImGui::Button(mod_tr(button))) pick_mod_feature_resource(m, f.package_id, f.id, *r, nullptr);
    // A required resource can be changed but not cleared, so the second button appears only for
    // optional ones with a path.
    if (!r->required && r->path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(mod_tr("Clear selection"))) {
        if (set(ud, f.package_id, f.id, r->id, ""))
          mod_message_set(m, mod_tr("%s selection cleared. Changes apply on PLAY."), r->label);
        else
          mod_note_error(m);
      }
    }
    if (folder && r->path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(mod_tr("Open folder"))) open_folder(m, *r);
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

void draw_feature_details(LauncherModel* m, const LauncherTheme& th, const KeshLauncherCModFeature& f) {
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  void* ud = p->slots[0];
  ImGui::TextColored(lng_vec4(th.accent_text), "%s", f.name);
  // The quick checkbox, the channel tag and the group may each be absent. This flag lets whichever
  // comes first start the line and the next ones join it.
  bool line_open = false;
  if (auto quick = mod_slot<KeshModSetQuickFn>(p, kModSetQuick); quick && m->quick_mods_offered) {
    bool on = f.quick != 0;
    // The provider is called only when the box was clicked, and only a refused call writes a
    // message.
    if (ImGui::Checkbox(mod_tr("Show in Quick Mods"), &on) && !quick(ud, f.package_id, f.id, on ? 1 : 0))
      mod_note_error(m);
    line_open = true;
  }
  if (f.channel == 1 || f.channel == 2) {
    if (line_open) ImGui::SameLine();
    channel_tag(th, f.channel, true);
    line_open = true;
  }
  if (f.group[0]) {
    if (line_open) ImGui::SameLine();
    muted(th, f.group);
  }
  ImGui::TextColored(lng_vec4(th.text_muted), "%s %s%s%s", mod_tr("From"), f.package_name[0] ? f.package_name : f.package_id,
                     f.package_version[0] ? " " : "", f.package_version);
  mod_author_line(m, f.author, f.author_links, f.author_link_count, th);
  source_line(m, th, f.source_name, f.source_url);
  if (f.channel == 1 || f.channel == 2) {
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(f.channel == 1 ? th.warn : th.accent_text));
    ImGui::TextWrapped("%s", mod_tr(f.channel == 1 ? kExperimentalNote : kDeveloperNote));
    ImGui::PopStyleColor();
    ImGui::Spacing();
  }
  if (f.description[0]) ImGui::TextWrapped("%s", f.description);
  ImGui::Spacing();
  // The button to the bindings page appears only while the feature is on; otherwise a hint
  // explains that it must be enabled first.
  if (f.camera_controls) {
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(lng_vec4(th.accent), "%s", mod_tr("3D camera controls"));
    if (f.enabled) {
      ImGui::TextWrapped("%s", mod_tr("This mod adds live camera input. Review the current right-stick and keyboard "
                                      "bindings before playing."));
      if (ImGui::Button(mod_tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
    } else {
      ImGui::TextWrapped("%s", mod_tr("Enable this feature to expose its camera bindings on the Controller page."));
    }
    ImGui::Spacing();
  }
  // The built-in features only the OpenGL renderer draws say so above their options.
  if (const char* note = launcher_model_opengl_only_note(m);
      note && (std::strcmp(f.package_id, "psx.enhancement.post-processing") == 0 ||
               std::strcmp(f.package_id, "psx.enhancement.hd-textures") == 0))
    ImGui::TextColored(lng_vec4(th.warn), "%s", mod_tr(note));
  if (f.option_count > 0) {
    ImGui::Spacing();
    ImGui::Separator();
    // Called below without a null test, so a provider that reports a positive option count has to
    // fill this slot.
    auto oget = mod_slot<KeshModFeatureOptionGetFn>(p, kModFeatureOptionGet);
    std::string group;
    // One record serves all options. It is zeroed on each pass so that no field carries over from
    // the option before.
    auto o = std::make_unique<KeshLauncherCModOption>();
    for (int i = 0; i < f.option_count; ++i) {
      std::memset(o.get(), 0, sizeof *o);
      if (!oget(ud, f.package_id, f.id, i, o.get())) continue;
      if (group != o->group) {
        group = o->group;
        ImGui::Spacing();
        ImGui::TextColored(lng_vec4(th.accent), "%s", group.empty() ? mod_tr("Configuration") : group.c_str());
        ImGui::Separator();
      }
      draw_mod_feature_option(m, f, *o);
    }
  }
  draw_resources(m, th, f);
  if (f.diagnostic[0]) {
    ImGui::Spacing();
    // A diagnostic text can be present without the flag; it is then shown as muted information
    // instead of a warning.
    ImGui::TextColored(lng_vec4(f.has_diagnostic ? th.warn : th.text_muted), "%s", f.diagnostic);
  }
  auto dcount = mod_slot<KeshModDiagnosticCountFn>(p, kModDiagnosticCount);
  auto dget = mod_slot<KeshModDiagnosticGetFn>(p, kModDiagnosticGet);
  // The count is taken as 0 unless both slots exist, which also means dget is never called when
  // null.
  const int nd = dcount && dget ? dcount(ud, f.package_id, f.id) : 0;
  if (nd > 0) {
    ImGui::Spacing();
    ImGui::TextColored(lng_vec4(th.accent), "%s", mod_tr("Validation"));
    ImGui::Separator();
    auto d = std::make_unique<KeshLauncherCModDiagnostic>();
    for (int i = 0; i < nd; ++i) {
      std::memset(d.get(), 0, sizeof *d);
      if (!dget(ud, f.package_id, f.id, i, d.get())) continue;
      ImGui::PushID(i);
      // Only severity 2 gets the warning colour.
      ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(d->severity == 2 ? th.warn : th.text_muted));
      ImGui::TextWrapped("%s", d->message);
      ImGui::PopStyleColor();
      // A resource takes precedence over another feature when both are set. The separator is
      // dropped without a package, giving "pack / feat" or just "feat".
      if (d->resource[0])
        ImGui::TextColored(lng_vec4(th.text_muted), mod_tr("Resource: %s"), d->resource);
      else if (d->other_feature[0])
        ImGui::TextColored(lng_vec4(th.text_muted), mod_tr("Also involved: %s%s%s"), d->other_package,
                           d->other_package[0] ? " / " : "", d->other_feature);
      ImGui::PopID();
    }
  }
}

}  // namespace

void draw_mod_features(LauncherModel* m, const LauncherTheme& th) {
  if (!m || m->job_busy) return;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  if (!mod_features_supported(p)) return;

  char label[96];
  std::snprintf(label, sizeof label, "%s (%s)", mod_tr("Install a mod package"), mod_archive_extension(p));
  if (ImGui::Button(label)) mod_install_pick(m);
  ImGui::SameLine();
  // Runs before the list is fetched further down, so the checkboxes drawn in this same frame
  // already reflect the result.
  if (ImGui::Button(mod_tr("Disable all"))) mod_disable_all(m);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", mod_tr("Disable every installed mod feature"));
  ImGui::SameLine();
  search_field(m, "Search features, groups, packages...");
  if (m->mod_message[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, lng_vec4(th.warn));
    ImGui::TextWrapped("%s", m->mod_message);
    ImGui::PopStyleColor();
  }
  ImGui::Spacing();

  // Holds copies of the records, so changing a feature while the loops below run can't invalidate
  // the entries or the selected pointer.
  const FeatureList list = build_feature_list(m, p);
  ImGui::BeginChild("##mod_feature_list", ImVec2(330.0f, 0.0f), ImGuiChildFlags_Borders);
  const ModFeatureListItem* selected = nullptr;
  // Has no increment of its own: the inner loop moves i to the end of the group, even when the
  // header is closed. Groups A, A, B give the runs 0 to 2 and 2 to 3. This relies on the list
  // being sorted by group first.
  for (size_t i = 0; i < list.items.size();) {
    const char* group = list.items[i]->feature.group;
    size_t end = i;
    while (end < list.items.size() && std::strcmp(list.items[end]->feature.group, group) == 0) ++end;
    // Forces the headers open during a search, so a match can't stay hidden inside a collapsed
    // group.
    if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
    const bool open = ImGui::CollapsingHeader(group[0] ? group : mod_tr("General##general"),
                                              ImGuiTreeNodeFlags_DefaultOpen);
    for (; i < end; ++i) {
      const ModFeatureListItem& it = *list.items[i];
      const KeshLauncherCModFeature& f = it.feature;
      // Must come before the open test, so that collapsing a group doesn't lose the selected
      // feature's record for the detail pane.
      if (it.index == m->mod_selected_feature) selected = &it;
      if (!open) continue;
      // Package id and feature id together identify the row, so its widgets keep their identity
      // when sorting or searching moves it.
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.id);
      bool on = f.enabled != 0;
      if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s\n%s%s%s", mod_tr(f.enabled ? "Disable" : "Enable"), f.name, f.description,
                          f.diagnostic[0] ? "\n" : "", f.diagnostic);
      if (f.has_diagnostic) {
        ImGui::SameLine();
        ImGui::TextColored(lng_vec4(th.warn), "!");
        if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
      }
      if (f.channel == 1 || f.channel == 2) {
        ImGui::SameLine();
        channel_tag(th, f.channel, false);
      }
      ImGui::SameLine();
      // A package named like its one feature (the built-ins) shows only its version under the name.
      const char* package = f.package_name[0] ? f.package_name : f.package_id;
      if (std::strcmp(package, f.name) == 0) package = "";
      char entry[320];
      // With package "Pack" and version "1.2" the second line reads "Pack  1.2". The two spaces
      // appear only when both parts do.
      std::snprintf(entry, sizeof entry, "%s\n%s%s%s", f.name, package, package[0] && f.package_version[0] ? "  " : "",
                    f.package_version);
      if (ImGui::Selectable(entry, it.index == m->mod_selected_feature, 0, ImVec2(0.0f, 44.0f)))
        m->mod_selected_feature = it.index;
      ImGui::PopID();
      ImGui::PopID();
    }
  }
  if (list.listed == 0)
    muted(th, mod_tr("No mod features installed."));
  else if (list.items.empty())
    muted(th, mod_tr("No matching features."));
  ImGui::EndChild();

  ImGui::SameLine();
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders);
  // The selected feature stays on screen while a search hides it from the list.
  auto rec = std::make_unique<KeshLauncherCModFeature>();
  // When the search has filtered the selection out, its record is fetched separately into rec. The
  // listing tests are repeated because this path bypasses the filtered list.
  const KeshLauncherCModFeature* shown = selected ? &selected->feature : nullptr;
  if (!shown && list.listed > 0 && feature_at(p, m->mod_selected_feature, rec.get()) &&
      launcher_mod_feature_listed(p, rec.get()) && !settings_package(rec->package_id))
    shown = rec.get();
  if (shown)
    draw_feature_details(m, th, *shown);
  else
    muted(th, mod_tr("Install or select a feature to configure it."));
  ImGui::EndChild();
}

void draw_quick_mods(LauncherModel* m, const LauncherTheme& th) {
  (void)th;
  eyebrow_tracked("Quick Mods");
  if (!m) return;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  auto count = mod_slot<KeshModFeatureCountFn>(p, kModFeatureCount);
  // The enable slot is required as well, since a card of switches would be useless without it. The
  // heading above has already been drawn by then.
  if (!count || !p->slots[kModFeatureGet] || !p->slots[kModFeatureEnable]) return;
  std::vector<ModFeatureListItem> items;
  const int n = count(p->slots[0]);
  ModFeatureListItem item;
  for (int i = 0; i < n; ++i) {
    if (!feature_at(p, i, &item.feature)) continue;
    if (!item.feature.quick || settings_package(item.feature.package_id) ||
        !launcher_mod_feature_listed(p, &item.feature))
      continue;
    item.index = i;
    items.push_back(item);
  }
  // Uses the same order as the features screen, but sorts whole records, which the small quick
  // list can afford.
  std::stable_sort(items.begin(), items.end(), mod_feature_less);
  // Greys out and blocks the rows whenever the Mods view may not be opened. The names and states
  // remain readable.
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  ImGui::BeginChild("##quick_mod_list", ImVec2(0.0f, 0.0f));
  for (const ModFeatureListItem& it : items) {
    const KeshLauncherCModFeature& f = it.feature;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    bool toggled = ImGui::Checkbox("##enabled", &on);
    // Without this flag ImGui reports no hover on disabled items, and the tooltips would vanish
    // while the card is greyed out.
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::SameLine();
    // Position 0 wraps at the right edge of the window, so long names break instead of being cut
    // off.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(f.name);
    ImGui::PopTextWrapPos();
    // Makes the name act as part of the checkbox. The toggled test keeps a single frame from
    // flipping the value twice.
    if (ImGui::IsItemClicked() && !toggled) {
      on = !on;
      toggled = true;
    }
    hovered = hovered || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    // Both ways of clicking meet here, so a change is sent once per click.
    if (toggled) change_mod_feature(m, f, on);
    if (hovered) {
      // The feature's own diagnostic takes precedence. The general message is offered here because
      // the card has no line of its own for it.
      if (f.has_diagnostic)
        ImGui::SetTooltip("%s", f.diagnostic);
      else if (m->mod_message[0])
        ImGui::SetTooltip("%s", m->mod_message);
    }
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::EndChild();
  ImGui::EndDisabled();
}
