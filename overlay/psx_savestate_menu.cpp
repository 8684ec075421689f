/*
 * Keeps the state of the save-state, replay and runtime settings screens and turns it into a 640 x
 * 480 picture on request. The setters only store values and raise s_dirty when something differs;
 * the drawing happens later, in psx_savestate_menu_overlay_image, which repaints the slot or route
 * panel when the flag is up. The runtime settings win over the slot panel when both are open, and
 * an attached KeshRuntimeUi replaces the route panel. Slot contents are fetched during a repaint,
 * so a changed slot must be announced through psx_savestate_menu_note_slots_changed to show up.
 */
#include "overlay/psx_savestate_menu.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include "input/host_keymap.h"
#include "overlay/kesh_runtime_ui.h"
#include "overlay/overlay_font8x8.h"
#include "state/replay_session.h"
#include "state/savestate_slots.h"

namespace {

constexpr int kW = 640, kH = 480, kSlots = 12, kThumbW = 128, kThumbH = 96;
constexpr uint32_t kBg = 0xFF0F1118u, kBand = 0xFF171B25u, kGold = 0xFFFFD24Du, kGrey = 0xFF7F8796u,
                   kLight = 0xFFB8BDC8u, kWhiteText = 0xFFE2E5EBu, kDim = 0xFFB2B8C2u, kCard = 0xFF191D27u,
                   kCardSel = 0xFF2B2830u, kCardBorder = 0xFF303746u, kPlaceholder = 0xFF242A35u,
                   kPlaceholderBorder = 0xFF3A4352u, kPlaceholderText = 0xFF707887u, kNoticeBand = 0xFF3A3218u,
                   kRed = 0xFFE8262Au, kFailText = 0xFFFF6B6Bu;

// One buffer serves the slot panel, the route panel and the runtime model, so a switch between
// them has to raise s_dirty or the old picture would stay.
uint32_t s_panel[kW * kH];
int s_open = 0;
int s_selected = 0;
int s_replays = 0;
char s_notice[96];
char s_unavailable[96];
int s_runtime_open = 0;
int s_route_swapped = 0, s_route_available = 0;
KeshRuntimeUi* s_runtime_ui = nullptr;
int s_dirty = 1;
// Refilled for all slots by each repaint of the slot panel; an entry counts only while its
// s_have_thumb is set.
uint32_t s_thumbs[kSlots][kThumbW * kThumbH];
int s_have_thumb[kSlots];
char s_names[kSlots][97];

// The drawing helpers all end here, so shapes may run past the edges: outside pixels are dropped
// instead of wrapping into the next row.
void put(int x, int y, uint32_t c) {
  if (x >= 0 && x < kW && y >= 0 && y < kH) s_panel[y * kW + x] = c;
}

void fill(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) put(x, y, c);
}

void border(int x0, int y0, int x1, int y1, uint32_t c) {
  for (int x = x0; x <= x1; ++x) put(x, y0, c), put(x, y1, c);
  for (int y = y0; y <= y1; ++y) put(x0, y, c), put(x1, y, c);
}

// The font covers 0x20 to 0x5A, so lower case folds to upper and other codes, such as '_' or a
// byte above 0x7F, show '?'. 'A' is entry 0x41 - 0x20 = 33.
const uint8_t* glyph(unsigned char ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
  if (ch < 0x20 || ch > 0x5A) ch = '?';
  return kOverlayFont8x8[ch - 0x20];
}

// Bit 0 of a font row is its leftmost pixel. Each set bit becomes a scale x scale block, so scale
// 2 gives a 16 x 16 character.
void draw_char(int x, int y, unsigned char ch, uint32_t c, int scale) {
  const uint8_t* g = glyph(ch);
  for (int r = 0; r < 8; ++r)
    for (int col = 0; col < 8; ++col)
      if ((g[r] >> col) & 1)
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) put(x + col * scale + dx, y + r * scale + dy, c);
}

void text(int x, int y, const char* s, uint32_t c) {
  for (; *s; ++s, x += 8) draw_char(x, y, static_cast<unsigned char>(*s), c, 1);
}

