/*
 * Runs a settings menu as a state machine over a flat array of items, whose slash-separated
 * section paths give it sections and nested folders. No tree is stored: a page is found by
 * rescanning the items against the current path, so a row number has meaning just for the page it
 * was taken from. Key and pointer input meet in the same adjust and navigation functions, which
 * read and write values through the host's callbacks and then leave a short status. The focus
 * field chooses between the section list (0) and a page (1).
 */
#include "overlay/kesh_runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Status lifetimes in frames: confirmation prompts and text set by the host get the longer one,
// the "Saved" and "Done" notes the shorter.
constexpr int kStatusFrames = 180;
constexpr int kShortStatusFrames = 90;

// Items with a null or empty section are filed under "Settings", so they still get a page.
const char* item_path(const KeshRuntimeUiItem* item) {
  return item->section && item->section[0] ? item->section : "Settings";
}

// Rejects empty paths and empty pieces ("/A", "A/", "A//B"), so the text before the first slash is
// a usable section name. Items with a rejected path get no section and appear on no page.
bool valid_path(const char* p) {
  const size_t n = std::strlen(p);
  return n > 0 && p[0] != '/' && p[n - 1] != '/' && !std::strstr(p, "//");
}

bool section_valid(const KeshRuntimeUi* ui) { return ui->current_section < ui->section_count; }

// The page path: the section, or inside a folder the section, a slash and the folder path.
bool page_path(const KeshRuntimeUi* ui, char* out, size_t size) {
  if (!section_valid(ui)) return false;
  const char* sec = ui->section_names[ui->current_section];
  if (ui->folder_path[0])
    std::snprintf(out, size, "%s/%s", sec, ui->folder_path);
  else
    std::snprintf(out, size, "%s", sec);
  return true;
}

// Classifies an item against the page path: 0 not on the page, 1 item entry, 2 folder child (the
// child name's start and length in *child / *child_len).
int classify(const KeshRuntimeUiItem* item, const char* page, size_t page_len, const char** child, size_t* child_len) {
  const char* p = item_path(item);
  // A prefix match is not enough by itself: for page "Display", the path "DisplayX" also passes
  // here and is turned away below, because the character after the prefix is neither the end nor a
  // slash.
  if (!valid_path(p) || std::strncmp(p, page, page_len) != 0) return 0;
  const char next = p[page_len];
  if (next == '\0') return 1;
  if (next != '/' || p[page_len + 1] == '\0') return 0;
  const char* rest = p + page_len + 1;
  // Only the next piece names the child: on page "Display", the path "Display/HUD/Edge" gives
  // "HUD" with length 3. The name is not terminated there, so callers must use the length.
  const char* slash = std::strchr(rest, '/');
  *child = rest;
  *child_len = slash ? size_t(slash - rest) : std::strlen(rest);
  return 2;
}

// Walks the current page; stops at entry `want` (or counts all with want = SIZE_MAX). Returns the
// number of entries seen; *item / name describe entry `want` when reached.
size_t walk(const KeshRuntimeUi* ui, size_t want, const KeshRuntimeUiItem** item, char* name, size_t size,
            bool* found) {
  *found = false;
  char page[kKeshRuiFolderPathSize + 128];
  if (!page_path(ui, page, sizeof page)) return 0;
  const size_t page_len = std::strlen(page);
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const KeshRuntimeUiItem* it = &ui->desc.items[i];
    const char* child = nullptr;
    size_t child_len = 0;
    const int k = classify(it, page, page_len, &child, &child_len);
    if (k == 0) continue;
    if (k == 2) {
      bool dup = false;
      // A folder is listed once, at the place of the first item below it. Earlier items are
      // classified again instead of keeping a list of seen names, which needs no memory but makes
      // the walk quadratic in the item count.
      for (size_t j = 0; j < i && !dup; ++j) {
        const char* c2 = nullptr;
        size_t l2 = 0;
        if (classify(&ui->desc.items[j], page, page_len, &c2, &l2) == 2 && l2 == child_len &&
            std::strncmp(c2, child, child_len) == 0)
          dup = true;
      }
      if (dup) continue;
    }
    // Tested before n is advanced, so n is the index of this entry. With want = SIZE_MAX the test
    // does not match and the loop runs on to give the full count.
    if (n == want) {
      *found = true;
      if (k == 1) {
        *item = it;
        if (name && size) name[0] = '\0';
      } else {
        *item = nullptr;
        // An item leaves the name empty and a folder leaves the item null, which is how callers
        // tell them apart. A folder name too long for the buffer is cut to size - 1 characters.
        if (name && size) {
          const size_t c = child_len < size - 1 ? child_len : size - 1;
          std::memcpy(name, child, c);
          name[c] = '\0';
        }
      }
      return n + 1;
    }
    ++n;
  }
  return n;
}

// On failure *item and name are left as they were, so callers set them beforehand and test the
// result first.
bool entry_at(const KeshRuntimeUi* ui, size_t index, const KeshRuntimeUiItem** item, char* name, size_t size) {
  bool found = false;
  walk(ui, index, item, name, size, &found);
  return found;
}

// Without an enabled callback, items count as enabled.
int enabled_of(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item) {
  return ui->desc.enabled ? ui->desc.enabled(ui->desc.user, item) : 1;
}

