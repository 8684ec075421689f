// The program's window icon, "tessivane.png" shipped beside the program.
#pragma once

struct SDL_Window;

// The icon file's path, or "" when none was found; searched once, later arguments are ignored.
const char* psx_window_icon_path(const char* argv0);
// Sets the icon on `window`; nothing for a null window or a missing or undecodable file.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