void draw_text(int x, int y, const char* s, uint32_t c) {  // large: 2x
  for (; *s; ++s, x += 16) draw_char(x, y, static_cast<unsigned char>(*s), c, 2);
}

// Bresenham's line with dy kept negative, so one error term serves both axes and all directions.
// From (0,0) to (3,1) err starts at 3 - 1 = 2 and the points are (0,0), (1,0), (2,1), (3,1). Each
// point is stamped as a 2 x 2 block reaching up and left.
void draw_line(int x0, int y0, int x1, int y1, uint32_t c) {
  const int dx = x1 > x0 ? x1 - x0 : x0 - x1, sx = x0 < x1 ? 1 : -1;
  const int dy = -(y1 > y0 ? y1 - y0 : y0 - y1), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    fill(x0 - 1, y0 - 1, x0, y0, c);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

enum Button { kCircle, kSquare, kTriangle, kCross, kDpad };

void draw_psx_button(int x, Button kind) {
  switch (kind) {
    case kCircle:
      for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
          // Squared distances avoid a root: up to 64 is inside radius 8, and up to 25 (radius 5)
          // is painted in the band colour, leaving a ring. The hole therefore matches only on the
          // footer band.
          const int d = dx * dx + dy * dy;
          if (d <= 64) put(x + 9 + dx, 433 + dy, d <= 25 ? kBand : 0xFFFF6B6Bu);
        }
      break;
    case kSquare:
      // Two nested one-pixel frames give a stroke two pixels wide.
      border(x + 3, 427, x + 15, 439, 0xFFFF7EB6u);
      border(x + 4, 428, x + 14, 438, 0xFFFF7EB6u);
      break;
    case kTriangle:
      draw_line(x + 9, 427, x + 3, 439, 0xFF5FE0B0u);
      draw_line(x + 9, 427, x + 15, 439, 0xFF5FE0B0u);
      draw_line(x + 3, 439, x + 15, 439, 0xFF5FE0B0u);
      break;
    case kCross:
      draw_line(x + 4, 428, x + 14, 438, 0xFF5FA8FFu);
      draw_line(x + 14, 428, x + 4, 438, 0xFF5FA8FFu);
      break;
    case kDpad:
      fill(x + 7, 426, x + 11, 440, 0xFFD7DCE6u);
      fill(x + 2, 431, x + 16, 435, 0xFFD7DCE6u);
      break;
  }
}

// The fallback appears when the keymap gives null or an empty label, so the hint is not left
// without a key.
void key_label(int action, const char* fallback, char* out, size_t size) {
  char label[32] = {};
  const char* l = host_keymap_label(action, label, sizeof label);
  std::snprintf(out, size, "%s", l && *l ? l : fallback);
}

// A replay name as ASCII: the middle dot becomes '-', any other multi-byte sequence one '?'; at most
// 36 characters, longer names cut to 34 and "..".
void ascii_name(const char* in, char* out) {
  char tmp[128];
  size_t n = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(in); *p && n < sizeof tmp - 1;) {
    if (*p < 0x80) {
      tmp[n++] = char(*p++);
      continue;
    }
    if (p[0] == 0xC2 && p[1] == 0xB7) {
      tmp[n++] = '-';
      p += 2;
      continue;
    }
    tmp[n++] = '?';
    // Skips the continuation bytes, so a two-byte letter yields one '?' and not two. The
    // terminating zero is no continuation byte, so a cut-off sequence ends the loop too.
    ++p;
    while ((*p & 0xC0) == 0x80) ++p;
  }
  tmp[n] = '\0';
  // The caller's buffer must hold 40 bytes. 36 characters of 8 pixels starting at x = 306 end at
  // 594, inside the card's right edge at 611.
  if (n > 36)
    std::snprintf(out, 40, "%.34s..", tmp);
  else
    std::snprintf(out, 40, "%.39s", tmp);
}

