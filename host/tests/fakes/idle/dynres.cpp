// Idle host (see sw_present.cpp): dynamic resolution off.
#include <cstdio>
#include <initializer_list>

#include "debug/debug_neighbours.h"

void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
  for (int* out : {enabled, level, floor, ceiling})
    if (out) *out = 0;
}
void psx_dynres_status_json(char* buffer, int size) {
  // Writes a bare member without braces, for a caller that builds the object around it. It needs
  // 12 bytes including the terminator.
  if (buffer && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "\"enabled\":0");
}
int psx_dynres_force(int) { return -1; }
