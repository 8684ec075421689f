// The host's language-change entry point (its own object file: see text_xlate.h).
#include "overlay/text_xlate.h"

void text_xlate_set_language(const char* lang) { text_xlate_switch_language(lang); }
