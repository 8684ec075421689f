// What the save-state menu and hooks call of modules not built yet: the in-game overlay that draws
// the menu, the OpenGL presenter's invalidation, the render passes' projection
// session and the mod session's load hook. Weak, so the real modules and the tests' fakes win.
#define TV_WEAK __attribute__((weak))

TV_WEAK void psx_savestate_menu_set_state(int, int) {}
TV_WEAK void psx_savestate_menu_set_replays(int) {}
TV_WEAK void psx_savestate_menu_set_unavailable(const char*) {}
TV_WEAK void psx_savestate_menu_set_notice(const char*) {}
TV_WEAK void psx_savestate_menu_note_slots_changed() {}
TV_WEAK void gl_renderer_present_invalidate() {}
TV_WEAK void psx_projection_reset_session() {}
TV_WEAK void mod_runtime_on_savestate_loaded() {}
