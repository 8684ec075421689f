// Render passes before they land (weak): none is ever active, so no write is refused.
#include "render/pass/pass_state.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK int s_pass_active = 0, s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
TV_WEAK int pass_refuse_write(const char*, int, int, int, int) { return 0; }
