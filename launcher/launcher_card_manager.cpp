/*
 * Turns the manager's requests into service calls and keeps the shared state that the window draws
 * from. Requests go through command(), which refills both views after a success and throws on
 * failure, leaving its callers to turn the text into the notice. A file choice takes two steps:
 * pick() stores one pending request with its callback, and answer_pick() later hands it to the
 * launcher's picker. Opening a file, closing and quitting pass through the guard, which
 * continue_guard() advances after each answer. start() must have created a service before
 * command() can run.
 */
#include "launcher/launcher_card_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "imgui.h"
#include "launcher/launcher_file_pick.h"
#include "launcher/launcher_model.h"

namespace fs = std::filesystem;

// ---- View model

namespace cardview {

std::string utf8_bytes(const fs::path& path) { return path.native(); }

// Copies the report's contents, so the view keeps no pointer into the service's memory. The
// selection is the only field carried over from the old view; a caller that loads another file
// must reset it to -1 itself.
void fill(View& v, const KeshLauncherCCardSnapshot* r) {
  if (!r) return;
  v.path = r->path ? fs::path(r->path) : fs::path();
  v.read_only = r->writable == 0;
  v.unavailable = r->unavailable ? r->unavailable : "";
  v.card = Card{};
  if (r->note && *r->note) v.card.notes.emplace_back(r->note);
  // Bit i is shown as block i + 1: a mask of binary 101 marks blocks 1 and 3 as used.
  for (int i = 0; i < 15; ++i) v.card.used[i] = (r->used_mask >> i) & 1;
  v.card.free_blocks = r->free_blocks;
  v.card.valid = r->valid != 0;
  v.card.editable = r->editable != 0;
  v.revision = r->revision;
  v.open = r->open != 0;
  v.dirty = r->dirty != 0;
  v.writable = r->writable != 0;
  for (uint64_t i = 0; i < r->save_count && r->saves; ++i) {
    const KeshLauncherCCardSave& s = r->saves[i];
    Save out;
    out.file_name = s.file_name;
    out.title = s.title;
    out.region = s.region;
    out.game_id = s.game_id;
    out.raw_title = s.raw_title;
    out.size = s.size;
    out.blocks.assign(s.block_count, 0);
    // Takes at most three frames, each of 256 four-byte pixels, so the copy reads 1024 bytes per
    // frame.
    for (uint32_t f = 0; f < s.frame_count && f < 3; ++f) {
      std::array<uint32_t, 256> px;
      std::memcpy(px.data(), s.frames[f], sizeof px);
      out.frames.push_back(px);
    }
    v.card.saves.push_back(std::move(out));
  }
  if (v.selected >= int32_t(v.card.saves.size())) v.selected = -1;
}

}  // namespace cardview

// ---- Commands

