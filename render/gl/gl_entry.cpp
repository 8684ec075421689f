// The OpenGL entry points the program calls by name, from libOpenGL.so.0 opened at the first call.
// Linked as a needed library, libOpenGL and libGLdispatch were loaded and relocated at every start,
// headless and software runs too. Each entry forwards to the library's own function of that name (the
// one the link took before), looked up once; contexts still come from SDL. A GL function called by
// name and missing here is an undefined symbol at link time: add it to the list.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Turns one list of signatures into C functions that share a single library handle. The first call
// of an entry fills that entry's own static pointer through gl_entry_point, which takes the handle
// from gl_entry_library and resolves the name with dlsym; later calls go straight through the
// pointer. These statics are the only state and are never reset, so the library stays open until
// the process ends. Entries can be called in any order as far as loading goes, but GL itself still
// needs a current context on the calling thread.
void* gl_entry_library() {
  // A function-local static is initialised once even when threads race here: the others wait for
  // the lambda to finish. A null result would be kept too, so the open is never tried again.
  static void* const lib = [] {
    // RTLD_NOW binds the library's own undefined symbols here, so an unresolved one shows up as a
    // null handle instead of a failure inside a later GL call. RTLD_LOCAL keeps its gl names out
    // of the global scope, where they would share names with the entries below; dlsym on the
    // handle still finds them.
    void* h = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL);
    // dlerror describes the latest dl failure and clears it, so it is read before any other dl
    // call.
    if (!h) std::fprintf(stderr, "tessivane: cannot open the OpenGL library: %s\n", dlerror());
    return h;
  }();
  return lib;
}

// A missing library or function stops the program, as the start-up link refused to start without it.
void* gl_entry_point(const char* name) {
  void* lib = gl_entry_library();
  // The null check matters: on glibc a null handle is RTLD_DEFAULT, a search of the global scope.
  // That could find the program's own entry of the same name, which would then forward to itself
  // without end.
  void* fn = lib ? dlsym(lib, name) : nullptr;
  if (!fn) {
    // Printed only when the library did open; otherwise gl_entry_library has already written the
    // reason.
    if (lib) std::fprintf(stderr, "tessivane: the OpenGL library has no %s\n", name);
    // As abort does not return, an entry's static pointer is never null and the entries need no
    // check of their own.
    std::abort();
  }
  return fn;
}

}  // namespace

