// The render passes as the host drives them between runs. The render-pass module owns this; until it
// lands an idle stand-in (stubs/pending_render_pass.cpp) has nothing to reset.
#pragma once

// Statistics, stereo state, the shed policy (read again from its environment) and frame tracing
// start over for a new run.
void render_pass_reset_session();
