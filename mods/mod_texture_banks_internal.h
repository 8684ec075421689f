// The texture banks' host settings, set apart from the banks so that a program may replace the two
// setters (the start-up tests record them) without taking the banks along.
#pragma once

#include <cstdint>

extern int (*g_mod_texture_bank_resolver)(uint32_t bank);
extern bool g_mod_texture_bank_batching;