// Puts the selection on row 0, or, when bit 0 of nav_flags is set, on the first row that is a
// folder or an enabled item. If the whole page is disabled, row 0 stays selected. The path must
// already be updated, since the rows are read from the current page.
void select_first_row(KeshRuntimeUi* ui) {
  ui->selected_row = 0;
  if (!(ui->desc.nav_flags & 1)) return;
  const size_t n = kesh_runtime_ui_page_entry_count(ui);
  for (size_t r = 0; r < n; ++r) {
    const KeshRuntimeUiItem* item = nullptr;
    char name[96];
    if (!entry_at(ui, r, &item, name, sizeof name)) break;
    if (!item || enabled_of(ui, item)) {
      ui->selected_row = r;
      return;
    }
  }
}

// Empty or null text clears the status at once, because the frame count then becomes 0 whatever
// the caller passed.
void show_status(KeshRuntimeUi* ui, const char* text, int frames) {
  std::snprintf(ui->status, sizeof ui->status, "%s", text ? text : "");
  ui->status_fraction = 0.0f;
  ui->status_frames = ui->status[0] ? frames : 0;
}

// A successful change also drops a half-finished confirmation, so the action that asked for it
// needs two new presses.
void note_saved(KeshRuntimeUi* ui, const char* text) {
  show_status(ui, text, kShortStatusFrames);
  ui->pending_confirm = nullptr;
}

void clear_folder(KeshRuntimeUi* ui) {
  ui->folder_path[0] = '\0';
  ui->folder_depth = 0;
}

// True just for an existing row that is a folder; an item or a row past the end gives false.
bool folder_entry(const KeshRuntimeUi* ui, size_t row, char* name, size_t size) {
  const KeshRuntimeUiItem* item = nullptr;
  return entry_at(ui, row, &item, name, size) && !item;
}

}  // namespace

KeshRuntimeUi* kesh_runtime_ui_create(const KeshRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  auto* ui = static_cast<KeshRuntimeUi*>(std::calloc(1, sizeof(KeshRuntimeUi)));
  if (!ui) return nullptr;
  // A shallow copy: the item array, its strings and the callbacks' user data stay where the caller
  // has them and must outlive the menu.
  ui->desc = *desc;
  ui->backdrop_dim = 150.0f / 255.0f;
  ui->menu_opacity = 1.0f;
  // One slot per item covers the worst case, in which each item names a section of its own. The
  // zeroed block also lets destroy free the std_ pointers of a menu that never got them.
  ui->section_names = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
  if (!ui->section_names) {
    std::free(ui);
    return nullptr;
  }
  for (size_t i = 0; i < desc->item_count; ++i) {
    const char* p = item_path(&desc->items[i]);
    if (!valid_path(p)) continue;
    const char* slash = std::strchr(p, '/');
    // The section is the part before the first slash, so "Display" and "Display/HUD" share one
    // entry. Sections keep the order in which the items first mention them.
    const size_t len = slash ? size_t(slash - p) : std::strlen(p);
    bool known = false;
    for (size_t s = 0; s < ui->section_count && !known; ++s)
      known = std::strlen(ui->section_names[s]) == len && std::strncmp(ui->section_names[s], p, len) == 0;
    if (known) continue;
    char* name = static_cast<char*>(std::malloc(len + 1));
    if (!name) continue;  // left out
    std::memcpy(name, p, len);
    name[len] = '\0';
    ui->section_names[ui->section_count++] = name;
  }
  return ui;
}

void kesh_runtime_ui_destroy(KeshRuntimeUi* ui) {
  if (!ui) return;
  // Comes before the frees, so the host can still query the menu from the callback.
  if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
  for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->section_names[s]);
  // The std_ arrays belong to the menu when it was made by the standard constructor and are null
  // otherwise. One of them is the array desc.items points to, so items handed out earlier become
  // invalid here.
  std::free(ui->section_names);
  std::free(ui->std_items);
  std::free(ui->std_view_labels);
  std::free(ui->std_view_values);
  std::free(ui->std_confirm);
  std::free(ui);
}

