// Every file or folder the launcher asks the user for is one PickRequest handed to ui_pick, which
// answers it with the desktop's own dialog when one runs, else with the launcher's built-in browser
// (one at a time: g_picker). The answer arrives through the request's callback from a later frame: the
// desktop dialog runs on a thread of its own while the window keeps drawing (ui_pick_poll hands its
// answer over); a null path means cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "overlay/launcher_theme.h"

struct LauncherModel;

using PickCallback = std::function<void(const char* path)>;

struct PickRequest {
  int32_t kind = 0;  // 0 open a file, 1 save a file, 2 choose a folder
  std::string title;
  std::vector<std::string> patterns;  // empty: every file
  std::string filter_label;
  std::string start_path;
  bool embedded = false;  // the browser draws inside the caller's window (the setup wizard)
  PickCallback on_pick;

  PickRequest() = default;
  PickRequest(PickRequest&&) = default;
  PickRequest& operator=(PickRequest&&) = default;
  PickRequest(const PickRequest&) = delete;
  PickRequest& operator=(const PickRequest&) = delete;
};

// The longest path a desktop dialog may answer with; a longer one is refused rather than cut.
constexpr size_t kPickPathCapacity = 1024;

// Set the first time a desktop dialog could not run; stays set for the run.
extern bool g_native_picker_failed;

// KESH_BUILTIN_FILE_PICKER set, not empty and not "0", "false" or "FALSE" (read at every call).
bool launcher_builtin_picker_forced();

void ui_pick(LauncherModel* model, PickRequest request);
// A desktop dialog is open (or closed with its answer not yet handed over); the window then takes no
// input and does not close.
bool ui_pick_native_open();
// Each frame: the answer of a desktop dialog that closed goes to its request.
void ui_pick_poll();
// Waits for an open desktop dialog to close and hands its answer over.
void ui_pick_wait();
// Drawn over the window while a desktop dialog is open.
void draw_file_dialog_notice(const LauncherTheme& th);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  PickCallback on_pick);
void ui_pick_folder(LauncherModel* model, const char* title, PickCallback on_pick);
PickRequest rom_pick_request(const LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded);
// The ROM request whose answer becomes the game file (launcher_model_set_rom); a cancel changes nothing.
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded);
PickRequest bios_pick_request(const LauncherModel* model, const char* title, bool embedded);
// The BIOS request whose answer goes to launcher_model_request_bios_path.
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);

// ---- The built-in browser
struct BuiltinPickerState {
  bool open = false;
  bool embedded = false;
  bool focus_name = false;
  int32_t kind = 0;
  char title[96] = "Select file";
  char directory[1024] = {};
  char selected[1024] = {};
  char message[256] = {};
  bool overwrite_armed = false;
  std::vector<std::string> patterns;
  std::string filter_label;
  PickCallback on_pick;
};
extern BuiltinPickerState g_picker;

struct PickerEntry {
  std::string path;
  bool is_dir;
};

// Drops any open request (its callback is never called) and opens the browser for this one.
void open_builtin_picker(const LauncherModel* model, PickRequest request);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& th, bool in_popup);
// Closes the browser, then hands the path (null: cancelled) to the request's callback.
void builtin_picker_finish(const char* path);
bool builtin_picker_matches(const char* path);
// The modal host of a browser that is not embedded; drawn every frame by the screen frame.
void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme& th);
// The rows of `directory` for a request kind, folders first, each group by lower-case name; `opened`
// false when the folder could not be read.
std::vector<PickerEntry> builtin_picker_list(const char* directory, int32_t kind, bool* opened);
// The confirm button's action (true when the browser finished).
bool builtin_picker_confirm();
