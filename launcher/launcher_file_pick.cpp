/*
 * Turns a request for a file or folder into a callback with a path, either through a desktop
 * dialog on a worker thread or through a browser drawn with ImGui. ui_pick chooses the route and
 * ui_pick_poll, called from the drawing thread, collects a finished dialog; a dialog that could
 * not run passes its request on to the browser. The browser lives in g_picker: open_builtin_picker
 * fills it, the draw functions edit it frame by frame, builtin_picker_confirm checks the choice
 * and builtin_picker_finish resets the state before calling back. The ROM and BIOS helpers prepare
 * requests for these routes.
 */
#include "launcher/launcher_file_pick.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "common/psx_env.h"
#include "imgui.h"
#include "launcher/launcher_bios.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_util.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_rom.h"
#include "launcher/launcher_widgets.h"

namespace fs = std::filesystem;

// game_panel_builtin_offered reads this to show a separate built-in button. ui_pick does not test
// it, so a later request can still try a desktop dialog.
bool g_native_picker_failed = false;
BuiltinPickerState g_picker;

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// N is taken from the array itself, so the capacity cannot be passed wrongly. Text longer than N -
// 1 bytes is cut, and the result is terminated either way.
template <size_t N>
void put(char (&dst)[N], const std::string& text) {
  std::snprintf(dst, N, "%s", text.c_str());
}

