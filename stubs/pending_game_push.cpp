#include "host/game_push_neighbours.h"

#define TV_WEAK __attribute__((weak))

// The mod session: its switches are dropped.
namespace TessivaneV4 {
TV_WEAK void mod_runtime_set_netplay_content_negotiation(bool) {}
}  // namespace TessivaneV4
