// The launcher shows its texts in their English source form.

#include "launcher/launcher_i18n.h"

const char* launcher_i18n_language() { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }
