/*
 * Parses a whole script into memory, then steps through it one line per frame. Loading fills a
 * local list and swaps it in only when all of it parsed, so a bad script leaves the previous one
 * in place. The begin-frame call picks the current line, and the pad, apply and type-request calls
 * read that same line until the next frame. An empty list means no script, and the per-frame calls
 * then do nothing.
 */
#include "host/scripted_pad.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "input/sio.h"
#include "state/psx_selfcheck.h"

namespace {

struct PadLine {
  uint16_t buttons = 0xFFFF;
  uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
  int type = -1;  // no request
  int analog = 0;
};

std::vector<PadLine> s_lines;
size_t s_next = 0;
PadLine s_current;

// Base 0 reads decimal, 0x hex and octal after a leading zero, so "010" is 8. A "-1" wraps to a
// huge value, which the max test rejects.
bool parse_value(const std::string& token, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(token.c_str(), &end, 0);
  if (token.empty() || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

bool host_pad_script_load(const char* path, std::string* error) {
  std::ifstream in(path);
  if (!in) return *error = std::string(path) + ": cannot open", false;
  std::vector<PadLine> lines;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    const size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream words(text);
    std::vector<unsigned long> v;
    std::string token;
    const unsigned long max[7] = {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 1};
    bool ok = true;
    // The size test comes first, so an eighth word fails before max is indexed with 7.
    while (ok && words >> token) {
      unsigned long x = 0;
      ok = v.size() < 7 && parse_value(token, max[v.size()], &x);
      v.push_back(x);
    }
    // Only 0, 1, 5, 6 or 7 words pass: the stick bytes come as four or none.
    if (!ok || v.size() == 2 || v.size() == 3 || v.size() == 4)
      return *error = std::string(path) + ":" + std::to_string(number) + ": bad pad line", false;
    if (v.empty()) continue;
    PadLine l;
    l.buttons = static_cast<uint16_t>(v[0]);
    for (size_t i = 1; i < v.size() && i <= 4; ++i) l.axes[i - 1] = static_cast<uint8_t>(v[i]);
    if (v.size() > 5) l.type = static_cast<int>(v[5]);
    if (v.size() > 6) l.analog = static_cast<int>(v[6]);
    lines.push_back(l);
  }
  s_lines = std::move(lines);
  s_next = 0;
  s_current = PadLine{};
  sio_set_pad_connected(0, 1);
  return true;
}

bool host_pad_script_active() { return !s_lines.empty(); }

void host_pad_script_begin_frame() {
  if (s_lines.empty()) return;
  // With three lines the frames take indexes 0, 1, 2, 2, 2.
  s_current = s_lines[s_next < s_lines.size() ? s_next : s_lines.size() - 1];
  ++s_next;
}

bool host_pad_script_pad(ReplayPad* pad) {
  if (s_lines.empty()) return false;
  const PadLine& l = s_current;
  *pad = {l.buttons, {l.axes[0], l.axes[1], l.axes[2], l.axes[3]}, uint8_t(l.analog)};
  return true;
}

bool host_pad_script_apply() {
  if (s_lines.empty()) return false;
  PadLine l = s_current;
  uint16_t mash = 0xFFFF;
  if (psx_selfcheck_mash_override(&mash)) l.buttons = mash;
  psx_selfcheck_note_pad(0, l.buttons, l.axes[0], l.axes[1], l.axes[2], l.axes[3], l.type < 0 ? 0 : l.type);
  sio_set_pad_state_slot(0, l.buttons);
  sio_set_pad_sticks(0, l.axes[0], l.axes[1], l.axes[2], l.axes[3]);
  if (l.type >= 0) sio_request_pad_type(0, l.type);
  sio_set_pad_mode_button(0, l.analog);
  return true;
}

void host_pad_script_request_type() {
  if (!s_lines.empty() && s_current.type >= 0) sio_request_pad_type(0, s_current.type);
}

void host_pad_script_reset() {
  s_lines.clear();
  s_next = 0;
  s_current = PadLine{};
}
