// The in-game settings menu as data and behaviour, independent of how it is drawn. A client hands a
// flat list of items filed under slash-separated section paths ("Graphics/Advanced"); the model groups
// them into sections (first component) and folders (deeper components), keeps the navigation state,
// turns the seven menu inputs into value changes through the client's callbacks and keeps a status
// line, a two-press confirmation and a toast. The software renderer (kesh_runtime_ui_render_argb8888)
// and the ImGui renderer (runtime_ui_imgui.h) draw it.
//
// Every function accepts a null model and then does nothing and returns 0. The model is not
// thread-safe: each client serialises its calls. Items and their strings are the client's and must
// outlive the model.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherTheme;

enum KeshRuntimeUiKind : int32_t {
  KESH_RUI_TOGGLE = 0,
  KESH_RUI_RANGE = 1,
  KESH_RUI_CHOICE = 2,
  KESH_RUI_ACTION = 3,
  KESH_RUI_TEXT = 4,
};

// Menu inputs shared by every menu front end.
enum KeshRuntimeUiInput : int {
  KESH_RUI_IN_TOGGLE = 0,
  KESH_RUI_IN_BACK = 1,
  KESH_RUI_IN_UP = 2,
  KESH_RUI_IN_DOWN = 3,
  KESH_RUI_IN_LEFT = 4,
  KESH_RUI_IN_RIGHT = 5,
  KESH_RUI_IN_ACCEPT = 6,
};

struct KeshRuntimeUiItem {
  const char* id;       // exact, case-sensitive
  const char* section;  // "A/B/C"; null or empty: "Settings"
  const char* label;
  const char* help;
  int32_t kind;  // KeshRuntimeUiKind
  int32_t min, max, step;
  const char* const* choices;
  size_t choice_count;    // 0: max - min + 1 values
  const int32_t* values;  // null: index + min
};

struct KeshRuntimeUiDesc {
  const char* title;     // null: "Settings"
  const char* subtitle;  // may point to a client buffer that changes
  const KeshRuntimeUiItem* items;
  size_t item_count;
  void* user;
  int (*get)(void* user, const KeshRuntimeUiItem* item, int* value);
  int (*set)(void* user, const KeshRuntimeUiItem* item, int value);
  int (*action)(void* user, const KeshRuntimeUiItem* item);
  int (*enabled)(void* user, const KeshRuntimeUiItem* item);  // null: always enabled
  void (*changed)(void* user);
  void (*visibility)(void* user, int open);
  int (*text_get)(void* user, const KeshRuntimeUiItem* item, char* buf, size_t size);
  int (*text_set)(void* user, const KeshRuntimeUiItem* item, const char* text);
  const char* theme_name;
  const char* accept_label;
  const char* back_label;
  uint32_t layout_flags;  // bit 0: touch layout
  uint8_t nav_flags;      // bit 0: skip disabled rows
};

struct KeshRuntimeUiStandardDesc {
  KeshRuntimeUiDesc base;  // items and item_count ignored
  uint64_t standard_flags;
  uint32_t view_mode_flags;  // bit 1: fixed widescreen, bit 2: adaptive
  const char* native_label;
  const char* fixed_label;
  const char* adaptive_label;
  int32_t window_scale_max;      // <= 0: 8
  int32_t resolution_scale_max;  // <= 0: 8
  const KeshRuntimeUiItem* extra_items;
  size_t extra_count;
  int32_t state_slot_count;  // <= 0: 10
};

constexpr size_t kKeshRuiMaxDepth = 8;
constexpr size_t kKeshRuiFolderPathSize = 192;

struct KeshRuntimeUi {
  KeshRuntimeUiDesc desc;
  char** section_names;
  size_t section_count;
  size_t current_section;
  size_t selected_row;
  int32_t open;
  int32_t focus;  // 0 section list, 1 page
  int32_t pointer_pressed, pointer_target;
  size_t pointer_row;
  char folder_path[kKeshRuiFolderPathSize];
  size_t folder_depth;
  size_t saved_rows[kKeshRuiMaxDepth];
  int32_t status_frames;
  float status_fraction;
  char status[48];
  KeshRuntimeUiItem* std_items;
  const char** std_view_labels;
  int32_t* std_view_values;
  const char** std_confirm;  // one per item, null where none
  const KeshRuntimeUiItem* pending_confirm;
  int32_t text_active;
  char text_buf[128];
  float backdrop_dim;
  float menu_opacity;
  char toast_title[96];
  char toast_text[320];
};

struct KeshRuntimeUiRow {
  const KeshRuntimeUiItem* item;  // null for a section or folder row
  char label[96];
  char value[96];
  int32_t enabled;
};