namespace card_manager_ui {

cardview::View cards[2];
bool open = false;
std::string notice;
bool details = false;
int32_t details_slot = 0;
bool exit_ready = false;
bool skip_backups = false;
Picker picker;
Guard guard;
SavePrompt save_prompt;
DeletePrompt delete_prompt;
// Set together with `service` by start() and cleared together by shutdown(); command() refuses to
// run without both.
const KeshLauncherCCardService* api = nullptr;
void* service = nullptr;

namespace {

const char* const kCopied = "Save copied to the other card draft. Use Save Card to write it.";


// A slot that still holds an open card keeps its path and state, and only the notice tells of the
// failure. An empty slot also records the path and reason for its pane to show.
void open_failed(int slot, const fs::path& path, const std::string& text) {
  notice = text;
  if (!cards[slot].open) {
    cards[slot].unavailable = text;
    cards[slot].path = path;
  }
}

}  // namespace

void command(KeshCardOp op, int slot, uint64_t index, int target_slot, const fs::path& path, bool confirmed,
             uint64_t expected_revision) {
  if (!service || !api) throw std::runtime_error("No card service");
  // The request holds a bare pointer into this string, so it must live until execute returns.
  const std::string text = cardview::utf8_bytes(path);
  KeshLauncherCCardRequest rq{};
  rq.op = op;
  rq.slot = slot;
  rq.target_slot = target_slot;
  rq.confirmed = confirmed ? 1 : 0;
  rq.index = index;
  // The sentinel becomes the revision of the slot's view at the moment of the call. Callers that
  // act on something chosen earlier pass the revision they captured then.
  rq.expected_revision =
      expected_revision == kCurrentRevision && slot >= 0 && slot < 2 ? cards[slot].revision : expected_revision;
  rq.path = text.c_str();
  char error[1024] = {};
  if (!api->execute || !api->execute(service, &rq, error, sizeof error)) {
    error[sizeof error - 1] = 0;
    // A refusal without words must still tell the user that nothing happened.
    throw std::runtime_error(error[0] ? error : "The card service refused the command without a reason.");
  }
  // Reached only after success, so a refused command leaves the views as they were. Both slots are
  // read again because a copy names two of them.
  if (api->snapshot)
    for (int s = 0; s < 2; ++s) cardview::fill(cards[s], api->snapshot(service, s));
}

// An empty target saves to the slot's own file, any other target goes through Save As. The result
// lets the unsaved-changes prompt continue only after a successful save.
bool save_now(int slot, const fs::path& target) {
  try {
    command(target.empty() ? KESH_CARD_OP_SAVE : KESH_CARD_OP_SAVE_AS, slot, 0, 0, target, true, kCurrentRevision);
  } catch (const std::exception& e) {
    notice = e.what();
    return false;
  }
  notice = saved_notice(slot);
  return true;
}

void copy_selected(int a) {
  const int32_t sel = cards[a].selected;
  if (sel < 0 || sel >= int32_t(cards[a].card.saves.size())) return;
  // Index and revision are captured together, since the copy may run much later, after a file for
  // the other slot has been picked and opened.
  const uint64_t rev = cards[a].revision;
  const int b = 1 - a;
  auto copy = [a, sel, rev, b] {
    noting([&] {
      command(KESH_CARD_OP_COPY_SAVE, a, uint64_t(sel), b, {}, false, rev);
      notice = kCopied;
    });
  };
  if (cards[b].open)
    copy();
  else
    request_open(b, copy);
}

std::string export_file_name(const std::string& save_name) {
  std::string out;
  // The unsigned cast keeps UTF-8 bytes from 0x80 up out of the control range, so they pass
  // unchanged. "A/B" becomes "A_B".
  for (char c : save_name) out += (c == '/' || c == '\\' || uint8_t(c) < 0x20 || c == 0x7F) ? '_' : c;
  if (out.empty() || out == "." || out == "..") out = "save";
  return out;
}

void request_export(int slot) {
  const cardview::View& v = cards[slot];
  if (!valid_selection(v)) return;
  const int32_t sel = v.selected;
  // The index means something only for this revision of the draft, so the callback sends both.
  const uint64_t rev = v.revision;
  const fs::path start = v.path.parent_path() / (export_file_name(v.card.saves[sel].file_name) + ".mcs");
  pick(cardpicker::Kind::export_save, start, [slot, sel, rev](const fs::path& p) {
    command(KESH_CARD_OP_EXPORT_SAVE, slot, uint64_t(sel), 0, p, false, rev);
    notice = "MCS exported. No card changed and no backup created.";
  });
}

void request_import(int slot) {
  pick(cardpicker::Kind::import_save, cards[slot].path.parent_path(), [slot](const fs::path& p) {
    // The revision is looked up when the path arrives, not when Import was pressed, because the
    // import refers to no earlier selection.
    command(KESH_CARD_OP_IMPORT_SAVE, slot, 0, 0, p, false, kCurrentRevision);
    notice = "Save imported into the draft. Use Save Card to write changes.";
  });
}

// Nothing is opened until a path is picked. A clean slot then continues at once; a dirty one
// leaves the guard set, and guard_popup() asks on a later frame. `action` runs after a successful
// open.
void request_open(int slot, std::function<void()> action) {
  pick(cardpicker::Kind::open_card, cards[slot].path, [slot, action](const fs::path& p) {
    guard.kind = 1;
    guard.slot = slot;
    guard.path = p;
    guard.action = action;
    if (!cards[slot].dirty) continue_guard();
  });
}

// Replacing the picker and guard also drops their stored callbacks, so none of them can run
// against the destroyed service.
void shutdown() {
  if (service && api && api->destroy) api->destroy(service);
  service = nullptr;
  api = nullptr;
  cards[0] = cardview::View{};
  cards[1] = cardview::View{};
  notice.clear();
  details = open = exit_ready = skip_backups = false;
  picker = Picker{};
  guard = Guard{};
  save_prompt = SavePrompt{};
  delete_prompt = DeletePrompt{};
}

void pick(cardpicker::Kind kind, const fs::path& start, PathCallback on_pick) {
  if (picker.active) throw std::runtime_error("A file selection is already pending");
  picker = Picker{true, kind, start, std::move(on_pick)};
}

// Called again after each answer. Closing or quitting with both cards dirty asks about slot 0,
// then slot 1, and ends only when neither is dirty.
void continue_guard() {
  switch (guard.kind) {
    case 3:
    case 4:
      if (cards[0].dirty) {
        guard.slot = 0;
      } else if (cards[1].dirty) {
        guard.slot = 1;
      } else {
        exit_ready = guard.kind == 4;
        open = details = false;
        guard.kind = 0;
      }
      return;
    case 1:
    case 2: {
      // Taken out of the guard first, so the guard is already free when the action runs.
      std::function<void()> action = std::move(guard.action);
      guard.action = nullptr;
      const int slot = guard.slot;
      try {
        command(KESH_CARD_OP_OPEN, slot, 0, 0, guard.path, false, kCurrentRevision);
      } catch (const std::exception& e) {
        open_failed(slot, guard.path, e.what());
        // The kind is still set here, so the action goes back for another attempt.
        guard.action = std::move(action);
        return;
      }
      guard.kind = 0;
      cards[slot].selected = -1;
      if (action) action();
      return;
    }
    default:
      return;
  }
}

std::string saved_notice(int slot) {
  return "Memory Card " + std::to_string(slot + 1) + (skip_backups ? " saved without backups." : " saved. Backups verified.");
}

bool valid_selection(const cardview::View& v) {
  return v.selected >= 0 && v.selected < int32_t(v.card.saves.size());
}

// Views keep their contents after the window closes, so dirty flags count only while it is open.
bool any_dirty() { return open && (cards[0].dirty || cards[1].dirty); }

std::string fit(const std::string& text, float width) {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  std::string t = text;
  while (!t.empty()) {
    // Steps back over continuation bytes to the start of the last character: for 61 C3 A9 the cut
    // moves from 2 to 1 and removes both bytes of the accented letter.
    size_t cut = t.size() - 1;
    while (cut > 0 && (uint8_t(t[cut]) & 0xC0) == 0x80) --cut;
    t.erase(cut);
    if (ImGui::CalcTextSize((t + "...").c_str()).x <= width) return t + "...";
  }
  return "...";
}

int icon_frame(size_t frame_count, double time) {
  if (frame_count == 0) return 0;
  // With three frames at 1.0 s, floor(1.0 / 0.22) is 4 and 4 % 3 shows frame 1. The zero check
  // above prevents a modulo by zero.
  const double period = frame_count == 2 ? 0.32 : 0.22;
  return int(uint64_t(std::floor(time / period)) % frame_count);
}

void start(LauncherModel* m) {
  const auto* table = static_cast<const KeshLauncherCCardService*>(m ? m->game.card_service : nullptr);
  if (open || !table || table->version != 1) return;
  notice.clear();
  exit_ready = details = false;
  // Ends the previous run's service, since closing the window does not. It clears the notice too,
  // so messages must be set after it.
  shutdown();
  api = table;
  service = api->create ? api->create() : nullptr;
  if (!service) {
    notice = "Cannot create card service";
    api = nullptr;
    return;
  }
  for (int slot = 0; slot < 2; ++slot) {
    const fs::path path = slot == 0 ? m->settings.Memcard1Path : m->settings.Memcard2Path;
    // Caught per slot, so a card that fails to open does not keep the other one or the window from
    // opening.
    try {
      command(KESH_CARD_OP_OPEN, slot, 0, 0, path, false, kCurrentRevision);
      cards[slot].selected = -1;
    } catch (const std::exception& e) {
      open_failed(slot, path, e.what());
    }
  }
  open = true;
}

bool allow_quit() {
  if (!any_dirty()) return true;
  guard = Guard{};
  guard.kind = 4;
  open = true;
  continue_guard();
  return false;
}

// The platform's card picker: the launcher's own file pick requests.
void answer_pick(LauncherModel* m) {
  if (!picker.active) return;
  // The request is taken out before it is answered, which frees the slot so that a callback can
  // call pick() again.
  Picker rq = std::move(picker);
  picker = Picker{};
  try {
    PickRequest pr;
    const bool cards_kind = rq.kind == cardpicker::Kind::open_card || rq.kind == cardpicker::Kind::save_card_as;
    pr.kind = rq.kind == cardpicker::Kind::save_card_as || rq.kind == cardpicker::Kind::export_save ? 1 : 0;
    pr.title = rq.kind == cardpicker::Kind::open_card      ? "Open memory card image"
               : rq.kind == cardpicker::Kind::save_card_as ? "Save memory card as"
               : rq.kind == cardpicker::Kind::import_save  ? "Import save (.mcs)"
                                                           : "Export save (.mcs)";
    if (cards_kind) {
      // A card is saved in the form it was opened in.
      pr.patterns = {"*.mcd", "*.mcr", "*.mc", "*.mem", "*.vgs", "*.gme", "*.psx"};
      pr.filter_label = "PS1 memory card (.mcd .mcr .mc .mem .vgs .gme .psx)";
    } else {
      pr.patterns = {"*.mcs"};
      pr.filter_label = "PS1 single save (.mcs)";
    }
    pr.start_path = cardview::utf8_bytes(rq.path);
    PathCallback cb = std::move(rq.on_pick);
    // Null or empty means nothing was chosen and the request just ends. Errors are caught inside
    // the callback because the surrounding try may be long gone when it runs.
    pr.on_pick = [cb](const char* path) {
      if (!path || !*path || !cb) return;
      noting([&] { cb(fs::path(path)); });
    };
    ui_pick(m, std::move(pr));
  } catch (const std::exception& e) {
    notice = e.what();
  }
}

}  // namespace card_manager_ui
