// The window attributes the OpenGL back-end needs; set before the window is created.
#pragma once

#include <string>

// An OpenGL 3.3 core-profile, double-buffered context with an 8-bit stencil buffer.
void configure_core_gl_context_attributes();
// The software rasteriser the game window's OpenGL would draw with ("llvmpipe", ...), so that the
// renderer that keeps full speed is recommended; empty for a GPU's driver, and when software OpenGL
// was asked for by name (LIBGL_ALWAYS_SOFTWARE). Asked on a hidden window with the game's
// attributes; SDL's video must be up.
std::string host_software_gl_to_advise();
// The same rule for the context the game already made: `driver` as gl_renderer_software_driver()
// gives it, or null.
const char* host_software_gl_to_advise(const char* driver);