int kesh_runtime_ui_is_open(const KeshRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

// Calling this on an open menu goes back to the section list without a second visibility callback.
// The current section is kept in both cases.
void kesh_runtime_ui_open(KeshRuntimeUi* ui) {
  if (!ui) return;
  clear_folder(ui);
  ui->focus = 0;
  ui->selected_row = 0;
  if (!ui->open) {
    ui->pointer_pressed = 0;
    ui->open = 1;
    // The callback comes after the state is set, so a query made from inside it sees an open menu.
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
  }
}

void kesh_runtime_ui_close(KeshRuntimeUi* ui) {
  if (!ui) return;
  ui->text_active = 0;
  // Runs even when the menu is already closed. Removing the prompt along with the pending item
  // keeps a "press again" text from outliving the press it refers to.
  if (ui->pending_confirm) {
    show_status(ui, "", 0);
    ui->pending_confirm = nullptr;
  }
  if (!ui->open) return;
  clear_folder(ui);
  ui->open = 0;
  ui->focus = 0;
  ui->pointer_pressed = 0;
  if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
}

// An index out of range changes nothing. The menu is not opened here, so a caller that needs it
// visible must open it first, as open_section does.
void kesh_runtime_ui_enter_section(KeshRuntimeUi* ui, size_t index) {
  if (!ui || index >= ui->section_count) return;
  ui->current_section = index;
  clear_folder(ui);
  ui->focus = 1;
  select_first_row(ui);
}

int kesh_runtime_ui_open_section(KeshRuntimeUi* ui, const char* name) {
  if (!ui) return 0;
  // A null or unknown name falls back to the first section.
  size_t index = 0;
  for (size_t s = 0; name && s < ui->section_count; ++s)
    if (std::strcmp(ui->section_names[s], name) == 0) {
      index = s;
      break;
    }
  // Opening must come first, since it sets focus to 0 and would undo the section entry.
  kesh_runtime_ui_open(ui);
  kesh_runtime_ui_enter_section(ui, index);
  return 1;
}

void kesh_runtime_ui_leave_section(KeshRuntimeUi* ui) {
  if (!ui) return;
  ui->focus = 0;
  ui->selected_row = 0;
  clear_folder(ui);
}

int kesh_runtime_ui_enter_folder(KeshRuntimeUi* ui, size_t row) {
  // The depth limit bounds the index into saved_rows, which is written below.
  if (!ui || ui->folder_depth >= kKeshRuiMaxDepth || !section_valid(ui)) return 0;
  char name[kKeshRuiFolderPathSize];
  if (!folder_entry(ui, row, name, sizeof name) || !name[0]) return 0;
  const size_t cur = std::strlen(ui->folder_path);
  // The slash is counted only when there is already a path: from "A" to "A/BC", cur is 1 and add
  // is 3. The check that follows leaves one byte for the terminator and refuses the folder without
  // changing any state.
  const size_t add = std::strlen(name) + (cur ? 1 : 0);
  if (cur + add > kKeshRuiFolderPathSize - 1) return 0;
  // Remembers the row of the folder itself, so leaving it puts the selection back on it.
  ui->saved_rows[ui->folder_depth++] = row;
  if (cur) ui->folder_path[cur] = '/';
  // The extra byte copies the terminator, which the slash may just have overwritten.
  std::memcpy(ui->folder_path + cur + (cur ? 1 : 0), name, std::strlen(name) + 1);
  // Needs the new path in place, as it looks for a row on the folder's own page.
  select_first_row(ui);
  return 1;
}

int kesh_runtime_ui_leave_folder(KeshRuntimeUi* ui) {
  if (!ui || !ui->folder_path[0]) return 0;
  // Cuts the last piece: "A/B" becomes "A", and a path without a slash becomes empty, which is the
  // section's top page.
  char* slash = std::strrchr(ui->folder_path, '/');
  if (slash)
    *slash = '\0';
  else
    ui->folder_path[0] = '\0';
  // Takes back the row pushed by enter_folder, so pushes and pops must stay paired with the pieces
  // of folder_path.
  if (ui->folder_depth > 0)
    ui->selected_row = ui->saved_rows[--ui->folder_depth];
  else
    ui->selected_row = 0;
  return 1;
}

void kesh_runtime_ui_hint(const KeshRuntimeUi* ui, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* accept = ui && ui->desc.accept_label ? ui->desc.accept_label : "Select";
  const char* back = ui && ui->desc.back_label ? ui->desc.back_label : "Back";
  std::snprintf(out, size, "%s  Select    %s  Back    D-pad / Arrows  Navigate", accept, back);
}

void kesh_runtime_ui_page_title(const KeshRuntimeUi* ui, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  // Tiny buffers get an empty title, since the loop's spare bytes would leave no room for text.
  if (!ui || size <= 4 || !section_valid(ui)) return;
  char path[kKeshRuiFolderPathSize + 128];
  page_path(ui, path, sizeof path);
  size_t n = 0;
  for (const char* p = path; *p; ++p) {
    // Each slash is shown as a three-byte separator, so "Display/HUD" becomes "Display > HUD". It
    // is copied whole or not at all, so a title that is cut short has no partial separator.
    const char* piece = *p == '/' ? " > " : nullptr;
    const size_t len = piece ? 3 : 1;
    if (n + len + 5 > size) break;  // keeps at least 5 bytes spare
    if (piece)
      std::memcpy(out + n, piece, 3);
    else
      out[n] = *p;
    n += len;
  }
  out[n] = '\0';
}

size_t kesh_runtime_ui_page_entry_count(const KeshRuntimeUi* ui) {
  if (!ui) return 0;
  bool found = false;
  const KeshRuntimeUiItem* item = nullptr;
  // No entry can have this index, so the walk counts the whole page.
  return walk(ui, SIZE_MAX, &item, nullptr, 0, &found);
}

const KeshRuntimeUiItem* kesh_runtime_ui_page_entry(const KeshRuntimeUi* ui, size_t index, char* name, size_t size) {
  if (!ui) return nullptr;
  const KeshRuntimeUiItem* item = nullptr;
  // Cleared first, so a row past the end gives an empty name. A null result alone can mean a
  // folder or no entry; a non-empty name marks the folder.
  if (name && size) name[0] = '\0';
  if (!entry_at(ui, index, &item, name, size)) return nullptr;
  return item;
}

size_t kesh_runtime_ui_section_item_count(const KeshRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* p = ui->desc.items[i].section ? ui->desc.items[i].section : "";
    // Compares the full path, so items inside the section's folders are not counted. The function
    // below uses the same test, which keeps its index range equal to this count.
    n += std::strcmp(p, ui->section_names[section]) == 0;
  }
  return n;
}

const KeshRuntimeUiItem* kesh_runtime_ui_section_item(const KeshRuntimeUi* ui, size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* p = ui->desc.items[i].section ? ui->desc.items[i].section : "";
    // The counter drops only on a match, thanks to the short circuit. For n = 1, the first match
    // sees 1 and leaves 0, and the second match is returned.
    if (std::strcmp(p, ui->section_names[section]) == 0 && n-- == 0) return &ui->desc.items[i];
  }
  return nullptr;
}

