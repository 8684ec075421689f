// What every mod screen shares when it changes mod state for the user: the message line, feature
// switches, resource picks with the prompt chain for missing required files, the settings-page
// package table, and the link opener.

#include <SDL3/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_mods_internal.h"
#include "launcher/launcher_setup.h"

namespace {

// Carries out the user's mod changes through the provider's slot table and puts the outcome in the
// model's message line. Switching a feature on leads into prompt_missing_mod_resources, which
// opens one picker through pick_mod_feature_resource and is called again from that picker's
// callback for the next missing file. Because the answer may come on a later frame, the callbacks
// hold copies of their strings and of the provider table. Links go through a replaceable opener,
// with this SDL function as the default.
bool sdl_open_url(const char* url, std::string* error) {
  if (SDL_OpenURL(url)) return true;
  const char* e = SDL_GetError();
  if (error) *error = e && *e ? e : "";
  return false;
}

}  // namespace

// A replacement must accept a null error pointer, since launcher_open_web_link passes on whatever
// its caller gave.
LauncherUrlOpener g_launcher_url_opener = &sdl_open_url;

// Text that does not fit mod_message is cut. Text from outside belongs behind "%s", because fmt is
// read as a format string.
void mod_message_set(LauncherModel* m, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(m->mod_message, sizeof m->mod_message, fmt, ap);
  va_end(ap);
}

// Ids are compared exactly; a null or unlisted id yields null.
const char* launcher_settings_group(const char* id) {
  static const struct {
    const char* id;
    const char* group;
  } kGroups[] = {
      {"psx.enhancement.crt-filter", "Display"},        {"psx.enhancement.image-filtering", "Display"},
      {"psx.enhancement.internal-resolution", "Display"}, {"psx.enhancement.pgxp", "Display"},
      {"psx.enhancement.enhanced-audio", "General"},    {"psx.feature.rewind", "General"},
      {"psx.runtime.settings", "Runtime"},
  };
  if (!id) return nullptr;
  for (const auto& g : kGroups)
    if (std::strcmp(g.id, id) == 0) return g.group;
  return nullptr;
}

void mod_note_error(LauncherModel* m) {
  if (!m) return;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  const char* e = nullptr;
  if (auto fn = mod_slot<KeshModErrorFn>(p, kModError)) e = fn(p->slots[0]);
  mod_message_set(m, "%s", e && *e ? e : "The mod operation failed.");
}

void mod_refresh_bios(LauncherModel* m) {
  if (m->game.uses_bios && (m->game.verify_bios || m->game.resolve_bios)) launcher_model_refresh_bios_status(m);
}

// A missing slot, a model that cannot open mods, an unlisted feature and a refusal by the provider
// all end as a noted error. The prompts for files follow only a successful enable, and the BIOS
// status is refreshed in either case.
void change_mod_feature(LauncherModel* m, const KeshLauncherCModFeature& f, bool enable) {
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  auto fn = mod_slot<KeshModFeatureEnableFn>(p, kModFeatureEnable);
  bool ok = false;
  if (fn && launcher_model_can_open_mods(m) && launcher_mod_feature_listed(p, &f))
    ok = fn(p->slots[0], f.package_id, f.id, enable ? 1 : 0) != 0;
  if (!ok)
    mod_note_error(m);
  else if (enable)
    prompt_missing_mod_resources(m, f.package_id, f.id, 0);
  mod_refresh_bios(m);
}

