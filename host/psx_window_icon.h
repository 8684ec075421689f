// The program's window icon, "tessivane.png" shipped beside the program, and the host's decoder of
// the pictures it shows (PNG and the other formats stb_image reads).
#pragma once
#include <cstdint>

struct SDL_Window;

// The icon file's path, or "" when none was found; searched once, later arguments are ignored.
const char* psx_window_icon_path(const char* argv0);
// Sets the icon on `window`; nothing for a null window or a missing or undecodable file.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
// A picture file decoded to 8-bit RGBA rows, first row at the top; null (0 x 0) when the file is
// missing, empty or undecodable. Freed with psx_image_free.
uint8_t* psx_image_load_rgba(const char* path, int* w, int* h);
void psx_image_free(uint8_t* pixels);
