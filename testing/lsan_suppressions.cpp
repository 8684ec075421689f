// Built into every program of a sanitizer build (the test programs and the programs and tools they
// start), so a child's leak check skips the same allocations its test's does. The system's D-Bus
// library keeps allocations for the life of the process (SDL's gamepad and screensaver code opens it),
// and Mesa's software driver keeps a few per-context buffers past the context's end, as its Vulkan
// driver and loader do per device; they are not ours. Those drivers are unloaded before the check,
// so a one-time initialisation they ran through pthread_once (the C++ runtime's, for their LLVM)
// shows only unnamed frames above it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:swrast_dri.so\nleak:libvulkan_lvp.so\nleak:libvulkan.so.1\nleak:__pthread_once_slow\n";
}
