// Pad script lines: "BUTTONS [A0 A1 A2 A3 [TYPE [ANALOG]]]" in C notation, '#' starts a comment. Each
// line is what host input would hand the pad port at that VBlank: the active-low button word, the four
// axis bytes, a type request (0 digital, 1 analog, 2 JogCon, 3 NeGcon) and the ANALOG button.
#include "tools/psxrun/psxrun_pad.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "gpu/gpu.h"
#include "input/sio.h"
#include "state/psx_selfcheck.h"
#include "state/replay_session.h"

namespace {

struct PadLine {
  uint16_t buttons = 0xFFFF;
  uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
  int type = -1;  // no request
  int analog = 0;
};

std::vector<PadLine> s_lines;
size_t s_vblanks = 0;

bool parse_value(const std::string& token, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(token.c_str(), &end, 0);
  if (token.empty() || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

void psxrun_pad_vblank() {
  const bool replay = replay_session_state() != kReplayIdle;
  if (s_lines.empty() && !replay && !psx_selfcheck_enabled()) return;  // the self-check may mash the pad
  PadLine l;
  if (!s_lines.empty()) l = s_lines[s_vblanks < s_lines.size() ? s_vblanks : s_lines.size() - 1];
  ++s_vblanks;
  // While a replay's start state is being saved or loaded the pad is held neutral: the host's input is
  // not part of a snapshot, so the recording and its playback must agree on it.
  const int state = replay_session_state();
  if (state == kReplayAnchorPending || state == kReplayAnchorLoading) l = PadLine{};
  // A replay records this pad, or supplies its own in place of it.
  const ReplayPad in = {l.buttons, {l.axes[0], l.axes[1], l.axes[2], l.axes[3]}, uint8_t(l.analog)};
  ReplayPad out{};
  if (replay_session_boundary(&in, &out)) {
    l.buttons = out.buttons, l.analog = out.analog;
    for (int i = 0; i < 4; ++i) l.axes[i] = out.sticks[i];
  }
  uint16_t mash = 0xFFFF;
  if (psx_selfcheck_mash_override(&mash)) l.buttons = mash;
  psx_selfcheck_note_pad(0, l.buttons, l.axes[0], l.axes[1], l.axes[2], l.axes[3], l.type < 0 ? 0 : l.type);
  sio_set_pad_state_slot(0, l.buttons);
  sio_set_pad_sticks(0, l.axes[0], l.axes[1], l.axes[2], l.axes[3]);
  if (l.type >= 0) sio_request_pad_type(0, l.type);
  sio_set_pad_mode_button(0, l.analog);
}

bool psxrun_pad_load_script(const char* path, std::string* error) {
  std::ifstream in(path);
  if (!in) return *error = std::string(path) + ": cannot open", false;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    const size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream words(text);
    std::vector<unsigned long> v;
    std::string token;
    const unsigned long max[7] = {0xFFFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 1};
    bool ok = true;
    while (ok && words >> token) {
      unsigned long x = 0;
      ok = v.size() < 7 && parse_value(token, max[v.size()], &x);
      v.push_back(x);
    }
    if (!ok || v.size() == 2 || v.size() == 3 || v.size() == 4)
      return *error = std::string(path) + ":" + std::to_string(number) + ": bad pad line", false;
    if (v.empty()) continue;
    PadLine l;
    l.buttons = static_cast<uint16_t>(v[0]);
    for (size_t i = 1; i < v.size() && i <= 4; ++i) l.axes[i - 1] = static_cast<uint8_t>(v[i]);
    if (v.size() > 5) l.type = static_cast<int>(v[5]);
    if (v.size() > 6) l.analog = static_cast<int>(v[6]);
    s_lines.push_back(l);
  }
  return true;
}

void psxrun_pad_start() {
  sio_set_pad_connected(0, 1);
}
