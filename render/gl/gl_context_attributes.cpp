/*
 * Fixes the attributes of the game's OpenGL context and works out whether software OpenGL should
 * be reported to the player. Both overloads report nothing when LIBGL_ALWAYS_SOFTWARE is set.
 * Otherwise one hands back the driver name it was given, while the other makes a 16x16 hidden
 * window and context, classifies its GL_RENDERER string and destroys both again.
 */
#include "render/gl/gl_context_attributes.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <cstdlib>

#include "render/gl/gl_renderer.h"

void configure_core_gl_context_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

namespace {

// Software OpenGL asked for by name is the player's own choice: nothing to advise against.
bool software_gl_asked() { return std::getenv("LIBGL_ALWAYS_SOFTWARE") != nullptr; }

}  // namespace

const char* host_software_gl_to_advise(const char* driver) { return software_gl_asked() ? nullptr : driver; }

std::string host_software_gl_to_advise() {
  if (software_gl_asked()) return "";
  configure_core_gl_context_attributes();
  SDL_Window* window = SDL_CreateWindow("", 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) return "";
  std::string driver;
  // When no context can be made the driver stays empty, the same answer as for a GPU's driver.
  if (SDL_GLContext context = SDL_GL_CreateContext(window)) {
    using GetString = const GLubyte*(APIENTRY*)(GLenum);
    if (const auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString")))
      if (const char* name = gl_software_driver_name(reinterpret_cast<const char*>(get(GL_RENDERER)))) driver = name;
    SDL_GL_DestroyContext(context);
  }
  SDL_DestroyWindow(window);
  return driver;
}
