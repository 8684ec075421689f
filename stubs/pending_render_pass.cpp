// The render passes before they land (render/pass/render_pass.h): no pass ever ran, so a new session
// has nothing to reset. Weak, so the render-pass module or a test's fake wins.
#include "render/pass/render_pass.h"

#define TV_WEAK __attribute__((weak))

TV_WEAK void render_pass_reset_session() {}
