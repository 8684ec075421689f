// What native execution start-up asks of the overlay capture store and capture runtime before those
// modules exist. Idle versions in stubs/pending_capture.cpp.
#pragma once

// 1 when taken; a path of 768 characters or more is refused.
int overlay_capture_set_path(const char* path);
void overlay_capture_set_enabled(int on);
void overlay_capture_configure_history(int enable, const char* persist_dir, const char* game_id);
void overlay_autocapture_set_enabled(int on);
