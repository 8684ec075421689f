// The self-check's hold on host input and its input mash. Alone in its file so that a test's fakes of
// these two never meet the self-check's own definitions.
#include "state/psx_selfcheck.h"
#include "state/psx_selfcheck_internal.h"

namespace {

// Triangle, Cross, Square, Circle, Up, Right, Down, Left, L1, R1, L2, R2.
const uint16_t kMashBits[12] = {0x10, 0x40, 0x80, 0x20, 0x1000, 0x2000, 0x4000, 0x8000, 0x400, 0x800, 0x100, 0x200};

uint32_t next() { return psx_selfcheck_xorshift(&g_sc.mash_state); }

}  // namespace

int psx_selfcheck_input_locked() { return g_sc.phase >= 3 && g_sc.phase <= 5; }

int psx_selfcheck_mash_override(uint16_t* word) {
  if (!g_sc.mash || g_sc.phase < 1 || g_sc.phase > 3) return 0;
  if (g_sc.mash_latched != g_sc.frame) {
    g_sc.mash_latched = g_sc.frame;
    if (g_sc.mash_hold > 0) {
      --g_sc.mash_hold;
    } else {
      uint16_t w = 0xFFFF;
      if (next() % 100 >= g_sc.rate) {
        g_sc.mash_hold = next() % 3;
      } else {
        const uint32_t n = next() % 3;
        uint16_t bits = 0;
        for (uint32_t i = 0; i <= n; ++i) bits |= kMashBits[next() % 12];
        if (next() % 100 < 8) bits |= 0x8;
        w = static_cast<uint16_t>(~bits);
        g_sc.mash_hold = next() % 3 + 1;
      }
      if (w != g_sc.mash_word) ++g_sc.mash_edges;
      g_sc.mash_word = w;
    }
  }
  if (word) *word = g_sc.mash_word;
  return 1;
}