// The row functions treat the section list and the page as one kind of list. This one, the
// selected row and view_row must agree on focus, or a row index would refer to the wrong list.
size_t kesh_runtime_ui_view_row_count(const KeshRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->focus ? kesh_runtime_ui_page_entry_count(ui) : ui->section_count;
}

size_t kesh_runtime_ui_view_selected_row(const KeshRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->focus ? ui->selected_row : ui->current_section;
}

int kesh_runtime_ui_item_enabled(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item) {
  if (!ui) return 0;
  return enabled_of(ui, item);
}

int kesh_runtime_ui_current_value(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, int* out) {
  if (!ui || !item || !out || !ui->desc.get) return 0;
  return ui->desc.get(ui->desc.user, item, out) ? 1 : 0;
}

int kesh_runtime_ui_current_text(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  if (!ui || !item || !ui->desc.text_get) return 0;
  // The getter may have written part of a text before failing, so the buffer is emptied again. On
  // success the last byte is forced to zero in case the getter filled the buffer without a
  // terminator.
  if (!ui->desc.text_get(ui->desc.user, item, buf, size)) {
    buf[0] = '\0';
    return 0;
  }
  buf[size - 1] = '\0';
  return 1;
}

void kesh_runtime_ui_item_value(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!ui || !item) return;
  // Value text is held to 95 characters plus the terminator, even in a larger buffer.
  const size_t cap = size < 96 ? size : 96;
  if (item->kind == KESH_RUI_ACTION) {
    std::snprintf(out, cap, ">");
    return;
  }
  if (item->kind == KESH_RUI_TEXT) {
    kesh_runtime_ui_current_text(ui, item, out, cap);
    return;
  }
  int v = 0;
  // A value that cannot be read shows as "?", which keeps it apart from a real 0 or "Off".
  if (!kesh_runtime_ui_current_value(ui, item, &v)) {
    std::snprintf(out, cap, "?");
    return;
  }
  if (item->kind == KESH_RUI_TOGGLE) {
    std::snprintf(out, cap, "%s", v ? "On" : "Off");
    return;
  }
  if (item->kind == KESH_RUI_CHOICE && item->choices && item->choice_count > 0) {
    long index = -1;
    // With a values array, the label is found by searching for the value; without one, labels run
    // upward from min, so min 1 and value 3 give index 2. The subtraction is done in 64 bits
    // because two ints can be too far apart for an int. A value outside the choices keeps -1 and
    // shows as "?".
    if (item->values) {
      for (size_t i = 0; i < item->choice_count; ++i)
        if (item->values[i] == v) {
          index = long(i);
          break;
        }
    } else if (v >= item->min && size_t(int64_t(v) - item->min) < item->choice_count) {
      index = long(int64_t(v) - item->min);
    }
    const char* label = index >= 0 ? item->choices[index] : nullptr;
    std::snprintf(out, cap, "%s", index >= 0 ? (label ? label : "") : "?");
    return;
  }
  // Reached by ranges, and by choices that have no labels and so show their number.
  std::snprintf(out, cap, "%d", v);
}

int kesh_runtime_ui_view_row(const KeshRuntimeUi* ui, size_t index, KeshRuntimeUiRow* out) {
  if (!ui || !out) return 0;
  // Zeroed up front, so a failed call leaves an empty row, and sections and folders keep a null
  // item and an empty value.
  std::memset(out, 0, sizeof *out);
  if (!ui->focus) {
    if (index >= ui->section_count) return 0;
    std::snprintf(out->label, sizeof out->label, "%s", ui->section_names[index]);
    out->enabled = 1;
    return 1;
  }
  const KeshRuntimeUiItem* item = nullptr;
  char name[96];
  if (!entry_at(ui, index, &item, name, sizeof name)) return 0;
  if (!item) {
    std::snprintf(out->label, sizeof out->label, "%s", name);
    out->enabled = 1;
    return 1;
  }
  out->item = item;
  std::snprintf(out->label, sizeof out->label, "%s", item->label ? item->label : "");
  out->enabled = enabled_of(ui, item);
  kesh_runtime_ui_item_value(ui, item, out->value, sizeof out->value);
  return 1;
}

int kesh_runtime_ui_commit_text(KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, const char* text) {
  if (!ui || !item || !text || !ui->desc.text_set) return 0;
  if (!ui->desc.text_set(ui->desc.user, item, text)) return 0;
  note_saved(ui, "Saved");
  // Called after the note is shown, so a status the host sets from here replaces "Saved".
  if (ui->desc.changed) ui->desc.changed(ui->desc.user);
  return 1;
}

int kesh_runtime_ui_wants_text_input(const KeshRuntimeUi* ui) { return ui && ui->open && ui->text_active ? 1 : 0; }

const char* kesh_runtime_ui_confirm_prompt(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item) {
  if (!ui || !item || !ui->std_confirm || !ui->std_items) return nullptr;
  // The index comes from pointer distance, so the item must be an element of the menu's own array;
  // a copy of one gets no prompt. Extra items in that array have a null entry and act on the first
  // press.
  if (item < ui->std_items || item >= ui->std_items + ui->desc.item_count) return nullptr;
  return ui->std_confirm[item - ui->std_items];
}