// Each row gives return type, name, parameter list and argument list. The inner parentheses keep
// the commas of a list within one macro argument, and a function without parameters needs (void)
// and (). The letters only tie parameters to arguments, so their order must agree. The types must
// match the prototype in glcorearb.h, since a differing extern "C" declaration of the same name
// does not compile.
#define TV_GL_ENTRIES(X)                                                                                              \
  X(void, glActiveTexture, (GLenum a), (a))                                                                           \
  X(void, glBindTexture, (GLenum a, GLuint b), (a, b))                                                                \
  X(void, glClear, (GLbitfield a), (a))                                                                               \
  X(void, glClearColor, (GLfloat a, GLfloat b, GLfloat c, GLfloat d), (a, b, c, d))                                   \
  X(void, glClearDepth, (GLdouble a), (a))                                                                            \
  X(void, glClearStencil, (GLint a), (a))                                                                             \
  X(void, glColorMask, (GLboolean a, GLboolean b, GLboolean c, GLboolean d), (a, b, c, d))                            \
  X(void, glCopyTexImage2D, (GLenum a, GLint b, GLenum c, GLint d, GLint e, GLsizei f, GLsizei g, GLint h),           \
      (a, b, c, d, e, f, g, h))                                                                                       \
  X(void, glCopyTexSubImage2D, (GLenum a, GLint b, GLint c, GLint d, GLint e, GLint f, GLsizei g, GLsizei h),         \
      (a, b, c, d, e, f, g, h))                                                                                       \
  X(void, glDeleteTextures, (GLsizei a, const GLuint* b), (a, b))                                                     \
  X(void, glDepthFunc, (GLenum a), (a))                                                                               \
  X(void, glDepthMask, (GLboolean a), (a))                                                                            \
  X(void, glDisable, (GLenum a), (a))                                                                                 \
  X(void, glDrawArrays, (GLenum a, GLint b, GLsizei c), (a, b, c))                                                    \
  X(void, glEnable, (GLenum a), (a))                                                                                  \
  X(void, glFinish, (void), ())                                                                                       \
  X(void, glFlush, (void), ())                                                                                        \
  X(void, glGenTextures, (GLsizei a, GLuint* b), (a, b))                                                              \
  X(void, glGetBooleanv, (GLenum a, GLboolean* b), (a, b))                                                            \
  X(GLenum, glGetError, (void), ())                                                                                   \
  X(void, glGetFloatv, (GLenum a, GLfloat* b), (a, b))                                                                \
  X(void, glGetFramebufferAttachmentParameteriv, (GLenum a, GLenum b, GLenum c, GLint* d), (a, b, c, d))              \
  X(void, glGetIntegerv, (GLenum a, GLint* b), (a, b))                                                                \
  X(void, glGetQueryObjectiv, (GLuint a, GLenum b, GLint* c), (a, b, c))                                              \
  X(const GLubyte*, glGetString, (GLenum a), (a))                                                                     \
  X(void, glGetTexImage, (GLenum a, GLint b, GLenum c, GLenum d, void* e), (a, b, c, d, e))                           \
  X(void, glGetTexLevelParameteriv, (GLenum a, GLint b, GLenum c, GLint* d), (a, b, c, d))                            \
  X(void, glGetTexParameteriv, (GLenum a, GLenum b, GLint* c), (a, b, c))                                             \
  X(GLboolean, glIsEnabled, (GLenum a), (a))                                                                          \
  X(void, glLineWidth, (GLfloat a), (a))                                                                              \
  X(void, glPixelStorei, (GLenum a, GLint b), (a, b))                                                                 \
  X(void, glReadBuffer, (GLenum a), (a))                                                                              \
  X(void, glReadPixels, (GLint a, GLint b, GLsizei c, GLsizei d, GLenum e, GLenum f, void* g), (a, b, c, d, e, f, g)) \
  X(void, glScissor, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d))                                          \
  X(void, glStencilFunc, (GLenum a, GLint b, GLuint c), (a, b, c))                                                    \
  X(void, glStencilMask, (GLuint a), (a))                                                                             \
  X(void, glStencilOp, (GLenum a, GLenum b, GLenum c), (a, b, c))                                                     \
  X(void, glTexImage2D, (GLenum a, GLint b, GLint c, GLsizei d, GLsizei e, GLint f, GLenum g, GLenum h,               \
      const void* i),                                                                                                 \
      (a, b, c, d, e, f, g, h, i))                                                                                    \
  X(void, glTexParameterf, (GLenum a, GLenum b, GLfloat c), (a, b, c))                                                \
  X(void, glTexParameteri, (GLenum a, GLenum b, GLint c), (a, b, c))                                                  \
  X(void, glTexSubImage2D, (GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h,            \
      const void* i),                                                                                                 \
      (a, b, c, d, e, f, g, h, i))                                                                                    \
  X(void, glViewport, (GLint a, GLint b, GLsizei c, GLsizei d), (a, b, c, d))

// For glClear this becomes a function taking (GLbitfield a) that ends in "return fn (a);".
// decltype(&name) takes the pointer type, calling convention included, from the declared function,
// and #name gives dlsym the same spelling. Returning the call's result is also valid where ret is
// void, so one form serves both kinds.
#define TV_GL_ENTRY(ret, name, params, args)                                         \
  ret APIENTRY name params {                                                         \
    static const auto fn = reinterpret_cast<decltype(&name)>(gl_entry_point(#name)); \
    return fn args;                                                                  \
  }
extern "C" {
// C linkage gives the definitions the plain names that callers compiled against the GL header
// refer to.
TV_GL_ENTRIES(TV_GL_ENTRY)
}