// stat follows links, so a link to a regular file counts as one; a failed stat gives false.
bool is_regular_file(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_folder(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string working_folder() {
  std::error_code ec;
  const fs::path p = fs::current_path(ec);
  return ec ? std::string(".") : p.string();
}

// Changes the bytes A to Z and nothing else, so UTF-8 sequences stay whole and the result does not
// depend on the locale. Accented capitals keep their case.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The listing of the folder shown, kept while the folder's modification time stays the same (a
// new, removed or renamed entry changes it, so the next frame lists it); every open starts afresh.
// File times tick coarsely, so a folder changed in the last two seconds before it was read is read
// again every frame until it settles.
struct ListingCache {
  bool valid = false;
  bool settled = false;
  std::string directory;
  // Part of the cache key, because a folder request lists no files. The name patterns are not part
  // of it; open_builtin_picker clears the cache when they change.
  int32_t kind = 0;
  timespec mtime{};
  bool opened = false;
  std::vector<PickerEntry> rows;
};
ListingCache g_listing;

// The returned reference points into g_listing, so it holds until the next call that lists again
// or until open_builtin_picker resets the cache.
const std::vector<PickerEntry>& cached_listing(const char* directory, int32_t kind, bool* opened) {
  struct stat st{};
  const bool have = ::stat(directory, &st) == 0;
  if (have && g_listing.valid && g_listing.settled && g_listing.kind == kind && g_listing.directory == directory &&
      g_listing.mtime.tv_sec == st.st_mtim.tv_sec && g_listing.mtime.tv_nsec == st.st_mtim.tv_nsec) {
    *opened = g_listing.opened;
    return g_listing.rows;
  }
  // The folder's time was taken before the listing. A change that lands between the two leaves the
  // older time stored, so the next frame sees a difference and lists again.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Whole seconds are compared: a folder changed at second 100 and read at 102 gives 2 and stays
  // unsettled; read at 103 it gives 3 and may be reused.
  g_listing.settled = have && now.tv_sec - st.st_mtim.tv_sec > 2;
  g_listing.rows = builtin_picker_list(directory, kind, &g_listing.opened);
  // Without a modification time there is nothing to compare later, so a folder that could not be
  // examined is tried again on the next call.
  g_listing.valid = have;
  g_listing.directory = directory;
  g_listing.kind = kind;
  g_listing.mtime = have ? st.st_mtim : timespec{};
  *opened = g_listing.opened;
  return g_listing.rows;
}

void clear_selection_and_message() {
  g_picker.selected[0] = '\0';
  g_picker.message[0] = '\0';
}

void go_to(const std::string& folder) {
  put(g_picker.directory, folder);
  clear_selection_and_message();
}

}  // namespace

// ---- Requests

bool launcher_builtin_picker_forced() {
  const char* v = psx_env_get("KESH_BUILTIN_FILE_PICKER");
  if (!v || !*v) return false;
  // The spellings are compared exactly, so any other text, "False" or "no" included, forces the
  // built-in browser.
  return std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0 && std::strcmp(v, "FALSE") != 0;
}

namespace {

// A desktop dialog runs on a thread of its own, so the window keeps drawing while the player chooses;
// its answer reaches the request on the first frame after the dialog closed.
struct NativePick {
  LauncherModel* model = nullptr;
  // The worker reads these strings in place without a lock, so the request must stay untouched
  // from the start of the thread until it is joined.
  PickRequest request;
  std::thread worker;
  // Set after answer and path are written. The drawing thread reads those two only after seeing
  // this flag or joining the worker.
  std::atomic<bool> done{false};
  // 1 is a chosen path and 0 a cancel. Anything else, including this initial value when no dialog
  // function ran, sends the request to the built-in browser.
  int answer = -1;
  char path[4097] = {};  // room for all the dialog can print, so a longer path is seen whole and refused

  // Runs on the worker thread. Empty strings and an empty pattern list become null pointers for
  // the dialog functions, and only the folder dialog is handed the start path.
  void run() {
    std::vector<const char*> patterns;
    for (const std::string& p : request.patterns) patterns.push_back(p.c_str());
    const char* const* pat = patterns.empty() ? nullptr : patterns.data();
    const int count = static_cast<int>(patterns.size());
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
    const char* start = request.start_path.empty() ? nullptr : request.start_path.c_str();
    switch (request.kind) {
      case 0: answer = launcher_try_pick_file(title, pat, count, label, path, sizeof path); break;
      case 1: answer = launcher_try_pick_save_file(title, pat, count, label, path, sizeof path); break;
      case 2: answer = launcher_try_pick_folder_in(title, start, path, sizeof path); break;
      default: break;
    }
    // The flag goes up before the event is pushed, so a window woken by the event finds the answer
    // ready when it polls.
    done.store(true);
    // Wakes a window that waits for events.
    SDL_Event e{};
    e.type = SDL_EVENT_USER;
    SDL_PushEvent(&e);
  }
};
// Non-null from the start of a desktop dialog until its answer is taken. The object sits on the
// heap, so the worker's pointer stays good when ownership moves.
std::unique_ptr<NativePick> s_native;

void deliver_native() {
  // Emptied before the callback runs, so a callback may ask for another file at once; otherwise
  // ui_pick would drop that request as a second dialog.
  std::unique_ptr<NativePick> n = std::move(s_native);
  // Blocks while the dialog is still open, which is how ui_pick_wait waits. From ui_pick_poll the
  // worker has already set done and has little left to do.
  if (n->worker.joinable()) n->worker.join();
  int answer = n->answer;
  // With a capacity of 1024, a path of 1023 bytes passes and one of 1024 is refused, since the
  // terminator needs the last place.
  if (answer == 1 && std::strlen(n->path) >= kPickPathCapacity) {
    // Cutting it would name another file; the pick is refused instead.
    std::fprintf(stderr, "[launcher] file picker: the chosen path is longer than %zu characters; ignored\n",
                 kPickPathCapacity - 1);
    if (n->model)
      lm_copy(n->model->job_error, "The chosen path is too long; move the file to a shorter path and pick it again.");
    // From here the refusal is handled like a cancel, so the callback is still called, with null.
    answer = 0;
  }
  PickRequest& r = n->request;
  if (answer == 1) {
    if (r.on_pick) r.on_pick(n->path);
  } else if (answer == 0) {
    if (r.on_pick) r.on_pick(nullptr);
  } else {
    g_native_picker_failed = true;
    // The callback has not been called yet and moves along with the request, so the caller gets
    // its answer from the browser instead.
    open_builtin_picker(n->model, std::move(r));
  }
}

}  // namespace

void ui_pick(LauncherModel* m, PickRequest r) {
  if (s_native) {
    // The window takes no input while a desktop dialog is open; a request made meanwhile is dropped.
    std::fprintf(stderr, "[launcher] file picker: a file dialog is already open; \"%s\" not asked\n", r.title.c_str());
    return;
  }
  if (launcher_builtin_picker_forced() || !launcher_native_file_picker_available()) {
    open_builtin_picker(m, std::move(r));
    return;
  }
  s_native = std::make_unique<NativePick>();
  // The model and request are in place before the thread starts, because the worker reads the
  // request straight away.
  s_native->model = m;
  s_native->request = std::move(r);
  NativePick* n = s_native.get();
  // The thread holds the plain pointer rather than going through s_native, which deliver_native
  // may already have emptied while the worker is finishing.
  n->worker = std::thread([n] { n->run(); });
}

bool ui_pick_native_open() { return s_native != nullptr; }

void ui_pick_poll() {
  if (s_native && s_native->done.load()) deliver_native();
}

// Does not look at done: the join inside deliver_native does the waiting. Returns at once when no
// dialog is open.
void ui_pick_wait() {
  if (s_native) deliver_native();
}

void draw_file_dialog_notice(const LauncherTheme& th) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), lng_u32(th.window_bg, 0.6f));
  const char* text = tr("Choose in the file dialog, or cancel it there.");
  // The text is centred by halving the space left over: 300 pixels of text in an 800 pixel
  // viewport start 250 pixels in.
  const ImVec2 size = ImGui::CalcTextSize(text);
  dl->AddText(ImVec2(vp->Pos.x + (vp->Size.x - size.x) * 0.5f, vp->Pos.y + (vp->Size.y - size.y) * 0.5f),
              lng_u32(th.text), text);
}

