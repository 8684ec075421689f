// The memory-card manager: a modal window over the launcher where the two memory cards are edited as
// drafts of the host's card service (`KeshLauncherCCardService`, launcher_interface.h). The launcher
// keeps only views of the service's reports (`cardview`); disk files change only through the
// service's Save and Save As. Unsaved drafts stop closing, quitting and opening another file at a
// prompt first. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "state/launcher_interface.h"

struct LauncherModel;

namespace cardview {

struct Save {
  std::string file_name, title, region, game_id, raw_title;
  uint64_t size = 0;
  std::vector<int32_t> blocks;  // one entry per block; only the length is used
  std::vector<std::array<uint32_t, 256>> frames;
};

struct Card {
  std::vector<Save> saves;
  std::vector<std::string> notes;
  bool used[15] = {};
  int32_t free_blocks = 0;
  bool valid = false;
  bool editable = false;
};

struct View {
  std::filesystem::path path;
  bool read_only = false;
  Card card;
  std::string unavailable;
  int32_t selected = -1;
  uint64_t revision = 0;
  bool open = false;
  bool dirty = false;
  bool writable = false;
};

// The path's own bytes (UTF-8 on this platform).
std::string utf8_bytes(const std::filesystem::path& path);
// Fills the view from a report; a null report leaves it alone. A selection past the new saves is
// dropped.
void fill(View& view, const KeshLauncherCCardSnapshot* report);

}  // namespace cardview

namespace cardpicker {
enum class Kind : int32_t { open_card = 0, save_card_as = 1, import_save = 2, export_save = 3 };
struct Result {
  std::filesystem::path path;  // empty: cancelled
  std::string error;
};
}  // namespace cardpicker

namespace card_manager_ui {

using PathCallback = std::function<void(const std::filesystem::path&)>;

struct Picker {
  bool active = false;
  cardpicker::Kind kind = cardpicker::Kind::open_card;
  std::filesystem::path path;
  PathCallback on_pick;
};

struct Guard {
  int32_t kind = 0;  // 0 none, 1 open another file, 2 re-read the slot's file, 3 close the window, 4 quit
  int32_t slot = 0;
  std::filesystem::path path;
  std::function<void()> action;
  bool popup_open = false;
};

struct SavePrompt {
  bool active = false, popup_open = false;
  int32_t slot = 0;
  uint64_t revision = 0;
  std::filesystem::path target;  // empty: the slot's own file
};

struct DeletePrompt {
  bool active = false, popup_open = false;
  int32_t slot = 0;
  uint64_t index = 0, revision = 0;
  std::string file_name, title;
};

constexpr uint64_t kCurrentRevision = UINT64_MAX;

extern cardview::View cards[2];
extern bool open;
extern std::string notice;
extern bool details;
extern int32_t details_slot;
extern bool exit_ready;
extern bool skip_backups;  // this run saves without backup copies (the player ticked it)
extern Picker picker;
extern Guard guard;
extern SavePrompt save_prompt;
extern DeletePrompt delete_prompt;
extern const KeshLauncherCCardService* api;
extern void* service;

// Runs one command and refreshes both views; throws std::runtime_error with the service's message
// (a fallback text when the service gave none).
void command(KeshCardOp op, int slot, uint64_t index, int target_slot, const std::filesystem::path& path,
             bool confirmed, uint64_t expected_revision);
bool save_now(int slot, const std::filesystem::path& target);
void copy_selected(int slot);
void request_export(int slot);
void request_import(int slot);
void request_open(int slot, std::function<void()> action);
void shutdown();
// Throws "A file selection is already pending" while one is.
void pick(cardpicker::Kind kind, const std::filesystem::path& start, PathCallback on_pick);
void continue_guard();
// The text shortened by whole UTF-8 characters, with "...", to fit the width.
std::string fit(const std::string& text, float width);
// The suggested .mcs name of a save: its name with '/', '\\' and control characters replaced.
std::string export_file_name(const std::string& save_name);
// The icon frame shown at `time` seconds.
int icon_frame(size_t frame_count, double time);
bool any_dirty();
// The notice after a card saved.
std::string saved_notice(int slot);
// A save of the view is selected.
bool valid_selection(const cardview::View& v);
// Runs `fn`; a failure's text becomes the notice.
template <typename F>
void noting(F fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    notice = e.what();
  }
}

// Starts a manager run from the save panel: the service instance and both slots' cards.
void start(LauncherModel* model);
// The window, once a frame while `open`.
void draw(LauncherModel* model);
// The main loop's answer to a pending card pick, after drawing.
void answer_pick(LauncherModel* model);
// The main loop's quit request: false when it waits behind the unsaved-changes prompt.
bool allow_quit();

}  // namespace card_manager_ui