// Leaves an empty string when the slot has no usable time, which the panel turns into EMPTY or NEW
// SLOT. Replays use their file's modification time, states ask the slot code.
void slot_date(int slot, char* out, size_t size) {
  out[0] = '\0';
  time_t t = 0;
  bool have = false;
  if (s_replays) {
    char path[1024];
    struct stat st;
    if (replay_session_slot_path(slot, path, sizeof path) && ::stat(path, &st) == 0) {
      t = st.st_mtime;
      have = true;
    }
  } else {
    have = savestate_slot_mtime(slot, &t) != 0 && t > 0;
  }
  if (!have) return;
  struct tm tmv;
  if (localtime_r(&t, &tmv)) std::strftime(out, size, "%Y-%m-%d %H:%M", &tmv);
}

void rasterize_panel() {
  fill(0, 0, kW - 1, kH - 1, kBg);
  fill(0, 0, kW - 1, 59, kBand);
  draw_text(24, 14, s_replays ? "REPLAYS" : "SAVE STATES", kGold);
  text(330, 42, s_replays ? "TAB / L1 R1: STATES" : "TAB / L1 R1: REPLAYS", kGrey);
  char key[32], line[64];
  key_label(kHotkeySaveStateMenu, "F7", key, sizeof key);
  std::snprintf(line, sizeof line, "%s MENU", key);
  text(330, 16, line, kLight);
  // Loads every slot although three are shown, so a repaint is costly and s_dirty keeps it from
  // happening on each frame.
  for (int slot = 0; slot < kSlots; ++slot) {
    s_names[slot][0] = '\0';
    if (s_replays)
      s_have_thumb[slot] = replay_session_slot_info(slot, s_names[slot], sizeof s_names[slot], s_thumbs[slot]) &&
                           (s_thumbs[slot][0] >> 24) != 0;
    else
      s_have_thumb[slot] = savestate_read_thumb(slot, s_thumbs[slot], kThumbW, kThumbH) != 0;
  }
  // Keeps the selection on the middle card except at the ends: slot 0 shows 01-03, slot 5 shows
  // 05-07, slot 11 shows 10-12. The limit 9 is kSlots minus the three cards and must follow if
  // kSlots changes.
  int first = s_selected - 1;
  first = first < 0 ? 0 : first > 9 ? 9 : first;
  std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, kSlots);
  text(24, 42, line, kGrey);
  const int scope = savestate_disc_scope();
  for (int r = 0; r < 3; ++r) {
    // Cards are 108 rows high at a pitch of 114, leaving gaps of 6. The third covers rows 286 to
    // 393, above the footer at 410.
    const int slot = first + r, top = 114 * r;
    const bool sel = slot == s_selected;
    fill(28, 58 + top, 611, 165 + top, sel ? kCardSel : kCard);
    border(28, 58 + top, 611, 165 + top, sel ? kGold : kCardBorder);
    std::snprintf(line, sizeof line, s_replays ? "REPLAY %02d" : "SLOT %02d", slot + 1);
    const uint32_t label = sel ? kGold : kWhiteText;
    text(46, top + 76, line, label);
    if (s_have_thumb[slot]) {
      // Nearest-pixel enlargement from 128 x 96 to 136 x 102. Multiplying before dividing keeps
      // the ends in range: dy = 101 reads row 9696 / 102 = 95 and dx = 135 reads column 17280 /
      // 136 = 127. Alpha is forced to opaque.
      for (int dy = 0; dy < 102; ++dy)
        for (int dx = 0; dx < 136; ++dx)
          put(146 + dx, 61 + top + dy, 0xFF000000u | s_thumbs[slot][(dy * kThumbH / 102) * kThumbW + dx * kThumbW / 136]);
    } else {
      fill(146, 61 + top, 281, 162 + top, kPlaceholder);
      border(146, 61 + top, 281, 162 + top, kPlaceholderBorder);
      // A replay that exists without a usable thumbnail gets a red dot of radius 12, which tells
      // it from an empty slot's dashes.
      if (s_replays && replay_session_slot_exists(slot)) {
        for (int dy = -12; dy <= 12; ++dy)
          for (int dx = -12; dx <= 12; ++dx)
            if (dx * dx + dy * dy <= 144) put(214 + dx, top + 112 + dy, kRed);
      } else {
        text(197, top + 104, s_replays ? "---" : "NEW", kPlaceholderText);
      }
    }
    if (s_replays && s_names[slot][0]) {
      char name[40];
      ascii_name(s_names[slot], name);
      text(306, top + 80, name, label);
    }
    // A non-empty failure text is itself the flag. It takes the place of the replay name, which is
    // drawn on the other page only.
    if (!s_replays && savestate_slot_load_failure(slot)[0]) text(306, top + 80, "CANNOT LOAD", kFailText);
    const uint32_t date_colour = sel ? 0xFFFFFFFFu : kDim;
    char date[48];
    slot_date(slot, date, sizeof date);
    text(306, top + 100, date[0] ? date : s_replays ? "EMPTY" : "NEW SLOT", date_colour);
    const int disc = savestate_slot_disc(slot);
    // The disc is named only when it is known and differs from the current scope, so slots of the
    // same disc stay uncluttered.
    if (disc > 0 && disc != scope) {
      std::snprintf(line, sizeof line, "DISC %d", disc);
      text(306, top + 120, line, date_colour);
    }
    if (sel) text(524, top + 140, "SELECT", kGold);
  }
  fill(0, 410, kW - 1, kH - 1, kBand);
  draw_psx_button(32, kDpad);
  text(56, 428, "SLOT", kWhiteText);
  draw_psx_button(132, kCross);
  text(156, 428, s_replays ? "PLAY" : "LOAD", kWhiteText);
  draw_psx_button(230, kSquare);
  text(254, 428, s_replays ? "EXPORT" : "SAVE", kWhiteText);
  if (s_replays) {
    draw_psx_button(352, kTriangle);
    text(376, 428, "DELETE", kWhiteText);
    draw_psx_button(470, kCircle);
    text(494, 428, "BACK", kWhiteText);
  } else {
    draw_psx_button(352, kCircle);
    text(376, 428, "BACK", kWhiteText);
  }
  // One line has four possible uses, in falling priority: the unavailable text (states page only),
  // a notice, the selected slot's load failure, then the key help.
  if (!s_replays && s_unavailable[0]) {
    text(32, 454, s_unavailable, kGold);
  } else if (s_notice[0]) {
    fill(0, 446, kW - 1, 469, kNoticeBand);
    text(32, 454, s_notice, kGold);
  } else if (!s_replays && savestate_slot_load_failure(s_selected)[0]) {
    // 76 characters of 8 pixels from x = 32 end exactly at 640. The prefix takes 13 of them,
    // leaving 63 for the reason.
    char why[77];  // as much as fits to the right edge
    std::snprintf(why, sizeof why, "CANNOT LOAD: %s", savestate_slot_load_failure(s_selected));
    text(32, 454, why, kFailText);
  } else {
    text(32, 454,
         s_replays ? "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC"
                   : "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/INS SAVE  ESC BACK",
         kLight);
  }
  s_dirty = 0;
}

