// The controller source a plug-in may install for player 1: sampled at most once per VBlank (every
// sampler in a VBlank sees the same state), validated, and released with one neutral sample.
#include <cstdio>

#include "host/pad_external_input.h"

namespace {

// At rest the button bits are all ones and the four sticks sit at their centre, 128.
constexpr VIZOveControllerState kNeutral = {28, 0xFFFF, 128, 128, 128, 128, 1};

VIZOveControllerSource s_source = nullptr;
bool s_connected = false;
// A pending one-time release: removing the source leaves it set until the next fresh sample
// delivers neutral, so no button stays held.
bool s_release = false;
VIZOveControllerState s_cache = kNeutral;
bool s_cache_valid = false;
bool s_cache_released = false;
int s_bad_count = 0;

bool valid(const VIZOveControllerState& s) {
  return s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 && s.ry <= 255 &&
         s.analog <= 1;
}

}  // namespace

int psx_mod_set_controller_source(int player, VIZOveControllerSource source) {
  if (player != 0) return 0;
  s_release = s_source && !source;
  s_source = source;
  s_cache_valid = false;
  s_bad_count = 0;
  s_connected = source != nullptr;
  return 1;
}

int psx_mod_set_controller_source_connected(int player, uint32_t connected) {
  if (player != 0 || !s_source || connected > 1) return 0;
  s_connected = connected != 0;
  return 1;
}

int mod_controller_source_present(int player) { return player == 0 && s_source; }
int mod_controller_source_connected(int player) { return mod_controller_source_present(player) && s_connected; }

void mod_controller_source_reset() {
  if (s_source) s_release = true;
  s_source = nullptr;
  s_connected = false;
  s_cache_valid = false;
  s_bad_count = 0;
}

// Dropping the cache is what makes the next sampler ask the source again; without this call the
// old state would be repeated.
void mod_controller_source_begin_frame() { s_cache_valid = false; }

// Returns 0 when there is nothing to deliver, and the caller's state is then untouched. The
// connected flag plays no part here, so callers check it themselves.
int mod_controller_source_sample(int player, VIZOveControllerState* state, int* released) {
  if (released) *released = 0;
  if (!state || player != 0) return 0;
  if (!s_cache_valid) {
    VIZOveControllerState st = kNeutral;
    bool rel = false;
    if (!s_source) {
      if (!s_release) return 0;
      s_release = false;
      rel = true;
    } else if (s_release) {
      s_release = false;
      rel = true;
    } else if (s_source(&st)) {
      if (!valid(st)) {
        // The count rises before it is printed, so the 1st, 601st and 1201st bad samples are
        // logged.
        if (s_bad_count++ % 600 == 0)
          std::fprintf(stderr,
                       "tessivane: mod controller source (player %u) returned an invalid state (struct_size %u, "
                       "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
                       0u, st.struct_size, 28u, st.buttons, st.lx, st.ly, st.rx, st.ry, st.analog, unsigned(s_bad_count));
        st = kNeutral;
      } else if (st.analog == 0) {
        // A digital pad has no sticks, so stray axis values are replaced by the centre.
        st.lx = st.ly = st.rx = st.ry = 128;
      }
    } else {
      // A source that declines still counts as present and yields neutral, whatever it wrote into
      // the state.
      st = kNeutral;
    }
    s_cache = st;
    // Cached with the state so that each sampler in this VBlank is told of the release, not just
    // the first.
    s_cache_released = rel;
    s_cache_valid = true;
  }
  *state = s_cache;
  if (released) *released = s_cache_released ? 1 : 0;
  return 1;
}
