// SDL's session-bus connection keeps a buffer of libdbus until the process ends; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
