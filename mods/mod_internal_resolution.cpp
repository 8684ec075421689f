// A plug-in's internal resolution in lines, read by the host's video resolution code.
#include "mods/host_enhancements.h"

namespace {
uint32_t g_requested_lines = 0;
}  // namespace

int psx_mod_set_internal_resolution(uint32_t lines) {
  if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
  g_requested_lines = lines;
  return 1;
}

uint32_t psx_mod_internal_resolution_request() { return g_requested_lines; }

void psx_mod_internal_resolution_reset() { g_requested_lines = 0; }