KeshRuntimeUi* kesh_runtime_ui_create(const KeshRuntimeUiDesc* desc);
KeshRuntimeUi* kesh_runtime_ui_create_standard(const KeshRuntimeUiStandardDesc* desc);
void kesh_runtime_ui_destroy(KeshRuntimeUi* ui);

int kesh_runtime_ui_is_open(const KeshRuntimeUi* ui);
void kesh_runtime_ui_open(KeshRuntimeUi* ui);
void kesh_runtime_ui_close(KeshRuntimeUi* ui);

// 1 when consumed.
int kesh_runtime_ui_handle_input(KeshRuntimeUi* ui, int input, int pressed, int repeat);
void kesh_runtime_ui_enter_section(KeshRuntimeUi* ui, size_t index);
int kesh_runtime_ui_open_section(KeshRuntimeUi* ui, const char* name);
void kesh_runtime_ui_leave_section(KeshRuntimeUi* ui);
int kesh_runtime_ui_enter_folder(KeshRuntimeUi* ui, size_t row);
int kesh_runtime_ui_leave_folder(KeshRuntimeUi* ui);
// Section and folder path with every slash shown as " > "; empty when size <= 4.
void kesh_runtime_ui_page_title(const KeshRuntimeUi* ui, char* out, size_t size);
// The footer's key hint, the same in every renderer: accept, back and navigation keys.
void kesh_runtime_ui_hint(const KeshRuntimeUi* ui, char* out, size_t size);

size_t kesh_runtime_ui_page_entry_count(const KeshRuntimeUi* ui);
// The item of an item entry; null for a folder entry (its name copied to `name`) or a bad index.
const KeshRuntimeUiItem* kesh_runtime_ui_page_entry(const KeshRuntimeUi* ui, size_t index, char* name, size_t size);
size_t kesh_runtime_ui_section_item_count(const KeshRuntimeUi* ui, size_t section);
const KeshRuntimeUiItem* kesh_runtime_ui_section_item(const KeshRuntimeUi* ui, size_t section, size_t n);
size_t kesh_runtime_ui_view_row_count(const KeshRuntimeUi* ui);
size_t kesh_runtime_ui_view_selected_row(const KeshRuntimeUi* ui);
int kesh_runtime_ui_view_row(const KeshRuntimeUi* ui, size_t index, KeshRuntimeUiRow* out);
int kesh_runtime_ui_item_enabled(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item);
int kesh_runtime_ui_current_value(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, int* out);
int kesh_runtime_ui_current_text(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, char* buf, size_t size);
int kesh_runtime_ui_commit_text(KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, const char* text);
int kesh_runtime_ui_wants_text_input(const KeshRuntimeUi* ui);
// The value text of an item (at most 95 characters): ">" for actions, "?" when unreadable.
void kesh_runtime_ui_item_value(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, char* out, size_t size);
// The confirm prompt of a standard item, null when it needs none.
const char* kesh_runtime_ui_confirm_prompt(const KeshRuntimeUi* ui, const KeshRuntimeUiItem* item);

void kesh_runtime_ui_adjust_current(KeshRuntimeUi* ui, int direction, int activate, int repeat);
void kesh_runtime_ui_set_status(KeshRuntimeUi* ui, const char* text);
// 1 on the second press of the same item while its prompt still shows.
int kesh_runtime_ui_confirm(KeshRuntimeUi* ui, const KeshRuntimeUiItem* item, const char* prompt);
void kesh_runtime_ui_set_backdrop(KeshRuntimeUi* ui, float dim, float opacity);
void kesh_runtime_ui_set_toast(KeshRuntimeUi* ui, const char* title, const char* text);
int kesh_runtime_ui_toast_visible(const KeshRuntimeUi* ui);
// state > 0 press, 0 release, < 0 cancel.
int kesh_runtime_ui_handle_pointer(KeshRuntimeUi* ui, int width, int height, int x, int y, int state);

// Software renderer: draws over the caller's image (not cleared); nothing for a null model or
// pixels, a non-positive size or a stride (bytes) below width * 4.
void kesh_runtime_ui_render_argb8888(KeshRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);

// The layout the software renderer and the pointer hit test share (e: integer scale factor).
struct KeshRuntimeUiLayout {
  int e, padding, touch, title_extra;
  int list_top, list_bottom, row_height, visible_rows;
  int panel_x, panel_top, panel_w, panel_h;
  int button_x[4], button_y, button_w, button_h;
  size_t row_count, first_row;
};
void kesh_runtime_ui_layout(const KeshRuntimeUi* ui, int width, int height, KeshRuntimeUiLayout* out);
