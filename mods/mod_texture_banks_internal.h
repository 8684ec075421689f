// The texture banks' host settings, written by the setters of mod_session_settings.cpp.
#pragma once

#include <cstdint>

extern int (*g_mod_texture_bank_resolver)(uint32_t bank);
extern bool g_mod_texture_bank_batching;
