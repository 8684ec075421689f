// OpenXR is compiled out of this build: no session ever runs (weak; alone in its file so that what
// links it takes no other stand-in along).
#include "host/openxr_ready.h"

__attribute__((weak)) int psx_openxr_session_active() { return 0; }