void ui_pick_file(LauncherModel* m, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  PickCallback on_pick) {
  PickRequest r;
  r.kind = 0;
  r.title = title ? title : "";
  r.patterns = std::move(patterns);
  r.filter_label = filter_label ? filter_label : "";
  r.on_pick = std::move(on_pick);
  ui_pick(m, std::move(r));
}

void ui_pick_folder(LauncherModel* m, const char* title, PickCallback on_pick) {
  PickRequest r;
  r.kind = 2;
  r.title = title ? title : "";
  r.on_pick = std::move(on_pick);
  ui_pick(m, std::move(r));
}

// Leaves on_pick empty; the caller sets it before handing the request on. A null or empty title
// gets the default, and null entries in the pattern array are skipped.
PickRequest rom_pick_request(const LauncherModel* m, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded) {
  PickRequest r;
  r.kind = 0;
  r.title = title && *title ? title : "Select game file";
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i]) r.patterns.emplace_back(patterns[i]);
  if (filter_label) r.filter_label = filter_label;
  // The start path is the current game file if it exists, else the hinted one. If neither exists
  // it stays empty and open_builtin_picker looks for a folder itself.
  if (m && is_regular_file(m->rom_path)) {
    r.start_path = m->rom_path;
  } else if (const char* hint = psx_env_get("KESH_DISC_HINT"); hint && is_regular_file(hint)) {
    r.start_path = hint;
  }
  r.embedded = embedded;
  return r;
}

void request_rom_picker(LauncherModel* m, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded) {
  PickRequest r = rom_pick_request(m, title, patterns, count, filter_label, embedded);
  // The model is held by plain pointer and the answer can come many frames later, so the model
  // must outlive the request.
  r.on_pick = [m](const char* path) {
    if (path) launcher_model_set_rom(m, path);
  };
  ui_pick(m, std::move(r));
}

PickRequest bios_pick_request(const LauncherModel* m, const char* title, bool embedded) {
  PickRequest r;
  r.kind = 0;
  r.title = title && *title ? title : "Select BIOS file";
  const auto* patterns = m ? static_cast<const char* const*>(m->game.bios_patterns) : nullptr;
  // The game's own patterns replace the default pair as a whole; the label changes with them so
  // that it describes the filter in force.
  if (patterns && m->game.bios_pattern_count > 0) {
    for (int i = 0; i < m->game.bios_pattern_count; ++i)
      if (patterns[i]) r.patterns.emplace_back(patterns[i]);
    r.filter_label = "BIOS image";
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.filter_label = "BIOS image (.bin .rom)";
  }
  // Not checked here: open_builtin_picker passes over a start path that no longer exists.
  if (m && m->settings.BiosPath[0]) r.start_path = m->settings.BiosPath;
  r.embedded = embedded;
  return r;
}

