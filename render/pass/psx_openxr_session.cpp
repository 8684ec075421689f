// The session check alone in its file: the OpenGL tests script a session of their own in its place.
#include "render/pass/psx_openxr.h"

int psx_openxr_session_active() {
  PsxOpenXrStats s;
  psx_openxr_stats(&s);
  return s.compiled && s.enabled && s.running && s.initialized ? 1 : 0;
}
