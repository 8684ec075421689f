#include "host/game_push_neighbours.h"

#define TV_WEAK __attribute__((weak))

// Widescreen engine: the background layers are not built, so they are dropped.
TV_WEAK void gpu_ws_bg2d_configure(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// The mod session: its switches are dropped.
namespace TessivaneV4 {
TV_WEAK void mod_runtime_set_netplay_content_negotiation(bool) {}
TV_WEAK void mod_runtime_set_hide_hidden_features(bool) {}
}  // namespace TessivaneV4