void kesh_runtime_ui_set_status(KeshRuntimeUi* ui, const char* text) {
  if (!ui) return;
  show_status(ui, text, kStatusFrames);
  // Replacing the text removes the prompt from view, so the confirmation it asked for is dropped
  // too.
  ui->pending_confirm = nullptr;
}

// Two-press confirmation: the first call shows the prompt, stores the item and returns 0; the
// second returns 1 if it names the same item while the status is still running. A different item
// starts over with its own prompt. Items are matched by id text, and one without an id does not
// match.
int kesh_runtime_ui_confirm(KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, const char* prompt) {
  if (!ui || !item) return 0;
  const KeshRuntimeUiItem* p = ui->pending_confirm;
  if (p && ui->status_frames > 0 && p->id && item->id && std::strcmp(p->id, item->id) == 0) {
    ui->pending_confirm = nullptr;
    return 1;
  }
  show_status(ui, prompt ? prompt : "Press again to confirm", kStatusFrames);
  ui->pending_confirm = item;
  return 0;
}

// Both values are fractions and are held to 0 to 1, so 1.5 becomes 1.
void kesh_runtime_ui_set_backdrop(KeshRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  ui->backdrop_dim = clamp01(dim);
  ui->menu_opacity = clamp01(opacity);
}

// A null argument empties its part; emptying both hides the toast.
void kesh_runtime_ui_set_toast(KeshRuntimeUi* ui, const char* title, const char* text) {
  if (!ui) return;
  std::snprintf(ui->toast_title, sizeof ui->toast_title, "%s", title ? title : "");
  std::snprintf(ui->toast_text, sizeof ui->toast_text, "%s", text ? text : "");
}

int kesh_runtime_ui_toast_visible(const KeshRuntimeUi* ui) {
  return ui && (ui->toast_title[0] || ui->toast_text[0]) ? 1 : 0;
}

// Changes or activates the selected row. Callers pass activate for an accept press and 0 for left
// or right, and repeat for a held key, which works for ranges and choices but not for folders,
// toggles, actions and text. The host callbacks must not destroy the menu, since it is used again
// after they return.
void kesh_runtime_ui_adjust_current(KeshRuntimeUi* ui, int direction, int activate, int repeat) {
  if (!ui || !section_valid(ui)) return;
  const KeshRuntimeUiItem* item = nullptr;
  char name[kKeshRuiFolderPathSize];
  if (!entry_at(ui, ui->selected_row, &item, name, sizeof name)) return;
  if (!item) {
    if (activate && !repeat && name[0] && ui->folder_depth < kKeshRuiMaxDepth)
      kesh_runtime_ui_enter_folder(ui, ui->selected_row);
    return;
  }
  if (!enabled_of(ui, item)) return;
  const KeshRuntimeUiDesc& d = ui->desc;
  if (item->kind == KESH_RUI_ACTION) {
    if (!activate || repeat || !d.action) return;
    // Only items with a stored prompt need a second press. The first press returns here before the
    // action runs.
    if (const char* prompt = kesh_runtime_ui_confirm_prompt(ui, item))
      if (!kesh_runtime_ui_confirm(ui, item, prompt)) return;
    if (d.action(d.user, item)) note_saved(ui, "Done");
    return;
  }
  if (item->kind == KESH_RUI_TEXT) {
    if (!activate || repeat) return;
    // The buffer is filled before the flag is raised, so text entry starts from the current value,
    // or from empty text if it cannot be read.
    kesh_runtime_ui_current_text(ui, item, ui->text_buf, sizeof ui->text_buf);
    ui->text_active = 1;
    return;
  }
  if (!d.get || !d.set) return;
  int cur = 0;
  if (!d.get(d.user, item, &cur)) return;
  int next = cur;
  // Zero counts as forward, and an accept press passes 1, so accepting a range or choice moves it
  // one step up.
  const int dir = direction < 0 ? -1 : 1;
  if (item->kind == KESH_RUI_TOGGLE) {
    if (repeat) return;
    // Any non-zero value counts as on and goes to 0, whichever direction was pressed.
    next = cur == 0 ? 1 : 0;
  } else if (item->kind == KESH_RUI_RANGE) {
    const int step = item->step < 1 ? 1 : item->step;
    // Added in 64 bits so the sum cannot overflow before it is clamped. With max 100 and step 5,
    // 98 becomes 103 and then 100. Ranges stop at their ends, while choices wrap.
    int64_t v = int64_t(cur) + int64_t(dir) * step;
    if (v < item->min) v = item->min;
    if (v > item->max) v = item->max;
    next = int(v);
  } else if (item->kind == KESH_RUI_CHOICE) {
    // Without a choice count, the number of options comes from the range: min 0 and max 2 give 3.
    const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
    if (n < 1) return;
    if (item->values) {
      // A current value missing from the array is treated as index 0, so a step forward lands on
      // the second value.
      int64_t index = 0;
      for (int64_t i = 0; i < n; ++i)
        if (item->values[i] == cur) {
          index = i;
          break;
        }
      // Adding n keeps the left operand from going negative: index 0 with dir -1 and n 3 gives 2,
      // the last value.
      next = item->values[(index + dir + n) % n];
    } else {
      // The remainder of a negative number is negative in C++, so n is added and the remainder
      // taken again. For min 0, n 3, cur 0 and dir -1: -1, then 2, then 2. This also brings a
      // value from outside the range back into it.
      const int64_t off = ((int64_t(cur) - item->min + dir) % n + n) % n;
      next = int(item->min + off);
    }
  } else {
    return;
  }
  // A range already at its end, or a choice with one option, is neither written nor reported as
  // saved.
  if (next == cur) return;
  if (!d.set(d.user, item, next)) return;
  note_saved(ui, "Saved");
  if (d.changed) d.changed(d.user);
}