void request_bios_picker(LauncherModel* m, const char* title, bool embedded) {
  PickRequest r = bios_pick_request(m, title, embedded);
  r.on_pick = [m](const char* path) {
    if (path) launcher_model_request_bios_path(m, path);
  };
  ui_pick(m, std::move(r));
}

// ---- The built-in browser

void open_builtin_picker(const LauncherModel* m, PickRequest r) {
  g_picker = BuiltinPickerState{};
  // Patterns are not compared by the cache, so without this reset the same folder would show the
  // rows of the previous request's filter.
  g_listing = ListingCache{};
  g_picker.open = true;
  g_picker.kind = r.kind;
  g_picker.embedded = r.embedded;
  g_picker.patterns = std::move(r.patterns);
  g_picker.filter_label = std::move(r.filter_label);
  g_picker.on_pick = std::move(r.on_pick);
  const char* fallback = r.kind == 2 ? "Select folder" : r.kind == 1 ? "Save file" : "Select file";
  put(g_picker.title, r.title.empty() ? std::string(fallback) : r.title);

  std::string start;
  // The first usable start wins: the requested path, the current game file, the folder holding the
  // AppImage, HOME, then the working folder.
  if (is_regular_file(r.start_path) || is_folder(r.start_path)) {
    start = r.start_path;
  } else if (m && is_regular_file(m->rom_path)) {
    start = m->rom_path;
  } else if (const char* app = psx_env_get("KESH_APPIMAGE_PATH");
             app && *app && is_folder(fs::path(app).parent_path().string())) {
    start = fs::path(app).parent_path().string();
  } else if (const char* home = psx_env_get("HOME")) {
    start = home;
  } else {
    start = working_folder();
  }
  // Absolute from here on, so a relative name in the name field has one meaning: inside the folder shown.
  if (!start.empty()) {
    std::error_code ec;
    const fs::path abs = fs::absolute(start, ec);
    if (!ec) start = abs.lexically_normal().string();
    // A trailing slash would make the Up button stall, because the parent of "/games/" is
    // "/games". The size test keeps the root folder "/" whole.
    if (start.size() > 1 && start.back() == '/') start.pop_back();
  }
  // A file start preselects that file and shows the folder around it; a folder request takes just
  // the folder.
  if (is_regular_file(start)) {
    if (g_picker.kind != 2) put(g_picker.selected, start);
    start = fs::path(start).parent_path().string();
  }
  // HOME is taken unchecked above and the parent of a file may be unusable, so the folder is
  // tested once more before it is shown.
  if (!is_folder(start)) start = working_folder();
  put(g_picker.directory, start);
  g_picker.focus_name = true;
}

void builtin_picker_finish(const char* path) {
  PickCallback cb = std::move(g_picker.on_pick);
  // The path may point into g_picker; it is copied before the reset.
  const std::string answer = path ? path : "";
  // The state is reset before the callback runs, so a callback that opens the next browser keeps
  // it. Resetting afterwards would close that one.
  g_picker = BuiltinPickerState{};
  if (cb) cb(path ? answer.c_str() : nullptr);
}

// Compares the file name without regard to ASCII case. "*.bin" becomes the ending ".bin", which
// "GAME.BIN" matches as "game.bin". A star anywhere but in front is an ordinary character, and an
// empty pattern list accepts every name.
bool builtin_picker_matches(const char* path) {
  if (g_picker.patterns.empty()) return true;
  const std::string name = lower_ascii(file_name_of(path ? path : ""));
  for (const std::string& raw : g_picker.patterns) {
    const std::string p = lower_ascii(raw);
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p.size() > 1 && p[0] == '*') {
      const std::string tail = p.substr(1);
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    if (p == name) return true;
  }
  return false;
}

