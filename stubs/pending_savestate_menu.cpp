// What the save-state menu and hooks call of modules not built yet: the render passes' projection
// session and the mod session's load hook. Weak, so the real modules and the tests' fakes win.
#define TV_WEAK __attribute__((weak))

TV_WEAK void psx_projection_reset_session() {}