// Splits at commas and drops empty pieces without trimming spaces: "*.bin,,*.cue" gives "*.bin"
// and "*.cue".
std::vector<std::string> mod_resource_patterns(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  const char* s = text;
  for (;;) {
    const char* c = std::strchr(s, ',');
    const size_t n = c ? static_cast<size_t>(c - s) : std::strlen(s);
    if (n > 0) out.emplace_back(s, n);
    if (!c) break;
    s = c + 1;
  }
  return out;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package, const char* feature,
                               const KeshLauncherCModResource& r, ModPickDone done) {
  if (!m) return;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  // Tested before any picker opens, which is why the callback can call the slot without checking
  // it. Note that done is not called on this path.
  if (!mod_slot<KeshModResourceSetPathFn>(p, kModResourceSetPath)) return;
  const bool importing = r.importable != 0 && p->slots[kModImportResource] != nullptr;
  // The closure owns its copies: the built-in browser answers on a later frame.
  KeshLauncherCModProvider table = *p;
  std::string pkg = package ? package : "", feat = feature ? feature : "", res = r.id, label = r.label;
  auto on_pick = [m, table, pkg, feat, res, label, importing, done = std::move(done)](const char* path) {
    // A null path means that nothing was picked; done receives null, which lets the prompt chain
    // tell this from a rejected file.
    if (!path) {
      if (done) done(nullptr, false);
      return;
    }
    bool ok = false;
    if (importing) {
      launcher_model_import_mod_resource(m, pkg.c_str(), feat.c_str(), res.c_str(), path);
    } else {
      auto set = mod_slot<KeshModResourceSetPathFn>(&table, kModResourceSetPath);
      if (set(table.slots[0], pkg.c_str(), feat.c_str(), res.c_str(), path)) {
        mod_message_set(m, launcher_i18n_text("%s verified. Changes apply on PLAY."), label.c_str());
        ok = true;
      } else {
        mod_note_error(m);
      }
    }
    if (done) done(path, ok);
  };
  // Both spellings ask for a folder; every other format opens a file picker with the resource's
  // patterns.
  if (std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0)
    ui_pick_folder(m, r.label, std::move(on_pick));
  else
    ui_pick_file(m, r.label, mod_resource_patterns(r.file_patterns), r.file_description[0] ? r.file_description : nullptr,
                 std::move(on_pick));
}

// Opens at most one picker per call. With resources 0 to 3 where 1 and 3 are missing, the first
// call prompts for 1, and its success calls this again from 2, which skips ahead to 3.
void prompt_missing_mod_resources(LauncherModel* m, const char* package, const char* feature, int first) {
  if (!m) return;
  const KeshLauncherCModProvider* p = m->game.mod_provider;
  auto count = mod_slot<KeshModResourceCountFn>(p, kModResourceCount);
  auto get = mod_slot<KeshModResourceGetFn>(p, kModResourceGet);
  if (!count || !get || !mod_slot<KeshModResourceSetPathFn>(p, kModResourceSetPath)) return;
  const int n = count(p->slots[0], package, feature);
  for (int i = first < 0 ? 0 : first; i < n; ++i) {
    auto r = std::make_unique<KeshLauncherCModResource>();
    std::memset(r.get(), 0, sizeof *r);
    // Skips entries the provider cannot deliver, optional ones and those that already have a path.
    if (!get(p->slots[0], package, feature, i, r.get()) || !r->required || r->path[0]) continue;
    std::string pkg = package, feat = feature, label = r->label;
    pick_mod_feature_resource(m, package, feature, *r, [m, pkg, feat, label, i](const char* path, bool ok) {
      // A path that was given but not accepted matches neither branch: the chain ends and the
      // message already set stays visible.
      if (ok)
        prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
      else if (!path)
        mod_message_set(m, launcher_i18n_text("%s not selected. Select it under Files before PLAY."), label.c_str());
    });
    return;
  }
}

bool launcher_open_web_link(const char* url, std::string* error) {
  // The comparison is case-sensitive and covers the prefix alone; null is refused in the same way.
  if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
    if (error) *error = "Only web links (http or https) can be opened.";
    return false;
  }
  return g_launcher_url_opener(url, error);
}

// A clickable link whose address opens only when it is a web address; the refusal goes to the
// message line.
void mod_web_link(LauncherModel* m, const char* label, const char* url) {
  // The address serves as the ID, so links sharing a label on one screen stay distinct.
  ImGui::PushID(url);
  const bool clicked = ImGui::TextLink(label);
  ImGui::PopID();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
  if (!clicked) return;
  std::string err;
  if (launcher_open_web_link(url, &err)) return;
  if (m)
    mod_message_set(m, launcher_i18n_text("Could not open link: %s"), err.empty() ? url : err.c_str());
  else
    std::fprintf(stderr, "[launcher] could not open link %s: %s\n", url, err.c_str());
}
