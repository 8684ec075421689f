// What the mod-facing host setters call of modules not built yet: the pad transform's presence. Weak, so the real modules and the tests' fakes win.
#define TV_WEAK __attribute__((weak))

TV_WEAK int mod_pad_transform_present(int) { return 0; }