std::vector<PickerEntry> builtin_picker_list(const char* directory, int32_t kind, bool* opened) {
  std::vector<PickerEntry> rows;
  DIR* d = directory && *directory ? ::opendir(directory) : nullptr;
  if (opened) *opened = d != nullptr;
  if (!d) return rows;
  std::string base = directory;
  if (base.back() != '/') base += '/';
  while (const dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    const std::string full = base + e->d_name;
    bool dir;
    // The type in the directory entry saves a stat for plain files and folders. Links and entries
    // of unknown type are examined, so a link to a folder opens like one.
    if (e->d_type == DT_DIR) {
      dir = true;
    } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st{};
      if (::stat(full.c_str(), &st) != 0) continue;  // a dangling link or one denied
      dir = S_ISDIR(st.st_mode);
    } else {
      dir = false;
    }
    if (kind == 2 && !dir) continue;
    // Folders skip the name filter; otherwise the player could not walk through them to reach a
    // matching file.
    if (!dir && !builtin_picker_matches(full.c_str())) continue;
    rows.push_back({full, dir});
  }
  ::closedir(d);
  // Lower-case names are built once per row and sorted with the row's index, instead of being
  // rebuilt in every comparison.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(lower_ascii(file_name_of(rows[i].path)), i);
  std::sort(keys.begin(), keys.end(), [&rows](const auto& a, const auto& b) {
    if (rows[a.second].is_dir != rows[b.second].is_dir) return rows[a.second].is_dir;
    return a.first < b.first;
  });
  std::vector<PickerEntry> sorted;
  sorted.reserve(rows.size());
  // Rows are moved out only after sorting, because the comparison above reads them.
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  return sorted;
}