// Draws from the three route flags alone and leaves s_dirty to its caller, unlike rasterize_panel,
// which clears it itself.
void rasterize_route_panel() {
  fill(0, 0, kW - 1, kH - 1, kBg);
  fill(0, 0, kW - 1, 53, kBand);
  draw_text(24, 16, "RUNTIME SETTINGS", kGold);
  char key[32], line[64];
  key_label(kHotkeyRuntimeMenu, "F1", key, sizeof key);
  std::snprintf(line, sizeof line, "%s MENU", key);
  text(480, 20, line, kLight);
  text(44, 96, "CONTROLLER ROUTE", kWhiteText);
  fill(36, 124, 603, 219, 0xFF202631u);
  border(36, 124, 603, 219, s_route_available ? kGold : 0xFF596171u);
  text(58, 146, "HOST CONTROLLER 1", kDim);
  text(58, 174, "CONNECTED TO", kGrey);
  // Availability is tested first, so a swapped route is not announced while it cannot apply.
  if (!s_route_available) {
    draw_text(296, 158, "UNAVAILABLE", 0xFFFF6B6Bu);
    text(58, 236, "DISABLED DURING NETPLAY OR MULTITAP", kLight);
  } else if (s_route_swapped) {
    draw_text(360, 158, "PORT 2", kGold);
    text(58, 236, "KORVASH MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2", kWhiteText);
  } else {
    draw_text(360, 158, "PORT 1", kGold);
    text(58, 236, "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1", kWhiteText);
  }
  key_label(kHotkeySwapControllerPorts, "F6", key, sizeof key);
  std::snprintf(line, sizeof line, "%s QUICK SWAP", key);
  text(58, 284, line, kDim);
  text(58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", kWhiteText);
  text(58, 344, "ESC / BACK  RESUME GAME", kWhiteText);
  text(58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", kGrey);
}

}  // namespace

void psx_savestate_menu_set_state(int open, int selected) {
  open = open != 0;
  // Clamped to 0..11, so -3 selects slot 0 and 12 selects slot 11; the drawing code indexes its
  // arrays with this value unchecked.
  selected = selected < 0 ? 0 : selected > kSlots - 1 ? kSlots - 1 : selected;
  if (open == s_open && selected == s_selected) return;
  s_open = open;
  s_selected = selected;
  s_dirty = 1;
}

void psx_savestate_menu_note_slots_changed() { s_dirty = 1; }

void psx_savestate_menu_set_notice(const char* text) {
  if (!text) text = "";
  // s_notice keeps 95 characters, so only those are compared. A longer text with the same start
  // counts as unchanged and causes no repaint.
  if (std::strncmp(text, s_notice, 95) == 0) return;
  std::snprintf(s_notice, sizeof s_notice, "%s", text);
  s_dirty = 1;
}

void psx_savestate_menu_set_unavailable(const char* text) {
  // Cut to size before comparing; otherwise an overlong text would differ from its stored form
  // each time and force a repaint.
  char tmp[96];
  std::snprintf(tmp, sizeof tmp, "%s", text ? text : "");
  if (std::strcmp(tmp, s_unavailable) == 0) return;
  std::memcpy(s_unavailable, tmp, sizeof tmp);
  s_dirty = 1;
}

void psx_savestate_menu_set_replays(int on) {
  on = on != 0;
  if (on != s_replays) s_replays = on, s_dirty = 1;
}

void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available) {
  // Reduced to 0 or 1 first, so that 5 and 1 for the same flag do not look like a change.
  open = open != 0, swapped = swapped != 0, available = available != 0;
  if (open == s_runtime_open && swapped == s_route_swapped && available == s_route_available) return;
  s_runtime_open = open, s_route_swapped = swapped, s_route_available = available;
  s_dirty = 1;
}

