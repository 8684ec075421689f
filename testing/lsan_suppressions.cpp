// Built into every test program of a sanitizer build. The system's D-Bus library keeps allocations
// for the life of the process (SDL's gamepad and screensaver code opens it), and Mesa's software
// driver keeps a few per-context buffers past the context's end; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:swrast_dri.so\n";
}