// Returns 1 when the menu consumed the input. While open it takes all input, releases and unknown
// codes included, so none reaches the game; while closed it takes just a fresh toggle press.
int kesh_runtime_ui_handle_input(KeshRuntimeUi* ui, int input, int pressed, int repeat) {
  if (!ui) return 0;
  // Any key event cancels a pointer press in progress, since the rows under the pointer may change
  // before it is released.
  ui->pointer_pressed = 0;
  if (!ui->open) {
    if (input != KESH_RUI_IN_TOGGLE || pressed != 1 || repeat) return 0;
    clear_folder(ui);
    ui->selected_row = 0;
    ui->open = 1;
    ui->focus = 0;
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
    return 1;
  }
  if (!pressed) return 1;
  switch (input) {
    case KESH_RUI_IN_TOGGLE:
      if (!repeat) kesh_runtime_ui_close(ui);
      return 1;
    case KESH_RUI_IN_BACK:
      // A held back key does nothing more, so one long press cannot run from a folder all the way
      // out of the menu.
      if (repeat) return 1;
      if (!ui->focus)
        kesh_runtime_ui_close(ui);
      else if (ui->folder_path[0])
        kesh_runtime_ui_leave_folder(ui);
      else
        ui->focus = 0, ui->selected_row = 0, ui->folder_depth = 0;
      return 1;
    case KESH_RUI_IN_UP:
    case KESH_RUI_IN_DOWN: {
      // The cast of -1 wraps to the largest size_t, and adding it to row + n wraps back to row + n
      // - 1. With 5 rows, up from row 0 gives 4 and down from row 4 gives 0.
      const int dir = input == KESH_RUI_IN_UP ? -1 : 1;
      if (!ui->focus) {
        if (ui->section_count)
          ui->current_section = (ui->current_section + ui->section_count + size_t(dir)) % ui->section_count;
        return 1;
      }
      const size_t n = kesh_runtime_ui_page_entry_count(ui);
      if (!n) return 1;
      // The page may have changed since the row was stored, so a row past the end starts over from
      // 0.
      size_t row = ui->selected_row < n ? ui->selected_row : 0;
      if (!(ui->desc.nav_flags & 1)) {
        ui->selected_row = (row + n + size_t(dir)) % n;
        return 1;
      }
      // Steps over disabled items. At most n tries reach each row once and come back to the start,
      // so a page with nothing to select leaves the selection alone and the loop still ends.
      for (size_t tries = 0; tries < n; ++tries) {
        row = (row + n + size_t(dir)) % n;
        const KeshRuntimeUiItem* item = nullptr;
        // A few bytes are enough, because only the item pointer is used here.
        char name[8];
        if (entry_at(ui, row, &item, name, sizeof name) && (!item || enabled_of(ui, item))) {
          ui->selected_row = row;
          return 1;
        }
      }
      return 1;
    }
    case KESH_RUI_IN_LEFT:
    case KESH_RUI_IN_RIGHT:
      if (ui->focus) kesh_runtime_ui_adjust_current(ui, input == KESH_RUI_IN_LEFT ? -1 : 1, 0, repeat);
      return 1;
    case KESH_RUI_IN_ACCEPT:
      if (ui->focus) {
        kesh_runtime_ui_adjust_current(ui, 1, 1, repeat);
      } else if (!repeat && section_valid(ui)) {
        ui->focus = 1;
        clear_folder(ui);
        select_first_row(ui);
      }
      return 1;
    default:
      return 1;
  }
}

