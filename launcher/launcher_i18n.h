// The launcher's text lookup: every text a screen shows passes through here.
#pragma once

// The launcher's language code: "en".
const char* launcher_i18n_language();
// The text to show for a source text: the text itself ("" for null); the one place a translation
// would be looked up.
const char* launcher_i18n_text(const char* text);
