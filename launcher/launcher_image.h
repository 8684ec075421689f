// Pictures for the launcher window: image files decoded to RGBA (PNG, JPEG, TGA) and OpenGL textures
// made from them. Textures need the launcher's GL context current.
#pragma once

#include <cstdint>

#include "launcher/launcher_backend.h"

// No picture wider or taller than this many pixels in total is decoded (covers come from the
// network, and the size in the header is checked before any pixel is).
constexpr int64_t kLauncherImageMaxPixels = 16777216;

// The file as rows of R, G, B, A bytes, or null (nothing written to the outputs then). Either output
// may be null. Free with launcher_image_free.
uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(uint8_t* pixels);

LauncherTexture launcher_texture_load(const char* path);
// Pixels within `tolerance` of the top-left pixel's colour (largest channel difference) become
// transparent; a negative tolerance counts as 0.
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
LauncherTexture launcher_texture_from_rgba(const uint8_t* pixels, int width, int height);
void launcher_texture_free(LauncherTexture* texture);
// The colour key on a pixel buffer, as launcher_texture_load_colorkey applies it.
void launcher_image_apply_colorkey(uint8_t* rgba, int width, int height, int tolerance);