namespace {

// A template for one built-in item. The bit is its place in standard_flags, and rows that share a
// bit are switched on together.
struct StdRow {
  int bit;
  const char* id;
  const char* section;
  const char* label;
  int32_t kind, min, max, step;  // max -1: filled from the descriptor
  const char* const* choices;
  size_t choice_count;
  const char* help;
  const char* confirm;
};

// Labels are looked up by value minus min, so their order must follow the setting's numbers, and
// the lengths must match choice_count in the rows below.
const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTexFilter[] = {"Nearest", "Linear"};
const char* const kFmvFilter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Marks a maximum that must be replaced before use; the standard constructor does so by bit
// number, so a new row with this marker needs a line there too.
constexpr int32_t kFromDesc = -1;
// Table order is menu order, for the sections as well as for the items in them. The two menu
// appearance rows share bit 19.
const StdRow kStdRows[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", KESH_RUI_CHOICE, 0, 2, 1, kFullscreen, 3,
     "Choose windowed or fullscreen output.", nullptr},
    {1, "display.window_scale", "Display", "Window scale", KESH_RUI_RANGE, 1, kFromDesc, 1, nullptr, 0,
     "Resize the window in native-size steps.", nullptr},
    {2, "display.view_mode", "Display", "View mode", KESH_RUI_CHOICE, 0, 2, 1, nullptr, 0,
     "Native, fixed widescreen, or live window aspect.", nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Anchor status groups to widescreen edges.", nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", KESH_RUI_RANGE, 0, 100, 10, nullptr, 0,
     "How dark the game gets behind a menu.", nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", KESH_RUI_RANGE, 0, 100, 10, nullptr, 0,
     "How solid the menus' backgrounds are.", nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Snap output to whole native-pixel multiples.", nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Smooth the final game image.", nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", KESH_RUI_CHOICE, 0, 1, 1, kTexFilter, 2,
     "Choose nearest or linear sampling.", nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", KESH_RUI_CHOICE, 0, 3, 1, kFmvFilter, 4,
     "Choose how full-motion video is scaled up.", nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", KESH_RUI_RANGE, 1, kFromDesc, 1, nullptr, 0,
     "Set the internal rendering resolution.", nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Use display-aware handheld color correction.", nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Simulate the original LCD response.", nullptr},
    {10, "audio.enabled", "Audio", "Audio", KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0, "Enable or mute game audio output.",
     nullptr},
    {11, "audio.volume", "Audio", "Volume", KESH_RUI_RANGE, 0, 100, 5, nullptr, 0, "Set the in-game mixer volume.",
     nullptr},
    {12, "system.resume", "System", "Resume game", KESH_RUI_ACTION, 0, 0, 0, nullptr, 0,
     "Close settings and return to the game.", nullptr},
    {21, "system.state_slot", "System", "State slot", KESH_RUI_RANGE, 1, kFromDesc, 1, nullptr, 0,
     "The slot Save state and Load state use.", nullptr},
    {13, "system.save_state", "System", "Save state", KESH_RUI_ACTION, 0, 0, 0, nullptr, 0, "Save the current state.",
     nullptr},
    {14, "system.load_state", "System", "Load state", KESH_RUI_ACTION, 0, 0, 0, nullptr, 0,
     "Load the current state slot.", nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", KESH_RUI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Hold the game while a menu is open.", nullptr},
    {15, "system.reset", "System", "Reset game", KESH_RUI_ACTION, 0, 0, 0, nullptr, 0, "Reset the emulated machine.",
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", KESH_RUI_ACTION, 0, 0, 0, nullptr, 0,
     "Close the game, open the launcher. Press twice.", "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", KESH_RUI_ACTION, 0, 0, 0, nullptr, 0, "Close the game. Press twice.",
     "Press again to quit"},
};

}  // namespace

KeshRuntimeUi* kesh_runtime_ui_create_standard(const KeshRuntimeUiStandardDesc* sd) {
  if (!sd) return nullptr;
  size_t n = sd->extra_items ? sd->extra_count : 0;
  // Counted per row and not per bit, so flags with just bit 19 set give n = 2. The fill loop below
  // must use the same test, or it would run past the arrays.
  for (const StdRow& r : kStdRows) n += (sd->standard_flags >> r.bit) & 1;
  if (n == 0) return nullptr;
  auto* items = static_cast<KeshRuntimeUiItem*>(std::calloc(n, sizeof(KeshRuntimeUiItem)));
  auto* confirm = static_cast<const char**>(std::calloc(n, sizeof(const char*)));
  auto* labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
  auto* values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
  // Free accepts null, so one path covers any mix of failed allocations.
  if (!items || !confirm || !labels || !values) {
    std::free(items), std::free(confirm), std::free(labels), std::free(values);
    return nullptr;
  }
  size_t views = 0;
  // Native is present whatever the flags say, so the list has one to three entries. Values are
  // stored beside the labels because the modes can have gaps: with only flag 4 set, the labels are
  // native and adaptive and the values 0 and 2.
  labels[views] = sd->native_label ? sd->native_label : "Native", values[views++] = 0;
  if (sd->view_mode_flags & 2) labels[views] = sd->fixed_label ? sd->fixed_label : "16:9 fixed", values[views++] = 1;
  if (sd->view_mode_flags & 4)
    labels[views] = sd->adaptive_label ? sd->adaptive_label : "Adaptive", values[views++] = 2;
  size_t k = 0;
  for (const StdRow& r : kStdRows) {
    if (!((sd->standard_flags >> r.bit) & 1)) continue;
    KeshRuntimeUiItem& it = items[k];
    it = KeshRuntimeUiItem{r.id, r.section, r.label, r.help, r.kind, r.min, r.max, r.step, r.choices, r.choice_count,
                           nullptr};
    // The limits the table leaves open are filled in here; a host value of 0 or less selects the
    // default.
    if (r.bit == 1) it.max = sd->window_scale_max > 0 ? sd->window_scale_max : 8;
    if (r.bit == 7) it.max = sd->resolution_scale_max > 0 ? sd->resolution_scale_max : 8;
    if (r.bit == 21) it.max = sd->state_slot_count > 0 ? sd->state_slot_count : 10;
    if (r.bit == 2) it.choices = labels, it.choice_count = views, it.values = values;
    // Written at the same index as the item, which is what confirm_prompt relies on.
    confirm[k++] = r.confirm;
  }
  // Extra items follow the built-in ones and are copied shallowly, so their strings must outlive
  // the menu. Their confirm entries stay null from calloc.
  for (size_t i = 0; sd->extra_items && i < sd->extra_count; ++i) items[k++] = sd->extra_items[i];
  // The item array and count in the base descriptor are replaced; its callbacks, labels and flags
  // are kept.
  KeshRuntimeUiDesc d = sd->base;
  d.items = items;
  d.item_count = n;
  KeshRuntimeUi* ui = kesh_runtime_ui_create(&d);
  if (!ui) {
    // The menu was not created, so the arrays still belong to this function.
    std::free(items), std::free(confirm), std::free(labels), std::free(values);
    return nullptr;
  }
  // From here the menu owns the four arrays and destroy frees them.
  ui->std_items = items;
  ui->std_confirm = confirm;
  ui->std_view_labels = labels;
  ui->std_view_values = values;
  return ui;
}

