// What the mod session calls of mod-runtime parts not built yet (plug-in activation, live options,
// function replacements, texture-pack checks, netplay plans, counters). stubs/pending_mod_runtime.cpp
// answers as their idle form (weak, so the real module wins).
#pragma once

#include <cstdint>
#include <string>

#include "mods/mod_packages.h"

namespace TessivaneV4 {
// Empties the activated hook tables.
void clear_function_entry_hooks();
// Drops every live option override.
void reset_live_option_overrides();
// True when the HD texture pack folder of the feature validates; else false with `error`.
bool texture_install_check(const std::string& package, const std::string& feature, std::string* error, bool refresh);
// True when the session plan fingerprint is empty or names the plan; else false with `error`.
bool mod_runtime_verify_session_plan_fp(std::string* error);
}  // namespace TessivaneV4

void psx_mod_clear_function_replacements();
void psx_mod_netplay_set_active(int active);
void psx_mod_netplay_set_options_identity(const char* identity);
void psx_mod_counter_add(const char* name, uint32_t amount);