// On a bad choice this sets the message and leaves the browser open. On success g_picker has been
// reset, and the callback may have filled it again, so p no longer describes the finished request.
bool builtin_picker_confirm() {
  BuiltinPickerState& p = g_picker;
  if (p.kind == 2) {
    if (!is_folder(p.directory)) {
      put(p.message, tr("Open an existing folder first."));
      return false;
    }
    const std::string dir = p.directory;
    builtin_picker_finish(dir.c_str());
    return true;
  }
  fs::path chosen = p.selected;
  // A typed relative name means the folder shown, for opening as for saving.
  if (!chosen.empty() && !chosen.has_root_directory()) {
    std::error_code ec;
    const fs::path folder = fs::absolute(p.directory, ec);
    chosen = (ec ? fs::path(p.directory) : folder) / chosen;
  }
  if (p.kind == 1) {
    // A name ending in a slash, such as "saves/", has no file name part and is turned down like an
    // empty field.
    if (p.selected[0] == '\0' || !chosen.has_filename()) {
      put(p.message, tr("Type a file name to save as."));
      return false;
    }
    const std::string parent = chosen.parent_path().empty() ? std::string(p.directory) : chosen.parent_path().string();
    if (!is_folder(parent)) {
      put(p.message, tr("That folder does not exist."));
      return false;
    }
    std::error_code ec;
    if (fs::exists(chosen, ec) && !p.overwrite_armed) {
      put(p.message, tr("That file already exists. Press Overwrite to replace it."));
      // The first press stops here and turns the button into Overwrite; a second press with the
      // flag still set goes through.
      p.overwrite_armed = true;
      return false;
    }
    const std::string out = chosen.string();
    builtin_picker_finish(out.c_str());
    return true;
  }
  const std::string path = chosen.string();
  // A typed name passes the same filter as the listing, so typing cannot choose a file that the
  // list leaves out.
  if (p.selected[0] == '\0' || !is_regular_file(path) || !builtin_picker_matches(path.c_str())) {
    char msg[256];
    // The translated text is itself the format, so every translation has to keep exactly one %s.
    if (!p.filter_label.empty())
      std::snprintf(msg, sizeof msg, tr("Select an existing file matching: %s"), p.filter_label.c_str());
    else
      std::snprintf(msg, sizeof msg, "%s", tr("Select an existing file of the right type."));
    put(p.message, msg);
    return false;
  }
  builtin_picker_finish(path.c_str());
  return true;
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& th, bool in_popup) {
  BuiltinPickerState& p = g_picker;
  ImGui::TextColored(lng_vec4(th.accent), "%s", p.title);
  ImGui::TextColored(lng_vec4(th.text_muted), "%s", tr("Built-in browser (no desktop file-picker service required)"));
  if (!p.filter_label.empty()) ImGui::TextColored(lng_vec4(th.text_muted), tr("Showing: %s"), p.filter_label.c_str());
  ImGui::Dummy(ImVec2(0.0f, 6.0f));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500.0f);
  // The field edits p.directory in place, so the listing below follows the typing; Enter just runs
  // the check and sets or clears the message.
  if (ImGui::InputText("##builtin_picker_directory", p.directory, sizeof p.directory,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_folder(p.directory))
      p.message[0] = '\0';
    else
      put(p.message, tr("That folder does not exist or cannot be opened."));
  }
  if (ImGui::Button(tr("Up"), ImVec2(82.0f, 30.0f))) {
    const std::string parent = fs::path(p.directory).parent_path().string();
    // The parent of "/" is "/" again, so Up stays there. A single relative name has an empty
    // parent and is ignored.
    if (!parent.empty()) go_to(parent);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Home"), ImVec2(82.0f, 30.0f))) {
    if (const char* home = psx_env_get("HOME")) go_to(home);
  }

  bool opened = false;
  const std::vector<PickerEntry>& rows = cached_listing(p.directory, p.kind, &opened);
  if (!opened && p.message[0] == '\0') put(p.message, tr("Unable to open this folder."));
  // A clicked folder is remembered and entered after the list ends, so all rows drawn in this
  // frame belong to one folder.
  std::string navigate;
  bool have_navigate = false;
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0.0f, 300.0f), ImGuiChildFlags_Borders);
  ImGuiListClipper clipper;
  // Only the rows in view are submitted, which keeps long folders cheap to draw.
  clipper.Begin(static_cast<int>(rows.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const PickerEntry& e = rows[static_cast<size_t>(i)];
      const std::string name = file_name_of(e.path);
      // ImGui hides what follows "##" and uses it for the identifier; the full path keeps the rows
      // apart.
      const std::string label = (e.is_dir ? std::string("[Folder] ") + name : name) + "##" + e.path;
      const bool sel = !e.is_dir && e.path == p.selected;
      if (ImGui::Selectable(label.c_str(), sel, ImGuiSelectableFlags_AllowDoubleClick)) {
        if (e.is_dir) {
          navigate = e.path;
          have_navigate = true;
        } else {
          std::error_code ec;
          const fs::path abs = fs::absolute(e.path, ec);
          put(p.selected, ec ? e.path : abs.lexically_normal().string());
          p.message[0] = '\0';
        }
      }
    }
  }
  ImGui::EndChild();
  if (have_navigate) go_to(navigate);

  if (p.kind != 2) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(p.kind == 1 ? tr("Save as") : tr("File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Focus is asked for once per opened browser. Asking every frame would keep pulling the
    // keyboard back to this field.
    if (p.focus_name) {
      ImGui::SetKeyboardFocusHere();
      p.focus_name = false;
    }
    if (ImGui::InputText("##builtin_picker_selected", p.selected, sizeof p.selected)) p.overwrite_armed = false;
  }
  if (p.message[0]) ImGui::TextColored(lng_vec4(th.warn), "%s", p.message);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  const char* confirm = p.kind == 2                         ? "Use this folder"
                        : p.kind == 1 && p.overwrite_armed ? "Overwrite"
                        : p.kind == 1                      ? "Save here"
                                                           : "Use selected file";
  // Drawing stops after a press, since the state may already be reset or belong to another
  // request.
  if (ImGui::Button(tr(confirm), ImVec2(180.0f, 34.0f))) {
    // A callback that opens the next picker gets its popup opened again on the next frame.
    if (builtin_picker_confirm() && in_popup) ImGui::CloseCurrentPopup();
    return;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(110.0f, 34.0f))) {
    if (in_popup) ImGui::CloseCurrentPopup();
    builtin_picker_finish(nullptr);
  }
}

void draw_builtin_picker_modal(LauncherModel* m, const LauncherTheme& th) {
  // An embedded browser is drawn by the window that hosts it, so the modal stays out of the way.
  if (!g_picker.open || g_picker.embedded) return;
  const char* id = "##builtin_picker_modal";
  // The popup follows g_picker.open: a browser opened by the previous one's callback gets its
  // popup here on a later frame.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720.0f, 0.0f));
  if (ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
    draw_builtin_rom_picker_contents(m, th, true);
    ImGui::EndPopup();
  }
}