// Only the pointer is kept, and the image call draws through it, so it must be replaced or set to
// null before the model is destroyed.
void psx_savestate_menu_set_runtime_ui(KeshRuntimeUi* ui) {
  if (ui != s_runtime_ui) s_runtime_ui = ui, s_dirty = 1;
}

void psx_savestate_menu_note_runtime_changed() { s_dirty = 1; }

int psx_savestate_menu_needs_present() { return s_open || s_runtime_open ? 1 : 0; }

void psx_savestate_menu_get_state(int* open, int* selected, int* unavailable) {
  if (open) *open = s_open;
  if (selected) *selected = s_selected;
  if (unavailable) *unavailable = s_unavailable[0] ? 1 : 0;
}

// Returns a pointer into s_panel, which a later call may repaint. When nothing is open the outputs
// become null and zero, and the result is 0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (s_runtime_open) {
    if (s_runtime_ui) {
      // Repainted on every call whatever s_dirty says, so changes inside the model appear without
      // a notification.
      for (uint32_t& p : s_panel) p = kBg;
      kesh_runtime_ui_render_argb8888(s_runtime_ui, s_panel, kW, kH, kW * 4);
    } else if (s_dirty) {
      rasterize_route_panel();
    }
    s_dirty = 0;
  } else if (s_open) {
    if (s_dirty) rasterize_panel();
  } else {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (pixels) *pixels = s_panel;
  if (width) *width = kW;
  if (height) *height = kH;
  return 1;
}
