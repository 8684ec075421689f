// Render passes' neighbour for programs without the host (weak): the host's frame pacing owns
// fast-forward, so without it presentation never fast-forwards.
#include "render/pass/render_pass_internal.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK int psx_presentation_fast_forward() { return 0; }
