// Host-side subsystems that are not built yet: renderers other than software answer "not available".
#include "stubs/pending.h"

#define TV_WEAK __attribute__((weak))


