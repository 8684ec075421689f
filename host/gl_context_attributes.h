// The window attributes the OpenGL back-end needs; set before the window is created.
#pragma once

// An OpenGL 3.3 core-profile, double-buffered context with an 8-bit stencil buffer.
void configure_core_gl_context_attributes();