// A positive state means held, 0 released and a negative one cancelled. An action needs press and
// release on the same target and row, so sliding off before letting go does nothing. The result is
// 1 whenever the menu is open, which keeps pointer input from the game.
int kesh_runtime_ui_handle_pointer(KeshRuntimeUi* ui, int width, int height, int x, int y, int state) {
  if (!ui) return 0;
  if (!ui->open) {
    ui->pointer_pressed = 0;
    return 0;
  }
  if (state < 0) {
    ui->pointer_pressed = 0;
    return 1;
  }
  if (width < 1 || height < 1) {
    ui->pointer_pressed = 0;
    return 1;
  }
  KeshRuntimeUiLayout L;
  kesh_runtime_ui_layout(ui, width, height, &L);
  auto inside = [&](int rx, int ry, int rw, int rh) { return x >= rx && x < rx + rw && y >= ry && y < ry + rh; };
  // Target codes: -1 nothing, 0 a disabled row, 1 a row, 2 and 3 its decrease and increase boxes,
  // 4 to 7 the touch buttons for back, up, down and close.
  int target = -1;
  size_t row = 0;
  // Buttons are tested first, so they win where they overlap a row.
  if (L.touch)
    for (int b = 0; b < 4 && target < 0; ++b)
      if (inside(L.button_x[b], L.button_y, L.button_w, L.button_h)) target = 4 + b;
  const int e = L.e;
  const int right = L.panel_x + L.panel_w - L.padding;
  // Visits just the rows on screen and stops at the first hit.
  for (size_t r = L.first_row; target < 0 && r < L.row_count && r < L.first_row + size_t(L.visible_rows); ++r) {
    const int ty = L.list_top + int(r - L.first_row) * L.row_height;
    if (!inside(L.panel_x + L.padding / 2, ty - 3 * e, L.panel_w - L.padding, L.row_height)) continue;
    target = 1;
    row = r;
    if (!ui->focus) break;
    const KeshRuntimeUiItem* item = nullptr;
    char name[8];
    if (!entry_at(ui, r, &item, name, sizeof name) || !item) break;
    // Kept as a target of its own, so the press is still matched on release but has no effect.
    if ((ui->desc.nav_flags & 1) && !enabled_of(ui, item)) {
      target = 0;
      break;
    }
    if (L.touch && (item->kind == KESH_RUI_TOGGLE || item->kind == KESH_RUI_RANGE || item->kind == KESH_RUI_CHOICE)) {
      char value[96];
      kesh_runtime_ui_item_value(ui, item, value, sizeof value);
      int vw = 0;
      // Estimates the text width at 6 units of e per ASCII byte; other bytes add nothing. For "On"
      // with e = 1 this is 12, so the decrease box starts at right - 64 and ends at right - 42,
      // left of the value.
      for (const char* p = value; *p; ++p) vw += static_cast<unsigned char>(*p) < 128 ? 6 * e : 0;
      if (inside(right - 30 * e - vw - 22 * e, ty - e, 22 * e, 22 * e)) target = 2;
      if (inside(right - 22 * e, ty - e, 22 * e, 22 * e)) target = 3;
    }
  }
  if (state > 0) {
    // Only the first contact sets the target; later held events must not move it, or a drag would
    // activate whatever lies under its end.
    if (!ui->pointer_pressed && target >= 0) {
      ui->pointer_pressed = 1;
      ui->pointer_target = target;
      ui->pointer_row = row;
    }
    return 1;
  }
  // The row is compared too, because all rows share target code 1.
  const bool act = ui->pointer_pressed && target >= 0 && target == ui->pointer_target && row == ui->pointer_row;
  ui->pointer_pressed = 0;
  if (!act) return 1;
  switch (target) {
    case 7: kesh_runtime_ui_close(ui); return 1;
    // Buttons go through the key handler as fresh presses, so they follow the same rules for
    // folders, wrapping and disabled rows.
    case 4: kesh_runtime_ui_handle_input(ui, KESH_RUI_IN_BACK, 1, 0); return 1;
    case 5: kesh_runtime_ui_handle_input(ui, KESH_RUI_IN_UP, 1, 0); return 1;
    case 6: kesh_runtime_ui_handle_input(ui, KESH_RUI_IN_DOWN, 1, 0); return 1;
    default: break;
  }
  if (!ui->focus) {
    if (target == 1) kesh_runtime_ui_enter_section(ui, row);
    return 1;
  }
  if (target == 0) return 1;
  // Must precede the adjust calls, which act on the selected row.
  ui->selected_row = row;
  const KeshRuntimeUiItem* item = nullptr;
  char name[8];
  if (!entry_at(ui, row, &item, name, sizeof name)) return 1;
  if (!item) {
    if (ui->folder_depth < kKeshRuiMaxDepth) kesh_runtime_ui_enter_folder(ui, row);
  } else if (target == 2 || target == 3) {
    // Activate is 0, so the boxes step the value just as the left and right keys do.
    kesh_runtime_ui_adjust_current(ui, target == 2 ? -1 : 1, 0, 0);
  } else if (item->kind == KESH_RUI_TOGGLE || item->kind == KESH_RUI_ACTION) {
    // A tap on the row itself flips a toggle or runs an action; for the other item kinds it only
    // moves the selection.
    kesh_runtime_ui_adjust_current(ui, 1, 1, 0);
  }
  return 1;
}
