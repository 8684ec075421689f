// The host's start-up entry point (its own object file: see text_xlate.h).
#include "overlay/text_xlate.h"

void text_xlate_init(const char* base, const char* lang) { text_xlate_load(base, lang); }
